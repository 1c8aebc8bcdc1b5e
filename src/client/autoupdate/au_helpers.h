// Small shared helpers of the control library: attribute values out of one
// text line, folder creation, registry reads by root name, the account
// control policy, the elevation moniker text, and the control's directories
// with the path macros that name them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "client/autoupdate/au_platform.h"

namespace qzau {

// Attribute values of one line, such as MODULE NAME="x.dll" SIZE="10".
class CTagParser {
 public:
  explicit CTagParser(const char* text);
  ~CTagParser();
  CTagParser(const CTagParser&) = delete;
  CTagParser& operator=(const CTagParser&) = delete;

  // The text between the double quotes after the first "=" that follows the
  // first match of name (case-sensitive) that starts the text or follows a
  // character that is not a letter; at most 259 characters. Leaves *value
  // unchanged when nothing is found or an argument is missing.
  void GetAttribute(const char* name, std::string* value) const;

 private:
  std::optional<std::string> text_;  // the owned copy; none for a null line
};

// 0 when the path exists; otherwise creates each missing folder of every
// prefix that ends before a "/" or "\" (after the first character) and the
// whole path; 0 when the last creation succeeded, else -1.
int MakeDirectories(AuPlatform& platform, const std::string& path);
// The folders of a file path (up to its last "\", 259 characters at most);
// a path without "\" makes nothing. Always 0.
int MakeParentDirectories(AuPlatform& platform, const std::string& file_path);

// Reads a text value by root name ("HKCR", "HKLM", "HKCC", "HKCU", "HKUR"):
// an empty value name reads the default value; at most capacity - 1
// characters are kept. Leaves *buffer unchanged when the root name is
// unknown or the key or value is missing.
void ReadRegistryString(AuRegistry& registry, const std::string& root_name, const std::string& key,
                        const std::string& value_name, std::size_t capacity, std::string* buffer);
// The root of a root name; false for an unknown name.
bool RegRootFromName(const std::string& name, RegRoot* root);

// Account control: *enabled 1 when HKLM policy "EnableLUA" is a non-zero
// DWORD. The registry result of the read (0 on success).
long IsUacEnabled(AuRegistry& registry, int* enabled);
inline constexpr const char* kPolicyKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";

// "Elevation:Administrator!new:" and the class identifier in registry form.
std::u16string ElevationMonikerText(const Guid& clsid);
inline constexpr std::size_t kMonikerMax = 299;

// The client installation's registry key and its values.
inline constexpr const char* kClientKey = "SOFTWARE\\Pellavine\\Corvane";
inline constexpr const char* kClientInstallKey = "SOFTWARE\\Pellavine\\Corvane\\6.0\\Install";
// The sites whose pages the controls act for (written at installation).
inline constexpr const char* kAllowedSitesValue = "AllowedSites";

// The five directories of the control.
struct ClientDirectories {
  std::string windows, system, home, bin, temp;
  bool installed = false;  // the registry gave a home directory
};
// Windows, system and temporary directories from the system; home from
// "InstallDir" (the client key, else its 6.0\Install key) and bin from
// "BinDir" of the key that gave it (home\bin when empty); both the
// temporary directory when no home was found. Values cut at 259 characters.
ClientDirectories DetermineDirectories(AuPlatform& platform);
// Only the home and binary directories the registry names (the file
// dispatcher's own reading; no temporary fallback): false when not installed.
bool InstalledDirectories(AuPlatform& platform, std::string* home, std::string* bin);

// Replaces "%WINDOWS%", "%SYSTEM%", "%CORVANE%", "%CORVANE_BIN%", "%TEMP%"
// and then the tokens in ascending order: each at its first occurrence,
// together with the one character after it; the result cut to capacity.
std::string ExpandMacros(const std::string& text, const ClientDirectories& dirs,
                         const std::map<std::string, std::string>& tokens, std::size_t capacity);

}  // namespace qzau
