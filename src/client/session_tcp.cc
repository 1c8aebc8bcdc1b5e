/*
 * Runs the filter-driven list operations of the TCP client from one constant table. Each method
 * generated by the macro passes its own name to a lookup, and the row found there tells the common
 * routine how to check the filter, which kind to request and how to name the record set. The
 * session fields live only for the duration of one call, so calls share no changing state here.
 * Two further methods return a fixed code without using their arguments.
 */
#include "client/session_tcp.h"

#include <cstring>
#include <exception>

#include "client/qzsa.h"
#include "client/sa_log.h"
#include "client/sa_util.h"
#include "client/session_tcp_common.h"
#include "common/runtime/qzerror.h"

using qzsessiontcp::Check;
using qzsessiontcp::Failed;
using qzsessiontcp::Hidden;
using qzsessiontcp::Must;
using qzsessiontcp::Nil;
using qzsessiontcp::Operation;
using qzsessiontcp::ReadSessionFields;
using qzsessiontcp::Session;

namespace {

// How a list operation checks its filter.
enum class FilterCheck {
  kRequired,  // null or empty: 19853
  kNone,      // sent as it is
  kNotNull,   // null: 19000; empty is sent
};

// One list operation: its name, filter kind, record-set name and check.
struct ListOp {
  // Has to match the method's name letter for letter, since the lookup compares exactly; it also
  // starts the error line.
  const char* name;
  unsigned long kind;
  const char* recordSet;
  FilterCheck check;
};

// A new list operation needs a row here, a macro line below and a declaration in the class. Row
// order matters only for the first row, which is the lookup's fallback.
constexpr ListOp kListOps[] = {
    {"GetProcesses", 10, "QZProcesses", FilterCheck::kRequired},
    {"GetResponseGroups", 20, "QZResponseGroups", FilterCheck::kRequired},
    {"GetFolderMembersByFilter", 30, "QZFolderMembers", FilterCheck::kNone},
    {"GetGlobalRelevantDataCollection", 80, "QZGRelData", FilterCheck::kRequired},
    {"GetGlobalRelevantDataHistory", 90, "QZGRelAudits", FilterCheck::kRequired},
    {"GetLDAPImportHistory", 100, "QZLDAPAudits", FilterCheck::kRequired},
    {"GetParticipants", 110, "QZParticipants", FilterCheck::kRequired},
    {"GetDependencyList", 120, "QZDependencyItems", FilterCheck::kRequired},
    {"GetCheckOutList", 130, "QZCheckOutUsers", FilterCheck::kRequired},
    {"GetActivities", 140, "QZActivities", FilterCheck::kRequired},
    {"GetComments", 150, "QZComments", FilterCheck::kRequired},
    {"GetRelevantDataCollection", 160, "QZRelData", FilterCheck::kRequired},
    {"GetAttachments", 170, "QZAttachments", FilterCheck::kRequired},
    {"GetVistrelList", 180, "QZVistrelLists", FilterCheck::kRequired},
    {"GetAppDefinitions", 190, "QZAppDefinitions", FilterCheck::kNotNull},
    {"GetReportQuery", 200, "QZReports", FilterCheck::kRequired},
    {"GetManageMembers", 260, "QZOrgManagers", FilterCheck::kRequired},
    {"GetDefinitionRelevantDataValueCollection", 270, "QZDRelData", FilterCheck::kRequired},
};

const ListOp& Op(const char* name) {
  for (const ListOp& op : kListOps)
    if (std::strcmp(op.name, name) == 0) return op;
  // Reached only by a name without a row; every macro line below has one. A misspelt name would
  // compile and run as GetProcesses.
  return kListOps[0];
}

// The steps every list operation runs: checks, session text, command 60754,
// the result file read into a new text; one error line on failure.
long RunList(const ListOp& op, const char* szSessionInfoXML, const char* szFilterXML, char** pszResult) {
  long rc = 0;
  Session s;
  // The two lambdas are true when the filter is to be refused, and at most one can be, since a row
  // has a single check kind. An empty filter gives 19853 for GetProcesses but passes both for
  // GetAppDefinitions.
  const Check checks[] = {
      {szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO},
      {[&] { return op.check == FilterCheck::kRequired && (szFilterXML == nullptr || *szFilterXML == '\0'); },
       "szFilterXML = NULL or empty\n", E_INVALIDFILTERXML},
      {[&] { return op.check == FilterCheck::kNotNull && szFilterXML == nullptr; }, "szFilterXML = NULL\n",
       E_INVALIDARGUMENT},
      {pszResult, Must::kSet, "pszResult", E_INVALIDARGUMENT}};
  // rc is shared by pointer and by capture, so a code set on either side is the one that reaches
  // Failed.
  Operation(&rc, checks, [&] {
    rc = ReadSessionFields(szSessionInfoXML, &s);
    if (rc != 0) {
      SA_ERR("CSAUtil::GetSessionInfo() = %ld\n", rc);
    } else {
      // Runs only once the session fields are filled. For GetFolderMembersByFilter the filter can
      // still be null here, as its row asks for no check.
      rc = CSAUtil::GetQueryResultByFilter(s.ip, s.uport(), s.key, s.user, op.kind, szFilterXML, 'X', op.recordSet,
                                           pszResult);
    }
  });
  // Reached on success too, and its return value is the operation's result. The filter may be null
  // at this point, hence Nil for the %s argument.
  return Failed(rc, "%s(%s, %s)", op.name, Hidden(szSessionInfoXML), Nil(szFilterXML));
}

}  // namespace

long CQZSessionTCP::SetEnvironment(const char*, long) { return 0; }

long CQZSessionTCP::CreateSoapMessageFromWSDL(const char*, const char*, const char*, int, char**) {
  return E_NOT_AVAILABLE_OVER_TCP;
}

// The method name and the lookup text come from the same token, so they can't drift apart; only
// the table row has to be kept in step.
#define QZ_LIST_OPERATION(name)                                                                   \
  long CQZSessionTCP::name(const char* szSessionInfoXML, const char* szFilterXML, char** pszResult) { \
    return RunList(Op(#name), szSessionInfoXML, szFilterXML, pszResult);                          \
  }

// Expands to a method that looks up "GetProcesses" and so runs with kind 10, record set
// QZProcesses and a required filter.
QZ_LIST_OPERATION(GetProcesses)
QZ_LIST_OPERATION(GetResponseGroups)
QZ_LIST_OPERATION(GetFolderMembersByFilter)
QZ_LIST_OPERATION(GetGlobalRelevantDataCollection)
QZ_LIST_OPERATION(GetGlobalRelevantDataHistory)
QZ_LIST_OPERATION(GetLDAPImportHistory)
QZ_LIST_OPERATION(GetParticipants)
QZ_LIST_OPERATION(GetDependencyList)
QZ_LIST_OPERATION(GetCheckOutList)
QZ_LIST_OPERATION(GetActivities)
QZ_LIST_OPERATION(GetComments)
QZ_LIST_OPERATION(GetRelevantDataCollection)
QZ_LIST_OPERATION(GetAttachments)
QZ_LIST_OPERATION(GetVistrelList)
QZ_LIST_OPERATION(GetAppDefinitions)
QZ_LIST_OPERATION(GetReportQuery)
QZ_LIST_OPERATION(GetManageMembers)
QZ_LIST_OPERATION(GetDefinitionRelevantDataValueCollection)

#undef QZ_LIST_OPERATION
