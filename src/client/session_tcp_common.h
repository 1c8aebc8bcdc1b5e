// The pieces every TCP operation of CQZSessionTCP shares: the fields read
// from the caller's session text, the texts its error lines print, the
// temporary record-set files of a call and the frame of its steps.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "client/qzsa.h"
#include "client/sa_log.h"
#include "client/sa_util.h"
#include "common/runtime/qzerror.h"

namespace qzsessiontcp {

// A text for an error line: "NIL" for none.
inline const char* Nil(const char* s) { return s != nullptr ? s : "NIL"; }
// A secret (the session text, a password) in an error line.
inline const char* Hidden(const char* s) { return s != nullptr && *s != '\0' ? "NOT NULL" : "NULL"; }
inline bool Given(const char* s) { return s != nullptr && *s != '\0'; }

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
    char path[257] = {};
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

}  // namespace qzsessiontcp
