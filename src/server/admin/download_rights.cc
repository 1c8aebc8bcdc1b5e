// The rights behind the stored files the folder service hands out by type
// (55100, and 55105 for the member a fellow server names), and the texts of
// a request that become directories of a stored path.
//
//   32    the definition's folder: item view
//   5044  the custom-attribute template's folder: item view
//   5072  the system settings' authority folder (109): every right
//   7060  the LDAP settings' authority folder (120): every right
// The process kinds (56, 60, 66) are checked with MaySeeProcess, 5070 is
// always the caller's own file, 7050 and the web-service descriptions are
// open to every session.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/runtime/file_type.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/admin/folder_admin.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/folder/admin_common.h"
#include "server/folder/folder_frame.h"
#include "server/folder/folder_rows.h"
#include "server/query/def_files.h"
#include "server/query/folder_auth.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"

namespace qzfolder {

namespace {

constexpr ULONG kLDAPSettingsAuthFolder = 120;

ULONG ColULong(CDRecordSet& rs, const char* pszColumn) {
  return static_cast<ULONG>(std::strtoul(Col(rs, pszColumn).c_str(), nullptr, 10));
}

std::uint32_t ItemView(CDConnection* pConn, const char* pszServerID, const char* pszMemberID, ULONG ulFolder) {
  const std::uint32_t rc = CheckUserAuth(pConn, pszServerID, pszMemberID, ulFolder, AUTHID_ITEM_VIEW, 0);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CheckUserAuth(%lu) = %d\n", static_cast<unsigned long>(ulFolder), static_cast<int>(rc));
  }
  return rc;
}

}  // namespace

bool IsPathText(const char* pszText, std::size_t width) {
  if (pszText == nullptr) return true;
  const std::size_t n = std::strlen(pszText);
  return n < width && std::strchr(pszText, '/') == nullptr && std::strstr(pszText, "..") == nullptr;
}

std::uint32_t ReadPathText(CFldrRequest& r, const char* szName, char* szField, std::size_t width) {
  std::memset(szField, 0, width);
  char* text = nullptr;
  std::uint32_t rc = r.Net().GetLPSBYTE(&text);
  std::unique_ptr<char, void (*)(void*)> hold(text, [](void* p) { VyFree(p); });
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CNetMng::GetLPSBYTE(%s) = %d\n", szName, static_cast<int>(rc));
    return rc;
  }
  if (!IsPathText(text, width)) {
    // Never a directory of a stored path: refused before any path is built.
    xERR(__FILE__, __LINE__, "%s is not a name of the store (%d)\n", szName, QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  if (text != nullptr) std::memcpy(szField, text, std::strlen(text));
  if (r.Debug() != 0) xDBG(1, __FILE__, __LINE__, "%s = [%s]\n", szName, szField);
  return 0;
}

std::uint32_t CheckDownloadRight(CDConnection* pConn, const char* pszServerID, const char* pszMemberID, ULONG ulType,
                                 ULONG ulParam1, ULONG* pulTemplateID) {
  std::uint32_t rc = 0;
  switch (ulType) {
    case eMDataDef_DataFile: {
      const std::string id = std::to_string(ulParam1);
      std::unique_ptr<CDRecordSet> rs;
      if ((rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_PROCDEF_FOLDER_IDS, {pszServerID, id.c_str()}, &rs)) != 0) {
        xERR(__FILE__, __LINE__, "CDConnection::Execute() = %d\n", static_cast<int>(rc));
        return rc;
      }
      if (!rs || rs->GetRecordCount() != 1 || rs->MoveFirst() != 0) {
        xERR(__FILE__, __LINE__, "No definition %s,%lu (%d)\n", pszServerID, static_cast<unsigned long>(ulParam1),
             QZ_NO_SUCH_FILE);
        return QZ_NO_SUCH_FILE;
      }
      ULONG folder = ColULong(*rs, "fldrid");
      if (folder == 0) folder = ColULong(*rs, "prjfldrid");
      return ItemView(pConn, pszServerID, pszMemberID, folder);
    }
    case eMDItem_DataFile: {
      const std::string origin = std::to_string(ulParam1);
      CDRecordSet* raw = nullptr;
      rc = GetLatestVersionByOriginID(pConn, pszServerID, origin.c_str(), QZ_ENV_OPERATIONAL, QZ_OBJECT_MDTMPLT, &raw);
      std::unique_ptr<CDRecordSet> rs(raw);
      if (rc == 0 && (!rs || rs->GetRecordCount() == 0 || rs->MoveFirst() != 0)) rc = QZ_INVALID_VALUE;
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "GetLatestVersionIDByOriginID() = %d\n", static_cast<int>(rc));
        return rc;
      }
      *pulTemplateID = ColULong(*rs, "mdtmpltid");
      return ItemView(pConn, pszServerID, pszMemberID, ColULong(*rs, "fldrid"));
    }
    case eSysIni_File:
      return CheckAdminAuth(pConn, pszMemberID, kSystemIniAuthFolder);
    case eLDAP_LogFile:
      return CheckAdminAuth(pConn, pszMemberID, kLDAPSettingsAuthFolder);
    default:
      return 0;
  }
}

}  // namespace qzfolder
