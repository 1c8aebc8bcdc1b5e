-- Brings a database of version 15 to version 16: the password of a server
-- of the registry (svr.passwd) is stored enciphered, which takes up to 768
-- characters; the column is widened as the other enciphered passwords
-- (va_svr.passwd, sso.logininfo). Passwords already stored stay as they are.
-- scripts/pgcluster.sh runs this file in one transaction with
-- ON_ERROR_STOP.
\set ON_ERROR_STOP on

ALTER TABLE svr ALTER COLUMN passwd TYPE varchar(2304);

INSERT INTO qzschemaver (id, ver, dtime) VALUES (1, 16, to_char(now() AT TIME ZONE 'UTC', 'YYYY/MM/DD HH24:MI:SS'))
  ON CONFLICT (id) DO UPDATE SET ver = excluded.ver, dtime = excluded.dtime;
