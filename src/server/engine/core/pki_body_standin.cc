// The plain body of a received file, as registration needs it until the
// process-file readers exist: without file-level PKI the file itself is the
// body and its PKI type is read from its container header ('N' when it is
// no container).
#include "common/runtime/pki_file.h"
#include "common/runtime/qzerror.h"
#include "server/dbo/server_util.h"
#include "server/engine/core/qzeng.h"

std::uint32_t CQZEng::wPKIGetBody(const char* szSrc, char* szBody, char* lpbPKIType) {
  if (szSrc == nullptr || szBody == nullptr) return QZ_ERROR_INVALID_PARAM;
  if (szBody != szSrc) qxlstrncpy(szBody, szSrc, 257);
  if (lpbPKIType != nullptr) {
    CQZPkiFile pki(szSrc);
    const std::uint32_t type = pki.GetPkiType();
    *lpbPKIType = type != 0 ? static_cast<char>(type) : 'N';
  }
  return 0;
}
