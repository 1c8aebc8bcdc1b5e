// The organisation operations over TCP against the recording peer: the
// files 55240 sends for each text given, the IDLIST text of the ids the
// server made, the own-row and absence checks, job titles, and the
// password change's refusals before connecting. No "_qzsautil1" file
// outlives a case.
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

const std::string kDone = U32(0) + PeerMessage(Str("I") + U32(0));
std::string Id11(const std::string& id) {
  std::string f = id;
  f.resize(11, '\0');
  return f;
}
// An answer with old and new id pairs.
std::string PairsReply(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string body;
  for (const auto& [o, n] : pairs) body += Id11(o) + Id11(n);
  return U32(0) + PeerMessage(Str("I") + U32(static_cast<std::uint32_t>(pairs.size())) +
                              U32(static_cast<std::uint32_t>(body.size())) + body);
}
std::string RS(const std::string& rows) {
  return "<QZRECORDSET NAME=\"QZUsers\" RECORD=\"R\"><QZRECBODY>" + rows + "</QZRECBODY></QZRECORDSET>";
}

class OrgOps : public qztest::ClientTempFilesTest {
 protected:
  OrgOps() : ClientTempFilesTest(false) {}
  CQZSessionTCP tcp_;
};

// (operation, the server's answer) -> result, IDLIST text, the request's
// items and the files sent.
TEST_F(OrgOps, RequestsInGoldenBytes) {
  const std::string own = RS("<R DIRTY=\"M\"><ID>qzlm000001</ID></R>");
  const std::string ownMember = RS("<R DIRTY=\"M\"><MemberID>QZLM000001</MemberID></R>");
  const std::string absent = RS("<R><ID>QZLM000007</ID></R><R DIRTY=\"M\"><ID>QZLM000008</ID></R>");
  const std::vector<RequestCase> cases = {
      {"only a users text: one file", kDone, 1,
       [](CQZSessionTCP& t, const char* s, char** o) { return t.UpdateOrg(s, "", "<U/>", nullptr, "", nullptr, o); },
       0, "<null>", 55240, U32(0) + U32(1) + U32(0) + U32(0) + U32(1) + U32(0), {"<U/>"}},
      {"every text, two new ids", PairsReply({{"_DEPT1", "0000000101"}, {"_USER1", "0000000102"}}), 5,
       [](CQZSessionTCP& t, const char* s, char** o) {
         return t.UpdateOrg(s, "<D/>", "<U/>", "<A/>", "<M/>", "<G/>", o);
       },
       0,
       "<IDLIST>\t<ID OLD=\"_DEPT1\" NEW=\"0000000101\"/>\t<ID OLD=\"_USER1\" NEW=\"0000000102\"/></IDLIST>",
       55240, U32(1) + U32(1) + U32(1) + U32(1) + U32(1) + U32(1), {"<D/>", "<U/>", "<A/>", "<M/>", "<G/>"}},
      {"no texts at all: the command without files", kDone, 0,
       [](CQZSessionTCP& t, const char* s, char** o) {
         return t.UpdateOrg(s, nullptr, nullptr, nullptr, nullptr, nullptr, o);
       },
       0, "<null>", 55240, U32(0) + U32(0) + U32(0) + U32(0) + U32(1) + U32(0), {}},
      {"own row, letters of another case", kDone, 1,
       [&](CQZSessionTCP& t, const char* s, char**) { return t.UpdateUserInfo(s, own.c_str()); }, 0, "<null>",
       55240, U32(0) + U32(1) + U32(0) + U32(0) + U32(0) + U32(0), {own}},
      {"own row under the server's field name", kDone, 1,
       [&](CQZSessionTCP& t, const char* s, char**) { return t.UpdateUserInfo(s, ownMember.c_str()); }, 0, "<null>",
       55240, U32(0) + U32(1) + U32(0) + U32(0) + U32(0) + U32(0), {ownMember}},
      {"absence: one modified row among unchanged ones", kDone, 1,
       [&](CQZSessionTCP& t, const char* s, char**) { return t.UpdateAbsentInfo(s, absent.c_str()); }, 0, "<null>",
       55240, U32(0) + U32(1) + U32(0) + U32(0) + U32(0) + U32(0), {absent}},
      {"job titles without new ids", kDone, 1,
       [](CQZSessionTCP& t, const char* s, char** o) { return t.UpdateJobTitles(s, "<J/>", o); }, 0, "<null>", 55260,
       U32(1), {"<J/>"}},
      {"job titles with one new id", PairsReply({{"_JOB1", "0000000009"}}), 1,
       [](CQZSessionTCP& t, const char* s, char** o) { return t.UpdateJobTitles(s, "<J/>", o); }, 0,
       "<IDLIST>\t<ID OLD=\"_JOB1\" NEW=\"0000000009\"/></IDLIST>", 55260, U32(1), {"<J/>"}},
      {"a job title that may not go", U32(QZ_JOBTITLE_CANNOT_BE_DELETED) + PeerMessage(Str("")), 0,
       [](CQZSessionTCP& t, const char* s, char**) { return t.CheckDeleteJobTitle(s, "0000000009"); },
       QZ_JOBTITLE_CANNOT_BE_DELETED, "<null>", 55261, Str("0000000009"), {}},
  };
  ExpectRequests(tcp_, cases);
}

// The checks made on the client: each refused with its code, nothing sent.
TEST_F(OrgOps, RefusalsBeforeConnecting) {
  RecordingPeer peer({});
  const std::string s = qztest::PeerSession(peer.port());
  const char* S = s.c_str();
  const std::string longPw(257, 'p');
  const std::vector<RefusalCase> cases = {
      {"another member's row", [&] { return tcp_.UpdateUserInfo(S, RS("<R><ID>QZLM000002</ID></R>").c_str()); },
       E_XMLRS_EXCEPTIONERROR},
      {"two rows", [&] {
         return tcp_.UpdateUserInfo(S, RS("<R><ID>QZLM000001</ID></R><R><ID>QZLM000001</ID></R>").c_str());
       }, E_XMLRS_EXCEPTIONERROR},
      {"the own row marked deleted",
       [&] { return tcp_.UpdateUserInfo(S, RS("<R DIRTY=\"D\"><ID>QZLM000001</ID></R>").c_str()); },
       E_XMLRS_EXCEPTIONERROR},
      {"a row without an id", [&] { return tcp_.UpdateUserInfo(S, RS("<R><NAME>x</NAME></R>").c_str()); },
       E_XMLRS_EXCEPTIONERROR},
      {"another member's row under the server's field name",
       [&] { return tcp_.UpdateUserInfo(S, RS("<R><MemberID>QZLM000002</MemberID></R>").c_str()); },
       E_XMLRS_EXCEPTIONERROR},
      {"no user text", [&] { return tcp_.UpdateUserInfo(S, nullptr); }, E_XMLRS_EXCEPTIONERROR},
      {"user info without session", [&] { return tcp_.UpdateUserInfo("", RS("").c_str()); }, E_INVALIDSESSIONINFO},
      {"absence: two modified rows", [&] {
         return tcp_.UpdateAbsentInfo(S, RS("<R DIRTY=\"M\"><ID>A</ID></R><R DIRTY=\"M\"><ID>B</ID></R>").c_str());
       }, E_INVALIDARGUMENT},
      {"absence: no text", [&] { return tcp_.UpdateAbsentInfo(S, ""); }, E_INVALIDARGUMENT},
      {"absence: no modified row", [&] { return tcp_.UpdateAbsentInfo(S, RS("<R><ID>A</ID></R>").c_str()); },
       E_INVALIDARGUMENT},
      {"absence: the modified row has no id",
       [&] { return tcp_.UpdateAbsentInfo(S, RS("<R DIRTY=\"M\"><NAME>x</NAME></R>").c_str()); }, E_INVALIDARGUMENT},
      {"job title without id", [&] { return tcp_.CheckDeleteJobTitle(S, ""); }, E_INVALIDARGUMENT},
      {"org without session", [&] { return tcp_.UpdateOrg(nullptr, "<D/>", nullptr, nullptr, nullptr, nullptr, nullptr); },
       E_INVALIDSESSIONINFO},
      {"password: no login id", [&] { return tcp_.ChangePassword("", "a", "b"); }, E_INVALIDARGUMENT},
      {"password: no old one", [&] { return tcp_.ChangePassword("ann", nullptr, "b"); }, E_INVALIDARGUMENT},
      {"password: no new one", [&] { return tcp_.ChangePassword("ann", "a", nullptr); }, E_INVALIDARGUMENT},
      {"password: unchanged", [&] { return tcp_.ChangePassword("ann", "same", "same"); }, E_SAMEPASSWORD},
      {"password: a new one of 257 characters", [&] { return tcp_.ChangePassword("ann", "a", longPw.c_str()); },
       E_PASSWORD_TOO_LONG},
      {"password: an old one of 257 characters", [&] { return tcp_.ChangePassword("ann", longPw.c_str(), "b"); },
       E_PASSWORD_TOO_LONG},
  };
  ExpectRefusals(cases, nullptr);
  EXPECT_EQ(peer.Connections(), 0);
}

}  // namespace
