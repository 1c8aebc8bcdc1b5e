-- Test-only routines (prefix qzt_): called by the system tests of the
-- stored-procedure commands through the adapter. Nothing of the product
-- calls them.

-- Every parameter type a command carries, in and out: each output is
-- derived from its input so that a test sees both directions travel.
CREATE OR REPLACE PROCEDURE qzt_proc_all_types(
    IN n_small smallint, IN n_int integer, IN d_at timestamp, IN c_code char(4),
    IN n_amount numeric, IN s_name varchar,
    OUT o_small smallint, OUT o_int integer, OUT o_at timestamp, OUT o_code char(4),
    OUT o_amount numeric, OUT o_name varchar)
LANGUAGE plpgsql AS $$
BEGIN
  o_small := n_small - 1;
  o_int := n_int * 2;
  o_at := d_at + interval '1 day';
  o_code := upper(c_code);
  o_amount := n_amount * 2;
  o_name := s_name || '!';
END
$$;

-- Input/output parameters: each value comes back changed.
CREATE OR REPLACE PROCEDURE qzt_proc_inout(INOUT n_count integer, INOUT s_text varchar,
                                           INOUT d_at timestamp)
LANGUAGE plpgsql AS $$
BEGIN
  n_count := n_count + 1;
  s_text := reverse(s_text);
  d_at := d_at - interval '1 hour';
END
$$;

-- A function whose result is the command's return value.
CREATE OR REPLACE FUNCTION qzt_func_twice(n integer) RETURNS integer
LANGUAGE plpgsql AS $$
BEGIN
  RETURN n * 2;
END
$$;

-- Fails with a message of its own.
CREATE OR REPLACE PROCEDURE qzt_proc_fail(IN s_reason varchar)
LANGUAGE plpgsql AS $$
BEGIN
  RAISE EXCEPTION 'qzt failure: %', s_reason;
END
$$;

-- SQL activities: numbers (decimals, signs, values beyond 32 bits), texts
-- and times in, out and in-out. Each output is derived from the inputs.
CREATE OR REPLACE PROCEDURE qzt_sqlact_all(
    IN n_in numeric, IN s_in varchar, IN d_in timestamp,
    INOUT n_io numeric, INOUT s_io varchar, INOUT d_io timestamp,
    OUT n_out numeric, OUT s_out varchar, OUT d_out timestamp)
LANGUAGE plpgsql AS $$
BEGIN
  n_io := n_io + 1;
  s_io := upper(s_io);
  d_io := d_io + interval '1 day';
  n_out := -n_in;
  s_out := s_in || '!';
  d_out := d_in - interval '1 hour';
END
$$;

-- Fails with a message naming its argument.
CREATE OR REPLACE PROCEDURE qzt_sqlact_fail(IN s_reason varchar)
LANGUAGE plpgsql AS $$
BEGIN
  RAISE EXCEPTION 'sql activity failure: %', s_reason;
END
$$;
