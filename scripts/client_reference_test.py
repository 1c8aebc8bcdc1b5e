#!/usr/bin/env python3
"""client_reference.py on a small table and its descriptions: the true pair
passes and makes its page; each way the two can part is named.

    client_reference_test.py [CXX]
"""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "client_reference.py")
CXX = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("CXX", "c++")

# A table in the shape of session_ops.def: a local row macro, an overload,
# a static row and a row of the SOAP class alone (not described).
TABLE = """#ifndef QZ_FACADE_OP
#define QZ_FACADE_OP(Name, Decl, Args, Fmt, LogArgs)
#endif
#ifndef QZ_FACADE_OVERLOAD
#define QZ_FACADE_OVERLOAD(Name, Decl, Fmt, LogArgs, Call)
#endif
#ifndef QZ_FACADE_LOCAL
#define QZ_FACADE_LOCAL(Name, Decl, Args, Impl, ErrFmt, ErrArgs)
#endif
#ifndef QZ_SOAP_ONLY_OP
#define QZ_SOAP_ONLY_OP(Name, Decl, Args, Fmt, LogArgs)
#endif
#define QZ_LIST_OP(Name) \\
  QZ_FACADE_OP(Name, (const char* szSessionInfoXML, const char* szFilterXML, char** pszResultXML), \\
               (szSessionInfoXML, szFilterXML, pszResultXML), "%s", (x))
QZ_FACADE_OP(Start, (const char* szSessionInfoXML, const char* szIDType,
             bool fNeedWorkitem), (szSessionInfoXML, szIDType, fNeedWorkitem), "%s", (x))
QZ_FACADE_OVERLOAD(Start, (const char* szSessionInfoXML), "%s", (x), (szSessionInfoXML, nullptr, false))
QZ_LIST_OP(GetThings)
QZ_LIST_OP(GetOthers)
QZ_FACADE_LOCAL(Encrypt, (const char* szOld, char* szNew), (szOld, szNew), Impl, "%s", (x))
QZ_SOAP_ONLY_OP(SoapAlone, (const char* szSessionInfoXML), (szSessionInfoXML), "%s", (x))
#undef QZ_LIST_OP
"""

DESCRIPTIONS = """# A reference

Shared words; `szAnything` here is not checked.

## Starting

### Start(szSessionInfoXML, szIDType, fNeedWorkitem)
### Start(szSessionInfoXML)
Starts; `szIDType` "PROCESSID" in any case. `fNeedWorkitem` wants items.

```cpp
// `szInCode` inside a code block is not checked
### Not(an, entry)
```

## Lists

### GetThings(szSessionInfoXML, szFilterXML, pszResultXML)
### GetOthers(szSessionInfoXML, szFilterXML, pszResultXML)
Lists by `szFilterXML` into `pszResultXML`.

### Encrypt(szOld, szNew)
Local: `szOld` into `szNew`.
"""


class ClientReference(unittest.TestCase):
    def run_tool(self, table=TABLE, desc=DESCRIPTIONS, page=None, check=True):
        """Exit status and output; `page` None: the page made from the pair."""
        with tempfile.TemporaryDirectory() as d:
            paths = {}
            for name, text in (("ops.def", table), ("ops_doc.md", desc)):
                paths[name] = os.path.join(d, name)
                with open(paths[name], "w", encoding="utf-8") as f:
                    f.write(text)
            made = os.path.join(d, "page.md")
            out = subprocess.run([sys.executable, TOOL, "--cxx", CXX, paths["ops.def"], paths["ops_doc.md"], made],
                                 capture_output=True, text=True)
            if not check:
                with open(made, encoding="utf-8") as f:
                    return out.returncode, out.stdout + out.stderr, f.read()
            if page is not None:
                with open(made, "w", encoding="utf-8") as f:
                    f.write(page)
            out = subprocess.run([sys.executable, TOOL, "--cxx", CXX, "--check", paths["ops.def"],
                                  paths["ops_doc.md"], made], capture_output=True, text=True)
            return out.returncode, out.stdout + out.stderr, None

    def test_true_pair_passes_and_makes_the_page(self):
        rc, out, _ = self.run_tool()
        self.assertEqual(rc, 0, out)
        self.assertIn("5 forms of 4 operations described", out)
        rc, out, page = self.run_tool(check=False)
        self.assertEqual(rc, 0, out)
        self.assertIn("long Start(const char* szSessionInfoXML, const char* szIDType, bool fNeedWorkitem);", page)
        self.assertIn("long Start(const char* szSessionInfoXML);", page)
        self.assertIn("static long Encrypt(const char* szOld, char* szNew);", page)
        self.assertIn("long GetOthers(const char* szSessionInfoXML, const char* szFilterXML, char** pszResultXML);",
                      page)
        self.assertIn("### GetThings, GetOthers", page)
        self.assertIn('<a id="getothers"></a>', page)
        self.assertIn("[Encrypt](#encrypt), [GetOthers](#getothers)", page)
        self.assertNotIn("SoapAlone", page)

    def test_each_fault_is_named(self):
        # (what changes, a text the output must hold)
        cases = [
            ("an operation added to the table without its entry",
             TABLE + "QZ_FACADE_OP(Stop, (const char* szSessionInfoXML), (szSessionInfoXML), \"%s\", (x))\n",
             DESCRIPTIONS, "Stop(szSessionInfoXML): no description"),
            ("an overload without its entry", TABLE,
             DESCRIPTIONS.replace("### Start(szSessionInfoXML)\n", ""), "Start(szSessionInfoXML): no description"),
            ("an entry of no operation", TABLE,
             DESCRIPTIONS + "\n### Gone(szSessionInfoXML)\nWas here.\n", "Gone is not an operation of the table"),
            ("an argument renamed in the table",
             TABLE.replace("szIDType", "szIdKind"), DESCRIPTIONS,
             "the table's arguments of Start are (szSessionInfoXML, szIdKind, fNeedWorkitem)"),
            ("arguments in another order", TABLE,
             DESCRIPTIONS.replace("### Encrypt(szOld, szNew)", "### Encrypt(szNew, szOld)"),
             "Encrypt(szNew, szOld): the table's arguments of Encrypt are (szOld, szNew)"),
            ("a text naming an argument the operation does not have", TABLE,
             DESCRIPTIONS.replace("Local: `szOld`", "Local: `szOldText`"), "`szOldText` is not an argument of Encrypt"),
            ("an entry without text", TABLE,
             DESCRIPTIONS.replace("Local: `szOld` into `szNew`.\n", ""), "Encrypt has no description text"),
            ("an entry twice", TABLE,
             DESCRIPTIONS + "\n### Encrypt(szOld, szNew)\nAgain.\n", "Encrypt(szOld, szNew) is described twice"),
        ]
        for what, table, desc, expected in cases:
            with self.subTest(what):
                rc, out, _ = self.run_tool(table, desc)
                self.assertEqual(rc, 1, out)
                self.assertIn(expected, out)

    def test_stale_page_is_refused(self):
        rc, out, _ = self.run_tool(page="# an old page\n")
        self.assertEqual(rc, 1, out)
        self.assertIn("is not the page made from", out)

    def test_unreadable_table_is_an_error(self):
        rc, out, _ = self.run_tool(table="#error broken table\n")
        self.assertEqual(rc, 1, out)
        self.assertIn("the preprocessor failed", out)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
