-- The signatures users keep on the server: one row per signature image,
-- identified by the server id and a sign id from the id counter "SignID";
-- memberid is the owner. The image file lives under the home directory.
CREATE TABLE IF NOT EXISTS sign (
  svrid    char(10) NOT NULL,
  signid   integer NOT NULL,
  memberid char(10) NOT NULL,
  name     varchar(100),
  PRIMARY KEY (svrid, signid)
);
CREATE INDEX IF NOT EXISTS sign_member ON sign (memberid);
