#include "client/session.h"

#include <mutex>
#include <stdexcept>

#include "client/dispatcher/sa_settings.h"
#include "client/sa_log.h"
#include "client/session_catalogue.h"
#include "client/session_soap.h"
#include "client/session_tcp.h"
#include "common/runtime/fault_inject.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/string_crypt.h"

#define QZ_EXPAND(...) __VA_ARGS__

CQZSession::CQZSession() {
  static std::once_flag banner;
  std::call_once(banner, [] {
    info("%s(%d): --------------- start --------------\n", __FILE__, __LINE__);
    info("%s(%d): protocol: 1 for tcp, 2 for soap\n", __FILE__, __LINE__);
  });
  Initialize();
}

long CQZSession::EncryptString(const char* szOld, char* szNew) {
  if (szOld == nullptr || szNew == nullptr) return E_INVALIDARGUMENT;
  return static_cast<long>(::EncryptString(szOld, szNew));
}

// The frame of every operation: entry line, transport by protocol inside one
// guard, error line.
#define QZ_FACADE_OP(Name, Decl, Args, Fmt, LogArgs)                                                         \
  long CQZSession::Name Decl {                                                                             \
    const int protocol = g_nProtocol.load();                                                               \
    debug("%s(%d): protocol=%d, " #Name "(" Fmt ")\n", __FILE__, __LINE__, protocol, QZ_EXPAND LogArgs);   \
    long rc = 0;                                                                                           \
    try {                                                                                                  \
      if (QZFaultHit(QZFault::kThrow)) throw std::runtime_error("transport fault");                       \
      if (protocol == 1) {                                                                                 \
        CQZSessionTCP tcp;                                                                                 \
        rc = tcp.Name Args;                                                                                \
      } else if (protocol == 2) {                                                                          \
        CQZSessionSOAP soap;                                                                               \
        rc = soap.Name Args;                                                                               \
      } else {                                                                                             \
        rc = E_NO_TRANSPORT;                                                                               \
      }                                                                                                    \
    } catch (...) {                                                                                        \
      rc = E_SA_EXCEPTION;                                                                                 \
    }                                                                                                      \
    if (rc != 0)                                                                                           \
      error("%s(%d): protocol=%d, " #Name "(" Fmt ") = %ld\n", __FILE__, __LINE__, protocol, QZ_EXPAND LogArgs, \
            rc);                                                                                           \
    return rc;                                                                                             \
  }
#include "client/session_ops.def"
