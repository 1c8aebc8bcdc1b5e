#!/usr/bin/env python3
"""docs/schema.md names the schema version of db/: the text
"(`db/schema_version`, now N)" occurs once, N is the number in
db/schema_version, and db/migrate holds the step to that version.

  check_schema_doc.py SOURCE_DIR

Exit status 0 when all hold; 1 with a line for each that does not.
"""

import os
import re
import sys

MENTION = re.compile(r"\(`db/schema_version`, now (\d+)\)")


def check(source):
    problems = []
    path = os.path.join(source, "db", "schema_version")
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read().strip()
    except OSError as e:
        return ["db/schema_version cannot be read: %s" % e]
    if not text.isdigit():
        return ["db/schema_version holds %r, not a version number" % text[:40]]
    version = int(text)
    try:
        with open(os.path.join(source, "docs", "schema.md"), encoding="utf-8") as f:
            page = f.read()
    except OSError as e:
        return ["docs/schema.md cannot be read: %s" % e]
    found = MENTION.findall(page)
    if len(found) != 1:
        problems.append("docs/schema.md names the version as \"(`db/schema_version`, now N)\" %d times, "
                        "not once" % len(found))
    for n in found:
        if int(n) != version:
            problems.append("docs/schema.md says the schema version is %s; db/schema_version is %d" % (n, version))
    if version > 1:
        step = os.path.join(source, "db", "migrate", "%03d.sql" % version)
        if not os.path.isfile(step):
            problems.append("db/migrate/%03d.sql, the step to version %d, is missing" % (version, version))
    return problems


def main(argv):
    if len(argv) != 2:
        print("usage: check_schema_doc.py SOURCE_DIR", file=sys.stderr)
        return 2
    problems = check(argv[1])
    for p in problems:
        print("check_schema_doc: " + p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
