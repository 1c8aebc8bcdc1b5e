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

# Ends what a stack left: its script, the process groups of its PID files,
# its cluster.
cleanup() {
  local s f pid group
  for s in a b; do
    pid=${script_pid[$s]:-}
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
    for f in "$work/$s/qz"/*.pid; do
      [ -f "$f" ] || continue
      pid=$(tr -dc '0-9' < "$f")
      [ -n "$pid" ] || continue
      group=$(ps -o pgid= -p "$pid" 2>/dev/null | tr -d ' ')
      [ -n "$group" ] && [ "$group" != "$(ps -o pgid= -p $$ | tr -d ' ')" ] && kill -KILL -- "-$group" 2>/dev/null
    done
    [ -d "$work/$s/pg" ] && bash "$here/scripts/pgcluster.sh" stop "$work/$s/pg" >/dev/null 2>&1
  done
  rm -rf "$work"
}
trap cleanup EXIT

listening() { ss -ltn "sport = :$1" 2>/dev/null | grep -q LISTEN; }

# Six free ports: two stacks of command port and DB-channel port, each
# archive port the DB-channel port + 10. They lie below the kernel's range
# of ports for outgoing connections (32768 on), so that no connection of the
# programs running beside can hold one when a daemon binds it.
free_port() {
  local p
  while :; do
    p=$((20000 + RANDOM % 12000))
    listening "$p" || listening "$((p + 10))" || { echo "$p"; return; }
  done
}

start_stack() {
  local s=$1 serd=$2 db=$3
  QZ_RUN_VAR=$work/$s QZ_RUN_SERD_PORT=$serd QZ_RUN_DB_PORT=$db QZ_RUN_SERVER_ID=QZSVR0000$s \
    bash "$here/scripts/rundaemons.sh" "$BUILD" >"$work/$s.out" 2>&1 &
  script_pid[$s]=$!
}

# Waits until a stack says it runs, or fails.
wait_up() {
  local s=$1 n
  for ((n = 0; n < 3000; n++)); do
    grep -q "Ctrl-C stops everything" "$work/$s.out" 2>/dev/null && return 0
    kill -0 "${script_pid[$s]}" 2>/dev/null || fail "stack $s ended while starting"
    sleep 0.1
  done
  fail "stack $s did not start within 300 s"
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
