-- The organisation as the folder service keeps it (55240, 55894).
--
-- A user's member information: one memberinfo row per user that has any of
-- the nine values, keyed by the user's own member id (member.memberinfoid
-- points to it, "0000000000" when there is none). The same table holds the
-- settings of a user-group hierarchy (120_folder_auth.sql).
ALTER TABLE memberinfo ADD COLUMN IF NOT EXISTS ida varchar(100);
ALTER TABLE memberinfo ADD COLUMN IF NOT EXISTS namea varchar(100);
ALTER TABLE memberinfo ADD COLUMN IF NOT EXISTS idb varchar(100);
ALTER TABLE memberinfo ADD COLUMN IF NOT EXISTS nameb varchar(100);
ALTER TABLE memberinfo ADD COLUMN IF NOT EXISTS customa varchar(255);
ALTER TABLE memberinfo ADD COLUMN IF NOT EXISTS customb varchar(255);
ALTER TABLE memberinfo ADD COLUMN IF NOT EXISTS customc varchar(255);
ALTER TABLE memberinfo ADD COLUMN IF NOT EXISTS customd varchar(255);
ALTER TABLE memberinfo ADD COLUMN IF NOT EXISTS custome varchar(255);

-- The version of a server's cached organisation list: verkey "8" the users
-- list, "9" the departments list. Advanced each time the list's cache file
-- is built again; a client whose copy carries the current version is sent
-- no file.
CREATE TABLE IF NOT EXISTS orglistver (
  svrid  char(10) NOT NULL,
  verkey varchar(2) NOT NULL,
  ver    integer NOT NULL DEFAULT 0,
  PRIMARY KEY (svrid, verkey)
);
