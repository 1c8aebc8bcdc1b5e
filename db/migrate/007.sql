-- Brings a database of version 6 to version 7: the copy of a user-group
-- hierarchy (sp_copy_usrgrp_hierarchy with its key sequence and id map).
-- scripts/pgcluster.sh runs this file in one transaction with ON_ERROR_STOP.
\set ON_ERROR_STOP on

\ir ../596_user_groups.sql

INSERT INTO qzschemaver (id, ver, dtime) VALUES (1, 7, to_char(now() AT TIME ZONE 'UTC', 'YYYY/MM/DD HH24:MI:SS'))
  ON CONFLICT (id) DO UPDATE SET ver = excluded.ver, dtime = excluded.dtime;
