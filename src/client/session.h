// The session facade of the client API: one method per operation of the
// catalogue (client/session_ops.def). Each writes its entry line, runs the
// same-named operation of the transport the protocol setting chooses (1 TCP,
// 2 SOAP; any other value 19990, nothing sent) inside one guard that turns
// any exception into 19851, writes the error line of a failure and returns
// the transport's code. Lines never carry a password or the session key.
// The first construction in the process writes the start banner (once, also
// when threads construct their first facades at the same moment); every
// construction runs the library's one-time Initialize.
#pragma once

class CQZSession {
 public:
  CQZSession();
  virtual ~CQZSession() = default;

#define QZ_FACADE_OP(Name, Decl, Args, Fmt, LogArgs) long Name Decl;
#include "client/session_ops.def"

  // The system's short-text encryption: 19000 when either argument is
  // missing ("szNew" at least 49 bytes).
  static long EncryptString(const char* szOld, char* szNew);
};
