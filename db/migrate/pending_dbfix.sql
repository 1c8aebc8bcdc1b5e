-- The definition tables and their instance twins are made from one column
-- list each (qz_create_twin_tables, 215_twin_tables.sql); an existing
-- database has its tables already and gains only the routine.
\set ON_ERROR_STOP on

\ir ../215_twin_tables.sql
