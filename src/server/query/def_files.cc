#include "server/query/def_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/file_type.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzhost.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_command.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/query/query_util.h"
#include "server/support/file_store.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"

namespace {

using qzquery::FieldText;
using qzquery::FieldULong;

constexpr const char* kDebugFlag = "_DEBUG_QZSDBUT";

const char* Nil(const char* s) { return s != nullptr ? s : ""; }

std::string Decimal(unsigned long v) { return std::to_string(v); }

std::uint32_t InvalidObjectType(char bObjectType) {
  xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INVALID_VALUE, "QZ_INVALID_VALUE");
  xERR(__FILE__, __LINE__, "ObjectType-[%c] is invalid.\n", bObjectType);
  return QZ_INVALID_VALUE;
}

bool FileExists(const char* path) {
  struct stat st;
  return path != nullptr && path[0] != '\0' && ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Each row of a query over one definition's part table; the callback gets
// the record set standing on the row. The first failing callback ends it.
template <typename F>
std::uint32_t ForEachPart(CDConnection* pConn, const QZQueryID& query, const char* lpszServerID, ULONG ulDefID,
                          F f) {
  const std::string def = Decimal(ulDefID);
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc = RunCatalogueQuery(pConn, query, {Nil(lpszServerID), def.c_str()}, &rs);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDRecordSet::Execute() = %d\n", static_cast<int>(rc));
    return rc;
  }
  if (!rs || rs->GetRecordCount() == 0 || rs->MoveFirst() != 0) return 0;
  while (!rs->GetEOF()) {
    if ((rc = f(rs.get())) != 0) return rc;
    if (rs->MoveNext() != 0) break;
  }
  return 0;
}

ULONG Number(CDRecordSet* rs, const char* column) {
  ULONG v = 0;
  return FieldULong(rs, column, &v) ? v : 0;
}

bool IsConditionWithFile(const std::string& type) { return type == "A" || type == "B" || type == "J"; }

// True when an application of the type keeps a stored file.
bool AppHasFile(const std::string& type, const std::string& docType) {
  if (docType == "L") return false;
  return !(type == "A" || type == "P" || type == "H" || type == "R");
}

// Copies one file of a definition kind and remembers the target.
class DefFileCopier {
 public:
  DefFileCopier(const char* src, ULONG srcDef, const char* tgt, ULONG tgtDef)
      : src_(Nil(src)), srcDef_(srcDef), tgt_(Nil(tgt)), tgtDef_(tgtDef) {}
  // A failure removes every file copied so far.
  ~DefFileCopier() {
    if (!done_) {
      for (const std::string& f : copied_) ::unlink(f.c_str());
    }
  }
  void Keep() { done_ = true; }

  // One file of a kind: the definition ids as the first number of each
  // side, number2 as the second (the definition and flow files carry their
  // side's definition id there too). bOnlyIfExists: a missing source is
  // skipped with the debug line.
  std::uint32_t Copy(int type, ULONG number2, bool bOnlyIfExists, const char* missingLabel) {
    const bool defFile = type == eProcDef_DefXMLFile || type == eProcDef_FlowDgrmFile;
    char from[QZ_PATH_BUFFER_SIZE] = "";
    char to[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(type, src_.c_str(), srcDef_, defFile ? srcDef_ : number2, from);
    GetFileNameByType(type, tgt_.c_str(), tgtDef_, defFile ? tgtDef_ : number2, to);
    if (bOnlyIfExists && !FileExists(from)) {
      if (GetDebugFlag(kDebugFlag)) xDBG(1, __FILE__, __LINE__, missingLabel, from);
      return 0;
    }
    if (from[0] == '\0' || to[0] == '\0') {
      xERR(__FILE__, __LINE__, "QZCopyFile('%s'=>'%s') = %d\n", from, to, QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    std::uint32_t rc = QZCopyFile(from, to);
    // A target the copy wrote (or created and then failed to fill) is this
    // call's; one it never opened is not.
    if (rc == 0 || rc == QZ_CANNOT_READ_FILE || rc == QZ_CANNOT_WRITE_FILE) copied_.emplace_back(to);
    if (rc != 0) xERR(__FILE__, __LINE__, "QZCopyFile('%s'=>'%s') = %d\n", from, to, static_cast<int>(rc));
    return rc;
  }

 private:
  std::string src_;
  ULONG srcDef_;
  std::string tgt_;
  ULONG tgtDef_;
  std::vector<std::string> copied_;
  bool done_ = false;
};

// Appends the path of a definition file to the caller's delete list.
std::uint32_t ListFile(int type, const char* lpszServerID, ULONG ulDefID, ULONG number2, char** list, ULONG* count) {
  char path[QZ_PATH_BUFFER_SIZE] = "";
  GetFileNameByType(type, Nil(lpszServerID), ulDefID, number2, path);
  std::uint32_t rc = InsertDeleteFileName(path, list, count);
  if (rc != 0) xERR(__FILE__, __LINE__, "InsertDeleteFileName[%s]. (%d)\n", path, static_cast<int>(rc));
  return rc;
}

// A stored procedure with its input parameters, in order.
struct ProcArg {
  const char* name;
  QgDataTypeEnum type;
  ULONG size;
  std::string text;    // qgChar, qgDate; qgNumeric: an id's decimal text
  std::int32_t number; // qgInteger
};

std::uint32_t CallProcedure(CDConnection* pConn, const char* name, const std::vector<ProcArg>& args) {
  CDCommand cmd;
  cmd.PutRefActiveConnection(pConn);
  cmd.PutCommandText(name);
  cmd.PutCommandType(qgCmdStoredProc);
  for (const ProcArg& a : args) {
    const void* value = a.type == qgInteger ? static_cast<const void*>(&a.number)
                                            : static_cast<const void*>(a.text.c_str());
    CDParameter* p = cmd.CreateParameter(a.name, a.type, qgParamInput, a.size, a.type == qgNumeric ? nullptr : value);
    if (p == nullptr) return QZ_INSUFFICIENT_MEMORY;
    if (a.type == qgNumeric) p->PutValue(a.text.c_str());
    cmd.Parameters->Append(p);
  }
  ULONG affected = 0;
  return cmd.Execute(&affected, nullptr);
}

std::uint32_t RunVersionQuery(CDConnection* pConn, const QZQueryID& query, const std::vector<const char*>& values,
                              bool bCheckRowCount, CDRecordSet** ppRS) {
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc = RunCatalogueQuery(pConn, query, values, &rs, bCheckRowCount);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDConnection::Execute() = %d\n", static_cast<int>(rc));
    return rc;
  }
  if (ppRS != nullptr) *ppRS = rs.release();
  return 0;
}

}  // namespace

std::uint32_t GetAllVersionByOriginID(CDConnection* pConn, const char* lpszServerID, const char* lpszOriginID,
                                      char bEnvironmentType, char bObjectType, CDRecordSet** ppRS) {
  try {
    const bool op = bEnvironmentType == QZ_ENV_OPERATIONAL;
    QZQueryID query = 0;
    if (bObjectType == QZ_OBJECT_PROCDEF) {
      query = op ? qzq::QUERY_GET_ALL_PROCDEF_VERSIONS : qzq::QUERY_GET_ALL_PROCDEF_VERSIONS_PRJ;
    } else if (bObjectType == QZ_OBJECT_APP) {
      query = op ? qzq::QUERY_GET_ALL_APP_VERSIONS : qzq::QUERY_GET_ALL_APP_VERSIONS_PRJ;
    } else {
      return InvalidObjectType(bObjectType);
    }
    return RunVersionQuery(pConn, query, {Nil(lpszServerID), Nil(lpszOriginID)}, true, ppRS);
  } catch (const std::exception& e) {
    xERR(__FILE__, __LINE__, "Unhandled exception in GetAllVersionByOriginID(): %s\n", e.what());
    return QZ_ERROR_QZSDBUT_EXCEPTION;
  }
}

std::uint32_t GetLatestVersionByOriginID(CDConnection* pConn, const char* lpszServerID, const char* lpszOriginID,
                                         char bEnvironmentType, char bObjectType, CDRecordSet** ppRS) {
  try {
    const bool op = bEnvironmentType == QZ_ENV_OPERATIONAL;
    if (bObjectType == QZ_OBJECT_MDTMPLT)
      return RunVersionQuery(pConn, qzq::QUERY_GET_LATEST_MDTMPLT_VERSION, {Nil(lpszOriginID)}, false, ppRS);
    QZQueryID query = 0;
    if (bObjectType == QZ_OBJECT_PROCDEF) {
      query = op ? qzq::QUERY_GET_LATEST_PROCDEF_VERSION : qzq::QUERY_GET_LATEST_PROCDEF_VERSION_PRJ;
    } else if (bObjectType == QZ_OBJECT_APP) {
      query = op ? qzq::QUERY_GET_LATEST_APP_VERSION : qzq::QUERY_GET_LATEST_APP_VERSION_PRJ;
    } else {
      return InvalidObjectType(bObjectType);
    }
    return RunVersionQuery(pConn, query, {Nil(lpszServerID), Nil(lpszOriginID)}, false, ppRS);
  } catch (const std::exception& e) {
    xERR(__FILE__, __LINE__, "Unhandled exception in GetLatestVersionByOriginID(): %s\n", e.what());
    return QZ_ERROR_QZSDBUT_EXCEPTION;
  }
}

std::uint32_t GetLatestVersionIDByOriginID(CDConnection* pConn, const char* lpszServerID, const char* lpszOriginID,
                                           char bEnvironmentType, char bObjectType, ULONG* pulID) {
  CDRecordSet* raw = nullptr;
  std::uint32_t rc =
      GetLatestVersionByOriginID(pConn, lpszServerID, lpszOriginID, bEnvironmentType, bObjectType, &raw);
  std::unique_ptr<CDRecordSet> rs(raw);
  if (rc != 0) return rc;
  const char* column = bObjectType == QZ_OBJECT_PROCDEF ? "procdefid"
                       : bObjectType == QZ_OBJECT_APP   ? "appid"
                                                        : "mdtmpltid";
  ULONG id = 0;
  if (!rs || rs->GetRecordCount() == 0 || rs->MoveFirst() != 0 || !FieldULong(rs.get(), column, &id)) {
    xERR(__FILE__, __LINE__, "Not Found Latest Version by OriginID-[%s], EnvironmentType-[%c].\n",
         Nil(lpszOriginID), bEnvironmentType);
    return QZ_INVALID_VALUE;
  }
  if (pulID != nullptr) *pulID = id;
  return 0;
}

std::uint32_t UpdateProcDefPublicationStateEditable(CDConnection* pConn, const char* lpszServerID, ULONG ulObjectID,
                                                    char bObjectType, char bEnvironmentType) {
  try {
    const std::string id = Decimal(ulObjectID);
    const char env[2] = {bEnvironmentType, '\0'};
    ULONG affected = 0;
    std::uint32_t rc = RunCatalogueQuery(
        pConn, bObjectType == QZ_OBJECT_PROCDEF ? qzq::QUERY_SET_PROCDEF_EDITABLE : qzq::QUERY_SET_APP_EDITABLE,
        {Nil(lpszServerID), Nil(lpszServerID), id.c_str(), env}, nullptr, false, false, &affected);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CDConnection::Execute() = %d\n", static_cast<int>(rc));
      return rc;
    }
    if (GetDebugFlag(kDebugFlag)) xDBG(1, __FILE__, __LINE__, "%lu record(s) set editable\n",
         static_cast<unsigned long>(affected));
    return 0;
  } catch (const std::exception& e) {
    xERR(__FILE__, __LINE__, "Unhandled exception in UpdateProcDefPublicationStateEditable(): %s\n", e.what());
    return QZ_ERROR_QZSDBUT_EXCEPTION;
  }
}

std::uint32_t ClearProjectFolderID(CDConnection* pConn, const char* lpszServerID, ULONG ulObjectID,
                                   char bObjectType) {
  try {
    const std::string id = Decimal(ulObjectID);
    const bool def = bObjectType == QZ_OBJECT_PROCDEF;
    ULONG affected = 0;
    std::uint32_t rc = RunCatalogueQuery(
        pConn, def ? qzq::QUERY_CLEAR_PROCDEF_PROJECT_FOLDER_ID : qzq::QUERY_CLEAR_APPTMPLT_PROJECT_FOLDER_ID,
        {Nil(lpszServerID), id.c_str()}, nullptr, false, false, &affected);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "Execute(%s) error(%d)\n",
           def ? "QUERY_CLEAR_PROCDEF_PROJECT_FOLDER_ID" : "QUERY_CLEAR_APPTMPLT_PROJECT_FOLDER_ID", static_cast<int>(rc));
      return rc;
    }
    if (GetDebugFlag(kDebugFlag)) xDBG(1, __FILE__, __LINE__, "%lu record(s) taken out of their project folder\n",
         static_cast<unsigned long>(affected));
    return 0;
  } catch (const std::exception& e) {
    xERR(__FILE__, __LINE__, "Unhandled exception in ClearProjectFolderID(): %s\n", e.what());
    return QZ_ERROR_QZSDBUT_EXCEPTION;
  }
}

std::uint32_t CopyAppFile(const char* lpszServerID, ULONG ulAppID, const char* lpszSourceFileName) {
  if (lpszSourceFileName == nullptr || lpszSourceFileName[0] == '\0') return 0;
  char target[QZ_PATH_BUFFER_SIZE] = "";
  GetFileNameByType(eApp_File, Nil(lpszServerID), ulAppID, 0, target);
  if (target[0] == '\0') {
    xERR(__FILE__, __LINE__, "QZCopyFile(%s,%s) = %d\n", lpszSourceFileName, target, QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  std::uint32_t rc = QZCopyFile(lpszSourceFileName, target);
  if (rc != 0) xERR(__FILE__, __LINE__, "QZCopyFile(%s,%s) = %d\n", lpszSourceFileName, target, static_cast<int>(rc));
  return rc;
}

std::uint32_t InsertDeleteFileName(const char* lpszFileName, char** lplpszList, ULONG* pulCount) {
  if (lpszFileName == nullptr || lpszFileName[0] == '\0' || pulCount == nullptr || lplpszList == nullptr) return 0;
  const std::size_t len = std::strlen(lpszFileName);
  if (len >= QZ_DELETE_LIST_SLOT) {
    xERR(__FILE__, __LINE__, "InsertDeleteFileName('%s') = %d\n", lpszFileName, QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  for (ULONG i = 0; *lplpszList != nullptr && i < *pulCount; ++i) {
    if (std::strncmp(*lplpszList + i * QZ_DELETE_LIST_SLOT, lpszFileName, QZ_DELETE_LIST_SLOT) == 0) return 0;
  }
  char* grown = nullptr;
  if (*lplpszList == nullptr) {
    grown = static_cast<char*>(VyMalloc(QZ_DELETE_LIST_SLOT));
  } else {
    grown = static_cast<char*>(VyRealloc(*lplpszList, *pulCount * QZ_DELETE_LIST_SLOT, QZ_DELETE_LIST_SLOT));
  }
  if (grown == nullptr) {
    xERR(__FILE__, __LINE__, "InsertDeleteFileName('%s') = %d\n", lpszFileName, QZ_INSUFFICIENT_MEMORY);
    return QZ_INSUFFICIENT_MEMORY;
  }
  char* slot = grown + *pulCount * QZ_DELETE_LIST_SLOT;
  std::memset(slot, 0, QZ_DELETE_LIST_SLOT);
  std::memcpy(slot, lpszFileName, len);
  *lplpszList = grown;
  ++*pulCount;
  return 0;
}

std::uint32_t CopyProcDefFiles(CDConnection* pConn, const char* lpszSourceServerID, ULONG ulSourceDefID,
                               const char* lpszTargetServerID, ULONG ulTargetDefID) {
  try {
    DefFileCopier copier(lpszSourceServerID, ulSourceDefID, lpszTargetServerID, ulTargetDefID);
    std::uint32_t rc = copier.Copy(eProcDef_DefXMLFile, 0, false, nullptr);
    if (rc == 0) rc = copier.Copy(eProcDef_FlowDgrmFile, 0, false, nullptr);
    if (rc == 0) {
      rc = ForEachPart(pConn, qzq::QUERY_GET_PRTCPDEF_FILES, lpszSourceServerID, ulSourceDefID, [&](CDRecordSet* rs) {
        if (FieldText(rs, "existscriptfile") != "T") return 0u;
        return copier.Copy(ePrtcpDef_ScriptFile, Number(rs, "mapid"), false, nullptr);
      });
    }
    if (rc == 0) {
      rc = ForEachPart(pConn, qzq::QUERY_GET_CONDDEF_FILES, lpszSourceServerID, ulSourceDefID, [&](CDRecordSet* rs) {
        if (!IsConditionWithFile(FieldText(rs, "type"))) return 0u;
        return copier.Copy(eCondDef_ScriptFile, Number(rs, "conddefseq"), false, nullptr);
      });
    }
    if (rc == 0) {
      rc = ForEachPart(pConn, qzq::QUERY_GET_ACTDEF_FILES, lpszSourceServerID, ulSourceDefID, [&](CDRecordSet* rs) {
        if (FieldText(rs, "existinfofile") != "T") return 0u;
        return copier.Copy(eActDef_InfoFile, Number(rs, "actdefseq"), false, nullptr);
      });
    }
    if (rc == 0) {
      rc = ForEachPart(pConn, qzq::QUERY_GET_MDATADEF_FILES, lpszSourceServerID, ulSourceDefID, [&](CDRecordSet* rs) {
        if (FieldText(rs, "valuetype") != "F") return 0u;
        return copier.Copy(eMDataDef_DataFile, Number(rs, "mdatadefseq"), true, " MDATADEF (%s) file is not exist\n");
      });
    }
    if (rc == 0) {
      rc = ForEachPart(pConn, qzq::QUERY_GET_EVENTDEF_FILES, lpszSourceServerID, ulSourceDefID, [&](CDRecordSet* rs) {
        return copier.Copy(eEventDef_InfoFile, Number(rs, "eventdefseq"), true, " EVENTDEF (%s) file is not exist\n");
      });
    }
    if (rc == 0) copier.Keep();
    return rc;
  } catch (const std::exception& e) {
    xERR(__FILE__, __LINE__, "Unhandled exception in CopyProcDefFiles(): %s\n", e.what());
    return QZ_ERROR_QZSDBUT_EXCEPTION;
  }
}

std::uint32_t SelectProcDefFiles(CDConnection* pConn, const char* lpszServerID, ULONG ulDefID, char** lplpszList,
                                 ULONG* pulCount) {
  try {
    // The four part queries first: a failing one lists nothing.
    std::vector<ULONG> acts, prtcps, conds, mdatas;
    std::uint32_t rc =
        ForEachPart(pConn, qzq::QUERY_GET_ACTDEF_FILES, lpszServerID, ulDefID, [&](CDRecordSet* rs) {
          if (FieldText(rs, "existinfofile") == "T") acts.push_back(Number(rs, "actdefseq"));
          return 0u;
        });
    if (rc == 0) {
      rc = ForEachPart(pConn, qzq::QUERY_GET_PRTCPDEF_FILES, lpszServerID, ulDefID, [&](CDRecordSet* rs) {
        if (FieldText(rs, "existscriptfile") == "T") prtcps.push_back(Number(rs, "mapid"));
        return 0u;
      });
    }
    if (rc == 0) {
      rc = ForEachPart(pConn, qzq::QUERY_GET_CONDDEF_FILES, lpszServerID, ulDefID, [&](CDRecordSet* rs) {
        if (IsConditionWithFile(FieldText(rs, "type"))) conds.push_back(Number(rs, "conddefseq"));
        return 0u;
      });
    }
    if (rc == 0) {
      rc = ForEachPart(pConn, qzq::QUERY_GET_MDATADEF_FILES, lpszServerID, ulDefID, [&](CDRecordSet* rs) {
        mdatas.push_back(Number(rs, "mdatadefseq"));
        return 0u;
      });
    }
    if (rc != 0) return rc;
    rc = ListFile(eProcDef_DefXMLFile, lpszServerID, ulDefID, ulDefID, lplpszList, pulCount);
    if (rc == 0) rc = ListFile(eProcDef_FlowDgrmFile, lpszServerID, ulDefID, ulDefID, lplpszList, pulCount);
    for (ULONG n : acts)
      if (rc == 0) rc = ListFile(eActDef_InfoFile, lpszServerID, ulDefID, n, lplpszList, pulCount);
    for (ULONG n : prtcps)
      if (rc == 0) rc = ListFile(ePrtcpDef_ScriptFile, lpszServerID, ulDefID, n, lplpszList, pulCount);
    for (ULONG n : conds)
      if (rc == 0) rc = ListFile(eCondDef_ScriptFile, lpszServerID, ulDefID, n, lplpszList, pulCount);
    for (ULONG n : mdatas)
      if (rc == 0) rc = ListFile(eMDataDef_DataFile, lpszServerID, ulDefID, n, lplpszList, pulCount);
    return rc;
  } catch (const std::exception& e) {
    xERR(__FILE__, __LINE__, "Unhandled exception in SelectProcDefFiles(): %s\n", e.what());
    return QZ_ERROR_QZSDBUT_EXCEPTION;
  }
}

std::uint32_t DeleteSingleProcDef(CDConnection* pConn, const char* lpszServerID, ULONG ulDefID, ULONG ulOrgDefID,
                                  char** lplpszList, ULONG* pulCount) {
  try {
    std::uint32_t rc = SelectProcDefFiles(pConn, lpszServerID, ulDefID, lplpszList, pulCount);
    if (rc != 0) return rc;
    rc = CallProcedure(pConn, "sp_delete_procdef",
                       {{"i_svrid", qgChar, 10, Nil(lpszServerID), 0},
                        {"i_procdefid", qgNumeric, 10, std::to_string(ulDefID), 0},
                        {"i_orgprocdefid", qgNumeric, 10, std::to_string(ulOrgDefID), 0}});
    if (rc != 0) xERR(__FILE__, __LINE__, "CDCommand::Execute() = %d\n", static_cast<int>(rc));
    return rc;
  } catch (const std::exception& e) {
    xERR(__FILE__, __LINE__, "Unhandled exception in DeleteSingleProcDef(): %s\n", e.what());
    return QZ_ERROR_QZSDBUT_EXCEPTION;
  }
}

std::uint32_t DeleteSingleAppDef(CDConnection* pConn, const char* lpszServerID, ULONG ulAppID, char** lplpszList,
                                 ULONG* pulCount) {
  try {
    const std::string id = Decimal(ulAppID);
    std::unique_ptr<CDRecordSet> rs;
    std::uint32_t rc = RunCatalogueQuery(pConn, qzq::QUERYID_GET_APPS_BY_ID, {Nil(lpszServerID), id.c_str()}, &rs);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CDConnection::Execute(QUERYID_GET_APPS_BY_ID) = %d\n", static_cast<int>(rc));
      return rc;
    }
    if (!rs) {
      xERR(__FILE__, __LINE__, "RecordSet is NULL\n");
      return QZ_INVALID_VALUE;
    }
    if (rs->GetRecordCount() == 0 || rs->MoveFirst() != 0) {
      xERR(__FILE__, __LINE__, "AppID[%lu], 0 record(s), Err(%lu).\n", static_cast<unsigned long>(ulAppID),
           static_cast<unsigned long>(QZ_DB_INVALID_RECORD_COUNT));
      return QZ_DB_INVALID_RECORD_COUNT;
    }
    const std::string type = FieldText(rs.get(), "type");
    const std::string docType = FieldText(rs.get(), "dmdocrtype");
    rs.reset();
    ULONG affected = 0;
    rc = RunCatalogueQuery(pConn, qzq::QUERY_DELETE_APP_BY_ID, {Nil(lpszServerID), id.c_str()}, nullptr, false,
                           false, &affected);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CDConnection::Execute() = %d\n", static_cast<int>(rc));
      return rc;
    }
    if (affected != 1) {
      xERR(__FILE__, __LINE__, "%lu record(s) affected = %d\n", static_cast<unsigned long>(affected),
           QZ_DB_INVALID_RECORD_COUNT);
      return QZ_DB_INVALID_RECORD_COUNT;
    }
    if (!AppHasFile(type, docType)) return 0;
    char path[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(eApp_File, Nil(lpszServerID), ulAppID, 0, path);
    rc = InsertDeleteFileName(path, lplpszList, pulCount);
    if (rc != 0) xERR(__FILE__, __LINE__, "InsertDeleteFileName('%s') = %d\n", path, static_cast<int>(rc));
    return rc;
  } catch (const std::exception& e) {
    xERR(__FILE__, __LINE__, "Unhandled exception in DeleteSingleAppDef(): %s\n", e.what());
    return QZ_ERROR_QZSDBUT_EXCEPTION;
  }
}

std::uint32_t CopySingleProcDefWithoutAuthCheck(CDConnection* pConn, const char* lpszServerID,
                                                const char* lpszSourceFolderServerID, ULONG ulSourceFolderID,
                                                ULONG ulSourceIsProjectFolder, ULONG ulSourceDefID,
                                                const char* lpszTargetFolderServerID, ULONG ulTargetFolderID,
                                                ULONG ulTargetIsProjectFolder, ULONG ulTargetDefID,
                                                const char* lpszMemberID) {
  try {
    char now[32] = "";
    GetGMTStringFromTime(now, 0);
    auto n = [](ULONG v) { return static_cast<std::int32_t>(v); };
    // Ids go whole, as unsigned decimal texts.
    auto id = [](ULONG v) { return std::to_string(v); };
    std::uint32_t rc = CallProcedure(pConn, "sp_copy_procdef",
                                     {{"i_def_svrid", qgChar, 10, Nil(lpszServerID), 0},
                                      {"i_def_procdefid", qgNumeric, 10, id(ulSourceDefID), 0},
                                      {"i_def_fldrsvrid", qgChar, 10, Nil(lpszSourceFolderServerID), 0},
                                      {"i_def_fldrid", qgNumeric, 10, id(ulSourceFolderID), 0},
                                      {"i_isprojectfolder", qgInteger, 10, "", n(ulSourceIsProjectFolder)},
                                      {"i_def_nsvrid", qgChar, 10, Nil(lpszServerID), 0},
                                      {"i_def_nprocdefid", qgNumeric, 10, id(ulTargetDefID), 0},
                                      {"i_def_nfldrsvrid", qgChar, 10, Nil(lpszTargetFolderServerID), 0},
                                      {"i_def_nfldrid", qgNumeric, 10, id(ulTargetFolderID), 0},
                                      {"i_nisprojectfolder", qgInteger, 10, "", n(ulTargetIsProjectFolder)},
                                      {"i_creator", qgChar, 10, Nil(lpszMemberID), 0},
                                      {"i_creationdtime", qgDate, 19, now, 0}});
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "cDCommand.Execute()\n");
      xERR(__FILE__, __LINE__, "CDCommand::Execute() = %d\n", static_cast<int>(rc));
      return rc;
    }
    // The files follow the target folder's server (the same as the new
    // row's server whenever the target folder is one of this server's).
    rc = CopyProcDefFiles(pConn, lpszServerID, ulSourceDefID, lpszTargetFolderServerID, ulTargetDefID);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CopyProcDefFiles(%s, %lu, %s, %lu) = %d\n", Nil(lpszServerID),
           static_cast<unsigned long>(ulSourceDefID), Nil(lpszTargetFolderServerID),
           static_cast<unsigned long>(ulTargetDefID), static_cast<int>(rc));
    }
    return rc;
  } catch (const std::exception& e) {
    xERR(__FILE__, __LINE__, "Unhandled exception in CopySingleProcDefWithoutAuthCheck(): %s\n", e.what());
    return QZ_ERROR_QZSDBUT_EXCEPTION;
  }
}
