#include "client/tcp_util.h"

#include <cstring>

bool CTCPUtil::GetRecordSetName(const char* szXML, std::string* out) {
  out->clear();
  if (szXML == nullptr) return false;
  const char* tag = std::strstr(szXML, "<QZRECORDSET");
  if (tag == nullptr) return false;
  const char* end = std::strchr(tag, '>');
  // NAME as a whole attribute name: after white space, not RECORDNAME.
  for (const char* p = tag + 12; p != nullptr && (end == nullptr || p < end);) {
    p = std::strstr(p, "NAME");
    if (p == nullptr || (end != nullptr && p >= end)) break;
    const char before = p[-1];
    const char* q = p + 4;
    while (*q == ' ' || *q == '\t' || *q == '\r' || *q == '\n') ++q;
    if ((before == ' ' || before == '\t' || before == '\r' || before == '\n') && *q == '=') {
      ++q;
      while (*q == ' ' || *q == '\t' || *q == '\r' || *q == '\n') ++q;
      const char quote = *q;
      if (quote != '"' && quote != '\'') return false;
      const char* close = std::strchr(q + 1, quote);
      if (close == nullptr) return false;
      out->assign(q + 1, close);
      return !out->empty();
    }
    p += 4;
  }
  return false;
}

int CTCPUtil::IsRunningInstance(const char* szState) {
  if (szState == nullptr || szState[0] == '\0') return 0;
  return std::strchr("DEJNRSV", szState[0]) != nullptr ? 1 : 2;
}
