// Integration administration commands of the folder service: the documents
// of the web-service application server 55970-55974; the form web-service
// rows 55934; tab definitions 55940-55950; EJB listings 55846, 55840. The
// server information 55980, 55904 and 55908 are in admin_server_info.cc,
// the check-outs 55886 and 55816 and the questions asked before a login
// 55371, 55370 in admin_objects.cc, the portal items 55884 in
// admin_vistrel.cc, the process-file transfer 55361 and 55360 in
// proc_files.cc.
//
// Received documents and result files belong to the request and are gone
// when it ends.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "common/runtime/file_type.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzutcdatetime.h"
#include "server/connectors/qzcore.h"
#include "server/connectors/qzejb.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/folder/admin_common.h"
#include "server/folder/app_template.h"
#include "server/folder/folder_frame.h"
#include "server/folder/folder_rows.h"
#include "server/folder/folder_service.h"
#include "server/folder/qzsfolder.h"
#include "server/login/qzsipki.h"
#include "server/query/folder_auth.h"
#include "server/query/mf_query.h"
#include "server/support/file_store.h"
#include "server/support/login_data.h"
#include "common/runtime/qzprofile.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_files.h"
#include "server/support/settings.h"

namespace qzfolder {

namespace {

// A new heap copy for VyFree.
char* HeapText(const std::string& s) {
  auto* p = static_cast<char*>(VyMalloc(static_cast<ULONG>(s.size() + 1)));
  if (p != nullptr) std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

std::uint32_t Exception() {
  xERR(__FILE__, __LINE__, "Unhandled exception = %d\n", QZ_ERROR_ENG_HANDLER_EXCEPTION);
  return QZ_ERROR_ENG_HANDLER_EXCEPTION;
}

// The web-service application server's connector at its configured address.
std::uint32_t CoreConnector(int nDebug, std::unique_ptr<CQZCore>* pCore) {
  char host[256] = "";
  unsigned long port = 0;
  const std::uint32_t rc = GetCoreServerAddress(host, &port);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "GetCoreServerAddress() = %d\n", static_cast<int>(rc));
    return rc;
  }
  pCore->reset(new CQZCore(nDebug, host, static_cast<ULONG>(port)));
  return 0;
}

// Runs a builder's statement with its parameter text; 1225 without a
// record set.
std::uint32_t RunBuilt(CDConnection* pConn, const char* pszStmt, const char* pszParams,
                       std::unique_ptr<CDRecordSet>* pRS) {
  CDRecordSet* raw = nullptr;
  ULONG n = 0;
  const std::uint32_t rc = pConn->Execute(pszStmt, pszParams, &n, &raw, true, false);
  pRS->reset(raw);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDConnection::Execute() = %d\n", static_cast<int>(rc));
    xERR(__FILE__, __LINE__, "Stmt  = [%s]\n", pszStmt != nullptr ? pszStmt : "");
    return rc;
  }
  if (!*pRS) {
    xERR(__FILE__, __LINE__, "pRS is NULL = %d\n", QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  return 0;
}

std::uint32_t OpenSet(const char* pszFile, std::unique_ptr<CDRecordSet>* pRS) {
  CDRecordSet* raw = nullptr;
  ULONG count = 0;
  const std::uint32_t rc = OpenRecordSet(pszFile, &raw, &count);
  pRS->reset(raw);
  if (rc != 0) xERR(__FILE__, __LINE__, "OpenRecordSet() = %d\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t PutValue(CDRecordSet& rs, const char* pszName, const char* pszValue) {
  CDField* f = rs.GetFields() != nullptr ? rs.GetFields()->GetItem(pszName) : nullptr;
  if (f == nullptr) {
    xERR(__FILE__, __LINE__, "No %s field = %d\n", pszName, QZ_ERROR_INVALID_FIELD_NAME);
    return QZ_ERROR_INVALID_FIELD_NAME;
  }
  return f->PutValue(pszValue, 1);
}

std::string NowUTC() {
  return static_cast<const char*>(CUTCOleDateTime(time(nullptr)).FormatUTC());
}

// Writes rows as the process tab-definition document: each tab with its
// parameter rows.
std::uint32_t MakeProcTabDefXML(const char* pszServerID, ULONG ulDefID, const char* pszType, CDRecordSet* pTabs,
                                CDRecordSet* pParams, char* pszFile) {
  std::uint32_t rc = GetServerTempFileName("_qzsfldr", pszFile);
  if (rc != 0) return rc;
  FILE* fp = std::fopen(pszFile, "w");
  if (fp == nullptr) {
    xERR(__FILE__, __LINE__, "Cannot create file (%s) = %d\n", pszFile, QZ_CANNOT_CREATE_FILE);
    return QZ_CANNOT_CREATE_FILE;
  }
  auto esc = [](std::string v) {
    while (!v.empty() && v.back() == ' ') v.pop_back();
    std::string o;
    for (char c : v) {
      if (c == '&') o += "&amp;";
      else if (c == '<') o += "&lt;";
      else if (c == '>') o += "&gt;";
      else if (c == '"') o += "&quot;";
      else o += c;
    }
    return o;
  };
  std::fprintf(fp, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<QZPROCTABDEFS SVRID=\"%s\" ORGPROCDEFID=\"%lu\" TYPE=\"%s\">\n",
               esc(pszServerID).c_str(), static_cast<unsigned long>(ulDefID), esc(pszType).c_str());
  static const char* const kTabCols[] = {"svrid", "tabdefid", "name", "type", "url", "disporder"};
  static const char* const kParamCols[] = {"tabdefid", "paramseq", "name", "value"};
  if (pTabs->GetRecordCount() > 0) {
    for (std::uint32_t m = pTabs->MoveFirst(); m == 0 && !pTabs->GetEOF(); m = pTabs->MoveNext()) {
      std::fprintf(fp, "<QZPROCTABDEF");
      for (const char* c : kTabCols) std::fprintf(fp, " %s=\"%s\"", c, esc(Col(*pTabs, c)).c_str());
      std::fprintf(fp, ">\n");
      const std::string tab = Col(*pTabs, "tabdefid");
      if (pParams != nullptr && pParams->GetRecordCount() > 0) {
        for (std::uint32_t p = pParams->MoveFirst(); p == 0 && !pParams->GetEOF(); p = pParams->MoveNext()) {
          if (Col(*pParams, "tabdefid") != tab) continue;
          std::fprintf(fp, "<QZTABPARAMDEF");
          for (const char* c : kParamCols) std::fprintf(fp, " %s=\"%s\"", c, esc(Col(*pParams, c)).c_str());
          std::fprintf(fp, "/>\n");
        }
      }
      std::fprintf(fp, "</QZPROCTABDEF>\n");
    }
  }
  std::fprintf(fp, "</QZPROCTABDEFS>\n");
  if (std::fclose(fp) != 0) rc = QZ_CANNOT_WRITE_FILE;
  return rc;
}

// The ID map of 55948.
std::string MakeNewIDXML(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string x = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  x += "<QZRECORDSET NAME=\"QZIDMap\" RECORD=\"QZIDMAP\" RECORDCOUNT=\"" + std::to_string(pairs.size()) + "\">";
  x += "<QZRECBODY>";
  for (const auto& p : pairs) x += "<QZIDMAP><OLDID>" + p.first + "</OLDID><NEWID>" + p.second + "</NEWID></QZIDMAP>";
  x += "</QZRECBODY></QZRECORDSET>";
  return x;
}





// A portal file name that stays inside the item's directory.
}  // namespace

}  // namespace qzfolder

using namespace qzfolder;

// ---- operations ----------------------------------------------------------------------

std::uint32_t CQZSFolder::CallWSA(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                  ULONG ulCall, const char* pszServerID, ULONG ulAppID, const char* pszInput,
                                  char* pszDocument) {
  pszDocument[0] = '\0';
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    std::unique_ptr<CQZCore> core;
    if ((rc = CoreConnector(fDebug, &core)) != 0) return rc;
    int r = 0;
    switch (ulCall) {
      case 55970: r = core->GetWSDLList(pszServerID, pszDocument); break;
      case 55971: r = core->GetWSPolicyTemplate(pszServerID, pszInput, pszDocument); break;
      case 55972: r = core->GetChangedWSDLInfo(pszServerID, ulAppID, pszDocument); break;
      case 55973: r = core->GetComplexTypeList(pszServerID, ulAppID, pszDocument); break;
      default: r = 0; break;  // 55974: the session check alone
    }
    if (r != 0) xERR(__FILE__, __LINE__, "CQZCore(%lu) = %d\n", static_cast<unsigned long>(ulCall), r);
    return static_cast<std::uint32_t>(r);
  } catch (const std::exception&) {
    return Exception();
  }
}

std::uint32_t CQZSFolder::UpdateFormWSDLData(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                             const char* /*pszServerID*/, const char* pszFile) {
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    std::unique_ptr<CDRecordSet> rs;
    if ((rc = OpenSet(pszFile, &rs)) != 0) return rc;
    CDSessionScope db;
    if ((rc = db.Open()) != 0) return rc;
    // The form applications' web services are administered on folder 117.
    if ((rc = CheckAdminAuth(db.get(), pszUserID, kFormServiceAuthFolder)) != 0) return rc;
    if (!rs || rs->GetRecordCount() == 0) return 0;
    const std::string now = NowUTC();
    for (std::uint32_t m = rs->MoveFirstUsingSkipFlag(0); m == 0 && !rs->GetEOF(); m = rs->MoveNextUsingSkipFlag(0)) {
      if (rs->GetCurrentStatus() == qgEditDelete) continue;
      if ((rc = PutValue(*rs, "creation_date", now.c_str())) != 0) return rc;
    }
    if ((rc = db.Begin()) != 0) return rc;
    rs->PutRefActiveConnection(db.get());
    unsigned long n = 0;
    if ((rc = rs->UpdateBatch(qgAffectAll, "corvaneform_wsdl", &n, 0)) != 0) {
      xERR(__FILE__, __LINE__, "CDRecordSet::UpdateBatch() = %d\n", static_cast<int>(rc));
      return rc;
    }
    return db.Commit();
  } catch (const std::exception&) {
    xERR(__FILE__, __LINE__, "Unhandled exception = %d\n", QZ_ERROR_UNHANDLED_EXCEPTION);
    return QZ_ERROR_UNHANDLED_EXCEPTION;
  }
}

std::uint32_t CQZSFolder::GetTabList(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                     ULONG ulWhich, const char* pszFilter, char* pszFile) {
  pszFile[0] = '\0';
  char* stmt = nullptr;
  char* params = nullptr;
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    char svr[QZ_MF_ID_SIZE] = "";
    char type[QZ_MF_ID_SIZE] = "";
    ULONG def = 0;
    if (ulWhich == 55940) rc = CMFQuery::MakeGetTabDefs(pszFilter, &stmt, &params);
    else if (ulWhich == 55944) rc = CMFQuery::MakeGetTabParamDefs(pszFilter, &stmt, &params);
    else rc = CMFQuery::MakeGetProcTabDef(pszFilter, &stmt, &params, svr, &def, type);
    auto done = [&](std::uint32_t code) {
      VyFree(stmt);
      VyFree(params);
      return code;
    };
    if (rc != 0) return done(rc);
    CDSessionScope db;
    if ((rc = db.Open()) != 0) return done(rc);
    std::unique_ptr<CDRecordSet> rs;
    if ((rc = RunBuilt(db.get(), stmt, params, &rs)) != 0) return done(rc);
    if (ulWhich != 55946) {
      return done(rs->SaveXML(ulWhich == 55940 ? "QZTabDefinitions" : "QZTabParamDefinitions", pszFile, 0));
    }
    // The parameters of every tab of the server; the document keeps those
    // of the tabs it lists.
    std::unique_ptr<CDRecordSet> ps;
    CDRecordSet* raw = nullptr;
    ULONG n = 0;
    rc = db.get()->Execute("select p.svrid, p.tabdefid, p.paramseq, p.name, p.value from tabparamdef p where p.svrid = %s order by p.tabdefid, p.paramseq",
                           svr, &n, &raw, true, false);
    ps.reset(raw);
    if (rc == 0 && !ps) rc = QZ_INVALID_VALUE;
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "GetProcTabParamDef() = %d\n", static_cast<int>(rc));
      return done(rc);
    }
    if ((rc = MakeProcTabDefXML(svr, def, type, rs.get(), ps.get(), pszFile)) != 0) {
      xERR(__FILE__, __LINE__, "MakeProcTabDefXML() = %d\n", static_cast<int>(rc));
    }
    return done(rc);
  } catch (const std::exception&) {
    VyFree(stmt);
    VyFree(params);
    return Exception();
  }
}

std::uint32_t CQZSFolder::UpdateTabDef(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                       const char* pszTabFile, const char* pszParamFile, char** ppszIDMap) {
  *ppszIDMap = nullptr;
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    std::unique_ptr<CDRecordSet> tabs;
    std::unique_ptr<CDRecordSet> params;
    if ((rc = OpenSet(pszTabFile, &tabs)) != 0) return rc;
    if ((rc = OpenSet(pszParamFile, &params)) != 0) return rc;
    CDSessionScope db;
    if ((rc = db.Open()) != 0) return rc;
    if ((rc = CheckAdminAuth(db.get(), pszUserID, kSystemAuthFolder)) != 0) return rc;
    const ULONG added = tabs && tabs->GetRecordCount() > 0 ? GetRecordCountByStatus(tabs.get(), qgEditAdd) : 0;
    std::vector<std::pair<std::string, std::string>> pairs;
    if (added > 0) {
      char me[kIdWidth] = "";
      if ((rc = MyServerID(me)) != 0) return rc;
      ULONG first = 0;
      if ((rc = GetNewID(db.get(), me, "TabDefID", added, &first, fDebug)) != 0) {
        xERR(__FILE__, __LINE__, "AssignNewTabDefID(pTabDefRS) = %d\n", static_cast<int>(rc));
        return rc;
      }
      ULONG next = first + 10000;
      for (std::uint32_t m = tabs->MoveFirstUsingSkipFlag(0); m == 0 && !tabs->GetEOF(); m = tabs->MoveNextUsingSkipFlag(0)) {
        if (tabs->GetCurrentStatus() != qgEditAdd) continue;
        if (!HasCol(*tabs, "tabdefid")) return QZ_ERROR_INVALID_FIELD_NAME;
        std::string old = Col(*tabs, "tabdefid");
        while (!old.empty() && old.back() == ' ') old.pop_back();
        const std::string now = std::to_string(next++);
        if ((rc = PutValue(*tabs, "tabdefid", now.c_str())) != 0) return rc;
        pairs.emplace_back(old, now);
      }
      if (params && params->GetRecordCount() > 0) {
        for (std::uint32_t m = params->MoveFirstUsingSkipFlag(0); m == 0 && !params->GetEOF(); m = params->MoveNextUsingSkipFlag(0)) {
          if (params->GetCurrentStatus() != qgEditAdd) continue;
          if (!HasCol(*params, "tabdefid")) return QZ_ERROR_INVALID_FIELD_NAME;
          std::string old = Col(*params, "tabdefid");
          while (!old.empty() && old.back() == ' ') old.pop_back();
          for (const auto& p : pairs) {
            if (p.first != old) continue;
            if ((rc = PutValue(*params, "tabdefid", p.second.c_str())) != 0) return rc;
            break;
          }
        }
      }
    }
    if (tabs || params) {
      if ((rc = db.Begin()) != 0) return rc;
      unsigned long n = 0;
      if (tabs) {
        tabs->PutRefActiveConnection(db.get());
        if ((rc = tabs->UpdateBatch(qgAffectAll, "tabdef", &n, 0)) != 0) {
          xERR(__FILE__, __LINE__, "UpdateTabDefRS() = %d\n", static_cast<int>(rc));
          return rc;
        }
      }
      if (params) {
        params->PutRefActiveConnection(db.get());
        if ((rc = params->UpdateBatch(qgAffectAll, "tabparamdef", &n, 0)) != 0) {
          xERR(__FILE__, __LINE__, "UpdateTabDefRS() = %d\n", static_cast<int>(rc));
          return rc;
        }
      }
      if ((rc = db.Commit()) != 0) return rc;
    }
    *ppszIDMap = HeapText(MakeNewIDXML(pairs));
    return *ppszIDMap != nullptr ? 0u : static_cast<std::uint32_t>(QZ_INSUFFICIENT_MEMORY);
  } catch (const std::exception&) {
    return Exception();
  }
}

std::uint32_t CQZSFolder::UpdateProcTabDef(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                           const char* pszFile) {
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    CDSessionScope db;
    if ((rc = db.Open()) != 0) return rc;
    if ((rc = CheckAdminAuth(db.get(), pszUserID, kSystemAuthFolder)) != 0) return rc;
    CDRecordSet rs;
    if ((rc = rs.Open(pszFile)) != 0) {
      xERR(__FILE__, __LINE__, "CDRecordSet::Open() = %d\n", static_cast<int>(rc));
      return rc;
    }
    if ((rc = db.Begin()) != 0) return rc;
    rs.PutRefActiveConnection(db.get());
    unsigned long n = 0;
    if ((rc = rs.UpdateBatch(qgAffectAll, "proctabdef", &n, 0)) != 0) {
      xERR(__FILE__, __LINE__, "UpdateProcTabDefRS() = %d\n", static_cast<int>(rc));
      return rc;
    }
    return db.Commit();
  } catch (const std::exception&) {
    return Exception();
  }
}

std::uint32_t CQZSFolder::GetEJBMethods(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                        char* pszServiceID, char* pszJNDIName, char* pszFile) {
  pszFile[0] = '\0';
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    CDSessionScope db;
    if ((rc = db.Open()) != 0) return rc;
    if ((rc = GetServerTempFileName("_qzsfldr", pszFile)) != 0) return rc;
    CQZEJB ejb;
    return ejb.GetMethods(db.get(), pszServiceID, pszJNDIName, pszFile);
  } catch (const std::exception&) {
    return Exception();
  }
}

std::uint32_t CQZSFolder::GetSupportedEJBContainers(char* pszSessionKey, const char* pszUserID,
                                                    const char* pszClientIP, char* pszFile) {
  pszFile[0] = '\0';
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    if ((rc = GetServerTempFileName("_qzsfldr", pszFile)) != 0) return rc;
    CQZEJB ejb;
    return ejb.GetSupportedEJBContainersXML(pszFile);
  } catch (const std::exception&) {
    xERR(__FILE__, __LINE__, "Unhandled exception = %d\n", 9450);
    return 9450;
  }
}


