-- What belongs to work items: their forms, the links between earlier and
-- later work items, the comments of a process and the check-out locks of
-- forms. Keyed by (svrid, procid, ...) like every instance row.

-- A form (application) instance of a work item; mapid names its stored
-- file, shared by the work items that take the form over. state 'N' not
-- started, 'I' holding initial data, 'C' completed.
CREATE TABLE IF NOT EXISTS witemapp (
  svrid       char(10) NOT NULL,
  procid      qz_uint32 NOT NULL,
  witemseq    integer NOT NULL,
  witemappseq integer NOT NULL,
  actseq      integer NOT NULL DEFAULT 0,
  actappseq   integer NOT NULL DEFAULT 0,
  procappseq  integer NOT NULL DEFAULT 0,
  mapid       integer NOT NULL DEFAULT 0,
  state       char(1) NOT NULL DEFAULT 'N',
  type        char(1),
  prtcp       char(10),
  prtcpname   varchar(100),
  pkitype     char(1) NOT NULL DEFAULT 'N',
  viewtype    char(1),
  appsvrid    char(10),
  appid       qz_uint32 NOT NULL DEFAULT 0,
  appver      integer NOT NULL DEFAULT 0,
  extname     varchar(30),
  dmdocrtype  char(1),
  modifydtime varchar(19),
  PRIMARY KEY (svrid, procid, witemseq, witemappseq)
);
-- The work items that share a form.
CREATE INDEX IF NOT EXISTS witemapp_mapid ON witemapp (svrid, procid, mapid);

-- Tracking information: work item witemseq follows fromseq.
CREATE TABLE IF NOT EXISTS witemti (
  svrid    char(10) NOT NULL,
  procid   qz_uint32 NOT NULL,
  witemseq integer NOT NULL,
  fromseq  integer NOT NULL,
  state    char(1) NOT NULL DEFAULT 'N',
  actseq   integer NOT NULL DEFAULT 0,
  dtime    varchar(19),
  PRIMARY KEY (svrid, procid, witemseq, fromseq)
);
-- The work items that followed one.
CREATE INDEX IF NOT EXISTS witemti_from ON witemti (svrid, procid, fromseq);

-- A comment of a process, written on work item witemseq (0 none). gettype
-- 'C' written here, other letters copied from a parent or sub-process.
CREATE TABLE IF NOT EXISTS cmnt (
  svrid         char(10) NOT NULL,
  procid        qz_uint32 NOT NULL,
  cmntseq       integer NOT NULL,
  witemseq      integer NOT NULL DEFAULT 0,
  actname       varchar(100),
  gettype       char(1),
  creationdtime varchar(19),
  creator       char(10),
  creatorname   varchar(100),
  deptname      varchar(100),
  contents      varchar(12000),
  PRIMARY KEY (svrid, procid, cmntseq)
);

-- The check-out lock of a form (mapid) of a process: state 'O' checked
-- out by prtcp since dtime. The primary key refuses a second lock.
CREATE TABLE IF NOT EXISTS appcheckout (
  svrid     char(10) NOT NULL,
  procid    qz_uint32 NOT NULL,
  mapid     integer NOT NULL,
  state     char(1) NOT NULL DEFAULT 'O',
  prtcp     char(10),
  prtcpname varchar(100),
  dtime     varchar(19),
  PRIMARY KEY (svrid, procid, mapid)
);
