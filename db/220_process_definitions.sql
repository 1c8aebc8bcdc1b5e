-- Process definitions: one version of a definition is one procdef row and
-- the rows of its activities, transitions, applications, conditions,
-- exceptions, participants, parameters, variables, custom attributes,
-- critical path, responses, events and activity loops, all keyed by
-- (svrid, procdefid, ...). Each of these tables has an instance twin, made
-- from the same column list (qz_create_twin_tables, 215_twin_tables.sql):
-- the same columns, procid and the instance sequence names (actseq,
-- transseq, ...) in place of procdefid and the definition sequence names,
-- plus the columns routing keeps ("instance:" lines). An instance copies
-- the definition's rows at its creation; every instance row is keyed by
-- (svrid, procid, ...), which also serves the reads of one instance.
-- Column names are those of the definition XML; templates of activities
-- and applications are registered here too.

-- A definition version. orgprocdefid is the id of the family's first
-- version, preprocdefid the version it was made from; isfinal 'T' marks the
-- latest version of a family in its environment (envtype 'O' operational,
-- 'P' project, 'T' testing); publicationstate 'E' editing, 'O'
-- publishable, 'P' published, 'R' resumed, 'S' suspended, 'T' testing.
-- fldrid (operational) or prjfldrid (project) holds the definition;
-- instfldrid and archivefldrid receive its instances.
CREATE TABLE IF NOT EXISTS procdef (
  svrid            char(10) NOT NULL,
  procdefid        qz_uint32 NOT NULL,
  name             varchar(100),
  dscpt            varchar(255),
  orgprocdefid     qz_uint32 NOT NULL DEFAULT 0,
  preprocdefid     qz_uint32 NOT NULL DEFAULT 0,
  revisionid       qz_uint32 NOT NULL DEFAULT 0,
  ver              integer NOT NULL DEFAULT 0,
  envtype          char(1) NOT NULL DEFAULT 'O',
  publicationstate char(1),
  isfinal          char(1) NOT NULL DEFAULT 'T',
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
  fldrsvrid        char(10),
  fldrid           qz_uint32 NOT NULL DEFAULT 0,
  prjfldrid        qz_uint32 NOT NULL DEFAULT 0,
  instfldrid       qz_uint32 NOT NULL DEFAULT 0,
  instfldrname     varchar(100),
  archivefldrid    qz_uint32 NOT NULL DEFAULT 0,
  archivefldrname  varchar(100),
  deadlinetype     char(1),
  deadline         integer NOT NULL DEFAULT 0,
  calmemberid      char(10),
  checkoutusr      char(10),
  dmsaveflag       char(1) NOT NULL DEFAULT 'F',
  dmsvrid          char(10),
  dmfldrid         varchar(1024),
  PRIMARY KEY (svrid, procdefid)
);
-- The versions of a family; definitions of a folder.
CREATE INDEX IF NOT EXISTS procdef_family ON procdef (orgprocdefid, envtype, isfinal);
CREATE INDEX IF NOT EXISTS procdef_fldr ON procdef (fldrid, envtype);

-- An activity. type: 'P' person, 'R' ad hoc, 'B' sub-process, 'C'
-- connector, 'S' start, 'E' end, 'G' agent, 'I' interface, 'M' mail, 'O'
-- service, 'Q' SQL, 'V' intermediate event, 'W' wait. The sub* columns name
-- the definition a sub-process activity starts; actinfo and actauth are
-- option bits; plan times are seconds after the instance's start.
-- In the instance, state: 'N' not started, 'R'/'V' running, 'W' waiting,
-- 'C' completed, 'D' dead, 'J' rejected, 'E' in error, 'S' suspended, 'A'
-- aborted, 'T' terminated; preerrstate the state the error mark replaced
-- (NULL when not in error). orgstate is the state of the last save,
-- prestate the state before the last change (recall), loopcnt and cmpltcnt
-- count completions, spcfromnode the activity it was last entered from
-- over a loop or an XOR join.
SELECT qz_create_twin_tables('actdef', 'act', $$
  svrid                    char(10) NOT NULL,
  procdefid                qz_uint32 NOT NULL,
  actdefseq                integer NOT NULL,
  name                     varchar(100),
  dscpt                    varchar(255),
  type                     char(1) NOT NULL,
  instance: state          char(1) NOT NULL DEFAULT 'N',
  instance: preerrstate    char(1),
  instance: orgstate       char(1),
  instance: prestate       char(1),
  cmpltopt                 char(1),
  rbackopt                 char(1),
  priority                 integer NOT NULL DEFAULT 0,
  transtype                char(1),
  jointype                 char(1),
  subproctype              char(1),
  subsvrid                 char(10),
  subprocdefid             qz_uint32 NOT NULL DEFAULT 0,
  suborgprocdefid          qz_uint32 NOT NULL DEFAULT 0,
  subenvtype               char(1),
  actinfo                  integer NOT NULL DEFAULT 0,
  actauth                  qz_uint32 NOT NULL DEFAULT 0,
  actlooptype              char(1),
  eventtype                char(1),
  providerid               integer NOT NULL DEFAULT 0,
  respgrpseq               integer NOT NULL DEFAULT 0,
  respseq                  integer NOT NULL DEFAULT 0,
  checkpostcond            char(1) NOT NULL DEFAULT 'F',
  deadlinetype             char(1),
  deadline                 integer NOT NULL DEFAULT 0,
  instance: deadlinedtime  varchar(19),
  caltype                  char(1),
  calmemberid              char(10),
  planstarttime            integer NOT NULL DEFAULT 0,
  plancmplttime            integer NOT NULL DEFAULT 0,
  instance: planstartdtime varchar(19),
  instance: plancmpltdtime varchar(19),
  postcondseq              integer NOT NULL DEFAULT 0,
  splitcondseq             integer NOT NULL DEFAULT 0,
  mergecondseq             integer NOT NULL DEFAULT 0,
  instance: loopcnt        integer NOT NULL DEFAULT 0,
  instance: cmpltcnt       integer NOT NULL DEFAULT 0,
  instance: spcfromnode    integer NOT NULL DEFAULT 0,
  existinfofile            char(1) NOT NULL DEFAULT 'F',
  instance: startdtime     varchar(19),
  instance: cmpltdtime     varchar(19),
  PRIMARY KEY (svrid, procdefid, actdefseq)
$$);

-- A transition from activity fromnode to tonode. type: 'N' normal, 'L'
-- loop, 'E' exception, 'X' exception loop, 'D' default, 'R', 'V', 'W',
-- 'Y'; condseq its condition (0 none), actioncondseq its action. In the
-- instance, state 'C' taken, 'D' dead, anything else undecided; loopcnt 1
-- once decided, 0 after a loop reset, 2 on a fired complex-gateway merge.
SELECT qz_create_twin_tables('transdef', 'trans', $$
  svrid             char(10) NOT NULL,
  procdefid         qz_uint32 NOT NULL,
  transdefseq       integer NOT NULL,
  name              varchar(100),
  dscpt             varchar(255),
  type              char(1) NOT NULL DEFAULT 'N',
  instance: state   char(1) NOT NULL DEFAULT 'N',
  fromnode          integer NOT NULL DEFAULT 0,
  tonode            integer NOT NULL DEFAULT 0,
  condseq           integer NOT NULL DEFAULT 0,
  actioncondseq     integer NOT NULL DEFAULT 0,
  evalorder         integer NOT NULL DEFAULT 0,
  instance: loopcnt integer NOT NULL DEFAULT 0,
  PRIMARY KEY (svrid, procdefid, transdefseq)
$$);

-- An application of the process (form, document, program, web service).
SELECT qz_create_twin_tables('procappdef', 'procapp', $$
  svrid           char(10) NOT NULL,
  procdefid       qz_uint32 NOT NULL,
  procappdefseq   integer NOT NULL,
  type            char(1),
  envtype         char(1),
  sendtype        char(1),
  keepingflag     char(1),
  viewtype        char(1),
  dmsaveflag      char(1),
  dmidtype        char(1),
  appsvrid        char(10),
  appid           qz_uint32 NOT NULL DEFAULT 0,
  orgappid        qz_uint32 NOT NULL DEFAULT 0,
  appver          integer NOT NULL DEFAULT 0,
  disporder       integer NOT NULL DEFAULT 0,
  name            varchar(768),
  extname         varchar(30),
  invokedmethod   varchar(255),
  rlvntdatadefseq integer NOT NULL DEFAULT 0,
  dmsvrid         char(10),
  dmfldrid        varchar(1024),
  dmdockind       varchar(30),
  dscpt           varchar(255),
  PRIMARY KEY (svrid, procdefid, procappdefseq)
$$);

-- An application of an activity. initoption: 'N' new form, 'L' new loop,
-- 'O' open an earlier one; rlvntdatadefseq the variable it is bound to.
SELECT qz_create_twin_tables('actappdef', 'actapp', $$
  svrid              char(10) NOT NULL,
  procdefid          qz_uint32 NOT NULL,
  actdefseq          integer NOT NULL,
  actappdefseq       integer NOT NULL,
  updatable          char(1),
  initoption         char(1),
  viewtype           char(1),
  procappdefseq      integer NOT NULL DEFAULT 0,
  appver             integer NOT NULL DEFAULT 0,
  appsvrid           char(10),
  appid              qz_uint32 NOT NULL DEFAULT 0,
  orgappid           qz_uint32 NOT NULL DEFAULT 0,
  jobseq             integer NOT NULL DEFAULT 0,
  rlvntdatadefseq    integer NOT NULL DEFAULT 0,
  inrlvntdatadefseq  integer NOT NULL DEFAULT 0,
  outrlvntdatadefseq integer NOT NULL DEFAULT 0,
  modifydtime        varchar(19),
  PRIMARY KEY (svrid, procdefid, actdefseq, actappdefseq)
$$);

-- A condition: type 'S' expression in expr; 'J' script, 'A', 'B' kept in
-- the condition's file.
SELECT qz_create_twin_tables('conddef', 'cond', $$
  svrid      char(10) NOT NULL,
  procdefid  qz_uint32 NOT NULL,
  conddefseq integer NOT NULL,
  type       char(1),
  expr       varchar(2000),
  dscpt      varchar(255),
  PRIMARY KEY (svrid, procdefid, conddefseq)
$$);

-- An exception of the process (actdefseq 1) or of an activity; type 'D'
-- deadline. resptype says what the scheduler does when its deadline row
-- is due; alert times are seconds.
SELECT qz_create_twin_tables('excptdef', 'excpt', $$
  svrid          char(10) NOT NULL,
  procdefid      qz_uint32 NOT NULL,
  excptdefseq    integer NOT NULL,
  actdefseq      integer NOT NULL DEFAULT 0,
  actappdefseq   integer NOT NULL DEFAULT 0,
  type           char(1),
  resptype       char(1),
  incvalue       integer NOT NULL DEFAULT 0,
  alertstarttime integer NOT NULL DEFAULT 0,
  alertduration  integer NOT NULL DEFAULT 0,
  alertinterval  integer NOT NULL DEFAULT 0,
  alertreceiver  char(10),
  email          varchar(100),
  exename        varchar(100),
  alertsubject   varchar(100),
  alertmsg       varchar(255),
  dscpt          varchar(255),
  PRIMARY KEY (svrid, procdefid, excptdefseq)
$$);
-- The exceptions of one activity of an instance.
CREATE INDEX IF NOT EXISTS excpt_act ON excpt (svrid, procid, actseq);

-- A participant of an activity (or a recipient of its mail, kind 'T',
-- 'C', 'S', 'R'): type 'U', 'D', 'G', 'R' names prtcp, 'V' a variable
-- sequence, 'L' a rule expression; assignrule 'A' all, 'M' least
-- burdened, 'O' the unit. For ad-hoc activities of an instance disporder
-- orders the list, useflag 'T' marks a participant whose work item was
-- created and cmpltusr the member who completed that turn.
SELECT qz_create_twin_tables('prtcpdef', 'prtcp', $$
  svrid              char(10) NOT NULL,
  procdefid          qz_uint32 NOT NULL,
  actdefseq          integer NOT NULL,
  prtcpdefseq        integer NOT NULL,
  kind               char(1),
  useflag            char(1),
  type               char(1),
  assignrule         char(1),
  existscriptfile    char(1) NOT NULL DEFAULT 'F',
  prtcpauth          qz_uint32 NOT NULL DEFAULT 0,
  prtcp              char(10),
  mapid              integer NOT NULL DEFAULT 0,
  disporder          integer NOT NULL DEFAULT 0,
  calmemberid        char(10),
  usrgrphid          char(10),
  deptname           varchar(100),
  jobtitlename       varchar(100),
  expr               varchar(100),
  prtcpname          varchar(100),
  instance: cmpltusr char(10),
  PRIMARY KEY (svrid, procdefid, actdefseq, prtcpdefseq)
$$);

-- A parameter of an activity (or a sub-process or interface call):
-- inouttype 'I', 'O', 'B'; todataname the name on the other side.
SELECT qz_create_twin_tables('paramdef', 'param', $$
  svrid            char(10) NOT NULL,
  procdefid        qz_uint32 NOT NULL,
  actdefseq        integer NOT NULL,
  paramdefseq      integer NOT NULL,
  inouttype        char(1),
  toscope          char(1),
  rlvntdatadefseq  integer NOT NULL DEFAULT 0,
  rlvntdatadefname varchar(100),
  disporder        integer NOT NULL DEFAULT 0,
  todataname       varchar(100),
  const            varchar(6000),
  PRIMARY KEY (svrid, procdefid, actdefseq, paramdefseq)
$$);

-- A process variable: scope 'I' instance, 'D' definition-wide, 'G' global
-- (grlvntdataid); valuetype A, D, F, N, P, S, X and the arrays B, E, G,
-- O, Q, T, Y. In the instance, for scope 'D' and 'G' the row names the
-- variable and its type; the value lives in drlvntdataval or grlvntdata.
-- Array items are rows named "#<array>.<index>".
SELECT qz_create_twin_tables('rlvntdatadef', 'rlvntdata', $$
  svrid            char(10) NOT NULL,
  procdefid        qz_uint32 NOT NULL,
  rlvntdatadefseq  integer NOT NULL,
  ispublic         char(1),
  scope            char(1),
  showflag         char(1),
  valuetype        char(1) NOT NULL,
  xreftype         char(1),
  xtypeid          varchar(100),
  orgxtypeid       varchar(100),
  grlvntdataid     qz_uint32 NOT NULL DEFAULT 0,
  parentinouttype  char(1),
  value            varchar(6000),
  rlvntdatadefname varchar(100) NOT NULL,
  dispvalue        varchar(300),
  dscpt            varchar(300),
  ispublished      char(1),
  PRIMARY KEY (svrid, procdefid, rlvntdatadefseq)
$$);
-- A variable of an instance by name.
CREATE INDEX IF NOT EXISTS rlvntdata_name ON rlvntdata (svrid, procid, rlvntdataname);

-- A custom attribute of the process (objtype 'D') or of one of its objects.
SELECT qz_create_twin_tables('mdatadef', 'mdata', $$
  svrid        char(10) NOT NULL,
  procdefid    qz_uint32 NOT NULL,
  mdatadefseq  integer NOT NULL,
  objtype      char(1),
  objsubtype   char(1),
  valuetype    char(1),
  objseq       integer NOT NULL DEFAULT 0,
  mdinfo       varchar(1000),
  orgmdtmpltid qz_uint32 NOT NULL DEFAULT 0,
  mditemseq    integer NOT NULL DEFAULT 0,
  name         varchar(100),
  value        varchar(6000),
  dscpt        varchar(255),
  PRIMARY KEY (svrid, procdefid, mdatadefseq)
$$);

-- The critical path: value lists the activities of one path.
SELECT qz_create_twin_tables('cpdef', 'cp', $$
  svrid     char(10) NOT NULL,
  procdefid qz_uint32 NOT NULL,
  cpdefseq  integer NOT NULL,
  value     varchar(4000),
  PRIMARY KEY (svrid, procdefid, cpdefseq)
$$);

-- A response group of the process and its responses.
SELECT qz_create_twin_tables('respgrpdef', 'respgrp', $$
  svrid         char(10) NOT NULL,
  procdefid     qz_uint32 NOT NULL,
  respgrpdefseq integer NOT NULL,
  name          varchar(100),
  dscpt         varchar(255),
  PRIMARY KEY (svrid, procdefid, respgrpdefseq)
$$);

SELECT qz_create_twin_tables('respdef', 'resp', $$
  svrid         char(10) NOT NULL,
  procdefid     qz_uint32 NOT NULL,
  respgrpdefseq integer NOT NULL,
  respdefseq    integer NOT NULL,
  disporder     integer NOT NULL DEFAULT 0,
  name          varchar(100),
  PRIMARY KEY (svrid, procdefid, respgrpdefseq, respdefseq)
$$);

-- An event in the flow or on the border of an activity (actdefseq):
-- eventtype 'T' timer, 'M' message, 'W' web service, 'E' error, ...
SELECT qz_create_twin_tables('eventdef', 'event', $$
  svrid                char(10) NOT NULL,
  procdefid            qz_uint32 NOT NULL,
  eventdefseq          integer NOT NULL,
  triggerpoint         char(1),
  eventtype            char(1),
  msgimpltype          char(1),
  timertype            char(1),
  timertime            integer NOT NULL DEFAULT 0,
  actdefseq            integer NOT NULL DEFAULT 0,
  tonode               integer NOT NULL DEFAULT 0,
  transdefseq          integer NOT NULL DEFAULT 0,
  startactdefseq       integer NOT NULL DEFAULT 0,
  rlvntdatadefseq      integer NOT NULL DEFAULT 0,
  dscpt                varchar(255),
  linkid               varchar(100),
  sendapp              char(1),
  sendattach           char(1),
  sendcmnt             char(1),
  subsvrid             char(10),
  subprocdefid         qz_uint32 NOT NULL DEFAULT 0,
  suborgprocdefid      qz_uint32 NOT NULL DEFAULT 0,
  eraid                varchar(100),
  instance: state      char(1),
  instance: loopcnt    integer NOT NULL DEFAULT 0,
  instance: cmpltdtime varchar(19),
  PRIMARY KEY (svrid, procdefid, eventdefseq)
$$);

-- The loop of an activity: testtime 'B' before, 'A' after each pass;
-- loopmaxcnt passes at most; the mi* columns drive multiple instances.
SELECT qz_create_twin_tables('actloopdef', 'actloop', $$
  svrid         char(10) NOT NULL,
  procdefid     qz_uint32 NOT NULL,
  actdefseq     integer NOT NULL,
  conddefseq    integer NOT NULL DEFAULT 0,
  testtime      char(1),
  miordering    char(1),
  miflowtype    char(1),
  loopcnt       integer NOT NULL DEFAULT 0,
  loopmaxcnt    integer NOT NULL DEFAULT 0,
  miflowcondseq integer NOT NULL DEFAULT 0,
  PRIMARY KEY (svrid, procdefid, actdefseq)
$$);

-- An application template, one row per version; orgappid is the first
-- version's appid, isfinal 'T' the latest version of an origin in its
-- environment; dm* name its document in the document vault.
CREATE TABLE IF NOT EXISTS apptmplt (
  svrid            char(10) NOT NULL,
  appid            qz_uint32 NOT NULL,
  orgappid         qz_uint32 NOT NULL DEFAULT 0,
  preappid         qz_uint32 NOT NULL DEFAULT 0,
  name             varchar(100),
  dscpt            varchar(255),
  type             char(1),
  ver              integer NOT NULL DEFAULT 0,
  invokedmethod    varchar(255),
  envtype          char(1) NOT NULL DEFAULT 'O',
  publicationstate char(1),
  isfinal          char(1) NOT NULL DEFAULT 'T',
  fldrsvrid        char(10),
  fldrid           qz_uint32 NOT NULL DEFAULT 0,
  prjfldrid        qz_uint32 NOT NULL DEFAULT 0,
  author           char(10),
  creationdtime    varchar(19),
  extname          varchar(30),
  dmsaveflag       char(1) NOT NULL DEFAULT 'F',
  dmdocrtype       char(1),
  dmidtype         char(1),
  dmfldrname       varchar(1024),
  dmsvrid          char(10),
  dmfldrid         varchar(1024),
  dmdocid          varchar(1024),
  PRIMARY KEY (svrid, appid)
);
CREATE INDEX IF NOT EXISTS apptmplt_origin ON apptmplt (orgappid, envtype, isfinal);

-- A custom attribute template, one row per version: orgmdtmpltid is the
-- first version's id, isfinal 'T' the latest version of an origin,
-- mdtmpltver its version number (1 for the first); parentmdtmpltid the
-- parent template (0 for none; parentmdtmplt holds the hierarchy).
CREATE TABLE IF NOT EXISTS mdtmplt (
  mdtmpltid       qz_uint32 PRIMARY KEY,
  orgmdtmpltid    qz_uint32 NOT NULL DEFAULT 0,
  premdtmpltid    qz_uint32 NOT NULL DEFAULT 0,
  ver             integer NOT NULL DEFAULT 0,
  name            varchar(100),
  dscpt           varchar(255),
  isfinal         char(1) NOT NULL DEFAULT 'T',
  fldrsvrid       char(10),
  fldrid          qz_uint32 NOT NULL DEFAULT 0,
  creator         char(10),
  creationdtime   varchar(19),
  svrid           char(10),
  parentmdtmpltid qz_uint32 NOT NULL DEFAULT 0,
  mdtmpltver      integer NOT NULL DEFAULT 1
);
CREATE INDEX IF NOT EXISTS mdtmplt_origin ON mdtmplt (orgmdtmpltid, isfinal);

-- An activity template of a folder: a prepared activity that definitions
-- take over.
CREATE TABLE IF NOT EXISTS acttmplt (
  svrid         char(10) NOT NULL,
  acttmpltid    qz_uint32 NOT NULL,
  name          varchar(100),
  dscpt         varchar(255),
  type          char(1),
  fldrsvrid     char(10),
  fldrid        qz_uint32 NOT NULL DEFAULT 0,
  creator       char(10),
  creationdtime varchar(19),
  modifydtime   varchar(19),
  PRIMARY KEY (svrid, acttmpltid)
);
