// CQZAUCtrl: the auto-update control of qzau as a COM object: IQZAUCtrl
// (dual, forwarded to CQZAUCtrlCore), its events through a connection
// point, and the OLE control interfaces a container needs (object, in-place
// object with a window of its own, control, view, persistence, class
// information, scripting safety: those of ComControl).
#pragma once

#include <windows.h>
#include <objsafe.h>
#include <ocidl.h>
#include <olectl.h>

#include <memory>
#include <utility>
#include <vector>

#include "client/autoupdate/qzau_ctrl_core.h"
#include "client/autoupdate/win/com_control_base.h"
#include "client/autoupdate/win/window_worker.h"
#include "qzau.h"
#include "qzauut.h"

namespace qzau::win {

class CQZAUCtrl : public ComControl<CQZAUCtrl, IQZAUCtrl, IID_IQZAUCtrl, DIID__IQZAUCtrlEvents, CLSID_QZAUCtrl>,
                  public qzau::AuEventSink {
 public:
  CQZAUCtrl();
  virtual ~CQZAUCtrl();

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


  // AuEventSink: delivers an event to every connected sink in order.
  void Fire(std::int32_t dispid, const std::vector<std::int32_t>& args) override;

  // Paints the current percentage into a device context.
  void Paint(HDC dc, const RECT& bounds);

  // For ComControl: the window class, the page the control is on.
  static constexpr const wchar_t* kWindowClass = L"QZAUCtrlWindow";
  void SetPageUrl(const std::string& url) { core_.SetPageUrl(url); }
  bool PageAllowed() const { return core_.PageAllowed(); }

 private:
  IFileDispatcher* GetFileDispatcher();

  // Before core_: the core's download worker is joined before the window
  // it posts to goes.
  WindowPoster poster_;
  qzau::CQZAUCtrlCore core_;
  IFileDispatcher* file_dispatcher_ = nullptr;
  std::unique_ptr<AuBrowserWindow> browser_window_;
};

}  // namespace qzau::win
