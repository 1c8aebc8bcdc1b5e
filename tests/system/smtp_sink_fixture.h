// The SMTP sink of tests/peers as a child process of a test: it listens on a
// loopback port (read from its first output line), serves a number of
// connections one after another and writes each session and message into
// a directory of its own.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/peer_process.h"
#include "support/qztest.h"

namespace qztest {

// Starts the sink with its records in outDir and the further options
// (--count N, --refuse ADDR, ...); *port is the port of its first output
// line (0 when none came within 20 seconds). The sink's process id.
inline pid_t StartSmtpSink(const std::string& outDir, const std::vector<std::string>& options, int* port) {
  std::vector<std::string> args = {BinDir() + "/smtp_sink", "--out", outDir};
  args.insert(args.end(), options.begin(), options.end());
  return StartPortPrintingPeer(args, port);
}

class SmtpSinkProcess {
 public:
  // moreArgs: further sink options (--refuse ADDR, --fail-sessions N, ...).
  explicit SmtpSinkProcess(int count, const std::vector<std::string>& moreArgs = {}) {
    std::vector<std::string> options = {"--count", std::to_string(count)};
    options.insert(options.end(), moreArgs.begin(), moreArgs.end());
    pid_ = StartSmtpSink(dir_.path(), options, &port_);
  }
  ~SmtpSinkProcess() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  SmtpSinkProcess(const SmtpSinkProcess&) = delete;
  SmtpSinkProcess& operator=(const SmtpSinkProcess&) = delete;

  int port() const { return port_; }
  // The message of session n ("" when none came), asked for after the
  // sending call has returned.
  std::string Message(int n) const { return Read("message-" + std::to_string(n) + ".eml"); }
  // The dialogue of session n ("" when there was no session n).
  std::string Session(int n) const { return Read("session-" + std::to_string(n) + ".txt"); }
  // The RCPT TO addresses of session n, ';'-separated in their order.
  std::string Recipients(int n) const {
    std::string out;
    const std::string s = Session(n);
    const std::string key = "C: RCPT TO: <";
    for (std::size_t at = s.find(key); at != std::string::npos; at = s.find(key, at + 1)) {
      const std::size_t end = s.find('>', at);
      if (!out.empty()) out += ';';
      out += s.substr(at + key.size(), end - at - key.size());
    }
    return out;
  }

 private:
  // The sink writes each line before it answers: once the sending call has
  // returned, what the client saw is on disk.
  std::string Read(const std::string& name) const {
    const std::string f = dir_.file(name);
    return std::filesystem::exists(f) ? ReadFile(f) : "";
  }

  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A message with its MIME boundary replaced by "BOUNDARY": the whole
// message in a comparable form.
inline std::string WithoutBoundary(std::string m) {
  const std::string key = "boundary=";
  const std::size_t at = m.find(key);
  if (at == std::string::npos) return m;
  const std::string b = m.substr(at + key.size(), m.find("\r\n", at) - at - key.size());
  for (std::size_t p = 0; (p = m.find(b, p)) != std::string::npos;) m.replace(p, b.size(), "BOUNDARY");
  return m;
}

}  // namespace qztest
