// Failed logins of one client address are answered slowly. A client that
// guesses passwords, or floods the server with logins that fail, gets each
// answer past the first few of a minute only after a delay, so that it can
// neither try many passwords nor keep the server's cores busy with password
// checks; the address that is slowed is logged once a minute. Valid logins
// are never delayed, and the delay is spent outside the login turns
// (login_turns.h), so that the logins of others go on meanwhile; while an
// address fails often, its logins wait for their turns behind those of
// every other address.
//
// server.ini [System]:
//   FailedLoginsBeforeDelay  failures of one address within a minute that
//                            are answered at once (default 5; 0 to 1000000)
//   FailedLoginDelayMs       delay of each further failed login's answer
//                            (default 1000; 0: none; at most 60000)
#pragma once

#include <chrono>
#include <cstdint>
#include <utility>

// The failed logins of one address, counted by the minute. An address that
// was past its allowance in the minute just ended still counts as failing
// often in the next one: a flood that goes on keeps the low lane of the
// login turns without a gap each minute in which all its waiting requests
// would queue beside the valid logins of others again.
class CQZFailureWindow {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kWindow = std::chrono::seconds(60);

  // Counts a failure at now; returns the failures of now's minute.
  std::uint64_t Count(Clock::time_point now, std::uint64_t allowed);
  // True when now falls in a minute in which the failures passed allowed,
  // or in the minute that follows one.
  bool IsOver(Clock::time_point now, std::uint64_t allowed) const;
  // True when the window says nothing any more (its minutes are over).
  bool IsStale(Clock::time_point now) const { return now - m_since >= 2 * kWindow; }
  // True the first time it is asked within a minute: the slowing of an
  // address is logged once a minute.
  bool FirstLogOfMinute() { return !std::exchange(m_bLogged, true); }

 private:
  Clock::time_point m_since{};
  std::uint64_t m_count = 0;
  bool m_bOverBefore = false;
  bool m_bLogged = false;
};

// True when the connecting address has failed more often within the
// minute than it may without delay: its logins take the low lane of the
// login turns (login_turns.h).
bool IsOftenFailingAddress(const char* pszPeerAddress);

// Counts a failed login of the connecting address (the peer's, never one
// the client names) and waits the delay when the address is past its
// allowance. Returns the delay waited.
std::chrono::milliseconds SlowFailedLogin(const char* pszPeerAddress);
