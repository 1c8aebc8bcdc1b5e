// Helpers of the administration commands of every family of the folder
// service (organisation, groups, applications, settings): this server's id,
// the authority folders and the administration right on them.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <source_location>
#include <string>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/folder/folder_rows.h"
#include "server/folder/qzsfolder.h"
#include "server/query/folder_auth.h"
#include "server/support/qzlog.h"
#include "server/support/server_info.h"

namespace qzfolder {

// Authority folders of the administration commands.
inline constexpr ULONG kOrgAuthFolder = 103;
inline constexpr ULONG kSystemAuthFolder = 109;
inline constexpr ULONG kTerminologyAuthFolder = 114;
inline constexpr ULONG kFormServiceAuthFolder = 117;

// This server's id (11 bytes) from the server information file (read by
// MyServerInfo, the password wiped); a failure is logged with szErr (one
// %d, the code) at the caller's line.
inline std::uint32_t MyServerID(char* pszServerID, const char* szErr = "GetMyServerInfo() = %d\n",
                                std::source_location at = std::source_location::current()) {
  pszServerID[0] = '\0';
  SERVERINFO me{};
  const std::uint32_t rc = MyServerInfo(&me, true);
  if (rc != 0) {
    xERR(at.file_name(), static_cast<int>(at.line()), szErr, static_cast<int>(rc));
    return rc;
  }
  CopyField(pszServerID, kIdWidth, me.szServerID);
  return 0;
}

// Every right on the authority folder of this server.
inline std::uint32_t CheckAdminAuth(CDConnection* pConn, const char* pszUserID, ULONG ulFolderID) {
  char me[kIdWidth] = "";
  std::uint32_t rc = MyServerID(me);
  if (rc == 0) rc = CheckUserAuth(pConn, me, pszUserID, ulFolderID, AUTHID_FULL_ACCESS, 0);
  if (rc != 0) xERR(__FILE__, __LINE__, "CheckUserAuth(%lu) = %d\n", static_cast<unsigned long>(ulFolderID), static_cast<int>(rc));
  return rc;
}

// Opens the scope's database session (its failure not logged) and checks
// every right on the authority folder of this server.
inline std::uint32_t OpenAdminSession(CDSessionScope& db, const char* pszUserID, ULONG ulFolderID) {
  const std::uint32_t rc = db.Open();
  return rc != 0 ? rc : CheckAdminAuth(db.get(), pszUserID, ulFolderID);
}

// The first steps of an administration update by a record set: the
// session check, the client's record set (a failure logged as
// "OpenRecordSet() = %d" at the caller's line), the database session and
// every right on the authority folder.
inline std::uint32_t OpenAdminUpdate(CDSessionScope& db, char* pszSessionKey, const char* pszUserID,
                                     const char* pszClientIP, const char* pszFile, std::unique_ptr<CDRecordSet>* pRS,
                                     ULONG ulFolderID, std::source_location at = std::source_location::current()) {
  std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
  if (rc == 0) rc = OpenLoggedRecordSet(pszFile, pRS, at);
  return rc != 0 ? rc : OpenAdminSession(db, pszUserID, ulFolderID);
}

}  // namespace qzfolder
