-- The table rights of the two roles that run SQL written by others, made in
-- one idempotent step: loaded with db/ on a new database and run again by
-- scripts/pgcluster.sh on every later start, it gives the same rights both
-- times (it revokes what each role has and grants it again from the lists
-- below, the views of 550_list_views.sql included).
--
--   qzsearch    searches that carry a client's SQL (530_search_role.sql):
--               SELECT on the tables searches read, each behind the row
--               policy "qzsearch_rows", and on the work-item participant
--               view qz_witem_prtcp (member ids only)
--   qzactivity  the statements of an SQL activity on the engine's own
--               connection (src/server/engine/participant/act_sql.cc):
--               reads and writes the process and business tables of
--               schema public, reads the member table without its password
--               columns, and has no right at all on sessions, single-sign-on
--               and service logins, servers, configuration, audit and
--               folder authority (kQzActivityDenied below). An
--               installation gives it more with ordinary grants
--               (docs/running.md).
--
-- The function rights of both roles are the administrator's step
-- db/admin/client_sql_functions.sql.

DO $$
DECLARE
  me record;
  r record;
  col record;
  denied text[] := ARRAY[
    -- members' passwords (the other member columns are granted below)
    'member',
    -- sessions, single sign-on, service logins, portal logins
    'usrsession', 'reqlist', 'sso', 'va_svr', 'vistrellist',
    -- servers and configuration
    'svr', 'ver', 'qzconfig', 'dbprocallow',
    -- audit
    'auditadm', 'auditinfo', 'grdauditinfo', 'ldapauditinfo', 'completedtaskeraudit',
    -- authority
    'fldrmemberlist', 'fldrmanagerlist', 'orgmanagerlist', 'memberinfo'];
BEGIN
  SELECT rolsuper, rolcreaterole INTO me FROM pg_roles WHERE rolname = current_user;
  FOR r IN SELECT unnest(ARRAY['qzsearch', 'qzactivity']) AS role LOOP
    IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = r.role) THEN
      IF me.rolsuper OR me.rolcreaterole THEN
        EXECUTE format('CREATE ROLE %I NOLOGIN NOINHERIT', r.role);
      ELSE
        RAISE WARNING 'role % does not exist: SQL written by others is refused until it does', r.role;
        CONTINUE;
      END IF;
    END IF;
    IF NOT pg_has_role(current_user, r.role, 'MEMBER') AND (me.rolsuper OR me.rolcreaterole) THEN
      EXECUTE format('GRANT %I TO %I', r.role, current_user);
    END IF;
    EXECUTE format('REVOKE ALL ON ALL TABLES IN SCHEMA public FROM %I', r.role);
    EXECUTE format('REVOKE ALL ON ALL SEQUENCES IN SCHEMA public FROM %I', r.role);
    -- Column grants stay when the table grant goes: take them one by one.
    FOR col IN SELECT DISTINCT c.relname FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid
               WHERE c.relnamespace = 'public'::regnamespace
                 AND EXISTS (SELECT 1 FROM aclexplode(a.attacl) x
                              WHERE x.grantee = (SELECT oid FROM pg_roles WHERE rolname = r.role)) LOOP
      EXECUTE format('REVOKE ALL (%s) ON %I FROM %I',
                     (SELECT string_agg(quote_ident(attname), ', ') FROM pg_attribute
                       WHERE attrelid = to_regclass(col.relname) AND attnum > 0 AND NOT attisdropped),
                     col.relname, r.role);
    END LOOP;
    EXECUTE format('GRANT USAGE ON SCHEMA public TO %I', r.role);
  END LOOP;

  IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'qzsearch') THEN
    GRANT SELECT ON procs, witem, act, trans, procapp, rlvntdata, grlvntdata, drlvntdataval, mdata, mdatadef, procdef
      TO qzsearch;
    IF to_regclass('qz_witem_prtcp') IS NOT NULL THEN
      GRANT SELECT ON qz_witem_prtcp TO qzsearch;
    END IF;

    -- The rows the role sees (the programs' login, the tables' owner, is
    -- not subject to them: no FORCE). The rules read as the owner; only the
    -- role calls them.
    REVOKE EXECUTE ON FUNCTION qz_search_sees_proc(char, bigint), qz_search_sees_family(char, bigint),
      qz_search_sees_def(char, bigint), qz_search_sees_gvar(char, bigint) FROM PUBLIC;
    GRANT EXECUTE ON FUNCTION qz_search_sees_proc(char, bigint), qz_search_sees_family(char, bigint),
      qz_search_sees_def(char, bigint), qz_search_sees_gvar(char, bigint) TO qzsearch;
    FOR r IN SELECT * FROM (VALUES
        ('procs', 'qz_search_sees_proc(svrid, procid)'), ('witem', 'qz_search_sees_proc(svrid, procid)'),
        ('act', 'qz_search_sees_proc(svrid, procid)'), ('trans', 'qz_search_sees_proc(svrid, procid)'),
        ('procapp', 'qz_search_sees_proc(svrid, procid)'), ('rlvntdata', 'qz_search_sees_proc(svrid, procid)'),
        ('mdata', 'qz_search_sees_proc(svrid, procid)'), ('procdef', 'qz_search_sees_def(svrid, procdefid)'),
        ('mdatadef', 'qz_search_sees_def(svrid, procdefid)'),
        ('drlvntdataval', 'qz_search_sees_family(svrid, orgprocdefid)'),
        ('grlvntdata', 'qz_search_sees_gvar(svrid, grlvntdataid)')) AS v(tbl, rule)
    LOOP
      EXECUTE format('ALTER TABLE %I ENABLE ROW LEVEL SECURITY', r.tbl);
      IF EXISTS (SELECT 1 FROM pg_policy WHERE polrelid = to_regclass(r.tbl) AND polname = 'qzsearch_rows') THEN
        EXECUTE format('DROP POLICY qzsearch_rows ON %I', r.tbl);
      END IF;
      EXECUTE format('CREATE POLICY qzsearch_rows ON %I FOR SELECT TO qzsearch USING (%s)', r.tbl, r.rule);
    END LOOP;
  END IF;

  IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'qzactivity') THEN
    FOR r IN SELECT c.relname, c.relkind FROM pg_class c
              WHERE c.relnamespace = 'public'::regnamespace AND c.relkind IN ('r', 'p', 'v', 'm', 'f', 'S')
                AND NOT c.relname = ANY (denied) ORDER BY c.relname LOOP
      IF r.relkind = 'S' THEN
        EXECUTE format('GRANT USAGE, SELECT, UPDATE ON SEQUENCE %I TO qzactivity', r.relname);
      ELSIF r.relkind IN ('v', 'm') THEN
        EXECUTE format('GRANT SELECT ON %I TO qzactivity', r.relname);
      ELSE
        EXECUTE format('GRANT SELECT, INSERT, UPDATE, DELETE ON %I TO qzactivity', r.relname);
      END IF;
    END LOOP;
    -- The tables with the search role's row policies: every row for this
    -- role (row security without a policy of its own would hide them all).
    FOR r IN SELECT c.relname FROM pg_class c
              WHERE c.relnamespace = 'public'::regnamespace AND c.relrowsecurity
                AND EXISTS (SELECT 1 FROM pg_policy p WHERE p.polrelid = c.oid AND p.polname = 'qzsearch_rows')
              ORDER BY c.relname LOOP
      IF EXISTS (SELECT 1 FROM pg_policy WHERE polrelid = to_regclass(r.relname) AND polname = 'qzactivity_rows') THEN
        EXECUTE format('DROP POLICY qzactivity_rows ON %I', r.relname);
      END IF;
      EXECUTE format('CREATE POLICY qzactivity_rows ON %I FOR ALL TO qzactivity USING (true) WITH CHECK (true)',
                     r.relname);
    END LOOP;
    -- Business tables the installation (or a test) makes later in this
    -- schema are the activity's to use at once, not only after the next
    -- start; the tables denied above already exist and keep their revokes.
    ALTER DEFAULT PRIVILEGES IN SCHEMA public GRANT SELECT, INSERT, UPDATE, DELETE ON TABLES TO qzactivity;
    ALTER DEFAULT PRIVILEGES IN SCHEMA public GRANT USAGE, SELECT, UPDATE ON SEQUENCES TO qzactivity;
    -- Who a member is, never how it logs in.
    GRANT SELECT (memberid, name, type, deptid, deptname, jobtitleid, jobtitlename, loginid, state, svrid, email,
                  isabsent, absstartdtime, absenddtime, abssurrogater, shortname, customa, customb, customc,
                  customd, custome, parentdeptid, managerid, disporder, deptcode) ON member TO qzactivity;
  END IF;

  -- set_config('role', ...) would take the session back to the login inside
  -- a statement of either role: only the login itself keeps it.
  IF me.rolsuper THEN
    REVOKE EXECUTE ON FUNCTION pg_catalog.set_config(text, text, boolean) FROM PUBLIC;
    EXECUTE format('GRANT EXECUTE ON FUNCTION pg_catalog.set_config(text, text, boolean) TO %I', current_user);
  END IF;
END
$$;
