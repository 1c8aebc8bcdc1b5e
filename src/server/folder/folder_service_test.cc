// The folder service without a database: the reply of a code that is not
// served, the kick-out record's bytes, the web-service request document and
// the routines that work on lists in memory.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/workflow_noty.h"
#include "server/dbo/db_recordset.h"
#include "common/net/netmng.h"
#include "server/folder/folder_frame.h"
#include "server/folder/folder_service.h"
#include "server/folder/qzsfolder.h"
#include "server/query/folder_auth.h"

namespace {

using namespace qzfolder;

std::string U32(std::uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}

// The dispatcher's answer on one end of a socket pair: every byte until
// the service closed its end.
std::string Dispatch(ULONG code, std::uint32_t* result) {
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  _jxsocket s;
  s.s = fds[0];
  char server[] = "QZSVR00001";
  char client[] = "127.0.0.1";
  *result = svFolderThread(code, &s, 0, 0, reinterpret_cast<SBYTE*>(server), reinterpret_cast<SBYTE*>(client), nullptr);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fds[1], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  close(fds[1]);
  return out;
}

TEST(FolderDispatcher, CodesWithoutAServedRowGet6007AndOneEmptyString) {
  // A code in the range without a row, one outside it, and one whose
  // handler comes later.
  const std::string reply = U32(6007) + U32(8) + U32(0) + U32(0);
  for (ULONG code : {55104ul, 55099ul, qzfolder::FirstUnservedFolderCode()}) {
    std::uint32_t rc = 99;
    EXPECT_EQ(Dispatch(code, &rc), reply) << code;
    EXPECT_EQ(rc, 0u) << code;  // the error reply went out
  }
}

// A family sharing a code with the service's own rows, or holding one code
// twice, is refused each time it is offered and leaves the table as it
// was: the code stays with its first row and the family's other codes
// stay unknown.
TEST(FolderCommandTable, AFamilyWithACodeAlreadyTakenIsRefused) {
  static const FolderCommand kSharesOwnCode[] = {
      {55104, "FLDR_TEST_FREE", "svrTestFree", 1, nullptr, nullptr, nullptr},
      {55160, "FLDR_TEST_TAKEN", "svrTestTaken", 1, nullptr, nullptr, nullptr},
  };
  static const FolderCommand kCodeTwice[] = {
      {55104, "FLDR_TEST_ONCE", "svrTestOnce", 1, nullptr, nullptr, nullptr},
      {55104, "FLDR_TEST_TWICE", "svrTestTwice", 1, nullptr, nullptr, nullptr},
  };
  std::size_t before = 0;
  FolderCommands(&before);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const auto refused = static_cast<std::uint32_t>(QZ_INVALID_VALUE);
    EXPECT_EQ(InstallFolderCommands(kSharesOwnCode, std::size(kSharesOwnCode)), refused);
    EXPECT_EQ(InstallFolderCommands(kCodeTwice, std::size(kCodeTwice)), refused);
    std::size_t after = 0;
    FolderCommands(&after);
    EXPECT_EQ(after, before);
    ASSERT_NE(FindFolderCommand(55160), nullptr);
    EXPECT_STREQ(FindFolderCommand(55160)->szLabel, "FLDR_FOLDER_CHECKOUT");
    EXPECT_EQ(FindFolderCommand(55104), nullptr);
  }
}

// Replies of the frame in both forms on one end of a socket pair: the
// client-API form carries the protocol string and absent file outputs send
// nothing; the plain form (a shape-A handler called with the SA flag 0)
// has no protocol string, a message only when there are outputs, and a
// failure is the acknowledgement alone.
TEST(FolderFrame, RepliesOfBothFormsInGoldenBytes) {
  auto reply = [](int bSA, const std::function<void(CFldrRequest&)>& send) {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    _jxsocket s;
    s.s = fds[0];
    {
      CNetMng net(&s);
      CFldrRequest req(net, "svrTest", bSA, 0, "127.0.0.1");
      send(req);
      net.SocketClose();
    }
    std::string out;
    char buf[256];
    for (ssize_t n; (n = read(fds[1], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    close(fds[1]);
    return out;
  };
  auto str = [](const std::string& t) { return U32(static_cast<std::uint32_t>(t.size() + 1)) + t + std::string(1, '\0'); };
  auto message = [](const std::string& payload) {
    return U32(static_cast<std::uint32_t>(4 + payload.size())) + U32(0) + payload;
  };
  struct Case {
    const char* what;
    int bSA;
    std::function<void(CFldrRequest&)> send;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"SA failure", 1, [](CFldrRequest& r) { r.Fail(1102); }, U32(1102) + U32(8) + U32(0) + U32(0)},
      {"plain failure", 0, [](CFldrRequest& r) { r.Fail(1102); }, U32(1102)},
      {"SA success without outputs", 1, [](CFldrRequest& r) { r.Answer(0, ""); }, U32(0) + U32(8) + U32(0) + U32(0)},
      {"plain success without outputs", 0, [](CFldrRequest& r) { r.Answer(0, ""); }, U32(0)},
      {"plain success with a number", 0,
       [](CFldrRequest& r) { r.Answer(0, "U", [](CNetMng& n) { n.SendULONG(7); }); }, U32(0) + message(U32(7))},
      {"SA warning carrying its outputs", 1,
       [](CFldrRequest& r) { r.Answer(4092, "U", [](CNetMng& n) { n.SendULONG(7); }); },
       U32(4092) + message(str("U") + U32(7))},
      {"SA absent file output", 1,
       [](CFldrRequest& r) { r.Answer(0, std::string(1, FileLetter("")).c_str(), nullptr, {{'C', ""}}); },
       U32(0) + message(str("N"))},
  };
  for (const Case& c : cases) EXPECT_EQ(reply(c.bSA, c.send), c.bytes) << c.what;
}

TEST(KickOutRecord, OnlyTheNoticeFieldsAreSet) {
  for (UWORD type : {NT_KICKOUT_OBJECT, NT_KICKOUT_FOLDER, NT_KICKOUT_ORG, NT_KICKOUT_APPDATA, NT_KICKOUT_USRGRP,
                     NT_KICKOUT_TERMINOLOGY, NT_KICKOUT_SYSTEMINI, NT_KICKOUT_Q}) {
    unsigned char bytes[VYNT_WORKFLOW_SIZE];
    std::memset(bytes, 0xAA, sizeof bytes);
    MakeKickOutRecord(type, "QZSVR00001", "F000001A01", "Ann Admin", bytes);
    std::string expected(VYNT_WORKFLOW_SIZE, '\0');
    expected[0] = 0x04;
    expected[1] = static_cast<char>(0x9C);  // 1180
    expected[2] = static_cast<char>(type >> 8);
    expected[3] = static_cast<char>(type & 0xFF);
    VYNT_WORKFLOW back{};
    ASSERT_EQ(csMakeWorkflowNoty('W', bytes, &back), VYNT_WORKFLOW_SIZE);
    // The character set is the installation's setting: copied as read.
    std::memcpy(&expected[4], back.szCharSet, std::strlen(back.szCharSet));
    std::memcpy(&expected[40], "QZSVR00001", 10);
    std::memcpy(&expected[51], back.szSvrName, std::strlen(back.szSvrName));
    std::memcpy(&expected[580], "F000001A01", 10);
    std::memcpy(&expected[696], "Ann Admin", 9);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), sizeof bytes), expected) << type;
  }
}

TEST(FolderRoutines, WebServiceRequestDocument) {
  char path[] = "/tmp/qzfldr_wsXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  auto read = [&] {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  ASSERT_EQ(MakeXMLFileForGetWebServiceAppInfo("QZSVR00001", 57, "", path), 0u);
  EXPECT_EQ(read(),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<FormWebService xmlns=\"urn:qz:formwebservice\">\n"
            "<ServerID>QZSVR00001</ServerID>\n<ApplicationID>57</ApplicationID>\n</FormWebService>\n");
  ASSERT_EQ(MakeXMLFileForGetWebServiceAppInfo("QZSVR00001", 58, "WS", path), 0u);
  EXPECT_NE(read().find("<ApplicationID>58</ApplicationID>\n<Type>WS</Type>\n</FormWebService>"), std::string::npos);
  ASSERT_EQ(MakeXMLFileForGetWebServiceAppInfo("a<b>&\"'", 59, "</Type><x>", path), 0u);
  EXPECT_NE(read().find("<ServerID>a&lt;b&gt;&amp;&quot;&apos;</ServerID>\n<ApplicationID>59</ApplicationID>\n"
                        "<Type>&lt;/Type&gt;&lt;x&gt;</Type>\n</FormWebService>"),
            std::string::npos);
  unlink(path);
  EXPECT_EQ(MakeXMLFileForGetWebServiceAppInfo("QZSVR00001", 1, "", "/nonexistent-dir/x.xml"),
            static_cast<std::uint32_t>(QZ_CANNOT_CREATE_FILE));
}

TEST(FolderRoutines, EdgesWithoutADatabase) {
  ULONG id = 77;
  EXPECT_EQ(GetNewID(nullptr, "QZSVR00001", "FolderID", 0, &id), 0u);
  EXPECT_EQ(id, 0u);
  CDRecordSet* rs = reinterpret_cast<CDRecordSet*>(1);
  ULONG count = 5;
  EXPECT_EQ(OpenRecordSet("", &rs, &count), 0u);
  EXPECT_EQ(rs, nullptr);
  EXPECT_EQ(count, 0u);
  CDRecordSet empty;
  char file[kPathWidth] = "x";
  EXPECT_EQ(SaveRecordSet(&empty, 'Z', "info", file), static_cast<std::uint32_t>(QZ_INVALID_VALUE));
  EXPECT_STREQ(file, "");
  EXPECT_EQ(GetRecordCountByStatus(nullptr, qgEditAdd), 0u);
  // Types whose holder lives elsewhere are refused before any statement.
  char holder[kIdWidth] = "";
  for (ULONG t : {ULONG('O'), ULONG('H'), ULONG('B'), ULONG('1'), ULONG('Z'), ULONG('8')}) {
    EXPECT_EQ(GetCheckOutUser(nullptr, t, "QZSVR00001", 0, 0, "57", holder), static_cast<std::uint32_t>(QZ_INVALID_VALUE))
        << static_cast<char>(t);
  }
  EXPECT_EQ(GetCountOfFolder(nullptr, 'F', "QZSVR00001", "57", &count), static_cast<std::uint32_t>(QZ_DB_INVALID_HANDLE));
}

VY_CHECKOUT Entry(const char* member, const char* node) {
  VY_CHECKOUT e{};
  std::snprintf(e.MemberID, sizeof e.MemberID, "%s", member);
  std::snprintf(e.NodeID, sizeof e.NodeID, "%s", node);
  return e;
}

TEST(CheckOutLists, InMemoryRoutines) {
  VY_CHECKOUT* list = nullptr;
  ULONG n = 0;
  const VY_CHECKOUT a = Entry("F000001A01", "0000000011");
  const VY_CHECKOUT b = Entry("F000001B01", "0000000012");
  const VY_CHECKOUT odd = Entry("F000001B01", "12'; --");
  for (const VY_CHECKOUT* e : {&a, &b, &a, &odd}) ASSERT_EQ(_addUndoList(&list, &n, e), 0u);
  ASSERT_EQ(n, 4u);
  EXPECT_EQ(IsMemberOf(&b, list, n), 1u);
  const VY_CHECKOUT none = Entry("x", "0000000099");
  EXPECT_EQ(IsMemberOf(&none, list, n), 0xFFFFFFFFu);
  char holder[kIdWidth] = "";
  EXPECT_EQ(GetCheckOutUserIDByNodeID(n, list, "0000000012", holder), 0u);
  EXPECT_STREQ(holder, "F000001B01");
  EXPECT_EQ(GetCheckOutUserIDByNodeID(n, list, "0000000099", holder), static_cast<std::uint32_t>(QZ_ERROR_FAILED));
  // Only ten-digit ids reach the list value.
  std::string param;
  EXPECT_EQ(_MakeCOListToQueryList(n, list, &param), 0u);
  EXPECT_EQ(param, "0000000011,0000000012,0000000011");

  // Holders of whole-type locks from a list read before.
  char who[kIdWidth] = "untouched";
  EXPECT_EQ(GetMultipleCheckOutUser(nullptr, 'S', "QZSVR00001", 0, 0, "9000000000", nullptr, 0, who), 0u);
  EXPECT_STREQ(who, "untouched");
  EXPECT_EQ(GetMultipleCheckOutUser(nullptr, 'S', "QZSVR00001", 0, 0, "9000000000", list, 2, who),
            static_cast<std::uint32_t>(QZ_ERROR_MULTIPLE_CHECKOUT));
  EXPECT_EQ(GetMultipleCheckOutUser(nullptr, 'S', "QZSVR00001", 0, 0, "9000000000", list, 1, who), 0u);
  EXPECT_STREQ(who, "F000001A01");
  EXPECT_EQ(GetMultipleCheckOutUser(nullptr, 'U', "QZSVR00001", 0, 0, "0000000011", list, 3, who),
            static_cast<std::uint32_t>(QZ_ERROR_MULTIPLE_CHECKOUT));
  VyFree(list);
}

TEST(FolderRoutines, MakeFolderTreeShowsThePathToAVisibleFolder) {
  // 1 <- 2 <- 3 (visible); 4 under 1 and 5 under 2 stay as they were.
  FOLDERLIST f[5] = {};
  const std::uint32_t ids[5][2] = {{1, 0}, {2, 1}, {3, 2}, {4, 1}, {5, 2}};
  for (int i = 0; i < 5; ++i) {
    f[i].ulFolderID = ids[i][0];
    f[i].ulParentFolderID = ids[i][1];
    f[i].ulAuth = 0;
  }
  f[2].ulAuth = AUTHID_FOLDER_VIEW | AUTHID_ITEM_VIEW;
  f[4].ulAuth = AUTHID_ITEM_VIEW;
  MakeFolderTree(f, 5);
  EXPECT_EQ(f[0].ulAuth, AUTHID_FOLDER_VIEW);
  EXPECT_EQ(f[1].ulAuth, AUTHID_FOLDER_VIEW);
  EXPECT_EQ(f[2].ulAuth, AUTHID_FOLDER_VIEW | AUTHID_ITEM_VIEW);
  EXPECT_EQ(f[3].ulAuth, 0u);
  EXPECT_EQ(f[4].ulAuth, AUTHID_ITEM_VIEW);
  // A parent link that loops ends the walk.
  FOLDERLIST loop[2] = {};
  loop[0].ulFolderID = 7;
  loop[0].ulParentFolderID = 8;
  loop[0].ulAuth = AUTHID_FOLDER_VIEW;
  loop[1].ulFolderID = 8;
  loop[1].ulParentFolderID = 7;
  MakeFolderTree(loop, 2);
  EXPECT_EQ(loop[1].ulAuth, AUTHID_FOLDER_VIEW);
  // Two servers of one database with the same ids, 1 <- 2 <- 3 on each: a
  // parent id names a folder of the child's own server, so only the path
  // on the server of the visible folder is made visible.
  FOLDERLIST two[6] = {};
  for (int i = 0; i < 6; ++i) {
    std::snprintf(two[i].szServerID, sizeof two[i].szServerID, "%s", i < 3 ? "QZSVR00001" : "QZSVR00002");
    two[i].ulFolderID = static_cast<std::uint32_t>(i % 3 + 1);
    two[i].ulParentFolderID = static_cast<std::uint32_t>(i % 3);
  }
  two[2].ulAuth = AUTHID_FOLDER_VIEW;
  two[4].ulAuth = AUTHID_ITEM_VIEW;
  MakeFolderTree(two, 6);
  const ULONG want[6] = {AUTHID_FOLDER_VIEW, AUTHID_FOLDER_VIEW, AUTHID_FOLDER_VIEW, 0, AUTHID_ITEM_VIEW, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(two[i].ulAuth, want[i]) << two[i].szServerID << "/" << two[i].ulFolderID;
}

}  // namespace
