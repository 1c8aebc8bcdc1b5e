#!/usr/bin/env python3
"""Tests of error_codes_doc.py on a small tree: a code table, the page and
a few sources; each case run through the checker as a program, as CTest
runs it.
"""

import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "error_codes_doc.py")

TABLE = "QZ_ERR(QZ_SUCCESS, 0)\nQZ_ERR(QZ_CANNOT_OPEN_FILE, 1001)\nQZ_ERR(E_INVALIDARGUMENT, 19000)\n"
ROWS = ("| 0 | `QZ_SUCCESS` | Success |  |\n"
        "| 1001 | `QZ_CANNOT_OPEN_FILE` | A file could not be opened | check the path |\n"
        "| 19000 | `E_INVALIDARGUMENT` | An argument is missing | pass it |\n")
PAGE = "# Result codes\n\n| code | name | what it means | what the caller does |\n| --- | --- | --- | --- |\n"
SOURCE = ("// A file: return 4247; in a comment\n"
          "long Open(const char* p) {\n"
          "  if (p == nullptr) return E_INVALIDARGUMENT;\n"
          "  const char* s = \"return 4248;\";\n"
          "  return p[0] == 0 ? QZ_CANNOT_OPEN_FILE : 110;\n"
          "}\n")
PGDB = ("inline constexpr std::int32_t kErrSyntax = 900;\n"
        "inline constexpr std::int32_t kErrRaised = 20000;\n")
ORAERROR = ("constexpr std::int32_t kBuiltInEof[] = {3113};\n"
            "std::uint32_t GetErrorCode(std::int32_t dbError, bool print) {\n"
            "  switch (dbError) {\n    case 900: code = QZ_DB_SQL_ERROR; break;\n    default: break;\n  }\n}\n")


class ErrorCodesDoc(unittest.TestCase):
    def tree(self, table=TABLE, rows=ROWS, files=None):
        d = tempfile.mkdtemp(prefix="qzerrcodes.")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", d], check=False))
        contents = {
            "src/common/runtime/qzerrors.def": table,
            "docs/error-codes.md": PAGE + rows + "\n## Numbers outside the table\n",
            "src/server/open.cc": SOURCE,
            "src/server/dbadapter/pgdb.h": PGDB,
            "src/server/dbadapter/oraerror.cc": ORAERROR,
        }
        contents.update(files or {})
        for rel, text in contents.items():
            if text is None:
                continue
            path = os.path.join(d, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        return d

    def run_checker(self, *args):
        r = subprocess.run([sys.executable, CHECKER] + list(args), capture_output=True, text=True)
        return r.returncode, r.stderr

    def test_check(self):
        more = "QZ_ERR(QZ_ERROR_PROCESSDEF_PUBLICATIONSTATE, 4057)\n"
        cases = [
            # what, table, page rows, files, status, texts the output holds, texts it must not hold
            ("every code has its row", TABLE, ROWS, {}, 0, [], []),
            ("a code of the table without its row",
             TABLE + more, ROWS, {"src/server/publish.cc": "long P() {\n\n  return QZ_ERROR_PROCESSDEF_PUBLICATIONSTATE;\n}\n"},
             1, ["code 4057 QZ_ERROR_PROCESSDEF_PUBLICATIONSTATE (src/common/runtime/qzerrors.def:4) has no row; "
                 "the sources use it at src/server/publish.cc:3"], []),
            ("a row the table does not hold", TABLE, ROWS + "| 4058 | `QZ_GONE` | Gone | |\n", {}, 1,
             ["code 4058 QZ_GONE is no row of src/common/runtime/qzerrors.def"], []),
            ("a row under another name", TABLE, ROWS.replace("`E_INVALIDARGUMENT`", "`E_BADARGUMENT`"), {}, 1,
             ["code 19000 is named E_BADARGUMENT, the code table names it E_INVALIDARGUMENT"], []),
            ("a row without its meaning", TABLE, ROWS.replace("An argument is missing", " "), {}, 1,
             ["code 19000 E_INVALIDARGUMENT says nothing of what it means"], []),
            ("rows out of order", TABLE, "\n".join(reversed(ROWS.strip().split("\n"))) + "\n", {}, 1,
             ["not in the order of their codes"], []),
            ("numbers in a code's place outside the table",
             TABLE, ROWS, {"src/client/lit.cc": ("long A() { return 19850; }\n"
                                                 "long B(long rc) { rc = 19992; return rc; }\n"
                                                 "bool C(long rc) { return rc == 10060; }\n"
                                                 "long D(bool f) { return f ? 19000 : 4241; }\n"),
                          "src/client/witem.cc": "constexpr long kNoChangedRow = 19854;\nlong U() { return kNoChangedRow; }\n",
                          "src/client/ops.def": "QZ_SOAP_FIXED(LoginByPKI, 0)\nQZ_FACADE_SILENT(GetInfo, (const char* s),\n"
                                                "                 (s), 99999)\n"},
             1, ["code 19850 is in no code table: answered at src/client/lit.cc:1;",
                 "code 19992 is in no code table: answered at src/client/lit.cc:2",
                 "code 10060 is in no code table: answered at src/client/lit.cc:3",
                 "code 4241 is in no code table: answered at src/client/lit.cc:4",
                 "code 19854 is in no code table: answered at src/client/witem.cc:1 (named kNoChangedRow)",
                 "code 99999 is in no code table: answered at src/client/ops.def:2 (the fixed code of GetInfo)"],
             ["4247", "4248", " 110 ", "code 0 ", "code 19000 "]),
            ("numbers that are no codes: tests, the allowed places, the control's tree",
             TABLE, ROWS, {"src/client/lit_test.cc": "long A() { return 19850; }\n",
                          "src/server/connectors/qzejb.cc": "bool Invoke(long code) { return code == 75003; }\n",
                          "src/client/autoupdate/mscapi.h": "long K() { return 9993; }\n"},
             0, [], []),
            ("database errors passed on, a routine's own error",
             TABLE, ROWS, {"src/server/dbadapter/pgdb.h": PGDB + "inline constexpr std::int32_t kErrOther = 600;\n"
                                                                  "inline constexpr std::int32_t kErrConnectionLost = 3113;\n",
                          "db/600_things.sql": "\n\n  RAISE EXCEPTION 'taken' USING ERRCODE = 'U0537';\n"},
             1, ["code 20600 is in no code table: answered at src/server/dbadapter/pgdb.h:3 (the database error "
                 "kErrOther 600 + 20000)",
                 "code 40537 is in no code table: answered at db/600_things.sql:3 (a stored routine's error U0537 + 40000)"],
             ["code 20900", "code 23113", "code 40000"]),
        ]
        for what, table, rows, files, status, texts, absent in cases:
            with self.subTest(what):
                rc, err = self.run_checker("--check", self.tree(table, rows, files))
                self.assertEqual(rc, status, err)
                for t in texts:
                    self.assertIn(t, err)
                for t in absent:
                    self.assertNotIn(t, err)

    def test_update_adds_new_codes_and_keeps_the_text(self):
        d = self.tree(TABLE.replace("QZ_ERR(E_INVALIDARGUMENT", "QZ_ERR(QZ_ERROR_DB_CHECKOUT_FAILED, 4100)\n"
                                    "QZ_ERR(E_INVALIDARGUMENT"))
        rc, err = self.run_checker("--update", d)
        self.assertEqual(rc, 0, err)
        with open(os.path.join(d, "docs", "error-codes.md")) as f:
            page = f.read()
        self.assertIn("| 1001 | `QZ_CANNOT_OPEN_FILE` | A file could not be opened | check the path |\n"
                      "| 4100 | `QZ_ERROR_DB_CHECKOUT_FAILED` | Database check-out failed |  |\n"
                      "| 19000 | `E_INVALIDARGUMENT` | An argument is missing | pass it |\n", page)
        self.assertTrue(page.startswith(PAGE))
        self.assertTrue(page.endswith("\n## Numbers outside the table\n"))
        self.assertEqual(self.run_checker("--check", d)[0], 0)


if __name__ == "__main__":
    unittest.main()
