#include "server/query/db_config.h"

#include <strings.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_command.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/support/qzlog.h"
#include "common/runtime/string_crypt.h"
#include "server/query/query_util.h"
#include "server/support/qzquery_ids.h"

namespace {

using qzq::QUERY_GET_CONFIGURATION_VALUE;
using qzq::QUERY_GET_CONFIGURATION_VALUEN;
using qzq::QUERY_GET_EDMS_SYSTEM_LOGIN;
using qzq::QUERY_GET_MEMBER_SSO_INFO;
constexpr const char* kDebugFlag = "_DEBUG_QZSDBUT";
constexpr const char* kMarker = "$$QZ_USE_LASTCORRESPONDENCE_0";

const char* Nil(const char* s) { return s ? s : "NIL"; }

// Runs a configuration query with section, entry and default; *ppField gets
// the "value" field of the record set *pRS.
std::uint32_t RunConfigQuery(CDConnection* pConn, const char* lpszFunc, const QZQueryID& query, const char* s,
                             const char* e, const char* d, std::unique_ptr<CDRecordSet>* pRS, CDField** ppField) {
  std::uint32_t rc = RunCatalogueQuery(pConn, query, {s, e, d}, pRS, false, true);
  if (rc != 0) {
    // The parameters carry no secret: section, entry and the default.
    xERR(__FILE__, __LINE__, "%s, CDConnection::Execute(%s, param=%s,%s,%s) = %d\n", lpszFunc, query.pszName, Nil(s),
         Nil(e), Nil(d), rc);
    return rc;
  }
  CDField* field = *pRS ? (*pRS)->GetFields()->GetItem("value") : nullptr;
  if (field == nullptr) {
    rc = QZ_ERROR_INVALID_FIELD_NAME;
    xERR(__FILE__, __LINE__, "%s, No \"value\" field in record set by %s = %d\n", lpszFunc, query.pszName, rc);
    return rc;
  }
  *ppField = field;
  return 0;
}

// The frame of a configuration read by the function fn: its START and END
// lines, the connection check and the exception guard; take gets the text of
// the "value" field and gives the result.
std::uint32_t ReadConfigValue(CDConnection* pConn, const char* fn, const QZQueryID& query, const char* s,
                              const char* e, const char* d,
                              const std::function<std::uint32_t(const char* fn, const char* v, int dbg)>& take) {
  int dbg = GetDebugFlag(kDebugFlag);
  xDBG(dbg, __FILE__, __LINE__, "%s START {section=%s, entry=%s, defaultvalue=%s}\n", fn, Nil(s), Nil(e), Nil(d));
  std::uint32_t rc = 0;
  try {
    if (pConn == nullptr) {
      rc = QZ_INVALID_VALUE;
      xERR(__FILE__, __LINE__, "%s, pConn is null = %d\n", fn, rc);
    } else {
      std::unique_ptr<CDRecordSet> rs;
      CDField* field = nullptr;
      rc = RunConfigQuery(pConn, fn, query, s, e, d, &rs, &field);
      if (rc == 0) rc = take(fn, field->GetValue(), dbg);
    }
  } catch (...) {
    rc = QZ_ERROR_QZSDBUT_EXCEPTION;
    xERR(__FILE__, __LINE__, "%s, Unhandled exception = %d\n", fn, rc);
  }
  xDBG(dbg, __FILE__, __LINE__, "%s END = %d\n", fn, rc);
  return rc;
}

std::atomic<bool> g_bCorrespondence{false};
std::atomic<bool> g_bCorrespondenceRead{false};

}  // namespace

std::uint32_t GetConfigurationNumericValue(CDConnection* pConn, const char* lpszSection,
                                           const char* lpszEntry, ULONG ulDefault, ULONG* lpulValue) {
  char dflt[16];
  std::snprintf(dflt, sizeof dflt, "%lu", static_cast<unsigned long>(ulDefault));
  return ReadConfigValue(pConn, "GetConfigurationNumericValue()", QUERY_GET_CONFIGURATION_VALUEN, lpszSection,
                         lpszEntry, dflt, [&](const char* fn, const char* v, int dbg) {
                           char* end = nullptr;
                           errno = 0;
                           unsigned long long n = v ? std::strtoull(v, &end, 10) : 0;
                           if (v == nullptr || end == v || *end != '\0' || errno != 0 || n > 0xFFFFFFFFull ||
                               v[0] == '-') {
                             const std::uint32_t rc = v == nullptr ? QZ_DB_NO_FIELD_VALUE : QZ_INVALID_VALUE;
                             xERR(__FILE__, __LINE__, "%s, CDField::GetValue(ulValue) = %d\n", fn, rc);
                             return rc;
                           }
                           *lpulValue = static_cast<ULONG>(n);
                           xDBG(dbg, __FILE__, __LINE__, "Numeric value = [%lu]\n",
                                static_cast<unsigned long>(*lpulValue));
                           return 0u;
                         });
}

std::uint32_t GetConfigurationValue(CDConnection* pConn, const char* lpszSection, const char* lpszEntry,
                                    const char* lpszDefault, UWORD uwValueSize, char* lpszValue) {
  return ReadConfigValue(pConn, "GetConfigurationValue()", QUERY_GET_CONFIGURATION_VALUE, lpszSection, lpszEntry,
                         lpszDefault, [&](const char*, const char* v, int dbg) {
                           if (lpszValue != nullptr && uwValueSize > 0) {
                             std::snprintf(lpszValue, uwValueSize, "%s", v ? v : "");
                           }
                           xDBG(dbg, __FILE__, __LINE__, "String value = [%s]\n", Nil(v));
                           return 0u;
                         });
}

bool UseCorrespondence(CDConnection* pConn) {
  if (g_bCorrespondenceRead.load()) return g_bCorrespondence.load();
  CDSessionScope db(pConn);
  if (std::uint32_t rc = db.Open(); rc != 0) {
    xERR(__FILE__, __LINE__,
         "Cause(%d): Cannot open connection to database adapter (qzoraexe, qzsqlexe) from UseCorrespondence "
         "function.\n",
         rc);
    return g_bCorrespondence.load();
  }
  char value[100] = "";
  std::uint32_t rc = GetConfigurationValue(db.get(), "CORRESPONDENCE", "ENABLED", "FALSE", sizeof value, value);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "GetConfigurationValue(CORRESPONDENCE, ENABLED) = %d\n", rc);
    value[0] = '\0';
  }
  g_bCorrespondence.store(strcasecmp(value, "TRUE") == 0);
  g_bCorrespondenceRead.store(true);
  return g_bCorrespondence.load();
}

std::uint32_t ReplaceCorrespondenceQuery(char* lpszQuery) {
  if (lpszQuery == nullptr) return 0;
  char* at = std::strstr(lpszQuery, kMarker);
  if (at != nullptr && UseCorrespondence(nullptr)) at[std::strlen(kMarker) - 1] = '1';
  return 0;
}

void ResetCorrespondenceForTest() {
  g_bCorrespondenceRead.store(false);
  g_bCorrespondence.store(false);
}

std::uint32_t AddAdministrativeEvent(CDConnection* pcn, const char* lpszActor, const char* lpszActorName,
                                     const char* lpszEvent, const char* lpszObjID, const char* lpszObjType,
                                     const char* lpszObjName, const char* lpszIPAddr, const char* lpszDetail) {
  int dbg = GetDebugFlag(kDebugFlag);
  xDBG(dbg, __FILE__, __LINE__, "AddAdministrativeEvent() START\n");
  std::uint32_t rc = 0;
  try {
    if (pcn == nullptr) {
      rc = QZ_INVALID_VALUE;
      xERR(__FILE__, __LINE__, "pcn is NULL = %d\n", rc);
    } else {
      struct Arg {
        const char* name;
        ULONG size;
        const char* value;
      } args[] = {{"actor", 10, lpszActor},   {"actorname", 100, lpszActorName}, {"event", 100, lpszEvent},
                  {"objid", 20, lpszObjID},   {"objtype", 50, lpszObjType},      {"objname", 100, lpszObjName},
                  {"ipaddr", 40, lpszIPAddr}, {"detail", 4096, lpszDetail}};
      CDCommand cmd;
      cmd.PutRefActiveConnection(pcn);
      cmd.PutCommandText("sp_create_audit_adm");
      cmd.PutCommandType(qgCmdStoredProc);
      for (const Arg& a : args) {
        CDParameter* p = cmd.CreateParameter(a.name, qgChar, qgParamInput, a.size, a.value);
        if (p == nullptr) {
          rc = QZ_INSUFFICIENT_MEMORY;
          break;
        }
        cmd.Parameters->Append(p);
      }
      ULONG affected = 0;
      if (rc == 0) rc = cmd.Execute(&affected, nullptr);
      if (rc != 0) xERR(__FILE__, __LINE__, "CDCommand.Execute() = %d\n", rc);
    }
  } catch (...) {
    rc = QZ_ERROR_QZSDBUT_EXCEPTION;
    xERR(__FILE__, __LINE__, "Unhandled exception in AddAdministrativeEvent() = %d\n", rc);
    xERR(__FILE__, __LINE__, "%d = %s\n", rc, QZErrorName(rc));
  }
  xDBG(dbg, __FILE__, __LINE__, "AddAdministrativeEvent() END = %d\n", rc);
  return rc;
}

namespace {

const char* NullText(const char* s) { return s ? s : "(NULL)"; }

// Copies a field's text cut to the room less one, trailing blanks dropped.
void CopyField(CDRecordSet* rs, const char* name, char* dst, std::size_t size) {
  std::string v = qzquery::FieldText(rs, name);
  while (!v.empty() && v.back() == ' ') v.pop_back();
  std::snprintf(dst, size, "%.*s", static_cast<int>(size - 1), v.c_str());
}

// Deciphers a field into dst (QZ_SERVICE_SECRET_SIZE bytes); the plain text
// is wiped from the intermediate buffer.
std::uint32_t DecipherField(CDRecordSet* rs, const char* name, char* dst) {
  std::string v = qzquery::FieldText(rs, name);
  while (!v.empty() && v.back() == ' ') v.pop_back();
  char plain[QZ_CRYPT_TEXT_SIZE] = {};
  std::uint32_t rc = DecryptString(v.c_str(), plain);
  if (rc == 0) std::snprintf(dst, QZ_SERVICE_SECRET_SIZE, "%s", plain);
  volatile char* p = plain;
  for (std::size_t i = 0; i < sizeof plain; ++i) p[i] = 0;
  return rc;
}

}  // namespace

std::uint32_t GetMemberSSOInfo(CDConnection* pConn, const char* lpszSvcSvrID, const char* lpszMemberID,
                               const char* lpszSvcType, char* lpszLoginID, char* lpszLoginInfo, char* lpszSSOType) {
  int dbg = GetDebugFlag(kDebugFlag);
  xDBG(dbg, __FILE__, __LINE__, "GetMemberSSOInfo() START\n");
  xDBG(dbg, __FILE__, __LINE__, "SvcSvrID = '%s'\n", NullText(lpszSvcSvrID));
  xDBG(dbg, __FILE__, __LINE__, "MemberID = '%s'\n", NullText(lpszMemberID));
  xDBG(dbg, __FILE__, __LINE__, "SvcType  = '%s'\n", NullText(lpszSvcType));
  std::uint32_t rc = 0;
  if (pConn == nullptr) {
    rc = QZ_INVALID_VALUE;
    xERR(__FILE__, __LINE__, "pConn is NULL = %d\n", rc);
  } else {
    std::unique_ptr<CDRecordSet> rs;
    rc = RunCatalogueQuery(pConn, QUERY_GET_MEMBER_SSO_INFO, {lpszSvcSvrID, lpszMemberID, lpszSvcType}, &rs);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CDConnection::Execute(QUERY_GET_MEMBER_SSO_INFO) = %d\n", rc);
    } else if (!rs || rs->GetRecordCount() == 0) {
      xDBG(dbg, __FILE__, __LINE__, "LogInID does not exist\n");
    } else {
      rs->MoveFirst();
      CopyField(rs.get(), "loginid", lpszLoginID, QZ_SERVICE_LOGINID_SIZE);
      CopyField(rs.get(), "svctype", lpszSSOType, QZ_SERVICE_TYPE_SIZE);
      xDBG(dbg, __FILE__, __LINE__, "LogInID = '%s'\n", lpszLoginID);
      xDBG(dbg, __FILE__, __LINE__, "SvcType = '%s'\n", lpszSSOType);
      rc = DecipherField(rs.get(), "logininfo", lpszLoginInfo);
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "Cannot getting logininfo = %d\n", rc);
      } else {
        xDBG(dbg, __FILE__, __LINE__, "Successfully getting logininfo = %d\n", rc);
      }
    }
  }
  xDBG(dbg, __FILE__, __LINE__, "GetMemberSSOInfo() END = %d\n", rc);
  return rc;
}

std::uint32_t GetSystemEDMSLoginInfo(CDConnection* pConn, const char* lpszSvcSvrID, char* lpszLoginID,
                                     char* lpszPassword) {
  if (lpszSvcSvrID == nullptr || *lpszSvcSvrID == '\0' || pConn == nullptr) {
    xERR(__FILE__, __LINE__, "Invalid argument = %d\n", QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc = RunCatalogueQuery(pConn, QUERY_GET_EDMS_SYSTEM_LOGIN, {lpszSvcSvrID}, &rs);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDConnection::Execute() = %d\n", rc);
    return rc;
  }
  if (!rs || rs->GetRecordCount() == 0) {
    xERR(__FILE__, __LINE__, "No such EDMS information = %d\n", QZ_ERROR_NO_DATA);
    return QZ_ERROR_NO_DATA;
  }
  rs->MoveFirst();
  char password[QZ_SERVICE_SECRET_SIZE] = {};
  rc = DecipherField(rs.get(), "passwd", password);
  if (rc == 0) {
    CopyField(rs.get(), "loginid", lpszLoginID, QZ_SERVICE_LOGINID_SIZE);
    std::snprintf(lpszPassword, QZ_SERVICE_SECRET_SIZE, "%s", password);
  }
  volatile char* p = password;
  for (std::size_t i = 0; i < sizeof password; ++i) p[i] = 0;
  return rc;
}

void uGetGMTOneDay(char* lpszFrom, char* lpszTo) {
  time_t now = std::time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  struct tm day = local;
  day.tm_hour = 0;
  day.tm_min = 0;
  day.tm_sec = 0;
  day.tm_isdst = -1;
  time_t from = std::mktime(&day);
  day = local;
  day.tm_hour = 23;
  day.tm_min = 59;
  day.tm_sec = 59;
  day.tm_isdst = -1;
  time_t to = std::mktime(&day);
  struct tm u;
  char text[64];
  gmtime_r(&from, &u);
  std::snprintf(text, sizeof text, "%4d/%02d/%02d %02d:%02d:00", u.tm_year + 1900, u.tm_mon + 1, u.tm_mday,
                u.tm_hour, u.tm_min);
  std::memcpy(lpszFrom, text, 19);
  lpszFrom[19] = '\0';
  gmtime_r(&to, &u);
  std::snprintf(text, sizeof text, "%4d/%02d/%02d %02d:%02d:%02d", u.tm_year + 1900, u.tm_mon + 1, u.tm_mday,
                u.tm_hour, u.tm_min, u.tm_sec);
  std::memcpy(lpszTo, text, 19);
  lpszTo[19] = '\0';
}
