-- Process instances and their work items.
--
-- Conventions of every engine table (docs/schema.md): server and member ids
-- char(10); one-letter codes char(1); numbers integer; date-times varchar(19)
-- holding the UTC text "YYYY/MM/DD hh:mm:ss"; an empty text is stored as
-- NULL. Rows of an instance are keyed by (svrid, procid, ...).

-- One process instance. state: 'N' created, 'R' running, 'C' completed,
-- 'T' terminated, 'A' aborted, 'S' suspended, 'D' dead, 'E' in error
-- (preerrstate keeps the state the error mark replaced, NULL otherwise).
-- orgprocdefid names the definition family the instance was made from,
-- revisionid its current revision (0 while never modified), ver the
-- modification counter (optimistic lock). checkoutusr holds the member
-- that has the instance checked out (NULL when free). The parent columns
-- name the sub-process activity that started it; returnsvrid the server it
-- reports back to. procauth holds the process option bits (0x10: no
-- worklist notifications).
CREATE TABLE IF NOT EXISTS procs (
  svrid            char(10) NOT NULL,
  procid           qz_uint32 NOT NULL,
  name             varchar(100),
  state            char(1) NOT NULL,
  preerrstate      char(1),
  dscpt            varchar(255),
  customid         varchar(255),
  orgprocdefid     qz_uint32 NOT NULL DEFAULT 0,
  preprocdefid     qz_uint32 NOT NULL DEFAULT 0,
  preprocdefname   varchar(100),
  presvrid         char(10),
  revisionid       qz_uint32 NOT NULL DEFAULT 0,
  ver              integer NOT NULL DEFAULT 0,
  envtype          char(1),
  publicationstate char(1),
  pkitype          char(1),
  urgent           char(1) NOT NULL DEFAULT 'F',
  passwdflag       char(1) NOT NULL DEFAULT 'F',
  procauth         qz_uint32 NOT NULL DEFAULT 0,
  creationdtime    varchar(19),
  creator          char(10),
  creatorname      varchar(100),
  modifydtime      varchar(19),
  modifier         char(10),
  modifiername     varchar(100),
  cmpltdtime       varchar(19),
  fldrsvrid        char(10),
  fldrid           qz_uint32 NOT NULL DEFAULT 0,
  instfldrid       qz_uint32 NOT NULL DEFAULT 0,
  instfldrname     varchar(100),
  archivefldrid    qz_uint32 NOT NULL DEFAULT 0,
  archivefldrname  varchar(100),
  deadlinetype     char(1),
  deadline         integer NOT NULL DEFAULT 0,
  deadlinedtime    varchar(19),
  calmemberid      char(10),
  checkoutusr      char(10),
  cmntcnt          integer NOT NULL DEFAULT 0,
  attachcnt        integer NOT NULL DEFAULT 0,
  subproctype      char(1),
  returnsvrid      char(10),
  parentsvrid      char(10),
  parentprocid     qz_uint32 NOT NULL DEFAULT 0,
  parentactseq     integer NOT NULL DEFAULT 0,
  parentacttype    char(1),
  dmsaveflag       char(1) NOT NULL DEFAULT 'F',
  dmsvrid          char(10),
  dmfldrid         varchar(1024),
  PRIMARY KEY (svrid, procid)
);
-- Instance lists by folder, state and date; archiving by state and date;
-- the instances of a definition family; the sub-processes of a parent.
CREATE INDEX IF NOT EXISTS procs_fldr_state ON procs (instfldrid, state, creationdtime);
CREATE INDEX IF NOT EXISTS procs_state_cmplt ON procs (state, cmpltdtime);
CREATE INDEX IF NOT EXISTS procs_orgprocdef ON procs (orgprocdefid, state);
CREATE INDEX IF NOT EXISTS procs_parent ON procs (parentsvrid, parentprocid);

-- One work item: one participant's share of an activity. state: 'I', 'R',
-- 'P' open, 'V' open and overdue, 'C' completed, 'W' forwarded, 'L'
-- recalled, 'J' rejected, 'A' aborted, 'T' terminated, 'S' suspended, 'D'
-- dead, '*', '+', '-', '1'..'9' deleted marks. prtcp is the participant
-- (prtcptype 'U', 'D', 'G', 'R'), cmpltusr the member that completed it
-- ("0000000000" until then), checkoutusr the member that has it checked out
-- (NULL when free) since checkoutdtime (UTC text), onasync 'T' while an
-- asynchronous completion is queued. errflag 'T' once the processing of the
-- item failed (it stays open; only open items count as in error).
CREATE TABLE IF NOT EXISTS witem (
  svrid          char(10) NOT NULL,
  procid         qz_uint32 NOT NULL,
  witemseq       integer NOT NULL,
  actseq         integer NOT NULL DEFAULT 0,
  state          char(1) NOT NULL,
  prtcp          char(10),
  prtcpname      varchar(100),
  prtcptype      char(1),
  calmemberid    char(10),
  priority       integer NOT NULL DEFAULT 0,
  urgent         char(1) NOT NULL DEFAULT 'F',
  respgrpseq     integer NOT NULL DEFAULT 0,
  respseq        integer NOT NULL DEFAULT 0,
  creationdtime  varchar(19),
  startdtime     varchar(19),
  cmpltdtime     varchar(19),
  cmpltusr       char(10),
  cmpltusrname   varchar(100),
  deadline       integer NOT NULL DEFAULT 0,
  deadlinedtime  varchar(19),
  loopcnt        integer NOT NULL DEFAULT 0,
  checkpostcond  char(1) NOT NULL DEFAULT 'F',
  onasync        char(1) NOT NULL DEFAULT 'F',
  errflag        char(1) NOT NULL DEFAULT 'F',
  checkoutusr    char(10),
  checkoutdtime  varchar(19),
  existinfofile  char(1) NOT NULL DEFAULT 'F',
  PRIMARY KEY (svrid, procid, witemseq)
);
-- Worklists: the items of a participant by state; items a member completed;
-- the items of one activity.
CREATE INDEX IF NOT EXISTS witem_prtcp_state ON witem (prtcp, state, prtcptype);
CREATE INDEX IF NOT EXISTS witem_cmpltusr ON witem (cmpltusr, state);
CREATE INDEX IF NOT EXISTS witem_act ON witem (svrid, procid, actseq);
