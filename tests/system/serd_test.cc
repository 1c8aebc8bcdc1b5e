// qzserd started as a real daemon (launcher, watchdog, worker) in a private
// program directory beside the running adapter. The tests that need a
// service use bin/testsvc/qzserd, the same daemon with a slow test service
// on object code 97 (command 97001: sleep, then acknowledgement 0, the peak
// number of such requests running at once and the worker's process id).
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
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "adapter_env.h"
#include "common/net/netmng.h"
#include "support/qztest.h"

namespace {

using namespace std::chrono_literals;

template <class F>
bool WaitFor(F f, std::chrono::milliseconds limit = 15s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return f();
}

std::uint16_t FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// Parent and thread count of every live process.
struct Proc {
  pid_t ppid;
  int threads;
};
std::map<pid_t, Proc> Processes() {
  std::map<pid_t, Proc> m;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
      if (pid <= 0) continue;
      std::ifstream f("/proc/" + std::string(e->d_name) + "/stat");
      std::string line;
      std::getline(f, line);
      std::size_t close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      std::vector<std::string> fields;
      for (std::string w; rest >> w;) fields.push_back(w);
      // fields[0] state, [1] ppid, [17] number of threads.
      if (fields.size() < 18 || fields[0] == "Z") continue;
      m[pid] = Proc{static_cast<pid_t>(std::atoi(fields[1].c_str())), std::atoi(fields[17].c_str())};
    }
    closedir(d);
  }
  return m;
}

std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> out;
  for (auto& [pid, p] : Processes())
    if (p.ppid == parent) out.push_back(pid);
  return out;
}

bool Alive(pid_t pid) { return pid > 0 && kill(pid, 0) == 0 && Processes().count(pid) != 0; }

// What a raw client gets back for the bytes it sends, after which it
// half-closes:
// everything up to the server's close; "timeout" when the server keeps the
// connection open for 10 seconds.
std::string Exchange(std::uint16_t port, const std::string& bytes, bool* closed = nullptr) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  timeval tv{10, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    if (closed) *closed = false;
    return "refused";
  }
  if (!bytes.empty()) (void)!write(s, bytes.data(), bytes.size());
  shutdown(s, SHUT_WR);
  std::string out;
  char buf[256];
  bool eof = false;
  for (;;) {
    ssize_t n = read(s, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    eof = n == 0 || errno == ECONNRESET;
    break;
  }
  close(s);
  if (closed) *closed = eof;
  return eof ? out : "timeout";
}

struct SlowReply {
  int ack = -1;
  std::uint32_t peak = 0;
  std::uint32_t workerPid = 0;
};

SlowReply Slow(std::uint16_t port, std::uint32_t ms) {
  SlowReply r;
  CNetMng net;
  if (net.SocketConnect("127.0.0.1", port) != 0) return r;
  if (net.SendCommand(97001) == 0 && net.SendULONG(ms) == 0 && net.RealSendData() == 0) {
    r.ack = net.GetAck(0);
    if (r.ack == 0 && (net.RealRecvData() != 0 || net.GetULONG(&r.peak) != 0 || net.GetULONG(&r.workerPid) != 0))
      r.ack = -2;
  }
  net.SocketClose();
  return r;
}

class SerdTest : public testing::Test {
 protected:
  void SetUp() override {
    AdapterEnv::Require();
    if (IsSkipped()) return;
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    port_ = FreePort();
    // The program directory of an installation holds its cipher keys (the
    // adapter's: a program works only with its own installation's adapter),
    // and the query and object catalogues that the server initialisation
    // reads.
    mkdir(dir_.file("dat").c_str(), 0700);
    qztest::WriteFile(dir_.file("dat/qzcipher.key"), qztest::ReadFile(AdapterEnv::ProgramDir() + "/dat/qzcipher.key"));
    ASSERT_EQ(chmod(dir_.file("dat/qzcipher.key").c_str(), 0600), 0);
    for (const char* f : {"dat/qzquery.dat", "dat/properties.dat"})
      qztest::WriteFile(dir_.file(f), qztest::ReadFile(qztest::BinDir() + "/" + f));
  }
  void TearDown() override {
    qztest::KillUntilGone([] {
      std::vector<pid_t> pids;
      std::vector<pid_t> frontier = {getpid()};
      auto procs = Processes();
      while (!frontier.empty()) {
        std::vector<pid_t> next;
        for (auto& [pid, p] : procs)
          if (std::find(frontier.begin(), frontier.end(), p.ppid) != frontier.end()) next.push_back(pid);
        pids.insert(pids.end(), next.begin(), next.end());
        frontier = next;
      }
      // The adapter's processes belong to the environment; only qzserd ends here.
      pids.erase(std::remove_if(pids.begin(), pids.end(), [&](pid_t p) { return !IsSerd(p); }), pids.end());
      return pids;
    });
  }

  static bool IsSerd(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(f, name);
    return name == "qzserd";
  }

  // server.ini of the program directory: the adapter's channel and extra lines.
  void WriteIni(const std::string& system) {
    std::string adapterIni = qztest::ReadFile(AdapterEnv::ProgramDir() + "/server.ini");
    std::size_t at = adapterIni.find("publicpipe=");
    std::string adapterPort = adapterIni.substr(at + 11, adapterIni.find('\n', at) - at - 11);
    qztest::WriteFile(dir_.file("server.ini"),
                      "[SERVER]\nHOME=" + dir_.path() + "/home\nTEMP=" + dir_.path() + "/tmp\n"
                      "[DBIPC]\nUseSocket=TRUE\npublicpipe=" + adapterPort + "\n[System]\n" + system);
  }

  // Runs the program in the program directory; the launcher's exit status.
  // With `replaced`, the program's file is replaced by another one (as a
  // rebuild relinks it) once the program has been opened, before it runs.
  int Launch(const std::string& exe, std::vector<std::string> args, bool replaced = false) {
    pid_t pid = fork();
    if (pid == 0) {
      setenv("CORVANE", dir_.path().c_str(), 1);
      setenv("CORVANEDIR", dir_.path().c_str(), 1);
      int log = open(dir_.file("serd.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(log, 1);
      dup2(log, 2);
      if (chdir(dir_.path().c_str()) != 0) _exit(126);
      std::vector<char*> argv = {const_cast<char*>(exe.c_str())};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      if (replaced) {
        const int image = open(exe.c_str(), O_RDONLY | O_CLOEXEC);
        const std::string other = exe + ".new";
        qztest::WriteFile(other, "#!/bin/sh\nexit 3\n");
        if (image < 0 || chmod(other.c_str(), 0755) != 0 || rename(other.c_str(), exe.c_str()) != 0) _exit(125);
        fexecve(image, argv.data(), ::environ);
        _exit(127);
      }
      execv(exe.c_str(), argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  static std::string RealExe() { return qztest::BinDir() + "/qzserd"; }
  static std::string TestExe() { return qztest::BinDir() + "/testsvc/qzserd"; }

  // Starts the daemon on port_ and waits until its worker accepts.
  void Start(const std::string& exe, const std::string& system = "", bool replaced = false) {
    WriteIni(system);
    ASSERT_EQ(Launch(exe, {"-s", std::to_string(port_), "-m", "7100"}, replaced), 0) << Output();
    ASSERT_TRUE(WaitFor([&] { return Alive(Watchdog()); })) << Output();
    ASSERT_TRUE(WaitFor([&] { return Exchange(port_, "") != "refused"; })) << Output();
  }

  pid_t Watchdog() {
    std::string text = qztest::ReadFile(dir_.file("qzserd.pid"));
    return text.size() == 10 ? static_cast<pid_t>(std::atoi(text.c_str())) : 0;
  }
  pid_t Worker() {
    auto kids = ChildrenOf(Watchdog());
    return kids.size() == 1 ? kids[0] : 0;
  }
  std::string Output() { return qztest::ReadFile(dir_.file("serd.out")); }
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  qztest::TempDir dir_;
  std::uint16_t port_ = 0;
};

// The command line is checked before anything of the installation is read:
// a program directory without its key file or server.ini still gets the
// usage line or the unknown switch named.
TEST_F(SerdTest, VersionAndCommandLineErrorsEndTheLauncher) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string lastLine;
  };
  const std::string exe = RealExe();
  const std::string usage = "Usage : qzserd -s <qzserdport> -m <iscport>\n";
  const Case cases[] = {
      {{"-ver"}, 0, exe + ": 12.4.0.0002.00\n"},
      {{"-VERSION"}, 0, exe + ": 12.4.0.0002.00\n"},
      {{"-s", "1", "-ver"}, 1, "Unknown mode: -ver\n"},
      {{"bogus"}, 1, "Unknown mode: bogus\n"},
      {{"-s", "1", "-q"}, 1, "Unknown mode: -q\n"},
      {{"-m"}, 1, usage},
      {{"-s"}, 1, usage},
      {{"-m", "7100", "-s"}, 1, usage},
  };
  for (const bool installed : {true, false}) {
    if (installed) {
      WriteIni("");
    } else {
      unlink(dir_.file("dat/qzcipher.key").c_str());
      unlink(dir_.file("server.ini").c_str());
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(installed ? "installed: " : "no key file, no server.ini: ") + c.args[0] +
                   " ... " + c.args.back());
      unlink(dir_.file("serd.out").c_str());
      EXPECT_EQ(Launch(exe, c.args), c.status);
      std::string out = Output();
      ASSERT_GE(out.size(), c.lastLine.size()) << out;
      EXPECT_EQ(out.substr(out.size() - c.lastLine.size()), c.lastLine) << out;
      EXPECT_EQ(out.find("cipher key file"), std::string::npos) << out;
      struct stat st;
      EXPECT_NE(stat(dir_.file("qzserd.pid").c_str(), &st), 0) << "no PID file before the command line is good";
      auto kids = ChildrenOf(getpid());
      EXPECT_EQ(std::count_if(kids.begin(), kids.end(), IsSerd), 0);
    }
  }
}

// No keys are built in: a program directory without a usable key file
// (missing, open to others, lacking a key) is refused at start with one line
// naming the file, before anything runs; the version still prints.
TEST_F(SerdTest, RefusesToStartWithoutTheInstallationsCipherKeys) {
  const std::string key = dir_.file("dat/qzcipher.key");
  const std::string good = qztest::ReadFile(key);
  struct Case {
    const char* name;
    std::string text;  // "" removes the file
    mode_t mode;
    std::string reason;
  } cases[] = {
      {"missing", "", 0600, "is missing"},
      {"open to others", good, 0644, "must be a regular file of user " + std::to_string(geteuid()) +
                                         " with mode 0600 or stricter"},
      {"one key", good.substr(0, good.find("LOGINKEY")), 0600, "lacks the LOGINKEY"},
  };
  WriteIni("");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(key.c_str());
    if (!c.text.empty()) {
      qztest::WriteFile(key, c.text);
      ASSERT_EQ(chmod(key.c_str(), c.mode), 0);
    }
    unlink(dir_.file("serd.out").c_str());
    EXPECT_EQ(Launch(RealExe(), {"-s", std::to_string(port_), "-m", "7100"}), 1);
    std::string out = Output();
    // The runtime may say where it found the program directory first.
    std::string last = out.substr(out.rfind('\n', out.size() - 2) + 1);
    EXPECT_EQ(last, "qzserd: cipher key file " + key + " " + c.reason +
                        "; the installation creates it with the keys of this installation; not started\n")
        << out;
    struct stat st;
    EXPECT_NE(stat(dir_.file("qzserd.pid").c_str(), &st), 0);
    auto kids = ChildrenOf(getpid());
    EXPECT_EQ(std::count_if(kids.begin(), kids.end(), IsSerd), 0);
  }
  EXPECT_EQ(Launch(RealExe(), {"-ver"}), 0);
  // With its keys back it starts.
  qztest::WriteFile(key, good);
  ASSERT_EQ(chmod(key.c_str(), 0600), 0);
  ASSERT_NO_FATAL_FAILURE(Start(RealExe()));
}

TEST_F(SerdTest, DaemonDetachesUnderASingleThreadedWatchdogAndClosesUnservedCodes) {
  // Blank files of an earlier start: a listed table gets its file
  // rewritten; a file of a name the list does not hold (the domain table
  // of older layouts) stays as it was.
  mkdir(dir_.file("dat").c_str(), 0700);
  mkdir(dir_.file("dat/blankrs").c_str(), 0700);
  qztest::WriteFile(dir_.file("dat/blankrs/auditinfo.rs"), "stale");
  qztest::WriteFile(dir_.file("dat/blankrs/dmn.rs"), "earlier");
  ASSERT_NO_FATAL_FAILURE(Start(RealExe()));
  const pid_t watchdog = Watchdog();
  ASSERT_TRUE(WaitFor([&] { return Worker() != 0; }));
  // The watchdog never starts a thread; the worker runs the accept loop and
  // the shutdown watcher at least.
  EXPECT_EQ(Processes()[watchdog].threads, 1);
  EXPECT_GE(Processes()[Worker()].threads, 2);
  struct stat st;
  ASSERT_EQ(stat(dir_.file("qzserd.pid").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // Codes of object codes without a service, malformed codes, and login
  // and queue codes without their message: every connection is closed
  // without a byte. (The init service, object code 20, answers a caller
  // that is no server with 2520: system_server_init_test; the folder
  // service answers every code of 55 itself: system_folder_checkout_test.)
  for (const char* request : {"99999", "ab123", "10a30", "10130", "40100", "50100", "60754",
                              "96103", "1", "", "00000\xff\xff\xff\xff"}) {
    bool closed = false;
    EXPECT_EQ(Exchange(port_, request, &closed), "") << request;
    EXPECT_TRUE(closed) << request;
  }
  EXPECT_EQ(Worker() != 0 && Alive(Worker()), true);
  EXPECT_EQ(Watchdog(), watchdog);
  std::string out = Output();
  EXPECT_EQ(Count(out, "server.ini [System] UseThreadPool=FALSE (0 BOOL)"), 1) << out;
  EXPECT_EQ(Count(out, "[12.4.0.0002.00 " + RealExe() + "] START : "), 1) << out;
  EXPECT_EQ(Count(out, "server.ini [system] TCP_NODELAY=0"), 1) << out;

  EXPECT_EQ(Count(out, "Making blank recordset files ...\n"), 1) << out;
  EXPECT_EQ(Count(out, "Making blank recordset files SUCCESS\n"), 1) << out;
  // Every listed table is one of the schema: no blank file fails.
  EXPECT_EQ(Count(out, "TableName = ["), 0) << out;
  EXPECT_EQ(Count(out, "QZCopyFile("), 0) << out;
  EXPECT_EQ(qztest::ReadFile(dir_.file("dat/blankrs/dmn.rs")), "earlier");
  for (const char* table : {"auditinfo", "grdauditinfo", "procdef", "witem"}) {
    SCOPED_TRACE(table);
    CDRecordSet rs;
    ASSERT_EQ(rs.Open(dir_.file(std::string("dat/blankrs/") + table + ".rs").c_str()), 0u);
    EXPECT_GT(rs.GetFieldCount(), 3u);
    EXPECT_EQ(rs.GetRecordCount(), 0u);
  }
}

// The worker's 200 pool threads would each keep freed blocks of their own:
// the daemon starts once more at its very start with the allocator's
// per-thread caches off (read only when a program starts), keeping its name,
// its command line and what else the operator set, and leaving an
// operator's own setting of the caches as it is.
TEST_F(SerdTest, WorkerRunsWithoutTheAllocatorsPerThreadCaches) {
  struct Case {
    const char* given;  // GLIBC_TUNABLES of the launcher; nullptr: not set
    std::vector<std::string> worker;  // the settings the worker starts with
    const char* absent;               // a setting it must not have
  };
  const Case cases[] = {
      {nullptr, {"glibc.malloc.tcache_count=0"}, "glibc.malloc.tcache_count=2"},
      {"glibc.malloc.perturb=0", {"glibc.malloc.perturb=0", "glibc.malloc.tcache_count=0"}, "tcache_count=2"},
      {"glibc.malloc.tcache_count=2", {"glibc.malloc.tcache_count=2"}, "tcache_count=0"},
  };
  const char* before = std::getenv("GLIBC_TUNABLES");
  const std::string kept = before != nullptr ? before : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given != nullptr ? c.given : "(not set)");
    if (c.given != nullptr) {
      setenv("GLIBC_TUNABLES", c.given, 1);
    } else {
      unsetenv("GLIBC_TUNABLES");
    }
    port_ = FreePort();
    std::remove(dir_.file("serd.out").c_str());
    Start(RealExe());
    before != nullptr ? setenv("GLIBC_TUNABLES", kept.c_str(), 1) : unsetenv("GLIBC_TUNABLES");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitFor([&] { return Worker() != 0; }));
    const pid_t worker = Worker(), watchdog = Watchdog();
    // The environment the worker's program was started with (the runtime
    // may split the value where it reads it: the settings are looked for
    // one by one).
    std::string environ = qztest::ReadFile("/proc/" + std::to_string(worker) + "/environ");
    std::replace(environ.begin(), environ.end(), '\0', '\n');
    EXPECT_NE(environ.find("\nGLIBC_TUNABLES="), std::string::npos) << environ;
    for (const std::string& setting : c.worker) EXPECT_NE(environ.find(setting), std::string::npos) << environ;
    EXPECT_EQ(environ.find(c.absent), std::string::npos) << environ;
    EXPECT_TRUE(IsSerd(worker));
    std::string args = qztest::ReadFile("/proc/" + std::to_string(worker) + "/cmdline");
    std::replace(args.begin(), args.end(), '\0', ' ');
    EXPECT_EQ(args, RealExe() + " -s " + std::to_string(port_) + " -m 7100 ");
    // Its start is logged once.
    EXPECT_EQ(Count(Output(), "[12.4.0.0002.00 " + RealExe() + "] START : "), 1) << Output();
    kill(watchdog, SIGKILL);
    kill(worker, SIGKILL);
    ASSERT_TRUE(WaitFor([&] { return !Alive(worker) && !Alive(watchdog); }));
    std::remove(dir_.file("qzserd.pid").c_str());
  }
}

// A rebuild may relink the program while it starts: the daemon starts once
// more from the image it runs, not from the file now at its path, keeps
// its name and serves with the caches off, and so does the worker its
// watchdog makes after a kill -9.
TEST_F(SerdTest, StartsAgainFromItsOwnImageWhenItsFileWasReplaced) {
  const std::string exe = dir_.file("qzserd");
  qztest::WriteFile(exe, qztest::ReadFile(RealExe()));
  ASSERT_EQ(chmod(exe.c_str(), 0755), 0);
  ASSERT_NO_FATAL_FAILURE(Start(exe, "", true));
  EXPECT_TRUE(IsSerd(Watchdog()));
  pid_t before = 0;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "the first worker" : "the worker after a kill -9");
    ASSERT_TRUE(WaitFor([&] { return Worker() != 0 && Worker() != before; })) << Output();
    const pid_t worker = Worker();
    EXPECT_TRUE(IsSerd(worker));
    std::string environ = qztest::ReadFile("/proc/" + std::to_string(worker) + "/environ");
    std::replace(environ.begin(), environ.end(), '\0', '\n');
    EXPECT_NE(environ.find("\nGLIBC_TUNABLES=glibc.malloc.tcache_count=0\n"), std::string::npos) << environ;
    ASSERT_TRUE(WaitFor([&] { return Exchange(port_, "") != "refused"; })) << Output();
    bool closed = false;
    EXPECT_EQ(Exchange(port_, "99001", &closed), "");
    EXPECT_TRUE(closed);
    if (round == 0) kill(worker, SIGKILL);
    before = worker;
  }
  // One start line of the program, one of the watchdog's new worker.
  EXPECT_EQ(Count(Output(), "] START : "), 2) << Output();
}

// The daemon's debug lines follow the switch file "_DEBUG_QZSERD" made and
// removed while it runs: a connection served while the file exists logs
// its line, one served after it was removed logs none.
TEST_F(SerdTest, DebugLinesFollowTheSwitchFileWhileTheDaemonRuns) {
  ASSERT_NO_FATAL_FAILURE(Start(RealExe()));
  const std::string flag = dir_.file("_DEBUG_QZSERD");
  for (int round = 0; round < 8; ++round) {
    const bool on = round % 2 == 1;
    if (on) qztest::WriteFile(flag, "");
    // Object code 99 has no service: the connection is closed after the line.
    const std::string code = "9900" + std::to_string(round);
    bool closed = false;
    EXPECT_EQ(Exchange(port_, code, &closed), "") << code;
    EXPECT_TRUE(closed) << code;
    ::unlink(flag.c_str());
    EXPECT_EQ(Count(Output(), "No service for command [" + code + "] from 127.0.0.1; closed.\n"), on ? 1 : 0)
        << code << Output();
  }
}

// Requests that are no message of the frame are closed without a byte, as
// a code without a service is: DB-procedure requests whose length word
// leaves no room for the compress flag every message starts with, login requests whose length word is beyond any message. A
// length within the frame but beyond MaxRequestBytes is still told 2111.
// A length word of 0 is a message without a body, not a malformed one: the
// DB-procedure request then lacks its items and is answered as such (1102).
TEST_F(SerdTest, MalformedRequestsAreClosedWithoutAByte) {
  ASSERT_NO_FATAL_FAILURE(Start(RealExe()));
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  struct Case {
    const char* name;
    std::string request;
    std::string reply;
  } cases[] = {
      {"60752, length 0", "60752" + be32(0), be32(1102) + be32(8) + be32(0) + be32(0)},
      {"60752, three bytes", "60752" + be32(3) + "abc", ""},
      {"10100, length 0xFFFFFFFF", "10100" + be32(0xFFFFFFFFu), ""},
      {"10100, length 200000000", "10100" + be32(200000000u), ""},
      {"10100, length 200000000 and bytes", "10100" + be32(200000000u) + std::string(1000, 'x'), ""},
      {"10100, length 40000000 (over MaxRequestBytes)", "10100" + be32(40000000u), be32(2111)},
  };
  for (const Case& c : cases) {
    bool closed = false;
    EXPECT_EQ(qztest::Hex(Exchange(port_, c.request, &closed)), qztest::Hex(c.reply)) << c.name;
    EXPECT_TRUE(closed) << c.name;
  }
  EXPECT_NE(Worker(), 0);
  EXPECT_TRUE(Alive(Worker()));
}

TEST_F(SerdTest, KilledWorkerIsRecordedAndReplacedAfterAPause) {
  ASSERT_NO_FATAL_FAILURE(Start(TestExe()));
  const pid_t watchdog = Watchdog();
  SlowReply first = Slow(port_, 0);
  ASSERT_EQ(first.ack, 0);
  ASSERT_EQ(static_cast<pid_t>(first.workerPid), Worker());

  ASSERT_EQ(kill(static_cast<pid_t>(first.workerPid), SIGKILL), 0);
  ASSERT_TRUE(WaitFor([&] { return !Alive(static_cast<pid_t>(first.workerPid)); }));
  ASSERT_TRUE(WaitFor([&] { return Slow(port_, 0).ack == 0; })) << Output();
  SlowReply again = Slow(port_, 0);
  EXPECT_EQ(again.ack, 0);
  EXPECT_NE(again.workerPid, first.workerPid);
  EXPECT_EQ(Watchdog(), watchdog);
  std::string history = qztest::ReadFile(dir_.file("runhistory.log"));
  EXPECT_EQ(Count(history, "qzserd restarted "), 1) << history;
  EXPECT_EQ(Count(Output(), "[12.4.0.0002.00 " + TestExe() + "] START : "), 2) << Output();
  // The watchdog's line names the worker it lost and how it ended.
  EXPECT_EQ(Count(Output(), ": ERR qzserd worker (process " + std::to_string(first.workerPid) +
                                ") ended: killed by signal 9 (SIGKILL); the watchdog starts a new one\n"),
            1)
      << Output();
}

// A port another program holds is not this daemon's: at the start the
// launcher says so and ends with 1 before anything runs; taken while the
// watchdog waits to replace a killed worker, the new worker's bind failure
// ends the whole daemon (watchdog, PID file) instead of a retry for ever.
TEST_F(SerdTest, PortInUseEndsTheDaemonAtItsStartOrAtAWorkersRestart) {
  // Close-on-exec, or the daemon would inherit the port.
  auto hold = [this] {
    int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port_);
    if (bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(holder, 8) != 0) {
      close(holder);
      return -1;
    }
    return holder;
  };
  const std::string taken = "cannot listen on port " + std::to_string(port_) + ": Address already in use";

  int holder = hold();
  ASSERT_GE(holder, 0);
  WriteIni("");
  EXPECT_EQ(Launch(TestExe(), {"-s", std::to_string(port_)}), 1) << Output();
  EXPECT_NE(Output().find("qzserd: " + taken), std::string::npos) << Output();
  struct stat st;
  EXPECT_NE(stat(dir_.file("qzserd.pid").c_str(), &st), 0) << "no PID file of a daemon that did not start";
  auto kids = ChildrenOf(getpid());
  EXPECT_EQ(std::count_if(kids.begin(), kids.end(), IsSerd), 0);
  close(holder);

  ASSERT_NO_FATAL_FAILURE(Start(TestExe()));
  const pid_t watchdog = Watchdog();
  const pid_t worker = Worker();
  ASSERT_NE(worker, 0);
  ASSERT_EQ(kill(worker, SIGKILL), 0);
  // The watchdog pauses a second before the next worker: the port is
  // taken meanwhile.
  ASSERT_TRUE(WaitFor([&] { return (holder = hold()) >= 0; })) << Output();
  EXPECT_TRUE(WaitFor([&] { return !Alive(watchdog); })) << Output();
  EXPECT_NE(Output().find("qzserd " + taken + "; qzserd ends"), std::string::npos) << Output();
  EXPECT_NE(stat(dir_.file("qzserd.pid").c_str(), &st), 0) << "the PID file of the ended daemon is removed";
  kids = ChildrenOf(getpid());
  EXPECT_EQ(std::count_if(kids.begin(), kids.end(), IsSerd), 0);
  close(holder);
}

TEST_F(SerdTest, InitialiseOnlyModeWorkerEndsAndIsStartedAgain) {
  WriteIni("");
  ASSERT_EQ(Launch(RealExe(), {"-s", std::to_string(port_), "-c"}), 0);
  ASSERT_TRUE(WaitFor([&] {
    return Count(qztest::ReadFile(dir_.file("runhistory.log")), "qzserd restarted ") >= 2;
  })) << Output();
  EXPECT_EQ(Exchange(port_, ""), "refused");
  EXPECT_GE(Count(Output(), ") ended: exited with status 1; the watchdog starts a new one\n"), 2) << Output();
}

struct PoolCase {
  const char* name;
  const char* system;
  int requests;
  std::uint32_t minPeak, maxPeak;  // requests seen running at once
  const char* logLine;
};

class SerdPoolTest : public SerdTest, public testing::WithParamInterface<PoolCase> {};

TEST_P(SerdPoolTest, ConcurrentSlowRequestsAreAllServed) {
  const PoolCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start(TestExe(), c.system));
  std::vector<std::future<SlowReply>> replies;
  for (int i = 0; i < c.requests; ++i) replies.push_back(std::async(std::launch::async, [&] { return Slow(port_, 1000); }));
  std::uint32_t peak = 0;
  for (auto& f : replies) {
    SlowReply r = f.get();
    EXPECT_EQ(r.ack, 0);
    peak = std::max(peak, r.peak);
  }
  EXPECT_GE(peak, c.minPeak);
  EXPECT_LE(peak, c.maxPeak);
  EXPECT_EQ(Count(Output(), c.logLine), 1) << Output();
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SerdPoolTest,
    testing::Values(
        // Two threads serve eight slow requests, never more than two at once.
        PoolCase{"PoolOfTwo", "UseThreadPool=true\nThreadPoolSize=2\n", 8, 2, 2, "UseThreadPool=true (1 BOOL)"},
        // A pool size of 0 falls back to 200 threads.
        PoolCase{"PoolSizeZero", "UseThreadPool=TRUE\nThreadPoolSize=0\n", 8, 3, 8, "ThreadPoolSize=[0] is not a usable count"},
        // Anything but TRUE is one thread per connection.
        PoolCase{"ThreadPerConnection", "UseThreadPool=yes\n", 8, 3, 8, "UseThreadPool=yes (0 BOOL)"}),
    [](const testing::TestParamInfo<PoolCase>& p) { return std::string(p.param.name); });

TEST_F(SerdTest, ManyConnectionsFromManyThreadsWithoutErrorInBothModes) {
  for (const char* system : {"UseThreadPool=TRUE\nThreadPoolSize=8\n", "UseThreadPool=FALSE\n"}) {
    SCOPED_TRACE(system);
    port_ = FreePort();
    ASSERT_NO_FATAL_FAILURE(Start(TestExe(), system));
    std::atomic<int> errors{0}, served{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 16; ++t) {
      clients.emplace_back([&] {
        for (int i = 0; i < 125; ++i) (Slow(port_, 0).ack == 0 ? served : errors)++;
      });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(errors.load(), 0);
    EXPECT_EQ(served.load(), 2000);
    TearDown();
    unlink(dir_.file("serd.out").c_str());
  }
}

TEST_F(SerdTest, DuringShutdownOnlyTheProbeIsAnsweredThenTheDaemonEnds) {
  ASSERT_NO_FATAL_FAILURE(Start(TestExe()));
  const pid_t watchdog = Watchdog();
  const pid_t worker = Worker();
  // A busy request holds the shutdown open until it is done.
  auto busy = std::async(std::launch::async, [&] { return Slow(port_, 8000); });
  ASSERT_TRUE(WaitFor([&] { return Slow(port_, 0).peak >= 2; }));
  qztest::WriteFile(dir_.file("qzserd.shutdown"), "infinite");

  // Acknowledgement 1330, then the reply frame with an empty string.
  const std::string answer("\x00\x00\x05\x32" "\x00\x00\x00\x08" "\x00\x00\x00\x00" "\x00\x00\x00\x00", 16);
  ASSERT_TRUE(WaitFor([&] { return Exchange(port_, "10130") == answer; }, 10s)) << Output();
  for (const char* request : {"20100", "97001", "99999", "ab123", "1013"}) {
    bool closed = false;
    EXPECT_EQ(Exchange(port_, request, &closed), "") << request;
    EXPECT_TRUE(closed) << request;
  }
  EXPECT_EQ(busy.get().ack, 0);
  // Once nothing is busy the watchdog is ended, and the worker with it.
  EXPECT_TRUE(WaitFor([&] { return !Alive(watchdog) && !Alive(worker); }, 20s)) << Output();
  EXPECT_EQ(Exchange(port_, ""), "refused");
}

}  // namespace
