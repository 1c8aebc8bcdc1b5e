/*
 * Reads the caller's text by plain string searches rather than an XML parser, and keeps nothing
 * between calls.
 */
#include "client/tcp_util.h"

#include <cstring>

#include "client/sa_log.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"

std::uint32_t CTCPUtil::GetRecordSetName(const char* szXML, char** pszName) {
  if (szXML == nullptr || pszName == nullptr) return E_INVALIDARGUMENT;
  const char* set = std::strstr(szXML, "RECORDSET");
  // "RECORD" is looked for past the one that "RECORDSET" itself holds.
  const char* record = set != nullptr ? std::strstr(set + 8, "RECORD") : nullptr;
  const char* open = record != nullptr ? std::strchr(record, '"') : nullptr;
  const char* close = open != nullptr ? std::strchr(open + 1, '"') : nullptr;
  // A miss at any earlier search passes down as null, so this one test covers them all.
  if (close == nullptr) return E_INVALIDARGUMENT;
  const char* from = open + 1;
  const char* to = close;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (from < to && blank(*from)) ++from;
  while (to > from && blank(to[-1])) --to;
  // A value of blanks alone gives n = 0 and succeeds with an empty name; " ROW " gives 3.
  const std::size_t n = static_cast<std::size_t>(to - from);
  char* name = static_cast<char*>(VyMalloc(static_cast<ULONG>(n + 2)));
  if (name == nullptr) {
    SA_ERR("Out of memory\n");
    return E_INSUFFICIENTMEMORY;
  }
  std::memset(name, 0, n + 2);
  std::memcpy(name, from, n);
  *pszName = name;
  return 0;
}

int CTCPUtil::IsRunningInstance(const char* szState) {
  if (szState == nullptr || szState[0] == '\0') return 0;
  // Case matters: "Running" gives 1, "running" 2. strchr also matches the list's terminating zero,
  // so without the check above an empty state would count as running.
  return std::strchr("DEJNRSV", szState[0]) != nullptr ? 1 : 2;
}
