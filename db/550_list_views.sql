-- What the list queries of the work-item, definition and variable lists
-- read besides the tables (db/query/550_*.txt .. 552_*.txt).

-- The work-item participant view: one row per work item and member who
-- may work on it, with the work item's participant type. A member works on
-- the items of its own ('U'), of its department ('D'), and of the user
-- groups and roles ('G', 'R') it takes part in directly, through its
-- department or through a group below them. issurrogater 'T' marks the
-- items of a member whose absence surrogate is this member while the
-- member is absent now (UTC texts "YYYY/MM/DD hh:mm:ss", both ends
-- inclusive, an open end open). The work-item lists read it as alias v.
--
-- The view reads its tables as their owner, so the row policies of witem
-- do not reach through it: for the search role (530_search_role.sql) it
-- applies the same rule itself, qz_search_sees_proc, and as a security
-- barrier no condition of a client's SQL sees a row before that rule has
-- passed it. Every other reader (current_user is the reader, not the
-- view's owner) gets all rows as before, without a call of the rule.

-- The instance rule of the search role for the view's readers: every
-- reader of the view needs to be allowed to call what the view calls, and
-- the rule itself is the search role's alone (990_client_sql_roles.sql).
-- PL/pgSQL, whose calls are resolved when it runs: a schema step runs this
-- file before 530_search_role.sql makes the rule again.
CREATE OR REPLACE FUNCTION qz_search_sees_witem(i_svrid char(10), i_procid bigint)
RETURNS boolean LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp AS $fn$
BEGIN
  RETURN qz_search_sees_proc(i_svrid, i_procid);
END
$fn$;

CREATE OR REPLACE VIEW qz_witem_prtcp WITH (security_barrier = true) AS
SELECT u.svrid, u.procid, u.witemseq, u.memberid, u.prtcptype, u.issurrogater FROM (
  SELECT w.svrid, w.procid, w.witemseq, w.prtcp AS memberid, w.prtcptype, 'F'::char(1) AS issurrogater
    FROM witem w
   WHERE w.prtcptype = 'U'
  UNION ALL
  SELECT w.svrid, w.procid, w.witemseq, m.memberid, w.prtcptype, 'F'::char(1)
    FROM witem w JOIN member m ON m.deptid = w.prtcp
   WHERE w.prtcptype = 'D'
  UNION ALL
  SELECT w.svrid, w.procid, w.witemseq, g.memberid, w.prtcptype, 'F'::char(1)
    FROM witem w
    JOIN (SELECT p.usrgrpid, p.prtcp AS memberid FROM usrgrpprtcp p WHERE p.prtcptype = 'U'
          UNION
          SELECT p.usrgrpid, m.memberid FROM usrgrpprtcp p JOIN member m ON m.deptid = p.prtcp
           WHERE p.prtcptype = 'D'
          UNION
          SELECT c.parentdeptid, p.prtcp FROM member c JOIN usrgrpprtcp p ON p.usrgrpid = c.memberid
           WHERE p.prtcptype = 'U' AND c.type IN ('G', 'R') AND c.parentdeptid IS NOT NULL) g
      ON g.usrgrpid = w.prtcp
   WHERE w.prtcptype IN ('G', 'R')
  UNION ALL
  SELECT w.svrid, w.procid, w.witemseq, s.abssurrogater, w.prtcptype, 'T'::char(1)
    FROM witem w JOIN member s ON s.memberid = w.prtcp
   WHERE w.prtcptype = 'U' AND s.isabsent = 'T' AND s.abssurrogater IS NOT NULL
     AND s.abssurrogater <> s.memberid
     AND coalesce(s.absstartdtime, '') <= to_char(now() AT TIME ZONE 'UTC', 'YYYY/MM/DD HH24:MI:SS')
     AND coalesce(s.absenddtime, '9999') >= to_char(now() AT TIME ZONE 'UTC', 'YYYY/MM/DD HH24:MI:SS')
) u
 WHERE current_user <> 'qzsearch' OR qz_search_sees_witem(u.svrid, u.procid);

-- LIKE with both operands as named arguments, so that a catalogue
-- statement binds the pattern ("i_pattern => %s").
CREATE OR REPLACE FUNCTION qz_like(i_value text, i_pattern text)
RETURNS boolean LANGUAGE sql IMMUTABLE AS $$ SELECT i_value LIKE i_pattern $$;

-- Work-item lists that carry a client's condition run under the search
-- role: 990_client_sql_roles.sql grants it the view (as the view's owner
-- reads the tables below it, only the columns above reach it).
