// Local date-time and span values.
//
// A moment is a count of days since 1899-12-30 00:00 held in a double (the
// integer part is the day, the fraction the time of day; for negative values
// the fraction counts away from zero), in the process's local wall-clock time,
// with a status. A span is a signed count of days with a status.
#pragma once

#include <ctime>

#include "common/runtime/qzstring.h"

typedef double DATE;

// Half a second expressed in days: the rounding step of every conversion.
constexpr double QZ_HALF_SECOND_DAYS = 0.5 / 86400.0;

// Valid moment range: 0100-01-01 00:00:00 .. 9999-12-31 00:00:00.
constexpr double QZ_MIN_DATE = -657434.0;
constexpr double QZ_MAX_DATE = 2958465.0;
// Valid span range in days.
constexpr double QZ_MAX_DAYS_IN_SPAN = 3615897.0;

// Days of a common year before each month, and the whole year as entry 12.
extern const int _afxMonthDays[13];

// Calendar fields to a date. True and `out` set when the fields form a valid
// date and time (years 0..9999); false and `out` unchanged otherwise.
bool _AfxOleDateFromTm(unsigned short wYear, unsigned short wMonth, unsigned short wDay,
                       unsigned short wHour, unsigned short wMinute, unsigned short wSecond,
                       DATE& out);
// A date to calendar fields in the internal convention (full year, month 1-12,
// weekday 1-7 with 1 = Sunday, day of year 1-366), rounded to the nearest
// second. False for a value outside the valid range; other members untouched.
bool _AfxTmFromOleDate(DATE value, struct tm& out);
// Internal to standard convention in place and back.
void _AfxTmConvertToStandardFormat(struct tm& t);
void _AfxTmConvertToInternalFormat(struct tm& t);
// A date as a continuous value (negative fractions counted toward +inf) and
// back; arithmetic and comparison work on continuous values.
double _AfxDoubleFromDate(DATE value);
DATE _AfxDateFromDouble(double value);

class CQZOleDateTimeSpan;

class CQZOleDateTime {
 public:
  enum DateTimeStatus { valid = 0, invalid = 1, null = 2 };

  CQZOleDateTime() : m_dt(0.0), m_status(valid) {}
  CQZOleDateTime(double dtSrc) : m_dt(dtSrc), m_status(valid) {}
  CQZOleDateTime(time_t timeSrc) : m_dt(0.0), m_status(valid) { *this = timeSrc; }
  CQZOleDateTime(const CQZOleDateTime&) = default;

  CQZOleDateTime& operator=(const CQZOleDateTime&) = default;
  CQZOleDateTime& operator=(double dtSrc);
  // The local calendar fields of the time; invalid when they form no date.
  CQZOleDateTime& operator=(const time_t& timeSrc);

  // 0 and status valid, or 1 and status invalid with the value unchanged.
  int SetDateTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec);

  static CQZOleDateTime GetCurrentTime();

  DateTimeStatus GetStatus() const { return m_status; }
  void SetStatus(DateTimeStatus status) { m_status = status; }
  // Marks the value invalid when it lies outside the valid range.
  void CheckRange();

  // Fields of the value (internal convention); -1 when the status is not
  // valid or the value is outside the range.
  int GetYear() const;
  int GetMonth() const;
  int GetDay() const;
  int GetHour() const;
  int GetMinute() const;
  int GetSecond() const;
  int GetDayOfWeek() const;
  int GetDayOfYear() const;

  // strftime of the fields with the pattern, at most 127 characters; empty
  // for a null or invalid value, an out-of-range value or a longer result.
  CQZString Format(const char* pszFormat) const;
  // As Format("%Y/%m/%d %H:%M:%S"); the arguments are ignored.
  CQZString Format(long dwFlags = 0, long lcid = 0) const;
  // Patterns from text resources: there are none, so always empty.
  CQZString Format(unsigned int nFormatID) const;

  // Placeholder kept for callers: parses nothing and returns 1.
  int ParseDateTime(const char* lpszDate, long dwFlags = 0, long lcid = 0);

  CQZOleDateTimeSpan operator-(const CQZOleDateTime& date) const;
  CQZOleDateTime operator+(const CQZOleDateTimeSpan& dateSpan) const;
  CQZOleDateTime operator-(const CQZOleDateTimeSpan& dateSpan) const;

  // Compare the moments; the statuses are not looked at.
  bool operator<(const CQZOleDateTime& date) const;
  bool operator>(const CQZOleDateTime& date) const;
  bool operator<=(const CQZOleDateTime& date) const;
  bool operator>=(const CQZOleDateTime& date) const;

  DATE m_dt;
  DateTimeStatus m_status;

 protected:
  // Fills `out` (internal convention) when the status is valid and the
  // value in range.
  bool GetFields(struct tm& out) const;
};

class CQZOleDateTimeSpan {
 public:
  enum DateTimeSpanStatus { valid = 0, invalid = 1, null = 2 };

  CQZOleDateTimeSpan() : m_span(0.0), m_status(valid) {}
  CQZOleDateTimeSpan(double dblSpanSrc) : m_span(dblSpanSrc), m_status(valid) {}
  CQZOleDateTimeSpan(long lDays, int nHours, int nMins, int nSecs) {
    SetDateTimeSpan(lDays, nHours, nMins, nSecs);
  }
  CQZOleDateTimeSpan(const CQZOleDateTimeSpan&) = default;
  virtual ~CQZOleDateTimeSpan() = default;

  CQZOleDateTimeSpan& operator=(const CQZOleDateTimeSpan&) = default;
  CQZOleDateTimeSpan& operator=(double dblSpanSrc);

  // days + hours/24 + minutes/1440 + seconds/86400, status valid.
  void SetDateTimeSpan(long lDays, int nHours, int nMins, int nSecs);

  DateTimeSpanStatus GetStatus() const { return m_status; }
  void SetStatus(DateTimeSpanStatus status) { m_status = status; }
  void CheckRange();

  // Components of the span rounded to the nearest second, half a second away
  // from zero, so that a span and its negation give negated components.
  long GetDays() const;
  long GetHours() const;
  long GetMinutes() const;
  long GetSeconds() const;

  CQZOleDateTimeSpan operator+(const CQZOleDateTimeSpan& dateSpan) const;
  CQZOleDateTimeSpan operator-(const CQZOleDateTimeSpan& dateSpan) const;

  // "%D" days, "%H" "%M" "%S" two-digit components, "%x" gives x; at most
  // 127 characters. The status is not looked at.
  CQZString Format(const char* pFormat) const;
  CQZString Format(unsigned int nID) const;

  double m_span;
  DateTimeSpanStatus m_status;

 protected:
  // The span in whole seconds, rounded half away from zero.
  long long RoundedSeconds() const;
};
