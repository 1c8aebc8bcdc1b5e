#include "client/autoupdate/win/qzbd_ctrl.h"

#include <commdlg.h>
#include <shlobj.h>

#include <cstring>
#include <functional>
#include <new>
#include <optional>

#include "client/autoupdate/au_text.h"
#include "client/autoupdate/control_log.h"
#include "client/autoupdate/win/com_module.h"
#include "client/autoupdate/win/win_platform.h"

namespace qzau::win {

namespace {

constexpr DWORD kMiscStatus = 131473;  // set-client-site-first, activate-when-visible, inside-out, ...
constexpr const wchar_t* kWindowClass = L"QZBDCtrlWindow";

HRESULT PutText(BSTR* out, const std::u16string& s) {
  if (out == nullptr) return E_POINTER;
  *out = ToBstr(s);
  return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

// UTF-8 to the ANSI code page and back, zero bytes inside kept.
std::string ToAnsi(const std::string& utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  int m = WideCharToMultiByte(CP_ACP, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(m), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), n, out.data(), m, nullptr, nullptr);
  return out;
}
std::string FromAnsi(const char* ansi, std::size_t size) {
  if (size == 0) return {};
  int n = MultiByteToWideChar(CP_ACP, 0, ansi, static_cast<int>(size), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi, static_cast<int>(size), wide.data(), n);
  int m = WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(m), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, out.data(), m, nullptr, nullptr);
  return out;
}
std::string AnsiOf(const std::u16string& s) { return ToAnsi(ToUtf8(s)); }

LRESULT CALLBACK ControlWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* ctrl = reinterpret_cast<CQZBDCtrl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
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

// The control as the worker reaches it: through the marshalled pointer.
class MarshalledChannel : public qzau::BDChannel {
 public:
  explicit MarshalledChannel(IQZBDCtrl* ctrl) : ctrl_(ctrl) {}
  std::int32_t DownloadInfoSize() override {
    LONG n = 0;
    return SUCCEEDED(ctrl_->get_DownloadInfoSize(&n)) ? n : 0;
  }
  std::int32_t DownloadOption() override {
    LONG n = 0;
    return SUCCEEDED(ctrl_->get_DownloadOption(&n)) ? n : 0;
  }
  hresult GetDownloadURL(std::int32_t index, std::u16string* out) override {
    return Text(ctrl_->GetDownloadURL(index, &b_), out);
  }
  hresult GetDownloadPath(std::int32_t index, std::u16string* out) override {
    return Text(ctrl_->GetDownloadPath(index, &b_), out);
  }
  hresult FireEvent(const std::u16string& name, std::int32_t a, std::int32_t b) override {
    BSTR text = ToBstr(name);
    HRESULT hr = ctrl_->FireEvent(text, a, b);
    SysFreeString(text);
    return hr;
  }

 private:
  hresult Text(HRESULT hr, std::u16string* out) {
    out->clear();
    if (SUCCEEDED(hr)) *out = FromBstr(b_);
    SysFreeString(b_);
    b_ = nullptr;
    return hr;
  }
  IQZBDCtrl* ctrl_;
  BSTR b_ = nullptr;
};

constexpr UINT kChannelCall = WM_APP + 7;
constexpr const wchar_t* kChannelClass = L"QZBDCtrlChannel";

// Runs a call sent by the worker on the control's thread.
LRESULT CALLBACK ChannelWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kChannelCall) {
    try {
      (*reinterpret_cast<std::function<void()>*>(lp))();
    } catch (...) {
      QZAU_LOG("Exception Error!\n");
    }
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void RegisterChannelClass() {
  static bool done = false;
  if (done) return;
  WNDCLASSW wc{};
  wc.lpfnWndProc = ChannelWindowProc;
  wc.hInstance = g_instance;
  wc.lpszClassName = kChannelClass;
  RegisterClassW(&wc);
  done = true;
}

// The control through its thread's channel window: each call is sent there
// and runs on that thread while the worker waits.
class WindowChannel : public qzau::BDChannel {
 public:
  WindowChannel(HWND window, IQZBDCtrl* ctrl) : window_(window), ctrl_(ctrl) {}
  std::int32_t DownloadInfoSize() override {
    LONG n = 0;
    Run([&] { ctrl_->get_DownloadInfoSize(&n); });
    return n;
  }
  std::int32_t DownloadOption() override {
    LONG n = 0;
    Run([&] { ctrl_->get_DownloadOption(&n); });
    return n;
  }
  hresult GetDownloadURL(std::int32_t index, std::u16string* out) override {
    HRESULT hr = E_FAIL;
    Run([&] { hr = Text(ctrl_->GetDownloadURL(index, &b_), out); });
    return hr;
  }
  hresult GetDownloadPath(std::int32_t index, std::u16string* out) override {
    HRESULT hr = E_FAIL;
    Run([&] { hr = Text(ctrl_->GetDownloadPath(index, &b_), out); });
    return hr;
  }
  hresult FireEvent(const std::u16string& name, std::int32_t a, std::int32_t b) override {
    HRESULT hr = E_FAIL;
    Run([&] {
      BSTR text = ToBstr(name);
      hr = ctrl_->FireEvent(text, a, b);
      SysFreeString(text);
    });
    return hr;
  }
  void Run(std::function<void()> call) { SendMessageW(window_, kChannelCall, 0, reinterpret_cast<LPARAM>(&call)); }

 private:
  hresult Text(HRESULT hr, std::u16string* out) {
    out->clear();
    if (SUCCEEDED(hr)) *out = FromBstr(b_);
    SysFreeString(b_);
    b_ = nullptr;
    return hr;
  }
  HWND window_;
  IQZBDCtrl* ctrl_;
  BSTR b_ = nullptr;
};

// What the worker starts with: the marshalled interface, or the channel
// window and the control (a reference the worker gives back on the
// control's thread).
struct WorkerStart {
  IStream* stream = nullptr;
  HWND window = nullptr;
  IQZBDCtrl* ctrl = nullptr;
};

DWORD WINAPI DownloadWorker(LPVOID param) {
  WorkerStart start = *static_cast<WorkerStart*>(param);
  delete static_cast<WorkerStart*>(param);
  HRESULT init = CoInitialize(nullptr);
  if (start.stream != nullptr) {
    IQZBDCtrl* ctrl = nullptr;
    HRESULT hr = FAILED(init) ? init
                              : CoGetInterfaceAndReleaseStream(start.stream, IID_IQZBDCtrl,
                                                               reinterpret_cast<void**>(&ctrl));
    if (SUCCEEDED(hr) && ctrl != nullptr) {
      try {
        MarshalledChannel channel(ctrl);
        qzau::RunDownloadWorker(channel, ProcessPlatform());
      } catch (...) {
        QZAU_LOG("Exception Error!\n");
      }
      ctrl->Release();
    } else if (FAILED(init)) {
      start.stream->Release();
    }
  } else {
    WindowChannel channel(start.window, start.ctrl);
    try {
      qzau::RunDownloadWorker(channel, ProcessPlatform());
    } catch (...) {
      QZAU_LOG("Exception Error!\n");
    }
    channel.Run([&] { start.ctrl->Release(); });
  }
  if (SUCCEEDED(init)) CoUninitialize();
  ModuleUnlock();
  return 0;
}

}  // namespace

CQZBDCtrl::CQZBDCtrl() : core_(ProcessPlatform(), this, this) {
  ModuleLock();
  RegisterChannelClass();
  channel_window_ = CreateWindowExW(0, kChannelClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, g_instance, nullptr);
}

CQZBDCtrl::~CQZBDCtrl() {
  try {
    if (window_ != nullptr) DestroyWindow(window_);
    if (channel_window_ != nullptr) DestroyWindow(channel_window_);
    for (auto& s : sinks_) s.second->Release();
    if (view_sink_ != nullptr) view_sink_->Release();
    if (inplace_site_ != nullptr) inplace_site_->Release();
    if (site_ != nullptr) site_->Release();
  } catch (...) {
    QZAU_LOG("Exception Error!\n");
  }
  ModuleUnlock();
}

STDMETHODIMP CQZBDCtrl::QueryInterface(REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IQZBDCtrl) {
    *out = static_cast<IQZBDCtrl*>(this);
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

STDMETHODIMP_(ULONG) CQZBDCtrl::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }

STDMETHODIMP_(ULONG) CQZBDCtrl::Release() {
  LONG n = InterlockedDecrement(&refs_);
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

STDMETHODIMP CQZBDCtrl::GetTypeInfoCount(UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 1;
  return S_OK;
}

STDMETHODIMP CQZBDCtrl::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  if (index != 0) return DISP_E_BADINDEX;
  return OwnTypeInfo(IID_IQZBDCtrl, info);
}

STDMETHODIMP CQZBDCtrl::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  ITypeInfo* info = nullptr;
  HRESULT hr = OwnTypeInfo(IID_IQZBDCtrl, &info);
  if (FAILED(hr)) return hr;
  hr = info->GetIDsOfNames(names, count, ids);
  info->Release();
  return hr;
}

STDMETHODIMP CQZBDCtrl::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                               EXCEPINFO* excep, UINT* arg_err) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  ITypeInfo* info = nullptr;
  HRESULT hr = OwnTypeInfo(IID_IQZBDCtrl, &info);
  if (FAILED(hr)) return hr;
  hr = info->Invoke(static_cast<IQZBDCtrl*>(this), id, flags, params, result, excep, arg_err);
  info->Release();
  return hr;
}

// IQZBDCtrl: each member forwards to the core.
#define QZ_BD_GET_TEXT(method, core_call)           \
  STDMETHODIMP CQZBDCtrl::method(BSTR* pVal) {      \
    if (pVal == nullptr) return E_POINTER;          \
    *pVal = nullptr;                                \
    return Guarded([&]() -> HRESULT {               \
      std::u16string s;                             \
      HRESULT hr = core_.core_call(&s);             \
      return SUCCEEDED(hr) ? PutText(pVal, s) : hr; \
    });                                             \
  }
#define QZ_BD_PUT_TEXT(method, core_call)                              \
  STDMETHODIMP CQZBDCtrl::method(BSTR newVal) {                        \
    return Guarded([&] { return core_.core_call(FromBstr(newVal)); }); \
  }
#define QZ_BD_GET_LONG(method, expr)          \
  STDMETHODIMP CQZBDCtrl::method(LONG* pVal) { \
    if (pVal == nullptr) return E_POINTER;     \
    return Guarded([&]() -> HRESULT {          \
      std::int32_t v = 0;                      \
      HRESULT hr = (expr);                     \
      *pVal = v;                               \
      return hr;                               \
    });                                        \
  }

STDMETHODIMP CQZBDCtrl::put_BackColor(OLE_COLOR clr) {
  core_.SetBackColor(clr);
  dirty_ = true;
  if (view_sink_ != nullptr) view_sink_->OnViewChange(DVASPECT_CONTENT, -1);
  Invalidate();
  return S_OK;
}
STDMETHODIMP CQZBDCtrl::get_BackColor(OLE_COLOR* pclr) {
  if (pclr == nullptr) return E_POINTER;
  *pclr = core_.BackColor();
  return S_OK;
}
STDMETHODIMP CQZBDCtrl::put_ForeColor(OLE_COLOR clr) {
  core_.SetForeColor(clr);
  dirty_ = true;
  if (view_sink_ != nullptr) view_sink_->OnViewChange(DVASPECT_CONTENT, -1);
  Invalidate();
  return S_OK;
}
STDMETHODIMP CQZBDCtrl::get_ForeColor(OLE_COLOR* pclr) {
  if (pclr == nullptr) return E_POINTER;
  *pclr = core_.ForeColor();
  return S_OK;
}
QZ_BD_GET_TEXT(get_SelectedPath, GetSelectedPath)
QZ_BD_PUT_TEXT(put_SelectedPath, PutSelectedPath)
QZ_BD_GET_TEXT(get_InitialDirectory, GetInitialDirectory)
QZ_BD_PUT_TEXT(put_InitialDirectory, PutInitialDirectory)
QZ_BD_GET_TEXT(get_DialogTitle, GetDialogTitle)
QZ_BD_PUT_TEXT(put_DialogTitle, PutDialogTitle)
QZ_BD_GET_TEXT(get_DefaultExtension, GetDefaultExtension)
QZ_BD_PUT_TEXT(put_DefaultExtension, PutDefaultExtension)
STDMETHODIMP CQZBDCtrl::AddFilter(BSTR DisplayName, BSTR Pattern) {
  return Guarded([&] { return core_.AddFilter(FromBstr(DisplayName), FromBstr(Pattern)); });
}
STDMETHODIMP CQZBDCtrl::AddDownloadInfo(BSTR bstrURL, BSTR bstrFilePath) {
  return Guarded([&] { return core_.AddDownloadInfo(FromBstr(bstrURL), FromBstr(bstrFilePath)); });
}
STDMETHODIMP CQZBDCtrl::Download(LONG bOverWrite) {
  return Guarded([&] { return core_.Download(bOverWrite); });
}
QZ_BD_GET_LONG(get_DisplayOption, core_.GetDisplayOption(&v))
STDMETHODIMP CQZBDCtrl::put_DisplayOption(LONG newVal) {
  return Guarded([&] { return core_.PutDisplayOption(newVal); });
}
QZ_BD_GET_LONG(get_DownloadInfoSize, (v = core_.DownloadInfoSize(), S_OK))
STDMETHODIMP CQZBDCtrl::GetDownloadURL(LONG lIndex, BSTR* pVal) {
  if (pVal == nullptr) return E_POINTER;
  *pVal = nullptr;
  return Guarded([&]() -> HRESULT {
    std::u16string s;
    HRESULT hr = core_.GetDownloadURL(lIndex, &s);
    return SUCCEEDED(hr) ? PutText(pVal, s) : hr;
  });
}
STDMETHODIMP CQZBDCtrl::GetDownloadPath(LONG lIndex, BSTR* pVal) {
  if (pVal == nullptr) return E_POINTER;
  *pVal = nullptr;
  return Guarded([&]() -> HRESULT {
    std::u16string s;
    HRESULT hr = core_.GetDownloadPath(lIndex, &s);
    return SUCCEEDED(hr) ? PutText(pVal, s) : hr;
  });
}
STDMETHODIMP CQZBDCtrl::FireEvent(BSTR EventName, LONG lData, LONG lData2) {
  return Guarded([&] { return core_.FireEvent(FromBstr(EventName), lData, lData2); });
}
QZ_BD_GET_LONG(get_DownloadOption, (v = core_.DownloadOption(), S_OK))
STDMETHODIMP CQZBDCtrl::put_DownloadOption(LONG newVal) {
  return Guarded([&] { return core_.PutDownloadOption(newVal); });
}
STDMETHODIMP CQZBDCtrl::ClearFilter() {
  return Guarded([&] { return core_.ClearFilter(); });
}
STDMETHODIMP CQZBDCtrl::ClearDownloadInfo() {
  return Guarded([&] { return core_.ClearDownloadInfo(); });
}
QZ_BD_GET_LONG(get_SelectedPathCount, core_.GetSelectedPathCount(&v))
STDMETHODIMP CQZBDCtrl::GetSelectedPath(LONG lIndex, BSTR* pVal) {
  if (pVal == nullptr) return E_POINTER;
  *pVal = nullptr;
  return Guarded([&]() -> HRESULT {
    std::u16string s;
    HRESULT hr = core_.GetSelectedPathAt(lIndex, &s);
    return SUCCEEDED(hr) ? PutText(pVal, s) : hr;
  });
}
STDMETHODIMP CQZBDCtrl::EnumFunction(::EnumDownloadOption, ::EnumDisplayOption) { return S_OK; }
STDMETHODIMP CQZBDCtrl::FileExists(BSTR FileName, LONG* pVal) {
  if (pVal == nullptr) return E_POINTER;
  *pVal = 0;
  return Guarded([&]() -> HRESULT {
    std::int32_t v = 0;
    HRESULT hr = core_.FileExists(FromBstr(FileName), &v);
    *pVal = v;
    return hr;
  });
}

// The dialogs, modal on the control's thread and owned by its window.
STDMETHODIMP CQZBDCtrl::ShowDialog(::EnumBrowseOption eBrowseOption) {
  return Guarded([&]() -> HRESULT {
    int option = static_cast<int>(eBrowseOption);
    HRESULT hr = core_.CheckShowDialog(option);
    if (hr != S_OK) return hr;
    return option == qzau::qzFolderBrowse ? BrowseFolder() : FileDialog(option);
  });
}

namespace {
// The initial directory for the folder dialog's callback, while it is open.
int CALLBACK BrowseCallback(HWND hwnd, UINT msg, LPARAM, LPARAM data) {
  const auto* initial = reinterpret_cast<const std::string*>(data);
  if (msg == BFFM_INITIALIZED && initial != nullptr && !initial->empty()) {
    SendMessageA(hwnd, BFFM_SETSELECTIONA, TRUE, reinterpret_cast<LPARAM>(initial->c_str()));
  }
  return 0;
}
}  // namespace

HRESULT CQZBDCtrl::BrowseFolder() {
  std::u16string title, initial;
  core_.GetDialogTitle(&title);
  core_.GetInitialDirectory(&initial);
  std::string title_a = AnsiOf(title), initial_a = AnsiOf(initial);
  BROWSEINFOA bi{};
  bi.hwndOwner = window_;
  bi.lpszTitle = title_a.empty() ? nullptr : title_a.c_str();
  bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_DONTGOBELOWDOMAIN;
  bi.lpfn = BrowseCallback;
  bi.lParam = reinterpret_cast<LPARAM>(&initial_a);
  PIDLIST_ABSOLUTE list = SHBrowseForFolderA(&bi);
  if (list == nullptr) return S_FALSE;
  char path[MAX_PATH] = {};
  BOOL ok = SHGetPathFromIDListA(list, path);
  IMalloc* malloc = nullptr;
  if (SUCCEEDED(SHGetMalloc(&malloc)) && malloc != nullptr) {
    malloc->Free(list);
    malloc->Release();
  }
  if (!ok) return S_FALSE;
  return core_.FolderChosen(FromAnsi(path, std::strlen(path)));
}

HRESULT CQZBDCtrl::FileDialog(int option) {
  bool multi = option == qzau::qzMultiFilesOpenBrowse;
  bool save = option == qzau::qzFileSaveBrowse;
  std::vector<char> file(multi ? 2048 : 260, '\0');
  std::u16string selected, initial, title, ext;
  core_.GetSelectedPath(&selected);
  core_.GetInitialDirectory(&initial);
  core_.GetDialogTitle(&title);
  core_.GetDefaultExtension(&ext);
  std::string selected_a = AnsiOf(selected), initial_a = AnsiOf(initial), title_a = AnsiOf(title),
              ext_a = AnsiOf(ext), filter = ToAnsi(core_.DialogFilterText());
  if (!multi) std::snprintf(file.data(), 260, "%s", selected_a.c_str());
  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = window_;
  ofn.hInstance = g_instance;
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrInitialDir = initial_a.empty() ? nullptr : initial_a.c_str();
  ofn.lpstrTitle = title_a.empty() ? nullptr : title_a.c_str();
  if (save) {
    ofn.lpstrDefExt = ext_a.empty() ? nullptr : ext_a.c_str();
    ofn.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    if (!GetSaveFileNameA(&ofn)) return S_FALSE;
    return core_.FileChosen(FromAnsi(file.data(), strnlen(file.data(), file.size())), true);
  }
  ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | (multi ? OFN_ALLOWMULTISELECT : 0);
  if (!GetOpenFileNameA(&ofn)) return S_FALSE;
  if (!multi) return core_.FileChosen(FromAnsi(file.data(), strnlen(file.data(), file.size())), false);
  // The result buffer in UTF-8 for the parser; one file chosen keeps a
  // non-zero offset inside the first text.
  std::size_t first = strnlen(file.data(), file.size());
  bool single = ofn.nFileOffset != 0 && ofn.nFileOffset < first;
  std::string converted = FromAnsi(file.data(), file.size());
  return core_.MultiChosen(converted.data(), converted.size(), single ? 1 : 0, true);
}

// Events: every connected sink in connection order, on this thread.
// Arguments go in reverse order, numbers as VT_I4 and texts as VT_BSTR.
void CQZBDCtrl::Fire(std::int32_t dispid, const std::vector<qzau::BDArg>& args) {
  if (freeze_events_ > 0) return;
  std::vector<IDispatch*> targets;
  for (auto& s : sinks_) {
    s.second->AddRef();
    targets.push_back(s.second);
  }
  std::vector<VARIANT> vars(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    VARIANT& v = vars[i];
    VariantInit(&v);
    const qzau::BDArg& a = args[args.size() - 1 - i];
    if (const auto* n = std::get_if<std::int32_t>(&a)) {
      v.vt = VT_I4;
      v.lVal = *n;
    } else {
      v.vt = VT_BSTR;
      v.bstrVal = ToBstr(std::get<std::u16string>(a));
    }
  }
  for (IDispatch* d : targets) {
    DISPPARAMS params{vars.empty() ? nullptr : vars.data(), nullptr, static_cast<UINT>(vars.size()), 0};
    d->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
    d->Release();
  }
  for (VARIANT& v : vars) VariantClear(&v);
}

bool CQZBDCtrl::AskOkCancel(const std::string& text, const std::string& caption) {
  return MessageBoxW(window_, Wide(text).c_str(), Wide(caption).c_str(), MB_OKCANCEL) == IDOK;
}

bool CQZBDCtrl::StartWorker() {
  auto* start = new (std::nothrow) WorkerStart();
  if (start == nullptr) return false;
  if (FAILED(CoMarshalInterThreadInterfaceInStream(IID_IQZBDCtrl, static_cast<IQZBDCtrl*>(this), &start->stream))) {
    start->stream = nullptr;
    if (channel_window_ == nullptr) {
      delete start;
      return false;
    }
    QZAU_LOG("CQZBDCtrl: the interface cannot be marshalled, the worker uses the channel window\n");
    start->window = channel_window_;
    start->ctrl = static_cast<IQZBDCtrl*>(this);
    AddRef();
  }
  ModuleLock();
  HANDLE thread = CreateThread(nullptr, 0, DownloadWorker, start, 0, nullptr);
  if (thread == nullptr) {
    ModuleUnlock();
    if (start->stream != nullptr) {
      CoReleaseMarshalData(start->stream);
      start->stream->Release();
    } else {
      Release();
    }
    delete start;
    return false;
  }
  CloseHandle(thread);
  return true;
}

void CQZBDCtrl::Invalidate() {
  if (window_ != nullptr) InvalidateRect(window_, nullptr, TRUE);
}

void CQZBDCtrl::Pause(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }

bool CQZBDCtrl::AmbientBackColor(std::uint32_t* colour) {
  if (site_ == nullptr) return false;
  IDispatch* ambient = nullptr;
  if (FAILED(site_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&ambient))) || ambient == nullptr) {
    return false;
  }
  VARIANT v;
  VariantInit(&v);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  HRESULT hr = ambient->Invoke(DISPID_AMBIENT_BACKCOLOR, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none,
                               &v, nullptr, nullptr);
  ambient->Release();
  bool ok = SUCCEEDED(hr) && SUCCEEDED(VariantChangeType(&v, &v, 0, VT_I4));
  if (ok) *colour = static_cast<std::uint32_t>(v.lVal);
  VariantClear(&v);
  return ok;
}

// Drawing: the background, then the status and byte lines.
void CQZBDCtrl::Paint(HDC dc, const RECT& r) {
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  qzau::BDDrawingPlan plan = core_.Drawing(qzau::BDRect{r.left, r.top, r.right, r.bottom}, tm.tmHeight);
  COLORREF back = 0, fore = 0;
  OleTranslateColor(plan.back, nullptr, &back);
  OleTranslateColor(plan.fore, nullptr, &fore);
  HBRUSH brush = CreateSolidBrush(back);
  RECT fill{plan.fill.left, plan.fill.top, plan.fill.right, plan.fill.bottom};
  FillRect(dc, &fill, brush);
  DeleteObject(brush);
  if (plan.lines.empty()) return;
  int old_mode = SetBkMode(dc, TRANSPARENT);
  COLORREF old_color = SetTextColor(dc, fore);
  for (const qzau::BDDrawLine& line : plan.lines) {
    RECT rc{line.rect.left, line.rect.top, line.rect.right, line.rect.bottom};
    std::string text = ToAnsi(line.text);
    DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &rc,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_WORD_ELLIPSIS);
  }
  SetTextColor(dc, old_color);
  SetBkMode(dc, old_mode);
}

// IConnectionPointContainer
STDMETHODIMP CQZBDCtrl::EnumConnectionPoints(IEnumConnectionPoints** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP CQZBDCtrl::FindConnectionPoint(REFIID riid, IConnectionPoint** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (riid != DIID__IQZBDCtrlEvents) return CONNECT_E_NOCONNECTION;
  *out = &point_;
  point_.AddRef();
  return S_OK;
}

STDMETHODIMP CQZBDCtrl::EventPoint::QueryInterface(REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
    *out = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP CQZBDCtrl::EventPoint::GetConnectionInterface(IID* iid) {
  if (iid == nullptr) return E_POINTER;
  *iid = DIID__IQZBDCtrlEvents;
  return S_OK;
}

STDMETHODIMP CQZBDCtrl::EventPoint::GetConnectionPointContainer(IConnectionPointContainer** out) {
  if (out == nullptr) return E_POINTER;
  *out = static_cast<IConnectionPointContainer*>(owner_);
  owner_->AddRef();
  return S_OK;
}

STDMETHODIMP CQZBDCtrl::EventPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (sink == nullptr || cookie == nullptr) return E_POINTER;
  *cookie = 0;
  IDispatch* d = nullptr;
  if (FAILED(sink->QueryInterface(DIID__IQZBDCtrlEvents, reinterpret_cast<void**>(&d))) &&
      FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d)))) {
    return CONNECT_E_CANNOTCONNECT;
  }
  *cookie = owner_->next_cookie_++;
  owner_->sinks_.emplace_back(*cookie, d);
  return S_OK;
}

STDMETHODIMP CQZBDCtrl::EventPoint::Unadvise(DWORD cookie) {
  for (auto it = owner_->sinks_.begin(); it != owner_->sinks_.end(); ++it) {
    if (it->first == cookie) {
      it->second->Release();
      owner_->sinks_.erase(it);
      return S_OK;
    }
  }
  return CONNECT_E_NOCONNECTION;
}

STDMETHODIMP CQZBDCtrl::EventPoint::EnumConnections(IEnumConnections** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return E_NOTIMPL;
}

// IProvideClassInfo2
STDMETHODIMP CQZBDCtrl::GetClassInfo(ITypeInfo** info) {
  if (info == nullptr) return E_POINTER;
  return OwnTypeInfo(CLSID_QZBDCtrl, info);
}

STDMETHODIMP CQZBDCtrl::GetGUID(DWORD kind, GUID* guid) {
  if (guid == nullptr) return E_POINTER;
  if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) return E_INVALIDARG;
  *guid = DIID__IQZBDCtrlEvents;
  return S_OK;
}

// The page address: the display name of the container's moniker.
void CQZBDCtrl::ReadPageAddress() {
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
STDMETHODIMP CQZBDCtrl::SetClientSite(IOleClientSite* site) {
  return Guarded([&]() -> HRESULT {
    if (site_ != nullptr) site_->Release();
    site_ = site;
    if (site_ != nullptr) site_->AddRef();
    ReadPageAddress();
    return S_OK;
  });
}

STDMETHODIMP CQZBDCtrl::GetClientSite(IOleClientSite** site) {
  if (site == nullptr) return E_POINTER;
  *site = site_;
  if (site_ != nullptr) site_->AddRef();
  return S_OK;
}

STDMETHODIMP CQZBDCtrl::SetHostNames(LPCOLESTR, LPCOLESTR) { return S_OK; }

STDMETHODIMP CQZBDCtrl::Close(DWORD) {
  InPlaceDeactivate();
  return S_OK;
}

STDMETHODIMP CQZBDCtrl::SetMoniker(DWORD, IMoniker*) { return E_NOTIMPL; }

STDMETHODIMP CQZBDCtrl::GetMoniker(DWORD, DWORD, IMoniker** mk) {
  if (mk != nullptr) *mk = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP CQZBDCtrl::InitFromData(IDataObject*, BOOL, DWORD) { return E_NOTIMPL; }

STDMETHODIMP CQZBDCtrl::GetClipboardData(DWORD, IDataObject** data) {
  if (data != nullptr) *data = nullptr;
  return E_NOTIMPL;
}

// In-place activation with a window of its own (the owner of later dialogs).
STDMETHODIMP CQZBDCtrl::DoVerb(LONG verb, LPMSG, IOleClientSite* site, LONG, HWND parent, LPCRECT pos) {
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

STDMETHODIMP CQZBDCtrl::EnumVerbs(IEnumOLEVERB** out) { return OleRegEnumVerbs(CLSID_QZBDCtrl, out); }
STDMETHODIMP CQZBDCtrl::Update() { return S_OK; }
STDMETHODIMP CQZBDCtrl::IsUpToDate() { return S_OK; }

STDMETHODIMP CQZBDCtrl::GetUserClassID(CLSID* clsid) {
  if (clsid == nullptr) return E_POINTER;
  *clsid = CLSID_QZBDCtrl;
  return S_OK;
}

STDMETHODIMP CQZBDCtrl::GetUserType(DWORD form, LPOLESTR* type) {
  return OleRegGetUserType(CLSID_QZBDCtrl, form, type);
}

STDMETHODIMP CQZBDCtrl::SetExtent(DWORD aspect, SIZEL* size) {
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (size == nullptr) return E_POINTER;
  extent_ = *size;
  return S_OK;
}

STDMETHODIMP CQZBDCtrl::GetExtent(DWORD aspect, SIZEL* size) {
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (size == nullptr) return E_POINTER;
  *size = extent_;
  return S_OK;
}

STDMETHODIMP CQZBDCtrl::Advise(IAdviseSink*, DWORD* cookie) {
  if (cookie != nullptr) *cookie = 0;
  return OLE_E_ADVISENOTSUPPORTED;
}

STDMETHODIMP CQZBDCtrl::Unadvise(DWORD) { return OLE_E_NOCONNECTION; }

STDMETHODIMP CQZBDCtrl::EnumAdvise(IEnumSTATDATA** out) {
  if (out != nullptr) *out = nullptr;
  return OLE_E_ADVISENOTSUPPORTED;
}

STDMETHODIMP CQZBDCtrl::GetMiscStatus(DWORD, DWORD* status) {
  if (status == nullptr) return E_POINTER;
  *status = kMiscStatus;
  return S_OK;
}

STDMETHODIMP CQZBDCtrl::SetColorScheme(LOGPALETTE*) { return E_NOTIMPL; }

// IOleInPlaceObject
STDMETHODIMP CQZBDCtrl::GetWindow(HWND* hwnd) {
  if (hwnd == nullptr) return E_POINTER;
  *hwnd = window_;
  return window_ != nullptr ? S_OK : E_FAIL;
}

STDMETHODIMP CQZBDCtrl::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }

STDMETHODIMP CQZBDCtrl::InPlaceDeactivate() {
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

STDMETHODIMP CQZBDCtrl::UIDeactivate() { return S_OK; }

STDMETHODIMP CQZBDCtrl::SetObjectRects(LPCRECT pos, LPCRECT) {
  if (pos == nullptr) return E_POINTER;
  pos_ = *pos;
  if (window_ != nullptr) {
    MoveWindow(window_, pos_.left, pos_.top, pos_.right - pos_.left, pos_.bottom - pos_.top, TRUE);
  }
  return S_OK;
}

STDMETHODIMP CQZBDCtrl::ReactivateAndUndo() { return E_NOTIMPL; }

// IOleControl
STDMETHODIMP CQZBDCtrl::GetControlInfo(CONTROLINFO* info) {
  if (info == nullptr) return E_POINTER;
  info->hAccel = nullptr;
  info->cAccel = 0;
  info->dwFlags = 0;
  return S_OK;
}

STDMETHODIMP CQZBDCtrl::OnMnemonic(MSG*) { return S_OK; }
STDMETHODIMP CQZBDCtrl::OnAmbientPropertyChange(DISPID) { return S_OK; }

STDMETHODIMP CQZBDCtrl::FreezeEvents(BOOL freeze) {
  freeze_events_ += freeze ? 1 : (freeze_events_ > 0 ? -1 : 0);
  return S_OK;
}

STDMETHODIMP CQZBDCtrl::Draw(DWORD aspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC dc, LPCRECTL bounds, LPCRECTL,
                             BOOL(STDMETHODCALLTYPE*)(ULONG_PTR), ULONG_PTR) {
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (dc == nullptr) return E_INVALIDARG;
  RECT r = bounds != nullptr ? RECT{bounds->left, bounds->top, bounds->right, bounds->bottom} : pos_;
  Paint(dc, r);
  return S_OK;
}

STDMETHODIMP CQZBDCtrl::GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE** colors) {
  if (colors != nullptr) *colors = nullptr;
  return S_FALSE;
}

STDMETHODIMP CQZBDCtrl::Freeze(DWORD, LONG, void*, DWORD*) { return E_NOTIMPL; }
STDMETHODIMP CQZBDCtrl::Unfreeze(DWORD) { return E_NOTIMPL; }

STDMETHODIMP CQZBDCtrl::SetAdvise(DWORD, DWORD, IAdviseSink* sink) {
  if (view_sink_ != nullptr) view_sink_->Release();
  view_sink_ = sink;
  if (view_sink_ != nullptr) view_sink_->AddRef();
  return S_OK;
}

STDMETHODIMP CQZBDCtrl::GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) {
  if (aspects != nullptr) *aspects = DVASPECT_CONTENT;
  if (flags != nullptr) *flags = 0;
  if (sink != nullptr) {
    *sink = view_sink_;
    if (view_sink_ != nullptr) view_sink_->AddRef();
  }
  return S_OK;
}

STDMETHODIMP CQZBDCtrl::GetExtent(DWORD aspect, LONG, DVTARGETDEVICE*, LPSIZEL size) { return GetExtent(aspect, size); }

// IPersistStreamInit: the control keeps nothing in a stream.
STDMETHODIMP CQZBDCtrl::GetClassID(CLSID* clsid) { return GetUserClassID(clsid); }
STDMETHODIMP CQZBDCtrl::IsDirty() { return dirty_ ? S_OK : S_FALSE; }
STDMETHODIMP CQZBDCtrl::Load(LPSTREAM) { return S_OK; }
STDMETHODIMP CQZBDCtrl::Save(LPSTREAM, BOOL) { return S_OK; }

STDMETHODIMP CQZBDCtrl::GetSizeMax(ULARGE_INTEGER* size) {
  if (size == nullptr) return E_POINTER;
  size->QuadPart = 0;
  return S_OK;
}

STDMETHODIMP CQZBDCtrl::InitNew() { return S_OK; }

// IObjectSafety: safe for scripting and initialisation only on pages of
// the installation's sites.
STDMETHODIMP CQZBDCtrl::GetInterfaceSafetyOptions(REFIID riid, DWORD* supported, DWORD* enabled) {
  if (supported == nullptr || enabled == nullptr) return E_POINTER;
  if (riid != IID_IDispatch && riid != IID_IQZBDCtrl && riid != IID_IPersistStreamInit) {
    *supported = *enabled = 0;
    return E_NOINTERFACE;
  }
  *supported = core_.PageAllowed() ? (INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA) : 0;
  *enabled = safety_ & *supported;
  return S_OK;
}

STDMETHODIMP CQZBDCtrl::SetInterfaceSafetyOptions(REFIID riid, DWORD mask, DWORD enabled) {
  if (riid != IID_IDispatch && riid != IID_IQZBDCtrl && riid != IID_IPersistStreamInit) return E_NOINTERFACE;
  DWORD supported = core_.PageAllowed() ? (INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA) : 0;
  if ((mask & ~supported) != 0) return E_FAIL;
  safety_ = (safety_ & ~mask) | (enabled & mask);
  return S_OK;
}

STDMETHODIMP CQZBDCtrl::InterfaceSupportsErrorInfo(REFIID riid) { return riid == IID_IQZBDCtrl ? S_OK : S_FALSE; }

}  // namespace qzau::win
