// Program, home, settings and client locations, computed on first use and
// kept for the life of the process, and the small file helpers every module
// shares. Paths are '/'-separated and never end in '/' unless stated.
#pragma once

#include <cstdint>

#include "common/runtime/file_type.h"
#include "common/runtime/qztypes.h"

// Program directory: $CORVANE, else the working directory (one trailing '/' removed).
const char* GetBinDir();
// Program label, "SERVER".
const char* GetExeName();
// <program directory>/server.ini.
const char* GetServerIniPath();
// server.ini [SERVER] HOME, else $HOME/qzserver (one trailing '/' removed).
const char* GetHomePath();
// <home>/system/qzsystem.ini.
const char* GetSystemIniPath();
// server.ini [SERVER] QUEUE, else <home>/queue.
const char* GetQueuePath();
// server.ini [SERVER] QUEUEATT, else <home>/queueatt.
const char* GetQueueAttPath();
// server.ini [SERVER] ATTACH, else <home>/attach.
const char* GetAttachPath();
// <working directory>/server.ini.
const char* GetCurrentRunningPathServerIni();
// Client cache directory ($CORVANE_CACHE_TEMP/qzserver/cache, else
// $CORVANE_CLIENT_TEMP/qzserver/cache, else under the user's private directory in /tmp);
// created when missing.
const char* GetClientCacheDir();

// Copies the client temporary root (ends in '/') into the buffer and creates it; 0, or 1225
// when the buffer is too small (nothing written).
std::uint32_t GetClientTempPathRoot(ULONG ulBufferLength, char* pszTempPathRoot);
// Writes and creates the calling thread's client temporary directory (ends in '/') when the
// root's length + 4 is below ulBufferLength; 0, or 1225 (nothing written).
std::uint32_t GetClientTempPath(ULONG ulBufferLength, char* pszTempPath);
// A new unique client temporary file name (257-byte buffer); prefix null gives "_qzcsut";
// the extension gets a leading '.' when it lacks one. The file is not created.
std::uint32_t GetClientTempFileName(const char* pszPrefixString, const char* pszExtName, char* pszTempFileName);
// Client directory of a file kind (valid until the same thread calls again); "" for other kinds.
const char* GetClientDirNameByType(EWFileType ewfType, const char* pszParam);
// Client file name of a file kind into a 257-byte buffer; "" for other kinds. Creates nothing.
void GetClientFileNameByType(EWFileType ewfType, const char* pszParam, ULONG ulParam1, ULONG ulParam2,
                             char* pszFileName);
// A client settings file (eUserIni_File 5070, eSysIni_File 5072) of a user of the server at
// pszHost:ulPort into a 257-byte buffer: "<cache>/dat/<server>/<user>.ini" and
// "<cache>/dat/<server>/s<user>.ini", <server> being the host with each byte outside
// [A-Za-z0-9.-] written "%XX", then '_' and the port, so that the servers of two
// installations keep their files apart. "" for another kind, a user id that is no file
// name, or a path that does not fit. Creates nothing.
void GetClientSettingsFileName(EWFileType ewfType, const char* pszHost, ULONG ulPort, const char* pszUserID,
                               char* pszFileName);
// Creates the client directory of a file kind (mode 0755, with parents).
std::uint32_t MakeClientDirByType(EWFileType ewfType, const char* pszParam);

// Directory part of a path by the POSIX dirname rules; returns pszOutput (untouched for null).
char* GetDirName(char* pszOutput, const char* pszFn);
// Text after the last '/', with the suffix pszExt cut when the name is longer and ends with it.
char* GetBaseName(char* pszOutput, const char* pszFn, const char* pszExt);
// The base name's text from its last '.' on, else "".
char* GetExtName(char* pszOutput, const char* pszFn);
// Creates a directory and its missing parents with uwMode; 0 (also when it exists) or 3000.
std::uint32_t sk_mkdir(const char* szDn, UWORD uwMode);
// Creates the directory part of a file path (mode 0755); always 0.
std::uint32_t PreMakeDir(const char* szPathName);
// Copies a file (target mode 0644); 1001 source, 1000 target, 1002 read, 1003 short write.
std::uint32_t copyfile(const char* from, const char* to);
// PreMakeDir of the target, then copyfile.
std::uint32_t QZCopyFile(const char* from, const char* to);
// Size of an open descriptor; 0 when it cannot be learned.
ULONG filelength(int hFile);
// Size of an open descriptor; 4294967295 when it cannot be learned.
ULONG filelength2(int hFile);
// Removes every non-directory whose path matches pszTempPath followed by "_qz*.*".
void QZDeleteTempFiles(const char* pszTempPath);
