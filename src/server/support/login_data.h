// Database login data: the accounts of the database adapter's DB channels,
// kept in "dat/login.dat" under the program directory (gzip-compressed,
// version-stamped, passwords and body enciphered with the login-data cipher),
// with the alias list cached in "dat/login.xml". Older versions of the file
// are converted on first read. login.dat and every deciphered copy of it are
// created with mode 0600; passwords and connection strings are never logged.
#pragma once

#include <cstdint>

#include "common/runtime/qztypes.h"

// One entry in memory; text fields are zero-terminated.
struct DBLOGINDATA {
  char szUserName[256];
  char szPassword[51];  // plain in memory; at most 49 characters are kept on reading
  char szConnStr[256];
  char szDatabaseName[256];
  char szPipeName[129];  // the key; entries with an empty pipe name are not stored
};
typedef DBLOGINDATA* LPDBLOGINDATA;

// Version stamp of the current file layout.
constexpr const char* QZ_LOGIN_VERSION = "12.04.00.00";

// Writes login.dat in the current version from the entries and deletes
// login.xml. 0; 1000 when login.dat cannot be written; 2000.
std::uint32_t WriteLoginDataList(DBLOGINDATA* lpDBLoginData, ULONG ulDBLoginDataCnt);

// Reads login.dat (converting an older version on disk first) into a new
// array that the caller frees with VyFree; the stored stamp goes to
// szVersion (at least 12 bytes). 6003 missing, 1001 cannot unpack, 1002
// damaged, 1225 unknown stamp, 2000. On failure the entries read so far are
// still handed over. A file of the current stamp alone (an empty list
// written) gives 0 and no entries.
std::uint32_t GetLoginDataList(char* szVersion, DBLOGINDATA** lppDBLoginData, ULONG* lpulDBLoginDataCnt);

// Copies the entry whose pipe name matches pszPipeName without regard to case
// into buffers of 256, 51, 256, 256 and 129 bytes (the pipe name as stored
// replaces the caller's). 1210 whenever the entry cannot be delivered.
std::uint32_t GetLoginInfo(char* pszUserName, char* pszPassword, char* pszConnectionStr, char* pszDatabaseName,
                           char* pszPipeName);

// Every entry's pipe name (128-byte slots) with its TCP port (server.ini
// [DBIPC] <pipe name>, default 7801). Both arrays are freed by the caller
// with VyFree; on any failure the count is 0 and both are null. Returns 0,
// or the failing code.
std::uint32_t GetOtherPipeNameAndPortList(ULONG* pulPipeCount, ULONG** ppulPortNo, char** ppszPipeName);

// Writes into pszXMLFile (at least 257 bytes) the path of a new server
// temporary file holding the alias list as record-set XML (no passwords);
// the caller deletes the file. The list is built once per process and then
// served from the cache login.xml.
std::uint32_t GetLoginInfoXML(char* pszXMLFile);

// Brings the uncompressed copy szTmpLoginFile of login.dat up to the
// current version and leaves the stamp and the deciphered body in it (the
// buffer, 257 bytes, may receive a new path). Each older version is
// rewritten one step up, compressed over szLoginFile, and converted again.
std::uint32_t ConvertOldLoginInfoToNewLoginInfo(char* szLoginFile, char* szTmpLoginFile, UWORD uwIsFirstTime);

// Writes pszVersionStamp (12 bytes) and the deciphered body of the open
// login file fid (everything after its first 12 bytes) into a new file.
std::uint32_t DecryptLoginInfo(int fid, char* pszVersionStamp, char* pszDecryptedLoginFile);
