// The client library's helpers around the command entries: the session
// information text (CQZSACookie, CSAUtil::GetSessionInfo) with the list of
// servers the host allows, XML text to and from client temporary files, the
// list-query shortcuts, the settings-file installer NSCopyFile and the
// organisation-version pair.
#pragma once

#include <cstdint>
#include <string>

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
// the user (5070 user settings, 5072 system settings): a copy of szPath,
// or, without a source, an empty file (0 whether or not it could be made).
std::uint32_t NSCopyFile(EWFileType eType, const char* szUserID, const char* szPath);

// The organisation data is always asked for in full.
ULONG GetOrgVersion(ULONG ulOrgType, ULONG ulRecordSetType);
ULONG SetOrgVersion(ULONG ulOrgType, ULONG ulVersion);
