-- The work-item lists of the folder service (src/server/folder/
-- folder_witem_list.cc) besides their catalogue queries
-- (db/query/553_witem_lists.txt).

-- The process a list by key variables shows ("GetWorkitemBySP" of a
-- work-item type list): the newest process (highest id) of the server
-- i_svrid whose variables carry every given name with its value, the first
-- i_condcnt pairs of i_name3/i_value4 .. i_name21/i_value22 (an empty value
-- matches an empty or missing one); 0 when none does. i_userid is the
-- member the list is for (its work items are selected by query 402608).
-- More than ten pairs, or a negative count, is refused.
CREATE OR REPLACE PROCEDURE sp_get_witem_info(
  IN i_svrid varchar, IN i_userid varchar, IN i_condcnt integer,
  IN i_name3 varchar, IN i_value4 varchar, IN i_name5 varchar, IN i_value6 varchar,
  IN i_name7 varchar, IN i_value8 varchar, IN i_name9 varchar, IN i_value10 varchar,
  IN i_name11 varchar, IN i_value12 varchar, IN i_name13 varchar, IN i_value14 varchar,
  IN i_name15 varchar, IN i_value16 varchar, IN i_name17 varchar, IN i_value18 varchar,
  IN i_name19 varchar, IN i_value20 varchar, IN i_name21 varchar, IN i_value22 varchar,
  OUT o_procid bigint)
LANGUAGE plpgsql AS $$
DECLARE
  v_names varchar[] := ARRAY[i_name3, i_name5, i_name7, i_name9, i_name11, i_name13, i_name15, i_name17,
                             i_name19, i_name21];
  v_values varchar[] := ARRAY[i_value4, i_value6, i_value8, i_value10, i_value12, i_value14, i_value16,
                              i_value18, i_value20, i_value22];
  v_cnt integer := coalesce(i_condcnt, 0);
BEGIN
  IF v_cnt < 0 OR v_cnt > 10 THEN
    RAISE EXCEPTION 'sp_get_witem_info: % key pairs, at most 10', v_cnt USING ERRCODE = '22023';
  END IF;
  SELECT p.procid INTO o_procid
    FROM procs p
   WHERE p.svrid = i_svrid
     AND NOT EXISTS (SELECT 1 FROM generate_series(1, v_cnt) k
                      WHERE NOT EXISTS (SELECT 1 FROM rlvntdata r
                                         WHERE r.svrid = p.svrid AND r.procid = p.procid
                                           AND r.rlvntdataname = v_names[k]
                                           AND coalesce(r.value, '') = coalesce(v_values[k], '')))
   ORDER BY p.procid DESC
   LIMIT 1;
  o_procid := coalesce(o_procid, 0);
END
$$;
