#!/usr/bin/env python3
"""client_reference.py on a small table, its descriptions and small copies
of the code's tables: the true set passes and makes its pages; each way the
descriptions and the tables can part is named.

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
# a static row, a row of the SOAP class alone (not described) and SOAP rows
# that carry a filter and a record set as CDATA.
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
#ifndef QZ_SOAP_ROW
#define QZ_SOAP_ROW(Name, Method, Send, Receive, Rule, Params, Results)
#endif
#define QZ_LIST_OP(Name) \\
  QZ_FACADE_OP(Name, (const char* szSessionInfoXML, const char* szFilterXML, char** pszResultXML), \\
               (szSessionInfoXML, szFilterXML, pszResultXML), "%s", (x)) \\
  QZ_SOAP_ROW(Name, "Tavik" #Name, 0, 0, 'D', "SessionInfoXML=t0 FilterXML=c1", "ResultXML=t2")
QZ_FACADE_OP(Start, (const char* szSessionInfoXML, const char* szIDType,
             bool fNeedWorkitem), (szSessionInfoXML, szIDType, fNeedWorkitem), "%s", (x))
QZ_FACADE_OVERLOAD(Start, (const char* szSessionInfoXML), "%s", (x), (szSessionInfoXML, nullptr, false))
QZ_LIST_OP(GetThings)
QZ_LIST_OP(GetOthers)
QZ_FACADE_OP(AddThing, (const char* szSessionInfoXML, const char* szServerID, long lFolderID,
             const char* szThingXML, int eState), (szSessionInfoXML, szServerID, lFolderID, szThingXML, eState),
             "%s", (x))
QZ_SOAP_ROW(AddThing, "TavikAddThing", 0, 0, 'D', "SessionInfoXML=t0 ServerID=t1 FolderID=n2 ThingXML=c3 State=n4",
            "")
QZ_FACADE_LOCAL(Encrypt, (const char* szOld, char* szNew), (szOld, szNew), Impl, "%s", (x))
QZ_SOAP_ONLY_OP(SoapAlone, (const char* szSessionInfoXML), (szSessionInfoXML), "%s", (x))
#undef QZ_LIST_OP
"""

DESCRIPTIONS = """# A reference

Shared words; `szAnything` here is not checked.

@idkind szServerID server: the object's server

## Starting

### Start(szSessionInfoXML, szIDType, fNeedWorkitem)
### Start(szSessionInfoXML)
Starts; `szIDType` "PROCESSID" in any case. `fNeedWorkitem` wants items.

```cpp
// `szInCode` inside a code block is not checked
### Not(an, entry)
@rs not a fact
```

## Lists

### GetThings(szSessionInfoXML, szFilterXML, pszResultXML)
### GetOthers(szSessionInfoXML, szFilterXML, pszResultXML)
Lists by `szFilterXML` into `pszResultXML`; `SERVERID` chooses the server.
@filter szFilterXML Things QZThing

### AddThing(szSessionInfoXML, szServerID, lFolderID, szThingXML, eState)
Adds the things of `szThingXML` to the folder.
@id lFolderID folder: the things' folder
@letters eState EnumState: S R
@checkout Start with the folder's id
@right AUTHID_ITEM_CREATE on the folder
@right AUTHID_ITEM_PUBLISH on the target
@right AUTHID_ITEM_PUBLISH read on the folder: the answer's flag
@rs szThingXML QZThings rows=AM
  ThingID needed: the thing's id
  Name needed=A dirty: its name
  Note

### Encrypt(szOld, szNew)
Local: `szOld` into `szNew`.
"""

PROPERTIES = """; the catalogue
[QZThings]
Table:thing
Record:thing
thingid:ThingID:S:10
name:Name:T:100
note:Note:T:255
"""

KEYS = """#ifndef QZ_LIST_BUILDER
#define QZ_LIST_BUILDER(Builder, Keys, Function, Records, None, Unknown)
#endif
#define QZ_KEYS_THINGS(K) \\
  K(kSERVERID, "SERVERID", QZ_KEY_NEEDED, "the things' server") \\
  K(kNAME, "NAME", QZ_KEY_OPTIONAL, "a name: that thing")
QZ_LIST_BUILDER(Things, QZ_KEYS_THINGS, "CMFQuery::MakeThings", "QZThing", "every thing", "passed over")
"""

RIGHTS = """constexpr ULONG AUTHID_ITEM_VIEW = 0x00000100;
constexpr ULONG AUTHID_ITEM_CREATE = 0x00000200;
constexpr ULONG AUTHID_ITEM_PUBLISH = 0x08000000;
"""

CODES = """QZ_ERR(QZ_UNAUTHORIZED_ITEM_VIEW, 2507)
QZ_ERR(QZ_UNAUTHORIZED_ITEM_CREATE, 2508)
QZ_ERR(QZ_UNAUTHORIZED_ACCESS, 2520)
"""

ENUMS = """enum EnumState {
  qzStateSuspended = 'S',
  qzStateRunning = 'R',
};
"""

CATALOGUE = """# Queries

## List builders

<!-- filter keys: made by scripts/client_reference.py from src/server/query/list_keys.def -->
<!-- end of the filter keys -->

## After
"""


class ClientReference(unittest.TestCase):
    def run_tool(self, table=TABLE, desc=DESCRIPTIONS, page=None, check=True, properties=PROPERTIES, keys=KEYS,
                 rights=RIGHTS, codes=CODES, enums=ENUMS, catalogue=None):
        """Exit status and output, and in the writing mode the page and the
        catalogue made. `page` and `catalogue` None: the ones made from the
        set."""
        with tempfile.TemporaryDirectory() as d:
            files = {"ops.def": table, "ops_doc.md": desc, "properties.dat": properties, "keys.def": keys,
                     "rights.h": rights, "codes.def": codes, "enums.h": enums, "catalogue.md": CATALOGUE}
            paths = {}
            for name, text in files.items():
                paths[name] = os.path.join(d, name)
                with open(paths[name], "w", encoding="utf-8") as f:
                    f.write(text)
            sources = ["--properties", paths["properties.dat"], "--keys", paths["keys.def"], "--rights",
                       paths["rights.h"], "--codes", paths["codes.def"], "--enums", paths["enums.h"],
                       "--catalogue", paths["catalogue.md"]]
            made = os.path.join(d, "page.md")
            made_catalogue = os.path.join(d, "made_catalogue.md")
            out = subprocess.run([sys.executable, TOOL, "--cxx", CXX] + sources +
                                 ["--catalogue-out", made_catalogue, paths["ops.def"], paths["ops_doc.md"], made],
                                 capture_output=True, text=True)
            if not check:
                texts = []
                for path in (made, made_catalogue):
                    with open(path, encoding="utf-8") as f:
                        texts.append(f.read())
                return out.returncode, out.stdout + out.stderr, texts
            if out.returncode == 0:
                with open(made_catalogue, encoding="utf-8") as f:
                    made_text = f.read()
                with open(paths["catalogue.md"], "w", encoding="utf-8") as f:
                    f.write(made_text if catalogue is None else catalogue)
            if page is not None:
                with open(made, "w", encoding="utf-8") as f:
                    f.write(page)
            out = subprocess.run([sys.executable, TOOL, "--cxx", CXX, "--check"] + sources +
                                 [paths["ops.def"], paths["ops_doc.md"], made], capture_output=True, text=True)
            return out.returncode, out.stdout + out.stderr, None

    def test_true_set_passes_and_makes_the_pages(self):
        rc, out, _ = self.run_tool()
        self.assertEqual(rc, 0, out)
        self.assertIn("6 forms of 5 operations described", out)
        rc, out, (page, catalogue) = self.run_tool(check=False)
        self.assertEqual(rc, 0, out)
        self.assertIn("long Start(const char* szSessionInfoXML, const char* szIDType, bool fNeedWorkitem);", page)
        self.assertIn("long Start(const char* szSessionInfoXML);", page)
        self.assertIn("static long Encrypt(const char* szOld, char* szNew);", page)
        self.assertIn("long GetOthers(const char* szSessionInfoXML, const char* szFilterXML, char** pszResultXML);",
                      page)
        self.assertIn("### GetThings, GetOthers", page)
        self.assertIn('<a id="getothers"></a>', page)
        self.assertIn("[AddThing](#addthing), [Encrypt](#encrypt)", page)
        self.assertNotIn("SoapAlone", page)
        self.assertIn("@rs not a fact", page, "a code block is not read for facts")
        # The facts come out of the code's tables.
        self.assertIn("| `szServerID` | server | the object's server |", page)
        self.assertIn("- **Ids**: `lFolderID` folder (the things' folder); `szServerID` server (the object's "
                      "server).", page)
        self.assertIn("- **Letters**: `eState` takes 'S' (`qzStateSuspended`), 'R' (`qzStateRunning`).", page)
        self.assertIn("- **Check-out first**: [`Start`](#start) with the folder's id.", page)
        self.assertIn("- **Right**: `AUTHID_ITEM_CREATE` (0x00000200) on the folder; without it 2508 "
                      "(`QZ_UNAUTHORIZED_ITEM_CREATE`).", page)
        # A bit without a code of its own is refused with the general code.
        self.assertIn("- **Right**: `AUTHID_ITEM_PUBLISH` (0x08000000) on the target; without it 2520 "
                      "(`QZ_UNAUTHORIZED_ACCESS`).", page)
        self.assertIn("- **Right**: `AUTHID_ITEM_PUBLISH` (0x08000000) read on the folder: the answer's flag; its "
                      "lack is not refused.", page)
        self.assertIn('- **Record set** `szThingXML`: `<QZRECORDSET NAME="QZThings" RECORD="thing">`, rows `<thing>`.'
                      ' The rows it takes: DIRTY="A" (add), DIRTY="M" (change)', page)
        self.assertIn('  | `Name` | on A rows | yes | its name |', page)
        self.assertIn("  | `ThingID` | yes | — | the thing's id |", page)
        self.assertIn("  | `Note` | — | — |  |", page)
        self.assertIn('- **Filter** `szFilterXML`: `RECORD="QZThing"`, read by `CMFQuery::MakeThings`. Needed: '
                      '`SERVERID`.', page)
        self.assertIn("  | `NAME` | — | a name: that thing |", page)
        self.assertIn("**Things** (`CMFQuery::MakeThings`; RECORD \"QZThing\")", catalogue)
        self.assertIn("| `SERVERID` | needed | the things' server |", catalogue)
        self.assertTrue(catalogue.endswith("<!-- end of the filter keys -->\n\n## After\n"))

    def test_each_fault_is_named(self):
        # (what changes, the changed parts, a text the output must hold)
        adding = DESCRIPTIONS.replace("@id lFolderID folder: the things' folder\n", "")
        cases = [
            ("an operation added to the table without its entry",
             {"table": TABLE + "QZ_FACADE_OP(Stop, (const char* szSessionInfoXML), (szSessionInfoXML), \"%s\", (x))\n"},
             "Stop(szSessionInfoXML): no description"),
            ("an overload without its entry", {"desc": DESCRIPTIONS.replace("### Start(szSessionInfoXML)\n", "")},
             "Start(szSessionInfoXML): no description"),
            ("an entry of no operation", {"desc": DESCRIPTIONS + "\n### Gone(szSessionInfoXML)\nWas here.\n"},
             "Gone is not an operation of the table"),
            ("an argument renamed in the table", {"table": TABLE.replace("szIDType", "szIdKind")},
             "the table's arguments of Start are (szSessionInfoXML, szIdKind, fNeedWorkitem)"),
            ("arguments in another order",
             {"desc": DESCRIPTIONS.replace("### Encrypt(szOld, szNew)", "### Encrypt(szNew, szOld)")},
             "Encrypt(szNew, szOld): the table's arguments of Encrypt are (szOld, szNew)"),
            ("a text naming an argument the operation does not have",
             {"desc": DESCRIPTIONS.replace("Local: `szOld`", "Local: `szOldText`")},
             "`szOldText` is not an argument of Encrypt"),
            ("an entry without text", {"desc": DESCRIPTIONS.replace("Local: `szOld` into `szNew`.\n", "")},
             "Encrypt has no description text"),
            ("an entry twice", {"desc": DESCRIPTIONS + "\n### Encrypt(szOld, szNew)\nAgain.\n"},
             "Encrypt(szOld, szNew) is described twice"),
            # The facts against the code's tables.
            ("a field the object catalogue does not hold",
             {"properties": PROPERTIES.replace("note:Note:T:255\n", "")},
             "@rs szThingXML: Note is not a field of QZThings in the object catalogue"),
            ("a field spelt otherwise than the catalogue",
             {"desc": DESCRIPTIONS.replace("  ThingID needed", "  THINGID needed")},
             "@rs szThingXML: the catalogue spells the field ThingID"),
            ("a record set the catalogue does not hold",
             {"properties": PROPERTIES.replace("[QZThings]", "[QZOtherThings]")},
             "@rs szThingXML: QZThings is not a record set of the object catalogue"),
            ("a record-set argument without its line",
             {"desc": DESCRIPTIONS.replace("@rs szThingXML QZThings rows=AM\n", "@rs szServerID QZThings\n")},
             "AddThing: the record set szThingXML has no @rs line"),
            ("a filter without its line", {"desc": DESCRIPTIONS.replace("@filter szFilterXML Things QZThing\n", "")},
             "GetThings: the filter szFilterXML has no @filter line"),
            ("a filter of a builder the key table does not hold",
             {"keys": KEYS.replace("QZ_LIST_BUILDER(Things,", "QZ_LIST_BUILDER(Objects,")},
             "@filter szFilterXML: Things is not a builder of the key table (Objects)"),
            ("a RECORD the builder does not take", {"keys": KEYS.replace('"QZThing", "every', '"QZObject", "every')},
             "the builder Things takes the RECORD QZObject, not QZThing"),
            ("a key the table gives a need it does not know",
             {"keys": KEYS.replace("QZ_KEY_OPTIONAL", "QZ_KEY_WANTED")},
             "key NAME of Things: need QZ_KEY_WANTED is none of"),
            ("a text naming a filter key the key table does not hold",
             {"keys": KEYS.replace('K(kSERVERID, "SERVERID"', 'K(kSERVERID, "SVRID"')},
             "`SERVERID` is no filter key of Things"),
            ("a list of filter keys that no longer is the key table's",
             {"catalogue": CATALOGUE.replace("<!-- end", "| `OLD` | — | gone |\n<!-- end")},
             "does not list the filter keys of"),
            ("an id argument without its kind", {"desc": adding},
             "AddThing: the id argument lFolderID has no kind"),
            ("a right the rights table does not hold", {"rights": RIGHTS.replace("AUTHID_ITEM_CREATE", "AUTHID_X")},
             "@right AUTHID_ITEM_CREATE: no such bit in the rights table"),
            ("a right without its refusal code",
             {"codes": CODES.replace("QZ_UNAUTHORIZED_ITEM_CREATE", "QZ_OTHER").replace("QZ_UNAUTHORIZED_ACCESS", "Q")},
             "@right AUTHID_ITEM_CREATE: the code table has no refusal for it"),
            ("a letter the enumeration does not hold", {"enums": ENUMS.replace("'R'", "'X'")},
             "@letters eState: 'R' is not a value of EnumState"),
            ("a check-out by no operation", {"desc": DESCRIPTIONS.replace("@checkout Start", "@checkout Begin")},
             "@checkout Begin: not an operation of the table"),
            ("a fact of no argument", {"desc": DESCRIPTIONS.replace("@id lFolderID", "@id lFolder")},
             "@id lFolder: not an argument of AddThing"),
        ]
        for what, changes, expected in cases:
            with self.subTest(what):
                rc, out, _ = self.run_tool(**changes)
                self.assertEqual(rc, 1, out)
                self.assertIn(expected, out)

    def test_stale_page_is_refused(self):
        rc, out, _ = self.run_tool(page="# an old page\n")
        self.assertEqual(rc, 1, out)
        self.assertIn("is not the page made from", out)

    def test_unreadable_tables_are_errors(self):
        for what, changes in (("operation table", {"table": "#error broken table\n"}),
                              ("key table", {"keys": "#error broken keys\n"})):
            with self.subTest(what):
                rc, out, _ = self.run_tool(**changes)
                self.assertEqual(rc, 1, out)
                self.assertIn("the preprocessor failed", out)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
