#include "common/net/net_settings.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace qznet {

namespace {

std::string Trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  std::size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

}  // namespace

std::string BinDir() {
  const char* env = std::getenv("CORVANE");
  std::string dir;
  if (env && *env) {
    dir = env;
  } else {
    char buf[4096];
    if (getcwd(buf, sizeof buf)) dir = buf;
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string ServerIniPath() { return BinDir() + "/server.ini"; }

std::string IniValue(const std::string& file, const std::string& section, const std::string& key,
                     const std::string& def) {
  std::ifstream in(file);
  if (!in) return def;
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t[0] == '[') {
      std::size_t close = t.find(']');
      std::string name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      inSection = strcasecmp(name.c_str(), section.c_str()) == 0;
      continue;
    }
    if (!inSection) continue;
    std::size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    if (strcasecmp(Trim(t.substr(0, eq)).c_str(), key.c_str()) == 0) return Trim(t.substr(eq + 1));
  }
  return def;
}

}  // namespace qznet
