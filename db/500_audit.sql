-- Audit trail of processes, activities and work items, and of changes of
-- global process variables. The server writes both only through the two
-- procedures below, inside its own transaction.

CREATE SEQUENCE IF NOT EXISTS auditinfo_execseq;

CREATE TABLE IF NOT EXISTS auditinfo (
  procid          qz_uint32      NOT NULL,
  execseq         bigint       NOT NULL DEFAULT nextval('auditinfo_execseq'),
  objtype         char(1)      NOT NULL,
  event           char(1)      NOT NULL,
  dtime           varchar(19),
  actor           varchar(10),
  svrid           varchar(10),
  actseq          integer,
  witemseq        integer,
  witemappseq     integer,
  eventerrcode    integer,
  realusrloginid  varchar(100),
  objname         varchar(100),
  description     varchar(250),
  PRIMARY KEY (procid, execseq)
);

CREATE SEQUENCE IF NOT EXISTS grdauditinfo_execseq;

CREATE TABLE IF NOT EXISTS grdauditinfo (
  grlvntdataid  qz_uint32       NOT NULL,
  execseq       bigint        NOT NULL DEFAULT nextval('grdauditinfo_execseq'),
  svrid         varchar(10),
  valuetype     char(1),
  procdefid     qz_uint32,
  modifydtime   varchar(19),
  actor         varchar(10),
  name          varchar(100),
  dscpt         varchar(300),
  dispvalue     varchar(300),
  value         varchar(6000),
  PRIMARY KEY (grlvntdataid, execseq)
);

-- One audit event: category (A activity, P process, W work item, C, R),
-- kind, time text, actor, server, the object's ids, the event's error code,
-- the real login id, the object name and a description.
CREATE OR REPLACE PROCEDURE sp_create_audit(
  pobjtype varchar, pevent varchar, pdtime varchar, pactor varchar, psvrid varchar,
  pprocid bigint, pactseq integer, pwitemseq integer, pwitemappseq integer, peventerrcode integer,
  prealusrloginid varchar, pobjname varchar, pdescription varchar)
LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO auditinfo (procid, objtype, event, dtime, actor, svrid, actseq, witemseq, witemappseq,
                         eventerrcode, realusrloginid, objname, description)
  VALUES (coalesce(pprocid, 0), coalesce(pobjtype, ' '), coalesce(pevent, ' '), pdtime, pactor, psvrid,
          pactseq, pwitemseq, pwitemappseq, peventerrcode, prealusrloginid, pobjname, pdescription);
END;
$$;

-- One change of a global process variable.
CREATE OR REPLACE PROCEDURE sp_create_grlvntdata_audit(
  i_svrid varchar, i_grlvntid bigint, i_valuetype varchar, i_procdefid bigint, i_modifydtime varchar,
  i_actor varchar, i_name varchar, i_dscpt varchar, i_dispvalue varchar, i_value varchar)
LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO grdauditinfo (grlvntdataid, svrid, valuetype, procdefid, modifydtime, actor, name, dscpt,
                            dispvalue, value)
  VALUES (coalesce(i_grlvntid, 0), i_svrid, i_valuetype, i_procdefid, i_modifydtime, i_actor, i_name,
          i_dscpt, i_dispvalue, i_value);
END;
$$;
