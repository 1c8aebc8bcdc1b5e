// Group reads: 55253 tells whether a user, or a user-group name, already
// occurs in a hierarchy; 55254 reads groups by a filter: plain lists of the
// query catalogue (only the ids the group filter builder chooses, each
// marked client-runnable), group lists with the holder of each group's
// check-out, and the authority groups a member, a user or a folder
// inherits. Every value of a filter reaches the statement bound.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/folder/folder_frame.h"
#include "server/folder/folder_rows.h"
#include "server/folder/folder_service.h"
#include "server/folder/qzsfolder.h"
#include "server/query/data_checks.h"
#include "server/query/folder_list.h"
#include "server/query/mf_query.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_info.h"

namespace qzfolder {

namespace {

constexpr char kSep = '\x0b';


bool IsClientRunnable(ULONG id) {
  return std::find(std::begin(qzq::kClientRunnable), std::end(qzq::kClientRunnable), id) !=
         std::end(qzq::kClientRunnable);
}

// The catalogue query by id with a parameter text of values joined by
// character 11, each value bound.
std::uint32_t RunByID(CDConnection* pConn, ULONG ulQueryID, const std::string& params, bool bCheckRowCount,
                      std::unique_ptr<CDRecordSet>* pRS) {
  std::string text = params;
  return RunCatalogueQuery(pConn, QZQueryID(ulQueryID), SplitParamText(&text), pRS, bCheckRowCount);
}

bool HasCheckOutColumns(ULONG id) { return id == 2021 || id == 2026 || id == 2062; }

}  // namespace

std::uint32_t GetGroupCheckOutList(CDConnection* pConn, ULONG* pulCount, VY_GRP_CHECKOUT** ppCheckOutUser) {
  *pulCount = 0;
  *ppCheckOutUser = nullptr;
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_GROUP_CHECKOUT_LIST, {}, &rs);
  if (rc != 0) return rc;
  if (!rs) return QZ_INVALID_HANDLE;
  const ULONG n = rs->GetRecordCount();
  if (n == 0) return 0;
  auto* list = static_cast<VY_GRP_CHECKOUT*>(VyMalloc(static_cast<ULONG>(sizeof(VY_GRP_CHECKOUT) * n)));
  if (list == nullptr) {
    xERR(__FILE__, __LINE__, "Insufficient memory = %d\n", QZ_INSUFFICIENT_MEMORY);
    return QZ_INSUFFICIENT_MEMORY;
  }
  std::memset(list, 0, sizeof(VY_GRP_CHECKOUT) * n);
  ULONG i = 0;
  for (std::uint32_t m = rs->MoveFirst(); m == 0 && !rs->GetEOF() && i < n; m = rs->MoveNext(), ++i) {
    CopyField(list[i].szNodeID, sizeof list[i].szNodeID, Col(*rs, "nodeid").c_str());
    CopyField(list[i].szMemberID, sizeof list[i].szMemberID, Col(*rs, "memberid").c_str());
    const std::string t = Col(*rs, "type");
    list[i].bType = t.empty() ? ' ' : t[0];
    CopyField(list[i].szName, sizeof list[i].szName, Col(*rs, "membername").c_str());
  }
  *pulCount = i;
  *ppCheckOutUser = list;
  return 0;
}

std::uint32_t MakeGroupRecordSet(CDConnection* pConn, ULONG ulQueryID, char* pszParam, CDRecordSet** ppRecordSet) {
  *ppRecordSet = nullptr;
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc = RunByID(pConn, ulQueryID, pszParam != nullptr ? pszParam : "", false, &rs);
  if (rc != 0) return rc;
  if (!rs) {
    xERR(__FILE__, __LINE__, "Query [%lu] gave no record set (%d)\n", ulQueryID, QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  *ppRecordSet = rs.release();
  return 0;
}

std::uint32_t GetInheritedAuthGroupByMember(CDConnection* pConn, char* pszServerID, char* pszMemberID,
                                            char* pszUserID, int bInheritManage, CDRecordSet** ppAuthGrpPrtcp) {
  *ppAuthGrpPrtcp = nullptr;
  const bool member = pszMemberID != nullptr && pszMemberID[0] != '\0';
  const bool user = pszUserID != nullptr && pszUserID[0] != '\0';
  if (member == user) {
    xERR(__FILE__, __LINE__, "One of UserID or MemberID, must have NULL = %d\n", QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  std::uint32_t rc = MakeParentMemberList(pConn, user ? pszUserID : nullptr, member ? pszMemberID : nullptr);
  if (rc != 0) return rc;
  std::unique_ptr<CDRecordSet> rs;
  if (user) {
    rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_INHERITED_USER_AUTH_BY_USERID, {pszUserID, pszUserID}, &rs, true);
  } else if (bInheritManage != 0) {
    rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_INHERITED_MEMBER_MNG_AUTH_BY_MEMBERID,
                           {pszServerID, pszMemberID, pszServerID, pszMemberID}, &rs, true);
  } else {
    rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_INHERITED_GROUP_AUTH_BY_GROUPID, {pszMemberID, pszMemberID}, &rs,
                           true);
  }
  if (rc != 0) return rc;
  if (!rs) return QZ_INVALID_VALUE;
  *ppAuthGrpPrtcp = rs.release();
  return 0;
}

std::uint32_t GetInheritedAuthGroupByFolder(CDConnection* pConn, char* pszServerID, ULONG ulFolderID,
                                            int bInheritManage, CDRecordSet** ppAuthGrpPrtcpRS) {
  *ppAuthGrpPrtcpRS = nullptr;
  std::uint32_t rc = MakeParentFolderList(pConn, ulFolderID);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "MakeParentFolderList(pConn, %lu) = %d\n", ulFolderID, static_cast<int>(rc));
    return rc;
  }
  const std::string folder = std::to_string(ulFolderID);
  std::unique_ptr<CDRecordSet> rs;
  rc = RunCatalogueQuery(pConn, bInheritManage != 0 ? qzq::QUERY_GET_INHERITED_FOLDER_MNG_AUTH
                                                    : qzq::QUERY_GET_INHERITED_FOLDER_AUTH,
                         {pszServerID, folder.c_str()}, &rs, true);
  if (rc != 0) return rc;
  if (!rs) return QZ_INVALID_VALUE;
  *ppAuthGrpPrtcpRS = rs.release();
  return 0;
}

}  // namespace qzfolder

using namespace qzfolder;

std::uint32_t CQZSFolder::CheckGroup(char* pszSessionKey, char* pszUserID, char* pszClientIP, ULONG ulCheckType,
                                     char* pszParam1, char* pszParam2) {
  try {
    ULONG mode = 0;
    if (ulCheckType == 'U') {
      mode = QZ_CHECK_MEMBER_BY_HIERARCHY;
    } else if (ulCheckType == 'G') {
      mode = QZ_CHECK_GROUP_BY_NAME;
    } else {
      xERR(__FILE__, __LINE__, "%lu does not supported\n", ulCheckType);
      return QZ_INVALID_VALUE;
    }
    CDSessionScope db;
    std::uint32_t rc = OpenUserSession(db, pszSessionKey, pszUserID, pszClientIP, OpenLog::kQuiet);
    if (rc != 0) return rc;
    ULONG count = 0;
    if ((rc = CheckCount(mode, db.get(), pszParam1, pszParam2, 0, &count)) != 0) return rc;
    if (count > 0 && ulCheckType == 'U') {
      rc = QZ_ERROR_USER_ALREADY_IN_HIERARCHY;
      xERR(__FILE__, __LINE__, "This user ('%s') is already member of this hierarchy ('%s') = %d\n", pszParam2,
           pszParam1, static_cast<int>(rc));
    } else if (count > 0) {
      rc = QZ_ERROR_DUPLICATED_GROUP_NAME;
      xERR(__FILE__, __LINE__, "This user group ('%s') is already exist of this hierarchy ('%s') = %d\n", pszParam2,
           pszParam1, static_cast<int>(rc));
    }
    return rc;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

std::uint32_t CQZSFolder::GetGroups(char* pszSessionKey, char* pszUserID, char* pszClientIP, ULONG ulQueryID,
                                    char* pszParam, ULONG ulRSFileType, char* pszRSInfo, char* pszRSFile) {
  pszRSFile[0] = '\0';
  try {
    CDSessionScope db;
    std::uint32_t rc = OpenUserSession(db, pszSessionKey, pszUserID, pszClientIP, OpenLog::kQuiet);
    if (rc != 0) return rc;
    CDConnection* conn = db.get();
    if (ulQueryID == 2029) {
      if ((rc = db.Begin()) != 0) return rc;
      std::string user = pszParam != nullptr ? pszParam : "";
      user = user.substr(0, user.find(kSep));
      if ((rc = MakeParentMemberList(conn, user.c_str(), nullptr)) != 0) {
        db.Rollback();
        return rc;
      }
      if ((rc = db.Commit()) != 0) return rc;
    }
    // The group filter builder gives each statement its whole parameter
    // text (2029 its member twice), bound value by value.
    std::string params = pszParam != nullptr ? pszParam : "";
    CDRecordSet* raw = nullptr;
    std::string text = params;
    if ((rc = MakeGroupRecordSet(conn, ulQueryID, text.data(), &raw)) != 0) return rc;
    std::unique_ptr<CDRecordSet> rs(raw);
    if (HasCheckOutColumns(ulQueryID) && rs->GetRecordCount() > 0) {
      ULONG n = 0;
      VY_GRP_CHECKOUT* list = nullptr;
      if ((rc = GetGroupCheckOutList(conn, &n, &list)) != 0) return rc;
      std::unique_ptr<VY_GRP_CHECKOUT, void (*)(void*)> hold(list, [](void* p) { VyFree(p); });
      CDFields* fields = rs->GetFields();
      CDField* type = fields != nullptr ? fields->GetItem("checkouttype") : nullptr;
      CDField* holder = fields != nullptr ? fields->GetItem("checkoutuserid") : nullptr;
      CDField* name = fields != nullptr ? fields->GetItem("checkoutusername") : nullptr;
      if (type == nullptr || holder == nullptr || name == nullptr) {
        xERR(__FILE__, __LINE__, "the check-out columns are missing (%d)\n", QZ_INVALID_VALUE);
        return QZ_INVALID_VALUE;
      }
      const char* idCol = HasCol(*rs, "memberid") ? "memberid" : (HasCol(*rs, "usrgrpid") ? "usrgrpid" : "usrgrphid");
      for (std::uint32_t m = rs->MoveFirst(); m == 0 && !rs->GetEOF(); m = rs->MoveNext()) {
        const std::string id = Col(*rs, idCol);
        const VY_GRP_CHECKOUT* hit = nullptr;
        for (ULONG i = 0; i < n && hit == nullptr; ++i) {
          if (id == list[i].szNodeID) hit = &list[i];
        }
        const char t[2] = {hit != nullptr ? hit->bType : '\0', '\0'};
        if ((rc = type->PutValue(t, 0)) != 0 || (rc = holder->PutValue(hit != nullptr ? hit->szMemberID : "", 0)) != 0 ||
            (rc = name->PutValue(hit != nullptr ? hit->szName : "", 0)) != 0) {
          return rc;
        }
      }
    }
    rc = ulRSFileType == kRSFileXML ? SaveRecordSet(rs.get(), kRSFileXML, pszRSInfo, pszRSFile)
                                    : SaveRecordSet(rs.get(), kRSFileRaw, pszRSInfo, pszRSFile);
    if (rc != 0) xERR(__FILE__, __LINE__, "CDRecordSet::Save[XML]() = %d\n", static_cast<int>(rc));
    return rc;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

std::uint32_t CQZSFolder::GetInheritedAuthorityGroup(char* pszSessionKey, char* pszUserID, char* pszClientIP,
                                                     char* pszServerID, char* pszMemberID, char* pszUserMemberID,
                                                     ULONG ulFolderID, int bInheritManage, ULONG ulRecordSetType,
                                                     char* pszRecordSetInfo, char* pszRSFile) {
  pszRSFile[0] = '\0';
  try {
    const bool member = pszMemberID != nullptr && pszMemberID[0] != '\0';
    const bool user = pszUserMemberID != nullptr && pszUserMemberID[0] != '\0';
    if (!member && !user && ulFolderID == 0) {
      xERR(__FILE__, __LINE__, "No member, user or folder to inherit from (%d)\n", QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    CDSessionScope db;
    std::uint32_t rc = OpenUserSession(db, pszSessionKey, pszUserID, pszClientIP, OpenLog::kQuiet);
    if (rc != 0) return rc;
    if ((rc = db.Begin()) != 0) return rc;
    CDRecordSet* raw = nullptr;
    if (member) {
      rc = GetInheritedAuthGroupByMember(db.get(), pszServerID, pszMemberID, nullptr, bInheritManage, &raw);
    } else if (user) {
      rc = GetInheritedAuthGroupByMember(db.get(), pszServerID, nullptr, pszUserMemberID, bInheritManage, &raw);
    } else {
      rc = GetInheritedAuthGroupByFolder(db.get(), pszServerID, ulFolderID, bInheritManage, &raw);
    }
    std::unique_ptr<CDRecordSet> rs(raw);
    if (rc != 0) {
      db.Rollback();
      return rc;
    }
    if ((rc = db.Commit()) != 0) return rc;
    return SaveRecordSet(rs.get(), ulRecordSetType, pszRecordSetInfo, pszRSFile);
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// ---- 55253, 55254 ----------------------------------------------------------------------

std::uint32_t svrCheckGroup(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  (void)pszServerID;
  ULONG type = 0;
  char p1[kIdWidth] = "";
  char p2[101] = "";
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrCheckGroup", "NRCheckGroup",
      [&](CFldrRequest& r) {
        return r.Items({NumItem("ulCheckType", &type), TextItem("szParam1", p1), TextItem("szParam2", p2)});
      },
      [&](CFldrRequest& r, CQZSFolder& f) {
        const std::uint32_t rc = f.CheckGroup(r.szSessionKey, r.szUserID, const_cast<char*>(r.ClientIP()), type, p1, p2);
        if (rc != 0) xERR(__FILE__, __LINE__, "CQZSFolder::CheckGroup() err. (%d)\n", static_cast<int>(rc));
        const std::uint32_t sent = r.Answer(rc, "");
        return sent != 0 ? sent : rc;
      },
      "");
}

std::uint32_t svrGetGroups(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  std::string filter;
  ULONG rsType = 0;
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrGetGroups", "NRGetGroups",
      [&](CFldrRequest& r) {
        std::uint32_t rc = r.WholeText(&filter);
        if (rc == 0) rc = r.Num("ulRSFileType", &rsType);
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) {
        if (filter.empty()) {
          xERR(__FILE__, __LINE__, "the filter is empty (%d)\n", QZ_NO_PARENT_QUERY);
          return r.Fail(QZ_NO_PARENT_QUERY, "");
        }
        ULONG queryID = 0, folderID = 0;
        int inheritManage = 1;
        char group[QZ_MF_ID_SIZE] = "", user[QZ_MF_ID_SIZE] = "", record[QZ_MF_RECORD_SIZE] = "";
        std::vector<char> columns(QZ_MF_TEXT_SIZE, '\0');
        std::vector<char> params(2049, '\0');
        std::uint32_t rc = CMFQuery::MakeGetGroupsQuery(filter.c_str(), &queryID, group, user, &folderID,
                                                        &inheritManage, record, columns.data(), params.data(),
                                                        static_cast<ULONG>(params.size()));
        char file[kPathWidth] = "";
        char* ip = const_cast<char*>(r.ClientIP());
        if (rc != 0) {
          xERR(__FILE__, __LINE__, "CMFQuery::MakeGetGroupsQuery() err. (%d)\n", static_cast<int>(rc));
        } else if (queryID >= 1 && queryID <= 3) {
          rc = f.GetInheritedAuthorityGroup(r.szSessionKey, r.szUserID, ip, pszServerID, queryID == 1 ? group : nullptr,
                                            queryID == 3 ? user : nullptr, queryID == 2 ? folderID : 0, inheritManage,
                                            rsType, record, file);
          if (rc != 0) xERR(__FILE__, __LINE__, "QZSFolder.GetInheritedAuthorityGroup() err. (%d)\n", static_cast<int>(rc));
        } else if (!IsClientRunnable(queryID)) {
          rc = QZ_UNAUTHORIZED_ACCESS;
          xERR(__FILE__, __LINE__, "Query [%lu] is not served to clients (%d)\n", queryID, static_cast<int>(rc));
        } else if (queryID == 2020 || queryID == 2021 || queryID == 2022 || queryID == 2025 || queryID == 2026 ||
                   queryID == 2027 || queryID == 2029 || queryID == 2030 || queryID == 2031 || queryID == 2060 ||
                   queryID == 2062) {
          rc = f.GetGroups(r.szSessionKey, r.szUserID, ip, queryID, params.data(), rsType, record, file);
          if (rc != 0) xERR(__FILE__, __LINE__, "QZSFolder.GetGroups() err. (%d)\n", static_cast<int>(rc));
        } else {
          std::vector<char> buf(params.begin(), params.end());
          rc = f.GetRecordsBySQLID(r.szSessionKey, r.szUserID, ip, pszServerID, nullptr, 0, 0, queryID,
                                   rsType == kRSFileXML ? kRSFileXML : kRSFileRaw, record,
                                   columns[0] != '\0' ? columns.data() : nullptr, buf.data(), file);
          if (rc != 0) xERR(__FILE__, __LINE__, "QZSFolder.GetRecordsBySQLID() err. (%d)\n", static_cast<int>(rc));
        }
        r.Track(file);
        if (rc != 0) return r.Fail(rc, "");
        return r.Answer(0, "C", nullptr, {{'O', file}});
      },
      "");
}
