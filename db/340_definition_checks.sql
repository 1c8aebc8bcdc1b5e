-- Job titles that members hold (member.jobtitleid names one) and that a
-- process definition may name as a participant; the definition consistency
-- check looks them up by id.
CREATE TABLE IF NOT EXISTS jobtitle (
  jobtitleid char(10) PRIMARY KEY,
  name       varchar(100)
);
