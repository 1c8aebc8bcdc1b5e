// Groups, project roles and authority groups over TCP against the
// recording peer: the counting refusals as one table of texts and marks
// (none connecting), and the requests in golden bytes with the texts sent
// unchanged. No "_qzsautil1" or received file outlives a case.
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

const std::string kDone = U32(0) + PeerMessage(Str(""));
const std::string kNone = RS("<R><ID>1</ID></R>");
const std::string kAdded = RS("<R DIRTY=\"A\"><ID>_G1</ID></R>");
const std::string kModified = RS("<R DIRTY=\"M\"><ID>2</ID></R>");
const std::string kDeleted = RS("<R DIRTY=\"D\"><ID>3</ID></R>");
const std::string kMixed = RS("<R DIRTY=\"D\"><ID>3</ID></R><R><ID>9</ID></R>");
const std::string kTwoModified = RS("<R DIRTY=\"M\"><ID>2</ID></R><R DIRTY=\"M\"><ID>4</ID></R>");

class GroupOps : public qztest::ClientTempFilesTest {
 protected:
  CQZSessionTCP tcp_;
};

// (operation, texts with their marks) -> code; nothing connects.
TEST_F(GroupOps, CountingRefusalsAsOneTable) {
  RecordingPeer peer({});
  const std::string s = qztest::PeerSession(peer.port());
  const char* S = s.c_str();
  char* out = nullptr;
  const std::vector<RefusalCase> cases = {
      {"delete: rows without a mark", [&] { return tcp_.DeleteGroups(S, "USERGROUP", kNone.c_str()); },
       E_INVALIDARGUMENT},
      {"delete: no text", [&] { return tcp_.DeleteGroups(S, "USERGROUP", ""); }, E_INVALIDARGUMENT},
      {"delete: a marked row, an unknown type", [&] { return tcp_.DeleteGroups(S, "TEAM", kDeleted.c_str()); },
       E_INVALIDARGUMENT},
      {"modify: the only group row deleted", [&] { return tcp_.ModifyGroup(S, "ROLEGROUP", kDeleted.c_str(), ""); },
       E_INVALIDARGUMENT},
      {"modify: participants without a mark",
       [&] { return tcp_.ModifyGroup(S, "ROLEGROUP", nullptr, kNone.c_str()); }, E_INVALIDARGUMENT},
      {"modify: no type", [&] { return tcp_.ModifyGroup(S, nullptr, kModified.c_str(), nullptr); },
       E_INVALIDARGUMENT},
      {"add: nothing", [&] { return tcp_.AddGroup(S, "USERGROUP", "", nullptr, &out); }, E_INVALIDARGUMENT},
      {"add: only a deleted row", [&] { return tcp_.AddGroup(S, "USERGROUP", kDeleted.c_str(), nullptr, &out); },
       E_INVALIDARGUMENT},
      {"add: no result address", [&] { return tcp_.AddGroup(S, "USERGROUP", kAdded.c_str(), nullptr, nullptr); },
       E_INVALIDARGUMENT},
      {"add: an unknown type", [&] { return tcp_.AddGroup(S, "GROUP", kAdded.c_str(), nullptr, &out); },
       E_INVALIDARGUMENT},
      {"delete roles: no marked row", [&] { return tcp_.DeleteProjectRole(S, kNone.c_str()); }, E_INVALIDARGUMENT},
      {"modify roles: only folder members changed",
       [&] { return tcp_.ModifyProjectRole(S, "", nullptr, kAdded.c_str(), kAdded.c_str()); }, E_INVALIDARGUMENT},
      {"modify roles: only a deleted role", [&] { return tcp_.ModifyProjectRole(S, kDeleted.c_str(), "", "", ""); },
       E_INVALIDARGUMENT},
      {"add roles: no result address",
       [&] { return tcp_.AddProjectRole(S, 7, kAdded.c_str(), nullptr, nullptr, nullptr, nullptr); },
       E_INVALIDARGUMENT},
      {"add roles: only members", [&] { return tcp_.AddProjectRole(S, 7, "", "", kAdded.c_str(), "", &out); },
       E_INVALIDARGUMENT},
      {"modify authority group: two modified rows",
       [&] { return tcp_.ModifyAuthorityGroup(S, kTwoModified.c_str(), nullptr, nullptr); }, E_INVALIDARGUMENT},
      {"modify authority group: no marked row",
       [&] { return tcp_.ModifyAuthorityGroup(S, kNone.c_str(), kAdded.c_str(), nullptr); }, E_INVALIDARGUMENT},
      {"add authority group: nothing", [&] { return tcp_.AddAuthorityGroup(S, "", "", kAdded.c_str()); },
       E_INVALIDARGUMENT},
      {"project roles: no filter", [&] { return tcp_.GetProjectRole(S, "", &out); }, E_INVALIDFILTERXML},
      {"project roles: no result address", [&] { return tcp_.GetProjectRole(S, "<F/>", nullptr); },
       E_INVALIDARGUMENT},
      {"removable: no filter", [&] { return tcp_.IsRemovable(S, nullptr); }, E_INVALIDFILTERXML},
      {"removable: no session", [&] { return tcp_.IsRemovable("", "<F/>"); }, E_INVALIDSESSIONINFO},
  };
  ExpectRefusals(cases, &out);
  EXPECT_EQ(peer.Connections(), 0);
}

// (operation, answer) -> code, text handed back, items and files sent.
TEST_F(GroupOps, RequestsInGoldenBytes) {
  const std::vector<RequestCase> cases = {
      {"add a user group, type word in small letters", U32(0) + PeerMessage(Str("S") + Str("0000000042")), 2,
       [](CQZSessionTCP& t, const char* s, char** o) {
         return t.AddGroup(s, "usergroup", kAdded.c_str(), kNone.c_str(), o);
       },
       0, "0000000042", 55250, U32('G') + U32(1) + U32(1), {kAdded, kNone}},
      {"modify with only participants added", kDone, 1,
       [](CQZSessionTCP& t, const char* s, char**) { return t.ModifyGroup(s, "RoleGroup", "", kAdded.c_str()); }, 0,
       "<null>", 55251, U32('R') + U32(0) + U32(1), {kAdded}},
      {"delete authority groups, unchanged rows sent too", kDone, 1,
       [](CQZSessionTCP& t, const char* s, char**) { return t.DeleteGroups(s, "AUTHORITYGROUP", kMixed.c_str()); },
       0, "<null>", 55252, U32('A') + U32(1), {kMixed}},
      {"modify an authority group: only the group file", kDone, 1,
       [](CQZSessionTCP& t, const char* s, char**) {
         return t.ModifyAuthorityGroup(s, kModified.c_str(), nullptr, nullptr);
       },
       0, "<null>", 55810, U32(1) + U32(0) + U32(0), {kModified}},
      {"add an authority group: the new id is not handed on", U32(0) + PeerMessage(Str("S") + Str("0000000043")), 1,
       [](CQZSessionTCP& t, const char* s, char**) { return t.AddAuthorityGroup(s, kAdded.c_str(), "", nullptr); },
       0, "<null>", 55808, U32(1) + U32(0) + U32(0), {kAdded}},
      {"add project roles: the stored roles back", U32(0) + PeerMessage(Str("C")) + PeerPlainFile("<QZRoles/>"), 2,
       [](CQZSessionTCP& t, const char* s, char** o) {
         return t.AddProjectRole(s, 12, kAdded.c_str(), kAdded.c_str(), nullptr, nullptr, o);
       },
       0, "<QZRoles/>", 55924, U32(12) + U32(1) + U32(1) + U32(0) + U32(0), {kAdded, kAdded}},
      {"project roles read", U32(0) + PeerMessage(Str("C")) + PeerPlainFile("<QZAuthorityGroups/>"), 0,
       [](CQZSessionTCP& t, const char* s, char** o) { return t.GetProjectRole(s, "<F PRJID=\"12\"/>", o); }, 0,
       "<QZAuthorityGroups/>", 55922, Str("<F PRJID=\"12\"/>") + U32('X') + Str("QZAuthorityGroups"), {}},
      {"delete project roles", kDone, 1,
       [](CQZSessionTCP& t, const char* s, char**) { return t.DeleteProjectRole(s, kDeleted.c_str()); }, 0, "<null>",
       55928, U32(1), {kDeleted}},
      {"duplicate in a hierarchy found", U32(5902) + PeerMessage(Str("")), 0,
       [](CQZSessionTCP& t, const char* s, char**) { return t.CheckDuplicateInHierarchy(s, 'U', "0000000100", "QZLM01"); },
       5902, "<null>", 55253, U32('U') + Str("0000000100") + Str("QZLM01"), {}},
      {"removable", kDone, 0, [](CQZSessionTCP& t, const char* s, char**) { return t.IsRemovable(s, "<F/>"); }, 0,
       "<null>", 55342, Str("<F/>"), {}},
  };
  ExpectRequests(tcp_, cases);
}

}  // namespace
