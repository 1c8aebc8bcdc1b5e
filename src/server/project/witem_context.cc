// 55960: the work-item context document of one work item, from the
// instance database or the archive database, for a member who may see the
// work item. The command only reads.
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/folder/folder_frame.h"
#include "server/folder/folder_rows.h"
#include "server/folder/folder_service.h"
#include "server/folder/qzsfolder.h"
#include "server/project/project_commands.h"
#include "server/project/witem_open.h"
#include "server/query/access_check.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/settings.h"

using namespace qzfolder;

namespace {

std::string Num(ULONG v) { return std::to_string(static_cast<unsigned long>(v)); }

// Runs a gathering query; 1225 when it gives no record set.
std::uint32_t Gather(int fDebug, CDConnection* pConn, const QZQueryID& query, const char* szName,
                     const std::vector<const char*>& values, CDRecordSet** ppRS, bool bCheckRowCount = false) {
  *ppRS = nullptr;
  if (pConn == nullptr) return QZ_INVALID_VALUE;
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc = RunCatalogueQuery(pConn, query, values, &rs, bCheckRowCount);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "Execute(%s) = %d\n", szName, static_cast<int>(rc));
    return rc;
  }
  if (!rs) {
    xERR(__FILE__, __LINE__, "Execute(%s) gave no record set (%d)\n", szName, QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  if (fDebug != 0) {
    xDBG(fDebug, __FILE__, __LINE__, "%s: %lu rows\n", szName, static_cast<unsigned long>(rs->GetRecordCount()));
  }
  *ppRS = rs.release();
  return 0;
}

// The eight record sets of one request, freed on every path.
struct ContextSets {
  CDRecordSet* user = nullptr;
  CDRecordSet* groups = nullptr;
  CDRecordSet* witem = nullptr;
  CDRecordSet* vars = nullptr;
  CDRecordSet* procCAs = nullptr;
  CDRecordSet* actCAs = nullptr;
  CDRecordSet* resps = nullptr;
  CDRecordSet* app = nullptr;
  ContextSets() = default;
  ContextSets(const ContextSets&) = delete;
  ContextSets& operator=(const ContextSets&) = delete;
  ~ContextSets() {
    for (CDRecordSet* p : {user, groups, witem, vars, procCAs, actCAs, resps, app}) delete p;
  }
};

}  // namespace

namespace qzfolder {

std::uint32_t GetUserDetailInfo(int fDebug, CDConnection* pConn, const char* pszUserID, CDRecordSet** ppUserRS,
                                CDRecordSet** ppUserGroupsRS) {
  *ppUserRS = nullptr;
  *ppUserGroupsRS = nullptr;
  if (pConn == nullptr) return QZ_INVALID_VALUE;
  std::uint32_t rc = pConn->OpenSession(nullptr);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDConnection::OpenSession() = %d\n", static_cast<int>(rc));
    return rc;
  }
  rc = Gather(fDebug, pConn, qzq::QUERY_GET_USER_WITH_MANAGER, "QUERY_GET_USERINFO_DETAIL", {pszUserID, pszUserID},
              ppUserRS);
  // The groups query binds the member twice: directly and through his
  // department.
  if (rc == 0) {
    rc = Gather(fDebug, pConn, qzq::QUERY_GET_USRGRPS_OF_USER, "QUERYID_GET_USERGROUPS_BY_USERID",
                {pszUserID, pszUserID}, ppUserGroupsRS);
  }
  return rc;
}

std::uint32_t GetWorkitemInfoWithConnection(int fDebug, CDConnection* pConn, const char* pszServerID, ULONG ulProcID,
                                            ULONG ulWitemSeq, ULONG ulArchive, CDRecordSet** ppRS, bool* pbMoved) {
  *ppRS = nullptr;
  if (pbMoved != nullptr) *pbMoved = false;
  if (pConn == nullptr) return QZ_INVALID_VALUE;
  const std::string proc = Num(ulProcID), seq = Num(ulWitemSeq);
  const std::vector<const char*> values = {pszServerID, proc.c_str(), seq.c_str()};
  auto moveToArchive = [&](const char* pipe) -> std::uint32_t {
    pConn->CloseSession();
    std::uint32_t rc = pConn->OpenSession(pipe);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CDConnection::OpenSession(%s) = %d\n", pipe, static_cast<int>(rc));
      return rc;
    }
    if (pbMoved != nullptr) *pbMoved = true;
    return 0;
  };
  auto notFound = [&]() {
    xERR(__FILE__, __LINE__, "Work item not found: server [%s], process [%lu], work item [%lu] (%d)\n", pszServerID,
         static_cast<unsigned long>(ulProcID), static_cast<unsigned long>(ulWitemSeq), QZ_ERROR_NO_DATA);
    return static_cast<std::uint32_t>(QZ_ERROR_NO_DATA);
  };
  char pipe[QZ_ARCHIVE_PIPE_NAME_SIZE] = "";
  std::uint32_t rc = 0;
  if (ulArchive == 1) {
    GetArchivePipeName(pipe);
    if (pipe[0] != '\0') {
      if ((rc = moveToArchive(pipe)) != 0) return rc;
      rc = Gather(fDebug, pConn, qzq::QUERY_GET_WITEM_CONTEXT_ARCHIVES_BYID, "QUERY_GET_WITEM_CONTEXT_ARCHIVES_BYID",
                  values, ppRS, true);
    } else {
      rc = Gather(fDebug, pConn, qzq::QUERY_GET_WITEM_CONTEXT_BYID, "QUERY_GET_WITEM_CONTEXT_BYID", values, ppRS,
                  true);
    }
    if (rc != 0) return rc;
    if ((*ppRS)->GetRecordCount() == 0) return notFound();
    return 0;
  }
  rc = Gather(fDebug, pConn, qzq::QUERY_GET_WITEM_CONTEXT_BYID, "QUERY_GET_WITEM_CONTEXT_BYID", values, ppRS, true);
  if (rc != 0) return rc;
  if ((*ppRS)->GetRecordCount() != 0) return 0;
  GetArchivePipeName(pipe);
  if (pipe[0] == '\0') return notFound();
  delete *ppRS;
  *ppRS = nullptr;
  if ((rc = moveToArchive(pipe)) != 0) return rc;
  rc = Gather(fDebug, pConn, qzq::QUERY_GET_WITEM_CONTEXT_ARCHIVES_BYID, "QUERY_GET_WITEM_CONTEXT_ARCHIVES_BYID", values,
              ppRS, true);
  if (rc != 0) return rc;
  if ((*ppRS)->GetRecordCount() == 0) return notFound();
  return 0;
}

std::uint32_t GetProcVariablesInfo(int fDebug, CDConnection* pConn, const char* pszServerID, ULONG ulProcID,
                                   CDRecordSet** ppRS) {
  const std::string proc = Num(ulProcID);
  return Gather(fDebug, pConn, qzq::QUERY_ENG_RLVNTDATA_PROCID_ORDER_BY_NAME, "QUERY_ENG_RLVNTDATA_PROCID_ORDER_BY_NAME",
                {pszServerID, proc.c_str()}, ppRS);
}

std::uint32_t GetProcCustomAttributesInfo(int fDebug, CDConnection* pConn, const char* /*pszServerID*/,
                                          ULONG ulProcID, CDRecordSet** ppRS) {
  const std::string proc = Num(ulProcID);
  return Gather(fDebug, pConn, qzq::QUERY_GET_MDATA_SCOPED, "QUERY_GET_MDATAINSTANCE",
                {proc.c_str(), "D", proc.c_str(), "D"}, ppRS);
}

std::uint32_t GetActCustomAttributesInfo(int fDebug, CDConnection* pConn, const char* /*pszServerID*/,
                                         ULONG ulProcID, ULONG ulWitemSeq, CDRecordSet** ppRS) {
  const std::string proc = Num(ulProcID), seq = Num(ulWitemSeq);
  return Gather(fDebug, pConn, qzq::QUERY_GET_MDATAINSTANCE_BY_WITEMSEQ, "QUERY_GET_MDATAINSTANCE_BY_WITEMSEQ",
                {proc.c_str(), "A", seq.c_str(), proc.c_str(), "A", seq.c_str()}, ppRS);
}

std::uint32_t GetResponsesInfo(int fDebug, CDConnection* pConn, const char* pszServerID, ULONG ulProcID,
                               ULONG ulWitemSeq, CDRecordSet** ppRS) {
  const std::string proc = Num(ulProcID), seq = Num(ulWitemSeq);
  return Gather(fDebug, pConn, qzq::QUERYID_GET_RESPONSES_BY_WITEMSEQ, "QUERYID_GET_RESPONSES_BY_WITEMSEQ",
                {pszServerID, proc.c_str(), seq.c_str()}, ppRS);
}

std::uint32_t GetApplicationInfo(int fDebug, CDConnection* pConn, const char* pszServerID, ULONG ulProcID,
                                 ULONG ulWitemSeq, ULONG ulAppSeq, ULONG ulArchive, CDRecordSet** ppRS) {
  const std::string proc = Num(ulProcID), seq = Num(ulWitemSeq), app = Num(ulAppSeq);
  const std::vector<const char*> values = {pszServerID, proc.c_str(), seq.c_str(), app.c_str()};
  if (ulArchive != 0) {
    return Gather(fDebug, pConn, qzq::QUERY_GET_WORKITEM_APPLICATION_CONTEXT_ARCHIVES_BY_APPSEQ,
                  "QUERY_GET_WORKITEM_APPLICATION_CONTEXT_ARCHIVES_BY_APPSEQ", values, ppRS);
  }
  return Gather(fDebug, pConn, qzq::QUERY_GET_WORKITEM_APPLICATION_CONTEXT_BY_APPSEQ,
                "QUERY_GET_WORKITEM_APPLICATION_CONTEXT_BY_APPSEQ", values, ppRS);
}

std::uint32_t CheckMayOpenWorkitem(int fDebug, CDConnection* pAuthConn, CDConnection* pConn,
                                   const char* pszServerID, ULONG ulProcID, ULONG ulWitemSeq, const char* pszUserID,
                                   ULONG ulArchive) {
  const std::string key = std::string(pszServerID) + "\v" + Num(ulProcID) + "\v" + Num(ulWitemSeq);
  std::uint32_t participant = 0;
  std::uint32_t rc = isParticipant(pConn, pszUserID, key.c_str(), &participant);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "isParticipant() = %d\n", static_cast<int>(rc));
    return rc;
  }
  if (participant != 0) {
    if (fDebug != 0) xDBG(fDebug, __FILE__, __LINE__, "User [%s] is a participant of [%s]\n", pszUserID, key.c_str());
    return 0;
  }
  std::unique_ptr<CDRecordSet> rows;
  const std::string proc = Num(ulProcID), seq = Num(ulWitemSeq);
  if ((rc = RunCatalogueQuery(pConn, qzq::QUERYID_GET_WITEM_BYID, {pszServerID, proc.c_str(), seq.c_str()}, &rows)) !=
      0) {
    return rc;
  }
  if (!rows || rows->GetRecordCount() == 0) {
    xERR(__FILE__, __LINE__, "User [%s] may not open [%s] (%d)\n", pszUserID, key.c_str(), QZ_UNAUTHORIZED_ACCESS);
    return QZ_UNAUTHORIZED_ACCESS;
  }
  rows->MoveFirst();
  rc = CheckAccessAuthofWitem(pAuthConn, pConn, rows.get(), pszServerID, pszUserID, ulArchive, key.c_str(), nullptr);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "User [%s] may not open [%s]: CheckAccessAuthofWitem() = %d\n", pszUserID, key.c_str(),
         static_cast<int>(rc));
  }
  return rc;
}

}  // namespace qzfolder

std::uint32_t CQZSFolder::GetWorkitemContext(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                             const char* pszServerID, ULONG ulProcID, ULONG ulWitemSeq,
                                             ULONG ulAppSeq, ULONG ulArchive, char** ppszContextXML) {
  try {
    if (fDebug != 0) {
      xDBG(fDebug, __FILE__, __LINE__,
           "GetWorkitemContext(user=%s, clientip=%s, server=%s, process=%lu, witem=%lu, app=%lu, archive=%lu)\n",
           pszUserID, pszClientIP != nullptr ? pszClientIP : "", pszServerID, static_cast<unsigned long>(ulProcID),
           static_cast<unsigned long>(ulWitemSeq), static_cast<unsigned long>(ulAppSeq),
           static_cast<unsigned long>(ulArchive));
    }
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    CDConnection db;
    ContextSets s;
    if ((rc = GetUserDetailInfo(fDebug, &db, pszUserID, &s.user, &s.groups)) != 0) {
      xERR(__FILE__, __LINE__, "GetUserDetailInfo() = %d\n", static_cast<int>(rc));
      return rc;
    }
    bool moved = false;
    if ((rc = GetWorkitemInfoWithConnection(fDebug, &db, pszServerID, ulProcID, ulWitemSeq, ulArchive, &s.witem,
                                            &moved)) != 0) {
      xERR(__FILE__, __LINE__, "GetWorkitemInfoWithConnection() = %d\n", static_cast<int>(rc));
      return rc;
    }
    // Only a member who may see the work item reads more of it. Folder
    // rights are read on the instance database.
    {
      CDConnection auth;
      CDConnection* authConn = &db;
      if (moved) {
        if ((rc = auth.OpenSession(nullptr)) != 0) return rc;
        authConn = &auth;
      }
      if ((rc = CheckMayOpenWorkitem(fDebug, authConn, &db, pszServerID, ulProcID, ulWitemSeq, pszUserID,
                                     moved ? 1 : 0)) != 0) {
        return rc;
      }
    }
    if ((rc = GetProcVariablesInfo(fDebug, &db, pszServerID, ulProcID, &s.vars)) != 0) return rc;
    if ((rc = GetProcCustomAttributesInfo(fDebug, &db, pszServerID, ulProcID, &s.procCAs)) != 0) return rc;
    if ((rc = GetActCustomAttributesInfo(fDebug, &db, pszServerID, ulProcID, ulWitemSeq, &s.actCAs)) != 0) return rc;
    if ((rc = GetResponsesInfo(fDebug, &db, pszServerID, ulProcID, ulWitemSeq, &s.resps)) != 0) return rc;
    if ((rc = GetApplicationInfo(fDebug, &db, pszServerID, ulProcID, ulWitemSeq, ulAppSeq, ulArchive, &s.app)) != 0) {
      return rc;
    }
    rc = MakeWorkitemContextXML(fDebug, s.witem, s.vars, s.procCAs, s.resps, s.actCAs, s.user, s.groups, s.app,
                                ppszContextXML);
    if (rc != 0) return rc;
    const std::uint32_t closed = db.CloseSession();
    if (closed != 0) xERR(__FILE__, __LINE__, "CDConnection::CloseSession() = %d\n", static_cast<int>(closed));
    return 0;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

std::uint32_t svrGetWorkitemContext(_jxsocket* pSocket, char* /*pszServerID*/, char* pszClientIP) {
  char server[kIdWidth] = "";
  ULONG proc = 0, seq = 0, app = 0, archive = 0;
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrGetWorkitemContext", "NRGetWorkitemContext",
      [&](CFldrRequest& r) {
        return r.Items({TextItem("pszServerID", server), NumItem("pulProcessID", &proc),
                        NumItem("pulWorkitemSeq", &seq), NumItem("pulApplicationSeq", &app),
                        NumItem("pulIsArchive", &archive)});
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        char* doc = nullptr;
        const std::uint32_t rc = f.GetWorkitemContext(r.szSessionKey, r.szUserID, pszClientIP, server, proc, seq, app,
                                                      archive, &doc);
        std::uint32_t out = 0;
        if (rc != 0) {
          xERR(__FILE__, __LINE__, "CQZSFolder::GetWorkitemContext() = %d\n", static_cast<int>(rc));
          out = r.Fail(rc);
        } else {
          out = r.Answer(0, "S", [&](CNetMng& net) { net.SendLPSBYTE(doc); });
        }
        VyFree(doc);
        return out;
      });
}
