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
--
-- Row-level security is the second wall behind the folder condition the
-- server writes into a search: whatever the client's text does around that
-- condition, the role sees only the rows of the instances (and of their
-- definitions and global variables) the member may see. Before it takes on
-- the role, the server sets in the same transaction (src/server/query/
-- search_run.cc), as integer array texts such as '{10,11}':
--   qz.search_server        this server's id: folders are this server's
--   qz.search_member        the member (its completed work items)
--   qz.search_inst          instance folders seen in full
--   qz.search_inst_limited  instance folders seen where the member completed
--                           a work item ('C', 'S' or 'P')
--   qz.search_arch          archive folders seen in full, for instances in
--                           an archived state ('A', 'T', 'C')
--   qz.search_arch_limited  the same where the member completed an item ('C')
--   qz.search_def           definition folders seen
--   qz.search_gvar          global-variable folders seen (folder 0 is
--                           everyone's)
-- A setting that is missing or empty gives no rows. The role cannot change
-- them: set_config is not executable for it and client SQL is one SELECT.
-- The programs' login owns the tables and is not subject to the policies.

-- The folder ids of one setting; NULL (no folder) when it is missing or empty.
CREATE OR REPLACE FUNCTION qz_search_ids(i_name text)
RETURNS bigint[] LANGUAGE sql STABLE SET search_path = pg_catalog, public, pg_temp AS $fn$
  SELECT cast(nullif(current_setting(i_name, true), '') AS bigint[])
$fn$;

-- Whether the member may see the instance: its instance folder seen in full,
-- or limited with a work item the member completed; archived, its archive
-- folder likewise. The rules of the folder conditions of the process
-- search and of the portal monitor together. It reads as the tables' owner
-- (SECURITY DEFINER), so that the policies of procs and witem do not call
-- each other.
CREATE OR REPLACE FUNCTION qz_search_sees_proc(i_svrid char(10), i_procid bigint)
RETURNS boolean LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp AS $fn$
  SELECT EXISTS (
    SELECT 1 FROM procs p
     WHERE p.svrid = i_svrid AND p.procid = i_procid
       AND p.svrid = cast(current_setting('qz.search_server', true) AS char(10))
       AND (p.instfldrid = ANY (qz_search_ids('qz.search_inst'))
            OR (p.state IN ('A', 'T', 'C') AND p.archivefldrid = ANY (qz_search_ids('qz.search_arch')))
            OR (p.instfldrid = ANY (qz_search_ids('qz.search_inst_limited'))
                AND EXISTS (SELECT 1 FROM witem e
                             WHERE e.svrid = p.svrid AND e.procid = p.procid AND e.state IN ('C', 'S', 'P')
                               AND e.cmpltusr = cast(current_setting('qz.search_member', true) AS char(10))))
            OR (p.state IN ('A', 'T', 'C') AND p.archivefldrid = ANY (qz_search_ids('qz.search_arch_limited'))
                AND EXISTS (SELECT 1 FROM witem e
                             WHERE e.svrid = p.svrid AND e.procid = p.procid AND e.state = 'C'
                               AND e.cmpltusr = cast(current_setting('qz.search_member', true) AS char(10))))))
$fn$;

-- Whether the member may see a definition family of a server: a version in
-- a definition folder seen, or an instance of the family seen (a search
-- reads the definition, its custom attributes and its definition-wide
-- variables through the instances it finds).
CREATE OR REPLACE FUNCTION qz_search_sees_family(i_svrid char(10), i_orgprocdefid bigint)
RETURNS boolean LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp AS $fn$
  SELECT EXISTS (
           SELECT 1 FROM procdef d
            WHERE d.svrid = i_svrid AND d.orgprocdefid = i_orgprocdefid
              AND coalesce(d.fldrsvrid, d.svrid) = cast(current_setting('qz.search_server', true) AS char(10))
              AND d.fldrid = ANY (qz_search_ids('qz.search_def')))
      OR EXISTS (
           SELECT 1 FROM procs p
            WHERE p.orgprocdefid = i_orgprocdefid AND coalesce(p.presvrid, p.svrid) = i_svrid
              AND qz_search_sees_proc(p.svrid, p.procid))
$fn$;

-- Whether the member may see a definition version: its own folder seen, or
-- an instance of its family seen.
CREATE OR REPLACE FUNCTION qz_search_sees_def(i_svrid char(10), i_procdefid bigint)
RETURNS boolean LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp AS $fn$
  SELECT EXISTS (
    SELECT 1 FROM procdef d
     WHERE d.svrid = i_svrid AND d.procdefid = i_procdefid
       AND ((coalesce(d.fldrsvrid, d.svrid) = cast(current_setting('qz.search_server', true) AS char(10))
             AND d.fldrid = ANY (qz_search_ids('qz.search_def')))
            OR EXISTS (SELECT 1 FROM procs p
                        WHERE p.orgprocdefid = d.orgprocdefid AND coalesce(p.presvrid, p.svrid) = d.svrid
                          AND qz_search_sees_proc(p.svrid, p.procid))))
$fn$;

-- Whether the member may see a global variable: one of this server in
-- folder 0 or in a global-variable folder seen, or one an instance seen
-- names.
CREATE OR REPLACE FUNCTION qz_search_sees_gvar(i_svrid char(10), i_grlvntdataid bigint)
RETURNS boolean LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp AS $fn$
  SELECT EXISTS (
    SELECT 1 FROM grlvntdata g
     WHERE g.svrid = i_svrid AND g.grlvntdataid = i_grlvntdataid
       AND ((g.svrid = cast(current_setting('qz.search_server', true) AS char(10))
             AND (g.fldrid = 0 OR g.fldrid = ANY (qz_search_ids('qz.search_gvar'))))
            OR EXISTS (SELECT 1 FROM rlvntdata t
                        WHERE t.svrid = g.svrid AND t.scope = 'G' AND t.rlvntdataname = g.name
                          AND qz_search_sees_proc(t.svrid, t.procid))))
$fn$;

-- The role itself, its table grants and the row policies that use these
-- functions are made by 990_client_sql_roles.sql, the one step that
-- scripts/pgcluster.sh runs again on every start.
