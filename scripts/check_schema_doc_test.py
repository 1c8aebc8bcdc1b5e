#!/usr/bin/env python3
"""Tests of check_schema_doc.py on a small tree: db/schema_version, the
steps of db/migrate and docs/schema.md, each case run through the checker
as a program, as CTest runs it.
"""

import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_schema_doc.py")


class CheckSchemaDoc(unittest.TestCase):
    def tree(self, version, page, steps):
        d = tempfile.mkdtemp(prefix="qzschemadoc.")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", d], check=False))
        os.makedirs(os.path.join(d, "db", "migrate"))
        os.makedirs(os.path.join(d, "docs"))
        with open(os.path.join(d, "db", "schema_version"), "w") as f:
            f.write(version)
        for n in steps:
            open(os.path.join(d, "db", "migrate", "%03d.sql" % n), "w").close()
        with open(os.path.join(d, "docs", "schema.md"), "w") as f:
            f.write(page)
        return d

    def run_checker(self, d):
        r = subprocess.run([sys.executable, CHECKER, d], capture_output=True, text=True)
        return r.returncode, r.stderr

    def test_cases(self):
        said = "the version of db/ (`db/schema_version`, now %s) and when.\n"
        cases = [
            # what, schema_version, page, steps, status, texts in the output
            ("the page names the version", "21\n", said % "21", [20, 21], 0, []),
            ("a stale page", "21\n", said % "20", [20, 21], 1,
             ["says the schema version is 20; db/schema_version is 21"]),
            ("no mention", "21\n", "the version of db/\n", [21], 1, ["0 times, not once"]),
            ("two mentions", "21\n", (said % "21") * 2, [21], 1, ["2 times, not once"]),
            ("no step to the version", "21\n", said % "21", [20], 1, ["db/migrate/021.sql"]),
            ("no number", "twenty\n", said % "21", [21], 1, ["not a version number"]),
        ]
        for what, version, page, steps, status, texts in cases:
            with self.subTest(what):
                rc, err = self.run_checker(self.tree(version, page, steps))
                self.assertEqual(rc, status, err)
                for t in texts:
                    self.assertIn(t, err)


if __name__ == "__main__":
    unittest.main()
