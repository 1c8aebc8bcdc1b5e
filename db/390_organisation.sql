-- The organisation as participant resolution reads it: the name variants of
-- a member, the path of a member within a user group, the manager of a
-- user group, and the three routines that pick a least burdened member and
-- a member's manager. docs/organisation.md says what counts as a peer, a
-- department member, a manager and burden.

-- Further names of a member (read as the index 2 and 3 of the job-title
-- reserved words).
ALTER TABLE member ADD COLUMN IF NOT EXISTS namea varchar(100);
ALTER TABLE member ADD COLUMN IF NOT EXISTS nameb varchar(100);

-- Where a participant sits within a user group, as a "/"-separated path of
-- group names written by the organisation service.
ALTER TABLE usrgrpprtcp ADD COLUMN IF NOT EXISTS memberpath varchar(1000);

-- The least burdened usable user of a unit. The candidates: for a
-- department ('D') its users; for a user group or role ('G', 'R') the
-- users it names and the users of the departments it names; only users in
-- State 'N'. Burden is the number of the user's own open work items
-- (states 'I', 'R', 'P', 'V' with participant type 'U'); the smallest
-- burden wins, the smaller member id among equals. o_nprtcp is '' when the
-- unit has no candidate.
CREATE OR REPLACE PROCEDURE sp_get_minburden_prtcp(IN i_prtcptype varchar, IN i_prtcp varchar,
                                                   OUT o_nprtcp varchar)
LANGUAGE plpgsql AS $$
BEGIN
  o_nprtcp := '';
  IF i_prtcptype IS NULL OR i_prtcp IS NULL THEN
    RETURN;
  END IF;
  SELECT c.memberid INTO o_nprtcp
    FROM (SELECT m.memberid FROM member m
           WHERE m.type = 'U' AND m.state = 'N'
             AND ((i_prtcptype = 'D' AND m.deptid = i_prtcp)
               OR (i_prtcptype IN ('G', 'R') AND (
                     m.memberid IN (SELECT g.prtcp FROM usrgrpprtcp g
                                     WHERE g.usrgrpid = i_prtcp AND g.prtcptype = 'U')
                  OR m.deptid IN (SELECT g.prtcp FROM usrgrpprtcp g
                                   WHERE g.usrgrpid = i_prtcp AND g.prtcptype = 'D'))))) c
    LEFT JOIN (SELECT w.prtcp, count(*) AS n FROM witem w
                WHERE w.prtcptype = 'U' AND w.state IN ('I', 'R', 'P', 'V')
                GROUP BY w.prtcp) b ON b.prtcp = c.memberid
   ORDER BY coalesce(b.n, 0), c.memberid
   LIMIT 1;
  o_nprtcp := coalesce(o_nprtcp, '');
END
$$;

-- The manager of a member outside any user-group hierarchy:
-- a user ('U'): the manager of the user's department, or, when there is
--   none or it is the user, of the department above, and so on upwards;
-- a department ('D'): its own manager, else the one of the department
--   above, and so on;
-- a user group or role ('G', 'R'): its manager, else the one of the group
--   above, and so on.
-- Departments and groups are member rows (managerid, parentdeptid).
-- "0000000001" when the walk finds nobody (or for any other type). A parent
-- met before or a chain deeper than 64 fails the call (qz_org_walk_step).
CREATE OR REPLACE PROCEDURE sp_get_mymanager(IN i_membertype varchar, IN i_memberid varchar,
                                             OUT o_managerid varchar)
LANGUAGE plpgsql AS $$
DECLARE
  v_unit char(10);
  v_mgr char(10);
  v_parent char(10);
  v_path text[] := ARRAY[]::text[];
BEGIN
  o_managerid := '0000000001';
  IF i_membertype = 'U' THEN
    SELECT m.deptid INTO v_unit FROM member m WHERE m.memberid = i_memberid;
  ELSIF i_membertype IN ('D', 'G', 'R') THEN
    v_unit := i_memberid;
  ELSE
    RETURN;
  END IF;
  WHILE v_unit IS NOT NULL AND qz_org_walk_step(v_path, v_unit) LOOP
    v_path := v_path || v_unit::text;
    v_mgr := NULL;
    v_parent := NULL;
    IF i_membertype IN ('U', 'D') THEN
      SELECT d.managerid, d.parentdeptid INTO v_mgr, v_parent FROM member d
       WHERE d.memberid = v_unit AND d.type = 'D';
    ELSE
      SELECT g.managerid, g.parentdeptid INTO v_mgr, v_parent FROM member g
       WHERE g.memberid = v_unit AND g.type IN ('G', 'R');
    END IF;
    IF v_mgr IS NOT NULL AND btrim(v_mgr) <> '' AND v_mgr <> i_memberid THEN
      o_managerid := v_mgr;
      RETURN;
    END IF;
    v_unit := v_parent;
  END LOOP;
END
$$;

-- The manager of a member within the user group i_usrgrpid of a hierarchy:
-- the group's manager, or, when there is none or it is the member itself,
-- the manager of the group above it (its parentdeptid), and so on;
-- "0000000001" when there is none. The member's type is not consulted. A
-- parent met before or a chain deeper than 64 fails the call.
CREATE OR REPLACE PROCEDURE sp_get_mymanager_ugh(IN i_usrgrpid varchar, IN i_membertype varchar,
                                                 IN i_memberid varchar, OUT o_managerid varchar)
LANGUAGE plpgsql AS $$
DECLARE
  v_unit char(10) := i_usrgrpid;
  v_mgr char(10);
  v_parent char(10);
  v_path text[] := ARRAY[]::text[];
BEGIN
  o_managerid := '0000000001';
  WHILE v_unit IS NOT NULL AND qz_org_walk_step(v_path, v_unit) LOOP
    v_path := v_path || v_unit::text;
    v_mgr := NULL;
    v_parent := NULL;
    SELECT g.managerid, g.parentdeptid INTO v_mgr, v_parent FROM member g
     WHERE g.memberid = v_unit AND g.type IN ('G', 'R');
    IF v_mgr IS NOT NULL AND btrim(v_mgr) <> '' AND v_mgr <> i_memberid THEN
      o_managerid := v_mgr;
      RETURN;
    END IF;
    v_unit := v_parent;
  END LOOP;
END
$$;

-- Deletes a member (i_membertype: the type the caller names it by; '?'
-- from the deletion check, which matches no participant type) with the
-- rows that belong to it alone: the participants of a group, its further
-- managers and its memberinfo row. Refused, with nothing changed and
-- SQLSTATE 23503 naming what still holds it, while anything names it:
-- a check-out of the organisation, an absent user whose substitute it is,
-- a process definition or running instance it has checked out, a
-- participant definition (as hierarchy or participant), an open work
-- item, a grant or manager row on a folder, a group it takes part in, a
-- member below it (a department, group or hierarchy with members).
CREATE OR REPLACE PROCEDURE sp_delete_member(IN i_memberid varchar, IN i_membertype varchar)
LANGUAGE plpgsql AS $$
DECLARE
  v_what text;
BEGIN
  IF i_memberid IS NULL OR btrim(i_memberid) = '' THEN
    RAISE EXCEPTION 'no member id' USING ERRCODE = '22023';
  END IF;
  SELECT x.what INTO v_what FROM (
    SELECT 'a check-out of the organisation' AS what
     WHERE EXISTS (SELECT 1 FROM checkout c WHERE c.memberid = i_memberid AND c.type = 'O')
    UNION ALL SELECT 'an absent user it substitutes'
     WHERE EXISTS (SELECT 1 FROM member m WHERE m.abssurrogater = i_memberid AND m.type = 'U' AND m.isabsent = 'T')
    UNION ALL SELECT 'a process definition it has checked out'
     WHERE EXISTS (SELECT 1 FROM procdef d WHERE d.checkoutusr = i_memberid)
    UNION ALL SELECT 'a running instance it has checked out'
     WHERE EXISTS (SELECT 1 FROM procs p WHERE p.checkoutusr = i_memberid AND p.state IN ('R', 'E', 'V', 'S', 'D', 'J'))
    UNION ALL SELECT 'a participant definition naming it as hierarchy'
     WHERE EXISTS (SELECT 1 FROM prtcpdef p WHERE p.usrgrphid = i_memberid)
    UNION ALL SELECT 'a participant definition'
     WHERE EXISTS (SELECT 1 FROM prtcpdef p WHERE p.prtcp = i_memberid AND p.type = i_membertype)
    UNION ALL SELECT 'an open work item'
     WHERE EXISTS (SELECT 1 FROM witem w WHERE w.prtcp = i_memberid AND w.prtcptype = i_membertype
                     AND w.state IN ('I', 'R', 'V', 'S', 'P', 'Y'))
    UNION ALL SELECT 'a folder grant'
     WHERE EXISTS (SELECT 1 FROM fldrmemberlist f WHERE f.memberid = i_memberid)
    UNION ALL SELECT 'a folder manager row'
     WHERE EXISTS (SELECT 1 FROM fldrmanagerlist f WHERE f.managerid = i_memberid)
    UNION ALL SELECT 'a group it takes part in'
     WHERE EXISTS (SELECT 1 FROM usrgrpprtcp g WHERE g.prtcp = i_memberid)
    UNION ALL SELECT 'a member below it'
     WHERE EXISTS (SELECT 1 FROM member m WHERE (m.parentdeptid = i_memberid OR m.deptid = i_memberid)
                     AND m.memberid <> i_memberid)) x
  LIMIT 1;
  IF v_what IS NOT NULL THEN
    RAISE EXCEPTION 'member % is still named by %', i_memberid, v_what USING ERRCODE = '23503';
  END IF;
  DELETE FROM usrgrpprtcp WHERE usrgrpid = i_memberid;
  DELETE FROM orgmanagerlist WHERE memberid = i_memberid;
  DELETE FROM memberinfo WHERE memberid = i_memberid;
  DELETE FROM member WHERE memberid = i_memberid;
END
$$;
