-- Brings a database of version 10 to version 11: the form web-service rows
-- (corvaneform_wsdl). scripts/pgcluster.sh runs this file in one
-- transaction with ON_ERROR_STOP.
\set ON_ERROR_STOP on

CREATE TABLE IF NOT EXISTS corvaneform_wsdl (
  svrid         char(10) NOT NULL,
  appid         integer NOT NULL,
  wsdlname      varchar(255) NOT NULL,
  wsdlurl       varchar(1024),
  creation_date varchar(19),
  PRIMARY KEY (svrid, appid, wsdlname)
);

INSERT INTO qzschemaver (id, ver, dtime) VALUES (1, 11, to_char(now() AT TIME ZONE 'UTC', 'YYYY/MM/DD HH24:MI:SS'))
  ON CONFLICT (id) DO UPDATE SET ver = excluded.ver, dtime = excluded.dtime;
