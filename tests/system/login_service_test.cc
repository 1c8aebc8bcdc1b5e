// The login service of a real qzserd (launcher, watchdog, worker) in a
// private program directory, with the real adapter on PostgreSQL behind it,
// driven over TCP by framer clients: logins with their replies, session text
// and files, the usrsession rows they write, refused and forced logins from
// a second address with the FORCE_LOGOUT notification, logout, attach after
// a restart, new keys, the password commands and policy, the shutdown probe
// and codes the service does not serve.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "adapter_env.h"
#include "common/net/netmng.h"
#include "common/runtime/password_hash.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzerror.h"
#include "db_rows_lock.h"
#include "serd_fixture.h"
#include "server_row.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/dbchannel_msg.h"
#include "support/qztest.h"
#include "sql_exec.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kServerID = "QZLSVR0001";
constexpr const char* kDept = "QZLD000001";
constexpr const char* kAnn = "QZLM000001";  // manages the department; has a user settings file
constexpr const char* kBob = "QZLM000002";
constexpr const char* kCat = "QZLM000003";

// A stored password of the earlier form: PBKDF2-HMAC-SHA256 with a cheap
// iteration count, as it was stored.
std::string Pbkdf2Stored(const char* pw, unsigned iterations) {
  const unsigned char salt[16] = {7, 1, 7, 1, 7, 1, 7, 1, 7, 1, 7, 1, 7, 1, 7, 1};
  unsigned char hash[32];
  if (PKCS5_PBKDF2_HMAC(pw, static_cast<int>(std::strlen(pw)), salt, sizeof salt, static_cast<int>(iterations),
                        EVP_sha256(), sizeof hash, hash) != 1)
    return "";
  auto hex = [](const unsigned char* p, std::size_t len) {
    std::string out;
    char two[3];
    for (std::size_t i = 0; i < len; ++i) {
      std::snprintf(two, sizeof two, "%02x", p[i]);
      out += two;
    }
    return out;
  };
  return "$pbkdf2-sha256$" + std::to_string(iterations) + "$" + hex(salt, sizeof salt) + "$" + hex(hash, sizeof hash);
}

// Loopback client framers from a chosen source address (any address of
// 127.0.0.0/8 reaches the server) whose reads wait at most 30 seconds, the
// request items and the replies read by their protocol string.
using serdtest::Connect;
using serdtest::Exchange;
using serdtest::Reply;
using serdtest::Str;
using serdtest::U32;

class LoginServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    AdapterEnv::Require();
    if (IsSkipped()) return;
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    lock_ = std::make_unique<DbRowsLock>("folder_auth_rows");
    // This server's row of table svr: the lock "svr_rows" is taken before
    // the session is opened and held until the first start answers.
    svrRow_ = std::make_unique<ServerRow>(conn_, kServerID, 0);
    svrRow_->Lock();
    ASSERT_EQ(conn_.OpenSession(nullptr), 0u);
    DeleteRows();
    Exec(std::string("insert into member (memberid, name, managerid, type) values ('") + kDept + "', 'Login desk', '" +
         kAnn + "', 'D')");
    AddMember(kAnn, "Ann", "qzlm_ann", "ann-pw");
    AddMember(kBob, "Bob", "qzlm_bob", "bob-pw");
    AddMember(kCat, "Cat", "qzlm_cat", "cat-pw");
    PrepareProgramDir();
  }

  void TearDown() override {
    StopServer();
    if (IsSkipped()) return;
    // The daemon ran under the sanitizers too.
    const std::string out = Output();
    EXPECT_EQ(out.find("AddressSanitizer"), std::string::npos) << out;
    EXPECT_EQ(out.find("runtime error:"), std::string::npos) << out;
    if (configLock_ != nullptr) Exec("delete from qzconfig where section = 'PASSWORD' and entry = 'MAX_ATTEMPT'");
    configLock_.reset();
    DeleteRows();
  }

  void DeleteRows() {
    Exec("delete from usrsession where memberid like 'QZLM%'");
    Exec("delete from sso where memberid like 'QZLM%'");
    Exec("delete from auditadm where actor like 'QZLM%'");
    Exec("delete from member where memberid like 'QZLM%'");
    Exec("delete from member where memberid like 'QZLD%'");
  }

  void AddMember(const char* id, const char* name, const char* login, const char* pw) {
    std::string hash;
    ASSERT_EQ(QZHashPassword(pw, &hash), 0u);
    Exec(std::string("insert into member (memberid, name, type, deptid, loginid, state, svrid, passwd, "
                     "passwdfailcnt, changepasswd, passwdneverexpire) values ('") +
         id + "', '" + name + "', 'U', '" + kDept + "', '" + login + "', 'N', '" + kServerID + "', '" + hash +
         "', 0, 'F', 'T')");
  }

  void Exec(const std::string& sql) { qztest::ExpectExec(conn_, sql); }

  // The rows of a query as "a|b|c" lines.
  std::vector<std::string> Rows(const std::string& sql) {
    ULONG n = 0;
    CDRecordSet* rs = nullptr;
    EXPECT_EQ(conn_.Execute(sql.c_str(), &n, &rs), 0u) << sql;
    std::unique_ptr<CDRecordSet> hold(rs);
    return rs ? qztest::RowLines(*rs) : std::vector<std::string>{};
  }
  std::vector<std::string> SessionRows(const char* member) {
    return Rows(std::string("select device, ipaddr, logincnt::text, sessionkey from usrsession where memberid = '") + member +
                "' order by device");
  }

  // The program directory of qzserd: server.ini with the adapter's channel,
  // the query catalogue, this server's record, the system settings file and
  // Ann's user settings file.
  void PrepareProgramDir() {
    notyPort_ = static_cast<std::uint16_t>(qztest::FreeLoopbackPort());
    port_ = static_cast<std::uint16_t>(qztest::FreeLoopbackPort());
    std::string adapterIni = qztest::ReadFile(AdapterEnv::ProgramDir() + "/server.ini");
    std::size_t at = adapterIni.find("publicpipe=");
    std::string adapterPort = adapterIni.substr(at + 11, adapterIni.find('\n', at) - at - 11);
    const std::string& dir = dir_.path();
    qztest::WriteFile(dir_.file("server.ini"), "[SERVER]\nHOME=" + dir + "/home\nTEMP=" + dir +
                                                   "/tmp\n[DBIPC]\nUseSocket=TRUE\npublicpipe=" + adapterPort +
                                                   "\n[System]\nSendForceLogoutNoti=TRUE\n");
    mkdir(dir_.file("dat").c_str(), 0700);
    qztest::WriteFile(dir_.file("dat/qzquery.dat"), qztest::ReadFile(qztest::BinDir() + "/dat/qzquery.dat"));
    qztest::WriteFile(dir_.file("dat/login.dat"), qztest::ReadFile(AdapterEnv::ProgramDir() + "/dat/login.dat"));
    // The same installation: the keys the login data is enciphered under.
    qztest::WriteFile(dir_.file("dat/qzcipher.key"), qztest::ReadFile(AdapterEnv::ProgramDir() + "/dat/qzcipher.key"));
    ASSERT_EQ(chmod(dir_.file("dat/qzcipher.key").c_str(), 0600), 0);
    // The XML writer's object catalogue, as installed.
    qztest::WriteFile(dir_.file("dat/properties.dat"), qztest::ReadFile(qztest::BinDir() + "/dat/properties.dat"));
    mkdir(dir_.file("home").c_str(), 0700);
    mkdir(dir_.file("home/system").c_str(), 0700);
    mkdir(dir_.file("home/userini").c_str(), 0700);
    systemIni_ = "[System]\nCheckIPAddressWhenLogin=TRUE\n";
    qztest::WriteFile(dir_.file("home/system/qzsystem.ini"), systemIni_);
    annIni_ = "[User]\nColour=green\n";
    qztest::WriteFile(dir_.file("home/userini/") + kAnn + ".ini", annIni_);
    // This server's row (type 'M'), put into table svr for each start; its
    // port is the base of the notification port (base + 13), where this
    // test listens for FORCE_LOGOUT.
    svrRow_->SetPort(notyPort_ - 13);
  }

  // Runs a program in the program directory; its exit status.
  int Run(std::vector<std::string> args) { return serdtest::RunInProgramDir(dir_, std::move(args)); }

  void StartServer() {
    svrRow_->Claim();
    ASSERT_EQ(Run({qztest::BinDir() + "/qzserd", "-s", std::to_string(port_), "-m", "7100"}), 0) << Output();
    ASSERT_TRUE(qztest::WaitFor([&] { return ProbeAck() == 0; }, 30s)) << Output();
    svrRow_->Release();
  }

  // The shutdown probe's acknowledgement, or -1 when nothing answers.
  int ProbeAck() {
    std::string r = Exchange(port_, "10130" + U32(4) + U32(0));
    if (r.size() < 4) return -1;
    return static_cast<int>(static_cast<unsigned char>(r[3]));
  }

  static bool IsSerd(pid_t pid) {
    std::string name = qztest::ReadFile("/proc/" + std::to_string(pid) + "/comm");
    return name == "qzserd\n";
  }
  std::vector<pid_t> SerdProcesses() {
    std::vector<pid_t> out;
    for (pid_t p : qztest::Descendants())
      if (IsSerd(p)) out.push_back(p);
    return out;
  }
  void StopServer() { qztest::KillUntilGone([this] { return SerdProcesses(); }); }
  std::string Output() { return qztest::ReadFile(dir_.file("serd.out")); }


  // A reply by its protocol string; its files come compressed.
  Reply ReadProtocolReply(CNetMng& net) { return serdtest::ReadReply(net, dir_.path(), true); }

  // One file after the message: compressed ones are unpacked.
  std::string ReceiveFile(CNetMng& net, bool bCompressed) {
    std::string path = dir_.file("received_" + std::to_string(received_++));
    std::uint32_t rc = bCompressed ? net.GetFileUnCompress(path.c_str()) : net.GetFile(path.c_str());
    if (rc != 0) return "<file error " + std::to_string(rc) + ">";
    std::string text = qztest::ReadFile(path);
    unlink(path.c_str());
    return text;
  }

  // 10100 from an address, the password enciphered as the client library
  // sends it.
  Reply Login(const std::string& login, const std::string& pw, std::uint32_t force = 0,
              const char* from = "127.0.0.1") {
    return LoginAsSent(login, qztest::EncipheredPassword(pw), force, from);
  }
  // 10100 with the password field as given.
  Reply LoginAsSent(const std::string& login, const std::string& wire, std::uint32_t force = 0,
                    const char* from = "127.0.0.1") {
    auto net = Connect(port_, from);
    if (!net) return Reply{.error = "refused"};
    net->SendCommand(10100);
    net->SendLPSBYTE("127.0.0.1");
    net->SendULONG(port_);
    net->SendLPSBYTE(login.c_str());
    net->SendLPSBYTE(wire.c_str());
    net->SendULONG(force);
    net->RealSendData();
    Reply r = ReadProtocolReply(*net);
    net->SocketClose();
    return r;
  }

  // A login of another code: the items in order, strings and numbers.
  struct Item {
    std::string s;
    std::uint32_t u = 0;
    bool isNumber = false;
  };
  static Item N(std::uint32_t v) { return Item{"", v, true}; }
  static Item T(const std::string& v) { return Item{v, 0, false}; }
  std::unique_ptr<CNetMng> Send(std::uint32_t code, const std::vector<Item>& items, const char* from = "127.0.0.1") {
    auto net = Connect(port_, from);
    if (!net) return nullptr;
    net->SendCommand(code);
    for (const Item& i : items) i.isNumber ? net->SendULONG(i.u) : net->SendLPSBYTE(i.s.c_str());
    net->RealSendData();
    return net;
  }

  // The key of a session text.
  static std::string Attr(const std::string& text, const std::string& name) {
    std::size_t at = text.find(" " + name + "=\"");
    if (at == std::string::npos) return "";
    at += name.size() + 3;
    return text.substr(at, text.find('"', at) - at);
  }

  // 10106: acknowledgement, the two flags and the files.
  Reply Attach(const std::string& key, const std::string& member) {
    Reply r;
    auto net = Connect(port_);
    if (!net) return Reply{.error = "refused"};
    net->SendCommand(10106);
    net->SendSessionInfo(key.c_str(), member.c_str());
    net->RealSendData();
    r.ack = net->GetAck(0);
    if (r.ack == 0) {
      std::uint32_t user = 0, sys = 0;
      if (net->RealRecvData() != 0 || net->GetULONG(&user) != 0 || net->GetULONG(&sys) != 0) r.error = "short";
      r.numbers = {user, sys};
      for (std::uint32_t i = 0; i < user + sys && r.error.empty(); ++i) r.files.push_back(ReceiveFile(*net, false));
    }
    net->SocketClose();
    return r;
  }

  // 10106 from several threads at once: the acknowledgement alone; the rest
  // of the reply is read and dropped.
  int AttachAck(const std::string& key, const std::string& member) {
    auto net = Connect(port_);
    if (!net) return -1;
    net->SendCommand(10106);
    net->SendSessionInfo(key.c_str(), member.c_str());
    net->RealSendData();
    int ack = net->GetAck(0);
    int s = net->m_pSocket->s;
    timeval tv{20, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[512];
    while (read(s, buf, sizeof buf) > 0) {
    }
    net->SocketClose();
    return ack;
  }

  // A command whose reply is the acknowledgement and an empty string.
  int Simple(std::uint32_t code, const std::vector<std::string>& strings, const char* from = "127.0.0.1",
             const std::string* file = nullptr) {
    auto net = Connect(port_, from);
    if (!net) return -1;
    net->SendCommand(code);
    for (auto& s : strings) net->SendLPSBYTE(s.c_str());
    if (code == 10101) net->SendULONG(file ? 1 : 0);
    net->RealSendData();
    if (file) {
      std::string path = dir_.file("upload.ini");
      qztest::WriteFile(path, *file);
      net->SendFile(path.c_str());
    }
    int ack = net->GetAck(0);
    char* s = nullptr;
    if (net->RealRecvData() != 0 || net->GetLPSBYTE(&s) != 0 || s != nullptr) ack = -2;
    VyFree(s);
    net->SocketClose();
    return ack;
  }
  int Logout(const std::string& key, const char* member, const std::string* file = nullptr) {
    return Simple(10101, {key, member}, "127.0.0.1", file);
  }

  // The next FORCE_LOGOUT notification on the notification port.
  struct Listener {
    int fd = -1;
    explicit Listener(std::uint16_t port) {
      fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      int on = 1;
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
        close(fd);
        fd = -1;
      }
    }
    ~Listener() {
      if (fd >= 0) close(fd);
    }
    // True when a notification connection is waiting. The server sends
    // before it closes the client's connection, so after a complete reply
    // this needs no wait.
    bool Pending() {
      pollfd p{fd, POLLIN, 0};
      return fd >= 0 && poll(&p, 1, 0) == 1;
    }
    // Header and payload of one notification; "" after 10 seconds.
    std::string Next() {
      pollfd p{fd, POLLIN, 0};
      if (fd < 0 || poll(&p, 1, 10000) != 1) return "";
      int c = accept(fd, nullptr, nullptr);
      timeval tv{10, 0};
      setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      std::string out;
      char buf[1024];
      for (ssize_t n; (n = read(c, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
      close(c);
      return out;
    }
  };

  qztest::TempDir dir_;
  std::unique_ptr<DbRowsLock> lock_;
  std::unique_ptr<ServerRow> svrRow_;
  // Held by a test that sets the password policy, until TearDown removes it.
  std::unique_ptr<DbRowsLock> configLock_;
  CDConnection conn_;
  std::uint16_t port_ = 0;
  std::uint16_t notyPort_ = 0;
  std::string systemIni_;
  std::string annIni_;
  int received_ = 0;
};


// Desktop logins: acknowledgement 0, protocol string S S flag flag Y, the
// session text naming the session, the member id, the settings files that
// exist and the user record set, all compressed; the usrsession row.
TEST_F(LoginServiceTest, DesktopLoginRepliesSessionTextFilesAndWritesTheSessionRow) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  struct Case {
    const char* login;
    const char* pw;
    const char* member;
    const char* protocol;
    const char* userType;
  };
  const Case cases[] = {
      // Ann manages the department and has a user settings file.
      {"qzlm_ann", "ann-pw", kAnn, "SSYYY", "M"},
      {"qzlm_bob", "bob-pw", kBob, "SSNYY", "U"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.login);
    Reply r = Login(c.login, c.pw);
    ASSERT_EQ(r.ack, 0) << Output();
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.protocol, c.protocol);
    ASSERT_EQ(r.strings.size(), 2u);
    const std::string& text = r.strings[0];
    std::string key = Attr(text, "KEY");
    EXPECT_EQ(key.size(), 32u) << text;
    EXPECT_EQ(text, "<SESSIONINFO KEY=\"" + key + "\" USERID=\"" + c.member + "\" SERVERID=\"" + kServerID +
                        "\" IP=\"127.0.0.1\" PORT=\"" + std::to_string(port_) + "\" DEPTID=\"" + kDept +
                        "\" USERTYPE=\"" + c.userType + "\" />");
    EXPECT_EQ(r.strings[1], c.member);
    std::vector<std::string> files = r.files;
    ASSERT_EQ(files.size(), std::string(c.protocol).substr(2).find('N') == std::string::npos ? 3u : 2u);
    if (c.protocol[2] == 'Y') {
      EXPECT_EQ(files.front(), annIni_);
      files.erase(files.begin());
    }
    EXPECT_EQ(files[0], systemIni_);
    // The user's record set, as XML.
    EXPECT_NE(files[1].find("QZUsers"), std::string::npos) << files[1];
    EXPECT_NE(files[1].find(c.member), std::string::npos) << files[1];
    EXPECT_EQ(SessionRows(c.member), (std::vector<std::string>{"DESKTOP|127.0.0.1|1|" + key}));
  }
  // A wrong password and an unknown login id get the same answer and an
  // empty string.
  for (auto [login, pw] : {std::pair{"qzlm_ann", "wrong"}, std::pair{"qzlm_nobody", "ann-pw"}}) {
    Reply r = Login(login, pw);
    EXPECT_EQ(r.ack, static_cast<int>(QZ_INVALID_LOGIN)) << login;
    EXPECT_EQ(r.protocol, "") << login;
  }
  // No temporary record-set file is left behind.
  EXPECT_EQ(qztest::FilesLeftUnder(dir_.file("tmp")), std::vector<std::string>{});
}

// A second desktop login of the member from another address is refused with
// 3104 and the first session's address; with a force flag (any non-zero
// value) it takes the session over, and the displaced address gets the
// FORCE_LOGOUT notification naming the member and the new address.
TEST_F(LoginServiceTest, LoginFromAnotherAddressIsRefusedUntilForcedAndTheDisplacedClientIsTold) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  Listener notifications(notyPort_);
  ASSERT_GE(notifications.fd, 0);
  Reply first = Login("qzlm_ann", "ann-pw");
  ASSERT_EQ(first.ack, 0) << Output();
  std::string firstKey = Attr(first.strings[0], "KEY");

  // The same address shares the session: same key, count 2.
  Reply again = Login("qzlm_ann", "ann-pw");
  ASSERT_EQ(again.ack, 0);
  EXPECT_EQ(Attr(again.strings[0], "KEY"), firstKey);
  EXPECT_EQ(SessionRows(kAnn), (std::vector<std::string>{"DESKTOP|127.0.0.1|2|" + firstKey}));
  EXPECT_FALSE(notifications.Pending());

  // Refused, byte for byte: acknowledgement 3104, then one message with the
  // protocol string "S" and the address of the session that blocks.
  const std::string annPw = qztest::EncipheredPassword("ann-pw");
  std::string request = "10100" + U32(static_cast<std::uint32_t>(4 + 14 + 4 + 13 + 4 + annPw.size() + 1 + 4)) + U32(0) +
                        Str("127.0.0.1") + U32(port_) + Str("qzlm_ann") + Str(annPw) + U32(0);
  const std::string golden = std::string("\x00\x00\x0c\x20", 4) +      // acknowledgement 3104
                             std::string("\x00\x00\x00\x18", 4) +      // length: 24 bytes follow
                             std::string("\x00\x00\x00\x00", 4) +      // not compressed
                             std::string("\x00\x00\x00\x02S\x00", 6) +  // protocol string "S"
                             std::string("\x00\x00\x00\x0a" "127.0.0.1\x00", 14);
  EXPECT_EQ(Exchange(port_, request, "127.0.0.2"), golden);
  EXPECT_EQ(SessionRows(kAnn), (std::vector<std::string>{"DESKTOP|127.0.0.1|2|" + firstKey}));
  EXPECT_FALSE(notifications.Pending());

  Reply forced = Login("qzlm_ann", "ann-pw", 7, "127.0.0.2");
  ASSERT_EQ(forced.ack, 0) << Output();
  std::string newKey = Attr(forced.strings[0], "KEY");
  EXPECT_NE(newKey, firstKey);
  EXPECT_EQ(SessionRows(kAnn), (std::vector<std::string>{"DESKTOP|127.0.0.2|1|" + newKey}));

  std::string noty = notifications.Next();
  ASSERT_EQ(noty.size(), 43u + 3011u) << Output();
  // The header (43 bytes): version "60", type "FORCE_LOGOUT", payload
  // length 3011; the payload is a workflow record with every field zero but
  // the person type 1170, the notification type 1090, the member id (offset
  // 580) and the new address (offset 696).
  EXPECT_EQ(noty.substr(19, 3), std::string("60\0", 3));
  EXPECT_EQ(noty.substr(22, 17), std::string("FORCE_LOGOUT\0\0\0\0\0", 17));
  EXPECT_EQ(noty.substr(39, 4), U32(3011));
  std::string payload(3011, '\0');
  payload.replace(0, 4, "\x04\x92\x04\x42");
  payload.replace(580, 10, kAnn);
  payload.replace(696, 9, "127.0.0.2");
  EXPECT_EQ(noty.substr(43), payload);

  // The old key is gone; the new one attaches.
  EXPECT_NE(Attach(firstKey, kAnn).ack, 0);
  EXPECT_EQ(Attach(newKey, kAnn).ack, 0);
}

// Logout counts the shared session down and deletes its row with the last
// login; a settings file sent with the logout becomes the member's user
// settings file; a session that is gone is refused.
TEST_F(LoginServiceTest, LogoutCountsDownDeletesTheRowAndStoresTheUploadedSettings) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  Reply a = Login("qzlm_bob", "bob-pw");
  Reply b = Login("qzlm_bob", "bob-pw");
  ASSERT_EQ(a.ack, 0) << Output();
  ASSERT_EQ(b.ack, 0);
  std::string key = Attr(a.strings[0], "KEY");
  ASSERT_EQ(SessionRows(kBob), (std::vector<std::string>{"DESKTOP|127.0.0.1|2|" + key}));

  EXPECT_EQ(Logout(key, kBob), 0) << Output();
  EXPECT_EQ(SessionRows(kBob), (std::vector<std::string>{"DESKTOP|127.0.0.1|1|" + key}));
  const std::string settings = "[User]\nLayout=wide\n";
  EXPECT_EQ(Logout(key, kBob, &settings), 0);
  EXPECT_TRUE(SessionRows(kBob).empty());
  EXPECT_TRUE(qztest::WaitFor([&] { return qztest::ReadFile(dir_.file("home/userini/") + kBob + ".ini") == settings; }));

  EXPECT_NE(Logout(key, kBob), 0);
  EXPECT_NE(Attach(key, kBob).ack, 0);
  // A logout of another member's key changes nothing.
  Reply ann = Login("qzlm_ann", "ann-pw");
  ASSERT_EQ(ann.ack, 0);
  EXPECT_NE(Logout(Attr(ann.strings[0], "KEY"), kBob), 0);
  EXPECT_EQ(SessionRows(kAnn).size(), 1u);
}

// Attach checks the session and sends the settings flags and files; the
// session survives a restart of the worker (the table is loaded from
// usrsession) and of the whole daemon; 10105 gives the session's key.
TEST_F(LoginServiceTest, SessionKeyFromTheDatabaseIsAcceptedAfterARestart) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  Reply login = Login("qzlm_ann", "ann-pw");
  ASSERT_EQ(login.ack, 0) << Output();
  std::string key = Attr(login.strings[0], "KEY");

  Reply attach = Attach(key, kAnn);
  ASSERT_EQ(attach.ack, 0);
  EXPECT_EQ(attach.numbers, (std::vector<std::uint32_t>{1, 1}));
  EXPECT_EQ(attach.files, (std::vector<std::string>{annIni_, systemIni_}));
  EXPECT_EQ(Attach(key, kBob).ack, static_cast<int>(QZ_NO_SUCH_SESSION));
  EXPECT_EQ(Attach("0123456789abcdef0123456789abcdef", kAnn).ack, static_cast<int>(QZ_NO_SUCH_SESSION));

  // A new worker: the watchdog replaces the killed one.
  std::vector<pid_t> before = SerdProcesses();
  ASSERT_EQ(before.size(), 2u);
  svrRow_->Claim();
  kill(before.back(), SIGKILL);
  ASSERT_TRUE(qztest::WaitFor([&] {
    std::vector<pid_t> now = SerdProcesses();
    return now.size() == 2 && now.back() != before.back() && ProbeAck() == 0;
  }, 30s)) << Output();
  svrRow_->Release();
  EXPECT_EQ(Attach(key, kAnn).ack, 0) << Output();

  // A new daemon.
  StopServer();
  ASSERT_NO_FATAL_FAILURE(StartServer());
  EXPECT_EQ(Attach(key, kAnn).ack, 0) << Output();

  // 10105: the session block and an address; the reply is the key.
  auto net = Connect(port_);
  ASSERT_TRUE(net);
  net->SendCommand(10105);
  net->SendSessionInfo(key.c_str(), kAnn);
  net->SendLPSBYTE("127.0.0.1");
  net->RealSendData();
  ASSERT_EQ(net->GetAck(0), 0) << Output();
  char newKey[64] = "";
  ASSERT_EQ(net->RealRecvData(), 0u);
  ASSERT_EQ(net->GetLPSBYTE(newKey, sizeof newKey), 0u);
  net->SocketClose();
  EXPECT_EQ(std::strlen(newKey), 32u);
  EXPECT_EQ(Attach(newKey, kAnn).ack, 0);
}

// The password policy over TCP: wrong passwords are counted, the account
// locks at PASSWORD / MAX_ATTEMPT with an audit row of the failure, and the
// right password is then refused with 3107.
TEST_F(LoginServiceTest, WrongPasswordsLockTheAccountAtTheLimit) {
  configLock_ = std::make_unique<DbRowsLock>("query_config_rows");
  Exec("delete from qzconfig where section = 'PASSWORD' and entry = 'MAX_ATTEMPT'");
  Exec("insert into qzconfig (section, entry, value) values ('PASSWORD', 'MAX_ATTEMPT', '3')");
  ASSERT_NO_FATAL_FAILURE(StartServer());
  struct Step {
    const char* pw;
    int ack;
    const char* state;  // state|passwdfailcnt afterwards
  };
  const Step steps[] = {
      {"wrong-1", static_cast<int>(QZ_INVALID_LOGIN), "N|1"},
      {"wrong-2", static_cast<int>(QZ_INVALID_LOGIN), "N|2"},
      {"wrong-3", static_cast<int>(QZ_INVALID_LOGIN), "L|3"},
      {"cat-pw", static_cast<int>(QZ_LOCKED_USER), "L|3"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.pw);
    Reply r = Login("qzlm_cat", s.pw, 0, "127.0.0.3");
    EXPECT_EQ(r.ack, s.ack) << Output();
    EXPECT_EQ(r.protocol, "");
    EXPECT_EQ(Rows(std::string("select state, passwdfailcnt::text from member where memberid = '") + kCat + "'"),
              (std::vector<std::string>{s.state}));
  }
  // Every failed attempt left its audit row with the client's address.
  std::vector<std::string> audit = Rows(std::string("select event, ipaddr from auditadm where actor = '") + kCat + "'");
  EXPECT_EQ(std::count(audit.begin(), audit.end(), "LOGINFAILED|127.0.0.3"), 4) << testing::PrintToString(audit);
  EXPECT_TRUE(SessionRows(kCat).empty());
  // A locked account's password cannot be changed around the lock.
  EXPECT_NE(Simple(10110, {"qzlm_cat", qztest::EncipheredPassword("cat-pw"), qztest::EncipheredPassword("new-pw")}), 0);
}

// 10110 changes a password after checking the old one, and answers a wrong
// old password and an unknown login id alike; 10103 checks the password of a
// logged-in member.
TEST_F(LoginServiceTest, PasswordChangeAndCheck) {
  // With the login's debug output on, too, no password and no whole key
  // reaches the log.
  qztest::WriteFile(dir_.file("_DEBUG_QZLOGIN"), "");
  qztest::WriteFile(dir_.file("_DEBUG_LOGIN_LOGOUT"), "");
  ASSERT_NO_FATAL_FAILURE(StartServer());
  struct Case {
    std::vector<std::string> items;
    int ack;
  };
  const Case changes[] = {
      {{"qzlm_bob", "not-bobs", "bob-new"}, static_cast<int>(QZ_INVALID_LOGIN)},
      {{"qzlm_nobody", "bob-pw", "bob-new"}, static_cast<int>(QZ_INVALID_LOGIN)},
      {{"qzlm_bob", "bob-pw", "bob-new"}, 0},
  };
  for (const Case& c : changes)
    EXPECT_EQ(Simple(10110, {c.items[0], qztest::EncipheredPassword(c.items[1]), qztest::EncipheredPassword(c.items[2])}), c.ack) << c.items[0] << "/" << c.items[1];
  EXPECT_EQ(Login("qzlm_bob", "bob-pw").ack, static_cast<int>(QZ_INVALID_LOGIN));
  Reply bob = Login("qzlm_bob", "bob-new");
  ASSERT_EQ(bob.ack, 0) << Output();
  // The stored password is a hash, never the text.
  std::vector<std::string> stored = Rows(std::string("select passwd from member where memberid = '") + kBob + "'");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].find("bob-new"), std::string::npos);
  EXPECT_TRUE(QZVerifyPassword("bob-new", stored[0].c_str()));

  std::string key = Attr(bob.strings[0], "KEY");
  const Case checks[] = {
      {{key, kBob, "bob-new"}, 0},
      {{key, kBob, "bob-pw"}, static_cast<int>(QZ_INVALID_LOGIN)},
      {{"0123456789abcdef0123456789abcdef", kBob, "bob-new"}, static_cast<int>(QZ_NO_SUCH_SESSION)},
  };
  for (const Case& c : checks)
    EXPECT_EQ(Simple(10103, {c.items[0], c.items[1], qztest::EncipheredPassword(c.items[2])}), c.ack) << c.items[0] << "/" << c.items[2];
  // No password reached the log, debug lines included.
  std::string out = Output();
  EXPECT_NE(out.find("127.0.0.1 svLoginThread(10110 = SYSTEM_CHANGE_PASSWORD) START"), std::string::npos) << out;
  EXPECT_NE(out.find("svLoginThread(10103) END = 3121 Elapsed Time => "), std::string::npos) << out;
  for (const char* pw : {"bob-new", "bob-pw", "not-bobs"}) EXPECT_EQ(out.find(pw), std::string::npos) << pw;
  EXPECT_EQ(out.find(key), std::string::npos);
}

// The shutdown probe is answered with 0 and an empty string; codes the
// service does not serve, and requests that cannot be read, are closed
// without a byte.
TEST_F(LoginServiceTest, ProbeIsAnsweredUnservedCodesAndBrokenRequestsAreClosed) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  EXPECT_EQ(Exchange(port_, "10130" + U32(4 + 7) + U32(0) + Str("ask")),
            std::string("\x00\x00\x00\x00" "\x00\x00\x00\x08" "\x00\x00\x00\x00" "\x00\x00\x00\x00", 16));
  // 10199 is not served; the others cannot read their first item.
  for (const char* code : {"10199", "10198", "10114", "10132", "10134"}) {
    EXPECT_EQ(Exchange(port_, std::string(code) + U32(4) + U32(0)), "") << code;
  }
  // A login whose message ends before its force flag; one that announces
  // more than it sends.
  const std::string cut = "10100" + U32(4 + 14 + 4) + U32(0) + Str("127.0.0.1") + U32(port_);
  EXPECT_EQ(Exchange(port_, cut), "");
  EXPECT_EQ(Exchange(port_, "10100" + U32(1000) + U32(0) + Str("127.0.0.1")), "");
  // A string longer than its field is cut, not overrun: a 5000-character
  // login id is simply unknown.
  Reply r = Login(std::string(5000, 'x'), "pw");
  EXPECT_EQ(r.ack, static_cast<int>(QZ_INVALID_LOGIN));
  EXPECT_EQ(ProbeAck(), 0) << Output();
}


// The shutdown probe in the forms clients send it: the bare probe of the
// client's request layer after a failed read (length 0, no body), the
// request with its one placeholder string, plain or with the compress flag,
// and a request without items. Each is acknowledged with 0 and answered
// with an empty string whose message carries the request's compress flag
// (a body-less probe leaves it 0). One connection carries one command: a
// second request behind the first gets nothing. A connection that stalls
// in its request holds up no other command. During a shutdown the
// acknowledgement is 1330.
TEST_F(LoginServiceTest, ShutdownProbeIsAnsweredInEveryFormItIsSent) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const std::string dummy = Str("DummyData");
  const std::string emptyString = U32(0);
  const std::string answered = U32(0) + U32(8) + U32(0) + emptyString;
  const std::string answeredCompressed = U32(0) + U32(8) + U32(1) + emptyString;
  struct Case {
    const char* name;
    std::string request;
    std::string reply;
  };
  const Case cases[] = {
      {"bare probe", "10130" + U32(0), answered},
      {"one string", "10130" + U32(4 + 14) + U32(0) + dummy, answered},
      {"one string, compress flag", "10130" + U32(4 + 14) + U32(1) + dummy, answeredCompressed},
      {"no items", "10130" + U32(4) + U32(0), answered},
      {"no items, compress flag", "10130" + U32(4) + U32(1), answeredCompressed},
      {"two probes on one connection", "10130" + U32(0) + "10130" + U32(4) + U32(1), answered},
  };
  for (const Case& c : cases) EXPECT_EQ(qztest::Hex(Exchange(port_, c.request)), qztest::Hex(c.reply)) << c.name;

  // The probe a client's framer makes after a failed read, against this
  // server: told 0.
  CNetMng client;
  ASSERT_EQ(client.SocketConnect("127.0.0.1", port_), 0u);
  EXPECT_EQ(client.CheckServerShutdownProcess(), 0u);
  client.SocketClose();

  // A connection that has not sent its request keeps a thread busy; the
  // other commands are answered meanwhile.
  auto stalled = Connect(port_);
  ASSERT_TRUE(stalled);
  ASSERT_EQ(write(stalled->m_pSocket->s, "10100", 5), 5);
  for (const Case& c : cases) EXPECT_EQ(qztest::Hex(Exchange(port_, c.request)), qztest::Hex(c.reply)) << c.name;
  EXPECT_EQ(Login("qzlm_ann", "ann-pw").ack, 0) << Output();
  // That busy thread holds the shutdown open; meanwhile only the probe is
  // answered, 1330.
  qztest::WriteFile(dir_.file("qzserd.shutdown"), "infinite");
  const std::string shuttingDown = U32(QZ_SERVER_SHUTTING_DOWN) + U32(8) + U32(0) + emptyString;
  ASSERT_TRUE(qztest::WaitFor([&] { return Exchange(port_, "10130" + U32(0)) == shuttingDown; }, 10s))
      << qztest::Hex(Exchange(port_, "10130" + U32(0))) << Output();
  stalled->SocketClose();
}


// What a refused password costs, read from the login's debug output (the
// routine and cost of the hash computation each check ran): a login id that
// does not exist, a member without a password and a wrong password against
// a hash of today's form all run one Argon2id verification of today's cost,
// by login, by password change and by password check. A hash of the
// earlier form costs its own until its password is given right, also by a
// login that then must change it; after that a wrong password costs what an
// unknown login id costs.
TEST_F(LoginServiceTest, AnUnknownLoginIdCostsTheComputationOfAWrongPassword) {
  qztest::WriteFile(dir_.file("_DEBUG_QZLOGIN"), "");
  Exec("update member set passwd = '" + Pbkdf2Stored("bob-pw", 1000) + "', changepasswd = 'T' where memberid = '" +
       kBob + "'");
  Exec(std::string("update member set passwd = null where memberid = '") + kCat + "'");
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const std::string today = "argon2id_verify m=19456 t=2 p=1 i=0";
  const std::string earlier = "PKCS5_PBKDF2_HMAC m=0 t=0 p=0 i=1000";
  const std::string login = "GetUserDetails() password hash: ";
  const std::string change = "DBChangePassword() password hash: ";
  // Ann's session, for the password check.
  Reply ann = Login("qzlm_ann", "ann-pw", 0, "127.0.4.100");
  ASSERT_EQ(ann.ack, 0) << Output();
  const std::string key = Attr(ann.strings[0], "KEY");
  auto changeAck = [&](const char* id, const char* from) {
    return Simple(10110, {id, qztest::EncipheredPassword("wrong-pw"), qztest::EncipheredPassword("new-pw")}, from);
  };
  struct Case {
    const char* name;
    std::function<int(const char* from)> run;
    int ack;
    std::string line;
  };
  const int refused = static_cast<int>(QZ_INVALID_LOGIN);
  const Case cases[] = {
      {"unknown login id", [&](const char* f) { return Login("qzlm_nobody", "wrong-pw", 0, f).ack; }, refused,
       login + today},
      {"wrong password", [&](const char* f) { return Login("qzlm_ann", "wrong-pw", 0, f).ack; }, refused,
       login + today},
      {"member without a password", [&](const char* f) { return Login("qzlm_cat", "wrong-pw", 0, f).ack; },
       refused, login + today},
      {"earlier form, wrong password", [&](const char* f) { return Login("qzlm_bob", "wrong-pw", 0, f).ack; },
       refused, login + earlier},
      {"earlier form, right password to be changed",
       [&](const char* f) { return Login("qzlm_bob", "bob-pw", 0, f).ack; }, static_cast<int>(QZ_CHANGE_PASSWORD),
       login + earlier},
      {"renewed, wrong password", [&](const char* f) { return Login("qzlm_bob", "wrong-pw", 0, f).ack; }, refused,
       login + today},
      {"password change, unknown login id", [&](const char* f) { return changeAck("qzlm_nobody", f); }, refused,
       change + today},
      {"password change, wrong old password", [&](const char* f) { return changeAck("qzlm_ann", f); }, refused,
       change + today},
      {"password check, wrong password",
       [&](const char*) { return Simple(10103, {key, kAnn, qztest::EncipheredPassword("wrong-pw")}, "127.0.4.100"); },
       refused, "DBCheckPassword() password hash: " + today},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each from an address of its own: no address fails often enough to be
    // answered late.
    const std::string from = "127.0.4." + std::to_string(++n);
    const std::size_t before = Output().size();
    EXPECT_EQ(c.run(from.c_str()), c.ack);
    std::vector<std::string> lines;
    const std::string out = Output().substr(before);
    for (std::size_t at = out.find(" password hash: "); at != std::string::npos;
         at = out.find(" password hash: ", at + 1)) {
      const std::size_t start = out.rfind(" DBG ", at) + 5;
      lines.push_back(out.substr(start, out.find('\n', at) - start));
    }
    EXPECT_EQ(lines, std::vector<std::string>{c.line}) << out;
  }
  // The renewed form is today's.
  std::vector<std::string> stored = Rows(std::string("select passwd from member where memberid = '") + kBob + "'");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].rfind("$argon2id$v=19$m=19456,t=2,p=1$", 0), 0u) << stored[0];
  EXPECT_TRUE(QZVerifyPassword("bob-pw", stored[0].c_str()));
}

// Web, device and single-sign-on logins: the browser address names the
// session (an empty one in 10113 keeps the connecting address), the device
// of 10135 names the session row, web and device logins never get the
// system settings file, and 10113 answers with plain items and files in the
// request's mode.
TEST_F(LoginServiceTest, WebDeviceAndSingleSignOnLogins) {
  Exec(std::string("insert into sso (svctype, publickey, memberid, svcsvrid) values ('QZLMCAT', 'ann-sso-key', '") +
       kAnn + "', 'ETC_SSOSVR'), ('QZLMCAT', 'cat-sso-key', '" + kCat + "', 'ETC_SSOSVR')");
  ASSERT_NO_FATAL_FAILURE(StartServer());
  struct Case {
    const char* name;
    std::uint32_t code;
    std::vector<Item> items;
    const char* member;
    const char* protocol;
    const char* row;  // device|address|count of the member's row afterwards
  };
  const std::string server = "127.0.0.1";
  const Case cases[] = {
      {"web", 10131,
       {T(server), N(port_), T("10.1.2.3"), T("qzlm_ann"), T(qztest::EncipheredPassword("ann-pw")), N(0)}, kAnn,
       "SSYNY", "DESKTOP|10.1.2.3|1"},
      {"device", 10135, {T(server), N(port_), T("10.1.2.4"), T("qzlm_bob"), T(qztest::EncipheredPassword("bob-pw")), T("TABLET"), N(0)}, kBob,
       "SSNNY", "TABLET|10.1.2.4|1"},
      // The single-sign-on login from Ann's browser shares her web session.
      {"sso", 10133, {T(server), N(port_), T("10.1.2.3"), T("QZLMCAT"), T("ann-sso-key"), N(0)}, kAnn, "SSYYY",
       "DESKTOP|10.1.2.3|2"},
  };
  std::string annKey;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto net = Send(c.code, c.items);
    ASSERT_TRUE(net);
    Reply r = ReadProtocolReply(*net);
    net->SocketClose();
    ASSERT_EQ(r.ack, 0) << Output();
    EXPECT_EQ(r.protocol, c.protocol);
    ASSERT_EQ(r.strings.size(), 2u);
    EXPECT_EQ(r.strings[1], c.member);
    std::string key = Attr(r.strings[0], "KEY");
    // The session text names the address the client reached the server by.
    EXPECT_EQ(Attr(r.strings[0], "IP"), server);
    EXPECT_EQ(r.files.size(), static_cast<std::size_t>(std::count(c.protocol, c.protocol + 5, 'Y')));
    std::vector<std::string> rows = SessionRows(c.member);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], std::string(c.row) + "|" + key);
    if (c.code == 10131) annKey = key;
    if (c.code == 10133) {
      EXPECT_EQ(key, annKey);
    }
  }

  // Every login's password travels enciphered: the right password in
  // clear, or digits that are no whole cipher block, is a failed login.
  for (const std::string& pw : {std::string("ann-pw"), std::string(47, '1')}) {
    auto clear = Send(10131, {T(server), N(port_), T("10.1.2.5"), T("qzlm_ann"), T(pw), N(1)});
    ASSERT_TRUE(clear);
    EXPECT_EQ(clear->GetAck(0), static_cast<int>(QZ_INVALID_LOGIN)) << pw;
    clear->SocketClose();
    auto device = Send(10135, {T(server), N(port_), T("10.1.2.5"), T("qzlm_bob"), T(pw == "ann-pw" ? "bob-pw" : pw),
                               T("TABLET"), N(1)});
    ASSERT_TRUE(device);
    EXPECT_EQ(device->GetAck(0), static_cast<int>(QZ_INVALID_LOGIN)) << pw;
    device->SocketClose();
    EXPECT_EQ(LoginAsSent("qzlm_bob", pw == "ann-pw" ? "bob-pw" : pw, 1).ack, static_cast<int>(QZ_INVALID_LOGIN)) << pw;
  }

  // 10113 with an empty browser address: server id, key, member id, the two
  // flags as numbers, then the present settings files and the RAW user
  // record set, plain like the request.
  auto net = Send(10113, {T("QZLMCAT"), T(""), T("cat-sso-key"), N(0), N(82), T("QZUsers")});
  ASSERT_TRUE(net);
  ASSERT_EQ(net->GetAck(0), 0) << Output();
  ASSERT_EQ(net->RealRecvData(), 0u);
  char svr[32] = "", key[64] = "", member[32] = "";
  std::uint32_t userFlag = 9, sysFlag = 9;
  ASSERT_EQ(net->GetLPSBYTE(svr, sizeof svr), 0u);
  ASSERT_EQ(net->GetLPSBYTE(key, sizeof key), 0u);
  ASSERT_EQ(net->GetLPSBYTE(member, sizeof member), 0u);
  ASSERT_EQ(net->GetULONG(&userFlag), 0u);
  ASSERT_EQ(net->GetULONG(&sysFlag), 0u);
  EXPECT_STREQ(svr, kServerID);
  EXPECT_STREQ(member, kCat);
  EXPECT_EQ(userFlag, 0u);
  EXPECT_EQ(sysFlag, 1u);
  EXPECT_EQ(ReceiveFile(*net, false), systemIni_);
  std::string rs = ReceiveFile(*net, false);
  EXPECT_GT(rs.size(), 0u);
  EXPECT_NE(rs.find(kCat), std::string::npos);
  net->SocketClose();
  EXPECT_EQ(SessionRows(kCat), (std::vector<std::string>{"DESKTOP|127.0.0.1|1|" + std::string(key)}));
  // An unknown key is refused with the acknowledgement alone.
  auto refused = Send(10113, {T("QZLMCAT"), T(""), T("no-such-key"), N(0), N(82), T("QZUsers")});
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->GetAck(0), 0);
  char byte;
  EXPECT_LE(read(refused->m_pSocket->s, &byte, 1), 0);
  refused->SocketClose();
}


// With the address check off a login from another address shares the
// session, and nobody is told to log out.
TEST_F(LoginServiceTest, AddressCheckOffSharesTheSessionWithoutNotification) {
  qztest::WriteFile(dir_.file("home/system/qzsystem.ini"), "[System]\nCheckIPAddressWhenLogin=FALSE\n");
  ASSERT_NO_FATAL_FAILURE(StartServer());
  Listener notifications(notyPort_);
  ASSERT_GE(notifications.fd, 0);
  Reply first = Login("qzlm_ann", "ann-pw");
  ASSERT_EQ(first.ack, 0) << Output();
  Reply second = Login("qzlm_ann", "ann-pw", 0, "127.0.0.2");
  ASSERT_EQ(second.ack, 0) << Output();
  std::string key = Attr(first.strings[0], "KEY");
  EXPECT_EQ(Attr(second.strings[0], "KEY"), key);
  EXPECT_EQ(SessionRows(kAnn), (std::vector<std::string>{"DESKTOP|127.0.0.2|2|" + key}));
  EXPECT_FALSE(notifications.Pending());
}


// Files after a reply follow the request's mode: a compressed attach gets
// its settings files compressed, and a compressed logout's settings file is
// stored unpacked.
TEST_F(LoginServiceTest, FilesFollowTheModeOfTheRequest) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  Reply login = Login("qzlm_ann", "ann-pw");
  ASSERT_EQ(login.ack, 0) << Output();
  std::string key = Attr(login.strings[0], "KEY");

  auto attach = Connect(port_);
  ASSERT_TRUE(attach);
  attach->SetCompressOption(1);
  attach->SendCommand(10106);
  attach->SendSessionInfo(key.c_str(), kAnn);
  attach->RealSendData();
  ASSERT_EQ(attach->GetAck(0), 0);
  std::uint32_t user = 0, sys = 0;
  ASSERT_EQ(attach->RealRecvData(), 0u);
  ASSERT_EQ(attach->GetULONG(&user), 0u);
  ASSERT_EQ(attach->GetULONG(&sys), 0u);
  ASSERT_EQ(user + sys, 2u);
  // Mode word 2: gzip chunks.
  std::uint32_t mode = 0;
  ASSERT_EQ(attach->ReadStream(&mode, 4, 0), 0u);
  EXPECT_EQ(ntohl(mode), 2u);
  attach->SocketClose();
  std::vector<std::string> files;
  auto again = Connect(port_);
  ASSERT_TRUE(again);
  again->SetCompressOption(1);
  again->SendCommand(10106);
  again->SendSessionInfo(key.c_str(), kAnn);
  again->RealSendData();
  ASSERT_EQ(again->GetAck(0), 0);
  ASSERT_EQ(again->RealRecvData(), 0u);
  ASSERT_EQ(again->GetULONG(&user), 0u);
  ASSERT_EQ(again->GetULONG(&sys), 0u);
  files.push_back(ReceiveFile(*again, true));
  files.push_back(ReceiveFile(*again, true));
  again->SocketClose();
  EXPECT_EQ(files, (std::vector<std::string>{annIni_, systemIni_}));

  const std::string settings = "[User]\nPacked=yes\n";
  qztest::WriteFile(dir_.file("packed.ini"), settings);
  auto logout = Connect(port_);
  ASSERT_TRUE(logout);
  logout->SetCompressOption(1);
  logout->SendCommand(10101);
  logout->SendLPSBYTE(key.c_str());
  logout->SendLPSBYTE(kAnn);
  logout->SendULONG(1);
  logout->RealSendData();
  ASSERT_EQ(logout->SendFileCompress(dir_.file("packed.ini").c_str()), 0u);
  EXPECT_EQ(logout->GetAck(0), 0) << Output();
  logout->SocketClose();
  EXPECT_TRUE(qztest::WaitFor([&] { return qztest::ReadFile(dir_.file("home/userini/") + kAnn + ".ini") == settings; }))
      << qztest::ReadFile(dir_.file("home/userini/") + kAnn + ".ini");
  EXPECT_TRUE(SessionRows(kAnn).empty());
}

// A DB channel of a client that misbehaves, on a raw socket to the adapter;
// every read gives up after 20 seconds.
class RawChannel {
 public:
  explicit RawChannel(std::uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    timeval tv{20, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Close();
  }
  ~RawChannel() { Close(); }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  bool Send(const std::string& bytes) { return fd_ >= 0 && write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()); }
  bool Read(void* p, std::size_t n) {
    for (std::size_t got = 0; got < n;) {
      ssize_t r = read(fd_, static_cast<char*>(p) + got, n - got);
      if (r <= 0) return false;
      got += static_cast<std::size_t>(r);
    }
    return true;
  }
  // The code of the next return block (its text is skipped); -1 when none
  // came.
  long long Code() {
    std::string text;
    std::uint32_t code = 0;
    if (ReadReturnBlock([this](void* p, std::uint32_t n) { return Read(p, n) ? 0u : 1u; }, &code, &text) != 0) return -1;
    return code;
  }
  // Mounts n sessions; their indices, or none when the mount was refused or
  // not answered.
  std::vector<std::uint32_t> Mount(std::uint32_t n) {
    DBMountRequest m;
    m.ulSessionCount = n;
    if (!Send(EncodeMountRequest(m, false)) || Code() != 0) return {};
    std::vector<std::uint32_t> idx(n);
    for (auto& i : idx)
      if (!Read(&i, 4)) return {};
    return idx;
  }

 private:
  int fd_ = -1;
};

// Channels that end badly (naming a session they do not own, with or
// without an open transaction; garbage after a message the adapter does not
// know; a dropped connection) give their sessions back at once: ten of them
// in a row, each mounting two of the adapter's six sessions, are all served,
// and a valid login after them is answered, long before the busy-session
// watcher (120 seconds) would have freed anything.
TEST_F(LoginServiceTest, ValidLoginIsServedAfterChannelsThatEndedBadly) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const std::string ini = qztest::ReadFile(AdapterEnv::ProgramDir() + "/server.ini");
  const std::size_t at = ini.find("publicpipe=") + 11;
  const auto adapterPort = static_cast<std::uint16_t>(std::stoul(ini.substr(at, ini.find('\n', at) - at)));
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    RawChannel ch(adapterPort);
    std::vector<std::uint32_t> idx = ch.Mount(2);
    ASSERT_EQ(idx.size(), 2u) << "the mount was not served: sessions of ended channels are still held";
    const std::uint32_t foreign = std::max(idx[0], idx[1]) + 1;
    switch (round % 4) {
      case 0:  // a session index it was not given
        ASSERT_TRUE(ch.Send(EncodeBeginTransaction(foreign)));
        EXPECT_EQ(ch.Code(), QZ_DB_SESSION_NOT_ALLOCATED);
        break;
      case 1:  // the same inside a transaction
        ASSERT_TRUE(ch.Send(EncodeBeginTransaction(idx[1])));
        ASSERT_EQ(ch.Code(), 0);
        ASSERT_TRUE(ch.Send(EncodeBeginTransaction(foreign)));
        EXPECT_EQ(ch.Code(), QZ_DB_SESSION_NOT_ALLOCATED);
        break;
      case 2:  // an unknown message followed by bytes that frame nothing
        ASSERT_TRUE(ch.Send(EncodeFrame(85999, idx[0]) + "garbage!!" + std::string(8, '\xff')));
        EXPECT_EQ(ch.Code(), QZ_DB_SESSION_NOT_ALLOCATED);
        break;
      default:  // the connection dropped inside a transaction
        ASSERT_TRUE(ch.Send(EncodeBeginTransaction(idx[0])));
        ASSERT_EQ(ch.Code(), 0);
        break;
    }
  }
  Reply r = Login("qzlm_bob", "bob-pw");
  EXPECT_EQ(r.ack, 0) << Output() << AdapterEnv::Output();
  EXPECT_EQ(r.error, "");
}

// A logout racing session checks of the same key: the logout ends the
// session in memory before it deletes the row, and a check landing between
// the two must not take the session back from the row that is about to go.
// After every round the key is refused and the row is gone, and the next
// login gets a new key that its row holds too.
TEST_F(LoginServiceTest, ALogoutRacingSessionChecksNeverBringsTheSessionBack) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  constexpr int kRounds = 12;
  constexpr int kCheckers = 6;
  int revived = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    Reply login = Login("qzlm_bob", "bob-pw");
    ASSERT_EQ(login.ack, 0) << Output();
    const std::string key = Attr(login.strings[0], "KEY");
    std::atomic<bool> stop{false};
    std::atomic<int> checks{0};
    std::vector<std::thread> checkers;
    for (int t = 0; t < kCheckers; ++t) {
      checkers.emplace_back([&] {
        while (!stop) {
          int ack = AttachAck(key, kBob);
          EXPECT_TRUE(ack == 0 || ack == static_cast<int>(QZ_NO_SUCH_SESSION)) << ack;
          ++checks;
        }
      });
    }
    // The checks are under way when the logout comes, and go on after it.
    ASSERT_TRUE(qztest::WaitFor([&] { return checks.load() >= kCheckers; }, 30s));
    EXPECT_EQ(Logout(key, kBob), 0) << Output();
    const int after = checks.load();
    EXPECT_TRUE(qztest::WaitFor([&] { return checks.load() >= after + 2 * kCheckers; }, 30s));
    stop = true;
    for (std::thread& t : checkers) t.join();
    EXPECT_TRUE(SessionRows(kBob).empty());
    if (AttachAck(key, kBob) == 0) ++revived;
    // A session that came back is ended in memory again for the next round.
    while (AttachAck(key, kBob) == 0 && Logout(key, kBob) == 0) {
    }
  }
  EXPECT_EQ(revived, 0) << "of " << kRounds << " rounds";
  Reply next = Login("qzlm_bob", "bob-pw");
  ASSERT_EQ(next.ack, 0);
  const std::string key = Attr(next.strings[0], "KEY");
  EXPECT_EQ(SessionRows(kBob), (std::vector<std::string>{"DESKTOP|127.0.0.1|1|" + key}));
  EXPECT_EQ(AttachAck(key, kBob), 0);
}

// Passwords travel enciphered and are taken whole or refused (1225), never
// cut: the longest password the cipher carries (256 characters, 768
// digits) is stored by 10110, logs in and passes 10103; a password field
// longer than 768 digits is refused by 10110 and 10103 without being
// counted, and so is a login's field longer than a login keeps (3072);
// digits a login keeps but no cipher text can hold are a failed login.
TEST_F(LoginServiceTest, PasswordsAreTakenWholeOrRefused) {
  configLock_ = std::make_unique<DbRowsLock>("query_config_rows");
  Exec("delete from qzconfig where section = 'PASSWORD' and entry = 'MAX_ATTEMPT'");
  Exec("insert into qzconfig (section, entry, value) values ('PASSWORD', 'MAX_ATTEMPT', '5')");
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const std::string longest(256, 'p');
  const std::string wire = qztest::EncipheredPassword(longest);
  ASSERT_EQ(wire.size(), 768u);
  const std::string tooLong = wire + std::string(48, '0');
  auto failures = [&] {
    return Rows(std::string("select passwdfailcnt::text from member where memberid = '") + kBob + "'");
  };

  EXPECT_EQ(Simple(10110, {"qzlm_bob", qztest::EncipheredPassword("bob-pw"), tooLong}),
            static_cast<int>(QZ_INVALID_VALUE)) << Output();
  EXPECT_EQ(Simple(10110, {"qzlm_bob", tooLong, qztest::EncipheredPassword("bob-new")}),
            static_cast<int>(QZ_INVALID_VALUE));
  EXPECT_EQ(Login("qzlm_bob", longest).ack, static_cast<int>(QZ_INVALID_LOGIN));
  Reply old = Login("qzlm_bob", "bob-pw");
  ASSERT_EQ(old.ack, 0) << "the password stays as it was";

  EXPECT_EQ(Simple(10110, {"qzlm_bob", qztest::EncipheredPassword("bob-pw"), wire}), 0) << Output();
  Reply bob = Login("qzlm_bob", longest);
  ASSERT_EQ(bob.ack, 0) << Output();
  const std::string key = Attr(bob.strings[0], "KEY");
  EXPECT_EQ(Simple(10103, {key, kBob, wire}), 0);
  EXPECT_EQ(failures(), (std::vector<std::string>{"0"}));

  // Longer than kept: refused, not cut, not counted.
  EXPECT_EQ(Simple(10103, {key, kBob, tooLong}), static_cast<int>(QZ_INVALID_VALUE));
  Reply huge = LoginAsSent("qzlm_bob", std::string(3073, '1'));
  EXPECT_EQ(huge.ack, static_cast<int>(QZ_INVALID_VALUE));
  EXPECT_EQ(huge.protocol, "");
  EXPECT_EQ(failures(), (std::vector<std::string>{"0"}));
  // A login field of 3072 digits is kept whole but holds no cipher text.
  EXPECT_EQ(LoginAsSent("qzlm_bob", std::string(3072, '1')).ack, static_cast<int>(QZ_INVALID_LOGIN));
}

// A login id longer than the column (100 characters) names nobody, however
// its first 100 characters read: the same answer as any unknown id.
TEST_F(LoginServiceTest, ALoginIdOverOneHundredCharactersIsNoSuchUser) {
  const std::string id100 = "qzlm_" + std::string(95, 'd');
  AddMember("QZLM000004", "Dee", id100.c_str(), "dee-pw");
  ASSERT_NO_FATAL_FAILURE(StartServer());
  for (const std::string& longer : {id100 + "x", id100 + std::string(4000, 'x')}) {
    Reply r = Login(longer, "dee-pw");
    EXPECT_EQ(r.ack, static_cast<int>(QZ_INVALID_LOGIN)) << longer.size();
    EXPECT_EQ(r.protocol, "");
    EXPECT_EQ(Simple(10110, {longer, qztest::EncipheredPassword("dee-pw"), qztest::EncipheredPassword("dee-new")}), static_cast<int>(QZ_INVALID_LOGIN)) << longer.size();
  }
  EXPECT_TRUE(SessionRows("QZLM000004").empty());
  EXPECT_EQ(Login(id100, "dee-pw").ack, 0) << "the password was not changed";
}

// A member without a department logs in with a usable session text: its
// key names the session, DEPTID is empty.
TEST_F(LoginServiceTest, AMemberWithoutADepartmentGetsAUsableSessionText) {
  Exec(std::string("update member set deptid = null where memberid = '") + kCat + "'");
  ASSERT_NO_FATAL_FAILURE(StartServer());
  Reply r = Login("qzlm_cat", "cat-pw");
  ASSERT_EQ(r.ack, 0) << Output();
  ASSERT_EQ(r.strings.size(), 2u);
  const std::string& text = r.strings[0];
  const std::string key = Attr(text, "KEY");
  EXPECT_EQ(key.size(), 32u) << text;
  EXPECT_EQ(text, "<SESSIONINFO KEY=\"" + key + "\" USERID=\"" + kCat + "\" SERVERID=\"" + kServerID +
                      "\" IP=\"127.0.0.1\" PORT=\"" + std::to_string(port_) + "\" DEPTID=\"\" USERTYPE=\"U\" />");
  EXPECT_EQ(SessionRows(kCat), (std::vector<std::string>{"DESKTOP|127.0.0.1|1|" + key}));
  EXPECT_EQ(Attach(key, kCat).ack, 0);
}

}  // namespace
