#include "client/autoupdate/memory_registry.h"

#include "client/autoupdate/au_text.h"

namespace qzau {

const char* RegRootName(RegRoot root) {
  switch (root) {
    case RegRoot::kClassesRoot: return "HKCR";
    case RegRoot::kLocalMachine: return "HKLM";
    case RegRoot::kCurrentConfig: return "HKCC";
    case RegRoot::kCurrentUser: return "HKCU";
    case RegRoot::kUsers: return "HKUR";
  }
  return "";
}

std::string MemoryRegistry::Fold(RegRoot root, const std::string& key) {
  return std::string(RegRootName(root)) + "\\" + LowerAscii(key);
}

long MemoryRegistry::ReadValue(RegRoot root, const std::string& key, const std::string& name, RegValue* out) {
  auto k = keys_.find(Fold(root, key));
  if (k == keys_.end()) return kRegNotFound;
  auto v = k->second.values.find(LowerAscii(name));
  if (v == k->second.values.end()) return kRegNotFound;
  *out = v->second.value;
  return kRegOk;
}

long MemoryRegistry::CreateKey(RegRoot root, const std::string& key) {
  if (key.empty()) return kRegOk;
  // The parents first, as the registry keeps them.
  std::size_t pos = 0;
  while (true) {
    std::size_t next = key.find('\\', pos);
    std::string part = key.substr(0, next);
    auto& k = keys_[Fold(root, part)];
    if (k.path.empty()) k.path = part;
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  return kRegOk;
}

long MemoryRegistry::SetValue(RegRoot root, const std::string& key, const std::string& name, const RegValue& value) {
  CreateKey(root, key);
  keys_[Fold(root, key)].values[LowerAscii(name)] = Value{name, value};
  return kRegOk;
}

long MemoryRegistry::DeleteTree(RegRoot root, const std::string& key) {
  std::string folded = Fold(root, key);
  auto k = keys_.find(folded);
  if (k == keys_.end()) return kRegNotFound;
  keys_.erase(k);
  std::string below = folded + "\\";
  auto it = keys_.lower_bound(below);
  while (it != keys_.end() && it->first.compare(0, below.size(), below) == 0) it = keys_.erase(it);
  return kRegOk;
}

bool MemoryRegistry::KeyExists(RegRoot root, const std::string& key) { return keys_.count(Fold(root, key)) != 0; }

std::string MemoryRegistry::Dump(RegRoot root) const {
  std::string prefix = std::string(RegRootName(root)) + "\\";
  std::string out;
  for (const auto& [folded, key] : keys_) {
    if (folded.compare(0, prefix.size(), prefix) != 0) continue;
    std::string head = prefix + key.path;
    out += head + "\n";
    for (const auto& [vn, v] : key.values) {
      out += head + " " + (v.name.empty() ? std::string("@") : v.name) + " = ";
      if (v.value.kind == RegValue::Kind::kDword) {
        out += "dword:" + std::to_string(v.value.dword) + "\n";
      } else {
        out += "\"" + v.value.text + "\"\n";
      }
    }
  }
  return out;
}

}  // namespace qzau
