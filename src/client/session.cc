/*
 * Defines the methods of CQZSession from the rows of client/session_ops.def, included twice: the
 * first pass turns each row into a string of the name table, the second into a method body. A
 * transport body reads the shared g_nProtocol once, makes a CQZSessionTCP or CQZSessionSOAP for
 * that single call, passes the arguments on and turns an exception into a code. Result-file
 * bookkeeping chosen by the operation's name may follow, before the result is logged and returned.
 * Other bodies forward to a facade method or run a library function under a guard.
 */
#include "client/session.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "client/dispatcher/sa_settings.h"
#include "client/sa_util.h"
#include "client/sa_log.h"
#include "client/sa_result_files.h"
#include "client/session_catalogue.h"
#include "client/session_soap.h"
#include "client/session_tcp.h"
#include "common/runtime/fault_inject.h"
#include "common/runtime/qzconsole.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/string_crypt.h"

// Removes the parentheses around a list. Rows pass lists such as (a, b) in parentheses so that the
// commas do not split them into several macro arguments; QZ_EXPAND (a, b) then gives a, b.
#define QZ_EXPAND(...) __VA_ARGS__

namespace {

// Every method of the facade by name, one entry per method (overloads
// repeat their name).
constexpr const char* kFacadeMethods[] = {
#define QZ_FACADE_OP(Name, ...) #Name,
#define QZ_FACADE_LINES(Name, ...) #Name,
#define QZ_FACADE_COMPLETE(Name, ...) #Name,
#define QZ_FACADE_DELEGATE(Name, ...) #Name,
#define QZ_FACADE_SHORT(Name, ...) #Name,
#define QZ_FACADE_OVERLOAD(Name, ...) #Name,
#define QZ_FACADE_CALL(Name, ...) #Name,
#define QZ_FACADE_SILENT(Name, ...) #Name,
#define QZ_FACADE_LOCAL(Name, ...) #Name,
#include "client/session_ops.def"
};

// Usable at compile time, which std::strcmp is not. The loop ends at the first difference or at
// the end of a, so the last comparison is true only if both texts end together: "Get" against
// "GetEx" compares the terminator with 'E' and gives false.
constexpr bool SameName(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// Counts an entry only if no earlier entry has the same name, so an overload adds nothing after
// its first row.
constexpr std::size_t DistinctNames() {
  std::size_t n = 0;
  for (std::size_t i = 0; i < std::size(kFacadeMethods); ++i) {
    bool seen = false;
    for (std::size_t j = 0; j < i && !seen; ++j) seen = SameName(kFacadeMethods[i], kFacadeMethods[j]);
    if (!seen) ++n;
  }
  return n;
}

// Both numbers must follow the catalogue or the build stops. A further overload raises only this
// one, a new operation name raises both; at present 296 - 289 = 7 entries repeat an earlier name.
static_assert(std::size(kFacadeMethods) == 296, "the facade catalogue must hold 296 operation methods");
static_assert(DistinctNames() == 289, "the facade catalogue must name 289 operations");

// The library's long-text encryption for the facade's EncryptString.
long SAEncryptLongText(const char* szOld, char* szNew) {
  if (szOld == nullptr || szNew == nullptr) return E_INVALIDARGUMENT;
  // A text of exactly QZ_MAX_LONG_STRING bytes is still accepted. The length is checked before the
  // cipher runs, so a longer text leaves szNew unwritten.
  if (std::strlen(szOld) > QZ_MAX_LONG_STRING) return E_PASSWORD_TOO_LONG;
  return static_cast<long>(SAEncipher(szOld, szNew));
}

// The failure report of a work item's completion after its error line.
void SACompleteParameters(int protocol, const char* szApplicationXML, const char* szApplicationFiles,
                          const char* szAttachXML, const char* szAttachFiles, const char* szXMLSubProcInfoFile,
                          const char* szSignFilePath, const char* szCommentXML, const char* szSQLParameters,
                          const char* szVariableFilesXML) {
  // The address matters to SOAP calls only; for TCP the report starts with the heading.
  if (protocol == 2)
    error("%s(%d): g_szURL = [%s]\n", QZSourceName(__FILE__), __LINE__, SAGetSoapSettings().url.c_str());
  error("%s(%d): Parameters:\n", QZSourceName(__FILE__), __LINE__);
  const std::pair<const char*, const char*> texts[] = {
      {"szApplicationXML", szApplicationXML},         {"szApplicationFiles", szApplicationFiles},
      {"szAttachXML", szAttachXML},                   {"szAttachFiles", szAttachFiles},
      {"szXMLSubProcInfoFile", szXMLSubProcInfoFile}, {"szSignFilePath", szSignFilePath},
      {"szCommentXML", szCommentXML},                 {"szSQLParameters", szSQLParameters},
      {"szVariableFilesXML", szVariableFilesXML}};
  // Each text gets a line of its own, in the order of the table, so a long XML text does not hide
  // the name of the next one.
  for (const auto& [name, text] : texts)
    error("%s(%d):   %s = [%s]\n", QZSourceName(__FILE__), __LINE__, name, SANull(text));
}

// A facade call with its exceptions as 19851 (no line of its own).
template <class Call>
long QZCaught(Call&& call) {
  try {
    // The call's own code passes through unchanged. Returning a code for an exception lets the
    // short and local frames go on to their error line.
    return call();
  } catch (...) {
    return E_SA_EXCEPTION;
  }
}
}  // namespace

// The table is static, so the caller must not free it and may keep the pointer. The count is that
// of entries, 296, with overloads repeated; a null count is allowed.
const char* const* SAFacadeMethodNames(std::size_t* count) {
  if (count != nullptr) *count = std::size(kFacadeMethods);
  return kFacadeMethods;
}

CQZSession::CQZSession() {
  static std::once_flag banner;
  // The flag is shared by all sessions, so only the first one constructed writes the banner, even
  // when several threads start together; Initialize below runs for every session.
  std::call_once(banner, [] {
    info("%s(%d): --------------- start --------------\n", QZSourceName(__FILE__), __LINE__);
    info("%s(%d): protocol: 1 for tcp, 2 for soap\n", QZSourceName(__FILE__), __LINE__);
  });
  Initialize();
}

// The transport step of the frame: the protocol read once at the start of
// the call chooses the transport; one guard around making it, the call and
// releasing it.
#define QZ_TRANSPORT_STEP(TcpExpr, SoapExpr)                                                                 \
  long rc = 0;                                                                                             \
  try {                                                                                                    \
    if (QZFaultHit(QZFault::kThrow)) throw std::runtime_error("transport fault");                         \
    if (protocol == 1) {                                                                                   \
      CQZSessionTCP tcp;                                                                                   \
      rc = TcpExpr;                                                                                        \
    } else if (protocol == 2) {                                                                            \
      SoapExpr;                                                                                            \
    } else {                                                                                               \
      rc = E_NO_TRANSPORT;                                                                                 \
    }                                                                                                      \
  } catch (...) {                                                                                          \
    rc = E_SA_EXCEPTION;                                                                                   \
  }

// Expects a local named protocol and a literal Fmt, since the pieces are joined as string
// literals: Logout with "%s" gives "protocol=%d, Logout(%s)". LogArgs needs at least one value
// because a comma stands before it. File and line are those of the row in session_ops.def, where
// the macro expands.
#define QZ_ENTRY_LINE(Name, Fmt, LogArgs) \
  debug("%s(%d): protocol=%d, " #Name "(" Fmt ")\n", QZSourceName(__FILE__), __LINE__, protocol, QZ_EXPAND LogArgs)
// Picks a from a list written (a, b, c). QZ_FIRST_ERROR_LINE prints it with %s, so the first log
// value of such a row must be a C string.
#define QZ_FIRST(First, ...) First
// Puts the comma in only when there are values: (a) becomes ", a" and () becomes nothing, so a
// line without values of its own still compiles.
#define QZ_COMMA_ARGS(...) __VA_OPT__(, ) __VA_ARGS__
// A line of a row's own: its text after the source file and line, and its
// values; an empty text writes nothing.
#define QZ_OWN_LINE(Writer, Fmt, Values) \
  if constexpr (sizeof(Fmt) > 1) Writer("%s(%d): " Fmt, QZSourceName(__FILE__), __LINE__ QZ_COMMA_ARGS Values)
// Most error lines print the first argument only.
#define QZ_FIRST_ERROR_LINE(Name, LogArgs) \
  if (rc != 0)                             \
  error("%s(%d): protocol=%d, " #Name "(%s) = %ld\n", QZSourceName(__FILE__), __LINE__, protocol, QZ_FIRST LogArgs, rc)
// Takes the same Fmt and values as the entry line, with rc added last. rc must be a long to match
// %ld.
#define QZ_ERROR_LINE(Name, Fmt, LogArgs)                                                              \
  if (rc != 0)                                                                                         \
  error("%s(%d): protocol=%d, " #Name "(" Fmt ") = %ld\n", QZSourceName(__FILE__), __LINE__, protocol, \
        QZ_EXPAND LogArgs, rc)

// What the facade does after an operation's transport step, by the
// operation's name: nothing for most; the operations that hand out result
// files record them, and the logout removes what its session's caller left
// of them (client/sa_result_files.h).
template <std::size_t N>
struct SAOpName {
  // Public because a class type used as a template argument may have no private members. N counts
  // the terminator, so "Logout" gives 7.
  char text[N];
  // Not explicit, so that a string literal can stand directly as the template argument. The
  // characters are copied and compared by value, which makes the #Name of a row select the
  // specialisation written with the same text.
  constexpr SAOpName(const char (&name)[N]) { std::copy_n(name, N, text); }
};
template <SAOpName Name>
struct SAAfterCall {
  // Accepts whatever arguments a row has. A specialisation instead has to match its row's argument
  // list, or that row no longer compiles.
  template <class... A>
  static void Run(long, A&&...) {}
};
template <>
struct SAAfterCall<"Logout"> {
  // The result code is ignored: the files are removed even when the logout failed or threw.
  static void Run(long, const char* szSessionInfoXML) { SARemoveResultFiles(szSessionInfoXML); }
};
template <>
struct SAAfterCall<"DownloadProcess"> {
  // The unnamed parameters only hold the places of the operation's other arguments.
  static void Run(long rc, const char* szSessionInfoXML, const char*, long, long, bool, long, char** pszXMLFilePath,
                  char** pszFlowFilePath) {
    // The outputs are read only after success, when both pointers must be non-null; a failed call
    // records nothing.
    if (rc == 0) SAKeepResultFiles(szSessionInfoXML, {*pszXMLFilePath, *pszFlowFilePath});
  }
};
template <>
struct SAAfterCall<"GetWorkitemInfoEx"> {
  static void Run(long rc, const char* szSessionInfoXML, long, long, bool, long, char** p0, char** p1, char** p2,
                  char** p3, char** p4, char** p5, char** p6) {
    // The same rule for seven outputs: each is dereferenced on success, so the caller has to
    // supply them all.
    if (rc == 0) SAKeepResultFiles(szSessionInfoXML, {*p0, *p1, *p2, *p3, *p4, *p5, *p6});
  }
};

// The frame with transport operations named or called differently; After
// runs after the transport step.
#define QZ_FACADE_CALL_AFTER(Name, Decl, Fmt, LogArgs, TcpName, TcpArgs, SoapName, SoapArgs, After) \
  long CQZSession::Name Decl {                                                                      \
    const int protocol = g_nProtocol.load();                                                        \
    QZ_ENTRY_LINE(Name, Fmt, LogArgs);                                                              \
    QZ_TRANSPORT_STEP(tcp.TcpName TcpArgs, CQZSessionSOAP soap; rc = soap.SoapName SoapArgs)        \
    After;                                                                                          \
    QZ_FIRST_ERROR_LINE(Name, LogArgs);                                                             \
    return rc;                                                                                      \
  }
// Passes an empty statement as the follow-up, so SAAfterCall is not consulted here; an operation
// that needs it has to use a frame that calls it.
#define QZ_FACADE_CALL(Name, Decl, Fmt, LogArgs, TcpName, TcpArgs, SoapName, SoapArgs) \
  QZ_FACADE_CALL_AFTER(Name, Decl, Fmt, LogArgs, TcpName, TcpArgs, SoapName, SoapArgs, (void)0)
// The frame of a plain operation: entry line, transport, what follows the
// call, error line.
#define QZ_FACADE_OP(Name, Decl, Args, Fmt, LogArgs) \
  QZ_FACADE_CALL_AFTER(Name, Decl, Fmt, LogArgs, Name, Args, Name, Args, SAAfterCall<#Name>::Run(rc, QZ_EXPAND Args))
// The frame with lines of the row's own.
#define QZ_FACADE_LINES(Name, Decl, Args, EntryFmt, EntryArgs, ErrFmt, ErrArgs)   \
  long CQZSession::Name Decl {                                                  \
    const int protocol = g_nProtocol.load();                                    \
    QZ_OWN_LINE(debug, EntryFmt, EntryArgs);                                    \
    QZ_TRANSPORT_STEP(tcp.Name Args, CQZSessionSOAP soap; rc = soap.Name Args)  \
    if (rc != 0) {                                                              \
      QZ_OWN_LINE(error, ErrFmt, ErrArgs);                                      \
    }                                                                           \
    return rc;                                                                  \
  }
// A completion: the error line with the entry line's values, then the report.
#define QZ_FACADE_COMPLETE(Name, Decl, Args, Fmt, LogArgs, Report)                                                     \
  long CQZSession::Name Decl {                                                                                         \
    const int protocol = g_nProtocol.load();                                                                           \
    QZ_ENTRY_LINE(Name, Fmt, LogArgs);                                                                                 \
    QZ_TRANSPORT_STEP(tcp.Name Args, CQZSessionSOAP soap; rc = soap.Name Args)                                         \
    if (rc != 0) {                                                                                                     \
      error("%s(%d): protocol=%d, " #Name "(" Fmt ") = %ld\n", QZSourceName(__FILE__), __LINE__, protocol,             \
            QZ_EXPAND LogArgs, rc);                                                                                    \
      if (Report)                                                                                                      \
        SACompleteParameters(protocol, szApplicationXML, szApplicationFiles, szAttachXML, szAttachFiles,               \
                             szXMLSubProcInfoFile, szSignFilePath, szCommentXML, szSQLParameters, szVariableFilesXML); \
    }                                                                                                                  \
    return rc;                                                                                                         \
  }
// The frame without lines, TCP only.
#define QZ_FACADE_SILENT(Name, Decl, Args, SoapCode) \
  long CQZSession::Name Decl {                       \
    const int protocol = g_nProtocol.load();         \
    QZ_TRANSPORT_STEP(tcp.Name Args, rc = SoapCode)  \
    SAAfterCall<#Name>::Run(rc, QZ_EXPAND Args);     \
    return rc;                                       \
  }
// Another facade operation called after the entry line; it writes its own.
#define QZ_FACADE_DELEGATE(Name, Decl, Args, Fmt, LogArgs, Target, Call) \
  long CQZSession::Name Decl {                                          \
    const int protocol = g_nProtocol.load();                            \
    QZ_ENTRY_LINE(Name, Fmt, LogArgs);                                  \
    return Target Call;                                                 \
  }
// The target is the method's own name, and the arguments in Call choose the overload. They must
// select a different one, or the method would call itself without end. The empty () only fills the
// Args place, which the delegate frame does not use.
#define QZ_FACADE_OVERLOAD(Name, Decl, Fmt, LogArgs, Call) QZ_FACADE_DELEGATE(Name, Decl, (), Fmt, LogArgs, Name, Call)
// The full form in a guard of its own, with its own error line.
#define QZ_FACADE_SHORT(Name, Decl, Fmt, LogArgs, Call)                        \
  long CQZSession::Name Decl {                                                 \
    const int protocol = g_nProtocol.load();                                   \
    QZ_ENTRY_LINE(Name, Fmt, LogArgs);                                         \
    const long rc = QZCaught([&]() -> long {                                   \
      if (QZFaultHit(QZFault::kThrow)) throw std::runtime_error("short form"); \
      return Name Call;                                                        \
    });                                                                        \
    QZ_ERROR_LINE(Name, Fmt, LogArgs);                                         \
    return rc;                                                                 \
  }
// Run by the library itself: an entry line without arguments.
#define QZ_FACADE_LOCAL(Name, Decl, Args, Impl, ErrFmt, ErrArgs)                             \
  long CQZSession::Name Decl {                                                               \
    const int protocol = g_nProtocol.load();                                                 \
    debug("%s(%d): protocol=%d, " #Name "()\n", QZSourceName(__FILE__), __LINE__, protocol); \
    const long rc = QZCaught([&]() -> long { return Impl Args; });                           \
    QZ_ERROR_LINE(Name, ErrFmt, ErrArgs);                                                    \
    return rc;                                                                               \
  }
#include "client/session_ops.def"
