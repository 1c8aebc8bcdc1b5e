/*
 * Gives tests scratch directories, database access through psql, processes of their own, and free
 * ports. Much of it forks: the child runs a test body or execs a program, and the parent waits for
 * it and turns the wait status into a result or a gtest failure. The database helpers end in Psql,
 * where an empty string means success and other text is the error. ProgramDir runs its checks
 * through RunWithProgramDir and RunInChild, so environment changes stay in the child.
 * FreeLoopbackPort keeps state across calls: a mutex and the lock files it holds until the process
 * ends.
 */
#include "support/qztest.h"

#include "support/own_process.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/wait.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>

namespace qztest {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the six X's in this buffer, so afterwards
  // tmpl itself is the directory's name.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qztest.XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed for " << tmpl;
  }
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  ASSERT_TRUE(out.good()) << "cannot write " << path;
  out << text;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string BinDir() { return QZ_TEST_BIN_DIR; }
std::string SourceDir() { return QZ_TEST_SOURCE_DIR; }

std::string PgDsn() {
  const char* dsn = std::getenv("QZ_TEST_PGDSN");
  return dsn ? dsn : "";
}

namespace {

// The value of "key=" in a connection string, "" when absent; the position
// of the item in *at (npos when absent).
std::string DsnValue(const std::string& dsn, const std::string& key, std::size_t* at) {
  for (std::size_t pos = 0; pos < dsn.size();) {
    while (pos < dsn.size() && dsn[pos] == ' ') ++pos;
    const std::size_t end = std::min(dsn.find(' ', pos), dsn.size());
    // Matching only at the start of an item keeps "dbuser=x" from answering for "user". In
    // "host=/tmp user=bob" the second item has pos 10 and end 18, so the value starts at 15 and is
    // 18 - 10 - 4 - 1 = 3 characters long.
    if (dsn.compare(pos, key.size() + 1, key + "=") == 0) {
      *at = pos;
      return dsn.substr(pos + key.size() + 1, end - pos - key.size() - 1);
    }
    pos = end;
  }
  *at = std::string::npos;
  return "";
}

}  // namespace

std::string PgUser() {
  std::size_t at = 0;
  std::string user = DsnValue(PgDsn(), "user", &at);
  // A missing "user=" and an empty one both give "qz", so the position is not looked at here.
  return user.empty() ? "qz" : user;
}

std::string PgAdminDsn() {
  std::string dsn = PgDsn();
  if (dsn.empty()) return "";
  std::size_t at = 0;
  const std::string user = DsnValue(dsn, "user", &at);
  // The position, not the value, tells whether the item is there: "user=" with nothing after it
  // gives an empty value but is still replaced below, not added a second time.
  if (at == std::string::npos) return dsn + " user=postgres";
  // 5 is the length of "user=", so "user=bob" has 5 + 3 = 8 characters replaced and the rest of
  // the string stays as it was.
  return dsn.replace(at, 5 + user.size(), "user=postgres");
}

std::string PgAdminExec(const std::string& sql) {
  const std::string dsn = PgAdminDsn();
  if (dsn.empty()) return "no cluster (QZ_TEST_PGDSN not set)";
  return Psql(dsn, sql);
}

std::string Psql(const std::string& dsn, const std::string& sql, std::string* rows) {
  int out[2];
  if (pipe(out) != 0) return "pipe failed";
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    // Rows and error messages share one pipe; the exit status decides later which of the two the
    // text is.
    dup2(out[1], 2);
    close(out[0]);
    close(out[1]);
    // -X keeps a user's psqlrc from changing the output, and ON_ERROR_STOP turns a failed
    // statement into a non-zero exit. Raising client_min_messages first keeps notices, such as
    // those of "drop ... if exists", out of the rows.
    execlp("psql", "psql", dsn.c_str(), "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-c",
           "set client_min_messages = warning", "-c", sql.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent must drop its own write end, or the read loop would never see end of file. After a
  // failed fork this also makes the loop end at once, with status still -1.
  close(out[1]);
  std::string text;
  char buf[4096];
  // The pipe is drained before waitpid: a child with more output than the pipe holds would
  // otherwise block on writing while the parent waits for it to exit.
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) != 0;) {
    if (n > 0) {
      text.append(buf, static_cast<std::size_t>(n));
    } else if (errno != EINTR) {
      break;
    }
  }
  close(out[0]);
  int status = -1;
  if (pid > 0) waitpid(pid, &status, 0);
  if (pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    if (rows) *rows = text;
    return "";
  }
  return text.empty() ? "psql failed" : text;
}

std::string PgCreateSchema(const std::string& schema) {
  // psql sends both statements as one -c string, which runs as a single transaction, so a failed
  // create also undoes the drop.
  return PgAdminExec("drop schema if exists " + schema + " cascade; create schema " + schema + " authorization " +
                     PgUser());
}

int RunInChild(const std::function<void()>& body, int timeoutSeconds) {
  // Text still buffered at the fork would be copied into the child and printed twice, since the
  // child flushes its streams too.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return -1;
  }
  if (pid == 0) {
    body();
    // _exit runs no exit handlers or static destructors and flushes no stdio, so the child's
    // output has to be flushed by hand.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  int status = 0;
  // With WNOHANG, 0 means the child is still running; its pid, or -1 on an error, ends the loop.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A child that died from a signal gives -1, the same result as a timeout.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void RunWithProgramDir(const std::string& dir, const std::function<void()>& body) {
  EXPECT_EQ(RunInChild([&] {
              ::setenv("CORVANE", dir.c_str(), 1);
              body();
            }),
            0);
}

ProgramDir::ProgramDir(const std::string& serverIni) {
  std::filesystem::create_directories(dir_.file("home"));
  // serverIni comes right after the HOME line, so its lines belong to [SERVER] until it opens a
  // section of its own.
  WriteFile(dir_.file("server.ini"), "[SERVER]\nHOME=" + dir_.file("home") + "\n" + serverIni);
}

ProgramDir::ProgramDir(const std::string& serverIni, const std::string& systemIni) : ProgramDir(serverIni) {
  std::filesystem::create_directories(dir_.file("home/system"));
  WriteFile(dir_.file("home/system/qzsystem.ini"), systemIni);
}

// Returns true where the test body is to run. A test S.T first gets here unmarked, starts this
// program again with the filter S.T and the mark S.T, and gets false; in the new process name and
// mark agree and it gets true.
bool InOwnProcess(int timeoutSeconds) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info == nullptr) return true;
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  constexpr const char* kMark = "QZ_TEST_OWN_PROCESS";
  if (const char* mark = std::getenv(kMark); mark != nullptr && name == mark) return true;

  char exe[4096];
  // readlink adds no terminator, so one byte is kept free for it.
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) {
    ADD_FAILURE() << "cannot find this program to run " << name << " in a process of its own";
    return false;
  }
  exe[n] = '\0';
  const std::string filter = "--gtest_filter=" + name;
  const std::string markVar = std::string(kMark) + "=" + name;
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // An inherited mark is dropped so that the one added below is the only one getenv can find.
    if (std::strncmp(*e, kMark, std::strlen(kMark)) != 0) env.emplace_back(*e);
  }
  env.push_back(markVar);
  // These pointers lead into the strings of env, so env must be complete before they are taken and
  // must stay unchanged until execve.
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {exe, const_cast<char*>(filter.c_str()), nullptr};
  std::fflush(stdout);
  std::fflush(stderr);
  std::printf("[ own process ] %s runs alone in a new process\n", name.c_str());
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return false;
  }
  if (pid == 0) {
    ::execve(exe, argv, envp.data());
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << name << " did not end within " << timeoutSeconds << " s in its own process";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << name << " failed in its own process (output above), wait status " << status;
  }
  // False even after a pass: the body has already run in the other process and must not run again
  // here.
  return false;
}

std::vector<pid_t> Descendants() {
  std::map<pid_t, pid_t> parent;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      // Names that are not numbers, such as "self", become 0 and are skipped.
      pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
      if (pid <= 0) continue;
      std::ifstream f("/proc/" + std::string(e->d_name) + "/stat");
      std::string line;
      std::getline(f, line);
      // The program name stands in parentheses and may itself hold spaces or ')', so fields are
      // counted from the last ')'. "42 (a b) S 7" leaves "S 7": state S, parent 7. A process that
      // has just ended gives an empty line and is skipped.
      std::size_t close = line.rfind(')');
      if (close == std::string::npos || close + 2 > line.size()) continue;
      std::istringstream rest(line.substr(close + 2));
      char state = 0;
      pid_t ppid = 0;
      rest >> state >> ppid;
      if (state != 'Z') parent[pid] = ppid;
    }
    closedir(d);
  }
  std::vector<pid_t> out;
  // The search goes one generation at a time, which puts parents before children: with 100 as this
  // process, 101 its child and 102 a child of 101, the rounds add 101, then 102, then nothing.
  std::vector<pid_t> frontier = {getpid()};
  while (!frontier.empty()) {
    std::vector<pid_t> next;
    for (const auto& [pid, ppid] : parent) {
      for (pid_t p : frontier) {
        if (ppid == p) next.push_back(pid);
      }
    }
    out.insert(out.end(), next.begin(), next.end());
    frontier = next;
  }
  return out;
}

// The asserts return early from this function, so *status is written only once the program has
// been started and waited for. It is a raw wait status.
void RunDisabledCase(const char* name, int* status) {
  char self[4096];
  const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(len, 0);
  self[len] = '\0';
  std::string filter = std::string("--gtest_filter=") + name;
  char disabled[] = "--gtest_also_run_disabled_tests";
  char* argv[] = {self, filter.data(), disabled, nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, self, nullptr, nullptr, argv, environ), 0);
  ASSERT_EQ(waitpid(pid, status, 0), pid);
}

int RunAndWait(const std::vector<std::string>& argv, const std::string& outputFile) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int log = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(log, 1);
    dup2(log, 2);
    execv(args[0], args.data());
    _exit(127);
  }
  // Stays -1 when fork fails. Otherwise the caller gets the raw status, where exit code 1 reads as
  // 256, unlike RunInProgramDir, which decodes it.
  int status = -1;
  if (pid > 0) waitpid(pid, &status, 0);
  return status;
}

int RunInProgramDir(const std::string& dir, const std::vector<std::string>& argv, const std::string& outputName,
                    const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::string output = dir + "/" + outputName;
  pid_t pid = fork();
  if (pid == 0) {
    setenv("CORVANE", dir.c_str(), 1);
    setenv("CORVANEDIR", dir.c_str(), 1);
    // Set after the two directory variables, so an entry of env can override them.
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    int log = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(log, 1);
    dup2(log, 2);
    // The log is opened before this because its path may be relative to the old working directory.
    // A relative argv[0], however, is looked up from dir.
    if (chdir(dir.c_str()) != 0) _exit(126);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void KillUntilGone(const std::function<std::vector<pid_t>()>& which) {
  for (int round = 0; round < 100; ++round) {
    // The list is taken anew each round, since processes may be started or reparented between
    // listing and killing.
    std::vector<pid_t> pids = which();
    if (pids.empty()) break;
    for (pid_t p : pids) kill(p, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // This reaps every ended child of the process, so a caller's later waitpid on one of them
    // finds nothing.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }
}

namespace {

// Without SO_REUSEADDR: a port that an earlier holder of its block left
// with connections in TIME_WAIT is refused by a bind without it (which the
// tests' own listeners do), so such a block is passed over until they end.
bool LoopbackPortBindable(std::uint32_t port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// The first port of the kernel's ephemeral range (32768 when unreadable).
std::uint32_t EphemeralLow() {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  std::uint32_t low = 0;
  // The floor of 12000 leaves at least (12000 - 10000) / 16 = 125 blocks, so the caller never
  // takes a remainder by zero.
  if (!(in >> low) || low < 12000) low = 32768;
  return low;
}

}  // namespace

std::uint32_t FreeLoopbackPort() {
  constexpr std::uint32_t kBlock = 16;
  constexpr std::uint32_t kFirst = 10000;
  static std::mutex mu;
  static std::vector<int> held;  // lock files kept open for the process's life
  std::lock_guard<std::mutex> lock(mu);
  // With 32768 this is 22768 / 16 = 1423 blocks; the last one starts at 32752 and ends at 32767,
  // just below the range.
  const std::uint32_t blocks = (EphemeralLow() - kFirst) / kBlock;
  const char* dir = "/tmp/qztest-ports";
  mkdir(dir, 01777);
  // mkdir's mode is cut by the umask, so it is set again to let test programs of other users
  // create lock files here.
  chmod(dir, 01777);
  // A random start keeps concurrent programs from all trying the same blocks first; the loop wraps
  // around and tries each block once.
  std::uint32_t start = static_cast<std::uint32_t>(std::random_device{}()) % blocks;
  for (std::uint32_t i = 0; i < blocks; ++i) {
    const std::uint32_t port = kFirst + ((start + i) % blocks) * kBlock;
    const std::string name = std::string(dir) + "/" + std::to_string(port);
    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    // flock belongs to the open file, not to the process, so a block handed out by an earlier call
    // in this process is refused here as well.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      continue;
    }
    bool bindable = true;
    // Probed only under the lock, so two programs using this function do not disturb each other's
    // binds on the same block.
    for (std::uint32_t k = 0; k < kBlock && bindable; ++k) bindable = LoopbackPortBindable(port + k);
    if (!bindable) {
      close(fd);
      continue;
    }
    held.push_back(fd);
    return port;
  }
  // No block could be had; 0 is no port a server can be reached on, so callers can test for it.
  return 0;
}

std::vector<std::string> FilesLeftUnder(const std::string& dir, std::chrono::milliseconds limit) {
  const auto files = [&dir] {
    std::vector<std::string> out;
    std::error_code ec;
    // Files may vanish during the walk, so the calls that report through ec are used; an error,
    // such as a missing directory, ends the walk with what was found so far.
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file(ec)) out.push_back(it->path().string());
    }
    return out;
  };
  WaitFor([&] { return files().empty(); }, limit);
  // Listed once more rather than returning WaitFor's answer, so a failing test can name the files
  // that stayed.
  return files();
}

}  // namespace qztest
