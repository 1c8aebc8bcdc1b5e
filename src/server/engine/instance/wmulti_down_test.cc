// Downloads across servers, the asking end and the dump files: the
// "engineSendDumpFile" text and request dump posted to a peer at the
// owner's address, the answer's two files taken out, each failing reply,
// and the request and answer dumps as the owner's command layer reads and
// writes them.
#include "server/engine/instance/wmulti_down.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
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

// One file as a dump holds it: its length through Be32, then its bytes. kDoc has 25 characters, so
// it becomes Be32(25) followed by the text.
std::string FileItem(const std::string& bytes) { return Be32(static_cast<std::uint32_t>(bytes.size())) + bytes; }

// The two servers, the second at the peer's port.
void Install(const TempDir& dir, int port) { wmulti_test::InstallTwoServers(dir, port, true, false); }

// The SOAP body from the method element to the end of the message.
std::string MethodOnwards(const std::string& req) {
  // Skips the headers before the method element. A request without that element gives "", which
  // then fails the comparison with Expected.
  const std::size_t at = req.find("<engineSendDumpFile>");
  return at == std::string::npos ? "" : req.substr(at);
}

// The full text is compared byte for byte, so the mix of \n and \r\n and the blank lines around
// the dump matter. The href "cid:wfileid1" must match the Content-ID of the part that carries the
// dump.
std::string Expected(const std::string& command, const std::string& dump) {
  return "<engineSendDumpFile>\n<SessionInfoXML>SK-1</SessionInfoXML>\n<ServerID>0000000000</ServerID>\n"
         "<CommandID>" + command + "</CommandID>\n<InputParamFile href=\"cid:wfileid1\"/>\r\n"
         "</engineSendDumpFile></SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n\r\n--" + kB +
         "\r\nContent-Type: \"application/octet-stream\"\r\nContent-Transfer-Encoding: binary\r\n"
         "Content-ID: <wfileid1>\r\n\r\n" + dump + "\r\n\r\n--" + kB + "--\r\n";
}

// One reply of the peer and the code the sender must return for it.
struct Case {
  const char* what;
  std::string answer;
  std::uint32_t rc;
};

const std::string kDoc = "<ProcDef Name=\"relayed\"/>";
// The length is given because the text holds a NUL: 4 + 1 + 2 + 5 = 12 bytes. Without it the
// string would end after "flow", and the test would not notice binary content being cut.
const std::string kFlow = std::string("flow\0\r\nbytes", 12);

// The fault reply also has a single part, yet expects QZ_ERROR_SOAP_FAULT: the fault has to be
// noticed before the missing dump part is. The cut document announces 100 bytes and holds 4. In
// the reply without a flow diagram the document is read in full first, so it covers the removal of
// a file already extracted.
std::vector<Case> Replies() {
  return {
      {"both files", MimeReply({"<Envelope>ok</Envelope>", FileItem(kDoc) + FileItem(kFlow)}), 0},
      {"only the SOAP text", MimeReply({"<Envelope>ok</Envelope>"}), QZ_INVALID_VALUE},
      {"SOAP fault", MimeReply({"<SOAP-ENV:Fault>2507</SOAP-ENV:Fault>"}), QZ_ERROR_SOAP_FAULT},
      {"no flow diagram", MimeReply({"<Envelope>ok</Envelope>", FileItem(kDoc)}), QZ_CANNOT_READ_FILE},
      {"cut document", MimeReply({"<Envelope>ok</Envelope>", Be32(100) + "<Pro"}), QZ_CANNOT_READ_FILE},
  };
}

// Runs the sender against a peer answering c.answer; checks the posted text
// and what the caller is handed.
void RunRelay(const Case& c, const std::string& command, const std::string& dump,
              const std::function<std::uint32_t(CQZEng&, SERVERINFO*, char*, char*)>& send) {
  TempDir dir;
  // The peer is created before Install because its port goes into the server configuration.
  wmulti_test::LoginPeer peer(c.answer);
  Install(dir, peer.port());
  VY_CONNDATA who{};
  std::strcpy(who.szSvrID, "0000001002");
  CQZEng eng(&who);
  SERVERINFO owner{};
  ASSERT_EQ(GetServerInfoByID("0000001002", &owner), 0u);
  // Filled with "x" so that the checks for "" further down prove that the sender cleared the
  // names.
  char xml[257] = "x", flow[257] = "x";
  EXPECT_EQ(send(eng, &owner, xml, flow), c.rc);
  const std::vector<std::string> posted = peer.Posted();
  // An assertion, since posted[0] is read next; it also shows that the sender neither repeats the
  // request nor skips it.
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(MethodOnwards(posted[0]), Expected(command, dump));
  // The search starts at the method element, so only the download request itself is checked for
  // this text, not what precedes it.
  EXPECT_EQ(posted[0].find("s3cret", posted[0].find("<engineSendDumpFile>")), std::string::npos);
  if (c.rc == 0) {
    struct stat st {};
    ASSERT_EQ(::stat(xml, &st), 0);
    // The mask drops the file-type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(flow, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFile(xml), kDoc);
    // Compares all 12 bytes, including the NUL and the line break inside them.
    EXPECT_EQ(ReadFile(flow), kFlow);
    ::unlink(xml);
    ::unlink(flow);
  } else {
    // Both names must be empty even if only the second file failed.
    EXPECT_STREQ(xml, "");
    EXPECT_STREQ(flow, "");
  }
  // Nothing of the round trip stays in the temporary folder.
  std::string left;
  // The two results were unlinked above on success, so a file found here would be a leftover such
  // as the request dump, a reply part or a half-read result. The paths are collected so that a
  // failure names them.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.file("tmp")))
    if (e.is_regular_file()) left += e.path().string() + " ";
  EXPECT_EQ(left, "");
}

}  // namespace

TEST(MultiSendDownload, DefinitionRequestAndEachReply) {
  for (const Case& c : Replies()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(qztest::RunInChild([&] {
                // With an environment all four items are sent, even though the version is 0; 'P'
                // travels as the number 80.
                RunRelay(c, "96657", Be32(300) + Be32(1) + Be32('P') + Be32(0),
                         [](CQZEng& eng, SERVERINFO* owner, char* xml, char* flow) {
                           return eng.wMultiSendDownloadProcDefByWT(owner, 300, 1, xml, flow, 'P', 0);
                         });
              }),
              0);
  }
}

TEST(MultiSendDownload, DefinitionRequestWithoutEnvironmentCarriesTheTwoItems) {
  EXPECT_EQ(qztest::RunInChild([&] {
              // One reply is enough, as only the request differs from the test above. The call
              // leaves out the last two arguments, and the dump must then end after the option.
              RunRelay(Replies()[0], "96657", Be32(301) + Be32(2),
                       [](CQZEng& eng, SERVERINFO* owner, char* xml, char* flow) {
                         return eng.wMultiSendDownloadProcDefByWT(owner, 301, 2, xml, flow);
                       });
            }),
            0);
}

TEST(MultiSendDownload, InstanceRequestAndEachReply) {
  for (const Case& c : Replies()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(qztest::RunInChild([&] {
                // The archive flag is 1 and the option 0, so swapping the two in the sender would
                // change the expected bytes.
                RunRelay(c, "96502", Be32(4711) + Be32(1) + Be32(0),
                         [](CQZEng& eng, SERVERINFO* owner, char* xml, char* flow) {
                           return eng.wMultiSendDownloadProcByWT(owner, 4711, 1, 0, xml, flow);
                         });
              }),
              0);
  }
}

TEST(MultiSendDownload, LoginRefusedPostsNothing) {
  EXPECT_EQ(qztest::RunInChild([] {
              TempDir dir;
              // The peer answers the login with a result code instead of a session, and counts the
              // posts that contain the method name.
              wmulti_test::CountingPeer peer("engineSendDumpFile", "HTTP/1.0 200 OK\r\n\r\n<Result>3101</Result>");
              Install(dir, peer.port());
              VY_CONNDATA who{};
              CQZEng eng(&who);
              SERVERINFO owner{};
              ASSERT_EQ(GetServerInfoByID("0000001002", &owner), 0u);
              char xml[257], flow[257];
              // The login's error must reach the caller unchanged.
              EXPECT_EQ(eng.wMultiSendDownloadProcByWT(&owner, 1, 0, 0, xml, flow),
                        static_cast<std::uint32_t>(QZ_ERROR_INVALID_PROCESS_INSTANCE_KEY));
              // Shows that the sender stopped at the login instead of posting without a session.
              EXPECT_EQ(peer.posts(), 0);
            }),
            0);
}

// The owner's command layer: each request dump read back, the short form
// of a definition request, and refused dumps.
TEST(DownloadRelayDump, RequestsAsTheOwnerReadsThem) {
  using qzeng::instance::DownloadRelayRequest;
  // A dump's bytes with the command they are read under. The fields after rc are the expected
  // request and count only when rc is 0.
  struct Row {
    const char* what;
    ULONG command;
    std::string bytes;
    std::uint32_t rc;
    ULONG id, archive, option;
    char env;
    ULONG version;
  } rows[] = {
      {"definition with environment and version", 96657, Be32(300) + Be32(1) + Be32('O') + Be32(305), 0, 300, 0, 1,
       'O', 305},
      {"definition, the two items alone", 96657, Be32(300) + Be32(2), 0, 300, 0, 2, '\0', 0},
      {"instance", 96502, Be32(4711) + Be32(1) + Be32(0), 0, 4711, 1, 0, '\0', 0},
      {"definition cut after the environment", 96657, Be32(300) + Be32(1) + Be32('P'), QZ_CANNOT_READ_FILE, 0, 0, 0,
       '\0', 0},
      {"definition with an environment beyond a letter", 96657, Be32(300) + Be32(1) + Be32(0x4F00) + Be32(0),
       QZ_INVALID_VALUE, 0, 0, 0, '\0', 0},
      {"instance without its option", 96502, Be32(4711) + Be32(1), QZ_CANNOT_READ_FILE, 0, 0, 0, '\0', 0},
      {"another command", 96504, Be32(1) + Be32(2), QZ_INVALID_VALUE, 0, 0, 0, '\0', 0},
  };
  TempDir dir;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    WriteFile(dir.file("req"), r.bytes);
    // A new request for each row, so no value of an earlier row can satisfy a check.
    DownloadRelayRequest req;
    EXPECT_EQ(qzeng::instance::ReadDownloadRelayRequest(dir.file("req").c_str(), r.command, &req), r.rc);
    // After an error the fields are not compared: in the dump cut after the environment, for
    // example, the ID 300 has already been stored when the version turns out to be missing.
    if (r.rc != 0) continue;
    EXPECT_EQ(req.ulID, r.id);
    EXPECT_EQ(req.ulIsArchive, r.archive);
    EXPECT_EQ(req.ulOption, r.option);
    EXPECT_EQ(req.bEnvironmentType, r.env);
    EXPECT_EQ(req.ulVersionID, r.version);
  }
}

TEST(DownloadRelayDump, AnswerHoldsTheDocumentThenTheFlowDiagram) {
  EXPECT_EQ(qztest::RunInChild([] {
              TempDir dir;
              // This test posts nothing, so the port is just a placeholder for the configuration.
              Install(dir, 1);
              WriteFile(dir.file("doc"), kDoc);
              WriteFile(dir.file("flow"), kFlow);
              char dump[257] = "";
              ASSERT_EQ(qzeng::instance::WriteDownloadRelayAnswer(dir.file("doc").c_str(), dir.file("flow").c_str(),
                                                                 dump),
                        0u);
              // Checks the order and the length prefixes against the same layout the replies above
              // use, so both ends agree on one format.
              EXPECT_EQ(ReadFile(dump), FileItem(kDoc) + FileItem(kFlow));
              struct stat st {};
              ASSERT_EQ(::stat(dump, &st), 0);
              // The mode is read from the final file and so shows that it survived the rename.
              EXPECT_EQ(st.st_mode & 0777, 0600u);
              ::unlink(dump);
              // dump still holds the name from the first call, so finding it empty afterwards
              // proves that a failed call clears it. The document is written before the missing
              // diagram fails, which covers an error halfway through.
              EXPECT_EQ(qzeng::instance::WriteDownloadRelayAnswer(dir.file("doc").c_str(),
                                                                 dir.file("missing").c_str(), dump),
                        static_cast<std::uint32_t>(QZ_CANNOT_OPEN_FILE));
              EXPECT_STREQ(dump, "");
            }),
            0);
}
