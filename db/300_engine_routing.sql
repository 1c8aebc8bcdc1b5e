-- Routines of the engine's routing bookkeeping: the completing member of an
-- ad-hoc activity and the overdue state of one instance (docs/schema.md).

-- Records the member who completed a turn of an ad-hoc activity on the
-- activity's participant list (prtcp rows of the activity, useflag 'T' for
-- the participants whose work items were created). The turn that completed
-- is the used participant with the largest display order; with the
-- roll-back option 'B' the work item of a turn may have stood for two
-- participants (creation marks a pair used at once), so the two used
-- participants with the largest display orders take the member. Rows of
-- other activities, and unused rows, stay as they are; an activity without
-- a used participant changes nothing.
CREATE OR REPLACE PROCEDURE sp_set_adhoc_cmpltusr(IN i_svrid varchar, IN i_procid bigint, IN i_actseq integer,
                                                  IN i_rbackopt varchar, IN i_cmpltusr varchar)
LANGUAGE plpgsql AS $$
BEGIN
  IF i_svrid IS NULL OR i_procid IS NULL OR i_actseq IS NULL THEN
    RAISE EXCEPTION 'sp_set_adhoc_cmpltusr: server id, process id and activity are required' USING ERRCODE = '22004';
  END IF;
  UPDATE prtcp p SET cmpltusr = i_cmpltusr
   WHERE (p.svrid, p.procid, p.actseq, p.prtcpseq) IN (
     SELECT u.svrid, u.procid, u.actseq, u.prtcpseq FROM prtcp u
      WHERE u.svrid = i_svrid AND u.procid = i_procid AND u.actseq = i_actseq AND u.useflag = 'T'
      ORDER BY u.disporder DESC, u.prtcpseq DESC
      LIMIT CASE WHEN i_rbackopt = 'B' THEN 2 ELSE 1 END);
END
$$;

-- Sets up the overdue state of one instance afresh from its deadline times
-- as they stand now (after a client changed the instance, an activity or a
-- work item): a running activity ('R') whose deadline time has passed
-- becomes overdue ('V'), an overdue one whose deadline time is empty or
-- still ahead runs again ('R'); an open work item ('I', 'R', 'P') whose
-- deadline time has passed becomes 'V', an overdue one whose deadline is
-- empty or ahead is open again: 'R' once it has been opened (startdtime
-- set), else 'I'. Times are the UTC texts "YYYY/MM/DD hh:mm:ss" of the
-- tables, which compare in time order. Other states, and the rows of other
-- instances, stay as they are.
CREATE OR REPLACE PROCEDURE sp_init_overdue(IN i_svrid varchar, IN i_procid bigint)
LANGUAGE plpgsql AS $$
DECLARE
  v_now varchar(19) := to_char(now() AT TIME ZONE 'UTC', 'YYYY/MM/DD HH24:MI:SS');
BEGIN
  IF i_svrid IS NULL OR i_procid IS NULL THEN
    RAISE EXCEPTION 'sp_init_overdue: server id and process id are required' USING ERRCODE = '22004';
  END IF;
  UPDATE act SET state = CASE WHEN state = 'R' THEN 'V' ELSE 'R' END
   WHERE svrid = i_svrid AND procid = i_procid
     AND ((state = 'R' AND deadlinedtime <= v_now)
       OR (state = 'V' AND (deadlinedtime IS NULL OR deadlinedtime > v_now)));
  UPDATE witem SET state = CASE WHEN state <> 'V' THEN 'V' WHEN startdtime IS NULL THEN 'I' ELSE 'R' END
   WHERE svrid = i_svrid AND procid = i_procid
     AND ((state IN ('I', 'R', 'P') AND deadlinedtime <= v_now)
       OR (state = 'V' AND (deadlinedtime IS NULL OR deadlinedtime > v_now)));
END
$$;
