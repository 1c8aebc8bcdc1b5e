// Settings in the per-user client files: "<cache>/dat/<user>.ini" (user file) and
// "<cache>/dat/s<user>.ini" (system file), read and written with the INI reader
// and writer. Booleans are written "True"/"False".
#pragma once

// Reader on the user's file; returns the reader's result.
int QZGetProfileString(const char* lpUserID, const char* lpszSection, const char* lpszEntry,
                       const char* lpszDefault, char* lpszReturnBuffer, int cbReturnBuffer);
// Number from the user's file (atoll rules), or the default.
long QZGetProfileLong(const char* lpUserID, const char* lpszSection, const char* lpszEntry, long lDefault);
// Number from the user's file (atoi rules), or the default.
int QZGetProfileInt(const char* lpUserID, const char* lpszSection, const char* lpszEntry, int nDefault);
// 1 for "yes", "true" or "ok" (any case), 0 for other values, the default when missing.
int QZGetProfileBool(const char* lpUserID, const char* lpszSection, const char* lpszEntry, int bDefault);
// Writer on the user's file (its directory is made when missing); 1 done, 0 failed.
unsigned short QZWriteProfileString(const char* lpUserID, const char* lpszSection, const char* lpszEntry,
                                    const char* lpszValue);
// Writes a number as "%ld".
unsigned short QZWriteProfileLong(const char* lpUserID, const char* lpszSection, const char* lpszEntry, long lValue);
// Writes a number as "%d".
unsigned short QZWriteProfileInt(const char* lpUserID, const char* lpszSection, const char* lpszEntry, int nValue);
// Writes "True" for non-zero, "False" for zero.
unsigned short QZWriteProfileBool(const char* lpUserID, const char* lpszSection, const char* lpszEntry, int bValue);

// The same on the user's system file.
int QZGetSystemProfileString(const char* lpUserID, const char* lpszSection, const char* lpszEntry,
                             const char* lpszDefault, char* lpszReturnBuffer, int cbReturnBuffer);
long QZGetSystemProfileLong(const char* lpUserID, const char* lpszSection, const char* lpszEntry, long lDefault);
int QZGetSystemProfileInt(const char* lpUserID, const char* lpszSection, const char* lpszEntry, int nDefault);
int QZGetSystemProfileBool(const char* lpUserID, const char* lpszSection, const char* lpszEntry, int bDefault);
unsigned short QZWriteSystemProfileString(const char* lpUserID, const char* lpszSection, const char* lpszEntry,
                                          const char* lpszValue);
unsigned short QZWriteSystemProfileLong(const char* lpUserID, const char* lpszSection, const char* lpszEntry,
                                        long lValue);
unsigned short QZWriteSystemProfileInt(const char* lpUserID, const char* lpszSection, const char* lpszEntry,
                                       int nValue);
unsigned short QZWriteSystemProfileBool(const char* lpUserID, const char* lpszSection, const char* lpszEntry,
                                        int bValue);
