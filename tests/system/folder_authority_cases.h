// Folder authorities on a real qzserd, adapter and PostgreSQL (included by
// folder_checkout_test.cc after folder_admin_cases.h, whose fixture these
// extend): the manager bits of 55229 joined over every road (own row,
// department, group) under the request's server id, an empty 55228, and
// archive searches (55320, kind 'S') read on the archive database.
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

// Items longer than their fields (server id 10, record-set info 50,
// parameter text 6144) are refused with 1105, never cut; at the width they
// are read.
TEST_F(FolderAdminTest, ItemsLongerThanTheirFieldsAreRefused) {
  const std::string svr = N().svr, v(1, '\v');
  // The first value, padded, is replaced by this server's id.
  auto param = [&](std::size_t n) { return "X" + std::string(n - 5, ' ') + v + "500"; };
  struct Case {
    const char* what;
    std::uint32_t code;
    std::vector<Item> items;
    int ack;
  } cases[] = {
      {"55321 record-set info of 51", 55321, {T(svr), U(500), U('I'), U('R'), T(std::string(51, 'r'))},
       static_cast<int>(QZ_NET_DATA_TOO_LONG)},
      {"55321 record-set info of 50", 55321, {T(svr), U(500), U('I'), U('R'), T(std::string(50, 'r'))}, 0},
      {"55320 parameter text of 6145", 55320,
       {U(1064), T(param(6145)), U(1100), U(0), U('R'), T("")},
       static_cast<int>(QZ_NET_DATA_TOO_LONG)},
      {"55320 parameter text of 6144", 55320,
       {U(1064), T(param(6144)), U(1100), U(0), U('R'), T("")}, 0},
      {"55330 server id of 11", 55330, {U('I'), T(std::string(11, 'S')), U(7001), U(1101)},
       static_cast<int>(QZ_NET_DATA_TOO_LONG)},
  };
  for (const Case& c : cases) {
    const serdtcp::Reply r = Get(c.code, Ann(), c.items);
    EXPECT_EQ(r.ack, c.ack) << c.what;
    EXPECT_EQ(r.files.size(), c.ack == 0 ? 1u : 0u) << c.what;
  }
  EXPECT_EQ(Where(7001), "1100/0//");
  EXPECT_TRUE(NoTempFiles()) << ::testing::PrintToString(TempFiles());
}

// Server A with its archive adapter on "archivepipe" (the cluster's second
// database) and no second server.
class FolderArchiveSearchTest : public FolderClusterTest {
 protected:
  // The caller holds "svr_rows": A reads its server row again when it
  // restarts with the archive adapter up.
  void StartArchive() {
    serdtcp::PutServerRow(conn_, N().svr, listener_.base());
    ASSERT_NO_FATAL_FAILURE(StartArchiveAdapter(dir_.file("archive.out")));
    StopServer();
    ASSERT_EQ(serdtcp::RunSerd(dir_, port_, UseTestService()), 0);
    ASSERT_TRUE(qztest::WaitFor([&] { return Answers(); }, std::chrono::seconds(30))) << Output();
  }
  void TearDown() override {
    if (!IsSkipped()) qztest::Psql(ArchiveDsn(), "delete from procs where svrid = '" + N().svr + "'");
    Exec("delete from procs where svrid = '" + N().svr + "'");
    FolderClusterTest::TearDown();
  }
};

// 55320 in archive folders reads the archive database's instances, within
// the archive folders the member may see; the instance kind stays on the
// instance database.
TEST_F(FolderArchiveSearchTest, ArchiveSearchesReadTheArchiveDatabase) {
  DbRowsLock svrRows("svr_rows");
  ASSERT_NO_FATAL_FAILURE(StartArchive());
  const Names& n = N();
  const std::string s = "'" + n.svr + "'";
  for (std::uint32_t f : {1110u, 1111u}) {
    Exec("insert into fldrlist (svrid, fldrid, type, inherittype, parentfldrid, name, prjid) values (" + s + ", " +
         D(f) + ", 'S', 'N', 0, 'f" + D(f) + "', 0)");
  }
  Exec("insert into fldrlist (svrid, fldrid, type, inherittype, parentfldrid, name, prjid) values (" + s +
       ", 1100, 'I', 'N', 0, 'f1100', 0)");
  for (std::uint32_t f : {1100u, 1110u}) {
    Exec("insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + s + ", " + D(f) + ", '" + n.ann +
         "', 'U', " + D(AUTHID_FOLDER_CONTENTS_VIEW) + ")");
  }
  SetUserAuthVersion(n.svr.c_str(), n.ann.c_str());
  auto proc = [&](std::uint32_t id, std::uint32_t inst, std::uint32_t arch) {
    return "insert into procs (svrid, procid, name, state, preprocdefid, orgprocdefid, instfldrid, archivefldrid) "
           "values (" + s + ", " + D(id) + ", 'p" + D(id) + "', 'C', 500, 500, " + D(inst) + ", " + D(arch) + ");";
  };
  ASSERT_EQ(qztest::Psql(ArchiveDsn(), proc(7101, 1100, 1110) + proc(7102, 1100, 1111)), "");
  Exec(proc(7103, 1100, 1110));
  Exec(proc(7104, 1100, 0));
  const std::string v(1, '\v');
  struct Case {
    const char* what;
    std::uint32_t inst, arch;
    std::string procs;
  } cases[] = {
      {"every archive folder the member sees, on the archive database", 0, kAllFolders, "7101"},
      {"one archive folder", 0, 1110, "7101"},
      {"the instance kind on the instance database", kAllFolders, 0, "7104/7103"},
  };
  auto search = [&](const Case& c) {
    return CallFolder(port_, 55320, Ann(), {U(1064), T("X" + v + "500"), U(c.inst), U(c.arch), U('R'), T("")}, dir_.path());
  };
  // The archive adapter takes its connections once it has started.
  ASSERT_TRUE(qztest::WaitFor([&] { return search(cases[0]).ack != static_cast<int>(QZ_ERROR_PIPE_OPEN); },
                              std::chrono::seconds(30)));
  for (const Case& c : cases) {
    const FolderReply r = search(c);
    ASSERT_EQ(r.ack, 0) << c.what;
    ASSERT_EQ(r.files.size(), 1u) << c.what;
    std::string procs = RawRows(r.files[0], dir_.path(), {"procid"});
    std::replace(procs.begin(), procs.end(), ' ', '/');
    EXPECT_EQ(procs, c.procs) << c.what;
  }
}

}  // namespace
