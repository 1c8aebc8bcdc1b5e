-- Login sessions and single-sign-on keys.

-- One row per member and device: the session every server of the cluster
-- accepts for that member on that device. logincnt counts the logins that
-- share the session; logindtime is the UTC text "YYYY/MM/DD hh:mm:ss" of the
-- latest login or access. A second insert for the same member and device
-- fails with a unique violation, which the login turns into joining or
-- taking over the row.
CREATE TABLE IF NOT EXISTS usrsession (
  memberid   char(10) NOT NULL,
  device     varchar(10) NOT NULL,
  sessionkey varchar(50) NOT NULL,
  ipaddr     varchar(255),
  logincnt   integer NOT NULL DEFAULT 1,
  logindtime varchar(19),
  PRIMARY KEY (memberid, device)
);
CREATE INDEX IF NOT EXISTS usrsession_key ON usrsession (memberid, sessionkey);

-- Single-sign-on keys: a key of a category names one member.
CREATE TABLE IF NOT EXISTS ssouser (
  category  varchar(256) NOT NULL,
  publickey varchar(1000) NOT NULL,
  memberid  char(10) NOT NULL,
  PRIMARY KEY (category, publickey)
);
