// The client library's helpers around the command entries: the session
// information text (CQZSACookie, CSAUtil::GetSessionInfo) with the list of
// servers the host allows, XML text to and from client temporary files, the
// list-query shortcuts, the settings-file installer NSCopyFile and the
// organisation-version pair.
#pragma once

#include <cstdint>
#include <string>

#include "client/sa_records.h"
#include "common/runtime/file_type.h"
#include "common/runtime/qztypes.h"

// One owned copy of a session-information text: items written as
// name="value".
class CQZSACookie {
 public:
  CQZSACookie() = default;
  virtual ~CQZSACookie() = default;
  // Replaces the held text by a copy; a null text changes nothing.
  void SetString(const char* s);
  // The value of the item whose whole attribute name is pKey (a name that
  // merely contains it does not count) into a buffer of ulSize bytes. 0;
  // 19852 (E_INVALIDSESSIONINFO) when the value does not fit, the buffer
  // untouched; 1 when the item is missing or has no closing quote, the
  // buffer untouched.
  std::uint32_t GetValue(const char* pKey, char* pValue, ULONG ulSize) const;

 private:
  std::string m_szString;
  bool m_bHeld = false;
};

class CSAUtil {
 public:
  virtual ~CSAUtil() = default;
  // Occurrences of the character; 0 for a null text.
  static long GetDelimiter(const char* szString, char Delimiter);
  // Every backslash turned into '/' in place; the length.
  static long ReplacePATHSEP(char* pszFilePath);
  // A new copy (VyMalloc) of a non-empty text into *pszDestination; the
  // length (0 for a null or empty text, the destination untouched; 0 and a
  // null destination when out of memory).
  static long SAStrCpy(char** pszDestination, const char* szSource);
  // A new array of lIndex items of lSize bytes: the first lIndex - 1 of the
  // old list (which is freed) and the new item; null when out of memory
  // (the old list kept).
  static void* CopyItem2List(long lIndex, const void* pData, long lSize, void* pList);
  // The IDLIST text of the old/new id pairs in a new buffer of
  // ulCount x 128 + 20 bytes; 19033 out of memory; 0 without output for
  // null pairs or output.
  static std::uint32_t MakeNewIDXML(unsigned long ulCount, const VY_DUAL_IDSTR* pDualIDStr, char** pszNewID);
  // UTF-8 to the local code page (through UTF-16) in a new buffer. 19000
  // null or empty, 3000 not UTF-8, 19033 out of memory, 19851 exception.
  static std::uint32_t TransUTF8ToChar(const char* pszFromUTF8, char** ppszToChar);
  // The values of the PATH items of a file-path XML text in a new array of
  // 256-byte entries (empty values not counted); 19033 for a null text or
  // out of memory; 0 with the outputs untouched when there is none.
  static std::uint32_t GetFilePaths(const char* szFilePathXML, char** pszPathArray, long* plCount);
  // The items of a session text into the outputs given (null: not wanted):
  // KEY (51 bytes), USERID and SERVERID (11), IP (256), PORT, RCOMPRESS
  // ("TRUE" in any case), ENCODING (16). Missing items leave their outputs
  // alone. 19852 for a null or empty text, for a KEY, USERID, SERVERID or
  // IP longer than its field, and for a server the host has not allowed
  // (SASetAllowedServers); 19851 for an exception.
  static std::uint32_t GetSessionInfo(const char* szSessionInfoXML, char* pszKey, char* pszUserID,
                                      char* pszServerID, char* pszServerIP, long* plPort, bool* pfMime = nullptr,
                                      char* pszEncoding = nullptr);
  // Writes the text into a new client temporary file "_qzsautil1..." (mode
  // 0644) whose path goes into szFilePath (257 bytes). 19000 without a
  // buffer, 1000 when the file cannot be made, 19851 on an exception.
  static std::uint32_t SaveXML(const char* szString, char* szFilePath);
  // The whole file into a new zero-filled buffer of its size + 5 bytes.
  // 19856 null or empty path, 19007 missing, 19035 cannot open, 19034
  // empty, 19033 out of memory, 19851 exception. With fIsDelete the file is
  // deleted after reading and after 19035, 19034 and 19033.
  static std::uint32_t ReadXMLFromFile(const char* szXMLFilePath, char** ppszXML, bool fIsDelete = true);
  // Command 60754; the result file's path into szRSFile (260 bytes).
  static std::uint32_t GetQueryResultFileByFilter(const char* pszAddress, ULONG ulPort, const char* pszSessionKey,
                                                  const char* pszUserID, ULONG ulFilterKind,
                                                  const char* pszFilterXML, ULONG ulRecordSetType,
                                                  const char* pszRecordSetInfo, char* szRSFile);
  // The OLE date (local time) as UTC "%Y/%m/%d %H:%M:%S" into a buffer of
  // at least 20 bytes; an invalid date gives "". 19000 without a buffer,
  // 19851 on an exception.
  static std::uint32_t MakeDateString(double Date, char* szTime);
  // "Y/M/D h:m:s" (or with '-') read as UTC into the local OLE date. 19000
  // for null arguments, 19851 on an exception.
  static std::uint32_t MakeDate(const char* szTime, double* pDate);
  // Command 60752 with record-set type 88; the result file's path into
  // szFilePath (260 bytes). 19000 without record-set information or query
  // parameters.
  static std::uint32_t GetQueryResultFile(const char* szAddress, long lPort, const char* pszKey,
                                          const char* pszUserID, const char* pszTargetServerID, long nQueryID,
                                          const char* pszQueryString, const char* szColumns, bool fIsArchive,
                                          const char* pszRecordSetInfo, bool fCompressed, char* szFilePath);
  // The same, the file read into a new text and deleted.
  static std::uint32_t GetQueryResult(const char* szAddress, long lPort, const char* szKey, const char* szUserID,
                                      const char* szTargetServerID, long nQueryID, const char* szQueryString,
                                      const char* szColumns, bool fIsArchive, const char* szRecordSetInfo,
                                      char** ppResultXML);
  // Command 60754; the result file read into a new text and deleted.
  static std::uint32_t GetQueryResultByFilter(const char* pszAddress, ULONG ulPort, const char* pszSessionKey,
                                              const char* pszUserID, ULONG ulFilterKind, const char* pszFilterXML,
                                              ULONG ulRecordSetType, const char* pszRecordSetInfo,
                                              char** ppResultXML);
};

// The servers ("address:port" items separated by ';') that session texts
// may name; null or empty allows every server. 0, or 2000.
extern "C" std::uint32_t SASetAllowedServers(const char* pszServers);

// Installs a received settings file at the client location of its kind for
// the user of the server at szHost:ulPort (5070 user settings, 5072 system
// settings; GetClientSettingsFileName): a copy of szPath, or, without a
// source, an empty file (0 whether or not it could be made).
std::uint32_t NSCopyFile(EWFileType eType, const char* szHost, ULONG ulPort, const char* szUserID,
                         const char* szPath);

// The organisation data is always asked for in full.
ULONG GetOrgVersion(ULONG ulOrgType, ULONG ulRecordSetType);
ULONG SetOrgVersion(ULONG ulOrgType, ULONG ulVersion);

// The installation's long-text cipher (EncryptLongString) for the secrets
// the library sends, and its short form (EncryptString, 48 digits). A
// failure is returned as the cipher's code; 8602 (no usable key file)
// writes the error line of SALogCipherFailure first.
std::uint32_t SAEncipher(const char* pszText, char* pszOut);
std::uint32_t SAEncipherShort(const char* pszText, char* pszOut);
// For 8602: one error line naming the key file the library looked for,
// what is wrong with it, and that CORVANE names the program directory that
// holds dat/qzcipher.key. Other codes write nothing.
void SALogCipherFailure(std::uint32_t rc);
