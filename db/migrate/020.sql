-- Brings a database of version 19 to version 20:
--   * the routine that makes a definition table and its instance twin from
--     one column list (215_twin_tables.sql); the tables exist already.
-- scripts/pgcluster.sh runs this file in one transaction with ON_ERROR_STOP.
\set ON_ERROR_STOP on

\ir ../215_twin_tables.sql

INSERT INTO qzschemaver (id, ver, dtime) VALUES (1, 20, to_char(now() AT TIME ZONE 'UTC', 'YYYY/MM/DD HH24:MI:SS'))
  ON CONFLICT (id) DO UPDATE SET ver = excluded.ver, dtime = excluded.dtime;
