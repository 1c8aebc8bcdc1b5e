// The administration family of the folder service (server information,
// integration, tab definitions, calendars, terminology, settings, rights,
// servers, typed download and document management): its handlers of
// object code 55 and its rows of the folder service's command table
// (server/folder/folder_service.h).
#pragma once

#include <cstdint>

#include "server/folder/folder_service.h"

// The family's handlers, by call form (server/folder/folder_service.h).
qzfolder::FldrHandlerFn1 svrCheckCanBeDeleted, svrCheckDeleteJobTitle, svrGetSSOList, svrUpdateSSO, svrUpdateServer,
    svrCheckOutSystemIni, svrUploadSystemIni, svrUploadUserIni, svrUpdateMembers, svrUpdateJobTitle,
    svrDownloadFileByType, svrMultiDownloadFileByType, svrGetDMDocumentHistory, svrDownloadDMDocument,
    svrGetDMResultSetByFilter, svrMultiGetDMProcDocumentLists, svrMultiGetDMProcDocumentHistory,
    svrMultiDownloadDMDocument, svrGetDMDocumentURL, svrGetAuthorities, svrGetMultipleAuthorities,
    svrGetManageAuthorities, svrGetServerTime, svrSearchProcess, svrGetProcessByDef, svrUpdateProcessFolder,
    svrCheckValidity, svrCheckOutLDAP, svrPutProcFiles, svrGetProcFiles;
qzfolder::FldrHandlerFn2 svrSACheckOutObject, svrDeleteLDAPLog, svrSAGetDBAliases, svrSAGetMaxRecordsetSize,
    svrSAUpdateVistrel, svrCopyCalendar, svrDeleteCalendar, svrUpdateCalendars, svrSetTerminology,
    svrUpdateFormWSDLData, svrGetTabDefs, svrGetTabParamDefs, svrGetProcTabDef, svrUpdateTabDef, svrUpdateProcTabDef,
    svrGetEJBMethods, svrGetSupportedEJBContainers, svrCheckObjectPresence, svrUpdateKerberosPreference,
    svrTestExtServer, svrConnectDMServer, svrGetDMServerInfo, svrUpdateExtServers, svrDownloadSystemIni;
qzfolder::FldrHandlerFn3 svrGetInfo, svrGetWSDLListWSA, svrGetWSPolicyTemplateWSA, svrGetChangedWSDLInfoWSA,
    svrGetComplexTypeListWSA, svrUpdateWSDLDataWSA;
qzfolder::FldrHandlerFn4 svrGetTerminology;
qzfolder::FldrHandlerFn5 svrIsFeatureEnabled;
qzfolder::FldrHandlerFn6 svrIsObjectPublished;

namespace qzfolder {

// Adds the family's rows to the folder service's command table (once):
// 0, or InstallFolderCommands' code when a code of the family is taken.
std::uint32_t InstallAdminCommands();

}  // namespace qzfolder
