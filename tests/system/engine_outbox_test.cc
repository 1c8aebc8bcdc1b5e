// Posts to other servers through the outbox, on the real adapter and
// PostgreSQL with the peer (tests/peers soap_peer) across a real socket: a
// post written in a transaction leaves only when it commits, byte for byte
// the message the direct sender posts (tests/golden/soap), and leaves
// nothing behind; a rolled-back one sends nothing and leaves no row and no
// copy; a post whose server does not answer (or refuses it) stays with its
// copies and goes with a later committed request, unless another sender
// holds it.
// The outbox, id and svr tables live in a schema of this test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/outbox.h"
#include "server/engine/core/qzeng.h"
#include "server/support/server_info.h"
#include "support/qztest.h"
#include "adapter_daemon_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The ids of the golden messages: this server and the parent's.
constexpr const char* kSvrID = "0000000001";
constexpr const char* kParentSvrID = "0000000002";
constexpr const char* kSession = "SK-77:0000000000:127.0.0.1";

class Peer {
 public:
  explicit Peer(const std::string& portFile) : portFile_(portFile) {
    ::unlink(portFile_.c_str());
    ::unlink((portFile_ + ".request").c_str());
    const std::string program = qztest::BinDir() + "/soap_peer";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(program.c_str(), "soap_peer", portFile_.c_str(), "cluster", "pw", kSession, "SRV0000002", "0",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 200 && port_ == 0; ++i) {
      port_ = std::atoi(qztest::ReadFile(portFile_).c_str());
      if (port_ == 0) std::this_thread::sleep_for(50ms);
    }
  }
  ~Peer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }
  std::string Request() const { return qztest::ReadFile(portFile_ + ".request"); }

 private:
  std::string portFile_;
  pid_t pid_ = -1;
  int port_ = 0;
};

class EngineOutboxTest : public AdapterDaemonTest {
 protected:
  EngineOutboxTest() : AdapterDaemonTest(SharedProgramDir()) {}

  void SetUp() override {
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    EnterProgramDir();
    schema_ = "qzt_outbox_" + std::to_string(getpid());
    WriteLogin(LoginEntry(qztest::PgDsn() + " options='-csearch_path=" + schema_ + ",public'"));
    CopyFunctionFile();
    ASSERT_EQ(qztest::PgCreateSchema(schema_), "");
    OpenProbe();
    for (const char* t : {"outbox", "id", "svr"}) Exec("CREATE TABLE " + In(t) + " (LIKE public." + t + " INCLUDING ALL)");
    qztest::WriteFile(dir_.file("dat/qzquery.dat"), qztest::ReadFile(qztest::BinDir() + "/dat/qzquery.dat"));
    fs::remove_all(dir_.file("home"));
    fs::create_directories(dir_.file("home"));
    fs::create_directories(dir_.file("tmp"));
    LaunchOnFifo("[SERVER]\nHOME=" + dir_.file("home") + "\nTEMP=" + dir_.file("tmp") +
                     "\n[QZEng]\nOutboxRetryInterval=1\n[system]\nNUM_DB_CONNECTION=4\n",
                 {"-c", "4"});
    std::memset(&id_, 0, sizeof id_);
    std::snprintf(id_.szSvrID, sizeof id_.szSvrID, "%s", kSvrID);
    std::snprintf(id_.szUsrID, sizeof id_.szUsrID, "%s", "0000000000");
  }

  void TearDown() override {
    qzeng::DrainAfterCommitWork();
    StopDaemons();
    if (probe_.IsOpen() && !schema_.empty()) Exec("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    LeaveProgramDir();
  }

  std::string In(const std::string& table) { return schema_ + "." + table; }

  // This server and the parent's server at the port, in the server
  // information file and in table svr (where a post finds its address).
  void Servers(int port) {
    SERVERINFO servers[2];
    std::memset(servers, 0, sizeof servers);
    std::strcpy(servers[0].szServerID, kSvrID);
    std::strcpy(servers[0].szUniqueServerID, "SRV0000001");
    std::strcpy(servers[0].szIPAddress, "127.0.0.1");
    servers[0].Type = 'M';
    std::strcpy(servers[1].szServerID, kParentSvrID);
    std::strcpy(servers[1].szUniqueServerID, "SRV0000002");
    std::strcpy(servers[1].szIPAddress, "127.0.0.1");
    servers[1].Type = 'S';
    std::strcpy(servers[1].szLoginID, "cluster");
    std::strcpy(servers[1].szPassword, "pw");
    std::snprintf(servers[1].szURI, sizeof servers[1].szURI, "http://127.0.0.1:%d/qz/soap", port);
    ASSERT_EQ(WriteServerInfoToFile(2, servers), 0u);
    Exec("delete from " + In("svr"));
    for (const SERVERINFO& s : servers) {
      Exec("insert into " + In("svr") + " (svrid, name, ipaddr, svrport, iscport, type, uniquesvrid, loginid, passwd, "
           "uri) values ('" + s.szServerID + "', 'server', '" + s.szIPAddress + "', 0, 0, '" + std::string(1, s.Type) +
           "', '" + s.szUniqueServerID + "', '" + s.szLoginID + "', '" + s.szPassword + "', '" + s.szURI + "')");
    }
  }

  // Queues the completion of parent process 77, activity 5, with the
  // attachment files (or its dead mark) in one transaction that ends with
  // the code; the after-commit work is waited for.
  void Queue(const std::vector<std::string>& files, bool deadMark, std::uint32_t endCode) {
    CQZEng eng(&id_);
    ASSERT_EQ(eng.Start(1, 1, 0), 0u) << Output();
    SERVERINFO target{};
    ASSERT_EQ(GetServerInfoByID(kParentSvrID, &target), 0u);
    std::uint32_t rc = 0;
    if (deadMark) {
      rc = eng.wQueueSetDeadMarkActByWT(kParentSvrID, &target, 77, 5);
    } else {
      VY_ACTCMPLT c{};
      c.uwCmpltBy = 1;
      c.ulProcID = 77;
      c.ulActSeq = 5;
      std::vector<VY_WFILE> wfiles(files.size());
      for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string path = dir_.file("tmp/f" + std::to_string(i));
        qztest::WriteFile(path, files[i]);
        std::snprintf(wfiles[i].szFileName, sizeof wfiles[i].szFileName, "%s", path.c_str());
      }
      VY_SPROCDATA data{};
      data.ulAttachFileCnt = static_cast<std::uint32_t>(wfiles.size());
      data.lpAttachFile = wfiles.empty() ? nullptr : wfiles.data();
      rc = eng.wQueueCompleteActivityByWT(kParentSvrID, &target, &c, &data);
    }
    EXPECT_EQ(rc, 0u) << Output();
    eng.End(endCode, 1, 1, -1);
    qzeng::DrainAfterCommitWork();
  }

  // A committed request that changes nothing.
  void CommittedRequest() {
    CQZEng eng(&id_);
    ASSERT_EQ(eng.Start(1, 1, 0), 0u);
    eng.End(0, 1, 1, -1);
    qzeng::DrainAfterCommitWork();
  }

  std::string Rows() { return ProbeRows("SELECT method, filecnt, tries, lastcode <> 0 FROM " + In("outbox")); }
  std::string Copies() {
    std::string out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(qzeng::OutboxDir(), ec)) out += e.path().filename().string() + ";";
    return out;
  }
  static std::string Golden(const std::string& name) { return qztest::SourceDir() + "/tests/golden/soap/" + name; }

  std::string schema_;
  VY_CONNDATA id_;
};

TEST_F(EngineOutboxTest, PostLeavesWithTheCommitAsTheDirectSenderWritesIt) {
  const std::vector<std::string> two = {"first file\n", std::string("second\0file", 11)};
  struct Case {
    const char* what;
    std::vector<std::string> files;
    bool deadMark;
    std::uint32_t endCode;
    const char* golden;  // null: nothing reaches the peer
  } cases[] = {
      {"completion without files", {}, false, 0, "engine_complete_activity.mime"},
      {"completion with files", two, false, 0, "engine_complete_activity_files.mime"},
      {"dead mark", {}, true, 0, "engine_set_dead_mark_activity.mime"},
      {"completion rolled back", two, false, QZ_ERROR_INVALID_PARAM, nullptr},
      {"dead mark rolled back", {}, true, QZ_ERROR_INVALID_PARAM, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Peer peer(dir_.file("peer.port"));
    ASSERT_GT(peer.port(), 0);
    ASSERT_NO_FATAL_FAILURE(Servers(peer.port()));
    ASSERT_NO_FATAL_FAILURE(Queue(c.files, c.deadMark, c.endCode));
    if (c.golden != nullptr) {
      EXPECT_EQ(peer.Request(), qztest::ReadFile(Golden(c.golden)));
    } else {
      EXPECT_EQ(peer.Request(), "");
    }
    EXPECT_EQ(Rows(), "");
    EXPECT_EQ(Copies(), "");
  }
}

TEST_F(EngineOutboxTest, UnansweredPostStaysAndGoesWithALaterRequest) {
  const std::vector<std::string> two = {"first file\n", std::string("second\0file", 11)};
  // Nothing listens at the parent's address.
  ASSERT_NO_FATAL_FAILURE(Servers(static_cast<int>(qztest::FreeLoopbackPort())));
  ASSERT_NO_FATAL_FAILURE(Queue(two, false, 0));
  EXPECT_EQ(Rows(), "engineCompleteActivity|2|1|t");
  const std::string id = ProbeRows("SELECT outboxid FROM " + In("outbox"));
  EXPECT_EQ(Copies().size(), (std::string(kSvrID) + "_" + id + "_0;").size() * 2) << Copies();

  Peer peer(dir_.file("peer.port"));
  ASSERT_GT(peer.port(), 0);
  ASSERT_NO_FATAL_FAILURE(Servers(peer.port()));
  // Another sender holds the post: the sweeps leave it alone.
  Exec("UPDATE " + In("outbox") + " SET claimkey = 'another', claimuntil = '2999/01/01 00:00:00', nexttry = "
       "'2000/01/01 00:00:00'");
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(1100ms);
    CommittedRequest();
  }
  EXPECT_EQ(peer.Request(), "");
  EXPECT_EQ(Rows(), "engineCompleteActivity|2|1|t");

  // Released: the next committed request after the wait sends it.
  Exec("UPDATE " + In("outbox") + " SET claimkey = null, claimuntil = null");
  EXPECT_TRUE(qztest::WaitFor(
      [&] {
        CommittedRequest();
        return !peer.Request().empty();
      },
      20s))
      << Output();
  EXPECT_EQ(peer.Request(), qztest::ReadFile(Golden("engine_complete_activity_files.mime")));
  EXPECT_EQ(Rows(), "");
  EXPECT_EQ(Copies(), "");
}

// A forwarded command the other server refuses (a SOAP fault) is no
// delivery either: the post stays with its copy and the code of the try.
TEST_F(EngineOutboxTest, RefusedForwardedCommandStays) {
  Peer peer(dir_.file("peer.port"));
  ASSERT_GT(peer.port(), 0);
  ASSERT_NO_FATAL_FAILURE(Servers(peer.port()));
  {
    CQZEng eng(&id_);
    ASSERT_EQ(eng.Start(1, 1, 0), 0u) << Output();
    SERVERINFO target{};
    ASSERT_EQ(GetServerInfoByID(kParentSvrID, &target), 0u);
    // The peer answers only its own kind of dump file, so it refuses the
    // demolition request with a fault.
    EXPECT_EQ(eng.wQueueDemolishProcByWT(&target, 77, 5), 0u) << Output();
    eng.End(0, 1, 1, -1);
    qzeng::DrainAfterCommitWork();
  }
  EXPECT_EQ(Rows(), "engineSendDumpFile|1|1|t");
  EXPECT_EQ(ProbeRows("SELECT lastcode FROM " + In("outbox")), std::to_string(QZ_ERROR_SOAP_FAULT));
  const std::string id = ProbeRows("SELECT outboxid FROM " + In("outbox"));
  EXPECT_EQ(Copies(), std::string(kSvrID) + "_" + id + "_0;");
  Exec("DELETE FROM " + In("outbox"));
  fs::remove_all(qzeng::OutboxDir());
}

// The row's body keeps every byte of the elements, control characters and
// '%' included, and refuses what is not a body.
TEST(OutboxPostBody, ElementsComeBackAsTheyWent) {
  qzeng::COutboxPost post("engineStartProcess");
  post.AddMsg(eAscii, "ProcessID", static_cast<ULONG>(4294967295u));
  post.AddMsg(eUTF8, "ProcessName", "50% \t\r\n\x0b done");
  post.AddMsg(eAscii, "Urgent", 'T');
  post.AddMsgFileID("RelevantDataRSXMLFile");
  post.AddMsgCommon("<RelevantDataFiles>");
  const std::string body = post.Body();
  EXPECT_EQ(body,
            "A\tProcessID\t4294967295\n"
            "U\tProcessName\t50%25 %09%0D%0A%0B done\n"
            "A\tUrgent\tT\n"
            "F\tRelevantDataRSXMLFile\t\n"
            "C\t\t<RelevantDataFiles>\n");
  qzeng::COutboxPost back("x");
  ASSERT_EQ(qzeng::COutboxPost::FromBody("engineStartProcess", body, &back), 0u);
  EXPECT_EQ(back.Body(), body);
  EXPECT_EQ(back.Method(), "engineStartProcess");
  for (const char* bad : {"A\tx\ty", "Z\tx\ty\n", "A\tx\n", "A\tx\t%4\n", "A\tx\t%zz\n", "AB\tx\ty\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(qzeng::COutboxPost::FromBody("m", bad, &back), static_cast<std::uint32_t>(QZ_INVALID_VALUE));
  }
}

}  // namespace
