-- Brings a database of version 14 to version 15: a tab definition gains
-- its show flag, method and description (tabdef.show, tabdef.method,
-- tabdef.dscpt) and a tab parameter its description (tabparamdef.dscpt).
-- scripts/pgcluster.sh runs this file in one transaction with
-- ON_ERROR_STOP.
\set ON_ERROR_STOP on

ALTER TABLE tabdef ADD COLUMN IF NOT EXISTS show varchar(10);
ALTER TABLE tabdef ADD COLUMN IF NOT EXISTS method varchar(10);
ALTER TABLE tabdef ADD COLUMN IF NOT EXISTS dscpt varchar(1000);
ALTER TABLE tabparamdef ADD COLUMN IF NOT EXISTS dscpt varchar(1000);

INSERT INTO qzschemaver (id, ver, dtime) VALUES (1, 15, to_char(now() AT TIME ZONE 'UTC', 'YYYY/MM/DD HH24:MI:SS'))
  ON CONFLICT (id) DO UPDATE SET ver = excluded.ver, dtime = excluded.dtime;
