-- Brings a database of version 17 to version 18: the instance routines
-- again, whose creation copies a definition's rows with statements written
-- once from the catalogue (qz_make_instance_copy) instead of statements made
-- as text at every creation; the function of the old copy goes.
-- scripts/pgcluster.sh runs this file in one transaction with ON_ERROR_STOP
-- and then db/985_instance_copy.sql, which writes the copy.
\set ON_ERROR_STOP on

\ir ../310_instance_routines.sql
DROP FUNCTION IF EXISTS qz_copy_def_rows(varchar, varchar, varchar, integer, varchar, integer);
SELECT qz_make_instance_copy();

INSERT INTO qzschemaver (id, ver, dtime) VALUES (1, 18, to_char(now() AT TIME ZONE 'UTC', 'YYYY/MM/DD HH24:MI:SS'))
  ON CONFLICT (id) DO UPDATE SET ver = excluded.ver, dtime = excluded.dtime;
