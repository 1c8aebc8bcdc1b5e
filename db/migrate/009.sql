-- Brings a database of version 8 to version 9: the copy of an application
-- template (sp_copy_app). scripts/pgcluster.sh runs this file in one
-- transaction with ON_ERROR_STOP.
\set ON_ERROR_STOP on

\ir ../600_app_templates.sql

INSERT INTO qzschemaver (id, ver, dtime) VALUES (1, 9, to_char(now() AT TIME ZONE 'UTC', 'YYYY/MM/DD HH24:MI:SS'))
  ON CONFLICT (id) DO UPDATE SET ver = excluded.ver, dtime = excluded.dtime;
