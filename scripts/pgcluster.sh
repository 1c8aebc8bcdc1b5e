#!/usr/bin/env bash
# A private PostgreSQL 15 cluster for the tests, the benchmarks and `make run`.
#
#   pgcluster.sh start ROOT [MODE]  initdb (once) into ROOT/data, start it on a
#                                   Unix socket in ROOT/sock, create the
#                                   database "qz" and the archive database
#                                   "qzarch" and load db/ into each; prints
#                                   the libpq connection string of "qz" (the
#                                   archive's differs only in dbname=qzarch)
#   pgcluster.sh stop ROOT          stop it
#   pgcluster.sh reload ROOT [MODE] --drop-data
#                                   drop both databases and load db/ again:
#                                   everything in them is lost. Without
#                                   --drop-data a database that holds data
#                                   beyond the base installation (instances,
#                                   definitions, work items, folders, members
#                                   other than the three base ones) is
#                                   refused with what it holds, nothing
#                                   dropped. An update of the checkout needs
#                                   no reload: `start` brings both databases
#                                   to db/ and keeps their data.
#   pgcluster.sh admin ROOT [DB]    prints the connection string of the
#                                   administrator role "postgres" (database
#                                   DB, default "qz")
#   pgcluster.sh version ROOT [DB]  prints the schema version of database DB
#                                   (default "qz"); fails, printing nothing,
#                                   when the database does not answer
#
# `start` says on standard error what it did with each database: made at
# db/'s schema version, brought from its version to db/'s, or found current.
#
# MODE is "durable" (the default: fsync, synchronous_commit and
# full_page_writes on, so that a committed transaction survives a crash of
# the machine; `make run` and the benchmarks) or "fast" (all three off: a
# crash may lose or corrupt the data, which the throw-away cluster of the
# tests can afford for speed). A cluster running in the other mode is
# restarted in the one asked for. Only "fast", the tests' mode, loads the
# test-only routines (db files named *_test_*.sql, routines named qzt_*);
# "durable" removes any that an earlier start left.
#
# Who gets in: nobody but the user who runs this script. ROOT and its socket
# directory are private to the cluster's owner (0700, socket 0700), and each
# connection is checked against the operating-system user that makes it
# (peer authentication): pg_ident.conf's map "qz", written on every start,
# lets that user in as the role "qz" (what the programs use: it owns the
# schema "public" of both databases and everything in it, and is no
# superuser) and as the administrator "postgres" (what this script, and
# tests that need more than the programs may do, use). No password exists.
#
# When run as root the cluster belongs to the unprivileged user "qzpg", and
# root (who runs the tests and the daemons of `make run`) is the user let in.
# When qzpg cannot reach ROOT (a checkout under a private home), the
# cluster's files live in /var/lib/qzpg/<name made from ROOT> and ROOT is a
# symbolic link to them; the same ROOT always finds the same files.
set -euo pipefail

usage="usage: pgcluster.sh start ROOT [durable|fast] | stop ROOT | reload ROOT [durable|fast] [--drop-data] | admin ROOT [DB] | version ROOT [DB]"
cmd=${1:?$usage}
root=${2:?$usage}
mode=${3:-durable}
# A word of the command line this script does not know: named, with the
# words it takes there, and the usage line; status 2, nothing done.
unknown_word() {
  echo "pgcluster.sh: $cmd does not know the word '$1' ($2)" >&2
  echo "$usage" >&2
  exit 2
}
case "$cmd" in
  start | stop | reload | admin | version) ;;
  *) echo "pgcluster.sh: unknown command '$cmd' (start, stop, reload, admin or version)" >&2; echo "$usage" >&2; exit 2 ;;
esac
# The reload's consent to lose the data, given anywhere after ROOT.
drop_data=0
if [ "$cmd" = reload ]; then
  mode=durable
  for arg in "${@:3}"; do
    case "$arg" in
      --drop-data) drop_data=1 ;;
      durable | fast) mode=$arg ;;
      *) unknown_word "$arg" "after ROOT it takes durable, fast and --drop-data" ;;
    esac
  done
fi
case "$cmd" in
  admin | version) mode=durable ;;
esac
case "$mode" in
  durable) settings=(-c fsync=on -c synchronous_commit=on -c full_page_writes=on) ;;
  # The fast cluster also checkpoints at 128 MB of WAL instead of 1 GB: with
  # fsync off a checkpoint costs little, and a test run then keeps a fifth
  # of the WAL on disk.
  fast) settings=(-c fsync=off -c synchronous_commit=off -c full_page_writes=off
                  -c max_wal_size=128MB -c min_wal_size=32MB) ;;
  *) unknown_word "$mode" "a mode is durable or fast" ;;
esac
# Only the owner reaches the socket, whatever the configuration file says.
settings+=(-c unix_socket_permissions=0700)
# The NOTICE lines of idempotent statements ("already exists, skipping")
# tell nothing: only warnings and errors are shown.
export PGOPTIONS="${PGOPTIONS:-} -c client_min_messages=warning"
here=$(cd "$(dirname "$0")/.." && pwd)
PGBIN=${PGBIN:-/usr/lib/postgresql/15/bin}
DBNAME=qz
ARCHIVE_DBNAME=qzarch
DBUSER=qz
PLACE=${QZ_PG_PLACE:-/var/lib/qzpg}
# The version of db/ (db/migrate/ holds the step to each version from the
# one before).
SCHEMA_VERSION=$(tr -dc '0-9' <"$here/db/schema_version")
# The operating-system user let into the cluster.
CLIENT=$(id -un)

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    # From a directory the owner can enter (not a private checkout).
    (cd / && runuser -u qzpg -- "$@")
  else
    "$@"
  fi
}

ensure_owner() {
  if [ "$(id -u)" -eq 0 ] && ! id qzpg >/dev/null 2>&1; then
    useradd --system --no-create-home --shell /usr/sbin/nologin qzpg
  fi
}

# As root: ROOT's real directory, one the owner can reach. ROOT is made a
# link into PLACE when the owner cannot reach where ROOT is; what an earlier
# failed start left in ROOT moves along.
place_root() {
  [ "$(id -u)" -eq 0 ] || return 0
  if [ -L "$root" ]; then
    root=$(readlink -f "$root")
    return 0
  fi
  local abs parent
  abs=$(realpath -m "$root")
  parent=$(dirname "$abs")
  mkdir -p "$parent"
  if as_owner test -x "$parent" 2>/dev/null; then
    root=$abs
    return 0
  fi
  local real
  real=$PLACE/$(basename "$abs")-$(printf '%s' "$abs" | sha256sum | cut -c1-12)
  mkdir -p "$PLACE"
  chmod 0755 "$PLACE"
  mkdir -p "$real"
  if [ -d "$abs" ]; then
    if [ -f "$abs/data/postmaster.pid" ]; then
      echo "pgcluster: $abs holds a running cluster that its owner cannot reach" >&2
      exit 1
    fi
    find "$abs" -mindepth 1 -maxdepth 1 -exec mv -t "$real" {} +
    rmdir "$abs"
  fi
  ln -s "$real" "$abs"
  echo "pgcluster: the cluster's files are in $real ($abs links to them)" >&2
  root=$real
}

# ROOT as it is reached: through its link, if it is one.
resolve_root() {
  if [ -L "$root" ]; then root=$(readlink -f "$root"); fi
}

dsn() { echo "host=$root/sock port=5432 dbname=${1:-$DBNAME} user=$DBUSER"; }
admin() { echo "host=$root/sock port=5432 dbname=${1:-postgres} user=postgres"; }
# Runs SQL as the administrator in database $1.
admin_sql() {
  local db=$1
  shift
  psql "$(admin "$db")" -X -q -v ON_ERROR_STOP=1 "$@" >/dev/null
}

# Writes the authentication files: local connections only, each checked
# against its operating-system user, and only the users of the map "qz" in,
# as the roles it names. Rewritten on every start, so that a cluster made by
# an earlier version (which let every local user in as anyone) is closed too.
write_auth() {
  local owner
  owner=$(as_owner id -un)
  as_owner tee "$root/data/pg_hba.conf" >/dev/null <<HBA
# Written by scripts/pgcluster.sh on every start: changes here are lost.
# Unix-socket connections only (the cluster has no TCP listener); the
# operating-system user of each must be one that map "qz" of pg_ident.conf
# lets in as the role asked for.
local all all peer map=qz
HBA
  {
    echo "# Written by scripts/pgcluster.sh on every start: changes here are lost."
    echo "# MAPNAME  SYSTEM-USERNAME  PG-USERNAME"
    echo "qz  $CLIENT  $DBUSER"
    echo "qz  $CLIENT  postgres"
    if [ "$owner" != "$CLIENT" ]; then echo "qz  $owner  postgres"; fi
  } | as_owner tee "$root/data/pg_ident.conf" >/dev/null
}

# Creates database $1 (the administrator's, with the schema "public" given
# to the programs' role) and loads db/ into it as that role, the test-only
# files only in the tests' mode.
# What only the administrator may do in database $1: the programs' role owns
# the schema; set_config is kept from every other role, so that a client's
# SELECT run as qzsearch cannot set the role back.
# The built-in functions the roles of SQL written by others may call
# (db/admin/client_sql_functions.sql): run on every start, new database or
# not, so that both give the same rights.
admin_db_setup() {
  admin_sql "$1" -c "alter schema public owner to $DBUSER" \
    -c "revoke execute on function pg_catalog.set_config(text, text, boolean) from public" \
    -c "grant execute on function pg_catalog.set_config(text, text, boolean) to $DBUSER"
  admin_sql "$1" -v login="$DBUSER" -f "$here/db/admin/client_sql_functions.sql"
}

create_db() {
  local args=() f
  admin_sql postgres -c "create database $1 owner postgres encoding 'UTF8' template template0"
  admin_db_setup "$1"
  # Every file in one session, in name order; the first error stops it.
  while IFS= read -r f; do
    case "$(basename "$f")" in
      *_test_*) [ "$mode" = fast ] || continue ;;
    esac
    args+=(-f "$f")
  done < <(find "$here/db" -maxdepth 1 -name '*.sql' | sort)
  psql "$(dsn "$1")" -v ON_ERROR_STOP=1 -q -X "${args[@]}" >/dev/null
  psql "$(dsn "$1")" -v ON_ERROR_STOP=1 -q -X -c "insert into qzschemaver (id, ver, dtime) values (1, $SCHEMA_VERSION,
    to_char(now() at time zone 'UTC', 'YYYY/MM/DD HH24:MI:SS'))" >/dev/null
}

# Creates database $1 as a copy of database $2 just made by create_db
# (nobody connected to it): the same schema, rights, routines and version
# row as loading db/ again would give, in a fraction of the time.
copy_db() {
  admin_sql postgres -c "create database $1 owner postgres template $2"
}

# The schema version of database $1: the row of qzschemaver, 1 for a
# database made before versions were kept. Read only from a database that
# answered: one that cannot be reached (a cluster stopped meanwhile, say)
# is an error, never taken for a database of version 1.
db_version() {
  local kept ver
  if ! kept=$(psql "$(dsn "$1")" -X -tA -v ON_ERROR_STOP=1 -c "select to_regclass('qzschemaver') is not null" 2>&1); then
    echo "pgcluster.sh: database $1 did not answer, so its schema version is unknown: $kept" >&2
    return 1
  fi
  if [ "$kept" != t ]; then
    ver=1
  elif ! ver=$(psql "$(dsn "$1")" -X -tA -v ON_ERROR_STOP=1 -c "select coalesce((select ver from qzschemaver
      where id = 1), 1)" 2>&1); then
    echo "pgcluster.sh: database $1 did not answer, so its schema version is unknown: $ver" >&2
    return 1
  fi
  if ! [[ "$ver" =~ ^[0-9]+$ ]]; then
    echo "pgcluster.sh: database $1 gave no schema version ($ver)" >&2
    return 1
  fi
  echo "$ver"
}

# Brings database $1 to the version of db/ (db/schema_version): each step
# db/migrate/NNN.sql from the database's version on, all in one transaction
# (a failing step leaves the database as it was). A database of a later
# version, or one for which a step is missing, is refused with both
# versions named and left untouched.
migrate_db() {
  local have step f args=()
  if ! have=$(db_version "$1"); then
    echo "pgcluster.sh: cannot read the schema version of database $1; refusing to start, nothing changed" >&2
    return 1
  fi
  if [ "$have" -eq "$SCHEMA_VERSION" ]; then
    echo "pgcluster.sh: database $1 at schema $have, current" >&2
    return 0
  fi
  if [ "$have" -gt "$SCHEMA_VERSION" ]; then
    echo "pgcluster.sh: database $1 is of schema version $have, newer than version $SCHEMA_VERSION of db/;" \
      "refusing to start" >&2
    return 1
  fi
  # The value types first: the steps run definition files of db/ as they
  # now stand, whose columns and routines use them.
  args=(-f "$here/db/006_value_types.sql")
  for ((step = have + 1; step <= SCHEMA_VERSION; step++)); do
    f=$(printf '%s/db/migrate/%03d.sql' "$here" "$step")
    if [ ! -f "$f" ]; then
      echo "pgcluster.sh: database $1 is of schema version $have and db/ of version $SCHEMA_VERSION;" \
        "no step brings it to version $step ($f); refusing to start, nothing changed" >&2
      return 1
    fi
    args+=(-f "$f")
  done
  if ! psql "$(dsn "$1")" -X -q -1 -v ON_ERROR_STOP=1 "${args[@]}" >/dev/null; then
    echo "pgcluster.sh: bringing database $1 from schema version $have to $SCHEMA_VERSION failed;" \
      "rolled back, nothing changed; refusing to start" >&2
    return 1
  fi
  echo "pgcluster.sh: database $1 brought from schema $have to $SCHEMA_VERSION (db/migrate), its data kept" >&2
}

# A checkout older than its databases (taken back to an earlier release
# after a start of a later one brought them forward): every existing
# database of a later version than db/ is named with its version and db/'s
# (the version the programs built from this checkout are made for), then
# the next step, and the start is refused before anything is changed.
refuse_newer() {
  local db have newer='' highest=0
  for db in "$@"; do
    psql "$(admin)" -X -tAc "select 1 from pg_database where datname='$db'" | grep -q 1 || continue
    if ! have=$(db_version "$db"); then
      echo "pgcluster.sh: cannot read the schema version of database $db; refusing to start, nothing changed" >&2
      exit 1
    fi
    if [ "$have" -gt "$SCHEMA_VERSION" ]; then
      echo "pgcluster.sh: database $db is of schema version $have, newer than version $SCHEMA_VERSION of db/;" \
        "refusing to start" >&2
      newer+="${newer:+, }$db at $have"
      [ "$have" -gt "$highest" ] && highest=$have
    fi
  done
  [ -z "$newer" ] && return 0
  echo "pgcluster.sh: this checkout (db/, and the programs built from it, of schema version $SCHEMA_VERSION) is" \
    "older than its databases ($newer); nothing changed. Next step: bring the checkout to the release" \
    "the databases were brought to, one whose db/schema_version is $highest or later (git pull, or git checkout" \
    "of that release), and start again" >&2
  exit 1
}

# A database made by an earlier version: the programs' role owned it (and
# was a superuser). The administrator takes the database; the role keeps the
# schema "public" and what is in it. The test-only routines follow the mode.
settle_db() {
  migrate_db "$1" || exit 1
  admin_sql "$1" -c "alter database $1 owner to postgres"
  admin_db_setup "$1"
  # The search role's row rules, for a database loaded before they existed.
  psql "$(dsn "$1")" -v ON_ERROR_STOP=1 -q -X -f "$here/db/530_search_role.sql" >/dev/null
  if [ "$mode" = fast ]; then
    local f
    for f in "$here"/db/*_test_*.sql; do
      [ -f "$f" ] && psql "$(dsn "$1")" -v ON_ERROR_STOP=1 -q -X -f "$f" >/dev/null
    done
  else
    psql "$(dsn "$1")" -X -q -v ON_ERROR_STOP=1 >/dev/null <<'SQL'
do $$
declare r record;
begin
  for r in select p.oid::regprocedure as routine from pg_proc p join pg_namespace n on n.oid = p.pronamespace
           where n.nspname = 'public' and p.proname like 'qzt\_%' loop
    execute 'drop routine ' || r.routine;
  end loop;
end $$;
SQL
  fi
  # The copy of definition rows into new instances, written from the tables
  # as they now stand (a step may have added columns).
  psql "$(dsn "$1")" -v ON_ERROR_STOP=1 -q -X -f "$here/db/985_instance_copy.sql" >/dev/null
  # The rights of the roles of SQL written by others, last as on a new
  # database (db/990_client_sql_roles.sql is the last file of db/).
  psql "$(dsn "$1")" -v ON_ERROR_STOP=1 -q -X -f "$here/db/990_client_sql_roles.sql" >/dev/null
}

# What a database is settled from: the files of db/ (the schema, its steps,
# the administrator's files, the version), the mode (it decides the
# test-only routines) and the programs' role. A start that finds a database
# of db/'s version carrying this stamp leaves it alone: it rewrites nothing
# under the programs that may be using it.
files_stamp() {
  {
    echo "$mode $DBUSER $SCHEMA_VERSION"
    (cd "$here" && find db -type f \( -name '*.sql' -o -name schema_version \) -print0 | sort -z | xargs -0 sha256sum)
  } | sha256sum | cut -c1-32
}
STAMP_PREFIX="qz schema files "
db_stamp() {
  psql "$(admin)" -X -tA -v ON_ERROR_STOP=1 -c "select coalesce(shobj_description(oid, 'pg_database'), '')
    from pg_database where datname = '$1'"
}
set_stamp() { admin_sql postgres -c "comment on database $1 is '$STAMP_PREFIX$(files_stamp)'"; }
# The client connections to database $1 (the programs', a user's psql).
db_users() {
  psql "$(admin)" -X -tA -v ON_ERROR_STOP=1 -c "select count(*) from pg_stat_activity
    where datname = '$1' and backend_type = 'client backend'"
}
# Database $1 as it exists: nothing is done when it is settled from the files
# of db/ as they are; otherwise it is brought to them (settle_db), but only
# while nobody uses it: rewriting tables under running programs would make
# their requests fail (or deadlock with them).
check_db() {
  local have users
  if ! have=$(db_version "$1"); then
    echo "pgcluster.sh: cannot read the schema version of database $1; refusing to start, nothing changed" >&2
    exit 1
  fi
  if [ "$have" = "$SCHEMA_VERSION" ] && [ "$(db_stamp "$1")" = "$STAMP_PREFIX$(files_stamp)" ]; then
    echo "pgcluster.sh: database $1 at schema $have, current" >&2
    return 0
  fi
  users=$(db_users "$1")
  if [ "$users" != 0 ]; then
    echo "pgcluster.sh: database $1 is not settled from the files of db/ as they are, and $users connection(s)" \
      "use it; stop the programs that use it and start again; nothing changed" >&2
    exit 1
  fi
  settle_db "$1"
  set_stamp "$1"
}

# What database $1 holds beyond the base installation (db/392_base_data.sql
# and the system folders a start makes): "N instance(s), ..." of the counts
# that are not 0, nothing when it holds none or does not exist. A database
# that does not answer is an error.
data_beyond_base() {
  local exists counts
  exists=$(psql "$(admin)" -X -tA -v ON_ERROR_STOP=1 -c "select count(*) from pg_database where datname = '$1'") ||
    return 1
  [ "$exists" = 0 ] && return 0
  # Each table counted only where it exists (a database of an older schema
  # may lack one).
  counts=$(psql "$(admin "$1")" -X -q -tA -v ON_ERROR_STOP=1 <<'SQL'
create function pg_temp.qz_rows(t text, cond text) returns bigint language plpgsql as $f$
declare n bigint := 0;
begin
  if to_regclass('public.' || t) is not null then
    execute format('select count(*) from public.%I where %s', t, cond) into n;
  end if;
  return n;
end $f$;
select concat_ws(', ',
  nullif(pg_temp.qz_rows('procs', 'true') || ' instance(s)', '0 instance(s)'),
  nullif(pg_temp.qz_rows('procdef', 'true') || ' definition(s)', '0 definition(s)'),
  nullif(pg_temp.qz_rows('witem', 'true') || ' work item(s)', '0 work item(s)'),
  nullif(pg_temp.qz_rows('fldrlist', 'type <> ''Y''') || ' folder(s)', '0 folder(s)'),
  nullif(pg_temp.qz_rows('member', 'memberid not in (''9000000000'', ''0000000000'', ''9000000001'')')
         || ' member(s) beyond the base three', '0 member(s) beyond the base three'));
SQL
) || return 1
  printf '%s' "$counts"
}

running() { as_owner "$PGBIN/pg_ctl" -D "$root/data" status >/dev/null 2>&1; }

start_server() {
  # The mode's settings are given on the command line: they hold over the
  # configuration file whatever an earlier version of this script wrote.
  as_owner "$PGBIN/pg_ctl" -D "$root/data" -l "$root/postgres.log" -w -t 60 \
    -o "$(printf '%s ' "${settings[@]}")" start >/dev/null
}

case "$cmd" in
  start)
    ensure_owner
    place_root
    mkdir -p "$root"
    # The cluster's directory, its socket directory and its log are the
    # owner's alone.
    chmod 0700 "$root"
    if [ "$(id -u)" -eq 0 ]; then chown qzpg "$root"; fi
    if [ ! -f "$root/data/PG_VERSION" ]; then
      as_owner mkdir -p "$root/data"
      as_owner "$PGBIN/initdb" -D "$root/data" -A peer -U postgres -E UTF8 --locale=C >/dev/null
      as_owner tee -a "$root/data/postgresql.conf" >/dev/null <<CONF
listen_addresses = ''
unix_socket_directories = '$root/sock'
unix_socket_permissions = 0700
port = 5432
max_connections = 300
shared_buffers = 128MB
CONF
    fi
    as_owner mkdir -p "$root/sock"
    as_owner chmod 0700 "$root/sock"
    # Earlier versions wrote the fast settings into the configuration file;
    # without them a cluster started by hand is durable.
    if grep -qE '^(fsync|synchronous_commit|full_page_writes) = off$' "$root/data/postgresql.conf"; then
      as_owner sed -i -E '/^(fsync|synchronous_commit|full_page_writes) = off$/d' "$root/data/postgresql.conf"
    fi
    write_auth
    if running; then
      # The new authentication files hold from the next connection on.
      as_owner "$PGBIN/pg_ctl" -D "$root/data" reload >/dev/null
      want=$([ "$mode" = durable ] && echo on || echo off)
      have=$(psql "$(admin)" -X -tAc "select string_agg(setting, ',' order by name) || ','
             || current_setting('unix_socket_permissions') from pg_settings
             where name in ('fsync', 'synchronous_commit', 'full_page_writes')" 2>/dev/null || true)
      if [ "$have" != "$want,$want,$want,0700" ]; then
        as_owner "$PGBIN/pg_ctl" -D "$root/data" -m fast -w stop >/dev/null
        start_server
      fi
    else
      start_server
    fi
    # The programs' role: no superuser, nothing beyond logging in.
    if ! psql "$(admin)" -X -tAc "select 1 from pg_roles where rolname='$DBUSER'" | grep -q 1; then
      admin_sql postgres -c "create role $DBUSER login"
    fi
    admin_sql postgres -c "alter role $DBUSER login nosuperuser nocreatedb nocreaterole noreplication nobypassrls"
    # The role of searches that carry a client's SQL (db/990_client_sql_roles.sql
    # grants it what it may read); the programs' role may take it on.
    # The same for the role of SQL activities (db/990_client_sql_roles.sql).
    for role in qzsearch qzactivity; do
      if ! psql "$(admin)" -X -tAc "select 1 from pg_roles where rolname='$role'" | grep -q 1; then
        admin_sql postgres -c "create role $role nologin noinherit"
      fi
      admin_sql postgres -c "grant $role to $DBUSER"
    done
    refuse_newer "$DBNAME" "$ARCHIVE_DBNAME"
    made=""
    for db in "$DBNAME" "$ARCHIVE_DBNAME"; do
      if ! psql "$(admin)" -X -tAc "select 1 from pg_database where datname='$db'" | grep -q 1; then
        # The archive database of a new cluster is a copy of the main one.
        if [ -n "$made" ]; then copy_db "$db" "$made"; else create_db "$db"; made=$db; fi
        set_stamp "$db"
        echo "pgcluster.sh: database $db made at schema $SCHEMA_VERSION" >&2
      else
        check_db "$db"
      fi
    done
    dsn
    ;;
  reload)
    given=$root
    resolve_root
    if ! running; then
      echo "pgcluster.sh: the cluster at $given is not running (start it alone: bash scripts/pgcluster.sh" \
        "start $given); nothing dropped" >&2
      exit 1
    fi
    # What would be lost, database by database: without the caller's
    # --drop-data a database holding more than the base installation is
    # left as it is.
    refused=0
    declare -A held=()
    for db in "$DBNAME" "$ARCHIVE_DBNAME"; do
      if ! held[$db]=$(data_beyond_base "$db"); then
        echo "pgcluster.sh: cannot tell what database $db holds; nothing dropped" >&2
        exit 1
      fi
      if [ -n "${held[$db]}" ] && [ "$drop_data" != 1 ]; then
        echo "pgcluster.sh: reload would drop database $db, which holds ${held[$db]}" >&2
        refused=1
      fi
    done
    if [ "$refused" = 1 ]; then
      echo "pgcluster.sh: nothing dropped. A start (pgcluster.sh start ROOT, or make run) brings the" \
        "databases to db/ and keeps their data; to drop them and lose that data, add --drop-data" >&2
      exit 1
    fi
    for db in "$DBNAME" "$ARCHIVE_DBNAME"; do
      admin_sql postgres -c "set client_min_messages = warning" -c "drop database if exists $db with (force)"
      if [ -n "${held[$db]}" ]; then echo "pgcluster.sh: dropped database $db with ${held[$db]}" >&2; fi
    done
    create_db "$DBNAME"
    copy_db "$ARCHIVE_DBNAME" "$DBNAME"
    set_stamp "$DBNAME"
    set_stamp "$ARCHIVE_DBNAME"
    dsn
    ;;
  admin)
    resolve_root
    admin "${3:-$DBNAME}"
    ;;
  version)
    resolve_root
    db_version "${3:-$DBNAME}" || exit 1
    ;;
  stop)
    resolve_root
    if [ -f "$root/data/PG_VERSION" ]; then
      as_owner "$PGBIN/pg_ctl" -D "$root/data" -m fast -w stop >/dev/null 2>&1 || true
    fi
    ;;
esac
