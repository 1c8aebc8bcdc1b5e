-- Brings a database of version 13 to version 14: va_svr gets the SSL flag
-- of stored LDAP directory servers (sslflag) and jobtitle the display
-- order of a title (disporder). scripts/pgcluster.sh runs
-- this file in one transaction with ON_ERROR_STOP.
\set ON_ERROR_STOP on

ALTER TABLE va_svr ADD COLUMN IF NOT EXISTS sslflag varchar(9);
ALTER TABLE jobtitle ADD COLUMN IF NOT EXISTS disporder integer NOT NULL DEFAULT 0;

INSERT INTO qzschemaver (id, ver, dtime) VALUES (1, 14, to_char(now() AT TIME ZONE 'UTC', 'YYYY/MM/DD HH24:MI:SS'))
  ON CONFLICT (id) DO UPDATE SET ver = excluded.ver, dtime = excluded.dtime;
