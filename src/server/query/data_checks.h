// Guards run before the folder tree or the organisation changes: no two
// applications or process definitions of one folder share a name, an
// application still in use is not deleted, and counts tell whether a member,
// folder, job title, public key or group is in use or exists. Also the
// release of work items that stayed checked out too long, run by the
// server's housekeeping thread.
#pragma once

#include <cstdint>

#include "common/runtime/qztypes.h"

class CDConnection;

// Item and object types.
inline constexpr char QZ_ITEM_TYPE_APP = 'A';
inline constexpr char QZ_ITEM_TYPE_PROCDEF = 'D';

// Count modes of CheckCount and the query each runs (values: text 1, text 2,
// the number in decimal):
//   1  members with a login id (text 1)
//   11 process definitions in a folder (text 1 server id, number folder id)
//   12 process instances in a folder (text 1 server id, number folder id)
//   14 application templates in a folder (text 1 server id, number folder id)
//   21 users and participants of a job title (text 1)
//   22 other members holding a public key (text 1 member id, text 2 key)
//   31 a member in a group hierarchy (text 1 group id, text 2 member id)
//   32 a group name in a group hierarchy (text 1 group id, text 2 name)
inline constexpr ULONG QZ_CHECK_MEMBER_BY_LOGINID = 1;
inline constexpr ULONG QZ_CHECK_FOLDER_BY_PROCDEF = 11;
inline constexpr ULONG QZ_CHECK_FOLDER_BY_PROCS = 12;
inline constexpr ULONG QZ_CHECK_FOLDER_BY_APPTMPLT = 14;
inline constexpr ULONG QZ_CHECK_JOBTITLE_BY_MEMBER = 21;
inline constexpr ULONG QZ_CHECK_PUBLICKEY_BY_MEMBER = 22;
inline constexpr ULONG QZ_CHECK_MEMBER_BY_HIERARCHY = 31;
inline constexpr ULONG QZ_CHECK_GROUP_BY_NAME = 32;

// 0 when no other item of the type ('A' or 'D') has the name in the target
// folder (a project folder when bTargetIsProjectFolder); with an origin id
// (an existing item being changed) its own versions do not count. 5910 for
// an application, 5912 for a definition, 1225 for another item type, or
// the query's code. Inside a transaction both checks first take the lock of
// the target folder's names (LockNameScope), held until it ends: a writer
// checks inside the transaction that writes the item.
std::uint32_t CheckDuplicateFolderItemByItemName(CDConnection* pConn, char bItemType, ULONG ulTargetFolderID,
                                                 const char* lpszItemName, int bTargetIsProjectFolder,
                                                 ULONG ulOriginID);
// 0 when the item (in its source folder) can be copied or moved into the
// target folder without a name clash; codes as above.
std::uint32_t CheckDuplicateFolderItemByItemID(CDConnection* pConn, char bItemType, ULONG ulTargetFolderID,
                                               int bTargetIsProjectFolder, ULONG ulSourceFolderID,
                                               int bSourceIsProjectFolder, ULONG ulItemID);
// 0 when the application of the origin is used by no definition and no
// instance of this server; 5934 (with the count logged) when it is. A
// process definition ('D') has no reference count here and gives 0; any
// other type 1225.
std::uint32_t CheckCanDelete(CDConnection* pConn, const char* lpszServerID, ULONG ulOriginID, char bObjectType);
// *pulCount = 0, then the count of the mode's query. 1225 for an unknown
// mode or when the query does not give exactly one row; else the query's
// code.
std::uint32_t CheckCount(ULONG ulCheckMode, CDConnection* pConn, const char* pszParam1, const char* pszParam2,
                         ULONG ulParam, ULONG* pulCount);

// Undoes every work-item check-out older than ulTimeoutSeconds, in a session
// and transaction of its own, and logs what it undid. 0 or the failing
// step's code (the transaction is then rolled back).
std::uint32_t RecoverCheckedOutWorkitems(ULONG ulTimeoutSeconds);
