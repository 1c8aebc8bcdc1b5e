// The library calls of the web tier's road that need no facade, and the
// helpers of its adapters (the adapters themselves: webtier_adapters.h,
// their instances for CQZSession: adapter_instances.cc).
#include "client/dispatcher/webtier_adapters.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "client/dispatcher/adapters.h"
#include "client/session.h"
#include "common/runtime/qzpath.h"

namespace {

std::atomic<long> g_retryPause{1000};

// The room of a path name in the library's buffers.
constexpr ULONG kPathNameLen = 256;

}  // namespace

void SASetWebServiceRetryPause(long milliseconds) { g_retryPause = milliseconds >= 0 ? milliseconds : 1000; }

void SAWebServicePause() { std::this_thread::sleep_for(std::chrono::milliseconds(g_retryPause.load())); }

bool SAForwardedDumpCommand(long lCommandID) {
  switch (lCommandID) {
    case 55105:  // a folder object's files
    case 55230:  // folders
    case 55420:  // work items
    case 55730:  // document lists
    case 55731:  // document history
    case 55732:  // document download
    case 55912:  // records by numbered query
    case 60800:  // a database procedure's data
    case 96502:  // instance download
    case 96504:  // sub-process demolition
    case 96657:  // definition download
      return true;
    default:
      return false;
  }
}

bool SAInClientTemp(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  char root[kPathNameLen + 1] = "";
  if (GetClientTempPathRoot(sizeof root - 1, root) != 0) return false;
  char realRoot[PATH_MAX];
  char realPath[PATH_MAX];
  if (::realpath(root, realRoot) == nullptr || ::realpath(path, realPath) == nullptr) return false;
  std::string base = realRoot;
  if (base.empty() || base.back() != '/') base += '/';
  struct stat st {};
  return std::string(realPath).rfind(base, 0) == 0 && ::stat(realPath, &st) == 0 && S_ISREG(st.st_mode);
}

long DF_EncryptString(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount, tagParamInfo** ppOutParams) {
  return SAAdapterFrame(lInParamCount, pParams, 1, [&]() -> long {
    char* cipher = static_cast<char*>(VyMalloc(1024));
    if (cipher == nullptr) return 2000;
    // The facade refuses a text over 256 characters (19036) before it
    // encrypts: the cipher of 256 is all the buffer is made for.
    const long rc = CQZSession::EncryptString(pParams[0].szValue, cipher);
    return SAHandText(rc, cipher, plOutParamCount, ppOutParams);
  });
}

long DF_GetClientTempPathRoot(long, tagParamInfo*, long* plOutParamCount, tagParamInfo** ppOutParams) {
  try {
    char* root = static_cast<char*>(VyMalloc(kPathNameLen + 1));
    if (root == nullptr) {
      SA_ERR("At DF_GetClientTempPathRoot(), VyMalloc(QZ_PATHNAME_LEN + 1) failed. Out of memory?\n");
      return 19033;
    }
    GetClientTempPathRoot(kPathNameLen, root);
    auto* out = static_cast<tagParamInfo*>(VyMalloc(sizeof(tagParamInfo)));
    if (out == nullptr) {
      VyFree(root);
      SA_ERR("At DF_GetClientTempPathRoot(), VyMalloc(sizeof(ParamInfo) * 1) failed. Out of memory?\n");
      return 19033;
    }
    if (plOutParamCount == nullptr || ppOutParams == nullptr) {
      VyFree(root);
      VyFree(out);
      return 19000;
    }
    CDispUtil::MakeParam(root, out[0], false);
    *plOutParamCount = 1;
    *ppOutParams = out;
    return 0;
  } catch (...) {
    SA_ERR("Unknown exception occurred in DF_GetClientTempPathRoot()\n");
    return 19993;
  }
}

long DF_SetAlternativeServer(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                             tagParamInfo** ppOutParams) {
  return SAAdapterFrame(lInParamCount, pParams, 3, [&]() -> long {
    long count = 0;
    if (long rc = CDispUtil::GetData(pParams[0], count); rc != 0) return rc;
    // The lists a request object loads hold for the whole process.
    CCapi capi;
    const long rc = static_cast<long>(
        capi.setAlternative(static_cast<ULONG>(count), pParams[1].szValue, pParams[2].szValue));
    return SAHandNone(rc, plOutParamCount, ppOutParams);
  });
}
