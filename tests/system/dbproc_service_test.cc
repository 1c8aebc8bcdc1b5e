// The DB-procedure service (object code 60) of a real qzserd in a private
// program directory, with the real adapter on PostgreSQL behind it, driven
// over TCP: replies in golden bytes, result files read back, the ids and
// names a client may use, field limits, paged results while the background
// writer still writes, stored procedures and record-set updates rolled back
// on failure, and the pipe allow-list.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "adapter_env.h"
#include "common/net/netmng.h"
#include "common/runtime/password_hash.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "db_rows_lock.h"
#include "support/mf_query_cases.h"
#include "server/dbo/db_command.h"
#include "server/support/page_info.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/coreservice/dbproc_exec.h"
#include "server/query/query_util.h"
#include "server_row.h"
#include "sql_exec.h"
#include "support/login_member.h"
#include "support/qztest.h"
#include "serd_tcp_fixture.h"
#include "common/net/qzcomp.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kServerID = "QZSVR00001";
constexpr const char* kDept = "QZDPD00001";
constexpr const char* kAnn = "QZDPM00001";  // a user
constexpr const char* kSys = "QZDPM00002";  // a system user
constexpr const char* kBob = "QZDPM00003";  // absent; Ann is his surrogate

std::string U32(std::uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}
// A string item as the framer writes it (with its terminator); "" is absent.
std::string Str(const std::string& s) {
  return s.empty() ? U32(0) : U32(static_cast<std::uint32_t>(s.size() + 1)) + s + '\0';
}
// One message: length, compress flag 0, payload.
std::string Msg(const std::string& payload) { return U32(static_cast<std::uint32_t>(payload.size() + 4)) + U32(0) + payload; }

std::uint32_t BE(const std::string& s, std::size_t at) {
  if (at + 4 > s.size()) return 0xFFFFFFFFu;
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

// The cases of one process share one qzserd in a program directory of the
// process when they need no settings of their own: it starts with the first
// case that logs in and stops after the last case. A case that writes
// settings (WriteServerIni with text of its own) or starts the archive
// adapter starts a qzserd of its own in its own program directory, stopped
// at its end. Each case makes its rows anew (same ids) and logs in anew.
struct SharedServer {
  std::unique_ptr<qztest::TempDir> dir;
  std::uint16_t port = 0;
  bool running = false;
};
SharedServer& Shared() {
  static SharedServer s;
  return s;
}

class DBProcTest : public testing::Test {
 protected:
  static void TearDownTestSuite() {
    StopServers(true);
    Shared().running = false;
  }

  void SetUp() override {
    AdapterEnv::Require();
    if (IsSkipped()) return;
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    lock_ = std::make_unique<DbRowsLock>("folder_auth_rows");
    // This server's row of table svr: the lock "svr_rows" is taken before
    // the session is opened and held until the first start answers (not
    // taken while the shared server runs: a start of a server of this
    // case's own then takes it in Claim).
    svrRow_ = std::make_unique<ServerRow>(conn_, kServerID, 7000);
    if (!Shared().running) svrRow_->Lock();
    ASSERT_EQ(conn_.OpenSession(nullptr), 0u);
    DeleteRows();
    Exec(std::string("insert into member (memberid, name, managerid, type) values ('") + kDept + "', 'Proc desk', '" +
         kAnn + "', 'D')");
    AddMember(kAnn, "Ann", "U", "qzdp_ann", "ann-pw", "F", "");
    AddMember(kSys, "Sys", "S", "qzdp_sys", "sys-pw", "F", "");
    AddMember(kBob, "Bob", "U", "qzdp_bob", "bob-pw", "T", kAnn);
    table_ = AdapterEnv::Table("qzdp_rs");
    Exec("drop table if exists " + table_);
    Exec("create table " + table_ + " (id integer primary key, name varchar(20) not null)");
    Exec("insert into " + table_ + " values (1, 'one'), (2, 'two')");
    Exec("delete from dbprocallow where name like 'qzdp_rs%' or name like 'qzt_%'");
    Exec("insert into dbprocallow values ('T', '" + table_ + "'), ('P', 'qzt_proc_inout'), ('P', 'qzt_proc_fail')");
    serverDir_ = dir_.path();
    PrepareProgramDir();
  }

  void TearDown() override {
    StopServer();
    if (IsSkipped()) return;
    const std::string out = Output();
    EXPECT_EQ(out.find("AddressSanitizer"), std::string::npos) << out;
    EXPECT_EQ(out.find("runtime error:"), std::string::npos) << out;
    Exec("delete from dbprocallow where name = '" + table_ + "' or name like 'qzt_%'");
    Exec("drop table if exists " + table_);
    DeleteRows();
  }

  void DeleteRows() {
    Exec("delete from usrsession where memberid like 'QZDP%'");
    Exec("delete from member where memberid like 'QZDP%'");
    for (const char* t : {"fldrmemberlist", "fldrlist"}) Exec(std::string("delete from ") + t + " where fldrid between 96000 and 96099");
    Exec("delete from procdef where procdefid between 96000 and 96099");
    Exec("delete from grlvntdata where grlvntdataid between 96000 and 96099");
    Exec("delete from grdauditinfo where grlvntdataid between 96000 and 96099");
    Exec("delete from procs where svrid = 'QZSVR00001' and procid between 96101 and 96109");
    Exec("delete from queueerrlog where svrid = 'QZDPQE0001'");
    for (const char* t : {"trans", "procapp", "actapp", "witem", "witemapp", "appcheckout", "prtcp"})
      Exec(std::string("delete from ") + t + " where svrid = 'QZSVR00001' and procid between 96101 and 96109");
    Exec("delete from auditinfo where procid between 96101 and 96109");
    Exec("delete from apptmplt where appid between 96000 and 96099");
  }

  void AddMember(const char* id, const char* name, const char* type, const char* login, const char* pw,
                 const char* absent, const char* surrogate) {
    qztest::PutLoginMember(conn_, kServerID, kDept, {id, name, type, login, pw, absent, surrogate});
  }

  void Exec(const std::string& sql) { qztest::ExpectExec(conn_, sql); }

  void PrepareProgramDir(const std::string& extraSystem = "") {
    port_ = static_cast<std::uint16_t>(qztest::FreeLoopbackPort());
    std::string adapterIni = qztest::ReadFile(AdapterEnv::ProgramDir() + "/server.ini");
    std::size_t at = adapterIni.find("publicpipe=");
    adapterPort_ = adapterIni.substr(at + 11, adapterIni.find('\n', at) - at - 11);
    WriteServerIni(extraSystem);
    ASSERT_NO_FATAL_FAILURE(InstallProgramFiles(dir_.path()));
  }
  // The data files and the home directory of a qzserd's program directory.
  static void InstallProgramFiles(const std::string& dir) {
    mkdir((dir + "/dat").c_str(), 0700);
    qztest::WriteFile(dir + "/dat/qzquery.dat", qztest::ReadFile(qztest::BinDir() + "/dat/qzquery.dat"));
    qztest::WriteFile(dir + "/dat/login.dat", qztest::ReadFile(AdapterEnv::ProgramDir() + "/dat/login.dat"));
    qztest::WriteFile(dir + "/dat/qzcipher.key", qztest::ReadFile(AdapterEnv::ProgramDir() + "/dat/qzcipher.key"));
    ASSERT_EQ(chmod((dir + "/dat/qzcipher.key").c_str(), 0600), 0);
    qztest::WriteFile(dir + "/dat/properties.dat", qztest::ReadFile(qztest::BinDir() + "/dat/properties.dat"));
    mkdir((dir + "/home").c_str(), 0700);
    mkdir((dir + "/home/system").c_str(), 0700);
    qztest::WriteFile(dir + "/home/system/qzsystem.ini", "[System]\n");
  }

  // server.ini of the case's own program directory; settings of its own
  // (or the archive pipe) make the case start a qzserd of its own.
  void WriteServerIni(const std::string& extraSystem) {
    if (!extraSystem.empty() || archivePort_ != 0) ownServer_ = true;
    const std::string& dir = dir_.path();
    const std::string archive = archivePort_ == 0 ? "" : "archivepipe=" + std::to_string(archivePort_) + "\n";
    qztest::WriteFile(dir_.file("server.ini"), "[SERVER]\nHOME=" + dir + "/home\nTEMP=" + dir + "/tmp\n" +
                                                   (archivePort_ == 0 ? "" : "ArchivePipe=archivepipe\n") +
                                                   "[DBIPC]\nUseSocket=TRUE\npublicpipe=" + adapterPort_ + "\n" +
                                                   archive + "[System]\n" + extraSystem);
  }
  // A qzserd of this case's own: a server keeps the folder rights of a
  // member from her first request, so a case whose folders and rights
  // differ from the other cases' starts a server that has read none.
  void UseOwnServer() { ownServer_ = true; }
  // The program directory of the qzserd this case talks to.
  const std::string& ServerDir() const { return serverDir_; }

  // The archive database of the cluster (qzarch).
  static std::string ArchiveDsn() {
    std::string dsn = qztest::PgDsn();
    std::size_t at = dsn.find("dbname=qz ");
    if (at != std::string::npos) dsn.replace(at, 10, "dbname=qzarch ");
    return dsn;
  }

  // A second adapter on the pipe "archivepipe" over the archive database,
  // named by server.ini [SERVER] ArchivePipe.
  void StartArchiveAdapter(const std::string& extraSystem = "") {
    archivePort_ = qztest::FreeLoopbackPort();
    WriteServerIni(extraSystem);
    qztest::WriteFile(dir_.file("dat/qzorafunc.dat"), qztest::ReadFile(qztest::BinDir() + "/dat/qzorafunc.dat"));
    setenv("QZT_LOGIN_DSN", ArchiveDsn().c_str(), 1);
    ASSERT_EQ(Run({"/bin/sh", "-c", "printf '%s\\n' \"$QZT_LOGIN_DSN\" | \"$0\" \"$1\"",
                   qztest::BinDir() + "/qzlogindat", "archivepipe"}),
              0)
        << Output();
    unsetenv("QZT_LOGIN_DSN");
    ASSERT_EQ(Run({qztest::BinDir() + "/qzoraexe", "-p", "archivepipe", "-c", "2"}), 0) << Output();
    ASSERT_TRUE(qztest::WaitFor(
        [&] {
          int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          sockaddr_in dst{};
          dst.sin_family = AF_INET;
          dst.sin_port = htons(static_cast<std::uint16_t>(archivePort_));
          inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
          bool ok = connect(s, reinterpret_cast<sockaddr*>(&dst), sizeof dst) == 0;
          close(s);
          return ok;
        },
        20s))
        << Output();
  }
  static bool IsArchiveAdapter(pid_t pid) {
    return qztest::ReadFile("/proc/" + std::to_string(pid) + "/comm") == "qzoraexe\n" &&
           qztest::ReadFile("/proc/" + std::to_string(pid) + "/cmdline").find("archivepipe") != std::string::npos;
  }

  // Instances b and d live, a and c archived, e live in a folder Ann does
  // not see (the archive adapter must run).
  void AddLiveAndArchiveRows() {
    // Ann sees the instance folder 96020 and the archive folder 96021, not
    // the instance folder 96022: the search role shows her only their rows.
    Exec("insert into fldrlist (svrid, fldrid, type, inherittype, parentfldrid, name, prjid) values "
         "('QZSVR00001', 96020, 'I', 'N', 0, 'Dp live', 0), ('QZSVR00001', 96021, 'S', 'N', 0, 'Dp old', 0), "
         "('QZSVR00001', 96022, 'I', 'N', 0, 'Dp hidden', 0)");
    Exec("insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values ('QZSVR00001', 96020, 'QZDPM00001', 'U', 258), "
         "('QZSVR00001', 96021, 'QZDPM00001', 'U', 258)");
    Exec("insert into procs (svrid, procid, name, state, instfldrid, archivefldrid) values "
         "('QZSVR00001', 96101, 'b live', 'R', 96020, 0), ('QZSVR00001', 96103, 'd live', 'R', 96020, 0), "
         "('QZSVR00001', 96105, 'e hidden', 'R', 96022, 0)");
    ASSERT_EQ(qztest::Psql(ArchiveDsn(),
                           "delete from procs where svrid = 'QZSVR00001' and procid between 96101 and 96109;"
                           "insert into procs (svrid, procid, name, state, instfldrid, archivefldrid) values "
                           "('QZSVR00001', 96102, 'a old', 'C', 0, 96021), ('QZSVR00001', 96104, 'c old', 'C', 0, 96021)"),
              "");
  }

  // Runs the program in the program directory (dir, or the test's) and
  // waits for it; with bWait false it is left running (stopped by
  // StopServer).
  int Run(std::vector<std::string> args, const std::string& dir = "", bool bWait = true) {
    const std::string home = dir.empty() ? dir_.path() : dir;
    pid_t pid = fork();
    if (pid == 0) {
      setenv("CORVANE", home.c_str(), 1);
      setenv("CORVANEDIR", home.c_str(), 1);
      setenv("CORVANE_CLIENT_TEMP", (home + "/ctmp").c_str(), 1);
      int log = open((serverDir_ + "/serd.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(log, 1);
      dup2(log, 2);
      if (chdir(home.c_str()) != 0) _exit(126);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    if (!bWait) return 0;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void StartServer() {
    if (!ownServer_) {
      ASSERT_NO_FATAL_FAILURE(UseSharedServer());
      return;
    }
    svrRow_->Claim();
    ASSERT_EQ(Run({qztest::BinDir() + "/qzserd", "-s", std::to_string(port_), "-m", "7100"}), 0) << Output();
    ASSERT_TRUE(qztest::WaitFor([&] { return ProbeAck() == 0; }, 30s)) << Output();
    svrRow_->Release();
  }
  int ProbeAck() {
    std::string r = Exchange("10130" + U32(4) + U32(0));
    if (r.size() < 4) return -1;
    return static_cast<int>(static_cast<unsigned char>(r[3]));
  }
  // The shared qzserd (started unless it runs and answers): its program
  // directory and port become the case's.
  void UseSharedServer() {
    SharedServer& sh = Shared();
    if (!sh.dir) {
      sh.dir = std::make_unique<qztest::TempDir>();
      sh.port = static_cast<std::uint16_t>(qztest::FreeLoopbackPort());
      const std::string& dir = sh.dir->path();
      qztest::WriteFile(dir + "/server.ini", "[SERVER]\nHOME=" + dir + "/home\nTEMP=" + dir +
                                                 "/tmp\n[DBIPC]\nUseSocket=TRUE\npublicpipe=" + adapterPort_ +
                                                 "\n[System]\n");
      ASSERT_NO_FATAL_FAILURE(InstallProgramFiles(dir));
    }
    serverDir_ = sh.dir->path();
    port_ = sh.port;
    if (sh.running && ProbeAck() == 0) {
      svrRow_->Release();
      return;
    }
    sh.running = false;
    StopServers(true);
    svrRow_->Claim();
    ASSERT_EQ(Run({qztest::BinDir() + "/qzserd", "-s", std::to_string(port_), "-m", "7100"}, serverDir_), 0)
        << Output();
    ASSERT_TRUE(qztest::WaitFor([&] { return ProbeAck() == 0; }, 30s)) << Output();
    svrRow_->Release();
    sh.running = true;
  }
  static bool IsSerd(pid_t pid) {
    const std::string comm = qztest::ReadFile("/proc/" + std::to_string(pid) + "/comm");
    return comm == "qzserd\n" || comm == "soap_host\n";
  }
  // A process of the shared server: its program directory is CORVANE.
  static bool IsShared(pid_t pid) {
    if (!Shared().dir) return false;
    const std::string env = qztest::ReadFile("/proc/" + std::to_string(pid) + "/environ");
    return env.find(std::string("CORVANE=") + Shared().dir->path() + '\0') != std::string::npos;
  }
  // The servers of this case (and with shared the shared one too).
  static void StopServers(bool shared) {
    qztest::KillUntilGone([shared] {
      std::vector<pid_t> out;
      for (pid_t p : qztest::Descendants())
        if ((IsSerd(p) || IsArchiveAdapter(p)) && (shared || !IsShared(p))) out.push_back(p);
      return out;
    });
  }
  void StopServer() { StopServers(false); }
  std::string Output() { return qztest::ReadFile(serverDir_ + "/serd.out"); }

  std::unique_ptr<CNetMng> Connect() {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return nullptr;
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(port_);
    inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
    if (connect(s, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
      close(s);
      return nullptr;
    }
    _jxsocket rec;
    rec.s = s;
    return std::make_unique<CNetMng>(&rec);
  }

  // Everything the server writes for the bytes sent, up to its close.
  std::string Exchange(const std::string& bytes) {
    auto net = Connect();
    if (!net) return "refused";
    int s = net->m_pSocket->s;
    timeval tv{60, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (!bytes.empty()) (void)!write(s, bytes.data(), bytes.size());
    std::string out;
    char buf[4096];
    for (;;) {
      ssize_t n = read(s, buf, sizeof buf);
      if (n > 0) {
        out.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno != ECONNRESET) out = "timeout";
      break;
    }
    net->SocketClose();
    return out;
  }

  // A login of the member: the session key.
  std::string Login(const std::string& login, const std::string& pw) {
    auto net = Connect();
    if (!net) return "";
    net->SendCommand(10100);
    net->SendLPSBYTE("127.0.0.1");
    net->SendULONG(port_);
    net->SendLPSBYTE(login.c_str());
    net->SendLPSBYTE(qztest::EncipheredPassword(pw).c_str());
    net->SendULONG(0);
    net->RealSendData();
    if (net->GetAck(0) != 0 || net->RealRecvData() != 0) return "";
    char* proto = nullptr;
    char* text = nullptr;
    net->GetLPSBYTE(&proto);
    net->GetLPSBYTE(&text);
    std::string t = text ? text : "";
    VyFree(proto);
    VyFree(text);
    net->SocketClose();
    std::size_t at = t.find(" KEY=\"");
    if (at == std::string::npos) return "";
    at += 6;
    return t.substr(at, t.find('"', at) - at);
  }

  void StartAndLogIn() {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    annKey_ = Login("qzdp_ann", "ann-pw");
    ASSERT_FALSE(annKey_.empty()) << Output();
  }

  std::string Session(const std::string& key, const std::string& user) { return Str(key) + Str(user); }
  std::string Command(std::uint32_t code, const std::string& payload) { return std::to_string(code) + Msg(payload); }

  // A reply split into acknowledgement, its message and what follows.
  struct Raw {
    std::uint32_t ack = 0xFFFFFFFFu;
    std::string message;  // length, flag and items
    std::string rest;     // files
  };
  static Raw Split(const std::string& bytes) {
    Raw r;
    if (bytes.size() < 4) return r;
    r.ack = BE(bytes, 0);
    if (bytes.size() < 8) return r;
    std::uint32_t len = BE(bytes, 4);
    r.message = bytes.substr(4, 4 + len);
    r.rest = bytes.substr(std::min(bytes.size(), static_cast<std::size_t>(8 + len)));
    return r;
  }

  // Decodes a plain file transfer: size-prefixed content.
  std::string SaveFileBytes(const std::string& content) {
    std::string path = dir_.file("result_" + std::to_string(received_++));
    qztest::WriteFile(path, content);
    return path;
  }

  // Sends the bytes and reads the reply with the framer: acknowledgement,
  // protocol, numbers, strings and files (plain or gzip chunks).
  struct Reply {
    int ack = -1;
    std::string protocol;
    std::vector<std::uint32_t> numbers;
    std::vector<std::string> strings;
    std::vector<std::string> files;  // paths
    std::string error;
  };
  Reply Call(std::uint32_t code, const std::string& payload, bool gzipFiles = false, bool ackOnlyOnFail = false) {
    Reply r;
    auto net = Connect();
    if (!net) return Reply{.error = "refused"};
    int s = net->m_pSocket->s;
    timeval tv{60, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string bytes = Command(code, payload);
    (void)!write(s, bytes.data(), bytes.size());
    return Read(*net, gzipFiles, ackOnlyOnFail, "");
  }
  Reply Read(CNetMng& net, bool gzipFiles, bool ackOnlyOnFail, const std::string& fileToSend) {
    Reply r;
    if (!fileToSend.empty()) net.SendFile(fileToSend.c_str());
    r.ack = net.GetAck(0);
    if (r.ack != 0 && ackOnlyOnFail) return r;
    if (net.RealRecvData() != 0) {
      r.error = "no message";
      return r;
    }
    char* text = nullptr;
    if (net.GetLPSBYTE(&text) != 0) r.error = "no protocol";
    r.protocol = text ? text : "";
    VyFree(text);
    int files = 0;
    for (char c : r.protocol) {
      if (c == 'U') {
        std::uint32_t v = 0;
        net.GetULONG(&v);
        r.numbers.push_back(v);
      } else if (c == 'S') {
        char* sv = nullptr;
        net.GetLPSBYTE(&sv);
        r.strings.push_back(sv ? sv : "");
        VyFree(sv);
      } else if (c == 'Y' || c == 'F') {
        ++files;
      }
    }
    if (r.ack != 0) return r;
    for (int i = 0; i < files; ++i) {
      std::string path = dir_.file("recv_" + std::to_string(received_++));
      std::uint32_t rc = gzipFiles ? net.GetFileUnCompress(path.c_str()) : net.GetFile(path.c_str());
      if (rc != 0) r.error = "file " + std::to_string(rc);
      r.files.push_back(path);
    }
    net.SocketClose();
    return r;
  }
  // A command with a file after its message.
  Reply CallWithFile(std::uint32_t code, const std::string& payload, const std::string& file, bool gzip,
                     bool ackOnlyOnFail = false) {
    auto net = Connect();
    if (!net) return Reply{.error = "refused"};
    int s = net->m_pSocket->s;
    timeval tv{60, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string bytes = Command(code, payload);
    (void)!write(s, bytes.data(), bytes.size());
    if (gzip) {
      net->SendFileCompress(file.c_str());
    } else {
      net->SendFile(file.c_str());
    }
    return Read(*net, gzip, ackOnlyOnFail, "");
  }

  // Rows of a result file as "a|b" lines.
  static std::vector<std::string> FileRows(const std::string& path) {
    CDRecordSet rs;
    if (rs.Open(path.c_str()) != 0) return {"<cannot open " + path + ">"};
    return qztest::RowLines(rs);
  }

  std::string Q60752(const std::string& key, const std::string& user, const std::string& server, std::uint32_t id,
                     const std::string& param, std::uint32_t type, const std::string& info, std::uint32_t archive = 0,
                     const std::string& columns = "") {
    return Session(key, user) + Str(server) + U32(id) + Str(param) + Str(columns) + U32(type) + Str(info) +
           U32(archive);
  }

  qztest::TempDir dir_;
  std::string serverDir_;  // dir_, or the shared server's
  bool ownServer_ = false;
  std::unique_ptr<DbRowsLock> lock_;
  std::unique_ptr<ServerRow> svrRow_;
  CDConnection conn_;
  std::uint16_t port_ = 0;
  std::string adapterPort_;
  std::uint32_t archivePort_ = 0;
  std::string annKey_;
  std::string table_;
  int received_ = 0;
};

// ---- 60752 -----------------------------------------------------------------

// An organisation written as the folder service's rows (a department tree
// three levels deep with managers, users with managers and a substitute, a
// user group in a hierarchy, a role, an authority group, folders with a
// group's grant, inherited grants, a department's limited view and a
// manager) is what every reader across the processes sees, one case per
// reader and question, each naming the rows it must show in order:
// - the organisation and folder statements of the list builders run by
//   qzserd through qzoraexe (60752);
// - the absent members a user stands for (60750) and the login of a
//   member (qzserd);
// - participant resolution: definitions registered by a member of the group
//   (96140) whose approval activity names a department, a role, a group or a
//   manager rule, instances created and started by her (96100), the work
//   items the start wrote;
// - folder authority: her right to register and start comes through the
//   group, her right to create instances in a grandchild folder through the
//   folder above it; a folder that neither grants nor inherits refuses her;
// - the process search's folder conditions (60754): the instances of the
//   folders she sees through the group, an authority group and the parent
//   folders, and of the limited-view folder only the one she took part in.
TEST_F(DBProcTest, OrganisationOfTheFolderServiceRowsIsSeenByEveryReader) {
  // The engine's rows of the instances and definitions the cases make
  // (their ids come from the server), then the rows of the fixture.
  const std::string engineRows =
      "do $$ declare t record; procs integer[]; defs integer[]; begin "
      "procs := array(select procid from procs where svrid = 'QZSVR00001' and instfldrid between 96050 and 96059); "
      "defs := array(select procdefid from procdef where svrid = 'QZSVR00001' and fldrid between 96050 and 96059); "
      "for t in select c.table_name, c.column_name from information_schema.columns c "
      "join information_schema.tables b on b.table_schema = c.table_schema and b.table_name = c.table_name "
      "and b.table_type = 'BASE TABLE' join information_schema.columns v on v.table_schema = c.table_schema "
      "and v.table_name = c.table_name and v.column_name = 'svrid' "
      "where c.table_schema = current_schema() and c.column_name in ('procid', 'procdefid') loop "
      "execute format('delete from %I where svrid = %L and %I = any(%L)', t.table_name, 'QZSVR00001', "
      "t.column_name, case when t.column_name = 'procid' then procs else defs end); "
      "end loop; end $$";
  const std::string clean[] = {
      engineRows,
      "delete from usrgrpprtcp where usrgrpid like 'QZDPO%' or prtcp like 'QZDPO%'",
      "delete from usrsession where memberid like 'QZDPO%'",
      "delete from fldrmemberlist where fldrid between 96050 and 96059",
      "delete from fldrmanagerlist where fldrid between 96050 and 96059",
      "delete from fldrlist where fldrid between 96050 and 96059",
      "delete from member where memberid like 'QZDPO%'",
  };
  auto cleanUp = [&] {
    for (const std::string& sql : clean) EXPECT_EQ(qztest::Psql(qztest::PgDsn(), sql), "") << sql;
  };
  cleanUp();
  std::string hash;
  ASSERT_EQ(QZHashPassword("org-pw", &hash), 0u);
  Exec("insert into member (memberid, name, type, parentdeptid, managerid, deptcode) values "
       "('QZDPO0D001', 'Org head', 'D', null, 'QZDPO0U001', 'OH'), "
       "('QZDPO0D002', 'Org middle', 'D', 'QZDPO0D001', 'QZDPO0U002', 'OM'), "
       "('QZDPO0D003', 'Org leaf', 'D', 'QZDPO0D002', null, 'OL')");
  // Otto (who manages his own department) is absent; Oona stands for him.
  Exec("insert into member (memberid, name, type, deptid, deptname, state, loginid, isabsent, absstartdtime, "
       "absenddtime, abssurrogater, svrid) values "
       "('QZDPO0U001', 'Olga', 'U', 'QZDPO0D001', 'Org head', 'N', 'qzdpo_olga', 'F', null, null, null, null), "
       "('QZDPO0U002', 'Otto', 'U', 'QZDPO0D002', 'Org middle', 'N', 'qzdpo_otto', 'T', '2000/01/01 00:00:00', "
       "'2099/12/31 23:59:59', 'QZDPO0U003', null), "
       "('QZDPO0U003', 'Oona', 'U', 'QZDPO0D003', 'Org leaf', 'N', 'qzdpo_oona', 'F', null, null, null, "
       "'QZSVR00001')");
  Exec("update member set passwd = '" + hash + "', changepasswd = 'F', passwdneverexpire = 'T', passwdfailcnt = 0 "
       "where memberid = 'QZDPO0U003'");
  Exec("insert into member (memberid, name, type, deptid, parentdeptid, managerid) values "
       "('QZDPO0H001', 'Org chart', 'H', null, null, null), "
       "('QZDPO0G001', 'Org reviewers', 'G', 'QZDPO0H001', 'QZDPO0H001', 'QZDPO0U001'), "
       "('QZDPO0R001', 'Org approver', 'R', null, null, null), "
       "('QZDPO0A001', 'Org readers', 'A', null, null, null)");
  Exec("insert into usrgrpprtcp (usrgrpid, prtcp, prtcptype) values ('QZDPO0G001', 'QZDPO0U003', 'U'), "
       "('QZDPO0G001', 'QZDPO0D002', 'D'), ('QZDPO0R001', 'QZDPO0U003', 'U'), ('QZDPO0A001', 'QZDPO0U003', 'U')");
  // Instance folders: root > child > grandchild inherit; the closed folder
  // below the root does not; the limited folder grants the leaf department
  // the view of the instances its members took part in. The definition
  // folder grants the group registering and starting.
  Exec("insert into fldrlist (svrid, fldrid, type, inherittype, parentfldrid, name, prjid) values "
       "('QZSVR00001', 96050, 'I', 'N', 0, 'Org root', 0), ('QZSVR00001', 96051, 'I', 'Y', 96050, 'Org child', 0), "
       "('QZSVR00001', 96052, 'I', 'Y', 96051, 'Org grandchild', 0), "
       "('QZSVR00001', 96053, 'I', 'N', 96050, 'Org closed', 0), ('QZSVR00001', 96054, 'I', 'N', 0, 'Org limited', 0), "
       "('QZSVR00001', 96055, 'D', 'N', 0, 'Org definitions', 0)");
  Exec("insert into fldrmemberlist (svrid, fldrid, memberid, type, auth, name) values "
       "('QZSVR00001', 96050, 'QZDPO0G001', 'G', 770, 'Org reviewers'), "
       "('QZSVR00001', 96051, 'QZDPO0A001', 'A', 256, 'Org readers'), "
       "('QZSVR00001', 96054, 'QZDPO0D003', 'D', 524288, 'Org leaf'), "
       "('QZSVR00001', 96055, 'QZDPO0G001', 'G', 6912, 'Org reviewers')");
  Exec("insert into fldrmanagerlist (svrid, fldrid, managerid, managertype, auth) values "
       "('QZSVR00001', 96050, 'QZDPO0U001', 'U', 112)");
  // Instances for the search; Oona completed a work item of "limited, took part".
  Exec("insert into procs (svrid, procid, name, state, instfldrid, archivefldrid, creationdtime) values "
       "('QZSVR00001', 96101, 'Org search root', 'R', 96050, 0, '2024/01/06 00:00:00'), "
       "('QZSVR00001', 96102, 'Org search child', 'R', 96051, 0, '2024/01/05 00:00:00'), "
       "('QZSVR00001', 96103, 'Org search grandchild', 'R', 96052, 0, '2024/01/04 00:00:00'), "
       "('QZSVR00001', 96104, 'Org search closed', 'R', 96053, 0, '2024/01/03 00:00:00'), "
       "('QZSVR00001', 96105, 'Org search limited, took part', 'R', 96054, 0, '2024/01/02 00:00:00'), "
       "('QZSVR00001', 96106, 'Org search limited, not', 'R', 96054, 0, '2024/01/01 00:00:00')");
  Exec("insert into witem (svrid, procid, witemseq, actseq, state, prtcp, prtcptype, cmpltusr) values "
       "('QZSVR00001', 96105, 1, 2, 'C', 'QZDPO0U003', 'U', 'QZDPO0U003')");
  Exec("insert into apptmplt (svrid, appid, orgappid, name) values ('QZSVR00001', 96001, 96001, 'Org form')");
  // The rights a server keeps of a member come from her first request: a
  // server of this case's own has read none.
  UseOwnServer();
  ASSERT_NO_FATAL_FAILURE(StartAndLogIn());
  const std::string oonaKey = Login("qzdpo_oona", "org-pw");
  ASSERT_FALSE(oonaKey.empty()) << Output();
  const serdtcp::Identity oona{kServerID, "QZDPO0U003", oonaKey};
  const std::string sep(1, '\x0b');
  using Rows = std::vector<std::string>;

  // A list statement's rows.
  auto list = [&](std::uint32_t query, const std::string& params) -> Rows {
    Reply r = Call(60752, Q60752(annKey_, kAnn, "", query, params, 82, ""));
    if (r.ack != 0 || r.files.size() != 1) return {"ack " + std::to_string(r.ack)};
    return FileRows(r.files[0]);
  };
  // Registers a definition whose approval activity names the participant
  // (the attributes of its row) into the definition folder and creates and
  // starts an instance of it in the folder, both as Oona: the work items
  // of the instance ("participant|type|state|calendar member"), or the
  // refusal's code.
  const std::string golden = qztest::ReadFile(qztest::SourceDir() + "/tests/golden/xml/regist_definition.xml");
  const std::string prtcpLine = "<PrtcpDef ActDefSeq=\"2\" PrtcpDefSeq=\"1\" Type=\"U\" Prtcp=\"0000000041\"/>";
  qztest::WriteFile(dir_.file("flow"), "flow diagram bytes");
  qztest::WriteFile(dir_.file("meta"), "meta-data bytes");
  int definitions = 0;
  auto workItems = [&](const std::string& attributes, std::uint32_t folder) -> Rows {
    std::string text = golden;
    if (text.find(prtcpLine) == std::string::npos) return {"no participant row in the definition"};
    text.replace(text.find(prtcpLine), prtcpLine.size(),
                 "<PrtcpDef ActDefSeq=\"2\" PrtcpDefSeq=\"1\" " + attributes + "/>");
    for (std::size_t at; (at = text.find("\"501\"")) != std::string::npos;) text.replace(at, 5, "\"96001\"");
    text.replace(text.find("Order approval"), 14, "Org approval " + std::to_string(++definitions));
    const std::string doc = dir_.file("def" + std::to_string(definitions) + ".xml");
    qztest::WriteFile(doc, text);
    if (file_compress(doc.c_str(), (doc + ".gz").c_str()) != 0) return {"not compressed"};
    const serdtcp::Reply reg = serdtcp::Engine(
        port_, 96140, oona,
        {serdtcp::S(kServerID), serdtcp::U(96055), serdtcp::U(0), serdtcp::U(0), serdtcp::U(1), serdtcp::U(1),
         serdtcp::S("<IDs><ID>1</ID></IDs>"), serdtcp::U(1)},
        dir_.path(), {{false, doc + ".gz"}, {false, dir_.file("flow")}, {false, dir_.file("meta")}}, "c");
    if (reg.ack != 0 || reg.numbers.empty()) return {"register ack " + std::to_string(reg.ack)};
    const serdtcp::Reply made = serdtcp::CreateInstance(
        port_, oona, {.defSvr = kServerID, .orgID = reg.numbers[0], .name = "Org case", .folder = folder, .start = 1},
        dir_.path());
    if (made.ack != 0 || made.numbers.empty()) return {"create ack " + std::to_string(made.ack)};
    const std::string where = " where svrid = 'QZSVR00001' and procid = " + std::to_string(made.numbers[0]);
    Rows out;
    ULONG n = 0;
    CDRecordSet* raw = nullptr;
    if (conn_.Execute(("select rtrim(prtcp) || '|' || prtcptype || '|' || state || '|' || rtrim(calmemberid) as w "
                       "from witem" + where + " order by witemseq").c_str(),
                      &n, &raw) != 0)
      return {"witem not read"};
    std::unique_ptr<CDRecordSet> rs(raw);
    if (rs->GetRecordCount() > 0)
      for (rs->MoveFirst(); !rs->GetEOF(); rs->MoveNext()) out.push_back(rs->GetFields()->GetItem("w")->GetValue());
    // The least-burdened case counts only open items of the fixture.
    Exec("delete from witem" + where);
    return out;
  };
  auto item = [](const char* who, const char* type, const char* calendar) {
    return std::string(who) + "|" + type + "|I|" + calendar;
  };
  // Oona's process search: the names of the instances it finds.
  auto search = [&](const std::string& keys) -> Rows {
    const std::string filter = "<FILTER RECORD=\"QZPROCESS\">" + keys +
                               "<KEY NAME=\"SERVERID\" OPERATOR=\"E\" VALUE=\"QZSVR00001\"/></FILTER>";
    Reply r = Call(60754, Session(oonaKey, "QZDPO0U003") + U32(10) + Str(filter) + U32(82) + Str(""));
    if (r.ack != 0 || r.files.size() != 1) return {"ack " + std::to_string(r.ack)};
    return FileRows(r.files[0]);
  };
  const std::string orgSearch = "<KEY NAME=\"NAME\" OPERATOR=\"STARTWITH\" VALUE=\"Org search%\"/>";

  struct Case {
    const char* reader;
    std::function<Rows()> read;
    std::vector<std::string> shows;  // a row holding each text, in this order
    std::size_t rows;
  } const cases[] = {
      // The list builders' organisation and folder statements.
      {"department by id", [&] { return list(1093, "QZDPO0D003"); }, {"Org leaf|QZDPO0D002"}, 1},
      {"department by code", [&] { return list(82057, "OM"); }, {"QZDPO0D002|Org middle|QZDPO0D001|QZDPO0U002|OM"}, 1},
      {"departments above the leaf and their children", [&] { return list(1086, "QZDPO0D003" + sep + "QZDPO0D003"); },
       {"Org head", "Org leaf", "Org middle"}, 3},
      {"children of the head, the requester's marked", [&] { return list(1085, "QZDPO0U002" + sep + "QZDPO0D001"); },
       {"QZDPO0D002|Org middle|QZDPO0D001|QZDPO0U002|OM|T"}, 1},
      {"nodes of the hierarchy", [&] { return list(2025, "QZDPO0H001"); }, {"QZDPO0H001|QZDPO0G001|", "Org reviewers"},
       1},
      {"users of the hierarchy (directly and through a department)",
       [&] { return list(2050, "QZDPO0H001" + sep + "QZDPO0H001" + sep + "QZDPO0H001"); }, {"Oona", "Otto"}, 2},
      {"groups of a user, directly", [&] { return list(2029, "QZDPO0U003" + sep + "QZDPO0U003"); },
       {"Org approver", "Org reviewers"}, 2},
      {"groups of a user, through the department", [&] { return list(2029, "QZDPO0U002" + sep + "QZDPO0U002"); },
       {"Org reviewers"}, 1},
      {"authority groups of a participant", [&] { return list(1061, "QZDPO0U003"); }, {"QZDPO0A001|Org readers|256"},
       1},
      {"members of a folder", [&] { return list(1042, std::string("QZSVR00001") + sep + "96050" + sep + "I"); },
       {"QZDPO0G001|G|770|Org reviewers"}, 1},
      {"managers of a folder", [&] { return list(1129, std::string("QZSVR00001") + sep + "96050"); },
       {"QZDPO0U001|U|Olga"}, 1},
      // The absent members Oona stands for (60750): Otto.
      {"substitutes",
       [&] {
         Reply r = Call(60750, Session(oonaKey, "QZDPO0U003"), true);
         if (r.ack != 0 || r.files.size() != 1) return Rows{"ack " + std::to_string(r.ack)};
         const std::string xml = qztest::ReadFile(r.files[0]);
         Rows out;
         for (const char* id : {"QZDPO0U001", "QZDPO0U002", "QZDPO0U003"})
           if (xml.find(id) != std::string::npos) out.push_back(id);
         return out;
       },
       {"QZDPO0U002"}, 1},
      // The login of a member of the leaf department.
      {"login", [&] { return Rows{Login("qzdpo_oona", "org-pw").empty() ? "refused" : "logged in"}; }, {"logged in"},
       1},
      // Participant resolution of the activity of an instance Oona starts
      // in the grandchild folder.
      {"department: its users", [&] { return workItems("Type=\"D\" AssignRule=\"A\" Prtcp=\"QZDPO0D003\"", 96052); },
       {item("QZDPO0U003", "U", "QZDPO0D003")}, 1},
      {"department: its absent user", [&] { return workItems("Type=\"D\" AssignRule=\"A\" Prtcp=\"QZDPO0D002\"", 96052); },
       {item("QZDPO0U002", "U", "QZDPO0D002")}, 1},
      {"role: its users", [&] { return workItems("Type=\"R\" AssignRule=\"A\" Prtcp=\"QZDPO0R001\"", 96052); },
       {item("QZDPO0U003", "U", "QZDPO0R001")}, 1},
      {"group: its participants", [&] { return workItems("Type=\"G\" AssignRule=\"A\" Prtcp=\"QZDPO0G001\"", 96052); },
       {item("QZDPO0D002", "D", "QZDPO0G001"), item("QZDPO0U003", "U", "QZDPO0G001")}, 2},
      // Otto is a candidate only through the department the group names.
      {"group: least burdened of its users and its departments' users",
       [&] { return workItems("Type=\"G\" AssignRule=\"M\" Prtcp=\"QZDPO0G001\"", 96052); },
       {item("QZDPO0U002", "U", "QZDPO0G001")}, 1},
      // The leaf has no manager: the middle's; Otto manages his own
      // department: the head's.
      {"manager up the department tree",
       [&] { return workItems("Type=\"L\" Prtcp=\"$$User\" Expr=\"[QZDPO0U003]CR_Manager\"", 96052); },
       {item("QZDPO0U002", "U", "QZDPO0U002")}, 1},
      {"manager above one's own department",
       [&] { return workItems("Type=\"L\" Prtcp=\"$$User\" Expr=\"[QZDPO0U002]CR_Manager\"", 96052); },
       {item("QZDPO0U001", "U", "QZDPO0U001")}, 1},
      {"manager within the hierarchy: the group's",
       [&] {
         return workItems("Type=\"L\" Prtcp=\"$$User\" Expr=\"[QZDPO0U003]CR_Manager\" UsrGrpHID=\"QZDPO0H001\"",
                          96052);
       },
       {item("QZDPO0U001", "U", "QZDPO0G001")}, 1},
      // Folder authority: a folder that neither grants nor inherits.
      {"no right in a folder without grant or inheritance",
       [&] { return workItems("Type=\"D\" AssignRule=\"A\" Prtcp=\"QZDPO0D003\"", 96053); },
       {"create ack " + std::to_string(QZ_UNAUTHORIZED_ITEM_CREATE)}, 1},
      // The process search's folder conditions.
      {"search: folders seen through the group, the authority group, the parents and the limited view",
       [&] { return search(orgSearch); },
       {"Org search root", "Org search child", "Org search grandchild", "Org search limited, took part"}, 4},
      {"search: the folder condition holds beside the client's conditions",
       [&] { return search(orgSearch + "<KEY NAME=\"NAME\" OPERATOR=\"E\" VALUE=\"Org search closed\"/>"); }, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reader);
    const Rows rows = c.read();
    std::string all;
    for (const std::string& r : rows) all += r + "\n";
    EXPECT_EQ(rows.size(), c.rows) << all;
    std::size_t at = 0;
    for (const std::string& want : c.shows) {
      while (at < rows.size() && rows[at].find(want) == std::string::npos) ++at;
      EXPECT_LT(at, rows.size()) << "no row with " << want << " in order in\n" << all;
    }
  }
  cleanUp();
}


TEST_F(DBProcTest, QueryByIdRepliesGoldenBytesAndTheRowsAsRawAndXml) {
  ASSERT_NO_FATAL_FAILURE(StartAndLogIn());
  // The department by id (1093), RAW: ack 0, "UY", one record, the file.
  std::string bytes = Exchange(Command(60752, Q60752(annKey_, kAnn, "", 1093, kDept, 82, "")));
  Raw raw = Split(bytes);
  EXPECT_EQ(raw.ack, 0u) << bytes.size();
  EXPECT_EQ(raw.message, U32(15) + U32(0) + Str("UY") + U32(1));
  // A plain file transfer follows: its size, then its bytes.
  ASSERT_GE(raw.rest.size(), 8u);
  std::string path = SaveFileBytes(raw.rest.substr(8));
  EXPECT_EQ(FileRows(path).size(), 1u);
  EXPECT_NE(FileRows(path)[0].find("Proc desk"), std::string::npos) << FileRows(path)[0];

  // The user record as XML of its record-set object, on this server by id.
  Reply x = Call(60752, Q60752(annKey_, kAnn, kServerID, 1015, kAnn, 88, "QZUsers"));
  ASSERT_EQ(x.ack, 0) << Output();
  EXPECT_EQ(x.protocol, "UY");
  EXPECT_EQ(x.numbers, std::vector<std::uint32_t>{1});
  ASSERT_EQ(x.files.size(), 1u);
  std::string xml = qztest::ReadFile(x.files[0]);
  EXPECT_NE(xml.find("<?xml"), std::string::npos) << xml;
  EXPECT_NE(xml.find("qzdp_ann"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("passwd"), std::string::npos) << xml;
  // Another server's id not among the server records: forwarding fails
  // before anything is sent.
  Reply elsewhere = Call(60752, Q60752(annKey_, kAnn, "QZSVR99999", 1093, kDept, 82, ""));
  EXPECT_NE(elsewhere.ack, 0);
  EXPECT_EQ(elsewhere.protocol, "");
  // A record-set object the catalogue of objects does not know: 1210.
  Reply unknown = Call(60752, Q60752(annKey_, kAnn, "", 1093, kDept, 88, "QZNoSuchObject"));
  EXPECT_EQ(unknown.ack, static_cast<int>(QZ_NO_SUCH_ENTRY));
  EXPECT_EQ(unknown.protocol, "");
}

TEST_F(DBProcTest, QueryByIdRefusesKeptIdsBadSessionsAndLongItemsInGoldenBytes) {
  ASSERT_NO_FATAL_FAILURE(StartAndLogIn());
  const std::string fail2520 = U32(QZ_UNAUTHORIZED_ACCESS) + U32(8) + U32(0) + U32(0);
  // Ids the server keeps: sessions, the login by name, the server rows,
  // the allow-list, the system users.
  for (std::uint32_t id : {70010u, 70502u, 70601u, 1014u + 100000u}) {
    EXPECT_EQ(Exchange(Command(60752, Q60752(annKey_, kAnn, "", id, "", 82, ""))), fail2520) << id;
  }
  // A session that does not exist.
  std::string bad = Exchange(Command(60752, Q60752("NOSUCHKEY", kAnn, "", 1093, kDept, 82, "")));
  EXPECT_EQ(BE(bad, 0), static_cast<std::uint32_t>(QZ_NO_SUCH_SESSION)) << BE(bad, 0);
  // Items one longer than their field: refused whole with 1105.
  const std::string fail1105 = U32(QZ_NET_DATA_TOO_LONG) + U32(8) + U32(0) + U32(0);
  EXPECT_EQ(Exchange(Command(60752, Q60752(annKey_, kAnn, "QZSVR000011", 1093, kDept, 82, ""))), fail1105);
  EXPECT_EQ(Exchange(Command(60752, Q60752(annKey_, kAnn, "", 1093, std::string(6145, 'x'), 82, ""))), fail1105);
  EXPECT_EQ(Exchange(Command(60752, Q60752(annKey_, kAnn, "", 1093, kDept, 82, std::string(2049, 'i')))), fail1105);
  EXPECT_EQ(Exchange(Command(60752, Q60752(std::string(51, 'k'), kAnn, "", 1093, kDept, 82, ""))), fail1105);
  // At the limit the parameter text is taken (and finds nothing).
  Reply atLimit = Call(60752, Q60752(annKey_, kAnn, "", 1093, std::string(6144, 'x'), 82, ""));
  EXPECT_EQ(atLimit.ack, 0);
  EXPECT_EQ(atLimit.numbers, std::vector<std::uint32_t>{0});
  // A message shorter than its items.
  std::string shortMsg = Exchange(Command(60752, Session(annKey_, kAnn) + Str("")));
  EXPECT_EQ(BE(shortMsg, 0), static_cast<std::uint32_t>(QZ_NET_SHORT_MESSAGE));
  // Values never change the statement: a hostile value is data.
  Reply hostile = Call(60752, Q60752(annKey_, kAnn, "", 1093, "x' or '1'='1", 82, ""));
  EXPECT_EQ(hostile.ack, 0);
  EXPECT_EQ(hostile.numbers, std::vector<std::uint32_t>{0});
  EXPECT_EQ(Output().find(annKey_), std::string::npos) << "a session key reached the log";
}

TEST_F(DBProcTest, UnknownCodesOfObject60AreClosedWithoutReply) {
  ASSERT_NO_FATAL_FAILURE(StartAndLogIn());
  for (std::uint32_t code : {60100u, 60999u, 60800u - 1u}) {
    EXPECT_EQ(Exchange(Command(code, Session(annKey_, kAnn))), "") << code;
  }
}

// ---- 60754 -----------------------------------------------------------------

ULONG KindOf(mfcases::B b) {
  using mfcases::B;
  switch (b) {
    case B::ResGroups: return 20;
    case B::FolderMember: return 30;
    case B::Dependency: return 120;
    case B::Checkout: return 130;
    case B::ManagerMember: return 260;
    case B::GVHistory: return 90;
    case B::DefVarValue: return 270;
    case B::LDAPAudit: return 100;
    case B::Participants: return 110;
    case B::Activity: return 140;
    case B::Comment: return 150;
    case B::RlvntData: return 160;
    case B::Attachment: return 170;
    case B::Vistrel: return 180;
    case B::AppDef: return 190;
    case B::Report: return 200;
    default: return 0;
  }
}

TEST_F(DBProcTest, QueryByFilterRunsEveryKindOfItsTableWithResultFiles) {
  ASSERT_NO_FATAL_FAILURE(StartAndLogIn());
  std::map<ULONG, int> served;
  for (const mfcases::Case& c : mfcases::TypicalCases()) {
    const ULONG kind = KindOf(c.builder);
    if (kind == 0 || c.rc != 0) continue;
    for (std::uint32_t type : {82u}) {
      Reply r = Call(60754, Session(annKey_, kAnn) + U32(kind) + Str(c.filter) + U32(type) + Str("QZList"));
      EXPECT_EQ(r.ack, 0) << kind << " " << c.filter;
      if (r.ack != 0) continue;
      EXPECT_EQ(r.protocol, "UY") << kind << " " << c.filter;
      ASSERT_EQ(r.files.size(), 1u);
      if (type == 82) {
        EXPECT_EQ(FileRows(r.files[0]).size(), r.numbers.at(0)) << kind << " " << c.filter;
      } else {
        EXPECT_NE(qztest::ReadFile(r.files[0]).find("<?xml"), std::string::npos) << kind << " " << c.filter;
      }
      ++served[kind];
    }
  }
  for (ULONG kind : {20, 30, 90, 100, 110, 120, 130, 140, 150, 160, 170, 180, 190, 200, 260, 270})
    EXPECT_GT(served[kind], 0) << kind;
  // A filter of kind 30 that finds the member of a folder of this server.
  // Empty filter: 1324; a kind without a builder: 1225.
  const std::string fail = U32(8) + U32(0) + U32(0);
  EXPECT_EQ(Exchange(Command(60754, Session(annKey_, kAnn) + U32(30) + Str("") + U32(82) + Str(""))),
            U32(QZ_ERROR_INVALID_FILTERXML) + fail);
  EXPECT_EQ(Exchange(Command(60754, Session(annKey_, kAnn) + U32(999) + Str("<FILTER RECORD=\"X\"/>") + U32(82) +
                                        Str(""))),
            U32(QZ_INVALID_VALUE) + fail);
}

TEST_F(DBProcTest, QueryByFilterRunsProcessSearchesAndRefusesUserStatements) {
  ASSERT_NO_FATAL_FAILURE(StartAndLogIn());
  const std::string search = "<FILTER RECORD=\"QZPROCESS\"><KEY NAME=\"NAME\" OPERATOR=\"E\" VALUE=\"none\"/></FILTER>";
  Reply r = Call(60754, Session(annKey_, kAnn) + U32(10) + Str(search) + U32(82) + Str(""));
  EXPECT_EQ(r.ack, 0) << Output();
  EXPECT_EQ(r.protocol, "UY");
  ASSERT_EQ(r.files.size(), 1u);
  EXPECT_EQ(FileRows(r.files[0]).size(), 0u);
  const std::string userSQL =
      "<FILTER RECORD=\"QZPROCESS\"><KEY NAME=\"SQL\" OPERATOR=\"E\" VALUE=\"select procid from procs\"/></FILTER>";
  Reply u = Call(60754, Session(annKey_, kAnn) + U32(10) + Str(userSQL) + U32(82) + Str(""));
  EXPECT_NE(u.ack, 0);
}

}  // namespace

// ---- 60712, 60714 ----------------------------------------------------------

namespace {

// 25 members named "Pager NN" for the user list of kind 60.
void AddPagerMembers(CDConnection& c) {
  std::string values;
  for (int i = 1; i <= 25; ++i) {
    char id[16], row[160];
    std::snprintf(id, sizeof id, "QZDPP%05d", i);
    std::snprintf(row, sizeof row, "%s('%s', 'Pager %02d', 'U', '%s', 'qzdp_p%02d', 'N', '%s')", values.empty() ? "" : ", ",
                  id, i, kDept, i, kServerID);
    values += row;
  }
  qztest::ExpectExec(c, "insert into member (memberid, name, type, deptid, loginid, state, svrid) values " + values);
}

const std::string kPagerFilter =
    "<FILTER RECORD=\"QZUser\"><KEY NAME=\"NAME\" OPERATOR=\"E\" VALUE=\"Pager\"/></FILTER>";

}  // namespace

TEST_F(DBProcTest, PagedUserListCountsAndServesEveryPageInGoldenBytes) {
  AddPagerMembers(conn_);
  ASSERT_NO_FATAL_FAILURE(StartAndLogIn());
  // Count only: "U" and the total, the statement counted whole.
  std::string count = Exchange(Command(60712, Session(annKey_, kAnn) + U32(1) + U32(60) + Str(kPagerFilter)));
  EXPECT_EQ(count, U32(0) + U32(14) + U32(0) + Str("U") + U32(25)) << Output();
  // Process searches and participants counted too.
  const std::string none = "<FILTER RECORD=\"QZPROCESS\"><KEY NAME=\"NAME\" OPERATOR=\"E\" VALUE=\"none\"/></FILTER>";
  EXPECT_EQ(Exchange(Command(60712, Session(annKey_, kAnn) + U32(1) + U32(10) + Str(none))),
            U32(0) + U32(14) + U32(0) + Str("U") + U32(0));
  const std::string prtcp = "<FILTER RECORD=\"QZGroupParticipant\"><KEY NAME=\"TYPE\" OPERATOR=\"E\" VALUE=\"D\"/></FILTER>";
  Reply pc = Call(60712, Session(annKey_, kAnn) + U32(1) + U32(110) + Str(prtcp));
  EXPECT_EQ(pc.ack, 0) << Output();
  EXPECT_EQ(pc.protocol, "U");

  // Pages of 10: the handle, the counts and page 1.
  Reply first = Call(60712, Session(annKey_, kAnn) + U32(0) + U32(60) + Str(kPagerFilter) + U32(10) + U32(30) +
                                U32(82) + Str(""));
  ASSERT_EQ(first.ack, 0) << Output();
  ASSERT_EQ(first.protocol, "SUUUY");
  const std::string handle = first.strings.at(0);
  EXPECT_NE(handle.find("/_qzdbop_"), std::string::npos) << handle;
  EXPECT_EQ(first.numbers.at(0), 1u);
  EXPECT_EQ(first.numbers.at(2), 10u);
  ASSERT_EQ(first.files.size(), 1u);
  std::vector<std::string> rows = FileRows(first.files[0]);
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_NE(rows[0].find("Pager 01"), std::string::npos) << rows[0];

  // Any page, in any order, once written (the writer may still write).
  for (std::uint32_t page : {3u, 2u}) {
    Reply r = Call(60714, Session(annKey_, kAnn) + Str(handle) + U32(page) + U32(30) + U32(0));
    ASSERT_EQ(r.ack, 0) << page << Output();
    EXPECT_EQ(r.protocol, "UUUY");
    EXPECT_EQ(r.numbers.at(0), 3u);
    // The last page can be served in the moment before the writer marks
    // the set complete: its total then still reads "still writing".
    EXPECT_TRUE(r.numbers.at(1) == 3u || r.numbers.at(1) == QZ_PAGES_STILL_WRITING) << r.numbers.at(1);
    EXPECT_EQ(r.numbers.at(2), page == 3 ? 5u : 10u);
    std::vector<std::string> pr = FileRows(r.files.at(0));
    ASSERT_EQ(pr.size(), page == 3 ? 5u : 10u);
    EXPECT_NE(pr[0].find(page == 3 ? "Pager 21" : "Pager 11"), std::string::npos) << pr[0];
  }
  // Past the last page: 1300 with "UU" and the two counts.
  EXPECT_EQ(Exchange(Command(60714, Session(annKey_, kAnn) + Str(handle) + U32(4) + U32(0) + U32(0))),
            U32(QZ_NO_SUCH_PAGE) + U32(19) + U32(0) + Str("UU") + U32(3) + U32(3));
  // Page files stay for later requests; another session cannot use a
  // handle without a session of its own.
  std::string noSession = Exchange(Command(60714, Session("NOSUCHKEY", kAnn) + Str(handle) + U32(1) + U32(0) + U32(0)));
  EXPECT_EQ(BE(noSession, 0), static_cast<std::uint32_t>(QZ_NO_SUCH_SESSION));

  // XML pages count their records as RAW pages do: the first and a later
  // page each say how many rows they hold.
  Reply xml = Call(60712, Session(annKey_, kAnn) + U32(0) + U32(60) + Str(kPagerFilter) + U32(10) + U32(30) +
                              U32('X') + Str("QZUsers"));
  ASSERT_EQ(xml.ack, 0) << Output();
  EXPECT_EQ(xml.numbers.at(2), 10u);
  for (std::uint32_t page : {3u, 2u}) {
    Reply r = Call(60714, Session(annKey_, kAnn) + Str(xml.strings.at(0)) + U32(page) + U32(30) + U32(0));
    ASSERT_EQ(r.ack, 0) << page << Output();
    EXPECT_EQ(r.numbers.at(2), page == 3 ? 5u : 10u) << page;
    EXPECT_NE(qztest::ReadFile(r.files.at(0)).find("RECORDCOUNT=\"" + std::to_string(page == 3 ? 5 : 10) + "\""),
              std::string::npos);
  }
}

TEST_F(DBProcTest, PageRequestsWaitBoundedForTheWriterAndRefuseForeignHandles) {
  AddPagerMembers(conn_);
  WriteServerIni("MaxPageWaitSeconds=1\n");
  ASSERT_NO_FATAL_FAILURE(StartAndLogIn());
  Reply first = Call(60712, Session(annKey_, kAnn) + U32(0) + U32(60) + Str(kPagerFilter) + U32(10) + U32(30) +
                                U32(82) + Str(""));
  ASSERT_EQ(first.ack, 0) << Output();
  const std::string real = first.strings.at(0);
  // The real result complete: its last page served.
  ASSERT_EQ(Call(60714, Session(annKey_, kAnn) + Str(real) + U32(3) + U32(30) + U32(0)).ack, 0);
  // A result of our own beside it whose writer has written 2 of its pages
  // (this session's, as its owner record tells).
  const std::string base = real.substr(0, real.rfind('/')) + "/_qzdbop_ab_cd_ef";
  std::filesystem::copy_file(real + ".own", base + ".own");
  std::filesystem::copy_file(real + ".1", base + ".1");
  std::filesystem::copy_file(real + ".2", base + ".2");
  auto info = [&](std::uint32_t written, std::uint32_t total) {
    std::string rec(8, '\0');
    std::memcpy(&rec[0], &written, 4);
    std::memcpy(&rec[4], &total, 4);
    std::ofstream(base + ".inf", std::ios::app | std::ios::binary) << rec;
  };
  info(1, 0xFFFFFFFFu);
  info(2, 0xFFFFFFFFu);
  auto page = [&](std::uint32_t n, std::uint32_t timeout) {
    return Call(60714, Session(annKey_, kAnn) + Str(base) + U32(n) + U32(timeout) + U32(0));
  };
  Reply two = page(2, 0);
  EXPECT_EQ(two.ack, 0);
  EXPECT_EQ(two.numbers, (std::vector<std::uint32_t>{2, 0xFFFFFFFFu, 10}));
  // Page 5 with time-out 0: one wait, then 1299.
  EXPECT_EQ(page(5, 0).ack, static_cast<int>(QZ_ERROR_TIMEOUT));
  // A client time-out of a million seconds is capped by the setting (1 s).
  EXPECT_EQ(page(5, 1000000).ack, static_cast<int>(QZ_ERROR_TIMEOUT));
  // A page written while the request waits is served.
  std::thread writer([&] {
    std::this_thread::sleep_for(300ms);
    std::filesystem::copy_file(real + ".3", base + ".3");
    info(3, 3);
  });
  Reply three = page(3, 1);
  writer.join();
  EXPECT_EQ(three.ack, 0) << Output();
  EXPECT_EQ(three.numbers, (std::vector<std::uint32_t>{3, 3, 5}));
  // Handles that are no page files of this service: 1001.
  const std::string tmp = dir_.file("tmp");
  for (const std::string& h : {std::string("/etc/passwd"), std::string("_qzdbop_ab_cd_ef"), tmp + "/_qzdbop_ab_cd_ef",
                               base + "/../../_qzdbop_1", real.substr(0, real.rfind('/')) + "/_qzsut_1",
                               dir_.file("home") + "/x/_qzdbop_1"}) {
    EXPECT_EQ(page(1, 0).ack, 0);
    EXPECT_EQ(Call(60714, Session(annKey_, kAnn) + Str(h) + U32(1) + U32(0) + U32(0)).ack,
              static_cast<int>(QZ_CANNOT_OPEN_FILE))
        << h;
  }
  // A handle longer than its field.
  EXPECT_EQ(Call(60714, Session(annKey_, kAnn) + Str(std::string(257, 'h')) + U32(1) + U32(0) + U32(0), false, true).ack,
            static_cast<int>(QZ_NET_DATA_TOO_LONG));
}

// Pages belong to the session that made them. The handle ends in random
// digits, so the next one is not the last one with its counter raised; a
// handle of Ann's is answered to the system user's session and with the
// handle's random part changed exactly as one nobody made (1001, at once),
// while Ann's session is still served.
TEST_F(DBProcTest, PageHandlesAreUnguessableAndServeOnlyTheSessionThatMadeThem) {
  AddPagerMembers(conn_);
  ASSERT_NO_FATAL_FAILURE(StartAndLogIn());
  auto make = [&] {
    Reply r = Call(60712, Session(annKey_, kAnn) + U32(0) + U32(60) + Str(kPagerFilter) + U32(10) + U32(30) + U32(82) +
                              Str(""));
    EXPECT_EQ(r.ack, 0) << Output();
    return r.strings.empty() ? std::string() : r.strings.at(0);
  };
  const std::string one = make();
  const std::string two = make();
  ASSERT_FALSE(one.empty());
  // "..._<pid>_<thread>_<counter>_<32 random hex digits>"
  for (const std::string& h : {one, two}) {
    const std::string tail = h.substr(h.rfind('_') + 1);
    EXPECT_EQ(tail.size(), 32u) << h;
    EXPECT_EQ(tail.find_first_not_of("0123456789abcdef"), std::string::npos) << h;
  }
  EXPECT_NE(one.substr(one.rfind('_')), two.substr(two.rfind('_')));
  const std::string sysKey = Login("qzdp_sys", "sys-pw");
  ASSERT_FALSE(sysKey.empty());
  std::string forged = one;
  forged.back() = forged.back() == '0' ? '1' : '0';
  const std::string unknown = U32(QZ_CANNOT_OPEN_FILE) + U32(8) + U32(0) + U32(0);
  struct Case {
    std::string key, user, handle;
  };
  for (const Case& c : {Case{sysKey, kSys, one}, Case{annKey_, kAnn, forged},
                        Case{sysKey, kSys, forged}}) {
    // A time-out of 30 s asked: an unknown handle is not waited for.
    EXPECT_EQ(Exchange(Command(60714, Session(c.key, c.user) + Str(c.handle) + U32(1) + U32(30) + U32(0))), unknown)
        << c.user << " " << c.handle;
  }
  Reply own = Call(60714, Session(annKey_, kAnn) + Str(one) + U32(2) + U32(30) + U32(0));
  EXPECT_EQ(own.ack, 0) << Output();
  EXPECT_EQ(own.numbers.at(2), 10u);
  // The owner record holds no session key.
  const std::string record = qztest::ReadFile(one + ".own");
  EXPECT_EQ(record.size(), 64u);
  EXPECT_EQ(record.find(annKey_), std::string::npos);
}

// ---- kinds 50 and 80 of 60754 and 60712 ------------------------------------

namespace {

// Definitions and global variables of the test's own folders: Ann sees the
// definition folder 96001; of the variable folders she reads the values of
// 96010, may only list 96011 and sees nothing of 96012.
void AddDefinitionRows(CDConnection& c) {
  for (const char* sql :
       {"insert into fldrlist (svrid, fldrid, type, inherittype, parentfldrid, name, prjid) values "
        "('QZSVR00001', 96001, 'D', 'N', 0, 'Dp defs', 0), ('QZSVR00001', 96010, 'V', 'N', 0, 'Dp rates', 0), "
        "('QZSVR00001', 96011, 'V', 'N', 0, 'Dp limits', 0), ('QZSVR00001', 96012, 'V', 'N', 0, 'Dp secrets', 0)",
        "insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values ('QZSVR00001', 96001, 'QZDPM00001', 'U', 258), "
        "('QZSVR00001', 96010, 'QZDPM00001', 'U', 16386), ('QZSVR00001', 96011, 'QZDPM00001', 'U', 2)",
        "insert into procdef (svrid, procdefid, name, orgprocdefid, preprocdefid, envtype, publicationstate, isfinal, "
        "fldrsvrid, fldrid, prjfldrid) values "
        "('QZSVR00001', 96001, 'Dp order', 96001, 96001, 'O', 'P', 'T', 'QZSVR00001', 96001, 0), "
        "('QZSVR00001', 96002, 'Dp claim', 96002, 96002, 'O', 'P', 'T', 'QZSVR00001', 96001, 0), "
        "('QZSVR00001', 96003, 'Dp claim', 96002, 96002, 'O', 'P', 'F', 'QZSVR00001', 96001, 0), "
        "('QZSVR00001', 96004, 'Dp other', 96004, 96004, 'O', 'P', 'T', 'QZSVR00001', 96001, 0)",
        "insert into grlvntdata (svrid, grlvntdataid, name, valuetype, value, dscpt, fldrid) values "
        "('QZSVR00001', 96001, 'Dp rate', 'S', '5', 'dp one', 96010), "
        "('QZSVR00001', 96002, 'Dp rate2', 'N', '7', 'dp two', 96010), "
        "('QZSVR00001', 96003, 'Dp limit', 'S', 'x', 'dp three', 96011), "
        "('QZSVR00001', 96004, 'Dp secret', 'S', 'hidden', 'dp four', 96012)"}) {
    qztest::ExpectExec(c, sql);
  }
}

std::string Key(const std::string& name, const std::string& op, const std::string& value) {
  return "<KEY NAME=\"" + name + "\" OPERATOR=\"" + op + "\" VALUE=\"" + value + "\"/>";
}

// The named columns of every row of a result file, "a/b" per row.
std::vector<std::string> FileColumns(const std::string& path, const std::vector<const char*>& columns) {
  CDRecordSet rs;
  if (rs.Open(path.c_str()) != 0) return {"<cannot open " + path + ">"};
  std::vector<std::string> out;
  for (std::uint32_t rc = rs.MoveFirst(); rc == 0 && !rs.GetEOF(); rc = rs.MoveNext()) {
    std::string row;
    for (const char* c : columns) row += (row.empty() ? "" : "/") + qzquery::FieldText(&rs, c);
    out.push_back(row);
  }
  return out;
}

}  // namespace

TEST_F(DBProcTest, DefinitionAndGlobalVariableListsRunTheBuildersStatementsWithBoundValues) {
  UseOwnServer();
  AddDefinitionRows(conn_);
  ASSERT_NO_FATAL_FAILURE(StartAndLogIn());
  const std::string srv = Key("SERVERID", "E", kServerID);
  struct Case {
    const char* what;
    ULONG kind;
    std::string keys;
    std::vector<const char*> columns;
    std::vector<std::string> rows;
  } cases[] = {
      {"definitions of a list", 50, srv + Key("PROCESSDEFINITIONID", "IN", "96001,96002"), {"procdefid", "name"},
       {"96002/Dp claim", "96001/Dp order"}},
      {"every version of a family by id", 50,
       srv + Key("PROCESSDEFINITIONID", "E", "96002") + Key("ORDERBY", "E", "procdefid") + Key("ISFINAL", "E", "ALLTYPE"),
       {"procdefid", "isfinal"}, {"96002/T", "96003/F"}},
      {"the folder's definitions", 50, srv + Key("FOLDERID", "IN", "96001"), {"procdefid"}, {"96002", "96001", "96004"}},
      // A hostile server id is a bound value: nothing matches it.
      {"a quote in a value", 50, Key("SERVERID", "E", "' or 1=1 -") + Key("PROCESSDEFINITIONID", "IN", "96001"),
       {"procdefid"}, {}},
      {"a readable folder's variables", 80, srv + Key("FOLDERID", "E", "96010"), {"grlvntdataid", "value", "readable"},
       {"96001/5/T", "96002/7/T"}},
      {"a listed folder's variables without values", 80, srv + Key("FOLDERID", "E", "96011"),
       {"grlvntdataid", "value", "readable"}, {"96003//F"}},
      {"folders of every right", 80, srv + Key("FOLDERID", "IN", "96010,96011,96012"), {"grlvntdataid", "readable"},
       {"96003/F", "96001/T", "96002/T"}},
      {"a name with a quote", 80, srv + Key("FOLDERID", "E", "96010") + Key("NAME", "E", "Dp rate' or 'a'='a"),
       {"grlvntdataid"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string filter = "<FILTER>" + c.keys + "</FILTER>";
    Reply r = Call(60754, Session(annKey_, kAnn) + U32(c.kind) + Str(filter) + U32(82) + Str("QZList"));
    ASSERT_EQ(r.ack, 0) << Output();
    ASSERT_EQ(r.protocol, "UY");
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_EQ(r.numbers.at(0), c.rows.size());
    EXPECT_EQ(FileColumns(r.files[0], c.columns), c.rows);
    // Counted whole (the three parts of 1175 together).
    EXPECT_EQ(Exchange(Command(60712, Session(annKey_, kAnn) + U32(1) + U32(c.kind) + Str(filter))),
              U32(0) + U32(14) + U32(0) + Str("U") + U32(static_cast<std::uint32_t>(c.rows.size())))
        << Output();
  }

  // Paged: the folder list of kind 80 in pages of 2, then page 2.
  const std::string all = "<FILTER>" + srv + Key("FOLDERID", "IN", "96010,96011,96012") + "</FILTER>";
  Reply first = Call(60712, Session(annKey_, kAnn) + U32(0) + U32(80) + Str(all) + U32(2) + U32(30) + U32(82) + Str(""));
  ASSERT_EQ(first.ack, 0) << Output();
  ASSERT_EQ(first.protocol, "SUUUY");
  EXPECT_EQ(first.numbers.at(2), 2u);
  EXPECT_EQ(FileColumns(first.files.at(0), {"grlvntdataid"}), (std::vector<std::string>{"96003", "96001"}));
  Reply second = Call(60714, Session(annKey_, kAnn) + Str(first.strings.at(0)) + U32(2) + U32(30) + U32(0));
  ASSERT_EQ(second.ack, 0) << Output();
  EXPECT_EQ(second.numbers.at(0), 2u);
  EXPECT_EQ(second.numbers.at(1), 2u);
  EXPECT_EQ(FileColumns(second.files.at(0), {"grlvntdataid"}), (std::vector<std::string>{"96002"}));
  // Paged definitions of kind 50: one page of 3 with the XML columns asked.
  const std::string defs = "<FILTER>" + srv + Key("FOLDERID", "IN", "96001") + Key("COLUMNS", "E", "procdefid,name") +
                           "</FILTER>";
  Reply xml = Call(60712, Session(annKey_, kAnn) + U32(0) + U32(50) + Str(defs) + U32(10) + U32(30) + U32(88) +
                              Str("QZDefs"));
  ASSERT_EQ(xml.ack, 0) << Output();
  EXPECT_EQ(xml.numbers.at(2), 3u);
  const std::string page = qztest::ReadFile(xml.files.at(0));
  // The columns asked, joined by commas in the filter, and no others.
  EXPECT_NE(page.find("<qj:fld id=\"name\" val=\"Dp claim\"/>"), std::string::npos) << page;
  EXPECT_NE(page.find("<qj:fld id=\"procdefid\" val=\"96002\"/>"), std::string::npos) << page;
  EXPECT_EQ(page.find("<qj:fld id=\"envtype\""), std::string::npos) << page;

  // A filter the builder refuses; a definition list that names nothing.
  const std::string fail = U32(8) + U32(0) + U32(0);
  EXPECT_EQ(Exchange(Command(60754, Session(annKey_, kAnn) + U32(50) +
                                        Str("<FILTER>" + srv + Key("PROCESSDEFINITIONID", "IN", "1) or (1=1") +
                                            "</FILTER>") +
                                        U32(82) + Str(""))),
            U32(QZ_ERROR_INVALID_FILTERXML) + fail);
  EXPECT_EQ(Call(60712, Session(annKey_, kAnn) + U32(1) + U32(80) + Str("<FILTER>" + srv + "</FILTER>"), false, true)
                .ack,
            static_cast<int>(QZ_ERROR_INVALID_FILTERXML));
  // The variable list the builder makes with the member's rights is not one
  // a client may name itself; the definition lists are.
  EXPECT_EQ(Call(60752, Q60752(annKey_, kAnn, "", 1175, std::string(kServerID) + "\v\v" + kServerID + "\v\v" +
                                                            kServerID + "\v", 82, ""),
                 false, true)
                .ack,
            static_cast<int>(QZ_UNAUTHORIZED_ACCESS));
  Reply byId = Call(60752, Q60752(annKey_, kAnn, "", 1006, std::string(kServerID) + "\v AND a.procdefid = 96004", 82, ""),
                    false, true);
  EXPECT_NE(byId.ack, 0) << "text a client sends never reaches a text slot";
  Reply plain = Call(60752, Q60752(annKey_, kAnn, "", 1006, std::string(kServerID) + "\v", 82, ""));
  ASSERT_EQ(plain.ack, 0) << Output();
}

TEST_F(DBProcTest, PagedGlobalVariableHistoryServesTheValueAndItsChanges) {
  UseOwnServer();
  AddDefinitionRows(conn_);
  Exec("insert into grdauditinfo (grlvntdataid, execseq, svrid, valuetype, modifydtime, actor, value) values "
       "(96001, 1, 'QZSVR00001', 'S', '2026/01/01 00:00:00', 'QZDPM00001', '3'), "
       "(96001, 2, 'QZSVR00001', 'S', '2026/01/02 00:00:00', 'QZDPM00001', '4'), "
       "(96004, 1, 'QZSVR00001', 'S', '2026/01/02 00:00:00', 'QZDPM00001', 'old secret')");
  ASSERT_NO_FATAL_FAILURE(StartAndLogIn());
  const std::string history = "<FILTER RECORD=\"QZGVHistory\">" + Key("SERVERID", "E", kServerID) +
                              Key("ID", "E", "96001") + "</FILTER>";
  EXPECT_EQ(Exchange(Command(60712, Session(annKey_, kAnn) + U32(1) + U32(90) + Str(history))),
            U32(0) + U32(14) + U32(0) + Str("U") + U32(3))
      << Output();
  Reply first =
      Call(60712, Session(annKey_, kAnn) + U32(0) + U32(90) + Str(history) + U32(2) + U32(30) + U32(82) + Str(""));
  ASSERT_EQ(first.ack, 0) << Output();
  ASSERT_EQ(first.protocol, "SUUUY");
  EXPECT_EQ(first.numbers.at(2), 2u);
  EXPECT_EQ(FileColumns(first.files.at(0), {"execseq", "value"}), (std::vector<std::string>{"0/5", "1/3"}));
  Reply second = Call(60714, Session(annKey_, kAnn) + Str(first.strings.at(0)) + U32(2) + U32(30) + U32(0));
  ASSERT_EQ(second.ack, 0) << Output();
  EXPECT_EQ(second.numbers.at(0), 2u);
  EXPECT_EQ(second.numbers.at(1), 2u);
  EXPECT_EQ(FileColumns(second.files.at(0), {"execseq", "value"}), (std::vector<std::string>{"2/4"}));
  // A variable of a folder the member does not see: nothing of it.
  const std::string hidden = "<FILTER RECORD=\"QZGVHistory\">" + Key("SERVERID", "E", kServerID) +
                             Key("ID", "E", "96004") + "</FILTER>";
  EXPECT_EQ(Exchange(Command(60712, Session(annKey_, kAnn) + U32(1) + U32(90) + Str(hidden))),
            U32(0) + U32(14) + U32(0) + Str("U") + U32(0));
}

TEST(DBProcCount, CountStatementWrapsTheWholeStatement) {
  EXPECT_EQ(MakeCountStatement("select a from t order by a"), "select count(*) from (select a from t order by a\n) qzcount");
}

// ---- 60750, 60102, 60103, 60200, 60203, 60500 ------------------------------

TEST_F(DBProcTest, SurrogateListNamesTheAbsentMembersTheUserStandsFor) {
  ASSERT_NO_FATAL_FAILURE(StartAndLogIn());
  Reply r = Call(60750, Session(annKey_, kAnn), true);
  ASSERT_EQ(r.ack, 0) << Output();
  EXPECT_EQ(r.protocol, "F");
  ASSERT_EQ(r.files.size(), 1u);
  const std::string xml = qztest::ReadFile(r.files[0]);
  EXPECT_NE(xml.find(kBob), std::string::npos) << xml;
  EXPECT_EQ(xml.find(kSys), std::string::npos) << xml;
}

namespace {

// The calendar rows of the test: three days of 1901.
void AddCalendarRows(CDConnection& c) {
  qztest::ExpectExec(c, "delete from cal where caldtime like '1901/%'");
  qztest::ExpectExec(c, "insert into cal values ('1901/01/01 00:00:00', 'H', 'new year'), "
                        "('1901/01/02 00:00:00', 'W', 'two'), ('1901/01/03 00:00:00', 'W', 'three')");
}

std::vector<std::string> CalendarRows(CDConnection& c) {
  CDRecordSet* raw = nullptr;
  ULONG n = 0;
  EXPECT_EQ(c.Execute("select caldtime, daytype, dscpt from cal where caldtime like '1901/%' order by caldtime", &n,
                      &raw),
            0u);
  std::unique_ptr<CDRecordSet> rs(raw);
  return rs ? qztest::RowLines(*rs) : std::vector<std::string>{};
}

}  // namespace

TEST_F(DBProcTest, RecordSetUpdatesWriteAllowedTablesAndRollBackWhole) {
  AddCalendarRows(conn_);
  ASSERT_NO_FATAL_FAILURE(StartAndLogIn());
  auto changed = [&](const char* first, const char* secondType) {
    CDRecordSet* raw = nullptr;
    ULONG n = 0;
    EXPECT_EQ(conn_.Execute("select caldtime, daytype, dscpt from cal where caldtime like '1901/%' order by caldtime",
                            &n, &raw),
              0u);
    std::unique_ptr<CDRecordSet> rs(raw);
    rs->MoveFirst();
    rs->GetFields()->GetItem("dscpt")->PutValue(first, 1);
    rs->MoveNext();
    rs->GetFields()->GetItem("daytype")->PutValue(secondType, 1);
    char path[QZ_TEMP_NAME_SIZE] = "";
    EXPECT_EQ(rs->Save(path), 0u);
    return std::string(path);
  };
  const std::vector<std::string> before = CalendarRows(conn_);
  // The second row breaks a rule of the table: nothing of the batch stays.
  std::string bad = changed("changed", nullptr);
  Reply fail = CallWithFile(60102, Session(annKey_, kAnn) + Str("cal"), bad, false);
  EXPECT_NE(fail.ack, 0);
  EXPECT_EQ(fail.protocol, "");
  EXPECT_EQ(CalendarRows(conn_), before);
  // Tables not on the allow-list, and the server's own, whatever the list.
  Exec("insert into dbprocallow values ('T', 'member'), ('T', 'usrsession')");
  for (const char* table : {"member", "usrsession", "svr", "qzconfig", "dept"}) {
    EXPECT_EQ(CallWithFile(60102, Session(annKey_, kAnn) + Str(table), bad, false).ack,
              static_cast<int>(QZ_UNAUTHORIZED_ACCESS))
        << table;
  }
  Exec("delete from dbprocallow where name in ('member', 'usrsession')");
  // A table name longer than its field.
  EXPECT_EQ(CallWithFile(60102, Session(annKey_, kAnn) + Str(std::string(81, 't')), bad, false).ack,
            static_cast<int>(QZ_NET_DATA_TOO_LONG));
  unlink(bad.c_str());
  // Both rows changed, any letter case of the name.
  std::string good = changed("changed", "H");
  Reply ok = CallWithFile(60102, Session(annKey_, kAnn) + Str("CAL"), good, false);
  unlink(good.c_str());
  EXPECT_EQ(ok.ack, 0) << Output();
  EXPECT_EQ(ok.protocol, "");
  EXPECT_EQ(CalendarRows(conn_), (std::vector<std::string>{"1901/01/01 00:00:00|H|changed",
                                                           "1901/01/02 00:00:00|H|two",
                                                           "1901/01/03 00:00:00|W|three"}));
  Exec("delete from cal where caldtime like '1901/%'");
}

TEST_F(DBProcTest, QueueErrorRowsMarkedDeletedGoWithTheirQueueFiles) {
  ASSERT_NO_FATAL_FAILURE(StartAndLogIn());
  const std::string queue = ServerDir() + "/home/queue";
  mkdir(queue.c_str(), 0700);
  mkdir((queue + "/QZDPQE0001").c_str(), 0700);
  for (const char* f : {"a_0_96103.qdf", "b_0_96103.qdf"}) qztest::WriteFile(queue + "/QZDPQE0001/" + f, "T");
  Exec("insert into queueerrlog (svrid, execdtime, filename, cmd, errno) values "
       "('QZDPQE0001', '2026/01/01 00:00:01.000', 'queue/QZDPQE0001/a_0_96103.qdf', 96103, 1), "
       "('QZDPQE0001', '2026/01/01 00:00:02.000', 'queue/QZDPQE0001/b_0_96103.qdf', 96103, 1)");
  auto rows = [&] {
    CDRecordSet* raw = nullptr;
    ULONG n = 0;
    EXPECT_EQ(conn_.Execute("select execdtime from queueerrlog where svrid = 'QZDPQE0001' order by execdtime", &n, &raw),
              0u);
    std::unique_ptr<CDRecordSet> rs(raw);
    return rs ? qztest::RowLines(*rs) : std::vector<std::string>{};
  };
  // The administrator's record set with the first row marked deleted.
  CDRecordSet* raw = nullptr;
  ULONG n = 0;
  ASSERT_EQ(conn_.Execute("select svrid, execdtime, filename from queueerrlog where svrid = 'QZDPQE0001' "
                          "order by execdtime",
                          &n, &raw),
            0u);
  std::unique_ptr<CDRecordSet> rs(raw);
  rs->SetNavigateMode(0);
  ASSERT_EQ(rs->MoveFirst(), 0u);
  ASSERT_EQ(rs->Delete(), 0u);
  char marked[QZ_TEMP_NAME_SIZE] = "";
  ASSERT_EQ(rs->Save(marked), 0u);
  // Without a session nothing goes.
  EXPECT_EQ(CallWithFile(60501, Session("NOSUCHKEY", kAnn), marked, false).ack, static_cast<int>(QZ_NO_SUCH_SESSION));
  EXPECT_EQ(rows().size(), 2u);
  Reply ok = CallWithFile(60501, Session(annKey_, kAnn), marked, false);
  unlink(marked);
  EXPECT_EQ(ok.ack, 0) << Output();
  EXPECT_EQ(ok.protocol, "");
  EXPECT_EQ(rows(), std::vector<std::string>{"2026/01/01 00:00:02.000"});
  EXPECT_FALSE(std::filesystem::exists(queue + "/QZDPQE0001/a_0_96103.qdf"));
  EXPECT_TRUE(std::filesystem::exists(queue + "/QZDPQE0001/b_0_96103.qdf"));
}

namespace {

std::string ProcFile(const std::string& dir, const char* proc, std::int32_t count) {
  CDCommand cmd;
  cmd.PutCommandText(proc);
  cmd.PutCommandType(qgCmdStoredProc);
  if (std::strcmp(proc, "qzt_proc_fail") == 0) {
    cmd.Parameters->Append(cmd.CreateParameter("S_REASON", qgVarChar, qgParamInput, 10, "because"));
  } else {
    cmd.Parameters->Append(cmd.CreateParameter("N_COUNT", qgInteger, qgParamInputOutput, 0, &count));
    cmd.Parameters->Append(cmd.CreateParameter("S_TEXT", qgVarChar, qgParamInputOutput, 10, "abc"));
    cmd.Parameters->Append(cmd.CreateParameter("D_AT", qgDate, qgParamInputOutput, 19, "2024/03/01 00:30:00"));
  }
  const std::string path = dir + "/" + proc + ".sp";
  EXPECT_EQ(cmd.SaveSPHeaderInfoAndData(path.c_str()), 0u);
  return path;
}

std::int32_t OutCount(const std::string& answer) {
  CDCommand cmd;
  if (cmd.OpenSPData(answer.c_str()) != 0) return -1;
  std::int32_t v = 0;
  cmd.Parameters->GetItemByIndex(0)->GetValue(&v);
  return v;
}

}  // namespace

TEST_F(DBProcTest, StoredProceduresRunOnlyFromTheAllowList) {
  WriteServerIni("ALLOWED_OLEDB_PIPE= otherpipe ,, PUBLICPIPE ,\n");
  ASSERT_NO_FATAL_FAILURE(StartAndLogIn());
  const std::string sysKey = Login("qzdp_sys", "sys-pw");
  ASSERT_FALSE(sysKey.empty());
  // 60103 on the default database: "Y" and the output values.
  Reply ok = CallWithFile(60103, Session(annKey_, kAnn), ProcFile(dir_.path(), "qzt_proc_inout", 41), false);
  ASSERT_EQ(ok.ack, 0) << Output();
  EXPECT_EQ(ok.protocol, "Y");
  EXPECT_EQ(OutCount(ok.files.at(0)), 42);
  // A failing procedure: its code, no file; the next call works.
  Reply fail = CallWithFile(60103, Session(annKey_, kAnn), ProcFile(dir_.path(), "qzt_proc_fail", 0), false);
  EXPECT_NE(fail.ack, 0);
  EXPECT_EQ(fail.protocol, "");
  EXPECT_EQ(CallWithFile(60103, Session(annKey_, kAnn), ProcFile(dir_.path(), "qzt_proc_inout", 1), false).ack, 0);
  // Procedures not on the list, and the server's own whatever the list.
  Exec("insert into dbprocallow values ('P', 'sp_get_id')");
  for (const char* proc : {"qzt_func_twice", "sp_get_id", "sp_create_audit_adm"}) {
    CDCommand cmd;
    cmd.PutCommandText(proc);
    const std::string path = dir_.file(std::string(proc) + ".sp");
    ASSERT_EQ(cmd.SaveSPHeaderInfoAndData(path.c_str()), 0u);
    EXPECT_EQ(CallWithFile(60103, Session(annKey_, kAnn), path, false).ack, static_cast<int>(QZ_UNAUTHORIZED_ACCESS))
        << proc;
  }
  Exec("delete from dbprocallow where name = 'sp_get_id'");
  // 60203 through an allowed pipe: system users only; gzip both ways.
  const std::string inout = ProcFile(dir_.path(), "qzt_proc_inout", 9);
  Reply sys = CallWithFile(60203, Session(sysKey, kSys) + Str("publicpipe"), inout, true);
  ASSERT_EQ(sys.ack, 0) << Output();
  EXPECT_EQ(sys.protocol, "Y");
  EXPECT_EQ(OutCount(sys.files.at(0)), 10);
  EXPECT_EQ(CallWithFile(60203, Session(annKey_, kAnn) + Str("publicpipe"), inout, true, true).ack,
            static_cast<int>(QZ_UNAUTHORIZED_ACCESS));
  // A pipe not on the list: the acknowledgement alone.
  EXPECT_EQ(CallWithFile(60203, Session(sysKey, kSys) + Str("archivepipe"), inout, true, true).ack,
            static_cast<int>(QZ_DB_PIPE_BLOCKED));
  EXPECT_NE(Output().find("For security reason, database access through 'archivepipe' is blocked"),
            std::string::npos);
}

TEST_F(DBProcTest, ClientStatementsGoOnlyThroughAllowedPipesForSystemUsers) {
  WriteServerIni("ALLOWED_OLEDB_PIPE= otherpipe ,, PUBLICPIPE ,\n");
  ASSERT_NO_FATAL_FAILURE(StartAndLogIn());
  const std::string sysKey = Login("qzdp_sys", "sys-pw");
  ASSERT_FALSE(sysKey.empty());
  auto sql = [&](const std::string& key, const char* user, const std::string& stmt, const char* pipe) {
    return Session(key, user) + Str(stmt) + Str(pipe) + U32(82) + Str("");
  };
  // A select: "UY", the count 4294967295 and the rows.
  Reply sel = Call(60200, sql(sysKey, kSys, "select name\r\nfrom dept where deptid = 'QZDPD00001'", "publicpipe"));
  ASSERT_EQ(sel.ack, 0) << Output();
  EXPECT_EQ(sel.protocol, "UY");
  EXPECT_EQ(sel.numbers, std::vector<std::uint32_t>{0xFFFFFFFFu});
  EXPECT_EQ(FileRows(sel.files.at(0)), std::vector<std::string>{"Proc desk"});
  // An update of a business table: "U" and the records affected, in golden
  // bytes (the organisation itself is read-only to pipe SQL).
  EXPECT_EQ(Exchange(Command(60200, sql(sysKey, kSys, "update " + table_ + " set name = 'Desk' where id = 1",
                                        "PublicPipe"))),
            U32(0) + U32(14) + U32(0) + Str("U") + U32(1));
  // Not a system user; a pipe not on the list.
  EXPECT_EQ(Exchange(Command(60200, sql(annKey_, kAnn, "select 1", "publicpipe"))),
            U32(QZ_UNAUTHORIZED_ACCESS) + U32(8) + U32(0) + U32(0));
  EXPECT_EQ(Exchange(Command(60200, sql(sysKey, kSys, "select 1", "nopipe"))),
            U32(QZ_DB_PIPE_BLOCKED) + U32(8) + U32(0) + U32(0));
  // The pipe test: allowed names only.
  EXPECT_EQ(Exchange(Command(60500, Session(annKey_, kAnn) + Str("publicpipe"))), U32(0) + U32(8) + U32(0) + U32(0));
  EXPECT_EQ(Exchange(Command(60500, Session(annKey_, kAnn) + Str("publicpipe2"))),
            U32(QZ_DB_PIPE_BLOCKED) + U32(8) + U32(0) + U32(0));
  EXPECT_EQ(Exchange(Command(60500, Session(annKey_, kAnn) + Str(std::string(129, 'p')))),
            U32(QZ_NET_DATA_TOO_LONG) + U32(8) + U32(0) + U32(0));
  EXPECT_EQ(Output().find(sysKey), std::string::npos) << "a session key reached the log";
}

TEST_F(DBProcTest, AnEmptyPipeListBlocksEveryPipe) {
  ASSERT_NO_FATAL_FAILURE(StartAndLogIn());
  const std::string sysKey = Login("qzdp_sys", "sys-pw");
  EXPECT_EQ(BE(Exchange(Command(60200, Session(sysKey, kSys) + Str("select 1") + Str("publicpipe") + U32(82) +
                                         Str(""))),
               0),
            static_cast<std::uint32_t>(QZ_DB_PIPE_BLOCKED));
  EXPECT_EQ(BE(Exchange(Command(60500, Session(annKey_, kAnn) + Str("publicpipe"))), 0),
            static_cast<std::uint32_t>(QZ_DB_PIPE_BLOCKED));
}

// ---- the archive database: 60810, 60802 -------------------------------------

namespace {


}  // namespace

TEST_F(DBProcTest, PortalStatementsReadOneOrBothDatabasesMerged) {
  ASSERT_NO_FATAL_FAILURE(StartArchiveAdapter());
  ASSERT_NO_FATAL_FAILURE(AddLiveAndArchiveRows());
  ASSERT_NO_FATAL_FAILURE(StartAndLogIn());
  const std::string stmt =
      "select cast(procid as varchar(10)) as memberid, name from procs where svrid = %s and name <> %s order by name";
  auto portal = [&](const std::string& s, const std::string& etc) {
    return Call(60810, Session(annKey_, kAnn) + Str("QZUsers") + Str(s) + Str("QZSVR00001\v$$MemberID") + Str("") +
                           Str(etc),
                true);
  };
  auto names = [](const std::string& xml) {
    std::string out;
    for (const char* n : {"a old", "b live", "c old", "d live"}) {
      std::size_t at = xml.find(n);
      if (at != std::string::npos) out += std::to_string(at) + ":" + n + " ";
    }
    return out;
  };
  Reply live = portal(stmt, "");
  ASSERT_EQ(live.ack, 0) << Output();
  EXPECT_EQ(live.protocol, "F");
  const std::string liveXml = qztest::ReadFile(live.files.at(0));
  EXPECT_NE(liveXml.find("b live"), std::string::npos) << liveXml;
  EXPECT_EQ(liveXml.find("a old"), std::string::npos) << liveXml;
  EXPECT_EQ(liveXml.find("e hidden"), std::string::npos) << liveXml;
  Reply both = portal(stmt, "Page=1;Status=Both");
  ASSERT_EQ(both.ack, 0) << Output();
  const std::string bothXml = qztest::ReadFile(both.files.at(0));
  // Interleaved by the order-by column.
  std::size_t a = bothXml.find("a old"), b = bothXml.find("b live"), c = bothXml.find("c old"), d = bothXml.find("d live");
  ASSERT_NE(d, std::string::npos) << bothXml;
  EXPECT_TRUE(a < b && b < c && c < d) << names(bothXml);
  Reply old = portal(stmt, "Status=Archive");
  ASSERT_EQ(old.ack, 0);
  const std::string oldXml = qztest::ReadFile(old.files.at(0));
  EXPECT_NE(oldXml.find("c old"), std::string::npos);
  EXPECT_EQ(oldXml.find("d live"), std::string::npos);
  // One SELECT only, read-only, under the search role.
  for (const std::string& bad :
       {std::string("delete from procs where svrid = %s and name <> %s"),
        std::string("select 1; delete from procs where svrid = %s and name <> %s"),
        std::string("select memberid, passwd as name from member where svrid = %s and name <> %s"),
        std::string("select * from procs where svrid = %s and name <> %s -- x")}) {
    Reply r = portal(bad, "Status=Both");
    EXPECT_NE(r.ack, 0) << bad;
    EXPECT_EQ(r.protocol, "") << bad;
  }
  EXPECT_EQ(qztest::One(conn_, "select count(*) from procs where svrid = 'QZSVR00001' and procid between 96101 and "
                               "96109"),
            "3");
  qztest::Psql(ArchiveDsn(), "delete from procs where svrid = 'QZSVR00001' and procid between 96101 and 96109");
}

TEST_F(DBProcTest, PagedClientStatementOfBothLocationsMergesInstanceAndArchiveRows) {
  ASSERT_NO_FATAL_FAILURE(StartArchiveAdapter());
  ASSERT_NO_FATAL_FAILURE(AddLiveAndArchiveRows());
  ASSERT_NO_FATAL_FAILURE(StartAndLogIn());
  // A portal-monitor filter whose definition is chosen in both locations,
  // with a statement of the client: it runs on both databases under the
  // search role and its rows are merged by its ordering.
  const std::string filter =
      "<FILTER RECORD=\"QZPROCESS\">" + Key("FILTERTYPE", "E", "QJMONITOR") +
      Key("ORPROCESSDEFINITIONID", "E", "(96900,B)") +
      Key("SQL", "E",
          "select cast(a.procid as varchar(10)) as procid, a.name from procs a where a.svrid = 'QZSVR00001' and "
          "a.procid between 96101 and 96109 $$FolderAuthBoth order by name") +
      "</FILTER>";
  EXPECT_EQ(Exchange(Command(60712, Session(annKey_, kAnn) + U32(1) + U32(10) + Str(filter))),
            U32(0) + U32(14) + U32(0) + Str("U") + U32(4))
      << Output();
  Reply first =
      Call(60712, Session(annKey_, kAnn) + U32(0) + U32(10) + Str(filter) + U32(3) + U32(30) + U32(82) + Str(""));
  ASSERT_EQ(first.ack, 0) << Output();
  ASSERT_EQ(first.protocol, "SUUUY");
  EXPECT_EQ(FileColumns(first.files.at(0), {"name"}), (std::vector<std::string>{"a old", "b live", "c old"}));
  Reply second = Call(60714, Session(annKey_, kAnn) + Str(first.strings.at(0)) + U32(2) + U32(30) + U32(0));
  ASSERT_EQ(second.ack, 0) << Output();
  EXPECT_EQ(FileColumns(second.files.at(0), {"name"}), (std::vector<std::string>{"d live"}));
  qztest::Psql(ArchiveDsn(), "delete from procs where svrid = 'QZSVR00001' and procid between 96101 and 96109");
}

TEST_F(DBProcTest, MultipleQueriesAnswerOneFilePerEntryFromBothDatabases) {
  ASSERT_NO_FATAL_FAILURE(StartArchiveAdapter());
  ASSERT_NO_FATAL_FAILURE(StartAndLogIn());
  auto entry = [](const std::string& server, std::uint32_t id, const std::string& param, std::uint32_t archive,
                  std::uint32_t type, const std::string& info) {
    return Str(server) + U32(id) + Str(param) + U32(archive) + U32(type) + Str(info) + U32(0);
  };
  // Nothing asked: acknowledgement 0, an empty protocol string, no files.
  EXPECT_EQ(Exchange(Command(60802, Session(annKey_, kAnn) + U32(0))), U32(0) + U32(8) + U32(0) + U32(0));
  // Three entries: this server, its own id, the archive database.
  Reply r = Call(60802, Session(annKey_, kAnn) + U32(3) + entry("", 1093, kDept, 0, 82, "") +
                            entry(kServerID, 1015, kAnn, 0, 88, "QZUsers") + entry("", 1093, kDept, 1, 82, ""));
  ASSERT_EQ(r.ack, 0) << Output();
  EXPECT_EQ(r.protocol, "YYY");
  ASSERT_EQ(r.files.size(), 3u);
  EXPECT_EQ(FileRows(r.files[0]).size(), 1u);
  EXPECT_NE(qztest::ReadFile(r.files[1]).find("qzdp_ann"), std::string::npos);
  // The department exists only in the instance database.
  EXPECT_EQ(FileRows(r.files[2]).size(), 0u);
  // One kept id fails the whole request; no partial results.
  EXPECT_EQ(Exchange(Command(60802, Session(annKey_, kAnn) + U32(2) + entry("", 1093, kDept, 0, 82, "") +
                                        entry("", 70010, "", 0, 82, ""))),
            U32(QZ_UNAUTHORIZED_ACCESS) + U32(8) + U32(0) + U32(0));
  // A column info longer than its announced length.
  EXPECT_EQ(BE(Exchange(Command(60802, Session(annKey_, kAnn) + U32(1) + Str("") + U32(1093) + Str(kDept) + U32(0) +
                                           U32(82) + Str("") + U32(2) + Str("abc"))),
               0),
            static_cast<std::uint32_t>(QZ_NET_DATA_TOO_LONG));
}

TEST_F(DBProcTest, ArchiveQueriesByIdUseTheArchivePipe) {
  ASSERT_NO_FATAL_FAILURE(StartArchiveAdapter());
  ASSERT_NO_FATAL_FAILURE(StartAndLogIn());
  Reply live = Call(60752, Q60752(annKey_, kAnn, "", 1093, kDept, 82, "", 0));
  Reply arch = Call(60752, Q60752(annKey_, kAnn, "", 1093, kDept, 82, "", 1));
  ASSERT_EQ(live.ack, 0);
  ASSERT_EQ(arch.ack, 0) << Output();
  EXPECT_EQ(live.numbers, std::vector<std::uint32_t>{1});
  EXPECT_EQ(arch.numbers, std::vector<std::uint32_t>{0});
  // Reports not served on a separate archive database: 1285.
  const std::string report = "2004/01/01 00:00:00\v2004/12/31 23:59:59";
  EXPECT_EQ(Call(60752, Q60752(annKey_, kAnn, "", 1147, report, 82, "", 1)).ack,
            static_cast<int>(QZ_ERROR_NOT_SUPPORTED_ON_SEPARATE_ARCHIVE));
}

// ---- 60800 -----------------------------------------------------------------

namespace {

// A forwarded request's dump file: query id, parameter text, reserved-word
// flag, record-set type, record-set info, archive flag.
std::string RequestDump(std::uint32_t id, const std::string& param, const std::string& info, std::uint32_t archive) {
  return U32(id) + U32(static_cast<std::uint32_t>(param.size())) + param + U32(0) + U32(82) +
         U32(static_cast<std::uint32_t>(info.size())) + info + U32(archive);
}

}  // namespace

TEST_F(DBProcTest, ForwardedQueriesAreAnsweredWithAReplyDumpFile) {
  ASSERT_NO_FATAL_FAILURE(StartAndLogIn());
  auto forward = [&](const std::string& dump) {
    const std::string path = dir_.file("request_" + std::to_string(received_++) + ".dmp");
    qztest::WriteFile(path, dump);
    return CallWithFile(60800, Session(annKey_, kAnn) + Str("SRV0000002"), path, true);
  };
  Reply r = forward(RequestDump(1015, kAnn, "", 0));
  ASSERT_EQ(r.ack, 0) << Output();
  EXPECT_EQ(r.protocol, "UY");
  EXPECT_EQ(r.numbers, std::vector<std::uint32_t>{1});
  const std::string reply = qztest::ReadFile(r.files.at(0));
  // Command kind 1, then the RAW result as a file item.
  ASSERT_GE(reply.size(), 8u);
  EXPECT_EQ(BE(reply, 0), 1u);
  EXPECT_EQ(BE(reply, 4), reply.size() - 8);
  const std::string raw = SaveFileBytes(reply.substr(8));
  std::vector<std::string> rows = FileRows(raw);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].find("qzdp_ann"), std::string::npos) << rows[0];
  // Ids the server keeps are not run for another server either.
  EXPECT_EQ(forward(RequestDump(70010, "", "", 0)).ack, static_cast<int>(QZ_UNAUTHORIZED_ACCESS));
  // A dump file cut short.
  EXPECT_NE(forward(U32(1015)).ack, 0);
}

TEST(DBProcForward, OwningServerRewritesTheServerIdPlacesOfTheParameters) {
  bool reserved = false;
  std::string p = "QZSVR0000X\v9101";
  EXPECT_EQ(RewriteForwardedParam(1023, "QZSVR00002", &p, &reserved), 0u);
  EXPECT_EQ(p, "QZSVR00002\v9101");
  EXPECT_FALSE(reserved);
  p = "A\v9101";
  EXPECT_EQ(RewriteForwardedParam(50119, "QZSVR00002", &p, &reserved), 0u);
  EXPECT_EQ(p.substr(0, 10), "QZSVR00002");
  EXPECT_TRUE(reserved);
  p = "QZSVR0000X\v2004\vQZSVR0000Y\vrest";
  EXPECT_EQ(RewriteForwardedParam(1048, "QZSVR00002", &p, &reserved), 0u);
  EXPECT_EQ(p, "QZSVR00002\v2004\vQZSVR00002\vrest");
  p = "QZSVR0000X\v2004";
  EXPECT_EQ(RewriteForwardedParam(1048, "QZSVR00002", &p, &reserved), static_cast<std::uint32_t>(QZ_INVALID_VALUE));
  p = "QZSVR0000X\v1";
  EXPECT_EQ(RewriteForwardedParam(1015, "QZSVR00002", &p, &reserved), 0u);
  EXPECT_EQ(p, "QZSVR0000X\v1");
}

// ---- XML column info of filter lists ----------------------------------------

TEST(DBProcColumns, FilterColumnsBecomeTheBareNamesOfTheXmlColumnInfo) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"name", "name"},
      {"procdefid,name", "procdefid;name"},
      {"a.name, b.value", "name;value"},
      {"a.name; a.state,creator", "name;state;creator"},
      {" , name,, ;", "name"},
  };
  for (const auto& c : cases) EXPECT_EQ(ColumnsAsColumnInfo(c.in), c.out) << c.in;
}

namespace {

// The column ids of an XML result's field description, each followed by a
// blank.
std::string XmlFields(const std::string& xml) {
  std::string out;
  const std::string mark = "<qj:field id=\"";
  for (std::size_t at = xml.find(mark); at != std::string::npos; at = xml.find(mark, at)) {
    at += mark.size();
    out += xml.substr(at, xml.find('"', at) - at) + " ";
  }
  return out;
}

}  // namespace

TEST_F(DBProcTest, FilterListsDescribeTheirXmlResultsByTheColumnsOfTheFilter) {
  UseOwnServer();
  AddDefinitionRows(conn_);
  Exec("insert into grdauditinfo (grlvntdataid, execseq, svrid, valuetype, modifydtime, actor, value) values "
       "(96001, 1, 'QZSVR00001', 'S', '2026/01/01 00:00:00', 'QZDPM00001', '3')");
  ASSERT_NO_FATAL_FAILURE(AddLiveAndArchiveRows());
  Exec("insert into prtcp (svrid, procid, actseq, prtcpseq, type, prtcp, prtcpname) values "
       "('QZSVR00001', 96101, 1, 1, 'U', 'QZDPM00001', 'Ann')");
  ASSERT_NO_FATAL_FAILURE(StartAndLogIn());
  const std::string srv = Key("SERVERID", "E", kServerID);
  struct Case {
    const char* what;
    ULONG kind;
    std::string filter;
    const char* fields;
    bool paged;
  } cases[] = {
      {"global-variable history", 90,
       "<FILTER RECORD=\"QZGVHistory\">" + srv + Key("ID", "E", "96001") + Key("COLUMNS", "E", "a.execseq, value") +
           "</FILTER>",
       "execseq value ", true},
      {"participants", 110,
       "<FILTER RECORD=\"QZParticipant\">" + srv + Key("PROCESSID", "E", "96101") + Key("ACTIVITYSEQUENCE", "E", "1") +
           Key("COLUMNS", "E", "a.prtcp,a.prtcpname") + "</FILTER>",
       "prtcp prtcpname ", true},
      {"definition-wide values", 270,
       "<FILTER RECORD=\"QZDefVarValue\">" + srv + Key("ID", "E", "96001") +
           Key("COLUMNS", "E", "d.rlvntdatadefname, operator") + "</FILTER>",
       "rlvntdatadefname operator ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reply r = Call(60754, Session(annKey_, kAnn) + U32(c.kind) + Str(c.filter) + U32(88) + Str("QZList"));
    ASSERT_EQ(r.ack, 0) << Output();
    ASSERT_EQ(r.files.size(), 1u);
    const std::string xml = qztest::ReadFile(r.files[0]);
    EXPECT_EQ(XmlFields(xml), c.fields) << xml;
    if (!c.paged) continue;
    Reply page = Call(60712, Session(annKey_, kAnn) + U32(0) + U32(c.kind) + Str(c.filter) + U32(10) + U32(30) +
                                 U32(88) + Str("QZList"));
    ASSERT_EQ(page.ack, 0) << Output();
    ASSERT_EQ(page.files.size(), 1u);
    EXPECT_GE(page.numbers.at(2), 1u);
    EXPECT_EQ(XmlFields(qztest::ReadFile(page.files[0])), c.fields) << qztest::ReadFile(page.files[0]);
  }
  // A portal monitor search: its COLUMNS describe its XML pages.
  const std::string monitor = "<FILTER RECORD=\"QZPROCESS\">" + Key("FILTERTYPE", "E", "QJMONITOR") +
                              Key("ORINSTFOLDERID", "E", "96020") + Key("COLUMNS", "E", "a.procid; a.name") +
                              "</FILTER>";
  Reply page = Call(60712, Session(annKey_, kAnn) + U32(0) + U32(10) + Str(monitor) + U32(10) + U32(30) + U32(88) +
                               Str("QZProcesses"));
  ASSERT_EQ(page.ack, 0) << Output();
  ASSERT_EQ(page.files.size(), 1u);
  const std::string xml = qztest::ReadFile(page.files[0]);
  EXPECT_EQ(XmlFields(xml), "procid name ") << xml;
  EXPECT_NE(xml.find("<qj:fld id=\"name\" val=\"b live\"/>"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("e hidden"), std::string::npos) << xml;
  // RAW pages carry every column.
  Reply raw = Call(60712, Session(annKey_, kAnn) + U32(0) + U32(10) + Str(monitor) + U32(10) + U32(30) + U32(82) +
                              Str(""));
  ASSERT_EQ(raw.ack, 0) << Output();
  EXPECT_EQ(FileColumns(raw.files.at(0), {"name", "state"}), (std::vector<std::string>{"b live/R", "d live/R"}));
  qztest::Psql(ArchiveDsn(), "delete from procs where svrid = 'QZSVR00001' and procid between 96101 and 96109");
}

// ---- lists a client reads by id ---------------------------------------------

TEST_F(DBProcTest, ClientListsByIdReadTheFormsTransitionsAuditAndSubProcessesOfAnInstance) {
  for (const char* sql : {
           "insert into procs (svrid, procid, name, state, parentsvrid, parentprocid, parentactseq) values "
           "('QZSVR00001', 96106, 'Dp parent', 'R', null, 0, 0), "
           "('QZSVR00001', 96107, 'Dp child', 'R', 'QZSVR00001', 96106, 2), "
           "('QZSVR00001', 96108, 'Dp done child', 'C', 'QZSVR00001', 96106, 2)",
           "insert into trans (svrid, procid, transseq, name) values ('QZSVR00001', 96106, 2, 't2'), "
           "('QZSVR00001', 96106, 1, 't1'), ('QZSVR00001', 96107, 1, 'other')",
           "insert into procapp (svrid, procid, procappseq, name, disporder) values "
           "('QZSVR00001', 96106, 1, 'Dp form', 1), ('QZSVR00001', 96106, 2, 'Dp sheet', 2)",
           "insert into actapp (svrid, procid, actseq, actappseq, procappseq, appsvrid) values "
           "('QZSVR00001', 96106, 2, 1, 2, 'QZSVR00001'), ('QZSVR00001', 96106, 2, 2, 1, 'QZSVR00001'), "
           "('QZSVR00001', 96106, 3, 1, 1, 'QZSVR00001')",
           "insert into witemapp (svrid, procid, witemseq, witemappseq, procappseq, mapid, appsvrid) values "
           "('QZSVR00001', 96106, 1, 1, 1, 11, 'QZSVR00001'), ('QZSVR00001', 96106, 1, 2, 2, 12, 'QZSVR00001'), "
           "('QZSVR00001', 96106, 2, 1, 1, 13, 'QZSVR00001')",
           "insert into appcheckout (svrid, procid, mapid, prtcp, prtcpname) values "
           "('QZSVR00001', 96106, 12, 'QZDPM00001', 'Ann')",
           "insert into auditinfo (procid, objtype, event, svrid) values (96106, 'P', 'C', 'QZSVR00001'), "
           "(96107, 'P', 'C', 'QZSVR00001'), (96109, 'P', 'C', 'QZSVR00001')",
           "insert into apptmplt (svrid, appid, name, isfinal) values ('QZSVR00001', 96001, 'Dp tmpl', 'T'), "
           "('QZSVR00001', 96002, 'Dp tmpl', 'F')",
       }) {
    Exec(sql);
  }
  ASSERT_NO_FATAL_FAILURE(StartAndLogIn());
  const std::string s = kServerID;
  struct Case {
    std::uint32_t id;
    std::string param;
    std::vector<const char*> columns;
    std::vector<std::string> rows;
  } cases[] = {
      {1038, s + "\v96106\v2", {"actappseq", "name", "appsvrid"}, {"2/Dp form/QZSVR00001", "1/Dp sheet/QZSVR00001"}},
      {1048, s + "\v96106\v" + s + "\v96106", {"procid", "svrid"}, {"96106/QZSVR00001", "96107/QZSVR00001"}},
      {1056, s + "\v96106\v2", {"procid", "name"}, {"96107/Dp child"}},
      {1067, s + "\v96106", {"transseq", "name"}, {"1/t1", "2/t2"}},
      // The form Ann holds checked out first; for another member in the
      // order of the process forms.
      {1523, s + "\v96106\v1\v" + kAnn, {"witemappseq", "name", "checkoutusr"},
       {"2/Dp sheet/QZDPM00001", "1/Dp form/"}},
      {1523, s + "\v96106\v1\v" + kBob, {"witemappseq", "name", "checkoutusr"},
       {"1/Dp form/", "2/Dp sheet/QZDPM00001"}},
      {50086, s + "\v96106", {"witemseq"}, {}},
      {50088, s + "\v96106\v2", {"witemseq"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Reply r = Call(60752, Q60752(annKey_, kAnn, "", c.id, c.param, 82, ""));
    ASSERT_EQ(r.ack, 0) << Output();
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_EQ(FileColumns(r.files[0], c.columns), c.rows);
  }
  // The latest templates of the server (other tests may hold templates of
  // it too).
  Reply t = Call(60752, Q60752(annKey_, kAnn, "", 1053, s, 82, ""));
  ASSERT_EQ(t.ack, 0) << Output();
  std::vector<std::string> apps = FileColumns(t.files.at(0), {"appid", "fldrsvrid"});
  EXPECT_NE(std::find(apps.begin(), apps.end(), "96001/"), apps.end());
  EXPECT_EQ(std::find(apps.begin(), apps.end(), "96002/"), apps.end());
}

// ---- files in gzip mode -----------------------------------------------------

namespace {

// A file in the gzip chunk form: mode 2, then pieces of at most 16384 bytes,
// each after its length in five decimal digits, ended by a piece of length
// 0. *pContent gets the inflated bytes; false when the form is broken.
bool InflateGzipChunks(const std::string& bytes, const std::string& dir, std::string* pContent) {
  if (bytes.size() < 4 || BE(bytes, 0) != 2u) return false;
  std::string joined;
  std::size_t at = 4;
  for (;;) {
    if (at + 5 > bytes.size()) return false;
    const std::string head = bytes.substr(at, 5);
    if (head.find_first_not_of(" 0123456789") != std::string::npos) return false;
    const long n = std::strtol(head.c_str(), nullptr, 10);
    at += 5;
    if (n == 0) break;
    if (n > 16384 || at + static_cast<std::size_t>(n) > bytes.size()) return false;
    joined += bytes.substr(at, static_cast<std::size_t>(n));
    at += static_cast<std::size_t>(n);
  }
  if (at != bytes.size()) return false;
  qztest::WriteFile(dir + "/joined.gz", joined);
  if (std::system(("gzip -dc '" + dir + "/joined.gz' > '" + dir + "/joined' 2>/dev/null").c_str()) != 0) return false;
  *pContent = qztest::ReadFile(dir + "/joined");
  return true;
}

}  // namespace

// The inflated files of the gzip test.
const char* const kSurrogatesGolden =
    "<?xml version='1.0' encoding='utf-8'?>\n"
    "<QZRECORDSET NAME=\"QZUsers\" RECORD=\"user\" RECORDCOUNT=\"1\">\n"
    "<QZRECBODY>\n"
    "<user><MemberID>QZDPM00003</MemberID><Name>Bob</Name><DeptID>QZDPD00001</DeptID><DeptName/>"
    "<AbsStartDTime>2000/01/01 00:00:00</AbsStartDTime><AbsEndDTime>2999/12/31 00:00:00</AbsEndDTime></user>\n"
    "</QZRECBODY>\n"
    "</QZRECORDSET>\n";
const char* const kPortalGolden =
    "<?xml version='1.0' encoding='utf-8'?>\n"
    "<QZRECORDSET NAME=\"QZUsers\" RECORD=\"user\" RECORDCOUNT=\"2\">\n"
    "<QZRECBODY>\n"
    "<user><MemberID>96101</MemberID><Name>b live</Name></user>\n"
    "<user><MemberID>96103</MemberID><Name>d live</Name></user>\n"
    "</QZRECBODY>\n"
    "</QZRECORDSET>\n";

TEST_F(DBProcTest, GzipModeFilesTravelInTheGzipChunkFormInGoldenBytes) {
  UseOwnServer();
  ASSERT_NO_FATAL_FAILURE(AddLiveAndArchiveRows());
  ASSERT_NO_FATAL_FAILURE(StartAndLogIn());
  // 60750: ack 0, "F", then the surrogate list as an XML file in gzip form.
  Raw surrogates = Split(Exchange(Command(60750, Session(annKey_, kAnn))));
  EXPECT_EQ(surrogates.ack, 0u);
  EXPECT_EQ(surrogates.message, U32(10) + U32(0) + Str("F"));
  std::string xml;
  ASSERT_TRUE(InflateGzipChunks(surrogates.rest, dir_.path(), &xml)) << surrogates.rest.size();
  EXPECT_EQ(xml, kSurrogatesGolden);
  // 60810: the portal result in the same form.
  Raw portal = Split(Exchange(Command(
      60810, Session(annKey_, kAnn) + Str("QZUsers") +
                 Str("select cast(procid as varchar(10)) as memberid, name from procs where svrid = %s and name <> %s "
                     "order by name") +
                 Str("QZSVR00001\v$$MemberID") + Str("") + Str(""))));
  EXPECT_EQ(portal.ack, 0u);
  EXPECT_EQ(portal.message, U32(10) + U32(0) + Str("F"));
  ASSERT_TRUE(InflateGzipChunks(portal.rest, dir_.path(), &xml)) << portal.rest.size();
  EXPECT_EQ(xml, kPortalGolden);
  qztest::Psql(ArchiveDsn(), "delete from procs where svrid = 'QZSVR00001' and procid between 96101 and 96109");
}

// ---- forwarding to the server that owns the data ---------------------------

// Server A is the test's qzserd on the instance database. Server B is a
// second qzserd on the cluster's second database (through the adapter of
// that database); its own row calls it QZSVR00009, while A knows it as
// QZSVR00002 with the SOAP host as its web address. The host runs the login
// and each forwarded request (command 60800) on B through the client library.
TEST_F(DBProcTest, QueriesOfAnotherServerGoThroughItsWebAddressAndComeBackUnderItsId) {
  ASSERT_NO_FATAL_FAILURE(StartArchiveAdapter());
  const std::string arch = ArchiveDsn();
  std::string hash;
  ASSERT_EQ(QZHashPassword("fwd-pw", &hash), 0u);
  const std::uint32_t portB = qztest::FreeLoopbackPort();
  const std::string cleanB =
      "delete from svr where type = 'M' or svrid = 'QZSVR00009';"
      "delete from usrsession where memberid like 'QZDP%'; delete from member where memberid like 'QZDP%';"
      "delete from trans where svrid in ('QZSVR00009', 'QZSVR00002') and procid between 96101 and 96109;";
  ASSERT_EQ(qztest::Psql(arch, cleanB +
                                   "insert into svr (svrid, name, ipaddr, svrport, iscport, type, uniquesvrid) values "
                                   "('QZSVR00009', 'Server B', '127.0.0.1', " +
                                   std::to_string(portB) +
                                   ", 0, 'M', 'QZSVR00009');"
                                   "insert into member (memberid, name, managerid, type) values ('QZDPD00001', "
                                   "'Proc desk', 'QZDPM00004', 'D');"
                                   "insert into member (memberid, name, type, deptid, loginid, state, svrid, passwd, "
                                   "passwdfailcnt, changepasswd, passwdneverexpire, isabsent) values ('QZDPM00004', "
                                   "'Fwd', 'U', 'QZDPD00001', 'qzdp_fwd', 'N', 'QZSVR00009', '" +
                                   hash +
                                   "', 0, 'F', 'T', 'F');"
                                   "insert into trans (svrid, procid, transseq, name) values "
                                   "('QZSVR00009', 96106, 2, 'b2'), ('QZSVR00009', 96106, 1, 'b1');"),
            "");
  Exec("insert into trans (svrid, procid, transseq, name) values ('QZSVR00001', 96106, 1, 'a1')");

  // B's program directory.
  qztest::TempDir bdir;
  mkdir(bdir.file("dat").c_str(), 0700);
  mkdir(bdir.file("home").c_str(), 0700);
  mkdir(bdir.file("home/system").c_str(), 0700);
  mkdir(bdir.file("ctmp").c_str(), 0700);
  mkdir(dir_.file("ctmp").c_str(), 0700);
  for (const char* f : {"dat/qzquery.dat", "dat/login.dat", "dat/qzcipher.key", "dat/properties.dat",
                        "dat/qzorafunc.dat", "home/system/qzsystem.ini"}) {
    qztest::WriteFile(bdir.file(f), qztest::ReadFile(dir_.file(f)));
  }
  ASSERT_EQ(chmod(bdir.file("dat/qzcipher.key").c_str(), 0600), 0);
  qztest::WriteFile(bdir.file("server.ini"), "[SERVER]\nHOME=" + bdir.file("home") + "\nTEMP=" + bdir.file("tmp") +
                                                 "\n[DBIPC]\nUseSocket=TRUE\npublicpipe=" +
                                                 std::to_string(archivePort_) + "\n[System]\n");
  ASSERT_EQ(Run({qztest::BinDir() + "/qzserd", "-s", std::to_string(portB), "-m",
                 std::to_string(qztest::FreeLoopbackPort())},
                bdir.path()),
            0)
      << Output();
  const std::uint16_t portA = port_;
  port_ = static_cast<std::uint16_t>(portB);
  ASSERT_TRUE(qztest::WaitFor([&] { return ProbeAck() == 0; }, 30s)) << Output();
  port_ = portA;

  // The SOAP host at B's web address.
  const std::string portFile = dir_.file("host.port");
  ASSERT_EQ(Run({qztest::BinDir() + "/soap_host", portFile, "--serd", std::to_string(portB)}, "", false), 0);
  ASSERT_TRUE(qztest::WaitFor([&] { return !qztest::ReadFile(portFile).empty(); }, 10s));
  const std::string uri = "http://127.0.0.1:" + qztest::ReadFile(portFile) + "/qz/soap";

  // A, with B among its server records.
  svrRow_->Claim();
  Exec("insert into svr (svrid, name, ipaddr, svrport, iscport, type, uniquesvrid, loginid, passwd, uri) values "
       "('QZSVR00002', 'Server B', '127.0.0.1', " + std::to_string(portB) +
       ", 0, 'S', 'QZSVR00009', 'qzdp_fwd', 'fwd-pw', '" + uri + "')");
  ASSERT_EQ(Run({qztest::BinDir() + "/qzserd", "-s", std::to_string(port_), "-m", "7100"}), 0) << Output();
  ASSERT_TRUE(qztest::WaitFor([&] { return ProbeAck() == 0; }, 30s)) << Output();
  svrRow_->Release();
  annKey_ = Login("qzdp_ann", "ann-pw");
  ASSERT_FALSE(annKey_.empty()) << Output();

  // 60752 for B: B runs the transitions of its own instance (the server id
  // of the parameters becomes its own); the rows come back under the id A
  // knows B by.
  Reply raw = Call(60752, Q60752(annKey_, kAnn, "QZSVR00002", 1067, "QZSVR00002\v96106", 82, ""));
  ASSERT_EQ(raw.ack, 0) << Output();
  EXPECT_EQ(raw.protocol, "UY");
  ASSERT_EQ(raw.files.size(), 1u);
  EXPECT_EQ(FileColumns(raw.files[0], {"svrid", "transseq", "name"}),
            (std::vector<std::string>{"QZSVR00002/1/b1", "QZSVR00002/2/b2"}));
  // The same as an XML record set, though the rows travelled as RAW.
  Reply xml = Call(60752, Q60752(annKey_, kAnn, "QZSVR00002", 1067, "QZSVR00002\v96106", 88, "QZTransitions"));
  ASSERT_EQ(xml.ack, 0) << Output();
  ASSERT_EQ(xml.files.size(), 1u);
  const std::string text = qztest::ReadFile(xml.files[0]);
  EXPECT_NE(text.find("<ServerID>QZSVR00002</ServerID>"), std::string::npos) << text;
  EXPECT_NE(text.find("<Name>b2</Name>"), std::string::npos) << text;
  EXPECT_EQ(text.find("QZSVR00009"), std::string::npos) << text;
  // The audit list with one separator too few fails on B before any
  // statement runs; A's command fails with it.
  Reply audit = Call(60752, Q60752(annKey_, kAnn, "QZSVR00002", 1048, "QZSVR00002\v96106", 82, ""), false, true);
  EXPECT_NE(audit.ack, 0) << Output();
  EXPECT_NE(Output().find("host: engineSendDumpFile:60800(SessionInfoXML, ServerID, CommandID, InputParamFile) = 1225"), std::string::npos) << Output();
  // An id B keeps for itself is refused there as well.
  EXPECT_NE(Call(60752, Q60752(annKey_, kAnn, "QZSVR00002", 70010, "", 82, ""), false, true).ack, 0);

  // 60802: a local entry, one for B and one of the archive database, in
  // request order.
  auto entry = [](const std::string& server, std::uint32_t id, const std::string& param, std::uint32_t archive,
                  std::uint32_t type, const std::string& info) {
    return Str(server) + U32(id) + Str(param) + U32(archive) + U32(type) + Str(info) + U32(0);
  };
  const std::string mine = std::string(kServerID) + "\v96106";
  Reply batch = Call(60802, Session(annKey_, kAnn) + U32(3) + entry("", 1067, mine, 0, 82, "") +
                                entry("QZSVR00002", 1067, "QZSVR00002\v96106", 0, 88, "QZTransitions") +
                                entry("", 1067, "QZSVR00009\v96106", 1, 82, ""));
  ASSERT_EQ(batch.ack, 0) << Output();
  EXPECT_EQ(batch.protocol, "YYY");
  ASSERT_EQ(batch.files.size(), 3u);
  EXPECT_EQ(FileColumns(batch.files[0], {"svrid", "name"}), (std::vector<std::string>{"QZSVR00001/a1"}));
  const std::string remote = qztest::ReadFile(batch.files[1]);
  EXPECT_NE(remote.find("<ServerID>QZSVR00002</ServerID>"), std::string::npos) << remote;
  EXPECT_EQ(remote.find("QZSVR00009"), std::string::npos) << remote;
  // The archive database is B's database: its rows as they are stored.
  EXPECT_EQ(FileColumns(batch.files[2], {"svrid", "name"}),
            (std::vector<std::string>{"QZSVR00009/b1", "QZSVR00009/b2"}));
  // A failing remote entry fails the whole request.
  EXPECT_NE(Call(60802, Session(annKey_, kAnn) + U32(2) + entry("", 1067, mine, 0, 82, "") +
                            entry("QZSVR00002", 1048, "QZSVR00002\v96106", 0, 82, ""),
                 false, true)
                .ack,
            0);
  const std::string out = Output();
  EXPECT_NE(out.find("host: engineSendDumpFile:60800(SessionInfoXML, ServerID, CommandID, InputParamFile) = 0"), std::string::npos) << out;
  EXPECT_EQ(out.find(annKey_), std::string::npos) << "a session key reached the log";
  EXPECT_EQ(out.find("fwd-pw"), std::string::npos) << "a password reached the log";

  StopServer();
  qztest::Psql(arch, cleanB);
  Exec("delete from svr where svrid = 'QZSVR00002'");
}

// ---- client SQL: time limits, allowed functions, pooled sessions ------------

namespace {

// A process search filter whose CUSTOMCONDITION is the client's text.
std::string ClientCondition(const std::string& condition) {
  std::string value;
  for (char c : condition) {
    if (c == '<') {
      value += "&lt;";
    } else if (c == '>') {
      value += "&gt;";
    } else if (c == '&') {
      value += "&amp;";
    } else if (c == '"') {
      value += "&quot;";
    } else {
      value += c;
    }
  }
  return "<FILTER RECORD=\"QZPROCESS\"><KEY NAME=\"CUSTOMCONDITION\" OPERATOR=\"E\" VALUE=\"" + value +
         "\"/></FILTER>";
}

}  // namespace

// A statement that would run for minutes, one that waits on a table lock,
// one that takes an advisory lock and ten that sleep: each answers with its
// code within the limits of server.ini, and afterwards no advisory lock, no
// busy connection of the adapter and no slow login is left.
TEST_F(DBProcTest, ClientSQLEndsWithinItsLimitsAndLeavesNothingInThePooledSessions) {
  WriteServerIni("ClientSQLStatementTimeout=2\nClientSQLLockTimeout=1\n");
  ASSERT_NO_FATAL_FAILURE(AddLiveAndArchiveRows());
  ASSERT_NO_FATAL_FAILURE(StartAndLogIn());
  // 60712 as a count (1) or as the first page of a paged result (0).
  constexpr std::uint32_t kCount = 1, kPages = 0;
  auto search = [&](const std::string& condition, std::uint32_t mode) {
    return Call(60712,
                Session(annKey_, kAnn) + U32(mode) + U32(10) + Str(ClientCondition(condition)) +
                    (mode == kPages ? U32(10) + U32(30) + U32(82) + Str("") : std::string()),
                false, true);
  };
  auto seconds = [](auto since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
  };
  auto admin = [](const std::string& sql) {
    std::string rows;
    const std::string err = qztest::Psql(qztest::PgAdminDsn(), sql, &rows);
    return err.empty() ? rows : "psql: " + err;
  };
  // The adapter's sessions still running a statement of these searches.
  const std::string busy =
      "select count(*) from pg_stat_activity where state <> 'idle' and query like '%qzdp-limits%' and pid <> "
      "pg_backend_pid()";

  // An ordinary condition runs as before.
  for (std::uint32_t mode : {kCount, kPages}) {
    Reply plain = search("a.procid > 0 and 'qzdp-limits' <> ''", mode);
    ASSERT_EQ(plain.ack, 0) << mode << Output();
  }

  // Minutes of work: cut off by the statement limit (2 s), for the count
  // and for the pages alike. The bound of the
  // check is generous for a loaded machine; unlimited, each runs for minutes.
  const std::string slow =
      "'qzdp-limits' <> '' and exists (with recursive t(n) as (select 1 union all select n + 1 from t "
      "where n < 2000000000) select 1 from t where n < 0)";
  for (std::uint32_t mode : {kCount, kPages}) {
    const auto start = std::chrono::steady_clock::now();
    // 20000 and the adapter's number of a cancelled statement.
    EXPECT_EQ(search(slow, mode).ack, 21013) << mode;
    EXPECT_LT(seconds(start), 45.0) << mode;
  }

  // A wait on a lock another session holds: cut off by the lock limit
  // (without it the search would wait for as long as the lock is held).
  CDConnection holder;
  ASSERT_EQ(holder.OpenSession(nullptr), 0u);
  ASSERT_EQ(holder.BeginTransaction(), 0u);
  ULONG n = 0;
  ASSERT_EQ(holder.Execute("lock table mdata in access exclusive mode", &n, nullptr), 0u);
  {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(search("'qzdp-limits' <> '' and exists (select 1 from mdata)", kCount).ack, 0);
    EXPECT_LT(seconds(start), 45.0);
  }
  holder.RollbackTransaction();

  // An advisory lock and a sleep are not among the functions client SQL may
  // call: refused before they run, so nothing stays with the session.
  EXPECT_NE(search("'qzdp-limits' <> '' and pg_advisory_lock(96777) is not null", kCount).ack, 0);
  EXPECT_NE(search("'qzdp-limits' <> '' and exists (select 1 where pg_advisory_lock(96777) is not null)", kPages).ack, 0);
  EXPECT_EQ(admin("select count(*) from pg_locks where locktype = 'advisory' and objid = 96777"), "0\n");
  std::vector<std::thread> sleepers;
  std::vector<int> acks(10, -1);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) {
    sleepers.emplace_back([&, i] { acks[i] = search("'qzdp-limits' <> '' and pg_sleep(25) is not null", kCount).ack; });
  }
  for (std::thread& t : sleepers) t.join();
  for (int ack : acks) EXPECT_GT(ack, 0);
  EXPECT_LT(seconds(start), 20.0);

  // Nothing of the searches still runs, and a login is served at once.
  EXPECT_TRUE(qztest::WaitFor([&] { return admin(busy) == "0\n"; }, 20s)) << admin(busy);
  EXPECT_FALSE(Login("qzdp_ann", "ann-pw").empty()) << Output();
  EXPECT_EQ(search("a.procid > 0 and 'qzdp-limits' <> ''", kCount).ack, 0) << Output();
}

namespace {

// A call of the procedure qzt_proc_hold (made by the test below) with what
// it should do.
std::string HoldFile(const std::string& dir, const char* what) {
  CDCommand cmd;
  cmd.PutCommandText("qzt_proc_hold");
  cmd.PutCommandType(qgCmdStoredProc);
  cmd.Parameters->Append(cmd.CreateParameter("S_WHAT", qgVarChar, qgParamInput, 10, what));
  const std::string path = dir + "/hold_" + what + ".sp";
  EXPECT_EQ(cmd.SaveSPHeaderInfoAndData(path.c_str()), 0u);
  return path;
}

}  // namespace

// A system user's statement through a database pipe (60200) and a
// procedure called through one (60203) hold to the limits of client SQL:
// each case answers with its code within the limits of server.ini, a
// statement runs under the statement role (no advisory lock, sleep,
// set_config or password; only statements that read or write rows), and
// afterwards no advisory lock, no busy connection of the adapter and no
// changed session is left: a login is served at once.
TEST_F(DBProcTest, PipeStatementsOfSystemUsersEndWithinTheLimitsOfClientSQLAndLeaveNothingBehind) {
  WriteServerIni("ALLOWED_OLEDB_PIPE=publicpipe\nClientSQLStatementTimeout=2\nClientSQLLockTimeout=1\n");
  Exec("create or replace procedure qzt_proc_hold(in s_what varchar) language plpgsql as $$ begin "
       "if s_what = 'sleep' then perform pg_sleep(120); "
       "elsif s_what = 'lock' then lock table " + table_ + " in share mode; "
       "elsif s_what = 'advisory' then perform pg_advisory_lock(96779); end if; end $$");
  Exec("insert into dbprocallow values ('P', 'qzt_proc_hold')");
  ASSERT_NO_FATAL_FAILURE(StartAndLogIn());
  const std::string sysKey = Login("qzdp_sys", "sys-pw");
  ASSERT_FALSE(sysKey.empty());
  auto seconds = [](auto since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
  };
  auto admin = [](const std::string& sql) {
    std::string rows;
    const std::string err = qztest::Psql(qztest::PgAdminDsn(), sql, &rows);
    return err.empty() ? rows : "psql: " + err;
  };
  auto statement = [&](const std::string& sql) {
    return Call(60200, Session(sysKey, kSys) + Str(sql) + Str("publicpipe") + U32(82) + Str(""));
  };
  // Another session holds the test table: a statement or procedure that
  // needs it waits for its lock.
  CDConnection holder;
  ASSERT_EQ(holder.OpenSession(nullptr), 0u);
  ASSERT_EQ(holder.BeginTransaction(), 0u);
  ULONG n = 0;
  ASSERT_EQ(holder.Execute(("lock table " + table_ + " in access exclusive mode").c_str(), &n, nullptr), 0u);

  constexpr int kAnyFailure = -1;
  struct Case {
    const char* what;
    std::string sql;
    int ack;  // kAnyFailure: a code other than 0
  };
  const std::vector<Case> cases = {
      {"rows of a business table", "select name from dept where deptid = 'QZDPD00001' /* qzdp-pipe */", 0},
      {"who a member is", "select name from member where memberid = 'QZDPM00002' /* qzdp-pipe */", 0},
      {"minutes of work: the statement limit (20000 and the adapter's number of a cancelled statement)",
       "select count(*) /* qzdp-pipe */ from (with recursive t(n) as (select 1 union all select n + 1 from t "
       "where n < 2000000000) select 1 from t where n < 0) x",
       21013},
      {"a wait on a lock: the lock limit", "select count(*) /* qzdp-pipe */ from " + table_, kAnyFailure},
      {"an advisory lock of the session", "select pg_advisory_lock(96778) /* qzdp-pipe */", kAnyFailure},
      {"a sleep", "select pg_sleep(25) /* qzdp-pipe */", kAnyFailure},
      {"set_config back to the login", "select set_config('role', 'qz', false) /* qzdp-pipe */", kAnyFailure},
      {"members' passwords", "select passwd from member /* qzdp-pipe */", kAnyFailure},
      {"sessions", "select count(*) from usrsession /* qzdp-pipe */", kAnyFailure},
      {"a member made a system user", "update member set type = 'S' where memberid = 'QZDPM00001'", kAnyFailure},
      {"a setting of the pooled session", "set statement_timeout = 0", QZ_ERROR_INVALID_SQL_SYNTAX},
      {"a search path of the pooled session", "/* x */ SET search_path = pg_temp", QZ_ERROR_INVALID_SQL_SYNTAX},
      {"the role back", "reset role", QZ_ERROR_INVALID_SQL_SYNTAX},
      {"a block", "do $$ begin perform pg_advisory_lock(96778); end $$", QZ_ERROR_INVALID_SQL_SYNTAX},
      {"a statement kept in the session", "prepare qzdp_kept as select 1", QZ_ERROR_INVALID_SQL_SYNTAX},
      {"a word that only begins like one allowed", "selection", QZ_ERROR_INVALID_SQL_SYNTAX},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const Reply r = statement(c.sql);
    if (c.ack == kAnyFailure) {
      EXPECT_GT(r.ack, 0) << c.what;
    } else {
      EXPECT_EQ(r.ack, c.ack) << c.what << Output();
    }
    // Generous for a loaded machine; unlimited, the slow ones run for minutes.
    EXPECT_LT(seconds(start), 45.0) << c.what;
  }
  EXPECT_EQ(admin("select type from member where memberid = 'QZDPM00001'"), "U\n");

  // 60203: the procedure runs with the same limits and leaves no advisory
  // lock in the pooled session.
  struct ProcCase {
    const char* what;
    int ack;
  };
  for (const ProcCase& c : {ProcCase{"sleep", kAnyFailure}, ProcCase{"lock", kAnyFailure},
                            ProcCase{"advisory", 0}, ProcCase{"nothing", 0}}) {
    const auto start = std::chrono::steady_clock::now();
    const Reply r =
        CallWithFile(60203, Session(sysKey, kSys) + Str("publicpipe"), HoldFile(dir_.path(), c.what), true, true);
    if (c.ack == kAnyFailure) {
      EXPECT_GT(r.ack, 0) << c.what;
    } else {
      EXPECT_EQ(r.ack, c.ack) << c.what << Output();
    }
    EXPECT_LT(seconds(start), 45.0) << c.what;
  }
  holder.RollbackTransaction();

  EXPECT_EQ(admin("select count(*) from pg_locks where locktype = 'advisory' and objid in (96778, 96779)"), "0\n");
  const std::string busy =
      "select count(*) from pg_stat_activity where state <> 'idle' and (query like '%qzdp-pipe%' or query like "
      "'%qzt_proc_hold%') and pid <> pg_backend_pid()";
  EXPECT_TRUE(qztest::WaitFor([&] { return admin(busy) == "0\n"; }, 20s)) << admin(busy);
  // The pooled sessions are the login's again, without limits of their own.
  EXPECT_FALSE(Login("qzdp_ann", "ann-pw").empty()) << Output();
  const Reply after = statement("select count(*) from " + table_);
  ASSERT_EQ(after.ack, 0) << Output();
  EXPECT_EQ(FileRows(after.files.at(0)), std::vector<std::string>{"2"});
  Exec("drop procedure if exists qzt_proc_hold(varchar)");
}
