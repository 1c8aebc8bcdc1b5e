// The pieces every TCP operation of CQZSessionTCP shares: the fields read
// from the caller's session text, the texts its error lines print, the
// temporary record-set files of a call and the frame of its steps.
#pragma once

#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <new>
#include <source_location>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "client/qzsa.h"
#include "client/sa_log.h"
#include "client/sa_util.h"
#include "client/session_tcp_engine.h"
#include "client/xml_resultset.h"
#include "common/runtime/qzconsole.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"

namespace qzsessiontcp {

// A text for an error line: "NIL" for none.
inline const char* Nil(const char* s) { return s != nullptr ? s : "NIL"; }
// A secret (the session text, a password) in an error line.
inline const char* Hidden(const char* s) { return s != nullptr && *s != '\0' ? "NOT NULL" : "NULL"; }
inline bool Given(const char* s) { return s != nullptr && *s != '\0'; }
// A number as an error line prints it.
inline int I(long v) { return static_cast<int>(v); }
// A caller's id as its unsigned 32-bit wire field.
inline unsigned long U(long v) { return static_cast<unsigned long>(static_cast<std::uint32_t>(v)); }

// SA_ERR's two pieces with the place given: the line of the operation that
// asked for the message, as when it wrote SA_ERR itself.
inline void ErrAt(const std::source_location& at, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
inline void ErrAt(const std::source_location& at, const char* fmt, ...) {
  SA_LOGErr("ERR  %lu %s(%d): ", SAThreadId(), QZSourceName(at.file_name()), static_cast<int>(at.line()));
  va_list ap;
  va_start(ap, fmt);
  SA_LOGErrV(fmt, ap);
  va_end(ap);
}

// ---- the frame of an operation ------------------------------------------------
//
// An operation is its checks, its call and its outputs:
//
//   const Check checks[] = {{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO},
//                           {ppszResultXML, Must::kSet, "ppszResultXML", E_INVALIDARGUMENT}};
//   long rc = 0;
//   Operation(&rc, checks, [&] {
//     ...the call and its outputs, rc set...
//   });
//   return Failed(rc, "GetThings(%s)", Hidden(szSessionInfoXML));
//
// Each message goes out with the file and line of the operation's own row.

// What an argument must be, and the message when it is not.
enum class Must {
  kGiven,  // a text, neither null nor empty: "<name> = NULL or empty"
  kSet,    // a pointer, not null: "<name> = NULL"
  kFile,   // the path of an existing file: "No such file. [<path>]"
  kRule,   // a rule over the arguments that holds: the row's own message
};

// One row of an operation's checks: the argument, what it must be, the name
// its message gives and the code returned when it is not so; or a rule
// (whether it is broken), its whole message and its code.
struct Check {
  Check(const void* a, Must m, const char* n, long c, std::source_location w = std::source_location::current())
      : arg(a), must(m), name(n), code(c), at(w) {}
  Check(bool isBroken, const char* message, long c, std::source_location w = std::source_location::current())
      : must(Must::kRule), broken(isBroken), name(message), code(c), at(w) {}
  // A rule that may be asked only once the rows before it hold.
  Check(std::function<bool()> isBroken, const char* message, long c,
        std::source_location w = std::source_location::current())
      : must(Must::kRule), rule(std::move(isBroken)), name(message), code(c), at(w) {}
  const void* arg = nullptr;
  Must must;
  bool broken = false;
  std::function<bool()> rule;
  const char* name;
  long code;
  std::source_location at;
};

// The first row that fails, its message logged: its code; 0 when all hold.
inline long FirstFailed(std::span<const Check> checks) {
  for (const Check& c : checks) {
    const char* text = static_cast<const char*>(c.arg);
    switch (c.must) {
      case Must::kGiven:
        if (Given(text)) continue;
        ErrAt(c.at, "%s = NULL or empty\n", c.name);
        return c.code;
      case Must::kSet:
        if (c.arg != nullptr) continue;
        ErrAt(c.at, "%s = NULL\n", c.name);
        return c.code;
      case Must::kRule:
        if (!(c.rule ? c.rule() : c.broken)) continue;
        ErrAt(c.at, "%s", c.name);
        return c.code;
      case Must::kFile:
        if (text != nullptr && ::access(text, F_OK) == 0) continue;
        ErrAt(c.at, "No such file. [%s]\n", text);
        return c.code;
    }
  }
  return 0;
}

inline long FirstFailed(std::initializer_list<Check> checks) {
  return FirstFailed(std::span<const Check>(checks.begin(), checks.size()));
}

// The body with its exceptions kept inside: "Exception error occurred."
// logged at the operation's line and *rc 19851.
template <class Body>
void Trapped(long* rc, Body&& body, const std::source_location& at = std::source_location::current()) {
  try {
    body();
  } catch (...) {
    ErrAt(at, "Exception error occurred.\n");
    *rc = E_SA_EXCEPTION;
  }
}

// The checks, then (when they hold) the body trapped as above; *rc the
// first failed check's code, or what the body set.
template <class Body>
void Operation(long* rc, std::span<const Check> checks, Body&& body,
               std::source_location at = std::source_location::current()) {
  *rc = FirstFailed(checks);
  if (*rc == 0) Trapped(rc, static_cast<Body&&>(body), at);
}
// The same with the table written in the call.
template <class Body>
void Operation(long* rc, std::initializer_list<Check> checks, Body&& body,
               std::source_location at = std::source_location::current()) {
  Operation(rc, std::span<const Check>(checks.begin(), checks.size()), static_cast<Body&&>(body), at);
}

// The outcome of an operation and the place of its error line.
struct Outcome {
  Outcome(long c, std::source_location w = std::source_location::current()) : rc(c), at(w) {}  // NOLINT
  long rc;
  std::source_location at;
};

// The operation's error line when it failed, "<file>(<line>): <call> = <rc>"
// with the call written from fmt; the code, unchanged.
inline long Failed(Outcome o, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
inline long Failed(Outcome o, const char* fmt, ...) {
  if (o.rc == 0) return 0;
  va_list ap;
  va_start(ap, fmt);
  va_list again;
  va_copy(again, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string call(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(call.data(), call.size() + 1, fmt, again);
  va_end(again);
  error("%s(%d): %s = %d\n", QZSourceName(o.at.file_name()), static_cast<int>(o.at.line()), call.c_str(),
        static_cast<int>(o.rc));
  return o.rc;
}

// A text in a new zero-filled buffer of n bytes (cut to n - 1); null when
// memory runs out.
inline char* NewCopy(const char* text, std::size_t n) {
  char* p = static_cast<char*>(VyMalloc(static_cast<ULONG>(n)));
  if (p == nullptr) return nullptr;
  std::memset(p, 0, n);
  if (text != nullptr && n > 0) std::memcpy(p, text, ::strnlen(text, n - 1));
  return p;
}
// The same handed to the caller in *out: 0, or 2000 with "Out of memory"
// logged at the caller's line.
inline long HandCopy(const char* text, std::size_t n, char** out,
                     const std::source_location& at = std::source_location::current()) {
  char* p = NewCopy(text, n);
  if (p == nullptr) {
    ErrAt(at, "Out of memory\n");
    return QZ_INSUFFICIENT_MEMORY;
  }
  *out = p;
  return 0;
}

// Two texts handed to the caller in new buffers of n bytes, both or
// neither (2000, "Out of memory" logged at the caller's line); an output
// not asked for (null) gets none.
inline long HandBoth(const char* first, const char* second, std::size_t n, char** out1, char** out2,
                     const std::source_location& at = std::source_location::current()) {
  char* a = NewCopy(first, n);
  char* b = NewCopy(second, n);
  if (a == nullptr || b == nullptr) {
    ErrAt(at, "Out of memory\n");
    VyFree(a);
    VyFree(b);
    if (out1 != nullptr) *out1 = nullptr;
    if (out2 != nullptr) *out2 = nullptr;
    return QZ_INSUFFICIENT_MEMORY;
  }
  if (out1 != nullptr)
    *out1 = a;
  else
    VyFree(a);
  if (out2 != nullptr)
    *out2 = b;
  else
    VyFree(b);
  return 0;
}

// A received file's path handed to the caller as above; the file deleted
// when memory runs out.
inline long HandFile(const char* path, std::size_t n, char** out,
                     const std::source_location& at = std::source_location::current()) {
  char* p = NewCopy(path, n);
  if (p == nullptr) {
    ::unlink(path);
    ErrAt(at, "Out of memory\n");
    return QZ_INSUFFICIENT_MEMORY;
  }
  *out = p;
  return 0;
}

// The session items an operation sends, each in its wire field's size.
struct Session {
  char key[51] = {};
  char user[11] = {};
  char server[11] = {};
  char ip[256] = {};
  long port = 0;
  bool rcompress = false;
  unsigned long uport() const { return static_cast<unsigned long>(port); }
  int uncompress() const { return rcompress ? 0 : 1; }
};

// The session text's fields (CSAUtil::GetSessionInfo's code).
inline std::uint32_t ReadSessionFields(const char* text, Session* s) {
  return CSAUtil::GetSessionInfo(text, s->key, s->user, s->server, s->ip, &s->port, &s->rcompress);
}

// The record-set files of one call, deleted when it ends.
class TempFiles {
 public:
  TempFiles() = default;
  ~TempFiles() {
    for (const std::string& p : m_paths) ::unlink(p.c_str());
  }
  TempFiles(const TempFiles&) = delete;
  TempFiles& operator=(const TempFiles&) = delete;
  // The text (none: an empty one) into a new file whose path goes to *out.
  std::uint32_t Save(const char* text, std::string* out) {
    char path[260] = {};
    const std::uint32_t rc = CSAUtil::SaveXML(text != nullptr ? text : "", path);
    if (path[0] != '\0') m_paths.emplace_back(path);
    if (rc != 0) return rc;
    *out = path;
    return 0;
  }
  // A received file, deleted at the end unless read (and deleted) before.
  void Track(const char* path) {
    if (path != nullptr && path[0] != '\0') m_paths.emplace_back(path);
  }

 private:
  std::vector<std::string> m_paths;
};

// A file-path list of the caller's in 256-byte entries.
class PathList {
 public:
  PathList() = default;
  ~PathList() { VyFree(m_entries); }
  PathList(const PathList&) = delete;
  PathList& operator=(const PathList&) = delete;
  std::uint32_t Read(const char* xml) {
    if (!Given(xml)) return 0;
    return CSAUtil::GetFilePaths(xml, &m_entries, &m_count);
  }
  const char* entries() const { return m_count > 0 ? m_entries : nullptr; }
  unsigned long count() const { return m_count > 0 ? static_cast<unsigned long>(m_count) : 0; }

 private:
  char* m_entries = nullptr;
  long m_count = 0;
};

// A caller's record set parsed from memory under the row filter given.
inline std::unique_ptr<QZXML::CXMLResultSetImpl> ParsedRecordSet(const char* xml, long filter) {
  auto rs = std::make_unique<QZXML::CXMLResultSetImpl>();
  rs->SetFilter(filter);
  rs->ParseMemory(xml);
  return rs;
}

// A caller's record set with its listed files: the set (its changed rows)
// into its own file, the files' paths, and the ids idsOf takes from the
// rows, as many as there are files; all empty without a set.
struct RecordsWithFiles {
  std::string file;
  PathList paths;
  std::vector<unsigned long> ids;
  template <class IdsOf>
  std::uint32_t Build(TempFiles& temps, const char* xml, const char* files, IdsOf&& idsOf) {
    if (!Given(xml)) return 0;
    auto rs = ParsedRecordSet(xml, 14);
    std::uint32_t rc = temps.Save(xml, &file);
    if (rc == 0) rc = paths.Read(files);
    if (rc == 0) ids = SAFitIDList(idsOf(*rs), paths.count());
    return rc;
  }
};

// A field of a visible row as text ("" when it has none).
inline std::string FieldText(QZXML::CXMLResultSetImpl& rs, long row, const char* name) {
  char* v = nullptr;
  rs.GetFieldValueAt(row, name, &v);
  std::string out = v != nullptr ? v : "";
  VyFree(v);
  return out;
}

// A field of a visible row under the first of its names the row carries with
// a value: the client's name of the field first, then the name the server's
// list of the same objects gives it (db/properties.dat: "SvrID" for
// "SERVERID", "ProcID" for "PROCESSID", ...), so that a row passes as the
// list handed it out. false and "" when no name has a value.
inline bool RowField(QZXML::CXMLResultSetImpl& rs, long row, std::span<const char* const> names, std::string* out) {
  for (const char* name : names) {
    char* v = nullptr;
    const long rc = rs.GetFieldValueAt(row, name, &v);
    out->assign(v != nullptr ? v : "");
    VyFree(v);
    if (rc == 0 && !out->empty()) return true;
  }
  out->clear();
  return false;
}
inline bool RowField(QZXML::CXMLResultSetImpl& rs, long row, std::initializer_list<const char*> names,
                     std::string* out) {
  return RowField(rs, row, std::span<const char* const>(names.begin(), names.size()), out);
}

// The same for an id the operation cannot do without: 0 with its value, or
// 1225 and a line naming the field (by its client name) when the row has
// none, so that no empty id is ever sent.
inline long RequiredRowField(QZXML::CXMLResultSetImpl& rs, long row, std::span<const char* const> names,
                             std::string* out, const std::source_location& at = std::source_location::current()) {
  if (RowField(rs, row, names, out)) return 0;
  ErrAt(at, "row %ld: no %s: %d\n", row, names.empty() ? "field" : names.front(), QZ_INVALID_VALUE);
  return QZ_INVALID_VALUE;
}
inline long RequiredRowField(QZXML::CXMLResultSetImpl& rs, long row, std::initializer_list<const char*> names,
                             std::string* out, const std::source_location& at = std::source_location::current()) {
  return RequiredRowField(rs, row, std::span<const char* const>(names.begin(), names.size()), out, at);
}

// The steps of an operation: the session text given (else 19852) and read
// (its own code on failure, or 19852 when !ownParseCode), the body inside
// the exception trap (19851), a bad_alloc as 2000.
template <class F>
long Framed(const char* info, bool ownParseCode, Session* s, F&& body) {
  if (!Given(info)) {
    SA_ERR("szSessionInfoXML = NULL or empty\n");
    return E_INVALIDSESSIONINFO;
  }
  try {
    const std::uint32_t prc = ReadSessionFields(info, s);
    if (prc != 0) {
      SA_ERR("CSAUtil::GetSessionInfo() failed\n");
      return ownParseCode ? static_cast<long>(prc) : static_cast<long>(E_INVALIDSESSIONINFO);
    }
    return body();
  } catch (const std::bad_alloc&) {
    SA_ERR("Out of memory\n");
    return QZ_INSUFFICIENT_MEMORY;
  } catch (...) {
    SA_ERR("Exception error occurred.\n");
    return E_SA_EXCEPTION;
  }
}
template <class F>
long Framed(const char* info, Session* s, F&& body) {
  return Framed(info, true, s, static_cast<F&&>(body));
}
// The operation's checks first, then the steps above.
template <class F>
long Framed(std::span<const Check> checks, const char* info, bool ownParseCode, Session* s, F&& body) {
  if (const long rc = FirstFailed(checks)) return rc;
  return Framed(info, ownParseCode, s, static_cast<F&&>(body));
}
template <class F>
long Framed(std::span<const Check> checks, const char* info, Session* s, F&& body) {
  return Framed(checks, info, true, s, static_cast<F&&>(body));
}

}  // namespace qzsessiontcp
