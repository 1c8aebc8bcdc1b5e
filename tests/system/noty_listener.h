// A TCP listener on loopback standing in for the clients of logged-in users
// (the receivers of workflow notifications), for tests of the engine's
// after-commit delivery and of the folder service's kick-out notices: this
// server's record names base() as its port base, and notifications arrive
// at base + 13. Each must carry the expected kind in its header
// ("NT_WORKFLOW" unless ExpectKind names another, as "FORCE_CHECKOUT").
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/runtime/workflow_noty.h"

class NotyListener {
 public:
  NotyListener() {
    for (int attempt = 0; attempt < 50 && base_ == 0; ++attempt) {
      fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd_);
        continue;
      }
      socklen_t len = sizeof a;
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
      const int port = ntohs(a.sin_port);
      if (port > 13) {
        base_ = static_cast<std::uint32_t>(port - 13);
      } else {
        ::close(fd_);
      }
    }
    ::listen(fd_, 32);
  }
  ~NotyListener() { ::close(fd_); }
  NotyListener(const NotyListener&) = delete;
  NotyListener& operator=(const NotyListener&) = delete;
  std::uint32_t base() const { return base_; }
  // The notification kind every later notice must carry.
  void ExpectKind(const std::string& kind) { kind_ = kind; }

  // The 3011-byte records that arrived, as sent (waiting as Records does).
  std::vector<std::string> RawRecords(std::size_t expected) {
    std::vector<std::string> out;
    int received = 0;
    VYNT_WORKFLOW r{};
    std::string raw;
    while ((received = Next(out.size() < expected ? 10000 : 200, &r, &raw)) != 0) {
      if (received > 0) out.push_back(raw);
    }
    return out;
  }

  // The notification records that arrived (waiting up to 10 seconds for the
  // expected number, then taking whatever else is waiting).
  std::vector<VYNT_WORKFLOW> Records(std::size_t expected) {
    std::vector<VYNT_WORKFLOW> out;
    int received = 0;
    VYNT_WORKFLOW r{};
    while ((received = Next(out.size() < expected ? 10000 : 200, &r)) != 0) {
      if (received > 0) out.push_back(r);
    }
    return out;
  }

  // The process ids of the notifications that arrived within the wait (and
  // within half a second of each other after the first).
  std::vector<std::uint32_t> ProcIDs(std::chrono::milliseconds wait) {
    std::vector<std::uint32_t> out;
    int received = 0;
    VYNT_WORKFLOW r{};
    while ((received = Next(static_cast<int>(wait.count()), &r)) != 0) {
      if (received > 0) out.push_back(r.ulProcID);
      wait = std::chrono::milliseconds(500);
    }
    return out;
  }

 private:
  // Accepts one connection within timeoutMs and reads its record: 1 with a
  // whole notification in *r, -1 for a connection that brought something
  // else (a failed expectation), 0 when none came.
  int Next(int timeoutMs, VYNT_WORKFLOW* r, std::string* raw = nullptr) {
    struct pollfd p {fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1) return 0;
    const int c = ::accept(fd_, nullptr, nullptr);
    std::string data;
    char buf[8192];
    struct pollfd q {c, POLLIN, 0};
    while (::poll(&q, 1, 5000) == 1) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(c);
    EXPECT_EQ(data.size(), static_cast<std::size_t>(VY_NOTYHEADER_SIZE + VYNT_WORKFLOW_SIZE));
    if (data.size() != static_cast<std::size_t>(VY_NOTYHEADER_SIZE + VYNT_WORKFLOW_SIZE)) return -1;
    EXPECT_EQ(data.substr(22, kind_.size() + 1), kind_ + '\0');
    if (raw != nullptr) *raw = data.substr(VY_NOTYHEADER_SIZE);
    *r = VYNT_WORKFLOW{};
    csMakeWorkflowNoty('W', reinterpret_cast<const unsigned char*>(data.data()) + VY_NOTYHEADER_SIZE, r);
    return 1;
  }

  int fd_ = -1;
  std::uint32_t base_ = 0;
  std::string kind_ = "NT_WORKFLOW";
};

