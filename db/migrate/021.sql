-- Brings a database of version 20 to version 21:
--   * table roadhold, the requests that change an instance in more than one
--     commit and have not ended (447_roadhold.sql).
-- scripts/pgcluster.sh runs this file in one transaction with ON_ERROR_STOP.
\set ON_ERROR_STOP on

\ir ../447_roadhold.sql

INSERT INTO qzschemaver (id, ver, dtime) VALUES (1, 21, to_char(now() AT TIME ZONE 'UTC', 'YYYY/MM/DD HH24:MI:SS'))
  ON CONFLICT (id) DO UPDATE SET ver = excluded.ver, dtime = excluded.dtime;
