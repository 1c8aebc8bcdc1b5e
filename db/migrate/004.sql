-- Brings a database of version 3 to version 4: the queue error log gets the
-- scheduler's mail mark (rows already there count as not mailed) and the
-- row function of the catalogue insert the new column; the id-table
-- clean-up procedure of the scheduler. scripts/pgcluster.sh runs this file
-- in one transaction with ON_ERROR_STOP.
\set ON_ERROR_STOP on

ALTER TABLE queueerrlog ADD COLUMN IF NOT EXISTS state char(1) NOT NULL DEFAULT 'N';
\ir ../160_servers.sql
\ir ../445_cleanup_id.sql

INSERT INTO qzschemaver (id, ver, dtime) VALUES (1, 4, to_char(now() AT TIME ZONE 'UTC', 'YYYY/MM/DD HH24:MI:SS'))
  ON CONFLICT (id) DO UPDATE SET ver = excluded.ver, dtime = excluded.dtime;
