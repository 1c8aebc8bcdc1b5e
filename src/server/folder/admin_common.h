// Helpers of the administration commands of every family of the folder
// service (organisation, groups, applications, settings): this server's id,
// the authority folders and the administration right on them.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_recordset.h"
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

// This server's id (11 bytes) from the server information file.
inline std::uint32_t MyServerID(char* pszServerID) {
  pszServerID[0] = '\0';
  SERVERINFO me{};
  const std::uint32_t rc = GetMyServerInfo(&me);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "GetMyServerInfo() = %d\n", static_cast<int>(rc));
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

}  // namespace qzfolder
