// What the TCP session tests share: the reply bytes the recording peer
// answers with, the texts an operation hands back taken and freed, and the
// fixture of a case with the session object and its own files.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/session_tcp.h"
#include "common/runtime/cipher_keys.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/string_crypt.h"
#include "support/client_temp_test.h"
#include "support/qztest.h"
#include "support/recording_peer.h"

namespace qztcptest {

// The peer's shorthand (RecordingPeer, Request, U32, Str, kEmptyReply).
using namespace qztest::peer_cases;

inline constexpr auto Session = &qztest::PeerSession;
inline constexpr auto PathsXML = &qztest::PeerPathsXML;

// The session's key and member as every command starts with them.
inline const std::string kKeyUser = Str("key-1") + Str("QZLM000001");
inline const std::string kSvr = Str("QZSVR00001");
// An acknowledgement with an empty message.
inline std::string Ack(std::uint32_t code) { return U32(code) + PeerMessage(Str("")); }

// A record set "QZT" of rows "R".
inline std::string RS(const std::string& rows) {
  return "<QZRECORDSET NAME=\"QZT\" RECORD=\"R\"><QZRECBODY>" + rows + "</QZRECBODY></QZRECORDSET>";
}

// A text handed back, freed ("<null>" for none).
inline std::string Take(char*& p) {
  std::string s = p != nullptr ? p : "<null>";
  VyFree(p);
  p = nullptr;
  return s;
}
// A file handed back by its path: its body, the file and the path freed.
inline std::string TakeFile(char*& p) {
  if (p == nullptr) return "<null>";
  std::string s = qztest::ReadFile(p);
  ::unlink(p);
  VyFree(p);
  p = nullptr;
  return s;
}

// A row of a request table: the peer's reply and the files it sends with
// it, the call (session text, output), the code and the text it hands
// back, the command, its items after the session's key and member, and the
// bodies of the files the call sent.
struct RequestCase {
  const char* what;
  std::string reply;
  int files;
  std::function<long(CQZSessionTCP&, const char*, char**)> call;
  long rc;
  std::string out;
  std::uint32_t command;
  std::string items;
  std::vector<std::string> bodies;
};

// Each row against a peer of its own: the code, the text, the one request
// in golden bytes and the bodies of its files.
inline void ExpectRequests(CQZSessionTCP& tcp, const std::vector<RequestCase>& cases) {
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingPeer peer({{c.reply, c.files}});
    char* out = nullptr;
    EXPECT_EQ(c.call(tcp, qztest::PeerSession(peer.port()).c_str(), &out), c.rc);
    EXPECT_EQ(Take(out), c.out);
    auto r = peer.Requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(qztest::Hex(r[0].message), qztest::Hex(qztest::PeerRequest(c.command, kKeyUser + c.items)));
    std::vector<std::string> bodies;
    for (const auto& b : r[0].bodies) bodies.push_back(b.content);
    EXPECT_EQ(bodies, c.bodies);
  }
}

// A row of the argument checks: the call and the code it is refused with.
struct RefusalCase {
  const char* what;
  std::function<long()> call;
  long rc;
};

// A row of a table of calls and the codes they give.
struct CodeCase {
  const char* what;
  long rc;
  std::function<long()> call;
};

// Each row refused with its code; *out (when given) left null.
inline void ExpectRefusals(const std::vector<RefusalCase>& cases, char* const* out) {
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), c.rc);
    if (out != nullptr) {
      EXPECT_EQ(*out, nullptr);
    }
  }
}

// One operation of a golden-bytes table: the reply the peer gives (and its
// number of files), the call with the session text and the peer's port, the
// code it must return, the request it must send (items after the command
// code) with the bodies of its files, and the check of what it handed back.
struct GoldenCall {
  const char* name;
  std::string reply;
  int files;
  std::function<long(const std::string& session, std::uint32_t port)> call;
  long rc;
  std::uint32_t code;
  std::string items;
  std::vector<std::string> bodies;
  std::function<void()> check = [] {};
};

// Each row against a peer of its own: its code, its one request in golden
// bytes and the bodies of its files (with listedBodiesOnly, only when the row
// lists some), then password(row, request message), then the row's check.
inline void ExpectGoldenCalls(const std::vector<GoldenCall>& rows, bool listedBodiesOnly,
                              const std::function<void(const GoldenCall&, const std::string&)>& password) {
  for (const GoldenCall& g : rows) {
    SCOPED_TRACE(g.name);
    RecordingPeer peer({{g.reply, g.files}});
    const std::string session = qztest::PeerSession(peer.port());
    EXPECT_EQ(g.call(session, peer.port()), g.rc);
    auto r = peer.Requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(qztest::Hex(r[0].message), qztest::Hex(qztest::PeerRequest(g.code, g.items)));
    if (!listedBodiesOnly || !g.bodies.empty()) {
      ASSERT_EQ(r[0].bodies.size(), g.bodies.size());
      for (std::size_t i = 0; i < g.bodies.size(); ++i) EXPECT_EQ(r[0].bodies[i].content, g.bodies[i]) << i;
    }
    password(g, r[0].message);
    g.check();
  }
}

// A case of the TCP operations: the session object, a directory for the
// case's own files, and (ClientTempFilesTest) no client temporary file left
// behind.
class TcpOpsCase : public qztest::ClientTempFilesTest {
 protected:
  explicit TcpOpsCase(bool bReceived) : ClientTempFilesTest(bReceived) {}
  // A file of the case's own directory with the body given.
  std::string File(const std::string& name, const std::string& body) {
    const std::string p = files_.file(name);
    qztest::WriteFile(p, body);
    return p;
  }

  qztest::TempDir files_;
  CQZSessionTCP tcp_;
};

// A case of the operations that send passwords: the installation's cipher
// keys in place for the case, the session object and a directory for the
// case's own files.
class KeyedTcpCase : public ::testing::Test {
 protected:
  void SetUp() override {
    keyFile_ = qztest::InstallCipherKeys(keys_.path());
    QZSetCipherKeyFile(keyFile_.c_str());
  }
  void TearDown() override { QZSetCipherKeyFile(nullptr); }
  // A password as the session sends it, enciphered under the case's keys.
  static std::string Enciphered(const char* plain) {
    char out[QZ_CRYPT_TEXT_SIZE] = "";
    EXPECT_EQ(EncryptLongString(plain, out), 0u);
    return out;
  }
  // A file of the case's own directory with the body given.
  std::string File(const std::string& name, const std::string& body) {
    const std::string p = files_.file(name);
    qztest::WriteFile(p, body);
    return p;
  }

  qztest::TempDir keys_, files_;
  CQZSessionTCP tcp_;
  std::string keyFile_;
};

}  // namespace qztcptest
