// The project commands of the folder service (55914-55928) of a real qzserd
// on the real adapter and PostgreSQL, over TCP: the project list by filter
// and member (RAW rows and the "QZFolders" XML in golden bytes), a project
// created with its roles, changed under its check-out and deleted with its
// definitions, applications and their files (a failure injected mid-way
// leaves everything), the roles of projects listed, added, changed under
// their check-out and deleted, and two adds at once getting ids of their
// own. No received or result file stays behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "serd_fixture.h"
#include "serd_tcp_fixture.h"
#include "server/query/folder_auth.h"
#include "server/support/file_store.h"
#include "server/support/user_auth_cache.h"
#include "support/qztest.h"
#include "support/serd_command_call.h"

namespace {

namespace fs = std::filesystem;

using Names = serdtest::MemberNames;
// The names are built on the first call and kept for the life of the process, so the fixture, the
// test bodies and the threads work with the same server id, member ids and session keys.
const Names& N() {
  static const Names n = serdtest::MakeMemberNames('J');
  return n;
}
// Numbers are spliced into SQL, filter keys and expected rows as decimal text, so results read
// back as text compare directly with what this returns.
std::string D(unsigned long v) { return std::to_string(v); }
using serdtest::Item;
using serdtest::T;
// The qualified name is needed because N in this namespace is the function with the member names.
// A bool passed in becomes 0 or 1, which is how the request flags below are sent.
Item U(std::uint32_t v) { return serdtest::N(v); }
using Rows = std::vector<std::vector<std::string>>;

// The authority group Ann takes part in, which manages the projects.
std::string Group() { return "G" + N().ann.substr(1); }
// A second group, which Ann does not take part in. Making it a manager of a folder therefore
// changes rows without changing what Ann may do.
std::string Group2() { return "H" + N().ann.substr(1); }
// Role numbers are one range for every server: this process's start at a
// number of its own.
unsigned long Seed() { return static_cast<unsigned long>(getpid() % 9000) * 100; }
// Zero padding to six digits makes text order equal number order, which the "between" conditions
// on role ids rely on. With process id 1234 the seed is 123400, and Role(Seed() + 16) is
// "prja123416". The highest seed is 899900, so seed plus 99 still has six digits.
std::string Role(unsigned long number) {
  char id[16];
  std::snprintf(id, sizeof id, "prja%06lu", number);
  return id;
}

using FolderReply = serdtcp::CommandReply;

// Projects of the list fixture; 130 is the authority folder of creation.
constexpr std::uint32_t kPa = 301, kPb = 302, kPc = 303, kPublishFolder = 900;

// Base of the folder suites below. The overridden hooks give the server its id and ini text and
// put or remove the rows. The helpers build record-set files, send a command and read tables back
// as text. Rows are tied to this process by its server id, its member ids or its range of role
// numbers, so a new row kind needs a matching entry in DeleteRows().
class FolderProjectTest : public SerdCmdTest {
 protected:
  std::string ServerID() const override { return N().svr; }
  // The log is written into the test directory under a name that Logs() picks up, that is one
  // starting with "qz" and containing ".log". Tests search this log for calls and error texts, so
  // the name and that filter have to change together.
  std::string ExtraServerIni() const override {
    return "[Notify]\nProtocol=TCP\n[system]\nLEAVE_LOG_FILE=" + dir_.file("qz.log") + "\n";
  }

  // Role ids are matched by the hundred numbers from Seed() to Seed() + 99, which is also the
  // distance between the seeds of two neighbouring process ids. Roles that the server itself
  // created in a test fall into this range as long as the counters start where Fixture() puts
  // them.
  void DeleteRows() override {
    const std::string s = "'" + N().svr + "'";
    const std::string low = Role(Seed()), high = Role(Seed() + 99);
    // These rows are found by member and role ids instead of the server id. Both columns are
    // checked against the role range because a role can take part in another role, as the delete
    // test of 55928 sets up.
    Exec("delete from usrgrpprtcp where prtcp in ('" + N().ann + "', '" + N().bob + "', '" + N().cy + "') or "
         "usrgrpid between '" + low + "' and '" + high + "' or prtcp between '" + low + "' and '" + high + "'");
    Exec("delete from member where memberid between '" + low + "' and '" + high + "'");
    // The "id" table is in the list, so the counters a test has moved go too, and the next
    // Fixture() starts from its own numbers.
    serdtcp::DeleteServerRows(conn_, N().svr, {"checkout", "fldrlist", "fldrmemberlist", "fldrmanagerlist",
                                               "publishfldr", "procdef", "apptmplt", "id"});
    // The participants of the two groups are removed before the group members themselves go in the
    // next statement.
    Exec("delete from usrgrpprtcp where usrgrpid in ('" + Group() + "', '" + Group2() + "')");
    serdtcp::DeleteMembers(conn_, {N().ann, N().bob, N().cy, Group(), Group2()});
  }

  // Sets up the rights the expected results depend on. Ann has full access to 130, 301, 302, 303
  // and 304. Bob may view 130 and 302, may view and modify 303, and has nothing on 301. Cy has no
  // right on any folder. A change to one of these grants shifts the listings and refusal codes of
  // several tests.
  void Fixture() override {
    const Names& n = N();
    const std::string s = "'" + n.svr + "'";
    serdtcp::PutMember(conn_, n.svr, n.ann, "Ann", n.annKey);
    serdtcp::PutMember(conn_, n.svr, n.bob, "Bob", n.bobKey);
    serdtcp::PutMember(conn_, n.svr, n.cy, "Cy", n.cyKey);
    for (const std::string& g : {Group(), Group2()}) {
      Exec("insert into member (memberid, name, type, state, svrid) values ('" + g + "', 'Mgrs " + g.substr(0, 1) +
           "', 'A', 'N', " + s + ")");
    }
    // Ann is the one participant of the first group. Her right to manage projects comes through
    // this row and the group's manager rows further down, not from a manager row of her own.
    Exec("insert into usrgrpprtcp (usrgrpid, prtcp, prtcptype) values ('" + Group() + "', '" + n.ann + "', 'U')");
    Exec("insert into fldrlist (svrid, fldrid, type, inherittype, parentfldrid, name) values (" + s +
         ", 130, 'D', 'N', 0, 'projects')");
    // A project carries its own id as prjid, and disporder becomes 1, 2 and 3. The creator name,
    // version and creation time are fixed values because the XML reply is compared byte for byte
    // with a golden file.
    for (std::uint32_t p : {kPa, kPb, kPc}) {
      const std::string id = D(p);
      Exec("insert into fldrlist (svrid, fldrid, type, ispublic, inherittype, parentfldrid, disporder, creatorid, ver, "
           "name, dscpt, prjid, creatorname, creationdtime) values (" + s + ", " + id + ", 'J', 'Y', 'N', 0, " +
           D(p - 300) + ", '" + n.ann + "', 2, 'p" + id + "', 'project " + id + "', " + id +
           ", 'Ann', '2026/01/02 03:04:05')");
    }
    // A folder of kind 'D' that is no project.
    Exec("insert into fldrlist (svrid, fldrid, type, inherittype, parentfldrid, name, prjid) values (" + s +
         ", 304, 'D', 'N', 0, 'p304', 0)");
    // Publication folder 900 belongs to project 302. The list filter by PUBLISHFOLDERID is
    // expected to lead from 900 to 302 through this row.
    Exec("insert into publishfldr (svrid, publishfldrid, fldrid, prjid, type, name) values (" + s + ", " +
         D(kPublishFolder) + ", " + D(kPb) + ", " + D(kPb) + ", 'D', 'pub')");
    // Gives a single user, not a group, the bits in auth on one folder.
    auto grant = [&](std::uint32_t folder, const std::string& who, unsigned long auth) {
      Exec("insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + s + ", " + D(folder) + ", '" +
           who + "', 'U', " + D(auth) + ")");
    };
    grant(130, n.ann, AUTHID_FULL_ACCESS);
    grant(130, n.bob, AUTHID_FOLDER_VIEW);
    // Ann gets full access to 304 as well. When 304 is missing from her project list, the reason
    // is then its kind 'D' and not a missing right.
    for (std::uint32_t p : {kPa, kPb, kPc, 304u}) grant(p, n.ann, AUTHID_FULL_ACCESS);
    grant(kPb, n.bob, AUTHID_FOLDER_VIEW);
    // Two bits on one folder: the listing later expects 303/9, against 302/1 for the view bit
    // alone.
    grant(kPc, n.bob, AUTHID_FOLDER_VIEW | AUTHID_FOLDER_MODIFY);
    // The group manages the three projects.
    for (std::uint32_t p : {kPa, kPb, kPc}) {
      // The manager row names the group, so these rights reach Ann through her participation.
      // Folder 304 gets no such row, which the refused manager change of 55918 depends on.
      Exec("insert into fldrmanagerlist (svrid, fldrid, managerid, managertype, auth) values (" + s + ", " + D(p) +
           ", '" + Group() + "', 'A', " + D(AUTHID_FOLDER_PROJECT_MANAGE) + ")");
    }
    // The values are the last numbers used, so the first role drawn is Seed() + 1. Roles made with
    // a project count up from Seed(), single roles from Seed() + 50, which keeps both kinds apart
    // inside the range that DeleteRows() clears. Folder ids start well above those inserted here.
    Counter("ProjectRoleID", Seed());
    Counter("MemberID", Seed() + 50);
    Counter("FolderID", 1000);
    // Comes after the last grant, so that the version is set when the rights rows are complete.
    // PublishRight() does the same after it changes rights.
    for (const std::string& who : {n.ann, n.bob, n.cy}) SetUserAuthVersion(n.svr.c_str(), who.c_str());
    // An empty file is enough, since it is its presence in the server's directory that counts. The
    // role test needs it for the procedure calls it looks up in the log.
    if (debug_) qztest::WriteFile(dir_.file("_DEBUG_QZSFLDR"), "");
  }

  // The error lines are collected before the base class tears down, while the test directory is
  // still in use. Removing the debug file is harmless when it was not created: fs::remove then
  // just returns false.
  void TearDown() override {
    if (HasFailure()) ADD_FAILURE() << "server log:\n" << ErrorLines();
    fs::remove(dir_.file("_DEBUG_QZSFLDR"));
    SerdCmdTest::TearDown();
  }

  // Inserts the counter or overwrites it when the row exists, so a test can also move a counter in
  // the middle of a run, for instance close to the largest number a role id can hold.
  void Counter(const char* key, unsigned long last) {
    Exec("insert into id (svrid, keystr, lastid) values ('" + N().svr + "', '" + key + "', " + D(last) +
         ") on conflict (svrid, keystr) do update set lastid = excluded.lastid");
  }
  // Gives the last number handed out, not the next one. Callers that predict an id add 1 to it.
  unsigned long CounterValue(const char* key) {
    return std::stoul(One("select lastid from id where svrid = '" + N().svr + "' and keystr = '" + key + "'"));
  }

  // Joins the matching log files in the order the directory gives them, which the standard leaves
  // open. Comparing the positions of two entries is meaningful only if both are in the same log
  // file.
  std::string Logs() {
    std::string log;
    for (const auto& e : fs::directory_iterator(dir_.path())) {
      const std::string name = e.path().filename().string();
      if (name.rfind("qz", 0) == 0 && name.find(".log") != std::string::npos) log += qztest::ReadFile(e.path());
    }
    return log;
  }
  // Picks the lines with " ERR " out of the joined logs for the failure message. An empty result
  // means that no such line was written.
  std::string ErrorLines() {
    std::string out, line;
    const std::string log = Logs();
    // A last line without a line break is still looked at: find() then gives npos, the rest of the
    // text is taken, and the loop ends after the check instead of moving on.
    for (std::size_t at = 0; at < log.size();) {
      const std::size_t end = log.find('\n', at);
      line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (line.find(" ERR ") != std::string::npos) out += line + "\n";
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return out;
  }

  serdtcp::Caller Ann() const { return {N().ann, N().annKey}; }
  serdtcp::Caller Bob() const { return {N().bob, N().bobKey}; }
  serdtcp::Caller Cy() const { return {N().cy, N().cyKey}; }

  // A command with its files (sent compressed); the reply read by its
  // protocol letters, each "C" file uncompressed.
  FolderReply Call(std::uint32_t code, const serdtcp::Caller& who, const std::vector<Item>& items,
                   const std::vector<std::string>& uploads = {}) {
    return serdtcp::CallCommand(port_, code, who, items, dir_.path(), uploads);
  }

  // The rows of a RAW record-set file: the columns joined by '/', rows by ' '.
  std::string RawRows(const std::string& bytes, const std::vector<const char*>& cols) {
    return serdtcp::RecordRows(bytes, dir_.path(), cols, "");
  }

  // The text with this process's server id and Ann's id masked.
  std::string ServerMasked(std::string text) {
    for (const auto& [id, mask] : {std::pair<std::string, std::string>{N().svr, "@SVR@"}, {N().ann, "@ANN@"}}) {
      // The search resumes at the place just replaced, not behind it. This ends because the masks
      // do not contain the ids they stand in for.
      for (std::size_t at = text.find(id); at != std::string::npos; at = text.find(id, at)) text.replace(at, id.size(), mask);
    }
    return text;
  }

  // Request files.
  std::string ProjectRow(const Rows& rows) { return RowsFile("fldrlist", rows); }
  // The table has no column for the role's name, so the select adds "usrgrpname" as a null of the
  // right type. It returns no rows and just gives the record set its columns. 55916 uses the name
  // to decide which of the new roles a participant joins.
  std::string PrtcpRows(const Rows& rows) {
    return RowsFile("select u.*, cast(null as varchar(100)) as usrgrpname from usrgrpprtcp u where 1 = 0", "usrgrpprtcp",
                    rows);
  }
  // A row starts with its mark, "+" for added, followed by pairs of column and value. The ids
  // fldrid and prjid are 0 because the server draws the real number; the test reads it back from
  // the reply and the tables.
  std::vector<std::string> NewProject(const std::string& name, const std::string& parent = "0") {
    return {"+", "svrid", N().svr, "fldrid", "0", "type", "J", "ispublic", "N", "inherittype", "Y", "parentfldrid",
            parent, "name", name, "prjid", "0", "creatorid", N().ann, "creatorname", "Ann", "creationdtime",
            "2026/02/03 04:05:06"};
  }
  // The role id is a filler, since the role does not exist yet when the request is built. With
  // 55916 the role name picks the role; with 55924 the request has one new role, and the tests
  // pass an empty name.
  static std::vector<std::string> RoleMember(const char* role, const std::string& who) {
    return {"+", "usrgrpid", "xxxxxxxxxx", "prtcp", who, "prtcptype", "U", "usrgrpname", role};
  }
  // Folder "0" stands for the project being created by the same request. For an existing project
  // the caller gives its id, and 55918 refuses a row whose folder is not the project being
  // changed.
  std::vector<std::string> Manager(const std::string& group, const std::string& folder = "0",
                                   const std::string& name = "Managers") {
    return {"+", "svrid", N().svr, "fldrid", folder, "managerid", group, "managertype", "A", "auth",
            D(AUTHID_FOLDER_PROJECT_MANAGE), "name", name};
  }
  // 55916 with the sets given (an empty set is not sent).
  FolderReply AddProject(const serdtcp::Caller& who, const Rows& projects, const Rows& roleMembers = {},
                         const Rows& managers = {}) {
    // The files go out in the order of the flags: projects, role participants, managers. A set
    // without rows sends flag 0 and adds no file, so flags and files have to be derived from the
    // same condition.
    std::vector<std::string> files;
    if (!projects.empty()) files.push_back(ProjectRow(projects));
    if (!roleMembers.empty()) files.push_back(PrtcpRows(roleMembers));
    if (!managers.empty()) files.push_back(RowsFile("fldrmanagerlist", managers));
    return Call(55916, who, {U(!projects.empty()), U(!roleMembers.empty()), U(!managers.empty())}, files);
  }
  // The count comes back as text, so expected values are written as "0" or "2", and a count taken
  // earlier can be compared as it is.
  std::string Count(const std::string& table, const std::string& where) {
    return One("select count(*) from " + table + " where " + where);
  }

  // Read by Fixture(), so a derived suite has to set it in its constructor; setting it in a test
  // body would be too late.
  bool debug_ = false;
  // Numbers the files received by the 55879 list, so that repeated calls write to different paths.
  int replies_ = 0;
};

// The value goes into the XML as it is, without escaping. Callers pass ids, numbers and single
// letters; a value with a quote, "<" or "&" would break the filter.
std::string Key(const char* name, const std::string& value) {
  return std::string("<KEY NAME=\"") + name + "\" OPERATOR=\"E\" VALUE=\"" + value + "\"/>";
}
// Keys are simply joined by the caller, so one filter can hold several of them, and an empty text
// gives a filter without conditions.
std::string Filter(const char* record, const std::string& keys) {
  return std::string("<FILTER RECORD=\"") + record + "\">" + keys + "</FILTER>";
}

// 55914: (member, filter) -> the projects listed with the member's bits in
// "auth"; a project without any bit of the member is not listed; RAW and
// the XML form in golden bytes; the refusals before anything is read.
TEST_F(FolderProjectTest, ProjectListByFilterAndMember) {
  const Names& n = N();
  const std::string full = D(AUTHID_FULL_ACCESS);
  // An empty "rows" means a successful reply with no rows, which is something other than a
  // refusal.
  struct Case {
    const char* what;
    serdtcp::Caller who;
    std::string filter;
    std::string rows;  // fldrid/auth/prjid/name
  };
  // When both keys are given, ID wins: folder 900 alone leads to 302, but together with ID 303 the
  // answer is 303. Bob's rows show his bits as numbers, 1 for view on 302 and 9 for view and
  // modify on 303. Asking for 301 gives him an empty list and no error.
  const std::vector<Case> cases = {
      {"all, full rights", Ann(), Filter("QZFolders", ""),
       "301/" + full + "/301/p301 302/" + full + "/302/p302 303/" + full + "/303/p303"},
      {"no filter at all", Ann(), "", "301/" + full + "/301/p301 302/" + full + "/302/p302 303/" + full + "/303/p303"},
      {"by ID", Ann(), Filter("QZFolders", Key("ID", "302")), "302/" + full + "/302/p302"},
      {"by publication folder", Ann(), Filter("QZFolders", Key("PUBLISHFOLDERID", D(kPublishFolder))),
       "302/" + full + "/302/p302"},
      {"ID before publication folder", Ann(),
       Filter("QZFolders", Key("PUBLISHFOLDERID", D(kPublishFolder)) + Key("ID", "303")), "303/" + full + "/303/p303"},
      {"the server named", Ann(), Filter("QZFolders", Key("SERVERID", n.svr) + Key("ID", "301")),
       "301/" + full + "/301/p301"},
      {"some bits", Bob(), Filter("QZFolders", ""), "302/1/302/p302 303/9/303/p303"},
      {"view only, by ID", Bob(), Filter("QZFolders", Key("ID", "302")), "302/1/302/p302"},
      {"a project without a bit of the member", Bob(), Filter("QZFolders", Key("ID", "301")), ""},
      {"no bits at all", Cy(), Filter("QZFolders", ""), ""},
  };
  for (const Case& c : cases) {
    // The second item chooses the form of the reply: 'R' for the raw record set, 'X' for XML under
    // the record name in the third item. Another letter such as 'Y' is refused further down.
    FolderReply r = Call(55914, c.who, {T(c.filter), U('R'), T("")});
    ASSERT_EQ(r.ack, 0) << c.what << "\n" << Output();
    EXPECT_EQ(r.protocol, "C") << c.what;
    // The file has to be there even when no project is listed. An empty result is a record set
    // without rows, not a reply without a file.
    ASSERT_EQ(r.files.size(), 1u) << c.what;
    EXPECT_EQ(RawRows(r.files[0], {"fldrid", "auth", "prjid", "name"}), c.rows) << c.what;
  }
  // The XML form: the folder columns with the member's bits, the project's
  // own "ispublic" and "inherittype".
  FolderReply x = Call(55914, Bob(), {T(Filter("QZFolders", "")), U('X'), T("QZFolders")});
  ASSERT_EQ(x.ack, 0) << Output();
  ASSERT_EQ(x.files.size(), 1u);
  // Server id and member ids differ from process to process. Ann's id is in the rows because she
  // is their creator, so both have to be masked before the bytes can match.
  EXPECT_EQ(ServerMasked(x.files[0]), qztest::ReadFile(qztest::SourceDir() + "/tests/golden/folder/projects.xml"));
  FolderReply none = Call(55914, Cy(), {T(Filter("QZFolders", "")), U('X'), T("QZFolders")});
  ASSERT_EQ(none.files.size(), 1u);
  // A member without rights also gets a complete XML document, with a record count of 0.
  EXPECT_NE(none.files[0].find("RECORDCOUNT=\"0\""), std::string::npos) << none.files[0];

  // Refusals, in bytes: nothing but the code and an empty string.
  const serdtcp::Caller stranger{n.ann, "no-such-session"};
  EXPECT_EQ(Raw(55914, Ann(), {T(Filter("QZFolders", Key("SERVERID", ""))), U('R'), T("")}),
            Early(QZ_ERROR_INVALID_FILTERXML));
  EXPECT_EQ(Raw(55914, Ann(), {T(Filter("QZFolders", "")), U('Y'), T("")}), Early(QZ_INVALID_VALUE));
  // Ann's real id with a session that does not exist: the member id alone does not open the list.
  EXPECT_EQ(Raw(55914, stranger, {T(Filter("QZFolders", "")), U('R'), T("")}), Early(QZ_NO_SUCH_SESSION));
  EXPECT_TRUE(TempFiles().empty()) << ::testing::PrintToString(TempFiles());
}

// 55916 creates the project with its five roles and managers (ids from the
// counters, refusals leaving nothing but used numbers); 55918 changes it
// only under its check-out; 55920 deletes it with its definitions and
// applications, their files only after the commit.
TEST_F(FolderProjectTest, ProjectCreatedChangedAndDeleted) {
  const Names& n = N();
  const std::string s = "'" + n.svr + "'";
  // Refusals of the add, each leaving the folders and members as they were.
  const std::string folders = Count("fldrlist", "svrid = " + s);
  const std::string roles = Count("member", "svrid = " + s + " and type = 'A'");
  struct Refusal {
    const char* what;
    serdtcp::Caller who;
    Rows projects, roleMembers;
    std::uint32_t rc;
  };
  // Bob and Cy fail on the checks of folder 130, with different codes: Bob has the view bit there,
  // Cy has nothing. The other three fail later, when numbers have already been drawn. Role names
  // are matched with their case, so "designer" spoils the request although the "Designer" row
  // beside it is good.
  const std::vector<Refusal> refusals = {
      {"no full authority on folder 130", Bob(), {NewProject("nx")}, {}, QZ_UNAUTHORIZED_FOLDER_CONTENTS_VIEW},
      {"no authority on folder 130", Cy(), {NewProject("nx")}, {}, QZ_UNAUTHORIZED_FULL_ACCESS},
      {"a sibling's name", Ann(), {NewProject("p301")}, {}, QZ_DUPLICATED_PROJECT_NAME},
      {"an unknown role name", Ann(), {NewProject("nx")}, {RoleMember("Designer", n.bob), RoleMember("designer", n.cy)},
       QZ_INVALID_VALUE},
      {"two added rows", Ann(), {NewProject("nx"), NewProject("ny")}, {}, QZ_DB_INVALID_RECORD_COUNT},
  };
  for (const Refusal& c : refusals) {
    FolderReply r = AddProject(c.who, c.projects, c.roleMembers);
    EXPECT_EQ(r.ack, static_cast<int>(c.rc)) << c.what;
    EXPECT_TRUE(r.files.empty()) << c.what;
    EXPECT_EQ(Count("fldrlist", "svrid = " + s), folders) << c.what;
    EXPECT_EQ(Count("member", "svrid = " + s + " and type = 'A'"), roles) << c.what;
  }
  // The three refusals past the checks of the member kept their numbers used.
  EXPECT_EQ(CounterValue("FolderID"), 1009u);
  // Three adds used up five role numbers each, so the counter is 15 further on. The folder counter
  // moved by 3 for each of them, from 1000 to 1009. The adds of Bob and Cy drew nothing.
  EXPECT_EQ(CounterValue("ProjectRoleID"), Seed() + 15);
  // A role number that "prja" and six digits cannot hold is refused.
  Counter("ProjectRoleID", 999996);
  // Starting from 999996, the five roles would get 999997 to 1000001, and the last two need seven
  // digits. The project itself is not kept either, but the folder counter has moved on to 1012.
  EXPECT_EQ(AddProject(Ann(), {NewProject("nx")}).ack, static_cast<int>(QZ_INVALID_VALUE));
  EXPECT_EQ(Count("fldrlist", "svrid = " + s), folders);
  // Puts the role counter back, so that the next project's roles start at Seed() + 16.
  Counter("ProjectRoleID", Seed() + 15);

  // The project: id = the FolderID value (increment 3) + 200, its roles from
  // the ProjectRoleID value (increment 5).
  FolderReply ok = AddProject(Ann(), {NewProject("np")},
                              {RoleMember("Designer", n.bob), RoleMember("Publisher", n.cy)},
                              {Manager(Group()), Manager(Group2(), "0", "")});
  ASSERT_EQ(ok.ack, 0) << Output();
  EXPECT_EQ(ok.protocol, "C");
  // The folder counter stands at 1012 after the four adds that drew from it. The next value is
  // 1013, and with 200 added the project becomes 1213.
  const unsigned long project = 1013 + 200;
  const std::string p = D(project);
  const unsigned long first = Seed() + 16;
  ASSERT_EQ(ok.files.size(), 1u);
  EXPECT_NE(ok.files[0].find("<FolderID>" + p + "</FolderID>"), std::string::npos) << ok.files[0];
  EXPECT_NE(ok.files[0].find("<ProjectID>" + p + "</ProjectID>"), std::string::npos) << ok.files[0];
  EXPECT_NE(ok.files[0].find("RECORDCOUNT=\"1\""), std::string::npos) << ok.files[0];
  EXPECT_EQ(One("select type || prjid || name from fldrlist where svrid = " + s + " and fldrid = " + p), "J" + p + "np");
  // Five roles are made in a fixed order: publication, Project Manager, Designer, Publisher,
  // Guest, with the numbers Seed() + 16 to Seed() + 20. The project id is kept as text in deptid,
  // hence btrim() to drop padding, and managerid is the member who made the request.
  EXPECT_EQ(One("select string_agg(memberid || ':' || name || ':' || type || ':' || btrim(deptid) || ':' || managerid, "
                "' ' order by memberid) from member where deptid = '" + p + "' and svrid = " + s),
            Role(first) + ":_" + p + "_publication:A:" + p + ":" + n.ann + " " + Role(first + 1) +
                ":Project Manager:A:" + p + ":" + n.ann + " " + Role(first + 2) + ":Designer:A:" + p + ":" + n.ann +
                " " + Role(first + 3) + ":Publisher:A:" + p + ":" + n.ann + " " + Role(first + 4) + ":Guest:A:" + p +
                ":" + n.ann);
  // Two participants were sent and three rows come out. Project Manager and Guest start without
  // participants.
  EXPECT_EQ(One("select string_agg(usrgrpid || ':' || prtcp, ' ' order by usrgrpid, prtcp) from usrgrpprtcp where "
                "usrgrpid between '" + Role(first) + "' and '" + Role(first + 4) + "'"),
            // Cy takes part in the publication role: the Publisher role publishes.
            Role(first) + ":" + n.cy + " " + Role(first + 2) + ":" + n.bob + " " + Role(first + 3) + ":" + n.cy);
  // Managers are folder members with authority 9 and display order 101.
  EXPECT_EQ(One("select string_agg(memberid || ':' || type || ':' || auth || ':' || disporder || ':' || "
                "coalesce(name, ''), ' ' order by memberid) from fldrmemberlist where svrid = " + s + " and fldrid = " +
                p + " and memberid in ('" + Group() + "', '" + Group2() + "')"),
            Group() + ":A:9:101:Managers " + Group2() + ":A:9:101:");
  EXPECT_EQ(Count("fldrmanagerlist", "svrid = " + s + " and fldrid = " + p), "2");
  // Ann manages it through her group and sees it in the list.
  FolderReply listed = Call(55914, Ann(), {T(Filter("QZFolders", Key("ID", p))), U('R'), T("")});
  ASSERT_EQ(listed.files.size(), 1u);
  EXPECT_EQ(RawRows(listed.files[0], {"fldrid", "prjid"}), p + "/" + p);

  // 55918: only under the 'P' check-out, even for a project manager.
  auto modify = [&](const serdtcp::Caller& who, const Rows& projects, const Rows& managers) {
    // Same rule as in AddProject(): two flags, then the files for those that are set, projects
    // before managers.
    std::vector<std::string> files;
    if (!projects.empty()) files.push_back(ProjectRow(projects));
    if (!managers.empty()) files.push_back(RowsFile("fldrmanagerlist", managers));
    return Call(55918, who, {U(!projects.empty()), U(!managers.empty())}, files);
  };
  // A changed row names its record by the key columns after the first "=", and the new column
  // values follow after the second "=".
  const Rows rename = {{"=", "svrid", n.svr, "fldrid", p, "=", "name", "nq", "parentfldrid", "0"}};
  // Ann may manage this project through her group, but there is no check-out yet, and that alone
  // refuses the change.
  EXPECT_EQ(modify(Ann(), rename, {}).ack, static_cast<int>(QZ_NOT_CHECKOUT_USER));
  Exec("insert into checkout (svrid, type, nodeid, memberid) values (" + s + ", 'P', '" + p + "', '" + n.bob + "')");
  // The check-out exists now but belongs to Bob. What counts is who holds it, not that there is
  // one.
  EXPECT_EQ(modify(Ann(), rename, {}).ack, static_cast<int>(QZ_NOT_CHECKOUT_USER));
  Exec("update checkout set memberid = '" + n.ann + "' where svrid = " + s + " and type = 'P'");
  struct Change {
    const char* what;
    Rows projects, managers;
    std::uint32_t rc;
  };
  // In the last case the rows name two projects and 301 is not checked out. The missing check-out
  // is reported before the number of rows. In the middle case the rename is valid on its own, yet
  // the foreign manager row stops it too.
  const std::vector<Change> refusedChanges = {
      {"a sibling's name", {{"=", "svrid", n.svr, "fldrid", p, "=", "name", "p302", "parentfldrid", "0"}}, {},
       QZ_DUPLICATED_PROJECT_NAME},
      {"a manager row of another project", rename, {Manager(Group2(), D(kPa))}, QZ_INVALID_VALUE},
      {"two changed projects", {rename[0], {"=", "svrid", n.svr, "fldrid", D(kPa), "=", "name", "pz"}}, {},
       QZ_NOT_CHECKOUT_USER},
  };
  for (const Change& c : refusedChanges) {
    EXPECT_EQ(modify(Ann(), c.projects, c.managers).ack, static_cast<int>(c.rc)) << c.what;
    // The name is read back after each refusal, because a request with one good and one bad part
    // must not apply the good one.
    EXPECT_EQ(One("select name from fldrlist where svrid = " + s + " and fldrid = " + p), "np") << c.what;
  }
  Exec("insert into checkout (svrid, type, nodeid, memberid) values (" + s + ", 'P', '" + D(kPa) + "', '" + n.ann +
       "')");
  // With both projects checked out by Ann, the same two rows get past the check-out test and now
  // fail because one request may change one project.
  EXPECT_EQ(modify(Ann(), {rename[0], {"=", "svrid", n.svr, "fldrid", D(kPa), "=", "name", "pz"}}, {}).ack,
            static_cast<int>(QZ_DB_INVALID_RECORD_COUNT));
  ASSERT_EQ(modify(Ann(), rename, {}).ack, 0) << Output();
  EXPECT_EQ(One("select name from fldrlist where svrid = " + s + " and fldrid = " + p), "nq");
  // A change of managers only is checked per folder: Ann manages the new
  // project and 301, not 304.
  const Rows managersOf304 = {Manager(Group2(), p, ""), Manager(Group2(), "304")};
  // One folder without the right refuses the request, even though the row for the new project
  // would be allowed. Ann has full access to 304, but that is not the right to manage it.
  EXPECT_EQ(modify(Ann(), {}, managersOf304).ack, static_cast<int>(QZ_UNAUTHORIZED_ACCESS));
  EXPECT_EQ(modify(Bob(), {}, {Manager(Group2(), D(kPa))}).ack, static_cast<int>(QZ_UNAUTHORIZED_ACCESS));
  EXPECT_EQ(Count("fldrmanagerlist", "svrid = " + s + " and fldrid = " + D(kPa) + " and managerid = '" + Group2() + "'"),
            "0");
  ASSERT_EQ(modify(Ann(), {}, {Manager(Group2(), D(kPa), "")}).ack, 0) << Output();
  // The row was sent with an empty name, and the folder's member entry gets the default text.
  // Authority 9 and display order 101 are the same as for managers given when a project is
  // created.
  EXPECT_EQ(One("select auth || ':' || disporder || ':' || name from fldrmemberlist where svrid = " + s +
                " and fldrid = " + D(kPa) + " and memberid = '" + Group2() + "'"),
            "9:101:Administrative Authority Group");
  // A removed manager leaves the folder's members too.
  ASSERT_EQ(modify(Ann(), {}, {{"-", "svrid", n.svr, "fldrid", D(kPa), "managerid", Group2()}}).ack, 0) << Output();
  // The request held a manager row and nothing else, so the matching member entry was removed by
  // the server.
  EXPECT_EQ(Count("fldrmemberlist", "svrid = " + s + " and fldrid = " + D(kPa) + " and memberid = '" + Group2() + "'"),
            "0");

  // 55920. The project's definitions (two versions of origin 5000) and
  // applications (6001 of origin 6000, 6002 its own origin) with files; the
  // origins lie in the operational environment, marked as in the project.
  Exec("insert into fldrlist (svrid, fldrid, type, inherittype, parentfldrid, name, prjid) values (" + s + ", " +
       D(project + 1) + ", 'D', 'Y', " + p + ", 'sub', " + p + ")");
  // The letter env tells a project version 'P' from an operational record 'O'. A version names its
  // origin in the origin column; a record that is its own origin repeats its id there.
  auto def = [&](unsigned long id, unsigned long origin, const char* env, unsigned long folder) {
    Exec("insert into procdef (svrid, procdefid, name, orgprocdefid, envtype, publicationstate, prjfldrid) values (" + s +
         ", " + D(id) + ", 'd" + D(id) + "', " + D(origin) + ", '" + env + "', 'P', " + D(folder) + ")");
  };
  auto app = [&](unsigned long id, unsigned long origin, const char* env, unsigned long folder) {
    Exec("insert into apptmplt (svrid, appid, name, orgappid, envtype, publicationstate, type, prjfldrid) values (" + s +
         ", " + D(id) + ", 'a" + D(id) + "', " + D(origin) + ", '" + env + "', 'P', 'W', " + D(folder) + ")");
  };
  // What should become of these rows: 5001, 5002, 6001 and 6002 are project versions inside the
  // project and go. 5000 and 6000 are operational and stay, but lose their project. 6003 belongs
  // to 301 and is not touched. 5002 and 6002 lie in the sub-folder, so the deletion has to reach
  // below the project folder itself.
  def(5000, 5000, "O", project);
  def(5001, 5000, "P", project);
  def(5002, 5000, "P", project + 1);
  app(6000, 6000, "O", project);
  app(6001, 6000, "P", project);
  app(6002, 6002, "P", project + 1);
  app(6003, 6003, "P", kPa);  // another project's
  // Store() gives back the path of the file, and these paths are what the test uses to see whether
  // the files were kept or removed.
  const std::string f1 = Store(eApp_File, 6001, 0, "app 6001");
  const std::string f2 = Store(eApp_File, 6002, 0, "app 6002");
  auto remove = [&](const serdtcp::Caller& who, const Rows& rows) {
    return Call(55920, who, {U(1)}, {ProjectRow(rows)});
  };
  const std::vector<std::string> del = {"-", "svrid", n.svr, "fldrid", p};
  // As with the change, one request may delete one project, although Ann manages both.
  EXPECT_EQ(remove(Ann(), {del, {"-", "svrid", n.svr, "fldrid", D(kPa)}}).ack,
            static_cast<int>(QZ_DB_INVALID_RECORD_COUNT));
  EXPECT_EQ(remove(Bob(), {del}).ack, static_cast<int>(QZ_UNAUTHORIZED_ACCESS));
  // Rows but none marked deleted: nothing happens.
  EXPECT_EQ(remove(Ann(), {{"=", "svrid", n.svr, "fldrid", p, "=", "name", "nr"}}).ack, 0);
  const auto objects = [&] {
    // In SQL, string_agg over no rows is null, and joining null to text makes the whole result
    // null. The comparison works because one definition and one application at least remain in
    // every state checked here.
    return One("select (select string_agg(procdefid::text, ',' order by procdefid) from procdef where svrid = " + s +
               ") || ' ' || (select string_agg(appid::text, ',' order by appid) from apptmplt where svrid = " + s + ")");
  };
  EXPECT_EQ(objects(), "5000,5001,5002 6000,6001,6002,6003");
  // A failure after the first deletions leaves every row and file.
  const std::string trigger = "qzt_fail_" + n.svr;
  // The server id in the function and trigger name keeps test processes that share the database
  // from replacing each other's trigger.
  Exec("create or replace function " + trigger + "() returns trigger language plpgsql as $$ begin "
       "raise exception 'injected failure' using errcode = 'P0001'; end $$");
  // The condition limits the failure to application 6002 of this server, so other rows of the
  // shared table can still be deleted while the trigger exists.
  Exec("create trigger " + trigger + " before delete on apptmplt for each row when (old.svrid = " + s +
       " and old.appid = 6002) execute function " + trigger + "()");
  // The result is stored first and checked after the trigger is gone. A failing assertion in
  // between would leave the trigger in the database, where it would also stop the clean-up of this
  // server's rows.
  const int failed = remove(Ann(), {del}).ack;
  // The trigger has to go first, because PostgreSQL refuses to drop a function that a trigger
  // still uses.
  Exec("drop trigger " + trigger + " on apptmplt");
  Exec("drop function " + trigger + "()");
  EXPECT_NE(failed, 0);
  EXPECT_EQ(objects(), "5000,5001,5002 6000,6001,6002,6003");
  // File removal cannot be rolled back, so finding both files here shows that none was deleted
  // ahead of the commit.
  EXPECT_TRUE(fs::exists(f1) && fs::exists(f2));
  EXPECT_EQ(Count("member", "deptid = '" + p + "' and svrid = " + s), "5");
  // The origin still points to the project, so its release was undone together with the deletions.
  EXPECT_EQ(One("select prjfldrid from procdef where svrid = " + s + " and procdefid = 5000"), p);

  // The same request as the failed one. It succeeds now, which also shows that the failure left no
  // half-done state that would block a second try.
  ASSERT_EQ(remove(Ann(), {del}).ack, 0) << Output();
  EXPECT_EQ(objects(), "5000 6000,6003");
  EXPECT_FALSE(fs::exists(f1));
  EXPECT_FALSE(fs::exists(f2));
  // The origins are out of the project.
  EXPECT_EQ(One("select prjfldrid from procdef where svrid = " + s + " and procdefid = 5000"), "0");
  EXPECT_EQ(One("select prjfldrid from apptmplt where svrid = " + s + " and appid = 6000"), "0");
  // The project's folders, roles, their rows and its check-out are gone.
  EXPECT_EQ(Count("fldrlist", "svrid = " + s + " and (fldrid = " + p + " or prjid = " + p + ")"), "0");
  EXPECT_EQ(Count("member", "deptid = '" + p + "' and svrid = " + s), "0");
  EXPECT_EQ(Count("usrgrpprtcp", "usrgrpid between '" + Role(first) + "' and '" + Role(first + 4) + "'"), "0");
  EXPECT_EQ(Count("fldrmemberlist", "svrid = " + s + " and fldrid = " + p), "0");
  EXPECT_EQ(Count("fldrmanagerlist", "svrid = " + s + " and fldrid = " + p), "0");
  EXPECT_EQ(Count("checkout", "svrid = " + s + " and type = 'P' and nodeid = '" + p + "'"), "0");
  // Project 301 was checked out by the same member and must outlive the deletion of the other one.
  EXPECT_EQ(Count("fldrlist", "svrid = " + s + " and fldrid = " + D(kPa)), "1");
  EXPECT_TRUE(TempFiles().empty()) << ::testing::PrintToString(TempFiles());
}

// 55922 by project, by ID and for all (the view bit on every listed
// project); 55924 with its memberships, refusals and the reply; 55926 under
// the role's check-out, removed participants reaching the publication
// role's procedure in row order; 55928 all or none.
class FolderProjectRoleTest : public FolderProjectTest {
 protected:
  // Set in the constructor so that it is in place when Fixture() looks at it. The test compares
  // the order of procedure calls, which it can see only in the log.
  FolderProjectRoleTest() { debug_ = true; }
};

TEST_F(FolderProjectRoleTest, RolesListedAddedChangedAndDeleted) {
  const Names& n = N();
  const std::string s = "'" + n.svr + "'";
  // The publication role of 301 and a role of each project.
  const std::string pub = Role(Seed() + 1), r301 = Role(Seed() + 2), r302 = Role(Seed() + 3);
  // A role belongs to a project by deptid, which holds the project's id as text. The listings and
  // the check of a taken name work on roles tied this way.
  auto role = [&](const std::string& id, const std::string& name, std::uint32_t project) {
    Exec("insert into member (memberid, name, type, state, svrid, deptid) values ('" + id + "', '" + name + "', 'A', "
         "'N', " + s + ", '" + D(project) + "')");
  };
  // The name follows the pattern the server uses for a new project, "_" plus the id plus
  // "_publication". It makes this one the publication role of 301.
  role(pub, "_301_publication", kPa);
  role(r301, "Designer", kPa);
  role(r302, "Designer", kPb);
  auto roleFilter = [&](const std::string& keys) { return Filter("QZAuthorityGroups", keys); };
  // A reply without a file is shown as "-", so a refusal cannot be mistaken for a successful list
  // without rows, which is the empty text.
  auto list = [&](const serdtcp::Caller& who, const std::string& filter) {
    FolderReply r = Call(55922, who, {T(filter), U('R'), T("")});
    return std::make_pair(r.ack, r.files.empty() ? std::string("-") : RawRows(r.files[0], {"memberid", "deptid"}));
  };
  struct Listing {
    const char* what;
    serdtcp::Caller who;
    std::string filter;
    int ack;
    std::string rows;
  };
  // Without a project in the filter the roles of 301 and 302 are both found, and Bob cannot view
  // 301. The whole list is then refused instead of being cut down to 302, unlike the project list
  // of 55914. Limited to 302, his request passes.
  const std::vector<Listing> listings = {
      {"by project", Ann(), roleFilter(Key("PROJECTID", D(kPa))), 0, pub + "/301 " + r301 + "/301"},
      {"by ID: a number names no role", Ann(), roleFilter(Key("ID", "12")), 0, ""},
      {"all", Ann(), roleFilter(""), 0, pub + "/301 " + r301 + "/301 " + r302 + "/302"},
      {"all without the view bit on 301", Bob(), roleFilter(""), static_cast<int>(QZ_UNAUTHORIZED_FOLDER_VIEW), "-"},
      {"by project with the view bit", Bob(), roleFilter(Key("PROJECTID", D(kPb))), 0, r302 + "/302"},
  };
  for (const Listing& c : listings) {
    EXPECT_EQ(list(c.who, c.filter), std::make_pair(c.ack, c.rows)) << c.what;
  }
  EXPECT_EQ(Raw(55922, Ann(), {T(""), U('X'), T("QZAuthorityGroups")}), Early(QZ_NO_PARENT_QUERY));
  FolderReply xml = Call(55922, Ann(), {T(roleFilter(Key("PROJECTID", D(kPb)))), U('X'), T("QZAuthorityGroups")});
  ASSERT_EQ(xml.files.size(), 1u);
  EXPECT_NE(xml.files[0].find("<MemberID>" + r302 + "</MemberID>"), std::string::npos) << xml.files[0];

  // 55924.
  auto roleRow = [&](const std::string& name) {
    // The member id is a filler again; the server replaces it with "prja" and the next MemberID
    // value.
    return std::vector<std::string>{"+", "memberid", "xxxxxxxxxx", "name", name, "type", "A", "state", "N"};
  };
  auto add = [&](const serdtcp::Caller& who, std::uint32_t project, const Rows& roleRows, const Rows& prtcps,
                 const Rows& members = {}, const Rows& managers = {}) {
    // The role row is sent with every request, so its flag is fixed at 1. The other three sets
    // follow in the order of their flags: participants, folder members, managers.
    std::vector<std::string> files = {RowsFile("member", roleRows)};
    if (!prtcps.empty()) files.push_back(PrtcpRows(prtcps));
    if (!members.empty()) files.push_back(RowsFile("fldrmemberlist", members));
    if (!managers.empty()) files.push_back(RowsFile("fldrmanagerlist", managers));
    return Call(55924, who, {U(project), U(1), U(!prtcps.empty()), U(!members.empty()), U(!managers.empty())}, files);
  };
  const std::string roles = Count("member", "svrid = " + s + " and type = 'A'");
  struct Refusal {
    const char* what;
    serdtcp::Caller who;
    Rows roles;
    std::uint32_t rc;
  };
  const std::vector<Refusal> refusals = {
      {"a taken name", Ann(), {roleRow("Designer")}, QZ_ERROR_DUPLICATED_GROUP_NAME},
      {"two role rows", Ann(), {roleRow("a"), roleRow("b")}, QZ_DB_INVALID_RECORD_COUNT},
      {"without the project-manage bit", Bob(), {roleRow("Reviewers")}, QZ_UNAUTHORIZED_ACCESS},
  };
  for (const Refusal& c : refusals) {
    EXPECT_EQ(add(c.who, kPa, c.roles, {RoleMember("", n.bob)}).ack, static_cast<int>(c.rc)) << c.what;
    EXPECT_EQ(Count("member", "svrid = " + s + " and type = 'A'"), roles) << c.what;
    // Bob is sent as a participant with each refused role. He has no participation from the
    // fixture, so a count of 0 shows that none was left behind.
    EXPECT_EQ(Count("usrgrpprtcp", "prtcp = '" + n.bob + "'"), "0") << c.what;
  }
  // A role number "prja" and six digits cannot hold: refused, nothing cut.
  Counter("MemberID", 999999);
  // The next number would be 1000000, which has seven digits.
  EXPECT_EQ(add(Ann(), kPa, {roleRow("Reviewers")}, {}).ack, static_cast<int>(QZ_INVALID_VALUE));
  EXPECT_EQ(Count("member", "svrid = " + s + " and type = 'A'"), roles);
  // Moves the counter back into this process's range. The next role gets Seed() + 52, the id
  // expected for "Reviewers".
  Counter("MemberID", Seed() + 51);

  FolderReply added = add(Ann(), kPa, {roleRow("Reviewers")}, {RoleMember("", n.bob), RoleMember("", n.cy)},
                          {{"+", "svrid", n.svr, "fldrid", D(kPc), "memberid", "x", "type", "A", "auth", "1"}},
                          {{"+", "svrid", n.svr, "fldrid", D(kPc), "managerid", "x", "managertype", "A", "auth", "4"}});
  ASSERT_EQ(added.ack, 0) << Output();
  EXPECT_EQ(added.protocol, "C");
  const std::string rv = Role(Seed() + 52);
  ASSERT_EQ(added.files.size(), 1u);
  EXPECT_NE(added.files[0].find("NAME=\"QZAuthorityGroups\""), std::string::npos) << added.files[0];
  EXPECT_NE(added.files[0].find(">" + rv + "</MemberID>"), std::string::npos) << added.files[0];
  EXPECT_NE(added.files[0].find(">301</ProjectID>"), std::string::npos) << added.files[0];
  EXPECT_EQ(One("select btrim(deptid) || ':' || managerid || ':' || type from member where memberid = '" + rv + "'"),
            "301:" + n.ann + ":A");
  // Two entries although one was sent. The row for 303 comes from the request, with its filler id
  // replaced by the new role. The one for 301, with the view bit and display order 101, is added
  // by the server for the role's own project.
  EXPECT_EQ(One("select string_agg(fldrid || ':' || type || ':' || auth || ':' || disporder, ' ' order by fldrid) "
                "from fldrmemberlist where memberid = '" + rv + "'"),
            "301:A:1:101 303:A:1:0");
  EXPECT_EQ(One("select fldrid || ':' || auth from fldrmanagerlist where managerid = '" + rv + "'"), "303:4");
  EXPECT_EQ(One("select string_agg(prtcp, ' ' order by prtcp) from usrgrpprtcp where usrgrpid = '" + rv + "'"),
            n.bob + " " + n.cy);

  // 55926 only under the role's check-out.
  auto modify = [&](const serdtcp::Caller& who, const Rows& roleRows, const Rows& prtcps, const Rows& members = {}) {
    // The last of the four flags is fixed at 0, as this test sends no manager rows with 55926.
    std::vector<std::string> files;
    if (!roleRows.empty()) files.push_back(RowsFile("member", roleRows));
    if (!prtcps.empty()) files.push_back(PrtcpRows(prtcps));
    if (!members.empty()) files.push_back(RowsFile("fldrmemberlist", members));
    return Call(55926, who, {U(!roleRows.empty()), U(!prtcps.empty()), U(!members.empty()), U(0)}, files).ack;
  };
  // A changed row with its key and no new values. It names the role the request is about and
  // leaves its columns as they are; a request with participants but without such a row is refused
  // below.
  const std::vector<std::string> unchanged = {"=", "memberid", rv};
  // Ann created this role a moment ago, and still needs a check-out to change it. For roles the
  // check-out has type 'U' and the role id as its node, where projects use 'P'.
  EXPECT_EQ(modify(Ann(), {{"=", "memberid", rv, "=", "name", "Checkers"}}, {}), static_cast<int>(QZ_NOT_CHECKOUT_USER));
  Exec("insert into checkout (svrid, type, nodeid, memberid) values (" + s + ", 'U', '" + rv + "', '" + n.ann + "')");
  // The participant row belongs to the Designer role of 301, while the request and the check-out
  // are about the new role.
  EXPECT_EQ(modify(Ann(), {unchanged}, {{"-", "usrgrpid", r301, "prtcp", n.bob}}), static_cast<int>(QZ_INVALID_VALUE));
  EXPECT_EQ(modify(Ann(), {}, {{"-", "usrgrpid", rv, "prtcp", n.bob}}), static_cast<int>(QZ_INVALID_VALUE));
  // "Designer" already exists in project 301. The same name in 302 would be no obstacle, as the
  // fixture rows of this test show.
  EXPECT_EQ(modify(Ann(), {{"=", "memberid", rv, "=", "name", "Designer"}}, {}),
            static_cast<int>(QZ_ERROR_DUPLICATED_GROUP_NAME));
  EXPECT_EQ(Count("usrgrpprtcp", "usrgrpid = '" + rv + "'"), "2");
  // A name alone: the folder tree stays as it was.
  ASSERT_EQ(modify(Ann(), {{"=", "memberid", rv, "=", "name", "Checkers"}}, {}), 0) << Output();
  EXPECT_EQ(One("select name from member where memberid = '" + rv + "'"), "Checkers");
  // The role publishes in 301: its participants join the publication role;
  // removing them takes them out again, one call per removed participant
  // in row order.
  ASSERT_EQ(modify(Ann(), {unchanged}, {},
                   {{"=", "svrid", n.svr, "fldrid", "301", "memberid", rv, "=", "auth", D(1 + 0x8000000)}}),
            0)
      << Output();
  // The publication role was empty before. Both participants were put there by the change of the
  // folder right, as the request itself had no participant rows.
  EXPECT_EQ(One("select string_agg(prtcp, ' ' order by prtcp) from usrgrpprtcp where usrgrpid = '" + pub + "'"),
            n.bob + " " + n.cy);
  // Cy is named before Bob, the reverse of their sorted order seen just above. The log check can
  // therefore tell row order from sorted order.
  ASSERT_EQ(modify(Ann(), {unchanged}, {{"-", "usrgrpid", rv, "prtcp", n.cy}, {"-", "usrgrpid", rv, "prtcp", n.bob}}),
            0)
      << Output();
  EXPECT_EQ(Count("usrgrpprtcp", "usrgrpid in ('" + pub + "', '" + rv + "')"), "0");
  const std::string log = Logs();
  const std::string call = "CheckPublishAuthGroupMember(301, " + rv + ", ";
  // The last call with NULL in place of a participant marks where the search starts, so that
  // earlier entries are passed over. If it is not found, the start is npos, the two searches give
  // npos as well, and the assertions below report it.
  const std::size_t whole = log.rfind(call + "NULL)");
  const std::size_t cy = log.find(call + n.cy + ")", whole);
  const std::size_t bob = log.find(call + n.bob + ")", whole);
  ASSERT_NE(whole, std::string::npos);
  ASSERT_NE(cy, std::string::npos);
  ASSERT_NE(bob, std::string::npos);
  EXPECT_LT(cy, bob);

  // 55928: a role the member procedure refuses (it takes part in another
  // role) is not deleted, nor is any other role of the request.
  auto remove = [&](const serdtcp::Caller& who, const Rows& rows) {
    // This command takes no items of its own, just the file with the roles to delete.
    return Call(55928, who, {}, {RowsFile("member", rows)}).ack;
  };
  // Makes the new role a participant, of type 'A', in the role of another project. This is what
  // the deletion stumbles over.
  Exec("insert into usrgrpprtcp (usrgrpid, prtcp, prtcptype) values ('" + r302 + "', '" + rv + "', 'A')");
  // The role that cannot be deleted is in the same request as one that is to go with it.
  // Afterwards both must be there, together with the two folder entries of the first.
  const int refused = remove(Ann(), {{"-", "memberid", rv}, {"-", "memberid", r302}});
  EXPECT_NE(refused, 0);
  EXPECT_EQ(Count("member", "memberid in ('" + rv + "', '" + r302 + "')"), "2");
  EXPECT_EQ(Count("fldrmemberlist", "memberid = '" + rv + "'"), "2");
  // Bob can view 302 but does not manage it, and viewing is not enough to delete a role.
  EXPECT_EQ(remove(Bob(), {{"-", "memberid", r302}}), static_cast<int>(QZ_UNAUTHORIZED_ACCESS));
  Exec("delete from usrgrpprtcp where usrgrpid = '" + r302 + "'");
  // With the participation removed, the same two rows go through in one request, although the
  // roles belong to different projects.
  ASSERT_EQ(remove(Ann(), {{"-", "memberid", rv}, {"-", "memberid", r302}}), 0) << Output();
  EXPECT_EQ(Count("member", "memberid in ('" + rv + "', '" + r302 + "')"), "0");
  EXPECT_EQ(Count("fldrmemberlist", "memberid = '" + rv + "'"), "0");
  EXPECT_EQ(Count("fldrmanagerlist", "managerid = '" + rv + "'"), "0");
  EXPECT_EQ(Count("checkout", "type = 'U' and nodeid = '" + rv + "'"), "0");
  // A member that is no project role has no project.
  EXPECT_EQ(remove(Ann(), {{"-", "memberid", Group()}}), static_cast<int>(QZ_INVALID_VALUE));
  EXPECT_TRUE(TempFiles().empty()) << ::testing::PrintToString(TempFiles());
}

// Two adds of projects and two adds of roles at the same moment: every
// one succeeds with ids of its own.
TEST_F(FolderProjectTest, AddsAtOnceGetIdsOfTheirOwn) {
  const Names& n = N();
  const std::string s = "'" + n.svr + "'";
  // The request files are made before the threads start, so that the threads do nothing but send a
  // command and store its result.
  std::vector<std::string> projectFiles = {ProjectRow({NewProject("na")}), ProjectRow({NewProject("nb")})};
  std::vector<std::string> roleFiles = {RowsFile("member", {{"+", "memberid", "x", "name", "ra", "type", "A"}}),
                                        RowsFile("member", {{"+", "memberid", "x", "name", "rb", "type", "A"}})};
  // Each thread writes its own element, so no lock is needed. A value of -1 that is still there
  // afterwards means that a thread stored no result.
  std::vector<int> acks(4, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    // The index is captured by value because the loop variable moves on while the thread runs.
    // Project results go to elements 0 and 1, role results to 2 and 3.
    threads.emplace_back([&, i] { acks[i] = Call(55916, Ann(), {U(1), U(0), U(0)}, {projectFiles[i]}).ack; });
    threads.emplace_back(
        [&, i] { acks[2 + i] = Call(55924, Ann(), {U(kPa), U(1), U(0), U(0), U(0)}, {roleFiles[i]}).ack; });
  }
  // The results and the tables may be read only after all four threads have ended.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(acks, std::vector<int>(4, 0)) << Output();
  EXPECT_EQ(One("select count(distinct fldrid) from fldrlist where svrid = " + s + " and name in ('na', 'nb')"), "2");
  // Every new project brings a Guest role, so two different values of deptid mean that the roles
  // were tied to two different projects.
  EXPECT_EQ(One("select count(distinct deptid) from member where svrid = " + s + " and name = 'Guest'"), "2");
  EXPECT_EQ(One("select count(distinct memberid) from member where svrid = " + s + " and name in ('ra', 'rb')"), "2");
  // Two projects with five roles each and two single roles make 12. Had two adds drawn the same
  // role number, fewer rows would be left. The manager groups also have type 'A', but their ids
  // lie outside the range.
  EXPECT_EQ(Count("member", "svrid = " + s + " and type = 'A' and memberid between '" + Role(Seed()) + "' and '" +
                                Role(Seed() + 99) + "'"),
            "12");
}

}  // namespace

// ---- publication (55877, 55878, 55866, 55879, 55932) ------------------------------------------

// Operational folders: 910 and 912 fully Ann's, 911 only visible to her.
constexpr std::uint32_t kOperA = 910, kOperB = 911, kOperApps = 912;

// Adds to the project fixture what publishing and importing need: operational folders, final
// project versions with stored files, and references among them that contain a cycle. The tests
// send an object list, then compare the rows that come back, the tables and the id counters.
class FolderPublishTest : public FolderProjectTest {
 protected:
  // The base fixture has to run first, as the folders and definitions here hang below its project
  // 301 and use its members.
  void Fixture() override {
    FolderProjectTest::Fixture();
    const std::string s = "'" + N().svr + "'";
    // Folder 912 has kind 'A' for applications, the other two kind 'D'. On 911 Ann has the view
    // bit alone, which lets the tests provoke the refusals for a missing create right.
    for (std::uint32_t f : {kOperA, kOperB, kOperApps}) {
      Exec("insert into fldrlist (svrid, fldrid, type, inherittype, parentfldrid, name, prjid) values (" + s + ", " +
           D(f) + ", '" + (f == kOperApps ? "A" : "D") + "', 'N', 0, 'o" + D(f) + "', 0)");
      Exec("insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + s + ", " + D(f) + ", '" +
           N().ann + "', 'U', " + D(f == kOperB ? AUTHID_FOLDER_VIEW : AUTHID_FULL_ACCESS) + ")");
    }
    // A sub-folder of project 301 holding the definitions.
    Exec("insert into fldrlist (svrid, fldrid, type, inherittype, parentfldrid, name, prjid) values (" + s +
         ", 305, 'D', 'N', 301, 'defs', 301)");
    Exec("insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + s + ", 305, '" + N().ann +
         "', 'U', " + D(AUTHID_FULL_ACCESS) + ")");
    // Definitions 5001 -> 5002 (and application 6001), 5002 -> 5001 and 5003.
    for (std::uint32_t d : {5001u, 5002u, 5003u}) Def(d, d, 'P', 305, "d" + D(d));
    App(6001, 6001, 'P', 301, "x6001");
    Ref(5001, 5002);
    Ref(5002, 5001);
    Ref(5002, 5003);
    // Ties application 6001 to definition 5001, so that a walk starting at 5001 finds it without
    // the client naming it.
    Exec("insert into procappdef (svrid, procdefid, procappdefseq, appid, orgappid) values (" + s +
         ", 5001, 1, 6001, 6001)");
    // Both counters start above the ids inserted by hand. The first published definition would be
    // 7001 and the first application 8001.
    Counter("ProcessDefinitionID", 7000);
    Counter("AppID", 8000);
  }
  void DeleteRows() override {
    FolderProjectTest::DeleteRows();
    // The three tables with activities and application references are not in the list of the base
    // fixture, and are cleared here in addition.
    serdtcp::DeleteServerRows(conn_, N().svr, {"actdef", "procappdef", "actappdef"});
  }
  // A final definition version: project ('P', in a project folder) or
  // operational ('O', in an ordinary folder).
  void Def(std::uint32_t id, std::uint32_t origin, char env, std::uint32_t folder, const std::string& name,
           const char* state = "O", std::uint32_t pre = 0) {
    // Exactly one of the two folder columns is filled, the other is 0: prjfldrid for a project
    // version, fldrid for an operational record. "pre" links a published copy to the version it
    // came from; Def(7100, 7100, 'O', kOperA, "d5003", "P", 5003) is a copy of 5003 in folder 910.
    const bool prj = env == 'P';
    Exec("insert into procdef (svrid, procdefid, orgprocdefid, preprocdefid, envtype, publicationstate, isfinal, name, "
         "fldrsvrid, fldrid, prjfldrid) values ('" + N().svr + "', " + D(id) + ", " + D(origin) + ", " + D(pre) + ", '" +
         std::string(1, env) + "', '" + state + "', 'T', '" + name + "', '" + N().svr + "', " + D(prj ? 0 : folder) +
         ", " + D(prj ? folder : 0) + ")");
    Store(eProcDef_DefXMLFile, id, id, "def " + D(id));
    Store(eProcDef_FlowDgrmFile, id, id, "flow " + D(id));
  }
  void App(std::uint32_t id, std::uint32_t origin, char env, std::uint32_t folder, const std::string& name) {
    // The same split between fldrid and prjfldrid as in Def().
    const bool prj = env == 'P';
    Exec("insert into apptmplt (svrid, appid, orgappid, envtype, publicationstate, isfinal, name, type, fldrsvrid, "
         "fldrid, prjfldrid) values ('" + N().svr + "', " + D(id) + ", " + D(origin) + ", '" + std::string(1, env) +
         "', 'O', 'T', '" + name + "', 'F', '" + N().svr + "', " + D(prj ? 0 : folder) + ", " + D(prj ? folder : 0) +
         ")");
    Store(eApp_File, id, 0, "app " + D(id));
  }
  void Ref(std::uint32_t from, std::uint32_t to) {
    // The target's number also serves as the sequence number, so several references from one
    // definition stay distinct, as with 5002, which refers to 5001 and 5003. Version and origin
    // are set to the same number, which fits targets that are their own origin.
    Exec("insert into actdef (svrid, procdefid, actdefseq, type, subprocdefid, suborgprocdefid) values ('" + N().svr +
         "', " + D(from) + ", " + D(to) + ", 'B', " + D(to) + ", " + D(to) + ")");
  }
  void PublishRight(bool on) {
    // Full access stays in both cases except for the one publish bit. The update covers 301 and
    // its sub-folder 305, because the objects of the tests lie in both.
    Exec("update fldrmemberlist set auth = " + D(on ? AUTHID_FULL_ACCESS : AUTHID_FULL_ACCESS & ~AUTHID_ITEM_PUBLISH) +
         " where svrid = '" + N().svr + "' and memberid = '" + N().ann + "' and fldrid in (301, 305)");
    SetUserAuthVersion(N().svr.c_str(), N().ann.c_str());
  }
  // An object list of the client: (type, origin, target) per row.
  std::string ObjectList(const std::vector<std::tuple<char, std::uint32_t, std::uint32_t>>& objects) {
    Rows rows;
    // Only type, origin and target are of interest in a request; target 0 means that no folder was
    // chosen. The parent is 0 for objects named by the client, while rows the server adds carry
    // the id of the referring definition.
    for (const auto& [type, origin, target] : objects) {
      rows.push_back({"+", "id", "0", "type", std::string(1, type), "orgid", D(origin), "parentid", "0",
                      "publishfldrid", D(target)});
    }
    // There is no table of this shape, so a select without rows spells out the column names and
    // types of the record set.
    return RowsFile("select 0::integer as id, cast(' ' as char(1)) as type, 0::integer as orgid, 0::integer as parentid, "
                    "0::integer as fldrid, cast('' as varchar(500)) as fldrpath, cast('' as varchar(100)) as name, "
                    "cast(' ' as char(1)) as state, 0::integer as publishfldrid, 0::integer as prepublishableid, "
                    "0::integer as auth, 0::integer as etcinfo, 0::integer as prjid, cast(' ' as char(1)) as apptype "
                    "where 1 = 0", "publishobj", rows);
  }
  // The rows of a "QZDependencyItems" reply by element name, joined by '/'.
  static std::string XmlRows(const std::string& xml, const std::vector<const char*>& elements) {
    // Cuts the reply into its items and takes the wanted elements in the order asked for, so a
    // test can compare a few columns without the full XML. An element that is missing counts as
    // empty text.
    std::string out;
    for (std::size_t at = xml.find("<DependencyItem "); at != std::string::npos;
         at = xml.find("<DependencyItem ", at + 1)) {
      const std::size_t end = xml.find("</DependencyItem>", at);
      const std::string item = xml.substr(at, end - at);
      std::string row;
      for (const char* e : elements) {
        // The blank after the name keeps "ID" from matching a longer element name that begins the
        // same way. It also means that elements are found only when their start tag has
        // attributes.
        const std::size_t open = item.find(std::string("<") + e + " ");
        std::string v;
        if (open != std::string::npos) {
          const std::size_t from = item.find('>', open) + 1;
          v = item.substr(from, item.find("</", from) - from);
        }
        row += (row.empty() ? "" : "/") + v;
      }
      out += (out.empty() ? "" : " ") + row;
    }
    return out;
  }
  FolderReply Check(const std::string& list) { return Call(55877, Ann(), {U(kPa), U(1)}, {list}); }
  // Counts the operational records of this server, which is how the tests see whether something
  // was published.
  std::string Oper(const char* table) {
    return Count(table, "svrid = '" + N().svr + "' and envtype = 'O'");
  }
};

// 55877: the list completed through the references (the cycle walked
// once per triple), golden; the result codes by published copy, right and
// state; the refusals. Nothing is written.
TEST_F(FolderPublishTest, ConstraintCheckCompletesTheListAndCodesEachRow) {
  FolderReply r = Check(ObjectList({{'D', 5001, 0}}));
  ASSERT_EQ(r.ack, 0) << Output();
  EXPECT_EQ(r.protocol, "C");
  ASSERT_EQ(r.files.size(), 1u);
  // The walk from 5001: the client's row has parent 0, then come application 6001 and definition
  // 5002, both used by 5001. From 5002 it reaches 5001 again, now with parent 5002, and 5003. It
  // ends there, because following 5001 once more would give triples that are already in the list.
  EXPECT_EQ(XmlRows(r.files[0], {"Type", "ID", "ParentID", "FldrPath", "Name", "EtcInfo", "PrjID"}),
            "D/5001/0//p301/defs/d5001/0/301 A/6001/5001//p301/x6001/0/301 D/5002/5001//p301/defs/d5002/0/301 "
            "D/5001/5002//p301/defs/d5001/0/301 D/5003/5002//p301/defs/d5003/0/301");
  EXPECT_EQ(ServerMasked(r.files[0]),
            qztest::ReadFile(qztest::SourceDir() + "/tests/golden/folder/publish_dependencies.xml"));

  // (published copy, publish right, state) -> auth, etcinfo, publishfldrid, prepublishableid.
  struct Case {
    // "published" puts an operational copy of 5003 in place, "right" is Ann's publish bit, and
    // "state" is the publication state of the project version.
    bool published, right;
    const char* state;
    std::string row;
  };
  // The second number tells whether the row can be published. It is 0 with the right and state
  // 'O', copy or not. Otherwise it is 2 when there is no published copy and 1 when there is one.
  // The first number is the right itself. Folder 910 and id 7100 appear as soon as the copy
  // exists.
  const std::vector<Case> cases = {
      {false, true, "O", "1/0/0/0"},  {false, true, "E", "1/2/0/0"},  {false, false, "O", "0/2/0/0"},
      {false, false, "E", "0/2/0/0"}, {true, true, "O", "1/0/910/7100"}, {true, true, "E", "1/1/910/7100"},
      {true, false, "O", "0/1/910/7100"}, {true, false, "E", "0/1/910/7100"},
  };
  for (const Case& c : cases) {
    // The copy made by the previous case is removed first, so that a case with "published" false
    // really has none.
    Exec("delete from procdef where procdefid = 7100");
    if (c.published) Def(7100, 7100, 'O', kOperA, "d5003", "P", 5003);
    Exec(std::string("update procdef set publicationstate = '") + c.state + "' where procdefid = 5003");
    PublishRight(c.right);
    FolderReply one = Check(ObjectList({{'D', 5003, 0}}));
    ASSERT_EQ(one.ack, 0) << c.state;
    ASSERT_EQ(one.files.size(), 1u);
    EXPECT_EQ(XmlRows(one.files[0], {"Auth", "EtcInfo", "PublishFldrID", "PrePublishableID"}), c.row)
        << c.published << c.right << c.state;
  }
  // Two published copies count as none.
  Def(7101, 7101, 'O', kOperB, "d5003", "P", 5003);
  // Copy 7100 is still there from the last case, so with 7101 there are two copies made from 5003.
  // Neither is chosen, and folder and id are 0 as for an object that was never published.
  EXPECT_EQ(XmlRows(Check(ObjectList({{'D', 5003, 0}})).files.at(0), {"PublishFldrID", "PrePublishableID"}), "0/0");

  // Refusals: no rows, no file, a latest version found twice or never.
  EXPECT_EQ(Check(ObjectList({})).ack, static_cast<int>(QZ_NULL_COUNT));
  EXPECT_EQ(Call(55877, Ann(), {U(kPa), U(0)}).ack, static_cast<int>(QZ_ERROR_INVALID_FILTERXML));
  // Both rows name origin 5009 and both are marked final, so there is no single latest version to
  // take. Application 6999 below is the opposite case, an origin without any row.
  Def(5008, 5009, 'P', 305, "twice");
  Def(5009, 5009, 'P', 305, "twice");
  EXPECT_EQ(Check(ObjectList({{'D', 5009, 0}})).ack, static_cast<int>(QZ_INVALID_VALUE));
  EXPECT_EQ(Check(ObjectList({{'A', 6999, 0}})).ack, static_cast<int>(QZ_INVALID_VALUE));
  const std::string log = Logs();
  // The server has to name the object and the number of rows found in its log, since the client
  // gets the same code for both cases.
  EXPECT_NE(log.find("GetLastVersionObjectID(), Recommended action: The process definition 5009 on a project has 2 "
                     "rows with isfinal = 'T'. Use query 52077"), std::string::npos);
  EXPECT_NE(log.find("GetLastVersionObjectID(), Recommended action: The application 6999 on a project has no row "
                     "with isfinal = 'T'. Was the application deleted? Use query 52078"), std::string::npos);
  // The two operational definitions are 7100 and 7101, which this test inserted itself. The
  // counter below also stands where the fixture put it, so the check reserves no ids.
  EXPECT_EQ(Oper("procdef"), "2");
  EXPECT_EQ(CounterValue("ProcessDefinitionID"), 7000u);
  EXPECT_TRUE(TempFiles().empty()) << ::testing::PrintToString(TempFiles());
}

// The walk over a few hundred definitions that all refer to each other's
// neighbours finishes with one row per (type, id, parent).
TEST_F(FolderPublishTest, ConstraintWalkOverManyMutualReferences) {
  // The 300 definitions form a ring in which each refers to the next and to the previous one.
  // Every path leads back to places already visited, so the walk ends only if it recognises rows
  // it has.
  for (std::uint32_t i = 0; i < 300; ++i) {
    Def(20000 + i, 20000 + i, 'P', 305, "m" + D(i));
    Ref(20000 + i, 20000 + (i + 1) % 300);
    // Adding 299 before the remainder steps back by one without going below zero in unsigned
    // numbers: for i = 0 the target is 20299.
    Ref(20000 + i, 20000 + (i + 299) % 300);
  }
  FolderReply r = Check(ObjectList({{'D', 20000, 0}}));
  ASSERT_EQ(r.ack, 0) << Output();
  ASSERT_EQ(r.files.size(), 1u);
  // The client's row and two rows per definition (one per referencing origin).
  EXPECT_NE(r.files[0].find("RECORDCOUNT=\"601\""), std::string::npos);
}

// 55878: a blocking row reserves nothing; a publishable list is copied
// into its targets under new ids in one transaction; a missing target, a
// missing create right and a name taken in the target block it.
TEST_F(FolderPublishTest, PublishCopiesAllOrNothing) {
  auto publish = [&](const std::string& list) { return Call(55878, Ann(), {U(kPa), U(1)}, {list}); };
  // Editing and never published: code 2, 4092 with the list, nothing reserved.
  Exec("update procdef set publicationstate = 'E' where procdefid = 5003");
  FolderReply blocked = publish(ObjectList({{'D', 5003, kOperA}}));
  EXPECT_EQ(blocked.ack, static_cast<int>(QZ_ERROR_CANNOT_PUBLISH_OBJECTS));
  ASSERT_EQ(blocked.files.size(), 1u);
  EXPECT_EQ(XmlRows(blocked.files[0], {"ID", "EtcInfo"}), "5003/2");
  // The codes are worked out before ids are drawn, so a row that blocks at this stage costs no
  // number.
  EXPECT_EQ(CounterValue("ProcessDefinitionID"), 7000u);
  Exec("update procdef set publicationstate = 'O' where procdefid = 5003");
  // Without the publish right a published object blocks too.
  Def(7100, 7100, 'O', kOperA, "d5003", "P", 5003);
  PublishRight(false);
  // The copy exists and the right is missing, which is code 1 in the table of the check. That code
  // blocks publishing just as code 2 does.
  EXPECT_EQ(publish(ObjectList({{'D', 5003, kOperA}})).ack, static_cast<int>(QZ_ERROR_CANNOT_PUBLISH_OBJECTS));
  PublishRight(true);
  Exec("delete from procdef where procdefid = 7100");
  // A referenced definition without a target: 4320 in its row, nothing stays, ids used.
  FolderReply partial = publish(ObjectList({{'D', 5001, kOperA}, {'A', 6001, kOperApps}}));
  EXPECT_EQ(partial.ack, static_cast<int>(QZ_ERROR_CANNOT_PUBLISH_OBJECTS));
  ASSERT_EQ(partial.files.size(), 1u);
  // The target is looked up per object, not per row. 6001 as a child of 5001, and 5001 as a child
  // of 5002, have code 0 because other rows of the same objects name a folder. 5002 and 5003 have
  // a target in none of their rows.
  EXPECT_EQ(XmlRows(partial.files[0], {"Type", "ID", "ParentID", "EtcInfo"}),
            "D/5001/0/0 A/6001/0/0 A/6001/5001/0 D/5002/5001/4320 D/5001/5002/0 D/5003/5002/4320");
  EXPECT_EQ(Oper("procdef"), "0");
  // 5001 and 6001 had drawn an id each before the missing targets were found. Their copies are
  // rolled back, but the numbers are not given back, so later ids have a gap.
  EXPECT_EQ(CounterValue("ProcessDefinitionID"), 7001u);
  EXPECT_EQ(CounterValue("AppID"), 8001u);
  // No create right on the target: 2508.
  FolderReply noRight = publish(ObjectList({{'D', 5003, kOperB}}));
  EXPECT_EQ(noRight.ack, static_cast<int>(QZ_ERROR_CANNOT_PUBLISH_OBJECTS));
  EXPECT_EQ(XmlRows(noRight.files.at(0), {"ID", "EtcInfo"}), "5003/" + D(QZ_UNAUTHORIZED_ITEM_CREATE));
  // Two rows naming two different targets for one object: 1225 in both, nothing reserved.
  FolderReply twoTargets = publish(ObjectList({{'D', 5003, kOperA}, {'D', 5003, kOperApps}}));
  EXPECT_EQ(twoTargets.ack, static_cast<int>(QZ_ERROR_CANNOT_PUBLISH_OBJECTS));
  EXPECT_EQ(XmlRows(twoTargets.files.at(0), {"ID", "EtcInfo"}), "5003/1225 5003/1225");
  // 7001 went to the attempt without targets and 7002 to the one without the create right. The
  // request with two targets was stopped before it drew a number.
  EXPECT_EQ(CounterValue("ProcessDefinitionID"), 7002u);
  // A name already in the target: 3.
  Def(7200, 7200, 'O', kOperA, "d5003");
  // The record 7200 has the same name as 5003 but is not linked to it as a copy. It is the name in
  // the target folder that collides, not an earlier publication.
  FolderReply taken = publish(ObjectList({{'D', 5003, kOperA}}));
  EXPECT_EQ(taken.ack, static_cast<int>(QZ_ERROR_CANNOT_PUBLISH_OBJECTS));
  EXPECT_EQ(XmlRows(taken.files.at(0), {"ID", "EtcInfo"}), "5003/3");
  // Clears the way for the full publication, which uses the same folder and the same name.
  Exec("delete from procdef where procdefid = 7200");
  // The whole list with targets: every object copied under the new ids.
  const unsigned long before = CounterValue("ProcessDefinitionID");
  // The counter was read just before, as the refused attempts have moved it. The copies are
  // expected at one, two and three above it, in the order of the list, each with its project
  // version as predecessor.
  FolderReply ok = publish(ObjectList({{'D', 5001, kOperA}, {'D', 5002, kOperA}, {'D', 5003, kOperA},
                                       {'A', 6001, kOperApps}}));
  ASSERT_EQ(ok.ack, 0) << Output();
  ASSERT_EQ(ok.files.size(), 1u);
  EXPECT_EQ(One("select string_agg(procdefid - " + D(before) + " || ':' || preprocdefid || ':' || fldrid, ' ' order by "
                "procdefid) from procdef where svrid = '" + N().svr + "' and envtype = 'O'"),
            "1:5001:910 2:5002:910 3:5003:910");
  EXPECT_EQ(One("select string_agg(preappid || ':' || fldrid, ' ') from apptmplt where svrid = '" + N().svr +
                "' and envtype = 'O'"),
            "6001:912");
  EXPECT_TRUE(TempFiles().empty()) << ::testing::PrintToString(TempFiles());
}

// 55879 and 55866: the publication folders by type; an added folder gives
// the publication role its membership there, a deleted one removes both.
TEST_F(FolderPublishTest, PublicationFoldersListedAddedAndRemoved) {
  const Names& n = N();
  const std::string s = "'" + n.svr + "'";
  // Number 90 lies above the roles the counters hand out in this test and inside the range that
  // DeleteRows() clears. The name pattern makes it the publication role of 301.
  const std::string role = Role(Seed() + 90);
  Exec("insert into member (memberid, name, type, state, svrid, deptid) values ('" + role + "', '_301_publication', "
       "'A', 'N', " + s + ", '301')");
  auto update = [&](const serdtcp::Caller& who, std::uint32_t project, const Rows& rows) {
    // Without rows, flag 0 goes out and no file. The record set has just an id column, and the
    // mark of a row tells whether the folder is added or taken away.
    return Call(55866, who, {U(project), U(!rows.empty())},
                rows.empty() ? std::vector<std::string>{} : std::vector<std::string>{RowsFile("select 0::integer as id where 1 = 0", "pubfolders", rows)});
  };
  EXPECT_EQ(update(Ann(), kPa, {}).ack, static_cast<int>(QZ_ERROR_NO_DATA));
  EXPECT_EQ(update(Bob(), kPb, {{"+", "id", D(kOperA)}}).ack, static_cast<int>(QZ_UNAUTHORIZED_ACCESS));
  // Ann may manage 302, so she passes the check that stopped Bob. This test created a publication
  // role for 301 only, and without one the folder's membership has nobody to go to.
  EXPECT_EQ(update(Ann(), kPb, {{"+", "id", D(kOperA)}}).ack, static_cast<int>(QZ_NO_SUCH_ENTRY));
  ASSERT_EQ(update(Ann(), kPa, {{"+", "id", D(kOperA)}, {"+", "id", D(kOperApps)}}).ack, 0) << Output();
  EXPECT_EQ(One("select string_agg(fldrid || ':' || publishfldrid, ' ' order by publishfldrid) from publishfldr where "
                "svrid = " + s + " and fldrid = 301"),
            "301:910 301:912");
  // One request gave the publication role an entry in both folders, under the role's own name and
  // as type 'A'.
  EXPECT_EQ(One("select string_agg(fldrid || ':' || type || ':' || auth || ':' || name, ' ' order by fldrid) from "
                "fldrmemberlist where svrid = " + s + " and memberid = '" + role + "'"),
            "910:A:1795:_301_publication 912:A:1795:_301_publication");
  // The list by type ('d' as 'D'; another letter all of them).
  auto list = [&](const std::string& filter) -> std::string {
    // This command is spoken step by step: number, session, member, server, filter, form and
    // record name, then the acknowledgement, and a protocol letter "Y" followed by one compressed
    // file. Problems come back as short texts that match no expected row list, so a failed
    // comparison shows what went wrong.
    auto net = serdtest::Connect(port_, "127.0.0.1", 60);
    if (!net) return "no connection";
    net->SendCommand(55879);
    net->SendLPSBYTE(Ann().session.c_str());
    net->SendLPSBYTE(Ann().usr.c_str());
    net->SendLPSBYTE(n.svr.c_str());
    net->SendLPSBYTE(filter.c_str());
    net->SendULONG('R');
    net->SendLPSBYTE("");
    if (net->RealSendData() != 0) return "not sent";
    const int ack = net->GetAck(0);
    if (ack != 0) {
      net->SocketClose();
      return "ack " + D(static_cast<unsigned long>(ack));
    }
    std::string out;
    // Null until a letter has been received. The condition below tests it before building a string
    // from it, since constructing a std::string from a null pointer is undefined.
    char* proto = nullptr;
    if (net->RealRecvData() == 0 && net->GetLPSBYTE(&proto) == 0 && proto != nullptr && std::string(proto) == "Y") {
      const std::string path = dir_.file("pub_" + D(static_cast<unsigned long>(++replies_)));
      if (net->GetFileUnCompress(path.c_str()) == 0) out = RawRows(qztest::ReadFile(path), {"publishfldrid", "type"});
      // Removed as soon as its rows are read, so that nothing received stays in the test
      // directory.
      unlink(path.c_str());
    }
    VyFree(proto);
    net->SocketClose();
    return out;
  };
  const std::string pid = Key("PROJECTID", "301");
  EXPECT_EQ(list(Filter("QZPublish", pid + Key("FOLDERTYPE", "d"))), "910/D");
  EXPECT_EQ(list(Filter("QZPublish", pid + Key("FOLDERTYPE", "A"))), "912/A");
  EXPECT_EQ(list(Filter("QZPublish", pid + Key("FOLDERTYPE", "X"))), "910/D 912/A");
  // The folder type alone is not enough; the filter has to name a project.
  EXPECT_EQ(list(Filter("QZPublish", Key("FOLDERTYPE", "D"))), "ack " + D(QZ_ERROR_INVALID_FILTERXML));
  // Removing one folder removes its two rows.
  ASSERT_EQ(update(Ann(), kPa, {{"-", "id", D(kOperA)}}).ack, 0) << Output();
  // The row left over is the one for 912, which was not named in the request.
  EXPECT_EQ(Count("publishfldr", "svrid = " + s + " and fldrid = 301"), "1");
  EXPECT_EQ(Count("fldrmemberlist", "svrid = " + s + " and memberid = '" + role + "'"), "1");
  Exec("delete from member where memberid = '" + role + "'");
}

// 55932: operational objects into project folders under new ids, tied;
// the refusals leave nothing imported.
TEST_F(FolderPublishTest, ImportBringsOperationalObjectsIntoProjects) {
  const std::string s = "'" + N().svr + "'";
  Def(9001, 9001, 'O', kOperA, "o9001");
  Def(9002, 9002, 'O', kOperA, "o9002");
  Ref(9001, 9002);
  Ref(9002, 9001);
  App(9501, 9501, 'O', kOperApps, "oa9501");
  // Gives the operational side the same shape as the project side: two definitions that refer to
  // each other, the first of them using an application.
  Exec("insert into procappdef (svrid, procdefid, procappdefseq, appid, orgappid) values (" + s + ", 9001, 1, 9501, 9501)");
  auto import = [&](const Rows& rows) {
    return Call(55932, Ann(), {U(kPa), U(!rows.empty())},
                rows.empty() ? std::vector<std::string>{}
                             : std::vector<std::string>{RowsFile("select 0::integer as id, cast(' ' as char(1)) as type, "
                                                                 "0::integer as prjfldrid where 1 = 0", "importobj", rows)});
  };
  // The target is a folder inside a project, such as 305 or the project folder 301 itself.
  auto row = [](const char* type, std::uint32_t id, std::uint32_t target) {
    return std::vector<std::string>{"+", "id", D(id), "type", type, "prjfldrid", D(target)};
  };
  const std::string projectDefs = Count("procdef", "svrid = " + s + " and envtype = 'P'");
  // An import without rows succeeds and does nothing, unlike the update of publication folders,
  // which answers an empty request with an error.
  EXPECT_EQ(import({}).ack, 0);
  EXPECT_EQ(import({row("V", 9001, 305)}).ack, static_cast<int>(QZ_INVALID_VALUE));
  // A record already in a project.
  Def(9003, 9003, 'O', kOperA, "o9003");
  // An operational record counts as already imported when its prjfldrid is not 0. The rest of the
  // row stays as Def() wrote it.
  Exec("update procdef set prjfldrid = 301 where procdefid = 9003");
  EXPECT_EQ(import({row("D", 9001, 305), row("D", 9003, 305)}).ack, static_cast<int>(QZ_ERROR_ALREADY_IMPORTED_OBJECT));
  // A failing copy (no create right on the target) rolls everything back.
  EXPECT_EQ(import({row("D", 9001, 305), row("D", 9002, kOperB)}).ack, static_cast<int>(QZ_UNAUTHORIZED_ITEM_CREATE));
  // In both refused requests 9001 came first and was valid. The unchanged number of project
  // definitions shows that no copy of it was kept.
  EXPECT_EQ(Count("procdef", "svrid = " + s + " and envtype = 'P'"), projectDefs);
  // Two definitions and an application, plus an origin without an operational record.
  const unsigned long first = CounterValue("ProcessDefinitionID") + 1, app = CounterValue("AppID") + 1;
  // The counters are read after the refusals, because those may have used numbers. Origin 9999 has
  // no record, and it is passed over without making the request fail.
  ASSERT_EQ(import({row("D", 9001, 305), row("D", 9002, 305), row("D", 9999, 305), row("A", 9501, 301)}).ack, 0)
      << Output();
  // The first copy has the first new number and the second the one after it. Each names its
  // operational record as predecessor and lies in folder 305.
  EXPECT_EQ(One("select string_agg(procdefid - " + D(first) + " || ':' || preprocdefid || ':' || prjfldrid, ' ' order by "
                "procdefid) from procdef where svrid = " + s + " and envtype = 'P' and procdefid >= " + D(first)),
            "0:9001:305 1:9002:305");
  // Three numbers were drawn for two new definitions. With "first" as the number for 9001 and the
  // next for 9002, the last one went to 9999, which got an id but no record.
  EXPECT_EQ(CounterValue("ProcessDefinitionID"), first + 2);
  // The copies refer to each other's and the application's new copies.
  EXPECT_EQ(One("select string_agg(procdefid - " + D(first) + " || '>' || (subprocdefid - " + D(first) +
                "), ' ' order by procdefid) from actdef where svrid = " + s + " and procdefid between " + D(first) +
                " and " + D(first + 1)),
            "0>1 1>0");
  // A difference of 0 means that the copied definition uses the new copy of the application and no
  // longer 9501.
  EXPECT_EQ(One("select appid - " + D(app) + " from procappdef where svrid = " + s + " and procdefid = " + D(first)),
            "0");
  EXPECT_EQ(One("select preappid || ':' || prjfldrid from apptmplt where svrid = " + s + " and appid = " + D(app)),
            "9501:301");
}
