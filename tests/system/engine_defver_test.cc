// Definition families after registration, on the real adapter and
// PostgreSQL: modification into new versions (latest marks, the check-out
// moving, creator data carried, files per version, meta-data files carried
// or replaced, refusals that change nothing, two modifications at once),
// the latest mark moved back, publication states, deletion per
// environment, moves and copies of several families, and the consistency
// check of a list document. The tables live in a schema of this test that
// the adapter's sessions see first.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/qzeng.h"
#include "server/support/file_store.h"
#include "server/support/server_info.h"
#include "server/support/user_auth_cache.h"
#include "support/qztest.h"
#include "adapter_daemon_fixture.h"
#include "blank_rs_fixture.h"

namespace {

namespace fs = std::filesystem;

// One server id serves every seeded row, the identity built by Identity() and the stored-file
// paths, so rows and files written by different helpers meet under the same key.
constexpr const char* kSvrID = "0000001001";
constexpr const char* kUsrID = "0000000041";
constexpr const char* kOtherUsrID = "0000000042";
// Folders 31 and 33 are seeded with prjid 0 and folders 34 and 35 with prjid 7. The folder, not
// the EnvType of the uploaded document, settles the environment: Register sends "P" for each
// family, yet the one in folder 31 is later found as 'O'.
constexpr ULONG kFldrID = 31;
constexpr ULONG kOtherFldrID = 33;
constexpr ULONG kPrjFldrID = 34;
constexpr ULONG kOtherPrjFldrID = 35;

// This list drives both the private tables and the blank record-set files. A table missing here
// would resolve to public through the search path, so its rows would be shared with other users of
// that database and would outlive the test.
const char* const kTables[] = {"procdef",  "actdef",     "transdef",   "procappdef", "actappdef",  "conddef",
                               "eventdef", "actloopdef", "excptdef",   "prtcpdef",   "paramdef",   "rlvntdatadef",
                               "respgrpdef", "respdef",  "mdatadef",   "cpdef",      "apptmplt",   "member",
                               "fldrlist",     "fldrmemberlist",   "fldrmanagerlist",   "id",         "grlvntdata", "jobtitle",
                               "procs",    "act",        "trans",      "procapp",    "actapp",     "cond",
                               "excpt",    "prtcp",      "param",      "rlvntdata",  "mdata",      "cp",
                               "respgrp",  "resp",       "event",      "actloop",    "witem",      "deadline",
                               "attach"};

class DefVersionTest : public AdapterDaemonTest {
 protected:
  DefVersionTest() : AdapterDaemonTest(SharedProgramDir()) {}

  void SetUp() override {
    // The skip leaves before schema_ is set and the probe is opened. It returns from this SetUp
    // only, so derived fixtures must test IsSkipped() themselves, and TearDown still runs.
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    EnterProgramDir();
    // The process id keeps test processes that share one database apart. Tests within one process
    // reuse the name, which works because TearDown drops the schema.
    schema_ = "qzt_dver_" + std::to_string(getpid());
    // The login entry itself carries the search path, so unqualified table names in the adapter's
    // sessions reach this schema first. The public schema stays second for whatever is not copied.
    WriteLogin(LoginEntry(qztest::PgDsn() + " options='-csearch_path=" + schema_ + ",public'"));
    CopyFunctionFile();
    ASSERT_EQ(qztest::PgCreateSchema(schema_), "");
    OpenProbe();
    // LIKE ... INCLUDING ALL copies columns, defaults, constraints and indexes but not triggers or
    // foreign keys. That is why the trigger on procappdef is created by hand below; its function
    // stays in public.
    for (const char* t : kTables) Exec("CREATE TABLE " + In(t) + " (LIKE public." + t + " INCLUDING ALL)");
    Exec("CREATE TRIGGER procappdef_app_check BEFORE INSERT OR UPDATE OF appid ON " + In("procappdef") +
         " FOR EACH ROW EXECUTE FUNCTION public.qz_procappdef_app_check()");
    // Both names matter later: "Ada Creator" is what the modification test expects in creatorname
    // and modifiername of a new version.
    for (const char* m : {kUsrID, kOtherUsrID}) {
      Exec("INSERT INTO " + In("member") + " (memberid, name, type, state, deptname) VALUES ('" + m + "', '" +
           (std::string(m) == kUsrID ? "Ada Creator" : "Bob Other") + "', 'U', 'N', 'Sales')");
    }
    // New definition ids follow the ids the tests register by hand.
    Exec("INSERT INTO " + In("id") + " (svrid, keystr, lastid) VALUES ('" + kSvrID + "', 'ProcessDefinitionID', 1000)");
    // Id 501 is inserted without an envtype. The consistency test adds 502 with envtype 'P' beside
    // it, so that its list can ask for both ids in several environments.
    Exec("INSERT INTO " + In("apptmplt") + " (svrid, appid, orgappid, name) VALUES ('" + kSvrID + "', 501, 501, 'f')");
    // Folder 32 is left out on purpose of this list: the consistency check asks for it as a folder
    // that has no row.
    for (ULONG f : {kFldrID, kOtherFldrID, kPrjFldrID, kOtherPrjFldrID}) {
      Exec("INSERT INTO " + In("fldrlist") + " (svrid, fldrid, type, name, prjid) VALUES ('" + kSvrID + "', " +
           std::to_string(f) + ", 'F', 'f', " + (f == kPrjFldrID || f == kOtherPrjFldrID ? "7" : "0") + ")");
    }
    for (const char* f : {"dat/qzquery.dat", "dat/properties.dat"}) {
      qztest::WriteFile(dir_.file(f), qztest::ReadFile(qztest::BinDir() + "/" + f));
    }
    // The stored files must start empty, because the schema is new and the ids repeat from test to
    // test. A leftover file of version 100 would spoil StoreListing and the checks that a file is
    // absent.
    fs::remove_all(dir_.file("home"));
    // Launching comes after the login file, the schema, the tables and the dat files are in place,
    // since the daemon and its sessions are to work with them from the start.
    LaunchOnFifo("[SERVER]\nHOME=" + dir_.file("home") + "\nTEMP=" + dir_.file("tmp") + "\nQUEUE=" +
                     dir_.file("queue") + "\n[XMLEncoding]\nENCODING_MODE=UTF-8\n[system]\nNUM_DB_CONNECTION=6\n",
                 {"-c", "6"});
    fs::create_directories(dir_.file("tmp"));
    fs::create_directories(dir_.file("up"));
    WriteBlankFiles();
    id_ = Identity(kUsrID);
  }

  // The order counts: queued after-commit work is finished first, then the daemons stop so that
  // their sessions no longer hold the tables, and then the schema is dropped. The two conditions
  // cover a SetUp that was skipped or failed before the probe opened.
  void TearDown() override {
    qzeng::DrainAfterCommitWork();
    StopDaemons();
    if (probe_.IsOpen() && !schema_.empty()) Exec("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    LeaveProgramDir();
  }

  // The structure is cleared first so that every field other than the two ids is zero; snprintf
  // bounds each copy and ends it with a null byte.
  static VY_CONNDATA Identity(const char* usr) {
    VY_CONNDATA id;
    std::memset(&id, 0, sizeof id);
    std::snprintf(id.szSvrID, sizeof id.szSvrID, "%s", kSvrID);
    std::snprintf(id.szUsrID, sizeof id.szUsrID, "%s", usr);
    return id;
  }

  // Setup and probe statements name the schema explicitly, so they reach the test's copy of a
  // table whatever search path the probe session has.
  std::string In(const std::string& table) { return schema_ + "." + table; }

  void WriteBlankFiles() { qztest::WriteBlankRSFiles(kTables); }
  // The meaning of the two numbers depends on the kind. Files of a whole version take its id
  // twice, as in (v2, v2), while a meta-data or activity file takes the version id and then the
  // sequence within it, as in (v2, 1).
  std::string Stored(int kind, ULONG first, ULONG second) {
    char path[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(kind, kSvrID, first, second, path);
    return path;
  }

  // Rights are a bit mask stored as a decimal number: 0x800 | 0x200 is written as 2560. The row
  // goes in by plain SQL, so a test that later takes rights away the same way also calls
  // SetFolderVersion before it expects the refusal.
  void Grant(ULONG fldrID, unsigned auth, const char* usr = kUsrID) {
    Exec("INSERT INTO " + In("fldrmemberlist") + " (svrid, fldrid, memberid, type, auth) VALUES ('" + kSvrID + "', " +
         std::to_string(fldrID) + ", '" + usr + "', 'U', " + std::to_string(auth) + ")");
  }

  // The registration document with the version, name and environment given
  // (and rows added at the end of its ProcDef), gzip-compressed into the
  // upload directory.
  std::string Doc(int ver, const std::string& name = "Order approval", const char* env = "P",
                  const std::string& moreRows = "") {
    // The golden document must contain both search texts, because replace throws when find returns
    // npos. The lengths are those of the old texts: 8 for the version attribute with its leading
    // space and 14 for the name. Just the first occurrence of each is changed.
    std::string text = qztest::ReadFile(qztest::SourceDir() + "/tests/golden/xml/regist_definition.xml");
    text.replace(text.find(" Ver=\"1\""), 8, " Ver=\"" + std::to_string(ver) + "\" EnvType=\"" + env + "\"");
    text.replace(text.find("Order approval"), 14, name);
    text.insert(text.find("</ProcDef>"), moreRows);
    // The counter gives every document its own file, so a test can hold several at once. It is not
    // synchronised, which is why the concurrent test builds its documents before it starts
    // threads.
    const std::string plain = dir_.file("up/doc_" + std::to_string(++docs_) + ".xml");
    qztest::WriteFile(plain, text);
    const std::string gz = plain + ".gz";
    // EXPECT is used here because the ASSERT macros return without a value and so do not compile
    // in a function that returns one.
    EXPECT_EQ(file_compress(plain.c_str(), gz.c_str()), 0u);
    return gz;
  }

  // wRegistProcDef in a transaction of its own with the given id; a meta-data
  // file of sequence 1 goes with it.
  std::uint32_t Register(ULONG defID, ULONG fldrID, const std::string& name = "Order approval") {
    // wRegistProcDef is called between Start and End, whereas ModifyProcDef and DeleteProcDef are
    // called without them. No right is needed on this path: DownloadTest registers before any
    // Grant. The first version's id is also the family id, so family 100 starts with version 100.
    CQZEng eng(&id_);
    EXPECT_EQ(eng.Start(1, 1, 0), 0u) << Output();
    VY_DEFDATA def;
    std::memset(&def, 0, sizeof def);
    std::snprintf(def.szFldrSvrID, sizeof def.szFldrSvrID, "%s", kSvrID);
    def.ulFldrID = fldrID;
    std::snprintf(def.szXMLFile, sizeof def.szXMLFile, "%s", Doc(1, name).c_str());
    // The upload path is the same on each call, but the content names the definition. A later
    // "flow of 100" therefore proves which version's file was stored, carried or returned.
    qztest::WriteFile(dir_.file("up/flow_reg"), "flow of " + std::to_string(defID));
    std::snprintf(def.szFlowDgrmFile, sizeof def.szFlowDgrmFile, "%s", dir_.file("up/flow_reg").c_str());
    VY_WFILE meta[1];
    std::memset(meta, 0, sizeof meta);
    // The file id is the meta-data sequence, and it comes back as the second number of the stored
    // path, as in Stored(eMDataDef_DataFile, 100, 1).
    meta[0].ulFileID = 1;
    qztest::WriteFile(dir_.file("up/meta_reg"), "terms of " + std::to_string(defID));
    std::snprintf(meta[0].szFileName, sizeof meta[0].szFileName, "%s", dir_.file("up/meta_reg").c_str());
    const std::uint32_t rc = eng.wRegistProcDef(&def, defID, 1, meta, nullptr);
    // End receives the result of the registration, and the drain comes after it because work
    // queued for after the commit has to finish before a test looks at the file store.
    eng.End(rc, 1, 1, -1);
    qzeng::DrainAfterCommitWork();
    return rc;
  }

  std::uint32_t Modify(const VY_CONNDATA& who, ULONG org, const std::string& doc, ULONG* newID,
                       const std::string& flow = "", ULONG metaCnt = 0, VY_WFILE* meta = nullptr,
                       const std::string& modDoc = "") {
    // The request names kPrjFldrID in each case; a test that needs another folder builds its own
    // engine. Empty strings stand for no flow diagram and no modification document, and the drain
    // lets file work finish before the caller compares the store.
    CQZEng eng(&who);
    const std::uint32_t rc = eng.ModifyProcDef(kSvrID, kPrjFldrID, org, doc.c_str(), flow.c_str(), modDoc.c_str(),
                                               metaCnt, meta, newID);
    qzeng::DrainAfterCommitWork();
    return rc;
  }

  // Version rows of a family: id, ver, isfinal, checkoutusr, preprocdefid.
  std::string Versions(ULONG org) {
    // Fields are joined by '|' and rows by ';', so a fresh family reads "100|1|T||0". coalesce
    // makes a null holder and an empty one look alike. Ordering by id is also ordering by age,
    // since generated ids start above those the tests choose.
    return ProbeRows("SELECT procdefid, ver, isfinal, coalesce(checkoutusr, ''), preprocdefid FROM " + In("procdef") +
                     " WHERE orgprocdefid = " + std::to_string(org) + " ORDER BY procdefid");
  }
  // Taken before and after a refused call, these counts show that no row was added or left behind
  // in the main definition tables. They don't show changed values, so tests that care about marks
  // also compare Versions().
  std::string Counts() {
    std::string out;
    for (const char* t : {"procdef", "actdef", "transdef", "procappdef", "prtcpdef", "rlvntdatadef", "mdatadef"}) {
      out += std::string(t) + "=" + ProbeRows("SELECT count(*) FROM " + In(t)) + " ";
    }
    return out;
  }
  // The paths are sorted because directory iteration has no fixed order. Paths under system and
  // userauth are left out, so the listing compares the remaining store alone; it holds names, not
  // contents.
  std::string StoreListing() {
    std::string out;
    if (!fs::exists(dir_.file("home"))) return out;
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir_.file("home"))) {
      const std::string p = e.path().string();
      if (e.is_regular_file() && p.find("/system/") == std::string::npos && p.find("/userauth/") == std::string::npos) {
        files.push_back(p);
      }
    }
    std::sort(files.begin(), files.end());
    for (const std::string& f : files) out += f + "\n";
    return out;
  }

  std::string schema_;
  VY_CONNDATA id_;
  int docs_ = 0;
};

// ---- modification -----------------------------------------------------------

TEST_F(DefVersionTest, ModifyMakesVersionsAndMovesMarksAndCheckOut) {
  Grant(kPrjFldrID, 0x800 | 0x200);
  ASSERT_EQ(Register(100, kPrjFldrID), 0u) << Output();
  // A fixed past time makes the carried creation time recognisable: a new version that took the
  // current time instead would fail the comparison below.
  Exec("UPDATE " + In("procdef") + " SET creationdtime = '2024/01/02 03:04:05'");
  const std::string before = Counts(), files = StoreListing();

  // Nobody holds the family, another member holds it: nothing changes.
  ULONG newID = 0;
  // The same document is sent in both refused calls and in the one that succeeds, so just the
  // checkoutusr value decides between them.
  EXPECT_EQ(Modify(id_, 100, Doc(1), &newID), QZ_NOT_CHECKOUT_USER);
  Exec("UPDATE " + In("procdef") + " SET checkoutusr = '" + kOtherUsrID + "'");
  EXPECT_EQ(Modify(id_, 100, Doc(1), &newID), QZ_ERROR_ALREADY_CHECKOUT);
  EXPECT_EQ(newID, 0u);
  EXPECT_EQ(Counts(), before);
  EXPECT_EQ(StoreListing(), files);
  EXPECT_EQ(Versions(100), std::string("100|1|T|") + kOtherUsrID + "|0");

  // The holder modifies: a new version with the flow diagram, the
  // meta-data file carried over.
  Exec("UPDATE " + In("procdef") + " SET checkoutusr = '" + kUsrID + "'");
  qztest::WriteFile(dir_.file("up/flow1"), "flow v2");
  ASSERT_EQ(Modify(id_, 100, Doc(1), &newID, dir_.file("up/flow1")), 0u) << Output();
  const ULONG v2 = newID;
  ASSERT_GT(v2, 100u);
  // With N for the new id the family reads 100|1|F||0 and N|2|T|0000000041|100: the old row loses
  // the latest mark and its holder, the new one gains both and points back to version 100.
  EXPECT_EQ(Versions(100), "100|1|F||0;" + std::to_string(v2) + "|2|T|" + kUsrID + "|100");
  // Creator and creation time come from the old version, the modifier from the caller. The
  // modification time can't be predicted, so the query reduces it to "not empty", which prints as
  // t.
  EXPECT_EQ(ProbeRows("SELECT orgprocdefid, envtype, prjfldrid, creator, creatorname, creationdtime, modifier, "
                      "modifiername, modifydtime <> '' FROM " + In("procdef") + " WHERE procdefid = " +
                      std::to_string(v2)),
            std::string("100|P|34|") + kUsrID + "|Ada Creator|2024/01/02 03:04:05|" + kUsrID + "|Ada Creator|t");
  EXPECT_EQ(ProbeRows("SELECT count(*) FROM " + In("actdef") + " WHERE procdefid = " + std::to_string(v2)), "3");
  EXPECT_EQ(qztest::ReadFile(Stored(eProcDef_FlowDgrmFile, v2, v2)), "flow v2");
  // No meta-data file was passed to this modification, so the text written when 100 was registered
  // proves that the old version's file was copied.
  EXPECT_EQ(qztest::ReadFile(Stored(eMDataDef_DataFile, v2, 1)), "terms of 100");
  EXPECT_TRUE(fs::exists(Stored(eProcDef_DefXMLFile, v2, v2)));
  // The old version's files stay.
  EXPECT_EQ(qztest::ReadFile(Stored(eProcDef_FlowDgrmFile, 100, 100)), "flow of 100");

  // A stale document (version 1 again) conflicts: nothing changes.
  const std::string mid = Counts(), midFiles = StoreListing();
  // The document says version 1 while the latest is now 2. The caller still holds the check-out,
  // so the version number alone causes the conflict.
  EXPECT_EQ(Modify(id_, 100, Doc(1), &newID), QZ_ERROR_PROCESSDEF_MODIFY_CONFLICT);
  EXPECT_EQ(Counts(), mid);
  EXPECT_EQ(StoreListing(), midFiles);

  // The second modification replaces the meta-data file.
  VY_WFILE meta[1];
  std::memset(meta, 0, sizeof meta);
  // This id has to match MDataDefSeq="1" in the modification document written below; together they
  // say which meta-data file is replaced.
  meta[0].ulFileID = 1;
  qztest::WriteFile(dir_.file("up/meta2"), "new terms");
  std::snprintf(meta[0].szFileName, sizeof meta[0].szFileName, "%s", dir_.file("up/meta2").c_str());
  qztest::WriteFile(dir_.file("up/mod.xml"),
                    "<ProcessDefinition><ProcDef><MDataDef MDataDefSeq=\"1\" ValueType=\"F\" Name=\"terms\"/>"
                    "</ProcDef></ProcessDefinition>");
  ASSERT_EQ(Modify(id_, 100, Doc(2), &newID, "", 1, meta, dir_.file("up/mod.xml")), 0u) << Output();
  const ULONG v3 = newID;
  EXPECT_EQ(Versions(100), "100|1|F||0;" + std::to_string(v2) + "|2|F||100;" + std::to_string(v3) + "|3|T|" +
                               kUsrID + "|" + std::to_string(v2));
  EXPECT_EQ(qztest::ReadFile(Stored(eMDataDef_DataFile, v3, 1)), "new terms");
  // No flow diagram was passed this time and none appears. Unlike the meta-data file, a flow
  // diagram is not carried over from the previous version.
  EXPECT_FALSE(fs::exists(Stored(eProcDef_FlowDgrmFile, v3, v3)));

  // A document without a version is accepted from the holder; its Ver + 1.
  ASSERT_EQ(Modify(id_, 100, Doc(0), &newID), 0u) << Output();
  // The new number comes from the document, 0 + 1 = 1, and not from the family, which already
  // stood at 3. Version numbers can thus repeat within a family, and isfinal is what marks the
  // latest one.
  EXPECT_EQ(ProbeRows("SELECT ver, isfinal FROM " + In("procdef") + " WHERE procdefid = " + std::to_string(newID)),
            "1|T");
  EXPECT_EQ(ProbeRows("SELECT count(*) FROM " + In("procdef") + " WHERE isfinal = 'T'"), "1");
}

TEST_F(DefVersionTest, ModifyRefusesNameClashMissingRightAndOtherFamiliesFolder) {
  Grant(kPrjFldrID, 0x800 | 0x200);
  Grant(kOtherPrjFldrID, 0x800 | 0x200);
  ASSERT_EQ(Register(100, kPrjFldrID), 0u) << Output();
  ASSERT_EQ(Register(101, kPrjFldrID, "Second"), 0u) << Output();
  // Both families are checked out by the caller, so the refusals that follow can't come from a
  // missing check-out.
  Exec("UPDATE " + In("procdef") + " SET checkoutusr = '" + kUsrID + "'");
  const std::string before = Counts();
  ULONG newID = 0;
  // The name of another family of the folder.
  EXPECT_EQ(Modify(id_, 101, Doc(1, "Order approval"), &newID), QZ_ERROR_DUPLICATED_PROCDEF_NAME);
  // A document that adds its variable's row twice.
  EXPECT_EQ(Modify(id_, 101, Doc(1, "Second", "P", "<RlvntDataDef RlvntDataDefSeq=\"1\" RlvntDataDefName=\"again\" "
                                                  "ValueType=\"S\"/>"),
                   &newID),
            QZ_INVALID_VALUE)
      << Output();
  // The request names a folder where the member has the right, the family
  // lies in one where it has not: refused.
  Exec("DELETE FROM " + In("fldrmemberlist") + " WHERE fldrid = " + std::to_string(kPrjFldrID));
  SetFolderVersion();
  {
    CQZEng eng(&id_);
    // Folder 35 still grants the right, but family 100 lies in folder 34, whose grant was just
    // deleted. The refusal shows that the right is judged on the folder that holds the family, not
    // on the one named in the request.
    EXPECT_EQ(eng.ModifyProcDef(kSvrID, kOtherPrjFldrID, 100, Doc(1).c_str(), "", "", 0, nullptr, &newID),
              QZ_UNAUTHORIZED_ITEM_MODIFY);
  }
  // One comparison at the end covers all three refused modifications, because none of them may
  // leave rows behind.
  EXPECT_EQ(Counts(), before);
}

// Two modifications of one checked-out version at once: one new version and
// one 4056, never two latest versions.
TEST_F(DefVersionTest, TwoModificationsAtOnce) {
  Grant(kPrjFldrID, 0x800 | 0x200);
  ASSERT_EQ(Register(100, kPrjFldrID), 0u) << Output();
  Exec("UPDATE " + In("procdef") + " SET checkoutusr = '" + kUsrID + "'");
  // Each round builds on the version the last one made: the winner holds the check-out on the new
  // latest version, so the next pair can start without any reset.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string ver = ProbeRows("SELECT ver FROM " + In("procdef") + " WHERE isfinal = 'T'");
    const std::string docs[2] = {Doc(std::stoi(ver)), Doc(std::stoi(ver))};
    // Both results start as a value that is neither success nor the conflict code, so a thread
    // that never stored its result fails the check.
    std::uint32_t rc[2] = {1, 1};
    ULONG ids[2] = {0, 0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      // The index is captured by value because the loop variable changes while the thread runs.
      // Each thread has its own engine and writes its own array slot, so no lock is needed.
      threads.emplace_back([&, t] {
        CQZEng eng(&id_);
        rc[t] = eng.ModifyProcDef(kSvrID, kPrjFldrID, 100, docs[t].c_str(), "", "", 0, nullptr, &ids[t]);
      });
    }
    for (std::thread& th : threads) th.join();
    qzeng::DrainAfterCommitWork();
    // Which thread wins is left to timing; both outcomes are accepted as long as exactly one
    // succeeds and the other reports the conflict.
    EXPECT_TRUE((rc[0] == 0 && rc[1] == QZ_ERROR_PROCESSDEF_MODIFY_CONFLICT) ||
                (rc[1] == 0 && rc[0] == QZ_ERROR_PROCESSDEF_MODIFY_CONFLICT))
        << rc[0] << " " << rc[1] << Output();
    EXPECT_EQ(ProbeRows("SELECT count(*) FROM " + In("procdef") + " WHERE isfinal = 'T'"), "1");
    EXPECT_EQ(ProbeRows("SELECT count(*) FROM " + In("procdef") + " WHERE checkoutusr = '" + kUsrID + "'"), "1");
    // The family starts with one row and gains one per round: 2 after round 0, 3 after round 1 and
    // 4 after round 2. A loser that left a row behind would raise the count.
    EXPECT_EQ(ProbeRows("SELECT count(*) FROM " + In("procdef")), std::to_string(round + 2));
  }
}

// ---- latest mark, publication, usability ---------------------------------

TEST_F(DefVersionTest, MakeLatestAndPublication) {
  Grant(kPrjFldrID, 0x800 | 0x200);
  Grant(kFldrID, 0x800 | 0x200);
  ASSERT_EQ(Register(100, kPrjFldrID), 0u) << Output();
  Exec("UPDATE " + In("procdef") + " SET checkoutusr = '" + kUsrID + "'");
  ULONG v2 = 0;
  ASSERT_EQ(Modify(id_, 100, Doc(1), &v2), 0u) << Output();
  ASSERT_EQ(Register(200, kFldrID, "Operational"), 0u) << Output();
  const std::string op = ProbeRows("SELECT procdefid, isfinal FROM " + In("procdef") + " WHERE orgprocdefid = 200");

  CQZEng eng(&id_);
  // The first argument is the family and the second the version that becomes the latest. Here the
  // older version 100 takes the mark back from v2, so being the latest does not depend on age.
  EXPECT_EQ(eng.SetLastestProcDef(100, 100), 0u) << Output();
  EXPECT_EQ(ProbeRows("SELECT procdefid, isfinal FROM " + In("procdef") + " WHERE orgprocdefid = 100 ORDER BY 1"),
            "100|T;" + std::to_string(v2) + "|F");
  // Another family's version or an operational one: nothing moves.
  EXPECT_EQ(eng.SetLastestProcDef(100, 200), QZ_ERROR_INVALID_MSGID);
  EXPECT_EQ(eng.SetLastestProcDef(200, 200), QZ_ERROR_INVALID_MSGID);
  EXPECT_EQ(ProbeRows("SELECT procdefid, isfinal FROM " + In("procdef") + " WHERE orgprocdefid = 100 ORDER BY 1"),
            "100|T;" + std::to_string(v2) + "|F");
  EXPECT_EQ(ProbeRows("SELECT procdefid, isfinal FROM " + In("procdef") + " WHERE orgprocdefid = 200"), op);

  // Publication: only 'S' and 'P', only the operational latest version.
  const std::string states = "SELECT procdefid, coalesce(publicationstate, '') FROM " + In("procdef") + " ORDER BY 1";
  const std::string initial = ProbeRows(states);
  // The states are snapshotted before these calls, so the comparison after them proves that
  // neither a refused letter nor the project family 100 changed any row.
  for (char bad : {'E', 'O', 'T', 'R'}) EXPECT_EQ(eng.SetProcDefPublicationState(200, bad), QZ_INVALID_VALUE);
  EXPECT_EQ(eng.SetProcDefPublicationState(100, 'S'), QZ_INVALID_VALUE);  // no operational version
  EXPECT_EQ(ProbeRows(states), initial);
  EXPECT_EQ(eng.SetProcDefPublicationState(200, 'S'), 0u) << Output();
  EXPECT_EQ(ProbeRows("SELECT publicationstate FROM " + In("procdef") + " WHERE procdefid = 200"), "S");
  // wCheckStateOfProcDef needs a Start and End pair around it, while SetProcDefPublicationState is
  // called without one. The same engine object serves both ways in turn, so each Start has to be
  // closed before the next call.
  EXPECT_EQ(eng.Start(0, 1, 0), 0u);
  // A version in state 'S' is turned down with its own code and an unknown id with another, so
  // callers can tell "exists but not usable" from "does not exist". After the state goes back to
  // 'P' the same check passes.
  EXPECT_EQ(eng.wCheckStateOfProcDef(200), QZ_ERROR_PROCESSDEF_PUBLICATIONSTATE);
  EXPECT_EQ(eng.wCheckStateOfProcDef(999), QZ_ERROR_INVALID_MSGID);
  eng.End(0, 1, 1, -1);
  EXPECT_EQ(eng.SetProcDefPublicationState(200, 'P'), 0u);
  EXPECT_EQ(eng.Start(0, 1, 0), 0u);
  EXPECT_EQ(eng.wCheckStateOfProcDef(200), 0u);
  eng.End(0, 1, 1, -1);
  // Without the modify right on the folder.
  Exec("DELETE FROM " + In("fldrmemberlist") + " WHERE fldrid = " + std::to_string(kFldrID));
  SetFolderVersion();
  EXPECT_EQ(eng.SetProcDefPublicationState(200, 'S'), QZ_UNAUTHORIZED_ITEM_MODIFY);
  EXPECT_EQ(ProbeRows("SELECT publicationstate FROM " + In("procdef") + " WHERE procdefid = 200"), "P");
}

// ---- deletion ---------------------------------------------------------------

TEST_F(DefVersionTest, DeletePerEnvironment) {
  // Folder 33 gets the delete right so that the case naming it fails for not holding the family.
  // Folder 35 gets nothing, which makes it the case without a right.
  Grant(kPrjFldrID, 0x800 | 0x400 | 0x200);
  Grant(kFldrID, 0x400 | 0x200);
  Grant(kOtherFldrID, 0x400);
  ASSERT_EQ(Register(100, kPrjFldrID), 0u) << Output();
  Exec("UPDATE " + In("procdef") + " SET checkoutusr = '" + kUsrID + "'");
  ULONG v2 = 0;
  ASSERT_EQ(Modify(id_, 100, Doc(1), &v2), 0u) << Output();
  ASSERT_EQ(Register(200, kFldrID, "Operational"), 0u) << Output();
  ASSERT_EQ(Register(300, kFldrID, "Checked out"), 0u) << Output();
  Exec("UPDATE " + In("procdef") + " SET checkoutusr = '" + kOtherUsrID + "' WHERE procdefid = 300");
  // The result reads versions/activities. The registered document has three activities, so one
  // version gives "1/3" and family 100 with its two versions gives "2/6".
  auto rowsOf = [&](ULONG org) {
    return ProbeRows("SELECT count(*) FROM " + In("procdef") + " WHERE orgprocdefid = " + std::to_string(org)) + "/" +
           ProbeRows("SELECT count(*) FROM " + In("actdef") + " a JOIN " + In("procdef") +
                     " p USING (svrid, procdefid) WHERE p.orgprocdefid = " + std::to_string(org));
  };
  auto del = [&](ULONG fldr, ULONG org) {
    CQZEng eng(&id_);
    const std::uint32_t rc = eng.DeleteProcDef(kSvrID, fldr, org);
    qzeng::DrainAfterCommitWork();
    return rc;
  };
  struct Case {
    const char* what;
    ULONG fldr, org;
    std::uint32_t rc;
    std::string rowsAfter;
  };
  // The cases run in order on shared rows: family 200 is refused, then deleted, then found gone.
  // The third case names folder 35, which neither grants the right nor holds family 100, and the
  // missing right is what gets reported, so that check comes before the one for the folder.
  const Case cases[] = {
      {"operational, checked out", kFldrID, 300, QZ_ERROR_PROCESSDEF_IN_MODIFY, "1/3"},
      {"named folder does not hold it", kOtherFldrID, 200, QZ_ERROR_INVALID_MSGID, "1/3"},
      {"no delete right", kOtherPrjFldrID, 100, QZ_UNAUTHORIZED_ITEM_DELETE, "2/6"},
      {"operational", kFldrID, 200, 0, "0/0"},
      {"project, checked out", kPrjFldrID, 100, 0, "0/0"},
      {"gone already", kFldrID, 200, QZ_ERROR_INVALID_MSGID, "0/0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(del(c.fldr, c.org), c.rc) << Output();
    EXPECT_EQ(rowsOf(c.org), c.rowsAfter);
  }
  // Project versions' files went after the commit; operational ones stay.
  for (ULONG v : {100UL, v2}) {
    // The literal needs its UL suffix: a braced list in a range-for must have a single type, and
    // v2 is a ULONG. The loop checks both versions, since deleting the family has to clear the
    // files of old ones too.
    EXPECT_FALSE(fs::exists(Stored(eProcDef_DefXMLFile, v, v))) << v;
    EXPECT_FALSE(fs::exists(Stored(eActDef_InfoFile, v, 2))) << v;
  }
  EXPECT_FALSE(fs::exists(Stored(eProcDef_FlowDgrmFile, 100, 100)));
  EXPECT_FALSE(fs::exists(Stored(eMDataDef_DataFile, 100, 1)));
  EXPECT_TRUE(fs::exists(Stored(eProcDef_DefXMLFile, 200, 200)));
  EXPECT_TRUE(fs::exists(Stored(eMDataDef_DataFile, 200, 1)));
  // Family 300 is still here because its deletion was refused, so neither its rows nor its files
  // may be touched.
  EXPECT_TRUE(fs::exists(Stored(eProcDef_DefXMLFile, 300, 300)));
}

// ---- moves and copies -------------------------------------------------------

struct ItemResult {
  // An error code and a non-empty id list can occur together, since a run over several items goes
  // on past one that fails.
  std::uint32_t rc;
  std::vector<ULONG> ids;
};

class DefMoveTest : public DefVersionTest {
 protected:
  void SetUp() override {
    DefVersionTest::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function alone. Without this
    // test the grants below would run against a probe that was never opened.
    if (IsSkipped() || HasFailure()) return;
    // The source folder needs more than the destination: 0x400 and 0x002 are the rights whose loss
    // later refuses a move, while 0x200 is all the destination has. Family 110 sits in the
    // destination under the name "Second", which makes any move or copy of 101 clash.
    Grant(kFldrID, 0x400 | 0x002 | 0x200);
    Grant(kOtherFldrID, 0x200);
    ASSERT_EQ(Register(100, kFldrID, "First"), 0u) << Output();
    ASSERT_EQ(Register(101, kFldrID, "Second"), 0u) << Output();
    ASSERT_EQ(Register(102, kFldrID, "Third"), 0u) << Output();
    ASSERT_EQ(Register(110, kOtherFldrID, "Second"), 0u) << Output();
  }
  // ulFldrID states where the caller believes the item lies. Tests use this to send an outdated or
  // wrong folder, which is refused with QZ_ERROR_INVALID_MSGID for a single item.
  static VY_PRJOBJ Item(ULONG org, ULONG fldr = kFldrID) {
    VY_PRJOBJ o;
    std::memset(&o, 0, sizeof o);
    std::snprintf(o.szSvrID, sizeof o.szSvrID, "%s", kSvrID);
    std::snprintf(o.szFldrSvrID, sizeof o.szFldrSvrID, "%s", kSvrID);
    o.ulItemID = static_cast<std::uint32_t>(org);
    o.ulFldrID = static_cast<std::uint32_t>(fldr);
    return o;
  }
  // The items are taken by value because the call needs a writable array. The engine allocates the
  // result array and the caller releases it with VyFree, after the ids have been copied out.
  ItemResult Run(ULONG mode, std::vector<VY_PRJOBJ> items, ULONG dest = kOtherFldrID) {
    CQZEng eng(&id_);
    VY_PRJOBJ* out = nullptr;
    ULONG n = 0;
    ItemResult r;
    r.rc = eng.MoveProcDefToOtherFolder(mode, kSvrID, dest, items.data(), static_cast<ULONG>(items.size()), &out, &n);
    qzeng::DrainAfterCommitWork();
    for (ULONG i = 0; out != nullptr && i < n; ++i) r.ids.push_back(out[i].ulItemID);
    VyFree(out);
    return r;
  }
  std::string Folders() {
    return ProbeRows("SELECT orgprocdefid, procdefid, fldrid, name FROM " + In("procdef") + " ORDER BY procdefid");
  }
};

TEST_F(DefMoveTest, MovesItemByItem) {
  struct Case {
    const char* what;
    std::vector<ULONG> orgs;
    std::uint32_t rc;
    std::vector<ULONG> moved;
  };
  // The second and third cases depend on the first: 101 stays behind because of the clash, and 100
  // has already gone to folder 33 although the item still names 31. A single failing item reports
  // its own reason, several report the collective code.
  const Case cases[] = {
      {"one of three clashes", {100, 101, 102}, QZ_ERROR_ITEM_MOVE_NOT_SUCCESS, {100, 102}},
      {"a single clash", {101}, QZ_ERROR_DUPLICATED_PROCDEF_NAME, {}},
      {"a single item no longer in its folder", {100}, QZ_ERROR_INVALID_MSGID, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<VY_PRJOBJ> items;
    for (ULONG o : c.orgs) items.push_back(Item(o));
    const ItemResult r = Run('M', items);
    EXPECT_EQ(r.rc, c.rc) << Output();
    EXPECT_EQ(r.ids, c.moved);
  }
  EXPECT_EQ(Folders(), "100|100|33|First;101|101|31|Second;102|102|33|Third;110|110|33|Second");
  // Another mode does nothing; without the create right nothing moves.
  EXPECT_EQ(Run('X', {Item(101)}).rc, 0u);
  const ItemResult refused = Run('M', {Item(101)}, kPrjFldrID);
  EXPECT_EQ(refused.rc, QZ_UNAUTHORIZED_ITEM_CREATE);
  EXPECT_TRUE(refused.ids.empty());
  // Without the contents-view and delete rights on the current folder.
  Exec("UPDATE " + In("fldrmemberlist") + " SET auth = 512 WHERE fldrid = " + std::to_string(kFldrID));
  // The value 512 is 0x200, so the 0x400 and 0x002 bits are gone from the source folder.
  SetFolderVersion();
  // The new name removes the clash with family 110. The refusal that follows can then come from
  // the missing rights alone.
  Exec("UPDATE " + In("procdef") + " SET name = 'Renamed' WHERE procdefid = 101");
  EXPECT_EQ(Run('M', {Item(101)}).rc, QZ_UNAUTHORIZED_FOLDER_CONTENTS_VIEW);
  EXPECT_EQ(Folders(), "100|100|33|First;101|101|31|Renamed;102|102|33|Third;110|110|33|Second");
}

TEST_F(DefMoveTest, CopiesTakeConsecutiveIds) {
  // The latest version of family 100 is a later one.
  Exec("UPDATE " + In("procdef") + " SET isfinal = 'F' WHERE procdefid = 100");
  // The temporary table clones a whole row without naming its columns, so the three changed fields
  // are the only difference. It belongs to the probe's session, so the statements that use it have
  // to run on that same connection.
  Exec("CREATE TEMP TABLE later AS SELECT * FROM " + In("procdef") + " WHERE procdefid = 100");
  Exec("UPDATE later SET procdefid = 105, isfinal = 'T', ver = 2");
  Exec("INSERT INTO " + In("procdef") + " SELECT * FROM later");
  // Version 105 gets a document and a flow diagram of its own, since the copy reads the files of
  // the version it picks. Their content is that of 100, which explains "flow of 100" in the copy.
  for (int kind : {eProcDef_DefXMLFile, eProcDef_FlowDgrmFile}) {
    fs::create_directories(fs::path(Stored(kind, 105, 105)).parent_path());
    fs::copy_file(Stored(kind, 100, 100), Stored(kind, 105, 105));
  }
  const ItemResult r = Run('C', {Item(100), Item(101), Item(102)});
  EXPECT_EQ(r.rc, QZ_ERROR_ITEM_MOVE_NOT_SUCCESS) << Output();
  // These are ids of source versions, not of the copies or of families: family 100 is reported as
  // 105, its latest version. Item 101 is absent because its name clashes with family 110.
  EXPECT_EQ(r.ids, (std::vector<ULONG>{105, 102}));
  // The block of three ids: 1001 and 1002 used in item order, 1003 unused.
  EXPECT_EQ(ProbeRows("SELECT procdefid, orgprocdefid, preprocdefid, fldrid, name, isfinal, creator FROM " +
                      In("procdef") + " WHERE procdefid > 1000 ORDER BY 1"),
            std::string("1001|1001|105|33|First|T|") + kUsrID + ";1002|1002|102|33|Third|T|" + kUsrID);
  // The block is reserved for all three items before any is known to fail: 1000 + 3 = 1003. The
  // clash uses no number, so the two copies are 1001 and 1002 without a gap between them.
  EXPECT_EQ(ProbeRows("SELECT lastid FROM " + In("id") + " WHERE keystr = 'ProcessDefinitionID'"), "1003");
  EXPECT_TRUE(fs::exists(Stored(eProcDef_DefXMLFile, 1002, 1002)));
  // The sources stay.
  EXPECT_EQ(ProbeRows("SELECT count(*) FROM " + In("procdef") + " WHERE fldrid = 31"), "4");
  EXPECT_EQ(qztest::ReadFile(Stored(eProcDef_FlowDgrmFile, 1001, 1001)), "flow of 100");
  // A single item whose folder is not the one named, and a family with no
  // version in the environment (the copy stops).
  EXPECT_EQ(Run('C', {Item(110)}).rc, QZ_ERROR_INVALID_MSGID);
  // The single item fails with QZ_INVALID_VALUE here because family 999 has no version at all,
  // while an existing family in another folder gives QZ_ERROR_INVALID_MSGID above.
  const ItemResult none = Run('C', {Item(999)});
  EXPECT_EQ(none.rc, QZ_INVALID_VALUE);
  EXPECT_TRUE(none.ids.empty());
}

// ---- consistency check ------------------------------------------------------

TEST_F(DefVersionTest, ConsistencyCheckMarksEveryKind) {
  ASSERT_EQ(Register(100, kFldrID), 0u) << Output();
  Exec("INSERT INTO " + In("apptmplt") + " (svrid, appid, orgappid, name, envtype) VALUES ('" + kSvrID +
       "', 502, 502, 'p', 'P')");
  Exec("INSERT INTO " + In("jobtitle") + " (jobtitleid, name) VALUES ('JT00000001', 'Clerk')");
  Exec("INSERT INTO " + In("grlvntdata") + " (svrid, grlvntdataid, name, valuetype) VALUES ('" + kSvrID +
       "', 77, 'g', 'S')");
  // For each kind the list mixes ids that exist, ids that don't and ids that can't be valid, such
  // as letters in a number, quotes, SQL text or 99999999999, which exceeds 32 bits. One Proc
  // already carries a State, and Other is a kind that is not checked.
  const std::string list =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Check><Apps>"
      "<App ID=\"501\" EnvType=\"O\"/><App ID=\"501\" EnvType=\"P\"/><App ID=\"502\" EnvType=\"p\"/>"
      "<App ID=\"503\" EnvType=\"O\"/><App ID=\"501\" EnvType=\"X\"/><App ID=\"501\"/>"
      "<App ID=\"5x1\" EnvType=\"O\"/><App ID=\"1 or 1=1\" EnvType=\"O\"/></Apps>"
      "<Member ID=\"" + std::string(kUsrID) + "\"/><Member ID=\"9999999996\"/><Member ID=\"0000000099\"/>"
      "<Member ID=\"x'); drop table member; --\"/>"
      "<Proc ID=\"100\" State=\"old\"/><Proc ID=\"100\"/><Proc ID=\"101\"/><Proc ID=\"99999999999\"/>"
      "<Folder ID=\"31\"/><Folder ID=\"32\"/>"
      "<JobTitle ID=\"JT00000001\"/><JobTitle ID=\"JT0000000&quot;\"/>"
      "<GRlvntData ID=\"77\"/><GRlvntData ID=\"78\"/><Other ID=\"1\"/></Check>\n";
  qztest::WriteFile(dir_.file("up/list.xml"), list);
  ASSERT_EQ(file_compress(dir_.file("up/list.xml").c_str(), dir_.file("up/list.xml.gz").c_str()), 0u);
  CQZEng eng(&id_);
  char answer[QZ_PATH_BUFFER_SIZE] = "";
  // The engine chooses the path of the answer file and writes it into the buffer; removing the
  // file is left to the caller.
  ASSERT_EQ(eng.CheckConsistencyOfProcDef(dir_.file("up/list.xml.gz").c_str(), answer), 0u) << Output();
  ASSERT_NE(answer[0], '\0');
  const std::string got = qztest::ReadFile(answer);
  const std::string golden = qztest::SourceDir() + "/tests/golden/xml/consistency_answer.xml";
  // With this variable set the golden file is rewritten just before the comparison, which then
  // can't fail. Such a run records the current output and tests nothing about it.
  if (std::getenv("QZ_WRITE_GOLDEN") != nullptr) qztest::WriteFile(golden, got);
  EXPECT_EQ(got, qztest::ReadFile(golden));
  unlink(answer);
  // Still just the two seeded members: the list element whose id contains SQL text was treated as
  // a value and not run.
  EXPECT_EQ(ProbeRows("SELECT count(*) FROM " + In("member")), "2");

  // No checked element: the document comes back without State; an element
  // without ID fails with 4500; a file that is no gzip fails.
  qztest::WriteFile(dir_.file("up/plain.xml"), "<?xml version=\"1.0\"?>\n<Check><Other ID=\"1\"/></Check>\n");
  ASSERT_EQ(file_compress(dir_.file("up/plain.xml").c_str(), dir_.file("up/plain.xml.gz").c_str()), 0u);
  ASSERT_EQ(eng.CheckConsistencyOfProcDef(dir_.file("up/plain.xml.gz").c_str(), answer), 0u);
  EXPECT_EQ(qztest::ReadFile(answer).find("State"), std::string::npos);
  unlink(answer);
  qztest::WriteFile(dir_.file("up/noid.xml"), "<?xml version=\"1.0\"?>\n<Check><Folder Name=\"f\"/></Check>\n");
  ASSERT_EQ(file_compress(dir_.file("up/noid.xml").c_str(), dir_.file("up/noid.xml.gz").c_str()), 0u);
  EXPECT_EQ(eng.CheckConsistencyOfProcDef(dir_.file("up/noid.xml.gz").c_str(), answer), QZ_ERROR_XML_PARSE);
  EXPECT_NE(eng.CheckConsistencyOfProcDef(dir_.file("up/noid.xml").c_str(), answer), 0u);
}

// ---- downloads --------------------------------------------------------------

class DownloadTest : public DefVersionTest {
 protected:
  void SetUp() override {
    DefVersionTest::SetUp();
    if (IsSkipped() || HasFailure()) return;
    SERVERINFO me;
    std::memset(&me, 0, sizeof me);
    std::snprintf(me.szServerID, sizeof me.szServerID, "%s", kSvrID);
    me.Type = 'M';
    me.Status = 'A';
    ASSERT_EQ(WriteServerInfoToFile(1, &me), 0u);
    ASSERT_EQ(Register(100, kFldrID), 0u) << Output();
    // The creation time appears in the downloaded document, so it is fixed to keep the golden
    // files the same from run to run.
    Exec("UPDATE " + In("procdef") + " SET creationdtime = '2024/01/02 03:04:05', publicationstate = 'P'");
  }
  // The two answer files' contents; both files removed.
  std::uint32_t Get(const std::function<std::uint32_t(CQZEng&, char*, char*)>& call, std::string* doc,
                    std::string* flow) {
    CQZEng eng(&id_);
    // Both buffers start with a non-empty text, so the check after a failure proves that the call
    // cleared them and didn't just leave them alone.
    char xml[QZ_PATH_BUFFER_SIZE] = "x", dgrm[QZ_PATH_BUFFER_SIZE] = "x";
    const std::uint32_t rc = call(eng, xml, dgrm);
    qzeng::DrainAfterCommitWork();
    // On failure doc and flow keep what the caller last had in them, so a test may reuse its
    // strings for refused calls.
    if (rc != 0) {
      EXPECT_EQ(std::string(xml) + std::string(dgrm), "");
      return rc;
    }
    *doc = qztest::ReadFile(xml);
    *flow = qztest::ReadFile(dgrm);
    unlink(xml);
    unlink(dgrm);
    return rc;
  }
  // The output is compared byte by byte, so times and ids in the rows must be set or predictable
  // before the download.
  void Golden(const std::string& got, const std::string& name) {
    const std::string file = qztest::SourceDir() + "/tests/golden/xml/" + name;
    if (std::getenv("QZ_WRITE_GOLDEN") != nullptr) qztest::WriteFile(file, got);
    EXPECT_EQ(got, qztest::ReadFile(file)) << name;
  }
};

TEST_F(DownloadTest, DefinitionRefreshedFromTheTables) {
  Grant(kFldrID, 0x100);
  // Changed in the database after registration: the name and an activity
  // appear in the document, a transition does not.
  Exec("UPDATE " + In("procdef") + " SET name = 'Renamed in the table'");
  Exec("UPDATE " + In("actdef") + " SET name = 'Check order', priority = 5 WHERE actdefseq = 2");
  Exec("UPDATE " + In("transdef") + " SET name = 'changed only in the table' WHERE transdefseq = 1");
  std::string doc, flow;
  // The arguments are the family, its environment and a version, where 0 asks for the latest of
  // that family and environment. When a version is given, as in the call with 4711 and 'P' below,
  // it alone decides.
  ASSERT_EQ(Get([](CQZEng& e, char* x, char* f) { return e.DownloadProcDef(100, 'O', 0, 1, x, f); }, &doc, &flow), 0u)
      << Output();
  Golden(doc, "download_definition.xml");
  EXPECT_NE(doc.find("Renamed in the table"), std::string::npos);
  EXPECT_EQ(doc.find("changed only in the table"), std::string::npos);
  EXPECT_EQ(flow, "flow of 100");
  // A version named directly, whatever the family says.
  std::string doc2, flow2;
  ASSERT_EQ(Get([](CQZEng& e, char* x, char* f) { return e.DownloadProcDef(4711, 'P', 100, 1, x, f); }, &doc2, &flow2),
            0u);
  EXPECT_EQ(doc2, doc);
  // No version of the family in the environment; a stored document gone; no
  // view right: no answer files.
  EXPECT_EQ(Get([](CQZEng& e, char* x, char* f) { return e.DownloadProcDef(100, 'P', 0, 1, x, f); }, &doc, &flow),
            QZ_INVALID_VALUE);
  fs::rename(Stored(eProcDef_DefXMLFile, 100, 100), dir_.file("up/kept"));
  EXPECT_EQ(Get([](CQZEng& e, char* x, char* f) { return e.DownloadProcDef(100, 'O', 0, 1, x, f); }, &doc, &flow),
            QZ_CANNOT_OPEN_FILE);
  // The document is put back before the right is taken away. Otherwise the last refusal could not
  // be told from the missing file.
  fs::rename(dir_.file("up/kept"), Stored(eProcDef_DefXMLFile, 100, 100));
  Exec("DELETE FROM " + In("fldrmemberlist"));
  SetFolderVersion();
  EXPECT_EQ(Get([](CQZEng& e, char* x, char* f) { return e.DownloadProcDef(100, 'O', 0, 1, x, f); }, &doc, &flow),
            QZ_UNAUTHORIZED_ITEM_VIEW);
}

// The items of a global array that the definition lacks: added by the
// download of the member who has the definition checked out, numbered after
// its highest variable, once; another member's download adds nothing.
TEST_F(DownloadTest, CheckedOutMembersDownloadCompletesArrayItems) {
  Grant(kFldrID, 0x100);
  // Sequence 5 is the definition's highest, so items added to it have to become 6 and 7. The
  // variable's own name has an underscore, which in an SQL LIKE pattern matches any one character;
  // the item '#coXdes.1' would show up if it weren't escaped.
  Exec("INSERT INTO " + In("rlvntdatadef") + " (svrid, procdefid, rlvntdatadefseq, rlvntdatadefname, scope, "
       "valuetype) VALUES ('" + kSvrID + "', 100, 5, 'co_des', 'G', 'T')");
  // Items of the array, and of an array whose name the pattern must not take.
  for (const char* row : {"901, '#co_des.1', 'S', 'x'", "902, '#co_des.2', 'S', 'y'", "903, '#coXdes.1', 'S', 'z'"}) {
    Exec("INSERT INTO " + In("grlvntdata") + " (svrid, grlvntdataid, name, valuetype, value) VALUES ('" + kSvrID +
         "', " + row + ")");
  }
  const std::string vars = "SELECT rlvntdatadefseq, rlvntdatadefname, scope, grlvntdataid FROM " + In("rlvntdatadef") +
                           " WHERE procdefid = 100 ORDER BY 1";
  const std::string before = ProbeRows(vars);
  auto download = [&](std::string* doc) {
    std::string flow;
    return Get([](CQZEng& e, char* x, char* f) { return e.DownloadProcDef(100, 'O', 0, 1, x, f); }, doc, &flow);
  };
  std::string doc;
  Exec("UPDATE " + In("procdef") + " SET checkoutusr = '" + kOtherUsrID + "'");
  ASSERT_EQ(download(&doc), 0u) << Output();
  // With the check-out held by someone else the download succeeds but stays a pure read: neither
  // the table nor the document gains the items.
  EXPECT_EQ(ProbeRows(vars), before);
  EXPECT_EQ(doc.find("#co_des.1"), std::string::npos);
  Exec("UPDATE " + In("procdef") + " SET checkoutusr = '" + kUsrID + "'");
  ASSERT_EQ(download(&doc), 0u) << Output();
  EXPECT_EQ(ProbeRows(vars), before + ";6|#co_des.1|G|901;7|#co_des.2|G|902");
  EXPECT_NE(doc.find("#co_des.2"), std::string::npos);
  // The second download must find 6 and 7 already there. The expected rows are the same as before,
  // so adding them again under 8 and 9 would fail.
  ASSERT_EQ(download(&doc), 0u) << Output();
  EXPECT_EQ(ProbeRows(vars), before + ";6|#co_des.1|G|901;7|#co_des.2|G|902");
}

TEST_F(DownloadTest, InstanceWithAndWithoutRevisionAndArchived) {
  Grant(kFldrID, 0x1000 | 0x800 | 0x200 | 0x100);
  Grant(32, 0x800 | 0x100);
  VY_INSTDATA d;
  std::memset(&d, 0, sizeof d);
  std::snprintf(d.szDefSvrID, sizeof d.szDefSvrID, "%s", kSvrID);
  d.ulDefOrgProcDefID = 100;
  std::snprintf(d.szProcName, sizeof d.szProcName, "%s", "order 1");
  d.ulInstFldrID = kFldrID;
  ULONG procID = 0;
  {
    CQZEng eng(&id_);
    char witemFile[QZ_PATH_BUFFER_SIZE] = "";
    // Created without its start: the download reads the instance's rows,
    // and this fixture has no blank record-set files for the first
    // activity's work items.
    ASSERT_EQ(eng.CreateInstance(&d, 0, &procID, witemFile), 0u) << Output();
    if (witemFile[0] != '\0') unlink(witemFile);
  }
  qzeng::DrainAfterCommitWork();
  // Both times are settled because the document is compared with a golden file; the renamed
  // activity shows that the instance's row is used instead of the definition's.
  Exec("UPDATE " + In("procs") + " SET creationdtime = '2024/01/02 03:04:05', modifydtime = NULL");
  Exec("UPDATE " + In("act") + " SET name = 'Approve now' WHERE actseq = 2");
  auto down = [&](ULONG archive, std::string* doc, std::string* flow) {
    return Get([&](CQZEng& e, char* x, char* f) { return e.DownloadProc(procID, archive, 1, x, f); }, doc, flow);
  };
  std::string doc, flow;
  ASSERT_EQ(down(0, &doc, &flow), 0u) << Output();
  // The instance's rows in the definition's elements; the instance has no
  // files of its own here, so the definition's flow diagram comes back.
  for (const char* id : {"ProcDefID=\"100\"", "order 1", "Approve now"}) {
    EXPECT_NE(doc.find(id), std::string::npos) << id;
  }
  // The first process id of the test's own id table.
  EXPECT_EQ(procID, 1u);
  Golden(doc, "download_instance.xml");
  EXPECT_EQ(flow, "flow of 100");

  // The instance's own files, then a revision whose files are missing: the
  // definition's documents refreshed with the instance's rows.
  char own[QZ_PATH_BUFFER_SIZE] = "";
  GetFileNameByType(eProc_FlowDgrmFile, kSvrID, procID, procID, own);
  fs::create_directories(fs::path(own).parent_path());
  qztest::WriteFile(own, "instance flow");
  char ownDoc[QZ_PATH_BUFFER_SIZE] = "";
  GetFileNameByType(eProc_DefXMLFile, kSvrID, procID, procID, ownDoc);
  // The instance's document is a plain copy of the definition's. What differs between the results
  // therefore comes from the flow diagram text and from the refreshed rows.
  fs::copy_file(Stored(eProcDef_DefXMLFile, 100, 100), ownDoc, fs::copy_options::overwrite_existing);
  ASSERT_EQ(down(0, &doc, &flow), 0u) << Output();
  EXPECT_EQ(flow, "instance flow");
  // No files exist for revision 77. The diagram falls back to the definition's and not to the
  // instance's own "instance flow", so files of the wrong revision are not returned.
  Exec("UPDATE " + In("procs") + " SET revisionid = 77");
  std::string revDoc;
  ASSERT_EQ(down(0, &revDoc, &flow), 0u) << Output();
  EXPECT_EQ(flow, "flow of 100");
  EXPECT_NE(revDoc.find("Approve now"), std::string::npos);
  Exec("UPDATE " + In("procs") + " SET revisionid = 0");

  // Archived, no archive database: the same tables and the archive store
  // (which, without archive entries of its own, is the file store).
  Exec("UPDATE " + In("procs") + " SET state = 'C'");
  char arch[QZ_PATH_BUFFER_SIZE] = "";
  GetArchiveFileNameByType(eProcDef_FlowDgrmArchFile, kSvrID, 100, 100, arch);
  EXPECT_TRUE(fs::exists(arch)) << arch;
  // With the instance's own diagram removed, the archived download has to take the definition's
  // from the archive store, whose presence was checked just above.
  fs::remove(own);
  std::string archDoc;
  ASSERT_EQ(down(1, &archDoc, &flow), 0u) << Output();
  EXPECT_EQ(flow, "flow of 100");
  EXPECT_NE(archDoc.find("Approve now"), std::string::npos);
  // Without the view right on the instance's folders.
  Exec("DELETE FROM " + In("fldrmemberlist"));
  SetFolderVersion();
  EXPECT_NE(down(0, &doc, &flow), 0u);
}

}  // namespace
