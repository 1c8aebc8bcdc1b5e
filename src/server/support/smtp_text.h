// Small text and settings helpers of the mail sender: character trimming,
// word splitting at a stop character, a minimal settings-file reader for the
// per-user mail file, and time-stamped log lines.
#pragma once

#include <cstdio>

// Removes every character of lpszSet wherever it occurs in lpszText; returns
// how many were removed.
int KTrim(char* lpszText, const char* lpszSet);
// Remove leading / trailing blanks and tabs in place.
void KTrimFrontWSpace(char* lpszText);
void KTrimBackWSpace(char* lpszText);

// Word splitting. The word buffer must hold strlen(lpszText) + 1 bytes.
// KGetWord / KGetRNextWord: the text before the first / last cStop; the
// result is the position after that character. KGetNextWord / KGetRWord: the
// text after the first / last cStop; the result is that character's
// position. Without cStop in the text: an empty word and null.
char* KGetWord(char* lpszText, char* lpszWord, char cStop);
char* KGetRNextWord(char* lpszText, char* lpszWord, char cStop);
char* KGetNextWord(char* lpszText, char* lpszWord, char cStop);
char* KGetRWord(char* lpszText, char* lpszWord, char cStop);

// Size of a value buffer of the settings reader (one line of the file).
constexpr int K_PROFILE_LINE = 4096;

// Reads [lpszSection] lpszEntry of a small settings file into lpszValue
// (K_PROFILE_LINE bytes). Blanks, tabs, CR and LF are removed from a line
// before it is looked at as a section header; sections and keys compare
// without regard to case; the value is the rest of the line after '=' without
// leading blanks or tabs and without CR or LF. Only the first section of the
// name is searched. 0 when found, else -1 and an empty value.
int KGetProfileString(const char* lpszFile, const char* lpszSection, const char* lpszEntry, char* lpszValue);
// The same, with lpszDefault (null: empty) in place of a missing value.
int KGetProfileDefaultString(const char* lpszFile, const char* lpszSection, const char* lpszEntry,
                             char* lpszValue, const char* lpszDefault);
// The value as a decimal number, 0 (or the default) when not found.
int KGetProfileInt(const char* lpszFile, const char* lpszSection, const char* lpszEntry);
int KGetProfileDefaultInt(const char* lpszFile, const char* lpszSection, const char* lpszEntry, int nDefault);

// "<yyyy.mm.dd-hh:mm:ss> : <message>\n" (local time) to the stream, or
// appended to the file (nothing when it cannot be opened).
void KPrintLOG(const char* lpszMessage, FILE* fpStream);
void KPrintLOGFile(const char* lpszPath, const char* lpszMessage);
