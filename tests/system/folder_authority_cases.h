// Folder authorities on a real qzserd, adapter and PostgreSQL (included by
// folder_checkout_test.cc after folder_admin_cases.h, whose fixture these
// extend): the manager bits of 55229 joined over every road (own row,
// department, group) under the request's server id, and an empty 55228.
#pragma once

namespace {

TEST_F(FolderAdminTest, ManagerBitsOfEveryRoadUnderTheRequestsServerId) {
  const Names& n = N();
  const std::string s = "'" + n.svr + "'";
  auto manager = [&](std::uint32_t folder, const std::string& who, char type, ULONG auth) {
    Exec("insert into fldrmanagerlist (svrid, fldrid, managerid, managertype, auth) values (" + s + ", " + D(folder) +
         ", '" + who + "', '" + std::string(1, type) + "', " + D(auth) + ")");
  };
  manager(kMid, n.cy, 'U', AUTHID_FOLDER_VIEW);
  manager(kMid, Dept(), 'D', AUTHID_FOLDER_SUBFOLDER_CREATE);
  manager(kSide, Group(), 'G', AUTHID_ITEM_MODIFY);
  // Another member's row counts for nobody else.
  manager(kSide, n.bob, 'U', AUTHID_ITEM_DELETE);
  const std::string other = "QZOTHER001";
  auto entry = [&](const std::string& svr, std::uint32_t f, ULONG a) {
    return "<QZAUTHORITY><SERVERID>" + svr + "</SERVERID><FOLDERID>" + D(f) + "</FOLDERID><AUTHORITY>" + D(a) +
           "</AUTHORITY></QZAUTHORITY>";
  };
  const std::string head = "<?xml version='1.0' encoding='utf-8'?>\n"
                           "<QZRECORDSET NAME=\"QZAuthorities\" RECORD=\"QZAUTHORITY\">\n<QZRECBODY>\n";
  const std::string tail = "</QZRECBODY>\n</QZRECORDSET>\n";
  struct Case {
    const char* what;
    std::string svr, filter, body;
  } cases[] = {
      {"the children of the top: own and department rows joined, the group's row", other,
       FolderFilter(FilterKey("PARENTFOLDERID", D(kTop))),
       entry(other, kMid, AUTHID_FOLDER_VIEW | AUTHID_FOLDER_SUBFOLDER_CREATE) + entry(other, kSide, AUTHID_ITEM_MODIFY)},
      {"one folder under this server's id", n.svr, FolderFilter(FilterKey("FOLDERID", D(kMid))),
       entry(n.svr, kMid, AUTHID_FOLDER_VIEW | AUTHID_FOLDER_SUBFOLDER_CREATE)},
      {"a folder the member manages nothing of", other, FolderFilter(FilterKey("FOLDERID", D(kLow))), entry(other, kLow, 0)},
  };
  for (const Case& c : cases) {
    const serdtcp::Reply r = Get(55229, Cy(), {T(c.svr), T(c.filter)});
    ASSERT_EQ(r.ack, 0) << c.what;
    EXPECT_EQ(File(r), head + c.body + tail) << c.what;
  }
  // 55228 naming no folder: an authorities file without entries.
  const serdtcp::Reply none =
      serdtcp::Engine(port_, 55228, {n.svr, n.cy, n.cyKey}, {T(n.svr)}, dir_.path(), {}, "c", Block(0, ""), false);
  ASSERT_EQ(none.ack, 0);
  EXPECT_EQ(File(none), head + tail);
  // A server id longer than its field is refused, not cut.
  EXPECT_EQ(Get(55229, Cy(), {T(std::string(11, 'S')), T(cases[1].filter)}).ack, static_cast<int>(QZ_NET_DATA_TOO_LONG));
  EXPECT_TRUE(NoTempFiles()) << ::testing::PrintToString(TempFiles());
}

}  // namespace
