// The fragment slots of the catalogue: each takes exactly the condition
// fragments a list builder writes for it, nothing a client could compose
// beyond them; and the finished statements of the tab builders as golden
// texts.
#include "server/query/mf_query_fragment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "server/query/mf_query.h"
#include "support/mf_query_cases.h"
#include "support/qztest.h"
#include "server/support/qzlog.h"

namespace {

using qzquery::FragmentKind;
using qzquery::FragmentSlot;
using qzquery::IsBuilderFragment;
using mfcases::InstallCatalogue;


// Holds the condition fragments and the tab builders to fixed texts. The first test passes
// hand-written values straight to IsBuilderFragment and asks FragmentSlot about single slots, so
// it needs no catalogue. The second goes the other way: it runs the typical filters through their
// builders, cuts each parameter text at character 11 and requires every piece that lands in a
// fragment slot to be recognised. The last two compare the tab builders' statements, remaining
// parameters and trace output. The tests that run a builder call InstallCatalogue first.
struct Case {
  FragmentKind kind;
  // The value of one slot in full, blanks and line ends included, because they count in the match:
  // the kCustomAttr line for 'Color' is refused when its closing line end is absent.
  std::string text;
  bool ok;
};

// Most refused rows are an accepted row with something added, so a check that only looked at the
// start of the text would fail here: " and f.fldrid = 10" passes, the same text followed by " or
// 1=1" does not.
TEST(FragmentSlots, AcceptExactlyTheBuildersFragments) {
  // Three rules are easy to miss in the table. Empty text is accepted for kCustomAttr and kProject
  // but refused for kComment. The purge terms have a fixed order and pairing: "procid >= 1" comes
  // before "procid <= 2", and archivefldrid goes with "state in", not with "state not in". A quote
  // inside a literal counts as content only when doubled, so 'O''x' is one value while 'C' ' OR '
  // is refused.
  const Case cases[] = {
      {FragmentKind::kComment, " AND c.type = 'C' ", true},
      {FragmentKind::kComment, " AND c.type = 'O''x' ORDER BY c.cmntseq DESC, c.creator", true},
      {FragmentKind::kComment, " ORDER BY cmntseq", true},
      {FragmentKind::kComment, "", false},
      {FragmentKind::kComment, " AND c.type = 'C' OR 1=1", false},
      {FragmentKind::kComment, " AND c.type = 'C' ' OR '1'='1' ", false},
      {FragmentKind::kComment, " ORDER BY cmntseq; delete from cmnt", false},
      {FragmentKind::kComment, " ORDER BY (select 1)", false},
      {FragmentKind::kRlvntData, " ", true},
      {FragmentKind::kRlvntData, " AND a.rlvntdataname not like '#%' ", true},
      {FragmentKind::kRlvntData, "  AND a.scope <> 'G'", true},
      {FragmentKind::kRlvntData, "  AND a.scope = ''''", true},
      {FragmentKind::kRlvntData, "  AND a.scope = 'GG'", false},
      {FragmentKind::kRlvntData, " OR 1=1", false},
      {FragmentKind::kRlvntDataDef, " AND envtype = 'O'  AND a.rlvntdatadefname not like '#%'", true},
      {FragmentKind::kRlvntDataDef, " AND envtype = 'O''x'   AND a.scope = 'I'", true},
      {FragmentKind::kRlvntDataDef, " AND envtype = 'O' OR 1=1 ", false},
      {FragmentKind::kGlobalHistory, " AND a.grlvntdataid = 12", true},
      {FragmentKind::kGlobalHistory, " AND a.grlvntdataid = 12 or 1=1", false},
      {FragmentKind::kGlobalHistory, " AND a.name like 'to''%' ", true},
      {FragmentKind::kGlobalHistory, " AND a.name = '#total.2' ", true},
      {FragmentKind::kGlobalHistory, " AND (a.name = 'total' OR a.name like '#total.%%' ) ", true},
      {FragmentKind::kGlobalHistory, " AND (a.name = 'total' OR a.name like '#total' ) ", false},
      {FragmentKind::kGlobalHistory, " AND (a.name = 'x' OR 1=1) ", false},
      {FragmentKind::kAppFinal, "  AND isfinal = 'T'  AND envtype = 'O' ", true},
      {FragmentKind::kAppFinal, "  AND isfinal LIKE '%'  AND envtype = 'P' ", true},
      {FragmentKind::kAppFinal, "  AND isfinal = 'X'  AND envtype = 'O' ", false},
      {FragmentKind::kCustomAttr, "", true},
      {FragmentKind::kCustomAttr, "AND m.NAME = 'Color'\nAND m.objtype in ('A', 'T')\nAND pd.envtype = 'O'\n", true},
      {FragmentKind::kCustomAttr, "AND m.name like '%%O''N%%'\nAND m.objtype is not 'x'\n", true},
      {FragmentKind::kCustomAttr, "AND m.NAME = 'Color'", false},
      {FragmentKind::kCustomAttr, "AND m.value = 'x'\n", false},
      {FragmentKind::kCustomAttr, "AND m.objtype in ('A') or (1=1)\n", false},
      {FragmentKind::kCustomAttr, "AND m.NAME = 'x' OR 'a' = 'a'\n", false},
      {FragmentKind::kManageAuth, " and f.fldrid = 10", true},
      {FragmentKind::kManageAuth, " and f.parentfldrid = 3", true},
      {FragmentKind::kManageAuth, " and f.fldrid = 10 or 1=1", false},
      {FragmentKind::kPurge, " state in ('A', 'C', 'T') and procid >= 10", true},
      {FragmentKind::kPurge, " state in ('A', 'C', 'T') and archivefldrid = 7 and procid >= 10", true},
      {FragmentKind::kPurge, " state not in ('A', 'C', 'T') and instfldrid = 7", true},
      {FragmentKind::kPurge,
       " (instfldrid = 10 or archivefldrid = 10) and "
       "cmpltdtime >= '2004/01/01' and cmpltdtime <= '2004/12''31' and procid >= 1 and procid <= 2",
       true},
      {FragmentKind::kPurge, " state in ('A', 'C', 'T') or 1=1", false},
      {FragmentKind::kPurge, " state not in ('A', 'C', 'T') and archivefldrid = 7", false},
      {FragmentKind::kPurge, " state in ('A', 'C', 'T') and procid <= 2 and procid >= 1", false},
      {FragmentKind::kProject, "", true},
      {FragmentKind::kProject, " and a.prjid = 5", true},
      {FragmentKind::kProject, " and a.prjid in ( select fldrid from publishfldr where publishfldrid = 7 ) ", true},
      {FragmentKind::kProject, " and a.prjid in ( select fldrid from member ) ", false},
      {FragmentKind::kProjectRole, " and a.deptid = '12' ", true},
      {FragmentKind::kProjectRole, " and a.memberid = '7' ", true},
      {FragmentKind::kProjectRole, " and a.memberid = '7' or 1=1", false},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the text is
  // printed because the rows have no names.
  for (const Case& c : cases) EXPECT_EQ(IsBuilderFragment(c.kind, c.text), c.ok) << c.text;

  FragmentKind kind;
  // The answer depends on the slot as well as the query: slot 4 of 1549 takes a comment fragment,
  // while slot 3 of the same query takes none.
  EXPECT_TRUE(FragmentSlot(1549, 4, &kind));
  EXPECT_EQ(kind, FragmentKind::kComment);
  EXPECT_TRUE(FragmentSlot(1173, 4, &kind));
  EXPECT_TRUE(FragmentSlot(52058, 8, &kind));
  EXPECT_FALSE(FragmentSlot(1549, 3, &kind));
  EXPECT_FALSE(FragmentSlot(1143, 2, &kind));
}

// Every fragment the typical filters produce is recognised in its slot.
TEST(FragmentSlots, TheTypicalFiltersFragmentsAreRecognised) {
  InstallCatalogue();
  // Counts the fragment slots met. Without it the test would also pass if FragmentSlot answered
  // false for every slot.
  int checked = 0;
  for (const mfcases::Case& c : mfcases::TypicalCases()) {
    mfcases::Out o = mfcases::RunBuilder(c.builder, c.filter);
    // Ends the whole test at the first builder that fails, since its id and parameter text could
    // not be judged.
    ASSERT_EQ(o.rc, 0u) << c.filter;
    std::size_t start = 0;
    // Walks the values in step with the slot numbers, from 1 as FragmentSlot counts them. A text
    // "a\v\vb" gives "a" for slot 1, the empty value for slot 2 and "b" for slot 3, so an empty
    // value still uses up its slot.
    for (ULONG slot = 1;; ++slot) {
      const std::size_t end = o.run.find('\v', start);
      // After the last separator the length is npos, which takes the rest of the text.
      const std::string value = o.run.substr(start, end == std::string::npos ? std::string::npos : end - start);
      FragmentKind kind;
      if (FragmentSlot(o.id, slot, &kind)) {
        EXPECT_TRUE(IsBuilderFragment(kind, value)) << o.id << " slot " << slot << " [" << value << "]";
        ++checked;
      }
      // Leaves only after the check above, so the value behind the last separator is tested too.
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  // A lower bound, not an exact count, so further typical filters can be added without changing
  // it.
  EXPECT_GT(checked, 30);
}

// The tab builders' finished statements, byte for byte.
TEST(TabDefinitions, FinishedStatementsAsGoldenTexts) {
  InstallCatalogue();
  using mfcases::B;
  using mfcases::F;
  using mfcases::K;
  // Most filters put the server key first. The TabParamDefs row puts it last, and the server must
  // still come out as the one remaining parameter.
  const std::string S = K("SERVERID", "QZSVR00001");
  // In stmt the list values are already pasted in as the filter wrote them ("3, 1,2" keeps its
  // uneven blanks), while single values stay as %s. kept therefore holds one value per %s in order
  // of appearance: nine for the ProcTabDef row, with the server and the definition id repeated.
  struct Golden {
    B builder;
    std::string filter;
    std::string stmt;
    std::string kept;
  } cases[] = {
      {B::TabDefs, F("T", S),
       "select t.svrid, t.tabdefid, t.name, t.type, t.url, t.isdefault, t.disporder, t.show, t.method, t.dscpt from "
       "tabdef t\n"
       " where t.svrid = %s order by t.disporder, t.tabdefid",
       "QZSVR00001"},
      {B::TabDefs, F("T", S + K("TABDEFINITIONID", "IN", "3, 1,2")),
       "select t.svrid, t.tabdefid, t.name, t.type, t.url, t.isdefault, t.disporder, t.show, t.method, t.dscpt from "
       "tabdef t\n"
       " where t.svrid = %s and t.tabdefid in (3, 1,2) order by t.disporder, t.tabdefid",
       "QZSVR00001"},
      {B::TabParamDefs, F("T", K("TABDEFINITIONID", "in", "7") + S),
       "select p.svrid, p.tabdefid, p.paramseq, p.name, p.value, p.dscpt from tabparamdef p\n"
       " where p.svrid = %s and p.tabdefid in (7) order by p.tabdefid, p.paramseq",
       "QZSVR00001"},
      {B::ProcTabDef, F("T", S + K("ORIGINALPROCESSDEFINITIONID", "500") + K("TYPE", "IN", "'F','W'")),
       "select t.svrid, p.orgprocdefid, p.type, t.tabdefid, p.disporder, t.show, t.name, t.method, t.dscpt, t.url\n"
       " from proctabdef p join tabdef t on t.svrid = p.svrid and t.tabdefid = p.tabdefid\n"
       " where p.svrid = %s and p.orgprocdefid = %s and p.type in ('F','W')\n"
       " union\n"
       " select t.svrid, null::integer, t.type, t.tabdefid, t.disporder, t.show, t.name, t.method, t.dscpt, t.url "
       "from tabdef t\n"
       " where t.svrid = %s and t.type in ('F','W') and t.isdefault = 'T'\n"
       "   and not exists (select 1 from proctabdef x where x.svrid = %s and x.type in ('F','W') and x.tabdefid = "
       "t.tabdefid\n"
       "                   and x.svrid = %s and x.orgprocdefid = %s and x.type in ('F','W'))\n"
       " union\n"
       " select t.svrid, q.orgprocdefid, q.type, t.tabdefid, q.disporder, t.show, t.name, t.method, t.dscpt, t.url\n"
       " from proctabdef q join tabdef t on t.svrid = q.svrid and t.tabdefid = q.tabdefid\n"
       " where q.svrid = %s and q.orgprocdefid = %s and q.type in ('F','W') and t.svrid = %s and t.type in "
       "('F','W')\n"
       " order by 5, 4",
       "QZSVR00001\v500\vQZSVR00001\vQZSVR00001\vQZSVR00001\v500\vQZSVR00001\v500\vQZSVR00001"},
  };
  for (const Golden& c : cases) {
    SCOPED_TRACE(c.filter);
    mfcases::Out o = mfcases::RunBuilder(c.builder, c.filter);
    ASSERT_EQ(o.rc, 0u);
    EXPECT_EQ(o.stmt, c.stmt);
    EXPECT_EQ(o.params, c.kept);
  }
  // The type list and the definition id come back to the caller.
  mfcases::Out o = mfcases::RunBuilder(B::ProcTabDef, cases[3].filter);
  // The filter comes from cases[3], so a row inserted before the ProcTabDef row would send another
  // filter here. The type list comes back with its quotes.
  EXPECT_EQ(o.extra, "svr=QZSVR00001 def=500 type='F','W'");
}

// The debug switch file adds the trace lines of the tab builders.
TEST(TabDefinitions, TraceLinesWhileTheSwitchFileExists) {
  InstallCatalogue();
  const std::string flag = std::string(std::getenv("CORVANE")) + "/_DEBUG_QZSDBUT";
  qztest::WriteFile(flag, "");
  // Capturing starts after the setup, so only what the builder prints is searched.
  testing::internal::CaptureStdout();
  mfcases::Out o = mfcases::RunBuilder(mfcases::B::TabParamDefs,
                                       mfcases::F("T", mfcases::K("SERVERID", "S1") +
                                                           mfcases::K("TABDEFINITIONID", "IN", "4")));
  std::string out = testing::internal::GetCapturedStdout();
  // Removed before the first assertion: a failing ASSERT returns at once and would leave the
  // switch on for later tests.
  std::filesystem::remove(flag);
  ASSERT_EQ(o.rc, 0u);
  // Each piece is searched for on its own, so their order is not checked. The two Param lines show
  // the list moving into the statement: before, the values are S1 and 4 with character 11 printed
  // as \x0b; after, only S1 is left.
  for (const char* line : {"CMFQuery::MakeGetTabParamDefs() START", "Query [52127] found = QUERY_GET_TAB_PARAM_DEFS_BY_ID",
                           "Before substitution Stmt  = [select p.svrid", "Before substitution Param = [S1\\x0b4]",
                           "After substitution Stmt  = [select p.svrid", "After substitution Param = [S1]",
                           "CMFQuery::MakeGetTabParamDefs() END = 0"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
}

}  // namespace
