// UTC views of local date-time values.
//
// A CUTCOleDateTime holds local wall-clock time like its base; it parses UTC
// texts into local time and presents the stored moment in UTC. Date texts
// exchanged by the server are UTC moments "YYYY/MM/DD hh:mm:ss".
#pragma once

#include <ctime>

#include "common/runtime/qzdatetime.h"

class CUTCOleDateTimeSpan : public CQZOleDateTimeSpan {
 public:
  CUTCOleDateTimeSpan() = default;
  CUTCOleDateTimeSpan(double dblSpanSrc) : CQZOleDateTimeSpan(dblSpanSrc) {}
  CUTCOleDateTimeSpan(long lDays, int nHours, int nMins, int nSecs)
      : CQZOleDateTimeSpan(lDays, nHours, nMins, nSecs) {}
  CUTCOleDateTimeSpan(const CUTCOleDateTimeSpan&) = default;
  CUTCOleDateTimeSpan(const CQZOleDateTimeSpan& src) : CQZOleDateTimeSpan(src) {}
  ~CUTCOleDateTimeSpan() override = default;

  CUTCOleDateTimeSpan& operator=(const CUTCOleDateTimeSpan&) = default;
  CUTCOleDateTimeSpan& operator=(double dblSpanSrc) {
    CQZOleDateTimeSpan::operator=(dblSpanSrc);
    return *this;
  }

  CUTCOleDateTimeSpan operator+(const CUTCOleDateTimeSpan& dateSpan) const {
    return CUTCOleDateTimeSpan(CQZOleDateTimeSpan::operator+(dateSpan));
  }
  CUTCOleDateTimeSpan operator-(const CUTCOleDateTimeSpan& dateSpan) const {
    return CUTCOleDateTimeSpan(CQZOleDateTimeSpan::operator-(dateSpan));
  }

  // The span in whole seconds, rounded half away from zero.
  double GetTotalSeconds() const;
};

class CUTCOleDateTime : public CQZOleDateTime {
 public:
  CUTCOleDateTime() = default;
  CUTCOleDateTime(double dtSrc) : CQZOleDateTime(dtSrc) {}
  CUTCOleDateTime(time_t timeSrc) : CQZOleDateTime(timeSrc) {}
  CUTCOleDateTime(const CQZOleDateTime& src) : CQZOleDateTime(src) {}
  // The fields are taken as local time.
  CUTCOleDateTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec) {
    SetDateTime(nYear, nMonth, nDay, nHour, nMin, nSec);
  }
  CUTCOleDateTime(const CUTCOleDateTime&) = default;

  CUTCOleDateTime& operator=(const CUTCOleDateTime&) = default;
  CUTCOleDateTime& operator=(const CQZOleDateTime& src) {
    CQZOleDateTime::operator=(src);
    return *this;
  }
  CUTCOleDateTime& operator=(double dtSrc) {
    CQZOleDateTime::operator=(dtSrc);
    return *this;
  }

  operator double() const { return m_dt; }

  // Stores the fields as given, like SetDateTime.
  int SetUTCDateTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec) {
    return SetDateTime(nYear, nMonth, nDay, nHour, nMin, nSec);
  }

  // Reads "Y/M/D h:m:s" or "Y-M-D h:m:s" (missing fields 0) as a UTC moment
  // and stores its local time. A text that names no representable moment
  // leaves the status invalid. Returns 1; the flags are ignored.
  int ParseUTCDateTime(const char* lpszDate, long dwFlags = 0, long lcid = 0);

  // UTC fields (standard convention, fields may lie outside their ranges and
  // carry over) to seconds since 1970-01-01 00:00:00 UTC; the normalised
  // fields are written back. -1 when the fields name no moment of the years
  // 100..9999.
  static time_t mktimeUTC(struct tm* ptm);

  // Fields of the stored moment in UTC; -1 when the status is not valid.
  int GetUTCYear() const;
  int GetUTCMonth() const;
  int GetUTCDay() const;
  int GetUTCHour() const;
  int GetUTCMinute() const;
  int GetUTCSecond() const;
  int GetUTCDayOfWeek() const;
  int GetUTCDayOfYear() const;

  // strftime of the UTC fields, at most 127 characters; empty for a null or
  // invalid value.
  CQZString FormatUTC(const char* pszFormat) const;
  // As FormatUTC("%Y/%m/%d %H:%M:%S"); the arguments are ignored.
  CQZString FormatUTC(long dwFlags = 0, long lcid = 0) const;
  CQZString FormatUTC(unsigned int nFormatID) const;

  CUTCOleDateTimeSpan operator-(const CUTCOleDateTime& date) const {
    return CUTCOleDateTimeSpan(CQZOleDateTime::operator-(date));
  }
  CUTCOleDateTime operator+(const CUTCOleDateTimeSpan& dateSpan) const {
    return CUTCOleDateTime(CQZOleDateTime::operator+(dateSpan));
  }
  CUTCOleDateTime operator-(const CUTCOleDateTimeSpan& dateSpan) const {
    return CUTCOleDateTime(CQZOleDateTime::operator-(dateSpan));
  }
  CUTCOleDateTime& operator+=(const CUTCOleDateTimeSpan& dateSpan) {
    *this = *this + dateSpan;
    return *this;
  }
  CUTCOleDateTime& operator-=(const CUTCOleDateTimeSpan& dateSpan) {
    *this = *this - dateSpan;
    return *this;
  }

 private:
  int UTCField(int (*pick)(const struct tm&)) const;
};

// The stored local moment as UTC fields (standard convention). False, with
// `out` untouched, when the status is not valid or the value out of range.
bool ConvertLocalToGMT(CUTCOleDateTime dt, struct tm& out);
