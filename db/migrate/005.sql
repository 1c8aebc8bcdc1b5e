-- Brings a database of version 4 to version 5: the real signature table
-- (further client columns), the member information of users and the
-- versions of the cached organisation lists. scripts/pgcluster.sh runs
-- this file in one transaction with ON_ERROR_STOP.
\set ON_ERROR_STOP on

\ir ../580_signatures.sql
\ir ../585_organisation_lists.sql

INSERT INTO qzschemaver (id, ver, dtime) VALUES (1, 5, to_char(now() AT TIME ZONE 'UTC', 'YYYY/MM/DD HH24:MI:SS'))
  ON CONFLICT (id) DO UPDATE SET ver = excluded.ver, dtime = excluded.dtime;
