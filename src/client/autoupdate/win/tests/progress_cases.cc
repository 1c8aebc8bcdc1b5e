// The module download's progress dialog under wine: made from dialog 202 of
// qzau.dll, its texts from the string table, its controls as the state
// says; and the string table's blocks in every language it holds.
#include <windows.h>
#include <commctrl.h>

#include <string>

#include "client/autoupdate/au_text.h"
#include "client/autoupdate/update_progress.h"
#include "client/autoupdate/win/tests/win_check.h"
#include "client/autoupdate/win/update_progress_dlg.h"

namespace {

std::wstring WindowText(HWND hwnd) {
  wchar_t buf[512] = {};
  GetWindowTextW(hwnd, buf, 511);
  return buf;
}

std::wstring W(const std::string& utf8) {
  // wchar_t is a 16-bit UTF-16 unit on Windows, so copying unit by unit keeps surrogate pairs
  // intact.
  const std::u16string s = qzau::ToUtf16(utf8);
  return std::wstring(s.begin(), s.end());
}

// Entry id of the string table in the language, straight from its block.
std::wstring TableText(HMODULE module, WORD language, int id) {
  // String resources are stored in blocks of 16, numbered from 1: id 100 is in block 100 / 16 + 1
  // = 7, at entry 100 % 16 = 4. Naming the language keeps LoadStringW's own choice of language out
  // of the comparison.
  HRSRC res = FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW(id / 16 + 1), language);
  if (res == nullptr) return L"(no block)";
  const auto* p = static_cast<const WCHAR*>(LockResource(LoadResource(module, res)));
  if (p == nullptr) return L"(no block)";
  // An entry is a length word followed by that many characters, with no terminator; an unused
  // entry is a lone zero. Each step therefore moves 1 + length words, four times for id 100.
  for (int i = 0; i < id % 16; ++i) p += 1 + *p;
  return std::wstring(p + 1, *p);
}

}  // namespace

void ProgressCases() {
  HMODULE qzau = LoadLibraryW(L"qzau.dll");
  QZ_CHECK(qzau != nullptr);
  if (qzau == nullptr) return;
  for (std::uint16_t lang : qzau::ClientModuleLanguages()) {
    for (int id = qzau::kTextModuleInUse; id <= qzau::kTextProgressWait; ++id)
      QZ_CHECK(TableText(qzau, lang, id) == W(qzau::ClientModuleText(lang, id)));
    QZ_CHECK(TableText(qzau, lang, 100) == L"QZAU");
  }
  {
    // The enclosing block ends the dialog's lifetime before FreeLibrary unloads the module it was
    // made from.
    qzau::win::CUpdateProgressDlg dlg(qzau);
    QZ_CHECK(dlg.Create(nullptr));
    if (dlg.window() == nullptr) std::printf("  dialog 202 not made: error %lu\n", GetLastError());
    HWND w = dlg.window();
    if (w != nullptr) {
      // The texts of the user's language (wine's, here).
      auto loaded = [&](int id) {
        const wchar_t* text = nullptr;
        // With a buffer size of 0, LoadStringW stores a pointer to the resource text itself, which
        // need not be terminated; the returned length bounds the copy.
        const int n = LoadStringW(qzau, static_cast<UINT>(id), reinterpret_cast<LPWSTR>(&text), 0);
        return n > 0 ? std::wstring(text, static_cast<std::size_t>(n)) : std::wstring();
      };
      // Checked first because a missing string and an empty caption would otherwise compare equal.
      QZ_CHECK(!loaded(qzau::kTextProgressTitle).empty());
      QZ_CHECK(WindowText(w) == loaded(qzau::kTextProgressTitle));
      QZ_CHECK(WindowText(GetDlgItem(w, 204)) == loaded(qzau::kTextProgressWait));
      dlg.SetModuleCount(3);
      dlg.SetCurrentModule(2, "b.dll");
      dlg.Refresh();
      const std::wstring format = loaded(qzau::kTextProgressLine);
      QZ_CHECK(WindowText(GetDlgItem(w, 201)) ==
               W(qzau::FormatProgressLine(qzau::ToUtf8(std::u16string(format.begin(), format.end())), "b.dll", 2, 3)));
      QZ_CHECK(WindowText(GetDlgItem(w, 201)).find(L"b.dll (2 / 3)") != std::wstring::npos ||
               WindowText(GetDlgItem(w, 201)).find(L"(2 / 3)") != std::wstring::npos);
      // FALSE asks for the upper limit of the range.
      QZ_CHECK(SendDlgItemMessageW(w, 202, PBM_GETRANGE, FALSE, 0) == 3);
      QZ_CHECK(SendDlgItemMessageW(w, 202, PBM_GETPOS, 0, 0) == 2);
      // The file bar counts in percent: its range stays 100 for a size of 1000.
      dlg.SetFileSize(1000);
      dlg.SetFileBar(73);
      dlg.Refresh();
      QZ_CHECK(SendDlgItemMessageW(w, 205, PBM_GETRANGE, FALSE, 0) == 100);
      QZ_CHECK(SendDlgItemMessageW(w, 205, PBM_GETPOS, 0, 0) == 73);
      // Values above the range stop at 100, here read without a Refresh.
      dlg.SetFileBar(250);
      QZ_CHECK(SendDlgItemMessageW(w, 205, PBM_GETPOS, 0, 0) == 100);
      // A new module count also sets the file bar back to 0.
      dlg.SetModuleCount(5);
      QZ_CHECK(SendDlgItemMessageW(w, 205, PBM_GETPOS, 0, 0) == 0);
      RECT r{};
      GetClientRect(w, &r);
      QZ_CHECK(r.right > 0 && r.bottom > 0);
      QZ_CHECK((GetWindowLongW(w, GWL_STYLE) & (WS_POPUP | WS_CAPTION | WS_SYSMENU)) ==
               (WS_POPUP | WS_CAPTION | WS_SYSMENU));
    }
  }
  FreeLibrary(qzau);
}
