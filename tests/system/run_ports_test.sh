#!/usr/bin/env bash
# Two installations of `make run`'s script (scripts/rundaemons.sh) on one
# host, each with a directory of its own (QZ_RUN_VAR), across real processes:
#   1. while installation a runs, a run of b on a port of a (every port of a,
#      the DB-channel port alone, the archive port alone) refuses before it
#      starts anything, naming the port and the program that holds it; a
#      runs on untouched;
#   2. a port taken after the run's check, before its qzserd binds it: the
#      run ends with qzserd's bind failure and status 1, never saying that
#      qzserd listens;
#   3. b's daemons started by hand on a's ports: b's adapter ends at once
#      naming the port (no accept loop on a socket it could not bind), and
#      b's qzserd, given a's DB-channel port, gets no channel there: it says
#      so and never works on a's database.
#
#   run_ports_test.sh BUILD_DIR
#
# Whatever happens, every process and cluster the test started is ended and
# its directory removed.
set -uo pipefail
BUILD=$(cd "${1:?usage: run_ports_test.sh BUILD_DIR}" && pwd -P)
here=$(cd "$(dirname "$0")/../.." && pwd -P)
work=$(mktemp -d /tmp/qzrunports.XXXXXX)
# As root the clusters belong to the user qzpg, who must reach their
# directories here (else they would live outside this directory).
chmod 0711 "$work"
declare -A script_pid
holder_pid=

# shellcheck source=../support/run_stack.sh
. "$here/tests/support/run_stack.sh"
fail() { fail_with_outputs "$@"; }

cleanup() {
  local s pid
  for s in "${!script_pid[@]}"; do
    pid=${script_pid[$s]}
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  done
  [ -n "$holder_pid" ] && kill -KILL "$holder_pid" 2>/dev/null
  for s in a b; do end_run_dir "$work/$s"; done
  rm -rf "$work"
}
trap cleanup EXIT

# Waits for the script of run $1 to end (up to 120 s); its exit status.
wait_end() {
  local n rc
  for ((n = 0; n < 1200; n++)); do
    kill -0 "${script_pid[$1]}" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "${script_pid[$1]}" 2>/dev/null && fail "run $1 still runs 120 s after it started"
  wait "${script_pid[$1]}"
  rc=$?
  script_pid[$1]=
  return $rc
}

# The process ids of the PID files of program directory $1, "name=pid" sorted.
daemon_pids() {
  local f
  for f in "$1"/*.pid; do
    [ -f "$f" ] && echo "$(basename "$f")=$(tr -dc '0-9' < "$f")"
  done | sort
}

# The process group of the process holding the listening socket of port $1.
listener_group() {
  local pid
  pid=$(ss -ltnp "sport = :$1" 2>/dev/null | grep -o 'pid=[0-9]*' | head -1 | cut -d= -f2)
  [ -n "$pid" ] && ps -o pgid= -p "$pid" | tr -d ' '
}
group_of_pidfile() { ps -o pgid= -p "$(tr -dc '0-9' < "$1")" 2>/dev/null | tr -d ' '; }

serd_a=$(free_port)
db_a=$(free_port)
[ "$serd_a" != "$db_a" ] || db_a=$((serd_a + 1))
start_run_script "$work/a.out" "$work/a" "$serd_a" "$db_a" QZSVR000PA
script_pid[a]=$RUN_SCRIPT_PID
wait_run_up "$work/a.out" "${script_pid[a]}"
case $? in
  1) fail "run a ended while starting" ;;
  2) fail "run a did not start within 300 s" ;;
esac
a_pids=$(daemon_pids "$work/a/qz")
[ -n "$a_pids" ] || fail "run a wrote no PID files"

# a still runs as it did: the same daemons, each port held by a's own.
check_a_untouched() {
  [ "$(daemon_pids "$work/a/qz")" = "$a_pids" ] || fail "a's daemons changed ($1): $a_pids -> $(daemon_pids "$work/a/qz")"
  [ "$(listener_group "$serd_a")" = "$(group_of_pidfile "$work/a/qz/qzserd.pid")" ] ||
    fail "port $serd_a is no longer a's qzserd's ($1)"
  [ "$(listener_group "$db_a")" = "$(group_of_pidfile "$work/a/qz/qzoraexe.pid")" ] ||
    fail "port $db_a is no longer a's adapter's ($1)"
  [ "$(listener_group "$((db_a + 10))")" = "$(group_of_pidfile "$work/a/qz/qzoraexe.archivepipe.pid")" ] ||
    fail "port $((db_a + 10)) is no longer a's archive adapter's ($1)"
  kill -0 "${script_pid[a]}" 2>/dev/null || fail "a's script ended ($1)"
}

# ---- 1. b on ports of a: refused before anything starts ---------------------
# Each case: the ports of b (command port, DB-channel port, archive port) and
# the port and program the refusal names.
serd_b=$(free_port)
db_b=$(free_port)
while [ "$db_b" = "$serd_b" ] || [ "$db_b" = "$db_a" ] || [ "$serd_b" = "$serd_a" ]; do db_b=$(free_port); done
cases=(
  "$serd_a $db_a $((db_a + 10)) $serd_a qzserd"
  "$serd_b $db_a $((db_b + 10)) $db_a qzoraexe"
  "$serd_b $db_b $((db_a + 10)) $((db_a + 10)) qzoraexe"
)
n=0
for c in "${cases[@]}"; do
  read -r sp dp ap port prog <<<"$c"
  n=$((n + 1))
  rm -f "$work/b$n.out"
  QZ_RUN_VAR=$work/b QZ_RUN_SERD_PORT=$sp QZ_RUN_DB_PORT=$dp QZ_RUN_ARCH_PORT=$ap QZ_RUN_SERVER_ID=QZSVR000PB \
    bash "$here/scripts/rundaemons.sh" "$BUILD" >"$work/b$n.out" 2>&1 &
  script_pid[b]=$!
  wait_end b
  rc=$?
  [ "$rc" -ne 0 ] || fail "case $n: b's run on port $port of a ended with 0"
  grep -q "^run: port $port .* is in use by $prog (process [0-9]*" "$work/b$n.out" ||
    fail "case $n: b's refusal does not name port $port and $prog"
  for said in "Ctrl-C stops everything" "listens on" "serves DB channels" "PostgreSQL in"; do
    grep -q "$said" "$work/b$n.out" && fail "case $n: b's run said '$said'"
  done
  [ -e "$work/b/pg/data/postmaster.pid" ] && fail "case $n: b's cluster was started"
  [ -n "$(daemon_pids "$work/b/qz")" ] && fail "case $n: b left PID files: $(daemon_pids "$work/b/qz")"
  check_a_untouched "case $n"
done

# ---- 2. a port taken after the check: the run ends with qzserd's failure --------
# b on ports of its own; once its check has passed (it starts its cluster),
# a listener of this test takes b's command port.
serd_c=$(free_port)
while [ "$serd_c" = "$serd_a" ] || [ "$serd_c" = "$db_b" ] || [ "$serd_c" = "$((db_b + 10))" ]; do serd_c=$(free_port); done
start_run_script "$work/b-taken.out" "$work/b" "$serd_c" "$db_b" QZSVR000PB
script_pid[b]=$RUN_SCRIPT_PID
for ((n = 0; n < 3000; n++)); do
  grep -q "^run: PostgreSQL in" "$work/b-taken.out" && break
  kill -0 "${script_pid[b]}" 2>/dev/null || fail "b ended before it started its cluster"
  sleep 0.1
done
python3 -c '
import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("0.0.0.0", int(sys.argv[1])))
s.listen(1)
print("held", flush=True)
time.sleep(600)
' "$serd_c" >"$work/holder.out" 2>&1 &
holder_pid=$!
for ((n = 0; n < 100; n++)); do
  grep -q held "$work/holder.out" && break
  sleep 0.1
done
grep -q held "$work/holder.out" || fail "the test could not take port $serd_c"
wait_end b
rc=$?
[ "$rc" -eq 1 ] || fail "b's run ended with $rc, not 1, when qzserd could not bind"
grep -q "^run: qzserd could not listen on port $serd_c" "$work/b-taken.out" ||
  fail "b's run does not say that qzserd could not listen on $serd_c"
grep -q "Address already in use" "$work/b-taken.out" || fail "b's run does not show qzserd's bind failure"
for said in "Ctrl-C stops everything" "qzserd listens on"; do
  grep -q "$said" "$work/b-taken.out" && fail "b's run said '$said' without its port"
done
grep -q "run: stopped" "$work/b-taken.out" || fail "b's run did not stop what it started"
[ -e "$work/b/pg/data/postmaster.pid" ] && fail "b's cluster still runs"
for line in $(daemon_pids "$work/b/qz"); do
  kill -0 "${line#*=}" 2>/dev/null && fail "${line%%=*} of b still runs after its run ended"
done
kill -KILL "$holder_pid" 2>/dev/null
wait "$holder_pid" 2>/dev/null
holder_pid=
check_a_untouched "a port of b taken"

# ---- 3. b's daemons by hand on a's ports ------------------------------------
# b's program directory is made (keys, login data, server.ini); its own
# cluster is not running. b's server.ini is edited by hand to a's DB-channel
# port.
B=$work/b/qz
{ [ -f "$B/server.ini" ] && [ -f "$B/dat/qzcipher.key" ] && [ -f "$B/dat/login.dat" ]; } || fail "b's program directory was not made"
sed -i "s/^publicpipe=.*/publicpipe=$db_a/" "$B/server.ini"
grep -qx "publicpipe=$db_a" "$B/server.ini" || fail "b's server.ini was not edited"

# b's adapter: the port is a's; it ends with the port named and nothing of it
# stays behind.
(cd "$B" && CORVANE=$B CORVANEDIR=$B "$BUILD/bin/qzoraexe" >"$work/b-adapter.out" 2>&1)
rc=$?
[ "$rc" -ne 0 ] || fail "b's adapter on a's port $db_a ended its start with 0"
grep -q "127.0.0.1:$db_a" "$work/b-adapter.out" || fail "b's adapter does not name port $db_a"
grep -q "Address already in use" "$work/b-adapter.out" || fail "b's adapter does not say the port is in use"
[ -e "$B/qzoraexe.pid" ] && kill -0 "$(tr -dc '0-9' < "$B/qzoraexe.pid")" 2>/dev/null && fail "b's adapter runs on"
sleep 1
grep -rqs "AcceptConnection Failed" "$B/logs" && fail "b's adapter accepted on a socket it could not bind"
check_a_untouched "b's adapter by hand"

# b's qzserd on a port of its own, its DB channel on a's adapter.
serd_d=$(free_port)
while [ "$serd_d" = "$serd_a" ] || [ "$serd_d" = "$serd_c" ]; do serd_d=$(free_port); done
a_svr_rows=$(psql "host=$work/a/pg/sock port=5432 dbname=qz user=qz" -X -tA -c "select count(*) from svr")
(cd "$B" && CORVANE=$B CORVANEDIR=$B "$BUILD/bin/qzserd" -s "$serd_d" >"$work/b-serd.out" 2>&1)
refused=
for ((n = 0; n < 600; n++)); do
  if grep -qs "DB channel port $db_a is served by an adapter of another installation" "$B"/logs/*.log; then
    refused=1
    break
  fi
  sleep 0.1
done
[ -n "$refused" ] || fail "b's qzserd did not refuse a's adapter on port $db_a: $(cat "$B"/logs/*.log 2>/dev/null | tail -20)"
grep -qs "Making blank recordset files SUCCESS" "$B"/logs/*.log && fail "b's qzserd worked on a's database"
listening "$serd_d" && fail "b's qzserd serves commands without its database"
[ "$(psql "host=$work/a/pg/sock port=5432 dbname=qz user=qz" -X -tA -c "select count(*) from svr")" = "$a_svr_rows" ] ||
  fail "b's qzserd changed a's database"
end_run_dir "$work/b"
check_a_untouched "b's qzserd by hand"

kill -TERM "${script_pid[a]}"
wait_end a
grep -q "run: stopped" "$work/a.out" || fail "a did not say it stopped"
echo "PASS"
