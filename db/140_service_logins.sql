-- Logins the server uses on behalf of others: a member's login to a
-- single-sign-on service, and the system login of a document-management
-- server. Secrets are stored enciphered (three decimal digits per byte).

CREATE TABLE IF NOT EXISTS membersso (
  svcsvrid  char(10) NOT NULL,
  memberid  char(10) NOT NULL,
  svctype   varchar(10) NOT NULL,
  loginid   varchar(100),
  logininfo varchar(2304),
  PRIMARY KEY (svcsvrid, memberid, svctype)
);

CREATE TABLE IF NOT EXISTS edmssvr (
  svrid   char(10) PRIMARY KEY,
  loginid varchar(100),
  passwd  varchar(2304)
);
