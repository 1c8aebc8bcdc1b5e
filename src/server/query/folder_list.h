// Authorised folder lists: the folder table in memory with a member's bits
// beside each folder, rendered as comma-separated id lists for SQL "in"
// conditions; folder lookups by id and the refresh of the derived parent
// lists.
#pragma once

#include <cstdint>

#include "common/runtime/qztypes.h"
#include "server/support/user_auth_cache.h"

class CDConnection;
class CDRecordSet;

// One folder. ulAuth is 0xFFFFFFFF until merged.
typedef struct _folderlist {
  char szServerID[11];
  std::uint32_t ulFolderID;
  char Type;
  char bIsPublic;
  char bInheritType;
  std::uint32_t ulParentFolderID;
  std::uint32_t ulDispOrder;
  char szCreatorID[11];
  std::uint32_t ulVer;
  char szName[101];
  char szDscpt[256];
  std::uint32_t ulAuth;
  std::uint32_t ulProjectID;
  char szCreatorName[101];
  char szCreationDTime[20];
} FOLDERLIST, *LPFOLDERLIST;

// Every folder with its server id, id and parent alone (the other fields
// empty, ulAuth 0xFFFFFFFF as GetAllFolders leaves it), in the order of
// GetAllFolders: for the reads that need only the tree. *ppFolders is a
// VyMalloc array (null for none).
std::uint32_t GetAllFolderParents(CDConnection* pConn, LPFOLDERLIST* ppFolders, ULONG* pulCount);

// All folders, or those matching a condition the server composed (never a
// client's text). *ppFolders is a VyMalloc array (null for none).
std::uint32_t GetAllFolders(CDConnection* pConn, CDRecordSet** ppEmptyRS, const char* pszCondition,
                            LPFOLDERLIST* ppFolders, ULONG* pulCount);
// Fills ulAuth of each folder from the array; 0 for a folder not merged before.
std::uint32_t MergeAuthByFolder(LPFOLDERLIST pFolders, ULONG ulFolders, const VY_FOLDERAUTH* pAuth, ULONG ulAuth);

// Lists of the folders of a type the member may see ("0" when none). With
// ulIDCount not 0 only the given folder ids are candidates. The list is
// appended to *ppszList (VyMalloc text, freed by the caller).
std::uint32_t GetAuthFolderListWithView(CDConnection* pConn, const char* pszServerID, const char* pszMemberID,
                                        char cFolderType, ULONG ulIDCount, const std::uint32_t* pulIDs, char** ppszList);
std::uint32_t GetAuthFolderListWithViewAndLimitedView(CDConnection* pConn, const char* pszServerID,
                                                      const char* pszMemberID, char cFolderType, ULONG ulIDCount,
                                                      const std::uint32_t* pulIDs, char** ppszList);
std::uint32_t GetAuthFolderListWithModify(CDConnection* pConn, const char* pszServerID, const char* pszMemberID,
                                          char cFolderType, ULONG ulIDCount, const std::uint32_t* pulIDs, char** ppszList);
// The full list and the limited-view list in one pass; a list that receives
// no folder stays null.
std::uint32_t GetAuthTwoFolderListWithViewAndLimitedView(CDConnection* pConn, const char* pszServerID,
                                                         const char* pszMemberID, char cFolderType,
                                                         ULONG ulIDCount, const std::uint32_t* pulIDs, char** ppszFullList,
                                                         char** ppszLimitedList);

// Mark the folder / member parent lists dirty with the caller's parameter
// text (values separated by character 11, bound, never pasted): a folder's
// server id and folder id, or a participant's type letter and id. Act only
// when KeepParentFolderInfo / KeepParentInfo is "Old"; 5707 without a
// connection.
std::uint32_t SetDirtyParentFolder(CDConnection* pConn, const char* pszParam);
std::uint32_t SetDirtyParentMember(CDConnection* pConn, const char* pszParam);

// Parent-list refreshers: act only when server.ini [System] KeepParentInfo
// (members, departments) or KeepParentFolderInfo (folders) is "Old".
std::uint32_t MakeParentMemberList(CDConnection* pConn, const char* pszMemberID, const char* pszUserGroupID);
std::uint32_t MakeParentDeptList(CDConnection* pConn, const char* pszDeptID);
std::uint32_t MakeParentFolderList(CDConnection* pConn, ULONG ulFolderID);
std::uint32_t MakeAllParentFolderList(CDConnection* pConn, ULONG ulParentFolderID);

// Folder by id.
std::uint32_t GetFolderName(CDConnection* pConn, const char* pszServerID, ULONG ulFolderID, char* pszName);
std::uint32_t GetFolderType(CDConnection* pConn, const char* pszServerID, ULONG ulFolderID, ULONG* pulType);
std::uint32_t IsFolderInProject(CDConnection* pConn, const char* pszServerID, ULONG ulFolderID,
                                ULONG* pbIsProjectFolder);
