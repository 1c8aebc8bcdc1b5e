-- Brings a database of version 16 to version 17: the form web-service
-- component of each application (map_app2wscomp). scripts/pgcluster.sh
-- runs this file in one transaction with ON_ERROR_STOP.
\set ON_ERROR_STOP on

CREATE TABLE IF NOT EXISTS map_app2wscomp (
  svr_id         char(10) NOT NULL,
  app_id         integer NOT NULL,
  component_name varchar(255),
  PRIMARY KEY (svr_id, app_id)
);

INSERT INTO qzschemaver (id, ver, dtime) VALUES (1, 17, to_char(now() AT TIME ZONE 'UTC', 'YYYY/MM/DD HH24:MI:SS'))
  ON CONFLICT (id) DO UPDATE SET ver = excluded.ver, dtime = excluded.dtime;
