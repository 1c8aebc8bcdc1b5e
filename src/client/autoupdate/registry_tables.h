// The registry entries the two libraries write when they register
// themselves (below HKEY_CLASSES_ROOT), as data: the file dispatcher's class
// script 103 and application-identifier script 202, the controls' class
// scripts 102 and 104 and application-identifier script 203. "%MODULE%"
// stands for the library's full path. Applying a script creates its keys
// and values, replacing the keys marked so as a whole; removing it deletes
// the keys it owns with everything below them and never the parents CLSID
// and AppID.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "client/autoupdate/au_platform.h"

namespace qzau {

struct RegEntry {
  enum class Kind { kKey, kString, kDword };
  const char* key;
  const char* name;  // "" the default value (unused for kKey)
  Kind kind;
  const char* data;   // text; for kDword its decimal value
  bool replace;       // the key is removed before it is written
};

struct RegScript {
  int id;
  std::span<const RegEntry> entries;
};

RegScript FileDispatcherClassScript();   // 103
RegScript FileDispatcherAppIdScript();   // 202
RegScript AutoUpdateControlScript();     // 102
RegScript BrowseDownloadControlScript();  // 104
RegScript ControlAppIdScript();           // 203

// The entries as text, one line each, in the dump form of MemoryRegistry
// ("HKCR\<key>", "HKCR\<key> @ = \"text\"", "HKCR\<key> Name = dword:1"),
// %MODULE% replaced.
std::string RenderScript(const RegScript& script, const std::string& module_path);

// Writes the script's entries; the first failing registry result, or 0.
long ApplyScript(AuRegistry& registry, const RegScript& script, const std::string& module_path);
// Removes the keys the script owns; a key already gone is no failure.
long RemoveScript(AuRegistry& registry, const RegScript& script);
// The keys a script owns: the first part of each key, or the first two
// below CLSID and AppID.
std::vector<std::string> OwnedKeys(const RegScript& script);

}  // namespace qzau
