// Test helpers of the cross-server requests of the engine (sub-process
// creation, downloads): the program directory with two servers, the second
// at a loopback peer's address, the peer that answers the login and keeps
// what else is posted, and the multipart answers it gives.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/net/http_testing.h"
#include "server/support/server_info.h"
#include "support/qztest.h"

namespace wmulti_test {

inline const std::string kB = "MIME_boundary_F84482F7-4B3D-4087-82FC-AAA5AB4488A6";

// An HTTP answer of the SOAP text and the files as multipart parts.
inline std::string MimeReply(const std::vector<std::string>& parts) {
  std::string body = "MIME-Version: 1.0\r\nContent-Type: Multipart/Related; boundary=" + kB + "; type=text;xml\r\n\r\n";
  for (std::size_t i = 0; i < parts.size(); ++i)
    body += "--" + kB + "\r\nContent-ID: <wfileid" + std::to_string(i) + ">\r\n\r\n" + parts[i] + "\r\n\r\n";
  return "HTTP/1.0 200 OK\r\n\r\n" + body + "--" + kB + "--\r\n";
}

// A big-endian 32-bit number.
inline std::string Be32(std::uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}

// The program directory (CORVANE) of a process with two servers: 0000001001
// the master, 0000001002 a server at the peer's port with the login
// peeradmin; TEMP set when withTemp, the servers' IP address 127.0.0.1 when
// withAddress.
inline void InstallTwoServers(const qztest::TempDir& dir, int port, bool withTemp, bool withAddress) {
  ::mkdir(dir.file("dat").c_str(), 0700);
  ::mkdir(dir.file("home").c_str(), 0700);
  if (withTemp) ::mkdir(dir.file("tmp").c_str(), 0700);
  qztest::WriteFile(dir.file("server.ini"), "[SERVER]\nHOME=" + dir.file("home") + "\n" +
                                                (withTemp ? "TEMP=" + dir.file("tmp") + "\n" : std::string()));
  ::setenv("CORVANE", dir.path().c_str(), 1);
  ::setenv("CORVANE_CLIENT_TEMP", dir.file("ctmp").c_str(), 1);
  SERVERINFO servers[2];
  std::memset(servers, 0, sizeof servers);
  std::strcpy(servers[0].szServerID, "0000001001");
  std::strcpy(servers[0].szUniqueServerID, "SRV0001001");
  if (withAddress) std::strcpy(servers[0].szIPAddress, "127.0.0.1");
  servers[0].Type = QZ_SERVER_TYPE_MASTER;
  std::strcpy(servers[1].szServerID, "0000001002");
  std::strcpy(servers[1].szUniqueServerID, "SRV0001002");
  if (withAddress) std::strcpy(servers[1].szIPAddress, "127.0.0.1");
  servers[1].Type = 'S';
  std::strcpy(servers[1].szLoginID, "peeradmin");
  std::strcpy(servers[1].szPassword, "s3cret");
  std::snprintf(servers[1].szURI, sizeof servers[1].szURI, "http://127.0.0.1:%d/qz/soap", port);
  ASSERT_EQ(WriteServerInfoToFile(2, servers), 0u);
}

// A peer server: the login answers session "SK-1"; every other request is
// kept and answered with `answer`.
class LoginPeer {
 public:
  explicit LoginPeer(std::string answer)
      : answer_(std::move(answer)), peer_([this](const std::string& req) {
          if (req.find("TavikLogin") != std::string::npos)
            return httptest::Reply{"HTTP/1.0 200 OK\r\n\r\n<SessionInfoXML>SK-1</SessionInfoXML>", false};
          std::lock_guard<std::mutex> lock(mu_);
          posted_.push_back(req);
          return httptest::Reply{answer_, false};
        }) {}

  int port() const { return static_cast<int>(peer_.port()); }
  // The requests posted after the login.
  std::vector<std::string> Posted() {
    std::lock_guard<std::mutex> lock(mu_);
    return posted_;
  }

 private:
  std::string answer_;
  std::mutex mu_;
  std::vector<std::string> posted_;
  httptest::HttpPeer peer_;
};

// A peer server that answers every request with `answer` and counts the
// requests that name the method (read while it still serves: atomic).
class CountingPeer {
 public:
  CountingPeer(std::string method, std::string answer)
      : method_(std::move(method)), answer_(std::move(answer)), peer_([this](const std::string& req) {
          if (req.find(method_) != std::string::npos) ++posts_;
          return httptest::Reply{answer_, false};
        }) {}

  int port() const { return static_cast<int>(peer_.port()); }
  int posts() const { return posts_.load(); }

 private:
  std::string method_, answer_;
  std::atomic<int> posts_{0};
  httptest::HttpPeer peer_;
};

}  // namespace wmulti_test
