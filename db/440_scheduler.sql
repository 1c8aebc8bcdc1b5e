-- The scheduler's overdue marks: each procedure marks the objects of one
-- server whose deadline time passed between the two UTC texts
-- (i_presvrdtime exclusive, i_svrdtime inclusive), as sp_init_overdue sets
-- them up for one instance (docs/schema.md).

-- Processes: the overdue state of every running instance whose own
-- deadline passed in the window is set up afresh (sp_init_overdue).
CREATE OR REPLACE PROCEDURE sp_set_proc_overdue(IN i_svrid varchar, IN i_presvrdtime varchar,
                                                IN i_svrdtime varchar)
LANGUAGE plpgsql AS $$
DECLARE
  r record;
BEGIN
  IF i_svrid IS NULL OR i_presvrdtime IS NULL OR i_svrdtime IS NULL THEN
    RAISE EXCEPTION 'sp_set_proc_overdue: server id and both times are required' USING ERRCODE = '22004';
  END IF;
  FOR r IN SELECT procid FROM procs
            WHERE svrid = i_svrid AND state = 'R'
              AND deadlinedtime > i_presvrdtime AND deadlinedtime <= i_svrdtime LOOP
    CALL sp_init_overdue(i_svrid, r.procid);
  END LOOP;
END
$$;

-- Activities: a running activity ('R') whose deadline passed becomes 'V'.
CREATE OR REPLACE PROCEDURE sp_set_act_overdue(IN i_svrid varchar, IN i_presvrdtime varchar,
                                               IN i_svrdtime varchar)
LANGUAGE plpgsql AS $$
BEGIN
  IF i_svrid IS NULL OR i_presvrdtime IS NULL OR i_svrdtime IS NULL THEN
    RAISE EXCEPTION 'sp_set_act_overdue: server id and both times are required' USING ERRCODE = '22004';
  END IF;
  UPDATE act SET state = 'V'
   WHERE svrid = i_svrid AND state = 'R'
     AND deadlinedtime > i_presvrdtime AND deadlinedtime <= i_svrdtime;
END
$$;

-- Work items: an open item ('I', 'R', 'P') whose deadline passed becomes 'V'.
CREATE OR REPLACE PROCEDURE sp_set_witem_overdue(IN i_svrid varchar, IN i_presvrdtime varchar,
                                                 IN i_svrdtime varchar)
LANGUAGE plpgsql AS $$
BEGIN
  IF i_svrid IS NULL OR i_presvrdtime IS NULL OR i_svrdtime IS NULL THEN
    RAISE EXCEPTION 'sp_set_witem_overdue: server id and both times are required' USING ERRCODE = '22004';
  END IF;
  UPDATE witem SET state = 'V'
   WHERE svrid = i_svrid AND state IN ('I', 'R', 'P')
     AND deadlinedtime > i_presvrdtime AND deadlinedtime <= i_svrdtime;
END
$$;
