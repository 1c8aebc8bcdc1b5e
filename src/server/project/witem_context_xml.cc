// The work-item context document (witem_open.h): one heap text grown line
// by line from the record sets of 55960. Each line is appended whole; the
// first failure ends the build and leaves the partial text to the caller.
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzstring.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_recordset_xml.h"
#include "server/project/witem_open.h"
#include "server/support/qzlog.h"

namespace qzfolder {

namespace {

// How a column's text goes into the document.
enum class Enc {
  kStored,   // as the record set gives it
  kText,     // local text made UTF-8, checked, cut, escaped
  kUTF8,     // taken as UTF-8, checked, cut, escaped
};

struct Elem {
  const char* tag;
  const char* column;
  Enc enc;
};

const std::string& Tabs(int depth) {
  static const std::string kTabs[] = {"", "\t", "\t\t", "\t\t\t", "\t\t\t\t", "\t\t\t\t\t"};
  return kTabs[depth < 0 ? 0 : depth > 5 ? 5 : depth];
}

// Cuts a UTF-8 text at the last whole character within max bytes.
void CutUTF8(std::string* s, std::size_t max) {
  if (s->size() <= max) return;
  std::size_t at = max;
  // Back over continuation bytes to the start of the character that does
  // not fit whole.
  while (at > 0 && (static_cast<unsigned char>((*s)[at]) & 0xC0) == 0x80) --at;
  s->resize(at);
}

// The converted form of a value: made UTF-8 (bUTF8: taken as UTF-8) with
// malformed sequences and control characters blanked, cut at the limit,
// then escaped. 0 or 2000.
std::uint32_t Convert(const char* pszValue, bool bUTF8, std::string* pOut) {
  pOut->clear();
  if (pszValue == nullptr || pszValue[0] == '\0') return 0;
  char* plain = nullptr;
  std::uint32_t rc = xEncodeToUTF8String(pszValue, &plain, bUTF8 ? 1 : 0, 0);
  if (rc != 0 || plain == nullptr) {
    VyFree(plain);
    return QZ_INSUFFICIENT_MEMORY;
  }
  std::string cut = plain;
  VyFree(plain);
  CutUTF8(&cut, kContextValueMax);
  char* escaped = nullptr;
  // The cut text is well-formed UTF-8 already: only the escapes are added.
  rc = xEncodeToUTF8String(cut.c_str(), &escaped, 1, 1);
  if (rc != 0 || escaped == nullptr) {
    VyFree(escaped);
    return QZ_INSUFFICIENT_MEMORY;
  }
  *pOut = escaped;
  VyFree(escaped);
  return 0;
}

// The text of a column of the current row; 4321 when the record set has
// no such column. A null value is the empty text.
std::uint32_t ColumnText(CDRecordSet* pRS, const char* pszColumn, std::string* pOut) {
  pOut->clear();
  CDFields* fields = pRS->GetFields();
  CDField* f = fields != nullptr ? fields->GetItem(pszColumn) : nullptr;
  if (f == nullptr) {
    xERR(__FILE__, __LINE__, "Column [%s] is not in the record set (%d)\n", pszColumn, QZ_ERROR_INVALID_FIELD_NAME);
    return QZ_ERROR_INVALID_FIELD_NAME;
  }
  const char* v = f->GetValue();
  if (v != nullptr) *pOut = v;
  return 0;
}

std::uint32_t Append(char** ppszXML, ULONG* pulLen, const std::string& line) {
  const std::uint32_t rc = qzStrcat(ppszXML, pulLen, line.c_str());
  if (rc != 0) xERR(__FILE__, __LINE__, "qzStrcat() = %d\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t OpenTag(char** ppszXML, ULONG* pulLen, int depth, const char* tag) {
  return Append(ppszXML, pulLen, Tabs(depth) + "<" + tag + ">\n");
}
std::uint32_t CloseTag(char** ppszXML, ULONG* pulLen, int depth, const char* tag) {
  return Append(ppszXML, pulLen, Tabs(depth) + "</" + tag + ">\n");
}

// One value line: indentation, tags and content in one append.
std::uint32_t ValueLine(char** ppszXML, ULONG* pulLen, int depth, const char* tag, const std::string& content) {
  const std::string open = std::string("<") + tag + ">";
  const std::string close = std::string("</") + tag + ">\n";
  const std::uint32_t rc =
      qzStrcatEx(ppszXML, pulLen, Tabs(depth).c_str(), open.c_str(), content.c_str(), close.c_str(), nullptr);
  if (rc != 0) xERR(__FILE__, __LINE__, "qzStrcatEx(%s) = %d\n", tag, static_cast<int>(rc));
  return rc;
}

// The value elements of the current row, in table order.
std::uint32_t Values(CDRecordSet* pRS, const Elem* elems, std::size_t n, int depth, char** ppszXML, ULONG* pulLen) {
  for (std::size_t i = 0; i < n; ++i) {
    std::string raw;
    std::uint32_t rc = ColumnText(pRS, elems[i].column, &raw);
    if (rc != 0) return rc;
    std::string content;
    if (elems[i].enc == Enc::kStored) {
      content = raw;
    } else if ((rc = Convert(raw.c_str(), elems[i].enc == Enc::kUTF8, &content)) != 0) {
      xERR(__FILE__, __LINE__, "xEncodeToUTF8String(%s) = %d\n", elems[i].column, static_cast<int>(rc));
      return rc;
    }
    if ((rc = ValueLine(ppszXML, pulLen, depth, elems[i].tag, content)) != 0) return rc;
  }
  return 0;
}

// A decimal integer as strtol reads it (leading blanks, a sign; empty 0).
long Int(const std::string& s) { return std::strtol(s.c_str(), nullptr, 10); }

// A list: the container, one item per row. A missing record set gives the
// container on one line.
template <typename ItemFn>
std::uint32_t List(CDRecordSet* pRS, int depth, const char* container, const char* item, char** ppszXML,
                   ULONG* pulLen, ItemFn items) {
  if (pRS == nullptr) {
    return Append(ppszXML, pulLen, Tabs(depth) + "<" + container + "></" + container + ">\n");
  }
  std::uint32_t rc = OpenTag(ppszXML, pulLen, depth, container);
  if (rc != 0) return rc;
  pRS->MoveFirst();
  while (!pRS->GetEOF()) {
    if ((rc = OpenTag(ppszXML, pulLen, depth + 1, item)) != 0) return rc;
    if ((rc = items(pRS, depth + 2)) != 0) return rc;
    if ((rc = CloseTag(ppszXML, pulLen, depth + 1, item)) != 0) return rc;
    if ((rc = pRS->MoveNext()) != 0) {
      xERR(__FILE__, __LINE__, "CDRecordSet::MoveNext() = %d\n", static_cast<int>(rc));
      return rc;
    }
  }
  return CloseTag(ppszXML, pulLen, depth, container);
}

// A single-row section: 1225 without its record set; an empty record set
// gives the opening and the closing line and nothing between.
template <typename BodyFn>
std::uint32_t Section(int fDebug, const char* name, CDRecordSet* pRS, char** ppszXML, ULONG* pulLen, BodyFn body) {
  if (fDebug != 0) xDBG(fDebug, __FILE__, __LINE__, "Append%sContext() START\n", name);
  std::uint32_t rc = 0;
  if (pRS == nullptr) {
    rc = QZ_INVALID_VALUE;
    xERR(__FILE__, __LINE__, "The record set of %s is missing (%d)\n", name, static_cast<int>(rc));
  } else if ((rc = OpenTag(ppszXML, pulLen, 1, name)) == 0) {
    pRS->MoveFirst();
    if (!pRS->GetEOF()) rc = body();
    if (rc == 0) rc = CloseTag(ppszXML, pulLen, 1, name);
  }
  if (fDebug != 0) xDBG(fDebug, __FILE__, __LINE__, "Append%sContext() END = %d\n", name, static_cast<int>(rc));
  return rc;
}

constexpr Elem kProcess[] = {
    {"ID", "procid", Enc::kStored},
    {"Name", "procname", Enc::kText},
    {"Description", "procdscpt", Enc::kText},
    {"State", "procstate", Enc::kStored},
    {"ProcessDefinitionID", "preprocdefid", Enc::kStored},
    {"ProcessDefinitionName", "procdefname", Enc::kText},
    {"Deadline", "procdeadline", Enc::kStored},
    {"Initiator", "proccreator", Enc::kStored},
    {"InitiatorName", "proccreatorname", Enc::kText},
    {"CreationDateTime", "proccreationdtime", Enc::kStored},
    {"CompleteDateTime", "proccmpltdtime", Enc::kStored},
};
constexpr Elem kVariable[] = {
    {"Name", "rlvntdataname", Enc::kText}, {"ValueType", "valuetype", Enc::kStored},
    {"Value", "value", Enc::kUTF8},        {"DisplayValue", "dispvalue", Enc::kText},
    {"Description", "dscpt", Enc::kText},  {"Scope", "scope", Enc::kStored},
    {"IsPublic", "ispublic", Enc::kStored},
};
constexpr Elem kCustomAttribute[] = {
    {"Name", "name", Enc::kText},
    {"CustomAttributeValueType", "valuetype", Enc::kStored},
    {"Value", "value", Enc::kText},
    {"Description", "dscpt", Enc::kText},
};
constexpr Elem kActivity[] = {
    {"Sequence", "actseq", Enc::kStored},
    {"Name", "actname", Enc::kText},
    {"Description", "dscpt", Enc::kText},
    {"State", "actstate", Enc::kStored},
    {"CreationDateTime", "actstartdtime", Enc::kStored},
    {"CompleteDateTime", "actcmpltdtime", Enc::kStored},
};
constexpr Elem kWorkitem[] = {
    {"Sequence", "witemseq", Enc::kStored},
    {"Participant", "prtcp", Enc::kStored},
    {"ParticipantName", "participantname", Enc::kText},
    {"ParticipantType", "prtcptype", Enc::kStored},
    {"State", "state", Enc::kStored},
    {"CreationDateTime", "creationdtime", Enc::kStored},
    {"StartDateTime", "startdtime", Enc::kStored},
    {"CompleteDateTime", "cmpltdtime", Enc::kStored},
    {"CheckedOutUser", "checkoutusr", Enc::kStored},
    {"CheckedOutUserName", "checkoutusrname", Enc::kText},
    {"Deadline", "deadline", Enc::kStored},
};
constexpr Elem kUser[] = {
    {"LoginID", "loginid", Enc::kText},
    {"MemberID", "memberid", Enc::kStored},
    {"Name", "name", Enc::kText},
    {"ShortName", "shortname", Enc::kText},
    {"DepartmentName", "deptname", Enc::kText},
    {"EmployeeCode", "empno", Enc::kText},
    {"Email", "email", Enc::kStored},
    {"JobTitle1", "jobtitlename", Enc::kText},
    {"JobTitle2", "namea", Enc::kText},
    {"JobTitle3", "nameb", Enc::kText},
    {"CustomAttribute1", "customa", Enc::kText},
    {"CustomAttribute2", "customb", Enc::kText},
    {"CustomAttribute3", "customc", Enc::kText},
    {"CustomAttribute4", "customd", Enc::kText},
    {"CustomAttribute5", "custome", Enc::kText},
};
constexpr Elem kUserGroup[] = {
    {"ID", "memberid", Enc::kStored},
    {"Name", "name", Enc::kText},
    {"Path", "memberpath", Enc::kText},
};
constexpr Elem kApplication[] = {
    {"Name", "name", Enc::kText},
    {"ApplicationState", "state", Enc::kStored},
    {"CheckOutState", "checkoutstate", Enc::kStored},
    {"CheckedOutUser", "checkoutusrname", Enc::kText},
    {"Updatable", "updatable", Enc::kStored},
    {"ViewType", "viewtype", Enc::kStored},
};

template <std::size_t N>
std::uint32_t Values(CDRecordSet* pRS, const Elem (&elems)[N], int depth, char** ppszXML, ULONG* pulLen) {
  return Values(pRS, elems, N, depth, ppszXML, pulLen);
}

}  // namespace

std::uint32_t AppendProcessVariablesContext(int fDebug, CDRecordSet* pProcVariablesRS, char** ppszXML,
                                            ULONG* pulLen) {
  if (fDebug != 0) xDBG(fDebug, __FILE__, __LINE__, "AppendProcessVariablesContext() START\n");
  const std::uint32_t rc =
      List(pProcVariablesRS, 2, "ProcessVariables", "ProcessVariable", ppszXML, pulLen,
           [&](CDRecordSet* rs, int depth) { return Values(rs, kVariable, depth, ppszXML, pulLen); });
  if (fDebug != 0) xDBG(fDebug, __FILE__, __LINE__, "AppendProcessVariablesContext() END = %d\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t AppendCustomAttributesContext(int fDebug, CDRecordSet* pCAsRS, char** ppszXML, ULONG* pulLen) {
  if (fDebug != 0) xDBG(fDebug, __FILE__, __LINE__, "AppendCustomAttributesContext() START\n");
  const std::uint32_t rc =
      List(pCAsRS, 2, "CustomAttributes", "CustomAttribute", ppszXML, pulLen,
           [&](CDRecordSet* rs, int depth) { return Values(rs, kCustomAttribute, depth, ppszXML, pulLen); });
  if (fDebug != 0) xDBG(fDebug, __FILE__, __LINE__, "AppendCustomAttributesContext() END = %d\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t AppendResponsesContext(int fDebug, CDRecordSet* pResponsesRS, char** ppszXML, ULONG* pulLen) {
  if (fDebug != 0) xDBG(fDebug, __FILE__, __LINE__, "AppendResponsesContext() START\n");
  const std::uint32_t rc = List(
      pResponsesRS, 2, "Responses", "Response", ppszXML, pulLen, [&](CDRecordSet* rs, int depth) -> std::uint32_t {
        std::string name, seq, def, info;
        std::uint32_t r = ColumnText(rs, "name", &name);
        if (r == 0) r = ColumnText(rs, "respseq", &seq);
        if (r == 0) r = ColumnText(rs, "defrespseq", &def);
        if (r == 0) r = ColumnText(rs, "respinfo", &info);
        if (r != 0) return r;
        std::string converted;
        if ((r = Convert(name.c_str(), false, &converted)) != 0) return r;
        if ((r = ValueLine(ppszXML, pulLen, depth, "Name", converted)) != 0) return r;
        if ((r = ValueLine(ppszXML, pulLen, depth, "Sequence", seq)) != 0) return r;
        if ((r = ValueLine(ppszXML, pulLen, depth, "IsDefault", Int(seq) == Int(def) ? "T" : "F")) != 0) return r;
        return ValueLine(ppszXML, pulLen, depth, "Rule", (Int(info) & 2) != 0 ? "Add comment" : "");
      });
  if (fDebug != 0) xDBG(fDebug, __FILE__, __LINE__, "AppendResponsesContext() END = %d\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t AppendProcessContext(int fDebug, CDRecordSet* pWorkitemRS, CDRecordSet* pProcVariablesRS,
                                   CDRecordSet* pProcCAsRS, char** ppszXML, ULONG* pulLen) {
  return Section(fDebug, "Process", pWorkitemRS, ppszXML, pulLen, [&]() -> std::uint32_t {
    std::uint32_t rc = Values(pWorkitemRS, kProcess, 2, ppszXML, pulLen);
    if (rc == 0) rc = AppendProcessVariablesContext(fDebug, pProcVariablesRS, ppszXML, pulLen);
    if (rc == 0) rc = AppendCustomAttributesContext(fDebug, pProcCAsRS, ppszXML, pulLen);
    return rc;
  });
}

std::uint32_t AppendActivityContext(int fDebug, CDRecordSet* pWorkitemRS, CDRecordSet* pResponsesRS,
                                    CDRecordSet* pActCAsRS, char** ppszXML, ULONG* pulLen) {
  return Section(fDebug, "Activity", pWorkitemRS, ppszXML, pulLen, [&]() -> std::uint32_t {
    std::uint32_t rc = Values(pWorkitemRS, kActivity, 2, ppszXML, pulLen);
    if (rc == 0) rc = AppendResponsesContext(fDebug, pResponsesRS, ppszXML, pulLen);
    if (rc == 0) rc = AppendCustomAttributesContext(fDebug, pActCAsRS, ppszXML, pulLen);
    return rc;
  });
}

std::uint32_t AppendWorkitemContext(int fDebug, CDRecordSet* pWorkitemRS, char** ppszXML, ULONG* pulLen) {
  return Section(fDebug, "Workitem", pWorkitemRS, ppszXML, pulLen,
                 [&]() { return Values(pWorkitemRS, kWorkitem, 2, ppszXML, pulLen); });
}

std::uint32_t AppendUserContext(int fDebug, CDRecordSet* pUserRS, CDRecordSet* pUserGroupsRS, char** ppszXML,
                                ULONG* pulLen) {
  return Section(fDebug, "User", pUserRS, ppszXML, pulLen, [&]() -> std::uint32_t {
    std::uint32_t rc = Values(pUserRS, kUser, 2, ppszXML, pulLen);
    if (rc == 0) {
      rc = List(pUserGroupsRS, 2, "UserGroups", "UserGroup", ppszXML, pulLen,
                [&](CDRecordSet* rs, int depth) { return Values(rs, kUserGroup, depth, ppszXML, pulLen); });
    }
    return rc;
  });
}

std::uint32_t AppendApplicationContext(int fDebug, CDRecordSet* pAppRS, char** ppszXML, ULONG* pulLen) {
  return Section(fDebug, "Application", pAppRS, ppszXML, pulLen,
                 [&]() { return Values(pAppRS, kApplication, 2, ppszXML, pulLen); });
}

std::uint32_t MakeWorkitemContextXML(int fDebug, CDRecordSet* pWorkitemRS, CDRecordSet* pProcVariablesRS,
                                     CDRecordSet* pProcCAsRS, CDRecordSet* pResponsesRS, CDRecordSet* pActCAsRS,
                                     CDRecordSet* pUserRS, CDRecordSet* pUserGroupsRS, CDRecordSet* pAppRS,
                                     char** ppszResultXML) {
  if (fDebug != 0) xDBG(fDebug, __FILE__, __LINE__, "MakeWorkitemContextXML() START\n");
  std::uint32_t rc = 0;
  try {
    ULONG len = 0;
    if (*ppszResultXML != nullptr) len = static_cast<ULONG>(std::strlen(*ppszResultXML));
    rc = Append(ppszResultXML, &len, "<WorkitemContext>\n\t<SessionInfoXML>$$SESSIONINFOXML</SessionInfoXML>\n");
    if (rc == 0) rc = AppendProcessContext(fDebug, pWorkitemRS, pProcVariablesRS, pProcCAsRS, ppszResultXML, &len);
    if (rc == 0) rc = AppendActivityContext(fDebug, pWorkitemRS, pResponsesRS, pActCAsRS, ppszResultXML, &len);
    if (rc == 0) rc = AppendWorkitemContext(fDebug, pWorkitemRS, ppszResultXML, &len);
    if (rc == 0) rc = AppendUserContext(fDebug, pUserRS, pUserGroupsRS, ppszResultXML, &len);
    if (rc == 0) rc = AppendApplicationContext(fDebug, pAppRS, ppszResultXML, &len);
    if (rc == 0) rc = Append(ppszResultXML, &len, "</WorkitemContext>\n");
  } catch (const std::exception&) {
    rc = QZ_ERROR_ENG_HANDLER_EXCEPTION;
    xERR(__FILE__, __LINE__, "Unhandled exception = %d\n", static_cast<int>(rc));
  }
  if (rc != 0) xERR(__FILE__, __LINE__, "MakeWorkitemContextXML() = %d\n", static_cast<int>(rc));
  if (fDebug != 0) xDBG(fDebug, __FILE__, __LINE__, "MakeWorkitemContextXML() END = %d\n", static_cast<int>(rc));
  return rc;
}

}  // namespace qzfolder
