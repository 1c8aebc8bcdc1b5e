// Stop points of test builds: places where a test can make a daemon's
// process die as if it had been killed at that moment (SIGKILL), to show
// what a crash there leaves behind.
//
// A stop point named N fires when the file "<program dir>/_QZSTOP_N"
// exists: the file is removed (unless its text begins with "always") and
// the process sends itself SIGKILL. In builds without QZ_FAULT_INJECTION
// the call does nothing.
#pragma once

#ifdef QZ_FAULT_INJECTION
void QZStopPoint(const char* pszName);
#else
inline void QZStopPoint(const char*) {}
#endif
