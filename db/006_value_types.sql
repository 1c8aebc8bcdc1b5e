-- Value types shared by the tables.
--
-- qz_uint32: an unsigned 32-bit value as the programs and the wire carry it,
-- 0 to 4294967295: process, definition, folder, object and template ids,
-- the id counters and authority bit sets. A value outside that range is
-- refused by the column, never cut or wrapped.
DO $$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_type t JOIN pg_namespace n ON n.oid = t.typnamespace
                  WHERE t.typname = 'qz_uint32' AND n.nspname = 'public') THEN
    CREATE DOMAIN qz_uint32 AS bigint CHECK (VALUE BETWEEN 0 AND 4294967295);
  END IF;
END
$$;
