// The entry points of qzauut: the module, the class factory of
// FileDispatcher and self-registration from the tables of the class
// (script 103), the type library and the application identifier (202).
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>

#include "client/autoupdate/control_log.h"
#include "client/autoupdate/registry_tables.h"
#include "client/autoupdate/win/com_module.h"
#include "client/autoupdate/win/file_dispatcher.h"
#include "client/autoupdate/win/win_platform.h"

using namespace qzau;
using namespace qzau::win;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_instance = instance;
    DisableThreadLibraryCalls(instance);
    SetControlLogPlatform(&ProcessPlatform());
  } else if (reason == DLL_PROCESS_DETACH) {
    SetControlLogPlatform(nullptr);
  }
  return TRUE;
}

STDAPI DllCanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (clsid != AsGuid(kClsidFileDispatcher)) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new (std::nothrow) ClassFactory<CFileDispatcher>();
  if (factory == nullptr) return E_OUTOFMEMORY;
  HRESULT hr = factory->QueryInterface(riid, out);
  factory->Release();
  return hr;
}

STDAPI DllRegisterServer() {
  AuRegistry& registry = ProcessPlatform().Registry();
  std::string module = ModulePathUtf8();
  if (module.empty()) return E_FAIL;
  HRESULT hr = RegResult(ApplyScript(registry, FileDispatcherClassScript(), module));
  if (FAILED(hr)) return hr;
  ITypeLib* lib = nullptr;
  std::wstring path = ModulePathW();
  hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &lib);
  if (FAILED(hr)) return hr;
  hr = RegisterTypeLib(lib, const_cast<OLECHAR*>(path.c_str()), nullptr);
  lib->Release();
  if (FAILED(hr)) return hr;
  return RegResult(ApplyScript(registry, FileDispatcherAppIdScript(), module));
}

STDAPI DllUnregisterServer() {
  AuRegistry& registry = ProcessPlatform().Registry();
  HRESULT hr = RegResult(RemoveScript(registry, FileDispatcherClassScript()));
  if (FAILED(hr)) return hr;
#ifdef _WIN64
  const SYSKIND kind = SYS_WIN64;
#else
  const SYSKIND kind = SYS_WIN32;
#endif
  hr = UnRegisterTypeLib(AsGuid(kLibidQZAUUT), 1, 0, LOCALE_NEUTRAL, kind);
  if (FAILED(hr) && hr != TYPE_E_REGISTRYACCESS && hr != TYPE_E_LIBNOTREGISTERED) return hr;
  return RegResult(RemoveScript(registry, FileDispatcherAppIdScript()));
}
