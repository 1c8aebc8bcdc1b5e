#include "client/capi.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "common/runtime/qzerror.h"
#include "support/qztest.h"

namespace {

std::string U32(std::uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}
// A reply message: length, compress word 0, payload.
std::string Message(const std::string& payload) {
  return U32(static_cast<std::uint32_t>(4 + payload.size())) + U32(0) + payload;
}
std::string Str(const std::string& s) { return s.empty() ? U32(0) : U32(static_cast<std::uint32_t>(s.size() + 1)) + s + '\0'; }

// A one-connection server: records what the client sends up to the end of
// its message, then writes the canned reply and closes.
class OneShotServer {
 public:
  explicit OneShotServer(std::string reply) : reply_(std::move(reply)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(fd_, 1);
    thread_ = std::thread([this] {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char head[9];
      std::size_t got = 0;
      while (got < 9) {
        ssize_t n = read(c, head + got, 9 - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      request_.assign(head, got);
      if (got == 9) {
        std::uint32_t size = 0;
        std::memcpy(&size, head + 5, 4);
        size = ntohl(size);
        std::string body(size, '\0');
        std::size_t at = 0;
        while (at < size) {
          ssize_t n = read(c, body.data() + at, size - at);
          if (n <= 0) break;
          at += static_cast<std::size_t>(n);
        }
        request_ += body.substr(0, at);
      }
      (void)!write(c, reply_.data(), reply_.size());
      close(c);
    });
  }
  ~OneShotServer() {
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  std::uint32_t port() const { return port_; }
  std::string Request() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  int fd_ = -1;
  std::uint32_t port_ = 0;
  std::string reply_;
  std::string request_;
  std::thread thread_;
};

// The request of a peer command: code, length, compress word 1, the texts
// and the number in order; the reply's outputs by position.
TEST(CCapi, RequestBytesAndTypedOutputs) {
  OneShotServer server(U32(0) + Message(Str("SUB") + Str("abc") + U32(7) + U32(2) + U32(2) + std::string("xy")));
  CCapi capi;
  ASSERT_EQ(capi.setConnInfo("127.0.0.1", server.port()), 0u);
  capi.setCommand(10155);
  capi.addInputParam("QZUT000001", 0);
  capi.addInputParam("DESKTOP", 0);
  capi.addInputParam(static_cast<ULONG>(3));
  capi.addInputParam(static_cast<const char*>(nullptr), 0);
  EXPECT_EQ(capi.sendAndRecv(), 0u);
  EXPECT_EQ(server.Request(), "10155" + U32(4 + 15 + 12 + 4 + 4) + U32(1) + Str("QZUT000001") + Str("DESKTOP") +
                                  U32(3) + U32(0));
  ASSERT_EQ(capi.getOutParamCount(), 3u);
  char text[8];
  EXPECT_EQ(capi.getOutParamValue(0, text, sizeof text), 0u);
  EXPECT_STREQ(text, "abc");
  ULONG v = 0;
  EXPECT_EQ(capi.getOutParamValue(1, &v), 0u);
  EXPECT_EQ(v, 7u);
  EXPECT_EQ(capi.getOutParam(2)->value, "xy");
  EXPECT_EQ(capi.getOutParamValue(3, &v), QZ_OUT_OF_RANGE);
  char last[256];
  ULONG port = 0;
  CCapi::GetLastServer(last, sizeof last, &port);
  EXPECT_STREQ(last, "127.0.0.1");
  EXPECT_EQ(port, server.port());
}

// A refusal is the result and carries no outputs; 3104 still carries its
// text.
TEST(CCapi, AcknowledgementsWithAndWithoutOutputs) {
  {
    OneShotServer server(U32(2520) + U32(8) + U32(0) + U32(0));
    CCapi capi;
    ASSERT_EQ(capi.setConnInfo("127.0.0.1", server.port()), 0u);
    capi.setCommand(10155);
    EXPECT_EQ(capi.sendAndRecv(), QZ_UNAUTHORIZED_ACCESS);
    EXPECT_EQ(capi.getOutParamCount(), 0u);
  }
  {
    OneShotServer server(U32(3104) + U32(4 + 6 + 13) + U32(0) + Str("S") + Str("10.0.0.1"));
    CCapi capi;
    ASSERT_EQ(capi.setConnInfo("127.0.0.1", server.port()), 0u);
    capi.setCommand(10100);
    EXPECT_EQ(capi.sendAndRecv(), QZ_ALREADY_LOGIN_OTHER_PLACE);
    char text[32];
    ASSERT_EQ(capi.getOutParamValue(0, text, sizeof text), 0u);
    EXPECT_STREQ(text, "10.0.0.1");
  }
}

// No port, no address, nobody listening.
TEST(CCapi, ConnectionRefusals) {
  CCapi capi;
  EXPECT_EQ(capi.setConnInfo("127.0.0.1", 0), E_NO_SERVER_PORT);
  EXPECT_EQ(capi.setConnInfo("", 7201), E_NO_SERVER_ADDRESS);
  EXPECT_EQ(capi.setConnInfo(nullptr, 7201), E_NO_SERVER_ADDRESS);
  CCapi unconnected;
  EXPECT_NE(unconnected.sendAndRecv(), 0u);
}

}  // namespace
