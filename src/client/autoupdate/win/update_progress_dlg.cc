#include "client/autoupdate/win/update_progress_dlg.h"

#include <commctrl.h>

#include <string>

#include "client/autoupdate/au_text.h"
#include "client/autoupdate/win/win_platform.h"

namespace qzau::win {

CUpdateProgressDlg::~CUpdateProgressDlg() {
  if (window_ != nullptr) DestroyWindow(window_);
}

bool CUpdateProgressDlg::Create(HWND parent) {
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&icc);
  window_ = CreateDialogParamW(resources_, MAKEINTRESOURCEW(kDialog), parent, DialogProc,
                               reinterpret_cast<LPARAM>(this));
  return window_ != nullptr;
}

INT_PTR CALLBACK CUpdateProgressDlg::DialogProc(HWND hwnd, UINT msg, WPARAM, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    auto* self = reinterpret_cast<CUpdateProgressDlg*>(lp);
    SetWindowLongPtrW(hwnd, DWLP_USER, lp);
    self->window_ = hwnd;
    self->OnInit();
    return TRUE;
  }
  return FALSE;
}

std::wstring CUpdateProgressDlg::LoadText(int id) const {
  const wchar_t* text = nullptr;
  // With no buffer, the length of the table's own text and a pointer to it.
  const int n = LoadStringW(resources_, static_cast<UINT>(id), reinterpret_cast<LPWSTR>(&text), 0);
  return n > 0 && text != nullptr ? std::wstring(text, static_cast<std::size_t>(n)) : std::wstring();
}

void CUpdateProgressDlg::OnInit() {
  SetWindowTextW(window_, LoadText(kTextProgressTitle).c_str());
  state_ = UpdateProgressState(Utf8(LoadText(kTextProgressLine).c_str()));
  SetDlgItemTextW(window_, kWaitText, LoadText(kTextProgressWait).c_str());
}

void CUpdateProgressDlg::SetModuleCount(int count) {
  state_.SetModuleCount(count);
  if (window_ == nullptr) return;
  SendDlgItemMessageW(window_, kOverallBar, PBM_SETRANGE, 0, MAKELPARAM(0, state_.overall_max()));
  SendDlgItemMessageW(window_, kFileBar, PBM_SETPOS, static_cast<WPARAM>(state_.file_pos()), 0);
}

void CUpdateProgressDlg::SetCurrentModule(int index, const std::string& name) {
  state_.SetCurrentModule(index, name);
  if (window_ == nullptr) return;
  SetDlgItemTextW(window_, kLine, Wide(state_.line()).c_str());
  SendDlgItemMessageW(window_, kOverallBar, PBM_SETPOS, static_cast<WPARAM>(state_.overall_pos()), 0);
  InvalidateRect(window_, nullptr, FALSE);
}

void CUpdateProgressDlg::SetFileSize(unsigned long bytes) {
  state_.SetFileSize(bytes);
  if (window_ == nullptr) return;
  SendDlgItemMessageW(window_, kFileBar, PBM_SETRANGE, 0, MAKELPARAM(0, state_.file_max()));
  SendDlgItemMessageW(window_, kFileBar, PBM_SETPOS, static_cast<WPARAM>(state_.file_pos()), 0);
}

void CUpdateProgressDlg::SetFileBar(int percent) {
  state_.SetFileBar(percent);
  if (window_ == nullptr) return;
  SendDlgItemMessageW(window_, kFileBar, PBM_SETPOS, static_cast<WPARAM>(state_.file_pos()), 0);
}

void CUpdateProgressDlg::Refresh() {
  if (window_ != nullptr) RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

}  // namespace qzau::win
