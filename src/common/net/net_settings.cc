#include "common/net/net_settings.h"

#include <cctype>
#include <cstdint>

#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"

namespace qznet {

std::string BinDir() { return GetBinDir(); }

std::string ServerIniPath() { return GetServerIniPath(); }

std::string IniValue(const std::string& file, const std::string& section, const std::string& key,
                     const std::string& def) {
  char buf[1024];
  jzGetPrivateProfileString(section.c_str(), key.c_str(), def.c_str(), buf, sizeof buf,
                            file.c_str());
  return buf;
}

std::uint64_t NumberSetting(const char* text, std::uint64_t def, std::uint64_t lo, std::uint64_t hi) {
  const char* p = text != nullptr ? text : "";
  while (*p == ' ' || *p == '\t') ++p;
  if (!std::isdigit(static_cast<unsigned char>(*p))) return def;
  std::uint64_t value = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    // Past the upper end the digits no longer matter.
    if (value <= hi && value < UINT64_MAX / 10) value = value * 10 + static_cast<std::uint64_t>(*p - '0');
  }
  while (*p == ' ' || *p == '\t') ++p;
  if (*p != '\0') return def;
  if (value < lo) return lo;
  if (value > hi) return hi;
  return value;
}

std::uint64_t IniNumber(const std::string& file, const std::string& section, const std::string& key,
                        std::uint64_t def, std::uint64_t lo, std::uint64_t hi) {
  return NumberSetting(IniValue(file, section, key, "").c_str(), def, lo, hi);
}

}  // namespace qznet
