// The times of a deadline row: the basis of its next firing, the back-off
// of a failing row, the priority step and the renewing types.
#include <gtest/gtest.h>

#include <string>

#include "server/scheduler/deadline_action.h"
#include "server/scheduler/qzschd.h"

namespace {

// The basis moves in whole intervals from NextDTime and stops strictly before the server time, so
// the rhythm of the row is kept. From 10:00:00 in steps of 3600 seconds, 12:30:00 gives 12:00:00,
// while exactly 11:00:00 still gives 10:00:00 and one second later gives 11:00:00.
TEST(DeadlineTimes, NextFiringBasis) {
  struct Case {
    const char* next;
    ULONG interval;
    const char* now;
    const char* basis;
  } cases[] = {
      {"2024/05/01 10:00:00", 3600, "2024/05/01 12:30:00", "2024/05/01 12:00:00"},
      {"2024/05/01 10:00:00", 3600, "2024/05/01 10:30:00", "2024/05/01 10:00:00"},
      {"2024/05/01 10:00:00", 3600, "2024/05/01 11:00:00", "2024/05/01 10:00:00"},  // next + interval is now
      {"2024/05/01 10:00:00", 3600, "2024/05/01 11:00:01", "2024/05/01 11:00:00"},
      {"2024/05/01 10:00:00", 0, "2024/05/03 10:00:00", "2024/05/01 10:00:00"},     // no interval
      {"2024/05/01 10:00:00", 60, "2024/04/30 10:00:00", "2024/05/01 10:00:00"},    // not yet due
      {"2020/01/01 00:00:00", 60, "2026/12/18 13:37:42", "2026/12/18 13:37:00"},    // years behind, one step
  };
  for (const Case& c : cases) {
    // Starting from an empty buffer makes a call that writes nothing fail the comparison.
    char basis[24] = "";
    EXPECT_EQ(qzsched::NextFiringBasis(c.next, c.interval, c.now, basis), 0u);
    EXPECT_STREQ(basis, c.basis) << c.next << " + " << c.interval << " before " << c.now;
  }
  char basis[24] = "";
  // A date that cannot be parsed must give a code; what the buffer then holds is left open.
  EXPECT_NE(qzsched::NextFiringBasis("1999/ab/cd 00:00:00", 60, "2024/05/01 10:00:00", basis), 0u);
}

// With 60 seconds, ten failures give 60 * 1024 = 61440; the eleventh would give 122880 and is held
// at 86400. The case of 4000 failures demands that the doubling stops at the cap instead of
// overflowing. A base below 1 is raised to 1 before the doubling, so -5 after 3 failures gives 8.
TEST(DeadlineTimes, RetryBackOffDoublesUpToADay) {
  struct Case {
    long polling;
    ULONG failures;
    long delay;
  } cases[] = {
      {60, 0, 60}, {60, 1, 120}, {60, 2, 240}, {60, 10, 61440}, {60, 11, 86400}, {60, 4000, 86400},
      {1, 0, 1},   {0, 0, 1},    {-5, 3, 8},   {86400 * 2, 0, 86400},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qzsched::RetryDelaySeconds(c.polling, c.failures), c.delay) << c.polling << " after " << c.failures;
  }
}

TEST(DeadlineTimes, PriorityStepAndRenewingTypes) {
  EXPECT_EQ(qzsched::RaisedPriority(5, 3), 2u);
  EXPECT_EQ(qzsched::RaisedPriority(3, 3), 1u);
  // The numbers are unsigned, so 2 - 7 would wrap to a huge value; the step has to be compared
  // before it is subtracted.
  EXPECT_EQ(qzsched::RaisedPriority(2, 7), 1u);
  EXPECT_EQ(qzsched::RaisedPriority(0, 0), 1u);
  for (char t : std::string("ADHMQWY")) EXPECT_TRUE(qzsched::RenewsWindow(t)) << t;
  // The explicit length keeps the NUL as a fifth character, which is also the deadlineType of a
  // default DeadlineRow.
  for (char t : std::string("PTRE\0", 5)) EXPECT_FALSE(qzsched::RenewsWindow(t)) << t;
  EXPECT_STREQ(qzsched::ResponseName('M'), "ID_EXCPT_MAIL");
  EXPECT_EQ(qzsched::ResponseName('Z'), nullptr);
}

TEST(DeadlineMailBody, CustomAttributeReference) {
  // One character over the limit of 100; substr(1) below gives the longest name that is accepted.
  const std::string longName(101, 'n');
  struct Case {
    std::string msg;
    bool names;
    bool ofActivity;
    std::string activity;
    std::string attribute;
  } cases[] = {
      {"$$CustomAttribute(Process.Attribute(Report))", true, false, "", "Report"},
      {"$$CustomAttribute(Activity(Check order).Attribute(Note)) and more", true, true, "Check order", "Note"},
      {"$$CustomAttribute(Activity(a2).Attribute(Note", false, true, "a2", ""},  // no closing ')'
      {"$$CustomAttribute(Process.Value(Report))", false, false, "", ""},
      {"$$CustomAttribute(Activity(a2)Attribute(Note))", false, true, "a2", ""},
      {"$$CustomAttribute(Process.Attribute(" + longName + "))", false, false, "", ""},
      {"$$CustomAttribute(Process.Attribute(" + longName.substr(1) + "))", true, false, "", longName.substr(1)},
      {"$$CustomAttribute(Activity(" + longName + ").Attribute(B))", false, false, "", ""},
      {"$$CustomAttribute", false, false, "", ""},
      {"$$CustomAttribute(", false, false, "", ""},
      {"$$CustomAttribute(Process.", false, false, "", ""},
      {"$$CustomAttribute(Activity()", false, true, "", ""},
  };
  for (const Case& c : cases) {
    bool ofActivity = false;
    std::string activity, attribute;
    EXPECT_EQ(qzsched::ParseCustomAttributeRef(c.msg, &ofActivity, &activity, &attribute), c.names) << c.msg;
    // For a refused reference only the result counts, since the outputs may already be partly
    // filled when the parsing stops.
    if (!c.names) continue;
    EXPECT_EQ(ofActivity, c.ofActivity) << c.msg;
    EXPECT_EQ(activity, c.activity) << c.msg;
    EXPECT_EQ(attribute, c.attribute) << c.msg;
  }
  // The replacement contains the searched text, so a replacer that searched its own output again
  // would never finish. The last two occurrences touch, which checks that the search goes on right
  // behind the replaced text.
  std::string text = "$$ActName then $$ActName$$ActName";
  qzsched::replaceAllStrings(&text, "$$ActName", "a$$ActName");
  EXPECT_EQ(text, "a$$ActName then a$$ActNamea$$ActName");
}

// The last mode switch wins and a word without a dash is skipped. A missing or non-numeric port
// and an unknown switch give status 1.
TEST(SchedulerCommandLine, SwitchesAndPort) {
  struct Case {
    std::vector<std::string> args;
    int status;
    UWORD mode, port;
  } cases[] = {
      {{}, 0, qzsched::kModeDaemon, 0},
      {{"-s", "7700", "-w"}, 0, qzsched::kModeWorker, 7700},
      {{"-w", "-s", "7700"}, 0, qzsched::kModeWorker, 7700},
      {{"-d", "-w"}, 0, qzsched::kModeWorker, 0},
      {{"-x"}, 0, qzsched::kModeProbeOnly, 0},
      {{"-xy"}, 0, qzsched::kModeManualWorker, 0},
      {{"plain", "-w"}, 0, qzsched::kModeWorker, 0},
      {{"-s"}, 1, 0, 0},
      {{"-s", "-w"}, 1, 0, 0},
      {{"-k"}, 1, 0, 0},
  };
  for (const Case& c : cases) {
    // The strings own the characters argv points into, so the vector must be complete before the
    // pointers are taken.
    std::vector<std::string> own = {"qzschd"};
    own.insert(own.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& a : own) argv.push_back(a.data());
    qzsched::SchdArgs got;
    testing::internal::CaptureStdout();
    const int status = qzsched::checkParam(static_cast<int>(argv.size()), argv.data(), &got);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, c.status) << own.size();
    // Refused command lines carry only filler for mode and port, so these are compared on success
    // alone.
    if (c.status == 0) {
      EXPECT_EQ(got.mode, c.mode);
      EXPECT_EQ(got.serverPort, c.port);
    }
  }
}

}  // namespace
