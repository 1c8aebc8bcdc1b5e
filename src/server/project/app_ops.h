// Helpers of the application-template operations' own sources.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "common/runtime/qztypes.h"

class CDRecordSet;
class CQZCore;

namespace qzfolder {

// A temporary file removed when the holder goes (unless path is cleared).
struct TempPath {
  std::string path;
  TempPath() = default;
  TempPath(const TempPath&) = delete;
  TempPath& operator=(const TempPath&) = delete;
  ~TempPath();
  // Gunzips pszSource into a new temporary file ("_qzsfldr"): 0, 1001 when
  // there is no source, or the uncompress code.
  std::uint32_t Uncompress(const char* pszSource);
};

// Writes a column of the current row (4321 when the set has none).
std::uint32_t PutCol(CDRecordSet& rs, const char* szName, const std::string& value, int bDirty);
// Copies the columns the client changed in the current row of pFrom to the
// current row of pTo (those pTo has), except the named ones.
std::uint32_t CopyChangedColumns(CDRecordSet& from, CDRecordSet& to, std::initializer_list<const char*> except);
// The form server's registration of an application: with bRemove false the
// command ulCode (75501 register, 75502 modify) with the id and the
// uncompressed file; with bRemove true 75503 with the request document of
// (server id, id).
std::uint32_t FormRegistration(int fDebug, const char* pszServerID, ULONG ulAppID, bool bRemove, ULONG ulCode,
                               const char* pszFile);
// The web-service application server's client at its configured address.
CQZCore CoreClient(int fDebug);

}  // namespace qzfolder
