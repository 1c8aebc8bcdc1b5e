#include "server/admin/admin_commands.h"

#include <iterator>

#include "server/folder/folder_service.h"

namespace qzfolder {

namespace {

// The rows of the administration family, in code order.
constexpr FolderCommand kAdminCommands[] = {
    {55100, "FLDR_FILE_DOWNLOAD_BY_TYPE", "svrDownloadFileByType", 1, &::svrDownloadFileByType, nullptr, nullptr},
    {55103, "FLDR_FILE_DOWNLOAD_SYSTEMINI", "svrDownloadSystemIni", 2, nullptr, &::svrDownloadSystemIni, nullptr},
    {55105, "FLDR_MULTI_FILE_DOWNLOAD_BY_TYPE", "svrMultiDownloadFileByType", 1, &::svrMultiDownloadFileByType, nullptr, nullptr},
    {55180, "FLDR_SYSTEMINI_CHECKOUT", "svrCheckOutSystemIni", 1, &::svrCheckOutSystemIni, nullptr, nullptr},
    {55227, "FLDR_FOLDERS_GET_AUTHORITIES", "svrGetAuthorities", 1, &::svrGetAuthorities, nullptr, nullptr},
    {55228, "FLDR_FOLDERS_GET_MULTI_AUTHORITIES", "svrGetMultipleAuthorities", 1, &::svrGetMultipleAuthorities, nullptr, nullptr},
    {55229, "FLDR_FOLDERS_GET_MANAGE_AUTHORITIES", "svrGetManageAuthorities", 1, &::svrGetManageAuthorities, nullptr, nullptr},
    {55260, "FLDR_JOBTITLE_UPDATE", "svrUpdateJobTitle", 1, &::svrUpdateJobTitle, nullptr, nullptr},
    {55261, "FLDR_JOBTITLE_CHECK_DELETE", "svrCheckDeleteJobTitle", 1, &::svrCheckDeleteJobTitle, nullptr, nullptr},
    {55270, "FLDR_FOLDER_MEMBERS_UPDATE", "svrUpdateMembers", 1, &::svrUpdateMembers, nullptr, nullptr},
    {55280, "FLDR_SYSTEMINI_UPLOAD", "svrUploadSystemIni", 1, &::svrUploadSystemIni, nullptr, nullptr},
    {55281, "FLDR_USERINI_UPLOAD", "svrUploadUserIni", 1, &::svrUploadUserIni, nullptr, nullptr},
    {55300, "FLDR_SERVERTIME_GET", "svrGetServerTime", 1, &::svrGetServerTime, nullptr, nullptr},
    {55320, "FLDR_SEARCH_PROCESS", "svrSearchProcess", 1, &::svrSearchProcess, nullptr, nullptr},
    {55321, "FLDR_GET_PROCESS_BY_DEF", "svrGetProcessByDef", 1, &::svrGetProcessByDef, nullptr, nullptr},
    {55330, "FLDR_PROC_FOLDER_UPDATE", "svrUpdateProcessFolder", 1, &::svrUpdateProcessFolder, nullptr, nullptr},
    {55340, "FLDR_CHECK_VALIDITY", "svrCheckValidity", 1, &::svrCheckValidity, nullptr, nullptr},
    {55342, "FLDR_CHECK_CAN_BE_DELETE", "svrCheckCanBeDeleted", 1, &::svrCheckCanBeDeleted, nullptr, nullptr},
    {55350, "FLDR_SERVER_UPDATE", "svrUpdateServer", 1, &::svrUpdateServer, nullptr, nullptr},
    {55360, "FLDR_PROCFILES_GET", "svrGetProcFiles", 1, &::svrGetProcFiles, nullptr, nullptr},
    {55361, "FLDR_PROCFILES_PUT", "svrPutProcFiles", 1, &::svrPutProcFiles, nullptr, nullptr},
    {55370, "FLDR_ISFEATUREENABLED", "svrIsFeatureEnabled", 5, nullptr, nullptr, nullptr, nullptr, &::svrIsFeatureEnabled},
    {55371, "FLDR_ISOBJECTPUBLISHED", "svrIsObjectPublished", 6, nullptr, nullptr, nullptr, nullptr, nullptr, &::svrIsObjectPublished},
    {55430, "FLDR_DELETE_LDAP_IMPORT_LOG", "svrDeleteLDAPLog", 2, nullptr, &::svrDeleteLDAPLog, nullptr},
    {55702, "FLDR_DM_DOCUMENT_HISTORY", "svrGetDMDocumentHistory", 1, &::svrGetDMDocumentHistory, nullptr, nullptr},
    {55719, "FLDR_DM_DOWNLOAD_DOCUMENT", "svrDownloadDMDocument", 1, &::svrDownloadDMDocument, nullptr, nullptr},
    {55726, "FLDR_DM_GET_SERVER_INFO", "svrGetDMServerInfo", 2, nullptr, &::svrGetDMServerInfo, nullptr},
    {55727, "FLDR_DM_RESULTSET_BY_FILTER", "svrGetDMResultSetByFilter", 1, &::svrGetDMResultSetByFilter, nullptr, nullptr},
    {55728, "FLDR_UPDATE_EXT_SERVERS", "svrUpdateExtServers", 2, nullptr, &::svrUpdateExtServers, nullptr},
    {55729, "FLDR_TEST_EXT_SERVER", "svrTestExtServer", 2, nullptr, &::svrTestExtServer, nullptr},
    {55730, "FLDR_MULTI_DM_PROC_DOCUMENT_LIST", "svrMultiGetDMProcDocumentLists", 1, &::svrMultiGetDMProcDocumentLists, nullptr, nullptr},
    {55731, "FLDR_MULTI_DM_PROC_DOCUMENT_HISTORY", "svrMultiGetDMProcDocumentHistory", 1, &::svrMultiGetDMProcDocumentHistory, nullptr, nullptr},
    {55732, "FLDR_MULTI_DM_DOWNLOAD_DOCUMENT", "svrMultiDownloadDMDocument", 1, &::svrMultiDownloadDMDocument, nullptr, nullptr},
    {55733, "FLDR_DM_CONNECT", "svrConnectDMServer", 2, nullptr, &::svrConnectDMServer, nullptr},
    {55734, "FLDR_GET_DOCUMENT_URL", "svrGetDMDocumentURL", 1, &::svrGetDMDocumentURL, nullptr, nullptr},
    {55801, "FLDR_SSO_UPDATE", "svrUpdateSSO", 1, &::svrUpdateSSO, nullptr, nullptr},
    {55802, "FLDR_SSO_LIST", "svrGetSSOList", 1, &::svrGetSSOList, nullptr, nullptr},
    {55816, "FLDR_CHECKOUT_LDAP", "svrCheckOutLDAP", 1, &::svrCheckOutLDAP, nullptr, nullptr},
    {55818, "FLDR_DOWNLOAD_TERMINOLOGY", "svrGetTerminology", 4, nullptr, nullptr, nullptr, &::svrGetTerminology},
    {55820, "FLDR_SET_TERMINOLOGY", "svrSetTerminology", 2, nullptr, &::svrSetTerminology, nullptr},
    {55825, "FLDR_CHECK_OBJECT_PRESENCE", "svrCheckObjectPresence", 2, nullptr, &::svrCheckObjectPresence, nullptr},
    {55827, "FLDR_UPDATE_CALENDARS", "svrUpdateCalendars", 2, nullptr, &::svrUpdateCalendars, nullptr},
    {55828, "FLDR_DELETE_CALENDAR", "svrDeleteCalendar", 2, nullptr, &::svrDeleteCalendar, nullptr},
    {55829, "FLDR_COPY_CALENDAR", "svrCopyCalendar", 2, nullptr, &::svrCopyCalendar, nullptr},
    {55840, "FLDR_GET_SUPPORTED_EJB_CONTAINERS", "svrGetSupportedEJBContainers", 2, nullptr, &::svrGetSupportedEJBContainers, nullptr},
    {55846, "FLDR_GET_EJB_METHODS", "svrGetEJBMethods", 2, nullptr, &::svrGetEJBMethods, nullptr},
    {55882, "FLDR_KERBEROS_UPDATE", "svrUpdateKerberosPreference", 2, nullptr, &::svrUpdateKerberosPreference, nullptr},
    {55884, "FLDR_UPDATE_VISTREL", "svrSAUpdateVistrel", 2, nullptr, &::svrSAUpdateVistrel, nullptr},
    {55886, "FLDR_CHECKOUT_OBJECT", "svrSACheckOutObject", 2, nullptr, &::svrSACheckOutObject, nullptr},
    {55904, "FLDR_GET_DBALIASES", "svrSAGetDBAliases", 2, nullptr, &::svrSAGetDBAliases, nullptr},
    {55908, "FLDR_GET_MAX_RECORDSET_SIZE", "svrSAGetMaxRecordsetSize", 2, nullptr, &::svrSAGetMaxRecordsetSize, nullptr},
    {55934, "FLDR_UPDATE_FORM_WSDLDATA", "svrUpdateFormWSDLData", 2, nullptr, &::svrUpdateFormWSDLData, nullptr},
    {55940, "FLDR_GET_TAB_DEFS", "svrGetTabDefs", 2, nullptr, &::svrGetTabDefs, nullptr},
    {55944, "FLDR_GET_TAB_PARAM_DEFS", "svrGetTabParamDefs", 2, nullptr, &::svrGetTabParamDefs, nullptr},
    {55946, "FLDR_GET_PROC_TAB_DEF", "svrGetProcTabDef", 2, nullptr, &::svrGetProcTabDef, nullptr},
    {55948, "FLDR_UPDATE_TAB_DEF", "svrUpdateTabDef", 2, nullptr, &::svrUpdateTabDef, nullptr},
    {55950, "FLDR_UPDATE_PROC_TAB_DEF", "svrUpdateProcTabDef", 2, nullptr, &::svrUpdateProcTabDef, nullptr},
    {55970, "FLDR_GET_WSDLLIST_WSA", "svrGetWSDLListWSA", 3, nullptr, nullptr, &::svrGetWSDLListWSA},
    {55971, "FLDR_GET_WS_POLICY_TEMPLATE_WSA", "svrGetWSPolicyTemplateWSA", 3, nullptr, nullptr, &::svrGetWSPolicyTemplateWSA},
    {55972, "FLDR_GET_CHANGED_WSDL_INFO_WSA", "svrGetChangedWSDLInfoWSA", 3, nullptr, nullptr, &::svrGetChangedWSDLInfoWSA},
    {55973, "FLDR_GET_COMPLEX_TYPE_LIST_WSA", "svrGetComplexTypeListWSA", 3, nullptr, nullptr, &::svrGetComplexTypeListWSA},
    {55974, "FLDR_UPDATE_WSDLDATA_WSA", "svrUpdateWSDLDataWSA", 3, nullptr, nullptr, &::svrUpdateWSDLDataWSA},
    {55980, "FLDR_GET_INFO", "svrGetInfo", 3, nullptr, nullptr, &::svrGetInfo},
};

}  // namespace

std::uint32_t InstallAdminCommands() { return InstallFolderCommands(kAdminCommands, std::size(kAdminCommands)); }

}  // namespace qzfolder
