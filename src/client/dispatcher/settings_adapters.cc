// The adapters of the library settings reached through the dispatcher.
#include <cstdio>

#include "client/dispatcher/adapters.h"
#include "client/sa_log.h"
#include "common/runtime/qzerror.h"

long DF_CheckOutFolders(long, tagParamInfo*, long*, tagParamInfo**) { return E_API_NOT_AVAILABLE; }

long DF_CheckInFolders(long, tagParamInfo*, long*, tagParamInfo**) { return E_API_NOT_AVAILABLE; }

long DF_SetSALogPath(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                     tagParamInfo** ppOutParams) {
  return SAAdapterFrame(lInParamCount, pParams, 1, [&]() -> long {
    char* path = nullptr;
    CDispUtil::GetData(pParams[0], path, false);
    if (path != nullptr) {
      // At most 255 characters of the directory are kept.
      char cut[256];
      std::snprintf(cut, sizeof cut, "%.255s", path);
      SASetLogPath(cut);
    }
    return SAHandNone(0, plOutParamCount, ppOutParams);
  });
}
