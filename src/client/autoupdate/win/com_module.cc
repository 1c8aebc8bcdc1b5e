#include "client/autoupdate/win/com_module.h"

#include <mutex>

#include "client/autoupdate/au_text.h"
#include "client/autoupdate/control_log.h"

namespace qzau::win {

HINSTANCE g_instance = nullptr;

namespace {

LONG g_locks = 0;
std::once_flag g_typelib_once;
ITypeLib* g_typelib = nullptr;
HRESULT g_typelib_hr = E_FAIL;

}  // namespace

void ModuleLock() { InterlockedIncrement(&g_locks); }
void ModuleUnlock() { InterlockedDecrement(&g_locks); }
LONG ModuleLockCount() { return InterlockedCompareExchange(&g_locks, 0, 0); }

std::wstring ModulePathW() {
  wchar_t path[MAX_PATH + 1];
  DWORD n = GetModuleFileNameW(g_instance, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return L"";
  return std::wstring(path, n);
}

std::string ModulePathUtf8() {
  std::wstring w = ModulePathW();
  return ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}

HRESULT OwnTypeInfo(REFGUID iid, ITypeInfo** info) {
  std::call_once(g_typelib_once, [] {
    std::wstring path = ModulePathW();
    g_typelib_hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &g_typelib);
  });
  if (FAILED(g_typelib_hr)) return g_typelib_hr;
  return g_typelib->GetTypeInfoOfGuid(iid, info);
}

std::u16string FromBstr(BSTR b) {
  if (b == nullptr) return std::u16string();
  return std::u16string(reinterpret_cast<const char16_t*>(b), SysStringLen(b));
}

BSTR ToBstr(const std::u16string& s) {
  return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(s.data()), static_cast<UINT>(s.size()));
}

void LogException() { QZAU_LOG("Exception Error!\n"); }

BSTR AnsiToBstr(const char* text, int length) {
  if (text == nullptr) return nullptr;
  int n = MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0);
  if (n <= 0) return SysAllocString(L"");
  BSTR out = SysAllocStringLen(nullptr, static_cast<UINT>(n));
  if (out == nullptr) return nullptr;
  MultiByteToWideChar(CP_ACP, 0, text, length, out, n);
  // With length -1 the count includes the terminator, which is not text.
  UINT len = static_cast<UINT>(n);
  if (length == -1 && len > 0) {
    BSTR cut = SysAllocStringLen(out, len - 1);
    SysFreeString(out);
    return cut;
  }
  return out;
}

}  // namespace qzau::win
