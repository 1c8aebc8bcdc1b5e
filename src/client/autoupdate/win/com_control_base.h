// ComControl: what the controls of qzau share as OLE controls: reference
// counting, IDispatch through the type information of their dual
// interface, one connection point for their events' dispatch interface,
// class information, and the object, in-place object (with a window of its
// own), control, view, persistence and scripting-safety interfaces a
// container needs.
//
// Derived (the control) provides:
//   static constexpr const wchar_t* kWindowClass;   its window's class
//   void Paint(HDC dc, const RECT& bounds);          drawing
//   void SetPageUrl(const std::string& url);         the page it is on
//   bool PageAllowed() const;                        safe for scripting there
// and releases what it holds in its own destructor (ReleaseWindow and
// ReleaseSites below), in the order it needs.
#pragma once

#include <windows.h>
#include <objsafe.h>
#include <ocidl.h>
#include <olectl.h>

#include <string>
#include <utility>
#include <vector>

#include "client/autoupdate/win/com_module.h"
#include "client/autoupdate/win/win_platform.h"

namespace qzau::win {

template <class Derived, class Itf, const IID& kItfIid, const IID& kEventsIid, const CLSID& kClsid>
class ComControl : public Itf,
                   public IConnectionPointContainer,
                   public IProvideClassInfo2,
                   public IOleObject,
                   public IOleInPlaceObject,
                   public IOleControl,
                   public IViewObject2,
                   public IPersistStreamInit,
                   public IObjectSafety,
                   public ISupportErrorInfo {
 public:
  // set-client-site-first, activate-when-visible, inside-out, ...
  static constexpr DWORD kMiscStatus = 131473;

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == kItfIid) {
      *out = static_cast<Itf*>(this);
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
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  STDMETHODIMP_(ULONG) Release() override {
    LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete static_cast<Derived*>(this);
    return static_cast<ULONG>(n);
  }

  // IDispatch through the type information of the control's interface.
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    return OwnTypeInfo(kItfIid, info);
  }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    ITypeInfo* info = nullptr;
    HRESULT hr = OwnTypeInfo(kItfIid, &info);
    if (FAILED(hr)) return hr;
    hr = info->GetIDsOfNames(names, count, ids);
    info->Release();
    return hr;
  }
  STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* excep, UINT* arg_err) override {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo* info = nullptr;
    HRESULT hr = OwnTypeInfo(kItfIid, &info);
    if (FAILED(hr)) return hr;
    hr = info->Invoke(static_cast<Itf*>(this), id, flags, params, result, excep, arg_err);
    info->Release();
    return hr;
  }

  // IConnectionPointContainer
  STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP FindConnectionPoint(REFIID riid, IConnectionPoint** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (riid != kEventsIid) return CONNECT_E_NOCONNECTION;
    *out = &point_;
    point_.AddRef();
    return S_OK;
  }

  // IProvideClassInfo2
  STDMETHODIMP GetClassInfo(ITypeInfo** info) override {
    if (info == nullptr) return E_POINTER;
    return OwnTypeInfo(kClsid, info);
  }
  STDMETHODIMP GetGUID(DWORD kind, GUID* guid) override {
    if (guid == nullptr) return E_POINTER;
    if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) return E_INVALIDARG;
    *guid = kEventsIid;
    return S_OK;
  }

  // IOleObject
  STDMETHODIMP SetClientSite(IOleClientSite* site) override {
    return Guarded([&]() -> HRESULT {
      if (site_ != nullptr) site_->Release();
      site_ = site;
      if (site_ != nullptr) site_->AddRef();
      ReadPageAddress();
      return S_OK;
    });
  }
  STDMETHODIMP GetClientSite(IOleClientSite** site) override {
    if (site == nullptr) return E_POINTER;
    *site = site_;
    if (site_ != nullptr) site_->AddRef();
    return S_OK;
  }
  STDMETHODIMP SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
  STDMETHODIMP Close(DWORD) override {
    InPlaceDeactivate();
    return S_OK;
  }
  STDMETHODIMP SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
  STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker** mk) override {
    if (mk != nullptr) *mk = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP GetClipboardData(DWORD, IDataObject** data) override {
    if (data != nullptr) *data = nullptr;
    return E_NOTIMPL;
  }
  // In-place activation with a window of its own (the owner of later dialogs).
  STDMETHODIMP DoVerb(LONG verb, LPMSG, IOleClientSite* site, LONG, HWND parent, LPCRECT pos) override {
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
      window_ = CreateWindowExW(0, Derived::kWindowClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, pos_.left,
                                pos_.top, pos_.right - pos_.left, pos_.bottom - pos_.top, host, nullptr, g_instance,
                                static_cast<Derived*>(this));
      inplace_site_ = ips;
      return window_ != nullptr ? S_OK : E_FAIL;
    });
  }
  STDMETHODIMP EnumVerbs(IEnumOLEVERB** out) override { return OleRegEnumVerbs(kClsid, out); }
  STDMETHODIMP Update() override { return S_OK; }
  STDMETHODIMP IsUpToDate() override { return S_OK; }
  STDMETHODIMP GetUserClassID(CLSID* clsid) override {
    if (clsid == nullptr) return E_POINTER;
    *clsid = kClsid;
    return S_OK;
  }
  STDMETHODIMP GetUserType(DWORD form, LPOLESTR* type) override { return OleRegGetUserType(kClsid, form, type); }
  STDMETHODIMP SetExtent(DWORD aspect, SIZEL* size) override {
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (size == nullptr) return E_POINTER;
    extent_ = *size;
    return S_OK;
  }
  STDMETHODIMP GetExtent(DWORD aspect, SIZEL* size) override {
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (size == nullptr) return E_POINTER;
    *size = extent_;
    return S_OK;
  }
  STDMETHODIMP Advise(IAdviseSink*, DWORD* cookie) override {
    if (cookie != nullptr) *cookie = 0;
    return OLE_E_ADVISENOTSUPPORTED;
  }
  STDMETHODIMP Unadvise(DWORD) override { return OLE_E_NOCONNECTION; }
  STDMETHODIMP EnumAdvise(IEnumSTATDATA** out) override {
    if (out != nullptr) *out = nullptr;
    return OLE_E_ADVISENOTSUPPORTED;
  }
  STDMETHODIMP GetMiscStatus(DWORD, DWORD* status) override {
    if (status == nullptr) return E_POINTER;
    *status = kMiscStatus;
    return S_OK;
  }
  STDMETHODIMP SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }

  // IOleWindow, IOleInPlaceObject
  STDMETHODIMP GetWindow(HWND* hwnd) override {
    if (hwnd == nullptr) return E_POINTER;
    *hwnd = window_;
    return window_ != nullptr ? S_OK : E_FAIL;
  }
  STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP InPlaceDeactivate() override {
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
  STDMETHODIMP UIDeactivate() override { return S_OK; }
  STDMETHODIMP SetObjectRects(LPCRECT pos, LPCRECT) override {
    if (pos == nullptr) return E_POINTER;
    pos_ = *pos;
    if (window_ != nullptr) {
      MoveWindow(window_, pos_.left, pos_.top, pos_.right - pos_.left, pos_.bottom - pos_.top, TRUE);
    }
    return S_OK;
  }
  STDMETHODIMP ReactivateAndUndo() override { return E_NOTIMPL; }

  // IOleControl
  STDMETHODIMP GetControlInfo(CONTROLINFO* info) override {
    if (info == nullptr) return E_POINTER;
    info->hAccel = nullptr;
    info->cAccel = 0;
    info->dwFlags = 0;
    return S_OK;
  }
  STDMETHODIMP OnMnemonic(MSG*) override { return S_OK; }
  STDMETHODIMP OnAmbientPropertyChange(DISPID) override { return S_OK; }
  STDMETHODIMP FreezeEvents(BOOL freeze) override {
    freeze_events_ += freeze ? 1 : (freeze_events_ > 0 ? -1 : 0);
    return S_OK;
  }

  // IViewObject, IViewObject2
  STDMETHODIMP Draw(DWORD aspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC dc, LPCRECTL bounds, LPCRECTL,
                    BOOL(STDMETHODCALLTYPE*)(ULONG_PTR), ULONG_PTR) override {
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (dc == nullptr) return E_INVALIDARG;
    RECT r = bounds != nullptr ? RECT{bounds->left, bounds->top, bounds->right, bounds->bottom} : pos_;
    static_cast<Derived*>(this)->Paint(dc, r);
    return S_OK;
  }
  STDMETHODIMP GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE** colors) override {
    if (colors != nullptr) *colors = nullptr;
    return S_FALSE;
  }
  STDMETHODIMP Freeze(DWORD, LONG, void*, DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP Unfreeze(DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP SetAdvise(DWORD, DWORD, IAdviseSink* sink) override {
    if (view_sink_ != nullptr) view_sink_->Release();
    view_sink_ = sink;
    if (view_sink_ != nullptr) view_sink_->AddRef();
    return S_OK;
  }
  STDMETHODIMP GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) override {
    if (aspects != nullptr) *aspects = DVASPECT_CONTENT;
    if (flags != nullptr) *flags = 0;
    if (sink != nullptr) {
      *sink = view_sink_;
      if (view_sink_ != nullptr) view_sink_->AddRef();
    }
    return S_OK;
  }
  STDMETHODIMP GetExtent(DWORD aspect, LONG, DVTARGETDEVICE*, LPSIZEL size) override {
    return GetExtent(aspect, size);
  }

  // IPersist, IPersistStreamInit: the control keeps nothing in a stream.
  STDMETHODIMP GetClassID(CLSID* clsid) override { return GetUserClassID(clsid); }
  STDMETHODIMP IsDirty() override { return S_FALSE; }
  STDMETHODIMP Load(LPSTREAM) override { return S_OK; }
  STDMETHODIMP Save(LPSTREAM, BOOL) override { return S_OK; }
  STDMETHODIMP GetSizeMax(ULARGE_INTEGER* size) override {
    if (size == nullptr) return E_POINTER;
    size->QuadPart = 0;
    return S_OK;
  }
  STDMETHODIMP InitNew() override { return S_OK; }

  // IObjectSafety: safe for scripting and initialisation only on pages of
  // the installation's sites.
  STDMETHODIMP GetInterfaceSafetyOptions(REFIID riid, DWORD* supported, DWORD* enabled) override {
    if (supported == nullptr || enabled == nullptr) return E_POINTER;
    if (riid != IID_IDispatch && riid != kItfIid && riid != IID_IPersistStreamInit) {
      *supported = *enabled = 0;
      return E_NOINTERFACE;
    }
    *supported = SafetySupported();
    *enabled = safety_ & *supported;
    return S_OK;
  }
  STDMETHODIMP SetInterfaceSafetyOptions(REFIID riid, DWORD mask, DWORD enabled) override {
    if (riid != IID_IDispatch && riid != kItfIid && riid != IID_IPersistStreamInit) return E_NOINTERFACE;
    DWORD supported = SafetySupported();
    if ((mask & ~supported) != 0) return E_FAIL;
    safety_ = (safety_ & ~mask) | (enabled & mask);
    return S_OK;
  }

  // ISupportErrorInfo
  STDMETHODIMP InterfaceSupportsErrorInfo(REFIID riid) override { return riid == kItfIid ? S_OK : S_FALSE; }

  // The connection point of the events' dispatch interface: an object of
  // its own whose life is the control's.
  class EventPoint : public IConnectionPoint {
   public:
    explicit EventPoint(ComControl* owner) : owner_(owner) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
      if (out == nullptr) return E_POINTER;
      if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
        *out = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
      }
      *out = nullptr;
      return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return owner_->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return owner_->Release(); }
    STDMETHODIMP GetConnectionInterface(IID* iid) override {
      if (iid == nullptr) return E_POINTER;
      *iid = kEventsIid;
      return S_OK;
    }
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** out) override {
      if (out == nullptr) return E_POINTER;
      *out = static_cast<IConnectionPointContainer*>(owner_);
      owner_->AddRef();
      return S_OK;
    }
    STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override {
      if (sink == nullptr || cookie == nullptr) return E_POINTER;
      *cookie = 0;
      IDispatch* d = nullptr;
      if (FAILED(sink->QueryInterface(kEventsIid, reinterpret_cast<void**>(&d))) &&
          FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d)))) {
        return CONNECT_E_CANNOTCONNECT;
      }
      *cookie = owner_->next_cookie_++;
      owner_->sinks_.emplace_back(*cookie, d);
      return S_OK;
    }
    STDMETHODIMP Unadvise(DWORD cookie) override {
      for (auto it = owner_->sinks_.begin(); it != owner_->sinks_.end(); ++it) {
        if (it->first == cookie) {
          it->second->Release();
          owner_->sinks_.erase(it);
          return S_OK;
        }
      }
      return CONNECT_E_NOCONNECTION;
    }
    STDMETHODIMP EnumConnections(IEnumConnections** out) override {
      if (out == nullptr) return E_POINTER;
      *out = nullptr;
      return E_NOTIMPL;
    }

   private:
    ComControl* owner_;
  };

 protected:
  ComControl(RECT pos, SIZEL extent) : pos_(pos), extent_(extent) {}
  ~ComControl() = default;

  // For the control's destructor: its window, then the sinks and sites.
  void ReleaseWindow() {
    if (window_ != nullptr) DestroyWindow(window_);
    window_ = nullptr;
  }
  void ReleaseSites() {
    for (auto& s : sinks_) s.second->Release();
    sinks_.clear();
    if (view_sink_ != nullptr) view_sink_->Release();
    view_sink_ = nullptr;
    if (inplace_site_ != nullptr) inplace_site_->Release();
    inplace_site_ = nullptr;
    if (site_ != nullptr) site_->Release();
    site_ = nullptr;
  }

  LONG refs_ = 1;
  IOleClientSite* site_ = nullptr;
  IOleInPlaceSite* inplace_site_ = nullptr;
  IAdviseSink* view_sink_ = nullptr;
  HWND window_ = nullptr;
  RECT pos_;
  SIZEL extent_;
  std::vector<std::pair<DWORD, IDispatch*>> sinks_;
  DWORD next_cookie_ = 1;
  LONG freeze_events_ = 0;
  DWORD safety_ = 0;

 private:
  DWORD SafetySupported() {
    return static_cast<Derived*>(this)->PageAllowed()
               ? (INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA)
               : 0;
  }

  // The page address: the display name of the container's moniker.
  void ReadPageAddress() {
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
    static_cast<Derived*>(this)->SetPageUrl(url);
  }

  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* ctrl = reinterpret_cast<Derived*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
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

  static void RegisterWindowClass() {
    static bool done = false;
    if (done) return;
    WNDCLASSW wc{};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = g_instance;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = Derived::kWindowClass;
    RegisterClassW(&wc);
    done = true;
  }

  EventPoint point_{this};
};

}  // namespace qzau::win
