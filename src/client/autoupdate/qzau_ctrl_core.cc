#include "client/autoupdate/qzau_ctrl_core.h"

#include <cstdio>
#include <cstdlib>

#include "client/autoupdate/au_text.h"
#include "client/autoupdate/control_log.h"
#include "client/autoupdate/site_allow_list.h"

namespace qzau {

namespace {

// A key of a value question and the field of a record that answers it.
template <class R, class T>
struct KeyField {
  const char16_t* key;
  T R::*field;
};

// The field of record the key names in table; null when no row names it.
template <class R, class T, std::size_t N>
const T* FieldOf(const R& record, const KeyField<R, T> (&table)[N], const std::u16string& key) {
  for (const KeyField<R, T>& row : table) {
    if (key == row.key) return &(record.*row.field);
  }
  return nullptr;
}

}  // namespace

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

hresult CQZAUCtrlCore::PutAutoUpdate(std::int32_t value) {
  if (!page_allowed_) return kEAccessDenied;
  auto_update_ = value;
  if (value != 0) {
    Package0();
    AutoStart();
  }
  return kSOk;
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

hresult CQZAUCtrlCore::AddToken(const std::u16string& token, const std::u16string& value) {
  tokens_[ToUtf8(token)] = ToUtf8(value);
  return kSOk;
}

hresult CQZAUCtrlCore::GetPackageCount(std::int32_t* out) {
  *out = static_cast<std::int32_t>(packages_.size());
  return kSOk;
}

hresult CQZAUCtrlCore::GetPackageOption(const std::u16string& key, std::u16string* out) {
  static constexpr KeyField<CQZAUCtrlCore, std::u16string> kOptions[] = {
      {u"VALUE", &CQZAUCtrlCore::option_value_},
      {u"NAME", &CQZAUCtrlCore::option_name_},
      {u"TYPE", &CQZAUCtrlCore::option_type_},
      {u"REDIRECT", &CQZAUCtrlCore::option_redirect_},
  };
  if (const std::u16string* value = FieldOf(*this, kOptions, key)) {
    *out = *value;
  } else {
    out->clear();
  }
  return kSOk;
}

hresult CQZAUCtrlCore::GetPackageValue(std::int32_t index, const std::u16string& key_in,
                                        std::optional<std::u16string>* out) {
  static constexpr KeyField<CPackageRecord, std::u16string> kValues[] = {
      {u"NAME", &CPackageRecord::name},
      {u"XML", &CPackageRecord::script_url},
      {u"MODULE", &CPackageRecord::module_url},
      {u"TITLE", &CPackageRecord::title},
      {u"DESCRIPTION", &CPackageRecord::description},
  };
  if (index < 0 || static_cast<std::size_t>(index) >= packages_.size()) return kSOk;
  const CPackageRecord& p = *packages_[index];
  if (const std::u16string* value = FieldOf(p, kValues, UpperAscii(key_in))) {
    *out = *value;
  } else {
    out->reset();
  }
  return kSOk;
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
  static constexpr KeyField<CModuleRecord, std::u16string> kTexts[] = {
      {u"NAME", &CModuleRecord::name},
      {u"DATE", &CModuleRecord::date},
      {u"VERSION", &CModuleRecord::version},
      {u"TYPE", &CModuleRecord::type},
  };
  static constexpr KeyField<CModuleRecord, bool> kFlags[] = {
      {u"REGFLAG", &CModuleRecord::reg_flag},
      {u"FORCEUPDATE", &CModuleRecord::force_update},
      {u"TEMPORARY", &CModuleRecord::temporary},
  };
  std::u16string key = UpperAscii(key_in);
  if (const std::u16string* text = FieldOf(m, kTexts, key)) {
    *out = *text;
  } else if (key == u"EXTRACTDIR") {
    EnsureDirectories();
    *out = ToUtf16(ExpandMacros(ToUtf8(m.extract_dir), dirs_, tokens_, 259));
  } else if (const bool* flag = FieldOf(m, kFlags, key)) {
    *out = std::u16string(*flag ? u"YES" : u"NO");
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

hresult CQZAUCtrlCore::PutCurrentDir(const std::u16string& value) {
  if (value.empty()) return kSOk;
  current_dir_ = value.substr(0, 259);
  return kSOk;
}

hresult CQZAUCtrlCore::SetInitialDownloadPercent(std::int16_t percent) {
  initial_percent_ = percent;
  return kSOk;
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
