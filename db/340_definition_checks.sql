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
