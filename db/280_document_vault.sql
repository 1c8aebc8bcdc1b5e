-- Links of process files to documents of document management servers
-- (va_svr): a link per process file (mapid; objseq for an application
-- document), its saved versions, and the version chain.

-- A link: type 'P' application document, 'T' attachment; dmtype the link
-- type ('L' an existing document linked, else the id type of the target
-- folder); dmver the label of the latest version, lastappverseq its
-- version row.
CREATE TABLE IF NOT EXISTS va_appmap (
  svrid         char(10) NOT NULL,
  procid        qz_uint32 NOT NULL,
  appinstid     integer NOT NULL,
  objseq        integer NOT NULL DEFAULT 0,
  mapid         integer NOT NULL DEFAULT 0,
  type          char(1),
  dmtype        char(1),
  dmsvrid       char(10),
  dmdocid       varchar(1024),
  dmver         varchar(30),
  dmverlabel    varchar(30),
  prtcp         char(10),
  lastappverseq integer NOT NULL DEFAULT 0,
  modifydtime   varchar(19),
  PRIMARY KEY (svrid, procid, appinstid)
);
-- The link of a process file.
CREATE INDEX IF NOT EXISTS va_appmap_mapid ON va_appmap (svrid, procid, mapid);

-- A version of a linked document, saved by a work item of activity actseq.
CREATE TABLE IF NOT EXISTS va_appvermap (
  svrid       char(10) NOT NULL,
  procid      qz_uint32 NOT NULL,
  appinstid   integer NOT NULL,
  appverseq   integer NOT NULL,
  actseq      integer NOT NULL DEFAULT 0,
  dmdocid     varchar(1024),
  dmver       varchar(30),
  dmverlabel  varchar(30),
  prtcp       char(10),
  modifydtime varchar(19),
  PRIMARY KEY (svrid, procid, appinstid, appverseq)
);

-- Version appverseqto follows appverseqfrom.
CREATE TABLE IF NOT EXISTS va_verlink (
  svrid         char(10) NOT NULL,
  procid        qz_uint32 NOT NULL,
  appinstid     integer NOT NULL,
  appverseqfrom integer NOT NULL,
  appverseqto   integer NOT NULL,
  PRIMARY KEY (svrid, procid, appinstid, appverseqfrom, appverseqto)
);
