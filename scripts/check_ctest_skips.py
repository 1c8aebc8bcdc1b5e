#!/usr/bin/env python3
"""Names the CTest entries of a run that did not run, from its JUnit file.

  check_ctest_skips.py [--fail] RESULTS.xml

RESULTS.xml is what `ctest --output-junit` wrote. An entry that reported
itself skipped (SKIP_RETURN_CODE, SKIP_REGULAR_EXPRESSION), one that is
disabled and one whose program was not found did not run; each is named on
a line of its own with the reason: CTest's word for it and the line of the
entry's output that says why (its first line that mentions a skip, else its
last line). CTest counts a skipped or disabled entry as no failure; under CI
every entry must run, so with --fail any such entry makes the exit status 1.
A missing or unreadable file is exit status 2: nothing shows what ran.
"""
import sys
import xml.etree.ElementTree as ET

NOT_RUN = ("notrun", "disabled")
REASON_MAX = 300


def printable(text):
    """The text on one line, bounded, with control characters escaped (an
    entry's output is outside input)."""
    text = "".join(c if c.isprintable() else ("\\x%02x" if ord(c) < 0x100 else "\\u%04x") % ord(c)
                   for c in text.strip())
    return text if len(text) <= REASON_MAX else text[:REASON_MAX] + "..."


def reason(case):
    why = []
    skipped = case.find("skipped")
    if skipped is not None and skipped.get("message"):
        why.append(skipped.get("message"))
    elif case.get("status") == "disabled":
        why.append("DISABLED")
    out = case.findtext("system-out") or ""
    lines = [line for line in out.split("\n") if line.strip()]
    said = [line for line in lines if "skip" in line.lower()]
    if said:
        why.append(said[0])
    elif lines and lines[-1].strip() != "Disabled":
        why.append(lines[-1])
    return printable(": ".join(why)) or "no reason given"


def main(argv):
    args = [a for a in argv if a != "--fail"]
    fail = len(args) != len(argv)
    if len(args) != 1:
        print("usage: check_ctest_skips.py [--fail] RESULTS.xml", file=sys.stderr)
        return 2
    try:
        root = ET.parse(args[0]).getroot()
    except (OSError, ET.ParseError) as e:
        print("test: no CTest results to check for entries that did not run: %s" % e)
        return 2
    not_run = [(case.get("name", "?"), reason(case))
               for case in root.iter("testcase") if case.get("status") in NOT_RUN]
    for name, why in not_run:
        print("test: entry %s did not run (%s)" % (printable(name), why))
    if not_run and fail:
        print("test: FAILED: %d CTest entr%s did not run; under CI (CI=true) every entry must run"
              % (len(not_run), "y" if len(not_run) == 1 else "ies"))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
