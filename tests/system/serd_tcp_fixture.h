// A real qzserd on the test adapter and PostgreSQL, driven over TCP by
// client framers: the program directory, this server's row of table svr,
// the start and stop of the daemon, and the requests of the engine commands
// (object code 96) and of the test service (object code 97, with
// bin/testsvc/qzserd) with their replies.
//
//   class MyTest : public SerdTcpTest {
//     std::string ServerID() const override { return N().svr; }
//     void DeleteRows() override { ... }
//     void Fixture() override { ... }
//   };
//   TEST_F(MyTest, X) { const serdtcp::Reply r = Engine(96105, ann, {U(proc), U(0), U(0)}); }
//
// Table svr is shared by every test program on the one database: SetUp
// takes the lock "svr_rows" before it opens its adapter session (so the
// session is not idle while it waits) and holds it until the server
// answers.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "adapter_env.h"
#include "common/net/netmng.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "db_rows_lock.h"
#include "noty_listener.h"
#include "serd_fixture.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/support/file_store.h"
#include "sql_exec.h"
#include "support/qztest.h"

namespace serdtcp {

// Who sends a request: server id, member id, session key (the session
// info, "<key>,<login>" when acting for another login).
struct Identity {
  std::string svr, usr, session;
};

using serdtest::Item;
inline Item U(std::uint32_t v) { return serdtest::N(v); }
inline Item S(const std::string& v) { return serdtest::T(v); }

// The bytes of an LPULONG item: the count, then (when not 0) the byte
// length and the numbers; appended to a message as a raw tail.
inline std::string Ids(const std::vector<std::uint32_t>& ids) {
  std::string out = serdtest::U32(static_cast<std::uint32_t>(ids.size()));
  if (!ids.empty()) out += serdtest::U32(static_cast<std::uint32_t>(ids.size() * 4));
  for (std::uint32_t v : ids) out += serdtest::U32(v);
  return out;
}

// A file sent after the message: compressed (the letters "O"/"C") or plain
// ("R").
struct Upload {
  bool compressed = false;
  std::string path;
};

// A reply: acknowledgement, whether a message followed, its protocol
// string, its numbers ("U"; "G" adds the item id of each 48-byte record),
// texts ("S"), the block of "G" as sent (count, size, records) and the
// files after the message.
struct Reply {
  int ack = -1;
  bool message = false;
  std::string protocol;
  std::vector<std::uint32_t> numbers;
  std::vector<std::string> texts;
  std::string block;
  std::vector<std::string> files;
};

// A client framer on a new loopback connection whose reads wait at most
// the given seconds.
inline std::unique_ptr<CNetMng> Connect(std::uint32_t port, long recvTimeoutSec = 60) {
  return serdtest::Connect(port, "127.0.0.1", recvTimeoutSec);
}

// Reads an engine command's reply by its protocol string. fileModes: per
// file letter "C" of the protocol, 'c' when it comes compressed, else
// plain ("Y" files are always plain); the files land in scratchDir.
inline Reply ReadEngineReply(CNetMng& net, const std::string& scratchDir, const std::string& fileModes) {
  static int received = 0;
  Reply r;
  r.ack = net.GetAck(0);
  // An engine failure is the acknowledgement alone: the server closes the
  // connection after it.
  char next = 0;
  if (r.ack != 0 && recv(net.m_pSocket->s, &next, 1, MSG_PEEK) <= 0) return r;
  if (net.RealRecvData() != 0) return r;
  r.message = true;
  char* proto = nullptr;
  if (net.GetLPSBYTE(&proto) == 0 && proto != nullptr) r.protocol = proto;
  VyFree(proto);
  for (char c : r.protocol) {
    if (c == 'U') {
      std::uint32_t v = 0;
      if (net.GetULONG(&v) == 0) r.numbers.push_back(v);
    } else if (c == 'S') {
      char* s = nullptr;
      if (net.GetLPSBYTE(&s) == 0) r.texts.push_back(s != nullptr ? s : "");
      VyFree(s);
    } else if (c == 'A') {
      std::uint32_t* arr = nullptr;
      std::uint32_t count = 0;
      if (net.GetLPULONG(&arr, &count) == 0 && arr != nullptr) r.numbers.insert(r.numbers.end(), arr, arr + count);
      VyFree(arr);
    } else if (c == 'G') {
      std::uint32_t count = 0, size = 0;
      if (net.GetULONG(&count) != 0) break;
      r.block = serdtest::U32(count);
      if (count == 0 || net.GetULONG(&size) != 0 || size > 48 * 1024) continue;
      std::string bytes(size, '\0');
      if (net.ReadData(bytes.data(), size) != 0) break;
      r.block += serdtest::U32(size) + bytes;
      for (std::size_t at = 12; at + 4 <= bytes.size(); at += 48) {
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        r.numbers.push_back(std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3]);
      }
    }
  }
  std::size_t file = 0;
  for (char c : r.protocol) {
    if (c != 'C' && c != 'Y') continue;
    const bool compressed = c == 'C' && file < fileModes.size() && fileModes[file] == 'c';
    ++file;
    const std::string path = scratchDir + "/reply_" + std::to_string(getpid()) + "_" + std::to_string(++received);
    if ((compressed ? net.GetFileUnCompress(path.c_str()) : net.GetFile(path.c_str())) != 0) break;
    r.files.push_back(qztest::ReadFile(path));
    unlink(path.c_str());
  }
  return r;
}

// Sends an engine command (object code 96): the session block (session
// key, member id), the server id unless withServerID is false, the items,
// the raw tail appended to the message, then the files; a refusal may come
// before the files are read. Null when nothing could be sent.
inline std::unique_ptr<CNetMng> SendEngine(std::uint32_t port, std::uint32_t code, const Identity& id,
                                           const std::vector<Item>& items, const std::vector<Upload>& files = {},
                                           const std::string& rawTail = "", bool withServerID = true,
                                           long recvTimeoutSec = 60) {
  auto net = Connect(port, recvTimeoutSec);
  if (!net) return nullptr;
  net->SendCommand(code);
  net->SendLPSBYTE(id.session.c_str());
  net->SendLPSBYTE(id.usr.c_str());
  if (withServerID) net->SendLPSBYTE(id.svr.c_str());
  for (const Item& i : items) i.isNumber ? net->SendULONG(i.u) : net->SendLPSBYTE(i.s.c_str());
  if (!rawTail.empty()) net->AssignData(static_cast<std::uint32_t>(rawTail.size()), rawTail.data());
  if (net->RealSendData() != 0) return nullptr;
  for (const Upload& f : files) {
    if ((f.compressed ? net->SendFileCompress(f.path.c_str()) : net->SendFile(f.path.c_str())) != 0) break;
  }
  return net;
}

// An engine command and its reply (see SendEngine, ReadEngineReply).
inline Reply Engine(std::uint32_t port, std::uint32_t code, const Identity& id, const std::vector<Item>& items,
                    const std::string& scratchDir, const std::vector<Upload>& files = {},
                    const std::string& fileModes = "", const std::string& rawTail = "", bool withServerID = true) {
  auto net = SendEngine(port, code, id, items, files, rawTail, withServerID);
  if (!net) return Reply{};
  Reply r = ReadEngineReply(*net, scratchDir, fileModes);
  net->SocketClose();
  return r;
}

// An instance to create by 96100 (the definition family on the definition
// server, into the instance folder), started when start is 1; with uploads
// the attachment record set goes first (map ids 0), then the uploads; then
// the variable record set when one is named.
struct Creation {
  std::string defSvr;
  std::uint32_t orgID = 0;
  std::string name = "order 1";
  std::uint32_t folder = 13, start = 0, sendWitem = 0, rsType = 0;
  std::string rsInfo = "QZWorkitems";
  std::string varFile, attachFile;
  std::vector<std::string> uploads;
};
// 96100 and its reply: the process id in numbers, the work-item record set
// (sent compressed) in files when the instance started and they were
// wanted. The creation may start activities: its answer may take long
// under load.
inline Reply CreateInstance(std::uint32_t port, const Identity& id, const Creation& c, const std::string& scratchDir) {
  const auto attCnt = static_cast<std::uint32_t>(c.uploads.size());
  const std::vector<Item> items = {S(c.defSvr), U(c.orgID), S(c.name), U('F'), U('F'), S(""), U(0), U(0), U(0),
                                   U(c.folder), U(0), S(""), S(""), S(""), S(""), U(c.start), U(c.sendWitem),
                                   U(attCnt != 0 ? 1 : 0), U(attCnt)};
  const std::string tail = Ids(std::vector<std::uint32_t>(attCnt, 0)) + serdtest::U32(c.varFile.empty() ? 0 : 1) +
                           serdtest::U32(0) + serdtest::U32(c.rsType) + serdtest::Str(c.rsInfo);
  std::vector<Upload> files;
  if (attCnt != 0) files.push_back({true, c.attachFile});
  for (const std::string& u : c.uploads) files.push_back({false, u});
  if (!c.varFile.empty()) files.push_back({true, c.varFile});
  auto net = SendEngine(port, 96100, id, items, files, tail, true, 120);
  if (!net) return Reply{};
  Reply r = ReadEngineReply(*net, scratchDir, "c");
  net->SocketClose();
  return r;
}

// Everything the server wrote for an engine command until it closed the
// connection.
inline std::string EngineBytes(std::uint32_t port, std::uint32_t code, const Identity& id,
                               const std::vector<Item>& items, const std::vector<Upload>& files = {},
                               const std::string& rawTail = "", bool withServerID = true) {
  auto net = SendEngine(port, code, id, items, files, rawTail, withServerID);
  if (!net) return "not sent";
  std::string out;
  char buf[4096];
  const int fd = net->m_pSocket->s;
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  net->SocketClose();
  return out;
}

// The reply bytes of a failure before the engine: the code, then a message
// with an empty protocol string.
inline std::string Early(std::uint32_t rc) {
  return serdtest::U32(rc) + serdtest::U32(8) + serdtest::U32(0) + serdtest::U32(0);
}

// Sends a test-service command (object code 97 of bin/testsvc/qzserd): the
// identity (server id, member id, session info), the items, then the plain
// files. The caller reads the answer, whose shape is the command's own.
inline std::unique_ptr<CNetMng> SendTest(std::uint32_t port, std::uint32_t code, const Identity& id,
                                         const std::vector<Item>& items, const std::vector<std::string>& files = {},
                                         long recvTimeoutSec = 60) {
  auto net = Connect(port, recvTimeoutSec);
  if (!net) return nullptr;
  net->SendCommand(code);
  net->SendLPSBYTE(id.svr.c_str());
  net->SendLPSBYTE(id.usr.c_str());
  net->SendLPSBYTE(id.session.c_str());
  for (const Item& i : items) i.isNumber ? net->SendULONG(i.u) : net->SendLPSBYTE(i.s.c_str());
  if (net->RealSendData() != 0) return nullptr;
  for (const std::string& f : files) net->SendFile(f.c_str());
  return net;
}

// A test-service command whose answer is the acknowledgement and then
// `numbers` ULONGs in its message; the files of `files` follow the
// message on success (plain, into scratchDir).
inline Reply Test(std::uint32_t port, std::uint32_t code, const Identity& id, const std::vector<Item>& items,
                  const std::string& scratchDir, const std::vector<std::string>& upload = {}, int numbers = 0,
                  int files = 0) {
  static int received = 0;
  Reply r;
  auto net = SendTest(port, code, id, items, upload);
  if (!net) return r;
  r.ack = net->GetAck(0);
  if (net->RealRecvData() == 0) {
    r.message = true;
    for (int i = 0; i < numbers; ++i) {
      std::uint32_t v = 0;
      if (net->GetULONG(&v) == 0) r.numbers.push_back(v);
    }
    for (int i = 0; r.ack == 0 && i < files; ++i) {
      const std::string path = scratchDir + "/got_" + std::to_string(getpid()) + "_" + std::to_string(++received);
      if (net->GetFile(path.c_str()) != 0) break;
      r.files.push_back(qztest::ReadFile(path));
      unlink(path.c_str());
    }
  }
  net->SocketClose();
  return r;
}

// server.ini of a qzserd's program directory (see PrepareProgramDir).
//
// Writes the program directory of a qzserd: server.ini (HOME, TEMP and the
// lines of serverSection in [SERVER], the adapter's channel, extraServerIni
// after it), the catalogues and keys of
// the adapter's program directory, and the home's qzsystem.ini (written
// when systemIni is given, else made empty unless it exists).
inline std::string ServerIni(const qztest::TempDir& dir, const std::string& home, const std::string& serverSection,
                             const std::string& extraServerIni) {
  return "[SERVER]\nHOME=" + home + "\nTEMP=" + dir.file("tmp") + "\n" + serverSection +
         "[DBIPC]\nUseSocket=TRUE\npublicpipe=" + serdtest::AdapterPortOf(AdapterEnv::ProgramDir()) + "\n" +
         extraServerIni;
}
inline void PrepareProgramDir(const qztest::TempDir& dir, const std::string& home, const std::string& serverSection,
                              const std::string& extraServerIni, const std::optional<std::string>& systemIni) {
  namespace fs = std::filesystem;
  const std::string adapterDir = AdapterEnv::ProgramDir();
  qztest::WriteFile(dir.file("server.ini"), ServerIni(dir, home, serverSection, extraServerIni));
  fs::create_directories(dir.file("dat"));
  fs::create_directories(dir.file("tmp"));
  for (const char* f : {"dat/qzquery.dat", "dat/properties.dat"})
    qztest::WriteFile(dir.file(f), qztest::ReadFile(qztest::BinDir() + "/" + f));
  qztest::WriteFile(dir.file("dat/login.dat"), qztest::ReadFile(adapterDir + "/dat/login.dat"));
  qztest::WriteFile(dir.file("dat/qzcipher.key"), qztest::ReadFile(adapterDir + "/dat/qzcipher.key"));
  ASSERT_EQ(chmod(dir.file("dat/qzcipher.key").c_str(), 0600), 0);
  fs::create_directories(home + "/system");
  if (systemIni) {
    qztest::WriteFile(home + "/system/qzsystem.ini", *systemIni);
  } else if (!fs::exists(home + "/system/qzsystem.ini")) {
    qztest::WriteFile(home + "/system/qzsystem.ini", "");
  }
}

// Runs qzserd (exe) in the program directory on the command port; its
// output goes to serd.out there. With testService the test build serves
// the engine commands and object code 97. The launcher's exit status.
inline int RunSerd(const qztest::TempDir& dir, std::uint32_t port, bool testService) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("CORVANE", dir.path().c_str(), 1);
    setenv("CORVANEDIR", dir.path().c_str(), 1);
    if (testService) setenv("QZ_TESTSVC_ENGINE", "1", 1);
    int log = open(dir.file("serd.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(log, 1);
    dup2(log, 2);
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    const std::string exe = qztest::BinDir() + (testService ? "/testsvc/qzserd" : "/qzserd");
    const std::string p = std::to_string(port);
    execl(exe.c_str(), exe.c_str(), "-s", p.c_str(), "-m", "7100", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The qzserd processes whose program directory (CORVANE) is dir.
inline std::vector<pid_t> SerdProcesses(const qztest::TempDir& dir) {
  std::vector<pid_t> out;
  const std::string mine = std::string("CORVANE=") + dir.path() + '\0';
  for (pid_t p : qztest::Descendants()) {
    if (qztest::ReadFile("/proc/" + std::to_string(p) + "/comm") != "qzserd\n") continue;
    if (qztest::ReadFile("/proc/" + std::to_string(p) + "/environ").find(mine) != std::string::npos) out.push_back(p);
  }
  return out;
}

// Makes the server's row (type 'M', notification port base) the only one
// of table svr; the caller holds the lock "svr_rows".
inline void PutServerRow(CDConnection& conn, const std::string& serverID, std::uint32_t portBase) {
  qztest::ExpectExec(conn, "delete from svr");
  qztest::ExpectExec(conn, "insert into svr (svrid, name, ipaddr, svrport, iscport, type, uniquesvrid) values ('" +
                               serverID + "', 'Test server', '127.0.0.1', " + std::to_string(portBase) +
                               ", 0, 'M', '" + serverID + "')");
}

// Removes the rows of the server id from each table.
inline void DeleteServerRows(CDConnection& conn, const std::string& serverID,
                             std::initializer_list<const char*> tables) {
  for (const char* t : tables) {
    qztest::ExpectExec(conn, std::string("delete from ") + t + " where svrid = '" + serverID + "'");
  }
}

// A user of the server (state N, login "l" and the id; in department dept
// unless it is empty) with a desktop session under the key.
inline void PutMember(CDConnection& conn, const std::string& serverID, const std::string& id, const std::string& name,
                      const std::string& key, const std::string& dept = "") {
  const std::string deptColumn = dept.empty() ? "" : ", deptid";
  const std::string deptValue = dept.empty() ? "" : ", '" + dept + "'";
  qztest::Exec(conn, "insert into member (memberid, name, type, loginid, state, svrid" + deptColumn + ") values ('" +
                         id + "', '" + name + "', 'U', 'l" + id + "', 'N', '" + serverID + "'" + deptValue + ")");
  qztest::Exec(conn, "insert into usrsession (memberid, device, sessionkey, ipaddr, logincnt, logindtime) values ('" +
                         id + "', 'DESKTOP', '" + key + "', '127.0.0.1', 1, '2024/05/01 10:00:00')");
}

// The files below a directory (its bucket directories aside).
inline std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& f : std::filesystem::recursive_directory_iterator(dir)) {
    if (!f.is_directory()) out.insert(f.path().string());
  }
  return out;
}

// Removes the members and their sessions.
inline void DeleteMembers(CDConnection& conn, const std::vector<std::string>& ids) {
  std::string in;
  for (const std::string& id : ids) in += (in.empty() ? "('" : ", '") + id + "'";
  in += ")";
  qztest::ExpectExec(conn, "delete from usrsession where memberid in " + in);
  qztest::ExpectExec(conn, "delete from member where memberid in " + in);
}

// The session block of a request built by hand: member id and session key
// (the server id, when the command takes one, goes among the items).
struct Caller {
  std::string usr, session;
};

// Everything the server wrote for a command built by hand (session block,
// items, the raw tail appended to the message, then the files: compressed
// or plain) until it closed the connection, as hex; "refused", "not sent"
// or "file not sent" when the request did not go out whole.
inline std::string RawHex(std::uint32_t port, std::uint32_t code, const Caller& id, const std::vector<Item>& items,
                          const std::string& rawTail = "",
                          const std::vector<std::pair<bool, std::string>>& files = {}) {
  auto net = serdtest::Connect(port, "127.0.0.1", 60);
  if (!net) return "refused";
  net->SendCommand(code);
  net->SendLPSBYTE(id.session.c_str());
  net->SendLPSBYTE(id.usr.c_str());
  for (const Item& i : items) i.isNumber ? net->SendULONG(i.u) : net->SendLPSBYTE(i.s.c_str());
  if (!rawTail.empty()) net->AssignData(static_cast<std::uint32_t>(rawTail.size()), rawTail.data());
  if (net->RealSendData() != 0) return "not sent";
  for (const auto& [compressed, path] : files) {
    if ((compressed ? net->SendFileCompress(path.c_str()) : net->SendFile(path.c_str())) != 0) return "file not sent";
  }
  std::string out;
  char buf[4096];
  const int s = net->m_pSocket->s;
  for (ssize_t n; (n = read(s, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  net->SocketClose();
  return qztest::Hex(out);
}

// Reply bytes as hex, to compare with RawHex.
namespace hex {
inline std::string U32(std::uint32_t v) { return qztest::Hex(serdtest::U32(v)); }
// A failure before the engine: the code and an empty protocol string (also
// a success without outputs, with code 0).
inline std::string Early(std::uint32_t rc) { return U32(rc) + U32(8) + U32(0) + U32(0); }
// A message of the reply: its length word, the compress flag, the payload.
inline std::string Message(const std::string& payloadHex) {
  return U32(static_cast<std::uint32_t>(4 + payloadHex.size() / 2)) + U32(0) + payloadHex;
}
// A text item: its length with the terminating zero, the bytes, the zero.
inline std::string Str(const std::string& s) {
  return U32(static_cast<std::uint32_t>(s.size() + 1)) + qztest::Hex(s) + "00";
}
// A plain file after the message.
inline std::string PlainFile(const std::string& bytes) {
  return U32(1) + U32(static_cast<std::uint32_t>(bytes.size())) + qztest::Hex(bytes);
}
}  // namespace hex

}  // namespace serdtcp

// One qzserd of a test over TCP. A test names its server id and rows; the
// server's home is the adapter environment's home (the file store of the
// test process names it too).
class SerdTcpTest : public testing::Test {
 protected:
  // This test's server id (its row of table svr).
  virtual std::string ServerID() const = 0;
  // Removes the rows of this test's ids (before and after each test).
  virtual void DeleteRows() = 0;
  // Writes the rows the test starts from (before the server starts).
  virtual void Fixture() {}
  // Further lines of server.ini's [SERVER] section (each ends with a new
  // line; a section is read only up to the next header).
  virtual std::string ServerSection() const { return ""; }
  // Lines after server.ini's [DBIPC] section.
  virtual std::string ExtraServerIni() const { return "[Notify]\nProtocol=TCP\n"; }
  // The home's qzsystem.ini; none leaves the one there (or an empty one).
  virtual std::optional<std::string> SystemIni() const { return std::nullopt; }
  // Runs bin/testsvc/qzserd (object code 97 served too) instead of qzserd.
  virtual bool UseTestService() const { return false; }
  // Whether the started server answers: by default an engine command with a
  // session it does not know is refused with 3101.
  virtual bool Answers() {
    return Engine(96153, {ServerID(), "nobody", "none"}, {serdtcp::U(0), serdtcp::U(0)}).ack ==
           static_cast<int>(QZ_NO_SUCH_SESSION);
  }

  void SetUp() override {
    AdapterEnv::Require();
    if (IsSkipped()) return;
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // Taken before the session is opened and held until the server
    // answers: a long wait for it must not outlast the adapter's hold on
    // an idle session.
    DbRowsLock svrRows("svr_rows");
    ASSERT_EQ(conn_.OpenSession(nullptr), 0u);
    DeleteRows();
    ASSERT_NO_FATAL_FAILURE(Fixture());
    home_ = AdapterEnv::ProgramDir() + "/home";
    ASSERT_NO_FATAL_FAILURE(serdtcp::PrepareProgramDir(dir_, home_, ServerSection(), ExtraServerIni(), SystemIni()));
    ASSERT_NO_FATAL_FAILURE(StartServer());
  }

  void TearDown() override {
    StopServer();
    if (IsSkipped()) return;
    const std::string out = Output();
    EXPECT_EQ(out.find("AddressSanitizer"), std::string::npos) << out;
    EXPECT_EQ(out.find("runtime error:"), std::string::npos) << out;
    DeleteRows();
  }

  // Starts the server with this server's row the only one of table svr. A
  // port another program took between the probe and the bind gets the
  // server a new one (three tries).
  void StartServer() {
    serdtcp::PutServerRow(conn_, ServerID(), listener_.base());
    bool up = false;
    for (int attempt = 0; attempt < 3 && !up; ++attempt) {
      if (attempt > 0) StopServer();
      port_ = qztest::FreeLoopbackPort();
      ASSERT_EQ(serdtcp::RunSerd(dir_, port_, UseTestService()), 0) << Output();
      up = qztest::WaitFor([&] { return Answers(); }, std::chrono::seconds(30));
    }
    ASSERT_TRUE(up) << Output();
  }
  void StopServer() {
    qztest::KillUntilGone([this] { return serdtcp::SerdProcesses(dir_); });
  }

  void Exec(const std::string& sql) { qztest::Exec(conn_, sql); }
  std::string One(const std::string& sql) { return qztest::One(conn_, sql); }
  std::string Output() const { return qztest::ReadFile(dir_.file("serd.out")); }

  serdtcp::Reply Engine(std::uint32_t code, const serdtcp::Identity& id, const std::vector<serdtcp::Item>& items,
                        const std::vector<serdtcp::Upload>& files = {}, const std::string& fileModes = "",
                        const std::string& rawTail = "", bool withServerID = true) {
    return serdtcp::Engine(port_, code, id, items, dir_.path(), files, fileModes, rawTail, withServerID);
  }

  CDConnection conn_;
  qztest::TempDir dir_;
  NotyListener listener_;
  std::uint32_t port_ = 0;
  std::string home_;
};

// A SerdTcpTest whose requests are built by hand and whose replies are
// compared as bytes: the raw client, the reply pieces, the files the
// server leaves in its TEMP, stored data files (removed when the test
// ends) and record-set files to upload.
class SerdCmdTest : public SerdTcpTest {
 protected:
  void TearDown() override {
    SerdTcpTest::TearDown();
    for (const std::string& f : stored_) unlink(f.c_str());
  }

  std::string Raw(std::uint32_t code, const serdtcp::Caller& id, const std::vector<serdtcp::Item>& items,
                  const std::string& rawTail = "", const std::vector<std::pair<bool, std::string>>& files = {}) {
    return serdtcp::RawHex(port_, code, id, items, rawTail, files);
  }
  static std::string Early(std::uint32_t rc) { return serdtcp::hex::Early(rc); }
  static std::string Message(const std::string& payloadHex) { return serdtcp::hex::Message(payloadHex); }
  static std::string Str(const std::string& s) { return serdtcp::hex::Str(s); }
  static std::string PlainFile(const std::string& bytes) { return serdtcp::hex::PlainFile(bytes); }

  // The files under the server's TEMP (none once a command is done).
  std::vector<std::string> TempFiles() { return qztest::FilesLeftUnder(dir_.file("tmp")); }

  // A stored data file of the kind under the server's home, removed when
  // the test ends; its path.
  std::string Store(int kind, ULONG id, ULONG seq, const std::string& bytes) {
    char path[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(kind, ServerID().c_str(), id, seq, path);
    EXPECT_EQ(std::string(path).rfind(home_, 0), 0u) << path;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    qztest::WriteFile(path, bytes);
    stored_.push_back(path);
    return path;
  }

  // A record-set file of the statement's columns with the rows. A row is
  // column/value pairs of an added row, or starts with "+" (added), "="
  // (the stored row's keys, then "=" and the changed values: an update) or
  // "-" (the keys of a deleted row).
  std::string RowsFile(const std::string& select, const char* table,
                       const std::vector<std::vector<std::string>>& rows) {
    ULONG n = 0;
    CDRecordSet* rs = nullptr;
    EXPECT_EQ(conn_.Execute(select.c_str(), &n, &rs), 0u);
    if (rs == nullptr) return "";
    CEData data(nullptr, table);
    data.SetDRecordSet(rs);
    for (const auto& row : rows) {
      EXPECT_EQ(rs->AddNew(), 0u);
      const std::string kind = !row.empty() && (row[0] == "+" || row[0] == "=" || row[0] == "-") ? row[0] : "";
      bool keys = kind == "=" || kind == "-";
      for (std::size_t i = kind.empty() ? 0 : 1; i < row.size();) {
        if (row[i] == "=") {
          EXPECT_EQ(rs->SetCurrentStatus(qgEditNone), 0u);
          keys = false;
          ++i;
          continue;
        }
        EXPECT_EQ(data.FillData(row[i].c_str(), row[i + 1].c_str(), keys ? 0 : 1), 0u) << row[i];
        i += 2;
      }
      if (kind == "=") {
        EXPECT_EQ(rs->SetCurrentStatus(qgEditUpdate), 0u);
      }
      if (kind == "-") {
        EXPECT_EQ(rs->SetCurrentStatus(qgEditNone), 0u);
        EXPECT_EQ(rs->SetCurrentStatus(qgEditDelete), 0u);
      }
    }
    char saved[QZ_PATH_BUFFER_SIZE] = "";
    EXPECT_EQ(rs->Save(saved), 0u);
    const std::string out = dir_.file(std::string(table) + std::to_string(files_++) + ".rs");
    std::filesystem::rename(saved, out);
    return out;
  }
  // The same with every column of the table.
  std::string RowsFile(const char* table, const std::vector<std::vector<std::string>>& rows) {
    return RowsFile(std::string("select * from ") + table + " where 1 = 0", table, rows);
  }
  // The same rows as an XML record-set file of a catalogue object, as a
  // client writes it: the names are the object's element names; a row's
  // mark is "A" (added, "+"), "M" (changed, "=") or "D" (deleted, "-");
  // the elements after a row's "=" (all of an added row) are marked
  // changed. Values are written as given.
  std::string XmlRowsFile(const char* object, const std::vector<std::vector<std::string>>& rows) {
    std::string x = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QZRECORDSET NAME=\"") + object +
                    "\" RECORD=\"R\"><QZRECBODY>";
    for (const auto& row : rows) {
      const std::string kind = !row.empty() && (row[0] == "+" || row[0] == "=" || row[0] == "-") ? row[0] : "+";
      x += std::string("<R DIRTY=\"") + (kind == "+" ? "A" : kind == "=" ? "M" : "D") + "\">";
      bool changed = kind == "+";
      for (std::size_t i = row.empty() || row[0] != kind ? 0 : 1; i < row.size();) {
        if (row[i] == "=") {
          changed = true;
          ++i;
          continue;
        }
        x += "<" + row[i] + (changed ? " DIRTY=\"T\">" : ">") + row[i + 1] + "</" + row[i] + ">";
        i += 2;
      }
      x += "</R>";
    }
    x += "</QZRECBODY></QZRECORDSET>\n";
    const std::string out = dir_.file(std::string(object) + std::to_string(files_++) + ".xml");
    qztest::WriteFile(out, x);
    return out;
  }

  std::vector<std::string> stored_;
  int files_ = 0;
};
