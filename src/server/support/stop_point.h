// Stop points of test builds: places where a test can make a daemon's
// process die as if it had been killed at that moment (SIGKILL), to show
// what a crash there leaves behind.
//
// A stop point named N fires when the file "<program dir>/_QZSTOP_N"
// exists: the file is removed (unless its text begins with "always") and
// the process sends itself SIGKILL. In builds without QZ_FAULT_INJECTION
// the call does nothing.
#pragma once

// A fault point named N fires once when the file "<program dir>/_QZFAULT_N"
// exists: the file is removed and the call returns true, so that the
// caller takes the failure the point stands for. False otherwise, and
// always in builds without QZ_FAULT_INJECTION.
#ifdef QZ_FAULT_INJECTION
void QZStopPoint(const char* pszName);
bool QZFaultPoint(const char* pszName);
#else
inline void QZStopPoint(const char*) {}
inline bool QZFaultPoint(const char*) { return false; }
#endif
