// The LDAP commands of the folder service on a real qzserd, adapter and
// PostgreSQL with the LDAP-service stand-in (tests/peers/ldap_service in its
// directory mode; included by folder_checkout_test.cc, whose organisation
// fixture it extends): the requests 70601-70611 in golden bytes as the
// stand-in records them, the preview 55936, the directory objects 55906,
// the synchronisation 55900 with its lock, the support files 55902, and the
// import 55896 with real package files.
#pragma once

#include "common/runtime/string_crypt.h"
#include "server/folder/ldap_import.h"
#include "server/login/ldap_service.h"
#include "server/support/file_store.h"
#include "support/peer_process.h"

namespace {

namespace rec = qztest::rec;
using qzfolder::LDAPImportFile;

class LDAPTest : public OrganisationTest {
 protected:
  static std::string DirServer() { return Prefix() + "V01"; }
  static std::string Group() { return Prefix() + "901"; }
  static std::string Seed(unsigned long add) { return std::to_string(IdSeed() + add); }
  // Job-title ids of this process.
  static unsigned long JobSeed() { return 1500000000UL + static_cast<unsigned long>(getpid() % 100000) * 1000UL; }

  void DeleteRows() override {
    OrganisationTest::DeleteRows();
    Exec("delete from va_svr where svrid = '" + DirServer() + "'");
    Exec("delete from jobtitle where jobtitleid between '" + std::to_string(JobSeed()) + "' and '" +
         std::to_string(JobSeed() + 999) + "' or name like '" + Prefix() + "%'");
    Exec("delete from id where svrid = '" + N().svr + "'");
  }

  void Fixture() override {
    // The root of the organisation, which a package of kind 'O' locks: made
    // for these cases when missing, one case at a time.
    rootLock_ = std::make_unique<DbRowsLock>("ldap_root_rows");
    madeRoot_ = One("select count(*) from member where memberid = '" + std::string(kRoot) + "'") == "0";
    if (madeRoot_) {
      Exec("insert into member (memberid, name, type, state, parentdeptid) values ('" + std::string(kRoot) +
           "', 'Root', 'D', 'N', '" + std::string(kRoot) + "')");
    }
    OrganisationTest::Fixture();
    const std::string s = "'" + N().svr + "'";
    char enc[QZ_CRYPT_TEXT_SIZE] = "";
    ASSERT_EQ(EncryptLongString("bind-secret", enc), 0u);
    enc_ = enc;
    Exec("insert into va_svr (svrid, name, svctype, svrport, url, loginid, passwd, sslflag) values ('" + DirServer() +
         "', 'dir " + Prefix() + "', 'LDAP', 636, 'ldap.example', 'cn=bind', '" + enc_ + "', 'TRUE')");
    Exec("insert into member (memberid, name, type, state, svrid) values ('" + Group() + "', 'Crew', 'G', 'N', " + s + ")");
    Exec("insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + s + ", 104, '" + N().ann +
         "', 'U', " + D(AUTHID_FULL_ACCESS) + ")");
    Exec("insert into fldrlist (svrid, fldrid, type, inherittype, parentfldrid, name, prjid) values (" + s +
         ", 104, 'D', 'N', 0, 'user groups', 0)");
    Exec("insert into fldrmanagerlist (svrid, fldrid, managerid, managertype, auth) values (" + s + ", 104, '" +
         N().ann + "', 'U', " + D(AUTHID_FOLDER_SUBFOLDER_CREATE) + ")");
    // Bob may take the organisation tree from Ann.
    Exec("insert into fldrmanagerlist (svrid, fldrid, managerid, managertype, auth) values (" + s + ", 103, '" +
         N().bob + "', 'U', " + D(AUTHID_FOLDER_SUBFOLDER_CREATE) + ")");
    Exec("insert into id (svrid, keystr, lastid) values (" + s + ", 'JobTitleID', " + std::to_string(JobSeed()) + ")");
    ldap_ = std::make_unique<qztest::DirPeer>("ldap_service");
    ASSERT_NE(ldap_->port(), 0);
  }

  std::string ExtraServerIni() const override {
    return OrganisationTest::ExtraServerIni() + "[QZLDPEXE]\nServerIP=127.0.0.1\nServerPort=" +
           std::to_string(ldap_ ? ldap_->port() : 1) + "\n";
  }

  void TearDown() override {
    OrganisationTest::TearDown();
    ldap_.reset();
    if (madeRoot_) Exec("delete from member where memberid = '" + std::string(kRoot) + "'");
    rootLock_.reset();
  }

  // The requests the stand-in recorded since the last call (REQ lines).
  std::vector<std::string> Requests() {
    std::vector<std::string> out;
    for (const std::string& l : ldap_->Taken()) {
      if (l.rfind("REQ ", 0) == 0) out.push_back(l);
    }
    return out;
  }
  // The session part every request of the folder service starts with.
  static std::string Who() { return rec::T(N().annKey) + rec::T(N().ann) + rec::T("127.0.0.1"); }

  bool NoTempFiles() { return qztest::WaitFor([&] { return Left().empty(); }); }

  std::unique_ptr<qztest::DirPeer> ldap_;
  std::unique_ptr<DbRowsLock> rootLock_;
  bool madeRoot_ = false;
  std::string enc_;
};

// Every request of the client in golden bytes as the stand-in records it,
// and the replies of 55936, 55906, 55900 and 55902.
TEST_F(LDAPTest, RequestsAndRepliesInGoldenBytes) {
  ldap_->Set("file.70611", "<preview n='1'/>");
  ldap_->Set("file.70607", "<objects/>");
  EXPECT_EQ(Raw(55936, Ann(), {T(DirServer()), T("ou=People"), T("cn mail"), T("(cn=*)"), U(25)}),
            U32(0) + Message(Str("C")) + PlainFile("<preview n='1'/>"));
  // 55906 sends the bind password deciphered; the preview the stored one.
  EXPECT_EQ(Raw(55906, Ann(), {T("dir.host"), U(389), T("cn=admin"), T(enc_), T("dc=example")}),
            U32(0) + Message(Str("C")) + PlainFile("<objects/>"));
  ldap_->Set("unit.PKG1", "9000000000 O");
  EXPECT_EQ(Raw(55900, Ann(), {T(N().svr), T("PKG1"), T("dirpass")}), U32(0) + Message(U32(0)));
  EXPECT_EQ(Raw(55902, Ann(), {T(N().svr), T("PKG1")}), U32(0) + Message(U32(0)));
  const std::vector<std::string> want = {
      rec::Request("70611", {Who(), rec::T("ldap.example"), rec::U(636), rec::T("cn=bind"), rec::T(enc_),
                             rec::T("TRUE"), rec::T("ou=People"), rec::T("cn mail"), rec::T("(cn=*)"), rec::U(25)}),
      rec::Request("70607", {Who(), rec::T("dir.host"), rec::U(389), rec::T("cn=admin"), rec::T("bind-secret"),
                             rec::T("dc=example")}),
      rec::Request("70601", {Who(), rec::T(N().svr), rec::T("PKG1")}),
      rec::Request("70602", {Who(), rec::T(N().svr), rec::T("PKG1"), rec::T("dirpass")}),
      rec::Request("70605", {Who(), rec::T(N().svr), rec::T("PKG1")}),
  };
  EXPECT_EQ(Requests(), want);
  // 70609, the scheduler's request, from the client itself.
  EXPECT_EQ(qzldap::_synchronizeLDAPbyScheduler("127.0.0.1", static_cast<ULONG>(ldap_->port()), 17), 0u);
  ldap_->Set("ack.70609.18", "18300");
  EXPECT_EQ(qzldap::_synchronizeLDAPbyScheduler("127.0.0.1", static_cast<ULONG>(ldap_->port()), 18), 18300u);
  EXPECT_EQ(Requests(), (std::vector<std::string>{rec::Request("70609", {rec::U(17)}),
                                                   rec::Request("70609", {rec::U(18)})}));
  // A unit id longer than its field is refused, never cut.
  ldap_->Set("unit.PKG2", "90000000001 O");
  char unit[11] = "";
  ULONG kind = 0;
  EXPECT_EQ(qzldap::_getTargetOrgUnitID("127.0.0.1", static_cast<ULONG>(ldap_->port()), {"k", "u", "i"}, "s", "PKG2",
                                        unit, &kind),
            static_cast<std::uint32_t>(QZ_NET_DATA_TOO_LONG));
  // Neither password reaches the server's log.
  const std::string log = Logs();
  EXPECT_EQ(log.find("bind-secret"), std::string::npos);
  EXPECT_EQ(log.find("dirpass"), std::string::npos);
  EXPECT_TRUE(NoTempFiles()) << ::testing::PrintToString(Left());
}

// (stand-in answer, caller, locks held) -> code, reply, requests sent,
// locks after, for the four commands.
TEST_F(LDAPTest, CommandsAsATable) {
  const std::string root = kRoot, ann = N().ann, bob = N().bob;
  ldap_->Set("file.70611", "p");
  ldap_->Set("file.70607", "o");
  ldap_->Set("unit.PO", "9000000000 O");
  ldap_->Set("unit.PG", Group() + " G");
  ldap_->Set("unit.PH", Group() + " H");
  ldap_->Set("unit.PX", Group() + " 88");
  ldap_->Set("ack.70602.PR", "18256");
  ldap_->Set("ack.70601.PT", "18255");
  ldap_->Set("ack.70611", "18256");
  ldap_->Set("ack.70605.PR", "18300");
  struct Case {
    const char* what;
    std::uint32_t code;
    serdtcp::Caller who;
    std::vector<Item> items;
    std::string reply;
    std::vector<std::string> sent;  // command codes of the requests
  };
  // A failed method's reply: the code, then a message without items.
  const std::string none = "0000000400000000";
  const std::vector<Case> cases = {
      {"preview: filter NULL", 55936, Ann(), {T(DirServer()), T("b"), T("a"), T("NULL"), U(1)}, Early(QZ_INVALID_VALUE), {}},
      {"preview: unknown server", 55936, Ann(), {T("NOSUCHSVR"), T("b"), T("a"), T(""), U(1)}, Early(QZ_NO_SUCH_ENTRY), {}},
      {"preview: no rights on 103", 55936, Cy(), {T(DirServer()), T("b"), T("a"), T(""), U(1)},
       Early(QZ_UNAUTHORIZED_FULL_ACCESS), {}},
      {"preview: refused by the service", 55936, Ann(), {T(DirServer()), T("b"), T("a"), T(""), U(1)}, Early(18256),
       {"70611"}},
      {"objects: no rights on 103", 55906, Cy(), {T("h"), U(1), T("l"), T(enc_), T("b")},
       U32(QZ_UNAUTHORIZED_FULL_ACCESS) + none, {}},
      {"objects: a bad session", 55906, {ann, "no-such-session"}, {T("h"), U(1), T("l"), T(enc_), T("b")},
       U32(QZ_NO_SUCH_SESSION), {}},
      {"sync: no rights on 103", 55900, Cy(), {T(N().svr), T("PO"), T("x")}, U32(QZ_UNAUTHORIZED_FULL_ACCESS) + none, {}},
      {"sync: the target refused", 55900, Ann(), {T(N().svr), T("PT"), T("x")}, U32(18255) + none, {"70601"}},
      {"sync: the run refused", 55900, Ann(), {T(N().svr), T("PR"), T("x")}, U32(18256) + none, {"70601", "70602"}},
      {"sync: a user group", 55900, Ann(), {T(N().svr), T("PG"), T("x")}, U32(0) + Message(U32(0)), {"70601", "70602"}},
      {"sync: a hierarchy kind", 55900, Ann(), {T(N().svr), T("PH"), T("x")}, U32(0) + Message(U32(0)), {"70601", "70602"}},
      {"sync: no lock kind", 55900, Ann(), {T(N().svr), T("PX"), T("x")}, U32(0) + Message(U32(0)), {"70601", "70602"}},
      {"support files", 55902, Ann(), {T(N().svr), T("PO")}, U32(0) + Message(U32(0)), {"70605"}},
      {"support files: refused", 55902, Ann(), {T(N().svr), T("PR")}, U32(18300) + none, {"70605"}},
      {"support files: no rights", 55902, Cy(), {T(N().svr), T("PO")}, U32(QZ_UNAUTHORIZED_FULL_ACCESS) + none, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Raw(c.code, c.who, c.items), c.reply);
    std::vector<std::string> sent;
    for (const std::string& r : Requests()) sent.push_back(r.substr(4, 10));
    std::vector<std::string> want;
    for (const std::string& w : c.sent) want.push_back(qztest::Hex(w));
    EXPECT_EQ(sent, want);
    EXPECT_EQ(OrgRows(), "");
    EXPECT_EQ(One("select count(*) from checkout where svrid = '" + N().svr + "' and type = 'G'"), "0");
  }

  // The service refusing the next request on demand: refused once, then
  // served.
  ldap_->Set("refuse", "1 18256");
  EXPECT_EQ(Raw(55902, Ann(), {T(N().svr), T("PO")}), U32(18256) + none);
  EXPECT_EQ(Raw(55902, Ann(), {T(N().svr), T("PO")}), U32(0) + Message(U32(0)));
  EXPECT_EQ(Requests().size(), 2u);

  // The lock exists during 70602 only: held while the service works, gone
  // after, also when the service refuses; taken away by a forced check-out
  // it stays with its new holder.
  struct Held {
    std::string pkg;
    bool force;
    std::string during, after;
    std::uint32_t ack;
  };
  for (const Held& h : std::vector<Held>{{"PO", false, root + ":" + ann, "", 0},
                                         {"PR", false, root + ":" + ann, "", 18256},
                                         {"PO", true, root + ":" + ann, root + ":" + bob, 0}}) {
    SCOPED_TRACE(h.pkg + (h.force ? " forced" : ""));
    ldap_->Set("gate.70602", "");
    std::string reply;
    std::thread t([&] { reply = Raw(55900, Ann(), {T(N().svr), T(h.pkg), T("x")}); });
    EXPECT_TRUE(qztest::WaitFor([&] { return ldap_->Has("waiting.70602"); }, std::chrono::seconds(30)));
    EXPECT_EQ(OrgRows(), h.during);
    if (h.force) {
      EXPECT_EQ(Call(55170, Bob(), Org('F', root)).ack, 0);
    }
    ldap_->Unset("gate.70602");
    t.join();
    EXPECT_EQ(reply, h.ack == 0 ? U32(0) + Message(U32(0)) : U32(h.ack) + none);
    EXPECT_EQ(OrgRows(), h.after);
    Exec("delete from checkout where svrid = '" + N().svr + "'");
    Requests();
  }
  // The user group's lock during 70602.
  ldap_->Set("gate.70602", "");
  std::thread t([&] { Raw(55900, Ann(), {T(N().svr), T("PG"), T("x")}); });
  EXPECT_TRUE(qztest::WaitFor([&] { return ldap_->Has("waiting.70602"); }, std::chrono::seconds(30)));
  EXPECT_EQ(One("select string_agg(trim(nodeid) || ':' || memberid, ' ') from checkout where svrid = '" + N().svr +
                "' and type = 'G'"),
            Group() + ":" + ann);
  ldap_->Unset("gate.70602");
  t.join();
  EXPECT_EQ(One("select count(*) from checkout where svrid = '" + N().svr + "' and type = 'G'"), "0");
  EXPECT_TRUE(NoTempFiles()) << ::testing::PrintToString(Left());
}

// 55896 with real package files: rows added, changed and dropped with their
// log lines, the id map in golden bytes, job titles reused and added, the
// default group's participations, the status file gone; refusals.
TEST_F(LDAPTest, ImportOfPackageFiles) {
  const std::string svr = N().svr, t = Dept('T'), m = Dept('M'), s = Dept('S');
  const std::string clerk = std::to_string(JobSeed() - 5);
  Exec("insert into jobtitle (jobtitleid, name, disporder) values ('" + clerk + "', '" + Prefix() + "Clerk', 7)");
  Exec("insert into member (memberid, name, type, state, svrid, deptid, deptname, loginid) values ('" + Seed(900) +
       "', 'Old', 'U', 'N', '" + svr + "', '" + s + "', 'Side', '" + Prefix() + "old')");
  const std::string fid = "F" + Prefix();
  const std::string depts = RowsFile("member", {
      // A child listed before its new parent.
      {"+", "memberid", "_DEPT2", "name", "Child", "type", "D", "svrid", svr, "parentdeptid", "_DEPT1", "ldapdn", "ou=child"},
      {"+", "memberid", "_DEPT1", "name", "NewTop", "type", "D", "svrid", svr, "parentdeptid", t, "ldapdn", "ou=new"},
      {"+", "memberid", "_DEPT3", "name", "Lost", "type", "D", "svrid", svr, "parentdeptid", "_DEPT9", "ldapdn", "ou=lost"},
      {"+", "memberid", "_DEPT4", "name", "Loop", "type", "D", "svrid", svr, "parentdeptid", "_DEPT4", "ldapdn", "ou=loop"},
      {"=", "memberid", s, "=", "name", "Side2", "ldapdn", "ou=side"},
      // M takes the name its sibling S has in the database.
      {"=", "memberid", m, "=", "name", "Side", "ldapdn", "ou=mid"},
  });
  const std::string job = Prefix() + "Engineer";
  const std::string users = RowsFile("member", {
      {"+", "memberid", "_USER1", "name", "U1", "type", "U", "svrid", svr, "deptid", "_DEPT1", "passwd", "p1",
       "loginid", Prefix() + "u1", "jobtitlename", job, "ldapdn", "cn=u1"},
      {"+", "memberid", "_USER2", "name", "U2", "type", "U", "svrid", svr, "deptid", m, "passwd", "p2", "loginid",
       Prefix() + "u2", "jobtitlename", job, "ldapdn", "cn=u2"},
      {"+", "memberid", "_USER3", "name", "U3", "type", "U", "svrid", svr, "deptid", "", "passwd", "p3", "loginid",
       Prefix() + "u3", "ldapdn", "cn=u3"},
      {"+", "memberid", "_USER4", "name", "U4", "type", "U", "svrid", svr, "deptid", m, "passwd", "", "loginid",
       Prefix() + "u4", "ldapdn", "cn=u4"},
      {"+", "memberid", "_USER5", "name", "U5", "type", "U", "svrid", svr, "deptid", m, "passwd", "p5", "loginid",
       Prefix() + "u5", "jobtitlename", Prefix() + "Clerk", "ldapdn", "cn=u5"},
      {"+", "memberid", "_USER6", "name", "U6", "type", "U", "svrid", svr, "deptid", m, "passwd", "p6", "loginid",
       Prefix() + "u6", "jobtitlename", Prefix() + "clerk", "ldapdn", "cn=u6"},
  });
  std::vector<Item> items = {T(svr), U(0), T(t), U(1), T(Group()), T(fid), U(1), U(1)};
  const std::string reply = Raw(55896, Ann(), items, "", {{true, depts}, {true, users}});
  // New ids: the departments in row order (the lost one and the loop are
  // dropped; the lost one keeps its entry), then the users.
  auto pair = [](const std::string& a, const std::string& b) {
    std::string r = a, n = b;
    r.resize(11, '\0');
    n.resize(11, '\0');
    return qztest::Hex(r + n);
  };
  const std::string entries = pair("_DEPT2", Seed(1)) + pair("_DEPT1", Seed(2)) + pair("_DEPT3", Seed(3)) +
                              pair("_USER1", Seed(4)) + pair("_USER2", Seed(5)) + pair("_USER5", Seed(6)) +
                              pair("_USER6", Seed(7));
  EXPECT_EQ(reply, U32(0) + Message(Str("I") + U32(7) + U32(7 * 22) + entries));
  auto member = [&](const std::string& id) {
    return One("select coalesce(max(name || '/' || coalesce(trim(parentdeptid), '') || '/' || coalesce(trim(deptid), '') "
               "|| '/' || coalesce(trim(jobtitleid), '') || '/' || coalesce(deptname, '')), '-') from member where "
               "memberid = '" + id + "'");
  };
  const std::string eng = One("select coalesce(max(trim(jobtitleid)), '-') from jobtitle where name = '" + job + "'");
  const std::string lower =
      One("select coalesce(max(trim(jobtitleid)), '-') from jobtitle where name = '" + Prefix() + "clerk'");
  EXPECT_EQ(eng, std::to_string(JobSeed() + 1));
  EXPECT_EQ(lower, std::to_string(JobSeed() + 2));
  EXPECT_EQ(One("select disporder from jobtitle where jobtitleid = '" + lower + "'"), "9");
  EXPECT_EQ(member(Seed(1)), "Child/" + Seed(2) + "///");
  EXPECT_EQ(member(Seed(2)), "NewTop/" + t + "///");
  EXPECT_EQ(member(Seed(3)), "-");
  EXPECT_EQ(member(s), "Side2/" + t + "///");
  EXPECT_EQ(member(m), "Middle/" + t + "///");
  // A new user holds the name of the new department he joins.
  EXPECT_EQ(member(Seed(4)), "U1//" + Seed(2) + "/" + eng + "/NewTop");
  // M keeps its name, which its users' rows now hold too.
  EXPECT_EQ(member(Seed(5)), "U2//" + m + "/" + eng + "/Middle");
  EXPECT_EQ(member(Seed(6)), "U5//" + m + "/" + clerk + "/Middle");
  EXPECT_EQ(member(Seed(7)), "U6//" + m + "/" + lower + "/Middle");
  EXPECT_EQ(member(Seed(900)), "Old//" + s + "//Side2");
  EXPECT_NE(One("select passwd from member where memberid = '" + Seed(4) + "'"), "p1");
  EXPECT_EQ(One("select string_agg(trim(prtcp) || ':' || prtcptype || checksub || disporder, ' ' order by prtcp) from "
                "usrgrpprtcp where usrgrpid = '" + Group() + "'"),
            Seed(4) + ":UF100 " + Seed(5) + ":UF100 " + Seed(6) + ":UF100 " + Seed(7) + ":UF100");
  // The logs: errors with their DNs, successes; the status file gone.
  const std::string err = qztest::ReadFile(LDAPImportFile(fid.c_str(), "err"));
  for (const std::string& line : std::vector<std::string>{
           std::string("\"ou=lost\" \"Old dept's ParentDeptID is not in DeptIDs (1225)\""),
        "\"ou=loop\" \"ParentDeptID(_DEPT4) is same with my MemberID. (5906)\"",
        "\"ou=mid\" \"There is same DeptName[Side] (1312)\"", "\"cn=u3\" \"The 'DeptID' for 'MemberID(_USER3) is missing\"",
        "\"cn=u4\" \"There are user whose password is null. (3105)\""}) {
    EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
  }
  const std::string log = qztest::ReadFile(LDAPImportFile(fid.c_str(), "log"));
  for (const char* dn : {"ou=child", "ou=new", "ou=side", "cn=u1", "cn=u2", "cn=u5", "cn=u6"}) {
    EXPECT_NE(log.find(std::string("\"") + dn + "\" \"Success\""), std::string::npos) << dn << "\n" << log;
  }
  EXPECT_FALSE(fs::exists(LDAPImportFile(fid.c_str(), "rst")));
  EXPECT_EQ(OrgRows(), "");

  // Refusals: each leaves its line, no status file, no lock, nothing saved.
  struct Refusal {
    const char* what;
    serdtcp::Caller who;
    std::string dept, file;
    ULONG flag;
    std::string locks;  // held before (node:holder)
    std::uint32_t code;
    std::string line;
  };
  for (const Refusal& r : std::vector<Refusal>{
           {"no rights", Cy(), t, fid, 1, "", QZ_UNAUTHORIZED_FULL_ACCESS,
            "You[" + N().cy + "] don't have management authority for organization chart."},
           {"the department held by another", Ann(), t, fid, 1, t + ":" + N().bob, QZ_ERROR_ALREADY_CHECKOUT,
            "CheckOut Failed for this departmentID[" + t + "]..."},
           {"a change outside the subtree", Ann(), m, fid, 1, "", QZ_NOT_CHECKOUT_USER,
            "Folder[" + s + "] is not checked out. (1280)"},
           {"a file id with a path", Ann(), t, "../x", 1, "", QZ_INVALID_VALUE, ""},
       }) {
    SCOPED_TRACE(r.what);
    Exec("delete from checkout where svrid = '" + svr + "'");
    if (!r.locks.empty()) Lock(r.locks.substr(0, 10), r.locks.substr(11));
    const std::string again = RowsFile("member", {{"=", "memberid", s, "=", "name", "Side3", "ldapdn", "ou=side"}});
    EXPECT_EQ(Raw(55896, r.who, {T(svr), U(0), T(r.dept), U(r.flag), T(""), T(r.file), U(1), U(0)}, "", {{true, again}}),
              Early(r.code));
    EXPECT_EQ(member(s), "Side2/" + t + "///");
    EXPECT_EQ(OrgRows(), r.locks);
    if (!r.line.empty()) {
      EXPECT_NE(qztest::ReadFile(LDAPImportFile(r.file.c_str(), "err")).find(r.line), std::string::npos);
      EXPECT_FALSE(fs::exists(LDAPImportFile(r.file.c_str(), "rst")));
    }
  }
  // A save that fails inside the transaction (the next job-title id is
  // taken already): nothing of the batch stays, the lock and the status file
  // are gone, the reply is the database's code.
  Exec("delete from checkout where svrid = '" + svr + "'");
  Exec("insert into jobtitle (jobtitleid, name, disporder) values ('" + std::to_string(JobSeed() + 3) + "', '" +
       Prefix() + "Taken', 0)");
  const std::string depts2 = RowsFile("member", {{"+", "memberid", "_DEPT1", "name", "Later", "type", "D", "svrid", svr,
                                                  "parentdeptid", t, "ldapdn", "ou=later"}});
  const std::string users2 = RowsFile("member", {{"+", "memberid", "_USER1", "name", "U7", "type", "U", "svrid", svr,
                                                  "deptid", "_DEPT1", "passwd", "p7", "loginid", Prefix() + "u7",
                                                  "jobtitlename", Prefix() + "Pilot", "ldapdn", "cn=u7"}});
  const std::string failed = Raw(55896, Ann(), items, "", {{true, depts2}, {true, users2}});
  EXPECT_NE(failed.substr(0, 8), U32(0));
  EXPECT_EQ(failed.substr(8), Early(0).substr(8));
  EXPECT_EQ(One("select count(*) from member where name in ('Later', 'U7') and svrid = '" + svr + "'"), "0");
  EXPECT_EQ(One("select count(*) from jobtitle where name = '" + Prefix() + "Pilot'"), "0");
  EXPECT_EQ(OrgRows(), "");
  EXPECT_FALSE(fs::exists(LDAPImportFile(fid.c_str(), "rst")));

  // Both files without rows: checked out and in again, an empty map.
  Exec("delete from checkout where svrid = '" + svr + "'");
  const std::string empty1 = RowsFile("member", {}), empty2 = RowsFile("member", {});
  EXPECT_EQ(Raw(55896, Ann(), items, "", {{true, empty1}, {true, empty2}}), U32(0) + Message(Str("I") + U32(0)));
  EXPECT_EQ(OrgRows(), "");
  EXPECT_TRUE(NoTempFiles()) << ::testing::PrintToString(Left());
  fs::remove_all(std::string(GetWebStorePath()) + "/vistrels/ldap/log");
}

}  // namespace
