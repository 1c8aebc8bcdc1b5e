// Document management on the EDMS bridge stand-in (included by
// folder_app_test.cc, whose FolderDMTest fixture it uses): on a server
// registered for single sign-on, folder lists, searches and document
// histories run under the member's own EDMS login, never the system login,
// and a member without one gets 5914; an application document, fetched
// under the system login, only for a member who may see its process.
#pragma once

#include "server/connectors/qzedms.h"

namespace {

TEST_F(FolderDMTest, ApplicationDocumentsOnlyForMembersWhoMaySeeTheirProcess) {
  const std::string s = "'" + N().svr + "'";
  Exec("delete from procs where svrid = " + s + " and procid in (4250, 4251)");
  Exec("insert into procs (svrid, procid, name, state, instfldrid) values (" + s + ", 4250, 'p', 'R', " + D(kOps) +
       "), (" + s + ", 4251, 'q', 'R', " + D(kBare) + ")");
  const std::string plain = "application\r\ndocument", path = dir_.file("app.txt");
  qztest::WriteFile(path, plain);
  std::string docs[2];
  for (std::string& d : docs) {
    char doc[QZ_EDMS_ID_SIZE] = "", ver[64] = "";
    CQZEDMS edms;
    ASSERT_EQ(edms.CreateDocument("127.0.0.1", static_cast<ULONG>(bridge_.port()), "sys", "vaultpw", "app.txt", "F1",
                                  "TEXT", "", 0, path.c_str(), doc, ver),
              0);
    d = doc;
  }
  Exec("insert into va_appmap (svrid, procid, appinstid, objseq, mapid, type, dmtype, dmsvrid, dmdocid, dmver) values (" +
       s + ", 4250, 1, 0, 5, 'A', 'L', '" + Vault() + "', '" + docs[0] + "', '1'), (" + s + ", 4251, 1, 0, 6, 'A', 'L', '" +
       Vault() + "', '" + docs[1] + "', '1')");
  const serdtcp::Reply got = Call(55719, Ann(), {T(""), T(Vault()), T(docs[0]), T("")});
  ASSERT_EQ(got.ack, 0) << bridge_.Record();
  ASSERT_EQ(got.files.size(), 1u);
  EXPECT_EQ(Unzip(got.files[0]), plain);
  // A process in a folder Ann holds no right on; Bob only views folder
  // kOps itself, not its items.
  EXPECT_EQ(Call(55719, Ann(), {T(""), T(Vault()), T(docs[1]), T("")}).ack, static_cast<int>(QZ_UNAUTHORIZED_ACCESS));
  EXPECT_EQ(Call(55719, Bob(), {T(""), T(Vault()), T(docs[0]), T("")}).ack, static_cast<int>(QZ_UNAUTHORIZED_ACCESS));
  Exec("delete from procs where svrid = " + s + " and procid in (4250, 4251)");
}

TEST_F(FolderDMTest, SingleSignOnListsSearchesAndHistoriesUseTheMembersOwnLogin) {
  Exec("update va_svr set ssoflag = 'T', loginid = 'sysacct' where svrid = '" + Vault() + "'");
  Exec("delete from sso where memberid = '" + N().ann + "'");
  const std::string folders = "<FILTER RECORD=\"QZDMFolders\"><KEY NAME=\"DMSERVERID\" VALUE=\"" + Vault() +
                              "\"/><KEY NAME=\"DMFOLDERID\" VALUE=\"root\"/></FILTER>";
  const std::string search = "<FILTER RECORD=\"QZDMDocumentLists\"><KEY NAME=\"DMSERVERID\" VALUE=\"" + Vault() +
                             "\"/><KEY NAME=\"DMFOLDERID\" VALUE=\"F1\"/><KEY NAME=\"name\" OPERATOR=\"LIKE\" "
                             "VALUE=\"dm\"/></FILTER>";
  struct Case {
    const char* what;
    std::uint32_t code;
    std::vector<Item> items;
  } cases[] = {
      {"folders", 55727, {U(210), T(folders), U('R'), T("")}},
      {"search", 55727, {U(250), T(search), U('R'), T("")}},
      {"history", 55702, {T(""), T(Vault()), T("D1"), T(""), U('R'), T("")}},
  };
  BridgeReceived(bridge_);
  for (const Case& c : cases) {
    EXPECT_EQ(Call(c.code, Ann(), c.items).ack, static_cast<int>(QZ_EDMS_SSO_NOT_REGISTERED)) << c.what;
  }
  EXPECT_EQ(Count(BridgeReceived(bridge_), ""), 0) << "the bridge was reached without the member's login";
  char pw[QZ_CRYPT_TEXT_SIZE] = "";
  ASSERT_EQ(EncryptLongString("annpw", pw), 0u);
  Exec("insert into sso (memberid, svcsvrid, svctype, loginid, logininfo) values ('" + N().ann + "', '" + Vault() +
       "', 'EDMS', 'annedms', '" + pw + "')");
  for (const Case& c : cases) {
    const serdtcp::Reply r = Call(c.code, Ann(), c.items);
    const std::vector<std::string> got = BridgeReceived(bridge_);
    // Whatever the bridge answers, it was asked under Ann's own login.
    EXPECT_TRUE(Has(got, "annedms")) << c.what << " " << r.ack;
    EXPECT_FALSE(Has(got, "sysacct")) << c.what;
  }
  Exec("delete from sso where memberid = '" + N().ann + "'");
}

}  // namespace
