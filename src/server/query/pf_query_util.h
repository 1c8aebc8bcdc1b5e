// Helpers shared by the source files of the process search builder.
#pragma once

#include <strings.h>

#include <cstdint>
#include <string>

#include "common/runtime/qzerror.h"
#include "server/support/qzlog.h"

// Debug switch of the query builders.
inline constexpr const char* kQZSdbutDebugFlag = "_DEBUG_QZSDBUT";

// Logs "code = name" where the failure arises.
#define QZ_LOG_CODE(rc) xERR(__FILE__, __LINE__, "%d = %s\n", static_cast<int>(rc), QZErrorName(rc))

namespace qzquery {

inline bool EqualsNoCase(const char* a, const char* b) { return a != nullptr && b != nullptr && strcasecmp(a, b) == 0; }

inline bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
inline char UpperLetter(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// snprintf into a std::string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qzquery
