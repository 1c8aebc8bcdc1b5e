-- Login sessions and single-sign-on keys.

-- One row per member and device: the session every server of the cluster
-- accepts for that member on that device. logincnt counts the logins that
-- share the session; logindtime is the UTC text "YYYY/MM/DD hh:mm:ss" of the
-- latest login or access. A second insert for the same member and device
-- fails with a unique violation, which the login turns into joining or
-- taking over the row.
CREATE TABLE IF NOT EXISTS usrsession (
  memberid   char(10) NOT NULL,
  device     varchar(10) NOT NULL,
  sessionkey varchar(50) NOT NULL,
  ipaddr     varchar(255),
  logincnt   integer NOT NULL DEFAULT 1,
  logindtime varchar(19),
  PRIMARY KEY (memberid, device)
);
CREATE INDEX IF NOT EXISTS usrsession_key ON usrsession (memberid, sessionkey);

-- Requests in progress of the members' sessions, by server and request id;
-- reqdtime is the UTC text "YYYY/MM/DD hh:mm:ss" of the request. An entry
-- older than a day belongs to no request any more.
CREATE TABLE IF NOT EXISTS reqlist (
  svrid    char(10) NOT NULL,
  reqid    integer NOT NULL,
  memberid char(10),
  reqdtime varchar(19) NOT NULL,
  PRIMARY KEY (svrid, reqid)
);

-- Removes the request-list entries older than a day (stale: their requests
-- ended without removing them). The caller's transaction holds the change.
CREATE OR REPLACE PROCEDURE sp_cleanup_reqlist()
LANGUAGE plpgsql AS $$
BEGIN
  DELETE FROM reqlist
   WHERE reqdtime < to_char((now() AT TIME ZONE 'UTC') - interval '1 day', 'YYYY/MM/DD HH24:MI:SS');
END;
$$;
