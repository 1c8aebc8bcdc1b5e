// Folder authorities, activity participants, user signs and relevant data
// by filter over TCP against the recording peer: the two folder lists'
// parsing and the sign marks as tables, the requests in golden bytes, and
// the refusals made before any connection. No "_qzsautil1" file outlives
// a case.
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

// The reply to a command that returns no data: code 0 and a message holding only an empty text.
const std::string kDone = U32(0) + PeerMessage(Str(""));
// Wraps rows into a complete sign record set; a row's DIRTY attribute carries its mark, "A", "M"
// or "D".
std::string RS(const std::string& rows) {
  return "<QZRECORDSET NAME=\"QZUserSigns\" RECORD=\"R\"><QZRECBODY>" + rows + "</QZRECBODY></QZRECORDSET>";
}
// A folder reference as it travels: the id in 11 bytes, a pad byte, the
// folder number.
std::string Ref(const std::string& svr, std::uint32_t folder) {
  // Padding with zeros to 12 covers both the id field and the pad byte: "S1" becomes two letters
  // and ten zeros before the number.
  std::string f = svr;
  f.resize(12, '\0');
  return f + U32(folder);
}
// The list as the request carries it: the number of references, their total length in bytes, then
// the references. Two references of 16 bytes each start with 2 and 32.
std::string Refs(const std::vector<std::string>& refs) {
  std::string body;
  for (const std::string& r : refs) body += r;
  return U32(static_cast<std::uint32_t>(refs.size())) + U32(static_cast<std::uint32_t>(body.size())) + body;
}

// Gives each case a client, a scratch directory and a small image file. A case starts a
// RecordingPeer with the replies it expects to need, runs the operation against its port, then
// compares the recorded requests with bytes built by hand. A refused call is recognised by a peer
// that saw no connection.
class AuthOps : public qztest::ClientTempFilesTest {
 protected:
  AuthOps() : ClientTempFilesTest(false) {}
  void SetUp() override {
    ClientTempFilesTest::SetUp();
    image_ = files_.file("sign.png");
    // The length is given because the bytes contain a zero: without it the string would end after
    // 8 of the 10 bytes, and the comparison of the sent image would miss the binary part.
    qztest::WriteFile(image_, std::string("\x89PNG\r\n\x1a\n\0\1", 10));
  }
  qztest::TempDir files_;
  CQZSessionTCP tcp_;
  std::string image_;
};

// The two lists and the count -> the records sent, or the refusal with
// nothing sent.
TEST_F(AuthOps, FolderListsAsOneTable) {
  // An empty refs stands for a refusal, so it also selects the peer's replies and the checks made
  // after the call.
  struct Case {
    const char* what;
    const char* servers;
    const char* folders;
    long count;
    long rc;
    std::vector<std::string> refs;  // empty: nothing sent
  };
  // The refusals sit close to the accepted rows: ten characters pass and eleven do not, and the
  // same two pairs pass with a count of 2 but not with 1.
  const std::vector<Case> cases = {
      {"two pairs in order", "S1;S2;", "100;200;", 2, 0, {Ref("S1", 100), Ref("S2", 200)}},
      {"leading blanks and trailing letters of a number", "S1;", " 42x;", 1, 0, {Ref("S1", 42)}},
      {"a ten-character server id fits", "QZSVR00007;", "7;", 1, 0, {Ref("QZSVR00007", 7)}},
      {"the second items lack their ';'", "S1;S2", "100;200", 2, E_INVALIDARGUMENT, {}},
      {"more pairs than the count", "S1;S2;", "1;2;", 1, E_INVALIDARGUMENT, {}},
      {"a count of 0", "S1;", "1;", 0, E_INSUFFICIENTMEMORY, {}},
      {"a server id of 11 characters", "QZSVR000071;", "7;", 1, E_INVALIDARGUMENT, {}},
      {"a folder id of 11 characters", "S1;", "12345678901;", 1, E_INVALIDARGUMENT, {}},
      {"no lists", nullptr, nullptr, 1, E_INVALIDARGUMENT, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A refused row gets a peer without replies. Otherwise the reply carries the authority file,
    // and the 0 after it says that the request brings no files.
    RecordingPeer peer(c.refs.empty() ? std::vector<RecordingPeer::Answer>{}
                                      : std::vector<RecordingPeer::Answer>{
                                            {U32(0) + PeerMessage(Str("C")) + PeerPlainFile("<QZAuth/>"), 0}});
    // Starts as null so that the check below can tell that a refusal left the output untouched.
    char* path = nullptr;
    EXPECT_EQ(tcp_.GetAuthorities(qztest::PeerSession(peer.port()).c_str(), c.servers, c.folders, c.count, &path),
              c.rc);
    if (c.refs.empty()) {
      EXPECT_EQ(path, nullptr);
      EXPECT_EQ(peer.Connections(), 0);
      continue;
    }
    // The content, not just the path, shows that the received file reached the caller whole.
    EXPECT_EQ(TakeFile(path), "<QZAuth/>");
    auto r = peer.Requests();
    // Has to stop the test on a failure, because the next line indexes the first request.
    ASSERT_EQ(r.size(), 1u);
    // Compared as hex so that a difference in binary fields can be read in the failure message.
    EXPECT_EQ(qztest::Hex(r[0].message), qztest::Hex(qztest::PeerRequest(55228, kKeyUser + kSvr + Refs(c.refs))));
  }
}

// The sign record set's marks and the image -> the command and its files,
// or nothing sent.
TEST_F(AuthOps, SignMarksAsOneTable) {
  const std::string png = qztest::ReadFile(image_);
  // The command decides what is checked: 0 means the peer must stay unused. The items are the
  // fields expected after the key and user, and files is the number of bodies sent along, the
  // record set first and then the image.
  struct Case {
    const char* what;
    const char* text;  // null: no record set
    bool image;
    long rc;
    std::uint32_t command;  // 0: nothing sent
    std::string items;
    int files;
  };
  const std::string added = RS("<R DIRTY=\"A\"><SIGNID>0</SIGNID></R>");
  const std::string modified = RS("<R DIRTY=\"M\"><SIGNID>5</SIGNID></R>");
  const std::string deleted = RS("<R DIRTY=\"D\"><SIGNID>5</SIGNID></R>");
  // No row carries a mark, so all three counts are 0 and the call succeeds without connecting.
  const std::string unmarked = RS("<R><SIGNID>5</SIGNID></R>");
  // One modified and one deleted row: each mark is valid alone, but together they name no single
  // command.
  const std::string mixed = RS("<R DIRTY=\"M\"><SIGNID>5</SIGNID></R><R DIRTY=\"D\"><SIGNID>6</SIGNID></R>");
  // One added and one modified row, which no single command covers; the image is supplied in the
  // table so that only the mix can cause the refusal.
  const std::string both = RS("<R DIRTY=\"A\"/><R DIRTY=\"M\"/>");
  const std::vector<Case> cases = {
      {"added with an image", added.c_str(), true, 0, 55290, U32(1) + U32(1), 2},
      {"added without an image", added.c_str(), false, E_INVALIDARGUMENT, 0, "", 0},
      {"modified with an image", modified.c_str(), true, 0, 55291, kSvr + U32(5) + U32(1) + U32(1), 2},
      {"deleted", deleted.c_str(), false, 0, 55292, kSvr + U32(5), 0},
      {"no record set deletes", nullptr, false, 0, 55292, kSvr + U32(5), 0},
      {"no marked row sends nothing", unmarked.c_str(), true, 0, 0, "", 0},
      {"modified and deleted", mixed.c_str(), true, E_INVALIDARGUMENT, 0, "", 0},
      {"added and modified", both.c_str(), true, E_INVALIDARGUMENT, 0, "", 0},
      {"an empty text", "", true, E_INVALIDARGUMENT, 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the add command is answered with a value, the new sign's id 77; the others get the
    // plain success reply.
    RecordingPeer peer(c.command == 0 ? std::vector<RecordingPeer::Answer>{}
                                      : std::vector<RecordingPeer::Answer>{
                                            {c.command == 55290 ? U32(0) + PeerMessage(Str("U") + U32(77)) : kDone,
                                             c.files}});
    // The sign id is 5 in every row. It shows up in the modify and delete requests, while the
    // expected items of an add contain no sign id.
    EXPECT_EQ(tcp_.UpdateUserSigns(qztest::PeerSession(peer.port()).c_str(), c.text, 5,
                                   c.image ? image_.c_str() : nullptr),
              c.rc);
    if (c.command == 0) {
      EXPECT_EQ(peer.Connections(), 0);
      continue;
    }
    auto r = peer.Requests();
    ASSERT_EQ(r.size(), 1u);
    // For a delete the items are just the server and the id, whether the record set had a deleted
    // row or was missing altogether.
    EXPECT_EQ(qztest::Hex(r[0].message), qztest::Hex(qztest::PeerRequest(c.command, kKeyUser + c.items)));
    ASSERT_EQ(r[0].bodies.size(), static_cast<std::size_t>(c.files));
    if (c.files == 2) {
      // The caller's text must arrive byte for byte, including its DIRTY marks, since the client
      // parses it only to choose the command.
      EXPECT_EQ(r[0].bodies[0].content, c.text);
      EXPECT_EQ(r[0].bodies[1].content, png);
    }
  }
}

// Each block has its own peer and pins the exact field order of one command, with different
// numbers for neighbouring arguments so that a swap would show.
TEST_F(AuthOps, RequestsInGoldenBytes) {
  const std::string s = "<R DIRTY=\"A\"><PRTCP>QZLM000002</PRTCP></R>";
  {
    // A value with nearly all of the low 31 bits set, so that a result cut to fewer bits on the
    // way to the caller would be noticed.
    RecordingPeer peer({{U32(0) + PeerMessage(Str("U") + U32(0x7FF7FFFF)), 0}});
    long auth = 0;
    EXPECT_EQ(tcp_.GetAuthority(qztest::PeerSession(peer.port()).c_str(), "QZSVR00002", 104, &auth), 0);
    EXPECT_EQ(auth, 0x7FF7FFFF);
    auto r = peer.Requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(qztest::Hex(r[0].message), qztest::Hex(qztest::PeerRequest(55227, kKeyUser + Str("QZSVR00002") + U32(104))));
  }
  {
    // The update never asks for the sequence numbers; the reset always
    // does, and drops them.
    RecordingPeer peer({{kDone, 1}, {U32(0) + PeerMessage(Str("A") + U32(2) + U32(8) + U32(3) + U32(4)), 1}});
    // One session serves both calls, so the peer's two replies are used in the order of the calls
    // and each expects one file.
    const std::string session = qztest::PeerSession(peer.port());
    EXPECT_EQ(tcp_.UpdateParticipants(session.c_str(), "QZSVR00002", 81, 3, 1, 2, s.c_str()), 0);
    EXPECT_EQ(tcp_.SetParticipants(session.c_str(), "QZSVR00002", 81, 3, s.c_str()), 0);
    auto r = peer.Requests();
    ASSERT_EQ(r.size(), 2u);
    // After the activity number 3 come a 0, the complete and route-back options 1 and 2, and
    // another 0.
    EXPECT_EQ(qztest::Hex(r[0].message),
              qztest::Hex(qztest::PeerRequest(96230, kKeyUser + Str("QZSVR00002") + U32(81) + U32(3) + U32(0) +
                                                         U32(1) + U32(2) + U32(0) + U32(1))));
    // The same command with both zeros turned into 1 and both options sent as 0; this is all that
    // separates a reset from an update in the message.
    EXPECT_EQ(qztest::Hex(r[1].message),
              qztest::Hex(qztest::PeerRequest(96230, kKeyUser + Str("QZSVR00002") + U32(81) + U32(3) + U32(1) +
                                                         U32(0) + U32(0) + U32(1) + U32(1))));
    ASSERT_EQ(r[1].bodies.size(), 1u);
    // The participant text travels as the file's content, unchanged.
    EXPECT_EQ(r[1].bodies[0].content, s);
  }
  {
    // The sign's owner is only logged: the session's server and the id.
    RecordingPeer peer({{U32(0) + PeerMessage(Str("C")) + PeerPlainFile("image bytes"), 0}});
    char* path = nullptr;
    EXPECT_EQ(tcp_.DownloadUserSign(qztest::PeerSession(peer.port()).c_str(), "QZLM000009", 5, "png", &path), 0);
    // Must end the test on null, because the next line builds a string from the pointer.
    ASSERT_NE(path, nullptr);
    // The extension passed in, "png", ends up on the received file's name.
    EXPECT_EQ(std::string(path).substr(std::string(path).size() - 4), ".png");
    EXPECT_EQ(TakeFile(path), "image bytes");
    auto r = peer.Requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(qztest::Hex(r[0].message), qztest::Hex(qztest::PeerRequest(55293, kKeyUser + kSvr + U32(5))));
  }
}

TEST_F(AuthOps, RefusalsBeforeConnecting) {
  // Shared by all cases and given no replies, so a single look at its connection count at the end
  // covers the whole table.
  RecordingPeer peer({});
  const std::string s = qztest::PeerSession(peer.port());
  // Points into s, which has to stay unchanged while the lambdas below use it.
  const char* S = s.c_str();
  char* out = nullptr;
  // Each row breaks one argument and keeps the others valid, so the expected code can only come
  // from that argument. An empty session text and a null one are both covered, as the two give the
  // same code.
  const std::vector<RefusalCase> cases = {
      {"authority without result", [&] { return tcp_.GetAuthority(S, "S", 1, nullptr); }, E_INVALIDARGUMENT},
      {"authority without session", [&] { long a = 0; return tcp_.GetAuthority("", "S", 1, &a); },
       E_INVALIDSESSIONINFO},
      {"authorities without result", [&] { return tcp_.GetAuthorities(S, "S;", "1;", 1, nullptr); },
       E_INVALIDARGUMENT},
      {"sign download without result", [&] { return tcp_.DownloadUserSign(S, "U", 1, "png", nullptr); },
       E_INVALIDARGUMENT},
      {"relevant data without filter", [&] { return tcp_.GetRelevantDataCollectionMIME(S, "", false, &out); },
       E_INVALIDFILTERXML},
      {"relevant data without result", [&] { return tcp_.GetRelevantDataCollectionMIME(S, "<F/>", true, nullptr); },
       E_INVALIDARGUMENT},
      {"participants without session", [&] { return tcp_.SetParticipants(nullptr, "S", 1, 1, "<R/>"); },
       E_INVALIDSESSIONINFO},
  };
  // Runs each call and compares its code; out is handed over as well because one of the calls
  // above has it as its output.
  ExpectRefusals(cases, &out);
  EXPECT_EQ(peer.Connections(), 0);
}

}  // namespace
