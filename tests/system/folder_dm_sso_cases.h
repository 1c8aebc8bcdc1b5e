// Document management on an EDMS server registered for single sign-on
// (included by folder_app_test.cc, whose FolderDMTest fixture it uses):
// folder lists, searches and document histories run under the member's
// own EDMS login, never the system login; a member without one gets 5914.
#pragma once

namespace {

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
