// The projects and applications family of the folder service (work-item
// lists and views, application templates, projects, publication, custom
// attributes): its handlers of object code 55 and its rows of the folder
// service's command table (server/folder/folder_service.h).
#pragma once

#include <cstdint>

#include "common/net/jxsocket.h"

std::uint32_t svrDownloadWitemAppData(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetWorkitemCount(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrDownloadApp(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrAddApp(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrModifyApp(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrDeleteApp(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrRemoveApp(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrMoveApp(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetWorkitemContext(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetWorkitems(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrMultiGetWorkitems(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetWorkitemsSetPaginationByFilter(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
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
std::uint32_t svrGetWSDLListFormServer(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrUpdateUserCustomAttributeTemplate(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetUserCustomAttributeTemplates(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetUserCustomAttributeDefinition(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetUserCustomAttributes(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrUpdateCustomAttributeTemplates(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetCustomAttributeTemplates(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetCustomAttributeDefinition(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetCustomAttributeDefinitionByFilter(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrCopyCustomAttributeTemplate(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetCustomAttributes(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);
std::uint32_t svrGetCustomAttributeEnumData(_jxsocket* pSocket, char* pszServerID, char* pszClientIP);

namespace qzfolder {

// Adds the family's rows to the folder service's command table (once).
void InstallProjectCommands();

}  // namespace qzfolder
