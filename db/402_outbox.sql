-- Posts to the other servers of the cluster (a parent activity completed
-- or marked dead by its child, a sub-process created or demolished there).
-- The engine writes a post here in the transaction of the request that
-- causes it and sends it only once that transaction has committed, again
-- and again until the other server has answered; the row goes with the
-- answer. A post still unanswered after its bound of tries stays as an
-- error row (state 'E') for an administrator. The files a post carries are the engine's own copies under the
-- home directory ("outbox/<svrid>_<outboxid>_<n>").
CREATE TABLE IF NOT EXISTS outbox (
  svrid char(10) NOT NULL,             -- the sending server
  outboxid qz_uint32 NOT NULL,           -- id counter "OutboxID" of the sending server
  targetsvrid char(10) NOT NULL,       -- server record the post goes to
  method varchar(64) NOT NULL,         -- SOAP method ("engineSendDumpFile": a forwarded command)
  procid qz_uint32 NOT NULL DEFAULT 0,   -- the process the post is about (for the log)
  body varchar(16000) NOT NULL,        -- the message's elements, one line each
  filecnt integer NOT NULL DEFAULT 0,  -- file parts, in order
  tries integer NOT NULL DEFAULT 0,
  lastcode integer NOT NULL DEFAULT 0, -- the code of the last failed try
  createdtime varchar(19) NOT NULL,
  nexttry varchar(19) NOT NULL,        -- not sent again before this time (UTC)
  claimkey varchar(40),                -- the sender working on the row, while claimuntil lasts
  claimuntil varchar(19),
  state char(1) NOT NULL DEFAULT 'W',  -- 'W' waiting for its next try, 'E' given up after its bound
  PRIMARY KEY (svrid, outboxid)
);
CREATE INDEX IF NOT EXISTS outbox_due ON outbox (svrid, nexttry);
