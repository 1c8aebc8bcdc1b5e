/*
 * Converts between calendar fields and a DATE, a double counting days from 1899-12-30 with the
 * time of day as its fraction, and does date and span arithmetic on top. Before that day the
 * fraction still counts forward within the day, so raw DATE values are not linear there; sums,
 * differences and comparisons first go through _AfxDoubleFromDate. Fields are worked out from the
 * stored number on each request. A status travels with every value, and in arithmetic null wins
 * over invalid, which wins over valid.
 */
#include "common/runtime/qzdatetime.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// Days before each month in a common year: entry m-1 is the total before month m, and entry m
// minus entry m-1 is its length. Leap days are added by the users of the table.
const int _afxMonthDays[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

namespace {

// 1899-12-30 counted from 0000-01-01 as absolute day 1.
constexpr long kDaysTo1899 = 693959;
// 1899-12-30 counted in days from 0000-03-01 (day 0).
constexpr long kDaysFrom0301To1899 = 693899;

// The century rule makes 1900 a common year and 2000 a leap year.
bool IsLeapYear(long year) { return (year & 3) == 0 && ((year % 100) != 0 || (year % 400) == 0); }

// Text of strftime with the pattern, or "" when it does not fit 127 chars.
CQZString FormatFields(const char* pattern, const struct tm& fields) {
  if (pattern == nullptr) return CQZString("");
  char buf[128];
  size_t n = strftime(buf, sizeof buf, pattern, &fields);
  // strftime leaves the buffer contents undefined when it returns 0, so the text is emptied
  // explicitly.
  if (n == 0) buf[0] = '\0';
  return CQZString(buf);
}

}  // namespace

// Returns false and leaves the output untouched for fields that name no real date or time.
// 1900-01-01 gives 693500+475-19+4+0+1 = 693961, less 693959 = 2.
bool _AfxOleDateFromTm(unsigned short wYear, unsigned short wMonth, unsigned short wDay,
                       unsigned short wHour, unsigned short wMinute, unsigned short wSecond,
                       DATE& out) {
  if (wYear > 9999 || wMonth < 1 || wMonth > 12) return false;
  const bool leap = IsLeapYear(wYear);
  // The extra day is granted only when the 29th is asked for, so 30 February still fails in a leap
  // year.
  const int monthDays = _afxMonthDays[wMonth] - _afxMonthDays[wMonth - 1] +
                        ((leap && wMonth == 2 && wDay == 29) ? 1 : 0);
  if (wDay < 1 || wDay > monthDays || wHour > 23 || wMinute > 59 || wSecond > 59) return false;

  long n = static_cast<long>(wYear) * 365L + wYear / 4 - wYear / 100 + wYear / 400 +
           _afxMonthDays[wMonth - 1] + wDay;
  // The year/4 terms already count this year's leap day, which has not happened yet in January and
  // February.
  if (wMonth <= 2 && leap) --n;
  n -= kDaysTo1899;

  const double t = (static_cast<long>(wHour) * 3600L + wMinute * 60L + wSecond) / 86400.0;
  // Before the base day the time is subtracted to keep the fraction's size: 1899-12-29 06:00 is
  // day -1 with 0.25, stored as -1.25.
  out = static_cast<double>(n) + (n >= 0 ? t : -t);
  return true;
}

bool _AfxTmFromOleDate(DATE value, struct tm& out) {
  if (!(value <= QZ_MAX_DATE && value >= QZ_MIN_DATE)) return false;  // NaN refused too

  // Half a second is added away from zero so that cutting to whole seconds below rounds to the
  // nearest. Without it a time stored slightly low would show one second less.
  const double d = value > 0 ? value + QZ_HALF_SECOND_DAYS : value - QZ_HALF_SECOND_DAYS;
  const long n = static_cast<long>(d);  // toward zero
  const long a = n + kDaysTo1899;       // absolute day, 0000-01-01 is day 1
  const double ad = std::fabs(d);
  // The fraction is taken from the absolute value, since it means time after midnight for either
  // sign. For 2.75 this gives 64800 seconds, 18:00.
  const long secs = static_cast<long>((ad - std::floor(ad)) * 86400.0);

  // Sunday is 1. Day 2 has a = 693961, and 693960 % 7 + 1 = 2, a Monday.
  out.tm_wday = static_cast<int>((a - 1) % 7) + 1;

  // Proleptic Gregorian year, month and day of the day, counted in 400-year
  // eras starting on 1 March so that the leap day ends each year.
  const long z = n + kDaysFrom0301To1899;
  // Division truncates toward zero, so the offset for negative days turns it into rounding down
  // and keeps doe in its range.
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const long doe = z - era * 146097;                                    // 0..146096
  // The terms take out the leap days so that dividing by 365 gives whole years. For day 2, z is
  // 693901, era 4 and doe 109513, which gives yoe 299 and doyFromMarch 306.
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // 0..399
  const long doyFromMarch = doe - (365 * yoe + yoe / 4 - yoe / 100);    // 0..365
  // Five months from March have 153 days, which makes month starts a linear formula. Day 306 gives
  // mp 10 and day 1, so the month is January.
  const long mp = (5 * doyFromMarch + 2) / 153;                          // 0..11, March first
  const long day = doyFromMarch - (153 * mp + 2) / 5 + 1;
  const long month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the year that began in March, so they belong to the next calendar
  // year: 299+1600+1 = 1900.
  const long year = yoe + era * 400 + (month <= 2 ? 1 : 0);

  long yday = _afxMonthDays[month - 1] + day;
  if (month > 2 && IsLeapYear(year)) ++yday;

  // The fields hold the full year and count month, weekday and day of year from 1, unlike the C
  // library's struct tm. They must be converted before strftime sees them.
  out.tm_year = static_cast<int>(year);
  out.tm_mon = static_cast<int>(month);
  out.tm_mday = static_cast<int>(day);
  out.tm_yday = static_cast<int>(yday);
  out.tm_hour = static_cast<int>(secs / 3600);
  out.tm_min = static_cast<int>((secs / 60) % 60);
  out.tm_sec = static_cast<int>(secs % 60);
  return true;
}

// Shifts to the C library's bases. It must run exactly once on a set of fields, as a second run
// would shift them again.
void _AfxTmConvertToStandardFormat(struct tm& t) {
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  t.tm_wday -= 1;
  t.tm_yday -= 1;
}

void _AfxTmConvertToInternalFormat(struct tm& t) {
  t.tm_year += 1900;
  t.tm_mon += 1;
  t.tm_wday += 1;
  t.tm_yday += 1;
}

// Gives a linear count of days: -1.25 (06:00 on the day before the base) becomes -1 + 0.25 =
// -0.75, really three quarters of a day before the base.
double _AfxDoubleFromDate(DATE value) {
  if (value >= 0) return value;
  const double c = std::ceil(value);
  return c - (value - c);
}

// The inverse: -0.75 has floor -1 and becomes -1 - 0.25 = -1.25.
DATE _AfxDateFromDouble(double value) {
  if (value >= 0) return value;
  const double f = std::floor(value);
  return f + (f - value);
}

// ---------------------------------------------------------------------------
// CQZOleDateTime

CQZOleDateTime& CQZOleDateTime::operator=(double dtSrc) {
  m_dt = dtSrc;
  m_status = valid;
  return *this;
}

CQZOleDateTime& CQZOleDateTime::operator=(const time_t& timeSrc) {
  struct tm local;
  std::memset(&local, 0, sizeof local);
  // Set first so that each early return leaves the object invalid; the old number stays in m_dt.
  // The fields are local time, not UTC.
  m_status = invalid;
  if (localtime_r(&timeSrc, &local) == nullptr) return *this;
  const long year = static_cast<long>(local.tm_year) + 1900;
  if (year < 0 || year > 9999) return *this;
  DATE v;
  if (_AfxOleDateFromTm(static_cast<unsigned short>(year), static_cast<unsigned short>(local.tm_mon + 1),
                        static_cast<unsigned short>(local.tm_mday), static_cast<unsigned short>(local.tm_hour),
                        static_cast<unsigned short>(local.tm_min), static_cast<unsigned short>(local.tm_sec), v)) {
    m_dt = v;
    m_status = valid;
  }
  return *this;
}

int CQZOleDateTime::SetDateTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec) {
  DATE v;
  // The ranges are checked as ints because the casts below would wrap: 65537 would turn into 1.
  // Day and month 0 pass here and are refused by the conversion.
  const bool inShortRange = nYear >= 0 && nYear <= 9999 && nMonth >= 0 && nMonth <= 12 && nDay >= 0 &&
                            nDay <= 31 && nHour >= 0 && nHour <= 23 && nMin >= 0 && nMin <= 59 && nSec >= 0 &&
                            nSec <= 59;
  if (inShortRange &&
      _AfxOleDateFromTm(static_cast<unsigned short>(nYear), static_cast<unsigned short>(nMonth),
                        static_cast<unsigned short>(nDay), static_cast<unsigned short>(nHour),
                        static_cast<unsigned short>(nMin), static_cast<unsigned short>(nSec), v)) {
    m_dt = v;
    m_status = valid;
    return 0;
  }
  m_status = invalid;
  return 1;
}

CQZOleDateTime CQZOleDateTime::GetCurrentTime() { return CQZOleDateTime(::time(nullptr)); }

void CQZOleDateTime::CheckRange() {
  if (m_dt > QZ_MAX_DATE || m_dt < QZ_MIN_DATE) m_status = invalid;
}

bool CQZOleDateTime::GetFields(struct tm& out) const {
  // Null and invalid dates both stop here, which is why the getters return -1 for either.
  if (m_status != valid) return false;
  std::memset(&out, 0, sizeof out);
  return _AfxTmFromOleDate(m_dt, out);
}

int CQZOleDateTime::GetYear() const {
  struct tm t;
  return GetFields(t) ? t.tm_year : -1;
}
int CQZOleDateTime::GetMonth() const {
  struct tm t;
  return GetFields(t) ? t.tm_mon : -1;
}
int CQZOleDateTime::GetDay() const {
  struct tm t;
  return GetFields(t) ? t.tm_mday : -1;
}
int CQZOleDateTime::GetHour() const {
  struct tm t;
  return GetFields(t) ? t.tm_hour : -1;
}
int CQZOleDateTime::GetMinute() const {
  struct tm t;
  return GetFields(t) ? t.tm_min : -1;
}
int CQZOleDateTime::GetSecond() const {
  struct tm t;
  return GetFields(t) ? t.tm_sec : -1;
}
int CQZOleDateTime::GetDayOfWeek() const {
  struct tm t;
  return GetFields(t) ? t.tm_wday : -1;
}
int CQZOleDateTime::GetDayOfYear() const {
  struct tm t;
  return GetFields(t) ? t.tm_yday : -1;
}

CQZString CQZOleDateTime::Format(const char* pszFormat) const {
  struct tm t;
  if (!GetFields(t)) return CQZString("");
  _AfxTmConvertToStandardFormat(t);
  return FormatFields(pszFormat, t);
}

// Both arguments are ignored and the pattern is fixed.
CQZString CQZOleDateTime::Format(long, long) const { return Format("%Y/%m/%d %H:%M:%S"); }

CQZString CQZOleDateTime::Format(unsigned int) const { return CQZString(""); }

int CQZOleDateTime::ParseDateTime(const char*, long, long) { return 1; }

CQZOleDateTimeSpan CQZOleDateTime::operator-(const CQZOleDateTime& date) const {
  CQZOleDateTimeSpan span;
  if (m_status == null || date.m_status == null) {
    span.m_span = 0;
    span.m_status = CQZOleDateTimeSpan::null;
  } else if (m_status == invalid || date.m_status == invalid) {
    span.m_span = 0;
    span.m_status = CQZOleDateTimeSpan::invalid;
  } else {
    // Subtracting the raw values would be wrong across the base day: 0.25 and -1.25 are one day
    // apart, and 0.25 - (-0.75) gives 1, not 1.5.
    span.m_span = _AfxDoubleFromDate(m_dt) - _AfxDoubleFromDate(date.m_dt);
    span.m_status = CQZOleDateTimeSpan::valid;
  }
  return span;
}

namespace {

// Shared by + and -, with sign 1 or -1. Adding half a day to -1.25 goes -0.75, -0.25 and back to
// -1.75, which is 18:00 on the same day.
CQZOleDateTime MoveDate(const CQZOleDateTime& date, const CQZOleDateTimeSpan& span, double sign) {
  CQZOleDateTime out;
  if (date.m_status == CQZOleDateTime::null || span.m_status == CQZOleDateTimeSpan::null) {
    out.m_dt = 0;
    out.m_status = CQZOleDateTime::null;
  } else if (date.m_status == CQZOleDateTime::invalid || span.m_status == CQZOleDateTimeSpan::invalid) {
    out.m_dt = 0;
    out.m_status = CQZOleDateTime::invalid;
  } else {
    out.m_dt = _AfxDateFromDouble(_AfxDoubleFromDate(date.m_dt) + sign * span.m_span);
    out.m_status = CQZOleDateTime::valid;
    // CheckRange can only turn the status to invalid, so it has to follow the assignment of valid.
    out.CheckRange();
  }
  return out;
}

// Spans are linear already, so they combine without conversion.
CQZOleDateTimeSpan CombineSpans(const CQZOleDateTimeSpan& a, const CQZOleDateTimeSpan& b, double sign) {
  CQZOleDateTimeSpan out;
  if (a.m_status == CQZOleDateTimeSpan::null || b.m_status == CQZOleDateTimeSpan::null) {
    out.m_span = 0;
    out.m_status = CQZOleDateTimeSpan::null;
  } else if (a.m_status == CQZOleDateTimeSpan::invalid || b.m_status == CQZOleDateTimeSpan::invalid) {
    out.m_span = 0;
    out.m_status = CQZOleDateTimeSpan::invalid;
  } else {
    out.m_span = a.m_span + sign * b.m_span;
    out.m_status = CQZOleDateTimeSpan::valid;
    out.CheckRange();
  }
  return out;
}

}  // namespace

CQZOleDateTime CQZOleDateTime::operator+(const CQZOleDateTimeSpan& dateSpan) const {
  return MoveDate(*this, dateSpan, 1.0);
}

CQZOleDateTime CQZOleDateTime::operator-(const CQZOleDateTimeSpan& dateSpan) const {
  return MoveDate(*this, dateSpan, -1.0);
}

// The comparisons use the linear count, as -1.75 is later than -1.25 on the same day. They look
// only at the numbers, not at the status.
bool CQZOleDateTime::operator<(const CQZOleDateTime& date) const {
  return _AfxDoubleFromDate(m_dt) < _AfxDoubleFromDate(date.m_dt);
}
bool CQZOleDateTime::operator>(const CQZOleDateTime& date) const {
  return _AfxDoubleFromDate(m_dt) > _AfxDoubleFromDate(date.m_dt);
}
bool CQZOleDateTime::operator<=(const CQZOleDateTime& date) const {
  return _AfxDoubleFromDate(m_dt) <= _AfxDoubleFromDate(date.m_dt);
}
bool CQZOleDateTime::operator>=(const CQZOleDateTime& date) const {
  return _AfxDoubleFromDate(m_dt) >= _AfxDoubleFromDate(date.m_dt);
}

// ---------------------------------------------------------------------------
// CQZOleDateTimeSpan

CQZOleDateTimeSpan& CQZOleDateTimeSpan::operator=(double dblSpanSrc) {
  m_span = dblSpanSrc;
  m_status = valid;
  return *this;
}

// The parts are simply summed and may exceed their usual ranges: 36 hours is 1.5 days and reads
// back as 1 day and 12 hours.
void CQZOleDateTimeSpan::SetDateTimeSpan(long lDays, int nHours, int nMins, int nSecs) {
  m_span = static_cast<double>(lDays) + nHours / 24.0 + nMins / 1440.0 + nSecs / 86400.0;
  m_status = valid;
}

void CQZOleDateTimeSpan::CheckRange() {
  if (m_span < -QZ_MAX_DAYS_IN_SPAN || m_span > QZ_MAX_DAYS_IN_SPAN) m_status = invalid;
}

// The whole span is rounded once and every component is taken from that total, so they agree with
// each other: 59.6 seconds reads as 1 minute and 0 seconds, never as 60 seconds.
long long CQZOleDateTimeSpan::RoundedSeconds() const {
  const double s = m_span * 86400.0;
  // Spans beyond the valid range (or NaN) have no meaningful components.
  if (!(std::fabs(s) <= 4.0e12)) return 0;
  return std::llround(s);  // half away from zero
}

// For a negative span the remainders are negative too: -90 seconds gives -1 minute and -30
// seconds.
long CQZOleDateTimeSpan::GetDays() const { return static_cast<long>(RoundedSeconds() / 86400); }
long CQZOleDateTimeSpan::GetHours() const { return static_cast<long>((RoundedSeconds() % 86400) / 3600); }
long CQZOleDateTimeSpan::GetMinutes() const { return static_cast<long>((RoundedSeconds() % 3600) / 60); }
long CQZOleDateTimeSpan::GetSeconds() const { return static_cast<long>(RoundedSeconds() % 60); }

CQZOleDateTimeSpan CQZOleDateTimeSpan::operator+(const CQZOleDateTimeSpan& dateSpan) const {
  return CombineSpans(*this, dateSpan, 1.0);
}

CQZOleDateTimeSpan CQZOleDateTimeSpan::operator-(const CQZOleDateTimeSpan& dateSpan) const {
  return CombineSpans(*this, dateSpan, -1.0);
}

CQZString CQZOleDateTimeSpan::Format(const char* pFormat) const {
  char buf[128];
  size_t len = 0;
  // One byte is kept for the terminator, so results longer than 127 characters are cut.
  const size_t cap = sizeof buf - 1;
  auto append = [&](const char* text) {
    for (; *text != '\0' && len < cap; ++text) buf[len++] = *text;
  };
  if (pFormat != nullptr) {
    char num[32];
    for (const char* p = pFormat; *p != '\0' && len < cap; ++p) {
      if (*p != '%') {
        buf[len++] = *p;
        continue;
      }
      ++p;
      // Leaving the loop here also keeps its increment from stepping past the terminator.
      if (*p == '\0') break;  // a '%' ending the pattern is dropped
      switch (*p) {
        case 'D':
          std::snprintf(num, sizeof num, "%ld", GetDays());
          append(num);
          break;
        case 'H':
          std::snprintf(num, sizeof num, "%02ld", GetHours());
          append(num);
          break;
        case 'M':
          std::snprintf(num, sizeof num, "%02ld", GetMinutes());
          append(num);
          break;
        case 'S':
          std::snprintf(num, sizeof num, "%02ld", GetSeconds());
          append(num);
          break;
        default:
          // An unknown letter stands for itself, so "%%" prints one percent sign.
          buf[len++] = *p;
          break;
      }
    }
  }
  buf[len] = '\0';
  return CQZString(buf);
}

CQZString CQZOleDateTimeSpan::Format(unsigned int) const { return CQZString(""); }
