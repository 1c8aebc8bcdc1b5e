// The administration locks and folder updates over TCP against the
// recording peer: every request in golden bytes with the files it sends,
// the record set or holder handed back, and the refusals made before any
// connection. No "_qzsautil1" or received file outlives a case.
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/session_tcp.h"
#include "client/session_tcp_peer_test.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "support/qztest.h"
#include "support/client_temp_test.h"
#include "support/recording_peer.h"

namespace {

using namespace qztcptest;

std::string FileReply(std::uint32_t ack, const std::string& body) {
  return U32(ack) + PeerMessage(Str("C")) + PeerPlainFile(body);
}

class FolderOps : public qztest::ClientTempFilesTest {
 protected:
  CQZSessionTCP tcp_;
};

const char* kGroups = "<QZRECORDSET NAME=\"QZUserGroups\"><QZRECBODY/></QZRECORDSET>";

// (operation, the server's answer) -> result, the text handed back, the
// command with its items and the files it sent.
TEST_F(FolderOps, RequestsInGoldenBytes) {
  const std::string held = "<QZRECORDSET NAME=\"QZCheckOutUsers\"/>";
  const std::vector<RequestCase> cases = {
      {"folder held by another", FileReply(QZ_ERROR_ALREADY_CHECKOUT, held), 0,
       [](CQZSessionTCP& t, const char* s, char** o) { return t.CheckOutFolder(s, false, "QZSVR00007", 42, o); },
       QZ_ERROR_ALREADY_CHECKOUT, held, 55161, kSvr + U32('X') + Str("QZCheckOutUsers") + U32('O') + U32(42), {}},
      {"folder forced and granted: nothing handed back", U32(0) + PeerMessage(Str("")), 0,
       [](CQZSessionTCP& t, const char* s, char** o) { return t.CheckOutFolder(s, true, "QZSVR00001", 43, o); }, 0,
       "<null>", 55161, kSvr + U32('X') + Str("QZCheckOutUsers") + U32('F') + U32(43), {}},
      {"folder check-in names the session's server", FileReply(QZ_ERROR_ALREADY_CHECKOUT, held), 0,
       [](CQZSessionTCP& t, const char* s, char**) { return t.CheckInFolder(s, "QZSVR00007", 44); },
       QZ_ERROR_ALREADY_CHECKOUT, "<null>", 55161, kSvr + U32('X') + Str("QZCheckOutUsers") + U32('I') + U32(44), {}},
      {"user groups forced", U32(0) + PeerMessage(Str("")), 1,
       [](CQZSessionTCP& t, const char* s, char** o) { return t.CheckOutGroups(s, "USERGROUP", kGroups, true, o); },
       0, "<null>", 55812, U32('F') + U32('G') + Str("QZUserGroups") + U32('X') + U32(1), {kGroups}},
      {"role groups held by another", FileReply(QZ_ERROR_ALREADY_CHECKOUT, held), 1,
       [](CQZSessionTCP& t, const char* s, char** o) { return t.CheckOutGroups(s, "ROLEGROUP", kGroups, false, o); },
       QZ_ERROR_ALREADY_CHECKOUT, held, 55812, U32('O') + U32('R') + Str("QZRoleGroups") + U32('X') + U32(1),
       {kGroups}},
      {"hierarchies checked in", U32(0) + PeerMessage(Str("")), 1,
       [](CQZSessionTCP& t, const char* s, char**) { return t.CheckInGroups(s, "USERGROUPHIERARCHY", kGroups); }, 0,
       "<null>", 55812, U32('I') + U32('H') + Str("QZUserGroupHierarchies") + U32('X') + U32(1), {kGroups}},
      {"the server without the command", U32(6007) + PeerMessage(Str("")), 1,
       [](CQZSessionTCP& t, const char* s, char**) { return t.CheckInGroups(s, "USERGROUP", kGroups); }, 6007,
       "<null>", 55812, U32('I') + U32('G') + Str("QZUserGroups") + U32('X') + U32(1), {kGroups}},
      {"system configuration held by another, unforced", U32(0) + PeerMessage(Str("S") + Str("QZLM000009")), 0,
       [](CQZSessionTCP& t, const char* s, char** o) { return t.CheckOutSystemConfiguration(s, false, o); }, 0,
       "QZLM000009", 55180, kSvr + U32('O'), {}},
      {"system configuration forced", U32(0) + PeerMessage(Str("S") + Str("QZLM000001")), 0,
       [](CQZSessionTCP& t, const char* s, char** o) { return t.CheckOutSystemConfiguration(s, true, o); }, 0,
       "QZLM000001", 55180, kSvr + U32('F'), {}},
      {"system configuration refused: nothing stored", U32(QZ_UNAUTHORIZED_FULL_ACCESS) + PeerMessage(Str("")), 0,
       [](CQZSessionTCP& t, const char* s, char** o) { return t.CheckOutSystemConfiguration(s, false, o); },
       QZ_UNAUTHORIZED_FULL_ACCESS, "<null>", 55180, kSvr + U32('O'), {}},
      {"system configuration checked in", U32(0) + PeerMessage(Str("S") + Str("QZLM000001")), 0,
       [](CQZSessionTCP& t, const char* s, char**) { return t.CheckInSystemConfiguration(s); }, 0, "<null>", 55180,
       kSvr + U32('I'), {}},
      {"management authority", FileReply(0, "<QZFolders/>"), 0,
       [](CQZSessionTCP& t, const char* s, char** o) { return t.GetManageAuthority(s, "<F FOLDERID=\"7\"/>", o); },
       0, "<QZFolders/>", 55229, kSvr + Str("<F FOLDERID=\"7\"/>") + U32('X') + Str("QZFolders"), {}},
      {"folder members", U32(0) + PeerMessage(Str("")), 1,
       [](CQZSessionTCP& t, const char* s, char**) { return t.UpdateFolderMembers(s, "<M/>"); }, 0, "<null>", 55270,
       U32(1), {"<M/>"}},
      {"folders with only the manager list", FileReply(0, "<QZFolderIDs/>"), 1,
       [](CQZSessionTCP& t, const char* s, char** o) { return t.UpdateFolders(s, nullptr, nullptr, "<G/>", o); }, 0,
       "<QZFolderIDs/>", 55220, U32(0) + U32(0) + U32(1), {"<G/>"}},
      {"folders with an empty member list", FileReply(0, "<QZFolderIDs/>"), 2,
       [](CQZSessionTCP& t, const char* s, char** o) { return t.UpdateFolders(s, "<F/>", "", nullptr, o); }, 0,
       "<QZFolderIDs/>", 55220, U32(1) + U32(1) + U32(0), {"<F/>", ""}},
      {"project folders", FileReply(0, "<QZFolderIDs/>"), 4,
       [](CQZSessionTCP& t, const char* s, char** o) {
         return t.UpdateProjectFolders(s, "<F/>", "<M/>", "<G/>", "<P/>", o);
       },
       0, "<QZFolderIDs/>", 55223, U32(1) + U32(1) + U32(1) + U32(1), {"<F/>", "<M/>", "<G/>", "<P/>"}},
      {"folders refused: nothing read", U32(QZ_UNAUTHORIZED_FULL_ACCESS) + PeerMessage(Str("")), 1,
       [](CQZSessionTCP& t, const char* s, char** o) { return t.UpdateFolders(s, "<F/>", nullptr, nullptr, o); },
       QZ_UNAUTHORIZED_FULL_ACCESS, "<null>", 55220, U32(1) + U32(0) + U32(0), {"<F/>"}},
  };
  ExpectRequests(tcp_, cases);
}

// The argument checks: each refused with its code and no connection.
TEST_F(FolderOps, RefusalsBeforeConnecting) {
  RecordingPeer peer({});
  const std::string s = qztest::PeerSession(peer.port());
  const char* S = s.c_str();
  char* out = nullptr;
  const std::vector<RefusalCase> cases = {
      {"authority without session", [&] { return tcp_.GetManageAuthority("", "<F/>", &out); }, E_INVALIDSESSIONINFO},
      {"authority without filter", [&] { return tcp_.GetManageAuthority(S, nullptr, &out); }, E_INVALIDFILTERXML},
      {"authority with an empty filter", [&] { return tcp_.GetManageAuthority(S, "", &out); }, E_INVALIDFILTERXML},
      {"authority without result", [&] { return tcp_.GetManageAuthority(S, "<F/>", nullptr); }, E_INVALIDARGUMENT},
      {"folder lock without result", [&] { return tcp_.CheckOutFolder(S, false, "S", 1, nullptr); },
       E_INVALIDARGUMENT},
      {"folder lock without result or session", [&] { return tcp_.CheckOutFolder(nullptr, false, "S", 1, nullptr); },
       E_INVALIDARGUMENT},
      {"folder check-in without session", [&] { return tcp_.CheckInFolder("", "S", 1); }, E_INVALIDSESSIONINFO},
      {"folder check-in with a session naming no port", [&] { return tcp_.CheckInFolder("<x", "S", 1); }, 19202},
      {"groups without result", [&] { return tcp_.CheckOutGroups(S, "USERGROUP", kGroups, false, nullptr); },
       E_INVALIDARGUMENT},
      {"groups without a record set", [&] { return tcp_.CheckOutGroups(S, "USERGROUP", "", false, &out); },
       E_INVALIDARGUMENT},
      {"groups of a lower-case type", [&] { return tcp_.CheckOutGroups(S, "usergroup", kGroups, false, &out); },
       E_INVALIDARGUMENT},
      {"groups of no type", [&] { return tcp_.CheckInGroups(S, nullptr, kGroups); }, E_INVALIDARGUMENT},
      {"authority groups are no lock type", [&] { return tcp_.CheckInGroups(S, "AUTHORITYGROUP", kGroups); },
       E_INVALIDARGUMENT},
      {"groups check-in without a record set", [&] { return tcp_.CheckInGroups(S, "ROLEGROUP", nullptr); },
       E_INVALIDARGUMENT},
      {"groups without session", [&] { return tcp_.CheckInGroups("", "ROLEGROUP", kGroups); }, E_INVALIDSESSIONINFO},
      {"configuration without result", [&] { return tcp_.CheckOutSystemConfiguration(S, true, nullptr); },
       E_INVALIDARGUMENT},
      {"configuration check-in without session", [&] { return tcp_.CheckInSystemConfiguration(nullptr); },
       E_INVALIDSESSIONINFO},
      {"members empty", [&] { return tcp_.UpdateFolderMembers(S, ""); }, E_INVALIDARGUMENT},
      {"members null", [&] { return tcp_.UpdateFolderMembers(S, nullptr); }, E_INVALIDARGUMENT},
      {"folders without result", [&] { return tcp_.UpdateFolders(S, "<F/>", nullptr, nullptr, nullptr); },
       E_INVALIDARGUMENT},
      {"project folders without result",
       [&] { return tcp_.UpdateProjectFolders(S, "<F/>", nullptr, nullptr, nullptr, nullptr); }, E_INVALIDARGUMENT},
      {"project folders without session",
       [&] { return tcp_.UpdateProjectFolders("", "<F/>", nullptr, nullptr, nullptr, &out); }, E_INVALIDSESSIONINFO},
  };
  ExpectRefusals(cases, &out);
  EXPECT_EQ(peer.Connections(), 0);
}

}  // namespace
