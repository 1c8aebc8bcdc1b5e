-- Brings a database of version 20 to version 21:
--   * witem.onasyncby, the holder of the asynchronous-completion mark
--     (447_witem_async_holder.sql).
-- scripts/pgcluster.sh runs this file in one transaction with ON_ERROR_STOP.
\set ON_ERROR_STOP on

\ir ../447_witem_async_holder.sql

INSERT INTO qzschemaver (id, ver, dtime) VALUES (1, 21, to_char(now() AT TIME ZONE 'UTC', 'YYYY/MM/DD HH24:MI:SS'))
  ON CONFLICT (id) DO UPDATE SET ver = excluded.ver, dtime = excluded.dtime;
