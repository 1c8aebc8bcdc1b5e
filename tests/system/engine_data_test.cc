// Process data of the engine on the real adapter and PostgreSQL: the lookup
// of a variable by name and scope over real instance rows (scalars, arrays
// with and without their own default, items under another letter, shared
// definition-wide and global values, data files present and absent), and
// the definition XML written into the definition tables (the golden
// document read and inserted, a modification applied by edit status, the
// info files it yields, and what a rollback leaves). The tables live in a
// schema of this test that the adapter's sessions see first.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/xml_codec.h"
#include "server/support/file_store.h"
#include "support/qztest.h"
#include "adapter_daemon_fixture.h"
#include "blank_rs_fixture.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs the engine in-process against adapter daemons started for each test, with a separate probe
// session preparing rows and reading results back. Setup builds a private schema, points the
// adapter login at it and launches the daemons; the tests then drive CQZEng through Start, one or
// more calls and End, where the code given to End decides between commit and rollback. Database
// results are read after End, because the probe is another session and sees committed rows.
// Effects on stored files may be queued, so file checks that depend on them come after
// DrainAfterCommitWork.
constexpr const char* kSvrID = "0000001001";
constexpr ULONG kProcID = 600;
constexpr ULONG kOrgProcDefID = 77;
constexpr ULONG kDefID = 8801;

std::string Golden(const std::string& name) { return qztest::SourceDir() + "/tests/golden/xml/" + name; }

// Fixture shared by both tests: it owns the schema, the daemons' directory contents and the
// connection identity that every CQZEng here is built from. Tests write and read tables through
// In(), so probe statements name the schema explicitly, while the adapter's sessions find it by
// search path.
class EngineDataTest : public AdapterDaemonTest {
 protected:
  EngineDataTest() : AdapterDaemonTest(SharedProgramDir()) {}

  void SetUp() override {
    // Skipping returns from SetUp before schema_ is set, but TearDown still runs, which is why it
    // checks the probe and the schema name before dropping anything.
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    EnterProgramDir();
    // The process id keeps test processes running side by side apart. Tests in one process reuse
    // the name, which works because TearDown drops the schema.
    schema_ = "qzt_data_" + std::to_string(getpid());
    // Unqualified table names resolve to this schema first and to public for whatever is not
    // created here. The login has to be written before the daemons launch.
    WriteLogin(LoginEntry(qztest::PgDsn() + " options='-csearch_path=" + schema_ + ",public'"));
    CopyFunctionFile();
    ASSERT_EQ(qztest::PgCreateSchema(schema_), "");
    OpenProbe();
    for (const char* t : {"procs", "rlvntdata", "drlvntdataval", "grlvntdata", "procdef", "actdef", "transdef",
                          "rlvntdatadef", "actappdef", "respgrpdef", "respdef"}) {
      // LIKE copies columns, defaults, checks and indexes but neither rows nor foreign keys, so
      // each table starts empty and rows can be inserted without their parents.
      Exec("CREATE TABLE " + schema_ + "." + t + " (LIKE public." + t + " INCLUDING ALL)");
    }
    qztest::WriteFile(dir_.file("dat/qzquery.dat"), qztest::ReadFile(qztest::BinDir() + "/dat/qzquery.dat"));
    // The connection count in the configuration and the one on the command line are both 4; change
    // them together.
    LaunchOnFifo("[SERVER]\nHOME=" + dir_.file("home") + "\nTEMP=" + dir_.file("tmp") +
                     "\n[XMLEncoding]\nENCODING_MODE=UTF-8\n[system]\nNUM_DB_CONNECTION=4\n",
                 {"-c", "4"});
    // Gunzip and the second test write scratch files straight into this directory, so it must
    // exist before a test body runs.
    fs::create_directories(dir_.file("tmp"));
    // id_ has no initializer, so it is cleared here before the two identifiers are filled in; the
    // other fields stay zero.
    std::memset(&id_, 0, sizeof id_);
    std::snprintf(id_.szSvrID, sizeof id_.szSvrID, "%s", kSvrID);
    std::snprintf(id_.szUsrID, sizeof id_.szUsrID, "%s", "0000000041");
  }

  void TearDown() override {
    // Queued file work is finished while the daemons and the program directory are still in place.
    // The schema is dropped after the daemons stop, so no adapter session can hold a lock on its
    // tables.
    qzeng::DrainAfterCommitWork();
    StopDaemons();
    if (probe_.IsOpen() && !schema_.empty()) Exec("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    LeaveProgramDir();
  }

  std::string In(const std::string& table) { return schema_ + "." + table; }

  // The blank record-set file of each table (as qzserd writes them).
  void WriteBlankFiles(std::initializer_list<const char*> tables) { qztest::WriteBlankRSFiles(tables); }
  // A stored data file (kind, first and second number) with a text.
  std::string StoreFile(int kind, ULONG first, ULONG second, const std::string& text) {
    // The path is derived from kind, server and the two numbers, as the engine's own files are, so
    // a test never spells out the storage layout. The directory depends on kind, server and first
    // number and must exist before the write.
    char path[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(kind, kSvrID, first, second, path);
    EXPECT_NE(path[0], '\0');
    MakeDirByType(kind, kSvrID, first);
    qztest::WriteFile(path, text);
    return path;
  }

  // The uncompressed text of a stored gzip file, "<missing>" without one.
  std::string Gunzip(const std::string& path) {
    // Returning a marker instead of failing lets one EXPECT_EQ check either a file's text or its
    // absence. EXPECT is used below because ASSERT macros cannot return from a function that
    // yields a string.
    if (!fs::exists(path)) return "<missing>";
    // One scratch name serves every call, so the text is read and the file removed before
    // returning.
    const std::string out = dir_.file("tmp/gunzipped");
    EXPECT_EQ(file_uncompress(path.c_str(), out.c_str()), 0u) << path;
    const std::string text = qztest::ReadFile(out);
    unlink(out.c_str());
    return text;
  }
  std::string InfoPath(int kind, ULONG first, ULONG key) {
    char path[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(kind, kSvrID, first, key, path);
    return path;
  }

  // Stays empty when SetUp skips, which tells TearDown that there is nothing to drop.
  std::string schema_;
  VY_CONNDATA id_;
};

// ---- variables ----------------------------------------------------------------

TEST_F(EngineDataTest, VariableLookupOverRealInstanceRows) {
  const std::string s = "'" + std::string(kSvrID) + "'";
  // orgprocdefid 77 ties the instance to its definition-wide values: a lookup in scope 'D' for
  // process 600 has to find the drlvntdataval rows stored under 77.
  Exec("INSERT INTO " + In("procs") + " (svrid, procid, name, state, orgprocdefid) VALUES (" + s + ", 600, 'p', 'R', 77)");
  struct Row {
    // Also the second number of the variable's data file: "app" has sequence 5 and its file is
    // stored under (600, 5).
    int seq;
    const char* name;
    const char* scope;  // nullptr: NULL
    const char* type;
    const char* value;
    // Names the shared row of a global variable; "limit" carries 900, the key of the grlvntdata
    // row and of its file.
    int grlvntdataid;
  };
  // An array row holds "(n)", or "(n)=[v]" with its own default, and a stored item is a separate
  // row named "#array.index". Item 3 of "nums" has no row and yields the number default "0", item
  // 3 of "nums7" yields "7", and item 1 of "nums" comes from "#nums.1". The "stale" values must
  // never be returned, since scopes 'D' and 'G' read the shared tables.
  const Row rows[] = {
      {1, "amount", "I", "N", "42", 0},
      {2, "when", "I", "D", "2024/01/02 03:04:05", 0},
      {3, "who", nullptr, "P", "[U]0000000042", 0},
      {4, "note", "I", "S", "hello", 0},
      {5, "app", "I", "A", "0000000501.2", 0},
      {6, "doc", "I", "F", "report.pdf", 0},
      {7, "contract", "I", "X", "<c/>", 0},
      {8, "nums", "I", "O", "(5)", 0},
      {9, "nums7", "I", "O", "(5)=[7]", 0},
      {10, "#nums.1", "I", "S", "eleven", 0},
      {11, "dates", "I", "E", "(2)", 0},
      {12, "apps", "I", "B", "(2)", 0},
      {13, "prtcps", "I", "Q", "(2)", 0},
      {14, "strs", "I", "T", "(2)=[dflt]", 0},
      {15, "xmls", "I", "Y", "(2)", 0},
      {16, "files", "I", "G", "(2)", 0},
      {17, "#files.1", "I", "F", "one.txt", 0},
      {18, "broken", "I", "O", "(2)=[5", 0},
      {19, "odd", "I", "Z", "?", 0},
      {20, "rate", "D", "N", "stale", 0},
      {21, "limit", "G", "X", "stale", 900},
      {22, "plain", "I", "X", "<p/>", 0},
      {23, "terms", "D", "X", "stale", 0},
  };
  for (const Row& r : rows) {
    // The text is joined into the SQL without escaping, so table entries must not contain a single
    // quote. A null scope becomes the bare keyword NULL, not a quoted string.
    Exec("INSERT INTO " + In("rlvntdata") + " (svrid, procid, rlvntdataseq, scope, valuetype, rlvntdataname, value, " +
         "grlvntdataid) VALUES (" + s + ", 600, " + std::to_string(r.seq) + ", " +
         (r.scope != nullptr ? "'" + std::string(r.scope) + "'" : std::string("NULL")) + ", '" + r.type + "', '" +
         r.name + "', '" + r.value + "', " + std::to_string(r.grlvntdataid) + ")");
  }
  // fileid, not the instance row's sequence, locates a definition-wide file: "terms" is sequence
  // 23, but its file is stored under (77, 4). "rate" has fileid 0 and yields no copy.
  Exec("INSERT INTO " + In("drlvntdataval") + " (svrid, orgprocdefid, rlvntdatadefname, valuetype, value, fileid) " +
       "VALUES (" + s + ", 77, 'rate', 'N', '3.5', 0), (" + s + ", 77, 'terms', 'X', '<t/>', 4)");
  Exec("INSERT INTO " + In("grlvntdata") + " (svrid, grlvntdataid, name, valuetype, value) VALUES (" + s +
       ", 900, 'limit', 'X', '<g/>')");
  // Data files: present for app, contract, the XML array, the file item,
  // the definition-wide and the global variable; absent for doc and plain.
  StoreFile(eRlvntData_AppDataFile, kProcID, 5, "application body");
  StoreFile(eRlvntData_AppDataFile, kProcID, 7, "<contract/>");
  // Stored under the array's sequence 15. "xmls" has no row for item 1, so the lookup returns an
  // empty value together with this file.
  StoreFile(eRlvntData_AppDataFile, kProcID, 15, "<array-file/>");
  // Belongs to the item row "#files.1" (17), not to the array row (16). Item 2 has no row, and a
  // file array has no default to give, so that case expects a type mismatch.
  StoreFile(eRlvntData_AppDataFile, kProcID, 17, "item one");
  StoreFile(eDRlvntData_AppDataFile, kOrgProcDefID, 4, "shared terms file");
  StoreFile(eGRlvntData_AppDataFile, 900, 0, "<global/>");

  struct Case {
    const char* name;
    const char* index;
    char scope;
    std::uint32_t rc;
    // The scope argument is both input and output: an empty scope comes back as 'I', also when the
    // lookup fails.
    char outScope;
    const char* type;
    const char* value;
    const char* file;  // nullptr: no copy
  } cases[] = {
      {"amount", "9", 'I', 0, 'I', "N", "42", nullptr},  // the index is ignored for a scalar
      {"when", "", 'I', 0, 'I', "D", "2024/01/02 03:04:05", nullptr},
      {"who", "", '\0', 0, 'I', "P", "[U]0000000042", nullptr},  // a NULL scope is 'I'
      {"note", "", 'I', 0, 'I', "S", "hello", nullptr},
      {"app", "", 'I', 0, 'I', "A", "0000000501.2", "application body"},
      {"doc", "", 'I', 0, 'I', "F", "report.pdf", nullptr},
      {"contract", "", 'I', 0, 'I', "X", "<c/>", "<contract/>"},
      {"plain", "", 'I', 0, 'I', "X", "<p/>", nullptr},
      {"nums", "3", 'I', 0, 'I', "N", "0", nullptr},
      {"nums7", "3", 'I', 0, 'I', "N", "7", nullptr},
      {"nums", "1", 'I', 0, 'I', "S", "eleven", nullptr},  // stored under another letter
      {"dates", "1", 'I', 0, 'I', "D", "1900/01/01 00:00:00", nullptr},
      {"apps", "1", 'I', 0, 'I', "A", "0000000000.0", nullptr},
      {"prtcps", "1", 'I', 0, 'I', "P", "[U]0", nullptr},
      {"strs", "1", 'I', 0, 'I', "S", "dflt", nullptr},
      {"xmls", "1", 'I', 0, 'I', "X", "", "<array-file/>"},  // the array's own file
      {"files", "2", 'I', QZ_ERROR_TYPE_MISMATCH, 'I', "", "", nullptr},
      {"files", "1", 'I', 0, 'I', "F", "one.txt", "item one"},
      {"broken", "1", 'I', QZ_ERROR_NOT_VALID_CHAR, 'I', "", "", nullptr},
      {"odd", "", 'I', QZ_ERROR_TYPE_MISMATCH, 'I', "", "", nullptr},
      {"rate", "", 'D', 0, 'D', "N", "3.5", nullptr},
      {"terms", "", 'D', 0, 'D', "X", "<t/>", "shared terms file"},
      {"rate", "", '\0', QZ_ERROR_NOT_FOUND_RLVNTDATA, 'I', "", "", nullptr},  // exists only as 'D'
      {"limit", "", 'G', 0, 'G', "X", "<g/>", "<global/>"},
      {"unknown", "", 'I', QZ_ERROR_NOT_FOUND_RLVNTDATA, 'I', "", "", nullptr},
  };
  std::vector<std::string> copies;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "[" + c.index + "] " + (c.scope ? std::string(1, c.scope) : "empty"));
    // A fresh engine per case keeps a lookup that ends with an error code from affecting the next
    // one.
    CQZEng eng(&id_);
    ASSERT_EQ(eng.Start(0, 1, 0), 0u) << Output();
    char scope = c.scope;
    char type = '\0';
    // The outputs start blank, so the failing cases, which expect empty type, value and file,
    // would show anything left behind by a failed lookup.
    std::vector<char> value(6001, '\0');
    char file[QZ_PATH_BUFFER_SIZE] = "";
    const std::uint32_t rc = eng.wGetRlvntDataValue(kProcID, c.name, c.index, &scope, &type, value.data(), file);
    // End hands back the code it was given, so the expected failures are compared with rc here and
    // not with zero.
    EXPECT_EQ(eng.End(rc, 1, 1, -1), rc);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(scope, c.outScope);
    // An unset type is mapped to an empty string first; a string holding one NUL character has
    // length 1 and would not equal "".
    EXPECT_EQ(type == '\0' ? std::string() : std::string(1, type), c.type);
    EXPECT_STREQ(value.data(), c.value);
    if (c.file == nullptr) {
      EXPECT_STREQ(file, "");
    } else {
      copies.push_back(file);
      EXPECT_EQ(qztest::ReadFile(file), c.file);
    }
  }
  // The copies are the caller's: the after-commit work left them.
  qzeng::DrainAfterCommitWork();
  for (const std::string& f : copies) {
    EXPECT_TRUE(fs::exists(f)) << f;
    unlink(f.c_str());
  }
}

// ---- definition XML -------------------------------------------------------------

TEST_F(EngineDataTest, DefinitionDocumentIntoTheTablesAndModifiedByEditStatus) {
  WriteBlankFiles({"procdef", "actdef", "transdef", "rlvntdatadef", "actappdef", "respgrpdef", "respdef", "conddef",
                  "excptdef"});
  std::string path = Golden("definition.xml");
  CEXMLFc x;
  // The second argument selects the source: 1 reads the file named by the buffer, 0 parses the
  // buffer itself, as the later documents do. The buffer is passed as writable characters, hence
  // the non-const string.
  ASSERT_EQ(x.XMLParse(path.data(), 1), 0u);
  {
    CQZEng eng(&id_);
    ASSERT_EQ(eng.Start(1, 1, 2), 0u) << Output();
    std::uint32_t rc = 0;
    for (UWORD code : {300, 305, 310, 320, 325, 335, 350, 480, 485}) {
      // The first failure stops further inserts but stays in rc, so the remaining codes report it
      // too and End receives it. The definition id is supplied by the caller and appears in every
      // row checked below.
      if (rc == 0) rc = x.AddRecordByXML(&eng, code, "ProcDefID", kDefID);
      EXPECT_EQ(rc, 0u) << code << "\n" << Output();
    }
    ASSERT_EQ(eng.End(rc, 1, 1, -1), 0u) << Output();
  }
  // ProbeRows joins columns with '|' and rows with ';', so the queries returning several rows need
  // an ORDER BY to compare reliably.
  EXPECT_EQ(ProbeRows("select svrid, procdefid, name, dscpt, orgprocdefid, ver, envtype, publicationstate, urgent, "
                 "instfldrid, archivefldrid, creator, creatorname, creationdtime from " + In("procdef")),
            "0000001001|8801|Order approval|Approves orders\r\nabove the limit|7700|1|O|P|F|31|32|0000000041|"
            "Ada Creator|2024/03/01 09:30:00");
  EXPECT_EQ(ProbeRows("select svrid, procdefid, actdefseq, name, type, dscpt, transtype, priority, cmpltopt from " +
                 In("actdef") + " order by actdefseq"),
            "0000001001|8801|1|Start|S|-|N|0|-;"
            "0000001001|8801|2|Approve order|P|Check the amount\r\nand approve|N|3|A;"
            "0000001001|8801|3|End|E|-|N|0|-");
  EXPECT_EQ(ProbeRows("select svrid, procdefid, transdefseq, name, fromnode, tonode, type, evalorder from " +
                 In("transdef") + " order by transdefseq"),
            "0000001001|8801|1|to approval|1|2|N|1;0000001001|8801|2|to end|2|3|N|1");
  EXPECT_EQ(ProbeRows("select procdefid, actdefseq, actappdefseq, updatable, initoption, procappdefseq, appver, appid from " +
                 In("actappdef")),
            "8801|2|1|T|N|1|2|501");
  EXPECT_EQ(ProbeRows("select procdefid, rlvntdatadefseq, rlvntdatadefname, scope, valuetype, value, dscpt from " +
                 In("rlvntdatadef") + " order by rlvntdatadefseq"),
            "8801|1|amount|I|N|0|Order amount;8801|2|items|I|T|(10)=[none]|Item names");
  EXPECT_EQ(ProbeRows("select procdefid, respgrpdefseq, name, dscpt from " + In("respgrpdef")),
            "8801|1|Decision|Approve or reject");
  EXPECT_EQ(ProbeRows("select procdefid, respgrpdefseq, respdefseq, disporder, name from " + In("respdef") +
                 " order by respdefseq"),
            "8801|1|1|1|Approve;8801|1|2|2|Reject");
  // The activity's info file, gunzipped, byte for byte; no file for the
  // transition's FileData1 nor for the activities without one.
  EXPECT_EQ(Gunzip(InfoPath(eActDef_InfoFile, kDefID, 2)), qztest::ReadFile(Golden("definition_actd2.txt")));
  EXPECT_FALSE(fs::exists(InfoPath(eActDef_InfoFile, kDefID, 1)));
  EXPECT_FALSE(fs::exists(InfoPath(eActDef_InfoFile, kDefID, 3)));

  // A modification: a changed activity with a new info file, a deleted one
  // (its stored file goes after the commit), a new one; a changed
  // transition; a deleted variable. Rows naming another definition or
  // server are kept to this one.
  qztest::WriteFile(dir_.file("tmp/actd3"), "old file of activity 3");
  // Planted so that deleting activity 3 has a file to remove; it must come after the check above
  // that none existed. Its directory is already there, since activity 2's info file shares kind,
  // server and definition.
  ASSERT_EQ(file_compress(dir_.file("tmp/actd3").c_str(), InfoPath(eActDef_InfoFile, kDefID, 3).c_str()), 0u);
  // A modified element changes just the columns it names: activity 2 keeps type P, and transition
  // 2 keeps FromNode 2 while ToNode goes from 3 to 4. "Modify" works like "M", a deletion needs
  // only the sequence, and an element without RecDirty is inserted.
  std::string mod =
      "<ProcessDefinition><ProcDef>"
      "<ActDef RecDirty=\"M\" ActDefSeq=\"2\" Name=\"Approve order v2\" FileData1=\"changed text\"/>"
      "<ActDef RecDirty=\"D\" ActDefSeq=\"3\"/>"
      "<ActDef ActDefSeq=\"4\" Name=\"Escalate\" Type=\"P\" ProcDefID=\"1\" SvrID=\"OTHERSERVR\"/>"
      "<TransDef RecDirty=\"Modify\" TransDefSeq=\"2\" ToNode=\"4\"/>"
      "<RlvntDataDef RecDirty=\"D\" RlvntDataDefSeq=\"2\"/>"
      "</ProcDef></ProcessDefinition>";
  ASSERT_EQ(x.XMLParse(mod.data(), 0), 0u);
  {
    CQZEng eng(&id_);
    ASSERT_EQ(eng.Start(1, 1, 2), 0u);
    std::uint32_t rc = 0;
    for (UWORD code : {305, 310, 350}) {
      // Code 305 handles the ActDef elements; 310 and 350 cover the transition and variable
      // elements between them.
      if (rc == 0) rc = x.ModRecordByXML(&eng, code, "ProcDefID", kDefID, 0);
      EXPECT_EQ(rc, 0u) << code << "\n" << Output();
    }
    ASSERT_EQ(eng.End(rc, 1, 1, -1), 0u);
  }
  // The deleted activity's file is removed by work queued at commit, so checking for "<missing>"
  // before this call could still find it.
  qzeng::DrainAfterCommitWork();
  EXPECT_EQ(ProbeRows("select svrid, procdefid, actdefseq, name, type from " + In("actdef") + " order by actdefseq"),
            "0000001001|8801|1|Start|S;0000001001|8801|2|Approve order v2|P;0000001001|8801|4|Escalate|P");
  EXPECT_EQ(ProbeRows("select transdefseq, fromnode, tonode from " + In("transdef") + " order by transdefseq"),
            "1|1|2;2|2|4");
  EXPECT_EQ(ProbeRows("select rlvntdatadefseq, rlvntdatadefname from " + In("rlvntdatadef")), "1|amount");
  EXPECT_EQ(Gunzip(InfoPath(eActDef_InfoFile, kDefID, 2)), "changed text");
  EXPECT_EQ(Gunzip(InfoPath(eActDef_InfoFile, kDefID, 3)), "<missing>");

  // Rolled back: the rows stay, a new info file is gone, a replaced one is
  // back as it was.
  std::string failing =
      "<d><ActDef RecDirty=\"M\" ActDefSeq=\"2\" Name=\"never\" FileData1=\"never written\"/>"
      "<ActDef ActDefSeq=\"5\" Name=\"never\" Type=\"P\" FileData1=\"new and gone\"/></d>";
  ASSERT_EQ(x.XMLParse(failing.data(), 0), 0u);
  {
    CQZEng eng(&id_);
    ASSERT_EQ(eng.Start(1, 1, 2), 0u);
    EXPECT_EQ(x.ModRecordByXML(&eng, 305, "ProcDefID", kDefID, 0), 0u) << Output();
    // Info files are written during the call, before End, so a rollback has to undo them on disk
    // as well as in the tables.
    EXPECT_EQ(Gunzip(InfoPath(eActDef_InfoFile, kDefID, 5)), "new and gone");
    EXPECT_EQ(eng.End(QZ_INVALID_VALUE, 1, 1, -1), QZ_INVALID_VALUE);
  }
  qzeng::DrainAfterCommitWork();
  EXPECT_EQ(ProbeRows("select actdefseq, name from " + In("actdef") + " order by actdefseq"),
            "1|Start;2|Approve order v2;4|Escalate");
  EXPECT_EQ(Gunzip(InfoPath(eActDef_InfoFile, kDefID, 5)), "<missing>");
  // The restored text is that of the last commit, neither "never written" nor the golden
  // document's original.
  EXPECT_EQ(Gunzip(InfoPath(eActDef_InfoFile, kDefID, 2)), "changed text");
}

}  // namespace
