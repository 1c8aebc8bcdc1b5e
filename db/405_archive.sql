-- Archiving: the task data that goes with a finished instance (the task
-- records of the completed-task service and of the task planner), the
-- correspondence and instance links, the check-out mark of the archiving
-- job, and the move of an instance's rows through a link to the archive
-- database.

-- 'T' while an archiving run has taken the instance (set in the run's own
-- transaction, so that a second run skips it; a rolled-back run leaves 'F').
ALTER TABLE procs ADD COLUMN IF NOT EXISTS archiving char(1) NOT NULL DEFAULT 'F';

-- Completed tasks of an instance (one task id per instance) with their
-- sub-tasks, responses, audit, associations, participants, approvers and
-- the extra data of tasks and sub-tasks.
CREATE TABLE IF NOT EXISTS completetasks (
  taskid        integer NOT NULL,
  svrid         char(10),
  procid        qz_uint32 NOT NULL DEFAULT 0,
  subject       varchar(255),
  state         char(1),
  creator       char(10),
  creationdtime varchar(19),
  cmpltdtime    varchar(19),
  PRIMARY KEY (taskid)
);
CREATE INDEX IF NOT EXISTS completetasks_proc ON completetasks (procid);

CREATE TABLE IF NOT EXISTS completesubtasks (
  taskid     integer NOT NULL,
  subtaskid  integer NOT NULL,
  subject    varchar(255),
  assignee   char(10),
  state      char(1),
  duedtime   varchar(19),
  cmpltdtime varchar(19),
  PRIMARY KEY (taskid, subtaskid)
);

CREATE TABLE IF NOT EXISTS completeresponses (
  taskid    integer NOT NULL,
  subtaskid integer NOT NULL,
  responder char(10),
  response  varchar(4000),
  respdtime varchar(19),
  PRIMARY KEY (taskid, subtaskid)
);

CREATE TABLE IF NOT EXISTS completedtaskeraudit (
  taskid      integer NOT NULL,
  subtaskid   integer NOT NULL,
  action      char(1),
  actor       char(10),
  actiondtime varchar(19),
  PRIMARY KEY (taskid, subtaskid)
);

CREATE TABLE IF NOT EXISTS completetaskassociation (
  taskid    integer NOT NULL,
  subtaskid integer NOT NULL,
  assoctype char(1),
  associd   varchar(100),
  PRIMARY KEY (taskid, subtaskid)
);

CREATE TABLE IF NOT EXISTS completetaskprtcp (
  taskid    integer NOT NULL,
  subtaskid integer NOT NULL,
  prtcp     char(10) NOT NULL,
  kind      char(1) NOT NULL,
  name      varchar(100),
  PRIMARY KEY (taskid, subtaskid, prtcp, kind)
);

CREATE TABLE IF NOT EXISTS completetaskapprovers (
  taskid        integer NOT NULL,
  seq           integer NOT NULL,
  approver      char(10),
  decision      char(1),
  decisiondtime varchar(19),
  PRIMARY KEY (taskid, seq)
);

CREATE TABLE IF NOT EXISTS completetasksaux (
  taskid  integer NOT NULL,
  auxdata varchar(4000),
  PRIMARY KEY (taskid)
);

CREATE TABLE IF NOT EXISTS completesubtasksaux (
  taskid    integer NOT NULL,
  subtaskid integer NOT NULL,
  auxdata   varchar(4000),
  PRIMARY KEY (taskid, subtaskid)
);

-- The task plan of an instance: tasks, goals, limited assignees,
-- participants, reminders, sub-tasks and their extra data.
CREATE TABLE IF NOT EXISTS plantask (
  procid    qz_uint32 NOT NULL,
  taskid    integer NOT NULL,
  svrid     char(10),
  name      varchar(255),
  state     char(1),
  startdtime varchar(19),
  enddtime  varchar(19),
  PRIMARY KEY (procid, taskid)
);

CREATE TABLE IF NOT EXISTS plangoal (
  procid qz_uint32 NOT NULL,
  goalid integer NOT NULL,
  name   varchar(255),
  PRIMARY KEY (procid, goalid)
);

CREATE TABLE IF NOT EXISTS plantasklimitedassignee (
  procid         qz_uint32 NOT NULL,
  taskid         integer NOT NULL,
  taskassigneeid char(10) NOT NULL,
  PRIMARY KEY (procid, taskid, taskassigneeid)
);

CREATE TABLE IF NOT EXISTS planprtcp (
  procid    qz_uint32 NOT NULL,
  prtcpkind char(1) NOT NULL,
  prtcpid   char(10) NOT NULL,
  name      varchar(100),
  PRIMARY KEY (procid, prtcpkind, prtcpid)
);

CREATE TABLE IF NOT EXISTS planreminder (
  procid     qz_uint32 NOT NULL,
  prtcpkind  char(1) NOT NULL,
  prtcpid    char(10) NOT NULL,
  taskid     integer NOT NULL,
  reminderid integer NOT NULL,
  remindtime varchar(19),
  PRIMARY KEY (procid, prtcpkind, prtcpid, taskid, reminderid)
);

CREATE TABLE IF NOT EXISTS plantaskaux (
  procid  qz_uint32 NOT NULL,
  taskid  integer NOT NULL,
  auxdata varchar(4000),
  PRIMARY KEY (procid, taskid)
);

CREATE TABLE IF NOT EXISTS plansubtask (
  procid    qz_uint32 NOT NULL,
  taskid    integer NOT NULL,
  subtaskid integer NOT NULL,
  name      varchar(255),
  state     char(1),
  PRIMARY KEY (procid, taskid, subtaskid)
);

CREATE TABLE IF NOT EXISTS plansubtaskaux (
  procid    qz_uint32 NOT NULL,
  taskid    integer NOT NULL,
  subtaskid integer NOT NULL,
  auxdata   varchar(4000),
  PRIMARY KEY (procid, taskid, subtaskid)
);

CREATE TABLE IF NOT EXISTS plansubtaskprtcp (
  procid          qz_uint32 NOT NULL,
  taskid          integer NOT NULL,
  subtaskid       integer NOT NULL,
  subtaskprtcpid  char(10) NOT NULL,
  PRIMARY KEY (procid, taskid, subtaskid, subtaskprtcpid)
);

-- Letters of an instance and the links between instances.
CREATE TABLE IF NOT EXISTS correspondence (
  svrid             char(10) NOT NULL,
  procid            qz_uint32 NOT NULL,
  correspondenceseq integer NOT NULL,
  subject           varchar(255),
  sender            char(10),
  senddtime         varchar(19),
  PRIMARY KEY (procid, correspondenceseq)
);

CREATE TABLE IF NOT EXISTS procslink (
  svrid        char(10) NOT NULL,
  procid       qz_uint32 NOT NULL,
  linkseq      integer NOT NULL,
  linkedsvrid  char(10),
  linkedprocid qz_uint32 NOT NULL DEFAULT 0,
  linktype     char(1),
  PRIMARY KEY (procid, linkseq)
);

-- The task data of an instance: its completed tasks (by the task id of its
-- completetasks rows) and its task plan, its correspondence and its links.
-- Called by sp_delete_proc.
CREATE OR REPLACE PROCEDURE sp_delete_proc_tasks(IN i_svrid varchar, IN i_procid bigint)
LANGUAGE plpgsql AS $$
DECLARE
  t text;
BEGIN
  FOREACH t IN ARRAY ARRAY['completesubtasks', 'completeresponses', 'completedtaskeraudit',
                           'completetaskassociation', 'completetaskprtcp', 'completetaskapprovers',
                           'completetasksaux', 'completesubtasksaux'] LOOP
    EXECUTE format('DELETE FROM %I WHERE taskid IN (SELECT taskid FROM completetasks WHERE procid = $1 AND taskid <> 0)', t)
      USING i_procid;
  END LOOP;
  DELETE FROM completetasks WHERE procid = i_procid;
  FOREACH t IN ARRAY ARRAY['plangoal', 'plantasklimitedassignee', 'planprtcp', 'planreminder', 'plantaskaux',
                           'plansubtask', 'plansubtaskaux', 'plansubtaskprtcp', 'plantask'] LOOP
    EXECUTE format('DELETE FROM %I WHERE procid = $1', t) USING i_procid;
  END LOOP;
  DELETE FROM correspondence WHERE svrid = i_svrid AND procid = i_procid;
  DELETE FROM procslink WHERE svrid = i_svrid AND procid = i_procid;
END
$$;

-- What an archived instance leaves besides the rows sp_delete_proc removes:
-- its audit events and its document vault maps (both moved to the archive
-- database with it). Deletion for good keeps them.
CREATE OR REPLACE PROCEDURE sp_delete_proc_archived(IN i_svrid varchar, IN i_procid bigint)
LANGUAGE plpgsql AS $$
BEGIN
  DELETE FROM auditinfo WHERE svrid = i_svrid AND procid = i_procid;
  DELETE FROM va_verlink WHERE svrid = i_svrid AND procid = i_procid;
  DELETE FROM va_appvermap WHERE svrid = i_svrid AND procid = i_procid;
  DELETE FROM va_appmap WHERE svrid = i_svrid AND procid = i_procid;
END
$$;

-- Copies an instance's rows into the archive database through a link: the
-- schema named i_link_to_archive holds the archive database's tables under
-- their own names (foreign tables, for instance those that IMPORT FOREIGN
-- SCHEMA makes over a foreign server of the archive database). Each row
-- already in the archive is replaced, so a second run after a failure
-- updates instead of duplicating. The definition rows of the instance go
-- along when the archive lacks them. The link name is only ever used as a
-- quoted identifier. The instance's own rows stay; sp_delete_proc removes
-- them in the caller's transaction.
CREATE OR REPLACE PROCEDURE sp_move_archive(IN i_link_to_archive varchar, IN i_svrid varchar, IN i_procid bigint)
LANGUAGE plpgsql AS $$
DECLARE
  t text;
  v_link text := btrim(i_link_to_archive);
  v_def bigint;
  v_task integer;
BEGIN
  IF v_link IS NULL OR v_link = '' THEN
    RAISE EXCEPTION 'sp_move_archive: no link to the archive database' USING ERRCODE = 'invalid_parameter_value';
  END IF;
  IF NOT EXISTS (SELECT 1 FROM pg_namespace WHERE nspname = v_link) THEN
    RAISE EXCEPTION 'sp_move_archive: link % not found', v_link USING ERRCODE = 'invalid_schema_name';
  END IF;
  SELECT preprocdefid INTO v_def FROM procs WHERE svrid = i_svrid AND procid = i_procid;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'sp_move_archive: no instance %', i_procid USING ERRCODE = 'no_data_found';
  END IF;
  -- The instance tables keyed by (svrid, procid).
  FOREACH t IN ARRAY ARRAY['procs'] || qz_instance_tables() || ARRAY['cbdata', 'auditinfo', 'va_appmap', 'va_appvermap',
                                                                    'va_verlink', 'correspondence', 'procslink'] LOOP
    EXECUTE format('DELETE FROM %I.%I WHERE svrid = $1 AND procid = $2', v_link, t) USING i_svrid, i_procid;
    EXECUTE format('INSERT INTO %I.%I SELECT * FROM %I WHERE svrid = $1 AND procid = $2', v_link, t, t)
      USING i_svrid, i_procid;
  END LOOP;
  -- The audit of the global variables the instance refers to.
  EXECUTE format('DELETE FROM %I.grdauditinfo WHERE svrid = $1 AND grlvntdataid IN '
                 '(SELECT grlvntdataid FROM rlvntdata WHERE svrid = $1 AND procid = $2 AND grlvntdataid <> 0)', v_link)
    USING i_svrid, i_procid;
  EXECUTE format('INSERT INTO %I.grdauditinfo SELECT * FROM grdauditinfo WHERE svrid = $1 AND grlvntdataid IN '
                 '(SELECT grlvntdataid FROM rlvntdata WHERE svrid = $1 AND procid = $2 AND grlvntdataid <> 0)', v_link)
    USING i_svrid, i_procid;
  -- Completed tasks and the task plan.
  SELECT taskid INTO v_task FROM completetasks WHERE procid = i_procid ORDER BY taskid LIMIT 1;
  IF coalesce(v_task, 0) <> 0 THEN
    FOREACH t IN ARRAY ARRAY['completetasks', 'completesubtasks', 'completeresponses', 'completedtaskeraudit',
                             'completetaskassociation', 'completetaskprtcp', 'completetaskapprovers',
                             'completetasksaux', 'completesubtasksaux'] LOOP
      EXECUTE format('DELETE FROM %I.%I WHERE taskid = $1', v_link, t) USING v_task;
      EXECUTE format('INSERT INTO %I.%I SELECT * FROM %I WHERE taskid = $1', v_link, t, t) USING v_task;
    END LOOP;
  END IF;
  FOREACH t IN ARRAY ARRAY['plantask', 'plangoal', 'plantasklimitedassignee', 'planprtcp', 'planreminder',
                           'plantaskaux', 'plansubtask', 'plansubtaskaux', 'plansubtaskprtcp'] LOOP
    EXECUTE format('DELETE FROM %I.%I WHERE procid = $1', v_link, t) USING i_procid;
    EXECUTE format('INSERT INTO %I.%I SELECT * FROM %I WHERE procid = $1', v_link, t, t) USING i_procid;
  END LOOP;
  -- The definition rows, when the archive has none yet.
  IF v_def <> 0 THEN
    EXECUTE format('INSERT INTO %I.procdef SELECT * FROM procdef d WHERE d.svrid = $1 AND d.procdefid = $2 '
                   'AND NOT EXISTS (SELECT 1 FROM %I.procdef a WHERE a.svrid = $1 AND a.procdefid = $2)', v_link, v_link)
      USING i_svrid, v_def;
    EXECUTE format('INSERT INTO %I.mdatadef SELECT * FROM mdatadef d WHERE d.svrid = $1 AND d.procdefid = $2 '
                   'AND NOT EXISTS (SELECT 1 FROM %I.mdatadef a WHERE a.svrid = $1 AND a.procdefid = $2)', v_link, v_link)
      USING i_svrid, v_def;
  END IF;
END
$$;
