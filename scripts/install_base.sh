#!/usr/bin/env bash
# The base data of an installation, on every start of scripts/rundaemons.sh
# once the server's row of table svr is written:
#   - the system folders of this server with the administrator's rights
#     (qz_install_base_folders of db/392_base_data.sql: made once per server,
#     a later start changes nothing);
#   - the administrator's first password, while the administrator (login id
#     "administrator") has none: made at random here, stored as its hash,
#     marked to be changed at the first login (that login answers 3112), and
#     written to PROGRAM_DIR/administrator.password (mode 0600). A password
#     that is set is never touched; docs/running.md says how to have a new
#     one made.
#
#   install_base.sh DSN PROGRAM_DIR BIN_DIR SERVER_ID
set -euo pipefail
DSN=${1:?usage: install_base.sh DSN PROGRAM_DIR BIN_DIR SERVER_ID}
PROG=${2:?usage}
BIN=${3:?usage}
SERVER_ID=${4:?usage}
PWFILE=$PROG/administrator.password

q() { psql "$DSN" -X -q -tA -v ON_ERROR_STOP=1 "$@"; }

made=$(q -v svr="$SERVER_ID" <<'SQL'
select qz_install_base_folders(:'svr');
SQL
)
[ "${made:-0}" -gt 0 ] && echo "run: made the $made system folders of server $SERVER_ID (the administrator holds every right on them)"

need=$(q <<'SQL'
select count(*) from member where loginid = 'administrator' and (passwd is null or passwd = '');
SQL
)
if [ "$need" = 1 ]; then
  # 24 characters of base64 from 18 random bytes.
  pw=$(openssl rand -base64 18)
  hash=$(printf '%s\n' "$pw" | "$BIN/qzlogindat" -hash)
  tmp=$(umask 077 && mktemp "$PROG/.administrator.password.XXXXXX")
  printf '%s\n' "$pw" > "$tmp"
  pw=
  set=$(q -v hash="$hash" <<'SQL'
with s as (
  update member set passwd = :'hash', changepasswd = 'T', passwdfailcnt = 0,
         passwddtime = to_char(now() at time zone 'UTC', 'YYYY/MM/DD HH24:MI:SS')
  where loginid = 'administrator' and (passwd is null or passwd = '') returning 1)
select count(*) from s;
SQL
  )
  if [ "$set" = 1 ]; then
    mv -f "$tmp" "$PWFILE"
    echo "run: the administrator's first password is in $PWFILE (login id administrator; the first login asks for a new one)"
  else
    rm -f "$tmp"
  fi
elif [ -f "$PWFILE" ]; then
  echo "run: the administrator's first password is in $PWFILE (once changed, that file is stale: remove it)"
fi
