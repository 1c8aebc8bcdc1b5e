// Test helpers shared by unit and system tests.
#pragma once

#include <functional>
#include <initializer_list>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/runtime/cipher_keys.h"
#include "common/runtime/string_crypt.h"
#include "peers/peer_files.h"

namespace qztest {

// A fresh private directory (0700) removed with everything below it when the
// object goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const;

 private:
  std::string path_;
};

// Writes text to a file, replacing it; fails the test on error.
void WriteFile(const std::string& path, const std::string& text);
// Whole content of a file, or "" when it cannot be read.
std::string ReadFile(const std::string& path);
// True when something is at the path (stat succeeds).
inline bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Directory of the built programs (qzoraexe, qzserd, test peers).
std::string BinDir();
// Root of the source tree (db/, tests/).
std::string SourceDir();

// Connection string of the private PostgreSQL cluster that `make test`
// starts (environment QZ_TEST_PGDSN), or "" when none runs.
std::string PgDsn();
// The role of PgDsn() (its "user=" value), "qz" when it names none.
std::string PgUser();
// The connection string of the cluster's administrator role "postgres" in
// the database of PgDsn(); "" when no cluster runs. The programs' role owns
// only the schema "public" and is no superuser: what a test needs beyond
// that (a schema of its own, a look at roles and databases) goes through the
// administrator, never through the programs' role.
std::string PgAdminDsn();
// Runs SQL as the administrator (psql, stopping at the first error): ""
// when it succeeded, else psql's messages.
std::string PgAdminExec(const std::string& sql);
// Runs SQL with psql on a connection string: "" when it succeeded (the rows
// of its queries, unaligned with '|' between columns and one line each, in
// *rows when given), else psql's messages.
std::string Psql(const std::string& dsn, const std::string& sql, std::string* rows = nullptr);
// A fresh schema of the programs' role for a test (an earlier one of the
// name is dropped with what it holds); "" or psql's messages.
std::string PgCreateSchema(const std::string& schema);

// Runs body in a forked child process (for state a process keeps once, such
// as cached settings). Test failures inside body are reported by the child;
// the result is 0 when body ran without one, 1 after a failure, and -1 when
// the child did not end within timeoutSeconds (it is then killed).
int RunInChild(const std::function<void()>& body, int timeoutSeconds = 60);

// Runs body in a forked child (RunInChild) whose CORVANE names the program
// directory dir, for settings and roots a process reads once; a failure in
// body, or a child that does not end, fails the calling test.
void RunWithProgramDir(const std::string& dir, const std::function<void()>& body);

// A program directory of its own for a test: server.ini names the
// directory's "home" as the home directory, followed by serverIni; with
// systemIni, home/system/qzsystem.ini holds it. Run executes checks in a
// child whose program directory it is (RunWithProgramDir).
class ProgramDir {
 public:
  explicit ProgramDir(const std::string& serverIni = "");
  ProgramDir(const std::string& serverIni, const std::string& systemIni);

  const std::string& path() const { return dir_.path(); }
  std::string file(const std::string& name) const { return dir_.file(name); }
  void Run(const std::function<void()>& checks) const { RunWithProgramDir(dir_.path(), checks); }

 private:
  TempDir dir_;
};

// Live (not zombie) processes below this one, parents before children. Test
// programs that start daemons make themselves the daemons' subreaper, so the
// detached processes come back to them and are found here.
std::vector<pid_t> Descendants();

// Kills (SIGKILL) the processes which() lists and reaps this process's ended
// children, 20 ms later, until which() lists none (at most 100 rounds).
void KillUntilGone(const std::function<std::vector<pid_t>()>& which = Descendants);

// A loopback TCP port for a server a test starts. Ports come in blocks of 16
// below the kernel's ephemeral range (so no outgoing connection of a
// concurrent test takes one before the server listens), and each block is
// held for the life of the test process by a lock file under
// /tmp/qztest-ports, so concurrent test programs never receive the same
// block; a server may use its port plus up to 15. Each of the 16 ports was
// free when returned, with no connection left in TIME_WAIT on it.
std::uint32_t FreeLoopbackPort();

// Runs a program (argv[0] is its path) with standard output and error
// appended to outputFile, and waits for it; its wait status.
int RunAndWait(const std::vector<std::string>& argv, const std::string& outputFile);

// Runs a program (argv[0] is its path) in a program directory: CORVANE and
// CORVANEDIR name it and it is the working directory; each of env is set
// too, and standard output and error are appended to the directory's file
// outputName. Waits for it: its exit status, -1 when it did not exit.
int RunInProgramDir(const std::string& dir, const std::vector<std::string>& argv, const std::string& outputName,
                    const std::vector<std::pair<std::string, std::string>>& env = {});

// Sets an environment variable for as long as it lives (the programs this
// process starts meanwhile inherit it), then removes it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) { setenv(name, value.c_str(), 1); }
  ~ScopedEnv() { unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
};

// While it lives, the programs this process starts pause ms between the
// tries of QNetOpen (QZ_TEST_NET_RETRY_PAUSE_MS, read by the test build)
// instead of two seconds: for a case whose peer is down on purpose, which
// then sees the same tries and the same failure without waiting out ten
// seconds per connection. Started programs keep the setting; this process
// reads it once, at its first retry.
class ShortNetRetries : public ScopedEnv {
 public:
  explicit ShortNetRetries(int ms = 50) : ScopedEnv("QZ_TEST_NET_RETRY_PAUSE_MS", std::to_string(ms)) {}
};

// The bytes as lower-case hexadecimal digits, two a byte (golden-byte
// comparisons show where two byte strings differ); the peers' own.
using qzpeer::Hex;

// The bytes of the values given, each its low eight bits: expected wire
// bytes written out in a test.
inline std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

// Polls f every 50 ms until it is true or the limit has passed; f's last
// answer.
template <class F>
bool WaitFor(F f, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return f();
}

// The regular files left anywhere under dir once the server has had time
// to remove them: a server removes the files of a request after its reply
// has gone out, so a client can read the reply before they are gone. Polls
// until none is left or the limit has passed.
std::vector<std::string> FilesLeftUnder(const std::string& dir,
                                        std::chrono::milliseconds limit = std::chrono::seconds(30));

// Gives a program directory the cipher key file of an installation
// ("dat/qzcipher.key", fresh random keys, mode 0600) unless it has one
// already; the file's path. Every program of the directory reads its keys
// from there; a test process that uses the ciphers for it points itself at
// the file with QZSetCipherKeyFile.
inline std::string InstallCipherKeys(const std::string& programDir) {
  const std::string dat = programDir + "/dat";
  mkdir(dat.c_str(), 0700);
  const std::string path = dat + "/qzcipher.key";
  if (access(path.c_str(), F_OK) != 0) (void)QZCreateCipherKeyFile(path.c_str());
  return path;
}

// A password as the client library sends it: enciphered under the
// installation's string key (the process must point at the key file,
// QZSetCipherKeyFile).
inline std::string EncipheredPassword(const std::string& password) {
  char text[QZ_CRYPT_TEXT_SIZE] = "";
  return EncryptLongString(password.c_str(), text) == 0 ? std::string(text) : std::string("not-enciphered");
}

// The same under the key of another installation's key file; the process
// keeps its own key file afterwards.
inline std::string EncipheredPasswordFor(const std::string& keyFile, const std::string& password) {
  const std::string own = QZCipherKeyFilePath();
  QZSetCipherKeyFile(keyFile.c_str());
  std::string text = EncipheredPassword(password);
  QZSetCipherKeyFile(own.c_str());
  return text;
}

// The text escaped for an XML attribute value (&, <, > and the double
// quote).
inline std::string XmlAttr(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Sets the process's time zone (TZ) for one test and restores it
// afterwards.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTZ() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTZ(const ScopedTZ&) = delete;
  ScopedTZ& operator=(const ScopedTZ&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

}  // namespace qztest
