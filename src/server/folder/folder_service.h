// The folder and organisation service of object code 55: the service entry
// svFolderThread and its command table (docs/folder-commands.md).
//
// svFolderThread looks the code up in the table and calls the row's handler
// in the row's form; the handler reads the request, answers and closes the
// connection. A code without a row, or whose handler is not served yet, is
// answered by the dispatcher: acknowledgement 6007 (QZ_UNKNOWN_COMMAND) and
// a message holding one empty string, then the connection is closed. With
// the debug switch "_DEBUG_QZSFLDR" the dispatcher writes a START line with
// the row's label and an END line with the result and the elapsed time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/net/jxsocket.h"
#include "common/runtime/qztypes.h"

// The service entry (QZSERVICEPROC). The ports and the file name are taken
// for the uniform signature and not used. The worker frees the socket
// record after the call.
std::uint32_t svFolderThread(ULONG ulCommand, _jxsocket* pSocket, UWORD uwServerPort, UWORD uwISCPort,
                             SBYTE* pszServerID, SBYTE* pszClientIP, SBYTE* pszFileName);

namespace qzfolder {

// Call forms of the handlers, by the handler's shape:
//   1 (A)  connection, SA flag (always 1), this server's id, client address
//   2 (B)  connection, this server's id, client address (SA form only)
//   3 (C)  the dispatcher's debug level, then as B
//   4 (D)  connection only
//   5      A without this server's id and the client address
//   6      A without the client address
using FldrHandlerFn1 = std::uint32_t(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
using FldrHandlerFn2 = std::uint32_t(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
using FldrHandlerFn3 = std::uint32_t(int nDebug, _jxsocket* pSocket, char* pszServerID, char* pszClientIP);
using FldrHandlerFn4 = std::uint32_t(_jxsocket* pSocket);
using FldrHandlerFn5 = std::uint32_t(_jxsocket* pSocket, int bSAFunction);
using FldrHandlerFn6 = std::uint32_t(_jxsocket* pSocket, int bSAFunction, char* pszServerID);
using FldrHandler1 = FldrHandlerFn1*;
using FldrHandler2 = FldrHandlerFn2*;
using FldrHandler3 = FldrHandlerFn3*;
using FldrHandler4 = FldrHandlerFn4*;
using FldrHandler5 = FldrHandlerFn5*;
using FldrHandler6 = FldrHandlerFn6*;

}  // namespace qzfolder

// Handlers of the folder and organisation commands, by call form.
qzfolder::FldrHandlerFn1 svrCheckOutFolders, svrCheckOutFolder, svrMultiGetFolders, svrUpdateFolders,
    svrUpdateProjectFolders, svrCheckOutOrgs, svrUpdateOrgs, svrCheckDuplicate, svrAddUserSign, svrModifyUserSign,
    svrDeleteUserSign, svrDownloadUserSign, svrAddGroup, svrModifyGroup, svrDeleteGroup, svrAddAuthGroup,
    svrModifyAuthGroup, svrCheckOutGroups;
qzfolder::FldrHandlerFn2 svrSAUpdateSystemUser, svrSAGetParentCheckoutList, svrGetOrgInfo, svrGetFolders,
    svrProcNestedSQLByFilter, svrMultiGetRecordsBySQLID, svrCheckGroup, svrGetGroups, svrUpdateUserGroupHierarchy,
    svrCopyUserGroupHierarchy, svrUpdateUserGroup, svrCheckOutUserGroup, svrGetLDAPPreviewResult, svrGetLDAPObjects,
    svrSynchronizeLDAP, svrDeleteLDAPSupportFiles, svrSAImportLDAP;

namespace qzfolder {

struct FolderCommand {
  ULONG ulCode;
  const char* szLabel;    // the debug log's text for the command
  const char* szHandler;  // the handler's name
  int nForm;              // 1 to 6
  // The handler of the form; null until the command is served.
  FldrHandler1 fp1;
  FldrHandler2 fp2;
  FldrHandler3 fp3;
  FldrHandler4 fp4 = nullptr;
  FldrHandler5 fp5 = nullptr;
  FldrHandler6 fp6 = nullptr;
};

// Adds the rows of one family of commands to the table (the folder and
// organisation commands are its own): the program installs the families
// of the projects (InstallProjectCommands) and of the administration
// (InstallAdminCommands) before the service takes requests. A family
// installed again changes nothing (0). A family with a code the table or
// the family itself already holds is refused, logged with the code, and
// the table is left as it was: QZ_INVALID_VALUE.
std::uint32_t InstallFolderCommands(const FolderCommand* pRows, std::size_t nCount);
// The row of a code, or null.
const FolderCommand* FindFolderCommand(ULONG ulCode);
// Every row of the table, in code order.
const FolderCommand* FolderCommands(std::size_t* pCount);
// True when the row's handler is served.
bool IsServed(const FolderCommand& row);
// The lowest code of the table whose handler is not served yet (0 when
// every row is served): the tests' example of a code answered 6007.
ULONG FirstUnservedFolderCode();

}  // namespace qzfolder
