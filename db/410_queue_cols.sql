-- The start activity of a queued creation: the runner starts the new
-- instance from it (empty: the definition's start activity), as a creation
-- run at once does.
ALTER TABLE queueprocs ADD COLUMN IF NOT EXISTS startactname varchar(100);

-- The row of queueprocs made from the values of one creation request, so
-- that the catalogue's insert (482070) binds every value by name. A new row
-- waits; counts given empty count 0. The form without the start activity
-- goes: its rows would no longer fit the table.
DROP FUNCTION IF EXISTS qz_queueprocs_row(varchar, integer, varchar, varchar, varchar, varchar, varchar, varchar,
                                          varchar, integer, varchar, varchar, varchar, varchar, integer, integer,
                                          varchar, integer, integer, varchar, varchar, varchar, integer, integer,
                                          varchar, integer, varchar);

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
         i_startactname
$$;

-- Queue sequences are numbered per server (the id table's key is the
-- server id and the queue key), and servers share one database: a queue
-- row is known by its server too.
DO $$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_constraint WHERE conname = 'queueprocs_pkey'
                   AND pg_get_constraintdef(oid) = 'PRIMARY KEY (svrid, qid, queueseq)') THEN
    ALTER TABLE queueprocs DROP CONSTRAINT IF EXISTS queueprocs_pkey;
    UPDATE queueprocs SET svrid = '' WHERE svrid IS NULL;
    ALTER TABLE queueprocs ADD CONSTRAINT queueprocs_pkey PRIMARY KEY (svrid, qid, queueseq);
  END IF;
  IF NOT EXISTS (SELECT 1 FROM pg_constraint WHERE conname = 'queuewitem_pkey'
                   AND pg_get_constraintdef(oid) = 'PRIMARY KEY (svrid, qid, queueseq)') THEN
    ALTER TABLE queuewitem DROP CONSTRAINT IF EXISTS queuewitem_pkey;
    UPDATE queuewitem SET svrid = '' WHERE svrid IS NULL;
    ALTER TABLE queuewitem ADD CONSTRAINT queuewitem_pkey PRIMARY KEY (svrid, qid, queueseq);
  END IF;
END $$;
