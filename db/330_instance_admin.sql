-- Administration of process instances: removal for good, the recycle bin,
-- and the copy of an instance's rows.

-- 'T' once an instance was handed to the recycle bin: its rows stay, the
-- mark takes it out of the running work ('F' otherwise).
ALTER TABLE procs ADD COLUMN IF NOT EXISTS recycled char(1) NOT NULL DEFAULT 'F';

-- The tables that hold rows of one instance besides procs, keyed by
-- (svrid, procid, ...), in the order a copy writes them.
CREATE OR REPLACE FUNCTION qz_instance_tables() RETURNS text[]
LANGUAGE sql IMMUTABLE AS $$
  SELECT ARRAY['act', 'trans', 'procapp', 'actapp', 'cond', 'excpt', 'prtcp', 'param', 'rlvntdata', 'mdata', 'cp',
               'respgrp', 'resp', 'event', 'actloop', 'witem', 'witemapp', 'witemti', 'cmnt', 'attach', 'deadline']
$$;

-- Removes every row of an instance: its procs row, the rows of every
-- instance table, its form locks, waiting callbacks and size row. Nothing
-- is read back.
CREATE OR REPLACE PROCEDURE sp_delete_proc(IN i_svrid varchar, IN i_procid bigint)
LANGUAGE plpgsql AS $$
DECLARE
  t text;
BEGIN
  FOREACH t IN ARRAY qz_instance_tables() || ARRAY['appcheckout', 'procfileinfo'] LOOP
    EXECUTE format('DELETE FROM %I WHERE svrid = $1 AND procid = $2', t) USING i_svrid, i_procid;
  END LOOP;
  DELETE FROM cbdata WHERE svrid = i_svrid AND procid = i_procid;
  CALL sp_delete_proc_tasks(i_svrid, i_procid);
  DELETE FROM procs WHERE svrid = i_svrid AND procid = i_procid;
END
$$;

-- Hands an instance to the recycle bin: the recycle mark on its procs row,
-- its deadlines removed so that nothing fires for it, its open work items
-- marked deleted ('*'). Rows and files stay.
CREATE OR REPLACE PROCEDURE sp_delete_proc_recyclebin(IN i_svrid varchar, IN i_procid bigint)
LANGUAGE plpgsql AS $$
BEGIN
  UPDATE procs SET recycled = 'T' WHERE svrid = i_svrid AND procid = i_procid;
  DELETE FROM deadline WHERE svrid = i_svrid AND procid = i_procid;
  UPDATE witem SET state = '*' WHERE svrid = i_svrid AND procid = i_procid AND state IN ('I', 'R', 'P', 'V', 'S');
END
$$;

-- Copies an instance's rows to a new process id: the procs row (with the
-- given parent, 0 for none, and no check-out) and the rows of every
-- instance table, each keeping its sequence numbers and map ids. A source
-- without a procs row raises no_data_found.
CREATE OR REPLACE PROCEDURE sp_copy_procinst(IN i_svrid varchar, IN i_procid bigint, IN i_newprocid bigint,
                                             IN i_parentprocid bigint)
LANGUAGE plpgsql AS $$
DECLARE
  t text;
  v_cols text;
  v_vals text;
BEGIN
  FOREACH t IN ARRAY ARRAY['procs'] || qz_instance_tables() LOOP
    SELECT string_agg(quote_ident(a.attname), ', ' ORDER BY a.attnum),
           string_agg(CASE
                        WHEN a.attname = 'procid' THEN '$3'
                        WHEN t = 'procs' AND a.attname = 'parentprocid' THEN '$4'
                        WHEN t = 'procs' AND a.attname IN ('parentsvrid', 'returnsvrid', 'parentacttype')
                          THEN 'CASE WHEN $4 = 0 THEN NULL ELSE d.' || quote_ident(a.attname) || ' END'
                        WHEN t = 'procs' AND a.attname = 'parentactseq' THEN 'CASE WHEN $4 = 0 THEN 0 ELSE d.parentactseq END'
                        WHEN t = 'procs' AND a.attname = 'checkoutusr' THEN 'NULL'
                        ELSE 'd.' || quote_ident(a.attname) END, ', ' ORDER BY a.attnum)
      INTO v_cols, v_vals
      FROM pg_attribute a
     WHERE a.attrelid = t::regclass AND a.attnum > 0 AND NOT a.attisdropped;
    EXECUTE format('INSERT INTO %I (%s) SELECT %s FROM %I d WHERE d.svrid = $1 AND d.procid = $2', t, v_cols, v_vals, t)
      USING i_svrid, i_procid, i_newprocid, i_parentprocid;
    IF t = 'procs' AND NOT FOUND THEN
      RAISE EXCEPTION 'sp_copy_procinst: no instance %', i_procid USING ERRCODE = 'no_data_found';
    END IF;
  END LOOP;
END
$$;
