-- Application templates: the copy of one template (the copy command of the
-- folder service and the publication and import commands).

-- Copies version i_appid of server i_svrid, which must lie in the source
-- folder (i_fldrsvrid, i_fldrid; its project folder when
-- i_isprojectfolder is 1), as the new template i_nappid of server
-- i_nsvrid: version i_appver of an origin of its own (orgappid = the new
-- id), created at i_creationdtime, in the destination folder (i_nfldrsvrid,
-- i_nfldrid), in the environment the destination's project flag gives
-- ('P' for a project folder: publication state 'E'; else 'O': a project
-- state becomes 'P'), the latest version of its origin. Returns the copy's
-- type and vault reference type.
CREATE OR REPLACE PROCEDURE sp_copy_app(
    IN i_svrid varchar, IN i_appid bigint, IN i_fldrsvrid varchar, IN i_fldrid bigint,
    IN i_isprojectfolder integer, IN i_nsvrid varchar, IN i_nappid bigint, IN i_nfldrsvrid varchar,
    IN i_nfldrid bigint, IN i_nisprojectfolder integer, IN i_appver integer, IN i_creationdtime varchar,
    OUT o_napptype char(1), OUT o_dmdocrtype char(1))
LANGUAGE plpgsql AS $$
DECLARE
  v_src apptmplt%ROWTYPE;
  v_project boolean := coalesce(i_nisprojectfolder, 0) = 1;
BEGIN
  SELECT * INTO v_src FROM apptmplt
  WHERE svrid = i_svrid AND appid = i_appid
    AND coalesce(fldrsvrid, svrid) = coalesce(i_fldrsvrid, i_svrid)
    AND CASE WHEN coalesce(i_isprojectfolder, 0) = 1 THEN prjfldrid ELSE fldrid END = i_fldrid;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'sp_copy_app: application % is not in folder %', i_appid, i_fldrid USING ERRCODE = 'P0002';
  END IF;
  v_src.svrid := i_nsvrid;
  v_src.preappid := v_src.appid;
  v_src.appid := i_nappid;
  v_src.orgappid := i_nappid;
  v_src.ver := coalesce(i_appver, 1);
  v_src.creationdtime := i_creationdtime;
  v_src.fldrsvrid := i_nfldrsvrid;
  v_src.isfinal := 'T';
  IF v_project THEN
    v_src.envtype := 'P';
    v_src.prjfldrid := i_nfldrid;
    v_src.publicationstate := 'E';
  ELSE
    v_src.envtype := 'O';
    v_src.fldrid := i_nfldrid;
    v_src.prjfldrid := 0;
    IF coalesce(v_src.publicationstate, 'E') NOT IN ('P', 'R', 'S') THEN
      v_src.publicationstate := 'P';
    END IF;
  END IF;
  INSERT INTO apptmplt SELECT v_src.*;
  o_napptype := v_src.type;
  o_dmdocrtype := v_src.dmdocrtype;
END
$$;

-- Form web-service (WSDL) rows of the form server's applications, written
-- by 55934; creation_date is the UTC text "%Y/%m/%d %H:%M:%S" of the save.
CREATE TABLE IF NOT EXISTS corvaneform_wsdl (
  component_name varchar(255) PRIMARY KEY,
  svrid          char(10),
  appid          qz_uint32 NOT NULL DEFAULT 0,
  wsdlurl        varchar(1024),
  creation_date  varchar(19)
);

-- The form web-service component each application of a server is made
-- into: one row per application (svr_id, app_id), read by the client's
-- form web-application list (query 1522).
CREATE TABLE IF NOT EXISTS map_app2wscomp (
  svr_id         char(10) NOT NULL,
  app_id         qz_uint32 NOT NULL,
  component_name varchar(255),
  PRIMARY KEY (svr_id, app_id)
);
