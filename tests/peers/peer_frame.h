// The frame of the stand-in servers that speak the CNetMng framing to the
// connectors: one connection at a time on a loopback port written into
// <dir>/port, the request message parsed item by item, the files that
// follow it received whole, and each of them recorded in <dir>/received
// before the answer goes out (lines "REQ", "FILE", "FILEERR", "ACK").
//
//   class Conn : public qzpeer::FramedConn {
//     using FramedConn::FramedConn;
//     void Serve() { if (!ReadMessage()) return; Record("REQ " + Hex(msg_)); ... }
//   };
//   const int fd = qzpeer::ListenLoopback(dir, 0);
//   return qzpeer::ServeUntilIdle(fd, [](int c) { Conn(dir, c).Serve(); });
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "common/net/netmng.h"
#include "common/net/qznet.h"
#include "peer_files.h"

namespace qzpeer {

// Appends a line to the record <dir>/received.
inline void Record(const std::string& dir, const std::string& line) {
  if (FILE* f = std::fopen((dir + "/received").c_str(), "ab")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

// A big-endian 32-bit number.
inline std::uint32_t BE32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// A listening socket on 127.0.0.1 (the port, or one the system picks when
// it is 0) whose port is written into <dir>/port (whole, by a rename); -1
// when any step failed.
inline int ListenLoopback(const std::string& dir, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct sockaddr_in sa {};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  socklen_t len = sizeof sa;
  if (::bind(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<struct sockaddr*>(&sa), &len) != 0) {
    ::close(fd);
    return -1;
  }
  const std::string portFile = dir + "/port";
  if (!WriteAll(portFile + ".tmp", std::to_string(ntohs(sa.sin_port))) ||
      std::rename((portFile + ".tmp").c_str(), portFile.c_str()) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Serves the connections one at a time until none came for a minute (the
// test has gone): the exit status of the peer (1 when fd is not a socket).
template <class F>
int ServeUntilIdle(int fd, F serve) {
  if (fd < 0) return 1;
  for (;;) {
    struct pollfd p = {fd, POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0) return 0;
    const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    serve(c);
  }
}

// Serves the connections as they come until the process that started the
// peer is gone or none came for ten minutes: the exit status of the peer
// (1 when fd is not a socket). The parent is checked every five seconds.
template <class F>
int ServeWhileParent(int fd, F serve) {
  if (fd < 0) return 1;
  const pid_t parent = ::getppid();
  int idle = 0;
  for (;;) {
    struct pollfd p = {fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, 5000);
    if (ready < 0) return 0;
    if (ready == 0) {
      idle += 5;
      if (::getppid() != parent || idle >= 600) return 0;
      continue;
    }
    idle = 0;
    const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    serve(c);
  }
}

// One connection of a stand-in: the request message (code, length,
// compress flag, items) and the files after it.
class FramedConn {
 public:
  FramedConn(std::string dir, int fd) : dir_(std::move(dir)) {
    sock_.s = fd;
    net_ = new CNetMng(&sock_);
  }
  ~FramedConn() {
    delete net_;
    ::close(sock_.s);
  }
  FramedConn(const FramedConn&) = delete;
  FramedConn& operator=(const FramedConn&) = delete;

 protected:
  void Record(const std::string& line) const { qzpeer::Record(dir_, line); }

  // The whole request message into msg_, its code into code_; the items
  // are read from past the compress flag.
  bool ReadMessage() {
    unsigned char head[9];
    if (QNetReadStream(&sock_, head, 9) != 0) return false;
    code_ = static_cast<unsigned>(std::atoi(std::string(reinterpret_cast<char*>(head), 5).c_str()));
    const std::uint32_t length = BE32(head + 5);
    if (length > (16u << 20)) return false;
    std::string body(length, '\0');
    if (length > 0 && QNetReadStream(&sock_, body.data(), length) != 0) return false;
    msg_ = std::string(reinterpret_cast<char*>(head), 9) + body;
    at_ = 13;
    return true;
  }
  // A text item (length 0: "", and *isNull set).
  bool Text(std::string* out, bool* isNull = nullptr) {
    if (at_ + 4 > msg_.size()) return false;
    const std::uint32_t n = BE32(reinterpret_cast<const unsigned char*>(msg_.data()) + at_);
    at_ += 4;
    if (n > msg_.size() - at_) return false;
    *out = n == 0 ? std::string() : msg_.substr(at_, n - 1);
    if (isNull) *isNull = n == 0;
    at_ += n;
    return true;
  }
  bool Ulong(std::uint32_t* out) {
    if (at_ + 4 > msg_.size()) return false;
    *out = BE32(reinterpret_cast<const unsigned char*>(msg_.data()) + at_);
    at_ += 4;
    return true;
  }
  bool Sbyte(char* out) {
    if (at_ + 1 > msg_.size()) return false;
    *out = msg_[at_++];
    return true;
  }
  // Receives one file as sent (gzip chunks or plain) and records it:
  // "FILE <mode> [<chunk lengths, comma-separated>] <hex of the content>";
  // false when the connection broke inside it.
  bool File(std::string* content, bool recordChunks) {
    unsigned char w[4];
    std::uint32_t rc = QNetReadStream(&sock_, w, 4);
    if (rc != 0) {
      Record("FILEERR " + std::to_string(rc));
      return false;
    }
    const std::uint32_t mode = BE32(w);
    std::string chunks;
    if (mode == kQNetFileModeGzip) {
      std::string packed;
      for (;;) {
        char head[6] = {};
        if ((rc = QNetReadStream(&sock_, head, 5)) != 0) break;
        const long n = std::strtol(head, nullptr, 10);
        chunks += (chunks.empty() ? "" : ",") + std::to_string(n);
        if (n <= 0 || n > (1 << 20)) break;
        std::string piece(static_cast<std::size_t>(n), '\0');
        if ((rc = QNetReadStream(&sock_, piece.data(), static_cast<std::uint32_t>(n))) != 0) break;
        packed += piece;
      }
      if (rc != 0) {
        Record("FILEERR " + std::to_string(rc));
        return false;
      }
      const std::string gz = dir_ + "/in.gz", plain = dir_ + "/in.plain";
      WriteAll(gz, packed);
      if (QZUncompressFile(gz.c_str(), plain.c_str()) != 0) {
        Record("FILEERR gunzip");
        return false;
      }
      *content = ReadAll(plain);
      ::unlink(gz.c_str());
      ::unlink(plain.c_str());
    } else {
      if ((rc = QNetReadStream(&sock_, w, 4)) != 0) {
        Record("FILEERR " + std::to_string(rc));
        return false;
      }
      const std::uint32_t n = BE32(w);
      if (n > (16u << 20)) return false;
      content->assign(n, '\0');
      if (n > 0 && (rc = QNetReadStream(&sock_, content->data(), n)) != 0) {
        Record("FILEERR " + std::to_string(rc));
        return false;
      }
      chunks = std::to_string(n);
    }
    Record("FILE " + std::to_string(mode) + " " + (recordChunks ? chunks + " " : std::string()) + Hex(*content));
    return true;
  }
  // The acknowledgement, recorded first.
  void Ack(int code) {
    Record("ACK " + std::to_string(code));
    net_->SendAck(code);
  }

  std::string dir_;
  _jxsocket sock_{};
  CNetMng* net_ = nullptr;
  unsigned code_ = 0;
  std::string msg_;
  std::size_t at_ = 0;
};

}  // namespace qzpeer
