#include "server/query/data_checks.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <memory>
#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzhost.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_name_lock.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery.h"
#include "server/support/qzquery_ids.h"

namespace {

constexpr const char* kDebugFlag = "_DEBUG_QZSDBUT";
constexpr const char* kCheckoutDebugFlag = "_DEBUG_WITEM_CHECKOUT";

const char* Nil(const char* s) { return s != nullptr ? s : ""; }

std::string Decimal(unsigned long v) { return std::to_string(v); }

// The text of a column of the current row ("" for NULL or no column).
const char* Column(CDRecordSet& rs, const char* name) {
  CDField* f = rs.GetFields() != nullptr ? rs.GetFields()->GetItem(name) : nullptr;
  const char* v = f != nullptr ? f->GetValue() : nullptr;
  return v != nullptr ? v : "";
}

std::uint32_t InvalidValue(const char* what, unsigned long value) {
  xERR(__FILE__, __LINE__, what, value, static_cast<int>(QZ_INVALID_VALUE));
  xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INVALID_VALUE, "QZ_INVALID_VALUE");
  return QZ_INVALID_VALUE;
}

// Runs a check's catalogue query into *pRS; a failure or a missing record
// set is logged.
std::uint32_t RunCheckQuery(CDConnection* pConn, const QZQueryID& query, const std::vector<const char*>& values,
                            std::unique_ptr<CDRecordSet>* pRS) {
  std::uint32_t rc = RunCatalogueQuery(pConn, query, values, pRS, true);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDConnection::Execute() = %d\n", rc);
    return rc;
  }
  if (!*pRS) {
    xERR(__FILE__, __LINE__, "RecordSet is NULL (%d)\n", QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  return 0;
}

// Runs a duplicate query; any row is a clash of the item type, logged
// after the text that says what clashes (empty: the code alone).
std::uint32_t RunDuplicateQuery(CDConnection* pConn, char bItemType, const QZQueryID& query,
                                const std::vector<const char*>& values, const std::string& clash = "") {
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc = RunCheckQuery(pConn, query, values, &rs);
  if (rc != 0) return rc;
  if (rs->GetRecordCount() == 0) return 0;
  if (bItemType == QZ_ITEM_TYPE_APP) {
    rc = QZ_ERROR_DUPLICATED_APP_NAME;
    xERR(__FILE__, __LINE__, "%s%d = %s\n", clash.c_str(), rc, "QZ_ERROR_DUPLICATED_APP_NAME");
  } else {
    rc = QZ_ERROR_DUPLICATED_PROCDEF_NAME;
    xERR(__FILE__, __LINE__, "%s%d = %s\n", clash.c_str(), rc, "QZ_ERROR_DUPLICATED_PROCDEF_NAME");
  }
  return rc;
}

const char* EnvOf(int bProject) { return bProject ? "P" : "O"; }

// The lock of the names of one kind of item in one folder of one
// environment (LockNameScope): taken before the check inside a writer's
// transaction.
std::uint32_t LockFolderItems(CDConnection* pConn, char bItemType, ULONG ulFolderID, int bProject) {
  std::string scope(1, bItemType);
  scope += EnvOf(bProject);
  scope += Decimal(ulFolderID);
  return LockNameScope(pConn, NameRule::kFolderItem, scope);
}

// The three lines of a failure of the check-out release.
void ReleaseFailure(std::uint32_t rc, const std::string& cause, const std::string& context,
                    const char* checkPoint) {
  xERR(__FILE__, __LINE__, "Cause(%d): %s\n", static_cast<int>(rc), cause.c_str());
  xERR(__FILE__, __LINE__, "Context Data: %s\n", context.c_str());
  xERR(__FILE__, __LINE__, "Check Point: %s\n", checkPoint);
}

constexpr const char* kQueryCheckPoint =
    "Try to run above query from SQL Plus or SQL Query Analyzer. If it throws an error, you may need to contact "
    "database administrator.";

std::string QueryText(const QZQueryID& query) {
  CQZQuery catalogue;
  const char* text = catalogue.GetQuery(query);
  return text != nullptr ? text : query.pszName;
}

}  // namespace

std::uint32_t CheckDuplicateFolderItemByItemName(CDConnection* pConn, char bItemType, ULONG ulTargetFolderID,
                                                 const char* lpszItemName, int bTargetIsProjectFolder,
                                                 ULONG ulOriginID) {
  try {
    const bool app = bItemType == QZ_ITEM_TYPE_APP;
    if (!app && bItemType != QZ_ITEM_TYPE_PROCDEF)
      return InvalidValue("ItemType(%lu) is invalid. (%d)\n", static_cast<unsigned char>(bItemType));
    const bool project = bTargetIsProjectFolder != 0;
    QZQueryID query = 0;
    if (ulOriginID == 0) {
      query = app ? (project ? qzq::QUERY_CHECK_DUP_APP_NAME_PRJ : qzq::QUERY_CHECK_DUP_APP_NAME)
                  : (project ? qzq::QUERY_CHECK_DUP_PROCDEF_NAME_PRJ : qzq::QUERY_CHECK_DUP_PROCDEF_NAME);
    } else {
      query = app ? (project ? qzq::QUERY_CHECK_DUP_APP_NAME_ORG_PRJ : qzq::QUERY_CHECK_DUP_APP_NAME_ORG)
                  : (project ? qzq::QUERY_CHECK_DUP_PROCDEF_NAME_ORG_PRJ : qzq::QUERY_CHECK_DUP_PROCDEF_NAME_ORG);
    }
    if (std::uint32_t rc = LockFolderItems(pConn, bItemType, ulTargetFolderID, project ? 1 : 0); rc != 0) return rc;
    const std::string folder = Decimal(ulTargetFolderID);
    const std::string origin = Decimal(ulOriginID);
    std::vector<const char*> values = {folder.c_str(), Nil(lpszItemName)};
    if (ulOriginID != 0) values.push_back(origin.c_str());
    // A refusal names the name and the folder.
    const std::string clash = std::string(app ? "application" : "process definition") + " name [" +
                              Nil(lpszItemName) + "] is taken in " + (project ? "project" : "normal") + " folder " +
                              folder + ": ";
    return RunDuplicateQuery(pConn, bItemType, query, values, clash);
  } catch (const std::exception& e) {
    xERR(__FILE__, __LINE__, "Unhandled exception in CheckDuplicateFolderItemByItemName(): %s\n", e.what());
    return QZ_ERROR_QZSDBUT_EXCEPTION;
  }
}

std::uint32_t CheckDuplicateFolderItemByItemID(CDConnection* pConn, char bItemType, ULONG ulTargetFolderID,
                                               int bTargetIsProjectFolder, ULONG ulSourceFolderID,
                                               int bSourceIsProjectFolder, ULONG ulItemID) {
  try {
    const bool app = bItemType == QZ_ITEM_TYPE_APP;
    if (!app && bItemType != QZ_ITEM_TYPE_PROCDEF)
      return InvalidValue("ItemType(%lu) is invalid. (%d)\n", static_cast<unsigned char>(bItemType));
    // The folders' environments select their folder columns inside the
    // statement; every value is bound.
    if (std::uint32_t rc = LockFolderItems(pConn, bItemType, ulTargetFolderID, bTargetIsProjectFolder); rc != 0)
      return rc;
    const std::string item = Decimal(ulItemID);
    const std::string target = Decimal(ulTargetFolderID);
    const std::string source = Decimal(ulSourceFolderID);
    return RunDuplicateQuery(pConn, bItemType,
                             app ? qzq::QUERY_CHECK_DUP_APP_ON_COPY : qzq::QUERY_CHECK_DUP_PROCDEF_ON_COPY,
                             {item.c_str(), target.c_str(), EnvOf(bTargetIsProjectFolder), source.c_str(),
                              EnvOf(bSourceIsProjectFolder)});
  } catch (const std::exception& e) {
    xERR(__FILE__, __LINE__, "Unhandled exception in CheckDuplicateFolderItemByItemID(): %s\n", e.what());
    return QZ_ERROR_QZSDBUT_EXCEPTION;
  }
}

std::uint32_t CheckCanDelete(CDConnection* pConn, const char* lpszServerID, ULONG ulOriginID, char bObjectType) {
  try {
    if (bObjectType == QZ_ITEM_TYPE_PROCDEF) return 0;
    if (bObjectType != QZ_ITEM_TYPE_APP) {
      xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INVALID_VALUE, "QZ_INVALID_VALUE");
      xERR(__FILE__, __LINE__, "ObjectType-[%c] is invalid.\n", bObjectType);
      return QZ_INVALID_VALUE;
    }
    const std::string origin = Decimal(ulOriginID);
    const char* svr = Nil(lpszServerID);
    std::unique_ptr<CDRecordSet> rs;
    std::uint32_t rc =
        RunCheckQuery(pConn, qzq::QUERY_COUNT_APP_REFERENCES, {svr, origin.c_str(), svr, svr, origin.c_str()}, &rs);
    if (rc != 0) return rc;
    unsigned long total = 0;
    if (rs->GetRecordCount() > 0 && rs->MoveFirst() == 0) {
      while (!rs->GetEOF()) {
        total += std::strtoul(Column(*rs, "cnt"), nullptr, 10);
        if (rs->MoveNext() != 0) break;
      }
    }
    if (total > 0) {
      rc = QZ_ERROR_CANNOT_DELETE_USED_APPDEF;
      xERR(__FILE__, __LINE__, "%d = %s\n", rc, "QZ_ERROR_CANNOT_DELETE_USED_APPDEF");
      xERR(__FILE__, __LINE__, "Object-[%lu][%c] is used. Count-[%lu]\n", static_cast<unsigned long>(ulOriginID),
           bObjectType, total);
      return rc;
    }
    return 0;
  } catch (const std::exception& e) {
    xERR(__FILE__, __LINE__, "Unhandled exception in CheckCanDelete(): %s\n", e.what());
    return QZ_ERROR_QZSDBUT_EXCEPTION;
  }
}

std::uint32_t CheckCount(ULONG ulCheckMode, CDConnection* pConn, const char* pszParam1, const char* pszParam2,
                         ULONG ulParam, ULONG* pulCount) {
  if (pulCount != nullptr) *pulCount = 0;
  try {
    const int dbg = GetDebugFlag(kDebugFlag);
    const char* p1 = Nil(pszParam1);
    const char* p2 = Nil(pszParam2);
    const std::string n = Decimal(ulParam);
    QZQueryID query = 0;
    std::vector<const char*> values;
    const char* label = nullptr;
    switch (ulCheckMode) {
      case QZ_CHECK_MEMBER_BY_LOGINID:
        query = qzq::QUERY_COUNT_MEMBER_BY_LOGINID, label = "Check Member by LoginID\n", values = {p1};
        break;
      case QZ_CHECK_FOLDER_BY_PROCDEF:
        query = qzq::QUERY_COUNT_PROCDEF_IN_FOLDER, label = "Check Member by ProcDef\n";
        values = {p1, n.c_str(), n.c_str(), n.c_str()};
        break;
      case QZ_CHECK_FOLDER_BY_PROCS:
        query = qzq::QUERY_COUNT_PROCS_IN_FOLDER, label = "Check Folder by Procs\n", values = {p1, n.c_str(), n.c_str()};
        break;
      case QZ_CHECK_FOLDER_BY_APPTMPLT:
        query = qzq::QUERY_COUNT_APPTMPLT_IN_FOLDER, label = "Check Folder by Apptmplt\n", values = {p1, n.c_str()};
        break;
      case QZ_CHECK_JOBTITLE_BY_MEMBER:
        query = qzq::QUERY_COUNT_JOBTITLE_USES, label = "Check Jobtitle by Member\n", values = {p1, p1, p1};
        break;
      case QZ_CHECK_PUBLICKEY_BY_MEMBER:
        query = qzq::QUERY_COUNT_PUBLICKEY_USES, label = "Check PublicKey by Member\n", values = {p1, p2};
        break;
      case QZ_CHECK_MEMBER_BY_HIERARCHY:
        query = qzq::QUERY_COUNT_MEMBER_IN_HIERARCHY, label = "Check member by hierarchy\n", values = {p1, p2};
        break;
      case QZ_CHECK_GROUP_BY_NAME:
        query = qzq::QUERY_COUNT_GROUP_IN_HIERARCHY, label = "Check group by name\n", values = {p1, p2};
        break;
      default:
        xERR(__FILE__, __LINE__, "CheckMode(%lu) is invalid = %d\n", static_cast<unsigned long>(ulCheckMode),
             QZ_INVALID_VALUE);
        return QZ_INVALID_VALUE;
    }
    if (dbg) xDBG(1, __FILE__, __LINE__, "%s", label);
    std::unique_ptr<CDRecordSet> rs;
    if (std::uint32_t rc = RunCheckQuery(pConn, query, values, &rs); rc != 0) return rc;
    const std::uint32_t rows = rs->GetRecordCount();
    if (rows != 1 || rs->MoveFirst() != 0) {
      xERR(__FILE__, __LINE__, "RecordCount is not 1, but %lu = %d\n", static_cast<unsigned long>(rows),
           QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    if (pulCount != nullptr) *pulCount = std::strtoul(Column(*rs, "cnt"), nullptr, 10);
    return 0;
  } catch (const std::exception& e) {
    xERR(__FILE__, __LINE__, "Unhandled exception in CheckCount(): %s\n", e.what());
    return QZ_ERROR_QZSDBUT_EXCEPTION;
  }
}

std::uint32_t RecoverCheckedOutWorkitems(ULONG ulTimeoutSeconds) {
  try {
    const bool dbg = GetDebugFlag(kDebugFlag) != 0 || GetDebugFlag(kCheckoutDebugFlag) != 0;
    const unsigned long minutes = static_cast<unsigned long>(ulTimeoutSeconds) / 60;
    const std::string context = "RecoverCheckedOutWorkitems(" + Decimal(ulTimeoutSeconds) + ")";
    char cutoff[32] = "";
    GetGMTStringFromTime(cutoff, std::time(nullptr) - static_cast<std::time_t>(ulTimeoutSeconds));

    CDSessionScope db;
    std::uint32_t rc = db.Open();
    if (rc != 0) {
      ReleaseFailure(rc,
                     "Cannot open connection to database adapter (qzoraexe, qzsqlexe) from "
                     "RecoverCheckedOutWorkitems function.",
                     context,
                     "Administrator should check whether database adapter is running or memory status or Oracle "
                     "or MS SQL server is running");
      return rc;
    }

    std::unique_ptr<CDRecordSet> rs;
    rc = RunCatalogueQuery(db.get(), qzq::QUERY_GET_STALE_CHECKED_OUT_WITEMS, {cutoff}, &rs);
    if (rc != 0) {
      ReleaseFailure(rc,
                     "Got an error while executing " + QueryText(qzq::QUERY_GET_STALE_CHECKED_OUT_WITEMS) +
                         " Query from RecoverCheckedOutWorkitems function.",
                     std::string("Parameter (") + cutoff + ")", kQueryCheckPoint);
      return rc;
    }
    const std::uint32_t rows = rs ? rs->GetRecordCount() : 0;
    if (rows > 0 && rs->MoveFirst() == 0) {
      xINFO(__FILE__, __LINE__,
            "Undo checkout will be performed against below %lu workitems as they were checked out for %lu mins\n",
            static_cast<unsigned long>(rows), minutes);
      for (unsigned long i = 0; !rs->GetEOF(); ++i) {
        xINFO(__FILE__, __LINE__,
              "Checked out workitem[%lu]: ProcID:%lu, WitemSeq: %lu, CheckOutUser: %s, CheckOutDTime: %s\n", i,
              std::strtoul(Column(*rs, "procid"), nullptr, 10), std::strtoul(Column(*rs, "witemseq"), nullptr, 10),
              Column(*rs, "checkoutusr"), Column(*rs, "checkoutdtime"));
        std::uint32_t move = rs->MoveNext();
        if (move != 0) {
          xERR(__FILE__, __LINE__, "CDRecordSet::MoveNext() = %d\n", static_cast<int>(move));
          break;
        }
      }
    }
    rs.reset();

    rc = db.Begin();
    if (rc != 0) {
      ReleaseFailure(rc, "Got an error while starting a transaction.", context,
                     "Unexpected Error. Contact Corvane Customer Support.");
      return rc;
    }
    ULONG affected = 0;
    rc = RunCatalogueQuery(db.get(), qzq::QUERY_UNDO_STALE_CHECKOUTS, {cutoff}, nullptr, true, false, &affected);
    if (rc == 0) rc = db.Commit();
    if (rc != 0) {
      ReleaseFailure(rc,
                     "Got an error while executing " + QueryText(qzq::QUERY_UNDO_STALE_CHECKOUTS) +
                         " Query from RecoverCheckedOutWorkitems function.",
                     std::string("Parameter (") + cutoff + ")", kQueryCheckPoint);
      db.Rollback();
      return rc;
    }
    if (dbg) {
      xDBG(1, __FILE__, __LINE__, "%lu workitems stayed checked out for %lu mins. Undo checkout was performed against them.\n",
           static_cast<unsigned long>(affected), minutes);
    } else if (affected != 0) {
      xINFO(__FILE__, __LINE__,
            "%lu workitems stayed checked out for %lu mins. Undo checkout was performed against them.\n",
            static_cast<unsigned long>(affected), minutes);
    }
    return 0;
  } catch (const std::exception& e) {
    xERR(__FILE__, __LINE__, "Unhandled exception in RecoverCheckedOutWorkitems(): %s\n", e.what());
    return QZ_ERROR_QZSDBUT_EXCEPTION;
  }
}
