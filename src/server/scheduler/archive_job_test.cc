// The archiving window of a day.
#include <gtest/gtest.h>

#include <ctime>

#include "server/scheduler/archive_job.h"

namespace {

TEST(ArchivingWindow, InsideAndOutside) {
  struct Case {
    int hour, minute, second;
    const char* from;
    const char* to;
    bool in;
  } cases[] = {
      {23, 30, 0, "22:00", "02:00", true},    // runs on past midnight
      {1, 0, 0, "22:00", "02:00", false},     // a day's own window starts at its from time (the overnight
                                              // part of the day before is InWindowOfDay's)
      {21, 59, 59, "22:00", "02:00", false},
      {23, 59, 40, "00:00", "23:59", true},   // both ends carry the current second
      {0, 0, 0, "00:00", "23:59", true},
      {9, 0, 30, "09:00", "09:00", true},     // only the minute 09:00
      {9, 1, 0, "09:00", "09:00", false},
      {8, 59, 59, "09:00", "09:00", false},
      {12, 0, 0, "13:00", "17:30", false},
      {17, 30, 5, "13:00", "17:30", true},
      {17, 31, 0, "13:00", "17:30", false},
  };
  for (const Case& c : cases) {
    std::tm now{};
    now.tm_hour = c.hour;
    now.tm_min = c.minute;
    now.tm_sec = c.second;
    EXPECT_EQ(qzsched::InArchivingWindow(now, c.from, c.to), c.in)
        << c.hour << ":" << c.minute << ":" << c.second << " in " << c.from << "-" << c.to;
  }
}

}  // namespace
