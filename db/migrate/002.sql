-- Brings a database of version 1 to version 2: the organisation and the
-- folders as the folder service keeps them. Departments, user groups,
-- user-group hierarchies and authority groups become member rows;
-- authority-group participants join usrgrpprtcp; fldr becomes fldrlist,
-- fldrauth fldrmemberlist, fldrmngr part of fldrmanagerlist. The old
-- tables are dropped; views under the names outside readers use follow
-- (125_org_views.sql). scripts/pgcluster.sh runs this file in one
-- transaction with ON_ERROR_STOP: any failure leaves the database as it was.
\set ON_ERROR_STOP on

ALTER TABLE member ADD COLUMN IF NOT EXISTS parentdeptid char(10);
ALTER TABLE member ADD COLUMN IF NOT EXISTS managerid char(10);
ALTER TABLE member ADD COLUMN IF NOT EXISTS disporder integer NOT NULL DEFAULT 0;
ALTER TABLE member ADD COLUMN IF NOT EXISTS memberinfoid char(10);
ALTER TABLE member ADD COLUMN IF NOT EXISTS deptcode varchar(100);
ALTER TABLE usrgrpprtcp ADD COLUMN IF NOT EXISTS checksub char(1) NOT NULL DEFAULT 'F';
ALTER TABLE usrgrpprtcp ADD COLUMN IF NOT EXISTS disporder integer NOT NULL DEFAULT 0;

-- Departments.
INSERT INTO member (memberid, name, type) SELECT d.deptid, d.name, 'D' FROM dept d ON CONFLICT (memberid) DO NOTHING;
UPDATE member m SET parentdeptid = d.parentdeptid, managerid = d.managerid, deptcode = d.deptcode
  FROM dept d WHERE m.memberid = d.deptid;

-- User groups and roles (a group without a member row of its own is a 'G').
INSERT INTO member (memberid, name, type) SELECT g.usrgrpid, g.name, 'G' FROM usrgrp g
  ON CONFLICT (memberid) DO NOTHING;
UPDATE member m SET parentdeptid = g.parentusrgrpid, managerid = g.managerid
  FROM usrgrp g WHERE m.memberid = g.usrgrpid;

-- Hierarchies: a member row each; the published nodes place their groups
-- (deptid the hierarchy, parentdeptid the group above or the hierarchy);
-- the member editing a hierarchy holds its check-out of type 'H'.
INSERT INTO member (memberid, name, type) SELECT h.usrgrphid, h.name, 'H' FROM usrgrph h
  ON CONFLICT (memberid) DO NOTHING;
UPDATE member m SET deptid = n.usrgrphid, parentdeptid = coalesce(n.parentusrgrpid, n.usrgrphid)
  FROM usrgrphnode n WHERE n.ischeckout = 'F' AND m.memberid = n.usrgrpid;
INSERT INTO checkout (svrid, type, nodeid, memberid)
  SELECT coalesce((SELECT s.svrid FROM svr s ORDER BY s.svrid LIMIT 1), '0000000000'), 'H', h.usrgrphid, h.checkoutusr
    FROM usrgrph h WHERE h.checkoutusr IS NOT NULL
  ON CONFLICT DO NOTHING;

-- Authority groups and their participants.
INSERT INTO member (memberid, name, type) SELECT a.authgrpid, a.name, 'A' FROM authgrp a
  ON CONFLICT (memberid) DO NOTHING;
INSERT INTO usrgrpprtcp (usrgrpid, prtcp, prtcptype) SELECT p.authgrpid, p.prtcp, p.prtcptype FROM authgrpprtcp p
  ON CONFLICT (usrgrpid, prtcp) DO NOTHING;

-- Folders, their grants and their managers.
ALTER TABLE fldr RENAME TO fldrlist;
ALTER TABLE fldrlist RENAME CONSTRAINT fldr_pkey TO fldrlist_pkey;
CREATE TABLE fldrmemberlist (
  svrid       char(10) NOT NULL,
  fldrid      integer NOT NULL,
  memberid    char(10) NOT NULL,
  type        char(1) NOT NULL,
  excludeflag char(1) NOT NULL DEFAULT 'F',
  auth        bigint NOT NULL,
  disporder   integer NOT NULL DEFAULT 0,
  name        varchar(100),
  PRIMARY KEY (svrid, fldrid, memberid)
);
INSERT INTO fldrmemberlist (svrid, fldrid, memberid, type, auth)
  SELECT DISTINCT ON (a.svrid, a.fldrid, a.prtcpid) a.svrid, a.fldrid, a.prtcpid, a.prtcptype, a.auth
    FROM fldrauth a ORDER BY a.svrid, a.fldrid, a.prtcpid, a.prtcptype;
ALTER TABLE fldrmanagerlist ADD COLUMN IF NOT EXISTS auth bigint NOT NULL DEFAULT 0;
ALTER TABLE fldrmanagerlist ADD COLUMN IF NOT EXISTS name varchar(100);
INSERT INTO fldrmanagerlist (svrid, fldrid, managerid, managertype, auth)
  SELECT DISTINCT ON (g.svrid, g.fldrid, g.prtcpid) g.svrid, g.fldrid, g.prtcpid, g.prtcptype, g.auth
    FROM fldrmngr g ORDER BY g.svrid, g.fldrid, g.prtcpid, g.prtcptype
  ON CONFLICT (svrid, fldrid, managerid) DO UPDATE SET auth = excluded.auth;

-- The old tables; the one view over them is made again by 550_list_views.sql.
DROP VIEW IF EXISTS qz_witem_prtcp;
DROP TABLE dept, usrgrp, usrgrph, usrgrphnode, authgrp, authgrpprtcp, fldrauth, fldrmngr;

-- The definitions of version 2 (each file can be run again).
\ir ../005_schema_version.sql
\ir ../120_folder_auth.sql
\ir ../125_org_views.sql
\ir ../390_organisation.sql
\ir ../540_filter_lists.sql
\ir ../550_list_views.sql
INSERT INTO qzschemaver (id, ver, dtime) VALUES (1, 2, to_char(now() AT TIME ZONE 'UTC', 'YYYY/MM/DD HH24:MI:SS'))
  ON CONFLICT (id) DO UPDATE SET ver = excluded.ver, dtime = excluded.dtime;
