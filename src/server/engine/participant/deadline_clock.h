// Clock arithmetic of deadline types: the periodic types (H, D, W, M, Q, A,
// Y, P) and the fixed moment (T), without calendars or process variables.
// Times are UTC texts "YYYY/MM/DD hh:mm:ss" ('-' read as '/'). The hour,
// day and month a type fixes are meant in the process's local time zone, or
// in GMT when gmtBase is set (the scheduler's own jobs).
#pragma once

#include <cstdint>

namespace qzeng::participant {

// True for the letters this clock computes.
bool IsClockDeadlineType(char bDeadlineType);

// The due time of a clock type from szBaseDTime into szOut (20 bytes): the
// first moment at or after the base that the type's value names (for P
// strictly after). 4204 when the base is no time text, 1225 for another
// letter or a moment outside the years 100..9999.
std::uint32_t CalcClockDeadline(char bDeadlineType, bool gmtBase, const char* szBaseDTime, long tDeadline,
                                char* szOut);

// Parses a time text; false when it is none.
bool ParseDTime(const char* szDTime, long long* lpSecs);
// Writes a UTC moment as a time text into a 20-byte buffer.
void FormatDTime(long long secs, char* szOut);

}  // namespace qzeng::participant
