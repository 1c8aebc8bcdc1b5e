#include "client/session.h"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "client/dispatcher/sa_settings.h"
#include "client/sa_util.h"
#include "client/sa_log.h"
#include "client/session_catalogue.h"
#include "client/session_soap.h"
#include "client/session_tcp.h"
#include "common/runtime/fault_inject.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/string_crypt.h"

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

constexpr bool SameName(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

constexpr std::size_t DistinctNames() {
  std::size_t n = 0;
  for (std::size_t i = 0; i < std::size(kFacadeMethods); ++i) {
    bool seen = false;
    for (std::size_t j = 0; j < i && !seen; ++j) seen = SameName(kFacadeMethods[i], kFacadeMethods[j]);
    if (!seen) ++n;
  }
  return n;
}

static_assert(std::size(kFacadeMethods) == 296, "the facade catalogue must hold 296 operation methods");
static_assert(DistinctNames() == 289, "the facade catalogue must name 289 operations");

// The library's long-text encryption for the facade's EncryptString.
long SAEncryptLongText(const char* szOld, char* szNew) {
  if (szOld == nullptr || szNew == nullptr) return E_INVALIDARGUMENT;
  if (std::strlen(szOld) > QZ_MAX_LONG_STRING) return E_PASSWORD_TOO_LONG;
  return static_cast<long>(SAEncipher(szOld, szNew));
}

// The failure report of a work item's completion after its error line.
void SACompleteParameters(int protocol, const char* szApplicationXML, const char* szApplicationFiles,
                          const char* szAttachXML, const char* szAttachFiles, const char* szXMLSubProcInfoFile,
                          const char* szSignFilePath, const char* szCommentXML, const char* szSQLParameters,
                          const char* szVariableFilesXML) {
  if (protocol == 2) error("%s(%d): g_szURL = [%s]\n", __FILE__, __LINE__, SAGetSoapSettings().url.c_str());
  error("%s(%d): Parameters:\n", __FILE__, __LINE__);
  const std::pair<const char*, const char*> texts[] = {
      {"szApplicationXML", szApplicationXML},         {"szApplicationFiles", szApplicationFiles},
      {"szAttachXML", szAttachXML},                   {"szAttachFiles", szAttachFiles},
      {"szXMLSubProcInfoFile", szXMLSubProcInfoFile}, {"szSignFilePath", szSignFilePath},
      {"szCommentXML", szCommentXML},                 {"szSQLParameters", szSQLParameters},
      {"szVariableFilesXML", szVariableFilesXML}};
  for (const auto& [name, text] : texts) error("%s(%d):   %s = [%s]\n", __FILE__, __LINE__, name, SANull(text));
}

}  // namespace

const char* const* SAFacadeMethodNames(std::size_t* count) {
  if (count != nullptr) *count = std::size(kFacadeMethods);
  return kFacadeMethods;
}

CQZSession::CQZSession() {
  static std::once_flag banner;
  std::call_once(banner, [] {
    info("%s(%d): --------------- start --------------\n", __FILE__, __LINE__);
    info("%s(%d): protocol: 1 for tcp, 2 for soap\n", __FILE__, __LINE__);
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

// The guard of a call the library makes itself: a throw is E_SA_EXCEPTION.
#define QZ_GUARDED_STEP(Body) \
  long rc = 0;                \
  try {                       \
    Body;                     \
  } catch (...) {             \
    rc = E_SA_EXCEPTION;      \
  }

#define QZ_ENTRY_LINE(Name, Fmt, LogArgs) \
  debug("%s(%d): protocol=%d, " #Name "(" Fmt ")\n", __FILE__, __LINE__, protocol, QZ_EXPAND LogArgs)
#define QZ_FIRST(First, ...) First
#define QZ_COMMA_ARGS(...) __VA_OPT__(, ) __VA_ARGS__
// A line of a row's own: its text after the source file and line, and its
// values; an empty text writes nothing.
#define QZ_OWN_LINE(Writer, Fmt, Values) \
  if constexpr (sizeof(Fmt) > 1) Writer("%s(%d): " Fmt, __FILE__, __LINE__ QZ_COMMA_ARGS Values)
// Most error lines print the first argument only.
#define QZ_FIRST_ERROR_LINE(Name, LogArgs)                                                                   \
  if (rc != 0)                                                                                             \
  error("%s(%d): protocol=%d, " #Name "(%s) = %ld\n", __FILE__, __LINE__, protocol, QZ_FIRST LogArgs, rc)
#define QZ_ERROR_LINE(Name, Fmt, LogArgs)                                                                    \
  if (rc != 0)                                                                                             \
  error("%s(%d): protocol=%d, " #Name "(" Fmt ") = %ld\n", __FILE__, __LINE__, protocol, QZ_EXPAND LogArgs, rc)

// The frame with transport operations named or called differently.
#define QZ_FACADE_CALL(Name, Decl, Fmt, LogArgs, TcpName, TcpArgs, SoapName, SoapArgs)       \
  long CQZSession::Name Decl {                                                             \
    const int protocol = g_nProtocol.load();                                               \
    QZ_ENTRY_LINE(Name, Fmt, LogArgs);                                                     \
    QZ_TRANSPORT_STEP(tcp.TcpName TcpArgs, CQZSessionSOAP soap; rc = soap.SoapName SoapArgs) \
    QZ_FIRST_ERROR_LINE(Name, LogArgs);                                                    \
    return rc;                                                                             \
  }
// The frame of a plain operation: entry line, transport, error line.
#define QZ_FACADE_OP(Name, Decl, Args, Fmt, LogArgs) QZ_FACADE_CALL(Name, Decl, Fmt, LogArgs, Name, Args, Name, Args)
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
#define QZ_FACADE_COMPLETE(Name, Decl, Args, Fmt, LogArgs, Report)                                      \
  long CQZSession::Name Decl {                                                                        \
    const int protocol = g_nProtocol.load();                                                          \
    QZ_ENTRY_LINE(Name, Fmt, LogArgs);                                                                \
    QZ_TRANSPORT_STEP(tcp.Name Args, CQZSessionSOAP soap; rc = soap.Name Args)                        \
    if (rc != 0) {                                                                                    \
      error("%s(%d): protocol=%d, " #Name "(" Fmt ") = %ld\n", __FILE__, __LINE__, protocol,           \
            QZ_EXPAND LogArgs, rc);                                                                   \
      if (Report)                                                                                     \
        SACompleteParameters(protocol, szApplicationXML, szApplicationFiles, szAttachXML, szAttachFiles, \
                             szXMLSubProcInfoFile, szSignFilePath, szCommentXML, szSQLParameters,      \
                             szVariableFilesXML);                                                     \
    }                                                                                                 \
    return rc;                                                                                        \
  }
// The frame without lines, TCP only.
#define QZ_FACADE_SILENT(Name, Decl, Args, SoapCode)   \
  long CQZSession::Name Decl {                        \
    const int protocol = g_nProtocol.load();          \
    QZ_TRANSPORT_STEP(tcp.Name Args, rc = SoapCode)   \
    return rc;                                        \
  }
// Another facade operation called after the entry line; it writes its own.
#define QZ_FACADE_DELEGATE(Name, Decl, Args, Fmt, LogArgs, Target, Call) \
  long CQZSession::Name Decl {                                          \
    const int protocol = g_nProtocol.load();                            \
    QZ_ENTRY_LINE(Name, Fmt, LogArgs);                                  \
    return Target Call;                                                 \
  }
#define QZ_FACADE_OVERLOAD(Name, Decl, Fmt, LogArgs, Call) QZ_FACADE_DELEGATE(Name, Decl, (), Fmt, LogArgs, Name, Call)
// The full form in a guard of its own, with its own error line.
#define QZ_FACADE_SHORT(Name, Decl, Fmt, LogArgs, Call)                           \
  long CQZSession::Name Decl {                                                  \
    const int protocol = g_nProtocol.load();                                    \
    QZ_ENTRY_LINE(Name, Fmt, LogArgs);                                          \
    QZ_GUARDED_STEP(if (QZFaultHit(QZFault::kThrow)) throw std::runtime_error("short form"); rc = Name Call) \
    QZ_ERROR_LINE(Name, Fmt, LogArgs);                                          \
    return rc;                                                                  \
  }
// Run by the library itself: an entry line without arguments.
#define QZ_FACADE_LOCAL(Name, Decl, Args, Impl, ErrFmt, ErrArgs)               \
  long CQZSession::Name Decl {                                               \
    const int protocol = g_nProtocol.load();                                 \
    debug("%s(%d): protocol=%d, " #Name "()\n", __FILE__, __LINE__, protocol); \
    QZ_GUARDED_STEP(rc = Impl Args)                                          \
    QZ_ERROR_LINE(Name, ErrFmt, ErrArgs);                                    \
    return rc;                                                               \
  }
#include "client/session_ops.def"
