-- Working calendars and sp_get_enddate, the one place that knows working
-- time.
--
-- A calendar belongs to an id (a user, a department or a group; the
-- installation's default is "0000000000" and serves every id without rows
-- of its own). calhead holds one row per day-of-week code: '1' Sunday to
-- '7' Saturday with daytype 'W' (working) or 'H' (free) and up to five
-- working periods in seconds after local midnight (sworktimeN to
-- eworktimeN, end exclusive, up to 86400; a period with end <= start is
-- unused); code '0' is the calendar's own row: its tzname (an IANA zone,
-- "UTC" when empty) is the zone every period is read in, and its periods
-- are those of an extra working day on a weekday that is normally free.
-- tzsign, tzid, dstid and timediff are the clients' display fields.
CREATE TABLE IF NOT EXISTS calhead (
  memberid    char(10) NOT NULL,
  dayofweek   char(1) NOT NULL,
  isdefault   char(1) NOT NULL DEFAULT 'F',
  daytype     char(1) NOT NULL DEFAULT 'W',
  tzsign      char(1),
  tzid        integer NOT NULL DEFAULT 0,
  dstid       integer NOT NULL DEFAULT 0,
  timediff    integer NOT NULL DEFAULT 0,
  tzname      varchar(64),
  totdaywtime integer NOT NULL DEFAULT 0,
  sworktime1  integer NOT NULL DEFAULT 0,
  eworktime1  integer NOT NULL DEFAULT 0,
  sworktime2  integer NOT NULL DEFAULT 0,
  eworktime2  integer NOT NULL DEFAULT 0,
  sworktime3  integer NOT NULL DEFAULT 0,
  eworktime3  integer NOT NULL DEFAULT 0,
  sworktime4  integer NOT NULL DEFAULT 0,
  eworktime4  integer NOT NULL DEFAULT 0,
  sworktime5  integer NOT NULL DEFAULT 0,
  eworktime5  integer NOT NULL DEFAULT 0,
  PRIMARY KEY (memberid, dayofweek)
);

-- The days of one calendar that differ from its week: daytype 'H' a free
-- day (holiday), 'W' a working day (with the periods of its weekday when
-- that weekday works, else those of code '0'). caldtime is the local day
-- "YYYY-MM-DD 00:00:00" ('/' is read as well).
CREATE TABLE IF NOT EXISTS membercal (
  memberid char(10) NOT NULL,
  caldtime varchar(19) NOT NULL,
  daytype  char(1) NOT NULL DEFAULT 'H',
  dscpt    varchar(255),
  PRIMARY KEY (memberid, caldtime)
);

-- The installation's days (table cal of 260): a day with daytype 'H' is a
-- holiday of every calendar that has no membercal row for it. The
-- installer's day rows carry the server id and the weekday as well.
ALTER TABLE cal ADD COLUMN IF NOT EXISTS svrid char(10);
ALTER TABLE cal ADD COLUMN IF NOT EXISTS dayofweek char(1);

-- The default calendar: Monday to Friday 08:00-12:00 and 13:00-17:00 UTC.
INSERT INTO calhead (memberid, dayofweek, isdefault, daytype, tzsign, tzid, dstid, timediff, tzname, totdaywtime,
                     sworktime1, eworktime1, sworktime2, eworktime2)
SELECT '0000000000', d::text, 'T', CASE WHEN d IN (1, 7) THEN 'H' ELSE 'W' END, '+', 0, 0, 0,
       CASE WHEN d = 0 THEN 'UTC' END, 28800, 28800, 43200, 46800, 61200
  FROM generate_series(0, 7) AS d
ON CONFLICT (memberid, dayofweek) DO NOTHING;

-- The working periods of one local day of a calendar as moments, earliest
-- first; none on a free day.
CREATE OR REPLACE FUNCTION qz_cal_day_periods(i_calid varchar, i_tz text, i_day date)
RETURNS TABLE (ps timestamptz, pe timestamptz)
LANGUAGE plpgsql STABLE AS $$
DECLARE
  v_keys text[] := ARRAY[to_char(i_day, 'YYYY-MM-DD') || ' 00:00:00', to_char(i_day, 'YYYY/MM/DD') || ' 00:00:00'];
  v_dow  char(1) := (extract(dow FROM i_day)::integer + 1)::text;
  v_type char(1);
  h      calhead%ROWTYPE;
BEGIN
  SELECT m.daytype INTO v_type FROM membercal m WHERE m.memberid = i_calid AND m.caldtime = ANY (v_keys) LIMIT 1;
  IF v_type IS NULL THEN
    SELECT c.daytype INTO v_type FROM cal c WHERE c.caldtime = ANY (v_keys) AND c.daytype = 'H' LIMIT 1;
  END IF;
  SELECT * INTO h FROM calhead c WHERE c.memberid = i_calid AND c.dayofweek = v_dow;
  IF v_type IS NULL THEN
    v_type := coalesce(h.daytype, 'H');
  END IF;
  IF v_type <> 'W' THEN
    RETURN;
  END IF;
  IF h.daytype IS DISTINCT FROM 'W' THEN
    SELECT * INTO h FROM calhead c WHERE c.memberid = i_calid AND c.dayofweek = '0';
  END IF;
  RETURN QUERY
    SELECT (i_day + make_interval(secs => p.s)) AT TIME ZONE i_tz,
           (i_day + make_interval(secs => p.e)) AT TIME ZONE i_tz
      FROM unnest(ARRAY[h.sworktime1, h.sworktime2, h.sworktime3, h.sworktime4, h.sworktime5],
                  ARRAY[h.eworktime1, h.eworktime2, h.eworktime3, h.eworktime4, h.eworktime5]) AS p(s, e)
     WHERE p.s IS NOT NULL AND p.e > p.s AND p.s >= 0 AND p.e <= 86400
     ORDER BY p.s;
END
$$;

-- The moment reached when i_deadline seconds of working time of the
-- calendar of i_memberid have passed from i_cur_date (GMT texts
-- "YYYY/MM/DD hh:mm:ss"). Negative seconds count back. 0 gives the start
-- itself when it lies in working time, else the start of the next working
-- period. A period's end is not working time. A calendar that has no
-- working time within 366 days of a step ends with an error.
CREATE OR REPLACE PROCEDURE sp_get_enddate(IN i_memberid varchar, IN i_cur_date varchar, IN i_deadline integer,
                                           OUT o_to_date varchar)
LANGUAGE plpgsql AS $$
DECLARE
  v_cal   varchar := rtrim(coalesce(i_memberid, ''));
  v_tz    text;
  v_t     timestamptz;
  v_day   date;
  v_left  numeric;
  v_avail numeric;
  v_idle  integer := 0;
  v_seen  boolean;
  v_at    timestamptz;
  r       record;
BEGIN
  o_to_date := NULL;
  IF i_cur_date IS NULL OR i_deadline IS NULL
     OR i_cur_date !~ '^\d{4}[/-]\d{2}[/-]\d{2} \d{2}:\d{2}:\d{2}' THEN
    RAISE EXCEPTION 'sp_get_enddate: no start time' USING ERRCODE = '22007';
  END IF;
  v_t := to_timestamp(translate(substr(i_cur_date, 1, 19), '-', '/') || ' +00', 'YYYY/MM/DD HH24:MI:SS TZH');
  IF NOT EXISTS (SELECT 1 FROM calhead c WHERE c.memberid = v_cal) THEN
    v_cal := '0000000000';
  END IF;
  SELECT nullif(btrim(c.tzname), '') INTO v_tz FROM calhead c WHERE c.memberid = v_cal AND c.dayofweek = '0';
  v_tz := coalesce(v_tz, 'UTC');
  v_day := (v_t AT TIME ZONE v_tz)::date;

  IF i_deadline >= 0 THEN
    v_left := i_deadline;
    <<days>>
    LOOP
      v_seen := false;
      FOR r IN SELECT p.ps, p.pe FROM qz_cal_day_periods(v_cal, v_tz, v_day) p ORDER BY p.ps LOOP
        v_seen := true;
        CONTINUE WHEN r.pe <= v_t;
        v_at := greatest(r.ps, v_t);
        v_avail := extract(epoch FROM r.pe - v_at);
        IF v_left <= v_avail THEN
          v_at := v_at + make_interval(secs => v_left);
          EXIT days;
        END IF;
        v_left := v_left - v_avail;
      END LOOP;
      v_idle := CASE WHEN v_seen THEN 0 ELSE v_idle + 1 END;
      IF v_idle > 366 THEN
        RAISE EXCEPTION 'sp_get_enddate: calendar % has no working time within a year', v_cal USING ERRCODE = '22023';
      END IF;
      v_day := v_day + 1;
    END LOOP;
  ELSE
    v_left := -i_deadline::numeric;
    <<back>>
    LOOP
      v_seen := false;
      FOR r IN SELECT p.ps, p.pe FROM qz_cal_day_periods(v_cal, v_tz, v_day) p ORDER BY p.ps DESC LOOP
        v_seen := true;
        CONTINUE WHEN r.ps >= v_t;
        v_at := least(r.pe, v_t);
        v_avail := extract(epoch FROM v_at - r.ps);
        IF v_left <= v_avail THEN
          v_at := v_at - make_interval(secs => v_left);
          EXIT back;
        END IF;
        v_left := v_left - v_avail;
      END LOOP;
      v_idle := CASE WHEN v_seen THEN 0 ELSE v_idle + 1 END;
      IF v_idle > 366 THEN
        RAISE EXCEPTION 'sp_get_enddate: calendar % has no working time within a year', v_cal USING ERRCODE = '22023';
      END IF;
      v_day := v_day - 1;
    END LOOP;
  END IF;
  o_to_date := to_char(v_at AT TIME ZONE 'UTC', 'YYYY/MM/DD HH24:MI:SS');
END
$$;
