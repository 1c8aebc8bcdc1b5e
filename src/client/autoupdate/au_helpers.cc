#include "client/autoupdate/au_helpers.h"

#include <algorithm>
#include <cctype>

#include "client/autoupdate/au_text.h"

namespace qzau {

namespace {

constexpr std::size_t kMaxPath = 259;

bool IsLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

}  // namespace

CTagParser::CTagParser(const char* text) {
  if (text != nullptr) text_ = std::string(text);
}

CTagParser::~CTagParser() = default;

void CTagParser::GetAttribute(const char* name, std::string* value) const {
  if (!text_ || name == nullptr || value == nullptr || *name == '\0') return;
  const std::string& text = *text_;
  std::size_t pos = 0;
  std::size_t match = std::string::npos;
  while (pos < text.size()) {
    std::size_t found = text.find(name, pos);
    if (found == std::string::npos) return;
    if (found == 0 || !IsLetter(text[found - 1])) {
      match = found;
      break;
    }
    pos = found + 1;
  }
  if (match == std::string::npos) return;
  std::size_t eq = text.find('=', match + 1);
  if (eq == std::string::npos) return;
  std::size_t open = text.find('"', eq + 1);
  if (open == std::string::npos) return;
  std::size_t close = text.find('"', open + 1);
  if (close == std::string::npos) return;
  *value = text.substr(open + 1, std::min(close - open - 1, kMaxPath));
}

int MakeDirectories(AuPlatform& platform, const std::string& path) {
  if (path.empty()) return -1;
  if (platform.Exists(path)) return 0;
  bool last = false;
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '/' && path[i] != '\\') continue;
    std::string prefix = path.substr(0, i);
    if (!platform.Exists(prefix)) last = platform.MakeDirectory(prefix);
  }
  if (!platform.Exists(path)) last = platform.MakeDirectory(path);
  return last ? 0 : -1;
}

int MakeParentDirectories(AuPlatform& platform, const std::string& file_path) {
  std::string path = file_path.substr(0, kMaxPath);
  std::size_t cut = path.rfind('\\');
  if (cut == std::string::npos || cut == 0) return 0;
  MakeDirectories(platform, path.substr(0, cut));
  return 0;
}

bool RegRootFromName(const std::string& name, RegRoot* root) {
  static const struct {
    const char* name;
    RegRoot root;
  } kRoots[] = {{"HKCR", RegRoot::kClassesRoot},
                {"HKLM", RegRoot::kLocalMachine},
                {"HKCC", RegRoot::kCurrentConfig},
                {"HKCU", RegRoot::kCurrentUser},
                {"HKUR", RegRoot::kUsers}};
  for (const auto& r : kRoots) {
    if (name == r.name) {
      *root = r.root;
      return true;
    }
  }
  return false;
}

void ReadRegistryString(AuRegistry& registry, const std::string& root_name, const std::string& key,
                        const std::string& value_name, std::size_t capacity, std::string* buffer) {
  RegRoot root;
  if (buffer == nullptr || capacity == 0 || !RegRootFromName(root_name, &root)) return;
  RegValue value;
  if (registry.ReadValue(root, key, value_name, &value) != kRegOk || value.kind != RegValue::Kind::kString) return;
  *buffer = value.text.substr(0, capacity - 1);
}

long IsUacEnabled(AuRegistry& registry, int* enabled) {
  *enabled = 0;
  RegValue value;
  long rc = registry.ReadValue(RegRoot::kLocalMachine, kPolicyKey, "EnableLUA", &value);
  if (rc != kRegOk) return rc;
  if (value.kind != RegValue::Kind::kDword) return kRegBadType;
  if (value.dword != 0) *enabled = 1;
  return kRegOk;
}

std::u16string ElevationMonikerText(const Guid& clsid) {
  std::u16string text = u"Elevation:Administrator!new:" + ToUtf16(FormatGuid(clsid));
  return text.substr(0, kMonikerMax);
}

namespace {

std::string ReadCut(AuRegistry& registry, const char* key, const char* name) {
  std::string value;
  ReadRegistryString(registry, "HKLM", key, name, kMaxPath + 1, &value);
  return value;
}

// Home and bin of the registry; home empty when not installed.
void RegistryDirectories(AuPlatform& platform, std::string* home, std::string* bin) {
  AuRegistry& registry = platform.Registry();
  const char* key = kClientKey;
  *home = ReadCut(registry, key, "InstallDir");
  if (home->empty()) {
    key = kClientInstallKey;
    *home = ReadCut(registry, key, "InstallDir");
  }
  *bin = ReadCut(registry, key, "BinDir");
  if (!home->empty() && bin->empty()) {
    *bin = *home;
    if (bin->back() != '\\') *bin += '\\';
    *bin += "bin";
  }
}

}  // namespace

ClientDirectories DetermineDirectories(AuPlatform& platform) {
  ClientDirectories dirs;
  dirs.windows = platform.WindowsDirectory().substr(0, kMaxPath);
  dirs.system = platform.SystemDirectory().substr(0, kMaxPath);
  dirs.temp = platform.TempPath().substr(0, kMaxPath);
  RegistryDirectories(platform, &dirs.home, &dirs.bin);
  dirs.bin = dirs.bin.substr(0, kMaxPath);
  if (!dirs.home.empty()) {
    dirs.installed = true;
  } else {
    dirs.home = dirs.temp;
    dirs.bin = dirs.temp;
  }
  return dirs;
}

bool InstalledDirectories(AuPlatform& platform, std::string* home, std::string* bin) {
  RegistryDirectories(platform, home, bin);
  return !home->empty();
}

std::string ExpandMacros(const std::string& text, const ClientDirectories& dirs,
                         const std::map<std::string, std::string>& tokens, std::size_t capacity) {
  std::string out = text;
  auto replace = [&out](const std::string& macro, const std::string& with) {
    if (macro.empty()) return;
    std::size_t at = out.find(macro);
    if (at == std::string::npos) return;
    std::size_t len = std::min(macro.size() + 1, out.size() - at);
    out.replace(at, len, with);
  };
  replace("%WINDOWS%", dirs.windows);
  replace("%SYSTEM%", dirs.system);
  replace("%CORVANE%", dirs.home);
  replace("%CORVANE_BIN%", dirs.bin);
  replace("%TEMP%", dirs.temp);
  for (const auto& [token, value] : tokens) replace(token, value);
  return out.substr(0, capacity);
}

}  // namespace qzau
