#include "server/login/login_failures.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;
using Clock = CQZFailureWindow::Clock;

// An address is past its allowance from the failure after the allowed ones
// to the end of that minute, and through the whole minute after it while it
// goes on failing, so a flood that lasts never falls back to the normal lane
// when a new minute begins; an address that stops is forgiven a minute later.
TEST(FailureWindowTest, AnAddressOverItsAllowanceStaysOverIntoTheNextMinute) {
  const Clock::time_point t0{};
  constexpr std::uint64_t kAllowed = 2;
  CQZFailureWindow w;
  EXPECT_FALSE(w.IsOver(t0, kAllowed));
  EXPECT_EQ(w.Count(t0 + 1s, kAllowed), 1u);
  EXPECT_EQ(w.Count(t0 + 2s, kAllowed), 2u);
  EXPECT_FALSE(w.IsOver(t0 + 2s, kAllowed));
  EXPECT_EQ(w.Count(t0 + 3s, kAllowed), 3u);
  EXPECT_TRUE(w.IsOver(t0 + 3s, kAllowed));
  EXPECT_TRUE(w.FirstLogOfMinute());
  EXPECT_FALSE(w.FirstLogOfMinute());
  // The minute is over; no failure yet in the next: still over.
  EXPECT_TRUE(w.IsOver(t0 + 70s, kAllowed));
  // The first failure of the next minute starts it counting from one, and
  // the address stays over although it is within its allowance there.
  EXPECT_EQ(w.Count(t0 + 71s, kAllowed), 1u);
  EXPECT_TRUE(w.IsOver(t0 + 72s, kAllowed));
  EXPECT_TRUE(w.FirstLogOfMinute());
  // That minute stayed within the allowance: the one after it is not over.
  EXPECT_EQ(w.Count(t0 + 140s, kAllowed), 1u);
  EXPECT_FALSE(w.IsOver(t0 + 141s, kAllowed));
  // An address silent for two minutes after its last minute says nothing.
  EXPECT_FALSE(w.IsStale(t0 + 199s));
  EXPECT_TRUE(w.IsStale(t0 + 260s));
}

// A minute over its allowance followed by two silent minutes: the next
// failure starts afresh, within its allowance.
TEST(FailureWindowTest, AFloodLongAgoIsForgotten) {
  const Clock::time_point t0{};
  CQZFailureWindow w;
  for (int i = 0; i < 5; ++i) w.Count(t0 + 1s, 1);
  EXPECT_TRUE(w.IsOver(t0 + 119s, 1));
  EXPECT_FALSE(w.IsOver(t0 + 121s, 1));
  EXPECT_EQ(w.Count(t0 + 200s, 1), 1u);
  EXPECT_FALSE(w.IsOver(t0 + 200s, 1));
}

}  // namespace
