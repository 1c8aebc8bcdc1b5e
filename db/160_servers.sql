-- The servers of the installation, the installed patch levels and the
-- failures of queued commands.

-- One server of the cluster. type 'M' marks the row of the server whose
-- database this is (every server's initialisation writes dat/svrinfo.dat
-- from these rows and takes the 'M' row as its own); svrport its command
-- port, iscport the port it hands its services; loginid and passwd the
-- account other servers use to log in to it: passwd enciphered with the
-- system's string cipher (at most 50 characters in clear), deciphered only
-- into dat/svrinfo.dat, never leaving the server (registration replies and
-- logs leave it out); uri its web-service address for forwarded requests.
CREATE TABLE IF NOT EXISTS svr (
  svrid       char(10) PRIMARY KEY,
  name        varchar(100),
  ipaddr      varchar(255),
  svrport     integer NOT NULL DEFAULT 0,
  iscport     integer NOT NULL DEFAULT 0,
  type        char(1),
  uniquesvrid char(10),
  loginid     varchar(100),
  passwd      varchar(2304),
  uri         varchar(255)
);

-- An installed patch level: ver the level, modifydtime the UTC text of its
-- installation, product and status what the installer recorded. The server
-- logs them at start-up; nothing writes them but the installation.
CREATE TABLE IF NOT EXISTS ver (
  ver         varchar(79) PRIMARY KEY,
  modifydtime varchar(19),
  product     varchar(100),
  status      varchar(20)
);

-- A queued asynchronous engine command that failed: the server and the
-- time of the failure (the caller's text, milliseconds included), the queue
-- file that holds the command (relative to the home directory when it lies
-- under it), the user, command code and client address of the request, the
-- definition, instance and work item concerned (0 when none), the error
-- code and a description. Deleting a row also removes its queue file.
-- state is the scheduler's mail mark: 'N' not mailed yet, 'M' mailed (set
-- in the transaction that commits after the mail went out).
CREATE TABLE IF NOT EXISTS queueerrlog (
  svrid     char(10) NOT NULL,
  execdtime varchar(23) NOT NULL,
  filename  varchar(256) NOT NULL,
  usrid     char(10),
  cmd       integer NOT NULL DEFAULT 0,
  ipaddr    varchar(255),
  procdefid qz_uint32 NOT NULL DEFAULT 0,
  procid    qz_uint32 NOT NULL DEFAULT 0,
  witemseq  integer NOT NULL DEFAULT 0,
  errno     integer NOT NULL DEFAULT 0,
  dscpt     varchar(255),
  state     char(1) NOT NULL DEFAULT 'N',
  PRIMARY KEY (svrid, execdtime, filename)
);

-- The row of one failed queued command, for the catalogue insert 70015
-- ("insert into queueerrlog select * from qz_queueerrlog_row(i_svrid => %s,
-- ...)"), so that every value is bound; empty numbers give 0; a new row
-- is not mailed yet.
CREATE OR REPLACE FUNCTION qz_queueerrlog_row(
    i_svrid varchar, i_execdtime varchar, i_filename varchar, i_usrid varchar, i_cmd integer,
    i_ipaddr varchar, i_procdefid bigint, i_procid bigint, i_witemseq integer, i_errno integer,
    i_dscpt varchar)
RETURNS SETOF queueerrlog LANGUAGE sql IMMUTABLE AS $$
  SELECT i_svrid::char(10), i_execdtime::varchar(23), i_filename::varchar(256), i_usrid::char(10),
         coalesce(i_cmd, 0), i_ipaddr::varchar(255), coalesce(i_procdefid, 0), coalesce(i_procid, 0),
         coalesce(i_witemseq, 0), coalesce(i_errno, 0), left(i_dscpt, 255)::varchar(255), 'N'::char(1)
$$;
