#!/usr/bin/env bash
# The road of docs/getting-started.md on `make run`'s stack: the client
# library of BUILD_DIR is installed (`cmake --install`) into a directory of
# the test, the example program is compiled against that installed copy
# alone (its headers and pkg-config file), scripts/rundaemons.sh starts the
# daemons of BUILD_DIR on a new cluster of its own, exactly as a new
# installation gets them, and the example walks the road. Then:
#   - the administrator's first password file exists with mode 0600, and no
#     password (the first, the new one, the member's) is in any log;
#   - the server log holds no ERR line but those the road provokes on purpose
#     (the first login's 3112), each counted;
#   - a restart changes nothing of the base data and makes no new password,
#     and the road walked again ends with the finished instance archived;
#   - the script ends with 0 after TERM and after a shutdown request
#     (qzshdnmon), each time with a shutdown line in the server log.
#
#   getting_started_test.sh BUILD_DIR CMAKE CXX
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
want="./include/qz/client/dispatcher/disp_param.h ./include/qz/client/dispatcher/dispatcher.h ./include/qz/client/session.h ./include/qz/client/session_enums.h ./include/qz/client/session_ops.def ./include/qz/common/runtime/qzmemory.h ./include/qz/common/runtime/qztypes.h ./lib/libqzsa.a ./lib/libqzsa.so ./lib/pkgconfig/qzsa.pc "
[ "$installed" = "$want" ] || fail "the installation holds $installed"
EXAMPLE=$work/qz_getting_started
# shellcheck disable=SC2046
"$CXX" -std=c++20 "$here/examples/getting_started.cc" \
  $(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs qzsa) -Wl,-rpath,"$prefix/lib" \
  -o "$EXAMPLE" >"$work/compile.out" 2>&1 || fail "the example does not build against the installed library: $(cat "$work/compile.out")"
ldd "$EXAMPLE" | grep -q "$prefix/lib/libqzsa.so" || fail "the example does not use the installed library"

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

# 2. The road.
newpw="road-$RANDOM-$RANDOM-pw"
mkdir -p "$work/road"
# The client gets the installation's key as docs/client-keys.md says: a
# program directory of its own holding a copy of the key file, mode 0600.
install -d -m 0700 "$work/client/dat"
install -m 0600 "$PROG/dat/qzcipher.key" "$work/client/dat/qzcipher.key"
CORVANE=$work/client "$EXAMPLE" 127.0.0.1 "$serd" "$SERVER_ID" "$pwfile" "$newpw" "$work/road" >"$work/road.out" 2>&1 ||
  fail "the example program failed"
grep -q "the road is walked" "$work/road.out" || fail "the road did not reach its end"
grep -q "Login(administrator, first password) *= 3112" "$work/road.out" || fail "the first login did not answer 3112"

before=$(base_rows)

# No password in any log or output the stack and the library wrote.
for pw in "$first" "$newpw" "ann-pw"; do
  if grep -rlF -- "$pw" "$PROG/logs" "$work/road/qzsa.log" "$work/run.out" 2>/dev/null | grep -q .; then
    fail "a password is in $(grep -rlF -- "$pw" "$PROG/logs" "$work/road/qzsa.log" "$work/run.out" | head -1)"
  fi
done

# 3. The server log's ERR lines: only those the road provokes on purpose,
#    each pattern with its count (the first login of the administrator,
#    whose password must be changed).
expected=(
  "1 login_backend.cc([0-9]*): ERR GetUserDetails(), Change Password for User\[9000000001\]"
  "1 login_backend.cc([0-9]*): ERR GetUserDetails(loginid='administrator') = 3112"
  "1 login_service.cc([0-9]*): ERR WFLNLogin() from \[127.0.0.1\] Change Password"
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
