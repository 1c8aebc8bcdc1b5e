/*
 * Holds one constant table that ties numeric command codes to handler functions, and hands that
 * table to the folder service. Each row gives the code, two names as text, the call form 1 or 2,
 * and three pointer slots. The form decides the slot: a form 1 row has its handler in the first
 * slot and null in the second, a form 2 row the reverse, and the last slot is null throughout. For
 * example, 55932 carries form 2, so svrImportObjectFromOperationalEnv stands in the second slot.
 * The rows run in ascending code order, and nothing here calls a handler itself.
 */
#include "server/project/project_commands.h"

#include <iterator>

#include "server/folder/folder_service.h"

namespace qzfolder {

namespace {

// The rows of the projects and applications family, in code order.
constexpr FolderCommand kProjectCommands[] = {
    {55101, "FLDR_APP_DOWNLOAD", "svrDownloadApp", 1, &::svrDownloadApp, nullptr, nullptr},
    {55102, "FLDR_WITEM_APP_DATA_DOWNLOAD", "svrDownloadWitemAppData", 1, &::svrDownloadWitemAppData, nullptr, nullptr},
    {55200, "FLDR_APP_ADD", "svrAddApp", 1, &::svrAddApp, nullptr, nullptr},
    {55201, "FLDR_APP_MODIFY", "svrModifyApp", 1, &::svrModifyApp, nullptr, nullptr},
    {55202, "FLDR_APP_DELETE", "svrDeleteApp", 1, &::svrDeleteApp, nullptr, nullptr},
    {55203, "FLDR_APP_REMOVE", "svrRemoveApp", 1, &::svrRemoveApp, nullptr, nullptr},
    {55204, "FLDR_APP_MOVE", "svrMoveApp", 1, &::svrMoveApp, nullptr, nullptr},
    {55400, "FLDR_GET_WORKITEM_COUNT", "svrGetWorkitemCount", 1, &::svrGetWorkitemCount, nullptr, nullptr},
    {55402, "FLDR_GET_WORKITEM", "svrGetWorkitems", 2, nullptr, &::svrGetWorkitems, nullptr},
    {55420, "FLDR_MULTI_GET_WORKITEM", "svrMultiGetWorkitems", 2, nullptr, &::svrMultiGetWorkitems, nullptr},
    {55605, "FLDR_GET_WORKITEM_SET_PAGINATION_BY_FILTER", "svrGetWorkitemsSetPaginationByFilter", 2, nullptr, &::svrGetWorkitemsSetPaginationByFilter, nullptr},
    {55834, "FLDR_GET_WSDLLIST_FORMSERVER", "svrGetWSDLListFormServer", 2, nullptr, &::svrGetWSDLListFormServer, nullptr},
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
    {55914, "FLDR_PROJECT", "svrGetProject", 2, nullptr, &::svrGetProject, nullptr},
    {55916, "FLDR_PROJECT_ADD", "svrAddProject", 2, nullptr, &::svrAddProject, nullptr},
    {55918, "FLDR_PROJECT_MODIFY", "svrModifyProject", 2, nullptr, &::svrModifyProject, nullptr},
    {55920, "FLDR_PROJECT_DELETE", "svrDeleteProject", 2, nullptr, &::svrDeleteProject, nullptr},
    {55922, "FLDR_PROJECTROLE", "svrGetProjectRole", 2, nullptr, &::svrGetProjectRole, nullptr},
    {55924, "FLDR_PROJECTROLE_ADD", "svrAddProjectRole", 2, nullptr, &::svrAddProjectRole, nullptr},
    {55926, "FLDR_PROJECTROLE_MODIFY", "svrModifyProjectRole", 2, nullptr, &::svrModifyProjectRole, nullptr},
    {55928, "FLDR_PROJECTROLE_DELETE", "svrDeleteProjectRole", 2, nullptr, &::svrDeleteProjectRole, nullptr},
    {55932, "FLDR_PROJECT_IMPORT_OPER_ENV", "svrImportObjectFromOperationalEnv", 2, nullptr, &::svrImportObjectFromOperationalEnv, nullptr},
    {55960, "FLDR_GET_WORKITEM_CONTEXT", "svrGetWorkitemContext", 2, nullptr, &::svrGetWorkitemContext, nullptr},
};

}  // namespace

// Passes the table's address and its length to InstallFolderCommands and returns that call's code
// unchanged, so the caller must look at the result to learn whether the family was added. The
// length comes from std::size over the initializer list, so a row added to or taken from the table
// needs no second edit here. The table is a namespace-scope constant and lives as long as the
// program, so its address stays valid after this call returns. A new row also needs its handler
// declared in the header at global scope, because the table names handlers with a leading "::".
std::uint32_t InstallProjectCommands() { return InstallFolderCommands(kProjectCommands, std::size(kProjectCommands)); }

}  // namespace qzfolder
