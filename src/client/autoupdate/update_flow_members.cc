// The control's members of the client module update: the start of an
// update with its account-control decision, the elevated browser start,
// whether installation is possible here, the registry read with the local
// list's versions, file removal, and the file dispatcher.

#include "client/autoupdate/au_helpers.h"
#include "client/autoupdate/au_lock.h"
#include "client/autoupdate/au_text.h"
#include "client/autoupdate/control_log.h"
#include "client/autoupdate/module_download.h"
#include "client/autoupdate/qzau_ctrl_core.h"
#include "client/autoupdate/site_allow_list.h"
#include "client/autoupdate/version_lists.h"

namespace qzau {

namespace {

constexpr const char* kProbeKey = "{A9E5A539-5A3E-4468-860F-AFC5F17EBAD7}";
constexpr std::size_t kListVersionMax = 19;

struct ProtectedModeCache {
  AuSpinLock lock;
  bool cached = false;
  bool flag = false;
  hresult last = kENotImpl;
};

ProtectedModeCache& Cache() {
  static ProtectedModeCache cache;
  return cache;
}

// Percent-encoding of a query value: unreserved characters kept.
std::string EncodeQueryValue(const std::string& value) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

bool IsToolVersionName(const std::string& name) {
  for (const char* n : {"TaskPadVersion", "PageSketchVersion", "FormvaleDesignerVersion", "FlowSketchVersion",
                        "CommonVersion"})
    if (EqualsNoCase(name, n)) return true;
  return false;
}

}  // namespace

void ResetProtectedModeCache() {
  ProtectedModeCache& c = Cache();
  AuLockHold hold(c.lock);
  c.cached = false;
  c.flag = false;
  c.last = kENotImpl;
}

hresult CQZAUCtrlCore::IsProtectedModeProcess(bool* flag) {
  ProtectedModeCache& c = Cache();
  AuLockHold hold(c.lock);
  if (c.cached) {
    *flag = c.flag;
    return c.last;
  }
  bool f = *flag;
  hresult hr = platform_.QueryProtectedMode(&f);
  if (hr == kSOk) *flag = f;
  if (hr == kSOk || hr == kENotImpl) {
    c.cached = true;
    c.flag = *flag;
    c.last = hr;
  }
  return hr;
}

bool CQZAUCtrlCore::IsUserAdmin() { return platform_.TokenHasAdministrators(); }

AuFileDispatcher* CQZAUCtrlCore::GetFileDispatcher() {
  if (dispatcher_) return dispatcher_.get();
  if (dispatcher_factory_) dispatcher_ = dispatcher_factory_(ShouldElevateFileDispatcher(platform_.Registry()));
  if (!dispatcher_) QZAU_LOG("FileDispatcher Component Create failed.\n");
  return dispatcher_.get();
}

hresult CQZAUCtrlCore::BeginUpdateClientModules(const std::u16string& setup_package_name) {
  if (!page_allowed_) return kEAccessDenied;
  QZAU_LOG("CQZAUCtrl::BeginUpdateClientModules() START\n");
  try {
    int uac = 0;
    if (IsUacEnabled(platform_.Registry(), &uac) == kRegOk && uac == 1) {
      if (!IsUserAdmin()) {
        QZAU_LOG("Called by Standard User when UAC is on\n");
        return kEFail;
      }
      QZAU_LOG("Called by Admin User when UAC is on\n");
    } else {
      QZAU_LOG("UAC is off\n");
    }
    CPackageRecord* p = Current();
    if (p == nullptr) {
      QZAU_LOG("Failed to DownloadModules with some exception.\n");
      QZAU_LOG("Failed to DownloadModules.\n");
      return kEFail;
    }
    EnsureDirectories();
    bin_dir_shown_ = ToUtf16(dirs_.bin);
    std::string path = GetVersionListPath(platform_, kClientListName);
    setup_package_name_ = setup_package_name;
    UpdateRun run{platform_,
                  [this] { return GetFileDispatcher(); },
                  [this](std::int32_t reason) { FireEvent(u"OnErrorRaised", reason, 0); },
                  [this] { FireEvent(u"OnCompleteUpdateClientModules", 0, 0); },
                  ToUtf8(p->version_list_url),
                  dirs_.bin,
                  0,
                  ToUtf8(setup_package_name),
                  progress_factory_};
    int result;
    if (!platform_.Exists(path)) {
      QZAU_LOG("CMVERSIONINFO doesn't exist, downloading\n");
      list_state_ = 5;
      run.mode = 5;
      result = DownloadModules(run);
      if (result == 0) QZAU_LOG("Failed to save cmversioninfo.xml on local disk for future access.\n");
    } else {
      QZAU_LOG("CMVERSIONINFO exists : %s\n", path.c_str());
      list_state_ = 6;
      run.mode = 6;
      result = DownloadModules(run);
      if (result == 0) QZAU_LOG("Failed to download necessary modules.\n");
    }
    if (result != 0) {
      QZAU_LOG("CQZAUCtrl::BeginUpdateClientModules() END\n");
      return kSOk;
    }
  } catch (...) {
    QZAU_LOG("Exception Error!\n");
  }
  QZAU_LOG("Failed to DownloadModules.\n");
  return kEFail;
}

hresult CQZAUCtrlCore::ElevateUpdateClients(const std::u16string& context_url, const std::u16string& setup_package_name) {
  if (!page_allowed_) return kEAccessDenied;
  try {
    std::string context = ToUtf8(context_url);
    // The elevated browser opens only pages of the installation's sites.
    if (context.find_first_of("\" \t\r\n") != std::string::npos ||
        !SiteAllowed(ReadAllowList(platform_.Registry()), context)) {
      QZAU_LOG("Elevation context [%s] is not a site of this installation\n", context.c_str());
      return kEFail;
    }
    std::string url = context + "/elevateupdateclients.jsp?p=" + EncodeQueryValue(ToUtf8(setup_package_name));
    std::string folder = platform_.ProgramFilesFolder();
    if (folder.empty()) return kEFail;
    std::string browser = folder + "\\Internet Explorer\\iexplore.exe";
    if (!platform_.ShellStart("runas", browser, "\"" + url + "\"", "", 1)) {
      if (platform_.Exists(browser))
        QZAU_LOG("The user refused to allow privileges elevation.\n");
      else
        QZAU_LOG("The file was not found. : %s\n", browser.c_str());
      return kEFail;
    }
    return kSOk;
  } catch (...) {
    QZAU_LOG("Exception Error!\n");
    return kEFail;
  }
}

hresult CQZAUCtrlCore::GetInstallEnabled(std::int32_t* out) {
  *out = 0;
  if (!page_allowed_) return kEAccessDenied;
  *out = 1;
  bool flag = false;
  hresult hr = IsProtectedModeProcess(&flag);
  if (hr == kENotImpl) {
    QZAU_LOG("Called from earlier versions of Microsoft Windows\n");
  } else if (!Succeeded(hr)) {
    QZAU_LOG("0x%08X\n", static_cast<unsigned>(hr));
    QZAU_LOG("Check if installation is enable.\n");
    AuRegistry& reg = platform_.Registry();
    for (auto [root, parent] : {std::pair{RegRoot::kClassesRoot, "CLSID"}, std::pair{RegRoot::kLocalMachine, "SOFTWARE"}}) {
      std::string key = std::string(parent) + "\\" + kProbeKey;
      if (!reg.KeyExists(root, parent) || reg.CreateKey(root, key) != kRegOk) {
        *out = 0;
        continue;
      }
      reg.DeleteTree(root, key);
    }
  } else {
    QZAU_LOG(flag ? "bProtectedMode is true.\n" : "bProtectedMode is false.\n");
  }
  return kSOk;
}

hresult CQZAUCtrlCore::GetRV(const std::u16string& key, const std::u16string& key_path, const std::u16string& name,
                             std::int32_t, std::u16string* value) {
  value->clear();
  if (!page_allowed_) return kEAccessDenied;
  try {
    std::string out;
    std::string n = ToUtf8(name);
    ReadRegistryString(platform_.Registry(), ToUtf8(key), ToUtf8(key_path), n, 1024, &out);
    if (IsToolVersionName(n)) {
      std::string path = GetVersionListPath(platform_, kClientListName);
      std::string text;
      if (!platform_.Exists(path)) {
        out += ";;;";
      } else {
        platform_.ReadWholeFile(path, &text);
        auto version_of = [&](const std::string& attribute) -> std::string {
          std::string t = text;
          if (!StripComments(&t)) return {};
          t = LowerAscii(t);
          std::size_t list = t.find("<client-module-list");
          if (list == std::string::npos) {
            FireEvent(u"OnErrorRaised", kReasonVersionListBad, 0);
            return {};
          }
          std::size_t at = t.find(LowerAscii(attribute), list);
          if (at == std::string::npos) return {};
          std::size_t open = t.find('"', at);
          if (open == std::string::npos) return {};
          std::size_t close = t.find('"', open + 1);
          if (close == std::string::npos) return {};
          return t.substr(open + 1, std::min(close - open - 1, kListVersionMax));
        };
        out += ";" + version_of(n) + ";" + version_of("CommonVersion") + ";";
      }
    }
    *value = ToUtf16(out);
  } catch (...) {
    QZAU_LOG("Exception Error!\n");
  }
  return kSOk;
}

hresult CQZAUCtrlCore::RemoveFiles(const std::u16string& dir_name, const std::u16string& mask) {
  if (!page_allowed_) return kEAccessDenied;
  try {
    std::string dir = ToUtf8(dir_name), m = ToUtf8(mask);
    std::string path = dir + "\\" + m;
    QZAU_LOG("CQZAUCtrl::RemoveFiles(%s,%s) BEGIN\n", dir.c_str(), m.c_str());
    AuFileDispatcher* d = GetFileDispatcher();
    if (d == nullptr) {
      QZAU_LOG("FileDispatcher(&p) Failed.  Check if qzau.dll and qzauut.dll are properly installed.\n");
    } else if (d->RemoveFile(path) == kSOk) {
      QZAU_LOG("File removed (%s)\n", path.c_str());
    } else {
      QZAU_LOG("Failed to remove file (%s) - Ignored.\n", path.c_str());
    }
    QZAU_LOG("CQZAUCtrl::RemoveFiles(%s,%s) END\n", dir.c_str(), m.c_str());
  } catch (...) {
    QZAU_LOG("Exception Error!\n");
  }
  return kSOk;
}

}  // namespace qzau
