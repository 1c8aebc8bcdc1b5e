#include "common/runtime/qzprofile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// A physical line longer than this (line feed included) is read as several lines.
constexpr int kLineMax = 1024;

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualNoCase(const char* a, std::size_t na, const char* b, std::size_t nb) {
  if (na != nb) return false;
  for (std::size_t i = 0; i < na; ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

// Length of the line without its trailing CR and LF characters.
std::size_t ContentLength(const char* line) {
  std::size_t n = std::strlen(line);
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
  return n;
}

bool IsHeader(const char* line, const std::string& header) {
  return EqualNoCase(line, ContentLength(line), header.data(), header.size());
}

// Entry line whose key (text before the first '=') equals the entry name.
bool KeyMatches(const char* line, const char* entry) {
  const char* eq = std::strchr(line, '=');
  return eq && EqualNoCase(line, static_cast<std::size_t>(eq - line), entry, std::strlen(entry));
}

bool EndsSection(const char* line) { return line[0] == '[' && std::strchr(line, '=') == nullptr; }

// The default into the buffer, never beyond it, without trailing line ends.
int PlaceDefault(const char* def, char* buf, int cb) {
  if (def == nullptr) def = "";
  std::size_t n = std::strlen(def);
  std::size_t room = static_cast<std::size_t>(cb) - 1;
  std::size_t placed = n < room ? n : room;
  std::memcpy(buf, def, placed);
  buf[placed] = '\0';
  DeleteNewlineChar(buf);
  // The length of the default as passed (line ends included) when it fitted whole.
  return static_cast<int>(placed);
}

bool HasLineBreak(const char* s) { return s && std::strpbrk(s, "\r\n") != nullptr; }

std::mutex& WriterMutex() {
  static std::mutex m;
  return m;
}

struct FileCloser {
  FILE* fp = nullptr;
  ~FileCloser() {
    if (fp) std::fclose(fp);
  }
};

enum class Request { kSet, kDeleteEntry, kDeleteSection };

// Writes the new content of the target into out. Returns false when the request
// changes nothing (a delete that finds nothing to delete).
bool Rewrite(FILE* in, FILE* out, Request req, const char* section, const char* entry, const char* value) {
  const std::string header = std::string("[") + section + "]";
  const std::string setLine = req == Request::kSet ? std::string(entry) + "=" + value + "\n" : std::string();
  char line[kLineMax];
  bool lastEndedLine = true;  // whether the last byte written was a line feed (or nothing yet)
  auto put = [&](const char* s, std::size_t n) {
    if (n == 0) return;
    std::fwrite(s, 1, n, out);
    lastEndedLine = s[n - 1] == '\n';
  };
  auto putStr = [&](const std::string& s) { put(s.data(), s.size()); };
  // New text appended at the end of a file that lacks its final line feed starts on a line of its own.
  auto newLineIfNeeded = [&] {
    if (!lastEndedLine) put("\n", 1);
  };

  bool found = false;
  while (std::fgets(line, sizeof line, in)) {
    if (IsHeader(line, header)) {
      found = true;
      break;
    }
    put(line, std::strlen(line));
  }
  if (!found) {
    if (req != Request::kSet) return false;
    newLineIfNeeded();
    putStr(header + "\n");
    putStr(setLine + "\n");
    return true;
  }

  bool changed = false;
  if (req != Request::kDeleteSection) put(line, std::strlen(line));
  while (!changed && std::fgets(line, sizeof line, in)) {
    bool hasEq = std::strchr(line, '=') != nullptr;
    switch (req) {
      case Request::kSet:
        if (ContentLength(line) == 0) {  // the first empty line ends the section for a set
          putStr(setLine + "\n");
          changed = true;
        } else if (!hasEq && line[0] == '[') {
          putStr(setLine + "\n");
          put(line, std::strlen(line));
          changed = true;
        } else if (hasEq && KeyMatches(line, entry)) {
          putStr(setLine);
          changed = true;
        } else {
          put(line, std::strlen(line));
        }
        break;
      case Request::kDeleteEntry:
        if (hasEq && KeyMatches(line, entry)) {
          changed = true;  // left out
        } else {
          if (EndsSection(line)) {
            put(line, std::strlen(line));
            return false;  // no such entry: nothing changes
          }
          put(line, std::strlen(line));
        }
        break;
      case Request::kDeleteSection:
        if (EndsSection(line)) {
          put(line, std::strlen(line));
          changed = true;
        }
        break;
    }
  }
  if (!changed) {
    // End of file inside the section.
    if (req == Request::kSet) {
      newLineIfNeeded();
      putStr(setLine + "\n");
    } else if (req == Request::kDeleteEntry) {
      return false;
    }
    return true;  // a deleted section that ran to the end of the file
  }
  // Everything after the change is copied unchanged.
  std::size_t n;
  char block[8192];
  while ((n = std::fread(block, 1, sizeof block, in)) > 0) put(block, n);
  return true;
}

}  // namespace

void DeleteNewlineChar(char* s) {
  if (s == nullptr) return;
  s[ContentLength(s)] = '\0';
}

void MakeUpperString(char* s) {
  if (s == nullptr) return;
  DeleteNewlineChar(s);
  for (; *s; ++s) *s = Upper(*s);
}

namespace {
std::string UpperCopy(const char* s) {
  std::string r(s ? s : "", s ? strnlen(s, 2047) : 0);
  for (char& c : r) c = Upper(c);
  return r;
}
}  // namespace

int UpperStrcmp(const char* a, const char* b) { return std::strcmp(UpperCopy(a).c_str(), UpperCopy(b).c_str()); }

const char* UpperStrstr(const char* a, const char* b) {
  if (a == nullptr) return nullptr;
  return UpperCopy(a).find(UpperCopy(b)) != std::string::npos ? a : nullptr;
}

int jz_lock_file(const char* lock_file_name, FILE** lock_fp) {
  *lock_fp = nullptr;
  int fd = open(lock_file_name, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  FILE* fp = fdopen(fd, "r+");
  if (fp == nullptr) {
    close(fd);
    return -1;
  }
  if (std::fseek(fp, 0, SEEK_SET) != 0) {
    std::fclose(fp);
    return -1;
  }
  int rc;
  do {
    rc = lockf(fileno(fp), F_LOCK, 0);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    std::fclose(fp);
    return -1;
  }
  if (std::fwrite("LOCK", 1, 4, fp) != 4 || std::fflush(fp) != 0) {
    std::fseek(fp, 0, SEEK_SET);
    lockf(fileno(fp), F_ULOCK, 0);
    std::fclose(fp);
    return -1;
  }
  *lock_fp = fp;
  return 0;
}

int jz_ulock_file(const char* lock_file_name, FILE** lock_fp) {
  FILE* fp = *lock_fp;
  if (fp == nullptr) return -1;
  *lock_fp = nullptr;
  std::fseek(fp, 0, SEEK_SET);
  int rc = lockf(fileno(fp), F_ULOCK, 0);
  std::fclose(fp);
  return rc == 0 ? 0 : -1;
}

int jzGetPrivateProfileString(const char* lpszSection, const char* lpszEntry, const char* lpszDefault,
                              char* lpszReturnBuffer, int cbReturnBuffer, const char* lpszFileName) {
  if (lpszReturnBuffer == nullptr || cbReturnBuffer <= 0) return 0;
  std::memset(lpszReturnBuffer, 0, static_cast<std::size_t>(cbReturnBuffer));
  if (lpszSection == nullptr || lpszEntry == nullptr || lpszFileName == nullptr) {
    return PlaceDefault(lpszDefault, lpszReturnBuffer, cbReturnBuffer);
  }
  const std::string header = std::string("[") + lpszSection + "]";
  FileCloser f;
  f.fp = std::fopen(lpszFileName, "r");
  if (f.fp == nullptr) return PlaceDefault(lpszDefault, lpszReturnBuffer, cbReturnBuffer);

  char line[kLineMax];
  bool inSection = false;
  while (std::fgets(line, sizeof line, f.fp)) {
    if (!inSection) {
      inSection = IsHeader(line, header);
      continue;
    }
    const char* eq = std::strchr(line, '=');
    if (eq == nullptr) {
      if (line[0] == '[') break;  // the section ends
      continue;
    }
    if (!KeyMatches(line, lpszEntry)) continue;
    const char* v = eq + 1;
    while (*v == ' ' || *v == '\t') ++v;
    std::size_t room = cbReturnBuffer >= 2 ? static_cast<std::size_t>(cbReturnBuffer) - 2 : 0;
    std::size_t n = strnlen(v, room);
    std::memcpy(lpszReturnBuffer, v, n);
    lpszReturnBuffer[n] = '\0';
    DeleteNewlineChar(lpszReturnBuffer);
    return static_cast<int>(std::strlen(lpszReturnBuffer));
  }
  return PlaceDefault(lpszDefault, lpszReturnBuffer, cbReturnBuffer);
}

int jzWritePrivateProfileString(const char* lpszSection, const char* lpszEntry, const char* lpszString,
                                const char* lpszFileName) {
  if (lpszSection == nullptr || lpszFileName == nullptr) return 0;
  // A line break in a name or value would forge further lines of the file; a key
  // holding '=' could never be read back under its own name.
  if (HasLineBreak(lpszSection) || HasLineBreak(lpszEntry) || HasLineBreak(lpszString)) return 0;
  if (lpszEntry && std::strchr(lpszEntry, '=')) return 0;
  Request req = lpszEntry == nullptr ? Request::kDeleteSection
                : lpszString == nullptr ? Request::kDeleteEntry
                                        : Request::kSet;

  std::lock_guard<std::mutex> guard(WriterMutex());
  const std::string target = lpszFileName;
  const std::string lockName = target + ".lck";
  FILE* lockFp = nullptr;
  if (jz_lock_file(lockName.c_str(), &lockFp) != 0) return 0;

  bool ok = false;
  {
    FileCloser in;
    in.fp = std::fopen(target.c_str(), "r");
    bool exists = in.fp != nullptr;
    struct stat st {};
    if (!exists && errno != ENOENT) {
      // The file is there but cannot be read: leave it alone.
    } else if (!exists && req != Request::kSet) {
      // Nothing to delete.
    } else if (exists && fstat(fileno(in.fp), &st) != 0) {
    } else {
      // The new content goes to a file beside the target and replaces it by rename.
      std::string temp = target + "." + std::to_string(getpid()) + ".tmp";
      unlink(temp.c_str());
      int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      FileCloser out;
      if (fd >= 0) {
        if (exists) fchmod(fd, st.st_mode & 07777);
        out.fp = fdopen(fd, "w");
        if (out.fp == nullptr) close(fd);
      }
      if (out.fp != nullptr) {
        bool changed;
        if (exists) {
          changed = Rewrite(in.fp, out.fp, req, lpszSection, lpszEntry, lpszString);
          changed = changed && !std::ferror(in.fp);
        } else {
          std::fprintf(out.fp, "[%s]\n%s=%s\n\n", lpszSection, lpszEntry, lpszString);
          changed = true;
        }
        bool written = std::fflush(out.fp) == 0 && !std::ferror(out.fp) && fsync(fileno(out.fp)) == 0;
        std::fclose(out.fp);
        out.fp = nullptr;
        if (changed && written && std::rename(temp.c_str(), target.c_str()) == 0) {
          ok = true;
        } else {
          unlink(temp.c_str());
        }
      } else if (fd >= 0) {
        unlink(temp.c_str());
      }
    }
  }
  int released = jz_ulock_file(lockName.c_str(), &lockFp);
  return ok && released == 0 ? 1 : 0;
}

unsigned short QZWritePrivateProfileString(const char* lpszSection, const char* lpszEntry, const char* lpVal,
                                           const char* szIniFile) {
  return static_cast<unsigned short>(jzWritePrivateProfileString(lpszSection, lpszEntry, lpVal, szIniFile));
}
