#!/usr/bin/env bash
# The worked definitions of docs/definition-xml.md on `make run`'s stack:
# scripts/rundaemons.sh starts the daemons of BUILD_DIR on a new cluster of
# their own, and the example program (examples/definitions.cc) registers
# each file of examples/definitions as it is, starts its instances and
# works their items to the end through the client library. Then the rows
# of the instances show the route each took:
#   - XOR choice: with amount 1500 "Approve" ran and "File" is dead, with
#     200 the other way round; the untaken transition is dead; with 5000
#     given at the creation (the variables record set of
#     CreateProcessInstance) "Approve" ran; a creation whose variables row
#     names a sequence that is not its variable's made no instance;
#   - AND split and join: both checks and "Ship" completed, every
#     transition taken;
#   - deadline: the scheduler completed "Review" through its exception
#     path: "Escalate" ran, the normal transition is dead, the review's
#     open work item is dead;
# and every instance is finished ("C"). A second run on the same stack
# logs in with the new password and walks the roads again.
#
#   definitions_test.sh BUILD_DIR
#
# First the program's argument checks, without a server. Whatever
# happens, every process and cluster the test started is ended and
# its directory removed.
set -uo pipefail
usage="usage: definitions_test.sh BUILD_DIR"
BUILD=${1:?$usage}
here=$(cd "$(dirname "$0")/../.." && pwd -P)
work=$(mktemp -d /tmp/qzdefs.XXXXXX)
# As root the cluster belongs to the user qzpg, who must reach it here.
chmod 0711 "$work"
VAR=$work/s
PROG=$VAR/qz
SERVER_ID=QZSVRDEFS1
script_pid=

fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/run.out" ] && sed 's/^/[run] /' "$work/run.out" >&2
  [ -f "$work/defs.out" ] && sed 's/^/[defs] /' "$work/defs.out" >&2
  # The rows of every instance and the ERR lines of the daemons' logs.
  if [ -S "$VAR/pg/sock/.s.PGSQL.5432" ]; then
    psql "host=$VAR/pg/sock port=5432 dbname=qz user=qz" -X -tA -c \
      "select 'act', procid, actseq, name, state from act order by procid, actseq;
       select 'trans', procid, transseq, name, state from trans order by procid, transseq;
       select 'witem', procid, witemseq, actseq, state from witem order by procid, witemseq;
       select 'deadline', procid, actseq, resptype, nextdtime, errno from deadline order by procid" 2>&1 |
      sed 's/^/[rows] /' >&2
  fi
  cat "$PROG"/logs/*.log 2>/dev/null | grep ' ERR ' | sed 's/^/[log] /' >&2
  exit 1
}

# shellcheck source=../support/run_stack.sh
. "$here/tests/support/run_stack.sh"

cleanup() {
  [ -n "$script_pid" ] && kill -KILL "$script_pid" 2>/dev/null
  end_run_dir "$VAR"
  rm -rf "$work"
}
trap cleanup EXIT
# The program's argument checks, before any server is asked: each wrong
# argument ends it with 2 and a line that names that argument.
EXAMPLE=$BUILD/examples/qz_definitions
mkdir -p "$work/defs"
echo "pw" >"$work/pw"
args_case() {
  local want=$1 out rc
  shift
  out=$("$EXAMPLE" "$@" 2>&1)
  rc=$?
  [ "$rc" = 2 ] || fail "qz_definitions $* ended with $rc, not 2: $out"
  grep -qF -- "$want" <<<"$out" || fail "qz_definitions $* did not say '$want': $out"
}
args_case "usage: " 127.0.0.1 1 S
args_case "PORT x is no port number" 127.0.0.1 x S "$work/pw" new "$work/defs" "$here/examples/definitions"
args_case "WORK_DIR $work/none is no directory" 127.0.0.1 1 S "$work/pw" new "$work/none" "$here/examples/definitions"
args_case "WORK_DIR $work/pw is no directory" 127.0.0.1 1 S "$work/pw" new "$work/pw" "$here/examples/definitions"
args_case "DEFINITIONS_DIR $here/examples holds no readable xor_choice.xml" \
  127.0.0.1 1 S "$work/pw" new "$work/defs" "$here/examples"
args_case "PASSWORD_FILE $work/none cannot be read" 127.0.0.1 1 S "$work/none" new "$work/defs" "$here/examples/definitions"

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

# One answer of database $2 (default qz, the working database).
psql_one() { psql "host=$VAR/pg/sock port=5432 dbname=${2:-qz} user=qz" -X -tA -v ON_ERROR_STOP=1 -c "$1"; }

# The client's key as docs/client-keys.md says: a program directory of its
# own holding a copy of the key file, mode 0600.
install -d -m 0700 "$work/client/dat"
install -m 0600 "$PROG/dat/qzcipher.key" "$work/client/dat/qzcipher.key"
newpw="defs-$RANDOM-$RANDOM-pw"
CORVANE=$work/client "$EXAMPLE" 127.0.0.1 "$serd" "$SERVER_ID" "$PROG/administrator.password" \
  "$newpw" "$work/defs" "$here/examples/definitions" >"$work/defs.out" 2>&1 ||
  fail "the example program failed"
grep -q "the roads are walked" "$work/defs.out" || fail "the roads did not reach their ends"

# The route of each instance, by its name: its state, then its activities
# and transitions by name with their states, then its work items by
# activity name with their states. A finished instance may already have
# moved to the archive database (qzschd's archiving pass): it is read
# there then.
route() {
  local p db
  for db in qz qzarch; do
    p=$(psql_one "select procid from procs where svrid = '$SERVER_ID' and name = '$1'" $db)
    [ -n "$p" ] && break
  done
  [ -n "$p" ] || { echo "no instance '$1'"; return; }
  psql_one "select state from procs where svrid = '$SERVER_ID' and procid = $p" $db
  psql_one "select string_agg(name || '=' || state, ', ' order by actseq) from act
            where svrid = '$SERVER_ID' and procid = $p" $db
  psql_one "select string_agg(name || '=' || state, ', ' order by transseq) from trans
            where svrid = '$SERVER_ID' and procid = $p" $db
  psql_one "select string_agg(a.name || '=' || w.state, ', ' order by w.witemseq) from witem w
            join act a on a.svrid = w.svrid and a.procid = w.procid and a.actseq = w.actseq
            where w.svrid = '$SERVER_ID' and w.procid = $p" $db
}
expect_route() {
  local got
  got=$(route "$1")
  [ "$got" = "$2" ] || fail "the instance '$1' took another route:
$got
not
$2"
}

expect_route "order of 1500" "C
Start=C, Enter order=C, Approve=C, File=D, End=C
to entry=C, large order=C, small order=D, approved=C, filed=D
Enter order=C, Approve=C"
expect_route "order of 200" "C
Start=C, Enter order=C, Approve=D, File=C, End=C
to entry=C, large order=D, small order=C, approved=D, filed=C
Enter order=C, File=C"
expect_route "order of 5000, set at creation" "C
Start=C, Enter order=C, Approve=C, File=D, End=C
to entry=C, large order=C, small order=D, approved=C, filed=D
Enter order=C, Approve=C"
[ -z "$(psql_one "select procid from procs where name = 'order with a wrong sequence'")" ] ||
  fail "a creation with a refused variables row left an instance"
expect_route "order to ship" "C
Start=C, Check stock=C, Check credit=C, Ship=C, End=C
to stock=C, to credit=C, stock checked=C, credit checked=C, shipped=C
Check stock=C, Check credit=C, Ship=C"
expect_route "review" "C
Start=C, Review=C, Escalate=C, End=C
to review=C, reviewed=D, late=C, escalated=C
Review=D, Escalate=C"

# Run again on the same stack, as after a failed run: the first password
# is refused now, the program logs in with the new one and walks the roads
# with folders and instances of its own.
CORVANE=$work/client "$EXAMPLE" 127.0.0.1 "$serd" "$SERVER_ID" "$PROG/administrator.password" \
  "$newpw" "$work/defs" "$here/examples/definitions" >"$work/defs.out" 2>&1 ||
  fail "the example program failed when run again"
grep -q "Login(administrator, first password) *= 3112" "$work/defs.out" && fail "the second run was asked to change the password"
grep -q "^Login(administrator) *= 0" "$work/defs.out" || fail "the second run did not log in with the new password"
grep -q "the roads are walked" "$work/defs.out" || fail "the second run did not reach the roads' ends"

kill -TERM "$script_pid"
for ((n = 0; n < 600; n++)); do
  kill -0 "$script_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$script_pid" 2>/dev/null && fail "the stack's script still runs 60 s after TERM"
wait "$script_pid" || fail "the script ended with status $? after TERM"
script_pid=
echo "PASS"
