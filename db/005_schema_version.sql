-- The version of db/ a database was made with: one row, written when the
-- database is made (scripts/pgcluster.sh, from db/schema_version) and
-- raised by the step of db/migrate/ that brings an older database forward.
-- A database without the table was made before versions were kept: it is
-- of version 1.
CREATE TABLE IF NOT EXISTS qzschemaver (
  id    integer PRIMARY KEY CHECK (id = 1),
  ver   integer NOT NULL,
  dtime varchar(19)
);
