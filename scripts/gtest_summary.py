#!/usr/bin/env python3
"""Counts the GoogleTest cases of a CTest run from its LastTest.log.

  gtest_summary.py build/asan/Testing/Temporary/LastTest.log

Each CTest entry runs a shard of a program's cases (cmake/QzTests.cmake);
this prints one line with the cases that passed, failed and were skipped,
and the name of each failed case. A case is counted once per entry even
when a child process of it printed its name again. An entry that CTest ran
again after a failure (--repeat until-pass) counts by its last run; the
cases that failed in an earlier run are named on a line of their own.
For an entry whose last run failed, its first failure lines (a GoogleTest
failure with the lines after it, or a script's "FAIL:" line) are printed
too: a run whose output is cut keeps the reason at its end.
"""
import re
import sys

ENTRY = re.compile(r"^\d+/\d+ Test: (.+)$")
FAILURE = re.compile(r"(: Failure$|^FAIL: |^FAILED: |: runtime error: |^==\d+==ERROR: )")
OUTCOME = re.compile(r"^Test (Passed|Failed)")
RESULT = re.compile(r"^\[ +(OK|FAILED|SKIPPED) +\] ([A-Za-z_][\w/]*\.[\w/]+) \(\d+ ms\)")


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: gtest_summary.py LastTest.log")
    status = {}
    earlier = set()
    entries = set()
    entry = ""
    lines = {}  # entry -> the first failure lines of its latest run
    failed = {}  # entry -> whether its latest run failed
    after = 0
    with open(sys.argv[1], errors="replace") as log:
        for line in log:
            m = OUTCOME.match(line)
            if m and entry:
                failed[entry] = m.group(1) == "Failed"
                continue
            if entry:
                kept = lines.setdefault(entry, [])
                if line.startswith("<end of output>"):
                    after = 0
                elif FAILURE.search(line):
                    # A script's reason is followed by the output of what it ran.
                    after = max(after, 40 if line.startswith("FAIL: ") else 4)
                if after > 0 and len(kept) < 60:
                    kept.append(line.rstrip()[:300])
                    after -= 1
            m = ENTRY.match(line)
            if m:
                entry = m.group(1)
                lines[entry] = []
                after = 0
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
    for entry in sorted(e for e, f in failed.items() if f):
        print("test: entry %s failed; its first failure lines:" % entry)
        for line in lines.get(entry, []):
            print("test:   " + line)
    print("test: GoogleTest cases in %d CTest entries: %d passed, %d failed, %d skipped"
          % (len(entries), count["OK"], count["FAILED"], count["SKIPPED"]))


if __name__ == "__main__":
    main()
