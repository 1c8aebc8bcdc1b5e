-- Older names of organisation facts, kept as views for the SQL activities
-- that name them. Each view is a plain projection of the one table that
-- holds the fact (120_folder_auth.sql), so nothing is kept twice. The
-- activities' role may only read views (990_client_sql_roles.sql): the
-- facts are written by the folder service into their tables.

-- Departments: member rows of type 'D'. A row written here by the tables'
-- owner takes the type 'D' unless it names another.
CREATE OR REPLACE VIEW dept AS
  SELECT m.memberid AS deptid, m.name, m.parentdeptid, m.managerid, m.deptcode, m.type
    FROM member m WHERE m.type = 'D';
ALTER VIEW dept ALTER COLUMN type SET DEFAULT 'D';
