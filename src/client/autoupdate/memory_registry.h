// A registry held in memory: the tests' registry, and the one the Linux
// platform gives. Keys and value names compare without regard to case and
// keep the spelling they were created with.
#pragma once

#include <map>
#include <string>

#include "client/autoupdate/au_platform.h"

namespace qzau {

class MemoryRegistry : public AuRegistry {
 public:
  long ReadValue(RegRoot root, const std::string& key, const std::string& name, RegValue* out) override;
  long CreateKey(RegRoot root, const std::string& key) override;
  long SetValue(RegRoot root, const std::string& key, const std::string& name, const RegValue& value) override;
  long DeleteTree(RegRoot root, const std::string& key) override;
  bool KeyExists(RegRoot root, const std::string& key) override;

  // Every key and value of a root, one line each in key order:
  //   HKCR\<key>                      (a key)
  //   HKCR\<key> @ = "text"           (the default value)
  //   HKCR\<key> Name = dword:1       (a named number)
  std::string Dump(RegRoot root) const;

 private:
  struct Value {
    std::string name;
    RegValue value;
  };
  struct Key {
    std::string path;                    // as created
    std::map<std::string, Value> values;  // by folded name
  };
  static std::string Fold(RegRoot root, const std::string& key);
  std::map<std::string, Key> keys_;  // by root and folded path
};

// "HKCR", "HKLM", "HKCC", "HKCU", "HKUR".
const char* RegRootName(RegRoot root);

}  // namespace qzau
