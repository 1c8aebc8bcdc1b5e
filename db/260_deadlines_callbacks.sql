-- Deadline rows the scheduler fires, callback records of interface
-- activities, and the calendar.

-- A deadline of a process (actseq 1), an activity or a work item: due at
-- nextdtime, alerting every interval seconds from startdtime until
-- enddtime; resptype says what the scheduler does ('M' mail, 'N'
-- notification, 'C', 'A', 'X' complete the activity, 'V' boundary event,
-- 'P', 'W' raise a priority by incvalue, 'S' run an application, 'L' a
-- scheduled LDAP job). suspended 'T' while the process is suspended: the
-- scheduler does not take such a row. chkoutid, errno, failcount and
-- retrydtime are the scheduler's: its claim stamp (advanced by each claim),
-- the error of the last failed run, the failures in a row and the time of
-- the next try of a failing row (docs/schema.md).
CREATE TABLE IF NOT EXISTS deadline (
  svrid        char(10) NOT NULL,
  procid       qz_uint32 NOT NULL,
  deadlineseq  integer NOT NULL,
  deadlinetype char(1),
  resptype     char(1) NOT NULL,
  actseq       integer NOT NULL DEFAULT 0,
  actappseq    integer NOT NULL DEFAULT 0,
  witemseq     integer NOT NULL DEFAULT 0,
  excptseq     integer NOT NULL DEFAULT 0,
  deadline     integer NOT NULL DEFAULT 0,
  incvalue     integer NOT NULL DEFAULT 0,
  startdtime   varchar(19),
  enddtime     varchar(19),
  nextdtime    varchar(19),
  interval     integer NOT NULL DEFAULT 0,
  receiver     char(10),
  email        varchar(100),
  exename      varchar(100),
  subject      varchar(100),
  msg          varchar(255),
  calmemberid  char(10),
  suspended    char(1) NOT NULL DEFAULT 'F',
  chkoutid     integer NOT NULL DEFAULT 0,
  errno        varchar(10),
  failcount    integer NOT NULL DEFAULT 0,
  retrydtime   varchar(19),
  PRIMARY KEY (svrid, procid, deadlineseq)
);
-- The rows due on a server in the order the scheduler runs them (an index
-- scan with no sort however many are due); the rows of an activity or work
-- item.
CREATE INDEX IF NOT EXISTS deadline_due ON deadline (svrid, nextdtime, procid, deadlineseq);
CREATE INDEX IF NOT EXISTS deadline_act ON deadline (svrid, procid, actseq, witemseq);

-- The starts of a deadline row's response not yet closed by a finished run
-- (the scheduler's own): counted and committed before the response runs,
-- removed with the row's new state. A count above 1 at a claim names a row
-- whose earlier run ended its worker.
CREATE TABLE IF NOT EXISTS deadlinerun (
  svrid       char(10) NOT NULL,
  procid      qz_uint32 NOT NULL,
  deadlineseq integer NOT NULL,
  starts      integer NOT NULL DEFAULT 0,
  PRIMARY KEY (svrid, procid, deadlineseq)
);

-- The callback record of an interface activity waiting for an outside
-- system: callbackid is that system's correlation key. One record per
-- waiting activity.
CREATE TABLE IF NOT EXISTS cbdata (
  svrid      char(10) NOT NULL,
  procid     qz_uint32 NOT NULL,
  actseq     integer NOT NULL,
  providerid integer NOT NULL DEFAULT 0,
  mapid      integer NOT NULL DEFAULT 0,
  callbackid varchar(100),
  PRIMARY KEY (procid, actseq)
);
-- The waiting activity of a callback.
CREATE INDEX IF NOT EXISTS cbdata_callbackid ON cbdata (callbackid);

-- The system calendar: one row per day (caldtime, the day's date at
-- 00:00:00), daytype 'W' working day, 'H' holiday. Members' working
-- hours and their own days are kept by the organisation service.
CREATE TABLE IF NOT EXISTS cal (
  caldtime varchar(19) PRIMARY KEY,
  daytype  char(1) NOT NULL DEFAULT 'W',
  dscpt    varchar(255)
);
