#!/usr/bin/env python3
"""Tests of check_ctest_skips.py on the JUnit file of a real CTest run.

A small project of shell entries (one passes, one fails, one skips by exit
status 77, one by a line of its output, one is disabled, one names a program
that does not exist) is run by ctest with --output-junit, as scripts/test.sh
runs the suite; the checker reads what CTest wrote. CMAKE and CTEST name
the tools (the build's own under CTest), else they are found on PATH.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_ctest_skips.py")
CMAKE = os.environ.get("CMAKE") or shutil.which("cmake")
CTEST = os.environ.get("CTEST") or shutil.which("ctest")

PROJECT = r"""
cmake_minimum_required(VERSION 3.21)
project(fixture NONE)
enable_testing()
add_test(NAME passes COMMAND sh -c "echo all checks passed")
add_test(NAME fails COMMAND sh -c "echo FAIL: a check; exit 1")
add_test(NAME by_status COMMAND sh -c "echo building; echo 'by_status skipped: wine64 not installed (QZ_WITH_WINDOWS=1 bash scripts/deps.sh installs them)'; printf 'bell \\007\\n'; exit 77")
set_tests_properties(by_status PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME by_output COMMAND sh -c "echo 'no cluster here'")
set_tests_properties(by_output PROPERTIES SKIP_REGULAR_EXPRESSION "no cluster")
add_test(NAME switched_off COMMAND sh -c "echo never")
set_tests_properties(switched_off PROPERTIES DISABLED ON)
add_test(NAME no_program COMMAND /nonexistent/qz_no_such_program)
"""


@unittest.skipIf(not CMAKE or not CTEST, "cmake and ctest are needed")
class CheckCtestSkips(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="qz-skips-")
        with open(os.path.join(cls.dir, "CMakeLists.txt"), "w") as f:
            f.write(PROJECT)
        subprocess.run([CMAKE, "-S", cls.dir, "-B", os.path.join(cls.dir, "b")], check=True,
                       stdout=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def ctest(self, *args):
        """The JUnit file of a ctest run over the fixture with `args`."""
        junit = os.path.join(self.dir, "results.xml")
        if os.path.exists(junit):
            os.unlink(junit)
        subprocess.run([CTEST, "--test-dir", os.path.join(self.dir, "b"), "--output-junit", junit,
                        "--repeat", "until-pass:2", *args],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return junit

    def check(self, *args):
        return subprocess.run([sys.executable, CHECKER, *args], capture_output=True, text=True)

    def test_every_entry_that_did_not_run_is_named_with_its_reason(self):
        r = self.check("--fail", self.ctest())
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        lines = r.stdout.splitlines()
        self.assertEqual(lines, [
            "test: entry by_status did not run (SKIP_RETURN_CODE=77: by_status skipped: wine64 not installed"
            " (QZ_WITH_WINDOWS=1 bash scripts/deps.sh installs them))",
            "test: entry by_output did not run (SKIP_REGULAR_EXPRESSION_MATCHED: no cluster here)",
            "test: entry switched_off did not run (DISABLED)",
            "test: entry no_program did not run (Unable to find executable: Unable to find executable:"
            " /nonexistent/qz_no_such_program)",
            "test: FAILED: 4 CTest entries did not run; under CI (CI=true) every entry must run",
        ])

    def test_a_run_where_every_entry_ran_passes(self):
        # A failed entry is CTest's own failure, not one that did not run.
        r = self.check("--fail", self.ctest("-R", "^(passes|fails)$"))
        self.assertEqual((r.returncode, r.stdout), (0, ""))

    def test_one_skip_fails_and_is_the_one_named(self):
        r = self.check("--fail", self.ctest("-R", "^(passes|by_status)$"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("test: entry by_status did not run (SKIP_RETURN_CODE=77: by_status skipped:", r.stdout)
        self.assertIn("test: FAILED: 1 CTest entry did not run", r.stdout)
        self.assertNotIn("passes", r.stdout)

    def test_by_hand_skips_are_named_but_allowed(self):
        r = self.check(self.ctest("-R", "^(passes|by_status)$"))
        self.assertEqual(r.returncode, 0)
        self.assertIn("test: entry by_status did not run", r.stdout)
        self.assertNotIn("FAILED", r.stdout)

    def test_output_is_escaped_and_bounded(self):
        with tempfile.NamedTemporaryFile("w", suffix=".xml", delete=False) as f:
            f.write('<testsuite><testcase name="t\u202e1" status="notrun"><skipped message="SKIP_RETURN_CODE=77"/>'
                    "<system-out>skipped &#13;\u0085 " + "x" * 500 + "</system-out></testcase></testsuite>")
        try:
            r = self.check("--fail", f.name)
        finally:
            os.unlink(f.name)
        self.assertEqual(r.returncode, 1)
        first = r.stdout.splitlines()[0]
        self.assertFalse(set(r.stdout) & {"\u202e", "\r", "\u0085"}, r.stdout)
        self.assertTrue(first.startswith("test: entry t\\u202e1 did not run (SKIP_RETURN_CODE=77: skipped \\x0d\\x85 xxx"),
                        first)
        self.assertTrue(first.endswith("...)"), first)
        self.assertLess(len(first), 400)

    def test_missing_or_broken_results_are_an_error(self):
        for text in (None, "<testsuite><testcase"):
            with self.subTest(text=text):
                path = os.path.join(self.dir, "broken.xml")
                if text is None:
                    path = os.path.join(self.dir, "none.xml")
                else:
                    with open(path, "w") as f:
                        f.write(text)
                r = self.check("--fail", path)
                self.assertEqual(r.returncode, 2)
                self.assertIn("test: no CTest results to check", r.stdout)


if __name__ == "__main__":
    unittest.main()
