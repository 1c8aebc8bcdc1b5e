// The Special adapters of the function table for the session facade
// CQZSession, and for the TCP transport CQZSessionTCP where a name calls it
// directly: each DF_<Op> is the instance of its family's adapter template.
#include "client/dispatcher/adapters.h"
#include "client/dispatcher/admin_adapters.h"
#include "client/dispatcher/edge_adapters.h"
#include "client/dispatcher/webtier_adapters.h"
#include "client/session.h"
#include "client/session_tcp.h"

// The web tier's main road (webtier_adapters.h).
QZ_SA_ADAPTER(Login, SAWebLogin<CQZSession>)
QZ_SA_ADAPTER(LoginByWebService, SAWebLoginByWebService<CQZSession>)
QZ_SA_ADAPTER(LoginWeb, SAWebLoginWeb<CQZSession, false>)
QZ_SA_ADAPTER(LoginBySSO, SAWebLoginWeb<CQZSession, true>)
QZ_SA_ADAPTER(LoginWebDevice, SAWebLoginWebDevice<CQZSession>)
QZ_SA_ADAPTER(LoginWebMIME, SAWebLoginWebMIME<CQZSession>)
QZ_SA_ADAPTER(LoginByPKI, SAWebLoginByPKI<CQZSession, false>)
QZ_SA_ADAPTER(LoginByPKIWeb, SAWebLoginByPKI<CQZSession, true>)
QZ_SA_ADAPTER(LoginAndCreateProcess, SAWebLoginAndCreateProcess<CQZSession>)
QZ_SA_ADAPTER(UpdateScriptUser, SAWebUpdateScriptUser<CQZSession>)
QZ_SA_ADAPTER(CreateProcessInstance, SAWebCreate<CQZSession, SACreateForm::kCreate>)
QZ_SA_ADAPTER(CreateProcessInstanceByEvent, SAWebCreate<CQZSession, SACreateForm::kByEvent>)
QZ_SA_ADAPTER(CreateProcessInstanceByEventEx, SAWebCreate<CQZSession, SACreateForm::kByEventEx>)
QZ_SA_ADAPTER(StartProcess, SAWebCreate<CQZSession, SACreateForm::kStart>)
QZ_SA_ADAPTER(StartProcessEx, SAWebCreate<CQZSession, SACreateForm::kStartEx>)
QZ_SA_ADAPTER(StartProcessInstance, SAWebStartInstance<CQZSession, false>)
QZ_SA_ADAPTER(StartProcessInstanceByEvent, SAWebStartInstance<CQZSession, true>)
QZ_SA_ADAPTER(DownloadProcess, SAWebDownloadProcess<CQZSession>)
QZ_SA_ADAPTER(DeleteProcess, SAWebDeleteProcess<CQZSession>)
QZ_SA_ADAPTER(UpdateParticipants, SAWebUpdateParticipants<CQZSession>)
QZ_SA_ADAPTER(CheckOutWorkitem, SAWebCheckOutWorkitem<CQZSession, false>)
QZ_SA_ADAPTER(CheckOutWorkitemWithSOAP, SAWebCheckOutWorkitem<CQZSession, true>)
QZ_SA_ADAPTER(GetWorkitemInfoEx, SAWebGetWorkitemInfoEx<CQZSession>)
QZ_SA_ADAPTER(GetRelevantDataCollectionMIME, SAWebRelevantDataMIME<CQZSession>)
QZ_SA_ADAPTER(GetRelevantDataFile, SAWebVariableFile<CQZSession, SAFileForm::kInstance>)
QZ_SA_ADAPTER(GetRelevantDataFileWithScope, SAWebVariableFile<CQZSession, SAFileForm::kWithScope>)
QZ_SA_ADAPTER(GetGlobalRelevantDataFile, SAWebVariableFile<CQZSession, SAFileForm::kGlobal>)
QZ_SA_ADAPTER(engineSendDumpFile, SAWebSendDumpFile<CQZSession>)

// Design and administration (admin_adapters.h).
QZ_SA_ADAPTER(DownloadApplication, SAAdminDownloadApplication<CQZSession, false>)
QZ_SA_ADAPTER(DownloadApplicationEx, SAAdminDownloadApplication<CQZSession, true>)
QZ_SA_ADAPTER(CheckOutFolder, SAAdminCheckOutFolder<CQZSession>)
QZ_SA_ADAPTER(CheckOutGroups, SAAdminCheckOutGroups<CQZSession>)
QZ_SA_ADAPTER(CheckOutOrg, SAAdminCheckOutOrg<CQZSession>)
QZ_SA_ADAPTER(UpdateOrg, SAAdminUpdateOrg<CQZSession, false>)
QZ_SA_ADAPTER(UpdateOrgEx, SAAdminUpdateOrg<CQZSession, true>)
QZ_SA_ADAPTER(UpdateUserGroupHierarchy, SAAdminUpdateUserGroupHierarchy<CQZSessionTCP>)
QZ_SA_ADAPTER(CopyUserGroupHierarchy, SAAdminCopyUserGroupHierarchy<CQZSessionTCP>)
QZ_SA_ADAPTER(UpdateUserGroup, SAAdminUpdateUserGroup<CQZSessionTCP>)
QZ_SA_ADAPTER(CheckOutUserGroup, SAAdminCheckOutUserGroup<CQZSessionTCP>)
QZ_SA_ADAPTER(CheckInUserGroup, SAAdminCheckInUserGroup<CQZSessionTCP>)
QZ_SA_ADAPTER(UpdateCustomAttributeTemplates, SAAdminUpdateCustomAttributeTemplates<CQZSession>)
QZ_SA_ADAPTER(DeleteProjectRole, SAAdminDeleteProjectRole<CQZSession>)

// Administration and integration at the edge (edge_adapters.h).
QZ_SA_ADAPTER(IsObjectPublished, SAEdgeIsObjectPublished<CQZSession>)
QZ_SA_ADAPTER(CheckOutSystemConfiguration, SAEdgeCheckOut<CQZSession, sa_edge::Holder::kSystemConfiguration>)
QZ_SA_ADAPTER(TestExtServer, SAEdgeTestExtServer<CQZSession>)
QZ_SA_ADAPTER(CheckOutLDAP, SAEdgeCheckOut<CQZSession, sa_edge::Holder::kLDAP>)
QZ_SA_ADAPTER(CheckOutObject, SAEdgeCheckOut<CQZSession, sa_edge::Holder::kObject>)
QZ_SA_ADAPTER(AddWebFiles, SAEdgeAddWebFiles<CQZSession>)
QZ_SA_ADAPTER(DownloadSystemFiles, SAEdgeDownloadSystemFiles<CQZSessionTCP>)
QZ_SA_ADAPTER(DownloadSystemIniFile, SAEdgeDownloadSystemIniFile<CQZSessionTCP>)
QZ_SA_ADAPTER(SynchronizeLDAP, SAEdgeSynchronizeLDAP<CQZSessionTCP>)
QZ_SA_ADAPTER(GetDBAliases, SAEdgeGetDBAliases<CQZSessionTCP>)
QZ_SA_ADAPTER(GetMaxRecordsetSize, SAEdgeGetMaxRecordsetSize<CQZSessionTCP>)
QZ_SA_ADAPTER(PublishObjects, SAEdgePublishObjects<CQZSession>)
QZ_SA_ADAPTER(ProcessVistrelSQL, SAEdgeProcessVistrelSQL<CQZSession, false>)
QZ_SA_ADAPTER(ProcessVistrelSQLMIME, SAEdgeProcessVistrelSQL<CQZSession, true>)
QZ_SA_ADAPTER(ConnectDMServer, SAEdgeConnectDMServer<CQZSession>)
