#include "server/folder/folder_service.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <exception>

#include "common/net/netmng.h"
#include "common/runtime/qzerror.h"
#include "server/folder/qzsfolder.h"
#include "server/support/qzlog.h"

namespace qzfolder {

namespace {

// The whole vocabulary of object code 55, in code order. A row without a
// handler is answered as a code without a row until its command is served.
constexpr FolderCommand kCommands[] = {
    {55100, "FLDR_FILE_DOWNLOAD_BY_TYPE", "svrDownloadFileByType", 1, &::svrDownloadFileByType, nullptr, nullptr},
    {55101, "FLDR_APP_DOWNLOAD", "svrDownloadApp", 1, &::svrDownloadApp, nullptr, nullptr},
    {55102, "FLDR_WITEM_APP_DATA_DOWNLOAD", "svrDownloadWitemAppData", 1, &::svrDownloadWitemAppData, nullptr, nullptr},
    {55103, "FLDR_FILE_DOWNLOAD_SYSTEMINI", "svrDownloadSystemIni", 2, nullptr, &::svrDownloadSystemIni, nullptr},
    {55105, "FLDR_MULTI_FILE_DOWNLOAD_BY_TYPE", "svrMultiDownloadFileByType", 1, &::svrMultiDownloadFileByType, nullptr, nullptr},
    {55160, "FLDR_FOLDER_CHECKOUT", "svrCheckOutFolders", 1, &::svrCheckOutFolders, nullptr, nullptr},
    {55161, "FLDR_FOLDER_MULTIPLE_CHECKOUT", "svrCheckOutFolder", 1, &::svrCheckOutFolder, nullptr, nullptr},
    {55170, "FLDR_ORG_CHECKOUT", "svrCheckOutOrgs", 1, &::svrCheckOutOrgs, nullptr, nullptr},
    {55180, "FLDR_SYSTEMINI_CHECKOUT", "svrCheckOutSystemIni", 1, &::svrCheckOutSystemIni, nullptr, nullptr},
    {55200, "FLDR_APP_ADD", "svrAddApp", 1, &::svrAddApp, nullptr, nullptr},
    {55201, "FLDR_APP_MODIFY", "svrModifyApp", 1, &::svrModifyApp, nullptr, nullptr},
    {55202, "FLDR_APP_DELETE", "svrDeleteApp", 1, &::svrDeleteApp, nullptr, nullptr},
    {55203, "FLDR_APP_REMOVE", "svrRemoveApp", 1, &::svrRemoveApp, nullptr, nullptr},
    {55204, "FLDR_APP_MOVE", "svrMoveApp", 1, &::svrMoveApp, nullptr, nullptr},
    {55220, "FLDR_FOLDERS_UPDATE", "svrUpdateFolders", 1, &::svrUpdateFolders, nullptr, nullptr},
    {55223, "FLDR_PROJECTFOLDERS_UPDATE", "svrUpdateProjectFolders", 1, &::svrUpdateProjectFolders, nullptr, nullptr},
    {55227, "FLDR_FOLDERS_GET_AUTHORITIES", "svrGetAuthorities", 1, &::svrGetAuthorities, nullptr, nullptr},
    {55228, "FLDR_FOLDERS_GET_MULTI_AUTHORITIES", "svrGetMultipleAuthorities", 1, &::svrGetMultipleAuthorities, nullptr, nullptr},
    {55229, "FLDR_FOLDERS_GET_MANAGE_AUTHORITIES", "svrGetManageAuthorities", 1, &::svrGetManageAuthorities, nullptr, nullptr},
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
    {55260, "FLDR_JOBTITLE_UPDATE", "svrUpdateJobTitle", 1, &::svrUpdateJobTitle, nullptr, nullptr},
    {55261, "FLDR_JOBTITLE_CHECK_DELETE", "svrCheckDeleteJobTitle", 1, &::svrCheckDeleteJobTitle, nullptr, nullptr},
    {55270, "FLDR_FOLDER_MEMBERS_UPDATE", "svrUpdateMembers", 1, &::svrUpdateMembers, nullptr, nullptr},
    {55280, "FLDR_SYSTEMINI_UPLOAD", "svrUploadSystemIni", 1, &::svrUploadSystemIni, nullptr, nullptr},
    {55281, "FLDR_USERINI_UPLOAD", "svrUploadUserIni", 1, &::svrUploadUserIni, nullptr, nullptr},
    {55290, "FLDR_USERSIGN_ADD", "svrAddUserSign", 1, &::svrAddUserSign, nullptr, nullptr},
    {55291, "FLDR_USERSIGN_MODIFY", "svrModifyUserSign", 1, &::svrModifyUserSign, nullptr, nullptr},
    {55292, "FLDR_USERSIGN_DELETE", "svrDeleteUserSign", 1, &::svrDeleteUserSign, nullptr, nullptr},
    {55293, "FLDR_USERSIGN_DOWNLOAD", "svrDownloadUserSign", 1, &::svrDownloadUserSign, nullptr, nullptr},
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
    {55400, "FLDR_GET_WORKITEM_COUNT", "svrGetWorkitemCount", 1, &::svrGetWorkitemCount, nullptr, nullptr},
    {55402, "FLDR_GET_WORKITEM", "svrGetWorkitems", 2, nullptr, &::svrGetWorkitems, nullptr},
    {55420, "FLDR_MULTI_GET_WORKITEM", "svrMultiGetWorkitems", 2, nullptr, &::svrMultiGetWorkitems, nullptr},
    {55430, "FLDR_DELETE_LDAP_IMPORT_LOG", "svrDeleteLDAPLog", 2, nullptr, &::svrDeleteLDAPLog, nullptr},
    {55605, "FLDR_GET_WORKITEM_SET_PAGINATION_BY_FILTER", "svrGetWorkitemsSetPaginationByFilter", 2, nullptr, &::svrGetWorkitemsSetPaginationByFilter, nullptr},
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
    {55808, "FLDR_AUTHGROUP_ADD", "svrAddAuthGroup", 1, &::svrAddAuthGroup, nullptr, nullptr},
    {55810, "FLDR_AUTHGROUP_MODIFY", "svrModifyAuthGroup", 1, &::svrModifyAuthGroup, nullptr, nullptr},
    {55812, "FLDR_GROUPS_CHECKOUT", "svrCheckOutGroups", 1, &::svrCheckOutGroups, nullptr, nullptr},
    {55816, "FLDR_CHECKOUT_LDAP", "svrCheckOutLDAP", 1, &::svrCheckOutLDAP, nullptr, nullptr},
    {55818, "FLDR_DOWNLOAD_TERMINOLOGY", "svrGetTerminology", 4, nullptr, nullptr, nullptr, &::svrGetTerminology},
    {55820, "FLDR_SET_TERMINOLOGY", "svrSetTerminology", 2, nullptr, &::svrSetTerminology, nullptr},
    {55825, "FLDR_CHECK_OBJECT_PRESENCE", "svrCheckObjectPresence", 2, nullptr, &::svrCheckObjectPresence, nullptr},
    {55827, "FLDR_UPDATE_CALENDARS", "svrUpdateCalendars", 2, nullptr, &::svrUpdateCalendars, nullptr},
    {55828, "FLDR_DELETE_CALENDAR", "svrDeleteCalendar", 2, nullptr, &::svrDeleteCalendar, nullptr},
    {55829, "FLDR_COPY_CALENDAR", "svrCopyCalendar", 2, nullptr, &::svrCopyCalendar, nullptr},
    {55834, "FLDR_GET_WSDLLIST_FORMSERVER", "svrGetWSDLListFormServer", 2, nullptr, &::svrGetWSDLListFormServer, nullptr},
    {55840, "FLDR_GET_SUPPORTED_EJB_CONTAINERS", "svrGetSupportedEJBContainers", 2, nullptr, &::svrGetSupportedEJBContainers, nullptr},
    {55846, "FLDR_GET_EJB_METHODS", "svrGetEJBMethods", 2, nullptr, &::svrGetEJBMethods, nullptr},
    {55848, "FLDR_UPDATE_USERCUSTOMATTRIBUTE_TEMPLATE", "svrUpdateUserCustomAttributeTemplate", 2, nullptr, &::svrUpdateUserCustomAttributeTemplate, nullptr},
    {55850, "FLDR_GET_USERCUSTOMATTRIBUTE_TEMPLATES", "svrGetUserCustomAttributeTemplates", 2, nullptr, &::svrGetUserCustomAttributeTemplates, nullptr},
    {55852, "FLDR_GET_USERCUSTOMATTRIBUTE_DEFINITION", "svrGetUserCustomAttributeDefinition", 2, nullptr, &::svrGetUserCustomAttributeDefinition, nullptr},
    {55854, "FLDR_GET_USERCUSTOMATTRIBUTES", "svrGetUserCustomAttributes", 2, nullptr, &::svrGetUserCustomAttributes, nullptr},
    {55856, "FLDR_UPDATE_CUSTOMATTRIBUTE_TEMPLATES", "svrUpdateCustomAttributeTemplates", 2, nullptr, &::svrUpdateCustomAttributeTemplates, nullptr},
    {55858, "FLDR_GET_CUSTOMATTRIBUTE_TEMPLATE", "svrGetCustomAttributeTemplates", 2, nullptr, &::svrGetCustomAttributeTemplates, nullptr},
    {55860, "FLDR_GET_CUSTOMATTRIBUTE_DEFINITION", "svrGetCustomAttributeDefinition", 2, nullptr, &::svrGetCustomAttributeDefinition, nullptr},
    {55861, "FLDR_GET_CUSTOMATTRIBUTE_DEFINITION_BY_FILETER", "svrGetCustomAttributeDefinitionByFilter", 2, nullptr, &::svrGetCustomAttributeDefinitionByFilter, nullptr},
    {55862, "FLDR_COPY_CUSTOMATTRIBUTE_TEMPLATE", "svrCopyCustomAttributeTemplate", 2, nullptr, &::svrCopyCustomAttributeTemplate, nullptr},
    {55864, "FLDR_GET_CUSTOMATTRIBUTES", "svrGetCustomAttributes", 2, nullptr, &::svrGetCustomAttributes, nullptr},
    {55865, "FLDR_GET_CUSTOMATTRIBUTEENUMDATA", "svrGetCustomAttributeEnumData", 2, nullptr, &::svrGetCustomAttributeEnumData, nullptr},
    {55866, "FLDR_UPDATE_PROJECTPUBLICATIONFOLDER", "svrUpdateProjectPublicationFolder", 2, nullptr, &::svrUpdateProjectPublicationFolder, nullptr},
    {55877, "FLDR_CHECK_PUBLISHCONSTRAINTS", "svrCheckPublishConstraints", 2, nullptr, &::svrCheckPublishConstraints, nullptr},
    {55878, "FLDR_PUBLISH_OBJECTS", "svrPublishObjects", 2, nullptr, &::svrPublishObjects, nullptr},
    {55879, "FLDR_GET_PUBLICATION_FOLDERS", "svrGetPublicationFolders", 2, nullptr, &::svrGetPublicationFolders, nullptr},
    {55880, "FLDR_FOLDERS_GET", "svrGetFolders", 2, nullptr, &::svrGetFolders, nullptr},
    {55882, "FLDR_KERBEROS_UPDATE", "svrUpdateKerberosPreference", 2, nullptr, &::svrUpdateKerberosPreference, nullptr},
    {55884, "FLDR_UPDATE_VISTREL", "svrSAUpdateVistrel", 2, nullptr, &::svrSAUpdateVistrel, nullptr},
    {55886, "FLDR_CHECKOUT_OBJECT", "svrSACheckOutObject", 2, nullptr, &::svrSACheckOutObject, nullptr},
    {55888, "FLDR_UPDATE_SYSTEM_USER", "svrSAUpdateSystemUser", 2, nullptr, &::svrSAUpdateSystemUser, nullptr},
    {55890, "FLDR_GET_PARENT_CHECKOUT_LIST", "svrSAGetParentCheckoutList", 2, nullptr, &::svrSAGetParentCheckoutList, nullptr},
    {55894, "FLDR_GET_ORGINFO", "svrGetOrgInfo", 2, nullptr, &::svrGetOrgInfo, nullptr},
    {55896, "FLDR_IMPORT_LDAP", "svrSAImportLDAP", 2, nullptr, &::svrSAImportLDAP, nullptr},
    {55900, "FLDR_SYNCRONIZE_LDAP", "svrSynchronizeLDAP", 2, nullptr, &::svrSynchronizeLDAP, nullptr},
    {55902, "FLDR_LDAP_DELETE_SUPPORT_FILES", "svrDeleteLDAPSupportFiles", 2, nullptr, &::svrDeleteLDAPSupportFiles, nullptr},
    {55904, "FLDR_GET_DBALIASES", "svrSAGetDBAliases", 2, nullptr, &::svrSAGetDBAliases, nullptr},
    {55906, "FLDR_CONNECTLDAP_LDAP", "svrGetLDAPObjects", 2, nullptr, &::svrGetLDAPObjects, nullptr},
    {55908, "FLDR_GET_MAX_RECORDSET_SIZE", "svrSAGetMaxRecordsetSize", 2, nullptr, &::svrSAGetMaxRecordsetSize, nullptr},
    {55910, "FLDR_PROC_NESTED_SQL_BY_FILTER", "svrProcNestedSQLByFilter", 2, nullptr, &::svrProcNestedSQLByFilter, nullptr},
    {55912, "FLDR_MULTI_GET_RECORDS_BY_SQLID", "svrMultiGetRecordsBySQLID", 2, nullptr, &::svrMultiGetRecordsBySQLID, nullptr},
    {55914, "FLDR_PROJECT", "svrGetProject", 2, nullptr, &::svrGetProject, nullptr},
    {55916, "FLDR_PROJECT_ADD", "svrAddProject", 2, nullptr, &::svrAddProject, nullptr},
    {55918, "FLDR_PROJECT_MODIFY", "svrModifyProject", 2, nullptr, &::svrModifyProject, nullptr},
    {55920, "FLDR_PROJECT_DELETE", "svrDeleteProject", 2, nullptr, &::svrDeleteProject, nullptr},
    {55922, "FLDR_PROJECTROLE", "svrGetProjectRole", 2, nullptr, &::svrGetProjectRole, nullptr},
    {55924, "FLDR_PROJECTROLE_ADD", "svrAddProjectRole", 2, nullptr, &::svrAddProjectRole, nullptr},
    {55926, "FLDR_PROJECTROLE_MODIFY", "svrModifyProjectRole", 2, nullptr, &::svrModifyProjectRole, nullptr},
    {55928, "FLDR_PROJECTROLE_DELETE", "svrDeleteProjectRole", 2, nullptr, &::svrDeleteProjectRole, nullptr},
    {55932, "FLDR_PROJECT_IMPORT_OPER_ENV", "svrImportObjectFromOperationalEnv", 2, nullptr, &::svrImportObjectFromOperationalEnv, nullptr},
    {55934, "FLDR_UPDATE_FORM_WSDLDATA", "svrUpdateFormWSDLData", 2, nullptr, &::svrUpdateFormWSDLData, nullptr},
    {55936, "FLDR_GET_LDAP_PREVIEW_RESULT", "svrGetLDAPPreviewResult", 2, nullptr, &::svrGetLDAPPreviewResult, nullptr},
    {55940, "FLDR_GET_TAB_DEFS", "svrGetTabDefs", 2, nullptr, &::svrGetTabDefs, nullptr},
    {55944, "FLDR_GET_TAB_PARAM_DEFS", "svrGetTabParamDefs", 2, nullptr, &::svrGetTabParamDefs, nullptr},
    {55946, "FLDR_GET_PROC_TAB_DEF", "svrGetProcTabDef", 2, nullptr, &::svrGetProcTabDef, nullptr},
    {55948, "FLDR_UPDATE_TAB_DEF", "svrUpdateTabDef", 2, nullptr, &::svrUpdateTabDef, nullptr},
    {55950, "FLDR_UPDATE_PROC_TAB_DEF", "svrUpdateProcTabDef", 2, nullptr, &::svrUpdateProcTabDef, nullptr},
    {55960, "FLDR_GET_WORKITEM_CONTEXT", "svrGetWorkitemContext", 2, nullptr, &::svrGetWorkitemContext, nullptr},
    {55970, "FLDR_GET_WSDLLIST_WSA", "svrGetWSDLListWSA", 3, nullptr, nullptr, &::svrGetWSDLListWSA},
    {55971, "FLDR_GET_WS_POLICY_TEMPLATE_WSA", "svrGetWSPolicyTemplateWSA", 3, nullptr, nullptr, &::svrGetWSPolicyTemplateWSA},
    {55972, "FLDR_GET_CHANGED_WSDL_INFO_WSA", "svrGetChangedWSDLInfoWSA", 3, nullptr, nullptr, &::svrGetChangedWSDLInfoWSA},
    {55973, "FLDR_GET_COMPLEX_TYPE_LIST_WSA", "svrGetComplexTypeListWSA", 3, nullptr, nullptr, &::svrGetComplexTypeListWSA},
    {55974, "FLDR_UPDATE_WSDLDATA_WSA", "svrUpdateWSDLDataWSA", 3, nullptr, nullptr, &::svrUpdateWSDLDataWSA},
    {55980, "FLDR_GET_INFO", "svrGetInfo", 3, nullptr, nullptr, &::svrGetInfo},
};

// The error reply of a code without a row: 6007 and a message holding one
// empty string. The result is the outcome of the sends.
std::uint32_t AnswerUnknown(ULONG ulCommand, _jxsocket* pSocket) {
  CNetMng net(pSocket);
  xERR(__FILE__, __LINE__, "Unknown command (%lu) = %d\n", ulCommand, QZ_UNKNOWN_COMMAND);
  std::uint32_t rc = 0;
  if (net.SendAck(QZ_UNKNOWN_COMMAND) != QZ_UNKNOWN_COMMAND) {
    rc = QZ_NET_NOTHING_WRITTEN;
    xERR(__FILE__, __LINE__, "CNetMng::SendAck() = %d\n", static_cast<int>(rc));
  }
  if (rc == 0 && (rc = net.SendLPSBYTE("")) != 0) xERR(__FILE__, __LINE__, "CNetMng::SendLPSBYTE() = %d\n", static_cast<int>(rc));
  if (rc == 0 && (rc = net.RealSendData()) != 0) xERR(__FILE__, __LINE__, "CNetMng::RealSendData() = %d\n", static_cast<int>(rc));
  net.SocketClose();
  return rc;
}

}  // namespace

const FolderCommand* FindFolderCommand(ULONG ulCode) {
  const FolderCommand* end = kCommands + sizeof kCommands / sizeof kCommands[0];
  const FolderCommand* at =
      std::lower_bound(kCommands, end, ulCode, [](const FolderCommand& row, ULONG code) { return row.ulCode < code; });
  return at != end && at->ulCode == ulCode ? at : nullptr;
}

const FolderCommand* FolderCommands(std::size_t* pCount) {
  *pCount = sizeof kCommands / sizeof kCommands[0];
  return kCommands;
}

ULONG FirstUnservedFolderCode() {
  for (const FolderCommand& row : kCommands)
    if (!IsServed(row)) return row.ulCode;
  return 0;
}

bool IsServed(const FolderCommand& row) {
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
        rc = row->fp6(pSocket, 1, server);
      }
    } else {
      rc = AnswerUnknown(ulCommand, pSocket);
    }
  } catch (const std::exception&) {
    rc = QZ_ERROR_ENG_HANDLER_EXCEPTION;
    xERR(__FILE__, __LINE__, "Unhandled exception = %d\n", static_cast<int>(rc));
  }
  struct timeval end {};
  gettimeofday(&end, nullptr);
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
