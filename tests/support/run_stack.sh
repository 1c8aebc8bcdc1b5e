# The pieces shared by the tests that start `make run`'s script
# (scripts/rundaemons.sh) as real processes. Sourced by such a test after it
# has set `here` to the checkout; each function names what it acts on.

# Ends the test with status 1: "FAIL: $*" and, after it, every output file
# $work/*.out of the test's directory, each line led by the file's name.
fail_with_outputs() {
  local f
  echo "FAIL: $*" >&2
  for f in "$work"/*.out; do
    [ -f "$f" ] && sed "s/^/[$(basename "$f" .out)] /" "$f" >&2
  done
  exit 1
}

# True when a process listens on TCP port $1.
listening() { ss -ltn "sport = :$1" 2>/dev/null | grep -q LISTEN; }

# A free port with its archive port (the port + 10) free too. Ports lie below
# the kernel's range for outgoing connections (32768 on), so that no
# connection of the programs running beside can hold one when a daemon binds
# it.
free_port() {
  local p
  while :; do
    p=$((20000 + RANDOM % 12000))
    listening "$p" || listening "$((p + 10))" || { echo "$p"; return; }
  done
}

# Starts the script of build tree $BUILD in the background on directory $2
# (QZ_RUN_VAR) with command port $3, DB-channel port $4 and server id $5,
# its output in $1; the script's process id is left in RUN_SCRIPT_PID.
start_run_script() {
  QZ_RUN_VAR=$2 QZ_RUN_SERD_PORT=$3 QZ_RUN_DB_PORT=$4 QZ_RUN_SERVER_ID=$5 \
    bash "$here/scripts/rundaemons.sh" "$BUILD" >"$1" 2>&1 &
  RUN_SCRIPT_PID=$!
}

# Waits until the run whose output is $1 and whose script is process $2 says
# it runs (at most 300 s). Returns 1 when the script ended first, 2 when the
# time ran out.
wait_run_up() {
  local n
  for ((n = 0; n < 3000; n++)); do
    grep -q "Ctrl-C stops everything" "$1" 2>/dev/null && return 0
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.1
  done
  return 2
}

# Ends what a run left in its directory $1 (program directory $1/qz,
# cluster $1/pg): the process groups of its PID files, then its cluster.
end_run_dir() {
  local f pid group own
  own=$(ps -o pgid= -p $$ | tr -d ' ')
  for f in "$1/qz"/*.pid; do
    [ -f "$f" ] || continue
    pid=$(tr -dc '0-9' < "$f")
    [ -n "$pid" ] || continue
    group=$(ps -o pgid= -p "$pid" 2>/dev/null | tr -d ' ')
    [ -n "$group" ] && [ "$group" != "$own" ] && kill -KILL -- "-$group" 2>/dev/null
  done
  [ -d "$1/pg" ] && bash "$here/scripts/pgcluster.sh" stop "$1/pg" >/dev/null 2>&1
  return 0
}
