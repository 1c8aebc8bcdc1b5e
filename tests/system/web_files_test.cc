// The web store of a real qzserd over TCP: 10129 (every file, for trusted
// web tiers), 10151 (named files for a session), 10147 and 10149 (changes
// by system users), with golden bytes of the 10129 and 10151 replies.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "adapter_env.h"
#include "common/runtime/password_hash.h"
#include "common/runtime/qzerror.h"
#include "db_rows_lock.h"
#include "serd_fixture.h"
#include "server_row.h"
#include "sql_exec.h"
#include "support/qztest.h"

namespace {

using namespace serdtest;

constexpr const char* kServerID = "QZWSVR0001";
constexpr const char* kUser = "QZWM000001";   // an ordinary member
constexpr const char* kAdmin = "QZWM000002";  // a system member
constexpr std::uint32_t kVersion = 1700000000;

class WebFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    AdapterEnv::Require();
    if (IsSkipped()) return;
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    lock_ = std::make_unique<DbRowsLock>("web_files_rows");
    // This server's row of table svr: the lock "svr_rows" is taken before
    // the session is opened and held until the server answers.
    ServerRow row(conn_, kServerID, 0);
    row.Lock();
    ASSERT_EQ(conn_.OpenSession(nullptr), 0u);
    DeleteRows();
    AddMember(kUser, "qzw_user", "U");
    AddMember(kAdmin, "qzw_admin", "S");
    ASSERT_NO_FATAL_FAILURE(serd_.Prepare(AdapterEnv::ProgramDir(), kServerID,
                                          "[WAS]\nTrustedServer.0=127.0.0.2\n",
                                          "[System]\nCheckIPAddressWhenLogin=FALSE\n"));
    store_ = serd_.Home() + "/webStore/data";
    std::filesystem::create_directories(store_ + "/dir/sub");
    qztest::WriteFile(store_ + "/a.txt", "alpha");
    qztest::WriteFile(store_ + "/dir/b.txt", "bravo!");
    qztest::WriteFile(store_ + "/dir/sub/c.txt", "c");
    // A file outside the store that a name with ".." would reach.
    qztest::WriteFile(serd_.Home() + "/webStore/secret.txt", "secret");
    SetVersion(kVersion);
    row.SetPort(serd_.notyPort() - 13);
    ASSERT_NO_FATAL_FAILURE(serd_.Start([&] { row.Claim(); }, [&] { row.Release(); }));
  }
  void TearDown() override {
    serd_.Stop();
    if (IsSkipped()) return;
    DeleteRows();
  }
  void DeleteRows() {
    qztest::ExpectExec(conn_, "delete from usrsession where memberid like 'QZWM%'");
    qztest::ExpectExec(conn_, "delete from member where memberid like 'QZWM%'");
  }
  void AddMember(const char* id, const char* login, const char* type) {
    std::string hash;
    ASSERT_EQ(QZHashPassword("pw", &hash), 0u);
    qztest::ExpectExec(conn_, std::string("insert into member (memberid, name, type, loginid, state, svrid, passwd, "
                                          "passwdfailcnt, changepasswd, passwdneverexpire) values ('") +
                                  id + "', 'W', '" + type + "', '" + login + "', 'N', '" + kServerID + "', '" + hash +
                                  "', 0, 'F', 'T')");
  }
  std::string Marker() const { return serd_.Home() + "/webStore/current.ver"; }
  void SetVersion(std::uint32_t v) {
    qztest::WriteFile(Marker(), "");
    struct utimbuf t {};
    t.actime = v;
    t.modtime = v;
    ASSERT_EQ(utime(Marker().c_str(), &t), 0);
  }
  std::uint32_t Version() const {
    struct stat st;
    return stat(Marker().c_str(), &st) == 0 ? static_cast<std::uint32_t>(st.st_mtime) : 0;
  }
  // A session key of the member's desktop login.
  std::string LoginKey(const char* login) {
    Reply r = Call(serd_.port(), 10100, {T("127.0.0.1"), N(serd_.port()), T(login), T(qztest::EncipheredPassword("pw")), N(0)}, dir_.path());
    EXPECT_EQ(r.ack, 0) << serd_.Output();
    return r.strings.empty() ? "" : Attr(r.strings[0], "KEY");
  }
  // A plain file after the message.
  static std::string PlainFile(const std::string& body) {
    return U32(1) + U32(static_cast<std::uint32_t>(body.size())) + body;
  }
  // A reply message: length, compress flag 0, payload.
  static std::string Message(const std::string& payload) {
    return U32(static_cast<std::uint32_t>(4 + payload.size())) + U32(0) + payload;
  }
  // 10147: names, then one file per name.
  int AddFiles(const std::string& key, const char* member, const std::vector<std::pair<std::string, std::string>>& files) {
    auto net = Connect(serd_.port());
    net->SendCommand(10147);
    net->SendLPSBYTE(key.c_str());
    net->SendLPSBYTE(member);
    net->SendULONG(static_cast<std::uint32_t>(files.size()));
    for (auto& f : files) net->SendLPSBYTE(f.first.c_str());
    for (std::size_t i = 0; i < files.size(); ++i) net->SendULONG(1);
    net->RealSendData();
    for (std::size_t i = 0; i < files.size(); ++i) {
      std::string path = dir_.file("upload" + std::to_string(i));
      qztest::WriteFile(path, files[i].second);
      net->SendFile(path.c_str());
    }
    int ack = net->GetAck(0);
    net->SocketClose();
    return ack;
  }

  qztest::TempDir dir_;
  std::unique_ptr<DbRowsLock> lock_;
  CDConnection conn_;
  SerdServer serd_;
  std::string store_;
};

// 10129: a trusted web tier with the current version gets the version and no
// file; with an old one every file with its relative path, plain, after the
// message; a tier that is not trusted gets 2520 and nothing.
TEST_F(WebFilesTest, AllFilesForTrustedTiersWithGoldenBytes) {
  EXPECT_EQ(Exchange(serd_.port(), Request(10129, U32(kVersion)), "127.0.0.2"),
            U32(0) + Message(Str("UU") + U32(kVersion) + U32(0)));
  EXPECT_EQ(Exchange(serd_.port(), Request(10129, U32(kVersion - 5)), "127.0.0.2"),
            U32(0) +
                Message(Str("UUSSSYYY") + U32(kVersion) + U32(3) + Str("a.txt") + Str("dir/b.txt") +
                        Str("dir/sub/c.txt")) +
                PlainFile("alpha") + PlainFile("bravo!") + PlainFile("c"));
  EXPECT_EQ(Exchange(serd_.port(), Request(10129, U32(0)), "127.0.0.3"),
            U32(static_cast<std::uint32_t>(QZ_UNAUTHORIZED_ACCESS)) + Message(Str("")));
  // No temporary copy is left behind.
  std::size_t left = 0;
  for (auto& e : std::filesystem::recursive_directory_iterator(serd_.dir().file("tmp")))
    if (e.is_regular_file()) ++left;
  EXPECT_EQ(left, 0u);
}

// 10151: a directory stands for every file below it, a missing file is
// named with 'N' and sends nothing, a name leaving the store is never read;
// an invalid session is refused.
TEST_F(WebFilesTest, NamedFilesForASessionWithGoldenBytes) {
  const std::string key = LoginKey("qzw_user");
  ASSERT_FALSE(key.empty());
  const std::string request = Str(key) + Str(kUser) + U32(4) + Str("dir") + Str("nope.txt") + Str("a.txt") +
                              Str("..\\secret.txt");
  EXPECT_EQ(Exchange(serd_.port(), Request(10151, request)),
            U32(0) +
                Message(Str("USSSSSYYNYN") + U32(5) + Str("dir/b.txt") + Str("dir/sub/c.txt") + Str("nope.txt") +
                        Str("a.txt") + Str("..\\secret.txt")) +
                PlainFile("bravo!") + PlainFile("c") + PlainFile("alpha"));
  EXPECT_EQ(Exchange(serd_.port(),
                     Request(10151, Str("0123456789abcdef0123456789abcdef") + Str(kUser) + U32(1) + Str("a.txt"))),
            U32(static_cast<std::uint32_t>(QZ_NO_SUCH_SESSION)) + Message(Str("")));
}

// 10147 and 10149: only system users change the store (others 2520, their
// files unread); added files land below the store with their directories
// and give a new version; deletion removes; no name at all changes nothing,
// not even the version; names with ".." are skipped.
TEST_F(WebFilesTest, SystemUsersChangeFilesAndVersion) {
  const std::string userKey = LoginKey("qzw_user");
  const std::string adminKey = LoginKey("qzw_admin");
  EXPECT_EQ(AddFiles(userKey, kUser, {{"new/x.txt", "x"}}), static_cast<int>(QZ_UNAUTHORIZED_ACCESS));
  EXPECT_FALSE(std::filesystem::exists(store_ + "/new/x.txt"));
  EXPECT_EQ(Version(), kVersion);

  // The version read now; the change in the same second still changes it.
  EXPECT_EQ(Exchange(serd_.port(), Request(10129, U32(kVersion)), "127.0.0.2"),
            U32(0) + Message(Str("UU") + U32(kVersion) + U32(0)));
  ASSERT_EQ(AddFiles(adminKey, kAdmin, {{"new\\deep\\x.txt", "ex"}, {"a.txt", "ALPHA"}, {"../escape.txt", "no"}}), 0)
      << serd_.Output();
  EXPECT_EQ(qztest::ReadFile(store_ + "/new/deep/x.txt"), "ex");
  EXPECT_EQ(qztest::ReadFile(store_ + "/a.txt"), "ALPHA");
  EXPECT_FALSE(std::filesystem::exists(serd_.Home() + "/webStore/escape.txt"));
  const std::uint32_t changed = Version();
  EXPECT_GT(changed, kVersion);

  auto del = [&](const std::string& key, const char* member, const std::vector<std::string>& names) {
    std::string payload = Str(key) + Str(member) + U32(static_cast<std::uint32_t>(names.size()));
    for (auto& n : names) payload += Str(n);
    return Exchange(serd_.port(), Request(10149, payload));
  };
  EXPECT_EQ(del(userKey, kUser, {"a.txt"}), U32(static_cast<std::uint32_t>(QZ_UNAUTHORIZED_ACCESS)) + Message(Str("")));
  EXPECT_EQ(del(adminKey, kAdmin, {}), U32(0) + Message(Str("")));
  EXPECT_EQ(Version(), changed);
  EXPECT_EQ(del(adminKey, kAdmin, {"dir/b.txt", "../secret.txt"}), U32(0) + Message(Str("")));
  EXPECT_FALSE(std::filesystem::exists(store_ + "/dir/b.txt"));
  EXPECT_TRUE(std::filesystem::exists(serd_.Home() + "/webStore/secret.txt"));
  EXPECT_TRUE(std::filesystem::exists(store_ + "/dir/sub/c.txt"));
  EXPECT_GT(Version(), changed);
}

}  // namespace
