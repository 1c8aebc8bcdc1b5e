#include "server/dbadapter/adapter_log.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "server/dbadapter/rdb_sql.h"

int RdbLogLine(const char* category, const char* file, int line, ULONG procid, const char* format, ...) {
  if (format == nullptr) return 0;
  std::string text;
  try {
    va_list ap;
    va_start(ap, format);
    va_list copy;
    va_copy(copy, ap);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n > 0) {
      std::vector<char> buf(static_cast<std::size_t>(n) + 1);
      std::vsnprintf(buf.data(), buf.size(), format, ap);
      text = MaskSecretsInText(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    }
    va_end(ap);
  } catch (...) {
    return 0;  // logging never fails its caller
  }
  return xLOG(category, 1, file, line, procid, "%s", text.c_str());
}
