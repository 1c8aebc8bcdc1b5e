-- The scheduler's id-table clean-up. The engine keeps two counters per
-- process instance in the id table, keyed by the instance's id in decimal
-- ("<procid>", the work items, deadlines and attachments) and
-- "<procid>AppInstID"; when qzsystem.ini [SYSTEM]
-- DELETE_IDTABLE_WHEN_COMPLETING_PROCESS is not TRUE, they stay after the
-- instance finished and the scheduler removes them here, one bounded batch
-- per call inside its daily window.
--
-- A counter is no longer needed when its instance is gone from procs
-- (deleted, or moved to the archive database) or finished (state 'C', 'T'
-- or 'A'; the finish copied the last id into procs.internalid). With an
-- archive database (i_use_archive_database 1) a finished instance still in
-- procs keeps its counters until the archiving has moved it: only gone
-- instances count. Every other key (definitions, folders, queues, ...) is
-- never touched.
--
-- Removes at most 500 counters (of any server), lowest instance id first, and
-- answers in o_cleaned_up how many it removed (0 when nothing is left). The
-- rows are taken with SKIP LOCKED, so two schedulers cleaning at once never
-- wait for each other and never remove a row twice.
CREATE OR REPLACE PROCEDURE sp_cleanup_id(IN l_use_archive_database integer, OUT o_cleaned_up integer)
LANGUAGE plpgsql AS $$
BEGIN
  WITH keyed AS (
    SELECT i.ctid AS rid, i.svrid, substring(i.keystr from '^([0-9]{1,10})(AppInstID)?$')::bigint AS procid
      FROM id i
     WHERE i.keystr ~ '^[0-9]{1,10}(AppInstID)?$'
  ), victims AS (
    SELECT k.rid FROM keyed k
     WHERE NOT EXISTS (SELECT 1 FROM procs p
                        WHERE p.svrid = k.svrid AND p.procid = k.procid
                          AND (coalesce(l_use_archive_database, 0) = 1 OR p.state NOT IN ('C', 'T', 'A')))
     ORDER BY k.procid
     LIMIT 500
  ), locked AS (
    SELECT i.ctid AS rid FROM id i WHERE i.ctid IN (SELECT rid FROM victims) FOR UPDATE SKIP LOCKED
  )
  DELETE FROM id WHERE ctid IN (SELECT rid FROM locked);
  GET DIAGNOSTICS o_cleaned_up = ROW_COUNT;
END
$$;
