// Sessions across a cluster of two real qzserd, each a server of its own:
// own program directory, port, qzoraexe and database (qzclustera and
// qzclusterb, made in the private PostgreSQL cluster through its admin
// connection). Sessions reach the other server only through 10153 (the
// ghost sweep pulls them) and 10155 (a forced desktop login ends the old
// desktop session on the peers). Also the sweep's Cases 1-6 on real rows,
// with the login time-out a fraction of a minute, and its FORCE_LOGOUT
// datagrams.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/password_hash.h"
#include "common/runtime/qzerror.h"
#include "cluster_db.h"
#include "db_rows_lock.h"
#include "serd_fixture.h"
#include "support/qztest.h"

namespace {

using namespace serdtest;
using namespace std::chrono_literals;

constexpr const char* kDept = "QZCD000001";

using clusterdb::ClusterAdapter;
using clusterdb::DsnOf;
using clusterdb::EnsureDatabase;
using clusterdb::Sql;

// A UDP listener of FORCE_LOGOUT datagrams.
struct DatagramListener {
  int fd = -1;
  explicit DatagramListener(std::uint32_t port) {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      fd = -1;
    }
  }
  ~DatagramListener() {
    if (fd >= 0) close(fd);
  }
  // Every datagram that arrives within the wait.
  std::vector<std::string> Collect(std::chrono::milliseconds wait) {
    std::vector<std::string> out;
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      if (left <= 0 || fd < 0) break;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, left) != 1) break;
      char buf[8192];
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n > 0) out.emplace_back(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
};

// A peer of the sweep that answers every 10153 with a fixed session list
// text, whatever its sessions, so that a test can offer a server lists
// older or newer than its own sessions. Counts the lists it has sent.
class FixedSessionListPeer {
 public:
  explicit FixedSessionListPeer(std::string text, std::uint32_t count) {
    const std::string body = U32(0) + U32(count) + Str(text);
    // Acknowledgement, length, compress flag 0, then the message.
    reply_ = U32(0) + U32(static_cast<std::uint32_t>(4 + body.size())) + U32(0) + body;
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ADD_FAILURE() << "cannot listen";
      return;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FixedSessionListPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  std::uint32_t port() const { return port_; }
  int served() const { return served_; }

 private:
  // The request: the command code in five digits, its length, then that
  // many bytes.
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) != 1) continue;
      const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      timeval t{5, 0};
      setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
      std::string in;
      char buf[512];
      for (;;) {
        if (in.size() >= 9) {
          const std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(in[5]) << 24 |
                                                             static_cast<unsigned char>(in[6]) << 16 |
                                                             static_cast<unsigned char>(in[7]) << 8 |
                                                             static_cast<unsigned char>(in[8]));
          if (in.size() >= 9u + n) break;
        }
        const ssize_t got = read(c, buf, sizeof buf);
        if (got <= 0) break;
        in.append(buf, static_cast<std::size_t>(got));
      }
      if (in.compare(0, 5, "10153") == 0) {
        (void)!write(c, reply_.data(), reply_.size());
        ++served_;
      }
      close(c);
    }
  }

  std::string reply_;
  int fd_ = -1;
  std::uint32_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> served_{0};
  std::thread thread_;
};

class LoginClusterTest : public testing::Test {
 protected:
  void SetUp() override {
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN is not set";
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    lock_ = std::make_unique<DbRowsLock>("login_cluster_rows");
    for (const char* db : {"qzclustera", "qzclusterb"}) {
      std::string error;
      ASSERT_TRUE(EnsureDatabase(db, &error)) << error;
      dsn_.push_back(DsnOf(db));
      DeleteRows(dsn_.back());
    }
  }
  void TearDown() override {
    a_.reset();
    b_.reset();
    adapterA_.reset();
    adapterB_.reset();
    for (const std::string& d : dsn_) DeleteRows(d);
  }
  static void DeleteRows(const std::string& dsn) {
    Sql(dsn, "drop trigger if exists qzc_refuse_update on usrsession");
    Sql(dsn, "delete from usrsession where memberid like 'QZCM%'");
    Sql(dsn, "delete from member where memberid like 'QZCM%'");
    Sql(dsn, "delete from member where memberid like 'QZCD%'");
  }
  // The member in a database (password "pw").
  static void AddMember(const std::string& dsn, const std::string& id) {
    std::string hash;
    ASSERT_EQ(QZHashPassword("pw", &hash), 0u);
    Sql(dsn, "insert into member (memberid, name, managerid, type) values ('" + std::string(kDept) +
                 "', 'Cluster', '0000000000', 'D') on conflict do nothing");
    Sql(dsn, "insert into member (memberid, name, type, deptid, loginid, state, svrid, passwd, passwdfailcnt, "
             "changepasswd, passwdneverexpire) values ('" +
                 id + "', 'M', 'U', '" + kDept + "', 'qzc_" + id.substr(4) + "', 'N', 'QZCSVR0001', '" + hash +
                 "', 0, 'F', 'T')");
  }
  static std::string Login(const std::string& id) { return "qzc_" + id.substr(4); }
  // The members' password as a client sends it to that server: enciphered
  // under its installation's key.
  static std::string Password(SerdServer& s) {
    return qztest::EncipheredPasswordFor(s.dir().file("dat/qzcipher.key"), "pw");
  }

  // Adapters and servers A (on qzclustera) and B (on qzclusterb); each
  // lists the other for the sweep and for the remote update. extraA is
  // added to A's RemoteCorvaneServersInCluster; a non-zero sweepPeerA is the
  // port of a second server A's sweep asks.
  void StartCluster(const std::string& loginTimeout, const std::string& extraA = "", std::uint32_t sweepPeerA = 0) {
    adapterA_ = std::make_unique<ClusterAdapter>();
    adapterB_ = std::make_unique<ClusterAdapter>();
    ASSERT_TRUE(adapterA_->Start(dsn_[0]));
    ASSERT_TRUE(adapterB_->Start(dsn_[1]));
    a_ = std::make_unique<SerdServer>();
    b_ = std::make_unique<SerdServer>();
    const std::uint32_t pa = a_->ReservePort(), pb = b_->ReservePort();
    const std::string serverIni =
        "[System]\nLOGIN_TIMEOUT=" + loginTimeout + "\nGHOST_POLLING_TIME=0.02\nSendForceLogoutNoti=TRUE\n";
    auto serverSection = [&](std::uint32_t peer, const std::string& extra) {
      return "RemoteCorvaneServersInCluster=127.0.0.1:" + std::to_string(peer) + extra + "\n";
    };
    auto systemIni = [&](std::uint32_t peer, std::uint32_t second) {
      return "[System]\nCheckIPAddressWhenLogin=TRUE\n[CORVANESERVER]\nNumCorvaneServers=" +
             std::string(second != 0 ? "2" : "1") + "\nCorvaneServer.1=127.0.0.1:" + std::to_string(peer) + "\n" +
             (second != 0 ? "CorvaneServer.2=127.0.0.1:" + std::to_string(second) + "\n" : "");
    };
    ASSERT_NO_FATAL_FAILURE(
        a_->Prepare(adapterA_->dir(), "QZCSVR0001", serverIni, systemIni(pb, sweepPeerA), serverSection(pb, extraA)));
    ASSERT_NO_FATAL_FAILURE(
        b_->Prepare(adapterB_->dir(), "QZCSVR0002", serverIni, systemIni(pa, 0), serverSection(pa, "")));
    // Each server's row in its own database (no other test uses them).
    auto row = [&](const std::string& dsn, SerdServer& s) {
      return [&dsn, &s] {
        Sql(dsn, "delete from svr");
        Sql(dsn, "insert into svr (svrid, name, ipaddr, svrport, iscport, type, uniquesvrid) values ('" + s.serverID() +
                     "', 'Cluster server', '127.0.0.1', " + std::to_string(s.notyPort() - 13) + ", 0, 'M', '" +
                     s.serverID() + "')");
      };
    };
    ASSERT_NO_FATAL_FAILURE(a_->Start(row(dsn_[0], *a_), [] {}));
    ASSERT_NO_FATAL_FAILURE(b_->Start(row(dsn_[1], *b_), [] {}));
  }

  // A desktop login (10100) from an address; the session key or "".
  std::string DesktopLogin(SerdServer& s, const std::string& id, const char* from, std::uint32_t force = 0) {
    Reply r = Call(s.port(), 10100, {T("127.0.0.1"), N(s.port()), T(Login(id)), T(Password(s)), N(force)}, dir_.path(),
                   from);
    EXPECT_EQ(r.ack, 0) << s.Output();
    return r.strings.empty() ? "" : Attr(r.strings[0], "KEY");
  }
  // The session check of an attach (10106).
  int Check(SerdServer& s, const std::string& key, const std::string& id) {
    auto net = Connect(s.port());
    if (!net) return -1;
    net->SendCommand(10106);
    net->SendSessionInfo(key.c_str(), id.c_str());
    net->RealSendData();
    int ack = net->GetAck(0);
    net->SocketClose();
    return ack;
  }

  qztest::TempDir dir_;
  std::unique_ptr<DbRowsLock> lock_;
  std::vector<std::string> dsn_;
  std::unique_ptr<ClusterAdapter> adapterA_, adapterB_;
  std::unique_ptr<SerdServer> a_, b_;
};

// 10153: B's table offered as the session list text (golden bytes, the last
// access taken from the reply), only to its peers; A's sweep takes B's
// session in, so that the key is valid on A, whose database never saw it.
TEST_F(LoginClusterTest, PeerSessionsAreListedAndMergedBySweep) {
  ASSERT_NO_FATAL_FAILURE(StartCluster("1"));
  // No session yet: count 0 and an empty text.
  EXPECT_EQ(Exchange(b_->port(), Request(10153, "")), U32(0) + U32(4 + 4 + 4 + 4) + U32(0) + U32(0) + U32(0) + U32(0));
  // Not a peer: 2520 and an empty string, no session data.
  EXPECT_EQ(Exchange(b_->port(), Request(10153, ""), "127.0.0.3"),
            U32(static_cast<std::uint32_t>(QZ_UNAUTHORIZED_ACCESS)) + U32(8) + U32(0) + U32(0));

  const std::string id = "QZCM000001";
  ASSERT_NO_FATAL_FAILURE(AddMember(dsn_[1], id));
  const time_t before = time(nullptr);
  const std::string key = DesktopLogin(*b_, id, "127.0.0.5");
  ASSERT_EQ(key.size(), 32u);
  const time_t after = time(nullptr);
  const std::string reply = Exchange(b_->port(), Request(10153, ""));
  // address, member, key, device, last access, count, each with its comma.
  const std::string head = "127.0.0.5," + id + "," + key + ",DESKTOP,";
  const std::size_t timeAt = 4 + 8 + 4 + 4 + 4 + head.size();
  ASSERT_GT(reply.size(), timeAt + 10) << reply;
  const std::string when = reply.substr(timeAt, reply.find(',', timeAt) - timeAt);
  EXPECT_GE(std::stol(when), static_cast<long>(before));
  EXPECT_LE(std::stol(when), static_cast<long>(after));
  const std::string text = head + when + ",1,";
  EXPECT_EQ(reply, U32(0) + U32(static_cast<std::uint32_t>(4 + 4 + 4 + 4 + text.size() + 1)) + U32(0) + U32(0) +
                       U32(1) + Str(text));

  // A's database has no row of the session: only the merge makes it valid.
  EXPECT_TRUE(qztest::WaitFor([&] { return Check(*a_, key, id) == 0; }, 20s)) << a_->Output();
  EXPECT_EQ(Sql(dsn_[0], "select count(*) from usrsession where memberid = '" + id + "'"), "0");
  // The keys never reached A's log whole.
  EXPECT_EQ(a_->Output().find(key), std::string::npos);
}

// A forced desktop login on A ends the member's desktop session on B (its
// old key gets 3101 there, although B owns the row it was made with); an
// unreachable third peer costs one log line; 10155 from a server that is
// not a peer gets 2520 and ends nothing.
TEST_F(LoginClusterTest, ForcedDesktopLoginEndsTheOldSessionOnPeers) {
  const std::uint32_t dead = qztest::FreeLoopbackPort();
  ASSERT_NO_FATAL_FAILURE(StartCluster("10", ",127.0.0.1:" + std::to_string(dead)));
  const std::string x = "QZCM000002", y = "QZCM000003";
  for (const std::string& d : dsn_) {
    ASSERT_NO_FATAL_FAILURE(AddMember(d, x));
    ASSERT_NO_FATAL_FAILURE(AddMember(d, y));
  }
  for (SerdServer* s : {a_.get(), b_.get()}) qztest::WriteFile(s->dir().file("_DEBUG_LOGIN_LOGOUT"), "");
  const std::string oldKey = DesktopLogin(*b_, x, "127.0.0.6");
  const std::string yKey = DesktopLogin(*b_, y, "127.0.0.6");
  ASSERT_EQ(Check(*b_, oldKey, x), 0);

  // Not a peer: refused, nothing ends.
  EXPECT_EQ(Exchange(b_->port(), Request(10155, Str(y) + Str("DESKTOP") + U32(1) + Str("127.0.0.9")), "127.0.0.3"),
            U32(static_cast<std::uint32_t>(QZ_UNAUTHORIZED_ACCESS)) + U32(8) + U32(0) + U32(0));
  EXPECT_EQ(Check(*b_, yKey, y), 0);

  // A forced login of X on A from another desktop.
  const std::string newKey = DesktopLogin(*a_, x, "127.0.0.7", 1);
  ASSERT_EQ(newKey.size(), 32u);
  EXPECT_TRUE(qztest::WaitFor([&] { return Check(*b_, oldKey, x) == static_cast<int>(QZ_NO_SUCH_SESSION); }, 20s))
      << b_->Output();
  EXPECT_EQ(Sql(dsn_[1], "select count(*) from usrsession where memberid = '" + x + "'"), "0");
  EXPECT_EQ(Check(*b_, yKey, y), 0);
  EXPECT_EQ(Check(*a_, newKey, x), 0);

  // The unreachable peer: one line once its connection attempts end.
  const std::string line = "Failed to send a session cache update request to Corvane server {ipaddr='127.0.0.1', port=" +
                           std::to_string(dead) + "}";
  EXPECT_TRUE(qztest::WaitFor([&] { return a_->Output().find(line) != std::string::npos; }, 60s)) << a_->Output();
  const std::string out = a_->Output();
  std::size_t count = 0;
  for (std::size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++count;
  EXPECT_EQ(count, 1u);
}

// A peer's list can be older than the sessions here: a session it offers
// under a key this server does not know takes the member's desktop slot
// only when the peer used it later than this server's session was used.
// X's stale session (an hour old) leaves X's login here valid; Y's newer
// one replaces Y's, whose key is then good here without a row.
TEST_F(LoginClusterTest, APeersOlderListNeverDisplacesANewerLoginHere) {
  const std::string x = "QZCM000004", y = "QZCM000005";
  const std::string staleKey(32, 'a'), newerKey(32, 'b');
  const long now = static_cast<long>(time(nullptr));
  FixedSessionListPeer peer("127.0.0.6," + x + "," + staleKey + ",DESKTOP," + std::to_string(now - 3600) + ",1," +
                                "127.0.0.6," + y + "," + newerKey + ",DESKTOP," + std::to_string(now + 3600) + ",1,",
                            2);
  ASSERT_NO_FATAL_FAILURE(StartCluster("10", "", peer.port()));
  for (const std::string& d : dsn_) {
    ASSERT_NO_FATAL_FAILURE(AddMember(d, x));
    ASSERT_NO_FATAL_FAILURE(AddMember(d, y));
  }
  const std::string xKey = DesktopLogin(*a_, x, "127.0.0.7");
  const std::string yKey = DesktopLogin(*a_, y, "127.0.0.7");
  ASSERT_EQ(xKey.size(), 32u);
  ASSERT_EQ(yKey.size(), 32u);
  // Two more lists merged after both logins.
  const int seen = peer.served();
  ASSERT_TRUE(qztest::WaitFor([&] { return peer.served() >= seen + 2; }, 60s)) << a_->Output();
  EXPECT_EQ(Check(*a_, xKey, x), 0);
  EXPECT_EQ(Check(*a_, newerKey, y), 0);
  EXPECT_EQ(Sql(dsn_[0], "select count(*) from usrsession where memberid = '" + y + "' and sessionkey = '" + newerKey +
                             "'"),
            "0");
}

// The sweep's cases on real rows (time-out 3 s, a sweep a second): the row
// gone (Case 2), a newer row (Case 3: lives), an older row (Case 4: written,
// then Case 1 at the next sweep), the same time (Case 5), a row that cannot
// be written (Case 6). Ended desktop sessions get a FORCE_LOGOUT datagram, a
// mobile one none; the rows of ended sessions are gone.
TEST_F(LoginClusterTest, SweepCasesOnRealRows) {
  ASSERT_NO_FATAL_FAILURE(StartCluster("0.05"));
  qztest::WriteFile(a_->dir().file("_DEBUG_QZSDBUT"), "");
  DatagramListener datagrams(a_->notyPort() - 1);
  ASSERT_GE(datagrams.fd, 0);
  const std::string& db = dsn_[0];
  const std::vector<std::string> ids = {"QZCM000012", "QZCM000013", "QZCM000014", "QZCM000015", "QZCM000016",
                                        "QZCM000017"};
  for (const std::string& id : ids) ASSERT_NO_FATAL_FAILURE(AddMember(db, id));
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < 5; ++i) keys.push_back(DesktopLogin(*a_, ids[i], "127.0.0.1"));
  // A mobile session (10135 with device MOBILE).
  Reply mobile = Call(a_->port(), 10135,
                      {T("127.0.0.1"), N(a_->port()), T("127.0.0.1"), T(Login(ids[5])), T(Password(*a_)), T("MOBILE"), N(0)},
                      dir_.path());
  ASSERT_EQ(mobile.ack, 0) << a_->Output();

  // Case 2: no row. Case 3: a row used later (another server touched it).
  Sql(db, "delete from usrsession where memberid = '" + ids[0] + "'");
  char later[32];
  time_t t = time(nullptr) + 600;
  struct tm tm {};
  gmtime_r(&t, &tm);
  std::strftime(later, sizeof later, "%Y/%m/%d %H:%M:%S", &tm);
  Sql(db, "update usrsession set logindtime = '" + std::string(later) + "' where memberid = '" + ids[1] + "'");
  // Case 4 then 1: an older row. Case 6: an older row that cannot be written.
  Sql(db, "update usrsession set logindtime = '2000/01/01 00:00:00' where memberid in ('" + ids[2] + "', '" + ids[4] +
              "')");
  Sql(db, "create or replace function qzc_refuse_update() returns trigger language plpgsql as $$ begin "
          "if new.memberid = '" + ids[4] + "' then raise exception 'refused'; end if; return new; end $$");
  Sql(db, "create trigger qzc_refuse_update before update on usrsession for each row execute function "
          "qzc_refuse_update()");
  // Case 5: the rows of ids[3] and the mobile session keep the login's time,
  // which is the session's last access.

  const std::string out0 = a_->Output();
  auto caseLine = [&](int n, const std::string& id) {
    const std::string out = a_->Output();
    const std::string mark = "GHOST-CLEANUP: Case " + std::to_string(n) + ":";
    for (std::size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1)) {
      std::size_t eol = out.find('\n', at);
      if (out.substr(at, eol - at).find("memberid='" + id + "'") != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(qztest::WaitFor([&] { return caseLine(2, ids[0]); }, 20s)) << a_->Output();
  EXPECT_TRUE(qztest::WaitFor([&] { return caseLine(3, ids[1]); }, 20s)) << a_->Output();
  EXPECT_TRUE(qztest::WaitFor([&] { return caseLine(4, ids[2]) && caseLine(1, ids[2]); }, 20s)) << a_->Output();
  EXPECT_TRUE(qztest::WaitFor([&] { return caseLine(6, ids[4]); }, 20s)) << a_->Output();
  EXPECT_TRUE(qztest::WaitFor([&] { return caseLine(5, ids[3]) || caseLine(1, ids[3]); }, 20s)) << a_->Output();
  EXPECT_TRUE(qztest::WaitFor([&] { return caseLine(5, ids[5]) || caseLine(1, ids[5]); }, 20s)) << a_->Output();

  // The ended sessions' rows are gone; the newer row stays as it was.
  for (std::size_t i : {0, 2, 3, 4, 5})
    EXPECT_TRUE(qztest::WaitFor(
        [&] { return Sql(db, "select count(*) from usrsession where memberid = '" + ids[i] + "'") == "0"; }, 10s))
        << ids[i];
  EXPECT_EQ(Sql(db, "select logindtime from usrsession where memberid = '" + ids[1] + "'"), later);
  // Their keys are no longer valid; the session used later lives on.
  for (std::size_t i : {0, 2, 3, 4}) EXPECT_EQ(Check(*a_, keys[i], ids[i]), static_cast<int>(QZ_NO_SUCH_SESSION));
  EXPECT_EQ(Check(*a_, keys[1], ids[1]), 0);

  // One FORCE_LOGOUT datagram per ended desktop session, none for mobile.
  std::vector<std::string> got = datagrams.Collect(3s);
  std::string all;
  for (const std::string& g : got) all += g;
  for (std::size_t i : {0, 2, 3, 4}) EXPECT_NE(all.find(ids[i]), std::string::npos) << ids[i];
  EXPECT_EQ(all.find(ids[5]), std::string::npos);
  EXPECT_NE(all.find("FORCE_LOGOUT"), std::string::npos);
  (void)out0;
}

}  // namespace
