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

// True for the codes of a database session that was lost in the middle of
// a request (the adapter or the database went away): the DB channel reset
// or closed (errno 104 or 32 as the channel gives them; 1101), no session
// or none to be had (5805, 1298, 5770), the database's connection ended
// (5780; 23113 and 23114 unmapped), the database not reachable (32541), a
// transaction that could not begin (5701), the adapter failing (9500).
// The caller's view, wider than the adapter's own QZIsLostConnection
// (qzerror_move.h: 5780 and 5707, the codes on which a slot is logged in
// again and a call rerun); 5707 is not here, as the adapter also answers it
// for a failure it has no code for.
bool QZIsLostDatabaseCode(std::uint32_t code);
