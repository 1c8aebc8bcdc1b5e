// The process-definition list builder: filters to query id, parameter text
// (character 11 shown as '|'), column list and typed parts, byte for byte;
// the refusals; the [VISTREL] setting, read once per process, and the
// database sessions it opens or not (child processes with a scripted
// adapter that counts them).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "server/query/mf_query.h"
#include "support/process_search_cases.h"
#include "support/qztest.h"
#include "support/scripted_adapter.h"
#include "server/support/qzlog.h"

namespace {

using qzcases::K;

// Ten characters, the longest server id that the builder accepts.
constexpr const char* S1 = "QZSVR00001";

// Used on the parameter text and on the joined parts alike, so the expected strings can be typed
// with a visible separator.
std::string Show(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    if (c == '\v') c = '|';
  }
  return out;
}

// Wraps the keys in the outer element, so a test spells out only the keys it is about.
std::string F(const std::string& keys) { return "<FILTER RECORD=\"QZProcessDefinitions\">" + keys + "</FILTER>"; }

// The setting off in this test process: the folder limit opens no session.
void VistrelOff() {
  // The folder may not exist yet. The setting is read once per process, so each test that builds a
  // query in this process calls this helper first, whichever of them runs first.
  std::filesystem::create_directories(std::filesystem::path(GetSystemIniPath()).parent_path());
  qztest::WriteFile(GetSystemIniPath(), "[VISTREL]\nUseFolderAuthorityForInitiationVistrel=FALSE\n");
}

// One letter for each part, in order: a server id followed by a condition gives "VT", and the
// repeated form gives "VTVT".
std::string Kinds(const CMFQueryParts& parts) {
  std::string out;
  for (const auto& p : parts.GetParts()) out += p.kind == CMFQueryParts::Kind::kValue ? 'V' : 'T';
  return out;
}

// What one call of the builder left behind, copied out of its heap buffers so that a test has
// nothing to free.
struct Built {
  std::uint32_t rc = 0;
  ULONG id = 0;
  std::string param;
  std::string columns;
  std::string kinds;
};

// Runs the builder once for a fixed member. The server argument is the caller's own server, which
// matters only where a folder list is read; the server in the filter is a separate value.
Built Def(const std::string& filter, const char* server = S1) {
  Built b;
  char* param = nullptr;
  ULONG paramLen = 0;
  char* columns = nullptr;
  ULONG columnsLen = 0;
  // A value that is none of the builder's query ids: finding it again after the call shows that
  // the builder set no id.
  b.id = 777;
  CMFQueryParts parts;
  b.rc = CMFQuery::MakeProcessDefinitionQuery("QZM0000001", server, filter.c_str(), &param, &paramLen, &columns,
                                              &columnsLen, &b.id, &parts);
  b.param = Show(param ? param : "");
  b.columns = columns ? columns : "";
  b.kinds = Kinds(parts);
  // The typed parts and the flat text are two forms of one result, so each successful build must
  // give the same text in both.
  if (b.rc == 0) {
    EXPECT_EQ(Show(parts.Joined()), b.param);
  }
  VyFree(param);
  VyFree(columns);
  return b;
}

// The end of the condition with both defaults. The two blanks in the middle are right: one closes
// the first condition and the other opens the second.
const std::string kEnv = " AND a.envtype = 'O'  AND a.isfinal = 'T' ";

// One row for each path through the case selection and for the default values. A row gives the
// filter, the query id, the full parameter text and the kinds of its parts, so a blank too many
// fails as well.
TEST(ProcessDefinitionList, EveryCaseOfTheFilter) {
  VistrelOff();
  struct Case {
    const char* what;
    std::string filter;
    ULONG id;
    std::string param;
    std::string kinds;
  } cases[] = {
      {"original id ordered by id", F(K("SERVERID", "E", S1) + K("PROCESSDEFINITIONID", "E", "7") +
                                      K("ORDERBY", "E", "PROCDEFID")),
       1550, "QZSVR00001| AND a.orgprocdefid = 7" + kEnv, "VT"},
      {"original id", F(K("serverid", "E", S1) + K("PROCESSDEFINITIONID", "E", "7")), 1006,
       "QZSVR00001| AND a.orgprocdefid = 7" + kEnv, "VT"},
      {"definition list", F(K("SERVERID", "E", S1) + K("PROCESSDEFINITIONID", "in", "1, 2")), 1006,
       "QZSVR00001|AND a.orgprocdefid in (1, 2)" + kEnv, "VT"},
      {"two definition lists are one list",
       F(K("SERVERID", "E", S1) + K("PROCESSDEFINITIONID", "IN", "1,2") + K("PROCESSDEFINITIONID", "IN", "3")), 1006,
       "QZSVR00001|AND a.orgprocdefid in (1,2,3)" + kEnv, "VT"},
      {"folder list with a state", F(K("SERVERID", "E", S1) + K("FOLDERID", "IN", "10,11") +
                                     K("PUBLICATIONSTATE", "E", "80")),
       1006, "QZSVR00001|AND a.fldrid in (10,11) AND coalesce(a.publicationstate, '') like 'P'" + kEnv, "VT"},
      {"both lists", F(K("SERVERID", "E", S1) + K("PROCESSDEFINITIONID", "IN", "1") + K("FOLDERID", "IN", "10")), 1006,
       "QZSVR00001|AND (a.orgprocdefid in (1) OR a.fldrid in (10)) AND coalesce(a.publicationstate, '') like '%'" + kEnv, "VT"},
      {"folder server: the text twice", F(K("FOLDERSERVERID", "E", S1) + K("FOLDERID", "E", "10") +
                                          K("PUBLICATIONSTATE", "E", "80")),
       1005,
       "QZSVR00001|AND a.fldrid = 10 AND coalesce(a.publicationstate, '') like 'P'" + kEnv +
           "|QZSVR00001|AND a.fldrid = 10 AND coalesce(a.publicationstate, '') like 'P'" + kEnv,
       "VTVT"},
      {"folder server without a state", F(K("FOLDERSERVERID", "E", S1) + K("FOLDERID", "E", "10")), 1005,
       "QZSVR00001|AND a.fldrid = 10 AND coalesce(a.publicationstate, '') like '%'" + kEnv +
           "|QZSVR00001|AND a.fldrid = 10 AND coalesce(a.publicationstate, '') like '%'" + kEnv,
       "VTVT"},
      {"project folder", F(K("FOLDERSERVERID", "E", S1) + K("PROJECTFOLDERID", "E", "5")), 1004,
       "QZSVR00001|AND a.prjfldrid = 5 AND coalesce(a.publicationstate, '') like '%'" + kEnv, "VT"},
      {"project folder with a state list", F(K("FOLDERSERVERID", "E", S1) + K("PROJECTFOLDERID", "E", "5") +
                                             K("PUBLICATIONSTATE", "IN", "'P', 'O'")),
       1006, "QZSVR00001|AND a.prjfldrid = 5 AND a.publicationstate in ( 'P', 'O' ) " + kEnv, "VT"},
      {"all final flags", F(K("SERVERID", "E", S1) + K("PROCESSDEFINITIONID", "E", "7") + K("ISFINAL", "E", "alltype")),
       1006, "QZSVR00001| AND a.orgprocdefid = 7 AND a.envtype = 'O' ", "VT"},
      {"versions not final", F(K("SERVERID", "E", S1) + K("PROCESSDEFINITIONID", "E", "7") + K("ISFINAL", "E", "FALSE")),
       1006, "QZSVR00001| AND a.orgprocdefid = 7 AND a.envtype = 'O'  AND a.isfinal = 'F' ", "VT"},
      {"other final values change nothing",
       F(K("SERVERID", "E", S1) + K("PROCESSDEFINITIONID", "E", "7") + K("ISFINAL", "E", "yes")), 1006,
       "QZSVR00001| AND a.orgprocdefid = 7" + kEnv, "VT"},
      {"environment with its quote doubled",
       F(K("SERVERID", "E", S1) + K("PROCESSDEFINITIONID", "E", "7") + K("ENVIRONMENTTYPE", "E", "P'x")), 1006,
       "QZSVR00001| AND a.orgprocdefid = 7 AND a.envtype = 'P''x'  AND a.isfinal = 'T' ", "VT"},
      {"the process server wins", F(K("FOLDERSERVERID", "E", "QZSVR00002") + K("SERVERID", "E", S1) +
                                    K("PROCESSDEFINITIONID", "E", "7")),
       1006, "QZSVR00001| AND a.orgprocdefid = 7" + kEnv, "VT"},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since all rows share the same checks.
    SCOPED_TRACE(c.what);
    Built b = Def(c.filter);
    // Ends the whole test at the first row that is refused; the rows after it are not run then.
    ASSERT_EQ(b.rc, 0u);
    EXPECT_EQ(b.id, c.id);
    EXPECT_EQ(b.param, c.param);
    EXPECT_EQ(b.kinds, c.kinds);
  }
}

TEST(ProcessDefinitionList, ColumnsAndFiltersWithoutACase) {
  VistrelOff();
  // COLUMNS stands before and after the other keys, to show that both are collected wherever they
  // appear.
  Built b = Def(F(K("COLUMNS", "E", "name, procdefid") + K("SERVERID", "E", S1) + K("PROCESSDEFINITIONID", "E", "7") +
                  K("COLUMNS", "E", "svrid")));
  ASSERT_EQ(b.rc, 0u);
  EXPECT_EQ(b.columns, "name, procdefidsvrid");
  // No server id of either kind and no name: nothing is built.
  b = Def(F(K("COLUMNS", "E", "name") + K("FOLDERID", "E", "3")));
  EXPECT_EQ(b.rc, 0u);
  // The id is still the one Def() put in: a filter without a case succeeds but chooses no query.
  EXPECT_EQ(b.id, 777u);
  EXPECT_EQ(b.param, "");
  // The column list is not written when none is asked for.
  char* param = nullptr;
  ULONG len = 0;
  ULONG id = 0;
  // Called directly and not through Def(), because the column pointers, the server id and the
  // parts are null here and the build must still succeed.
  EXPECT_EQ(CMFQuery::MakeProcessDefinitionQuery("QZM0000001", nullptr,
                                                 F(K("COLUMNS", "E", "name") + K("SERVERID", "E", S1) +
                                                   K("PROCESSDEFINITIONID", "E", "7"))
                                                     .c_str(),
                                                 &param, &len, nullptr, nullptr, &id, nullptr),
            0u);
  EXPECT_EQ(id, 1006u);
  // The length counts the text without its closing zero.
  EXPECT_EQ(len, std::strlen(param));
  VyFree(param);
}

// Each row must be refused with the same code and must leave a log line. Most rows add one bad key
// to a filter that is otherwise complete, so the refusal comes from that key.
TEST(ProcessDefinitionList, RefusedFilters) {
  VistrelOff();
  const std::string s = K("SERVERID", "E", S1);
  struct Case {
    const char* what;
    std::string filter;
  } cases[] = {
      {"empty filter", ""},
      {"KEY without a value", F(s + "<KEY NAME=\"PROCESSDEFINITIONID\" OPERATOR=\"E\"/>")},
      {"KEY without a name", F(s + "<KEY OPERATOR=\"E\" VALUE=\"1\"/>")},
      {"a single folder id", F(s + K("FOLDERID", "E", "3"))},
      {"a server id alone", F(s)},
      {"definition list that is no list", F(s + K("PROCESSDEFINITIONID", "IN", "1) or (1=1"))},
      {"folder list of words", F(s + K("FOLDERID", "IN", "a,b"))},
      {"state list without quotes", F(s + K("FOLDERID", "IN", "1") + K("PUBLICATIONSTATE", "IN", "P, O"))},
      {"state list of words", F(s + K("FOLDERID", "IN", "1") + K("PUBLICATIONSTATE", "IN", "'P' or '1'='1'"))},
      {"a state that is a quote", F(s + K("FOLDERID", "IN", "1") + K("PUBLICATIONSTATE", "E", "39"))},
      {"columns with SQL", F(s + K("PROCESSDEFINITIONID", "E", "7") + K("COLUMNS", "E", "name; drop table x"))},
      {"server id of 11 characters", F(K("SERVERID", "E", "QZSVR000011") + K("PROCESSDEFINITIONID", "E", "7"))},
      {"server id with a separator", F(K("SERVERID", "E", "QZ\vSVR") + K("PROCESSDEFINITIONID", "E", "7"))},
      {"environment of 11 characters", F(s + K("PROCESSDEFINITIONID", "E", "7") + K("ENVIRONMENTTYPE", "E", "OOOOOOOOOOO"))},
      {"order of 257 characters", F(s + K("PROCESSDEFINITIONID", "E", "7") + K("ORDERBY", "E", std::string(257, 'a')))},
      {"name of 101 characters", F(K("NAME", "E", std::string(101, 'n')))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Captured anew for each row, so the log line of one row cannot satisfy the check of another.
    testing::internal::CaptureStdout();
    const std::uint32_t rc = Def(c.filter).rc;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, std::uint32_t{QZ_ERROR_INVALID_FILTERXML});
    EXPECT_NE(out.find("1324 = QZ_ERROR_INVALID_FILTERXML"), std::string::npos) << out;
  }
}

// Under the debug switch file the builder traces its start, the case it
// chose, the parameter text and its end; without it, nothing.
TEST(ProcessDefinitionList, LogLines) {
  VistrelOff();
  const std::string s = K("SERVERID", "E", S1);
  const std::string fs = K("FOLDERSERVERID", "E", S1);
  // The first run has no switch file and must stay silent; the same filter is built again below
  // with the file in place.
  testing::internal::CaptureStdout();
  Def(F(s + K("PROCESSDEFINITIONID", "E", "7")));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("MakeProcessDefinitionQuery() BEGIN"), std::string::npos) << out;
  const std::string flag = std::string(GetBinDir()) + "/_DEBUG_QZSDBUT";
  // An empty file is enough, as its presence is the switch. It takes effect within the running
  // process.
  qztest::WriteFile(flag, "");
  testing::internal::CaptureStdout();
  Def(F(s + K("PROCESSDEFINITIONID", "E", "7")));
  Def(F(fs + K("FOLDERID", "E", "10")));
  Def(F(fs + K("PROJECTFOLDERID", "E", "5")));
  // Refused, because a server list takes no single folder id; it supplies the end line with code
  // 1324 that is looked for below.
  Def(F(s + K("FOLDERID", "E", "10")));
  out = testing::internal::GetCapturedStdout();
  // Removed ahead of the checks, so the tests that follow run without traces.
  std::remove(flag.c_str());
  // The log writes the separator, character 11, as \x0b, while the parameter text itself holds the
  // raw character.
  for (const char* line : {"MakeProcessDefinitionQuery() BEGIN", "case 1: szProcessServerID exists",
                           "case 2: szFolderServerID exists and lProjectFolderID = 0",
                           "case 3: szFolderServerID exists and lProjectFolderID != 0",
                           "At MakeProcessDefinitionQuery(), *ppszScript = [QZSVR00001\\x0b AND a.orgprocdefid = 7",
                           "MakeProcessDefinitionQuery() = 0 END", "MakeProcessDefinitionQuery() = 1324 END"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
}

// ---- the [VISTREL] setting in processes of their own ------------------------

// The child's part: reads its directory from QZ_VISTREL_DIR, serves its
// sessions from a scripted adapter and prints what the builder did.
TEST(VistrelChild, Run) {
  const char* dir = std::getenv("QZ_VISTREL_DIR");
  // In a normal run of the whole suite the variable is not set and the test is skipped; RunChild
  // sets it for the child process.
  if (dir == nullptr) GTEST_SKIP() << "runs as a child of VistrelSetting";
  // Must come before the first path or ini lookup, so that the child works with the files RunChild
  // prepared and not with those of the parent.
  setenv("CORVANE", dir, 1);
  qztest::ScriptedAdapter adapter(qztest::ScriptedAdapter::Options{"", 0, 8, {7}});
  // Installed before any session is opened, so the builder's own sessions go through the adapter
  // and are counted.
  adapter.UseAsDefault();
  const std::string mode = std::getenv("QZ_VISTREL_MODE") ? std::getenv("QZ_VISTREL_MODE") : "";
  if (mode == "read") {
    // The first call fixes the value. The file is then changed to FALSE, and the second call must
    // still print the first answer.
    std::printf("FIRST=%d\n", UseFolderAuthorityForInitiationVistrel());
    std::filesystem::create_directories(std::filesystem::path(GetSystemIniPath()).parent_path());
    qztest::WriteFile(GetSystemIniPath(), "[VISTREL]\nUseFolderAuthorityForInitiationVistrel=FALSE\n");
    std::printf("SECOND=%d\n", UseFolderAuthorityForInitiationVistrel());
    return;
  }
  const std::string s = K("SERVERID", "E", S1);
  const std::string filters[] = {
      F(s + K("FOLDERID", "IN", "10")),
      F(K("FOLDERSERVERID", "E", S1) + K("FOLDERID", "E", "10")),
      F(K("FOLDERSERVERID", "E", S1) + K("PROJECTFOLDERID", "E", "5")),
      F(K("NAME", "E", "Order")),
  };
  for (int i = 0; i < 4; ++i) {
    // Mounts() runs on over the whole process, so the difference taken around one build gives the
    // sessions of that case alone.
    const int before = adapter.Mounts();
    Built b = Def(filters[i]);
    // The blank after the session number is part of what the parent looks for: "sessions=1 " does
    // not match a count of 10 or more.
    std::printf("CASE%d rc=%u sessions=%d param=%s\n", i + 1, b.rc, adapter.Mounts() - before, b.param.c_str());
  }
}

// Starts this same test program again with a directory of its own and returns its output. A new
// process is needed for each ini text, because a process reads the setting only once.
std::string RunChild(const std::string& systemIni, const std::string& mode) {
  qztest::TempDir dir;
  qztest::WriteFile(dir.file("server.ini"), "[SERVER]\nHOME=" + dir.path() + "\n");
  std::filesystem::create_directories(dir.path() + "/dat");
  std::filesystem::copy_file(qztest::BinDir() + "/dat/qzquery.dat", dir.file("dat/qzquery.dat"));
  // An empty text means that no qzsystem.ini is written at all, which is how the default of the
  // setting is tested.
  if (!systemIni.empty()) {
    std::filesystem::create_directories(dir.path() + "/system");
    qztest::WriteFile(dir.file("system/qzsystem.ini"), systemIni);
  }
  char self[4096] = {0};
  // readlink() adds no closing zero; the zeroed buffer and the byte held back supply it.
  EXPECT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  setenv("QZ_VISTREL_DIR", dir.path().c_str(), 1);
  setenv("QZ_VISTREL_MODE", mode.c_str(), 1);
  int status = qztest::RunAndWait({self, "--gtest_filter=VistrelChild.*"}, dir.file("out.txt"));
  // Cleared again so that VistrelChild is still skipped if it runs later in this process.
  unsetenv("QZ_VISTREL_DIR");
  unsetenv("QZ_VISTREL_MODE");
  std::string out = qztest::ReadFile(dir.file("out.txt"));
  EXPECT_EQ(status, 0) << out;
  return out;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // Goes on one character after each hit, so overlapping hits count too: "aa" is found twice in
  // "aaa".
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(VistrelSetting, ReadOnceAndLoggedOnce) {
  // Without the key the setting is on; a later change of the file is not read.
  std::string out = RunChild("", "read");
  EXPECT_NE(out.find("FIRST=1"), std::string::npos) << out;
  EXPECT_NE(out.find("SECOND=1"), std::string::npos) << out;
  // The child asks for the setting twice, yet the line may appear only once, as it is written
  // while the value is read.
  EXPECT_EQ(Count(out, "qzsystem.ini [VISTREL] UseFolderAuthorityForInitiationVistrel=True"), 1u) << out;
  struct {
    const char* ini;
    const char* first;
  } cases[] = {
      {"[VISTREL]\nUseFolderAuthorityForInitiationVistrel=FALSE\n", "FIRST=0"},
      {"[vistrel]\nusefolderauthorityforinitiationvistrel=true\n", "FIRST=1"},
      {"[VISTREL]\nUseFolderAuthorityForInitiationVistrel=yes\n", "FIRST=0"},
  };
  for (const auto& c : cases) {
    // The rows cover FALSE, section and key in small letters, and a word that is neither true nor
    // false, which counts as off.
    out = RunChild(c.ini, "read");
    EXPECT_NE(out.find(c.first), std::string::npos) << c.ini << out;
  }
}

TEST(VistrelSetting, NoSessionForCasesOneToThreeWhileOff) {
  std::string off = RunChild("[VISTREL]\nUseFolderAuthorityForInitiationVistrel=FALSE\n", "build");
  // The first three cases in the child are a folder list on a server, a folder server with a
  // folder, and a project folder. With the setting off none of them may touch the database.
  for (const char* c : {"CASE1 rc=0 sessions=0 ", "CASE2 rc=0 sessions=0 ", "CASE3 rc=0 sessions=0 "}) {
    EXPECT_NE(off.find(c), std::string::npos) << c << "\n" << off;
  }
  // A definition name is always limited to the member's folders (of the
  // listing server).
  const std::string own = "AND coalesce(a.fldrsvrid, a.svrid) = 'QZSVR00001' ";
  // The whole parameter text of the name search: environment, name and condition for the
  // definition folder, then the same for the project folder. The list "0" stands for a member
  // without folders, so the condition is there although it names no real folder.
  EXPECT_NE(off.find("CASE4 rc=0 sessions=1 param=O|Order| AND a.fldrid in (0) " + own +
                     "|P|Order| AND a.prjfldrid in (0) " + own + "\n"),
            std::string::npos)
      << off;
  // On, the folder cases open a session of their own for the folder list;
  // the project folder case never does.
  std::string on = RunChild("", "build");
  // The same four filters with the setting on by default. Only the session counts of the first two
  // change, which ties the extra session to the folder limit.
  EXPECT_NE(on.find("CASE1 rc=0 sessions=1 "), std::string::npos) << on;
  EXPECT_NE(on.find("CASE2 rc=0 sessions=1 "), std::string::npos) << on;
  EXPECT_NE(on.find("CASE3 rc=0 sessions=0 "), std::string::npos) << on;
  EXPECT_NE(on.find(" AND a.fldrid in (0) "), std::string::npos) << on;
}

}  // namespace
