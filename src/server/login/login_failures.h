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

// True when the connecting address has failed more often within the
// minute than it may without delay: its logins take the low lane of the
// login turns (login_turns.h).
bool IsOftenFailingAddress(const char* pszPeerAddress);

// Counts a failed login of the connecting address (the peer's, never one
// the client names) and waits the delay when the address is past its
// allowance. Returns the delay waited.
std::chrono::milliseconds SlowFailedLogin(const char* pszPeerAddress);
