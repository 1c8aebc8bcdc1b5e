#include "client/autoupdate/win/elevation.h"

#include <string>

#include "client/autoupdate/au_helpers.h"
#include "client/autoupdate/win/win_platform.h"

namespace qzau::win {

LONG IsUacEnabled(int* enabled) {
  Win32Registry registry;
  return qzau::IsUacEnabled(registry, enabled);
}

namespace {

SRWLOCK g_protected_lock = SRWLOCK_INIT;
bool g_protected_cached = false;
HRESULT g_protected_hr = E_NOTIMPL;
BOOL g_protected_flag = FALSE;

}  // namespace

HRESULT IsProtectedModeProcess(BOOL* is_protected) {
  AcquireSRWLockExclusive(&g_protected_lock);
  if (g_protected_cached) {
    *is_protected = g_protected_flag;
    HRESULT cached = g_protected_hr;
    ReleaseSRWLockExclusive(&g_protected_lock);
    return cached;
  }
  HRESULT hr = E_NOTIMPL;
  HMODULE lib = LoadLibraryW(L"ieframe.dll");
  if (lib != nullptr) {
    using Query = HRESULT(STDAPICALLTYPE*)(BOOL*);
    auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(GetProcAddress(lib, "IEIsProtectedModeProcess")));
    if (query != nullptr) hr = query(is_protected);
    FreeLibrary(lib);
  }
  if (hr == S_OK || hr == E_NOTIMPL) {
    g_protected_cached = true;
    g_protected_hr = hr;
    if (hr == S_OK) g_protected_flag = *is_protected;
  }
  ReleaseSRWLockExclusive(&g_protected_lock);
  return hr;
}

HRESULT IsProtectedMode(BOOL* is_protected) { return IsProtectedModeProcess(is_protected); }

HRESULT CreateInstanceAsAdmin(HWND owner, REFCLSID clsid, REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  qzau::Guid g;
  static_assert(sizeof(g) == sizeof(GUID));
  memcpy(&g, &clsid, sizeof g);
  std::u16string text = qzau::ElevationMonikerText(g);
  std::wstring moniker(text.begin(), text.end());
  BIND_OPTS3 options;
  ZeroMemory(&options, sizeof options);
  options.cbStruct = sizeof options;
  options.hwnd = owner;
  options.dwClassContext = CLSCTX_LOCAL_SERVER;
  return CoGetObject(moniker.c_str(), &options, riid, out);
}

}  // namespace qzau::win
