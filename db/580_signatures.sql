-- The signatures users keep on the server: one row per signature image,
-- identified by the server id and a sign id from the id counter "SignID";
-- memberid is the owner. The folder service reads only these three; the
-- client fills the others (a name, a description, when it was made). The
-- image file lives under the home directory (file kind 5074).
CREATE TABLE IF NOT EXISTS sign (
  svrid         char(10) NOT NULL,
  signid        qz_uint32 NOT NULL,
  memberid      char(10) NOT NULL,
  name          varchar(100),
  dscpt         varchar(255),
  creationdtime varchar(19),
  PRIMARY KEY (svrid, signid)
);
ALTER TABLE sign ADD COLUMN IF NOT EXISTS dscpt varchar(255);
ALTER TABLE sign ADD COLUMN IF NOT EXISTS creationdtime varchar(19);
CREATE INDEX IF NOT EXISTS sign_member ON sign (memberid);
