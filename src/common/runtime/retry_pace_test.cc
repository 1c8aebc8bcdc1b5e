#include "common/runtime/retry_pace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A run of failures at the given times (ms from the start), with a success
// before the failures marked: the pause, the log decision and the count of
// each step.
TEST(CQZRetryPace, PausesDoubleToTheMostAndLinesComeOncePerPeriod) {
  struct Step {
    int atMs;
    bool successBefore;
    long pauseMs;
    bool log;
    std::uint64_t failures;
  };
  const std::vector<Step> steps = {
      {0, false, 100, true, 1},          // the first failure is logged
      {100, false, 200, false, 2},       // later ones are counted
      {300, false, 400, false, 3},
      {700, false, 800, false, 4},
      {1500, false, 1000, false, 5},     // the pause stops at the most
      {2500, false, 1000, false, 6},
      {60000, false, 1000, true, 7},     // a period after the last line
      {61000, false, 1000, false, 8},
      {62000, true, 100, true, 1},       // a success starts a new run, logged at once
      {62100, false, 200, false, 2},
  };
  CQZRetryPace pace(milliseconds(100), seconds(1), seconds(60));
  const auto t0 = CQZRetryPace::Clock::time_point{} + std::chrono::hours(1);
  for (const Step& s : steps) {
    if (s.successBefore) {
      EXPECT_EQ(pace.Succeeded(), 8u);
    }
    const CQZRetryPace::Step got = pace.Failed(t0 + milliseconds(s.atMs));
    EXPECT_EQ(got.pause.count(), s.pauseMs) << "at " << s.atMs;
    EXPECT_EQ(got.bLog, s.log) << "at " << s.atMs;
    EXPECT_EQ(got.ulFailures, s.failures) << "at " << s.atMs;
  }
  EXPECT_EQ(pace.Failures(), 2u);
}

TEST(CQZRetryPace, ASuccessWithoutFailuresEndsNoRun) {
  CQZRetryPace pace;
  EXPECT_EQ(pace.Succeeded(), 0u);
  EXPECT_EQ(pace.Failures(), 0u);
  // A most below the first pause keeps the first.
  CQZRetryPace flat(milliseconds(50), milliseconds(10), seconds(1));
  const auto now = CQZRetryPace::Clock::now();
  EXPECT_EQ(flat.Failed(now).pause.count(), 50);
  EXPECT_EQ(flat.Failed(now).pause.count(), 50);
}

}  // namespace
