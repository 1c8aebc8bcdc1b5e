-- What the DB-procedure service lets a client name itself: the tables a
-- record-set update (command 60102) may write (kind 'T') and the stored
-- procedures a stored-procedure call (60103, 60203) may run (kind 'P').
-- Names compare without regard to case. The service reads the list once per
-- process; a change needs a restart of qzserd. The service refuses the
-- tables and procedures of sessions, passwords, single sign-on, server
-- records, configuration and audit whatever this table holds.
CREATE TABLE IF NOT EXISTS dbprocallow (
  kind char(1) NOT NULL,
  name varchar(128) NOT NULL,
  PRIMARY KEY (kind, name)
);

INSERT INTO dbprocallow (kind, name) VALUES
  ('T', 'cal'),
  ('T', 'tabdef'),
  ('T', 'tabparamdef'),
  ('T', 'proctabdef'),
  ('T', 'vistrellist'),
  ('T', 'enumdata'),
  ('P', 'sp_check_parentdeptlist'),
  ('P', 'sp_check_parentusrgrplist'),
  ('P', 'sp_check_parentfldrlist'),
  ('P', 'sp_check_all_parentfldrlist')
ON CONFLICT DO NOTHING;
