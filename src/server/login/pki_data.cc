#include "server/login/pki_data.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/string_crypt.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/query/data_checks.h"
#include "server/query/query_util.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"

namespace {

constexpr const char* kUserSvr = "PKI_SSOSVR";
constexpr const char* kPasswordSvr = "PASSWD_ENC";
constexpr const char* kPasswordMember = "9999999999";
constexpr const char* kPKIType = "PKI";
constexpr const char* kDebugFlag = "_DEBUG_QZSDBUT";

// The password read from the database, deciphered; filled by the first
// successful read and never cleared.
std::mutex g_passwordMutex;
bool g_bPasswordRead = false;
char g_szPassword[QZ_CRYPT_TEXT_SIZE] = {};

void Copy(char* dst, std::size_t size, const char* src) { std::snprintf(dst, size, "%s", src != nullptr ? src : ""); }

void ScrubText(char* p, std::size_t n) {
  volatile char* v = p;
  for (std::size_t i = 0; i < n; ++i) v[i] = 0;
}

std::uint32_t Exception(const char* pszFn) {
  xERR(__FILE__, __LINE__, "Unhandled exception err. (%d)\n", QZ_ERROR_QZSDBUT_PKI_EXCEPTION);
  xERR(__FILE__, __LINE__, "%d = %s\n", QZ_ERROR_QZSDBUT_PKI_EXCEPTION, "QZ_ERROR_QZSDBUT_PKI_EXCEPTION");
  if (GetDebugFlag(kDebugFlag)) xDBG(1, __FILE__, __LINE__, "%s() END = %d\n", pszFn, QZ_ERROR_QZSDBUT_PKI_EXCEPTION);
  return QZ_ERROR_QZSDBUT_PKI_EXCEPTION;
}

}  // namespace

std::uint32_t GetUserPKIInfo(CDConnection* pConn, const char* pszUserID, char* pszPKIInfo) {
  if (pszPKIInfo == nullptr || pszUserID == nullptr) return QZ_ERROR_INVALID_PARAM;
  const int fDebug = GetDebugFlag(kDebugFlag);
  if (fDebug) xDBG(1, __FILE__, __LINE__, "GetUserPKIInfo() START\n");
  std::uint32_t rc = 0;
  try {
    CDSessionScope db(pConn);
    rc = db.Open();
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CDConnection::OpenSession() err. (%d)\n", static_cast<int>(rc));
      return rc;
    }
    pszPKIInfo[0] = '\0';
    std::unique_ptr<CDRecordSet> rs;
    rc = RunCatalogueQuery(db.get(), qzq::QUERY_GET_MEMBER_SSO_INFO, {kUserSvr, pszUserID, kPKIType}, &rs);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CDConnection::Execute() err. (%d)\n", static_cast<int>(rc));
    } else if (!rs) {
      rc = QZ_INVALID_VALUE;
      xERR(__FILE__, __LINE__, "RecordSet is NULL (%d)\n", static_cast<int>(rc));
      xERR(__FILE__, __LINE__, "%d = %s\n", static_cast<int>(rc), "QZ_INVALID_VALUE");
    } else if (rs->GetRecordCount() > 1) {
      rc = QZ_DB_INVALID_RECORD_COUNT;
      xERR(__FILE__, __LINE__, "RecordCount greater than 1, %lu (%d)\n",
           static_cast<unsigned long>(rs->GetRecordCount()), static_cast<int>(rc));
      xERR(__FILE__, __LINE__, "%d = %s\n", static_cast<int>(rc), "QZ_DB_INVALID_RECORD_COUNT");
    } else if (rs->GetRecordCount() == 1 && rs->MoveFirst() == 0 && !rs->GetEOF()) {
      const std::string info = qzquery::FieldText(rs.get(), "logininfo");
      Copy(pszPKIInfo, kPKIInfoSize, info.c_str());
    }
  } catch (const std::exception&) {
    return Exception("GetUserPKIInfo");
  }
  if (fDebug) xDBG(1, __FILE__, __LINE__, "GetUserPKIInfo() END = %d\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t GetServerPKIPassword(char* pszPassword) {
  if (pszPassword == nullptr) return QZ_ERROR_INVALID_PARAM;
  const int fDebug = GetDebugFlag(kDebugFlag);
  if (fDebug) xDBG(1, __FILE__, __LINE__, "GetServerPKIPassword() START\n");
  std::uint32_t rc = 0;
  try {
    std::lock_guard<std::mutex> lock(g_passwordMutex);
    if (!g_bPasswordRead) {
      if (fDebug) xDBG(1, __FILE__, __LINE__, "Password will be read from DB\n");
      CDSessionScope db;
      rc = db.Open();
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "CDConnection.Open() err. (%d)\n", static_cast<int>(rc));
      } else {
        std::unique_ptr<CDRecordSet> rs;
        rc = RunCatalogueQuery(db.get(), qzq::QUERY_GET_MEMBER_SSO_INFO, {kPasswordSvr, kPasswordMember, kPKIType},
                               &rs);
        CDField* field = nullptr;
        if (rc != 0) {
          xERR(__FILE__, __LINE__, "CDConnection.Execute() err. (%d)\n", static_cast<int>(rc));
        } else if (!rs || rs->GetRecordCount() == 0 || rs->MoveFirst() != 0 || rs->GetEOF()) {
          rc = QZ_ERROR_FAILED;
          xERR(__FILE__, __LINE__, "PKI Password is not set = %d\n", static_cast<int>(rc));
        } else if ((field = rs->GetFields()->GetItem("logininfo")) == nullptr || field->GetValue() == nullptr) {
          rc = QZ_ERROR_FAILED;
          xERR(__FILE__, __LINE__, "PKI Password is NULL = %d\n", static_cast<int>(rc));
        } else {
          std::string enc = field->GetValue();
          while (!enc.empty() && enc.back() == ' ') enc.pop_back();
          rc = DecryptString(enc.c_str(), g_szPassword);
          if (rc == 0) {
            g_bPasswordRead = true;
          } else {
            ScrubText(g_szPassword, sizeof g_szPassword);
            xERR(__FILE__, __LINE__, "DecryptString() err. (%d)\n", static_cast<int>(rc));
          }
        }
      }
    }
    const std::size_t n = g_bPasswordRead ? strnlen(g_szPassword, kPKIPasswordSize - 1) : 0;
    std::memcpy(pszPassword, g_szPassword, n);
    pszPassword[n] = '\0';
  } catch (const std::exception&) {
    return Exception("GetServerPKIPassword");
  }
  if (fDebug) xDBG(1, __FILE__, __LINE__, "GetServerPKIPassword() END = %d\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t SetServerPKIPassword(const char* pszPassword) {
  if (pszPassword == nullptr) return QZ_ERROR_INVALID_PARAM;
  const int fDebug = GetDebugFlag(kDebugFlag);
  if (fDebug) xDBG(1, __FILE__, __LINE__, "SetServerPKIPassword() START\n");
  std::uint32_t rc = 0;
  char szEnc[QZ_CRYPT_TEXT_SIZE] = {};
  try {
    rc = EncryptLongString(pszPassword, szEnc);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "EncryptString() err. (%d)\n", static_cast<int>(rc));
      return rc;
    }
    CDSessionScope db;
    rc = db.Open();
    if (rc == 0) rc = db.Begin();
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CDConnection.OpenSession() err. (%d)\n", static_cast<int>(rc));
      return rc;
    }
    std::unique_ptr<CDRecordSet> rs;
    rc = RunCatalogueQuery(db.get(), qzq::QUERY_GET_MEMBER_SSO_INFO, {kPasswordSvr, kPasswordMember, kPKIType}, &rs);
    if (rc == 0) {
      if (rs && rs->GetRecordCount() > 0) {
        if (fDebug) xDBG(1, __FILE__, __LINE__, "PKI Password already exists in database. Updating\n");
        rc = RunCatalogueQuery(db.get(), qzq::QUERY_UPDATE_SERVER_PKI_PASSWD,
                               {szEnc, kPasswordMember, kPasswordSvr, kPKIType}, nullptr);
      } else {
        if (fDebug) xDBG(1, __FILE__, __LINE__, "PKI Password does not exist in database. Adding\n");
        rc = RunCatalogueQuery(db.get(), qzq::QUERY_INSERT_SERVER_PKI_PASSWD,
                               {kPasswordMember, kPasswordSvr, kPKIType, szEnc}, nullptr);
      }
    }
    if (rc != 0) {
      // The scope rolls the transaction back.
      xERR(__FILE__, __LINE__, "CDConnection.Execute() err. %d\n", static_cast<int>(rc));
    } else {
      rc = db.Commit();
    }
  } catch (const std::exception&) {
    ScrubText(szEnc, sizeof szEnc);
    return Exception("SetServerPKIPassword");
  }
  ScrubText(szEnc, sizeof szEnc);
  if (fDebug) xDBG(1, __FILE__, __LINE__, "SetServerPKIPassword() END = %d\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t UpdatePublicKey(const char* pszUserID, const char* pszPublicKey) {
  if (pszUserID == nullptr) return QZ_ERROR_INVALID_PARAM;
  if (pszPublicKey == nullptr) pszPublicKey = "";
  const int fDebug = GetDebugFlag(kDebugFlag);
  if (fDebug) {
    xDBG(1, __FILE__, __LINE__, "UpdatePublicKey() START\n");
    xDBG(1, __FILE__, __LINE__, "UserID = [%s]\n", pszUserID);
    xDBG(1, __FILE__, __LINE__, "PublicKey = [%s]\n", pszPublicKey);
  }
  std::uint32_t rc = 0;
  try {
    CDSessionScope db;
    rc = db.Open();
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CDConnection::OpenSession() err. (%d)\n", static_cast<int>(rc));
      return rc;
    }
    if (*pszPublicKey != '\0') {
      ULONG count = 0;
      rc = CheckCount(QZ_CHECK_PUBLICKEY_BY_MEMBER, db.get(), pszUserID, pszPublicKey, 0, &count);
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "CheckCount() err. (%d)\n", static_cast<int>(rc));
        return rc;
      }
      if (count > 0) {
        rc = QZ_DUPLICATED_PUBLICKEY;
        xERR(__FILE__, __LINE__, "This publickey is aleady used by other. (%d)\n", static_cast<int>(rc));
        xERR(__FILE__, __LINE__, "%d = %s\n", static_cast<int>(rc), "QZ_DUPLICATED_PUBLICKEY");
        return rc;
      }
    } else if (fDebug) {
      xDBG(1, __FILE__, __LINE__, "PublicKey will be removed.\n");
    }
    rc = db.Begin();
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CDConnection::BeginTransaction() err. (%d)\n", static_cast<int>(rc));
      return rc;
    }
    ULONG affected = 0;
    rc = RunCatalogueQuery(db.get(), qzq::QUERY_UPDATE_PKI_PUBLICKEY, {pszPublicKey, "", pszUserID, kUserSvr, kPKIType},
                           nullptr, false, false, &affected);
    if (rc == 0) {
      if (fDebug) xDBG(1, __FILE__, __LINE__, "%lu records affected (updated)\n", static_cast<unsigned long>(affected));
      if (affected != 1) {
        affected = 0;
        rc = RunCatalogueQuery(db.get(), qzq::QUERY_INSERT_PKI_PUBLICKEY,
                               {kUserSvr, pszUserID, kPKIType, "", pszPublicKey}, nullptr, false, false, &affected);
        if (rc == 0 && fDebug)
          xDBG(1, __FILE__, __LINE__, "%lu records affected (inserted)\n", static_cast<unsigned long>(affected));
      }
    }
    if (rc != 0) {
      // The scope rolls the transaction back.
      xERR(__FILE__, __LINE__, "CDConnection::Execute() err. (%d)\n", static_cast<int>(rc));
      return rc;
    }
    rc = db.Commit();
  } catch (const std::exception&) {
    return Exception("UpdatePublicKey");
  }
  if (fDebug) xDBG(1, __FILE__, __LINE__, "UpdatePublicKey() END = %d\n", static_cast<int>(rc));
  return rc;
}
