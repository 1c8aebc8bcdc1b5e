#!/usr/bin/env bash
# The update of an installation as docs/running.md gives it, across real
# processes: an installation whose databases are of the previous release's
# schema (made by that release's db/ and scripts, taken from git) holds
# instances with open work items; `make run`'s script of this checkout is
# started on it: it says that both databases were brought from the old
# schema to db/'s, every row of the instances, items, definitions and
# members is kept, the server log names the build and the schema, and
# every open item is then completed through the daemons.
#
# The instances are made by this checkout's daemons on the old schema with
# the tables the later steps add present for the while (the daemons need
# them); those tables are dropped again before the update, and the test
# checks that the database then has exactly the relations the old release
# makes.
#
#   upgrade_test.sh BUILD_DIR DRIVER
#
# Skipped (77) where the source is no git checkout with the commit before
# the last schema step.
set -uo pipefail
BUILD=$(cd "${1:?usage: upgrade_test.sh BUILD_DIR DRIVER}" && pwd -P)
DRIVER=${2:?usage: upgrade_test.sh BUILD_DIR DRIVER}
here=$(cd "$(dirname "$0")/../.." && pwd -P)
work=$(mktemp -d /tmp/qzupgrade.XXXXXX)
chmod 0711 "$work"
VAR=$work/var
PROG=$VAR/qz
SERVER_ID=QZSVR0UPG1
script_pid=

fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.out; do
    [ -f "$f" ] && tail -n 40 "$f" | sed "s/^/[$(basename "$f" .out)] /" >&2
  done
  exit 1
}

# shellcheck source=../support/run_stack.sh
. "$here/tests/support/run_stack.sh"

cleanup() {
  [ -n "$script_pid" ] && kill -KILL "$script_pid" 2>/dev/null
  end_run_dir "$VAR"
  rm -rf "$work"
}
trap cleanup EXIT

# ---- the previous release's db/ and scripts ---------------------------------
new_ver=$(tr -dc '0-9' < "$here/db/schema_version")
step_commit=$(git -C "$here" log -1 --format=%H -- db/schema_version 2>/dev/null) || step_commit=
if [ -z "$step_commit" ] || ! git -C "$here" rev-parse -q --verify "$step_commit^" >/dev/null 2>&1; then
  echo "SKIP: no git history of db/schema_version"
  exit 77
fi
mkdir -p "$work/old"
git -C "$here" archive "$step_commit^" db scripts | tar -x -C "$work/old" || fail "cannot take db/ and scripts of $step_commit^"
old_ver=$(tr -dc '0-9' < "$work/old/db/schema_version")
[ "$old_ver" -lt "$new_ver" ] || fail "the previous release's schema $old_ver is not older than $new_ver"

psql_in() { psql "host=$VAR/pg/sock port=5432 dbname=$1 user=qz" -X -tA -F'|' -v ON_ERROR_STOP=1 "${@:2}"; }
psql_one() { psql_in qz -c "$1"; }
relations() { psql_in "$1" -c "select string_agg(relname || ':' || relkind::text, ',' order by relname) from pg_class
  where relnamespace = 'public'::regnamespace"; }

serd=$(free_port)
db=$(free_port)
[ "$serd" != "$db" ] && [ "$serd" != "$((db + 10))" ] && [ "$db" != "$((serd + 10))" ] || db=$((serd + 1))

# The cluster as the old release makes it.
mkdir -p "$VAR"
bash "$work/old/scripts/pgcluster.sh" start "$VAR/pg" durable >/dev/null 2>"$work/oldpg.out" ||
  fail "the old release's cluster did not start"
declare -A old_relations
for dbname in qz qzarch; do
  [ "$(bash "$here/scripts/pgcluster.sh" version "$VAR/pg" "$dbname")" = "$old_ver" ] || fail "$dbname is not of $old_ver"
  old_relations[$dbname]=$(relations "$dbname") || fail "the relations of $dbname"
  [ -n "${old_relations[$dbname]}" ] || fail "no relations in $dbname"
  # The later steps' tables, for the daemons of this checkout; the version
  # stays the old one.
  for ((v = old_ver + 1; v <= new_ver; v++)); do
    psql_in "$dbname" -q -1 -f "$(printf '%s/db/migrate/%03d.sql' "$here" "$v")" >/dev/null ||
      fail "step $v on $dbname"
  done
  psql_in "$dbname" -q -c "update qzschemaver set ver = $old_ver" || fail "version of $dbname"
done

# wait_end: the script of the run ends after TERM (at most 60 s).
stop_run() {
  kill -TERM "$script_pid" 2>/dev/null
  local n
  for ((n = 0; n < 600; n++)); do
    kill -0 "$script_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$script_pid" 2>/dev/null && fail "the run did not stop within 60 s"
  wait "$script_pid"
  script_pid=
}

# ---- the installation of the old release, with open items -------------------
QZ_RUN_VAR=$VAR QZ_RUN_SERD_PORT=$serd QZ_RUN_DB_PORT=$db QZ_RUN_SERVER_ID=$SERVER_ID \
  bash "$work/old/scripts/rundaemons.sh" "$BUILD" >"$work/oldrun.out" 2>&1 &
script_pid=$!
wait_run_up "$work/oldrun.out" "$script_pid" || fail "the old installation did not start"
install -d -m 0700 "$work/client/dat"
install -m 0600 "$PROG/dat/qzcipher.key" "$work/client/dat/qzcipher.key"
export CORVANE=$work/client
mkdir -p "$work/w"
"$DRIVER" setup 127.0.0.1 "$serd" "$SERVER_ID" "$PROG/administrator.password" "upg-admin-$RANDOM-pw" "$work/w" \
  >"$work/setup.out" 2>&1 || fail "the driver's setup failed"
for i in 1 2 3 4 5 6; do echo "create upg-$i"; done >"$work/create"
"$DRIVER" act 127.0.0.1 "$serd" "$SERVER_ID" "$work/w" "$work/create" >"$work/create.out" 2>&1 ||
  fail "the creations failed"
[ "$(grep -c '^create .* = 0 [1-9]' "$work/create.out")" = 6 ] || fail "not every creation answered 0: $(cat "$work/create.out")"
# Half of them a step further: step 1 done, step 2 open.
open_items() {
  psql_one "select 'item ' || w.procid || ' ' || w.actseq || ' ' || w.witemseq from witem w join procs p using
    (svrid, procid) where p.name like 'upg-%' and w.state in ('I', 'R', 'P', 'V') $1 order by w.procid"
}
open_items "and p.name in ('upg-1', 'upg-2', 'upg-3')" >"$work/step1"
[ "$(wc -l < "$work/step1")" = 3 ] || fail "no open step-1 items: $(cat "$work/step1")"
"$DRIVER" act 127.0.0.1 "$serd" "$SERVER_ID" "$work/w" "$work/step1" >"$work/step1.out" 2>&1 || fail "step 1"
[ "$(grep -c '^item .* = 0$' "$work/step1.out")" = 3 ] || fail "step 1 not completed: $(cat "$work/step1.out")"
stop_run

# Back to exactly the old release's relations (the run stopped the cluster).
bash "$work/old/scripts/pgcluster.sh" start "$VAR/pg" durable >/dev/null 2>&1 || fail "the cluster did not start again"
for dbname in qz qzarch; do
  for t in $(psql_in "$dbname" -c "select relname from pg_class where relnamespace = 'public'::regnamespace
      and relkind = 'r'"); do
    [[ ",${old_relations[$dbname]}," == *",$t:r,"* ]] || psql_in "$dbname" -q -c "drop table $t" ||
      fail "drop $t"
  done
  [ "$(relations "$dbname")" = "${old_relations[$dbname]}" ] || fail "$dbname differs from the old release's relations"
done
snapshot() {
  local t
  for t in procs act witem procdef member fldrlist; do
    echo "$t $(psql_one "select count(*) || ' ' || md5(coalesce(string_agg(x::text, '|' order by x::text), ''))
      from $t x")"
  done
}
snapshot >"$work/before"
open_before=$(open_items "" | wc -l)
[ "$open_before" = 6 ] || fail "$open_before open items before the update, not 6"
bash "$here/scripts/pgcluster.sh" stop "$VAR/pg"

# ---- the update: this checkout's run on the same directory ------------------
QZ_RUN_VAR=$VAR QZ_RUN_SERD_PORT=$serd QZ_RUN_DB_PORT=$db QZ_RUN_SERVER_ID=$SERVER_ID \
  bash "$here/scripts/rundaemons.sh" "$BUILD" >"$work/run.out" 2>&1 &
script_pid=$!
wait_run_up "$work/run.out" "$script_pid" || fail "the updated installation did not start"
for dbname in qz qzarch; do
  grep -q "^pgcluster.sh: database $dbname brought from schema $old_ver to $new_ver (db/migrate), its data kept$" \
    "$work/run.out" || fail "the run did not say that $dbname was brought from $old_ver to $new_ver"
  [ "$(bash "$here/scripts/pgcluster.sh" version "$VAR/pg" "$dbname")" = "$new_ver" ] || fail "$dbname not at $new_ver"
done
snapshot >"$work/after"
diff "$work/before" "$work/after" >&2 || fail "rows changed in the update"
# The server log: the build after the START line, the schema once a worker
# has the database (the old installation's workers, of this build too, said
# their database was of the old schema).
for ((n = 0; n < 300; n++)); do
  cat "$PROG"/logs/*.log 2>/dev/null | grep -q "START database schema $new_ver, current for this build" && break
  sleep 0.1
done
cat "$PROG"/logs/*.log >"$work/log.out" 2>/dev/null
grep -q "START database schema $old_ver, but this build is made for schema $new_ver" "$work/log.out" ||
  fail "the old installation's worker did not log its schema against the build's"
grep -q "qzserd.*START build 12\.4\.0\.0002\.00.*, made for database schema $new_ver" "$work/log.out" ||
  fail "no build line after qzserd's START"
grep -q "START database schema $new_ver, current for this build" "$work/log.out" || fail "no schema line"

# ---- every open item completed -----------------------------------------------
for ((pass = 1; pass <= 4; pass++)); do
  open_items "" >"$work/items"
  [ -s "$work/items" ] || break
  "$DRIVER" act 127.0.0.1 "$serd" "$SERVER_ID" "$work/w" "$work/items" >"$work/items.out" 2>&1 || fail "completions"
  grep '^item ' "$work/items.out" | grep -v ' = 0$' && fail "a completion failed"
done
left=$(psql_one "select count(*) from procs where name like 'upg-%' and state <> 'C'")
[ "$left" = 0 ] || fail "$left instances not completed: $(psql_one "select procid, state from procs where name like 'upg-%'")"
stop_run
echo "PASS"
