#include "client/autoupdate/win/script_services.h"

#include <urlmon.h>

#include "client/autoupdate/control_log.h"
#include "client/autoupdate/win/win_platform.h"

namespace qzau::win {

namespace {

constexpr int kPumpRoundsMax = 10000;
constexpr DWORD kPumpMillisMax = 5000;

// Receives a moniker download's data on the calling thread.
class StreamReceiver final : public IBindStatusCallback {
 public:
  StreamReceiver(CQZAUCtrlCore& core, int mode) : core_(core), mode_(mode) {}
  virtual ~StreamReceiver() = default;
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IBindStatusCallback) {
      *out = static_cast<IBindStatusCallback*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs_); }
  STDMETHODIMP_(ULONG) Release() override {
    LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return n;
  }
  STDMETHODIMP OnStartBinding(DWORD, IBinding*) override { return S_OK; }
  STDMETHODIMP GetPriority(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP OnLowResource(DWORD) override { return S_OK; }
  STDMETHODIMP OnProgress(ULONG, ULONG, ULONG, LPCWSTR) override { return S_OK; }
  STDMETHODIMP OnStopBinding(HRESULT hr, LPCWSTR) override {
    stop_ = hr;
    return S_OK;
  }
  STDMETHODIMP GetBindInfo(DWORD* flags, BINDINFO* info) override {
    if (flags != nullptr) *flags = BINDF_GETNEWESTVERSION | BINDF_NOWRITECACHE;
    if (info != nullptr) {
      DWORD size = info->cbSize;
      ZeroMemory(info, size);
      info->cbSize = size;
      info->dwBindVerb = BINDVERB_GET;
    }
    return S_OK;
  }
  STDMETHODIMP OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM* medium) override {
    if (medium == nullptr || medium->tymed != TYMED_ISTREAM || medium->pstm == nullptr) return S_OK;
    BYTE block[4096];
    ULONG got = 0;
    for (;;) {
      got = 0;
      HRESULT hr = medium->pstm->Read(block, sizeof block, &got);
      if (got > 0) core_.ReceiveChunk(mode_, block, got);
      if (hr != S_OK || got == 0) break;
    }
    return S_OK;
  }
  STDMETHODIMP OnObjectAvailable(REFIID, IUnknown*) override { return S_OK; }
  HRESULT Stop() const { return stop_; }

 private:
  LONG refs_ = 1;
  CQZAUCtrlCore& core_;
  int mode_;
  HRESULT stop_ = S_OK;
};

}  // namespace

bool MonikerDownload(CQZAUCtrlCore& core, const std::string& url, int mode) {
  StreamReceiver* receiver = new StreamReceiver(core, mode);
  HRESULT hr = E_FAIL;
  try {
    hr = URLOpenStreamW(nullptr, Wide(url).c_str(), 0, receiver);
  } catch (...) {
    QZAU_LOG("Exception Error!\n");
  }
  bool success = SUCCEEDED(hr) && SUCCEEDED(receiver->Stop());
  receiver->Release();
  if (!success) QZAU_LOG("URL moniker download of [%s] failed (0x%08lX)\n", url.c_str(), static_cast<unsigned long>(hr));
  core.ReceiveEnd(mode, success);
  return true;
}

bool SiteBrowserWindow::TopWindowTitle(std::string* title) {
  top_ = nullptr;
  title->clear();
  IOleClientSite* site = site_ ? site_() : nullptr;
  if (site == nullptr) return false;
  IOleWindow* ole_window = nullptr;
  HWND hwnd = nullptr;
  if (SUCCEEDED(site->QueryInterface(IID_IOleWindow, reinterpret_cast<void**>(&ole_window))) && ole_window != nullptr) {
    ole_window->GetWindow(&hwnd);
    ole_window->Release();
  }
  if (hwnd == nullptr) return false;
  wchar_t text[1024];
  for (;;) {
    if (GetWindowTextW(hwnd, text, 1024) > 0) break;
    HWND parent = GetParent(hwnd);
    if (parent == nullptr) {
      text[0] = L'\0';
      break;
    }
    hwnd = parent;
  }
  top_ = hwnd;
  *title = Utf8(text);
  return true;
}

void SiteBrowserWindow::CloseTopWindow() {
  if (top_ != nullptr) PostMessageW(top_, WM_CLOSE, 0, 0);
}

std::unique_ptr<AuBrowserWindow> AttachScriptServices(CQZAUCtrlCore& core, std::function<IOleClientSite*()> site,
                                                      std::function<HWND()> window) {
  core.SetDownloadStarter([&core](const std::string& url, int mode) { return MonikerDownload(core, url, mode); });
  core.SetRepaint([window] {
    HWND w = window();
    if (w != nullptr) {
      InvalidateRect(w, nullptr, FALSE);
      return;
    }
    DWORD start = GetTickCount();
    MSG msg;
    for (int round = 0; round < kPumpRoundsMax && GetTickCount() - start < kPumpMillisMax; ++round) {
      if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) break;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  });
  auto browser = std::make_unique<SiteBrowserWindow>(std::move(site));
  core.SetBrowserWindow(browser.get());
  return browser;
}

}  // namespace qzau::win
