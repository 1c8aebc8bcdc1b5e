// Forwarding of a request to another server of the cluster, across real
// processes: this process logs in to the peer program (tests/peers
// soap_peer) found through the server information file, posts the dump file
// with the command code, and reads back the answer dump file the peer made.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "common/runtime/qzerror.h"
#include "server/support/forward_dump_file.h"
#include "server/support/server_info.h"
#include "server/support/soap_util.h"
#include "support/qztest.h"

namespace {

using qztest::ReadFile;
using qztest::TempDir;
using qztest::WriteFile;

// Checks the forwarding client against a live peer process: each test starts a peer with the
// account, session and command it is to expect, then writes a server information file that points
// to it and calls the client code. The peer must be up first, because its port goes into that
// file. This session key is given to the peer at its start and looked for again in the client's
// message, so it shows that the login's answer was really used. The cases cover a full round trip,
// a login that works or fails, and refused or unreadable requests.
constexpr const char* kSession = "SK-7f3a9c:MEMBER0042:10.1.2.3";

// The peer program, started with its expectations and stopped by its id.
class SoapPeer {
 public:
  // The login and password are what the peer will accept; a test makes a login fail by giving
  // other values here than to Install.
  SoapPeer(const TempDir& dir, const std::string& login, const std::string& password) {
    const std::string portFile = dir.file("peer.port");
    const std::string program = qztest::BinDir() + "/soap_peer";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(program.c_str(), "soap_peer", portFile.c_str(), login.c_str(), password.c_str(), kSession,
              "SRV0000002", "55912", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Waits at most 200 times 50 ms, about 10 seconds. atoi gives 0 for empty text, so 0 means no
    // port yet, and a port still 0 afterwards is caught by each test's ASSERT_GT.
    for (int i = 0; i < 200 && port_ == 0; ++i) {
      port_ = std::atoi(ReadFile(portFile).c_str());
      if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~SoapPeer() {
    // After a failed fork pid_ is -1, and kill with -1 would signal every process the user may
    // signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// A program directory whose server information names this server and the
// peer "0000000002" at the peer's address with the given account.
void Install(const TempDir& dir, int port, const char* password) {
  ::mkdir(dir.file("dat").c_str(), 0700);
  ::mkdir(dir.file("home").c_str(), 0700);
  // HOME leads the client's files into the test's own directory, where the round trip test later
  // looks for leftovers.
  WriteFile(dir.file("server.ini"), "[SERVER]\nHOME=" + dir.file("home") + "\n");
  ::setenv("CORVANE", dir.path().c_str(), 1);
  ::setenv("CORVANE_CLIENT_TEMP", dir.file("ctmp").c_str(), 1);
  SERVERINFO servers[2];
  // Fields not set below are zero, and each string copied in is followed by zeros up to the end of
  // its field.
  std::memset(servers, 0, sizeof servers);
  std::strcpy(servers[0].szServerID, "0000000001");
  std::strcpy(servers[0].szUniqueServerID, "SRV0000001");
  std::strcpy(servers[0].szIPAddress, "127.0.0.1");
  servers[0].Type = QZ_SERVER_TYPE_MASTER;
  std::strcpy(servers[1].szServerID, "0000000002");
  // The same unique id the peer was started with.
  std::strcpy(servers[1].szUniqueServerID, "SRV0000002");
  std::strcpy(servers[1].szIPAddress, "127.0.0.1");
  servers[1].ulServerPort = 7001;
  servers[1].Type = 'S';
  std::strcpy(servers[1].szLoginID, "peeradmin");
  std::strcpy(servers[1].szPassword, password);
  // The URI carries the port the peer reported; the 7001 in ulServerPort is not that port.
  std::snprintf(servers[1].szURI, sizeof servers[1].szURI, "http://127.0.0.1:%d/qz/soap", port);
  ASSERT_EQ(WriteServerInfoToFile(2, servers), 0u);
}

// A dump file of the request: a number, a text and a file.
std::string MakeRequest(CDUMPFILE& dump, const std::string& attachment) {
  // EXPECT instead of ASSERT, since the ASSERT macros return without a value and so do not compile
  // in a function that returns a string.
  EXPECT_EQ(dump.Open(), 0u);
  EXPECT_EQ(dump.WriteULONG(41), 0u);
  EXPECT_EQ(dump.WriteLPSBYTE("hello peer"), 0u);
  EXPECT_EQ(dump.WriteFile(attachment.c_str()), 0u);
  // Closed before the name is handed out, as the caller sends the file by its name.
  EXPECT_EQ(dump.Close(), 0u);
  return dump.GetDumpFileName();
}

// Plain files below root, one name a line.
std::string LeftOverFiles(const std::string& root) {
  std::string names;
  std::error_code ec;
  // With the error code a root that does not exist gives the end iterator at once and so "". That
  // matters for ctmp, which Install names but does not create.
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Names are gathered instead of a count, so a failed comparison with "" shows which files were
    // left.
    if (it->is_regular_file()) names += it->path().string() + "\n";
  }
  return names;
}

}  // namespace

TEST(SoapForward, DumpFileTravelsToThePeerAndTheAnswerComesBack) {
  TempDir dir;
  SoapPeer peer(dir, "peeradmin", "s3cret");
  ASSERT_GT(peer.port(), 0);
  EXPECT_EQ(qztest::RunInChild([&] {
              Install(dir, peer.port(), "s3cret");
              std::string attachment = dir.file("records.bin");
              std::string content;
              // 7 and 256 have no common factor, so i * 7 runs through all 256 byte values every
              // 256 steps: 0, 7, 14 and so on. The 20000 bytes thus hold zero bytes, line ends and
              // markup characters, which would show a transfer that treats the file as text.
              for (int i = 0; i < 20000; ++i) content += static_cast<char>(i * 7);
              WriteFile(attachment, content);

              auto request = std::make_unique<CDUMPFILE>(1);
              const std::string requestFile = MakeRequest(*request, attachment);
              char answer[257];
              ASSERT_EQ(SendDumpFileToServer("0000000002", 55912, requestFile.c_str(), answer), 0u);
              // The request object goes before the check for leftovers, so that only what outlives
              // it is counted.
              request.reset();

              CDUMPFILE reply(1);
              ASSERT_EQ(reply.Open(answer), 0u);
              ULONG n = 0;
              char text[64];
              char file[257];
              // The values are read in the order MakeRequest wrote them: number, text, file.
              ASSERT_EQ(reply.ReadULONG(&n), 0u);
              ASSERT_EQ(reply.ReadLPSBYTE(text, sizeof text), 0u);
              ASSERT_EQ(reply.ReadFile(file), 0u);
              EXPECT_EQ(reply.Close(), 0u);
              // 41 was sent and 42 comes back, and the text gains "echo:", so the answer cannot be
              // the request file returned as it was.
              EXPECT_EQ(n, 42u);
              EXPECT_STREQ(text, "echo:hello peer");
              EXPECT_EQ(ReadFile(file), content);
              ::unlink(file);
              ::unlink(answer);
              // Message files, the login message and the reply envelope are all gone.
              EXPECT_EQ(LeftOverFiles(dir.file("home")) + LeftOverFiles(dir.file("ctmp")), "");
            }),
            0);
}

TEST(SoapForward, LoginKeepsTheSessionOrFailsWithoutOne) {
  TempDir dir;
  SoapPeer peer(dir, "peeradmin", "s3cret");
  ASSERT_GT(peer.port(), 0);
  EXPECT_EQ(qztest::RunInChild([&] {
              Install(dir, peer.port(), "s3cret");
              CSOAPUtil soap("0000000002", 1);
              ASSERT_EQ(soap.OpenFile(), 0u);
              EXPECT_EQ(soap.AddSessionInfo(), 0u);
              ASSERT_EQ(soap.CloseFile(), 0u);
              char path[257];
              soap.GetFilePath(path);
              // The whole file is compared: between OpenFile and CloseFile nothing but the session
              // element and its line end may have been written.
              EXPECT_EQ(ReadFile(path), std::string("<SessionInfoXML>") + kSession + "</SessionInfoXML>\n");

              CSOAPUtil unknown(1);
              // Install lists only the servers 0000000001 and 0000000002, so this id has no entry.
              EXPECT_EQ(unknown.Login("0000000009"), static_cast<std::uint32_t>(QZ_NO_SUCH_ENTRY));
            }),
            0);
  // A wrong account brings no session: nothing is forwarded.
  TempDir other;
  // This peer expects "other-password" while Install below writes "s3cret" into the server
  // information, so the login is refused by the peer itself.
  SoapPeer strict(other, "peeradmin", "other-password");
  ASSERT_GT(strict.port(), 0);
  EXPECT_EQ(qztest::RunInChild([&] {
              Install(other, strict.port(), "s3cret");
              CSOAPUtil soap(1);
              EXPECT_EQ(soap.Login("0000000002"), static_cast<std::uint32_t>(QZ_ERROR_INVALID_PROCESS_INSTANCE_KEY));
              ASSERT_EQ(soap.OpenFile(), 0u);
              // The message file still opens after the failed login; it is adding the session that
              // reports there is none.
              EXPECT_EQ(soap.AddSessionInfo(), static_cast<std::uint32_t>(QZ_ERROR_NO_SESSION_INFO));
              WriteFile(other.file("x"), "x");
              CDUMPFILE request(1);
              const std::string requestFile = MakeRequest(request, other.file("x"));
              // Filled beforehand so that the later comparison with "" proves the failing call
              // cleared the name, and did not just leave an empty buffer alone.
              char answer[257] = "unchanged";
              // Forwarding reports the same error as the direct login above, so the login's result
              // reaches the caller.
              EXPECT_EQ(SendDumpFileToServer("0000000002", 55912, requestFile.c_str(), answer),
                        static_cast<std::uint32_t>(QZ_ERROR_INVALID_PROCESS_INSTANCE_KEY));
              EXPECT_STREQ(answer, "");
            }),
            0);
}

TEST(SoapForward, PeerRefusalIsASoapFault) {
  TempDir dir;
  SoapPeer peer(dir, "peeradmin", "s3cret");
  ASSERT_GT(peer.port(), 0);
  EXPECT_EQ(qztest::RunInChild([&] {
              Install(dir, peer.port(), "s3cret");
              WriteFile(dir.file("x"), "x");
              CDUMPFILE request(1);
              const std::string requestFile = MakeRequest(request, dir.file("x"));
              char answer[257];
              // The peer expects command 55912.
              EXPECT_EQ(SendDumpFileToServer("0000000002", 55913, requestFile.c_str(), answer),
                        static_cast<std::uint32_t>(QZ_ERROR_SOAP_FAULT));
              // The command is the expected one again, so the missing dump file is the only reason
              // left for this call to fail.
              EXPECT_EQ(SendDumpFileToServer("0000000002", 55912, dir.file("missing").c_str(), answer),
                        static_cast<std::uint32_t>(QZ_CANNOT_OPEN_FILE));
            }),
            0);
}
