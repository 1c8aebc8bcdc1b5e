// Whether an object is present (55825) and whether a folder, a member or a
// job title may be deleted (55342, 55261).
#include <unistd.h>

#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/admin/admin_commands.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/folder/admin_common.h"
#include "server/folder/folder_frame.h"
#include "server/folder/folder_rows.h"
#include "server/folder/folder_service.h"
#include "server/folder/qzsfolder.h"
#include "server/query/data_checks.h"
#include "server/query/mf_query.h"
#include "server/support/qzlog.h"

namespace qzfolder {

namespace {

// Reads the filter text of a request into a holder owned by the calling handler, so that the text
// is still there when the work step runs. A failed read is logged and its code returned.
std::uint32_t ReadFilter(CFldrRequest& r, HeapText* pFilter) {
  const std::uint32_t rc = r.Net().GetLPSBYTE(&pFilter->p);
  if (rc != 0) xERR(__FILE__, __LINE__, "CNetMng::GetLPSBYTE(pszFilter) = %d\n", static_cast<int>(rc));
  return rc;
}

}  // namespace

}  // namespace qzfolder

using namespace qzfolder;

// Decides by counting the members that hold the job title: 0 means it may be deleted,
// QZ_JOBTITLE_CANNOT_BE_DELETED that at least one member has it. Nothing is deleted or reserved
// here, so the answer holds only for the moment of the count. Both svrCheckCanBeDeleted and
// svrCheckDeleteJobTitle end up here.
std::uint32_t CQZSFolder::CheckDeleteJobTitle(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                              const char* /*pszServerID*/, const char* pszJobTitleID) {
  try {
    CDSessionScope db;
    std::uint32_t rc = OpenUserSession(db, pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    ULONG count = 0;
    // A failed count returns its own code; going on with count still 0 would report the title as
    // free.
    if ((rc = CheckCount(QZ_CHECK_JOBTITLE_BY_MEMBER, db.get(), pszJobTitleID, nullptr, 0, &count)) != 0) return rc;
    if (count > 0) {
      xERR(__FILE__, __LINE__, "This jobtitle used by some users = %d\n", QZ_JOBTITLE_CANNOT_BE_DELETED);
      return QZ_JOBTITLE_CANNOT_BE_DELETED;
    }
    if (fDebug != 0) xDBG(1, __FILE__, __LINE__, "This jobtitle does not used\n");
    return 0;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// ---- 55825 ----------------------------------------------------------------------------

std::uint32_t svrCheckObjectPresence(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  // Declared outside the two lambdas because the first fills it and the second uses it, both by
  // reference.
  HeapText filter;
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrCheckObjectPresence", "NRCheckObjectPresence",
      [&](CFldrRequest& r) { return ReadFilter(r, &filter); },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        // Starts as present and is lowered only when the query yields no row. It is sent only on
        // success, so a failure never passes for "present".
        ULONG exists = 1;
        // Stands outside the try block so that the file can still be removed after an exception;
        // an empty path means there is none to remove.
        char file[kPathWidth] = "";
        std::uint32_t rc = 0;
        try {
          // Sets the code instead of returning, so that an empty filter takes the same failure
          // reply as the later steps.
          if (filter.p == nullptr || filter.p[0] == '\0') {
            rc = QZ_NO_PARENT_QUERY;
            xERR(__FILE__, __LINE__, "The filter is empty = %d\n", static_cast<int>(rc));
          }
          ULONG query = 0;
          char record[QZ_MF_RECORD_SIZE] = "";
          std::vector<char> columns(QZ_MF_TEXT_SIZE, '\0');
          std::vector<char> params(2049, '\0');
          if (rc == 0) {
            // Turns the filter into a query number and its arguments, which the next call runs
            // with the result written to a file.
            rc = CMFQuery::MakeCheckObjectPresenceQuery(filter.p, &query, record, columns.data(), params.data(),
                                                        static_cast<ULONG>(params.size()));
          }
          if (rc == 0) {
            rc = f.GetRecordsBySQLID(r.szSessionKey, r.szUserID, const_cast<char*>(r.ClientIP()), pszServerID,
                                     nullptr, 0, 0, query, kRSFileXML, record, columns.data(), params.data(), file);
            r.Track(file);
          }
          if (rc == 0) {
            ULONG count = 0;
            std::unique_ptr<CDRecordSet> rs;
            rc = OpenRecordSet(file, &rs, &count);
            // No record is a valid answer here, not a failure: the code is cleared, or the reply
            // below would report an error instead of 0.
            if (rc == QZ_DB_NO_RECORD) {
              exists = 0;
              rc = 0;
            } else if (rc == 0) {
              // The null test must come first, since the other tests use the set. An empty set
              // counts as absent even though it opened without error.
              if (!rs || rs->GetRecordCount() == 0 || rs->MoveFirst() != 0 || rs->GetEOF()) exists = 0;
            }
          }
        } catch (const std::exception&) {
          rc = QZ_ERROR_ENG_HANDLER_EXCEPTION;
          xERR(__FILE__, __LINE__, "Unhandled exception = %d\n", static_cast<int>(rc));
        }
        // The record set went out of scope above, so it is already destroyed when its file is
        // removed.
        if (file[0] != '\0') ::unlink(file);
        if (rc != 0) return r.Fail(rc, "");
        // An absent object gives return code 0 followed by the number 0; a present one gives 0
        // followed by 1.
        return r.Answer(0, "U", [&](CNetMng& net) { net.SendULONG(exists); });
      });
}

// ---- 55342 ----------------------------------------------------------------------------

std::uint32_t svrCheckCanBeDeleted(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP) {
  HeapText filter;
  return ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrCheckCanBeDeleted", "NRCheckCanBeDeleted",
      [&](CFldrRequest& r) { return ReadFilter(r, &filter); },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        char kind[QZ_MF_ID_SIZE] = "";
        char id[QZ_MF_ID_SIZE] = "";
        ULONG folder = 0;
        // The filter yields the kind of object and its key: a folder's key is the number in
        // folder, a member's or job title's the text in id.
        std::uint32_t rc = CMFQuery::MakeGetCheckCanBeDeleted(pszServerID, filter.p, kind, &folder, id);
        // Each branch tests rc again, so a filter that could not be parsed reaches no check and
        // its code goes straight to the reply.
        if (rc == 0 && std::strcmp(kind, "FOLDERID") == 0) {
          rc = f.CheckDeleteFolder(r.szSessionKey, r.szUserID, r.ClientIP(), pszServerID, folder);
        } else if (rc == 0 && std::strcmp(kind, "MEMBERID") == 0) {
          rc = f.CheckDeleteMember(r.szSessionKey, r.szUserID, r.ClientIP(), pszServerID, id);
        } else if (rc == 0 && std::strcmp(kind, "JOBTITLEID") == 0) {
          rc = f.CheckDeleteJobTitle(r.szSessionKey, r.szUserID, r.ClientIP(), pszServerID, id);
        }
        // The verdict is the return code itself, so unlike the presence reply no value follows it.
        return rc != 0 ? r.Fail(rc, "") : r.Answer(0, "");
      });
}

// ---- 55261 ----------------------------------------------------------------------------

std::uint32_t svrCheckDeleteJobTitle(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP) {
  // The id comes directly in the request, without a filter to parse; the check is the same one the
  // JOBTITLEID branch above uses.
  char id[kIdWidth] = "";
  return ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrCheckDeleteJobTitle", "NRCheckDeleteJobTitle",
      [&](CFldrRequest& r) { return r.Text("szJobTitleID", id, sizeof id); },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        const std::uint32_t rc = f.CheckDeleteJobTitle(r.szSessionKey, r.szUserID, r.ClientIP(), pszServerID, id);
        return rc != 0 ? r.Fail(rc, "") : r.Answer(0, "");
      });
}
