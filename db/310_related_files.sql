-- What the files of each process definition and each process instance take
-- in the server's file store: the total size in bytes of the listed files
-- that could be opened, and the number of files listed (missing ones
-- included). Written whole by the bookkeeping walks of the DB-procedure
-- service.
CREATE TABLE IF NOT EXISTS procdeffileinfo (
  svrid     char(10) NOT NULL,
  procdefid qz_uint32 NOT NULL,
  filesize  bigint NOT NULL DEFAULT 0,
  filecount integer NOT NULL DEFAULT 0,
  PRIMARY KEY (svrid, procdefid)
);

CREATE TABLE IF NOT EXISTS procfileinfo (
  svrid     char(10) NOT NULL,
  procid    qz_uint32 NOT NULL,
  filesize  bigint NOT NULL DEFAULT 0,
  filecount integer NOT NULL DEFAULT 0,
  PRIMARY KEY (svrid, procid)
);
