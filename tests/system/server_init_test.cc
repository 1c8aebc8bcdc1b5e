// The initialisation of real qzserd workers over table svr (svrinfo.dat,
// queue directories, leftover temporary files, the patch lines of table
// ver), the init service (object code 20: registration of a server,
// forwarded requests as queue files, refusals of callers that are no
// servers) and the queue service (40100) end to end, its reruns run by the
// real engine service, all against the real adapter.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "adapter_env.h"
#include "common/net/netmng.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "db_rows_lock.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "sql_exec.h"
#include "support/qztest.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kMain = "QZTSI00001";
constexpr const char* kSecond = "QZTSI00002";
constexpr const char* kJoiner = "QZTSI00003";
constexpr const char* kMember = "QZTSIM0001";
constexpr const char* kKey = "QZTSIKEY000000000000000000000001";

std::string U32(std::uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}
std::string Str(const std::string& s) { return U32(static_cast<std::uint32_t>(s.size() + 1)) + s + '\0'; }

// Everything the server writes for the bytes sent from the source address
// until it closes ("timeout" after 20 seconds, "refused" without a
// connection).
std::string RawExchange(std::uint16_t port, const std::string& bytes, const char* from) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in src{};
  src.sin_family = AF_INET;
  inet_pton(AF_INET, from, &src.sin_addr);
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
  if (bind(s, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
      connect(s, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
    close(s);
    return "refused";
  }
  timeval tv{20, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (!bytes.empty()) (void)!write(s, bytes.data(), bytes.size());
  std::string out;
  char buf[512];
  for (;;) {
    ssize_t n = read(s, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno != ECONNRESET) out = "timeout";
    break;
  }
  close(s);
  return out;
}

// A request message of the framer: code, length, compress flag 0, payload.
std::string Request(std::uint32_t code, const std::string& payload) {
  char c[6];
  std::snprintf(c, sizeof c, "%05u", code);
  return std::string(c, 5) + U32(static_cast<std::uint32_t>(payload.size() + 4)) + U32(0) + payload;
}

// One 800-byte record of svrinfo.dat, written by offsets (the file's
// layout, independent of the program's structure).
struct Record {
  const char* id;
  const char* name;
  const char* ip;
  std::uint32_t port;
  std::uint32_t isc;
  char type;
  const char* unique;
  const char* login;
  const char* passwd;
  const char* uri;
};
std::string RecordBytes(const Record& r) {
  std::string b(800, '\0');
  auto put = [&](std::size_t at, const char* text) { b.replace(at, std::strlen(text), text); };
  auto word = [&](std::size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); };  // host order
  put(0, r.id);
  put(11, r.name);
  put(112, r.ip);
  word(368, r.port);
  word(372, r.isc);
  b[376] = r.type;
  b[377] = 'A';
  put(378, r.unique);
  put(389, r.login);
  put(490, r.passwd);
  put(541, r.uri);
  return b;
}
std::string InfoFile(const std::vector<Record>& records) {
  std::string b(4, '\0');
  const std::uint32_t n = static_cast<std::uint32_t>(records.size());
  std::memcpy(&b[0], &n, 4);
  for (const Record& r : records) b += RecordBytes(r);
  return b;
}

// Files below a directory whose names match.
std::vector<std::string> FilesMatching(const std::string& dir, const std::regex& name) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file() && std::regex_match(it->path().filename().string(), name))
      out.push_back(it->path().string());
  }
  return out;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class ServerInit : public testing::Test {
 protected:
  void SetUp() override {
    AdapterEnv::Require();
    if (IsSkipped() || HasFailure()) return;
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    lock_ = std::make_unique<DbRowsLock>("svr_rows");
    ASSERT_EQ(c_.OpenSession(nullptr), 0u) << AdapterEnv::Output();
    Clean();
    port_ = static_cast<std::uint16_t>(qztest::FreeLoopbackPort());
    home_ = dir_.file("home");
    PrepareProgramDir();
  }
  void TearDown() override {
    qztest::KillUntilGone([this] { return SerdProcesses(); });
    if (HasFailure() && getenv("QZ_SHOW_SERD")) std::fprintf(stderr, "%s", Output().c_str());
    if (!lock_) return;
    const std::string out = Output();
    EXPECT_EQ(out.find("AddressSanitizer"), std::string::npos) << out;
    EXPECT_EQ(out.find("runtime error:"), std::string::npos) << out;
    Clean();
  }

  void Exec(const std::string& sql) { qztest::Exec(c_, sql); }
  std::string One(const std::string& sql) { return qztest::One(c_, sql); }
  void Clean() {
    Exec("delete from svr");
    Exec("delete from ver");
    Exec("delete from queueerrlog where svrid like 'QZTSI%'");
    Exec("delete from usrsession where memberid like 'QZTSIM%'");
    Exec("delete from member where memberid like 'QZTSIM%'");
  }

  void PrepareProgramDir() {
    WriteIni("");
    mkdir(dir_.file("dat").c_str(), 0700);
    qztest::WriteFile(dir_.file("dat/qzquery.dat"), qztest::ReadFile(qztest::BinDir() + "/dat/qzquery.dat"));
    qztest::WriteFile(dir_.file("dat/properties.dat"), qztest::ReadFile(qztest::BinDir() + "/dat/properties.dat"));
    qztest::WriteFile(dir_.file("dat/qzcipher.key"), qztest::ReadFile(AdapterEnv::ProgramDir() + "/dat/qzcipher.key"));
    ASSERT_EQ(chmod(dir_.file("dat/qzcipher.key").c_str(), 0600), 0);
  }

  // server.ini: home, temporary root and the adapter's channel; extra lines
  // of section [SERVER].
  void WriteIni(const std::string& serverLines) {
    std::string adapterIni = qztest::ReadFile(AdapterEnv::ProgramDir() + "/server.ini");
    std::size_t at = adapterIni.find("publicpipe=");
    std::string adapterPort = adapterIni.substr(at + 11, adapterIni.find('\n', at) - at - 11);
    qztest::WriteFile(dir_.file("server.ini"), "[SERVER]\nHOME=" + home_ + "\nTEMP=" + dir_.file("tmp") + "\n" +
                                                   serverLines + "[DBIPC]\nUseSocket=TRUE\npublicpipe=" +
                                                   adapterPort + "\n");
  }

  void Server(const Record& r) {
    auto q = [](const char* s) { return std::string("'") + s + "'"; };
    Exec("insert into svr (svrid, name, ipaddr, svrport, iscport, type, uniquesvrid, loginid, passwd, uri) values (" +
         q(r.id) + ", " + q(r.name) + ", " + q(r.ip) + ", " + std::to_string(r.port) + ", " + std::to_string(r.isc) +
         ", '" + std::string(1, r.type) + "', " + q(r.unique) + ", " + q(r.login) + ", " + q(r.passwd) + ", " +
         q(r.uri) + ")");
  }
  Record Main() {
    return Record{kMain, "Main", "127.0.0.1", port_, 7100, 'M', "QZTSIU0001", "admin", "mainpw", "http://127.0.0.1/a"};
  }

  // Starts the daemon (the launcher's status).
  int Launch(const std::string& exe) {
    pid_t pid = fork();
    if (pid == 0) {
      setenv("CORVANE", dir_.path().c_str(), 1);
      setenv("CORVANEDIR", dir_.path().c_str(), 1);
      int log = open(dir_.file("serd.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(log, 1);
      dup2(log, 2);
      if (chdir(dir_.path().c_str()) != 0) _exit(126);
      const std::string port = std::to_string(port_);
      execl(exe.c_str(), exe.c_str(), "-s", port.c_str(), "-m", "7100", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Starts the daemon and waits until it answers the shutdown probe.
  void Start(const std::string& exe) {
    ASSERT_EQ(Launch(exe), 0) << Output();
    ASSERT_TRUE(qztest::WaitFor([&] { return Probe() == 0; }, 30s)) << Output();
  }
  static std::string RealExe() { return qztest::BinDir() + "/qzserd"; }

  int Probe() {
    std::string r = RawExchange(port_, Request(10130, ""), "127.0.0.1");
    if (r.size() < 4 || r == "refused" || r == "timeout") return -1;
    return static_cast<unsigned char>(r[3]) | static_cast<unsigned char>(r[2]) << 8;
  }

  static bool IsSerd(pid_t pid) { return qztest::ReadFile("/proc/" + std::to_string(pid) + "/comm") == "qzserd\n"; }
  std::vector<pid_t> SerdProcesses() {
    std::vector<pid_t> out;
    for (pid_t p : qztest::Descendants())
      if (IsSerd(p)) out.push_back(p);
    return out;
  }
  std::string Output() { return qztest::ReadFile(dir_.file("serd.out")); }

  // A record-set file of the query's rows in the program directory.
  std::string RecordSetFile(const std::string& sql) {
    ULONG n = 0;
    CDRecordSet* raw = nullptr;
    EXPECT_EQ(c_.Execute(sql.c_str(), &n, &raw), 0u) << sql;
    std::unique_ptr<CDRecordSet> rs(raw);
    char file[257] = "";
    if (rs) {
      EXPECT_EQ(rs->Save(file), 0u);
    }
    return file;
  }

  qztest::TempDir dir_;
  std::unique_ptr<DbRowsLock> lock_;
  CDConnection c_;
  std::uint16_t port_ = 0;
  std::string home_;
};

// ---- initialisation -------------------------------------------------------

TEST_F(ServerInit, TwoServersGiveSvrinfoQueueDirectoriesAndThePatchLines) {
  const Record second{kSecond, "Second", "10.1.2.3", 7202, 7102, 'S', "QZTSIU0002", "peer", "S3cr3t!x",
                      "http://10.1.2.3/b"};
  Server(second);
  Server(Main());
  Exec("insert into ver (ver, modifydtime, product, status) values "
       "('12.4.0.0002.01', '2025/05/01 10:00:00', 'qzserd', 'installed'), "
       "('12.4.0.0002.02', '2025/06/01 10:00:00', null, null)");
  // Leftovers of an earlier worker in the home directory's tmp.
  ASSERT_EQ(sk_mkdir((home_ + "/tmp/sub").c_str(), 0700), 0u);
  for (const char* f : {"_qzleft.tmp", "_qzdbor_1_2_3.x", "_qznodot", "keep.tmp", "sub/_qzdeep.tmp"})
    qztest::WriteFile(home_ + "/tmp/" + f, "x");
  // The init service's debug lines show each record without its password.
  qztest::WriteFile(dir_.file("_DEBUG_QZINIT"), "");

  ASSERT_NO_FATAL_FAILURE(Start(RealExe()));
  // Records in id order, every field as the table holds it.
  EXPECT_EQ(qztest::ReadFile(dir_.file("dat/svrinfo.dat")), InfoFile({Main(), second}));
  struct stat st;
  ASSERT_EQ(stat(dir_.file("dat/svrinfo.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const char* id : {kMain, kSecond}) {
    EXPECT_TRUE(IsDirectory(home_ + "/queue/" + id)) << id;
    EXPECT_TRUE(IsDirectory(home_ + "/queue/" + id + "/error")) << id;
  }
  EXPECT_TRUE(IsDirectory(home_ + "/system"));
  for (const char* gone : {"_qzleft.tmp", "_qzdbor_1_2_3.x"})
    EXPECT_NE(access((home_ + "/tmp/" + gone).c_str(), F_OK), 0) << gone;
  for (const char* kept : {"_qznodot", "keep.tmp", "sub/_qzdeep.tmp"})
    EXPECT_EQ(access((home_ + "/tmp/" + kept).c_str(), F_OK), 0) << kept;

  const std::string out = Output();
  const std::size_t begin = out.find("==== BEGIN OF PATCH INFORMATION ====\n");
  const std::size_t newer = out.find("2025/06/01 10:00:00 12.4.0.0002.02 n/a n/a\n");
  const std::size_t older = out.find("2025/05/01 10:00:00 12.4.0.0002.01 qzserd installed\n");
  const std::size_t end = out.find("==== END OF PATCH INFORMATION ====\n");
  ASSERT_NE(begin, std::string::npos) << out;
  EXPECT_LT(begin, newer) << out;
  EXPECT_LT(newer, older) << out;
  EXPECT_LT(older, end) << out;
  EXPECT_NE(end, std::string::npos) << out;
  EXPECT_NE(out.find("Svr[1].szLoginID     -> peer"), std::string::npos) << out;
  EXPECT_EQ(out.find("S3cr3t!x"), std::string::npos) << out;
  EXPECT_EQ(out.find("mainpw"), std::string::npos) << out;
}

TEST_F(ServerInit, AnEmptyServerTableWritesNoRecordsAndTheServerRuns) {
  ASSERT_NO_FATAL_FAILURE(Start(RealExe()));
  EXPECT_EQ(qztest::ReadFile(dir_.file("dat/svrinfo.dat")), std::string(4, '\0'));
  EXPECT_TRUE(IsDirectory(home_ + "/queue"));
  const std::string out = Output();
  EXPECT_NE(out.find("==== BEGIN OF PATCH INFORMATION ====\n==== END OF PATCH INFORMATION ====\n"), std::string::npos)
      << out;
}

// The catalogue of this program directory reads svr without its uri column:
// the initialisation stops with 4321, the file stays as it was and the
// watchdog starts the worker again and again.
TEST_F(ServerInit, AServerTableWithoutItsColumnsStopsTheWorker) {
  std::vector<std::filesystem::path> sources;
  for (const auto& e : std::filesystem::directory_iterator(qztest::SourceDir() + "/db/query"))
    if (e.path().extension() == ".txt") sources.push_back(e.path());
  std::sort(sources.begin(), sources.end());
  std::string text;
  for (const auto& p : sources) text += qztest::ReadFile(p.string());
  const std::string full = "loginid, passwd, uri from svr order by svrid\"";
  const std::size_t at = text.find(full);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, full.size(), "loginid, passwd from svr order by svrid\"");
  gzFile gz = gzopen(dir_.file("dat/qzquery.dat").c_str(), "wb");
  ASSERT_NE(gz, nullptr);
  ASSERT_EQ(gzwrite(gz, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
  ASSERT_EQ(gzclose(gz), Z_OK);
  Server(Main());
  const std::string before = InfoFile({Record{"QZTSIOLD01", "Old", "127.0.0.9", 1, 2, 'M', "", "", "", ""}});
  qztest::WriteFile(dir_.file("dat/svrinfo.dat"), before);

  ASSERT_EQ(Launch(RealExe()), 0) << Output();
  ASSERT_TRUE(qztest::WaitFor(
      [&] {
        const std::string out = Output();
        std::size_t first = out.find("QZInit() failed. (4321)");
        return first != std::string::npos && out.find("QZInit() failed. (4321)", first + 1) != std::string::npos;
      },
      30s))
      << Output();
  const std::string out = Output();
  EXPECT_NE(out.find("Svr table is not valid !!"), std::string::npos) << out;
  EXPECT_EQ(qztest::ReadFile(dir_.file("dat/svrinfo.dat")), before);
  EXPECT_NE(qztest::ReadFile(dir_.file("runhistory.log")).find("qzserd restarted"), std::string::npos);
  EXPECT_EQ(Probe(), -1);
}

// ---- init service ---------------------------------------------------------

TEST_F(ServerInit, RegistrationRepliesAppliesRewritesAndQueuesForPeers) {
  Server(Main());
  Exec(std::string("insert into member (memberid, name, type, loginid, passwd) values ('") + kMember +
       "', 'Member', 'U', 'qztsi_member', '$pbkdf2-sha256$hash-never-sent')");
  ASSERT_NO_FATAL_FAILURE(Start(RealExe()));
  const std::regex queued(".*_20103\\.qdf");

  auto registration = [&](const std::string& rowsSql, std::vector<std::string>* files) {
    const std::string rsFile = RecordSetFile(rowsSql);
    CNetMng net;
    EXPECT_EQ(net.SocketConnect("127.0.0.1", port_), 0u);
    net.SendCommand(20100);
    net.SendLPSBYTE("svr");
    net.RealSendData();
    net.SendFile(rsFile.c_str());
    int ack = net.GetAck(0);
    if (ack == 0) {
      char a[32] = "", b[32] = "";
      EXPECT_EQ(net.RealRecvData(), 0u);
      EXPECT_EQ(net.GetLPSBYTE(a, sizeof a), 0u);
      EXPECT_EQ(net.GetLPSBYTE(b, sizeof b), 0u);
      EXPECT_STREQ(a, "member");
      EXPECT_STREQ(b, "svr");
      for (int i = 0; i < 2; ++i) {
        files->push_back(dir_.file("reply" + std::to_string(i)));
        EXPECT_EQ(net.GetFile(files->back().c_str()), 0u);
      }
    }
    net.SocketClose();
    ::unlink(rsFile.c_str());
    return ack;
  };

  // No rows in a cluster of one: nothing to apply, nothing queued.
  std::vector<std::string> files;
  EXPECT_EQ(registration("select * from svr where 1 = 0", &files), 0);
  EXPECT_TRUE(FilesMatching(home_ + "/queue", queued).empty());
  EXPECT_EQ(qztest::ReadFile(dir_.file("dat/svrinfo.dat")), InfoFile({Main()}));

  // A new server: the replies show the cluster before it, without secrets.
  files.clear();
  {
    ULONG n = 0;
    CDRecordSet* raw = nullptr;
    ASSERT_EQ(c_.Execute("select * from svr where 1 = 0", &n, &raw), 0u);
    std::unique_ptr<CDRecordSet> rs(raw);
    ASSERT_EQ(rs->AddNew(), 0u);
    const char* values[][2] = {{"svrid", kJoiner},        {"name", "Joiner"},       {"ipaddr", "10.9.9.9"},
                               {"svrport", "7203"},       {"iscport", "7103"},      {"type", "S"},
                               {"uniquesvrid", "QZTSIU0003"}, {"loginid", "joiner"}, {"passwd", "joinpw"},
                               {"uri", "http://10.9.9.9/c"}};
    for (auto& v : values) ASSERT_EQ(rs->GetFields()->GetItem(v[0])->PutValue(v[1], 1), 0u) << v[0];
    char file[257] = "";
    ASSERT_EQ(rs->Save(file), 0u);
    CNetMng net;
    ASSERT_EQ(net.SocketConnect("127.0.0.1", port_), 0u);
    net.SendCommand(20100);
    net.SendLPSBYTE("svr");
    net.RealSendData();
    net.SendFile(file);
    ASSERT_EQ(net.GetAck(0), 0);
    char a[32] = "", b[32] = "";
    ASSERT_EQ(net.RealRecvData(), 0u);
    net.GetLPSBYTE(a, sizeof a);
    net.GetLPSBYTE(b, sizeof b);
    for (int i = 0; i < 2; ++i) {
      files.push_back(dir_.file("reply" + std::to_string(i)));
      ASSERT_EQ(net.GetFile(files.back().c_str()), 0u);
    }
    net.SocketClose();
    // The same rows again cannot be applied (the server exists): the
    // failure is the acknowledgement, and nothing follows it.
    CNetMng again;
    ASSERT_EQ(again.SocketConnect("127.0.0.1", port_), 0u);
    again.SendCommand(20100);
    again.SendLPSBYTE("svr");
    again.RealSendData();
    again.SendFile(file);
    EXPECT_EQ(again.GetAck(0), static_cast<int>(QZ_DB_INTEGRITY_VIOLATION));
    EXPECT_NE(again.RealRecvData(), 0u);
    again.SocketClose();
    ::unlink(file);
  }
  // The members file: the member, no password column, no hash.
  EXPECT_EQ(qztest::ReadFile(files[0]).find("hash-never-sent"), std::string::npos);
  {
    CDRecordSet members;
    ASSERT_EQ(members.Open(files[0].c_str()), 0u);
    EXPECT_EQ(members.GetFields()->GetItem("passwd"), nullptr);
    bool found = false;
    for (std::uint32_t rc = members.MoveFirst(); rc == 0 && !members.GetEOF(); rc = members.MoveNext()) {
      const char* id = members.GetFields()->GetItem("memberid")->GetValue();
      found = found || (id != nullptr && std::string(id) == kMember);
    }
    EXPECT_TRUE(found);
  }
  // The servers file: the servers before the registration, passwords empty.
  EXPECT_EQ(qztest::ReadFile(files[1]).find("mainpw"), std::string::npos);
  {
    CDRecordSet servers;
    ASSERT_EQ(servers.Open(files[1].c_str()), 0u);
    EXPECT_EQ(servers.GetRecordCount(), 1u);
    ASSERT_EQ(servers.MoveFirst(), 0u);
    EXPECT_STREQ(servers.GetFields()->GetItem("svrid")->GetValue(), kMain);
    EXPECT_EQ(servers.GetFields()->GetItem("passwd")->GetValue(), nullptr);
  }
  // Applied, rewritten, queued for the one other server.
  EXPECT_EQ(One(std::string("select name || ' ' || svrport || ' ' || passwd from svr where svrid = '") + kJoiner + "'"),
            "Joiner 7203 joinpw");
  EXPECT_EQ(qztest::ReadFile(dir_.file("dat/svrinfo.dat")),
            InfoFile({Main(), Record{kJoiner, "Joiner", "10.9.9.9", 7203, 7103, 'S', "QZTSIU0003", "joiner", "joinpw",
                                     "http://10.9.9.9/c"}}));
  std::vector<std::string> queuedFiles = FilesMatching(home_ + "/queue", queued);
  ASSERT_EQ(queuedFiles.size(), 1u);
  EXPECT_EQ(queuedFiles[0].find(home_ + "/queue/" + kJoiner + "/"), 0u) << queuedFiles[0];
  EXPECT_EQ(qztest::ReadFile(queuedFiles[0]).substr(0, 1), "T");
  EXPECT_NE(qztest::ReadFile(queuedFiles[0]).find("Joiner"), std::string::npos);

  // Rows of another table are refused: nothing read or applied.
  const std::string rsFile = RecordSetFile("select * from member where 1 = 0");
  {
    CNetMng net;
    ASSERT_EQ(net.SocketConnect("127.0.0.1", port_), 0u);
    net.SendCommand(20100);
    net.SendLPSBYTE("member");
    net.RealSendData();
    net.SendFile(rsFile.c_str());
    EXPECT_EQ(net.GetAck(0), static_cast<int>(QZ_INVALID_VALUE));
    net.SocketClose();
  }
  ::unlink(rsFile.c_str());
  EXPECT_EQ(Output().find("joinpw"), std::string::npos);
}

TEST_F(ServerInit, OnlyServersAreServedAndTheFileSystemCheckRunsInProcessOnly) {
  Server(Main());
  ASSERT_NO_FATAL_FAILURE(Start(RealExe()));
  const std::string body = Str("svr");
  // 127.0.0.2 is no server of svrinfo.dat and no configured peer.
  EXPECT_EQ(RawExchange(port_, Request(20100, body), "127.0.0.2"), U32(QZ_UNAUTHORIZED_ACCESS));
  EXPECT_EQ(RawExchange(port_, Request(20103, ""), "127.0.0.2"), U32(QZ_UNAUTHORIZED_ACCESS));
  EXPECT_TRUE(FilesMatching(home_ + "/queue", std::regex(".*\\.qdf")).empty());
  // A configured peer is a server.
  WriteIni("RemoteCorvaneServersInCluster=127.0.0.3:7201\n");
  // 30100 over a connection is closed unrun, even from a server.
  ::unlink(dir_.file("dat/svrinfo.dat").c_str());
  EXPECT_EQ(RawExchange(port_, "30100", "127.0.0.1"), "");
  EXPECT_NE(access(dir_.file("dat/svrinfo.dat").c_str(), F_OK), 0);
  // The peer list is read per request.
  EXPECT_EQ(RawExchange(port_, Request(20100, Str("member")), "127.0.0.3"), U32(QZ_INVALID_VALUE));
}

TEST_F(ServerInit, AForwardedCommandBecomesALocalQueueFile) {
  Server(Main());
  ASSERT_NO_FATAL_FAILURE(Start(RealExe()));
  const std::string body = dir_.file("body");
  qztest::WriteFile(body, std::string("QUEUED\0BODY", 11));
  CNetMng net;
  ASSERT_EQ(net.SocketConnect("127.0.0.1", port_), 0u);
  net.SendCommand(20103);
  net.RealSendData();
  net.SendFile(body.c_str());
  EXPECT_EQ(net.GetAck(0), 0);
  net.SocketClose();
  std::vector<std::string> files =
      FilesMatching(home_ + "/queue/" + kMain, std::regex("_qzque_[0-9a-f]+_[0-9a-f]+_[0-9a-f]+_0_20103\\.qdf"));
  ASSERT_EQ(files.size(), 1u);
  // In this server's queue directory of priority 100 (the last of the
  // default three), complete, holding the body.
  EXPECT_NE(files[0].find("/" + std::string(kMain) + "/0/p2/"), std::string::npos) << files[0];
  EXPECT_EQ(qztest::ReadFile(files[0]), std::string("TQUEUED\0BODY", 12));
}

// ---- queue service --------------------------------------------------------

class QueueRerun : public ServerInit {
 protected:
  void SetUp() override {
    ServerInit::SetUp();
    if (IsSkipped() || HasFailure()) return;
    Server(Main());
    Exec(std::string("insert into member (memberid, name, type, loginid) values ('") + kMember +
         "', 'Admin', 'U', 'qztsi_admin')");
    // A login of now: a session row hours old is a ghost to any qzserd of
    // another program that reads the shared table meanwhile, and its sweep
    // would end it.
    Exec(std::string("insert into usrsession (memberid, device, sessionkey, ipaddr, logincnt, logindtime) values ('") +
         kMember + "', 'DESKTOP', '" + kKey +
         "', '127.0.0.1', 1, to_char(now() at time zone 'UTC', 'YYYY/MM/DD HH24:MI:SS'))");
    queueDir_ = home_ + "/queue/" + kMain + "/0/p2";
    ASSERT_EQ(sk_mkdir(queueDir_.c_str(), 0755), 0u);
  }

  // A queue file in this server's queue and its logged failure; returns the
  // file's path relative to the home directory.
  std::string Logged(const std::string& name, const std::string& when, const std::string& dir = "",
                     const std::string& body = "T") {
    const std::string rel = (dir.empty() ? "queue/" + std::string(kMain) + "/0/p2" : dir) + "/" + name;
    sk_mkdir((home_ + "/" + rel.substr(0, rel.rfind('/'))).c_str(), 0755);
    qztest::WriteFile(home_ + "/" + rel, body);
    Exec(std::string("insert into queueerrlog (svrid, execdtime, filename, cmd, errno, dscpt) values ('") + kMain +
         "', '" + when + "', '" + rel + "', 96103, 77, 'Error in CreateInstance()')");
    return rel;
  }
  // The queue-error-log file of one row (or of the given query).
  std::string RerunFile(const std::string& fileName, const std::string& when, const char* columns = nullptr) {
    return RecordSetFile(columns != nullptr ? columns
                                            : "select cast('" + fileName + "' as varchar(256)) as FileName, cast('" +
                                                  when + "' as varchar(23)) as ExecDTime");
  }
  // 40100 with a queue-error-log file (removed afterwards); the
  // acknowledgement (-2 when the empty string after it is missing). Uses no
  // database session, so that it may run beside the test's own queries.
  int SendRerun(const std::string& rsFile, const char* key = kKey) {
    CNetMng net;
    int ack = -1;
    if (net.SocketConnect("127.0.0.1", port_) == 0) {
      net.SendCommand(40100);
      net.SendLPSBYTE(key);
      net.SendLPSBYTE(kMember);
      net.RealSendData();
      net.SendFile(rsFile.c_str());
      ack = net.GetAck(0);
      char* s = nullptr;
      if (net.RealRecvData() != 0 || net.GetLPSBYTE(&s) != 0 || s != nullptr) ack = -2;
      VyFree(s);
      net.SocketClose();
    }
    ::unlink(rsFile.c_str());
    return ack;
  }
  int Rerun(const std::string& fileName, const std::string& when, const char* key = kKey,
            const char* columns = nullptr) {
    return SendRerun(RerunFile(fileName, when, columns), key);
  }
  // The bytes of a complete 96116 queue file: the member's start of the
  // process, no session key stored.
  static std::string StartFile(const std::string& procID) {
    auto num = [](std::uint32_t v) {
      const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                         static_cast<char>(v)};
      return std::string(b, 4);
    };
    auto text = [&](const std::string& s) { return num(static_cast<std::uint32_t>(s.size())) + s; };
    return "T" + text("10.0.0.9") + text("2026/02/01 00:00:00") + text("") + text(kMember) + text(kMain) +
           text(procID) + num('P') + text("") + num(0) + num(0) + text("");
  }
  std::string Rows() {
    return One(std::string("select coalesce(string_agg(execdtime || ' ' || errno, ',' order by execdtime), '') "
                           "from queueerrlog where svrid = '") + kMain + "'");
  }

  std::string queueDir_;
};

// The real engine runs each rerun: a queued start of an instance that does
// not exist fails again, the rerun is answered with the runner's code, and
// the runner's own log row names the file (relative to the home directory,
// whether the rerun named it relative or absolute). Refusals run nothing.
TEST_F(QueueRerun, RerunsThroughTheEngineAndAnswersItsResult) {
  ASSERT_NO_FATAL_FAILURE(Start(RealExe()));
  const std::string rel = Logged("r1_0_96116.qdf", "2026/02/01 00:00:01.000", "", StartFile("999991"));
  const std::string abs = home_ + "/" + Logged("r2_0_96116.qdf", "2026/02/01 00:00:02.000", "", StartFile("999992"));
  Exec(std::string("update queueerrlog set filename = '") + abs + "' where execdtime = '2026/02/01 00:00:02.000'");
  auto logged = [&](const std::string& file) {
    return One(std::string("select cmd || ' ' || errno || ' ' || procid || ' ' || dscpt from queueerrlog where "
                           "svrid = '") + kMain + "' and filename = '" + file + "'");
  };
  struct Case {
    const char* what;
    std::string name;
    const char* when;
    std::string stored;
    const char* procID;
  };
  const Case runs[] = {
      {"a relative name is joined to the home directory", rel, "2026/02/01 00:00:01.000", rel, "999991"},
      {"an absolute name under the home directory", abs, "2026/02/01 00:00:02.000", abs.substr(home_.size() + 1),
       "999992"},
  };
  for (const Case& c : runs) {
    SCOPED_TRACE(c.what);
    const int rc = Rerun(c.name, c.when);
    EXPECT_NE(rc, 0);
    EXPECT_EQ(logged(c.stored), "96116 " + std::to_string(rc) + " " + c.procID + " Error in StartInstance()")
        << "session rows of the member: "
        << One(std::string("select count(*) from usrsession where memberid = '") + kMember + "'")
        << "\nserver output:\n" << Output();
    EXPECT_TRUE(std::filesystem::exists(home_ + "/" + c.stored));
  }
  EXPECT_EQ(One(std::string("select count(*) from queueerrlog where svrid = '") + kMain +
                "' and execdtime like '2026/02/01%'"),
            "0");

  // Refusals, each before the log row goes and without an engine run.
  Exec("delete from queueerrlog where svrid = '" + std::string(kMain) + "'");
  const std::string outside = Logged("o_0_96103.qdf", "2026/02/01 00:00:04.000", "other");
  const std::string noCommand = Logged("n_0_40100.qdf", "2026/02/01 00:00:05.000");
  const std::string kept = Logged("k_0_96103.qdf", "2026/02/01 00:00:06.000");
  struct Refusal {
    const char* what;
    std::string name;
    std::string when;
    const char* key;
    const char* columns;
    int ack;
  };
  const Refusal cases[] = {
      {"outside the queue directory", outside, "2026/02/01 00:00:04.000", kKey, nullptr, QZ_INVALID_VALUE},
      {"climbing out of it", "queue/" + std::string(kMain) + "/../../other/o_0_96103.qdf", "2026/02/01 00:00:04.000",
       kKey, nullptr, QZ_INVALID_VALUE},
      {"no engine command", noCommand, "2026/02/01 00:00:05.000", kKey, nullptr, QZ_INVALID_VALUE},
      {"no logged failure", kept, "2026/02/01 09:09:09.000", kKey, nullptr, QZ_ERROR_QUEUE_ERRLOG_NOT_FOUND},
      {"no ExecDTime column", kept, "", kKey, "select cast('x' as varchar(10)) as FileName", QZ_DB_NOT_EXIST_COLUMNNAME},
      {"no session", kept, "2026/02/01 00:00:06.000", "QZTSIWRONGKEY", nullptr, QZ_NO_SUCH_SESSION},
  };
  for (const Refusal& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(Rerun(k.name, k.when, k.key, k.columns), k.ack);
  }
  // The logged rows stay as they were: nothing ran and logged anew.
  EXPECT_EQ(Rows(), "2026/02/01 00:00:04.000 77,2026/02/01 00:00:05.000 77,2026/02/01 00:00:06.000 77");
}

TEST_F(QueueRerun, ARerunWaitsWhileAnotherProcessHoldsTheFirstByte) {
  ASSERT_NO_FATAL_FAILURE(Start(RealExe()));
  const std::string rel = Logged("w_0_96116.qdf", "2026/02/02 00:00:01.000", "", StartFile("999993"));
  int locked[2], release[2];
  ASSERT_EQ(pipe(locked), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t holder = fork();
  if (holder == 0) {
    // The writer holds nothing of the test's but its two pipe ends.
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != locked[1] && fd != release[0]) close(fd);
    int fd = open((home_ + "/" + rel).c_str(), O_RDWR);
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_len = 1;
    if (fd < 0 || fcntl(fd, F_SETLKW, &l) != 0) _exit(1);
    (void)!write(locked[1], "L", 1);
    char c;
    (void)!read(release[0], &c, 1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(locked[0], &c, 1), 1);
  const std::string rsFile = RerunFile(rel, "2026/02/02 00:00:01.000");
  auto reply = std::async(std::launch::async, [&] { return SendRerun(rsFile); });
  // Whatever happens below, the writer lets go (before the reply is waited
  // for) and is reaped.
  struct Writer {
    pid_t pid;
    int release;
    bool done = false;
    void Let() {
      if (done) return;
      done = true;
      (void)!write(release, "R", 1);
      int status = 0;
      waitpid(pid, &status, 0);
    }
    ~Writer() { Let(); }
  } writer{holder, release[1]};
  // The log row is taken; the engine does not run the file (and log its
  // failure anew) while the lock is held.
  const bool taken = qztest::WaitFor(
      [&] { return Rows().empty() || reply.wait_for(0s) == std::future_status::ready; }, 20s);
  if (reply.wait_for(0s) == std::future_status::ready) {
    writer.Let();
    FAIL() << "the rerun answered " << reply.get() << " before it took its row; server output:\n" << Output();
  }
  ASSERT_TRUE(taken) << "rows: " << Rows() << "\nserver output:\n" << Output();
  EXPECT_EQ(reply.wait_for(2s), std::future_status::timeout);
  EXPECT_EQ(Rows(), "");
  writer.Let();
  ASSERT_EQ(reply.wait_for(20s), std::future_status::ready);
  const int rc = reply.get();
  EXPECT_NE(rc, 0);
  EXPECT_EQ(One(std::string("select errno || ' ' || filename from queueerrlog where svrid = '") + kMain + "'"),
            std::to_string(rc) + " " + rel);
  for (int fd : {locked[0], locked[1], release[0], release[1]}) close(fd);
}

// The real qzserd runs the file through its engine service: a queue file
// that holds no request fails again, and the runner's own log row (this
// server, the same file, its code) replaces the one that was run; the file
// stays for the next rerun.
TEST_F(QueueRerun, TheRealEngineLogsAFileThatFailsAgain) {
  ASSERT_NO_FATAL_FAILURE(Start(RealExe()));
  const std::string rel = Logged("e_0_96103.qdf", "2026/02/03 00:00:01.000");
  const int rc = Rerun(rel, "2026/02/03 00:00:01.000");
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, static_cast<int>(QZ_ERROR_NOT_SUPPORTED));
  EXPECT_EQ(One(std::string("select count(*) from queueerrlog where svrid = '") + kMain +
                "' and execdtime <> '2026/02/03 00:00:01.000' and cmd = 96103 and errno = " + std::to_string(rc) +
                " and dscpt = 'Error in CreateInstance()' and filename like '%e_0_96103.qdf'"),
            "1");
  EXPECT_EQ(One(std::string("select count(*) from queueerrlog where svrid = '") + kMain + "'"), "1");
  EXPECT_TRUE(std::filesystem::exists(home_ + "/" + rel));
  // Another code of object code 40 is closed without a reply.
  EXPECT_EQ(RawExchange(port_, Request(40101, ""), "127.0.0.1"), "");
}

}  // namespace
#include "server_init_cipher_cases.inc"
