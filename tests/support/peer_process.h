// A stand-in peer program of the build (bin/<program>) in a process of its
// own, stopped by its id when the object goes. A peer writes the port it
// listens on into a file once it listens; the constructor waits for it.
//
//   qztest::PeerProcess peer("outside_system", {portFile, prefix, "l"}, portFile);
//   ASSERT_NE(peer.port(), 0);
//
// Most peers take a directory of their own as their first argument and
// keep their files there: the port ("port"), the record of what they
// received ("received") and the files that choose their next answers.
//
//   qztest::DirPeer bridge("companion_server", {"ejb"});
//   bridge.Set("ack", "4063");  ...  bridge.Record();
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "support/qztest.h"

namespace qztest {

// Starts a peer program that prints the port it listens on as its first
// output line (args[0] its path); *port is that port (0 when no line came
// within 20 seconds). The peer's process id, for the caller to stop.
inline pid_t StartPortPrintingPeer(std::vector<std::string> args, int* port) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  struct pollfd p {fds[0], POLLIN, 0};
  std::string text;
  char c;
  while (::poll(&p, 1, 20000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') text += c;
  ::close(fds[0]);
  *port = std::atoi(text.c_str());
  return pid;
}

class PeerProcess {
 public:
  // Starts bin/<program> with the arguments (argv[0] is argv0, or the
  // program's path when argv0 is empty) and waits up to 30 s for a port in
  // portFile (0 when none came).
  PeerProcess(const std::string& program, const std::vector<std::string>& args, const std::string& portFile,
              const std::string& argv0 = "") {
    const std::string exe = BinDir() + "/" + program;
    std::vector<std::string> all = {argv0.empty() ? exe : argv0};
    all.insert(all.end(), args.begin(), args.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (auto& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(exe.c_str(), argv.data());
      ::_exit(127);
    }
    WaitFor(
        [&] {
          port_ = std::atoi(ReadFile(portFile).c_str());
          return port_ != 0;
        },
        std::chrono::seconds(30));
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  ~PeerProcess() { Stop(); }

  // Ends the peer (SIGTERM) and reaps it; again is nothing.
  void Stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// A peer whose first argument is a directory of its own (a new one).
class DirPeer {
 public:
  explicit DirPeer(const std::string& program, std::vector<std::string> args = {})
      : process_(program, WithDir(dir_.path(), std::move(args)), dir_.file("port")) {}

  void Stop() { process_.Stop(); }
  int port() const { return process_.port(); }
  pid_t pid() const { return process_.pid(); }
  const TempDir& dir() const { return dir_; }
  std::string file(const std::string& name) const { return dir_.file(name); }

  // The whole record of the requests so far.
  std::string Record() const { return ReadFile(dir_.file("received")); }
  // The record so far, then forgotten.
  std::string TakeRecord() {
    const std::string r = Record();
    ::unlink(dir_.file("received").c_str());
    return r;
  }
  // The whole lines of the record since the last call.
  std::vector<std::string> Taken() {
    const std::string all = Record();
    std::vector<std::string> lines;
    std::size_t at = seen_;
    while (at < all.size()) {
      const std::size_t nl = all.find('\n', at);
      if (nl == std::string::npos) break;
      lines.push_back(all.substr(at, nl - at));
      at = nl + 1;
    }
    seen_ = at;
    return lines;
  }
  // A file of the peer's directory (one that chooses its next answers).
  void Set(const std::string& name, const std::string& content) const { WriteFile(dir_.file(name), content); }
  void Unset(const std::string& name) const { ::unlink(dir_.file(name).c_str()); }
  bool Has(const std::string& name) const { return ::access(dir_.file(name).c_str(), F_OK) == 0; }

 private:
  static std::vector<std::string> WithDir(const std::string& dir, std::vector<std::string> args) {
    args.insert(args.begin(), dir);
    return args;
  }

  TempDir dir_;  // before process_: made before the peer starts, removed after it stops
  PeerProcess process_;
  std::size_t seen_ = 0;
};

// The program directory of a test process that is a client of the peers:
// server.ini with the home (and home/tmp) and the log file "qz.log", and
// the client's debug switch file; CORVANE names it. A global environment,
// so it is made before the first call of the client reads its directory.
//
//   const auto* const kEnv = testing::AddGlobalTestEnvironment(new qztest::ClientProgramDir("_DEBUG_QZFORM"));
class ClientProgramDir : public ::testing::Environment {
 public:
  explicit ClientProgramDir(std::string debugSwitch) : debugSwitch_(std::move(debugSwitch)) {}
  void SetUp() override {
    dir = new TempDir;
    ::mkdir(dir->file("home").c_str(), 0700);
    ::mkdir(dir->file("home/tmp").c_str(), 0700);
    WriteFile(dir->file("server.ini"), "[SERVER]\nHOME=" + dir->file("home") + "\n[system]\nLEAVE_LOG_FILE=" +
                                           dir->file("qz.log") + "\n");
    WriteFile(dir->file(debugSwitch_), "");
    ::setenv("CORVANE", dir->path().c_str(), 1);
  }
  static inline TempDir* dir = nullptr;

 private:
  std::string debugSwitch_;
};

// The requests as a peer records them: a line "REQ " and the hex of the
// command code, the length word (compress flag and items), the flag 0 and
// the items; numbers big-endian, texts with their length and terminator
// ("" is the length 0 alone).
namespace rec {
inline std::string U(std::uint32_t v) {
  std::string b(4, '\0');
  b[0] = static_cast<char>(v >> 24);
  b[1] = static_cast<char>(v >> 16);
  b[2] = static_cast<char>(v >> 8);
  b[3] = static_cast<char>(v);
  return b;
}
inline std::string T(const std::string& s) {
  return s.empty() ? U(0) : U(static_cast<std::uint32_t>(s.size() + 1)) + s + '\0';
}
inline std::string Request(const char* code, std::initializer_list<std::string> items) {
  std::string payload;
  for (const auto& i : items) payload += i;
  return "REQ " + Hex(std::string(code) + U(static_cast<std::uint32_t>(4 + payload.size())) + U(0) + payload);
}
}  // namespace rec

}  // namespace qztest
