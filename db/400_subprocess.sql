-- Sub-processes and process end: the columns the hand-over between a parent
-- and its sub-process and the finishing of an instance need, and the
-- routines that remove an instance's forms when they go to document
-- management instead of the archive.

-- The last value of the instance's id counter, kept when the counter row is
-- deleted at completion.
ALTER TABLE procs ADD COLUMN IF NOT EXISTS internalid integer NOT NULL DEFAULT 0;

-- The WitemApp rows of an instance.
CREATE OR REPLACE PROCEDURE sp_delete_witemapp(IN i_svrid varchar, IN i_procid bigint)
LANGUAGE plpgsql AS $$
BEGIN
  DELETE FROM witemapp WHERE svrid = i_svrid AND procid = i_procid;
END
$$;

-- The ActApp rows of an instance.
CREATE OR REPLACE PROCEDURE sp_delete_actapp(IN i_svrid varchar, IN i_procid bigint)
LANGUAGE plpgsql AS $$
BEGIN
  DELETE FROM actapp WHERE svrid = i_svrid AND procid = i_procid;
END
$$;
