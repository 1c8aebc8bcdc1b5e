// Files of definitions and instances and their sizes on real rows and
// files through the adapter: the paths of each kind of file, missing files
// counted but not sized, the size rows written in batches of 50, the
// definition walk committing once and the instance walk after each batch.
// The rows live in tables of this test's schema.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "adapter_daemon_fixture.h"
#include "common/runtime/file_type.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/coreservice/related_files.h"
#include "server/dbo/db_connection.h"
#include "server/support/file_store.h"
#include "support/qztest.h"

namespace {

// Checks the functions that list the files of a definition or an instance, and the walks that
// store their counts and total sizes. SetUp makes a schema for the test process, puts it first on
// the search path of the adapter's login, creates the tables there and then starts the daemon.
// Tests add rows with Insert and files with Make, call the code under test, and read stored
// results with One. Insert and One work over probe_, which does not need the daemons, while conn_
// is the adapter connection handed to the list functions.
constexpr const char* kSvr = "QZSVRFILE1";

// The expected paths come from the same function that names files for the server, so the tests pin
// down which files are listed and in what order, not how a path is spelled.
std::string PathOf(int type, const char* svr, ULONG a, ULONG b, int exists = 0) {
  char path[QZ_PATH_BUFFER_SIZE] = "";
  GetFileNameByType(type, svr, a, b, exists, path);
  return path;
}

// The list is one block of count slots, each kRelatedFilePathSize bytes wide and holding a path
// that ends at its NUL. Slot 2, for example, starts at 2 * kRelatedFilePathSize. With count 0 the
// pointer is never touched.
std::vector<std::string> Paths(ULONG count, LPSBYTE list) {
  std::vector<std::string> out;
  for (ULONG i = 0; i < count; ++i) out.emplace_back(list + i * kRelatedFilePathSize);
  return out;
}

class RelatedFiles : public AdapterDaemonTest {
 protected:
  RelatedFiles() : AdapterDaemonTest(SharedProgramDir()) {}

  void SetUp() override {
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    EnterProgramDir();
    // The process id keeps test programs that run at the same time out of each other's tables.
    schema_ = "qzt_rfile_" + std::to_string(getpid());
    // The search path goes into the login because the walks take no connection from the test;
    // setting it on conn_ alone would not reach their sessions.
    WriteLogin(LoginEntry(qztest::PgDsn() + " options='-csearch_path=" + schema_ + ",public'"));
    CopyFunctionFile();
    qztest::WriteFile(dir_.file("dat/qzquery.dat"), qztest::ReadFile(qztest::BinDir() + "/dat/qzquery.dat"));
    ASSERT_EQ(qztest::PgCreateSchema(schema_), "");
    OpenProbe();
    // The columns the file lists read, and the size tables as shipped.
    const std::string id = "svrid char(10) NOT NULL, ";
    // Each entry is a table name with its column list, ready to follow the schema name in CREATE
    // TABLE.
    for (const std::string& t :
         {"procdef (" + id + "procdefid integer)", "actdef (" + id + "procdefid integer, actdefseq integer)",
          "prtcpdef (" + id + "procdefid integer, actdefseq integer, prtcpdefseq integer, existscriptfile char(1), mapid integer)",
          "conddef (" + id + "procdefid integer, conddefseq integer)", "procs (" + id + "procid integer)",
          "witem (" + id + "procid integer, witemseq integer)", "act (" + id + "procid integer, actseq integer)",
          "attach (" + id + "procid integer, attachseq integer, mapid integer)",
          "witemapp (" + id + "procid integer, witemseq integer, witemappseq integer, mapid integer)",
          "prtcp (" + id + "procid integer, actseq integer, prtcpseq integer, existscriptfile char(1), mapid integer)",
          "cond (" + id + "procid integer, condseq integer)"}) {
      Exec("CREATE TABLE " + schema_ + "." + t);
    }
    // Copies the tables in public with their defaults, constraints and indexes, so public must
    // already have them. Without the copies, names would fall through the search path to the
    // shared tables.
    for (const char* t : {"procdeffileinfo", "procfileinfo"}) {
      Exec("CREATE TABLE " + schema_ + "." + t + " (LIKE public." + t + " INCLUDING ALL)");
    }
    std::filesystem::create_directories(dir_.file("home"));
    LaunchOnFifo("[SERVER]\nHOME=" + dir_.file("home") + "\nTEMP=" + dir_.file("tmp") +
                 "\n[system]\nNUM_DB_CONNECTION=3\n");
    conn_ = std::make_unique<CDConnection>();
    ASSERT_EQ(conn_->OpenSession(nullptr), 0u);
  }
  void TearDown() override {
    // TearDown also runs after a skip or failure in SetUp, when conn_ may be null and schema_
    // empty. The session is closed while the daemon can still answer, and the schema is dropped
    // after the daemons stop, so that no adapter session holds a lock the drop would wait for.
    if (conn_) conn_->CloseSession();
    conn_.reset();
    StopDaemons();
    if (probe_.IsOpen() && !schema_.empty()) Exec("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    LeaveProgramDir();
  }
  void Insert(const std::string& table, const std::string& cols, const std::string& values) {
    Exec("INSERT INTO " + schema_ + "." + table + " (" + cols + ") VALUES " + values);
  }
  // A file of n bytes at the path (its directories made).
  static void Make(const std::string& path, std::size_t n) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    qztest::WriteFile(path, std::string(n, 'x'));
  }
  std::string One(const std::string& sql) {
    qzdb::Statement st(probe_);
    st.Prepare(sql);
    EXPECT_EQ(st.Execute(), qzdb::DbResult::kOk) << sql << ": " << probe_.ErrorText();
    qzdb::RowBatch b;
    st.Fetch(1, b);
    return b.rows() > 0 ? std::string(b.value(0, 0)) : std::string("<none>");
  }

  std::string schema_;
  // Made once the program directory is set (a connection reads it).
  std::unique_ptr<CDConnection> conn_;
};

TEST_F(RelatedFiles, PathsOfEachKindOfFile) {
  // A bare definition: its flow diagram and definition XML.
  ULONG count = 9;
  LPSBYTE list = nullptr;
  // Definition 10 has no rows in any table and no files, yet its two fixed paths are listed.
  ASSERT_EQ(GetAllDefRelatedFiles(conn_.get(), kSvr, 10, &count, &list), 0u);
  EXPECT_EQ(Paths(count, list), (std::vector<std::string>{PathOf(eProcDef_FlowDgrmFile, kSvr, 10, 10),
                                                          PathOf(eProcDef_DefXMLFile, kSvr, 10, 10)}));
  // The list is allocated by the call and freed by the caller, before the next call overwrites the
  // pointer.
  VyFree(list);

  // The SQL spells out the value of kSvr. Its ten characters fill char(10) exactly, so no padding
  // comes into play.
  Insert("actdef", "svrid, procdefid, actdefseq", "('QZSVRFILE1', 11, 1), ('QZSVRFILE1', 11, 2)");
  // The first row is listed under its mapid 31, not its sequence number 1. The second has
  // existscriptfile 'F' and adds no path, although it has a mapid. Definition 11 thus has 2 fixed
  // paths, 2 activities, 1 script and 1 condition.
  Insert("prtcpdef", "svrid, procdefid, actdefseq, prtcpdefseq, existscriptfile, mapid",
         "('QZSVRFILE1', 11, 2, 1, 'T', 31), ('QZSVRFILE1', 11, 2, 2, 'F', 32)");
  Insert("conddef", "svrid, procdefid, conddefseq", "('QZSVRFILE1', 11, 4)");
  ASSERT_EQ(GetAllDefRelatedFiles(conn_.get(), kSvr, 11, &count, &list), 0u);
  EXPECT_EQ(Paths(count, list),
            (std::vector<std::string>{PathOf(eProcDef_FlowDgrmFile, kSvr, 11, 11), PathOf(eProcDef_DefXMLFile, kSvr, 11, 11),
                                      PathOf(eActDef_InfoFile, kSvr, 11, 1), PathOf(eActDef_InfoFile, kSvr, 11, 2),
                                      PathOf(ePrtcpDef_ScriptFile, kSvr, 11, 31),
                                      PathOf(eCondDef_ScriptFile, kSvr, 11, 4)}));
  VyFree(list);

  // An instance with 5 work items: 3 fixed paths and 5, over 7 slots.
  Insert("witem", "svrid, procid, witemseq", "('QZSVRFILE1', 20, 1), ('QZSVRFILE1', 20, 2), ('QZSVRFILE1', 20, 3),"
                                             " ('QZSVRFILE1', 20, 4), ('QZSVRFILE1', 20, 5)");
  ASSERT_EQ(GetAllArchiveRelatedFiles(conn_.get(), kSvr, 20, &count, &list), 0u);
  // Fatal, because the checks below index the list up to 7.
  ASSERT_EQ(count, 8u);
  EXPECT_EQ(Paths(count, list)[2], PathOf(eProc_RepSignFile, kSvr, 20, 20));
  EXPECT_EQ(Paths(count, list)[7], PathOf(eWitem_InfoFile, kSvr, 20, 5));
  VyFree(list);

  Insert("act", "svrid, procid, actseq", "('QZSVRFILE1', 21, 3)");
  // The second attachment has mapid 0 and gets no path.
  Insert("attach", "svrid, procid, attachseq, mapid", "('QZSVRFILE1', 21, 1, 41), ('QZSVRFILE1', 21, 2, 0)");
  // Two work items share mapid 51, and the file is listed once.
  Insert("witemapp", "svrid, procid, witemseq, witemappseq, mapid", "('QZSVRFILE1', 21, 1, 1, 51), ('QZSVRFILE1', 21, 2, 1, 51)");
  Insert("prtcp", "svrid, procid, actseq, prtcpseq, existscriptfile, mapid", "('QZSVRFILE1', 21, 3, 1, 'T', 61)");
  Insert("cond", "svrid, procid, condseq", "('QZSVRFILE1', 21, 7)");
  ASSERT_EQ(GetAllArchiveRelatedFiles(conn_.get(), kSvr, 21, &count, &list), 0u);
  // Three fixed paths and one for each of the five tables filled above make 8. The attachment's
  // path is the one built with exists set to 1.
  EXPECT_EQ(Paths(count, list),
            (std::vector<std::string>{PathOf(eProc_FlowDgrmFile, kSvr, 21, 21), PathOf(eProc_DefXMLFile, kSvr, 21, 21),
                                      PathOf(eProc_RepSignFile, kSvr, 21, 21), PathOf(eAct_InfoFile, kSvr, 21, 3),
                                      PathOf(eAttach_File, kSvr, 21, 41, 1), PathOf(eWitemApp_File, kSvr, 21, 51),
                                      PathOf(ePrtcp_ScriptFile, kSvr, 21, 61), PathOf(eCond_ScriptFile, kSvr, 21, 7)}));
  // Sizes: only files that exist count.
  Make(PathOf(eProc_FlowDgrmFile, kSvr, 21, 21), 100);
  Make(PathOf(eCond_ScriptFile, kSvr, 21, 7), 23);
  // 100 + 23; the other six paths have no file made for them and add nothing.
  EXPECT_EQ(RelatedFilesSize(count, list), 123u);
  VyFree(list);

  // A failed query: count 0 and no list.
  Exec("ALTER TABLE " + schema_ + ".cond RENAME COLUMN condseq TO gone");
  count = 5;
  // Not a valid address, so the call must overwrite it without reading or freeing it.
  list = reinterpret_cast<LPSBYTE>(1);
  EXPECT_NE(GetAllArchiveRelatedFiles(conn_.get(), kSvr, 21, &count, &list), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(list, nullptr);
}

TEST_F(RelatedFiles, WalksWriteSizeRowsInBatches) {
  // 120 definitions (three batches: 50, 50, 20); definition 7 has files.
  std::string defs, procs;
  // Builds one VALUES list for each table with ids 1 to 120; every entry but the first has a comma
  // before it.
  for (int i = 1; i <= 120; ++i) {
    defs += std::string(i > 1 ? "," : "") + "('QZSVRFILE1', " + std::to_string(i) + ")";
    procs += std::string(i > 1 ? "," : "") + "('QZSVRFILE1', " + std::to_string(i) + ")";
  }
  Insert("procdef", "svrid, procdefid", defs);
  Insert("procs", "svrid, procid", procs);
  Insert("actdef", "svrid, procdefid, actdefseq", "('QZSVRFILE1', 7, 1)");
  Make(PathOf(eProcDef_FlowDgrmFile, kSvr, 7, 7), 1000);
  Make(PathOf(eActDef_InfoFile, kSvr, 7, 1), 24);
  Insert("witem", "svrid, procid, witemseq", "('QZSVRFILE1', 9, 1)");
  Make(PathOf(eWitem_InfoFile, kSvr, 9, 1), 77);
  // A stale row goes.
  Insert("procdeffileinfo", "svrid, procdefid, filesize, filecount", "('OLD0000000', 1, 1, 1)");

  ASSERT_EQ(DBUpdateDefRelatedFileSize("key", "QZM0000001", "127.0.0.1"), 0u);
  // 120 and not 121, since the row of the other server id is gone as well.
  EXPECT_EQ(One("SELECT count(*) FROM " + schema_ + ".procdeffileinfo"), "120");
  // 1000 + 24 bytes over three paths: the definition XML was never made, so it counts as a file
  // but adds no size.
  EXPECT_EQ(One("SELECT filesize || '|' || filecount FROM " + schema_ + ".procdeffileinfo WHERE procdefid = 7"),
            "1024|3");
  EXPECT_EQ(One("SELECT filesize || '|' || filecount FROM " + schema_ + ".procdeffileinfo WHERE procdefid = 8"),
            "0|2");
  ASSERT_EQ(DBUpdateProcRelatedFileSize("key", "QZM0000001", "127.0.0.1"), 0u);
  EXPECT_EQ(One("SELECT count(*) FROM " + schema_ + ".procfileinfo"), "120");
  // Three fixed paths and one work item make 4, and only the work item's file exists.
  EXPECT_EQ(One("SELECT filesize || '|' || filecount FROM " + schema_ + ".procfileinfo WHERE procid = 9"), "77|4");

  // A row that cannot be written in the third batch: the definition walk
  // commits nothing of its run, the instance walk keeps its first batches.
  Exec("ALTER TABLE " + schema_ + ".procdeffileinfo ADD CONSTRAINT not110 CHECK (procdefid <> 110) NOT VALID");
  Exec("ALTER TABLE " + schema_ + ".procfileinfo ADD CONSTRAINT not110 CHECK (procid <> 110) NOT VALID");
  EXPECT_NE(DBUpdateDefRelatedFileSize("key", "QZM0000001", "127.0.0.1"), 0u);
  // The 120 rows of the first run are gone too: clearing them outlasts the failure, while none of
  // the new rows do.
  EXPECT_EQ(One("SELECT count(*) FROM " + schema_ + ".procdeffileinfo"), "0");
  EXPECT_NE(DBUpdateProcRelatedFileSize("key", "QZM0000001", "127.0.0.1"), 0u);
  // Batches 1 to 50 and 51 to 100 were committed. Row 110 falls in the third, so 101 to 109 are
  // lost with it.
  EXPECT_EQ(One("SELECT count(*) FROM " + schema_ + ".procfileinfo"), "100");
}

}  // namespace
