// The completion a finished sub-process posts to its parent's server
// ("engineCompleteActivity"), byte for byte as the peer (tests/peers
// soap_peer, across a real socket) receives it: element order, file
// references and the order of the file parts, without and with files; and
// the dead mark a dead one posts ("engineSetDeadMarkActivity").
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "common/runtime/qzerror.h"
#include "server/engine/core/qzeng.h"
#include "server/support/server_info.h"
#include "support/qztest.h"

namespace {

using qztest::ReadFile;
using qztest::TempDir;
using qztest::WriteFile;

constexpr const char* kSession = "SK-77:0000000000:127.0.0.1";

// Runs soap_peer as a child process for as long as the object lives. The port file serves as its
// ready signal, and the destructor ends and reaps the child, so the directory passed in has to
// outlive the object.
class Peer {
 public:
  explicit Peer(const TempDir& dir) : portFile_(dir.file("peer.port")) {
    const std::string program = qztest::BinDir() + "/soap_peer";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(program.c_str(), "soap_peer", portFile_.c_str(), "cluster", "pw", kSession, "SRV0000002", "0",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Up to 200 tries 50 ms apart, about ten seconds. Text without a leading number converts to 0
    // and keeps the loop waiting; if no port ever appears, port_ stays 0, which the test checks
    // before it posts.
    for (int i = 0; i < 200 && port_ == 0; ++i) {
      port_ = std::atoi(ReadFile(portFile_).c_str());
      if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~Peer() {
    // A failed fork leaves -1 here, and kill with -1 would signal every process this user may
    // signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }
  // Reads "peer.port.request" beside the port file, afresh on each call.
  std::string Request() const { return ReadFile(portFile_ + ".request"); }

 private:
  std::string portFile_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// This server "0000000001" and the parent's server "0000000002" at the
// peer's address.
void Install(const TempDir& dir, int port) {
  ::mkdir(dir.file("dat").c_str(), 0700);
  ::mkdir(dir.file("home").c_str(), 0700);
  WriteFile(dir.file("server.ini"), "[SERVER]\nHOME=" + dir.file("home") + "\nTEMP=" + dir.file("home") + "\n");
  ::setenv("CORVANE", dir.path().c_str(), 1);
  ::setenv("CORVANE_CLIENT_TEMP", dir.file("ctmp").c_str(), 1);
  SERVERINFO servers[2];
  // Fields not set below stay zero in both records.
  std::memset(servers, 0, sizeof servers);
  std::strcpy(servers[0].szServerID, "0000000001");
  std::strcpy(servers[0].szUniqueServerID, "SRV0000001");
  std::strcpy(servers[0].szIPAddress, "127.0.0.1");
  servers[0].Type = 'M';
  std::strcpy(servers[1].szServerID, "0000000002");
  std::strcpy(servers[1].szUniqueServerID, "SRV0000002");
  std::strcpy(servers[1].szIPAddress, "127.0.0.1");
  servers[1].Type = 'S';
  // Login, password and unique server id repeat the arguments the peer is started with, so a
  // change here needs the same change there.
  std::strcpy(servers[1].szLoginID, "cluster");
  std::strcpy(servers[1].szPassword, "pw");
  std::snprintf(servers[1].szURI, sizeof servers[1].szURI, "http://127.0.0.1:%d/qz/soap", port);
  ASSERT_EQ(WriteServerInfoToFile(2, servers), 0u);
}

std::string Golden(const std::string& name) { return qztest::SourceDir() + "/tests/golden/soap/" + name; }

// Posts one completion of parent process 77, activity 5, with the given
// attachment files.
void Post(const TempDir& dir, const std::vector<std::string>& files) {
  VY_CONNDATA id{};
  std::snprintf(id.szSvrID, sizeof id.szSvrID, "%s", "0000000001");
  std::snprintf(id.szUsrID, sizeof id.szUsrID, "%s", "0000000000");
  CQZEng eng(&id);
  SERVERINFO target{};
  // Finds the record Install wrote, so Install has to run first.
  ASSERT_EQ(GetServerInfoByID("0000000002", &target), 0u);
  VY_ACTCMPLT c{};
  c.uwCmpltBy = 1;
  c.ulProcID = 77;
  c.ulActSeq = 5;
  // Sized once up front: data below points into this vector, which must stay alive and unmoved
  // until the post returns.
  std::vector<VY_WFILE> wfiles(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    WriteFile(dir.file("f" + std::to_string(i)), files[i]);
    std::snprintf(wfiles[i].szFileName, sizeof wfiles[i].szFileName, "%s", dir.file("f" + std::to_string(i)).c_str());
  }
  VY_SPROCDATA data{};
  data.ulAttachFileCnt = static_cast<std::uint32_t>(wfiles.size());
  // data() of an empty vector need not be null, so the case without files passes null explicitly.
  data.lpAttachFile = wfiles.empty() ? nullptr : wfiles.data();
  ASSERT_EQ(eng.wMultiSendCompleteActivityByWT("0000000002", &target, &c, &data), 0u);
}

// Posts the dead mark of parent process 77, activity 5.
void PostDeadMark() {
  VY_CONNDATA id{};
  std::snprintf(id.szSvrID, sizeof id.szSvrID, "%s", "0000000001");
  std::snprintf(id.szUsrID, sizeof id.szUsrID, "%s", "0000000000");
  CQZEng eng(&id);
  SERVERINFO target{};
  ASSERT_EQ(GetServerInfoByID("0000000002", &target), 0u);
  // The same process 77 and activity 5 that Post puts into its completion record.
  ASSERT_EQ(eng.wMultiSendSetDeadMarkActByWT("0000000002", &target, 77, 5), 0u);
}

TEST(EngineRemoteComplete, MessageWithoutAndWithFiles) {
  struct Case {
    const char* golden;
    // Strings rather than C literals, because the second file holds a zero byte: 6 + 1 + 4 = 11
    // bytes, where a plain literal would end after "second".
    std::vector<std::string> files;
    // When true, PostDeadMark runs and files is ignored.
    bool deadMark;
  } cases[] = {
      {"engine_complete_activity.mime", {}, false},
      {"engine_complete_activity_files.mime", {"first file\n", std::string("second\0file", 11)}, false},
      {"engine_set_dead_mark_activity.mime", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    TempDir dir;
    // Declared after dir and therefore destroyed first, so the peer is gone before its directory.
    // Each case has its own pair and cannot read an earlier case's request.
    Peer peer(dir);
    ASSERT_GT(peer.port(), 0);
    // Install changes environment variables, which stay confined to the child process.
    ASSERT_EQ(qztest::RunInChild([&] {
                Install(dir, peer.port());
                if (c.deadMark) {
                  PostDeadMark();
                } else {
                  Post(dir, c.files);
                }
              }),
              0);
    const std::string got = peer.Request();
    // Setting the variable to any value, even an empty one, records the received bytes as the new
    // golden file, which the comparison below then reads back.
    if (std::getenv("QZ_WRITE_GOLDEN") != nullptr) WriteFile(Golden(c.golden), got);
    EXPECT_EQ(got, ReadFile(Golden(c.golden)));
  }
}

}  // namespace
