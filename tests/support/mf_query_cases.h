// The list builders (src/server/query/mf_query.h) run the way their callers
// run them, with one result shape for all: code, query id, parameter text,
// column text, record-set name and the builder's other outputs. The unit
// tests check these byte for byte (src/server/query/mf_query_*_test.cc),
// the system test runs every chosen query through GenerateSQL on
// PostgreSQL (tests/system/mf_query_test.cc) and the benchmark times the
// typical filters (bench/mf_query_bench.cc).
//
// Callers' own values: server QZSVR00001, member QZM0000001.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/runtime/qzmemory.h"
#include "server/query/mf_query.h"
#include "support/qztest.h"

namespace mfcases {

// The tab builders read the catalogue of the program directory (CORVANE):
// the built one is copied there unless it holds one.
inline void InstallCatalogue() {
  // The program directory comes from the environment, so this has to be set before the first tab
  // builder runs. The path is only read here; a test that changes CORVANE later has to call this
  // function again for the new directory.
  const char* dir = std::getenv("CORVANE");
  // Checked before the path is built, because constructing a std::string from a null pointer is
  // undefined. ASSERT_NE needs a function returning void and leaves just this function: the
  // calling test carries on after the failure unless it checks for one itself.
  ASSERT_NE(dir, nullptr);
  const std::string dat = std::string(dir) + "/dat/qzquery.dat";
  // An existing catalogue is kept as it is, even when the built one is newer, so a reused program
  // directory has to be emptied to pick up a changed catalogue. The check also keeps copy_file
  // from throwing, which it does by default when the target exists.
  if (!std::filesystem::exists(dat)) {
    // Creates missing parents too and accepts a directory that is already there. This overload and
    // copy_file below throw std::filesystem::filesystem_error on failure, so a missing built
    // catalogue ends the test with an exception and not with an assertion.
    std::filesystem::create_directories(std::string(dir) + "/dat");
    std::filesystem::copy_file(qztest::BinDir() + "/dat/qzquery.dat", dat);
  }
}

// The expected texts in TypicalCases spell these two ids out as literals, so a change here has to
// be made there as well. RunBuilder passes them to the builders that take the server or the
// requester as an argument.
inline constexpr const char* kServer = "QZSVR00001";
inline constexpr const char* kMember = "QZM0000001";

// Works in one pass over the input, so an ampersand it has just written is not escaped again:
// a<b&c becomes a&lt;b&amp;c. Apostrophes stay as they are, since K puts the value between double
// quotes; the E'7 of the EMPNO case reaches the builder unchanged. Bytes of multi-byte UTF-8
// characters take the default branch and are copied one by one.
inline std::string Escape(const std::string& v) {
  std::string out;
  for (char c : v) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A KEY with name, operator and value (an empty operator leaves it out).
inline std::string K(const std::string& name, const std::string& op, const std::string& value) {
  // Just the value goes through Escape; name and operator are written as given and must not hold
  // markup characters. K("EMPNO", "IN", "S-1") gives <KEY NAME="EMPNO" OPERATOR="IN"
  // VALUE="S-1"/>.
  std::string k = "<KEY NAME=\"" + name + "\"";
  if (!op.empty()) k += " OPERATOR=\"" + op + "\"";
  // An empty value still writes VALUE="", which is a different filter from the one KNoValue makes,
  // where the attribute is absent.
  return k + " VALUE=\"" + Escape(value) + "\"/>";
}
// A KEY with name and value, operator E.
inline std::string K(const std::string& name, const std::string& value) { return K(name, "E", value); }
// A KEY without a value.
inline std::string KNoValue(const std::string& name) { return "<KEY NAME=\"" + name + "\" OPERATOR=\"E\"/>"; }
// A filter of a record.
inline std::string F(const std::string& record, const std::string& keys) {
  // The keys must already be finished KEY elements, joined in the order the builder should meet
  // them; they are not escaped here. Order matters: the Users case with NAME before DEPTID expects
  // 1069, the query of DEPTID. Empty keys give a FILTER element without content, which several
  // cases use on purpose.
  return "<FILTER RECORD=\"" + record + "\">" + keys + "</FILTER>";
}

// Character 11 shown as "␋".
inline std::string Show(const std::string& s) {
  // Makes the separators of a parameter text visible in expected values and failure messages:
  // 9101, character 11, 3 is shown as 9101␋3. Apply it to the actual text before comparing with
  // Case::params. The result is for comparing and reading; GenerateSQL needs the raw text of
  // Out::run.
  std::string out;
  for (char c : s) {
    if (c == '\v') {
      // The three bytes are the UTF-8 form of U+240B, written as escapes so that the result does
      // not depend on the encoding of the source file. TypicalCases builds its VT from the same
      // bytes, and the two must stay equal.
      out += "\xE2\x90\x8B";
    } else {
      out += c;
    }
  }
  return out;
}

// One enumerator for each builder that RunBuilder can call. The numeric values are used as indexes
// into kNames, so the order here and there must match entry by entry. A new builder needs an
// enumerator, a name at the same position and a branch in RunBuilder.
enum class B {
  Users, Depts, Groups, FolderMember, ManageMember, ManagerMember, ManageAuth, ProjectRole, Project,
  Activity, Comment, RlvntData, DefVarValue, GVHistory, Participants, Attachment, ResGroups, AppDef, Purge,
  CustomAttrs, EnumData, DefByFilter, Templates, UserCA, UserCATemplates,
  Dependency, Checkout, Presence, CanBeDeleted, PubFolders, FolderType, LDAPAudit, Report, Vistrel,
  SelfCompleted, Where, DMParam, GetDMParam, DocList, TabDefs, TabParamDefs, ProcTabDef, DefAct,
};

// Gives the enumerator's spelling for test and benchmark output by indexing the table with its
// number: B::Groups is 2 and finds the third entry. The index is not checked, so an enumerator
// added without a name would shift the later names or read past the end. The returned pointers
// refer to string literals and stay valid for the whole run.
inline const char* Name(B b) {
  static const char* const kNames[] = {
      "Users", "Depts", "Groups", "FolderMember", "ManageMember", "ManagerMember", "ManageAuth", "ProjectRole",
      "Project", "Activity", "Comment", "RlvntData", "DefVarValue", "GVHistory", "Participants", "Attachment",
      "ResGroups", "AppDef", "Purge", "CustomAttrs", "EnumData", "DefByFilter", "Templates", "UserCA",
      "UserCATemplates", "Dependency", "Checkout", "Presence", "CanBeDeleted", "PubFolders", "FolderType",
      "LDAPAudit", "Report", "Vistrel", "SelfCompleted", "Where", "DMParam", "GetDMParam", "DocList", "TabDefs",
      "TabParamDefs", "ProcTabDef", "DefAct"};
  return kNames[static_cast<int>(b)];
}

// Holds copies of whatever a builder returned, so it stays usable after the buffers of RunBuilder
// are gone. Fields that a builder has no output for keep their defaults; an id of 0 therefore also
// stands for builders that report no query id, such as those behind Where, DocList and DefAct.
struct Out {
  std::uint32_t rc = 0;
  ULONG id = 0;
  std::string params;     // the parameter text (or the condition, the statement's kept values)
  std::string columns;
  std::string recordSet;
  std::string extra;      // the builder's other outputs, "name=value" separated by blanks
  // Usually equal to params. It differs where the caller adds a value in front, as for the project
  // builders and department query 1085, and it is empty where the builder's output does not go to
  // a stored query by itself.
  std::string run;        // what the caller hands to GenerateSQL
  std::string stmt;       // a finished statement (tab builders)
};

namespace detail {

// Turns a buffer allocated by a builder into a string and releases it, taking over ownership. The
// length given by the builder decides how much is copied, not a terminating zero. A pointer that
// is still null gives an empty string, which is how the columns of Purge, Report and DefAct come
// out empty. The pointer is taken by reference so that the caller's copy is cleared and cannot be
// used after the release.
inline std::string Take(char*& p, ULONG len) {
  std::string s = p ? std::string(p, len) : std::string();
  VyFree(p);
  p = nullptr;
  return s;
}

// Puts character 11 between two parameter values. An empty second value still leaves the separator
// behind, so the number of values stays two: an empty project filter gives the server id followed
// by a bare separator.
inline std::string Join(const std::string& a, const std::string& b) { return a + '\v' + b; }

}  // namespace detail

// Calls the one builder chosen by b with fresh buffers and folds its differing outputs into one
// Out. The return code is passed on and not asserted, so failing filters can be tested too. Each
// branch calls the builder first, then heap or fixed to collect the buffers, and last sets what is
// special to it.
inline Out RunBuilder(B b, const std::string& filterText) {
  Out o;
  // Points into filterText and is valid for this call because the caller's string outlives it; no
  // branch keeps the pointer afterwards.
  const char* f = filterText.c_str();
  // Cleared on each call, so an output that the builder leaves alone reads as an empty string and
  // not as stack contents.
  char params[QZ_MF_LIST_PARAM_SIZE] = {0};
  // Most builders get the columns and record buffers as bare pointers, without a size. The
  // declared sizes are then the only limit on what they can hold, so do not shrink these arrays.
  char columns[QZ_MF_TEXT_SIZE] = {0};
  char record[QZ_MF_RECORD_SIZE] = {0};
  char server[QZ_MF_ID_SIZE] = {0};
  // These four belong to the builders that allocate their result. They start as null and 0 so that
  // heap can collect them after a builder that takes just one pair, or that fails before it
  // allocates.
  char* hp = nullptr;
  ULONG hpLen = 0;
  char* hc = nullptr;
  ULONG hcLen = 0;
  // A starting value that no expected result contains: the cases list a=0 or a=1, so a builder
  // that forgot to set the flag shows up as a=9. The values 7, "unset" and "none" in branches
  // below work the same way.
  ULONG archive = 9;
  char session[51] = "SESSIONKEY";
  // Collects the results of an allocating builder and releases its buffers. It captures by
  // reference and must run after the builder call, when pointers and lengths are filled in. It
  // overwrites o.run, so a branch that needs another value there sets it afterwards.
  auto heap = [&]() {
    o.params = detail::Take(hp, hpLen);
    o.columns = detail::Take(hc, hcLen);
    o.recordSet = record;
    o.run = o.params;
  };
  // The counterpart of heap for builders that write into the arrays above. There is no length
  // here: each text ends at its first zero byte. It also sets o.run, with the same rule about the
  // order.
  auto fixed = [&]() {
    o.params = params;
    o.columns = columns;
    o.recordSet = record;
    o.run = o.params;
  };
  // There is no default branch: an enumerator without a case would fall through to the return with
  // an Out at its defaults, where rc 0 looks like success.
  switch (b) {
    case B::Users:
      o.rc = CMFQuery::MakeGetUsersQuery(f, &o.id, columns, params, sizeof params);
      fixed();
      break;
    case B::Depts:
      o.rc = CMFQuery::MakeGetDepartmentsQuery(f, &o.id, columns, params, sizeof params);
      // Has to come before the test for 1085, because it resets o.run to the builder's own text.
      // With department QZD0000001 as parent, params stays QZD0000001 while run becomes
      // QZM0000001, character 11, QZD0000001.
      fixed();
      // The organisation info command puts the requester in front of 1085.
      if (o.id == 1085) o.run = detail::Join(kMember, o.params);
      break;
    // The braces give the branch its own scope. Without them the later case labels would jump past
    // the initialisation of these locals, which C++ does not allow; the other branches with locals
    // have braces for the same reason.
    case B::Groups: {
      char ug[QZ_MF_ID_SIZE] = {0};
      char um[QZ_MF_ID_SIZE] = {0};
      ULONG folder = 0;
      int inherit = 1;
      o.rc = CMFQuery::MakeGetGroupsQuery(f, &o.id, ug, um, &folder, &inherit, record, columns, params,
                                          sizeof params);
      fixed();
      o.extra = "ug=" + std::string(ug) + " um=" + um + " f=" + std::to_string(folder) +
                " inh=" + std::to_string(inherit);
      break;
    }
    case B::FolderMember:
      // Expected values show that the builder may shorten what the filter says: a FOLDERTYPE of Ix
      // reaches query 1540 as the single letter I.
      o.rc = CMFQuery::MakeFolderMemberQuery(f, params, sizeof params, &o.id);
      fixed();
      break;
    case B::ManageMember:
      o.rc = CMFQuery::ParseManageMemberFilter(f, params, sizeof params, &o.id);
      fixed();
      break;
    case B::ManagerMember:
      // Can choose the same stored query as the ManageMember branch: 1130 results from MEMBERID
      // here and from DEPARTMENTID there. The id alone does not tell which of the two builders
      // ran.
      o.rc = CMFQuery::MakeGetManagerMember(f, &o.id, params, sizeof params, record);
      fixed();
      break;
    case B::ManageAuth: {
      ULONG folder = 0, parent = 0;
      // The folder and parent ids come back as numbers beside the condition that contains them.
      // For two PARENTFOLDERID keys, 0 and then 3, the case expects p=3 and a condition on 3, with
      // f=0. The parameter text holds the server, the condition and then the member four times.
      o.rc = CMFQuery::MakeGetManageAuthorities(kServer, kMember, f, &o.id, &folder, &parent, params, sizeof params);
      fixed();
      o.extra = "f=" + std::to_string(folder) + " p=" + std::to_string(parent);
      break;
    }
    case B::ProjectRole:
    case B::Project: {
      // The server id goes in filled and is read back after the call, so it is both input and
      // output. The filters of the project cases name no server and still expect svr=QZSVR00001,
      // which would be lost if the buffer went in empty.
      std::snprintf(server, sizeof server, "%s", kServer);
      char cond[QZ_MF_LIST_PARAM_SIZE] = {0};
      // Both builders take the same arguments; the two null pointers are outputs that are not
      // asked for here. The result is a bare condition, so fixed, which reads params, is not used.
      o.rc = b == B::Project ? CMFQuery::MakeProjectQuery(f, server, &o.id, nullptr, nullptr, cond, sizeof cond)
                             : CMFQuery::MakeProjectRoleQuery(f, server, &o.id, nullptr, nullptr, cond, sizeof cond);
      o.params = cond;
      o.extra = "svr=" + std::string(server);
      // The stored query takes the server id as its first value and the condition as its second. A
      // filter with ID 12 gives params " and a.prjid = 12" and a run text with QZSVR00001 and
      // character 11 in front of it.
      o.run = detail::Join(server, cond);
      break;
    }
    case B::Activity:
      // Here server is an output: it starts empty and receives the server id found in the filter,
      // which extra shows after in=. The archive flag follows ISARCHIVE; with TRUE the case
      // expects a=1 and query 1008.
      o.rc = CMFQuery::MakeGetActivityQuery(f, server, &archive, &o.id, &hp, &hpLen, &hc, &hcLen, record);
      heap();
      o.extra = "in=" + std::string(server) + " a=" + std::to_string(archive);
      break;
    case B::Comment:
      // Like Activity but without a record-set name, so recordSet stays empty. Type and order
      // clauses travel together as one value at the end: TYPE C with an ORDERBY gives " AND c.type
      // = 'C' ORDER BY ..." as the fourth value of 1549.
      o.rc = CMFQuery::MakeGetCommentQuery(f, server, &archive, &o.id, &hp, &hpLen, &hc, &hcLen);
      heap();
      o.extra = "in=" + std::string(server) + " a=" + std::to_string(archive);
      break;
    case B::RlvntData:
      o.rc = CMFQuery::MakeGetRelevantDataQuery(f, server, &archive, &o.id, &hp, &hpLen, &hc, &hcLen, record);
      heap();
      o.extra = "in=" + std::string(server) + " a=" + std::to_string(archive);
      break;
    case B::DefVarValue:
      // A filter with just SERVERID and ID expects a third value of %, so the query then matches
      // any name instead of missing a parameter.
      o.rc = CMFQuery::MakeDefinitionVariableValueQuery(f, &o.id, &hp, &hpLen, &hc, &hcLen);
      heap();
      break;
    case B::GVHistory:
      // The whole condition is one value after the server id. NAME total with INDEX 2 expects
      // a.name = '#total.2', while INDEX * expects both the plain name and the pattern for its
      // items.
      o.rc = CMFQuery::MakeGlobalVariableHistoryQuery(f, &o.id, &hp, &hpLen, &hc, &hcLen);
      heap();
      break;
    case B::Participants:
      // The server is passed in as a constant, so a filter without SERVERID still gets one:
      // PROCESSID 9101 with ACTIVITYSEQUENCE 3 and ORDER TYPE expects QZSVR00001 as its first
      // value.
      o.rc = CMFQuery::MakeGetParticipantsQuery(kServer, f, &archive, &o.id, &hp, &hpLen, &hc, &hcLen, record);
      heap();
      o.extra = "a=" + std::to_string(archive);
      break;
    case B::Attachment:
      o.rc = CMFQuery::MakeGetAttachmentQuery(f, server, &archive, &o.id, &hp, &hpLen, &hc, &hcLen);
      heap();
      o.extra = "in=" + std::string(server) + " a=" + std::to_string(archive);
      break;
    case B::ResGroups:
      o.rc = CMFQuery::MakeResGroupsQuery(kMember, kServer, f, &archive, params, sizeof params, columns, &o.id);
      fixed();
      o.extra = "a=" + std::to_string(archive);
      break;
    case B::AppDef:
      o.rc = CMFQuery::MakeAppDefinitionQuery(kServer, f, &archive, &o.id, &hp, &hpLen, &hc, &hcLen);
      heap();
      o.extra = "a=" + std::to_string(archive);
      break;
    case B::Purge: {
      // Stays X when the filter has no FOLDERTYPE; the case with FOLDERID 10 expects type=X and a
      // condition on both folder columns. With PROCESSARCHIVE and PROCESSINSTANCE the expected
      // letters are S and I.
      char type = 'X';
      char folder[QZ_MF_ID_SIZE] = {0};
      o.rc = CMFQuery::MakePurgeFolderQuery(f, &o.id, &type, folder, &hp, &hpLen);
      heap();
      // The count-and-character constructor is needed: adding a char directly to a string literal
      // would move the pointer instead of appending the letter.
      o.extra = "type=" + std::string(1, type) + " f=" + folder;
      break;
    }
    case B::CustomAttrs:
      // The server appears twice: kServer as the caller's own, and the buffer as an output for a
      // server named in the filter. Without a SERVERID key the buffer stays empty, which the cases
      // expect as "in= a=0".
      o.rc = CMFQuery::GetCustomAttributes(session, kMember, "127.0.0.1", kServer, f, server, &archive, &o.id, params,
                                           sizeof params, record);
      fixed();
      o.extra = "in=" + std::string(server) + " a=" + std::to_string(archive);
      break;
    case B::EnumData:
      // The archive flag has to be passed but is not copied to extra, so a check on this builder
      // cannot see it.
      o.rc = CMFQuery::GetCustomAttributeEnumData(session, kMember, "127.0.0.1", kServer, f, &archive, &o.id, params,
                                                  sizeof params);
      fixed();
      break;
    case B::DefByFilter:
      o.rc = CMFQuery::GetCustomAttributeDefinitionByFilter(session, kMember, "127.0.0.1", kServer, f, &o.id, params,
                                                            sizeof params);
      fixed();
      break;
    case B::Templates:
      o.rc = CMFQuery::GetCustomAttributeTemplates(session, kMember, "127.0.0.1", kServer, f, &o.id, params,
                                                   sizeof params);
      fixed();
      break;
    case B::UserCA:
      o.rc = CMFQuery::GetUserCustomAttribute(session, kMember, "127.0.0.1", kServer, f, &o.id, params, sizeof params);
      fixed();
      break;
    case B::UserCATemplates:
      o.rc = CMFQuery::GetUserCustomAttributeTemplates(session, kMember, "127.0.0.1", kServer, f, &o.id, params,
                                                       sizeof params);
      fixed();
      break;
    case B::Dependency:
      // The parameter text repeats values as often as the statement refers to them. TYPE V with ID
      // 1 expects the pair of server and id four times, TYPE U with ID 5 expects just the id
      // twice.
      o.rc = CMFQuery::MakeGetDependencyListQuery(kServer, f, &o.id, params, sizeof params);
      fixed();
      break;
    case B::Checkout: {
      bool reserved = false;
      // The flag is shown as rw=1 or rw=0. It goes with the kind of list and not with the number
      // of keys: TYPE 1 with a NODEID expects 1, TYPE D with a NODEID expects 0.
      o.rc = CMFQuery::MakeGetCheckoutList(kServer, f, &o.id, params, sizeof params, &reserved);
      fixed();
      o.extra = std::string("rw=") + (reserved ? "1" : "0");
      break;
    }
    case B::Presence:
      // Values follow the order of the statement and not that of the keys: FOLDERID 30 before NAME
      // Form A expects the name first and the folder second.
      o.rc = CMFQuery::MakeCheckObjectPresenceQuery(f, &o.id, record, columns, params, sizeof params);
      fixed();
      break;
    case B::CanBeDeleted: {
      char kind[QZ_MF_ID_SIZE] = "none";
      char text[QZ_MF_ID_SIZE] = {0};
      ULONG folder = 0;
      // This builder returns no query id and no parameter text, so neither heap nor fixed is
      // called and everything it gives is found in extra.
      o.rc = CMFQuery::MakeGetCheckCanBeDeleted(kServer, f, kind, &folder, text);
      o.extra = "kind=" + std::string(kind) + " f=" + std::to_string(folder) + " id=" + text;
      break;
    }
    case B::PubFolders: {
      ULONG project = 0;
      o.rc = CMFQuery::GetPublicationFoldersQuery("SESSIONKEY", kServer, f, &project, &o.id, params, sizeof params);
      fixed();
      o.extra = "prj=" + std::to_string(project);
      break;
    }
    case B::FolderType:
      o.rc = CMFQuery::GetFolderType(f, params, sizeof params, server, columns);
      fixed();
      o.extra = "svr=" + std::string(server);
      // Clears what fixed has just set. There is no query id to go with the text, so o.run must
      // not look like something to hand to GenerateSQL.
      o.run.clear();
      break;
    case B::LDAPAudit:
      o.rc = CMFQuery::MakeGetLDAPAuditQuery(kServer, f, &hp, &hpLen, &hc, &hcLen, &o.id);
      heap();
      break;
    case B::Report:
      // The archive flag comes from the report and not from a key: the filters have no ISARCHIVE,
      // yet report 1106 expects a=1 and 1108 expects a=0. There is no column output, so columns
      // ends up empty.
      o.rc = CMFQuery::MakeGetReportQuery(kServer, f, &hp, &hpLen, &o.id, &archive);
      heap();
      o.extra = "a=" + std::to_string(archive);
      break;
    case B::Vistrel:
      o.rc = CMFQuery::MakeGetVistrelListQuery(kServer, f, &hp, &hpLen, &hc, &hcLen, &o.id, &archive, record);
      heap();
      o.extra = "a=" + std::to_string(archive);
      break;
    case B::SelfCompleted:
      o.rc = CMFQuery::GetSelfCompletedQueryString(f, params, sizeof params, columns, kMember);
      fixed();
      o.run.clear();
      break;
    case B::Where: {
      char from[16] = "unset";
      // The self-completion flag is worked out from the same filter text, so the two arguments
      // cannot disagree. The from buffer is small and is passed with its size.
      o.rc = CMFQuery::MakeSQLQueryString(f, CMFQuery::IsSearchSelfComplete(f), &hp, &hpLen, from, sizeof from,
                                          nullptr);
      heap();
      // The brackets make an empty text or blanks at its ends visible when a comparison fails;
      // "unset" means that the builder did not write the buffer.
      o.extra = "from=[" + std::string(from) + "]";
      o.run.clear();
      break;
    }
    case B::DMParam:
    case B::GetDMParam: {
      char p[6][64] = {};
      QZTextHolder h[6];
      // Each holder gets 63 of its 64 bytes. The arrays are cleared, so the last byte stays zero
      // and ends the text as long as the builder keeps to that size.
      for (int i = 0; i < 6; ++i) h[i] = QZTextHolder{p[i], 63};
      o.rc = b == B::DMParam ? CMFQuery::MakeDMParam(f, &h[0], &h[1], &h[2], &h[3], &h[4], &h[5])
                             : CMFQuery::GetDMParam(f, &h[0], &h[1], &h[2], &h[3], &h[4], &h[5]);
      // The six values are joined by position, and empty ones keep their place. If just the third
      // were x, the result would be two separators, x and three separators, so a value in the
      // wrong holder is noticed.
      for (int i = 0; i < 6; ++i) o.params += (i ? "\v" : "") + std::string(p[i]);
      break;
    }
    case B::DocList: {
      char dms[QZ_MF_ID_SIZE] = {0};
      // These two buffers are static and so do not use the stack, but they are shared by all
      // calls. Two threads must not run the DocList branch at the same time.
      static char cond[QZ_MF_DM_CONDITION_MAX + 1];
      static char folder[QZ_MF_TEXT_SIZE];
      // Static buffers keep the text of the previous call. Ending both at their first byte is
      // enough, because they are read as zero-terminated strings; without it, an output left alone
      // would show an earlier filter's result.
      cond[0] = folder[0] = '\0';
      int recursive = 7;
      o.rc = CMFQuery::MakeGetDocumentListQuery(f, server, dms, cond, folder, &recursive);
      o.params = cond;
      o.extra = "svr=" + std::string(server) + " dms=" + dms + " f=" + folder + " rec=" + std::to_string(recursive);
      break;
    }
    case B::TabDefs:
    case B::TabParamDefs:
    case B::ProcTabDef: {
      char* stmt = nullptr;
      char* kept = nullptr;
      char type[QZ_MF_ID_SIZE] = {0};
      ULONG def = 0;
      // The conditions exclude each other, so exactly one builder runs and stmt and kept have one
      // owner. ProcTabDef is the only one of the three with further outputs, which is why extra is
      // set inside its block.
      if (b == B::TabDefs) o.rc = CMFQuery::MakeGetTabDefs(f, &stmt, &kept);
      if (b == B::TabParamDefs) o.rc = CMFQuery::MakeGetTabParamDefs(f, &stmt, &kept);
      if (b == B::ProcTabDef) {
        o.rc = CMFQuery::MakeGetProcTabDef(f, &stmt, &kept, server, &def, type);
        o.extra = "svr=" + std::string(server) + " def=" + std::to_string(def) + " type=" + type;
      }
      // The builder may leave either pointer null, for instance when it fails, and a std::string
      // must not be made from a null pointer. An empty stmt or params therefore also stands for no
      // result.
      o.stmt = stmt ? stmt : "";
      o.params = kept ? kept : "";
      // The stored query the finished statement comes from.
      if (o.rc == 0) {
        // The builders return finished text and no id, so it is derived from the branch and the
        // filter. For TabDefs a plain text search decides: a filter that contains TABDEFINITIONID
        // anywhere means 52123, otherwise 52125. A failed call keeps id 0.
        o.id = b == B::TabParamDefs ? 52127
               : b == B::ProcTabDef ? 52131
               : filterText.find("TABDEFINITIONID") != std::string::npos ? 52123
                                                                          : 52125;
      }
      o.run = o.params;
      // Released after both texts have been copied into o; moving these calls up would make the
      // copies read freed memory.
      VyFree(stmt);
      VyFree(kept);
      break;
    }
    case B::DefAct:
      // No query id comes back, so o.run is cleared below after heap has filled it, as in the
      // other branches without one.
      o.rc = CMFQuery::MakeDefinitionAndActivityQuery(false, f, &hp, &hpLen);
      heap();
      o.run.clear();
      break;
  }
  return o;
}

// A report filter: one KEY per value, each naming the report.
inline std::string Report(int id, const std::vector<std::string>& values) {
  // The order of the values is the order of the report's parameters: Report(1107, {"500", from,
  // to}) expects 500 first, then the two times. Each key is named V, so cases that need other
  // names, or none, write their XML by hand. No values give an empty REPORTFILTER element.
  std::string keys;
  for (const std::string& v : values) {
    keys += "<KEY NAME=\"V\" QUERYID=\"" + std::to_string(id) + "\" VALUE=\"" + Escape(v) + "\"/>";
  }
  return "<REPORTFILTER>" + keys + "</REPORTFILTER>";
}

// Every stored query a list builder can choose (the ids of the tab
// builders' finished statements included).
inline std::vector<ULONG> AllQueryIDs() {
  // Each id is listed once, even when several builders or filters lead to it, such as 1130 or
  // 1060. TypicalCases has at least one entry for every id here; a new query needs an entry in
  // both places so that a check of one against the other stays complete.
  return {
      // users, departments, groups
      1015, 1059, 1069, 1077, 1127, 1138, 2050, 82055, 82056, 1093, 1082, 82057, 82058, 1085, 1086, 82059, 1060,
      51084, 1014, 2062, 2026, 2031, 2060, 2025, 2027, 2029, 2030, 1214, 1212, 1061, 1132, 2020, 2021,
      // folder members, managers, managing authorities, projects
      1137, 1042, 1540, 1129, 1130, 52028, 1160, 1161, 1171,
      // process data
      1023, 1008, 1105, 1544, 1041, 1549, 1548, 1501, 1504, 1503, 1020, 1022, 402258, 1173, 2015, 1033, 1532,
      1530, 1128, 1536, 1121, 1542, 1131, 1538, 1032, 1027, 1037, 1055, 2000, 2005, 2010, 1071, 3033, 1180, 1178,
      1181, 1198, 1200, 401030,
      // custom attributes
      52049, 52121, 52050, 52051, 52058, 52052, 52059, 52056, 52057, 52046, 52108, 52109, 52054, 52047, 52053,
      52073, 52048,
      // administration and portal lists
      52123, 52125, 52127, 52131, 3001, 3002, 3004, 3005, 3006, 3007, 3008, 52110, 2046, 2040, 2041, 1080, 2044,
      2042, 1021, 51069, 1185, 1186, 1189, 1106, 1107, 1108, 1109, 1110, 1111, 1112, 1113, 1144, 1145, 1146, 1147,
      2066, 2064, 1135, 1134, 1133,
  };
}

// A filter and what its builder makes of it.
struct Case {
  // Selects the branch of RunBuilder; the fields after it are the filter text passed in and the
  // values expected in the Out that comes back.
  B builder;
  std::string filter;
  std::uint32_t rc;
  ULONG id;
  // Compare with Out::params and not with Out::run. The case for 1085 lists QZD0000001 alone,
  // although the caller puts the requester in front of it.
  std::string params;  // shown with "␋"
  std::string extra;   // "" when not checked
};

// Typical filters of every builder that chooses a stored query, with what
// they give: the benchmark's table, and every query id the builders choose,
// for the system test.
inline std::vector<Case> TypicalCases() {
  // The same text that K("SERVERID", kServer) would give. It is placed first in the filters that
  // use it, and builders that read the server from the filter then expect QZSVR00001 as the first
  // parameter.
  const std::string S = "<KEY NAME=\"SERVERID\" OPERATOR=\"E\" VALUE=\"QZSVR00001\"/>";
  // Kept as a separate string that is joined with +, because a hex escape takes in all hex digits
  // that follow: writing 9101 directly after \x8B in one literal would be read as a single, too
  // large escape.
  const std::string VT = "\xE2\x90\x8B";
  auto G = [](const std::string& record, const std::string& keys) { return F(record, keys); };
  // Each entry reads builder, filter, return code, query id, parameters, extra. For the first NAME
  // case, RunBuilder(B::Users, filter) should return 0 and 1059, and Show turns its parameters
  // into U␋%Kim%. Values from an IN list come out quoted, with an apostrophe doubled: E100,E'7
  // becomes 'E100','E''7'. All entries expect success, so failing filters have to be tested
  // elsewhere. The table is built anew on each call; take it once before a timed loop.
  return {
      // users: the last key decides
      {B::Users, G("QZUser", K("ID", "QZM0000001")), 0, 1015, "QZM0000001", ""},
      {B::Users, G("QZUser", K("NAME", "Kim")), 0, 1059, "U" + VT + "%Kim%", ""},
      {B::Users, G("QZUser", K("NAME", "Kim") + K("DEPTID", "QZD0000001")), 0, 1069, "QZD0000001", ""},
      {B::Users, G("QZUser", K("LOGINID", "mf-ann")), 0, 1077, "mf-ann", ""},
      {B::Users, G("QZUser", K("DEPTIDS", "QZD0000001,QZD0000002")), 0, 1127, "'QZD0000001','QZD0000002'", ""},
      {B::Users, G("QZUser", K("TYPE", "SYSTEM")), 0, 1138, "S", ""},
      {B::Users, G("QZUser", K("USERGROUPHIERARCHYID", "QZH0000001")), 0, 2050,
       "QZH0000001" + VT + "QZH0000001" + VT + "QZH0000001", ""},
      {B::Users, G("QZUser", K("EMPNO", "E100")), 0, 82055, "E100", ""},
      {B::Users, G("QZUser", K("EMPNO", "IN", "E100,E'7")), 0, 82056, "'E100','E''7'", ""},
      // departments
      {B::Depts, G("QZDept", K("ID", "QZD0000001")), 0, 1093, "QZD0000001", ""},
      {B::Depts, G("QZDept", K("NAME", "Sal")), 0, 1082, "%Sal%", ""},
      {B::Depts, G("QZDept", K("DEPTCODE", "S-1")), 0, 82057, "S-1", ""},
      {B::Depts, G("QZDept", K("DEPTCODE", "IN", "S-1,S-2")), 0, 82058, "'S-1','S-2'", ""},
      {B::Depts, G("QZDept", K("MyParentDeptIDForChildren", "QZD0000001")), 0, 1085, "QZD0000001", ""},
      {B::Depts, G("QZDept", K("MyDeptIDForParentsSiblingChildren", "QZD0000002")), 0, 1086,
       "QZD0000002" + VT + "QZD0000002", ""},
      // groups
      {B::Groups, G("QZUserGroup", K("NAME", "IN", "Alpha,Beta")), 0, 82059, "'Alpha','Beta'", ""},
      {B::Groups, G("QZUserGroup", K("NAME", "Al")), 0, 1060, "G" + VT + "Al%", ""},
      {B::Groups, G("QZUserGroup", K("USERGROUPID", "QZG0000001")), 0, 51084, "QZG0000001", ""},
      {B::Groups, G("QZUserGroup", K("PARTICIPANTID", "QZM0000001")), 0, 1014,
       "G" + VT + "QZM0000001" + VT + "QZM0000001", ""},
      {B::Groups, G("QZUserGroup", K("USERGROUPHIERARCHYID", "QZH0000001") + KNoValue("CHECKOUTUSERID") +
                                       K("PARENTID", "QZG0000001")),
       0, 2062, "QZH0000001" + VT + "QZG0000001", ""},
      {B::Groups, G("QZUserGroup", K("USERGROUPHIERARCHYID", "QZH0000001") + KNoValue("CHECKOUTUSERID")), 0, 2026,
       "QZH0000001", ""},
      {B::Groups, G("QZUserGroup", K("USERGROUPHIERARCHYID", "QZH0000001") + K("USERID", "QZM0000001")), 0, 2031,
       "QZM0000001" + VT + "QZH0000001", ""},
      {B::Groups, G("QZUserGroup", K("USERGROUPHIERARCHYID", "QZH0000001") + K("PARENTID", "QZG0000001")), 0, 2060,
       "QZH0000001" + VT + "QZG0000001", ""},
      {B::Groups, G("QZUserGroup", K("USERGROUPHIERARCHYID", "QZH0000001")), 0, 2025, "QZH0000001", ""},
      {B::Groups, G("QZUserGroup", K("CHECKOUTUSERID", "QZM0000001")), 0, 2027, "QZM0000001", ""},
      {B::Groups, G("QZUserGroup", K("USERID", "QZM0000001")), 0, 2029, "QZM0000001" + VT + "QZM0000001", ""},
      {B::Groups, G("QZUserGroup", K("USERNAME", "LIKE", "An")), 0, 2030, "%An%", ""},
      {B::Groups, G("QZUserGroup", K("MyGroupIDForParentsSiblingChildren", "QZG0000002")), 0, 1214,
       "QZG0000002" + VT + "QZG0000002", ""},
      {B::Groups, G("QZUserGroup", K("MyParentGroupIDForChildren", "QZG0000001")), 0, 1212, "QZG0000001", ""},
      {B::Groups, G("QZUserGroup", ""), 0, 1060, "G" + VT + "%", ""},
      {B::Groups, G("QZRoleGroup", K("NAME", "IN", "R")), 0, 1060, "G" + VT + "R%", ""},
      {B::Groups, G("QZAuthorityGroup", K("USERGROUPID", "QZG0000001")), 0, 1061, "QZG0000001", ""},
      {B::Groups, G("QZAuthorityGroup", ""), 0, 1132, "", ""},
      {B::Groups, G("QZUserGroupHierarchy", ""), 0, 2020, "", ""},
      {B::Groups, G("QZUserGroupHierarchy", KNoValue("CHECKOUTUSERID")), 0, 2021, "", ""},
      // folder members and managers
      {B::FolderMember, G("QZFolderMember", S + K("MEMBERID", "QZM0000001")), 0, 1137,
       "QZSVR00001" + VT + "QZM0000001", ""},
      {B::FolderMember, G("QZFolderMember", S + K("FOLDERID", "10")), 0, 1042, "QZSVR00001" + VT + "10" + VT + "%", ""},
      {B::FolderMember, G("QZFolderMember", S + K("FOLDERID", "10") + K("ENVIRONMENTTYPE", "T") + K("FOLDERTYPE", "Ix")),
       0, 1540, "QZSVR00001" + VT + "10" + VT + "I", ""},
      {B::ManageMember, G("QZManager", S + K("FOLDERID", "10")), 0, 1129, "QZSVR00001" + VT + "10", ""},
      {B::ManageMember, G("QZManager", S + K("DEPARTMENTID", "QZD0000001")), 0, 1130,
       "QZSVR00001" + VT + "QZD0000001", ""},
      {B::ManagerMember, G("QZManager", S + K("MEMBERID", "QZM0000002")), 0, 1130, "QZSVR00001" + VT + "QZM0000002", ""},
      {B::ManageAuth, G("QZFolder", K("FOLDERID", "10")), 0, 52028,
       "QZSVR00001" + VT + " and f.fldrid = 10" + VT + "QZM0000001" + VT + "QZM0000001" + VT + "QZM0000001" + VT +
           "QZM0000001",
       "f=10 p=0"},
      {B::ManageAuth, G("QZFolder", K("PARENTFOLDERID", "0") + K("PARENTFOLDERID", "3")), 0, 52028,
       "QZSVR00001" + VT + " and f.parentfldrid = 3" + VT + "QZM0000001" + VT + "QZM0000001" + VT + "QZM0000001" +
           VT + "QZM0000001",
       "f=0 p=3"},
      // projects (the condition is its own output; the caller runs server id, condition)
      {B::Project, G("QZProject", K("ID", "12")), 0, 1161, " and a.prjid = 12", "svr=QZSVR00001"},
      {B::Project, G("QZProject", ""), 0, 1160, "", "svr=QZSVR00001"},
      {B::Project, G("QZProject", K("PUBLISHFOLDERID", "70")), 0, 1161,
       " and a.prjid in ( select fldrid from publishfldr where publishfldrid = 70 ) ", "svr=QZSVR00001"},
      {B::ProjectRole, G("QZProjectRole", K("PROJECTID", "12") + K("ID", "7")), 0, 1171, " and a.deptid = '12' ",
       "svr=QZSVR00001"},
      {B::ProjectRole, G("QZProjectRole", K("ID", "7")), 0, 1171, " and a.memberid = '7' ", "svr=QZSVR00001"},
      // activities
      {B::Activity, G("QZActivity", S + K("PROCESSID", "9101") + K("ACTIVITYSEQUENCE", "3")), 0, 1023,
       "QZSVR00001" + VT + "9101" + VT + "3", "in=QZSVR00001 a=0"},
      {B::Activity, G("QZActivity", S + K("PROCESSID", "9101") + K("ISARCHIVE", "TRUE")), 0, 1008,
       "QZSVR00001" + VT + "9101", "in=QZSVR00001 a=1"},
      {B::Activity, G("QZActivity", S + K("PROCESSDEFINITIONID", "500")), 0, 1105,
       "QZSVR00001" + VT + "500" + VT + "O", "in=QZSVR00001 a=0"},
      // comments
      {B::Comment, G("QZComment", S + K("PROCESSID", "9101") + K("CREATORID", "QZM0000001") + K("WORKITEMSEQUENCE", "1")),
       0, 1544, "QZSVR00001" + VT + "9101" + VT + "QZM0000001" + VT + "1", ""},
      {B::Comment, G("QZComment", S + K("PROCESSID", "9101")), 0, 1041, "QZSVR00001" + VT + "9101", ""},
      {B::Comment, G("QZComment", S + K("PROCESSID", "9101") + K("ACTIVITYSEQUENCE", "1, 2") + K("TYPE", "C") +
                                      K("ORDERBY", "c.cmntseq DESC")),
       0, 1549, "QZSVR00001" + VT + "9101" + VT + "1, 2" + VT + " AND c.type = 'C' ORDER BY c.cmntseq DESC", ""},
      {B::Comment, G("QZComment", S + K("PROCESSID", "9101") + K("ACTIVITYSEQUENCE", "1") + K("ORDERBY", "cmntseq")),
       0, 1549, "QZSVR00001" + VT + "9101" + VT + "1" + VT + " ORDER BY cmntseq", ""},
      {B::Comment, G("QZComment", S + K("PROCESSID", "9101") + K("ACTIVITYSEQUENCE", "1,2") + K("TYPE", "C")), 0, 1549,
       "QZSVR00001" + VT + "9101" + VT + "1,2" + VT + " AND c.type = 'C' ", ""},
      {B::Comment, G("QZComment", S + K("PROCESSID", "9101") + K("ACTIVITYSEQUENCE", "9") + K("ACTIVITYSEQUENCE", "1,2")),
       0, 1548, "QZSVR00001" + VT + "9101" + VT + "1,2", ""},
      // process variables
      {B::RlvntData, G("QZRelData", S + K("PROCESSID", "9101") + K("NAME", "Region")), 0, 1501,
       "QZSVR00001" + VT + "9101" + VT + "Region" + VT + " ", ""},
      {B::RlvntData, G("QZRelData", S + K("PROCESSID", "9101") + K("EXCLUDEARRAYITEM", "TRUE")), 0, 1504,
       "QZSVR00001" + VT + "9101" + VT + " AND a.rlvntdataname not like '#%' ", ""},
      {B::RlvntData, G("QZRelData", S + K("PROCESSID", "9101") + K("ISPUBLIC", "true") + K("SCOPE", "NE", "Global")),
       0, 1503, "QZSVR00001" + VT + "9101" + VT + "T" + VT + "  AND a.scope <> 'G'", ""},
      {B::RlvntData, G("QZRelData", S + K("PROCESSDEFINITIONID", "500") + K("EXCLUDEARRAYITEM", "T")), 0, 1020,
       "QZSVR00001" + VT + "500" + VT + " AND envtype = 'O'  AND a.rlvntdatadefname not like '#%'", ""},
      {B::RlvntData, G("QZRelData", S + K("PROCESSDEFINITIONID", "500") + K("ISPUBLIC", "FALSE") +
                                      K("SCOPE", "E", "I") + K("ENVIRONMENTTYPE", "P")),
       0, 1022, "QZSVR00001" + VT + "500" + VT + "F" + VT + " AND envtype = 'P'   AND a.scope = 'I'", ""},
      {B::DefVarValue, G("QZDefVarValue", S + K("ID", "500")), 0, 402258, "QZSVR00001" + VT + "500" + VT + "%", ""},
      // global-variable history
      {B::GVHistory, G("QZGVHistory", S + K("ID", "1")), 0, 1173, "QZSVR00001" + VT + " AND a.grlvntdataid = 1", ""},
      {B::GVHistory, G("QZGVHistory", S + K("NAME", "LIKE", "to%")), 0, 1173,
       "QZSVR00001" + VT + " AND a.name like 'to%' ", ""},
      {B::GVHistory, G("QZGVHistory", S + K("NAME", "total")), 0, 1173, "QZSVR00001" + VT + " AND a.name = 'total' ",
       ""},
      {B::GVHistory, G("QZGVHistory", S + K("NAME", "total") + K("INDEX", "*")), 0, 1173,
       "QZSVR00001" + VT + " AND (a.name = 'total' OR a.name like '#total.%%' ) ", ""},
      {B::GVHistory, G("QZGVHistory", S + K("NAME", "total") + K("INDEX", "2")), 0, 1173,
       "QZSVR00001" + VT + " AND a.name = '#total.2' ", ""},
      // participants
      {B::Participants, G("QZParticipant", K("PROCESSID", "9101") + K("ACTIVITYSEQUENCE", "3") + K("ORDER", "TYPE")), 0,
       2015, "QZSVR00001" + VT + "9101" + VT + "3", "a=0"},
      {B::Participants, G("QZParticipant", S + K("PROCESSID", "9101") + K("ACTIVITYSEQUENCE", "3")), 0, 1033,
       "QZSVR00001" + VT + "9101" + VT + "3", "a=0"},
      {B::Participants, G("QZGroupParticipant", K("MEMBERID", "QZM0000001") + K("TYPE", "LA")), 0, 1532,
       "QZM0000001" + VT + "QZM0000001" + VT + "QZM0000001", "a=0"},
      {B::Participants, G("QZGroupParticipant", K("MEMBERID", "QZM0000001") + K("TYPE", "U")), 0, 1530,
       "U" + VT + "QZM0000001", "a=0"},
      {B::Participants, G("QZGroupParticipant", K("MEMBERID", "QZM0000001") + K("TYPE", "U") +
                                                 K("ENVIRONMENTTYPE", "T") + K("ISARCHIVE", "TRUE")),
       0, 1128, "U" + VT + "QZM0000001", "a=1"},
      {B::Participants, G("QZGroupParticipant", K("TYPE", "D")), 0, 1536, "D", "a=0"},
      {B::Participants, G("QZGroupParticipant", K("TYPE", "D") + K("ENVIRONMENTTYPE", "P")), 0, 1121, "D", "a=0"},
      {B::Participants, G("QZGroupParticipant", K("TYPE", "U") + K("ID", "QZG0000001")), 0, 1542,
       "'QZG0000001'" + VT + "U", "a=0"},
      {B::Participants, G("QZGroupParticipant", K("TYPE", "U") + K("ID", "IN", "'QZG0000001', 'QZG0000002'") +
                                                 K("ENVIRONMENTTYPE", "T")),
       0, 1131, "'QZG0000001', 'QZG0000002'" + VT + "U", "a=0"},
      {B::Participants, G("QZGroupParticipant", K("ID", "QZG0000001")), 0, 1538, "'QZG0000001'", "a=0"},
      {B::Participants, G("QZGroupParticipant", K("ID", "QZG0000001") + K("ENVIRONMENTTYPE", "T")), 0, 1032,
       "'QZG0000001'", "a=0"},
      // attachments, response groups, applications
      {B::Attachment, G("QZAttachment", S + K("PROCESSID", "9101")), 0, 1027, "QZSVR00001" + VT + "9101", ""},
      {B::Attachment, G("QZAttachment", S + K("PROCESSID", "9101") + K("ALLTYPE", "TRUE")), 0, 1037,
       "QZSVR00001" + VT + "9101", ""},
      {B::ResGroups, G("QZResponseGroup", S + K("PROCESSID", "9101") + K("RESPONSEGROUPID", "1")), 0, 1055,
       "QZSVR00001" + VT + "9101" + VT + "1", "a=0"},
      {B::ResGroups, G("QZResponseGroup", S + K("PROCESSID", "9101") + K("FOLDERID", "9")), 0, 2000,
       "QZSVR00001" + VT + "9101", "a=0"},
      {B::ResGroups, G("QZResponseGroup", S + K("PROCESSDEFINITIONID", "500") + K("RESPONSEGROUPID", "1")), 0, 2005,
       "QZSVR00001" + VT + "500" + VT + "1", "a=0"},
      {B::ResGroups, G("QZResponseGroup", S + K("PROCESSDEFINITIONID", "500") + K("ISARCHIVE", "TRUE")), 0, 2010,
       "QZSVR00001" + VT + "500", "a=1"},
      {B::AppDef, G("QZAppDefinition", S + K("VERSION", "70")), 0, 1071, "QZSVR00001" + VT + "70", "a=0"},
      {B::AppDef, G("QZAppDefinition", K("ID", "70")), 0, 3033,
       "QZSVR00001" + VT + "70" + VT + "  AND isfinal = 'T'  AND envtype = 'O' ", "a=0"},
      {B::AppDef, G("QZAppDefinition", K("ID", "70") + K("ISFINAL", "ALLTYPE") + K("ENVIRONMENTTYPE", "P")), 0, 3033,
       "QZSVR00001" + VT + "70" + VT + "  AND isfinal LIKE '%'  AND envtype = 'P' ", "a=0"},
      {B::AppDef, G("QZAppDefinition", K("FOLDERSERVERID", "QZSVR00001") + K("FOLDERID", "30")), 0, 1180,
       "QZSVR00001" + VT + "30" + VT + "T" + VT + "QZSVR00001" + VT + "30" + VT + "T", "a=0"},
      {B::AppDef, G("QZAppDefinition", K("FOLDERSERVERID", "QZSVR00001") + K("FOLDERID", "30") +
                                           K("ENVIRONMENTTYPE", "P") + K("ISFINAL", "FALSE")),
       0, 1178, "QZSVR00001" + VT + "30" + VT + "F", "a=0"},
      {B::AppDef, G("QZAppDefinition", K("FOLDERSERVERID", "QZSVR00001") + K("PROJECTFOLDERID", "40")), 0, 1181,
       "QZSVR00001" + VT + "40" + VT + "T", "a=0"},
      {B::AppDef, G("QZAppDefinition", K("FOLDERSERVERID", "QZSVR00001") + K("PROJECTFOLDERID", "40") +
                                           K("ENVIRONMENTTYPE", "P") + K("ISFINAL", "ALLTYPE")),
       0, 1198, "QZSVR00001" + VT + "40" + VT + "%", "a=0"},
      {B::AppDef, G("QZAppDefinition", K("FOLDERSERVERID", "QZSVR00001") + K("PROJECTFOLDERID", "40") +
                                           K("ENVIRONMENTTYPE", "P")),
       0, 1200, "QZSVR00001" + VT + "40" + VT + "T", "a=0"},
      // folder purge (the condition is the statement's one value)
      {B::Purge, G("QZPurge", K("FOLDERTYPE", "PROCESSARCHIVE") + K("PROCESSIDSTART", "10")), 0, 401030,
       " state in ('A', 'C', 'T') and procid >= 10", "type=S f="},
      {B::Purge, G("QZPurge", K("FOLDERTYPE", "PROCESSINSTANCE") + K("FOLDERID", "12")), 0, 401030,
       " state not in ('A', 'C', 'T') and instfldrid = 12", "type=I f=12"},
      {B::Purge, G("QZPurge", K("FOLDERID", "10") + K("COMPLETEDDATESTART", "2004/01/01 00:00:00") +
                                  K("COMPLETEDDATEEND", "2004/12/31 23:59:59") + K("PROCESSIDEND", "9999")),
       0, 401030,
       " (instfldrid = 10 or archivefldrid = 10) and "
       "cmpltdtime >= '2004/01/01 00:00:00' and cmpltdtime <= '2004/12/31 23:59:59' and procid <= 9999",
       "type=X f=10"},
      // custom attributes
      {B::CustomAttrs, G("QZMData", K("PROCESSID", "9101")), 0, 52052, "9101" + VT, "in= a=0"},
      {B::CustomAttrs, G("QZMData", K("PROCESSID", "9101") + K("NAME", "E", "Color")), 0, 52052,
       "9101" + VT + "AND m.NAME = 'Color'\n", "in= a=0"},
      {B::CustomAttrs, G("QZMData", K("PROCESSID", "9101") + K("OBJECTSEQUENCE", "3") + K("name", "LIKE", "Wei")), 0,
       52051, "9101" + VT + "3" + VT + "AND m.name like '%%Wei%%'\n", "in= a=0"},
      {B::CustomAttrs, G("QZMData", S + K("PROCESSID", "9101") + K("OBJECTSEQUENCE", "3") + K("SCOPE", "Instance") +
                                         K("OBJECTTYPE", "A")),
       0, 52058,
       "9101" + VT + "A" + VT + "3" + VT + "AND m.objtype = 'A'\n" + VT + "9101" + VT + "A" + VT + "3" + VT +
           "AND m.objtype = 'A'\n",
       "in=QZSVR00001 a=0"},
      {B::CustomAttrs, G("QZMData", K("PROCESSID", "9101") + K("SCOPE", "I") + K("OBJECTTYPE", "D") +
                                         K("ISARCHIVE", "TRUE")),
       0, 52059, "9101" + VT + "D" + VT + "9101" + VT + "D", "in= a=1"},
      {B::CustomAttrs, G("QZMDataDefinitions", K("PROCESSDEFINITIONID", "500") + K("ENVIRONMENTTYPE", "O")), 0, 52050,
       "500" + VT + "AND pd.envtype = 'O'\n", "in= a=0"},
      {B::CustomAttrs, G("QZMDataDefinitions", K("PROCESSDEFINITIONID", "500") + K("OBJECTSEQUENCE", "3") +
                                                    K("OBJECTTYPE", "IN", "('A','T')")),
       0, 52049, "500" + VT + "3" + VT + "AND m.objtype in ('A','T')\n", "in= a=0"},
      {B::CustomAttrs, G("QZMDataDefinitions", K("PROCESSDEFINITIONID", "500") + KNoValue("DISTINCT")), 0, 52121,
       "500" + VT, "in= a=0"},
      {B::EnumData, G("QZEnum", K("MDTMPLTID", "80") + K("MDITEMSEQ", "2")), 0, 52056, "80" + VT + "2", ""},
      {B::EnumData, G("QZEnum", K("MDTMPLTID", "80")), 0, 52057, "80", ""},
      {B::DefByFilter, G("QZMDTemplate", K("MDTMPLTID", "80") + K("LEVEL", "Parent")), 0, 52046, "80" + VT + "80", ""},
      {B::DefByFilter, G("QZMDTemplate", K("MDTMPLTID", "80") + K("LEVEL", "child")), 0, 52108, "80" + VT + "80", ""},
      {B::DefByFilter, G("QZMDTemplate", K("MDTMPLTID", "80") + K("LEVEL", "ALL")), 0, 52109,
       "80" + VT + "80" + VT + "80", ""},
      {B::Templates, G("QZMDTemplate", S + K("FOLDERID", "30") + K("MDTMPLTID", "80")), 0, 52054,
       "QZSVR00001" + VT + "30" + VT + "80", ""},
      {B::Templates, G("QZMDTemplate", S + K("FOLDERID", "30") + K("ORGMDTMPLTID", "80")), 0, 52047,
       "QZSVR00001" + VT + "30", ""},
      {B::Templates, G("QZMDTemplate", S + K("MDTMPLTID", "80")), 0, 52053, "QZSVR00001" + VT + "80", ""},
      {B::Templates, G("QZMDTemplate", S + K("ORGMDTMPLTID", "80")), 0, 52073, "QZSVR00001" + VT + "80", ""},
      {B::Templates, G("QZMDTemplate", S), 0, 52048, "QZSVR00001", ""},
      // dependencies
      {B::Dependency, G("QZDependency", K("ID", "1") + K("TYPE", "V")), 0, 3001,
       "QZSVR00001" + VT + "1" + VT + "QZSVR00001" + VT + "1" + VT + "QZSVR00001" + VT + "1" + VT + "QZSVR00001" + VT + "1",
       ""},
      {B::Dependency, G("QZDependency", K("ID", "5") + K("TYPE", "U")), 0, 3002, "5" + VT + "5", ""},
      {B::Dependency, G("QZDependency", K("ID", "500") + K("TYPE", "D")), 0, 3004,
       "QZSVR00001" + VT + "500" + VT + "QZSVR00001" + VT + "500" + VT + "QZSVR00001" + VT + "QZSVR00001" + VT + "500" +
           VT + "QZSVR00001" + VT + "QZSVR00001" + VT + "500" + VT + "QZSVR00001.500",
       ""},
      {B::Dependency, G("QZDependency", K("ID", "10") + K("TYPE", "1")), 0, 3005,
       "QZSVR00001" + VT + "QZSVR00001" + VT + "10", ""},
      {B::Dependency, G("QZDependency", K("ID", "70") + K("TYPE", "A")), 0, 3006,
       "QZSVR00001" + VT + "70" + VT + "QZSVR00001" + VT + "QZSVR00001" + VT + "70" + VT + "QZSVR00001" + VT +
           "QZSVR00001" + VT + "70",
       ""},
      {B::Dependency, G("QZDependency", K("ID", "20") + K("TYPE", "2")), 0, 3007, "QZSVR00001" + VT + "20", ""},
      {B::Dependency, G("QZDependency", K("ID", "80") + K("TYPE", "M")), 0, 3008, "QZSVR00001" + VT + "80", ""},
      {B::Dependency, G("QZDependency", K("ID", "30") + K("TYPE", "3")), 0, 52110,
       "QZSVR00001" + VT + "30" + VT + "QZSVR00001" + VT + "30" + VT + "QZSVR00001" + VT + "30" + VT + "QZSVR00001" +
           VT + "30",
       ""},
      // check-out lists
      {B::Checkout, G("QZCheckout", K("NODEID", "10") + K("TYPE", "1")), 0, 2046, "QZSVR00001" + VT + "10", "rw=1"},
      {B::Checkout, G("QZCheckout", K("NODEID", "500") + K("TYPE", "D")), 0, 2040, "D" + VT + "500", "rw=0"},
      {B::Checkout, G("QZCheckout", K("MEMBERID", "9") + K("WHATEVER", "x")), 0, 2041, "O" + VT + "9", "rw=0"},
      {B::Checkout, G("QZCheckout", K("WHATEVER", "x")), 0, 1080, "O", "rw=0"},
      {B::Checkout, G("QZCheckout", K("PROJECTID", "12") + K("MEMBERID", "QZM0000001")), 0, 2044,
       "12" + VT + "QZSVR00001" + VT + "QZM0000001" + VT + "QZSVR00001" + VT + "12" + VT + "QZM0000001" + VT +
           "QZSVR00001",
       "rw=1"},
      {B::Checkout, G("QZCheckout", ""), 0, 2042, "", "rw=0"},
      // object presence, publication folders, LDAP audit, reports, portal lists
      {B::Presence, G("QZAppDefinitions", K("FOLDERID", "30") + K("NAME", "Form A")), 0, 1021,
       "Form A" + VT + "30", ""},
      {B::Presence, G("QZSSOLists", K("USERID", "u1")), 0, 51069, "NT_SSO_SVR" + VT + "u1" + VT + "NT", ""},
      {B::PubFolders, G("QZPublish", K("PROJECTID", "12")), 0, 1185, "QZSVR00001" + VT + "12", "prj=12"},
      {B::PubFolders, G("QZPublish", K("PROJECTID", "12") + K("FOLDERTYPE", "a")), 0, 1186,
       "QZSVR00001" + VT + "12" + VT + "A", "prj=12"},
      {B::LDAPAudit, G("QZLDAPAudit", K("PACKAGEID", "PKG0000001")), 0, 1189, "PKG0000001", ""},
      {B::Report, "<REPORTFILTER><KEY NAME=\"FROM\" QUERYID=\"1106\" VALUE=\"2004/01/01 00:00:00\"/>"
                  "<KEY NAME=\"TO\" QUERYID=\"1106\" VALUE=\"2004/12/31 23:59:59\"/></REPORTFILTER>",
       0, 1106, "2004/01/01 00:00:00" + VT + "2004/12/31 23:59:59", "a=1"},
      {B::Report, "<REPORTFILTER><KEY QUERYID=\"1108\" VALUE=\"x\"/></REPORTFILTER>", 0, 1108, "x", "a=0"},
      {B::Report, "<REPORTFILTER><KEY NAME=\"DEF\" QUERYID=\"1145\" VALUE=\"500\"/></REPORTFILTER>", 0, 1145, "500",
       "a=0"},
      {B::Report, Report(1107, {"500", "2004/01/01 00:00:00", "2004/12/31 23:59:59"}), 0, 1107,
       "500" + VT + "2004/01/01 00:00:00" + VT + "2004/12/31 23:59:59", "a=1"},
      {B::Report, Report(1109, {"2004/01/01 00:00:00", "2004/12/31 23:59:59"}), 0, 1109,
       "2004/01/01 00:00:00" + VT + "2004/12/31 23:59:59", "a=1"},
      {B::Report, Report(1110, {"-"}), 0, 1110, "-", "a=0"},
      {B::Report, Report(1111, {"2004/01/01 00:00:00"}), 0, 1111, "2004/01/01 00:00:00", "a=0"},
      {B::Report, Report(1112, {"2004/01/01 00:00:00", "2004/12/31 23:59:59"}), 0, 1112,
       "2004/01/01 00:00:00" + VT + "2004/12/31 23:59:59", "a=1"},
      {B::Report, Report(1113, {"20"}), 0, 1113, "20", "a=1"},
      {B::Report, Report(1144, {"500"}), 0, 1144, "500", "a=1"},
      {B::Report, Report(1146, {"QZM0000001", "2004/01/01 00:00:00", "2004/12/31 23:59:59"}), 0, 1146,
       "QZM0000001" + VT + "2004/01/01 00:00:00" + VT + "2004/12/31 23:59:59", "a=1"},
      {B::Report, Report(1147, {"2004/01/01 00:00:00", "2004/12/31 23:59:59"}), 0, 1147,
       "2004/01/01 00:00:00" + VT + "2004/12/31 23:59:59", "a=1"},
      {B::Vistrel, G("QZVistrel", K("VISTRELLISTID", "QZV0000001") + K("TYPE", "M")), 0, 2066, "M" + VT + "QZV0000001",
       "a=0"},
      {B::Vistrel, G("QZVistrel", K("MyMenu", "QZV0000001")), 0, 2064, "QZV0000001" + VT + "QZV0000001", "a=0"},
      {B::Vistrel, G("QZVistrel", K("TYPE", "P") + K("SUBCLASS", "S")), 0, 1135, "P" + VT + "S", "a=0"},
      {B::Vistrel, G("QZVistrel", K("TYPE", "P")), 0, 1134, "P", "a=0"},
      {B::Vistrel, G("QZVistrel", K("ISARCHIVE", "TRUE")), 0, 1133, "", "a=1"},
      // tab definitions: finished statements
      {B::TabDefs, G("QZTab", S), 0, 52125, "QZSVR00001", ""},
      {B::TabDefs, G("QZTab", S + K("TABDEFINITIONID", "IN", "1, 2")), 0, 52123, "QZSVR00001", ""},
      {B::TabParamDefs, G("QZTab", S + K("TABDEFINITIONID", "IN", "1")), 0, 52127, "QZSVR00001", ""},
      {B::ProcTabDef, G("QZTab", S + K("ORIGINALPROCESSDEFINITIONID", "500") + K("TYPE", "IN", "'F','W'")), 0, 52131,
       "QZSVR00001" + VT + "500" + VT + "QZSVR00001" + VT + "QZSVR00001" + VT + "QZSVR00001" + VT + "500" + VT +
           "QZSVR00001" + VT + "500" + VT + "QZSVR00001",
       "svr=QZSVR00001 def=500 type='F','W'"},
  };
}

}  // namespace mfcases
