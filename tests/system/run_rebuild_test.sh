#!/usr/bin/env bash
# `make run` (scripts/run.sh) under a rebuild of its daemons, across real
# processes: the daemons of BUILD_DIR from a tree of the test's own (its
# bin/ a copy of BUILD_DIR's), started by run.sh with a stand-in cmake on
# PATH whose build waits for the test:
#   1. a second run on the same directory started while the first builds
#      is refused before it builds (its stand-in records no call), naming
#      the first;
#   2. with the daemons up (none of them, nor the cluster, holding the
#      run's lock), the program files of qzserd, qzschd and qzqueuex are
#      replaced by new files (a new inode each, as a linker writes them):
#      the run goes on and a login answers 0;
#   3. qzserd's worker killed (kill -9): the watchdog's log line names the
#      worker's process and its signal, and the new worker answers a login;
#   4. qzserd's watchdog killed (kill -9): the run says that qzserd has
#      ended, killed by signal 9, names its log and ends with 1, and its
#      stop leaves no process of the tree or of the run's directory.
#
#   run_rebuild_test.sh BUILD_DIR
#
# Whatever happens, every process and cluster the test started is ended and
# its directory removed.
set -uo pipefail
BUILD=${1:?usage: run_rebuild_test.sh BUILD_DIR}
BUILD=$(cd "$BUILD" && pwd -P)
here=$(cd "$(dirname "$0")/../.." && pwd -P)
work=$(mktemp -d /tmp/qzrunrebuild.XXXXXX)
# As root the cluster belongs to the user qzpg, who must reach its
# directory here (else it would live outside this directory).
chmod 0711 "$work"
mkdir -p "$work/var" "$work/tree/bin" "$work/fakebin" "$work/roadlog" "$work/ctmp" "$work/cache"
var=$work/var
tree=$work/tree
first_pid=
second_pid=

# shellcheck source=../support/run_stack.sh
. "$here/tests/support/run_stack.sh"
fail() { fail_with_outputs "$@"; }

# The processes of the run: a program file of the tree (also one replaced
# since it started) or a working directory in the run's directory.
run_processes() {
  local p exe cwd
  for p in /proc/[0-9]*; do
    exe=$(readlink "$p/exe" 2>/dev/null) || continue
    cwd=$(readlink "$p/cwd" 2>/dev/null)
    case "$exe" in "$tree"/*) echo "${p#/proc/} $exe"; continue ;; esac
    case "$cwd" in "$var" | "$var"/*) echo "${p#/proc/} $exe (in $cwd)" ;; esac
  done
}

cleanup() {
  local pid
  for pid in "$first_pid" "$second_pid"; do
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  done
  end_run_dir "$var"
  for pid in $(run_processes | cut -d' ' -f1); do kill -KILL "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

# The tree: the daemons and the tools of BUILD_DIR (hard links where the
# file system allows) and their data files.
for f in qzoraexe qzserd qzqueuex qzschd qzlogindat qzshdnmon; do
  cp -l "$BUILD/bin/$f" "$tree/bin/$f" 2>/dev/null || cp "$BUILD/bin/$f" "$tree/bin/$f" || fail "cannot copy $f"
done
cp -r "$BUILD/bin/dat" "$tree/bin/dat" || fail "cannot copy bin/dat"

# The stand-in cmake: records its calls in $QZ_FAKE_CALLS; its build waits
# (at most 120 s) until the test makes $work/go.
cat > "$work/fakebin/cmake" <<FAKE
#!/usr/bin/env bash
echo "cmake \$*" >> "\$QZ_FAKE_CALLS"
case "\$1" in
  --build) for ((n = 0; n < 1200; n++)); do [ -e "$work/go" ] && exit 0; sleep 0.1; done; exit 1 ;;
esac
FAKE
chmod +x "$work/fakebin/cmake"

serd=$(free_port)
db=$(free_port)
[ "$serd" != "$db" ] && [ "$serd" != "$((db + 10))" ] && [ "$db" != "$((serd + 10))" ] || db=$((serd + 1))

# run.sh on the test's directory and tree, in the background: $1 names
# its output and its calls file.
start_run() {
  QZ_FAKE_CALLS=$work/$1.calls PATH="$work/fakebin:$PATH" QZ_BUILD_DIR=$tree QZ_RUN_VAR=$var \
    QZ_RUN_SERD_PORT=$serd QZ_RUN_DB_PORT=$db QZ_RUN_SERVER_ID=QZSVR0RBLD \
    bash "$here/scripts/run.sh" >"$work/$1.out" 2>&1 &
}

# Waits up to $2 tenths of a second for process $1 to end; its status then.
wait_end() {
  local n
  for ((n = 0; n < $2; n++)); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$1" 2>/dev/null && return 255
  wait "$1"
}

# A login of the administrator through the client library (which reads the
# installation's keys from the program directory): its code.
login_code() {
  CORVANE=$var/qz CORVANE_CLIENT_TEMP=$work/ctmp CORVANE_CACHE_TEMP=$work/cache \
    "$BUILD/bin/client_road" "$work/roadlog" "$work/road.report" 127.0.0.1 "$serd" QZSVR0RBLD administrator \
    "$(cat "$var/qz/administrator.password")" 1 1 999999 >"$work/road.stdout" 2>&1 || return 1
  sed -n 's/^TavikLogin \([0-9-]*\) .*/\1/p' "$work/road.report"
}

# ---- 1. a second run while the first builds ----------------------------------
start_run first
first_pid=$!
for ((n = 0; n < 600; n++)); do
  grep -q -- "--build" "$work/first.calls" 2>/dev/null && break
  kill -0 "$first_pid" 2>/dev/null || fail "the first run ended before its build"
  sleep 0.1
done
grep -q -- "--build" "$work/first.calls" 2>/dev/null || fail "the first run's build did not start"
start_run second
second_pid=$!
wait_end "$second_pid" 600
rc=$?
second_pid=
[ "$rc" -eq 1 ] || fail "a second run during the first's build ended with $rc, not 1"
grep -q "^run: another run (process $first_pid) uses $var;" "$work/second.out" ||
  fail "the second run did not name the run that builds"
[ -e "$work/second.calls" ] && fail "the second run built beside the first: $(cat "$work/second.calls")"

# ---- 2. the program files replaced under the live run --------------------------
touch "$work/go"
wait_run_up "$work/first.out" "$first_pid"
case $? in
  1) fail "the run ended while starting" ;;
  2) fail "the run did not start within 300 s" ;;
esac
watchdog=$(tr -dc '0-9' < "$var/qz/qzserd.pid")
# The run holds its directory's lock; none of its daemons or its cluster does.
for pid in $(run_processes | cut -d' ' -f1); do
  for fd in /proc/"$pid"/fd/*; do
    [ "$(readlink "$fd" 2>/dev/null)" = "$var/run.lock" ] && fail "process $pid ($(cat "/proc/$pid/comm")) holds the run's lock"
  done
done
for f in qzserd qzschd qzqueuex; do
  { cp "$tree/bin/$f" "$tree/bin/$f.new" && mv -f "$tree/bin/$f.new" "$tree/bin/$f"; } || fail "cannot replace $f"
done
case "$(readlink "/proc/$watchdog/exe")" in
  *" (deleted)") ;;
  *) fail "qzserd's program file was not replaced under it: $(readlink "/proc/$watchdog/exe")" ;;
esac
# The first login of the administrator asks for a new password (3112);
# this one may log in as it is.
psql "host=$var/pg/sock port=5432 dbname=qz user=qz" -X -q -c \
  "update member set changepasswd = 'F' where loginid = 'administrator'" >/dev/null || fail "no administrator row"
# The run looks once a second: a few looks go by before the login's answer.
for ((n = 0; n < 30; n++)); do
  kill -0 "$first_pid" 2>/dev/null || fail "the run ended after its daemons' program files were replaced"
  sleep 0.1
done
code=$(login_code) || fail "the login did not run: $(cat "$work/road.stdout")"
[ "$code" = 0 ] || fail "the login after the rebuild answered '$code', not 0"
kill -0 "$first_pid" 2>/dev/null || fail "the run ended after its daemons' program files were replaced"
grep -q "has ended" "$work/first.out" && fail "the run took a daemon for ended"

# ---- 3. qzserd's worker killed -------------------------------------------------
worker=$(pgrep -P "$watchdog" -x qzserd | head -1)
[ -n "$worker" ] || fail "qzserd's watchdog has no worker"
kill -KILL "$worker"
for ((n = 0; n < 300; n++)); do
  grep -qs "qzserd worker (process $worker) ended: killed by signal 9 (SIGKILL)" "$var/qz/logs"/*.log && break
  sleep 0.1
done
grep -qs "qzserd worker (process $worker) ended: killed by signal 9 (SIGKILL)" "$var/qz/logs"/*.log ||
  fail "the watchdog logged no line on its killed worker $worker: $(grep -hs "worker" "$var/qz/logs"/*.log)"
for ((n = 0; n < 300; n++)); do
  code=$(login_code) && [ "$code" = 0 ] && break
  sleep 0.1
done
[ "$code" = 0 ] || fail "no login answered 0 after the worker was replaced (last '$code')"

# ---- 4. qzserd's watchdog killed: the run ends and stops everything ------------
kill -KILL "$watchdog"
wait_end "$first_pid" 1200
rc=$?
first_pid=
[ "$rc" -eq 1 ] || fail "the run ended with $rc after qzserd's watchdog was killed, not 1"
grep -q "^run: qzserd (process $watchdog) has ended, killed by signal 9 (SIGKILL); its log: $var/qz/logs/qz_[0-9]*\.log" \
  "$work/first.out" || fail "the run did not say how qzserd ended and where its log is"
grep -q "^run: stopped$" "$work/first.out" || fail "the run's stop did not end everything"
left=$(run_processes)
[ -z "$left" ] || fail "processes of the run are left after its stop:
$left"
[ -f "$var/pg/data/postmaster.pid" ] && fail "the cluster still runs after the stop"
echo "PASS"
