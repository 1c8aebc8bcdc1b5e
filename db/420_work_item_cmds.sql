-- Work-item commands: a forwarded work item's copy names the item it was
-- forwarded from (0 for every other item).
ALTER TABLE witem ADD COLUMN IF NOT EXISTS fwdfromwitemseq integer NOT NULL DEFAULT 0;
