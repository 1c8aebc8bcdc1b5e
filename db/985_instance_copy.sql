-- The copy of a definition's rows into a new instance (qz_copy_instance_rows,
-- written by qz_make_instance_copy of 310_instance_routines.sql) from the
-- tables as every file before this one made them. scripts/pgcluster.sh runs
-- this file again at every start of a database it did not make, after the
-- schema's steps.
SELECT qz_make_instance_copy();
