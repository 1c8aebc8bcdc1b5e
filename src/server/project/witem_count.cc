// 55400: the counters of a member's work items, per kind of folder, per
// urgency and deadline state, or all of them in one summary, as one small
// record-set file from the default database.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzutcdatetime.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/folder/folder_frame.h"
#include "server/folder/folder_rows.h"
#include "server/folder/folder_service.h"
#include "server/folder/qzsfolder.h"
#include "server/project/project_commands.h"
#include "server/project/witem_open.h"
#include "server/query/db_config.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"

using namespace qzfolder;

namespace {

// The letters of the counters.
bool KnownGetType(ULONG t) {
  // This list and the switch in GetWorkitemCount belong together. 'F' and 'T' have no case of
  // their own there and go to MakeDefaultRecordSet, so a letter added only here passes this test
  // and then ends with 1225.
  switch (t) {
    case 'D': case 'F': case 'G': case 'M': case 'O': case 'P': case 'R': case 'S': case 'T': case 'U': case 'V':
      return true;
    default:
      return false;
  }
}

// The count is read from the column's text, and text that does not start with a number counts as
// 0. The caller must have placed the cursor on a row.
unsigned long Count(CDRecordSet& rs) { return std::strtoul(Col(rs, "cnt").c_str(), nullptr, 10); }

// Overwrites the counter in the current row of the record set in memory; the database is not
// touched. A set without the "cnt" column gives 4321.
std::uint32_t PutCount(CDRecordSet& rs, unsigned long n) {
  CDField* f = rs.GetFields() != nullptr ? rs.GetFields()->GetItem("cnt") : nullptr;
  if (f == nullptr) return QZ_ERROR_INVALID_FIELD_NAME;
  return f->PutValue(std::to_string(n).c_str(), 0);
}

}  // namespace

namespace qzfolder {

// The caller owns the set it receives. *ppRS is cleared first and filled only at the end, so it is
// null after every failure, and the unique_ptr frees whatever a failed query may have left.
std::uint32_t MakeDefaultRecordSet(CDConnection* pConn, const char* pszUserID, ULONG ulGetType, CDRecordSet** ppRS) {
  *ppRS = nullptr;
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc = 0;
  if (ulGetType == 'F') {
    const std::string now = UTCNow();
    const char* u = pszUserID;
    // Values are bound by position, so the member is repeated for each place where the query text
    // needs him: four times before the two times and twice after them. A change to the query text
    // must change this list with it.
    rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_MY_WORKITEM_FOLDERS, {u, u, u, u, now.c_str(), now.c_str(), u, u}, &rs,
                           true);
  } else if (ulGetType == 'T') {
    const char* u = pszUserID;
    rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_MY_WORKITEM_SUMMARY_ROWS, {u, u, u, u, u}, &rs, true);
  } else {
    return QZ_INVALID_VALUE;
  }
  if (rc != 0) return rc;
  if (!rs) return QZ_INVALID_VALUE;
  *ppRS = rs.release();
  return 0;
}

}  // namespace qzfolder

// Runs in a fixed order: check the login, check the letter, fetch the counters, for 'F' and 'T'
// fill the fetched rows from further queries, and save the set as a file. pszFile is emptied
// first, so a name in it later on means that the save has begun and there may be a file to remove.
std::uint32_t CQZSFolder::GetWorkitemCount(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                           ULONG ulGetType, ULONG ulRSFileType, const char* pszRSInfo,
                                           char* pszFile) {
  pszFile[0] = '\0';
  try {
    // Taken once, so that the count queries of one request compare against the same moment; n
    // below points into this string, which must therefore outlive the queries. Only the starting
    // set of 'F' reads the clock again, in MakeDefaultRecordSet.
    const std::string now = UTCNow();
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    // A letter outside the table is refused before any query runs.
    if (!KnownGetType(ulGetType)) {
      xERR(__FILE__, __LINE__, "GetType(%c) is invalid value. (%d)\n", TypeChar(ulGetType), QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    CDConnection db;
    if ((rc = db.OpenSession(nullptr)) != 0) {
      xERR(__FILE__, __LINE__, "CDConnection::OpenSession() = %d\n", static_cast<int>(rc));
      return rc;
    }
    const char* u = pszUserID;
    const char* n = now.c_str();
    char from[32] = "", to[32] = "";
    // Filled for every letter, though only 'O' and 'T' bind the two bounds of the day.
    uGetGMTOneDay(from, to);
    std::unique_ptr<CDRecordSet> rs;
    // 'D', 'G', 'M' and 'R' bind the member alone. The others bind the current time twice before
    // the member, and 'O' puts the bounds of the day ahead of that.
    switch (ulGetType) {
      case 'D': rc = RunCatalogueQuery(&db, qzq::QUERY_GET_MY_DEPT_WORKITEM_COUNT, {u}, &rs, true); break;
      case 'G': rc = RunCatalogueQuery(&db, qzq::QUERY_GET_MY_USRGRP_WORKITEM_COUNT, {u}, &rs, true); break;
      case 'M': rc = RunCatalogueQuery(&db, qzq::QUERY_GET_MY_OWN_WORKITEM_COUNT, {u}, &rs, true); break;
      case 'R': rc = RunCatalogueQuery(&db, qzq::QUERY_GET_MY_ROLEGRP_WORKITEM_COUNT, {u}, &rs, true); break;
      case 'S': rc = RunCatalogueQuery(&db, qzq::QUERY_GET_MY_DELEGATED_WORKITEM_COUNT, {n, n, u}, &rs, true); break;
      case 'U': rc = RunCatalogueQuery(&db, qzq::QUERY_GET_MY_URGENT_WORKITEM_COUNT, {n, n, u}, &rs, true); break;
      case 'V': rc = RunCatalogueQuery(&db, qzq::QUERY_GET_MY_OVERDUE_WORKITEM_COUNT, {n, n, u}, &rs, true); break;
      case 'P': rc = RunCatalogueQuery(&db, qzq::QUERY_GET_MY_PARTIAL_WORKITEM_COUNT, {n, n, u}, &rs, true); break;
      case 'O':
        rc = RunCatalogueQuery(&db, qzq::QUERY_GET_MY_TODAYDEADLINE_WORKITEM_COUNT, {from, to, n, n, u}, &rs, true);
        break;
      default: {
        CDRecordSet* start = nullptr;
        rc = MakeDefaultRecordSet(&db, u, ulGetType, &start);
        // Takes ownership before the code is looked at; after a failure start is null and the
        // reset does nothing.
        rs.reset(start);
        if (rc != 0) xERR(__FILE__, __LINE__, "MakeDefaultRecordSet() = %d\n", static_cast<int>(rc));
        break;
      }
    }
    if (rc != 0) return rc;
    if (!rs) return QZ_INVALID_VALUE;
    // The starting set has one row per folder and a last row for the total. If the grouped query
    // gives 4 for one folder and 3 for another, their rows receive 4 and 3 and the last row 7. A
    // folder without a match keeps the count that the starting query gave it.
    if (ulGetType == 'F') {
      std::unique_ptr<CDRecordSet> by;
      if ((rc = RunCatalogueQuery(&db, qzq::QUERY_GET_ALL_MY_WORKITEMS_BY_FOLDER, {n, n, u}, &by, true)) != 0) {
        xERR(__FILE__, __LINE__, "Execute(QUERY_GET_ALL_MY_WORKITEMS_BY_FOLDER) = %d\n", static_cast<int>(rc));
        return rc;
      }
      if (!by) return QZ_INVALID_VALUE;
      unsigned long total = 0;
      // Sums all groups, including those whose "prtcp" matches no folder row, so the total can be
      // larger than the sum of the rows above it.
      for (by->MoveFirst(); !by->GetEOF(); by->MoveNext()) total += Count(*by);
      const unsigned long rows = rs->GetRecordCount();
      unsigned long i = 0;
      for (rs->MoveFirst(); !rs->GetEOF(); rs->MoveNext(), ++i) {
        // The last row is recognised by its position alone, not by its "memberid". With a single
        // row, that row is the total; with none the loop does not run.
        if (i + 1 == rows) {
          if ((rc = PutCount(*rs, total)) != 0) return rc;
          break;
        }
        const std::string who = Col(*rs, "memberid");
        for (by->MoveFirst(); !by->GetEOF(); by->MoveNext()) {
          // The first match ends the search; a second group with the same "prtcp" would count only
          // in the total.
          if (Col(*by, "prtcp") == who) {
            if ((rc = PutCount(*rs, Count(*by))) != 0) return rc;
            break;
          }
        }
      }
    } else if (ulGetType == 'T') {
      std::unique_ptr<CDRecordSet> by;
      if ((rc = RunCatalogueQuery(&db, qzq::QUERY_GET_ALL_MY_WITEMCOUNT_BY_TYPE, {n, n, u}, &by, true)) != 0) {
        xERR(__FILE__, __LINE__, "Execute(QUERY_GET_ALL_MY_WITEMCOUNT_BY_TYPE) = %d\n", static_cast<int>(rc));
        return rc;
      }
      if (!by) return QZ_INVALID_VALUE;
      // Tested before the loop, so that a query lacking one of these columns gives 4321 even when
      // it returns no rows.
      if (!HasCol(*by, "urgent") || !HasCol(*by, "state") || !HasCol(*by, "cnt")) return QZ_ERROR_INVALID_FIELD_NAME;
      unsigned long urgent = 0, partial = 0, overdue = 0, total = 0;
      for (by->MoveFirst(); !by->GetEOF(); by->MoveNext()) {
        const unsigned long c = Count(*by);
        // Urgency and state are counted independently. A group of 2 with urgent "T" and state "V"
        // adds 2 to urgent, to overdue and to total, so the counters overlap and need not add up
        // to the total.
        if (Col(*by, "urgent") == "T") urgent += c;
        const std::string st = Col(*by, "state");
        if (st == "P") partial += c;
        if (st == "V") overdue += c;
        total += c;
      }
      std::unique_ptr<CDRecordSet> today;
      if ((rc = RunCatalogueQuery(&db, qzq::QUERY_GET_MY_TODAYDEADLINE_WORKITEM_COUNT, {from, to, n, n, u}, &today,
                                  true)) != 0) {
        xERR(__FILE__, __LINE__, "Execute(QUERY_GET_MY_TODAYDEADLINE_WORKITEM_COUNT) = %d\n", static_cast<int>(rc));
        return rc;
      }
      unsigned long due = 0;
      // Unlike the sets above, a missing or empty one is no failure here and leaves the count at
      // 0.
      if (today && today->MoveFirst() == 0 && !today->GetEOF()) due = Count(*today);
      // Only the position ties a value to its summary row, so this order must follow the row order
      // of the starting query of 'T'. Rows after the fifth keep the count they came with.
      const unsigned long values[] = {urgent, overdue, partial, due, total};
      std::size_t i = 0;
      for (rs->MoveFirst(); !rs->GetEOF() && i < 5; rs->MoveNext(), ++i) {
        if ((rc = PutCount(*rs, values[i])) != 0) return rc;
      }
    }
    db.CloseSession();
    // The loops above leave the cursor on the last row or past it, so it goes back to the first
    // row before the set is saved.
    rs->MoveFirst();
    // Every type other than kRSFileXML is written as the raw format, so an unknown number is not
    // refused.
    rc = SaveRecordSet(rs.get(), ulRSFileType == kRSFileXML ? kRSFileXML : kRSFileRaw, pszRSInfo, pszFile, fDebug);
    if (rc != 0) {
      // The file is removed while its name is still there; the name is then emptied so that the
      // caller never receives the path of a file that is gone.
      if (pszFile[0] != '\0') ::unlink(pszFile);
      pszFile[0] = '\0';
    }
    return rc;
  } catch (const std::exception&) {
    xERR(__FILE__, __LINE__, "Unhandled exception = %d\n", QZ_ERROR_ENG_HANDLER_EXCEPTION);
    if (pszFile[0] != '\0') ::unlink(pszFile);
    pszFile[0] = '\0';
    return QZ_ERROR_ENG_HANDLER_EXCEPTION;
  }
}

std::uint32_t svrGetWorkitemCount(_jxsocket* pSocket, int bSAFunction, char* /*pszServerID*/, char* pszClientIP) {
  // These variables live outside both lambdas because the first one stores the request's values
  // through their addresses and the second one reads them.
  ULONG type = 0, rsType = 0;
  char info[kRSInfoWidth] = "";
  return ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrGetWorkitemCount", "NRGetWorkitemCount",
      [&](CFldrRequest& r) {
        return r.Items({NumItem("pulGetType", &type), NumItem("pulRecordSetType", &rsType),
                        TextItem("pszRecordSetInfo", info)});
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        char file[kPathWidth] = "";
        const std::uint32_t rc =
            f.GetWorkitemCount(r.szSessionKey, r.szUserID, pszClientIP, type, rsType, info, file);
        r.Track(file);
        if (rc != 0) {
          xERR(__FILE__, __LINE__, "CQZSFolder::GetWorkitemCount() = %d\n", static_cast<int>(rc));
          return r.Fail(rc);
        }
        return r.Answer(0, "C", nullptr, {{'O', file}});
      });
}
