// CQZBDCtrl: the browse-and-download control of qzau as a COM object:
// IQZBDCtrl (dual, forwarded to CQZBDCtrlCore), its events through a
// connection point, the OLE control interfaces a container needs (as the
// auto-update control has them), the file dialogs, and the download worker:
// one thread per Download with its own apartment, which reaches the control
// only through the marshalled IQZBDCtrl pointer, so that every event is
// raised on the control's thread. Where the interface cannot be marshalled
// (no proxy and stub can be built from the registered type library) the
// worker's calls are sent to a message-only window of the control's thread
// instead: they run there one at a time all the same.
#pragma once

#include <windows.h>
#include <objsafe.h>
#include <ocidl.h>
#include <olectl.h>

#include <string>
#include <utility>
#include <vector>

#include "client/autoupdate/qzbd_ctrl_core.h"
#include "qzau.h"

namespace qzau::win {

class CQZBDCtrl : public IQZBDCtrl,
                  public IConnectionPointContainer,
                  public IProvideClassInfo2,
                  public IOleObject,
                  public IOleInPlaceObject,
                  public IOleControl,
                  public IViewObject2,
                  public IPersistStreamInit,
                  public IObjectSafety,
                  public ISupportErrorInfo,
                  public qzau::BDEventSink,
                  public qzau::BDHost {
 public:
  CQZBDCtrl();
  virtual ~CQZBDCtrl();

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  // IDispatch
  STDMETHODIMP GetTypeInfoCount(UINT* count) override;
  STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* excep, UINT* arg_err) override;
  // IQZBDCtrl
  STDMETHODIMP put_BackColor(OLE_COLOR clr) override;
  STDMETHODIMP get_BackColor(OLE_COLOR* pclr) override;
  STDMETHODIMP put_ForeColor(OLE_COLOR clr) override;
  STDMETHODIMP get_ForeColor(OLE_COLOR* pclr) override;
  STDMETHODIMP get_SelectedPath(BSTR* pVal) override;
  STDMETHODIMP put_SelectedPath(BSTR newVal) override;
  STDMETHODIMP get_InitialDirectory(BSTR* pVal) override;
  STDMETHODIMP put_InitialDirectory(BSTR newVal) override;
  STDMETHODIMP get_DialogTitle(BSTR* pVal) override;
  STDMETHODIMP put_DialogTitle(BSTR newVal) override;
  STDMETHODIMP AddFilter(BSTR DisplayName, BSTR Pattern) override;
  STDMETHODIMP get_DefaultExtension(BSTR* pVal) override;
  STDMETHODIMP put_DefaultExtension(BSTR newVal) override;
  STDMETHODIMP ShowDialog(::EnumBrowseOption eBrowseOption) override;
  STDMETHODIMP AddDownloadInfo(BSTR bstrURL, BSTR bstrFilePath) override;
  STDMETHODIMP Download(LONG bOverWrite) override;
  STDMETHODIMP get_DisplayOption(LONG* pVal) override;
  STDMETHODIMP put_DisplayOption(LONG newVal) override;
  STDMETHODIMP get_DownloadInfoSize(LONG* pVal) override;
  STDMETHODIMP GetDownloadURL(LONG lIndex, BSTR* pVal) override;
  STDMETHODIMP GetDownloadPath(LONG lIndex, BSTR* pVal) override;
  STDMETHODIMP FireEvent(BSTR EventName, LONG lData, LONG lData2) override;
  STDMETHODIMP get_DownloadOption(LONG* pVal) override;
  STDMETHODIMP put_DownloadOption(LONG newVal) override;
  STDMETHODIMP ClearFilter() override;
  STDMETHODIMP ClearDownloadInfo() override;
  STDMETHODIMP get_SelectedPathCount(LONG* pVal) override;
  STDMETHODIMP GetSelectedPath(LONG lIndex, BSTR* pVal) override;
  STDMETHODIMP EnumFunction(::EnumDownloadOption a, ::EnumDisplayOption b) override;
  STDMETHODIMP FileExists(BSTR FileName, LONG* pVal) override;

  // IConnectionPointContainer
  STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** out) override;
  STDMETHODIMP FindConnectionPoint(REFIID riid, IConnectionPoint** out) override;
  // IProvideClassInfo2
  STDMETHODIMP GetClassInfo(ITypeInfo** info) override;
  STDMETHODIMP GetGUID(DWORD kind, GUID* guid) override;
  // IOleObject
  STDMETHODIMP SetClientSite(IOleClientSite* site) override;
  STDMETHODIMP GetClientSite(IOleClientSite** site) override;
  STDMETHODIMP SetHostNames(LPCOLESTR app, LPCOLESTR obj) override;
  STDMETHODIMP Close(DWORD save) override;
  STDMETHODIMP SetMoniker(DWORD which, IMoniker* mk) override;
  STDMETHODIMP GetMoniker(DWORD assign, DWORD which, IMoniker** mk) override;
  STDMETHODIMP InitFromData(IDataObject* data, BOOL creation, DWORD reserved) override;
  STDMETHODIMP GetClipboardData(DWORD reserved, IDataObject** data) override;
  STDMETHODIMP DoVerb(LONG verb, LPMSG msg, IOleClientSite* site, LONG index, HWND parent, LPCRECT pos) override;
  STDMETHODIMP EnumVerbs(IEnumOLEVERB** out) override;
  STDMETHODIMP Update() override;
  STDMETHODIMP IsUpToDate() override;
  STDMETHODIMP GetUserClassID(CLSID* clsid) override;
  STDMETHODIMP GetUserType(DWORD form, LPOLESTR* type) override;
  STDMETHODIMP SetExtent(DWORD aspect, SIZEL* size) override;
  STDMETHODIMP GetExtent(DWORD aspect, SIZEL* size) override;
  STDMETHODIMP Advise(IAdviseSink* sink, DWORD* cookie) override;
  STDMETHODIMP Unadvise(DWORD cookie) override;
  STDMETHODIMP EnumAdvise(IEnumSTATDATA** out) override;
  STDMETHODIMP GetMiscStatus(DWORD aspect, DWORD* status) override;
  STDMETHODIMP SetColorScheme(LOGPALETTE* palette) override;
  // IOleWindow, IOleInPlaceObject
  STDMETHODIMP GetWindow(HWND* hwnd) override;
  STDMETHODIMP ContextSensitiveHelp(BOOL enter) override;
  STDMETHODIMP InPlaceDeactivate() override;
  STDMETHODIMP UIDeactivate() override;
  STDMETHODIMP SetObjectRects(LPCRECT pos, LPCRECT clip) override;
  STDMETHODIMP ReactivateAndUndo() override;
  // IOleControl
  STDMETHODIMP GetControlInfo(CONTROLINFO* info) override;
  STDMETHODIMP OnMnemonic(MSG* msg) override;
  STDMETHODIMP OnAmbientPropertyChange(DISPID id) override;
  STDMETHODIMP FreezeEvents(BOOL freeze) override;
  // IViewObject, IViewObject2
  STDMETHODIMP Draw(DWORD aspect, LONG index, void* aspect_info, DVTARGETDEVICE* device, HDC target_dc, HDC dc,
                    LPCRECTL bounds, LPCRECTL wbounds, BOOL(STDMETHODCALLTYPE* cont)(ULONG_PTR), ULONG_PTR arg) override;
  STDMETHODIMP GetColorSet(DWORD aspect, LONG index, void* aspect_info, DVTARGETDEVICE* device, HDC dc,
                           LOGPALETTE** colors) override;
  STDMETHODIMP Freeze(DWORD aspect, LONG index, void* aspect_info, DWORD* freeze) override;
  STDMETHODIMP Unfreeze(DWORD freeze) override;
  STDMETHODIMP SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) override;
  STDMETHODIMP GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) override;
  STDMETHODIMP GetExtent(DWORD aspect, LONG index, DVTARGETDEVICE* device, LPSIZEL size) override;
  // IPersist, IPersistStreamInit
  STDMETHODIMP GetClassID(CLSID* clsid) override;
  STDMETHODIMP IsDirty() override;
  STDMETHODIMP Load(LPSTREAM stream) override;
  STDMETHODIMP Save(LPSTREAM stream, BOOL clear_dirty) override;
  STDMETHODIMP GetSizeMax(ULARGE_INTEGER* size) override;
  STDMETHODIMP InitNew() override;
  // IObjectSafety
  STDMETHODIMP GetInterfaceSafetyOptions(REFIID riid, DWORD* supported, DWORD* enabled) override;
  STDMETHODIMP SetInterfaceSafetyOptions(REFIID riid, DWORD mask, DWORD enabled) override;
  // ISupportErrorInfo
  STDMETHODIMP InterfaceSupportsErrorInfo(REFIID riid) override;

  // BDEventSink: delivers an event to every connected sink in order.
  void Fire(std::int32_t dispid, const std::vector<qzau::BDArg>& args) override;
  // BDHost
  bool AskOkCancel(const std::string& text, const std::string& caption) override;
  bool StartWorker() override;
  void Invalidate() override;
  void Pause(int milliseconds) override;
  bool AmbientBackColor(std::uint32_t* colour) override;

  void Paint(HDC dc, const RECT& bounds);
  // The window of the worker's channel when the interface cannot be
  // marshalled (a message-only window of the control's thread).
  HWND ChannelWindow() const { return channel_window_; }

  // The connection point of _IQZBDCtrlEvents: an object of its own whose
  // life is the control's.
  class EventPoint : public IConnectionPoint {
   public:
    explicit EventPoint(CQZBDCtrl* owner) : owner_(owner) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override { return owner_->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return owner_->Release(); }
    STDMETHODIMP GetConnectionInterface(IID* iid) override;
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** out) override;
    STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override;
    STDMETHODIMP Unadvise(DWORD cookie) override;
    STDMETHODIMP EnumConnections(IEnumConnections** out) override;

   private:
    CQZBDCtrl* owner_;
  };

 private:
  EventPoint point_{this};
  void ReadPageAddress();
  HRESULT BrowseFolder();
  HRESULT FileDialog(int option);

  LONG refs_ = 1;
  qzau::CQZBDCtrlCore core_;
  IOleClientSite* site_ = nullptr;
  IOleInPlaceSite* inplace_site_ = nullptr;
  IAdviseSink* view_sink_ = nullptr;
  HWND window_ = nullptr;
  RECT pos_{0, 0, 300, 60};
  SIZEL extent_{7938, 1588};  // 300 x 60 pixels in HIMETRIC at 96 dpi
  std::vector<std::pair<DWORD, IDispatch*>> sinks_;
  DWORD next_cookie_ = 1;
  LONG freeze_events_ = 0;
  DWORD safety_ = 0;
  bool dirty_ = false;
  HWND channel_window_ = nullptr;
};

}  // namespace qzau::win
