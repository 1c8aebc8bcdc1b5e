// The pieces the administration operations of CQZSessionTCP share: a
// temporary input file that goes with the call, a received path handed
// back in a new buffer, a received file read as text, and the frame that
// keeps exceptions inside an operation.
#pragma once

#include <string.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <source_location>
#include <span>
#include <string>

#include "client/sa_log.h"
#include "client/sa_util.h"
#include "client/session_tcp_common.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/string_crypt.h"

namespace qzsessiontcp {

constexpr std::size_t kAdminPathBuffer = 260;

// The path of a file of one call in a buffer of N bytes; the file deleted
// when the call ends unless the path was let go (emptied) before.
template <std::size_t N>
class CallFile {
 public:
  CallFile() = default;
  CallFile(const CallFile&) = delete;
  CallFile& operator=(const CallFile&) = delete;
  ~CallFile() {
    if (path_[0] != '\0') ::unlink(path_);
  }

 protected:
  char path_[N] = {};
};

// One temporary input file of a call: made from a text, deleted when the
// call ends, whatever happened.
class TempInput : public CallFile<kAdminPathBuffer> {
 public:
  // The text (null: an empty file) into a new client temporary file.
  std::uint32_t Save(const char* text) { return CSAUtil::SaveXML(text != nullptr ? text : "", path_); }
  // The same, a failure logged as "CSAUtil::SaveXML(<what>) = <code>" at
  // the caller's line.
  long SaveLogged(const char* text, const char* what,
                  const std::source_location& at = std::source_location::current()) {
    const long rc = static_cast<long>(Save(text));
    if (rc != 0) ErrAt(at, "CSAUtil::SaveXML(%s) = %ld\n", what, rc);
    return rc;
  }
  // The path, or null while no file was made.
  const char* path() const { return path_[0] != '\0' ? path_ : nullptr; }
};

// A received file deleted when the call ends unless it was handed over.
class Received : public CallFile<kAdminPathBuffer + 4> {
 public:
  char* buffer() { return path_; }
  bool empty() const { return path_[0] == '\0'; }
  bool exists() const { return path_[0] != '\0' && ::access(path_, F_OK) == 0; }
  // The file read into a new text (the file deleted).
  long ReadInto(char** out) {
    const long rc = static_cast<long>(CSAUtil::ReadXMLFromFile(path_, out, true));
    path_[0] = '\0';
    return rc;
  }
  // The path in a new buffer of n bytes; the file then is the caller's.
  long HandOver(std::size_t n, char** out) {
    const long rc = HandCopy(path_, n, out);
    if (rc == 0) path_[0] = '\0';
    return rc;
  }
};

// The body of an operation with its exceptions kept inside (19851).
template <typename Body>
long Guarded(Body&& body) {
  try {
    return body();
  } catch (...) {
    SA_ERR("Exception error occurred.\n");
    return E_SA_EXCEPTION;
  }
}

// The session text's check: code and message when it is missing.
inline bool SessionMissing(const char* text, const char* name, long code, long* rc) {
  if (Given(text)) return false;
  SA_ERR("%s = NULL or empty\n", name);
  *rc = code;
  return true;
}

// The session text's row of an administration operation's checks (its
// message written from here, as SessionMissing's).
inline Check SessionRow(const char* text, const char* name, long code) {
  return Check(text, Must::kGiven, name, code, std::source_location::current());
}

// How an administration operation reads the session text: a failure
// logged ("CSAUtil::GetSessionInfo() = <code>") or not.
enum class SessionRead { kSilent, kLogged };

// An administration operation: its checks, the session text read (its own
// code on failure), then the call with the session; exceptions kept inside.
template <typename Body>
long Administered(std::span<const Check> checks, const char* info, SessionRead read, Body&& body,
                  std::source_location at = std::source_location::current()) {
  return Guarded([&]() -> long {
    if (const long r = FirstFailed(checks)) return r;
    Session s;
    if (const long r = static_cast<long>(ReadSessionFields(info, &s))) {
      if (read == SessionRead::kLogged) ErrAt(at, "CSAUtil::GetSessionInfo() = %ld\n", r);
      return r;
    }
    return body(s);
  });
}
template <typename Body>
long Administered(std::span<const Check> checks, const char* info, Body&& body) {
  return Administered(checks, info, SessionRead::kSilent, static_cast<Body&&>(body));
}
// The same with the session text ("szSessionInfoXML", 19852) the only check.
template <typename Body>
long Administered(const char* info, Body&& body) {
  const Check checks[] = {SessionRow(info, "szSessionInfoXML", E_INVALIDSESSIONINFO)};
  return Administered(checks, info, SessionRead::kSilent, static_cast<Body&&>(body));
}

inline const char* Text(const char* s) { return s != nullptr ? s : ""; }

// A secret (a password) in the enciphered form the server deciphers; empty
// when none was given. Wiped when it goes.
struct EncipheredSecret {
  static constexpr std::size_t kLongest = 256;
  char text[QZ_CRYPT_TEXT_SIZE] = {};
  EncipheredSecret() = default;
  EncipheredSecret(const EncipheredSecret&) = delete;
  EncipheredSecret& operator=(const EncipheredSecret&) = delete;
  ~EncipheredSecret() { explicit_bzero(text, sizeof text); }
  // 19036 for a secret over 256 characters (never cut), else the cipher's
  // code (logged; 8602 when the installation's key file cannot be used).
  long Encipher(const char* plain, const std::source_location& at = std::source_location::current()) {
    text[0] = '\0';
    if (!Given(plain)) return 0;
    if (std::strlen(plain) > kLongest) {
      ErrAt(at, "Password length is more than allowed length(%d)\n", static_cast<int>(kLongest));
      return E_PASSWORD_TOO_LONG;
    }
    const std::uint32_t rc = SAEncipher(plain, text);
    if (rc != 0) {
      explicit_bzero(text, sizeof text);
      ErrAt(at, "EncryptLongString() = %u\n", rc);
    }
    return static_cast<long>(rc);
  }
};

}  // namespace qzsessiontcp
