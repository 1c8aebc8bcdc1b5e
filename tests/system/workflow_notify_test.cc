// Workflow notifications to logged-in users across real processes: the
// engine test driver (tests/peers/engine_driver_main.cc) queues
// new-work-item notifications for the Witem rows of an instance and ends its
// request on the real adapter; after a commit its after-commit work expands
// the receivers and sends through the user-notification sender to the
// listener (tests/peers/noty_listener_main.cc), which stands in for the
// clients of the users' login sessions on three loopback addresses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "adapter_env.h"
#include "common/runtime/workflow_noty.h"
#include "db_rows_lock.h"
#include "server/dbo/db_connection.h"
#include "server/support/server_info.h"
#include "sql_exec.h"

namespace {

namespace fs = std::filesystem;

// The ids of this program's rows. Its cases run one at a time (they hold
// the lock of the shared member and session rows), so fixed ids do.
const std::string kSvr = "WNSVR00001";
const std::string kCreator = "WNCREATOR1";
constexpr const char* kEventTime = "2026/12/17 10:11:12";

// One arrival at the listener.
struct Arrival {
  std::string protocol;  // "udp", "tcp"
  std::string address;   // where it arrived
  std::string bytes;
  VYNT_WORKFLOW record{};  // the payload read back
};

// The listener as a child process: its base port comes as the first line of
// its output; each sync makes it record what is waiting and answer with the
// number of arrivals.
class Listener {
 public:
  Listener() {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    std::vector<std::string> args = {qztest::BinDir() + "/noty_listener", "--out", dir_.path(),
                                     "127.0.0.2",  "127.0.0.3",     "127.0.0.1"};
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
    base_ = std::atoi(Line().c_str());
    EXPECT_GT(base_, 0) << "the listener did not start";
  }
  ~Listener() {
    ::close(toChild_);
    ::close(fromChild_);
    ::waitpid(pid_, nullptr, 0);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int base() const { return base_; }

  // Everything recorded since the last call, in order of arrival. Called after the
  // sender's process has ended, so that its sends are all waiting.
  std::vector<Arrival> Arrivals() {
    const char c = 's';
    EXPECT_EQ(::write(toChild_, &c, 1), 1);
    const int count = std::atoi(Line().c_str());
    std::vector<fs::path> files;
    for (const auto& f : fs::directory_iterator(dir_.path())) {
      if (f.path().filename().string()[0] != '.') files.push_back(f.path());
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files.size(), static_cast<std::size_t>(count - taken_));
    taken_ = count;
    std::vector<Arrival> out;
    for (const fs::path& f : files) {
      Arrival a;
      const std::string name = f.filename().string();  // NNNNNN-proto-address
      a.protocol = name.substr(7, 3);
      a.address = name.substr(11);
      a.bytes = qztest::ReadFile(f.string());
      if (a.bytes.size() == static_cast<std::size_t>(VY_NOTYHEADER_SIZE + VYNT_WORKFLOW_SIZE)) {
        csMakeWorkflowNoty('W', reinterpret_cast<const unsigned char*>(a.bytes.data()) + VY_NOTYHEADER_SIZE,
                           &a.record);
      }
      out.push_back(a);
      fs::remove(f);
    }
    return out;
  }

 private:
  std::string Line() {
    std::string text;
    char c;
    struct pollfd p {fromChild_, POLLIN, 0};
    while (::poll(&p, 1, 30000) == 1 && ::read(fromChild_, &c, 1) == 1 && c != '\n') text += c;
    return text;
  }

  qztest::TempDir dir_;
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  int base_ = 0;
  int taken_ = 0;  // arrivals handed out by earlier calls
};

std::string UtcText(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char s[64];
  std::snprintf(s, sizeof s, "%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return s;
}

std::string Q(const std::string& s) { return "'" + s + "'"; }

// What the driver printed.
struct DriverRun {
  int exitCode = -1;
  std::string output;
};

class WorkflowNotify : public testing::Test {
 protected:
  void SetUp() override {
    AdapterEnv::Require();
    if (IsSkipped() || HasFailure()) return;
    lock_ = std::make_unique<DbRowsLock>("folder_auth_rows");
    AdapterEnv::InstallQueryCatalogue();
    ASSERT_EQ(c_.OpenSession(nullptr), 0u) << AdapterEnv::Output();
    open_ = true;
    Clean();
    listener_ = std::make_unique<Listener>();
    ASSERT_GT(listener_->base(), 0);
    // This server's record: its name and the base port of notifications.
    const std::string dir = AdapterEnv::ProgramDir();
    fs::create_directories(dir + "/home/queue");
    SERVERINFO me{};
    std::snprintf(me.szServerID, sizeof me.szServerID, "%s", kSvr.c_str());
    std::snprintf(me.szServerName, sizeof me.szServerName, "%s", "Notify Test");
    std::snprintf(me.szIPAddress, sizeof me.szIPAddress, "%s", "127.0.0.1");
    me.ulServerPort = static_cast<ULONG>(listener_->base());
    me.Type = 'M';
    ASSERT_EQ(WriteServerInfoToFile(1, &me), 0u);
    ini_ = qztest::ReadFile(dir + "/server.ini");
    UseProtocol("TCP");
    Exec("insert into member (memberid, name, deptname, jobtitlename) values (" + Q(kCreator) +
         ", 'Cy Creator', 'Operations', 'Lead')");
  }

  void TearDown() override {
    if (open_) Clean();
    if (!ini_.empty()) qztest::WriteFile(AdapterEnv::ProgramDir() + "/server.ini", ini_);
    listener_.reset();
    lock_.reset();
  }

  void Clean() {
    for (const char* t : {"procs", "act", "witem"}) Exec(std::string("delete from ") + t + " where svrid = " + Q(kSvr));
    Exec("delete from usrsession where memberid like 'WN%'");
    Exec("delete from usrgrpprtcp where usrgrpid like 'WN%'");
    Exec("delete from member where memberid like 'WN%'");
  }

  void Exec(const std::string& sql) { qztest::Exec(c_, sql); }

  // The protocol the driver's sender uses (read once per process).
  void UseProtocol(const std::string& protocol) {
    qztest::WriteFile(AdapterEnv::ProgramDir() + "/server.ini", ini_ + "[Notify]\nProtocol=" + protocol + "\n");
  }

  // A member; absence: "" none, else "<from days>,<to days>[,surrogate]"
  // relative to now.
  void Member(const std::string& id, const std::string& dept, const std::string& absentFrom = "",
              const std::string& absentTo = "", const std::string& surrogate = "") {
    const std::time_t now = std::time(nullptr);
    std::string abs = "'F', null, null, null";
    if (!absentFrom.empty()) {
      abs = "'T', " + Q(UtcText(now + std::stol(absentFrom) * 86400)) + ", " +
            Q(UtcText(now + std::stol(absentTo) * 86400)) + ", " + (surrogate.empty() ? "null" : Q(surrogate));
    }
    Exec("insert into member (memberid, name, type, state, deptid, isabsent, absstartdtime, absenddtime, "
         "abssurrogater) values (" + Q(id) + ", 'Name of " + id + "', 'U', 'N', " + (dept.empty() ? "null" : Q(dept)) +
         ", " + abs + ")");
  }
  void Session(const std::string& member, const std::string& device, const std::string& address) {
    Exec("insert into usrsession (memberid, device, sessionkey, ipaddr) values (" + Q(member) + ", " + Q(device) +
         ", 'k" + member + device + "', " + Q(address) + ")");
  }
  void Group(const std::string& group, const std::vector<std::pair<std::string, char>>& entries) {
    Exec("insert into member (memberid, name, type) values (" + Q(group) + ", 'Group " + group + "', 'G')");
    for (const auto& [prtcp, type] : entries) {
      Exec("insert into usrgrpprtcp (usrgrpid, prtcp, prtcptype) values (" + Q(group) + ", " + Q(prtcp) + ", '" +
           std::string(1, type) + "')");
    }
  }
  // An instance with one activity and its work items (participant type and
  // id each).
  void Instance(ULONG proc, const std::vector<std::pair<char, std::string>>& items) {
    const std::string p = std::to_string(proc);
    Exec("insert into procs (svrid, procid, name, state, creator) values (" + Q(kSvr) + ", " + p + ", 'Order " + p +
         "', 'R', " + Q(kCreator) + ")");
    Exec("insert into act (svrid, procid, actseq, name, type) values (" + Q(kSvr) + ", " + p +
         ", 3, 'Approve the order', 'N')");
    ULONG seq = 0;
    for (const auto& [type, id] : items) {
      Exec("insert into witem (svrid, procid, witemseq, actseq, state, prtcp, prtcptype) values (" + Q(kSvr) + ", " +
           p + ", " + std::to_string(++seq) + ", 3, 'I', " + Q(id) + ", '" + std::string(1, type) + "')");
    }
  }

  // Queues the notifications of the instance's work items in one request
  // of the driver and ends it with the outcome (0 commits).
  DriverRun Queue(ULONG proc, std::uint32_t outcome = 0, const std::vector<std::string>& extra = {}) {
    const std::string file = AdapterEnv::ProgramDir() + "/driver." + std::to_string(runs_++) + ".out";
    std::vector<std::string> argv = {qztest::BinDir() + "/engine_driver", "-s", kSvr, "-u", "0000000042",
                                     "-e", std::to_string(outcome)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    for (const std::string& a : {std::string("QueueWitemNoty"), std::to_string(proc), std::string(kEventTime),
                                 std::string("Please approve")}) {
      argv.push_back(a);
    }
    DriverRun r;
    const int status = qztest::RunAndWait(argv, file);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.output = qztest::ReadFile(file);
    return r;
  }

  // (work item, receiver type, receiver, address) of each arrival.
  using Seen = std::tuple<ULONG, char, std::string, std::string>;
  static std::multiset<Seen> Summary(const std::vector<Arrival>& got) {
    std::multiset<Seen> out;
    for (const Arrival& a : got) {
      out.emplace(a.record.ulWitemSeq, a.record.bReceiverType, a.record.szReceiverID, a.address);
    }
    return out;
  }

  CDConnection c_;
  std::unique_ptr<DbRowsLock> lock_;
  std::unique_ptr<Listener> listener_;
  std::string ini_;
  int runs_ = 0;
  bool open_ = false;
};

// The bytes of a field: the text and zero bytes up to its width.
void Put(std::string* b, std::size_t at, const std::string& text) { b->replace(at, text.size(), text); }
void PutU32(std::string* b, std::size_t at, std::uint32_t v) {
  const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                         static_cast<char>(v)};
  b->replace(at, 4, bytes, 4);
}

// The record of a user's new work item, byte for byte, in each protocol,
// behind the notification header.
TEST_F(WorkflowNotify, RecordToALoggedInUserByteForByteInBothProtocols) {
  Member("WNUSER0001", "WNDEPT0001");
  Session("WNUSER0001", "PC", "127.0.0.2");
  Instance(7001, {{'U', "WNUSER0001"}});

  // The payload as the client reads it: offsets of the record's fields.
  std::string golden(VYNT_WORKFLOW_SIZE, '\0');
  golden[0] = 0x04, golden[1] = 0x6a;  // person type 1130
  golden[2] = 0x04, golden[3] = 0x10;  // new work item 1040
  Put(&golden, 4, "US-ASCII");
  Put(&golden, 20, kEventTime);
  Put(&golden, 40, kSvr);
  Put(&golden, 51, "Notify Test");
  PutU32(&golden, 152, 7001);
  PutU32(&golden, 156, 3);
  PutU32(&golden, 160, 1);
  Put(&golden, 164, "Order 7001");
  Put(&golden, 265, kCreator);
  Put(&golden, 276, "Cy Creator");
  Put(&golden, 377, "Operations");
  Put(&golden, 478, "Lead");
  golden[579] = 'U';
  Put(&golden, 580, "WNUSER0001");
  Put(&golden, 591, "Approve the order");
  Put(&golden, 696, "Please approve");

  for (const char* protocol : {"UDP", "TCP"}) {
    SCOPED_TRACE(protocol);
    UseProtocol(protocol);
    const DriverRun r = Queue(7001);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("call 0 queued=1"), std::string::npos) << r.output;
    const std::vector<Arrival> got = listener_->Arrivals();
    ASSERT_EQ(got.size(), 1u);
    const Arrival& a = got[0];
    EXPECT_EQ(a.protocol, std::string(protocol) == "UDP" ? "udp" : "tcp");
    EXPECT_EQ(a.address, "127.0.0.2");
    ASSERT_EQ(a.bytes.size(), static_cast<std::size_t>(VY_NOTYHEADER_SIZE + VYNT_WORKFLOW_SIZE));
    // The header: magic, version "60", type "NT_WORKFLOW", payload length;
    // its send time, count and sender ids vary.
    EXPECT_EQ(a.bytes.substr(0, 3), std::string("QZ\0", 3));
    EXPECT_EQ(a.bytes.substr(19, 3), std::string("60\0", 3));
    EXPECT_EQ(a.bytes.substr(22, 17), std::string("NT_WORKFLOW\0\0\0\0\0\0", 17));
    EXPECT_EQ(a.bytes.substr(39, 4), std::string("\x00\x00\x0b\xc3", 4));
    EXPECT_EQ(a.bytes.substr(VY_NOTYHEADER_SIZE), golden);
  }
}

// Departments, groups and roles are expanded to their members, absent
// members with a surrogate to the surrogate; each user gets one record per
// work item at the first of its sessions; users without a session get
// nothing; a group without entries is passed over while the others are
// still sent.
TEST_F(WorkflowNotify, ReceiversExpandedToLoggedInUsersAndSurrogates) {
  // Department 1: present, absent today with a surrogate (the first
  // member), absence ended yesterday, absence begins tomorrow, absent
  // without a surrogate, not logged in.
  Member("WNMEMBER01", "WNDEPT0001");
  Member("WNMEMBER02", "WNDEPT0001", "-1", "1", "WNMEMBER01");
  Member("WNMEMBER03", "WNDEPT0001", "-3", "-1", "WNSURROG01");
  Member("WNMEMBER04", "WNDEPT0001", "1", "3", "WNSURROG01");
  Member("WNMEMBER05", "WNDEPT0001", "-1", "1");
  Member("WNMEMBER06", "WNDEPT0001");
  // Department 2, held by the group: one member absent with a surrogate
  // outside every department of the request.
  Member("WNMEMBER07", "WNDEPT0002");
  Member("WNMEMBER08", "WNDEPT0002", "-1", "1", "WNSURROG02");
  Member("WNSURROG01", "");
  Member("WNSURROG02", "");
  // Users of the group and the role; a user absent with a surrogate.
  Member("WNUSER0001", "");
  Member("WNUSER0002", "", "-1", "1", "WNSURROG02");
  Member("WNUSER0003", "");  // not logged in
  for (const char* m : {"WNMEMBER01", "WNMEMBER02", "WNMEMBER03", "WNMEMBER04", "WNMEMBER05", "WNMEMBER07",
                        "WNMEMBER08", "WNSURROG01", "WNSURROG02", "WNUSER0002"}) {
    Session(m, "PC", "127.0.0.2");
  }
  // A user with two sessions: the first (by device) is the one sent to.
  Session("WNUSER0001", "A-LAPTOP", "127.0.0.3");
  Session("WNUSER0001", "B-DESK", "127.0.0.1");
  Group("WNGROUP001", {{"WNUSER0001", 'U'}, {"WNDEPT0002", 'D'}, {"WNUSER0003", 'U'}});
  Group("WNROLE0001", {{"WNUSER0002", 'U'}});
  Group("WNEMPTY001", {});
  Instance(7002, {{'D', "WNDEPT0001"},
                  {'G', "WNEMPTY001"},
                  {'G', "WNGROUP001"},
                  {'R', "WNROLE0001"},
                  {'U', "WNUSER0003"},
                  {'U', "WNMEMBER07"}});

  for (const char* protocol : {"UDP", "TCP"}) {
    SCOPED_TRACE(protocol);
    UseProtocol(protocol);
    // The request queues every notification twice: each is still sent once.
    const DriverRun r = Queue(7002, 0, {"-n", "2"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::vector<Arrival> got = listener_->Arrivals();
    for (const Arrival& a : got) EXPECT_EQ(a.protocol, std::string(protocol) == "UDP" ? "udp" : "tcp");
    const std::multiset<Seen> expected = {
        // Member 2's record goes to its surrogate, member 1, who has one
        // already; member 6 has no session.
        {1, 'D', "WNMEMBER01", "127.0.0.2"},
        {1, 'D', "WNMEMBER03", "127.0.0.2"},
        {1, 'D', "WNMEMBER04", "127.0.0.2"},
        {1, 'D', "WNMEMBER05", "127.0.0.2"},
        // The group: its user at the first session, its department's
        // members (member 8 absent: its surrogate); user 3 has no session.
        {3, 'G', "WNUSER0001", "127.0.0.3"},
        {3, 'G', "WNMEMBER07", "127.0.0.2"},
        {3, 'G', "WNSURROG02", "127.0.0.2"},
        // The role's absent user: the surrogate.
        {4, 'R', "WNSURROG02", "127.0.0.2"},
        {6, 'U', "WNMEMBER07", "127.0.0.2"},
    };
    EXPECT_EQ(Summary(got), expected);
  }
}

// A department of 23 logged-in members: every one is found, across the
// ten-member session look-ups.
TEST_F(WorkflowNotify, LargeDepartmentAllMembersReached) {
  std::set<std::string> members;
  for (int i = 1; i <= 23; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "WNBIG%05d", i);
    Member(id, "WNDEPTBIG1");
    Session(id, "PC", i % 2 ? "127.0.0.2" : "127.0.0.3");
    members.insert(id);
  }
  Instance(7003, {{'D', "WNDEPTBIG1"}});
  const DriverRun r = Queue(7003);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::set<std::string> reached;
  for (const Arrival& a : listener_->Arrivals()) {
    EXPECT_TRUE(reached.insert(a.record.szReceiverID).second) << a.record.szReceiverID;
    EXPECT_EQ(a.address, std::stoi(std::string(a.record.szReceiverID).substr(5)) % 2 ? "127.0.0.2" : "127.0.0.3");
  }
  EXPECT_EQ(reached, members);
}

// Nothing leaves after a rolled-back request; nothing at all when a
// notification has a receiver type that is no user, department, group or
// role; the same request committed is delivered.
TEST_F(WorkflowNotify, NothingAfterRollbackOrAnUnknownReceiverType) {
  Member("WNUSER0001", "");
  Session("WNUSER0001", "PC", "127.0.0.2");
  Instance(7004, {{'U', "WNUSER0001"}});
  Instance(7005, {{'U', "WNUSER0001"}, {'X', "WNUSER0001"}});
  for (const char* protocol : {"UDP", "TCP"}) {
    SCOPED_TRACE(protocol);
    UseProtocol(protocol);
    DriverRun r = Queue(7004, 1225);
    EXPECT_NE(r.output.find("end 1225"), std::string::npos) << r.output;
    EXPECT_TRUE(listener_->Arrivals().empty());
    r = Queue(7005);
    EXPECT_NE(r.output.find("end 0"), std::string::npos) << r.output;
    EXPECT_TRUE(listener_->Arrivals().empty());
    r = Queue(7004);
    EXPECT_NE(r.output.find("end 0"), std::string::npos) << r.output;
    EXPECT_EQ(Summary(listener_->Arrivals()), (std::multiset<Seen>{{1, 'U', "WNUSER0001", "127.0.0.2"}}));
  }
}

}  // namespace
