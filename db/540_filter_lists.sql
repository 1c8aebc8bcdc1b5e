-- Tables and columns the list builders' statements read (db/query/54x_*.txt)
-- that no earlier file defines: employee numbers, the managers of the
-- organisation, check-out locks, project
-- rows, publication folders, portal items, the LDAP synchronisation audit,
-- tab definitions of process forms, custom-attribute template items,
-- enumerations and template levels, and comment types.

-- Employee number of a member (lists by it; a department's code is
-- member.deptcode).
ALTER TABLE member ADD COLUMN IF NOT EXISTS empno varchar(100);
CREATE INDEX IF NOT EXISTS member_empno ON member (empno);
CREATE INDEX IF NOT EXISTS member_deptcode ON member (deptcode);

-- The type a comment was written as (up to 256 characters).
ALTER TABLE cmnt ADD COLUMN IF NOT EXISTS type varchar(256);

-- Further managers of an organisation unit (memberid: a department, a
-- user-group hierarchy or a member) beside the one of its member row; the
-- managers of folders are in fldrmanagerlist (120_folder_auth.sql).
CREATE TABLE IF NOT EXISTS orgmanagerlist (
  svrid     char(10) NOT NULL,
  memberid  char(10) NOT NULL,
  managerid char(10) NOT NULL,
  PRIMARY KEY (svrid, memberid, managerid)
);

-- The edit lock of an object, one row per locked node: type the check-out
-- type letter of the folder service (docs/folder-commands.md: 'F' folders,
-- the whole tree under the node "9000000000"; 'O' a department and what is
-- below it; 'G' a user group; 'H' a user-group hierarchy; 'S' the system
-- settings; ...); nodeid the object's id as text; memberid and membername
-- the member holding it since dtime (UTC, "YYYY/MM/DD HH:MM:SS"); prjid its
-- project (0 none).
CREATE TABLE IF NOT EXISTS checkout (
  svrid      char(10) NOT NULL,
  type       char(1) NOT NULL,
  nodeid     varchar(10) NOT NULL,
  memberid   char(10),
  membername varchar(100),
  prjid      qz_uint32 NOT NULL DEFAULT 0,
  dtime      varchar(19),
  PRIMARY KEY (svrid, type, nodeid)
);
CREATE INDEX IF NOT EXISTS checkout_member ON checkout (memberid);

-- A publication folder of a project: fldrid the project (a project is a
-- folder), publishfldrid the operational folder its objects may be
-- published to. prjid, type and name are kept for rows of older
-- installations; the publication commands read the folder's type and
-- name from fldrlist.
CREATE TABLE IF NOT EXISTS publishfldr (
  svrid         char(10) NOT NULL,
  publishfldrid qz_uint32 NOT NULL,
  fldrid        qz_uint32 NOT NULL,
  prjid         qz_uint32 NOT NULL DEFAULT 0,
  type          char(1),
  name          varchar(100),
  PRIMARY KEY (svrid, publishfldrid, fldrid)
);

-- One run of an LDAP synchronisation package.
CREATE TABLE IF NOT EXISTS ldapauditinfo (
  packageid char(10) NOT NULL,
  execseq   integer NOT NULL,
  dtime     varchar(19),
  result    integer NOT NULL DEFAULT 0,
  message   varchar(1000),
  PRIMARY KEY (packageid, execseq)
);

-- Tabs of process forms, their parameters, and the tabs a definition
-- family shows by tab type. isdefault 'T': shown by every definition.
CREATE TABLE IF NOT EXISTS tabdef (
  svrid     char(10) NOT NULL,
  tabdefid  qz_uint32 NOT NULL,
  name      varchar(100),
  type      char(1),
  url       varchar(1024),
  isdefault char(1) NOT NULL DEFAULT 'F',
  disporder integer NOT NULL DEFAULT 0,
  show      varchar(10),
  method    varchar(10),
  dscpt     varchar(1000),
  PRIMARY KEY (svrid, tabdefid)
);
CREATE TABLE IF NOT EXISTS tabparamdef (
  svrid    char(10) NOT NULL,
  tabdefid qz_uint32 NOT NULL,
  paramseq integer NOT NULL,
  name     varchar(100),
  value    varchar(1000),
  dscpt    varchar(1000),
  PRIMARY KEY (svrid, tabdefid, paramseq)
);
CREATE TABLE IF NOT EXISTS proctabdef (
  svrid        char(10) NOT NULL,
  orgprocdefid qz_uint32 NOT NULL,
  type         char(1) NOT NULL,
  tabdefid     qz_uint32 NOT NULL,
  disporder    integer NOT NULL DEFAULT 0,
  PRIMARY KEY (svrid, orgprocdefid, type, tabdefid)
);

-- Items of a custom-attribute template, the values of an enumerated item,
-- and the parent templates of a template.
-- An item and an enumeration row belong to one template version
-- (mdtmpltid) and carry its origin (orgmdtmpltid); objtype and objsubtype
-- name the kind of object that carries the attribute.
CREATE TABLE IF NOT EXISTS mditem (
  mdtmpltid    qz_uint32 NOT NULL,
  mditemseq    integer NOT NULL,
  name         varchar(100),
  valuetype    char(1),
  mdinfo       varchar(1000),
  svrid        char(10),
  orgmdtmpltid qz_uint32 NOT NULL DEFAULT 0,
  objtype      char(1),
  objsubtype   char(1),
  PRIMARY KEY (mdtmpltid, mditemseq)
);
CREATE TABLE IF NOT EXISTS enumdata (
  mdtmpltid    qz_uint32 NOT NULL,
  mditemseq    integer NOT NULL,
  enumdataseq  integer NOT NULL,
  value        varchar(1000),
  dispvalue    varchar(300),
  orgmdtmpltid qz_uint32 NOT NULL DEFAULT 0,
  PRIMARY KEY (mdtmpltid, mditemseq, enumdataseq)
);
CREATE TABLE IF NOT EXISTS parentmdtmplt (
  parentmdtmpltid qz_uint32 NOT NULL,
  mdtmpltid       qz_uint32 NOT NULL,
  PRIMARY KEY (parentmdtmpltid, mdtmpltid)
);
