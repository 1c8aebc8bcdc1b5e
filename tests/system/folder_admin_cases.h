// The folder service's administration commands on a real qzserd, adapter
// and PostgreSQL (included by folder_checkout_test.cc, whose fixtures it
// extends): folder authorities (55227-55229), object validity (55340),
// process folders and searches (55330, 55321, 55320), the server time
// (55300) and the typed file download (55100), also from the server that
// owns the file (55105 there, through its web address).
#pragma once

#include "common/runtime/file_type.h"
#include "server/admin/admin_commands.h"
#include "server/admin/folder_admin.h"
#include "server/folder/folder_rows.h"
#include "server/support/file_store.h"
#include "support/peer_process.h"

namespace {

using qzfolder::kAllFolders;

// The fixture's rights, for Cy: his own row on 1000 (item view), his
// department's on 1001 (contents view), inherited by 1002, his group's on
// 1003 (item modify); the manager row of the project folder 1020. Ann
// moves and searches instances: instance folders 1100 (delete, view), 1101
// (create), 1102 (none), archive folders 1110 (create, delete, view), 1111
// (none); instances of definition 500: 7001 (1100), 7002 (1100, checked out
// by Bob), 7003 (1102), 7004 (1100, archived in 1110), 7005 (1101, checked
// out by Ann).
class FolderAdminTest : public FolderCheckoutTest {
 protected:
  static std::string Dept() { return N().ann.substr(0, 7) + "D71"; }
  // A custom-attribute template id of this program's own.
  static std::uint32_t TemplateID() { return 900000000u + static_cast<std::uint32_t>(getpid() % 1000000); }
  static std::string Group() { return N().ann.substr(0, 7) + "G71"; }

  void DeleteRows() override {
    FolderCheckoutTest::DeleteRows();
    serdtcp::DeleteServerRows(conn_, N().svr, {"procs", "procdef", "apptmplt", "mdtmplt"});
    Exec("delete from usrgrpprtcp where usrgrpid = '" + Group() + "'");
    Exec("delete from member where memberid in ('" + Dept() + "', '" + Group() + "')");
  }

  void Fixture() override {
    FolderCheckoutTest::Fixture();
    const Names& n = N();
    const std::string s = "'" + n.svr + "'";
    Exec("insert into member (memberid, name, type) values ('" + Dept() + "', 'Desk', 'D'), ('" + Group() +
         "', 'Crew', 'G')");
    Exec("update member set deptid = '" + Dept() + "' where memberid = '" + n.cy + "'");
    Exec("insert into usrgrpprtcp (usrgrpid, prtcp, prtcptype) values ('" + Group() + "', '" + n.cy + "', 'U')");
    Exec("update fldrlist set inherittype = 'Y' where svrid = " + s + " and fldrid = " + D(kLow));
    auto grant = [&](std::uint32_t folder, const std::string& who, char type, ULONG auth) {
      Exec("insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + s + ", " + D(folder) + ", '" +
           who + "', '" + std::string(1, type) + "', " + D(auth) + ")");
    };
    grant(kTop, n.cy, 'U', AUTHID_ITEM_VIEW);
    grant(kMid, Dept(), 'D', AUTHID_FOLDER_CONTENTS_VIEW | AUTHID_FOLDER_VIEW);
    grant(kSide, Group(), 'G', AUTHID_ITEM_MODIFY);
    auto folder = [&](std::uint32_t id, char type) {
      Exec("insert into fldrlist (svrid, fldrid, type, inherittype, parentfldrid, name, prjid) values (" + s + ", " +
           D(id) + ", '" + std::string(1, type) + "', 'N', 0, 'f" + D(id) + "', 0)");
    };
    folder(1100, 'I');
    folder(1101, 'I');
    folder(1102, 'I');
    folder(1110, 'S');
    folder(1111, 'S');
    grant(1100, n.ann, 'U', AUTHID_ITEM_DELETE | AUTHID_FOLDER_CONTENTS_VIEW | AUTHID_ITEM_VIEW);
    grant(1101, n.ann, 'U', AUTHID_ITEM_CREATE);
    grant(1110, n.ann, 'U', AUTHID_ITEM_CREATE | AUTHID_ITEM_DELETE | AUTHID_FOLDER_CONTENTS_VIEW);
    auto proc = [&](std::uint32_t id, std::uint32_t inst, std::uint32_t arch, const std::string& holder) {
      Exec("insert into procs (svrid, procid, name, state, preprocdefid, orgprocdefid, instfldrid, archivefldrid, "
           "checkoutusr) values (" + s + ", " + D(id) + ", 'p" + D(id) + "', 'R', 500, 500, " + D(inst) + ", " +
           D(arch) + ", " + (holder.empty() ? "null" : "'" + holder + "'") + ")");
    };
    proc(7001, 1100, 0, "");
    proc(7002, 1100, 0, n.bob);
    proc(7003, 1102, 0, "");
    proc(7004, 1100, 1110, "");
    proc(7005, 1101, 0, n.ann);
    Exec("insert into procdef (svrid, procdefid, name, fldrid) values (" + s + ", 500, 'd500', 1100)");
    // Custom-attribute template TemplateID() (its latest version, origin
    // and id alike) in folder 1100.
    Exec("insert into mdtmplt (mdtmpltid, orgmdtmpltid, isfinal, fldrid, svrid, name) values (" + D(TemplateID()) +
         ", " + D(TemplateID()) + ", 'T', 1100, " + s + ", 'm')");
    // The LDAP settings' authority folder (120) for Ann.
    folder(120, 'D');
    grant(120, n.ann, 'U', AUTHID_FULL_ACCESS);
    Exec("insert into apptmplt (svrid, appid, name) values (" + s + ", 41, 'a41')");
    grant(109, n.ann, 'U', AUTHID_FULL_ACCESS);
    // The members' authority caches of earlier cases are not this case's.
    for (const std::string& who : {n.ann, n.bob, n.cy}) SetUserAuthVersion(n.svr.c_str(), who.c_str());
  }

  // A reply's one file (compressed when the letter is 'c').
  // The server removes a request's files right after it closed the
  // connection: none left once it is done.
  bool NoTempFiles() { return qztest::WaitFor([&] { return TempFiles().empty(); }); }
  static std::string File(const serdtcp::Reply& r) { return r.files.size() == 1 ? r.files[0] : "<none>"; }
  serdtcp::Reply Get(std::uint32_t code, const serdtcp::Caller& who, const std::vector<Item>& items,
                     const char* modes = "c") {
    return serdtcp::Engine(port_, code, {N().svr, who.usr, who.session}, items, dir_.path(), {}, modes, "", false);
  }
  // The process ids of a record-set file's bytes (column procid, in order).
  std::string Procs(const std::string& bytes) {
    const std::string path = dir_.file("procs.rs");
    qztest::WriteFile(path, bytes);
    CDRecordSet rs;
    if (rs.Open(path.c_str()) != 0) return "unreadable";
    std::string out;
    if (rs.GetRecordCount() == 0) return out;
    for (rs.MoveFirst(); !rs.GetEOF(); rs.MoveNext()) {
      out += (out.empty() ? "" : " ") + qzfolder::Col(rs, "procid");
    }
    return out;
  }
  std::string Where(std::uint32_t proc) {
    return One("select instfldrid || '/' || archivefldrid || '/' || coalesce(instfldrname, '') || '/' || "
               "coalesce(archivefldrname, '') from procs where svrid = '" + N().svr + "' and procid = " + D(proc));
  }
  // A counted block of records as raw bytes.
  static std::string Block(std::uint32_t count, const std::string& records) {
    return serdtest::U32(count) + (count != 0 ? serdtest::U32(static_cast<std::uint32_t>(records.size())) + records : "");
  }
  static std::string Mixed(const std::string& svr, std::uint32_t id) {
    std::string r = svr;
    r.resize(12, '\0');
    return r + serdtest::U32(id);
  }
  // A 20-byte validity record: the id little-endian, as the senders write it.
  static std::string Valid(const std::string& svr, std::uint32_t id) {
    std::string r = svr;
    r.resize(12, '\0');
    for (int i = 0; i < 4; ++i) r += static_cast<char>((id >> (8 * i)) & 0xFF);
    return r + std::string(4, '\0');
  }
};

// 55227 and 55228 on rights of every road (own, department, group,
// inherited, manager), the authorities file in golden bytes; 55229 by folder,
// by parent and with both; refusals.
TEST_F(FolderAdminTest, AuthoritiesOfFoldersOnEveryRoad) {
  const serdtcp::Caller stranger{N().cy, "no-such-session"};
  struct One {
    std::uint32_t folder;
    ULONG mask;
  };
  // A manager row short of the full manager bits grants nothing here.
  for (const One& c : std::vector<One>{{kTop, AUTHID_ITEM_VIEW},
                                       {kMid, AUTHID_FOLDER_CONTENTS_VIEW | AUTHID_FOLDER_VIEW},
                                       {kLow, AUTHID_FOLDER_CONTENTS_VIEW | AUTHID_FOLDER_VIEW},
                                       {kSide, AUTHID_ITEM_MODIFY},
                                       {kProject, 0},
                                       {kOther, 0}}) {
    EXPECT_EQ(Raw(55227, Cy(), {T(N().svr), U(c.folder)}), U32(0) + Message(Str("U") + U32(c.mask))) << c.folder;
  }
  // An unknown session: 3101 and no mask.
  EXPECT_EQ(Raw(55227, stranger, {T(N().svr), U(kTop)}), Early(QZ_NO_SUCH_SESSION));
  EXPECT_EQ(Raw(55227, Cy(), {T(std::string(11, 'S')), U(kTop)}), Early(QZ_NET_DATA_TOO_LONG));

  const std::string svr = N().svr;
  const std::string rec = Mixed(svr, kLow) + Mixed(svr, 4242) + Mixed(svr, kTop) + Mixed(svr, kProject);
  const serdtcp::Reply many = serdtcp::Engine(port_, 55228, {svr, N().cy, N().cyKey}, {T(svr)}, dir_.path(), {}, "c",
                                              Block(4, rec), false);
  ASSERT_EQ(many.ack, 0);
  auto entry = [&](std::uint32_t f, ULONG a) {
    return "<QZAUTHORITY><SERVERID>" + svr + "</SERVERID><FOLDERID>" + D(f) + "</FOLDERID><AUTHORITY>" + D(a) +
           "</AUTHORITY></QZAUTHORITY>";
  };
  EXPECT_EQ(File(many), "<?xml version='1.0' encoding='utf-8'?>\n"
                        "<QZRECORDSET NAME=\"QZAuthorities\" RECORD=\"QZAUTHORITY\">\n<QZRECBODY>\n" +
                            entry(kLow, AUTHID_FOLDER_CONTENTS_VIEW | AUTHID_FOLDER_VIEW) + entry(4242, 0) +
                            // The parent of a visible folder is visible.
                            entry(kTop, AUTHID_ITEM_VIEW | AUTHID_FOLDER_VIEW) +
                            entry(kProject, 0) +
                            "</QZRECBODY>\n</QZRECORDSET>\n");
  // A block whose size is not 16 bytes a record.
  EXPECT_EQ(Raw(55228, Cy(), {T(svr)}, Block(4, rec.substr(0, 60))), Early(QZ_INVALID_VALUE));

  struct Manage {
    const char* what;
    std::string filter;
    std::string file;  // the entries, or the refusal's code
  };
  const std::vector<Manage> cases = {
      {"by folder", FolderFilter(FilterKey("FOLDERID", D(kTop))), entry(kTop, AUTHID_FOLDER_SUBFOLDER_CREATE)},
      {"by parent", FolderFilter(FilterKey("PARENTFOLDERID", D(kTop))), entry(kMid, 0) + entry(kSide, 0)},
      {"both: the folder itself", FolderFilter(FilterKey("PARENTFOLDERID", D(kTop)) + FilterKey("FOLDERID", D(kMid))),
       entry(kMid, 0)},
      {"no such folder", FolderFilter(FilterKey("FOLDERID", "4242")), D(QZ_DB_INVALID_RECORD_COUNT)},
      {"a parent without children", FolderFilter(FilterKey("PARENTFOLDERID", D(kLow))), D(QZ_DB_INVALID_RECORD_COUNT)},
      {"neither key", FolderFilter(FilterKey("FOLDERTYPE", "ALLFOLDER")), D(QZ_ERROR_INVALID_FILTERXML)},
      {"empty filter", "", D(QZ_ERROR_INVALID_FILTERXML)},
  };
  for (const Manage& c : cases) {
    const serdtcp::Reply r = Get(55229, Ann(), {T(svr), T(c.filter)});
    if (r.ack != 0) {
      EXPECT_EQ(D(static_cast<unsigned long>(r.ack)), c.file) << c.what;
      EXPECT_TRUE(r.files.empty()) << c.what;
      continue;
    }
    const std::string file = File(r);
    const std::size_t a = file.find("<QZRECBODY>\n"), b = file.find("</QZRECBODY>");
    EXPECT_EQ(a == std::string::npos || b == std::string::npos ? file : file.substr(a + 12, b - a - 12), c.file)
        << c.what;
  }
  EXPECT_EQ(Get(55229, stranger, {T(svr), T(cases[0].filter)}).ack, static_cast<int>(QZ_NO_SUCH_SESSION));
  EXPECT_TRUE(NoTempFiles()) << ::testing::PrintToString(TempFiles());
}

// 55340 in golden bytes in both forms (the plain form by the handler on a
// socket pair), three statements for 25 records, refusals.
TEST_F(FolderAdminTest, ValidityOfListedObjects) {
  const std::string svr = N().svr;
  // Request: letter 'D', then two records (500 exists, 501 does not).
  const std::string two = Valid(svr, 500) + Valid(svr, 501);
  EXPECT_EQ(Raw(55340, Ann(), {U('D')}, Block(2, two)), U32(0) + Message(Str("UU") + U32(1) + U32(0)));
  EXPECT_EQ(Raw(55340, Ann(), {U('A')}, Block(2, Valid(svr, 41) + Valid("QZOTHER001", 41))),
            U32(0) + Message(Str("UU") + U32(1) + U32(0)));
  EXPECT_EQ(Raw(55340, Ann(), {U('F')}, Block(3, Valid(svr, kTop) + Valid(svr, 4242) + Valid(svr, 1110))),
            U32(0) + Message(Str("UUU") + U32(1) + U32(0) + U32(1)));
  // The same object twice: its first record alone is marked.
  EXPECT_EQ(Raw(55340, Ann(), {U('D')}, Block(3, two + Valid(svr, 500))), U32(0) + Message(Str("UUU") + U32(1) + U32(0) + U32(0)));
  // Count 0: no lookup, whatever the letter; a bad letter otherwise 1225.
  EXPECT_EQ(Raw(55340, Ann(), {U('X')}, Block(0, "")), Early(0));
  EXPECT_EQ(Raw(55340, Ann(), {U('X')}, Block(2, two)), Early(QZ_INVALID_VALUE));
  // A block whose size is not 20 bytes a record.
  EXPECT_EQ(Raw(55340, Ann(), {U('D')}, Block(2, two.substr(0, 36))), Early(QZ_INVALID_VALUE));
  EXPECT_EQ(Raw(55340, {N().ann, "no-such-session"}, {U('D')}, Block(2, two)), Early(QZ_NO_SUCH_SESSION));

  // The plain form, by the handler itself on a socket pair: the fixed
  // session block, the letter and the block; the flags as one counted
  // block of numbers, or nothing after the acknowledgement for count 0.
  AdapterEnv::InstallQueryCatalogue();
  auto plain = [&](const std::string& payload) {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const std::string request = serdtest::U32(static_cast<std::uint32_t>(4 + payload.size())) + serdtest::U32(0) + payload;
    EXPECT_EQ(write(fds[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
    _jxsocket sock;
    sock.s = fds[0];
    std::string server = svr, client = "127.0.0.1";
    svrCheckValidity(&sock, 0, server.data(), client.data());
    std::string out;
    char buf[512];
    for (ssize_t n; (n = read(fds[1], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    close(fds[1]);
    return qztest::Hex(out);
  };
  std::string session = N().annKey;
  session.resize(51, '\0');
  std::string member = N().ann;
  member.resize(11, '\0');
  EXPECT_EQ(plain(session + member + serdtest::U32('D') + Block(2, two)),
            U32(0) + Message(U32(2) + U32(8) + U32(1) + U32(0)));
  EXPECT_EQ(plain(session + member + serdtest::U32('D') + Block(0, "")), U32(0));
  EXPECT_EQ(plain(session + member + serdtest::U32('X') + Block(2, two)), U32(QZ_INVALID_VALUE));

  // 25 records, the existing definition first named by the 23rd and again
  // by the 25th: three statements of at most ten, the 23rd marked.
  qztest::WriteFile(dir_.file("_DEBUG_QZSFLDR"), "");
  std::string recs, flags;
  for (std::uint32_t i = 0; i < 25; ++i) {
    recs += Valid(svr, i == 22 || i == 24 ? 500 : 9000 + i);
    flags += U32(i == 22 ? 1 : 0);
  }
  ASSERT_TRUE(qztest::WaitFor([&] {
    return Raw(55340, Ann(), {U('D')}, Block(25, recs)) == U32(0) + Message(Str(std::string(25, 'U')) + flags) &&
           Logs().find("CheckValidity: records 21 to 25 in one statement") != std::string::npos;
  }));
  fs::remove(dir_.file("_DEBUG_QZSFLDR"));
  const std::string log = Logs();
  std::size_t statements = 0;
  for (std::size_t at = log.find("CheckValidity: records 1 to 10 "); at != std::string::npos;
       at = log.find("CheckValidity: records", at + 1)) {
    ++statements;
  }
  EXPECT_EQ(statements % 3, 0u) << log;
  EXPECT_NE(log.find("CheckValidity: records 11 to 20 in one statement"), std::string::npos);
}

// 55330 as a table: (letter, target, caller, instance) -> code, folder name,
// where the instance is afterwards.
TEST_F(FolderAdminTest, ProcessFolderMoves) {
  struct Case {
    const char* what;
    char letter;
    std::uint32_t proc, target;
    serdtcp::Caller who;
    std::string reply;
    std::string after;  // instfldrid/archivefldrid/names of the instance
  };
  const std::vector<Case> cases = {
      {"into an archive folder with 'I'", 'I', 7001, 1110, Ann(), Early(QZ_INVALID_VALUE), "1100/0//"},
      {"a letter other than I or S", 'Q', 7001, 1101, Ann(), Early(QZ_INVALID_VALUE), "1100/0//"},
      {"checked out by another member", 'I', 7002, 1101, Ann(), Early(QZ_ERROR_ALREADY_CHECKOUT), "1100/0//"},
      {"checked out by the caller himself", 'I', 7005, 1100, Ann(), Early(QZ_ERROR_ALREADY_CHECKOUT), "1101/0//"},
      {"no delete right on the source", 'I', 7003, 1101, Ann(), Early(QZ_UNAUTHORIZED_ITEM_DELETE), "1102/0//"},
      {"no create right on the target", 'I', 7001, 1102, Ann(), Early(QZ_UNAUTHORIZED_ITEM_CREATE), "1100/0//"},
      {"a member without rights", 'I', 7001, 1101, Cy(), Early(QZ_UNAUTHORIZED_ITEM_DELETE), "1100/0//"},
      {"moved", 'I', 7001, 1101, Ann(), U32(0) + Message(Str("S") + Str("f1101")), "1101/0/f1101/"},
      {"archive: no create right on the target", 'S', 7004, 1111, Ann(), Early(QZ_UNAUTHORIZED_ITEM_CREATE),
       "1100/1110//"},
      {"archive moved", 'S', 7004, 1110, Ann(), U32(0) + Message(Str("S") + Str("f1110")), "1100/1110//f1110"},
      {"an instance that does not exist", 'I', 7999, 1101, Ann(), "", ""},
  };
  for (const Case& c : cases) {
    const std::string reply = Raw(55330, c.who, {U(static_cast<std::uint32_t>(c.letter)), T(N().svr), U(c.proc), U(c.target)});
    if (c.reply.empty()) {
      EXPECT_NE(reply.substr(0, 8), U32(0)) << c.what;
      continue;
    }
    EXPECT_EQ(reply, c.reply) << c.what;
    EXPECT_EQ(Where(c.proc), c.after) << c.what;
  }
}

// 55321 and 55320: the instances the member may see, in 'R' and 'X'; the
// folder IDs of a search; the server time.
TEST_F(FolderAdminTest, InstancesOfADefinitionSearchesAndServerTime) {
  struct ByDef {
    char letter, rsType;
    std::string procs;
  };
  for (const ByDef& c : std::vector<ByDef>{{'I', 'R', "7004 7002 7001"}, {'I', 'X', "7004 7002 7001"},
                                           {'S', 'R', "7004"}, {'S', 'X', "7004"}}) {
    const serdtcp::Reply r = Get(55321, Ann(), {T(N().svr), U(500), U(static_cast<std::uint32_t>(c.letter)),
                                               U(static_cast<std::uint32_t>(c.rsType)), T("QZProcesses")});
    ASSERT_EQ(r.ack, 0) << c.letter << c.rsType;
    if (c.rsType == 'R') {
      EXPECT_EQ(Procs(r.files.at(0)), c.procs) << c.letter;
      continue;
    }
    // The XML record set named by the info, its records in order.
    const std::string xml = File(r);
    EXPECT_NE(xml.find("NAME=\"QZProcesses\""), std::string::npos) << xml;
    std::size_t at = 0;
    for (const char* id : {"7004", "7002", "7001"}) {
      if (c.letter == 'S' && std::string(id) != "7004") continue;
      at = xml.find(std::string(">") + id + "<", at);
      EXPECT_NE(at, std::string::npos) << id << xml;
    }
    if (c.letter == 'S') {
      EXPECT_EQ(xml.find(">7001<"), std::string::npos) << xml;
    }
  }
  // A member who sees no instance folder: an empty file.
  const serdtcp::Reply none = Get(55321, Cy(), {T(N().svr), U(500), U('I'), U('R'), T("")});
  ASSERT_EQ(none.ack, 0);
  EXPECT_EQ(Procs(none.files.at(0)), "");
  EXPECT_EQ(Get(55321, Ann(), {T(N().svr), U(500), U('Q'), U('R'), T("")}).ack, static_cast<int>(QZ_INVALID_VALUE));
  EXPECT_EQ(Get(55321, Ann(), {T(N().svr), U(500), U('I'), U('Z'), T("")}).ack, static_cast<int>(QZ_INVALID_VALUE));

  struct Search {
    const char* what;
    std::uint32_t query;
    std::string params;
    std::uint32_t inst, arch;
    int ack;
    std::string procs;
  };
  const std::string v = std::string(1, '\v');
  const std::vector<Search> searches = {
      {"one instance folder", 1063, "X" + v + "R", 1100, 0, 0, "7004 7002 7001"},
      {"every instance folder", 1064, "X" + v + "500", kAllFolders, 0, 0, "7004 7002 7001"},
      {"every archive folder", 1064, "X" + v + "500", 0, kAllFolders, 0, "7004"},
      {"a folder without the view right", 1063, "X" + v + "R", 1102, 0, static_cast<int>(QZ_UNAUTHORIZED_FOLDER_CONTENTS_VIEW), ""},
      // The first value is always this server's id, whatever the request.
      {"another server's id", 1063, "QZOTHER001" + v + "R", 1100, 0, 0, "7004 7002 7001"},
      {"both folder ids", 1063, "X" + v + "R", 1100, 1110, static_cast<int>(QZ_INVALID_VALUE), ""},
      {"neither folder id", 1063, "X" + v + "R", 0, 0, static_cast<int>(QZ_INVALID_VALUE), ""},
      {"a query not marked as a process search", 51047, "X" + v + "7001", 1100, 0, static_cast<int>(QZ_UNAUTHORIZED_ACCESS), ""},
      {"a value holding SQL stays a value", 1063, "X" + v + "R' or '1'='1", 1100, 0, 0, ""},
  };
  for (const Search& c : searches) {
    const serdtcp::Reply r = Get(55320, Ann(), {U(c.query), T(c.params), U(c.inst), U(c.arch), U('R'), T("")});
    EXPECT_EQ(r.ack, c.ack) << c.what;
    if (r.ack == 0) {
      EXPECT_EQ(Procs(r.files.at(0)), c.procs) << c.what;
    }
  }

  char before[16], after[16];
  const auto utcDate = [](char* out) {
    const std::time_t secs = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    std::strftime(out, 16, "%Y/%m/%d", &tm);
  };
  utcDate(before);
  const serdtcp::Reply now = Get(55300, Ann(), {});
  utcDate(after);
  ASSERT_EQ(now.ack, 0);
  ASSERT_EQ(now.texts.size(), 1u);
  const std::string t = now.texts[0];
  ASSERT_EQ(t.size(), 19u) << t;
  // The UTC date, not the local one.
  EXPECT_TRUE(t.substr(0, 10) == before || t.substr(0, 10) == after) << t << " " << before;
  EXPECT_EQ(t.substr(4, 1) + t.substr(7, 1) + t.substr(10, 1) + t.substr(13, 1) + t.substr(16, 1), "// ::") << t;
  EXPECT_EQ(Get(55300, {N().ann, "no-such-session"}, {}).ack, static_cast<int>(QZ_NO_SUCH_SESSION));
  EXPECT_TRUE(NoTempFiles()) << ::testing::PrintToString(TempFiles());
}

// 55100 as a table of file types: the transfer of each, stored files kept,
// temporary copies gone, the rights of each kind, refusals.
TEST_F(FolderAdminTest, FilesByType) {
  const std::string svr = N().svr;
  Store(eAct_InfoFile, 7001, 3, "activity 7001/3");
  Store(eAttach_File, 7001, 1, "attachment 7001/1");
  Store(eMDataDef_DataFile, 500, 2, "definition data 500/2");
  Store(eMDItem_DataFile, TemplateID(), 1, "template data");
  char userIni[QZ_PATH_BUFFER_SIZE] = "", sysIni[QZ_PATH_BUFFER_SIZE] = "";
  GetFileNameByType(eUserIni_File, N().ann.c_str(), 0, 0, userIni);
  GetFileNameByType(eSysIni_File, N().ann.c_str(), 0, 0, sysIni);
  for (const char* p : {userIni, sysIni}) fs::create_directories(fs::path(p).parent_path());
  char terms[QZ_PATH_BUFFER_SIZE] = "";
  GetFileNameByType(eResTerminology_XMLFile, "kor", 0, 0, terms);
  fs::create_directories(fs::path(terms).parent_path());
  qztest::WriteFile(terms, "<terms/>");
  stored_.push_back(terms);
  qztest::WriteFile(userIni, "[GENERAL]\nann=1\n");
  qztest::WriteFile(sysIni, "[SYSTEM]\nx=1\n");
  stored_.push_back(userIni);
  stored_.push_back(sysIni);

  struct Case {
    const char* what;
    serdtcp::Caller who;
    std::uint32_t type;
    std::string param;
    std::uint32_t n1, n2;
    std::string reply;  // golden bytes of a plain reply, or empty: compressed, see bytes
    std::string bytes;  // a compressed reply's file, or the failure's code
  };
  const std::vector<Case> cases = {
      {"activity file, plain", Ann(), eAct_InfoFile, svr, 7001, 3,
       U32(0) + Message(Str("C")) + PlainFile("activity 7001/3"), ""},
      {"attachment, plain", Ann(), eAttach_File, svr, 7001, 1,
       U32(0) + Message(Str("C")) + PlainFile("attachment 7001/1"), ""},
      {"definition data file, plain", Ann(), eMDataDef_DataFile, svr, 500, 2,
       U32(0) + Message(Str("C")) + PlainFile("definition data 500/2"), ""},
      // An instance data file without its own copy: the definition's.
      {"instance data file through the definition, plain", Ann(), eMData_DataFile, svr, 7001, 2,
       U32(0) + Message(Str("C")) + PlainFile("definition data 500/2"), ""},
      {"terminology, plain", Ann(), eResTerminology_XMLFile, "kor", 0, 0,
       U32(0) + Message(Str("C")) + PlainFile("<terms/>"), ""},
      {"own settings file, compressed; the numbers are not used", Ann(), eUserIni_File, "", 9, 9, "",
       "[GENERAL]\nann=1\n"},
      {"system settings for its administrator, compressed", Ann(), eSysIni_File, svr, 0, 0, "", "[SYSTEM]\nx=1\n"},
      {"a missing LDAP log: a note", Ann(), eLDAP_LogFile, svr, 12, 1005, "", "\nFile not found ("},
      {"system settings for another member", Cy(), eSysIni_File, svr, 0, 0, "", D(QZ_UNAUTHORIZED_FULL_ACCESS)},
      {"an attachment of a process the member may not see", Cy(), eAttach_File, svr, 7001, 1, "",
       D(QZ_UNAUTHORIZED_ACCESS)},
      {"a missing stored file", Ann(), eAct_InfoFile, svr, 7001, 4, "", D(QZ_NO_SUCH_FILE)},
      {"a type outside the table", Ann(), 61, svr, 7001, 1, "", D(QZ_INVALID_VALUE)},
      {"a text holding a slash", Ann(), eResTerminology_XMLFile, "../x", 0, 0, "", D(QZ_INVALID_VALUE)},
      {"a server id longer than ten characters", Ann(), eAct_InfoFile, std::string(11, 'S'), 7001, 3, "",
       D(QZ_INVALID_VALUE)},
      {"a text of two dots", Ann(), eResTerminology_XMLFile, "..", 0, 0, "", D(QZ_INVALID_VALUE)},
      {"a server id with two dots", Ann(), eMDataDef_DataFile, "..S", 500, 2, "", D(QZ_INVALID_VALUE)},
      {"custom-attribute template data, latest version, plain", Ann(), eMDItem_DataFile, svr, TemplateID(), 1,
       U32(0) + Message(Str("C")) + PlainFile("template data"), ""},
      {"definition data of a folder the member may not see", Cy(), eMDataDef_DataFile, svr, 500, 2, "",
       D(QZ_UNAUTHORIZED_ITEM_VIEW)},
      {"template data of a folder the member may not see", Cy(), eMDItem_DataFile, svr, TemplateID(), 1, "",
       D(QZ_UNAUTHORIZED_ITEM_VIEW)},
      {"an LDAP log without the LDAP settings' authority", Cy(), eLDAP_LogFile, svr, 12, 1005, "",
       D(QZ_UNAUTHORIZED_FULL_ACCESS)},
      {"a definition that is not there", Ann(), eMDataDef_DataFile, svr, 501, 2, "", D(QZ_NO_SUCH_FILE)},
  };
  for (const Case& c : cases) {
    const std::vector<Item> items = {U(c.type), T(c.param), U(c.n1), U(c.n2)};
    if (!c.reply.empty()) {
      EXPECT_EQ(Raw(55100, c.who, items), c.reply) << c.what;
      continue;
    }
    const serdtcp::Reply r = Get(55100, c.who, items);
    if (r.ack != 0) {
      EXPECT_EQ(D(static_cast<unsigned long>(r.ack)), c.bytes) << c.what;
      continue;
    }
    EXPECT_EQ(r.protocol, "C") << c.what;
    EXPECT_EQ(File(r).substr(0, c.bytes.size()), c.bytes) << c.what;
  }
  // Stored files stay; temporary copies and notes are gone; nothing was
  // made in the store for the missing log.
  for (const std::string& f : stored_) EXPECT_TRUE(fs::exists(f)) << f;
  char oldLog[QZ_PATH_BUFFER_SIZE] = "", newLog[QZ_PATH_BUFFER_SIZE] = "";
  std::snprintf(oldLog, sizeof oldLog, "%s/ldap/12/5/5/ldap121005.log", home_.c_str());
  GetFileNameByType(eLDAP_LogFile, "12", 1005, 0, newLog);
  EXPECT_FALSE(fs::exists(oldLog));
  EXPECT_FALSE(fs::exists(newLog)) << newLog;
  // Both LDAP log layouts: the old one first, then the stored path.
  const std::vector<Item> log = {U(eLDAP_LogFile), T(svr), U(12), U(1005)};
  fs::create_directories(fs::path(newLog).parent_path());
  qztest::WriteFile(newLog, "new layout");
  stored_.push_back(newLog);
  EXPECT_EQ(File(Get(55100, Ann(), log)), "new layout");
  fs::create_directories(fs::path(oldLog).parent_path());
  qztest::WriteFile(oldLog, "old layout");
  stored_.push_back(oldLog);
  EXPECT_EQ(File(Get(55100, Ann(), log)), "old layout");
  EXPECT_TRUE(fs::exists(oldLog) && fs::exists(newLog));
  EXPECT_TRUE(NoTempFiles()) << ::testing::PrintToString(TempFiles());
}

// Under file-level PKI an attachment is enciphered again for the member by
// the PKI service (tests/peers/fifo_service on the server's public FIFO)
// and that copy goes compressed, then is removed; the stored file stays.
class FolderAdminPkiTest : public FolderAdminTest {
 protected:
  std::string ExtraServerIni() const override {
    std::string ini = FolderAdminTest::ExtraServerIni();
    ini.replace(ini.find("[system]\n"), 9, "[system]\nUSE_PKI=TRUE\n");
    return ini;
  }
  std::optional<std::string> SystemIni() const override { return "[PKI]\nENABLED=TRUE\nUSE_ENCRYPTION=TRUE\n"; }
};

TEST_F(FolderAdminPkiTest, AttachmentsAreEncipheredForTheMemberAndSentCompressed) {
  const std::string stored = Store(eAttach_File, 7001, 1, "attachment 7001/1");
  const std::string script = dir_.file("pki.script"), record = dir_.file("pki.record"), out = dir_.file("pki.out"),
                    sealed = dir_.file("tmp/sealed");
  qztest::WriteFile(script, "out=" + sealed + "\ncopy=1\n");
  const pid_t pki = ::fork();
  if (pki == 0) {
    const int log = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(log, 1);
    ::dup2(log, 2);
    const std::string bin = qztest::BinDir() + "/fifo_service";
    ::execl(bin.c_str(), bin.c_str(), "pki", dir_.file("pkipipe" + std::to_string(port_)).c_str(), script.c_str(),
            record.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  struct Stop {
    pid_t pid;
    ~Stop() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } stop{pki};
  ASSERT_TRUE(qztest::WaitFor([&] { return qztest::ReadFile(out).find("listening") != std::string::npos; }));
  const std::vector<Item> items = {U(eAttach_File), T(N().svr), U(7001), U(1)};
  const serdtcp::Reply r = Get(55100, Ann(), items);
  ASSERT_EQ(r.ack, 0) << qztest::ReadFile(out);
  EXPECT_EQ(r.protocol, "C");
  EXPECT_EQ(File(r), "PKI:attachment 7001/1");
  // Compressed: the plain form of these bytes is not what came.
  EXPECT_NE(Raw(55100, Ann(), items), U32(0) + Message(Str("C")) + PlainFile("PKI:attachment 7001/1"));
  EXPECT_TRUE(fs::exists(stored));
  EXPECT_TRUE(qztest::WaitFor([&] { return !fs::exists(sealed); }));
  EXPECT_TRUE(NoTempFiles()) << ::testing::PrintToString(TempFiles());
}

// With document management on, an attachment's row says how it is kept:
// one not linked to an EDMS document is the stored file, sent plain and
// kept; an attachment without its row in either database gives 5760.
class FolderAdminDmTest : public FolderAdminTest {
 protected:
  std::optional<std::string> SystemIni() const override { return "[EDMS]\nENABLED=TRUE\n"; }
  void DeleteRows() override {
    FolderAdminTest::DeleteRows();
    serdtcp::DeleteServerRows(conn_, N().svr, {"attach"});
  }
  void Fixture() override {
    FolderAdminTest::Fixture();
    Exec("insert into attach (svrid, procid, attachseq, mapid, dmdocrtype) values ('" + N().svr + "', 7001, 1, 1, 'F')");
  }
};

TEST_F(FolderAdminDmTest, AttachmentsByTheirRows) {
  const std::string stored = Store(eAttach_File, 7001, 1, "attachment 7001/1");
  Store(eAttach_File, 7001, 2, "attachment 7001/2");
  EXPECT_EQ(Raw(55100, Ann(), {U(eAttach_File), T(N().svr), U(7001), U(1)}),
            U32(0) + Message(Str("C")) + PlainFile("attachment 7001/1"));
  EXPECT_TRUE(fs::exists(stored));
  EXPECT_EQ(Raw(55100, Ann(), {U(eAttach_File), T(N().svr), U(7001), U(2)}), Early(QZ_DB_INVALID_RECORD_COUNT));
  EXPECT_TRUE(NoTempFiles()) << ::testing::PrintToString(TempFiles());
}

// The web-service descriptions: 8080 asked from the form server (75504 with
// the request document), 8081 from the web-service application server
// (75611), both stand-ins (tests/peers/companion_server); each answer is a
// temporary copy, sent compressed and removed.
class FolderAdminCompanionTest : public FolderAdminTest {
 protected:
  std::string ExtraServerIni() const override {
    return FolderAdminTest::ExtraServerIni() + "[FormServer]\nServerIP=127.0.0.1\nServerPort=" +
           std::to_string(form_.port()) + "\n[Core]\nServerIP=127.0.0.1\nServerPort=" + std::to_string(core_.port()) +
           "\n";
  }
  qztest::DirPeer form_{"companion_server", {"form"}};
  qztest::DirPeer core_{"companion_server", {"core"}};
};

TEST_F(FolderAdminCompanionTest, WebServiceDescriptionsFromTheCompanionServers) {
  const serdtcp::Reply wsa = Get(55100, Ann(), {U(eWS_Webservice_WSA_File), T(N().svr), U(41), U(0)});
  ASSERT_EQ(wsa.ack, 0) << core_.Record();
  EXPECT_EQ(File(wsa), "<core code=\"75611\" app=\"41\"/>");
  const serdtcp::Reply form = Get(55100, Ann(), {U(eWS_Webservice_File), T(N().svr), U(41), U(0)});
  ASSERT_EQ(form.ack, 0) << form_.Record();
  EXPECT_EQ(File(form), "<result code=\"75504\"/>");
  // The form server received the request document of the application.
  const std::string rec = form_.Record();
  EXPECT_NE(rec.find(qztest::Hex("<ApplicationID>41</ApplicationID>")), std::string::npos) << rec;
  EXPECT_NE(rec.find(qztest::Hex("<Type>wsdl</Type>")), std::string::npos) << rec;
  EXPECT_TRUE(NoTempFiles()) << ::testing::PrintToString(TempFiles());
}

// A download naming another server of the cluster goes through that
// server's web address as 55105 and comes back as a local one; the owner
// serves it with the rights of the member who asked; a plain session may
// not send 55105; no temporary file stays on either server.
class FolderAdminClusterTest : public FolderClusterTest {};

TEST_F(FolderAdminClusterTest, FilesOfAnotherServerComeThroughIt) {
  DbRowsLock svrRows("svr_rows");
  ASSERT_NO_FATAL_FAILURE(StartCluster());
  const std::string b = B();
  // Ann's settings file on B (B's home), and another member's.
  char mine[QZ_PATH_BUFFER_SIZE] = "";
  GetFileNameByType(eUserIni_File, N().ann.c_str(), 0, 0, mine);
  std::string onB = mine;
  ASSERT_EQ(onB.rfind(home_, 0), 0u);
  onB = bdir_.file("home") + onB.substr(home_.size());
  fs::create_directories(fs::path(onB).parent_path());
  qztest::WriteFile(onB, "[GENERAL]\nann on B=1\n");
  const std::vector<Item> items = {U(eUserIni_File), T(b), U(0), U(0)};
  const serdtcp::Reply r =
      serdtcp::Engine(port_, 55100, {N().svr, N().ann, N().annKey}, items, dir_.path(), {}, "c", "", false);
  ASSERT_EQ(r.ack, 0) << qztest::ReadFile(bdir_.file("host.out"));
  EXPECT_EQ(r.protocol, "C");
  ASSERT_EQ(r.files.size(), 1u);
  EXPECT_EQ(r.files[0], "[GENERAL]\nann on B=1\n");
  // The request dump the SOAP host passed on: type, numbers, the member.
  const std::string dump = LastRelayed("55105");
  EXPECT_EQ(qztest::Hex(dump), U32(eUserIni_File) + U32(0) + U32(0) + U32(10) + qztest::Hex(N().ann));
  // The owner's side on A, sent as B sends it (the peer's session): the
  // reply dump embeds the file; without the member the request is refused.
  fs::create_directories(fs::path(mine).parent_path());
  qztest::WriteFile(mine, "[GENERAL]\nann on A=1\n");
  const std::string asked = dir_.file("asked.dmp"), nobody = dir_.file("nobody.dmp");
  qztest::WriteFile(asked, serdtest::U32(eUserIni_File) + serdtest::U32(0) + serdtest::U32(0) + serdtest::U32(10) + N().ann);
  qztest::WriteFile(nobody, serdtest::U32(eUserIni_File) + serdtest::U32(0) + serdtest::U32(0));
  const serdtcp::Reply owner = serdtcp::Engine(port_, 55105, {N().svr, Peer(), PeerKey()}, {T(N().svr), U(1)},
                                               dir_.path(), {{true, asked}}, "c", "", false);
  ASSERT_EQ(owner.ack, 0);
  EXPECT_EQ(owner.protocol, "UC");
  EXPECT_EQ(owner.numbers, std::vector<std::uint32_t>{1});
  ASSERT_EQ(owner.files.size(), 1u);
  EXPECT_EQ(qztest::Hex(owner.files[0]), U32(21) + qztest::Hex("[GENERAL]\nann on A=1\n"));
  EXPECT_TRUE(fs::exists(mine));
  EXPECT_EQ(serdtcp::Engine(port_, 55105, {N().svr, Peer(), PeerKey()}, {T(N().svr), U(1)}, dir_.path(),
                            {{true, nobody}}, "c", "", false)
                .ack,
            static_cast<int>(QZ_UNAUTHORIZED_ACCESS));
  fs::remove(mine);
  // Types that cannot be forwarded, and a server that is not in the cluster.
  EXPECT_EQ(serdtcp::Engine(port_, 55100, {N().svr, N().ann, N().annKey}, {U(eMDataDef_DataFile), T(b), U(1), U(1)},
                            dir_.path(), {}, "c", "", false)
                .ack,
            static_cast<int>(QZ_INVALID_VALUE));
  EXPECT_NE(serdtcp::Engine(port_, 55100, {N().svr, N().ann, N().annKey}, {U(eUserIni_File), T("QZNONE0001"), U(0), U(0)},
                            dir_.path(), {}, "c", "", false)
                .ack,
            0);
  // 55105 from a member's own session: refused before its file is taken.
  EXPECT_EQ(Raw(55105, Ann(), {T(N().svr), U(1)}), Early(QZ_UNAUTHORIZED_ACCESS));
  EXPECT_TRUE(qztest::WaitFor([&] { return TempFiles().empty(); })) << ::testing::PrintToString(TempFiles());
  EXPECT_TRUE(qztest::WaitFor([&] { return qztest::FilesLeftUnder(bdir_.file("tmp")).empty(); }))
      << ::testing::PrintToString(qztest::FilesLeftUnder(bdir_.file("tmp")));
  fs::remove(onB);
}

}  // namespace
