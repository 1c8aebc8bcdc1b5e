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
#   pgcluster.sh reload ROOT        drop both databases and load db/ again
#
# MODE is "durable" (the default: fsync, synchronous_commit and
# full_page_writes on, so that a committed transaction survives a crash of
# the machine; `make run` and the benchmarks) or "fast" (all three off: a
# crash may lose or corrupt the data, which the throw-away cluster of the
# tests can afford for speed). A cluster running in the other mode is
# restarted in the one asked for.
#
# When run as root the cluster belongs to the unprivileged user "qzpg". When
# that user cannot reach ROOT (a checkout under a private home), the
# cluster's files live in /var/lib/qzpg/<name made from ROOT> and ROOT is a
# symbolic link to them; the same ROOT always finds the same files.
set -euo pipefail

usage="usage: pgcluster.sh start ROOT [durable|fast] | stop ROOT | reload ROOT"
cmd=${1:?$usage}
root=${2:?$usage}
mode=${3:-durable}
case "$mode" in
  durable) settings=(-c fsync=on -c synchronous_commit=on -c full_page_writes=on) ;;
  fast) settings=(-c fsync=off -c synchronous_commit=off -c full_page_writes=off) ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "$0")/.." && pwd)
PGBIN=${PGBIN:-/usr/lib/postgresql/15/bin}
DBNAME=qz
ARCHIVE_DBNAME=qzarch
DBUSER=qz
PLACE=${QZ_PG_PLACE:-/var/lib/qzpg}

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
admin() { echo "host=$root/sock port=5432 dbname=postgres user=postgres"; }

# Creates database $1 and loads db/ into it.
create_db() {
  local files=()
  psql "$(admin)" -X -q -c "create database $1 owner $DBUSER encoding 'UTF8' template template0"
  while IFS= read -r f; do files+=("$f"); done < <(find "$here/db" -name '*.sql' | sort)
  for f in "${files[@]}"; do
    psql "$(dsn "$1")" -v ON_ERROR_STOP=1 -q -X -f "$f" >/dev/null
  done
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
    chmod 0755 "$root"
    if [ "$(id -u)" -eq 0 ]; then chown qzpg "$root"; fi
    if [ ! -f "$root/data/PG_VERSION" ]; then
      as_owner mkdir -p "$root/data" "$root/sock"
      as_owner "$PGBIN/initdb" -D "$root/data" -A trust -U postgres -E UTF8 --locale=C >/dev/null
      cat >> "$root/data/postgresql.conf" <<CONF
listen_addresses = ''
unix_socket_directories = '$root/sock'
port = 5432
max_connections = 300
shared_buffers = 128MB
CONF
      if [ "$(id -u)" -eq 0 ]; then chown qzpg "$root/data/postgresql.conf"; fi
    fi
    # Earlier versions wrote the fast settings into the configuration file;
    # without them a cluster started by hand is durable.
    if grep -qE '^(fsync|synchronous_commit|full_page_writes) = off$' "$root/data/postgresql.conf"; then
      as_owner sed -i -E '/^(fsync|synchronous_commit|full_page_writes) = off$/d' "$root/data/postgresql.conf"
    fi
    if running; then
      want=$([ "$mode" = durable ] && echo on || echo off)
      have=$(psql "$(admin)" -X -tAc "select string_agg(setting, ',' order by name) from pg_settings
             where name in ('fsync', 'synchronous_commit', 'full_page_writes')" 2>/dev/null || true)
      if [ "$have" != "$want,$want,$want" ]; then
        as_owner "$PGBIN/pg_ctl" -D "$root/data" -m fast -w stop >/dev/null
        start_server
      fi
    else
      start_server
    fi
    if ! psql "$(admin)" -X -tAc "select 1 from pg_roles where rolname='$DBUSER'" | grep -q 1; then
      psql "$(admin)" -X -q -c "create role $DBUSER login superuser"
    fi
    for db in "$DBNAME" "$ARCHIVE_DBNAME"; do
      if ! psql "$(admin)" -X -tAc "select 1 from pg_database where datname='$db'" | grep -q 1; then
        create_db "$db"
      fi
    done
    dsn
    ;;
  reload)
    resolve_root
    for db in "$DBNAME" "$ARCHIVE_DBNAME"; do
      psql "$(admin)" -X -q -c "set client_min_messages = warning" -c "drop database if exists $db with (force)"
      create_db "$db"
    done
    dsn
    ;;
  stop)
    resolve_root
    if [ -f "$root/data/PG_VERSION" ]; then
      as_owner "$PGBIN/pg_ctl" -D "$root/data" -m fast -w stop >/dev/null 2>&1 || true
    fi
    ;;
  *)
    echo "$usage" >&2; exit 2 ;;
esac
