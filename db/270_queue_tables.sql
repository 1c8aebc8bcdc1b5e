-- Queued asynchronous engine work when server.ini [Queue] UseQueueDB is
-- TRUE: the process-creation queue (command 96103) and the work-item
-- completion queue (command 96162). A row is written by the accepting
-- transaction, run by the queue executor, deleted on success and kept with
-- the error on failure. qid is the installation's queue key ("QID" and the
-- queue id), queueseq the queue sequence. qstate 'W' waiting, 'R' claimed
-- by a worker, 'E' failed (errcode, errmsg).

CREATE TABLE IF NOT EXISTS queueprocs (
  qid               varchar(10) NOT NULL,
  queueseq          integer NOT NULL,
  reqsvrid          char(10),
  clientip          varchar(255),
  creationdtime     varchar(19),
  sessioninfo       varchar(50),
  userid            char(10),
  svrid             char(10),
  defsvrid          char(10),
  orgprocdefid      integer NOT NULL DEFAULT 0,
  name              varchar(100),
  urgent            char(1),
  passwdflag        char(1),
  parentsvrid       char(10),
  parentprocid      integer NOT NULL DEFAULT 0,
  parentactseq      integer NOT NULL DEFAULT 0,
  parentacttype     char(1),
  instfldrid        integer NOT NULL DEFAULT 0,
  archivefldrid     integer NOT NULL DEFAULT 0,
  creator           char(10),
  dscpt             varchar(255),
  customid          varchar(255),
  sendwitemtoclient integer NOT NULL DEFAULT 0,
  qattachcnt        integer NOT NULL DEFAULT 0,
  qattach           varchar(256),
  qrlvntdatafilecnt integer NOT NULL DEFAULT 0,
  qrlvntdatafile    varchar(256),
  qstate            char(1) NOT NULL DEFAULT 'W',
  errcode           integer,
  errmsg            varchar(1000),
  PRIMARY KEY (qid, queueseq)
);

CREATE TABLE IF NOT EXISTS queuewitem (
  qid             varchar(10) NOT NULL,
  queueseq        integer NOT NULL,
  clientip        varchar(255),
  creationdtime   varchar(19),
  sessioninfo     varchar(50),
  userid          char(10),
  svrid           char(10),
  procid          integer NOT NULL DEFAULT 0,
  actseq          integer NOT NULL DEFAULT 0,
  witemseq        integer NOT NULL DEFAULT 0,
  response        integer NOT NULL DEFAULT 0,
  cmpltmode       integer NOT NULL DEFAULT 0,
  witemappfilecnt integer NOT NULL DEFAULT 0,
  witemappfile    varchar(256),
  attachfilecnt   integer NOT NULL DEFAULT 0,
  attachfile      varchar(256),
  subprocfile     varchar(256),
  repsignfile     varchar(256),
  rscmntfile      varchar(256),
  execsqllen      integer NOT NULL DEFAULT 0,
  execsql         varchar(6144),
  wfilenamecnt    integer NOT NULL DEFAULT 0,
  wfilename       varchar(256),
  qstate          char(1) NOT NULL DEFAULT 'W',
  errcode         integer,
  errmsg          varchar(1000),
  PRIMARY KEY (qid, queueseq)
);
