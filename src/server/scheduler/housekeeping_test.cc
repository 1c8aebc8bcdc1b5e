// The housekeeping jobs' rules that need no database: windows of the day
// with the previous day's overnight part, the clean-up's check for a window
// passed between two checks, and the queue error mail's placeholders,
// subject and receivers.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "server/scheduler/housekeeping.h"

namespace {

using qzsched::QErrLogRow;

std::tm At(int mday, int hour, int minute, int second = 0) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 0;
  t.tm_mday = mday;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return t;
}

// Today's window and yesterday's: a window that runs past midnight holds on
// into the next morning, whatever that day's own window is.
TEST(WindowOfDay, TodayAndYesterdaysOvernightPart) {
  struct Case {
    int hour, minute, second;
    const char *from, *to, *eveFrom, *eveTo;
    bool in;
  } cases[] = {
      {1, 0, 0, "22:00", "02:00", "22:00", "02:00", true},     // Monday's 22:00-02:00 at 01:00 on Tuesday
      {2, 0, 59, "09:00", "10:00", "22:00", "02:00", true},    // its last minute
      {2, 1, 0, "09:00", "10:00", "22:00", "02:00", false},
      {1, 0, 0, "09:00", "10:00", "08:00", "17:00", false},    // yesterday's window ends the same day
      {1, 0, 0, "09:00", "10:00", nullptr, nullptr, false},
      {23, 30, 0, "22:00", "02:00", "09:00", "10:00", true},
      {21, 59, 59, "22:00", "02:00", "09:00", "10:00", false},
      {9, 0, 30, "09:00", "09:00", "09:00", "09:00", true},    // a window of one minute
      {9, 1, 0, "09:00", "09:00", "09:00", "09:00", false},
      {0, 0, 10, "00:00", "00:00", "00:00", "00:00", true},    // the clean-up's default: the minute 00:00
      {0, 1, 0, "00:00", "00:00", "00:00", "00:00", false},
      {23, 59, 40, "00:00", "23:59", "00:00", "23:59", true},
  };
  for (const Case& c : cases) {
    const std::tm now = At(6, c.hour, c.minute, c.second);
    EXPECT_EQ(qzsched::InWindowOfDay(now, c.from, c.to, c.eveFrom, c.eveTo), c.in)
        << c.hour << ":" << c.minute << ":" << c.second << " in " << c.from << "-" << c.to << " after "
        << (c.eveFrom ? c.eveFrom : "-") << "-" << (c.eveTo ? c.eveTo : "-");
  }
}

// A check runs the clean-up inside its window, and also when the window
// began after the previous check (a window shorter than the interval).
TEST(CleanupIDTableDue, InsideOrBegunSinceThePreviousCheck) {
  struct Case {
    std::tm prev, now;
    bool first;
    const char *from, *to;
    bool due;
  } cases[] = {
      {At(6, 23, 59, 30), At(7, 0, 1, 30), false, "00:00", "00:00", true},   // the minute 00:00 passed between
      {At(6, 23, 58, 0), At(6, 23, 59, 30), false, "00:00", "00:00", false},
      {At(7, 0, 0, 30), At(7, 0, 1, 30), false, "00:00", "00:00", false},    // ran inside it already
      {At(6, 23, 0, 0), At(7, 0, 1, 30), true, "00:00", "00:00", false},     // no previous check
      {At(7, 0, 59, 0), At(7, 1, 0, 0), false, "01:00", "03:00", true},
      {At(7, 0, 58, 0), At(7, 0, 59, 0), false, "01:00", "03:00", false},
      {At(7, 3, 0, 0), At(7, 3, 1, 0), false, "01:00", "03:00", false},
      {At(7, 2, 0, 0), At(7, 3, 0, 0), false, "01:00", "03:00", true},
      {At(6, 21, 0, 0), At(7, 3, 0, 0), false, "22:00", "02:00", true},      // began yesterday after the check
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qzsched::CleanupIDTableDue(c.now, c.first ? nullptr : &c.prev, c.from, c.to), c.due)
        << c.now.tm_mday << " " << c.now.tm_hour << ":" << c.now.tm_min << " prev " << c.prev.tm_hour << ":"
        << c.prev.tm_min << " window " << c.from << "-" << c.to;
  }
}

// At most six replacements; the search goes on after each, so a value
// holding its own placeholder stays; a replacement that would overflow the
// buffer is left out.
TEST(ReplaceAllStrings, SixAtMostAndNoReplacingTwice) {
  const std::string p = "${procdef.name}";
  const struct {
    std::string text, replacement;
    std::size_t size;
    int made;
    std::string result;
  } cases[] = {
      {"a " + p + " b " + p, "X", 8192, 2, "a X b X"},
      {p + p + p + p + p + p, "Y", 8192, 6, "YYYYYY"},
      {p + p + p + p + p + p + p, "Y", 8192, 6, "YYYYYY" + p},   // the seventh stays
      {"[" + p + "]", "<" + p + ">", 8192, 1, "[<" + p + ">]"},  // not replaced again
      {"no placeholder", "Z", 8192, 0, "no placeholder"},
      {"ab" + p, std::string(20, 'q'), 20, 0, "ab" + p},         // would not fit
      {"ab" + p, std::string(17, 'q'), 20, 1, "ab" + std::string(17, 'q')},  // 19 bytes and the end
  };
  for (const auto& c : cases) {
    std::string buf = c.text;
    buf.resize(std::max(c.size, buf.size() + 1), '\0');
    EXPECT_EQ(qzsched::replaceAllStrings(buf.data(), p.c_str(), c.replacement.c_str(), c.size), c.made) << c.text;
    EXPECT_EQ(std::string(buf.c_str()), c.result) << c.text;
  }
  char num[64] = "id ${queueerrlog.procid}.";
  EXPECT_EQ(qzsched::replaceAllNumbers(num, "${queueerrlog.procid}", 4294967295UL, sizeof num), 1);
  EXPECT_STREQ(num, "id 4294967295.");
}

// Subject forms, the work item part, the action texts and the bound: never
// more than 99 bytes, never cut inside a character, no CR or LF.
TEST(QErrLogMail, SubjectForms) {
  QErrLogRow r;
  r.errNo = 4019;
  r.procID = 1234;
  r.detailInfo = "Order";
  struct Case {
    ULONG command, witem;
    const char* title;
    std::string detail;
    std::string subject;
  } cases[] = {
      {96116, 0, "", "Order", "[ERROR:4019][StartProcess][#1234][][Order]"},
      {96161, 7, "", "Order", "[ERROR:4019][CompleteWorkitem][#1234][#7][Order]"},
      {96101, 0, "Prod: ", "Order", "Prod: [ERROR:4019][CreateProcess][#1234][][Order]"},
      {12345, 0, "", "Order", "[ERROR:4019][][#1234][][Order]"},
      {96103, 0, "", "Line\r\nBcc: x@y", "[ERROR:4019][CreateProcess][#1234][][Line  Bcc: x@y]"},
  };
  for (const Case& c : cases) {
    r.command = c.command;
    r.witemSeq = c.witem;
    r.detailInfo = c.detail;
    EXPECT_EQ(qzsched::QErrLogSubject(r, c.title), c.subject);
  }
  // A long name of three-byte characters is cut before a whole character.
  r.command = 96116;
  r.witemSeq = 0;
  r.detailInfo.clear();
  for (int i = 0; i < 60; ++i) r.detailInfo += "\xEC\x83\x9D";
  const std::string s = qzsched::QErrLogSubject(r, "");
  EXPECT_LE(s.size(), 99u);
  EXPECT_EQ(s.rfind("[ERROR:4019][StartProcess][#1234][][", 0), 0u);
  EXPECT_EQ((s.size() - std::strlen("[ERROR:4019][StartProcess][#1234][][")) % 3, 0u) << s;

  const char* ko = nullptr;
  const char* en = nullptr;
  qzsched::QErrLogActionTexts(96118, &ko, &en);
  EXPECT_STREQ(ko, "\xEC\x8B\x9C\xEC\x9E\x91");
  EXPECT_STREQ(en, "StartProcess");
  qzsched::QErrLogActionTexts(96162, &ko, &en);
  EXPECT_STREQ(ko, "\xEC\x99\x84\xEB\xA3\x8C");
  qzsched::QErrLogActionTexts(96100, &ko, &en);
  EXPECT_STREQ(ko, "");
  EXPECT_STREQ(en, "");
}

TEST(QErrLogMail, ReceiversAndEscaping) {
  const struct {
    const char* receiver;
    std::string email, to;
  } cases[] = {
      {"admin@example.com", "ann@example.com", "admin@example.com;ann@example.com"},
      {"admin@example.com", "", "admin@example.com;"},
      {"", "ann@example.com", "ann@example.com"},
      {"admin@example.com", "ann@example.com\r\nRCPT TO:<x@y>", "admin@example.com;"},
      {"admin@example.com", "a@b;c@d", "admin@example.com;"},
  };
  for (const auto& c : cases) EXPECT_EQ(qzsched::QErrLogReceivers(c.receiver, c.email), c.to) << c.email;
  EXPECT_EQ(qzsched::HtmlEscape("<b>\"A&B's\"</b>"), "&lt;b&gt;&quot;A&amp;B&#39;s&quot;&lt;/b&gt;");
}

}  // namespace
