#include "server/support/smtp_text.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char* SetWord(char* lpszWord, const char* from, std::size_t n) {
  if (lpszWord) {
    std::memcpy(lpszWord, from, n);
    lpszWord[n] = '\0';
  }
  return lpszWord;
}

char* NoWord(char* lpszWord) {
  if (lpszWord) lpszWord[0] = '\0';
  return nullptr;
}

}  // namespace

int KTrim(char* lpszText, const char* lpszSet) {
  if (lpszText == nullptr || lpszSet == nullptr) return 0;
  char* out = lpszText;
  int removed = 0;
  for (char* p = lpszText; *p; ++p) {
    if (std::strchr(lpszSet, *p))
      ++removed;
    else
      *out++ = *p;
  }
  *out = '\0';
  return removed;
}

void KTrimFrontWSpace(char* lpszText) {
  if (lpszText == nullptr) return;
  char* p = lpszText;
  while (IsBlank(*p)) ++p;
  if (p != lpszText) std::memmove(lpszText, p, std::strlen(p) + 1);
}

void KTrimBackWSpace(char* lpszText) {
  if (lpszText == nullptr) return;
  std::size_t n = std::strlen(lpszText);
  while (n && IsBlank(lpszText[n - 1])) lpszText[--n] = '\0';
}

char* KGetWord(char* lpszText, char* lpszWord, char cStop) {
  char* p = lpszText ? std::strchr(lpszText, cStop) : nullptr;
  if (p == nullptr || cStop == '\0') return NoWord(lpszWord);
  SetWord(lpszWord, lpszText, static_cast<std::size_t>(p - lpszText));
  return p + 1;
}

char* KGetRNextWord(char* lpszText, char* lpszWord, char cStop) {
  char* p = lpszText ? std::strrchr(lpszText, cStop) : nullptr;
  if (p == nullptr || cStop == '\0') return NoWord(lpszWord);
  SetWord(lpszWord, lpszText, static_cast<std::size_t>(p - lpszText));
  return p + 1;
}

char* KGetNextWord(char* lpszText, char* lpszWord, char cStop) {
  char* p = lpszText ? std::strchr(lpszText, cStop) : nullptr;
  if (p == nullptr || cStop == '\0') return NoWord(lpszWord);
  SetWord(lpszWord, p + 1, std::strlen(p + 1));
  return p;
}

char* KGetRWord(char* lpszText, char* lpszWord, char cStop) {
  char* p = lpszText ? std::strrchr(lpszText, cStop) : nullptr;
  if (p == nullptr || cStop == '\0') return NoWord(lpszWord);
  SetWord(lpszWord, p + 1, std::strlen(p + 1));
  return p;
}

int KGetProfileString(const char* lpszFile, const char* lpszSection, const char* lpszEntry, char* lpszValue) {
  if (lpszValue) lpszValue[0] = '\0';
  if (lpszFile == nullptr || lpszSection == nullptr || lpszEntry == nullptr || lpszValue == nullptr) return -1;
  FILE* f = std::fopen(lpszFile, "r");
  if (f == nullptr) return -1;
  char line[K_PROFILE_LINE];
  bool inSection = false;
  int rc = -1;
  while (std::fgets(line, sizeof line, f)) {
    char compact[K_PROFILE_LINE];
    std::strcpy(compact, line);
    KTrim(compact, " \t\r\n");
    if (compact[0] == '[') {
      if (inSection) break;  // only the first section of the name
      char* close = std::strchr(compact, ']');
      if (close) *close = '\0';
      inSection = strcasecmp(compact + 1, lpszSection) == 0;
      continue;
    }
    if (!inSection) continue;
    char* eq = std::strchr(line, '=');
    if (eq == nullptr) continue;
    std::string key(line, static_cast<std::size_t>(eq - line));
    std::string k;
    for (char c : key)
      if (!IsBlank(c)) k += c;
    if (strcasecmp(k.c_str(), lpszEntry) != 0) continue;
    char* v = eq + 1;
    while (IsBlank(*v)) ++v;
    std::strcpy(lpszValue, v);
    KTrim(lpszValue, "\r\n");
    rc = 0;
    break;
  }
  std::fclose(f);
  return rc;
}

int KGetProfileDefaultString(const char* lpszFile, const char* lpszSection, const char* lpszEntry,
                             char* lpszValue, const char* lpszDefault) {
  int rc = KGetProfileString(lpszFile, lpszSection, lpszEntry, lpszValue);
  if (rc != 0 && lpszValue) std::snprintf(lpszValue, K_PROFILE_LINE, "%s", lpszDefault ? lpszDefault : "");
  return rc;
}

int KGetProfileInt(const char* lpszFile, const char* lpszSection, const char* lpszEntry) {
  return KGetProfileDefaultInt(lpszFile, lpszSection, lpszEntry, 0);
}

int KGetProfileDefaultInt(const char* lpszFile, const char* lpszSection, const char* lpszEntry, int nDefault) {
  char value[K_PROFILE_LINE];
  if (KGetProfileString(lpszFile, lpszSection, lpszEntry, value) != 0) return nDefault;
  return static_cast<int>(std::strtol(value, nullptr, 10));
}

void KPrintLOG(const char* lpszMessage, FILE* fpStream) {
  if (fpStream == nullptr) return;
  std::time_t now = std::time(nullptr);
  struct tm t {};
  localtime_r(&now, &t);
  std::fprintf(fpStream, "%04d.%02d.%02d-%02d:%02d:%02d : %s\n", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
               t.tm_hour, t.tm_min, t.tm_sec, lpszMessage ? lpszMessage : "");
}

void KPrintLOGFile(const char* lpszPath, const char* lpszMessage) {
  FILE* f = lpszPath ? std::fopen(lpszPath, "a") : nullptr;
  if (f == nullptr) return;
  KPrintLOG(lpszMessage, f);
  std::fclose(f);
}
