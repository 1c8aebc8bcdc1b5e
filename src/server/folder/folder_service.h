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

// Handlers of the commands served so far (call form 1).
std::uint32_t svrCheckOutFolders(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrCheckOutFolder(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrMultiGetFolders(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrUpdateFolders(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrUpdateProjectFolders(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrCheckOutOrgs(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrUpdateOrgs(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrCheckDuplicate(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrAddUserSign(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrModifyUserSign(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrDeleteUserSign(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrDownloadUserSign(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrAddGroup(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrModifyGroup(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrDeleteGroup(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrAddAuthGroup(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrModifyAuthGroup(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrDownloadWitemAppData(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetWorkitemCount(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
// Administration commands (admin_*.cc).
std::uint32_t svrCheckCanBeDeleted(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrCheckDeleteJobTitle(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetSSOList(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrUpdateSSO(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrUpdateServer(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrCheckOutSystemIni(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrUploadSystemIni(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrUploadUserIni(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrUpdateMembers(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrUpdateJobTitle(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
// The administration commands (call form 1).
std::uint32_t svrDownloadFileByType(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrMultiDownloadFileByType(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
// Document management (folder_dm.cc).
std::uint32_t svrGetDMDocumentHistory(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrDownloadDMDocument(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetDMResultSetByFilter(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrMultiGetDMProcDocumentLists(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrMultiGetDMProcDocumentHistory(_jxsocket* pSocket, int bSAFunction, char* pszServerID,
                                               char* pszClientIP);
std::uint32_t svrMultiDownloadDMDocument(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetDMDocumentURL(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetAuthorities(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetMultipleAuthorities(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetManageAuthorities(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetServerTime(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrSearchProcess(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetProcessByDef(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrUpdateProcessFolder(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrCheckValidity(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrDownloadApp(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrAddApp(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrModifyApp(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrDeleteApp(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrRemoveApp(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrMoveApp(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
// Call form 2.
std::uint32_t svrGetWorkitemContext(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetWorkitems(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrMultiGetWorkitems(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetWorkitemsSetPaginationByFilter(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrSAUpdateSystemUser(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrSAGetParentCheckoutList(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetOrgInfo(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetFolders(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrProcNestedSQLByFilter(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrMultiGetRecordsBySQLID(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrCheckGroup(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetGroups(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrUpdateUserGroupHierarchy(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrCopyUserGroupHierarchy(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrUpdateUserGroup(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrCheckOutUserGroup(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetProject(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrAddProject(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrModifyProject(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrDeleteProject(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetProjectRole(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrAddProjectRole(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrModifyProjectRole(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrDeleteProjectRole(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrCheckPublishConstraints(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrPublishObjects(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetPublicationFolders(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrUpdateProjectPublicationFolder(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrImportObjectFromOperationalEnv(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
// Administration commands (admin_*.cc).
std::uint32_t svrSACheckOutObject(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrCheckOutLDAP(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrDeleteLDAPLog(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrSAGetDBAliases(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrSAGetMaxRecordsetSize(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetInfo(int nDebug, _jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrSAUpdateVistrel(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrCopyCalendar(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrDeleteCalendar(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrUpdateCalendars(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrSetTerminology(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
// Integration administration (integration_admin_cmds.cc).
std::uint32_t svrGetWSDLListWSA(int nDebug, _jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetWSPolicyTemplateWSA(int nDebug, _jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetChangedWSDLInfoWSA(int nDebug, _jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetComplexTypeListWSA(int nDebug, _jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrUpdateWSDLDataWSA(int nDebug, _jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrUpdateFormWSDLData(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetTabDefs(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetTabParamDefs(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetProcTabDef(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrUpdateTabDef(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrUpdateProcTabDef(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetEJBMethods(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetSupportedEJBContainers(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrCheckOutGroups(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrIsObjectPublished(_jxsocket* pSocket, int bSAFunction, char* pszServerID);
std::uint32_t svrIsFeatureEnabled(_jxsocket* pSocket, int bSAFunction);
std::uint32_t svrPutProcFiles(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetProcFiles(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrCheckObjectPresence(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrUpdateKerberosPreference(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrTestExtServer(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
// Document management (folder_dm.cc).
std::uint32_t svrConnectDMServer(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetDMServerInfo(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrUpdateExtServers(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrDownloadSystemIni(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
// Call form 4.
std::uint32_t svrGetTerminology(_jxsocket* pSocket);
std::uint32_t svrGetWSDLListFormServer(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
// Custom attributes and user custom attributes (call form 2).
std::uint32_t svrUpdateUserCustomAttributeTemplate(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetUserCustomAttributeTemplates(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetUserCustomAttributeDefinition(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetUserCustomAttributes(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrUpdateCustomAttributeTemplates(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetCustomAttributeTemplates(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetCustomAttributeDefinition(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetLDAPPreviewResult(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetLDAPObjects(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrSynchronizeLDAP(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrDeleteLDAPSupportFiles(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrSAImportLDAP(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetCustomAttributeDefinitionByFilter(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrCopyCustomAttributeTemplate(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetCustomAttributes(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetCustomAttributeEnumData(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);

namespace qzfolder {

// Call forms of the handlers, by the handler's shape:
//   1 (A)  connection, SA flag (always 1), this server's id, client address
//   2 (B)  connection, this server's id, client address (SA form only)
//   3 (C)  the dispatcher's debug level, then as B
//   4 (D)  connection only
//   5      A without this server's id and the client address
//   6      A without the client address
using FldrHandler1 = std::uint32_t (*)(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
using FldrHandler2 = std::uint32_t (*)(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
using FldrHandler3 = std::uint32_t (*)(int nDebug, _jxsocket* pSocket, char* pszServerID, char* pszClientIP);
using FldrHandler4 = std::uint32_t (*)(_jxsocket* pSocket);
using FldrHandler5 = std::uint32_t (*)(_jxsocket* pSocket, int bSAFunction);
using FldrHandler6 = std::uint32_t (*)(_jxsocket* pSocket, int bSAFunction, char* pszServerID);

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

// The row of a code, or null.
const FolderCommand* FindFolderCommand(ULONG ulCode);
// Every row, in code order.
const FolderCommand* FolderCommands(std::size_t* pCount);
// True when the row's handler is served.
bool IsServed(const FolderCommand& row);
// The lowest code of the table whose handler is not served yet (0 when
// every row is served): the tests' example of a code answered 6007.
ULONG FirstUnservedFolderCode();

}  // namespace qzfolder
