// Date-time texts of the server: UTC moments written "YYYY/MM/DD hh:mm:ss"
// (19 characters; '-' is read in place of '/'). The helpers read, check,
// change and produce such texts; every buffer they write holds at least
// QZ_DTIME_BUFFER bytes. They depend on the process's time zone only where
// they speak of local time.
#pragma once

#include <cstdint>
#include <ctime>

#include "common/runtime/qztypes.h"

constexpr int QZ_DTIME_BUFFER = 20;

// Components of the text's UTC moment: year, month 1-12, weekday 1 (Sunday)
// to 7. 4204 (the output untouched) when the text names no moment.
std::uint32_t suTimeGetYear(const char* szDTime, ULONG* lpulYear);
std::uint32_t suTimeGetMonth(const char* szDTime, ULONG* lpulMonth);
std::uint32_t suTimeGetWeek(const char* szDTime, ULONG* lpulWeek);

// 0 when the text has the form "dddd/dd/dd dd:dd:dd" ('-' allowed for '/'),
// else 4204 (logged). Characters after the 19th are not looked at.
std::uint32_t suIsDTime(const char* szDTime);

// Replaces the given UTC components (-1 keeps one). 1225 (text unchanged)
// when the result is no real moment, such as April 31 or hour 24; 4204 when
// the text names no moment.
std::uint32_t suTimeSetUTCDate(char* szDTime, int iYear, int iMonth, int iDay, int iHour, int iMin, int iSec);
// Replaces the given components of the moment's local time (-1 keeps one)
// and writes the result back in UTC. Codes as suTimeSetUTCDate.
std::uint32_t suTimeSetDate(char* szDTime, int iYear, int iMonth, int iDay, int iHour, int iMin, int iSec);

// Days of the month: 31, 30, 29 or 28 (Gregorian leap years); any other
// month value gives 30.
std::uint32_t suTimeGetLastDayOfMonth(ULONG ulYear, ULONG ulMonth, ULONG* lpulLastDay);

// Moves the text by tTime seconds of UTC. tTime 0 leaves the text exactly as
// it is. A text that names no moment, or a result outside the years
// 100..9999, leaves the empty text and gives 4204.
std::uint32_t suTimePlus(char* szDTime, time_t tTime);
std::uint32_t suTimeMinus(char* szDTime, time_t tTime);

// The server's local time of a UTC text, in the same form. 4204 and the
// empty text when the text names no moment.
std::uint32_t suChangeToLocalTime(const char* szGMTDTime, char* szLocalDTime);

// The current time as a UTC text.
std::uint32_t suGetServerTime(char* szDTime);
