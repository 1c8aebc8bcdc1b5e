/*
 * Decides whether a member has to do with a work item, as its participant or through rights on its
 * folder, and looks up a member's department. isParticipant and isMemberOfDesignators keep two
 * answers apart: the return code says whether the check could be made, the output flag what it
 * found. In CheckAccessAuthofWitem the code itself is the verdict. Ids are compared after Id has
 * cut their trailing blanks. The public functions catch every exception and turn it into
 * QZ_ERROR_QZSDBUT_AUTH_EXCEPTION, so callers have only codes to handle.
 */
#include "server/query/access_check.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/query/folder_auth.h"
#include "server/query/query_util.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery.h"
#include "server/support/qzquery_ids.h"

namespace {

using qzq::QUERY_GET_DEPTID_BY_USER;
using qzq::QUERY_GET_DESIGNATORS_OF_MEMBER;
using qzq::QUERY_GET_WITEMS_COMPLETED_BY_MEMBER;
using qzq::QUERY_IS_MEMBER_IN_DEPT;
using qzq::QUERY_IS_MEMBER_IN_USRGRP;
using qzq::QUERYID_GET_WITEM_BYID;
constexpr const char* kDebugFlag = "_DEBUG_QZSDBUT";
// Stands between the values of a composed parameter text, which SplitParamText takes apart again.
// A value must therefore not contain it.
constexpr char kParamSep = '\x0b';

void LogCode(std::uint32_t rc) { xERR(__FILE__, __LINE__, "%d = %s\n", rc, QZErrorName(rc)); }

// Ids are fixed-width columns: trailing blanks carry no meaning. A longer
// text is kept whole so that it never matches a shorter id.
std::string Id(const std::string& s) {
  // "AB  " and "AB" become equal, while " AB" keeps its leading blank. A text of blanks only
  // becomes empty.
  std::string t = s;
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

// Treats a missing set like an empty one; code that must tell them apart tests the pointer itself.
bool HasRows(CDRecordSet* rs) { return rs != nullptr && rs->GetRecordCount() > 0; }

// The participant test itself; the caller logs a failure.
std::uint32_t CheckParticipant(CDConnection* pConn, const std::string& member, const char* pszWitemParam,
                               std::uint32_t* pbIs) {
  // Reads the work item first and then lets its "prtcptype" choose the test: the id itself or a
  // designator for 'U', membership for 'D' and 'G'. *pbIs is not written on every path, so the
  // caller must set it to 0 beforehand. member must already have gone through Id.
  const char* fn = "isParticipant()";
  std::unique_ptr<CDRecordSet> rs;
  // The work item's values come as the caller composed them; each is bound.
  std::string witem = pszWitemParam ? pszWitemParam : "";
  std::uint32_t rc = RunCatalogueQuery(pConn, QUERYID_GET_WITEM_BYID, SplitParamText(&witem), &rs, true, true);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "%s, Execute(%lu QUERYID_GET_WITEM_BYID) = %d\n", fn, QUERYID_GET_WITEM_BYID.ulID, rc);
    xERR(__FILE__, __LINE__, "Recommended action: Check if any syntax error on the query %lu.\n",
         QUERYID_GET_WITEM_BYID.ulID);
    return rc;
  }
  // An unknown work item is not an error: the code is 0 and the flag stays 0.
  if (!HasRows(rs.get())) return 0;
  rs->MoveFirst();
  // A missing column means that the query and this code do not fit together, which is a failure.
  // An empty value is a matter of data and goes to the default branch below.
  CDField* typeField = rs->GetFields()->GetItem("prtcptype");
  if (typeField == nullptr) {
    xERR(__FILE__, __LINE__, "%s, Failed to get 'prtcptype' from a result set of query %lu\n", fn,
         QUERYID_GET_WITEM_BYID.ulID);
    LogCode(QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  std::string type = qzquery::FieldText(rs.get(), "prtcptype");
  std::string prtcp = Id(qzquery::FieldText(rs.get(), "prtcp"));
  // An empty type becomes a blank, so that the default branch has a printable character to log.
  char letter = type.empty() ? ' ' : type[0];
  switch (letter) {
    case 'U': {
      // A direct match needs no further query; only when the ids differ are the designators read.
      if (prtcp == member) {
        *pbIs = 1;
        return 0;
      }
      std::uint32_t is = 0;
      rc = isMemberOfDesignators(pConn, prtcp.c_str(), member.c_str(), &is);
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "%s, isMemberOfDesignators() = %d\n", fn, rc);
        return rc;
      }
      *pbIs = is;
      return 0;
    }
    case 'D':
    case 'G': {
      const QZQueryID& query = letter == 'D' ? QUERY_IS_MEMBER_IN_DEPT : QUERY_IS_MEMBER_IN_USRGRP;
      std::unique_ptr<CDRecordSet> hit;
      if (letter == 'D') {
        // The department query takes the pair of member and department once; the group query below
        // needs its pair twice, in the same order.
        rc = RunCatalogueQuery(pConn, query, {member.c_str(), prtcp.c_str()}, &hit);
      } else {
        rc = RunCatalogueQuery(pConn, query, {member.c_str(), prtcp.c_str(), member.c_str(), prtcp.c_str()}, &hit);
      }
      if (rc != 0) {
        std::string params = member + "," + prtcp;
        xERR(__FILE__, __LINE__, "%s, Execute(%lu) = %d\n", fn, query.ulID, rc);
        xERR(__FILE__, __LINE__, "%s, Recommended action: Check the syntax of query %lu and the parameters [%s]\n",
             fn, query.ulID, params.c_str());
        return rc;
      }
      *pbIs = HasRows(hit.get()) ? 1 : 0;
      return 0;
    }
    default:
      // A type outside the three letters is logged but gives 0 with the flag unset: the member
      // does not count as a participant.
      xERR(__FILE__, __LINE__, "%s, The 'prtcptype' on query %lu must be one of {%c, %c, %c}. prtcptype = '%c'\n",
           fn, QUERYID_GET_WITEM_BYID.ulID, 'U', 'D', 'G', letter);
      return 0;
  }
}

}  // namespace

std::uint32_t isParticipant(CDConnection* pConn, const char* pszMemberID, const char* pszWitemParam,
                            std::uint32_t* pbIsParticipant) {
  // Cleared before anything can fail, so that a caller who overlooks the code reads "no".
  if (pbIsParticipant) *pbIsParticipant = 0;
  std::uint32_t rc = 0;
  try {
    // Only the connection and the member are required here; a null pszWitemParam is turned into an
    // empty text by CheckParticipant.
    if (pConn == nullptr || pszMemberID == nullptr || *pszMemberID == '\0') {
      LogCode(QZ_INVALID_VALUE);
      rc = QZ_INVALID_VALUE;
    } else {
      std::uint32_t is = 0;
      // The answer goes through a local variable and reaches the caller only when the check
      // succeeded.
      rc = CheckParticipant(pConn, Id(pszMemberID), pszWitemParam, &is);
      if (rc == 0 && pbIsParticipant) *pbIsParticipant = is;
    }
  } catch (...) {
    LogCode(QZ_ERROR_QZSDBUT_AUTH_EXCEPTION);
    xERR(__FILE__, __LINE__, "Unhandled exception = %d\n", QZ_ERROR_QZSDBUT_AUTH_EXCEPTION);
    rc = QZ_ERROR_QZSDBUT_AUTH_EXCEPTION;
  }
  // All paths meet here, so each failure is logged once under the public name, in addition to the
  // line that gave its cause.
  if (rc != 0) xERR(__FILE__, __LINE__, "%s, failed = %d\n", "isParticipant()", rc);
  return rc;
}

// Asks from the member's side: the query lists the participants for whom he is a designator, and
// the loop looks for the given one among them. If the rows for a member name A and C, the answer
// for participant C is 1, found in the second row, and for D it is 0. *pbIsMember is written only
// on success, so the caller must initialise it.
std::uint32_t isMemberOfDesignators(CDConnection* pConn, const char* pszParticipantID, const char* pszMemberID,
                                    std::uint32_t* pbIsMember) {
  const char* fn = "isMemberOfDesignators()";
  try {
    if (pConn == nullptr || pszParticipantID == nullptr || pszMemberID == nullptr) {
      LogCode(QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    std::string member = Id(pszMemberID);
    std::string participant = Id(pszParticipantID);
    std::unique_ptr<CDRecordSet> rs;
    std::uint32_t rc =
        RunCatalogueQuery(pConn, QUERY_GET_DESIGNATORS_OF_MEMBER, {member.c_str(), member.c_str()}, &rs, true, true);
    if (rc != 0) {
      // The query text and the joined parameters are put together only for the log; the query
      // itself was run with bound values.
      CQZQuery query;
      const char* sql = query.GetQuery(QUERY_GET_DESIGNATORS_OF_MEMBER);
      std::string params = member + kParamSep + member;
      xERR(__FILE__, __LINE__, "%s, CDConnection::Execute(%lu='%s', '%s') = %d\n", fn,
           QUERY_GET_DESIGNATORS_OF_MEMBER.ulID, sql ? sql : "NULL", params.c_str(), rc);
      return rc;
    }
    std::uint32_t is = 0;
    if (HasRows(rs.get())) {
      int dbg = GetDebugFlag(kDebugFlag);
      for (rs->MoveFirst(); !rs->GetEOF(); rs->MoveNext()) {
        CDField* f = rs->GetFields()->GetItem("prtcp");
        // Id takes a std::string, which must not be built from a null pointer, so a row without a
        // value is passed over before the comparison.
        if (f == nullptr || f->GetValue() == nullptr) {
          xDBG(dbg, __FILE__, __LINE__, "%s, a designator row without 'prtcp' is skipped\n", fn);
          continue;
        }
        if (Id(f->GetValue()) == participant) {
          is = 1;
          break;
        }
      }
    }
    if (pbIsMember) *pbIsMember = is;
    return 0;
  } catch (...) {
    LogCode(QZ_ERROR_QZSDBUT_AUTH_EXCEPTION);
    xERR(__FILE__, __LINE__, "Unhandled exception = %d\n", QZ_ERROR_QZSDBUT_AUTH_EXCEPTION);
    return QZ_ERROR_QZSDBUT_AUTH_EXCEPTION;
  }
}

// Returns 0 when access is granted and QZ_UNAUTHORIZED_ACCESS when the rights do not suffice;
// other codes mean that the check itself failed. pAuthConn reads the folder rights, while pConn is
// asked for the member's completed work items. *pulAuth is written only where a right was found,
// so the caller should initialise it.
std::uint32_t CheckAccessAuthofWitem(CDConnection* pAuthConn, CDConnection* pConn, CDRecordSet* pWitemRS,
                                     const char* pszServerID, const char* pszMemberID, ULONG ulIsArchive,
                                     const char* pszWitemParam, ULONG* pulAuth) {
  try {
    // Without a record set there is nothing to decide on: refuse rather
    // than let an unchecked caller through.
    if (pWitemRS == nullptr) {
      LogCode(QZ_INVALID_VALUE);
      xERR(__FILE__, __LINE__, "RecordSet is NULL (%d)\n", QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    if (pWitemRS->GetRecordCount() == 0) return 0;
    if (pszMemberID == nullptr || *pszMemberID == '\0' || pAuthConn == nullptr || pConn == nullptr) {
      LogCode(QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    std::string member = Id(pszMemberID);
    // The system member passes without any folder right being read, and *pulAuth stays as it was.
    // The comparison comes after Id, so a padded id matches too.
    if (member == kSystemMemberID) return 0;
    pWitemRS->MoveFirst();
    // The rights are those of the folder the item lies in now, and an archived item has its folder
    // in another column.
    const char* column = ulIsArchive != 0 ? "archivefldrid" : "instfldrid";
    ULONG folder = 0;
    // Refusing here keeps a value that cannot be read from being checked as folder 0.
    if (!qzquery::FieldULong(pWitemRS, column, &folder)) {
      LogCode(QZ_INVALID_VALUE);
      xERR(__FILE__, __LINE__, "'%s' is not a folder id (%d)\n", column, QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    ULONG bits = 0;
    std::uint32_t rc = GetUserAuth(pAuthConn, pszServerID, member.c_str(), folder, &bits);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "GetUserAuth() = %d\n", rc);
      return rc;
    }
    // The view right is enough by itself and is tested first, which spares its holders the query
    // below.
    if (bits & AUTHID_ITEM_VIEW) {
      if (pulAuth) *pulAuth = bits;
      return 0;
    }
    // This right alone opens nothing: the member must also have completed a work item, as the
    // query on pConn tells.
    if (bits & AUTHID_ITEM_INITIATED_PROCESS) {
      // The member is about to be joined to the other values with this separator. One inside his
      // id would make two values out of it, so that a text meant to give three would give four and
      // the bound values would no longer fit the query.
      if (member.find(kParamSep) != std::string::npos) {
        LogCode(QZ_INVALID_VALUE);
        return QZ_INVALID_VALUE;
      }
      // The member goes last, after the values the caller composed, and the query must expect him
      // there.
      std::string params = std::string(pszWitemParam ? pszWitemParam : "") + kParamSep + member;
      std::unique_ptr<CDRecordSet> rs;
      rc = RunCatalogueQuery(pConn, QUERY_GET_WITEMS_COMPLETED_BY_MEMBER, SplitParamText(&params), &rs, true, false);
      if (rc != 0) return rc;
      if (HasRows(rs.get())) {
        if (pulAuth) *pulAuth = bits;
        return 0;
      }
      xERR(__FILE__, __LINE__, "You [%s] have AUTHID_ITEM_INITIATED_PROCESS, but no witems that completed by you = %d\n",
           member.c_str(), QZ_UNAUTHORIZED_ACCESS);
      return QZ_UNAUTHORIZED_ACCESS;
    }
    xERR(__FILE__, __LINE__,
         "You [%s] do not have any authority: AUTHID_ITEM_VIEW, AUTHID_ITEM_INITIATED_PROCESS = %d\n",
         member.c_str(), QZ_UNAUTHORIZED_ACCESS);
    return QZ_UNAUTHORIZED_ACCESS;
  } catch (...) {
    LogCode(QZ_ERROR_QZSDBUT_AUTH_EXCEPTION);
    xERR(__FILE__, __LINE__, "Unhandled exception = %d\n", QZ_ERROR_QZSDBUT_AUTH_EXCEPTION);
    return QZ_ERROR_QZSDBUT_AUTH_EXCEPTION;
  }
}

// pszDeptID must have room for 11 bytes. It is written only on success and keeps its old content
// after a failure.
std::uint32_t GetDeptIDByUser(CDConnection* pConn, const char* pszMemberID, char* pszDeptID) {
  try {
    if (pConn == nullptr || pszMemberID == nullptr || pszDeptID == nullptr) {
      LogCode(QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    std::unique_ptr<CDRecordSet> rs;
    // The id is bound as it was given, without passing through Id as in the functions above.
    std::uint32_t rc = RunCatalogueQuery(pConn, QUERY_GET_DEPTID_BY_USER, {pszMemberID}, &rs, true, false);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "QUERY_GET_DEPTID_BY_USER error => [%d]\n", rc);
      return rc;
    }
    if (!rs) {
      LogCode(QZ_INVALID_VALUE);
      xERR(__FILE__, __LINE__, "RecordSet is NULL (%d)\n", QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    std::uint32_t count = rs->GetRecordCount();
    // Exactly one row is accepted: an unknown member with no row fails in the same way as one with
    // two.
    if (count != 1) {
      LogCode(QZ_DB_INVALID_RECORD_COUNT);
      xERR(__FILE__, __LINE__, "Record count for deptid of [%s] is not 1, but %lu. (%d)\n", pszMemberID,
           static_cast<unsigned long>(count), QZ_DB_INVALID_RECORD_COUNT);
      return QZ_DB_INVALID_RECORD_COUNT;
    }
    rs->MoveFirst();
    CDField* f = rs->GetFields()->GetItem("deptid");
    if (f == nullptr) {
      LogCode(QZ_INVALID_VALUE);
      xERR(__FILE__, __LINE__, "DeptID is not exist (%d)\n", QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    // Writes at most ten characters and the terminator, so a value of twelve characters loses its
    // last two. A null value becomes an empty text and still counts as success.
    std::snprintf(pszDeptID, 11, "%.10s", f->GetValue() ? f->GetValue() : "");
    return 0;
  } catch (...) {
    LogCode(QZ_ERROR_QZSDBUT_AUTH_EXCEPTION);
    xERR(__FILE__, __LINE__, "Unhandled exception = %d\n", QZ_ERROR_QZSDBUT_AUTH_EXCEPTION);
    return QZ_ERROR_QZSDBUT_AUTH_EXCEPTION;
  }
}
