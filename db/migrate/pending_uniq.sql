-- Job title names become a unique key of the table (checked at the commit).
-- Existing rows are kept as they are: when two job titles already share a
-- name, the key is not added and a warning names the names; the folder
-- service keeps new names unique under its lock either way, and the key is
-- added by running this step again once the names differ.
\ir ../340_definition_checks.sql
