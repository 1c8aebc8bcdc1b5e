#include "common/net/net_settings.h"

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

}  // namespace qznet
