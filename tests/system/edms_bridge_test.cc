// The EDMS bridge client against the loopback bridge (tests/peers/
// edms_bridge) in its own process: the bytes of every request as the bridge
// receives them, each reply shape, and the failures (refused connection,
// the bridge's own codes, a missing file after the request went out, a
// short reply, a reply text too long for its buffer). The debug switch is
// on for the whole program, and the last test searches the log for the
// passwords sent.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/connectors/qzedms.h"
#include "support/peer_process.h"
#include "support/qztest.h"

namespace {

using qztest::ReadFile;
using qztest::TempDir;
using qztest::WriteFile;

constexpr const char* kPassword = "s3cret-Pw!";
constexpr const char* kWarnPassword = "other-Secret#";

// The program directory of this test: server.ini with the log file and the
// home directory, and the debug switch of the client.
using ProgramDir = qztest::ClientProgramDir;
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new ProgramDir("_DEBUG_QZEDMS"));

// The bridge program in a directory of its own, stopped by its id.
class Bridge : public qztest::DirPeer {
 public:
  explicit Bridge(std::vector<std::string> options = {}) : DirPeer("edms_bridge", std::move(options)) {}
  ULONG port() const { return static_cast<ULONG>(DirPeer::port()); }
};

// Wire items, written out as hex.
using qztest::Hex;
using qztest::rec::U;
using qztest::rec::T;
// The request message: code, length (compress flag and items), flag 0, items.
using qztest::rec::Request;
std::string FileLine(const std::string& content) {
  return Hex(content);
}

std::string Content(const char* path) { return ReadFile(path); }

class EdmsBridge : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = files_.file(name);
    WriteFile(path, text);
    return path;
  }
  TempDir files_;
  CQZEDMS edms_;
  char id_[QZ_EDMS_ID_SIZE] = "";
  char ver_[QZ_EDMS_VER_SIZE] = "";
  char path_[QZ_EDMS_PATH_SIZE] = "";
};

// A file line: mode 2 (gzip chunks) and the content as sent.
void ExpectFile(const std::string& line, const std::string& content) {
  ASSERT_EQ(line.rfind("FILE 2 ", 0), 0u) << line;
  const std::size_t sp = line.rfind(' ');
  EXPECT_EQ(line.substr(sp + 1), FileLine(content));
  // The chunk list ends with the length 0.
  const std::string chunks = line.substr(7, sp - 7);
  EXPECT_EQ(chunks.substr(chunks.size() - 2), ",0") << chunks;
}

TEST_F(EdmsBridge, GoldenBytesOfTheDocumentLifeCycle) {
  Bridge bridge({"--account", std::string("alice:") + kPassword});
  const ULONG port = bridge.port();
  ASSERT_NE(port, 0u);
  const std::string doc = Write("contract.txt", "first version\n");
  const std::string doc2 = Write("contract2.txt", "second version\n");

  // 70210: six texts, the keep flag, then the document file.
  ASSERT_EQ(edms_.CreateDocument("127.0.0.1", port, "alice", kPassword, "Contract", "F1", "txt", nullptr, 0,
                                 doc.c_str(), id_, ver_),
            0);
  EXPECT_STREQ(id_, "D1");
  EXPECT_STREQ(ver_, "1");
  auto got = bridge.Taken();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], Request("70210", {T("alice"), T(kPassword), T("Contract"), T("F1"), T("txt"), T(""), U(0)}));
  ExpectFile(got[1], "first version\n");
  EXPECT_EQ(got[2], "ACK 0");

  // The request written out whole once: 70206 with an empty version.
  ASSERT_EQ(edms_.GetDocument("127.0.0.1", port, "alice", kPassword, "D1", "", path_), 0);
  EXPECT_EQ(Content(path_), "first version\n");
  EXPECT_NE(std::string(path_).find("/_qzedms_"), std::string::npos) << path_;
  ::unlink(path_);
  got = bridge.Taken();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0],
            "REQ 3730323036"                      // "70206"
            "00000028" "00000000"                 // length 40, compress flag 0
            "00000006" "616c69636500"             // "alice"
            "0000000b" "7333637265742d50772100"   // the password
            "00000003" "443100"                   // "D1"
            "00000000");                          // "": length 0, no bytes
  EXPECT_EQ(got[1], "ACK 0");

  // 70218 without the download: the flag 0, nothing read, the path untouched.
  std::strcpy(path_, "untouched");
  ASSERT_EQ(edms_.CheckOut("127.0.0.1", port, "alice", kPassword, "D1", "1", 0, path_), 0);
  EXPECT_STREQ(path_, "untouched");
  got = bridge.Taken();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], Request("70218", {T("alice"), T(kPassword), T("D1"), T("1"), U(0)}));

  // Checked out already: the bridge's own code comes back unchanged.
  EXPECT_EQ(edms_.CheckOut("127.0.0.1", port, "alice", kPassword, "D1", "1", 1, path_), 17153);
  bridge.Taken();

  // 70220: five texts, then the file; the new version in the reply.
  ASSERT_EQ(edms_.CheckIn("127.0.0.1", port, "alice", kPassword, "D1", "1", doc2.c_str(), "P=1", id_, ver_), 0);
  EXPECT_STREQ(id_, "D1");
  EXPECT_STREQ(ver_, "2");
  got = bridge.Taken();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], Request("70220", {T("alice"), T(kPassword), T("D1"), T("1"), T("P=1")}));
  ExpectFile(got[1], "second version\n");

  // 70218 with the download: the flag 1 and the content in a new file.
  ASSERT_EQ(edms_.CheckOut("127.0.0.1", port, "alice", kPassword, "D1", "2", 1, path_), 0);
  EXPECT_EQ(Content(path_), "second version\n");
  ::unlink(path_);
  EXPECT_EQ(bridge.Taken()[0], Request("70218", {T("alice"), T(kPassword), T("D1"), T("2"), U(1)}));
  // 70219.
  ASSERT_EQ(edms_.UndoCheckOut("127.0.0.1", port, "alice", kPassword, "D1", "2"), 0);
  EXPECT_EQ(bridge.Taken(), (std::vector<std::string>{
                                Request("70219", {T("alice"), T(kPassword), T("D1"), T("2")}), "ACK 0"}));

  // 70207 and 70222: the latest version by the origin id.
  ASSERT_EQ(edms_.GetLatestDocument("127.0.0.1", port, "alice", kPassword, "D1", path_), 0);
  EXPECT_EQ(Content(path_), "second version\n");
  ::unlink(path_);
  EXPECT_EQ(bridge.Taken()[0], Request("70207", {T("alice"), T(kPassword), T("D1")}));
  ASSERT_EQ(edms_.GetLatestVersion("127.0.0.1", port, "alice", kPassword, "D1", id_, ver_), 0);
  EXPECT_STREQ(ver_, "2");
  EXPECT_EQ(bridge.Taken()[0], Request("70222", {T("alice"), T(kPassword), T("D1")}));

  // 70203: the record-set type travels as its character code ('X' = 88).
  ASSERT_EQ(edms_.GetDocumentHistory("127.0.0.1", port, "alice", kPassword, "D1", nullptr, QZ_EDMS_RS_XML, path_),
            0);
  const std::string history = Content(path_);
  ::unlink(path_);
  EXPECT_NE(history.find("RECORDCOUNT=\"2\""), std::string::npos) << history;
  EXPECT_EQ(bridge.Taken()[0], Request("70203", {T("alice"), T(kPassword), T("D1"), T(""), U(88)}));

  // 70215: deletes; afterwards the document is unknown to the bridge.
  ASSERT_EQ(edms_.DeleteDocument("127.0.0.1", port, "alice", kPassword, "D1", nullptr), 0);
  EXPECT_EQ(bridge.Taken(), (std::vector<std::string>{
                                Request("70215", {T("alice"), T(kPassword), T("D1"), T("")}), "ACK 0"}));
  EXPECT_EQ(edms_.GetDocument("127.0.0.1", port, "alice", kPassword, "D1", "1", path_), 17152);
}

TEST_F(EdmsBridge, GoldenBytesOfListsSearchesFoldersAndCopies) {
  Bridge bridge;
  const ULONG port = bridge.port();
  const std::string doc = Write("a.txt", "alpha");
  ASSERT_EQ(edms_.CreateDocument("127.0.0.1", port, "bob", "pw", "Alpha report", "F2", "txt", "", 0, doc.c_str(),
                                 id_, ver_),
            0);
  bridge.Taken();

  struct Case {
    const char* what;
    std::function<int(char*)> call;
    std::string request;
    const char* inFile;  // a text the received file holds
  };
  const std::vector<Case> cases = {
      {"search, recursive",
       [&](char* p) { return edms_.SearchDocument("127.0.0.1", port, "bob", "pw", "Alpha", "F1", 1, 'X', p); },
       Request("70201", {T("bob"), T("pw"), T("Alpha"), T("F1"), U(1), U(88)}), "Alpha report"},
      {"search, null query",
       [&](char* p) { return edms_.SearchDocument("127.0.0.1", port, "bob", "pw", nullptr, "F2", 0, 'X', p); },
       Request("70201", {T("bob"), T("pw"), T(""), T("F2"), U(0), U(88)}), "RECORDCOUNT=\"1\""},
      {"folders",
       [&](char* p) { return edms_.GetFolders("127.0.0.1", port, "bob", "pw", "F1", 'X', p); },
       Request("70204", {T("bob"), T("pw"), T("F1"), U(88)}), "/Contracts/2020"},
      {"document list",
       [&](char* p) { return edms_.GetDocumentList("127.0.0.1", port, "bob", "pw", "F2", 'X', p); },
       Request("70205", {T("bob"), T("pw"), T("F2"), U(88)}), "Alpha report"},
      {"columns",
       [&](char* p) { return edms_.GetColumns("127.0.0.1", port, "bob", "pw", "F2", 'X', p); },
       Request("70224", {T("bob"), T("pw"), T("F2"), U(88)}), "<name>title</name>"},
      {"server information, no items at all",
       [&](char* p) { return edms_.GetDMServerInfo("127.0.0.1", port, "bob", "pw", p); },
       "REQ 37303232350000000400000000", "<use_sso>X</use_sso>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char path[QZ_EDMS_PATH_SIZE] = "";
    ASSERT_EQ(c.call(path), 0);
    const std::string content = Content(path);
    ::unlink(path);
    EXPECT_NE(content.find(c.inFile), std::string::npos) << content;
    const auto got = bridge.Taken();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], c.request);
    EXPECT_EQ(got[1], "ACK 0");
  }

  // Reply messages: one text, two texts.
  char folder[QZ_EDMS_ID_SIZE] = "";
  ASSERT_EQ(edms_.GetFolderID("127.0.0.1", port, "bob", "pw", "/Contracts/2020", folder), 0);
  EXPECT_STREQ(folder, "F2");
  EXPECT_EQ(bridge.Taken()[0], Request("70221", {T("bob"), T("pw"), T("/Contracts/2020")}));
  ASSERT_EQ(edms_.CopyDocument("127.0.0.1", port, "bob", "pw", "D1", "1", "F1", "c", id_, ver_), 0);
  EXPECT_STREQ(id_, "D2");
  EXPECT_EQ(bridge.Taken()[0], Request("70211", {T("bob"), T("pw"), T("D1"), T("1"), T("F1"), T("c")}));
  ASSERT_EQ(edms_.CopyLatesetDocument("127.0.0.1", port, "bob", "pw", "D1", "F0", nullptr, id_, ver_), 0);
  EXPECT_STREQ(id_, "D3");
  EXPECT_EQ(bridge.Taken()[0], Request("70212", {T("bob"), T("pw"), T("D1"), T("F0"), T("")}));
}

TEST_F(EdmsBridge, GoldenBytesOfMetadataCommands) {
  Bridge bridge;
  const ULONG port = bridge.port();
  const std::string doc = Write("d.bin", std::string("bin\0ary", 7));
  const std::string meta = Write("meta.xml", "<META><TITLE>T</TITLE></META>");

  // 70230 with a metadata file: the flag 1, the document first, then the metadata.
  ASSERT_EQ(edms_.CreateDocumentEx("127.0.0.1", port, "u", "p", "N", "F0", "bin", "", 0, doc.c_str(), meta.c_str(),
                                   id_, ver_),
            0);
  auto got = bridge.Taken();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], Request("70230", {T("u"), T("p"), T("N"), T("F0"), T("bin"), T(""), U(0), U(1)}));
  ExpectFile(got[1], std::string("bin\0ary", 7));
  ExpectFile(got[2], "<META><TITLE>T</TITLE></META>");
  EXPECT_EQ(got[3], "ACK 0");

  // Without one (null or empty): the flag 0 and the document file only.
  for (const char* none : {static_cast<const char*>(nullptr), ""}) {
    ASSERT_EQ(edms_.CreateDocumentEx("127.0.0.1", port, "u", "p", "N", "F0", "bin", "", 0, doc.c_str(), none, id_,
                                     ver_),
              0);
    got = bridge.Taken();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], Request("70230", {T("u"), T("p"), T("N"), T("F0"), T("bin"), T(""), U(0), U(0)}));
    EXPECT_EQ(got[2], "ACK 0");
  }

  // 70226: three texts and the metadata file; the reply is read, not examined.
  ASSERT_EQ(edms_.UpdateDocumentInfo("127.0.0.1", port, "u", "p", "D1", meta.c_str()), 0);
  got = bridge.Taken();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], Request("70226", {T("u"), T("p"), T("D1")}));
  ExpectFile(got[1], "<META><TITLE>T</TITLE></META>");

  // 70231: the account only, the metadata file, the URL in the reply.
  char url[QZ_EDMS_ID_SIZE] = "";
  ASSERT_EQ(edms_.GetDocumentURL("127.0.0.1", port, "u", "p", meta.c_str(), url), 0);
  EXPECT_STREQ(url, "http://edms.invalid/doc?meta=29");
  got = bridge.Taken();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], Request("70231", {T("u"), T("p")}));
}

TEST_F(EdmsBridge, ConnectServerAcknowledgements) {
  Bridge bridge({"--account", std::string("alice:") + kPassword, "--account", std::string("carol:") + kWarnPassword,
                 "--warn", "carol"});
  const ULONG port = bridge.port();

  ASSERT_EQ(edms_.ConnectServer("127.0.0.1", port, "alice", kPassword, path_), 0);
  EXPECT_NE(Content(path_).find("USER=\"alice\""), std::string::npos);
  ::unlink(path_);
  auto got = bridge.Taken();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], Request("70223", {T("alice"), T(kPassword)}));

  // 17103: the warning, with the result file received all the same.
  ASSERT_EQ(edms_.ConnectServer("127.0.0.1", port, "carol", kWarnPassword, path_), QZ_EDMS_CONNECT_WARNING);
  EXPECT_NE(Content(path_).find("USER=\"carol\""), std::string::npos);
  ::unlink(path_);
  EXPECT_EQ(bridge.Taken()[1], "ACK 17103");

  // Any other code: returned, and no file is read.
  std::strcpy(path_, "untouched");
  EXPECT_EQ(edms_.ConnectServer("127.0.0.1", port, "alice", "wrong", path_), 17150);
  EXPECT_STREQ(path_, "untouched");
  bridge.Taken();
  EXPECT_EQ(edms_.ConnectServer("127.0.0.1", port, nullptr, nullptr, path_), 17150);
  EXPECT_EQ(bridge.Taken()[0], Request("70223", {T(""), T("")}));
}

TEST_F(EdmsBridge, Failures) {
  // Nothing listens: a refused connection is 17102 (after the network
  // layer's retries).
  const std::uint32_t freePort = qztest::FreeLoopbackPort();
  EXPECT_EQ(edms_.GetFolderID("127.0.0.1", freePort, "u", "p", "/", id_), QZ_EDMS_CONNECTION_REFUSED);

  Bridge bridge({"--fail", "70206:4711", "--short", "70210", "--folder",
                 "/Long=" + std::string(QZ_EDMS_ID_SIZE, 'L'), "--folder", "/Fits=" + std::string(1024, 'F'),
                 "--folder", "/=F0"});
  const ULONG port = bridge.port();

  // A non-zero acknowledgement: returned unchanged, nothing more read.
  std::strcpy(path_, "untouched");
  EXPECT_EQ(edms_.GetDocument("127.0.0.1", port, "u", "p", "D1", "1", path_), 4711);
  EXPECT_STREQ(path_, "untouched");
  bridge.Taken();

  // A file that does not exist: the request went out, then 6003; no
  // acknowledgement is read (the bridge sees the connection end in the file).
  EXPECT_EQ(edms_.CreateDocument("127.0.0.1", port, "u", "p", "N", "F0", "txt", "", 0,
                                 files_.file("missing").c_str(), id_, ver_),
            QZ_NO_SUCH_FILE);
  std::vector<std::string> got;
  ASSERT_TRUE(qztest::WaitFor([&] {
    auto more = bridge.Taken();
    got.insert(got.end(), more.begin(), more.end());
    return got.size() >= 2;
  }));
  EXPECT_EQ(got[0], Request("70210", {T("u"), T("p"), T("N"), T("F0"), T("txt"), T(""), U(0)}));
  EXPECT_EQ(got[1].rfind("FILEERR ", 0), 0u) << got[1];

  // A reply message one item short: the second text is missing (1102).
  const std::string doc = Write("d.txt", "x");
  EXPECT_EQ(edms_.CreateDocument("127.0.0.1", port, "u", "p", "N", "F0", "txt", "", 0, doc.c_str(), id_, ver_),
            QZ_NET_SHORT_MESSAGE);
  bridge.Taken();

  // A reply text that fills its buffer exactly fits; one byte more fails
  // the call and leaves the buffer empty, never a cut identifier.
  ASSERT_EQ(edms_.GetFolderID("127.0.0.1", port, "u", "p", "/Fits", id_), 0);
  EXPECT_EQ(std::strlen(id_), 1024u);
  EXPECT_EQ(edms_.GetFolderID("127.0.0.1", port, "u", "p", "/Long", id_), QZ_NET_DATA_TOO_LONG);
  EXPECT_STREQ(id_, "");

  // An empty reply text gives an empty output.
  Bridge second({"--folder", "/Empty="});
  std::strcpy(id_, "old");
  ASSERT_EQ(edms_.GetFolderID("127.0.0.1", second.port(), "u", "p", "/Empty", id_), 0);
  EXPECT_STREQ(id_, "");
}

// Last: every call above ran with the debug switch on.
TEST_F(EdmsBridge, ZzNoLogLineShowsAPassword) {
  Bridge bridge({"--account", std::string("alice:") + kPassword});
  ASSERT_EQ(edms_.ConnectServer("127.0.0.1", bridge.port(), "alice", kPassword, path_), 0);
  ::unlink(path_);
  EXPECT_EQ(edms_.GetFolderID("127.0.0.1", bridge.port(), "alice", "badpass-XYZ", "/", id_), 17150);
  // The daily logs (the date sits before the extension).
  std::string log;
  const std::string dir = ProgramDir::dir->path();
  DIR* d = ::opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  while (struct dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.rfind("qz_", 0) == 0) log += ReadFile(dir + "/" + name);
  }
  ::closedir(d);
  ASSERT_NE(log.find("CQZEDMS::GetFolderID() START"), std::string::npos);
  ASSERT_NE(log.find("CNetMng::SendLPSBYTE(szPasswd) = '(Not NULL)'"), std::string::npos);
  for (const char* secret : {kPassword, kWarnPassword, "badpass-XYZ"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
