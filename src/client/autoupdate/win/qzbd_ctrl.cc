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

HRESULT PutText(BSTR* out, const std::u16string& s) {
  if (out == nullptr) return E_POINTER;
  *out = ToBstr(s);
  return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

// A text member: the out pointer checked and cleared, then the core's text
// (get fills it) as a new BSTR.
template <class F>
HRESULT GetText(BSTR* pVal, F&& get) {
  if (pVal == nullptr) return E_POINTER;
  *pVal = nullptr;
  return Guarded([&]() -> HRESULT {
    std::u16string s;
    HRESULT hr = get(&s);
    return SUCCEEDED(hr) ? PutText(pVal, s) : hr;
  });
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

// A text the control gave the worker: into out when hr succeeded, the BSTR
// freed either way.
hresult TakeText(HRESULT hr, BSTR* b, std::u16string* out) {
  out->clear();
  if (SUCCEEDED(hr)) *out = FromBstr(*b);
  SysFreeString(*b);
  *b = nullptr;
  return hr;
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
  hresult Text(HRESULT hr, std::u16string* out) { return TakeText(hr, &b_, out); }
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
  hresult Text(HRESULT hr, std::u16string* out) { return TakeText(hr, &b_, out); }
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

CQZBDCtrl::CQZBDCtrl()
  // 300 x 60 pixels; the extent in HIMETRIC at 96 dpi
    : ComControl(RECT{0, 0, 300, 60}, SIZEL{7938, 1588}), core_(ProcessPlatform(), this, this) {
  ModuleLock();
  RegisterChannelClass();
  channel_window_ = CreateWindowExW(0, kChannelClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, g_instance, nullptr);
}

CQZBDCtrl::~CQZBDCtrl() {
  try {
    ReleaseWindow();
    if (channel_window_ != nullptr) DestroyWindow(channel_window_);
    ReleaseSites();
  } catch (...) {
    QZAU_LOG("Exception Error!\n");
  }
  ModuleUnlock();
}

// IQZBDCtrl: each member forwards to the core.
#define QZ_BD_GET_TEXT(method, core_call)                                                   \
  STDMETHODIMP CQZBDCtrl::method(BSTR* pVal) {                                              \
    return GetText(pVal, [&](std::u16string* s) -> HRESULT { return core_.core_call(s); }); \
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

// A colour set: the control is dirty and drawn again.
void CQZBDCtrl::ColourChanged() {
  dirty_ = true;
  if (view_sink_ != nullptr) view_sink_->OnViewChange(DVASPECT_CONTENT, -1);
  Invalidate();
}

STDMETHODIMP CQZBDCtrl::put_BackColor(OLE_COLOR clr) {
  core_.SetBackColor(clr);
  ColourChanged();
  return S_OK;
}
STDMETHODIMP CQZBDCtrl::get_BackColor(OLE_COLOR* pclr) {
  if (pclr == nullptr) return E_POINTER;
  *pclr = core_.BackColor();
  return S_OK;
}
STDMETHODIMP CQZBDCtrl::put_ForeColor(OLE_COLOR clr) {
  core_.SetForeColor(clr);
  ColourChanged();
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
  return GetText(pVal, [&](std::u16string* s) -> HRESULT { return core_.GetDownloadURL(lIndex, s); });
}
STDMETHODIMP CQZBDCtrl::GetDownloadPath(LONG lIndex, BSTR* pVal) {
  return GetText(pVal, [&](std::u16string* s) -> HRESULT { return core_.GetDownloadPath(lIndex, s); });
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
  return GetText(pVal, [&](std::u16string* s) -> HRESULT { return core_.GetSelectedPathAt(lIndex, s); });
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

// IPersistStreamInit: nothing kept in a stream, but the colours set make it dirty.
STDMETHODIMP CQZBDCtrl::IsDirty() { return dirty_ ? S_OK : S_FALSE; }

}  // namespace qzau::win
