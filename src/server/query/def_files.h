// Versions of process definitions, applications and custom attribute
// templates (versions share an origin id, in the operational environment
// and in projects), and the stored files of definitions and applications:
// finding versions, resetting a definition's publication state and project
// folder, copying a definition with all its files, deleting a definition or
// an application and collecting the files that go with it.
//
// Files of a definition (file store kinds, by server id and numbers):
//   22 and 20         the definition and flow files (every definition)
//   24 actdef seq     activities whose existinfofile is 'T'
//   26 mapid          participants whose existscriptfile is 'T'
//   28 conddef seq    conditions of type 'A', 'B' or 'J'
//   32 mdatadef seq   custom attributes (a copy takes those of value type
//                     'F' whose file exists)
//   33 eventdef seq   events whose file exists (copied, never listed for
//                     deletion)
// and of an application: 2 app id, unless its type is 'A', 'P', 'H' or 'R'
// or its dmdocrtype is 'L'.
#pragma once

#include <cstdint>

#include "common/runtime/qztypes.h"

class CDConnection;
class CDRecordSet;

// Object and environment types.
inline constexpr char QZ_OBJECT_PROCDEF = 'D';
inline constexpr char QZ_OBJECT_APP = 'A';
inline constexpr char QZ_OBJECT_MDTMPLT = 'M';
inline constexpr char QZ_ENV_OPERATIONAL = 'O';

// Slot width of a delete list: one path of at most 255 characters.
inline constexpr ULONG QZ_DELETE_LIST_SLOT = 256;

// Every version of an origin ('D' or 'A'; any environment type other than
// 'O' selects projects) as a new record set for the caller (*ppRS).
// 1225 for another object type, else the query's code.
std::uint32_t GetAllVersionByOriginID(CDConnection* pConn, const char* lpszServerID, const char* lpszOriginID,
                                      char bEnvironmentType, char bObjectType, CDRecordSet** ppRS);
// The latest version ('D', 'A'; 'M' by origin alone) as a new record set.
std::uint32_t GetLatestVersionByOriginID(CDConnection* pConn, const char* lpszServerID, const char* lpszOriginID,
                                         char bEnvironmentType, char bObjectType, CDRecordSet** ppRS);
// The id of the latest version; 1225 when there is none.
std::uint32_t GetLatestVersionIDByOriginID(CDConnection* pConn, const char* lpszServerID, const char* lpszOriginID,
                                           char bEnvironmentType, char bObjectType, ULONG* pulID);

// A definition ('D') or an application (other types) back to being edited.
std::uint32_t UpdateProcDefPublicationStateEditable(CDConnection* pConn, const char* lpszServerID, ULONG ulObjectID,
                                                    char bObjectType, char bEnvironmentType);
// A definition ('D') or an application template (other types) taken out of
// its project folder.
std::uint32_t ClearProjectFolderID(CDConnection* pConn, const char* lpszServerID, ULONG ulObjectID,
                                   char bObjectType);

// Copies an uploaded application file to the application's stored file; an
// empty source name does nothing. 0 or the copy's code.
std::uint32_t CopyAppFile(const char* lpszServerID, ULONG ulAppID, const char* lpszSourceFileName);

// Appends a path to a delete list (*lplpszList, a VyMalloc block of
// *pulCount slots that the caller frees with VyFree); an empty name or an
// absent count does nothing, a path already listed is not added again, a
// path of 256 characters or more is refused (1225). 2000 when the list
// cannot grow.
std::uint32_t InsertDeleteFileName(const char* lpszFileName, char** lplpszList, ULONG* pulCount);

// Copies every file of a definition to another definition id (and server);
// a failure removes every file the call copied. 0 or the first failure.
std::uint32_t CopyProcDefFiles(CDConnection* pConn, const char* lpszSourceServerID, ULONG ulSourceDefID,
                               const char* lpszTargetServerID, ULONG ulTargetDefID);
// Lists the files of a definition in a delete list.
std::uint32_t SelectProcDefFiles(CDConnection* pConn, const char* lpszServerID, ULONG ulDefID, char** lplpszList,
                                 ULONG* pulCount);
// Lists the definition's files, then deletes its rows (sp_delete_procdef);
// the files stay until the caller has committed and removes them.
std::uint32_t DeleteSingleProcDef(CDConnection* pConn, const char* lpszServerID, ULONG ulDefID, ULONG ulOrgDefID,
                                  char** lplpszList, ULONG* pulCount);
// Deletes one application and lists its stored file. 5760 when it does not
// exist or the delete does not remove exactly one row.
std::uint32_t DeleteSingleAppDef(CDConnection* pConn, const char* lpszServerID, ULONG ulAppID, char** lplpszList,
                                 ULONG* pulCount);
// Copies a definition into another folder under the new id (sp_copy_procdef),
// then its files (under the target folder's server id). The authority check
// is the caller's.
std::uint32_t CopySingleProcDefWithoutAuthCheck(CDConnection* pConn, const char* lpszServerID,
                                                const char* lpszSourceFolderServerID, ULONG ulSourceFolderID,
                                                ULONG ulSourceIsProjectFolder, ULONG ulSourceDefID,
                                                const char* lpszTargetFolderServerID, ULONG ulTargetFolderID,
                                                ULONG ulTargetIsProjectFolder, ULONG ulTargetDefID,
                                                const char* lpszMemberID);
