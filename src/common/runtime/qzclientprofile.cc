/*
 * Reads and writes typed settings in two INI files per user, a user file and a system file. Every
 * value travels as text: numbers are formatted before writing and parsed after reading, and
 * defaults take the same path through the reader. The public functions only choose the file kind
 * and pass on to the helpers, so a change in a helper affects both files. Nothing is cached here;
 * each call works out the file name again.
 */
#include "common/runtime/qzclientprofile.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"

namespace {

// Returns a copy, so the local buffer may end with the call. WriteString takes an empty name as a
// refusal.
std::string FileOf(EWFileType kind, const char* user) {
  char name[257];
  GetClientFileNameByType(kind, user, 0, 0, name);
  return name;
}

int GetString(EWFileType kind, const char* user, const char* section, const char* entry, const char* def,
              char* buf, int cb) {
  std::string file = FileOf(kind, user);
  return jzGetPrivateProfileString(section, entry, def, buf, cb, file.c_str());
}

// The default is handed to the reader as text and parsed like a stored value, so a missing entry
// with default 99 goes through "99" and back to 99. A stored text that is not a number gives 0,
// not the default.
long GetLong(EWFileType kind, const char* user, const char* section, const char* entry, long def) {
  char d[32], buf[16];
  std::snprintf(d, sizeof d, "%ld", def);
  GetString(kind, user, section, entry, d, buf, sizeof buf);
  return static_cast<long>(std::atoll(buf));
}

// Sixteen bytes are enough for any 32-bit int, which needs at most 11 characters and the
// terminator.
int GetInt(EWFileType kind, const char* user, const char* section, const char* entry, int def) {
  char d[32], buf[16];
  std::snprintf(d, sizeof d, "%d", def);
  GetString(kind, user, section, entry, d, buf, sizeof buf);
  return std::atoi(buf);
}

// The words compare without regard to case, so a value written as "True" reads back as true.
int GetBool(EWFileType kind, const char* user, const char* section, const char* entry, int def) {
  char buf[16];
  // The default "x" marks a missing entry, because the caller's default may be any int and need
  // not be 0 or 1. A stored "x" therefore also yields the default.
  GetString(kind, user, section, entry, "x", buf, sizeof buf);
  if (std::string(buf) == "x") return def;
  // Only these three words are true; a stored "1" or an empty value gives 0.
  return (strcasecmp(buf, "yes") == 0 || strcasecmp(buf, "true") == 0 || strcasecmp(buf, "ok") == 0) ? 1 : 0;
}

unsigned short WriteString(EWFileType kind, const char* user, const char* section, const char* entry,
                           const char* value) {
  std::string file = FileOf(kind, user);
  // The name is checked before the directory is made, so a user id for which no name results
  // leaves no directory behind and the write returns 0.
  if (file.empty()) return 0;
  MakeClientDirByType(kind, user);
  return QZWritePrivateProfileString(section, entry, value, file.c_str());
}

unsigned short WriteLong(EWFileType kind, const char* user, const char* section, const char* entry, long v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%ld", v);
  return WriteString(kind, user, section, entry, buf);
}

unsigned short WriteInt(EWFileType kind, const char* user, const char* section, const char* entry, int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d", v);
  return WriteString(kind, user, section, entry, buf);
}

}  // namespace

// These wrappers work on the user file; the System group further down repeats them for the system
// file.
int QZGetProfileString(const char* u, const char* s, const char* e, const char* d, char* b, int cb) {
  return GetString(eUserIni_File, u, s, e, d, b, cb);
}
long QZGetProfileLong(const char* u, const char* s, const char* e, long d) { return GetLong(eUserIni_File, u, s, e, d); }
int QZGetProfileInt(const char* u, const char* s, const char* e, int d) { return GetInt(eUserIni_File, u, s, e, d); }
int QZGetProfileBool(const char* u, const char* s, const char* e, int d) { return GetBool(eUserIni_File, u, s, e, d); }
unsigned short QZWriteProfileString(const char* u, const char* s, const char* e, const char* v) {
  return WriteString(eUserIni_File, u, s, e, v);
}
unsigned short QZWriteProfileLong(const char* u, const char* s, const char* e, long v) {
  return WriteLong(eUserIni_File, u, s, e, v);
}
unsigned short QZWriteProfileInt(const char* u, const char* s, const char* e, int v) {
  return WriteInt(eUserIni_File, u, s, e, v);
}
// The words must stay among those GetBool understands: "True" matches without regard to case, and
// "False" gives 0 because it matches none of them.
unsigned short QZWriteProfileBool(const char* u, const char* s, const char* e, int v) {
  return WriteString(eUserIni_File, u, s, e, v ? "True" : "False");
}

// The same user, section and entry can hold different values here and in the user file.
int QZGetSystemProfileString(const char* u, const char* s, const char* e, const char* d, char* b, int cb) {
  return GetString(eSysIni_File, u, s, e, d, b, cb);
}
long QZGetSystemProfileLong(const char* u, const char* s, const char* e, long d) {
  return GetLong(eSysIni_File, u, s, e, d);
}
int QZGetSystemProfileInt(const char* u, const char* s, const char* e, int d) { return GetInt(eSysIni_File, u, s, e, d); }
int QZGetSystemProfileBool(const char* u, const char* s, const char* e, int d) {
  return GetBool(eSysIni_File, u, s, e, d);
}
unsigned short QZWriteSystemProfileString(const char* u, const char* s, const char* e, const char* v) {
  return WriteString(eSysIni_File, u, s, e, v);
}
unsigned short QZWriteSystemProfileLong(const char* u, const char* s, const char* e, long v) {
  return WriteLong(eSysIni_File, u, s, e, v);
}
unsigned short QZWriteSystemProfileInt(const char* u, const char* s, const char* e, int v) {
  return WriteInt(eSysIni_File, u, s, e, v);
}
unsigned short QZWriteSystemProfileBool(const char* u, const char* s, const char* e, int v) {
  return WriteString(eSysIni_File, u, s, e, v ? "True" : "False");
}
