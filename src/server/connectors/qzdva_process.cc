// The document vault adapter: process files kept as EDMS documents and
// their links (see qzdva.h).
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzutcdatetime.h"
#include "server/connectors/qzdva.h"
#include "server/connectors/qzdva_internal.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_command.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/query/query_util.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"

namespace {

// Trailing blanks are cut so that padded column values compare equal to plain ones: "V   " becomes
// "V" and passes the idType test in GetDMInfo(). The result is a copy and stays valid after the
// record set is released.
std::string Column(CDRecordSet* rs, const char* name) {
  std::string v = qzquery::FieldText(rs, name);
  while (!v.empty() && v.back() == ' ') v.pop_back();
  return v;
}

std::string Num(ULONG v) { return std::to_string(v); }

// The current time in UTC, as the link rows keep it.
std::string NowUTC() {
  // The format yields 19 characters, four for the year, two for each of the other five parts and
  // five separators, which is the size the procedures' i_modifydtime parameter is given.
  const CUTCOleDateTime now(std::time(nullptr));
  return std::string(static_cast<const char*>(now.FormatUTC("%Y/%m/%d %H:%M:%S")));
}

// One input parameter of a stored procedure. The type decides which of text and number is read;
// the other is ignored, so the call lists below fill it with "" or 0.
struct ProcArg {
  const char* name;
  QgDataTypeEnum type;
  ULONG size;
  std::string text;     // qgChar, qgDate; qgNumeric: an id's decimal text
  std::int32_t number;  // qgInteger
};

// Runs a stored procedure that returns no rows. The parameters are appended in the order of args,
// so the lists in the callers have to keep their order.
std::uint32_t CallProcedure(CDConnection* pConn, const char* name, const std::vector<ProcArg>& args) {
  CDCommand cmd;
  cmd.PutRefActiveConnection(pConn);
  cmd.PutCommandText(name);
  cmd.PutCommandType(qgCmdStoredProc);
  for (const ProcArg& a : args) {
    // The pointer leads into args, which the caller keeps alive until Execute() has returned.
    const void* value =
        a.type == qgInteger ? static_cast<const void*>(&a.number) : static_cast<const void*>(a.text.c_str());
    CDParameter* p = cmd.CreateParameter(a.name, a.type, qgParamInput, a.size, a.type == qgNumeric ? nullptr : value);
    if (p == nullptr) return QZ_INSUFFICIENT_MEMORY;
    // Numeric parameters are created without a value and then set from decimal text, so an id does
    // not pass through the signed 32-bit number field.
    if (a.type == qgNumeric) p->PutValue(a.text.c_str());
    cmd.Parameters->Append(p);
  }
  ULONG affected = 0;
  return cmd.Execute(&affected, nullptr);
}

// Integer parameters are signed 32-bit, so values up to 2147483647 keep their value. Process ids
// avoid this limit by going as qgNumeric text.
std::int32_t I(ULONG v) { return static_cast<std::int32_t>(v); }

// Runs one of the look-ups of a process file's document rows, which all
// take (server, process, map id), on the adapter's connection. A failure is
// logged with the query's name.
std::uint32_t LookUpDocument(CDConnection* pConn, const QZQueryID& query, const char* queryName,
                             const char* pszSvrID, ULONG ulProcID, ULONG ulMapID,
                             std::unique_ptr<CDRecordSet>* prs) {
  // Callers such as SaveDocument() and CheckOut() make no connection check of their own before the
  // look-up; they depend on this one.
  if (pConn == nullptr) {
    xERR(__FILE__, __LINE__, "No CDConnection = %d\n", static_cast<int>(QZ_DVA_NO_CONNECTION));
    return QZ_DVA_NO_CONNECTION;
  }
  // Named strings, because the query receives only their c_str() pointers and these must stay
  // valid until it has run.
  const std::string proc = Num(ulProcID), map = Num(ulMapID);
  const std::uint32_t rc = RunCatalogueQuery(pConn, query, {pszSvrID, proc.c_str(), map.c_str()}, prs);
  if (rc != 0) xERR(__FILE__, __LINE__, "CDConnection::Execute(%s) = %d\n", queryName, static_cast<int>(rc));
  return rc;
}

// A query that succeeds without delivering a record set counts as having no row.
bool HasRow(const std::unique_ptr<CDRecordSet>& rs) { return rs && rs->GetRecordCount() > 0; }

// Stands on the first row of a look-up that must find one.
std::uint32_t FirstRow(const std::unique_ptr<CDRecordSet>& rs) {
  if (!HasRow(rs)) {
    xERR(__FILE__, __LINE__, "Row Count is 0 = %lu\n", static_cast<unsigned long>(QZ_DVA_NO_ROW));
    return QZ_DVA_NO_ROW;
  }
  // Column() reads from the current row, so the position has to be set before a caller takes
  // values.
  rs->MoveFirst();
  return 0;
}

}  // namespace

// Notes an EDMS deletion for FinishTransaction(): with onCommit true it runs after a commit, with
// false after a rollback. The account is stored along with it because SetSessionInfo() can change
// the session's account before the transaction ends. Null arguments are kept as empty strings.
void CQZDVA::Keep(bool onCommit, const char* pszDMSvrID, const char* pszDocID, const char* pszVer) {
  m_pending.push_back({onCommit, pszDMSvrID ? pszDMSvrID : "", pszDocID ? pszDocID : "", pszVer ? pszVer : "",
                       m_szUserID, m_szPasswd});
}

// Brings the EDMS, which takes no part in the database transaction, in line with how that
// transaction ended. The caller runs it after the commit or rollback. Failed deletions do not stop
// the others; they are logged and counted in pulFailed, and are not tried again since the list is
// cleared.
void CQZDVA::FinishTransaction(bool bCommitted, ULONG* pulFailed) {
  xDBG(fDebug, __FILE__, __LINE__, "CQZDVA::FinishTransaction(%s) START\n", bCommitted ? "COMMIT" : "ROLLBACK");
  ULONG failed = 0;
  // Newest first: a version checked in after a creation goes before it.
  for (auto it = m_pending.rbegin(); it != m_pending.rend(); ++it) {
    // Entries for the other outcome are dropped without action: after a commit, a document noted
    // by CreateDocument() with onCommit false stays, while one noted by DeleteDocument() with true
    // is removed.
    if (it->onCommit != bCommitted) continue;
    char ip[QZ_DVA_ADDR_SIZE] = "";
    ULONG port = 0;
    // Each entry looks up its own server, since one transaction can touch documents on several.
    // Without a connection every matching entry counts as failed.
    std::uint32_t rc = m_pConn ? GetServerInfo(it->server.c_str(), ip, &port) : QZ_DVA_NO_CONNECTION;
    if (rc == 0) {
      rc = static_cast<std::uint32_t>(m_EDMS.DeleteDocument(ip, port, it->user.c_str(), it->passwd.c_str(),
                                                            it->docID.c_str(), it->ver.c_str()));
    }
    if (rc != 0) {
      ++failed;
      xERR(__FILE__, __LINE__, "CQZEDMS::DeleteDocument(%s, %s, %s) after %s = %d\n", it->server.c_str(),
           it->docID.c_str(), it->ver.c_str(), bCommitted ? "commit" : "rollback", static_cast<int>(rc));
    }
  }
  // The entries hold account names and passwords, so their characters are overwritten before
  // clear() gives the memory back; clear() alone would not overwrite them.
  for (Pending& p : m_pending) {
    QZDVAWipe(p.passwd.data(), p.passwd.size());
    QZDVAWipe(p.user.data(), p.user.size());
  }
  m_pending.clear();
  if (pulFailed) *pulFailed = failed;
  xDBG(fDebug, __FILE__, __LINE__, "CQZDVA::FinishTransaction() END = %lu\n", failed);
}

// Finds where a new document belongs: server, folder, folder type, name and extension. Type 'P'
// selects the row by ulObjSeq, any other type by ulMapID. Each output pointer may be null;
// otherwise its buffer must have the size used in the copies at the end. Outputs are filled one
// after the other, so after an error some may already be set.
std::uint32_t CQZDVA::GetDMInfo(const char* pszSvrID, ULONG ulProcID, ULONG ulObjSeq, ULONG ulMapID, char cType,
                                const char* pszPrtcp, char* pszDMSvrID, char* pszDMFolderID, char* pcDMIDType,
                                char* pszName, char* pszExt) {
  xDBG(fDebug, __FILE__, __LINE__, "CQZDVA::GetDMInfo() START\n");
  std::uint32_t rc = 0;
  if (m_pConn == nullptr) {
    rc = QZ_DVA_NO_CONNECTION;
    xERR(__FILE__, __LINE__, "No CDConnection = %d\n", static_cast<int>(rc));
    return rc;
  }
  std::unique_ptr<CDRecordSet> rs;
  const std::string proc = Num(ulProcID);
  std::string server, folder, idType, name, ext;
  if (cType == 'P') {
    xDBG(fDebug, __FILE__, __LINE__, "Type(Application): [%c]\n", cType);
    const std::string obj = Num(ulObjSeq);
    rc = RunCatalogueQuery(m_pConn, qzq::QUERY_GET_DM_PROCAPP_INFO, {pszSvrID, proc.c_str(), obj.c_str()}, &rs);
  } else {
    xDBG(fDebug, __FILE__, __LINE__, "Type(Attach): [%c]\n", cType);
    const std::string map = Num(ulMapID);
    rc = RunCatalogueQuery(m_pConn, qzq::QUERY_GET_DM_ATTACH_INFO, {pszSvrID, proc.c_str(), map.c_str()}, &rs);
  }
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDConnection::Execute() = %d\n", static_cast<int>(rc));
    return rc;
  }
  if (!rs || rs->GetRecordCount() == 0) {
    rc = QZ_DVA_NO_ROW;
    xERR(__FILE__, __LINE__, "Row Count [0] Err.(%lu)\n", static_cast<unsigned long>(rc));
    return rc;
  }
  rs->MoveFirst();
  if (cType == 'P') {
    server = Column(rs.get(), "dmsvrid");
    name = Column(rs.get(), "name");
    ext = Column(rs.get(), "extname");
  } else {
    server = Column(rs.get(), "procdmsvrid");
    name = Column(rs.get(), "dispname");
    const std::string file = Column(rs.get(), "filename");
    // The extension runs from the last dot and includes it: "plan.final.doc" gives ".doc". A name
    // without a dot gives an empty extension, for which GetDocKind() takes the fallback kind.
    const std::size_t dot = file.rfind('.');
    ext = dot == std::string::npos ? std::string() : file.substr(dot);
  }
  folder = Column(rs.get(), "dmfldrid");
  idType = Column(rs.get(), "dmidtype");
  // The values were copied by Column(), so the record set can be released before rs is used for
  // the next query.
  rs.reset();

  // For type "V" the folder column does not hold a folder but the key of a process variable. The
  // variable's value is a full folder path, which GetFolderInfo() resolves into the server and
  // folder id that replace the ones read above.
  if (idType == "V") {
    xDBG(fDebug, __FILE__, __LINE__, "DMIDType: Folder Variable\n");
    rc = RunCatalogueQuery(m_pConn, qzq::QUERY_GET_DM_RLVNTDATA_UNIQUE, {pszSvrID, proc.c_str(), folder.c_str()},
                           &rs);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CDConnection::Execute(QUERY_GET_DM_RLVNTDATA_UNIQUE) = %d\n", static_cast<int>(rc));
      return rc;
    }
    if (!rs || rs->GetRecordCount() == 0) {
      rc = QZ_DVA_NO_ROW;
      xERR(__FILE__, __LINE__, "Row Count [0] = %d\n", static_cast<int>(rc));
      return rc;
    }
    rs->MoveFirst();
    const std::string full = Column(rs.get(), "value");
    rs.reset();
    xDBG(fDebug, __FILE__, __LINE__, "DM Folder Full Path: [%s]\n", full.c_str());
    char svr[QZ_DVA_SVRID_SIZE] = "";
    char fid[QZ_EDMS_ID_SIZE] = "";
    rc = GetFolderInfo(full.c_str(), svr, fid);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "GetFolderInfo() = %d\n", static_cast<int>(rc));
      return rc;
    }
    server = svr;
    folder = fid;
    // The folder may be on another server than the row named, so the session is set up for that
    // server before CreateDocument() uses the session's account there.
    rc = SetSessionInfo(m_pConn, svr, pszPrtcp);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "SetSessionInfo() = %d\n", static_cast<int>(rc));
      return rc;
    }
  }
  // Outputs that do not fit fail the call; nothing is cut.
  if ((pszDMSvrID && !DVACopy(pszDMSvrID, QZ_DVA_SVRID_SIZE, server.c_str())) ||
      (pszDMFolderID && !DVACopy(pszDMFolderID, QZ_EDMS_ID_SIZE, folder.c_str())) ||
      (pszName && !DVACopy(pszName, QZ_DVA_PASSWD_SIZE, name.c_str())) ||
      (pszExt && !DVACopy(pszExt, QZ_DVA_DOCKIND_SIZE, ext.c_str()))) {
    rc = QZ_INVALID_VALUE;
    xERR(__FILE__, __LINE__, "EDMS target of %s/%lu too long = %d\n", pszSvrID, ulProcID, static_cast<int>(rc));
    return rc;
  }
  // An empty type is passed on as '\0', which CreateDocument() turns into an empty i_dmtype
  // parameter.
  if (pcDMIDType) *pcDMIDType = idType.empty() ? '\0' : idType[0];
  xDBG(fDebug, __FILE__, __LINE__, "CQZDVA::GetDMInfo() END = %d\n", 0);
  return 0;
}

// Looks up the target with GetDMInfo() and passes it to the longer overload. The buffer sizes
// match the limits GetDMInfo() copies with, so they have to be changed together.
std::uint32_t CQZDVA::CreateDocument(const char* pszSvrID, ULONG ulProcID, ULONG ulObjSeq, ULONG ulMapID,
                                     const char* pszDocKind, char cType, const char* pszPrtcp,
                                     const char* pszFilePath, const char* pszMetaXMLFilePath) {
  char svr[QZ_DVA_SVRID_SIZE] = "", folder[QZ_EDMS_ID_SIZE] = "", name[QZ_DVA_PASSWD_SIZE] = "",
       ext[QZ_DVA_DOCKIND_SIZE] = "";
  char idType = '\0';
  std::uint32_t rc = GetDMInfo(pszSvrID, ulProcID, ulObjSeq, ulMapID, cType, pszPrtcp, svr, folder, &idType, name,
                               ext);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "GetDMInfo() = %d\n", static_cast<int>(rc));
    return rc;
  }
  // The two null pointers leave out the new document's id and version, which this overload does
  // not report.
  rc = CreateDocument(pszSvrID, ulProcID, ulObjSeq, ulMapID, pszDocKind, cType, pszPrtcp, svr, folder, idType, name,
                      ext, pszFilePath, pszMetaXMLFilePath, nullptr, nullptr);
  if (rc != 0) xERR(__FILE__, __LINE__, "CreateDocument() = %d\n", static_cast<int>(rc));
  return rc;
}

// Creates the document in the EDMS and then links it to the process in the database. Everything
// that can be checked beforehand comes first, so most errors leave nothing behind; once the EDMS
// call has succeeded, an error needs a rollback and FinishTransaction(false) to remove the
// document.
std::uint32_t CQZDVA::CreateDocument(const char* pszSvrID, ULONG ulProcID, ULONG ulObjSeq, ULONG ulMapID,
                                     const char* pszDocKind, char cType, const char* pszPrtcp,
                                     const char* pszDMSvrID, const char* pszDMFolderID, char cDMIDType,
                                     const char* pszName, const char* pszExt, const char* pszFilePath,
                                     const char* pszMetaXMLFilePath, char* pszDocID, char* pszVer) {
  xDBG(fDebug, __FILE__, __LINE__, "CQZDVA::CreateDocument() START\n");
  xDBG(fDebug, __FILE__, __LINE__, "DocKind(given) = [%s]\n", pszDocKind ? pszDocKind : "(NULL)");
  std::uint32_t rc = 0;
  if (m_pConn == nullptr) {
    rc = QZ_DVA_NO_CONNECTION;
    xERR(__FILE__, __LINE__, "No CDConnection = %d\n", static_cast<int>(rc));
    return rc;
  }
  char kind[QZ_DVA_DOCKIND_SIZE] = "";
  // The kind sent to the EDMS comes from the server's table for this extension; pszDocKind goes to
  // the log only.
  if ((rc = GetDocKind(pszDMSvrID, pszExt, kind)) != 0) {
    xERR(__FILE__, __LINE__, "GetDocKind() = %d\n", static_cast<int>(rc));
    return rc;
  }
  // GetDocKind() succeeds with an empty kind when the extension is not listed and the file names
  // no fallback, so this case needs its own check.
  if (kind[0] == '\0') {
    rc = QZ_DVA_NO_DOC_KIND;
    xERR(__FILE__, __LINE__, "DocKind Can not be NULL = %d\n", static_cast<int>(rc));
    return rc;
  }
  // Holds the result of the session's account lookup. A failure is returned here, before the EDMS
  // is called with that account.
  if (m_ulAccountRC != 0) return m_ulAccountRC;
  char ip[QZ_DVA_ADDR_SIZE] = "";
  ULONG port = 0;
  if ((rc = GetServerInfo(pszDMSvrID, ip, &port)) != 0) {
    xERR(__FILE__, __LINE__, "CQZDVA::GetServerInfo() = %d\n", static_cast<int>(rc));
    return rc;
  }
  // Ties the document to its process, each part closed by '\x0b': server "S1", process 42 and map
  // id 7 give "S1\x0b42\x0b7\x0b".
  const std::string param = std::string(pszSvrID ? pszSvrID : "") + '\x0b' + Num(ulProcID) + '\x0b' +
                            Num(ulMapID) + '\x0b';
  char folder[QZ_EDMS_ID_SIZE] = "";
  // Ids are UTF-8 on the database side and are converted before they go to the EDMS; the new
  // document's id takes the opposite way below.
  if ((rc = ConvertUTF8ToASC(pszDMFolderID, folder)) != 0) return rc;
  xDBG(fDebug, __FILE__, __LINE__, "New DMFolderID = '%s'\n", folder);
  char docID[QZ_EDMS_ID_SIZE] = "", ver[QZ_EDMS_VER_SIZE] = "";
  // A null or empty metadata path selects the plain call. Both calls fill docID and ver, so the
  // steps after them are shared.
  if (pszMetaXMLFilePath != nullptr && *pszMetaXMLFilePath != '\0') {
    rc = static_cast<std::uint32_t>(m_EDMS.CreateDocumentEx(ip, port, m_szUserID, m_szPasswd, pszName, folder, kind,
                                                            param.c_str(), 0, pszFilePath, pszMetaXMLFilePath, docID,
                                                            ver));
    if (rc != 0) xERR(__FILE__, __LINE__, "QZEDMS::CreateDocumentEx() = %d\n", static_cast<int>(rc));
  } else {
    rc = static_cast<std::uint32_t>(m_EDMS.CreateDocument(ip, port, m_szUserID, m_szPasswd, pszName, folder, kind,
                                                          param.c_str(), 0, pszFilePath, docID, ver));
    if (rc != 0) xERR(__FILE__, __LINE__, "QZEDMS::CreateDocument() = %d\n", static_cast<int>(rc));
  }
  if (rc != 0) return rc;
  // From here on the document exists in the EDMS: a rollback removes it.
  Keep(false, pszDMSvrID, docID, nullptr);
  char utf8ID[QZ_EDMS_ID_SIZE] = "";
  // The document is already noted for rollback at this point, so returning early does not lose
  // track of it.
  if ((rc = ConvertASCToUTF8(docID, utf8ID)) != 0) return rc;
  xDBG(fDebug, __FILE__, __LINE__, "UTF8 DMDocID = '%s'\n", utf8ID);
  // The version serves as its own label: i_dmver and i_dmverlabel get the same value. The id is
  // stored in its UTF-8 form, which the look-ups later convert back.
  rc = CallProcedure(m_pConn, "sp_va_createdocument",
                     {{"i_svrid", qgChar, 10, pszSvrID ? pszSvrID : "", 0},
                      {"i_procid", qgNumeric, 10, std::to_string(ulProcID), 0},
                      {"i_objseq", qgInteger, 10, "", I(ulObjSeq)},
                      {"i_mapid", qgInteger, 10, "", I(ulMapID)},
                      {"i_dmsvrid", qgChar, 1024, pszDMSvrID ? pszDMSvrID : "", 0},
                      {"i_dmdocid", qgChar, 1024, utf8ID, 0},
                      {"i_dmver", qgChar, 30, ver, 0},
                      {"i_dmverlabel", qgChar, 30, ver, 0},
                      {"i_prtcp", qgChar, 10, pszPrtcp ? pszPrtcp : "", 0},
                      {"i_type", qgChar, 1, std::string(1, cType), 0},
                      {"i_dmtype", qgChar, 1, cDMIDType ? std::string(1, cDMIDType) : std::string(), 0},
                      {"i_modifydtime", qgDate, 19, NowUTC(), 0}});
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDCommand::Execute(sp_va_createdocument) = %d\n", static_cast<int>(rc));
    return rc;
  }
  // Whole buffers are copied, so pszDocID must have QZ_EDMS_ID_SIZE bytes and pszVer
  // QZ_EDMS_VER_SIZE. They are written only after the link has been stored.
  if (pszDocID) std::memcpy(pszDocID, utf8ID, sizeof utf8ID);
  if (pszVer) std::memcpy(pszVer, ver, sizeof ver);
  xDBG(fDebug, __FILE__, __LINE__, "CQZDVA::CreateDocument() END = %d\n", 0);
  return 0;
}

// Links a process file to the latest version of a document that is already in the EDMS. No
// document is created, so nothing is noted with Keep() and a rollback only has database rows to
// undo.
std::uint32_t CQZDVA::CreateDocumentInfo(const char* pszSvrID, ULONG ulProcID, ULONG ulMapID,
                                         const char* pszOriginDocID, const char* pszPrtcp, char cType) {
  xDBG(fDebug, __FILE__, __LINE__, "CQZDVA::CreateDocumentInfo() START\n");
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc = LookUpDocument(m_pConn, qzq::QUERY_CHECK_DM_DOCUMENT, "QUERY_CHECK_DM_DOCUMENT", pszSvrID,
                                    ulProcID, ulMapID, &rs);
  if (rc != 0) return rc;
  // An existing link is left as it is and reported as success, so a repeated call changes nothing.
  if (HasRow(rs)) {
    xDBG(fDebug, __FILE__, __LINE__, "Already exist [%lu]\n", static_cast<unsigned long>(rs->GetRecordCount()));
    return 0;
  }
  char docID[QZ_EDMS_ID_SIZE] = "", ver[QZ_EDMS_VER_SIZE] = "";
  if ((rc = GetLatestVersion(pszOriginDocID, docID, ver)) != 0) {
    xERR(__FILE__, __LINE__, "GetLatestVersion() = %d\n", static_cast<int>(rc));
    return rc;
  }
  // The link uses the session's server, m_szDMServerID, an object sequence of 0 and the fixed type
  // "L" in place of a folder type from GetDMInfo().
  rc = CallProcedure(m_pConn, "sp_va_createdocument",
                     {{"i_svrid", qgChar, 10, pszSvrID ? pszSvrID : "", 0},
                      {"i_procid", qgNumeric, 10, std::to_string(ulProcID), 0},
                      {"i_objseq", qgInteger, 10, "", 0},
                      {"i_mapid", qgInteger, 10, "", I(ulMapID)},
                      {"i_dmsvrid", qgChar, 1024, m_szDMServerID, 0},
                      {"i_dmdocid", qgChar, 1024, docID, 0},
                      {"i_dmver", qgChar, 30, ver, 0},
                      {"i_dmverlabel", qgChar, 30, ver, 0},
                      {"i_prtcp", qgChar, 10, pszPrtcp ? pszPrtcp : "", 0},
                      {"i_type", qgChar, 1, std::string(1, cType), 0},
                      {"i_dmtype", qgChar, 1, "L", 0},
                      {"i_modifydtime", qgDate, 19, NowUTC(), 0}});
  if (rc != 0) xERR(__FILE__, __LINE__, "CDCommand::Execute(sp_va_createdocument) = %d\n", static_cast<int>(rc));
  xDBG(fDebug, __FILE__, __LINE__, "CQZDVA::CreateDocumentInfo() END = %d\n", static_cast<int>(rc));
  return rc;
}

// Stores a file as a new version if the process already has a document for the map id, and as a
// new document otherwise. The row from the look-up only decides between the two; CheckOut() and
// CheckIn() read the document's data again themselves.
std::uint32_t CQZDVA::SaveDocument(const char* pszSvrID, ULONG ulProcID, ULONG ulActSeq, ULONG ulObjSeq,
                                   ULONG ulMapID, const char* pszDocKind, char cType, const char* pszPrtcp,
                                   const char* pszFilePath) {
  xDBG(fDebug, __FILE__, __LINE__, "CQZDVA::SaveDocument() START\n");
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc = LookUpDocument(m_pConn, qzq::QUERY_CHECK_DM_DOCUMENT, "QUERY_CHECK_DM_DOCUMENT", pszSvrID,
                                    ulProcID, ulMapID, &rs);
  if (rc != 0) return rc;
  if (HasRow(rs)) {
    // CheckIn() runs only after a successful check-out. If the EDMS then refuses the new version,
    // CheckIn() gives the check-out up itself, so there is no undo here.
    if ((rc = CheckOut(pszSvrID, ulProcID, ulObjSeq, ulMapID, pszPrtcp)) != 0) {
      xERR(__FILE__, __LINE__, "CheckOut() = %d\n", static_cast<int>(rc));
    } else if ((rc = CheckIn(pszSvrID, ulProcID, ulActSeq, ulObjSeq, ulMapID, pszPrtcp, pszFilePath)) != 0) {
      xERR(__FILE__, __LINE__, "CheckIn() = %d\n", static_cast<int>(rc));
    }
  } else if ((rc = CreateDocument(pszSvrID, ulProcID, ulObjSeq, ulMapID, pszDocKind, cType, pszPrtcp, pszFilePath,
                                  nullptr)) != 0) {
    xERR(__FILE__, __LINE__, "CreateDocument() = %d\n", static_cast<int>(rc));
  }
  xDBG(fDebug, __FILE__, __LINE__, "CQZDVA::SaveDocument() END = %d\n", static_cast<int>(rc));
  return rc;
}

// Reserves the linked version of the document in the EDMS. It writes nothing to the database; the
// matching CheckIn() finds the document through the same query.
std::uint32_t CQZDVA::CheckOut(const char* pszSvrID, ULONG ulProcID, ULONG /*ulObjSeq*/, ULONG ulMapID,
                               const char* /*pszPrtcp*/) {
  xDBG(fDebug, __FILE__, __LINE__, "CQZDVA::CheckOut() START\n");
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc =
      LookUpDocument(m_pConn, qzq::QUERY_GET_DM_VER_INFO, "QUERY_GET_DM_VER_INFO", pszSvrID, ulProcID, ulMapID, &rs);
  if (rc != 0 || (rc = FirstRow(rs)) != 0) return rc;
  const std::string server = Column(rs.get(), "dmsvrid"), doc = Column(rs.get(), "dmdocid"),
                    ver = Column(rs.get(), "dmver");
  char ip[QZ_DVA_ADDR_SIZE] = "";
  ULONG port = 0;
  // The server comes from the document's row and not from the session, since the document may have
  // been stored on another one.
  if ((rc = GetServerInfo(server.c_str(), ip, &port)) != 0) {
    xERR(__FILE__, __LINE__, "GetServerInfo() = %d\n", static_cast<int>(rc));
    return rc;
  }
  char docID[QZ_EDMS_ID_SIZE] = "";
  if ((rc = ConvertUTF8ToASC(doc.c_str(), docID)) != 0) return rc;
  // Without a session account the document's server is called with its
  // system account; a failed lookup fails the check-out.
  if (m_szUserID[0] == '\0' || m_ulAccountRC != 0) {
    if ((rc = SetSessionInfo(m_pConn, server.c_str(), nullptr, nullptr)) != 0) {
      xERR(__FILE__, __LINE__, "SetSessionInfo() = %d\n", static_cast<int>(rc));
      return rc;
    }
  }
  char path[QZ_EDMS_PATH_SIZE] = "";
  // The path the EDMS call receives is a local buffer and is not handed back: SaveDocument()
  // checks in the caller's own file.
  rc = static_cast<std::uint32_t>(
      m_EDMS.CheckOut(ip, port, m_szUserID, m_szPasswd, docID, ver.c_str(), 0, path));
  if (rc != 0) xERR(__FILE__, __LINE__, "CQZEDMS::CheckOut() = %d\n", static_cast<int>(rc));
  xDBG(fDebug, __FILE__, __LINE__, "CQZDVA::CheckOut() END = %d\n", static_cast<int>(rc));
  return rc;
}

// Stores pszFilePath as a new version of the checked-out document and then records the new id and
// version in the database. The document has to be checked out first, as SaveDocument() does.
std::uint32_t CQZDVA::CheckIn(const char* pszSvrID, ULONG ulProcID, ULONG ulActSeq, ULONG /*ulObjSeq*/,
                              ULONG ulMapID, const char* pszPrtcp, const char* pszFilePath) {
  xDBG(fDebug, __FILE__, __LINE__, "CQZDVA::CheckIn() START\n");
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc =
      LookUpDocument(m_pConn, qzq::QUERY_GET_DM_VER_INFO, "QUERY_GET_DM_VER_INFO", pszSvrID, ulProcID, ulMapID, &rs);
  if (rc != 0 || (rc = FirstRow(rs)) != 0) return rc;
  const std::string server = Column(rs.get(), "dmsvrid"), doc = Column(rs.get(), "dmdocid"),
                    ver = Column(rs.get(), "dmver");
  // Unlike CheckOut(), this does not fall back to a system account; a failed account lookup ends
  // the call.
  if (m_ulAccountRC != 0) return m_ulAccountRC;
  char ip[QZ_DVA_ADDR_SIZE] = "";
  ULONG port = 0;
  if ((rc = GetServerInfo(server.c_str(), ip, &port)) != 0) {
    xERR(__FILE__, __LINE__, "GetServerInfo() = %d\n", static_cast<int>(rc));
    return rc;
  }
  char docID[QZ_EDMS_ID_SIZE] = "";
  if ((rc = ConvertUTF8ToASC(doc.c_str(), docID)) != 0) return rc;
  char newID[QZ_EDMS_ID_SIZE] = "", newVer[QZ_EDMS_VER_SIZE] = "";
  // The EDMS returns an id along with the new version, and from here on that id is used for both
  // the rollback entry and the database row.
  rc = static_cast<std::uint32_t>(
      m_EDMS.CheckIn(ip, port, m_szUserID, m_szPasswd, docID, ver.c_str(), pszFilePath, nullptr, newID, newVer));
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CQZEDMS::CheckIn() = %d\n", static_cast<int>(rc));
    // The check-out of this save is given up again.
    const int undo = m_EDMS.UndoCheckOut(ip, port, m_szUserID, m_szPasswd, docID, ver.c_str());
    // A failed undo is only logged, so the caller gets the error of the check-in that caused it.
    if (undo != 0) xERR(__FILE__, __LINE__, "CQZEDMS::UndoCheckOut() = %d\n", undo);
    return rc;
  }
  // The version exists in the EDMS now: a rollback removes it.
  Keep(false, server.c_str(), newID, newVer);
  char utf8ID[QZ_EDMS_ID_SIZE] = "";
  // The new version has been noted for rollback before this conversion and the procedure call, so
  // a failure in either can still be undone by FinishTransaction(false).
  if ((rc = ConvertASCToUTF8(newID, utf8ID)) != 0) return rc;
  // The procedure gets the activity sequence, which the creation procedure does not take, and no
  // server id for the document.
  rc = CallProcedure(m_pConn, "sp_va_checkin",
                     {{"i_svrid", qgChar, 10, pszSvrID ? pszSvrID : "", 0},
                      {"i_procid", qgNumeric, 10, std::to_string(ulProcID), 0},
                      {"i_actseq", qgInteger, 10, "", I(ulActSeq)},
                      {"i_mapid", qgInteger, 10, "", I(ulMapID)},
                      {"i_dmdocid", qgChar, 1024, utf8ID, 0},
                      {"i_dmver", qgChar, 30, newVer, 0},
                      {"i_prtcp", qgChar, 10, pszPrtcp ? pszPrtcp : "", 0},
                      {"i_modifydtime", qgDate, 19, NowUTC(), 0}});
  if (rc != 0) xERR(__FILE__, __LINE__, "CDCommand::Execute(sp_va_checkin) = %d\n", static_cast<int>(rc));
  xDBG(fDebug, __FILE__, __LINE__, "CQZDVA::CheckIn() END = %d\n", static_cast<int>(rc));
  return rc;
}

// Removes the link rows of a process file and, if asked, notes its EDMS document for deletion
// after the commit. An error can come after some rows are already gone, so the caller has to roll
// back when the call fails.
std::uint32_t CQZDVA::DeleteDocument(const char* pszSvrID, ULONG ulProcID, ULONG ulMapID, int bDeleteInEDMS) {
  xDBG(fDebug, __FILE__, __LINE__, "CQZDVA::DeleteDocument() START\n");
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc = LookUpDocument(m_pConn, qzq::QUERY_CHECK_DM_DOCUMENT, "QUERY_CHECK_DM_DOCUMENT", pszSvrID,
                                    ulProcID, ulMapID, &rs);
  if (rc != 0) return rc;
  if ((rc = FirstRow(rs)) != 0) return rc;
  const std::string proc = Num(ulProcID);
  // The values are taken out before the record set is released. The deletions below use appinstid
  // from this row as their key, not the map id the caller passed.
  const std::string server = Column(rs.get(), "dmsvrid"), doc = Column(rs.get(), "dmdocid"),
                    inst = Column(rs.get(), "appinstid");
  rs.reset();
  // The reference member binds to the query constants, so the array holds no copies of them; the
  // names serve the log only.
  struct Step {
    const QZQueryID& query;
    const char* name;
    const char* table;
  } steps[] = {{qzq::QUERY_DELETE_DM_VERLINK, "QUERY_DELETE_DM_VERLINK", "VA_VerLink"},
               {qzq::QUERY_DELETE_DM_APPVERMAP, "QUERY_DELETE_DM_APPVERMAP", "VA_AppVerMap"},
               {qzq::QUERY_DELETE_DM_APPMAP, "QUERY_DELETE_DM_APPMAP", "VA_AppMap"}};
  // The deletions run in array order, version links first and the application map last, and stop
  // at the first failure.
  for (const Step& s : steps) {
    ULONG affected = 0;
    std::unique_ptr<CDRecordSet> none;
    // Zero affected rows is not an error; the number is only logged.
    rc = RunCatalogueQuery(m_pConn, s.query, {pszSvrID, proc.c_str(), inst.c_str()}, &none, false, false, &affected);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CDConnection::Execute(%s) = %d\n", s.name, static_cast<int>(rc));
      return rc;
    }
    xDBG(fDebug, __FILE__, __LINE__, "Delete %s: [%lu] row(s)\n", s.table, affected);
  }
  // Only the value 1 asks for the deletion in the EDMS; any other value, including other non-zero
  // ones, removes just the links.
  if (bDeleteInEDMS == 1) {
    // The EDMS document goes after the commit only (FinishTransaction): a
    // rollback brings the link back, and its document must still exist.
    if (m_ulAccountRC != 0) return m_ulAccountRC;
    char docID[QZ_EDMS_ID_SIZE] = "";
    // The id is converted now, because FinishTransaction() passes the stored id to the EDMS as it
    // is.
    if ((rc = ConvertUTF8ToASC(doc.c_str(), docID)) != 0) return rc;
    Keep(true, server.c_str(), docID, nullptr);
  }
  xDBG(fDebug, __FILE__, __LINE__, "CQZDVA::DeleteDocument() END = %d\n", 0);
  return 0;
}

// The common part of both GetLatestDocument() overloads: runs the query, reads the linked document
// from its first row and has the EDMS deliver the latest version. The query must return the
// columns dmsvrid and dmdocid, and values must follow the order of its parameters.
std::uint32_t CQZDVA::GetLatestDocumentOfRow(const QZQueryID& query, const std::vector<const char*>& values,
                                             char* pszFilePath) {
  std::uint32_t rc = 0;
  if (m_pConn == nullptr) {
    rc = QZ_DVA_NO_CONNECTION;
    xERR(__FILE__, __LINE__, "No CDConnection Err.(%lu)\n", static_cast<unsigned long>(rc));
    return rc;
  }
  std::unique_ptr<CDRecordSet> rs;
  rc = RunCatalogueQuery(m_pConn, query, values, &rs);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDConnection::Execute(%s) = %d\n", query.pszName ? query.pszName : "?", static_cast<int>(rc));
    return rc;
  }
  if (!rs || rs->GetRecordCount() == 0) {
    rc = QZ_DVA_NO_ROW;
    xERR(__FILE__, __LINE__, "Row Count [0] Err.(%lu)\n", static_cast<unsigned long>(rc));
    return rc;
  }
  rs->MoveFirst();
  const std::string server = Column(rs.get(), "dmsvrid"), doc = Column(rs.get(), "dmdocid");
  // The row exists, but both columns are needed to reach a document. The same code as for a
  // missing row lets callers treat the two cases alike.
  if (server.empty() || doc.empty()) {
    // A row that links no document (a template kept as a local file).
    rc = QZ_DVA_NO_ROW;
    xERR(__FILE__, __LINE__, "No EDMS document linked Err.(%lu)\n", static_cast<unsigned long>(rc));
    return rc;
  }
  if (m_ulAccountRC != 0) return m_ulAccountRC;
  char ip[QZ_DVA_ADDR_SIZE] = "";
  ULONG port = 0;
  if ((rc = GetServerInfo(server.c_str(), ip, &port)) != 0) {
    xERR(__FILE__, __LINE__, "GetServerInfo() = %d\n", static_cast<int>(rc));
    return rc;
  }
  char docID[QZ_EDMS_ID_SIZE] = "";
  if ((rc = ConvertUTF8ToASC(doc.c_str(), docID)) != 0) return rc;
  // No version is passed, so the result can be newer than the version stored in the link row.
  rc = static_cast<std::uint32_t>(m_EDMS.GetLatestDocument(ip, port, m_szUserID, m_szPasswd, docID, pszFilePath));
  if (rc != 0) xERR(__FILE__, __LINE__, "CQZEDMS::GetLatestDocument() = %d\n", static_cast<int>(rc));
  return rc;
}

// Finds the document by process and map id, the same key SaveDocument() uses to look for an
// existing one.
std::uint32_t CQZDVA::GetLatestDocument(const char* pszSvrID, ULONG ulProcID, ULONG ulMapID, char* pszFilePath) {
  xDBG(fDebug, __FILE__, __LINE__, "CQZDVA::GetLatestDocument() START\n");
  const std::string proc = Num(ulProcID), map = Num(ulMapID);
  const std::uint32_t rc =
      GetLatestDocumentOfRow(qzq::QUERY_CHECK_DM_DOCUMENT, {pszSvrID, proc.c_str(), map.c_str()}, pszFilePath);
  xDBG(fDebug, __FILE__, __LINE__, "CQZDVA::GetLatestDocument() END = %d\n", static_cast<int>(rc));
  return rc;
}

// The overload without a process looks up the document linked to an application's template; only
// the query and its two values differ.
std::uint32_t CQZDVA::GetLatestDocument(const char* pszSvrID, ULONG ulAppID, char* pszFilePath) {
  xDBG(fDebug, __FILE__, __LINE__, "CQZDVA::GetLatestDocument() START\n");
  const std::string app = Num(ulAppID);
  return GetLatestDocumentOfRow(qzq::QUERY_GET_DM_APPTMPLT_INFO, {pszSvrID, app.c_str()}, pszFilePath);
}

namespace {

// Type 'X' writes XML under the given name; any other type uses the record set's own format, where
// the name has no effect. rs must not be null, which both callers check first.
std::uint32_t SaveRS(CDRecordSet* rs, const char* name, ULONG ulRecordSetType, char* pszFilePath) {
  const std::uint32_t rc = ulRecordSetType == 'X' ? rs->SaveXML(name, pszFilePath, 0) : rs->Save(pszFilePath);
  if (rc != 0) xERR(__FILE__, __LINE__, "CDRecordSet::%s() = %d\n", ulRecordSetType == 'X' ? "SaveXML" : "Save",
                    static_cast<int>(rc));
  return rc;
}

}  // namespace

// Writes the list of a process's documents to a file: applications for type 'P', attachments for
// any other type.
std::uint32_t CQZDVA::GetProcDocumentList(const char* pszSvrID, ULONG ulProcID, char cType, ULONG ulRecordSetType,
                                          char* pszFilePath) {
  std::uint32_t rc = 0;
  if (m_pConn == nullptr) {
    rc = QZ_DVA_NO_CONNECTION;
    xERR(__FILE__, __LINE__, "No CDConnection = %d\n", static_cast<int>(rc));
    return rc;
  }
  const std::string proc = Num(ulProcID);
  std::unique_ptr<CDRecordSet> rs;
  rc = RunCatalogueQuery(m_pConn, cType == 'P' ? qzq::QUERY_GET_DM_PROC_APP_LIST : qzq::QUERY_GET_DM_PROC_ATTACH_LIST,
                         {pszSvrID, proc.c_str()}, &rs);
  // Only a missing record set becomes QZ_DVA_NO_ROW. One with zero rows passes and is saved as an
  // empty list.
  if (rc != 0 || !rs) {
    if (rc == 0) rc = QZ_DVA_NO_ROW;
    xERR(__FILE__, __LINE__, "CDConnection::Execute() = %d\n", static_cast<int>(rc));
    return rc;
  }
  return SaveRS(rs.get(), "QZDMProcDocumentLists", ulRecordSetType, pszFilePath);
}

// Works like GetProcDocumentList() for a single application instance, with one more step for
// attachments, whose activity names are filled in before saving.
std::uint32_t CQZDVA::GetProcDocumentHistory(const char* pszSvrID, ULONG ulProcID, ULONG ulAppInstID, char cType,
                                             ULONG ulRecordSetType, char* pszFilePath) {
  std::uint32_t rc = 0;
  if (m_pConn == nullptr) {
    rc = QZ_DVA_NO_CONNECTION;
    xERR(__FILE__, __LINE__, "No CDConnection = %d\n", static_cast<int>(rc));
    return rc;
  }
  const std::string proc = Num(ulProcID), inst = Num(ulAppInstID);
  std::unique_ptr<CDRecordSet> rs;
  rc = RunCatalogueQuery(m_pConn,
                         cType == 'P' ? qzq::QUERY_GET_DM_PROC_APP_HISTORY : qzq::QUERY_GET_DM_PROC_ATTACH_HISTORY,
                         {pszSvrID, proc.c_str(), inst.c_str()}, &rs);
  if (rc != 0 || !rs) {
    if (rc == 0) rc = QZ_DVA_NO_ROW;
    xERR(__FILE__, __LINE__, "CDConnection::Execute() = %d\n", static_cast<int>(rc));
    return rc;
  }
  // This has to come before SaveRS(), as the file is written from the record set's contents at
  // that moment.
  if (cType != 'P' && (rc = FillActName(rs.get(), pszSvrID, ulProcID)) != 0) {
    xERR(__FILE__, __LINE__, "FillActName() = %d\n", static_cast<int>(rc));
    return rc;
  }
  return SaveRS(rs.get(), "QZDMProcDocumentHistory", ulRecordSetType, pszFilePath);
}

// Fills the actname column of pRS from the activities of the process. They are read once and
// matched in memory, which avoids a query per history row. The connection is used unchecked, so
// the caller must have tested it.
std::uint32_t CQZDVA::FillActName(CDRecordSet* pRS, const char* pszSvrID, ULONG ulProcID) {
  const std::string proc = Num(ulProcID);
  std::unique_ptr<CDRecordSet> acts;
  std::uint32_t rc = RunCatalogueQuery(m_pConn, qzq::QUERY_GET_ACTIVITIES, {pszSvrID, proc.c_str()}, &acts);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDConnection::Execute() = %d\n", static_cast<int>(rc));
    return rc;
  }
  std::vector<std::pair<std::string, std::string>> names;
  if (acts) {
    for (acts->MoveFirst(); !acts->GetEOF(); acts->MoveNext())
      names.emplace_back(Column(acts.get(), "actseq"), Column(acts.get(), "name"));
  }
  CDField* field = pRS->GetFields() ? pRS->GetFields()->GetItem("actname") : nullptr;
  // A record set without an actname column is left as it is, and this is no error.
  if (field == nullptr) return 0;
  for (pRS->MoveFirst(); !pRS->GetEOF(); pRS->MoveNext()) {
    const std::string seq = Column(pRS, "actseq");
    // An empty or zero sequence stands for no activity, so the name is blanked and the search
    // skipped.
    if (seq.empty() || seq == "0") {
      field->PutValue("", 1);
      continue;
    }
    // The sequences are compared as text after Column() has trimmed both, so "3 " matches "3". The
    // first match is taken; without one the row keeps the value it came with.
    for (const auto& [actSeq, name] : names) {
      if (actSeq == seq) {
        field->PutValue(name.c_str(), 1);
        break;
      }
    }
  }
  // The loop ends behind the last row; going back to the first gives the caller a record set in a
  // usable position for saving.
  pRS->MoveFirst();
  return 0;
}
