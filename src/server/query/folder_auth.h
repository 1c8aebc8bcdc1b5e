// Folder authority: every folder grants each member a 32-bit mask of
// AUTHID_ bits. A member's masks over all folders are computed from the
// database, kept in the member's cache file until the folder version marker
// is newer, and checked here for the rest of the server.
#pragma once

#include <cstdint>

#include "common/runtime/qzrecords.h"
#include "common/runtime/qztypes.h"
#include "server/support/user_auth_cache.h"

class CDConnection;
class CDRecordSet;
struct _folderlist;

constexpr ULONG AUTHID_FOLDER_VIEW = 0x00000001;
constexpr ULONG AUTHID_FOLDER_CONTENTS_VIEW = 0x00000002;
constexpr ULONG AUTHID_FOLDER_MEMBER_MANAGE = 0x00000004;
constexpr ULONG AUTHID_FOLDER_MODIFY = 0x00000008;
constexpr ULONG AUTHID_FOLDER_SUBFOLDER_CREATE = 0x00000010;
constexpr ULONG AUTHID_FOLDER_SUBFOLDER_DELETE = 0x00000020;
constexpr ULONG AUTHID_FOLDER_SUBFOLDER_MODIFY = 0x00000040;
constexpr ULONG AUTHID_FOLDER_PROJECT_MANAGE = 0x00000080;
constexpr ULONG AUTHID_ITEM_VIEW = 0x00000100;
constexpr ULONG AUTHID_ITEM_CREATE = 0x00000200;
constexpr ULONG AUTHID_ITEM_DELETE = 0x00000400;
constexpr ULONG AUTHID_ITEM_MODIFY = 0x00000800;
constexpr ULONG AUTHID_ITEM_INITIATE = 0x00001000;
constexpr ULONG AUTHID_ITEM_CHANGE_STATE = 0x00002000;
constexpr ULONG AUTHID_ITEM_RECREATE = 0x00004000;
constexpr ULONG AUTHID_ITEM_COMPLETE = 0x00008000;
constexpr ULONG AUTHID_ITEM_FORWARD = 0x00010000;
constexpr ULONG AUTHID_ITEM_UPDATE_COMMENT = 0x00020000;
constexpr ULONG AUTHID_ITEM_UPDATE_ATTACH = 0x00040000;
// Limited view: without AUTHID_ITEM_VIEW the member sees only the processes
// in which it completed a work item.
constexpr ULONG AUTHID_ITEM_INITIATED_PROCESS = 0x00080000;
constexpr ULONG AUTHID_ITEM_MONITORING = 0x00100000;
constexpr ULONG AUTHID_ITEM_PARTIAL_COMPLETE = 0x00200000;
constexpr ULONG AUTHID_VIEW_VISTRELS = 0x00400000;
constexpr ULONG AUTHID_VIEW_TABULAR = 0x00800000;
constexpr ULONG AUTHID_VIEW_REPORTS = 0x01000000;
constexpr ULONG AUTHID_ITEM_PROCESS_MODIFY = 0x02000000;
constexpr ULONG AUTHID_ITEM_VIEW_DEFINITION = 0x04000000;
constexpr ULONG AUTHID_ITEM_PUBLISH = 0x08000000;
// Every right on a folder: bits 0 to 30 except bit 19.
constexpr ULONG AUTHID_FULL_ACCESS = 0x7ff7ffff;

// Names of bits 0 to 27, indexed by bit number.
extern const char* const g_szAuthNames[28];

// A folder requested by server id and folder id: VY_MIXED_ID of
// common/runtime/qzrecords.h.

// 0 when the member holds every bit of ulRequired on (server, folder); else
// the code of the lowest missing right (2500..2518), 2519 when every bit of
// the full-access mask is missing, 2520 otherwise. With ulSkipIfArchiveFolder
// 1 a missing AUTHID_ITEM_MODIFY as lowest missing right passes.
std::uint32_t CheckUserAuth(CDConnection* pConn, const char* pszServerID, const char* pszMemberID,
                            ULONG ulFolderID, ULONG ulRequired, ULONG ulSkipIfArchiveFolder);
// The member's bits on (pszServerID, ulFolderID).
std::uint32_t GetUserAuth(CDConnection* pConn, const char* pszServerID, const char* pszMemberID, ULONG ulFolderID,
                          ULONG* pulAuth);
// The member's bits on (pszFolderServerID, ulFolderID); 0 when not listed.
std::uint32_t GetAuthByFolder(CDConnection* pConn, const char* pszServerID, const char* pszMemberID,
                              const char* pszFolderServerID, ULONG ulFolderID, ULONG* pulAuth);
// The member's whole array, from the cache file while it is fresh, else from
// the database (and the cache rewritten). The caller frees it with VyFree.
std::uint32_t GetAuthByUser(CDConnection* pConn, const char* pszServerID, const char* pszMemberID, ULONG* pulCount,
                            LPVY_FOLDERAUTH* ppAuth);
// The member's array built from the database; a null connection opens (and
// closes) a session of its own.
std::uint32_t GetUserAuthFromDB(CDConnection* pConn, const char* pszServerID, const char* pszMemberID,
                                ULONG* pulCount, LPVY_FOLDERAUTH* ppAuth);
// One entry per folder from the accessible rows and the manager rows.
std::uint32_t GetDistinctFolderAuth(int nDebug, CDRecordSet* pAccessRS, CDRecordSet* pManagerRS, ULONG* pulCount,
                                    LPVY_FOLDERAUTH* ppAuth);
// Writes the authorities XML file: one entry per requested folder, the bits
// from the folder list (0 for a folder not in it).
std::uint32_t GetMultipleUserAuth(const VY_MIXED_ID* pRequested, ULONG ulRequested, const _folderlist* pFolders,
                                  ULONG ulFolders, const char* pszXMLFile);
std::uint32_t WriteUserAuthXMLFile(const VY_FOLDERAUTH* pAuth, ULONG ulCount, const char* pszPath);
// Debug lines of the bits that are set.
void PrintAuth(ULONG ulAuth, int nDebug);
