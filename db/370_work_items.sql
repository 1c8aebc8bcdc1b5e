-- Work items: the PKI type of the forms of a process that carry one map id
-- (the forms a completion changed).
CREATE OR REPLACE PROCEDURE sp_set_witemapp_pkitype(i_svrid varchar, i_procid bigint, i_mapid integer,
                                                    i_pkitype varchar)
LANGUAGE plpgsql AS $$
BEGIN
  UPDATE witemapp SET pkitype = substr(i_pkitype, 1, 1)
   WHERE svrid = i_svrid AND procid = i_procid AND mapid = i_mapid;
END;
$$;
