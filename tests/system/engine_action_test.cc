// Transition actions on the real adapter and PostgreSQL: one table of
// actions (operator, value type, target kind and scope) against the stored
// result, participant replacement and removal, property references of the
// process and of activities, the skip event of TransType, the urgency of
// the process's work items, and a run whose later action fails rolling
// back the earlier ones and the rewritten information file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/net/qzcomp.h"
#include "common/runtime/file_type.h"
#include "server/engine/core/engine_types.h"
#include "server/support/file_store.h"
#include "engine_condition_fixture.h"

namespace {

namespace fs = std::filesystem;
using qzcondtest::kProc;
using qzcondtest::kSvrID;

class EngineActionTest : public qzcondtest::EngineConditionTest {
 protected:
  // An action condition whose file holds the actions (XML elements).
  void ActionCond(ULONG seq, const std::string& actions) {
    Cond(kProc, seq, "A", "");
    char path[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(eCond_ScriptFile, kSvrID, kProc, seq, path);
    fs::create_directories(fs::path(path).parent_path());
    const std::string plain = dir_.file("actions.xml");
    qztest::WriteFile(plain, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Actions>" + actions + "</Actions>");
    ASSERT_EQ(file_compress(plain.c_str(), path), 0u);
  }

  // The mail activity's information file (plain XML given, stored packed).
  std::string InfoFile(ULONG act, const std::string& xml) {
    char path[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(eAct_InfoFile, kSvrID, kProc, act, path);
    fs::create_directories(fs::path(path).parent_path());
    const std::string plain = dir_.file("info.xml");
    qztest::WriteFile(plain, xml);
    EXPECT_EQ(file_compress(plain.c_str(), path), 0u);
    return path;
  }
  std::string InfoText(const std::string& path) {
    const std::string plain = dir_.file("info.out.xml");
    EXPECT_EQ(file_uncompress(path.c_str(), plain.c_str()), 0u);
    return qztest::ReadFile(plain);
  }

  // Runs the actions of the condition as routing does at activity 2, with
  // the process row and every activity row of the step; commits on 0.
  std::uint32_t Run(ULONG seq) {
    CQZEng eng(&id_);
    EXPECT_EQ(eng.Start(1, 1, 2), 0u);
    CEData proc(&eng, "Procs"), act(&eng, "Act");
    EXPECT_EQ(proc.GetRecord(("select * from procs where procid = " + std::to_string(kProc)).c_str()), 0u);
    EXPECT_EQ(act.GetRecord(("select * from act where procid = " + std::to_string(kProc) + " order by actseq").c_str()), 0u);
    act.MoveToPos(0);
    VY_PROCARG arg{};
    arg.ulProcID = kProc;
    arg.ulActSeq = 2;
    arg.lpcEDataProc = &proc;
    arg.lpcEDataAct = &act;
    std::uint32_t rc = eng.wInterpretActionCondition(&arg, seq);
    eng.End(rc, 1, 1, -1);
    return rc;
  }

  std::string Value(const std::string& sql) { return ProbeRows(sql); }
  std::string VarValue(const char* name) {
    return Value("select value from " + In("rlvntdata") + " where rlvntdataname = '" + name + "'");
  }
  std::string ActCol(const char* col, ULONG act) {
    return Value("select " + std::string(col) + " from " + In("act") + " where actseq = " + std::to_string(act));
  }
};

std::string Field(const char* table, const char* key, const std::string& field, const char* type, const char* op,
                  const std::string& value) {
  return std::string("<TransAction Order=\"1\"><") + table + (key[0] != 0 ? " " : "") + key + "><" + field +
         " Type=\"" + type + "\" Operator=\"" + op + "\">" + value + "</" + field + "></" + table + "></TransAction>";
}

// One action per row: operator x value type x target kind and scope.
TEST_F(EngineActionTest, OperatorTable) {
  Fixture();
  Var(20, "cnt", "N", "5");
  Var(21, "dec", "N", "2.5");
  Var(22, "txt", "S", "ab");
  Var(23, "when", "D", "2026/03/01 10:00:00");
  Var(24, "flag", "S", "Yes");
  Var(25, "neg", "N", "0");
  Exec("UPDATE " + In("act") + " SET priority = 4, startdtime = '2026/01/01 00:00:00' WHERE actseq = 3");
  struct Case {
    std::string action;
    std::uint32_t rc;
    std::string sql;  // what is read after the run
    std::string want;
  } cases[] = {
      {Field("RlvntData", "RlvntDataName=\"cnt\"", "Value", "N", "+=", "3"), 0, "v:cnt", "8"},
      {Field("RlvntData", "RlvntDataName=\"cnt\"", "Value", "N", "-=", "10"), 0, "v:cnt", "-2"},
      {Field("RlvntData", "RlvntDataName=\"dec\"", "Value", "N", "+=", "1"), 0, "v:dec", "3.5"},
      {Field("RlvntData", "RlvntDataName=\"neg\"", "Value", "N", "=!", "0"), 0, "v:neg", "1"},
      {Field("RlvntData", "RlvntDataName=\"cnt\"", "Value", "S", "=", "12abc"), 0, "v:cnt", "12"},
      {Field("RlvntData", "RlvntDataName=\"cnt\"", "Value", "B", "=", "True"), 0, "v:cnt", "1"},
      {Field("RlvntData", "RlvntDataName=\"cnt\"", "Value", "D", "=", "2026/01/01 00:00:00"), QZ_ERROR_TYPE_MISMATCH,
       "v:cnt", "1"},
      {Field("RlvntData", "RlvntDataName=\"txt\"", "Value", "S", "+=", "cd"), 0, "v:txt", "abcd"},
      {Field("RlvntData", "RlvntDataName=\"txt\"", "Value", "S", "-=", "cd"), QZ_ERROR_NOT_VALID_CHAR, "v:txt", "abcd"},
      {Field("RlvntData", "RlvntDataName=\"flag\"", "Value", "S", "=!", "Yes"), 0, "v:flag", "True"},
      {Field("RlvntData", "RlvntDataName=\"flag\"", "Value", "S", "=!", "True"), 0, "v:flag", "False"},
      {Field("RlvntData", "RlvntDataName=\"flag\"", "Value", "B", "=", "1"), 0, "v:flag", "True"},
      {Field("RlvntData", "RlvntDataName=\"flag\"", "Value", "S", "*=", "x"), QZ_ERROR_NOT_VALID_CHAR, "v:flag", "True"},
      {Field("RlvntData", "RlvntDataName=\"when\"", "Value", "D", "+=", "3600"), 0, "v:when", "2026/03/01 11:00:00"},
      {Field("RlvntData", "RlvntDataName=\"when\"", "Value", "D", "-=", "7200"), 0, "v:when", "2026/03/01 09:00:00"},
      // a date-time text added to a date would add its year as seconds
      {Field("RlvntData", "RlvntDataName=\"when\"", "Value", "S", "+=", "2026/01/01 00:00:00"),
       QZ_ERROR_TYPE_MISMATCH, "v:when", "2026/03/01 09:00:00"},
      {Field("RlvntData", "RlvntDataName=\"when\"", "Value", "S", "=", "not a date"), QZ_ERROR_TYPE_MISMATCH, "v:when",
       "2026/03/01 09:00:00"},
      {Field("RlvntData", "RlvntDataName=\"when\"", "Value", "S", "=", "2027-01-02 03:04:05"), 0, "v:when",
       "2027-01-02 03:04:05"},
      {Field("RlvntData", "RlvntDataName=\"when\"", "Value", "D", "=!", "1"), QZ_ERROR_NOT_VALID_CHAR, "v:when",
       "2027-01-02 03:04:05"},
      {Field("RlvntData", "RlvntDataName=\"nosuch\"", "Value", "S", "=", "x"), QZ_ERROR_NOT_FOUND_RLVNTDATA, "v:txt",
       "abcd"},
      {Field("RlvntData", "RlvntDataName=\"x\"", "Value", "S", "=", "x"), QZ_ERROR_TYPE_MISMATCH, "v:x", "1"},
      // a variable's value and a process property as right-hand values
      {Field("RlvntData", "RlvntDataName=\"txt\"", "Value", "S", "=", "$$Variable(s)"), 0, "v:txt", "abc"},
      {Field("RlvntData", "RlvntDataName=\"cnt\"", "Value", "S", "+=", "$$Variable(a)"), 0, "v:cnt", "2"},
      {Field("RlvntData", "RlvntDataName=\"txt\"", "Value", "S", "=", "$$Variable(none)"), QZ_ERROR_NOT_FOUND_RLVNTDATA,
       "v:txt", "abc"},
      {Field("RlvntData", "RlvntDataName=\"txt\"", "Value", "S", "=", "$$Process.Name"), 0, "v:txt", "p"},
      {Field("RlvntData", "RlvntDataName=\"txt\"", "Value", "S", "=", "$$Process.NoColumn"),
       QZ_ERROR_INVALID_FIELD_NAME, "v:txt", "p"},
      {Field("RlvntData", "RlvntDataName=\"txt\"", "Value", "S", "=", "$$ProcessName"), QZ_ERROR_NOT_VALID_CHAR,
       "v:txt", "p"},
      {Field("RlvntData", "RlvntDataName=\"txt\"", "Value", "S", "=", "$$Activity(a).Priority"), 0, "v:txt", "0"},
      {Field("RlvntData", "RlvntDataName=\"txt\"", "Value", "S", "=", "$$Activity(nobody).Name"),
       QZ_ERROR_INVALID_ACTSEQ, "v:txt", "0"},
      // activity columns
      {Field("Act", "ActSeq=\"3\"", "Name", "S", "=", "renamed"), 0, "a:name:3", "renamed"},
      {Field("Act", "ActSeq=\"3\"", "Name", "S", "+=", "!"), 0, "a:name:3", "renamed!"},
      {Field("Act", "ActSeq=\"3\"", "Priority", "N", "+=", "3"), 0, "a:priority:3", "7"},
      {Field("Act", "ActSeq=\"3\"", "StartDTime", "D", "+=", "86400"), 0, "a:startdtime:3", "2026/01/02 00:00:00"},
      {Field("Act", "ActSeq=\"3\"", "NoColumn", "S", "=", "x"), QZ_ERROR_INVALID_FIELD_NAME, "a:name:3", "renamed!"},
      {Field("Act", "ActSeq=\"99\"", "Name", "S", "=", "x"), QZ_ERROR_NO_DATA, "a:name:3", "renamed!"},
      {Field("Act", "ActSeq=\"3\"", "Name", "S", "=", "$$ActSeq"), 0, "a:name:3", "2"},
      // the process row
      {Field("Procs", "", "Name", "S", "=", "new name"), 0, "p:name", "new name"},
      {Field("Elsewhere", "", "Name", "S", "=", "x"), QZ_ERROR_INVALID_CASE_TAG, "p:name", "new name"},
  };
  ULONG seq = 300;
  for (const Case& c : cases) ActionCond(++seq, c.action);
  seq = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    EXPECT_EQ(Run(++seq), c.rc);
    std::string got;
    if (c.sql.rfind("v:", 0) == 0) got = VarValue(c.sql.substr(2).c_str());
    if (c.sql.rfind("a:", 0) == 0) {
      const std::size_t colon = c.sql.find(':', 2);
      got = ActCol(c.sql.substr(2, colon - 2).c_str(), std::stoul(c.sql.substr(colon + 1)));
    }
    if (c.sql == "p:name") got = Value("select name from " + In("procs"));
    EXPECT_EQ(got, c.want);
  }
}

// Shared variables: the operator goes to the global or definition-wide
// value; the instance's own row is not written.
TEST_F(EngineActionTest, SharedVariables) {
  Fixture();
  struct Case {
    std::string action;
    std::uint32_t rc;
    const char* sql;
    const char* want;
  } cases[] = {
      {Field("RlvntData", "RlvntDataName=\"gv\"", "Value", "N", "+=", "2"), 0, "select value from grlvntdata", "5"},
      {Field("RlvntData", "RlvntDataName=\"gv\"", "Value", "N", "-=", "7"), 0, "select value from grlvntdata", "-2"},
      {Field("RlvntData", "RlvntDataName=\"gv\"", "Value", "N", "=!", "0"), 0, "select value from grlvntdata", "1"},
      {Field("RlvntData", "RlvntDataName=\"dv\"", "Value", "S", "+=", "!"), 0, "select value from drlvntdataval",
       "shared!"},
      {Field("RlvntData", "RlvntDataName=\"dv\"", "Value", "S", "=", "new"), 0, "select value from drlvntdataval",
       "new"},
  };
  ULONG seq = 60;
  for (const Case& c : cases) ActionCond(++seq, c.action);
  seq = 60;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    EXPECT_EQ(Run(++seq), c.rc);
    EXPECT_EQ(Value(std::string(c.sql).replace(std::string(c.sql).find(" from ") + 6, 0, schema_ + ".")), c.want);
  }
  EXPECT_EQ(Value("select rlvntdataname, value from " + In("rlvntdata") + " where rlvntdataname in ('gv', 'dv') order by 1"), "dv|;gv|");
}

// A new deadline time of the process moves its deadline rows (activity
// sequence 1) when its deadline exception is of type "D"; other exception
// types leave them.
TEST_F(EngineActionTest, DeadlineMovesDeadlineRows) {
  Fixture();
  Ins("excpt", "svrid, procid, excptseq, actseq, type, alertstarttime, alertduration, alertinterval",
      Q(kSvrID) + ", 500, 1, 1, 'D', 0, 7200, 600");
  Ins("deadline", "svrid, procid, deadlineseq, resptype, actseq, nextdtime, calmemberid",
      Q(kSvrID) + ", 500, 1, 'N', 1, '2000/01/01 00:00:00', 'NoCalendar'");
  ActionCond(1, Field("Procs", "", "DeadlineDTime", "D", "=", "2026/07/01 12:00:00"));
  ASSERT_EQ(Run(1), 0u);
  EXPECT_EQ(Value("select deadlinedtime from " + In("procs")), "2026/07/01 12:00:00");
  EXPECT_EQ(Value("select startdtime, nextdtime, enddtime from " + In("deadline")),
            "2026/07/01 12:00:00|2026/07/01 12:10:00|2026/07/01 14:00:00");
  Exec("UPDATE " + In("excpt") + " SET type = 'H'");
  ActionCond(2, Field("Procs", "", "DeadlineDTime", "D", "+=", "3600"));
  ASSERT_EQ(Run(2), 0u);
  EXPECT_EQ(Value("select deadlinedtime from " + In("procs")), "2026/07/01 13:00:00");
  EXPECT_EQ(Value("select nextdtime from " + In("deadline")), "2026/07/01 12:10:00");
}

// Condition rows that are no action conditions, and action files that are
// missing or empty.
TEST_F(EngineActionTest, ConditionRows) {
  Fixture();
  Cond(kProc, 10, "S", "a == 1");
  Cond(kProc, 11, "A", "");  // no file
  ActionCond(12, "");
  EXPECT_EQ(Run(10), 0u);
  EXPECT_EQ(Run(11), QZ_ERROR_NO_DATA);
  EXPECT_EQ(Run(12), QZ_ERROR_NO_DATA);
  EXPECT_EQ(Run(77), QZ_ERROR_INVLAID_CONDSEQ);
}

// TransType set with a boolean: the letter turns and the skip change is
// recorded as an activity event ("B" skip, "U" no skip); other values and
// operators record nothing.
TEST_F(EngineActionTest, TransTypeAndUrgent) {
  Fixture();
  Act(kProc, 6, "P", "N");
  Exec("UPDATE " + In("act") + " SET transtype = 'G' WHERE actseq = 6");
  Act(kProc, 7, "P", "N");
  Exec("UPDATE " + In("act") + " SET transtype = 'X' WHERE actseq = 7");
  ActionCond(1, Field("Act", "ActSeq=\"3\"", "TransType", "B", "=", "True"));
  ActionCond(2, Field("Act", "ActSeq=\"6\"", "TransType", "B", "=", "True"));
  ActionCond(3, Field("Act", "ActSeq=\"3\"", "TransType", "B", "=", "False"));
  ActionCond(4, Field("Act", "ActSeq=\"7\"", "TransType", "B", "=", "True"));
  ActionCond(5, Field("Act", "ActSeq=\"6\"", "TransType", "B", "=", "false"));
  ActionCond(6, Field("Procs", "", "Urgent", "B", "=", "True"));
  ActionCond(7, Field("RlvntData", "RlvntDataName=\"s\"", "Value", "S", "=", "$$Process.Urgent"));
  ActionCond(8, Field("RlvntData", "RlvntDataName=\"s\"", "Value", "S", "=", "$$Activity(a).TransType"));
  for (ULONG c = 1; c <= 5; ++c) ASSERT_EQ(Run(c), 0u) << c;
  EXPECT_EQ(ActCol("transtype", 3), "N");  // N -> S -> N
  EXPECT_EQ(ActCol("transtype", 6), "G");  // G -> D -> G
  EXPECT_EQ(ActCol("transtype", 7), "X");  // other letters stay
  EXPECT_EQ(Value("select actseq, event from " + In("auditinfo") + " where objtype = 'A' order by execseq"),
            "3|B;6|B;3|U;7|B");
  ASSERT_EQ(Run(6), 0u);
  EXPECT_EQ(Value("select urgent from " + In("procs")), "T");
  EXPECT_EQ(Value("select distinct urgent from " + In("witem")), "T");
  ASSERT_EQ(Run(7), 0u);
  EXPECT_EQ(VarValue("s"), "True");
  ASSERT_EQ(Run(8), 0u);  // every activity is named "a": the first, 2, runs
  EXPECT_EQ(VarValue("s"), "False");
}

// Properties of an activity: turnaround times cut to one decimal, and
// the mail roles handing over their participants.
TEST_F(EngineActionTest, ActivityProperties) {
  Fixture();
  Ins("act", "svrid, procid, actseq, name, type, state, startdtime, cmpltdtime",
      "'" + std::string(kSvrID) + "', 500, 8, 'timed', 'P', 'C', '2026/01/01 10:00:00', '2026/01/01 10:01:40'");
  Ins("act", "svrid, procid, actseq, name, type, state, startdtime", "'" + std::string(kSvrID) +
                                                                          "', 500, 9, 'open', 'P', 'R', '2026/01/01 10:00:00'");
  struct Case {
    const char* ref;
    const char* want;
  } cases[] = {
      {"$$Activity(timed).TurnAroundTimeInSeconds", "100"}, {"$$Activity(timed).TurnAroundTimeInMinutes", "1.6"},
      {"$$Activity(timed).TurnAroundTimeInHours", "0.0"},   {"$$Activity(open).TurnAroundTimeInMinutes", "0"},
      {"$$Activity(timed).Name", "timed"},
  };
  ULONG seq = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    ActionCond(++seq, Field("RlvntData", "RlvntDataName=\"s\"", "Value", "S", "=", c.ref));
    ASSERT_EQ(Run(seq), 0u);
    EXPECT_EQ(VarValue("s"), c.want);
  }
}

// Participants: a mail activity's addressees replaced by those of another
// mail activity through Mail_To, added and removed by participant values;
// the activity's other kinds stay.
TEST_F(EngineActionTest, Participants) {
  Fixture();
  Ins("act", "svrid, procid, actseq, name, type, state", "'" + std::string(kSvrID) + "', 500, 10, 'm1', 'M', 'N'");
  Ins("act", "svrid, procid, actseq, name, type, state", "'" + std::string(kSvrID) + "', 500, 11, 'm2', 'M', 'N'");
  InfoFile(10, "<Info><Mail To=\"old@x.org\" Title=\"t\"/></Info>");
  InfoFile(11, "<Info><Mail To=\"src@x.org\"/></Info>");
  const auto prtcp = [&](ULONG act, ULONG seq, const char* kind, const char* type, const char* member,
                         const char* script = "F") {
    Ins("prtcp", "svrid, procid, actseq, prtcpseq, kind, type, prtcp, existscriptfile, mapid",
        "'" + std::string(kSvrID) + "', 500, " + std::to_string(act) + ", " + std::to_string(seq) + ", '" + kind +
            "', '" + type + "', '" + member + "', '" + script + "', " + std::to_string(seq));
  };
  prtcp(10, 1, "T", "U", "0000000043", "T");
  prtcp(10, 2, "P", "U", "0000000043");
  prtcp(11, 1, "T", "U", "0000000042");
  const std::string rows = "select kind, type, prtcp from " + In("prtcp") + " where actseq = 10 order by kind, prtcp";

  // "=" with Mail_To: the "T" rows of activity 11 replace those of 10.
  ActionCond(1, Field("Act", "ActSeq=\"10\" FileData1=\"T\"", "To", "S", "=", "$$Activity(m2).Mail_To"));
  ASSERT_EQ(Run(1), 0u);
  EXPECT_EQ(Value(rows), "P|U|0000000043;T|U|0000000042");
  // "+=" of a participant value as a participant expression.
  ActionCond(2, Field("Act", "ActSeq=\"10\"", "PrtcpExpr", "S", "+=", "[U]0000000041"));
  ASSERT_EQ(Run(2), 0u);
  EXPECT_EQ(Value(rows), "P|U|0000000041;P|U|0000000043;T|U|0000000042");
  // "-=" removes the matching participants whatever their kind.
  ActionCond(3, Field("Act", "ActSeq=\"10\"", "PrtcpExpr", "S", "-=", "[U]0000000043"));
  ASSERT_EQ(Run(3), 0u);
  EXPECT_EQ(Value(rows), "P|U|0000000041;T|U|0000000042");
  // A plain-id word names the member it gives.
  ActionCond(4, Field("Act", "ActSeq=\"10\"", "PrtcpExpr", "S", "+=", "$$InitiatorID"));
  ASSERT_EQ(Run(4), 0u);
  EXPECT_EQ(Value(rows), "P|U|0000000041;P|U|0000000041;T|U|0000000042");
  // "=" on "To" without participant rows empties the kind.
  ActionCond(5, Field("Act", "ActSeq=\"10\" FileData1=\"T\"", "To", "S", "=", "$$Variable(s)"));
  ASSERT_EQ(Run(5), 0u);
  EXPECT_EQ(Value(rows), "P|U|0000000041;P|U|0000000041");
  // Refused values.
  struct Bad {
    const char* value;
    std::uint32_t rc;
  } bad[] = {{"[U]0000009999", QZ_ERROR_INVALID_PRTCP}, {"somebody", QZ_ERROR_INVALID_CASE_TAG},
             {"$$ProcName", QZ_ERROR_INVALID_CASE_TAG}};
  ULONG seq = 20;
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.value);
    ActionCond(++seq, Field("Act", "ActSeq=\"10\"", "PrtcpExpr", "S", "+=", b.value));
    EXPECT_EQ(Run(seq), b.rc);
  }
  ActionCond(30, Field("Act", "ActSeq=\"10\"", "PrtcpExpr", "S", "*=", "[U]0000000042"));
  EXPECT_EQ(Run(30), QZ_ERROR_NOT_VALID_CHAR);
  EXPECT_EQ(Value(rows), "P|U|0000000041;P|U|0000000041");
}

// Information-file attributes: "=" and "+=" on the mail element, and a run
// whose second action fails leaving the first one's row change and file
// rewrite undone.
TEST_F(EngineActionTest, InfoFileAndRollback) {
  Fixture();
  Ins("act", "svrid, procid, actseq, name, type, state", "'" + std::string(kSvrID) + "', 500, 10, 'm1', 'M', 'N'");
  const std::string path = InfoFile(10, "<Info><Mail To=\"a@x.org\" Title=\"t\"/></Info>");
  ActionCond(1, "<TransAction Order=\"2\"><Act ActSeq=\"10\" FileData1=\"T\"><Title Operator=\"+=\">(2)</Title></Act>"
                "</TransAction><TransAction Order=\"1\"><Act ActSeq=\"10\" FileData1=\"t\"><To>[U]0000000042</To>"
                "</Act></TransAction>");
  Exec("UPDATE " + In("member") + " SET email = 'ada42@x.org' WHERE memberid = '0000000042'");
  ASSERT_EQ(Run(1), 0u);
  std::string text = InfoText(path);
  EXPECT_NE(text.find("To=\"ada42@x.org\""), std::string::npos) << text;
  EXPECT_NE(text.find("Title=\"t(2)\""), std::string::npos) << text;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_NE(st.st_ctime, st.st_mtime);

  ActionCond(2, Field("Act", "ActSeq=\"10\"", "Name", "S", "=", "changed") +
                    "<TransAction Order=\"2\"><Act ActSeq=\"10\" FileData1=\"T\"><Title>new</Title></Act></TransAction>"
                    "<TransAction Order=\"3\"><RlvntData RlvntDataName=\"nosuch\"><Value>1</Value></RlvntData>"
                    "</TransAction>");
  EXPECT_EQ(Run(2), QZ_ERROR_NOT_FOUND_RLVNTDATA);
  EXPECT_EQ(ActCol("name", 10), "m1");
  EXPECT_EQ(InfoText(path), text);
  // An activity type without an information element.
  ActionCond(3, "<TransAction><Act ActSeq=\"3\" FileData1=\"T\"><To>x</To></Act></TransAction>");
  EXPECT_EQ(Run(3), QZ_ERROR_NO_DATA);
}

}  // namespace
