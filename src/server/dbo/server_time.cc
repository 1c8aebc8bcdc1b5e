/*
 * Converts between date-time texts and seconds since 1970 with its own Gregorian calendar
 * arithmetic, and builds the checks and changes of such texts on that. A text enters through
 * ParseUtc, is handled as seconds or as Fields, and leaves through Write. The C library's zone
 * rules come in only for local time, in suTimeSetDate and suChangeToLocalTime. Apart from the zone
 * settings the functions share no state, and failures are logged by NotAMoment or Impossible,
 * which also supply the code to return.
 */
#include "server/dbo/server_time.h"

#include <cstdio>
#include <cstring>

#include "common/runtime/qzerror.h"
#include "server/dbo/server_util.h"
#include "server/support/qzlog.h"

namespace {

constexpr long long kSecondsPerDay = 86400;

// Days since 1970-01-01 of a Gregorian date (month 1-12).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  // Years are counted from March, so that a leap day is the last day of its year. For 1970-01-01
  // this gives y 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2 ? 1 : 0;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // March counts as month 0 and February as 11; (153 * k + 2) / 5 is the number of days before
  // month k, for example 31 for April and 61 for May.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

struct Fields {
  int year, month, day, hour, min, sec, wday;  // wday 0 = Sunday
};

// The inverse of DaysFromCivil, with the time of day and the weekday added.
Fields FieldsFromSeconds(long long secs) {
  long long days = secs / kSecondsPerDay;
  long long rem = secs % kSecondsPerDay;
  // Division truncates toward zero, so moments before 1970 need a step back: -1 gives rem 86399
  // and day -1, which is 1969/12/31 23:59:59.
  if (rem < 0) {
    rem += kSecondsPerDay;
    --days;
  }
  Fields f;
  f.hour = static_cast<int>(rem / 3600);
  f.min = static_cast<int>(rem / 60 % 60);
  f.sec = static_cast<int>(rem % 60);
  // The remainder lies in -6..6, and adding 11 makes it positive; day 0 gives 11 % 7 = 4,
  // Thursday.
  f.wday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  const long long z = days + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out of the day count before dividing by 365, so that the last day of a
  // leap year does not slip into the next year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  f.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  f.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  f.year = static_cast<int>(static_cast<long long>(yoe) + era * 400 + (f.month <= 2 ? 1 : 0));
  return f;
}

// Four digits are the most a year may take, or Write would not fit its 19 characters.
bool InRange(long long secs) {
  const int y = FieldsFromSeconds(secs).year;
  return y >= 100 && y <= 9999;
}

// Reads a UTC text the way the date classes do: "Y/M/D h:m:s" or with '-',
// missing fields 0, fields beyond their range carried into the next ones.
bool ParseUtc(const char* text, long long* secs) {
  if (text == nullptr) return false;
  int f[6] = {0, 0, 0, 0, 0, 0};
  const char* pattern = std::strchr(text, '/') != nullptr ? "%d/%d/%d %d:%d:%d" : "%d-%d-%d %d:%d:%d";
  // The number of fields read is not checked, since unread ones keep their 0. "2024" alone has
  // month 0 and day 0 and so becomes 2023/11/30 00:00:00.
  std::sscanf(text, pattern, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]);
  // Text without a leading number leaves the year 0 and is refused here.
  if (f[0] < 100 || f[0] > 9999) return false;
  long long y = f[0];
  long long m0 = static_cast<long long>(f[1]) - 1;  // months from January
  // Month 14 gives m0 13, hence February of the next year; month 0 gives m0 -1, hence December of
  // the year before.
  y += m0 >= 0 ? m0 / 12 : -((11 - m0) / 12);
  m0 = ((m0 % 12) + 12) % 12;
  // Counting on from the first of the month carries excess days: April 31 becomes May 1.
  const long long days = DaysFromCivil(y, static_cast<unsigned>(m0 + 1), 1) + f[2] - 1;
  *secs = days * kSecondsPerDay + static_cast<long long>(f[3]) * 3600 + static_cast<long long>(f[4]) * 60 + f[5];
  // The carrying can push a year out of range after the first check, so the result is tested
  // again; *secs is set even when this fails.
  return InRange(*secs);
}

void Write(char* out, const Fields& f) {
  std::snprintf(out, QZ_DTIME_BUFFER, "%04d/%02d/%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hour, f.min, f.sec);
}

int LastDay(int year, int month) {
  ULONG last = 30;
  suTimeGetLastDayOfMonth(static_cast<ULONG>(year), static_cast<ULONG>(month), &last);
  return static_cast<int>(last);
}

// Whether the fields name a real moment of the years 100..9999.
bool RealMoment(const Fields& f) {
  return f.year >= 100 && f.year <= 9999 && f.month >= 1 && f.month <= 12 && f.day >= 1 &&
         f.day <= LastDay(f.year, f.month) && f.hour >= 0 && f.hour <= 23 && f.min >= 0 && f.min <= 59 &&
         f.sec >= 0 && f.sec <= 59;
}

std::uint32_t NotAMoment(const char* text) {
  xERR(__FILE__, __LINE__, "szDTime = '%.19s'\n", text != nullptr ? text : "");
  xERR(__FILE__, __LINE__, "%d = %s\n", QZ_ERROR_TYPE_MISMATCH, "QZ_ERROR_TYPE_MISMATCH");
  return QZ_ERROR_TYPE_MISMATCH;
}

std::uint32_t Impossible(const Fields& f) {
  xERR(__FILE__, __LINE__, "No such moment: %d/%d/%d %d:%d:%d\n", f.year, f.month, f.day, f.hour, f.min, f.sec);
  xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INVALID_VALUE, "QZ_INVALID_VALUE");
  return QZ_INVALID_VALUE;
}

// -1 stands for "not given", so it can't be passed as a value.
void Keep(int value, int& field) {
  if (value != -1) field = value;
}

// The fields given (not -1) replace those of the moment.
void KeepGiven(Fields& f, int iYear, int iMonth, int iDay, int iHour, int iMin, int iSec) {
  Keep(iYear, f.year);
  Keep(iMonth, f.month);
  Keep(iDay, f.day);
  Keep(iHour, f.hour);
  Keep(iMin, f.min);
  Keep(iSec, f.sec);
}

std::uint32_t Move(char* szDTime, long long delta) {
  if (delta == 0) return 0;
  long long secs = 0;
  if (!ParseUtc(szDTime, &secs)) {
    szDTime[0] = '\0';
    return NotAMoment(szDTime);
  }
  secs += delta;
  if (!InRange(secs)) {
    szDTime[0] = '\0';
    return QZ_ERROR_TYPE_MISMATCH;
  }
  // The whole text is rewritten, so one read with '-' comes back with '/'.
  Write(szDTime, FieldsFromSeconds(secs));
  return 0;
}

}  // namespace

std::uint32_t suTimeGetYear(const char* szDTime, ULONG* lpulYear) {
  long long secs = 0;
  if (!ParseUtc(szDTime, &secs)) return NotAMoment(szDTime);
  *lpulYear = static_cast<ULONG>(FieldsFromSeconds(secs).year);
  return 0;
}

std::uint32_t suTimeGetMonth(const char* szDTime, ULONG* lpulMonth) {
  long long secs = 0;
  if (!ParseUtc(szDTime, &secs)) return NotAMoment(szDTime);
  *lpulMonth = static_cast<ULONG>(FieldsFromSeconds(secs).month);
  return 0;
}

std::uint32_t suTimeGetWeek(const char* szDTime, ULONG* lpulWeek) {
  long long secs = 0;
  if (!ParseUtc(szDTime, &secs)) return NotAMoment(szDTime);
  *lpulWeek = static_cast<ULONG>(FieldsFromSeconds(secs).wday + 1);
  return 0;
}

// Checks the form only: "2024/99/99 99:99:99" passes, and ParseUtc would carry its fields.
std::uint32_t suIsDTime(const char* szDTime) {
  char copy[QZ_DTIME_BUFFER] = "";
  size_t n = 0;
  for (; szDTime != nullptr && n < 19 && szDTime[n] != '\0'; ++n) copy[n] = szDTime[n] == '-' ? '/' : szDTime[n];
  copy[n] = '\0';
  bool ok = n == 19;
  for (size_t i = 0; ok && i < 19; ++i) {
    const char c = copy[i];
    switch (i) {
      case 4:
      case 7:
        ok = c == '/';
        break;
      case 10:
        ok = c == ' ';
        break;
      case 13:
      case 16:
        ok = c == ':';
        break;
      default:
        ok = c >= '0' && c <= '9';
    }
  }
  if (ok) return 0;
  xERR(__FILE__, __LINE__, "szDTime = '%s'\n", copy);
  xERR(__FILE__, __LINE__, "%d = %s\n", QZ_ERROR_TYPE_MISMATCH, "QZ_ERROR_TYPE_MISMATCH");
  return QZ_ERROR_TYPE_MISMATCH;
}

std::uint32_t suTimeSetUTCDate(char* szDTime, int iYear, int iMonth, int iDay, int iHour, int iMin, int iSec) {
  long long secs = 0;
  if (!ParseUtc(szDTime, &secs)) return NotAMoment(szDTime);
  Fields f = FieldsFromSeconds(secs);
  KeepGiven(f, iYear, iMonth, iDay, iHour, iMin, iSec);
  // The combined fields are judged, not only the given ones: month 2 set on 2024/01/31 is refused
  // and not carried into March.
  if (!RealMoment(f)) return Impossible(f);
  Write(szDTime, f);
  return 0;
}

std::uint32_t suTimeSetDate(char* szDTime, int iYear, int iMonth, int iDay, int iHour, int iMin, int iSec) {
  long long secs = 0;
  if (!ParseUtc(szDTime, &secs)) return NotAMoment(szDTime);
  const time_t t = static_cast<time_t>(secs);
  struct tm local;
  if (localtime_r(&t, &local) == nullptr) return NotAMoment(szDTime);
  Fields f{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, 0};
  KeepGiven(f, iYear, iMonth, iDay, iHour, iMin, iSec);
  // Must come before mktime, which would quietly turn April 31 into May 1.
  if (!RealMoment(f)) return Impossible(f);
  struct tm want;
  std::memset(&want, 0, sizeof want);
  want.tm_year = f.year - 1900;
  want.tm_mon = f.month - 1;
  want.tm_mday = f.day;
  want.tm_hour = f.hour;
  want.tm_min = f.min;
  want.tm_sec = f.sec;
  // Lets mktime find out from the zone rules whether daylight saving applies at the new local
  // time.
  want.tm_isdst = -1;
  // mktime returns -1 both on failure and for 1969/12/31 23:59:59 UTC. Success sets the weekday to
  // 0..6, so a weekday still at -1 marks the failure.
  want.tm_wday = -1;
  const time_t u = mktime(&want);
  if (u == static_cast<time_t>(-1) && want.tm_wday == -1) return Impossible(f);
  // A local year within the limits can still fall outside them in UTC, at the very first or last
  // hours.
  if (!InRange(static_cast<long long>(u))) return Impossible(f);
  Write(szDTime, FieldsFromSeconds(static_cast<long long>(u)));
  return 0;
}

std::uint32_t suTimeGetLastDayOfMonth(ULONG ulYear, ULONG ulMonth, ULONG* lpulLastDay) {
  switch (ulMonth) {
    case 1:
    case 3:
    case 5:
    case 7:
    case 8:
    case 10:
    case 12:
      *lpulLastDay = 31;
      break;
    // The century rule makes 2000 a leap year and 1900 a common one.
    case 2:
      *lpulLastDay = (ulYear % 4 == 0 && (ulYear % 100 != 0 || ulYear % 400 == 0)) ? 29 : 28;
      break;
    default:
      *lpulLastDay = 30;
  }
  return 0;
}

std::uint32_t suTimePlus(char* szDTime, time_t tTime) { return Move(szDTime, static_cast<long long>(tTime)); }

std::uint32_t suTimeMinus(char* szDTime, time_t tTime) { return Move(szDTime, -static_cast<long long>(tTime)); }

std::uint32_t suChangeToLocalTime(const char* szGMTDTime, char* szLocalDTime) {
  long long secs = 0;
  if (!ParseUtc(szGMTDTime, &secs)) {
    // Clears the output so that a caller who ignores the code does not show an old text.
    szLocalDTime[0] = '\0';
    return NotAMoment(szGMTDTime);
  }
  const time_t t = static_cast<time_t>(secs);
  struct tm local;
  if (localtime_r(&t, &local) == nullptr) {
    szLocalDTime[0] = '\0';
    return NotAMoment(szGMTDTime);
  }
  Fields f{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, 0};
  Write(szLocalDTime, f);
  return 0;
}

std::uint32_t suGetServerTime(char* szDTime) {
  Write(szDTime, FieldsFromSeconds(static_cast<long long>(std::time(nullptr))));
  if (g_uwEngDBG) xDBG(g_uwEngDBG, __FILE__, __LINE__, "SvrTime(GMT) = '%s'\n", szDTime);
  return 0;
}
