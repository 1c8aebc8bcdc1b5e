-- Brings a database of version 11 to version 12: publishfldr rows name
-- the project in fldrid and the folder published to in publishfldrid;
-- sp_delete_project removes a project's rows by either reading.
-- scripts/pgcluster.sh runs this file in one transaction with
-- ON_ERROR_STOP.
\set ON_ERROR_STOP on

\ir ../597_projects.sql

INSERT INTO qzschemaver (id, ver, dtime) VALUES (1, 12, to_char(now() AT TIME ZONE 'UTC', 'YYYY/MM/DD HH24:MI:SS'))
  ON CONFLICT (id) DO UPDATE SET ver = excluded.ver, dtime = excluded.dtime;
