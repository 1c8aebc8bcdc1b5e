// The entry points of qzau: the module with its table of controls, their
// class factories and self-registration (scripts 102 and 104, the type
// library, then the application identifier script 203).
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>

#include "client/autoupdate/control_log.h"
#include "client/autoupdate/registry_tables.h"
#include "client/autoupdate/win/com_module.h"
#include "client/autoupdate/win/qzau_ctrl.h"
#include "client/autoupdate/win/qzbd_ctrl.h"
#include "client/autoupdate/win/win_platform.h"

using qzau::win::ClassFactory;
using qzau::win::CQZAUCtrl;
using qzau::win::g_instance;
using qzau::win::ProcessPlatform;
using qzau::win::RegResult;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_instance = instance;
    DisableThreadLibraryCalls(instance);
    qzau::SetControlLogPlatform(&ProcessPlatform());
  } else if (reason == DLL_PROCESS_DETACH) {
    qzau::SetControlLogPlatform(nullptr);
  }
  return TRUE;
}

STDAPI DllCanUnloadNow() { return qzau::win::ModuleLockCount() == 0 ? S_OK : S_FALSE; }

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  IClassFactory* factory = nullptr;
  if (clsid == qzau::win::AsGuid(qzau::kClsidQZAUCtrl)) {
    factory = new (std::nothrow) ClassFactory<CQZAUCtrl>();
  } else if (clsid == CLSID_QZBDCtrl) {
    factory = new (std::nothrow) ClassFactory<qzau::win::CQZBDCtrl>();
  } else {
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  if (factory == nullptr) return E_OUTOFMEMORY;
  HRESULT hr = factory->QueryInterface(riid, out);
  factory->Release();
  return hr;
}

STDAPI DllRegisterServer() {
  qzau::AuRegistry& registry = ProcessPlatform().Registry();
  std::string module = qzau::win::ModulePathUtf8();
  if (module.empty()) return E_FAIL;
  for (qzau::RegScript s : {qzau::AutoUpdateControlScript(), qzau::BrowseDownloadControlScript()}) {
    HRESULT hr = RegResult(qzau::ApplyScript(registry, s, module));
    if (FAILED(hr)) return hr;
  }
  ITypeLib* lib = nullptr;
  std::wstring path = qzau::win::ModulePathW();
  HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &lib);
  if (FAILED(hr)) return hr;
  hr = RegisterTypeLib(lib, const_cast<OLECHAR*>(path.c_str()), nullptr);
  lib->Release();
  if (FAILED(hr)) return hr;
  return RegResult(qzau::ApplyScript(registry, qzau::ControlAppIdScript(), module));
}

STDAPI DllUnregisterServer() {
  qzau::AuRegistry& registry = ProcessPlatform().Registry();
  for (qzau::RegScript s : {qzau::AutoUpdateControlScript(), qzau::BrowseDownloadControlScript()}) {
    HRESULT hr = RegResult(qzau::RemoveScript(registry, s));
    if (FAILED(hr)) return hr;
  }
#ifdef _WIN64
  const SYSKIND kind = SYS_WIN64;
#else
  const SYSKIND kind = SYS_WIN32;
#endif
  HRESULT hr = UnRegisterTypeLib(qzau::win::AsGuid(qzau::kLibidQZAU), 1, 0, 0x0409, kind);
  if (FAILED(hr) && hr != TYPE_E_REGISTRYACCESS && hr != TYPE_E_LIBNOTREGISTERED) return hr;
  return RegResult(qzau::RemoveScript(registry, qzau::ControlAppIdScript()));
}
