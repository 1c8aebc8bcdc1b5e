-- Claims of the queue executor on the queue rows, and the done marks of its
-- queue files.
--
-- A worker of qzqueuex claims a waiting row before it runs it: qstate 'W'
-- becomes 'R' with the claiming process named (claimhost, claimpid) and
-- claimtries counted up, in a statement that changes the row only while it
-- still waits. A run that ends (the row deleted in the work's transaction,
-- or marked 'E') leaves nothing claimed; a worker process that died leaves
-- its claims, which a later worker process of the same host frees once the
-- claiming process no longer runs: back to 'W', or to 'E' with 1299 once
-- claimtries has reached the configured limit.
ALTER TABLE queueprocs ADD COLUMN IF NOT EXISTS claimhost varchar(255);
ALTER TABLE queueprocs ADD COLUMN IF NOT EXISTS claimpid integer;
ALTER TABLE queueprocs ADD COLUMN IF NOT EXISTS claimtries integer NOT NULL DEFAULT 0;
ALTER TABLE queuewitem ADD COLUMN IF NOT EXISTS claimhost varchar(255);
ALTER TABLE queuewitem ADD COLUMN IF NOT EXISTS claimpid integer;
ALTER TABLE queuewitem ADD COLUMN IF NOT EXISTS claimtries integer NOT NULL DEFAULT 0;

-- The row functions of the catalogue's inserts (482070, 482072) return
-- whole rows of their tables: they are made again with the claim columns
-- (a new row is claimed by nobody).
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
         'W', NULL::integer, NULL::varchar, NULL::varchar, NULL::integer, 0
$$;

CREATE OR REPLACE FUNCTION qz_queueprocs_row(
    i_qid varchar, i_queueseq integer, i_reqsvrid varchar, i_clientip varchar, i_creationdtime varchar,
    i_sessioninfo varchar, i_userid varchar, i_svrid varchar, i_defsvrid varchar, i_orgprocdefid bigint,
    i_name varchar, i_urgent varchar, i_passwdflag varchar, i_parentsvrid varchar, i_parentprocid bigint,
    i_parentactseq integer, i_parentacttype varchar, i_instfldrid bigint, i_archivefldrid bigint,
    i_creator varchar, i_dscpt varchar, i_customid varchar, i_sendwitemtoclient integer,
    i_qattachcnt integer, i_qattach varchar, i_qrlvntdatafilecnt integer, i_qrlvntdatafile varchar,
    i_startactname varchar)
RETURNS SETOF queueprocs LANGUAGE sql IMMUTABLE AS $$
  SELECT i_qid, i_queueseq, i_reqsvrid, i_clientip, i_creationdtime, i_sessioninfo, i_userid, i_svrid,
         i_defsvrid, coalesce(i_orgprocdefid, 0), i_name, i_urgent, i_passwdflag, i_parentsvrid,
         coalesce(i_parentprocid, 0), coalesce(i_parentactseq, 0), i_parentacttype,
         coalesce(i_instfldrid, 0), coalesce(i_archivefldrid, 0), i_creator, i_dscpt, i_customid,
         coalesce(i_sendwitemtoclient, 0), coalesce(i_qattachcnt, 0), i_qattach,
         coalesce(i_qrlvntdatafilecnt, 0), i_qrlvntdatafile, 'W', NULL::integer, NULL::varchar,
         i_startactname, NULL::varchar, NULL::integer, 0
$$;

-- The done mark of a queue file: written by the engine service's runner in
-- the transaction of the file's work, so that a run interrupted after that
-- commit and before the file went is not done twice: a later run of the
-- same file name of the same server finds the mark, removes the file and
-- the mark, and does nothing else.
CREATE TABLE IF NOT EXISTS queuedone (
  svrid char(10) NOT NULL,
  filename varchar(255) NOT NULL,   -- the queue file's name, without its directory
  donedtime varchar(19) NOT NULL,
  PRIMARY KEY (svrid, filename)
);
