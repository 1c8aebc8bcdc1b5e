-- Process instances and their work items as far as the folder-authority
-- conditions of the list queries read them.

CREATE TABLE IF NOT EXISTS procinst (
  svrid          char(10) NOT NULL,
  procid         integer NOT NULL,
  name           varchar(100),
  state          char(1) NOT NULL,
  instfldrid     integer NOT NULL DEFAULT 0,
  archivefldrid  integer NOT NULL DEFAULT 0,
  PRIMARY KEY (svrid, procid)
);

CREATE TABLE IF NOT EXISTS witem (
  svrid     char(10) NOT NULL,
  procid    integer NOT NULL,
  witemseq  integer NOT NULL,
  prtcpid   char(10),
  prtcptype char(1),
  cmpltusr  char(10),
  state     char(1) NOT NULL,
  PRIMARY KEY (svrid, procid, witemseq)
);
