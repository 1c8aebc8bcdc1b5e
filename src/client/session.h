// The session facade of the client API: one method per row of the
// operation catalogue (client/session_ops.def), all generated from the rows;
// 296 methods under 289 names (a build-time check holds the catalogue to
// that). Each writes its entry line, reads the protocol setting once, runs
// the operation of the transport it chooses (1 TCP, 2 SOAP; any other value
// 19990, nothing sent) inside one guard that turns any exception into 19851,
// writes the error line of a failure and returns the transport's code.
// Lines never carry a password, a login or identity text, or the session
// key (the rows print such arguments as "NOT NULL"/"NULL").
// The first construction in the process writes the start banner (once, also
// when threads construct their first facades at the same moment); every
// construction runs the library's one-time Initialize.
//
// EncryptString(szOld, szNew) is static and runs locally: it writes into the
// caller's buffer szNew the long encrypted form of szOld, which must be at
// most 256 characters (longer gives 19036 and leaves szNew alone; a missing
// argument gives 19000). The output never exceeds 769 bytes (768 digits and
// the terminator), the room the library's callers provide.
#pragma once

class CQZSession {
 public:
  CQZSession();
  virtual ~CQZSession() = default;

#define QZ_FACADE_OP(Name, Decl, Args, Fmt, LogArgs) long Name Decl;
#define QZ_FACADE_LINES(Name, Decl, Args, EntryFmt, EntryArgs, ErrFmt, ErrArgs) long Name Decl;
#define QZ_FACADE_COMPLETE(Name, Decl, Args, Fmt, LogArgs, Report) long Name Decl;
#define QZ_FACADE_DELEGATE(Name, Decl, Args, Fmt, LogArgs, Target, Call) long Name Decl;
#define QZ_FACADE_SHORT(Name, Decl, Fmt, LogArgs, Call) long Name Decl;
#define QZ_FACADE_OVERLOAD(Name, Decl, Fmt, LogArgs, Call) long Name Decl;
#define QZ_FACADE_CALL(Name, Decl, Fmt, LogArgs, TcpName, TcpArgs, SoapName, SoapArgs) long Name Decl;
#define QZ_FACADE_SILENT(Name, Decl, Args, SoapCode) long Name Decl;
#define QZ_FACADE_LOCAL(Name, Decl, Args, Impl, ErrFmt, ErrArgs) static long Name Decl;
#include "client/session_ops.def"
};

// The member pointer of each plain row's form by name, also where a shorter
// overload shares the name (the API table's adapters take the row's form).
struct CQZSessionRowForms {
#define QZ_FACADE_OP(Name, Decl, Args, Fmt, LogArgs) static constexpr long (CQZSession::*Name) Decl = &CQZSession::Name;
#include "client/session_ops.def"
};
