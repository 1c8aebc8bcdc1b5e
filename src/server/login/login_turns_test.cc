#include "server/login/login_turns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Turns go to the waiters in the order they came, each as soon as one is
// given back.
TEST(TurnQueueTest, WaitersGetTurnsFirstComeFirstServed) {
  CQZTurnQueue q(1);
  ASSERT_TRUE(q.Take(0ms));
  std::vector<int> order;  // written only by the holder of the one turn
  std::vector<std::thread> waiters;
  for (int i = 0; i < 5; ++i) {
    waiters.emplace_back([&, i] {
      ASSERT_TRUE(q.Take(30s));
      order.push_back(i);
      q.Give();
    });
    // Each waiter is in line before the next one comes.
    while (q.Waiting() != static_cast<std::size_t>(i + 1)) std::this_thread::yield();
  }
  q.Give();
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(q.Waiting(), 0u);
  EXPECT_TRUE(q.Take(0ms));
  EXPECT_FALSE(q.Take(0ms));
}

// Callers of the low lane wait behind every caller of the normal lane,
// also behind those that came after them; among themselves first come,
// first served. A free turn is not taken from the low lane past its line.
TEST(TurnQueueTest, TheLowLaneWaitsBehindTheNormalOne) {
  CQZTurnQueue q(1);
  ASSERT_TRUE(q.Take(0ms));
  std::vector<int> order;  // written only by the holder of the one turn
  std::vector<std::thread> waiters;
  // 0 and 1 of the low lane come first, then 2 and 3 of the normal one.
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&, i] {
      ASSERT_TRUE(q.Take(30s, i < 2));
      order.push_back(i);
      q.Give();
    });
    while (q.Waiting() != static_cast<std::size_t>(i + 1)) std::this_thread::yield();
  }
  q.Give();
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{2, 3, 0, 1}));
  EXPECT_TRUE(q.Take(0ms, true));
  EXPECT_FALSE(q.Take(0ms));
}

// However many callers come, no more hold a turn at once than there are
// turns, and every turn is free again afterwards.
TEST(TurnQueueTest, NoMoreHoldersThanTurns) {
  CQZTurnQueue q(3);
  std::atomic<int> holding{0};
  std::atomic<int> most{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 12; ++t) {
    callers.emplace_back([&] {
      for (int n = 0; n < 200; ++n) {
        ASSERT_TRUE(q.Take(30s));
        const int now = ++holding;
        for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        --holding;
        q.Give();
      }
    });
  }
  for (std::thread& t : callers) t.join();
  EXPECT_LE(most.load(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(q.Take(0ms));
  EXPECT_FALSE(q.Take(0ms));
}

// A waiter whose time runs out leaves the line without a turn; the turn
// given back later goes to the one behind it, or stays free.
TEST(TurnQueueTest, AWaitThatRunsOutLeavesTheLine) {
  CQZTurnQueue q(1);
  ASSERT_TRUE(q.Take(0ms));
  EXPECT_FALSE(q.Take(20ms));
  EXPECT_EQ(q.Waiting(), 0u);
  std::atomic<bool> got{false};
  std::thread late([&] { got = q.Take(30s); });
  while (q.Waiting() != 1) std::this_thread::yield();
  q.Give();
  late.join();
  EXPECT_TRUE(got.load());
  q.Give();
  EXPECT_TRUE(q.Take(0ms));
}

// A caller that comes while others wait queues behind them even when a turn
// is free at that moment for an instant: no overtaking.
TEST(TurnQueueTest, NoTurnIsTakenPastTheLine) {
  CQZTurnQueue q(1);
  ASSERT_TRUE(q.Take(0ms));
  std::thread first([&] {
    EXPECT_TRUE(q.Take(30s));
    q.Give();
  });
  while (q.Waiting() != 1) std::this_thread::yield();
  // The turn given back is the waiter's, not free for a newcomer.
  q.Give();
  first.join();
  EXPECT_TRUE(q.Take(0ms));
}

// A thread inside a login turn that asks for another goes on under the one
// it holds, whatever the queue holds.
TEST(LoginTurnTest, ATurnInsideATurnIsTheSameTurn) {
  CQZLoginTurn outer;
  ASSERT_EQ(outer.Result(), 0u);
  std::vector<std::unique_ptr<CQZLoginTurn>> inner;
  for (unsigned i = 0; i < GetMaxConcurrentLogins() + 2; ++i) {
    inner.push_back(std::make_unique<CQZLoginTurn>());
    EXPECT_EQ(inner.back()->Result(), 0u);
  }
}

}  // namespace
