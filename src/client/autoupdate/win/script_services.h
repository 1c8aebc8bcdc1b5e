// The Windows services of the control's script-driven update: downloads by
// URL moniker fed to the core's receivers on the control's thread, the
// browser's top window for RestartBrowser, and the redraw while a module
// arrives.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <functional>
#include <memory>
#include <string>

#include "client/autoupdate/qzau_ctrl_core.h"

namespace qzau::win {

// Downloads a URL through a URL moniker on the calling thread: every chunk
// goes to core.ReceiveChunk(mode, ...) as it arrives and the end to
// core.ReceiveEnd(mode, success) after the transfer is over (also when it
// failed). Always true: a moniker download always ends with its end.
bool MonikerDownload(CQZAUCtrlCore& core, const std::string& url, int mode);

// The top window of the browser hosting the control, found from its client
// site (the site's window, then up its parents to the first with a caption).
class SiteBrowserWindow : public AuBrowserWindow {
 public:
  explicit SiteBrowserWindow(std::function<IOleClientSite*()> site) : site_(std::move(site)) {}
  bool TopWindowTitle(std::string* title) override;
  void CloseTopWindow() override;

 private:
  std::function<IOleClientSite*()> site_;
  HWND top_ = nullptr;
};

// Sets the core's download starter (the URL moniker; with use-WinINet the
// core starts its background download itself), redraw and browser window.
// The receivers run on the control's thread.
std::unique_ptr<AuBrowserWindow> AttachScriptServices(CQZAUCtrlCore& core, std::function<IOleClientSite*()> site,
                                                      std::function<HWND()> window);

}  // namespace qzau::win
