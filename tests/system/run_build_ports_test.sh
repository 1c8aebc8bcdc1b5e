#!/usr/bin/env bash
# `make run`'s script (scripts/run.sh) checks its ports before it builds:
#   1. a port another program listens on ends the run with 1 and the line
#      naming the port and its holder, and no build starts;
#   2. free ports: the build starts (and, nothing built, the run ends);
#   3. a port held by a daemon an earlier run in the same directory left
#      running is no refusal: the run stops that daemon before it starts
#      anything, so the build starts.
# The build is a stand-in cmake on PATH that records its calls: no tree is
# configured or compiled.
#
#   run_build_ports_test.sh
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd -P)
work=$(mktemp -d /tmp/qzrunbuild.XXXXXX)
holder_pid=

# shellcheck source=../support/run_stack.sh
. "$here/tests/support/run_stack.sh"
fail() { fail_with_outputs "$@"; }

cleanup() {
  [ -n "$holder_pid" ] && kill -KILL "$holder_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/fakebin" "$work/build/bin" "$work/var/qz"
cat > "$work/fakebin/cmake" <<FAKE
#!/usr/bin/env bash
echo "cmake \$*" >> "$work/cmake.calls"
FAKE
chmod +x "$work/fakebin/cmake"

# A listener on port $1 run as program file $2 (a copy of python3 where
# a daemon's program file is asked for); its process id in holder_pid.
listen_on() {
  "$2" -c "import socket, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('0.0.0.0', $1)); s.listen(); time.sleep(600)" &
  holder_pid=$!
  # Killed by this test: no notice of the shell's when it goes.
  disown "$holder_pid"
  local n
  for ((n = 0; n < 100; n++)); do
    listening "$1" && return 0
    sleep 0.1
  done
  fail "the listener on $1 did not start"
}
stop_holder() {
  kill -KILL "$holder_pid" 2>/dev/null
  while kill -0 "$holder_pid" 2>/dev/null; do sleep 0.05; done
  holder_pid=
}

# run.sh on directory $work/var with the ports of this test; its output in
# $work/$1.out, its status returned.
run() {
  rm -f "$work/cmake.calls"
  PATH="$work/fakebin:$PATH" QZ_BUILD_DIR="$work/build" QZ_RUN_VAR="$work/var" QZ_RUN_SERD_PORT="$serd" \
    QZ_RUN_DB_PORT="$db" timeout 60 bash "$here/scripts/run.sh" >"$work/$1.out" 2>&1
}

serd=$(free_port)
db=$(free_port)
[ "$serd" != "$db" ] && [ "$serd" != "$((db + 10))" ] && [ "$db" != "$((serd + 10))" ] || db=$((serd + 1))

# ---- 1. a taken port: refused before the build, for each of the three ------
for taken in "$serd" "$db" "$((db + 10))"; do
  listen_on "$taken" python3
  run taken
  rc=$?
  [ "$rc" -eq 1 ] || fail "a run on taken port $taken ended with $rc, not 1"
  grep -q "^run: port $taken (.*) is in use by python3.* (process $holder_pid" "$work/taken.out" ||
    fail "the run did not name port $taken and its holder"
  [ -e "$work/cmake.calls" ] && fail "a build started although port $taken is taken: $(cat "$work/cmake.calls")"
  stop_holder
done
[ -e "$work/var/qz/server.ini" ] && fail "the refused run wrote server.ini"

# ---- 2. free ports: the build starts -----------------------------------------
run free || fail "the run on free ports failed"
grep -q -- "--build $work/build" "$work/cmake.calls" 2>/dev/null || fail "no build started on free ports"
grep -q "nothing to start" "$work/free.out" || fail "the run did not end after its build"

# ---- 3. a port held by this directory's leftover qzserd: the build starts ----
cp "$(python3 -c 'import sys; print(sys.executable)')" "$work/build/bin/qzserd"
listen_on "$serd" "$work/build/bin/qzserd"
printf '%10d' "$holder_pid" > "$work/var/qz/qzserd.pid"
# (After the stand-in build the run itself ends: the other daemons are not
# built.)
run leftover
grep -q "is in use" "$work/leftover.out" && fail "the run refused the port its own leftover qzserd holds"
grep -q -- "--build $work/build" "$work/cmake.calls" 2>/dev/null || fail "no build started beside the leftover qzserd"
# The same program file not named by the directory's PID file is another
# installation's: refused.
rm -f "$work/var/qz/qzserd.pid"
run stranger
[ $? -eq 1 ] || fail "a qzserd without this directory's PID file was taken for a leftover"
[ -e "$work/cmake.calls" ] && fail "a build started beside another installation's qzserd"
stop_holder
echo "PASS"
