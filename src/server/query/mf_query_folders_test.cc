// The nested record-set builders: folder filters and definition filters to
// parent and child query ids, columns, mapping columns, parameter texts
// (character 11 shown as '|') and the server id, byte for byte; the
// refusals; one level of nesting.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/runtime/qzerror.h"
#include "server/query/mf_query.h"
#include "support/process_search_cases.h"

namespace {

using qzcases::K;

// Works on a copy and puts '|' where the separator character 11 stands, so expected texts stay
// readable. A text that already held a '|' would look the same as one with a separator.
std::string Show(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    if (c == '\v') c = '|';
  }
  return out;
}

// The keys go in as finished XML, without escaping. That is what lets a whole FILTER element
// travel inside a key, and it means a value with '<' or '&' must be escaped by the test that
// passes it.
std::string F(const std::string& record, const std::string& keys) {
  return "<FILTER RECORD=\"" + record + "\">" + keys + "</FILTER>";
}
// A MAPPINGCOLUMNS key carrying a sub-filter.
std::string Map(const std::string& columns, const std::string& sub) {
  // The columns go into the VALUE attribute and the sub-filter becomes the element's content, so
  // one key delivers both the parent's mapping columns and the child's filter.
  return "<KEY NAME=\"MAPPINGCOLUMNS\" OPERATOR=\"E\" VALUE=\"" + columns + "\">" + sub + "</KEY>";
}

// Holds the outputs of one builder call. The ids start at 999 and the texts empty, so an output
// the builder leaves alone shows up as "999 " and is not mistaken for a written 0.
struct Nested {
  std::uint32_t rc = 0;
  ULONG parentID = 999;
  ULONG childID = 999;
  char parentColumns[QZ_NESTED_TEXT_SIZE] = {0};
  char parentMapping[QZ_NESTED_TEXT_SIZE] = {0};
  char parentParam[QZ_NESTED_TEXT_SIZE] = {0};
  // This buffer is input and output at once: the builder reads the caller's server id from it and
  // writes back the one found in the filter.
  char server[QZ_NESTED_SERVERID_SIZE] = "QZSVR00001";
  char childColumns[QZ_NESTED_TEXT_SIZE] = {0};
  char childMapping[QZ_NESTED_TEXT_SIZE] = {0};
  char childParam[QZ_NESTED_TEXT_SIZE] = {0};
  CMFQueryParts parentParts;
  CMFQueryParts childParts;
  // Id, one blank, then the parameter text, so a single comparison covers both. The blank stays
  // when the text is empty, which is why the expected values read "999 " or "1152 ".
  std::string Parent() const { return std::to_string(parentID) + " " + Show(parentParam); }
  std::string Child() const { return std::to_string(childID) + " " + Show(childParam); }
};

// Runs the folder builder on fresh outputs. An empty server argument stands for a caller without a
// server id; snprintf cuts an id that is too long and still terminates it.
std::unique_ptr<Nested> Folder(const std::string& filter, const char* server = "QZSVR00001") {
  auto n = std::make_unique<Nested>();
  std::snprintf(n->server, sizeof n->server, "%s", server);
  n->rc = CMFQuery::MakeFolderQuery(filter.c_str(), &n->parentID, n->parentColumns, n->parentMapping, n->parentParam,
                                    n->server, &n->childID, n->childColumns, n->childMapping, n->childParam,
                                    &n->parentParts, &n->childParts);
  return n;
}

// Takes no server argument: the call starts from the QZSVR00001 of Nested, so any other id in a
// result came from the filter.
std::unique_ptr<Nested> Definition(const std::string& filter) {
  auto n = std::make_unique<Nested>();
  n->rc = CMFQuery::MakeProcessDefinitionNestedQuery(filter.c_str(), &n->parentID, n->parentColumns, n->parentMapping,
                                                     n->parentParam, n->server, &n->childID, n->childColumns,
                                                     n->childMapping, n->childParam, &n->parentParts,
                                                     &n->childParts);
  return n;
}

std::string FF(const std::string& keys) { return F("QZFolders", keys); }

TEST(FolderList, EveryCaseOfTheFilter) {
  // States are decimal character codes: 80 arrives as P and 79 as O. A mapping changes how the
  // parent is asked: ALLFOLDER alone gives query 1 with the text " prjid = 0 ", with a sub-filter
  // it gives 1152 and an empty parameter. Keys are read in order, so APPDEFINITION ahead of the
  // mapping makes the child 1104 and behind it 1103, while the parent is 1152 A both times.
  struct Case {
    const char* what;
    std::string filter;
    std::string parent;  // id, parameter
    // Same form as the parent; "999 " means that no child query was built.
    std::string child;
  } cases[] = {
      {"folder type without project", FF(K("FOLDERTYPE", "E", "PROCESSDEFINITION")), "1 type = 'D' AND prjid = 0 ",
       "999 "},
      {"folder type in a project", FF(K("FOLDERTYPE", "E", "processinstance") + K("PROJECTID", "E", "5")),
       "1 type = 'I' AND prjid = 5", "999 "},
      {"all folders", FF(K("FOLDERTYPE", "E", "ALLFOLDER")), "1  prjid = 0 ", "999 "},
      {"all folders of a project", FF(K("FOLDERTYPE", "E", "ALLFOLDER") + K("PROJECTID", "E", "7")), "1  prjid = 7",
       "999 "},
      {"all folders mapped", FF(K("FOLDERTYPE", "E", "ALLFOLDER") +
                                Map("svrid,fldrid", FF(K("PUBLICATIONSTATE", "E", "80")))),
       "1152 ", "1103 P"},
      {"application folders before the mapping: child 1104",
       FF(K("FOLDERTYPE", "E", "APPDEFINITION") + Map("fldrid", FF(K("PUBLICATIONSTATE", "E", "80")))), "1152 A",
       "1104 P"},
      {"application folders after the mapping: child 1103",
       FF(Map("fldrid", FF(K("PUBLICATIONSTATE", "E", "80"))) + K("FOLDERTYPE", "E", "APPDEFINITION")), "1152 A",
       "1103 P"},
      {"a folder id wins over the type", FF(K("FOLDERTYPE", "E", "TOOL") + K("ID", "E", "5")), "1136 QZSVR00001|5",
       "999 "},
      {"a state alone", FF(K("PUBLICATIONSTATE", "E", "79")), "1103 O", "999 "},
      {"a user", FF(K("USERID", "E", "QZM0000001")), "1125 QZM0000001", "999 "},
      {"an authority", FF(K("AUTHORITYID", "E", "QZG0000001")), "1122 QZG0000001", "999 "},
      {"a sub-filter's mapping columns nest nothing",
       FF(K("FOLDERTYPE", "E", "PROCESSDEFINITION") +
          Map("fldrid", FF(K("USERID", "E", "u1") + K("MAPPINGCOLUMNS", "E", "x")))),
       "1152 D", "1125 u1"},
  };
  for (const Case& c : cases) {
    // Adds the row's name to each failure message inside this pass, since all rows fail at the
    // same source lines.
    SCOPED_TRACE(c.what);
    auto n = Folder(c.filter);
    // ASSERT leaves the whole test, so the rows after a refused one are not run.
    ASSERT_EQ(n->rc, 0u);
    EXPECT_EQ(n->Parent(), c.parent);
    EXPECT_EQ(n->Child(), c.child);
    // The parts and the flat text are two forms of the same parameter. Joining the parts with
    // their separators has to give the text exactly, blanks included.
    EXPECT_EQ(Show(n->parentParts.Joined()), Show(n->parentParam));
  }
  // The folder condition is text of the builder, the rest values.
  auto n = Folder(FF(K("FOLDERTYPE", "E", "PROCESSDEFINITION")));
  // The whole condition "type = 'D' AND prjid = 0 " is one part of kind kText, not split into its
  // values.
  ASSERT_EQ(n->parentParts.GetParts().size(), 1u);
  EXPECT_EQ(n->parentParts.GetParts()[0].kind, CMFQueryParts::Kind::kText);
  n = Folder(FF(K("ID", "E", "5")));
  // Server id and folder id, the "QZSVR00001|5" of the table, are two separate values here and
  // neither counts as SQL text.
  EXPECT_EQ(n->parentParts.GetParts().size(), 2u);
  EXPECT_FALSE(n->parentParts.HasText());
  // The parts carry the query id as well, and it has to agree with the one in parentID.
  EXPECT_EQ(n->parentParts.GetQueryID(), 1136u);
}

TEST(FolderList, ServerIdsColumnsAndOutputs) {
  // SERVERID replaces the caller's server id and decides the case.
  auto n = Folder(FF(K("SERVERID", "E", "QZSVR00002") + K("ID", "E", "5")));
  // Folder() passed QZSVR00001, so this id can only come from the SERVERID key, and the parameter
  // below has to use the same one.
  EXPECT_STREQ(n->server, "QZSVR00002");
  EXPECT_EQ(n->Parent(), "1136 QZSVR00002|5");
  // Without a server id the type gives no folder condition.
  n = Folder(FF(K("FOLDERTYPE", "E", "GLOBALVARIABLE")), "");
  // The walk over the keys has already written the type condition, but no query was chosen
  // afterwards. The id therefore keeps its 999 and the text lacks the project condition that the
  // table rows show.
  EXPECT_EQ(n->parentID, 999u);
  EXPECT_STREQ(n->parentParam, "type = 'V'");
  // ALL TRUE leaves the parameter as the walk left it.
  n = Folder(FF(K("FOLDERTYPE", "E", "PROCESSARCHIVE") + K("ALL", "E", "true")), "");
  // ALL sets query 1124 even without a server id. The parts stay empty while the parameter has
  // text, so the two forms do not match here as they do in the table test.
  EXPECT_EQ(n->Parent(), "1124 type = 'S'");
  EXPECT_TRUE(n->parentParts.GetParts().empty());
  // Columns and mapping columns.
  n = Folder(FF(K("COLUMNS", "E", "svrid, fldrid, name") + K("FOLDERTYPE", "E", "ALLFOLDER") +
                Map("svrid, fldrid", F("QZProcessDefinitions", K("PUBLICATIONSTATE", "E", "80") +
                                                                  K("COLUMNS", "E", "procdefid")))));
  ASSERT_EQ(n->rc, 0u);
  // The blanks after the commas are kept as they were in the filter.
  EXPECT_STREQ(n->parentColumns, "svrid, fldrid, name");
  EXPECT_STREQ(n->parentMapping, "svrid, fldrid");
  // COLUMNS of the sub-filter belongs to the child and leaves the parent's list alone. The
  // sub-filter names another record than its parent, which the folder builder accepts.
  EXPECT_STREQ(n->childColumns, "procdefid");
  // Nothing chosen, nothing written.
  n = Folder(FF(K("ALL", "E", "FALSE")));
  // ALL counts when it is true; with FALSE and no other key the outputs keep their start values.
  EXPECT_EQ(n->Parent(), "999 ");
  // Missing outputs: 0 and nothing written.
  ULONG id = 5;
  // The word makes a write visible: a builder that cleared the buffer would be caught as well as
  // one that filled it.
  char param[QZ_NESTED_TEXT_SIZE] = "keep";
  // The filter itself is valid, so it is the null column, mapping and server buffers that stop the
  // call before it writes. The result is still 0, so a caller cannot tell this from a filter that
  // chose nothing by the return code.
  EXPECT_EQ(CMFQuery::MakeFolderQuery(FF(K("ID", "E", "5")).c_str(), &id, nullptr, nullptr, param, nullptr, nullptr,
                                      nullptr, nullptr, nullptr),
            0u);
  EXPECT_EQ(id, 5u);
  EXPECT_STREQ(param, "keep");
  // A null filter also gives 0. One buffer can serve for three outputs because nothing is written.
  EXPECT_EQ(CMFQuery::MakeFolderQuery(nullptr, &id, param, param, param, nullptr, nullptr, nullptr, nullptr, nullptr),
            0u);
  // No child outputs: the sub-filter is not built.
  char columns[QZ_NESTED_TEXT_SIZE] = {0};
  char mapping[QZ_NESTED_TEXT_SIZE] = {0};
  char server[QZ_NESTED_SERVERID_SIZE] = "QZSVR00001";
  // All parent outputs are given, the child's are null. The parent must still be built.
  EXPECT_EQ(CMFQuery::MakeFolderQuery(
                FF(K("FOLDERTYPE", "E", "ALLFOLDER") + Map("fldrid", FF(K("PUBLICATIONSTATE", "E", "80")))).c_str(),
                &id, columns, mapping, param, server, nullptr, nullptr, nullptr, nullptr),
            0u);
  // The id is 1152 and not the 1 of an unmapped ALLFOLDER: the mapping decides the parent's query
  // even when the child is left out.
  EXPECT_EQ(id, 1152u);
  // The "keep" from above is gone, so the empty parameter was really written.
  EXPECT_STREQ(param, "");
}

TEST(FolderList, RefusedFilters) {
  // Each row breaks one rule. Ids one character longer than the usual ten are refused, not cut;
  // state 39 is the code of the quote character; 6144 column characters do not fit the output. An
  // unknown type after a valid one shows that an earlier good key does not hide a later bad one,
  // and the last row that a failing sub-filter fails its parent.
  struct Case {
    const char* what;
    std::string filter;
  } cases[] = {
      {"KEY without a value", FF("<KEY NAME=\"FOLDERTYPE\" OPERATOR=\"E\"/>")},
      {"columns with SQL", FF(K("COLUMNS", "E", "name from fldr; delete from fldr"))},
      {"mapping columns with SQL", FF(K("MAPPINGCOLUMNS", "E", "fldrid) or (1=1"))},
      {"project id that is no number", FF(K("FOLDERTYPE", "E", "TOOL") + K("PROJECTID", "E", "0 or 1=1"))},
      {"user id of 11 characters", FF(K("USERID", "E", "QZM00000011"))},
      {"authority id of 11 characters", FF(K("AUTHORITYID", "E", "QZG00000011"))},
      {"server id of 11 characters", FF(K("SERVERID", "E", "QZSVR000011"))},
      {"a state that is a quote", FF(K("PUBLICATIONSTATE", "E", "39"))},
      {"an unknown folder type", FF(K("FOLDERTYPE", "E", "NOSUCHTYPE"))},
      {"a folder type with quotes", FF(K("FOLDERTYPE", "E", "D' or 'x'='x"))},
      {"an unknown folder type after a known one", FF(K("FOLDERTYPE", "E", "TOOL") + K("FOLDERTYPE", "E", "TOOLS"))},
      {"a folder id that is no number", FF(K("SERVERID", "E", "QZSVR00001") + K("ID", "E", "5 or 1=1"))},
      {"a negative folder id", FF(K("SERVERID", "E", "QZSVR00001") + K("ID", "E", "-5"))},
      {"columns beyond the buffer", FF(K("COLUMNS", "E", std::string(6144, 'c')))},
      {"an invalid sub-filter", FF(K("FOLDERTYPE", "E", "ALLFOLDER") +
                                   Map("fldrid", FF("<KEY NAME=\"USERID\" OPERATOR=\"E\"/>")))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The capture must start before the builder runs, because the refusal is reported on standard
    // output. gtest allows one stdout capture at a time, so each pass ends its own before the next
    // begins.
    testing::internal::CaptureStdout();
    // The code is copied out before the temporary Nested is destroyed at the end of this
    // statement.
    const std::uint32_t rc = Folder(c.filter)->rc;
    const std::string out = testing::internal::GetCapturedStdout();
    // The braces give the constant the same type as rc, so the comparison does not mix signed and
    // unsigned.
    EXPECT_EQ(rc, std::uint32_t{QZ_ERROR_INVALID_FILTERXML});
    // The report has to show number and name together. The captured text is added to the failure
    // message because the capture kept it off the console.
    EXPECT_NE(out.find("1324 = QZ_ERROR_INVALID_FILTERXML"), std::string::npos) << out;
  }
}

// The ending that most rows share: environment O and final T, used when the filter sets neither.
// Each piece brings its own blanks, hence the two in the middle. Rows that change one of them
// spell the ending out: ENVIRONMENTTYPE P gives 'P', and ISFINAL ALLTYPE drops the isfinal
// condition.
const std::string kEnv = " AND a.envtype = 'O'  AND a.isfinal = 'T' ";
std::string DF(const std::string& keys) { return F("QZProcessDefinitions", keys); }

TEST(DefinitionNestedList, EveryCaseOfTheFilter) {
  // The two server keys carry different ids, 00003 and 00004, and neither is the default 00001, so
  // the expected text shows which key was used.
  const std::string s = K("SERVERID", "E", "QZSVR00003");
  const std::string fs = K("FOLDERSERVERID", "E", "QZSVR00004");
  // The rows fix which keys win. A FOLDERID with operator E makes the builder ignore IN lists. Two
  // lists are joined: "1,2" and "10, 11" give "(a.orgprocdefid in (1,2) OR a.fldrid in (10, 11))",
  // followed by a state condition that falls back to '%'. An original id or a definition list
  // alone adds no state condition.
  struct Case {
    const char* what;
    std::string filter;
    // For variable definitions the first value is T, F or, without ISPUBLIC, '%'. SCOPE adds a
    // second part and changes the query from 51068 to 51133. One character of the scope is used:
    // "'x" gives the quote, doubled inside its literal to "''''".
    std::string parent;
  } cases[] = {
      {"original id", DF(s + K("PROCESSDEFINITIONID", "E", "7")),
       "1006 QZSVR00003|AND a.orgprocdefid = 7 " + kEnv},
      {"definition list", DF(s + K("PROCESSDEFINITIONID", "IN", "1,2")),
       "1006 QZSVR00003|AND a.orgprocdefid in (1,2) " + kEnv},
      {"a later definition list replaces the first",
       DF(s + K("PROCESSDEFINITIONID", "IN", "1,2") + K("PROCESSDEFINITIONID", "IN", "3")),
       "1006 QZSVR00003|AND a.orgprocdefid in (3) " + kEnv},
      {"folder list", DF(s + K("FOLDERID", "IN", "10") + K("PUBLICATIONSTATE", "E", "80")),
       "1006 QZSVR00003|AND a.fldrid in(10) AND coalesce(a.publicationstate, '') like 'P' " + kEnv},
      {"both lists joined by OR", DF(s + K("PROCESSDEFINITIONID", "IN", "1,2") + K("FOLDERID", "IN", "10, 11")),
       "1006 QZSVR00003|AND (a.orgprocdefid in (1,2) OR a.fldrid in (10, 11)) AND coalesce(a.publicationstate, '') like '%' " + kEnv},
      {"no list", DF(s), "1006 QZSVR00003|AND coalesce(a.publicationstate, '') like '%' " + kEnv},
      {"folder and original id", DF(s + K("FOLDERID", "E", "10") + K("PROCESSDEFINITIONID", "E", "7")),
       "1006 QZSVR00003|AND a.fldrid = 10 AND a.orgprocdefid = 7 AND coalesce(a.publicationstate, '') like '%' " + kEnv},
      {"a folder ignores the lists", DF(s + K("FOLDERID", "E", "10") + K("PROCESSDEFINITIONID", "IN", "1")),
       "1006 QZSVR00003|AND a.fldrid = 10 AND coalesce(a.publicationstate, '') like '%' " + kEnv},
      {"folder server with a state: no environment",
       DF(fs + K("FOLDERID", "E", "10") + K("PUBLICATIONSTATE", "E", "80")),
       "1006 QZSVR00004|AND a.fldrid = 10 AND coalesce(a.publicationstate, '') like 'P'  AND a.isfinal = 'T' "},
      {"folder server without a state", DF(fs + K("FOLDERID", "E", "10")),
       "1006 QZSVR00004|AND a.fldrid = 10 " + kEnv},
      {"folder server with folder and original id", DF(fs + K("FOLDERID", "E", "10") + K("PROCESSDEFINITIONID", "E", "7")),
       "1006 QZSVR00004|AND a.fldrid = 10 AND a.orgprocdefid = 7 " + kEnv},
      {"folder server with an original id", DF(fs + K("PROCESSDEFINITIONID", "E", "7")),
       "1006 QZSVR00004|AND a.orgprocdefid = 7 " + kEnv},
      {"folder server alone", DF(fs + K("ISFINAL", "E", "ALLTYPE")), "1006 QZSVR00004| AND a.envtype = 'O' "},
      {"project with a state list", DF(fs + K("PROJECTFOLDERID", "E", "5") + K("PUBLICATIONSTATE", "IN", "'P','O'")),
       "1006 QZSVR00004|AND a.prjfldrid = 5 AND a.publicationstate in ( 'P','O' )" + kEnv},
      {"project with a state", DF(fs + K("PROJECTFOLDERID", "E", "5") + K("PUBLICATIONSTATE", "E", "80")),
       "1006 QZSVR00004|AND a.prjfldrid = 5 AND coalesce(a.publicationstate, '') like 'P'" + kEnv},
      {"project with an original id", DF(fs + K("PROJECTFOLDERID", "E", "5") + K("PROCESSDEFINITIONID", "E", "7")),
       "1006 QZSVR00004|AND a.prjfldrid = 5 AND a.orgprocdefid = 7" + kEnv},
      {"project alone", DF(fs + K("PROJECTFOLDERID", "E", "5") + K("ENVIRONMENTTYPE", "E", "P")),
       "1006 QZSVR00004|AND a.prjfldrid = 5 AND a.envtype = 'P'  AND a.isfinal = 'T' "},
      {"a custom attribute wins over the servers",
       DF(s + fs + K("VALUENAME", "E", "Colour") + K("VALUE", "E", "Red")), "82060 Colour|Red"},
      {"variable definitions without scope", F("QZRelDataDefinitions", K("COLUMNS", "E", "name")), "51068 %"},
      {"public variable definitions", F("qzreldatadefinition", K("ISPUBLIC", "E", "true")), "51068 T"},
      {"scope not equal", F("QZRelDataDefinitions", K("ISPUBLIC", "E", "FALSE") + K("SCOPE", "NE", "I")),
       "51133 F| AND a.scope <> 'I'"},
      {"scope with a quote", F("QZRelDataDefinitions", K("SCOPE", "E", "'x")), "51133 %| AND a.scope = ''''"},
      {"another record", F("QZFolders", s), "999 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto n = Definition(c.filter);
    ASSERT_EQ(n->rc, 0u);
    // The child is not compared here, since these filters have no sub-filter; the next test covers
    // it.
    EXPECT_EQ(n->Parent(), c.parent);
    EXPECT_EQ(Show(n->parentParts.Joined()), Show(n->parentParam));
  }
  // The server ids of the filter reach the caller.
  auto n = Definition(DF(fs + K("PROJECTFOLDERID", "E", "5")));
  EXPECT_STREQ(n->server, "QZSVR00004");
}

TEST(DefinitionNestedList, DefinitionsWithTheirVariableDefinitions) {
  auto n = Definition(DF(K("SERVERID", "E", "QZSVR00003") + K("COLUMNS", "E", "svrid,procdefid,name") +
                         Map("svrid,procdefid", F("QZRelDataDefinitions", K("SCOPE", "E", "I") +
                                                                              K("COLUMNS", "E", "rlvntdatadefname")))));
  ASSERT_EQ(n->rc, 0u);
  // The same id and text as the row "no list": unlike for folders, a mapping does not change the
  // parent's query.
  EXPECT_EQ(n->Parent(), "1006 QZSVR00003|AND coalesce(a.publicationstate, '') like '%' " + kEnv);
  // The scope comes from the sub-filter, and '%' stands for the missing ISPUBLIC.
  EXPECT_EQ(n->Child(), "51133 %| AND a.scope = 'I'");
  EXPECT_STREQ(n->parentMapping, "svrid,procdefid");
  EXPECT_STREQ(n->childColumns, "rlvntdatadefname");
  EXPECT_EQ(n->childParts.GetQueryID(), 51133u);
  // The '%' and the scope condition are separate parts, as the '|' between them shows.
  EXPECT_EQ(n->childParts.GetParts().size(), 2u);
  // A failing sub-filter fails the parent.
  n = Definition(DF(K("SERVERID", "E", "QZSVR00003") +
                    Map("svrid", F("QZRelDataDefinitions", "<KEY NAME=\"SCOPE\" OPERATOR=\"E\"/>"))));
  EXPECT_EQ(n->rc, std::uint32_t{QZ_ERROR_INVALID_FILTERXML});
}

TEST(DefinitionNestedList, RefusedFilters) {
  const std::string s = K("SERVERID", "E", "QZSVR00003");
  // IN lists go into the SQL as they are written, so their form is checked: numbers for the ids,
  // quoted items for the states. A server id holding character 11 would split into two values in
  // the parameter text and shift those behind it.
  struct Case {
    const char* what;
    std::string filter;
  } cases[] = {
      {"KEY without a value", DF(s + "<KEY NAME=\"FOLDERID\" OPERATOR=\"E\"/>")},
      {"definition list with SQL", DF(s + K("PROCESSDEFINITIONID", "IN", "1) or (1=1"))},
      {"folder list with SQL", DF(s + K("FOLDERID", "IN", "1 union select 1"))},
      {"state list without quotes", DF(s + K("PUBLICATIONSTATE", "IN", "P,O"))},
      {"environment of 11 characters", DF(s + K("ENVIRONMENTTYPE", "E", "12345678901"))},
      {"columns with SQL", DF(s + K("COLUMNS", "E", "name, (select passwd from member)"))},
      {"server id with a separator", DF(K("SERVERID", "E", "QZ\vSVR"))},
      {"custom attribute beyond its width", DF(K("VALUENAME", "E", std::string(6144, 'n')) + K("VALUE", "E", "v"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStdout();
    // Definition() starts with a valid server id and valid outputs, so the refusal can only come
    // from the filter.
    const std::uint32_t rc = Definition(c.filter)->rc;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, std::uint32_t{QZ_ERROR_INVALID_FILTERXML});
    EXPECT_NE(out.find("1324 = QZ_ERROR_INVALID_FILTERXML"), std::string::npos) << out;
  }
}

}  // namespace
