// Groups and user-group hierarchies on a real qzserd with the real adapter
// and PostgreSQL, driven over TCP by two administrators (Ann and Bob; Cy
// holds no rights): the user-group check-out 55258 and the deletion of a
// hierarchy by 55255 as tables over a hierarchy three groups deep with the
// kick-out notices of a forced lock, and the two racing for conflicting
// nodes; the hierarchy rules reached through
// 55257 and through a change of settings by 55255; the renumbering of
// temporary ids across the record sets of 55257 and 55255; the audit rows
// of 55255 and the copy 55256; the group commands 55250-55252, 55808 and
// 55810; the group reads 55253 and 55254. Every refusal leaves the rows as
// they were and no received or result file stays behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <latch>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/workflow_noty.h"
#include "db_rows_lock.h"
#include "noty_listener.h"
#include "serd_fixture.h"
#include "serd_tcp_fixture.h"
#include "server/dbo/db_connection.h"
#include "server/query/folder_auth.h"
#include "server/support/user_auth_cache.h"
#include "support/qztest.h"
#include "support/serd_command_call.h"

namespace {

namespace fs = std::filesystem;
using serdtcp::hex::U32;
using serdtest::Item;
using serdtest::T;
// Sends a number as a protocol item. The call is qualified because N in this namespace is the
// member-name accessor below, which takes no argument.
Item U(std::uint32_t v) { return serdtest::N(v); }

using Names = serdtest::MemberNames;
// The names are made once, on the first call, and later calls return the same object. The server
// id, the member ids and the session keys therefore agree between the fixture rows, the requests
// and the expected texts of one process.
const Names& N() {
  static const Names n = serdtest::MakeMemberNames('H');
  return n;
}
std::string D(unsigned long v) { return std::to_string(v); }

// Member ids of the fixture: "7", the process id and a number.
std::string Prefix() {
  // The process id is taken modulo 1000000 and padded to six digits, so the prefix has seven
  // characters: process 4321 gives "7004321". The leading 7 keeps fixture ids apart from the ids
  // the server hands out, which begin with 1 (see IdSeed).
  char buf[16];
  std::snprintf(buf, sizeof buf, "7%06ld", static_cast<long>(getpid() % 1000000));
  return buf;
}
// Three digits after the seven of the prefix make a ten-character id: for process 4321, Id(101) is
// "7004321101". Keep k within 0 to 999, or the id grows past ten characters. Padding also makes
// text order equal number order, which the expected lists ordered by member id rely on.
std::string Id(int k) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%03d", k);
  return Prefix() + buf;
}
// The hierarchy H1 with G1 <- G2 <- G3 and the side group G4 under H1;
// the hierarchy H2 with K1.
const std::string& H1() { static const std::string s = Id(100); return s; }
// G1 to G3 form the chain under test: a lock or a rule on G1 reaches G3 through G2. G4 lies beside
// that chain, so it serves wherever a case needs a group that is neither above nor below G2.
const std::string& G1() { static const std::string s = Id(101); return s; }
const std::string& G2() { static const std::string s = Id(102); return s; }
const std::string& G3() { static const std::string s = Id(103); return s; }
const std::string& G4() { static const std::string s = Id(104); return s; }
const std::string& H2() { static const std::string s = Id(200); return s; }
const std::string& K1() { static const std::string s = Id(201); return s; }
// An authority group and two users taking part in groups.
const std::string& A1() { static const std::string s = Id(300); return s; }
// The two users carry the highest numbers of the fixture, so in lists ordered by participant they
// come after the groups and the authority group.
const std::string& U1() { static const std::string s = Id(401); return s; }
const std::string& U2() { static const std::string s = Id(402); return s; }

// Start of the id block the server counts up from in this process: process 4321 gives 1004321000,
// so New(1) is "1004321001". Each process value owns 1000 numbers, New(0) to New(999), and a test
// must not use up more. All these ids have ten digits, so the textual "between" in the queries
// below selects the same ids as a numeric one would.
unsigned long IdSeed() { return 1000000000UL + static_cast<unsigned long>(getpid() % 1000000) * 1000UL; }
std::string New(int k) { return std::to_string(IdSeed() + static_cast<unsigned long>(k)); }

using Reply = serdtcp::CommandReply;

// The rows of a RAW record-set file's bytes: the columns of each row joined
// by '/', rows joined by ' '.
std::string RawRows(const std::string& bytes, const std::string& scratch, const std::vector<const char*>& cols) {
  return serdtcp::RecordRows(bytes, scratch, cols);
}

// Shared ground of the tests. DeleteRows and Fixture bring the database to one known state, the
// Put helpers, Prtcp and Lock write rows directly with SQL, and Call, UpdateGroups and
// UpdateHierarchies go through the server. The readers (Locks, Members, Prtcps, Managers, Infos)
// turn tables into a single line of text in a fixed order, so a whole table state is compared with
// one string.
class UserGroupsTest : public SerdCmdTest {
 protected:
  std::string ServerID() const override { return N().svr; }
  std::string ExtraServerIni() const override { return "[Notify]\nProtocol=TCP\n"; }

  // Removes what a test can have written, found by this process's own ids and its server id, so
  // rows of other owners stay. Ids the server assigned cannot be listed beforehand, hence the
  // range New(0) to New(999) beside the prefix.
  void DeleteRows() override {
    const std::string p = "'" + Prefix() + "%'";
    const std::string lo = "'" + New(0) + "'", hi = "'" + New(999) + "'";
    // Builds the test for one id column covering both families of ids. The result joins two
    // conditions with "or" and has no parentheses: it can be joined to more conditions by "or", as
    // for usrgrpprtcp, but joining it by "and" would need parentheses around it.
    auto cond = [&](const char* col) {
      return std::string(col) + " like " + p + " or " + col + " between " + lo + " and " + hi;
    };
    serdtcp::DeleteServerRows(conn_, N().svr, {"checkout", "fldrlist", "fldrmemberlist", "fldrmanagerlist",
                                               "orgmanagerlist", "witem"});
    // Both columns are tested because a row may name an id of this test on either side: as the
    // group that holds the participant or as the participant itself.
    Exec("delete from usrgrpprtcp where " + cond("usrgrpid") + " or " + cond("prtcp"));
    Exec("delete from memberinfo where " + cond("memberid"));
    Exec("delete from membercal where " + cond("memberid"));
    Exec("delete from calhead where " + cond("memberid"));
    Exec("delete from fldrmemberlist where " + cond("memberid"));
    Exec("delete from member where " + cond("memberid"));
    // Audit rows are found by their actor; the administrators are the callers whose changes the
    // tests read back.
    Exec("delete from auditadm where actor in ('" + N().ann + "', '" + N().bob + "')");
    // Dropping the counter row lets Fixture insert it again at IdSeed(), so the first id assigned
    // is New(1) once more. Tests that expect fixed new ids depend on this.
    Exec("delete from id where svrid = '" + N().svr + "'");
    serdtcp::DeleteMembers(conn_, {N().ann, N().bob, N().cy});
  }

  // Writes the members, the folders with their authorities, both hierarchies and the id counter.
  // Three levels of right result: Ann has full access and the manager right, Bob has full access
  // but manages only H2, and Cy has no authority row at all. The refusal tables tell the codes for
  // a missing full access and a missing manager right apart by using Cy and Bob.
  void Fixture() override {
    const Names& n = N();
    const std::string s = "'" + n.svr + "'";
    serdtcp::PutMember(conn_, n.svr, n.ann, "Ann", n.annKey);
    serdtcp::PutMember(conn_, n.svr, n.bob, "Bob", n.bobKey);
    serdtcp::PutMember(conn_, n.svr, n.cy, "Cy", n.cyKey);
    // The folders exist for this server id only. Cy is left out of the inner loop on purpose of
    // the refusal cases: a request of his that needs full authority ends with
    // QZ_UNAUTHORIZED_FULL_ACCESS.
    for (int f : {104, 105, 113, 127, 130}) {
      Exec("insert into fldrlist (svrid, fldrid, type, inherittype, parentfldrid, name, prjid) values (" + s + ", " +
           D(f) + ", 'D', 'N', 0, 'f" + D(f) + "', 0)");
      for (const std::string& who : {n.ann, n.bob}) {
        Exec("insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + s + ", " + D(f) + ", '" +
             who + "', 'U', " + D(AUTHID_FULL_ACCESS) + ")");
      }
    }
    // Ann manages the whole user-group tree; Bob only the hierarchy H2.
    Exec("insert into fldrmanagerlist (svrid, fldrid, managerid, managertype, auth) values (" + s + ", 104, '" + n.ann +
         "', 'U', 16)");
    for (const std::string& who : {n.ann, n.bob, n.cy}) SetUserAuthVersion(n.svr.c_str(), who.c_str());
    // H1 starts with both duplicate flags at "F" and no manager rule, so a repeated user or group
    // name in it is refused from the start. The four group names below differ, which keeps the
    // starting state valid under these flags. H2 has both flags at "T".
    PutHierarchy(H1(), "Sales", "F", "F", "0");
    PutGroup(G1(), H1(), H1(), "North");
    PutGroup(G2(), H1(), G1(), "North East");
    PutGroup(G3(), H1(), G2(), "Harbour");
    PutGroup(G4(), H1(), H1(), "South");
    PutHierarchy(H2(), "Service", "T", "T", "0");
    PutGroup(K1(), H2(), H2(), "Desk");
    Exec("insert into member (memberid, name, type, state, svrid) values ('" + A1() + "', 'Auditors', 'A', 'N', " + s + ")");
    for (const std::string& u : {U1(), U2()}) {
      Exec("insert into member (memberid, name, type, state, svrid, loginid) values ('" + u + "', 'u" + u +
           "', 'U', 'N', " + s + ", 'l" + u + "')");
    }
    // This row shows up in Managers() in the tests that do not remove it; the rules table keeps it
    // by excluding H2 from its clean-up.
    Exec("insert into orgmanagerlist (svrid, memberid, managerid) values (" + s + ", '" + H2() + "', '" + n.bob + "')");
    // lastid is the last id already used, so the server's next one is IdSeed() + 1, that is
    // New(1).
    Exec("insert into id (svrid, keystr, lastid) values (" + s + ", 'MemberID', " + D(IdSeed()) + ")");
    listener_.ExpectKind("FORCE_CHECKOUT");
  }

  // A hierarchy is two rows: a member of type 'H' without a deptid and with the fixed parent
  // '9000000000', and a memberinfo row holding its duplicate flags and its manager rule. Members()
  // therefore shows H1 as its id followed by "/H//9000000000/Sales", the empty place being the
  // null deptid.
  void PutHierarchy(const std::string& id, const std::string& name, const char* dupUser, const char* dupName,
                    const char* rule) {
    Exec("insert into member (memberid, name, type, state, svrid, parentdeptid, deptid, disporder) values ('" + id +
         "', '" + name + "', 'H', 'N', '" + N().svr + "', '9000000000', null, 0)");
    Exec("insert into memberinfo (memberid, dupusrflag, dupnameflag, managerrule) values ('" + id + "', '" + dupUser +
         "', '" + dupName + "', '" + rule + "')");
  }
  // deptid names the hierarchy and parentdeptid the node directly above. For a top group both are
  // the same id: G1 has H1 twice, while G3 has H1 and G2.
  void PutGroup(const std::string& id, const std::string& h, const std::string& parent, const std::string& name,
                const std::string& manager = "0000000001") {
    Exec("insert into member (memberid, name, type, state, svrid, deptid, parentdeptid, managerid, disporder) values ('" +
         id + "', '" + name + "', 'G', 'N', '" + N().svr + "', '" + h + "', '" + parent + "', '" + manager + "', 0)");
  }
  // Puts a participant into a group. The type letter tells what the participant is: 'U' for a
  // user, 'G' for a group, and 'H' for a hierarchy, the last two being used for members of the
  // authority group.
  void Prtcp(const std::string& group, const std::string& who, const char* type = "U") {
    Exec("insert into usrgrpprtcp (usrgrpid, prtcp, prtcptype) values ('" + group + "', '" + who + "', '" + type + "')");
  }
  // Writes a check-out row directly instead of asking 55258. That way a test can start from locks
  // the command itself would refuse, such as one held by Cy, or H1 and a group below it held by
  // two people at once.
  void Lock(const std::string& node, const std::string& holder, char type) {
    Exec("insert into checkout (svrid, type, nodeid, memberid, membername, dtime) values ('" + N().svr + "', '" +
         std::string(1, type) + "', '" + node + "', '" + holder + "', 'x', '2024/01/01 00:00:00')");
  }
  // The user-group locks: "node:holder:type" in node order.
  std::string Locks() {
    // Only the types 'G' and 'H' are read, so the lock of type 'R' on a role group does not appear
    // here. string_agg yields null over no rows; coalesce turns that into the empty text the cases
    // expect when nothing is locked.
    return One("select coalesce(string_agg(trim(nodeid) || ':' || memberid || ':' || type, ' ' order by nodeid), '') "
               "from checkout where svrid = '" + N().svr + "' and type in ('G', 'H')");
  }
  // "memberid/type/deptid/parentdeptid/name" of the members of this test.
  std::string Members(const std::string& where = "true") {
    // Each nullable column is wrapped in coalesce because null joined with || makes the whole row
    // text null, and string_agg skips nulls: a hierarchy, whose deptid is null, would silently
    // vanish from the list. The caller's condition is put in parentheses, so it may contain "or"
    // without widening the id filter.
    return One("select coalesce(string_agg(memberid || '/' || type || '/' || coalesce(deptid, '') || '/' || "
               "coalesce(parentdeptid, '') || '/' || coalesce(name, ''), ' ' order by memberid), '') from member "
               "where (memberid like '" + Prefix() + "%' or memberid between '" + New(0) + "' and '" + New(999) +
               "') and (" + where + ")");
  }
  std::string Prtcps() {
    // Covers rows whose group is a fixture id or a new id, and also rows whose participant is a
    // new id. Pairs read as group>participant, ordered by group first.
    return One("select coalesce(string_agg(usrgrpid || '>' || prtcp, ' ' order by usrgrpid, prtcp), '') from usrgrpprtcp "
               "where usrgrpid like '" + Prefix() + "%' or usrgrpid between '" + New(0) + "' and '" + New(999) +
               "' or prtcp between '" + New(0) + "' and '" + New(999) + "'");
  }
  std::string Managers() {
    // Pairs read as node>manager. The filter is the server id, so the row the fixture gives Bob
    // for H2 is included unless a test removes it.
    return One("select coalesce(string_agg(memberid || '>' || managerid, ' ' order by memberid, managerid), '') "
               "from orgmanagerlist where svrid = '" + N().svr + "'");
  }
  // Everything a refusal must leave alone.
  std::string Snapshot() { return Members() + "|" + Prtcps() + "|" + Managers() + "|" + Locks() + "|" + Infos(); }
  std::string Infos() {
    // One entry per memberinfo row, the id followed by the user flag, the name flag and the rule:
    // H1 of the fixture ends in "=FF0".
    return One("select coalesce(string_agg(memberid || '=' || dupusrflag || dupnameflag || coalesce(managerrule, ''), ' ' "
               "order by memberid), '') from memberinfo where memberid like '" + Prefix() + "%' or memberid between '" +
               New(0) + "' and '" + New(999) + "'");
  }

  serdtcp::Caller Ann() const { return {N().ann, N().annKey}; }
  serdtcp::Caller Bob() const { return {N().bob, N().bobKey}; }
  serdtcp::Caller Cy() const { return {N().cy, N().cyKey}; }

  // A command with its files sent compressed; the reply read by its
  // protocol letters ('S' strings, 'C' files).
  Reply Call(std::uint32_t code, const serdtcp::Caller& who, const std::vector<Item>& items,
             const std::vector<std::string>& uploads = {}) {
    // dir_ is passed as the working directory for the command's files, and uploads go out in the
    // order given, which has to match the flags among the items.
    return serdtcp::CallCommand(port_, code, who, items, dir_.path(), uploads);
  }
  // Items of one 55258 request; the letters travel as numbers. As the cases below show, mode 'O'
  // takes a lock, 'F' takes it even from another holder and 'I' releases it. rsType picks the form
  // of the returned file: 'R' for the raw record set that Listed can read, 'X' for XML. The order
  // of the six items is the protocol and must not change.
  static std::vector<Item> CheckOut(const std::string& node, char type, char mode, char rsType = 'R') {
    return {T(N().svr), T(node), U(static_cast<std::uint32_t>(type)), U(static_cast<std::uint32_t>(mode)),
            U(static_cast<std::uint32_t>(rsType)), T("QZOrgCheckOutUsers")};
  }
  // Reads the holder of each lock in the returned file as "node/holder". A reply without exactly
  // one file gives a text no case expects, so the comparison fails with a readable message rather
  // than by an index out of range.
  std::string Listed(const Reply& r) {
    if (r.files.size() != 1) return "no file";
    return RawRows(r.files[0], dir_.path(), {"memberid", "checkoutuserid"});
  }

  // A 55257 batch: the four record sets in order (empty: not sent).
  using Rows = std::vector<std::vector<std::string>>;
  // The order of the members is part of the interface: the tables below fill a Batch by position,
  // so {{}, {}, {}, rows} is a batch of manager rows only.
  struct Batch {
    Rows groups, prtcps, authPrtcps, managers;
  };
  // Sends a flag for each of the four sets and a file only for those that are not empty, in the
  // same order. A batch with only managers sends the server id and 0, 0, 0, 1 with a single file,
  // which the server can then assign to the fourth set.
  Reply UpdateGroups(const serdtcp::Caller& who, const Batch& b) {
    std::vector<Item> items = {T(N().svr)};
    std::vector<std::string> files;
    // Flag and file are added together in one place, so the two lists cannot get out of step.
    // Adding a file without its flag would shift later files to the wrong set.
    auto add = [&](const Rows& rows, const char* table) {
      items.push_back(U(rows.empty() ? 0 : 1));
      if (!rows.empty()) files.push_back(RowsFile(table, rows));
    };
    add(b.groups, "member");
    add(b.prtcps, "usrgrpprtcp");
    add(b.authPrtcps, "usrgrpprtcp");
    add(b.managers, "orgmanagerlist");
    return Call(55257, who, items, files);
  }
  // A 55255 batch: hierarchies (member and memberinfo columns), authority
  // group participants, managers.
  Reply UpdateHierarchies(const serdtcp::Caller& who, const Rows& hier, const Rows& authPrtcps = {},
                          const Rows& managers = {}) {
    // Works like UpdateGroups but with three sets, so three flags follow the server id. Here the
    // caller gives the select that defines the columns of each file.
    std::vector<Item> items = {T(N().svr)};
    std::vector<std::string> files;
    auto add = [&](const Rows& rows, const std::string& select, const char* table) {
      items.push_back(U(rows.empty() ? 0 : 1));
      if (!rows.empty()) files.push_back(RowsFile(select, table, rows));
    };
    // One hierarchy row carries columns of two tables, hence the join. "where 1 = 0" makes the
    // query return its columns and no rows, so the content of the file is just the rows the test
    // passes.
    add(hier,
        "select m.memberid, m.type, m.state, m.name, m.disporder, m.managerid, m.svrid, m.parentdeptid, "
        "i.dupusrflag, i.dupnameflag, i.managerrule, i.headofregion from member m join memberinfo i on "
        "i.memberid = m.memberid where 1 = 0",
        "member");
    add(authPrtcps, "select * from usrgrpprtcp where 1 = 0", "usrgrpprtcp");
    add(managers, "select * from orgmanagerlist where 1 = 0", "orgmanagerlist");
    return Call(55255, who, items, files);
  }
  // A row as the file helpers take it: a mark, then names and values in turn. The mark is "+" for
  // a new row, "=" for a change and "-" for a deletion. In a changed row a second "=" comes before
  // the fields that change, after those that only identify the row.
  static std::vector<std::string> Group(const std::string& id, const std::string& h, const std::string& parent,
                                        const std::string& name) {
    return {"+", "memberid", id, "type", "G", "state", "N", "deptid", h, "parentdeptid", parent, "name", name,
            "svrid", N().svr, "managerid", "0000000001"};
  }
};

// ---- 55258 ---------------------------------------------------------------------------------

// (locks of Ann and Bob in H1 three groups deep, request, mode) -> code,
// reply letters, the locks the file lists, the locks after, the notices.
TEST_F(UserGroupsTest, CheckOutTable) {
  const std::string ann = N().ann, bob = N().bob;
  // before holds locks written directly ahead of the request. listed is what the returned file
  // must show and is compared only when protocol is "C". notices holds the receivers of kick-out
  // messages in order.
  struct Case {
    const char* what;
    std::vector<std::tuple<std::string, std::string, char>> before;
    serdtcp::Caller who;
    std::string node;
    char type, mode, rsType;
    int ack;
    std::string protocol, listed, after;
    std::vector<std::string> notices;
  };
  // Nodes conflict along the line from a group up to its hierarchy and down to its descendants.
  // Bob's G3 blocks Ann's G1, two levels above, but his G4 does not block her G2. A refused
  // request still gets a file, and it lists the locks in the way: with G4 and K1 held by Ann
  // herself, her request for G2 returns both, although K1 belongs to another hierarchy. The two
  // cases with file type 'Q' show that a reply which cannot be built also undoes the locking.
  const std::vector<Case> cases = {
      {"no locks: the file holds the new lock", {}, Ann(), G2(), 'G', 'O', 'R', 0, "C", G2() + "/" + ann,
       G2() + ":" + ann + ":G", {}},
      {"the requester's own node again", {{G2(), ann, 'G'}}, Ann(), G2(), 'G', 'O', 'R', 4030, "C", G2() + "/" + ann,
       G2() + ":" + ann + ":G", {}},
      {"the requester holds other nodes", {{G4(), ann, 'G'}, {K1(), ann, 'G'}}, Ann(), G2(), 'G', 'O', 'R', 5903, "C",
       G4() + "/" + ann + " " + K1() + "/" + ann, G4() + ":" + ann + ":G " + K1() + ":" + ann + ":G", {}},
      {"a group below held by another", {{G3(), bob, 'G'}}, Ann(), G1(), 'G', 'O', 'R', 4030, "C", G3() + "/" + bob,
       G3() + ":" + bob + ":G", {}},
      {"the hierarchy above held by another", {{H1(), bob, 'H'}}, Ann(), G3(), 'G', 'O', 'R', 4030, "C",
       H1() + "/" + bob, H1() + ":" + bob + ":H", {}},
      {"a group of the hierarchy held: the hierarchy is refused", {{G2(), bob, 'G'}}, Ann(), H1(), 'H', 'O', 'R', 4030,
       "C", G2() + "/" + bob, G2() + ":" + bob + ":G", {}},
      {"a sibling held by another", {{G4(), bob, 'G'}}, Ann(), G2(), 'G', 'O', 'R', 0, "C", G2() + "/" + ann,
       G2() + ":" + ann + ":G " + G4() + ":" + bob + ":G", {}},
      {"a conflict with an unknown file type locks nothing", {{G2(), bob, 'G'}}, Ann(), G2(), 'G', 'O', 'Q',
       QZ_INVALID_VALUE, "", "", G2() + ":" + bob + ":G", {}},
      {"force takes the hierarchy and frees what is below", {{G3(), bob, 'G'}}, Ann(), H1(), 'H', 'F', 'R', 0, "C",
       H1() + "/" + ann, H1() + ":" + ann + ":H", {bob}},
      {"force with an unknown file type is rolled back", {{G3(), bob, 'G'}}, Ann(), G1(), 'G', 'F', 'Q',
       QZ_INVALID_VALUE, "", "", G3() + ":" + bob + ":G", {}},
      {"release needs no authority", {{G2(), N().cy, 'G'}}, Cy(), G2(), 'G', 'I', 'R', 0, "", "", "", {}},
      {"without full authority", {}, Cy(), G2(), 'G', 'O', 'R', QZ_UNAUTHORIZED_FULL_ACCESS, "", "", "", {}},
      {"without the manager right", {}, Bob(), G2(), 'G', 'O', 'R', QZ_UNAUTHORIZED_ACCESS, "", "", "", {}},
      {"the manager of a hierarchy may lock it", {}, Bob(), H2(), 'H', 'O', 'R', 0, "C", H2() + "/" + bob,
       H2() + ":" + bob + ":H", {}},
      {"a bad mode", {}, Ann(), G2(), 'G', 'Z', 'R', QZ_INVALID_VALUE, "", "", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without locks, so the order of the table has no influence on its result.
    Exec("delete from checkout where svrid = '" + N().svr + "'");
    for (const auto& [node, holder, type] : c.before) Lock(node, holder, type);
    const Reply r = Call(55258, c.who, CheckOut(c.node, c.type, c.mode, c.rsType));
    EXPECT_EQ(r.ack, c.ack);
    EXPECT_EQ(r.protocol, c.protocol);
    // Replies without a file have nothing to read, so the listing is skipped for them; their
    // protocol text has already been compared.
    if (c.protocol == "C") { EXPECT_EQ(Listed(r), c.listed); }
    EXPECT_EQ(Locks(), c.after);
    std::vector<std::string> got;
    for (const VYNT_WORKFLOW& n : listener_.Records(c.notices.size())) {
      EXPECT_EQ(n.uwNotyType, 1103);
      // The receiver is the holder who loses the lock, not the one who forces it: when Ann takes
      // H1 over Bob's G3, the notice goes to Bob.
      got.emplace_back(n.szReceiverID);
    }
    EXPECT_EQ(got, c.notices);
  }
  // The reply in bytes: the acknowledgement, the message holding "C", then
  // the compressed file; a refused session before anything is read.
  Exec("delete from checkout where svrid = '" + N().svr + "'");
  // Only the start of the reply is compared byte by byte, because what follows is the compressed
  // file. Its content is checked through the second call below, which unpacks it.
  const std::string bytes = Raw(55258, Ann(), CheckOut(G1(), 'G', 'O', 'X'));
  const std::string head = U32(0) + Message(Str("C"));
  EXPECT_EQ(bytes.substr(0, head.size()), head) << bytes << Output();
  // The file of that lock, an XML record set, in golden text.
  Exec("delete from checkout where svrid = '" + N().svr + "'");
  // The lock taken by the raw request has to be gone before this one. Otherwise Ann would ask for
  // a node she already holds and get 4030, as in the second case of the table.
  const Reply x = Call(55258, Ann(), CheckOut(G1(), 'G', 'O', 'X'));
  ASSERT_EQ(x.files.size(), 1u);
  // The name and the parent come from the row of the locked node, the last two elements from the
  // holder: "Ann" is the name stored for her member id. A change in the order of elements or in
  // the line breaks fails here.
  EXPECT_EQ(x.files[0],
            "<?xml version='1.0' encoding='utf-8'?>\n"
            "<QZRECORDSET NAME=\"QZOrgCheckOutUsers\" RECORD=\"CheckOutUser\" RECORDCOUNT=\"1\">\n<QZRECBODY>\n"
            "<CheckOutUser><MemberID>" + G1() + "</MemberID><Name>North</Name><Type>G</Type><ParentDeptID>" + H1() +
                "</ParentDeptID><CheckOutUserID>" + N().ann +
                "</CheckOutUserID><CheckOutUserName>Ann</CheckOutUserName></CheckOutUser>\n"
                "</QZRECBODY>\n</QZRECORDSET>\n");
  EXPECT_EQ(Raw(55258, {N().ann, "no-such-session"}, CheckOut(G1(), 'G', 'O')), Early(QZ_NO_SUCH_SESSION));
  // Node ids have ten characters; eleven exceed the field and are refused at once with the early
  // form of reply.
  EXPECT_EQ(Raw(55258, Ann(), {T(N().svr), T(std::string(11, '1')), U('G'), U('O'), U('R'), T("x")}),
            Early(QZ_NET_DATA_TOO_LONG));
  EXPECT_TRUE(TempFiles().empty()) << ::testing::PrintToString(TempFiles());
}

// Two administrators racing for conflicting nodes of one hierarchy: never
// do both hold a lock, and the one refused is told so.
TEST_F(UserGroupsTest, RacingAdministratorsNeverBothHoldConflictingLocks) {
  // The fixture lets Bob manage only H2. Without this row his requests in H1 would be refused for
  // lack of the right, and there would be no race to observe.
  Exec("insert into fldrmanagerlist (svrid, fldrid, managerid, managertype, auth) values ('" + N().svr + "', 104, '" +
       N().bob + "', 'U', 16)");
  struct Pair {
    const char* what;
    std::string annNode, bobNode;
    char annType, bobType;
  };
  // Each pair conflicts whichever request comes first: the same node, the hierarchy against a
  // group at its bottom, and a group against a descendant that is not its direct child.
  const std::vector<Pair> pairs = {{"one group", G2(), G2(), 'G', 'G'},
                                   {"the hierarchy and a group three deep", H1(), G3(), 'H', 'G'},
                                   {"a group and one below it", G1(), G3(), 'G', 'G'}};
  for (const Pair& p : pairs) {
    // Which request wins depends on timing, so each pair is run six times. The checks below hold
    // for either winner.
    for (int round = 0; round < 6; ++round) {
      SCOPED_TRACE(std::string(p.what) + " round " + std::to_string(round));
      // Each thread waits here until the other has arrived too, so that both requests leave at
      // nearly the same moment rather than one after the other. Each thread writes only its own
      // reply, and both are read after the joins.
      std::latch start(2);
      Reply a, b;
      std::thread ta([&] {
        start.arrive_and_wait();
        a = Call(55258, Ann(), CheckOut(p.annNode, p.annType, 'O'));
      });
      std::thread tb([&] {
        start.arrive_and_wait();
        b = Call(55258, Bob(), CheckOut(p.bobNode, p.bobType, 'O'));
      });
      ta.join();
      tb.join();
      const std::string locks = Locks();
      const bool annHolds = locks.find(N().ann) != std::string::npos;
      const bool bobHolds = locks.find(N().bob) != std::string::npos;
      // Comparing the two flags for inequality demands exactly one holder: it fails when both hold
      // a lock and also when neither does. The checks after it pick the loser's and the winner's
      // reply by who holds.
      EXPECT_NE(annHolds, bobHolds) << locks;
      EXPECT_EQ((annHolds ? b : a).ack, QZ_ERROR_ALREADY_CHECKOUT);
      EXPECT_EQ((annHolds ? a : b).ack, 0);
      // The winner's lock is removed here, so the next round again starts with both nodes free.
      Exec("delete from checkout where svrid = '" + N().svr + "'");
    }
  }
  // All requests above used mode 'O', which refuses instead of pushing a holder out, so no notice
  // may have been sent.
  EXPECT_TRUE(listener_.Records(0).empty());
  EXPECT_TRUE(TempFiles().empty()) << ::testing::PrintToString(TempFiles());
}

// ---- 55257 and the rules -------------------------------------------------------------------

// A batch under Ann's lock of H1: two new groups, the second below the
// first, with participants, an authority-group membership and a manager
// naming the temporary ids; a group deleted with its calendar.
TEST_F(UserGroupsTest, UserGroupBatchRenumbersAndDeletes) {
  // The lock on the hierarchy covers all nodes this batch touches: the new groups below G1 and the
  // deleted G4. A lock on G1 would leave G4 outside.
  Lock(H1(), N().ann, 'H');
  // G4 gets a row in each of the two calendar tables, so the later count can show that the
  // deletion of the group reaches both.
  Exec("insert into membercal (memberid, caldtime, daytype) values ('" + G4() + "', '2025-01-01 00:00:00', 'H')");
  Exec("insert into calhead (memberid, dayofweek, isdefault, daytype) values ('" + G4() + "', '2', 'F', 'W')");
  Batch b;
  // The second new group names the first as its parent by its temporary id. The server has to put
  // the assigned id in both places: "_GROP1" becomes New(3), and "_GROPx" gets New(4) with New(3)
  // as its parent.
  b.groups = {Group("_GROP1", H1(), G1(), "West"), Group("_GROPx", H1(), "_GROP1", "West Quay"),
              {"-", "memberid", G4()}};
  b.prtcps = {{"+", "usrgrpid", "_GROPx", "prtcp", U1(), "prtcptype", "U"},
              {"+", "usrgrpid", "_GROP9", "prtcp", U2(), "prtcptype", "U"}};
  // The temporary id may stand on either side of a row: here it is the participant, in the rows
  // above it is the group, and in the manager row it is the member.
  b.authPrtcps = {{"+", "usrgrpid", A1(), "prtcp", "_GROP1", "prtcptype", "G"}};
  b.managers = {{"+", "svrid", N().svr, "memberid", "_GROPx", "managerid", U1()}};
  // "_GROP9" names no new group: the row keeps it, and it is a group of
  // no hierarchy, outside the lock.
  Reply r = UpdateGroups(Ann(), b);
  EXPECT_EQ(r.ack, QZ_NOT_CHECKOUT_USER);
  const std::string before = Snapshot();
  // Removes the row with "_GROP9", the only one outside the lock. The rest of the batch is the
  // same as in the refused attempt and must now pass.
  b.prtcps.pop_back();
  r = UpdateGroups(Ann(), b);
  ASSERT_EQ(r.ack, 0) << Output();
  // An empty protocol text means the reply brings neither strings nor files. The new ids are not
  // reported to the caller, so the test reads them from the table.
  EXPECT_EQ(r.protocol, "");
  // The refused batch took ids 1 and 2; this one 3 and 4.
  EXPECT_EQ(Members("memberid between '" + New(0) + "' and '" + New(999) + "'"),
            New(3) + "/G/" + H1() + "/" + G1() + "/West " + New(4) + "/G/" + H1() + "/" + New(3) + "/West Quay");
  EXPECT_EQ(Members("memberid = '" + G4() + "'"), "");
  // The two counts are joined as text, so "00" means that both tables are empty for G4.
  EXPECT_EQ(One("select count(*) from membercal where memberid = '" + G4() + "'") +
                One("select count(*) from calhead where memberid = '" + G4() + "'"),
            "00");
  EXPECT_EQ(One("select string_agg(usrgrpid || '>' || prtcp, ' ') from usrgrpprtcp where prtcp in ('" + U1() + "', '" +
                New(3) + "')"),
            New(4) + ">" + U1() + " " + A1() + ">" + New(3));
  // New ids begin with 1 and fixture ids with 7, so in member order the new manager row precedes
  // the one for H2.
  EXPECT_EQ(Managers(), New(4) + ">" + U1() + " " + H2() + ">" + N().bob);
  EXPECT_NE(before, Snapshot());
  // Participant resolution reads the new groups at once: a work item for
  // the new group reaches the user of the group below it.
  Exec("insert into witem (svrid, procid, witemseq, state, prtcp, prtcptype) values ('" + N().svr + "', 1, 1, 'I', '" +
       New(3) + "', 'G'), ('" + N().svr + "', 1, 2, 'I', '" + New(4) + "', 'G')");
  // The group New(3) has no participant of its own. Its child New(4) holds U1, so both work items
  // resolve to U1: the first through the group below, the second directly.
  EXPECT_EQ(One("select string_agg(witemseq || '>' || memberid, ' ' order by witemseq) from qz_witem_prtcp where svrid = '" +
                N().svr + "'"),
            "1>" + U1() + " 2>" + U1());
  EXPECT_TRUE(TempFiles().empty()) << ::testing::PrintToString(TempFiles());
}

// A new group below G1, sent as a raw record-set file and as an XML file
// of the user-group object: either way it gets a new id and its hierarchy
// and parent as sent.
TEST_F(UserGroupsTest, NewGroupInBothFileForms) {
  // The lock is kept for both rounds, because each adds a group to H1.
  Lock(H1(), N().ann, 'H');
  struct Form {
    const char* name;
    std::string file;
  } const forms[] = {
      {"Raw West", RowsFile("member", {Group("_GROP1", H1(), G1(), "Raw West")})},
      {"Xml West", XmlRowsFile("QZUserGroups", {{"+", "MemberID", "_GROP1", "Type", "G", "DeptID", H1(), "ParentDeptID",
                                                 G1(), "Name", "Xml West", "SvrID", N().svr}})},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.name);
    // The flags announce one group file and no participants, authority participants or managers.
    const Reply r = Call(55257, Ann(), {T(N().svr), U(1), U(0), U(0), U(0)}, {f.file});
    EXPECT_EQ(r.ack, 0) << Output();
    // The new row is looked up by its content and not by a fixed id, so the check does not depend
    // on how many ids were taken before it.
    EXPECT_EQ(One("select count(*) from member where memberid between '" + New(0) + "' and '" + New(999) +
                  "' and type = 'G' and deptid = '" + H1() + "' and parentdeptid = '" + G1() + "' and name = '" +
                  f.name + "'"),
              "1");
  }
  EXPECT_TRUE(TempFiles().empty()) << ::testing::PrintToString(TempFiles());
}

// A new group or hierarchy is a member of its command's kind whatever its
// row's type field says: without one it would be stored as a user (the
// column's default) and lost from the group lists.
TEST_F(UserGroupsTest, NewGroupsAndHierarchiesTakeTheirKindsLetter) {
  Lock(H1(), N().ann, 'H');
  struct Case {
    const char* name;
    // Appended to the common row, so the two cases differ in nothing but the type element: absent
    // in the first, "U" in the second.
    std::vector<std::string> type;  // the row's type element, if any
  } const cases[] = {{"Untyped West", {}}, {"User-typed West", {"Type", "U"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> row = {"+",  "MemberID", "_GROP1", "DeptID", H1(),   "ParentDeptID",
                                    G1(), "Name",     c.name,   "SvrID",  N().svr};
    row.insert(row.end(), c.type.begin(), c.type.end());
    const Reply r = Call(55257, Ann(), {T(N().svr), U(1), U(0), U(0), U(0)}, {XmlRowsFile("QZUserGroups", {row})});
    ASSERT_EQ(r.ack, 0) << Output();
    // Joining the letters checks the number of rows as well: two groups of this name would read
    // "GG" and none would give no letter.
    EXPECT_EQ(One("select string_agg(type, '') from member where name = '" + std::string(c.name) + "'"), "G");
  }
  // 55255 takes three flags where 55257 takes four. The row has no type element and none of the
  // memberinfo fields, yet it must be stored as a hierarchy.
  const Reply r = Call(55255, Ann(), {T(N().svr), U(1), U(0), U(0)},
                       {XmlRowsFile("QZUserGroupHierarchies", {{"+", "MemberID", "_GROPh", "Name", "Untyped Tools",
                                                                "State", "N", "SvrID", N().svr, "DispOrder", "0"}})});
  ASSERT_EQ(r.ack, 0) << Output();
  EXPECT_EQ(One("select string_agg(type, '') from member where name = 'Untyped Tools'"), "H");
}

// The lock rule, the subtree rule and the checks after the write: each
// refusal leaves every row as it was.
TEST_F(UserGroupsTest, UserGroupRefusalsWriteNothing) {
  // batch is filled by position: groups, participants, authority participants, managers. An ack of
  // -1 stands for any code other than 0, used where the refusal matters and not its number.
  struct Case {
    const char* what;
    std::vector<std::tuple<std::string, std::string, char>> locks;
    std::vector<std::pair<std::string, std::string>> prtcps;  // group, user
    Batch batch;
    int ack;
  };
  // The same name gives two codes depending on the place. "North East" is G2 below G1: a new group
  // of that name below G1 is a duplicated sibling, while below G4 it is only repeated in the
  // hierarchy. The move of G1 below G3 would close a circle, since G3 leads up through G2 to G1.
  // The user case has U1 in G1 and adds him to G3, two levels down, because the rule covers the
  // hierarchy and not one group.
  const std::vector<Case> cases = {
      {"no lock", {}, {}, {{Group("_GROP1", H1(), G1(), "West")}}, QZ_NOT_CHECKOUT_USER},
      {"two locks", {{G1(), N().ann, 'G'}, {K1(), N().ann, 'G'}}, {}, {{Group("_GROP1", H1(), G1(), "West")}}, 5815},
      {"a new group outside the locked group", {{G2(), N().ann, 'G'}}, {}, {{Group("_GROP1", H1(), G1(), "West")}},
       QZ_NOT_CHECKOUT_USER},
      {"a lock on one hierarchy does not open another", {{H1(), N().ann, 'H'}}, {},
       {{{"=", "memberid", K1(), "=", "name", "Counter"}}}, QZ_NOT_CHECKOUT_USER},
      {"a manager row of a group outside the subtree", {{G2(), N().ann, 'G'}}, {},
       {{}, {}, {}, {{"+", "svrid", N().svr, "memberid", G4(), "managerid", U1()}}}, QZ_NOT_CHECKOUT_USER},
      {"a new group id without the prefix", {{H1(), N().ann, 'H'}}, {}, {{Group("GROP1", H1(), G1(), "West")}},
       QZ_INVALID_VALUE},
      {"a group moved below its own descendant", {{H1(), N().ann, 'H'}}, {},
       {{{"=", "memberid", G1(), "=", "parentdeptid", G3()}}}, QZ_INVALID_VALUE},
      {"two siblings of one name", {{H1(), N().ann, 'H'}}, {}, {{Group("_GROP1", H1(), G1(), "North East")}},
       QZ_ERROR_DUPLICATED_SIBLING_GROUP_NAME},
      {"a name twice in the hierarchy", {{H1(), N().ann, 'H'}}, {}, {{Group("_GROP1", H1(), G4(), "North East")}},
       QZ_ERROR_DUPLICATED_GROUP_NAME},
      {"a user twice in the hierarchy", {{H1(), N().ann, 'H'}}, {{G1(), U1()}},
       {{}, {{"+", "usrgrpid", G3(), "prtcp", U1(), "prtcptype", "U"}}}, QZ_ERROR_DUPLICATED_USER_IN_HIERARCHY},
      {"a deleted group still holding a member", {{H1(), N().ann, 'H'}}, {}, {{{"-", "memberid", G2()}}}, -1},
      {"without full authority", {{H1(), N().cy, 'H'}}, {}, {{Group("_GROP1", H1(), G1(), "West")}},
       QZ_UNAUTHORIZED_FULL_ACCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Exec("delete from checkout where svrid = '" + N().svr + "'");
    // Participants of an earlier case would count as duplicates in a later one, so they are
    // cleared together with the locks.
    Exec("delete from usrgrpprtcp where usrgrpid like '" + Prefix() + "%'");
    for (const auto& [node, holder, type] : c.locks) Lock(node, holder, type);
    for (const auto& [g, u] : c.prtcps) Prtcp(g, u);
    const std::string before = Snapshot();
    // Cy sends the batch only when the first lock is his; otherwise Ann does. The test for an
    // empty list has to come first, as the "no lock" case has no first element to look at.
    const Reply r = UpdateGroups(c.locks.empty() || std::get<1>(c.locks[0]) != N().cy ? Ann() : Cy(), c.batch);
    if (c.ack >= 0) {
      EXPECT_EQ(r.ack, c.ack);
    } else {
      EXPECT_NE(r.ack, 0);
    }
    EXPECT_EQ(r.protocol, "");
    // The snapshot was taken after the locks and participants of the case were written, so this
    // also shows that the refusal kept the caller's own lock.
    EXPECT_EQ(Snapshot(), before);
  }
  EXPECT_TRUE(TempFiles().empty()) << ::testing::PrintToString(TempFiles());
}

// A new group's or hierarchy's id without the prefix "_GROP" is refused
// with 1225 before anything is written, and the log line names the form
// the id lacks.
TEST_F(UserGroupsTest, NewIdsWithoutThePrefixAreNamedInTheLog) {
  struct Case {
    const char* what;
    bool lock;  // the hierarchy's lock held by the caller
    // The request is stored as a function, so it runs inside the loop after the lock has been set
    // and the snapshot taken. Calling it while the table is built would send it too early.
    std::function<Reply()> send;
    std::string id;
  };
  // The group id lacks the leading underscore, and the hierarchy id has "_GRP" for "_GROP". Apart
  // from the id both rows are complete, so the id decides the result. No lock is needed for a new
  // hierarchy, while a new group needs one on its hierarchy.
  const std::vector<Case> cases = {
      {"a group (55257)", true, [&] { return UpdateGroups(Ann(), {{Group("GROP1", H1(), G1(), "West")}}); },
       "GROP1"},
      {"a hierarchy (55255)", false,
       [&] {
         return UpdateHierarchies(Ann(), {{"+", "memberid", "_GRP7", "type", "H", "state", "N", "name", "Tools",
                                           "disporder", "0", "svrid", N().svr, "parentdeptid", "9000000000",
                                           "dupusrflag", "T", "dupnameflag", "F", "managerrule", "0"}});
       },
       "_GRP7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Exec("delete from checkout where svrid = '" + N().svr + "'");
    if (c.lock) Lock(H1(), N().ann, 'H');
    const std::string before = Snapshot();
    const Reply r = c.send();
    EXPECT_EQ(r.ack, QZ_INVALID_VALUE);
    EXPECT_EQ(Snapshot(), before);
    // The offending id is part of the expected line, and the two cases use different ids, so a
    // line logged for one case cannot satisfy the other.
    const std::string line = "Record is new, but id(" + c.id + ") is invalid: it is not a temporary id of the form "
                             "_GROP... (1225)";
    // The server writes its log lines to its output here.
    EXPECT_NE(Output().find(line), std::string::npos) << Output();
  }
}

// The rules as a table of (settings, groups, participants, managers) ->
// code, reached through 55257 (a manager row) and through a change of the
// settings by 55255; nothing is written after a refusal.
TEST_F(UserGroupsTest, HierarchyRulesThroughBothCommands) {
  // dupUser, dupName and rule are the settings given to H1, prtcps its participants, and managerOf
  // and manager the single manager row. ack is expected from both commands, since they must judge
  // the same state alike.
  struct Case {
    const char* what;
    std::string dupUser, dupName, rule;
    std::vector<std::pair<std::string, std::string>> prtcps;
    std::string managerOf, manager;  // the manager row 55257 adds
    int ack;
  };
  const std::string u1 = U1(), u2 = U2();
  // The rule is a sum of separate rules: "5" combines 1 and 4. With U2 only in G4 and made manager
  // of G2, rule 4 is met because he is in the hierarchy, but rule 1 is not because he is not in
  // G2, so the code is the one for rule 1. Rule 2 looks at the group above: for G2 that is G1. For
  // G1 it is the hierarchy itself, so no parent group exists to test against.
  const std::vector<Case> cases = {
      {"both flags T, no rule", "T", "T", "0", {{G1(), u1}, {G2(), u1}}, G2(), u2, 0},
      {"duplicate users forbidden", "F", "T", "0", {{G1(), u1}, {G2(), u1}}, G2(), u2,
       QZ_ERROR_DUPLICATED_USER_IN_HIERARCHY},
      {"any other flag forbids too, and the user check comes first", "X", "F", "1", {{G1(), u1}, {G2(), u1}}, G2(), u2,
       QZ_ERROR_DUPLICATED_USER_IN_HIERARCHY},
      {"rule 8 makes no manager check", "F", "F", "8", {}, G2(), u2, 0},
      {"rule 1: the manager is not in the group", "F", "F", "1", {{G1(), u2}}, G2(), u2,
       QZ_ERROR_MANAGER_RULE_OWN_GROUP},
      {"rule 1 met", "F", "F", "1", {{G2(), u2}}, G2(), u2, 0},
      {"rule 2: the manager is in the parent group", "F", "F", "2", {{G1(), u2}}, G2(), u2, 0},
      {"rule 2: the manager is elsewhere", "F", "F", "2", {{G4(), u2}}, G2(), u2, QZ_ERROR_MANAGER_RULE_PARENT_GROUP},
      {"rule 2: a group at the top is exempt", "F", "F", "2", {}, G1(), u2, 0},
      {"rule 4: someone of the hierarchy", "F", "F", "4", {{G4(), u2}}, G2(), u2, 0},
      {"rule 4: someone outside", "F", "F", "4", {}, G2(), u2, QZ_ERROR_MANAGER_RULE_ANY_GROUP},
      {"rules 1 and 4: the first violated gives the code", "F", "F", "5", {{G4(), u2}}, G2(), u2,
       QZ_ERROR_MANAGER_RULE_OWN_GROUP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Exec("delete from checkout where svrid = '" + N().svr + "'");
    Exec("delete from usrgrpprtcp where usrgrpid like '" + Prefix() + "%'");
    Exec("delete from orgmanagerlist where svrid = '" + N().svr + "' and memberid <> '" + H2() + "'");
    // The settings are written directly into the table, so no check runs yet. Some cases are
    // already in breach of their rules at this point, and it is 55257 that has to find out.
    Exec("update memberinfo set dupusrflag = '" + c.dupUser + "', dupnameflag = '" + c.dupName + "', managerrule = '" +
         c.rule + "' where memberid = '" + H1() + "'");
    for (const auto& [g, u] : c.prtcps) Prtcp(g, u);
    Lock(H1(), N().ann, 'H');
    // Through 55257: a manager row alone names the hierarchy.
    std::string before = Snapshot();
    Batch b;
    // The batch has no group row, so the server can learn which hierarchy to test only from the
    // member this row names.
    b.managers = {{"+", "svrid", N().svr, "memberid", c.managerOf, "managerid", c.manager}};
    Reply r = UpdateGroups(Ann(), b);
    EXPECT_EQ(r.ack, c.ack) << "55257";
    if (c.ack != 0) { EXPECT_EQ(Snapshot(), before); }
    // Through 55255: the hierarchy starts without rules, the change of its
    // settings brings them in.
    Exec("delete from orgmanagerlist where svrid = '" + N().svr + "' and memberid <> '" + H2() + "'");
    // The manager row is written directly so that both halves of the case judge the same data. Any
    // row 55257 stored was deleted just before, which avoids inserting it twice.
    Exec("insert into orgmanagerlist (svrid, memberid, managerid) values ('" + N().svr + "', '" + c.managerOf + "', '" +
         c.manager + "')");
    // With both flags at "T" and rule "0", any participants and managers are allowed. The state
    // before the command is thus valid, and a refusal can come only from the settings sent next.
    Exec("update memberinfo set dupusrflag = 'T', dupnameflag = 'T', managerrule = '0' where memberid = '" + H1() + "'");
    before = Snapshot();
    // Ann still holds the lock on H1 here. Changing the settings is possible with it, whereas
    // deleting a hierarchy is refused even to its holder, as shown further down.
    r = UpdateHierarchies(Ann(), {{"=", "memberid", H1(), "=", "dupusrflag", c.dupUser, "dupnameflag", c.dupName,
                                   "managerrule", c.rule}});
    EXPECT_EQ(r.ack, c.ack) << "55255";
    if (c.ack != 0) { EXPECT_EQ(Snapshot(), before); }
    if (c.ack == 0) {
      // The three settings are read as one text, for example "FF8". This shows that an accepted
      // change really reached memberinfo and was not just answered with 0.
      EXPECT_EQ(One("select dupusrflag || dupnameflag || managerrule from memberinfo where memberid = '" + H1() + "'"),
                c.dupUser + c.dupName + c.rule);
    }
  }
}

// The rules of every hierarchy a 55255 batch changes are tested, not only
// those of its first row.
TEST_F(UserGroupsTest, EveryChangedHierarchyMeetsItsRules) {
  Prtcp(G1(), U1());
  Prtcp(G2(), U1());
  // U1 is in two groups of H1, so the flag is set to "T" first to make the starting state valid.
  // Only the change back to "F" in the batch breaks the rule.
  Exec("update memberinfo set dupusrflag = 'T' where memberid = '" + H1() + "'");
  const std::string before = Snapshot();
  // The first row renames H2 and breaks nothing; the second brings the violation. Testing just the
  // first hierarchy would let the batch through.
  const Reply r = UpdateHierarchies(Ann(), {{"=", "memberid", H2(), "=", "name", "Service Desk"},
                                            {"=", "memberid", H1(), "=", "dupusrflag", "F"}});
  EXPECT_EQ(r.ack, QZ_ERROR_DUPLICATED_USER_IN_HIERARCHY);
  // The names are part of the snapshot, so this also proves that the harmless rename of H2 was
  // undone with the rest.
  EXPECT_EQ(Snapshot(), before);
  // A manager file that is no record set is passed over; the rest goes on.
  const std::string bad = dir_.file("not_a_record_set");
  qztest::WriteFile(bad, "no record set here");
  const std::string hier = RowsFile(
      "select m.memberid, m.name, i.dupusrflag from member m join memberinfo i on i.memberid = m.memberid where 1 = 0",
      "member", {{"=", "memberid", H2(), "=", "name", "Service Desk"}});
  // The flags 1, 0, 1 assign the first file to the hierarchies and the second to the managers. The
  // rename must still be stored, which the next check reads.
  EXPECT_EQ(Call(55255, Ann(), {T(N().svr), U(1), U(0), U(1)}, {hier, bad}).ack, 0) << Output();
  EXPECT_EQ(Members("memberid = '" + H2() + "'"), H2() + "/H//9000000000/Service Desk");
  EXPECT_TRUE(TempFiles().empty()) << ::testing::PrintToString(TempFiles());
}

// ---- 55255, 55256 --------------------------------------------------------------------------

// Hierarchies added and deleted with the audit rows and their documents in
// golden text; the deletion of a hierarchy under the lock rules.
TEST_F(UserGroupsTest, HierarchyUpdateWithAuditAndLocks) {
  // This hierarchy has no groups, so it can be deleted. The second deletion table uses one that
  // still has a group, which is refused.
  PutHierarchy(Id(300 + 50), "Empty", "F", "F", "0");
  const std::string empty = Id(350);
  // Added, changed, the empty hierarchy deleted; an authority granted to
  // the new hierarchy and a manager added for it; a participant row of
  // another kind gives no event.
  const Reply r = UpdateHierarchies(
      Ann(),
      {{"+", "memberid", "_GROPh", "type", "H", "state", "N", "name", "Tools & <Spares>", "disporder", "0", "svrid",
        N().svr, "parentdeptid", "9000000000", "dupusrflag", "T", "dupnameflag", "F", "managerrule", "0"},
       {"=", "memberid", H2(), "=", "name", "Service Desk"},
       {"-", "memberid", empty, "type", "H", "name", "Empty", "state", "N"}},
      {{"+", "usrgrpid", A1(), "prtcp", "_GROPh", "prtcptype", "H"},
       {"+", "usrgrpid", A1(), "prtcp", U1(), "prtcptype", "U"}},
      {{"+", "svrid", N().svr, "memberid", "_GROPh", "managerid", N().bob}});
  ASSERT_EQ(r.ack, 0) << Output();
  // New(1) sorts first because it begins with 1. The name is stored with its plain characters; the
  // escaped form appears only in the audit document below.
  EXPECT_EQ(Members("type = 'H'"), New(1) + "/H//9000000000/Tools & <Spares> " + H1() + "/H//9000000000/Sales " +
                                       H2() + "/H//9000000000/Service Desk");
  EXPECT_EQ(One("select dupusrflag || dupnameflag || managerrule from memberinfo where memberid = '" + New(1) + "'"),
            "TF0");
  EXPECT_EQ(One("select count(*) from memberinfo where memberid = '" + empty + "'"), "0");
  // The audit rows become one text, ordered by auditid so that the sequence of events is checked
  // too. An absent actor name shows as the empty place between two bars. The rename of H2 leaves
  // no entry in the expected text.
  const std::string events = One(
      "select string_agg(actor || '|' || coalesce(actorname, '') || '|' || event || '|' || objid || '|' || objtype || "
      "'|' || objname || '|' || ipaddr || '|' || detail, E'\\n---\\n' order by auditid) from auditadm where actor = '" +
      N().ann + "'");
  // The function is called on the spot with the new id and the escaped name. The expected document
  // holds four-level nesting with tabs, so a change in white space fails the comparison as well.
  const std::string doc = [](const std::string& id, const std::string& name) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<ADMINAUDIT xmlns:del=\"http://qz.local/corvane/XDiff/Delete\" xmlns:xdf=\"http://qz.local/corvane/XDiff\">\n"
           "\t<MEMBER>\n\t\t<UserGroupHierarchy>\n\t\t\t<MEMBERID>" + id + "</MEMBERID>\n\t\t\t<NAME>" + name +
           "</NAME>\n\t\t\t<STATE>N</STATE>\n\t\t</UserGroupHierarchy>\n\t</MEMBER>\n</ADMINAUDIT>\n";
  }(New(1), "Tools &amp; &lt;Spares&gt;");
  const std::string ann = N().ann;
  EXPECT_EQ(events, ann + "||ADDED|" + New(1) + "|USERGROUPHIERARCHY|Tools & <Spares>|$$USRSESSION|" + doc + "\n---\n" +
                        ann + "||DELETED|" + empty + "|USERGROUPHIERARCHY|Empty|$$USRSESSION|" +
                        [&] {
                          std::string d = doc;
                          // The document of the deleted hierarchy is the same with two parts
                          // exchanged. The lengths are fixed by the texts replaced: 10 characters
                          // for an id and 26 for "Tools &amp; &lt;Spares&gt;". A different name in
                          // the batch above needs a different length here.
                          d.replace(d.find(New(1)), 10, empty);
                          d.replace(d.find("Tools &amp; &lt;Spares&gt;"), 26, "Empty");
                          return d;
                        }() +
                        "\n---\n" + ann + "||AUTHORITYGRANTED|" + New(1) + "|USERGROUPHIERARCHY|$$MEMBER(" + New(1) +
                        ")|$$USRSESSION|$$MEMBER(" + A1() + ")\n---\n" + ann + "||ADMINISTRATIVECONTROLADDED|" +
                        New(1) + "|USERGROUPHIERARCHY|$$MEMBER(" + New(1) + ")|$$USRSESSION|$$MEMBER(" + N().bob + ")");
  // The row for user U1 was stored like the other, though it caused no audit event. New(1)
  // replaces "_GROPh" in the participant column.
  EXPECT_EQ(One("select string_agg(usrgrpid || '>' || prtcp, ' ' order by prtcp) from usrgrpprtcp where usrgrpid = '" +
                A1() + "'"),
            A1() + ">" + New(1) + " " + A1() + ">" + U1());

  // Deleting a hierarchy under the lock rules: (locks, caller) -> code.
  struct Case {
    // As before, an ack of -1 accepts any code other than 0.
    const char* what;
    std::vector<std::tuple<std::string, std::string, char>> locks;
    serdtcp::Caller who;
    int ack;
  };
  PutHierarchy(Id(351), "Spare", "F", "F", "0");
  PutGroup(Id(352), Id(351), Id(351), "Only");
  // Ann's own lock on the hierarchy blocks the deletion just as Bob's lock on its group does. Her
  // lock on G1, which belongs to another hierarchy, gives the code for several check-outs instead.
  // Bob has full access but manages only H2, so he lacks the right here. In the last case neither
  // locks nor rights are in the way, only the group still inside.
  const std::vector<Case> cases = {
      {"the requester holds the hierarchy", {{Id(351), N().ann, 'H'}}, Ann(), QZ_ERROR_ALREADY_CHECKOUT},
      {"another holds a group below it", {{Id(352), N().bob, 'G'}}, Ann(), QZ_ERROR_ALREADY_CHECKOUT},
      {"the requester holds another node", {{G1(), N().ann, 'G'}}, Ann(), QZ_ERROR_MULTIPLE_CHECKOUT},
      {"without the manager right", {}, Bob(), QZ_UNAUTHORIZED_ACCESS},
      {"a hierarchy that still has groups", {}, Ann(), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Exec("delete from checkout where svrid = '" + N().svr + "'");
    for (const auto& [node, holder, type] : c.locks) Lock(node, holder, type);
    const std::string before = Snapshot();
    // Snapshot does not include audit rows, so they are counted on their own: a refused deletion
    // must not leave an event behind.
    const std::string audits = One("select count(*) from auditadm where actor in ('" + N().ann + "', '" + N().bob + "')");
    const Reply d = UpdateHierarchies(c.who, {{"-", "memberid", Id(351), "type", "H", "name", "Spare", "state", "N"}});
    if (c.ack >= 0) {
      EXPECT_EQ(d.ack, c.ack);
    } else {
      EXPECT_NE(d.ack, 0);
    }
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(One("select count(*) from auditadm where actor in ('" + N().ann + "', '" + N().bob + "')"), audits);
  }
  EXPECT_TRUE(TempFiles().empty()) << ::testing::PrintToString(TempFiles());
}

// The copy holds every row of the original under new ids.
TEST_F(UserGroupsTest, HierarchyCopyHoldsEveryRow) {
  // One row of each sort is prepared: users in groups at the top and the bottom, the hierarchy and
  // a group as members of the authority group, and managers of both a group and the hierarchy. A
  // sort of row left out by the copy would be missed below.
  Prtcp(G1(), U1());
  Prtcp(G3(), U2());
  Prtcp(A1(), H1(), "H");
  Prtcp(A1(), G2(), "G");
  Exec("insert into orgmanagerlist (svrid, memberid, managerid) values ('" + N().svr + "', '" + G2() + "', '" + U1() +
       "'), ('" + N().svr + "', '" + H1() + "', '" + U2() + "')");
  const Reply r = Call(55256, Ann(), {T(N().svr), T(H1()), T("Sales copy")});
  ASSERT_EQ(r.ack, 0) << Output();
  EXPECT_EQ(r.protocol, "");
  // The hierarchy takes the first id of the block, its groups the next in
  // member-id order.
  const std::string h = New(1), g1 = New(2), g2 = New(3), g3 = New(4), g4 = New(5);
  // The copied groups point to copied parents: Harbour gets g2 as its parent and not G2. Their
  // names equal those of the original, which is no duplicate because the copy is a hierarchy of
  // its own.
  EXPECT_EQ(Members("memberid between '" + New(0) + "' and '" + New(999) + "'"),
            h + "/H//9000000000/Sales copy " + g1 + "/G/" + h + "/" + h + "/North " + g2 + "/G/" + h + "/" + g1 +
                "/North East " + g3 + "/G/" + h + "/" + g2 + "/Harbour " + g4 + "/G/" + h + "/" + h + "/South");
  EXPECT_EQ(One("select dupusrflag || dupnameflag || managerrule from memberinfo where memberid = '" + h + "'"), "FF0");
  // Users stay the same people under new groups, while the authority group A1 stays the same group
  // and gains the new hierarchy and the new group as further members.
  EXPECT_EQ(One("select string_agg(usrgrpid || '>' || prtcp, ' ' order by usrgrpid, prtcp) from usrgrpprtcp where "
                "usrgrpid in ('" + g1 + "', '" + g3 + "') or prtcp in ('" + h + "', '" + g2 + "')"),
            g1 + ">" + U1() + " " + g3 + ">" + U2() + " " + A1() + ">" + h + " " + A1() + ">" + g2);
  EXPECT_EQ(One("select string_agg(memberid || '>' || managerid, ' ' order by memberid) from orgmanagerlist where "
                "memberid in ('" + h + "', '" + g2 + "')"),
            h + ">" + U2() + " " + g2 + ">" + U1());
  // The map table must hold nothing after the copy, so no pairs of old and new ids are left for a
  // later one to pick up.
  EXPECT_EQ(One("select count(*) from usrgrpcopymap"), "0");
  // The original stays; copying needs the authority on folder 127 only.
  EXPECT_EQ(Members("memberid = '" + H1() + "'"), H1() + "/H//9000000000/Sales");
  EXPECT_EQ(Call(55256, Cy(), {T(N().svr), T(H1()), T("x")}).ack, QZ_UNAUTHORIZED_FULL_ACCESS);
  // G1 exists but is a group, so its id alone is not enough; the command must refuse a node that
  // is no hierarchy.
  EXPECT_NE(Call(55256, Ann(), {T(N().svr), T(G1()), T("not a hierarchy")}).ack, 0);
  // A name of 101 characters is over the limit and is refused before the command's work, like the
  // long node id of 55258.
  EXPECT_EQ(Raw(55256, Ann(), {T(N().svr), T(H1()), T(std::string(101, 'n'))}), Early(QZ_NET_DATA_TOO_LONG));
}

// ---- 55250-55252, 55808, 55810 -------------------------------------------------------------

TEST_F(UserGroupsTest, GroupAndAuthorityGroupEditing) {
  const std::string svr = N().svr;
  auto groupFile = [&](const Rows& rows) { return RowsFile("member", rows); };
  auto prtcpFile = [&](const Rows& rows) { return RowsFile("usrgrpprtcp", rows); };
  // 55250: the reply in golden bytes with the new id; the participants
  // take it.
  const std::string reply = Raw(55250, Ann(), {U('R'), U(0), U(1)}, "",
                                {{true, groupFile({{"+", "memberid", "_new", "type", "R", "name", "Reviewers", "state",
                                                    "N", "svrid", svr}})},
                                 {true, prtcpFile({{"+", "usrgrpid", "_new", "prtcp", U1(), "prtcptype", "U"}})}});
  EXPECT_EQ(reply, U32(0) + Message(Str("S") + Str(New(1)))) << Output();
  // A role group belongs to no hierarchy, so both places between type and name are empty.
  EXPECT_EQ(Members("memberid = '" + New(1) + "'"), New(1) + "/R///Reviewers");
  EXPECT_EQ(Prtcps().find(New(1) + ">" + U1()) != std::string::npos, true) << Prtcps();
  struct Case {
    const char* what;
    std::uint32_t code;
    serdtcp::Caller who;
    std::vector<Item> items;
    std::vector<std::string> files;
    int ack;
  };
  // Ann holds the new role group for the rest of the test. The rename in the table and the
  // deletion by 55252 near the end need this lock, and Bob's change to its participants is refused
  // while she has it.
  Lock(New(1), N().ann, 'R');
  // These cases share one state and run in order. All are refusals but the rename to "Auditors2",
  // which is free since the fixture's authority group is named "Auditors"; that new name remains
  // for the check after the loop. "Reviewers" is taken by the group added above.
  const std::vector<Case> cases = {
      {"two rows in an added group file", 55250, Ann(), {U('G'), U(0), U(0)},
       {groupFile({{"+", "memberid", "_a", "type", "G", "name", "A"}, {"+", "memberid", "_b", "type", "G", "name", "B"}})},
       QZ_DB_INVALID_RECORD_COUNT},
      {"a taken name", 55250, Ann(), {U('R'), U(0), U(0)}, {groupFile({{"+", "memberid", "_a", "type", "R", "name",
                                                                         "Reviewers"}})},
       QZ_ERROR_DUPLICATED_GROUP_NAME},
      {"type H", 55250, Ann(), {U('H'), U(0), U(0)}, {groupFile({{"+", "memberid", "_a", "type", "H", "name", "H"}})},
       QZ_INVALID_VALUE},
      {"without full authority", 55250, Cy(), {U('R'), U(0), U(0)},
       {groupFile({{"+", "memberid", "_a", "type", "R", "name", "Other"}})}, QZ_UNAUTHORIZED_FULL_ACCESS},
      {"a rename of a group held by no one", 55251, Ann(), {U('G'), U(1), U(0)},
       {groupFile({{"=", "memberid", G1(), "=", "name", "Norte"}})}, QZ_NOT_CHECKOUT_USER},
      {"a rename onto another group's name", 55251, Ann(), {U('R'), U(1), U(0)},
       {groupFile({{"=", "memberid", New(1), "=", "name", "Auditors2"}})}, 0},
      {"a participant of a group not held", 55251, Bob(), {U('R'), U(0), U(1)},
       {prtcpFile({{"-", "usrgrpid", New(1), "prtcp", U1()}})}, QZ_NOT_CHECKOUT_USER},
      {"deleting nothing marked", 55252, Ann(), {U('R'), U(0)}, {groupFile({{"=", "memberid", New(1)}})},
       QZ_ERROR_NO_DATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = Snapshot();
    std::vector<std::pair<bool, std::string>> files;
    for (const std::string& f : c.files) files.emplace_back(true, f);
    const std::string got = Raw(c.code, c.who, c.items, "", files);
    // The reply is hexadecimal text, so the 32-bit acknowledgement is its first eight digits. What
    // may follow is ignored, which lets one comparison serve commands with different replies.
    EXPECT_EQ(got.substr(0, 8), U32(static_cast<std::uint32_t>(c.ack))) << got;
    if (c.ack != 0 || c.code == 55252) { EXPECT_EQ(Snapshot(), before); }
  }
  EXPECT_EQ(Members("memberid = '" + New(1) + "'"), New(1) + "/R///Auditors2");
  // 55808: an authority group with participants and folder grants; the
  // reply in golden bytes with the new id.
  const std::string fm = RowsFile("fldrmemberlist", {{"+", "svrid", svr, "fldrid", "130", "memberid", "_x", "type",
                                                      "A", "auth", "1"}});
  // The files follow in the order group, participants, folder grants, and the last two flags
  // announce the latter two. All three use the temporary id "_x", which has to be replaced in each
  // of them.
  const std::string added = Raw(55808, Ann(), {U(0), U(1), U(1)}, "",
                                {{true, groupFile({{"+", "memberid", "_x", "type", "A", "name", "Project leads",
                                                    "state", "N", "svrid", svr}})},
                                 {true, prtcpFile({{"+", "usrgrpid", "_x", "prtcp", U2(), "prtcptype", "U"}})},
                                 {true, fm}});
  const std::string ag = New(3);  // the refused additions above took id 2
  EXPECT_EQ(added, U32(0) + Message(Str("S") + Str(ag))) << Output();
  // The grant is stored under the assigned id, not under "_x", and keeps its type 'A'.
  EXPECT_EQ(One("select fldrid || '/' || type from fldrmemberlist where memberid = '" + ag + "'"), "130/A");
  // 55810: taking folder 130 away runs the project statements; the name
  // check is skipped when the name is not changed.
  Exec("insert into fldrlist (svrid, fldrid, type, inherittype, parentfldrid, name, prjid) values ('" + svr +
       "', 9001, 'P', 'N', 0, 'p', 9001)");
  // A grant on the project folder is added directly. The request below does not mention it, so its
  // disappearance can only come from the removal of folder 130.
  Exec("insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values ('" + svr + "', 9001, '" + ag +
       "', 'A', 1)");
  // The name is given without a second "=" before it, so it counts as a field that did not change.
  // "Auditors" belongs to A1, yet the command passes. The call after this one sends the same name
  // marked as changed and is refused.
  const std::string modified = Raw(
      55810, Ann(), {U(0), U(0), U(1)}, "",
      {{true, groupFile({{"=", "memberid", ag, "name", "Auditors"}})},
       {true, RowsFile("fldrmemberlist", {{"-", "svrid", svr, "fldrid", "130", "memberid", ag}})}});
  EXPECT_EQ(modified, Early(0)) << Output();
  // Two grants existed, on 130 and on 9001, and only the first was named in the file. A count of 0
  // shows that both are gone.
  EXPECT_EQ(One("select count(*) from fldrmemberlist where memberid = '" + ag + "'"), "0");
  EXPECT_EQ(Raw(55810, Ann(), {U(0), U(0), U(0)}, "",
                {{true, groupFile({{"=", "memberid", ag, "=", "name", "Auditors"}})}}),
            Early(QZ_ERROR_DUPLICATED_GROUP_NAME));
  // 55252 deletes the held role group.
  EXPECT_EQ(Raw(55252, Ann(), {U('R'), U(0)}, "", {{true, groupFile({{"-", "memberid", New(1)}})}}),
            Early(0));
  EXPECT_EQ(Members("memberid = '" + New(1) + "'"), "");
  EXPECT_TRUE(TempFiles().empty()) << ::testing::PrintToString(TempFiles());
}

// ---- 55253, 55254 --------------------------------------------------------------------------

TEST_F(UserGroupsTest, GroupChecksAndReads) {
  // U1 sits in G2 only, and A1 has the group G1 as a member. All inherited results below follow
  // from these two rows and the chain from G3 up to G1.
  Prtcp(G2(), U1());
  Prtcp(A1(), G1(), "G");
  struct Check {
    char type;
    std::string p1, p2;
    int ack;
  };
  // For type 'U' the second value is a user id, for 'G' a group name. The search covers the
  // hierarchy of the given group: asked about G1, the server finds U1 in G2 and the name "Harbour"
  // at G3, two levels down. Another letter is refused.
  for (const Check& c : std::vector<Check>{{'U', G1(), U1(), QZ_ERROR_USER_ALREADY_IN_HIERARCHY},
                                           {'U', G1(), U2(), 0},
                                           {'G', G1(), "Harbour", QZ_ERROR_DUPLICATED_GROUP_NAME},
                                           {'G', G1(), "Quay", 0},
                                           {'X', G1(), U1(), QZ_INVALID_VALUE}}) {
    SCOPED_TRACE(std::string(1, c.type) + c.p2);
    EXPECT_EQ(Raw(55253, Ann(), {U(static_cast<std::uint32_t>(c.type)), T(c.p1), T(c.p2)}),
              Early(static_cast<std::uint32_t>(c.ack)));
  }
  auto filter = [](const char* record, const std::string& keys) {
    return "<FILTER RECORD=\"" + std::string(record) + "\">" + keys + "</FILTER>";
  };
  auto key = [](const char* k, const std::string& v) {
    return "<KEY NAME=\"" + std::string(k) + "\" OPERATOR=\"E\" VALUE=\"" + v + "\"/>";
  };
  // This key has no VALUE attribute. Added to a filter, it asks for the lists with check-out
  // columns used below.
  const std::string noValue = "<KEY NAME=\"CHECKOUTUSERID\" OPERATOR=\"E\"/>";
  // Keeps only rows beginning with this process's prefix, since a read may also return rows of
  // other owners. Rows are split at white space, so a value containing a blank would break: "North
  // East" would lose its second word. The callers therefore read ids, or names of one word.
  auto mine = [](const std::string& rows) {
    std::istringstream in(rows);
    std::string out;
    for (std::string row; in >> row;) {
      if (row.rfind(Prefix(), 0) == 0) out += (out.empty() ? "" : " ") + row;
    }
    return out;
  };
  // The groups of a hierarchy being edited (2026): the one group locked
  // shows its lock, every other row empty check-out values.
  Lock(H1(), N().bob, 'H');
  // Bob's H1 and Ann's G2 lie on one line, a pair of locks 55258 would not grant. Written
  // directly, they let one read show that a group's row carries its own lock and not that of the
  // hierarchy above.
  Lock(G2(), N().ann, 'G');
  Reply r = Call(55254, Ann(), {T(filter("QZUserGroup", key("USERGROUPHIERARCHYID", H1()) + noValue)), U('R')});
  ASSERT_EQ(r.ack, 0) << Output();
  EXPECT_EQ(r.protocol, "C");
  // The order is by depth and not by id: the top groups G1 and G4 come first, then G2, then G3.
  EXPECT_EQ(mine(RawRows(r.files.at(0), dir_.path(), {"usrgrpid", "checkouttype", "checkoutuserid"})),
            G1() + "// " + G4() + "// " + G2() + "/G/" + N().ann + " " + G3() + "//");
  r = Call(55254, Ann(), {T(filter("QZUserGroup", key("USERGROUPHIERARCHYID", H1()) + noValue)), U('X')});
  ASSERT_EQ(r.ack, 0) << Output();
  // The XML form of the same read. The search text starts at the element UserGroup and ends with
  // the holder, so it also fixes the order of the fields in between.
  EXPECT_NE(r.files.at(0).find("<UserGroup><UsrGrpHID>" + H1() + "</UsrGrpHID><UsrGrpID>" + G2() +
                               "</UsrGrpID><ParentUsrGrpID>" + G1() + "</ParentUsrGrpID><Name>North East</Name>"
                               "<CheckOutType>G</CheckOutType><CheckOutUserID>" + N().ann + "</CheckOutUserID>"),
            std::string::npos)
      << r.files.at(0);
  // The hierarchies being edited (2021) with their holders; asked as 'Q',
  // a RAW file.
  r = Call(55254, Ann(), {T(filter("QZUserGroupHierarchy", noValue)), U('Q')});
  ASSERT_EQ(r.ack, 0) << Output();
  // Only H1 is held, so H2 must be absent. Ann's lock on G2 does not show either, as the list
  // contains hierarchies and their own locks.
  EXPECT_EQ(mine(RawRows(r.files.at(0), dir_.path(), {"usrgrphid", "checkouttype", "checkoutuserid"})),
            H1() + "/H/" + N().bob);
  // Inherited authority groups of a group below G1, and of its user.
  r = Call(55254, Ann(), {T(filter("QZAuthorityGroup", key("USERGROUPID", G3()) + key("INHERITTYPE", "GROUP"))), U('R')});
  ASSERT_EQ(r.ack, 0) << Output();
  EXPECT_EQ(RawRows(r.files.at(0), dir_.path(), {"authgrpid", "name"}), A1() + "/Auditors");
  // The same inheritance starting from a user: U1 is in G2, whose parent G1 belongs to A1.
  r = Call(55254, Ann(), {T(filter("QZAuthorityGroup", key("USERID", U1()) + key("INHERITTYPE", "USER"))), U('X')});
  ASSERT_EQ(r.ack, 0) << Output();
  EXPECT_NE(r.files.at(0).find(A1()), std::string::npos) << r.files.at(0);
  // The letter 'Q' was accepted for the hierarchies above but is refused for this list, so the
  // valid file types depend on the query.
  r = Call(55254, Ann(), {T(filter("QZAuthorityGroup", key("USERGROUPID", G3()) + key("INHERITTYPE", "GROUP"))), U('Q')});
  EXPECT_EQ(r.ack, QZ_INVALID_VALUE);
  EXPECT_TRUE(r.files.empty());
  // A plain list by the builder's id; a hostile name stays a value.
  r = Call(55254, Ann(), {T(filter("QZUserGroup", key("NAME", "Harb"))), U('R')});
  ASSERT_EQ(r.ack, 0) << Output();
  // "Harb" is only the beginning of the stored name, so the filter finds a group by part of its
  // name even with the operator "E".
  EXPECT_EQ(mine(RawRows(r.files.at(0), dir_.path(), {"memberid", "name"})), G3() + "/Harbour");
  r = Call(55254, Ann(), {T(filter("QZUserGroup", key("NAME", "x' or '1'='1"))), U('R')});
  EXPECT_EQ(r.ack, 0);
  EXPECT_EQ(mine(RawRows(r.files.at(0), dir_.path(), {"memberid", "name"})), "");
  // An empty filter names no query to run and gets its own code in the early form, without a file.
  EXPECT_EQ(Raw(55254, Ann(), {T(""), U('R')}), Early(QZ_NO_PARENT_QUERY));
  EXPECT_EQ(Raw(55254, {N().ann, "no-such-session"}, {T(filter("QZUserGroup", "")), U('R')}),
            Early(QZ_NO_SUCH_SESSION));
  EXPECT_TRUE(TempFiles().empty()) << ::testing::PrintToString(TempFiles());
}

}  // namespace

#include "user_groups_set_checkout.inc"
