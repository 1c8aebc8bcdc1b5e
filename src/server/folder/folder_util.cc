// The shared routines of the folder service's request frame: the session
// part, file transfer, the session check, record-set files, row statuses,
// new ids and the web-service request document.
#include <unistd.h>
#include <sys/time.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <exception>
#include <memory>
#include <new>

#include "common/net/netmng.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzhost.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_command.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/folder/folder_rows.h"
#include "server/folder/qzsfolder.h"
#include "server/login/loginshm.h"
#include "server/support/qzlog.h"

CQZSFolder::CQZSFolder() : fDebug(GetDebugFlag(qzfolder::kDebugSwitch)) {}

namespace qzfolder {

namespace {

// The interface namespace of the web-service request document.
constexpr const char* kFormWebServiceNamespace = "urn:qz:formwebservice";

// One string item into a field of the width (text and terminator):
// QZ_NET_DATA_TOO_LONG when it does not fit; the field is zeroed first.
std::uint32_t BoundedString(CNetMng* pNet, char* pszField, std::size_t width, const char* szName) {
  char* s = nullptr;
  std::uint32_t rc = pNet->GetLPSBYTE(&s);
  std::unique_ptr<char, void (*)(void*)> hold(s, [](void* p) { VyFree(p); });
  std::memset(pszField, 0, width);
  if (rc != 0) return rc;
  const std::size_t len = s != nullptr ? std::strlen(s) : 0;
  if (len >= width) {
    xERR(__FILE__, __LINE__, "%s of %zu characters exceeds its field of %zu = %d\n", szName, len, width - 1,
         QZ_NET_DATA_TOO_LONG);
    return QZ_NET_DATA_TOO_LONG;
  }
  if (len != 0) std::memcpy(pszField, s, len);
  return 0;
}

}  // namespace

std::uint32_t ReadBoundedString(CNetMng* pNet, char* pszField, std::size_t width, const char* szName) {
  return BoundedString(pNet, pszField, width, szName);
}

std::uint32_t SAGetSessionInfo(CNetMng* pNet, int bSAFunction, char* pszSessionKey, char* pszUserID, int nDebug) {
  std::uint32_t rc = 0;
  if (bSAFunction != 0) {
    rc = BoundedString(pNet, pszSessionKey, kSessionKeyWidth, "session key");
    if (rc == 0) rc = BoundedString(pNet, pszUserID, kIdWidth, "user id");
    if (rc != 0) xERR(__FILE__, __LINE__, "CNetMng::GetSASessionInfo() = %d\n", static_cast<int>(rc));
  } else {
    rc = pNet->GetSessionInfo(pszSessionKey, pszUserID);
    if (rc != 0) xERR(__FILE__, __LINE__, "CNetMng::GetSessionInfo() = %d\n", static_cast<int>(rc));
  }
  if (rc == 0 && nDebug != 0) xDBG(1, __FILE__, __LINE__, "UserID = [%s]\n", pszUserID);
  return rc;
}

std::uint32_t SAGetFile(CNetMng* pNet, int bSAFunction, UWORD type, const char* pszFilePath) {
  std::uint32_t rc = 0;
  const char* name = "";
  if (type == 'R') {
    name = "CNetMng::GetFile";
    rc = pNet->GetFile(pszFilePath);
  } else if (type == 'C' || bSAFunction != 0) {
    name = "CNetMng::GetFileUnCompress";
    rc = pNet->GetFileUnCompress(pszFilePath);
  } else {
    name = "CNetMng::GetFileWithOption";
    rc = pNet->GetFileWithOption(pszFilePath);
  }
  if (rc != 0) xERR(__FILE__, __LINE__, "%s() = %d\n", name, static_cast<int>(rc));
  return rc;
}

std::uint32_t SASendFile(CNetMng* pNet, int bSAFunction, UWORD type, const char* pszFilePath) {
  std::uint32_t rc = 0;
  const char* name = "";
  if (type == 'R') {
    name = "CNetMng::SendFile";
    rc = pNet->SendFile(pszFilePath);
  } else if (type == 'C' || bSAFunction != 0) {
    name = "CNetMng::SendFileCompress";
    rc = pNet->SendFileCompress(pszFilePath);
  } else {
    name = "CNetMng::SendFileWithOption";
    rc = pNet->SendFileWithOption(pszFilePath);
  }
  if (rc != 0) xERR(__FILE__, __LINE__, "%s() = %d\n", name, static_cast<int>(rc));
  return rc;
}

std::uint32_t CheckUserLogInfo(char* pszSessionKey, const char* pszUserID, const char* pszClientIP) {
  const std::uint32_t rc = CheckLoginInfo(pszSessionKey, pszUserID, pszClientIP);
  if (rc != 0) xERR(__FILE__, __LINE__, "CheckLoginInfo() = %d\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t OpenUserRecordSet(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                const char* pszRSFile, std::unique_ptr<CDRecordSet>* pRecordSet,
                                ULONG* pulRecordCount) {
  const std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
  return rc != 0 ? rc : OpenRecordSet(pszRSFile, pRecordSet, pulRecordCount);
}

std::uint32_t OpenLoggedRecordSet(const char* pszRSFile, std::unique_ptr<CDRecordSet>* pRecordSet,
                                  std::source_location at) {
  ULONG count = 0;
  const std::uint32_t rc = OpenRecordSet(pszRSFile, pRecordSet, &count);
  if (rc != 0) xERR(at.file_name(), static_cast<int>(at.line()), "OpenRecordSet() = %d\n", static_cast<int>(rc));
  return rc;
}

std::string BuilderColumnInfo(const char* pszColumns) {
  std::string info, name;
  for (const char* p = pszColumns;; ++p) {
    if (*p == ',' || *p == ';' || *p == '\0') {
      const std::size_t dot = name.rfind('.');
      if (dot != std::string::npos) name.erase(0, dot + 1);
      if (!name.empty()) info += (info.empty() ? "" : ";") + name;
      name.clear();
      if (*p == '\0') break;
    } else if (*p != ' ' && *p != '\t') {
      name += *p;
    }
  }
  return info;
}

namespace {

// The changed rows of the record set written to the table on the
// connection: 0 or UpdateBatch's code.
std::uint32_t UpdateAllRows(CDConnection* pConn, CDRecordSet& rs, const char* szTable) {
  rs.PutRefActiveConnection(pConn);
  unsigned long n = 0;
  return rs.UpdateBatch(qgAffectAll, szTable, &n, 0);
}

}  // namespace

std::uint32_t WriteBatch(CDConnection* pConn, CDRecordSet& rs, const char* szTable, const char* szErr,
                         std::source_location at) {
  const std::uint32_t rc = UpdateAllRows(pConn, rs, szTable);
  if (rc != 0) xERR(at.file_name(), static_cast<int>(at.line()), szErr, static_cast<int>(rc));
  return rc;
}

std::uint32_t WriteRows(CDConnection* pConn, CDRecordSet* pRS, const char* szTable, const char* szErr,
                        std::source_location at) {
  if (pRS == nullptr || pRS->GetRecordCount() == 0) return 0;
  const std::uint32_t rc = UpdateAllRows(pConn, *pRS, szTable);
  if (rc != 0) xERR(at.file_name(), static_cast<int>(at.line()), szErr, szTable, static_cast<int>(rc));
  return rc;
}

void PerformanceLine(const char* what, const timeval& start) {
  if (GetLOGPerformanceFlag() == 0) return;
  timeval end {};
  gettimeofday(&end, nullptr);
  char elapsed[32] = "";
  GetElapsedTimeText(start, end, elapsed);
  char when[kDateTimeTextSize] = "";
  GetDateTime(when, 0);
  LOGPerformance("DBG2 %lu %s [%-35s] Elapsed Time => %s sec.\n", static_cast<unsigned long>(getpid()), when, what,
                 elapsed);
}

std::uint32_t ExactlyOneRow(CDRecordSet* pRS, std::source_location at) {
  const char* file = at.file_name();
  const int line = static_cast<int>(at.line());
  if (pRS == nullptr) {
    xERR(file, line, "RecordSet is NULL (%d)\n", QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  const ULONG n = pRS->GetRecordCount();
  if (n != 1) {
    xERR(file, line, "RecordCount is not 1, but %lu. (%d)\n", static_cast<unsigned long>(n), QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  pRS->MoveFirst();
  return 0;
}

std::uint32_t MyServerInfo(SERVERINFO* pMe, bool bQuiet, std::source_location at) {
  const std::uint32_t rc = GetMyServerInfo(pMe);
  std::memset(pMe->szPassword, 0, sizeof pMe->szPassword);
  if (rc != 0 && !bQuiet) xERR(at.file_name(), static_cast<int>(at.line()), "GetMyServerInfo() = %d\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t OwnerServerInfo(const char* pszOwnerID, SERVERINFO* pOwner, OwnerLog log, std::source_location at) {
  const char* id = pszOwnerID != nullptr ? pszOwnerID : "";
  const std::uint32_t rc = GetServerInfoByID(id, pOwner);
  std::memset(pOwner->szPassword, 0, sizeof pOwner->szPassword);
  if (rc != 0 && log == OwnerLog::kPlain) {
    xERR(at.file_name(), static_cast<int>(at.line()), "GetServerInfoByID() = %d\n", static_cast<int>(rc));
  } else if (rc != 0 && log == OwnerLog::kWithID) {
    xERR(at.file_name(), static_cast<int>(at.line()), "GetServerInfoByID([%s]) = %d\n", id, static_cast<int>(rc));
  }
  return rc;
}

std::uint32_t PutColumnText(CDRecordSet& rs, const char* szName, const char* pszValue, int bDirty,
                            std::source_location at) {
  CDField* f = rs.GetFields() != nullptr ? rs.GetFields()->GetItem(szName) : nullptr;
  if (f == nullptr) {
    xERR(at.file_name(), static_cast<int>(at.line()), "Invalid field name(%s). (%d)\n", szName,
         QZ_ERROR_INVALID_FIELD_NAME);
    return QZ_ERROR_INVALID_FIELD_NAME;
  }
  return f->PutValue(pszValue, bDirty);
}

std::uint32_t OpenDBSession(CDSessionScope& db, std::source_location at) {
  return OpenDBSession(db, "CDConnection::OpenSession() = %d\n", at);
}

std::uint32_t OpenDBSession(CDSessionScope& db, const char* szErr, std::source_location at) {
  const std::uint32_t rc = db.Open();
  if (rc != 0) xERR(at.file_name(), static_cast<int>(at.line()), szErr, static_cast<int>(rc));
  return rc;
}

std::uint32_t UnhandledException(std::source_location at) {
  xERR(at.file_name(), static_cast<int>(at.line()), "Unhandled exception = %d\n", QZ_ERROR_ENG_HANDLER_EXCEPTION);
  return QZ_ERROR_ENG_HANDLER_EXCEPTION;
}

std::uint32_t OpenUserSession(CDSessionScope& db, char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                              OpenLog log, std::source_location at) {
  const std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
  if (rc != 0) return rc;
  return log == OpenLog::kQuiet ? db.Open() : OpenDBSession(db, at);
}

std::uint32_t CheckUserLogInfo(char* pszSessionKey, const char* pszUserID, const char* pszClientIP, const char* szErr,
                               std::source_location at) {
  const std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
  if (rc != 0) xERR(at.file_name(), static_cast<int>(at.line()), szErr, static_cast<int>(rc));
  return rc;
}

std::uint32_t OpenRecordSet(const char* pszRSFile, CDRecordSet** ppRecordSet, ULONG* pulRecordCount) {
  *ppRecordSet = nullptr;
  if (pulRecordCount != nullptr) *pulRecordCount = 0;
  if (pszRSFile == nullptr || pszRSFile[0] == '\0') return 0;
  std::unique_ptr<CDRecordSet> rs(new (std::nothrow) CDRecordSet());
  if (!rs) {
    ::unlink(pszRSFile);
    return QZ_INSUFFICIENT_MEMORY;
  }
  // Rows marked deleted or skipped stay visible: the method sees every row
  // with its edit status.
  rs->SetNavigateMode(0);
  const std::uint32_t rc = rs->Open(pszRSFile);
  // The file was a temporary copy of what the client sent.
  ::unlink(pszRSFile);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDRecordSet::Open() = %d\n", static_cast<int>(rc));
    return rc;
  }
  if (pulRecordCount != nullptr) *pulRecordCount = rs->GetRecordCount();
  *ppRecordSet = rs.release();
  return 0;
}

std::uint32_t RowSet::Open(const char* path, const char* szErr, std::source_location at) {
  const std::uint32_t rc = OpenRecordSet(path, &rs, &count);
  if (rc != 0 && szErr != nullptr) xERR(at.file_name(), static_cast<int>(at.line()), szErr, static_cast<int>(rc));
  return rc;
}

std::uint32_t OpenRecordSet(const char* pszRSFile, std::unique_ptr<CDRecordSet>* pRecordSet, ULONG* pulRecordCount) {
  CDRecordSet* raw = nullptr;
  const std::uint32_t rc = OpenRecordSet(pszRSFile, &raw, pulRecordCount);
  pRecordSet->reset(raw);
  return rc;
}

std::uint32_t SaveRecordSet(CDRecordSet* pRS, ULONG ulRSFileType, const char* pszRSInfo, char* pszRSFile,
                            int nDebug) {
  pszRSFile[0] = '\0';
  if (pRS == nullptr) return QZ_INVALID_HANDLE;
  std::uint32_t rc = 0;
  if (ulRSFileType == kRSFileRaw) {
    rc = pRS->Save(pszRSFile);
    if (rc != 0) xERR(__FILE__, __LINE__, "Raw recordset save failed. %d\n", static_cast<int>(rc));
  } else if (ulRSFileType == kRSFileXML) {
    rc = pRS->SaveXML(pszRSInfo != nullptr ? pszRSInfo : "", pszRSFile, 0);
    if (rc != 0) xERR(__FILE__, __LINE__, "XML recordset save failed. %d\n", static_cast<int>(rc));
  } else {
    xERR(__FILE__, __LINE__, "unknown record set type '%c', rc = %d\n", TypeChar(ulRSFileType), QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  if (rc == 0 && nDebug != 0) xDBG(1, __FILE__, __LINE__, "record set saved as [%s]\n", pszRSFile);
  return rc;
}

QgEditModeEnum CheckCurrentRecordStatus(CDRecordSet* pRS, int nDebug) {
  const QgEditModeEnum mode = pRS != nullptr ? pRS->GetCurrentStatus() : qgEditNone;
  if (nDebug != 0) {
    if (mode == qgEditAdd) {
      xDBG(1, __FILE__, __LINE__, "Mode is Add\n");
    } else if (mode == qgEditDelete) {
      xDBG(1, __FILE__, __LINE__, "Mode is Delete\n");
    } else if (mode == qgEditUpdate) {
      xDBG(1, __FILE__, __LINE__, "Mode is Update\n");
    } else {
      xDBG(1, __FILE__, __LINE__, "Mode is None or else\n");
    }
  }
  return mode;
}

ULONG GetRecordCountByStatus(CDRecordSet* pRS, QgEditModeEnum status) {
  if (pRS == nullptr) return 0;
  ULONG n = 0;
  for (std::uint32_t rc = pRS->MoveFirst(); rc == 0 && !pRS->GetEOF(); rc = pRS->MoveNext()) {
    if (pRS->GetCurrentStatus() == status) ++n;
  }
  return n;
}

std::uint32_t GetNewID(CDConnection* pConn, const char* pszServerID, const char* pszKey, ULONG ulIncValue,
                       ULONG* pulNewID, int nDebug) {
  *pulNewID = 0;
  if (ulIncValue == 0) {
    if (nDebug != 0) xDBG(1, __FILE__, __LINE__, "IncValue is 0, so doesn't assigned\n");
    return 0;
  }
  if (pConn == nullptr) return QZ_DB_INVALID_HANDLE;
  // Ids are unsigned 32-bit values: no larger block exists. They are
  // counted per server and key, so neither may be empty or longer than its
  // column.
  const char* bad = nullptr;
  if (ulIncValue > 0xFFFFFFFFu) bad = "increment";
  else if (pszServerID == nullptr || pszServerID[0] == '\0' || std::strlen(pszServerID) > 10) bad = "server id";
  else if (pszKey == nullptr || pszKey[0] == '\0' || std::strlen(pszKey) > 30) bad = "key";
  if (bad != nullptr) {
    xERR(__FILE__, __LINE__, "GetNewID(%s, %lu): %s empty or too long: %d\n", pszKey != nullptr ? pszKey : "",
         ulIncValue, bad, QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  std::uint32_t rc = pConn->BeginTransaction();
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDConnection::BeginTransaction() = %d\n", static_cast<int>(rc));
    return rc;
  }
  CDCommand cmd;
  cmd.PutRefActiveConnection(pConn);
  cmd.PutCommandText("sp_get_id");
  cmd.PutCommandType(qgCmdStoredProc);
  // The increment and the first id travel as unsigned decimal texts; the
  // counter refuses to pass 4294967295, so an id is never wrapped.
  const std::string increment = std::to_string(ulIncValue);
  cmd.Parameters->Append(cmd.CreateParameter("i_svrid", qgVarChar, qgParamInput, 10, pszServerID));
  cmd.Parameters->Append(cmd.CreateParameter("i_keystr", qgVarChar, qgParamInput, 30, pszKey));
  CDParameter* pInc = cmd.CreateParameter("i_increment", qgNumeric, qgParamInput, 10, nullptr);
  pInc->PutValue(increment.c_str());
  cmd.Parameters->Append(pInc);
  cmd.Parameters->Append(cmd.CreateParameter("o_value", qgNumeric, qgParamOutput, 10, nullptr));
  ULONG affected = 0;
  rc = cmd.Execute(&affected, nullptr);
  ULONG first = 0;
  if (rc == 0) rc = GetUnsignedValue(cmd.Parameters->GetItemByIndex(3), &first);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDCommand::Execute() = %d\n", static_cast<int>(rc));
    pConn->RollbackTransaction();
    return rc;
  }
  *pulNewID = first;
  rc = pConn->CommitTransaction();
  if (nDebug != 0) xDBG(1, __FILE__, __LINE__, "GetNewID(%s, %lu) = %lu\n", pszKey, ulIncValue, *pulNewID);
  return rc;
}

std::uint32_t MakeXMLFileForGetWebServiceAppInfo(const char* pszServerID, ULONG ulAppID, const char* pszType,
                                                 const char* pszParamFile) {
  FILE* f = pszParamFile != nullptr ? std::fopen(pszParamFile, "w") : nullptr;
  if (f == nullptr) {
    xERR(__FILE__, __LINE__, "MakeXMLFileForGetWebServiceAppInfo() err. (%d)\n", QZ_CANNOT_CREATE_FILE);
    return QZ_CANNOT_CREATE_FILE;
  }
  std::fprintf(f, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n");
  std::fprintf(f, "<FormWebService xmlns=\"%s\">\n", kFormWebServiceNamespace);
  // The texts are escaped: a value never adds markup to the document.
  auto escaped = [](const char* text) {
    std::string out;
    for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
      switch (*p) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += *p;
      }
    }
    return out;
  };
  std::fprintf(f, "<ServerID>%s</ServerID>\n", escaped(pszServerID).c_str());
  std::fprintf(f, "<ApplicationID>%lu</ApplicationID>\n", ulAppID);
  if (pszType != nullptr && pszType[0] != '\0') std::fprintf(f, "<Type>%s</Type>\n", escaped(pszType).c_str());
  std::fprintf(f, "</FormWebService>\n");
  return std::fclose(f) == 0 ? 0u : static_cast<std::uint32_t>(QZ_CANNOT_WRITE_FILE);
}

}  // namespace qzfolder
