-- The requests of a server that change an instance in more than one commit
-- and have not ended yet, by road: 'W' a synchronous work-item completion
-- (witemseq and actseq the item's), 'S' the start of an instance (both 0),
-- 'A' the completion of an activity by a client or an outside system
-- (actseq the activity's). A row is written with the request's first commit
-- and removed with its last one. While the request runs, its database
-- session holds the shared road lock of the instance (the two-key advisory
-- lock hashtext(svrid || '/road'), procid); that lock ends with the session,
-- also when the server, the adapter or the database dies. A row whose lock
-- no session holds names a request that was cut off: the server's road
-- recovery ends it as a failure of that request (the mark cleared, the
-- activity marked in error) and removes it.
CREATE TABLE IF NOT EXISTS roadhold (
  svrid    char(10) NOT NULL,
  procid   qz_uint32 NOT NULL,
  road     char(1) NOT NULL,
  witemseq integer NOT NULL,
  actseq   integer NOT NULL,
  dtime    varchar(19),
  PRIMARY KEY (svrid, procid, road, witemseq, actseq)
);
