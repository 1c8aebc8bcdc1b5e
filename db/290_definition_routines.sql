-- Copying and deleting one process definition version with all its rows.
-- The stored files of a definition are the caller's: the server copies
-- them after sp_copy_procdef and removes them after sp_delete_procdef has
-- committed.

-- The tables that hold the rows of one definition version besides procdef,
-- all keyed by (svrid, procdefid, ...).
CREATE OR REPLACE FUNCTION qz_procdef_part_tables() RETURNS text[]
LANGUAGE sql IMMUTABLE AS $$
  SELECT ARRAY['actdef', 'transdef', 'procappdef', 'actappdef', 'conddef', 'excptdef', 'prtcpdef',
               'paramdef', 'rlvntdatadef', 'mdatadef', 'cpdef', 'respgrpdef', 'respdef', 'eventdef',
               'actloopdef']
$$;

-- The columns of a table other than its server id and definition id, in
-- table order, as a list of quoted names.
CREATE OR REPLACE FUNCTION qz_columns_but_key(i_table text) RETURNS text
LANGUAGE sql STABLE AS $$
  SELECT string_agg(quote_ident(a.attname), ', ' ORDER BY a.attnum)
  FROM pg_attribute a
  WHERE a.attrelid = i_table::regclass AND a.attnum > 0 AND NOT a.attisdropped
    AND a.attname NOT IN ('svrid', 'procdefid')
$$;

-- Deletes the version i_procdefid of server i_svrid: its procdef row and
-- the rows of every part table. With i_orgprocdefid (the family's origin;
-- 0 skips this), when the deleted version was the family's final one in
-- its environment, the newest version left there becomes final, and the
-- family's definition-wide variable values go with its last version. A
-- version that does not exist deletes nothing.
CREATE OR REPLACE PROCEDURE sp_delete_procdef(IN i_svrid varchar, IN i_procdefid bigint,
                                              IN i_orgprocdefid bigint)
LANGUAGE plpgsql AS $$
DECLARE
  t text;
  v_envtype char(1);
  v_isfinal char(1);
BEGIN
  IF i_svrid IS NULL OR i_procdefid IS NULL THEN
    RAISE EXCEPTION 'sp_delete_procdef: server id and definition id are required' USING ERRCODE = '22004';
  END IF;
  SELECT envtype, isfinal INTO v_envtype, v_isfinal FROM procdef
  WHERE svrid = i_svrid AND procdefid = i_procdefid FOR UPDATE;
  FOREACH t IN ARRAY qz_procdef_part_tables() LOOP
    EXECUTE format('DELETE FROM %I WHERE svrid = $1 AND procdefid = $2', t) USING i_svrid, i_procdefid;
  END LOOP;
  DELETE FROM procdef WHERE svrid = i_svrid AND procdefid = i_procdefid;
  IF coalesce(i_orgprocdefid, 0) <> 0 AND FOUND THEN
    IF v_isfinal = 'T' THEN
      UPDATE procdef SET isfinal = 'T'
      WHERE svrid = i_svrid AND procdefid = (
        SELECT max(procdefid) FROM procdef
        WHERE svrid = i_svrid AND orgprocdefid = i_orgprocdefid AND envtype = v_envtype);
    END IF;
    IF NOT EXISTS (SELECT 1 FROM procdef WHERE svrid = i_svrid AND orgprocdefid = i_orgprocdefid) THEN
      DELETE FROM drlvntdataval WHERE svrid = i_svrid AND orgprocdefid = i_orgprocdefid;
    END IF;
  END IF;
END
$$;

-- Copies the version i_def_procdefid of server i_def_svrid, held by the
-- folder (i_def_fldrsvrid, i_def_fldrid; a project folder when
-- i_isprojectfolder is 1), as the new version i_def_nprocdefid of server
-- i_def_nsvrid in the folder (i_def_nfldrsvrid, i_def_nfldrid,
-- i_nisprojectfolder): every part row, and a procdef row that starts a
-- family of its own (origin and id the new id, made from the source,
-- revision and counter 0, final, being edited, in the target folder's
-- environment, not checked out) created by i_creator at i_creationdtime
-- (UTC text). A source that is not in the named folder copies nothing and
-- fails with no_data_found; a taken new id fails with unique_violation.
CREATE OR REPLACE PROCEDURE sp_copy_procdef(
    IN i_def_svrid varchar, IN i_def_procdefid bigint, IN i_def_fldrsvrid varchar, IN i_def_fldrid bigint,
    IN i_isprojectfolder integer, IN i_def_nsvrid varchar, IN i_def_nprocdefid bigint,
    IN i_def_nfldrsvrid varchar, IN i_def_nfldrid bigint, IN i_nisprojectfolder integer,
    IN i_creator varchar, IN i_creationdtime varchar)
LANGUAGE plpgsql AS $$
DECLARE
  t text;
  cols text;
  v_project boolean := coalesce(i_nisprojectfolder, 0) = 1;
BEGIN
  IF NOT EXISTS (
      SELECT 1 FROM procdef
      WHERE svrid = i_def_svrid AND procdefid = i_def_procdefid
        AND coalesce(fldrsvrid, svrid) = coalesce(i_def_fldrsvrid, i_def_svrid)
        AND CASE WHEN coalesce(i_isprojectfolder, 0) = 1 THEN prjfldrid ELSE fldrid END = i_def_fldrid) THEN
    RAISE EXCEPTION 'sp_copy_procdef: definition % is not in folder %', i_def_procdefid, i_def_fldrid
      USING ERRCODE = 'P0002';
  END IF;
  cols := qz_columns_but_key('procdef');
  EXECUTE format('INSERT INTO procdef (svrid, procdefid, %s) SELECT $1, $2, %s FROM procdef '
                 'WHERE svrid = $3 AND procdefid = $4', cols, cols)
    USING i_def_nsvrid, i_def_nprocdefid, i_def_svrid, i_def_procdefid;
  UPDATE procdef SET
    orgprocdefid = i_def_nprocdefid, preprocdefid = i_def_procdefid, revisionid = 0, ver = 0,
    envtype = CASE WHEN v_project THEN 'P' ELSE 'O' END, publicationstate = 'E', isfinal = 'T',
    fldrsvrid = i_def_nfldrsvrid,
    fldrid = CASE WHEN v_project THEN 0 ELSE i_def_nfldrid END,
    prjfldrid = CASE WHEN v_project THEN i_def_nfldrid ELSE 0 END,
    creator = i_creator, creatorname = (SELECT name FROM member WHERE memberid = i_creator),
    creationdtime = i_creationdtime, modifier = NULL, modifiername = NULL, modifydtime = NULL,
    checkoutusr = NULL
  WHERE svrid = i_def_nsvrid AND procdefid = i_def_nprocdefid;
  FOREACH t IN ARRAY qz_procdef_part_tables() LOOP
    cols := qz_columns_but_key(t);
    EXECUTE format('INSERT INTO %I (svrid, procdefid, %s) SELECT $1, $2, %s FROM %I '
                   'WHERE svrid = $3 AND procdefid = $4', t, cols, cols, t)
      USING i_def_nsvrid, i_def_nprocdefid, i_def_svrid, i_def_procdefid;
  END LOOP;
END
$$;
