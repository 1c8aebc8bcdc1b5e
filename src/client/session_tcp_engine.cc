// The TCP operations that hand work to the engine: work-item and activity
// completion, relevant-data updates, re-created work items, and instances
// created, started and copied. Each reads the caller's record-set texts
// from memory only, writes them unchanged into "_qzsautil1" temporary files
// (deleted on every path), builds the identifier lists of the files it
// sends (always exactly as long as the file list), and sends its engine
// command through the retry of SARetryEngineCommand.
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "client/capi.h"
#include "client/qzsa.h"
#include "client/sa_log.h"
#include "client/sa_util.h"
#include "client/session_tcp.h"
#include "client/session_tcp_engine.h"
#include "client/xml_resultset.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"

namespace {

constexpr long kNameOrDescriptionTooLong = 19026;
constexpr long kNeitherSyncNorStart = 19054;
constexpr unsigned long kRecordSetX = 'X';
constexpr const char kWorkitems[] = "QZWorkitems";

std::once_flag g_retryOnce;
int g_retryCount = 0;

const char* Nil(const char* s) { return s != nullptr ? s : "NIL"; }
const char* Hidden(const char* s) { return s != nullptr && *s != '\0' ? "NOT NULL" : "NULL"; }
bool Given(const char* s) { return s != nullptr && *s != '\0'; }

// The session items every engine operation sends.
struct Session {
  char key[51] = {};
  char user[11] = {};
  char server[11] = {};
  char ip[256] = {};
  long port = 0;
  bool rcompress = false;
};

// The record-set files of one call, deleted when it ends.
class TempFiles {
 public:
  TempFiles() = default;
  ~TempFiles() {
    for (const std::string& p : m_paths) ::unlink(p.c_str());
  }
  TempFiles(const TempFiles&) = delete;
  TempFiles& operator=(const TempFiles&) = delete;
  // Writes the text whole into a new file whose path goes to *out; the
  // write's code, with no file left, when it cannot be written whole.
  std::uint32_t Save(const char* text, std::string* out) {
    char path[257] = {};
    const std::uint32_t rc = CSAUtil::SaveXML(text, path);
    if (path[0] != '\0') m_paths.emplace_back(path);
    if (rc != 0) return rc;
    *out = path;
    return 0;
  }

 private:
  std::vector<std::string> m_paths;
};

// A file-path list in 256-byte entries.
class PathList {
 public:
  PathList() = default;
  ~PathList() { VyFree(m_entries); }
  PathList(const PathList&) = delete;
  PathList& operator=(const PathList&) = delete;
  std::uint32_t Read(const char* xml) {
    if (!Given(xml)) return 0;
    return CSAUtil::GetFilePaths(xml, &m_entries, &m_count);
  }
  const char* entries() const { return m_count > 0 ? m_entries : nullptr; }
  unsigned long count() const { return m_count > 0 ? static_cast<unsigned long>(m_count) : 0; }

 private:
  char* m_entries = nullptr;
  long m_count = 0;
};

// A decimal number read the C way: leading blanks and sign, then digits.
unsigned long Decimal(const std::string& s) { return static_cast<unsigned long>(std::atol(s.c_str())); }

// A field of a visible row as text; "" and false when it has no value.
bool Field(QZXML::CXMLResultSetImpl& rs, long row, const char* name, std::string* out) {
  char* v = nullptr;
  const long rc = rs.GetFieldValueAt(row, name, &v);
  out->assign(v != nullptr ? v : "");
  VyFree(v);
  return rc == 0 && v != nullptr;
}

// A caller's record set parsed from memory with filter 14.
std::unique_ptr<QZXML::CXMLResultSetImpl> ParseChanged(const char* xml, long filter) {
  auto rs = std::make_unique<QZXML::CXMLResultSetImpl>();
  rs->SetFilter(filter);
  rs->ParseMemory(xml);
  return rs;
}

std::uint32_t ReadSession(const char* text, Session* s) {
  return CSAUtil::GetSessionInfo(text, s->key, s->user, s->server, s->ip, &s->port, &s->rcompress);
}

}  // namespace

int SAParseRetryCount(const char* pszValue) {
  if (pszValue == nullptr) return 0;
  const long n = std::strtol(pszValue, nullptr, 10);
  if (n < 0) return 0;
  return n > 1000000 ? 1000000 : static_cast<int>(n);
}

std::uint32_t SARetryEngineCommand(int count, const std::function<std::uint32_t()>& send,
                                   const std::function<void()>& pause) {
  for (int attempt = 0;; ++attempt) {
    const std::uint32_t rc = send();
    if (rc != QZ_CANNOT_OPEN_FILE && rc != QZ_NO_SUCH_FILE) return rc;
    // A command the server accepted (acknowledgement 0) is never sent again,
    // even when reading its answer then failed with one of these codes.
    if (CCapi::LastAckOnThread() == 0) return rc;
    if (attempt >= count) return rc;
    pause();
  }
}

namespace {
std::uint32_t Retry(const std::function<std::uint32_t()>& send) {
  return SARetryEngineCommand(CQZSessionTCP::GetRetryErrorCount(), send, [] { ::sleep(5); });
}
}  // namespace

int CQZSessionTCP::GetRetryErrorCount() {
  std::call_once(g_retryOnce, [] { g_retryCount = SAParseRetryCount(std::getenv("QZSA_RETRY_ERROR_1001")); });
  return g_retryCount;
}

std::vector<unsigned long> SAFitIDList(const std::vector<unsigned long>& ids, unsigned long ulFileCount) {
  std::vector<unsigned long> out(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(
                                                               std::min<std::size_t>(ids.size(), ulFileCount)));
  out.resize(ulFileCount, 0);
  return out;
}

unsigned long SACompletionFlag(long lCompleted) {
  if (lCompleted == 0) return 2;  // ID_WITEM_CMPLT_PARTIAL
  if (lCompleted == 1) return 1;  // ID_WITEM_CMPLT
  if (lCompleted > 1) return 3;   // ID_WITEM_CMPLT_ADHOCACT
  return static_cast<unsigned long>(lCompleted);
}

std::vector<unsigned long> SAApplicationIDs(QZXML::CXMLResultSetImpl& rs) {
  std::vector<unsigned long> ids;
  for (long i = 0; i < rs.GetRowCount(); ++i) {
    std::string mapid, type;
    if (!Field(rs, i, "MAPID", &mapid) || !Field(rs, i, "TYPE", &type)) continue;
    if (mapid.empty() || type.empty()) continue;
    if (type[0] == 'F' || type[0] == 'D' || type[0] == 'B') ids.push_back(Decimal(mapid));
  }
  return ids;
}

std::vector<unsigned long> SAAttachmentIDs(QZXML::CXMLResultSetImpl& rs, bool fSizeMustChange) {
  std::vector<unsigned long> ids;
  for (long i = 0; i < rs.GetRowCount(); ++i) {
    const long mark = rs.GetRowDirty(i);
    if (mark != 'A' && mark != 'M') continue;
    if (fSizeMustChange && rs.GetFieldDirty(i, "SIZE") != 'T') continue;
    std::string mapid, rtype;
    ids.push_back(Field(rs, i, "MAPID", &mapid) ? Decimal(mapid) : 0);
    if (Field(rs, i, "DMDOCRTYPE", &rtype) && !rtype.empty() && rtype[0] == 'O') ids.push_back(0);
  }
  return ids;
}

namespace {

long CompleteWorkitemCommon(bool fSync, const char* szSessionInfoXML, const char* szProcessServerID,
                            long lProcessID, long lActivitySequence, long lWorkitemSequence, long lResponseID,
                            long lCompleted, long lPriority, const char* szApplicationXML,
                            const char* szApplicationFiles, const char* szAttachXML, const char* szAttachFiles,
                            const char* szXMLSubProcInfoFile, const char* szSignFilePath, const char* szCommentXML,
                            const char* szSQLParameters, const char* szVariablesXML,
                            const char* szVariableFilesXML) {
  const char* name = fSync ? "CompleteWorkitemBySync" : "CompleteWorkitem";
  const unsigned long flag = SACompletionFlag(lCompleted);
  long rc = 0;
  if (!Given(szSessionInfoXML)) {
    SA_ERR("szSessionInfoXML = NULL or empty\n");
    rc = E_INVALIDSESSIONINFO;
  } else {
    try {
      Session s;
      TempFiles temps;
      std::string appFile, attachFile, commentFile, varFile;
      PathList appPaths, attachPaths, varPaths;
      std::vector<unsigned long> appIDs, attachIDs;
      unsigned long appCount = 0, attachCount = 0;
      if (ReadSession(szSessionInfoXML, &s) != 0) {
        SA_ERR("CSAUtil::GetSessionInfo() failed\n");
        rc = E_INVALIDSESSIONINFO;
      }
      if (rc == 0 && Given(szApplicationXML)) {
        auto rs = ParseChanged(szApplicationXML, 14);
        rc = static_cast<long>(temps.Save(szApplicationXML, &appFile));
        if (rc == 0) rc = static_cast<long>(appPaths.Read(szApplicationFiles));
        if (rc == 0) {
          appCount = appPaths.count();
          appIDs = SAFitIDList(SAApplicationIDs(*rs), appCount);
        }
      }
      if (rc == 0 && Given(szAttachXML)) {
        auto rs = ParseChanged(szAttachXML, 14);
        rc = static_cast<long>(temps.Save(szAttachXML, &attachFile));
        if (rc == 0) rc = static_cast<long>(attachPaths.Read(szAttachFiles));
        if (rc == 0) {
          attachCount = attachPaths.count();
          attachIDs = SAFitIDList(SAAttachmentIDs(*rs, true), attachCount);
        }
      }
      if (rc == 0 && Given(szCommentXML)) {
        ParseChanged(szCommentXML, 14);
        rc = static_cast<long>(temps.Save(szCommentXML, &commentFile));
      }
      if (rc == 0 && Given(szVariablesXML)) {
        rc = static_cast<long>(varPaths.Read(szVariableFilesXML));
        if (rc == 0) rc = static_cast<long>(temps.Save(szVariablesXML, &varFile));
      }
      if (rc == 0) {
        auto path = [](const std::string& p) { return p.empty() ? nullptr : p.c_str(); };
        const char* sub = Given(szXMLSubProcInfoFile) ? szXMLSubProcInfoFile : nullptr;
        const char* sign = Given(szSignFilePath) ? szSignFilePath : nullptr;
        const char* sql = szSQLParameters != nullptr ? szSQLParameters : "";
        const int uncompress = s.rcompress ? 0 : 1;
        const char* appEntries = appCount > 0 ? appPaths.entries() : nullptr;
        const char* attachEntries = attachCount > 0 ? attachPaths.entries() : nullptr;
        auto send = [&]() -> std::uint32_t {
          auto* fn = fSync ? &SAWitemCompleteSync : &SAWitemCompleteAsync;
          return fn(s.ip, static_cast<unsigned long>(s.port), s.key, s.user, 1, uncompress, szProcessServerID,
                    static_cast<unsigned long>(lPriority), 0, static_cast<unsigned long>(lProcessID),
                    static_cast<unsigned long>(lActivitySequence), static_cast<unsigned long>(lWorkitemSequence),
                    static_cast<unsigned long>(lResponseID), flag, path(appFile), appCount,
                    appIDs.empty() ? nullptr : appIDs.data(), appEntries, path(attachFile), attachCount,
                    attachIDs.empty() ? nullptr : attachIDs.data(), attachEntries, sub, sign, path(commentFile),
                    sql, path(varFile), varPaths.count(), varPaths.entries());
        };
        rc = static_cast<long>(Retry(send));
      }
    } catch (...) {
      SA_ERR("Exception error occurred.\n");
      rc = E_SA_EXCEPTION;
    }
  }
  if (rc != 0)
    error("%s(%d): %s(%s, %s, %d, %d, %d, %d, %d, %d) = %d\n", __FILE__, __LINE__, name, Hidden(szSessionInfoXML),
          Nil(szProcessServerID), static_cast<int>(lProcessID), static_cast<int>(lActivitySequence),
          static_cast<int>(lWorkitemSequence), static_cast<int>(lResponseID), static_cast<int>(flag),
          static_cast<int>(lPriority), static_cast<int>(rc));
  return rc;
}

}  // namespace

long CQZSessionTCP::CompleteWorkitem(const char* szSessionInfoXML, const char* szProcessServerID, long lProcessID,
                                     long lActivitySequence, long lWorkitemSequence, long lResponseID,
                                     long lCompleted, long lPriority, const char* szApplicationXML,
                                     const char* szApplicationFiles, const char* szAttachXML,
                                     const char* szAttachFiles, const char* szXMLSubProcInfoFile,
                                     const char* szSignFilePath, const char* szCommentXML,
                                     const char* szSQLParameters, const char* szVariablesXML,
                                     const char* szVariableFilesXML) {
  return CompleteWorkitemCommon(false, szSessionInfoXML, szProcessServerID, lProcessID, lActivitySequence,
                                lWorkitemSequence, lResponseID, lCompleted, lPriority, szApplicationXML,
                                szApplicationFiles, szAttachXML, szAttachFiles, szXMLSubProcInfoFile, szSignFilePath,
                                szCommentXML, szSQLParameters, szVariablesXML, szVariableFilesXML);
}

long CQZSessionTCP::CompleteWorkitemBySync(const char* szSessionInfoXML, const char* szProcessServerID,
                                           long lProcessID, long lActivitySequence, long lWorkitemSequence,
                                           long lResponseID, long lCompleted, long lPriority,
                                           const char* szApplicationXML, const char* szApplicationFiles,
                                           const char* szAttachXML, const char* szAttachFiles,
                                           const char* szXMLSubProcInfoFile, const char* szSignFilePath,
                                           const char* szCommentXML, const char* szSQLParameters,
                                           const char* szVariablesXML, const char* szVariableFilesXML) {
  return CompleteWorkitemCommon(true, szSessionInfoXML, szProcessServerID, lProcessID, lActivitySequence,
                                lWorkitemSequence, lResponseID, lCompleted, lPriority, szApplicationXML,
                                szApplicationFiles, szAttachXML, szAttachFiles, szXMLSubProcInfoFile, szSignFilePath,
                                szCommentXML, szSQLParameters, szVariablesXML, szVariableFilesXML);
}

long CQZSessionTCP::CompleteActivity(const char* szSessionInfoXML, const char* szActServerID, long lProcessID,
                                     long lActSequence, const char* szAttachXML, const char* szAttachFiles) {
  long rc = 0;
  if (!Given(szSessionInfoXML)) {
    SA_ERR("szSessionInfoXML = NULL or empty\n");
    rc = E_INVALIDSESSIONINFO;
  } else {
    try {
      Session s;
      TempFiles temps;
      std::string attachFile;
      PathList paths;
      std::vector<unsigned long> ids;
      unsigned long count = 0;
      rc = static_cast<long>(ReadSession(szSessionInfoXML, &s));
      if (rc == 0 && Given(szAttachXML)) {
        auto rs = ParseChanged(szAttachXML, 14);
        rc = static_cast<long>(temps.Save(szAttachXML, &attachFile));
        if (rc == 0) rc = static_cast<long>(paths.Read(szAttachFiles));
        if (rc == 0) {
          count = paths.count();
          ids = SAFitIDList(SAAttachmentIDs(*rs, false), count);
        }
      }
      if (rc == 0)
        rc = static_cast<long>(Retry([&] {
          return SAActivityComplete(s.ip, static_cast<unsigned long>(s.port), s.key, s.user, szActServerID,
                                    static_cast<unsigned long>(lProcessID), static_cast<unsigned long>(lActSequence),
                                    0, attachFile.empty() ? nullptr : attachFile.c_str(), count,
                                    ids.empty() ? nullptr : ids.data(), count > 0 ? paths.entries() : nullptr);
        }));
    } catch (...) {
      SA_ERR("Exception error occurred.\n");
      rc = E_SA_EXCEPTION;
    }
  }
  if (rc != 0)
    error("%s(%d): CompleteActivity(%s, %s, %d, %d) = %d\n", __FILE__, __LINE__, Hidden(szSessionInfoXML),
          Nil(szActServerID), static_cast<int>(lProcessID), static_cast<int>(lActSequence), static_cast<int>(rc));
  return rc;
}

unsigned long SAListItemCount(const char* pszList) {
  if (pszList == nullptr) return 0;
  unsigned long n = 1;
  for (const char* p = pszList; *p != '\0'; ++p)
    if (*p == '\v') ++n;
  return n;
}

long CQZSessionTCP::CompleteActivityEx(const char* szSessionInfoXML, long lProviderID, const char* pszCallbackID,
                                       const char* pszAppDataName, const char* pszAppDataFileName,
                                       const char* pszRlvntDataName, const char* pszRlvntDataValue) {
  long rc = 0;
  if (!Given(szSessionInfoXML)) {
    SA_ERR("szSessionInfoXML = NULL or empty\n");
    rc = E_INVALIDSESSIONINFO;
  } else {
    try {
      Session s;
      PathList paths;
      rc = static_cast<long>(ReadSession(szSessionInfoXML, &s));
      if (rc == 0) rc = static_cast<long>(paths.Read(pszAppDataFileName));
      const unsigned long fileCount = SAListItemCount(pszAppDataName);
      const unsigned long dataCount = SAListItemCount(pszRlvntDataName);
      // Never announce more files than there are paths to send.
      if (rc == 0 && fileCount > paths.count()) {
        SA_ERR("pszAppDataFileName names %lu files for %lu names\n", paths.count(), fileCount);
        rc = E_INVALIDARGUMENT;
      }
      if (rc == 0)
        rc = static_cast<long>(Retry([&] {
          return SAActivityCompleteByOtherSystem(s.ip, static_cast<unsigned long>(s.port), s.key, s.user, s.server,
                                                 static_cast<unsigned long>(lProviderID), pszCallbackID, fileCount,
                                                 pszAppDataName, fileCount > 0 ? paths.entries() : nullptr,
                                                 dataCount, pszRlvntDataName, pszRlvntDataValue);
        }));
    } catch (...) {
      SA_ERR("Exception error occurred.\n");
      rc = E_SA_EXCEPTION;
    }
  }
  if (rc != 0)
    error("%s(%d): CompleteActivityEx(%s, %d, %s, %s, %s, %s, %s) = %d\n", __FILE__, __LINE__,
          Hidden(szSessionInfoXML), static_cast<int>(lProviderID), Nil(pszCallbackID), Nil(pszAppDataName),
          Nil(pszAppDataFileName), Nil(pszRlvntDataName), Nil(pszRlvntDataValue), static_cast<int>(rc));
  return rc;
}

long CQZSessionTCP::UpdateRelevantData(const char* szSessionInfoXML, const char* szRecordSetXML,
                                       const char* szFilesXML) {
  long rc = 0;
  if (!Given(szSessionInfoXML)) {
    SA_ERR("szSessionInfoXML = NULL or empty\n");
    rc = E_INVALIDSESSIONINFO;
  } else {
    try {
      Session s;
      TempFiles temps;
      PathList paths;
      std::string file, server, proc;
      rc = static_cast<long>(ReadSession(szSessionInfoXML, &s));
      std::unique_ptr<QZXML::CXMLResultSetImpl> rs;
      // Without a record set no row is visible: nothing to send.
      if (rc == 0 && Given(szRecordSetXML)) rs = ParseChanged(szRecordSetXML, 14);
      if (rc == 0 && rs != nullptr && rs->GetRowCount() > 0) {
        rc = static_cast<long>(temps.Save(szRecordSetXML, &file));
        // The instance is named by SERVERID and PROCESSID; a row as the
        // server hands out an instance's variables ("QZRelData") names it
        // by SvrID and ProcID instead, and is written back the same way.
        if (!Field(*rs, 0, "SERVERID", &server)) Field(*rs, 0, "SvrID", &server);
        if (!Field(*rs, 0, "PROCESSID", &proc)) Field(*rs, 0, "ProcID", &proc);
        rs.reset();
        if (rc == 0) rc = static_cast<long>(paths.Read(szFilesXML));
        if (rc == 0)
          rc = static_cast<long>(Retry([&] {
            unsigned long n = 0;
            unsigned long* seq = nullptr;
            const std::uint32_t r =
                SAUpdateRelevantData(s.ip, static_cast<unsigned long>(s.port), s.key, s.user, server.c_str(),
                                     Decimal(proc), file.c_str(), paths.count(), paths.entries(), &n, &seq);
            VyFree(seq);
            return r;
          }));
      }
    } catch (...) {
      SA_ERR("Exception error occurred.\n");
      rc = E_SA_EXCEPTION;
    }
  }
  if (rc != 0)
    error("%s(%d): UpdateRelevantData(%s) = %d\n", __FILE__, __LINE__, Hidden(szSessionInfoXML),
          static_cast<int>(rc));
  return rc;
}

long CQZSessionTCP::RestartActivity(const char* szSessionInfoXML, const char* szActServerID, long lProcessID,
                                    long lActSequence) {
  long rc = 0;
  if (!Given(szSessionInfoXML)) {
    SA_ERR("szSessionInfoXML = NULL or empty\n");
    rc = E_INVALIDSESSIONINFO;
  } else {
    try {
      Session s;
      rc = static_cast<long>(ReadSession(szSessionInfoXML, &s));
      if (rc == 0)
        rc = static_cast<long>(SARecreateWitem(s.ip, static_cast<unsigned long>(s.port), s.key, s.user,
                                               szActServerID, static_cast<unsigned long>(lProcessID),
                                               static_cast<unsigned long>(lActSequence)));
    } catch (...) {
      SA_ERR("Exception error occurred.\n");
      rc = E_SA_EXCEPTION;
    }
  }
  if (rc != 0)
    error("%s(%d): RestartActivity(%s, %s, %d, %d) = %d\n", __FILE__, __LINE__, Hidden(szSessionInfoXML),
          Nil(szActServerID), static_cast<int>(lProcessID), static_cast<int>(lActSequence), static_cast<int>(rc));
  return rc;
}

namespace {

long CreateCommon(bool fParentForm, const char* szSessionInfoXML, const char* szDefServerID, long lDefinitionID,
                  const char* szProcessName, const char* szDescription, bool fUrgent, bool fUsePassword,
                  long lInstanceFolderID, long lArchiveFolderID, bool fSync, bool fIsStartProcess, bool fNeedWorkitem,
                  const char* szCustomID, const char* szStartActName, long lParentProcessID,
                  const char* szVariableXML, const char* szVariableFileNamesXML, const char* szAttachXML,
                  const char* szAttachFileNamesXML, long* plProcessID, char** pszResultXML) {
  long rc = 0;
  const char* parentServer = fParentForm && lParentProcessID >= 1 ? szDefServerID : nullptr;
  const unsigned long parentProc = fParentForm ? static_cast<unsigned long>(lParentProcessID) : 0;
  if (!Given(szSessionInfoXML)) {
    SA_ERR("szSessionInfoXML = NULL or empty\n");
    rc = E_INVALIDSESSIONINFO;
  } else if ((szProcessName != nullptr && std::strlen(szProcessName) > 100) ||
             (szDescription != nullptr && std::strlen(szDescription) > 255)) {
    SA_ERR("szProcessName or szDescription too long\n");
    rc = kNameOrDescriptionTooLong;
  } else if (fSync && fNeedWorkitem && pszResultXML == nullptr) {
    SA_ERR("pszResultXML = NULL\n");
    rc = E_INVALIDARGUMENT;
  } else {
    try {
      Session s;
      TempFiles temps;
      PathList attachPaths, varPaths;
      std::string attachFile, varFile;
      long attachRows = 0, varRows = 0;
      std::vector<unsigned long> ids;
      if (plProcessID != nullptr) *plProcessID = 0;
      rc = static_cast<long>(ReadSession(szSessionInfoXML, &s));
      if (rc == 0 && Given(szAttachXML)) {
        auto rs = ParseChanged(szAttachXML, 7);
        attachRows = rs->GetRowCount();
        rc = static_cast<long>(temps.Save(szAttachXML, &attachFile));
      }
      if (rc == 0 && Given(szVariableXML)) {
        auto rs = ParseChanged(szVariableXML, 7);
        varRows = rs->GetRowCount();
        rc = static_cast<long>(temps.Save(szVariableXML, &varFile));
      }
      if (rc == 0 && attachRows > 0) rc = static_cast<long>(attachPaths.Read(szAttachFileNamesXML));
      if (rc == 0) ids.assign(attachRows > 0 ? attachPaths.count() : 0, 0);
      if (rc == 0 && varRows > 0) rc = static_cast<long>(varPaths.Read(szVariableFileNamesXML));
      const unsigned long attachCount = attachRows > 0 ? attachPaths.count() : 0;
      const unsigned long varCount = varRows > 0 ? varPaths.count() : 0;
      auto path = [](const std::string& p) { return p.empty() ? nullptr : p.c_str(); };
      unsigned long newID = 0;
      char witemFile[260] = {};
      if (rc == 0 && !fSync && !fIsStartProcess) rc = kNeitherSyncNorStart;
      if (rc == 0) {
        const int uncompress = s.rcompress ? 0 : 1;
        const unsigned long urgent = fUrgent ? 'T' : 'F';
        const unsigned long password = fUsePassword ? 'T' : 'F';
        rc = static_cast<long>(Retry([&]() -> std::uint32_t {
          if (fSync)
            return SACreateInstance(s.ip, static_cast<unsigned long>(s.port), s.key, s.user, 1, uncompress, s.server,
                                    szDefServerID, static_cast<unsigned long>(lDefinitionID), szProcessName, urgent,
                                    password, parentServer, parentProc, 0, 0,
                                    static_cast<unsigned long>(lInstanceFolderID),
                                    static_cast<unsigned long>(lArchiveFolderID), s.user, szDescription, szCustomID,
                                    szStartActName, fIsStartProcess ? 1 : 0, fNeedWorkitem ? 1 : 0, path(attachFile),
                                    attachCount, ids.empty() ? nullptr : ids.data(),
                                    attachCount > 0 ? attachPaths.entries() : nullptr, path(varFile), varCount,
                                    varCount > 0 ? varPaths.entries() : nullptr, kRecordSetX, kWorkitems, &newID,
                                    witemFile);
          return SACreateInstanceAsync(s.ip, static_cast<unsigned long>(s.port), s.key, s.user, 1, uncompress,
                                       s.server, szDefServerID, static_cast<unsigned long>(lDefinitionID),
                                       szProcessName, urgent, password, parentServer, parentProc, 0, 0,
                                       static_cast<unsigned long>(lInstanceFolderID),
                                       static_cast<unsigned long>(lArchiveFolderID), s.user, szDescription,
                                       szCustomID, szStartActName, path(attachFile), attachCount,
                                       ids.empty() ? nullptr : ids.data(),
                                       attachCount > 0 ? attachPaths.entries() : nullptr, path(varFile), varCount,
                                       varCount > 0 ? varPaths.entries() : nullptr);
        }));
      }
      if (rc == 0 && fSync) {
        if (plProcessID != nullptr) *plProcessID = static_cast<long>(newID);
        if (fNeedWorkitem) rc = static_cast<long>(CSAUtil::ReadXMLFromFile(witemFile, pszResultXML));
      }
      if (witemFile[0] != '\0') ::unlink(witemFile);
    } catch (...) {
      SA_ERR("Exception error occurred.\n");
      rc = E_SA_EXCEPTION;
    }
  }
  if (rc != 0) {
    if (fParentForm)
      error("%s(%d): CreateProcessInstance(%s, %s, %d, %s, %s, %d, %d, %d, %d, %d, %d, %d, %s, %s, %s, %d, %d, %c) = "
            "%d\n",
            __FILE__, __LINE__, Hidden(szSessionInfoXML), Nil(szDefServerID), static_cast<int>(lDefinitionID),
            Nil(szProcessName), Nil(szDescription), fUrgent ? 1 : 0, fUsePassword ? 1 : 0,
            static_cast<int>(lInstanceFolderID), static_cast<int>(lArchiveFolderID), fSync ? 1 : 0,
            fIsStartProcess ? 1 : 0, fNeedWorkitem ? 1 : 0, Nil(szCustomID), Nil(szStartActName), Nil(parentServer),
            static_cast<int>(lParentProcessID), 0, '0', static_cast<int>(rc));
    else
      error("%s(%d): CreateProcessInstance(%s, %s, %d, %s, %s, %d, %d, %d, %d, %d, %d, %d, %s, %s) = %d\n", __FILE__,
            __LINE__, Hidden(szSessionInfoXML), Nil(szDefServerID), static_cast<int>(lDefinitionID),
            Nil(szProcessName), Nil(szDescription), fUrgent ? 1 : 0, fUsePassword ? 1 : 0,
            static_cast<int>(lInstanceFolderID), static_cast<int>(lArchiveFolderID), fSync ? 1 : 0,
            fIsStartProcess ? 1 : 0, fNeedWorkitem ? 1 : 0, Nil(szCustomID), Nil(szStartActName),
            static_cast<int>(rc));
  }
  return rc;
}

}  // namespace

long CQZSessionTCP::CreateProcessInstance(const char* szSessionInfoXML, const char* szDefServerID, long lDefinitionID,
                                          const char* szProcessName, const char* szDescription, bool fUrgent,
                                          bool fUsePassword, long lInstanceFolderID, long lArchiveFolderID,
                                          bool fSync, bool fIsStartProcess, bool fNeedWorkitem,
                                          const char* szCustomID, const char* szStartActName,
                                          const char* szVariableXML, const char* szVariableFileNamesXML,
                                          const char* szAttachXML, const char* szAttachFileNamesXML,
                                          long* plProcessID, char** pszResultXML) {
  return CreateCommon(false, szSessionInfoXML, szDefServerID, lDefinitionID, szProcessName, szDescription, fUrgent,
                      fUsePassword, lInstanceFolderID, lArchiveFolderID, fSync, fIsStartProcess, fNeedWorkitem,
                      szCustomID, szStartActName, 0, szVariableXML, szVariableFileNamesXML, szAttachXML,
                      szAttachFileNamesXML, plProcessID, pszResultXML);
}

long CQZSessionTCP::CreateProcessInstance(const char* szSessionInfoXML, const char* szDefServerID, long lDefinitionID,
                                          const char* szProcessName, const char* szDescription, bool fUrgent,
                                          bool fUsePassword, long lInstanceFolderID, long lArchiveFolderID,
                                          bool fSync, bool fIsStartProcess, bool fNeedWorkitem,
                                          const char* szCustomID, const char* szStartActName, long lParentProcessID,
                                          const char* szVariableXML, const char* szVariableFileNamesXML,
                                          const char* szAttachXML, const char* szAttachFileNamesXML,
                                          long* plProcessID, char** pszResultXML) {
  return CreateCommon(true, szSessionInfoXML, szDefServerID, lDefinitionID, szProcessName, szDescription, fUrgent,
                      fUsePassword, lInstanceFolderID, lArchiveFolderID, fSync, fIsStartProcess, fNeedWorkitem,
                      szCustomID, szStartActName, lParentProcessID, szVariableXML, szVariableFileNamesXML,
                      szAttachXML, szAttachFileNamesXML, plProcessID, pszResultXML);
}

long CQZSessionTCP::StartProcessInstance(const char* szSessionInfoXML, const char* szProcServerID,
                                         const char* szUserDefineID, const char* szIDType,
                                         const char* szStartActName, bool fNeedWorkitem, char** pszResultXML) {
  long rc = 0;
  if (!Given(szSessionInfoXML)) {
    SA_ERR("szSessionInfoXML = NULL or empty\n");
    rc = E_INVALIDSESSIONINFO;
  } else if (fNeedWorkitem && pszResultXML == nullptr) {
    SA_ERR("pszResultXML = NULL\n");
    rc = E_INVALIDARGUMENT;
  } else {
    try {
      Session s;
      rc = static_cast<long>(ReadSession(szSessionInfoXML, &s));
      const unsigned long idType = szIDType != nullptr && strcasecmp(szIDType, "PROCESSID") == 0 ? 'P' : 'C';
      char witemFile[260] = {};
      if (rc == 0)
        rc = static_cast<long>(Retry([&]() -> std::uint32_t {
          if (fNeedWorkitem)
            return SAStartInstance(s.ip, static_cast<unsigned long>(s.port), s.key, s.user, szProcServerID,
                                   szUserDefineID, idType, szStartActName, 1, kRecordSetX, kWorkitems, witemFile);
          return SAStartInstanceAsync(s.ip, static_cast<unsigned long>(s.port), s.key, s.user, szProcServerID,
                                      szUserDefineID, idType, szStartActName, kRecordSetX, kWorkitems);
        }));
      if (rc == 0 && fNeedWorkitem) rc = static_cast<long>(CSAUtil::ReadXMLFromFile(witemFile, pszResultXML));
      if (witemFile[0] != '\0') ::unlink(witemFile);
    } catch (...) {
      SA_ERR("Exception error occurred.\n");
      rc = E_SA_EXCEPTION;
    }
  }
  if (rc != 0)
    error("%s(%d): StartProcessInstance(%s, %s, %s, %s, %s, %d) = %d\n", __FILE__, __LINE__,
          Hidden(szSessionInfoXML), Nil(szProcServerID), Nil(szUserDefineID), Nil(szIDType), Nil(szStartActName),
          fNeedWorkitem ? 1 : 0, static_cast<int>(rc));
  return rc;
}

long CQZSessionTCP::CopyProcessInstance(const char* szSessionInfoXML, const char* szProcServerID, long lProcessID,
                                        const char* szVariableXML, const char* szVariableFileNamesXML,
                                        long* lpNewProcessID) {
  long rc = 0;
  if (!Given(szSessionInfoXML)) {
    SA_ERR("szSessionInfoXML = NULL or empty\n");
    rc = E_INVALIDSESSIONINFO;
  } else if (lpNewProcessID == nullptr) {
    SA_ERR("lpNewProcessID = NULL\n");
    rc = E_INVALIDARGUMENT;
  } else {
    try {
      Session s;
      TempFiles temps;
      PathList paths;
      std::string file;
      long rows = 0;
      rc = static_cast<long>(ReadSession(szSessionInfoXML, &s));
      if (rc == 0 && Given(szVariableXML)) {
        auto rs = ParseChanged(szVariableXML, 7);
        rows = rs->GetRowCount();
        rc = static_cast<long>(temps.Save(szVariableXML, &file));
      }
      if (rc == 0 && rows > 0) rc = static_cast<long>(paths.Read(szVariableFileNamesXML));
      unsigned long newID = 0;
      if (rc == 0)
        rc = static_cast<long>(Retry([&] {
          return SACopyProcessInstance(s.ip, static_cast<unsigned long>(s.port), s.key, s.user, szProcServerID,
                                       static_cast<unsigned long>(lProcessID), file.empty() ? nullptr : file.c_str(),
                                       paths.entries(), paths.count(), &newID);
        }));
      if (rc == 0) *lpNewProcessID = static_cast<long>(newID);
    } catch (...) {
      SA_ERR("Exception error occurred.\n");
      rc = E_SA_EXCEPTION;
    }
  }
  if (rc != 0)
    error("%s(%d): CopyProcessInstance(%s, %s, %d) = %d\n", __FILE__, __LINE__, Hidden(szSessionInfoXML),
          Nil(szProcServerID), static_cast<int>(lProcessID), static_cast<int>(rc));
  return rc;
}
