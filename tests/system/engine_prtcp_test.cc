// Participant resolution on the real adapter and PostgreSQL: a small
// organisation (departments with managers, users in several states, an
// absent user with a designee, a user group naming a department, roles, a
// user-group hierarchy) written into a schema of this test that the
// adapter's sessions see first; participant rows of every type and assign
// rule, variable values, each subject word with each rule, managers, the
// state filter and calendar completion, absence and designee chains, the
// mail recipient lists with their two settings in child processes,
// wGetPrtcpOne and wGetAllPrtcpListofAct.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/runtime/qzchild_testutil.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/qzeng.h"
#include "server/support/file_store.h"
#include "server/support/qzquery_ids.h"
#include "support/qztest.h"
#include "adapter_daemon_fixture.h"

namespace {

namespace fs = std::filesystem;

// Every instance, variable and participant row that a test wants the engine to find carries this
// server id, and id_ gets the same one in SetUp. The fixture's open work items use 'OTHER00001'
// instead, so the least-burdened cases rest on items stored under another server id.
constexpr const char* kSvrID = "0000003701";
// A second instance, kProcID + 1, is stored beside this one. Several statements and GetRecord
// calls spell the value out as 3700, so changing it here means changing those texts too.
constexpr ULONG kProcID = 3700;
// Inside the absence of U5 (2030/06/01 00:00:00 .. 2030/06/30 23:59:59).
constexpr const char* kNow = "2030/06/15 12:00:00";

// One participant row.
struct Row {
  // A null pointer in any field becomes SQL NULL in AddRow. The type letters used are U, D, G and
  // R for members, V for a variable, L for a subject word with a rule, and X as a letter that must
  // be refused.
  const char* type;
  // A asks for all members, O for the unit as one participant and M for the least burdened member.
  // L rows leave it null, because their rule stands in expr.
  const char* rule;
  // The meaning follows the type: a member id for U, D, G and R, the variable's sequence as text
  // for V ("5"), and a subject word such as "$$Starter" for L.
  const char* prtcp;
  const char* expr;
  // The member whose calendar applies. When it is null, resolution completes it, for instance with
  // the department's id for the users of a department.
  const char* cal;
  const char* ugh;
  // The mail kind, T or C in the rows here. MailText prints it in front of each recipient, which
  // shows that it survives expansion and replacement by a designee.
  const char* kind;
};

// Each test starts from the same freshly written organisation and adds the rows it needs. Resolve
// carries most of the checks: it stores one participant row, runs the engine on it and turns the
// result into text, so that a table of cases can hold plain strings.
class EnginePrtcpTest : public AdapterDaemonTest {
 protected:
  EnginePrtcpTest() : AdapterDaemonTest(SharedProgramDir()) {}

  // GTEST_SKIP and the ASSERT macros return from this function alone. TearDown still runs after a
  // skip, and a derived SetUp has to ask IsSkipped itself before it goes on.
  void SetUp() override {
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    EnterProgramDir();
    // The process id keeps test programs that run at the same time in separate schemas. Tests run
    // one after another in the same process share the name, so TearDown has to drop the schema
    // before the next SetUp creates it.
    schema_ = "qzt_prtcp_" + std::to_string(getpid());
    // The search path makes an unqualified table name in the adapter's sessions mean this schema
    // first and public second. A table that is not copied below is therefore read from, and
    // written to, public.
    WriteLogin(LoginEntry(qztest::PgDsn() + " options='-csearch_path=" + schema_ + ",public'"));
    CopyFunctionFile();
    ASSERT_EQ(qztest::PgCreateSchema(schema_), "");
    OpenProbe();
    // LIKE ... INCLUDING ALL copies columns, defaults, indexes and check constraints, but neither
    // rows nor foreign keys. The tables start empty, and tests may store rows that refer to
    // members or activities that do not exist. A table that a new test causes to be written
    // belongs in this list.
    for (const char* t : {"member", "usrgrpprtcp", "prtcp", "procs", "rlvntdata", "witem", "act", "id"}) {
      Exec("CREATE TABLE " + In(t) + " (LIKE public." + t + " INCLUDING ALL)");
    }
    qztest::WriteFile(dir_.file("dat/qzquery.dat"), qztest::ReadFile(qztest::BinDir() + "/dat/qzquery.dat"));
    // Ends in section [system], where a test appends its own keys.
    baseIni_ = "[SERVER]\nHOME=" + dir_.file("home") + "\nTEMP=" + dir_.file("tmp") + "\n[system]\nNUM_DB_CONNECTION=4\n";
    fs::create_directories(dir_.file("home/system"));
    fs::create_directories(dir_.file("tmp"));
    LaunchOnFifo(baseIni_, {"-c", "4"});
    // Clearing the whole struct first leaves the fields that the tests do not set as zero bytes,
    // and so as empty strings.
    std::memset(&id_, 0, sizeof id_);
    std::snprintf(id_.szSvrID, sizeof id_.szSvrID, "%s", kSvrID);
    std::snprintf(id_.szUsrID, sizeof id_.szUsrID, "%s", "U000000001");
    Organisation();
  }

  // The order matters. Pending after-commit work runs while the program directory is still in use,
  // and the daemons stop before the schema is dropped, because a session with an open transaction
  // would hold locks that make DROP SCHEMA wait. The guard covers a skipped SetUp, where no probe
  // was opened.
  void TearDown() override {
    qzeng::DrainAfterCommitWork();
    StopDaemons();
    if (probe_.IsOpen() && !schema_.empty()) Exec("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    LeaveProgramDir();
  }

  // Qualifies the name, so that a statement run through Exec fails if the table was not copied,
  // and does not reach the table of the same name in public.
  std::string In(const std::string& table) { return schema_ + "." + table; }

  // Departments D1 (manager U1) > D2 (manager U4), D3 (no users); users
  // U1-U7 (U5 absent with designee U6, U6 locked, U7 retired); group G1
  // (U2 and department D2, manager U3) in hierarchy H1; roles R1 (U3, U5)
  // and R2 (department D1 first); G2 without participants.
  void Organisation() {
    // A null dept or job becomes SQL NULL, and so does the text column that goes with it. State N
    // is the ordinary one; L (U6) stays in resolved lists, while X (U7) is filtered out of them.
    struct M {
      const char* id;
      const char* name;
      const char* type;
      const char* dept;
      const char* job;
      const char* state;
    } const members[] = {
        {"U000000001", "Ann", "U", "D000000001", "J000000001", "N"},
        {"U000000002", "Bob", "U", "D000000001", "J000000002", "N"},
        {"U000000003", "Cid", "U", "D000000001", "J000000002", "N"},
        {"U000000004", "Dan", "U", "D000000002", "J000000001", "N"},
        {"U000000005", "Eve", "U", "D000000002", "J000000002", "N"},
        {"U000000006", "Fay", "U", "D000000002", "J000000002", "L"},
        {"U000000007", "Gus", "U", "D000000001", "J000000002", "X"},
        {"D000000001", "Sales", "D", nullptr, nullptr, "N"},
        {"D000000002", "East", "D", "D000000001", nullptr, "N"},
        {"D000000003", "Empty", "D", "D000000001", nullptr, "N"},
        {"G000000001", "Team", "G", nullptr, nullptr, "N"},
        {"G000000002", "Solo", "G", nullptr, nullptr, "N"},
        {"R000000001", "Approver", "R", nullptr, nullptr, "N"},
        {"R000000002", "Odd", "R", nullptr, nullptr, "N"},
    };
    // Wraps the value in quotes without escaping anything, so the texts in these tables must not
    // contain a single quote.
    auto q = [](const char* v) { return v == nullptr ? std::string("NULL") : "'" + std::string(v) + "'"; };
    for (const M& m : members) {
      // Ids have ten characters, so offset 9 is the last digit: U000000002 gets the login
      // "login2". Units get NULL for login and mail.
      const std::string login = m.type[0] == 'U' ? "'login" + std::string(m.id + 9) + "'" : std::string("NULL");
      const std::string mail = m.type[0] == 'U' ? "'" + std::string(m.name) + "@example.org'" : std::string("NULL");
      // The other texts derive from the id too. For U000000002 the department name is "dept of
      // U000000002" and the cell is "555-002" (offset 7 onwards), while the job J000000002 gives
      // "title 2". MemberFillAndAbsenceEdges compares against exactly these, so a value taken from
      // another member's row would show.
      Exec("INSERT INTO " + In("member") +
           " (memberid, name, type, deptid, deptname, jobtitleid, jobtitlename, loginid, state, email, cell) VALUES (" +
           q(m.id) + ", " + q(m.name) + ", " + q(m.type) + ", " + q(m.dept) + ", " + (m.dept ? "'dept of " + std::string(m.id) + "'" : "NULL") + ", " + q(m.job) + ", " +
           (m.job ? "'title " + std::string(m.job + 9) + "'" : "NULL") + ", " + login + ", " + q(m.state) + ", " + mail +
           ", '555-" + std::string(m.id + 7) + "')");
    }
    // The designee U6 is locked but still counts as a valid replacement. The window spans kNow, so
    // U5 is absent in every test that sets the engine's time to kNow.
    SetAbsence("U000000005", "2030/06/01 00:00:00", "2030/06/30 23:59:59", "U000000006");
    // The department tree and the managers of departments and groups.
    Exec("UPDATE " + In("member") + " m SET parentdeptid = v.parent, managerid = v.manager FROM (VALUES"
         " ('D000000001', NULL, 'U000000001'), ('D000000002', 'D000000001', 'U000000004'),"
         " ('D000000003', 'D000000001', NULL), ('G000000001', NULL, 'U000000003')) v(id, parent, manager)"
         " WHERE m.memberid = v.id");
    // Groups and roles keep their members in the same table. G2 gets no row here, which makes it
    // the group that yields nobody, and R2 begins with a department, which a subject word that
    // needs a user must refuse.
    Exec("INSERT INTO " + In("usrgrpprtcp") + " (usrgrpid, prtcp, prtcptype, memberpath) VALUES"
         " ('G000000001', 'U000000002', 'U', '/Team/Bob'), ('G000000001', 'D000000002', 'D', '/Team/East'),"
         " ('R000000001', 'U000000003', 'U', NULL), ('R000000001', 'U000000005', 'U', NULL),"
         " ('R000000002', 'D000000001', 'D', NULL)");
    // G3 names a member whose row is gone.
    Exec("INSERT INTO " + In("usrgrpprtcp") + " (usrgrpid, prtcp, prtcptype) VALUES ('G000000003', 'U000000098', 'U')");
    // Hierarchy H1 with G1 at its top.
    Exec("INSERT INTO " + In("member") + " (memberid, name, type, state) VALUES ('H000000001', 'Org', 'H', 'N')");
    // For a group, deptid and parentdeptid hold the hierarchy's id and not a department's. This
    // row is what lets a rule limited to H000000001 find G1 and its manager U3.
    Exec("UPDATE " + In("member") + " SET deptid = 'H000000001', parentdeptid = 'H000000001' WHERE memberid = 'G000000001'");
    // Burden: U4 holds two open items, U2 one, U5 none (and one completed).
    Exec("INSERT INTO " + In("witem") + " (svrid, procid, witemseq, actseq, state, prtcp, prtcptype) VALUES"
         " ('OTHER00001', 1, 1, 1, 'I', 'U000000004', 'U'), ('OTHER00001', 1, 2, 1, 'R', 'U000000004', 'U'),"
         " ('OTHER00001', 1, 3, 1, 'V', 'U000000002', 'U'), ('OTHER00001', 1, 4, 1, 'C', 'U000000005', 'U')");
    // U5 is the creator of the first instance, so "$$Starter" means U5 there. The second one was
    // created by the system user, who has no member row, so the initiator must come from somewhere
    // else.
    Exec("INSERT INTO " + In("procs") + " (svrid, procid, name, state, creator, creatorname) VALUES ('" +
         std::string(kSvrID) + "', " + std::to_string(kProcID) + ", 'p', 'R', 'U000000005', 'Eve'), ('" + kSvrID +
         "', " + std::to_string(kProcID + 1) + ", 'q', 'R', '0000000000', 'System')");
    // A value is a type letter in brackets, the member id and, optionally, a comma with an assign
    // rule: "[D]D000000002,A" means all users of D2, and the same text without ",A" means D2 as
    // one participant. Number 3 has an unknown letter and number 4 is empty, for the failing
    // cases.
    struct V {
      int seq;
      const char* value;
    } const vars[] = {{1, "[G]G000000001,M"}, {2, "[R]R000000001"}, {3, "[X]U000000001"}, {4, ""},
                      {5, "[U]U000000001,A"}, {6, "[D]D000000002,A"}, {7, "[D]D000000002"}};
    for (const V& v : vars) {
      Exec("INSERT INTO " + In("rlvntdata") + " (svrid, procid, rlvntdataseq, valuetype, rlvntdataname, value) VALUES ('" +
           kSvrID + "', " + std::to_string(kProcID) + ", " + std::to_string(v.seq) + ", 'P', 'v" +
           std::to_string(v.seq) + "', '" + v.value + "')");
    }
  }

  // The absence flag is set to T whatever the window is, so it is the two times, compared with the
  // engine's clock, that decide. A null time is stored as SQL NULL and an empty one as an empty
  // string; both forms are tested.
  void SetAbsence(const char* id, const char* start, const char* end, const char* designee) {
    auto q = [](const char* v) { return v == nullptr ? std::string("NULL") : "'" + std::string(v) + "'"; };
    Exec("UPDATE " + In("member") + " SET isabsent = 'T', absstartdtime = " + q(start) + ", absenddtime = " + q(end) +
         ", abssurrogater = " + q(designee) + " WHERE memberid = '" + id + "'");
  }

  // Writes one participant row of activity actSeq.
  void AddRow(ULONG procID, ULONG actSeq, ULONG seq, const Row& r) {
    auto q = [](const char* v) { return v == nullptr ? std::string("NULL") : "'" + std::string(v) + "'"; };
    // The sequence also serves as the display order, so the two orders agree. Columns not named
    // here keep their defaults; useflag stays NULL, which Stored later shows as "-" to tell these
    // rows from the ones the engine wrote.
    Exec("INSERT INTO " + In("prtcp") +
         " (svrid, procid, actseq, prtcpseq, disporder, type, assignrule, prtcp, expr, calmemberid, usrgrphid, kind)"
         " VALUES ('" + std::string(kSvrID) + "', " + std::to_string(procID) + ", " + std::to_string(actSeq) + ", " +
         std::to_string(seq) + ", " + std::to_string(seq) + ", " + q(r.type) + ", " + q(r.rule) + ", " + q(r.prtcp) +
         ", " + q(r.expr) + ", " + q(r.cal) + ", " + q(r.ugh) + ", " + q(r.kind) + ")");
  }

  // "id/type/calendar" of each entry, blank-separated.
  static std::string Text(const VY_WPRTCP* p, ULONG n) {
    // One user resolved through department D2 reads "U000000005/U/D000000002". With a count of 0
    // the pointer is not touched, so a null list gives an empty text.
    std::string out;
    for (ULONG i = 0; i < n; ++i) {
      if (!out.empty()) out += ' ';
      out += std::string(p[i].szMemberID) + "/" + p[i].bType + "/" + p[i].szCalMemberID;
    }
    return out;
  }
  // The same with the kind in front, for mail lists.
  static std::string MailText(const VY_WPRTCP* p, ULONG n) {
    std::string out;
    for (ULONG i = 0; i < n; ++i) {
      if (!out.empty()) out += ' ';
      // The kind has to become a string first: adding a char to the literal ":" would move a
      // pointer instead of joining text.
      out += std::string(1, p[i].bKind) + ":" + p[i].szMemberID;
    }
    return out;
  }

  // Resolves a participant row (sequence 99) of the activity; "rc=<code>" on failure.
  std::string Resolve(const Row& r, ULONG witemSeq = 0, UWORD forMail = 0, ULONG procID = kProcID,
                      ULONG actSeq = 50) {
    // Resolve is called many times for the same activity, so the row of the previous call goes
    // first. Other rows of the activity stay; in the subject-word test, activity 1 of the second
    // instance keeps its row 1 beside row 99.
    Exec("DELETE FROM " + In("prtcp") + " WHERE procid = " + std::to_string(procID) + " AND actseq = " +
         std::to_string(actSeq) + " AND prtcpseq = 99");
    AddRow(procID, actSeq, 99, r);
    CQZEng eng(&id_);
    // A fixed clock makes the absence of U5 independent of the day on which the test runs.
    eng.SetSvrTime(kNow);
    EXPECT_EQ(eng.Start(0, 1, 0), 0u) << Output();
    CEData rows(&eng, "Prtcp");
    EXPECT_EQ(rows.GetRecord(qzq::QUERY_ENG_GET_ACT_PRTCP, kSvrID, std::to_string(procID).c_str(),
                             std::to_string(actSeq).c_str(), nullptr),
              0u);
    // Moves the set to row 99, the row to be resolved. Without this, an activity that has other
    // rows as well could have its first row resolved instead.
    EXPECT_EQ(rows.SearchRecord("PrtcpSeq", "99", nullptr), 0u);
    CEData* proc = nullptr;
    EXPECT_EQ(eng.wGetProcRS(procID, &proc), 0u);
    VY_WPRTCP* list = nullptr;
    // Starts with a wrong count on purpose. A successful call that finds nobody has to set it to
    // 0, or Text would read entries that do not exist.
    ULONG n = 99;
    const std::uint32_t rc = eng.wGetPrtcpList(procID, actSeq, witemSeq, proc, &rows, forMail, &list, &n);
    std::string out = rc != 0 ? "rc=" + std::to_string(rc) : Text(list, n);
    // A failing call must hand out no list, so that a caller that looks only at the code leaks
    // nothing.
    if (rc != 0) {
      EXPECT_EQ(list, nullptr);
    }
    VyFree(list);
    eng.End(0, 0, 0, -1);
    return out;
  }

  std::string schema_;
  // Kept after launch because tests that need another setting write server.ini again as this text
  // plus one more line. That line lands in [system], so the text has to go on ending in that
  // section.
  std::string baseIni_;
  VY_CONNDATA id_;
};

// ---- types and assign rules ----------------------------------------------------------

TEST_F(EnginePrtcpTest, TypeByAssignRule) {
  // Across these cases, 4444 is the answer when a valid unit yields nobody, 4322 when a named
  // member has no row, and 4006 when the type or rule letter is unknown. The expected texts also
  // fix the order of the members, not just the set.
  const struct Case {
    Row row;
    const char* want;
  } cases[] = {
      // A user is always the user alone, whatever the rule.
      {{"U", "A", "U000000002", nullptr, nullptr, nullptr, nullptr}, "U000000002/U/U000000002"},
      {{"U", "M", "U000000002", nullptr, nullptr, nullptr, nullptr}, "U000000002/U/U000000002"},
      {{"U", "O", "U000000002", nullptr, "C000000009", nullptr, nullptr}, "U000000002/U/C000000009"},
      // All users of a department (the retired U7 is dropped; locked U6 stays).
      {{"D", "A", "D000000001", nullptr, nullptr, nullptr, nullptr},
       "U000000001/U/D000000001 U000000002/U/D000000001 U000000003/U/D000000001"},
      {{"D", "A", "D000000002", nullptr, "C000000009", nullptr, nullptr},
       "U000000004/U/D000000002 U000000005/U/D000000002 U000000006/U/D000000002"},
      {{"D", "A", "D000000003", nullptr, nullptr, nullptr, nullptr}, "rc=4444"},
      // The unit as one participant, calendar from the row or its own id.
      {{"D", "O", "D000000002", nullptr, nullptr, nullptr, nullptr}, "D000000002/D/D000000002"},
      {{"G", "O", "G000000001", nullptr, "C000000009", nullptr, nullptr}, "G000000001/G/C000000009"},
      // A group's rows keep their own type; the group is the calendar.
      {{"G", "A", "G000000001", nullptr, nullptr, nullptr, nullptr}, "D000000002/D/G000000001 U000000002/U/G000000001"},
      {{"R", "A", "R000000001", nullptr, nullptr, nullptr, nullptr}, "U000000003/U/R000000001 U000000005/U/R000000001"},
      {{"G", "A", "G000000002", nullptr, nullptr, nullptr, nullptr}, "rc=4444"},
      // A participant without a member row fails the whole resolution.
      {{"G", "A", "G000000003", nullptr, nullptr, nullptr, nullptr}, "rc=4322"},
      // Least burdened: U5 has no open item; in G1 U2 has one, U4 two.
      {{"D", "M", "D000000002", nullptr, nullptr, nullptr, nullptr}, "U000000005/U/D000000002"},
      {{"G", "M", "G000000001", nullptr, nullptr, nullptr, nullptr}, "U000000005/U/G000000001"},
      {{"D", "M", "D000000003", nullptr, nullptr, nullptr, nullptr}, "rc=4444"},
      {{"X", "A", "U000000002", nullptr, nullptr, nullptr, nullptr}, "rc=4006"},
      {{"D", "Z", "D000000001", nullptr, nullptr, nullptr, nullptr}, "rc=4006"},
      {{"U", "O", "U000000099", nullptr, nullptr, nullptr, nullptr}, "rc=4322"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.row.type) + c.row.rule + " " + c.row.prtcp);
    EXPECT_EQ(Resolve(c.row), c.want);
  }
}

TEST_F(EnginePrtcpTest, VariableValueForms) {
  // The stored row has rule O throughout, so any other behaviour comes from the suffix in the
  // value or from forMail. Variable 7 shows the second: D2 stays one participant for work, but
  // becomes U4, U5 and U6 for mail. Variable 1 loses its ",M" for mail and gives both members of
  // G1, with D2 left as a department.
  const struct Case {
    const char* seq;
    UWORD forMail;
    const char* want;
  } cases[] = {
      {"1", 0, "U000000005/U/G000000001"},                            // [G]..,M: least burdened
      {"1", 1, "D000000002/D/G000000001 U000000002/U/G000000001"},    // mail: every member
      {"2", 0, "R000000001/G/R000000001"},                            // [R] reads as a group, the unit as one
      {"3", 0, "rc=4006"},                                            // [X]
      {"4", 0, "rc=4444"},                                            // empty
      {"5", 0, "U000000001/U/U000000001"},                            // a suffix after a user is ignored
      {"6", 0, "U000000004/U/D000000002 U000000005/U/D000000002 U000000006/U/D000000002"},
      {"7", 0, "D000000002/D/D000000002"},
      {"7", 1, "U000000004/U/D000000002 U000000005/U/D000000002 U000000006/U/D000000002"},
      {"9", 0, "rc=4205"},                                            // no such variable
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("variable ") + c.seq + (c.forMail ? " mail" : ""));
    EXPECT_EQ(Resolve({"V", "O", c.seq, nullptr, nullptr, nullptr, nullptr}, 0, c.forMail), c.want);
  }
}

// ---- rules -----------------------------------------------------------------------------

TEST_F(EnginePrtcpTest, SubjectWordsAndRules) {
  // Activity 3: U5 completed first, U2 later; open items of U4 and of G1.
  Exec("INSERT INTO " + In("witem") + " (svrid, procid, witemseq, actseq, state, prtcp, prtcptype, cmpltusr, "
       "cmpltdtime) VALUES ('" + kSvrID + "', 3700, 11, 3, 'C', 'U000000005', 'U', 'U000000005', '2030/01/01 00:00:00'),"
       " ('" + kSvrID + "', 3700, 12, 3, 'C', 'U000000002', 'U', 'U000000002', '2030/01/02 00:00:00'),"
       " ('" + kSvrID + "', 3700, 13, 3, 'I', 'U000000004', 'U', NULL, NULL),"
       " ('" + kSvrID + "', 3700, 14, 3, 'R', 'G000000001', 'G', NULL, NULL)");
  // The participant rows of activity 3 (CR_Recursive) and of activity 1.
  AddRow(kProcID, 3, 1, {"U", "O", "U000000003", nullptr, nullptr, nullptr, nullptr});
  // This row yields nobody. CR_Recursive on activity 3 must pass over it and still deliver U3 and
  // U1 from the rows on either side, in row order.
  AddRow(kProcID, 3, 2, {"D", "A", "D000000003", nullptr, nullptr, nullptr, nullptr});
  AddRow(kProcID, 3, 3, {"U", "O", "U000000001", nullptr, nullptr, nullptr, nullptr});
  // Gives the second instance a performer for its first activity. "$$Starter" on activity 2
  // answers with this U2 in place of the system user, whereas on activity 1 there is nothing
  // earlier to fall back on and the result is 4322.
  AddRow(kProcID + 1, 1, 1, {"U", "O", "U000000002", nullptr, nullptr, nullptr, nullptr});
  const struct Case {
    // Matched without regard to case, as "$$starter" shows. An unknown word gives 4322, while an
    // unknown rule name gives 4203.
    const char* word;
    // Bracketed arguments, the subject first, followed by the rule name, which also ignores case.
    // "[U000000005]CR_Manager" finds U4, the manager of D2. For U4, who manages D2 himself, the
    // search climbs to D1 and finds U1, and for U1 there is nobody above.
    const char* expr;
    // With a hierarchy given, the manager comes from the groups the member belongs to and the
    // calendar is that group: U2 is in G1, so the answer is U3 with calendar G000000001. U1 is in
    // no group of H1, which is an error and not an empty list.
    const char* ugh;
    // 0 means that no work item is named, and "$$Act" then takes the first completer, U5, and
    // applies the rule to him. With item 12 the answer is that item's participant U2 himself,
    // although the rule says CR_Manager.
    ULONG witemSeq;
    ULONG procID;
    // Activity 50 has no rows except the one Resolve writes. The value matters just for
    // "$$Starter" in an instance created by the system user.
    ULONG actSeq;
    // An empty text is a success with a count of 0, as for a user without a manager. That differs
    // from "rc=4444", so the two must not be swapped when a case is added.
    const char* want;
  } cases[] = {
      // Managers: the department's, upwards past the subject itself; none.
      {"$$User", "[U000000005]CR_Manager", nullptr, 0, kProcID, 50, "U000000004/U/U000000004"},
      {"$$User", "[U000000004]CR_Manager", nullptr, 0, kProcID, 50, "U000000001/U/U000000001"},
      {"$$User", "[U000000001]CR_Manager", nullptr, 0, kProcID, 50, ""},
      {"$$User", "[U000000001]CR_ManagerOfManager", nullptr, 0, kProcID, 50, ""},
      {"$$User", "[U000000005]CR_ManagerOfManager", nullptr, 0, kProcID, 50, "U000000001/U/U000000001"},
      {"$$Dept", "[D000000002]CR_Manager", nullptr, 0, kProcID, 50, "U000000004/U/U000000004"},
      {"$$UsrGrp", "[G000000001]CR_Manager", nullptr, 0, kProcID, 50, "U000000003/U/U000000003"},
      // Within the hierarchy: the manager of each group the member is in.
      {"$$User", "[U000000002]CR_Manager", "H000000001", 0, kProcID, 50, "U000000003/U/G000000001"},
      {"$$User", "[U000000001]CR_Manager", "H000000001", 0, kProcID, 50, "rc=4444"},
      // Peers and department members (U7 is retired and filtered out).
      {"$$User", "[U000000002]CR_Peer", nullptr, 0, kProcID, 50, "U000000001/U/U000000001 U000000003/U/U000000003"},
      {"$$User", "[U000000002]cr_peer", nullptr, 0, kProcID, 50, "U000000001/U/U000000001 U000000003/U/U000000003"},
      {"$$User", "[U000000002][J000000002]CR_PeerWithEqualJobTitle", nullptr, 0, kProcID, 50, "U000000003/U/U000000003"},
      {"$$User", "[U000000002][R000000001]CR_PeerWithEqualRole", nullptr, 0, kProcID, 50, "U000000003/U/U000000003"},
      {"$$User", "[U000000002][G000000001]CR_PeerWithEqualUsrGrp", nullptr, 0, kProcID, 50,
       "U000000004/U/G000000001 U000000005/U/G000000001 U000000006/U/G000000001"},
      {"$$User", "[U000000001][J000000002][R000000001]CR_PeerWithEqualJobTitleAndRole", nullptr, 0, kProcID, 50,
       "U000000003/U/U000000003"},
      {"$$User", "[U000000002][J000000002][G000000001]CR_PeerWithEqualJobTitleAndUsrGrp", nullptr, 0, kProcID, 50,
       "U000000005/U/G000000001 U000000006/U/G000000001"},
      {"$$User", "[U000000002]CR_DeptMember", nullptr, 0, kProcID, 50,
       "U000000001/U/U000000001 U000000002/U/U000000002 U000000003/U/U000000003"},
      {"$$Dept", "[D000000002]CR_DeptMember", nullptr, 0, kProcID, 50,
       "U000000004/U/U000000004 U000000005/U/U000000005 U000000006/U/U000000006"},
      {"$$Dept", "[D000000001][J000000001]CR_DeptMemberWithEqualJobTitle", nullptr, 0, kProcID, 50,
       "U000000001/U/U000000001"},
      {"$$User", "[U000000005][R000000001]CR_DeptMemberWithEqualRole", nullptr, 0, kProcID, 50, "U000000005/U/U000000005"},
      {"$$Dept", "[D000000001][J000000002][R000000001]CR_DeptMemberWithEqualJobTitleAndRole", nullptr, 0, kProcID, 50,
       "U000000003/U/U000000003"},
      {"$$Dept", "[D000000003]CR_DeptMember", nullptr, 0, kProcID, 50, "rc=4444"},
      // Other subjects: a role's first member, a variable's member.
      {"$$Role", "[R000000001]CR_Simple", nullptr, 0, kProcID, 50, "U000000003/U/U000000003"},
      {"$$Role", "[R000000002]CR_Simple", nullptr, 0, kProcID, 50, "rc=4322"},
      {"$$Role", "[G000000002]CR_Simple", nullptr, 0, kProcID, 50, "rc=4444"},
      {"$$Variable", "[0000000005]CR_Simple", nullptr, 0, kProcID, 50, "U000000001/U/U000000001"},
      {"$$Variable", "[0000000004]CR_Simple", nullptr, 0, kProcID, 50, "rc=4444"},
      {"$$User", "[U000000002]CR_Nope", nullptr, 0, kProcID, 50, "rc=4203"},
      {"$$Nobody", "[U000000002]CR_Simple", nullptr, 0, kProcID, 50, "rc=4322"},
      // The initiator: U5's manager; the system user on activity 1 and later.
      {"$$Starter", "CR_Manager", nullptr, 0, kProcID, 50, "U000000004/U/U000000004"},
      {"$$starter", "CR_Simple", nullptr, 0, kProcID, 50, "U000000005/U/U000000005"},
      {"$$Starter", "CR_Manager", nullptr, 0, kProcID + 1, 2, "U000000002/U/U000000002"},
      {"$$Starter", "CR_Manager", nullptr, 0, kProcID + 1, 1, "rc=4322"},
      // Earlier performers: the first completer of activity 3, a work item's
      // participant alone, activity 3's rows again, its open items' owners.
      {"$$Act", "[0000000003]CR_Manager", nullptr, 0, kProcID, 50, "U000000004/U/U000000004"},
      {"$$Act", "[0000000003]CR_Manager", nullptr, 12, kProcID, 50, "U000000002/U/U000000002"},
      {"$$Act", "[0000000003]CR_Manager", nullptr, 99, kProcID, 50, "rc=4444"},
      {"$$Act", "[0000000004]CR_Manager", nullptr, 0, kProcID, 50, "rc=4444"},
      {"$$Act", "[0000000003]CR_Recursive", nullptr, 0, kProcID, 50, "U000000003/U/U000000003 U000000001/U/U000000001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " " + c.expr + (c.ugh ? std::string(" in ") + c.ugh : "") + " witem " +
                 std::to_string(c.witemSeq) + " proc " + std::to_string(c.procID) + " act " + std::to_string(c.actSeq));
    EXPECT_EQ(Resolve({"L", nullptr, c.word, c.expr, nullptr, c.ugh, nullptr}, c.witemSeq, 0, c.procID, c.actSeq),
              c.want);
  }
}

// CR_ExcptSelf in a child of each mode (the mode is read once per process).
TEST_F(EnginePrtcpTest, CurrentOwnersInBothModes) {
  Exec("INSERT INTO " + In("witem") + " (svrid, procid, witemseq, actseq, state, prtcp, prtcptype) VALUES"
       " ('" + std::string(kSvrID) + "', 3700, 13, 3, 'I', 'U000000004', 'U'),"
       " ('" + std::string(kSvrID) + "', 3700, 14, 3, 'R', 'G000000001', 'G'),"
       " ('" + std::string(kSvrID) + "', 3700, 15, 3, 'C', 'U000000001', 'U')");
  // The mixed case of "EveryOne" is deliberate: the setting has to be recognised whatever its
  // case.
  for (const char* mode : {"dedicated_only", "EveryOne"}) {
    SCOPED_TRACE(mode);
    const std::string got = qztest::InChild([&] {
      // The file is written before Resolve creates the engine, because the first read fixes the
      // mode for the rest of the process.
      qztest::WriteFile(dir_.file("server.ini"), baseIni_ + "OVERDUE_NOTIFICATION_TO_GROUP=" + mode + "\n");
      return Resolve({"L", nullptr, "$$Act", "[0000000003]CR_ExcptSelf", nullptr, nullptr, nullptr});
    });
    // In "everyone" mode the group's users follow (U5, absent, by U6).
    EXPECT_EQ(got, std::string(mode) == "EveryOne"
                       ? "U000000004/U/U000000004 G000000001/G/G000000001 U000000002/U/U000000002 "
                         "U000000004/U/U000000004 U000000006/U/U000000006 U000000006/U/U000000006"
                       : "U000000004/U/U000000004 G000000001/G/G000000001");
  }
}

// ---- member fill, absence and designees ------------------------------------------------

TEST_F(EnginePrtcpTest, MemberFillAndAbsenceEdges) {
  // The clock stands at 2030/06/15 12:00:00 for every case. One second decides each side: a start
  // at 12:00:01 is still ahead and an end at 11:59:59 is already past. A missing start leaves the
  // window open at the front, but a missing or empty end means present.
  const struct Case {
    const char* start;
    const char* end;
    char absent;
  } cases[] = {
      {"2030/06/15 12:00:00", "2030/06/15 12:00:00", 'T'},  // both edges inclusive
      {"2030/06/15 12:00:01", "2030/06/30 00:00:00", 'F'},  // not yet
      {"2030/06/01 00:00:00", "2030/06/15 11:59:59", 'F'},  // over
      {"2030/06/01 00:00:00", nullptr, 'F'},                // no end: not absent
      {"2030/06/01 00:00:00", "", 'F'},
      {nullptr, "2030/07/01 00:00:00", 'T'},                // no start
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start ? c.start : "NULL") + " .. " + (c.end ? c.end : "NULL"));
    SetAbsence("U000000002", c.start, c.end, "U000000003");
    CQZEng eng(&id_);
    eng.SetSvrTime(kNow);
    ASSERT_EQ(eng.Start(0, 1, 0), 0u);
    VY_WPRTCP e{};
    std::snprintf(e.szMemberID, sizeof e.szMemberID, "U000000002");
    e.bType = 'U';
    // The kind and the calendar are set before the call and checked after it. They belong to the
    // participant row and not to the member, so filling in the member's data must leave both
    // alone.
    e.bKind = 'C';
    std::snprintf(e.szCalMemberID, sizeof e.szCalMemberID, "C000000009");
    ASSERT_EQ(eng.wGetPrtcpInfo(nullptr, &e), 0u);
    EXPECT_EQ(e.bIsAbsent, c.absent);
    EXPECT_EQ(e.bState, 'N');
    EXPECT_EQ(e.bKind, 'C');
    EXPECT_STREQ(e.szCalMemberID, "C000000009");
    EXPECT_STREQ(e.szName, "Bob");
    EXPECT_STREQ(e.szLoginID, "login2");
    EXPECT_STREQ(e.szEmail, "Bob@example.org");
    EXPECT_STREQ(e.szJobTitleName, "title 2");
    EXPECT_STREQ(e.szDeptName, "dept of U000000002");
    // The designee is filled in for each window, also for those in which the member counts as
    // present. Code that uses the field has to look at bIsAbsent first.
    EXPECT_STREQ(e.szAbsSurrogater, "U000000003");
    EXPECT_STREQ(e.szCell, "555-002");
    eng.End(0, 0, 0, -1);
  }
  // A unit gets its name, state and absence flag only.
  CQZEng eng(&id_);
  ASSERT_EQ(eng.Start(0, 1, 0), 0u);
  VY_WPRTCP d{};
  std::snprintf(d.szMemberID, sizeof d.szMemberID, "D000000002");
  d.bType = 'D';
  // Plants an old value to show that the call clears the fields a unit does not have, so that a
  // reused entry cannot keep a previous member's address.
  std::snprintf(d.szEmail, sizeof d.szEmail, "stale");
  ASSERT_EQ(eng.wGetPrtcpInfo(nullptr, &d), 0u);
  EXPECT_STREQ(d.szName, "East");
  EXPECT_STREQ(d.szEmail, "");
  EXPECT_STREQ(d.szDeptName, "");
  VY_WPRTCP none{};
  std::snprintf(none.szMemberID, sizeof none.szMemberID, "U000000099");
  none.bType = 'U';
  EXPECT_EQ(eng.wGetPrtcpInfo(nullptr, &none), static_cast<std::uint32_t>(QZ_ERROR_INVALID_PRTCP));
  eng.End(0, 0, 0, -1);
}

TEST_F(EnginePrtcpTest, DesigneeChains) {
  // A member who names himself stays. A loop ends where it began: U1 to U2 and back gives U1, and
  // the call must return instead of going round for ever. A designee without a member row is an
  // error.
  const struct Case {
    const char* chain;  // absent members and their designees: "A>B B>C"
    const char* want;   // final member or "rc=<code>"
  } cases[] = {
      {"U000000001>U000000001", "U000000001"},
      {"U000000001>U000000002 U000000002>U000000001", "U000000001"},
      {"U000000001>U000000002 U000000002>U000000003", "U000000003"},
      {"U000000001>U000000002", "U000000002"},
      {"U000000001>U000000099", "rc=4322"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chain);
    // Cases share the database, so the links of the previous case must go first. U5 keeps the
    // absence from the fixture, and none of the chains touches him.
    Exec("UPDATE " + In("member") + " SET isabsent = 'F', abssurrogater = NULL WHERE memberid <> 'U000000005'");
    // Takes one blank-separated link at a time. In "U000000001>U000000002" the absent member is
    // the first ten characters and the designee starts at offset 11, after the sign, so both ids
    // need their full length.
    for (std::string rest = c.chain; !rest.empty();) {
      const std::string link = rest.substr(0, rest.find(' '));
      rest = rest.find(' ') == std::string::npos ? "" : rest.substr(rest.find(' ') + 1);
      SetAbsence(link.substr(0, 10).c_str(), "2030/01/01 00:00:00", "2030/12/31 00:00:00", link.substr(11).c_str());
    }
    CQZEng eng(&id_);
    eng.SetSvrTime(kNow);
    ASSERT_EQ(eng.Start(0, 1, 0), 0u);
    VY_WPRTCP e{};
    std::snprintf(e.szMemberID, sizeof e.szMemberID, "U000000001");
    e.bType = 'U';
    e.bKind = 'T';
    // Only the id, type and kind are set by hand. This call fills in the absence flag and the
    // designee before wProcessPrtcpAbsent is asked to act on the entry.
    ASSERT_EQ(eng.wGetPrtcpInfo(nullptr, &e), 0u);
    const std::uint32_t rc = eng.wProcessPrtcpAbsent(&e);
    EXPECT_EQ(rc != 0 ? "rc=" + std::to_string(rc) : std::string(e.szMemberID), c.want);
    if (rc == 0) {
      // The replacement takes over the role of the absent member, so a To recipient must remain a
      // To recipient.
      EXPECT_EQ(e.bKind, 'T');
    }
    eng.End(0, 0, 0, -1);
  }
}

// ---- mail recipients ---------------------------------------------------------------------

// The three list builders under both settings, each in a child.
TEST_F(EnginePrtcpTest, MailListsUnderBothSettings) {
  // Mail activity 60: To U5 (absent, designee U6), copy department D2, copy
  // group G1, a role, and a row that yields nobody.
  AddRow(kProcID, 60, 1, {"U", "O", "U000000005", nullptr, nullptr, nullptr, "T"});
  AddRow(kProcID, 60, 2, {"D", "O", "D000000002", nullptr, nullptr, nullptr, "C"});
  AddRow(kProcID, 60, 3, {"G", "O", "G000000001", nullptr, nullptr, nullptr, "C"});
  // None of the expected lists contains a recipient from this row: U3 would have to appear as
  // "T:U000000003". A role named as one unit adds no mail recipients under any of the settings
  // tested.
  AddRow(kProcID, 60, 4, {"R", "O", "R000000001", nullptr, nullptr, nullptr, "T"});
  AddRow(kProcID, 60, 5, {"D", "A", "D000000003", nullptr, nullptr, nullptr, "T"});
  // Activity 61: every row yields nobody.
  AddRow(kProcID, 61, 1, {"V", "O", "4", nullptr, nullptr, nullptr, "T"});
  Exec("INSERT INTO " + In("witem") + " (svrid, procid, witemseq, actseq, state, prtcp, prtcptype) VALUES ('" +
       std::string(kSvrID) + "', 3700, 21, 60, 'I', 'U000000005', 'U')");
  struct Mode {
    // Decides whether an absent user stays in the list behind his designee. The first row gives
    // "T:U000000006 T:U000000005" with it and "T:U000000006" alone without it. Its upper and lower
    // case vary because case must not matter.
    const char* include;
    // Affects the group row in wGetPrtcpEmailList: "everyone" adds the users of G1, with D2 opened
    // up into its users, and "dedicated_only" adds none. Department D2, named directly in row 2,
    // is opened up either way.
    const char* group;
    // A nonzero argument opens up the group just as "everyone" does, whatever the setting says.
    int individuals;
    const char* list;     // wGetPrtcpEmailList
    // Entries built from a work item have the kind P. Here the absent owner U5 joins his designee
    // U6 only when individuals are asked for and the original recipient is to be included.
    const char* witem;    // wGetPrtcpEmailListFromWitem
  } const modes[] = {
      {"True", "dedicated_only", 0,
       "T:U000000006 T:U000000005 C:U000000004 C:U000000006 C:U000000005 C:U000000006", "P:U000000006"},
      {"false", "dedicated_only", 0, "T:U000000006 C:U000000004 C:U000000006 C:U000000006", "P:U000000006"},
      {"TRUE", "everyone", 0,
       "T:U000000006 T:U000000005 C:U000000004 C:U000000006 C:U000000005 C:U000000006 C:U000000002 C:U000000004 "
       "C:U000000006 C:U000000005 C:U000000006",
       "P:U000000006"},
      {"True", "dedicated_only", 1,
       "T:U000000006 T:U000000005 C:U000000004 C:U000000006 C:U000000005 C:U000000006 C:U000000002 C:U000000004 "
       "C:U000000006 C:U000000005 C:U000000006",
       "P:U000000006 P:U000000005"},
  };
  for (const Mode& m : modes) {
    SCOPED_TRACE(std::string(m.include) + " " + m.group + " individuals " + std::to_string(m.individuals));
    // Each mode needs a process of its own, as in CurrentOwnersInBothModes. Both settings files
    // are written before the engine exists, and everything is returned as one text that the parent
    // compares.
    const std::string got = qztest::InChild([&] {
      qztest::WriteFile(dir_.file("home/system/qzsystem.ini"),
                        std::string("[Mail]\nIncludeOriginalRecipientEvenIfAbsent=") + m.include + "\n");
      qztest::WriteFile(dir_.file("server.ini"), baseIni_ + "OVERDUE_NOTIFICATION_TO_GROUP=" + m.group + "\n");
      CQZEng eng(&id_);
      eng.SetSvrTime(kNow);
      // The returned text cannot match the expected one, so a failed start shows up in the
      // parent's comparison.
      if (eng.Start(0, 1, 0) != 0) return std::string("no session");
      CEData* proc = nullptr;
      eng.wGetProcRS(kProcID, &proc);
      std::string out;
      VY_WPRTCP* list = nullptr;
      ULONG n = 0;
      std::uint32_t rc = eng.wGetPrtcpEmailList(kProcID, 60, 0, m.individuals, proc, &list, &n);
      out += "rc=" + std::to_string(rc) + " " + MailText(list, n) + "|";
      VyFree(list);
      // Freed memory must not be passed on, and a null list with count 0 ensures that what the
      // next call returns is its own.
      list = nullptr;
      n = 0;
      // Variable 4 is empty, which Resolve reports as 4444 for a normal participant row. For mail
      // the same row means success with no recipients, so a message without an addressee does not
      // stop the work.
      rc = eng.wGetPrtcpEmailList(kProcID, 61, 0, m.individuals, proc, &list, &n);
      out += "rc=" + std::to_string(rc) + " n=" + std::to_string(n) + "|";
      VyFree(list);
      list = nullptr;
      n = 0;
      CEData witem(&eng, "Witem");
      witem.GetRecord(qzq::QUERY_ENG_GET_WITEM_FOR_HOLDER, kSvrID, "3700", "21", nullptr);
      witem.MoveToPos(0);
      rc = eng.wGetPrtcpEmailListFromWitem(kProcID, 60, 21, m.individuals, proc, &witem, &list, &n);
      out += "rc=" + std::to_string(rc) + " " + MailText(list, n);
      VyFree(list);
      eng.End(0, 0, 0, -1);
      return out;
    });
    EXPECT_EQ(got, std::string("rc=0 ") + m.list + "|rc=0 n=0|rc=0 " + m.witem);
  }
}

// ---- first participant and all participants of an activity ---------------------------------

TEST_F(EnginePrtcpTest, FirstAndAllParticipantsOfAnActivity) {
  // Activity 70: empty variable first, then a department, then a user.
  AddRow(kProcID, 70, 1, {"V", "O", "4", nullptr, nullptr, nullptr, nullptr});
  AddRow(kProcID, 70, 2, {"D", "A", "D000000002", nullptr, nullptr, nullptr, nullptr});
  AddRow(kProcID, 70, 3, {"U", "O", "U000000002", nullptr, "C000000009", nullptr, nullptr});
  // Activity 71: a group as one; 72: a department of retired users only.
  AddRow(kProcID, 71, 1, {"G", "O", "G000000001", nullptr, nullptr, nullptr, nullptr});
  // D3 now has one user, the retired U7. That is a different case from a department without users:
  // resolution finds somebody and the state filter then removes him, which gives success with
  // count 0 instead of 4444.
  Exec("UPDATE " + In("member") + " SET deptid = 'D000000003' WHERE memberid = 'U000000007'");
  AddRow(kProcID, 72, 1, {"D", "A", "D000000003", nullptr, nullptr, nullptr, nullptr});
  CQZEng eng(&id_);
  eng.SetSvrTime(kNow);
  ASSERT_EQ(eng.Start(0, 1, 0), 0u);
  char type = '\0';
  char id[11] = "";
  // The first row decides alone. It is an empty variable, so the call reports this code although
  // rows 2 and 3 would yield people; wGetAllPrtcpListofAct below passes over the same row.
  EXPECT_EQ(eng.wGetPrtcpOne(kProcID, 70, nullptr, &type, id), static_cast<std::uint32_t>(QZ_ERROR_IGNORE_ERROR_CODE));
  EXPECT_EQ(eng.wGetPrtcpOne(kProcID, 71, nullptr, &type, id), 0u);
  EXPECT_EQ(type, 'G');
  EXPECT_STREQ(id, "G000000001");
  // The list of activity 72 is empty without being an error, but a caller that needs one
  // participant cannot use it, so this call turns it into one. Activity 73 has no rows at all and
  // gives a different code.
  EXPECT_EQ(eng.wGetPrtcpOne(kProcID, 72, nullptr, &type, id), static_cast<std::uint32_t>(QZ_ERROR_INVALID_PRTCP));
  EXPECT_EQ(eng.wGetPrtcpOne(kProcID, 73, nullptr, &type, id), static_cast<std::uint32_t>(QZ_ERROR_NO_DATA));
  // The rows' lists joined in row order after what the caller held.
  VY_WPRTCP* list = nullptr;
  ULONG n = 0;
  // The starting entry comes from the engine's own allocator because the list is passed by address
  // and extended by the call. After the call, only the pointer that comes back may be used and
  // freed.
  ASSERT_EQ(eng.wMallocWPrtcp(1, &list), 0u);
  n = 1;
  std::snprintf(list[0].szMemberID, sizeof list[0].szMemberID, "KEPT000001");
  list[0].bType = 'U';
  ASSERT_EQ(eng.wGetAllPrtcpListofAct(kProcID, 70, nullptr, 0, &list, &n), 0u);
  EXPECT_EQ(Text(list, n),
            "KEPT000001/U/ U000000004/U/D000000002 U000000005/U/D000000002 U000000006/U/D000000002 "
            "U000000002/U/C000000009");
  VyFree(list);
  // A list of all-dropped members: result 0, count 0.
  CEData rows(&eng, "Prtcp");
  ASSERT_EQ(rows.GetRecord(qzq::QUERY_ENG_GET_ACT_PRTCP, kSvrID, "3700", "72", nullptr), 0u);
  list = nullptr;
  // The count must be set to 0 by the call and not left alone, since the caller has no other sign
  // that the list is empty.
  n = 7;
  EXPECT_EQ(eng.wGetPrtcpList(kProcID, 72, 0, nullptr, &rows, 0, &list, &n), 0u);
  EXPECT_EQ(n, 0u);
  VyFree(list);
  eng.End(0, 0, 0, -1);
}

// ---- participant editing ------------------------------------------------------------------

class EnginePrtcpModifyTest : public EnginePrtcpTest {
 protected:
  void SetUp() override {
    EnginePrtcpTest::SetUp();
    // The skip in the base class ends just its own SetUp. Without this check the steps below would
    // run with no database and no daemon.
    if (IsSkipped()) return;
    WriteBlankPrtcp();
    Exec("INSERT INTO " + In("act") + " (svrid, procid, actseq, name, type, state, cmpltopt, rbackopt) VALUES ('" +
         std::string(kSvrID) + "', 3700, 5, 'review', 'N', 'R', 'A', 'N'), ('" + kSvrID +
         "', 3700, 6, 'other', 'N', 'R', 'A', 'N')");
    // The sequences 5 and 9 leave a gap on purpose. A new row numbered after the highest gets 10,
    // where numbering by the count of rows would give 3.
    AddRow(kProcID, 5, 5, {"U", "O", "U000000001", nullptr, nullptr, nullptr, nullptr});
    AddRow(kProcID, 5, 9, {"U", "O", "U000000002", nullptr, nullptr, nullptr, nullptr});
    // A control row. Tests compare it after changes to activity 5, to show that nothing beyond the
    // edited activity was touched.
    AddRow(kProcID, 6, 1, {"U", "O", "U000000003", nullptr, nullptr, nullptr, nullptr});
  }

  // The blank Prtcp record-set file (as qzserd writes it at its start).
  void WriteBlankPrtcp() {
    CDConnection c;
    ASSERT_EQ(c.OpenSession(nullptr), 0u) << Output();
    ULONG n = 0;
    CDRecordSet* rs = nullptr;
    // The condition matches no row, so the set carries the columns alone.
    ASSERT_EQ(c.Execute("select * from prtcp where 1 = 0", &n, &rs), 0u);
    char saved[QZ_PATH_BUFFER_SIZE] = "";
    ASSERT_EQ(rs->Save(saved), 0u);
    delete rs;
    char blank[QZ_PATH_BUFFER_SIZE] = "";
    GetBlankRSFileName("prtcp", blank);
    fs::create_directories(fs::path(blank).parent_path());
    // A rename works only within one file system, so the saved file and the blank file have to lie
    // on the same one.
    fs::rename(saved, blank);
    EXPECT_EQ(c.CloseSession(), 0u);
  }

  // The record set of activity 5's stored rows, plus `adds` added rows.
  static void Edit(CQZEng& eng, CEData* set, int adds, ULONG actSeq = 5) {
    // The assertions in here return from Edit and not from the test, so a failure is reported
    // while the caller carries on.
    ASSERT_EQ(set->GetRecord(qzq::QUERY_ENG_GET_ACT_PRTCP, kSvrID, "3700", std::to_string(actSeq).c_str(), nullptr), 0u);
    for (int i = 0; i < adds; ++i) {
      ASSERT_EQ(set->GetDRecordSet()->AddNew(), 0u);
      // The first added row names U000000003, the second U000000004, and so on. Up to seven rows
      // keep the id at ten characters. PrtcpSeq is left out because assigning it is the task of
      // wModifyPrtcp.
      const std::string who = "U00000000" + std::to_string(3 + i);
      ASSERT_EQ(set->ModRecordByCurPos(0, "Type", "U", "AssignRule", "O", "Prtcp", who.c_str(), "DispOrder", "20",
                                       nullptr),
                0u);
    }
    (void)eng;
  }

  std::string Stored(ULONG actSeq = 5) {
    // useflag separates the origins of the rows: "-" for those AddRow stored and "F" for those
    // added through wModifyPrtcp. A result reads "5|U000000001|-;10|U000000003|F".
    return ProbeRows("select prtcpseq, prtcp, coalesce(useflag, '-') from " + In("prtcp") +
                     " where procid = 3700 and actseq = " + std::to_string(actSeq) + " order by prtcpseq");
  }
  std::string Options() {
    return ProbeRows("select cmpltopt, rbackopt from " + In("act") + " where procid = 3700 and actseq = 5");
  }
  static std::string Seqs(const ULONG* s, ULONG n) {
    std::string out;
    for (ULONG i = 0; i < n; ++i) out += (i ? " " : "") + std::to_string(s[i]);
    return out;
  }
};

TEST_F(EnginePrtcpModifyTest, UpdateAndResetSequencesAndOptions) {
  const struct Case {
    UWORD reset;
    int adds;
    // Each is a character code, or 0 to leave the stored option as it is. The reset case with 0
    // and 'Y' therefore turns "A|N" into "A|Y".
    ULONG cmplt, rback;
    bool wantSeqs;
    const char* seqs;     // returned sequences ("-" none made)
    const char* stored;   // rows of activity 5 afterwards
    const char* options;  // cmpltopt|rbackopt afterwards
  } cases[] = {
      // Update mode: an id block of the process key (first id 1) + 1,000,000.
      {0, 2, 0, 0, true, "1000001 1000002",
       "5|U000000001|-;9|U000000002|-;1000001|U000000003|F;1000002|U000000004|F", "A|N"},
      // The next block of the same key follows the first.
      {0, 1, 'B', 0, true, "1000003", "5|U000000001|-;9|U000000002|-;1000003|U000000003|F", "B|N"},
      // Reset: the stored rows go; added rows follow the set's highest (9).
      {1, 2, 0, 'Y', true, "10 11", "10|U000000003|F;11|U000000004|F", "A|Y"},
      {1, 2, 'C', 'Z', false, "-", "10|U000000003|F;11|U000000004|F", "C|Z"},
      // No added row: no array, the count as the caller left it.
      {0, 0, 0, 0, true, "-", "5|U000000001|-;9|U000000002|-", "A|N"},
  };
  // The participant rows and options are restored for each case, but the id counter is not. The
  // first case uses up 1000001 and 1000002, so the second expects 1000003, and cases in update
  // mode cannot be reordered or removed without changing the numbers.
  for (const Case& c : cases) {
    SCOPED_TRACE("reset " + std::to_string(c.reset) + " adds " + std::to_string(c.adds));
    Exec("DELETE FROM " + In("prtcp") + " WHERE procid = 3700 AND actseq = 5");
    AddRow(kProcID, 5, 5, {"U", "O", "U000000001", nullptr, nullptr, nullptr, nullptr});
    AddRow(kProcID, 5, 9, {"U", "O", "U000000002", nullptr, nullptr, nullptr, nullptr});
    Exec("UPDATE " + In("act") + " SET cmpltopt = 'A', rbackopt = 'N' WHERE actseq = 5");
    CQZEng eng(&id_);
    ASSERT_EQ(eng.Start(1, 1, 1), 0u);
    CEData set(&eng, "Prtcp");
    Edit(eng, &set, c.adds);
    ULONG* seqs = nullptr;
    // A marker value. When no array is handed out, because no row was added or the caller passed
    // no place for it, the count must still be 77 afterwards.
    ULONG n = 77;
    const std::uint32_t rc =
        eng.wModifyPrtcp(kProcID, 5, &set, c.reset, c.cmplt, c.rback, c.wantSeqs ? &seqs : nullptr, &n);
    EXPECT_EQ(eng.End(rc, 1, 1, -1), 0u);
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(seqs == nullptr ? std::string("-") : Seqs(seqs, n), c.seqs);
    if (seqs == nullptr) {
      EXPECT_EQ(n, 77u);
    }
    VyFree(seqs);
    EXPECT_EQ(Stored(), c.stored);
    EXPECT_EQ(Options(), c.options);
    EXPECT_EQ(Stored(6), "1|U000000003|-");  // another activity's rows stay
  }
  // Three added rows only, reset: 2, 3, 4.
  CQZEng eng(&id_);
  ASSERT_EQ(eng.Start(1, 1, 1), 0u);
  CEData set(&eng, "Prtcp");
  // Activity 99 has no stored rows, so the set holds the three added ones alone, although they are
  // written to activity 5. Numbering then begins at 2 and not at 1.
  Edit(eng, &set, 3, 99);
  ULONG* seqs = nullptr;
  ULONG n = 0;
  EXPECT_EQ(eng.wModifyPrtcp(kProcID, 5, &set, 1, 0, 0, &seqs, &n), 0u);
  EXPECT_EQ(eng.End(0, 1, 1, -1), 0u);
  EXPECT_EQ(Seqs(seqs, n), "2 3 4");
  VyFree(seqs);
}

TEST_F(EnginePrtcpModifyTest, RefusalsChangeNothing) {
  const std::string before = Stored() + "#" + Options();
  struct Case {
    const char* what;
    // Cases build on each other: the check-out made for the first one stays in the database until
    // the statement of the second removes it.
    std::string prepare;  // SQL run first
    int change;           // 0 none, 1 a foreign row marked update, 2 a row marked delete with its key moved
    std::uint32_t rc;
  } const cases[] = {
      {"checked out", "UPDATE " + In("procs") + " SET checkoutusr = 'U000000009' WHERE procid = 3700", 0,
       QZ_ERROR_PROCESS_IN_MODIFY},
      {"row of another activity", "UPDATE " + In("procs") + " SET checkoutusr = NULL WHERE procid = 3700", 1,
       QZ_INVALID_VALUE},
      {"key moved", "", 2, QZ_INVALID_VALUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.prepare.empty()) Exec(c.prepare);
    CQZEng eng(&id_);
    ASSERT_EQ(eng.Start(1, 1, 1), 0u);
    CEData set(&eng, "Prtcp");
    Edit(eng, &set, 1, c.change == 1 ? 6 : 5);
    if (c.change != 0) {
      // Edit leaves the set on the row it added last, so it has to go back to the first stored row
      // before that one is changed.
      ASSERT_EQ(set.MoveToPos(0), 0u);
      if (c.change == 1) {
        ASSERT_EQ(set.ModRecordByCurPos(0, "Prtcp", "U000000006", nullptr), 0u);
      } else {
        ASSERT_EQ(set.ModRecordByCurPos(0, "ActSeq", "6", nullptr), 0u);
        ASSERT_EQ(set.GetDRecordSet()->Delete(), 0u);
      }
    }
    // The options 'X' would be visible in Options() if they were stored before the refusal, so the
    // comparison below also covers the activity's row.
    const std::uint32_t rc = eng.wModifyPrtcp(kProcID, 5, &set, 0, 'X', 'X', nullptr, nullptr);
    EXPECT_EQ(eng.End(rc, 1, 1, -1), rc);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(Stored() + "#" + Options(), before);
    EXPECT_EQ(Stored(6), "1|U000000003|-");
  }
}

TEST_F(EnginePrtcpModifyTest, ScriptFilesGoOnlyAfterCommit) {
  Exec("UPDATE " + In("prtcp") + " SET existscriptfile = 'T', mapid = 41 WHERE actseq = 5 AND prtcpseq = 9");
  // Rollback has to come first, because the committed round removes row 9 for good and the other
  // round needs it.
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    CQZEng eng(&id_);
    ASSERT_EQ(eng.Start(1, 1, 1), 0u);
    char path[QZ_PATH_BUFFER_SIZE] = "";
    ASSERT_EQ(eng.wGetFileNameByTypeAndVersion(ePrtcp_ScriptFile, kProcID, 41, path), 0u);
    fs::create_directories(fs::path(path).parent_path());
    qztest::WriteFile(path, "script");
    CEData set(&eng, "Prtcp");
    Edit(eng, &set, 0);
    ASSERT_EQ(set.SearchRecord("PrtcpSeq", "9", nullptr), 0u);
    ASSERT_EQ(set.GetDRecordSet()->Delete(), 0u);
    const std::uint32_t rc = eng.wModifyPrtcp(kProcID, 5, &set, 0, 0, 0, nullptr, nullptr);
    ASSERT_EQ(rc, 0u);
    EXPECT_TRUE(fs::exists(path)) << "deleted before the transaction ended";
    // A nonzero outcome makes End roll the transaction back, and End returns that same code. The
    // edit itself succeeded, so this stands for a failure later in the same transaction.
    const std::uint32_t outcome = commit ? 0u : static_cast<std::uint32_t>(QZ_ERROR_ENG_EXCEPTION);
    EXPECT_EQ(eng.End(outcome, 1, 1, -1), outcome);
    // Files are removed by work queued for after the commit, so the queue has to be emptied before
    // the file is looked for. After a rollback the file must still be there, since row 9 still
    // refers to it.
    qzeng::DrainAfterCommitWork();
    EXPECT_EQ(fs::exists(path), !commit);
    EXPECT_EQ(Stored(), commit ? "5|U000000001|-" : "5|U000000001|-;9|U000000002|-");
  }
  // Reset drops the script files of every stored row.
  Exec("UPDATE " + In("prtcp") + " SET existscriptfile = 'T', mapid = 42 WHERE actseq = 5 AND prtcpseq = 5");
  CQZEng eng(&id_);
  ASSERT_EQ(eng.Start(1, 1, 1), 0u);
  char path[QZ_PATH_BUFFER_SIZE] = "";
  ASSERT_EQ(eng.wGetFileNameByTypeAndVersion(ePrtcp_ScriptFile, kProcID, 42, path), 0u);
  qztest::WriteFile(path, "script");
  CEData set(&eng, "Prtcp");
  // Row 5 is the one stored row left, so the added row gets sequence 6 when the reset replaces the
  // contents of the activity.
  Edit(eng, &set, 1);
  ASSERT_EQ(eng.wModifyPrtcp(kProcID, 5, &set, 1, 0, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(eng.End(0, 1, 1, -1), 0u);
  qzeng::DrainAfterCommitWork();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(Stored(), "6|U000000003|F");
}

// Two processes adding rows to the same activity at once draw disjoint
// blocks of sequences.
TEST_F(EnginePrtcpModifyTest, TwoProcessesNeverShareSequences) {
  const std::string gate = dir_.file("tmp/go");
  std::vector<std::pair<pid_t, int>> kids;
  for (int k = 0; k < 2; ++k) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Output still buffered at the fork would be copied into the child and could be printed twice.
    std::fflush(stdout);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit on every path. It must not return into the test framework,
    // where TearDown would stop the daemons and drop the schema that the parent and the other
    // child are using.
    if (pid == 0) {
      close(fds[0]);
      while (!fs::exists(gate)) usleep(1000);
      std::string out;
      for (int round = 0; round < 5; ++round) {
        CQZEng eng(&id_);
        if (eng.Start(1, 1, 1) != 0) _exit(3);
        CEData set(&eng, "Prtcp");
        // Activity 98 has no rows, so each round submits three added rows and nothing else. The
        // numbers must come from the shared id block and cannot come from a highest sequence in
        // the set.
        set.GetRecord(qzq::QUERY_ENG_GET_ACT_PRTCP, kSvrID, "3700", "98", nullptr);
        for (int i = 0; i < 3; ++i) {
          set.GetDRecordSet()->AddNew();
          set.ModRecordByCurPos(0, "Type", "U", "AssignRule", "O", "Prtcp", "U000000001", nullptr);
        }
        ULONG* seqs = nullptr;
        ULONG n = 0;
        const std::uint32_t rc = eng.wModifyPrtcp(kProcID, 5, &set, 0, 0, 0, &seqs, &n);
        if (eng.End(rc, 1, 1, -1) != 0 || rc != 0) _exit(4);
        out += Seqs(seqs, n) + " ";
        VyFree(seqs);
      }
      // Five rounds of three seven-digit numbers, each with a blank, make 120 bytes. That fits
      // into the pipe, so the child can finish before the parent starts to read.
      if (write(fds[1], out.data(), out.size()) != static_cast<ssize_t>(out.size())) _exit(2);
      _exit(0);
    }
    // The parent must give up its copy of the write end, or the read loop below would not see the
    // end of the data after the child exits.
    close(fds[1]);
    kids.emplace_back(pid, fds[0]);
  }
  // Both children wait for this file, so they start together and their transactions have a chance
  // to overlap.
  qztest::WriteFile(gate, "");
  std::vector<std::string> all;
  for (auto& [pid, fd] : kids) {
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Each number is followed by a blank, including the last, so the search finds a separator for
    // every piece.
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t sp = text.find(' ', at);
      all.push_back(text.substr(at, sp - at));
      at = sp + 1;
    }
  }
  // Two processes, five rounds and three rows each make 30. The sort that follows is needed
  // because adjacent_find compares neighbours only.
  EXPECT_EQ(all.size(), 30u);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a sequence was drawn twice";
  // Checks the stored rows as well as the returned numbers. The lower bound leaves out the
  // fixture's rows 5 and 9.
  EXPECT_EQ(ProbeRows("select count(*), count(distinct prtcpseq) from " + In("prtcp") +
                      " where procid = 3700 and actseq = 5 and prtcpseq >= 1000000"),
            "30|30");
}

TEST_F(EnginePrtcpModifyTest, MemberCheckAndTheModifyRight) {
  CQZEng eng(&id_);
  ASSERT_EQ(eng.Start(0, 1, 0), 0u);
  // U6 is locked and D2 is a department; both pass, so the check asks for a member row and not for
  // an active user.
  EXPECT_EQ(eng.wCheckMemberID("U000000006"), 0u);
  EXPECT_EQ(eng.wCheckMemberID("D000000002"), 0u);
  EXPECT_EQ(eng.wCheckMemberID("U000000099"), static_cast<std::uint32_t>(QZ_ERROR_INVALID_PRTCP));
  eng.End(0, 0, 0, -1);
  // The instance's folder grants nothing to this user: refused, unchanged.
  CQZEng other(&id_);
  ASSERT_EQ(other.Start(0, 1, 0), 0u);
  CEData set(&other, "Prtcp");
  Edit(other, &set, 1);
  char file[QZ_PATH_BUFFER_SIZE] = "";
  // ModifyPrtcp takes the edited set as a file, so it is saved here while its session is open. The
  // test removes the file itself at the end.
  ASSERT_EQ(set.GetDRecordSet()->Save(file), 0u);
  other.End(0, 0, 0, -1);
  const std::string before = Stored();
  CQZEng modify(&id_);
  ULONG* seqs = nullptr;
  ULONG n = 0;
  // No Start or End surrounds this call, unlike the calls to wModifyPrtcp. The refusal must come
  // before anything is written: no sequence array, the same rows, and the option still A although
  // 'B' was passed.
  EXPECT_EQ(modify.ModifyPrtcp(kProcID, 5, file, 0, 'B', 0, &seqs, &n), static_cast<std::uint32_t>(QZ_UNAUTHORIZED_ITEM_MODIFY));
  EXPECT_EQ(seqs, nullptr);
  EXPECT_EQ(Stored(), before);
  EXPECT_EQ(Options(), "A|N");
  unlink(file);
}

}  // namespace
