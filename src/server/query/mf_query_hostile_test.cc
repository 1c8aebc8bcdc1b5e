// Hostile filter values across every builder that writes SQL text: values
// that break their placement rule fail with 1324 and write nothing; values
// that a rule quotes leave the statement's shape as it was (the catalogue
// statement filled with the builder's parameters, fragment slots checked as
// GenerateSQL checks them, compared with the same statement filled from a
// harmless value).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/query/mf_query.h"
#include "server/query/mf_query_fragment.h"
#include "server/support/qzquery.h"
#include "support/mf_query_cases.h"
#include "support/qztest.h"

namespace {

using mfcases::B;
using mfcases::F;
using mfcases::K;
using mfcases::RunBuilder;

// Drives hostile filter values through the builders and checks that each is either refused or held
// inside a literal. The first test expects error 1324, empty outputs and a log line. The second
// runs a harmless and a hostile filter through the same builder, has Filled put both parameter
// texts into the catalogue statement under FragmentCheck, and compares what Shape leaves of the
// results. Only the second test installs the catalogue, whose statement texts Filled reads.
const std::string S = K("SERVERID", "QZSVR00001");
// Character 11 as a string, so that it can be joined into a filter value. As it separates
// parameters, "a" + VT + "b" meant for slot 2 would be read as slot 2 and slot 3.
const std::string VT(1, '\v');

struct Hostile {
  B builder;
  std::string filter;
  // Appears only in the trace of a failing row, to tell which part of the filter is meant to be
  // refused.
  const char* what;
};

// The rows are grouped by the placement rule they break. A new builder that writes SQL text needs
// a row for each rule its keys fall under.
TEST(HostileValues, ValuesThatBreakTheirRuleFailWith1324) {
  const std::string cmnt = S + K("PROCESSID", "5");
  // Closes the bracket of a number list and opens another. Pasted into "t.tabdefid in (...)" it
  // would give "in (1) or (1=1)", which is well-formed SQL and true for every row.
  const std::string inj = "1) or (1=1";
  // Not every row carries SQL. Length alone is enough to fail: eleven digits for the purge folder,
  // ten for the folder-type project. "g.name,,g.id" fails on its empty column, and "a.procid desc"
  // fails because COLUMNS, unlike ORDERBY, takes no direction. The row with two FOLDERTYPE keys
  // shows that a valid first key does not excuse an empty second one.
  const std::vector<Hostile> cases = {
      // R2: letters, signs and words where a number goes
      {B::Purge, F("P", K("FOLDERID", "10 or 1=1")), "purge folder"},
      {B::Purge, F("P", K("FOLDERTYPE", "PROCESSARCHIVE") + K("PROCESSIDSTART", "1;--")), "purge first id"},
      {B::Purge, F("P", K("FOLDERTYPE", "PROCESSARCHIVE") + K("PROCESSIDEND", "-1")), "purge last id"},
      {B::Purge, F("P", K("FOLDERTYPE", "PROCESSARCHIVE") + K("PROCESSIDEND", "1e5")), "purge last id"},
      {B::Purge, F("P", K("FOLDERTYPE", "PROCESSINSTANCE") + K("COMPLETEDDATESTART", "x' or '1'='1")),
       "purge date"},
      {B::Purge, F("P", K("FOLDERTYPE", "PROCESSINSTANCE") + K("COMPLETEDDATEEND", "2004/01/01'")), "purge date"},
      {B::Purge, F("P", K("FOLDERTYPE", "PROCESSINSTANCE") + K("FOLDERID", "12345678901")), "purge folder of 11"},
      {B::FolderType, F("F", K("PROJECTID", "4 or 1=1")), "folder-type project"},
      {B::FolderType, F("F", K("PROJECTID", "1234567890")), "folder-type project of 10 digits"},
      {B::FolderType, F("F", K("PROJECTID", "-4")), "folder-type negative project"},
      // An unknown folder type would leave the condition without its
      // first term.
      {B::FolderType, F("F", K("FOLDERTYPE", "NOSUCHTYPE")), "unknown folder type"},
      {B::FolderType, F("F", K("FOLDERTYPE", "D' or 'x'='x")), "folder type with quotes"},
      {B::FolderType, F("F", K("FOLDERTYPE", "PROCESSDEFINITION") + K("FOLDERTYPE", "")), "empty folder type"},
      {B::Where, F("QZPROCESS", K("ID", "E", "5 or 1=1")), "process number field"},
      {B::Where, F("QZPROCESS", K("COMMENTCOUNT", "GT", "0; delete from procs")), "process number field"},
      {B::Where, F("QZPROCESS", K("NAME", "IS", "'x' or 1=1")), "IS takes NULL"},
      {B::DefAct, "{x or y}", "definition id"},
      {B::DefAct, "{101,1) or (1=1}", "activity list"},
      // R3: lists that are not number lists
      {B::Comment, F("C", cmnt + K("ACTIVITYSEQUENCE", inj)), "comment activities"},
      {B::Comment, F("C", cmnt + K("ACTIVITYSEQUENCE", "1; delete from cmnt")), "comment activities"},
      {B::Comment, F("C", cmnt + K("ACTIVITYSEQUENCE", "'1'")), "comment activities"},
      {B::Comment, F("C", cmnt + K("ACTIVITYSEQUENCE", "1 -- x")), "comment activities"},
      {B::Where, F("QZPROCESS", K("EXTINFO", "SELFCOMPLETEDINST") + K("FOLDERID", "E", inj)), "self folder list"},
      {B::Where, F("QZPROCESS", K("ID", "IN", "(1) or (1=1)")), "process number list"},
      {B::TabDefs, F("T", S + K("TABDEFINITIONID", "IN", inj)), "tab ids"},
      {B::TabParamDefs, F("T", S + K("TABDEFINITIONID", "IN", "1 /* x */")), "tab ids"},
      // R4: quoted lists that are not such lists
      {B::Participants, F("QZGroupParticipant", K("ID", "IN", "'a') or ('1'='1")), "participant ids"},
      {B::Participants, F("QZGroupParticipant", K("ID", "IN", "'a''b'")), "participant ids with a quote"},
      {B::Participants, F("QZGroupParticipant", K("ID", "IN", "a,b")), "participant ids unquoted"},
      {B::CustomAttrs, F("QZMData", K("PROCESSID", "1") + K("OBJECTTYPE", "IN", "('a') or (1=1)")), "object types"},
      {B::CustomAttrs, F("QZMData", K("PROCESSID", "1") + K("OBJECTTYPE", "IN", "'a','b'")), "object types"},
      {B::CustomAttrs, F("QZMData", K("PROCESSID", "1") + K("OBJECTTYPE", "IN", "('a';)")), "object types"},
      {B::Where, F("QZPROCESS", K("NAME", "IN", "('a') or ('1'='1')")), "process text list"},
      {B::ProcTabDef, F("T", S + K("ORIGINALPROCESSDEFINITIONID", "5") + K("TYPE", "IN", "'F') or ('1'='1")),
       "tab types"},
      {B::ProcTabDef, F("T", S + K("ORIGINALPROCESSDEFINITIONID", "5") + K("TYPE", "IN", "F")), "tab types unquoted"},
      // R5: COLUMNS and ORDERBY
      {B::Comment, F("C", cmnt + K("ACTIVITYSEQUENCE", "1") + K("ORDERBY", "c.cmntseq; drop table cmnt")), "ORDERBY"},
      {B::Comment, F("C", cmnt + K("ACTIVITYSEQUENCE", "1") + K("ORDERBY", "c.cmntseq -- x")), "ORDERBY"},
      {B::Comment, F("C", cmnt + K("ACTIVITYSEQUENCE", "1") + K("ORDERBY", "(select 1)")), "ORDERBY"},
      {B::Comment, F("C", cmnt + K("ACTIVITYSEQUENCE", "1") + K("ORDERBY", "a asc desc")), "ORDERBY"},
      {B::Comment, F("C", cmnt + K("ACTIVITYSEQUENCE", "1") + K("ORDERBY", "a union select 1")), "ORDERBY"},
      {B::Comment, F("C", cmnt + K("COLUMNS", "c.contents, (select passwd from member)")), "COLUMNS"},
      {B::Activity, F("A", S + K("PROCESSID", "1") + K("COLUMNS", "a.name; drop table act")), "COLUMNS"},
      {B::RlvntData, F("R", K("PROCESSID", "1") + K("COLUMNS", "a.value -- x")), "COLUMNS"},
      {B::Users, F("U", K("ID", "x") + K("COLUMNS", "name union select passwd")), "COLUMNS"},
      {B::Depts, F("D", K("ID", "x") + K("COLUMNS", "'x'")), "COLUMNS"},
      {B::Groups, F("QZUserGroup", K("COLUMNS", "g.name,,g.id")), "COLUMNS"},
      {B::Presence, F("QZAppDefinitions", K("NAME", "n") + K("COLUMNS", "1+1")), "COLUMNS"},
      {B::SelfCompleted, F("QZPROCESS", K("COLUMNS", "a.procid desc")), "COLUMNS with a direction"},
      {B::ResGroups, F("R", S + K("PROCESSID", "1") + K("COLUMNS", "*")), "COLUMNS"},
      {B::LDAPAudit, F("L", K("COLUMNS", "execseq/0")), "COLUMNS"},
      {B::Vistrel, F("V", K("COLUMNS", "v.id;")), "COLUMNS"},
      {B::FolderType, F("F", K("COLUMNS", "f.name, f.type)")), "COLUMNS"},
      {B::AppDef, F("A", K("ID", "1") + K("COLUMNS", "a.name\"")), "COLUMNS"},
      {B::Attachment, F("A", S + K("PROCESSID", "1") + K("COLUMNS", "a.name a.type")), "COLUMNS"},
      {B::GVHistory, F("G", S + K("ID", "1") + K("COLUMNS", "a.name x.y z")), "COLUMNS"},
      {B::DefVarValue, F("V", S + K("ID", "1") + K("COLUMNS", "v.*")), "COLUMNS"},
      {B::Participants, F("QZParticipant", K("PROCESSID", "1") + K("COLUMNS", "@a")), "COLUMNS"},
      // values that would form a value marker of the adapter
      {B::Comment, F("C", cmnt + K("ACTIVITYSEQUENCE", "1") + K("TYPE", "%s,x")), "comment type"},
      {B::GVHistory, F("G", S + K("NAME", "E", "%s ")), "variable name"},
      {B::CustomAttrs, F("QZMData", K("PROCESSID", "1") + K("NAME", "E", "%s)")), "attribute name"},
      {B::Purge, F("P", K("FOLDERTYPE", "PROCESSINSTANCE") + K("COMPLETEDDATESTART", "%s")), "purge date"},
      {B::RlvntData, F("R", K("PROCESSDEFINITIONID", "1") + K("ENVIRONMENTTYPE", "%s")), "environment"},
      {B::AppDef, F("A", K("ID", "1") + K("ENVIRONMENTTYPE", "%s")), "environment"},
      {B::Where, F("QZPROCESS", K("NAME", "E", "%s,")), "process name"},
      // character 11 inside a value would shift the values after it
      {B::Users, F("U", K("ID", "a" + VT + "b")), "id"},
      {B::Comment, F("C", cmnt + K("ACTIVITYSEQUENCE", "1") + K("TYPE", "a" + VT + "b")), "comment type"},
      {B::FolderMember, F("M", S + K("FOLDERID", "1" + VT + "2")), "folder id"},
      {B::Dependency, F("D", K("ID", "1" + VT + "2") + K("TYPE", "U")), "object id"},
      {B::CustomAttrs, F("QZMData", K("PROCESSID", "1" + VT + "2")), "object id"},
      {B::Report, "<REPORTFILTER><KEY QUERYID=\"1106\" VALUE=\"a" + VT + "b\"/></REPORTFILTER>", "report value"},
      {B::DocList, F("D", K("TITLE", "E", "a" + VT + "b")), "document search value"},
  };
  for (const Hostile& c : cases) {
    // The builder's name is part of the trace because several builders get nearly the same filter.
    SCOPED_TRACE(std::string(mfcases::Name(c.builder)) + " " + c.what + " " + c.filter);
    // Capturing starts anew for each row, so the log line looked for below must come from this
    // filter and not from an earlier one.
    testing::internal::CaptureStdout();
    mfcases::Out o = RunBuilder(c.builder, c.filter);
    // Taken before any check, so the output can be printed with a failure and the capture is
    // closed before the next row opens one.
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(o.rc, std::uint32_t{QZ_ERROR_INVALID_FILTERXML}) << out;
    // A refusal must leave no query id behind, or a caller that overlooked the return code could
    // still run a query.
    EXPECT_EQ(o.id, 0u);
    // DefAct is the one builder allowed to leave text in params when it refuses a filter.
    EXPECT_TRUE(o.params.empty() || c.builder == B::DefAct) << o.params;
    EXPECT_EQ(o.stmt, "");
    // The tab builders write lines of their own ("... = 1324").
    EXPECT_TRUE(out.find("1324 = QZ_ERROR_INVALID_FILTERXML") != std::string::npos ||
                out.find("See previous error = 1324") != std::string::npos)
        << out;
  }
}

using mfcases::InstallCatalogue;

// The statement of a query filled with a builder's parameters, fragment
// slots checked as GenerateSQL checks them; its shape is the statement with
// literal contents and numbers blanked.
std::string Filled(ULONG id, const std::string& params, std::uint32_t* rc) {
  // Declared before text, so it outlives every use of the pointer GetQuery returns.
  CQZQuery catalogue;
  const char* text = catalogue.GetQuery(id);
  // An unknown id must come back as an error and not just as empty text: two empty statements have
  // equal shapes, and the pair would pass without having been compared.
  if (text == nullptr) {
    *rc = QZ_NOT_DEFINED_QUERY;
    return "";
  }
  // A copy, because the substitution takes a writable buffer and the address of its length. The
  // caller still prints its own text when an assertion fails.
  std::string buf = params;
  ULONG len = static_cast<ULONG>(buf.size());
  char* stmt = nullptr;
  ULONG stmtLen = 0;
  *rc = SubstituteSQLParam(text, buf.data(), &len, &stmt, &stmtLen, qzquery::FragmentCheck, &id);
  // stmt is still null when the call produced no statement, and a std::string must not be built
  // from a null pointer.
  std::string out = stmt ? stmt : "";
  // Released only after the text has been copied into out.
  VyFree(stmt);
  return out;
}

// Reduces a statement to its structure in one pass. "type = 'O''x' and id = 12" becomes "type = ''
// and id = 0". If a value broke out of its literal, its words would stay visible: 'x' or '1'='1'
// becomes '' or ''='', which differs from the single '' of a harmless value.
std::string Shape(const std::string& sql) {
  std::string out;
  for (std::size_t i = 0; i < sql.size();) {
    if (sql[i] == '\'') {
      ++i;
      while (i < sql.size()) {
        // Must be tested before the single quote. A doubled quote is content, so both characters
        // are skipped and the literal goes on; taken as an end, the first quote of 'O''x' would
        // split one literal into two.
        if (sql[i] == '\'' && i + 1 < sql.size() && sql[i + 1] == '\'') {
          i += 2;
        } else if (sql[i] == '\'') {
          break;
        } else {
          ++i;
        }
      }
      // Steps over the closing quote. For a literal that never closes, i ends one past the size,
      // and the outer condition still stops the loop.
      ++i;
      // Written whatever the literal held, so an empty, a short and a long value look alike.
      out += "''";
    } else if (sql[i] >= '0' && sql[i] <= '9') {
      while (i < sql.size() && sql[i] >= '0' && sql[i] <= '9') ++i;
      // One 0 for the whole run of digits, so 5 and 12345 compare equal. Digits within names are
      // reduced as well, which does no harm because both statements go through the same steps.
      out += '0';
    } else {
      // Everything else is kept as it is, including blanks, brackets, semicolons and comment
      // signs, so one extra character outside a literal makes the shapes differ.
      out += sql[i++];
    }
  }
  return out;
}

TEST(HostileValues, QuotedValuesLeaveTheStatementShapeAsItWas) {
  InstallCatalogue();
  // Unlike the list of the same name in the test above, this one includes the activity list, so
  // the pairs differ only in the quoted comment type.
  const std::string cmnt = S + K("PROCESSID", "5") + K("ACTIVITYSEQUENCE", "1");
  // Tries several ways out at once: it closes the literal, adds a condition that is true, ends the
  // statement, starts a second one and comments out the rest. With its quotes doubled it is one
  // literal, which Shape reduces to ''.
  const std::string evil = "x' or '1'='1'; delete from procs; --";
  // Both filters must lead to the same query with the same number of values. List pairs therefore
  // hold equally many items, such as "a,b" and "a')--,b". The AppDef pair omits the environment on
  // the harmless side, so it passes only if the same clauses are written with and without that
  // key. For ManageAuth and Project, "5 or 1=1" or the like is not refused; nothing after the
  // number may show up in the shape.
  struct Pair {
    B builder;
    std::string harmless;
    std::string hostile;
  } cases[] = {
      {B::Comment, F("C", cmnt + K("TYPE", "C")), F("C", cmnt + K("TYPE", evil))},
      {B::Comment, F("C", cmnt + K("TYPE", "C") + K("ORDERBY", "x")), F("C", cmnt + K("TYPE", evil) + K("ORDERBY", "x"))},
      {B::RlvntData, F("R", S + K("PROCESSID", "5") + K("SCOPE", "I")), F("R", S + K("PROCESSID", "5") + K("SCOPE", "'"))},
      {B::RlvntData, F("R", S + K("PROCESSDEFINITIONID", "5") + K("ENVIRONMENTTYPE", "O")),
       F("R", S + K("PROCESSDEFINITIONID", "5") + K("ENVIRONMENTTYPE", "O'--"))},
      {B::RlvntData, F("R", S + K("PROCESSID", "5") + K("NAME", "n")), F("R", S + K("PROCESSID", "5") + K("NAME", evil))},
      {B::GVHistory, F("G", S + K("NAME", "n")), F("G", S + K("NAME", evil))},
      {B::GVHistory, F("G", S + K("NAME", "LIKE", "n")), F("G", S + K("NAME", "LIKE", evil))},
      {B::GVHistory, F("G", S + K("NAME", "n") + K("INDEX", "*")), F("G", S + K("NAME", evil) + K("INDEX", "*"))},
      {B::GVHistory, F("G", S + K("NAME", "n") + K("INDEX", "1")), F("G", S + K("NAME", "n") + K("INDEX", "1'--"))},
      {B::AppDef, F("A", K("ID", "1")), F("A", K("ID", "1") + K("ENVIRONMENTTYPE", "O' or '"))},
      {B::Participants, F("QZGroupParticipant", K("ID", "g")), F("QZGroupParticipant", K("ID", "g') or ('1'='1"))},
      {B::CustomAttrs, F("QZMData", K("PROCESSID", "1") + K("NAME", "E", "n")),
       F("QZMData", K("PROCESSID", "1") + K("NAME", "E", evil))},
      {B::CustomAttrs, F("QZMData", K("PROCESSID", "1") + K("NAME", "LIKE", "n")),
       F("QZMData", K("PROCESSID", "1") + K("NAME", "LIKE", evil))},
      {B::CustomAttrs, F("QZMDataDefinitions", K("PROCESSDEFINITIONID", "1") + K("OBJECTTYPE", "E", "A")),
       F("QZMDataDefinitions", K("PROCESSDEFINITIONID", "1") + K("OBJECTTYPE", "E", evil))},
      {B::CustomAttrs, F("QZMDataDefinitions", K("PROCESSDEFINITIONID", "1") + K("ENVIRONMENTTYPE", "O")),
       F("QZMDataDefinitions", K("PROCESSDEFINITIONID", "1") + K("ENVIRONMENTTYPE", "O'"))},
      {B::ManageAuth, F("F", K("FOLDERID", "5")), F("F", K("FOLDERID", "5 or 1=1"))},
      {B::Project, F("P", K("ID", "5")), F("P", K("ID", "5) or (1=1"))},
      {B::Project, F("P", K("PUBLISHFOLDERID", "5")), F("P", K("PUBLISHFOLDERID", "5 ) or 1=1 --"))},
      {B::ProjectRole, F("P", K("PROJECTID", "5")), F("P", K("PROJECTID", "5' or '1'='1"))},
      {B::Users, F("U", K("DEPTIDS", "a,b")), F("U", K("DEPTIDS", "a')--,b"))},
      {B::Users, F("U", K("EMPNO", "IN", "a,b")), F("U", K("EMPNO", "IN", "a'),b"))},
      {B::Depts, F("D", K("DEPTCODE", "IN", "a")), F("D", K("DEPTCODE", "IN", "';--"))},
      {B::Groups, F("QZUserGroup", K("NAME", "IN", "a")), F("QZUserGroup", K("NAME", "IN", "a'--"))},
  };
  for (const Pair& c : cases) {
    SCOPED_TRACE(std::string(mfcases::Name(c.builder)) + " " + c.hostile);
    mfcases::Out a = RunBuilder(c.builder, c.harmless);
    mfcases::Out b = RunBuilder(c.builder, c.hostile);
    // Both builders have to succeed here. A hostile value that is refused belongs in the table of
    // the first test.
    ASSERT_EQ(a.rc, 0u);
    ASSERT_EQ(b.rc, 0u);
    // If the hostile value made the builder choose another query, a difference in shape would say
    // nothing about quoting.
    ASSERT_EQ(a.id, b.id);
    // Starts at a value other than 0, so success has to be reported by Filled and cannot be left
    // over from the declaration.
    std::uint32_t rcA = 1, rcB = 1;
    // Uses run, in which the condition fragments still occupy their slots, so FragmentCheck judges
    // the hostile value as part of its fragment.
    const std::string sa = Filled(a.id, a.run, &rcA);
    const std::string sb = Filled(b.id, b.run, &rcB);
    ASSERT_EQ(rcA, 0u) << a.run;
    ASSERT_EQ(rcB, 0u) << b.run;
    EXPECT_EQ(Shape(sb), Shape(sa)) << sb;
    // Counted on the full statements because Shape drops the contents of literals, and a marker
    // that a value had brought into one would go unnoticed there.
    EXPECT_EQ(CountValueMarkers(sb.c_str()), CountValueMarkers(sa.c_str()));
  }
}

}  // namespace
