// The projects and applications family of the folder service (work-item
// lists and views, application templates, projects, publication, custom
// attributes): its handlers of object code 55 and its rows of the folder
// service's command table (server/folder/folder_service.h).
#pragma once

#include <cstdint>

#include "server/folder/folder_service.h"

// The family's handlers, by call form (server/folder/folder_service.h).
qzfolder::FldrHandlerFn1 svrDownloadWitemAppData, svrGetWorkitemCount, svrDownloadApp, svrAddApp, svrModifyApp,
    svrDeleteApp, svrRemoveApp, svrMoveApp;
qzfolder::FldrHandlerFn2 svrGetWorkitemContext, svrGetWorkitems, svrMultiGetWorkitems,
    svrGetWorkitemsSetPaginationByFilter, svrGetProject, svrAddProject, svrModifyProject, svrDeleteProject,
    svrGetProjectRole, svrAddProjectRole, svrModifyProjectRole, svrDeleteProjectRole, svrCheckPublishConstraints,
    svrPublishObjects, svrGetPublicationFolders, svrUpdateProjectPublicationFolder, svrImportObjectFromOperationalEnv,
    svrGetWSDLListFormServer, svrUpdateUserCustomAttributeTemplate, svrGetUserCustomAttributeTemplates,
    svrGetUserCustomAttributeDefinition, svrGetUserCustomAttributes, svrUpdateCustomAttributeTemplates,
    svrGetCustomAttributeTemplates, svrGetCustomAttributeDefinition, svrGetCustomAttributeDefinitionByFilter,
    svrCopyCustomAttributeTemplate, svrGetCustomAttributes, svrGetCustomAttributeEnumData;

namespace qzfolder {

// Adds the family's rows to the folder service's command table (once):
// 0, or InstallFolderCommands' code when a code of the family is taken.
std::uint32_t InstallProjectCommands();

}  // namespace qzfolder
