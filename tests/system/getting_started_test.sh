#!/usr/bin/env bash
# The road of docs/getting-started.md on `make run`'s stack: the client
# library of BUILD_DIR is installed (`cmake --install`) into a directory of
# the test, the example program is compiled against that installed copy
# alone (its headers and pkg-config file), scripts/rundaemons.sh starts the
# daemons of BUILD_DIR on a new cluster of its own, exactly as a new
# installation gets them, and the example walks the road. Then:
#   - the example is built with the guide's own build line and the road's
#     commands are the guide's own (scripts/check_guide_snippets.py --block),
#     with this test's prefix, ports and directories put in;
#   - a working directory that does not exist is refused before anything is
#     sent; a run that fails at step 7 names the step, and a run again with
#     the same arguments walks the road;
#   - the administrator's first password file exists with mode 0600, and no
#     password (the first, the new one, the member's) is in any log;
#   - the server log holds no ERR line but those the road provokes on purpose
#     (the first login's 3112, the run again's 3121), each counted;
#   - a restart changes nothing of the base data and makes no new password,
#     and the road walked again ends with the finished instance archived;
#   - the script ends with 0 after TERM and after a shutdown request
#     (qzshdnmon), each time with a shutdown line in the server log.
#
#   getting_started_test.sh BUILD_DIR CMAKE CXX
#
# (CXX is kept for the entry's interface; the example is built by the
# compiler the guide's build line names.)
#
# Whatever happens, every process and cluster the test started is ended and
# its directory removed.
set -uo pipefail
usage="usage: getting_started_test.sh BUILD_DIR CMAKE CXX"
BUILD=${1:?$usage}
CMAKE=${2:?$usage}
CXX=${3:?$usage}
here=$(cd "$(dirname "$0")/../.." && pwd -P)
work=$(mktemp -d /tmp/qzroad.XXXXXX)
# As root the cluster belongs to the user qzpg, who must reach it here.
chmod 0711 "$work"
VAR=$work/s
PROG=$VAR/qz
SERVER_ID=QZSVRROAD1
script_pid=

fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/run.out" ] && sed 's/^/[run] /' "$work/run.out" >&2
  [ -f "$work/road.out" ] && sed 's/^/[road] /' "$work/road.out" >&2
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
serd=$(free_port)
db=$(free_port)
[ "$serd" != "$db" ] || db=$((serd + 1))

start() {
  start_run_script "$work/run.out" "$VAR" "$serd" "$db" "$SERVER_ID"
  script_pid=$RUN_SCRIPT_PID
  wait_run_up "$work/run.out" "$script_pid"
  case $? in
    1) fail "the stack ended while starting" ;;
    2) fail "the stack did not start within 300 s" ;;
  esac
}

# Waits for the script to end (up to 60 s); its exit status.
wait_end() {
  local n
  for ((n = 0; n < 600; n++)); do
    kill -0 "$script_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$script_pid" 2>/dev/null && fail "the stack's script still runs 60 s after the stop"
  wait "$script_pid"
  local rc=$?
  script_pid=
  return $rc
}

psql_one() { psql "host=$VAR/pg/sock port=5432 dbname=qz user=qz" -X -tA -v ON_ERROR_STOP=1 -c "$1"; }
base_rows() {
  psql_one "select string_agg(memberid || '/' || type || '/' || coalesce(loginid, '') || '/' || coalesce(svrid, '')
                              || '/' || coalesce(passwd, ''), ' ' order by memberid)
            from member where memberid in ('9000000000', '0000000000', '9000000001')"
  psql_one "select string_agg(fldrid || '/' || type || '/' || name, ' ' order by fldrid) from fldrlist
            where svrid = '$SERVER_ID' and fldrid < 200"
  psql_one "select string_agg(fldrid || '/' || memberid || '/' || auth, ' ' order by fldrid) from fldrmemberlist
            where svrid = '$SERVER_ID' and fldrid < 200"
  psql_one "select string_agg(fldrid || '/' || managerid || '/' || auth, ' ' order by fldrid) from fldrmanagerlist
            where svrid = '$SERVER_ID' and fldrid < 200"
}
shutdown_lines() { cat "$PROG"/logs/*.log 2>/dev/null | grep -c " qzserd .*Shutdown requested"; }

# 0. The client library as a user installs it, and the example built
#    against that copy only.
prefix=$work/prefix
"$CMAKE" --install "$BUILD" --prefix "$prefix" --component qzsa >"$work/install.out" 2>&1 ||
  fail "cmake --install failed: $(cat "$work/install.out")"
installed=$(cd "$prefix" && find . -type f | sort | tr '\n' ' ')
want="./include/qz/client/dispatcher/disp_param.h ./include/qz/client/dispatcher/dispatcher.h ./include/qz/client/dispatcher/sa_settings.h ./include/qz/client/session.h ./include/qz/client/session_enums.h ./include/qz/client/session_ops.def ./include/qz/common/runtime/qzmemory.h ./include/qz/common/runtime/qztypes.h ./lib/libqzsa.a ./lib/libqzsa.so ./lib/pkgconfig/qzsa.pc ./share/doc/qzsa/client-reference.md "
[ "$installed" = "$want" ] || fail "the installation holds $installed"
# The guide's blocks, with this test's places put in for the guide's.
block() {
  python3 "$here/scripts/check_guide_snippets.py" --block "$1" "$here/docs/getting-started.md" ||
    fail "the guide has no block $1"
}
# The build line exactly as the guide prints it, in a directory holding the
# example's source, for the prefix of this test.
mkdir -p "$work/build"
cp "$here/examples/getting_started.cc" "$work/build/"
build_line=$(block build) || exit 1
build_line=${build_line//\/opt\/qz/$prefix}
(cd "$work/build" && bash -euo pipefail -c "$build_line") >"$work/compile.out" 2>&1 ||
  fail "the guide's build line does not build the example against the installed library:
$build_line
$(cat "$work/compile.out")"
EXAMPLE=$work/build/qz_getting_started
# (The pkg-config file names libdir relative to itself: the rpath may hold
# "lib/pkgconfig/../..".)
lib=$(ldd "$EXAMPLE" | awk '/libqzsa\.so/ {print $3}')
[ -n "$lib" ] && [ "$(readlink -f "$lib")" = "$(readlink -f "$prefix/lib/libqzsa.so")" ] ||
  fail "the example does not use the installed library: $(ldd "$EXAMPLE")"
# It starts without LD_LIBRARY_PATH: a wrong call answers its usage.
env -u LD_LIBRARY_PATH "$EXAMPLE" >"$work/usage.out" 2>&1
[ $? = 2 ] && grep -q "^usage: " "$work/usage.out" || fail "the example built by the guide's line does not start: $(cat "$work/usage.out")"

# 1. A new installation.
start
grep -q "PostgreSQL" "$work/run.out" || fail "no start lines"
grep -q "NOTICE" "$work/run.out" && fail "the start shows psql's NOTICE lines"
pwfile=$PROG/administrator.password
grep -qF "administrator's first password is in $pwfile" "$work/run.out" || fail "make run does not name the password file"
[ -f "$pwfile" ] || fail "no password file"
[ "$(stat -c %a "$pwfile")" = 600 ] || fail "the password file is of mode $(stat -c %a "$pwfile"), not 0600"
first=$(head -1 "$pwfile")
[ "${#first}" -ge 16 ] || fail "the first password has fewer than 16 characters"
[ "$(psql_one "select changepasswd from member where loginid = 'administrator'")" = T ] ||
  fail "the first password is not marked to be changed"
[ "$(psql_one "select count(*) from member where passwd like '%$first%'")" = 0 ] || fail "a password is stored in the clear"
[ "$(psql_one "select count(*) from fldrlist where svrid = '$SERVER_ID' and fldrid in (103, 106, 134)")" = 3 ] ||
  fail "the system folders are missing"

# 2. The road, as the guide gives its commands. The client gets the
#    installation's key as docs/client-keys.md says: a program directory of
#    its own holding a copy of the key file, mode 0600.
newpw="road-$RANDOM-$RANDOM-pw"
client_key=$(block client-key) || exit 1
client_key=${client_key//var\/qz/$PROG}
client_key=${client_key//\/tmp\/qzclient/$work/client}
road=$(block road) || exit 1
road=${road//build\/release\/examples\/qz_getting_started/$EXAMPLE}
road=${road//127.0.0.1 7201 QZSVR00001/127.0.0.1 $serd $SERVER_ID}
road=${road//var\/qz/$PROG}
road=${road//\'a new password\'/$newpw}
# A working directory of its own for each run of the road.
road_in() { printf '%s\n%s\n' "$client_key" "${road//\/tmp\/road/$1}"; }

# A working directory that does not exist: named, status 2, and nothing
# sent (the first password is still to be changed, no login was tried).
road_in "$work/none" | sed '/^mkdir /d' >"$work/none.sh"
bash -u "$work/none.sh" >"$work/none.out" 2>&1
rc=$?
[ $rc = 2 ] || fail "a missing working directory ended the example with $rc: $(cat "$work/none.out")"
grep -q "the working directory $work/none does not exist" "$work/none.out" ||
  fail "a missing working directory is not named: $(cat "$work/none.out")"
[ "$(psql_one "select changepasswd from member where loginid = 'administrator'")" = T ] ||
  fail "the example changed the password before it checked its working directory"

# A run that fails at step 7 (its definition file cannot be written) says
# so, after it changed the password and made its department, member and
# folders; the run again with the same arguments walks the road.
mkdir -p "$work/road/order.xml"
road_in "$work/road" >"$work/road.sh"
bash -u "$work/road.sh" >"$work/failed.out" 2>&1
rc=$?
[ $rc = 1 ] || fail "the run that fails at step 7 ended with $rc: $(cat "$work/failed.out")"
grep -q "Login(administrator, first password) *= 3112" "$work/failed.out" || fail "the first login did not answer 3112"
grep -q "^step 7 (the definition): the definition files cannot be written in $work/road$" "$work/failed.out" ||
  fail "the failure does not name its step: $(cat "$work/failed.out")"
rmdir "$work/road/order.xml"
bash -u "$work/road.sh" >"$work/road.out" 2>&1 || fail "the example program failed when run again"
grep -q "the road is walked" "$work/road.out" || fail "the road did not reach its end"
grep -q "Login(administrator, first password) *= 3121 (changed by an earlier run)" "$work/road.out" ||
  fail "the run again did not find the password changed"
grep -q 'process [0-9]*: state "C", activities in error: none' "$work/road.out" ||
  fail "the finished instance's state is not read: $(cat "$work/road.out")"
grep -q 'process [0-9]*: state "R", activities in error: none' "$work/road.out" ||
  fail "the running instance's state is not read"

before=$(base_rows)

# No password in any log or output the stack and the library wrote.
for pw in "$first" "$newpw" "ann-pw"; do
  if grep -rlF -- "$pw" "$PROG/logs" "$work/road/qzsa.log" "$work/run.out" 2>/dev/null | grep -q .; then
    fail "a password is in $(grep -rlF -- "$pw" "$PROG/logs" "$work/road/qzsa.log" "$work/run.out" | head -1)"
  fi
done

# 3. The server log's ERR lines: only those the road provokes on purpose,
#    each pattern with its count (the first login of the administrator,
#    whose password must be changed, and the first login of the run again,
#    whose first password is no longer his).
expected=(
  "1 login_backend.cc([0-9]*): ERR GetUserDetails(), Change Password for User\[9000000001\]"
  "1 login_backend.cc([0-9]*): ERR GetUserDetails(loginid='administrator') = 3112"
  "1 login_service.cc([0-9]*): ERR WFLNLogin() from \[127.0.0.1\] Change Password"
  "1 login_backend.cc([0-9]*): ERR GetUserDetails(), Password incorrect = 3100"
  "1 login_backend.cc([0-9]*): ERR GetUserDetails(loginid='administrator') = 3100"
  "1 login_service.cc([0-9]*): ERR WFLNLogin() from \[127.0.0.1\] = 3121"
)
errs=$(cat "$PROG"/logs/qz_*.log | grep ' ERR ')
rest=$errs
for e in "${expected[@]}"; do
  count=${e%% *}
  pattern=${e#* }
  got=$(printf '%s\n' "$rest" | grep -c -- "$pattern")
  [ "$got" = "$count" ] || fail "$got ERR lines match '$pattern', not $count; the ERR lines:
$errs"
  rest=$(printf '%s\n' "$rest" | grep -v -- "$pattern")
done
[ -z "$rest" ] || fail "ERR lines the road does not provoke:
$rest"
grep -q "src/" <<<"$errs" && fail "log lines name source files by their build path: $errs"

# 4. Stopped by TERM: status 0, a shutdown line in the log.
lines=$(shutdown_lines)
kill -TERM "$script_pid"
wait_end || fail "the script ended with status $? after TERM"
grep -q "run: stopped" "$work/run.out" || fail "the script did not say it stopped"
[ "$(shutdown_lines)" -gt "$lines" ] || fail "no shutdown line in the server log after TERM"

# 5. A restart changes nothing of the base data and makes no new password.
#    The scheduler then archives every second, and the road, walked again
#    (the administrator logs in with the new password), ends with the
#    finished instance in the archive database.
printf '[qzschd]\nSchedulerArchivePolling=1\n' >> "$PROG/server.ini"
start
[ "$(base_rows)" = "$before" ] || fail "the restart changed the base data:
$before
$(base_rows)"
[ "$(head -1 "$pwfile")" = "$first" ] || fail "the restart wrote a new password"
[ "$(psql_one "select changepasswd from member where loginid = 'administrator'")" = F ] ||
  fail "the changed password is marked to be changed again"
CORVANE=$work/client "$EXAMPLE" 127.0.0.1 "$serd" "$SERVER_ID" "$pwfile" "$newpw" "$work/road" 60 >"$work/road.out" 2>&1 ||
  fail "the example program failed on its second road"
grep -q "Login(administrator, new password) *= 0" "$work/road.out" || fail "the second road did not log in"
grep -q "GetWorkitemInfoEx(first instance, Approve, archive) *= 0" "$work/road.out" ||
  fail "the finished instance did not reach the archive"

# 6. Stopped by a shutdown request: status 0 as well.
lines=$(shutdown_lines)
(cd "$PROG" && CORVANE=$PROG timeout 60 "$BUILD/bin/qzshdnmon" -immediate 0 >/dev/null 2>&1)
wait_end || fail "the script ended with status $? after qzshdnmon"
grep -q "run: qzserd has shut down" "$work/run.out" || fail "the script did not see the shutdown"
[ "$(shutdown_lines)" -gt "$lines" ] || fail "no shutdown line in the server log after qzshdnmon"
echo "PASS"
