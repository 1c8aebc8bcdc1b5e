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
  orgprocdefid      qz_uint32 NOT NULL DEFAULT 0,
  name              varchar(100),
  urgent            char(1),
  passwdflag        char(1),
  parentsvrid       char(10),
  parentprocid      qz_uint32 NOT NULL DEFAULT 0,
  parentactseq      integer NOT NULL DEFAULT 0,
  parentacttype     char(1),
  instfldrid        qz_uint32 NOT NULL DEFAULT 0,
  archivefldrid     qz_uint32 NOT NULL DEFAULT 0,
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
  procid          qz_uint32 NOT NULL DEFAULT 0,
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

-- The row of each queue table made from the values of one request, so that
-- the catalogue's insert statements bind every value by name
-- ("insert into queuewitem select * from qz_queuewitem_row(i_qid => %s,
-- ...)"). A new row waits; counts given empty count 0. The row of
-- queueprocs is made in 410_queue_cols.sql, after its last column.
--
-- The statement list of a work-item row ends each statement with character
-- 11, the separator of the DB channel's values: the engine sends it with
-- '%' written "%25" and character 11 "%0B", and qz_queuewitem_row stores
-- the list as the engine had it (execsqllen counts its bytes).
CREATE OR REPLACE FUNCTION qz_queuewitem_row(
    i_qid varchar, i_queueseq integer, i_clientip varchar, i_creationdtime varchar, i_sessioninfo varchar,
    i_userid varchar, i_svrid varchar, i_procid bigint, i_actseq integer, i_witemseq integer,
    i_response integer, i_cmpltmode integer, i_witemappfilecnt integer, i_witemappfile varchar,
    i_attachfilecnt integer, i_attachfile varchar, i_subprocfile varchar, i_repsignfile varchar,
    i_rscmntfile varchar, i_execsqllen integer, i_execsql varchar, i_wfilenamecnt integer,
    i_wfilename varchar)
RETURNS SETOF queuewitem LANGUAGE sql IMMUTABLE AS $$
  SELECT i_qid, i_queueseq, i_clientip, i_creationdtime, i_sessioninfo, i_userid, i_svrid,
         coalesce(i_procid, 0), coalesce(i_actseq, 0), coalesce(i_witemseq, 0), coalesce(i_response, 0),
         coalesce(i_cmpltmode, 0), coalesce(i_witemappfilecnt, 0), i_witemappfile,
         coalesce(i_attachfilecnt, 0), i_attachfile, i_subprocfile, i_repsignfile, i_rscmntfile,
         coalesce(i_execsqllen, 0), replace(replace(i_execsql, '%0B', chr(11)), '%25', '%'),
         coalesce(i_wfilenamecnt, 0), i_wfilename,
         'W', NULL::integer, NULL::varchar
$$;
