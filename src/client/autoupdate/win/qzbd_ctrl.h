// CQZBDCtrl: the browse-and-download control of qzau as a COM object:
// IQZBDCtrl (dual, forwarded to CQZBDCtrlCore), its events through a
// connection point, the OLE control interfaces a container needs (those of
// ComControl, shared with the auto-update control), the file dialogs, and
// the download worker: one thread per Download with its own apartment,
// which reaches the control only through the marshalled IQZBDCtrl pointer,
// so that every event is raised on the control's thread. Where the
// interface cannot be marshalled (no proxy and stub can be built from the
// registered type library) the worker's calls are sent to a message-only
// window of the control's thread instead: they run there one at a time all
// the same.
#pragma once

#include <windows.h>
#include <objsafe.h>
#include <ocidl.h>
#include <olectl.h>

#include <string>
#include <utility>
#include <vector>

#include "client/autoupdate/qzbd_ctrl_core.h"
#include "client/autoupdate/win/com_control_base.h"
#include "qzau.h"

namespace qzau::win {

class CQZBDCtrl : public ComControl<CQZBDCtrl, IQZBDCtrl, IID_IQZBDCtrl, DIID__IQZBDCtrlEvents, CLSID_QZBDCtrl>,
                  public qzau::BDEventSink,
                  public qzau::BDHost {
 public:
  CQZBDCtrl();
  virtual ~CQZBDCtrl();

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

  // IPersistStreamInit: dirty once a colour is set.
  STDMETHODIMP IsDirty() override;

  // BDEventSink: delivers an event to every connected sink in order.
  void Fire(std::int32_t dispid, const std::vector<qzau::BDArg>& args) override;
  // BDHost
  bool AskOkCancel(const std::string& text, const std::string& caption) override;
  bool StartWorker() override;
  void Invalidate() override;
  void Pause(int milliseconds) override;
  bool AmbientBackColor(std::uint32_t* colour) override;

  void Paint(HDC dc, const RECT& bounds);

  // For ComControl: the window class, the page the control is on.
  static constexpr const wchar_t* kWindowClass = L"QZBDCtrlWindow";
  void SetPageUrl(const std::string& url) { core_.SetPageUrl(url); }
  bool PageAllowed() const { return core_.PageAllowed(); }

  // The window of the worker's channel when the interface cannot be
  // marshalled (a message-only window of the control's thread).
  HWND ChannelWindow() const { return channel_window_; }

 private:
  void ColourChanged();
  HRESULT BrowseFolder();
  HRESULT FileDialog(int option);

  qzau::CQZBDCtrlCore core_;
  bool dirty_ = false;
  HWND channel_window_ = nullptr;
};

}  // namespace qzau::win
