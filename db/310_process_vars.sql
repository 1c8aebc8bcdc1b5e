-- Process variables and the applications that name them.

-- Brings the process's ProcApp rows in line with its application variables
-- (type 'A', value "<ten-digit application id>.<version>"): a ProcApp row
-- whose rlvntdataseq names such a variable takes its application id and
-- version; so do the ActApp rows that use it. i_actseq above 0 limits the
-- work to the applications of that activity. A variable of scope 'D' or 'G'
-- is read from its shared value; a value that is not of that form changes
-- nothing. Reads nothing back.
CREATE OR REPLACE PROCEDURE sp_update_procapp(i_svrid varchar, i_procid bigint, i_actseq integer)
LANGUAGE plpgsql AS $$
DECLARE
  r record;
  v varchar;
  app bigint;
  ver integer;
BEGIN
  FOR r IN
    SELECT pa.procappseq, rd.rlvntdataname, coalesce(rd.scope, 'I') AS scope, rd.value, rd.grlvntdataid
      FROM procapp pa
      JOIN rlvntdata rd ON rd.svrid = pa.svrid AND rd.procid = pa.procid AND rd.rlvntdataseq = pa.rlvntdataseq
     WHERE pa.svrid = i_svrid AND pa.procid = i_procid AND pa.rlvntdataseq > 0 AND rd.valuetype = 'A'
       AND (coalesce(i_actseq, 0) = 0 OR EXISTS (
             SELECT 1 FROM actapp aa WHERE aa.svrid = pa.svrid AND aa.procid = pa.procid
                AND aa.actseq = i_actseq AND aa.procappseq = pa.procappseq))
     ORDER BY pa.procappseq
  LOOP
    v := r.value;
    IF r.scope = 'D' THEN
      SELECT d.value INTO v FROM procs p JOIN drlvntdataval d
          ON d.svrid = p.svrid AND d.orgprocdefid = p.orgprocdefid AND d.rlvntdatadefname = r.rlvntdataname
       WHERE p.svrid = i_svrid AND p.procid = i_procid;
    ELSIF r.scope = 'G' THEN
      SELECT g.value INTO v FROM grlvntdata g
       WHERE g.svrid = i_svrid
         AND (g.grlvntdataid = r.grlvntdataid OR (coalesce(r.grlvntdataid, 0) = 0 AND g.name = r.rlvntdataname))
       ORDER BY g.grlvntdataid LIMIT 1;
    END IF;
    CONTINUE WHEN v IS NULL OR v !~ '^[0-9]{10}\.[0-9]{1,9}$';
    app := substr(v, 1, 10)::bigint;
    ver := substr(v, 12)::integer;
    UPDATE procapp SET appid = app, appver = ver
     WHERE svrid = i_svrid AND procid = i_procid AND procappseq = r.procappseq
       AND (appid IS DISTINCT FROM app OR appver IS DISTINCT FROM ver);
    UPDATE actapp SET appid = app, appver = ver
     WHERE svrid = i_svrid AND procid = i_procid AND procappseq = r.procappseq
       AND (coalesce(i_actseq, 0) = 0 OR actseq = i_actseq)
       AND (appid IS DISTINCT FROM app OR appver IS DISTINCT FROM ver);
  END LOOP;
END;
$$;
