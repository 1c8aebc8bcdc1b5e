// Host, process and time utilities: thread sleep, time texts in local time and
// UTC ("%d/%02d/%02d %02d:%02d:%02d"), the local time zone's offset, peer and
// host addresses, thread stack size from server.ini, the program's own name,
// and formatters that return their result in rotating static slots (a result
// stays valid until the same function has been called 100 more times).
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>

// Bytes of a time text with its terminator, and with milliseconds.
inline constexpr int kDateTimeTextSize = 20;
inline constexpr int kDateTimeExTextSize = 24;
// Bytes of one slot of GetIssueUrl, ConCatStringNumber and ConCat (longer results are cut).
inline constexpr int kFormatterSlotSize = 256;

// Suspends the calling thread (a select on no descriptors); returns the wait's result.
int ThreadSleep(long lSeconds, long lMicroseconds);
// Local time text of tTime (0: now) into a buffer of kDateTimeTextSize bytes; returns the buffer.
char* GetDateTime(char* pszBuffer, time_t tTime);
// UTC time text of tTime (0: now) into a buffer of kDateTimeTextSize bytes; returns the buffer.
char* GetGMTStringFromTime(char* pszBuffer, time_t tTime);
// Current local time text in the next of 100 rotating slots.
char* GetCurrentDateTime();
// Current local time with milliseconds ("...:ss.mmm") into a kDateTimeExTextSize buffer.
char* GetCurrentDateTimeEx(char* pszBuffer);
// The same text of a time read before (CLOCK_REALTIME).
char* FormatDateTimeEx(const struct timespec& ts, char* pszBuffer);
// Offset of local time from UTC in seconds (east positive) at the local time text given.
long GetTimezoneOffset(const char* pszTime);
// The time of a UTC time text.
time_t GetTimeFromGMTString(const char* pszTime);
// Installs itself as the SIGALRM handler (restarting calls, on the alternate signal stack).
void SleepHandler(int nSignal);

// Peer IPv4 address of a connected socket, dotted, into a 16-byte buffer ("" when unknown).
char* GetPeerIPEx(int hSocket, char* pszBuffer);
// GetPeerIPEx into a buffer of the calling thread.
char* GetPeerIP(int hSocket);
// First IPv4 address of this host's name into a 16-byte buffer; 0, the host-name error,
// 1290 when the name does not resolve, 1270 on an unexpected failure.
std::uint32_t GetMyIPAddress(char* pszBuffer);

// Initialises the attributes and raises their stack size to server.ini [SYSTEM]
// POSIX_THREAD_ATTR_STACKSIZE.<module> (else POSIX_THREAD_ATTR_STACKSIZE) kilobytes, default
// 262144 bytes; returns 0 or the pthread error.
int setThreadStackSize(const char* pszModule, pthread_attr_t* pAttr);
// The program's own name from the process listing, found once and kept ("" when unknown).
const char* QZGetModuleFileName();
// The calling process's id without a system call: read at the first call,
// and again in the child after every fork.
pid_t QZProcessId();

// Knowledge-base link of an id ($PELLAVINE_KB_URL with "%s" standing for the id, else the
// built-in template) in the next rotating slot.
const char* GetIssueUrl(const char* pszID);
// "%s%d" of text and number in the next rotating slot.
const char* ConCatStringNumber(const char* pszText, int nNumber);
// "%s%s" of two texts in the next rotating slot.
const char* ConCat(const char* pszText1, const char* pszText2);
