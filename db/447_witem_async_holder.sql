-- The holder of a work item's asynchronous-completion mark: 'S' while the
-- mark belongs to a synchronous completion, which holds the run lock of the
-- item's process on its own session from before it sets the mark until it
-- has ended (that lock ends with the session, also when the server, the
-- adapter or the database dies); NULL for the mark of a queued completion
-- (its queue entry holds it) and once a completion left the mark on purpose.
ALTER TABLE witem ADD COLUMN IF NOT EXISTS onasyncby char(1);
