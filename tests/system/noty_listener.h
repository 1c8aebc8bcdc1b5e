// A TCP listener on loopback standing in for the clients of logged-in users
// (the receivers of workflow notifications), for tests of the engine's
// after-commit delivery: this server's record names base() as its port
// base, and notifications arrive at base + 13.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/runtime/workflow_noty.h"

class NotyListener {
 public:
  NotyListener() {
    for (int attempt = 0; attempt < 50 && base_ == 0; ++attempt) {
      fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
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
  std::uint32_t base() const { return base_; }

  // The notification records that arrived (waiting up to 10 seconds for the
  // expected number, then taking whatever else is waiting).
  std::vector<VYNT_WORKFLOW> Records(std::size_t expected) {
    std::vector<VYNT_WORKFLOW> out;
    struct pollfd p {fd_, POLLIN, 0};
    while (::poll(&p, 1, out.size() < expected ? 10000 : 200) == 1) {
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
      if (data.size() != static_cast<std::size_t>(VY_NOTYHEADER_SIZE + VYNT_WORKFLOW_SIZE)) continue;
      EXPECT_EQ(data.substr(22, 14), std::string("NT_WORKFLOW\0\0\0", 14));
      VYNT_WORKFLOW r{};
      csMakeWorkflowNoty('W', reinterpret_cast<const unsigned char*>(data.data()) + VY_NOTYHEADER_SIZE, &r);
      out.push_back(r);
    }
    return out;
  }

 private:
  int fd_ = -1;
  std::uint32_t base_ = 0;
};

