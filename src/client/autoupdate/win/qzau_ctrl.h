// CQZAUCtrl: the auto-update control of qzau as a COM object: IQZAUCtrl
// (dual, forwarded to CQZAUCtrlCore), its events through a connection
// point, and the OLE control interfaces a container needs (object, in-place
// object with a window of its own, control, view, persistence, class
// information, scripting safety).
#pragma once

#include <windows.h>
#include <objsafe.h>
#include <ocidl.h>
#include <olectl.h>

#include <memory>
#include <utility>
#include <vector>

#include "client/autoupdate/qzau_ctrl_core.h"
#include "client/autoupdate/win/window_worker.h"
#include "qzau.h"
#include "qzauut.h"

namespace qzau::win {

class CQZAUCtrl : public IQZAUCtrl,
                  public IConnectionPointContainer,
                  public IProvideClassInfo2,
                  public IOleObject,
                  public IOleInPlaceObject,
                  public IOleControl,
                  public IViewObject2,
                  public IPersistStreamInit,
                  public IObjectSafety,
                  public ISupportErrorInfo,
                  public qzau::AuEventSink {
 public:
  CQZAUCtrl();
  virtual ~CQZAUCtrl();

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
  // IQZAUCtrl
  STDMETHODIMP get_Manifest(BSTR* pVal) override;
  STDMETHODIMP put_Manifest(BSTR newVal) override;
  STDMETHODIMP get_Source(BSTR* pVal) override;
  STDMETHODIMP put_Source(BSTR newVal) override;
  STDMETHODIMP get_AutoUpdate(LONG* pVal) override;
  STDMETHODIMP put_AutoUpdate(LONG newVal) override;
  STDMETHODIMP BeginUpdate() override;
  STDMETHODIMP get_CurrentState(LONG* pVal) override;
  STDMETHODIMP get_DownloadPercent(short* pVal) override;
  STDMETHODIMP get_CurrentDownloadModuleName(BSTR* pVal) override;
  STDMETHODIMP get_ModuleDownloadPercent(short* pVal) override;
  STDMETHODIMP get_NeedReboot(LONG* pVal) override;
  STDMETHODIMP GetRV(BSTR Key, BSTR KeyPath, BSTR Name, LONG Size, BSTR* Value) override;
  STDMETHODIMP get_CompletedCount(LONG* pVal) override;
  STDMETHODIMP get_NeedUpdate(LONG* pVal) override;
  STDMETHODIMP get_InstallEnabled(LONG* pVal) override;
  STDMETHODIMP StartCheckNeedUpdate() override;
  STDMETHODIMP GetDiskFreeSpace(BSTR Path, double* pVal) override;
  STDMETHODIMP get_InstallationMode(LONG* pVal) override;
  STDMETHODIMP put_InstallationMode(LONG newVal) override;
  STDMETHODIMP RemoveUpdateFiles() override;
  STDMETHODIMP AddToken(BSTR Token, BSTR Value) override;
  STDMETHODIMP get_Package(BSTR* pVal) override;
  STDMETHODIMP put_Package(BSTR newVal) override;
  STDMETHODIMP get_PackageCount(LONG* lCount) override;
  STDMETHODIMP GetPackageOption(BSTR Key, BSTR* pVal) override;
  STDMETHODIMP GetPackageValue(LONG lIndex, BSTR Key, BSTR* pVal) override;
  STDMETHODIMP get_CurrentPackage(LONG* pVal) override;
  STDMETHODIMP put_CurrentPackage(LONG newVal) override;
  STDMETHODIMP get_Module(BSTR* pVal) override;
  STDMETHODIMP get_ModuleCount(LONG* lCount) override;
  STDMETHODIMP GetModuleValue(LONG lIndex, BSTR Key, BSTR* pVal) override;
  STDMETHODIMP AddUpdateModuleIndex(LONG lIndex) override;
  STDMETHODIMP ClearAllData() override;
  STDMETHODIMP DownloadModuleXML() override;
  STDMETHODIMP get_CurrentURI(BSTR* pVal) override;
  STDMETHODIMP put_CurrentURI(BSTR newVal) override;
  STDMETHODIMP GetLocalModuleVersion(LONG lIndex, BSTR* pVal) override;
  STDMETHODIMP GetLocalModuleDate(LONG lIndex, BSTR* pVal) override;
  STDMETHODIMP GetOSLanguage(::EnumLanguage* pVal) override;
  STDMETHODIMP Run(BSTR Verb, BSTR File, BSTR Params, LONG Show, LONG Wait) override;
  STDMETHODIMP RestartBrowser(BSTR URL) override;
  STDMETHODIMP get_CurrentDir(BSTR* pVal) override;
  STDMETHODIMP put_CurrentDir(BSTR newVal) override;
  STDMETHODIMP SetInitialDownloadPercent(short initialPercent) override;
  STDMETHODIMP get_CMVersionInfoXML(BSTR* pVal) override;
  STDMETHODIMP put_CMVersionInfoXML(BSTR newVal) override;
  STDMETHODIMP BeginUpdateClientModules(BSTR setupPackageName) override;
  STDMETHODIMP UseWininet(BSTR val) override;
  STDMETHODIMP get_CurOnDataIDClientModules(LONG* lVal) override;
  STDMETHODIMP get_URL(BSTR* bstrURL) override;
  STDMETHODIMP get_setupPackageName(BSTR* pVal) override;
  STDMETHODIMP get_CorvaneBinDir(BSTR* pVal) override;
  STDMETHODIMP GetExistence(BSTR Name, VARIANT_BOOL* pVal) override;
  STDMETHODIMP FireEvent(BSTR EventName, LONG lData, LONG lData2) override;
  STDMETHODIMP FileDispatcher(IUnknown** pVal) override;
  STDMETHODIMP RemoveFiles(BSTR DirName, BSTR FileNameMask) override;
  STDMETHODIMP GetMySID(BSTR* pMySID) override;
  STDMETHODIMP GetMySubject(BSTR* pMySubject) override;
  STDMETHODIMP ElevateUpdateClients(BSTR elevationContextUrl, BSTR setupPackageName) override;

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

  // AuEventSink: delivers an event to every connected sink in order.
  void Fire(std::int32_t dispid, const std::vector<std::int32_t>& args) override;

  // Paints the current percentage into a device context.
  void Paint(HDC dc, const RECT& bounds);

  // The connection point of _IQZAUCtrlEvents: an object of its own whose
  // life is the control's.
  class EventPoint : public IConnectionPoint {
   public:
    explicit EventPoint(CQZAUCtrl* owner) : owner_(owner) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override { return owner_->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return owner_->Release(); }
    STDMETHODIMP GetConnectionInterface(IID* iid) override;
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** out) override;
    STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override;
    STDMETHODIMP Unadvise(DWORD cookie) override;
    STDMETHODIMP EnumConnections(IEnumConnections** out) override;

   private:
    CQZAUCtrl* owner_;
  };

 private:
  EventPoint point_{this};
  IFileDispatcher* GetFileDispatcher();
  void ReadPageAddress();

  LONG refs_ = 1;
  // Before core_: the core's download worker is joined before the window
  // it posts to goes.
  WindowPoster poster_;
  qzau::CQZAUCtrlCore core_;
  IOleClientSite* site_ = nullptr;
  IOleInPlaceSite* inplace_site_ = nullptr;
  IAdviseSink* view_sink_ = nullptr;
  HWND window_ = nullptr;
  RECT pos_{0, 0, 200, 20};
  SIZEL extent_{5292, 529};  // 200 x 20 pixels in HIMETRIC at 96 dpi
  std::vector<std::pair<DWORD, IDispatch*>> sinks_;
  DWORD next_cookie_ = 1;
  LONG freeze_events_ = 0;
  DWORD safety_ = 0;
  IFileDispatcher* file_dispatcher_ = nullptr;
};

}  // namespace qzau::win
