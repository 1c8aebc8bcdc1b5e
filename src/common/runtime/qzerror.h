// The system's numeric result codes (0 success) and their symbolic names.
#pragma once

#include <cstdint>

enum QZErrorCode : std::uint32_t {
#define QZ_ERR(name, number) name = number,
#include "common/runtime/qzerrors.def"
#undef QZ_ERR
};

// Symbolic name of a result code ("QZ_CANNOT_OPEN_FILE"), or "QZ_UNKNOWN_ERROR"
// for a number the table does not hold. The text is static.
const char* QZErrorName(std::uint32_t code);

// True when the table holds the number.
bool QZErrorKnown(std::uint32_t code);
