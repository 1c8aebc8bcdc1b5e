// Small questions about the server: its database aliases (55904), the
// largest record set it returns (55908, read once per process) and its
// version text (55980).
#include <strings.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "server/admin/admin_commands.h"
#include "server/folder/folder_frame.h"
#include "server/folder/folder_rows.h"
#include "server/folder/folder_service.h"
#include "server/folder/qzsfolder.h"
#include "server/support/login_data.h"
#include "server/support/qzlog.h"

namespace qzfolder {

// The largest parameter text of 55980.
inline constexpr std::size_t kInfoParamWidth = 6145;

// The leading decimal digits of a text as a number (0 without any).
ULONG LeadingNumber(const char* pszText) {
  unsigned long long v = 0;
  for (const char* p = pszText; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + static_cast<unsigned long long>(*p - '0');
    if (v > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  }
  return static_cast<ULONG>(v);
}

}  // namespace qzfolder

using namespace qzfolder;

std::uint32_t CQZSFolder::GetDBAliases(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                       char* pszRSFile) {
  pszRSFile[0] = '\0';
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    if ((rc = GetLoginInfoXML(pszRSFile)) != 0) {
      xERR(__FILE__, __LINE__, "GetLoginInfoXML() = %d\n", static_cast<int>(rc));
      pszRSFile[0] = '\0';
    }
    return rc;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

std::uint32_t CQZSFolder::GetMaxRecordsetSize(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                              ULONG* pulMaxRecordsetSize) {
  // The setting is read once per process: later changes of server.ini take
  // effect after a restart.
  static std::atomic<ULONG> ulMaxRecordsetSize{0};
  static std::atomic<UWORD> uwAccess{0};
  static std::once_flag once;
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    std::call_once(once, [] {
      char text[128] = "";
      jzGetPrivateProfileString("System", "TOTAL_MAX_COUNT_PER_ROWSET", "1000", text, sizeof text, GetServerIniPath());
      ulMaxRecordsetSize.store(LeadingNumber(text));
      uwAccess.store(1);
    });
    *pulMaxRecordsetSize = ulMaxRecordsetSize.load();
    return 0;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

std::uint32_t CQZSFolder::GetInfo(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                  const char* /*pszServerID*/, const char* pszParam, char** ppszResult) {
  *ppszResult = nullptr;
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    if (strcasecmp(pszParam, "SERVER_VERSION") != 0) {
      xERR(__FILE__, __LINE__, "[%s] is not supported parameter = %d\n", pszParam, QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    const std::size_t n = std::strlen(QZ_PRODUCT_VERSION) + 1;
    char* out = static_cast<char*>(VyMalloc(n));
    if (out == nullptr) {
      xERR(__FILE__, __LINE__, "Insufficient memory to malloc %d bytes = %d\n", static_cast<int>(n),
           QZ_INSUFFICIENT_MEMORY);
      return QZ_INSUFFICIENT_MEMORY;
    }
    std::memcpy(out, QZ_PRODUCT_VERSION, n);
    *ppszResult = out;
    return 0;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// ---- 55904, 55908, 55980 ---------------------------------------------------------------

std::uint32_t svrSAGetDBAliases(_jxsocket* pSocket, char* /*pszServerID*/, char* pszClientIP) {
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrSAGetDBAliases", "NRSAGetDBAliases", [](CFldrRequest&) { return 0u; },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        char file[kPathWidth] = "";
        const std::uint32_t rc = f.GetDBAliases(r.szSessionKey, r.szUserID, r.ClientIP(), file);
        r.Track(file);
        if (rc != 0) return r.Fail(rc, "");
        return r.Answer(0, "C", nullptr, {{'C', file}});
      });
}

std::uint32_t svrSAGetMaxRecordsetSize(_jxsocket* pSocket, char* /*pszServerID*/, char* pszClientIP) {
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrSAGetMaxRecordsetSize", "NRSAGetMaxRecordsetSize",
      [](CFldrRequest&) { return 0u; },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        ULONG size = 0;
        const std::uint32_t rc = f.GetMaxRecordsetSize(r.szSessionKey, r.szUserID, r.ClientIP(), &size);
        if (rc != 0) return r.Fail(rc, "");
        return r.Answer(0, "U", [&](CNetMng& net) { net.SendULONG(size); });
      });
}

std::uint32_t svrGetInfo(int /*nDebug*/, _jxsocket* pSocket, char* /*pszServerID*/, char* pszClientIP) {
  char svr[kIdWidth] = "";
  std::string param(kInfoParamWidth, '\0');
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrGetInfo", "NRGetInfo",
      [&](CFldrRequest& r) {
        std::uint32_t rc = r.Text("pszServerID", svr, sizeof svr);
        if (rc == 0) rc = r.Text("pszParam", param.data(), param.size());
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        char* result = nullptr;
        const std::uint32_t rc = f.GetInfo(r.szSessionKey, r.szUserID, r.ClientIP(), svr, param.c_str(), &result);
        if (rc != 0) return r.Fail(rc, "");
        const std::uint32_t sent = r.Answer(0, "S", [&](CNetMng& net) { net.SendLPSBYTE(result); });
        VyFree(result);
        return sent;
      });
}
