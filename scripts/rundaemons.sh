#!/usr/bin/env bash
# Runs the system's daemons from BUILD_DIR in the foreground until Ctrl-C:
#   - the private PostgreSQL cluster in var/pg (as root, when the cluster's
#     owner cannot reach var/pg, a link to its files in /var/lib/qzpg),
#   - qzoraexe (the database adapter) on its DB-channel port,
#   - a second qzoraexe on the archive pipe (server.ini [SERVER] ArchivePipe)
#     over the archive database qzarch, unless ArchivePipe is "NotUse",
#   - qzserd (the server daemon) on its command port,
# all with the program directory var/qz. Safe to run again: what a previous
# run left running is stopped first, the cluster and its data are kept, and
# var/qz/server.ini and the installation's cipher keys (var/qz/dat/qzcipher.key)
# are written only when missing (edit server.ini to change settings).
#
#   QZ_RUN_SERD_PORT   qzserd's command port      (default 7201)
#   QZ_RUN_DB_PORT     qzoraexe's DB-channel port (default 7601)
#   QZ_RUN_ARCH_PORT   the archive adapter's port (default 7611), written
#                      into a new server.ini
#   QZ_RUN_SERVER_ID   this server's id: its row of type 'M' in table svr
#                      (address 127.0.0.1, the command port) is written on
#                      every run, and qzserd writes var/qz/dat/svrinfo.dat
#                      from table svr when it starts (default QZSVR00001)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd -P)
cd "$here"
BUILD=$(cd "${1:?usage: rundaemons.sh BUILD_DIR}" && pwd -P)
BIN=$BUILD/bin
VAR=$here/var
PROG=$VAR/qz
PGROOT=$VAR/pg
SERD_PORT=${QZ_RUN_SERD_PORT:-7201}
DB_PORT=${QZ_RUN_DB_PORT:-7601}
ARCH_PORT=${QZ_RUN_ARCH_PORT:-7611}
SERVER_ID=${QZ_RUN_SERVER_ID:-QZSVR00001}

for exe in qzoraexe qzserd qzlogindat; do
  if [ ! -x "$BIN/$exe" ]; then
    echo "run: $BIN/$exe is not built" >&2
    exit 1
  fi
done

# Processes of one of our programs running in the program directory.
pids_of() {
  local exe=$1 p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$exe" ] || continue
    [ "$(readlink "$p/cwd" 2>/dev/null)" = "$PROG" ] || continue
    echo "${p#/proc/}"
  done
}

# Ends every process of the program; watchdogs may fork once more while
# their children are killed, so this repeats until none is left.
kill_all() {
  local exe=$1 round pids
  for round in $(seq 1 50); do
    pids=$(pids_of "$exe")
    [ -z "$pids" ] && return 0
    # shellcheck disable=SC2086
    kill -KILL $pids 2>/dev/null || true
    sleep 0.1
  done
  echo "run: processes of $exe did not end" >&2
}

stop_serd() {
  if [ -n "$(pids_of "$BIN/qzserd")" ]; then
    # Graceful shutdown without a grace period: the worker ends the daemon
    # once no request is busy.
    printf '%10u' 0 > "$PROG/qzserd.shutdown"
    for _ in $(seq 1 50); do
      [ -z "$(pids_of "$BIN/qzserd")" ] && break
      sleep 0.1
    done
    rm -f "$PROG/qzserd.shutdown"
  fi
  kill_all "$BIN/qzserd"
}

stopped=0
stop_all() {
  [ "$stopped" = 1 ] && return
  stopped=1
  echo
  echo "run: stopping qzserd, qzoraexe and PostgreSQL"
  stop_serd
  kill_all "$BIN/qzoraexe"
  bash scripts/pgcluster.sh stop "$PGROOT" || true
  echo "run: stopped"
}

# What an earlier run left behind.
mkdir -p "$PROG/dat" "$PROG/home" "$PROG/tmp"
stop_serd
kill_all "$BIN/qzoraexe"

echo "run: PostgreSQL in $PGROOT (only user $(id -un) gets in; the programs log in as role qz)"
# Durable: fsync, synchronous commit and full-page writes on.
DSN=$(bash scripts/pgcluster.sh start "$PGROOT" durable)
trap stop_all EXIT
trap 'exit 130' INT TERM

if [ ! -f "$PROG/server.ini" ]; then
  # One section per name: a section is read up to the next header, whatever
  # the case of its name.
  cat > "$PROG/server.ini" <<INI
[SERVER]
HOME=$PROG/home
TEMP=$PROG/tmp
ArchivePipe=archivepipe

[system]
LEAVE_LOG_FILE=$PROG/logs/qz.log
NUM_DB_CONNECTION=10
NUM_THREAD_CONNECTION=100
NUM_DAEMON_COUNT=1
USE_GRACEFULSHUTDOWN=TRUE
TCP_NODELAY=1
UseThreadPool=FALSE
ThreadPoolSize=200

[DBIPC]
UseSocket=TRUE
publicpipe=$DB_PORT
archivepipe=$ARCH_PORT
INI
  echo "run: wrote the default $PROG/server.ini"
fi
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
case "$SERD_PORT" in
  *[!0-9]* | "") echo "run: QZ_RUN_SERD_PORT must be a number" >&2; exit 1 ;;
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
# The installation's cipher keys: made once, at random, and kept; the login
# data and every transported password are enciphered under them.
if [ ! -f "$PROG/dat/qzcipher.key" ]; then
  (
    umask 077
    tmp=$(mktemp "$PROG/dat/.qzcipher.key.XXXXXX")
    printf '[Cipher]\nSTRINGKEY=%s\nLOGINKEY=%s\nLINKKEY=%s\n' \
      "$(openssl rand -hex 16)" "$(openssl rand -hex 16)" "$(openssl rand -hex 6)" > "$tmp"
    chmod 0600 "$tmp"
    mv -n "$tmp" "$PROG/dat/qzcipher.key"
    rm -f "$tmp"
  )
  echo "run: wrote new cipher keys to $PROG/dat/qzcipher.key"
elif ! grep -qi '^[[:space:]]*LINKKEY[[:space:]]*=' "$PROG/dat/qzcipher.key"; then
  # A key file made before the link key existed gets one; the other keys stay.
  printf 'LINKKEY=%s\n' "$(openssl rand -hex 6)" >> "$PROG/dat/qzcipher.key"
  echo "run: added a link key to $PROG/dat/qzcipher.key"
fi
(cd "$PROG" && printf '%s\n' "$DSN" | CORVANE=$PROG "$BIN/qzlogindat" publicpipe >/dev/null)

# A setting of server.ini: section $1, key $2 (names without regard to
# case; the first section of the name counts), "" when absent.
ini_value() {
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

# The archive database: its own adapter on the archive pipe, with the same
# schema in the database qzarch of the cluster.
ARCH_PIPE=$(ini_value SERVER ArchivePipe)
if [ -n "$ARCH_PIPE" ] && [ "$(echo "$ARCH_PIPE" | tr '[:upper:]' '[:lower:]')" != "notuse" ]; then
  ARCH_DSN=${DSN/dbname=qz /dbname=qzarch }
  (cd "$PROG" && printf '%s\n' "$ARCH_DSN" | CORVANE=$PROG "$BIN/qzlogindat" "$ARCH_PIPE" >/dev/null)
  ARCH_PORT=$(ini_value DBIPC "$ARCH_PIPE")
  ARCH_PORT=${ARCH_PORT:-7801}
else
  ARCH_PIPE=
fi

export CORVANE=$PROG CORVANEDIR=$PROG
# The daemons and their output files make nothing other users may read.
(umask 027 && cd "$PROG" && "$BIN/qzoraexe" >>"$PROG/logs/qzoraexe.out" 2>&1)
if [ -n "$ARCH_PIPE" ]; then
  (umask 027 && cd "$PROG" && "$BIN/qzoraexe" -p "$ARCH_PIPE" >>"$PROG/logs/qzoraexe-archive.out" 2>&1)
fi
(umask 027 && cd "$PROG" && "$BIN/qzserd" -s "$SERD_PORT" >>"$PROG/logs/qzserd.out" 2>&1)

listening() { ss -ltn "sport = :$1" 2>/dev/null | grep -q LISTEN; }
for _ in $(seq 1 100); do
  listening "$SERD_PORT" && listening "$DB_PORT" && { [ -z "$ARCH_PIPE" ] || listening "$ARCH_PORT"; } && break
  sleep 0.1
done
if ! listening "$SERD_PORT"; then
  echo "run: qzserd does not listen on port $SERD_PORT; see $PROG/logs" >&2
  exit 1
fi
echo "run: qzoraexe serves DB channels on 127.0.0.1:$DB_PORT to programs of user $(id -un) only"
if [ -n "$ARCH_PIPE" ]; then
  if listening "$ARCH_PORT"; then
    echo "run: qzoraexe serves the archive pipe $ARCH_PIPE (database qzarch) on 127.0.0.1:$ARCH_PORT"
  else
    echo "run: the archive adapter does not listen on port $ARCH_PORT; see $PROG/logs/qzoraexe-archive.out" >&2
  fi
fi
echo "run: qzserd listens on 0.0.0.0:$SERD_PORT (program directory $PROG)"
echo "run: logs in $PROG/logs; Ctrl-C stops everything"
while :; do
  sleep 1
  if [ -z "$(pids_of "$BIN/qzserd")" ]; then
    echo "run: qzserd has ended" >&2
    exit 1
  fi
done
