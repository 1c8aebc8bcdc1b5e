// Helpers of the administration of running instances.
#include "server/engine/instance/wadmin_ut.h"

#include <sys/stat.h>

#include <cstdio>

#include "server/support/settings.h"

namespace qzeng::instance {

void ArchivePipeOf(char* szPipe) {
  szPipe[0] = '\0';
  if (GetArchivePipeName(szPipe) != 0) szPipe[0] = '\0';
}

std::string JoinParams(std::initializer_list<std::string> values) {
  std::string out;
  for (const std::string& v : values) {
    if (!out.empty()) out += '\v';
    out += v;
  }
  return out;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace qzeng::instance
