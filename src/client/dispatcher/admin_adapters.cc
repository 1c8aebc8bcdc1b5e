// The design and administration adapters for the session facade
// CQZSession, and for the TCP transport CQZSessionTCP where the user-group
// names call it directly.
#include "client/dispatcher/admin_adapters.h"

#include "client/dispatcher/adapters.h"
#include "client/session.h"
#include "client/session_tcp.h"

#define QZ_ADMIN_ADAPTER(Op, ...)                                                                              \
  long DF_##Op(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount, tagParamInfo** ppOutParams) { \
    return __VA_ARGS__(lInParamCount, pParams, plOutParamCount, ppOutParams);                                 \
  }
QZ_ADMIN_ADAPTER(DownloadApplication, SAAdminDownloadApplication<CQZSession, false>)
QZ_ADMIN_ADAPTER(DownloadApplicationEx, SAAdminDownloadApplication<CQZSession, true>)
QZ_ADMIN_ADAPTER(CheckOutFolder, SAAdminCheckOutFolder<CQZSession>)
QZ_ADMIN_ADAPTER(CheckOutGroups, SAAdminCheckOutGroups<CQZSession>)
QZ_ADMIN_ADAPTER(CheckOutOrg, SAAdminCheckOutOrg<CQZSession>)
QZ_ADMIN_ADAPTER(UpdateOrg, SAAdminUpdateOrg<CQZSession, false>)
QZ_ADMIN_ADAPTER(UpdateOrgEx, SAAdminUpdateOrg<CQZSession, true>)
QZ_ADMIN_ADAPTER(UpdateUserGroupHierarchy, SAAdminUpdateUserGroupHierarchy<CQZSessionTCP>)
QZ_ADMIN_ADAPTER(CopyUserGroupHierarchy, SAAdminCopyUserGroupHierarchy<CQZSessionTCP>)
QZ_ADMIN_ADAPTER(UpdateUserGroup, SAAdminUpdateUserGroup<CQZSessionTCP>)
QZ_ADMIN_ADAPTER(CheckOutUserGroup, SAAdminCheckOutUserGroup<CQZSessionTCP>)
QZ_ADMIN_ADAPTER(CheckInUserGroup, SAAdminCheckInUserGroup<CQZSessionTCP>)
QZ_ADMIN_ADAPTER(UpdateCustomAttributeTemplates, SAAdminUpdateCustomAttributeTemplates<CQZSession>)
QZ_ADMIN_ADAPTER(DeleteProjectRole, SAAdminDeleteProjectRole<CQZSession>)
#undef QZ_ADMIN_ADAPTER
