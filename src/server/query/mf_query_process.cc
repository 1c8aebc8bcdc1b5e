// Builders that know the process table and the process and work-item
// states: the process field map, the WHERE conditions of process filters,
// self-completed searches, work-item type letters, the running-state test
// and the definition-and-activity condition of the work-item lists.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/runtime/qzerror.h"
#include "server/query/mf_query.h"
#include "server/query/mf_query_internal.h"

using namespace qzquery::mf;  // NOLINT
using qzquery::EqualsNoCase;

namespace {

// Turns filter XML for processes into SQL condition text over alias a. MakeWhereString walks the
// entries in order, takes column and type from GetFieldName and the operator from GetOperator,
// lets FieldCondition check and write the value, and joins the results with "and". Its nSelfSearch
// argument is compared with codes that IsSearchSelfComplete also returns. The
// definition-and-activity condition comes from a small scanner whose steps hand a position on from
// one to the next, with the text length standing for "not found". The tables at file level are
// constant.
struct ProcessField {
  const char* property;
  const char* field;
  // Decides how FieldCondition treats the value: numbers are written bare after a digit check, the
  // other types between quotes.
  int type;
};

// The process properties of record QZPROCESS; alias a is the process table.
constexpr ProcessField kProcessFields[] = {
    {"ID", "a.procid", QZ_MF_FIELD_NUMBER},
    {"NAME", "a.name", QZ_MF_FIELD_TEXT},
    {"SERVERID", "a.svrid", QZ_MF_FIELD_TEXT},
    {"VERSION", "a.ver", QZ_MF_FIELD_TEXT},
    {"COMMENTCOUNT", "a.cmntcnt", QZ_MF_FIELD_NUMBER},
    {"ATTACHMENTCOUNT", "a.attachcnt", QZ_MF_FIELD_NUMBER},
    {"INITIATORID", "a.creator", QZ_MF_FIELD_TEXT},
    {"INITIATORDEPTID", "a.creator", QZ_MF_FIELD_TEXT},
    {"INITIATORNAME", "a.creatorname", QZ_MF_FIELD_TEXT},
    {"DESCRIPTION", "a.dscpt", QZ_MF_FIELD_TEXT},
    {"URGENCY", "a.urgent", QZ_MF_FIELD_TEXT},
    {"PASSWORDFLAG", "a.passwdflag", QZ_MF_FIELD_TEXT},
    {"CREATIONDATE", "a.creationdtime", QZ_MF_FIELD_DATE},
    {"COMPLETIONDATE", "a.cmpltdtime", QZ_MF_FIELD_DATE},
    {"DEADLINE", "a.deadlinedtime", QZ_MF_FIELD_DATE},
    {"PRESERVERID", "a.presvrid", QZ_MF_FIELD_TEXT},
    {"PREPROCDEFID", "a.orgprocdefid", QZ_MF_FIELD_NUMBER},
    {"PREPROCDEFVER", "a.preprocdefid", QZ_MF_FIELD_NUMBER},
    {"STATE", "a.state", QZ_MF_FIELD_TEXT},
    {"FOLDERID", "a.instfldrid", QZ_MF_FIELD_NUMBER},
    {"CHECKOUTUSERID", "a.checkoutusr", QZ_MF_FIELD_TEXT},
    {"PROCESSDEFINITIONNAME", "a.preprocdefname", QZ_MF_FIELD_TEXT},
    {"SUBPROCESSTYPE", "a.subproctype", QZ_MF_FIELD_TEXT},
    {"FOLDERNAME", "a.foldername", QZ_MF_FIELD_TEXT},
    {"ARCHIVEFOLDERNAME", "a.archivefldrname", QZ_MF_FIELD_TEXT},
    {"ARCHIVEFOLDERID", "a.archivefldrid", QZ_MF_FIELD_NUMBER},
    {"MODIFICATIONDATE", "a.modifydtime", QZ_MF_FIELD_DATE},
    {"MODIFIER", "a.modifier", QZ_MF_FIELD_TEXT},
    {"CUSTOMID", "a.customid", QZ_MF_FIELD_TEXT},
};

// Compared by exact letter in IsRunningInstance. kSelfInstStates spells out the same seven letters
// as SQL, so a change to one set has to be weighed for the other.
constexpr const char* kRunningStates = "NRSJEVD";
constexpr const char* kSelfInstStates = "a.state in ('N','R','S','J','E','V','D')";
// Shares no letter with kSelfInstStates, so a process row can meet only one of the two conditions.
constexpr const char* kSelfArchStates = "a.state in ('A','T','C')";

// The letter 0 means "no such type" in GetWorkitemType, so no entry may use it.
struct TypeLetter {
  const char* name;
  char letter;
};

// Each letter stands for one name only; keep it so when adding an entry. Letters such as R, S and
// D also occur as process states above, but the two sets are looked up separately.
constexpr TypeLetter kWorkitemTypes[] = {
    {"ALLFOLDER", 'F'},         {"MYFOLDER", 'M'},          {"MYDEPARTMENTFOLDER", 'D'},
    {"MYUSERGROUPFOLDER", 'G'}, {"MYROLEGROUPFOLDER", 'R'}, {"MYDELEGATERFOLDER", 'S'},
    {"ALLTYPE", 'T'},           {"URGENTTYPE", 'U'},        {"OVERDUETYPE", 'V'},
    {"PARTIALTYPE", 'P'},       {"TODAYDEADLINETYPE", 'O'}, {"GetWorkitemBySP", 'C'},
    {"RECALLABLEWORKITEM", 'L'},
};

// "(1, 2)": numbers in parentheses.
bool IsParenNumberList(const char* value) {
  if (value == nullptr) return false;
  std::string s = value;
  const std::size_t open = s.find_first_not_of(" \t");
  const std::size_t close = s.find_last_not_of(" \t");
  // The test on close refuses "()", where close is open + 1. For "(1, 2)" open is 0 and close is
  // 5, so the four characters "1, 2" go on to IsNumberList.
  if (open == std::string::npos || s[open] != '(' || s[close] != ')' || close <= open + 1) return false;
  return IsNumberList(s.substr(open + 1, close - open - 1).c_str());
}

// One condition of MakeWhereString for a mapped field.
std::uint32_t FieldCondition(const char* field, int type, const std::string& op, const char* value,
                             std::string* out) {
  // The SQL gets the fixed word NULL, not the client's spelling: "null" with the operator "is not"
  // on a.modifier gives "a.modifier is not NULL".
  if (op == "is" || op == "is not") {
    if (!EqualsNoCase(value, "NULL")) return FailWhy(QZ_ERROR_INVALID_FILTERXML, "IS and ISNOT take NULL\n");
    *out = std::string(field) + " " + op + " NULL";
    return 0;
  }
  if (op == "in") {
    // The list is copied into the SQL as it stands, parentheses included, so its whole form must
    // be checked first. Text and date fields both take quoted literals.
    const bool ok = type == QZ_MF_FIELD_NUMBER ? IsParenNumberList(value) : IsQuotedLiteralList(value, true);
    if (!ok) return FailWhy(QZ_ERROR_INVALID_FILTERXML, "IN takes a list in parentheses\n");
    *out = std::string(field) + " in " + value;
    return 0;
  }
  // A number is written without quotes, which is why it must consist of digits. The other types
  // fall through to the quoted form below, where Q doubles quote marks: O'Neil becomes 'O''Neil'.
  if (type == QZ_MF_FIELD_NUMBER) {
    if (!IsDigits(value)) return FailWhy(QZ_ERROR_INVALID_FILTERXML, "A number field takes digits\n");
    *out = std::string(field) + " " + op + " " + value;
    return 0;
  }
  *out = std::string(field) + " " + op + " '" + Q(value) + "'";
  return 0;
}

}  // namespace

// Looks a property up without regard to case. The outputs are written only when a table entry
// matches, so callers preset them; either output pointer may be null.
std::uint32_t CMFQuery::GetFieldName(const char* szRecordName, const char* szPropertyName, int* pnFieldType,
                                     char* szFieldName) {
  if (!EqualsNoCase(szRecordName, "QZPROCESS")) return Fail(E_INVALIDFILTERTABLENAME);
  // These two names are valid but have no column. Success with untouched outputs tells the caller
  // so.
  if (EqualsNoCase(szPropertyName, "DEFTOTYPE") || EqualsNoCase(szPropertyName, "ISARCHIVE")) return 0;
  for (const ProcessField& f : kProcessFields) {
    if (EqualsNoCase(f.property, szPropertyName)) {
      if (pnFieldType != nullptr) *pnFieldType = f.type;
      // The bound is the constant, not a size the caller passes, so szFieldName must have room for
      // QZ_MF_OPERATOR_SIZE characters.
      if (szFieldName != nullptr) std::snprintf(szFieldName, QZ_MF_OPERATOR_SIZE, "%s", f.field);
      return 0;
    }
  }
  return Fail(E_INVALIDFILTERFIELDNAME);
}

// A stricter entrance to MakeWhereString: an empty filter is an error here, while MakeWhereString
// takes a null filter as nothing to do.
std::uint32_t CMFQuery::MakeSQLQueryString(const char* szFilterXML, int nSelfSearch, char** ppszWhere,
                                           ULONG* pulWhereLen, char* szFrom, std::size_t ulFromSize,
                                           char* /*szColumns*/) {
  if (IsEmpty(szFilterXML)) return Fail(QZ_ERROR_INVALID_FILTERXML);
  // Two characters are the least that hold the blank and its terminator written below.
  if (ppszWhere == nullptr || pulWhereLen == nullptr || szFrom == nullptr || ulFromSize < 2) {
    return Fail(E_INVALIDARGUMENT);
  }
  szFrom[0] = ' ';
  szFrom[1] = '\0';
  return MakeWhereString(szFilterXML, nSelfSearch, ppszWhere, pulWhereLen, szFrom, ulFromSize);
}

// Builds the whole condition in a local string and hands it over only when every entry has passed,
// so a refused filter adds nothing to the caller's text. The order of entries matters: EXTINFO
// changes how the folder and server entries after it are written.
std::uint32_t CMFQuery::MakeWhereString(const char* szFilterXML, int nSelfSearch, char** ppszWhere,
                                        ULONG* pulWhereLen, char* /*szFrom*/, std::size_t /*ulFromSize*/) {
  return Guard([&]() -> std::uint32_t {
    if (szFilterXML == nullptr) return 0;
    CQZFilters filters(szFilterXML);
    std::string where;
    bool self = false;
    // Joins conditions of this call only. Text already in ppszWhere gets no "and" before the new
    // part; a caller that appends must supply it.
    auto add = [&where](const std::string& cond) {
      if (!where.empty()) where += " and ";
      where += cond;
    };
    const char* record = filters.GetRecordName();
    std::uint32_t rc = Walk(filters, true, [&](const char* key, const CQZFilter& f) -> std::uint32_t {
      const char* value = f.GetValue();
      // Left out before its operator is looked at, unlike DEFTOTYPE further down, whose operator
      // must still be a valid one.
      if (EqualsNoCase(key, "ISARCHIVE")) return 0;
      if (EqualsNoCase(key, "EXTINFO")) {
        const char* states = EqualsNoCase(value, "SELFCOMPLETEDINST")   ? kSelfInstStates
                             : EqualsNoCase(value, "SELFCOMPLETEDARCH") ? kSelfArchStates
                                                                        : nullptr;
        if (states == nullptr) return Fail(E_INVALIDFILTERFIELDNAME);
        // With the two MORE codes the state condition is left out, but self is set all the same,
        // so a later FOLDERID of 5 still becomes "a.instfldrid in (5)".
        if (nSelfSearch != QZ_SELF_ARCH_MORE && nSelfSearch != QZ_SELF_INST_MORE) add(states);
        self = true;
        return 0;
      }
      int type = QZ_MF_FIELD_TEXT;
      char field[QZ_MF_OPERATOR_SIZE] = {0};
      char op[QZ_MF_OPERATOR_SIZE] = {0};
      if (std::uint32_t r = GetFieldName(record, key, &type, field); r != 0) return r;
      if (std::uint32_t r = GetOperator(f.GetOperator(), type, op); r != 0) return r;
      if (EqualsNoCase(key, "DEFTOTYPE")) return 0;
      // After EXTINFO a folder value may be a list: "7, 8" becomes "in (7, 8)". The entry's
      // operator has been checked above but is not written.
      if (self && (EqualsNoCase(key, "FOLDERID") || EqualsNoCase(key, "ARCHIVEFOLDERID"))) {
        if (!IsNumberList(value)) return FailWhy(QZ_ERROR_INVALID_FILTERXML, "A folder list takes numbers\n");
        add(std::string(field) + " in (" + value + ")");
        return 0;
      }
      // No condition for the server in this form; GetSelfCompletedQueryString puts the server id
      // into its parameter text instead.
      if (self && EqualsNoCase(key, "SERVERID")) return 0;
      // The column holds the creator while the value is a department, so the match goes through
      // the member table.
      if (EqualsNoCase(key, "INITIATORDEPTID")) {
        add(std::string(field) + " in (select memberid from member where deptid = '" + Q(value) + "')");
        return 0;
      }
      std::string cond;
      if (std::uint32_t r = FieldCondition(field, type, op, value, &cond); r != 0) return r;
      add(cond);
      return 0;
    });
    if (rc != 0) return rc;
    // Checked on the joined text, so a marker that arises where two pieces meet is found as well,
    // and before PutHeap, so the caller's text stays as it was.
    if (FormsMarker(where)) return FailWhy(QZ_ERROR_INVALID_FILTERXML, "A value forms a value marker\n");
    return PutHeap(where, ppszWhere, pulWhereLen);
  });
}

// Collects flags over all entries before deciding, so here their order does not matter. Errors
// come back through the same int as the QZ_SELF codes, and callers must tell them apart.
int CMFQuery::IsSearchSelfComplete(const char* szFilterXML) {
  try {
    if (IsEmpty(szFilterXML)) return QZ_SELF_NONE;
    CQZFilters filters(szFilterXML);
    bool server = false, folder = false, archiveFolder = false, inst = false, arch = false, more = false;
    for (std::int32_t i = 0; i < filters.GetCount(); ++i) {
      CQZFilter* f = filters.GetAt(i);
      if (f == nullptr || f->GetKey() == nullptr) return static_cast<int>(Fail(QZ_ERROR_INVALID_FILTERXML));
      const char* key = f->GetKey();
      if (EqualsNoCase(key, "SERVERID")) {
        server = true;
      } else if (EqualsNoCase(key, "FOLDERID")) {
        folder = true;
      } else if (EqualsNoCase(key, "ARCHIVEFOLDERID")) {
        archiveFolder = true;
      } else if (EqualsNoCase(key, "EXTINFO")) {
        if (EqualsNoCase(f->GetValue(), "SELFCOMPLETEDINST")) inst = true;
        if (EqualsNoCase(f->GetValue(), "SELFCOMPLETEDARCH")) arch = true;
      } else {
        // Any key not named above counts, even ISARCHIVE, for which MakeWhereString writes no
        // condition.
        more = true;
      }
    }
    if (!server) return QZ_SELF_NONE;
    // Folder key and EXTINFO value must belong together: FOLDERID with SELFCOMPLETEDARCH ends in
    // QZ_SELF_NONE. When both pairs are present, this one wins.
    if (folder && inst) return more ? QZ_SELF_INST_MORE : QZ_SELF_INST_ONLY;
    if (archiveFolder && arch) return more ? QZ_SELF_ARCH_MORE : QZ_SELF_ARCH_ONLY;
    return QZ_SELF_NONE;
  } catch (...) {
    return static_cast<int>(Fail(QZ_ERROR_UNHANDLED_EXCEPTION));
  }
}

// Fills szParams with server, folder and user in this fixed order, joined by the character 11.
std::uint32_t CMFQuery::GetSelfCompletedQueryString(const char* szFilterXML, char* szParams, ULONG ulParamsSize,
                                                    char* szColumns, const char* szUserID) {
  return Guard([&]() -> std::uint32_t {
    if (IsEmpty(szFilterXML)) return Fail(QZ_ERROR_INVALID_FILTERXML);
    if (szParams == nullptr) return Fail(E_INVALIDARGUMENT);
    CQZFilters filters(szFilterXML);
    std::string server, folder, columns;
    bool haveColumns = false;
    std::uint32_t rc = Walk(filters, true, [&](const char* key, const CQZFilter& f) -> std::uint32_t {
      if (EqualsNoCase(key, "SERVERID")) {
        server = Cut(f.GetValue(), 10);
      } else if (EqualsNoCase(key, "FOLDERID") || EqualsNoCase(key, "ARCHIVEFOLDERID")) {
        // Both folder keys share one place, so the later entry wins.
        folder = Cut(f.GetValue(), 10);
      } else if (EqualsNoCase(key, "COLUMNS")) {
        // Column names are SQL text and not a value, so their form is checked, on the full text
        // before it is cut.
        if (!IsColumnList(f.GetValue(), false)) return FailWhy(QZ_ERROR_INVALID_FILTERXML, "COLUMNS\n");
        columns = Cut(f.GetValue(), QZ_MF_TEXT_SIZE - 1);
        haveColumns = true;
      }
      return 0;
    });
    if (rc != 0) return rc;
    std::string params;
    // A missing entry leaves its place empty instead of moving the others up: with neither server
    // nor folder the text begins with two separators.
    if ((rc = Join({server, folder, Cut(szUserID, 10)}, &params)) != 0) return rc;
    if ((rc = PutFixed(params, szParams, ulParamsSize)) != 0) return rc;
    // Written last, once the parameters have fitted. Without a COLUMNS entry the caller's
    // szColumns stays unchanged.
    if (haveColumns && szColumns != nullptr) PutHolder(szColumns, QZ_MF_TEXT_SIZE, columns);
    return 0;
  });
}

char CMFQuery::GetWorkitemType(const char* szTypeName) {
  if (szTypeName == nullptr) return 0;
  // The cut comes before the trimming, so leading blanks use up part of the 255 characters.
  std::string name = Cut(szTypeName, 255);
  const std::size_t first = name.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return 0;
  name = name.substr(first, name.find_last_not_of(" \t\r\n") - first + 1);
  for (const TypeLetter& t : kWorkitemTypes) {
    if (EqualsNoCase(t.name, name.c_str())) return t.letter;
  }
  return 0;
}

// Returns 0 for null, 1 for a running state and 2 for the rest, so a plain truth test on the
// result does not mean "running".
int CMFQuery::IsRunningInstance(const char* szState) {
  if (szState == nullptr) return 0;
  // strchr also finds the terminating zero, so without the first test an empty state would count
  // as running. Only the first letter is read.
  return szState[0] != '\0' && std::strchr(kRunningStates, szState[0]) != nullptr ? 1 : 2;
}

// ---- definition-and-activity condition -------------------------------------

namespace {

bool IsScanned(char c) { return qzquery::IsAsciiDigit(c) || c == ',' || c == '{' || c == '}'; }

}  // namespace

// Passes over more than blanks: letters and signs are skipped too, until a digit, comma or brace.
// Returns ulLength when none is left.
ULONG CMFQuery::SkipWhiteSpace(const char* szText, ULONG ulLength, ULONG ulPos) {
  while (ulPos < ulLength && !IsScanned(szText[ulPos])) ++ulPos;
  return ulPos;
}

// Returns the position after the mark, or ulLength when another scanned character comes first. A
// mark that is the last character gives ulLength as well.
ULONG CMFQuery::GetMark(char cMark, const char* szText, ULONG ulLength, ULONG ulPos) {
  ulPos = SkipWhiteSpace(szText, ulLength, ulPos);
  if (ulPos < ulLength && szText[ulPos] == cMark) return ulPos + 1;
  return ulLength;
}

// szID needs 64 characters: up to 63 digits and the terminator. No digits gives an empty szID.
ULONG CMFQuery::GetDefinitionID(const char* szText, ULONG ulLength, ULONG ulPos, char* szID) {
  ulPos = SkipWhiteSpace(szText, ulLength, ulPos);
  ULONG n = 0;
  while (ulPos < ulLength && qzquery::IsAsciiDigit(szText[ulPos]) && n < 63) szID[n++] = szText[ulPos++];
  szID[n] = '\0';
  return ulPos;
}

// Copies everything up to '}', commas and letters included, so the caller must check the list.
// szList needs 4097 characters, and the result is the position of the brace itself.
ULONG CMFQuery::GetActivityIDs(const char* szText, ULONG ulLength, ULONG ulPos, char* szList) {
  ulPos = SkipWhiteSpace(szText, ulLength, ulPos);
  ULONG n = 0;
  while (ulPos < ulLength && szText[ulPos] != '}' && n < 4096) szList[n++] = szText[ulPos++];
  szList[n] = '\0';
  return ulPos;
}

ULONG CMFQuery::GetDelimiter(const char* szText, char cDelimiter) {
  if (szText == nullptr) return 0;
  ULONG n = 0;
  for (const char* p = szText; *p; ++p) {
    if (*p == cDelimiter) ++n;
  }
  return n;
}

// Appends " AND (...)" or " OR (...)" to the caller's text, one alternative per group:
// "{101,1,2},{102}" gives definition 101 with activities 1 and 2, or definition 102 with all its
// activities.
std::uint32_t CMFQuery::MakeDefinitionAndActivityQuery(bool bOr, const char* szDefActText, char** ppszCondition,
                                                       ULONG* pulConditionLen) {
  return Guard([&]() -> std::uint32_t {
    std::string text = bOr ? " OR (" : " AND (";
    const char* s = szDefActText ? szDefActText : "";
    const ULONG len = static_cast<ULONG>(std::strlen(s));
    ULONG pos = 0;
    bool first = true;
    while (pos < len) {
      pos = SkipWhiteSpace(s, len, pos);
      if (pos >= len) break;
      pos = GetMark('{', s, len, pos);
      if (pos >= len) return FailWhy(QZ_ERROR_INVALID_FILTERXML, "A group begins with '{'\n");
      char id[64];
      pos = GetDefinitionID(s, len, pos, id);
      if (id[0] == '\0') return FailWhy(QZ_ERROR_INVALID_FILTERXML, "A definition id takes digits\n");
      const ULONG afterComma = GetMark(',', s, len, pos);
      // Without a comma pos stays behind the id, and the search for the closing brace starts
      // there.
      if (afterComma < len) {
        std::string list(4097, '\0');
        pos = GetActivityIDs(s, len, afterComma, list.data());
        // Drops the zero padding, which would otherwise end up inside the SQL text.
        list.resize(std::strlen(list.c_str()));
        // When the text ended before a brace (pos equals len), the refusal is left to the check
        // for the closing brace below.
        if (pos < len && !IsNumberList(list.c_str())) {
          return FailWhy(QZ_ERROR_INVALID_FILTERXML, "An activity list takes numbers\n");
        }
        if (!first) text += " OR ";
        text += std::string("(a.orgprocdefid = ") + id + " and b.actseq in (" + list + "))";
      } else {
        if (!first) text += " OR ";
        text += std::string("(a.orgprocdefid = ") + id + ")";
      }
      first = false;
      // A group the text ends before closing would leave the caller's
      // condition unbalanced.
      const ULONG brace = SkipWhiteSpace(s, len, pos);
      // GetMark would not do here, since a '}' at the very end of the text looks like a miss
      // there. In "{1 2}" the scan stops at the 2, and the group is refused.
      if (brace >= len || s[brace] != '}') return FailWhy(QZ_ERROR_INVALID_FILTERXML, "A group is not closed\n");
      pos = brace + 1;
      const ULONG afterSeparator = GetMark(',', s, len, pos);
      // The comma between groups may be missing. One that ends the text is not taken, so the next
      // round finds no '{' and refuses it.
      if (afterSeparator < len) pos = afterSeparator;
    }
    text += ")";
    return PutHeap(text, ppszCondition, pulConditionLen);
  });
}
