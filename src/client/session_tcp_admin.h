// The pieces the administration operations of CQZSessionTCP share: a
// temporary input file that goes with the call, a received path handed
// back in a new buffer, a received file read as text, and the frame that
// keeps exceptions inside an operation.
#pragma once

#include <string.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "client/sa_log.h"
#include "client/sa_util.h"
#include "client/session_tcp_common.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"

namespace qzsessiontcp {

constexpr std::size_t kAdminPathBuffer = 260;

// One temporary input file of a call: made from a text, deleted when the
// call ends, whatever happened.
class TempInput {
 public:
  TempInput() = default;
  TempInput(const TempInput&) = delete;
  TempInput& operator=(const TempInput&) = delete;
  ~TempInput() {
    if (path_[0] != '\0') ::unlink(path_);
  }
  // The text (null: an empty file) into a new client temporary file.
  std::uint32_t Save(const char* text) { return CSAUtil::SaveXML(text != nullptr ? text : "", path_); }
  // The path, or null while no file was made.
  const char* path() const { return path_[0] != '\0' ? path_ : nullptr; }

 private:
  char path_[kAdminPathBuffer] = {};
};

// A received file deleted when the call ends unless it was handed over.
class Received {
 public:
  Received() = default;
  Received(const Received&) = delete;
  Received& operator=(const Received&) = delete;
  ~Received() {
    if (path_[0] != '\0') ::unlink(path_);
  }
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
    char* p = static_cast<char*>(VyMalloc(static_cast<ULONG>(n)));
    if (p == nullptr) {
      SA_ERR("Out of memory\n");
      return QZ_INSUFFICIENT_MEMORY;
    }
    std::memset(p, 0, n);
    if (n > 0) std::memcpy(p, path_, ::strnlen(path_, n - 1));
    *out = p;
    path_[0] = '\0';
    return 0;
  }

 private:
  char path_[kAdminPathBuffer + 4] = {};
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

inline const char* Text(const char* s) { return s != nullptr ? s : ""; }

}  // namespace qzsessiontcp
