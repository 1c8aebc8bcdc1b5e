-- Logins the server uses on behalf of others, and the outside servers it
-- calls. Secrets are stored enciphered (three decimal digits per byte, so
-- 768 characters take 2304).

-- A member's login to a single-sign-on service: one row per member,
-- service server and service type ("EDMS", "PKI", "NT", "SCRIPT", ...).
-- Reserved member ids hold the server's own secrets ("9999999999" with
-- service server "PASSWD_ENC"). publickey is the key by which a login of the
-- service type (the single-sign-on category: "PKI", "NT", "MOBILE", ...)
-- names the member; a key names one member within its type. The one row of
-- type "MASTER" holds in logininfo the salted hash of the master password
-- that trusted web tiers log members in with (never the password itself).
CREATE TABLE IF NOT EXISTS sso (
  memberid  char(10) NOT NULL,
  svcsvrid  varchar(10) NOT NULL,
  svctype   varchar(10) NOT NULL,
  loginid   varchar(100),
  logininfo varchar(2304),
  publickey varchar(1000),
  PRIMARY KEY (memberid, svcsvrid, svctype)
);
-- The member of a key of a category.
CREATE UNIQUE INDEX IF NOT EXISTS sso_publickey ON sso (svctype, publickey);

-- Portal (Vistrel) lists. A portlet (a list a trusted web tier shows) logs
-- its users in by a token naming the list's id and an identity value:
-- identitymap names the member attribute the value is compared with
-- ("loginid", "shortname", "email", "customa" to "custome"), authmethod
-- beginning with 'M' checks the login's password against the master
-- password, anything else against the member's own.
CREATE TABLE IF NOT EXISTS vistrellist (
  id          varchar(10) PRIMARY KEY,
  type        char(1),
  name        varchar(100),
  identitymap varchar(20),
  authmethod  varchar(10),
  -- The portal lists: subclass, the menu the item belongs to (parentid),
  -- description, owner and display order.
  subclass    varchar(10),
  parentid    char(10),
  dscpt       varchar(255),
  owner       char(10),
  disporder   integer NOT NULL DEFAULT 0
);
-- A database made before the portal lists gains their columns.
ALTER TABLE vistrellist ADD COLUMN IF NOT EXISTS subclass varchar(10);
ALTER TABLE vistrellist ADD COLUMN IF NOT EXISTS parentid char(10);
ALTER TABLE vistrellist ADD COLUMN IF NOT EXISTS dscpt varchar(255);
ALTER TABLE vistrellist ADD COLUMN IF NOT EXISTS owner char(10);
ALTER TABLE vistrellist ADD COLUMN IF NOT EXISTS disporder integer NOT NULL DEFAULT 0;
-- Package settings (etcinfo) and who made and last changed a row, when.
ALTER TABLE vistrellist ADD COLUMN IF NOT EXISTS etcinfo varchar(1000);
ALTER TABLE vistrellist ADD COLUMN IF NOT EXISTS creationdtime varchar(19);
ALTER TABLE vistrellist ADD COLUMN IF NOT EXISTS modifydtime varchar(19);
ALTER TABLE vistrellist ADD COLUMN IF NOT EXISTS creator char(10);
ALTER TABLE vistrellist ADD COLUMN IF NOT EXISTS modifier char(10);
ALTER TABLE vistrellist ADD COLUMN IF NOT EXISTS creatorname varchar(100);
ALTER TABLE vistrellist ADD COLUMN IF NOT EXISTS modifiername varchar(100);

-- Outside servers of one service type each (svctype "EDMS", "BIS", "LDAP",
-- "EJB", "TRST_CLNT", "REPORT", "WEBMAKER", "WORKSPACE"): document
-- management servers reached through their bridge at ipaddr:svrport
-- (ssoflag 'T': members call it with their own single-sign-on login, else
-- with loginid/passwd, the server's system login), and the EAI adapter
-- and other web services reached at url with loginid/passwd. type names
-- the adapter kind of a document management server. The name is unique
-- within a service type.
CREATE TABLE IF NOT EXISTS va_svr (
  svrid    char(10) PRIMARY KEY,
  name     varchar(512) NOT NULL,
  svctype  varchar(10),
  type     char(1),
  ipaddr   varchar(1024),
  svrport  integer NOT NULL DEFAULT 0,
  url      varchar(255),
  ssoflag  char(1) NOT NULL DEFAULT 'F',
  loginid  varchar(100),
  passwd   varchar(2304)
);
-- An outside server by name (interface activities name their EAI adapter).
CREATE INDEX IF NOT EXISTS va_svr_name ON va_svr (name, svctype);

-- The SSL flag of a stored LDAP directory server (svctype "LDAP"), as the
-- LDAP service takes it with a preview request.
ALTER TABLE va_svr ADD COLUMN IF NOT EXISTS sslflag varchar(9);
