#include "server/coreservice/related_files.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/file_type.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/login/loginshm.h"
#include "server/query/query_util.h"
#include "server/support/file_store.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"

namespace {

constexpr const char* kDebugFlag = "_DEBUG_QZDBPR";

struct RowSource {
  const QZQueryID* query;
  const char* column;
  int type;
  bool checkExists;
};

// A growing list of fixed path slots, freed unless handed over.
class FileList {
 public:
  ~FileList() { VyFree(m_p); }
  bool Add(const char* path) {
    if (m_count == m_capacity) {
      const ULONG grown = m_capacity + kRelatedFileBlock;
      auto* p = static_cast<char*>(VyMalloc(grown * kRelatedFilePathSize));
      if (p == nullptr) return false;
      std::memset(p, 0, grown * kRelatedFilePathSize);
      if (m_p != nullptr) std::memcpy(p, m_p, m_count * kRelatedFilePathSize);
      VyFree(m_p);
      m_p = p;
      m_capacity = grown;
    }
    std::snprintf(m_p + m_count * kRelatedFilePathSize, kRelatedFilePathSize, "%s", path);
    ++m_count;
    return true;
  }
  void HandOver(ULONG* count, LPSBYTE* list) {
    *count = m_count;
    *list = m_p;
    m_p = nullptr;
  }

 private:
  char* m_p = nullptr;
  ULONG m_count = 0;
  ULONG m_capacity = 0;
};

std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::uint32_t NoMemory() {
  xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INSUFFICIENT_MEMORY, "QZ_INSUFFICIENT_MEMORY");
  return QZ_INSUFFICIENT_MEMORY;
}

std::uint32_t BuildList(CDConnection* pcn, const char* lpszSvrID, ULONG ulID, const std::vector<int>& fixedTypes,
                        const std::vector<RowSource>& sources, ULONG* lpulFileCount, LPSBYTE* lplpszFileName) {
  *lpulFileCount = 0;
  *lplpszFileName = nullptr;
  if (pcn == nullptr || lpszSvrID == nullptr) return QZ_ERROR_INVALID_PARAM;
  char id[24];
  std::snprintf(id, sizeof id, "%lu", static_cast<unsigned long>(ulID & 0xFFFFFFFFul));
  std::vector<std::unique_ptr<CDRecordSet>> sets(sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    std::uint32_t rc = RunCatalogueQuery(pcn, *sources[i].query, {lpszSvrID, id}, &sets[i]);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "%s err. (%d)\n", sources[i].query->pszName, static_cast<int>(rc));
      return rc;
    }
  }
  FileList list;
  char path[QZ_PATH_BUFFER_SIZE];
  for (int type : fixedTypes) {
    path[0] = '\0';
    GetFileNameByType(type, lpszSvrID, ulID, ulID, path);
    if (!list.Add(path)) return NoMemory();
  }
  for (std::size_t i = 0; i < sources.size(); ++i) {
    CDRecordSet* rs = sets[i].get();
    if (rs == nullptr || rs->GetRecordCount() == 0) continue;
    for (std::uint32_t move = rs->MoveFirst(); move == 0 && !rs->GetEOF(); move = rs->MoveNext()) {
      const std::string svr = Trimmed(qzquery::FieldText(rs, "svrid"));
      ULONG number = 0;
      if (svr.empty() || !qzquery::FieldULong(rs, sources[i].column, &number)) continue;
      path[0] = '\0';
      GetFileNameByType(sources[i].type, svr.c_str(), ulID, number, sources[i].checkExists ? 1 : 0, path);
      if (!list.Add(path)) return NoMemory();
    }
  }
  list.HandOver(lpulFileCount, lplpszFileName);
  return 0;
}

using ListFn = std::uint32_t (*)(CDConnection*, const char*, ULONG, ULONG*, LPSBYTE*);

struct Walk {
  const char* name;
  const QZQueryID* clear;
  const QZQueryID* layout;
  const QZQueryID* all;
  const QZQueryID* insert;
  const char* idColumn;
  ListFn list;
  bool perBatchCommit;
};

std::uint32_t WriteBatch(CDConnection* pConn, const Walk& w, const std::vector<std::vector<std::string>>& rows) {
  for (const auto& r : rows) {
    std::uint32_t rc = RunCatalogueQuery(pConn, *w.insert, {r[0].c_str(), r[1].c_str(), r[2].c_str(), r[3].c_str()},
                                         nullptr);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "UpdateBatch(%s) err. (%d)\n", w.name, static_cast<int>(rc));
      return rc;
    }
  }
  return 0;
}

std::uint32_t RunWalk(const Walk& w, const char* lpszSessionKey, const char* lpszUserID, const char* lpszClientIP) {
  char key[64] = "";
  std::snprintf(key, sizeof key, "%s", lpszSessionKey != nullptr ? lpszSessionKey : "");
  std::uint32_t rc = CheckLoginInfo(key, lpszUserID, lpszClientIP);
  if (rc != 0) return rc;
  if (GetDebugFlag(kDebugFlag)) xDBG(1, __FILE__, __LINE__, "DBGetDefRelatedFileSize: Start\n");
  try {
    CDSessionScope db;
    rc = db.Open();
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "OpenSession Error...(%d)\n", static_cast<int>(rc));
      return rc;
    }
    rc = db.Begin();
    if (rc == 0) rc = RunCatalogueQuery(db.get(), *w.clear, {}, nullptr);
    std::unique_ptr<CDRecordSet> layout;
    if (rc == 0) rc = RunCatalogueQuery(db.get(), *w.layout, {}, &layout);
    if (rc == 0) rc = db.Commit();
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "Execute Error...(%d)\n", static_cast<int>(rc));
      return rc;
    }
    rc = db.Begin();
    std::unique_ptr<CDRecordSet> all;
    if (rc == 0) rc = RunCatalogueQuery(db.get(), *w.all, {}, &all, w.perBatchCommit);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "Execute Error...(%d)\n", static_cast<int>(rc));
      return rc;
    }
    if (GetDebugFlag(kDebugFlag)) xDBG(1, __FILE__, __LINE__, "Query All Def ID:\n");
    std::vector<std::vector<std::string>> batch;
    if (all && all->GetRecordCount() > 0) {
      for (std::uint32_t move = all->MoveFirst(); move == 0 && !all->GetEOF(); move = all->MoveNext()) {
        const std::string svr = Trimmed(qzquery::FieldText(all.get(), "svrid"));
        ULONG id = 0;
        if (!qzquery::FieldULong(all.get(), w.idColumn, &id)) continue;
        ULONG count = 0;
        LPSBYTE files = nullptr;
        rc = w.list(db.get(), svr.c_str(), id, &count, &files);
        if (rc != 0) return rc;
        const unsigned long long size = RelatedFilesSize(count, files);
        VyFree(files);
        batch.push_back({svr, std::to_string(id), std::to_string(size), std::to_string(count)});
        if (batch.size() == kRelatedFileFlushCount) {
          rc = WriteBatch(db.get(), w, batch);
          if (rc == 0 && w.perBatchCommit) {
            rc = db.Commit();
            if (rc == 0) rc = db.Begin();
          }
          if (rc != 0) return rc;
          batch.clear();
        }
        if (w.perBatchCommit) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    rc = WriteBatch(db.get(), w, batch);
    if (rc == 0) rc = db.Commit();
    return rc;
  } catch (const std::exception&) {
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_ERROR_UNHANDLED_EXCEPTION, "QZ_ERROR_UNHANDLED_EXCEPTION");
    return QZ_ERROR_UNHANDLED_EXCEPTION;
  }
}

}  // namespace

std::uint32_t GetAllDefRelatedFiles(CDConnection* pcn, const char* lpszSvrID, ULONG ulProcDefID,
                                    ULONG* lpulFileCount, LPSBYTE* lplpszFileName) {
  static const std::vector<RowSource> sources = {
      {&qzq::QUERY_GET_ACTDEF_RELATED_FILES, "actdefseq", eActDef_InfoFile, false},
      {&qzq::QUERY_GET_PRTCPDEF_SCRIPT_FILES, "mapid", ePrtcpDef_ScriptFile, false},
      {&qzq::QUERY_GET_CONDDEF_RELATED_FILES, "conddefseq", eCondDef_ScriptFile, false},
  };
  return BuildList(pcn, lpszSvrID, ulProcDefID, {eProcDef_FlowDgrmFile, eProcDef_DefXMLFile}, sources, lpulFileCount,
                   lplpszFileName);
}

std::uint32_t GetAllArchiveRelatedFiles(CDConnection* pcn, const char* lpszSvrID, ULONG ulProcID,
                                        ULONG* lpulFileCount, LPSBYTE* lplpszFileName) {
  static const std::vector<RowSource> sources = {
      {&qzq::QUERY_GET_WITEM_FILES, "witemseq", eWitem_InfoFile, false},
      {&qzq::QUERY_GET_ACT_FILES, "actseq", eAct_InfoFile, false},
      {&qzq::QUERY_GET_ATTACH_FILES, "mapid", eAttach_File, true},
      {&qzq::QUERY_GET_WITEMAPP_FILES, "mapid", eWitemApp_File, false},
      {&qzq::QUERY_GET_PRTCP_SCRIPT_FILES, "mapid", ePrtcp_ScriptFile, false},
      {&qzq::QUERY_GET_COND_FILES, "condseq", eCond_ScriptFile, false},
  };
  return BuildList(pcn, lpszSvrID, ulProcID, {eProc_FlowDgrmFile, eProc_DefXMLFile, eProc_RepSignFile}, sources,
                   lpulFileCount, lplpszFileName);
}

unsigned long long RelatedFilesSize(ULONG ulFileCount, const char* lpszFileName) {
  unsigned long long total = 0;
  for (ULONG i = 0; lpszFileName != nullptr && i < ulFileCount; ++i) {
    struct stat st;
    if (stat(lpszFileName + i * kRelatedFilePathSize, &st) == 0 && S_ISREG(st.st_mode))
      total += static_cast<unsigned long long>(st.st_size);
  }
  return total;
}

std::uint32_t DBUpdateDefRelatedFileSize(const char* lpszSessionKey, const char* lpszUserID,
                                         const char* lpszClientIP) {
  static const Walk walk = {"ProcDefFileInfo",
                            &qzq::QUERY_CLEAR_PROCDEF_FILEINFO,
                            &qzq::QUERY_GET_PROCDEF_FILEINFO_LAYOUT,
                            &qzq::QUERY_GET_ALL_PROCDEF_IDS,
                            &qzq::QUERY_INSERT_PROCDEF_FILEINFO,
                            "procdefid",
                            GetAllDefRelatedFiles,
                            false};
  return RunWalk(walk, lpszSessionKey, lpszUserID, lpszClientIP);
}

std::uint32_t DBUpdateProcRelatedFileSize(const char* lpszSessionKey, const char* lpszUserID,
                                          const char* lpszClientIP) {
  static const Walk walk = {"ProcFileInfo",
                            &qzq::QUERY_CLEAR_PROC_FILEINFO,
                            &qzq::QUERY_GET_PROC_FILEINFO_LAYOUT,
                            &qzq::QUERY_GET_ALL_PROC_IDS,
                            &qzq::QUERY_INSERT_PROC_FILEINFO,
                            "procid",
                            GetAllArchiveRelatedFiles,
                            true};
  return RunWalk(walk, lpszSessionKey, lpszUserID, lpszClientIP);
}
