-- Routines of the custom-attribute templates (folder service, 55856 and
-- 55862): a new version of a template as a copy of its latest one, the
-- template hierarchy kept in step with a changed template row, and the copy
-- of a template under a new name.

-- A new version i_new_mdtmpltid of template version i_old_mdtmpltid: its
-- template row (version number one higher, final), items, enumeration data
-- and hierarchy links are copies of the old version's; the old version is
-- no longer final.
CREATE OR REPLACE PROCEDURE sp_copy_md(IN i_svrid varchar, IN i_old_mdtmpltid bigint, IN i_new_mdtmpltid bigint)
LANGUAGE plpgsql AS $$
BEGIN
  IF i_old_mdtmpltid IS NULL OR i_new_mdtmpltid IS NULL OR i_old_mdtmpltid = i_new_mdtmpltid THEN
    RAISE EXCEPTION 'sp_copy_md: two different version ids are required' USING ERRCODE = '22004';
  END IF;
  INSERT INTO mdtmplt (mdtmpltid, orgmdtmpltid, premdtmpltid, ver, name, dscpt, isfinal, fldrsvrid, fldrid, creator,
                       creationdtime, svrid, parentmdtmpltid, mdtmpltver)
  SELECT i_new_mdtmpltid, t.orgmdtmpltid, t.mdtmpltid, t.ver + 1, t.name, t.dscpt, 'T', t.fldrsvrid, t.fldrid, t.creator,
         t.creationdtime, coalesce(t.svrid, i_svrid), t.parentmdtmpltid, t.mdtmpltver + 1
    FROM mdtmplt t WHERE t.mdtmpltid = i_old_mdtmpltid;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'sp_copy_md: template version % does not exist', i_old_mdtmpltid USING ERRCODE = 'P0002';
  END IF;
  UPDATE mdtmplt SET isfinal = 'F' WHERE mdtmpltid = i_old_mdtmpltid;
  INSERT INTO mditem (mdtmpltid, mditemseq, name, valuetype, mdinfo, svrid, orgmdtmpltid, objtype, objsubtype)
  SELECT i_new_mdtmpltid, i.mditemseq, i.name, i.valuetype, i.mdinfo, i.svrid, i.orgmdtmpltid, i.objtype, i.objsubtype
    FROM mditem i WHERE i.mdtmpltid = i_old_mdtmpltid;
  INSERT INTO enumdata (mdtmpltid, mditemseq, enumdataseq, value, dispvalue, orgmdtmpltid)
  SELECT i_new_mdtmpltid, e.mditemseq, e.enumdataseq, e.value, e.dispvalue, e.orgmdtmpltid
    FROM enumdata e WHERE e.mdtmpltid = i_old_mdtmpltid;
  INSERT INTO parentmdtmplt (parentmdtmpltid, mdtmpltid)
  SELECT h.parentmdtmpltid, i_new_mdtmpltid FROM parentmdtmplt h WHERE h.mdtmpltid = i_old_mdtmpltid
  ON CONFLICT DO NOTHING;
  INSERT INTO parentmdtmplt (parentmdtmpltid, mdtmpltid)
  SELECT i_new_mdtmpltid, h.mdtmpltid FROM parentmdtmplt h WHERE h.parentmdtmpltid = i_old_mdtmpltid
  ON CONFLICT DO NOTHING;
END;
$$;

-- Keeps the hierarchy in step with one changed template row: 'A' (added)
-- and 'U' (changed) link the version to its parent, after checking that no
-- other template under that parent bears the name (application error 537,
-- which the adapter reports as 40537); 'D' (deleted) removes the version's
-- links.
CREATE OR REPLACE PROCEDURE sp_manage_parentmdtmplt(IN i_updatetype varchar, IN i_svrid varchar,
                                                    IN i_parentmdtmpltid bigint, IN i_orgmdtmpltid bigint,
                                                    IN i_mdtmpltid bigint, IN i_name varchar, IN i_fldrid bigint)
LANGUAGE plpgsql AS $$
DECLARE
  v_type text := btrim(coalesce(i_updatetype, ''));
  v_parent bigint := coalesce(i_parentmdtmpltid, 0);
BEGIN
  IF v_type NOT IN ('A', 'U', 'D') OR i_mdtmpltid IS NULL THEN
    RAISE EXCEPTION 'sp_manage_parentmdtmplt: update type A, U or D and a version id are required'
      USING ERRCODE = '22023';
  END IF;
  IF v_type = 'D' THEN
    DELETE FROM parentmdtmplt WHERE mdtmpltid = i_mdtmpltid OR parentmdtmpltid = i_mdtmpltid;
    RETURN;
  END IF;
  IF EXISTS (SELECT 1 FROM mdtmplt t
              WHERE t.isfinal = 'T' AND coalesce(t.svrid, '') = coalesce(btrim(i_svrid), '')
                AND t.parentmdtmpltid = v_parent AND t.orgmdtmpltid <> i_orgmdtmpltid
                AND t.mdtmpltid <> i_mdtmpltid AND t.name = rtrim(i_name)) THEN
    RAISE EXCEPTION 'sp_manage_parentmdtmplt: the name is taken under parent %', v_parent USING ERRCODE = 'U0537';
  END IF;
  DELETE FROM parentmdtmplt WHERE mdtmpltid = i_mdtmpltid;
  IF v_parent <> 0 THEN
    INSERT INTO parentmdtmplt (parentmdtmpltid, mdtmpltid) VALUES (v_parent, i_mdtmpltid) ON CONFLICT DO NOTHING;
  END IF;
END;
$$;

-- A copy of template version i_templateid as the new template
-- i_newtemplatename (its own origin, version 1) named i_templatename in
-- folder i_folerid, with copies of the items and enumeration data and the
-- same parent.
CREATE OR REPLACE PROCEDURE sp_copy_customattributetemplate(IN i_svrid varchar, IN i_templateid bigint,
                                                            IN i_templatename varchar, IN i_folerid bigint,
                                                            IN i_newtemplatename bigint)
LANGUAGE plpgsql AS $$
DECLARE
  v_name text := rtrim(coalesce(i_templatename, ''));
BEGIN
  IF i_templateid IS NULL OR i_newtemplatename IS NULL OR v_name = '' THEN
    RAISE EXCEPTION 'sp_copy_customattributetemplate: template, new id and name are required' USING ERRCODE = '22004';
  END IF;
  INSERT INTO mdtmplt (mdtmpltid, orgmdtmpltid, premdtmpltid, ver, name, dscpt, isfinal, fldrsvrid, fldrid, creator,
                       creationdtime, svrid, parentmdtmpltid, mdtmpltver)
  SELECT i_newtemplatename, i_newtemplatename, 0, 1, v_name, t.dscpt, 'T', t.fldrsvrid, i_folerid, t.creator,
         to_char(now() AT TIME ZONE 'UTC', 'YYYY/MM/DD HH24:MI:SS'), coalesce(t.svrid, i_svrid), t.parentmdtmpltid, 1
    FROM mdtmplt t WHERE t.mdtmpltid = i_templateid;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'sp_copy_customattributetemplate: template % does not exist', i_templateid USING ERRCODE = 'P0002';
  END IF;
  INSERT INTO mditem (mdtmpltid, mditemseq, name, valuetype, mdinfo, svrid, orgmdtmpltid, objtype, objsubtype)
  SELECT i_newtemplatename, i.mditemseq, i.name, i.valuetype, i.mdinfo, i.svrid, i_newtemplatename, i.objtype,
         i.objsubtype
    FROM mditem i WHERE i.mdtmpltid = i_templateid;
  INSERT INTO enumdata (mdtmpltid, mditemseq, enumdataseq, value, dispvalue, orgmdtmpltid)
  SELECT i_newtemplatename, e.mditemseq, e.enumdataseq, e.value, e.dispvalue, i_newtemplatename
    FROM enumdata e WHERE e.mdtmpltid = i_templateid;
  INSERT INTO parentmdtmplt (parentmdtmpltid, mdtmpltid)
  SELECT h.parentmdtmpltid, i_newtemplatename FROM parentmdtmplt h WHERE h.mdtmpltid = i_templateid
  ON CONFLICT DO NOTHING;
END;
$$;
