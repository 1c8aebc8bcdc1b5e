-- Brings a database of version 9 to version 10: the version, hierarchy and
-- origin columns of the custom-attribute templates, items and enumeration
-- data, and their routines (sp_copy_md, sp_manage_parentmdtmplt,
-- sp_copy_customattributetemplate). scripts/pgcluster.sh runs this file in
-- one transaction with ON_ERROR_STOP.
\set ON_ERROR_STOP on

ALTER TABLE mdtmplt ADD COLUMN IF NOT EXISTS svrid char(10);
ALTER TABLE mdtmplt ADD COLUMN IF NOT EXISTS parentmdtmpltid integer NOT NULL DEFAULT 0;
ALTER TABLE mdtmplt ADD COLUMN IF NOT EXISTS mdtmpltver integer NOT NULL DEFAULT 1;
ALTER TABLE mditem ADD COLUMN IF NOT EXISTS svrid char(10);
ALTER TABLE mditem ADD COLUMN IF NOT EXISTS orgmdtmpltid integer NOT NULL DEFAULT 0;
ALTER TABLE mditem ADD COLUMN IF NOT EXISTS objtype char(1);
ALTER TABLE mditem ADD COLUMN IF NOT EXISTS objsubtype char(1);
ALTER TABLE enumdata ADD COLUMN IF NOT EXISTS orgmdtmpltid integer NOT NULL DEFAULT 0;

\ir ../600_custom_attributes.sql

INSERT INTO qzschemaver (id, ver, dtime) VALUES (1, 10, to_char(now() AT TIME ZONE 'UTC', 'YYYY/MM/DD HH24:MI:SS'))
  ON CONFLICT (id) DO UPDATE SET ver = excluded.ver, dtime = excluded.dtime;
