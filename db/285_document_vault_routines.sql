-- Links of process files to EDMS documents (va_appmap, va_appvermap,
-- va_verlink), written by the document vault adapter in the caller's
-- transaction.

-- A new link of a process file (server id, process id, mapid) to an EDMS
-- document: the link row with the next appinstid of the process and its
-- first version row (appverseq 1, no activity).
CREATE OR REPLACE PROCEDURE sp_va_createdocument(
    IN i_svrid varchar, IN i_procid bigint, IN i_objseq integer, IN i_mapid integer,
    IN i_dmsvrid varchar, IN i_dmdocid varchar, IN i_dmver varchar, IN i_dmverlabel varchar,
    IN i_prtcp varchar, IN i_type varchar, IN i_dmtype varchar, IN i_modifydtime varchar)
LANGUAGE plpgsql AS $$
DECLARE
  v_appinstid integer;
BEGIN
  IF i_svrid IS NULL OR i_procid IS NULL OR i_mapid IS NULL OR i_dmdocid IS NULL THEN
    RAISE EXCEPTION 'sp_va_createdocument: server id, process id, map id and document id are required'
      USING ERRCODE = '22004';
  END IF;
  -- One link per process file; the process's link numbers are handed out
  -- under the process's lock.
  PERFORM pg_advisory_xact_lock(hashtext('va_appmap:' || i_svrid), (i_procid::bit(32))::integer);
  IF EXISTS (SELECT 1 FROM va_appmap WHERE svrid = i_svrid AND procid = i_procid AND mapid = i_mapid) THEN
    RAISE EXCEPTION 'sp_va_createdocument: the process file % is linked already', i_mapid
      USING ERRCODE = '23505';
  END IF;
  SELECT coalesce(max(appinstid), 0) + 1 INTO v_appinstid
    FROM va_appmap WHERE svrid = i_svrid AND procid = i_procid;
  INSERT INTO va_appmap (svrid, procid, appinstid, objseq, mapid, type, dmtype, dmsvrid, dmdocid, dmver,
                         dmverlabel, prtcp, lastappverseq, modifydtime)
  VALUES (i_svrid, i_procid, v_appinstid, coalesce(i_objseq, 0), i_mapid, i_type, i_dmtype, i_dmsvrid,
          i_dmdocid, i_dmver, i_dmverlabel, i_prtcp, 1, i_modifydtime);
  INSERT INTO va_appvermap (svrid, procid, appinstid, appverseq, actseq, dmdocid, dmver, dmverlabel, prtcp,
                            modifydtime)
  VALUES (i_svrid, i_procid, v_appinstid, 1, 0, i_dmdocid, i_dmver, i_dmverlabel, i_prtcp, i_modifydtime);
END
$$;

-- A new version of a linked process file, saved by a work item of
-- activity i_actseq: its version row, the link from the last version to
-- it, and the link row pointing at it.
CREATE OR REPLACE PROCEDURE sp_va_checkin(
    IN i_svrid varchar, IN i_procid bigint, IN i_actseq integer, IN i_mapid integer,
    IN i_dmdocid varchar, IN i_dmver varchar, IN i_prtcp varchar, IN i_modifydtime varchar)
LANGUAGE plpgsql AS $$
DECLARE
  v_appinstid integer;
  v_last integer;
BEGIN
  SELECT appinstid, lastappverseq INTO v_appinstid, v_last
    FROM va_appmap WHERE svrid = i_svrid AND procid = i_procid AND mapid = i_mapid
    FOR UPDATE;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'sp_va_checkin: the process file % has no link', i_mapid USING ERRCODE = 'P0002';
  END IF;
  INSERT INTO va_appvermap (svrid, procid, appinstid, appverseq, actseq, dmdocid, dmver, dmverlabel, prtcp,
                            modifydtime)
  VALUES (i_svrid, i_procid, v_appinstid, v_last + 1, coalesce(i_actseq, 0), i_dmdocid, i_dmver, i_dmver,
          i_prtcp, i_modifydtime);
  INSERT INTO va_verlink (svrid, procid, appinstid, appverseqfrom, appverseqto)
  VALUES (i_svrid, i_procid, v_appinstid, v_last, v_last + 1);
  UPDATE va_appmap SET dmdocid = i_dmdocid, dmver = i_dmver, dmverlabel = i_dmver, prtcp = i_prtcp,
                       lastappverseq = v_last + 1, modifydtime = i_modifydtime
   WHERE svrid = i_svrid AND procid = i_procid AND appinstid = v_appinstid;
END
$$;
