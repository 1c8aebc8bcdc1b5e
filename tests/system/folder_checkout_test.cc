// The folder service (object code 55) of a real qzserd on the real adapter
// and PostgreSQL, driven over TCP: replies of the frame in golden bytes
// (codes not served, refused sessions, field limits, bad modes, members
// without rights), the folder check-out commands 55160 and 55161 step by
// step on real rows with the kick-out notices ("FORCE_CHECKOUT") their
// holders receive, the debug lines of the dispatcher, and two members
// racing for conflicting folders on one server and on two servers of one
// database; the work-item lists 55402, 55605 (with the pages of 60714) and
// 55420 on real rows, here and across two servers through the SOAP host; the
// organisation commands (department check-out 55170, the organisation
// update 55240, the organisation lists 55894 with their cache files, 55890,
// 55241, system users 55888 and the signatures 55290-55293) on real rows.
// No received or result file stays behind.
#include <gtest/gtest.h>
#include <unistd.h>
#include <fcntl.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <set>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <latch>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "client/dispatcher/sa_settings.h"
#include "client/session.h"
#include "common/net/qzcomp.h"
#include "common/runtime/password_hash.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/workflow_noty.h"
#include "db_rows_lock.h"
#include "noty_listener.h"
#include "serd_fixture.h"
#include "serd_tcp_fixture.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/folder/folder_service.h"
#include "server/folder/qzsfolder.h"
#include "server/login/loginshm.h"
#include "server/project/folder_witem.h"
#include "server/query/folder_auth.h"
#include "server/support/forward_dump_file.h"
#include "server/support/user_auth_cache.h"
#include "support/qztest.h"
#include "support/serd_command_call.h"
#include "support/server_b_fixture.h"

namespace {

// A code of the folder table whose handler is not served yet (0 when every
// row is served).
std::uint32_t LaterServedCode() { return static_cast<std::uint32_t>(qzfolder::FirstUnservedFolderCode()); }


using namespace std::chrono_literals;
namespace fs = std::filesystem;

using Names = serdtest::MemberNames;
const Names& N() {
  static const Names n = serdtest::MakeMemberNames('F');
  return n;
}
std::string D(unsigned long v) { return std::to_string(v); }

using serdtcp::hex::U32;
using serdtest::Item;
using serdtest::T;
Item U(std::uint32_t v) { return serdtest::N(v); }

constexpr const char* kRoot = "9000000000";
// The folders: 1000 <- 1001 <- 1002, 1000 <- 1003; 1010 at the top; 1020 a
// project folder.
constexpr std::uint32_t kTop = 1000, kMid = 1001, kLow = 1002, kSide = 1003, kOther = 1010, kProject = 1020;

class FolderCheckoutTest : public SerdCmdTest {
 protected:
  std::string ServerID() const override { return N().svr; }
  std::string ExtraServerIni() const override {
    return "[Notify]\nProtocol=TCP\n[system]\nLEAVE_LOG_FILE=" + dir_.file("qz.log") + "\n";
  }

  void DeleteRows() override {
    serdtcp::DeleteServerRows(conn_, N().svr, {"checkout", "fldrlist", "fldrmemberlist", "fldrmanagerlist"});
    serdtcp::DeleteMembers(conn_, {N().ann, N().bob, N().cy});
  }

  // Ann and Bob administer the folders (full authority on folder 106) and
  // manage 1000 and below; Cy manages only the project folder and has no
  // full authority.
  void Fixture() override {
    const Names& n = N();
    const std::string s = "'" + n.svr + "'";
    serdtcp::PutMember(conn_, n.svr, n.ann, "Ann", n.annKey);
    serdtcp::PutMember(conn_, n.svr, n.bob, "Bob", n.bobKey);
    serdtcp::PutMember(conn_, n.svr, n.cy, "Cy", n.cyKey);
    auto folder = [&](std::uint32_t id, std::uint32_t parent, std::uint32_t prj) {
      Exec("insert into fldrlist (svrid, fldrid, type, inherittype, parentfldrid, name, prjid) values (" + s + ", " +
           D(id) + ", 'D', 'N', " + D(parent) + ", 'f" + D(id) + "', " + D(prj) + ")");
    };
    folder(106, 0, 0);
    folder(kTop, 0, 0);
    folder(kMid, kTop, 0);
    folder(kLow, kMid, 0);
    folder(kSide, kTop, 0);
    folder(kOther, 0, 0);
    folder(kProject, 0, 5);
    for (const std::string& who : {n.ann, n.bob}) {
      Exec("insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + s + ", 106, '" + who +
           "', 'U', " + D(AUTHID_FULL_ACCESS) + ")");
      Exec("insert into fldrmanagerlist (svrid, fldrid, managerid, managertype, auth) values (" + s + ", " + D(kTop) +
           ", '" + who + "', 'U', " + D(AUTHID_FOLDER_SUBFOLDER_CREATE) + ")");
    }
    Exec("insert into fldrmanagerlist (svrid, fldrid, managerid, managertype, auth) values (" + s + ", " +
         D(kProject) + ", '" + n.cy + "', 'U', " + D(AUTHID_FOLDER_SUBFOLDER_CREATE | AUTHID_FOLDER_VIEW) + ")");
    listener_.ExpectKind("FORCE_CHECKOUT");
  }

  // The server's error lines, shown when a case failed.
  void TearDown() override {
    if (HasFailure()) {
      std::istringstream log(Logs());
      std::string errors;
      for (std::string line; std::getline(log, line);) {
        if (line.find(" ERR ") != std::string::npos) errors += line + "\n";
      }
      ADD_FAILURE() << "server errors:\n" << errors;
    }
    SerdCmdTest::TearDown();
  }

  serdtcp::Caller Ann() const { return {N().ann, N().annKey}; }
  serdtcp::Caller Bob() const { return {N().bob, N().bobKey}; }
  serdtcp::Caller Cy() const { return {N().cy, N().cyKey}; }

  static std::vector<Item> Tree(char mode) { return {T(N().svr), U(static_cast<std::uint32_t>(mode))}; }
  static std::vector<Item> Folder(char mode, std::uint32_t folder, char rsType = 'X') {
    return {T(N().svr), U(static_cast<std::uint32_t>(rsType)), T("QZCheckOutUsers"), U(static_cast<std::uint32_t>(mode)),
            U(folder)};
  }

  // A command over a connection of its own, with the reply read by its
  // protocol letters (a "C" file comes compressed).
  serdtcp::Reply Call(std::uint32_t port, std::uint32_t code, const serdtcp::Caller& who, const std::vector<Item>& items) {
    return serdtcp::Engine(port, code, {N().svr, who.usr, who.session}, items, dir_.path(), {}, "c", "", false);
  }
  serdtcp::Reply Call(std::uint32_t code, const serdtcp::Caller& who, const std::vector<Item>& items) {
    return Call(port_, code, who, items);
  }

  // The folder locks of the server: "node:holder" in node order.
  std::string Rows() {
    return One("select coalesce(string_agg(trim(nodeid) || ':' || memberid, ' ' order by nodeid), '') from checkout "
               "where svrid = '" + N().svr + "' and type = 'F'");
  }
  std::string Logs() {
    std::string log;
    for (const auto& e : fs::directory_iterator(dir_.path())) {
      const std::string name = e.path().filename().string();
      if (name.rfind("qz", 0) == 0 && name.find(".log") != std::string::npos) log += qztest::ReadFile(e.path());
    }
    return log;
  }
};

// Replies of the frame: codes not served, refused sessions (before any
// item is used), items longer than their fields, bad modes, and members
// without the rights a lock needs.
TEST_F(FolderCheckoutTest, RepliesOfTheFrameInGoldenBytes) {
  const serdtcp::Caller stranger{N().ann, "no-such-session"};
  const std::string tooLongServer(11, 'S');
  const std::string tooLongInfo(51, 'i');
  const std::string n = Str("N");
  struct Case {
    const char* what;
    std::uint32_t code;
    serdtcp::Caller who;
    std::vector<Item> items;
    std::string reply;
  };
  std::vector<Case> cases = {
      {"code without a row", 55104, Ann(), Tree('O'), Early(QZ_UNKNOWN_COMMAND)},
      {"code below the range", 55099, Ann(), Tree('O'), Early(QZ_UNKNOWN_COMMAND)},
      {"55160 unknown session", 55160, stranger, Tree('O'), Early(QZ_NO_SUCH_SESSION)},
      {"55161 unknown session", 55161, stranger, Folder('O', kTop), U32(QZ_NO_SUCH_SESSION) + Message(n)},
      {"55160 server id too long", 55160, Ann(), {T(tooLongServer), U('O')}, Early(QZ_NET_DATA_TOO_LONG)},
      {"55161 record-set info too long", 55161, Ann(),
       {T(N().svr), U('X'), T(tooLongInfo), U('O'), U(kTop)}, U32(QZ_NET_DATA_TOO_LONG) + Message(n)},
      {"55161 items missing", 55161, Ann(), {T(N().svr), U('X')}, U32(QZ_NET_SHORT_MESSAGE) + Message(n)},
      {"55160 bad mode", 55160, Ann(), Tree('Z'), Early(QZ_INVALID_VALUE)},
      {"55161 bad mode", 55161, Ann(), Folder('Z', kTop), U32(QZ_INVALID_VALUE)},
      {"55160 without full authority", 55160, Cy(), Tree('O'), Early(QZ_UNAUTHORIZED_FULL_ACCESS)},
      {"55161 without full authority", 55161, Cy(), Folder('O', kTop), U32(QZ_UNAUTHORIZED_FULL_ACCESS)},
      {"55161 not a manager of the folder", 55161, Ann(), Folder('O', kOther), U32(QZ_UNAUTHORIZED_ACCESS)},
      {"55161 a folder that does not exist", 55161, Ann(), Folder('O', 4242), U32(QZ_UNAUTHORIZED_ACCESS)},
      // Releases need no authority and change nothing they do not hold.
      {"55160 release by a stranger to the tree", 55160, Cy(), Tree('I'), U32(0) + Message(Str("S") + Str(N().cy))},
      {"55161 release by a stranger to the folder", 55161, Cy(), Folder('I', kTop), U32(0) + Message(n)},
      // A project folder needs the manager authority alone.
      {"55161 project folder by its manager", 55161, Cy(), Folder('O', kProject), U32(0) + Message(n)},
      {"55160 the tree is refused while a folder is held", 55160, Ann(), Tree('O'),
       U32(0) + Message(Str("S") + Str(N().cy))},
      {"55161 project folder released", 55161, Cy(), Folder('I', kProject), U32(0) + Message(n)},
      {"55160 takes the tree", 55160, Ann(), Tree('O'), U32(0) + Message(Str("S") + Str(N().ann))},
      {"55160 held tree names its holder", 55160, Bob(), Tree('O'), U32(0) + Message(Str("S") + Str(N().ann))},
  };
  // While a row of the table is not served yet, its code is answered as
  // one without a row.
  if (LaterServedCode() != 0)
    cases.push_back({"code served later", LaterServedCode(), Ann(), Tree('O'), Early(QZ_UNKNOWN_COMMAND)});
  for (const Case& c : cases) {
    EXPECT_EQ(Raw(c.code, c.who, c.items), c.reply) << c.what;
  }
  EXPECT_EQ(Rows(), std::string(kRoot) + ":" + N().ann);
  // A refusal of one folder under the held tree: 4030 with the conflict file.
  const std::string refused = Raw(55161, Bob(), Folder('O', kMid));
  EXPECT_EQ(refused.substr(0, (4 + 8 + 6) * 2), U32(QZ_ERROR_ALREADY_CHECKOUT) + Message(Str("C"))) << refused;
  EXPECT_GT(refused.size(), static_cast<std::size_t>((4 + 8 + 6) * 2));
  EXPECT_TRUE(listener_.Records(0).empty());
  EXPECT_TRUE(TempFiles().empty()) << ::testing::PrintToString(TempFiles());
}

// The commands on real rows, step by step: (caller, command, mode, folder)
// -> reply, the folder locks after it, the notices (type, receiver,
// message) it sent.
TEST_F(FolderCheckoutTest, LocksOfTheTreeAndOfFoldersWithTheirConflictsAndNotices) {
  const std::string ann = N().ann, bob = N().bob;
  const std::string root = kRoot;
  struct Notice {
    UWORD type;
    std::string receiver, message;
  };
  struct Step {
    const char* what;
    serdtcp::Caller who;
    std::uint32_t code;
    char mode;
    std::uint32_t folder;
    int ack;
    std::string protocol;
    std::string text;      // "S": the holder; "C": what the conflict file names
    std::string rowsAfter;
    std::vector<Notice> notices;
  };
  const std::string mid = D(kMid), top = D(kTop), low = D(kLow), side = D(kSide);
  const std::vector<Step> steps = {
      {"Ann takes the tree", Ann(), 55160, 'O', 0, 0, "S", ann, root + ":" + ann, {}},
      {"Bob is told Ann holds it", Bob(), 55160, 'O', 0, 0, "S", ann, root + ":" + ann, {}},
      {"Bob's folder lies under the tree", Bob(), 55161, 'O', kMid, 4030, "C", root, root + ":" + ann, {}},
      {"Ann releases the tree", Ann(), 55160, 'I', 0, 0, "S", ann, "", {}},
      {"Bob takes 1001", Bob(), 55161, 'O', kMid, 0, "N", "", mid + ":" + bob, {}},
      {"Bob takes 1001 again", Bob(), 55161, 'O', kMid, 0, "N", "", mid + ":" + bob, {}},
      {"Ann's tree would cover Bob's folder", Ann(), 55160, 'O', 0, 0, "S", bob, mid + ":" + bob, {}},
      {"Ann's 1000 lies above Bob's 1001", Ann(), 55161, 'O', kTop, 4030, "C", mid, mid + ":" + bob, {}},
      {"Ann's 1002 lies below Bob's 1001", Ann(), 55161, 'O', kLow, 4030, "C", mid, mid + ":" + bob, {}},
      {"Ann takes the sibling 1003", Ann(), 55161, 'O', kSide, 0, "N", "", mid + ":" + bob + " " + side + ":" + ann, {}},
      {"Ann forces 1000: Bob loses 1001", Ann(), 55161, 'F', kTop, 0, "N", "",
       top + ":" + ann + " " + side + ":" + ann, {{1096, bob, "Ann"}}},
      {"Bob releases what he lost: nothing changes", Bob(), 55161, 'I', kMid, 0, "N", "",
       top + ":" + ann + " " + side + ":" + ann, {}},
      {"Ann takes 1001 below her own 1000: hers replaced", Ann(), 55161, 'O', kMid, 0, "N", "",
       mid + ":" + ann + " " + side + ":" + ann, {}},
      {"Bob forces the tree: Ann's folders go", Bob(), 55160, 'F', 0, 0, "S", bob, root + ":" + bob,
       {{1096, ann, "Bob"}, {1096, ann, "Bob"}}},
      {"Ann forces the tree back", Ann(), 55160, 'F', 0, 0, "S", ann, root + ":" + ann, {{1094, bob, "Ann"}}},
      {"Ann takes 1002 under her own tree: the tree goes", Ann(), 55161, 'O', kLow, 0, "N", "", low + ":" + ann, {}},
      {"Bob forces 1000 above Ann's 1002", Bob(), 55161, 'F', kTop, 0, "N", "", top + ":" + bob, {{1096, ann, "Bob"}}},
      {"Bob releases 1000", Bob(), 55161, 'I', kTop, 0, "N", "", "", {}},
      {"Ann releases a tree she does not hold", Ann(), 55160, 'I', 0, 0, "S", ann, "", {}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const serdtcp::Reply r =
        s.code == 55160 ? Call(55160, s.who, Tree(s.mode)) : Call(55161, s.who, Folder(s.mode, s.folder));
    EXPECT_EQ(r.ack, s.ack);
    EXPECT_EQ(r.protocol, s.protocol);
    if (s.protocol == "S") {
      EXPECT_EQ(r.texts, std::vector<std::string>{s.text});
    }
    if (s.protocol == "C") {
      ASSERT_EQ(r.files.size(), 1u);
      // The XML conflict file named by the record-set info, with the
      // blocking node and its holder; the caller's own rows are not in it.
      EXPECT_NE(r.files[0].find("QZCheckOutUsers"), std::string::npos) << r.files[0];
      EXPECT_NE(r.files[0].find(s.text), std::string::npos) << r.files[0];
      EXPECT_EQ(r.files[0].find(s.who.usr), std::string::npos) << r.files[0];
    }
    EXPECT_EQ(Rows(), s.rowsAfter);
    std::vector<std::tuple<UWORD, std::string, std::string>> got, want;
    for (const VYNT_WORKFLOW& n : listener_.Records(s.notices.size())) {
      EXPECT_EQ(n.uwPersonType, 1180);
      EXPECT_STREQ(n.szSvrID, N().svr.c_str());
      EXPECT_STREQ(n.szSvrName, "Test server");
      got.emplace_back(n.uwNotyType, n.szReceiverID, n.szUserNotyMsg);
    }
    for (const Notice& n : s.notices) want.emplace_back(n.type, n.receiver, n.message);
    EXPECT_EQ(got, want);
  }
  EXPECT_TRUE(TempFiles().empty()) << ::testing::PrintToString(TempFiles());
}

// "_DEBUG_QZSFLDR" turns on the dispatcher's START and END lines (with the
// label and the elapsed time); without it there are none. No line ever
// holds a session key.
TEST_F(FolderCheckoutTest, DebugLinesOnlyWithTheSwitchAndNeverTheSessionKey) {
  ASSERT_EQ(Call(55160, Ann(), Tree('I')).ack, 0);
  EXPECT_EQ(Logs().find("svFolderThread("), std::string::npos);
  qztest::WriteFile(dir_.file("_DEBUG_QZSFLDR"), "");
  EXPECT_TRUE(qztest::WaitFor([&] {
    Call(55160, Ann(), Tree('O'));
    return Logs().find("svFolderThread(55160 = FLDR_FOLDER_CHECKOUT) START") != std::string::npos;
  }));
  ASSERT_EQ(Call(55161, Bob(), Folder('O', kMid)).ack, QZ_ERROR_ALREADY_CHECKOUT);
  // The END lines follow the reply: the worker writes them after it closed
  // the connection.
  EXPECT_TRUE(qztest::WaitFor([&] { return Logs().find("svFolderThread(55161) END = 4030") != std::string::npos; }));
  const std::string log = Logs();
  for (const char* line : {"svFolderThread(55160) END = 0 Elapsed Time => ", "svrCheckOutFolders() START",
                           "svrCheckOutFolders() END = 0", "svFolderThread(55161 = FLDR_FOLDER_MULTIPLE_CHECKOUT) START",
                           "svFolderThread(55161) END = 4030 Elapsed Time => ", "svrCheckOutFolder() END = 4030"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(log.find(N().annKey), std::string::npos);
  EXPECT_EQ(log.find(N().bobKey), std::string::npos);
  fs::remove(dir_.file("_DEBUG_QZSFLDR"));
}

// Two members lock conflicting folders at the same moment, many times, on
// one server and on two servers of the one database: never do both hold.
TEST_F(FolderCheckoutTest, RacingMembersNeverBothHoldConflictingLocks) {
  // A second qzserd of the same server on the same database.
  qztest::TempDir dir2;
  ASSERT_NO_FATAL_FAILURE(serdtcp::PrepareProgramDir(dir2, home_, ServerSection(), ExtraServerIni(), SystemIni()));
  const std::uint32_t port2 = qztest::FreeLoopbackPort();
  struct Stop {
    qztest::TempDir& dir;
    ~Stop() {
      qztest::KillUntilGone([this] { return serdtcp::SerdProcesses(dir); });
    }
  } stop{dir2};
  ASSERT_EQ(serdtcp::RunSerd(dir2, port2, false), 0);
  ASSERT_TRUE(qztest::WaitFor([&] { return Call(port2, 55160, Ann(), Tree('I')).ack == 0; }, 30s));
  struct Pair {
    const char* what;
    std::uint32_t annFolder, bobFolder;  // 0: the whole tree (55160)
  };
  const std::vector<Pair> pairs = {{"one folder", kMid, kMid},
                                   {"ancestor and descendant", kTop, kLow},
                                   {"the tree and a folder", 0, kLow}};
  for (const Pair& p : pairs) {
    for (int round = 0; round < 8; ++round) {
      SCOPED_TRACE(std::string(p.what) + " round " + std::to_string(round));
      const bool twoServers = round % 2 == 1;
      std::latch start(2);
      auto lock = [&](const serdtcp::Caller& who, std::uint32_t folder, std::uint32_t port) {
        start.arrive_and_wait();
        return folder == 0 ? Call(port, 55160, who, Tree('O')) : Call(port, 55161, who, Folder('O', folder));
      };
      serdtcp::Reply a, b;
      std::thread ta([&] { a = lock(Ann(), p.annFolder, port_); });
      std::thread tb([&] { b = lock(Bob(), p.bobFolder, twoServers ? port2 : port_); });
      ta.join();
      tb.join();
      const std::string rows = Rows();
      const bool annHolds = rows.find(N().ann) != std::string::npos;
      const bool bobHolds = rows.find(N().bob) != std::string::npos;
      EXPECT_NE(annHolds, bobHolds) << rows;
      // The one refused was told so: 4030, or (the tree) the holder's id.
      const serdtcp::Reply& lost = annHolds ? b : a;
      if ((annHolds ? p.bobFolder : p.annFolder) == 0) {
        EXPECT_EQ(lost.ack, 0);
        EXPECT_EQ(lost.texts, std::vector<std::string>{annHolds ? N().ann : N().bob});
      } else {
        EXPECT_EQ(lost.ack, QZ_ERROR_ALREADY_CHECKOUT);
      }
      Exec("delete from checkout where svrid = '" + N().svr + "'");
    }
  }
  EXPECT_TRUE(listener_.Records(0).empty());
  EXPECT_TRUE(TempFiles().empty());
  EXPECT_TRUE(qztest::FilesLeftUnder(dir2.file("tmp")).empty());
}

// ---- the routines of the edit locks on real rows, in this process --------------

// ---- folder reads and catalogue queries -------------------------------------------------

// A folder-family reply read by its protocol letters: 'U' numbers, 'S'
// texts, and after the message one compressed file per 'C' or 'Y'.
using FolderReply = serdtcp::CommandReply;
FolderReply CallFolder(std::uint32_t port, std::uint32_t code, const serdtcp::Caller& who,
                       const std::vector<Item>& items, const std::string& scratch,
                       const std::vector<std::string>& uploads = {}) {
  return serdtcp::CallCommand(port, code, who, items, scratch, uploads, "CY");
}

// The rows of a RAW record-set file's bytes: the columns of each row joined
// by '/', rows joined by ' '.
std::string RawRows(const std::string& bytes, const std::string& scratch, const std::vector<const char*>& cols) {
  return serdtcp::RecordRows(bytes, scratch, cols);
}

// The rows of RawRows ("id/..." separated by blanks) whose first column is
// one of ids, in their order.
// Rows "<svrid>/<fldrid>/..." of the server svr with one of the ids, as
// "<fldrid>/...": other servers' folders in the shared database (a
// long-lived test cluster keeps those of earlier runs) are left out.
std::string OnlyFolders(const std::string& rows, const std::string& svr, const std::set<std::string>& ids) {
  std::istringstream in(rows);
  std::string row, out;
  while (in >> row) {
    const std::size_t cut = row.find('/');
    if (cut == std::string::npos || row.substr(0, cut) != svr) continue;
    const std::string rest = row.substr(cut + 1);
    if (ids.count(rest.substr(0, rest.find('/'))) != 0) out += (out.empty() ? "" : " ") + rest;
  }
  return out;
}

// A golden file of the folder service (tests/golden/folder); "@SVR@"
// stands for the server id of the test process.
std::string Golden(const std::string& name) {
  return qztest::ReadFile(qztest::SourceDir() + "/tests/golden/folder/" + name);
}
std::string MaskServer(std::string text, const std::string& id) {
  for (std::size_t at = text.find(id); at != std::string::npos; at = text.find(id, at)) text.replace(at, id.size(), "@SVR@");
  return text;
}

std::string FilterKey(const char* key, const std::string& value) {
  return std::string("<KEY NAME=\"") + key + "\" OPERATOR=\"E\" VALUE=\"" + value + "\"/>";
}
std::string FolderFilter(const std::string& keys) { return "<FILTER RECORD=\"QZFolders\">" + keys + "</FILTER>"; }

// 55880 on one server: (member, filter, record-set type) -> the folders
// with the member's bits; the views a member has make the folders above
// visible; 55910 for the folder and definition kinds; the refusals before
// the acknowledgement; and 55230 and 55912 refused to members who are no
// fellow server's login.
TEST_F(FolderCheckoutTest, FolderReadsAndCatalogueQueriesOnOneServer) {
  const Names& n = N();
  const std::string s = "'" + n.svr + "'";
  // Cy views 1002 and 1010 (contents too on 1010); nothing else.
  Exec("insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + s + ", " + D(kLow) + ", '" +
       n.cy + "', 'U', 1), (" + s + ", " + D(kOther) + ", '" + n.cy + "', 'U', 3)");
  // Cy's cached rights of an earlier case are stale now.
  SetUserAuthVersion(n.svr.c_str(), n.cy.c_str());
  const std::vector<const char*> cols = {"fldrid", "parentfldrid", "auth"};
  struct Case {
    const char* what;
    serdtcp::Caller who;
    std::string filter;
    std::string rows;  // fldrid/parentfldrid/auth of the RAW result
  };
  const std::string all = FolderFilter(FilterKey("FOLDERTYPE", "ALLFOLDER"));
  const std::vector<Case> cases = {
      // 1002 is seen, and so are 1001 and 1000 above it, with the view bit
      // added to what Cy holds there (nothing).
      {"Cy, every folder of no project", Cy(), all, "1000/0/1 1001/1000/1 1002/1001/1 1010/0/3"},
      {"Cy, definition folders", Cy(), FolderFilter(FilterKey("FOLDERTYPE", "PROCESSDEFINITION")),
       "1000/0/1 1001/1000/1 1002/1001/1 1010/0/3"},
      {"Cy, instance folders: none", Cy(), FolderFilter(FilterKey("FOLDERTYPE", "PROCESSINSTANCE")), ""},
      {"Cy, project 5: not a member there", Cy(),
       FolderFilter(FilterKey("FOLDERTYPE", "ALLFOLDER") + FilterKey("PROJECTID", "5")), ""},
      {"this server named: read here", Cy(), FolderFilter(FilterKey("FOLDERTYPE", "ALLFOLDER") + FilterKey("SERVERID", n.svr)),
       "1000/0/1 1001/1000/1 1002/1001/1 1010/0/3"},
  };
  for (const Case& c : cases) {
    FolderReply r = CallFolder(port_, 55880, c.who, {T(c.filter), U('R'), T("QZFolders")}, dir_.path());
    ASSERT_EQ(r.ack, 0) << c.what << Output();
    EXPECT_EQ(r.protocol, "C") << c.what;
    ASSERT_EQ(r.files.size(), 1u) << c.what;
    EXPECT_EQ(RawRows(r.files[0], dir_.path(), cols), c.rows) << c.what;
  }
  // The XML forms: legacy without COLUMNS, typed with them.
  FolderReply legacy = CallFolder(port_, 55880, Cy(), {T(FolderFilter(FilterKey("FOLDERTYPE", "ALLFOLDER") +
                                                                        FilterKey("PROJECTID", "0"))),
                                                       U('X'), T("QZFolders")},
                                  dir_.path());
  ASSERT_EQ(legacy.ack, 0) << Output();
  ASSERT_EQ(legacy.files.size(), 1u);
  FolderReply typed = CallFolder(port_, 55880, Cy(), {T(FolderFilter(FilterKey("FOLDERTYPE", "PROCESSDEFINITION") +
                                                                       FilterKey("COLUMNS", "fldrid,name,auth"))),
                                                      U('X'), T("QZFolders")},
                                 dir_.path());
  ASSERT_EQ(typed.ack, 0) << Output();
  ASSERT_EQ(typed.files.size(), 1u);
  EXPECT_EQ(MaskServer(legacy.files[0], n.svr), Golden("folders_legacy.xml"));
  EXPECT_EQ(MaskServer(typed.files[0], n.svr), Golden("folders_typed.xml"));

  // Refusals, each before the acknowledgement 0 and with an empty text.
  struct Refusal {
    const char* what;
    std::uint32_t code;
    serdtcp::Caller who;
    std::vector<Item> items;
    std::uint32_t rc;
  };
  const std::vector<Refusal> refusals = {
      {"55880 record-set type Y", 55880, Cy(), {T(all), U('Y'), T("QZFolders")}, QZ_INVALID_VALUE},
      {"55880 bad filter", 55880, Cy(), {T(FolderFilter(FilterKey("PROJECTID", "5 or 1=1"))), U('R'), T("")},
       QZ_ERROR_INVALID_FILTERXML},
      {"55880 unknown folder type", 55880, Cy(), {T(FolderFilter(FilterKey("FOLDERTYPE", "NOSUCHTYPE"))), U('R'), T("")},
       QZ_ERROR_INVALID_FILTERXML},
      {"55880 folder type with quotes", 55880, Cy(),
       {T(FolderFilter(FilterKey("FOLDERTYPE", "D' or 'x'='x"))), U('R'), T("")}, QZ_ERROR_INVALID_FILTERXML},
      {"55880 unknown folder type after a known one", 55880, Cy(),
       {T(FolderFilter(FilterKey("FOLDERTYPE", "PROCESSDEFINITION") + FilterKey("FOLDERTYPE", "processdef"))), U('R'),
        T("")},
       QZ_ERROR_INVALID_FILTERXML},
      {"55880 record-set info too long", 55880, Cy(), {T(all), U('R'), T(std::string(51, 'i'))},
       QZ_NET_DATA_TOO_LONG},
      {"55910 kind 60", 55910, Cy(), {U(60), T(all), U('X'), T("P"), T("C")}, QZ_INVALID_VALUE},
      {"55910 empty kind 50 filter", 55910, Cy(), {U(50), T(""), U('X'), T("P"), T("C")},
       QZ_ERROR_INVALID_FILTERXML},
      {"55910 kind 40 with type Y", 55910, Cy(), {U(40), T(""), U('Y'), T("P"), T("C")}, QZ_INVALID_VALUE},
      {"55230 from a member", 55230, Cy(), {T(n.svr), U(1)}, QZ_UNAUTHORIZED_ACCESS},
      {"55912 from a member", 55912, Cy(), {T(n.svr), U(1)}, QZ_UNAUTHORIZED_ACCESS},
      {"55912 server id too long", 55912, Cy(), {T(std::string(11, 'S')), U(1)}, QZ_NET_DATA_TOO_LONG},
  };
  for (const Refusal& c : refusals) {
    FolderReply r = CallFolder(port_, c.code, c.who, c.items, dir_.path());
    EXPECT_EQ(r.ack, static_cast<int>(c.rc)) << c.what;
    EXPECT_EQ(r.protocol, "") << c.what;
    EXPECT_TRUE(r.files.empty()) << c.what;
  }

  // 55910 kind 40: the empty filter lists every folder (query 1124); the
  // folder-tree filter gives the member's visible folders.
  FolderReply every = CallFolder(port_, 55910, Cy(), {U(40), T(""), U('R'), T("QZFolders"), T("")}, dir_.path());
  ASSERT_EQ(every.ack, 0) << Output();
  EXPECT_EQ(every.protocol, "Y");
  ASSERT_EQ(every.files.size(), 1u);
  EXPECT_NE(RawRows(every.files[0], dir_.path(), {"fldrid"}).find("106 1000 1001 1002 1003 1010 1020"),
            std::string::npos);
  FolderReply tree = CallFolder(port_, 55910, Cy(),
                                {U(40), T(FolderFilter(FilterKey("FOLDERTYPE", "PROCESSDEFINITION") + FilterKey("SERVERID", n.svr))),
                                 U('R'), T("QZFolders"), T("")},
                                dir_.path());
  ASSERT_EQ(tree.ack, 0) << Output();
  ASSERT_EQ(tree.files.size(), 1u);
  EXPECT_EQ(RawRows(tree.files[0], dir_.path(), cols), "1000/0/1 1001/1000/1 1002/1001/1 1010/0/3");
  // 55910 kind 50: this server's definitions as a flat list (1006).
  Exec("insert into procdef (svrid, procdefid, orgprocdefid, name, envtype, isfinal, publicationstate) values (" + s +
       ", 3001, 3001, 'adef', 'O', 'T', 'P')");
  FolderReply defs = CallFolder(port_, 55910, Cy(),
                                {U(50), T("<FILTER RECORD=\"QZProcessDefinitions\">" + FilterKey("SERVERID", n.svr) +
                                          "</FILTER>"),
                                 U('R'), T("QZProcessDefinitions"), T("")},
                                dir_.path());
  Exec("delete from procdef where svrid = " + s + " and procdefid = 3001");
  ASSERT_EQ(defs.ack, 0) << Output();
  EXPECT_EQ(defs.protocol, "Y");
  ASSERT_EQ(defs.files.size(), 1u);
  EXPECT_EQ(RawRows(defs.files[0], dir_.path(), {"svrid", "procdefid", "name"}), n.svr + "/3001/adef");
  // A nested list: the definition folders Cy may see (1152), each with
  // Cy's own grants on it (1125) nested by fldrid; always XML.
  const std::string child = "<FILTER RECORD=\"QZFolders\">" + FilterKey("USERID", n.cy) +
                            FilterKey("COLUMNS", "fldrid,auth") + FilterKey("MAPPINGCOLUMNS", "fldrid") + "</FILTER>";
  const std::string nestedFilter =
      FolderFilter(FilterKey("FOLDERTYPE", "PROCESSDEFINITION") + FilterKey("SERVERID", n.svr) +
                   FilterKey("COLUMNS", "fldrid,name") +
                   "<KEY NAME=\"MAPPINGCOLUMNS\" OPERATOR=\"E\" VALUE=\"fldrid\">" + child + "</KEY>");
  FolderReply nested = CallFolder(port_, 55910, Cy(), {U(40), T(nestedFilter), U('R'), T("QZFolders"), T("QZGrants")},
                                  dir_.path());
  ASSERT_EQ(nested.ack, 0) << Output();
  ASSERT_EQ(nested.files.size(), 1u);
  EXPECT_EQ(nested.files[0], Golden("folders_nested.xml"));
  // A nested list of kind 50 whose two queries both carry conditions the
  // builder writes as SQL text: this server's definitions (1006) with their
  // variables of scope I (51133) nested by server and definition id; the
  // variables of other servers' definitions stay out.
  Exec("insert into procdef (svrid, procdefid, orgprocdefid, name, envtype, isfinal, publicationstate) values (" + s +
       ", 3001, 3001, 'adef', 'O', 'T', 'P'), (" + s + ", 3002, 3002, 'bdef', 'O', 'T', 'P')");
  Exec("insert into rlvntdatadef (svrid, procdefid, rlvntdatadefseq, scope, valuetype, rlvntdatadefname) values (" +
       s + ", 3001, 1, 'I', 'S', 'amount'), (" + s + ", 3001, 2, 'O', 'S', 'hidden'), (" + s +
       ", 3002, 1, 'I', 'S', 'due'), ('QZFOTHER01', 3001, 1, 'I', 'S', 'foreign')");
  const std::string vars = "<FILTER RECORD=\"QZRelDataDefinitions\">" + FilterKey("SCOPE", "I") +
                           FilterKey("COLUMNS", "procdefid,rlvntdatadefname") +
                           FilterKey("MAPPINGCOLUMNS", "svrid,procdefid") + "</FILTER>";
  const std::string defsNested = "<FILTER RECORD=\"QZProcessDefinitions\">" + FilterKey("SERVERID", n.svr) +
                                 FilterKey("COLUMNS", "procdefid,name") +
                                 "<KEY NAME=\"MAPPINGCOLUMNS\" OPERATOR=\"E\" VALUE=\"svrid,procdefid\">" + vars +
                                 "</KEY></FILTER>";
  FolderReply defsTree = CallFolder(port_, 55910, Cy(),
                                    {U(50), T(defsNested), U('R'), T("QZProcessDefinitions"), T("QZVariables")},
                                    dir_.path());
  Exec("delete from rlvntdatadef where svrid in (" + s + ", 'QZFOTHER01') and procdefid in (3001, 3002)");
  Exec("delete from procdef where svrid = " + s + " and procdefid in (3001, 3002)");
  ASSERT_EQ(defsTree.ack, 0) << Output();
  ASSERT_EQ(defsTree.files.size(), 1u);
  EXPECT_EQ(defsTree.files[0], Golden("definitions_nested.xml"));
  EXPECT_TRUE(TempFiles().empty()) << ::testing::PrintToString(TempFiles());
}


// ---- folder updates ------------------------------------------------------------------

// Meta ids: temporary folder ids of a batch (top bit set), as the client
// writes them (signed).
std::string Meta(int k) { return std::to_string(static_cast<std::int32_t>(0x80000000u + static_cast<unsigned>(k))); }

// 55220 on real rows under Ann's lock of 1000: new folders A and B (B
// under A) with a member row for B get consecutive new ids and every
// reference rewritten, and come back in the read-back; each refusal of the
// checks as (batch, locks) -> code, with nothing stored; 55223 creates the
// four roles of a new project folder in the batch's transaction and gives
// rows named after a role its id; the folder version is renewed only after
// a batch's commit.
TEST_F(FolderCheckoutTest, FolderAndProjectFolderBatchesOnRealRows) {
  const Names& n = N();
  const std::string s = "'" + n.svr + "'";
  // Ann views 1000 (inherited below it).
  Exec("insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + s + ", " + D(kTop) + ", '" +
       n.ann + "', 'U', 1)");
  SetUserAuthVersion(n.svr.c_str(), n.ann.c_str());
  ASSERT_EQ(Raw(55161, Ann(), Folder('O', kTop)), U32(0) + Message(Str("N")));
  auto folder = [&](const std::string& id, const std::string& parent, const std::string& name, const char* prj = "0") {
    return std::vector<std::string>{"+",      "svrid",      n.svr, "fldrid",      id,  "type", "D", "inherittype",
                                    "Y",      "parentfldrid", parent, "name", name, "prjid", prj};
  };
  auto member = [&](const std::string& fldr, const std::string& who, const char* name = "m") {
    return std::vector<std::string>{"+", "svrid", n.svr, "fldrid", fldr, "memberid", who, "type", "U", "auth", "1",
                                    "name", name};
  };
  auto batch = [&](std::uint32_t code, const std::vector<std::vector<std::string>>& folders,
                   const std::vector<std::vector<std::string>>& members,
                   const std::vector<std::vector<std::string>>& prtcps = {}) {
    std::vector<std::string> files;
    std::vector<Item> items = {U(folders.empty() ? 0 : 1), U(members.empty() ? 0 : 1), U(0)};
    if (!folders.empty()) files.push_back(RowsFile("fldrlist", folders));
    if (!members.empty()) files.push_back(RowsFile("fldrmemberlist", members));
    if (code == 55223) {
      items.push_back(U(prtcps.empty() ? 0 : 1));
      if (!prtcps.empty()) {
        files.push_back(RowsFile("select u.*, cast(null as integer) as deptid, cast(null as varchar(100)) as usrgrpname "
                                 "from usrgrpprtcp u where 1 = 0",
                                 "usrgrpprtcp", prtcps));
      }
    }
    return CallFolder(port_, code, Ann(), items, dir_.path(), files);
  };
  auto stored = [&] {
    return One("select coalesce(string_agg(name, ' ' order by name), '') from fldrlist where svrid = " + s +
               " and name like 'n%'");
  };

  FolderReply ok = batch(55220, {folder(Meta(1), D(kTop), "na"), folder(Meta(2), Meta(1), "nb")}, {member(Meta(2), n.cy)});
  ASSERT_EQ(ok.ack, 0) << Output();
  EXPECT_EQ(ok.protocol, "C");
  ASSERT_EQ(ok.files.size(), 1u);
  const std::string a = One("select fldrid from fldrlist where svrid = " + s + " and name = 'na'");
  const std::string bId = One("select fldrid from fldrlist where svrid = " + s + " and name = 'nb'");
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(std::stoul(bId), std::stoul(a) + 1);
  EXPECT_GE(std::stoul(a), 201u);
  EXPECT_EQ(One("select parentfldrid from fldrlist where svrid = " + s + " and name = 'nb'"), a);
  EXPECT_EQ(One("select fldrid from fldrmemberlist where svrid = " + s + " and memberid = '" + n.cy + "'"), bId);
  // The read-back: the stored folders Ann may view.
  EXPECT_NE(ok.files[0].find("<FolderID>" + a + "</FolderID>"), std::string::npos) << ok.files[0];
  EXPECT_NE(ok.files[0].find("<FolderID>" + bId + "</FolderID>"), std::string::npos) << ok.files[0];
  EXPECT_EQ(ok.files[0].find("<FolderID>1010</FolderID>"), std::string::npos);
  // An empty batch stores nothing and still answers with a folder file.
  FolderReply none = batch(55220, {}, {});
  ASSERT_EQ(none.ack, 0);
  ASSERT_EQ(none.files.size(), 1u);
  EXPECT_NE(none.files[0].find("RECORDCOUNT=\"0\""), std::string::npos) << none.files[0];
  Exec("delete from fldrmemberlist where svrid = " + s + " and memberid = '" + n.cy + "'");
  Exec("delete from fldrlist where svrid = " + s + " and name like 'n%'");

  struct Refusal {
    const char* what;
    std::vector<std::vector<std::string>> folders, members;
    std::uint32_t rc;
  };
  const std::vector<Refusal> refusals = {
      {"a member row of a meta id no new folder has", {folder(Meta(1), D(kTop), "na")}, {member(Meta(9), n.cy)},
       QZ_INVALID_VALUE},
      {"a parent meta id no new folder has", {folder(Meta(1), Meta(8), "na")}, {}, QZ_INVALID_VALUE},
      {"a new folder under 1010, which Ann does not hold", {folder(Meta(1), D(kOther), "na")}, {}, QZ_NOT_CHECKOUT_USER},
      {"a member row of 1010", {}, {member(D(kOther), n.cy)}, QZ_NOT_CHECKOUT_USER},
      {"a new folder its own parent", {folder(Meta(1), Meta(1), "na")}, {}, QZ_ERROR_SAME_PARENT_FOLDER},
      {"1001 moved under its own descendant 1002",
       {{"=", "svrid", n.svr, "fldrid", D(kMid), "=", "parentfldrid", D(kLow)}}, {}, QZ_ERROR_SAME_PARENT_FOLDER},
      {"a changed folder with a meta id", {{"=", "svrid", n.svr, "fldrid", Meta(3), "=", "name", "nx"}}, {},
       QZ_ERROR_INVALID_FOLDERID},
      {"two new folders of one name under one parent",
       {folder(Meta(1), D(kTop), "na"), folder(Meta(2), D(kTop), "na")}, {}, QZ_DUPLICATED_FOLDER_NAME},
      {"1003 renamed as its sibling 1001",
       {{"=", "svrid", n.svr, "fldrid", D(kSide), "=", "name", "f1001", "type", "D"}}, {}, QZ_DUPLICATED_FOLDER_NAME},
      {"a new folder named as a stored sibling", {folder(Meta(1), D(kTop), "f1003")}, {}, QZ_DUPLICATED_FOLDER_NAME},
  };
  for (const Refusal& c : refusals) {
    FolderReply r = batch(55220, c.folders, c.members);
    EXPECT_EQ(r.ack, static_cast<int>(c.rc)) << c.what;
    EXPECT_TRUE(r.files.empty()) << c.what;
    EXPECT_EQ(stored(), "") << c.what;
    EXPECT_EQ(One("select name from fldrlist where svrid = " + s + " and fldrid = " + D(kSide)), "f1003") << c.what;
  }
  // A folder name in an XML file: one as long as its field is stored whole,
  // a longer one is refused and nothing is stored.
  struct Long {
    std::size_t length;
    std::uint32_t rc;
  } const longs[] = {{100, 0}, {101, QZ_INVALID_VALUE}, {10u << 20, QZ_INVALID_VALUE}};
  for (const Long& c : longs) {
    SCOPED_TRACE(c.length);
    const std::string name = "n" + std::string(c.length - 1, 'x');
    const std::string file = XmlRowsFile("QZFolders", {{"+", "ServerID", n.svr, "FolderID", Meta(1), "Type", "D",
                                                        "InheritType", "Y", "ParentFolderID", D(kTop), "Name", name,
                                                        "ProjectID", "0"}});
    FolderReply r = CallFolder(port_, 55220, Ann(), {U(1), U(0), U(0)}, dir_.path(), {file});
    EXPECT_EQ(r.ack, static_cast<int>(c.rc)) << Output();
    EXPECT_EQ(stored(), c.rc == 0 ? name : "");
    Exec("delete from fldrlist where svrid = " + s + " and name like 'n%'");
  }
  EXPECT_TRUE(TempFiles().empty()) << ::testing::PrintToString(TempFiles());

  // Without the lock nothing passes.
  ASSERT_EQ(Raw(55161, Ann(), Folder('I', kTop)), U32(0) + Message(Str("N")));
  EXPECT_EQ(batch(55220, {folder(Meta(1), D(kTop), "na")}, {}).ack, static_cast<int>(QZ_NOT_CHECKOUT_USER));
  // The tree lock stands above the top-level folders: a new top-level
  // folder passes under it, and neither without a lock nor under the lock
  // of a folder.
  EXPECT_EQ(batch(55220, {folder(Meta(1), "0", "ntop")}, {}).ack, static_cast<int>(QZ_NOT_CHECKOUT_USER));
  ASSERT_EQ(Raw(55160, Ann(), Tree('O')), U32(0) + Message(Str("S") + Str(n.ann)));
  FolderReply top = batch(55220, {folder(Meta(1), "0", "ntop")}, {});
  EXPECT_EQ(top.ack, 0) << Output();
  EXPECT_EQ(One("select parentfldrid from fldrlist where svrid = " + s + " and name = 'ntop'"), "0");
  Exec("delete from fldrlist where svrid = " + s + " and name like 'n%'");
  ASSERT_EQ(Raw(55160, Ann(), Tree('I')), U32(0) + Message(Str("S") + Str(n.ann)));
  ASSERT_EQ(Raw(55161, Ann(), Folder('O', kTop)), U32(0) + Message(Str("N")));
  EXPECT_EQ(batch(55220, {folder(Meta(1), "0", "ntop")}, {}).ack, static_cast<int>(QZ_NOT_CHECKOUT_USER));
  EXPECT_EQ(stored(), "");
  ASSERT_EQ(Raw(55161, Ann(), Folder('I', kTop)), U32(0) + Message(Str("N")));
  ASSERT_EQ(Raw(55161, Ann(), Folder('O', kTop)), U32(0) + Message(Str("N")));

  // 55223: project folder np of project 7 with rows named after its roles.
  // Role ids are one range for every server: this process's roles start
  // at a number of its own.
  char low[32], high[32];
  const unsigned long seed = static_cast<unsigned long>(getpid() % 9000) * 100;
  std::snprintf(low, sizeof low, "prja%06lu", seed);
  std::snprintf(high, sizeof high, "prja%06lu", seed + 99);
  Exec("delete from member where memberid between '" + std::string(low) + "' and '" + high + "'");
  Exec("insert into id (svrid, keystr, lastid) values (" + s + ", 'MemberID', " + std::to_string(seed) +
       ") on conflict (svrid, keystr) do update set lastid = excluded.lastid");
  auto prtcp = [&](const std::string& dept, const char* role) {
    return std::vector<std::string>{"+", "usrgrpid", "xxxxxxxxxx", "prtcp", n.cy, "prtcptype", "U",
                                    "deptid", dept, "usrgrpname", role};
  };
  FolderReply project = batch(55223, {folder(Meta(1), D(kTop), "np", "7")},
                              {member(Meta(1), "xxxxxxxxx1", "Project Manager"), member(Meta(1), "xxxxxxxxx2", "Guest"),
                               member(Meta(1), "xxxxxxxxx3", "designer")},
                              {prtcp(Meta(1), "Designer")});
  ASSERT_EQ(project.ack, 0) << Output();
  ASSERT_EQ(project.files.size(), 1u);
  const std::string np = One("select fldrid from fldrlist where svrid = " + s + " and name = 'np'");
  ASSERT_FALSE(np.empty());
  const std::string roles = One("select coalesce(string_agg(memberid || ':' || name, ' ' order by memberid), '') "
                                "from member where memberid like 'prja%' and memberid in (select memberid from "
                                "fldrmemberlist where svrid = " + s + " and fldrid = " + np + ")");
  ASSERT_EQ(std::count(roles.begin(), roles.end(), ':'), 4) << roles;
  const unsigned long base = std::stoul(roles.substr(4, 6));
  char id[4][16];
  for (int k = 0; k < 4; ++k) std::snprintf(id[k], sizeof id[k], "prja%06lu", base + static_cast<unsigned long>(k));
  EXPECT_EQ(roles, std::string(id[0]) + ":Project Manager " + id[1] + ":Designer " + id[2] + ":Publisher " + id[3] +
                       ":Guest");
  // The rows named after a role carry its id; "designer" is no role name.
  EXPECT_EQ(One("select coalesce(string_agg(memberid || ':' || name, ' ' order by name), '') from fldrmemberlist "
                "where svrid = " + s + " and fldrid = " + np + " and type = 'U'"),
            std::string(id[3]) + ":Guest " + id[0] + ":Project Manager xxxxxxxxx3:designer");
  EXPECT_EQ(One("select usrgrpid from usrgrpprtcp where prtcp = '" + n.cy + "'"), id[1]);
  // A failed project batch leaves no role: the second folder's name is taken.
  const std::string before = One("select count(*) from member where memberid like 'prja%'");
  EXPECT_EQ(batch(55223, {folder(Meta(1), D(kTop), "nq", "7"), folder(Meta(2), D(kTop), "nq", "7")}, {}).ack,
            static_cast<int>(QZ_DUPLICATED_FOLDER_NAME));
  EXPECT_EQ(batch(55223, {folder(Meta(1), D(kOther), "nq", "7")}, {}).ack, static_cast<int>(QZ_NOT_CHECKOUT_USER));
  EXPECT_EQ(One("select count(*) from member where memberid like 'prja%'"), before);
  Exec("delete from usrgrpprtcp where prtcp = '" + n.cy + "'");
  Exec("delete from member where memberid like 'prja%' and memberid in (select memberid from fldrmemberlist where "
       "svrid = " + s + ")");
  Exec("delete from fldrmemberlist where svrid = " + s + " and fldrid = " + np);
  Exec("delete from fldrlist where svrid = " + s + " and name like 'n%'");

  // The folder version (the marker whose time the members' rights caches
  // are compared with) is renewed only once a batch has committed.
  char markerPath[QZ_PATH_BUFFER_SIZE] = "";
  GetFileNameByType(eFolVer_File, "", 0, 0, markerPath);
  ASSERT_EQ(std::string(markerPath).rfind(home_, 0), 0u) << markerPath;
  const std::string marker = markerPath;
  auto version = [&] {
    struct stat st {};
    if (::stat(marker.c_str(), &st) != 0) return std::string("none");
    return std::to_string(st.st_ino) + "@" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
  };
  GetFolderVersion();
  const std::string kept = version();
  ASSERT_NE(kept, "none");
  // A batch refused before its transaction and one that fails inside it
  // (Ann's row of 1000 is stored already) leave the version as it was.
  EXPECT_EQ(batch(55220, {folder(Meta(1), D(kTop), "na")}, {member(Meta(9), n.cy)}).ack,
            static_cast<int>(QZ_INVALID_VALUE));
  EXPECT_NE(batch(55220, {folder(Meta(1), D(kTop), "na")}, {member(D(kTop), n.ann)}).ack, 0);
  EXPECT_EQ(stored(), "");
  EXPECT_EQ(version(), kept);
  // A batch held at its commit: a deferred trigger of this case on the
  // row it changes waits there for an advisory lock another session holds.
  // While the commit waits the rows are not visible and the version is the
  // old one; once the answer is in, both are new.
  const std::string tag = std::to_string(getpid());
  const std::string key = std::to_string(630000000L + getpid());
  const std::string hold = "qzt_hold_commit_" + tag;
  auto dropHold = [&] {
    Exec("drop trigger if exists " + hold + " on fldrlist");
    Exec("drop function if exists " + hold + "()");
  };
  dropHold();
  Exec("create function " + hold + "() returns trigger language plpgsql as $$ begin perform "
       "pg_advisory_xact_lock_shared(" + key + "); return null; end $$");
  Exec("create constraint trigger " + hold + " after update on fldrlist deferrable initially deferred for each row "
       "when (new.svrid = " + s + " and new.name = 'zside') execute function " + hold + "()");
  CDConnection locker;
  ASSERT_EQ(locker.OpenSession(nullptr), 0u);
  const std::string lockerPid = qztest::One(locker, "select pg_backend_pid()");
  ASSERT_EQ(qztest::One(locker, "select pg_try_advisory_lock(" + key + ")::text"), "true");
  // The file is made here: the test's session serves one thread.
  const std::vector<std::string> renamed = {
      RowsFile("fldrlist", {{"=", "svrid", n.svr, "fldrid", D(kSide), "=", "name", "zside", "type", "D"}})};
  FolderReply held;
  std::thread sender([&] { held = CallFolder(port_, 55220, Ann(), {U(1), U(0), U(0)}, dir_.path(), renamed); });
  const bool waiting = qztest::WaitFor(
      [&] {
        return One("select count(*) from pg_stat_activity where " + lockerPid + " = any(pg_blocking_pids(pid))") != "0";
      },
      std::chrono::seconds(30));
  EXPECT_TRUE(waiting) << "the batch's commit never waited";
  EXPECT_EQ(One("select name from fldrlist where svrid = " + s + " and fldrid = " + D(kSide)), "f1003");
  EXPECT_EQ(version(), kept) << "the version changed before the batch's rows were committed";
  EXPECT_EQ(qztest::One(locker, "select pg_advisory_unlock(" + key + ")::text"), "true");
  sender.join();
  dropHold();
  EXPECT_EQ(held.ack, 0) << Output();
  EXPECT_EQ(One("select name from fldrlist where svrid = " + s + " and fldrid = " + D(kSide)), "zside");
  EXPECT_NE(version(), kept);
  Exec("update fldrlist set name = 'f1003' where svrid = " + s + " and fldrid = " + D(kSide));
  // A failed project batch leaves it too.
  GetFolderVersion();
  const std::string renewed = version();
  EXPECT_EQ(batch(55223, {folder(Meta(1), D(kTop), "nq", "7"), folder(Meta(2), D(kTop), "nq", "7")}, {}).ack,
            static_cast<int>(QZ_DUPLICATED_FOLDER_NAME));
  EXPECT_EQ(version(), renewed);
  EXPECT_TRUE(TempFiles().empty()) << ::testing::PrintToString(TempFiles());
}

// Folder ids are unsigned 32-bit values. Project folders the counter gives
// ids of 2^31 and past are stored, referenced by their rows and read back
// whole, each with its four roles; stored folders of such ids take a new
// subfolder and a member row; the folders sort by their unsigned ids. A
// block of new ids past 4294967295, and roles whose ids no longer fit
// "prja" and six digits, are refused with nothing stored.
TEST_F(FolderCheckoutTest, FolderIdsPastTwoToThe31AndTheirLimits) {
  const Names& n = N();
  const std::string s = "'" + n.svr + "'";
  Exec("insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + s + ", " + D(kTop) + ", '" +
       n.ann + "', 'U', 1)");
  SetUserAuthVersion(n.svr.c_str(), n.ann.c_str());
  ASSERT_EQ(Raw(55161, Ann(), Folder('O', kTop)), U32(0) + Message(Str("N")));
  auto folder = [&](const std::string& id, const std::string& parent, const std::string& name, const char* prj) {
    return std::vector<std::string>{"+",    "svrid",        n.svr,  "fldrid", id,   "type",  "D", "inherittype",
                                    "Y",    "parentfldrid", parent, "name",   name, "prjid", prj};
  };
  auto member = [&](const std::string& fldr, const std::string& who, const char* name) {
    return std::vector<std::string>{"+", "svrid", n.svr, "fldrid", fldr, "memberid", who, "type", "U", "auth", "1",
                                    "name", name};
  };
  auto batch = [&](std::uint32_t code, const std::vector<std::vector<std::string>>& folders,
                   const std::vector<std::vector<std::string>>& members) {
    std::vector<std::string> files;
    std::vector<Item> items = {U(folders.empty() ? 0 : 1), U(members.empty() ? 0 : 1), U(0)};
    if (!folders.empty()) files.push_back(RowsFile("fldrlist", folders));
    if (!members.empty()) files.push_back(RowsFile("fldrmemberlist", members));
    if (code == 55223) items.push_back(U(0));
    return CallFolder(port_, code, Ann(), items, dir_.path(), files);
  };
  auto counter = [&](const char* key, unsigned long last) {
    Exec("insert into id (svrid, keystr, lastid) values (" + s + ", '" + key + "', " + std::to_string(last) +
         ") on conflict (svrid, keystr) do update set lastid = excluded.lastid");
  };
  auto rows = [&](const std::string& sql) { return One("select coalesce(string_agg(x, ' '), '') from (" + sql + ") q"); };
  // Role ids are one range for every server: this process's start at a
  // number of its own.
  const unsigned long seed = static_cast<unsigned long>(getpid() % 9000) * 100 + 50;
  char low[32], high[32];
  std::snprintf(low, sizeof low, "prja%06lu", seed);
  std::snprintf(high, sizeof high, "prja%06lu", seed + 49);
  const std::string roleRange = "memberid between '" + std::string(low) + "' and '" + high + "'";
  Exec("delete from member where " + roleRange);
  counter("MemberID", seed);
  // The first new folder id is the counter's next value plus 200.
  const std::vector<unsigned long> ids = {4294967295ul, 2147483648ul, 3999999999ul};
  for (std::size_t k = 0; k < ids.size(); ++k) {
    const std::string id = std::to_string(ids[k]);
    SCOPED_TRACE(id);
    counter("FolderID", ids[k] - 201);
    FolderReply r = batch(55223, {folder(Meta(1), D(kTop), "nh" + std::to_string(k), "7")},
                          {member(Meta(1), "xxxxxxxxx1", "Guest")});
    ASSERT_EQ(r.ack, 0) << Output();
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_NE(r.files[0].find("<FolderID>" + id + "</FolderID>"), std::string::npos) << r.files[0];
    EXPECT_EQ(One("select fldrid from fldrlist where svrid = " + s + " and name = 'nh" + std::to_string(k) + "'"), id);
    // The four roles, and the row named after the guest role carries its id.
    EXPECT_EQ(rows("select m.name as x from fldrmemberlist f join member m on m.memberid = f.memberid where f.svrid = " +
                   s + " and f.fldrid = " + id + " and m." + roleRange + " order by m.memberid"),
              "Project Manager Designer Publisher Guest");
    EXPECT_EQ(One("select count(*) from fldrmemberlist f where f.svrid = " + s + " and f.fldrid = " + id +
                  " and f.type = 'U' and f.name = 'Guest' and f." + roleRange),
              "1");
  }
  // A subfolder of a stored folder of such an id, and a member row of it.
  counter("FolderID", 5000);
  FolderReply sub = batch(55220, {folder(Meta(1), "3999999999", "nhsub", "0")}, {member("2147483648", n.cy, "m")});
  ASSERT_EQ(sub.ack, 0) << Output();
  EXPECT_EQ(One("select parentfldrid from fldrlist where svrid = " + s + " and name = 'nhsub'"), "3999999999");
  EXPECT_EQ(One("select fldrid from fldrmemberlist where svrid = " + s + " and memberid = '" + n.cy + "'"),
            "2147483648");
  // The folder list sorts by the unsigned ids (a list of folders outside
  // projects: the three leave their project for it).
  Exec("update fldrlist set prjid = 0 where svrid = " + s + " and fldrid >= 2147483648");
  FolderReply list = CallFolder(port_, 55910, Ann(),
                                {U(40), T(FolderFilter(FilterKey("FOLDERTYPE", "PROCESSDEFINITION") +
                                                       FilterKey("SERVERID", n.svr))),
                                 U('R'), T("QZFolders"), T("")},
                                dir_.path());
  ASSERT_EQ(list.ack, 0) << Output();
  ASSERT_EQ(list.files.size(), 1u);
  EXPECT_EQ(OnlyFolders(RawRows(list.files[0], dir_.path(), {"svrid", "fldrid", "parentfldrid"}), n.svr,
                        {"2147483648", "3999999999", "4294967295"}),
            "2147483648/1000 3999999999/1000 4294967295/1000");

  // Refused, nothing stored: ids past the largest, role ids past prja999999.
  const std::string before = rows("select name as x from fldrlist where svrid = " + s + " order by name");
  const std::string roles = One("select count(*) from member where memberid like 'prja%'");
  struct Refusal {
    const char* what;
    std::uint32_t code;
    unsigned long folderCounter, memberCounter;
  } refusals[] = {
      {"a folder id past 4294967295", 55220, 4294967295ul - 200, seed + 20},
      {"project role ids past prja999999", 55223, 6000, 999996},
  };
  for (const Refusal& c : refusals) {
    counter("FolderID", c.folderCounter);
    counter("MemberID", c.memberCounter);
    FolderReply r = batch(c.code, {folder(Meta(1), D(kTop), "nhx", c.code == 55223 ? "7" : "0")}, {});
    EXPECT_EQ(r.ack, static_cast<int>(QZ_INVALID_VALUE)) << c.what;
    EXPECT_TRUE(r.files.empty()) << c.what;
    EXPECT_EQ(rows("select name as x from fldrlist where svrid = " + s + " order by name"), before) << c.what;
    EXPECT_EQ(One("select count(*) from member where memberid like 'prja%'"), roles) << c.what;
  }
  Exec("delete from member where " + roleRange);
  Exec("delete from fldrmemberlist where svrid = " + s + " and fldrid >= 2147483648");
  Exec("delete from fldrmemberlist where svrid = " + s + " and memberid = '" + n.cy + "'");
  Exec("delete from fldrlist where svrid = " + s + " and name like 'nh%'");
}

// ---- the organisation --------------------------------------------------------------------

// The organisation of the test's server: departments T (under the root)
// <- M <- L and T <- S; Ann and Bob have full authority on the
// organisation's folder 103, Ann manages the whole organisation (a manager
// row of folder 103 with the check-out right), Bob only M and below (its
// managerid); Cy has no right. New members get ids of a counter of this
// process's own range.
class OrganisationTest : public FolderCheckoutTest {
 protected:
  // Member ids of digits, as the server makes them: "6", the process id
  // and the department's number.
  static std::string Prefix() {
    char buf[16];
    std::snprintf(buf, sizeof buf, "6%06ld", static_cast<long>(getpid() % 1000000));
    return buf;
  }
  static std::string Dept(char k) {
    const std::string order = "TMLSXYZ";
    return Prefix() + "10" + std::to_string(order.find(k));
  }
  static unsigned long IdSeed() { return 1000000000UL + static_cast<unsigned long>(getpid() % 1000000) * 1000UL; }

  void DeleteRows() override {
    FolderCheckoutTest::DeleteRows();
    const std::string lo = std::to_string(IdSeed()), hi = std::to_string(IdSeed() + 999);
    Exec("delete from usrgrpprtcp where prtcp between '" + lo + "' and '" + hi + "' or usrgrpid like '" + Prefix() + "%'");
    Exec("delete from orgmanagerlist where svrid = '" + N().svr + "'");
    Exec("delete from memberinfo where memberid between '" + lo + "' and '" + hi + "' or memberid like '" + Prefix() + "%'");
    Exec("delete from member where memberid between '" + lo + "' and '" + hi + "'");
    Exec("delete from member where memberid like '" + Prefix() + "%'");
    Exec("delete from orglistver where svrid = '" + N().svr + "'");
    Exec("delete from sign where svrid = '" + N().svr + "'");
    Exec("delete from id where svrid = '" + N().svr + "'");
    // The organisation lists the server cached.
    for (int kind : {5081, 5082, 5085, 5086}) {
      char path[QZ_PATH_BUFFER_SIZE] = "";
      GetFileNameByType(kind, N().svr.c_str(), 0, 0, path);
      std::filesystem::remove(path);
    }
  }

  void Fixture() override {
    FolderCheckoutTest::Fixture();
    const Names& n = N();
    const std::string s = "'" + n.svr + "'";
    Exec("insert into fldrlist (svrid, fldrid, type, inherittype, parentfldrid, name, prjid) values (" + s +
         ", 103, 'D', 'N', 0, 'organisation', 0)");
    for (const std::string& who : {n.ann, n.bob}) {
      Exec("insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + s + ", 103, '" + who +
           "', 'U', " + D(AUTHID_FULL_ACCESS) + ")");
    }
    Exec("insert into fldrmanagerlist (svrid, fldrid, managerid, managertype, auth) values (" + s + ", 103, '" +
         n.ann + "', 'U', " + D(AUTHID_FOLDER_SUBFOLDER_CREATE) + ")");
    // Rights cached by an earlier case of the shared server are stale now.
    for (const std::string& who : {n.ann, n.bob, n.cy}) SetUserAuthVersion(n.svr.c_str(), who.c_str());
    PutDept('T', kRoot, "Top", "0000000001");
    PutDept('M', Dept('T'), "Middle", n.bob);
    PutDept('L', Dept('M'), "Low", "0000000001");
    PutDept('S', Dept('T'), "Side", "0000000001");
    Exec("insert into id (svrid, keystr, lastid) values (" + s + ", 'MemberID', " + std::to_string(IdSeed()) + ")");
  }

  void PutDept(char k, const std::string& parent, const std::string& name, const std::string& manager) {
    Exec("insert into member (memberid, name, type, state, svrid, parentdeptid, managerid, disporder) values ('" +
         Dept(k) + "', '" + name + "', 'D', 'N', '" + N().svr + "', '" + parent + "', '" + manager + "', 0)");
  }

  static std::vector<Item> Org(char mode, const std::string& node, char rsType = 'X') {
    return {T(N().svr), U(static_cast<std::uint32_t>(mode)), T(node), U(static_cast<std::uint32_t>(rsType)),
            T("QZOrgCheckOutUsers")};
  }
  // The department locks of the server: "node:holder" in node order.
  std::string OrgRows() {
    return One("select coalesce(string_agg(trim(nodeid) || ':' || memberid, ' ' order by nodeid), '') from checkout "
               "where svrid = '" + N().svr + "' and type = 'O'");
  }
  void Lock(const std::string& node, const std::string& holder) {
    Exec("insert into checkout (svrid, type, nodeid, memberid, membername, dtime) values ('" + N().svr + "', 'O', '" +
         node + "', '" + holder + "', 'x', '2024/01/01 00:00:00')");
  }
  // The organisation's temporary files (none once a command is done).
  std::vector<std::string> Left() { return TempFiles(); }
};

// 55170 as a table: (locks held before, caller, mode, department) -> code,
// reply letters, the departments the conflict file lists with their
// holders, the locks after, the notices.
TEST_F(OrganisationTest, DepartmentCheckOutTable) {
  const std::string ann = N().ann, bob = N().bob, cy = N().cy;
  const std::string t = Dept('T'), m = Dept('M'), l = Dept('L'), s = Dept('S');
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> before;  // node, holder
    serdtcp::Caller who;
    char mode;
    std::string node;
    char rsType;
    int ack;
    std::string protocol;
    std::vector<std::string> listed;  // "node:holder" of the conflict file
    std::string after;
    std::vector<std::string> notices;  // receivers of 1098
  };
  const std::vector<Case> cases = {
      {"no locks at all", {}, Ann(), 'O', m, 'X', 0, "N", {}, m + ":" + ann, {}},
      {"the requester's own department again", {{m, ann}}, Ann(), 'O', m, 'X', 0, "N", {}, m + ":" + ann, {}},
      {"the requester holds another department", {{s, ann}, {l, ann}}, Ann(), 'O', m, 'X', 5903, "C",
       {l + ":" + ann, s + ":" + ann}, l + ":" + ann + " " + s + ":" + ann, {}},
      {"held by another", {{m, bob}}, Ann(), 'O', m, 'X', 4030, "C", {m + ":" + bob}, m + ":" + bob, {}},
      {"a department below held by another", {{l, bob}}, Ann(), 'O', t, 'R', 4030, "C", {l + ":" + bob},
       l + ":" + bob, {}},
      {"a department above held by another", {{t, bob}}, Ann(), 'O', l, 'X', 4030, "C", {t + ":" + bob},
       t + ":" + bob, {}},
      {"a sibling held by another", {{s, bob}}, Ann(), 'O', m, 'X', 0, "N", {}, m + ":" + ann + " " + s + ":" + bob, {}},
      {"a conflict with an unknown file type", {{m, bob}}, Ann(), 'O', m, 'Z', QZ_INVALID_VALUE, "N", {}, m + ":" + bob,
       {}},
      {"force takes it and releases what is below", {{l, bob}, {s, cy}}, Ann(), 'F', m, 'X', 0, "N", {},
       m + ":" + ann + " " + s + ":" + cy, {bob}},
      {"force over a lock above", {{t, bob}}, Ann(), 'F', l, 'X', 0, "N", {}, l + ":" + ann, {bob}},
      {"release needs no authority", {{m, cy}}, Cy(), 'I', m, 'X', 0, "N", {}, "", {}},
      {"release of another's lock changes nothing", {{m, bob}}, Cy(), 'I', m, 'X', 0, "N", {}, m + ":" + bob, {}},
      {"without full authority", {}, Cy(), 'O', m, 'X', QZ_UNAUTHORIZED_FULL_ACCESS, "N", {}, "", {}},
      {"a manager of the department below only", {}, Bob(), 'O', t, 'X', QZ_UNAUTHORIZED_ACCESS, "N", {}, "", {}},
      {"the manager of the department itself", {}, Bob(), 'O', l, 'X', 0, "N", {}, l + ":" + bob, {}},
      {"a bad mode is checked for authority first", {}, Cy(), 'Z', m, 'X', QZ_UNAUTHORIZED_FULL_ACCESS, "N", {}, "",
       {}},
      {"a bad mode", {}, Ann(), 'Z', m, 'X', QZ_INVALID_VALUE, "N", {}, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Exec("delete from checkout where svrid = '" + N().svr + "' and type = 'O'");
    for (const auto& [node, holder] : c.before) Lock(node, holder);
    const serdtcp::Reply r = Call(55170, c.who, Org(c.mode, c.node, c.rsType));
    EXPECT_EQ(r.ack, c.ack);
    EXPECT_EQ(r.protocol, c.protocol);
    if (c.protocol == "C") {
      ASSERT_EQ(r.files.size(), 1u);
      std::vector<std::string> listed;
      if (c.rsType == 'R') {
        std::istringstream rows(RawRows(r.files[0], dir_.path(), {"memberid", "checkoutuserid"}));
        for (std::string row; rows >> row;) listed.push_back(row.replace(row.find('/'), 1, ":"));
      } else {
        EXPECT_NE(r.files[0].find("QZOrgCheckOutUsers"), std::string::npos) << r.files[0];
        const std::string& x = r.files[0];
        for (std::size_t at = x.find("<MemberID>"); at != std::string::npos; at = x.find("<MemberID>", at + 1)) {
          const std::size_t h = x.find("<CheckOutUserID>", at);
          if (h == std::string::npos) break;
          listed.push_back(x.substr(at + 10, 10) + ":" + x.substr(h + 16, 10));
        }
        std::sort(listed.begin(), listed.end());
      }
      EXPECT_EQ(listed, c.listed) << r.files[0];
    } else {
      EXPECT_TRUE(r.files.empty());
    }
    EXPECT_EQ(OrgRows(), c.after);
    std::vector<std::string> got;
    for (const VYNT_WORKFLOW& n : listener_.Records(c.notices.size())) {
      EXPECT_EQ(n.uwNotyType, 1098);
      got.emplace_back(n.szReceiverID);
    }
    EXPECT_EQ(got, c.notices);
  }
  // The replies in bytes: a refusal before the request is read, a field
  // longer than its own.
  EXPECT_EQ(Raw(55170, {N().ann, "no-such-session"}, Org('O', m)), Early(QZ_NO_SUCH_SESSION));
  EXPECT_EQ(Raw(55170, Ann(), {T(N().svr), U('O'), T(std::string(11, '1')), U('X'), T("x")}),
            Early(QZ_NET_DATA_TOO_LONG));
  Exec("delete from checkout where svrid = '" + N().svr + "' and type = 'O'");
  EXPECT_EQ(Raw(55170, Ann(), Org('O', m)), U32(0) + Message(Str("N")));
  EXPECT_TRUE(Left().empty()) << ::testing::PrintToString(Left());
}

// The files of a 55240 batch (record-set files of the rows, in the order
// of the flags) and the batch sent by a member; the reply in hex.
struct OrgBatch {
  std::vector<std::vector<std::string>> depts, users, authPrtcps, managers, grpPrtcps;
  bool checkOut = true;
};

class OrgUpdateTest : public OrganisationTest {
 protected:
  std::string Send(const serdtcp::Caller& who, const OrgBatch& b) {
    std::vector<std::pair<bool, std::string>> files;
    auto add = [&](const std::vector<std::vector<std::string>>& rows, const std::string& select, const char* table) {
      if (!rows.empty()) files.emplace_back(true, RowsFile(select, table, rows));
      return U(rows.empty() ? 0 : 1);
    };
    std::vector<Item> items;
    items.push_back(add(b.depts, "select * from member where 1 = 0", "member"));
    items.push_back(add(b.users,
                        "select m.*, cast(null as varchar(100)) as ida, cast(null as varchar(100)) as idb "
                        "from member m where 1 = 0",
                        "member"));
    items.push_back(add(b.authPrtcps, "select * from usrgrpprtcp where 1 = 0", "usrgrpprtcp"));
    items.push_back(add(b.managers, "select * from orgmanagerlist where 1 = 0", "orgmanagerlist"));
    items.push_back(U(b.checkOut ? 1 : 0));
    items.push_back(add(b.grpPrtcps, "select * from usrgrpprtcp where 1 = 0", "usrgrpprtcp"));
    // The files go after the message, in the order of the flags.
    std::vector<std::pair<bool, std::string>> ordered = files;
    return Raw(55240, who, items, "", ordered);
  }
  static int AckOf(const std::string& hex) { return static_cast<int>(std::stoul(hex.substr(0, 8), nullptr, 16)); }
  static std::string New(int k) { return std::to_string(IdSeed() + static_cast<unsigned long>(k)); }
  // The 22-byte id-map entry in hex.
  static std::string Pair(const std::string& oldID, const std::string& newID) {
    std::string b(22, '\0');
    std::memcpy(b.data(), oldID.data(), std::min<std::size_t>(oldID.size(), 10));
    std::memcpy(b.data() + 11, newID.data(), std::min<std::size_t>(newID.size(), 10));
    return qztest::Hex(b);
  }
  // "memberid/type/deptid/parentdeptid/managerid/name" of the members of
  // this process's new-id range.
  std::string NewMembers() {
    return One("select coalesce(string_agg(memberid || '/' || type || '/' || coalesce(deptid, '') || '/' || "
               "coalesce(parentdeptid, '') || '/' || coalesce(managerid, '') || '/' || coalesce(name, ''), ' ' "
               "order by memberid), '') from member where memberid between '" + New(0) + "' and '" + New(999) + "'");
  }
  std::string Col(const std::string& id, const char* col) {
    return One("select coalesce(cast(" + std::string(col) + " as text), '') from member where memberid = '" + id + "'");
  }
  // Cached organisation lists standing before a batch.
  void PutCaches() {
    for (int kind : {5081, 5082, 5085, 5086}) Store(kind, 0, 0, "cached");
  }
  std::vector<int> Caches() {
    std::vector<int> out;
    for (int kind : {5081, 5082, 5085, 5086}) {
      char path[QZ_PATH_BUFFER_SIZE] = "";
      GetFileNameByType(kind, N().svr.c_str(), 0, 0, path);
      if (fs::exists(path)) out.push_back(kind);
    }
    return out;
  }
};

// A batch on real rows under Ann's lock of T: the id map in golden bytes,
// the rewritten references, the member information, the password hash;
// the caches go after the commit.
TEST_F(OrgUpdateTest, BatchOnRealRowsWithItsIdMap) {
  const std::string t = Dept('T'), m = Dept('M'), grp = Prefix() + "200";
  ASSERT_EQ(Call(55170, Ann(), Org('O', t)).ack, 0);
  PutCaches();
  // An empty batch: no map, nothing written, the caches stay.
  EXPECT_EQ(Send(Ann(), {}), U32(0) + Message(Str("I") + U32(0)));
  EXPECT_EQ(Caches(), (std::vector<int>{5081, 5082, 5085, 5086}));
  OrgBatch b;
  b.depts = {{"+", "memberid", "_DEPT1", "type", "D", "name", "North", "parentdeptid", t, "managerid", "0000000001",
              "state", "N"},
             {"+", "memberid", "_dept2", "type", "D", "name", "North East", "parentdeptid", "_DEPT1", "managerid",
              "_USER1", "state", "N"}};
  b.users = {{"+", "memberid", "_USER1", "type", "U", "name", "Una", "loginid", "l" + New(1), "deptid", "_dept2",
              "managerid", "0000000001", "passwd", "secret one", "ida", "I-1", "customa", "ca"},
             {"+", "memberid", "_USER2", "type", "U", "name", "Ugo", "loginid", "l" + New(2), "deptid", "_DEPT1",
              "managerid", "0000000001", "passwd", "secret two"},
             {"+", "memberid", "_USER3", "type", "U", "name", "Uma", "loginid", "l" + New(3), "deptid", m, "managerid",
              "_USER1", "passwd", "secret three"}};
  b.authPrtcps = {{"+", "usrgrpid", grp, "prtcp", "_USER2", "prtcptype", "U"}};
  b.managers = {{"+", "svrid", N().svr, "memberid", "_DEPT1", "managerid", "_USER3"}};
  b.grpPrtcps = {{"+", "usrgrpid", Prefix() + "201", "prtcp", "_USER1", "prtcptype", "U"}};
  const std::string reply = Send(Ann(), b);
  EXPECT_EQ(reply, U32(0) + Message(Str("I") + U32(5) + U32(110) + Pair("_DEPT1", New(1)) + Pair("_dept2", New(2)) +
                                    Pair("_USER1", New(3)) + Pair("_USER2", New(4)) + Pair("_USER3", New(5))))
      << Output();
  EXPECT_EQ(NewMembers(), New(1) + "/D//" + t + "/0000000001/North " + New(2) + "/D//" + New(1) + "/" + New(3) +
                              "/North East " + New(3) + "/U/" + New(2) + "//0000000001/Una " + New(4) + "/U/" + New(1) +
                              "//0000000001/Ugo " + New(5) + "/U/" + m + "//" + New(3) + "/Uma");
  // The member information goes to memberinfo, not to the member row.
  EXPECT_EQ(One("select ida || '/' || customa || '/' || dupusrflag || managerrule from memberinfo where memberid = '" +
                New(3) + "'"),
            "I-1/ca/?0");
  EXPECT_EQ(Col(New(3), "memberinfoid"), New(3));
  EXPECT_EQ(Col(New(3), "customa"), "");
  // Each new user holds the name of his department, a new one or a stored
  // one, whatever the row sent.
  EXPECT_EQ(Col(New(3), "deptname") + "/" + Col(New(4), "deptname") + "/" + Col(New(5), "deptname"),
            "North East/North/Middle");
  EXPECT_EQ(One("select count(*) from memberinfo where memberid in ('" + New(4) + "', '" + New(5) + "')"), "0");
  // Passwords are stored as the login's hash, with the time of the change.
  for (int k : {3, 4, 5}) {
    const std::string stored = Col(New(k), "passwd");
    EXPECT_TRUE(QZIsPasswordHash(stored.c_str())) << stored;
    EXPECT_EQ(stored.find("secret"), std::string::npos);
    EXPECT_EQ(Col(New(k), "passwddtime").size(), 19u);
  }
  EXPECT_TRUE(QZVerifyPassword("secret one", Col(New(3), "passwd").c_str()));
  EXPECT_EQ(One("select prtcp from usrgrpprtcp where usrgrpid = '" + grp + "'"), New(4));
  EXPECT_EQ(One("select prtcp from usrgrpprtcp where usrgrpid = '" + Prefix() + "201'"), New(3));
  EXPECT_EQ(One("select memberid || '/' || managerid from orgmanagerlist where svrid = '" + N().svr + "'"),
            New(1) + "/" + New(5));
  EXPECT_TRUE(Caches().empty());
  EXPECT_EQ(Logs().find("secret"), std::string::npos);

  // Changes: a password, member information cleared, a department renamed
  // (its users take the name), a new user managing S.
  PutCaches();
  OrgBatch c;
  c.depts = {{"=", "memberid", m, "=", "name", "Middle Two"}};
  c.users = {{"=", "memberid", New(4), "deptid", New(1), "=", "passwd", "fresh"},
             {"=", "memberid", New(3), "memberinfoid", New(3), "=", "ida", "", "deptid", Dept('L')},
             {"+", "memberid", "_USER9", "type", "U", "name", "Ned", "loginid", "l" + New(6), "deptid", Dept('S'),
              "passwd", "x", "deptname", "Elsewhere"}};
  Exec("update member set passwdfailcnt = 3, changepasswd = 'T' where memberid = '" + New(4) + "'");
  ASSERT_EQ(Send(Ann(), c), U32(0) + Message(Str("I") + U32(1) + U32(22) + Pair("_USER9", New(6))));
  EXPECT_EQ(Col(New(4), "passwdfailcnt") + Col(New(4), "changepasswd"), "0F");
  EXPECT_TRUE(QZVerifyPassword("fresh", Col(New(4), "passwd").c_str()));
  EXPECT_EQ(One("select count(*) from memberinfo where memberid = '" + New(3) + "'"), "0");
  EXPECT_EQ(Col(New(3), "memberinfoid"), "0000000000");
  // A renamed department's users take its new name; a user moved to
  // another department and a new user take that one's.
  EXPECT_EQ(Col(New(5), "deptname"), "Middle Two");
  EXPECT_EQ(Col(New(3), "deptname") + "/" + Col(New(6), "deptname") + "/" + Col(New(4), "deptname"), "Low/Side/North");
  EXPECT_EQ(Caches(), (std::vector<int>{}));
  // Deleting a user who manages a department leaves it without manager.
  OrgBatch mgr;
  mgr.depts = {{"=", "memberid", Dept('S'), "=", "managerid", New(6)}};
  ASSERT_EQ(AckOf(Send(Ann(), mgr)), 0);
  EXPECT_EQ(Col(Dept('S'), "managerid"), New(6));
  OrgBatch del;
  del.users = {{"-", "memberid", New(6), "deptid", Dept('S')}};
  ASSERT_EQ(AckOf(Send(Ann(), del)), 0) << Output();
  EXPECT_EQ(Col(New(6), "memberid"), "<none>");
  EXPECT_EQ(Col(Dept('S'), "managerid"), "0000000000");
  EXPECT_TRUE(TempFiles().empty()) << ::testing::PrintToString(TempFiles());
}

// A password change of a stored user, sent as a raw record-set file and as
// an XML file of the users object: either way the password is stored as
// its hash, the fail count goes back to 0 and no change is asked for any
// more.
TEST_F(OrgUpdateTest, PasswordChangeInBothFileForms) {
  const std::string t = Dept('T'), user = Prefix() + "300";
  Exec("insert into member (memberid, loginid, name, type, state, svrid, deptid, managerid, passwd, disporder) "
       "values ('" + user + "', 'l" + user + "', 'Pat', 'U', 'N', '" + N().svr + "', '" + t +
       "', '0000000001', 'old', 0)");
  ASSERT_EQ(Call(55170, Ann(), Org('O', t)).ack, 0);
  auto send = [&](const std::string& file) {
    return Raw(55240, Ann(), {U(0), U(1), U(0), U(0), U(1), U(0)}, "", {{true, file}});
  };
  struct Form {
    const char* what;
    std::function<std::string(const std::string&)> file;
  } const forms[] = {
      {"raw", [&](const std::string& pw) {
         return RowsFile("member", {{"=", "memberid", user, "deptid", t, "=", "passwd", pw}});
       }},
      {"xml", [&](const std::string& pw) {
         return XmlRowsFile("QZUsers", {{"=", "MemberID", user, "DeptID", t, "=", "Password", pw}});
       }},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.what);
    Exec("update member set passwdfailcnt = 3, changepasswd = 'T', passwddtime = null where memberid = '" + user + "'");
    const std::string pw = std::string("new ") + f.what;
    EXPECT_EQ(send(f.file(pw)), U32(0) + Message(Str("I") + U32(0))) << Output();
    EXPECT_EQ(Col(user, "passwdfailcnt") + Col(user, "changepasswd"), "0F");
    EXPECT_EQ(Col(user, "passwddtime").size(), 19u);
    EXPECT_TRUE(QZVerifyPassword(pw.c_str(), Col(user, "passwd").c_str()));
  }
  EXPECT_TRUE(TempFiles().empty()) << ::testing::PrintToString(TempFiles());
}

// Every refusal writes nothing, takes no cache away, and keeps the stored
// rows; the ids a refused batch took stay used.
TEST_F(OrgUpdateTest, RefusalsWriteNothing) {
  const std::string t = Dept('T'), m = Dept('M'), l = Dept('L'), s = Dept('S');
  PutDept('X', kRoot, "Outside", "0000000001");
  ASSERT_EQ(Call(55170, Ann(), Org('O', t)).ack, 0);
  auto dept = [](const std::string& id, const std::string& parent, const std::string& name) {
    return std::vector<std::string>{"+", "memberid", id, "type", "D", "name", name, "parentdeptid", parent, "state", "N"};
  };
  auto user = [](const std::string& id, const std::string& d, const std::string& pw) {
    std::vector<std::string> row{"+", "memberid", id, "type", "U", "name", "n" + id, "deptid", d};
    if (!pw.empty()) row.insert(row.end(), {"passwd", pw});
    return row;
  };
  struct Case {
    const char* what;
    serdtcp::Caller who;
    OrgBatch batch;
    std::uint32_t rc;
  };
  OrgBatch b;
  std::vector<Case> cases;
  auto with = [&](auto f) {
    OrgBatch x;
    f(x);
    return x;
  };
  cases.push_back({"a parent no new department has", Ann(), with([&](OrgBatch& x) { x.depts = {dept("_DEPT1", "_DEPT7", "a")}; }),
                   QZ_INVALID_VALUE});
  cases.push_back({"a temporary parent matched exactly only", Ann(),
                   with([&](OrgBatch& x) { x.depts = {dept("_DEPT1", t, "a"), dept("_DEPT2", "_dept1", "b")}; }),
                   QZ_INVALID_VALUE});
  cases.push_back({"a new department its own parent", Ann(),
                   with([&](OrgBatch& x) { x.depts = {dept("_DEPT1", "_DEPT1", "a")}; }), QZ_ERROR_SAME_PARENT_DEPT});
  cases.push_back({"a department its own parent by a change", Ann(),
                   with([&](OrgBatch& x) { x.depts = {{"=", "memberid", l, "=", "parentdeptid", l}}; }),
                   QZ_ERROR_SAME_PARENT_DEPT});
  cases.push_back({"M moved under its own descendant L", Ann(),
                   with([&](OrgBatch& x) { x.depts = {{"=", "memberid", m, "=", "parentdeptid", l}}; }),
                   QZ_ERROR_SAME_PARENT_DEPT});
  cases.push_back({"two new siblings of one name", Ann(),
                   with([&](OrgBatch& x) { x.depts = {dept("_DEPT1", t, "Twin"), dept("_DEPT2", t, "twin")}; }),
                   QZ_DUPLICATED_DEPT_NAME});
  cases.push_back({"a new department named as a stored sibling", Ann(),
                   with([&](OrgBatch& x) { x.depts = {dept("_DEPT1", t, "mIDDLE")}; }), QZ_DUPLICATED_DEPT_NAME});
  cases.push_back({"S renamed as its sibling", Ann(),
                   with([&](OrgBatch& x) { x.depts = {{"=", "memberid", s, "parentdeptid", t, "=", "name", "MIDDLE"}}; }),
                   QZ_DUPLICATED_DEPT_NAME});
  cases.push_back({"a new user without password", Ann(), with([&](OrgBatch& x) { x.users = {user("_USER1", m, "")}; }),
                   QZ_INVALID_SSO_KEY});
  cases.push_back({"a password changed to empty", Ann(),
                   with([&](OrgBatch& x) { x.users = {{"=", "memberid", N().bob, "deptid", m, "=", "passwd", ""}}; }),
                   QZ_INVALID_SSO_KEY});
  cases.push_back({"a user without department", Ann(),
                   with([&](OrgBatch& x) { x.users = {{"=", "memberid", N().bob, "=", "name", "B"}}; }), QZ_INVALID_VALUE});
  cases.push_back({"a user in a department no new one has", Ann(),
                   with([&](OrgBatch& x) { x.users = {user("_USER1", "_DEPT4", "p")}; }), QZ_INVALID_VALUE});
  cases.push_back({"a manager no new user has", Ann(),
                   with([&](OrgBatch& x) {
                     x.users = {user("_USER1", m, "p")};
                     x.depts = {{"=", "memberid", l, "=", "managerid", "_USER2"}};
                   }),
                   QZ_INVALID_VALUE});
  cases.push_back({"a participant no new member has", Ann(),
                   with([&](OrgBatch& x) { x.grpPrtcps = {{"+", "usrgrpid", Prefix() + "201", "prtcp", "_USER5"}}; }),
                   QZ_INVALID_VALUE});
  cases.push_back({"deleting oneself", Ann(),
                   with([&](OrgBatch& x) { x.users = {{"-", "memberid", N().ann, "deptid", m}}; }), QZ_CANNOT_DELETE_SELF});
  cases.push_back({"a manager who is no member", Ann(),
                   with([&](OrgBatch& x) { x.depts = {{"=", "memberid", s, "=", "managerid", "0123456789"}}; }),
                   QZ_NO_SUCH_MANAGER});
  cases.push_back({"a department outside the locked subtree", Ann(),
                   with([&](OrgBatch& x) { x.depts = {{"=", "memberid", Dept('X'), "=", "name", "Out"}}; }),
                   QZ_NOT_CHECKOUT_USER});
  cases.push_back({"a new department outside the locked subtree", Ann(),
                   with([&](OrgBatch& x) { x.depts = {dept("_DEPT1", Dept('X'), "a")}; }), QZ_NOT_CHECKOUT_USER});
  cases.push_back({"the lock rule without a lock", Bob(),
                   with([&](OrgBatch& x) { x.depts = {{"=", "memberid", l, "=", "name", "Lower"}}; }),
                   QZ_NOT_CHECKOUT_USER});
  cases.push_back({"a department without the flag, by a member without full authority", Cy(),
                   with([&](OrgBatch& x) {
                     x.checkOut = false;
                     x.depts = {{"=", "memberid", l, "=", "name", "Lower"}};
                   }),
                   QZ_UNAUTHORIZED_ACCESS});
  cases.push_back({"no full authority for an empty batch either", Cy(), OrgBatch{}, QZ_UNAUTHORIZED_FULL_ACCESS});
  const std::string before = One("select string_agg(memberid || coalesce(name, '') || coalesce(parentdeptid, '') || "
                                 "coalesce(managerid, ''), ' ' order by memberid) from member where memberid like '" +
                                 Prefix() + "%'");
  for (const Case& c : cases) {
    PutCaches();
    const std::string r = Send(c.who, c.batch);
    EXPECT_EQ(r, Early(c.rc)) << c.what;
    EXPECT_EQ(NewMembers(), "") << c.what;
    EXPECT_EQ(Caches(), (std::vector<int>{5081, 5082, 5085, 5086})) << c.what;
    EXPECT_EQ(One("select string_agg(memberid || coalesce(name, '') || coalesce(parentdeptid, '') || "
                  "coalesce(managerid, ''), ' ' order by memberid) from member where memberid like '" + Prefix() + "%'"),
              before)
        << c.what;
    EXPECT_EQ(One("select count(*) from usrgrpprtcp where usrgrpid like '" + Prefix() + "%'"), "0") << c.what;
  }
  // Without the flag no department changes: Bob, with full authority and
  // no lock, cannot rename L (OrgUpdateWithoutCheckOut has the rule).
  OrgBatch free;
  free.checkOut = false;
  free.depts = {{"=", "memberid", l, "=", "name", "Lower"}};
  EXPECT_EQ(Send(Bob(), free), Early(QZ_UNAUTHORIZED_ACCESS));
  EXPECT_NE(Col(l, "name"), "Lower");
  EXPECT_TRUE(TempFiles().empty()) << ::testing::PrintToString(TempFiles());
}

// Temporary ids of the wrong form: a new department's id that lacks the
// prefix "_DEPT" is no temporary id, so a reference to it is a department
// outside the lock (1280), and the log line names the form the id lacks;
// a stored department outside the lock keeps the plain line. The same
// batch with "_DEPT" ids is written.
TEST_F(OrgUpdateTest, TemporaryIdsOfTheWrongFormAreNamedInTheLog) {
  const std::string t = Dept('T');
  PutDept('X', kRoot, "Outside", "0000000001");
  ASSERT_EQ(Call(55170, Ann(), Org('O', t)).ack, 0);
  auto dept = [](const std::string& id, const std::string& parent, const std::string& name) {
    return std::vector<std::string>{"+", "memberid", id, "type", "D", "name", name, "parentdeptid", parent, "state", "N"};
  };
  auto user = [](const std::string& id, const std::string& d, const std::string& login) {
    return std::vector<std::string>{"+", "memberid", id, "type", "U", "name", "n" + id, "loginid", login,
                                    "deptid", d, "passwd", "pw"};
  };
  const std::string formNote = "is not a temporary id of the form _DEPT...";
  struct Case {
    const char* what;
    OrgBatch batch;
    std::uint32_t rc;
    std::string line;    // the log line the refusal writes
    bool note;           // whether it names the form of a temporary id
  };
  std::vector<Case> cases;
  OrgBatch b1;
  b1.depts = {dept("_D1", t, "Sales one")};
  b1.users = {user("_USER1", "_D1", "l" + New(901))};
  cases.push_back({"a user in a new department named _D1", b1, QZ_NOT_CHECKOUT_USER, "Folder[_D1] is not checked out", true});
  OrgBatch b2;
  b2.depts = {dept("_D2", t, "Sales two"), dept("_DEPT3", "_D2", "Sales three")};
  cases.push_back({"a new department below a new one named _D2", b2, QZ_NOT_CHECKOUT_USER,
                   "Folder[_D2] is not checked out", true});
  OrgBatch b3;
  b3.depts = {{"=", "memberid", Dept('X'), "=", "name", "Out"}};
  cases.push_back({"a stored department outside the lock", b3, QZ_NOT_CHECKOUT_USER,
                   "Folder[" + Dept('X') + "] is not checked out. (1280)", false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Send(Ann(), c.batch), Early(c.rc));
    EXPECT_EQ(NewMembers(), "");
    std::istringstream log(Logs());
    std::string found;
    for (std::string line; std::getline(log, line);) {
      if (line.find(" ERR ") != std::string::npos && line.find(c.line) != std::string::npos) found = line;
    }
    ASSERT_NE(found, "") << Logs();
    EXPECT_EQ(found.find(formNote) != std::string::npos, c.note) << found;
    EXPECT_NE(found.find("(1280)"), std::string::npos) << found;
  }
  // With the prefix the same batch is written.
  OrgBatch good;
  good.depts = {dept("_DEPT1", t, "Sales one")};
  good.users = {user("_USER1", "_DEPT1", "l" + New(901))};
  EXPECT_EQ(AckOf(Send(Ann(), good)), 0) << Output();
  EXPECT_EQ(Col(New(2), "deptid"), New(1));
  EXPECT_TRUE(TempFiles().empty()) << ::testing::PrintToString(TempFiles());
}

// The refusals of a batch name their field and value in the log: a
// temporary id one character longer than the member id (the file reader's
// refusal names the element, its limit and the value), a temporary parent
// or participant that is no new member of the batch (the reference's line,
// then the field and the id). Each is 1225 and writes nothing.
TEST_F(OrgUpdateTest, RefusalsNameTheirFieldAndValue) {
  const std::string t = Dept('T');
  ASSERT_EQ(Call(55170, Ann(), Org('O', t)).ack, 0);
  struct Case {
    const char* what;
    std::vector<Item> flags;
    std::string file;
    std::vector<std::string> lines;  // each on an error line of the log
  } const cases[] = {
      {"a temporary id of 11 characters", {U(1), U(0), U(0), U(0), U(1), U(0)},
       XmlRowsFile("QZDepartments", {{"+", "MemberID", "_DEPTCLAIMS", "Type", "D", "Name", "Claims", "ParentDeptID", t,
                                      "State", "N"}}),
       {"A value longer than its field of 10 characters: field [MemberID], value [_DEPTCLAIMS] of 11 characters "
        "= 1225"}},
      {"a temporary parent that is no new department", {U(1), U(0), U(0), U(0), U(1), U(0)},
       RowsFile("member", {{"+", "memberid", "_DEPTQ8", "type", "D", "name", "Q8", "parentdeptid", "_DEPTQ9",
                            "state", "N"}}),
       {"Old dept's ParentDeptID is not in DeptIDs (1225)",
        "Field [parentdeptid]: the temporary id [_DEPTQ9] is not the id of a new department of the batch (1225)"}},
      {"a participant that is no new member", {U(0), U(0), U(0), U(0), U(1), U(1)},
       RowsFile("usrgrpprtcp", {{"+", "usrgrpid", Prefix() + "201", "prtcp", "_USERQ9"}}),
       {"Field [prtcp]: the temporary id [_USERQ9] is not the id of a new member of the batch (1225)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Raw(55240, Ann(), c.flags, "", {{true, c.file}}), Early(QZ_INVALID_VALUE)) << Output();
    EXPECT_EQ(NewMembers(), "");
    const std::string logs = Logs();
    for (const std::string& want : c.lines) {
      std::istringstream log(logs);
      bool found = false;
      for (std::string line; !found && std::getline(log, line);) {
        found = line.find(" ERR ") != std::string::npos && line.find(want) != std::string::npos;
      }
      EXPECT_TRUE(found) << want << "\n" << logs.substr(logs.size() > 20000 ? logs.size() - 20000 : 0);
    }
  }
  EXPECT_TRUE(TempFiles().empty()) << ::testing::PrintToString(TempFiles());
}

// 55888 on real rows: a new system user gets its id and the fixed columns;
// a change or deletion needs the user's lock ('A'); a file of two rows and
// a member without full authority add nothing.
TEST_F(OrgUpdateTest, SystemUsers) {
  auto send = [&](const serdtcp::Caller& who, const std::vector<std::vector<std::string>>& rows) {
    const std::string file = RowsFile("member", rows);
    return Raw(55888, who, {T(N().svr), U(1)}, "", {{true, file}});
  };
  const std::vector<std::string> fresh = {"+",        "memberid", "xxxxxxxxxx", "name",      "Sys One",
                                          "type",     "U",        "deptid",     Dept('M'),   "managerid",
                                          N().bob,    "loginid",  "ls" + New(0), "state",    "N",
                                          "passwd",   "sys secret"};
  EXPECT_EQ(send(Ann(), {fresh, fresh}), Early(QZ_INVALID_VALUE));
  EXPECT_EQ(send(Cy(), {fresh}), Early(QZ_UNAUTHORIZED_FULL_ACCESS));
  EXPECT_EQ(NewMembers(), "");
  EXPECT_EQ(send(Ann(), {fresh}), Early(0));
  const std::string id = New(1);
  EXPECT_EQ(NewMembers(), id + "/S/9000000000//0000000000/Sys One");
  EXPECT_TRUE(QZVerifyPassword("sys secret", Col(id, "passwd").c_str()));
  const std::vector<std::string> rename = {"=", "memberid", id, "=", "name", "Sys Two"};
  EXPECT_EQ(send(Bob(), {rename}), Early(QZ_NOT_CHECKOUT_USER));
  Exec("insert into checkout (svrid, type, nodeid, memberid, membername, dtime) values ('" + N().svr + "', 'A', '" +
       id + "', '" + N().cy + "', 'Cy', '2024/01/01 00:00:00')");
  EXPECT_EQ(send(Ann(), {rename}), Early(QZ_NOT_CHECKOUT_USER));
  Exec("update checkout set memberid = '" + N().ann + "' where svrid = '" + N().svr + "' and type = 'A'");
  EXPECT_EQ(send(Ann(), {rename}), Early(0));
  EXPECT_EQ(Col(id, "name"), "Sys Two");
  EXPECT_EQ(send(Ann(), {{"-", "memberid", id}}), Early(0));
  EXPECT_EQ(NewMembers(), "");
  EXPECT_EQ(Raw(55888, Ann(), {T(std::string(11, 'S')), U(1)}), Early(QZ_NET_DATA_TOO_LONG));
  EXPECT_TRUE(TempFiles().empty()) << ::testing::PrintToString(TempFiles());
}

// 55290-55293 on real rows: Cy, without organisation rights, keeps his own
// signatures; Ann, with them, works on Cy's; Cy cannot touch Ann's.
TEST_F(OrgUpdateTest, UserSignatures) {
  const std::string svr = N().svr;
  // A signature's server must be a row of table svr: this server's row is
  // put back and kept while the case runs (any program's server start in
  // between makes its own row the only one).
  DbRowsLock svrRows("svr_rows");
  serdtcp::PutServerRow(conn_, svr, listener_.base());
  auto image = [&](const std::string& bytes) {
    const std::string path = dir_.file("img" + std::to_string(files_++));
    qztest::WriteFile(path, bytes);
    return path;
  };
  auto imagePath = [&](std::uint32_t id) {
    char path[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(5074, svr.c_str(), id, 0, path);
    return std::string(path);
  };
  auto add = [&](const serdtcp::Caller& who, const std::vector<std::vector<std::string>>& rows, const std::string& bytes) {
    return Raw(55290, who, {U(1), U(1)}, "", {{true, RowsFile("sign", rows)}, {false, image(bytes)}});
  };
  auto row = [&](const std::string& owner, const std::string& name, const std::string& server = "") {
    return std::vector<std::string>{"+", "svrid", server.empty() ? svr : server, "signid", "0", "memberid", owner,
                                    "name", name};
  };
  // Adds: one row of status add, else nothing is stored.
  EXPECT_EQ(add(Cy(), {row(N().cy, "a"), row(N().cy, "b")}, "IMG"), Early(QZ_DB_INVALID_RECORD_COUNT));
  EXPECT_EQ(add(Cy(), {row(N().ann, "for Ann")}, "IMG"), Early(QZ_UNAUTHORIZED_FULL_ACCESS));
  EXPECT_EQ(add(Cy(), {row(N().cy, "a", "QZNOSUCH01")}, "IMG"), Early(QZ_INVALID_VALUE));
  EXPECT_EQ(add(Cy(), {{"+", "signid", "0", "memberid", N().cy}}, "IMG"), Early(QZ_ERROR_NO_DATA));
  EXPECT_EQ(One("select count(*) from sign where svrid = '" + svr + "'"), "0");
  EXPECT_EQ(add(Cy(), {row(N().cy, "mine")}, "IMAGE ONE"), U32(0) + Message(Str("U") + U32(1)));
  EXPECT_EQ(add(Ann(), {row(N().cy, "by Ann")}, "IMAGE TWO"), U32(0) + Message(Str("U") + U32(2)));
  EXPECT_EQ(add(Ann(), {row(N().ann, "Ann's")}, "IMAGE ANN"), U32(0) + Message(Str("U") + U32(3)));
  stored_.insert(stored_.end(), {imagePath(1), imagePath(2), imagePath(3)});
  EXPECT_EQ(qztest::ReadFile(imagePath(1)), "IMAGE ONE");
  EXPECT_EQ(One("select string_agg(signid || ':' || memberid || ':' || name, ' ' order by signid) from sign where "
                "svrid = '" + svr + "'"),
            "1:" + N().cy + ":mine 2:" + N().cy + ":by Ann 3:" + N().ann + ":Ann's");
  // Downloads.
  auto download = [&](const serdtcp::Caller& who, std::uint32_t id) { return Raw(55293, who, {T(svr), U(id)}); };
  EXPECT_EQ(download(Cy(), 1), U32(0) + Message(Str("C")) + PlainFile("IMAGE ONE"));
  EXPECT_EQ(download(Ann(), 2), U32(0) + Message(Str("C")) + PlainFile("IMAGE TWO"));
  EXPECT_EQ(download(Cy(), 3), Early(QZ_UNAUTHORIZED_FULL_ACCESS));
  EXPECT_EQ(download(Cy(), 9), Early(QZ_DB_INVALID_RECORD_COUNT));
  EXPECT_EQ(Raw(55293, Cy(), {T("QZNOSUCH01"), U(1)}), Early(QZ_INVALID_VALUE));
  // Modify: the image alone, the row alone, another's, a row of another
  // signature than the one named.
  auto modify = [&](const serdtcp::Caller& who, std::uint32_t id, const std::vector<std::vector<std::string>>& rows,
                    const std::string& bytes) {
    std::vector<std::pair<bool, std::string>> files;
    if (!rows.empty()) files.emplace_back(true, RowsFile("sign", rows));
    if (!bytes.empty()) files.emplace_back(false, image(bytes));
    return Raw(55291, who, {T(svr), U(id), U(rows.empty() ? 0 : 1), U(bytes.empty() ? 0 : 1)}, "", files);
  };
  EXPECT_EQ(modify(Cy(), 1, {}, "IMAGE NEW"), Early(0));
  EXPECT_EQ(qztest::ReadFile(imagePath(1)), "IMAGE NEW");
  EXPECT_EQ(modify(Cy(), 1, {{"=", "svrid", svr, "signid", "1", "=", "name", "renamed"}}, ""), Early(0));
  EXPECT_EQ(qztest::ReadFile(imagePath(1)), "IMAGE NEW");
  EXPECT_EQ(One("select name from sign where svrid = '" + svr + "' and signid = 1"), "renamed");
  EXPECT_EQ(modify(Cy(), 3, {}, "STOLEN"), Early(QZ_UNAUTHORIZED_FULL_ACCESS));
  EXPECT_EQ(modify(Cy(), 1, {{"=", "svrid", svr, "signid", "3", "=", "name", "taken"}}, "STOLEN"),
            Early(QZ_INVALID_VALUE));
  EXPECT_EQ(modify(Cy(), 1, {{"=", "svrid", svr, "signid", "1", "=", "memberid", N().cy + "x"}}, ""),
            Early(QZ_UNAUTHORIZED_FULL_ACCESS));
  EXPECT_EQ(qztest::ReadFile(imagePath(3)), "IMAGE ANN");
  EXPECT_EQ(qztest::ReadFile(imagePath(1)), "IMAGE NEW");
  EXPECT_EQ(One("select name from sign where svrid = '" + svr + "' and signid = 3"), "Ann's");
  // A row without its image.
  fs::remove(imagePath(2));
  EXPECT_EQ(download(Ann(), 2), Early(QZ_NO_SUCH_FILE));
  // Deletes.
  auto remove = [&](const serdtcp::Caller& who, std::uint32_t id) { return Raw(55292, who, {T(svr), U(id)}); };
  EXPECT_EQ(remove(Cy(), 3), Early(QZ_UNAUTHORIZED_FULL_ACCESS));
  EXPECT_EQ(remove(Cy(), 1), Early(0));
  EXPECT_FALSE(fs::exists(imagePath(1)));
  EXPECT_EQ(remove(Cy(), 1), Early(QZ_DB_INVALID_RECORD_COUNT));
  EXPECT_EQ(remove(Ann(), 3), Early(0));
  EXPECT_FALSE(fs::exists(imagePath(3)));
  EXPECT_EQ(One("select string_agg(cast(signid as text), ' ') from sign where svrid = '" + svr + "'"), "2");
  // No temporary image stays beside the images.
  for (const auto& e : fs::recursive_directory_iterator(fs::path(imagePath(1)).parent_path().parent_path().parent_path())) {
    EXPECT_EQ(e.path().filename().string().find(".new"), std::string::npos) << e.path();
  }
  EXPECT_TRUE(TempFiles().empty()) << ::testing::PrintToString(TempFiles());
}

// The engine sees a batch at once: a definition whose approval activity
// names the manager of a user added by the batch gives its work item to
// the manager the batch named for that user's new department.
class OrgEngineTest : public OrgUpdateTest {
 protected:
  void DeleteRows() override {
    OrgUpdateTest::DeleteRows();
    for (const char* table : {"procs", "rlvntdata", "auditinfo", "procdef", "actdef", "transdef", "procappdef",
                              "actappdef", "conddef", "eventdef", "actloopdef", "excptdef", "prtcpdef", "paramdef",
                              "rlvntdatadef", "respgrpdef", "respdef", "mdatadef", "cpdef", "apptmplt", "act", "trans",
                              "procapp", "actapp", "cond", "excpt", "prtcp", "param", "mdata", "cp", "respgrp", "resp",
                              "event", "actloop", "witem", "witemapp", "deadline", "attach"}) {
      Exec(std::string("delete from ") + table + " where svrid = '" + N().svr + "'");
    }
  }
};

TEST_F(OrgEngineTest, EngineRoutesToTheManagerOfANewDepartment) {
  const Names& n = N();
  const std::string s = "'" + n.svr + "'";
  Exec("insert into fldrlist (svrid, fldrid, type, inherittype, name) values (" + s + ", 13, 'D', 'N', 'f13')");
  Exec("insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + s + ", 13, '" + n.ann + "', 'U', " +
       std::to_string(AUTHID_ITEM_CREATE | AUTHID_ITEM_INITIATE | AUTHID_ITEM_MODIFY | AUTHID_ITEM_VIEW) + ")");
  Exec("insert into apptmplt (svrid, appid, orgappid, name) values (" + s + ", 501, 501, 'form')");
  SetUserAuthVersion(n.svr.c_str(), n.ann.c_str());
  ASSERT_EQ(Call(55170, Ann(), Org('O', Dept('T'))).ack, 0);
  OrgBatch b;
  b.depts = {{"+", "memberid", "_DEPT1", "type", "D", "name", "Routing", "parentdeptid", Dept('T'), "managerid",
              "_USER1", "state", "N"}};
  b.users = {{"+", "memberid", "_USER1", "type", "U", "name", "Boss", "loginid", "lb" + New(2), "deptid", "_DEPT1",
              "passwd", "p", "state", "N"},
             {"+", "memberid", "_USER2", "type", "U", "name", "Clerk", "loginid", "lc" + New(3), "deptid", "_DEPT1",
              "passwd", "p", "state", "N"}};
  ASSERT_EQ(AckOf(Send(Ann(), b)), 0) << Output();
  ASSERT_EQ(Col(New(1), "managerid"), New(2));
  std::string text = qztest::ReadFile(qztest::SourceDir() + "/tests/golden/xml/regist_definition.xml");
  const std::string prtcpLine = "<PrtcpDef ActDefSeq=\"2\" PrtcpDefSeq=\"1\" Type=\"U\" Prtcp=\"0000000041\"/>";
  ASSERT_NE(text.find(prtcpLine), std::string::npos);
  text.replace(text.find(prtcpLine), prtcpLine.size(),
               "<PrtcpDef ActDefSeq=\"2\" PrtcpDefSeq=\"1\" Type=\"L\" Prtcp=\"$$User\" Expr=\"[" + New(3) +
                   "]CR_Manager\"/>");
  const std::string doc = dir_.file("routing_def.xml");
  qztest::WriteFile(doc, text);
  ASSERT_EQ(file_compress(doc.c_str(), (doc + ".gz").c_str()), 0u);
  qztest::WriteFile(dir_.file("flow"), "flow diagram bytes");
  qztest::WriteFile(dir_.file("meta"), "meta-data bytes");
  const serdtcp::Identity id{n.svr, n.ann, n.annKey};
  const serdtcp::Reply reg = serdtcp::Engine(
      port_, 96140, id, {T(n.svr), U(13), U(0), U(0), U(1), U(1), T("<IDs><ID>1</ID></IDs>"), U(1)}, dir_.path(),
      {{false, doc + ".gz"}, {false, dir_.file("flow")}, {false, dir_.file("meta")}}, "c");
  ASSERT_EQ(reg.ack, 0) << Output();
  ASSERT_FALSE(reg.numbers.empty());
  serdtcp::Creation c;
  c.defSvr = n.svr;
  c.orgID = reg.numbers[0];
  c.start = 1;
  const serdtcp::Reply made = serdtcp::CreateInstance(port_, id, c, dir_.path());
  ASSERT_EQ(made.ack, 0) << Output();
  ASSERT_FALSE(made.numbers.empty());
  EXPECT_EQ(One("select coalesce(string_agg(rtrim(prtcp) || '|' || prtcptype, ';' order by witemseq), '') from witem "
                "where svrid = " + s + " and procid = " + std::to_string(made.numbers[0])),
            New(2) + "|U");
  EXPECT_TRUE(TempFiles().empty()) << ::testing::PrintToString(TempFiles());
}

// 55894, 55890 and 55241 on real rows.
class OrgReadTest : public OrgUpdateTest {
 protected:
  static std::vector<Item> Info(char kind, const std::string& filter, char rsType, std::uint32_t orgType,
                                std::uint32_t version, const char* rsInfo = "QZUsers") {
    return {U(static_cast<std::uint32_t>(kind)), T(filter), U(static_cast<std::uint32_t>(rsType)), T(rsInfo),
            U(orgType), U(version)};
  }
  static std::string Filter(const char* record, const std::string& keys) {
    return std::string("<FILTER RECORD=\"") + record + "\">" + keys + "</FILTER>";
  }
  std::string CacheBytes(int kind) {
    char path[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(kind, N().svr.c_str(), 0, 0, path);
    return fs::exists(path) ? qztest::ReadFile(path) : std::string("missing");
  }
  void DropCaches() {
    for (int kind : {5081, 5082, 5085, 5086}) {
      char path[QZ_PATH_BUFFER_SIZE] = "";
      GetFileNameByType(kind, N().svr.c_str(), 0, 0, path);
      fs::remove(path);
    }
  }
  std::uint32_t Version(const char* key) {
    const std::string v = One("select ver from orglistver where svrid = '" + N().svr + "' and verkey = '" + key + "'");
    return v == "<none>" ? 0u : static_cast<std::uint32_t>(std::stoul(v));
  }
  // The record-set file inside gzip bytes: its rows by the columns.
  std::string Gunzipped(const std::string& gz, const std::vector<const char*>& cols) {
    static std::atomic<int> seq{0};
    const std::string tag = std::to_string(++seq);
    const std::string in = dir_.file("gz_in" + tag), out = dir_.file("gz_out" + tag);
    qztest::WriteFile(in, gz);
    const std::uint32_t rc = file_uncompress(in.c_str(), out.c_str());
    fs::remove(in);
    if (rc != 0) return "not gzip";
    const std::string rows = serdtcp::RecordFileRows(out, cols);
    fs::remove(out);
    return rows;
  }
};

// The full lists from their cache files: built when missing (the version
// advances), sent as stored, not sent to a client whose copy is current,
// built again after an organisation update; the requests that answer a
// code before the acknowledgement.
TEST_F(OrgReadTest, FullListsFromVersionedCacheFiles) {
  DropCaches();
  const std::string anyFilter = Filter("QZUsers", FilterKey("COLUMNS", "memberid,name"));
  const std::uint32_t v0 = Version("8");
  const std::string first = Raw(55894, Ann(), Info('<', anyFilter, 'R', 1, 0));
  const std::uint32_t v1 = Version("8");
  EXPECT_EQ(v1, v0 + 1);
  const std::string cache = CacheBytes(5081);
  ASSERT_NE(cache, "missing");
  EXPECT_EQ(cache.substr(0, 2), std::string("\x1f\x8b", 2));
  EXPECT_EQ(first, U32(0) + Message(Str("UY") + U32(v1)) + PlainFile(cache));
  const std::string rows = Gunzipped(cache, {"memberid", "name"});
  EXPECT_NE(rows.find(N().ann + "/Ann"), std::string::npos) << rows;
  EXPECT_EQ(rows.find(Dept('T')), std::string::npos);
  // No password column in the cached list.
  EXPECT_EQ(Gunzipped(cache, {"passwd"}).find("?"), 0u);
  // Current copy: no file.
  EXPECT_EQ(Raw(55894, Bob(), Info('<', anyFilter, 'R', 1, v1)), U32(0) + Message(Str("UY") + U32(v1)));
  EXPECT_EQ(Version("8"), v1);
  // A filter kind of no list builder answers the list named by the org type.
  const std::string depts = Raw(55894, Ann(), Info('?', anyFilter, 'X', 2, 0, "QZDepartments"));
  const std::uint32_t d1 = Version("9");
  const std::string xml = CacheBytes(5086);
  EXPECT_EQ(depts, U32(0) + Message(Str("UY") + U32(d1)) + PlainFile(xml));
  // An update of the departments removes both caches: the next reads build
  // them again with new versions.
  ASSERT_EQ(Call(55170, Ann(), Org('O', Dept('T'))).ack, 0);
  OrgBatch b;
  b.depts = {{"=", "memberid", Dept('L'), "=", "name", "Lower"}};
  ASSERT_EQ(AckOf(Send(Ann(), b)), 0);
  EXPECT_EQ(CacheBytes(5081), "missing");
  EXPECT_EQ(CacheBytes(5086), "missing");
  const std::string rebuilt = Raw(55894, Bob(), Info('<', anyFilter, 'R', 1, v1));
  EXPECT_EQ(rebuilt, U32(0) + Message(Str("UY") + U32(v1 + 1)) + PlainFile(CacheBytes(5081)));
  const std::string again = Raw(55894, Bob(), Info('F', anyFilter, 'X', 2, d1, "QZDepartments"));
  EXPECT_EQ(again, U32(0) + Message(Str("UY") + U32(d1 + 1)) + PlainFile(CacheBytes(5086)));
  {
    const std::string in = dir_.file("gz_xml"), out = dir_.file("gz_xml_out");
    qztest::WriteFile(in, CacheBytes(5086));
    ASSERT_EQ(file_uncompress(in.c_str(), out.c_str()), 0u);
    const std::string text = qztest::ReadFile(out);
    EXPECT_NE(text.find("<MemberID>" + Dept('L') + "</MemberID><Name>Lower</Name>"), std::string::npos) << text;
    fs::remove(in);
    fs::remove(out);
  }
  // Refusals before the acknowledgement.
  EXPECT_EQ(Raw(55894, Ann(), Info('<', anyFilter, 'R', 3, 0)), Early(QZ_INVALID_VALUE));
  EXPECT_EQ(Raw(55894, Ann(), Info('<', anyFilter, 'R', 0, 0)), Early(QZ_INVALID_VALUE));
  EXPECT_EQ(Raw(55894, Ann(), Info('<', anyFilter, 'Z', 1, 0)), Early(QZ_INVALID_VALUE));
  EXPECT_EQ(Raw(55894, Ann(), Info('<', "", 'R', 1, 0)), Early(QZ_NO_PARENT_QUERY));
  EXPECT_EQ(Raw(55894, Ann(), {U('<'), T(anyFilter), U('R'), T(std::string(51, 'i')), U(1), U(0)}),
            Early(QZ_NET_DATA_TOO_LONG));
  EXPECT_EQ(Raw(55894, {N().ann, "no-such-session"}, Info('<', anyFilter, 'R', 1, 0)), Early(QZ_NO_SUCH_SESSION));
  EXPECT_TRUE(TempFiles().empty()) << ::testing::PrintToString(TempFiles());
}

// Filters that name one user or a filtered list, the locks above a node
// and the duplicate checks.
TEST_F(OrgReadTest, FilteredListsParentLocksAndDuplicates) {
  const std::string m = Dept('M'), t = Dept('T'), l = Dept('L');
  Exec("update member set deptid = '" + m + "', passwd = 'hidden' where memberid = '" + N().ann + "'");
  // One user with his manager (Bob manages M), as XML whatever was asked.
  FolderReply one = CallFolder(port_, 55894, Ann(), Info('<', Filter("QZUsers", FilterKey("ID", N().ann)), 'R', 1, 7),
                               dir_.path());
  ASSERT_EQ(one.ack, 0);
  EXPECT_EQ(one.protocol, "UY");
  EXPECT_EQ(one.numbers, std::vector<std::uint32_t>{7});
  ASSERT_EQ(one.files.size(), 1u);
  EXPECT_NE(one.files[0].find("<MemberID>" + N().ann + "</MemberID>"), std::string::npos) << one.files[0];
  EXPECT_NE(one.files[0].find(N().bob), std::string::npos) << one.files[0];
  EXPECT_EQ(one.files[0].find("hidden"), std::string::npos) << one.files[0];
  // The users of a department through the records query.
  FolderReply inDept = CallFolder(port_, 55894, Bob(), Info('<', Filter("QZUsers", FilterKey("DEPTID", m)), 'R', 1, 3),
                                  dir_.path());
  ASSERT_EQ(inDept.ack, 0);
  EXPECT_EQ(inDept.numbers, std::vector<std::uint32_t>{3});
  ASSERT_EQ(inDept.files.size(), 1u);
  EXPECT_EQ(RawRows(inDept.files[0], dir_.path(), {"memberid"}), N().ann);
  // The children of T, the requester's own department marked.
  FolderReply children = CallFolder(
      port_, 55894, Ann(), Info('F', Filter("QZDepartments", FilterKey("MyParentDeptIDForChildren", t)), 'R', 2, 0),
      dir_.path());
  ASSERT_EQ(children.ack, 0);
  ASSERT_EQ(children.files.size(), 1u);
  EXPECT_EQ(RawRows(children.files[0], dir_.path(), {"deptid", "ismine"}), m + "/T " + Dept('S') + "/F");

  // 55890: the locks at and above L; above a user group, its hierarchy's.
  const std::string h = Prefix() + "300", g1 = Prefix() + "301", g2 = Prefix() + "302";
  Exec("insert into member (memberid, name, type, state, parentdeptid) values ('" + h + "', 'H', 'H', 'N', null), ('" +
       g1 + "', 'G1', 'G', 'N', '" + h + "'), ('" + g2 + "', 'G2', 'G', 'N', '" + g1 + "')");
  Lock(t, N().bob);
  Lock(l, N().ann);
  Lock(Dept('S'), N().cy);
  Exec("insert into checkout (svrid, type, nodeid, memberid, membername, dtime) values ('" + N().svr + "', 'H', '" +
       h + "', '" + N().cy + "', 'Cy', '2024/01/01 00:00:00'), ('" + N().svr + "', 'G', '" + g1 + "', '" + N().bob +
       "', 'Bob', '2024/01/01 00:00:00')");
  auto parents = [&](char type, const std::string& node, char rsType) {
    return CallFolder(port_, 55890, Ann(),
                      {U(static_cast<std::uint32_t>(type)), T(N().svr), T(node), U(static_cast<std::uint32_t>(rsType)),
                       T("QZCheckOutUsers")},
                      dir_.path());
  };
  FolderReply above = parents('O', l, 'R');
  ASSERT_EQ(above.ack, 0);
  EXPECT_EQ(above.protocol, "C");
  ASSERT_EQ(above.files.size(), 1u);
  const std::vector<const char*> cols = {"nodeid", "type", "memberid", "ismine"};
  EXPECT_EQ(RawRows(above.files[0], dir_.path(), cols), t + "/O/" + N().bob + "/F " + l + "/O/" + N().ann + "/T");
  FolderReply groups = parents('G', g2, 'X');
  ASSERT_EQ(groups.ack, 0);
  ASSERT_EQ(groups.files.size(), 1u);
  EXPECT_NE(groups.files[0].find("QZCheckOutUsers"), std::string::npos);
  EXPECT_NE(groups.files[0].find("<NodeID>" + g1 + "</NodeID>"), std::string::npos) << groups.files[0];
  EXPECT_NE(groups.files[0].find("<NodeID>" + h + "</NodeID>"), std::string::npos) << groups.files[0];
  EXPECT_EQ(groups.files[0].find(t), std::string::npos) << groups.files[0];
  EXPECT_EQ(parents('Q', l, 'R').ack, static_cast<int>(QZ_INVALID_VALUE));
  EXPECT_EQ(parents('O', l, 'Z').ack, static_cast<int>(QZ_INVALID_VALUE));
  Exec("delete from checkout where svrid = '" + N().svr + "'");

  // 55241.
  struct Dup {
    char type;
    std::string value;
    std::uint32_t rc;
  };
  for (const Dup& d : std::vector<Dup>{{'L', "l" + N().ann, QZ_DUPLICATED_LOGINID},
                                       {'L', "nobody-" + N().ann, 0},
                                       {'P', "no-such-key-" + N().ann, 0},
                                       {'Q', "x", QZ_INVALID_VALUE}}) {
    EXPECT_EQ(Raw(55241, Ann(), {U(static_cast<std::uint32_t>(d.type)), T(d.value)}), Early(d.rc)) << d.value;
  }
  EXPECT_EQ(Raw(55241, Ann(), {U('L'), T(std::string(6145, 'x'))}), Early(QZ_NET_DATA_TOO_LONG));
  EXPECT_TRUE(TempFiles().empty()) << ::testing::PrintToString(TempFiles());
}

// Many readers of the full users list while updates remove the caches and
// others build them again: every reader gets a whole cache file, however
// often the cache goes under it.
TEST_F(OrgReadTest, ReadersNeverReceiveAHalfWrittenCacheFile) {
  DropCaches();
  ASSERT_EQ(Call(55170, Ann(), Org('O', Dept('T'))).ack, 0);
  const std::string anyFilter = Filter("QZUsers", FilterKey("COLUMNS", "memberid"));
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0}, sent{0};
  // The bad replies, for the failure message (their first bytes).
  std::mutex badMutex;
  std::vector<std::string> badReplies;
  auto Bad = [&](const std::string& what, const std::string& hex) {
    ++bad;
    std::lock_guard<std::mutex> lock(badMutex);
    badReplies.push_back(what + ": " + hex.substr(0, 160) + (hex.size() > 160 ? "... (" + std::to_string(hex.size() / 2) + " bytes)" : ""));
  };
  std::vector<std::thread> readers;
  for (int k = 0; k < 4; ++k) {
    readers.emplace_back([&, k] {
      for (int i = 0; i < 12; ++i) {
        const std::string hex = Raw(55894, k % 2 == 0 ? Ann() : Bob(), Info('<', anyFilter, 'R', 1, 0));
        // ack, message (length, flag, "UY", version), then the plain file.
        const std::string head = U32(0);
        if (hex.substr(0, 8) != head) {
          Bad("not acknowledged", hex);
          continue;
        }
        const std::size_t fileAt = (4 + 4 + 4 + 4 + 3 + 4) * 2;
        if (hex.size() < fileAt + 16) {
          Bad("short", hex);
          continue;
        }
        const std::uint32_t size = static_cast<std::uint32_t>(std::stoul(hex.substr(fileAt + 8, 8), nullptr, 16));
        std::string bytes;
        for (std::size_t at = fileAt + 16; at + 1 < hex.size(); at += 2) {
          bytes += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
        }
        if (bytes.size() != size || Gunzipped(bytes, {"memberid"}).find(N().ann) == std::string::npos) {
          Bad("file of " + std::to_string(bytes.size()) + " bytes, announced " + std::to_string(size), hex);
        }
        ++sent;
      }
    });
  }
  // The writer changes a department, and so removes the cache files,
  // without a pause until the readers are done: a reader must get the list
  // however often the cache goes under it.
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      OrgBatch b;
      b.depts = {{"=", "memberid", Dept('L'), "=", "name", "Low " + std::to_string(i)}};
      if (const std::string reply = Send(Ann(), b); AckOf(reply) != 0) Bad("write", reply);
    }
  });
  for (std::thread& r : readers) r.join();
  stop = true;
  writer.join();
  EXPECT_EQ(bad.load(), 0) << ::testing::PrintToString(badReplies) << Logs();
  EXPECT_EQ(sent.load(), 48);
  EXPECT_TRUE(TempFiles().empty()) << ::testing::PrintToString(TempFiles());
}

// ---- two servers, each on its own database -------------------------------------------------

// Server A is the case's qzserd on the instance database, server B a second
// qzserd on the cluster's second database (support/server_b_fixture.h).
class FolderClusterTest : public serdtcp::ServerBTest<FolderCheckoutTest> {
 protected:
  FolderClusterTest() : ServerBTest('F', N()) {}
};

// A folder read naming B goes through B's web address and comes back with
// every row of B under B's id and the peer's bits on B (all of B's folders
// of the type, also those it may not view); 55910 reads B's folder tree the
// same way and B's folder by id as a catalogue query there (55912); a
// refusal by B fails the read on A; the owning sides of 55230 and 55912 on
// A in golden bytes, with the archive flag reading the second database;
// no temporary file stays on either server.
TEST_F(FolderClusterTest, ReadsOfAnotherServerGoThroughItsWebAddress) {
  DbRowsLock svrRows("svr_rows");
  ASSERT_NO_FATAL_FAILURE(StartCluster());
  const std::string b = B();
  const std::vector<const char*> cols = {"svrid", "fldrid", "auth"};
  const std::string defs = FolderFilter(FilterKey("FOLDERTYPE", "PROCESSDEFINITION") + FilterKey("SERVERID", b));
  FolderReply raw = CallFolder(port_, 55880, Cy(), {T(defs), U('R'), T("QZFolders")}, dir_.path());
  ASSERT_EQ(raw.ack, 0) << Output() << qztest::ReadFile(bdir_.file("host.out"));
  ASSERT_EQ(raw.files.size(), 1u);
  EXPECT_EQ(RawRows(raw.files[0], dir_.path(), cols), b + "/2000/1 " + b + "/2001/1 " + b + "/2003/0");
  FolderReply xml = CallFolder(port_, 55880, Cy(), {T(defs), U('X'), T("QZFolders")}, dir_.path());
  ASSERT_EQ(xml.ack, 0);
  ASSERT_EQ(xml.files.size(), 1u);
  EXPECT_NE(xml.files[0].find("<ServerID>" + b + "</ServerID><FolderID>2003</FolderID>"), std::string::npos)
      << xml.files[0];
  // 55910: B's folder tree, then B's folder 2001 by id (query 1136 on B).
  FolderReply tree = CallFolder(port_, 55910, Cy(), {U(40), T(defs), U('R'), T("QZFolders"), T("")}, dir_.path());
  ASSERT_EQ(tree.ack, 0);
  ASSERT_EQ(tree.files.size(), 1u);
  EXPECT_EQ(RawRows(tree.files[0], dir_.path(), cols), b + "/2000/1 " + b + "/2001/1 " + b + "/2003/0");
  FolderReply one = CallFolder(port_, 55910, Cy(),
                               {U(40), T(FolderFilter(FilterKey("SERVERID", b) + FilterKey("ID", "2001"))), U('R'),
                                T("QZFolders"), T("")},
                               dir_.path());
  ASSERT_EQ(one.ack, 0) << Output();
  ASSERT_EQ(one.files.size(), 1u);
  EXPECT_EQ(RawRows(one.files[0], dir_.path(), {"svrid", "fldrid", "name"}), b + "/2001/b2001");
  // 55910 kind 50 naming B: the list's conditions are SQL text of the
  // builder, which B takes from no fellow server: the filter travels after
  // the request's items and B makes the statement with its own builder.
  qztest::Psql(ArchiveDsn(), "insert into procdef (svrid, procdefid, orgprocdefid, name, envtype, isfinal, "
                             "publicationstate) values ('" + b + "', 3001, 3001, 'bdef', 'O', 'T', 'P')");
  const std::string bFilter = "<FILTER RECORD=\"QZProcessDefinitions\">" + FilterKey("SERVERID", b) + "</FILTER>";
  FolderReply bdefs =
      CallFolder(port_, 55910, Cy(), {U(50), T(bFilter), U('R'), T("QZProcessDefinitions"), T("")}, dir_.path());
  qztest::Psql(ArchiveDsn(), "delete from procdef where svrid = '" + b + "'");
  ASSERT_EQ(bdefs.ack, 0) << Output() << qztest::ReadFile(bdir_.file("serd.out"));
  EXPECT_EQ(bdefs.protocol, "Y");
  ASSERT_EQ(bdefs.files.size(), 1u);
  EXPECT_EQ(RawRows(bdefs.files[0], dir_.path(), {"svrid", "procdefid", "name"}), b + "/3001/bdef");
  // What A sent: the six items with an empty parameter text (no SQL text
  // travels), then the filter kind and the filter.
  EXPECT_EQ(qztest::Hex(LastRelayed("55912")),
            U32(1006) + U32(0) + U32(0) + U32('R') + U32(20) + qztest::Hex("QZProcessDefinitions") + U32(0) + U32(50) +
                U32(static_cast<std::uint32_t>(bFilter.size())) + qztest::Hex(bFilter));
  const std::string relay = qztest::ReadFile(bdir_.file("host.out"));
  EXPECT_NE(relay.find("host: engineSendDumpFile:55230(SessionInfoXML, ServerID, CommandID, InputParamFile) = 0"), std::string::npos) << relay;
  EXPECT_NE(relay.find("host: engineSendDumpFile:55912(SessionInfoXML, ServerID, CommandID, InputParamFile) = 0"), std::string::npos) << relay;

  // The owning sides on A, as B would call them: the request dump files
  // in their bytes, the replies' messages in theirs.
  auto dumpFile = [&](const std::string& name, const std::function<void(CDUMPFILE&)>& items) {
    CDUMPFILE d(1);
    EXPECT_EQ(d.Open(), 0u);
    items(d);
    EXPECT_EQ(d.Close(), 0u);
    const std::string path = dir_.file(name);
    qztest::WriteFile(path, qztest::ReadFile(d.GetDumpFileName()));
    return path;
  };
  const serdtcp::Caller peer{Peer(), PeerKey()};
  const std::string folders = dumpFile("folders.dmp", [](CDUMPFILE& d) {
    d.WriteLPSBYTE("type = 'D'  AND prjid = 0 ");
    d.WriteLPSBYTE("");
    d.WriteULONG('R');
    d.WriteLPSBYTE("QZFolders");
  });
  EXPECT_EQ(qztest::Hex(qztest::ReadFile(folders)),
            U32(26) + qztest::Hex("type = 'D'  AND prjid = 0 ") + U32(0) + U32('R') + U32(9) + qztest::Hex("QZFolders"));
  FolderReply owner = CallFolder(port_, 55230, peer, {T(N().svr), U(1)}, dir_.path(), {folders});
  ASSERT_EQ(owner.ack, 0) << Output();
  EXPECT_EQ(owner.protocol, "UC");
  EXPECT_EQ(owner.numbers, std::vector<std::uint32_t>{1});
  ASSERT_EQ(owner.files.size(), 1u);
  // The answer dump holds the record-set file as its one item. The
  // condition names no server, and other programs add and remove folders
  // of their own servers in the shared database while this one runs: of
  // an answer's rows only the folders this test made are compared, also
  // between two answers to the same request (each is a read of its own).
  const auto ownFolders = [&](const std::string& dump) {
    EXPECT_GT(dump.size(), 4u);
    if (dump.size() <= 4) return std::string();
    EXPECT_EQ(qztest::Hex(dump.substr(0, 4)), U32(static_cast<std::uint32_t>(dump.size() - 4)));
    return OnlyFolders(RawRows(dump.substr(4), dir_.path(), {"svrid", "fldrid", "auth", "name"}), N().svr,
                       {"106", "1000", "1001", "1002", "1003", "1010"});
  };
  // Every folder of A's type D with the peer's bits (none).
  EXPECT_EQ(ownFolders(owner.files[0]), "106/0/f106 1000/0/f1000 1001/0/f1001 1002/0/f1002 1003/0/f1003 1010/0/f1010");
  // A condition of another form is refused before the database is read.
  const std::string hostile = dumpFile("hostile.dmp", [](CDUMPFILE& d) {
    d.WriteLPSBYTE("type = 'D' or 1=1");
    d.WriteLPSBYTE("");
    d.WriteULONG('R');
    d.WriteLPSBYTE("QZFolders");
  });
  EXPECT_EQ(CallFolder(port_, 55230, peer, {T(N().svr), U(1)}, dir_.path(), {hostile}).ack,
            static_cast<int>(QZ_INVALID_VALUE));
  // The same dump files through the session facade over TCP, as the
  // receiving end of a forwarded request hands them over: the answer dump
  // comes back as the caller's file, the refusal as the server gave it.
  {
    SetProtocol(1);
    CQZSession facade;
    const std::string session = "<SESSIONINFO KEY=\"" + PeerKey() + "\" USERID=\"" + Peer() + "\" SERVERID=\"" +
                                N().svr + "\" IP=\"127.0.0.1\" PORT=\"" + std::to_string(port_) + "\"/>";
    char* answer = nullptr;
    ASSERT_EQ(facade.engineSendDumpFile(session.c_str(), N().svr.c_str(), 55230, folders.c_str(), &answer), 0)
        << Output();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(ownFolders(qztest::ReadFile(answer)), ownFolders(owner.files[0]));
    ::unlink(answer);
    VyFree(answer);
    answer = nullptr;
    EXPECT_EQ(facade.engineSendDumpFile(session.c_str(), N().svr.c_str(), 55230, hostile.c_str(), &answer),
              static_cast<long>(QZ_INVALID_VALUE));
    EXPECT_EQ(answer, nullptr);
  }
  // 55912 with the archive flag: query 1136 of B's folder runs on the
  // second database, B's own.
  auto records = [&](const std::string& name, ULONG id, const std::string& param, ULONG archive) {
    return dumpFile(name, [&](CDUMPFILE& d) {
      d.WriteULONG(id);
      d.WriteLPSBYTE("");
      d.WriteLPSBYTE(param.c_str());
      d.WriteULONG('R');
      d.WriteLPSBYTE("QZFolders");
      d.WriteULONG(archive);
    });
  };
  const std::string arch = records("arch.dmp", 1136, b + "\v2001", 1);
  EXPECT_EQ(qztest::Hex(qztest::ReadFile(arch)), U32(1136) + U32(0) + U32(15) + qztest::Hex(b + "\v2001") + U32('R') +
                                                     U32(9) + qztest::Hex("QZFolders") + U32(1));
  FolderReply fromArchive = CallFolder(port_, 55912, peer, {T(N().svr), U(1)}, dir_.path(), {arch});
  ASSERT_EQ(fromArchive.ack, 0) << Output();
  EXPECT_EQ(fromArchive.protocol, "UC");
  ASSERT_EQ(fromArchive.files.size(), 1u);
  EXPECT_EQ(RawRows(fromArchive.files[0].substr(4), dir_.path(), {"svrid", "fldrid", "name"}), b + "/2001/b2001");
  // 1053 names a server in its first value: the one that answers reads its
  // own templates, whatever id the sender put there (and however short).
  Exec("insert into apptmplt (svrid, appid, name, isfinal) values ('" + N().svr + "', 4711, 'tmpl', 'T')");
  for (const std::string& named : {std::string("QZOTHER001"), std::string("X")}) {
    FolderReply tmpl = CallFolder(port_, 55912, peer, {T(N().svr), U(1)}, dir_.path(),
                                  {records("tmpl.dmp", 1053, named, 0)});
    ASSERT_EQ(tmpl.ack, 0) << named << Output();
    ASSERT_EQ(tmpl.files.size(), 1u);
    EXPECT_EQ(RawRows(tmpl.files[0].substr(4), dir_.path(), {"svrid", "appid"}), N().svr + "/4711") << named;
  }
  Exec("delete from apptmplt where svrid = '" + N().svr + "' and appid = 4711");
  // An id the server keeps for itself is refused.
  EXPECT_EQ(CallFolder(port_, 55912, peer, {T(N().svr), U(1)}, dir_.path(), {records("own.dmp", 51039, "", 0)}).ack,
            static_cast<int>(QZ_UNAUTHORIZED_ACCESS));
  // A builder's list with its filter after the items: A makes the query
  // from the filter with its own builder (the parameter text item is never
  // used), only as the flat list of the id named, of A itself.
  Exec("insert into procdef (svrid, procdefid, orgprocdefid, name, envtype, isfinal, publicationstate) values ('" +
       N().svr + "', 3001, 3001, 'adef', 'O', 'T', 'P')");
  auto defsOf = [](const std::string& server, const std::string& more = "") {
    return "<FILTER RECORD=\"QZProcessDefinitions\">" + FilterKey("SERVERID", server) + more + "</FILTER>";
  };
  const std::string sub = "<KEY NAME=\"MAPPINGCOLUMNS\" OPERATOR=\"E\" VALUE=\"procdefid\"><FILTER "
                          "RECORD=\"QZRelDataDefinitions\">" + FilterKey("SCOPE", "I") + "</FILTER></KEY>";
  struct FilterCase {
    const char* what;
    ULONG id;
    ULONG archive;
    ULONG kind;
    std::string filter;
    bool tail;
    std::uint32_t rc;
    std::string rows;
  };
  const std::vector<FilterCase> filterCases = {
      {"kind 50 of A", 1006, 0, 50, defsOf(N().svr), false, 0, N().svr + "/3001/adef"},
      {"kind 40 of A, values only", 1136, 0, 40, FolderFilter(FilterKey("SERVERID", N().svr) + FilterKey("ID", "1001")),
       false, 0, N().svr + "/1001/f1001"},
      {"naming another server", 1006, 0, 50, defsOf(b), false, QZ_INVALID_VALUE, ""},
      {"making another query id", 1053, 0, 50, defsOf(N().svr), false, QZ_INVALID_VALUE, ""},
      {"a nested list", 1006, 0, 50, defsOf(N().svr, sub), false, QZ_INVALID_VALUE, ""},
      {"the archive", 1006, 1, 50, defsOf(N().svr), false, QZ_INVALID_VALUE, ""},
      {"a filter kind of no builder", 1006, 0, 60, defsOf(N().svr), false, QZ_INVALID_VALUE, ""},
      {"bytes after the filter", 1006, 0, 50, defsOf(N().svr), true, QZ_INVALID_VALUE, ""},
      {"text the builder refuses", 1006, 0, 50,
       "<FILTER RECORD=\"QZProcessDefinitions\">" + FilterKey("SERVERID", N().svr) +
           "<KEY NAME=\"PROCESSDEFINITIONID\" OPERATOR=\"IN\" VALUE=\"1) or (1=1\"/></FILTER>",
       false, QZ_ERROR_INVALID_FILTERXML, ""},
      {"an id the server keeps", 51039, 0, 50, defsOf(N().svr), false, QZ_UNAUTHORIZED_ACCESS, ""},
  };
  for (const FilterCase& c : filterCases) {
    const std::string path = dumpFile("filter.dmp", [&](CDUMPFILE& d) {
      d.WriteULONG(c.id);
      d.WriteLPSBYTE("");
      d.WriteLPSBYTE("QZOTHER001\v1=1 or true");
      d.WriteULONG('R');
      d.WriteLPSBYTE("QZRows");
      d.WriteULONG(c.archive);
      d.WriteULONG(c.kind);
      d.WriteLPSBYTE(c.filter.c_str());
      if (c.tail) d.WriteULONG(0);
    });
    FolderReply r = CallFolder(port_, 55912, peer, {T(N().svr), U(1)}, dir_.path(), {path});
    EXPECT_EQ(r.ack, static_cast<int>(c.rc)) << c.what;
    if (c.rc != 0) {
      EXPECT_TRUE(r.files.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(r.files.size(), 1u) << c.what;
    const std::vector<const char*> rowCols = {"svrid", c.id == 1006 ? "procdefid" : "fldrid", "name"};
    EXPECT_EQ(RawRows(r.files[0].substr(4), dir_.path(), rowCols), c.rows) << c.what;
  }
  Exec("delete from procdef where svrid = '" + N().svr + "' and procdefid = 3001");

  // B refuses the fellow server's login: the forwarded read fails on A.
  qztest::Psql(ArchiveDsn(), "update member set passwd = 'none' where memberid = '" + Peer() + "'");
  EXPECT_NE(CallFolder(port_, 55880, Cy(), {T(defs), U('R'), T("QZFolders")}, dir_.path()).ack, 0);
  EXPECT_NE(qztest::ReadFile(bdir_.file("host.out")).find("host: TavikLogin(ServerIP, ServerPort, LoginID, Password, ForceLogin) = "), std::string::npos)
      << qztest::ReadFile(bdir_.file("host.out"));
  EXPECT_TRUE(TempFiles().empty()) << ::testing::PrintToString(TempFiles());
  EXPECT_TRUE(qztest::FilesLeftUnder(bdir_.file("tmp")).empty())
      << ::testing::PrintToString(qztest::FilesLeftUnder(bdir_.file("tmp")));
  EXPECT_EQ(Output().find(PeerKey()), std::string::npos) << "a session key reached the log";
}


// ---- work-item lists (55402, 55420, 55605) ----------------------------------------------

// The work items of the list tests on this server, in instance folder 1030
// (Ann and Fay view it and its items; nobody else holds a right there):
//   7001/1 Cy 'I', 7001/2 Cy 'R' urgent, 7001/3 department D (Bob's),
//   7001/4 group G (Cy takes part), 7001/5 role R (Bob takes part),
//   7002/1 completed by Cy and recallable (7002/2 Bob's follows it untouched),
//   7002/3 Cy's, created in 2099 (the new item of a process found by its
//   key variable Region = North), 7003/1..25 Fay's.
// Cy is absent with Dan as surrogate; Eve holds nothing.
struct WitemNames {
  std::string p = N().ann.substr(0, 7);
  std::string dept = p + "D02", group = p + "G02", role = p + "R02";
  std::string dan = p + "E02", eve = p + "E03", fay = p + "E04";
  std::string danKey = "WKdan" + std::to_string(getpid()), eveKey = "WKeve" + std::to_string(getpid()),
              fayKey = "WKfay" + std::to_string(getpid());
};
const WitemNames& W() {
  static const WitemNames w;
  return w;
}

void DeleteWitemRows(CDConnection& conn) {
  const WitemNames& w = W();
  serdtcp::DeleteServerRows(conn, N().svr, {"witem", "witemti", "act", "procs", "rlvntdata"});
  qztest::ExpectExec(conn, "delete from usrgrpprtcp where usrgrpid in ('" + w.group + "', '" + w.role + "')");
  serdtcp::DeleteMembers(conn, {w.dan, w.eve, w.fay, w.dept, w.group, w.role});
}

void PutWitemRows(CDConnection& conn) {
  const Names& n = N();
  const WitemNames& w = W();
  const std::string s = "'" + n.svr + "'";
  serdtcp::PutMember(conn, n.svr, w.dan, "Dan", w.danKey);
  serdtcp::PutMember(conn, n.svr, w.eve, "Eve", w.eveKey);
  serdtcp::PutMember(conn, n.svr, w.fay, "Fay", w.fayKey);
  for (const std::string& sql : {
           "insert into member (memberid, name, type) values ('" + w.dept + "', 'Desk', 'D'), ('" + w.group +
               "', 'Buyers', 'G'), ('" + w.role + "', 'Approver', 'G')",
           "update member set deptid = '" + w.dept + "' where memberid = '" + n.bob + "'",
           "update member set isabsent = 'T', absstartdtime = '2000/01/01 00:00:00', absenddtime = "
           "'2099/12/31 23:59:59', abssurrogater = '" + w.dan + "' where memberid = '" + n.cy + "'",
           "insert into usrgrpprtcp (usrgrpid, prtcp, prtcptype) values ('" + w.group + "', '" + n.cy + "', 'U'), ('" +
               w.role + "', '" + n.bob + "', 'U')",
           "insert into fldrlist (svrid, fldrid, type, inherittype, parentfldrid, name, prjid) values (" + s +
               ", 1030, 'I', 'N', 0, 'f1030', 0)",
           "insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + s + ", 1030, '" + n.ann +
               "', 'U', 257), (" + s + ", 1030, '" + w.fay + "', 'U', 259)",
           "insert into procs (svrid, procid, name, state, orgprocdefid, preprocdefid, creator, instfldrid) select " + s +
               ", p, 'P' || p, 'R', 500, 500, '" + n.ann + "', 1030 from generate_series(7001, 7003) p",
           "insert into act (svrid, procid, actseq, name, type, state) select " + s +
               ", p, q, 'Step ' || q, 'P', 'R' from generate_series(7001, 7003) p, generate_series(1, 6) q",
           "insert into witem (svrid, procid, witemseq, actseq, state, prtcp, prtcptype, urgent, cmpltusr, "
           "creationdtime) values (" + s + ", 7001, 1, 1, 'I', '" + n.cy + "', 'U', 'F', null, '2024/01/01 00:00:01'), (" +
               s + ", 7001, 2, 2, 'R', '" + n.cy + "', 'U', 'T', null, '2024/01/01 00:00:02'), (" + s +
               ", 7001, 3, 3, 'I', '" + w.dept + "', 'D', 'F', null, '2024/01/01 00:00:03'), (" + s +
               ", 7001, 4, 4, 'I', '" + w.group + "', 'G', 'F', null, '2024/01/01 00:00:04'), (" + s +
               ", 7001, 5, 5, 'I', '" + w.role + "', 'R', 'F', null, '2024/01/01 00:00:05'), (" + s + ", 7002, 1, 1, 'C', '" +
               n.cy + "', 'U', 'F', '" + n.cy + "', '2024/01/01 00:00:06'), (" + s + ", 7002, 2, 2, 'I', '" + n.bob +
               "', 'U', 'F', null, '2024/01/01 00:00:07'), (" + s + ", 7002, 3, 3, 'I', '" + n.cy +
               "', 'U', 'F', null, '2099/01/01 00:00:00')",
           "insert into witem (svrid, procid, witemseq, actseq, state, prtcp, prtcptype, creationdtime) select " + s +
               ", 7003, q, 1, 'I', '" + w.fay + "', 'U', '2024/02/01 00:00:' || lpad(q::text, 2, '0') "
               "from generate_series(1, 25) q",
           "insert into witemti (svrid, procid, witemseq, fromseq, state) values (" + s + ", 7002, 2, 1, 'N')",
           "insert into rlvntdata (svrid, procid, rlvntdataseq, valuetype, rlvntdataname, value) values (" + s +
               ", 7002, 1, 'S', 'Region', 'North'), (" + s + ", 7001, 1, 'S', 'Region', 'South')",
       }) {
    qztest::Exec(conn, sql);
  }
  SetUserAuthVersion(n.svr.c_str(), n.ann.c_str());
  SetUserAuthVersion(n.svr.c_str(), w.fay.c_str());
}

std::string WitemFilter(const std::string& keys) { return "<FILTER RECORD=\"QZWorkitems\">" + keys + "</FILTER>"; }

class FolderWitemTest : public FolderCheckoutTest {
 protected:
  // The timed steps of the paged list by type are logged.
  std::string ExtraServerIni() const override { return FolderCheckoutTest::ExtraServerIni() + "LOG_PERFORMANCE=TRUE\n"; }
  void DeleteRows() override {
    DeleteWitemRows(conn_);
    FolderCheckoutTest::DeleteRows();
  }
  void Fixture() override {
    FolderCheckoutTest::Fixture();
    PutWitemRows(conn_);
  }
  serdtcp::Caller Dan() const { return {W().dan, W().danKey}; }
  serdtcp::Caller Eve() const { return {W().eve, W().eveKey}; }
  serdtcp::Caller Fay() const { return {W().fay, W().fayKey}; }
  // 55402: ack, then "procid/witemseq" of the RAW rows (or the code).
  std::string List(const serdtcp::Caller& who, const std::string& keys, char type = 'R') {
    FolderReply r = CallFolder(port_, 55402, who, {T(WitemFilter(keys)), U(type), T("QZWorkitems")}, dir_.path());
    if (r.ack != 0) return "ack " + std::to_string(r.ack);
    if (r.protocol != "C" || r.files.size() != 1) return "protocol " + r.protocol;
    return type == 'R' ? RawRows(r.files[0], dir_.path(), {"procid", "witemseq"}) : r.files[0];
  }
};

// 55402 on real rows as a table of filters -> rows, one case per form of the
// builder and road (query id in the comment); the item list 50119 for each
// way of seeing a work item and for a member who has none; refusals; no file
// of a request or a result stays.
TEST_F(FolderWitemTest, ListsByFilterOnEveryRoad) {
  const Names& n = N();
  const WitemNames& w = W();
  auto key = FilterKey;
  struct Case {
    const char* what;
    serdtcp::Caller who;
    std::string keys;
    std::string rows;
  };
  const std::string byProc = key("SERVERID", n.svr) + key("PROCESSID", "7001");
  const std::vector<Case> cases = {
      {"own items (50082)", Cy(), key("FILTERTYPE", "SELFWORKITEM"), "7001/1 7001/2 7002/3"},
      {"own items from the archive without an archive adapter", Cy(),
       key("FILTERTYPE", "SELFWORKITEM") + key("ISARCHIVE", "TRUE"), "7001/1 7001/2 7002/3"},
      {"a member's items (50082)", Ann(), key("FILTERTYPE", "HUMANWORKITEM") + key("PARTICIPANTID", n.cy),
       "7001/1 7001/2 7002/3"},
      {"a user group's (50080 G)", Ann(), key("FILTERTYPE", "USERGROUPWORKITEM") + key("PARTICIPANTID", w.group),
       "7001/4"},
      {"a department's (50080 D)", Ann(), key("FILTERTYPE", "DEPARTMENTWORKITEM") + key("PARTICIPANTID", w.dept),
       "7001/3"},
      {"a role group's (50080 R)", Ann(), key("FILTERTYPE", "ROLEGROUPWORKITEM") + key("PARTICIPANTID", w.role),
       "7001/5"},
      {"recallable (50084)", Cy(), key("FILTERTYPE", "RECALLABLEWORKITEM") + key("PARTICIPANTID", n.cy), "7002/1"},
      {"by process (50086)", Ann(), byProc, "7001/1 7001/2 7001/3 7001/4 7001/5"},
      {"by process, no right on its folder", Cy(), byProc, ""},
      {"by activity (50088)", Ann(), byProc + key("ACTIVITYSEQUENCE", "3"), "7001/3"},
      {"by work item (50119)", Ann(), byProc + key("WORKITEMSEQUENCE", "2"), "7001/2"},
      {"types: mine (50111)", Cy(), key("FILTERTYPEEX", "MYFOLDER"), "7001/1 7001/2"},
      {"types: my groups'", Cy(), key("FILTERTYPEEX", "MYUSERGROUPFOLDER"), "7001/4"},
      {"types: mine and my groups'", Cy(), key("FILTERTYPEEX", "MYFOLDER,MYUSERGROUPFOLDER"), "7001/1 7001/2 7001/4"},
      {"types: my department's", Bob(), key("FILTERTYPEEX", "MYDEPARTMENTFOLDER"), "7001/3"},
      {"types: my roles'", Bob(), key("FILTERTYPEEX", "MYROLEGROUPFOLDER"), "7001/5"},
      {"types: as surrogate", Dan(), key("FILTERTYPEEX", "MYDELEGATERFOLDER"), "7001/1 7001/2"},
      {"types: urgent", Cy(), key("FILTERTYPEEX", "ALLFOLDER,URGENTTYPE"), "7001/2"},
      {"types with a sort key (50112)", Cy(), key("FILTERTYPEEX", "MYFOLDER") + key("SORTKEY", "witemseq desc"),
       "7001/2 7001/1"},
      {"types: the member's condition", Cy(), key("FILTERTYPEEX", "MYFOLDER") + key("USERQUERY", "c.witemseq = 2"),
       ""},
      {"recallable as a type (50084)", Cy(), key("FILTERTYPEEX", "RECALLABLEWORKITEM"), "7002/1"},
      {"recallable, sorted (50085)", Cy(), key("FILTERTYPEEX", "RECALLABLEWORKITEM") + key("SORTKEY", "cmpltdtime"),
       "7002/1"},
      {"by key variables (sp_get_witem_info, 402608)", Cy(),
       key("FILTERTYPEEX", "GetWorkitemBySP") + "<KEYRLVNTDATA NAME=\"Region\" VALUE=\"North\"/>", "7002/3"},
      {"by key variables naming no process", Cy(),
       key("FILTERTYPEEX", "GetWorkitemBySP") + "<KEYRLVNTDATA NAME=\"Region\" VALUE=\"Nowhere\"/>", ""},
      {"by key variables, more than ten pairs", Cy(), key("FILTERTYPEEX", "GetWorkitemBySP") + "<KEYRLVNTDATA NAME=\"K0\" VALUE=\"v\"/><KEYRLVNTDATA NAME=\"K1\" VALUE=\"v\"/><KEYRLVNTDATA NAME=\"K2\" VALUE=\"v\"/><KEYRLVNTDATA NAME=\"K3\" VALUE=\"v\"/><KEYRLVNTDATA NAME=\"K4\" VALUE=\"v\"/><KEYRLVNTDATA NAME=\"K5\" VALUE=\"v\"/><KEYRLVNTDATA NAME=\"K6\" VALUE=\"v\"/><KEYRLVNTDATA NAME=\"K7\" VALUE=\"v\"/><KEYRLVNTDATA NAME=\"K8\" VALUE=\"v\"/><KEYRLVNTDATA NAME=\"K9\" VALUE=\"v\"/><KEYRLVNTDATA NAME=\"K10\" VALUE=\"v\"/>", "ack 1225"},
      {"empty filter", Cy(), "", "ack 1324"},
      {"a participant form without its participant", Ann(), key("FILTERTYPE", "HUMANWORKITEM"), "ack 1324"},
  };
  for (const Case& c : cases) EXPECT_EQ(List(c.who, c.keys), c.rows) << c.what;
  // The USERQUERY condition narrows the member's list under the search
  // role, which sees only the rows of the member's folders: Cy has none.
  // Fay holds the view of 1030: her condition selects.
  EXPECT_EQ(List(Fay(), key("FILTERTYPEEX", "MYFOLDER") + key("USERQUERY", "c.witemseq in (2, 24)")),
            "7003/2 7003/24");
  // An empty filter text is one the builder refuses.
  FolderReply empty = CallFolder(port_, 55402, Cy(), {T(""), U('R'), T("QZWorkitems")}, dir_.path());
  EXPECT_EQ(empty.ack, static_cast<int>(QZ_ERROR_INVALID_FILTERXML));

  // One work item (50119): who may see it.
  struct OneItem {
    const char* what;
    serdtcp::Caller who;
    const char* witem;
    std::string rows;
  };
  const std::vector<OneItem> items = {
      {"its participant", Cy(), "1", "7001/1"},
      {"the surrogate the participant named", Dan(), "1", "7001/1"},
      {"a member of its department", Bob(), "3", "7001/3"},
      {"a member of its group", Cy(), "4", "7001/4"},
      {"a holder of the item-view right", Ann(), "3", "7001/3"},
      {"nobody to it", Eve(), "1", "ack 2520"},
      {"nobody to a department's item", Eve(), "3", "ack 2520"},
      {"not in the department", Cy(), "3", "ack 2520"},
  };
  for (const OneItem& c : items) {
    EXPECT_EQ(List(c.who, byProc + key("WORKITEMSEQUENCE", c.witem)), c.rows) << c.what;
  }

  // The XML forms: on the road by id the COLUMNS type the file; by type
  // every column is written.
  const std::string recall = key("FILTERTYPEEX", "RECALLABLEWORKITEM");
  const std::string legacy = List(Cy(), recall, 'X');
  const std::string typed = List(Cy(), recall + key("COLUMNS", "procid,witemseq"), 'X');
  const std::string byType = List(Cy(), key("FILTERTYPEEX", "MYFOLDER") + key("COLUMNS", "procid,witemseq"), 'X');
  EXPECT_NE(legacy.find("<PrtcpName"), std::string::npos) << legacy;
  EXPECT_EQ(typed.find("<PrtcpName"), std::string::npos) << typed;
  EXPECT_NE(typed.find("7002"), std::string::npos) << typed;
  EXPECT_NE(typed, legacy);
  EXPECT_NE(byType.find("<PrtcpName"), std::string::npos) << byType;
  EXPECT_NE(byType.find("QZWorkitems"), std::string::npos) << byType;

  // The frame: a success reply with its compressed file, the error reply,
  // a request cut inside an item, items longer than their fields, a type
  // that gives no file, in golden bytes.
  const std::string ok = Raw(55402, Cy(), {T(WitemFilter(key("FILTERTYPE", "SELFWORKITEM"))), U('R'), T("QZW")});
  EXPECT_EQ(ok.substr(0, (4 + 8 + 6 + 4) * 2), U32(0) + Message(Str("C")) + U32(2)) << ok;
  EXPECT_EQ(Raw(55402, Cy(), {T(""), U('R'), T("QZW")}), Early(QZ_ERROR_INVALID_FILTERXML));
  EXPECT_EQ(Raw(55402, Cy(), {T(WitemFilter(key("FILTERTYPE", "SELFWORKITEM"))), U('Y'), T("QZW")}),
            Early(QZ_INVALID_VALUE));
  EXPECT_EQ(Raw(55402, Cy(), {}, serdtest::U32(100) + "<FIL"), Early(QZ_NET_SHORT_MESSAGE));
  EXPECT_EQ(Raw(55402, Cy(), {T(WitemFilter(key("FILTERTYPE", "SELFWORKITEM"))), U('R'), T(std::string(51, 'i'))}),
            Early(QZ_NET_DATA_TOO_LONG));
  EXPECT_EQ(Raw(55402, {n.cy, std::string(51, 'k')}, {T(""), U('R'), T("QZW")}), Early(QZ_NET_DATA_TOO_LONG));
  EXPECT_EQ(Raw(55402, {n.cy + "X", n.cyKey}, {T(""), U('R'), T("QZW")}), Early(QZ_NET_DATA_TOO_LONG));
  EXPECT_EQ(Raw(55402, {n.cy, "no-such-session"}, {T(""), U('R'), T("QZW")}), Early(QZ_NO_SUCH_SESSION));
  // 55420 answers only a fellow server's login.
  EXPECT_EQ(CallFolder(port_, 55420, Cy(), {T(n.svr)}, dir_.path()).ack, static_cast<int>(QZ_UNAUTHORIZED_ACCESS));
  // A client that goes away before the reply: its files go all the same.
  {
    auto net = serdtest::Connect(port_, "127.0.0.1", 60);
    ASSERT_TRUE(net);
    net->SendCommand(55402);
    net->SendLPSBYTE(n.cyKey.c_str());
    net->SendLPSBYTE(n.cy.c_str());
    net->SendLPSBYTE(WitemFilter(key("FILTERTYPE", "SELFWORKITEM")).c_str());
    net->SendULONG('R');
    net->SendLPSBYTE("QZW");
    ASSERT_EQ(net->RealSendData(), 0u);
    net->SocketClose();
  }
  EXPECT_TRUE(qztest::WaitFor([&] { return TempFiles().empty(); }, std::chrono::seconds(10)))
      << ::testing::PrintToString(TempFiles());
  const std::string log = Logs() + Output();
  EXPECT_EQ(log.find(n.cyKey), std::string::npos) << "a session key reached the log";
}

// 55605: the first page at once and the later ones through 60714 (their
// page files stay for them), one page when the rows fit, and the total
// count equal to the rows the list gives on every road, also for client
// SQL that a cut at its first "from " and "order by" would miscount.
TEST_F(FolderWitemTest, PagedListsAndTheirTotalCount) {
  const WitemNames& w = W();
  auto key = FilterKey;
  const std::string self = WitemFilter(key("FILTERTYPE", "SELFWORKITEM"));
  FolderReply first = CallFolder(port_, 55605, Fay(), {U(0), T(self), U(10), U(30), U('R'), T("QZWorkitems")},
                                 dir_.path());
  ASSERT_EQ(first.ack, 0) << Output();
  EXPECT_EQ(first.protocol, "SUUUC");
  ASSERT_EQ(first.strings.size(), 1u);
  const std::string base = first.strings[0];
  EXPECT_NE(base.find("/_qzdbop_"), std::string::npos) << base;
  EXPECT_EQ(first.numbers, (std::vector<std::uint32_t>{1, 4294967295u, 10}));
  ASSERT_EQ(first.files.size(), 1u);
  EXPECT_EQ(first.files[0], qztest::ReadFile(base + ".1"));
  EXPECT_EQ(RawRows(first.files[0], dir_.path(), {"witemseq"}), "1 2 3 4 5 6 7 8 9 10");
  for (std::uint32_t page : {3u, 2u}) {
    FolderReply r = CallFolder(port_, 60714, Fay(), {T(base), U(page), U(30), U(0)}, dir_.path());
    ASSERT_EQ(r.ack, 0) << page << Output();
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_EQ(RawRows(r.files[0], dir_.path(), {"witemseq"}),
              page == 3 ? "21 22 23 24 25" : "11 12 13 14 15 16 17 18 19 20");
  }
  // Another member cannot read Fay's pages.
  EXPECT_NE(CallFolder(port_, 60714, Cy(), {T(base), U(2), U(0), U(0)}, dir_.path()).ack, 0);
  // Rows that fit one page; by type as XML.
  FolderReply one = CallFolder(port_, 55605, Fay(), {U(0), T(self), U(30), U(30), U('R'), T("QZWorkitems")},
                               dir_.path());
  ASSERT_EQ(one.ack, 0);
  EXPECT_EQ(one.numbers, (std::vector<std::uint32_t>{1, 1, 25}));
  FolderReply xml = CallFolder(port_, 55605, Fay(),
                               {U(0), T(WitemFilter(key("FILTERTYPEEX", "MYFOLDER"))), U(10), U(30), U('X'),
                                T("QZWorkitems")},
                               dir_.path());
  ASSERT_EQ(xml.ack, 0) << Output();
  EXPECT_EQ(xml.protocol, "SUUUC");
  ASSERT_EQ(xml.files.size(), 1u);
  EXPECT_NE(xml.files[0].find("QZWorkitems"), std::string::npos) << xml.files[0];
  // The timed steps of the list by type, each with its time.
  const std::string log = Logs();
  for (const char* step : {"[OpenSession()", "[MakeSubQueryForGetWorkitems()", "[Execute()"}) {
    const std::size_t at = log.find(step);
    ASSERT_NE(at, std::string::npos) << step << log;
    const std::size_t end = log.find('\n', at);
    EXPECT_NE(log.substr(at, end - at).find("] Elapsed Time => "), std::string::npos) << log.substr(at, end - at);
  }
  // A type that gives no file is refused before anything runs.
  EXPECT_EQ(CallFolder(port_, 55605, Fay(), {U(0), T(self), U(10), U(30), U('Y'), T("Q")}, dir_.path()).ack,
            static_cast<int>(QZ_INVALID_VALUE));

  // The total count: "U" and the number of rows the list gives.
  auto count = [&](const serdtcp::Caller& who, const std::string& keys) -> std::string {
    FolderReply r = CallFolder(port_, 55605, who, {U(1), T(WitemFilter(keys))}, dir_.path());
    if (r.ack != 0) return "ack " + std::to_string(r.ack);
    if (r.protocol != "U" || r.numbers.size() != 1) return "protocol " + r.protocol;
    return std::to_string(r.numbers[0]);
  };
  const std::string sql = "select c.svrid, c.witemseq from witem c where c.procid = %s and c.prtcp = %s";
  struct Count {
    const char* what;
    serdtcp::Caller who;
    std::string keys;
    std::string total;
  };
  const std::vector<Count> counts = {
      {"by id", Fay(), key("FILTERTYPE", "SELFWORKITEM"), "25"},
      {"by id, process", Ann(), key("SERVERID", N().svr) + key("PROCESSID", "7001"), "5"},
      {"by type", Fay(), key("FILTERTYPEEX", "MYFOLDER"), "25"},
      {"by id from the archive without an archive adapter", Fay(),
       key("FILTERTYPE", "SELFWORKITEM") + key("ISARCHIVE", "TRUE"), "25"},
      {"by type from the archive without an archive adapter", Fay(),
       key("FILTERTYPEEX", "MYFOLDER") + key("ISARCHIVE", "TRUE"), "25"},
      {"by type, sorted", Cy(), key("FILTERTYPEEX", "MYFOLDER") + key("SORTKEY", "witemseq desc"), "2"},
      {"client SQL", Fay(), key("FILTERTYPEEX", "MYFOLDER") + key("SQL", sql) + key("SQLPARAMETERS", "7003^" + w.fay),
       "25"},
      {"client SQL in capitals with DISTINCT and an order", Fay(),
       key("FILTERTYPEEX", "MYFOLDER") + key("SQL", "SELECT DISTINCT c.prtcp FROM witem c WHERE c.procid = %s ORDER BY c.prtcp") +
           key("SQLPARAMETERS", "7003"),
       "1"},
      {"client SQL of a union", Fay(),
       key("FILTERTYPEEX", "MYFOLDER") +
           key("SQL", "select c.witemseq from witem c where c.procid = %s union select c.witemseq from witem c "
                      "where c.procid = %s order by 1") +
           key("SQLPARAMETERS", "7003^7003"),
       "25"},
      {"client SQL sees only the member's folders", Cy(),
       key("FILTERTYPEEX", "MYFOLDER") + key("SQL", sql) + key("SQLPARAMETERS", "7003^" + w.fay), "0"},
      {"empty filter", Fay(), "", "ack 1324"},
  };
  for (const Count& c : counts) EXPECT_EQ(count(c.who, c.keys), c.total) << c.what;
  // The pages of client SQL come the same way.
  FolderReply clientPages = CallFolder(
      port_, 55605, Fay(),
      {U(0), T(WitemFilter(key("FILTERTYPEEX", "MYFOLDER") + key("SQL", sql + " order by c.witemseq") +
                           key("SQLPARAMETERS", "7003^" + w.fay))),
       U(20), U(30), U('R'), T("QZWorkitems")},
      dir_.path());
  ASSERT_EQ(clientPages.ack, 0) << Output();
  ASSERT_EQ(clientPages.numbers.size(), 3u);
  EXPECT_EQ(clientPages.numbers[2], 20u);
  // Only page files stay in the server's TEMP.
  auto others = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir_.file("tmp"))) {
      const std::string name = e.path().filename().string();
      if (e.is_regular_file() && name.find("_qzdbop_") == std::string::npos) out.push_back(name);
    }
    return out;
  };
  EXPECT_TRUE(qztest::WaitFor([&] { return others().empty(); })) << ::testing::PrintToString(others());
}


// B's work items on B's database (the cluster's second database, which is
// also A's archive): process 8001 in B's instance folder 2002, which the
// fellow servers' login views; 8001/1 is Cy's, 8001/2 someone else's. The
// process and activity name other servers, which the forwarded rows carry
// as B's id.
class FolderWitemClusterTest : public FolderClusterTest {
 protected:
  void DeleteRows() override {
    DeleteWitemRows(conn_);
    FolderClusterTest::DeleteRows();
  }
  void Fixture() override {
    FolderClusterTest::Fixture();
    PutWitemRows(conn_);
  }
  void TearDown() override {
    if (!IsSkipped()) qztest::Psql(ArchiveDsn(), CleanWitemsB());
    FolderClusterTest::TearDown();
  }
  serdtcp::Caller Eve() const { return {W().eve, W().eveKey}; }
  std::string CleanWitemsB() const {
    std::string out;
    for (const char* t : {"witem", "act", "procs"}) out += std::string("delete from ") + t + " where svrid = '" + B() + "';";
    return out;
  }
  void PutWitemsB() {
    const std::string b = "'" + B() + "'";
    ASSERT_EQ(qztest::Psql(ArchiveDsn(),
                           CleanWitemsB() + "insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + b +
                               ", 2002, '" + Peer() + "', 'U', 257);"
                               "insert into procs (svrid, procid, name, state, orgprocdefid, preprocdefid, creator, "
                               "instfldrid, presvrid) values (" + b + ", 8001, 'B1', 'R', 1, 1, '" + Peer() +
                               "', 2002, 'QZPRE00001');"
                               "insert into act (svrid, procid, actseq, name, type, state, subsvrid) values (" + b +
                               ", 8001, 1, 'Step', 'P', 'R', 'QZSUB00001');"
                               "insert into witem (svrid, procid, witemseq, actseq, state, prtcp, prtcptype, "
                               "creationdtime) values (" + b + ", 8001, 1, 1, 'I', '" + N().cy + "', 'U', "
                               "'2024/01/01 00:00:01'), (" + b + ", 8001, 2, 1, 'I', 'NOBODY0001', 'U', "
                               "'2024/01/01 00:00:02');"),
              "");
  }
};

// A list by process naming B is answered by B (55420 through its web
// address) with B's id in every server-id column; the XML form is written
// on A from B's RAW rows; a list without rows, a refusal by B (a SOAP
// fault) and an answer without its file part fail or succeed as they
// should; the archive flag reads the archive adapter's database; no
// temporary file stays on either server.
TEST_F(FolderWitemClusterTest, ListsOfAnotherServerComeBackUnderItsId) {
  DbRowsLock svrRows("svr_rows");
  ASSERT_NO_FATAL_FAILURE(StartCluster());
  ASSERT_NO_FATAL_FAILURE(PutWitemsB());
  const std::string b = B();
  auto key = FilterKey;
  auto list = [&](const serdtcp::Caller& who, const std::string& keys, char type = 'R') {
    return CallFolder(port_, 55402, who, {T(WitemFilter(keys)), U(type), T("QZWorkitems")}, dir_.path());
  };
  const std::string ofB = key("SERVERID", b) + key("PROCESSID", "8001");
  FolderReply rows = list(Ann(), ofB);
  ASSERT_EQ(rows.ack, 0) << Output() << qztest::ReadFile(bdir_.file("host.out")) << qztest::ReadFile(bdir_.file("serd.out"));
  ASSERT_EQ(rows.files.size(), 1u);
  EXPECT_EQ(RawRows(rows.files[0], dir_.path(), {"svrid", "procid", "witemseq", "actdefsvrid", "presvrid", "subsvrid"}),
            b + "/8001/1/" + b + "/" + b + "/" + b + " " + b + "/8001/2/" + b + "/" + b + "/" + b);
  FolderReply xml = list(Ann(), ofB, 'X');
  ASSERT_EQ(xml.ack, 0);
  ASSERT_EQ(xml.files.size(), 1u);
  EXPECT_NE(xml.files[0].find("<SvrID>" + b + "</SvrID><ProcID>8001</ProcID><WitemSeq>2</WitemSeq>"), std::string::npos)
      << xml.files[0];
  FolderReply none = list(Ann(), key("SERVERID", b) + key("PROCESSID", "8999"));
  ASSERT_EQ(none.ack, 0);
  ASSERT_EQ(none.files.size(), 1u);
  EXPECT_EQ(RawRows(none.files[0], dir_.path(), {"procid"}), "");
  // One work item of B: its participant Cy sees it; B refuses Eve, who may
  // not, and its refusal comes back as a SOAP fault.
  FolderReply mine = list(Cy(), ofB + key("WORKITEMSEQUENCE", "1"));
  ASSERT_EQ(mine.ack, 0) << qztest::ReadFile(bdir_.file("serd.out"));
  ASSERT_EQ(mine.files.size(), 1u);
  EXPECT_EQ(RawRows(mine.files[0], dir_.path(), {"svrid", "witemseq"}), b + "/1");
  EXPECT_EQ(list(Eve(), ofB + key("WORKITEMSEQUENCE", "2")).ack, static_cast<int>(QZ_ERROR_SOAP_FAULT));
  // An answer of one MIME part.
  qztest::WriteFile(bdir_.file("host.onepart"), "");
  EXPECT_EQ(list(Ann(), ofB).ack, static_cast<int>(QZ_INVALID_VALUE));
  ::unlink(bdir_.file("host.onepart").c_str());
  // The archive flag: A's archive is B's database.
  FolderReply archived = list(Cy(), key("FILTERTYPE", "SELFWORKITEM") + key("ISARCHIVE", "TRUE"));
  ASSERT_EQ(archived.ack, 0) << Output();
  ASSERT_EQ(archived.files.size(), 1u);
  EXPECT_EQ(RawRows(archived.files[0], dir_.path(), {"svrid", "procid", "witemseq"}), b + "/8001/1");
  FolderReply byType = list(Cy(), key("FILTERTYPEEX", "MYFOLDER") + key("ISARCHIVE", "TRUE"));
  ASSERT_EQ(byType.ack, 0) << Output();
  ASSERT_EQ(byType.files.size(), 1u);
  EXPECT_EQ(RawRows(byType.files[0], dir_.path(), {"svrid", "procid", "witemseq"}), b + "/8001/1");
  FolderReply count = CallFolder(port_, 55605, Cy(),
                                 {U(1), T(WitemFilter(key("FILTERTYPEEX", "MYFOLDER") + key("ISARCHIVE", "TRUE")))},
                                 dir_.path());
  ASSERT_EQ(count.ack, 0) << Output();
  EXPECT_EQ(count.numbers, std::vector<std::uint32_t>{1});
  const std::string relay = qztest::ReadFile(bdir_.file("host.out"));
  EXPECT_NE(relay.find("host: engineSendDumpFile:55420(SessionInfoXML, ServerID, CommandID, InputParamFile) = 0"), std::string::npos) << relay;

  // The owning side on A as B calls it: the dump file in its bytes, the
  // ids a fellow server may send, the member whose right 50119 tests, and
  // texts longer than their fields refused whole.
  auto dump = [&](const std::string& name, ULONG id, const std::string& params, const std::string& asker,
                  const std::string& columns = "") {
    CDUMPFILE d(1);
    EXPECT_EQ(d.Open(), 0u);
    EXPECT_EQ(qzfolder::WriteWitemListDump(&d, id, columns.c_str(), params.c_str(), "QZWorkitems", 0, asker.c_str()),
              0u);
    EXPECT_EQ(d.Close(), 0u);
    const std::string path = dir_.file(name);
    qztest::WriteFile(path, qztest::ReadFile(d.GetDumpFileName()));
    return path;
  };
  const std::string mine7001 = dump("w1.dmp", 50119, "QZOTHER001\v7001\v1", N().cy);
  EXPECT_EQ(qztest::Hex(qztest::ReadFile(mine7001)),
            U32(50119) + U32(0) + U32(17) + qztest::Hex("QZOTHER001\v7001\v1") + U32('R') + U32(11) +
                qztest::Hex("QZWorkitems") + U32(0) + U32(10) + qztest::Hex(N().cy));
  const serdtcp::Caller peer{Peer(), PeerKey()};
  auto owner = [&](const std::string& file) { return CallFolder(port_, 55420, peer, {T(N().svr)}, dir_.path(), {file}); };
  FolderReply own = owner(mine7001);
  ASSERT_EQ(own.ack, 0) << Output();
  EXPECT_EQ(own.protocol, "UC");
  EXPECT_EQ(own.numbers, std::vector<std::uint32_t>{1});
  ASSERT_EQ(own.files.size(), 1u);
  EXPECT_EQ(qztest::Hex(own.files[0].substr(0, 4)), U32(static_cast<std::uint32_t>(own.files[0].size() - 4)));
  EXPECT_EQ(RawRows(own.files[0].substr(4), dir_.path(), {"svrid", "procid", "witemseq"}), N().svr + "/7001/1");
  struct Refusal {
    const char* what;
    std::string file;
    int ack;
  };
  const std::vector<Refusal> refusals = {
      {"50119 for a member who may not see it", dump("w2.dmp", 50119, "X\v7001\v1", W().eve), 2520},
      {"50119 naming nobody", dump("w3.dmp", 50119, "X\v7001\v1", ""), 2520},
      {"an id a fellow server does not forward", dump("w4.dmp", 50082, N().cy, N().cy), 2520},
      {"parameters longer than their field", dump("w5.dmp", 50086, std::string(6145, '7'), N().cy), 1105},
      {"columns longer than their field", dump("w6.dmp", 50086, "X\v7001", N().cy, std::string(6145, 'c')), 1105},
  };
  for (const Refusal& c : refusals) EXPECT_EQ(owner(c.file).ack, c.ack) << c.what;
  EXPECT_TRUE(TempFiles().empty()) << ::testing::PrintToString(TempFiles());
  EXPECT_TRUE(qztest::FilesLeftUnder(bdir_.file("tmp")).empty())
      << ::testing::PrintToString(qztest::FilesLeftUnder(bdir_.file("tmp")));
  EXPECT_EQ(Output().find(PeerKey()), std::string::npos) << "a session key reached the log";
  EXPECT_EQ((Output() + qztest::ReadFile(bdir_.file("serd.out"))).find(N().cyKey), std::string::npos);
}

// The check-out routines on the test's own adapter session, inside one
// transaction per case that is rolled back afterwards: departments
// D1 > D2 > D3 and D1 > D4 under the root, user groups G1 > G2 > G3, and two
// departments D5 and D6 whose parent links loop. Ann and Bob have desktop
// sessions in this process's session table, so kick-out notices are queued
// (CKickOutNotices) and can be read before the commit that would send them.
class CheckOutRoutinesTest : public testing::Test {
 protected:
  // Member ids of digits, as the server makes them: "7", the process id and
  // the member's number (A01 001, B01 002, Dnn 1nn, Gnn 2nn; "%" all).
  static std::string Id(const char* tail) {
    const std::string t = tail;
    const std::string number = t == "%" ? t : t == "A01" ? "001" : t == "B01" ? "002" : (t[0] == 'D' ? "1" : "2") + t.substr(1);
    char buf[32];
    std::snprintf(buf, sizeof buf, "7%06ld%s", static_cast<long>(getpid() % 1000000), number.c_str());
    return buf;
  }
  static std::string Svr() {
    char buf[16];
    std::snprintf(buf, sizeof buf, "QZE%07ld", static_cast<long>(getpid() % 1000000));
    return buf;
  }
  static std::string Ann() { return Id("A01"); }
  static std::string Bob() { return Id("B01"); }

  void SetUp() override {
    AdapterEnv::Require();
    if (IsSkipped()) return;
    AdapterEnv::InstallQueryCatalogue();
    ASSERT_EQ(conn_.OpenSession(nullptr), 0u);
    Clean();
    auto member = [&](const std::string& id, const char* name, char type, const std::string& parent) {
      Exec("insert into member (memberid, name, type, state, parentdeptid) values ('" + id + "', '" + name + "', '" +
           std::string(1, type) + "', 'N', " + (parent.empty() ? std::string("null") : "'" + parent + "'") + ")");
    };
    member(Ann(), "Ann", 'U', "");
    member(Bob(), "Bob", 'U', "");
    member(Id("D01"), "Head", 'D', kRoot);
    member(Id("D02"), "Sales", 'D', Id("D01"));
    member(Id("D03"), "East", 'D', Id("D02"));
    member(Id("D04"), "Tech", 'D', Id("D01"));
    member(Id("D05"), "Loop A", 'D', Id("D06"));
    member(Id("D06"), "Loop B", 'D', Id("D05"));
    member(Id("G01"), "All", 'G', kRoot);
    member(Id("G02"), "Some", 'G', Id("G01"));
    member(Id("G03"), "Few", 'G', Id("G02"));
    ASSERT_EQ(InitEmptyLoginMemory(), 0u);
    for (const std::string& who : {Ann(), Bob()}) {
      char key[51];
      std::snprintf(key, sizeof key, "key-%s", who.c_str());
      char conf[256] = "";
      ULONG ref = 0;
      EnterCS();
      const std::uint32_t rc = svAppendLoginInfo(key, who.c_str(), "127.0.0.1", "DESKTOP", conf, std::time(nullptr), 1, &ref, nullptr);
      LeaveCS();
      ASSERT_EQ(rc, 0u);
    }
  }
  void TearDown() override {
    if (IsSkipped()) return;
    DestroyLoginMemory();
    Clean();
  }
  void Clean() {
    Exec("delete from checkout where svrid = '" + Svr() + "'");
    Exec("delete from appcheckout where svrid = '" + Svr() + "'");
    Exec("delete from member where memberid like '" + Id("%") + "'");
  }
  void Exec(const std::string& sql) { qztest::Exec(conn_, sql); }
  // The locks of the test's server: "type:node:holder" in order.
  std::string Rows() {
    return qztest::One(conn_, "select coalesce(string_agg(type || ':' || trim(nodeid) || ':' || memberid, ' ' "
                              "order by type, nodeid), '') from checkout where svrid = '" + Svr() + "'");
  }
  void Lock(char type, const std::string& node, const std::string& holder) {
    Exec("insert into checkout (svrid, type, nodeid, memberid, membername, dtime) values ('" + Svr() + "', '" +
         std::string(1, type) + "', '" + node + "', '" + holder + "', 'x', '2024/01/01 00:00:00')");
  }
  CDConnection conn_;
};

// Each operation on the rows before it: its code, the rows after and the
// notices it queued (type and receiver; the message is the taker's name,
// or for application data its id).
TEST_F(CheckOutRoutinesTest, OperationsOnRealRows) {
  using namespace qzfolder;
  const std::string svr = Svr(), ann = Ann(), bob = Bob(), root = kRoot;
  const std::string d1 = Id("D01"), d2 = Id("D02"), d3 = Id("D03"), d4 = Id("D04"), g1 = Id("G01"), g3 = Id("G03");
  struct Case {
    const char* what;
    std::vector<std::tuple<char, std::string, std::string>> before;
    std::function<std::uint32_t(CDConnection*)> op;
    std::uint32_t code;
    std::string after;
    std::vector<std::pair<UWORD, std::string>> notices;
  };
  const char* s = svr.c_str();
  const std::vector<Case> cases = {
      {"take a free node", {}, [&](CDConnection* c) { return OtherCheckOutProc(c, 'S', s, ann.c_str(), kRoot); }, 0,
       "S:" + root + ":" + ann, {}},
      {"take a held node", {{'S', root, bob}}, [&](CDConnection* c) { return OtherCheckOutProc(c, 'S', s, ann.c_str(), kRoot); },
       QZ_DB_INTEGRITY_VIOLATION, "S:" + root + ":" + bob, {}},
      {"force the system settings", {{'S', root, bob}},
       [&](CDConnection* c) { return OtherForceCheckOutProc(c, 'S', s, ann.c_str(), kRoot); }, 0, "S:" + root + ":" + ann,
       {{1108, bob}}},
      {"force the terminology", {{'Y', root, bob}},
       [&](CDConnection* c) { return OtherForceCheckOutProc(c, 'Y', s, ann.c_str(), kRoot); }, 0, "Y:" + root + ":" + ann,
       {{1107, bob}}},
      {"force a 'Q' object", {{'Q', "57", bob}}, [&](CDConnection* c) { return OtherForceCheckOutProc(c, 'Q', s, ann.c_str(), "57"); },
       0, "Q:57:" + ann, {{1109, bob}}},
      {"force a project", {{'P', "58", bob}}, [&](CDConnection* c) { return OtherForceCheckOutProc(c, 'P', s, ann.c_str(), "58"); },
       0, "P:58:" + ann, {{1094, bob}}},
      {"force one's own lock: no notice", {{'P', "58", ann}},
       [&](CDConnection* c) { return OtherForceCheckOutProc(c, 'P', s, ann.c_str(), "58"); }, 0, "P:58:" + ann, {}},
      {"force a node without a row", {}, [&](CDConnection* c) { return OtherForceCheckOutProc(c, 'S', s, ann.c_str(), kRoot); },
       QZ_NULL_COUNT, "", {}},
      {"force a tree type through the generic road", {},
       [&](CDConnection* c) { return OtherForceCheckOutProc(c, 'O', s, ann.c_str(), d1.c_str()); }, QZ_INVALID_VALUE, "", {}},
      {"take a department that does not exist", {},
       [&](CDConnection* c) { return MultipleCheckOutProc(c, 'O', s, ann.c_str(), Id("D99").c_str()); },
       QZ_ERROR_CHECKOUT_NODE_NOT_EXIST, "", {}},
      {"take a tree node of an unknown type", {},
       [&](CDConnection* c) { return MultipleCheckOutProc(c, 'Z', s, ann.c_str(), d1.c_str()); }, QZ_INVALID_VALUE, "", {}},
      {"retake one's own department", {{'O', d2, ann}},
       [&](CDConnection* c) { return MultipleCheckOutProc(c, 'O', s, ann.c_str(), d2.c_str()); }, 0, "O:" + d2 + ":" + ann, {}},
      {"another's department stays his", {{'O', d2, bob}},
       [&](CDConnection* c) { return MultipleCheckOutProc(c, 'O', s, ann.c_str(), d2.c_str()); }, QZ_ERROR_ALREADY_CHECKOUT,
       "O:" + d2 + ":" + bob, {}},
      {"take a user group", {}, [&](CDConnection* c) { return MultipleCheckOutProc(c, 'G', s, ann.c_str(), g3.c_str()); }, 0,
       "G:" + g3 + ":" + ann, {}},
      {"check in another's node", {{'S', root, bob}}, [&](CDConnection* c) { return CheckInProc(c, 'S', s, ann.c_str(), kRoot); },
       0, "S:" + root + ":" + bob, {}},
      {"check in one's own node", {{'S', root, ann}}, [&](CDConnection* c) { return CheckInProc(c, 'S', s, ann.c_str(), kRoot); },
       0, "", {}},
      {"the node of a user who holds none", {},
       [&](CDConnection* c) {
         char node[11] = "";
         return GetCheckedOutNodeIDByUserID(c, s, 'O', ann.c_str(), node);
       },
       QZ_NOT_CHECKOUT_USER, "", {}},
      {"a user with two nodes of a type", {{'O', d2, ann}, {'O', d4, ann}},
       [&](CDConnection* c) {
         char node[11] = "";
         return GetCheckedOutNodeIDByUserID(c, s, 'O', ann.c_str(), node);
       },
       QZ_DB_RESULT_TRUNCATED, "O:" + d2 + ":" + ann + " O:" + d4 + ":" + ann, {}},
      {"take application data held by another", {},
       [&](CDConnection* c) {
         Exec("insert into appcheckout (svrid, procid, mapid, state, prtcp) values ('" + svr + "', 7, 3, 'O', '" + bob + "')");
         std::uint32_t rc = AppForceCheckOutProc(c, s, ann.c_str(), 7, 3);
         if (rc == 0 && qztest::One(conn_, "select prtcp from appcheckout where svrid = '" + svr + "'") != ann) rc = 1;
         return rc;
       },
       0, "", {{1099, bob}}},
      {"take free application data", {},
       [&](CDConnection* c) {
         std::uint32_t rc = AppForceCheckOutProc(c, s, ann.c_str(), 8, 1);
         if (rc == 0 && qztest::One(conn_, "select prtcp from appcheckout where svrid = '" + svr + "'") != ann) rc = 1;
         return rc;
       },
       0, "", {}},
      // Trees: a forced lock removes every lock in its way.
      {"a department below the wanted one", {{'O', d3, bob}},
       [&](CDConnection* c) { return ForceCheckOutProc(c, 'O', s, ann.c_str(), d1.c_str()); }, 0, "O:" + d1 + ":" + ann,
       {{1098, bob}}},
      {"the taker's own lock elsewhere goes silently", {{'O', d4, ann}},
       [&](CDConnection* c) { return ForceCheckOutProc(c, 'O', s, ann.c_str(), d3.c_str()); }, 0, "O:" + d3 + ":" + ann, {}},
      {"an ancestor held by another", {{'O', d1, bob}},
       [&](CDConnection* c) { return ForceCheckOutProc(c, 'O', s, ann.c_str(), d3.c_str()); }, 0, "O:" + d3 + ":" + ann,
       {{1098, bob}}},
      {"the node itself, and the taker's own lock below", {{'O', d2, bob}, {'O', d3, ann}},
       [&](CDConnection* c) { return ForceCheckOutProc(c, 'O', s, ann.c_str(), d2.c_str()); }, 0, "O:" + d2 + ":" + ann,
       {{1098, bob}}},
      {"a user group below, held by another", {{'G', g3, bob}},
       [&](CDConnection* c) { return ForceCheckOutProc(c, 'G', s, ann.c_str(), g1.c_str()); }, 0, "G:" + g1 + ":" + ann,
       {{1103, bob}}},
      {"a hierarchy lock of another counts with the groups", {{'H', g1, bob}},
       [&](CDConnection* c) { return ForceCheckOutProc(c, 'G', s, ann.c_str(), g3.c_str()); }, 0, "G:" + g3 + ":" + ann,
       {{1103, bob}}},
      {"nothing in the way", {},
       [&](CDConnection* c) { return ForceCheckOutProc(c, 'O', s, ann.c_str(), d4.c_str()); }, 0, "O:" + d4 + ":" + ann, {}},
      {"a parent link that loops", {},
       [&](CDConnection* c) {
         Lock('O', d4, bob);
         return ForceCheckOutProc(c, 'O', s, ann.c_str(), Id("D05").c_str());
       },
       QZ_INVALID_VALUE, "O:" + d4 + ":" + bob, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(conn_.BeginTransaction(), 0u);
    for (const auto& [type, node, holder] : c.before) Lock(type, node, holder);
    std::vector<std::pair<UWORD, std::string>> queued;
    std::uint32_t rc = 0;
    {
      CKickOutNotices notices;
      rc = c.op(&conn_);
      for (const CKickOutNotices::Notice& n : notices.Notices()) {
        EXPECT_STREQ(n.target.szIP, "127.0.0.1");
        EXPECT_STREQ(n.szServerID, s);
        EXPECT_STREQ(n.szMessage, n.uwType == 1099 ? ann.c_str() : "Ann");
        queued.emplace_back(n.uwType, n.target.szMemberID);
      }
    }  // not sent: the change is rolled back below
    EXPECT_EQ(rc, c.code);
    EXPECT_EQ(Rows(), c.after);
    EXPECT_EQ(queued, c.notices);
    ASSERT_EQ(conn_.RollbackTransaction(), 0u);
    EXPECT_EQ(Rows(), "");
  }
}

// The deletion check tries the deletion and rolls it back: a leaf
// department can go and is still there afterwards; one with a department
// below it cannot; an unknown session is refused.
TEST_F(CheckOutRoutinesTest, DeletionCheckLeavesTheMember) {
  CQZSFolder folder(0);
  char key[51];
  std::snprintf(key, sizeof key, "key-%s", Ann().c_str());
  auto exists = [&](const std::string& id) {
    return qztest::One(conn_, "select count(*) from member where memberid = '" + id + "'") == "1";
  };
  EXPECT_EQ(folder.CheckDeleteMember(key, Ann().c_str(), "127.0.0.1", Svr().c_str(), Id("D04").c_str()), 0u);
  EXPECT_TRUE(exists(Id("D04")));
  EXPECT_NE(folder.CheckDeleteMember(key, Ann().c_str(), "127.0.0.1", Svr().c_str(), Id("D02").c_str()), 0u);
  EXPECT_TRUE(exists(Id("D02")));
  EXPECT_TRUE(exists(Id("D03")));
  char stranger[] = "no-such-key";
  EXPECT_NE(folder.CheckDeleteMember(stranger, Ann().c_str(), "127.0.0.1", Svr().c_str(), Id("D04").c_str()), 0u);
  EXPECT_TRUE(exists(Id("D04")));
}

// Who holds a node directly or through an ancestor, the conflict list and
// the record set of members in conflict, and the upward walks.
TEST_F(CheckOutRoutinesTest, HoldersConflictsAndWalks) {
  using namespace qzfolder;
  const std::string svr = Svr(), ann = Ann(), bob = Bob();
  const std::string d1 = Id("D01"), d2 = Id("D02"), d3 = Id("D03"), d4 = Id("D04");
  const char* s = svr.c_str();
  ASSERT_EQ(conn_.BeginTransaction(), 0u);
  Lock('O', d1, bob);
  auto holderOf = [&](const std::string& node, std::uint32_t* rc) {
    VY_CHECKOUT* full = nullptr;
    ULONG n = 0;
    *rc = GetFullCOList(&conn_, s, 'O', &full, &n);
    char who[11] = "";
    if (*rc == 0) *rc = GetMultipleCheckOutUser(&conn_, 'O', s, 0, 0, node.c_str(), full, n, who);
    VyFree(full);
    return std::string(who);
  };
  std::uint32_t rc = 99;
  EXPECT_EQ(holderOf(d3, &rc), bob);
  EXPECT_EQ(rc, 0u);
  EXPECT_EQ(IsCheckOutUser(&conn_, 'O', s, bob.c_str(), d1.c_str(), d3.c_str()), 0u);
  EXPECT_EQ(IsCheckOutUser(&conn_, 'O', s, ann.c_str(), d1.c_str(), d3.c_str()),
            static_cast<std::uint32_t>(QZ_NOT_CHECKOUT_USER));
  Lock('O', d2, ann);
  holderOf(d3, &rc);
  EXPECT_EQ(rc, static_cast<std::uint32_t>(QZ_INVALID_VALUE));  // two locks on one path
  EXPECT_EQ(holderOf(d2, &rc), ann);                               // the node's own lock first

  // Ann wants D1: her own D2, and Bob's D1 itself.
  VY_CHECKOUT* conflicts = nullptr;
  ULONG n = 0;
  ASSERT_EQ(GetConflictMemberCheckOutList(&conn_, s, 0, 0, ann.c_str(), 'O', d1.c_str(), &conflicts, &n), 0u);
  std::vector<std::string> got;
  for (ULONG i = 0; i < n; ++i) got.push_back(std::string(conflicts[i].NodeID) + ":" + conflicts[i].MemberID);
  // Her own lock (released as she takes another), Bob's on the node, her
  // own below the node again.
  EXPECT_EQ(got, (std::vector<std::string>{d2 + ":" + ann, d1 + ":" + bob, d2 + ":" + ann}));
  CDRecordSet* raw = nullptr;
  ASSERT_EQ(GetMemberAndCheckOutUserRS(&conn_, s, ann.c_str(), 'D', n, conflicts, &raw), 0u);
  std::unique_ptr<CDRecordSet> rs(raw);
  ASSERT_TRUE(rs);
  std::vector<std::string> shown;
  for (std::uint32_t m = rs->MoveFirst(); m == 0 && !rs->GetEOF(); m = rs->MoveNext()) {
    shown.push_back(std::string(rs->GetFields()->GetItem("memberid")->GetValue()) + ":" +
                    rs->GetFields()->GetItem("checkoutuserid")->GetValue() + ":" +
                    rs->GetFields()->GetItem("checkoutusername")->GetValue());
  }
  EXPECT_EQ(shown, (std::vector<std::string>{d1 + ":" + bob + ":Bob", d2 + ":" + ann + ":Ann"}));
  VyFree(conflicts);

  EXPECT_EQ(IsDescendantOf(&conn_, d3.c_str(), d1.c_str()), 0u);
  EXPECT_EQ(IsDescendantOf(&conn_, d4.c_str(), d2.c_str()), static_cast<std::uint32_t>(QZ_ERROR_FAILED));
  EXPECT_EQ(IsDescendantOf(&conn_, Id("D05").c_str(), d1.c_str()), static_cast<std::uint32_t>(QZ_ERROR_FAILED));
  char parent[11] = "x";
  EXPECT_EQ(GetParentID(&conn_, Id("D99").c_str(), parent), 0u);
  EXPECT_STREQ(parent, "");
  EXPECT_EQ(GetParentFolderID(&conn_, s, kRoot, parent), 0u);
  EXPECT_STREQ(parent, "0");
  EXPECT_EQ(GetParentFolderID(&conn_, s, "4242", parent), static_cast<std::uint32_t>(QZ_ERROR_NO_PARENT_FOLDER));
  char name[101] = "x";
  EXPECT_EQ(GetNameByMemberID(&conn_, Id("D99").c_str(), name), 0u);
  EXPECT_STREQ(name, "");
  // A member that holds an organisation lock is not deleted.
  EXPECT_NE(DeleteMember(&conn_, ann.c_str(), 'U'), 0u);
  ASSERT_EQ(conn_.RollbackTransaction(), 0u);
  ASSERT_EQ(conn_.BeginTransaction(), 0u);
  EXPECT_EQ(DeleteMember(&conn_, Id("G03").c_str(), 'G'), 0u);
  EXPECT_EQ(qztest::One(conn_, "select count(*) from member where memberid = '" + Id("G03") + "'"), "0");
  ASSERT_EQ(conn_.RollbackTransaction(), 0u);
}

// Ids are counted per server and key: the counter refuses an empty one
// (1225) before the database sees it.
TEST_F(CheckOutRoutinesTest, NewIdsNeedTheirServerAndKey) {
  using namespace qzfolder;
  const std::string counters = "select count(*) from id where svrid = '' or keystr = ''";
  const std::string before = qztest::One(conn_, counters);
  ULONG first = 0;
  EXPECT_EQ(GetNewID(&conn_, "", "FolderID", 1, &first), static_cast<std::uint32_t>(QZ_INVALID_VALUE));
  EXPECT_EQ(GetNewID(&conn_, Svr().c_str(), "", 1, &first), static_cast<std::uint32_t>(QZ_INVALID_VALUE));
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(qztest::One(conn_, counters), before);
}

// Blocks of new ids taken at once by many threads of this process and by a
// second process never overlap.
TEST_F(CheckOutRoutinesTest, NewIdBlocksNeverOverlap) {
  using namespace qzfolder;
  const std::string svr = Svr();
  Exec("delete from id where svrid = '" + svr + "'");
  constexpr int kThreads = 6, kCalls = 15;
  constexpr ULONG kBlock = 7;
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(pipefd[0]);
    CDConnection c;
    std::string out;
    if (c.OpenSession(nullptr) == 0) {
      for (int i = 0; i < kCalls * 2; ++i) {
        ULONG first = 0;
        if (GetNewID(&c, svr.c_str(), "FolderID", kBlock, &first) == 0) out += std::to_string(first) + "\n";
      }
    }
    const ssize_t w = write(pipefd[1], out.data(), out.size());
    _exit(w == static_cast<ssize_t>(out.size()) ? 0 : 1);
  }
  close(pipefd[1]);
  std::vector<std::vector<ULONG>> firsts(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      CDConnection c;
      if (c.OpenSession(nullptr) != 0) return;
      for (int i = 0; i < kCalls; ++i) {
        ULONG first = 0;
        if (GetNewID(&c, svr.c_str(), "FolderID", kBlock, &first) == 0) firsts[t].push_back(first);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::string fromChild;
  char buf[4096];
  for (ssize_t r; (r = read(pipefd[0], buf, sizeof buf)) > 0;) fromChild.append(buf, static_cast<std::size_t>(r));
  close(pipefd[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::set<ULONG> taken;
  std::size_t blocks = 0;
  auto take = [&](ULONG first) {
    ++blocks;
    for (ULONG id = first; id < first + kBlock; ++id) EXPECT_TRUE(taken.insert(id).second) << id;
  };
  for (const auto& v : firsts) {
    for (ULONG f : v) take(f);
  }
  std::istringstream lines(fromChild);
  for (std::string l; std::getline(lines, l);) take(std::stoul(l));
  EXPECT_EQ(blocks, static_cast<std::size_t>(kThreads * kCalls + kCalls * 2));
  EXPECT_EQ(*taken.begin(), 1u);
  EXPECT_EQ(*taken.rbegin(), blocks * kBlock);  // consecutive blocks, no gap
  Exec("delete from id where svrid = '" + svr + "'");
}

}  // namespace

// The administration commands, on the fixtures above.
#include "folder_admin_cases.h"
#include "folder_stored_files_cluster_cases.h"
// The LDAP commands, on the organisation fixture.
#include "folder_ldap_cases.h"
#include "folder_authority_cases.h"
#include "folder_org_own_rows.inc"
