// Clock arithmetic of deadline types. Every step works on the wall-clock
// fields of the mode's zone (local or GMT) and converts back, so a daily or
// weekly time keeps its local hour across a change of daylight saving time.
#include "server/engine/participant/deadline_clock.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/runtime/qzerror.h"
#include "server/dbo/server_time.h"

namespace qzeng::participant {
namespace {

struct Fields {
  int year, month, day, hour, min, sec;
};

class Zone {
 public:
  explicit Zone(bool gmt) : gmt_(gmt) {}

  Fields Get(long long secs) const {
    const std::tm tm = Split(secs);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
  }
  // Day of the week of the moment in this zone, 1 (Sunday) to 7.
  int Weekday(long long secs) const { return Split(secs).tm_wday + 1; }
  // The moment of wall-clock fields; a day beyond the month's end rolls
  // into the next month, a local time inside a forward change of daylight
  // saving time moves past it.
  long long Make(const Fields& f) const {
    std::tm tm{};
    tm.tm_year = f.year - 1900;
    tm.tm_mon = f.month - 1;
    tm.tm_mday = f.day;
    tm.tm_hour = f.hour;
    tm.tm_min = f.min;
    tm.tm_sec = f.sec;
    tm.tm_isdst = -1;
    return static_cast<long long>(gmt_ ? timegm(&tm) : mktime(&tm));
  }

 private:
  std::tm Split(long long secs) const {
    const time_t t = static_cast<time_t>(secs);
    std::tm tm{};
    if (gmt_) {
      gmtime_r(&t, &tm);
    } else {
      localtime_r(&t, &tm);
    }
    return tm;
  }

  bool gmt_;
};

int LastDay(int y, int m) {
  ULONG last = 30;
  suTimeGetLastDayOfMonth(static_cast<ULONG>(y), static_cast<ULONG>(m), &last);
  return static_cast<int>(last);
}

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Month, day, hour and minute of the month-based encodings (month counted
// as 31 days; a day of 0 is the 31st of the month before).
void DecodeMonthDay(long v, int* month, int* day, int* hour, int* min) {
  long m = v / 2678400;
  long rem = v % 2678400;
  long d = rem / 86400;
  if (d == 0) {
    d = 31;
    m -= 1;
    rem += 2678400;
  }
  rem -= d * 86400;
  *month = Clamp(static_cast<int>(m), 1, 12);
  *day = Clamp(static_cast<int>(d), 1, 31);
  *hour = static_cast<int>(rem / 3600);
  *min = static_cast<int>(rem % 3600 / 60);
}

// The day to use in (y, m): the month's last day in last-day mode, else
// the wanted day or the last day of a month that lacks it.
int DayIn(int y, int m, int day, bool lastDay) {
  const int last = LastDay(y, m);
  return lastDay || day > last ? last : day;
}

}  // namespace

bool IsClockDeadlineType(char t) { return t != '\0' && std::strchr("HDWMQAYPT", t) != nullptr; }

bool ParseDTime(const char* s, long long* lpSecs) {
  if (s == nullptr || suIsDTime(s) != 0) return false;
  auto num = [s](int at, int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) v = v * 10 + (s[at + i] - '0');
    return v;
  };
  std::tm tm{};
  tm.tm_year = num(0, 4) - 1900;
  tm.tm_mon = num(5, 2) - 1;
  tm.tm_mday = num(8, 2);
  tm.tm_hour = num(11, 2);
  tm.tm_min = num(14, 2);
  tm.tm_sec = num(17, 2);
  *lpSecs = static_cast<long long>(timegm(&tm));
  return true;
}

void FormatDTime(long long secs, char* szOut) {
  const time_t t = static_cast<time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::snprintf(szOut, 20, "%.19s", buf);
}

std::uint32_t CalcClockDeadline(char type, bool gmtBase, const char* szBaseDTime, long v, char* szOut) {
  if (type == 'T') {
    FormatDTime(static_cast<long long>(v), szOut);
    return 0;
  }
  long long base = 0;
  if (!ParseDTime(szBaseDTime, &base)) return QZ_ERROR_TYPE_MISMATCH;
  const Zone zone(gmtBase);
  const Fields b = zone.Get(base);
  long long t = 0;
  switch (type) {
    case 'H': {
      Fields f = b;
      f.min = static_cast<int>(v / 60 % 60);
      f.sec = 0;
      t = zone.Make(f);
      while (t < base) t += 3600;
      break;
    }
    case 'D':
    case 'W': {
      long rem = v;
      int addDays = 0;
      int step = 1;
      if (type == 'W') {
        const int wd = static_cast<int>(v / 86400);
        rem = v % 86400;
        const int bw = zone.Weekday(base);
        addDays = wd >= bw ? wd - bw : 7 - (bw - wd);
        step = 7;
      }
      Fields f = b;
      f.day += addDays;
      f.hour = static_cast<int>(rem / 3600);
      f.min = static_cast<int>(rem % 3600 / 60);
      f.sec = 0;
      t = zone.Make(f);
      // Each roll sets the wall-clock time again on the later day.
      while (t < base) {
        f.day += step;
        t = zone.Make(f);
      }
      break;
    }
    case 'M': {
      const int day = Clamp(static_cast<int>(v / 86400), 1, 31);
      const long rem = v % 86400;
      Fields f = b;
      const bool lastDay = day == 31 || (f.month == 2 && day > 28);
      f.day = DayIn(f.year, f.month, day, lastDay);
      f.hour = static_cast<int>(rem / 3600);
      f.min = static_cast<int>(rem % 3600 / 60);
      f.sec = 0;
      t = zone.Make(f);
      while (t < base) {
        if (++f.month > 12) {
          f.month = 1;
          ++f.year;
        }
        f.day = DayIn(f.year, f.month, day, lastDay);
        t = zone.Make(f);
      }
      break;
    }
    case 'Q':
    case 'A':
    case 'Y': {
      int month = 0, day = 0;
      Fields f = b;
      DecodeMonthDay(v, &month, &day, &f.hour, &f.min);
      f.sec = 0;
      f.month = month;
      const bool lastDay = day == 31 || (month == 2 && day > 28);
      f.day = DayIn(f.year, month, day, lastDay);
      t = zone.Make(f);
      const int step = type == 'Q' ? 3 : (type == 'A' ? 6 : 12);
      while (t < base) {
        f.month += step;
        if (f.month > 12) {
          ++f.year;
          f.month = month;
        }
        f.day = DayIn(f.year, f.month, day, lastDay);
        t = zone.Make(f);
      }
      break;
    }
    case 'P': {
      int n = static_cast<int>(v / 604800);
      long rem = v % 604800;
      int wd = static_cast<int>(rem / 86400);
      rem %= 86400;
      if (wd == 0) {
        wd = 7;
        if (n > 0) --n;
      }
      wd = Clamp(wd, 1, 7);
      Fields f = b;
      f.hour = static_cast<int>(rem / 3600);
      f.min = static_cast<int>(rem % 3600 / 60);
      f.sec = gmtBase ? 1 : 0;
      for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
          if (++f.month > 12) {
            f.month = 1;
            ++f.year;
          }
        }
        f.day = 1;
        const int first = zone.Weekday(zone.Make(f));
        int day = 1 + (wd - first + 7) % 7;
        if (n <= 4) {
          day += 7 * (n > 1 ? n - 1 : 0);
        } else {
          while (day + 7 <= LastDay(f.year, f.month)) day += 7;
        }
        Fields g = f;
        g.day = day;
        t = zone.Make(g);
        if (t > base) break;
      }
      break;
    }
    default:
      return QZ_INVALID_VALUE;
  }
  if (t < -59011459200LL || t > 253402300799LL) return QZ_INVALID_VALUE;
  FormatDTime(t, szOut);
  return 0;
}

}  // namespace qzeng::participant
