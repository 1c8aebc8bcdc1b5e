// Members of the control whose work belongs to the identity functions,
// which are not part of the control yet: each checks the page and answers
// E_NOTIMPL.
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

hresult CQZAUCtrlCore::GetMySID(std::u16string* out) {
  out->clear();
  return NotYet(page_allowed_, "GetMySID");
}

hresult CQZAUCtrlCore::GetMySubject(std::u16string* out) {
  out->clear();
  return NotYet(page_allowed_, "GetMySubject");
}

}  // namespace qzau
