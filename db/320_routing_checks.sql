-- The database questions of routing (docs/routing.md): whether an activity
-- is on a dead path, whether the join of an activity is satisfied, and
-- whether a join that looked complete stays complete after a dead arrival.
-- Each answers o_value 1 for yes, 0 for no, changes nothing, and sees the
-- caller's saved but uncommitted rows (same session, READ COMMITTED).
--
-- Words of the rules:
-- * a transition counts for the round when its state is 'C' (taken) or
--   'D' (dead) and its loop count is not 0 (a loop reset sets 0);
-- * the loop kinds 'L', 'X', 'Y', 'W' enter without a join check and never
--   count for a join or a dead path;
-- * a join is fresh for the round while none of its own outgoing
--   transitions (type not 'R') is counted: once the join has been stepped
--   and has decided its transitions, later arrivals of the round find it
--   not fresh and do not step it again (a loop reset makes it fresh).

-- 1 when activity i_actseq is to be marked dead: its stored state is not
-- 'D', and none of its incoming non-loop transitions can still be taken
-- (none counted taken, and every one not counted comes from an activity
-- that is dead). An activity without incoming non-loop transitions (a
-- start event) has nothing that can reach it.
CREATE OR REPLACE PROCEDURE sp_check_trans_dead(IN i_svrid varchar, IN i_procid bigint, IN i_actseq integer,
                                                OUT o_value bigint)
LANGUAGE plpgsql AS $$
BEGIN
  SELECT CASE WHEN a.state <> 'D'
               AND NOT EXISTS (
                 SELECT 1 FROM trans t LEFT JOIN act f ON f.svrid = t.svrid AND f.procid = t.procid
                                                      AND f.actseq = t.fromnode
                  WHERE t.svrid = a.svrid AND t.procid = a.procid AND t.tonode = a.actseq
                    AND t.type NOT IN ('L', 'X', 'Y', 'W')
                    AND ((t.state = 'C' AND t.loopcnt <> 0)
                      OR (NOT (t.state IN ('C', 'D') AND t.loopcnt <> 0) AND coalesce(f.state, 'D') <> 'D')))
              THEN 1 ELSE 0 END
    INTO o_value FROM act a WHERE a.svrid = i_svrid AND a.procid = i_procid AND a.actseq = i_actseq;
  o_value := coalesce(o_value, 0);
END
$$;

-- 1 when the join of activity i_actseq is satisfied for the round, by its
-- JoinType ('?' and an empty one read as 'A'); the join must be fresh:
-- * 'A', 'P' (AND): every incoming non-loop transition counted, one taken;
-- * 'X', 'D', 'E' (XOR-like): a taken arrival of the round;
-- * 'R', 'C' (OR; a complex gateway asks only after a dead arrival): one
--   taken, and every incoming non-loop transition not yet counted comes
--   from a dead activity (nothing else can still arrive).
-- i_activetrans (the most transitions one completing activity of the
-- request took) is accepted and not needed by these rules.
CREATE OR REPLACE PROCEDURE sp_check_trans_complete(IN i_svrid varchar, IN i_procid bigint, IN i_actseq integer,
                                                    IN i_activetrans integer, OUT o_value bigint)
LANGUAGE plpgsql AS $$
DECLARE
  v_join char(1);
  v_taken integer;
  v_open integer;
  v_alive integer;
  v_decided integer;
BEGIN
  o_value := 0;
  SELECT coalesce(nullif(trim(a.jointype), ''), 'A') INTO v_join
    FROM act a WHERE a.svrid = i_svrid AND a.procid = i_procid AND a.actseq = i_actseq;
  IF NOT FOUND THEN
    RETURN;
  END IF;
  IF v_join = '?' THEN
    v_join := 'A';
  END IF;
  SELECT count(*) INTO v_decided FROM trans o
   WHERE o.svrid = i_svrid AND o.procid = i_procid AND o.fromnode = i_actseq AND o.type <> 'R'
     AND o.state IN ('C', 'D') AND o.loopcnt <> 0;
  IF v_decided > 0 THEN
    RETURN;
  END IF;
  SELECT count(*) FILTER (WHERE t.state = 'C' AND t.loopcnt <> 0),
         count(*) FILTER (WHERE t.type NOT IN ('L', 'X', 'Y', 'W') AND NOT (t.state IN ('C', 'D') AND t.loopcnt <> 0)),
         count(*) FILTER (WHERE t.type NOT IN ('L', 'X', 'Y', 'W') AND NOT (t.state IN ('C', 'D') AND t.loopcnt <> 0)
                            AND coalesce(f.state, 'D') <> 'D')
    INTO v_taken, v_open, v_alive
    FROM trans t LEFT JOIN act f ON f.svrid = t.svrid AND f.procid = t.procid AND f.actseq = t.fromnode
   WHERE t.svrid = i_svrid AND t.procid = i_procid AND t.tonode = i_actseq;
  IF v_taken = 0 THEN
    RETURN;
  END IF;
  IF v_join IN ('X', 'D', 'E') THEN
    o_value := 1;
  ELSIF v_join IN ('R', 'C') THEN
    o_value := CASE WHEN v_alive = 0 THEN 1 ELSE 0 END;
  ELSE
    o_value := CASE WHEN v_open = 0 THEN 1 ELSE 0 END;
  END IF;
END
$$;

-- 1 when a join that the join check found complete after a dead arrival
-- stays complete: it is still fresh for the round and one of its incoming
-- transitions is counted taken.
CREATE OR REPLACE PROCEDURE sp_check_second_dead_trans(IN i_svrid varchar, IN i_procid bigint, IN i_actseq integer,
                                                       OUT o_value bigint)
LANGUAGE plpgsql AS $$
BEGIN
  SELECT CASE WHEN NOT EXISTS (SELECT 1 FROM trans o WHERE o.svrid = a.svrid AND o.procid = a.procid
                                 AND o.fromnode = a.actseq AND o.type <> 'R' AND o.state IN ('C', 'D')
                                 AND o.loopcnt <> 0)
               AND EXISTS (SELECT 1 FROM trans t WHERE t.svrid = a.svrid AND t.procid = a.procid
                             AND t.tonode = a.actseq AND t.state = 'C' AND t.loopcnt <> 0)
              THEN 1 ELSE 0 END
    INTO o_value FROM act a WHERE a.svrid = i_svrid AND a.procid = i_procid AND a.actseq = i_actseq;
  o_value := coalesce(o_value, 0);
END
$$;
