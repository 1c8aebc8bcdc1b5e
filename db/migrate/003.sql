-- Brings a database of version 2 to version 3: the folder service's edit
-- locks of a folder carry the type 'F' (the whole tree under the node
-- "9000000000", else the folder id), and signatures get their table.
-- scripts/pgcluster.sh runs this file in one transaction with
-- ON_ERROR_STOP: any failure leaves the database as it was.
\set ON_ERROR_STOP on

UPDATE checkout SET type = 'F' WHERE type = '1';

CREATE TABLE IF NOT EXISTS sign (
  svrid    char(10) NOT NULL,
  signid   integer NOT NULL,
  memberid char(10) NOT NULL,
  name     varchar(100),
  PRIMARY KEY (svrid, signid)
);
CREATE INDEX IF NOT EXISTS sign_member ON sign (memberid);

INSERT INTO qzschemaver (id, ver, dtime) VALUES (1, 3, to_char(now() AT TIME ZONE 'UTC', 'YYYY/MM/DD HH24:MI:SS'))
  ON CONFLICT (id) DO UPDATE SET ver = excluded.ver, dtime = excluded.dtime;
