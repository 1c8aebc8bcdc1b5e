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

}  // namespace

CQZAUCtrl::CQZAUCtrl()
  // 200 x 20 pixels; the extent in HIMETRIC at 96 dpi
    : ComControl(RECT{0, 0, 200, 20}, SIZEL{5292, 529}), core_(ProcessPlatform(), this) {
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
    ReleaseWindow();
    if (file_dispatcher_ != nullptr) file_dispatcher_->Release();
    ReleaseSites();
  } catch (...) {
    QZAU_LOG("Exception Error!\n");
  }
  ModuleUnlock();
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

}  // namespace qzau::win
