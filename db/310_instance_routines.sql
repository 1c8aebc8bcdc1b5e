-- Routines of process instances: attachment numbers of archived instances.

-- Reserves i_increment consecutive attachment numbers (AttachSeq and MapID)
-- of an archived process in the database that holds it, and returns the
-- first. i_key is the process id in decimal. The numbers follow both the
-- largest number its attachment rows use and every number reserved before
-- (counter "ArchiveMapID.<process id>" of the id table): the reservation is
-- one upsert on the counter's row, so concurrent callers never get the same
-- number, and it stays taken whatever becomes of the caller's own work.
CREATE OR REPLACE FUNCTION qz_reserve_archive_mapid(i_svrid varchar, i_key varchar, i_increment bigint)
RETURNS integer
LANGUAGE plpgsql AS $$
DECLARE
  v_used bigint;
  v_last bigint;
BEGIN
  IF i_svrid IS NULL OR i_key IS NULL OR i_key !~ '^[0-9]{1,10}$' THEN
    RAISE EXCEPTION 'qz_reserve_archive_mapid: server id and process id are required' USING ERRCODE = '22023';
  END IF;
  IF i_increment IS NULL OR i_increment < 1 THEN
    RAISE EXCEPTION 'qz_reserve_archive_mapid: increment % is not a positive number', i_increment
      USING ERRCODE = '22023';
  END IF;
  SELECT coalesce(max(greatest(a.mapid, a.attachseq)), 0) INTO v_used
    FROM attach a WHERE a.svrid = i_svrid AND a.procid = i_key::bigint;
  INSERT INTO id AS t (svrid, keystr, lastid) VALUES (i_svrid, 'ArchiveMapID.' || i_key, v_used + i_increment)
  ON CONFLICT (svrid, keystr) DO UPDATE
    SET lastid = greatest(t.lastid, (SELECT coalesce(max(greatest(a.mapid, a.attachseq)), 0) FROM attach a
                                     WHERE a.svrid = i_svrid AND a.procid = i_key::bigint)) + i_increment
  RETURNING t.lastid INTO v_last;
  RETURN v_last - i_increment + 1;
END
$$;

-- An application row of a definition names a registered application: an
-- application id other than 0 that no version of the application table
-- holds is refused as a foreign-key violation (the engine's 4336).
CREATE OR REPLACE FUNCTION qz_procappdef_app_check() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
  IF NEW.appid <> 0 AND NOT EXISTS (SELECT 1 FROM apptmplt a WHERE a.appid = NEW.appid) THEN
    RAISE EXCEPTION 'procappdef: application % does not exist', NEW.appid USING ERRCODE = '23503';
  END IF;
  RETURN NEW;
END
$$;
DROP TRIGGER IF EXISTS procappdef_app_check ON procappdef;
CREATE TRIGGER procappdef_app_check BEFORE INSERT OR UPDATE OF appid ON procappdef
  FOR EACH ROW EXECUTE FUNCTION qz_procappdef_app_check();

-- Writes qz_copy_instance_rows(def server, definition id, server, process
-- id), which copies the rows of every definition table into its instance
-- table: every instance column the definition table feeds (the definition
-- column of its name, or of its name with "def" before "seq" or "name"),
-- with this server and the process id in place of the definition's server
-- and id. The column lists come from the catalogue as it stands when this
-- runs; the function it writes holds one plain INSERT ... SELECT per table
-- pair, whose plans each session keeps (statements made and run as text
-- are planned again at every call, the most costly part of a creation).
-- db/985_instance_copy.sql runs it after every table is made, and
-- scripts/pgcluster.sh again at every start, after the schema's steps, so
-- a column added later is copied too. The tables are named without their
-- schema, as they are read here: a session finds them through its search
-- path (and makes the plans again when that path changes).
CREATE OR REPLACE FUNCTION qz_make_instance_copy()
RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
  pair text[];
  v_def oid;
  v_inst oid;
  v_cols text;
  v_vals text;
  v_body text := '';
BEGIN
  FOREACH pair SLICE 1 IN ARRAY ARRAY[['actdef', 'act'], ['transdef', 'trans'], ['procappdef', 'procapp'],
                                       ['actappdef', 'actapp'], ['conddef', 'cond'], ['excptdef', 'excpt'],
                                       ['prtcpdef', 'prtcp'], ['paramdef', 'param'], ['rlvntdatadef', 'rlvntdata'],
                                       ['mdatadef', 'mdata'], ['cpdef', 'cp'], ['respgrpdef', 'respgrp'],
                                       ['respdef', 'resp'], ['eventdef', 'event'], ['actloopdef', 'actloop']] LOOP
    v_def := pair[1]::regclass::oid;
    v_inst := pair[2]::regclass::oid;
    SELECT string_agg(quote_ident(i.attname), ', ' ORDER BY i.attnum),
           string_agg(CASE i.attname WHEN 'svrid' THEN 'i_svrid'
                                     WHEN 'procid' THEN 'i_procid'
                                     ELSE 'd.' || quote_ident(m.attname) END, ', ' ORDER BY i.attnum)
      INTO v_cols, v_vals
      FROM pg_attribute i
      LEFT JOIN LATERAL (
        SELECT d.attname FROM pg_attribute d
         WHERE d.attrelid = v_def AND d.attnum > 0 AND NOT d.attisdropped
           AND d.attname IN (i.attname, regexp_replace(i.attname, '(seq|name)$', 'def\1'))
           AND d.attname NOT IN ('svrid', 'procdefid')
         ORDER BY d.attname = i.attname DESC LIMIT 1) m ON true
     WHERE i.attrelid = v_inst AND i.attnum > 0 AND NOT i.attisdropped
       AND (i.attname IN ('svrid', 'procid') OR m.attname IS NOT NULL);
    v_body := v_body || format(E'  INSERT INTO %I (%s)\n    SELECT %s FROM %I d\n     WHERE d.svrid = i_def_svrid AND d.procdefid = i_procdefid;\n',
                               pair[2], v_cols, v_vals, pair[1]);
  END LOOP;
  EXECUTE format('CREATE OR REPLACE FUNCTION qz_copy_instance_rows(i_def_svrid varchar, i_procdefid bigint, '
                 'i_svrid varchar, i_procid bigint) RETURNS void LANGUAGE plpgsql AS %L',
                 E'BEGIN\n' || v_body || 'END');
END
$$;

-- Creates a process instance from the latest operational version of a
-- definition family (isfinal 'T', envtype 'O'): the procs row from the
-- definition's row and the request, and a copy of every definition table's
-- rows in the instance's tables under the definition's own sequences
-- (qz_copy_instance_rows: an instance column takes the definition column
-- of its name, or of its name with "def" before "seq" or "name": actdefseq
-- feeds actseq). No
-- such version raises no_data_found; a process id already used raises
-- unique_violation.
CREATE OR REPLACE PROCEDURE sp_create_instance(
    IN i_def_svrid varchar, IN i_def_orgprocdefid bigint, IN i_svrid varchar, IN i_procid bigint,
    IN i_procname varchar, IN i_passwdflag varchar, IN i_urgent varchar, IN i_state varchar,
    IN i_returnsvrid varchar, IN i_parentsvrid varchar, IN i_parentprocid bigint, IN i_parentactseq integer,
    IN i_parentacttype varchar, IN i_creationdtime varchar, IN i_instfldrid bigint, IN i_archivefldrid bigint,
    IN i_creator varchar, IN i_description varchar, IN "i_CustomID" varchar)
LANGUAGE plpgsql AS $$
DECLARE
  d procdef%ROWTYPE;
  m record;
BEGIN
  SELECT * INTO d FROM procdef p
   WHERE p.svrid = i_def_svrid AND p.orgprocdefid = i_def_orgprocdefid AND p.isfinal = 'T' AND p.envtype = 'O'
   ORDER BY p.procdefid DESC LIMIT 1;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'sp_create_instance: no operational version of definition %', i_def_orgprocdefid
      USING ERRCODE = 'no_data_found';
  END IF;
  SELECT x.name, x.deptname INTO m FROM member x WHERE x.memberid = i_creator;
  INSERT INTO procs (svrid, procid, name, state, dscpt, customid, orgprocdefid, preprocdefid, preprocdefname, presvrid,
                     revisionid, ver, envtype, publicationstate, pkitype, urgent, passwdflag, procauth, creationdtime,
                     creator, creatorname, fldrsvrid, fldrid, instfldrid, archivefldrid, deadlinetype, deadline,
                     calmemberid, returnsvrid, parentsvrid, parentprocid, parentactseq, parentacttype, dmsaveflag,
                     dmsvrid, dmfldrid)
  VALUES (i_svrid, i_procid, coalesce(nullif(i_procname, ''), d.name), i_state, nullif(i_description, ''),
          nullif("i_CustomID", ''), d.orgprocdefid, d.procdefid, d.name, d.svrid, d.revisionid, d.ver, d.envtype,
          d.publicationstate, d.pkitype, coalesce(nullif(i_urgent, ''), 'F'), coalesce(nullif(i_passwdflag, ''), 'F'),
          d.procauth, i_creationdtime, i_creator, m.name, d.fldrsvrid, d.fldrid,
          CASE WHEN i_instfldrid <> 0 THEN i_instfldrid ELSE d.instfldrid END,
          CASE WHEN i_archivefldrid <> 0 THEN i_archivefldrid ELSE d.archivefldrid END,
          d.deadlinetype, d.deadline, d.calmemberid, nullif(i_returnsvrid, ''), nullif(i_parentsvrid, ''),
          coalesce(i_parentprocid, 0), coalesce(i_parentactseq, 0), coalesce(nullif(i_parentacttype, ''), 'F'),
          d.dmsaveflag, d.dmsvrid, d.dmfldrid);
  PERFORM qz_copy_instance_rows(d.svrid, d.procdefid, i_svrid, i_procid);
END
$$;

-- Whether a running instance has come to a dead end: o_value 1 when the
-- instance is running ('R') and none of its activities is running,
-- suspended, in error or waiting ('R', 'S', 'E', 'V', 'W') and none of its
-- work items is open; else 0. Nothing is changed.
CREATE OR REPLACE PROCEDURE sp_check_proc_dead(IN i_svrid varchar, IN i_procid bigint, OUT o_value bigint)
LANGUAGE plpgsql AS $$
BEGIN
  SELECT CASE WHEN p.state = 'R'
               AND NOT EXISTS (SELECT 1 FROM act a WHERE a.svrid = p.svrid AND a.procid = p.procid
                                 AND a.state IN ('R', 'S', 'E', 'V', 'W'))
               AND NOT EXISTS (SELECT 1 FROM witem w WHERE w.svrid = p.svrid AND w.procid = p.procid
                                 AND w.state IN ('I', 'R', 'P', 'V', 'S'))
              THEN 1 ELSE 0 END
    INTO o_value FROM procs p WHERE p.svrid = i_svrid AND p.procid = i_procid;
  o_value := coalesce(o_value, 0);
END
$$;
