// Opening the pool's sessions at start-up, logging one session in and out,
// recovering a session whose connection was lost, and renewing sessions
// one by one at an interval.
#pragma once

#include <cstdint>
#include <string>

#include "server/dbadapter/oraconn.h"

// Creates the pool, opens every session (ending the process when that
// fails, see MakeDBConnection) and sets the counters. 0, or 2000.
std::uint32_t InitializeGlobalData(std::uint32_t sessionCount, std::uint32_t maxThreadCnt,
                                   const char* pipeName);
// Logs every session out and frees the pool (process end, tests).
void FreeGlobalData();

// Opens every slot as a new session, retrying failures up to [SYSTEM]
// RETRY_DB_CONNECTION times in all; ends the process with the last code
// when a slot cannot be opened (also with no slots: status 0).
void MakeDBConnection();
// The same without ending the process: 0, or the last code with `reached`
// set to the slot that could not be opened.
std::uint32_t OpenAllSessions(std::uint32_t& reached);

// Logs the slot in with the login entry of `loginKey`; with `newSession` a
// success also puts the slot into the pool. 0, 1210 (no login entry), a
// system code of the failure, or 9500.
std::uint32_t ORALogin(DBCONNINFO* s, const char* loginKey, bool newSession, std::uint32_t index);
// Ends `count` consecutive sessions from `s`, rolling back open transactions.
void ORALogout(DBCONNINFO* s, std::uint32_t count);

// Recovers the slot whose index the heap cell holds (the cell is freed):
// logs it out and in again until it succeeds or [System] MAX_RETRY_TO_LOGIN
// attempts failed (0: no limit). 0, or 5780. The slot stays with its holder.
std::uint32_t uRecoverConnection(std::uint32_t* indexHolder);
// Starts the recovery of a free slot that a grant set aside, on a thread of
// its own; success returns the slot to the pool. A recovery that gives up
// also returns it, still marked lost, so that a later grant tries again.
void StartSetAsideRecovery(std::uint32_t index);
std::uint32_t uMaxRetryToLogin(std::uint32_t* count);
// Recovery threads of set-aside slots still running.
int SetAsideRecoveriesRunning();

// Body of the renewal thread: every [system] TIMEOUT_DB_CONNECTION minutes
// renews the next slot (0 turns renewal off; the value is read again every
// 10 seconds).
void ReconnectPeriodicallly();
// One renewal: waits until the slot is free, takes it out of the pool, logs
// it out and in again as a new session. 0 or the login's code.
std::uint32_t RenewSession(std::uint32_t index);

// The login key of this daemon (set by InitializeGlobalData).
const std::string& PoolLoginKey();
// Seconds between the attempts of one recovery (5).
void SetRecoveryRetryInterval(std::uint32_t seconds);
