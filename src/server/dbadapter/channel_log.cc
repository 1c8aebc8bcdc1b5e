/*
 * Formats messages into a fixed stack buffer and masks the finished text, so secrets arriving
 * through arguments are covered too, before the system's log writer gets it.
 */
#include "server/dbadapter/channel_log.h"

#include <cstdarg>
#include <cstdio>

#include "server/dbadapter/rdb_sql.h"
#include "server/support/qzlog.h"

namespace qzora {

void SetLogModule(const char* module, const char* extra) { SetMainModuleString(module, extra); }

// The masked text is passed as a "%s" argument, so a percent sign in it is not read as a format
// again.
void LogLine(const char* category, const char* file, int line, const char* format, ...) {
  char msg[QZ_LOG_MESSAGE_BUFFER];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(msg, sizeof msg, format, ap);
  va_end(ap);
  xLOG(category, 1, file, line, 0, "%s", MaskSecretsInText(msg).c_str());
}

// vsnprintf cuts text longer than QZ_LOG_MESSAGE_BUFFER - 1 characters and still terminates it.
void LogPrint(const char* format, ...) {
  char msg[QZ_LOG_MESSAGE_BUFFER];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(msg, sizeof msg, format, ap);
  va_end(ap);
  ::LOGPrint("%s", MaskSecretsInText(msg).c_str());
}

int DebugFlag(const char* name) { return GetDebugFlag(name); }

}  // namespace qzora
