// The administration commands of the folder service (object code 55) of a
// real qzserd on the real adapter and PostgreSQL, over TCP: members'
// calendars (55827-55829) as the deadlines then read them, terminology files
// (55818 without a login, 55820 under its lock, an upload beside downloads),
// object presence and deletability (55825, 55342, 55261), single-sign-on
// entries and the Kerberos preference (55801, 55802, 55882), the test of an
// outside server against the outside-system peer (55729), outside servers
// and the server registry (55728, 55350), settings files (55103, 55180,
// 55280, 55281), folder members (55270) and job titles (55260). No received
// or result file stays behind.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/qzsa.h"
#include "common/runtime/cipher_keys.h"
#include "common/runtime/file_type.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/password_hash.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/string_crypt.h"
#include "db_rows_lock.h"
#include "serd_fixture.h"
#include "serd_tcp_fixture.h"
#include "server/query/folder_auth.h"
#include "support/peer_process.h"
#include "support/qztest.h"

namespace {

namespace fs = std::filesystem;

using Names = serdtest::MemberNames;
const Names& N() {
  static const Names n = serdtest::MakeMemberNames('M');
  return n;
}
std::string D(unsigned long v) { return std::to_string(v); }
std::string Q(const std::string& s) { return "'" + s + "'"; }

using serdtest::Item;
using serdtest::T;
Item U(std::uint32_t v) { return serdtest::N(v); }
using serdtcp::hex::U32;

// The first id the counters of this program's server hand out after.
unsigned long Base() { return static_cast<unsigned long>(getpid() % 1000000) * 100; }
std::string Id10(unsigned long v) {
  char b[16];
  std::snprintf(b, sizeof b, "%010lu", v);
  return b;
}
// Names of this program's outside servers, job titles and files.
std::string Tag(const std::string& s) { return "fa" + D(static_cast<unsigned long>(getpid())) + s; }

class FolderAdminTest : public SerdCmdTest {
 protected:
  std::string ServerID() const override { return N().svr; }
  std::string ExtraServerIni() const override {
    return "[Notify]\nProtocol=TCP\n[system]\nLEAVE_LOG_FILE=" + dir_.file("qz.log") +
           "\nTOTAL_MAX_COUNT_PER_ROWSET=777rows\n";
  }

  void DeleteRows() override {
    const Names& n = N();
    const std::string in = "(" + Q(n.ann) + ", " + Q(n.bob) + ", " + Q(n.cy) + ")";
    serdtcp::DeleteServerRows(conn_, n.svr, {"checkout", "fldrlist", "fldrmemberlist", "id", "apptmplt", "procdef",
                                             "drlvntdataval"});
    Exec("delete from ldapauditinfo where packageid = " + Q(Id10(Base() + 77)));
    Exec("delete from vistrellist where name like " + Q(Tag("%")));
    Exec("delete from calhead where memberid in " + in);
    Exec("delete from membercal where memberid in " + in);
    Exec("delete from sso where memberid in " + in);
    Exec("delete from va_svr where name like " + Q(Tag("%")));
    Exec("delete from jobtitle where name like " + Q(Tag("%")));
    Exec("update member set jobtitleid = null where memberid in " + in);
    serdtcp::DeleteMembers(conn_, {n.ann, n.bob, n.cy});
  }

  // Ann and Cy administer: every right on the organisation (103), system
  // (109) and terminology (114) folders, and through GrantObjectFolders on
  // those of the objects and form web services (117), the LDAP settings
  // (120) and the second system folder (112). Bob is an ordinary member.
  // The counters of the server start at this program's own block.
  void Fixture() override {
    const Names& n = N();
    serdtcp::PutMember(conn_, n.svr, n.ann, "Ann", n.annKey);
    serdtcp::PutMember(conn_, n.svr, n.bob, "Bob", n.bobKey);
    serdtcp::PutMember(conn_, n.svr, n.cy, "Cy", n.cyKey);
    for (int f : {103, 109, 114}) {
      Exec("insert into fldrlist (svrid, fldrid, type, inherittype, parentfldrid, name, prjid) values (" + Q(n.svr) +
           ", " + D(f) + ", 'D', 'N', 0, 'f" + D(f) + "', 0)");
      for (const std::string& who : {n.ann, n.cy}) {
        Exec("insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + Q(n.svr) + ", " + D(f) +
             ", " + Q(who) + ", 'U', " + D(AUTHID_FULL_ACCESS) + ")");
      }
    }
    GrantObjectFolders();
    for (const char* key : {"ExtSvrID", "JobTitleID", "VistrelListID"}) {
      Exec("insert into id (svrid, keystr, lastid) values (" + Q(n.svr) + ", '" + key + "', " + D(Base()) + ")");
    }
  }

  // Every right on the folders of the objects (117), of the LDAP settings
  // (120) and the second system folder (112), for Ann and Cy.
  void GrantObjectFolders() {
    const Names& n = N();
    for (int f : {112, 117, 120}) {
      Exec("insert into fldrlist (svrid, fldrid, type, inherittype, parentfldrid, name, prjid) values (" + Q(n.svr) +
           ", " + D(f) + ", 'D', 'N', 0, 'f" + D(f) + "', 0)");
      for (const std::string& m : {n.ann, n.cy}) {
        Exec("insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + Q(n.svr) + ", " + D(f) +
             ", " + Q(m) + ", 'U', " + D(AUTHID_FULL_ACCESS) + ")");
      }
    }
  }

  serdtcp::Caller Ann() const { return {N().ann, N().annKey}; }
  serdtcp::Caller Bob() const { return {N().bob, N().bobKey}; }
  serdtcp::Caller Cy() const { return {N().cy, N().cyKey}; }
  static serdtcp::Caller Stranger() { return {N().ann, "no-such-session"}; }

  // A command with the client form's session block; compressed files.
  serdtcp::Reply Call(std::uint32_t code, const serdtcp::Caller& who, const std::vector<Item>& items,
                      const std::vector<serdtcp::Upload>& files = {}) {
    return serdtcp::Engine(port_, code, {N().svr, who.usr, who.session}, items, dir_.path(), files, "cccc", "", false);
  }
  // A command without a session block.
  serdtcp::Reply Bare(std::uint32_t code, const std::vector<Item>& items) {
    auto net = serdtest::Connect(port_, "127.0.0.1", 60);
    if (!net) return {};
    net->SendCommand(code);
    for (const Item& i : items) i.isNumber ? net->SendULONG(i.u) : net->SendLPSBYTE(i.s.c_str());
    if (net->RealSendData() != 0) return {};
    serdtcp::Reply r = serdtcp::ReadEngineReply(*net, dir_.path(), "cccccccc");
    net->SocketClose();
    return r;
  }
  static serdtcp::Upload Up(const std::string& path) { return {true, path}; }
  std::string Logs() {
    std::string log;
    for (const auto& e : fs::directory_iterator(dir_.path())) {
      const std::string name = e.path().filename().string();
      if (name.rfind("qz", 0) == 0 && name.find(".log") != std::string::npos) log += qztest::ReadFile(e.path());
    }
    return log + Output();
  }
  std::string Rows(const std::string& sql) { return One("select coalesce(string_agg(x, ' '), '') from (" + sql + ") q"); }
  std::string Enc(const std::string& plain) {
    QZSetCipherKeyFile(dir_.file("dat/qzcipher.key").c_str());
    char out[QZ_CRYPT_TEXT_SIZE] = "";
    EXPECT_EQ(EncryptString(plain.c_str(), out), 0u);
    return out;
  }
  void TearDown() override {
    EXPECT_EQ(TempFiles(), std::vector<std::string>{});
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
};

// ---- calendars ---------------------------------------------------------------------------

TEST_F(FolderAdminTest, CalendarsSavedAreTheOnesDeadlinesUse) {
  const Names& n = N();
  // Bob's week: every day 09-17 in UTC; his Tuesday 3 March 2026 is free.
  std::vector<std::vector<std::string>> week;
  for (int d = 0; d <= 7; ++d) {
    week.push_back({"memberid", n.bob, "dayofweek", D(d), "daytype", "W", "tzname", "UTC", "sworktime1", "32400",
                    "eworktime1", "61200"});
  }
  const std::string head = RowsFile("calhead", week);
  const std::string cal = RowsFile("cal", {});
  const std::string days = RowsFile("membercal", {{"memberid", n.bob, "caldtime", "2026/03/03 00:00:00", "daytype", "H"}});
  auto endDate = [&](const std::string& id) {
    std::string rows;
    EXPECT_EQ(qztest::Psql(qztest::PgDsn(), "CALL sp_get_enddate(" + Q(id) + ", '2026/03/02 16:00:00', 7200, NULL)", &rows),
              "");
    while (!rows.empty() && (rows.back() == '\n' || rows.back() == ' ')) rows.pop_back();
    return rows;
  };
  const std::string byDefault = endDate(n.bob);

  // Another member's calendar, and the shared days, need the
  // organisation's rights.
  const std::string annsDays = RowsFile("membercal", {{"memberid", n.ann, "caldtime", "2026/03/03 00:00:00", "daytype", "H"}});
  const std::string shared = RowsFile("cal", {{"caldtime", "2031/06/10 00:00:00", "daytype", "H"}});
  serdtcp::Reply r = Call(55827, Bob(), {U(1), U(1), U(1)}, {Up(head), Up(cal), Up(annsDays)});
  EXPECT_EQ(r.ack, static_cast<int>(QZ_UNAUTHORIZED_FULL_ACCESS));
  EXPECT_EQ(r.protocol, "");
  EXPECT_EQ(Call(55827, Bob(), {U(1), U(1), U(1)}, {Up(head), Up(shared), Up(days)}).ack,
            static_cast<int>(QZ_UNAUTHORIZED_FULL_ACCESS));
  // Only two of the three files: nothing is saved.
  EXPECT_EQ(Raw(55827, Ann(), {U(1), U(0), U(1)}, "", {{true, head}, {true, days}}), Early(QZ_CANNOT_OPEN_FILE));
  EXPECT_EQ(One("select count(*) from calhead where memberid = " + Q(n.bob)), "0");
  r = Call(55827, Ann(), {U(1), U(1), U(1)}, {Up(head), Up(cal), Up(days)});
  ASSERT_EQ(r.ack, 0);
  EXPECT_EQ(r.protocol, "");
  EXPECT_EQ(One("select count(*) from calhead where memberid = " + Q(n.bob)), "8");
  // One hour on Monday, Tuesday free, one hour on Wednesday.
  EXPECT_EQ(endDate(n.bob), "2026/03/04 10:00:00");

  // A copy replaces the target's calendar; the copy is Cy's own to read.
  EXPECT_EQ(Call(55829, Cy(), {T(n.bob), T(n.cy)}).ack, 0);
  EXPECT_EQ(endDate(n.cy), "2026/03/04 10:00:00");
  EXPECT_EQ(Call(55829, Bob(), {T(n.bob), T(n.ann)}).ack, static_cast<int>(QZ_UNAUTHORIZED_FULL_ACCESS));
  EXPECT_EQ(One("select count(*) from calhead where memberid = " + Q(n.ann)), "0");
  // A copy is one transaction: when its last statement fails, the target
  // keeps the calendar it had.
  const std::string trigger = "qz_fa_fail_" + D(static_cast<unsigned long>(getpid()));
  ASSERT_EQ(qztest::Psql(qztest::PgDsn(),
                         "CREATE FUNCTION " + trigger + "() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                         "IF NEW.memberid = " + Q(n.ann) + " THEN RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END $$;"
                         "CREATE TRIGGER " + trigger + " BEFORE INSERT ON membercal FOR EACH ROW EXECUTE FUNCTION " +
                         trigger + "();"),
            "");
  Exec("insert into calhead (memberid, dayofweek) values (" + Q(n.ann) + ", '3')");
  EXPECT_NE(Call(55829, Ann(), {T(n.bob), T(n.ann)}).ack, 0);
  EXPECT_EQ(Rows("select memberid || dayofweek as x from calhead where memberid = " + Q(n.ann)), n.ann + "3");
  EXPECT_EQ(qztest::Psql(qztest::PgDsn(), "DROP TRIGGER " + trigger + " ON membercal; DROP FUNCTION " + trigger + "();"), "");
  Exec("delete from calhead where memberid = " + Q(n.ann));
  // So is a deletion: when the week cannot go, the special days stay.
  ASSERT_EQ(qztest::Psql(qztest::PgDsn(),
                         "CREATE FUNCTION " + trigger + "() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                         "IF OLD.memberid = " + Q(n.cy) + " THEN RAISE EXCEPTION 'refused'; END IF; RETURN OLD; END $$;"
                         "CREATE TRIGGER " + trigger + " BEFORE DELETE ON calhead FOR EACH ROW EXECUTE FUNCTION " +
                         trigger + "();"),
            "");
  EXPECT_NE(Call(55828, Cy(), {T(n.cy)}).ack, 0);
  EXPECT_EQ(qztest::Psql(qztest::PgDsn(), "DROP TRIGGER " + trigger + " ON calhead; DROP FUNCTION " + trigger + "();"), "");
  EXPECT_EQ(One("select count(*) from membercal where memberid = " + Q(n.cy)), "1");

  // Deletion: another member's needs the rights, one's own does not.
  EXPECT_EQ(Call(55828, Bob(), {T(n.cy)}).ack, static_cast<int>(QZ_UNAUTHORIZED_FULL_ACCESS));
  EXPECT_EQ(One("select count(*) from membercal where memberid = " + Q(n.cy)), "1");
  EXPECT_EQ(Call(55828, Bob(), {T(n.bob)}).ack, 0);
  EXPECT_EQ(One("select count(*) from calhead where memberid = " + Q(n.bob)) + One("select count(*) from membercal where memberid = " + Q(n.bob)), "00");
  EXPECT_EQ(endDate(n.bob), byDefault);

  // Replies of their own: a request that cannot be read is the
  // acknowledgement alone; a refused session the code and an empty string.
  const std::string tooLong(11, '1');
  struct Case {
    const char* what;
    std::uint32_t code;
    serdtcp::Caller who;
    std::vector<Item> items;
    std::string reply;
  } cases[] = {
      {"copy, unknown session", 55829, Stranger(), {T(n.bob), T(n.cy)}, Early(QZ_NO_SUCH_SESSION)},
      {"delete, unknown session", 55828, Stranger(), {T(n.bob)}, Early(QZ_NO_SUCH_SESSION)},
      {"copy, member id too long", 55829, Ann(), {T(tooLong), T(n.cy)}, U32(QZ_NET_DATA_TOO_LONG)},
      {"delete, member id missing", 55828, Ann(), {}, U32(QZ_NET_SHORT_MESSAGE)},
      {"update, flags missing", 55827, Ann(), {U(1)}, U32(QZ_NET_SHORT_MESSAGE)},
  };
  for (const Case& c : cases) EXPECT_EQ(Raw(c.code, c.who, c.items), c.reply) << c.what;
  EXPECT_EQ(One("select count(*) from membercal where memberid = " + Q(n.cy)), "1");
}

// ---- terminology ---------------------------------------------------------------------------

TEST_F(FolderAdminTest, TerminologyFilesWithoutALoginAndUnderTheirLock) {
  const Names& n = N();
  const std::string system = home_ + "/system";
  for (const auto& e : fs::directory_iterator(system)) {
    if (e.path().filename().string().rfind("terminology_", 0) == 0) fs::remove(e.path());
  }
  // A shipped default, copied on the first download; two of the system's.
  qztest::WriteFile(dir_.file("dat/terminology_de.xml"), "<de/>");
  qztest::WriteFile(system + "/terminology_en_US.xml", "<en_US/>");
  qztest::WriteFile(system + "/terminology_ko.xml", "<ko/>");
  stored_.insert(stored_.end(), {system + "/terminology_de.xml", system + "/terminology_en_US.xml",
                                 system + "/terminology_ko.xml", system + "/terminology_en.xml"});
  struct Case {
    const char* language;
    std::string protocol;
    std::vector<std::uint32_t> numbers;
    std::vector<std::string> texts, files;
  } cases[] = {
      {"all", "USCCC", {3}, {"de,en_US,ko"}, {"<de/>", "<en_US/>", "<ko/>"}},
      {"en", "USC", {1}, {"en_US"}, {"<en_US/>"}},
      {"xx", "US", {0}, {""}, {}},
  };
  for (const Case& c : cases) {
    const serdtcp::Reply r = Bare(55818, {T(c.language)});
    EXPECT_EQ(r.ack, 0) << c.language;
    EXPECT_EQ(r.protocol, c.protocol) << c.language;
    EXPECT_EQ(r.numbers, c.numbers) << c.language;
    EXPECT_EQ(r.texts, c.texts) << c.language;
    EXPECT_EQ(r.files, c.files) << c.language;
    EXPECT_EQ(TempFiles(), std::vector<std::string>{}) << c.language;
  }

  // The client library's download.
  char* locales = nullptr;
  char* paths = nullptr;
  unsigned long count = 0;
  ASSERT_EQ(SADownloadTerminology("127.0.0.1", port_, 1, "all", &locales, &paths, &count), 0u);
  ASSERT_EQ(count, 3ul);
  EXPECT_STREQ(locales, "de,en_US,ko");
  EXPECT_EQ(qztest::ReadFile(paths + 2 * SA_PATH_ENTRY), "<ko/>");
  for (unsigned long i = 0; i < count; ++i) ::unlink(paths + i * SA_PATH_ENTRY);
  VyFree(locales);
  VyFree(paths);

  const std::string upload = dir_.file("term.xml");
  qztest::WriteFile(upload, "<new/>");
  // The rights, then the lock ('Y' on the root), then a language that
  // names a file of the system directory.
  EXPECT_EQ(Call(55820, Bob(), {T("en")}, {Up(upload)}).ack, static_cast<int>(QZ_UNAUTHORIZED_FULL_ACCESS));
  EXPECT_EQ(Call(55820, Ann(), {T("en")}, {Up(upload)}).ack, static_cast<int>(QZ_NOT_CHECKOUT_USER));
  Exec("insert into checkout (svrid, type, nodeid, memberid, dtime) values (" + Q(n.svr) + ", 'Y', '9000000000', " +
       Q(n.ann) + ", '2026/01/01 00:00:00')");
  for (const char* bad : {"../escape", "a/b", ".."}) {
    const serdtcp::Reply r = Call(55820, Ann(), {T(bad)}, {Up(upload)});
    EXPECT_EQ(r.ack, static_cast<int>(QZ_INVALID_VALUE)) << bad;
    EXPECT_EQ(r.protocol, "") << bad;
  }
  EXPECT_FALSE(fs::exists(home_ + "/escape.xml"));
  EXPECT_FALSE(fs::exists(home_ + "/terminology_..xml"));
  serdtcp::Reply r = Call(55820, Ann(), {T("en")}, {Up(upload)});
  EXPECT_EQ(r.ack, 0);
  EXPECT_TRUE(r.message);
  EXPECT_EQ(qztest::ReadFile(system + "/terminology_en.xml"), "<new/>");
  EXPECT_EQ(qztest::ReadFile(system + "/terminology_en_US.xml"), "<en_US/>");

  // Uploads of two large files beside downloads of the same language: every
  // download is one of the files whole.
  const std::string a(1 << 20, 'a'), b(1 << 20, 'b');
  qztest::WriteFile(dir_.file("a.xml"), a);
  qztest::WriteFile(dir_.file("b.xml"), b);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 12; ++i) EXPECT_EQ(Call(55820, Ann(), {T("ko")}, {Up(dir_.file(i % 2 ? "b.xml" : "a.xml"))}).ack, 0);
    done = true;
  });
  int seen = 0;
  while (!done || seen < 3) {
    const serdtcp::Reply d = Bare(55818, {T("ko")});
    ASSERT_EQ(d.files.size(), 1u);
    EXPECT_TRUE(d.files[0] == a || d.files[0] == b || d.files[0] == "<ko/>") << d.files[0].size();
    ++seen;
  }
  writer.join();
}

// ---- presence and deletability ----------------------------------------------------------------

TEST_F(FolderAdminTest, PresenceAndDeletability) {
  const Names& n = N();
  Exec("insert into apptmplt (svrid, appid, orgappid, name, fldrid) values (" + Q(n.svr) + ", 7, 7, " + Q(Tag("app")) +
       ", 103)");
  Exec("insert into procdef (svrid, procdefid, orgprocdefid, name, fldrid) values (" + Q(n.svr) + ", 8, 8, 'd', 109)");
  Exec("insert into jobtitle (jobtitleid, name) values (" + Q(Id10(Base())) + ", " + Q(Tag("used")) + "), (" +
       Q(Id10(Base() + 99)) + ", " + Q(Tag("free")) + ")");
  Exec("update member set jobtitleid = " + Q(Id10(Base())) + " where memberid = " + Q(n.bob));
  auto filter = [](const std::string& record, const std::string& keys) {
    return "<FILTER RECORD=\"" + record + "\">" + keys + "</FILTER>";
  };
  auto key = [](const std::string& name, const std::string& value) {
    return "<KEY NAME=\"" + name + "\" OPERATOR=\"E\" VALUE=\"" + value + "\"/>";
  };
  const std::string nt = filter("QZSSOLists", key("USERID", n.bob));
  struct Presence {
    const char* what;
    std::string filter;
    int ack;
    std::vector<std::uint32_t> numbers;
  } presence[] = {
      {"application present", filter("QZAppDefinitions", key("NAME", Tag("app")) + key("FOLDERID", "103")), 0, {1}},
      {"application absent", filter("QZAppDefinitions", key("NAME", Tag("app")) + key("FOLDERID", "104")), 0, {0}},
      {"no NT entry", nt, 0, {0}},
      {"empty filter", "", static_cast<int>(QZ_NO_PARENT_QUERY), {}},
      {"record name without a query", filter("QZOther", key("NAME", "x")), static_cast<int>(QZ_INVALID_VALUE), {}},
  };
  for (const Presence& c : presence) {
    const serdtcp::Reply r = Call(55825, Bob(), {T(c.filter)});
    EXPECT_EQ(r.ack, c.ack) << c.what;
    EXPECT_EQ(r.protocol, c.ack == 0 ? "U" : "") << c.what;
    EXPECT_EQ(r.numbers, c.numbers) << c.what;
  }
  Exec("insert into sso (memberid, svcsvrid, svctype, loginid, logininfo) values (" + Q(n.bob) +
       ", 'NT_SSO_SVR', 'NT', 'bob', 'x')");
  EXPECT_EQ(Call(55825, Bob(), {T(nt)}).numbers, std::vector<std::uint32_t>{1});

  struct Deletable {
    const char* what;
    std::uint32_t code;
    std::vector<Item> items;
    int ack;
  } deletable[] = {
      {"folder with a definition", 55342, {T(filter("", key("FOLDERID", "109")))}, static_cast<int>(QZ_FOLDER_CANNOT_BE_DELETED)},
      {"empty folder", 55342, {T(filter("", key("FOLDERID", "114")))}, 0},
      // The answer of the trial deletion: Cy still holds folder rights.
      {"member with dependent rows", 55342, {T(filter("", key("MEMBERID", n.cy)))}, static_cast<int>(QZ_ERROR_NO_PARENT_FOLDER)},
      {"member", 55342, {T(filter("", key("MEMBERID", n.bob)))}, 0},
      {"job title in use", 55342, {T(filter("", key("JOBTITLEID", Id10(Base()))))}, static_cast<int>(QZ_JOBTITLE_CANNOT_BE_DELETED)},
      {"job title unused", 55342, {T(filter("", key("JOBTITLEID", Id10(Base() + 99))))}, 0},
      {"none of the keys", 55342, {T(filter("", key("NAME", "x")))}, 0},
      {"the last key decides", 55342, {T(filter("", key("FOLDERID", "109") + key("JOBTITLEID", Id10(Base() + 99))))}, 0},
      {"empty filter", 55342, {T("")}, static_cast<int>(QZ_ERROR_INVALID_FILTERXML)},
      {"55261 in use", 55261, {T(Id10(Base()))}, static_cast<int>(QZ_JOBTITLE_CANNOT_BE_DELETED)},
      {"55261 unused", 55261, {T(Id10(Base() + 99))}, 0},
      {"55261 unknown session", 55261, {T(Id10(Base()))}, static_cast<int>(QZ_NO_SUCH_SESSION)},
  };
  for (const Deletable& c : deletable) {
    const serdtcp::Reply r = Call(c.code, std::string(c.what).find("session") != std::string::npos ? Stranger() : Ann(), c.items);
    EXPECT_EQ(r.ack, c.ack) << c.what;
    EXPECT_EQ(r.protocol, "") << c.what;
  }
  // The trial deletion of a member leaves him.
  EXPECT_EQ(One("select count(*) from member where memberid in (" + Q(n.bob) + ", " + Q(n.cy) + ")"), "2");
}

// ---- single sign-on and the Kerberos preference ------------------------------------------------

TEST_F(FolderAdminTest, SingleSignOnEntriesAndKerberosPreference) {
  const Names& n = N();
  DbRowsLock master("auth_methods_rows");
  const std::string edms = Id10(Base() + 50);
  Exec("insert into va_svr (svrid, name, svctype) values (" + Q(edms) + ", " + Q(Tag("vault")) + ", 'EDMS')");
  // Type, service server, login id, login information and key: the keys of
  // the PKI and NT entries are those the logins look up (svctype,
  // publickey); a PKI row's information is the PKI service's, kept.
  auto entries = [&](const std::string& who) {
    return Rows("select svctype || ':' || trim(svcsvrid) || ':' || coalesce(loginid, '') || ':' || coalesce(logininfo, '') "
                "|| ':' || coalesce(publickey, '') as x from sso where memberid = " + Q(who) + " order by svctype, svcsvrid");
  };
  Exec("insert into sso (memberid, svcsvrid, svctype, logininfo) values (" + Q(n.ann) + ", 'PKI_SSOSVR', 'PKI', 'ann-pki-info')");
  struct Change {
    const char* what;
    serdtcp::Caller who;
    std::vector<Item> items;
    int ack;
  } changes[] = {
      {"NT under its fixed server", Bob(), {T("ignored"), T("NT"), T("bob"), T(""), T("nt-secret-bob")}, 0},
      {"NT held by another", Ann(), {T(""), T("NT"), T("ann"), T(""), T("nt-secret-bob")}, static_cast<int>(QZ_DUPLICATED_PUBLICKEY)},
      {"PKI", Ann(), {T(""), T("PKI"), T("ann"), T(""), T("pki-ann")}, 0},
      {"PKI held by another", Bob(), {T("x"), T("PKI"), T("bob"), T(""), T("pki-ann")}, static_cast<int>(QZ_DUPLICATED_PKI_SSO_INFO)},
      {"another category held by another", Bob(), {T(""), T("MOBILE"), T("b"), T(""), T("m1")}, 0},
      {"another category, same information", Ann(), {T(""), T("MOBILE"), T("a"), T(""), T("m1")}, static_cast<int>(QZ_DUPLICATED_SSO_INFO)},
      {"EDMS as sent, no uniqueness", Bob(), {T(edms), T("EDMS"), T("bob"), T(""), T("pki-ann")}, 0},
      {"EDMS changed", Bob(), {T(edms), T("EDMS"), T("bob2"), T(""), T("e2")}, 0},
      {"NT removed", Bob(), {T(""), T("NT"), T("bob"), T("nt-secret-bob"), T("")}, 0},
      {"NT removed again", Bob(), {T(""), T("NT"), T("bob"), T(""), T("")}, 0},
      {"master by a member", Bob(), {T("MASTER"), T("MASTER"), T("m"), T(""), T(Enc("master-secret"))}, static_cast<int>(QZ_UNAUTHORIZED_FULL_ACCESS)},
      {"script login by a member", Bob(), {T("SCRIPT"), T("SCRIPT"), T("s"), T(""), T(Enc("script-secret"))}, static_cast<int>(QZ_UNAUTHORIZED_FULL_ACCESS)},
      {"master not enciphered", Ann(), {T("MASTER"), T("MASTER"), T("m"), T(""), T("master-secret")}, static_cast<int>(QZ_INVALID_VALUE)},
      {"unknown session", Stranger(), {T(""), T("NT"), T("x"), T(""), T("y")}, static_cast<int>(QZ_NO_SUCH_SESSION)},
  };
  for (const Change& c : changes) {
    const serdtcp::Reply r = Call(55801, c.who, c.items);
    EXPECT_EQ(r.ack, c.ack) << c.what;
    EXPECT_EQ(r.protocol, "") << c.what;
  }
  EXPECT_EQ(entries(n.bob), "EDMS:" + edms + ":bob2:e2: MOBILE:ETC_SSOSVR:b:m1:");
  EXPECT_EQ(entries(n.ann), "PKI:PKI_SSOSVR:ann:ann-pki-info:pki-ann");
  // A Windows account's id is the key the NT login finds the member by.
  EXPECT_EQ(Call(55801, Bob(), {T(""), T("NT"), T("bob"), T(""), T("nt-bob-2")}).ack, 0);
  EXPECT_EQ(One("select memberid from sso where svctype = 'NT' and publickey = 'nt-bob-2'"), n.bob);
  EXPECT_EQ(Call(55801, Bob(), {T(""), T("NT"), T("bob"), T(""), T("")}).ack, 0);

  // The list: the document-management server's name filled in.
  serdtcp::Reply r = Call(55802, Bob(), {T("EDMS"), U('X'), T("QZSSOLists")});
  ASSERT_EQ(r.ack, 0);
  EXPECT_EQ(r.protocol, "C");
  ASSERT_EQ(r.files.size(), 1u);
  EXPECT_NE(r.files[0].find(Tag("vault")), std::string::npos) << r.files[0];
  EXPECT_NE(r.files[0].find("bob2"), std::string::npos);
  EXPECT_EQ(Call(55802, Bob(), {T("EDMS"), U('Q'), T("x")}).ack, static_cast<int>(QZ_INVALID_VALUE));
  EXPECT_EQ(Call(55802, Stranger(), {T("EDMS"), U('Q'), T("x")}).ack, static_cast<int>(QZ_INVALID_VALUE));
  for (const char* system : {"MASTER", "SCRIPT"}) {
    EXPECT_EQ(Call(55802, Bob(), {T(system), U('X'), T("QZSSOLists")}).ack, static_cast<int>(QZ_UNAUTHORIZED_FULL_ACCESS)) << system;
  }

  // The master login: kept as the hash of the deciphered password, listed
  // without it.
  // The client library sends the master login under its owner id: the
  // session is found by its key, and its member must administer.
  Exec("delete from sso where svctype = 'MASTER'");
  const std::string owner = "9999999999";
  const std::vector<Item> masterLogin = {T("MASTER"), T("MASTER"), T("portal"), T(""), T(Enc("master-secret"))};
  EXPECT_EQ(Call(55801, {owner, n.bobKey}, masterLogin).ack, static_cast<int>(QZ_UNAUTHORIZED_FULL_ACCESS));
  EXPECT_EQ(Call(55801, {owner, "no-such-session"}, masterLogin).ack, static_cast<int>(QZ_NO_SUCH_SESSION));
  EXPECT_EQ(One("select count(*) from sso where svctype = 'MASTER'"), "0");
  r = Call(55801, {owner, n.annKey}, masterLogin);
  EXPECT_EQ(r.ack, 0);
  EXPECT_EQ(One("select memberid from sso where svctype = 'MASTER'"), owner);
  const std::string stored = One("select logininfo from sso where svctype = 'MASTER'");
  EXPECT_TRUE(QZIsPasswordHash(stored.c_str())) << stored;
  bool rehash = false;
  EXPECT_TRUE(QZVerifyPassword("master-secret", stored.c_str(), &rehash));
  r = Call(55802, {owner, n.annKey}, {T("MASTER"), U('X'), T("QZSSOLists")});
  ASSERT_EQ(r.files.size(), 1u);
  EXPECT_NE(r.files[0].find("portal"), std::string::npos);
  EXPECT_EQ(r.files[0].find(stored.substr(0, 20)), std::string::npos);
  Exec("delete from sso where svctype = 'MASTER'");

  // The Kerberos preference: bit 1 cleared, bit 4 set; another member's
  // only by an administrator.
  Exec("update member set etcinfo = 5 where memberid = " + Q(n.bob));
  Exec("update member set etcinfo = 1 where memberid = " + Q(n.ann));
  auto kerberos = [&](const std::string& session, const std::string& member, const std::string& login) {
    return Raw(55882, {member, session}, {T("l" + login)});
  };
  EXPECT_EQ(kerberos(n.bobKey, n.bob, n.ann), Early(QZ_UNAUTHORIZED_FULL_ACCESS));
  EXPECT_EQ(kerberos("no-such-session", n.bob, n.bob), Early(QZ_NO_SUCH_SESSION));
  // A member id of 30 characters is read whole (and is no session's), one
  // of 31 is refused.
  EXPECT_EQ(kerberos(n.bobKey, n.bob + std::string(20, '0'), n.bob), Early(QZ_NO_SUCH_SESSION));
  EXPECT_EQ(kerberos(n.bobKey, n.bob + std::string(21, '0'), n.bob), Early(QZ_NET_DATA_TOO_LONG));
  EXPECT_EQ(One("select etcinfo from member where memberid = " + Q(n.ann)) + One("select etcinfo from member where memberid = " + Q(n.bob)), "15");
  EXPECT_EQ(kerberos(n.bobKey, n.bob, n.bob), Early(0));
  EXPECT_EQ(kerberos(n.annKey, n.ann, n.ann), Early(0));
  EXPECT_EQ(kerberos(n.annKey, n.ann, "nobody"), Early(QZ_NO_SUCH_USER));
  EXPECT_EQ(One("select etcinfo from member where memberid = " + Q(n.ann)) + One("select etcinfo from member where memberid = " + Q(n.bob)), "44");

  // No login information in the logs.
  const std::string logs = Logs();
  for (const char* secret : {"nt-secret-bob", "pki-ann", "master-secret", "script-secret"}) {
    EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
  }
}

// ---- outside servers and the server registry ------------------------------------------------------

TEST_F(FolderAdminTest, OutsideServerTest) {
  const std::string portFile = dir_.file("eai.port");
  qztest::PeerProcess peer("outside_system", {portFile, dir_.file("eai.req"), "eai-login", "eai-pw", "K-"}, portFile);
  ASSERT_NE(peer.port(), 0);
  const std::string uri = "http://127.0.0.1:" + D(static_cast<unsigned long>(peer.port())) + "/eai";
  const std::string closed = "http://127.0.0.1:" + D(qztest::FreeLoopbackPort()) + "/eai";
  auto test = [&](const serdtcp::Caller& who, const std::string& type, const std::string& to, const std::string& user,
                  const std::string& pw) {
    return Call(55729, who, {T(type), T(to), T("127.0.0.1"), U(0), T(user), T(Enc(pw))});
  };
  struct Case {
    const char* what;
    serdtcp::Reply reply;
    std::uint32_t result;
  } cases[] = {
      {"unknown session", test(Stranger(), "BIS", uri, "eai-login", "eai-pw"), QZ_NO_SUCH_SESSION},
      {"a member", test(Bob(), "BIS", uri, "eai-login", "eai-pw"), QZ_UNAUTHORIZED_FULL_ACCESS},
      {"wrong account", test(Ann(), "BIS", uri, "eai-login", "wrong"), WT_HTTP_401_UNAUTHORIZED},
      {"right account", test(Ann(), "bis", uri, "eai-login", "eai-pw"), 0},
      {"not tested", test(Ann(), "LDAP", uri, "eai-login", "eai-pw"), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.reply.ack, 0) << c.what;
    EXPECT_EQ(c.reply.protocol, "U") << c.what;
    EXPECT_EQ(c.reply.numbers, std::vector<std::uint32_t>{c.result}) << c.what;
  }
  // A URI that does not answer: the transfer's code.
  const serdtcp::Reply r = test(Ann(), "BIS", closed, "eai-login", "eai-pw");
  EXPECT_EQ(r.ack, 0);
  ASSERT_EQ(r.numbers.size(), 1u);
  EXPECT_NE(r.numbers[0], 0u);
  // The two posts the peer received: the test request with Basic
  // authorisation; nothing for the member, the session or "LDAP".
  EXPECT_TRUE(fs::exists(dir_.file("eai.req.2")));
  EXPECT_FALSE(fs::exists(dir_.file("eai.req.3")));
  const std::string post = qztest::ReadFile(dir_.file("eai.req.2"));
  EXPECT_NE(post.find("Authorization: Basic ZWFpLWxvZ2luOmVhaS1wdw=="), std::string::npos) << post;
  EXPECT_NE(post.find("<invokeType>test</invokeType>"), std::string::npos) << post;
  EXPECT_EQ(Logs().find("eai-pw"), std::string::npos);
}

TEST_F(FolderAdminTest, OutsideServersOfAServiceType) {
  const Names& n = N();
  auto file = [&](const std::vector<std::vector<std::string>>& rows) { return RowsFile("va_svr", rows); };
  auto names = [&](const std::string& type) {
    return Rows("select trim(svrid) || ':' || name as x from va_svr where svctype = " + Q(type) + " and name like " +
                Q(Tag("%")) + " order by svrid");
  };
  const std::string pw = Enc("p1");
  const std::string two = file({{"svrid", "T1", "name", Tag("a"), "svctype", "BIS", "passwd", pw},
                                {"svrid", "T2", "name", Tag("b"), "svctype", "BIS"}});
  EXPECT_EQ(Call(55728, Bob(), {T("BIS"), U(1)}, {Up(two)}).ack, static_cast<int>(QZ_UNAUTHORIZED_FULL_ACCESS));
  EXPECT_EQ(Raw(55728, Ann(), {T("BIS"), U(1)}, "", {{true, two}}), Early(0));
  const std::string first = Id10(Base() + 1), second = Id10(Base() + 2);
  EXPECT_EQ(names("BIS"), first + ":" + Tag("a") + " " + second + ":" + Tag("b"));
  EXPECT_EQ(One("select passwd from va_svr where svrid = " + Q(first)), pw);
  struct Case {
    const char* what;
    std::string type;
    std::string file;
    std::string reply;
  } cases[] = {
      {"a name used twice", "BIS", file({{"svrid", "T3", "name", Tag("a"), "svctype", "BIS"}}), Early(QZ_DUPLICATED_SERVER_NAME)},
      {"a renamed server taking another's name", "BIS", file({{"=", "svrid", second, "=", "name", Tag("a")}}), Early(QZ_DUPLICATED_SERVER_NAME)},
      {"a password in clear", "BIS", file({{"svrid", "T4", "name", Tag("c"), "svctype", "BIS", "passwd", "clear"}}), Early(QZ_INVALID_VALUE)},
      {"an unknown type", "FTP", file({{"svrid", "T5", "name", Tag("d"), "svctype", "FTP"}}), Early(QZ_INVALID_VALUE)},
      {"its own name", "BIS", file({{"=", "svrid", second, "=", "name", Tag("b")}}), Early(0)},
  };
  for (const Case& c : cases) EXPECT_EQ(Raw(55728, Ann(), {T(c.type), U(1)}, "", {{true, c.file}}), c.reply) << c.what;
  EXPECT_EQ(names("BIS"), first + ":" + Tag("a") + " " + second + ":" + Tag("b"));
  EXPECT_EQ(names("FTP"), "");

  // One added server of each other type, with its next id; a new
  // document-management server gets its adapter's document kinds.
  qztest::WriteFile(dir_.file("dat/alfdockind.xml"), "<kinds/>");
  unsigned long id = Base() + 5;
  for (const char* type : {"EDMS", "LDAP", "EJB", "REPORT", "WEBMAKER", "WORKSPACE", "bis"}) {
    const std::string one = file({{"svrid", "T7", "name", Tag(type), "svctype", type, "type", "A"}});
    EXPECT_EQ(Raw(55728, Ann(), {T(type), U(1)}, "", {{true, one}}), Early(0)) << type;
    EXPECT_EQ(names(type), Id10(id) + ":" + Tag(type)) << type;
    ++id;
  }
  const std::string kinds = home_ + "/system/" + Id10(Base() + 5) + ".xml";
  stored_.push_back(kinds);
  EXPECT_EQ(qztest::ReadFile(kinds), "<kinds/>");

  // Trusted clients without a master password: saved, answered 3122 alone.
  DbRowsLock master("auth_methods_rows");
  Exec("delete from sso where svctype = 'MASTER'");
  EXPECT_EQ(Raw(55728, Ann(), {T("TRST_CLNT"), U(1)}, "", {{true, file({{"svrid", "T6", "name", Tag("t"), "svctype", "TRST_CLNT"}})}}),
            Early(QZ_NO_MASTER_PASSWORD));
  // Ids of refused saves are not handed out again.
  EXPECT_EQ(names("TRST_CLNT"), Id10(Base() + 12) + ":" + Tag("t"));
  (void)n;
}

TEST_F(FolderAdminTest, ServerRegistry) {
  const Names& n = N();
  DbRowsLock svrRows("svr_rows");
  // A server id of this program's own range that is not the fixture's own:
  // the fixture's id ends in the process id's last two digits, which may be 77.
  const std::string tail = n.svr.compare(8, 2, "77") == 0 ? "78" : "77";
  const std::string mine = n.svr.substr(0, 8) + tail;
  const std::string other = "QY" + n.svr.substr(2, 6) + tail;
  auto info = [&] { return qztest::ReadFile(dir_.file("dat/svrinfo.dat")); };
  auto add = [&](const std::string& id, const std::string& name) {
    return RowsFile("svr", {{"svrid", id, "name", name, "ipaddr", "127.0.0.1", "type", "S", "uniquesvrid", id}});
  };
  EXPECT_EQ(Raw(55350, Bob(), {U(1)}, "", {{true, add(mine, Tag("peer"))}}), Early(QZ_UNAUTHORIZED_FULL_ACCESS));
  EXPECT_EQ(Raw(55350, Ann(), {U(1)}, "", {{true, add(other, Tag("peer"))}}), Early(QZ_INVALID_VALUE));
  EXPECT_EQ(Raw(55350, Ann(), {U(1)}, "", {{true, add(mine, "Test server")}}), Early(QZ_DUPLICATED_SERVER_NAME));
  EXPECT_EQ(One("select count(*) from svr where svrid in (" + Q(mine) + ", " + Q(other) + ")"), "0");
  EXPECT_EQ(info().find(Tag("peer")), std::string::npos);
  EXPECT_EQ(Raw(55350, Ann(), {U(1)}, "", {{true, add(mine, Tag("peer"))}}), Early(0));
  EXPECT_EQ(One("select name from svr where svrid = " + Q(mine)), Tag("peer"));
  EXPECT_NE(info().find(Tag("peer")), std::string::npos);
  EXPECT_NE(info().find(n.svr), std::string::npos);
  EXPECT_EQ(Raw(55350, Ann(), {U(1)}, "", {{true, RowsFile("svr", {{"-", "svrid", mine}})}}), Early(0));
  EXPECT_EQ(One("select count(*) from svr where svrid = " + Q(mine)), "0");
  EXPECT_EQ(info().find(Tag("peer")), std::string::npos);
}

// ---- settings files, folder members, job titles -------------------------------------------------

TEST_F(FolderAdminTest, SystemSettingsFileAndItsLock) {
  const Names& n = N();
  const std::string sysIni = home_ + "/system/qzsystem.ini";
  const std::string original = qztest::ReadFile(sysIni);
  // Before any login: no session block, the file compressed.
  auto net = serdtest::Connect(port_, "127.0.0.1", 60);
  ASSERT_TRUE(net);
  net->SendCommand(55103);
  ASSERT_EQ(net->RealSendData(), 0u);
  serdtcp::Reply r = serdtcp::ReadEngineReply(*net, dir_.path(), "c");
  net->SocketClose();
  EXPECT_EQ(r.ack, 0);
  EXPECT_EQ(r.protocol, "C");
  ASSERT_EQ(r.files.size(), 1u);
  EXPECT_EQ(r.files[0], original);
  const std::string key = qztest::ReadFile(dir_.file("dat/qzcipher.key"));
  ASSERT_FALSE(key.empty());
  for (const std::string& secret : {n.annKey, n.bobKey, key}) EXPECT_EQ(r.files[0].find(secret), std::string::npos);
  // The client library's own request, before any login.
  char fetched[SA_VALUE_SIZE] = "";
  ASSERT_EQ(SADownloadSystemIni("127.0.0.1", port_, 1, 1, fetched), 0u);
  EXPECT_EQ(qztest::ReadFile(fetched), original);
  ::unlink(fetched);

  const std::string next = dir_.file("next.ini");
  const std::string changed = original + "[" + Tag("") + "]\nLANGUAGE=ko\n";
  qztest::WriteFile(next, changed);
  auto holder = [&] {
    return One("select coalesce(string_agg(trim(memberid), ' '), '') from checkout where svrid = " + Q(n.svr) +
               " and type = 'S'");
  };
  struct Step {
    const char* what;
    std::uint32_t code;
    serdtcp::Caller who;
    char mode;
    int ack;
    std::string answer, holder, file;
  } steps[] = {
      {"a member takes it", 55180, Bob(), 'O', static_cast<int>(QZ_UNAUTHORIZED_FULL_ACCESS), "", "", original},
      {"Ann takes it", 55180, Ann(), 'O', 0, n.ann, n.ann, original},
      {"Cy is told who holds it", 55180, Cy(), 'O', 0, n.ann, n.ann, original},
      {"Cy cannot upload", 55280, Cy(), 0, static_cast<int>(QZ_NOT_CHECKOUT_USER), "", n.ann, original},
      {"Cy forces it", 55180, Cy(), 'F', 0, n.cy, n.cy, original},
      {"Ann cannot upload now", 55280, Ann(), 0, static_cast<int>(QZ_NOT_CHECKOUT_USER), "", n.cy, original},
      {"Cy uploads", 55280, Cy(), 0, 0, "", n.cy, changed},
      {"a bad mode", 55180, Cy(), 'Z', static_cast<int>(QZ_INVALID_VALUE), "", n.cy, changed},
      {"Cy gives it back", 55180, Cy(), 'I', 0, n.cy, "", changed},
  };
  for (const Step& s : steps) {
    const serdtcp::Reply got = s.code == 55180 ? Call(55180, s.who, {T(n.svr), U(static_cast<std::uint32_t>(s.mode))})
                                               : Call(55280, s.who, {U(1)}, {Up(next)});
    const bool answers = s.ack == 0 && s.code == 55180;
    EXPECT_EQ(got.ack, s.ack) << s.what;
    EXPECT_EQ(got.protocol, answers ? "S" : "") << s.what;
    EXPECT_EQ(got.texts, answers ? std::vector<std::string>{s.answer} : std::vector<std::string>{}) << s.what;
    EXPECT_EQ(holder(), s.holder) << s.what;
    EXPECT_EQ(qztest::ReadFile(sysIni), s.file) << s.what;
  }
  qztest::WriteFile(sysIni, original);
  // A check-in needs no rights.
  Exec("insert into checkout (svrid, type, nodeid, memberid, dtime) values (" + Q(n.svr) + ", 'S', '9000000000', " +
       Q(n.bob) + ", '2026/01/01 00:00:00')");
  r = Call(55180, Bob(), {T(n.svr), U('I')});
  EXPECT_EQ(r.ack, 0);
  EXPECT_EQ(r.texts, std::vector<std::string>{n.bob});
  EXPECT_EQ(holder(), "");
}

TEST_F(FolderAdminTest, MembersSettingsFileFolderMembersAndJobTitles) {
  const Names& n = N();
  // A member's own settings file and his HTML preference.
  const std::string ini = dir_.file("user.ini");
  stored_.push_back(home_ + "/userini/" + n.bob + ".ini");
  for (const auto& [style, flags] : std::vector<std::pair<std::string, std::string>>{{"HTML", "5"}, {"plugin", "4"}, {"", "4"}}) {
    qztest::WriteFile(ini, style.empty() ? "[GENERAL]\n" : "[GENERAL]\nTPD_TAVIKFORM_STYLE=" + style + "\n");
    Exec("update member set etcinfo = " + std::string(style == "HTML" ? "4" : "5") + " where memberid = " + Q(n.bob));
    EXPECT_EQ(Raw(55281, Bob(), {U(1)}, "", {{true, ini}}), Early(0)) << style;
    EXPECT_EQ(One("select etcinfo from member where memberid = " + Q(n.bob)), flags) << style;
    EXPECT_EQ(qztest::ReadFile(home_ + "/userini/" + n.bob + ".ini"), qztest::ReadFile(ini)) << style;
  }

  // Folder members: an empty set changes nothing; the rows need the
  // organisation's rights.
  const std::string member = RowsFile("fldrmemberlist", {{"svrid", n.svr, "fldrid", "114", "memberid", n.bob, "type", "U",
                                                          "auth", "1"}});
  const std::string members = "select count(*) from fldrmemberlist where svrid = " + Q(n.svr);
  const std::string before = One(members);
  EXPECT_EQ(Raw(55270, Ann(), {U(1)}, "", {{true, RowsFile("fldrmemberlist", {})}}), Early(0));
  EXPECT_EQ(Raw(55270, Bob(), {U(1)}, "", {{true, member}}), Early(QZ_UNAUTHORIZED_FULL_ACCESS));
  EXPECT_EQ(One(members), before);
  EXPECT_EQ(Raw(55270, Ann(), {U(1)}, "", {{true, member}}), Early(0));
  EXPECT_EQ(One("select auth from fldrmemberlist where svrid = " + Q(n.svr) + " and fldrid = 114 and memberid = " + Q(n.bob)), "1");

  // Job titles: two added rows and a changed one give two ID pairs in file
  // order (golden bytes of the "I" block); a name used twice saves nothing.
  const std::string held = Id10(Base() + 90);
  Exec("insert into jobtitle (jobtitleid, name) values (" + Q(held) + ", " + Q(Tag("clerk")) + ")");
  const std::string titles = RowsFile("jobtitle", {{"jobtitleid", "T1", "name", Tag("one")},
                                                   {"jobtitleid", "T2", "name", Tag("two")},
                                                   {"=", "jobtitleid", held, "=", "name", Tag("chief")}});
  auto pair = [](const std::string& oldID, const std::string& newID) {
    std::string b(22, '\0');
    std::memcpy(&b[0], oldID.data(), oldID.size());
    std::memcpy(&b[11], newID.data(), newID.size());
    return qztest::Hex(b);
  };
  const std::string block = U32(2) + U32(44) + pair("T1", Id10(Base() + 1)) + pair("T2", Id10(Base() + 2));
  EXPECT_EQ(Raw(55260, Bob(), {U(1)}, "", {{true, titles}}), Early(QZ_UNAUTHORIZED_FULL_ACCESS));
  EXPECT_EQ(Raw(55260, Ann(), {U(1)}, "", {{true, titles}}), U32(0) + Message(Str("I") + block));
  EXPECT_EQ(Rows("select trim(jobtitleid) || ':' || name as x from jobtitle where name like " + Q(Tag("%")) +
                 " order by jobtitleid"),
            Id10(Base() + 1) + ":" + Tag("one") + " " + Id10(Base() + 2) + ":" + Tag("two") + " " + held + ":" + Tag("chief"));
  EXPECT_EQ(Raw(55260, Ann(), {U(1)}, "", {{true, RowsFile("jobtitle", {{"=", "jobtitleid", held, "=", "name", Tag("one")}})}}),
            Early(QZ_DUPLICATED_JOBTITLE_NAME));
  EXPECT_EQ(Raw(55260, Ann(), {U(1)}, "", {{true, RowsFile("jobtitle", {{"jobtitleid", "T9", "name", Tag("x")},
                                                                          {"jobtitleid", "T8", "name", Tag("x")}})}}),
            Early(QZ_DUPLICATED_JOBTITLE_NAME));
  EXPECT_EQ(One("select name from jobtitle where jobtitleid = " + Q(held)), Tag("chief"));
  EXPECT_EQ(One("select count(*) from jobtitle where name = " + Q(Tag("x"))), "0");
  EXPECT_EQ(Raw(55260, Ann(), {U(1)}, "", {{true, RowsFile("jobtitle", {{"=", "jobtitleid", held, "=", "name", Tag("boss")}})}}),
            U32(0) + Message(Str("I") + U32(0)));
  EXPECT_EQ(Raw(55261, Ann(), {T(held)}), Early(0));
  Exec("update member set jobtitleid = " + Q(held) + " where memberid = " + Q(n.cy));
  EXPECT_EQ(Raw(55261, Ann(), {T(held)}), Early(QZ_JOBTITLE_CANNOT_BE_DELETED));
}


// ---- object and LDAP settings check-outs ---------------------------------------------------

TEST_F(FolderAdminTest, ObjectAndLDAPCheckOutsByTypeModeAndHolder) {
  const Names& n = N();
  const std::string obj = Id10(Base() + 5);
  auto locks = [&] {
    return Rows("select type || ':' || trim(nodeid) || ':' || trim(memberid) as x from checkout where svrid = " +
                Q(n.svr) + " order by type, nodeid");
  };
  const int unauthorized = static_cast<int>(QZ_UNAUTHORIZED_FULL_ACCESS);
  const int invalid = static_cast<int>(QZ_INVALID_VALUE);
  struct Step {
    const char* what;
    std::uint32_t code;
    serdtcp::Caller who;
    char type;
    std::string object;
    char mode;
    int ack;
    std::string answer, locks;
  } steps[] = {
      {"an ordinary member is refused", 55886, Bob(), 'E', obj, 'O', unauthorized, "", ""},
      {"a bad mode after the authority check", 55886, Bob(), 'E', obj, 'Z', unauthorized, "", ""},
      {"a bad mode", 55886, Ann(), 'E', obj, 'Z', invalid, "", ""},
      {"letters with a folder but no lock", 55886, Ann(), 'G', obj, 'O', invalid, "", ""},
      {"the organisation letter", 55886, Ann(), 'O', obj, 'O', invalid, "", ""},
      {"the folder letter", 55886, Ann(), 'F', obj, 'O', invalid, "", ""},
      {"a project id that is no number", 55886, Ann(), 'P', "abc", 'O', invalid, "", ""},
      {"Ann takes the object", 55886, Ann(), 'E', obj, 'O', 0, n.ann, "E:" + obj + ":" + n.ann},
      {"she takes it again", 55886, Ann(), 'E', obj, 'O', 0, n.ann, "E:" + obj + ":" + n.ann},
      {"Cy is told who holds it", 55886, Cy(), 'E', obj, 'O', 0, n.ann, "E:" + obj + ":" + n.ann},
      {"Cy takes it by force", 55886, Cy(), 'E', obj, 'F', 0, n.cy, "E:" + obj + ":" + n.cy},
      {"Cy gives it back", 55886, Cy(), 'E', obj, 'I', 0, n.cy, ""},
      {"the system lock is on the root", 55886, Ann(), 'S', "anything", 'O', 0, n.ann, "S:9000000000:" + n.ann},
      {"Bob may not take it", 55886, Bob(), 'S', obj, 'O', unauthorized, "", "S:9000000000:" + n.ann},
      // No authority check before a check-in: Bob is refused as one who
      // does not hold the lock, not for a missing right.
      {"a check-in needs no right, only the lock", 55886, Bob(), 'S', obj, 'I', static_cast<int>(QZ_NOT_CHECKOUT_USER),
       "", "S:9000000000:" + n.ann},
      {"Ann gives it back", 55886, Ann(), 'S', "", 'I', 0, n.ann, ""},
      {"the LDAP settings: Bob is refused", 55816, Bob(), 'D', "", 'O', unauthorized, "", ""},
      {"Ann takes them", 55816, Ann(), 'D', "", 'O', 0, n.ann, "D:9000000000:" + n.ann},
      {"Cy is told", 55816, Cy(), 'D', "", 'O', 0, n.ann, "D:9000000000:" + n.ann},
      {"they are object 'D' on the root", 55886, Cy(), 'D', "9000000000", 'O', 0, n.ann, "D:9000000000:" + n.ann},
      {"a bad mode", 55816, Cy(), 'D', "", 'X', invalid, "", "D:9000000000:" + n.ann},
      {"Cy forces them", 55816, Cy(), 'D', "", 'F', 0, n.cy, "D:9000000000:" + n.cy},
      {"and gives them back", 55816, Cy(), 'D', "", 'I', 0, n.cy, ""},
      {"an unknown session", 55886, Stranger(), 'E', obj, 'O', static_cast<int>(QZ_NO_SUCH_SESSION), "", ""},
  };
  for (const Step& s : steps) {
    const std::uint32_t mode = static_cast<std::uint32_t>(s.mode);
    const serdtcp::Reply got =
        s.code == 55886 ? Call(55886, s.who, {T(n.svr), U(static_cast<std::uint32_t>(s.type)), T(s.object), U(mode)})
                        : Call(55816, s.who, {T(n.svr), U(mode)});
    EXPECT_EQ(got.ack, s.ack) << s.what;
    // 55886 sends the holder with every acknowledgement once the operation
    // ran (an unknown session is refused before, by the request's reader);
    // 55816 only with 0.
    const bool holder = s.ack == 0 || (s.code == 55886 && s.ack != static_cast<int>(QZ_NO_SUCH_SESSION));
    EXPECT_EQ(got.protocol, holder ? "S" : "") << s.what;
    EXPECT_EQ(got.texts, holder ? std::vector<std::string>{s.answer} : std::vector<std::string>{}) << s.what;
    EXPECT_EQ(locks(), s.locks) << s.what;
  }
  // An object id longer than its field is refused, never cut.
  EXPECT_EQ(Call(55886, Ann(), {T(n.svr), U('E'), T(obj + "1"), U('O')}).ack, static_cast<int>(QZ_NET_DATA_TOO_LONG));
  EXPECT_EQ(locks(), "");
}

TEST_F(FolderAdminTest, TwoClientProcessesCheckingOutOneNodeAtOnce) {
  const Names& n = N();
  constexpr int kRounds = 200;
  // Both take the node of each round in turn; the child writes whom it was
  // told into a file.
  const unsigned long first = Base() + 1000;  // the parent's: the child has another pid
  auto run = [&](const serdtcp::Caller& who, std::string* answers) {
    for (int i = 0; i < kRounds; ++i) {
      const serdtcp::Reply r = Call(55886, who, {T(n.svr), U('E'), T(Id10(first + i)), U('O')});
      *answers += (r.ack == 0 && r.texts.size() == 1 ? r.texts[0] : "ack" + std::to_string(r.ack)) + "\n";
    }
  };
  const std::string childFile = dir_.file("cy.answers");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string answers;
    run(Cy(), &answers);
    qztest::WriteFile(childFile, answers);
    ::_exit(0);
  }
  std::string mine;
  run(Ann(), &mine);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::istringstream a(mine), c(qztest::ReadFile(childFile));
  std::string holders = Rows("select trim(memberid) as x from checkout where svrid = " + Q(n.svr) +
                             " and type = 'E' order by nodeid");
  std::istringstream h(holders);
  for (int i = 0; i < kRounds; ++i) {
    std::string fromAnn, fromCy, holder;
    std::getline(a, fromAnn);
    std::getline(c, fromCy);
    h >> holder;
    // Exactly one holder, and both were told the same one.
    EXPECT_TRUE(holder == n.ann || holder == n.cy) << i << ": " << holder;
    EXPECT_EQ(fromAnn, holder) << i;
    EXPECT_EQ(fromCy, holder) << i;
  }
  EXPECT_EQ(One("select count(*) from checkout where svrid = " + Q(n.svr) + " and type = 'E'"), D(kRounds));
  ::unlink(childFile.c_str());
}

// ---- features, objects in use and LDAP import logs ----------------------------------------

TEST_F(FolderAdminTest, FeaturesAndObjectsInUse) {
  const Names& n = N();
  Exec("update member set ldapdn = 'cn=ann,dc=example' where memberid = " + Q(n.ann));
  struct Feature {
    std::string user, feature;
    std::uint32_t flag;
  } features[] = {
      {n.ann, "KERBEROS", 1}, {n.ann, "kerberos", 1}, {n.bob, "Kerberos", 0}, {"nobody", "KERBEROS", 0},
      {n.ann, "PKI", 0},      {n.ann, "SPNEGO", 0},   {n.ann, "no-such-feature", 0},
  };
  for (const Feature& f : features) {
    const serdtcp::Reply r = Bare(55370, {T(f.user), T(f.feature)});
    EXPECT_EQ(r.ack, 0) << f.feature;
    EXPECT_EQ(r.protocol, "U") << f.feature;
    EXPECT_EQ(r.numbers, std::vector<std::uint32_t>{f.flag}) << f.user << " " << f.feature;
  }

  const unsigned long app = Base() + 31;
  Exec("insert into apptmplt (svrid, appid, orgappid, envtype, isfinal) values (" + Q(n.svr) + ", " + D(app) + ", " +
       D(app) + ", 'O', 'T')");
  Exec("insert into drlvntdataval (svrid, orgprocdefid, rlvntdatadefname, valuetype) values (" + Q(n.svr) + ", " +
       D(app) + ", 'amount', 'N')");
  struct Object {
    char type;
    unsigned long id;
    std::string name;
    int ack;
    std::uint32_t flag;
  } objects[] = {
      {'A', app, "", 0, 1},           {'A', app + 1, "", 0, 0},    {'D', app, "amount", 0, 0},
      {'V', app, "amount", 0, 1},     {'V', app, "other", 0, 0},   {'V', app + 1, "amount", 0, 0},
      {'Q', app, "", static_cast<int>(QZ_INVALID_VALUE), 0},
  };
  for (const Object& o : objects) {
    const serdtcp::Reply r = Bare(55371, {U(static_cast<std::uint32_t>(o.type)), U(static_cast<std::uint32_t>(o.id)), T(o.name)});
    EXPECT_EQ(r.ack, o.ack) << o.type << o.id << o.name;
    EXPECT_EQ(r.numbers, o.ack == 0 ? std::vector<std::uint32_t>{o.flag} : std::vector<std::uint32_t>{})
        << o.type << o.id << o.name;
  }
  Exec("update member set ldapdn = null where memberid = " + Q(n.ann));
}

TEST_F(FolderAdminTest, LDAPImportLogsGoWithTheirRows) {
  const unsigned long package = Base() + 77;
  const std::string pkg = Id10(package);
  auto logOf = [&](int seq) {
    char key[32];
    std::snprintf(key, sizeof key, "%lu%03d", package, seq);
    char path[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(eLDAP_LogFile, key, std::strtoul(key, nullptr, 10), 0, path);
    return std::string(path);
  };
  for (int seq : {1, 2, 3}) {
    Exec("insert into ldapauditinfo (packageid, execseq, dtime, result) values (" + Q(pkg) + ", " + D(seq) +
         ", '2026/01/01 00:00:00', 0)");
    const std::string log = logOf(seq);
    ASSERT_EQ(log.rfind(home_, 0), 0u) << log;
    fs::create_directories(fs::path(log).parent_path());
    qztest::WriteFile(log, "run " + D(seq));
  }
  auto runs = [&] {
    return Rows("select execseq::text as x from ldapauditinfo where packageid = " + Q(pkg) + " order by execseq");
  };
  auto logs = [&] {
    std::string have;
    for (int seq : {1, 2, 3}) have += fs::exists(logOf(seq)) ? D(seq) : "-";
    return have;
  };
  const std::string del1 = RowsFile("ldapauditinfo", {{"-", "packageid", pkg, "execseq", "1"}});
  // A set without the run number cannot be written (it is part of the
  // key), even with its rows left as they are: nothing goes, logs stay.
  const std::string withoutKey =
      RowsFile("select packageid from ldapauditinfo where 1 = 0", "ldapauditinfo", {{"-", "packageid", pkg}});
  const std::string withoutSeq = RowsFile(
      "select packageid from ldapauditinfo where packageid = " + Q(pkg) + " and execseq = 3", "ldapauditinfo", {});
  const std::string unchanged2 = RowsFile(
      "select * from ldapauditinfo where packageid = " + Q(pkg) + " and execseq = 2", "ldapauditinfo", {});
  struct Step {
    const char* what;
    serdtcp::Caller who;
    std::string file;
    int ack;
    std::string runs, logs;
  } steps[] = {
      {"an ordinary member is refused", Bob(), del1, static_cast<int>(QZ_UNAUTHORIZED_FULL_ACCESS), "1 2 3", "123"},
      {"a deletion without its key", Ann(), withoutKey, static_cast<int>(QZ_DB_NO_PRIMARY_KEY_FIELD), "1 2 3", "123"},
      {"unchanged rows without their run number", Ann(), withoutSeq, static_cast<int>(QZ_DB_NO_PRIMARY_KEY_FIELD), "1 2 3", "123"},
      {"run 1 goes with its log", Ann(), del1, 0, "2 3", "-23"},
      {"an unchanged row keeps its run, not its log", Ann(), unchanged2, 0, "2 3", "--3"},
  };
  for (const Step& s : steps) {
    const std::string copy = dir_.file("ldap.rs");
    fs::copy_file(s.file, copy, fs::copy_options::overwrite_existing);
    const serdtcp::Reply r = Call(55430, s.who, {}, {Up(copy)});
    EXPECT_EQ(r.ack, s.ack) << s.what;
    EXPECT_EQ(r.protocol, "") << s.what;
    EXPECT_EQ(runs(), s.runs) << s.what;
    EXPECT_EQ(logs(), s.logs) << s.what;
  }
  ::unlink(logOf(3).c_str());
}

// ---- server information ----------------------------------------------------------------------

TEST_F(FolderAdminTest, DatabaseAliasesRecordSetSizeAndVersion) {
  const Names& n = N();
  serdtcp::Reply r = Call(55904, Ann(), {});
  EXPECT_EQ(r.ack, 0);
  EXPECT_EQ(r.protocol, "C");
  ASSERT_EQ(r.files.size(), 1u);
  EXPECT_NE(r.files[0].find("QZDBALIAS"), std::string::npos) << r.files[0];
  EXPECT_EQ(r.files[0].find("PASSWORD"), std::string::npos) << r.files[0];

  // The leading digits of the setting, read once: a later change of
  // server.ini is not seen by this process.
  for (int round = 0; round < 2; ++round) {
    r = Call(55908, Bob(), {});
    EXPECT_EQ(r.ack, 0);
    EXPECT_EQ(r.protocol, "U");
    EXPECT_EQ(r.numbers, std::vector<std::uint32_t>{777});
    const std::string ini = qztest::ReadFile(dir_.file("server.ini"));
    const std::size_t at = ini.find("777rows");
    if (round == 0 && at != std::string::npos) qztest::WriteFile(dir_.file("server.ini"), ini.substr(0, at) + "5" + ini.substr(at + 7));
  }

  struct Case {
    std::string param;
    int ack;
    std::vector<std::string> texts;
  } cases[] = {
      {"SERVER_VERSION", 0, {"12.4.0.0002.00"}},
      {"server_version", 0, {"12.4.0.0002.00"}},
      {"SERVER_VERSIONS", static_cast<int>(QZ_INVALID_VALUE), {}},
      {"", static_cast<int>(QZ_INVALID_VALUE), {}},
      {std::string(6145, 'S'), static_cast<int>(QZ_NET_DATA_TOO_LONG), {}},
  };
  for (const Case& c : cases) {
    r = Call(55980, Ann(), {T(n.svr), T(c.param)});
    EXPECT_EQ(r.ack, c.ack) << c.param.size();
    EXPECT_EQ(r.protocol, c.ack == 0 ? "S" : "") << c.param.size();
    EXPECT_EQ(r.texts, c.texts) << c.param.size();
  }
  for (std::uint32_t code : {55904u, 55908u}) EXPECT_EQ(Call(code, Stranger(), {}).ack, static_cast<int>(QZ_NO_SUCH_SESSION));
  EXPECT_EQ(Call(55980, Stranger(), {T(n.svr), T("SERVER_VERSION")}).ack, static_cast<int>(QZ_NO_SUCH_SESSION));
}

// ---- portal lists --------------------------------------------------------------------------

TEST_F(FolderAdminTest, PortalRowsWithTheirWebStoreFiles) {
  const Names& n = N();
  const std::string web = home_ + "/webStore/data/";
  const std::string id = D(Base() + 1 + 1000100);
  const std::string a = "fa" + D(static_cast<unsigned long>(getpid())) + "/a_" + id + ".htm";
  const std::string b = "fa" + D(static_cast<unsigned long>(getpid())) + "/b_" + id + ".gif";
  stored_.insert(stored_.end(), {web + a, web + b});
  const std::string f1 = dir_.file("one.htm"), f2 = dir_.file("two.gif"), f3 = dir_.file("three.htm");
  qztest::WriteFile(f1, "<p>one</p>");
  qztest::WriteFile(f2, "GIF89a");
  qztest::WriteFile(f3, "<p>three</p>");
  const std::string dir = "fa" + D(static_cast<unsigned long>(getpid())) + "\\";
  auto send = [&](const serdtcp::Caller& who, const std::string& rows, const std::vector<std::string>& names,
                  const std::vector<std::string>& files) {
    std::vector<Item> items = {T(n.svr), U(static_cast<std::uint32_t>(names.size()))};
    for (const std::string& name : names) items.push_back(T(name));
    items.push_back(U(1));
    items.push_back(U(static_cast<std::uint32_t>(files.size())));
    // The uploads go as copies: a sent file is not sent again.
    std::vector<serdtcp::Upload> up;
    int k = 0;
    for (const std::string& f : std::vector<std::string>{rows}) up.push_back(Up(f));
    for (const std::string& f : files) up.push_back(Up(f));
    for (serdtcp::Upload& u : up) {
      const std::string copy = dir_.file("up" + std::to_string(k++));
      fs::copy_file(u.path, copy, fs::copy_options::overwrite_existing);
      u.path = copy;
    }
    return Call(55884, who, items, up);
  };
  auto row = [&] {
    return Rows("select type || ':' || name || ':' || coalesce(trim(creator), '') || ':' || coalesce(creatorname, '') ||"
                " ':' || (modifydtime is not null)::text as x from vistrellist where name like " + Q(Tag("%")));
  };
  auto file = [&](const std::string& name) { return fs::exists(web + name) ? qztest::ReadFile(web + name) : "-"; };

  // Names outside the data directory, more files than names, and a type
  // that cannot be added are refused with nothing stored.
  const std::string add = RowsFile("vistrellist", {{"type", "L", "name", Tag("portal")}});
  struct Refused {
    const char* what;
    std::vector<std::string> names, files;
    std::string rows;
    int ack;
  } refused[] = {
      {"a name above the data directory", {"../a_" + n.ann + ".htm"}, {f1}, add, static_cast<int>(QZ_INVALID_VALUE)},
      {"an absolute name", {"/tmp/a_" + n.ann + ".htm"}, {f1}, add, static_cast<int>(QZ_INVALID_VALUE)},
      {"a name climbing with back slashes", {"x\\..\\..\\a_" + n.ann + ".htm"}, {f1}, add, static_cast<int>(QZ_INVALID_VALUE)},
      {"more files than names", {dir + "a_" + n.ann + ".htm"}, {f1, f2}, add, static_cast<int>(QZ_INVALID_VALUE)},
      {"a type that cannot be added", {dir + "a_" + n.ann + ".htm"}, {f1},
       RowsFile("vistrellist", {{"type", "S", "name", Tag("system")}}), static_cast<int>(QZ_INVALID_VALUE)},
      {"no right on the type's folder", {dir + "a_" + n.bob + ".htm"}, {f1}, add, static_cast<int>(QZ_UNAUTHORIZED_FULL_ACCESS)},
  };
  for (const Refused& c : refused) {
    const serdtcp::Caller who = std::string(c.what).find("right") != std::string::npos ? Bob() : Ann();
    EXPECT_EQ(send(who, c.rows, c.names, c.files).ack, c.ack) << c.what;
    EXPECT_EQ(row(), "") << c.what;
  }
  EXPECT_FALSE(fs::exists(home_ + "/webStore/a_" + n.ann + ".htm"));
  EXPECT_FALSE(fs::exists("/tmp/a_" + n.ann + ".htm"));

  // The add: a new id, the caller's id in the names replaced by it.
  serdtcp::Reply r = send(Ann(), add, {dir + "a_" + n.ann + ".htm", dir + "b_" + n.ann + ".gif"}, {f1, f2});
  ASSERT_EQ(r.ack, 0);
  EXPECT_EQ(r.protocol, "S");
  EXPECT_EQ(r.texts, std::vector<std::string>{id});
  EXPECT_EQ(row(), "L:" + Tag("portal") + ":" + n.ann + ":Ann:true");
  EXPECT_EQ(file(a) + file(b), "<p>one</p>GIF89a");

  // Changes and deletions need the row's check-out by the caller.
  const std::string change = RowsFile("vistrellist", {{"=", "id", id, "type", "L", "=", "name", Tag("portal2")}});
  const std::string remove = RowsFile("vistrellist", {{"-", "id", id, "type", "L"}});
  struct Step {
    const char* what;
    serdtcp::Caller who;
    std::string rows;
    std::vector<std::string> names, files;
    int ack;
    std::string name, a;
  } steps[] = {
      {"a change without the lock", Ann(), change, {a}, {f3}, static_cast<int>(QZ_ERROR_NOT_CHECKOUT_STATE), "portal", "<p>one</p>"},
      {"a deletion without the lock", Ann(), remove, {a, b}, {}, static_cast<int>(QZ_ERROR_NOT_CHECKOUT_STATE), "portal", "<p>one</p>"},
      {"lock", Ann(), "", {}, {}, 0, "portal", "<p>one</p>"},
      {"another member's change", Cy(), change, {a}, {f3}, static_cast<int>(QZ_NOT_CHECKOUT_USER), "portal", "<p>one</p>"},
      {"a change under the lock", Ann(), change, {a}, {f3}, 0, "portal2", "<p>three</p>"},
      {"a deletion without names", Ann(), remove, {}, {}, static_cast<int>(QZ_INVALID_VALUE), "portal2", "<p>three</p>"},
      {"a deletion under the lock", Ann(), remove, {a, b}, {}, 0, "", "-"},
  };
  for (const Step& s : steps) {
    if (std::string(s.what) == "lock") {
      EXPECT_EQ(Call(55886, Ann(), {T(n.svr), U('L'), T(id), U('O')}).texts, std::vector<std::string>{n.ann});
      continue;
    }
    EXPECT_EQ(send(s.who, s.rows, s.names, s.files).ack, s.ack) << s.what;
    EXPECT_EQ(Rows("select name as x from vistrellist where id = " + Q(id)), s.name.empty() ? "" : Tag(s.name)) << s.what;
    EXPECT_EQ(file(a), s.a) << s.what;
  }
  EXPECT_EQ(file(b), "-");
}

}  // namespace

#include "folder_integration_cases.h"
#include "folder_proc_files_cases.h"
#include "folder_registry_cases.h"
#include "folder_tabdef_cases.h"
#include "folder_members_cases.h"
