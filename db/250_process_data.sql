-- Process data beside the instance rows: attachments, global variables and
-- definition-wide variable values.

-- An attachment of a process: its body is the stored file of mapid (or the
-- document dmdocid of server dmsvrid for a link). type 'G' general, 'H'
-- hidden mail attachment, 'S' signature, 'R' form, 'E' other work-item file;
-- gettype 'C' made by the server, 'P' from the parent, 'S' from a
-- sub-process; dmdocrtype 'N' local, 'L' link, 'C' local copy of a document.
CREATE TABLE IF NOT EXISTS attach (
  svrid             char(10) NOT NULL,
  procid            qz_uint32 NOT NULL,
  attachseq         integer NOT NULL,
  mapid             integer NOT NULL DEFAULT 0,
  type              char(1),
  gettype           char(1),
  sendtype          char(1),
  pkitype           char(1) NOT NULL DEFAULT 'N',
  dmdocrtype        char(1),
  dmsvrid           char(10),
  dmdocid           varchar(1024),
  dmdockind         varchar(30),
  actseq            integer NOT NULL DEFAULT 0,
  witemseq          integer,
  creationdtime     varchar(19),
  creator           char(10),
  attachsize        integer NOT NULL DEFAULT 0,
  dispname          varchar(768),
  filename          varchar(768),
  dscpt             varchar(300),
  category          varchar(256),
  etcinfo           varchar(4000),
  correspondenceseq integer NOT NULL DEFAULT 0,
  PRIMARY KEY (svrid, procid, attachseq)
);
-- An attachment by its stored file.
CREATE INDEX IF NOT EXISTS attach_mapid ON attach (svrid, procid, mapid);

-- A global variable of a folder, shared by every definition and instance
-- that names it; array items are rows named "#<array>.<index>" in the
-- folder of their array.
CREATE TABLE IF NOT EXISTS grlvntdata (
  svrid           char(10) NOT NULL,
  grlvntdataid    qz_uint32 NOT NULL,
  name            varchar(100) NOT NULL,
  valuetype       char(1) NOT NULL,
  value           varchar(6000),
  dispvalue       varchar(300),
  dscpt           varchar(300),
  fldrid          qz_uint32 NOT NULL DEFAULT 0,
  xreftype        char(1),
  xtypeid         varchar(100),
  orgxtypeid      varchar(100),
  creationdtime   varchar(19),
  creator         char(10),
  creatorname     varchar(100),
  creatordeptname varchar(100),
  modifydtime     varchar(19),
  modifier        char(10),
  modifiername    varchar(100),
  PRIMARY KEY (svrid, grlvntdataid)
);
-- A global variable (and its items) by name; the variables of a folder.
CREATE INDEX IF NOT EXISTS grlvntdata_name ON grlvntdata (svrid, name);
CREATE INDEX IF NOT EXISTS grlvntdata_fldr ON grlvntdata (svrid, fldrid);

-- The value of a definition-wide variable: one row per variable name and
-- definition family (orgprocdefid); fileid names its data file (0 none).
CREATE TABLE IF NOT EXISTS drlvntdataval (
  svrid            char(10) NOT NULL,
  orgprocdefid     qz_uint32 NOT NULL,
  rlvntdatadefname varchar(100) NOT NULL,
  valuetype        char(1) NOT NULL,
  value            varchar(6000),
  dispvalue        varchar(300),
  dscpt            varchar(300),
  fileid           qz_uint32 NOT NULL DEFAULT 0,
  xreftype         char(1),
  xtypeid          varchar(100),
  orgxtypeid       varchar(100),
  PRIMARY KEY (svrid, orgprocdefid, rlvntdatadefname)
);
