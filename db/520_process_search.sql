-- What the process searches read beside the instance rows: the values
-- behind the "$$QZ_" reserved words of the search builder (qzorafunc.dat)
-- for the extra columns of the portal monitor and the work-item lists.
--
-- Each reads with the rights of its caller (no SECURITY DEFINER): under the
-- search role (530_search_role.sql) they see only what that role reads.

-- A process variable of an instance as text: scope 'I' the instance's own
-- variable, 'G' the global variable the instance names (by name, as the
-- search's variable sub-filter joins them), 'D' the definition-wide value of
-- the instance's definition family; value type and name must match. NULL
-- when there is none.
CREATE OR REPLACE FUNCTION qz_get_rlvntdatavalue(i_procid bigint, i_scope text, i_valuetype text, i_name text)
RETURNS varchar LANGUAGE plpgsql STABLE AS $$
DECLARE
  v varchar;
BEGIN
  IF i_scope = 'G' THEN
    SELECT g.value INTO v
      FROM rlvntdata t JOIN grlvntdata g ON g.svrid = t.svrid AND g.name = t.rlvntdataname
     WHERE t.procid = i_procid AND t.scope = 'G' AND t.rlvntdataname = i_name AND g.valuetype = i_valuetype
     ORDER BY t.svrid, t.rlvntdataseq, g.grlvntdataid
     LIMIT 1;
  ELSIF i_scope = 'D' THEN
    SELECT d.value INTO v
      FROM procs p JOIN drlvntdataval d ON d.orgprocdefid = p.orgprocdefid
     WHERE p.procid = i_procid AND d.rlvntdatadefname = i_name AND d.valuetype = i_valuetype
     ORDER BY p.svrid, d.svrid
     LIMIT 1;
  ELSE
    SELECT r.value INTO v
      FROM rlvntdata r
     WHERE r.procid = i_procid AND r.scope = i_scope AND r.rlvntdataname = i_name AND r.valuetype = i_valuetype
     ORDER BY r.svrid, r.rlvntdataseq
     LIMIT 1;
  END IF;
  RETURN v;
END
$$;

-- The same value as a number; NULL when there is none or it is no number.
CREATE OR REPLACE FUNCTION qz_get_rlvntdatavaluen(i_procid bigint, i_scope text, i_valuetype text, i_name text)
RETURNS numeric LANGUAGE plpgsql STABLE AS $$
DECLARE
  v varchar := qz_get_rlvntdatavalue(i_procid, i_scope, i_valuetype, i_name);
BEGIN
  IF v ~ '^\s*[-+]?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][-+]?[0-9]+)?\s*$' THEN
    RETURN v::numeric;
  END IF;
  RETURN NULL;
END
$$;

-- A custom attribute of an instance (i_actseq 0: any object of the type) or
-- of one of its activities (i_actseq the activity): an instance never
-- revised (revisionid 0) takes it from its definition version, a revised one
-- from its own rows.
CREATE OR REPLACE FUNCTION qz_get_customattrvalue(i_procid bigint, i_actseq integer, i_objtype text,
                                                  i_valuetype text, i_name text)
RETURNS varchar LANGUAGE plpgsql STABLE AS $$
DECLARE
  p record;
  v varchar;
BEGIN
  SELECT svrid, preprocdefid, revisionid INTO p FROM procs WHERE procid = i_procid ORDER BY svrid LIMIT 1;
  IF NOT FOUND THEN
    RETURN NULL;
  END IF;
  IF p.revisionid = 0 THEN
    SELECT m.value INTO v FROM mdatadef m
     WHERE m.procdefid = p.preprocdefid AND m.objtype = i_objtype AND m.valuetype = i_valuetype
       AND m.name = i_name AND (i_actseq = 0 OR m.objseq = i_actseq)
     ORDER BY m.svrid <> p.svrid, m.mdatadefseq
     LIMIT 1;
  ELSE
    SELECT m.value INTO v FROM mdata m
     WHERE m.svrid = p.svrid AND m.procid = i_procid AND m.objtype = i_objtype AND m.valuetype = i_valuetype
       AND m.name = i_name AND (i_actseq = 0 OR m.objseq = i_actseq)
     ORDER BY m.mdataseq
     LIMIT 1;
  END IF;
  RETURN v;
END
$$;
