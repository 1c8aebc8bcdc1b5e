// The facade's rows that do not simply forward to one transport operation of
// their own name, as one table of (method, protocol) -> what the transport
// received and the result: the delegating rows and the shorter overloads
// (the full form with its defaults goes out), the rows whose transports'
// operations are named or called differently, and the rows only one
// transport carries out (the other sends nothing and answers its fixed
// code). The TCP side is a recording peer of the command protocol that
// answers every command with the code 4321; the SOAP side a recording HTTP
// peer that answers every request without a fault.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "client/dispatcher/sa_settings.h"
#include "client/session.h"
#include "common/net/http_testing.h"
#include "common/runtime/qzmemory.h"
#include "support/qztest.h"
#include "support/recording_peer.h"
#include "support/soap_test_messages.h"

namespace {

using qztest::soap::Reply;

// The TCP request in short: the command code and its printable texts.
std::string TcpShape(const std::string& message) {
  std::string out = message.substr(0, 5);
  std::string run;
  for (std::size_t i = 13; i <= message.size(); ++i) {
    const char c = i < message.size() ? message[i] : '\0';
    if (std::isprint(static_cast<unsigned char>(c)) != 0) {
      run += c;
      continue;
    }
    if (!run.empty() && c == '\0') out += "|" + run;
    run.clear();
  }
  return out;
}

// The SOAP request in short: the method and its parameters with their
// values (the session text as "S", a file list by its count).
std::string SoapShape(const std::string& request) {
  const std::string body = qztest::soap::BodyOf(request);
  std::size_t at = body.find("<SOAP-ENV:Body>");
  if (at == std::string::npos) return "<no body>";
  at = body.find('<', at + 15);
  const std::size_t nameEnd = body.find_first_of(" >", at);
  const std::string method = body.substr(at + 1, nameEnd - at - 1);
  const std::string close = "</" + method + ">";
  const std::size_t end = body.find(close, at);
  std::string out = method + "(";
  std::size_t p = body.find('>', at) + 1;
  bool first = true;
  while (p < end) {
    p = body.find('<', p);
    if (p == std::string::npos || p >= end) break;
    const std::size_t ne = body.find_first_of(" >/", p);
    const std::string name = body.substr(p + 1, ne - p - 1);
    const std::size_t gt = body.find('>', p);
    std::string value;
    std::size_t next = gt + 1;
    if (body[gt - 1] != '/') {
      const std::string tail = "</" + name + ">";
      const std::size_t e = body.find(tail, gt);
      value = body.substr(gt + 1, e - gt - 1);
      next = e + tail.size();
    }
    if (name == "SessionInfoXML") value = "S";
    out += (first ? "" : ", ") + name + "=" + value;
    first = false;
    p = next;
  }
  return out + ")";
}

void WhatEachTransportReceives() {
{
              qztest::TempDir dir;
              ::setenv("CORVANE_CLIENT_TEMP", dir.file("ctmp").c_str(), 1);
              constexpr int kAnswers = 40;
              std::vector<qztest::RecordingPeer::Answer> answers(kAnswers, {qztest::PeerU32(4321), 0});
              qztest::RecordingPeer tcp(answers);
              httptest::HttpPeer http([](const std::string&) { return httptest::Reply{Reply("<R/>")}; });
              SetURI(http.url("/soap").c_str());
              std::string session, tag;
              const char* s = nullptr;
              const long port = static_cast<long>(tcp.port());
              CQZSession facade;
              char* o[8] = {};
              char*& o1 = o[0];
              char*& o2 = o[1];
              long n = 0;
              char buffer[1024] = "";
              struct Case {
                const char* method;
                std::function<long()> call;
                // what TCP received and its code; what SOAP received and its code
                const char* tcp;
                long tcpRc;
                const char* soap;
                long soapRc;
              };
              const std::vector<Case> cases = {
#include "session_facade_transports_cases.inc"
              };
              std::vector<std::pair<long, std::string>> soapSeen;
              std::vector<long> tcpCodes;
              for (std::size_t i = 0; i < cases.size(); ++i) {
                const Case& c = cases[i];
                SCOPED_TRACE(c.method);
                // The call's own key (and login id) tells its TCP requests apart.
                tag = "key-" + std::to_string(i);
                session = "<SESSIONINFO KEY=\"" + tag +
                          "\" USERID=\"QZLM000001\" SERVERID=\"QZSVR00001\" IP=\"127.0.0.1\" PORT=\"" +
                          std::to_string(tcp.port()) + "\"/>";
                s = session.c_str();
                for (int protocol : {1, 2}) {
                  SetProtocol(protocol);
                  const std::size_t httpBefore = http.requests().size();
                  const long rc = c.call();
                  for (char*& p : o) {
                    VyFree(p);
                    p = nullptr;
                  }
                  if (protocol == 1) {
                    EXPECT_EQ(http.requests().size(), httpBefore) << "nothing over SOAP under protocol 1";
                    EXPECT_EQ(rc, c.tcpRc) << "TCP";
                    tcpCodes.push_back(rc);
                  } else {
                    const std::vector<std::string> all = http.requests();
                    const std::string got = all.size() == httpBefore ? "-" : SoapShape(all.back());
                    EXPECT_LE(all.size(), httpBefore + 1) << "one request at most";
                    EXPECT_EQ(got, c.soap) << "SOAP";
                    EXPECT_EQ(rc, c.soapRc) << "SOAP";
                    soapSeen.emplace_back(rc, got);
                  }
                }
              }
              // The peer's remaining answers: connections that send nothing.
              const int taken = tcp.Connections();
              for (int k = taken; k < kAnswers; ++k) {
                const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                struct sockaddr_in sa {};
                sa.sin_family = AF_INET;
                sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                sa.sin_port = htons(static_cast<std::uint16_t>(tcp.port()));
                if (fd >= 0 && ::connect(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) == 0)
                  ::shutdown(fd, SHUT_WR);
                if (fd >= 0) ::close(fd);
              }
              const std::vector<qztest::RecordingPeer::Request> requests = tcp.Requests();
              EXPECT_LT(taken, kAnswers) << "the peer had answers enough";
              std::set<const qztest::RecordingPeer::Request*> unkeyed;
              // The TCP requests of each call, by its key, the key shown as K.
              for (std::size_t i = 0; i < cases.size(); ++i) {
                SCOPED_TRACE(cases[i].method);
                const std::string mark = "key-" + std::to_string(i);
                std::string shapes;
                for (const auto& r : requests) {
                  std::string shape = TcpShape(r.message);
                  const std::size_t k = shape.find("|" + mark);
                  if (k == std::string::npos ||
                      (k + 1 + mark.size() < shape.size() && shape[k + 1 + mark.size()] != '|'))
                    continue;
                  shape.replace(k + 1, mark.size(), "K");
                  shapes += (shapes.empty() ? "" : " + ") + shape;
                }
                // The logins carry no session: their requests come without a key.
                if (shapes.empty() && std::strncmp(cases[i].method, "LoginByPKI", 10) == 0) {
                  for (const auto& r : requests) {
                    const std::string shape = TcpShape(r.message);
                    if (shape.find("|key-") == std::string::npos && !unkeyed.count(&r)) {
                      unkeyed.insert(&r);
                      shapes = "without a key: " + shape.substr(0, 5);
                      break;
                    }
                  }
                }
                if (shapes.empty()) shapes = "-";
                EXPECT_EQ(shapes, cases[i].tcp) << "TCP";
                if (std::getenv("QZ_TRANSPORTS_RECORD") != nullptr)
                  std::printf("ROW\t%s\t%s\t%ld\t%s\t%ld\n", cases[i].method, shapes.c_str(), tcpCodes[i],
                              soapSeen[i].second.c_str(), soapSeen[i].first);
              }
              SetProtocol(1);
}
}

TEST(FacadeTransports, WhatEachTransportReceivesPerMethodAndProtocol) {
  EXPECT_EQ(qztest::RunInChild(WhatEachTransportReceives), 0);
}

}  // namespace
