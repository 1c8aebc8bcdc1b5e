#!/usr/bin/env bash
# Runs the system's daemons from BUILD_DIR in the foreground until Ctrl-C:
#   - the private PostgreSQL cluster in var/pg (as root, when the cluster's
#     owner cannot reach var/pg, a link to its files in /var/lib/qzpg),
#   - qzoraexe (the database adapter) on its DB-channel port,
#   - a second qzoraexe on the archive pipe (server.ini [SERVER] ArchivePipe)
#     over the archive database qzarch, unless ArchivePipe is "NotUse",
#   - qzserd (the server daemon) on its command port,
#   - qzqueuex (the queue executor) once qzserd has written dat/svrinfo.dat,
#   - qzschd (the scheduler: deadlines) beside it, "-d -s <command port>",
# all with the program directory var/qz. Safe to run again: what a previous
# run left running is stopped first, the cluster and its data are kept, and
# var/qz/server.ini and the installation's cipher keys (var/qz/dat/qzcipher.key)
# are written only when missing (edit server.ini to change settings).
#
# One run at a time in a directory: a run holds the lock of var/run.lock
# for as long as it lives (scripts/run.sh takes it before its build and
# hands it on; no daemon it starts inherits it), and a second run in the
# same directory while the first lives says so and ends without touching
# anything. A run that ended without its stop (kill -9) holds no lock: the
# next run stops what it left, naming each daemon, and takes over.
#
# A run knows its daemons by their PID files: the process named there while
# it runs the program of the file's name (the name the kernel keeps for the
# process) and started no later than the file was written. A rebuild that
# replaces the program files under the live run changes neither, so the
# run, its stop, a next run and qzshdnmon still reach every daemon. The
# run goes on under scripts/run_reaper.py, whose children the detached
# daemons become: when qzserd ends otherwise than by a shutdown request the
# run says how (its exit status or signal) and names its log.
#
# Every port the run opens comes from one place: the variables below when
# they are set, else var/qz/server.ini (qzserd's port from [qzrun]
# SerdPort, the adapters' from [DBIPC] publicpipe and the archive pipe's
# key), else the defaults. A port given here is written into server.ini, so
# that the programs and later runs use the same one.
#
# Before it starts anything (the cluster included) the run checks that its
# ports are free: a port some program listens on ends the run with status 1
# and a line naming the port and its holder (program, process, program
# file). A daemon that cannot listen on its port all the same (taken after
# the check) ends the run with its own lines and status 1, and a daemon is
# said to serve its port only once the socket listening there is its own.
#
#   QZ_RUN_SERD_PORT   qzserd's command port      (default 7201)
#   QZ_RUN_DB_PORT     qzoraexe's DB-channel port (default 7601)
#   QZ_RUN_ARCH_PORT   the archive adapter's port (default: the DB-channel
#                      port + 10, so 7611)
#   QZ_RUN_VAR         the directory of the cluster and the program
#                      directory (default var/ of the checkout): two runs
#                      side by side need their own, and their own ports
#
# `rundaemons.sh --check-ports BUILD_DIR` does that check alone and ends (0:
# the ports are free, or held by daemons an earlier run in this directory
# left, which a run stops first; 1 as above), touching nothing: `make run`
# (scripts/run.sh) runs it before it builds, so that a run on taken ports
# ends at once instead of after the build.
#
# Stopping (Ctrl-C, TERM, or qzserd ending) uses the PID files the daemons
# write (qzschd.pid, qzqueuex.pid, qzserd.pid, qzoraexe.pid, qzoraexe.<pipe>.pid): qzschd,
# qzqueuex and qzserd are asked to shut down by the shutdown monitor
# (qzshdnmon -immediate 0), every daemon's process group is
# killed after a bounded wait, and the cluster is always stopped. A PID
# file is removed once its daemon is gone; one whose daemon did not end is
# kept and named. The script ends with 0 when stopped by Ctrl-C or TERM or
# when qzserd ended on a shutdown request (qzshdnmon, which the daemons
# log), with 1 when qzserd ended otherwise or the run was refused.
#   QZ_RUN_SERVER_ID   this server's id: its row of type 'M' in table svr
#                      (address 127.0.0.1, the command port) is written on
#                      every run, and qzserd writes var/qz/dat/svrinfo.dat
#                      from table svr when it starts (default QZSVR00001)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd -P)
cd "$here"
CHECK_PORTS=0
if [ "${1:-}" = --check-ports ]; then
  CHECK_PORTS=1
  shift
fi
if [ "$CHECK_PORTS" = 1 ]; then
  # The build tree need not exist yet.
  BUILD=$(realpath -m "${1:?usage: rundaemons.sh [--check-ports] BUILD_DIR}")
else
  BUILD=$(cd "${1:?usage: rundaemons.sh [--check-ports] BUILD_DIR}" && pwd -P)
fi
BIN=$BUILD/bin
VAR=${QZ_RUN_VAR:-$here/var}
if [ "$CHECK_PORTS" = 1 ]; then
  VAR=$(realpath -m "$VAR")
else
  mkdir -p "$VAR"
  VAR=$(cd "$VAR" && pwd -P)
fi
if [ "$CHECK_PORTS" != 1 ]; then
  # The run's lock, on descriptor 9 for the life of the run: already held
  # there when scripts/run.sh took it before its build (the same open file,
  # whose lock this takes again at once), else opened here. Every program
  # started below gets "9>&-", so that no daemon holds it.
  if ! { [ -e "/proc/$$/fd/9" ] && [ "/proc/$$/fd/9" -ef "$VAR/run.lock" ]; }; then
    exec 9<>"$VAR/run.lock"
  fi
  if ! flock -n 9; then
    other=$(tr -dc '0-9' 2>/dev/null < "$VAR/run.pid" || true)
    echo "run: another run (process ${other:-unknown}) uses $VAR; stop it first (Ctrl-C there)," \
      "or give this run a directory of its own (QZ_RUN_VAR) and ports of its own" >&2
    exit 1
  fi
  # The run goes on under scripts/run_reaper.py (this process becomes it):
  # the daemons, which detach, are its children once their launchers end,
  # and it notes in run.ended how each one ended. It holds the lock too.
  if [ -z "${QZ_RUN_REAPED:-}" ]; then
    echo "$$" > "$VAR/run.pid"
    : > "$VAR/run.ended"
    if command -v python3 >/dev/null 2>&1; then
      QZ_RUN_REAPED=1 QZ_RUN_VAR=$VAR exec python3 "$here/scripts/run_reaper.py" "$VAR/run.ended" \
        bash "$here/scripts/rundaemons.sh" "$BUILD"
    fi
    echo "run: python3 is missing: the run cannot tell how a daemon ended (scripts/deps.sh installs it)" >&2
  fi
fi
PROG=$VAR/qz
PGROOT=$VAR/pg
SERVER_ID=${QZ_RUN_SERVER_ID:-QZSVR00001}

if [ "$CHECK_PORTS" != 1 ]; then
  for exe in qzoraexe qzserd qzqueuex qzschd qzlogindat qzshdnmon; do
    if [ ! -x "$BIN/$exe" ]; then
      echo "run: $BIN/$exe is not built" >&2
      exit 1
    fi
  done
fi

BOOT_TIME=$(awk '$1 == "btime" { print $2 }' /proc/stat)
CLK_TCK=$(getconf CLK_TCK)

# The start of process $1 in seconds since the epoch, and its state letter
# ("START STATE"); nothing when no process has that id.
proc_start_state() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  # The fields after the program name, which stands in parentheses and may
  # hold blanks: the state (field 3) first, the start in clock ticks
  # since boot (field 22) twentieth.
  # shellcheck disable=SC2086
  set -- ${stat##*) }
  [ $# -ge 20 ] || return 0
  echo "$((BOOT_TIME + ${20} / CLK_TCK)) $1"
}

# The process named by a daemon's PID file (ten digits) while it is that
# daemon: a live process of the program $2 (by the name the kernel keeps
# for it, which a rebuild of the program file leaves as it is) that started
# no later than the file was written (two seconds of slack for the
# whole-second clocks). Nothing otherwise: a stale file, a process id
# reused by a later process. The shutdown monitor and the daemons' own
# shutdown know a daemon's process by the same marks.
pid_from_file() {
  local file=$PROG/$1 name=${2##*/} pid written start state
  [ -f "$file" ] || return 0
  pid=$(tr -dc '0-9' < "$file" 2>/dev/null || true)
  [ -n "$pid" ] || return 0
  [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "${name:0:15}" ] || return 0
  written=$(stat -c %Y "$file" 2>/dev/null) || return 0
  read -r start state < <(proc_start_state "$pid")
  [ -n "${start:-}" ] || return 0
  case "$state" in Z | X) return 0 ;; esac
  [ "$start" -le $((written + 2)) ] || return 0
  echo "$pid"
}

# The process group of a process (the daemons detach into a session of
# their own: watchdog and workers share one group).
group_of() { ps -o pgid= -p "$1" 2>/dev/null | tr -d ' '; }

# True while any process of the group lives.
group_alive() { kill -0 -- "-$1" 2>/dev/null; }

# Waits up to $2 tenths of a second for the group $1 to end.
wait_group() {
  local n
  for ((n = 0; n < $2; n++)); do
    group_alive "$1" || return 0
    sleep 0.1
  done
  ! group_alive "$1"
}

# Removes the PID file $1 of program $2 once it names no process of the
# daemon; one whose daemon still runs is kept, so that the next stop, the
# next run and qzshdnmon still reach it.
drop_pidfile() {
  if [ -n "$(pid_from_file "$1" "$2")" ]; then
    echo "run: $PROG/$1 is kept: ${2##*/} (process $(pid_from_file "$1" "$2")) still runs" >&2
    return 0
  fi
  rm -f "$PROG/$1"
}

# Ends the daemon of a PID file: TERM to its process group, KILL after two
# seconds, at most two seconds more for the group to be gone.
stop_pidfile() {
  local pid group
  pid=$(pid_from_file "$1" "$2")
  if [ -n "$pid" ]; then
    group=$(group_of "$pid")
    if [ -n "$group" ] && [ "$group" != "$(group_of $$)" ]; then
      kill -TERM -- "-$group" 2>/dev/null || true
      wait_group "$group" 20 || kill -KILL -- "-$group" 2>/dev/null || true
      wait_group "$group" 20 || echo "run: processes of ${2##*/} (group $group) did not end" >&2
    else
      kill -KILL "$pid" 2>/dev/null || true
    fi
  fi
  drop_pidfile "$1" "$2"
}

# The three daemons through the shutdown monitor: qzshdnmon -immediate 0 in
# the program directory writes each running daemon its shutdown file (a
# grace period of 0: each ends once its busy work is done) and watches until
# they are gone. Bounded: after ten seconds the monitor is ended, and what is
# left of each daemon is killed through its PID file.
stop_daemons() {
  if [ -n "$(pid_from_file qzserd.pid "$BIN/qzserd")$(pid_from_file qzqueuex.pid "$BIN/qzqueuex")$(pid_from_file qzschd.pid "$BIN/qzschd")" ]; then
    (cd "$PROG" && CORVANE=$PROG timeout 10 "$BIN/qzshdnmon" -immediate 0 > /dev/null 2>&1) || true
  fi
  stop_pidfile qzschd.pid "$BIN/qzschd"
  stop_pidfile qzqueuex.pid "$BIN/qzqueuex"
  stop_pidfile qzserd.pid "$BIN/qzserd"
}

# Both adapters at once: TERM to every adapter's group, KILL to what is
# left after two seconds.
stop_adapters() {
  local f pid group groups=() n
  for f in "$PROG"/qzoraexe.pid "$PROG"/qzoraexe.*.pid; do
    [ -e "$f" ] || continue
    pid=$(pid_from_file "${f##*/}" "$BIN/qzoraexe")
    group=${pid:+$(group_of "$pid")}
    if [ -n "$group" ] && [ "$group" != "$(group_of $$)" ]; then
      kill -TERM -- "-$group" 2>/dev/null || true
      groups+=("$group")
    fi
  done
  for group in "${groups[@]}"; do
    wait_group "$group" 20 || kill -KILL -- "-$group" 2>/dev/null || true
  done
  for group in "${groups[@]}"; do
    wait_group "$group" 20 || echo "run: processes of qzoraexe (group $group) did not end" >&2
  done
  for f in "$PROG"/qzoraexe.pid "$PROG"/qzoraexe.*.pid; do
    [ -e "$f" ] && drop_pidfile "${f##*/}" "$BIN/qzoraexe"
  done
  return 0
}

# The daemons of the PID files that run: "qzserd (process P), ...";
# nothing when none does.
daemons_running() {
  local f pid list=
  for f in "$PROG"/qzschd.pid "$PROG"/qzqueuex.pid "$PROG"/qzserd.pid "$PROG"/qzoraexe.pid "$PROG"/qzoraexe.*.pid; do
    [ -e "$f" ] || continue
    f=${f##*/}
    case "$f" in qzoraexe.*) pid=$(pid_from_file "$f" "$BIN/qzoraexe") ;; *) pid=$(pid_from_file "$f" "$BIN/${f%.pid}") ;; esac
    [ -n "$pid" ] && list+="${list:+, }${f%.pid} (process $pid)"
  done
  echo "$list"
}

# The server process of the cluster, when it runs.
cluster_pid() {
  local pid
  pid=$(head -1 "$PGROOT/data/postmaster.pid" 2>/dev/null | tr -dc '0-9' || true)
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && echo "$pid"
  return 0
}

stopped=0
stop_all() {
  local left
  [ "$stopped" = 1 ] && return
  stopped=1
  # A second Ctrl-C or TERM does not cut the stop short.
  trap '' INT TERM
  echo
  echo "run: stopping qzschd, qzqueuex, qzserd, qzoraexe and PostgreSQL"
  stop_daemons
  stop_adapters
  bash scripts/pgcluster.sh stop "$PGROOT" 9>&- || true
  rm -f "$VAR/run.pid"
  left=$(daemons_running)
  if [ -n "$left" ]; then
    echo "run: stopped, but these still run: $left (their PID files are kept in $PROG)" >&2
  else
    echo "run: stopped"
  fi
}

# What an earlier run left behind (the port check alone leaves it: a run
# stops it before it starts anything), said as it is taken over.
if [ "$CHECK_PORTS" != 1 ]; then
  mkdir -p "$PROG/dat" "$PROG/home" "$PROG/tmp"
  left=$(daemons_running)
  [ -n "$left" ] && echo "run: an earlier run of $VAR ended without its stop and left running: $left; stopping them"
  # (Stale PID files go too.)
  stop_daemons
  stop_adapters
  if [ -n "$left" ]; then
    still=$(daemons_running)
    if [ -n "$still" ]; then
      echo "run: of what the earlier run left, these did not end: $still; nothing started" >&2
      exit 1
    fi
    echo "run: stopped what the earlier run left: $left"
  fi
  if [ -n "$(cluster_pid)" ]; then
    echo "run: the cluster in $PGROOT runs (process $(cluster_pid), left by an earlier run or started by hand):" \
      "this run uses it as it is and stops it at its end"
  fi
fi

if [ ! -f "$PROG/server.ini" ] && [ "$CHECK_PORTS" != 1 ]; then
  # The queue executor's new modes, with as many workers a priority as the
  # machine has processors (2 to 8).
  QWORKERS=$(nproc 2>/dev/null || echo 2)
  [ "$QWORKERS" -lt 2 ] && QWORKERS=2
  [ "$QWORKERS" -gt 8 ] && QWORKERS=8
  # One section per name: a section is read up to the next header, whatever
  # the case of its name.
  cat > "$PROG/server.ini" <<INI
[SERVER]
HOME=$PROG/home
TEMP=$PROG/tmp
ArchivePipe=archivepipe
ProcessIDBlock=100

[system]
LEAVE_LOG_FILE=$PROG/logs/qz.log
NUM_DB_CONNECTION=10
NUM_THREAD_CONNECTION=100
NUM_DAEMON_COUNT=1
USE_GRACEFULSHUTDOWN=TRUE
TCP_NODELAY=1
UseThreadPool=TRUE
ThreadPoolSize=200

[DBIPC]
UseSocket=TRUE
publicpipe=7601
archivepipe=7611

[qzrun]
SerdPort=7201

[Queue]
QueueMode=NEW
LocalQueueThreadCnt0=$QWORKERS
LocalQueueThreadCnt1=$QWORKERS
LocalQueueThreadCnt2=$QWORKERS

[Mail]
CHARSET=UTF-8
INI
  echo "run: wrote the default $PROG/server.ini"
fi

# A setting of server.ini: section $1, key $2 (names without regard to
# case; the first section of the name counts), "" when absent.
ini_value() {
  # No server.ini yet (the port check before the first run): nothing.
  [ -f "$PROG/server.ini" ] || return 0
  awk -v sec="$1" -v key="$2" '
    BEGIN { sec = tolower(sec); key = tolower(key) }
    /^[[:space:]]*\[/ { name = tolower($0); gsub(/^[[:space:]]*\[|\][[:space:]]*\r?$/, "", name)
                        if (in_sec) exit; in_sec = (name == sec); next }
    in_sec { line = $0; sub(/\r$/, "", line); eq = index(line, "=")
             if (eq > 0) { k = tolower(substr(line, 1, eq - 1)); gsub(/^[[:space:]]+|[[:space:]]+$/, "", k)
                           if (k == key) { v = substr(line, eq + 1); gsub(/^[[:space:]]+|[[:space:]]+$/, "", v)
                                           print v; exit } } }
  ' "$PROG/server.ini"
}

# Sets key $2 of the first section named $1 to $3 (names without regard
# to case), adding the key, or the section at the end, when missing.
ini_set() {
  local tmp
  tmp=$(mktemp "$PROG/.server.ini.XXXXXX")
  awk -v sec="$1" -v key="$2" -v val="$3" '
    BEGIN { lsec = tolower(sec); lkey = tolower(key) }
    /^[[:space:]]*\[/ { name = tolower($0); gsub(/^[[:space:]]*\[|\][[:space:]]*\r?$/, "", name)
                        if (in_sec && !done) { print key "=" val; done = 1 }
                        in_sec = (name == lsec && !seen); if (in_sec) seen = 1
                        print; next }
    in_sec && !done { eq = index($0, "=")
                      if (eq > 0) { k = tolower(substr($0, 1, eq - 1)); gsub(/^[[:space:]]+|[[:space:]]+$/, "", k)
                                    if (k == lkey) { print substr($0, 1, eq) val; done = 1; next } } }
    { print }
    END { if (!done) { if (!seen) print "[" sec "]"; print key "=" val } }
  ' "$PROG/server.ini" > "$tmp"
  cat "$tmp" > "$PROG/server.ini"
  rm -f "$tmp"
}

# The ports, each from one place: the environment, else server.ini, else
# the default; what the environment gives is written into server.ini.
port_ok() { case "$1" in *[!0-9]* | "") return 1 ;; esac; [ "$1" -ge 1 ] && [ "$1" -le 65535 ]; }
ARCH_PIPE=$(ini_value SERVER ArchivePipe)
# Before the first run the default server.ini above names the archive pipe.
[ -f "$PROG/server.ini" ] || ARCH_PIPE=archivepipe
if [ -z "$ARCH_PIPE" ] || [ "$(echo "$ARCH_PIPE" | tr '[:upper:]' '[:lower:]')" = "notuse" ]; then
  ARCH_PIPE=
fi
SERD_PORT=${QZ_RUN_SERD_PORT:-$(ini_value qzrun SerdPort)}
SERD_PORT=${SERD_PORT:-7201}
DB_PORT=${QZ_RUN_DB_PORT:-$(ini_value DBIPC publicpipe)}
DB_PORT=${DB_PORT:-7601}
if [ -n "${QZ_RUN_ARCH_PORT:-}" ]; then
  ARCH_PORT=$QZ_RUN_ARCH_PORT
elif [ -n "${QZ_RUN_DB_PORT:-}" ] || [ -z "$ARCH_PIPE" ]; then
  ARCH_PORT=$((DB_PORT + 10))
else
  ARCH_PORT=$(ini_value DBIPC "$ARCH_PIPE")
  ARCH_PORT=${ARCH_PORT:-7801}
fi
for p in SERD_PORT DB_PORT ARCH_PORT; do
  if ! port_ok "${!p}"; then
    echo "run: $p (${!p}) must be a port number (1 to 65535)" >&2
    exit 1
  fi
done
if [ "$SERD_PORT" = "$DB_PORT" ] || { [ -n "$ARCH_PIPE" ] && { [ "$ARCH_PORT" = "$DB_PORT" ] || [ "$ARCH_PORT" = "$SERD_PORT" ]; }; }; then
  echo "run: the command port ($SERD_PORT), the DB-channel port ($DB_PORT) and the archive port ($ARCH_PORT) must differ" >&2
  exit 1
fi

listening() { ss -ltnH "sport = :$1" 2>/dev/null | grep -q .; }

# The process that holds the socket listening on TCP port $1: its id, or
# nothing. ss names only the processes this user may see; the kernel's
# socket table and the descriptors of /proc tell the same where it does not.
port_holder_pid() {
  local pid inode hex fd
  pid=$(ss -ltnpH "sport = :$1" 2>/dev/null | grep -o 'pid=[0-9]*' | head -1 | cut -d= -f2 || true)
  if [ -z "$pid" ]; then
    hex=$(printf '%04X' "$1")
    inode=$(awk -v p="$hex" '$4 == "0A" { n = split($2, a, ":"); if (a[n] == p) { print $10; exit } }' \
      /proc/net/tcp /proc/net/tcp6 2>/dev/null || true)
    if [ -n "$inode" ] && [ "$inode" != 0 ]; then
      for fd in /proc/[0-9]*/fd/*; do
        if [ "$(readlink "$fd" 2>/dev/null)" = "socket:[$inode]" ]; then
          pid=${fd#/proc/}
          pid=${pid%%/*}
          break
        fi
      done
    fi
  fi
  echo "$pid"
}

# "program (process N, its program file)" of the holder of port $1, as far
# as this user may see it.
port_holder() {
  local pid exe
  pid=$(port_holder_pid "$1")
  if [ -z "$pid" ]; then
    echo "a program of another user (process unknown)"
    return
  fi
  exe=$(readlink "/proc/$pid/exe" 2>/dev/null || true)
  if [ -n "$exe" ]; then
    # A program file replaced since the process started (a rebuild) reads
    # "PATH (deleted)".
    local replaced=
    case "$exe" in *" (deleted)") exe=${exe% (deleted)} replaced=", replaced since it started" ;; esac
    echo "${exe##*/} (process $pid, $exe$replaced, working directory $(readlink "/proc/$pid/cwd" 2>/dev/null || echo unknown))"
  else
    echo "$(cat "/proc/$pid/comm" 2>/dev/null || echo "a program") (process $pid)"
  fi
}

# Every port of the run must be free before anything starts: a run on
# another installation's ports would else start daemons that cannot listen
# and programs that work on the other installation's database.
# True when the socket listening on port $1 is held by the daemon of PID
# file $2 (program $3): a process of the daemon's group, not another
# program's.
held_by_daemon() {
  local pid group holder
  pid=$(pid_from_file "$2" "$3")
  [ -n "$pid" ] || return 1
  group=$(group_of "$pid")
  holder=$(port_holder_pid "$1")
  [ -n "$group" ] && [ -n "$holder" ] && [ "$(group_of "$holder")" = "$group" ]
}

# The port check before the build (--check-ports) leaves alone a port held
# by a daemon an earlier run in this directory left running: the run stops
# that daemon first.
held_by_leftover() {
  local f
  for f in qzserd.pid qzqueuex.pid qzschd.pid; do
    held_by_daemon "$1" "$f" "$BIN/${f%.pid}" && return 0
  done
  for f in "$PROG"/qzoraexe.pid "$PROG"/qzoraexe.*.pid; do
    [ -e "$f" ] || continue
    held_by_daemon "$1" "${f##*/}" "$BIN/qzoraexe" && return 0
  done
  return 1
}
check_port_free() {
  if listening "$1" && { [ "$CHECK_PORTS" != 1 ] || ! held_by_leftover "$1"; }; then
    echo "run: port $1 ($2) is in use by $(port_holder "$1"); stop that program," \
      "or give this run ports of its own (QZ_RUN_SERD_PORT, QZ_RUN_DB_PORT, QZ_RUN_ARCH_PORT)" >&2
    exit 1
  fi
}
check_port_free "$SERD_PORT" "qzserd's command port"
check_port_free "$DB_PORT" "qzoraexe's DB-channel port"
[ -n "$ARCH_PIPE" ] && check_port_free "$ARCH_PORT" "the archive adapter's port"
[ "$CHECK_PORTS" = 1 ] && exit 0

ini_set qzrun SerdPort "$SERD_PORT"
# Mail goes out labelled with the charset of the texts the programs hold,
# UTF-8; a server.ini of an earlier run that names no charset gets it too.
if [ -z "$(ini_value Mail CHARSET)" ]; then ini_set Mail CHARSET UTF-8; fi
ini_set DBIPC publicpipe "$DB_PORT"
[ -n "$ARCH_PIPE" ] && ini_set DBIPC "$ARCH_PIPE" "$ARCH_PORT"

# From here on every way out stops what was started, the cluster included.
trap stop_all EXIT
# Stopped by the user (Ctrl-C, TERM): a normal end.
trap 'exit 0' INT TERM
echo "run: PostgreSQL in $PGROOT (only user $(id -un) gets in; the programs log in as role qz)"
# Durable: fsync, synchronous commit and full-page writes on.
DSN=$(bash scripts/pgcluster.sh start "$PGROOT" durable 9>&-)

# The logs tell what the server did for whom: the directory and what the
# daemons write there are closed to other users.
mkdir -p "$PROG/logs"
chmod 0750 "$PROG/logs"
chmod -R o-rwx "$PROG/logs"
cp "$BIN/dat/qzorafunc.dat" "$PROG/dat/qzorafunc.dat"
# The query catalogue of qzserd's services (the login among them).
cp "$BIN/dat/qzquery.dat" "$PROG/dat/qzquery.dat"
# The XML writer's object catalogue; a login sends the user's record as
# object QZUsers.
cp "$BIN/dat/properties.dat" "$PROG/dat/properties.dat"
# This server's own row of table svr (type 'M'): qzserd writes
# dat/svrinfo.dat from the table when it starts, and the login and the
# notifications read its record there. Other servers' rows are left alone.
case "$SERVER_ID" in
  *[!A-Za-z0-9_]* | "") echo "run: QZ_RUN_SERVER_ID must be letters, digits and _" >&2; exit 1 ;;
esac
if [ "${#SERVER_ID}" -gt 10 ]; then
  echo "run: QZ_RUN_SERVER_ID has more than 10 characters" >&2
  exit 1
fi
psql "$DSN" -X -q -v ON_ERROR_STOP=1 >/dev/null <<SQL
insert into svr (svrid, name, ipaddr, svrport, iscport, type, uniquesvrid)
values ('$SERVER_ID', 'qzserd', '127.0.0.1', $SERD_PORT, 0, 'M', '$SERVER_ID')
on conflict (svrid) do update set ipaddr = excluded.ipaddr, svrport = excluded.svrport, type = 'M';
SQL
echo "run: server $SERVER_ID is the row of type 'M' in table svr"
# The installation's base data: this server's system folders and the
# administrator's first password (scripts/install_base.sh).
bash scripts/install_base.sh "$DSN" "$PROG" "$BIN" "$SERVER_ID"
# The installation's cipher keys: made once, at random, and kept (the login
# data and every transported password are enciphered under them), by the
# routine that makes every installation's key file; a file of an earlier
# set-up gets the keys it lacks, its other keys stay.
had_keys=0
[ -f "$PROG/dat/qzcipher.key" ] && had_keys=1
(umask 077 && cd "$PROG" && CORVANE=$PROG "$BIN/qzlogindat" -keys)
[ "$had_keys" = 0 ] && echo "run: wrote new cipher keys to $PROG/dat/qzcipher.key"
(cd "$PROG" && printf '%s\n' "$DSN" | CORVANE=$PROG "$BIN/qzlogindat" publicpipe >/dev/null)

# The archive database: its own adapter on the archive pipe, with the same
# schema in the database qzarch of the cluster.
if [ -n "$ARCH_PIPE" ]; then
  ARCH_DSN=${DSN/dbname=qz /dbname=qzarch }
  (cd "$PROG" && printf '%s\n' "$ARCH_DSN" | CORVANE=$PROG "$BIN/qzlogindat" "$ARCH_PIPE" >/dev/null)
fi

export CORVANE=$PROG CORVANEDIR=$PROG

# The lines a daemon's output file $1 got since it had $2 bytes, indented.
new_lines() { tail -c +"$(($2 + 1))" "$1" 2>/dev/null | tail -n 8 | sed 's/^/  /'; }

# Starts daemon $1 (its name in the messages) on port $2 with output file
# $3 by the command $4...: the command detaches the daemon and ends. A
# start that fails (the port taken meanwhile, a missing key) ends the run
# with status 1 and the daemon's own lines.
start_daemon() {
  local name=$1 port=$2 out=$3 size
  shift 3
  size=$(stat -c %s "$out" 2>/dev/null || echo 0)
  if ! (umask 027 && cd "$PROG" && "$@" >>"$out" 2>&1 9>&-); then
    if new_lines "$out" "$size" | grep -q "cannot listen"; then
      echo "run: $name could not listen on port $port:" >&2
    else
      echo "run: $name did not start; its lines in $out:" >&2
    fi
    new_lines "$out" "$size" >&2
    exit 1
  fi
}


# Waits up to 60 s for the daemon $1 of PID file $3 (program $4) to listen
# on port $2 itself: an adapter built with the sanitizers on a busy machine
# takes several seconds before it listens. A daemon that ended first, or
# that does not listen in time, ends the run with status 1 and its lines
# (output file $5 since it had $6 bytes, and its log lines on the port).
wait_listening() {
  local name=$1 port=$2 pidfile=$3 exe=$4 out=$5 size=$6 until=$((SECONDS + 60)) seen='' pid
  until held_by_daemon "$port" "$pidfile" "$exe"; do
    # The detached daemon writes its PID file soon after its start command
    # has ended; once written, a file that is gone or names no process
    # of the daemon any more means the daemon has ended.
    pid=$(pid_from_file "$pidfile" "$exe")
    [ -n "$pid" ] && seen=1
    if { [ -n "$seen" ] && [ -z "$pid" ]; } || [ "$SECONDS" -ge "$until" ]; then
      if [ -z "$pid" ]; then
        echo "run: $name could not listen on port $port; it has ended:" >&2
      elif listening "$port"; then
        echo "run: $name could not listen on port $port: it is in use by $(port_holder "$port")" >&2
      else
        echo "run: $name does not listen on port $port after 60 s:" >&2
      fi
      new_lines "$out" "$size" >&2
      grep -hs "cannot listen on.*$port" "$PROG"/logs/*.log | tail -n 2 | sed 's/^/  /' >&2
      exit 1
    fi
    sleep 0.1
  done
}

# The daemons and their output files make nothing other users may read.
# The adapters first: qzserd works on the database from its start.
out_db=$PROG/logs/qzoraexe.out
size_db=$(stat -c %s "$out_db" 2>/dev/null || echo 0)
start_daemon qzoraexe "$DB_PORT" "$out_db" "$BIN/qzoraexe"
if [ -n "$ARCH_PIPE" ]; then
  out_arch=$PROG/logs/qzoraexe-archive.out
  size_arch=$(stat -c %s "$out_arch" 2>/dev/null || echo 0)
  start_daemon "the archive adapter" "$ARCH_PORT" "$out_arch" "$BIN/qzoraexe" -p "$ARCH_PIPE"
fi
wait_listening qzoraexe "$DB_PORT" qzoraexe.pid "$BIN/qzoraexe" "$out_db" "$size_db"
echo "run: qzoraexe serves DB channels on 127.0.0.1:$DB_PORT to programs of user $(id -un) only"
if [ -n "$ARCH_PIPE" ]; then
  wait_listening "the archive adapter" "$ARCH_PORT" "qzoraexe.$ARCH_PIPE.pid" "$BIN/qzoraexe" "$out_arch" "$size_arch"
  echo "run: qzoraexe serves the archive pipe $ARCH_PIPE (database qzarch) on 127.0.0.1:$ARCH_PORT"
fi
out_serd=$PROG/logs/qzserd.out
size_serd=$(stat -c %s "$out_serd" 2>/dev/null || echo 0)
start_daemon qzserd "$SERD_PORT" "$out_serd" "$BIN/qzserd" -s "$SERD_PORT"
wait_listening qzserd "$SERD_PORT" qzserd.pid "$BIN/qzserd" "$out_serd" "$size_serd"
# The scheduler probes the adapter, detaches and runs the deadline passes of
# this server once qzserd has written dat/svrinfo.dat.
started=$SECONDS
if ! (umask 027 && cd "$PROG" && "$BIN/qzschd" -d -s "$SERD_PORT" >>"$PROG/logs/qzschd.out" 2>&1 9>&-); then
  echo "run: qzschd did not start; see $PROG/logs/qzschd.out" >&2
fi
# Its daemon writes qzschd.pid once it has detached (up to 30 s on a busy
# machine).
until [ -n "$(pid_from_file qzschd.pid "$BIN/qzschd")" ] || [ "$SECONDS" -ge $((started + 30)) ]; do
  sleep 0.1
done
echo "run: qzserd listens on 0.0.0.0:$SERD_PORT (program directory $PROG)"
# The queue executor reads the server list qzserd writes when it starts.
for _ in $(seq 1 100); do
  [ -f "$PROG/dat/svrinfo.dat" ] && break
  sleep 0.1
done
if [ -f "$PROG/dat/svrinfo.dat" ]; then
  (umask 027 && cd "$PROG" && "$BIN/qzqueuex" -daemon -s "$SERD_PORT" >>"$PROG/logs/qzqueuex.out" 2>&1 9>&-)
  # Its daemon writes qzqueuex.pid once it has the server list and the
  # adapter (up to 30 s on a busy machine): the run says it runs only then.
  queuex_started=$SECONDS
  until [ -n "$(pid_from_file qzqueuex.pid "$BIN/qzqueuex")" ] || [ "$SECONDS" -ge $((queuex_started + 30)) ]; do
    sleep 0.1
  done
  if [ -n "$(pid_from_file qzqueuex.pid "$BIN/qzqueuex")" ]; then
    echo "run: qzqueuex runs the queued engine work (settings: server.ini [Queue])"
  else
    echo "run: qzqueuex wrote no qzqueuex.pid within 30 s; see $PROG/logs/qzqueuex.out" >&2
  fi
else
  echo "run: qzserd wrote no dat/svrinfo.dat; qzqueuex is not started" >&2
fi
if [ -n "$(pid_from_file qzschd.pid "$BIN/qzschd")" ]; then
  echo "run: qzschd runs the deadlines every [qzschd] SchedulerPolling seconds"
fi
# qzserd's shutdown lines so far: one more when a shutdown request ends it.
serd_shutdowns() { cat "$PROG"/logs/*.log 2>/dev/null | grep -c " qzserd .*Shutdown requested" || true; }
serd_shutdowns_before=$(serd_shutdowns)

# How process $1 ended, as scripts/run_reaper.py noted it when it reaped the
# process (its parent once the launcher had ended): "killed by signal 9
# (SIGKILL)", "exited with status 1". The note follows the end by moments.
ended_how() {
  local n line
  if [ -n "${QZ_RUN_REAPED:-}" ]; then
    for ((n = 0; n < 50; n++)); do
      line=$(grep "^$1 " "$VAR/run.ended" 2>/dev/null | tail -n 1 || true)
      [ -n "$line" ] && { echo "${line#* }"; return; }
      sleep 0.1
    done
  fi
  echo "how is unknown (this run did not reap it)"
}

# The daemons' log of today, named as they name it: server.ini [system]
# LEAVE_LOG_FILE with "_" and the date before its last ".", or, without
# the setting, qzserd's output file.
daily_log() {
  local f base ext
  f=$(ini_value system LEAVE_LOG_FILE)
  if [ -z "$f" ]; then
    echo "$out_serd"
    return
  fi
  base=$f ext=
  case "$f" in *.*) base=${f%.*} ext=.${f##*.} ;; esac
  echo "${base}_$(date +%Y%m%d)$ext"
}

serd_pid=$(pid_from_file qzserd.pid "$BIN/qzserd")
echo "run: logs in $PROG/logs; Ctrl-C stops everything"
# Waits on qzserd's watchdog named by its PID file: one look a second, and a
# signal is acted on at once (the sleep runs in the background).
while :; do
  sleep 1 9>&- &
  wait $! || true
  if [ -z "$(pid_from_file qzserd.pid "$BIN/qzserd")" ]; then
    # Ended by a shutdown request (qzshdnmon): the daemon logged it.
    if [ "$(serd_shutdowns)" -gt "$serd_shutdowns_before" ]; then
      echo "run: qzserd has shut down"
      exit 0
    fi
    log=$(daily_log)
    echo "run: qzserd (process $serd_pid) has ended, $(ended_how "$serd_pid"); its log: $log," \
      "its output: $out_serd; its last lines there:" >&2
    grep -hs " qzserd " "$log" | tail -n 5 | sed 's/^/  /' >&2
    exit 1
  fi
done
