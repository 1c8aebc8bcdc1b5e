// Paths of the file store: every stored file is addressed by its kind
// (EWFileType), a ten-character server id (seven characters of domain id,
// three of server id) and one or two numbers. Files of a kind are spread over
// 500 bucket directories per server (the first number modulo 500), under the
// home directory, the archive directories or the attachment directory.
//
// Nothing here reads or writes stored files. Output buffers hold at least
// QZ_PATH_BUFFER_SIZE bytes; a kind without a directory or file name gives an
// empty text, and so does a server id or name text that holds '/' or is "."
// or "..", so that no text from a request can lead a path out of the store.
#pragma once

#include <cstdint>

#include "common/runtime/file_type.h"

constexpr unsigned long QZ_PATH_BUFFER_SIZE = 257;
// Index answer of GetRealArchiveIndex when no archive holds the file.
constexpr unsigned long QZ_NO_ARCHIVE_INDEX = 4294967295UL;

// The bucket of an id text: its characters 7, 8 and 9 (digits by value,
// others by character code, missing ones 0) as a three-digit number, modulo
// 500.
unsigned long GetHashNumber(const char* pszID);
// True for the definition kinds (20, 22, 24, 26, 28, 32, 33).
bool IsDefinitionFile(int ewfType);

// Path of a stored file under its kind's root. The attachment kind (60) is
// formed under the attachment directory; with bCheckIfFileExists 1 and no
// file there, under "attach" in the home directory instead.
void GetFileNameByType(int ewfType, const char* pszParam, unsigned long ulParam1,
                       unsigned long ulParam2, int bCheckIfFileExists, char* pszFileName);
void GetFileNameByType(int ewfType, const char* pszParam, unsigned long ulParam1,
                       unsigned long ulParam2, char* pszFileName);
// The kind's file name appended to a given directory ("<base>/<name>").
void GetFileNameByTypeBase(int ewfType, const char* pszBaseName, const char* pszParam,
                           unsigned long ulParam1, unsigned long ulParam2, char* pszFileName);
// Directory of a kind under its root. bDefaultHomePath (1 when omitted)
// chooses for the attachment kind between "attach" under the home directory
// (1) and the attachment directory (0).
void GetDirNameByType(int ewfType, const char* pszParam, unsigned long ulParam,
                      int bDefaultHomePath, char* pszDirName);
void GetDirNameByType(int ewfType, const char* pszParam, unsigned long ulParam, char* pszDirName);
// Directory of a kind under a given root.
void GetEachDirNameByType(int ewfType, const char* pszHomePath, const char* pszParam,
                          unsigned long ulParam, int bDefaultHomePath, char* pszDirName);
void GetEachDirNameByType(int ewfType, const char* pszHomePath, const char* pszParam,
                          unsigned long ulParam, char* pszDirName);
// Creates the directory of GetDirNameByType with its parents (mode 0755;
// 0700 for the members' settings files, eUserIni_File).
std::uint32_t MakeDirByType(int ewfType, const char* pszParam, unsigned long ulParam);

// Archive directories: entry 0 is server.ini [SERVER] ArchivePath (or the
// home directory when it is empty or "NotUse"); entries 1, 2, ... are
// "ArchivePath.1", "ArchivePath.2", ... while set, read only when ArchivePath
// is. Loaded once per process (on first use at the latest).
std::uint32_t LoadAllArchivePathName();
// Entry ulIndex, or null beyond the list.
const char* GetArchivePathByIndex(unsigned long ulIndex);
// The primary archive root (the root of the archived instance kinds).
std::uint32_t uGetArchivePathName(char* szArchivePathName);
void GetArchiveDirNameByType(unsigned long ulIndex, int ewfType, const char* pszParam,
                             unsigned long ulParam, char* pszDirName);
void GetArchiveFileNameByIndex(unsigned long ulIndex, int ewfType, const char* pszParam,
                               unsigned long ulParam1, unsigned long ulParam2, char* pszFileName);
void GetPrimaryArchiveFileNameByType(int ewfType, const char* pszParam, unsigned long ulParam1,
                                     unsigned long ulParam2, char* pszFileName);
// The file under the first archive entry where it is readable; when none is,
// the path tried last.
void GetArchiveFileNameByType(int ewfType, const char* pszParam, unsigned long ulParam1,
                              unsigned long ulParam2, char* pszFileName);
// Index of the first archive entry where a process kind's file is readable,
// else QZ_NO_ARCHIVE_INDEX.
unsigned long GetRealArchiveIndex(int ewfType, const char* pszParam, unsigned long ulParam1,
                                  unsigned long ulParam2);

// Fixed files.
void GetBlankRSFileName(const char* pszTableName, char* pszFileName);
std::uint32_t GetDMDocKindFileNameByID(const char* szID, char* szFileName);
// QZ_ERROR_INVALID_CASE_TAG for an unknown adapter letter.
std::uint32_t GetDMDocKindFileNameByType(char bEDMSType, char* szFileName);
const char* GetWebStorePath();
// The scheduler's job directory, created when missing; the first caller's
// port holds for the life of the process.
const char* GetJobFilePath(unsigned short uwServerPort);
void GetMainVersionFileName(char* pszPathName);
void GetUserAuthFileName(const char* pszServerID, const char* pszMemberID, char* pszFileName);
