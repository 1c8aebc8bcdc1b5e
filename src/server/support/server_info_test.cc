// The server information file: exact bytes, lookups, the kept master record
// and the queue directories prepared by the writer. Every test runs in a child
// process because the program directory and the master record are kept once
// per process.
#include "server/support/server_info.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/support/server_info_testing.h"
#include "support/qztest.h"

namespace {

SERVERINFO Record(const char* id, const char* name, const char* ip, std::uint32_t port,
                  std::uint32_t isc, char type, const char* unique, const char* login,
                  const char* password, const char* uri) {
  SERVERINFO s;
  std::memset(&s, 0, sizeof s);
  std::strcpy(s.szServerID, id);
  std::strcpy(s.szServerName, name);
  std::strcpy(s.szIPAddress, ip);
  s.ulServerPort = port;
  s.ulISCPort = isc;
  s.Type = type;
  s.Status = QZ_SERVER_STATUS_ALIVE;
  std::strcpy(s.szUniqueServerID, unique);
  std::strcpy(s.szLoginID, login);
  std::strcpy(s.szPassword, password);
  std::strcpy(s.szURI, uri);
  return s;
}

// text followed by zeros up to size bytes.
std::string Field(const std::string& text, std::size_t size) {
  return text + std::string(size - text.size(), '\0');
}

class ServerInfoTest : public ServerInfoProgramDir {
 protected:
  std::string InfoFile() const { return dir_.file("dat/svrinfo.dat"); }

  SERVERINFO master_ = Record("0000000001", "main", "10.0.0.5", 7000, 7001, 'M', "U000000001",
                              "admin", "secret", "http://a.example/qz");
  SERVERINFO peer_ = Record("0000000002", "peer", "peer.example", 7100, 7101, 'S', "U000000002",
                            "link", "pw2", "http://b.example/qz");
};

TEST_F(ServerInfoTest, FileHoldsCountAndRecordsByteForByte) {
  InProgramDir([&] {
    SERVERINFO recs[2] = {master_, peer_};
    ASSERT_EQ(WriteServerInfoToFile(2, recs), 0u);
  });
  const std::string expected =
      std::string("\x02\x00\x00\x00", 4) +
      // master record
      Field("0000000001", 11) + Field("main", 101) + Field("10.0.0.5", 256) +
      std::string("\x58\x1b\x00\x00", 4) + std::string("\x59\x1b\x00\x00", 4) + "MA" +
      Field("U000000001", 11) + Field("admin", 101) + Field("secret", 51) +
      Field("http://a.example/qz", 256) + std::string(3, '\0') +
      // peer record
      Field("0000000002", 11) + Field("peer", 101) + Field("peer.example", 256) +
      std::string("\xbc\x1b\x00\x00", 4) + std::string("\xbd\x1b\x00\x00", 4) + "SA" +
      Field("U000000002", 11) + Field("link", 101) + Field("pw2", 51) +
      Field("http://b.example/qz", 256) + std::string(3, '\0');
  ASSERT_EQ(expected.size(), 4u + 2 * 800);
  EXPECT_EQ(qztest::ReadFile(InfoFile()), expected);

  // Peer passwords inside: only the owner may read the file.
  struct stat st;
  ASSERT_EQ(::stat(InfoFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ServerInfoTest, WriterPreparesMissingQueueDirectoriesOnly) {
  ::mkdir(dir_.file("queue").c_str(), 0755);
  ::mkdir(dir_.file("queue/0000000001").c_str(), 0755);
  qztest::WriteFile(dir_.file("queue/0000000001/keep"), "x");
  InProgramDir([&] {
    SERVERINFO recs[2] = {master_, peer_};
    ASSERT_EQ(WriteServerInfoToFile(2, recs), 0u);
  });
  struct stat st;
  EXPECT_EQ(::stat(dir_.file("queue/0000000002/error").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The existing directory is left as it was: no "error" added, content kept.
  EXPECT_NE(::stat(dir_.file("queue/0000000001/error").c_str(), &st), 0);
  EXPECT_EQ(qztest::ReadFile(dir_.file("queue/0000000001/keep")), "x");
}

TEST_F(ServerInfoTest, LookupsCompareExactlyAndZeroWhenNothingMatches) {
  InProgramDir([&] {
    SERVERINFO recs[2] = {master_, peer_};
    ASSERT_EQ(WriteServerInfoToFile(2, recs), 0u);
    struct Case {
      std::uint32_t (*fn)(const char*, LPSERVERINFO);
      const char* key;
      const char* expectId;
    } cases[] = {
        {GetServerInfoByID, "0000000002", "0000000002"},
        {GetServerInfoByID, "0000000009", ""},
        {GetServerInfoByUniqueSvrID, "U000000001", "0000000001"},
        {GetServerInfoByUniqueSvrID, "u000000001", ""},
        {GetServerInfoByURI, "http://b.example/qz", "0000000002"},
        {GetServerInfoByURI, "http://B.example/qz", ""},
        {GetServerInfoByURI, "http://b.example/qz/", ""},
    };
    for (const Case& c : cases) {
      SERVERINFO out;
      std::memset(&out, 0x7f, sizeof out);
      EXPECT_EQ(c.fn(c.key, &out), 0u) << c.key;
      EXPECT_STREQ(out.szServerID, c.expectId) << c.key;
      if (c.expectId[0] == '\0') {
        SERVERINFO zero;
        std::memset(&zero, 0, sizeof zero);
        EXPECT_EQ(std::memcmp(&out, &zero, sizeof out), 0) << c.key;
      }
    }
    SERVERINFO out;
    ASSERT_EQ(GetServerInfoByID("0000000002", &out), 0u);
    EXPECT_EQ(std::memcmp(&out, &peer_, sizeof out), 0);
  });
}

TEST_F(ServerInfoTest, MasterIsFirstTypeMAndKeptAfterTheFileIsGone) {
  InProgramDir([&] {
    SERVERINFO second = master_;
    std::strcpy(second.szServerID, "0000000003");
    SERVERINFO recs[3] = {peer_, master_, second};
    ASSERT_EQ(WriteServerInfoToFile(3, recs), 0u);
    SERVERINFO out;
    ASSERT_EQ(GetMasterServerInfo(&out), 0u);
    EXPECT_STREQ(out.szServerID, "0000000001");
    ASSERT_EQ(::unlink(InfoFile().c_str()), 0);
    std::memset(&out, 0, sizeof out);
    ASSERT_EQ(GetMyServerInfo(&out), 0u);
    EXPECT_STREQ(out.szServerID, "0000000001");
    EXPECT_EQ(out.ulServerPort, 7000u);
  });
}

TEST_F(ServerInfoTest, NoMasterRecordIsInvalidValue) {
  InProgramDir([&] {
    ASSERT_EQ(WriteServerInfoToFile(0, nullptr), 0u);
    ULONG count = 7;
    LPSERVERINFO list = &peer_;
    ASSERT_EQ(GetServerInfo(&count, &list), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(list, nullptr);
    SERVERINFO out;
    EXPECT_EQ(GetMasterServerInfo(&out), static_cast<std::uint32_t>(QZ_INVALID_VALUE));
    SERVERINFO recs[1] = {peer_};
    ASSERT_EQ(WriteServerInfoToFile(1, recs), 0u);
    EXPECT_EQ(GetMasterServerInfo(&out), static_cast<std::uint32_t>(QZ_INVALID_VALUE));
  });
}

TEST_F(ServerInfoTest, DamagedOrMissingFilesAreRefused) {
  struct Case {
    const char* what;
    std::string content;  // "" with create=false: no file at all
    bool create;
    std::uint32_t rc;
  } cases[] = {
      {"missing", "", false, QZ_CANNOT_OPEN_FILE},
      {"empty", "", true, QZ_CANNOT_READ_FILE},
      {"short count", std::string("\x01\x00", 2), true, QZ_CANNOT_READ_FILE},
      {"one record short", std::string("\x01\x00\x00\x00", 4) + std::string(799, 'a'), true,
       QZ_CANNOT_READ_FILE},
      // A huge count must be refused from the file's size, not allocated.
      {"huge count", std::string("\xff\xff\xff\xff", 4) + std::string(800, 'a'), true,
       QZ_CANNOT_READ_FILE},
  };
  for (const Case& c : cases) {
    ::unlink(InfoFile().c_str());
    if (c.create) {
      ::mkdir(dir_.file("dat").c_str(), 0755);
      qztest::WriteFile(InfoFile(), c.content);
    }
    InProgramDir([&] {
      ULONG count = 9;
      LPSERVERINFO list = &peer_;
      EXPECT_EQ(GetServerInfo(&count, &list), c.rc) << c.what;
      EXPECT_EQ(count, 0u) << c.what;
      EXPECT_EQ(list, nullptr) << c.what;
      SERVERINFO out;
      EXPECT_EQ(GetServerInfoByID("0000000001", &out), c.rc) << c.what;
    });
  }
}

TEST_F(ServerInfoTest, RewriteKeepsQueueDirectoriesAlone) {
  InProgramDir([&] {
    SERVERINFO recs[1] = {peer_};
    ASSERT_EQ(RewriteServerInfo(1, recs), 0u);
    ULONG count = 0;
    LPSERVERINFO list = nullptr;
    ASSERT_EQ(GetServerInfo(&count, &list), 0u);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(std::memcmp(list, &peer_, sizeof peer_), 0);
    VyFree(list);
  });
  struct stat st;
  EXPECT_NE(::stat(dir_.file("queue/0000000002").c_str(), &st), 0);
}

}  // namespace

namespace {

// Callers of the init service: the address of a record of the file, a
// record's host name resolved, or a host of either configured peer list.
TEST_F(ServerInfoTest, ClusterServerAddressesComeFromTheFileAndThePeerLists) {
  ::mkdir(dir_.file("home").c_str(), 0755);
  ::mkdir(dir_.file("home/system").c_str(), 0755);
  qztest::WriteFile(dir_.file("home/system/qzsystem.ini"),
                    "[CORVANESERVER]\nNumCorvaneServers=2\nCorvaneServer.1=10.0.0.7:7201\n"
                    "CorvaneServer.2= 10.0.0.8 \nCorvaneServer.3=10.0.0.9:7201\n");
  ::mkdir(dir_.file("dat").c_str(), 0755);
  ::mkdir(dir_.file("queue").c_str(), 0755);
  qztest::WriteFile(dir_.file("server.ini"), "[SERVER]\nQUEUE=" + dir_.file("queue") + "\nHOME=" + dir_.file("home") +
                                                 "\nRemoteCorvaneServersInCluster=10.0.1.1:7201,10.0.1.2\n");
  EXPECT_EQ(qztest::RunInChild([&] {
              ::setenv("CORVANE", dir_.path().c_str(), 1);
              SERVERINFO recs[2] = {master_, Record("0000000003", "local", "localhost", 1, 2, 'S', "", "", "", "")};
              ASSERT_EQ(WriteServerInfoToFile(2, recs), 0u);
              struct Case {
                const char* address;
                bool server;
              };
              const Case cases[] = {
                  {"10.0.0.5", true},   // a record's address
                  {"127.0.0.1", true},  // a record's host name
                  {"10.0.0.7", true},   {"10.0.0.8", true},  // the sweep's peers
                  {"10.0.0.9", false},  // beyond NumCorvaneServers
                  {"10.0.1.1", true},   {"10.0.1.2", true},  // server.ini's peers
                  {"10.0.0.6", false},  {"127.0.0.2", false},
                  {"", false},          {"10.0.0.5 ", false}, {"not an address", false},
              };
              for (const Case& c : cases) EXPECT_EQ(IsClusterServerAddress(c.address), c.server) << c.address;
              EXPECT_FALSE(IsClusterServerAddress(nullptr));
            }),
            0);
}

}  // namespace
