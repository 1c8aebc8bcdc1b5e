-- Members, departments, user groups, the folder tree and the authority
-- grants on folders. A grant names a participant: a member ('U'), a
-- department ('D', covering its members and the members of the departments
-- below it) or a user group ('G', covering its members and the members of
-- the groups below it).

CREATE TABLE IF NOT EXISTS dept (
  deptid       char(10) PRIMARY KEY,
  name         varchar(100),
  parentdeptid char(10),
  managerid    char(10)
);

-- A member: a user ('U'), a department ('D'), a user group ('G'), a role
-- ('R') or a system member ('S'), with its login data: loginid (unique),
-- state 'N' usable, 'L' locked, anything else unusable; passwd holds the
-- salted password hash ("$argon2id$..."), never the password;
-- passwdfailcnt counts wrong passwords in a row; changepasswd 'T' asks for a
-- new password at the next login; passwddtime is the UTC text
-- "YYYY/MM/DD hh:mm:ss" of the last change; passwdneverexpire 'T' exempts
-- the password from ageing.
-- The engine reads a member's name, department name and job title (kept in
-- the row), e-mail and mobile addresses, and its absence: isabsent 'T'
-- between absstartdtime and absenddtime (UTC texts, both inclusive), while
-- abssurrogater, the member's absence surrogate, acts for it on its work
-- items and receives its mail.
-- A trusted web tier may name a member by one of its identity attributes
-- (shortname, email, customa to custome) instead of its login id. etcinfo
-- holds flag bits: 1 the HTML preference, 4 the member may log in by
-- Kerberos single sign-on.
CREATE TABLE IF NOT EXISTS member (
  memberid          char(10) PRIMARY KEY,
  name              varchar(100),
  type              char(1) NOT NULL DEFAULT 'U',
  deptid            char(10),
  deptname          varchar(100),
  jobtitleid        char(10),
  jobtitlename      varchar(100),
  loginid           varchar(100) UNIQUE,
  state             char(1) NOT NULL DEFAULT 'N',
  svrid             char(10),
  ldapdn            varchar(512),
  passwd            varchar(256),
  passwdfailcnt     integer NOT NULL DEFAULT 0,
  changepasswd      char(1) NOT NULL DEFAULT 'F',
  passwddtime       varchar(19),
  passwdneverexpire char(1) NOT NULL DEFAULT 'F',
  email             varchar(100),
  isabsent          char(1) NOT NULL DEFAULT 'F',
  absstartdtime     varchar(19),
  absenddtime       varchar(19),
  abssurrogater     char(10),
  carrier           varchar(100),
  reminderdelivery  varchar(10),
  cell              varchar(20),
  shortname         varchar(100),
  customa           varchar(255),
  customb           varchar(255),
  customc           varchar(255),
  customd           varchar(255),
  custome           varchar(255),
  etcinfo           integer NOT NULL DEFAULT 0
);
-- Members whose absence surrogate is a given member.
CREATE INDEX IF NOT EXISTS member_abssurrogater ON member (abssurrogater);

CREATE TABLE IF NOT EXISTS usrgrp (
  usrgrpid       char(10) PRIMARY KEY,
  name           varchar(100),
  parentusrgrpid char(10)
);

-- Participants of a user group or role: users ('U') and departments ('D').
CREATE TABLE IF NOT EXISTS usrgrpprtcp (
  usrgrpid  char(10) NOT NULL,
  prtcp     char(10) NOT NULL,
  prtcptype char(1) NOT NULL DEFAULT 'U',
  PRIMARY KEY (usrgrpid, prtcp)
);
-- The groups a participant takes part in.
CREATE INDEX IF NOT EXISTS usrgrpprtcp_prtcp ON usrgrpprtcp (prtcp, prtcptype);

-- One folder. inherittype 'Y': the folder takes the grants of its parent
-- for every participant that has no grant of its own on it.
CREATE TABLE IF NOT EXISTS fldr (
  svrid         char(10) NOT NULL,
  fldrid        integer NOT NULL,
  type          char(1) NOT NULL,
  ispublic      char(1) NOT NULL DEFAULT 'N',
  inherittype   char(1) NOT NULL DEFAULT 'Y',
  parentfldrid  integer NOT NULL DEFAULT 0,
  disporder     integer NOT NULL DEFAULT 0,
  creatorid     char(10),
  ver           integer NOT NULL DEFAULT 0,
  name          varchar(100),
  dscpt         varchar(255),
  prjid         integer NOT NULL DEFAULT 0,
  creatorname   varchar(100),
  creationdtime char(19),
  PRIMARY KEY (svrid, fldrid)
);

-- Authority bits of a participant on a folder.
CREATE TABLE IF NOT EXISTS fldrauth (
  svrid     char(10) NOT NULL,
  fldrid    integer NOT NULL,
  prtcpid   char(10) NOT NULL,
  prtcptype char(1) NOT NULL,
  auth      bigint NOT NULL,
  PRIMARY KEY (svrid, fldrid, prtcpid, prtcptype)
);

-- Folder managers: a participant who may create, delete and modify the
-- sub-folders of a folder sees the folder itself.
CREATE TABLE IF NOT EXISTS fldrmngr (
  svrid     char(10) NOT NULL,
  fldrid    integer NOT NULL,
  prtcpid   char(10) NOT NULL,
  prtcptype char(1) NOT NULL,
  auth      bigint NOT NULL,
  PRIMARY KEY (svrid, fldrid, prtcpid, prtcptype)
);

-- The participants a member acts as: itself, its department and the
-- departments above it, its user groups and the groups above them. Each
-- argument is the member id; the ancestor arguments default to the direct ones.
CREATE OR REPLACE FUNCTION qz_member_prtcps(i_userid text, i_deptuserid text, i_grpuserid text,
                                            i_pdeptuserid text DEFAULT NULL, i_pgrpuserid text DEFAULT NULL)
RETURNS TABLE (prtcpid char(10), prtcptype char(1)) LANGUAGE sql STABLE AS $$
  WITH RECURSIVE
    updept(deptid, depth) AS (
      SELECT m.deptid, 0 FROM member m
       WHERE m.memberid = coalesce(i_pdeptuserid, i_deptuserid) AND m.deptid IS NOT NULL
      UNION ALL
      SELECT d.parentdeptid, u.depth + 1 FROM dept d JOIN updept u ON d.deptid = u.deptid
       WHERE d.parentdeptid IS NOT NULL AND u.depth < 64),
    upgrp(usrgrpid, depth) AS (
      SELECT g.usrgrpid, 0 FROM usrgrpprtcp g
       WHERE g.prtcp = coalesce(i_pgrpuserid, i_grpuserid) AND g.prtcptype = 'U'
      UNION ALL
      SELECT p.parentusrgrpid, u.depth + 1 FROM usrgrp p JOIN upgrp u ON p.usrgrpid = u.usrgrpid
       WHERE p.parentusrgrpid IS NOT NULL AND u.depth < 64)
  SELECT i_userid::char(10), 'U'::char(1)
  UNION SELECT m.deptid, 'D' FROM member m WHERE m.memberid = i_deptuserid AND m.deptid IS NOT NULL
  UNION SELECT g.usrgrpid, 'G' FROM usrgrpprtcp g WHERE g.prtcp = i_grpuserid AND g.prtcptype = 'U'
  UNION SELECT deptid, 'D' FROM updept
  UNION SELECT usrgrpid, 'G' FROM upgrp
$$;

-- Every grant in force on every folder: the folder's own rows and, down
-- each chain of inheriting folders, the rows of its ancestors that the
-- folder does not override.
CREATE OR REPLACE FUNCTION qz_eff_fldrauth()
RETURNS TABLE (svrid char(10), fldrid integer, prtcpid char(10), prtcptype char(1), auth bigint)
LANGUAGE sql STABLE AS $$
  WITH RECURSIVE eff(svrid, fldrid, prtcpid, prtcptype, auth, depth) AS (
    SELECT a.svrid, a.fldrid, a.prtcpid, a.prtcptype, a.auth, 0 FROM fldrauth a
    UNION ALL
    SELECT f.svrid, f.fldrid, e.prtcpid, e.prtcptype, e.auth, e.depth + 1
      FROM fldr f JOIN eff e ON f.svrid = e.svrid AND f.parentfldrid = e.fldrid
     WHERE f.inherittype = 'Y' AND f.fldrid <> 0 AND e.depth < 64
       AND NOT EXISTS (SELECT 1 FROM fldrauth o
                        WHERE o.svrid = f.svrid AND o.fldrid = f.fldrid
                          AND o.prtcpid = e.prtcpid AND o.prtcptype = e.prtcptype))
  SELECT svrid, fldrid, prtcpid, prtcptype, auth FROM eff
$$;

-- Parent lists marked for a rebuild: a folder ('F', with its server id) or
-- a participant ('U', 'D', 'G'; svrid empty). Servers that refresh the
-- lists themselves mark them here when the trees change.
CREATE TABLE IF NOT EXISTS parentdirty (
  listtype char(1) NOT NULL CHECK (listtype IN ('F', 'U', 'D', 'G')),
  svrid    varchar(10) NOT NULL DEFAULT '',
  objid    varchar(20) NOT NULL,
  PRIMARY KEY (listtype, svrid, objid)
);

-- Refreshers of the derived parent lists. The authority queries above walk
-- the trees on every read, so nothing is kept that could go stale: the
-- procedures accept the calls of servers configured to refresh the lists
-- themselves and have nothing to do.
CREATE OR REPLACE PROCEDURE sp_check_parentusrgrplist(IN i_userid varchar, IN i_usrgrpid varchar)
LANGUAGE plpgsql AS $$ BEGIN NULL; END $$;
CREATE OR REPLACE PROCEDURE sp_check_parentdeptlist(IN i_userid varchar, IN i_deptid varchar)
LANGUAGE plpgsql AS $$ BEGIN NULL; END $$;
CREATE OR REPLACE PROCEDURE sp_check_parentfldrlist(IN i_fldrid integer)
LANGUAGE plpgsql AS $$ BEGIN NULL; END $$;
CREATE OR REPLACE PROCEDURE sp_check_all_parentfldrlist(IN i_parentfldrid integer)
LANGUAGE plpgsql AS $$ BEGIN NULL; END $$;
