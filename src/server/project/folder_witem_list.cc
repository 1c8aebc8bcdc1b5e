// Work-item lists of the folder service: the operations behind 55402 (by a
// catalogue query or by work-item type), 55420 (the owning server's side of
// a forwarded list) and 55605 (the paged list and its total count).
//
// Every statement is made from the list builder's typed parts by the list
// run path (list_run.h): the builder's own SQL text fills the text slots,
// every value a client gave stays a bound value, and client SQL (USERQUERY,
// the SQL key of a paged list) runs as one read-only SELECT under the
// search role, which sees only the rows of the member's folders.
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzhost.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzutcdatetime.h"
#include "server/coreservice/dbproc_exec.h"
#include "server/dbo/db_command.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/folder/folder_frame.h"
#include "server/folder/folder_rows.h"
#include "server/folder/qzsfolder.h"
#include "server/project/folder_witem.h"
#include "server/query/access_check.h"
#include "server/query/db_config.h"
#include "server/query/list_run.h"
#include "server/query/mf_query_parts.h"
#include "server/query/search_run.h"
#include "server/support/forward_dump_file.h"
#include "server/support/page_info.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery.h"
#include "server/support/server_info.h"
#include "server/support/settings.h"

using namespace qzfolder;

namespace {

// Makes work-item list statements and either runs them and saves the rows to a raw or XML file, or
// hands them to a pager. The list operations check the session before they open a database, make a
// QZSearchStatement from typed parts, adjust its text and flags, and only then run it. A list
// owned by another server goes there as a dump file, and the same by-id operation runs it on that
// side from rebuilt value parts. The instance session makes the statement and serves the access
// tests, while an optional archive session reads the rows. Failures come back as codes, standard
// exceptions included.
bool Empty(const char* s) { return s == nullptr || s[0] == '\0'; }
const char* Nz(const char* s) { return s != nullptr ? s : ""; }

// The values of a parameter text (character 11 between them).
std::vector<std::string> SplitValues(const char* pszParams) {
  // One separator more means one value more, and empty values are kept: a, separator, separator, b
  // gives a, an empty value and b. Null or empty input gives no values at all, not one empty
  // value.
  std::vector<std::string> out;
  if (Empty(pszParams)) return out;
  const std::string all = pszParams;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = all.find('\v', start);
    // substr takes a length, so the start is subtracted from the found position; without a further
    // separator it takes the rest of the text.
    out.push_back(all.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return out;
}

// Value parts of a query id: every value bound (the owner's side of a
// forwarded list).
void ValueParts(ULONG ulSQLID, const char* pszParams, CMFQueryParts* pParts) {
  CMFQueryWriter w(pParts);
  // An empty value is written like the others, so the values after it keep their position.
  for (const std::string& v : SplitValues(pszParams)) w.Value(v);
  w.SetQueryID(ulSQLID);
}

// The parts' values joined: the work item's key for the participant test.
std::string JoinedValues(const CMFQueryParts& parts) {
  std::string out;
  // A flag, not a test for empty output, decides on the separator. An empty first value followed
  // by W5 therefore gives a separator and W5, and the key keeps its number of values.
  bool first = true;
  for (const auto& p : parts.GetParts()) {
    if (p.kind != CMFQueryParts::Kind::kValue) continue;
    out += (first ? "" : "\v") + p.text;
    first = false;
  }
  return out;
}

// The replacement changes a character buffer in place, so the text is copied out with an ending
// zero and read back up to the first zero. It needs the finished statement text and must be done
// before the run.
void Correspondence(std::string* sql) {
  std::vector<char> buf(sql->begin(), sql->end());
  buf.push_back('\0');
  ReplaceCorrespondenceQuery(buf.data());
  *sql = buf.data();
}

// Any type other than XML is saved raw, so callers must refuse unknown types first. Null info
// becomes an empty text, and an empty column list selects the XML form without columns. Callers
// treat pszFile as possibly set even when the save fails.
std::uint32_t SaveRows(CDRecordSet* rs, ULONG ulRSType, const char* pszInfo, const char* pszColumns, char* pszFile) {
  if (ulRSType == kRSFileXML) {
    const std::uint32_t rc = Empty(pszColumns) ? rs->SaveXML(Nz(pszInfo), pszFile, 0)
                                               : rs->SaveXML(Nz(pszInfo), pszFile, pszColumns, nullptr);
    if (rc != 0) xERR(__FILE__, __LINE__, "CDRecordSet::SaveXML() = %d\n", static_cast<int>(rc));
    return rc;
  }
  const std::uint32_t rc = rs->Save(pszFile);
  if (rc != 0) xERR(__FILE__, __LINE__, "CDRecordSet::Save() = %d\n", static_cast<int>(rc));
  return rc;
}

// Returns a string of its own because the formatted text comes from a temporary time object that
// is gone after this statement.
std::string NowUTC() { return static_cast<const char*>(CUTCOleDateTime(time(nullptr)).FormatUTC()); }

// A timed step of the paged list by type (only with performance logging
// on): the step's time since the previous line, or the operation's start.
void StepLine(const char* szStep, struct timeval* pLast) {
  // The last time is moved to now at the end, so each line shows its own step alone: calls 30 ms
  // and 50 ms after the start report 30 ms and then 20 ms.
  struct timeval now {};
  gettimeofday(&now, nullptr);
  char when[kDateTimeTextSize] = "";
  char elapsed[32];
  LOGPerformance("DBG2 %lu %s [%-35s] Elapsed Time => %s sec.\n", static_cast<unsigned long>(getpid()),
                 GetDateTime(when, 0), szStep, GetElapsedTimeText(*pLast, now, elapsed));
  *pLast = now;
}

// Copies the text with its ending zero into VyMalloc memory, so the record's owner can release it
// with VyFree. Null means no memory; the caller has to test for it.
char* VyCopy(const std::string& s) {
  char* p = static_cast<char*>(VyMalloc(static_cast<ULONG>(s.size() + 1)));
  if (p != nullptr) std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

// The statement into the pagination record and the paged run (or the
// count) of the DB-procedure service's pager, whose page files belong to
// this session (60714 reads the later pages).
std::uint32_t RunPaged(char* pszSessionKey, char* pszUserID, char* pszClientIP, ULONG bTotalCount, ULONG ulMaxRows,
                       bool bCheckRowCount, ULONG bIsArchive, const QZSearchStatement& st, PAGINATIONINFO* p,
                       ULONG* pulTotalCount) {
  // The record may arrive with texts already set. They are released before the final statement and
  // values take their place.
  VyFree(p->pszSqlStmt);
  VyFree(p->pszParam);
  p->pszSqlStmt = VyCopy(st.sql);
  // The lengths count characters without the ending zero that VyCopy adds.
  p->ulSqlStmtLen = static_cast<ULONG>(st.sql.size());
  p->pszParam = VyCopy(st.params);
  p->ulParamLen = static_cast<ULONG>(st.params.size());
  // If one copy fails, the other stays in the record and is freed by the record's owner. The
  // caller's total is not written in this case.
  if (p->pszSqlStmt == nullptr || p->pszParam == nullptr) return QZ_INSUFFICIENT_MEMORY;
  // The total goes through a local, so the caller may pass null for it. After a failed pager run
  // the caller still gets a value, 0 unless the pager set another.
  ULONG total = 0;
  const std::uint32_t rc =
      DBProcSvrSetPagination(pszSessionKey, pszUserID, pszClientIP, bTotalCount, ulMaxRows, bCheckRowCount,
                             st.bReservedWord, st.bClientSQL, bIsArchive, 'I', p, &total, st.scope);
  if (pulTotalCount != nullptr) *pulTotalCount = total;
  // The statement text is released here and its pointer nulled, so the record's owner does not
  // free it again. The values stay in the record.
  VyFree(p->pszSqlStmt);
  p->pszSqlStmt = nullptr;
  p->ulSqlStmtLen = 0;
  return rc;
}

}  // namespace

// ---- by query id ------------------------------------------------------------------------

std::uint32_t CQZSFolder::GetWorkitemsBySQLID(char* pszSessionKey, char* pszUserID, char* pszClientIP,
                                              char* pszServerID, char* pszDestServerID, ULONG bIsArchive,
                                              ULONG ulSQLID, ULONG ulRecordSetType, char* pszRecordSetInfo,
                                              char* pszColumnInfo, char* pszParams, char* pszFileName,
                                              const CMFQueryParts* pParts, const char* pszAskingUserID) {
  // Emptied first, so that later exits and the exception handler can tell from the path whether a
  // file may exist.
  pszFileName[0] = '\0';
  try {
    // This also covers the type read from a fellow server's dump, which its handler passes on
    // without a test.
    if (ulRecordSetType != kRSFileRaw && ulRecordSetType != kRSFileXML) {
      xERR(__FILE__, __LINE__, "RecordSetType(%c) is invalid value. (%d)\n", TypeChar(ulRecordSetType),
           QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    // A list is forwarded only when the destination is not empty and differs from this server's
    // id. The owner's handler passes null and so stays local. The transfer makes its own session
    // check, which is why none precedes it here.
    if (!Empty(pszDestServerID) && (pszServerID == nullptr || std::strcmp(pszDestServerID, pszServerID) != 0)) {
      // Only values travel to the owner: a list with text of the builder
      // is not one a fellow server runs.
      if (pParts != nullptr && pParts->HasText()) {
        xERR(__FILE__, __LINE__, "Query [%lu] cannot be forwarded (%d)\n", static_cast<unsigned long>(ulSQLID),
             QZ_INVALID_VALUE);
        return QZ_INVALID_VALUE;
      }
      const std::uint32_t rc =
          GetWorkitemsBySQLIDAndWireTransfer(pszSessionKey, pszUserID, pszClientIP, pszDestServerID, bIsArchive,
                                             ulSQLID, ulRecordSetType, pszRecordSetInfo, pszColumnInfo, pszParams,
                                             pszFileName);
      if (rc != 0) xERR(__FILE__, __LINE__, "GetWorkitemsBySQLIDAndWireTransfer() = %d\n", static_cast<int>(rc));
      return rc;
    }
    char pipe[QZ_ARCHIVE_PIPE_NAME_SIZE] = "";
    std::uint32_t rc = 0;
    // The name is looked up only when the flag is exactly 1. If the lookup succeeds but gives an
    // empty name, the list runs on the instance database.
    if (bIsArchive == 1 && (rc = GetArchivePipeName(pipe)) != 0) return rc;
    if ((rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP)) != 0) return rc;
    // Declared before the record set, so the set is destroyed first and both sessions outlive the
    // rows read through them.
    CDSessionScope pub, archive;
    if ((rc = OpenDBSession(pub, "OpenSession() = %d\n")) != 0) return rc;
    // pub remains the session that makes the statement and tests participation; run is the one
    // that reads the rows and changes only when an archive is opened.
    CDConnection* run = pub.get();
    if (bIsArchive == 1 && pipe[0] != '\0') {
      if ((rc = archive.Open(pipe)) != 0) {
        xERR(__FILE__, __LINE__, "OpenSession(%s) = %d\n", pipe, static_cast<int>(rc));
        return rc;
      }
      run = archive.get();
    }
    // Id 0 marks a list by work-item type, which GetWorkitemsByEachType runs.
    if (ulSQLID == 0) {
      xERR(__FILE__, __LINE__, "SQLID is 0 = %d\n", QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    // Must stay in scope to the end: when the caller gave no parts, pParts points here, and the
    // participant test reads it again after the run.
    CMFQueryParts own;
    if (pParts == nullptr) {
      ValueParts(ulSQLID, pszParams, &own);
      pParts = &own;
    }
    // A forwarded list names the member who asked, and the access tests below use that member in
    // place of the session's user. The statement itself is still made for pszUserID.
    const char* asker = Empty(pszAskingUserID) ? pszUserID : pszAskingUserID;
    QZSearchStatement st;
    if ((rc = MakeListStatement(pub.get(), pszUserID, bIsArchive, *pParts, &st)) != 0) {
      xERR(__FILE__, __LINE__, "MakeListStatement(%lu) = %d\n", static_cast<unsigned long>(ulSQLID),
           static_cast<int>(rc));
      return rc;
    }
    // This set of queries differs from the next one: 50082 gets only the flag, 50112 only the text
    // replacement, and 50111 and 50119 get both.
    if (ulSQLID == kQueryWitemsOfMember || ulSQLID == kQueryWitemByID || ulSQLID == kQueryWitemsByType) {
      st.bReservedWord = true;
    }
    if (ulSQLID == kQueryWitemsByType || ulSQLID == kQueryWitemsByTypeSorted || ulSQLID == kQueryWitemByID) {
      Correspondence(&st.sql);
    }
    // Set for each list by id; the builder's own row-check value reaches only the paged
    // operations.
    st.bCheckRowCount = true;
    CDRecordSet* raw = nullptr;
    rc = RunSearchStatement(run, st, &raw);
    // Ownership is taken before rc is tested, so a set handed back together with an error is freed
    // too.
    std::unique_ptr<CDRecordSet> rs(raw);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "Execute(%lu) = %d\n", static_cast<unsigned long>(ulSQLID), static_cast<int>(rc));
      return rc;
    }
    // Protects the uses of rs below: a run that reports success but gives no set ends as an error.
    if (!rs) return QZ_INVALID_VALUE;
    // The single work item is tested after its row is read, because CheckAccessAuthofWitem needs
    // the record set. No file has been written at this point, so a refusal gives the caller no
    // rows.
    if (ulSQLID == kQueryWitemByID) {
      const std::string key = JoinedValues(*pParts);
      std::uint32_t participant = 0;
      // Participation is read on the instance session even when the row came from an archive. A
      // participant or designator needs no further test.
      if ((rc = isParticipant(pub.get(), asker, key.c_str(), &participant)) != 0) {
        xERR(__FILE__, __LINE__, "isParticipant() = %d\n", static_cast<int>(rc));
        return rc;
      }
      if (participant != 0) {
        if (fDebug != 0) {
          xDBG(1, __FILE__, __LINE__,
               "User [%s] has access to work item [%s] (as a participant or one of the designators).\n", asker,
               key.c_str());
        }
      } else {
        if (fDebug != 0) {
          xDBG(1, __FILE__, __LINE__,
               "User [%s] does not have access to work item [%s] (not a participant, nor one of the designators).\n",
               asker, key.c_str());
        }
        // Anyone else must pass this test. It gets the instance session as well as the one that
        // holds the rows, and a nonzero result ends the list before the save.
        if ((rc = CheckAccessAuthofWitem(pub.get(), run, rs.get(), pszServerID, asker, bIsArchive, key.c_str(),
                                         nullptr)) != 0) {
          xERR(__FILE__, __LINE__, "CheckAccessAuthofWitem() = %d\n", static_cast<int>(rc));
          return rc;
        }
      }
      // The access test may have moved the position in the set; without going back, the saved file
      // could miss the row.
      rs->MoveFirst();
    }
    rc = SaveRows(rs.get(), ulRecordSetType, pszRecordSetInfo, pszColumnInfo, pszFileName);
    // A failed save can leave part of a file. It is removed and the path cleared, so the caller
    // does not take it for a result.
    if (rc != 0 && pszFileName[0] != '\0') {
      ::unlink(pszFileName);
      pszFileName[0] = '\0';
    }
    return rc;
  } catch (const std::exception&) {
    xERR(__FILE__, __LINE__, "Unhandled exception = %d\n", QZ_ERROR_UNHANDLED_EXCEPTION);
    if (pszFileName[0] != '\0') ::unlink(pszFileName);
    pszFileName[0] = '\0';
    return QZ_ERROR_UNHANDLED_EXCEPTION;
  }
}

// Runs a list on its owning server: checks the session, looks up the owner, writes the query into
// a dump file and lets SaveForwardedRecords send it as command 55420 and fill pszFileName. Only
// the id, the values and the plain settings travel; the owner makes the statement itself.
std::uint32_t CQZSFolder::GetWorkitemsBySQLIDAndWireTransfer(char* pszSessionKey, char* pszUserID,
                                                             char* pszClientIP, char* pszOwnerServerID,
                                                             ULONG bIsArchive, ULONG ulSQLID, ULONG ulRecordSetType,
                                                             char* pszRecordSetInfo, char* pszColumnInfo,
                                                             char* pszParams, char* pszFileName) {
  pszFileName[0] = '\0';
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    SERVERINFO me {}, owner {};
    if ((rc = MyServerInfo(&me)) != 0) return rc;
    if ((rc = OwnerServerInfo(pszOwnerServerID, &owner, OwnerLog::kPlain)) != 0) return rc;
    const char* columns = Nz(pszColumnInfo);
    const char* params = Nz(pszParams);
    const char* info = Nz(pszRecordSetInfo);
    // The limits are the reader's buffer sizes less the ending zero: 6144 characters of values
    // pass, 6145 are refused before a dump file is opened.
    if (std::strlen(columns) > kWitemFwdColumnInfoMax || std::strlen(params) > kWitemFwdParamMax ||
        std::strlen(info) > kWitemFwdRSInfoMax) {
      // The owner could not read them back whole: refused, never cut.
      xERR(__FILE__, __LINE__, "A forwarded item is longer than its field (%d)\n", QZ_NET_DATA_TOO_LONG);
      return QZ_NET_DATA_TOO_LONG;
    }
    CDUMPFILE dump(1);
    rc = dump.Open();
    if (rc == 0) rc = WriteWitemListDump(&dump, ulSQLID, columns, params, info, bIsArchive, Nz(pszUserID));
    // Closed before its name is passed on, so that the sender finds a complete file.
    if (rc == 0) rc = dump.Close();
    // One test serves the whole chain: rc holds the first failure of the open, the writes or the
    // close.
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CDUMPFILE::Close() = %d\n", static_cast<int>(rc));
      return rc;
    }
    // The closing null marks the end of the list, since no count is passed with it.
    static const char* const kServerColumns[] = {"svrid", "actdefsvrid", "presvrid", "subsvrid", nullptr};
    return SaveForwardedRecords(pszOwnerServerID, kMultiGetWorkitemsCommand, dump.GetDumpFileName(),
                                owner.szServerID, kServerColumns, ulRecordSetType, info, pszFileName);
  } catch (const std::exception&) {
    xERR(__FILE__, __LINE__, "Unhandled exception = %d\n", QZ_ERROR_UNHANDLED_EXCEPTION);
    return QZ_ERROR_UNHANDLED_EXCEPTION;
  }
}

namespace qzfolder {

// Order is what identifies an item: svrMultiGetWorkitems reads the seven back in this sequence, so
// a change here needs the same change there. A write runs only if the one before it succeeded, and
// rc is the first error. The caller opens and closes the dump.
std::uint32_t WriteWitemListDump(CDUMPFILE* pDump, ULONG ulSQLID, const char* pszColumns, const char* pszParams,
                                 const char* pszRSInfo, ULONG bIsArchive, const char* pszAskingUserID) {
  std::uint32_t rc = pDump->WriteULONG(ulSQLID);
  if (rc == 0) rc = pDump->WriteLPSBYTE(pszColumns);
  if (rc == 0) rc = pDump->WriteLPSBYTE(pszParams);
  // The owner always answers a RAW file; this side writes the XML form.
  if (rc == 0) rc = pDump->WriteULONG(kRSFileRaw);
  if (rc == 0) rc = pDump->WriteLPSBYTE(pszRSInfo);
  if (rc == 0) rc = pDump->WriteULONG(bIsArchive);
  if (rc == 0) rc = pDump->WriteLPSBYTE(pszAskingUserID);
  return rc;
}

}  // namespace qzfolder

// ---- by work-item type ------------------------------------------------------------------

std::uint32_t CQZSFolder::MakeSubQueryForGetWorkitems(ULONG ulTemplateID, const std::vector<std::string>& values,
                                                      const CMFQueryParts& parts, const char* pszSortKey,
                                                      QZSearchStatement* pStatement) {
  // Parts that are missing or join to an empty text carry no condition for the template, so the
  // filter is refused before the catalogue is read.
  if (parts.GetParts().empty() || parts.Joined().empty()) {
    xERR(__FILE__, __LINE__, "No additional info\n");
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_ERROR_INVALID_FILTERXML, "QZ_ERROR_INVALID_FILTERXML");
    return QZ_ERROR_INVALID_FILTERXML;
  }
  // Kept in scope while the template text is in use, since the pointer comes from this object.
  CQZQuery catalogue;
  const char* text = catalogue.GetQuery(ulTemplateID);
  if (text == nullptr) return QZ_NOT_DEFINED_QUERY;
  // Two sources go in separately: the callers' values, which are user, time and user again, and
  // the parts that hold the filter's condition.
  std::uint32_t rc = MakeListStatementFromTemplate(text, parts, values, pStatement);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "MakeListStatementFromTemplate(%lu) = %d\n", static_cast<unsigned long>(ulTemplateID),
         static_cast<int>(rc));
    return rc;
  }
  // The sort key is a list of column names the builder checked.
  if (!Empty(pszSortKey)) pStatement->sql += std::string(" Order By ") + pszSortKey;
  return 0;
}

namespace {

// The process the key variables select (sp_get_witem_info), 0 when none.
std::uint32_t FindProcessByKeys(CDConnection* pConn, const char* pszServerID, const char* pszUserID,
                                const char* pszKeyList, std::int32_t* plProcID) {
  *plProcID = 0;
  // Only one empty piece is dropped, so a last pair with an empty value survives: name A without a
  // value splits into A, empty and empty, and ends as one pair.
  std::vector<std::string> items = SplitValues(pszKeyList);
  // Each name and value is ended by character 11: the last piece is empty.
  if (!items.empty() && items.back().empty()) items.pop_back();
  // An odd count means a name without its value. The procedure has a fixed set of parameters with
  // room for ten pairs, so 20 items pass and 22 are refused.
  if (items.size() % 2 != 0 || items.size() / 2 > kWitemKeyPairMax) {
    xERR(__FILE__, __LINE__, "%zu key variable items: at most %zu pairs (%d)\n", items.size(),
         static_cast<std::size_t>(kWitemKeyPairMax), QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Even places hold names and odd places hold values. The limits of 100 and 6000 equal the
    // widths of the parameters bound below.
    if (items[i].size() > (i % 2 == 0 ? kWitemKeyNameMax : kWitemKeyValueMax)) {
      xERR(__FILE__, __LINE__, "A key variable is longer than its field (%d)\n", QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
  }
  // Taken after the checks, so it is at most 10. It may be 0, and then all the pairs below are
  // bound as empty texts.
  const std::int32_t count = static_cast<std::int32_t>(items.size() / 2);
  CDCommand cmd;
  cmd.PutRefActiveConnection(pConn);
  cmd.PutCommandText("sp_get_witem_info");
  cmd.PutCommandType(qgCmdStoredProc);
  cmd.Parameters->Append(cmd.CreateParameter("I_SvrID", qgChar, qgParamInput, 10, pszServerID));
  cmd.Parameters->Append(cmd.CreateParameter("I_UserID", qgChar, qgParamInput, 10, pszUserID));
  cmd.Parameters->Append(cmd.CreateParameter("I_CondCnt", qgInteger, qgParamInput, 10, &count));
  char name[32];
  // Ten pairs are bound whatever the count, with empty texts for the missing ones, so the output
  // parameter keeps its place. The numbers go on from the three inputs: the first pair is I_Name3
  // and I_Value4, the tenth I_Name21 and I_Value22.
  for (std::size_t k = 0; k < kWitemKeyPairMax; ++k) {
    const char* n = 2 * k < items.size() ? items[2 * k].c_str() : "";
    const char* v = 2 * k + 1 < items.size() ? items[2 * k + 1].c_str() : "";
    std::snprintf(name, sizeof name, "I_Name%lu", static_cast<unsigned long>(3 + 2 * k));
    cmd.Parameters->Append(cmd.CreateParameter(name, qgChar, qgParamInput, 100, n));
    std::snprintf(name, sizeof name, "I_Value%lu", static_cast<unsigned long>(4 + 2 * k));
    cmd.Parameters->Append(cmd.CreateParameter(name, qgChar, qgParamInput, 6000, v));
  }
  // Only a starting value for the output parameter; the result is read from the parameter after
  // the call.
  const std::int32_t out = 0;
  cmd.Parameters->Append(cmd.CreateParameter("O_ProcID", qgInteger, qgParamOutput, 10, &out));
  ULONG affected = 0;
  std::uint32_t rc = cmd.Execute(&affected, nullptr);
  // The index counts from 0: three inputs and 20 name and value parameters take 0 to 22, so the
  // output is at 23. This sum has to change with any parameter added before it.
  if (rc == 0) rc = cmd.Parameters->GetItemByIndex(3 + 2 * kWitemKeyPairMax)->GetValue(plProcID);
  if (rc != 0) xERR(__FILE__, __LINE__, "sp_get_witem_info = %d\n", static_cast<int>(rc));
  return rc;
}

}  // namespace

// Makes the statement in one of two ways, then runs and saves it the same way. With bUseSP set,
// the key variables select a process and query 402608 runs for it on the instance database.
// Otherwise a by-type template is filled from the filter's parts and may run on the archive
// database.
std::uint32_t CQZSFolder::GetWorkitemsByEachType(char* pszSessionKey, char* pszUserID, char* pszClientIP,
                                                 const char* pszServerID, ULONG bIsArchive, ULONG ulRecordSetType,
                                                 char* pszRecordSetInfo, int bUseSP, const char* pszKeyList,
                                                 const CMFQueryParts& parts, const char* pszSortKey,
                                                 char* pszFileName) {
  pszFileName[0] = '\0';
  try {
    // Taken once, so the two time values of the key-variable path are the same moment.
    const std::string now = NowUTC();
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    if (ulRecordSetType != kRSFileRaw && ulRecordSetType != kRSFileXML) return QZ_INVALID_VALUE;
    CDSessionScope pub, archive;
    CDConnection* run = nullptr;
    QZSearchStatement st;
    if (bUseSP != 0) {
      if ((rc = pub.Open()) != 0) return rc;
      run = pub.get();
      std::int32_t procID = 0;
      // No matching process leaves procID at 0. That is not an error here: the query then runs
      // with 0 as its process value.
      if ((rc = FindProcessByKeys(pub.get(), pszServerID, pszUserID, pszKeyList, &procID)) != 0) return rc;
      CMFQueryParts values;
      {
        CMFQueryWriter w(&values);
        // Written in the order server, process, time, time, user. The process id is turned into
        // text first, so 42 is bound as the characters 42.
        for (const std::string& v : {std::string(Nz(pszServerID)), std::to_string(procID), now, now,
                                     std::string(Nz(pszUserID))}) {
          w.Value(v);
        }
        w.SetQueryID(kQueryNewWitemsOfUser);
      }
      // The archive flag is given as 0 because this path runs on the instance session, whatever
      // bIsArchive says.
      if ((rc = MakeListStatement(pub.get(), pszUserID, 0, values, &st)) != 0) return rc;
    } else {
      // The sorted template goes only with a sort key: the call below appends its Order By under
      // the same condition.
      const ULONG templ = Empty(pszSortKey) ? kQueryWitemsByType : kQueryWitemsByTypeSorted;
      rc = MakeSubQueryForGetWorkitems(templ, {Nz(pszUserID), now, Nz(pszUserID)}, parts, pszSortKey, &st);
      if (rc != 0) return rc;
      // Done after the sort key was added, so the whole text passes through the replacement.
      Correspondence(&st.sql);
      st.bReservedWord = true;
      char pipe[QZ_ARCHIVE_PIPE_NAME_SIZE] = "";
      // Looked up before a session is opened, so a failed lookup ends the list without touching a
      // database.
      if (bIsArchive == 1 && (rc = GetArchivePipeName(pipe)) != 0) return rc;
      if ((rc = pub.Open()) != 0) return rc;
      run = pub.get();
      // The rows the search role sees are those of the member's folders,
      // read on the instance database.
      if ((rc = SetListStatementScope(pub.get(), pszUserID, 0, &st)) != 0) return rc;
      // Opened last: the scope above is read through the instance session, and only the run moves
      // to the archive.
      if (pipe[0] != '\0') {
        if ((rc = archive.Open(pipe)) != 0) return rc;
        run = archive.get();
      }
    }
    st.bCheckRowCount = true;
    CDRecordSet* raw = nullptr;
    rc = RunSearchStatement(run, st, &raw);
    std::unique_ptr<CDRecordSet> rs(raw);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "Execute() = %d\n", static_cast<int>(rc));
      return rc;
    }
    if (!rs) return QZ_INVALID_VALUE;
    // No column list is passed, so an XML file takes the form without columns.
    rc = SaveRows(rs.get(), ulRecordSetType, pszRecordSetInfo, nullptr, pszFileName);
    if (rc != 0 && pszFileName[0] != '\0') {
      ::unlink(pszFileName);
      pszFileName[0] = '\0';
    }
    return rc;
  } catch (const std::exception&) {
    xERR(__FILE__, __LINE__, "Unhandled exception = %d\n", QZ_ERROR_ENG_HANDLER_EXCEPTION);
    if (pszFileName[0] != '\0') ::unlink(pszFileName);
    pszFileName[0] = '\0';
    // Exceptions have another code here than in the list by id, so callers can see different codes
    // for the same kind of failure.
    return QZ_ERROR_ENG_HANDLER_EXCEPTION;
  }
}

// ---- paged ------------------------------------------------------------------------------

std::uint32_t CQZSFolder::GetWorkitemsSetPaginationBySQLID(char* pszSessionKey, char* pszUserID, char* pszClientIP,
                                                           ULONG bTotalCount, int bCheckRowCount, ULONG bIsArchive,
                                                           const char* pszSortKey, const CMFQueryParts& parts,
                                                           PAGINATIONINFO* pPageInfo, ULONG* pulTotalCount) {
  // Makes the statement here and leaves its run to the pager. No query id is passed because the
  // parts carry it.
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    QZSearchStatement st;
    {
      // The session ends with this block, so it is not held while the pager runs the statement.
      CDSessionScope pub;
      if ((rc = pub.Open()) != 0) return rc;
      if ((rc = MakeListStatement(pub.get(), pszUserID, bIsArchive, parts, &st)) != 0) {
        xERR(__FILE__, __LINE__, "MakeListStatement(%lu) = %d\n", static_cast<unsigned long>(parts.GetQueryID()),
             static_cast<int>(rc));
        return rc;
      }
    }
    // 50085 is the sorted form the builder chose for the sort key; its text
    // ends in its own order.
    if (!Empty(pszSortKey) && parts.GetQueryID() != kQueryRecallableSorted) {
      // The key is added as SQL text and not as a bound value, so it must be the column list the
      // builder checked and never a text taken straight from a request.
      st.sql += std::string(" Order By ") + pszSortKey;
    }
    // The 0 is the maximum row count: this form takes none from its caller, unlike the one by
    // type.
    return RunPaged(pszSessionKey, pszUserID, pszClientIP, bTotalCount, 0, bCheckRowCount != 0, bIsArchive, st,
                    pPageInfo, pulTotalCount);
  } catch (const std::exception&) {
    xERR(__FILE__, __LINE__, "Unhandled exception = %d\n", QZ_ERROR_UNHANDLED_EXCEPTION);
    return QZ_ERROR_UNHANDLED_EXCEPTION;
  }
}

// Uses the client's own statement when the parts hold one and a by-type template otherwise, then
// pages the result through RunPaged. The timing lines split the work into opening, making and
// running.
std::uint32_t CQZSFolder::GetWorkitemsSetPaginationByEachType(char* pszSessionKey, char* pszUserID,
                                                              char* pszClientIP, ULONG bTotalCount, int bCheckRowCount,
                                                              ULONG ulMaxRowCount, ULONG bIsArchive,
                                                              const CMFQueryParts& parts, const char* pszSortKey,
                                                              PAGINATIONINFO* pPageInfo, ULONG* pulTotalCount) {
  try {
    // The clock starts before the session check, so the first line, named OpenSession(), includes
    // the time of that check.
    struct timeval last {};
    gettimeofday(&last, nullptr);
    const std::string now = NowUTC();
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    QZSearchStatement st;
    {
      CDSessionScope pub;
      if ((rc = pub.Open()) != 0) return rc;
      // The statement is made on the session that reads the member's
      // folders: it is opened first.
      StepLine("OpenSession()", &last);
      if (parts.HasClientStatement()) {
        // The client's statement (SQL key) as it is, read-only under the
        // search role with its values bound.
        rc = MakeListStatement(pub.get(), pszUserID, bIsArchive, parts, &st);
      } else {
        // The template choice and the values match those of GetWorkitemsByEachType, so the paged
        // and the single-file form of a filter start from the same statement. Change both
        // together.
        const ULONG templ = Empty(pszSortKey) ? kQueryWitemsByType : kQueryWitemsByTypeSorted;
        rc = MakeSubQueryForGetWorkitems(templ, {Nz(pszUserID), now, Nz(pszUserID)}, parts, pszSortKey, &st);
        if (rc == 0) {
          Correspondence(&st.sql);
          st.bReservedWord = true;
          // The template path sets the scope itself, because MakeSubQueryForGetWorkitems has no
          // session through which to read the member's folders. The archive flag is 0 here even
          // when the pager is told to use the archive.
          rc = SetListStatementScope(pub.get(), pszUserID, 0, &st);
        }
      }
      // One test serves both branches. A failed build returns before the timing line for that step
      // is written.
      if (rc != 0) return rc;
      StepLine("MakeSubQueryForGetWorkitems()", &last);
    }
    rc = RunPaged(pszSessionKey, pszUserID, pszClientIP, bTotalCount, ulMaxRowCount, bCheckRowCount != 0, bIsArchive,
                  st, pPageInfo, pulTotalCount);
    // Written for a failed run as well; rc is returned unchanged after it.
    StepLine("Execute()", &last);
    return rc;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}
