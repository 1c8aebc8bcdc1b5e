// CUpdateProgressDlg: the modeless progress dialog of the module download
// (dialog resource 202 of qzau.dll), its title, line format and second
// line from the string table in the user's language. What it shows is
// kept by UpdateProgressState; no message loop runs during the update, so
// Refresh repaints it at once.
#pragma once

#include <windows.h>

#include "client/autoupdate/au_platform.h"
#include "client/autoupdate/update_progress.h"

namespace qzau::win {

class CUpdateProgressDlg : public AuProgress {
 public:
  enum : int { kDialog = 202, kLine = 201, kOverallBar = 202, kWaitText = 204, kFileBar = 205 };

  // resources: the module holding dialog 202 and the string table.
  explicit CUpdateProgressDlg(HINSTANCE resources) : resources_(resources), state_("") {}
  ~CUpdateProgressDlg() override;
  CUpdateProgressDlg(const CUpdateProgressDlg&) = delete;
  CUpdateProgressDlg& operator=(const CUpdateProgressDlg&) = delete;

  // The dialog owned by parent (none: no owner); false when it cannot be made.
  bool Create(HWND parent);
  HWND window() const { return window_; }
  const UpdateProgressState& state() const { return state_; }

  void SetModuleCount(int count) override;
  void SetCurrentModule(int index, const std::string& name) override;
  void SetFileSize(unsigned long bytes) override;
  void SetFileBar(int percent) override;
  void Refresh() override;

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  std::wstring LoadText(int id) const;
  void OnInit();

  HINSTANCE resources_;
  HWND window_ = nullptr;
  UpdateProgressState state_;
};

}  // namespace qzau::win
