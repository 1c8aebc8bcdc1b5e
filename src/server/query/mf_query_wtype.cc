// Work-item type letters and the definition-and-activity conditions of the
// work-item lists.
#include <strings.h>

#include <cstring>
#include <string>

#include "common/runtime/qzerror.h"
#include "server/query/mf_query.h"
#include "server/query/mf_list_util.h"

namespace {

// The letter is what callers get for a name. Since 0 means that no name matched, no row may use 0
// as its letter.
struct TypeRow {
  const char* name;
  char letter;
};

// Each letter stands for one name and often isn't its initial: MYFOLDER is M, but
// MYDELEGATERFOLDER is S and ALLFOLDER is F.
constexpr TypeRow kTypes[] = {
    {"ALLFOLDER", 'F'},     {"MYFOLDER", 'M'},        {"MYDEPARTMENTFOLDER", 'D'}, {"MYUSERGROUPFOLDER", 'G'},
    {"MYROLEGROUPFOLDER", 'R'}, {"MYDELEGATERFOLDER", 'S'}, {"ALLTYPE", 'T'},          {"URGENTTYPE", 'U'},
    {"OVERDUETYPE", 'V'},   {"PARTIALTYPE", 'P'},     {"TODAYDEADLINETYPE", 'O'},  {"GetWorkitemBySP", 'C'},
    {"RECALLABLEWORKITEM", 'L'},
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

char CMFQuery::GetWorkitemType(const char* szFilterType) {
  if (szFilterType == nullptr) return 0;
  // Reads at most 255 bytes, so an overlong text is cut before the comparison.
  std::string name(szFilterType, strnlen(szFilterType, 255));
  std::size_t a = 0;
  while (a < name.size() && IsBlank(name[a])) ++a;
  std::size_t b = name.size();
  while (b > a && IsBlank(name[b - 1])) --b;
  // A name of blanks only becomes empty here, matches no row and ends as 0.
  name = name.substr(a, b - a);
  for (const TypeRow& r : kTypes) {
    if (strcasecmp(r.name, name.c_str()) == 0) return r.letter;
  }
  return 0;
}

std::uint32_t CMFQuery::MakeDefinitionAndActivityQuery(bool bOr, const char* szDefAct, char** ppszParam,
                                                       ULONG* pulParamLen) {
  try {
    const std::string text = szDefAct ? szDefAct : "";
    std::string out = bOr ? " OR (" : " AND (";
    std::size_t i = 0;
    auto blanks = [&] {
      while (i < text.size() && IsBlank(text[i])) ++i;
    };
    bool first = true;
    blanks();
    while (i < text.size()) {
      if (text[i] != '{') return qzquery::RefuseFilter("A definition-and-activity group starts with '{'");
      ++i;
      blanks();
      const std::size_t start = i;
      while (i < text.size() && qzquery::IsAsciiDigit(text[i])) ++i;
      // The id goes into the SQL without quotes, so it must consist of digits, from 1 to 63 of
      // them.
      if (i == start || i - start > 63) {
        return qzquery::RefuseFilter("A definition-and-activity group starts with a definition id");
      }
      const std::string id = text.substr(start, i - start);
      blanks();
      std::string group;
      if (i < text.size() && text[i] == ',') {
        const std::size_t close = text.find('}', i + 1);
        if (close == std::string::npos) return qzquery::RefuseFilter("A definition-and-activity group is not closed");
        const std::string list = text.substr(i + 1, close - i - 1);
        // The list is pasted as it stands, so it has to pass as numbers first. In {1,2) or (1=1}
        // the list is 2) or (1=1, which is refused.
        if (list.size() > 4096 || !qzquery::IsNumberList(list.c_str())) {
          return qzquery::RefuseFilter("The activities of a definition-and-activity group are a list of numbers");
        }
        group = "(a.orgprocdefid = " + id + " and b.actseq in (" + list + "))";
        i = close + 1;
      } else if (i < text.size() && text[i] == '}') {
        group = "(a.orgprocdefid = " + id + ")";
        ++i;
      } else {
        return qzquery::RefuseFilter("A definition-and-activity group is not closed");
      }
      out += first ? group : " OR " + group;
      first = false;
      blanks();
      // The comma between groups is optional, and one after the last group is accepted too.
      if (i < text.size() && text[i] == ',') ++i;
      blanks();
    }
    // Text that isn't empty gets here without a group only if it was all blanks.
    if (first && !text.empty()) return qzquery::RefuseFilter("The definition-and-activity text holds no group");
    out += ")";
    return qzquery::AppendHeap(ppszParam, pulParamLen, out);
  } catch (...) {
    // An exception, such as a failed string allocation, is turned into a return code and doesn't
    // reach the caller.
    QZ_LOG_CODE(QZ_ERROR_UNHANDLED_EXCEPTION);
    return QZ_ERROR_UNHANDLED_EXCEPTION;
  }
}
