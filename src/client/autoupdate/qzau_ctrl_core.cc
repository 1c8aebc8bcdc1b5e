#include "client/autoupdate/qzau_ctrl_core.h"

#include <cstdio>
#include <cstdlib>

#include "client/autoupdate/au_text.h"
#include "client/autoupdate/control_log.h"
#include "client/autoupdate/site_allow_list.h"

namespace qzau {

const std::vector<CtrlMember>& CtrlMembers() {
  static const std::vector<CtrlMember> kMembers = {
      {kDispManifest, "Manifest", false, true},
      {kDispSource, "Source", false, true},
      {kDispAutoUpdate, "AutoUpdate", false, true},
      {kDispBeginUpdate, "BeginUpdate", false, true},
      {kDispCurrentState, "CurrentState", false, false},
      {kDispDownloadPercent, "DownloadPercent", false, false},
      {kDispCurrentDownloadModuleName, "CurrentDownloadModuleName", false, false},
      {kDispModuleDownloadPercent, "ModuleDownloadPercent", false, false},
      {kDispNeedReboot, "NeedReboot", false, false},
      {kDispGetRV, "GetRV", false, true},
      {kDispCompletedCount, "CompletedCount", false, false},
      {kDispNeedUpdate, "NeedUpdate", false, false},
      {kDispInstallEnabled, "InstallEnabled", false, true},
      {kDispStartCheckNeedUpdate, "StartCheckNeedUpdate", false, true},
      {kDispGetDiskFreeSpace, "GetDiskFreeSpace", false, true},
      {kDispInstallationMode, "InstallationMode", false, false},
      {kDispRemoveUpdateFiles, "RemoveUpdateFiles", false, true},
      {kDispAddToken, "AddToken", false, false},
      {kDispPackage, "Package", true, true},
      {kDispPackageCount, "PackageCount", true, false},
      {kDispGetPackageOption, "GetPackageOption", true, false},
      {kDispGetPackageValue, "GetPackageValue", true, false},
      {kDispCurrentPackage, "CurrentPackage", true, false},
      {kDispModule, "Module", true, false},
      {kDispModuleCount, "ModuleCount", true, false},
      {kDispGetModuleValue, "GetModuleValue", true, false},
      {kDispAddUpdateModuleIndex, "AddUpdateModuleIndex", true, false},
      {kDispClearAllData, "ClearAllData", true, false},
      {kDispDownloadModuleXML, "DownloadModuleXML", true, true},
      {kDispCurrentURI, "CurrentURI", true, false},
      {kDispGetLocalModuleVersion, "GetLocalModuleVersion", true, true},
      {kDispGetLocalModuleDate, "GetLocalModuleDate", true, true},
      {kDispGetOSLanguage, "GetOSLanguage", true, false},
      {kDispRun, "Run", false, true},
      {kDispRestartBrowser, "RestartBrowser", true, true},
      {kDispCurrentDir, "CurrentDir", false, false},
      {kDispSetInitialDownloadPercent, "SetInitialDownloadPercent", false, false},
      {kDispCMVersionInfoXML, "CMVersionInfoXML", false, true},
      {kDispBeginUpdateClientModules, "BeginUpdateClientModules", false, true},
      {kDispUseWininet, "UseWininet", false, false},
      {kDispCurOnDataIDClientModules, "CurOnDataIDClientModules", false, false},
      {kDispURL, "URL", false, false},
      {kDispSetupPackageName, "setupPackageName", false, false},
      {kDispCorvaneBinDir, "CorvaneBinDir", false, false},
      {kDispGetExistence, "GetExistence", false, true},
      {kDispFireEvent, "FireEvent", true, false},
      {kDispFileDispatcher, "FileDispatcher", false, true},
      {kDispRemoveFiles, "RemoveFiles", false, true},
      {kDispGetMySID, "GetMySID", false, true},
      {kDispGetMySubject, "GetMySubject", false, true},
      {kDispElevateUpdateClients, "ElevateUpdateClients", false, true},
  };
  return kMembers;
}

DrawingPlan PlanDrawing(const Rect& bounds, std::int16_t initial_percent, std::int16_t download_percent) {
  DrawingPlan plan;
  plan.outline = bounds;
  int p = initial_percent > download_percent ? initial_percent : download_percent;
  plan.percent = p;
  int width = bounds.right - bounds.left;
  int right = bounds.left + width * p / 100 + 1;
  // The bar stays inside the bounds whatever percentage a page set.
  if (right > bounds.right) right = bounds.right;
  if (right < bounds.left) right = bounds.left;
  plan.bar = Rect{bounds.left, bounds.top, right, bounds.bottom};
  char text[16];
  std::snprintf(text, sizeof text, "%d %%", p);
  plan.text = text;
  plan.text_center_x = bounds.left + width / 2;
  int middle = bounds.top + (bounds.bottom - bounds.top) / 2;
  int below_top = bounds.top + 16;
  plan.text_baseline_y = middle > below_top ? middle : below_top;
  return plan;
}

EnumLanguage MapLanguageId(std::uint16_t language_id) {
  if ((language_id >> 10) != 1) return qzLangUnknown;
  switch (language_id & 0x3FF) {
    case 0x12: return qzLangKorean;
    case 0x11: return qzLangJapanese;
    case 0x09: return qzLangEnglish;
    case 0x04: return qzLangChinese;
    default: return qzLangUnknown;
  }
}

bool ShouldElevateFileDispatcher(AuRegistry& registry) {
  int enabled = 0;
  long rc = IsUacEnabled(registry, &enabled);
  return rc == kRegOk && enabled == 1;
}

CQZAUCtrlCore::CQZAUCtrlCore(AuPlatform& platform, AuEventSink* sink) : platform_(platform), sink_(sink) {
  QZAU_LOG("CQZAUCtrl::Constructor\n");
}

CQZAUCtrlCore::~CQZAUCtrlCore() {
  QZAU_LOG("CQZAUCtrl::DESTRUCTOR---------------------------------------------->>>>\n");
  try {
    EndDownload(true);
    ClearAllData();
  } catch (...) {
    // The members below are freed by their own destructors all the same.
  }
}

void CQZAUCtrlCore::SetPageUrl(const std::string& url) {
  page_url_ = url;
  page_allowed_ = SiteAllowed(ReadAllowList(platform_.Registry()), url);
}

void CQZAUCtrlCore::Fire(std::int32_t dispid, const std::vector<std::int32_t>& args) {
  if (sink_ != nullptr) sink_->Fire(dispid, args);
}

void CQZAUCtrlCore::SetCurrentState(std::int32_t state) {
  current_state_ = state;
  Fire(kEvCurrentStateChange);
}

CPackageRecord& CQZAUCtrlCore::Package0() {
  if (packages_.empty()) packages_.push_back(std::make_unique<CPackageRecord>());
  return *packages_[0];
}

CPackageRecord* CQZAUCtrlCore::Current() {
  if (current_package_ < 0 || static_cast<std::size_t>(current_package_) >= packages_.size()) return nullptr;
  return packages_[current_package_].get();
}

void CQZAUCtrlCore::AutoStart() {
  if (auto_update_ != 0 && !packages_.empty() && packages_[0]->manifest_set && packages_[0]->source_set) BeginUpdate();
}

void CQZAUCtrlCore::EnsureDirectories() {
  if (paths_ready_) return;
  dirs_ = DetermineDirectories(platform_);
  installed_ = dirs_.installed;
  paths_ready_ = true;
}

hresult CQZAUCtrlCore::ReadPackage0(std::u16string CPackageRecord::*field, std::u16string* out) const {
  *out = packages_.empty() ? u"" : packages_[0].get()->*field;
  return kSOk;
}

hresult CQZAUCtrlCore::WritePackage0Source(std::u16string CPackageRecord::*field, const std::u16string& value) {
  if (!page_allowed_) return kEAccessDenied;
  CPackageRecord& p = Package0();
  p.*field = value;
  if (!value.empty()) p.source_set = true;
  AutoStart();
  return kSOk;
}

hresult CQZAUCtrlCore::GetManifest(std::u16string* out) {
  return ReadPackage0(&CPackageRecord::script_url, out);
}

hresult CQZAUCtrlCore::PutManifest(const std::u16string& value) {
  if (!page_allowed_) return kEAccessDenied;
  CPackageRecord& p = Package0();
  p.script_url = value;
  std::size_t slash = value.rfind(u'/');
  p.manifest_file = slash == std::u16string::npos ? value : value.substr(slash + 1);
  if (!value.empty()) p.manifest_set = true;
  AutoStart();
  return kSOk;
}

hresult CQZAUCtrlCore::GetSource(std::u16string* out) {
  return ReadPackage0(&CPackageRecord::module_url, out);
}

hresult CQZAUCtrlCore::PutSource(const std::u16string& value) {
  return WritePackage0Source(&CPackageRecord::module_url, value);
}

hresult CQZAUCtrlCore::GetAutoUpdate(std::int32_t* out) {
  return ReadProperty(auto_update_, out);
}

hresult CQZAUCtrlCore::PutAutoUpdate(std::int32_t value) {
  if (!page_allowed_) return kEAccessDenied;
  auto_update_ = value;
  if (value != 0) {
    Package0();
    AutoStart();
  }
  return kSOk;
}

hresult CQZAUCtrlCore::GetCurrentState(std::int32_t* out) {
  return ReadProperty(current_state_, out);
}

hresult CQZAUCtrlCore::GetDownloadPercent(std::int16_t* out) {
  return ReadProperty(download_percent_, out);
}

hresult CQZAUCtrlCore::GetCurrentDownloadModuleName(std::u16string* out) {
  CPackageRecord* p = Current();
  if (p == nullptr) return kEFail;
  out->clear();
  if (module_index_ >= 0 && static_cast<std::size_t>(module_index_) < p->modules.size()) {
    *out = p->modules[module_index_]->name;
  }
  return kSOk;
}

hresult CQZAUCtrlCore::GetModuleDownloadPercent(std::int16_t* out) {
  *out = 100;
  return kSOk;
}

hresult CQZAUCtrlCore::GetNeedReboot(std::int32_t* out) {
  *out = need_reboot_ ? 1 : 0;
  return kSOk;
}

hresult CQZAUCtrlCore::GetCompletedCount(std::int32_t* out) {
  return ReadProperty(completed_count_, out);
}

hresult CQZAUCtrlCore::GetNeedUpdate(std::int32_t* out) {
  *out = need_update_ ? 1 : 0;
  return kSOk;
}

hresult CQZAUCtrlCore::StartCheckNeedUpdate() {
  if (!page_allowed_) return kEAccessDenied;
  need_update_ = false;
  check_only_ = true;
  return BeginUpdate();
}

hresult CQZAUCtrlCore::DiskFreeSpace(const std::u16string& path_in, double* out) {
  *out = -1;
  if (!page_allowed_) return kEAccessDenied;
  std::string root;
  if (path_in.size() > 1) {
    EnsureDirectories();
    std::string path = ExpandMacros(ToUtf8(path_in), dirs_, tokens_, 259);
    if (path.size() > 1 && path[1] == ':') {
      root = std::string(1, path[0]) + ":\\";
    } else {
      root = path;
    }
  }
  DiskSpace space;
  if (!platform_.QueryDiskFree(root, &space)) return kSOk;
  *out = static_cast<double>(space.free_clusters) * static_cast<double>(space.bytes_per_sector) *
         static_cast<double>(space.sectors_per_cluster);
  return kSOk;
}

hresult CQZAUCtrlCore::GetInstallationMode(std::int32_t* out) {
  return ReadProperty(installation_mode_, out);
}

hresult CQZAUCtrlCore::PutInstallationMode(std::int32_t value) {
  return WriteProperty(installation_mode_, value);
}

hresult CQZAUCtrlCore::AddToken(const std::u16string& token, const std::u16string& value) {
  tokens_[ToUtf8(token)] = ToUtf8(value);
  return kSOk;
}

hresult CQZAUCtrlCore::GetPackage(std::u16string* out) {
  return ReadProperty(package_url_, out);
}

hresult CQZAUCtrlCore::GetPackageCount(std::int32_t* out) {
  *out = static_cast<std::int32_t>(packages_.size());
  return kSOk;
}

hresult CQZAUCtrlCore::GetPackageOption(const std::u16string& key, std::u16string* out) {
  if (key == u"VALUE") {
    *out = option_value_;
  } else if (key == u"NAME") {
    *out = option_name_;
  } else if (key == u"TYPE") {
    *out = option_type_;
  } else if (key == u"REDIRECT") {
    *out = option_redirect_;
  } else {
    out->clear();
  }
  return kSOk;
}

hresult CQZAUCtrlCore::GetPackageValue(std::int32_t index, const std::u16string& key_in,
                                        std::optional<std::u16string>* out) {
  if (index < 0 || static_cast<std::size_t>(index) >= packages_.size()) return kSOk;
  const CPackageRecord& p = *packages_[index];
  std::u16string key = UpperAscii(key_in);
  if (key == u"NAME") {
    *out = p.name;
  } else if (key == u"XML") {
    *out = p.script_url;
  } else if (key == u"MODULE") {
    *out = p.module_url;
  } else if (key == u"TITLE") {
    *out = p.title;
  } else if (key == u"DESCRIPTION") {
    *out = p.description;
  } else {
    out->reset();
  }
  return kSOk;
}

hresult CQZAUCtrlCore::GetCurrentPackage(std::int32_t* out) {
  return ReadProperty(current_package_, out);
}

hresult CQZAUCtrlCore::PutCurrentPackage(std::int32_t value) {
  return WriteProperty(current_package_, value);
}

hresult CQZAUCtrlCore::GetModule(std::u16string* out) {
  CPackageRecord* p = Current();
  if (p == nullptr) return kEFail;
  *out = p->script_url;
  return kSOk;
}

hresult CQZAUCtrlCore::GetModuleCount(std::int32_t* out) {
  CPackageRecord* p = Current();
  if (p == nullptr) return kEFail;
  *out = static_cast<std::int32_t>(p->modules.size());
  return kSOk;
}

hresult CQZAUCtrlCore::GetModuleValue(std::int32_t index, const std::u16string& key_in,
                                       std::optional<std::u16string>* out) {
  CPackageRecord* p = Current();
  if (p == nullptr || index < 0 || static_cast<std::size_t>(index) >= p->modules.size()) return kEFail;
  const CModuleRecord& m = *p->modules[index];
  std::u16string key = UpperAscii(key_in);
  auto yes_no = [](bool b) { return std::u16string(b ? u"YES" : u"NO"); };
  if (key == u"NAME") {
    *out = m.name;
  } else if (key == u"DATE") {
    *out = m.date;
  } else if (key == u"VERSION") {
    *out = m.version;
  } else if (key == u"TYPE") {
    *out = m.type;
  } else if (key == u"EXTRACTDIR") {
    EnsureDirectories();
    *out = ToUtf16(ExpandMacros(ToUtf8(m.extract_dir), dirs_, tokens_, 259));
  } else if (key == u"REGFLAG") {
    *out = yes_no(m.reg_flag);
  } else if (key == u"FORCEUPDATE") {
    *out = yes_no(m.force_update);
  } else if (key == u"TEMPORARY") {
    *out = yes_no(m.temporary);
  } else {
    out->reset();
  }
  return kSOk;
}

hresult CQZAUCtrlCore::AddUpdateModuleIndex(std::int32_t index) {
  CPackageRecord* p = Current();
  if (p == nullptr) return kEFail;
  p->selection.push_back(index);
  return kSOk;
}

hresult CQZAUCtrlCore::ClearAllData() {
  pending_updates_.clear();
  before_install_.clear();
  after_install_.clear();
  return kSOk;
}

hresult CQZAUCtrlCore::GetCurrentURI(std::u16string* out) {
  return ReadProperty(current_uri_, out);
}

hresult CQZAUCtrlCore::PutCurrentURI(const std::u16string& value) {
  if (value.empty()) return kSOk;
  current_uri_ = value;
  if (current_uri_.back() != u'/') current_uri_ += u'/';
  return kSOk;
}

hresult CQZAUCtrlCore::GetOSLanguage(EnumLanguage* out) {
  std::uint16_t id = 0;
  if (platform_.IsNtLine() && platform_.OsMajorVersion() <= 5) {
    std::string text;
    ReadRegistryString(platform_.Registry(), "HKCU", "Control Panel\\Desktop", "MultiUILanguageID", 10, &text);
    if (!text.empty()) id = static_cast<std::uint16_t>(std::strtoul(text.c_str(), nullptr, 16));
  }
  if (id == 0) id = platform_.UserDefaultLanguage();
  *out = MapLanguageId(id);
  return kSOk;
}

hresult CQZAUCtrlCore::GetCurrentDir(std::u16string* out) {
  return ReadProperty(current_dir_, out);
}

hresult CQZAUCtrlCore::PutCurrentDir(const std::u16string& value) {
  if (value.empty()) return kSOk;
  current_dir_ = value.substr(0, 259);
  return kSOk;
}

hresult CQZAUCtrlCore::SetInitialDownloadPercent(std::int16_t percent) {
  initial_percent_ = percent;
  return kSOk;
}

hresult CQZAUCtrlCore::GetCMVersionInfoXML(std::u16string* out) {
  return ReadPackage0(&CPackageRecord::version_list_url, out);
}

hresult CQZAUCtrlCore::PutCMVersionInfoXML(const std::u16string& value) {
  return WritePackage0Source(&CPackageRecord::version_list_url, value);
}

hresult CQZAUCtrlCore::UseWininet(const std::u16string& value) {
  use_wininet_ = EqualsNoCase(value, u"true");
  return kSOk;
}

hresult CQZAUCtrlCore::GetCurOnDataIDClientModules(std::int32_t* out) {
  *out = list_state_;
  return kSOk;
}

hresult CQZAUCtrlCore::GetURL(std::u16string* out) {
  CPackageRecord* p = Current();
  if (p == nullptr) return kEFail;
  *out = p->version_list_url;
  return kSOk;
}

hresult CQZAUCtrlCore::GetSetupPackageName(std::u16string* out) {
  return ReadProperty(setup_package_name_, out);
}

hresult CQZAUCtrlCore::GetCorvaneBinDir(std::u16string* out) {
  return ReadProperty(bin_dir_shown_, out);
}

hresult CQZAUCtrlCore::GetExistence(const std::u16string& name, bool* exists) {
  *exists = false;
  if (!page_allowed_) return kEAccessDenied;
  *exists = !name.empty() && platform_.Exists(ToUtf8(name));
  return kSOk;
}

hresult CQZAUCtrlCore::FireEvent(const std::u16string& name, std::int32_t data, std::int32_t data2) {
  if (name.empty()) return kSFalse;
  if (EqualsNoCase(name, u"OnErrorRaised")) {
    Fire(kEvOnErrorRaised, {data, data2});
  } else if (EqualsNoCase(name, u"OnCompleteUpdateClientModules")) {
    Fire(kEvCompleteUpdateClientModules);
  } else if (EqualsNoCase(name, u"Complete")) {
    Fire(kEvComplete);
  } else {
    return kSFalse;
  }
  return kSOk;
}

hresult CQZAUCtrlCore::CheckFileDispatcherAccess() { return page_allowed_ ? kSOk : kEAccessDenied; }

}  // namespace qzau
