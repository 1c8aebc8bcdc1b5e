#!/usr/bin/env bash
# `make run`'s script (scripts/rundaemons.sh) across real processes: two
# stacks side by side, each in a directory of its own with ports of its own
# (the archive adapter's port follows the DB-channel port), each with the
# whole cipher key file of an installation; each stopped by TERM with every
# daemon and its cluster gone while the other runs on.
#
#   run_stack_test.sh BUILD_DIR
#
# Whatever happens, every process and cluster the test started is ended and
# its directory removed.
set -uo pipefail
BUILD=${1:?usage: run_stack_test.sh BUILD_DIR}
here=$(cd "$(dirname "$0")/../.." && pwd -P)
work=$(mktemp -d /tmp/qzrunstack.XXXXXX)
# As root the clusters belong to the user qzpg, who must reach their
# directories here (else they would live outside this directory).
chmod 0711 "$work"
declare -A script_pid

fail() {
  echo "FAIL: $*" >&2
  for s in a b; do
    [ -f "$work/$s.out" ] && sed "s/^/[$s] /" "$work/$s.out" >&2
  done
  exit 1
}

# shellcheck source=../support/run_stack.sh
. "$here/tests/support/run_stack.sh"

# Ends what a stack left: its script, the process groups of its PID files,
# its cluster.
cleanup() {
  local s pid
  for s in a b; do
    pid=${script_pid[$s]:-}
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
    end_run_dir "$work/$s"
  done
  rm -rf "$work"
}
trap cleanup EXIT

# Two stacks of command port and DB-channel port (free_port keeps each
# archive port, the DB-channel port + 10, free too).
start_stack() {
  start_run_script "$work/$1.out" "$work/$1" "$2" "$3" "QZSVR0000$1"
  script_pid[$1]=$RUN_SCRIPT_PID
}

# Waits until a stack says it runs, or fails.
wait_up() {
  wait_run_up "$work/$1.out" "${script_pid[$1]}"
  case $? in
    1) fail "stack $1 ended while starting" ;;
    2) fail "stack $1 did not start within 300 s" ;;
  esac
}

serd_a=$(free_port); db_a=$(free_port)
serd_b=$(free_port); db_b=$(free_port)
[ "$serd_a" != "$serd_b" ] && [ "$db_a" != "$db_b" ] || { serd_b=$((serd_a + 1)); db_b=$((db_a + 1)); }
start_stack a "$serd_a" "$db_a"
start_stack b "$serd_b" "$db_b"
wait_up a
wait_up b

# Both stacks at once, each on its own ports; the archive adapters follow
# their DB-channel ports, and server.ini holds the ports the daemons use.
for s in a b; do
  eval "serd=\$serd_$s db=\$db_$s"
  for p in "$serd" "$db" "$((db + 10))"; do
    listening "$p" || fail "stack $s does not listen on port $p"
  done
  ini=$work/$s/qz/server.ini
  grep -qx "publicpipe=$db" "$ini" || fail "server.ini of $s lacks publicpipe=$db"
  grep -qx "archivepipe=$((db + 10))" "$ini" || fail "server.ini of $s lacks archivepipe=$((db + 10))"
  grep -qx "SerdPort=$serd" "$ini" || fail "server.ini of $s lacks SerdPort=$serd"
  # Mail is labelled with the charset of the programs' texts.
  grep -qx "CHARSET=UTF-8" "$ini" || fail "server.ini of $s lacks CHARSET=UTF-8"
  key=$work/$s/qz/dat/qzcipher.key
  for k in STRINGKEY LOGINKEY LINKKEY LINKMACKEY; do
    grep -q "^$k=" "$key" || fail "the key file of $s lacks $k"
  done
  [ "$(stat -c %a "$key")" = 600 ] || fail "the key file of $s is not of mode 0600"
  for f in qzserd.pid qzschd.pid qzoraexe.pid qzoraexe.archivepipe.pid; do
    [ -s "$work/$s/qz/$f" ] || fail "stack $s has no $f"
  done
done

# Every process of a stack: the groups named by its PID files, and the
# cluster's postmaster.
stack_pids() {
  local s=$1 f pid group
  for f in "$work/$s/qz"/*.pid; do
    pid=$(tr -dc '0-9' < "$f")
    group=$(ps -o pgid= -p "$pid" 2>/dev/null | tr -d ' ')
    [ -n "$group" ] && pgrep -g "$group"
  done
  [ -f "$work/$s/pg/data/postmaster.pid" ] && head -1 "$work/$s/pg/data/postmaster.pid"
}

# True while the process runs (an ended one its parent has not reaped yet,
# a zombie, has stopped running).
running() {
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)
  [ -n "$state" ] && [ "$state" != Z ]
}

stop_stack() {
  local s=$1 pids n p
  pids=$(stack_pids "$s" | sort -u)
  [ -n "$pids" ] || fail "no processes found for stack $s"
  local started=$SECONDS
  kill -TERM "${script_pid[$s]}"
  # A few seconds are enough; the bound is generous for a loaded machine.
  for ((n = 0; n < 600; n++)); do
    kill -0 "${script_pid[$s]}" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "${script_pid[$s]}" 2>/dev/null && fail "stack $s's script still runs 60 s after TERM"
  wait "${script_pid[$s]}" 2>/dev/null
  script_pid[$s]=
  for p in $pids; do
    running "$p" && fail "process $p of stack $s is still running after the stop: $(tr '\0' ' ' < "/proc/$p/cmdline")"
  done
  [ -f "$work/$s/pg/data/postmaster.pid" ] && fail "the cluster of stack $s still runs"
  grep -q "run: stopped" "$work/$s.out" || fail "stack $s did not say it stopped"
  echo "stack $s stopped within $((SECONDS - started + 1)) s of TERM"
  return 0
}

stop_stack a
# The other stack runs on.
for p in "$serd_b" "$db_b" "$((db_b + 10))"; do
  listening "$p" || fail "stack b stopped listening on $p when a stopped"
done
stop_stack b
echo "PASS"
