// Work-item lists: the extended form by work-item types (FILTERTYPEEX), the
// participant form (FILTERTYPE) and the single-process form, the type
// conditions read by the work-item participant view "v", and the key
// variables of the stored-procedure reader.
//
// Key variables are KEYRLVNTDATA elements of the filter, one pair each:
// <KEYRLVNTDATA NAME="Region" VALUE="North"/>. They are read apart from
// the filter's keys.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/query/db_config.h"
#include "server/query/list_keys.h"
#include "server/query/mf_list_util.h"
#include "server/query/mf_query.h"
#include "server/query/pf_query.h"
#include "server/query/qzfilter.h"
#include "server/support/page_info.h"

using qzquery::EqualsNoCase;
using qzquery::Quoted;
using qzquery::RefuseFilter;

namespace {

// Work-item queries (db/query/552_work_item_lists.txt).
constexpr ULONG kQueryWitemsOfGroup = 50080;
// Takes one bound value, the member's ID. It serves both SELFWORKITEM and HUMANWORKITEM.
constexpr ULONG kQueryWitemsOfMember = 50082;
// Takes two text parts, columns and conditions, and then two values. Both the extended and the
// participant form must write them in that order.
constexpr ULONG kQueryRecallable = 50084;
// Takes the place of the plain recallable query when the extended form has a sort key that is not
// empty.
constexpr ULONG kQueryRecallableSorted = 50085;
// Takes the server ID and the process ID. The two queries after it take a third value, the
// activity or the work-item sequence.
constexpr ULONG kQueryWitemsOfProcess = 50086;
constexpr ULONG kQueryWitemsOfActivity = 50088;
constexpr ULONG kQueryWitemByID = 50119;

// Like the other conditions here it starts with " AND", so it can only follow a condition that is
// already in the statement.
constexpr const char* kOpenStates = " AND c.state in ('I','R','P','V')";
constexpr const char* kRecallValue = "%s";
constexpr const char* kRecallParticipant = "DummyStringForPrtcpID";
constexpr std::size_t kTypeListMax = 256;
// The extended form cuts a longer ID to this length, while the participant form refuses it.
constexpr std::size_t kParticipantMax = 10;
constexpr std::size_t kSQLPieceMax = 6144;
// Applies to name and value together, without the separators.
constexpr std::size_t kKeyPairMax = 254;
constexpr const char* kKeyVariableTag = "KEYRLVNTDATA";

// Returns the code it logs, so that a caller can log and fail in one statement.
std::uint32_t LogInvalid() {
  QZ_LOG_CODE(QZ_ERROR_INVALID_FILTERXML);
  return QZ_ERROR_INVALID_FILTERXML;
}

// The type conditions of a type list.
std::uint32_t TypeConditions(const std::string& list, int* pbUseSP, std::string* pOut) {
  // The work takes two passes: type names become letters first, then the letters become
  // conditions. The output order is therefore fixed as state, participant, urgency, deadline,
  // whatever the order of the list.
  std::vector<char> letters;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = list.find(',', start);
    const std::string piece = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // A comma at the end adds no empty type: "A," stops here after A. A list that is empty
    // altogether has start at 0, so its one empty piece still goes to GetWorkitemType.
    if (comma == std::string::npos && piece.empty() && start != 0) break;
    const char letter = CMFQuery::GetWorkitemType(piece.c_str());
    // A name that maps to 0 is passed over and adds no condition.
    if (letter != 0) letters.push_back(letter);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  std::string state, participants, urgency, deadline;
  int count = 0;
  bool surrogate = false;
  // Adds the open states only while no state condition exists. A list with V before F therefore
  // keeps just the suspended-style test c.state = 'V', and repeated types do not add the list
  // twice.
  auto open = [&state] {
    if (state.empty()) state = kOpenStates;
  };
  for (char letter : letters) {
    switch (letter) {
      case 'F':
      case 'T':
        open();
        break;
      case 'M':
      case 'D':
      case 'G':
      case 'R': {
        // Letter M is stored as 'U' in the participant type column. D, G and R stand for
        // themselves.
        const std::string quoted = std::string("'") + (letter == 'M' ? 'U' : letter) + "'";
        // The first participant type also opens the state condition. Later ones just extend the
        // list, as state is no longer empty by then: M and G give "'U', 'G'" with count 2.
        if (count == 0) {
          participants = quoted;
          open();
        } else {
          participants += ", " + quoted;
        }
        ++count;
        break;
      }
      case 'S':
        open();
        surrogate = true;
        break;
      case 'U':
        // Assigned rather than appended, so naming the type twice still gives one condition.
        open();
        urgency = " AND c.urgent = 'T'";
        break;
      case 'V':
        state += " AND c.state = 'V'";
        break;
      case 'P':
        state += " AND c.state = 'P'";
        break;
      case 'O': {
        open();
        // Work-item times are stored as "YYYY/MM/DD hh:mm:ss" (UTC): the
        // bounds of today keep that form.
        char from[20] = {0};
        char to[20] = {0};
        // The stored form has fixed width and runs from year to second, so comparing it as text
        // follows time order. Both bounds are inclusive. Each buffer holds the 19 characters and a
        // terminator.
        uGetGMTOneDay(from, to);
        deadline = std::string(" AND c.deadlinedtime >= '") + from + "' and c.deadlinedtime <= '" + to + "'";
        break;
      }
      // Adds no SQL. The flag is raised but not cleared here, so the caller has to set its
      // starting value.
      case 'C':
        if (pbUseSP != nullptr) *pbUseSP = 1;
        break;
      case 'L':
        break;
      // Returning here leaves pOut as it was, because the text is appended only after all letters
      // have been handled.
      default:
        xERR(__FILE__, __LINE__, "Type(%c) is invalid. (%d)\n", letter, QZ_ERROR_INVALID_FILTERXML);
        return QZ_ERROR_INVALID_FILTERXML;
    }
  }
  std::string out = state;
  // With S in the list, surrogate items come in addition to the participant types; without it they
  // are shut out by issurrogater = 'F'. M and S give " AND (v.prtcptype = 'U' OR v.issurrogater =
  // 'T')". The parentheses stop the OR from loosening the conditions around it.
  if (count > 0 && surrogate) {
    out += count == 1 ? " AND (v.prtcptype = " + participants + " OR v.issurrogater = 'T')"
                      : " AND (v.prtcptype in (" + participants + ") OR v.issurrogater = 'T')";
  } else if (count > 0) {
    out += count == 1 ? " AND v.prtcptype = " + participants + " AND v.issurrogater = 'F'"
                      : " AND v.prtcptype in (" + participants + ") AND v.issurrogater = 'F'";
  } else if (surrogate) {
    out += " AND v.issurrogater = 'T'";
  }
  out += urgency + deadline;
  *pOut += out;
  return 0;
}

// The filter without its KEYRLVNTDATA elements, and the elements alone.
void SplitKeyVariables(const std::string& filter, std::string* pKeys, std::string* pVariables) {
  // Neither tag prefix includes the closing bracket, so an opening tag is found with its
  // attributes and both tags are taken out of the keys. From <A/><KEYRLVNTDATA NAME="x"
  // VALUE="y"/><B/> the keys become <A/><B/>, and the variables hold the middle element.
  const std::string open = std::string("<") + kKeyVariableTag;
  const std::string close = std::string("</") + kKeyVariableTag;
  std::size_t at = 0;
  for (;;) {
    std::size_t a = filter.find(open, at);
    std::size_t c = filter.find(close, at);
    // npos is the largest value, so min picks whichever tag comes first and gives npos only when
    // neither is left.
    std::size_t next = std::min(a, c);
    if (next == std::string::npos) {
      *pKeys += filter.substr(at);
      return;
    }
    *pKeys += filter.substr(at, next - at);
    const std::size_t end = filter.find('>', next);
    // A tag that is not closed ends the scan, and the text from that tag on goes to neither
    // output.
    if (end == std::string::npos) return;
    // A closing tag is dropped. Just the opening tags, which carry the attributes, are collected.
    if (next == a) *pVariables += filter.substr(a, end - a + 1);
    at = end + 1;
  }
}

// Writes name and value, each followed by a vertical tab: Region and North become
// "Region\vNorth\v". On an error pOut may already hold earlier pairs, so the caller must use it
// only when 0 is returned.
std::uint32_t KeyVariables(const std::string& elements, std::string* pOut) {
  if (elements.empty()) return 0;
  CQZFilters pairs(elements.c_str(), kKeyVariableTag);
  for (std::int32_t i = 0; i < pairs.GetCount(); ++i) {
    CQZFilter* f = pairs.GetAt(i);
    if (f->GetKey() == nullptr || f->GetValue() == nullptr) return LogInvalid();
    // A separator inside a name or value would shift every pair after it, so it is refused
    // together with pairs that are too long.
    if (std::strlen(f->GetKey()) + std::strlen(f->GetValue()) > kKeyPairMax || !qzquery::IsParamValue(f->GetKey()) ||
        !qzquery::IsParamValue(f->GetValue())) {
      return RefuseFilter("A KEYRLVNTDATA pair holds at most 254 characters and no separator");
    }
    *pOut += std::string(f->GetKey()) + '\v' + f->GetValue() + '\v';
  }
  return 0;
}

// SQLPARAMETERS: the values between '^' as the page's bound values.
std::uint32_t PageParameters(const char* szValue, PAGINATIONINFO* pPageInfo, CMFQueryWriter* w) {
  // Each '^' turns into one vertical tab and empty pieces keep their place: "10^^abc" becomes
  // "10\v\vabc", three values with the middle one empty.
  const std::string all = szValue;
  std::string joined;
  std::size_t start = 0;
  for (;;) {
    const std::size_t caret = all.find('^', start);
    const std::string piece = all.substr(start, caret == std::string::npos ? std::string::npos : caret - start);
    // The limit applies to each piece, not to the whole text.
    if (piece.size() > kSQLPieceMax || !qzquery::IsParamValue(piece.c_str())) {
      return RefuseFilter("An SQLPARAMETERS value holds at most 6144 characters and no separator");
    }
    if (caret == std::string::npos) {
      if (piece.empty()) {
        // 6145 is the limit of 6144 plus the terminator. An empty last piece is merely logged and
        // still counts as a value.
        xINFO(__FILE__, __LINE__,
              "DBG> cs24481: target buffer size = %u, remaining bytes on source = %u, bytes to copy = %u (no "
              "parameter supplied?)\n",
              6145u, 0u, 1u);
      } else if (GetDebugFlag(kQZSdbutDebugFlag)) {
        xDBG(1, __FILE__, __LINE__, "cs24481: target buffer size = %lu, remaining bytes on source = %lu, bytes to copy = %lu\n",
             6145UL, static_cast<unsigned long>(piece.size()), static_cast<unsigned long>(piece.size() + 1));
      }
      joined += piece;
      break;
    }
    joined += piece + '\v';
    start = caret + 1;
  }
  // One separator replaces another of the same length, so joined is as long as all and this size
  // is enough.
  char* text = static_cast<char*>(VyMalloc(static_cast<ULONG>(all.size() + 1)));
  if (text == nullptr) {
    xERR(__FILE__, __LINE__, "CMFQuery::MakeWorkitemQuery() = %d\n", QZ_INSUFFICIENT_MEMORY);
    return QZ_INSUFFICIENT_MEMORY;
  }
  std::memcpy(text, joined.c_str(), joined.size() + 1);
  // The old block is freed only once the new one exists, so running out of memory leaves the
  // page's parameters as they were.
  VyFree(pPageInfo->pszParam);
  pPageInfo->pszParam = text;
  if (!joined.empty()) pPageInfo->ulParamLen = static_cast<ULONG>(joined.size());
  w->SetClientParams(joined);
  return 0;
}

// A USERQUERY condition: one balanced expression, placed in parentheses so
// that it narrows the list and cannot lift the conditions before it. A
// leading AND of the client's text is dropped.
std::uint32_t UserCondition(const char* szValue, std::string* pOut) {
  std::string text = szValue;
  std::size_t i = text.find_first_not_of(" \t\r\n");
  // AND is dropped only as a whole word: "and (c.x = 1)" loses it, while "ANDROID = 1" is kept.
  // The comparison ignores case.
  if (i != std::string::npos && text.size() >= i + 3 && strncasecmp(text.c_str() + i, "AND", 3) == 0 &&
      (text.size() == i + 3 || !(qzquery::IsAsciiLetter(text[i + 3]) || qzquery::IsAsciiDigit(text[i + 3]) ||
                                  text[i + 3] == '_'))) {
    text = text.substr(i + 3);
  }
  // Catches a blank text as well as a lone "AND", which would otherwise leave empty parentheses in
  // the statement.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return RefuseFilter("USERQUERY holds no condition");
  // The check runs after the leading AND is gone, so it sees the very text that goes between the
  // parentheses.
  std::uint32_t rc = CPFQuery::CheckClientSQL(text.c_str(), false);
  if (rc != 0) return rc;
  *pOut += " AND (" + text + ")";
  return 0;
}

// A key whose sub-filter is its value (VARIABLE, APPDEFINITION,
// CUSTOMATTRIBUTE).
bool IsSubFilterKey(CQZFilter* f) {
  using K = qzquery::keys::WorkitemSearch::Key;
  // Such a key has no plain value. MakeWorkitemQuery uses this to let its null value through the
  // check that refuses all other keys without one.
  const K k = qzquery::keys::KeyOf<qzquery::keys::WorkitemSearch>(f->GetKey());
  return f->GetSubFilterXML() != nullptr && (k == K::kVARIABLE || k == K::kAPPDEFINITION || k == K::kCUSTOMATTRIBUTE);
}

// Borrowed pointers to the caller's outputs; nothing here is owned. MakeWorkitemQuery puts its own
// variables in place of a missing server ID, row limit, archive, query ID or sort key output. The
// user ID, columns, reserved-word, stored-procedure and page pointers may still be null and must
// be tested before use.
struct Outputs {
  const char* pszUserID;
  char* pszDestServerID;
  int* pbCheckRowCount;
  ULONG* pulMaxRowCount;
  int* pbCheckReservedWord;
  ULONG* pulIsArchive;
  ULONG* pulQueryID;
  char** ppszColumns;
  int* pbUseSP;
  char** ppszSortKey;
  PAGINATIONINFO* pPageInfo;
  CMFQueryWriter* w;
};

// Only TRUE has an effect. Any other value leaves the 0 set by MakeWorkitemQuery, and a later
// FALSE does not undo an earlier TRUE.
void SetArchive(const Outputs& o, const char* value) {
  if (EqualsNoCase(value, "TRUE")) {
    *o.pulIsArchive = 1;
    o.w->SetArchive(true);
  }
}

// Works in two steps: the loop gathers the keys in whatever order they come, then the parts go to
// the writer in the fixed order the queries expect. Adding to the writer's text inside the loop
// would make that order depend on the client.
std::uint32_t ExtendedForm(CQZFilters& filters, const Outputs& o) {
  CMFQueryWriter& w = *o.w;
  CPFQuery q(o.pszUserID);
  std::string typeList, userCond, defAct, defFolder, participant;
  char* rlvList = nullptr;
  ULONG rlvLen = 0;
  char* caList = nullptr;
  ULONG caLen = 0;
  ULONG queryID = 0;
  std::uint32_t rc = 0;
  // Errors set rc and leave the switch instead of returning, because rlvList and caList are freed
  // after the loop.
  for (std::int32_t i = 0; i < filters.GetCount() && rc == 0; ++i) {
    CQZFilter* f = filters.GetAt(i);
    const char* key = f->GetKey();
    const char* value = f->GetValue();
    using K = qzquery::keys::WorkitemSearch::Key;
    switch (qzquery::keys::KeyOf<qzquery::keys::WorkitemSearch>(key)) {
      case K::kFILTERTYPEEX:
        if (std::strlen(value) > kTypeListMax) {
          rc = RefuseFilter("FILTERTYPEEX holds at most 256 characters");
          break;
        }
        typeList = value;
        // The whole value has to match. Within a longer list this type does not select the
        // recallable query, and the ID stays 0.
        if (EqualsNoCase(value, "RECALLABLEWORKITEM")) queryID = kQueryRecallable;
        break;
      case K::kUSERQUERY:
        // The condition is appended, so several USERQUERY keys narrow the list together.
        rc = UserCondition(value, &userCond);
        break;
      case K::kDEFINITIONANDACTIVITY:
        defAct += value;
        break;
      case K::kPROCDEFFOLDERID:
        defFolder += value;
        break;
      case K::kCOLUMNS:
        if (o.ppszColumns != nullptr) {
          if (!qzquery::IsColumnNames(value, false)) {
            rc = RefuseFilter("COLUMNS takes column names and commas");
            break;
          }
          // A repeated key replaces the earlier one. The pointer must be null or a heap block when
          // the caller passes it in, since it is freed here.
          VyFree(*o.ppszColumns);
          *o.ppszColumns = nullptr;
          ULONG n = 0;
          rc = qzquery::AppendHeap(o.ppszColumns, &n, value);
        }
        break;
      case K::kISARCHIVE:
        SetArchive(o, value);
        break;
      case K::kMAXNUMOFROWS: {
        ULONG n = 0;
        // HARDLIMIT switches the row check off. A value that is zero or not a number changes
        // nothing, so the caller's own settings stay in force.
        if (EqualsNoCase(value, "HARDLIMIT")) {
          *o.pbCheckRowCount = 0;
          *o.pulMaxRowCount = 0;
          w.SetRowLimit(false, 0);
        } else if (qzquery::ReadUnsigned(value, &n) && n > 0) {
          *o.pbCheckRowCount = 1;
          *o.pulMaxRowCount = n;
          // The writer takes a signed 32-bit limit, so larger numbers are capped: for 3000000000
          // the caller's output keeps that number and the writer gets 2147483647.
          w.SetRowLimit(true, static_cast<std::int32_t>(n > 0x7FFFFFFFUL ? 0x7FFFFFFFUL : n));
        }
        break;
      }
      case K::kRLVNTDATALIST:
        if ((rc = q.MakeRlvntDataList(value, &rlvList, &rlvLen)) != 0) {
          xERR(__FILE__, __LINE__, "cPFQuery.MakeRlvntDataList() = %d\n", rc);
        }
        break;
      case K::kCUSTOMATTRIBUTELIST:
        if ((rc = q.MakeCustomAttributeList(true, value, &caList, &caLen)) != 0) {
          xERR(__FILE__, __LINE__, "cPFQuery.MakeCustomAttributeList() = %d\n", rc);
        }
        break;
      case K::kVARIABLE:
        // The search keys all build on the one q, and its script is read once after the loop.
        q.SetIsFirstAND(false);
        if ((rc = q.MakeVariableQuery(f->GetSubFilterXML())) != 0) {
          xERR(__FILE__, __LINE__, "cPFQuery.MakeVariableQuery() = %d\n", rc);
        }
        break;
      case K::kAPPDEFINITION:
        q.SetIsFirstAND(false);
        if ((rc = q.MakeAppDefinitionQuery(f->GetSubFilterXML())) != 0) {
          xERR(__FILE__, __LINE__, "cPFQuery.MakeAppDefinitionQuery() = %d\n", rc);
        }
        break;
      case K::kCUSTOMATTRIBUTE:
        q.SetIsFirstAND(false);
        if ((rc = q.MakeCustomAttributeQuery(f->GetSubFilterXML())) != 0) {
          xERR(__FILE__, __LINE__, "cPFQuery.MakeCustomAttributeQuery() = %d\n", rc);
        }
        break;
      case K::kUSERGROUPID:
        // Cuts without an error: "ABCDEFGHIJKL" searches for "ABCDEFGHIJ".
        participant = std::string(value).substr(0, kParticipantMax);
        break;
      case K::kSQL:
        if (o.pPageInfo != nullptr) {
          if ((rc = CPFQuery::CheckClientSQL(value, true)) != 0) break;
          // Starting from the present length makes a further SQL key continue the page's statement
          // instead of overwriting it.
          ULONG n = o.pPageInfo->pszSqlStmt ? static_cast<ULONG>(std::strlen(o.pPageInfo->pszSqlStmt)) : 0;
          if ((rc = qzquery::AppendHeap(&o.pPageInfo->pszSqlStmt, &n, value)) != 0) break;
          o.pPageInfo->ulSqlStmtLen = n;
          w.SetClientStatement(value);
        }
        if (o.pbCheckReservedWord != nullptr) *o.pbCheckReservedWord = 1;
        w.SetReservedWord(true);
        break;
      case K::kSQLPARAMETERS:
        if (o.pPageInfo != nullptr) rc = PageParameters(value, o.pPageInfo, &w);
        break;
      case K::kSORTKEY: {
        // The second argument admits ASC and DESC, which COLUMNS does not take.
        if (!qzquery::IsColumnNames(value, true)) {
          rc = RefuseFilter("SORTKEY takes column names, ASC, DESC and commas");
          break;
        }
        // MakeWorkitemQuery set this pointer to null before the forms run, so what is freed here
        // can only come from an earlier SORTKEY of the same filter. The last one wins.
        VyFree(*o.ppszSortKey);
        *o.ppszSortKey = nullptr;
        ULONG n = 0;
        rc = qzquery::AppendHeap(o.ppszSortKey, &n, value);
        break;
      }
      // Unlike in the other two forms, an unknown key is not ignored: it goes into the search and
      // can make the whole call fail.
      case K::kUnknown:
        // Any other key is a process field of the search.
        q.SetIsFirstAND(false);
        if ((rc = q.MakeProcessQuery(key, f->GetOperator(), value)) != 0) {
          xERR(__FILE__, __LINE__, "cPFQuery.MakeProcessQuery() = %d\n", rc);
        }
        break;
    }
  }
  std::string columns;
  if (rc == 0) {
    columns = std::string(rlvList ? rlvList : "") + (caList ? caList : "");
    // The columns are written even when empty. The conditions must be the second text part, and
    // leaving out the first would move them into its place.
    w.Text(columns);
    std::string cond;
    // Done after the loop, when the type list is known wherever it stood in the filter.
    rc = TypeConditions(typeList, o.pbUseSP, &cond);
    if (rc != 0) xERR(__FILE__, __LINE__, "CMFQuery::MakeWorkitemType() = %d\n", rc);
    w.Text(cond);
  }
  VyFree(rlvList);
  VyFree(caList);
  // Returning is possible from here on, as both lists have been freed.
  if (rc != 0) return rc;
  // When the page brings its own statement, the participant, USERQUERY, definition and search
  // conditions below are not added. The columns and type conditions have been written by then.
  const bool pageSQL = o.pPageInfo != nullptr && o.pPageInfo->pszSqlStmt != nullptr && o.pPageInfo->pszSqlStmt[0];
  if (pageSQL) {
    *o.pulQueryID = queryID;
    w.SetQueryID(queryID);
    return 0;
  }
  // The ID stands inside an SQL literal, so it has to pass through Quoted first.
  if (!participant.empty()) w.AppendText(" AND c.prtcp = '" + Quoted(participant.c_str()) + "'");
  if (!typeList.empty()) {
    // A user condition takes precedence: DEFINITIONANDACTIVITY is then left out, together with its
    // folder list.
    if (!userCond.empty()) {
      w.AppendText(userCond);
      w.SetClientSQL();
    } else if (!defAct.empty()) {
      std::string text;
      if (!defFolder.empty()) {
        // The list goes into the SQL unquoted, so anything but numbers in parentheses is refused.
        if (!qzquery::IsParenNumberList(defFolder.c_str())) return RefuseFilter("PROCDEFFOLDERID takes (n, n, ...)");
        // One parenthesis is left open on purpose. It is closed after the definition conditions,
        // so that folder and definitions form one group; the two places must be changed together.
        text = " AND ((a.orgprocdefid in (select orgprocdefid from procdef d where d.fldrid in " + defFolder + ")) ";
      }
      char* heap = nullptr;
      ULONG len = 0;
      rc = CMFQuery::MakeDefinitionAndActivityQuery(!defFolder.empty(), defAct.c_str(), &heap, &len);
      if (rc == 0) text += heap ? heap : "";
      // Freed before rc is looked at, so the error path releases it too.
      VyFree(heap);
      if (rc != 0) return rc;
      if (!defFolder.empty()) text += ") ";
      w.AppendText(text);
    }
  }
  // A null script means that no search key produced a condition, and then no extra tables are set
  // either.
  if (q.GetScript() != nullptr) {
    w.AppendText(q.GetScript());
    if (q.GetFromQuery() != nullptr) w.SetFrom(q.GetFromQuery(), 1);
  }
  if (queryID == kQueryRecallable) {
    // The values must follow the texts, so they are added after the last AppendText.
    w.Value(kRecallValue);
    w.Value(kRecallParticipant);
    if (*o.ppszSortKey != nullptr && (*o.ppszSortKey)[0] != '\0') queryID = kQueryRecallableSorted;
  }
  if (o.pbCheckReservedWord != nullptr) *o.pbCheckReservedWord = q.IsReservedWord() ? 1 : 0;
  w.SetReservedWord(q.IsReservedWord());
  *o.pulQueryID = queryID;
  w.SetQueryID(queryID);
  return 0;
}

// The query is chosen after the loop, so FILTERTYPE and PARTICIPANTID may come in either order. An
// unknown type is no error: it leaves the query ID at 0.
std::uint32_t ParticipantForm(CQZFilters& filters, const Outputs& o) {
  CMFQueryWriter& w = *o.w;
  std::string type, participant;
  for (std::int32_t i = 0; i < filters.GetCount(); ++i) {
    CQZFilter* f = filters.GetAt(i);
    const char* key = f->GetKey();
    const char* value = f->GetValue();
    using K = qzquery::keys::WorkitemsOfParticipant::Key;
    switch (qzquery::keys::KeyOf<qzquery::keys::WorkitemsOfParticipant>(key)) {
      case K::kFILTERTYPE:
        if (std::strlen(value) > kTypeListMax) return RefuseFilter("FILTERTYPE holds at most 256 characters");
        type = value;
        break;
      case K::kPARTICIPANTID:
        if (std::strlen(value) > kParticipantMax || !qzquery::IsParamValue(value)) {
          return RefuseFilter("PARTICIPANTID holds at most 10 characters");
        }
        participant = value;
        break;
      case K::kISARCHIVE:
        SetArchive(o, value);
        break;
      case K::kUnknown:
        break;
    }
  }
  // The caller's flag and the writer's must agree, so both are set in one place.
  auto reserved = [&] {
    if (o.pbCheckReservedWord != nullptr) *o.pbCheckReservedWord = 1;
    w.SetReservedWord(true);
  };
  ULONG queryID = 0;
  // Uses the calling user's ID and ignores any PARTICIPANTID. A null user ID is bound as an empty
  // value.
  if (EqualsNoCase(type.c_str(), "SELFWORKITEM")) {
    w.Value(o.pszUserID ? o.pszUserID : "");
    queryID = kQueryWitemsOfMember;
    reserved();
  } else if (!participant.empty()) {
    if (EqualsNoCase(type.c_str(), "HUMANWORKITEM")) {
      w.Value(participant);
      queryID = kQueryWitemsOfMember;
      reserved();
    } else if (EqualsNoCase(type.c_str(), "USERGROUPWORKITEM") || EqualsNoCase(type.c_str(), "DEPARTMENTWORKITEM") ||
               EqualsNoCase(type.c_str(), "ROLEGROUPWORKITEM")) {
      // The letter is bound first and the participant second. The letters are the ones
      // TypeConditions compares with v.prtcptype.
      w.Value(EqualsNoCase(type.c_str(), "USERGROUPWORKITEM")    ? "G"
              : EqualsNoCase(type.c_str(), "DEPARTMENTWORKITEM") ? "D"
                                                                 : "R");
      w.Value(participant);
      queryID = kQueryWitemsOfGroup;
    } else if (EqualsNoCase(type.c_str(), "RECALLABLEWORKITEM")) {
      // The two empty texts hold the places of the columns and conditions that ExtendedForm writes
      // for this same query. Without them the values would move up.
      w.Text("");
      w.Text("");
      w.Value(kRecallValue);
      w.Value(kRecallParticipant);
      queryID = kQueryRecallable;
    }
  }
  // A query ID of 0 reaches the caller as the sign that no query was picked, while the writer is
  // not told.
  if (queryID != 0) w.SetQueryID(queryID);
  *o.pulQueryID = queryID;
  return 0;
}

std::uint32_t SingleProcessForm(CQZFilters& filters, const Outputs& o) {
  CMFQueryWriter& w = *o.w;
  ULONG process = 0, witem = 0, activity = 0;
  // Flags of their own are needed because a sequence of 0 is accepted as a real value, whereas a
  // process ID of 0 counts as missing.
  bool bWitem = false, bActivity = false;
  for (std::int32_t i = 0; i < filters.GetCount(); ++i) {
    CQZFilter* f = filters.GetAt(i);
    const char* key = f->GetKey();
    const char* value = f->GetValue();
    using K = qzquery::keys::WorkitemsOfInstance::Key;
    switch (qzquery::keys::KeyOf<qzquery::keys::WorkitemsOfInstance>(key)) {
      case K::kSERVERID:
        // CopyFits fills the caller's buffer directly, so the server ID is already in place when
        // it is bound further down.
        if (!qzquery::IsParamValue(value) || !qzquery::CopyFits(o.pszDestServerID, QZ_WITEM_SERVERID_SIZE, value)) {
          return RefuseFilter("SERVERID holds at most 10 characters");
        }
        break;
      case K::kPROCESSID:
        // The cast keeps the low 32 bits: -1 becomes 4294967295 even where ULONG is wider.
        process = static_cast<std::uint32_t>(f->GetLongValue());
        break;
      case K::kWORKITEMSEQUENCE:
        witem = static_cast<std::uint32_t>(f->GetLongValue());
        bWitem = true;
        break;
      case K::kACTIVITYSEQUENCE:
        activity = static_cast<std::uint32_t>(f->GetLongValue());
        bActivity = true;
        break;
      case K::kISARCHIVE:
        SetArchive(o, value);
        break;
      case K::kUnknown:
        break;
    }
  }
  // An incomplete key is no error: nothing is bound and the query ID stays 0. The buffer is read
  // even when no SERVERID came, so a caller must pass it in as a terminated string.
  if (o.pszDestServerID[0] == '\0' || process == 0) return 0;
  w.Value(o.pszDestServerID);
  w.Value(std::to_string(process));
  ULONG queryID = kQueryWitemsOfProcess;
  // The work-item sequence wins over the activity sequence. Server S1, process 7 and work item 3
  // bind "S1", "7", "3" and select 50119; without either sequence the first two values select
  // 50086.
  if (bWitem) {
    w.Value(std::to_string(witem));
    if (o.pbCheckReservedWord != nullptr) *o.pbCheckReservedWord = 1;
    w.SetReservedWord(true);
    queryID = kQueryWitemByID;
  } else if (bActivity) {
    w.Value(std::to_string(activity));
    queryID = kQueryWitemsOfActivity;
  }
  w.SetQueryID(queryID);
  *o.pulQueryID = queryID;
  return 0;
}

}  // namespace

// The type conditions on their own, appended to the caller's text. A null list is treated as an
// empty one, and no exception leaves the function.
std::uint32_t CMFQuery::MakeWorkitemType(const char* pszTypeList, int* pbUseSP, char** ppszParam,
                                         ULONG* pulParamLen) {
  try {
    std::string out;
    std::uint32_t rc = TypeConditions(pszTypeList ? pszTypeList : "", pbUseSP, &out);
    if (rc != 0) return rc;
    return qzquery::AppendHeap(ppszParam, pulParamLen, out);
  } catch (...) {
    QZ_LOG_CODE(QZ_ERROR_UNHANDLED_EXCEPTION);
    return QZ_ERROR_UNHANDLED_EXCEPTION;
  }
}

// Splits off the key variables, checks all keys, lets one of three forms fill the writer, and then
// joins the writer's parts into ppszParam. The sort key pointer is overwritten without being
// freed, so a caller must not pass in one that still owns memory.
std::uint32_t CMFQuery::MakeWorkitemQuery(const char* pszUserID, const char* /*pszServerID*/,
                                          const char* pszFilterXML, char* pszDestServerID, int* pbCheckRowCount,
                                          ULONG* pulMaxRowCount, int* pbCheckReservedWord, ULONG* pulIsArchive,
                                          ULONG* pulQueryID, char** ppszColumns, char** ppszParam,
                                          ULONG* pulParamLen, int* pbUseSP, char** ppszKeyRlvntData,
                                          char** ppszSortKey, PAGINATIONINFO* pPageInfo, CMFQueryParts* pParts) {
  const int dbg = GetDebugFlag(kQZSdbutDebugFlag);
  if (dbg) xDBG(dbg, __FILE__, __LINE__, "CMFQuery::MakeWorkitemQuery() START\n");
  std::uint32_t rc = 0;
  CMFQueryWriter w(pParts);
  // Outputs the caller did not give are kept here and dropped.
  char ownDest[QZ_WITEM_SERVERID_SIZE] = {0};
  int ownCheck = 0;
  ULONG ownMax = 0, ownArchive = 0, ownQueryID = 0, ownParamLen = 0;
  char* ownParam = nullptr;
  char* ownSortKey = nullptr;
  if (pszDestServerID == nullptr) pszDestServerID = ownDest;
  if (pbCheckRowCount == nullptr) pbCheckRowCount = &ownCheck;
  if (pulMaxRowCount == nullptr) pulMaxRowCount = &ownMax;
  if (pulIsArchive == nullptr) pulIsArchive = &ownArchive;
  if (pulQueryID == nullptr) pulQueryID = &ownQueryID;
  // The text and its length belong together. If either pointer is missing, both go to local
  // variables and the one the caller did give is not touched.
  if (ppszParam == nullptr || pulParamLen == nullptr) {
    ppszParam = &ownParam;
    pulParamLen = &ownParamLen;
  }
  if (ppszSortKey == nullptr) ppszSortKey = &ownSortKey;
  try {
    if (pszFilterXML == nullptr || pszFilterXML[0] == '\0') {
      rc = LogInvalid();
    } else {
      std::string keys, variables;
      // This has to come before the filter is parsed: left in, the elements would reach
      // ExtendedForm as unknown keys and be taken for process fields.
      SplitKeyVariables(pszFilterXML, &keys, &variables);
      CQZFilters filters(keys.c_str());
      *pulQueryID = 0;
      *pulIsArchive = 0;
      *ppszSortKey = nullptr;
      // All keys are checked before a form runs, because the forms measure and compare values
      // without testing for null.
      for (std::int32_t i = 0; i < filters.GetCount() && rc == 0; ++i) {
        CQZFilter* f = filters.GetAt(i);
        if (f->GetKey() == nullptr || (f->GetValue() == nullptr && !IsSubFilterKey(f))) rc = LogInvalid();
      }
      const Outputs o{pszUserID,      pszDestServerID, pbCheckRowCount, pulMaxRowCount, pbCheckReservedWord,
                      pulIsArchive,   pulQueryID,      ppszColumns,     pbUseSP,        ppszSortKey,
                      pPageInfo,      &w};
      if (rc == 0) {
        using qzquery::keys::NameOf;
        // FILTERTYPEEX comes before FILTERTYPE when a filter has both. A filter with neither is
        // read as the list of a single process.
        if (filters.GetAt(NameOf<qzquery::keys::WorkitemSearch>(qzquery::keys::WorkitemSearch::Key::kFILTERTYPEEX)) !=
            nullptr) {
          rc = ExtendedForm(filters, o);
        } else if (filters.GetAt(NameOf<qzquery::keys::WorkitemsOfParticipant>(
                       qzquery::keys::WorkitemsOfParticipant::Key::kFILTERTYPE)) != nullptr) {
          rc = ParticipantForm(filters, o);
        } else {
          rc = SingleProcessForm(filters, o);
        }
      }
      // Runs after a failed form too, so ppszParam may hold text although an error is returned,
      // and the caller has to free it in both cases. A failure here does not replace the earlier
      // code.
      if (w.PartCount() > 0) {
        if (std::uint32_t r = qzquery::AppendHeap(ppszParam, pulParamLen, w.Parts().Joined()); r != 0 && rc == 0) {
          rc = r;
        }
      }
      if (rc == 0 && ppszKeyRlvntData != nullptr) {
        std::string pairs;
        rc = KeyVariables(variables, &pairs);
        if (rc == 0 && !pairs.empty()) {
          // Counting from the present length appends the pairs to what the caller's string already
          // holds.
          ULONG n = *ppszKeyRlvntData ? static_cast<ULONG>(std::strlen(*ppszKeyRlvntData)) : 0;
          rc = qzquery::AppendHeap(ppszKeyRlvntData, &n, pairs);
        }
      }
    }
  } catch (...) {
    // Outputs filled before the exception keep their values, so a caller should free what it
    // received even after this code.
    QZ_LOG_CODE(QZ_ERROR_UNHANDLED_EXCEPTION);
    rc = QZ_ERROR_UNHANDLED_EXCEPTION;
  }
  // Releases what was built for outputs the caller did not ask for. Both pointers are null when
  // the caller supplied its own.
  VyFree(ownParam);
  VyFree(ownSortKey);
  if (dbg) xDBG(dbg, __FILE__, __LINE__, "CMFQuery::MakeWorkitemQuery() END = %d\n", rc);
  return rc;
}
