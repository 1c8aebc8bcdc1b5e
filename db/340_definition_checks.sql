-- Job titles that members hold (member.jobtitleid names one) and that a
-- process definition may name as a participant; the definition consistency
-- check looks them up by id.
CREATE TABLE IF NOT EXISTS jobtitle (
  jobtitleid char(10) PRIMARY KEY,
  name       varchar(100)
);
-- The display order of a job title (the LDAP import places the titles it
-- adds after the others).
ALTER TABLE jobtitle ADD COLUMN IF NOT EXISTS disporder integer NOT NULL DEFAULT 0;
-- Job title names are unique. The folder service checks a name under its
-- lock and answers a taken one with its own code before the key is reached;
-- the key is checked at the commit, so that one batch may swap two names.
-- A database that holds two titles of one name already keeps them, without
-- the key (a warning names them).
DO $$
DECLARE
  v_names text;
BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_constraint WHERE conname = 'jobtitle_name_key') THEN
    SELECT string_agg(quote_literal(name), ', ') INTO v_names
      FROM (SELECT name FROM jobtitle WHERE name IS NOT NULL GROUP BY name HAVING count(*) > 1) d;
    IF v_names IS NULL THEN
      ALTER TABLE jobtitle ADD CONSTRAINT jobtitle_name_key UNIQUE (name) DEFERRABLE INITIALLY DEFERRED;
    ELSE
      RAISE WARNING 'jobtitle: names held by more than one job title (%), no unique key on name', v_names;
    END IF;
  END IF;
END $$;
