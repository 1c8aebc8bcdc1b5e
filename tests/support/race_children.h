// Racing child processes that are forked once and then run many rounds.
//
// A race test runs the same contended step many times: two (or more)
// processes act on one row at the same moment and exactly one may win.
// Forking fresh children each round makes every child build its process
// state anew (under the sanitizers a large share of the round); these
// children are forked once, with what the parent has set up (a loaded query
// catalogue, the login memory, the cipher keys), and then take one round at
// a time over a pipe.
//
//   CQZQuery catalogue;                      // inherited by the children
//   qztest::RaceChildren race({[&](std::uint64_t proc) { return Complete(proc, 11); },
//                              [&](std::uint64_t proc) { return Complete(proc, 11); }});
//   for (std::uint64_t proc = 1000; proc < 1300; ++proc) {
//     Build(proc);
//     std::vector<std::uint32_t> codes = race.Round(proc);   // in job order
//     ...
//   }
//
// In each round every child is handed the round's argument and reports
// ready; only when all are ready does one write to a shared pipe release
// them together, so the jobs start as closely as fresh children waiting on
// one pipe would. The result of a job is its 32-bit code. Whatever the
// parent has pending (buffered output, work queued to run after a commit)
// must be done before the object is made, or every child does it again.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

namespace qztest {

class RaceChildren {
 public:
  using Job = std::function<std::uint32_t(std::uint64_t arg)>;
  // The code of a child that died, answered nothing in time or could not be
  // started; no job returns it.
  static constexpr std::uint32_t kNoAnswer = 0xFFFFFFFFu;

  // Forks one child per job. limit bounds how long a round may take before
  // its children are counted as hanging (they are then killed).
  explicit RaceChildren(std::vector<Job> jobs, std::chrono::seconds limit = std::chrono::seconds(120))
      : limit_(limit) {
    // A child that died must show as a failed round, not end this process
    // with SIGPIPE on the next write to it.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &oldPipe_);
    std::fflush(nullptr);
    if (::pipe(go_) != 0) {
      ADD_FAILURE() << "pipe: " << errno;
      go_[0] = go_[1] = -1;
      return;
    }
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      Child c;
      int toChild[2], fromChild[2];
      if (::pipe(toChild) != 0) {
        ADD_FAILURE() << "pipe: " << errno;
        break;
      }
      if (::pipe(fromChild) != 0) {
        ADD_FAILURE() << "pipe: " << errno;
        ::close(toChild[0]);
        ::close(toChild[1]);
        break;
      }
      c.pid = ::fork();
      if (c.pid == 0) {
        ::sigaction(SIGPIPE, &oldPipe_, nullptr);
        // The other children's pipes stay open only in the parent, so that
        // each child sees its own command pipe end.
        for (const Child& other : children_) {
          ::close(other.command);
          ::close(other.answer);
        }
        ::close(toChild[1]);
        ::close(fromChild[0]);
        ::close(go_[1]);
        Serve(jobs[i], toChild[0], fromChild[1], go_[0]);
      }
      ::close(toChild[0]);
      ::close(fromChild[1]);
      c.command = toChild[1];
      c.answer = fromChild[0];
      if (c.pid < 0) {
        ADD_FAILURE() << "fork: " << errno;
        ::close(c.command);
        ::close(c.answer);
        break;
      }
      children_.push_back(c);
    }
    ::close(go_[0]);
    go_[0] = -1;
    if (children_.size() != jobs.size()) Stop(true);
  }

  ~RaceChildren() {
    Stop(false);
    ::sigaction(SIGPIPE, &oldPipe_, nullptr);
  }
  RaceChildren(const RaceChildren&) = delete;
  RaceChildren& operator=(const RaceChildren&) = delete;

  // One round: every job runs with arg, all released at once; their codes
  // in job order (kNoAnswer for a child that died or hangs; the children
  // are then stopped and every later round answers kNoAnswer).
  std::vector<std::uint32_t> Round(std::uint64_t arg) {
    std::vector<std::uint32_t> out(children_.size(), kNoAnswer);
    if (children_.empty()) return out;
    bool ok = true;
    for (const Child& c : children_) ok = ok && WriteAll(c.command, &arg, sizeof arg);
    for (const Child& c : children_) {
      char ready = 0;
      ok = ok && ReadAll(c.answer, &ready, 1, limit_);
    }
    if (ok) {
      const std::vector<char> go(children_.size(), 'g');
      ok = WriteAll(go_[1], go.data(), go.size());
    }
    for (std::size_t i = 0; ok && i < children_.size(); ++i) {
      std::uint32_t code = kNoAnswer;
      if (ReadAll(children_[i].answer, &code, sizeof code, limit_)) {
        out[i] = code;
      } else {
        ok = false;
      }
    }
    if (!ok) {
      ADD_FAILURE() << "a racing child died or did not answer within " << limit_.count() << " s";
      Stop(true);
      std::fill(out.begin(), out.end(), kNoAnswer);
    }
    return out;
  }

 private:
  struct Child {
    pid_t pid = -1;
    int command = -1;  // the parent's end: round arguments to the child
    int answer = -1;   // the parent's end: ready byte and code from the child
  };

  // The child's loop: an argument, ready, the shared go byte, the job, its
  // code; ends when the parent closes the command pipe.
  [[noreturn]] static void Serve(const Job& job, int command, int answer, int go) {
    std::uint64_t arg = 0;
    while (ReadAll(command, &arg, sizeof arg, std::chrono::seconds(-1))) {
      const char ready = 'r';
      char g = 0;
      if (!WriteAll(answer, &ready, 1) || !ReadAll(go, &g, 1, std::chrono::seconds(-1))) break;
      const std::uint32_t code = job(arg);
      std::fflush(nullptr);
      if (!WriteAll(answer, &code, sizeof code)) break;
    }
    std::fflush(nullptr);
    ::_exit(0);
  }

  static bool WriteAll(int fd, const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
      const ssize_t w = ::write(fd, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }
  // Reads exactly n bytes; false at the end of the pipe, on an error or
  // after limit without data (a negative limit waits without end).
  static bool ReadAll(int fd, void* data, std::size_t n, std::chrono::seconds limit) {
    char* p = static_cast<char*>(data);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (n > 0) {
      int wait = -1;
      if (limit.count() >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        wait = static_cast<int>(left.count());
      }
      struct pollfd pfd {fd, POLLIN, 0};
      const int ready = ::poll(&pfd, 1, wait);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      const ssize_t r = ::read(fd, p, n);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      p += r;
      n -= static_cast<std::size_t>(r);
    }
    return true;
  }

  // Ends the children: closing their command pipes lets idle ones leave;
  // kill (after a failure) ends them at once. Each is reaped.
  void Stop(bool kill) {
    for (Child& c : children_) {
      if (kill && c.pid > 0) ::kill(c.pid, SIGKILL);
      ::close(c.command);
      ::close(c.answer);
    }
    for (Child& c : children_) {
      if (c.pid > 0) ::waitpid(c.pid, nullptr, 0);
    }
    children_.clear();
    if (go_[1] >= 0) ::close(go_[1]);
    go_[1] = -1;
  }

  std::chrono::seconds limit_;
  struct sigaction oldPipe_ {};
  int go_[2] = {-1, -1};
  std::vector<Child> children_;
};

}  // namespace qztest
