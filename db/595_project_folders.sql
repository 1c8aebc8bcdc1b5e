-- The four roles of a new project folder (the folder service's project
-- folder update, 55223): the role members "prja" + six digits of
-- i_folderroleid .. i_folderroleid + 3 ("Project Manager", "Designer",
-- "Publisher", "Guest"; member type 'R') and the folder's access rows for
-- them, unless the batch stored one for the role already (its rights are the
-- client's). Called inside the update's transaction after the batch's rows,
-- so a failed batch leaves no role behind. A role id that exists already
-- fails the call.
CREATE OR REPLACE PROCEDURE sp_init_folder(IN i_svrid varchar, IN i_folderid bigint, IN i_folderroleid bigint,
                                           IN i_creatorid varchar, IN i_creationdtime varchar)
LANGUAGE plpgsql AS $$
DECLARE
  v_names text[] := ARRAY['Project Manager', 'Designer', 'Publisher', 'Guest'];
  -- Full authority; folder and item rights of designers; viewing,
  -- contents and item viewing with modification for publishers; viewing
  -- for guests.
  v_auth bigint[] := ARRAY[2146959359, 511, 267, 259];
  v_id char(10);
BEGIN
  IF i_svrid IS NULL OR btrim(i_svrid) = '' OR i_folderid IS NULL OR i_folderroleid IS NULL OR i_folderroleid < 0 THEN
    RAISE EXCEPTION 'sp_init_folder: server id, folder id and role id are required' USING ERRCODE = '22004';
  END IF;
  -- "prja" and six digits: a base whose four ids do not fit is refused,
  -- never folded onto the ids of older roles.
  IF i_folderroleid + 3 > 999999 THEN
    RAISE EXCEPTION 'sp_init_folder: role ids from % do not fit a role id', i_folderroleid USING ERRCODE = '22003';
  END IF;
  FOR k IN 1..4 LOOP
    v_id := 'prja' || lpad((i_folderroleid + k - 1)::text, 6, '0');
    INSERT INTO member (memberid, name, type, state, svrid) VALUES (v_id, v_names[k], 'R', 'N', i_svrid);
    INSERT INTO fldrmemberlist (svrid, fldrid, memberid, type, auth, disporder, name)
    VALUES (i_svrid, i_folderid, v_id, 'R', v_auth[k], k, v_names[k])
    ON CONFLICT (svrid, fldrid, memberid) DO NOTHING;
  END LOOP;
END;
$$;
