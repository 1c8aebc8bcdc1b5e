-- Projects and their roles (the folder service's project commands
-- 55914-55928). A project is its folder row of type 'J' (fldrlist, prjid =
-- fldrid); a role of a project is a member row of type 'A' whose deptid is
-- the project's folder id in decimal. The role ids are "prja" and six
-- digits.

-- The roles of a new project from the first role number i_projectroleid:
-- the default-publication role "_<project>_publication" (number first) and
-- "Project Manager", "Designer", "Publisher", "Guest" (first + 1 .. + 4),
-- each a member of the project folder. Called in the add command's
-- transaction after the project's folder row. A role number from
-- 1,000,000 on does not fit the id and fails the call; a role id that
-- exists already fails it too (unique_violation).
CREATE OR REPLACE PROCEDURE sp_init_project(IN i_svrid varchar, IN i_projectid bigint, IN i_projectroleid integer,
                                            IN i_creatorid varchar, IN i_creationdtime varchar)
LANGUAGE plpgsql AS $$
DECLARE
  v_names text[] := ARRAY['_' || i_projectid::text || '_publication', 'Project Manager', 'Designer', 'Publisher',
                          'Guest'];
  -- View and publish for the publication role; full authority for the
  -- managers; folder and item rights for designers; viewing, contents,
  -- item viewing, modification and publishing for publishers; viewing for
  -- guests.
  v_auth bigint[] := ARRAY[134217729, 2146959359, 511, 134217995, 259];
  v_id char(10);
BEGIN
  IF i_svrid IS NULL OR btrim(i_svrid) = '' OR i_projectid IS NULL OR i_projectid <= 0 OR i_projectroleid IS NULL
     OR i_projectroleid < 0 THEN
    RAISE EXCEPTION 'sp_init_project: server id, project id and role number are required' USING ERRCODE = '22004';
  END IF;
  IF i_projectroleid + 4 > 999999 THEN
    RAISE EXCEPTION 'sp_init_project: role number % does not fit a role id', i_projectroleid + 4
      USING ERRCODE = '22003';
  END IF;
  FOR k IN 1..5 LOOP
    v_id := 'prja' || lpad((i_projectroleid + k - 1)::text, 6, '0');
    INSERT INTO member (memberid, name, type, state, svrid, deptid, managerid, passwddtime)
    VALUES (v_id, v_names[k], 'A', 'N', i_svrid, i_projectid::text, i_creatorid, i_creationdtime);
    INSERT INTO fldrmemberlist (svrid, fldrid, memberid, type, excludeflag, auth, disporder, name)
    VALUES (i_svrid, i_projectid, v_id, 'A', 'F', v_auth[k], 100 + k, v_names[k]);
  END LOOP;
END;
$$;

-- Keeps the default-publication role of a project in step with its other
-- roles: its participants are exactly the user participants of those roles
-- of the project that hold the publish right (AUTHID_ITEM_PUBLISH, bit 27)
-- as members of the project folder. With i_prtcpid only that participant
-- is brought in step (the call after a participant left a role); otherwise
-- every participant (i_projectroleid names the role that changed and does
-- not narrow the work). A project without its publication role has
-- nothing to keep.
CREATE OR REPLACE PROCEDURE sp_check_publishauthgrp_member(IN i_svrid varchar, IN i_projectid bigint,
                                                           IN i_projectroleid varchar, IN i_prtcpid varchar)
LANGUAGE plpgsql AS $$
DECLARE
  v_pub char(10);
BEGIN
  IF i_svrid IS NULL OR i_projectid IS NULL THEN
    RAISE EXCEPTION 'sp_check_publishauthgrp_member: server id and project id are required' USING ERRCODE = '22004';
  END IF;
  SELECT m.memberid INTO v_pub FROM member m
   WHERE m.deptid = i_projectid::text AND m.type = 'A' AND m.svrid = i_svrid
     AND m.name = '_' || i_projectid::text || '_publication'
   ORDER BY m.memberid LIMIT 1;
  IF v_pub IS NULL THEN
    RETURN;
  END IF;
  -- The participants the publication role should have.
  DELETE FROM usrgrpprtcp g
   WHERE g.usrgrpid = v_pub AND (i_prtcpid IS NULL OR g.prtcp = i_prtcpid)
     AND NOT EXISTS (SELECT 1 FROM usrgrpprtcp p
                       JOIN member r ON r.memberid = p.usrgrpid
                       JOIN fldrmemberlist f ON f.svrid = i_svrid AND f.fldrid = i_projectid AND f.memberid = r.memberid
                      WHERE p.prtcp = g.prtcp AND p.prtcptype = 'U' AND r.deptid = i_projectid::text AND r.type = 'A'
                        AND r.memberid <> v_pub AND (f.auth & 134217728) <> 0);
  INSERT INTO usrgrpprtcp (usrgrpid, prtcp, prtcptype, checksub, disporder)
  SELECT DISTINCT v_pub, p.prtcp, 'U', 'F', 0 FROM usrgrpprtcp p
    JOIN member r ON r.memberid = p.usrgrpid
    JOIN fldrmemberlist f ON f.svrid = i_svrid AND f.fldrid = i_projectid AND f.memberid = r.memberid
   WHERE p.prtcptype = 'U' AND r.deptid = i_projectid::text AND r.type = 'A' AND r.memberid <> v_pub
     AND (f.auth & 134217728) <> 0 AND (i_prtcpid IS NULL OR p.prtcp = i_prtcpid)
  ON CONFLICT (usrgrpid, prtcp) DO NOTHING;
END;
$$;

-- Removes a project: its folder and the folders below it that belong to
-- it (prjid), their member, manager and check-out rows, the project's
-- roles with their participant, member, manager and check-out rows, the
-- rows naming a role as a participant, the project's check-out and its
-- publication-folder rows. The definitions and applications of the project
-- are the caller's to remove first (with their files). Runs in the delete
-- command's transaction.
CREATE OR REPLACE PROCEDURE sp_delete_project(IN i_svrid varchar, IN i_projectid bigint)
LANGUAGE plpgsql AS $$
BEGIN
  IF i_svrid IS NULL OR i_projectid IS NULL OR i_projectid <= 0 THEN
    RAISE EXCEPTION 'sp_delete_project: server id and project id are required' USING ERRCODE = '22004';
  END IF;
  -- The roles and folders are read from their rows, which go last.
  DELETE FROM usrgrpprtcp
   WHERE usrgrpid IN (SELECT m.memberid FROM member m
                       WHERE m.deptid = i_projectid::text AND m.type = 'A' AND m.svrid = i_svrid)
      OR prtcp IN (SELECT m.memberid FROM member m
                    WHERE m.deptid = i_projectid::text AND m.type = 'A' AND m.svrid = i_svrid);
  DELETE FROM fldrmemberlist
   WHERE memberid IN (SELECT m.memberid FROM member m
                       WHERE m.deptid = i_projectid::text AND m.type = 'A' AND m.svrid = i_svrid)
      OR (svrid = i_svrid AND fldrid IN (SELECT f.fldrid FROM fldrlist f
                                          WHERE f.svrid = i_svrid AND (f.fldrid = i_projectid OR f.prjid = i_projectid)));
  DELETE FROM fldrmanagerlist
   WHERE managerid IN (SELECT m.memberid FROM member m
                        WHERE m.deptid = i_projectid::text AND m.type = 'A' AND m.svrid = i_svrid)
      OR (svrid = i_svrid AND fldrid IN (SELECT f.fldrid FROM fldrlist f
                                          WHERE f.svrid = i_svrid AND (f.fldrid = i_projectid OR f.prjid = i_projectid)));
  DELETE FROM checkout
   WHERE (type = 'U' AND nodeid IN (SELECT btrim(m.memberid) FROM member m
                                     WHERE m.deptid = i_projectid::text AND m.type = 'A' AND m.svrid = i_svrid))
      OR (svrid = i_svrid AND type = 'P' AND nodeid = i_projectid::text)
      OR (svrid = i_svrid AND type = 'F'
          AND nodeid IN (SELECT f.fldrid::text FROM fldrlist f
                          WHERE f.svrid = i_svrid AND (f.fldrid = i_projectid OR f.prjid = i_projectid)));
  DELETE FROM member WHERE deptid = i_projectid::text AND type = 'A' AND svrid = i_svrid;
  DELETE FROM publishfldr WHERE svrid = i_svrid AND (fldrid = i_projectid OR prjid = i_projectid);
  DELETE FROM fldrlist WHERE svrid = i_svrid AND (fldrid = i_projectid OR prjid = i_projectid);
END;
$$;
