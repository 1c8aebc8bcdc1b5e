// Reader and writer of INI settings files. Sections and keys compare without
// regard to ASCII case; a key is the exact text before the first '=' of a line.
// Writers of one file are serialised by the lock file "<file>.lck" (between
// processes) and a process-wide mutex (between threads); readers take no lock
// and always see a whole file because the writer replaces it by rename.
#pragma once

#include <cstdio>

// Value of lpszEntry in [lpszSection] of the file, or the default; a value is cut to
// cbReturnBuffer - 2 characters. Returns the number of characters placed.
int jzGetPrivateProfileString(const char* lpszSection, const char* lpszEntry, const char* lpszDefault,
                              char* lpszReturnBuffer, int cbReturnBuffer, const char* lpszFileName);
// Sets an entry; a null string deletes the entry, a null entry deletes the section.
// Returns 1 when the change was made and the lock released, else 0 (file unchanged).
int jzWritePrivateProfileString(const char* lpszSection, const char* lpszEntry, const char* lpszString,
                                const char* lpszFileName);
// jzWritePrivateProfileString with its result as an unsigned 16-bit number.
unsigned short QZWritePrivateProfileString(const char* lpszSection, const char* lpszEntry, const char* lpVal,
                                           const char* szIniFile);

// Removes every CR and LF from the end of s.
void DeleteNewlineChar(char* s);
// DeleteNewlineChar, then upper-cases ASCII letters in place.
void MakeUpperString(char* s);
// strcmp of upper-cased copies of a and b (each at most 2047 characters).
int UpperStrcmp(const char* a, const char* b);
// a when the upper-cased a contains the upper-cased b, else null.
const char* UpperStrstr(const char* a, const char* b);

// Opens or creates the lock file, takes an exclusive lock over it (waiting) and writes "LOCK";
// 0 success, -1 failure (nothing left open).
int jz_lock_file(const char* lock_file_name, FILE** lock_fp);
// Releases and closes the lock taken by jz_lock_file; 0 success, -1 when the unlock failed.
int jz_ulock_file(const char* lock_file_name, FILE** lock_fp);
