-- Two tables of the blank record-set list of qzserd's start
-- (src/server/daemon/blank_rs_files.cc) that nothing else reads or writes:
-- the domains of servers (dmn) and the stored parent list of members
-- (parentmember; the walks of qz_member_prtcps replace it). They exist so
-- that every start makes each listed table's blank file instead of failing
-- on a missing table.
CREATE TABLE IF NOT EXISTS dmn (
  dmnid char(10) PRIMARY KEY,
  name  varchar(100)
);

CREATE TABLE IF NOT EXISTS parentmember (
  memberid char(10) NOT NULL,
  parentid char(10) NOT NULL,
  PRIMARY KEY (memberid, parentid)
);
