#include "client/autoupdate/file_dispatcher_core.h"

#include <algorithm>

#include "client/autoupdate/au_helpers.h"
#include "client/autoupdate/au_text.h"

namespace qzau {

namespace {

constexpr std::size_t kMaxPath = 259;
constexpr const char* kBackupSuffix = ".vy_temp_backup_module";

std::vector<std::string> Parts(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  parts.push_back(part);
  // Empty parts inside the path (doubled separators) name nothing; the
  // leading ones tell an absolute or network path and stay.
  std::vector<std::string> out;
  bool leading = true;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].empty() && !leading) continue;
    if (!parts[i].empty()) leading = false;
    out.push_back(parts[i]);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

bool PartAcceptable(const std::string& part, bool first) {
  if (part.empty()) return true;
  if (part.back() == '.' || part.back() == ' ') return false;  // also "." and ".."
  std::size_t colon = part.find(':');
  if (colon == std::string::npos) return true;
  // Only a drive letter, "C:", as the first part.
  return first && colon == 1 && part.size() == 2;
}

}  // namespace

bool PathInside(const std::string& path, const std::string& dir, bool ignore_case) {
  if (path.empty() || dir.empty() || path.size() > kMaxPath) return false;
  std::vector<std::string> p = Parts(path);
  std::vector<std::string> d = Parts(dir);
  if (d.empty() || p.size() <= d.size()) return false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (!PartAcceptable(p[i], i == 0)) return false;
  }
  for (std::size_t i = 0; i < d.size(); ++i) {
    bool same = ignore_case ? EqualsNoCase(p[i], d[i]) : p[i] == d[i];
    if (!same) return false;
  }
  return !p.back().empty();
}

FileDispatcherCore::FileDispatcherCore(AuPlatform& platform) : platform_(platform) {}

FileDispatcherCore::~FileDispatcherCore() {
  for (auto& [index, handle] : open_) platform_.CloseOpen(handle);
}

std::string FileDispatcherCore::Allowed(const std::u16string& path) {
  if (path.size() > kMaxPath) return "";
  std::string text = ToUtf8(path);
  std::string home, bin;
  if (!InstalledDirectories(platform_, &home, &bin)) return "";
  bool ignore_case = platform_.PathsIgnoreCase();
  if (PathInside(text, home, ignore_case) || PathInside(text, bin, ignore_case)) return text;
  return "";
}

hresult FileDispatcherCore::RenameOldVersion(const std::u16string& file, std::u16string* old_name) {
  old_name->clear();
  std::string path = Allowed(file);
  if (path.empty() || !platform_.Exists(path)) return kSOk;
  for (unsigned n = 0;; ++n) {
    std::string candidate = path + kBackupSuffix + std::to_string(n);
    if (candidate.size() > kMaxPath) return kSOk;
    if (platform_.Exists(candidate)) continue;
    // One attempt, with the first free name.
    if (platform_.RenameFile(path, candidate)) *old_name = ToUtf16(candidate);
    return kSOk;
  }
}

hresult FileDispatcherCore::RemoveFile(const std::u16string& path) {
  std::string p = Allowed(path);
  return (!p.empty() && platform_.RemovePath(p)) ? kSOk : kSFalse;
}

hresult FileDispatcherCore::FileOpen(const std::u16string& path, std::int32_t* fp) {
  *fp = 0;
  std::string p = Allowed(path);
  if (p.empty()) return kSOk;
  void* handle = platform_.OpenForWrite(p);
  if (handle == nullptr) return kSOk;
  if (next_ <= 0) next_ = 1;  // after 2^31 opens the numbers start again
  while (open_.count(next_) != 0) ++next_;
  *fp = next_++;
  open_[*fp] = handle;
  return kSOk;
}

hresult FileDispatcherCore::FileClose(std::int32_t fp) {
  auto it = open_.find(fp);
  if (it == open_.end()) return kSOk;
  platform_.CloseOpen(it->second);
  open_.erase(it);
  return kSOk;
}

hresult FileDispatcherCore::FileWrite(const std::vector<unsigned char>* content, std::int32_t bytesize,
                                      std::int32_t datacount, std::int32_t fp, std::int32_t* writecnt) {
  if (content == nullptr) return kEInvalidArg;
  *writecnt = 0;
  auto it = open_.find(fp);
  if (it == open_.end() || bytesize <= 0 || datacount <= 0) return kSOk;
  std::size_t items = std::min<std::size_t>(static_cast<std::size_t>(datacount), content->size() / bytesize);
  std::size_t written = platform_.WriteOpen(it->second, content->data(), items * bytesize);
  *writecnt = static_cast<std::int32_t>(written / bytesize);
  return kSOk;
}

hresult FileDispatcherCore::GetAttributes(const std::u16string& path, std::uint32_t* attributes) {
  std::string p = Allowed(path);
  *attributes = p.empty() ? kAttrInvalid : platform_.FileAttributes(p);
  return kSOk;
}

hresult FileDispatcherCore::SetAttributes(const std::u16string& path, std::uint32_t attributes) {
  std::string p = Allowed(path);
  return (!p.empty() && platform_.SetAttributes(p, attributes)) ? kSOk : kSFalse;
}

hresult FileDispatcherCore::RegisterComDll(const std::u16string& path, std::int32_t* registered) {
  *registered = 0;
  try {
    std::string p = Allowed(path);
    if (p.empty()) return kSOk;
    hresult hr = kSOk;
    if (platform_.RegisterComLibrary(p, &hr) == RegisterOutcome::kRegistered) *registered = 1;
  } catch (...) {
    *registered = 0;
  }
  return kSOk;
}

hresult FileDispatcherCore::FileRename(const std::u16string& from, const std::u16string& to) {
  std::string f = Allowed(from);
  std::string t = Allowed(to);
  if (f.empty() || t.empty()) return kRenameFailed;
  return platform_.RenameFile(f, t) ? kSOk : kRenameFailed;
}

}  // namespace qzau
