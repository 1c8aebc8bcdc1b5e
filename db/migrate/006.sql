-- Brings a database of version 5 to version 6: the procedure of the
-- work-item lists by key variables (sp_get_witem_info). scripts/pgcluster.sh
-- runs this file in one transaction with ON_ERROR_STOP.
\set ON_ERROR_STOP on

\ir ../555_witem_lists.sql

INSERT INTO qzschemaver (id, ver, dtime) VALUES (1, 6, to_char(now() AT TIME ZONE 'UTC', 'YYYY/MM/DD HH24:MI:SS'))
  ON CONFLICT (id) DO UPDATE SET ver = excluded.ver, dtime = excluded.dtime;
