-- The rows of a running process instance, twins of the definition tables
-- (220_process_definitions.sql): procid and the instance sequence names
-- (actseq, transseq, ...) in place of procdefid and the definition sequence
-- names, plus the columns routing keeps. Every row is keyed by
-- (svrid, procid, ...), which also serves the reads of one instance.

-- An activity of the instance. state: 'N' not started, 'R'/'V' running,
-- 'W' waiting, 'C' completed, 'D' dead, 'J' rejected, 'E' in error, 'S'
-- suspended, 'A' aborted, 'T' terminated; preerrstate the state the error
-- mark replaced (NULL when not in error). orgstate is the state of the last
-- save, prestate the state before the last change (recall), loopcnt and
-- cmpltcnt count completions, spcfromnode the activity it was last entered
-- from over a loop or an XOR join.
CREATE TABLE IF NOT EXISTS act (
  svrid           char(10) NOT NULL,
  procid          qz_uint32 NOT NULL,
  actseq          integer NOT NULL,
  name            varchar(100),
  dscpt           varchar(255),
  type            char(1) NOT NULL,
  state           char(1) NOT NULL DEFAULT 'N',
  preerrstate     char(1),
  orgstate        char(1),
  prestate        char(1),
  cmpltopt        char(1),
  rbackopt        char(1),
  priority        integer NOT NULL DEFAULT 0,
  transtype       char(1),
  jointype        char(1),
  subproctype     char(1),
  subsvrid        char(10),
  subprocdefid    qz_uint32 NOT NULL DEFAULT 0,
  suborgprocdefid qz_uint32 NOT NULL DEFAULT 0,
  subenvtype      char(1),
  actinfo         integer NOT NULL DEFAULT 0,
  actauth         qz_uint32 NOT NULL DEFAULT 0,
  actlooptype     char(1),
  eventtype       char(1),
  providerid      integer NOT NULL DEFAULT 0,
  respgrpseq      integer NOT NULL DEFAULT 0,
  respseq         integer NOT NULL DEFAULT 0,
  checkpostcond   char(1) NOT NULL DEFAULT 'F',
  deadlinetype    char(1),
  deadline        integer NOT NULL DEFAULT 0,
  deadlinedtime   varchar(19),
  caltype         char(1),
  calmemberid     char(10),
  planstarttime   integer NOT NULL DEFAULT 0,
  plancmplttime   integer NOT NULL DEFAULT 0,
  planstartdtime  varchar(19),
  plancmpltdtime  varchar(19),
  postcondseq     integer NOT NULL DEFAULT 0,
  splitcondseq    integer NOT NULL DEFAULT 0,
  mergecondseq    integer NOT NULL DEFAULT 0,
  loopcnt         integer NOT NULL DEFAULT 0,
  cmpltcnt        integer NOT NULL DEFAULT 0,
  spcfromnode     integer NOT NULL DEFAULT 0,
  existinfofile   char(1) NOT NULL DEFAULT 'F',
  startdtime      varchar(19),
  cmpltdtime      varchar(19),
  PRIMARY KEY (svrid, procid, actseq)
);

-- A transition of the instance. state 'C' taken, 'D' dead, anything else
-- undecided; loopcnt 1 once decided, 0 after a loop reset, 2 on a fired
-- complex-gateway merge.
CREATE TABLE IF NOT EXISTS trans (
  svrid         char(10) NOT NULL,
  procid        qz_uint32 NOT NULL,
  transseq      integer NOT NULL,
  name          varchar(100),
  dscpt         varchar(255),
  type          char(1) NOT NULL DEFAULT 'N',
  state         char(1) NOT NULL DEFAULT 'N',
  fromnode      integer NOT NULL DEFAULT 0,
  tonode        integer NOT NULL DEFAULT 0,
  condseq       integer NOT NULL DEFAULT 0,
  actioncondseq integer NOT NULL DEFAULT 0,
  evalorder     integer NOT NULL DEFAULT 0,
  loopcnt       integer NOT NULL DEFAULT 0,
  PRIMARY KEY (svrid, procid, transseq)
);

CREATE TABLE IF NOT EXISTS procapp (
  svrid         char(10) NOT NULL,
  procid        qz_uint32 NOT NULL,
  procappseq    integer NOT NULL,
  type          char(1),
  envtype       char(1),
  sendtype      char(1),
  keepingflag   char(1),
  viewtype      char(1),
  dmsaveflag    char(1),
  dmidtype      char(1),
  appsvrid      char(10),
  appid         qz_uint32 NOT NULL DEFAULT 0,
  orgappid      qz_uint32 NOT NULL DEFAULT 0,
  appver        integer NOT NULL DEFAULT 0,
  disporder     integer NOT NULL DEFAULT 0,
  name          varchar(768),
  extname       varchar(30),
  invokedmethod varchar(255),
  rlvntdataseq  integer NOT NULL DEFAULT 0,
  dmsvrid       char(10),
  dmfldrid      varchar(1024),
  dmdockind     varchar(30),
  dscpt         varchar(255),
  PRIMARY KEY (svrid, procid, procappseq)
);

CREATE TABLE IF NOT EXISTS actapp (
  svrid           char(10) NOT NULL,
  procid          qz_uint32 NOT NULL,
  actseq          integer NOT NULL,
  actappseq       integer NOT NULL,
  updatable       char(1),
  initoption      char(1),
  viewtype        char(1),
  procappseq      integer NOT NULL DEFAULT 0,
  appver          integer NOT NULL DEFAULT 0,
  appsvrid        char(10),
  appid           qz_uint32 NOT NULL DEFAULT 0,
  orgappid        qz_uint32 NOT NULL DEFAULT 0,
  jobseq          integer NOT NULL DEFAULT 0,
  rlvntdataseq    integer NOT NULL DEFAULT 0,
  inrlvntdataseq  integer NOT NULL DEFAULT 0,
  outrlvntdataseq integer NOT NULL DEFAULT 0,
  modifydtime     varchar(19),
  PRIMARY KEY (svrid, procid, actseq, actappseq)
);

CREATE TABLE IF NOT EXISTS cond (
  svrid           char(10) NOT NULL,
  procid          qz_uint32 NOT NULL,
  condseq         integer NOT NULL,
  type            char(1),
  expr            varchar(2000),
  dscpt           varchar(255),
  PRIMARY KEY (svrid, procid, condseq)
);

CREATE TABLE IF NOT EXISTS excpt (
  svrid          char(10) NOT NULL,
  procid         qz_uint32 NOT NULL,
  excptseq       integer NOT NULL,
  actseq         integer NOT NULL DEFAULT 0,
  actappseq      integer NOT NULL DEFAULT 0,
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
  PRIMARY KEY (svrid, procid, excptseq)
);
-- The exceptions of one activity.
CREATE INDEX IF NOT EXISTS excpt_act ON excpt (svrid, procid, actseq);

-- A participant of an activity. For ad-hoc activities disporder orders the
-- list, useflag 'T' marks a participant whose work item was created and
-- cmpltusr the member who completed that turn.
CREATE TABLE IF NOT EXISTS prtcp (
  svrid           char(10) NOT NULL,
  procid          qz_uint32 NOT NULL,
  actseq          integer NOT NULL,
  prtcpseq        integer NOT NULL,
  kind            char(1),
  useflag         char(1),
  type            char(1),
  assignrule      char(1),
  existscriptfile char(1) NOT NULL DEFAULT 'F',
  prtcpauth       qz_uint32 NOT NULL DEFAULT 0,
  prtcp           char(10),
  mapid           integer NOT NULL DEFAULT 0,
  disporder       integer NOT NULL DEFAULT 0,
  calmemberid     char(10),
  usrgrphid       char(10),
  deptname        varchar(100),
  jobtitlename    varchar(100),
  expr            varchar(100),
  prtcpname       varchar(100),
  cmpltusr        char(10),
  PRIMARY KEY (svrid, procid, actseq, prtcpseq)
);

CREATE TABLE IF NOT EXISTS param (
  svrid         char(10) NOT NULL,
  procid        qz_uint32 NOT NULL,
  actseq        integer NOT NULL,
  paramseq      integer NOT NULL,
  inouttype     char(1),
  toscope       char(1),
  rlvntdataseq  integer NOT NULL DEFAULT 0,
  rlvntdataname varchar(100),
  disporder     integer NOT NULL DEFAULT 0,
  todataname    varchar(100),
  const         varchar(6000),
  PRIMARY KEY (svrid, procid, actseq, paramseq)
);

-- The variables an instance sees. For scope 'D' and 'G' the row names the
-- variable and its type; the value lives in drlvntdataval or grlvntdata.
-- Array items are rows named "#<array>.<index>".
CREATE TABLE IF NOT EXISTS rlvntdata (
  svrid           char(10) NOT NULL,
  procid          qz_uint32 NOT NULL,
  rlvntdataseq    integer NOT NULL,
  ispublic        char(1),
  scope           char(1),
  showflag        char(1),
  valuetype       char(1) NOT NULL,
  xreftype        char(1),
  xtypeid         varchar(100),
  orgxtypeid      varchar(100),
  grlvntdataid    qz_uint32 NOT NULL DEFAULT 0,
  parentinouttype char(1),
  value           varchar(6000),
  rlvntdataname   varchar(100) NOT NULL,
  dispvalue       varchar(300),
  dscpt           varchar(300),
  ispublished     char(1),
  PRIMARY KEY (svrid, procid, rlvntdataseq)
);
-- A variable of an instance by name.
CREATE INDEX IF NOT EXISTS rlvntdata_name ON rlvntdata (svrid, procid, rlvntdataname);

CREATE TABLE IF NOT EXISTS mdata (
  svrid        char(10) NOT NULL,
  procid       qz_uint32 NOT NULL,
  mdataseq     integer NOT NULL,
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
  PRIMARY KEY (svrid, procid, mdataseq)
);

CREATE TABLE IF NOT EXISTS cp (
  svrid  char(10) NOT NULL,
  procid qz_uint32 NOT NULL,
  cpseq  integer NOT NULL,
  value  varchar(4000),
  PRIMARY KEY (svrid, procid, cpseq)
);

CREATE TABLE IF NOT EXISTS respgrp (
  svrid      char(10) NOT NULL,
  procid     qz_uint32 NOT NULL,
  respgrpseq integer NOT NULL,
  name       varchar(100),
  dscpt      varchar(255),
  PRIMARY KEY (svrid, procid, respgrpseq)
);

CREATE TABLE IF NOT EXISTS resp (
  svrid      char(10) NOT NULL,
  procid     qz_uint32 NOT NULL,
  respgrpseq integer NOT NULL,
  respseq    integer NOT NULL,
  disporder  integer NOT NULL DEFAULT 0,
  name       varchar(100),
  PRIMARY KEY (svrid, procid, respgrpseq, respseq)
);

CREATE TABLE IF NOT EXISTS event (
  svrid           char(10) NOT NULL,
  procid          qz_uint32 NOT NULL,
  eventseq        integer NOT NULL,
  triggerpoint    char(1),
  eventtype       char(1),
  msgimpltype     char(1),
  timertype       char(1),
  timertime       integer NOT NULL DEFAULT 0,
  actseq          integer NOT NULL DEFAULT 0,
  tonode          integer NOT NULL DEFAULT 0,
  transseq        integer NOT NULL DEFAULT 0,
  startactseq     integer NOT NULL DEFAULT 0,
  rlvntdataseq    integer NOT NULL DEFAULT 0,
  dscpt           varchar(255),
  linkid          varchar(100),
  sendapp         char(1),
  sendattach      char(1),
  sendcmnt        char(1),
  subsvrid        char(10),
  subprocdefid    qz_uint32 NOT NULL DEFAULT 0,
  suborgprocdefid qz_uint32 NOT NULL DEFAULT 0,
  eraid           varchar(100),
  state           char(1),
  loopcnt         integer NOT NULL DEFAULT 0,
  cmpltdtime      varchar(19),
  PRIMARY KEY (svrid, procid, eventseq)
);

CREATE TABLE IF NOT EXISTS actloop (
  svrid         char(10) NOT NULL,
  procid        qz_uint32 NOT NULL,
  actseq        integer NOT NULL,
  condseq       integer NOT NULL DEFAULT 0,
  testtime      char(1),
  miordering    char(1),
  miflowtype    char(1),
  loopcnt       integer NOT NULL DEFAULT 0,
  loopmaxcnt    integer NOT NULL DEFAULT 0,
  miflowcondseq integer NOT NULL DEFAULT 0,
  PRIMARY KEY (svrid, procid, actseq)
);
