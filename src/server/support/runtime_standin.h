// Private stand-in for the settings reader and the program paths of the
// common runtime, used by this library until those land in the runtime.
// Included only by .cc files of this directory; everything is internal.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Compares without regard to case. The casts are needed because toupper is undefined for negative
// char values, which bytes above 127 can be.
[[maybe_unused]] inline bool StandinSameNoCase(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Reads one entry of an ini file and returns the length of the value. The default applies when the
// file, the section or the entry is missing. An entry that is present but empty gives an empty
// text and 0.
[[maybe_unused]] inline int jzGetPrivateProfileString(const char* lpszSection, const char* lpszEntry,
                                     const char* lpszDefault, char* lpszReturnBuffer,
                                     int cbReturnBuffer, const char* lpszFileName) {
  auto useDefault = [&]() {
    std::snprintf(lpszReturnBuffer, cbReturnBuffer, "%s", lpszDefault ? lpszDefault : "");
    std::size_t n = std::strlen(lpszReturnBuffer);
    while (n && (lpszReturnBuffer[n - 1] == '\n' || lpszReturnBuffer[n - 1] == '\r'))
      lpszReturnBuffer[--n] = '\0';
    // The length of the default itself, which can be greater than what fits in the buffer.
    return static_cast<int>(lpszDefault ? std::strlen(lpszDefault) : 0);
  };
  std::memset(lpszReturnBuffer, 0, cbReturnBuffer);
  FILE* f = std::fopen(lpszFileName, "r");
  if (!f) return useDefault();
  const std::string header = std::string("[") + lpszSection + "]";
  char line[1024];
  bool inSection = false;
  while (std::fgets(line, sizeof line, f)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    if (!inSection) {
      // The section header must fill the whole line, apart from case: a trailing blank makes it a
      // different line.
      inSection = StandinSameNoCase(s, header.c_str());
      continue;
    }
    std::size_t eq = s.find('=');
    if (eq == std::string::npos) {
      // The next section ends the search, so an entry of the same name further down is not picked
      // up.
      if (!s.empty() && s[0] == '[') break;
      continue;
    }
    // The name is compared up to the equals sign without trimming, so "HOME =x" does not match
    // HOME. The first match wins.
    if (!StandinSameNoCase(s.substr(0, eq), lpszEntry)) continue;
    std::size_t v = eq + 1;
    while (v < s.size() && (s[v] == ' ' || s[v] == '\t')) ++v;
    // One character less than would fit: a buffer of 256 takes at most 254 characters, and longer
    // values are cut. Leading blanks have been skipped, trailing ones stay.
    std::snprintf(lpszReturnBuffer, cbReturnBuffer > 1 ? cbReturnBuffer - 1 : 1, "%s",
                  s.c_str() + v);
    std::fclose(f);
    return static_cast<int>(std::strlen(lpszReturnBuffer));
  }
  std::fclose(f);
  return useDefault();
}

[[maybe_unused]] inline std::string StandinStripSlash(std::string s) {
  // Removes one slash at the end but keeps the root "/" as it is.
  if (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

[[maybe_unused]] inline const char* GetBinDir() {
  // Worked out once, so a later change of the environment or the working directory has no effect,
  // and the returned pointer stays valid. An empty variable counts as unset.
  static const std::string dir = [] {
    const char* env = std::getenv("CORVANE");
    if (env && *env) return StandinStripSlash(env);
    char cwd[4096];
    return StandinStripSlash(::getcwd(cwd, sizeof cwd) ? cwd : ".");
  }();
  return dir.c_str();
}

[[maybe_unused]] inline const char* GetServerIniPath() {
  static const std::string p = std::string(GetBinDir()) + "/server.ini";
  return p.c_str();
}

[[maybe_unused]] inline const char* GetHomePath() {
  // HOME in server.ini comes first. Without it the path is qzserver below the user's HOME, or
  // "/qzserver" when that variable is not set.
  static const std::string home = [] {
    char buf[256];
    jzGetPrivateProfileString("SERVER", "HOME", "", buf, sizeof buf, GetServerIniPath());
    if (buf[0]) return StandinStripSlash(buf);
    const char* h = std::getenv("HOME");
    return StandinStripSlash(std::string(h ? h : "") + "/qzserver");
  }();
  return home.c_str();
}

[[maybe_unused]] inline const char* GetSystemIniPath() {
  static const std::string p = std::string(GetHomePath()) + "/system/qzsystem.ini";
  return p.c_str();
}

[[maybe_unused]] inline const char* GetAttachPath() {
  static const std::string p = [] {
    char buf[256];
    jzGetPrivateProfileString("SERVER", "ATTACH", "", buf, sizeof buf, GetServerIniPath());
    // A configured path is used as written, including a slash at its end.
    return buf[0] ? std::string(buf) : std::string(GetHomePath()) + "/attach";
  }();
  return p.c_str();
}

[[maybe_unused]] inline std::uint32_t sk_mkdir(const char* szDn, unsigned short uwMode) {
  struct stat st;
  // Anything that already exists under the name counts as success, and its mode is not changed.
  if (::stat(szDn, &st) == 0) return 0;
  std::string path(szDn);
  int rc = 0;
  // Creates the missing directories from the top down: "/a/b" gives the prefixes "/a" and "/a/b".
  // Starting at 1 skips the leading slash, which would give an empty prefix. The result is that of
  // the last mkdir attempted.
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string prefix = path.substr(0, i);
      if (::stat(prefix.c_str(), &st) != 0) rc = ::mkdir(prefix.c_str(), uwMode);
    }
  }
  return rc == 0 ? 0 : 3000;
}

}  // namespace
