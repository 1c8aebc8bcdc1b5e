#!/usr/bin/env bash
# The example's argument checks: each wrong argument of a table is named on
# standard error and ends the program with 2 before anything is sent (a
# listener on the port given sees no connection) or made (the working
# directory stays empty).
#
#   getting_started_args_test.sh EXAMPLE QZLOGINDAT
set -uo pipefail
usage="usage: getting_started_args_test.sh EXAMPLE QZLOGINDAT"
EXAMPLE=${1:?$usage}
LOGINDAT=${2:?$usage}
work=$(mktemp -d /tmp/qzroadargs.XXXXXX)
listener=
cleanup() {
  [ -n "$listener" ] && kill "$listener" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A listener that writes a line for each connection it accepts.
python3 - "$work/port" "$work/accepted" <<'PY' &
import socket, sys
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(16)
open(sys.argv[1] + ".tmp", "w").write(str(s.getsockname()[1]))
import os
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
while True:
    c, _ = s.accept()
    with open(sys.argv[2], "a") as f:
        f.write("connected\n")
    c.close()
PY
listener=$!
for ((n = 0; n < 100; n++)); do [ -f "$work/port" ] && break; sleep 0.1; done
[ -f "$work/port" ] || fail "the listener did not start"
port=$(cat "$work/port")

printf 'first-password\n' >"$work/pw"
: >"$work/empty-pw"
mkdir "$work/dir"
: >"$work/file"
long_id=QZSVR000012345

# name | the arguments (one per line) | the text the refusal holds
cases=(
  "no arguments||usage: "
  "eight arguments|127.0.0.1 $port QZSVR00001 $work/pw new $work/dir 5 extra|usage: "
  "an empty host| $port QZSVR00001 $work/pw new $work/dir|HOST is empty"
  "a port that is no number|127.0.0.1 72x01 QZSVR00001 $work/pw new $work/dir|PORT '72x01' is no port number"
  "port 0|127.0.0.1 0 QZSVR00001 $work/pw new $work/dir|PORT '0' is no port number"
  "a port over 65535|127.0.0.1 65536 QZSVR00001 $work/pw new $work/dir|PORT '65536' is no port number"
  "a server id of 14 characters|127.0.0.1 $port $long_id $work/pw new $work/dir|SERVER_ID '$long_id' is not a server id"
  "a password file that does not exist|127.0.0.1 $port QZSVR00001 $work/nopw new $work/dir|the password file $work/nopw cannot be read"
  "an empty password file|127.0.0.1 $port QZSVR00001 $work/empty-pw new $work/dir|the password file $work/empty-pw holds no password"
  "the new password the first one|127.0.0.1 $port QZSVR00001 $work/pw first-password $work/dir|NEW_PASSWORD is the first password"
  "a working directory that does not exist|127.0.0.1 $port QZSVR00001 $work/pw new $work/none|the working directory $work/none does not exist"
  "a working directory that is a file|127.0.0.1 $port QZSVR00001 $work/pw new $work/file|the working directory $work/file is not a directory"
  "an archive wait that is no number|127.0.0.1 $port QZSVR00001 $work/pw new $work/dir 5s|ARCHIVE_WAIT '5s' is no number of seconds"
  "a negative archive wait|127.0.0.1 $port QZSVR00001 $work/pw new $work/dir -1|ARCHIVE_WAIT '-1' is no number of seconds"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name args want <<<"$c"
  if [ "$name" = "an empty host" ]; then
    read -r -a rest <<<"$args"
    "$EXAMPLE" "" "${rest[@]}" >"$work/out" 2>"$work/err"
  else
    read -r -a argv <<<"$args"
    "$EXAMPLE" "${argv[@]}" >"$work/out" 2>"$work/err"
  fi
  rc=$?
  [ $rc = 2 ] || fail "$name: status $rc, not 2: $(cat "$work/err")"
  grep -qF -- "$want" "$work/err" || fail "$name: standard error does not say '$want': $(cat "$work/err")"
done
# An empty NEW_PASSWORD (an argument the table cannot hold).
"$EXAMPLE" 127.0.0.1 "$port" QZSVR00001 "$work/pw" "" "$work/dir" >"$work/out" 2>"$work/err"
rc=$?
[ $rc = 2 ] && grep -qF "NEW_PASSWORD is empty" "$work/err" || fail "an empty new password: status $rc: $(cat "$work/err")"

sleep 0.2
[ ! -s "$work/accepted" ] || fail "a refused call connected to the server port"
[ -z "$(ls -A "$work/dir")" ] || fail "a refused call made $(ls -A "$work/dir") in the working directory"
# The listener does see a call with right arguments (and a key file to
# encipher the password with): the login reaches it and fails, and the
# failure names its step and call.
mkdir -p "$work/dir2" "$work/client/dat"
(umask 077 && cd "$work/client" && CORVANE=$work/client "$LOGINDAT" -keys >/dev/null 2>&1) || fail "no key file"
CORVANE=$work/client "$EXAMPLE" 127.0.0.1 "$port" QZSVR00001 "$work/pw" new "$work/dir2" >"$work/out" 2>"$work/err"
rc=$?
[ $rc = 1 ] || fail "a login the listener drops: status $rc: $(cat "$work/out" "$work/err")"
grep -q "^step 4 (the administrator's login): Login = [0-9]" "$work/err" ||
  fail "the failed login does not name its step: $(cat "$work/err")"
for ((n = 0; n < 50; n++)); do [ -s "$work/accepted" ] && break; sleep 0.1; done
[ -s "$work/accepted" ] || fail "the listener saw no connection"
echo PASS
