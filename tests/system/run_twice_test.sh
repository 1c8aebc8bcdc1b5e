#!/usr/bin/env bash
# `make run`'s script (scripts/rundaemons.sh) started twice on one
# directory, across real processes:
#   1. while the first run lives, a second one in the same directory says so
#      and ends without touching anything: the first's daemons keep their
#      processes and ports, its cluster answers with the schema version;
#   2. once the first run's script is killed (kill -9, no stop), nothing it
#      left holds the directory's lock: a new run takes over, replacing the
#      daemons left behind and naming each one it stopped, and is stopped
#      by TERM with everything;
#   3. the schema version of a cluster that does not answer is an error,
#      never taken for version 1.
#
#   run_twice_test.sh BUILD_DIR
#
# Whatever happens, every process and cluster the test started is ended and
# its directory removed.
set -uo pipefail
BUILD=${1:?usage: run_twice_test.sh BUILD_DIR}
here=$(cd "$(dirname "$0")/../.." && pwd -P)
work=$(mktemp -d /tmp/qzruntwice.XXXXXX)
# As root the cluster belongs to the user qzpg, who must reach its
# directory here (else it would live outside this directory).
chmod 0711 "$work"
mkdir -p "$work/var"
var=$(cd "$work/var" && pwd -P)
declare -A script_pid

fail() {
  echo "FAIL: $*" >&2
  for s in first second third; do
    [ -f "$work/$s.out" ] && sed "s/^/[$s] /" "$work/$s.out" >&2
  done
  exit 1
}

# shellcheck source=../support/run_stack.sh
. "$here/tests/support/run_stack.sh"

# Ends what the runs left: their scripts, the process groups of the PID
# files, the cluster.
cleanup() {
  local s pid
  for s in "${!script_pid[@]}"; do
    pid=${script_pid[$s]}
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  done
  end_run_dir "$var"
  rm -rf "$work"
}
trap cleanup EXIT
serd=$(free_port)
db=$(free_port)
[ "$serd" != "$db" ] || db=$((serd + 1))

# Every run gets the same directory and the same ports.
start_run() {
  start_run_script "$work/$1.out" "$var" "$serd" "$db" QZSVR0TWC1
  script_pid[$1]=$RUN_SCRIPT_PID
}

# Waits until a run says it runs, or fails.
wait_up() {
  wait_run_up "$work/$1.out" "${script_pid[$1]}"
  case $? in
    1) fail "run $1 ended while starting" ;;
    2) fail "run $1 did not start within 300 s" ;;
  esac
}

# The daemons' processes: "name=pid" of every PID file, sorted.
daemon_pids() {
  local f
  for f in "$var/qz"/*.pid; do
    [ -f "$f" ] && echo "$(basename "$f")=$(tr -dc '0-9' < "$f")"
  done | sort
}

alive_all() {
  local line pid
  for line in $1; do
    pid=${line#*=}
    kill -0 "$pid" 2>/dev/null || return 1
  done
}

version_of_db() { tr -dc '0-9' < "$here/db/schema_version"; }

# ---- 1. a second run while the first lives ----------------------------------
start_run first
wait_up first
before=$(daemon_pids)
[ -n "$before" ] || fail "the first run wrote no PID files"
postmaster=$(head -1 "$var/pg/data/postmaster.pid")

start_run second
for ((n = 0; n < 600; n++)); do
  kill -0 "${script_pid[second]}" 2>/dev/null || break
  sleep 0.1
done
kill -0 "${script_pid[second]}" 2>/dev/null && fail "the second run still runs 60 s after it started"
wait "${script_pid[second]}"
rc=$?
script_pid[second]=
[ "$rc" -ne 0 ] || fail "the second run ended with 0"
grep -q "^run: another run (process ${script_pid[first]}) uses $var;" "$work/second.out" ||
  fail "the second run did not name the run that holds $var"
grep -q "stopping" "$work/second.out" && fail "the second run stopped something"

# The first run is untouched: the same daemons, ports and cluster.
[ "$(daemon_pids)" = "$before" ] || fail "the daemons changed: $before -> $(daemon_pids)"
alive_all "$before" || fail "a daemon of the first run ended"
for p in "$serd" "$db" "$((db + 10))"; do
  listening "$p" || fail "the first run no longer listens on $p"
done
[ "$(head -1 "$var/pg/data/postmaster.pid" 2>/dev/null)" = "$postmaster" ] || fail "the cluster was restarted"
for dbname in qz qzarch; do
  have=$(bash "$here/scripts/pgcluster.sh" version "$var/pg" "$dbname") || fail "no schema version of $dbname"
  [ "$have" = "$(version_of_db)" ] || fail "$dbname is of version '$have', not $(version_of_db)"
done
kill -0 "${script_pid[first]}" 2>/dev/null || fail "the first run's script ended"

# ---- 2. the first run's script killed: the next run takes over ----------------
kill -KILL "${script_pid[first]}"
wait "${script_pid[first]}" 2>/dev/null
script_pid[first]=
# No daemon the run started holds the lock (its short-lived helpers let go
# of it within moments).
for ((n = 0; n < 100; n++)); do
  flock -n "$var/run.lock" true && break
  sleep 0.1
done
flock -n "$var/run.lock" true || fail "the lock is held after the first run's script was killed"
alive_all "$before" || fail "a daemon of the killed run ended before the next run"

start_run third
wait_up third
for line in $before; do
  kill -0 "${line#*=}" 2>/dev/null && fail "${line%%=*} of the killed run still runs beside the new run"
done
# The take-over says what it stopped, daemon by daemon, and that it uses
# the cluster as it runs.
took=$(grep "^run: an earlier run of $var ended without its stop and left running: " "$work/third.out")
for line in $before; do
  name=${line%%=*}
  case "$took" in
    *"${name%.pid} (process ${line#*=})"*) ;;
    *) fail "the take-over did not name ${name%.pid} (process ${line#*=}): $took" ;;
  esac
done
grep -q "^run: stopped what the earlier run left: " "$work/third.out" || fail "the take-over did not say it stopped them"
grep -q "^run: the cluster in $var/pg runs (process $postmaster, " "$work/third.out" ||
  fail "the take-over did not say it uses the running cluster"
for p in "$serd" "$db" "$((db + 10))"; do
  listening "$p" || fail "the new run does not listen on $p"
done
kill -TERM "${script_pid[third]}"
for ((n = 0; n < 600; n++)); do
  kill -0 "${script_pid[third]}" 2>/dev/null || break
  sleep 0.1
done
kill -0 "${script_pid[third]}" 2>/dev/null && fail "the new run's script still runs 60 s after TERM"
wait "${script_pid[third]}" 2>/dev/null
script_pid[third]=
grep -q "run: stopped" "$work/third.out" || fail "the new run did not say it stopped"
[ -f "$var/pg/data/postmaster.pid" ] && fail "the cluster still runs after the stop"

# ---- 3. the version of a database that does not answer --------------------------
out=$(bash "$here/scripts/pgcluster.sh" version "$var/pg" 2>"$work/version.err")
rc=$?
[ "$rc" -ne 0 ] || fail "the version of a stopped cluster's database was read as '$out'"
[ -z "$out" ] || fail "a version was printed for a stopped cluster: '$out'"
grep -q "did not answer" "$work/version.err" || fail "no error for the stopped cluster: $(cat "$work/version.err")"
echo "PASS"
