-- The organisation and the folders, each fact in one table:
--   member          every member: users, departments, user groups, roles,
--                   authority groups, user-group hierarchies; the trees of
--                   departments and groups (parentdeptid) and their managers
--   memberinfo      the settings of a user-group hierarchy
--   usrgrpprtcp     who takes part in a user group, role or authority group
--   fldrlist        the folder tree
--   fldrmemberlist  the authority of a participant on a folder
--   fldrmanagerlist the managers of a folder and their sub-folder rights
-- A grant names a participant: a member ('U'), a department ('D', covering
-- its members and the members of the departments below it) or a user group
-- ('G', covering its members and the members of the groups below it).
-- Every upward walk over the trees goes through qz_org_walk_step, which
-- stops a broken parent link (a loop or a chain deeper than 64) with an
-- error instead of walking on.

-- A member: a user ('U'), a department ('D'), a user group ('G'), a role
-- ('R'), an authority group ('A'), a user-group hierarchy ('H') or a system
-- member ('S').
-- Place in the trees: deptid is a user's department and a user group's
-- hierarchy; parentdeptid is the department above a department and the
-- group above a user group (or, for a group at the top of a hierarchy, the
-- hierarchy itself); managerid is the manager of a department or a group;
-- disporder orders siblings; deptcode is a department's code; memberinfoid
-- names the member's memberinfo row ("0000000000" or NULL: none).
-- Login data: loginid (unique),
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
  etcinfo           integer NOT NULL DEFAULT 0,
  parentdeptid      char(10),
  managerid         char(10),
  disporder         integer NOT NULL DEFAULT 0,
  memberinfoid      char(10),
  deptcode          varchar(100)
);
-- Members whose absence surrogate is a given member.
CREATE INDEX IF NOT EXISTS member_abssurrogater ON member (abssurrogater);
-- The children of a department or group; the members of a department or
-- hierarchy.
CREATE INDEX IF NOT EXISTS member_parentdeptid ON member (parentdeptid);
CREATE INDEX IF NOT EXISTS member_deptid ON member (deptid);

-- The settings of a user-group hierarchy, keyed by the hierarchy's member
-- id: dupusrflag 'T' lets a user be in several groups of it, dupnameflag
-- 'T' lets two groups share a name, managerrule and headofregion how its
-- managers are found.
CREATE TABLE IF NOT EXISTS memberinfo (
  memberid     char(10) PRIMARY KEY,
  dupusrflag   char(1) NOT NULL DEFAULT 'F',
  dupnameflag  char(1) NOT NULL DEFAULT 'F',
  managerrule  char(1),
  headofregion char(1)
);

-- Participants of a user group or role (users 'U' and departments 'D')
-- and of an authority group (also groups 'G' and hierarchies 'H');
-- checksub 'T' takes the sub-units of the participant in too; disporder
-- orders the participants.
CREATE TABLE IF NOT EXISTS usrgrpprtcp (
  usrgrpid  char(10) NOT NULL,
  prtcp     char(10) NOT NULL,
  prtcptype char(1) NOT NULL DEFAULT 'U',
  checksub  char(1) NOT NULL DEFAULT 'F',
  disporder integer NOT NULL DEFAULT 0,
  PRIMARY KEY (usrgrpid, prtcp)
);
-- The groups a participant takes part in.
CREATE INDEX IF NOT EXISTS usrgrpprtcp_prtcp ON usrgrpprtcp (prtcp, prtcptype);

-- One folder. inherittype 'Y': the folder takes the grants of its parent
-- for every participant that has no grant of its own on it.
CREATE TABLE IF NOT EXISTS fldrlist (
  svrid         char(10) NOT NULL,
  fldrid        qz_uint32 NOT NULL,
  type          char(1) NOT NULL,
  ispublic      char(1) NOT NULL DEFAULT 'N',
  inherittype   char(1) NOT NULL DEFAULT 'Y',
  parentfldrid  qz_uint32 NOT NULL DEFAULT 0,
  disporder     integer NOT NULL DEFAULT 0,
  creatorid     char(10),
  ver           integer NOT NULL DEFAULT 0,
  name          varchar(100),
  dscpt         varchar(255),
  prjid         qz_uint32 NOT NULL DEFAULT 0,
  creatorname   varchar(100),
  creationdtime char(19),
  PRIMARY KEY (svrid, fldrid)
);

-- The authority bits of a participant (memberid, of member type `type`) on
-- a folder; name is the participant's name as the folder service showed it,
-- excludeflag and disporder are kept for it and not read here.
CREATE TABLE IF NOT EXISTS fldrmemberlist (
  svrid       char(10) NOT NULL,
  fldrid      qz_uint32 NOT NULL,
  memberid    char(10) NOT NULL,
  type        char(1) NOT NULL,
  excludeflag char(1) NOT NULL DEFAULT 'F',
  auth        qz_uint32 NOT NULL,
  disporder   integer NOT NULL DEFAULT 0,
  name        varchar(100),
  PRIMARY KEY (svrid, fldrid, memberid)
);
-- The folders a participant has grants on.
CREATE INDEX IF NOT EXISTS fldrmemberlist_member ON fldrmemberlist (memberid, type);

-- Folder managers (managerid of member type managertype) with the
-- sub-folder rights they hold (auth): a participant who may create, delete
-- and modify the sub-folders of a folder sees the folder itself.
CREATE TABLE IF NOT EXISTS fldrmanagerlist (
  svrid       char(10) NOT NULL,
  fldrid      qz_uint32 NOT NULL,
  managerid   char(10) NOT NULL,
  managertype char(1) NOT NULL DEFAULT 'U',
  auth        qz_uint32 NOT NULL DEFAULT 0,
  name        varchar(100),
  PRIMARY KEY (svrid, fldrid, managerid)
);

-- One step of an upward walk over a tree of the organisation or the
-- folders: true when the walk may go from the ids met so far (i_path, the
-- start first) to i_next. A parent met before or a chain deeper than 64 is
-- a broken parent link: the walk fails with SQLSTATE 22030 naming the id,
-- never loops and never returns a cut list as if it were whole.
CREATE OR REPLACE FUNCTION qz_org_walk_step(i_path text[], i_next text)
RETURNS boolean LANGUAGE plpgsql IMMUTABLE AS $$
BEGIN
  IF i_next IS NULL OR btrim(i_next) = '' THEN
    RETURN false;
  END IF;
  IF i_next = ANY (i_path) THEN
    RAISE EXCEPTION 'parent link loops at % (walk %)', i_next, array_to_string(i_path, ' > ')
      USING ERRCODE = '22030';
  END IF;
  IF cardinality(i_path) >= 64 THEN
    RAISE EXCEPTION 'parent chain deeper than 64 at % (from %)', i_next, i_path[1]
      USING ERRCODE = '22030';
  END IF;
  RETURN true;
END
$$;

-- The participants a member acts as: itself, its department and the
-- departments above it, its user groups and the groups above them ('G'),
-- the authority groups it takes part in ('A'). Each
-- argument is the member id; the ancestor arguments default to the direct ones.
CREATE OR REPLACE FUNCTION qz_member_prtcps(i_userid text, i_deptuserid text, i_grpuserid text,
                                            i_pdeptuserid text DEFAULT NULL, i_pgrpuserid text DEFAULT NULL)
RETURNS TABLE (prtcpid char(10), prtcptype char(1)) LANGUAGE sql STABLE AS $$
  WITH RECURSIVE
    updept(deptid, path) AS (
      SELECT m.deptid, ARRAY[m.deptid::text] FROM member m
       WHERE m.memberid = coalesce(i_pdeptuserid, i_deptuserid) AND m.deptid IS NOT NULL
      UNION ALL
      SELECT d.parentdeptid, u.path || d.parentdeptid::text FROM member d JOIN updept u ON d.memberid = u.deptid
       WHERE d.type = 'D' AND qz_org_walk_step(u.path, d.parentdeptid)),
    upgrp(usrgrpid, path) AS (
      SELECT g.usrgrpid, ARRAY[g.usrgrpid::text] FROM usrgrpprtcp g
       WHERE g.prtcp = coalesce(i_pgrpuserid, i_grpuserid) AND g.prtcptype = 'U'
      UNION ALL
      SELECT p.parentdeptid, u.path || p.parentdeptid::text FROM member p JOIN upgrp u ON p.memberid = u.usrgrpid
       WHERE p.type IN ('G', 'R') AND qz_org_walk_step(u.path, p.parentdeptid))
  SELECT i_userid::char(10), 'U'::char(1)
  UNION SELECT m.deptid, 'D' FROM member m WHERE m.memberid = i_deptuserid AND m.deptid IS NOT NULL
  UNION SELECT g.usrgrpid, CASE WHEN t.type = 'A' THEN 'A' ELSE 'G' END
          FROM usrgrpprtcp g LEFT JOIN member t ON t.memberid = g.usrgrpid
         WHERE g.prtcp = i_grpuserid AND g.prtcptype = 'U'
  UNION SELECT deptid, 'D' FROM updept
  UNION SELECT u.usrgrpid, CASE WHEN t.type = 'A' THEN 'A' ELSE 'G' END
          FROM upgrp u LEFT JOIN member t ON t.memberid = u.usrgrpid
         WHERE t.type IS DISTINCT FROM 'H'
$$;

-- Every grant in force on every folder: the folder's own rows and, down
-- each chain of inheriting folders, the rows of its ancestors that the
-- folder does not override. A folder met twice on one chain (a broken
-- parent link) fails the query (qz_org_walk_step).
CREATE OR REPLACE FUNCTION qz_eff_fldrauth()
RETURNS TABLE (svrid char(10), fldrid bigint, prtcpid char(10), prtcptype char(1), auth bigint)
LANGUAGE sql STABLE AS $$
  WITH RECURSIVE eff(svrid, fldrid, prtcpid, prtcptype, auth, path) AS (
    SELECT a.svrid, a.fldrid::bigint, a.memberid, a.type, a.auth::bigint, ARRAY[a.fldrid::text] FROM fldrmemberlist a
    UNION ALL
    SELECT f.svrid, f.fldrid::bigint, e.prtcpid, e.prtcptype, e.auth, e.path || f.fldrid::text
      FROM fldrlist f JOIN eff e ON f.svrid = e.svrid AND f.parentfldrid = e.fldrid
     WHERE f.inherittype = 'Y' AND f.fldrid <> 0 AND qz_org_walk_step(e.path, f.fldrid::text)
       AND NOT EXISTS (SELECT 1 FROM fldrmemberlist o
                        WHERE o.svrid = f.svrid AND o.fldrid = f.fldrid
                          AND o.memberid = e.prtcpid AND o.type = e.prtcptype))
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
CREATE OR REPLACE PROCEDURE sp_check_parentfldrlist(IN i_fldrid bigint)
LANGUAGE plpgsql AS $$ BEGIN NULL; END $$;
CREATE OR REPLACE PROCEDURE sp_check_all_parentfldrlist(IN i_parentfldrid bigint)
LANGUAGE plpgsql AS $$ BEGIN NULL; END $$;
