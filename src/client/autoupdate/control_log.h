// The control log: "qzau.log" in the temporary directory receives the
// control's trace lines when, and only when, the user has created the file
// and it may be written. Every call decides afresh (creating or removing
// the file switches the log at once) and never creates the file. A record is
// written in two calls: the prefix "%d %s(%d): " (process id, source file,
// line) and the message, which ends with a line feed; the writer adds
// nothing. Passwords and PINs are never passed to it.
#pragma once

#include <cstdarg>
#include <string>

#include "client/autoupdate/au_platform.h"

namespace qzau {

// The platform whose temporary directory and files the log uses (set once
// by the library's start-up or a test); without one nothing is written.
void SetControlLogPlatform(AuPlatform* platform);
AuPlatform* ControlLogPlatform();

// The log's path: the temporary directory followed by "qzau.log"; "" when
// that would exceed 259 characters.
std::string ControlLogPath(AuPlatform& platform);

// Appends the formatted text when the log exists and is writable; 0, or the
// failing access result (-1). Never fails its caller.
int WriteControlLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
int WriteControlLogV(AuPlatform& platform, const char* format, va_list args);

// The process id for the record prefix.
int ControlLogProcessId();
// The file name part of a source path.
const char* ControlLogSourceName(const char* path);

}  // namespace qzau

// One record: the prefix, then the message (ending with "\n").
#define QZAU_LOG(...)                                                                                      \
  do {                                                                                                     \
    ::qzau::WriteControlLog("%d %s(%d): ", ::qzau::ControlLogProcessId(),                                  \
                            ::qzau::ControlLogSourceName(__FILE__), __LINE__);                             \
    ::qzau::WriteControlLog(__VA_ARGS__);                                                                  \
  } while (0)
