-- Outbox posts given up after their bound of tries stay as error rows.
ALTER TABLE outbox ADD COLUMN IF NOT EXISTS state char(1) NOT NULL DEFAULT 'W';
