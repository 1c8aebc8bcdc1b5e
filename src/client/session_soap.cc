#include "client/session_soap.h"

#include <strings.h>

#include <cstring>
#include <exception>

#include "client/dispatcher/sa_settings.h"
#include "client/soap_message.h"
#include "common/runtime/qzerror.h"

namespace {

template <class... A>
std::vector<SoapVal> Pack(A... a) {
  return {SoapPack(a)...};
}

long KindOf(char k) {
  switch (k) {
    case 's': return kSoapScrambled;
    case 'c': return kSoapCDATA;
    case 'f': return kSoapFile;
    case 'l': return kSoapFiles;
    case 'b': return kSoapBase64;
    case 'u': return kSoapUTF8;
    default: return kSoapText;
  }
}

}  // namespace

long CQZSessionSOAP::Run(const char* op, std::vector<SoapVal> args) {
  try {
    const SoapRow* row = SoapFindRow(op);
    if (row == nullptr) return E_NOT_AVAILABLE_OVER_TCP;
    if (row->method == nullptr) return row->fixedCode;
    // A Kerberos login cannot be made through the SOAP host.
    if (std::strcmp(op, "LoginBySSO") == 0 && args.size() > 3 && args[3].text != nullptr &&
        strcasecmp(args[3].text, "KERBEROS") == 0)
      return QZ_CANNOT_LOGIN_KERBEROS;
    const SASoapSettings settings = SAGetSoapSettings();
    CSOAPMessage message(settings.url.c_str(), row->method, row->send, row->receive);
    if (row->rule == 'W') message.KeepFaultedReply();
    for (const SoapItem& p : row->params) {
      if (p.arg >= args.size()) return E_INVALIDARGUMENT;
      if (p.kind == 'n') message.AddParameter(p.name.c_str(), args[p.arg].num);
      else message.AddParameter(p.name.c_str(), args[p.arg].text, KindOf(p.kind));
    }
    long rc = message.Send();
    if (rc != 0 && !(row->rule == 'W' && rc == QZ_ERROR_NO_SESSION_INFO)) return rc;
    rc = rc != 0 ? rc : message.GetErrorCode();
    const bool read = row->rule == 'D' || rc == 0 || (row->rule == 'W' && rc == QZ_ERROR_NO_SESSION_INFO);
    if (!read) return rc;
    for (const SoapItem& r : row->results) {
      if (r.arg >= args.size()) continue;
      SoapVal& v = args[r.arg];
      if (r.kind == 'n') {
        if (v.outNum != nullptr) message.GetParameter(r.name.c_str(), v.outNum);
      } else if (v.outText != nullptr) {
        message.GetParameter(r.name.c_str(), v.outText, r.kind == 'f' ? kSoapFile : r.kind == 'l' ? kSoapFiles : kSoapText);
      }
    }
    return rc;
  } catch (...) {
    return E_SOAP_EXCEPTION;
  }
}

#define QZ_FACADE_OP(Name, Decl, Args, Fmt, LogArgs) \
  long CQZSessionSOAP::Name Decl { return Run(#Name, Pack Args); }
#define QZ_SOAP_ONLY_OP(Name, Decl, Args, Fmt, LogArgs) \
  long CQZSessionSOAP::Name Decl { return Run(#Name, Pack Args); }
#include "client/session_ops.def"
