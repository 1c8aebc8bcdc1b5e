// The EJB activity on the real adapter and PostgreSQL against the EJB
// bridge stand-in in its own process (tests/peers/companion_server ejb):
// the request document the bridge receives, results into variables, a
// bean's error whose message stays committed while the activity fails, a
// file result that the bridge did not hand over refused, and an
// unreachable bridge.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "server/dbo/db_connection.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/qzeng.h"
#include "server/support/file_store.h"
#include "support/qztest.h"
#include "adapter_daemon_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char kAppDocument[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<App><ejb jndiname=\"ejb/Quote\" method=\"price\"/>"
    "<parameter name=\"customer\" type=\"java.lang.String\" vtype=\"string\" value=\"\"/>"
    "<parameter name=\"total\" type=\"int\" vtype=\"numeric\" value=\"7\"/>"
    "<parameter name=\"contract\" type=\"byte[]\" vtype=\"file\" value=\"\"/></App>\n";

// The bridge stand-in; files "ack" and "answer" in its directory choose
// its next answers.
class Bridge {
 public:
  Bridge() {
    const std::string program = qztest::BinDir() + "/companion_server";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(program.c_str(), program.c_str(), dir_.path().c_str(), "ejb", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 200 && port_ == 0; ++i) {
      port_ = std::atoi(qztest::ReadFile(dir_.file("port")).c_str());
      if (port_ == 0) std::this_thread::sleep_for(50ms);
    }
  }
  ~Bridge() { Stop(); }
  void Stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  int port() const { return port_; }
  std::string Record() const { return qztest::ReadFile(dir_.file("received")); }
  void Answer(int ack, const std::string& document) {
    ::unlink(dir_.file("ack").c_str());
    ::unlink(dir_.file("answer").c_str());
    if (ack != 0) qztest::WriteFile(dir_.file("ack"), std::to_string(ack));
    if (!document.empty()) qztest::WriteFile(dir_.file("answer"), document);
  }

 private:
  qztest::TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

using qztest::Hex;

std::string Result(const std::string& params) { return "<?xml version=\"1.0\"?><result>" + params + "</result>"; }

constexpr const char* kSvrID = "0000004403";
constexpr const char* kUsrID = "U000004403";

const char* const kTables[] = {"procs", "act", "actapp", "param", "rlvntdata", "drlvntdataval", "grlvntdata",
                               "grdauditinfo", "auditinfo", "id", "procapp", "rlvntdatadef", "member", "procdef",
                               "witem", "witemapp", "appcheckout", "attach"};

class EngineEjbTest : public AdapterDaemonTest {
 protected:
  EngineEjbTest() : AdapterDaemonTest(SharedProgramDir()) {}

  void SetUp() override {
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    EnterProgramDir();
    schema_ = "qzt_ejbact_" + std::to_string(getpid());
    WriteLogin(LoginEntry(qztest::PgDsn() + " options='-csearch_path=" + schema_ + ",public'"));
    CopyFunctionFile();
    ASSERT_EQ(qztest::PgCreateSchema(schema_), "");
    OpenProbe();
    for (const char* t : kTables) Exec("CREATE TABLE " + In(t) + " (LIKE public." + t + " INCLUDING ALL)");
    Exec("INSERT INTO " + In("member") + " (memberid, name, deptname, loginid) VALUES ('" + kUsrID +
         "', 'Ada', 'Sales', 'ada')");
    qztest::WriteFile(dir_.file("dat/qzquery.dat"), qztest::ReadFile(qztest::BinDir() + "/dat/qzquery.dat"));
    fs::remove_all(dir_.file("home"));
    fs::create_directories(dir_.file("tmp"));
    bridge_ = std::make_unique<Bridge>();
    ASSERT_NE(bridge_->port(), 0);
    LaunchOnFifo("[SERVER]\nHOME=" + dir_.file("home") + "\nTEMP=" + dir_.file("tmp") +
                     "\n[system]\nNUM_DB_CONNECTION=4\n[EJB]\nServerIP=127.0.0.1\nServerPort=" +
                     std::to_string(bridge_->port()) + "\n",
                 {"-c", "4"});
    std::memset(&id_, 0, sizeof id_);
    std::snprintf(id_.szSvrID, sizeof id_.szSvrID, "%s", kSvrID);
    std::snprintf(id_.szUsrID, sizeof id_.szUsrID, "%s", kUsrID);
  }

  void TearDown() override {
    qzeng::DrainAfterCommitWork();
    bridge_.reset();
    StopDaemons();
    if (probe_.IsOpen() && !schema_.empty()) Exec("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    LeaveProgramDir();
  }

  std::string In(const std::string& table) { return schema_ + "." + table; }

  // Instance `proc`: service activity 1 with application `app` and the
  // variables and parameters given.
  void Instance(ULONG proc, ULONG app) {
    const std::string p = std::to_string(proc), s = "'" + std::string(kSvrID) + "'";
    Exec("INSERT INTO " + In("procs") + " (svrid, procid, name, state, creator) VALUES (" + s + ", " + p +
         ", 'p', 'R', '" + kUsrID + "')");
    Exec("INSERT INTO " + In("act") + " (svrid, procid, actseq, name, type, state) VALUES (" + s + ", " + p +
         ", 1, 'ejb', 'O', 'R')");
    Exec("INSERT INTO " + In("actapp") + " (svrid, procid, actseq, actappseq, appid) VALUES (" + s + ", " + p +
         ", 1, 1, " + std::to_string(app) + ")");
  }
  void Var(ULONG proc, int seq, const char* name, const char* type, const char* value) {
    Exec("INSERT INTO " + In("rlvntdata") + " (svrid, procid, rlvntdataseq, scope, valuetype, rlvntdataname, value) "
         "VALUES ('" + kSvrID + "', " + std::to_string(proc) + ", " + std::to_string(seq) + ", 'I', '" + type +
         "', '" + name + "', " + (value != nullptr ? "'" + std::string(value) + "'" : std::string("NULL")) + ")");
  }
  void Param(ULONG proc, int seq, const char* inout, int var, const char* to) {
    Exec("INSERT INTO " + In("param") + " (svrid, procid, actseq, paramseq, inouttype, rlvntdataseq, todataname) "
         "VALUES ('" + kSvrID + "', " + std::to_string(proc) + ", 1, " + std::to_string(seq) + ", '" + inout + "', " +
         std::to_string(var) + ", '" + to + "')");
  }
  // The application's document, stored compressed as registration keeps it.
  void App(ULONG app) {
    char file[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(eApp_File, kSvrID, app, 0, file);
    fs::create_directories(fs::path(file).parent_path());
    const std::string plain = dir_.file("tmp/app.xml");
    qztest::WriteFile(plain, kAppDocument);
    ASSERT_EQ(file_compress(plain.c_str(), file), 0u) << file;
    fs::remove(plain);
  }
  std::uint32_t Run(ULONG proc) {
    CQZEng eng(&id_);
    std::uint32_t rc = eng.Start(1, 1, 0);
    EXPECT_EQ(rc, 0u);
    VY_PROCARG arg{};
    arg.ulProcID = static_cast<std::uint32_t>(proc);
    arg.ulActSeq = 1;
    if (rc == 0) rc = eng.wInvokeService(310, &arg);
    const std::uint32_t end = eng.End(rc, 1, 1, -1);
    return rc != 0 ? rc : end;
  }
  std::string Values(ULONG proc) {
    return ProbeRows("SELECT rlvntdataname, coalesce(value, '') FROM " + In("rlvntdata") +
                     " WHERE procid = " + std::to_string(proc) + " ORDER BY rlvntdataseq");
  }

  std::string schema_;
  VY_CONNDATA id_;
  std::unique_ptr<Bridge> bridge_;
};


TEST_F(EngineEjbTest, CallsResultsAndFailures) {
  App(31);
  // The request the bridge receives: inputs from the variables (a number
  // output keeps the document's value; a file variable without its data
  // file goes empty as a file).
  Instance(500, 31);
  Var(500, 1, "customer", "S", "Ada & Sons");
  Var(500, 2, "total", "N", "0");
  Var(500, 3, "contract", "F", "");
  Var(500, 4, "status", "S", "old");
  Var(500, 5, "untouched", "S", "same");
  Param(500, 1, "I", 1, "customer");
  Param(500, 2, "O", 2, "total");
  Param(500, 3, "I", 3, "contract");
  Param(500, 4, "O", 4, "status");
  Param(500, 5, "O", 5, "untouched");
  bridge_->Answer(0, Result("<parameter name=\"total\" vtype=\"numeric\" value=\"42\"/>"
                            "<parameter name=\"status\" vtype=\"string\" value=\"priced\"/>"
                            "<parameter name=\"stray\" vtype=\"string\" value=\"ignored\"/>"));
  ASSERT_EQ(Run(500), 0u) << Output();
  const std::string request =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?><App><ejb jndiname=\"ejb/Quote\" "
      "method=\"price\"/><parameter name=\"customer\" type=\"java.lang.String\" value=\"Ada &amp; Sons\" "
      "vtype=\"string\"/><parameter name=\"total\" type=\"int\" value=\"7\" vtype=\"numeric\"/>"
      "<parameter name=\"contract\" type=\"byte[]\" value=\"\" vtype=\"file\"/></App>";
  EXPECT_NE(bridge_->Record().find(Hex(request)), std::string::npos) << bridge_->Record();
  EXPECT_EQ(Values(500), "customer|Ada & Sons;total|42;contract|;status|priced;untouched|same");

  // With "notdelejb.msg" the request and the result stay, readable by the
  // server alone.
  qztest::WriteFile(dir_.file("notdelejb.msg"), "");
  Instance(600, 31);
  Var(600, 1, "customer", "S", "Kept");
  Param(600, 1, "I", 1, "customer");
  bridge_->Answer(0, Result("<parameter name=\"kept\" vtype=\"string\" value=\"yes\"/>"));
  ASSERT_EQ(Run(600), 0u) << Output();
  fs::remove(dir_.file("notdelejb.msg"));
  int kept = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir_.file("tmp"))) {
    if (!e.is_regular_file()) continue;
    const std::string text = qztest::ReadFile(e.path().string());
    if (text.find("value=\"Kept\"") == std::string::npos && text.find("name=\"kept\"") == std::string::npos) continue;
    ++kept;
    EXPECT_EQ(fs::status(e.path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << e.path();
  }
  EXPECT_GE(kept, 2);

  // Outcomes: a bean's error with its message (kept while the activity
  // fails), without a document (nothing changes), a file result that is
  // not a file the bridge handed over, and the bridge gone.
  const struct Case {
    const char* name;
    int ack;
    const char* answer;
    std::uint32_t rc;
    const char* values;
  } cases[] = {
      {"bean error with its message", 18005,
       "<parameter name=\"ERROR_MESSAGE\" vtype=\"string\" value=\"no such quote\"/>"
       "<parameter name=\"status\" vtype=\"string\" value=\"not taken\"/>",
       18005, "status|old;ERROR_MESSAGE|no such quote"},
      {"bean error alone", 18005, "", 18005, "status|old;ERROR_MESSAGE|"},
      {"a file the bridge did not hand over", 0,
       "<parameter name=\"status\" vtype=\"file\" value=\"/etc/hostname\"/>", QZ_INVALID_VALUE,
       "status|old;ERROR_MESSAGE|"},
      {"the bridge gone", 0, "", QZ_ERROR_EJB_CANNOT_CONNECT_TO_SERVICE, "status|old;ERROR_MESSAGE|"},
  };
  ULONG proc = 501;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Instance(proc, 31);
    Var(proc, 1, "status", "S", "old");
    Var(proc, 2, "ERROR_MESSAGE", "S", "");
    Param(proc, 1, "O", 1, "status");
    Param(proc, 2, "O", 2, "ERROR_MESSAGE");
    if (std::string(c.name) == "the bridge gone") {
      bridge_->Stop();
    } else {
      bridge_->Answer(c.ack, *c.answer != '\0' ? Result(c.answer) : std::string());
    }
    EXPECT_EQ(Run(proc), c.rc) << Output();
    EXPECT_EQ(Values(proc), c.values);
    ++proc;
  }
}

}  // namespace
