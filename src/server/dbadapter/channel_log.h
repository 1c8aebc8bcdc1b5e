// Log helpers of the adapter's channel code, over the system's log writer
// (server/support/qzlog.h): the module text, categorised lines, raw text and
// the debug switch files of the program directory. Lines and text are
// written with session keys and password hashes masked (MaskSecretsInText).
#pragma once

#include <cstdint>

namespace qzora {

// Prefix of every line: the module name and the extra text ("qzoraexe
// publicpipe").
void SetLogModule(const char* module, const char* extra);
void LogLine(const char* category, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// Text appended to the log unchanged.
void LogPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
// 1 while a switch file of that name exists in the program directory.
int DebugFlag(const char* name);

}  // namespace qzora

#define ORA_ERR(...) ::qzora::LogLine("ERR", __FILE__, __LINE__, __VA_ARGS__)
#define ORA_INFO(...) ::qzora::LogLine("INFO", __FILE__, __LINE__, __VA_ARGS__)
#define ORA_DBG(on, ...)                                                \
  do {                                                                  \
    if (on) ::qzora::LogLine("DBG", __FILE__, __LINE__, __VA_ARGS__); \
  } while (0)
