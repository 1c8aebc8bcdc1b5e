-- User-group hierarchies as the folder service copies them (command 55256).
--
-- sp_copy_usrgrp_hierarchy copies the hierarchy i_memberid with its user
-- groups, their participants and settings (memberinfo), the managers of
-- the hierarchy and of its groups (orgmanagerlist) and the memberships of
-- the hierarchy and its groups in authority groups, under new member ids
-- of the server's counter "MemberID" (one block, the hierarchy first, the
-- groups in member-id order). The copy of the hierarchy is named
-- i_membername; its groups keep their names, so the copy obeys the same
-- rules as the original. The old-to-new id map of one call lives in
-- usrgrpcopymap under the call's key i_key (ten characters, unique across
-- servers and calls: the folder service takes it from usrgrpcopykey_seq)
-- and is removed before the procedure returns. A hierarchy that does not
-- exist fails the call (SQLSTATE P0002), as does a name that is empty.
CREATE SEQUENCE IF NOT EXISTS usrgrpcopykey_seq;

CREATE TABLE IF NOT EXISTS usrgrpcopymap (
  copykey char(10) NOT NULL,
  oldid   char(10) NOT NULL,
  newid   char(10) NOT NULL,
  PRIMARY KEY (copykey, oldid)
);

CREATE OR REPLACE PROCEDURE sp_copy_usrgrp_hierarchy(IN i_key varchar, IN i_svrid varchar, IN i_memberid varchar,
                                                     IN i_membername varchar)
LANGUAGE plpgsql AS $$
DECLARE
  v_n     integer;
  v_first bigint;
  v_new   char(10);
BEGIN
  IF i_key IS NULL OR btrim(i_key) = '' THEN
    RAISE EXCEPTION 'sp_copy_usrgrp_hierarchy: no key' USING ERRCODE = '22004';
  END IF;
  IF i_membername IS NULL OR btrim(i_membername) = '' THEN
    RAISE EXCEPTION 'sp_copy_usrgrp_hierarchy: no name for the copy' USING ERRCODE = '22004';
  END IF;
  IF NOT EXISTS (SELECT 1 FROM member h WHERE h.memberid = i_memberid AND h.type = 'H') THEN
    RAISE EXCEPTION 'sp_copy_usrgrp_hierarchy: no hierarchy %', i_memberid USING ERRCODE = 'P0002';
  END IF;
  DELETE FROM usrgrpcopymap WHERE copykey = i_key;
  SELECT count(*) INTO v_n FROM member g WHERE g.type = 'G' AND g.deptid = i_memberid;
  CALL sp_get_id(i_svrid, 'MemberID', v_n + 1, v_first);
  v_new := lpad(v_first::text, 10, '0');
  INSERT INTO usrgrpcopymap (copykey, oldid, newid) VALUES (i_key, i_memberid, v_new);
  INSERT INTO usrgrpcopymap (copykey, oldid, newid)
  SELECT i_key, g.memberid, lpad((v_first + row_number() OVER (ORDER BY g.memberid))::text, 10, '0')
    FROM member g WHERE g.type = 'G' AND g.deptid = i_memberid;

  -- The hierarchy and its groups.
  INSERT INTO member
  SELECT (jsonb_populate_record(m, jsonb_build_object(
            'memberid', mp.newid,
            'name', CASE WHEN m.memberid = i_memberid THEN i_membername ELSE m.name END,
            'deptid', CASE WHEN m.memberid = i_memberid THEN m.deptid ELSE v_new END,
            'parentdeptid', coalesce((SELECT p.newid FROM usrgrpcopymap p
                                       WHERE p.copykey = i_key AND p.oldid = m.parentdeptid), m.parentdeptid),
            'memberinfoid', CASE WHEN m.memberinfoid IS NULL THEN NULL ELSE mp.newid END))).*
    FROM member m JOIN usrgrpcopymap mp ON mp.copykey = i_key AND mp.oldid = m.memberid;
  INSERT INTO memberinfo
  SELECT (jsonb_populate_record(i, jsonb_build_object('memberid', mp.newid))).*
    FROM memberinfo i JOIN usrgrpcopymap mp ON mp.copykey = i_key AND mp.oldid = i.memberid;

  -- The participants of the groups, and the memberships of the hierarchy
  -- and of its groups in authority groups.
  INSERT INTO usrgrpprtcp
  SELECT (jsonb_populate_record(u, jsonb_build_object(
            'usrgrpid', coalesce(g.newid, u.usrgrpid), 'prtcp', coalesce(p.newid, u.prtcp)))).*
    FROM usrgrpprtcp u
    LEFT JOIN usrgrpcopymap g ON g.copykey = i_key AND g.oldid = u.usrgrpid
    LEFT JOIN usrgrpcopymap p ON p.copykey = i_key AND p.oldid = u.prtcp
   WHERE g.newid IS NOT NULL OR p.newid IS NOT NULL;

  -- The managers.
  INSERT INTO orgmanagerlist (svrid, memberid, managerid)
  SELECT o.svrid, mp.newid, o.managerid
    FROM orgmanagerlist o JOIN usrgrpcopymap mp ON mp.copykey = i_key AND mp.oldid = o.memberid;

  DELETE FROM usrgrpcopymap WHERE copykey = i_key;
END
$$;
