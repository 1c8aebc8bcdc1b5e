#include "client/autoupdate/win/qzau_ctrl.h"

#include <cstring>

#include "client/autoupdate/control_log.h"
#include "client/autoupdate/win/com_file_dispatcher.h"
#include "client/autoupdate/win/com_module.h"
#include "client/autoupdate/win/elevation.h"
#include "client/autoupdate/win/script_services.h"
#include "client/autoupdate/win/update_progress_dlg.h"
#include "client/autoupdate/win/win_platform.h"

namespace qzau::win {

namespace {

constexpr DWORD kMiscStatus = 131473;  // set-client-site-first, activate-when-visible, inside-out, ...
constexpr const wchar_t* kWindowClass = L"QZAUCtrlWindow";

HRESULT PutText(BSTR* out, const std::u16string& s) {
  if (out == nullptr) return E_POINTER;
  *out = ToBstr(s);
  return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT PutOptional(BSTR* out, const std::optional<std::u16string>& s) {
  if (out == nullptr) return E_POINTER;
  *out = s ? ToBstr(*s) : nullptr;
  return S_OK;
}

LRESULT CALLBACK ControlWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* ctrl = reinterpret_cast<CQZAUCtrl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  } else if (msg == WM_PAINT && ctrl != nullptr) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT r;
    GetClientRect(hwnd, &r);
    ctrl->Paint(dc, r);
    EndPaint(hwnd, &ps);
    return 0;
  } else if (msg == WM_ERASEBKGND) {
    return 1;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void RegisterWindowClass() {
  static bool done = false;
  if (done) return;
  WNDCLASSW wc{};
  wc.lpfnWndProc = ControlWindowProc;
  wc.hInstance = g_instance;
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.lpszClassName = kWindowClass;
  RegisterClassW(&wc);
  done = true;
}

}  // namespace

CQZAUCtrl::CQZAUCtrl() : core_(ProcessPlatform(), this) {
  ModuleLock();
  // Background downloads post to a window of this, the apartment's, thread.
  core_.SetWorkerStarter(WindowWorkerStarter(&poster_));
  // The module download's progress dialog, owned by the control's window.
  core_.SetProgressFactory([this]() -> std::unique_ptr<AuProgress> {
    auto dialog = std::make_unique<CUpdateProgressDlg>(g_instance);
    if (!dialog->Create(window_)) return nullptr;
    return dialog;
  });
  // The core's update code uses the object this control holds.
  core_.SetDispatcherFactory([this](bool) -> std::unique_ptr<AuFileDispatcher> {
    IFileDispatcher* fd = GetFileDispatcher();
    if (fd == nullptr) return nullptr;
    return std::make_unique<ComFileDispatcher>(fd);
  });
  browser_window_ = AttachScriptServices(core_, [this] { return site_; }, [this] { return window_; });
}

CQZAUCtrl::~CQZAUCtrl() {
  try {
    if (window_ != nullptr) DestroyWindow(window_);
    if (file_dispatcher_ != nullptr) file_dispatcher_->Release();
    for (auto& s : sinks_) s.second->Release();
    if (view_sink_ != nullptr) view_sink_->Release();
    if (inplace_site_ != nullptr) inplace_site_->Release();
    if (site_ != nullptr) site_->Release();
  } catch (...) {
    QZAU_LOG("Exception Error!\n");
  }
  ModuleUnlock();
}

STDMETHODIMP CQZAUCtrl::QueryInterface(REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IQZAUCtrl) {
    *out = static_cast<IQZAUCtrl*>(this);
  } else if (riid == IID_IConnectionPointContainer) {
    *out = static_cast<IConnectionPointContainer*>(this);
  } else if (riid == IID_IProvideClassInfo || riid == IID_IProvideClassInfo2) {
    *out = static_cast<IProvideClassInfo2*>(this);
  } else if (riid == IID_IOleObject) {
    *out = static_cast<IOleObject*>(this);
  } else if (riid == IID_IOleWindow || riid == IID_IOleInPlaceObject) {
    *out = static_cast<IOleInPlaceObject*>(this);
  } else if (riid == IID_IOleControl) {
    *out = static_cast<IOleControl*>(this);
  } else if (riid == IID_IViewObject || riid == IID_IViewObject2) {
    *out = static_cast<IViewObject2*>(this);
  } else if (riid == IID_IPersist || riid == IID_IPersistStreamInit) {
    *out = static_cast<IPersistStreamInit*>(this);
  } else if (riid == IID_IObjectSafety) {
    *out = static_cast<IObjectSafety*>(this);
  } else if (riid == IID_ISupportErrorInfo) {
    *out = static_cast<ISupportErrorInfo*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) CQZAUCtrl::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }

STDMETHODIMP_(ULONG) CQZAUCtrl::Release() {
  LONG n = InterlockedDecrement(&refs_);
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

// IDispatch through the type information of IQZAUCtrl.
STDMETHODIMP CQZAUCtrl::GetTypeInfoCount(UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 1;
  return S_OK;
}

STDMETHODIMP CQZAUCtrl::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  if (index != 0) return DISP_E_BADINDEX;
  return OwnTypeInfo(IID_IQZAUCtrl, info);
}

STDMETHODIMP CQZAUCtrl::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  ITypeInfo* info = nullptr;
  HRESULT hr = OwnTypeInfo(IID_IQZAUCtrl, &info);
  if (FAILED(hr)) return hr;
  hr = info->GetIDsOfNames(names, count, ids);
  info->Release();
  return hr;
}

STDMETHODIMP CQZAUCtrl::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                               EXCEPINFO* excep, UINT* arg_err) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  ITypeInfo* info = nullptr;
  HRESULT hr = OwnTypeInfo(IID_IQZAUCtrl, &info);
  if (FAILED(hr)) return hr;
  hr = info->Invoke(static_cast<IQZAUCtrl*>(this), id, flags, params, result, excep, arg_err);
  info->Release();
  return hr;
}

// IQZAUCtrl: each member forwards to the core.
#define QZ_GET_TEXT(method, core_call)              \
  STDMETHODIMP CQZAUCtrl::method(BSTR* pVal) {      \
    if (pVal == nullptr) return E_POINTER;          \
    *pVal = nullptr;                                \
    return Guarded([&]() -> HRESULT {               \
      std::u16string s;                             \
      HRESULT hr = core_.core_call(&s);             \
      return SUCCEEDED(hr) ? PutText(pVal, s) : hr; \
    });                                             \
  }
#define QZ_PUT_TEXT(method, core_call)                                 \
  STDMETHODIMP CQZAUCtrl::method(BSTR newVal) {                        \
    return Guarded([&] { return core_.core_call(FromBstr(newVal)); }); \
  }
#define QZ_GET_NUMBER(method, type, core_type, core_call) \
  STDMETHODIMP CQZAUCtrl::method(type* pVal) {            \
    if (pVal == nullptr) return E_POINTER;                \
    core_type v = 0;                                      \
    HRESULT hr = core_.core_call(&v);                     \
    *pVal = static_cast<type>(v);                         \
    return hr;                                            \
  }

QZ_GET_TEXT(get_Manifest, GetManifest)
QZ_PUT_TEXT(put_Manifest, PutManifest)
QZ_GET_TEXT(get_Source, GetSource)
QZ_PUT_TEXT(put_Source, PutSource)
QZ_GET_NUMBER(get_AutoUpdate, LONG, std::int32_t, GetAutoUpdate)
STDMETHODIMP CQZAUCtrl::put_AutoUpdate(LONG newVal) {
  return Guarded([&]() -> HRESULT { return core_.PutAutoUpdate(newVal); });
}
STDMETHODIMP CQZAUCtrl::BeginUpdate() {
  return Guarded([&]() -> HRESULT { return core_.BeginUpdate(); });
}
QZ_GET_NUMBER(get_CurrentState, LONG, std::int32_t, GetCurrentState)
QZ_GET_NUMBER(get_DownloadPercent, short, std::int16_t, GetDownloadPercent)
QZ_GET_TEXT(get_CurrentDownloadModuleName, GetCurrentDownloadModuleName)
QZ_GET_NUMBER(get_ModuleDownloadPercent, short, std::int16_t, GetModuleDownloadPercent)
QZ_GET_NUMBER(get_NeedReboot, LONG, std::int32_t, GetNeedReboot)

STDMETHODIMP CQZAUCtrl::GetRV(BSTR Key, BSTR KeyPath, BSTR Name, LONG Size, BSTR* Value) {
  return Guarded([&]() -> HRESULT {
    if (Value == nullptr) return E_POINTER;
    *Value = nullptr;
    std::u16string s;
    HRESULT hr = core_.GetRV(FromBstr(Key), FromBstr(KeyPath), FromBstr(Name), Size, &s);
    return SUCCEEDED(hr) ? PutText(Value, s) : hr;
  });
}

QZ_GET_NUMBER(get_CompletedCount, LONG, std::int32_t, GetCompletedCount)
QZ_GET_NUMBER(get_NeedUpdate, LONG, std::int32_t, GetNeedUpdate)
QZ_GET_NUMBER(get_InstallEnabled, LONG, std::int32_t, GetInstallEnabled)
STDMETHODIMP CQZAUCtrl::StartCheckNeedUpdate() {
  return Guarded([&]() -> HRESULT { return core_.StartCheckNeedUpdate(); });
}

STDMETHODIMP CQZAUCtrl::GetDiskFreeSpace(BSTR Path, double* pVal) {
  return Guarded([&]() -> HRESULT {
    if (pVal == nullptr) return E_POINTER;
    return core_.DiskFreeSpace(FromBstr(Path), pVal);
  });
}

QZ_GET_NUMBER(get_InstallationMode, LONG, std::int32_t, GetInstallationMode)
STDMETHODIMP CQZAUCtrl::put_InstallationMode(LONG newVal) {
  return Guarded([&]() -> HRESULT { return core_.PutInstallationMode(newVal); });
}
STDMETHODIMP CQZAUCtrl::RemoveUpdateFiles() {
  return Guarded([&]() -> HRESULT { return core_.RemoveUpdateFiles(); });
}
STDMETHODIMP CQZAUCtrl::AddToken(BSTR Token, BSTR Value) {
  return Guarded([&]() -> HRESULT { return core_.AddToken(FromBstr(Token), FromBstr(Value)); });
}
QZ_GET_TEXT(get_Package, GetPackage)
QZ_PUT_TEXT(put_Package, PutPackage)
QZ_GET_NUMBER(get_PackageCount, LONG, std::int32_t, GetPackageCount)

STDMETHODIMP CQZAUCtrl::GetPackageOption(BSTR Key, BSTR* pVal) {
  return Guarded([&]() -> HRESULT {
    if (pVal == nullptr) return E_POINTER;
    std::u16string s;
    core_.GetPackageOption(FromBstr(Key), &s);
    return PutText(pVal, s);
  });
}

STDMETHODIMP CQZAUCtrl::GetPackageValue(LONG lIndex, BSTR Key, BSTR* pVal) {
  return Guarded([&]() -> HRESULT {
    std::optional<std::u16string> s;
    HRESULT hr = core_.GetPackageValue(lIndex, FromBstr(Key), &s);
    PutOptional(pVal, s);
    return pVal == nullptr ? E_POINTER : hr;
  });
}

QZ_GET_NUMBER(get_CurrentPackage, LONG, std::int32_t, GetCurrentPackage)
STDMETHODIMP CQZAUCtrl::put_CurrentPackage(LONG newVal) {
  return Guarded([&]() -> HRESULT { return core_.PutCurrentPackage(newVal); });
}
QZ_GET_TEXT(get_Module, GetModule)
QZ_GET_NUMBER(get_ModuleCount, LONG, std::int32_t, GetModuleCount)

STDMETHODIMP CQZAUCtrl::GetModuleValue(LONG lIndex, BSTR Key, BSTR* pVal) {
  return Guarded([&]() -> HRESULT {
    std::optional<std::u16string> s;
    HRESULT hr = core_.GetModuleValue(lIndex, FromBstr(Key), &s);
    PutOptional(pVal, s);
    return pVal == nullptr ? E_POINTER : hr;
  });
}

STDMETHODIMP CQZAUCtrl::AddUpdateModuleIndex(LONG lIndex) {
  return Guarded([&]() -> HRESULT { return core_.AddUpdateModuleIndex(lIndex); });
}
STDMETHODIMP CQZAUCtrl::ClearAllData() {
  return Guarded([&]() -> HRESULT { return core_.ClearAllData(); });
}
STDMETHODIMP CQZAUCtrl::DownloadModuleXML() {
  return Guarded([&]() -> HRESULT { return core_.DownloadModuleXML(); });
}
QZ_GET_TEXT(get_CurrentURI, GetCurrentURI)
QZ_PUT_TEXT(put_CurrentURI, PutCurrentURI)

STDMETHODIMP CQZAUCtrl::GetLocalModuleVersion(LONG lIndex, BSTR* pVal) {
  return Guarded([&]() -> HRESULT {
    std::optional<std::u16string> s;
    HRESULT hr = core_.GetLocalModuleVersion(lIndex, &s);
    PutOptional(pVal, s);
    return pVal == nullptr ? E_POINTER : hr;
  });
}

STDMETHODIMP CQZAUCtrl::GetLocalModuleDate(LONG lIndex, BSTR* pVal) {
  return Guarded([&]() -> HRESULT {
    std::optional<std::u16string> s;
    HRESULT hr = core_.GetLocalModuleDate(lIndex, &s);
    PutOptional(pVal, s);
    return pVal == nullptr ? E_POINTER : hr;
  });
}

STDMETHODIMP CQZAUCtrl::GetOSLanguage(::EnumLanguage* pVal) {
  return Guarded([&]() -> HRESULT {
    if (pVal == nullptr) return E_POINTER;
    qzau::EnumLanguage lang = qzau::qzLangUnknown;
    HRESULT hr = core_.GetOSLanguage(&lang);
    *pVal = static_cast<::EnumLanguage>(lang);
    return hr;
  });
}

STDMETHODIMP CQZAUCtrl::Run(BSTR Verb, BSTR File, BSTR Params, LONG Show, LONG Wait) {
  return Guarded([&]() -> HRESULT { return core_.Run(FromBstr(Verb), FromBstr(File), FromBstr(Params), Show, Wait); });
}

STDMETHODIMP CQZAUCtrl::RestartBrowser(BSTR URL) {
  return Guarded([&]() -> HRESULT { return core_.RestartBrowser(FromBstr(URL)); });
}
QZ_GET_TEXT(get_CurrentDir, GetCurrentDir)
QZ_PUT_TEXT(put_CurrentDir, PutCurrentDir)

STDMETHODIMP CQZAUCtrl::SetInitialDownloadPercent(short initialPercent) {
  return Guarded([&]() -> HRESULT {
    HRESULT hr = core_.SetInitialDownloadPercent(initialPercent);
    if (window_ != nullptr) InvalidateRect(window_, nullptr, FALSE);
    if (view_sink_ != nullptr) view_sink_->OnViewChange(DVASPECT_CONTENT, -1);
    return hr;
  });
}

QZ_GET_TEXT(get_CMVersionInfoXML, GetCMVersionInfoXML)
QZ_PUT_TEXT(put_CMVersionInfoXML, PutCMVersionInfoXML)
STDMETHODIMP CQZAUCtrl::BeginUpdateClientModules(BSTR setupPackageName) {
  return Guarded([&]() -> HRESULT { return core_.BeginUpdateClientModules(FromBstr(setupPackageName)); });
}
STDMETHODIMP CQZAUCtrl::UseWininet(BSTR val) {
  return Guarded([&]() -> HRESULT { return core_.UseWininet(FromBstr(val)); });
}
QZ_GET_NUMBER(get_CurOnDataIDClientModules, LONG, std::int32_t, GetCurOnDataIDClientModules)
QZ_GET_TEXT(get_URL, GetURL)
QZ_GET_TEXT(get_setupPackageName, GetSetupPackageName)
QZ_GET_TEXT(get_CorvaneBinDir, GetCorvaneBinDir)

STDMETHODIMP CQZAUCtrl::GetExistence(BSTR Name, VARIANT_BOOL* pVal) {
  return Guarded([&]() -> HRESULT {
    if (pVal == nullptr) return E_POINTER;
    bool exists = false;
    HRESULT hr = core_.GetExistence(FromBstr(Name), &exists);
    *pVal = exists ? VARIANT_TRUE : VARIANT_FALSE;
    return hr;
  });
}

STDMETHODIMP CQZAUCtrl::FireEvent(BSTR EventName, LONG lData, LONG lData2) {
  return Guarded([&]() -> HRESULT { return core_.FireEvent(FromBstr(EventName), lData, lData2); });
}

IFileDispatcher* CQZAUCtrl::GetFileDispatcher() {
  if (file_dispatcher_ != nullptr) return file_dispatcher_;
  HRESULT hr;
  if (qzau::ShouldElevateFileDispatcher(ProcessPlatform().Registry())) {
    hr = CreateInstanceAsAdmin(nullptr, CLSID_FileDispatcher, IID_IFileDispatcher,
                               reinterpret_cast<void**>(&file_dispatcher_));
  } else {
    hr = CoCreateInstance(CLSID_FileDispatcher, nullptr, CLSCTX_INPROC_SERVER, IID_IFileDispatcher,
                          reinterpret_cast<void**>(&file_dispatcher_));
  }
  if (FAILED(hr)) {
    file_dispatcher_ = nullptr;
    QZAU_LOG("FileDispatcher Component Create failed.\n");
  }
  return file_dispatcher_;
}

STDMETHODIMP CQZAUCtrl::FileDispatcher(IUnknown** pVal) {
  return Guarded([&]() -> HRESULT {
    if (pVal == nullptr) return E_POINTER;
    *pVal = nullptr;
    HRESULT hr = core_.CheckFileDispatcherAccess();
    if (FAILED(hr)) return hr;
    IFileDispatcher* fd = GetFileDispatcher();
    if (fd != nullptr) fd->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(pVal));
    return S_OK;
  });
}

STDMETHODIMP CQZAUCtrl::RemoveFiles(BSTR DirName, BSTR FileNameMask) {
  return Guarded([&]() -> HRESULT { return core_.RemoveFiles(FromBstr(DirName), FromBstr(FileNameMask)); });
}
// No SID obtained: a null text.
STDMETHODIMP CQZAUCtrl::GetMySID(BSTR* pMySID) {
  if (pMySID == nullptr) return E_POINTER;
  *pMySID = nullptr;
  return Guarded([&]() -> HRESULT {
    std::u16string s;
    HRESULT hr = core_.GetMySID(&s);
    return SUCCEEDED(hr) && !s.empty() ? PutText(pMySID, s) : hr;
  });
}
QZ_GET_TEXT(GetMySubject, GetMySubject)
STDMETHODIMP CQZAUCtrl::ElevateUpdateClients(BSTR elevationContextUrl, BSTR setupPackageName) {
  return Guarded([&]() -> HRESULT {
    return core_.ElevateUpdateClients(FromBstr(elevationContextUrl), FromBstr(setupPackageName));
  });
}

// Events: every connected sink in connection order; a sink's failure does
// not stop the others. Arguments go in reverse order, as VT_I4.
void CQZAUCtrl::Fire(std::int32_t dispid, const std::vector<std::int32_t>& args) {
  if (freeze_events_ > 0) return;
  std::vector<IDispatch*> targets;
  for (auto& s : sinks_) {
    s.second->AddRef();
    targets.push_back(s.second);
  }
  std::vector<VARIANT> vars(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    VariantInit(&vars[i]);
    vars[i].vt = VT_I4;
    vars[i].lVal = args[args.size() - 1 - i];
  }
  for (IDispatch* d : targets) {
    DISPPARAMS params{vars.empty() ? nullptr : vars.data(), nullptr, static_cast<UINT>(vars.size()), 0};
    d->Invoke(dispid, IID_NULL, 0x400, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
    d->Release();
  }
}

// IConnectionPointContainer
STDMETHODIMP CQZAUCtrl::EnumConnectionPoints(IEnumConnectionPoints** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP CQZAUCtrl::FindConnectionPoint(REFIID riid, IConnectionPoint** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (riid != DIID__IQZAUCtrlEvents) return CONNECT_E_NOCONNECTION;
  *out = &point_;
  point_.AddRef();
  return S_OK;
}

STDMETHODIMP CQZAUCtrl::EventPoint::QueryInterface(REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
    *out = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP CQZAUCtrl::EventPoint::GetConnectionInterface(IID* iid) {
  if (iid == nullptr) return E_POINTER;
  *iid = DIID__IQZAUCtrlEvents;
  return S_OK;
}

STDMETHODIMP CQZAUCtrl::EventPoint::GetConnectionPointContainer(IConnectionPointContainer** out) {
  if (out == nullptr) return E_POINTER;
  *out = static_cast<IConnectionPointContainer*>(owner_);
  owner_->AddRef();
  return S_OK;
}

STDMETHODIMP CQZAUCtrl::EventPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (sink == nullptr || cookie == nullptr) return E_POINTER;
  *cookie = 0;
  IDispatch* d = nullptr;
  if (FAILED(sink->QueryInterface(DIID__IQZAUCtrlEvents, reinterpret_cast<void**>(&d))) &&
      FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d)))) {
    return CONNECT_E_CANNOTCONNECT;
  }
  *cookie = owner_->next_cookie_++;
  owner_->sinks_.emplace_back(*cookie, d);
  return S_OK;
}

STDMETHODIMP CQZAUCtrl::EventPoint::Unadvise(DWORD cookie) {
  for (auto it = owner_->sinks_.begin(); it != owner_->sinks_.end(); ++it) {
    if (it->first == cookie) {
      it->second->Release();
      owner_->sinks_.erase(it);
      return S_OK;
    }
  }
  return CONNECT_E_NOCONNECTION;
}

STDMETHODIMP CQZAUCtrl::EventPoint::EnumConnections(IEnumConnections** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return E_NOTIMPL;
}

// IProvideClassInfo2
STDMETHODIMP CQZAUCtrl::GetClassInfo(ITypeInfo** info) {
  if (info == nullptr) return E_POINTER;
  return OwnTypeInfo(CLSID_QZAUCtrl, info);
}

STDMETHODIMP CQZAUCtrl::GetGUID(DWORD kind, GUID* guid) {
  if (guid == nullptr) return E_POINTER;
  if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) return E_INVALIDARG;
  *guid = DIID__IQZAUCtrlEvents;
  return S_OK;
}

// The page address: the display name of the container's moniker.
void CQZAUCtrl::ReadPageAddress() {
  std::string url;
  IMoniker* mk = nullptr;
  if (site_ != nullptr && SUCCEEDED(site_->GetMoniker(OLEGETMONIKER_ONLYIFTHERE, OLEWHICHMK_CONTAINER, &mk)) &&
      mk != nullptr) {
    IBindCtx* ctx = nullptr;
    if (SUCCEEDED(CreateBindCtx(0, &ctx))) {
      LPOLESTR name = nullptr;
      if (SUCCEEDED(mk->GetDisplayName(ctx, nullptr, &name)) && name != nullptr) {
        url = Utf8(name);
        CoTaskMemFree(name);
      }
      ctx->Release();
    }
    mk->Release();
  }
  core_.SetPageUrl(url);
}

// IOleObject
STDMETHODIMP CQZAUCtrl::SetClientSite(IOleClientSite* site) {
  return Guarded([&]() -> HRESULT {
    if (site_ != nullptr) site_->Release();
    site_ = site;
    if (site_ != nullptr) site_->AddRef();
    ReadPageAddress();
    return S_OK;
  });
}

STDMETHODIMP CQZAUCtrl::GetClientSite(IOleClientSite** site) {
  if (site == nullptr) return E_POINTER;
  *site = site_;
  if (site_ != nullptr) site_->AddRef();
  return S_OK;
}

STDMETHODIMP CQZAUCtrl::SetHostNames(LPCOLESTR, LPCOLESTR) { return S_OK; }

STDMETHODIMP CQZAUCtrl::Close(DWORD) {
  InPlaceDeactivate();
  return S_OK;
}

STDMETHODIMP CQZAUCtrl::SetMoniker(DWORD, IMoniker*) { return E_NOTIMPL; }

STDMETHODIMP CQZAUCtrl::GetMoniker(DWORD, DWORD, IMoniker** mk) {
  if (mk != nullptr) *mk = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP CQZAUCtrl::InitFromData(IDataObject*, BOOL, DWORD) { return E_NOTIMPL; }

STDMETHODIMP CQZAUCtrl::GetClipboardData(DWORD, IDataObject** data) {
  if (data != nullptr) *data = nullptr;
  return E_NOTIMPL;
}

// In-place activation with a window of its own (the owner of later dialogs).
STDMETHODIMP CQZAUCtrl::DoVerb(LONG verb, LPMSG, IOleClientSite* site, LONG, HWND parent, LPCRECT pos) {
  return Guarded([&]() -> HRESULT {
    if (verb != OLEIVERB_INPLACEACTIVATE && verb != OLEIVERB_UIACTIVATE && verb != OLEIVERB_SHOW &&
        verb != OLEIVERB_PRIMARY) {
      return OLEOBJ_S_INVALIDVERB;
    }
    if (window_ != nullptr) return S_OK;
    IOleClientSite* s = site != nullptr ? site : site_;
    if (s == nullptr) return E_UNEXPECTED;
    IOleInPlaceSite* ips = nullptr;
    if (FAILED(s->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&ips)))) return E_NOINTERFACE;
    if (ips->CanInPlaceActivate() != S_OK) {
      ips->Release();
      return E_FAIL;
    }
    ips->OnInPlaceActivate();
    HWND host = parent;
    if (host == nullptr) ips->GetWindow(&host);
    IOleInPlaceFrame* frame = nullptr;
    IOleInPlaceUIWindow* doc = nullptr;
    RECT position{}, clip{};
    OLEINPLACEFRAMEINFO info{};
    info.cb = sizeof info;
    if (SUCCEEDED(ips->GetWindowContext(&frame, &doc, &position, &clip, &info))) {
      if (pos == nullptr) pos_ = position;
    }
    if (frame != nullptr) frame->Release();
    if (doc != nullptr) doc->Release();
    if (pos != nullptr) pos_ = *pos;
    RegisterWindowClass();
    window_ = CreateWindowExW(0, kWindowClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, pos_.left, pos_.top,
                              pos_.right - pos_.left, pos_.bottom - pos_.top, host, nullptr, g_instance, this);
    inplace_site_ = ips;
    return window_ != nullptr ? S_OK : E_FAIL;
  });
}

STDMETHODIMP CQZAUCtrl::EnumVerbs(IEnumOLEVERB** out) { return OleRegEnumVerbs(CLSID_QZAUCtrl, out); }
STDMETHODIMP CQZAUCtrl::Update() { return S_OK; }
STDMETHODIMP CQZAUCtrl::IsUpToDate() { return S_OK; }

STDMETHODIMP CQZAUCtrl::GetUserClassID(CLSID* clsid) {
  if (clsid == nullptr) return E_POINTER;
  *clsid = CLSID_QZAUCtrl;
  return S_OK;
}

STDMETHODIMP CQZAUCtrl::GetUserType(DWORD form, LPOLESTR* type) {
  return OleRegGetUserType(CLSID_QZAUCtrl, form, type);
}

STDMETHODIMP CQZAUCtrl::SetExtent(DWORD aspect, SIZEL* size) {
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (size == nullptr) return E_POINTER;
  extent_ = *size;
  return S_OK;
}

STDMETHODIMP CQZAUCtrl::GetExtent(DWORD aspect, SIZEL* size) {
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (size == nullptr) return E_POINTER;
  *size = extent_;
  return S_OK;
}

STDMETHODIMP CQZAUCtrl::Advise(IAdviseSink*, DWORD* cookie) {
  if (cookie != nullptr) *cookie = 0;
  return OLE_E_ADVISENOTSUPPORTED;
}

STDMETHODIMP CQZAUCtrl::Unadvise(DWORD) { return OLE_E_NOCONNECTION; }

STDMETHODIMP CQZAUCtrl::EnumAdvise(IEnumSTATDATA** out) {
  if (out != nullptr) *out = nullptr;
  return OLE_E_ADVISENOTSUPPORTED;
}

STDMETHODIMP CQZAUCtrl::GetMiscStatus(DWORD, DWORD* status) {
  if (status == nullptr) return E_POINTER;
  *status = kMiscStatus;
  return S_OK;
}

STDMETHODIMP CQZAUCtrl::SetColorScheme(LOGPALETTE*) { return E_NOTIMPL; }

// IOleInPlaceObject
STDMETHODIMP CQZAUCtrl::GetWindow(HWND* hwnd) {
  if (hwnd == nullptr) return E_POINTER;
  *hwnd = window_;
  return window_ != nullptr ? S_OK : E_FAIL;
}

STDMETHODIMP CQZAUCtrl::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }

STDMETHODIMP CQZAUCtrl::InPlaceDeactivate() {
  if (window_ != nullptr) {
    DestroyWindow(window_);
    window_ = nullptr;
  }
  if (inplace_site_ != nullptr) {
    inplace_site_->OnInPlaceDeactivate();
    inplace_site_->Release();
    inplace_site_ = nullptr;
  }
  return S_OK;
}

STDMETHODIMP CQZAUCtrl::UIDeactivate() { return S_OK; }

STDMETHODIMP CQZAUCtrl::SetObjectRects(LPCRECT pos, LPCRECT) {
  if (pos == nullptr) return E_POINTER;
  pos_ = *pos;
  if (window_ != nullptr) {
    MoveWindow(window_, pos_.left, pos_.top, pos_.right - pos_.left, pos_.bottom - pos_.top, TRUE);
  }
  return S_OK;
}

STDMETHODIMP CQZAUCtrl::ReactivateAndUndo() { return E_NOTIMPL; }

// IOleControl
STDMETHODIMP CQZAUCtrl::GetControlInfo(CONTROLINFO* info) {
  if (info == nullptr) return E_POINTER;
  info->hAccel = nullptr;
  info->cAccel = 0;
  info->dwFlags = 0;
  return S_OK;
}

STDMETHODIMP CQZAUCtrl::OnMnemonic(MSG*) { return S_OK; }
STDMETHODIMP CQZAUCtrl::OnAmbientPropertyChange(DISPID) { return S_OK; }

STDMETHODIMP CQZAUCtrl::FreezeEvents(BOOL freeze) {
  freeze_events_ += freeze ? 1 : (freeze_events_ > 0 ? -1 : 0);
  return S_OK;
}

// Drawing.
void CQZAUCtrl::Paint(HDC dc, const RECT& r) {
  qzau::DrawingPlan plan = core_.Drawing(qzau::Rect{r.left, r.top, r.right, r.bottom});
  HBRUSH gray = CreateSolidBrush(RGB(127, 127, 127));
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(127, 127, 127));
  HGDIOBJ old_brush = SelectObject(dc, gray);
  HGDIOBJ old_pen = SelectObject(dc, pen);
  Rectangle(dc, plan.outline.left, plan.outline.top, plan.outline.right, plan.outline.bottom);
  SelectObject(dc, old_pen);
  SelectObject(dc, old_brush);
  DeleteObject(pen);
  DeleteObject(gray);
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  RECT bar{plan.bar.left, plan.bar.top, plan.bar.right, plan.bar.bottom};
  FillRect(dc, &bar, blue);
  DeleteObject(blue);
  int old_mode = SetBkMode(dc, TRANSPARENT);
  COLORREF old_color = SetTextColor(dc, RGB(255, 255, 255));
  UINT old_align = SetTextAlign(dc, TA_CENTER | TA_BASELINE);
  TextOutA(dc, plan.text_center_x, plan.text_baseline_y, plan.text.c_str(), static_cast<int>(plan.text.size()));
  SetTextAlign(dc, old_align);
  SetTextColor(dc, old_color);
  SetBkMode(dc, old_mode);
}

STDMETHODIMP CQZAUCtrl::Draw(DWORD aspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC dc, LPCRECTL bounds, LPCRECTL,
                             BOOL(STDMETHODCALLTYPE*)(ULONG_PTR), ULONG_PTR) {
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (dc == nullptr) return E_INVALIDARG;
  RECT r = bounds != nullptr ? RECT{bounds->left, bounds->top, bounds->right, bounds->bottom} : pos_;
  Paint(dc, r);
  return S_OK;
}

STDMETHODIMP CQZAUCtrl::GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE** colors) {
  if (colors != nullptr) *colors = nullptr;
  return S_FALSE;
}

STDMETHODIMP CQZAUCtrl::Freeze(DWORD, LONG, void*, DWORD*) { return E_NOTIMPL; }
STDMETHODIMP CQZAUCtrl::Unfreeze(DWORD) { return E_NOTIMPL; }

STDMETHODIMP CQZAUCtrl::SetAdvise(DWORD, DWORD, IAdviseSink* sink) {
  if (view_sink_ != nullptr) view_sink_->Release();
  view_sink_ = sink;
  if (view_sink_ != nullptr) view_sink_->AddRef();
  return S_OK;
}

STDMETHODIMP CQZAUCtrl::GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) {
  if (aspects != nullptr) *aspects = DVASPECT_CONTENT;
  if (flags != nullptr) *flags = 0;
  if (sink != nullptr) {
    *sink = view_sink_;
    if (view_sink_ != nullptr) view_sink_->AddRef();
  }
  return S_OK;
}

STDMETHODIMP CQZAUCtrl::GetExtent(DWORD aspect, LONG, DVTARGETDEVICE*, LPSIZEL size) { return GetExtent(aspect, size); }

// IPersistStreamInit: the control keeps nothing in a stream.
STDMETHODIMP CQZAUCtrl::GetClassID(CLSID* clsid) { return GetUserClassID(clsid); }
STDMETHODIMP CQZAUCtrl::IsDirty() { return S_FALSE; }
STDMETHODIMP CQZAUCtrl::Load(LPSTREAM) { return S_OK; }
STDMETHODIMP CQZAUCtrl::Save(LPSTREAM, BOOL) { return S_OK; }

STDMETHODIMP CQZAUCtrl::GetSizeMax(ULARGE_INTEGER* size) {
  if (size == nullptr) return E_POINTER;
  size->QuadPart = 0;
  return S_OK;
}

STDMETHODIMP CQZAUCtrl::InitNew() { return S_OK; }

// IObjectSafety: safe for scripting and initialisation only on pages of
// the installation's sites.
STDMETHODIMP CQZAUCtrl::GetInterfaceSafetyOptions(REFIID riid, DWORD* supported, DWORD* enabled) {
  if (supported == nullptr || enabled == nullptr) return E_POINTER;
  if (riid != IID_IDispatch && riid != IID_IQZAUCtrl && riid != IID_IPersistStreamInit) {
    *supported = *enabled = 0;
    return E_NOINTERFACE;
  }
  *supported = core_.PageAllowed() ? (INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA) : 0;
  *enabled = safety_ & *supported;
  return S_OK;
}

STDMETHODIMP CQZAUCtrl::SetInterfaceSafetyOptions(REFIID riid, DWORD mask, DWORD enabled) {
  if (riid != IID_IDispatch && riid != IID_IQZAUCtrl && riid != IID_IPersistStreamInit) return E_NOINTERFACE;
  DWORD supported = core_.PageAllowed() ? (INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA) : 0;
  if ((mask & ~supported) != 0) return E_FAIL;
  safety_ = (safety_ & ~mask) | (enabled & mask);
  return S_OK;
}

STDMETHODIMP CQZAUCtrl::InterfaceSupportsErrorInfo(REFIID riid) { return riid == IID_IQZAUCtrl ? S_OK : S_FALSE; }

}  // namespace qzau::win
