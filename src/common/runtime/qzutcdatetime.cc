#include "common/runtime/qzutcdatetime.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date (any month/day carry
// already applied: month 1..12).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Seconds of 0100-01-01 00:00:00 and 9999-12-31 23:59:59 UTC: the moments a
// date value can hold.
constexpr long long kFirstSecond = -59011459200LL;
constexpr long long kLastSecond = 253402300799LL;

// UTC fields of a time_t as a standard-convention tm; false when it cannot
// be broken down.
bool UtcFields(time_t t, struct tm& out) {
  std::memset(&out, 0, sizeof out);
  return gmtime_r(&t, &out) != nullptr;
}

// mktimeUTC without the ambiguity of -1: false when the fields name no
// moment in the years 100..9999.
bool SecondsFromUtcFields(struct tm& fields, long long& seconds) {
  long long year = static_cast<long long>(fields.tm_year) + 1900;
  long long mon = fields.tm_mon;
  year += mon / 12;
  mon %= 12;
  if (mon < 0) {
    mon += 12;
    --year;
  }
  if (year < 100 || year > 9999) return false;
  const long long days =
      DaysFromCivil(year, static_cast<unsigned>(mon + 1), 1) + static_cast<long long>(fields.tm_mday) - 1;
  const long long secs = ((days * 24 + fields.tm_hour) * 60 + fields.tm_min) * 60 + fields.tm_sec;
  if (secs < kFirstSecond || secs > kLastSecond) return false;
  struct tm norm;
  if (!UtcFields(static_cast<time_t>(secs), norm)) return false;
  fields = norm;
  seconds = secs;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// CUTCOleDateTimeSpan

double CUTCOleDateTimeSpan::GetTotalSeconds() const { return static_cast<double>(RoundedSeconds()); }

// ---------------------------------------------------------------------------
// CUTCOleDateTime

time_t CUTCOleDateTime::mktimeUTC(struct tm* ptm) {
  if (ptm == nullptr) return static_cast<time_t>(-1);
  long long secs = 0;
  if (!SecondsFromUtcFields(*ptm, secs)) return static_cast<time_t>(-1);
  return static_cast<time_t>(secs);
}

int CUTCOleDateTime::ParseUTCDateTime(const char* lpszDate, long, long) {
  int f[6] = {0, 0, 0, 0, 0, 0};
  if (lpszDate != nullptr) {
    const char* pattern = std::strchr(lpszDate, '/') != nullptr ? "%d/%d/%d %d:%d:%d" : "%d-%d-%d %d:%d:%d";
    std::sscanf(lpszDate, pattern, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]);
  }
  struct tm fields;
  std::memset(&fields, 0, sizeof fields);
  fields.tm_year = f[0] - 1900;
  fields.tm_mon = f[1] - 1;
  fields.tm_mday = f[2];
  fields.tm_hour = f[3];
  fields.tm_min = f[4];
  fields.tm_sec = f[5];

  long long secs = 0;
  if (f[0] < 100 || f[0] > 9999 || !SecondsFromUtcFields(fields, secs)) {
    // No moment that a date can hold: keep the old value, mark it invalid.
    m_status = invalid;
    return 1;
  }
  CQZOleDateTime::operator=(static_cast<time_t>(secs));
  return 1;
}

bool ConvertLocalToGMT(CUTCOleDateTime dt, struct tm& out) {
  if (dt.GetStatus() != CQZOleDateTime::valid) return false;
  struct tm local;
  std::memset(&local, 0, sizeof local);
  if (!_AfxTmFromOleDate(dt.m_dt, local)) return false;
  _AfxTmConvertToStandardFormat(local);
  // Let the C library decide whether daylight saving applies, so zones with
  // any offset (half hours, non-hour daylight shifts) convert exactly.
  local.tm_isdst = -1;
  local.tm_wday = -1;
  const time_t t = mktime(&local);
  // mktime answers -1 both for failure and for 1969-12-31 23:59:59 UTC; an
  // unchanged weekday marks the failure.
  if (t == static_cast<time_t>(-1) && local.tm_wday == -1) return false;
  struct tm utc;
  if (!UtcFields(t, utc)) return false;
  out = utc;
  return true;
}

int CUTCOleDateTime::UTCField(int (*pick)(const struct tm&)) const {
  struct tm utc;
  if (!ConvertLocalToGMT(*this, utc)) return -1;
  _AfxTmConvertToInternalFormat(utc);
  return pick(utc);
}

int CUTCOleDateTime::GetUTCYear() const {
  return UTCField([](const struct tm& t) { return t.tm_year; });
}
int CUTCOleDateTime::GetUTCMonth() const {
  return UTCField([](const struct tm& t) { return t.tm_mon; });
}
int CUTCOleDateTime::GetUTCDay() const {
  return UTCField([](const struct tm& t) { return t.tm_mday; });
}
int CUTCOleDateTime::GetUTCHour() const {
  return UTCField([](const struct tm& t) { return t.tm_hour; });
}
int CUTCOleDateTime::GetUTCMinute() const {
  return UTCField([](const struct tm& t) { return t.tm_min; });
}
int CUTCOleDateTime::GetUTCSecond() const {
  return UTCField([](const struct tm& t) { return t.tm_sec; });
}
int CUTCOleDateTime::GetUTCDayOfWeek() const {
  return UTCField([](const struct tm& t) { return t.tm_wday; });
}
int CUTCOleDateTime::GetUTCDayOfYear() const {
  return UTCField([](const struct tm& t) { return t.tm_yday; });
}

CQZString CUTCOleDateTime::FormatUTC(const char* pszFormat) const {
  struct tm utc;
  if (pszFormat == nullptr || !ConvertLocalToGMT(*this, utc)) return CQZString("");
  char buf[128];
  if (strftime(buf, sizeof buf, pszFormat, &utc) == 0) buf[0] = '\0';
  return CQZString(buf);
}

CQZString CUTCOleDateTime::FormatUTC(long, long) const { return FormatUTC("%Y/%m/%d %H:%M:%S"); }

CQZString CUTCOleDateTime::FormatUTC(unsigned int) const { return CQZString(""); }
