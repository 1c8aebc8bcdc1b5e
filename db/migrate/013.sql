-- Brings a database of version 12 to version 13: the package settings and
-- the creation and change columns of the portal lists (vistrellist).
-- scripts/pgcluster.sh runs this file in one transaction with ON_ERROR_STOP.
\set ON_ERROR_STOP on

ALTER TABLE vistrellist ADD COLUMN IF NOT EXISTS etcinfo varchar(1000);
ALTER TABLE vistrellist ADD COLUMN IF NOT EXISTS creationdtime varchar(19);
ALTER TABLE vistrellist ADD COLUMN IF NOT EXISTS modifydtime varchar(19);
ALTER TABLE vistrellist ADD COLUMN IF NOT EXISTS creator char(10);
ALTER TABLE vistrellist ADD COLUMN IF NOT EXISTS modifier char(10);
ALTER TABLE vistrellist ADD COLUMN IF NOT EXISTS creatorname varchar(100);
ALTER TABLE vistrellist ADD COLUMN IF NOT EXISTS modifiername varchar(100);

INSERT INTO qzschemaver (id, ver, dtime) VALUES (1, 13, to_char(now() AT TIME ZONE 'UTC', 'YYYY/MM/DD HH24:MI:SS'))
  ON CONFLICT (id) DO UPDATE SET ver = excluded.ver, dtime = excluded.dtime;
