#!/usr/bin/env python3
"""Counts the GoogleTest cases of a CTest run from its LastTest.log.

  gtest_summary.py build/asan/Testing/Temporary/LastTest.log

Each CTest entry runs a shard of a program's cases (cmake/QzTests.cmake);
this prints one line with the cases that passed, failed and were skipped,
and the name of each failed case. A case is counted once per entry even
when a child process of it printed its name again. An entry that CTest ran
again after a failure (--repeat until-pass) counts by its last run; the
cases that failed in an earlier run are named on a line of their own.
"""
import re
import sys

ENTRY = re.compile(r"^\d+/\d+ Test: (.+)$")
RESULT = re.compile(r"^\[ +(OK|FAILED|SKIPPED) +\] ([A-Za-z_][\w/]*\.[\w/]+) \(\d+ ms\)")


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: gtest_summary.py LastTest.log")
    status = {}
    earlier = set()
    entries = set()
    entry = ""
    with open(sys.argv[1], errors="replace") as log:
        for line in log:
            m = ENTRY.match(line)
            if m:
                entry = m.group(1)
                if entry in entries:
                    # A later run of the entry: its cases count from it.
                    for key in [k for k in status if k[0] == entry]:
                        if status[key] == "FAILED":
                            earlier.add(key)
                        del status[key]
                entries.add(entry)
                continue
            m = RESULT.match(line)
            if m:
                key = (entry, m.group(2))
                # A failure anywhere in the entry (its own process or the
                # process made for it) stands.
                if status.get(key) != "FAILED":
                    status[key] = m.group(1)
    count = {"OK": 0, "FAILED": 0, "SKIPPED": 0}
    for s in status.values():
        count[s] += 1
    for entry, case in sorted(earlier):
        if status.get((entry, case)) != "FAILED":
            print("test: case %s failed a first run and passed when CTest ran entry %s again" % (case, entry))
    for (entry, case), s in sorted(status.items()):
        if s == "FAILED":
            print("test: failed case %s (CTest entry %s)" % (case, entry))
    print("test: GoogleTest cases in %d CTest entries: %d passed, %d failed, %d skipped"
          % (len(entries), count["OK"], count["FAILED"], count["SKIPPED"]))


if __name__ == "__main__":
    main()
