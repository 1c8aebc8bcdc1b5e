-- Brings a database of version 18 to version 19:
--   * ids and authority masks held whole as unsigned 32-bit values (below);
--   * the unique key of job title names (340_definition_checks.sql);
--   * the work-item participant view as a security barrier for the search
--     role (550_list_views.sql, run again below with the other routines);
--   * the state of an outbox post, 'E' once given up (402_outbox.sql);
--   * the base data of an installation (392_base_data.sql).
-- scripts/pgcluster.sh runs this file in one transaction with ON_ERROR_STOP.
-- Unsigned 32-bit ids and authority bit sets are held whole: process,
-- definition, folder, object and template ids, the id counters and the
-- authority masks move from integer (which ends at 2147483647) to qz_uint32,
-- a bigint checked to 0..4294967295; the routines that take or give such
-- ids take bigint. Existing rows keep their values.
--
-- The one view over such a column goes first and every routine of the
-- schema is dropped (with the trigger and the search rules that call them);
-- the columns change type; then the files that define routines and views
-- run again and make them with their new types. scripts/pgcluster.sh runs
-- db/530_search_role.sql (the search rules), db/985_instance_copy.sql and
-- db/990_client_sql_roles.sql after the steps, as for every step.
\set ON_ERROR_STOP on

\ir ../006_value_types.sql

DROP VIEW IF EXISTS qz_witem_prtcp;

DO $$
DECLARE
  r record;
BEGIN
  FOR r IN SELECT p.oid::regprocedure AS routine
             FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace
            WHERE n.nspname = 'public' AND p.prokind IN ('f', 'p')
              AND NOT EXISTS (SELECT 1 FROM pg_depend d
                               WHERE d.classid = 'pg_proc'::regclass AND d.objid = p.oid AND d.deptype = 'e') LOOP
    EXECUTE 'DROP ROUTINE IF EXISTS ' || r.routine || ' CASCADE';
  END LOOP;
END
$$;

ALTER TABLE fldrlist
  ALTER COLUMN fldrid TYPE qz_uint32,
  ALTER COLUMN parentfldrid TYPE qz_uint32,
  ALTER COLUMN prjid TYPE qz_uint32;
ALTER TABLE fldrmemberlist
  ALTER COLUMN fldrid TYPE qz_uint32,
  ALTER COLUMN auth TYPE qz_uint32;
ALTER TABLE fldrmanagerlist
  ALTER COLUMN fldrid TYPE qz_uint32,
  ALTER COLUMN auth TYPE qz_uint32;
ALTER TABLE procs
  ALTER COLUMN procid TYPE qz_uint32,
  ALTER COLUMN orgprocdefid TYPE qz_uint32,
  ALTER COLUMN preprocdefid TYPE qz_uint32,
  ALTER COLUMN revisionid TYPE qz_uint32,
  ALTER COLUMN procauth TYPE qz_uint32,
  ALTER COLUMN fldrid TYPE qz_uint32,
  ALTER COLUMN instfldrid TYPE qz_uint32,
  ALTER COLUMN archivefldrid TYPE qz_uint32,
  ALTER COLUMN parentprocid TYPE qz_uint32;
ALTER TABLE witem
  ALTER COLUMN procid TYPE qz_uint32;
ALTER TABLE queueerrlog
  ALTER COLUMN procdefid TYPE qz_uint32,
  ALTER COLUMN procid TYPE qz_uint32;
ALTER TABLE id
  ALTER COLUMN lastid TYPE qz_uint32;
ALTER TABLE procdef
  ALTER COLUMN procdefid TYPE qz_uint32,
  ALTER COLUMN orgprocdefid TYPE qz_uint32,
  ALTER COLUMN preprocdefid TYPE qz_uint32,
  ALTER COLUMN revisionid TYPE qz_uint32,
  ALTER COLUMN procauth TYPE qz_uint32,
  ALTER COLUMN fldrid TYPE qz_uint32,
  ALTER COLUMN prjfldrid TYPE qz_uint32,
  ALTER COLUMN instfldrid TYPE qz_uint32,
  ALTER COLUMN archivefldrid TYPE qz_uint32;
ALTER TABLE actdef
  ALTER COLUMN procdefid TYPE qz_uint32,
  ALTER COLUMN subprocdefid TYPE qz_uint32,
  ALTER COLUMN suborgprocdefid TYPE qz_uint32,
  ALTER COLUMN actauth TYPE qz_uint32;
ALTER TABLE transdef
  ALTER COLUMN procdefid TYPE qz_uint32;
ALTER TABLE procappdef
  ALTER COLUMN procdefid TYPE qz_uint32,
  ALTER COLUMN appid TYPE qz_uint32,
  ALTER COLUMN orgappid TYPE qz_uint32;
ALTER TABLE actappdef
  ALTER COLUMN procdefid TYPE qz_uint32,
  ALTER COLUMN appid TYPE qz_uint32,
  ALTER COLUMN orgappid TYPE qz_uint32;
ALTER TABLE conddef
  ALTER COLUMN procdefid TYPE qz_uint32;
ALTER TABLE excptdef
  ALTER COLUMN procdefid TYPE qz_uint32;
ALTER TABLE prtcpdef
  ALTER COLUMN procdefid TYPE qz_uint32,
  ALTER COLUMN prtcpauth TYPE qz_uint32;
ALTER TABLE paramdef
  ALTER COLUMN procdefid TYPE qz_uint32;
ALTER TABLE rlvntdatadef
  ALTER COLUMN procdefid TYPE qz_uint32,
  ALTER COLUMN grlvntdataid TYPE qz_uint32;
ALTER TABLE mdatadef
  ALTER COLUMN procdefid TYPE qz_uint32,
  ALTER COLUMN orgmdtmpltid TYPE qz_uint32;
ALTER TABLE cpdef
  ALTER COLUMN procdefid TYPE qz_uint32;
ALTER TABLE respgrpdef
  ALTER COLUMN procdefid TYPE qz_uint32;
ALTER TABLE respdef
  ALTER COLUMN procdefid TYPE qz_uint32;
ALTER TABLE eventdef
  ALTER COLUMN procdefid TYPE qz_uint32,
  ALTER COLUMN subprocdefid TYPE qz_uint32,
  ALTER COLUMN suborgprocdefid TYPE qz_uint32;
ALTER TABLE actloopdef
  ALTER COLUMN procdefid TYPE qz_uint32;
ALTER TABLE apptmplt
  ALTER COLUMN appid TYPE qz_uint32,
  ALTER COLUMN orgappid TYPE qz_uint32,
  ALTER COLUMN preappid TYPE qz_uint32,
  ALTER COLUMN fldrid TYPE qz_uint32,
  ALTER COLUMN prjfldrid TYPE qz_uint32;
ALTER TABLE mdtmplt
  ALTER COLUMN mdtmpltid TYPE qz_uint32,
  ALTER COLUMN orgmdtmpltid TYPE qz_uint32,
  ALTER COLUMN premdtmpltid TYPE qz_uint32,
  ALTER COLUMN fldrid TYPE qz_uint32,
  ALTER COLUMN parentmdtmpltid TYPE qz_uint32;
ALTER TABLE acttmplt
  ALTER COLUMN acttmpltid TYPE qz_uint32,
  ALTER COLUMN fldrid TYPE qz_uint32;
ALTER TABLE act
  ALTER COLUMN procid TYPE qz_uint32,
  ALTER COLUMN subprocdefid TYPE qz_uint32,
  ALTER COLUMN suborgprocdefid TYPE qz_uint32,
  ALTER COLUMN actauth TYPE qz_uint32;
ALTER TABLE trans
  ALTER COLUMN procid TYPE qz_uint32;
ALTER TABLE procapp
  ALTER COLUMN procid TYPE qz_uint32,
  ALTER COLUMN appid TYPE qz_uint32,
  ALTER COLUMN orgappid TYPE qz_uint32;
ALTER TABLE actapp
  ALTER COLUMN procid TYPE qz_uint32,
  ALTER COLUMN appid TYPE qz_uint32,
  ALTER COLUMN orgappid TYPE qz_uint32;
ALTER TABLE cond
  ALTER COLUMN procid TYPE qz_uint32;
ALTER TABLE excpt
  ALTER COLUMN procid TYPE qz_uint32;
ALTER TABLE prtcp
  ALTER COLUMN procid TYPE qz_uint32,
  ALTER COLUMN prtcpauth TYPE qz_uint32;
ALTER TABLE param
  ALTER COLUMN procid TYPE qz_uint32;
ALTER TABLE rlvntdata
  ALTER COLUMN procid TYPE qz_uint32,
  ALTER COLUMN grlvntdataid TYPE qz_uint32;
ALTER TABLE mdata
  ALTER COLUMN procid TYPE qz_uint32,
  ALTER COLUMN orgmdtmpltid TYPE qz_uint32;
ALTER TABLE cp
  ALTER COLUMN procid TYPE qz_uint32;
ALTER TABLE respgrp
  ALTER COLUMN procid TYPE qz_uint32;
ALTER TABLE resp
  ALTER COLUMN procid TYPE qz_uint32;
ALTER TABLE event
  ALTER COLUMN procid TYPE qz_uint32,
  ALTER COLUMN subprocdefid TYPE qz_uint32,
  ALTER COLUMN suborgprocdefid TYPE qz_uint32;
ALTER TABLE actloop
  ALTER COLUMN procid TYPE qz_uint32;
ALTER TABLE witemapp
  ALTER COLUMN procid TYPE qz_uint32,
  ALTER COLUMN appid TYPE qz_uint32;
ALTER TABLE witemti
  ALTER COLUMN procid TYPE qz_uint32;
ALTER TABLE cmnt
  ALTER COLUMN procid TYPE qz_uint32;
ALTER TABLE appcheckout
  ALTER COLUMN procid TYPE qz_uint32;
ALTER TABLE attach
  ALTER COLUMN procid TYPE qz_uint32;
ALTER TABLE grlvntdata
  ALTER COLUMN grlvntdataid TYPE qz_uint32,
  ALTER COLUMN fldrid TYPE qz_uint32;
ALTER TABLE drlvntdataval
  ALTER COLUMN orgprocdefid TYPE qz_uint32,
  ALTER COLUMN fileid TYPE qz_uint32;
ALTER TABLE deadline
  ALTER COLUMN procid TYPE qz_uint32;
ALTER TABLE deadlinerun
  ALTER COLUMN procid TYPE qz_uint32;
ALTER TABLE cbdata
  ALTER COLUMN procid TYPE qz_uint32;
ALTER TABLE queueprocs
  ALTER COLUMN orgprocdefid TYPE qz_uint32,
  ALTER COLUMN parentprocid TYPE qz_uint32,
  ALTER COLUMN instfldrid TYPE qz_uint32,
  ALTER COLUMN archivefldrid TYPE qz_uint32;
ALTER TABLE queuewitem
  ALTER COLUMN procid TYPE qz_uint32;
ALTER TABLE va_appmap
  ALTER COLUMN procid TYPE qz_uint32;
ALTER TABLE va_appvermap
  ALTER COLUMN procid TYPE qz_uint32;
ALTER TABLE va_verlink
  ALTER COLUMN procid TYPE qz_uint32;
ALTER TABLE procdeffileinfo
  ALTER COLUMN procdefid TYPE qz_uint32;
ALTER TABLE procfileinfo
  ALTER COLUMN procid TYPE qz_uint32;
ALTER TABLE outbox
  ALTER COLUMN outboxid TYPE qz_uint32,
  ALTER COLUMN procid TYPE qz_uint32;
ALTER TABLE completetasks
  ALTER COLUMN procid TYPE qz_uint32;
ALTER TABLE plantask
  ALTER COLUMN procid TYPE qz_uint32;
ALTER TABLE plangoal
  ALTER COLUMN procid TYPE qz_uint32;
ALTER TABLE plantasklimitedassignee
  ALTER COLUMN procid TYPE qz_uint32;
ALTER TABLE planprtcp
  ALTER COLUMN procid TYPE qz_uint32;
ALTER TABLE planreminder
  ALTER COLUMN procid TYPE qz_uint32;
ALTER TABLE plantaskaux
  ALTER COLUMN procid TYPE qz_uint32;
ALTER TABLE plansubtask
  ALTER COLUMN procid TYPE qz_uint32;
ALTER TABLE plansubtaskaux
  ALTER COLUMN procid TYPE qz_uint32;
ALTER TABLE plansubtaskprtcp
  ALTER COLUMN procid TYPE qz_uint32;
ALTER TABLE correspondence
  ALTER COLUMN procid TYPE qz_uint32;
ALTER TABLE procslink
  ALTER COLUMN procid TYPE qz_uint32,
  ALTER COLUMN linkedprocid TYPE qz_uint32;
ALTER TABLE auditinfo
  ALTER COLUMN procid TYPE qz_uint32;
ALTER TABLE grdauditinfo
  ALTER COLUMN grlvntdataid TYPE qz_uint32,
  ALTER COLUMN procdefid TYPE qz_uint32;
ALTER TABLE checkout
  ALTER COLUMN prjid TYPE qz_uint32;
ALTER TABLE publishfldr
  ALTER COLUMN publishfldrid TYPE qz_uint32,
  ALTER COLUMN fldrid TYPE qz_uint32,
  ALTER COLUMN prjid TYPE qz_uint32;
ALTER TABLE tabdef
  ALTER COLUMN tabdefid TYPE qz_uint32;
ALTER TABLE tabparamdef
  ALTER COLUMN tabdefid TYPE qz_uint32;
ALTER TABLE proctabdef
  ALTER COLUMN orgprocdefid TYPE qz_uint32,
  ALTER COLUMN tabdefid TYPE qz_uint32;
ALTER TABLE mditem
  ALTER COLUMN mdtmpltid TYPE qz_uint32,
  ALTER COLUMN orgmdtmpltid TYPE qz_uint32;
ALTER TABLE enumdata
  ALTER COLUMN mdtmpltid TYPE qz_uint32,
  ALTER COLUMN orgmdtmpltid TYPE qz_uint32;
ALTER TABLE parentmdtmplt
  ALTER COLUMN parentmdtmpltid TYPE qz_uint32,
  ALTER COLUMN mdtmpltid TYPE qz_uint32;
ALTER TABLE sign
  ALTER COLUMN signid TYPE qz_uint32;
ALTER TABLE corvaneform_wsdl
  ALTER COLUMN appid TYPE qz_uint32;
ALTER TABLE map_app2wscomp
  ALTER COLUMN app_id TYPE qz_uint32;

\ir ../110_config_audit.sql
\ir ../120_folder_auth.sql
\ir ../125_org_views.sql
\ir ../150_login_sessions.sql
\ir ../160_servers.sql
\ir ../210_engine_ids.sql
\ir ../285_document_vault_routines.sql
\ir ../290_definition_routines.sql
\ir ../300_engine_routing.sql
\ir ../310_instance_routines.sql
\ir ../310_process_vars.sql
\ir ../320_routing_checks.sql
\ir ../330_instance_admin.sql
\ir ../370_work_items.sql
\ir ../390_organisation.sql
\ir ../400_subprocess.sql
\ir ../405_archive.sql
\ir ../415_queue_claims.sql
\ir ../430_calendars.sql
\ir ../440_scheduler.sql
\ir ../445_cleanup_id.sql
\ir ../500_audit.sql
\ir ../520_process_search.sql
\ir ../550_list_views.sql
\ir ../555_witem_lists.sql
\ir ../595_project_folders.sql
\ir ../596_user_groups.sql
\ir ../597_projects.sql
\ir ../600_app_templates.sql
\ir ../600_custom_attributes.sql

-- Job title names become a unique key of the table (checked at the commit).
-- Existing rows are kept as they are: when two job titles already share a
-- name, the key is not added and a warning names the names; the folder
-- service keeps new names unique under its lock either way, and the key is
-- added by running this step again once the names differ.
\ir ../340_definition_checks.sql

-- Outbox posts given up after their bound of tries stay as error rows.
ALTER TABLE outbox ADD COLUMN IF NOT EXISTS state char(1) NOT NULL DEFAULT 'W';

-- The base data of an installation (idempotent: rows that exist are kept).
\ir ../392_base_data.sql

INSERT INTO qzschemaver (id, ver, dtime) VALUES (1, 19, to_char(now() AT TIME ZONE 'UTC', 'YYYY/MM/DD HH24:MI:SS'))
  ON CONFLICT (id) DO UPDATE SET ver = excluded.ver, dtime = excluded.dtime;
