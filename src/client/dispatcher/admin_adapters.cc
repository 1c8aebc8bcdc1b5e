// The design and administration adapters for the session facade
// CQZSession, and for the TCP transport CQZSessionTCP where the user-group
// names call it directly.
#include "client/dispatcher/admin_adapters.h"

#include "client/dispatcher/adapters.h"
#include "client/session.h"
#include "client/session_tcp.h"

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
