// Tab definitions (55940, 55944, 55946, 55948, 55950) on a real qzserd,
// adapter and PostgreSQL (included by folder_admin_test.cc, whose fixture
// these extend): the renumbering of added
// tabs as a table with the ID map document in golden bytes, the process
// tab-definition document in golden bytes, the lists by filter, two saves at
// once, refusals.
#pragma once

#include <set>

#include "server/support/user_auth_cache.h"

namespace {

// Drives the tab-definition requests against a running server and compares both the replies and
// the stored rows with expected text. The fixture takes one member's right away and seeds the id
// counter. The tests then upload row files or filters through Call, build the expected document
// themselves and read the tables back with TabRows and ParamRows. Rows and counter are shared
// within a test, so the order of its saves decides which ids are expected.
class FolderTabDefTest : public FolderAdminTest {
 protected:
  void DeleteRows() override {
    FolderAdminTest::DeleteRows();
    // Limited to this test's server id, so rows of other servers stay in the shared tables.
    for (const char* t : {"tabdef", "tabparamdef", "proctabdef"}) Exec(std::string("delete from ") + t + " where svrid = " + Q(N().svr));
  }
  // Ann alone administers the integration objects (folder 117): Cy's
  // right on it is taken away; the tab ids start at this program's block.
  void Fixture() override {
    // The base fixture has to run first: the delete below takes away a membership row that it
    // inserts. In the other order Cy would keep the right, and the 55950 refusal further down
    // would not happen.
    FolderAdminTest::Fixture();
    const Names& n = N();
    Exec("delete from fldrmemberlist where svrid = " + Q(n.svr) + " and fldrid = 117 and memberid = " + Q(n.cy));
    // lastid is the last number handed out, not the next one, so the first added tab takes Base()
    // + 1.
    Exec("insert into id (svrid, keystr, lastid) values (" + Q(n.svr) + ", 'TabDefID', " + D(Base()) + ")");
    // The members' cached rights of earlier tests lack folder 117.
    for (const std::string& who : {n.ann, n.bob, n.cy}) SetUserAuthVersion(n.svr.c_str(), who.c_str());
  }
  // Builds the expected ID map from (temporary id, new id) pairs in the order given. All pairs sit
  // in one QZIDMAP element while RECORDCOUNT counts the pairs: {1, v} and {2, v + 1} give
  // RECORDCOUNT 2 and a single QZIDMAP holding OLDID, NEWID, OLDID, NEWID.
  static std::string IDMap(const std::vector<std::pair<unsigned long, unsigned long>>& pairs) {
    std::string x = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<QZRECORDSET NAME=\"QZIDMap\" RECORD=\"QZIDMAP\" RECORDCOUNT=\"" +
                    D(pairs.size()) + "\">\n<QZRECBODY>\n";
    // With no pairs the QZIDMAP element is left out altogether, but the empty QZRECBODY stays and
    // RECORDCOUNT is 0.
    if (!pairs.empty()) {
      x += "\t<QZIDMAP>\n";
      for (const auto& [o, w] : pairs) x += "\t\t<OLDID>" + D(o) + "</OLDID>\n\t\t<NEWID>" + D(w) + "</NEWID>\n";
      x += "\t</QZIDMAP>\n";
    }
    return x + "</QZRECBODY>\n</QZRECORDSET>\n";
  }
  // The value goes in as it stands, without escaping, so it must already be valid inside a
  // double-quoted attribute. Single quotes, as in a list of SQL literals, are fine.
  std::string Key(const char* name, const char* op, const std::string& value) {
    return std::string("<KEY NAME=\"") + name + "\" OPERATOR=\"" + op + "\" VALUE=\"" + value + "\"/>";
  }
  static std::string Filter(const std::string& keys) { return "<FILTER RECORD=\"T\">" + keys + "</FILTER>"; }
  // Gives one id:name token per tab, such as 5:stored2. The coalesce is needed because joining a
  // NULL with || yields NULL in PostgreSQL, which would lose the id along with the name.
  std::string TabRows() {
    return Rows("select tabdefid || ':' || coalesce(name, '') as x from tabdef where svrid = " + Q(N().svr) +
                " order by tabdefid");
  }
  // Same idea with the sequence number in the token: parameter 1 of tab 5 named old2 reads
  // 5/1:old2.
  std::string ParamRows() {
    return Rows("select tabdefid || '/' || paramseq || ':' || coalesce(name, '') as x from tabparamdef where svrid = " +
                Q(N().svr) + " order by tabdefid, paramseq");
  }
};

// 55948 as a table: added and updated tab rows, a temporary id repeated,
// parameter rows that follow an added tab or keep a stored one, nothing
// added; each with the ID map document's bytes and the rows stored after.
TEST_F(FolderTabDefTest, SavesRenumberAddedTabsAndAnswerTheIdMap) {
  const Names& n = N();
  const unsigned long v = Base() + 1 + 10000;  // the first id the counter gives, plus 10000
  // The stored tab has id 5 on purpose, the same number as a temporary id in the first case. The
  // save must keep the two apart, for the added tab as well as for the parameter rows that name 5.
  Exec("insert into tabdef (svrid, tabdefid, name, type) values (" + Q(n.svr) + ", 5, 'stored', 'F')");
  Exec("insert into tabparamdef (svrid, tabdefid, paramseq, name) values (" + Q(n.svr) + ", 5, 1, 'old')");
  struct Case {
    const char* what;
    // The first cell marks a row as added (+) or updated (=). In an updated row the pairs before
    // the second = are the key and the pairs after it are the new values.
    std::vector<std::vector<std::string>> tabs, params;
    // Pairs follow the order of the added tabs, and a repeated temporary id appears once for each
    // tab that used it.
    std::vector<std::pair<unsigned long, unsigned long>> map;
    // Blank-separated tokens that must be present, not the full contents of the table; an empty
    // string checks nothing.
    std::string tabRows, paramRows;  // after the save
  } cases[] = {
      {"three added, temporary ids 1, 2 and 5; an added parameter of 5 follows it, an updated one of the stored 5 "
       "keeps 5",
       {{"+", "svrid", n.svr, "tabdefid", "1", "name", "a", "type", "F"},
        {"+", "svrid", n.svr, "tabdefid", "2", "name", "b", "type", "F"},
        {"=", "svrid", n.svr, "tabdefid", "5", "=", "name", "stored2"},
        {"+", "svrid", n.svr, "tabdefid", "5", "name", "c", "type", "F"}},
       {{"+", "svrid", n.svr, "tabdefid", "5", "paramseq", "1", "name", "new5"},
        {"=", "svrid", n.svr, "tabdefid", "5", "paramseq", "1", "=", "name", "old2"},
        {"+", "svrid", n.svr, "tabdefid", "1", "paramseq", "1", "name", "new1"}},
       {{1, v}, {2, v + 1}, {5, v + 2}},
       "5:stored2 " + D(v) + ":a " + D(v + 1) + ":b " + D(v + 2) + ":c",
       "5/1:old2 " + D(v) + "/1:new1 " + D(v + 2) + "/1:new5"},
      {"a temporary id twice: both tabs get ids, the parameter follows the first",
       {{"+", "svrid", n.svr, "tabdefid", "7", "name", "d", "type", "F"},
        {"+", "svrid", n.svr, "tabdefid", "7", "name", "e", "type", "F"}},
       {{"+", "svrid", n.svr, "tabdefid", "7", "paramseq", "1", "name", "p7"}},
       {{7, v + 3}, {7, v + 4}},
       D(v + 3) + ":d " + D(v + 4) + ":e", D(v + 3) + "/1:p7"},
      {"an added tab without parameter rows is saved", {{"+", "svrid", n.svr, "tabdefid", "1", "name", "f", "type", "F"}}, {},
       {{1, v + 5}}, D(v + 5) + ":f", ""},
      {"nothing added: no id is taken", {{"=", "svrid", n.svr, "tabdefid", "5", "=", "name", "stored3"}}, {}, {}, "5:stored3", ""},
  };
  // The cases build on one another, since neither the rows nor the counter are reset between them.
  // The first takes v to v + 2, so the second starts at v + 3 and the third gets v + 5. Moving a
  // case, or adding one that adds tabs, shifts the ids expected after it.
  for (const Case& c : cases) {
    // Both files are sent in each case, tabs first; a case without parameters uploads a parameter
    // file with no rows.
    const serdtcp::Reply r = Call(55948, Ann(), {U(1), U(1)}, {Up(RowsFile("tabdef", c.tabs)), Up(RowsFile("tabparamdef", c.params))});
    ASSERT_EQ(r.ack, 0) << c.what;
    EXPECT_EQ(r.protocol, "S") << c.what;
    EXPECT_EQ(r.texts, std::vector<std::string>{IDMap(c.map)}) << c.what;
    const std::string tabs = TabRows(), params = ParamRows();
    auto has = [](const std::string& all, const std::string& rows) {
      std::istringstream in(rows);
      for (std::string row; in >> row;) {
        // The blanks around both sides make this a whole-token match: 5/1:old is not found in
        // 5/1:old2. It works only while names contain no blanks.
        if ((" " + all + " ").find(" " + row + " ") == std::string::npos) return false;
      }
      return true;
    };
    EXPECT_TRUE(has(tabs, c.tabRows)) << c.what << ": " << tabs;
    EXPECT_TRUE(has(params, c.paramRows)) << c.what << ": " << params;
  }
  // The counter moved by the added tabs only.
  EXPECT_EQ(One("select lastid from id where svrid = " + Q(n.svr) + " and keystr = 'TabDefID'"), D(Base() + 6));
  // The reply's bytes with nothing added.
  const std::string none = RowsFile("tabdef", {});
  // Compares the unparsed reply: a zero acknowledgement, then one message with the protocol letter
  // S and the empty map.
  EXPECT_EQ(Raw(55948, Ann(), {U(1), U(1)}, "", {{true, none}, {true, RowsFile("tabparamdef", {})}}),
            U32(0) + Message(Str("S") + Str(IDMap({}))));
}

// Refusals of 55948 and 55950 change nothing; a failing batch keeps no row.
TEST_F(FolderTabDefTest, SaveRefusalsLeaveTheRowsAsTheyWere) {
  const Names& n = N();
  const std::string tabs = RowsFile("tabdef", {{"+", "svrid", n.svr, "tabdefid", "1", "name", "a", "type", "F"}});
  // Both rows have the key tab 1, parameter 1, so the second cannot be stored beside the first.
  const std::string params = RowsFile("tabparamdef", {{"+", "svrid", n.svr, "tabdefid", "1", "paramseq", "1", "name", "p"},
                                                      {"+", "svrid", n.svr, "tabdefid", "1", "paramseq", "1", "name", "twice"}});
  const std::string proc = RowsFile("proctabdef", {{"+", "svrid", n.svr, "orgprocdefid", "8", "type", "F", "tabdefid", "1"}});
  // The last case selects its columns without tabdefid, so the added tab has no temporary id to
  // renumber.
  struct Case {
    const char* what;
    std::uint32_t code;
    serdtcp::Caller who;
    std::vector<Item> items;
    std::vector<serdtcp::Upload> files;
    int ack;
  } cases[] = {
      {"55948 without the rights on folder 117", 55948, Bob(), {U(1), U(1)}, {Up(tabs), Up(params)},
       static_cast<int>(QZ_UNAUTHORIZED_FULL_ACCESS)},
      {"55948 by a session not logged in", 55948, Stranger(), {U(1), U(1)}, {Up(tabs), Up(params)},
       static_cast<int>(QZ_NO_SUCH_SESSION)},
      {"55950 without the rights on folder 117", 55950, Cy(), {}, {Up(proc)}, static_cast<int>(QZ_UNAUTHORIZED_FULL_ACCESS)},
      {"55948 with an added tab and no tabdefid column", 55948, Ann(), {U(1), U(1)},
       {Up(RowsFile("select svrid, name, type from tabdef where 1 = 0", "tabdef",
                    {{"+", "svrid", n.svr, "name", "a", "type", "F"}})),
        Up(RowsFile("tabparamdef", {}))},
       static_cast<int>(QZ_ERROR_INVALID_FIELD_NAME)},
  };
  for (const Case& c : cases) {
    const serdtcp::Reply r = Call(c.code, c.who, c.items, c.files);
    EXPECT_EQ(r.ack, c.ack) << c.what;
    // A refusal consists of the acknowledgement alone, so no protocol letter may follow it.
    EXPECT_EQ(r.protocol, "") << c.what;
  }
  // A parameter key twice: the tab's row goes with the failing batch.
  const serdtcp::Reply dup = Call(55948, Ann(), {U(1), U(1)}, {Up(tabs), Up(params)});
  // Only a failure is required here, not a particular code.
  EXPECT_NE(dup.ack, 0);
  // No save in this test has succeeded up to here, so a zero count covers the refusals in the loop
  // as well as the failed batch.
  EXPECT_EQ(One("select count(*) from tabdef where svrid = " + Q(n.svr)), "0");
  EXPECT_EQ(One("select count(*) from proctabdef where svrid = " + Q(n.svr)), "0");
  // The same file that was refused for Cy is accepted from Ann, so the refusal came from the
  // caller's rights and not from the rows. It has to follow the zero counts because it stores a
  // row.
  EXPECT_EQ(Call(55950, Ann(), {}, {Up(proc)}).ack, 0);
  // Tab 1 has no tabdef row at this point, so binding a tab to a process does not depend on the
  // tab being stored.
  EXPECT_EQ(One("select count(*) from proctabdef where svrid = " + Q(n.svr) + " and orgprocdefid = 8"), "1");
  // The client library sends the rows as an XML record set of the catalogue
  // object, named as the process tab list names its attributes.
  const std::string xml = XmlRowsFile("QZProcessTabDefinitions", {{"ServerID", n.svr, "OriginalProcessDefinitionID", "9",
                                                                   "Type", "F", "TabDefinitionID", "1", "DisplayOrder", "3"}});
  EXPECT_EQ(Call(55950, Ann(), {}, {Up(xml)}).ack, 0);
  // The attribute DisplayOrder must end up in the column disporder.
  EXPECT_EQ(One("select disporder from proctabdef where svrid = " + Q(n.svr) + " and orgprocdefid = 9"), "3");
}

// Two saves at once each get their own block of ids.
TEST_F(FolderTabDefTest, TwoSavesAtOnceGetDisjointIds) {
  const Names& n = N();
  std::vector<std::string> files[2];
  for (int k = 0; k < 2; ++k) {
    std::vector<std::vector<std::string>> rows;
    // Both clients use the same temporary ids 1 to 3, and only the names differ (s01 to s03
    // against s11 to s13). Temporary ids therefore need to be unique only within one save.
    for (int i = 1; i <= 3; ++i) rows.push_back({"+", "svrid", n.svr, "tabdefid", D(i), "name", "s" + D(k) + D(i), "type", "F"});
    files[k] = {RowsFile("tabdef", rows), RowsFile("tabparamdef", {})};
  }
  // Each thread writes its own element and the main thread reads them after both joins, so no lock
  // is needed.
  serdtcp::Reply replies[2];
  std::thread a([&] { replies[0] = Call(55948, Ann(), {U(1), U(1)}, {Up(files[0][0]), Up(files[0][1])}); });
  std::thread b([&] { replies[1] = Call(55948, Ann(), {U(1), U(1)}, {Up(files[1][0]), Up(files[1][1])}); });
  // Both joins come before the first ASSERT, which returns from the test on failure; destroying a
  // thread that is still joinable would end the program.
  a.join();
  b.join();
  std::set<std::string> ids;
  for (const serdtcp::Reply& r : replies) {
    ASSERT_EQ(r.ack, 0);
    ASSERT_EQ(r.texts.size(), 1u);
    // The value starts 7 characters after the match, the length of the NEWID tag, and runs to the
    // next angle bracket. Stepping on by 7 keeps the search from finding the same tag again.
    for (std::size_t at = 0; (at = r.texts[0].find("<NEWID>", at)) != std::string::npos; at += 7) {
      ids.insert(r.texts[0].substr(at + 7, r.texts[0].find('<', at + 7) - at - 7));
    }
  }
  // Two saves of three tabs make six ids. The set drops duplicates, so overlapping blocks would
  // leave fewer.
  EXPECT_EQ(ids.size(), 6u);
  EXPECT_EQ(One("select count(distinct tabdefid) from tabdef where svrid = " + Q(n.svr)), "6");
}

// 55946's document in golden bytes: names, descriptions and URLs escaped,
// NULL columns, a long description cut, a tab without parameters, a default
// tab of the type, two types bound one by one; 55940 and 55944 by filter.
TEST_F(FolderTabDefTest, ProcessTabDocumentAndListsByFilter) {
  const Names& n = N();
  const std::string s = Q(n.svr);
  // Longer than the 255 characters that the expected document keeps of a description.
  const std::string longText(300, 'x');
  // Tabs 103 and 105 are both defaults, but only 103 has a type that is asked for below, so 105
  // must not appear in the document.
  Exec("insert into tabdef (svrid, tabdefid, name, type, url, isdefault, disporder, show, method, dscpt) values "
       "(" + s + ", 101, E'A&B <c> \"d\"\\r\\ne', 'F', 'http://x/?a=1&b=<2>', 'F', 9, 'T', 'POST', " + Q(longText) + "), "
       "(" + s + ", 102, 'plain', 'F', null, 'F', 9, null, null, null), "
       "(" + s + ", 103, 'default', 'F', '', 'T', 3, 'T', 'GET', 'shown by all'), "
       "(" + s + ", 104, 'gee', 'G', 'u', 'F', 9, 'F', 'GET', null), "
       "(" + s + ", 105, 'other type', 'H', 'u', 'T', 0, 'F', 'GET', null)");
  // Parameter 2 of tab 101 is inserted before parameter 1, so the expected order has to come from
  // paramseq and not from insertion.
  Exec("insert into tabparamdef (svrid, tabdefid, paramseq, name, value, dscpt) values "
       "(" + s + ", 101, 2, 'second', 'v\"q', 'd<2>'), (" + s + ", 101, 1, 'first<', 'v1', null), "
       "(" + s + ", 103, 1, 'dp', 'dv', null), (" + s + ", 104, 1, 'g', '1', 'gd'), (" + s + ", 105, 1, 'h', '1', null)");
  // The order of a bound tab comes from here, not from tabdef, where 101 and 102 both have 9: 102
  // with 1 precedes 101 with 2. Tab 103 is bound to process 9 only and still belongs in the
  // document of process 8, because it is a default.
  Exec("insert into proctabdef (svrid, orgprocdefid, type, tabdefid, disporder) values (" + s + ", 8, 'F', 101, 2), (" + s +
       ", 8, 'F', 102, 1), (" + s + ", 8, 'G', 104, 4), (" + s + ", 9, 'F', 103, 0)");
  const std::string svr = n.svr;
  // Text is inserted as given, so the expected document below spells out the escapes itself. A tab
  // without parameters still has its QZTABPARAMDEFINITIONS element, with nothing inside.
  auto tab = [&](const std::string& def, const std::string& type, const std::string& id, const std::string& order,
                 const std::string& show, const std::string& name, const std::string& method, const std::string& dscpt,
                 const std::string& url, const std::string& params) {
    return "\t<QZTABDEFINITION SERVERID=\"" + svr + "\" ORIGINALPROCESSDEFINITIONID=\"" + def + "\" TYPE=\"" + type +
           "\" TABDEFINITIONID=\"" + id + "\" DISPORDER=\"" + order + "\" SHOW=\"" + show + "\" NAME=\"" + name +
           "\" METHOD=\"" + method + "\" DESCRIPTION=\"" + dscpt + "\" URL=\"" + url +
           "\">\n\t\t<QZTABPARAMDEFINITIONS>\n" + params + "\t\t</QZTABPARAMDEFINITIONS>\n\t</QZTABDEFINITION>\n";
  };
  auto param = [&](const std::string& id, const std::string& seq, const std::string& name, const std::string& value,
                   const std::string& dscpt) {
    return "\t\t\t<QZTABPARAMDEFINITION SERVERID=\"" + svr + "\" TABDEFINITIONID=\"" + id + "\" PARAMSEQUENCE=\"" + seq +
           "\" NAME=\"" + name + "\" VALUE=\"" + value + "\" DESCRIPTION=\"" + dscpt + "\"/>\n";
  };
  // Types follow one another, and within F the bound tabs come before the default one. The default
  // tab shows process 0 and its own order 3, not the 0 of its binding to process 9. NULL columns
  // become empty attributes.
  const std::string golden =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<QZTABDEFINITIONS>\n" +
      tab("8", "F", "102", "1", "", "plain", "", "", "", "") +
      tab("8", "F", "101", "2", "T", "A&amp;B &lt;c&gt; &quot;d&quot;&#x0d;&#x0a;e", "POST", std::string(255, 'x'),
          "http://x/?a=1&amp;b=&lt;2&gt;",
          param("101", "1", "first&lt;", "v1", "") + param("101", "2", "second", "v\"q", "d&lt;2&gt;")) +
      tab("0", "F", "103", "3", "T", "default", "GET", "shown by all", "", param("103", "1", "dp", "dv", "")) +
      tab("8", "G", "104", "4", "F", "gee", "GET", "", "u", param("104", "1", "g", "1", "gd")) + "</QZTABDEFINITIONS>\n";
  // Reused by the last refusal case below, so that only its TYPE value can be the reason for the
  // refusal.
  const std::string keys = Key("SERVERID", "E", svr) + Key("ORIGINALPROCESSDEFINITIONID", "E", "8");
  const serdtcp::Reply doc = Call(55946, Bob(), {T(Filter(keys + Key("TYPE", "IN", "'F','G'")))});
  ASSERT_EQ(doc.ack, 0);
  EXPECT_EQ(doc.protocol, "C");
  ASSERT_EQ(doc.files.size(), 1u);
  EXPECT_EQ(doc.files[0], golden);
  // A family without tabs of the type: an empty document.
  const serdtcp::Reply empty = Call(55946, Bob(), {T(Filter(Key("SERVERID", "E", svr) +
                                                            Key("ORIGINALPROCESSDEFINITIONID", "E", "77") + Key("TYPE", "IN", "'Z'")))});
  ASSERT_EQ(empty.ack, 0);
  ASSERT_EQ(empty.files.size(), 1u);
  // The type matters as much as the process: asking for F with process 77 would still bring in
  // default tab 103.
  EXPECT_EQ(empty.files[0], "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<QZTABDEFINITIONS>\n</QZTABDEFINITIONS>\n");

  // 55940 and 55944 by filter: the named tabs, or all of the server.
  struct List {
    const char* what;
    std::uint32_t code;
    std::string filter;
    // Fragments searched for anywhere in the returned file; they are looked at only when the
    // request is expected to succeed.
    std::vector<std::string> present, absent;
    int ack;
  } lists[] = {
      {"55940 all tabs", 55940, Filter(Key("SERVERID", "E", svr)), {"QZTabDefinitions", "plain", "gee", "other type"}, {}, 0},
      {"55940 by id", 55940, Filter(Key("SERVERID", "E", svr) + Key("TABDEFINITIONID", "IN", "102,104")),
       {"plain", "gee"}, {"default", "other type"}, 0},
      {"55944 by id", 55944, Filter(Key("SERVERID", "E", svr) + Key("TABDEFINITIONID", "IN", "101")),
       {"QZTabParamDefinitions", "second"}, {"dp"}, 0},
      {"55940 without SERVERID", 55940, Filter(Key("TABDEFINITIONID", "IN", "101")), {}, {},
       static_cast<int>(QZ_ERROR_INVALID_FILTERXML)},
      {"55944 without TABDEFINITIONID", 55944, Filter(Key("SERVERID", "E", svr)), {}, {},
       static_cast<int>(QZ_ERROR_INVALID_FILTERXML)},
      {"55946 without SERVERID", 55946, Filter(Key("ORIGINALPROCESSDEFINITIONID", "E", "8") + Key("TYPE", "IN", "'F'")), {},
       {}, static_cast<int>(QZ_ERROR_INVALID_FILTERXML)},
      {"55946 with a TYPE that is not a list of literals", 55946, Filter(keys + Key("TYPE", "IN", "F) or (1=1")), {}, {},
       static_cast<int>(QZ_ERROR_INVALID_FILTERXML)},
  };
  // Bob is refused when he saves tabs with 55948, yet he can read them: the lists do not ask for
  // the rights on folder 117.
  for (const List& c : lists) {
    const serdtcp::Reply r = Call(c.code, Bob(), {T(c.filter)});
    ASSERT_EQ(r.ack, c.ack) << c.what;
    // A refused request brings no file, so the checks on its contents have to be skipped.
    if (c.ack != 0) {
      EXPECT_EQ(r.protocol, "") << c.what;
      continue;
    }
    ASSERT_EQ(r.files.size(), 1u) << c.what;
    for (const std::string& p : c.present) EXPECT_NE(r.files[0].find(p), std::string::npos) << c.what << ": " << p << "\n" << r.files[0];
    // These names belong to stored tabs or parameters outside the filter, so finding one would
    // mean the filter was not applied.
    for (const std::string& p : c.absent) EXPECT_EQ(r.files[0].find(p), std::string::npos) << c.what << ": " << p;
  }
}

}  // namespace
