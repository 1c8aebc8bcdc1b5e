#!/usr/bin/env bash
# `make run`'s stack (scripts/rundaemons.sh on a cluster of its own) under a
# load of client threads (fault_load_driver), struck once a round, in the
# middle of the load, by one fault:
#   serd     kill -9 of qzserd's worker (its watchdog starts a new one)
#   adapter  kill -9 of qzoraexe's worker
#   queuex   kill -9 of qzqueuex's worker while queued work is in flight
#   schd     kill -9 of qzschd's worker while deadlines are due
#   db       an immediate stop of the cluster, then its start as the run
#            starts it (durable), under the running daemons
# After each round (the load ended, then a quiet wait of at most 90 s until
# roadhold is empty, no item is marked for a queued completion and no
# queue file waits or runs) the run's database must show:
#   - nothing answered 0 is lost: every instance whose creation answered 0
#     exists, every completion that answered 0 left its item 'C', every
#     start that answered 0 left its instance started;
#   - nothing half made: each instance of the round is finished ('C'), or
#     runs consistently (the activity of its current step 'R' with an open
#     item, the earlier ones done), or is not started yet (its start
#     failed), or is in error (the instance 'E' with an activity 'E');
#   - nothing blocked: no item with onasync 'T', roadhold empty;
#   - recoverable: the administrator's activity completion (96200) of each
#     activity in error, the start of each instance not started and the
#     completion of each open item answer 0, until every instance of the
#     round is finished.
# A table per round: requests, answered 0, answered 0 but lost, half made,
# blocked, in error, seconds until the service answered again.
#
#   fault_load_test.sh BUILD_DIR DRIVER [CLIENTS [SECONDS [FAULTS...]]]
#
# CLIENTS (default $QZ_FAULT_CLIENTS, else 4) threads for SECONDS (default
# $QZ_FAULT_SECONDS, else 6) seconds a round; FAULTS the rounds (default
# $QZ_FAULT_ROUNDS, else "serd adapter queuex schd db"). Whatever happens,
# every process and cluster the test started is ended and its directory
# removed (QZ_FAULT_KEEP=1 keeps the directory of a failed run).
set -uo pipefail
usage="usage: fault_load_test.sh BUILD_DIR DRIVER [CLIENTS [SECONDS [FAULTS...]]]"
BUILD=$(cd "${1:?$usage}" && pwd -P)
DRIVER=${2:?$usage}
CLIENTS=${3:-${QZ_FAULT_CLIENTS:-4}}
LOAD_SECONDS=${4:-${QZ_FAULT_SECONDS:-6}}
shift $(($# < 4 ? $# : 4))
FAULTS=("$@")
[ ${#FAULTS[@]} -gt 0 ] || read -r -a FAULTS <<<"${QZ_FAULT_ROUNDS:-serd adapter queuex schd db}"
here=$(cd "$(dirname "$0")/../.." && pwd -P)
BIN=$BUILD/bin
work=$(mktemp -d /tmp/qzfault.XXXXXX)
chmod 0711 "$work"
VAR=$work/s
PROG=$VAR/qz
SERVER_ID=QZSVRFLT01
script_pid=
groups=()
failed=0

# shellcheck source=../support/run_stack.sh
. "$here/tests/support/run_stack.sh"

note() { echo "fault_load: $*"; }
problem() {
  echo "FAIL: $*" >&2
  failed=1
}
fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/run.out" ] && tail -n 20 "$work/run.out" | sed 's/^/[run] /' >&2
  exit 1
}

cleanup() {
  [ -n "$script_pid" ] && kill -TERM "$script_pid" 2>/dev/null
  local n
  for ((n = 0; n < 100; n++)); do
    [ -n "$script_pid" ] && kill -0 "$script_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$script_pid" ] && kill -KILL "$script_pid" 2>/dev/null
  end_run_dir "$VAR"
  # The daemons' groups seen while the run lived: a stop cut short leaves
  # no PID file to find them by.
  local g
  for g in "${groups[@]}"; do kill -KILL -- "-$g" 2>/dev/null; done
  if [ "$failed" = 1 ] && [ "${QZ_FAULT_KEEP:-0}" = 1 ]; then
    echo "fault_load: kept $work" >&2
  else
    rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work"; }
  fi
}
trap cleanup EXIT

serd=$(free_port)
db=$(free_port)
[ "$serd" != "$db" ] || db=$((serd + 1))
start_run_script "$work/run.out" "$VAR" "$serd" "$db" "$SERVER_ID"
script_pid=$RUN_SCRIPT_PID
wait_run_up "$work/run.out" "$script_pid"
case $? in
  1) fail "the stack ended while starting" ;;
  2) fail "the stack did not start within 300 s" ;;
esac

psql_in() { psql "host=$VAR/pg/sock port=5432 dbname=$1 user=qz" -X -tA -F'|' -v ON_ERROR_STOP=1 "${@:2}"; }
psql_one() { psql_in qz -c "$1"; }
now_ms() { date +%s%3N; }

# The watchdog of a daemon's PID file and its worker: the watchdog's child
# running the same program.
watchdog_of() { tr -dc '0-9' <"$PROG/$1" 2>/dev/null; }
worker_of() {
  local wd pid
  wd=$(watchdog_of "$1") || return 1
  [ -n "$wd" ] || return 1
  for pid in $(pgrep -P "$wd"); do
    [ "$(readlink "/proc/$pid/exe")" = "$BIN/$2" ] && { echo "$pid"; return 0; }
  done
  return 1
}
remember_groups() {
  local f pid g
  for f in "$PROG"/*.pid; do
    pid=$(tr -dc '0-9' <"$f" 2>/dev/null)
    g=$(ps -o pgid= -p "$pid" 2>/dev/null | tr -d ' ')
    [ -n "$g" ] && [[ " ${groups[*]} " != *" $g "* ]] && groups+=("$g")
  done
}
remember_groups

# The client's key file, as docs/client-keys.md gives it.
install -d -m 0700 "$work/client/dat"
install -m 0600 "$PROG/dat/qzcipher.key" "$work/client/dat/qzcipher.key"
export CORVANE=$work/client

# The scheduler looks for due deadlines every 2 s instead of 60: the
# deadline instances of the load move on within the round. The worker reads
# the setting when it starts.
printf '\n[qzschd]\nSchedulerPolling=2\n' >>"$PROG/server.ini"
w=$(worker_of qzschd.pid qzschd) || fail "no worker of qzschd"
kill -KILL "$w"

mkdir -p "$work/w"
"$DRIVER" setup 127.0.0.1 "$serd" "$SERVER_ID" "$PROG/administrator.password" "load-admin-$RANDOM-pw" "$work/w" \
  >"$work/setup.out" 2>&1 || fail "the driver's setup failed: $(cat "$work/setup.out")"

# Waits until a worker other than $3 runs for PID file $1 (program $2), at
# most 60 s.
wait_new_worker() {
  local n w
  for ((n = 0; n < 600; n++)); do
    w=$(worker_of "$1" "$2") && [ "$w" != "$3" ] && return 0
    sleep 0.1
  done
  return 1
}

# Items marked for a queued completion, roadhold rows, queue files waiting.
pending() {
  local marks holds files
  marks=$(psql_one "select count(*) from witem where onasync = 'T'" 2>/dev/null) || marks=x
  holds=$(psql_one "select count(*) from roadhold" 2>/dev/null) || holds=x
  # Files waiting in a priority directory, and files taken for a run: a
  # worker renames a file into "error" beside its running mark "<name>.run"
  # (a failed file stays there without one).
  files=$(find "$PROG/home/queue" -type f -path '*/p[0-9]*' \( ! -path '*/error/*' -o -name '*.run' \) 2>/dev/null | wc -l)
  echo "$marks $holds $files"
}

# The driver's act mode on the action lines of file $1; its answers in $2.
act() { "$DRIVER" act 127.0.0.1 "$serd" "$SERVER_ID" "$work/w" "$1" >"$2" 2>&1; }

strike() {
  local w
  case $1 in
    serd | adapter | queuex | schd)
      local pidfile exe
      case $1 in
        serd) pidfile=qzserd.pid exe=qzserd ;;
        adapter) pidfile=qzoraexe.pid exe=qzoraexe ;;
        queuex) pidfile=qzqueuex.pid exe=qzqueuex ;;
        schd) pidfile=qzschd.pid exe=qzschd ;;
      esac
      w=$(worker_of "$pidfile" "$exe") || { problem "round $1: no worker of $exe to kill"; return; }
      kill -KILL "$w"
      note "round $1: killed $exe's worker $w"
      wait_new_worker "$pidfile" "$exe" "$w" || problem "round $1: the watchdog of $exe started no new worker in 60 s"
      ;;
    db)
      local owner=()
      [ "$(id -u)" = 0 ] && owner=(runuser -u qzpg --)
      (cd / && "${owner[@]}" "${PGBIN:-/usr/lib/postgresql/15/bin}/pg_ctl" -D "$VAR/pg/data" -m immediate -w stop) \
        >"$work/pgstop.out" 2>&1 || problem "round db: the immediate stop failed: $(cat "$work/pgstop.out")"
      note "round db: the cluster stopped (immediate)"
      sleep 1
      # As the run starts it; the schema is current, so the start must
      # change nothing (and under running daemons it would refuse to).
      bash "$here/scripts/pgcluster.sh" start "$VAR/pg" durable >"$work/pgstart.out" 2>"$work/pgstart.err" ||
        problem "round db: the cluster did not start again: $(cat "$work/pgstart.err")"
      # It says only that both databases are current.
      [ "$(grep -cxE 'pgcluster\.sh: database (qz|qzarch) at schema [0-9]+, current' "$work/pgstart.err")" = 2 ] &&
        [ "$(wc -l <"$work/pgstart.err")" = 2 ] || problem "round db: the start said: $(cat "$work/pgstart.err")"
      [ "$(bash "$here/scripts/pgcluster.sh" version "$VAR/pg" 2>/dev/null)" = "$version_before" ] ||
        problem "round db: the schema version changed"
      note "round db: the cluster started again"
      ;;
  esac
}

# Step 1 of the deadline definition's instances is the scheduler's to
# complete: the recovery leaves it alone.
deadline_def=$(sed -n 's/^deadlinedef=//p' "$work/w/setup.txt")
version_before=$(bash "$here/scripts/pgcluster.sh" version "$VAR/pg")
tables="$work/tables.txt"
printf '%-8s %8s %9s %9s %9s %8s %9s %8s %9s\n' fault requests answered0 "0-lost" half-made blocked in-error back-s recovered >"$tables"

round=0
for fault in "${FAULTS[@]}"; do
  round=$((round + 1))
  tag="f$round$fault"
  ledger=$work/ledger-$tag.csv
  "$DRIVER" load 127.0.0.1 "$serd" "$SERVER_ID" "$work/w" "$CLIENTS" "$LOAD_SECONDS" "$ledger" "$tag" \
    >"$work/load-$tag.out" 2>&1 &
  load_pid=$!
  # The middle of the load; for the queue executor, once queued work is
  # in flight (an item marked, or a queue file), for the scheduler once a
  # deadline is due.
  half=$((LOAD_SECONDS * 10 / 2))
  for ((n = 0; n < half; n++)); do sleep 0.1; done
  if [ "$fault" = queuex ]; then
    for ((n = 0; n < 50; n++)); do
      read -r m _ f <<<"$(pending)"
      [ "$m" != 0 ] || [ "$f" != 0 ] && break
      sleep 0.1
    done
  elif [ "$fault" = schd ]; then
    for ((n = 0; n < 50; n++)); do
      [ "$(psql_one "select count(*) from deadline where svrid = '$SERVER_ID'")" != 0 ] && break
      sleep 0.1
    done
  fi
  struck=$(now_ms)
  strike "$fault"
  wait "$load_pid" || problem "round $fault: the load driver ended with $?: $(tail -3 "$work/load-$tag.out")"
  [ -s "$ledger" ] || { problem "round $fault: no ledger"; continue; }
  # Back in service: the first answer 0 after the last failure that
  # followed the fault (no failure: 0 s).
  back=$(awk -F, -v t="$struck" '$1 >= t && $8 != 0 { last = $1 } { r[NR] = $1; c[NR] = $8 }
    END { if (last == "") { print "0.0"; exit } first = ""
          for (i = 1; i <= NR; i++) if (r[i] > last && c[i] == 0 && (first == "" || r[i] < first)) first = r[i]
          if (first == "") print "-"; else printf "%.1f\n", (first - t) / 1000 }' "$ledger")
  # The quiet wait.
  for ((n = 0; n < 90; n++)); do
    [ "$(pending)" = "0 0 0" ] && break
    sleep 1
  done
  read -r marks holds files <<<"$(pending)"
  if [ "$back" = - ]; then
    # Not back during the load: the first login of the act mode after it.
    : >"$work/empty"
    for ((n = 0; n < 120; n++)); do act "$work/empty" "$work/probe.out" && break; sleep 0.5; done
    back=$(awk -v a="$(now_ms)" -v b="$struck" 'BEGIN { printf "%.1f", (a - b) / 1000 }')
  fi

  # The round's rows against the ledger. The working database is read in
  # one snapshot, taken first; the archive is read after it, so that an
  # instance the scheduler moves meanwhile is seen in one of the two (in
  # both when it moved after the snapshot: then the working rows count).
  cat >"$work/arch.sh" <<ARCH
psql "host=$VAR/pg/sock port=5432 dbname=qzarch user=qz" -X -q -c "\\copy (select procid, state, name from procs where name like '$tag-%') to '$work/arch-procs.csv' csv" >/dev/null 2>&1 || : >"$work/arch-procs.csv"
psql "host=$VAR/pg/sock port=5432 dbname=qzarch user=qz" -X -q -c "\\copy (select w.procid, w.witemseq, w.state from witem w join procs p using (svrid, procid) where p.name like '$tag-%') to '$work/arch-witem.csv' csv" >/dev/null 2>&1 || : >"$work/arch-witem.csv"
ARCH
  cat >"$work/check.sql" <<SQL
begin isolation level repeatable read;
select 'snapshot', count(*) from procs;
\\! bash '$work/arch.sh'
create temp table ledger (ms bigint, thread int, op text, name text, procid bigint, actseq int, witemseq int, rc bigint);
\\copy ledger from '$ledger' csv
create temp table arch_procs (procid bigint, state text, name text);
\\copy arch_procs from '$work/arch-procs.csv' csv
create temp table arch_witem (procid bigint, witemseq int, state text);
\\copy arch_witem from '$work/arch-witem.csv' csv
create temp view inst as
  select procid, state, name from procs where svrid = '$SERVER_ID' and name like '$tag-%'
  union all select procid, state, name from arch_procs a
    where not exists (select 1 from procs p where p.svrid = '$SERVER_ID' and p.procid = a.procid);
create temp view items as
  select procid, witemseq, state from witem where svrid = '$SERVER_ID'
  union all select procid, witemseq, state from arch_witem a
    where not exists (select 1 from procs p where p.svrid = '$SERVER_ID' and p.procid = a.procid);
-- Each instance of the round: C finished, R running consistently (its one
-- current activity running, 'R', or running and overdue, 'V'), N not
-- started, E in error, H half made.
create temp view kinds as
  select i.procid, i.state,
    case
      when i.state = 'C' then 'C'
      when i.state = 'E' and exists (select 1 from act a where a.svrid = '$SERVER_ID' and a.procid = i.procid and a.state = 'E') then 'E'
      when i.state = 'N' and not exists (select 1 from witem w where w.svrid = '$SERVER_ID' and w.procid = i.procid)
        and not exists (select 1 from act a where a.svrid = '$SERVER_ID' and a.procid = i.procid and a.state in ('R', 'E')) then 'N'
      when i.state = 'R'
        and (select count(*) from act a where a.svrid = '$SERVER_ID' and a.procid = i.procid and a.state <> 'C' and a.state <> 'N') = 1
        and exists (select 1 from act a where a.svrid = '$SERVER_ID' and a.procid = i.procid and a.state in ('R', 'V') and a.actseq in (2, 3)
                      and exists (select 1 from witem w where w.svrid = a.svrid and w.procid = a.procid and w.actseq = a.actseq
                                    and w.state in ('I', 'R', 'P', 'V'))
                      and not exists (select 1 from act b where b.svrid = a.svrid and b.procid = a.procid and b.actseq < a.actseq
                                        and b.state <> 'C'))
        and not exists (select 1 from witem w where w.svrid = '$SERVER_ID' and w.procid = i.procid and w.state in ('I', 'R', 'P', 'V')
                          and w.actseq not in (select actseq from act a where a.svrid = w.svrid and a.procid = w.procid and a.state in ('R', 'V')))
        then 'R'
      else 'H'
    end as kind
  from inst i;
select 'requests', count(*) from ledger where op <> 'login';
select 'answered0', count(*) from ledger where op <> 'login' and rc = 0;
select 'lost', count(*) from (
  select 1 from ledger l where l.rc = 0 and l.op in ('create', 'create_unstarted', 'create_deadline')
    and not exists (select 1 from inst i where i.procid = l.procid)
  union all select 1 from ledger l where l.rc = 0 and l.op = 'create_queued'
    and not exists (select 1 from inst i where i.name = l.name)
  union all select 1 from ledger l where l.rc = 0 and l.op in ('complete1', 'complete1_queued', 'complete2')
    and not exists (select 1 from items w where w.procid = l.procid and w.witemseq = l.witemseq and w.state = 'C')
  union all select 1 from ledger l where l.rc = 0 and l.op = 'start'
    and exists (select 1 from inst i where i.procid = l.procid and i.state = 'N')) x;
select 'halfmade', count(*) from kinds where kind = 'H';
select 'blocked', (select count(*) from witem where svrid = '$SERVER_ID' and onasync = 'T') + (select count(*) from roadhold);
select 'inerror', count(*) from kinds where kind = 'E';
select 'instances', count(*) from kinds;
-- The evidence of what is wrong, one line each.
select 'lostrow', l.op, l.name, l.procid, l.actseq, l.witemseq, l.ms,
       (select string_agg(w.witemseq || ':' || w.actseq || ':' || w.state || ':' || w.onasync || ':' || w.errflag, ' ') from witem w where w.procid = l.procid and w.svrid = '$SERVER_ID'),
       (select string_agg(a.actseq || ':' || a.state, ' ' order by a.actseq) from act a where a.procid = l.procid and a.svrid = '$SERVER_ID'),
       (select p.state from procs p where p.procid = l.procid and p.svrid = '$SERVER_ID')
  from ledger l where l.rc = 0 and (
       (l.op in ('create', 'create_unstarted', 'create_deadline') and not exists (select 1 from inst i where i.procid = l.procid))
    or (l.op = 'create_queued' and not exists (select 1 from inst i where i.name = l.name))
    or (l.op in ('complete1', 'complete1_queued', 'complete2')
        and not exists (select 1 from items w where w.procid = l.procid and w.witemseq = l.witemseq and w.state = 'C'))
    or (l.op = 'start' and exists (select 1 from inst i where i.procid = l.procid and i.state = 'N')));
select 'halfrow', k.procid, k.state,
       (select string_agg(a.actseq || ':' || a.state, ' ' order by a.actseq) from act a where a.procid = k.procid and a.svrid = '$SERVER_ID'),
       (select string_agg(w.witemseq || ':' || w.actseq || ':' || w.state || ':' || w.onasync || ':' || w.errflag, ' ' order by w.witemseq) from witem w where w.procid = k.procid and w.svrid = '$SERVER_ID')
  from kinds k where k.kind = 'H';
select 'blockrow', procid, witemseq, actseq, state from witem where svrid = '$SERVER_ID' and onasync = 'T';
select 'holdrow', procid, witemseq, actseq, dtime from roadhold;
commit;
SQL
  psql_in qz -q -f "$work/check.sql" >"$work/check-$tag.out" 2>&1 || problem "round $fault: the checks' query failed: $(cat "$work/check-$tag.out")"
  val() { awk -F'|' -v k="$1" '$1 == k { print $2 }' "$work/check-$tag.out"; }
  requests=$(val requests) ok=$(val answered0) lost=$(val lost) half=$(val halfmade) blocked=$(val blocked)
  inerror=$(val inerror) instances=$(val instances)
  [ "${lost:-x}" = 0 ] || problem "round $fault: $lost requests answered 0 and are lost"
  [ "${half:-x}" = 0 ] || problem "round $fault: $half instances are half made"
  [ "${blocked:-x}" = 0 ] || problem "round $fault: $blocked blocked (items marked onasync 'T' $marks, roadhold rows $holds, queue files $files)"
  grep -E '^(lostrow|halfrow|blockrow|holdrow)\|' "$work/check-$tag.out" | sed "s/^/  round $fault: /" >&2
  if grep -qE '^(lostrow\|create_queued|lostrow\|complete1_queued|blockrow)' "$work/check-$tag.out"; then
    # A queued job answered 0 and left nothing done, or its mark: the queue's leftovers
    # and what the server and the executor logged around the request.
    find "$PROG/home/queue" -type f 2>/dev/null | sed "s/^/  round $fault queue file: /" >&2
    psql_one "select * from queueerrlog" 2>/dev/null | tail -n 5 | sed "s/^/  round $fault queueerrlog: /" >&2
    for t in $(awk -F'|' '$1 == "lostrow" && $2 == "create_queued" { print $7 }' "$work/check-$tag.out"); do
      at=$(date -u -d "@$((t / 1000))" +%H:%M:%S)
      grep -h " $at\.\| $(date -u -d "@$((t / 1000 - 1))" +%H:%M:%S)\." "$PROG"/logs/*.log | grep -v " INFO " | cut -c1-240 |
        tail -n 12 | sed "s/^/  round $fault log: /" >&2
    done
  fi

  # Recovery: passes of the activity completions of the activities in
  # error, the starts of the instances not started and the completions
  # of the open items, until every instance of the round is finished.
  recovered=no
  for ((pass = 1; pass <= 8; pass++)); do
    psql_in qz >"$work/actions" <<SQL
select 'activity ' || a.procid || ' ' || a.actseq from act a join procs p using (svrid, procid)
  where p.svrid = '$SERVER_ID' and p.name like '$tag-%' and a.state = 'E' order by 1;
select 'start ' || p.procid from procs p
  where p.svrid = '$SERVER_ID' and p.name like '$tag-%' and p.state = 'N' order by 1;
select 'item ' || w.procid || ' ' || w.actseq || ' ' || w.witemseq from witem w join procs p using (svrid, procid)
  where p.svrid = '$SERVER_ID' and p.name like '$tag-%' and w.state in ('I', 'R', 'P', 'V') and w.onasync <> 'T'
    and p.state <> 'E' and not (w.actseq = 2 and p.orgprocdefid = $deadline_def) order by 1;
SQL
    left=$(psql_one "select count(*) from procs where svrid = '$SERVER_ID' and name like '$tag-%' and state <> 'C'")
    if [ "$left" = 0 ]; then
      recovered=yes
      break
    fi
    if [ ! -s "$work/actions" ]; then
      sleep 2
      continue
    fi
    act "$work/actions" "$work/act-$tag-$pass.out" || problem "round $fault: the act mode failed: $(tail -3 "$work/act-$tag-$pass.out")"
    grep -E '^(activity|start|item) .* = [^0]' "$work/act-$tag-$pass.out" | sed "s/^/  round $fault pass $pass: /" >&2
    grep -qE '^(activity|start|item) .* = [^0]' "$work/act-$tag-$pass.out" && problem "round $fault: a request of the recovery did not answer 0"
    # Queued work and deadlines of what was just done settle.
    for ((n = 0; n < 30; n++)); do [ "$(pending)" = "0 0 0" ] && break; sleep 1; done
  done
  if [ "$recovered" != yes ]; then
    problem "round $fault: instances of the round are not finished after the recovery:"
    psql_one "select p.procid, p.state, (select string_agg(a.actseq || ':' || a.state, ' ' order by a.actseq) from act a where a.svrid = p.svrid and a.procid = p.procid),
                (select string_agg(w.witemseq || ':' || w.actseq || ':' || w.state || ':' || w.onasync || ':' || w.errflag, ' ' order by w.witemseq) from witem w where w.svrid = p.svrid and w.procid = p.procid)
              from procs p where p.svrid = '$SERVER_ID' and p.name like '$tag-%' and p.state <> 'C' limit 20" | sed 's/^/  /' >&2
    # What the server logged of them.
    for id in $(psql_one "select procid from procs where svrid = '$SERVER_ID' and name like '$tag-%' and state <> 'C' limit 5"); do
      grep -h "procid=$id \|ProcID=$id " "$PROG"/logs/*.log | cut -c1-260 | tail -n 8 | sed "s/^/  [log $id] /" >&2
      grep -h " $id " "$work"/act-"$tag"-*.out 2>/dev/null | sed "s/^/  [recovery] /" >&2
      grep -h ",$id," "$ledger" | sed "s/^/  [ledger] /" >&2
    done
  fi
  printf '%-8s %8s %9s %9s %9s %8s %9s %8s %9s\n' "$fault" "$requests" "$ok" "$lost" "$half" "$blocked" "$inerror" "$back" \
    "$recovered($instances)" >>"$tables"
done

note "$CLIENTS clients, $LOAD_SECONDS s a round"
cat "$tables"
# The server's sanitizer reports and crashes other than the kills.
if grep -l "ERROR: AddressSanitizer\|runtime error:" "$PROG"/logs/*.out >/dev/null 2>&1; then
  problem "a daemon reported a sanitizer error: $(grep -h -A3 "ERROR: AddressSanitizer\|runtime error:" "$PROG"/logs/*.out | head -20)"
fi
if [ "$failed" = 1 ]; then
  echo "fault_load: the logs' ERR lines around 1299:" >&2
  grep -h "1299" "$PROG"/logs/*.log 2>/dev/null | tail -n 15 | sed 's/^/  /' >&2
  exit 1
fi
note "every round passed"
exit 0
