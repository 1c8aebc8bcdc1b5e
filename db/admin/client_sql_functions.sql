-- The function rights of the roles that run SQL written by others: the
-- search role qzsearch (a client's CUSTOMCONDITION, SQL key, list filter
-- or portal SQL) and the SQL-activity role qzactivity (the statements of a
-- definition's SQL activity on the engine's own connection).
--
-- Run by an administrator (a superuser) in each database of the programs,
-- after the roles exist and before or after db/ is loaded; scripts/
-- pgcluster.sh runs it on every start. It is idempotent: a second run gives
-- the same rights. psql variable :login names the programs' login.
--
-- A built-in function is executable by PUBLIC, so no grant to a role can
-- take it away from that role alone. This step therefore takes EXECUTE on
-- every function of pg_catalog that PUBLIC could execute from PUBLIC and
-- grants it back by name:
--   the programs' login  every one of them (what it had before)
--   qzactivity          every one of them but the session-level advisory
--                       locks (which outlive the transaction and would stay
--                       with the adapter's pooled session), pg_sleep and
--                       set_config
--   qzsearch            only the allow-list below: the functions of the
--                       built-in operators and casts, the text input and
--                       output of the types (a cast through text), the
--                       aggregates count,
--                       sum, avg, min, max and a few more, and ordinary
--                       text, number and date functions by name
-- Functions PUBLIC could not execute (pg_read_file and the like) stay as
-- they are. The support functions of sorting and indexes are not checked
-- for EXECUTE by PostgreSQL, so every comparison and ORDER BY keeps working
-- for both roles.
SET client_min_messages = warning;
SELECT set_config('qz.rights_login', :'login', false);

DO $$
DECLARE
  login text := current_setting('qz.rights_login');
  formerly_public text;
  for_search text;
  for_activity text;
BEGIN
  IF NOT (SELECT rolsuper FROM pg_roles WHERE rolname = current_user) THEN
    RAISE EXCEPTION 'client_sql_functions.sql needs a superuser';
  END IF;

  -- What PUBLIC could execute: what it still can, and what an earlier run
  -- took from it (then granted to the login by name).
  CREATE TEMP TABLE qz_public_fn ON COMMIT DROP AS
    SELECT p.oid, p.oid::regprocedure::text AS sig, p.proname::text AS name, p.prokind
      FROM pg_proc p
     WHERE p.pronamespace = 'pg_catalog'::regnamespace
       AND EXISTS (SELECT 1 FROM aclexplode(coalesce(p.proacl, acldefault('f', p.proowner))) a
                    WHERE a.privilege_type = 'EXECUTE'
                      AND (a.grantee = 0 OR a.grantee = (SELECT oid FROM pg_roles WHERE rolname = login)));

  SELECT string_agg(sig, ', ') INTO formerly_public FROM qz_public_fn;
  SELECT string_agg(sig, ', ') INTO for_activity FROM qz_public_fn
   WHERE name NOT IN ('pg_advisory_lock', 'pg_advisory_lock_shared', 'pg_try_advisory_lock',
                      'pg_try_advisory_lock_shared', 'pg_advisory_unlock', 'pg_advisory_unlock_shared',
                      'pg_advisory_unlock_all', 'pg_sleep', 'pg_sleep_for', 'pg_sleep_until', 'set_config');
  SELECT string_agg(sig, ', ') INTO for_search FROM qz_public_fn f
   WHERE f.oid IN (SELECT oprcode FROM pg_operator WHERE oprnamespace = 'pg_catalog'::regnamespace)
      OR f.oid IN (SELECT castfunc FROM pg_cast)
      OR f.oid IN (SELECT typinput FROM pg_type UNION SELECT typoutput FROM pg_type)
      OR (f.prokind = 'a' AND f.name IN ('count', 'sum', 'avg', 'min', 'max', 'string_agg', 'bool_and',
                                          'bool_or', 'every'))
      OR (f.prokind = 'f' AND f.name IN (
           -- text
           'lower', 'upper', 'initcap', 'length', 'char_length', 'character_length', 'octet_length',
           'substr', 'substring', 'strpos', 'position', 'replace', 'translate', 'btrim', 'ltrim', 'rtrim',
           'lpad', 'rpad', 'left', 'right', 'reverse', 'concat', 'concat_ws', 'split_part', 'starts_with',
           'textcat', 'like_escape', 'similar_escape', 'similar_to_escape', 'regexp_replace', 'regexp_match',
           'regexp_like', 'regexp_count', 'regexp_instr', 'regexp_substr', 'ascii', 'chr', 'md5', 'to_hex',
           'quote_literal', 'quote_nullable', 'overlay', 'normalize', 'is_normalized',
           -- numbers
           'abs', 'ceil', 'ceiling', 'floor', 'round', 'trunc', 'mod', 'div', 'power', 'pow', 'sqrt', 'cbrt',
           'exp', 'ln', 'log', 'log10', 'sign', 'scale', 'gcd', 'lcm', 'width_bucket', 'to_number', 'to_char',
           -- dates and times
           'now', 'date_part', 'extract', 'date_trunc', 'date_bin', 'age', 'make_date', 'make_time',
           'make_timestamp', 'make_timestamptz', 'make_interval', 'justify_days', 'justify_hours',
           'justify_interval', 'isfinite', 'timezone', 'to_date', 'to_timestamp', 'statement_timestamp',
           'transaction_timestamp', 'clock_timestamp', 'overlaps',
           -- arrays in a condition (ANY / ALL take operators)
           'array_length', 'cardinality', 'array_position', 'array_to_string'));

  EXECUTE 'REVOKE EXECUTE ON ALL FUNCTIONS IN SCHEMA pg_catalog FROM qzsearch, qzactivity';
  EXECUTE format('GRANT EXECUTE ON FUNCTION %s TO %I', formerly_public, login);
  EXECUTE format('REVOKE EXECUTE ON FUNCTION %s FROM PUBLIC', formerly_public);
  EXECUTE format('GRANT EXECUTE ON FUNCTION %s TO qzactivity', for_activity);
  EXECUTE format('GRANT EXECUTE ON FUNCTION %s TO qzsearch', for_search);
END
$$;
