// The administration family of the folder service (server information,
// integration, tab definitions, calendars, terminology, settings, rights,
// servers, typed download and document management): its handlers of
// object code 55 and its rows of the folder service's command table
// (server/folder/folder_service.h).
#pragma once

#include <cstdint>

#include "common/net/jxsocket.h"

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
std::uint32_t svrDownloadFileByType(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrMultiDownloadFileByType(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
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
std::uint32_t svrIsObjectPublished(_jxsocket* pSocket, int bSAFunction, char* pszServerID);
std::uint32_t svrIsFeatureEnabled(_jxsocket* pSocket, int bSAFunction);
std::uint32_t svrPutProcFiles(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetProcFiles(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrCheckObjectPresence(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrUpdateKerberosPreference(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrTestExtServer(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrConnectDMServer(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetDMServerInfo(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrUpdateExtServers(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrDownloadSystemIni(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetTerminology(_jxsocket* pSocket);

namespace qzfolder {

// Adds the family's rows to the folder service's command table (once).
void InstallAdminCommands();

}  // namespace qzfolder
