-- Older names of organisation facts, kept as views for the readers outside
-- the folder service that name them: SQL written by others (statements of
-- the database-procedure service, SQL activities). Each view is a plain
-- projection of the one table that holds the fact (120_folder_auth.sql),
-- so a write through it lands in that table and nothing is kept twice.

-- Departments: member rows of type 'D'. A row written here takes the type
-- 'D' unless it names another.
CREATE OR REPLACE VIEW dept AS
  SELECT m.memberid AS deptid, m.name, m.parentdeptid, m.managerid, m.deptcode, m.type
    FROM member m WHERE m.type = 'D';
ALTER VIEW dept ALTER COLUMN type SET DEFAULT 'D';
