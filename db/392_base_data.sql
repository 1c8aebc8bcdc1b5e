-- The base data of an installation: what the programs presuppose before
-- anyone has logged in.
--
--   member "9000000000"  the root department of the organisation ('D')
--   member "0000000000"  the system member the server acts as ('S')
--   member "9000000001"  the administrator, login id "administrator" ('U',
--                        in the root department); no password here: the
--                        installation sets the first one (scripts/rundaemons.sh)
--                        and marks it to be changed at the first login
--   qz_install_base_folders(server id)
--                        the server's system folders with the
--                        administrator's full authority and manager rights
--
-- The member ids lie above every id the "MemberID" counter can hand out
-- (it stops at 2147483647), so no new member ever takes one of them.
-- Idempotent: rows that exist are left as they are.

INSERT INTO member (memberid, name, type, state, managerid, disporder)
VALUES ('9000000000', 'Organisation', 'D', 'N', '0000000000', 0)
ON CONFLICT DO NOTHING;

INSERT INTO member (memberid, name, type, deptid, deptname, state, managerid)
VALUES ('0000000000', 'System', 'S', '9000000000', 'Organisation', 'N', '0000000000')
ON CONFLICT DO NOTHING;

INSERT INTO member (memberid, name, type, deptid, deptname, loginid, state, passwd, changepasswd,
                    passwdneverexpire)
VALUES ('9000000001', 'Administrator', 'U', '9000000000', 'Organisation', 'administrator', 'N', NULL, 'T', 'T')
ON CONFLICT DO NOTHING;

-- The system folders of server i_svrid: the authority folders the folder
-- service, the administration commands and the custom attributes check
-- (type 'Y', at the top of the tree, not inherited), each with the
-- administrator's full authority 0x7FF7FFFF as grant and as manager right.
-- The base members without a server get this one. Made once per server:
-- the first call records it in qzconfig (section
-- "Installation", entry "BaseFolders.<server id>"), so that a later call,
-- on every start of the installation, changes nothing even when the
-- administrator has since changed or removed these rows. Returns the
-- number of folders made.
CREATE OR REPLACE FUNCTION qz_install_base_folders(i_svrid text)
RETURNS integer LANGUAGE plpgsql AS $$
DECLARE
  v_made integer := 0;
  v_full constant bigint := 2146959359;  -- 0x7FF7FFFF
  v_admin constant char(10) := '9000000001';
  v_marker constant text := 'BaseFolders.' || i_svrid;
  v_now constant char(19) := to_char(now() at time zone 'UTC', 'YYYY/MM/DD HH24:MI:SS');
BEGIN
  IF i_svrid IS NULL OR i_svrid !~ '^[A-Za-z0-9_]{1,10}$' THEN
    RAISE EXCEPTION 'qz_install_base_folders: server id % is not 1 to 10 letters, digits or _', i_svrid
      USING ERRCODE = '22023';
  END IF;
  -- One caller at a time per server: two starts at once make the rows once.
  PERFORM pg_advisory_xact_lock(hashtext(v_marker));
  IF EXISTS (SELECT 1 FROM qzconfig WHERE section = 'Installation' AND entry = v_marker) THEN
    RETURN 0;
  END IF;
  INSERT INTO fldrlist (svrid, fldrid, type, ispublic, inherittype, parentfldrid, disporder, creatorid, name,
                        dscpt, prjid, creatorname, creationdtime)
  SELECT i_svrid, f.id, 'Y', 'N', 'N', 0, f.id, v_admin, f.name, f.dscpt, 0, 'Administrator', v_now
  FROM (VALUES (103, 'Organisation', 'departments, users and job titles'),
               (104, 'User groups', 'user groups'),
               (105, 'Roles', 'roles'),
               (106, 'Folders', 'the folder tree'),
               (109, 'System settings', 'the system settings file'),
               (112, 'System settings (second)', 'the system settings, second authority'),
               (113, 'Authority groups', 'authority groups'),
               (114, 'Terminology', 'the terminology files'),
               (115, 'Objects A', 'objects of check-out type A'),
               (117, 'Forms and tabs', 'form services, tab definitions and further objects'),
               (120, 'LDAP', 'the LDAP settings and imports'),
               (127, 'User-group hierarchies', 'user-group hierarchies'),
               (128, 'Objects Q', 'objects of check-out type Q'),
               (130, 'Projects', 'projects and project roles'),
               (133, 'User custom attributes', 'user custom-attribute templates'),
               (134, 'Custom attribute templates', 'the folders of custom attribute templates'))
       AS f(id, name, dscpt)
  ON CONFLICT DO NOTHING;
  GET DIAGNOSTICS v_made = ROW_COUNT;
  INSERT INTO fldrmemberlist (svrid, fldrid, memberid, type, auth, name)
  SELECT i_svrid, f.fldrid, v_admin, 'U', v_full, 'Administrator'
  FROM fldrlist f WHERE f.svrid = i_svrid AND f.fldrid IN (103, 104, 105, 106, 109, 112, 113, 114, 115, 117, 120,
                                                             127, 128, 130, 133, 134)
  ON CONFLICT DO NOTHING;
  INSERT INTO fldrmanagerlist (svrid, fldrid, managerid, managertype, auth, name)
  SELECT i_svrid, f.fldrid, v_admin, 'U', v_full, 'Administrator'
  FROM fldrlist f WHERE f.svrid = i_svrid AND f.fldrid IN (103, 104, 105, 106, 109, 112, 113, 114, 115, 117, 120,
                                                             127, 128, 130, 133, 134)
  ON CONFLICT DO NOTHING;
  -- The base members belong to the first server installed: a login takes
  -- the server of its session from the member's row.
  UPDATE member SET svrid = i_svrid
   WHERE memberid IN ('9000000000', '0000000000', v_admin) AND (svrid IS NULL OR btrim(svrid) = '');
  INSERT INTO qzconfig (section, entry, value) VALUES ('Installation', v_marker, v_now)
  ON CONFLICT DO NOTHING;
  RETURN v_made;
END
$$;
