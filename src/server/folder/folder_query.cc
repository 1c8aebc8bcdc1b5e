// Catalogue queries of the folder family: a query id and its parameter text
// in, a record-set file out (CQZSFolder::GetRecordsBySQLID), here or on the
// server of the cluster that owns the data; the nested record set of a
// parent and a child query; and the commands 55910 (a filter made into one
// or two queries) and 55912 (the owning side of a forwarded query).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_recordset_xml.h"
#include "server/dbo/db_session_scope.h"
#include "server/folder/folder_frame.h"
#include "server/folder/folder_rows.h"
#include "server/folder/folder_service.h"
#include "server/folder/qzsfolder.h"
#include "server/query/generate_sql.h"
#include "server/query/list_run.h"
#include "server/query/mf_query_parts.h"
#include "server/query/search_run.h"
#include "server/query/mf_query.h"
#include "server/support/forward_dump_file.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_files.h"
#include "server/support/server_info.h"
#include "server/support/settings.h"
#include "server/support/soap_util.h"

using namespace qzfolder;

namespace {

// Limits of the forwarded records request.
constexpr std::size_t kFwdColumnInfoMax = 6144;
// Each limit counts bytes without the terminator. The reader of 55912 sizes its buffers as the
// limit plus one, so a text of exactly 6144 bytes still fits into 6145. Sender and reader share
// these constants and must be changed together.
constexpr std::size_t kFwdParamMax = 6144;
constexpr std::size_t kFwdRSInfoMax = 2048;
// A forwarded list whose conditions the list builder writes as SQL text
// carries the filter after the six items of the request, so that the owner
// makes the statement with its own builder: the filter kind and the filter
// XML, at most this long.
constexpr std::size_t kFwdFilterMax = 65536;
// The command a forwarded query becomes on the owning server.
constexpr ULONG kMultiGetRecordsCommand = 55912;

// Query ids the nested folder filter reads as plain lists.
bool IsPlainFolderList(ULONG id) { return id == 1122 || id == 1124 || id == 1125 || id == 1136; }
// The folder-tree pseudo query of the folder filter.
constexpr ULONG kFolderTreeQuery = 1;
// The list of every folder (an empty folder filter).
constexpr ULONG kAllFoldersQuery = 1124;

// Null and "" count alike, so a caller may pass either for a value it leaves out.
bool Empty(const char* s) { return s == nullptr || s[0] == '\0'; }

// A VyMalloc copy of a text, for the builder that may replace it.
char* HeapCopy(const char* s, ULONG* pulLen) {
  // A null text is copied as an empty one, so a null result of this function means failed
  // allocation and nothing else.
  const std::size_t n = s != nullptr ? std::strlen(s) : 0;
  char* p = static_cast<char*>(VyMalloc(static_cast<ULONG>(n + 1)));
  if (p == nullptr) return nullptr;
  if (n > 0) std::memcpy(p, s, n);
  // The terminator is not part of the reported length: "abc" takes a block of 4 bytes and reports
  // 3. On a failed allocation the length is left as it was.
  p[n] = '\0';
  *pulLen = static_cast<ULONG>(n);
  return p;
}

// Removes the named files when the scope ends.
struct DropFiles {
  // Empty names are skipped by the destructor, so a name buffer can be added before it is known
  // whether the call that fills it succeeded. The vector holds copies, so add the name after that
  // call has run.
  std::vector<std::string> files;
  ~DropFiles() {
    for (const std::string& f : files) {
      if (!f.empty()) ::unlink(f.c_str());
    }
  }
};

// The statement of the query id with the parameter text, run on pRun.
std::uint32_t RunQuery(CDConnection* pGen, CDConnection* pRun, const char* pszUserID, ULONG ulIsArchive,
                       ULONG ulSQLID, const char* pszParams, bool bCheckRowCount, std::unique_ptr<CDRecordSet>* pRS,
                       const char* szErrFormat, int nDebug) {
  ULONG paramLen = 0;
  HeapText param, stmt;
  param.p = HeapCopy(pszParams, &paramLen);
  if (param.p == nullptr) return QZ_INSUFFICIENT_MEMORY;
  ULONG stmtLen = 0;
  // The statement is built on pGen but run on pRun; the two differ when an archive is read. The
  // parameter text and its length go in by address because the builder may change both, so the
  // code below must use paramLen and not the length of pszParams.
  std::uint32_t rc = GenerateSQL(pGen, pszUserID, ulIsArchive, ulSQLID, &param.p, &paramLen, &stmt.p, &stmtLen);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, szErrFormat, static_cast<int>(rc));
    return rc;
  }
  ULONG affected = 0;
  CDRecordSet* raw = nullptr;
  // The choice looks at the length after the build. A length of 0 takes the overload without
  // parameters, even if the caller passed some text.
  rc = paramLen > 0 ? pRun->ExecuteEx(stmt.p, stmtLen, param.p, paramLen, &affected, &raw, bCheckRowCount, false)
                    : pRun->ExecuteEx(stmt.p, stmtLen, &affected, &raw, bCheckRowCount, false);
  // Ownership is taken before rc is tested, so a record set handed back together with an error is
  // still released.
  pRS->reset(raw);
  if (rc != 0) {
    // The statement text goes to the log in debug mode alone; otherwise just the code is written.
    if (nDebug != 0) {
      xERR(__FILE__, __LINE__, "Execute() Error(%d) [%s]\n", static_cast<int>(rc), stmt.p != nullptr ? stmt.p : "");
    } else {
      xERR(__FILE__, __LINE__, "Execute() Error(%d)\n", static_cast<int>(rc));
    }
  }
  return rc;
}

// The statement of a builder's typed parts (its SQL text in the text
// slots, the client's values bound), run on pConn.
std::uint32_t RunParts(CDConnection* pConn, const char* pszUserID, const CMFQueryParts& parts, bool bCheckRowCount,
                       std::unique_ptr<CDRecordSet>* pRS) {
  // The typed parts take the place of the parameter text here, so GenerateSQL is not called. The
  // archive argument is fixed at 0.
  QZSearchStatement st;
  std::uint32_t rc = MakeListStatement(pConn, pszUserID, 0, parts, &st);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "MakeListStatement() = %d\n", static_cast<int>(rc));
    return rc;
  }
  // Set after the statement is made, so the caller's choice holds whatever the build left in this
  // field.
  st.bCheckRowCount = bCheckRowCount;
  CDRecordSet* raw = nullptr;
  rc = RunSearchStatement(pConn, st, &raw);
  pRS->reset(raw);
  if (rc != 0) xERR(__FILE__, __LINE__, "Execute() Error(%d)\n", static_cast<int>(rc));
  return rc;
}

// The query by its typed parts when the builder wrote SQL text into them,
// else by its parameter text through GenerateSQL.
std::uint32_t RunQueryOrParts(CDConnection* pConn, const char* pszUserID, ULONG ulSQLID, const char* pszParams,
                              const CMFQueryParts* pParts, bool bCheckRowCount, std::unique_ptr<CDRecordSet>* pRS,
                              int nDebug) {
  // Parts without SQL text of their own fall through to the parameter text, which then describes
  // the query in full.
  if (pParts != nullptr && pParts->HasText()) {
    // The parts must name the very query the caller decided on. Otherwise the statement run would
    // not match the id by which the caller picked this path.
    if (!pParts->HasQueryID() || pParts->GetQueryID() != ulSQLID) return QZ_INVALID_VALUE;
    return RunParts(pConn, pszUserID, *pParts, bCheckRowCount, pRS);
  }
  // One connection serves for both building and running, and the archive flag is 0, so this path
  // reads the database pConn is open on.
  return RunQuery(pConn, pConn, pszUserID, 0, ulSQLID, pszParams, bCheckRowCount, pRS, "GenerateSQL() Error(%d)\n",
                  nDebug);
}

bool ValidRSType(ULONG t) { return t == kRSFileRaw || t == kRSFileXML; }

// The six items of a forwarded records request; with a filter (kind not 0)
// the filter kind and the filter XML follow.
std::uint32_t WriteRecordsRequest(CDUMPFILE* pDump, ULONG ulSQLID, const char* pszColumns, const char* pszParams,
                                  const char* pszInfo, ULONG ulArchive, ULONG ulFilterKind, const char* pszFilter) {
  // Each step runs only while rc is 0, so the first failure skips the rest, Close included, and is
  // the code returned. The order of the items is the contract with svrMultiGetRecordsBySQLID,
  // which reads them back one by one.
  std::uint32_t rc = pDump->Open();
  if (rc == 0) rc = pDump->WriteULONG(ulSQLID);
  if (rc == 0) rc = pDump->WriteLPSBYTE(pszColumns);
  if (rc == 0) rc = pDump->WriteLPSBYTE(pszParams);
  // The raw type is asked for whatever the client wanted: SaveForwardedRecords has to open the
  // answer as a record set and write server ids into it before it saves the file in the client's
  // type.
  if (rc == 0) rc = pDump->WriteULONG(kRSFileRaw);
  if (rc == 0) rc = pDump->WriteLPSBYTE(pszInfo);
  if (rc == 0) rc = pDump->WriteULONG(ulArchive);
  // No marker tells the reader that a filter follows; it sees that the dump is not at its end
  // after the archive flag. For kind 0 nothing may therefore be written here.
  if (rc == 0 && ulFilterKind != 0) {
    rc = pDump->WriteULONG(ulFilterKind);
    if (rc == 0) rc = pDump->WriteLPSBYTE(pszFilter);
  }
  if (rc == 0) rc = pDump->Close();
  return rc;
}

// The forwarding side of a records request (GetRecordsBySQLIDAndWireTransfer),
// with the filter of a builder's list when ulFilterKind is not 0.
std::uint32_t ForwardRecords(char* pszSessionKey, char* pszUserID, char* pszClientIP, const char* szRemoteServerID,
                             ULONG bIsArchive, ULONG ulSQLID, ULONG ulRecordSetType, const char* pszRecordSetInfo,
                             const char* pszColumnInfo, const char* pszParams, ULONG ulFilterKind,
                             const char* pszFilter, char* pszFileName) {
  // Cleared before the first check, so a caller that gets an error sees an empty name and not an
  // old one.
  pszFileName[0] = '\0';
  // The login is checked before a dump file is written or another server is contacted.
  std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
  if (rc != 0) return rc;
  SERVERINFO me {}, remote {};
  if ((rc = MyServerInfo(&me)) != 0) return rc;
  if ((rc = OwnerServerInfo(szRemoteServerID, &remote, OwnerLog::kPlain)) != 0) return rc;
  // Null texts become "", since a string_view cannot be made from a null pointer and the dump
  // needs every item in its place.
  const char* columns = pszColumnInfo != nullptr ? pszColumnInfo : "";
  const char* params = pszParams != nullptr ? pszParams : "";
  const char* info = pszRecordSetInfo != nullptr ? pszRecordSetInfo : "";
  const char* filter = pszFilter != nullptr ? pszFilter : "";
  // The owner could not read them back whole: refused, never cut.
  using Item = std::tuple<const char*, std::string_view, std::size_t>;
  // The reader's buffers hold the limit plus a terminator, so 6144 bytes of parameters pass and
  // 6145 are refused before a dump is made. The name in each entry goes into the refusal, so the
  // log tells which item was too long.
  for (const auto& [name, v, max] : {Item{"column info", columns, kFwdColumnInfoMax}, Item{"parameters", params, kFwdParamMax},
                                     Item{"record-set info", info, kFwdRSInfoMax}, Item{"filter", filter, kFwdFilterMax}}) {
    if (v.size() > max) return RefuseValueTooLong(name, max, "bytes", v, v.size());
  }
  CDUMPFILE dump(1);
  // dump is a local of this function because its file is sent by name further down; it must live
  // until SaveForwardedRecords has returned.
  rc = WriteRecordsRequest(&dump, ulSQLID, columns, params, info, bIsArchive, ulFilterKind, filter);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDUMPFILE::Close() = %d\n", static_cast<int>(rc));
    return rc;
  }
  // The columns whose values are replaced by the owner's id in the answer. The list ends with a
  // null pointer, which stops the loop over it.
  static const char* const kServerColumns[] = {"svrid", "fldrsvrid", nullptr};
  return SaveForwardedRecords(szRemoteServerID, kMultiGetRecordsCommand, dump.GetDumpFileName(), remote.szServerID,
                              kServerColumns, ulRecordSetType, info, pszFileName);
}

}  // namespace

// ---- GetRecordsBySQLID ----------------------------------------------------------------

std::uint32_t CQZSFolder::GetRecordsBySQLID(char* pszSessionKey, char* pszUserID, char* pszClientIP,
                                            char* pszServerID, char* pszDestServerID, ULONG bIsArchive,
                                            int bCheckRowCount, ULONG ulSQLID, ULONG ulRecordSetType,
                                            char* pszRecordSetInfo, char* pszColumnInfo, char* pszParams,
                                            char* pszFileName) {
  // Cleared first, so early returns leave an empty name and the exception handler can tell whether
  // there is a file to remove.
  pszFileName[0] = '\0';
  try {
    if (!ValidRSType(ulRecordSetType)) {
      xERR(__FILE__, __LINE__, "RecordSetType(%c) is invalid value. (%d)\n", TypeChar(ulRecordSetType),
           QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    // The query is forwarded when a destination is named and differs from this server. With server
    // "S1", destination "S2" goes out while "S1", "" and null stay here. If pszServerID is null, a
    // named destination counts as another server.
    if (!Empty(pszDestServerID) && (pszServerID == nullptr || std::strcmp(pszDestServerID, pszServerID) != 0)) {
      const std::uint32_t rc =
          GetRecordsBySQLIDAndWireTransfer(pszSessionKey, pszUserID, pszClientIP, pszDestServerID, bIsArchive,
                                           ulSQLID, ulRecordSetType, pszRecordSetInfo, pszColumnInfo, pszParams,
                                           pszFileName);
      if (rc != 0) xERR(__FILE__, __LINE__, "GetRecordsBySQLIDAndWireTransfer() error(%d)\n", static_cast<int>(rc));
      return rc;
    }
    // An empty pipe name is a valid outcome: the query then runs on the main session although
    // bIsArchive is 1.
    char pipe[QZ_ARCHIVE_PIPE_NAME_SIZE] = "";
    std::uint32_t rc = 0;
    if (bIsArchive == 1 && (rc = GetArchivePipeName(pipe)) != 0) return rc;
    // The forwarding branch has returned by now; it does its own login check in ForwardRecords.
    if ((rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP)) != 0) {
      xERR(__FILE__, __LINE__, "CheckLoginInfo() of [%s] from [%s] = %d\n", pszUserID != nullptr ? pszUserID : "",
           pszClientIP != nullptr ? pszClientIP : "", static_cast<int>(rc));
      return rc;
    }
    // gen serves to build the statement; archive is opened only when there is a pipe to open and
    // then runs it. Both are declared before the record set, so they are destroyed after it.
    CDSessionScope gen;
    CDSessionScope archive;
    if ((rc = gen.Open()) != 0) return rc;
    CDConnection* run = gen.get();
    if (bIsArchive == 1 && pipe[0] != '\0') {
      if ((rc = archive.Open(pipe)) != 0) return rc;
      run = archive.get();
    }
    // Id 0 stands for no query and is refused before the builder is asked.
    if (ulSQLID == 0) {
      xERR(__FILE__, __LINE__, "SQLID is 0. (%d)\n", QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    std::unique_ptr<CDRecordSet> rs;
    // For a main database query both connections are the same one. For an archive the statement is
    // still built on gen and run on the archive session.
    rc = RunQuery(gen.get(), run, pszUserID, bIsArchive, ulSQLID, pszParams, bCheckRowCount != 0, &rs,
                  "GenerateSQL() = %d\n", fDebug);
    if (rc != 0) return rc;
    if (!rs) {
      // A statement without rows gives no file to send.
      xERR(__FILE__, __LINE__, "Query [%lu] returned no record set (%d)\n", static_cast<unsigned long>(ulSQLID),
           QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    // The raw format keeps the whole record set; the record-set info and column info play no part
    // in it.
    if (ulRecordSetType == kRSFileRaw) return rs->Save(pszFileName);
    const char* info = pszRecordSetInfo != nullptr ? pszRecordSetInfo : "";
    // Without a column list the short overload is used. With one, the last argument is null
    // because a flat list has no child record set to nest.
    rc = Empty(pszColumnInfo) ? rs->SaveXML(info, pszFileName, 0) : rs->SaveXML(info, pszFileName, pszColumnInfo, nullptr);
    if (rc != 0) xERR(__FILE__, __LINE__, "rs->SaveXML error(%d)\n", static_cast<int>(rc));
    return rc;
  } catch (const std::exception&) {
    xERR(__FILE__, __LINE__, "Unhandled exception = %d\n", QZ_ERROR_UNHANDLED_EXCEPTION);
    // A save that was broken off may have left a file under this name. It is deleted and the name
    // cleared, so the caller neither sends nor deletes it again.
    if (pszFileName[0] != '\0') ::unlink(pszFileName);
    pszFileName[0] = '\0';
    return QZ_ERROR_UNHANDLED_EXCEPTION;
  }
}

std::uint32_t CQZSFolder::GetRecordsBySQLIDAndWireTransfer(char* pszSessionKey, char* pszUserID, char* pszClientIP,
                                                           char* szRemoteServerID, ULONG bIsArchive, ULONG ulSQLID,
                                                           ULONG ulRecordSetType, char* pszRecordSetInfo,
                                                           char* pszColumnInfo, char* pszParams, char* pszFileName) {
  pszFileName[0] = '\0';
  try {
    // Kind 0 and a null filter keep the request to its six items, so the owner runs the query from
    // the parameter text.
    return ForwardRecords(pszSessionKey, pszUserID, pszClientIP, szRemoteServerID, bIsArchive, ulSQLID,
                          ulRecordSetType, pszRecordSetInfo, pszColumnInfo, pszParams, 0, nullptr, pszFileName);
  } catch (const std::exception&) {
    xERR(__FILE__, __LINE__, "Unhandled exception = %d\n", QZ_ERROR_UNHANDLED_EXCEPTION);
    return QZ_ERROR_UNHANDLED_EXCEPTION;
  }
}

namespace qzfolder {

// Unpacks the file carried in an answer dump and hands its name to the caller, who then has to
// delete it. The log entry shows the caller's place in the source through the location argument,
// since this helper is shared.
std::uint32_t TakeAnswerFile(const char* pszAnswer, char* pszOut, std::source_location at) {
  char extracted[QZ_TEMP_NAME_SIZE + 1] = "";
  CDUMPFILE reply(1);
  std::uint32_t rc = reply.Open(pszAnswer);
  if (rc == 0) rc = reply.ReadFile(extracted);
  if (rc != 0) {
    xERR(at.file_name(), static_cast<int>(at.line()), "CDUMPFILE::ReadFile() = %d\n", static_cast<int>(rc));
    // pszOut is not written on failure, so the caller could not delete a half-extracted file; it
    // has to go here.
    if (extracted[0] != '\0') ::unlink(extracted);
    return rc;
  }
  CopyField(pszOut, kPathWidth, extracted);
  return 0;
}

// Sends the dump to the owner, unpacks the answer, opens it as a record set, overwrites the server
// id columns and saves it in the type the client asked for. Both temporary files are removed on
// each way out; just pszOutFile stays for the caller.
std::uint32_t SaveForwardedRecords(const char* pszOwnerServerID, ULONG ulCommandID, const char* pszDumpFile,
                                   const char* pszOwnerID, const char* const* pszIDColumns, ULONG ulRSFileType,
                                   const char* pszRSInfo, char* pszOutFile, bool bRequireID) {
  DropFiles drop;
  char answer[QZ_TEMP_NAME_SIZE] = "";
  std::uint32_t rc = SendDumpFileToServer(pszOwnerServerID, ulCommandID, pszDumpFile, answer);
  // Added after the call, because the name is copied, and before rc is tested, so an answer file
  // from a failed call is removed too.
  drop.files.emplace_back(answer);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CSOAPUtil::GetMIMEPartFilePath() = %d\n", static_cast<int>(rc));
    return rc;
  }
  char extracted[QZ_TEMP_NAME_SIZE + 1] = "";
  {
    // reply is confined to this block, so it is destroyed before the extracted file is opened as a
    // record set.
    CDUMPFILE reply(1);
    rc = reply.Open(answer);
    if (rc == 0) rc = reply.ReadFile(extracted);
    drop.files.emplace_back(extracted);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CDUMPFILE::ReadFile() = %d\n", static_cast<int>(rc));
      return rc;
    }
  }
  // Declared after drop and thus destroyed before it: the record set is gone by the time the file
  // it was opened from is deleted.
  CDRecordSet rs;
  if ((rc = rs.Open(extracted)) != 0) {
    xERR(__FILE__, __LINE__, "CDRecordSet::Open() = %d\n", static_cast<int>(rc));
    return rc;
  }
  std::vector<CDField*> ids;
  CDFields* fields = rs.GetFields();
  // The columns are looked up once and the pointers reused for each row. Names the record set does
  // not have are skipped, so one list of names serves queries with different columns.
  for (const char* const* c = pszIDColumns; fields != nullptr && *c != nullptr; ++c) {
    if (CDField* f = fields->GetItem(*c); f != nullptr) ids.push_back(f);
  }
  // With bRequireID set, an answer in which no row could be tied to its server is refused; without
  // it such an answer is saved as received.
  if (bRequireID && ids.empty()) {
    xERR(__FILE__, __LINE__, "The forwarded record set has no server id column (%d)\n", QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  // An empty record set is not walked but is still saved, so the client gets a file without rows
  // and not an error.
  if (!ids.empty() && rs.GetRecordCount() > 0) {
    // The cursor must be moved for each row, as PutValue writes into the current one. Three rows
    // with both svrid and fldrsvrid make six writes.
    for (rc = rs.MoveFirst(); rc == 0 && !rs.GetEOF(); rc = rs.MoveNext()) {
      for (CDField* f : ids) {
        if ((rc = f->PutValue(pszOwnerID, 0)) != 0) break;
      }
      // The inner break leaves just the column loop. This second one is needed because MoveNext in
      // the loop header would otherwise overwrite the error in rc.
      if (rc != 0) break;
    }
    // Running off the last row may be reported as an end-of-file code, which is the normal end of
    // the walk and must not fail the request.
    if (rc != 0 && rc != QZ_DB_END_OF_FILE) return rc;
  }
  // The walk leaves the cursor behind the last row, so it is put back to the start before the
  // save.
  rs.MoveFirst();
  rc = ulRSFileType == kRSFileXML ? rs.SaveXML(pszRSInfo, pszOutFile, 0) : rs.Save(pszOutFile);
  if (rc != 0) xERR(__FILE__, __LINE__, "Save of the forwarded answer = %d\n", static_cast<int>(rc));
  return rc;
}

}  // namespace qzfolder

// ---- nested record sets -----------------------------------------------------------------

std::uint32_t CQZSFolder::ProcNestedSQLByFilter(char* lpszSessionKey, char* lpszUserID, char* lpszClientIP,
                                                ULONG /*ulRecordSetType*/, ULONG ulParentSQLID, char* lpszParentParam,
                                                char* lpszParentRecordSetInfo, char* lpszParentColumnList,
                                                char* lpszParentMappingInfo, ULONG ulChildSQLID, char* lpszChildParam,
                                                char* lpszChildRecordSetInfo, char* lpszChildColumnList,
                                                char* lpszChildMappingInfo, char* lpszFileName,
                                                const CMFQueryParts* pParentParts, const CMFQueryParts* pChildParts) {
  lpszFileName[0] = '\0';
  try {
    std::uint32_t rc = CheckUserLogInfo(lpszSessionKey, lpszUserID, lpszClientIP);
    if (rc != 0) return rc;
    CDSessionScope db;
    if ((rc = OpenDBSession(db, "OpenSession() Error(%d)\n")) != 0) return rc;
    std::unique_ptr<CDRecordSet> child, parent;
    // The child query runs without the row-count check and the parent with it. Both run on one
    // session, and an error in either ends the request before a file is written.
    rc = RunQueryOrParts(db.get(), lpszUserID, ulChildSQLID, lpszChildParam, pChildParts, false, &child, fDebug);
    if (rc != 0) return rc;
    rc = RunQueryOrParts(db.get(), lpszUserID, ulParentSQLID, lpszParentParam, pParentParts, true, &parent, fDebug);
    if (rc != 0) return rc;
    // A statement can succeed without giving a record set, so both pointers are tested before they
    // are used.
    if (!parent || !child) {
      xERR(__FILE__, __LINE__, "Execute() Error(%d)\n", QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    // ci borrows the child record set and the caller's texts. They must stay alive until SaveXML
    // has returned, which is why child keeps the ownership.
    CHILDRSINFO ci;
    ci.rs = child.get();
    ci.lpszColumnList = lpszChildColumnList;
    // This field is an array inside the struct, so the info is copied, and cut if longer; the
    // column lists are passed as pointers.
    std::snprintf(ci.szRecordSetInfo, sizeof ci.szRecordSetInfo, "%s",
                  lpszChildRecordSetInfo != nullptr ? lpszChildRecordSetInfo : "");
    ci.lpszMappingParentColumnList = lpszParentMappingInfo;
    ci.lpszMappingChildColumnList = lpszChildMappingInfo;
    const char* info = lpszParentRecordSetInfo != nullptr ? lpszParentRecordSetInfo : "";
    // The child is nested through the overload that takes a column list. With an empty parent list
    // the parent is saved alone.
    rc = Empty(lpszParentColumnList) ? parent->SaveXML(info, lpszFileName, 0)
                                     : parent->SaveXML(info, lpszFileName, lpszParentColumnList, &ci);
    if (rc != 0) xERR(__FILE__, __LINE__, "Execute() Error(%d)\n", static_cast<int>(rc));
    return rc;
  } catch (const std::exception&) {
    xERR(__FILE__, __LINE__, "Unhandled exception = %d\n", QZ_ERROR_UNHANDLED_EXCEPTION);
    return QZ_ERROR_UNHANDLED_EXCEPTION;
  }
}

// ---- 55910 ----------------------------------------------------------------------------------

namespace {

// The fields the nested query builders fill.
struct NestedQuery {
  // Zero means no query: a childID still 0 after the build marks a flat list.
  ULONG parentID = 0, childID = 0;
  // The buffers are zero-filled, so a field the builder does not write reads as an empty string.
  // They are vectors because six texts of this size would weigh on the stack.
  std::vector<char> parentColumns = std::vector<char>(QZ_NESTED_TEXT_SIZE, '\0');
  std::vector<char> parentMapping = std::vector<char>(QZ_NESTED_TEXT_SIZE, '\0');
  std::vector<char> parentParam = std::vector<char>(QZ_NESTED_TEXT_SIZE, '\0');
  std::vector<char> childColumns = std::vector<char>(QZ_NESTED_TEXT_SIZE, '\0');
  std::vector<char> childMapping = std::vector<char>(QZ_NESTED_TEXT_SIZE, '\0');
  std::vector<char> childParam = std::vector<char>(QZ_NESTED_TEXT_SIZE, '\0');
  // Callers preset this with their own server id; the builder gets it as an output and can put the
  // filter's server in its place.
  char server[QZ_NESTED_SERVERID_SIZE] = "";
};

// A builder's column list ("a.fldrid, name") as the column info of an XML
// record set ("fldrid;name"), in place.
void AsColumnInfo(std::vector<char>* text) {
  // The result is built in a separate string first, because snprintf must not read from the buffer
  // it writes to. A result longer than the buffer is cut.
  const std::string out = BuilderColumnInfo(text->data());
  std::snprintf(text->data(), text->size(), "%s", out.c_str());
}

// A list the builder made with SQL text of its own, run here: its typed
// parts made into the statement by the list run path (the builder's text
// fills the text slots, every value of the client stays bound), saved as
// the result file. Another server runs such a list from the filter itself
// (55912 with the filter after its items), never from SQL text it is sent.
std::uint32_t RunBuilderList(char* pszSessionKey, char* pszUserID, char* pszClientIP, const CMFQueryParts& parts,
                             bool bCheckRowCount, ULONG ulRSType, const char* pszInfo, const char* pszColumnInfo,
                             char* pszFileName) {
  pszFileName[0] = '\0';
  // Checked before a session is opened, since the test further down treats any type but raw as
  // XML.
  if (!ValidRSType(ulRSType)) return QZ_INVALID_VALUE;
  CDSessionScope db;
  std::uint32_t rc = OpenUserSession(db, pszSessionKey, pszUserID, pszClientIP, OpenLog::kQuiet);
  if (rc != 0) return rc;
  std::unique_ptr<CDRecordSet> rs;
  if ((rc = RunParts(db.get(), pszUserID, parts, bCheckRowCount, &rs)) != 0) return rc;
  // A statement that ran but gave no record set has nothing to save and is an error here.
  if (!rs) return QZ_INVALID_VALUE;
  if (ulRSType == kRSFileRaw) return rs->Save(pszFileName);
  return Empty(pszColumnInfo) ? rs->SaveXML(pszInfo, pszFileName, 0) : rs->SaveXML(pszInfo, pszFileName, pszColumnInfo, nullptr);
}

}  // namespace

// The request is handled in two steps: the first lambda reads and checks the values, the second
// builds and runs the query. The values are declared outside both because the second uses what the
// first has read.
std::uint32_t svrProcNestedSQLByFilter(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  ULONG kind = 0, rsType = 0;
  std::string filter;
  char parentInfo[kRSInfoWidth] = "", childInfo[kRSInfoWidth] = "";
  const std::uint32_t result = ServeCommand(
      pSocket, 1, pszClientIP, "svrProcNestedSQLByFilter", "NRProcNestedSQLByFilter",
      [&](CFldrRequest& r) -> std::uint32_t {
        // The values are taken in the order they are read here: the kind, then the filter text,
        // then the three items.
        std::uint32_t rc = r.Num("FilterKind", &kind);
        if (rc == 0) {
          rc = r.WholeText(&filter);
        }
        if (rc == 0) rc = r.Items({NumItem("RecordSetType", &rsType), TextItem("ParentRecordSetInfo", parentInfo),
                                   TextItem("ChildRecordSetInfo", childInfo)});
        // The second step relies on this test: it treats every kind that is not FKIND_FOLDERS as a
        // process definition filter.
        if (rc == 0 && kind != FKIND_FOLDERS && kind != FKIND_GET_PROC_DEF) {
          xERR(__FILE__, __LINE__, "FilterKind(%lu) is invalid value. (%d)\n", static_cast<unsigned long>(kind),
               QZ_INVALID_VALUE);
          rc = QZ_INVALID_VALUE;
        }
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        char file[kPathWidth] = "";
        NestedQuery q;
        // Preset to this server, so a filter that names no server is run here.
        CopyField(q.server, sizeof q.server, pszServerID);
        std::uint32_t rc = 0;
        // Runs the query here or on the filter's server.
        CMFQueryParts parentParts, childParts;
        auto plain = [&](ULONG id, bool rowCheck) {
          // The builder's column list is converted once, before the ways part, so the local run,
          // the forwarded request and GetRecordsBySQLID get the same form. Calling plain twice
          // would convert it twice.
          AsColumnInfo(&q.parentColumns);
          // An empty server name means here, just as the id of this server does.
          const bool here = q.server[0] == '\0' || std::strcmp(q.server, pszServerID) == 0;
          if (here && parentParts.HasText()) {
            return RunBuilderList(r.szSessionKey, r.szUserID, pszClientIP, parentParts, rowCheck, rsType, parentInfo,
                                  q.parentColumns.data(), file);
          }
          if (parentParts.HasText()) {
            // The owner makes the statement from the filter with its own
            // builder: the filter travels after the request's items, and
            // the parameter text item stays empty (no SQL text travels).
            return ForwardRecords(r.szSessionKey, r.szUserID, pszClientIP, q.server, 0, id, rsType, parentInfo,
                                  q.parentColumns.data(), "", kind, filter.c_str(), file);
          }
          // A query without SQL text takes the ordinary way. GetRecordsBySQLID compares q.server
          // with pszServerID itself and forwards if they differ, so no separate remote branch is
          // needed.
          return f.GetRecordsBySQLID(r.szSessionKey, r.szUserID, pszClientIP, pszServerID, q.server, 0,
                                     rowCheck ? 1 : 0, id, rsType, parentInfo, q.parentColumns.data(),
                                     q.parentParam.data(), file);
        };
        auto nested = [&]() {
          // The mapping lists name columns too and must get the same form as the column lists, or
          // the names would no longer match those of the record sets.
          for (std::vector<char>* t : {&q.parentColumns, &q.parentMapping, &q.childColumns, &q.childMapping}) {
            AsColumnInfo(t);
          }
          return f.ProcNestedSQLByFilter(r.szSessionKey, r.szUserID, pszClientIP, rsType, q.parentID,
                                         q.parentParam.data(), parentInfo, q.parentColumns.data(),
                                         q.parentMapping.data(), q.childID, q.childParam.data(), childInfo,
                                         q.childColumns.data(), q.childMapping.data(), file, &parentParts,
                                         &childParts);
        };
        if (kind == FKIND_FOLDERS) {
          if (filter.empty()) {
            // No builder runs for an empty filter, so the parts and the column list stay empty.
            // Clearing the server keeps the query on this server.
            q.server[0] = '\0';
            rc = plain(kAllFoldersQuery, false);
          } else {
            rc = CMFQuery::MakeFolderQuery(filter.c_str(), &q.parentID, q.parentColumns.data(), q.parentMapping.data(),
                                           q.parentParam.data(), q.server, &q.childID, q.childColumns.data(),
                                           q.childMapping.data(), q.childParam.data(), &parentParts, &childParts);
            if (rc != 0) {
              xERR(__FILE__, __LINE__, "CMFQuery::MakeFolderQuery() = %d\n", static_cast<int>(rc));
            } else if (q.parentID == kFolderTreeQuery) {
              // The folder tree is not a statement to run by id, so it goes to the folder
              // functions; they too are chosen by whether the filter's server is this one.
              if (q.server[0] != '\0' && std::strcmp(q.server, pszServerID) != 0) {
                rc = f.GetFoldersByWireTransfer(r.szSessionKey, r.szUserID, pszClientIP, q.server,
                                                q.parentParam.data(), q.parentColumns.data(), rsType, parentInfo,
                                                file);
              } else {
                rc = f.GetFolders(r.szSessionKey, pszServerID, r.szUserID, pszClientIP, q.parentParam.data(),
                                  q.parentColumns.data(), rsType, parentInfo, file, false);
              }
            } else if (IsPlainFolderList(q.parentID)) {
              // These ids are single lists although the folder builder can also make nested
              // queries, so they are told apart by id and not by childID.
              rc = plain(q.parentID, false);
            } else {
              rc = nested();
            }
          }
        } else {
          if (filter.empty()) {
            // Unlike folders, process definitions have no list of everything to fall back on, so
            // an empty filter is an error.
            rc = QZ_ERROR_INVALID_FILTERXML;
          } else {
            rc = CMFQuery::MakeProcessDefinitionNestedQuery(
                filter.c_str(), &q.parentID, q.parentColumns.data(), q.parentMapping.data(), q.parentParam.data(),
                q.server, &q.childID, q.childColumns.data(), q.childMapping.data(), q.childParam.data(), &parentParts,
                &childParts);
            if (rc != 0) {
              xERR(__FILE__, __LINE__, "CMFQuery::MakeProcessDefinitionNestedQuery() = %d\n", static_cast<int>(rc));
            } else if (q.parentID == 0) {
              // The build can succeed without choosing a query. This is reported as its own error,
              // before id 0 reaches the run.
              rc = QZ_NO_PARENT_QUERY;
            } else if (q.childID == 0) {
              // Here a missing child query is what makes the list flat. It is run with the
              // row-count check, which the folder lists above leave off.
              rc = plain(q.parentID, true);
            } else {
              rc = nested();
            }
          }
        }
        // Tracked before rc is tested, so the request knows of the file on the error path as well.
        r.Track(file);
        // A run that reports success but leaves no file name would give an answer without data, so
        // it is turned into an error.
        if (rc == 0 && file[0] == '\0') rc = QZ_CANNOT_CREATE_FILE;
        if (rc != 0) {
          xERR(__FILE__, __LINE__, "%s, svrProcNestedSQLByFilter(%s) = %d\n", "svrProcNestedSQLByFilter",
               pszClientIP != nullptr ? pszClientIP : "", static_cast<int>(rc));
          return r.Fail(rc, "");
        }
        return r.Answer(0, "Y", nullptr, {{'C', file}});
      });
  return result;
}

// ---- 55912 ----------------------------------------------------------------------------------

namespace {

// The owning side of a forwarded builder's list: the filter made into the
// query by this server's builder, which must name this server and choose
// the forwarded query id as a flat list; run with the row-count check on
// the main database. 1225 for anything else; the builder's codes.
std::uint32_t RunForwardedFilter(CFldrRequest& r, CQZSFolder& f, char* pszServerID, char* pszClientIP, ULONG ulKind,
                                 const char* pszFilter, ULONG ulSQLID, ULONG ulArchive, ULONG ulRSType,
                                 const char* pszInfo, const char* pszColumns, char* pszFileName) {
  // The filter path runs on the main database only, so a request that asks for an archive is
  // refused and not answered with other data.
  if (ulArchive != 0) {
    xERR(__FILE__, __LINE__, "A forwarded filter reads no archive (%d)\n", QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  NestedQuery q;
  // Preset like on the sending side, so a filter without a server counts as one for this server in
  // the comparison below.
  CopyField(q.server, sizeof q.server, pszServerID);
  CMFQueryParts parts, childParts;
  std::uint32_t rc =
      ulKind == FKIND_FOLDERS
          ? CMFQuery::MakeFolderQuery(pszFilter, &q.parentID, q.parentColumns.data(), q.parentMapping.data(),
                                      q.parentParam.data(), q.server, &q.childID, q.childColumns.data(),
                                      q.childMapping.data(), q.childParam.data(), &parts, &childParts)
          : CMFQuery::MakeProcessDefinitionNestedQuery(pszFilter, &q.parentID, q.parentColumns.data(),
                                                       q.parentMapping.data(), q.parentParam.data(), q.server,
                                                       &q.childID, q.childColumns.data(), q.childMapping.data(),
                                                       q.childParam.data(), &parts, &childParts);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "The forwarded filter = %d\n", static_cast<int>(rc));
    return rc;
  }
  // The filter must lead to the same query the sender named. If 1122 was forwarded, a build with
  // parent 1122, no child and this server passes; one that gives 1124, has a child query or names
  // another server is refused. The id that was checked against the permitted list is thus the one
  // that runs.
  if (q.parentID != ulSQLID || q.childID != 0 || !parts.HasQueryID() || std::strcmp(q.server, pszServerID) != 0) {
    xERR(__FILE__, __LINE__, "The forwarded filter makes query [%lu] of [%s], not [%lu] of this server (%d)\n",
         static_cast<unsigned long>(q.parentID), q.server, static_cast<unsigned long>(ulSQLID), QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  // The casts are there because GetRecordsBySQLID takes plain char pointers.
  char* info = const_cast<char*>(pszInfo);
  char* columns = const_cast<char*>(pszColumns);
  if (parts.HasText()) {
    return RunBuilderList(r.szSessionKey, r.szUserID, pszClientIP, parts, true, ulRSType, info, columns, pszFileName);
  }
  // The destination is null, so the query runs here and cannot be forwarded a second time. The
  // parameter text is the one this server's builder just made.
  return f.GetRecordsBySQLID(r.szSessionKey, r.szUserID, pszClientIP, pszServerID, nullptr, 0, 1, ulSQLID, ulRSType,
                             info, columns, q.parentParam.data(), pszFileName);
}

}  // namespace

std::uint32_t svrMultiGetRecordsBySQLID(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  char target[kIdWidth] = "";
  ULONG id = 0, rsType = 0, archive = 0, filterKind = 0;
  // One byte more than the sender's limits, for the terminator. The sender refuses longer texts,
  // so whatever it lets through fits.
  std::vector<char> columns(kFwdColumnInfoMax + 1, '\0'), params(kFwdParamMax + 1, '\0'),
      info(kFwdRSInfoMax + 1, '\0');
  std::vector<char> filter;
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrMultiGetRecordsBySQLID", "svrMultiGetRecordsBySQLID",
      [&](CFldrRequest& r) -> std::uint32_t {
        char path[kPathWidth] = "";
        // Fills target and the path of the dump; the items below are read from that file, which is
        // deleted once they are read, whether or not that worked.
        std::uint32_t rc = r.PeerDump(target, sizeof target, path);
        if (rc == 0) {
          CDUMPFILE dump(1);
          rc = dump.Open(path);
          // The reads mirror WriteRecordsRequest item by item. An item added or moved there has to
          // be added or moved here too.
          if (rc == 0) rc = dump.ReadULONG(&id);
          if (rc == 0) rc = dump.ReadLPSBYTE(columns.data(), static_cast<ULONG>(columns.size()));
          if (rc == 0) rc = dump.ReadLPSBYTE(params.data(), static_cast<ULONG>(params.size()));
          if (rc == 0) rc = dump.ReadULONG(&rsType);
          if (rc == 0) rc = dump.ReadLPSBYTE(info.data(), static_cast<ULONG>(info.size()));
          if (rc == 0) rc = dump.ReadULONG(&archive);
          // Data left after the sixth item means a filter was sent. A request that ends here keeps
          // filterKind at 0, by which the second step chooses its way.
          if (rc == 0 && !dump.AtEnd()) {
            // A builder's list: its filter kind and filter, then nothing.
            filter.assign(kFwdFilterMax + 1, '\0');
            rc = dump.ReadULONG(&filterKind);
            if (rc == 0) rc = dump.ReadLPSBYTE(filter.data(), static_cast<ULONG>(filter.size()));
            // A filter must be of one of the two kinds the builders know and be the last thing in
            // the dump. Trailing data is refused, so a request in another layout is not half
            // understood.
            if (rc == 0 && (!dump.AtEnd() || (filterKind != FKIND_FOLDERS && filterKind != FKIND_GET_PROC_DEF))) {
              rc = QZ_INVALID_VALUE;
            }
          }
          if (rc != 0) xERR(__FILE__, __LINE__, "CDUMPFILE::Read() = %d\n", static_cast<int>(rc));
        }
        ::unlink(path);
        if (rc != 0) {
          xERR(__FILE__, __LINE__, "svrMultiGetRecordsBySQLID() from [%s] = %d\n",
               pszClientIP != nullptr ? pszClientIP : "", static_cast<int>(rc));
        }
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        // A fellow server may name only the ids a client may run.
        if (std::find(std::begin(qzq::kClientRunnable), std::end(qzq::kClientRunnable), id) ==
            std::end(qzq::kClientRunnable)) {
          // This test comes before either way of running the query, so it covers requests with a
          // filter and those with parameter text.
          xERR(__FILE__, __LINE__, "Forwarded query [%lu] is not one a client may run = %d\n",
               static_cast<unsigned long>(id), QZ_UNAUTHORIZED_ACCESS);
          return r.Fail(QZ_UNAUTHORIZED_ACCESS, "");
        }
        char file[kPathWidth] = "";
        std::uint32_t rc = 0;
        // filterKind is not 0 only if the first step found a filter and accepted its kind.
        if (filterKind != 0) {
          // The statement comes from this server's builder; the parameter
          // text of the request is not used.
          rc = RunForwardedFilter(r, f, pszServerID, pszClientIP, filterKind, filter.data(), id, archive, rsType,
                                  info.data(), columns.data(), file);
        } else {
          std::string text = params.data();
          if (id == 1053 || id == 1006) {
            // The first value is the server whose rows are read: this one.
            const std::size_t end = text.find('\v');
            // The server value is replaced whatever the sender put there. On server "S2",
            // "S9\vabc" becomes "S2\vabc"; a text without a separator is replaced whole, and an
            // empty one becomes "S2".
            text.replace(0, end == std::string::npos ? text.size() : end, pszServerID);
          }
          // GetRecordsBySQLID takes a writable char pointer, so the text is copied into a buffer
          // with its own terminator.
          std::vector<char> param(text.begin(), text.end());
          param.push_back('\0');
          // The null destination keeps the query on this server. The archive flag comes from the
          // request, and the row-count check is on whatever the sender's caller had chosen.
          rc = f.GetRecordsBySQLID(r.szSessionKey, r.szUserID, pszClientIP, pszServerID, nullptr, archive, 1, id,
                                   rsType, info.data(), columns.data(), param.data(), file);
        }
        // Tracked before the error test, so a file left by a failed run is known to the request
        // too.
        r.Track(file);
        if (rc != 0) return r.Fail(rc, "");
        // The file goes back inside a dump, which is the form SaveForwardedRecords unpacks with
        // ReadFile on the asking server.
        return r.AnswerInDump(file);
      });
}
