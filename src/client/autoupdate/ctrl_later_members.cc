// Members of the control whose work belongs to the script-driven module
// update, the command runner and the identity functions, which are not part
// of the control yet: each checks the page and answers E_NOTIMPL. BeginUpdate also counts its starts, so that the automatic start
// of the URL properties can be seen.
#include "client/autoupdate/control_log.h"
#include "client/autoupdate/qzau_ctrl_core.h"

namespace qzau {

namespace {

hresult NotYet(bool allowed, const char* name) {
  if (!allowed) return kEAccessDenied;
  QZAU_LOG("%s() is not available in this build\n", name);
  return kENotImpl;
}

}  // namespace

hresult CQZAUCtrlCore::BeginUpdate() {
  if (!page_allowed_) return kEAccessDenied;
  ++begin_update_starts_;
  return NotYet(true, "BeginUpdate");
}

hresult CQZAUCtrlCore::RemoveUpdateFiles() { return NotYet(page_allowed_, "RemoveUpdateFiles"); }

hresult CQZAUCtrlCore::PutPackage(const std::u16string& value) {
  if (!page_allowed_) return kEAccessDenied;
  if (value.empty()) return kSOk;
  package_url_ = value;
  return NotYet(true, "Package");
}

hresult CQZAUCtrlCore::DownloadModuleXML() {
  if (!page_allowed_) return kEAccessDenied;
  if (Current() == nullptr) return kEFail;
  return NotYet(true, "DownloadModuleXML");
}

hresult CQZAUCtrlCore::GetLocalModuleVersion(std::int32_t, std::optional<std::u16string>*) {
  return NotYet(page_allowed_, "GetLocalModuleVersion");
}

hresult CQZAUCtrlCore::GetLocalModuleDate(std::int32_t, std::optional<std::u16string>*) {
  return NotYet(page_allowed_, "GetLocalModuleDate");
}

hresult CQZAUCtrlCore::Run(const std::u16string&, const std::u16string&, const std::u16string&, std::int32_t,
                           std::int32_t) {
  return NotYet(page_allowed_, "Run");
}

hresult CQZAUCtrlCore::RestartBrowser(const std::u16string&) { return NotYet(page_allowed_, "RestartBrowser"); }

}  // namespace qzau
