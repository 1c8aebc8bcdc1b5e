-- The role of searches that carry SQL written by a client (the
-- CUSTOMCONDITION and SQL keys of a process search filter): the server runs
-- such a search as one SELECT in a read-only transaction after
-- SET LOCAL ROLE qzsearch (src/server/query/search_run.h). The role reads
-- the tables searches read and nothing else: no passwords, sessions,
-- single-sign-on accounts, server accounts, configuration or audit rows.
--
-- Roles belong to the whole cluster, grants to each database. Creating the
-- role, making the programs' login a member of it and taking set_config
-- away from it need an administrator; a login that may not do these leaves
-- them to the administrator (docs/schema.md), and the server refuses to run
-- client SQL until they are done.
DO $$
DECLARE
  me record;
BEGIN
  SELECT rolsuper, rolcreaterole INTO me FROM pg_roles WHERE rolname = current_user;
  IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'qzsearch') THEN
    IF me.rolsuper OR me.rolcreaterole THEN
      CREATE ROLE qzsearch NOLOGIN NOINHERIT;
    ELSE
      RAISE WARNING 'role qzsearch does not exist: searches with client SQL are refused until it does';
      RETURN;
    END IF;
  END IF;
  IF NOT pg_has_role(current_user, 'qzsearch', 'MEMBER') AND (me.rolsuper OR me.rolcreaterole) THEN
    EXECUTE format('GRANT qzsearch TO %I', current_user);
  END IF;

  REVOKE ALL ON ALL TABLES IN SCHEMA public FROM qzsearch;
  REVOKE ALL ON ALL SEQUENCES IN SCHEMA public FROM qzsearch;
  GRANT USAGE ON SCHEMA public TO qzsearch;
  GRANT SELECT ON procs, witem, act, trans, procapp, rlvntdata, grlvntdata, drlvntdataval, mdata, mdatadef, procdef
    TO qzsearch;

  -- set_config('role', ...) would take the session back to the login inside
  -- the very SELECT: only the login itself keeps it.
  IF me.rolsuper THEN
    REVOKE EXECUTE ON FUNCTION pg_catalog.set_config(text, text, boolean) FROM PUBLIC;
    EXECUTE format('GRANT EXECUTE ON FUNCTION pg_catalog.set_config(text, text, boolean) TO %I', current_user);
  END IF;
END
$$;
