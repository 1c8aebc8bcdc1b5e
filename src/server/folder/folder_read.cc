// Folder reading: the folder tree (or what a folder filter selects) with the
// asking user's authority bits on each folder, read here (55880,
// CQZSFolder::GetFolders) or by the server of the cluster that owns the
// folders (CQZSFolder::GetFoldersByWireTransfer, answered there by 55230).
#include <strings.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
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
#include "server/query/folder_auth.h"
#include "server/query/folder_list.h"
#include "server/query/mf_query.h"
#include "server/support/forward_dump_file.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_files.h"
#include "server/support/server_info.h"
#include "server/support/settings.h"
#include "server/support/soap_util.h"

namespace qzfolder {

namespace {

// Widths of the items of a forwarded folder read (text and terminator).
constexpr std::size_t kConditionWidth = 100;
constexpr std::size_t kColumnsWidth = 2049;
// The command a forwarded folder read becomes on the owning server.
constexpr ULONG kMultiGetFoldersCommand = 55230;

void SkipBlanks(const char*& p) {
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
}

// Consumes the word (case-insensitive) when it stands at p.
bool Word(const char*& p, const char* w) {
  const std::size_t n = std::strlen(w);
  if (strncasecmp(p, w, n) != 0) return false;
  const char next = p[n];
  if (std::isalnum(static_cast<unsigned char>(next)) || next == '_' || next == '.') return false;
  p += n;
  return true;
}

// Folds one folder row into the result.
std::uint32_t Put(CDRecordSet* rs, const char* name, const std::string& value) {
  CDField* f = rs->GetFields()->GetItem(name);
  if (f == nullptr) return QZ_INVALID_VALUE;
  return f->PutValue(value.c_str(), 0);
}

struct FolderArray {
  LPFOLDERLIST p = nullptr;
  ULONG n = 0;
  ~FolderArray() { VyFree(p); }
};

}  // namespace

bool IsFolderFilterCondition(const char* pszCondition) {
  if (pszCondition == nullptr) return true;
  const char* p = pszCondition;
  bool type = false, project = false;
  // "AND" may stand before a comparison and between two; one comparison
  // must follow every "AND".
  bool wantComparison = false;
  for (;;) {
    SkipBlanks(p);
    if (*p == '\0') return !wantComparison;
    if (Word(p, "AND")) {
      if (wantComparison) return false;
      wantComparison = true;
      continue;
    }
    const bool first = !type && !project;
    if (!first && !wantComparison) return false;
    if (Word(p, "type")) {
      if (type) return false;
      SkipBlanks(p);
      if (*p++ != '=') return false;
      SkipBlanks(p);
      if (p[0] != '\'' || !std::isalpha(static_cast<unsigned char>(p[1])) || p[2] != '\'') return false;
      p += 3;
      type = true;
    } else if (Word(p, "prjid")) {
      if (project) return false;
      SkipBlanks(p);
      if (*p++ != '=') return false;
      SkipBlanks(p);
      int digits = 0;
      while (std::isdigit(static_cast<unsigned char>(*p))) {
        ++p;
        if (++digits > 10) return false;
      }
      if (digits == 0 || std::isalpha(static_cast<unsigned char>(*p)) || *p == '_') return false;
      project = true;
    } else {
      return false;
    }
    wantComparison = false;
  }
}

std::uint32_t CheckPeerLogin(CDConnection* pConn, const char* pszUserID) {
  try {
    CDSessionScope db(pConn);
    std::uint32_t rc = db.Open();
    if (rc != 0) return rc;
    std::unique_ptr<CDRecordSet> rs;
    rc = RunCatalogueQuery(db.get(), qzq::QUERY_ENG_GET_MEMBER_RS, {pszUserID != nullptr ? pszUserID : ""}, &rs);
    if (rc != 0) return rc;
    std::string login;
    if (rs && rs->GetRecordCount() > 0 && rs->MoveFirst() == 0) login = Col(*rs, "loginid");
    bool peer = false;
    if (!login.empty()) {
      ULONG count = 0;
      LPSERVERINFO list = nullptr;
      if ((rc = GetServerInfo(&count, &list)) != 0) return rc;
      for (ULONG i = 0; i < count; ++i) {
        const SERVERINFO& s = list[i];
        if (s.Type == QZ_SERVER_TYPE_MASTER || s.szLoginID[0] == '\0') continue;
        if (strcasecmp(s.szLoginID, login.c_str()) == 0) peer = true;
      }
      if (list != nullptr) std::memset(list, 0, sizeof *list * count);
      VyFree(list);
    }
    if (!peer) {
      xERR(__FILE__, __LINE__, "member [%s] is no fellow server's login: %d\n", pszUserID != nullptr ? pszUserID : "",
           QZ_UNAUTHORIZED_ACCESS);
      return QZ_UNAUTHORIZED_ACCESS;
    }
    return 0;
  } catch (const std::exception&) {
    return QZ_ERROR_UNHANDLED_EXCEPTION;
  }
}

CDRecordSet* FolderResultRecordSet(CDRecordSet* pEmptyFolders) {
  VY_RESULT_STRUCT* res = pEmptyFolders != nullptr ? pEmptyFolders->GetResultHandle() : nullptr;
  if (res == nullptr) return nullptr;
  std::vector<FIELDINFO> cols;
  const FIELDINFO* idInfo = nullptr;
  for (const FIELDINFO& fi : res->lpFieldInfo) {
    if (std::strcmp(fi.szFieldName, "fldrid") == 0) idInfo = &fi;
  }
  if (idInfo == nullptr) return nullptr;
  FIELDINFO auth = *idInfo;
  std::snprintf(auth.szFieldName, sizeof auth.szFieldName, "%s", "auth");
  auth.bNullable = 1;
  for (const FIELDINFO& fi : res->lpFieldInfo) {
    cols.push_back(fi);
    if (std::strcmp(fi.szFieldName, "dscpt") == 0) cols.push_back(auth);
  }
  std::string text;
  char num[40];
  std::snprintf(num, sizeof num, "%10d", static_cast<int>(cols.size()));
  text += num;
  for (const FIELDINFO& f : cols) {
    const std::size_t len = strnlen(f.szFieldName, sizeof f.szFieldName);
    std::snprintf(num, sizeof num, "%10d", static_cast<int>(len));
    text += num;
    text.append(f.szFieldName, len);
    std::snprintf(num, sizeof num, "%10d%10d%1d", static_cast<int>(f.wFieldType), static_cast<int>(f.uwFieldLen),
                  f.bNullable ? 1 : 0);
    text += num;
  }
  return new (std::nothrow) CDRecordSet(text.c_str());
}

std::uint32_t MakeFolderRecordSet(CDRecordSet* pRS, const FOLDERLIST* pFolders, ULONG ulCount, bool bAllFolders) {
  for (ULONG i = 0; i < ulCount; ++i) {
    const FOLDERLIST& f = pFolders[i];
    if (!bAllFolders && (f.ulAuth & AUTHID_FOLDER_VIEW) == 0) continue;
    std::uint32_t rc = pRS->AddNew();
    auto letter = [](char c) { return c != '\0' ? std::string(1, c) : std::string(); };
    const struct {
      const char* name;
      std::string value;
    } cols[] = {
        {"svrid", f.szServerID},
        {"fldrid", std::to_string(f.ulFolderID)},
        {"type", letter(f.Type)},
        {"ispublic", letter(f.bIsPublic)},
        {"inherittype", letter(f.bInheritType)},
        {"parentfldrid", std::to_string(f.ulParentFolderID)},
        {"disporder", std::to_string(f.ulDispOrder)},
        {"creatorid", f.szCreatorID},
        {"ver", std::to_string(f.ulVer)},
        {"name", f.szName},
        {"dscpt", f.szDscpt},
        {"auth", std::to_string(f.ulAuth)},
        {"prjid", std::to_string(f.ulProjectID)},
        {"creatorname", f.szCreatorName},
        {"creationdtime", f.szCreationDTime},
    };
    for (const auto& c : cols) {
      if (rc != 0) break;
      // Empty texts of optional columns stay null.
      if (c.value.empty()) continue;
      rc = Put(pRS, c.name, c.value);
    }
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "MakeFolderRecordSet() row of folder %lu = %d\n",
           static_cast<unsigned long>(f.ulFolderID), static_cast<int>(rc));
      return rc;
    }
    pRS->CleanCurrentStatus();
  }
  return 0;
}

// The folders of the condition with the user's bits, as the result record
// set (the condition is the caller's to vouch for).
// With pIDs only the folders of this server with those ids (read from
// every folder: no condition text has to hold them).
std::uint32_t ReadFolderRecordSet(CDConnection* pConn, const char* pszServerID, const char* pszUserID,
                                  const char* pszCondition, bool bAllFolders, std::unique_ptr<CDRecordSet>* pRS,
                                  const std::set<std::uint32_t>* pIDs) {
  CDRecordSet* rawEmpty = nullptr;
  FolderArray folders;
  std::uint32_t rc = GetAllFolders(pConn, &rawEmpty, pszCondition, &folders.p, &folders.n);
  std::unique_ptr<CDRecordSet> empty(rawEmpty);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "GetAllFolders() = %d\n", static_cast<int>(rc));
    return rc;
  }
  pRS->reset(FolderResultRecordSet(empty.get()));
  if (!*pRS) return QZ_INSUFFICIENT_MEMORY;
  if (pIDs != nullptr) {
    ULONG kept = 0;
    for (ULONG i = 0; i < folders.n; ++i) {
      const FOLDERLIST& f = folders.p[i];
      if (pIDs->count(f.ulFolderID) == 0 || std::strncmp(f.szServerID, pszServerID, sizeof f.szServerID) != 0) continue;
      folders.p[kept++] = f;
    }
    folders.n = kept;
  }
  if (folders.n == 0) return 0;
  ULONG count = 0;
  LPVY_FOLDERAUTH auth = nullptr;
  rc = GetAuthByUser(pConn, pszServerID, pszUserID, &count, &auth);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "GetAuthByUser() = %d\n", static_cast<int>(rc));
    return rc;
  }
  MergeAuthByFolder(folders.p, folders.n, auth, count);
  VyFree(auth);
  MakeFolderTree(folders.p, folders.n);
  return MakeFolderRecordSet(pRS->get(), folders.p, folders.n, bAllFolders);
}

// Saves the folder record set: 'R' raw, 'X' XML (typed by the column list
// when one is given).
std::uint32_t SaveFolderResult(CDRecordSet* rs, ULONG ulRSFileType, const char* pszRSInfo, const char* pszColumns,
                               char* pszRSFile) {
  if (ulRSFileType == kRSFileXML && pszColumns != nullptr && pszColumns[0] != '\0') {
    // The filter's COLUMNS ("a.name, fldrid") as column info ("name;fldrid").
    const std::string info = BuilderColumnInfo(pszColumns);
    rs->MoveFirst();
    return rs->SaveXML(pszRSInfo != nullptr ? pszRSInfo : "", pszRSFile, info.c_str(), nullptr);
  }
  return SaveRecordSet(rs, ulRSFileType, pszRSInfo, pszRSFile);
}

}  // namespace qzfolder

using namespace qzfolder;

std::uint32_t CQZSFolder::GetFolders(char* pszSessionKey, const char* pszServerID, const char* pszUserID,
                                     const char* pszClientIP, const char* pszCondition, const char* pszColumns,
                                     ULONG ulRSFileType, const char* pszRSInfo, char* pszRSFile, bool bAllFolders) {
  pszRSFile[0] = '\0';
  timeval start {};
  gettimeofday(&start, nullptr);
  try {
    if (ulRSFileType != kRSFileRaw && ulRSFileType != kRSFileXML) {
      xERR(__FILE__, __LINE__, "RecordSetType(%c) is invalid value. (%d)\n", TypeChar(ulRSFileType), QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    if (!IsFolderFilterCondition(pszCondition)) {
      xERR(__FILE__, __LINE__, "The folder condition is not one the folder filters build (%d)\n", QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    std::unique_ptr<CDRecordSet> rs;
    {
      CDSessionScope db;
      if ((rc = db.Open()) != 0) return rc;
      rc = ReadFolderRecordSet(db.get(), pszServerID, pszUserID, pszCondition, bAllFolders, &rs, nullptr);
      if (rc != 0) return rc;
    }
    rc = SaveFolderResult(rs.get(), ulRSFileType, pszRSInfo, pszColumns, pszRSFile);
    PerformanceLine("CQZSFolder::GetFolders()", start);
    return rc;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

std::uint32_t CQZSFolder::GetFoldersByWireTransfer(char* pszSessionKey, const char* pszUserID,
                                                   const char* pszClientIP, const char* pszOwnerServerID,
                                                   const char* pszCondition, const char* pszColumns,
                                                   ULONG ulRSFileType, const char* pszRSInfo, char* pszRSFile) {
  pszRSFile[0] = '\0';
  try {
    if (ulRSFileType != kRSFileRaw && ulRSFileType != kRSFileXML) return QZ_INVALID_VALUE;
    // The owner takes no other condition; checked here as well, so that
    // nothing else leaves this server.
    if (!IsFolderFilterCondition(pszCondition)) return QZ_INVALID_VALUE;
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    SERVERINFO me {}, owner {};
    if ((rc = MyServerInfo(&me, true)) != 0) return rc;
    if ((rc = OwnerServerInfo(pszOwnerServerID, &owner, OwnerLog::kQuiet)) != 0) return rc;
    const char* cond = pszCondition != nullptr ? pszCondition : "";
    const char* cols = pszColumns != nullptr ? pszColumns : "";
    const char* info = pszRSInfo != nullptr ? pszRSInfo : "";
    using Item = std::tuple<const char*, std::string_view, std::size_t>;
    for (const auto& [name, v, width] : {Item{"condition", cond, kConditionWidth}, Item{"columns", cols, kColumnsWidth},
                                         Item{"record-set info", info, kRSInfoWidth}}) {
      if (v.size() >= width) return RefuseValueTooLong(name, width - 1, "bytes", v, v.size());
    }
    CDUMPFILE dump(1);
    rc = dump.Open();
    if (rc == 0) rc = dump.WriteLPSBYTE(cond);
    if (rc == 0) rc = dump.WriteLPSBYTE(cols);
    if (rc == 0) rc = dump.WriteULONG(kRSFileRaw);
    if (rc == 0) rc = dump.WriteLPSBYTE(info);
    if (rc == 0) rc = dump.Close();
    if (rc != 0) return rc;
    static const char* const kServerColumns[] = {"svrid", nullptr};
    return SaveForwardedRecords(pszOwnerServerID, kMultiGetFoldersCommand, dump.GetDumpFileName(), owner.szServerID,
                                kServerColumns, ulRSFileType, info, pszRSFile);
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// ---- 55880 ----------------------------------------------------------------------------------

std::uint32_t svrGetFolders(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  FilterItems q;
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrGetFolders", "NRGetFolders",
      [&](CFldrRequest& r) { return q.Read(r); },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        char condition[kConditionWidth] = "";
        char server[QZ_MF_ID_SIZE] = "";
        std::vector<char> columns(QZ_MF_TEXT_SIZE, '\0');
        std::uint32_t rc = CMFQuery::GetFolderType(q.filter.empty() ? nullptr : q.filter.c_str(), condition,
                                                   sizeof condition, server, columns.data());
        if (rc != 0) {
          xERR(__FILE__, __LINE__, "CMFQuery::GetFolderType() = %d\n", static_cast<int>(rc));
          return r.Fail(rc, "");
        }
        char file[kPathWidth] = "";
        if (server[0] != '\0' && std::strcmp(server, pszServerID) != 0) {
          rc = f.GetFoldersByWireTransfer(r.szSessionKey, r.szUserID, pszClientIP, server, condition, columns.data(),
                                          q.rsType, q.info, file);
        } else {
          rc = f.GetFolders(r.szSessionKey, pszServerID, r.szUserID, pszClientIP, condition, columns.data(), q.rsType,
                            q.info, file, false);
        }
        r.Track(file);
        if (rc == 0 && file[0] == '\0') rc = QZ_CANNOT_CREATE_FILE;
        if (rc != 0) return r.Fail(rc, "");
        return r.Answer(0, "C", nullptr, {{'C', file}});
      });
}

// ---- 55230 ----------------------------------------------------------------------------------

std::uint32_t svrMultiGetFolders(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP) {
  char target[kIdWidth] = "";
  char condition[kConditionWidth] = "";
  std::vector<char> columns(kColumnsWidth, '\0');
  char info[kRSInfoWidth] = "";
  ULONG rsType = 0;
  return ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrMultiGetFolders", "NRMultiGetFolders",
      [&](CFldrRequest& r) -> std::uint32_t {
        ULONG ignored = 0;
        std::uint32_t rc = r.Text("ServerID", target, sizeof target);
        if (rc == 0 && r.SA() != 0) rc = r.Num("FileCount", &ignored);
        // Only a fellow server sends this command.
        if (rc == 0) rc = CheckPeerLogin(nullptr, r.szUserID);
        char path[kPathWidth] = "";
        if (rc == 0) rc = r.RecvTmp('C', path, "_qzrs");
        if (rc == 0) {
          CDUMPFILE dump(1);
          rc = dump.Open(path);
          if (rc == 0) rc = dump.ReadLPSBYTE(condition, sizeof condition);
          if (rc == 0) rc = dump.ReadLPSBYTE(columns.data(), static_cast<ULONG>(columns.size()));
          if (rc == 0) rc = dump.ReadULONG(&rsType);
          if (rc == 0) rc = dump.ReadLPSBYTE(info, sizeof info);
          if (rc != 0) xERR(__FILE__, __LINE__, "CDUMPFILE::Read() = %d\n", static_cast<int>(rc));
        }
        ::unlink(path);
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        char file[kPathWidth] = "";
        std::uint32_t rc = f.GetFolders(r.szSessionKey, pszServerID, r.szUserID, pszClientIP, condition,
                                        columns.data(), rsType, info, file, true);
        r.Track(file);
        if (rc != 0) return r.Fail(rc, "");
        return r.AnswerInDump(file);
      });
}
