// Process search filters with what the builder makes of them, byte for
// byte, and the process ids they find. The unit tests of the builder check
// the texts (src/server/query/pf_query_test.cc); the system test runs every
// one of them through the catalogue statement and the adapter on the
// fixture of tests/system/process_search_test.cc, searching as the member
// with full view (QZM0000001), and checks the ids.
//
// The fixture in short (server QZSVR00001): instance folders 10, 11 (full
// view) and 12 (none), archive folder 20 (full view) and 21 (none),
// definition folder 30 holding definition family 500 ("Order"), 31 holding
// 600 ("Other"). Instances 9001, 9002, 9006 (family 500, folders 10, 11,
// 10), 9003 (600, folder 12); archived 9004 and 9007 (folder 20) and 9005
// (folder 21).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qzcases {

// Makes a value fit for a double-quoted attribute. Each character of v is looked at once and the
// result goes to a separate string, so the order of the cases does not matter and nothing is
// escaped twice: "a < b & c" becomes "a &lt; b &amp; c". An empty value stays empty.
inline std::string Escape(const std::string& v) {
  std::string out;
  // The loop works on single bytes. The four characters replaced are ASCII, so the bytes of a
  // multibyte UTF-8 character match none of them and pass through in order.
  for (char c : v) {
    switch (c) {
      // The ampersand has to be replaced because it opens an entity. A value that already holds
      // "&lt;" comes out as "&amp;lt;", so callers pass plain text, not text they have escaped
      // themselves.
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      // K puts the value between double quotes, so a bare one would end the attribute early.
      case '"':
        out += "&quot;";
        break;
      // The single quote goes through here unchanged, as it cannot end a double-quoted attribute.
      // The cases with O'Neil's order rely on that: the quote reaches the builder as written, and
      // its doubling to O''Neil''s in the expected script is the builder's work.
      default:
        out += c;
    }
  }
  return out;
}

// A self-closing KEY.
inline std::string K(const std::string& name, const std::string& op, const std::string& value) {
  // Only the value is escaped. The name and the operator go in as they are, so a case must keep
  // markup characters out of them. K("ID", "GT", "009001") gives <KEY NAME="ID" OPERATOR="GT"
  // VALUE="009001"/>, with the leading zeros still there for the builder to drop.
  return "<KEY NAME=\"" + name + "\" OPERATOR=\"" + op + "\" VALUE=\"" + Escape(value) + "\"/>";
}
// A KEY carrying a sub-filter made of the given keys.
inline std::string Sub(const std::string& name, const std::string& record, const std::string& keys) {
  // The keys are finished markup from K, joined by +, and must not be escaped again, or the nested
  // KEY elements would turn into plain text. The outer KEY has the operator EXIST and an empty
  // value; the conditions stand in the inner FILTER.
  return "<KEY NAME=\"" + name + "\" OPERATOR=\"EXIST\" VALUE=\"\"><FILTER RECORD=\"" + record + "\">" + keys +
         "</FILTER></KEY>";
}
// Wraps the joined keys of a whole case; like Sub it takes markup and escapes nothing. The order
// of the keys matters, because the expected conditions follow it: NAME before ID gives " a.name =
// 'Order 1' AND\n  a.procid < 9009". A SORTKEY is the exception, its order by comes last wherever
// the key stands.
inline std::string F(const std::string& keys) { return "<FILTER RECORD=\"QZPROCESS\">" + keys + "</FILTER>"; }

// The ordering expected when a filter asks for neither the archive, a self-completed list nor a
// sort of its own. The leading blank is part of the text: it parts the ordering from a condition
// before it and is also expected when the script is the ordering alone. Changing this string
// changes the expectation of every case that appends it.
inline const std::string kOrder = " order by a.creationdtime desc";

// One row of the tables below. The rows fill it by position, so a new or moved field means
// changing all of them. A row that stops short still compiles, and its last strings are then
// empty; for rows that reads as a search that finds nothing.
struct SearchCase {
  // The label of the case. It is a bare pointer, which is enough for the string literals used
  // here; a text built at run time would have to outlive the case.
  const char* what;
  std::string filter;
  // 1143 throughout, except for the change propagation case, which expects 1546.
  std::int32_t id;      // query id
  // The text starts with a comma because it follows the main table, whose alias in the scripts is
  // a. A table needed by two keys is listed once: ACTIVITY, TRANSITION and ACTIVITY again give ",
  // act at, trans t".
  std::string from;     // FROM entries, "~" for none
  // Blanks and line breaks count, as the text is compared byte for byte. No row below uses "~"
  // here, since a filter without conditions still has its order by.
  std::string script;   // condition text, "~" for none
  // Five fields are one character and the row limit is a number, so the length varies. "-?-C-1-"
  // reads as not archive, location open, no reserved words, row check on, limit -1, no client SQL;
  // the second to last dash is the minus sign. "-?-C250-" has the limit 250, "-?--0-" has the
  // check off and the limit 0, and "AA-C-1-" has both archive and location set to A.
  std::string flags;    // archive, location, reserved words, row check, max rows, client SQL
  // Ascending whatever order the script asks for, so found ids have to be sorted before they are
  // compared. The last id has its blank too ("9001 9002 "), and an empty string means that nothing
  // is found. 9003 and 9005, in the folders without view, appear in no row, even where the filter
  // names 9003.
  std::string rows;     // process ids found, ascending, each followed by a blank
};

// Conditions on the properties of the process itself and on the tables joined for them. The cases
// pin down how operator and type work together: NE on a text adds "OR ... is null" so that rows
// without a value stay in, while NE on a number or a date is a bare <>. Operators have long and
// short spellings (GREATERTHAN and GT), and a property name may be in lower case.
inline std::vector<SearchCase> FieldCases() {
  // In a LIKE value, % at either end stays a wildcard, while inner %, _ and ! are escaped with !.
  // So %a_b!c%d% becomes '%a!_b!!c!%d%' escape '!', and %der%, with nothing to escape, gets no
  // escape clause. EXCEPT does not escape: x_% is kept as it is. A single number is rewritten
  // (009001 to 9001), but an IN list keeps its own spacing. A CUSTOMCONDITION is copied whole into
  // parentheses and sets the S flag.
  return {
      {"number E", F(K("ID", "E", "9001")), 1143, "~", " a.procid = 9001" + kOrder, "-?-C-1-", "9001 "},
      {"number written as read", F(K("ID", "GT", "009001")), 1143, "~", " a.procid > 9001" + kOrder, "-?-C-1-", "9002 9006 "},
      {"number IN list", F(K("ID", "IN", "9001, 9002,9003")), 1143, "~", " a.procid in (9001, 9002,9003)" + kOrder, "-?-C-1-", "9001 9002 "},
      {"number NE", F(K("id", "NOTEQUAL", "9001")), 1143, "~", " a.procid <> 9001" + kOrder, "-?-C-1-", "9002 9006 "},
      {"number IS NULL", F(K("COMMENTCOUNT", "IS", "null")), 1143, "~", " a.cmntcnt is NULL" + kOrder, "-?-C-1-", ""},
      {"text E with a quote", F(K("DESCRIPTION", "E", "O'Neil's order")), 1143, "~",
       " a.dscpt = 'O''Neil''s order'" + kOrder, "-?-C-1-", "9001 "},
      {"text NE keeps NULL rows", F(K("NAME", "NE", "Order 1")), 1143, "~",
       " (a.name <> 'Order 1' OR a.name is null)" + kOrder, "-?-C-1-", "9002 9006 "},
      {"text GT", F(K("NAME", "GREATERTHAN", "Order 1")), 1143, "~", " a.name > 'Order 1'" + kOrder, "-?-C-1-",
       "9002 9006 "},
      {"text LTE", F(K("NAME", "LTE", "Order 1")), 1143, "~", " a.name <= 'Order 1'" + kOrder, "-?-C-1-", "9001 "},
      {"text EXCEPT", F(K("NAME", "EXCEPT", "x_%")), 1143, "~", " a.name not like 'x_%'" + kOrder, "-?-C-1-",
       "9001 9002 9006 "},
      {"text IS NOT NULL", F(K("MODIFIER", "ISNOT", "NULL")), 1143, "~", " a.modifier is not NULL" + kOrder,
       "-?-C-1-", "9001 "},
      {"text IN quoted list", F(K("NAME", "IN", "('Order 1', 'b''c')")), 1143, "~",
       " a.name in ('Order 1', 'b''c')" + kOrder, "-?-C-1-", "9001 "},
      {"LIKE with wildcards at both ends only", F(K("NAME", "LIKE", "%der%")), 1143, "~",
       " a.name like '%der%'" + kOrder, "-?-C-1-", "9001 9002 9006 "},
      {"LIKE escapes inner wildcards", F(K("NAME", "LIKE", "%a_b!c%d%")), 1143, "~",
       " a.name like '%a!_b!!c!%d%' escape '!'" + kOrder, "-?-C-1-", ""},
      {"LIKE with an inner quote", F(K("DESCRIPTION", "LIKE", "%O'N%")), 1143, "~",
       " a.dscpt like '%O''N%'" + kOrder, "-?-C-1-", "9001 "},
      {"LIKE of a literal underscore", F(K("CUSTOMID", "LIKE", "C_1")), 1143, "~",
       " a.customid like 'C!_1' escape '!'" + kOrder, "-?-C-1-", ""},
      {"STARTWITH is LIKE", F(K("NAME", "STARTWITH", "Order%")), 1143, "~", " a.name like 'Order%'" + kOrder,
       "-?-C-1-", "9001 9002 9006 "},
      {"date GTE", F(K("CREATIONDATE", "GTE", "2004/01/06 00:00:00")), 1143, "~",
       " a.creationdtime >= '2004/01/06 00:00:00'" + kOrder, "-?-C-1-", "9002 9006 "},
      {"date NE", F(K("DEADLINE", "NE", "2004/03/01 00:00:00")), 1143, "~",
       " a.deadlinedtime <> '2004/03/01 00:00:00'" + kOrder, "-?-C-1-", "9002 "},
      {"date LIKE", F(K("MODIFICATIONDATE", "LIKE", "2004/02%")), 1143, "~",
       " a.modifydtime like '2004/02%'" + kOrder, "-?-C-1-", "9001 "},
      {"the second condition is joined with AND", F(K("NAME", "E", "Order 1") + K("ID", "LT", "9009")), 1143, "~",
       " a.name = 'Order 1' AND\n  a.procid < 9009" + kOrder, "-?-C-1-", "9001 "},
      {"definition join", F(K("PROCESSDEFINITIONID", "E", "500")), 1143, ", procdef d",
       " a.orgprocdefid = d.orgprocdefid AND d.isfinal = 'T' AND d.envtype = 'O' AND d.orgprocdefid = 500" + kOrder,
       "-?-C-1-", "9001 9002 9006 "},
      {"definition folder joins the definition too", F(K("PROCDEFFOLDERID", "E", "30")), 1143, ", procdef d",
       " a.orgprocdefid = d.orgprocdefid AND d.isfinal = 'T' AND d.envtype = 'O' AND d.fldrid = 30" + kOrder,
       "-?-C-1-", "9001 9002 9006 "},
      {"folder and folder name", F(K("FOLDERID", "E", "10") + K("FOLDERNAME", "E", "Sales")), 1143, "~",
       " a.instfldrid = 10 AND\n  a.foldername = 'Sales'" + kOrder, "-?-C-1-", "9001 9006 "},
      {"a table is added once",
       F(K("ACTIVITY", "E", "Review") + K("TRANSITION", "E", "Go") + K("ACTIVITY", "NE", "x")), 1143,
       ", act at, trans t",
       " a.procid = at.procid AND at.name = 'Review' AND\n  a.procid = t.procid AND t.name = 'Go' AND\n  (a.procid = "
       "at.procid AND at.name <> 'x' OR a.procid = at.procid AND at.name is null)" +
           kOrder,
       "-?-C-1-", "9001 9006 "},
      {"activity sequence", F(K("ACTIVITYSEQUENCE", "E", "{3,('R','E')  }")), 1143, ", act at",
       " at.procid = a.procid AND at.actseq = 3 AND at.state in ('R','E')" + kOrder, "-?-C-1-", "9001 9006 "},
      {"activity sequence after a condition", F(K("ID", "E", "9002") + K("ACTIVITYSEQUENCE", "E", "{ 3 ,('C')}")), 1143,
       ", act at", " a.procid = 9002 AND at.procid = a.procid AND at.actseq = 3 AND at.state in ('C')" + kOrder,
       "-?-C-1-", "9002 "},
      {"custom condition in parentheses", F(K("CUSTOMCONDITION", "E", "a.ver > 1 or a.name = 'x;--'")), 1143, "~",
       "(a.ver > 1 or a.name = 'x;--')\n " + kOrder, "-?-C-1S", "9002 "},
  };
}

// Keys that steer the search more than they add conditions: archive or instance, state, row limit,
// query id and sorting. An archive search sorts by a.cmpltdtime unless EXTINFO asks for a
// self-completed list, which sorts by a.procid. STATE with E, EQUAL or IN also settles the
// location flag: C, or A and T, give "AA"; R, or R and S, give "-I". With NE the location stays
// "?".
inline std::vector<SearchCase> FeatureCases() {
  // Of the row limits, 250 replaces the default -1, while 0 and -3 leave it; HARDLIMIT sets 0 and
  // also turns the row check off. A SORTKEY replaces the default order: property names become
  // columns, a.svrid passes as it is and the direction keeps its case. Reading stops at an element
  // without a direction, so "ID desc,Name" sorts by a.procid desc alone.
  return {
      {"archive only", F(K("ISARCHIVE", "E", "TRUE")), 1143, "~", " order by a.cmpltdtime desc", "A?-C-1-", "9004 9007 "},
      {"archive false", F(K("ISARCHIVE", "E", "false")), 1143, "~", kOrder, "-?-C-1-", "9001 9002 9006 "},
      {"self-completed instances", F(K("EXTINFO", "E", "SELFCOMPLETEDINST")), 1143, "~", " order by a.procid desc",
       "-?-C-1-", "9001 9002 9006 "},
      {"self-completed archive", F(K("EXTINFO", "E", "selfcompletedarch")), 1143, "~", " order by a.procid desc",
       "A?-C-1-", "9004 9007 "},
      {"definition to archive", F(K("DEFTOTYPE", "E", "ARCH")), 1143, "~", " order by a.cmpltdtime desc", "A?-C-1-",
       "9004 9007 "},
      {"definition to instance", F(K("DEFTOTYPE", "E", "INST")), 1143, "~", kOrder, "-?-C-1-", "9001 9002 9006 "},
      {"archive state", F(K("STATE", "E", "C")), 1143, "~", " a.state = 'C' order by a.cmpltdtime desc", "AA-C-1-",
       "9004 "},
      {"instance state", F(K("STATE", "EQUAL", "R")), 1143, "~", " a.state = 'R'" + kOrder, "-I-C-1-", "9001 9006 "},
      {"archive state list", F(K("STATE", "IN", "('A','T')")), 1143, "~",
       " a.state in ('A','T') order by a.cmpltdtime desc", "AA-C-1-", "9007 "},
      {"instance state list", F(K("STATE", "IN", "('R', 'S')")), 1143, "~", " a.state in ('R', 'S')" + kOrder,
       "-I-C-1-", "9001 9002 9006 "},
      {"state NE adds its own condition too", F(K("STATE", "NE", "R")), 1143, "~",
       " a.state <> 'R' AND\n  (a.state <> 'R' OR a.state is null)" + kOrder, "-?-C-1-", "9002 "},
      {"hard limit", F(K("MAXNUMOFROWS", "E", "HARDLIMIT")), 1143, "~", kOrder, "-?--0-", "9001 9002 9006 "},
      {"row limit", F(K("MAXNUMOFROWS", "E", "250")), 1143, "~", kOrder, "-?-C250-", "9001 9002 9006 "},
      {"row limit 0 keeps the defaults", F(K("MAXNUMOFROWS", "E", "0")), 1143, "~", kOrder, "-?-C-1-", "9001 9002 9006 "},
      {"negative row limit keeps the defaults", F(K("MAXNUMOFROWS", "E", "-3")), 1143, "~", kOrder, "-?-C-1-",
       "9001 9002 9006 "},
      {"change propagation", F(K("FILTERTYPE", "E", "CHANGEPROPAGATION") + K("STATE", "E", "R")), 1546, "~",
       " a.state = 'R'" + kOrder, "-I-C-1-", "9001 9006 "},
      {"sort keys", F(K("SORTKEY", "E", "CreationDate desc, Name asc")), 1143, "~",
       " order by a.creationdtime desc, a.name asc", "-?-C-1-", "9001 9002 9006 "},
      {"every mapped sort property",
       F(K("SORTKEY", "E",
           "ID asc,NAME asc,CreationDate asc,InitiatorName asc,DeadlineDTime asc,State asc,Description asc,"
           "AttachmentCount asc,PasswordFlag asc,CommentCount asc,CustomID asc,ModificationDate asc,"
           "ProcessDefinitionName asc,ProcessDefinitionID asc,SubProcessType asc,Urgency asc,Version asc,"
           "RevisionID asc,Folderid asc,ArchiveFolderID DESC")),
       1143, "~",
       " order by a.procid asc, a.name asc, a.creationdtime asc, a.creatorname asc, a.deadlinedtime asc, a.state asc, "
       "a.dscpt asc, a.attachcnt asc, a.passwdflag asc, a.cmntcnt asc, a.customid asc, a.modifydtime asc, "
       "a.preprocdefname asc, a.preprocdefid asc, a.subproctype asc, a.urgent asc, a.ver asc, a.revisionid asc, "
       "a.instfldrid asc, a.archivefldrid DESC",
       "-?-C-1-", "9001 9002 9006 "},
      {"unmapped plain column", F(K("SORTKEY", "E", "a.svrid asc")), 1143, "~", " order by a.svrid asc", "-?-C-1-",
       "9001 9002 9006 "},
      {"an element without direction ends the list", F(K("SORTKEY", "E", "ID desc,Name")), 1143, "~",
       " order by a.procid desc", "-?-C-1-", "9001 9002 9006 "},
      {"sort key after conditions", F(K("SORTKEY", "E", "ID asc") + K("ID", "GT", "9003")), 1143, "~",
       " a.procid > 9003 order by a.procid asc", "-?-C-1-", "9006 "},
  };
}

// Each sub-filter becomes one exists (...) tied to the outer row a. Variables of instance scope
// join on procid, those of definition scope on orgprocdefid, and global ones go through rlvntdata
// to grlvntdata. A custom attribute takes two selects under union all: processes with revisionid 0
// read mdatadef by their definition, the others read mdata by procid, so every condition is
// expected twice.
inline std::vector<SearchCase> SubFilterCases() {
  // The type key is not compared like the others: it narrows the table that is searched (valuetype
  // = 'S') and decides how VARIABLEVALUE is compared. Given without a scope, it brings scope = 'I'
  // with it.
  const std::string typeS = K("VARIABLETYPE", "E", "S");
  // The NED cases expect the bounds of a local day nine hours ahead of UTC: 2004-01-05 runs from
  // 2004/01/04 15:00:00 to 2004/01/05 14:59:59, so they hold only where the builder works in such
  // a zone. GT on a date shifts nothing. For numbers, E and NE compare text, while GT and GTE
  // convert, which brings in the $$ words and the R flag. The P value abcd'ef loses three
  // characters and becomes '%d''ef%'. The uneven blanks around union all belong to the expected
  // text.
  return {
      {"instance variable by name and value",
       F(Sub("VARIABLE", "VARIABLE", typeS + K("VARIABLENAME", "E", "Region") + K("VARIABLEVALUE", "E", "North"))),
       1143, "~",
       "  exists (select 1 from (select * from rlvntdata where valuetype = 'S' AND scope = 'I') c where a.procid = "
       "c.procid AND c.rlvntdataname = 'Region' AND c.value = 'North')" +
           kOrder,
       "-?-C-1-", "9001 9006 "},
      {"instance scope without type",
       F(K("ID", "GT", "0") +
         Sub("VARIABLE", "VARIABLE", K("VARIABLESCOPE", "E", "I") + K("VARIABLENAME", "E", "Amount"))),
       1143, "~",
       " a.procid > 0 AND exists (select 1 from (select * from rlvntdata where scope = 'I') c where a.procid = c.procid "
       "AND c.rlvntdataname = 'Amount')" +
           kOrder,
       "-?-C-1-", "9001 9002 "},
      {"definition scope compares the definition variable name",
       F(Sub("VARIABLE", "VARIABLE", K("VARIABLESCOPE", "E", "D") + typeS + K("VARIABLENAME", "E", "DV"))), 1143, "~",
       "  exists (select 1 from drlvntdataval c where c.valuetype = 'S' AND a.orgprocdefid = c.orgprocdefid AND "
       "c.rlvntdatadefname = 'DV')" +
           kOrder,
       "-?-C-1-", "9001 9002 9006 "},
      {"global scope names the instance's global variable",
       F(Sub("VARIABLE", "VARIABLE",
             K("VARIABLESCOPE", "E", "G") + K("VARIABLENAME", "E", "GV") + K("VARIABLEVALUE", "NE", "x"))),
       1143, "~",
       "  exists (select 1 from grlvntdata c, rlvntdata t where t.scope = 'G' AND c.name = t.rlvntdataname AND "
       "a.procid = t.procid AND c.name = 'GV' AND (c.value <> 'x' OR c.value is null))" +
           kOrder,
       "-?-C-1-", "9001 "},
      {"number variable compared as a number",
       F(Sub("VARIABLE", "VARIABLE", K("VARIABLETYPE", "E", "N") + K("VARIABLEVALUE", "GT", "10"))), 1143, "~",
       "  exists (select 1 from (select * from rlvntdata where valuetype = 'N' AND scope = 'I') c where a.procid = "
       "c.procid AND c.value is not null AND $$QZ_TO_NUMBER(c.value $$QZ_AS_INT) > 10)" +
           kOrder,
       "-?RC-1-", "9001 "},
      {"number variable E and NE",
       F(Sub("VARIABLE", "VARIABLE",
             K("VARIABLETYPE", "E", "N") + K("VARIABLEVALUE", "E", "15") + K("VARIABLEVALUE", "NE", "5"))),
       1143, "~",
       "  exists (select 1 from (select * from rlvntdata where valuetype = 'N' AND scope = 'I') c where a.procid = "
       "c.procid AND c.value = '15' AND (c.value <> '5' OR c.value is null))" +
           kOrder,
       "-?-C-1-", "9001 "},
      {"date variable NED: outside that local day, in UTC",
       F(Sub("VARIABLE", "VARIABLE", K("VARIABLETYPE", "E", "D") + K("VARIABLEVALUE", "NED", "2004-01-05"))), 1143,
       "~",
       "  exists (select 1 from (select * from rlvntdata where valuetype = 'D' AND scope = 'I') c where a.procid = "
       "c.procid AND (c.value < '2004/01/04 15:00:00' OR c.value > '2004/01/05 14:59:59'))" +
           kOrder,
       "-?-C-1-", "9001 "},
      {"date variable GT: dashes become slashes",
       F(Sub("VARIABLE", "VARIABLE", K("VARIABLETYPE", "E", "D") + K("VARIABLEVALUE", "GT", "2004-01-05 10:00:00"))),
       1143, "~",
       "  exists (select 1 from (select * from rlvntdata where valuetype = 'D' AND scope = 'I') c where a.procid = "
       "c.procid AND c.value > '2004/01/05 10:00:00')" +
           kOrder,
       "-?-C-1-", "9001 "},
      {"P variable matches from the fourth character",
       F(Sub("VARIABLE", "VARIABLE",
             K("VARIABLETYPE", "E", "P") + K("VARIABLEVALUE", "E", "abcd'ef") + K("VARIABLENAME", "E", "Path"))),
       1143, "~",
       "  exists (select 1 from (select * from rlvntdata where valuetype = 'P' AND scope = 'I') c where a.procid = "
       "c.procid AND c.value LIKE '%d''ef%' AND c.rlvntdataname = 'Path')" +
           kOrder,
       "-?-C-1-", "9002 "},
      {"string variable operators",
       F(Sub("VARIABLE", "VARIABLE",
             typeS + K("VARIABLEVALUE", "IN", "('North','South')") + K("VARIABLEVALUE", "EXCEPT", "x%") +
                 K("VARIABLEVALUE", "NE", "South") + K("VARIABLEVALUE", "LIKE", "N%") +
                 K("VARIABLEVALUE", "ISNOT", "NULL"))),
       1143, "~",
       "  exists (select 1 from (select * from rlvntdata where valuetype = 'S' AND scope = 'I') c where a.procid = "
       "c.procid AND c.value in ('North','South') AND (c.value not like /* type 5 - no upper */ 'x%' OR c.value is "
       "null) AND (c.value <> 'South' OR c.value is null) AND c.value like 'N%' AND c.value is not NULL)" +
           kOrder,
       "-?-C-1-", "9001 9006 "},
      {"application sub-filter",
       F(Sub("APPDEFINITION", "APPDEFINITION",
             K("APPDEFINITIONID", "E", "7") + K("APPDEFINITIONTYPE", "IN", "('F','W')") + K("NAME", "E", "Order 1"))),
       1143, "~",
       "  exists (select * from procapp b where a.procid = b.procid AND b.rlvntdataseq = 0 AND b.orgappid = 7 AND "
       "b.type in ('F','W') AND a.name = 'Order 1')" +
           kOrder,
       "-?-C-1-", "9001 "},
      {"custom attribute of type I",
       F(Sub("CUSTOMATTRIBUTE", "CUSTOMATTRIBUTE",
             K("OBJECTTYPE", "E", "D") + K("VALUETYPE", "E", "I") + K("VALUENAME", "E", "Approved") +
                 K("VALUE", "E", "True"))),
       1143, "~",
       "  exists (select a.procid from (select * from mdatadef where objtype = 'D' and valuetype = 'I') m where "
       "a.preprocdefid = m.procdefid AND a.revisionid = 0 AND m.name = 'Approved' AND m.value = 'TRUE'  union all "
       "select a.procid from (select * from mdata where objtype = 'D' and valuetype = 'I') m where a.procid = "
       "m.procid AND a.revisionid <> 0 AND m.name = 'Approved' AND m.value = 'TRUE' )" +
           kOrder,
       "-?-C-1-", "9001 9006 "},
      {"custom attribute of an activity, as a number",
       F(Sub("CUSTOMATTRIBUTE", "CUSTOMATTRIBUTE",
             K("OBJECTTYPE", "E", "A") + K("VALUETYPE", "E", "N") + K("OBJECTNAME", "E", "Review") +
                 K("VALUE", "GTE", "5"))),
       1143, ", act at",
       "  exists (select a.procid from (select * from mdatadef where objtype = 'A' and valuetype = 'N') m where "
       "a.preprocdefid = m.procdefid AND a.revisionid = 0 AND a.procid = at.procid AND at.name = 'Review' AND m.value "
       "is not null AND $$QZ_DECODE_VALUETYPE >= 5 union all select a.procid from (select * from mdata where objtype "
       "= 'A' and valuetype = 'N') m where a.procid = m.procid AND a.revisionid <> 0 AND a.procid = at.procid AND "
       "at.name = 'Review' AND m.value is not null AND $$QZ_DECODE_VALUETYPE >= 5)" +
           kOrder,
       "-?RC-1-", "9001 9006 "},
      {"custom attribute string operators",
       F(Sub("CUSTOMATTRIBUTE", "CUSTOMATTRIBUTE",
             K("OBJECTTYPE", "E", "D") + K("VALUETYPE", "E", "S") + K("VALUE", "NE", "a") +
                 K("VALUE", "IN", "('Red','Blue')") + K("VALUE", "EXCEPT", "c%"))),
       1143, "~",
       "  exists (select a.procid from (select * from mdatadef where objtype = 'D' and valuetype = 'S') m where "
       "a.preprocdefid = m.procdefid AND a.revisionid = 0 AND (m.value <> 'a' OR m.value is null) AND m.value in "
       "('Red','Blue')  AND (m.value not like 'c%' OR m.value is null) union all select a.procid from (select * from "
       "mdata where objtype = 'D' and valuetype = 'S') m where a.procid = m.procid AND a.revisionid <> 0 AND (m.value "
       "<> 'a' OR m.value is null) AND m.value in ('Red','Blue')  AND (m.value not like 'c%' OR m.value is null))" +
           kOrder,
       "-?-C-1-", "9001 9002 9006 "},
      {"custom attribute of type D with NED",
       F(Sub("CUSTOMATTRIBUTE", "CUSTOMATTRIBUTE",
             K("OBJECTTYPE", "E", "D") + K("VALUETYPE", "E", "D") + K("VALUE", "NED", "2004/1/5"))),
       1143, "~",
       "  exists (select a.procid from (select * from mdatadef where objtype = 'D' and valuetype = 'D') m where "
       "a.preprocdefid = m.procdefid AND a.revisionid = 0 AND (m.value < '2004/01/04 15:00:00' OR m.value > "
       "'2004/01/05 14:59:59')  union all select a.procid from (select * from mdata where objtype = 'D' and "
       "valuetype = 'D') m where a.procid = m.procid AND a.revisionid <> 0 AND (m.value < '2004/01/04 15:00:00' OR "
       "m.value > '2004/01/05 14:59:59') )" +
           kOrder,
       "-?-C-1-", "9002 "},
  };
}

}  // namespace qzcases
