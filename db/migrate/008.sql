-- Brings a database of version 7 to version 8: projects are their folder
-- rows of type 'J' and their roles member rows (the project procedures);
-- the former project tables prj and prjmember go. scripts/pgcluster.sh runs
-- this file in one transaction with ON_ERROR_STOP.
\set ON_ERROR_STOP on

DROP TABLE IF EXISTS prjmember;
DROP TABLE IF EXISTS prj;

\ir ../597_projects.sql

INSERT INTO qzschemaver (id, ver, dtime) VALUES (1, 8, to_char(now() AT TIME ZONE 'UTC', 'YYYY/MM/DD HH24:MI:SS'))
  ON CONFLICT (id) DO UPDATE SET ver = excluded.ver, dtime = excluded.dtime;
