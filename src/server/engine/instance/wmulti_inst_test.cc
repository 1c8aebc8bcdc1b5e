// Sub-process creation on another server, the sending end: the
// "engineStartProcess" text posted to a peer at the target's address (found
// through the server information after the login), and what each reply
// gives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/net/http_testing.h"
#include "common/runtime/qzerror.h"
#include "server/engine/core/qzeng.h"
#include "server/support/forward_dump_file.h"
#include "server/support/server_info.h"
#include "server/engine/instance/wmulti_testing.h"
#include "support/qztest.h"

namespace {

using qztest::ReadFile;
using qztest::TempDir;
using qztest::WriteFile;
using wmulti_test::Be32;
using wmulti_test::kB;
using wmulti_test::MimeReply;


// The two servers, the second at the peer's port.
void Install(const TempDir& dir, int port) { wmulti_test::InstallTwoServers(dir, port, false, true); }

// The password flag, the archive folder and the start activity name stay zero on purpose of the
// comparison below: they must arrive as "F", "0" and an empty element. The angle brackets in the
// process name must arrive escaped.
VY_INSTDATA Request() {
  VY_INSTDATA in{};
  std::strcpy(in.szParentSvrURI, "http://parent/qz");
  std::strcpy(in.szParentSvrID, "0000001001");
  in.ulParentProcID = 77;
  in.ulParentActSeq = 5;
  in.bParentActType = 'S';
  std::strcpy(in.szDefSvrID, "0000001002");
  in.ulDefOrgProcDefID = 300;
  std::strcpy(in.szCreator, "0000000042");
  std::strcpy(in.szProcName, "Sub <one>");
  in.bUrgent = 'T';
  in.ulInstFldrID = 9;
  std::strcpy(in.szDesc, "d");
  return in;
}

}  // namespace

TEST(MultiSendCreateInstance, TheSoapTextAndEachReply) {
  // Held as one string with its line breaks, so a single find() checks values, order and that
  // nothing stands between the elements.
  const std::string elements =
      "<ParentServerURI>http://parent/qz</ParentServerURI>\n<ParentServerID>0000001001</ParentServerID>\n"
      "<ParentProcessID>77</ParentProcessID>\n<ParentActivitySequence>5</ParentActivitySequence>\n"
      "<ParentActivityType>S</ParentActivityType>\n<DefinitionServerID>0000001002</DefinitionServerID>\n"
      "<DefinitionID>300</DefinitionID>\n<Creator>0000000042</Creator>\n<ProcessName>Sub &lt;one&gt;</ProcessName>\n"
      "<Urgent>T</Urgent>\n<UsePassword>F</UsePassword>\n<InstanceFolderID>9</InstanceFolderID>\n"
      "<ArchiveFolderID>0</ArchiveFolderID>\n<Description>d</Description>\n<StartActivityName></StartActivityName>\n";
  // One reply of the target with the code and the finished flag expected from it. A flag of 7
  // means the variable was not touched: the "cut dump" case holds four bytes, so the first number
  // is read but the second is not, and the flag is never stored.
  struct Case {
    const char* what;
    std::string answer;
    std::uint32_t rc;
    UWORD finished;
  } cases[] = {
      {"finished, no variables", MimeReply({"<Envelope>ok</Envelope>", Be32(1) + Be32(0)}), 0, 1},
      {"running", MimeReply({"<Envelope>ok</Envelope>", Be32(0) + Be32(0)}), 0, 0},
      {"only the SOAP text", MimeReply({"<Envelope>ok</Envelope>"}), QZ_INVALID_VALUE, 7},
      {"SOAP fault", MimeReply({"<SOAP-ENV:Fault>4060</SOAP-ENV:Fault>"}), QZ_ERROR_SOAP_FAULT, 7},
      {"cut dump", MimeReply({"<Envelope>ok</Envelope>", Be32(1)}), QZ_CANNOT_READ_FILE, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // InstallTwoServers() sets environment variables and writes a server file, so each case gets
    // its own child and directory and takes nothing over from the case before. The child's result
    // must be 0.
    EXPECT_EQ(qztest::RunInChild([&] {
                TempDir dir;
                wmulti_test::LoginPeer peer(c.answer);
                Install(dir, peer.port());
                VY_CONNDATA who{};
                std::strcpy(who.szSvrID, "0000001001");
                CQZEng eng(&who);
                SERVERINFO target{};
                // The record found here carries the loopback address and port of the peer, which
                // is how the post reaches it.
                ASSERT_EQ(GetServerInfoByID("0000001002", &target), 0u);
                VY_INSTDATA in = Request();
                VY_SPROCDATA sp{};
                // Neither 0 nor 1, so an untouched flag can be told from both real answers.
                UWORD finished = 7;
                VY_RETSPROCDATA ret{};
                EXPECT_EQ(eng.wMultiSendCreateInstanceByWT(&target, &in, &sp, &finished, &ret), c.rc);
                EXPECT_EQ(finished, c.finished);
                // No case sends a variables flag of 1, so the pointer must stay null in all of
                // them.
                EXPECT_EQ(ret.lpcEDataRlvntData, nullptr);
                const std::vector<std::string> posted = peer.Posted();
                // LoginPeer answers the login without keeping it, so the one entry is the creation
                // request. The count also holds for the failing replies: a fault or a short dump
                // does not lead to a second post.
                ASSERT_EQ(posted.size(), 1u);
                const std::string& req = posted[0];
                EXPECT_NE(req.find("<engineStartProcess"), std::string::npos);
                // The session text comes from the peer's login answer, so finding it shows that
                // the login's session was put into the request.
                EXPECT_NE(req.find("SK-1"), std::string::npos);
                // The fifteen value elements in order, and no file part.
                EXPECT_NE(req.find(elements), std::string::npos) << req;
                // In this numbering the SOAP text is part 0, so a first file would show up as
                // wfileid1.
                EXPECT_EQ(req.find("wfileid1"), std::string::npos);
              }),
              0);
  }
}

// The request has a data file but no variable record set, so WriteCreation() ends with
// QZ_NO_SUCH_ENTRY before the message is closed.
TEST(MultiSendCreateInstance, ADataFileWithoutItsVariableRowPostsNothing) {
  EXPECT_EQ(qztest::RunInChild([] {
              TempDir dir;
              // Every request gets the login answer, while only those naming engineStartProcess
              // are counted; the login therefore succeeds and leaves the count at 0.
              wmulti_test::CountingPeer peer("engineStartProcess", "HTTP/1.0 200 OK\r\n\r\n<SessionInfoXML>SK-1</SessionInfoXML>");
              Install(dir, peer.port());
              VY_CONNDATA who{};
              std::strcpy(who.szSvrID, "0000001001");
              CQZEng eng(&who);
              SERVERINFO target{};
              ASSERT_EQ(GetServerInfoByID("0000001002", &target), 0u);
              VY_INSTDATA in = Request();
              VY_WAPPDATA app{};
              std::strcpy(app.szToDataName, "P,Doc");
              // The file really exists, so the error can only come from the missing row and not
              // from reading the file.
              WriteFile(dir.file("doc.bin"), "x");
              std::strcpy(app.szFileName, dir.file("doc.bin").c_str());
              VY_SPROCDATA sp{};
              sp.ulAppDataFileCnt = 1;
              sp.lpAppDataFile = &app;
              // Both result pointers may be null, as a caller without interest in the outcome
              // would pass them.
              EXPECT_EQ(eng.wMultiSendCreateInstanceByWT(&target, &in, &sp, nullptr, nullptr),
                        static_cast<std::uint32_t>(QZ_NO_SUCH_ENTRY));
              EXPECT_EQ(peer.posts(), 0);
            }),
            0);
}

// The demolition request: the dump file of the parent's ProcessID and
// activity sequence (eight bytes) forwarded as command 96504; a reply
// without its answer part is refused, whatever the answer's text.
TEST(MultiSendDemolishProc, RequestDumpAndReplies) {
  // One reply to the demolition request and the code expected for it. The first two differ only in
  // the content of the second part and both succeed, so it is the presence of that part that
  // counts.
  struct Case {
    const char* what;
    std::string answer;
    std::uint32_t rc;
  } cases[] = {
      {"answered", MimeReply({"<Envelope>ok</Envelope>", Be32(10) + "Dummy data"}), 0},
      {"other answer text", MimeReply({"<Envelope>ok</Envelope>", Be32(0)}), 0},
      {"only the SOAP text", MimeReply({"<Envelope>ok</Envelope>"}), QZ_INVALID_VALUE},
      {"SOAP fault", MimeReply({"<SOAP-ENV:Fault>1</SOAP-ENV:Fault>"}), QZ_ERROR_SOAP_FAULT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(qztest::RunInChild([&] {
                TempDir dir;
                wmulti_test::LoginPeer peer(c.answer);
                Install(dir, peer.port());
                VY_CONNDATA who{};
                std::strcpy(who.szSvrID, "0000001001");
                CQZEng eng(&who);
                SERVERINFO target{};
                ASSERT_EQ(GetServerInfoByID("0000001002", &target), 0u);
                EXPECT_EQ(eng.wMultiSendDemolishProcByWT(&target, 77, 5), c.rc);
                const std::vector<std::string> posted = peer.Posted();
                // Each reply, the refused ones included, follows exactly one post.
                ASSERT_EQ(posted.size(), 1u);
                const std::string& req = posted[0];
                EXPECT_NE(req.find("<engineSendDumpFile"), std::string::npos);
                EXPECT_NE(req.find("<CommandID>96504</CommandID>"), std::string::npos);
                // The numbers 77 and 5 become the bytes 00 00 00 4D 00 00 00 05. The blank line
                // before and the line break after them pin the part to these eight bytes.
                EXPECT_NE(req.find("\r\n\r\n" + Be32(77) + Be32(5) + "\r\n"), std::string::npos);
              }),
              0);
  }
}
