// Integration administration commands of the folder service: the documents
// of the web-service application server 55970-55974; the form web-service
// rows 55934; EJB listings 55846, 55840. The tab definitions 55940-55950 are
// in tab_definitions.cc, the server information 55980, 55904 and 55908 in
// admin_server_info.cc, the check-outs 55886 and 55816 and the questions
// asked before a login 55371, 55370 in admin_objects.cc, the portal items
// 55884 in admin_vistrel.cc, the process-file transfer 55361 and 55360 in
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
#include "common/runtime/qzprofile.h"
#include "common/runtime/qzutcdatetime.h"
#include "server/connectors/qzcore.h"
#include "server/connectors/qzejb.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/folder/admin_common.h"
#include "server/folder/folder_frame.h"
#include "server/folder/folder_rows.h"
#include "server/folder/folder_service.h"
#include "server/folder/qzsfolder.h"
#include "server/login/qzsipki.h"
#include "server/project/app_template.h"
#include "server/query/folder_auth.h"
#include "server/query/mf_query.h"
#include "server/support/file_store.h"
#include "server/support/login_data.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_files.h"
#include "server/support/settings.h"

namespace qzfolder {

namespace {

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
    return UnhandledException();
  }
}

std::uint32_t CQZSFolder::UpdateFormWSDLData(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                             const char* /*pszServerID*/, const char* pszFile) {
  try {
    // The form applications' web services are administered on folder 117.
    std::unique_ptr<CDRecordSet> rs;
    CDSessionScope db;
    std::uint32_t rc = OpenAdminUpdate(db, pszSessionKey, pszUserID, pszClientIP, pszFile, &rs, kFormServiceAuthFolder);
    if (rc != 0) return rc;
    if (!rs || rs->GetRecordCount() == 0) return 0;
    const std::string now = NowUTC();
    for (std::uint32_t m = rs->MoveFirstUsingSkipFlag(0); m == 0 && !rs->GetEOF(); m = rs->MoveNextUsingSkipFlag(0)) {
      if (rs->GetCurrentStatus() == qgEditDelete) continue;
      if ((rc = PutValue(*rs, "creation_date", now.c_str())) != 0) return rc;
    }
    if ((rc = db.Begin()) != 0) return rc;
    if ((rc = WriteBatch(db.get(), *rs, "corvaneform_wsdl")) != 0) return rc;
    return db.Commit();
  } catch (const std::exception&) {
    xERR(__FILE__, __LINE__, "Unhandled exception = %d\n", QZ_ERROR_UNHANDLED_EXCEPTION);
    return QZ_ERROR_UNHANDLED_EXCEPTION;
  }
}




std::uint32_t CQZSFolder::GetEJBMethods(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                        char* pszServiceID, char* pszJNDIName, char* pszFile) {
  pszFile[0] = '\0';
  try {
    CDSessionScope db;
    std::uint32_t rc = OpenUserSession(db, pszSessionKey, pszUserID, pszClientIP, OpenLog::kQuiet);
    if (rc != 0) return rc;
    if ((rc = GetServerTempFileName("_qzsfldr", pszFile)) != 0) return rc;
    CQZEJB ejb;
    return ejb.GetMethods(db.get(), pszServiceID, pszJNDIName, pszFile);
  } catch (const std::exception&) {
    return UnhandledException();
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


