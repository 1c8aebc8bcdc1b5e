-- Older names of organisation and folder facts, kept as views for the
-- readers outside the folder service that name them: SQL written by
-- others (statements of the database-procedure service, SQL activities)
-- and the tests' fixtures. Each view is a plain projection of the one table
-- that holds the fact (120_folder_auth.sql), so a write through it lands in
-- that table and nothing is kept twice.

-- Departments: member rows of type 'D'. A row written here takes the type
-- 'D' unless it names another.
CREATE OR REPLACE VIEW dept AS
  SELECT m.memberid AS deptid, m.name, m.parentdeptid, m.managerid, m.deptcode, m.type
    FROM member m WHERE m.type = 'D';
ALTER VIEW dept ALTER COLUMN type SET DEFAULT 'D';

-- User groups and roles: member rows of type 'G' or 'R', the group above
-- in parentdeptid.
CREATE OR REPLACE VIEW usrgrp AS
  SELECT m.memberid AS usrgrpid, m.name, m.parentdeptid AS parentusrgrpid, m.managerid, m.type
    FROM member m WHERE m.type IN ('G', 'R');
ALTER VIEW usrgrp ALTER COLUMN type SET DEFAULT 'G';

-- The folder tree.
CREATE OR REPLACE VIEW fldr AS
  SELECT f.svrid, f.fldrid, f.type, f.ispublic, f.inherittype, f.parentfldrid, f.disporder, f.creatorid, f.ver,
         f.name, f.dscpt, f.prjid, f.creatorname, f.creationdtime
    FROM fldrlist f;

-- Grants on folders and the managers' sub-folder rights.
CREATE OR REPLACE VIEW fldrauth AS
  SELECT a.svrid, a.fldrid, a.memberid AS prtcpid, a.type AS prtcptype, a.auth FROM fldrmemberlist a;
CREATE OR REPLACE VIEW fldrmngr AS
  SELECT a.svrid, a.fldrid, a.managerid AS prtcpid, a.managertype AS prtcptype, a.auth FROM fldrmanagerlist a;
