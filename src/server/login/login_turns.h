// Turns of the work the login service does for clients that have not shown
// a session yet: password and single-sign-on logins, password checks and
// changes, and session keys looked up in the database. Each such request
// reads the database and may compute a password hash (tens of milliseconds
// of a core and 19 MiB); served all at once, a flood of them would take
// every DB channel of the adapter and every core, and valid logins would be
// refused. So only a few run at once and the others wait in line, first
// come first served, for at most a set time; a request whose wait runs out
// is answered 1331 (QZ_SERVER_BUSY).
//
// server.ini [System]:
//   MaxConcurrentLogins  requests served at once (default: the number of
//                        processors; 1 to 1024)
//   LoginQueueTimeout    seconds a request waits for its turn (default 30;
//                        1 to 3600)
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

// A fixed number of turns handed out first come first served.
class CQZTurnQueue {
 public:
  explicit CQZTurnQueue(unsigned turns);
  CQZTurnQueue(const CQZTurnQueue&) = delete;
  CQZTurnQueue& operator=(const CQZTurnQueue&) = delete;

  // Takes a turn, waiting behind the callers that came earlier for at most
  // wait. True with a turn (give it back with Give), false when the wait ran
  // out. A caller of the low lane (bLow) waits behind every caller of the
  // other lane as well, whenever it came.
  bool Take(std::chrono::milliseconds wait, bool bLow = false);
  // Gives a turn back: the longest waiter of the normal lane gets it, else
  // the longest of the low lane.
  void Give();
  // Callers waiting for a turn now.
  std::size_t Waiting();

 private:
  struct Waiter {
    bool granted = false;
    std::condition_variable cv;
  };
  std::mutex m_mutex;
  unsigned m_free;
  std::deque<Waiter*> m_waiters;
  std::deque<Waiter*> m_lowWaiters;
};

// While one lives, the login turns the thread takes are of the low lane:
// the logins of an address that fails often (login_failures.h) wait behind
// everybody else's, so that a flood of failing logins cannot keep the valid
// logins of other addresses from their turns.
class CQZLowLoginLane {
 public:
  explicit CQZLowLoginLane(bool bLow);
  ~CQZLowLoginLane();
  CQZLowLoginLane(const CQZLowLoginLane&) = delete;
  CQZLowLoginLane& operator=(const CQZLowLoginLane&) = delete;

 private:
  bool m_bWas;
};

// One turn of the process's login queue for the life of the object.
//
//   CQZLoginTurn turn;
//   if (turn.Result() != 0) return turn.Result();   // QZ_SERVER_BUSY
class CQZLoginTurn {
 public:
  CQZLoginTurn();
  ~CQZLoginTurn();
  CQZLoginTurn(const CQZLoginTurn&) = delete;
  CQZLoginTurn& operator=(const CQZLoginTurn&) = delete;

  // 0 with a turn (or inside a turn the thread holds already),
  // QZ_SERVER_BUSY when the wait ran out.
  std::uint32_t Result() const { return m_bHeld || m_bNested ? 0u : m_ulBusy; }

 private:
  bool m_bHeld = false;
  bool m_bNested = false;
  std::uint32_t m_ulBusy = 0;
};

// The settings of the queue (read once per process).
unsigned GetMaxConcurrentLogins();
std::chrono::milliseconds GetLoginQueueTimeout();
