-- Brings a database of version 10 to version 11: the form web-service rows
-- (corvaneform_wsdl). scripts/pgcluster.sh runs this file in one
-- transaction with ON_ERROR_STOP.
\set ON_ERROR_STOP on

CREATE TABLE IF NOT EXISTS corvaneform_wsdl (
  component_name varchar(255) PRIMARY KEY,
  svrid          char(10),
  appid          integer NOT NULL DEFAULT 0,
  wsdlurl        varchar(1024),
  creation_date  varchar(19)
);

INSERT INTO qzschemaver (id, ver, dtime) VALUES (1, 11, to_char(now() AT TIME ZONE 'UTC', 'YYYY/MM/DD HH24:MI:SS'))
  ON CONFLICT (id) DO UPDATE SET ver = excluded.ver, dtime = excluded.dtime;
