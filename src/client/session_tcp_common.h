// The pieces every TCP operation of CQZSessionTCP shares: the fields read
// from the caller's session text, and the texts its error lines print.
#pragma once

#include <cstdint>

#include "client/sa_util.h"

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

}  // namespace qzsessiontcp
