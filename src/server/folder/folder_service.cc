/*
 * Takes one request of object code 55 from its code to a handler through a single table shared by
 * the whole process. The table starts with kCommands and grows as families are installed; lookups
 * are binary searches, so it must stay in code order with no code twice. Installers take a mutex
 * but lookups take none, which is why families go in before the first request. svFolderThread
 * calls a row that IsServed accepts in that row's form, and hands every other code to
 * AnswerUnknown.
 */
#include "server/folder/folder_service.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <mutex>
#include <vector>

#include "common/net/netmng.h"
#include "common/runtime/qzerror.h"
#include "server/folder/qzsfolder.h"
#include "server/support/qzlog.h"

namespace qzfolder {

namespace {

// The folder and organisation commands of object code 55, in code order:
// the table's own rows. A row without a handler is answered as a code
// without a row until its command is served.
constexpr FolderCommand kCommands[] = {
    {55160, "FLDR_FOLDER_CHECKOUT", "svrCheckOutFolders", 1, &::svrCheckOutFolders, nullptr, nullptr},
    {55161, "FLDR_FOLDER_MULTIPLE_CHECKOUT", "svrCheckOutFolder", 1, &::svrCheckOutFolder, nullptr, nullptr},
    {55170, "FLDR_ORG_CHECKOUT", "svrCheckOutOrgs", 1, &::svrCheckOutOrgs, nullptr, nullptr},
    {55220, "FLDR_FOLDERS_UPDATE", "svrUpdateFolders", 1, &::svrUpdateFolders, nullptr, nullptr},
    {55223, "FLDR_PROJECTFOLDERS_UPDATE", "svrUpdateProjectFolders", 1, &::svrUpdateProjectFolders, nullptr, nullptr},
    {55230, "FLDR_MULTI_FOLDERS_GET", "svrMultiGetFolders", 1, &::svrMultiGetFolders, nullptr, nullptr},
    {55240, "FLDR_ORG_UPDATE", "svrUpdateOrgs", 1, &::svrUpdateOrgs, nullptr, nullptr},
    {55241, "FLDR_ORG_CHECK_DUPLICATE", "svrCheckDuplicate", 1, &::svrCheckDuplicate, nullptr, nullptr},
    {55250, "FLDR_GROUP_ADD", "svrAddGroup", 1, &::svrAddGroup, nullptr, nullptr},
    {55251, "FLDR_GROUP_MODIFY", "svrModifyGroup", 1, &::svrModifyGroup, nullptr, nullptr},
    {55252, "FLDR_GROUP_DELETE", "svrDeleteGroup", 1, &::svrDeleteGroup, nullptr, nullptr},
    {55253, "FLDR_GROUP_CHECK", "svrCheckGroup", 2, nullptr, &::svrCheckGroup, nullptr},
    {55254, "FLDR_GROUP_GET", "svrGetGroups", 2, nullptr, &::svrGetGroups, nullptr},
    {55255, "FLDR_GROUP_HIERARCHY_UPDATE", "svrUpdateUserGroupHierarchy", 2, nullptr, &::svrUpdateUserGroupHierarchy, nullptr},
    {55256, "FLDR_GROUP_HIERARCHY_COPY", "svrCopyUserGroupHierarchy", 2, nullptr, &::svrCopyUserGroupHierarchy, nullptr},
    {55257, "FLDR_GROUP_UPDATE", "svrUpdateUserGroup", 2, nullptr, &::svrUpdateUserGroup, nullptr},
    {55258, "FLDR_GROUP_CHECKOUT", "svrCheckOutUserGroup", 2, nullptr, &::svrCheckOutUserGroup, nullptr},
    {55290, "FLDR_USERSIGN_ADD", "svrAddUserSign", 1, &::svrAddUserSign, nullptr, nullptr},
    {55291, "FLDR_USERSIGN_MODIFY", "svrModifyUserSign", 1, &::svrModifyUserSign, nullptr, nullptr},
    {55292, "FLDR_USERSIGN_DELETE", "svrDeleteUserSign", 1, &::svrDeleteUserSign, nullptr, nullptr},
    {55293, "FLDR_USERSIGN_DOWNLOAD", "svrDownloadUserSign", 1, &::svrDownloadUserSign, nullptr, nullptr},
    {55808, "FLDR_AUTHGROUP_ADD", "svrAddAuthGroup", 1, &::svrAddAuthGroup, nullptr, nullptr},
    {55810, "FLDR_AUTHGROUP_MODIFY", "svrModifyAuthGroup", 1, &::svrModifyAuthGroup, nullptr, nullptr},
    {55812, "FLDR_GROUPS_CHECKOUT", "svrCheckOutGroups", 1, &::svrCheckOutGroups, nullptr, nullptr},
    {55880, "FLDR_FOLDERS_GET", "svrGetFolders", 2, nullptr, &::svrGetFolders, nullptr},
    {55888, "FLDR_UPDATE_SYSTEM_USER", "svrSAUpdateSystemUser", 2, nullptr, &::svrSAUpdateSystemUser, nullptr},
    {55890, "FLDR_GET_PARENT_CHECKOUT_LIST", "svrSAGetParentCheckoutList", 2, nullptr, &::svrSAGetParentCheckoutList, nullptr},
    {55894, "FLDR_GET_ORGINFO", "svrGetOrgInfo", 2, nullptr, &::svrGetOrgInfo, nullptr},
    {55896, "FLDR_IMPORT_LDAP", "svrSAImportLDAP", 2, nullptr, &::svrSAImportLDAP, nullptr},
    {55900, "FLDR_SYNCRONIZE_LDAP", "svrSynchronizeLDAP", 2, nullptr, &::svrSynchronizeLDAP, nullptr},
    {55902, "FLDR_LDAP_DELETE_SUPPORT_FILES", "svrDeleteLDAPSupportFiles", 2, nullptr, &::svrDeleteLDAPSupportFiles, nullptr},
    {55906, "FLDR_CONNECTLDAP_LDAP", "svrGetLDAPObjects", 2, nullptr, &::svrGetLDAPObjects, nullptr},
    {55910, "FLDR_PROC_NESTED_SQL_BY_FILTER", "svrProcNestedSQLByFilter", 2, nullptr, &::svrProcNestedSQLByFilter, nullptr},
    {55912, "FLDR_MULTI_GET_RECORDS_BY_SQLID", "svrMultiGetRecordsBySQLID", 2, nullptr, &::svrMultiGetRecordsBySQLID, nullptr},
    {55936, "FLDR_GET_LDAP_PREVIEW_RESULT", "svrGetLDAPPreviewResult", 2, nullptr, &::svrGetLDAPPreviewResult, nullptr},
};

// The error reply of a code without a row: 6007 and a message holding one
// empty string. The result is the outcome of the sends.
std::uint32_t AnswerUnknown(ULONG ulCommand, _jxsocket* pSocket) {
  // The sends form a chain on rc: after a failure the later ones are skipped, but SocketClose is
  // still reached. The full reply is 16 bytes: 6007, the length 8, a zero word and the zero length
  // of the empty string, where 8 counts the last two words.
  CNetMng net(pSocket);
  xERR(__FILE__, __LINE__, "Unknown command (%lu) = %d\n", ulCommand, QZ_UNKNOWN_COMMAND);
  std::uint32_t rc = 0;
  // Success here is getting back the value that was sent, while the other two sends report it as
  // 0. A mismatch becomes an error code so that rc keeps 0 for success.
  if (net.SendAck(QZ_UNKNOWN_COMMAND) != QZ_UNKNOWN_COMMAND) {
    rc = QZ_NET_NOTHING_WRITTEN;
    xERR(__FILE__, __LINE__, "CNetMng::SendAck() = %d\n", static_cast<int>(rc));
  }
  if (rc == 0 && (rc = net.SendLPSBYTE("")) != 0) xERR(__FILE__, __LINE__, "CNetMng::SendLPSBYTE() = %d\n", static_cast<int>(rc));
  if (rc == 0 && (rc = net.RealSendData()) != 0) xERR(__FILE__, __LINE__, "CNetMng::RealSendData() = %d\n", static_cast<int>(rc));
  net.SocketClose();
  return rc;
}

// The whole vocabulary of object code 55 in code order: the own rows and
// those of every family installed, each family once.
struct CommandTable {
  // Copied without a sort, so kCommands itself has to stay in ascending code order for the binary
  // search to work before a family is installed.
  std::vector<FolderCommand> rows{std::begin(kCommands), std::end(kCommands)};
  std::vector<const FolderCommand*> families{kCommands};
};

CommandTable& Table() {
  static CommandTable table;
  return table;
}

}  // namespace

std::uint32_t InstallFolderCommands(const FolderCommand* pRows, std::size_t nCount) {
  static std::mutex mutex;
  const std::lock_guard<std::mutex> lock(mutex);
  CommandTable& table = Table();
  // A family is known by its address alone: the same pointer with another nCount still returns 0.
  // A refused family is not recorded, so it is checked afresh when it is offered again.
  if (std::find(table.families.begin(), table.families.end(), pRows) != table.families.end()) return 0;
  // Merging into a copy keeps the live rows untouched until the family is accepted. The sort puts
  // equal codes side by side, so comparing neighbours finds them: a family holding 55160 lands
  // next to the own row 55160 and is refused.
  std::vector<FolderCommand> rows = table.rows;
  rows.insert(rows.end(), pRows, pRows + nCount);
  std::sort(rows.begin(), rows.end(),
            [](const FolderCommand& a, const FolderCommand& b) { return a.ulCode < b.ulCode; });
  // A code in two rows would be served by whichever the search meets: the
  // family is refused and the table stays as it was.
  const auto twice = std::adjacent_find(
      rows.begin(), rows.end(), [](const FolderCommand& a, const FolderCommand& b) { return a.ulCode == b.ulCode; });
  if (twice != rows.end()) {
    xERR(__FILE__, __LINE__, "Command %lu is in two rows of the command table (%s, %s) = %d\n",
         static_cast<unsigned long>(twice->ulCode), twice->szLabel, std::next(twice)->szLabel, QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  // push_back can throw, so it comes before the rows are replaced. The move gives the table a new
  // array: row pointers handed out earlier by FindFolderCommand or FolderCommands are no longer
  // valid after it.
  table.families.push_back(pRows);
  table.rows = std::move(rows);
  return 0;
}

const FolderCommand* FindFolderCommand(ULONG ulCode) {
  const std::vector<FolderCommand>& rows = Table().rows;
  // lower_bound stops at the first row whose code is not below ulCode, which may be another code's
  // row. With the own rows alone, 55104 stops at 55160 and the equality test turns it into null;
  // 56000 runs to the end, which must be tested before the row is read.
  const auto at = std::lower_bound(rows.begin(), rows.end(), ulCode,
                                   [](const FolderCommand& row, ULONG code) { return row.ulCode < code; });
  return at != rows.end() && at->ulCode == ulCode ? &*at : nullptr;
}

const FolderCommand* FolderCommands(std::size_t* pCount) {
  *pCount = Table().rows.size();
  return Table().rows.data();
}

ULONG FirstUnservedFolderCode() {
  // Code order makes the first hit the lowest code. The own rows all have handlers, so a result
  // other than 0 comes from an installed family.
  for (const FolderCommand& row : Table().rows)
    if (!IsServed(row)) return row.ulCode;
  return 0;
}

bool IsServed(const FolderCommand& row) {
  // Only the pointer that belongs to nForm counts: a form 2 row with just fp1 set is not served,
  // nor is a row whose form lies outside 1 to 6. svFolderThread relies on this and calls through
  // the pointer without another test.
  return (row.nForm == 1 && row.fp1 != nullptr) || (row.nForm == 2 && row.fp2 != nullptr) ||
         (row.nForm == 3 && row.fp3 != nullptr) || (row.nForm == 4 && row.fp4 != nullptr) ||
         (row.nForm == 5 && row.fp5 != nullptr) || (row.nForm == 6 && row.fp6 != nullptr);
}

}  // namespace qzfolder

std::uint32_t svFolderThread(ULONG ulCommand, _jxsocket* pSocket, UWORD /*uwServerPort*/, UWORD /*uwISCPort*/,
                             SBYTE* pszServerID, SBYTE* pszClientIP, SBYTE* /*pszFileName*/) {
  using namespace qzfolder;
  const int debug = GetDebugFlag(kDebugSwitch);
  struct timeval start {};
  gettimeofday(&start, nullptr);
  char* server = reinterpret_cast<char*>(pszServerID);
  char* client = reinterpret_cast<char*>(pszClientIP);
  char empty[1] = "";
  // The handlers take char* and the debug lines print client with %s, so a null argument is
  // replaced by an empty buffer that lives as long as this call.
  if (server == nullptr) server = empty;
  if (client == nullptr) client = empty;
  std::uint32_t rc = 0;
  if (pSocket == nullptr) return QZ_INVALID_HANDLE;
  try {
    const FolderCommand* row = FindFolderCommand(ulCommand);
    if (row != nullptr && IsServed(*row)) {
      if (debug != 0) {
        xDBG(1, __FILE__, __LINE__, "%s svFolderThread(%d = %s) START\n", client, static_cast<int>(ulCommand),
             row->szLabel);
      }
      if (row->nForm == 1) {
        rc = row->fp1(pSocket, 1, server, client);
      } else if (row->nForm == 2) {
        rc = row->fp2(pSocket, server, client);
      } else if (row->nForm == 3) {
        rc = row->fp3(debug, pSocket, server, client);
      } else if (row->nForm == 4) {
        rc = row->fp4(pSocket);
      } else if (row->nForm == 5) {
        rc = row->fp5(pSocket, 1);
      } else {
        // Only form 6 is left here, because IsServed has already turned away rows with any other
        // form number.
        rc = row->fp6(pSocket, 1, server);
      }
    } else {
      // rc tells how the sends went, not the lookup: an unknown code ends with 0 once its reply is
      // out.
      rc = AnswerUnknown(ulCommand, pSocket);
    }
  } catch (const std::exception&) {
    rc = QZ_ERROR_ENG_HANDLER_EXCEPTION;
    xERR(__FILE__, __LINE__, "Unhandled exception = %d\n", static_cast<int>(rc));
  }
  struct timeval end {};
  gettimeofday(&end, nullptr);
  // With the debug switch on, a file shutdowntest.dbg in the working directory keeps the worker
  // here after its END line; once the file is gone the call returns within about a second.
  if (debug != 0) {
    char elapsed[32] = "";
    GetElapsedTimeText(start, end, elapsed);
    xDBG(1, __FILE__, __LINE__, "%s svFolderThread(%d) END = %d Elapsed Time => %s sec.\n", client,
         static_cast<int>(ulCommand), static_cast<int>(rc), elapsed);
    // Holds a finished worker while shutdown behaviour is being tried out.
    struct stat st {};
    while (::stat("shutdowntest.dbg", &st) == 0) ::sleep(1);
  }
  return rc;
}
