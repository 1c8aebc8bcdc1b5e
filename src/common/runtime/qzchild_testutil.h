// Test helper: runs a function in a forked child and hands back the text it
// returns, so that values a process computes once (paths from the environment)
// can be checked under several environments in one test program.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

namespace qztest {

// The child's text, or "<child failed>" when it did not finish within the time-out.
inline std::string InChild(const std::function<std::string()>& fn, int timeoutMs = 30000) {
  int fds[2];
  if (pipe(fds) != 0) return "<child failed>";
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid < 0) return "<child failed>";
  if (pid == 0) {
    close(fds[0]);
    std::string out = fn();
    std::size_t done = 0;
    while (done < out.size()) {
      ssize_t n = write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) _exit(2);
      done += static_cast<std::size_t>(n);
    }
    std::fflush(stdout);
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool ok = true;
  for (;;) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0) {
      ok = false;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  if (!ok) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<child failed>";
  return text;
}

}  // namespace qztest
