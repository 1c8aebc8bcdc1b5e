// The command runner: Run and the after-install commands start a file
// through the shell with the path macros and tokens expanded, optionally
// waiting for the started process; RestartBrowser opens an address in a new
// browser window and closes the current one.
//
// A program that lies in one of the control's own folders (temporary, home,
// bin: where downloads land) is started only when its code signature
// verifies against the installation's publishers.
#include "client/autoupdate/au_text.h"
#include "client/autoupdate/control_log.h"
#include "client/autoupdate/qzau_ctrl_core.h"

namespace qzau {

namespace {

constexpr std::size_t kCommandMax = 1023;
constexpr const char* kExplorerServerKey = "CLSID\\{0002DF01-0000-0000-C000-000000000046}\\LocalServer32";
constexpr const char* kNavigatorKey = "SOFTWARE\\Netscape\\Netscape Navigator";

std::string Folded(const std::string& path, bool ignore_case) {
  std::string out = ignore_case ? LowerAscii(path) : path;
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

bool IsRelative(const std::string& path) {
  if (path.empty()) return false;
  if (path[0] == '\\' || path[0] == '/') return false;
  return !(path.size() > 1 && path[1] == ':');
}

}  // namespace

bool CQZAUCtrlCore::ProgramMayStart(const std::string& file, const std::string& directory) {
  std::string path = file;
  if (IsRelative(path) && !directory.empty()) {
    std::string in_dir = directory;
    if (in_dir.back() != '\\' && in_dir.back() != '/') in_dir += '\\';
    in_dir += path;
    if (platform_.Exists(in_dir)) path = in_dir;
  }
  if (!platform_.Exists(path) || platform_.IsDirectory(path)) return true;
  bool ignore_case = platform_.PathsIgnoreCase();
  std::string folded = Folded(path, ignore_case);
  bool ours = false;
  for (const std::string* dir : {&dirs_.temp, &dirs_.home, &dirs_.bin}) {
    if (dir->empty()) continue;
    std::string d = Folded(*dir, ignore_case);
    if (d.back() != '\\') d += '\\';
    if (folded.rfind(d, 0) == 0) ours = true;
  }
  if (!ours) return true;
  std::string bytes;
  if (!platform_.ReadWholeFile(path, &bytes)) return false;
  return platform_.VerifyCodeSignature(path, std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

void CQZAUCtrlCore::RunCommand(const std::string& verb, const std::string& file_in, const std::string& params_in,
                               std::int32_t show, std::int32_t wait) {
  QZAU_LOG("CQZAUCtrl::RunCommand() START\n");
  try {
    EnsureDirectories();
    std::string file = ExpandMacros(file_in.substr(0, kCommandMax), dirs_, tokens_, kCommandMax);
    std::string params = ExpandMacros(params_in.substr(0, kCommandMax), dirs_, tokens_, kCommandMax);
    std::string directory = ToUtf8(current_dir_);
    int show_state = show != 0 ? kShowNormal : kShowHide;
    QZAU_LOG("Commands => (%s %s)\n", file.c_str(), params.c_str());
    if (EqualsNoCase(params, "NOEXEC")) {
      // Logged, not started.
    } else if (!ProgramMayStart(file, directory)) {
      QZAU_LOG("The code signature of [%s] does not verify: not started\n", file.c_str());
    } else if (wait != 0) {
      QZAU_LOG("bWait is TRUE. Waiting for single object.\n");
      platform_.ShellStartAndWait(verb, file, params, directory, show_state);
    } else {
      platform_.ShellStart(verb, file, params, directory, show_state);
    }
  } catch (...) {
    QZAU_LOG("Exception Error!\n");
  }
  QZAU_LOG("CQZAUCtrl::RunCommand() END\n");
}

void CQZAUCtrlCore::RunCommandList(const std::vector<RunRecord>& list) {
  for (const RunRecord& r : list) {
    if (r.check_downloaded && !all_downloaded_) continue;
    RunCommand(r.verb, r.file, r.params, r.show ? 1 : 0, r.wait ? 1 : 0);
  }
}

hresult CQZAUCtrlCore::Run(const std::u16string& verb, const std::u16string& file, const std::u16string& params,
                           std::int32_t show, std::int32_t wait) {
  if (!page_allowed_) return kEAccessDenied;
  EnsureDirectories();
  RunCommand(ToUtf8(verb), ToUtf8(file), ToUtf8(params), show, wait);
  return kSOk;
}

hresult CQZAUCtrlCore::RestartBrowser(const std::u16string& url_in) {
  if (!page_allowed_) return kEAccessDenied;
  try {
    std::string title;
    bool top = browser_window_ != nullptr && browser_window_->TopWindowTitle(&title);
    std::string url = ToUtf8(url_in);
    if (!url.empty()) {
      // The address is the browser's one quoted argument: a quote or a
      // control character would let it add arguments of its own.
      for (unsigned char c : url) {
        if (c == '"' || c < 0x20 || c == 0x7F) {
          QZAU_LOG("RestartBrowser: the address is not usable\n");
          return kSOk;
        }
      }
      AuRegistry& reg = platform_.Registry();
      std::string browser;
      if (title.find("Netscape") != std::string::npos) {
        std::string version, folder;
        ReadRegistryString(reg, "HKLM", kNavigatorKey, "CurrentVersion", 20, &version);
        if (!version.empty()) {
          ReadRegistryString(reg, "HKLM", std::string(kNavigatorKey) + "\\" + version + "\\Main", "Install Directory",
                             1024, &folder);
          if (!folder.empty()) browser = folder + "\\Program\\netscape.exe";
        }
      } else {
        std::string server;
        ReadRegistryString(reg, "HKCR", kExplorerServerKey, "", 1024, &server);
        if (server.size() > 2 && server[0] == '"') {
          std::size_t close = server.find('"', 1);
          browser = server.substr(1, (close == std::string::npos ? server.size() - 1 : close) - 1);
        }
      }
      if (!browser.empty()) platform_.ShellStart("open", browser, "\"" + url + "\"", "", kShowMaximized);
    }
    if (top) browser_window_->CloseTopWindow();
  } catch (...) {
    QZAU_LOG("Exception Error!\n");
  }
  return kSOk;
}

}  // namespace qzau
