-- Settings kept in the database by section and entry, and the
-- administrative audit trail.

CREATE TABLE IF NOT EXISTS qzconfig (
  section varchar(100) NOT NULL,
  entry   varchar(100) NOT NULL,
  value   varchar(4000),
  PRIMARY KEY (section, entry)
);

-- The stored value of (section, entry) (NULL when stored as NULL), or the
-- caller's default when the entry is not stored.
CREATE OR REPLACE FUNCTION qz_get_config(i_section text, i_entry text, i_default text)
RETURNS TABLE (value text) LANGUAGE sql STABLE AS $$
  SELECT c.value::text FROM qzconfig c WHERE c.section = i_section AND c.entry = i_entry
  UNION ALL
  SELECT i_default WHERE NOT EXISTS
    (SELECT 1 FROM qzconfig c WHERE c.section = i_section AND c.entry = i_entry)
$$;

-- The same read as a number.
CREATE OR REPLACE FUNCTION qz_get_confign(i_section text, i_entry text, i_default bigint)
RETURNS TABLE (value bigint) LANGUAGE sql STABLE AS $$
  SELECT c.value::bigint FROM qzconfig c WHERE c.section = i_section AND c.entry = i_entry
  UNION ALL
  SELECT i_default WHERE NOT EXISTS
    (SELECT 1 FROM qzconfig c WHERE c.section = i_section AND c.entry = i_entry)
$$;

CREATE TABLE IF NOT EXISTS auditadm (
  auditid   bigserial PRIMARY KEY,
  eventdtime timestamp NOT NULL DEFAULT (now() at time zone 'utc'),
  actor     varchar(10),
  actorname varchar(100),
  event     varchar(100),
  objid     varchar(20),
  objtype   varchar(50),
  objname   varchar(100),
  ipaddr    varchar(40),
  detail    varchar(4096)
);

CREATE OR REPLACE PROCEDURE sp_create_audit_adm(
    IN i_actor varchar, IN i_actorname varchar, IN i_event varchar, IN i_objid varchar,
    IN i_objtype varchar, IN i_objname varchar, IN i_ipaddr varchar, IN i_detail varchar)
LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO auditadm (actor, actorname, event, objid, objtype, objname, ipaddr, detail)
  VALUES (i_actor, i_actorname, i_event, i_objid, i_objtype, i_objname, i_ipaddr,
          left(i_detail, 4096));
END
$$;
