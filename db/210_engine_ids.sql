-- New numeric ids. One counter per server and key: "ProcessDefinitionID",
-- "ProcessID", "RevisionID", "GRlvntDataID", "DRlvntDataFileID", the queue
-- key ("QID" and the queue id), the folder service's keys ("FolderID",
-- "MemberID", "ExtSvrID", ...) and, per process instance, its id in decimal
-- (work items, forms, comments, deadlines, attachments of that instance).
-- lastid is the last id handed out; a new key starts after 0.
CREATE TABLE IF NOT EXISTS id (
  svrid  char(10) NOT NULL,
  keystr varchar(100) NOT NULL,
  lastid qz_uint32 NOT NULL DEFAULT 0,
  PRIMARY KEY (svrid, keystr)
);

-- Reserves i_increment consecutive ids of (i_svrid, i_keystr) and returns
-- the first of them in o_value; a key never used before starts at 1.
--
-- The reservation is one statement on the counter's row: the insert of a
-- new key and the raise of an existing one are atomic (ON CONFLICT ... DO
-- UPDATE takes the row lock), so callers on any number of connections get
-- blocks that never overlap; a caller waits at most until the transaction
-- of the caller before it on the same key ends.
--
-- The reservation belongs to the caller's transaction: a rollback gives the
-- ids back. Callers that must keep their ids whatever becomes of their own
-- work (the engine's wGetNewIDByOtherConn, the queue-sequence block) call
-- it on a second connection in a transaction of its own that commits at
-- once; such ids are never handed out twice, and the counter row is locked
-- only for that short transaction.
--
-- An increment below 1, a missing server id or key, or a counter beyond
-- the largest integer fails the call and reserves nothing.
CREATE OR REPLACE PROCEDURE sp_get_id(IN i_svrid varchar, IN i_keystr varchar, IN i_increment bigint,
                                      OUT o_value bigint)
LANGUAGE plpgsql AS $$
DECLARE
  v_last bigint;
BEGIN
  IF i_svrid IS NULL OR i_keystr IS NULL THEN
    RAISE EXCEPTION 'sp_get_id: server id and key are required' USING ERRCODE = '22004';
  END IF;
  IF i_increment IS NULL OR i_increment < 1 THEN
    RAISE EXCEPTION 'sp_get_id: increment % is not a positive number', i_increment USING ERRCODE = '22023';
  END IF;
  INSERT INTO id AS t (svrid, keystr, lastid) VALUES (i_svrid, i_keystr, i_increment)
  ON CONFLICT (svrid, keystr) DO UPDATE SET lastid = t.lastid + excluded.lastid
  RETURNING t.lastid INTO v_last;
  o_value := v_last - i_increment + 1;
END
$$;
