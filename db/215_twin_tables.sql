-- A definition table and its instance twin from one column list
-- (220_process_definitions.sql). i_columns is the body of the definition
-- table's CREATE TABLE, one column (or the key) a line, each column line
-- ending in a comma; a line that starts with "instance:" is a column of the
-- instance table only and stands where it stands in that table. The
-- instance table takes every other line too, with procid for procdefid and
-- the instance sequence names for the definition ones ("def" dropped before
-- "seq" and "name": actdefseq becomes actseq, rlvntdatadefname
-- rlvntdataname), the rule the copy into new instances
-- (qz_make_instance_copy) reads back. Both are made only where they do not
-- exist yet, as CREATE TABLE IF NOT EXISTS does.
CREATE OR REPLACE FUNCTION qz_create_twin_tables(i_def_table text, i_inst_table text, i_columns text)
RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
  v_def text;
  v_inst text;
BEGIN
  v_def := regexp_replace(i_columns, '^[ \t]*instance:[^\n]*\n', '', 'gn');
  v_inst := regexp_replace(i_columns, '^([ \t]*)instance:[ \t]*', '\1', 'gn');
  v_inst := regexp_replace(v_inst, '\mprocdefid\M', 'procid', 'g');
  v_inst := regexp_replace(v_inst, 'def(seq|name)\M', '\1', 'g');
  EXECUTE format('CREATE TABLE IF NOT EXISTS %I (%s)', i_def_table, v_def);
  EXECUTE format('CREATE TABLE IF NOT EXISTS %I (%s)', i_inst_table, v_inst);
END
$$;
