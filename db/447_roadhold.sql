-- The requests of a server that change an instance in more than one commit
-- and have not ended yet: a synchronous work-item completion (witemseq the
-- item's) and the start of an instance (witemseq 0). A row is written with
-- the request's first commit and removed with its last one. While the
-- request runs, its database session holds the shared road lock of the
-- instance (the two-key advisory lock hashtext(svrid || '/road'), procid);
-- that lock ends with the session, also when the server, the adapter or the
-- database dies. A row whose lock no session holds names a request that was
-- cut off: the server's road recovery finishes it as a failure of that
-- request (the mark cleared, the activity marked in error) and removes it.
CREATE TABLE IF NOT EXISTS roadhold (
  svrid    char(10) NOT NULL,
  procid   qz_uint32 NOT NULL,
  witemseq integer NOT NULL,
  actseq   integer NOT NULL,
  dtime    varchar(19),
  PRIMARY KEY (svrid, procid, witemseq)
);
