// Acting for another user and the session check of engine requests.
//
// A privileged login (a portal or integration account) may run some engine
// operations for another user: the caller appends a comma and that user's
// login id to the session key of its identity ("key,loginid").
// CEMisc::SetEffectUserInfo then makes the engine object act as that user,
// while audit events keep the login that really acts. Which logins may do so
// is set in qzsystem.ini [Login]: UseLoginAs switches the whole feature,
// LoginAsAllowed lists the logins (separated by commas), and
// SystemLoginAsAllowed lets the login "system" act for others without being
// listed.
#pragma once

#include <cstdint>

#include "common/runtime/qztypes.h"
#include "server/engine/core/engine_types.h"

// Longest list of logins allowed to act for others, and longest entry.
constexpr ULONG QZ_LOGINAS_MAX_ENTRIES = 50;
constexpr ULONG QZ_LOGINAS_MAX_ENTRY_LEN = 100;

// 1 when the login may act for other users, else 0 (also for null). The
// list is kept from the first call that finds qzsystem.ini [Login]
// LoginAsAllowed not empty; while it is empty or missing it is read again
// at every call. Entries lose their trailing white space, never their
// leading blanks, and compare without regard to case; empty entries, entries
// longer than 100 characters and entries after the 50th count for no login.
int IsLoginAsAllowed(const char* szLoginID);

// The session check of an engine request: CheckLoginInfo with the session
// key of the identity (the text before the first comma, so that a login-as
// key "key,loginid" is checked as the session it belongs to), its member id
// and the client address. 0 for a valid session, else the check's code
// (3101 no such session). ulCommandID has no effect.
std::uint32_t uCheckLoginInfo(unsigned long ulCommandID, VY_CONNDATA* lpConnData, const char* szClientIP);
