// Definition versions, and the copy and deletion of definitions and
// applications with their stored files, on real rows through the real
// adapter and real files in the file store of the program directory.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "adapter_env.h"
#include "common/runtime/file_type.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "db_rows_lock.h"
#include "server/query/def_files.h"
#include "server/support/file_store.h"
#include "sql_exec.h"
#include "support/qztest.h"

namespace {

// Drives the definition and application calls of def_files against live rows, then checks both the
// return codes and what is left in the tables and on disk. Rows are written by SQL under the one
// server id kSvr, and the same id goes into the path of each stored file, so row cleanup can go by
// server. The fixture clears the rows before and after a test, while the files are removed by the
// tests themselves. One table, kFiles, says both which files to create and what a copy or a
// deletion must do with each.
constexpr const char* kSvr = "QZTDF00001";

std::string StorePath(int type, ULONG n1, ULONG n2) {
  char path[QZ_PATH_BUFFER_SIZE] = "";
  GetFileNameByType(type, kSvr, n1, n2, path);
  return path;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// A delete list as a set of paths; the list is freed.
std::set<std::string> Listed(char* list, ULONG count) {
  // The list is one buffer of fixed-width slots, each holding a terminated path: entry 2 starts at
  // 2 * QZ_DELETE_LIST_SLOT. A set is returned because the order of the entries is not part of
  // what the tests check.
  std::set<std::string> out;
  for (ULONG i = 0; i < count; ++i) out.insert(list + i * QZ_DELETE_LIST_SLOT);
  // Ownership ends here, so a caller must reset its pointer and count before passing them to
  // another delete call.
  VyFree(list);
  return out;
}

// The files of definition 92001 (kind, second number; the definition files
// carry the definition id) and whether a copy takes each.
struct PartFile {
  int type;
  // Zero is a placeholder for the definition id itself, resolved in FullDefinition and Target.
  // Other values stay the same in a copy.
  ULONG n2;
  bool copied;
  bool listed;  // on the delete list
};
// Files marked as not copied are created all the same. Their absence at the target then shows that
// the row's flag or type decides, not a missing source. For participant scripts the second number
// is the mapid (5 and 6), not the sequence (1 and 2).
const PartFile kFiles[] = {
    {eProcDef_DefXMLFile, 0, true, true},    {eProcDef_FlowDgrmFile, 0, true, true},
    {eActDef_InfoFile, 1, true, true},       {eActDef_InfoFile, 2, false, false},  // existinfofile 'F'
    {ePrtcpDef_ScriptFile, 5, true, true},   {ePrtcpDef_ScriptFile, 6, false, false},
    {eCondDef_ScriptFile, 1, true, true},    {eCondDef_ScriptFile, 2, false, false},  // type 'S'
    {eCondDef_ScriptFile, 3, true, true},    {eMDataDef_DataFile, 1, true, true},
    {eMDataDef_DataFile, 3, false, true},    // value type 'S': listed, never copied
    {eEventDef_InfoFile, 1, true, false},    // events are copied, never listed
};

class DefFiles : public testing::Test {
 protected:
  void SetUp() override {
    AdapterEnv::Require();
    // Require can skip or fail the test, but that only returns from Require itself, so SetUp has
    // to stop here on its own.
    if (IsSkipped() || HasFailure()) return;
    AdapterEnv::InstallQueryCatalogue();
    // Taken before the first Clean and held until the fixture is destroyed, which is after the
    // Clean in TearDown. A non-null lock_ also tells TearDown that setup got far enough for rows
    // to need clearing.
    lock_ = std::make_unique<DbRowsLock>("def_file_rows");
    ASSERT_EQ(c_.OpenSession(nullptr), 0u) << AdapterEnv::Output();
    // Rows left by an interrupted run would otherwise collide with the fixed ids or distort the
    // counts.
    Clean();
  }
  void TearDown() override {
    // TearDown runs even after a skipped SetUp, when there is no session to delete through.
    if (lock_) Clean();
  }

  void Exec(const std::string& sql) { qztest::Exec(c_, sql); }
  std::string One(const std::string& sql) { return qztest::One(c_, sql); }
  // The server id as a quoted SQL literal, ready to be joined into a statement.
  std::string S() { return std::string("'") + kSvr + "'"; }

  // Works by server id, so a test that writes to a further table must add that table here.
  void Clean() {
    for (const char* t : {"procdef", "actdef", "transdef", "procappdef", "actappdef", "conddef", "excptdef",
                          "prtcpdef", "paramdef", "rlvntdatadef", "mdatadef", "cpdef", "respgrpdef", "respdef",
                          "eventdef", "actloopdef", "apptmplt", "drlvntdataval"})
      Exec(std::string("delete from ") + t + " where svrid = '" + kSvr + "'");
    // These rows are inserted without a server id, so they are found by id range. Test ids for
    // this table must stay within 92100 to 92199.
    Exec("delete from mdtmplt where mdtmpltid between 92100 and 92199");
    Exec("delete from member where memberid = 'QZTDFM0001'");
    std::string dir = std::string(GetHomePath());
    (void)dir;
  }

  // Inserts one version of the family org; a version whose id equals org is the family's origin.
  // Every version starts with publication state 'P', which the later state checks rely on.
  void Def(int id, int org, char env, char final, int folder) {
    Exec("insert into procdef (svrid, procdefid, orgprocdefid, name, envtype, isfinal, publicationstate, fldrid, "
         "prjfldrid) values (" + S() + ", " + std::to_string(id) + ", " + std::to_string(org) + ", 'Def " +
         std::to_string(id) + "', '" + env + "', '" + final + "', 'P', " +
         (env == 'O' ? std::to_string(folder) + ", 0" : "0, " + std::to_string(folder)) + ")");
  }

  // Definition 92001 in folder 920001 with parts of every kind and the
  // files of kFiles (plus the missing ones: custom attribute 2, event 2).
  void FullDefinition() {
    // The copy takes the creator's name from this row. A copy by the same member id also succeeds
    // without it, as the test of a definition without parts shows.
    Exec("insert into member (memberid, name, type) values ('QZTDFM0001', 'Copier', 'U')");
    Def(92001, 92001, 'O', 'T', 920001);
    Exec("insert into actdef (svrid, procdefid, actdefseq, type, existinfofile) values (" + S() +
         ", 92001, 1, 'P', 'T'), (" + S() + ", 92001, 2, 'P', 'F')");
    Exec("insert into transdef (svrid, procdefid, transdefseq, fromnode, tonode) values (" + S() + ", 92001, 1, 1, 2)");
    Exec("insert into prtcpdef (svrid, procdefid, actdefseq, prtcpdefseq, existscriptfile, mapid) values (" + S() +
         ", 92001, 1, 1, 'T', 5), (" + S() + ", 92001, 1, 2, 'F', 6)");
    Exec("insert into conddef (svrid, procdefid, conddefseq, type) values (" + S() + ", 92001, 1, 'A'), (" + S() +
         ", 92001, 2, 'S'), (" + S() + ", 92001, 3, 'J')");
    // Three cases: 1 has the file type and a file, 2 has the file type but no file, 3 has a file
    // but another value type.
    Exec("insert into mdatadef (svrid, procdefid, mdatadefseq, valuetype) values (" + S() + ", 92001, 1, 'F'), (" +
         S() + ", 92001, 2, 'F'), (" + S() + ", 92001, 3, 'S')");
    Exec("insert into eventdef (svrid, procdefid, eventdefseq) values (" + S() + ", 92001, 1), (" + S() +
         ", 92001, 2)");
    for (const PartFile& f : kFiles) {
      const ULONG n2 = f.n2 == 0 ? 92001 : f.n2;
      const std::string path = StorePath(f.type, 92001, n2);
      // A failed assertion leaves only this helper, which is why callers wrap it in
      // ASSERT_NO_FATAL_FAILURE.
      ASSERT_EQ(PreMakeDir(path.c_str()), 0u);
      // The text differs for each file, so a copy that lands under the wrong name shows up when
      // contents are compared.
      qztest::WriteFile(path, "file " + std::to_string(f.type) + "." + std::to_string(n2));
    }
  }

  // Target of a part file of kFiles for definition id.
  static std::string Target(const PartFile& f, ULONG def) { return StorePath(f.type, def, f.n2 == 0 ? def : f.n2); }

  void RemoveFiles(ULONG def) {
    // Results of unlink are ignored, since a copy has only some of these files.
    for (const PartFile& f : kFiles) ::unlink(Target(f, def).c_str());
    ::unlink(StorePath(eMDataDef_DataFile, def, 2).c_str());
    ::unlink(StorePath(eEventDef_InfoFile, def, 2).c_str());
  }

  // Joins the counts in the fixed order of the table list, each followed by a space. The literals
  // in the tests depend on that order and on the trailing space.
  std::string PartCounts(int def) {
    std::string out;
    for (const char* t : {"actdef", "transdef", "prtcpdef", "conddef", "mdatadef", "eventdef"})
      out += One(std::string("select count(*) from ") + t + " where svrid = " + S() +
                 " and procdefid = " + std::to_string(def)) + " ";
    return out;
  }

  CDConnection c_;
  std::unique_ptr<DbRowsLock> lock_;
};

TEST_F(DefFiles, CopyTakesTheRowsAndTheFilesEachPartYields) {
  ASSERT_NO_FATAL_FAILURE(FullDefinition());
  // The 1 after target folder 920002 goes with the project row expected below: environment 'P',
  // the folder in prjfldrid and 0 in fldrid.
  ASSERT_EQ(CopySingleProcDefWithoutAuthCheck(&c_, kSvr, kSvr, 920001, 0, 92001, kSvr, 920002, 1, 92002, "QZTDFM0001"),
            0u);
  for (const PartFile& f : kFiles) {
    SCOPED_TRACE(std::to_string(f.type) + "." + std::to_string(f.n2));
    EXPECT_EQ(Exists(Target(f, 92002)), f.copied);
    if (f.copied) {
      EXPECT_EQ(qztest::ReadFile(Target(f, 92002)), qztest::ReadFile(Target(f, 92001)));
    }
  }
  EXPECT_FALSE(Exists(StorePath(eMDataDef_DataFile, 92002, 2)));  // its source is missing: skipped
  EXPECT_FALSE(Exists(StorePath(eEventDef_InfoFile, 92002, 2)));
  // The new row starts a family of its own in the target project folder.
  EXPECT_EQ(One("select orgprocdefid || ' ' || preprocdefid || ' ' || envtype || ' ' || prjfldrid || ' ' || fldrid || "
                "' ' || publicationstate || ' ' || isfinal || ' ' || creator || ' ' || creatorname from procdef "
                "where svrid = " + S() + " and procdefid = 92002"),
            "92002 92001 P 920002 0 E T QZTDFM0001 Copier");
  EXPECT_EQ(PartCounts(92002), PartCounts(92001));
  // Comparing source and target alone would also pass if both were empty, so the numbers are
  // pinned too.
  EXPECT_EQ(PartCounts(92002), "2 1 2 3 3 2 ");
  RemoveFiles(92001);
  RemoveFiles(92002);
}

TEST_F(DefFiles, ADefinitionWithoutPartsCopiesItsTwoFiles) {
  Def(92003, 92003, 'O', 'T', 920001);
  for (int type : {eProcDef_DefXMLFile, eProcDef_FlowDgrmFile}) {
    std::string path = StorePath(type, 92003, 92003);
    PreMakeDir(path.c_str());
    qztest::WriteFile(path, "def");
  }
  ASSERT_EQ(CopySingleProcDefWithoutAuthCheck(&c_, kSvr, kSvr, 920001, 0, 92003, kSvr, 920001, 0, 92004, "QZTDFM0001"),
            0u);
  EXPECT_TRUE(Exists(StorePath(eProcDef_DefXMLFile, 92004, 92004)));
  EXPECT_TRUE(Exists(StorePath(eProcDef_FlowDgrmFile, 92004, 92004)));
  // A source that is not in the named folder copies nothing.
  EXPECT_NE(CopySingleProcDefWithoutAuthCheck(&c_, kSvr, kSvr, 920009, 0, 92003, kSvr, 920001, 0, 92009, "QZTDFM0001"),
            0u);
  EXPECT_EQ(One("select count(*) from procdef where svrid = " + S() + " and procdefid = 92009"), "0");
  EXPECT_FALSE(Exists(StorePath(eProcDef_DefXMLFile, 92009, 92009)));
  for (ULONG def : {92003ul, 92004ul}) {
    ::unlink(StorePath(eProcDef_DefXMLFile, def, def).c_str());
    ::unlink(StorePath(eProcDef_FlowDgrmFile, def, def).c_str());
  }
}

TEST_F(DefFiles, AFailureMidwayLeavesNoTargetFile) {
  ASSERT_NO_FATAL_FAILURE(FullDefinition());
  // The first condition's file cannot be read: the copy fails after the
  // definition files and the participant script were copied.
  const std::string bad = StorePath(eCondDef_ScriptFile, 92001, 1);
  ::unlink(bad.c_str());
  // A directory under the file's name exists but cannot be read as a file, which forces the error.
  // A missing file would be a different case: the copy test shows one being skipped for a custom
  // attribute.
  ASSERT_EQ(::mkdir(bad.c_str(), 0700), 0);
  ASSERT_EQ(c_.BeginTransaction(), 0u);
  EXPECT_EQ(CopySingleProcDefWithoutAuthCheck(&c_, kSvr, kSvr, 920001, 0, 92001, kSvr, 920001, 0, 92007, "QZTDFM0001"),
            static_cast<std::uint32_t>(QZ_CANNOT_READ_FILE));
  // Checked before the rollback on purpose. A database rollback cannot undo files, so the copy
  // itself must have removed those it had already written.
  for (const PartFile& f : kFiles) EXPECT_FALSE(Exists(Target(f, 92007))) << f.type << "." << f.n2;
  ASSERT_EQ(c_.RollbackTransaction(), 0u);
  EXPECT_EQ(One("select count(*) from procdef where svrid = " + S() + " and procdefid = 92007"), "0");
  ::rmdir(bad.c_str());
  RemoveFiles(92001);
}

TEST_F(DefFiles, DeleteListsTheFilesAndRemovesTheRows) {
  ASSERT_NO_FATAL_FAILURE(FullDefinition());
  char* list = nullptr;
  ULONG count = 0;
  ASSERT_EQ(DeleteSingleProcDef(&c_, kSvr, 92001, 92001, &list, &count), 0u);
  std::set<std::string> expected;
  for (const PartFile& f : kFiles)
    if (f.listed) expected.insert(Target(f, 92001));
  // The list is built from the rows, so attribute 2 appears although its file was never created.
  // That makes nine paths: eight from kFiles and this one.
  expected.insert(StorePath(eMDataDef_DataFile, 92001, 2));  // every custom attribute, file or not
  EXPECT_EQ(Listed(list, count), expected);
  EXPECT_EQ(PartCounts(92001), "0 0 0 0 0 0 ");
  EXPECT_EQ(One("select count(*) from procdef where svrid = " + S() + " and procdefid = 92001"), "0");
  // The files stay for the caller to remove after its commit.
  for (const PartFile& f : kFiles) EXPECT_TRUE(Exists(Target(f, 92001)));
  RemoveFiles(92001);
}

TEST_F(DefFiles, DeletingTheFinalVersionHandsTheMarkOn) {
  // The family has three versions in environment 'O' and one in 'P', each environment with its own
  // final version.
  Def(92011, 92011, 'O', 'F', 920001);
  Def(92012, 92011, 'O', 'F', 920001);
  Def(92013, 92011, 'O', 'T', 920001);
  Def(92014, 92011, 'P', 'T', 920003);
  Exec("insert into drlvntdataval (svrid, orgprocdefid, rlvntdatadefname, valuetype) values (" + S() + ", 92011, 'v', 'S')");
  char* list = nullptr;
  ULONG count = 0;
  ASSERT_EQ(DeleteSingleProcDef(&c_, kSvr, 92013, 92011, &list, &count), 0u);
  // The list and count are passed on without a reset, so the second deletion adds to the first
  // one's list and a single Listed call frees it all.
  ASSERT_EQ(DeleteSingleProcDef(&c_, kSvr, 92011, 92011, &list, &count), 0u);
  Listed(list, count);
  // The final mark has moved to 92012, the only 'O' version left, although the origin row is gone
  // too. The 'P' version keeps its own mark.
  EXPECT_EQ(One("select string_agg(procdefid || isfinal, ',' order by procdefid) from procdef where svrid = " + S()),
            "92012T,92014T");
  // The value hangs on the origin id, not on a version, so it outlives the origin row while 92012
  // and 92014 remain.
  EXPECT_EQ(One("select count(*) from drlvntdataval where svrid = " + S()), "1");
  list = nullptr;
  count = 0;
  ASSERT_EQ(DeleteSingleProcDef(&c_, kSvr, 92012, 92011, &list, &count), 0u);
  ASSERT_EQ(DeleteSingleProcDef(&c_, kSvr, 92014, 92011, &list, &count), 0u);
  Listed(list, count);
  // The family's last version took its shared variable values along.
  EXPECT_EQ(One("select count(*) from drlvntdataval where svrid = " + S()), "0");
}

TEST_F(DefFiles, VersionsOfAnOrigin) {
  Def(92021, 92021, 'O', 'F', 920001);
  Def(92022, 92021, 'O', 'T', 920001);
  Def(92023, 92021, 'P', 'T', 920003);
  Exec("insert into apptmplt (svrid, appid, orgappid, envtype, isfinal) values (" + S() + ", 92031, 92031, 'O', 'T')");
  Exec("insert into mdtmplt (mdtmpltid, orgmdtmpltid, isfinal) values (92101, 92101, 'F'), (92102, 92101, 'T')");
  struct Case {
    char object;
    char env;
    const char* origin;
    std::uint32_t rc;
    // Stays 0 when the lookup fails, because the loop sets id to 0 before each call.
    ULONG latest;
    std::uint32_t all;  // rows of GetAllVersionByOriginID ('D', 'A')
  };
  const Case cases[] = {
      {'D', 'O', "92021", 0, 92022, 2},
      {'D', 'P', "92021", 0, 92023, 1},
      {'A', 'O', "92031", 0, 92031, 1},
      {'A', 'P', "92031", QZ_INVALID_VALUE, 0, 0},  // no project version
      {'M', 'X', "92101", 0, 92102, 0},             // environment and server ignored
      {'D', 'O', "99999", QZ_INVALID_VALUE, 0, 0},
      {'Q', 'O', "92021", QZ_INVALID_VALUE, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(1, k.object) + k.env + " " + k.origin);
    ULONG id = 0;
    // Object 'M' is asked for under a foreign server id, which proves that the server plays no
    // part in that lookup.
    EXPECT_EQ(GetLatestVersionIDByOriginID(&c_, k.object == 'M' ? "OTHERSVR01" : kSvr, k.origin, k.env, k.object, &id),
              k.rc);
    EXPECT_EQ(id, k.latest);
    if (k.object == 'D' || k.object == 'A') {
      CDRecordSet* raw = nullptr;
      // Finding no version is not an error here: for the application in environment 'P' the call
      // returns 0 with an empty set, while the latest-version lookup reports QZ_INVALID_VALUE.
      EXPECT_EQ(GetAllVersionByOriginID(&c_, kSvr, k.origin, k.env, k.object, &raw), 0u);
      // The caller owns the record set, so it is wrapped at once.
      std::unique_ptr<CDRecordSet> rs(raw);
      // 99 stands for a null set and matches no expected count, so a missing set fails the check
      // instead of being dereferenced.
      EXPECT_EQ(rs ? rs->GetRecordCount() : 99u, k.all);
    }
  }
  CDRecordSet* raw = nullptr;
  EXPECT_EQ(GetAllVersionByOriginID(&c_, kSvr, "92021", 'O', 'M', &raw), QZ_INVALID_VALUE);
  EXPECT_EQ(raw, nullptr);

  // Back to editing, out of the project folder.
  EXPECT_EQ(UpdateProcDefPublicationStateEditable(&c_, kSvr, 92023, 'D', 'P'), 0u);
  EXPECT_EQ(ClearProjectFolderID(&c_, kSvr, 92023, 'D'), 0u);
  EXPECT_EQ(One("select publicationstate || prjfldrid from procdef where svrid = " + S() + " and procdefid = 92023"),
            "E0");
  // Another version of the same family keeps its state, so the update reaches only the version
  // named.
  EXPECT_EQ(One("select publicationstate from procdef where svrid = " + S() + " and procdefid = 92022"), "P");
}

TEST_F(DefFiles, ApplicationsAndTheirStoredFiles) {
  Exec("insert into apptmplt (svrid, appid, orgappid, type, dmdocrtype) values (" + S() + ", 92201, 92201, 'F', null), (" +
       S() + ", 92202, 92202, 'P', null), (" + S() + ", 92203, 92203, 'F', 'L')");
  const std::string upload = AdapterEnv::ProgramDir() + "/upload.bin";
  qztest::WriteFile(upload, "application bytes");
  EXPECT_EQ(CopyAppFile(kSvr, 92201, ""), 0u);
  EXPECT_FALSE(Exists(StorePath(eApp_File, 92201, 0)));
  ASSERT_EQ(CopyAppFile(kSvr, 92201, upload.c_str()), 0u);
  EXPECT_EQ(qztest::ReadFile(StorePath(eApp_File, 92201, 0)), "application bytes");

  char* list = nullptr;
  ULONG count = 0;
  // All four calls share one list. Only the first adds a path, and the failing last call must
  // leave the list intact for the comparison below.
  EXPECT_EQ(DeleteSingleAppDef(&c_, kSvr, 92201, &list, &count), 0u);
  EXPECT_EQ(DeleteSingleAppDef(&c_, kSvr, 92202, &list, &count), 0u);  // type 'P': no file
  EXPECT_EQ(DeleteSingleAppDef(&c_, kSvr, 92203, &list, &count), 0u);  // kept elsewhere: no file
  // No row has this id, and a deletion that removes nothing is reported as an error.
  EXPECT_EQ(DeleteSingleAppDef(&c_, kSvr, 92299, &list, &count), static_cast<std::uint32_t>(QZ_DB_INVALID_RECORD_COUNT));
  EXPECT_EQ(Listed(list, count), std::set<std::string>{StorePath(eApp_File, 92201, 0)});
  EXPECT_EQ(One("select count(*) from apptmplt where svrid = " + S()), "0");
  ::unlink(StorePath(eApp_File, 92201, 0).c_str());
}

}  // namespace
