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
