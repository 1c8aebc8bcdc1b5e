// Members' working calendars (55827-55829): the week (calhead), the shared
// special days (cal) and a member's own special days (membercal) that
// sp_get_enddate reads when it computes deadlines.
//
// A member works on his own calendar; another member's calendar and the
// shared rows need every right on the organisation's folder 103. Each
// command runs in one transaction. The replies differ from the frame's: a
// request that cannot be read is answered with the acknowledgement alone,
// a failure of the work with the acknowledgement and an empty string.
#include <cstring>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/admin/admin_commands.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/folder/admin_common.h"
#include "server/folder/folder_frame.h"
#include "server/folder/folder_rows.h"
#include "server/folder/folder_service.h"
#include "server/folder/qzsfolder.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"

namespace qzfolder {

namespace {

// Whether a calendar record set touches rows of anyone but the member: a
// changed row of another member (or of the shared table, bShared).
bool TouchesOthers(CDRecordSet* pRS, const char* pszUserID, bool bShared) {
  if (pRS == nullptr) return false;
  for (std::uint32_t m = pRS->MoveFirstUsingSkipFlag(0); m == 0 && !pRS->GetEOF(); m = pRS->MoveNextUsingSkipFlag(0)) {
    if (pRS->GetCurrentStatus() == qgEditNone) continue;
    if (bShared || Col(*pRS, "memberid") != pszUserID) return true;
  }
  return false;
}

// The calendar commands' reply of a failed step of the work.
std::uint32_t CalendarFail(CFldrRequest& r, std::uint32_t rc) { return r.Fail(rc, ""); }

// The work of a calendar command: its own exception answers 9400 and an
// empty string.
std::uint32_t CalendarWork(CFldrRequest& r, const std::function<std::uint32_t()>& call) {
  try {
    const std::uint32_t rc = call();
    return rc != 0 ? CalendarFail(r, rc) : r.Answer(0, "");
  } catch (const std::exception&) {
    xERR(__FILE__, __LINE__, "Unhandled exception = %d\n", QZ_ERROR_ENG_HANDLER_EXCEPTION);
    if (!r.Replied()) r.Fail(QZ_ERROR_ENG_HANDLER_EXCEPTION, "");
    return QZ_ERROR_ENG_HANDLER_EXCEPTION;
  }
}

// The session block of a calendar request: read here, checked by the
// work, so that a refused session is answered as a failure of the work.
std::uint32_t ReadSession(CFldrRequest& r) {
  return SAGetSessionInfo(&r.Net(), 1, r.szSessionKey, r.szUserID, r.Debug());
}

std::uint32_t RunCalendarQueries(CDConnection* pConn, std::initializer_list<std::pair<QZQueryID, std::vector<const char*>>> steps) {
  for (const auto& [query, values] : steps) {
    const std::uint32_t rc = RunCatalogueQuery(pConn, query, values, nullptr);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CDConnection::Execute() = %d\n", static_cast<int>(rc));
      return rc;
    }
  }
  return 0;
}

}  // namespace

}  // namespace qzfolder

using namespace qzfolder;

std::uint32_t CQZSFolder::CopyCalendar(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                       const char* pszSourceID, const char* pszTargetID) {
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    CDSessionScope db;
    if ((rc = OpenDBSession(db, "rdbConnection.OpenSession() = %d\n")) != 0) return rc;
    if (std::strcmp(pszTargetID, pszUserID) != 0 && (rc = CheckAdminAuth(db.get(), pszUserID, kOrgAuthFolder)) != 0) {
      return rc;
    }
    // A calendar copied onto itself stays as it is.
    if (std::strcmp(pszSourceID, pszTargetID) == 0) return 0;
    if ((rc = db.Begin()) != 0) return rc;
    // The target's calendar is replaced whole.
    rc = RunCalendarQueries(db.get(), {{qzq::QUERY_DELETE_MEMBER_CALENDAR_DAYS, {pszTargetID}},
                                       {qzq::QUERY_DELETE_MEMBER_CALENDAR_HEAD, {pszTargetID}},
                                       {qzq::QUERY_COPY_MEMBER_CALENDAR_HEAD, {pszTargetID, pszSourceID}},
                                       {qzq::QUERY_COPY_MEMBER_CALENDAR_DAYS, {pszTargetID, pszSourceID}}});
    if (rc != 0) return rc;
    return db.Commit();
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

std::uint32_t CQZSFolder::DeleteCalendar(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                         const char* pszMemberID) {
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    CDSessionScope db;
    if ((rc = OpenDBSession(db, "rdbConnection.OpenSession() = %d\n")) != 0) return rc;
    if (std::strcmp(pszMemberID, pszUserID) != 0 && (rc = CheckAdminAuth(db.get(), pszUserID, kOrgAuthFolder)) != 0) {
      return rc;
    }
    if ((rc = db.Begin()) != 0) return rc;
    rc = RunCalendarQueries(db.get(), {{qzq::QUERY_DELETE_MEMBER_CALENDAR_DAYS, {pszMemberID}},
                                       {qzq::QUERY_DELETE_MEMBER_CALENDAR_HEAD, {pszMemberID}}});
    if (rc != 0) return rc;
    return db.Commit();
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

std::uint32_t CQZSFolder::UpdateCalendars(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                          const char* pszHeadFile, const char* pszCalFile,
                                          const char* pszMemberCalFile) {
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    // All three sets are required: a file that did not come cannot be opened.
    const char* files[3] = {pszHeadFile, pszCalFile, pszMemberCalFile};
    const char* tables[3] = {"calhead", "cal", "membercal"};
    std::unique_ptr<CDRecordSet> sets[3];
    for (int i = 0; i < 3; ++i) {
      if (files[i] == nullptr || files[i][0] == '\0') {
        xERR(__FILE__, __LINE__, "CDRecordSet::Open(%s) = %d\n", tables[i], QZ_CANNOT_OPEN_FILE);
        return QZ_CANNOT_OPEN_FILE;
      }
      CDRecordSet* raw = nullptr;
      ULONG count = 0;
      rc = OpenRecordSet(files[i], &raw, &count);
      sets[i].reset(raw);
      if (rc == 0 && !sets[i]) rc = QZ_CANNOT_OPEN_FILE;
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "CDRecordSet::Open(%s) = %d\n", tables[i], static_cast<int>(rc));
        return rc;
      }
    }
    CDSessionScope db;
    if ((rc = OpenDBSession(db, "rdbConnection.OpenSession() = %d\n")) != 0) return rc;
    if (TouchesOthers(sets[0].get(), pszUserID, false) || TouchesOthers(sets[1].get(), pszUserID, true) ||
        TouchesOthers(sets[2].get(), pszUserID, false)) {
      if ((rc = CheckAdminAuth(db.get(), pszUserID, kOrgAuthFolder)) != 0) return rc;
    }
    if ((rc = db.Begin()) != 0) return rc;
    for (int i = 0; i < 3; ++i) {
      sets[i]->PutRefActiveConnection(db.get());
      unsigned long n = 0;
      if ((rc = sets[i]->UpdateBatch(qgAffectAll, tables[i], &n, 0)) != 0) {
        xERR(__FILE__, __LINE__, "CDRecordSet::UpdateBatch(%s) = %d\n", tables[i], static_cast<int>(rc));
        return rc;
      }
    }
    return db.Commit();
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// ---- 55829, 55828, 55827 ---------------------------------------------------------------

std::uint32_t svrCopyCalendar(_jxsocket* pSocket, char* /*pszServerID*/, char* pszClientIP) {
  char source[kIdWidth] = "";
  char target[kIdWidth] = "";
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrCopyCalendar", "NRCopyCalendar",
      [&](CFldrRequest& r) {
        std::uint32_t rc = ReadSession(r);
        if (rc == 0) rc = r.Items({TextItem("szSrcMemberID", source), TextItem("szTgtMemberID", target)});
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) {
        return CalendarWork(r, [&] { return f.CopyCalendar(r.szSessionKey, r.szUserID, r.ClientIP(), source, target); });
      },
      nullptr, FldrSession::kNone);
}

std::uint32_t svrDeleteCalendar(_jxsocket* pSocket, char* /*pszServerID*/, char* pszClientIP) {
  char member[kIdWidth] = "";
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrDeleteCalendar", "NRDeleteCalendar",
      [&](CFldrRequest& r) {
        std::uint32_t rc = ReadSession(r);
        if (rc == 0) rc = r.Text("szMemberID", member, sizeof member);
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) {
        return CalendarWork(r, [&] { return f.DeleteCalendar(r.szSessionKey, r.szUserID, r.ClientIP(), member); });
      },
      nullptr, FldrSession::kNone);
}

std::uint32_t svrUpdateCalendars(_jxsocket* pSocket, char* /*pszServerID*/, char* pszClientIP) {
  char files[3][kPathWidth] = {"", "", ""};
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrUpdateCalendars", "NRUpdateCalendars",
      [&](CFldrRequest& r) {
        ULONG flags[3] = {0, 0, 0};
        std::uint32_t rc = ReadSession(r);
        if (rc == 0) rc = r.Num("bCalHeadFile", &flags[0]);
        if (rc == 0) rc = r.Num("bCalFile", &flags[1]);
        if (rc == 0) rc = r.Num("bMemberCalFile", &flags[2]);
        for (int i = 0; rc == 0 && i < 3; ++i) {
          if (flags[i] != 0) rc = r.RecvTmp('C', files[i]);
        }
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) {
        return CalendarWork(
            r, [&] { return f.UpdateCalendars(r.szSessionKey, r.szUserID, r.ClientIP(), files[0], files[1], files[2]); });
      },
      nullptr, FldrSession::kNone);
}
