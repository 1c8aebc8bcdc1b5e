// The adapters of the LDAP search preview (over TCP whatever the protocol
// setting) and of the two Kerberos sign-on functions.
#include <cstring>

#include "client/dispatcher/adapters.h"
#include "client/sa_log.h"
#include "client/session.h"
#include "client/session_tcp.h"
#include "common/runtime/base64_coder.h"
#include "common/runtime/qzmemory.h"

namespace {

constexpr long kBuffer = 260;

// A new text of n bytes and a terminator holding the bytes; null without
// memory.
char* NewBytes(const char* bytes, std::size_t n) {
  char* p = static_cast<char*>(VyMalloc(static_cast<ULONG>(n + 1)));
  if (p == nullptr) return nullptr;
  if (n > 0) std::memcpy(p, bytes, n);
  p[n] = '\0';
  return p;
}

}  // namespace

long DF_GetLDAPPreviewResult(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                             tagParamInfo** ppOutParams) {
  return SAAdapterFrame(lInParamCount, pParams, 6, [&]() -> long {
    long limit = 0;
    if (const long rc = CDispUtil::GetData(pParams[5], limit); rc != 0) return rc;
    char* path = nullptr;
    CQZSessionTCP tcp;
    const long rc = tcp.GetLDAPPreviewResult(pParams[0].szValue, pParams[1].szValue, pParams[2].szValue,
                                             pParams[3].szValue, pParams[4].szValue, limit, &path);
    return SAHandText(rc, path, plOutParamCount, ppOutParams);
  });
}

long DF_GetKerberosTicket(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                          tagParamInfo** ppOutParams) {
  return SAAdapterFrame(lInParamCount, pParams, 3, [&]() -> long {
    long port = 0;
    if (const long rc = CDispUtil::GetData(pParams[1], port); rc != 0) return rc;
    char* ticket = nullptr;
    long length = 0;
    CQZSession session;
    const long rc = session.GetKerberosSSOTicket(pParams[0].szValue, port, pParams[2].szValue, &ticket, &length);
    if (SAFreeIf(rc != 0, ticket)) return rc;
    Base64Coder coder;
    coder.Encode(ticket != nullptr ? ticket : "", ticket != nullptr ? length : 0);
    VyFree(ticket);
    char* text = NewBytes(coder.EncodedMessage(), static_cast<std::size_t>(coder.GetEncodedDataLength()));
    if (text == nullptr) return 2000;
    CDispOutputs out(2);
    out.Text(0, text);
    out.Number(1, length);
    return out.Hand(plOutParamCount, ppOutParams);
  });
}

long DF_GetKerberosSessionXML(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                              tagParamInfo** ppOutParams) {
  return SAAdapterFrame(lInParamCount, pParams, 5, [&]() -> long {
    long port = 0;
    bool force = false;
    if (const long rc = CDispUtil::GetData(pParams[1], port); rc != 0) return rc;
    if (const long rc = CDispUtil::GetDataBool(pParams[3], force); rc != 0) return rc;
    char* user = static_cast<char*>(VyMalloc(kBuffer));
    char* rsFile = static_cast<char*>(VyMalloc(kBuffer));
    if (user == nullptr || rsFile == nullptr) {
      VyFree(user);
      VyFree(rsFile);
      return 2000;
    }
    std::memset(user, 0, kBuffer);
    std::memset(rsFile, 0, kBuffer);
    char* key = nullptr;
    long total = 0, length = 0;
    CQZSession session;
    const long rc = session.GetKerberosSSOSessionXML(pParams[0].szValue, port, pParams[2].szValue, force ? 1 : 0,
                                                     pParams[4].szValue, &key, &total, &length, user, kBuffer,
                                                     rsFile, kBuffer);
    auto release = [&] {
      VyFree(key);
      VyFree(user);
      VyFree(rsFile);
    };
    if (rc == 0) {
      char* text = NewBytes(key != nullptr ? key : "", key != nullptr ? static_cast<std::size_t>(total) : 0);
      VyFree(key);
      key = nullptr;
      if (text == nullptr) {
        release();
        return 2000;
      }
      CDispOutputs out(6);
      out.Number(0, rc);
      out.Text(1, text);
      out.Number(2, total);
      out.Number(3, length);
      out.Text(4, user);
      out.Text(5, rsFile);
      return out.Hand(plOutParamCount, ppOutParams);
    }
    if (rc == 3108 || rc == 3112) {
      VyFree(key);
      CDispOutputs out(3);
      out.Number(0, rc);
      out.Text(1, user);
      out.Text(2, rsFile);
      return out.Hand(plOutParamCount, ppOutParams);
    }
    if (rc == 3104) {
      VyFree(key);
      VyFree(user);
      CDispOutputs out(2);
      out.Number(0, rc);
      out.Text(1, rsFile);
      return out.Hand(plOutParamCount, ppOutParams);
    }
    release();
    return rc;
  });
}
