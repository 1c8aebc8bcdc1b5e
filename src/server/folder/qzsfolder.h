// The folder and organisation service (object code 55): the service object
// CQZSFolder, the records every family shares, and the routines of the
// request frame, of the edit locks (check-outs) and of the trees they lock.
//
// Every command is served in four layers: a handler (svr..., which owns the
// connection and the reply, folder_frame.h), a request reader (NR...), a
// method of CQZSFolder that does the work on a database session of its own,
// and the database routines below, which run on the method's connection
// inside its transaction. docs/folder-commands.md describes the frame, the
// reply letters and the command table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/runtime/qzrecords.h"
#include "common/runtime/qztypes.h"
#include "server/dbo/db_result.h"
#include "server/login/loginshm.h"
#include "server/query/folder_list.h"

class CDConnection;
class CDRecordSet;
class CMFQueryParts;
class CNetMng;
struct PAGINATIONINFO;
struct QZSearchStatement;

// Ten-character id and its terminator.
typedef char VY_IDStr[11];

// One edit lock in memory: holder and node. Lists are arrays of it.
typedef struct _VY_CHECKOUT {
  VY_IDStr MemberID;
  char szMemberName[101];
  VY_IDStr NodeID;
  char szNodeName[101];  // left empty by the routines here
} VY_CHECKOUT, *LPVY_CHECKOUT;

// A client's temporary id and the new id that replaced it (22 bytes): the
// record shared with the client library.
typedef VY_DUAL_IDSTR* LPVY_DUAL_IDSTR;

// The service object: made per request, one method per command operation.
class CQZSFolder {
 public:
  // Reads the debug switch "_DEBUG_QZSFLDR".
  CQZSFolder();
  explicit CQZSFolder(int nDebug) : fDebug(nDebug) {}
  ~CQZSFolder() = default;

  // 55160: locks ('O'), force-locks ('F') or releases ('I') the whole
  // folder tree; pszCheckOutUserID (11 bytes) receives who holds it now.
  std::uint32_t CheckOutFolders(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                const char* pszFolderServerID, ULONG ulMode, char* pszCheckOutUserID);
  // 55161: the same for one folder. A refusal (4030) leaves the conflict
  // record-set file of the type ('R' or 'X', named pszRSInfo) in
  // pszRSFile (257 bytes).
  std::uint32_t CheckOutFolder(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                               const char* pszFolderServerID, ULONG ulRSFileType, const char* pszRSInfo, ULONG ulMode,
                               ULONG ulFolderID, char* pszRSFile);

  // ---- folder reading (55880, 55230) ----
  // The folders of the condition (empty: all) as a record-set file of the
  // type ('R', or 'X' named pszRSInfo, typed by pszColumns when given) in
  // pszRSFile (257 bytes), each with the user's authority bits. Without
  // bAllFolders only folders the user may view and the folders above them.
  // The condition is taken only in the form the folder filters build
  // (IsFolderFilterCondition), else 1225 before the database is read.
  std::uint32_t GetFolders(char* pszSessionKey, const char* pszServerID, const char* pszUserID,
                           const char* pszClientIP, const char* pszCondition, const char* pszColumns,
                           ULONG ulRSFileType, const char* pszRSInfo, char* pszRSFile, bool bAllFolders);
  // The same read answered by the server that owns the folders (55230 there,
  // through its web address); every row's svrid becomes the owner's id.
  std::uint32_t GetFoldersByWireTransfer(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                         const char* pszOwnerServerID, const char* pszCondition,
                                         const char* pszColumns, ULONG ulRSFileType, const char* pszRSInfo,
                                         char* pszRSFile);

  // ---- catalogue queries (55910, 55912) ----
  // Runs query ulSQLID with pszParams here, or on pszDestServerID when that
  // names another server, and writes the result file ('R' or 'X', else
  // 1225) into pszFileName (257 bytes).
  std::uint32_t GetRecordsBySQLID(char* pszSessionKey, char* pszUserID, char* pszClientIP, char* pszServerID,
                                  char* pszDestServerID, ULONG bIsArchive, int bCheckRowCount, ULONG ulSQLID,
                                  ULONG ulRecordSetType, char* pszRecordSetInfo, char* pszColumnInfo,
                                  char* pszParams, char* pszFileName);
  // The forwarding side: the request in a dump file to the remote server's
  // web address (55912 there); "svrid" and "fldrsvrid" of the rows become
  // the remote server's id.
  std::uint32_t GetRecordsBySQLIDAndWireTransfer(char* pszSessionKey, char* pszUserID, char* pszClientIP,
                                                 char* szRemoteServerID, ULONG bIsArchive, ULONG ulSQLID,
                                                 ULONG ulRecordSetType, char* pszRecordSetInfo,
                                                 char* pszColumnInfo, char* pszParams, char* pszFileName);
  // A parent and a child query as one nested XML record set (always XML;
  // ulRecordSetType is not used). With the typed parts of a list builder
  // (pParentParts, pChildParts) a query whose parts hold SQL text of the
  // builder is made from them (list_run.h) instead of its parameter text.
  std::uint32_t ProcNestedSQLByFilter(char* lpszSessionKey, char* lpszUserID, char* lpszClientIP,
                                      ULONG ulRecordSetType, ULONG ulParentSQLID, char* lpszParentParam,
                                      char* lpszParentRecordSetInfo, char* lpszParentColumnList,
                                      char* lpszParentMappingInfo, ULONG ulChildSQLID, char* lpszChildParam,
                                      char* lpszChildRecordSetInfo, char* lpszChildColumnList,
                                      char* lpszChildMappingInfo, char* lpszFileName,
                                      const CMFQueryParts* pParentParts = nullptr,
                                      const CMFQueryParts* pChildParts = nullptr);

  // ---- work-item lists (55402, 55420, 55605) ----
  // The work items of a catalogue query (ulSQLID) as a record-set file
  // ('R', or 'X' named pszRecordSetInfo and typed by pszColumnInfo when
  // given; else 1225) in pszFileName (257 bytes), from the archive database
  // with bIsArchive when the server has one. With pParts the statement is
  // made from the list builder's typed parts (list run path); without, the
  // values of pszParams (character 11 between them) are all bound.
  // pszDestServerID naming another server forwards the query to it (55420
  // there). Query 50119 is answered only to pszAskingUserID (null: the
  // caller) as its participant, a designator, a member of its group or
  // department, or a holder of the item-view right; else 2520.
  std::uint32_t GetWorkitemsBySQLID(char* pszSessionKey, char* pszUserID, char* pszClientIP, char* pszServerID,
                                    char* pszDestServerID, ULONG bIsArchive, ULONG ulSQLID, ULONG ulRecordSetType,
                                    char* pszRecordSetInfo, char* pszColumnInfo, char* pszParams, char* pszFileName,
                                    const CMFQueryParts* pParts = nullptr, const char* pszAskingUserID = nullptr);
  // The forwarding side: the query in a dump file to the owner's web
  // address as command 55420, with the member who asked; "svrid",
  // "actdefsvrid", "presvrid" and "subsvrid" of the rows become the owner's
  // id.
  std::uint32_t GetWorkitemsBySQLIDAndWireTransfer(char* pszSessionKey, char* pszUserID, char* pszClientIP,
                                                   char* pszOwnerServerID, ULONG bIsArchive, ULONG ulSQLID,
                                                   ULONG ulRecordSetType, char* pszRecordSetInfo,
                                                   char* pszColumnInfo, char* pszParams, char* pszFileName);
  // The work items of the builder's types: the by-type template (50111, or
  // 50112 with a sort key) with the builder's parts, or with bUseSP the
  // process "sp_get_witem_info" finds by the key variables of pszKeyList
  // (name, value, each ended by character 11; at most ten pairs, else 1225)
  // and query 402608. 'X' writes every column.
  std::uint32_t GetWorkitemsByEachType(char* pszSessionKey, char* pszUserID, char* pszClientIP,
                                       const char* pszServerID, ULONG bIsArchive, ULONG ulRecordSetType,
                                       char* pszRecordSetInfo, int bUseSP, const char* pszKeyList,
                                       const CMFQueryParts& parts, const char* pszSortKey, char* pszFileName);
  // The statement of a by-type template query: the builder's parts in its
  // first slots, the values after them; " Order By " and the sort key when
  // given. 1324 when the parts hold no condition text.
  std::uint32_t MakeSubQueryForGetWorkitems(ULONG ulTemplateID, const std::vector<std::string>& values,
                                            const CMFQueryParts& parts, const char* pszSortKey,
                                            QZSearchStatement* pStatement);
  // The paged list (55605) of a catalogue query, or with bTotalCount the
  // number of its rows (*pulTotalCount): the statement counted whole as a
  // sub-select. The page files and, while pages are still written, the
  // database session stay with the database layer.
  std::uint32_t GetWorkitemsSetPaginationBySQLID(char* pszSessionKey, char* pszUserID, char* pszClientIP,
                                                 ULONG bTotalCount, int bCheckRowCount, ULONG bIsArchive,
                                                 const char* pszSortKey, const CMFQueryParts& parts,
                                                 PAGINATIONINFO* pPageInfo, ULONG* pulTotalCount);
  // The same by type (template 50111 or 50112, or the client's statement
  // of the SQL key), on the archive database with bIsArchive.
  std::uint32_t GetWorkitemsSetPaginationByEachType(char* pszSessionKey, char* pszUserID, char* pszClientIP,
                                                    ULONG bTotalCount, int bCheckRowCount, ULONG ulMaxRowCount,
                                                    ULONG bIsArchive, const CMFQueryParts& parts,
                                                    const char* pszSortKey, PAGINATIONINFO* pPageInfo,
                                                    ULONG* pulTotalCount);

  // ---- folder updates (55220, 55223) ----
  // Stores a batch of folder, member and manager rows (record-set files;
  // empty paths for none) in one transaction; on success pszFolderFile
  // (257 bytes) holds the read-back record-set file, always present.
  std::uint32_t UpdateFolders(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                              const char* pszServerID, char* pszFolderFile, const char* pszMemberFile,
                              const char* pszManagerFile);
  // The same with the participant rows and the four roles of every new
  // project folder.
  std::uint32_t UpdateProjectFolders(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                     const char* pszServerID, char* pszFolderFile, const char* pszMemberFile,
                                     const char* pszManagerFile, const char* pszPrtcpFile);
  // 0 when the folder holds no process definition, instance or application
  // template; else 40802.
  std::uint32_t CheckDeleteFolder(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                  const char* pszServerID, ULONG ulFolderID);

  // ---- the organisation (55170, 55240, 55894, 55890, 55241, 55888) ----
  // 55170: locks ('O'), force-locks ('F') or releases ('I') one department
  // with its subtree. pszCheckOutUserID (11 bytes) receives the requester
  // after a success. A refusal (5903, 4030) returns the locks in the way in
  // *ppConflictList (VyMalloc, the caller frees it) and, as a record-set
  // file of the type ('R' or 'X' named pszRSInfo), in pszConflictFile (257
  // bytes); pszBlockNodeID (11 bytes) the blocking department.
  std::uint32_t CheckOutOrgs(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                             const char* pszServerID, ULONG ulMode, char* pszCheckOutUserID, const char* pszNodeID,
                             ULONG ulRSFileType, const char* pszRSInfo, char* pszBlockNodeID,
                             VY_CHECKOUT** ppConflictList, ULONG* pulConflictCount, char* pszConflictFile);
  // 55240: one batch of departments, users, authority-group participants,
  // the organisation manager list and user-group participants (record-set
  // files; empty paths for none) in one transaction. *ppIDMap (VyMalloc,
  // the caller frees it) maps the temporary ids of the new members to
  // their ids, departments first; null on failure.
  std::uint32_t UpdateOrgs(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                           const char* pszServerID, ULONG bCheckOutUser, const char* pszDeptsFile,
                           const char* pszUsersFile, const char* pszAuthGrpPrtcpsFile, const char* pszMngListFile,
                           const char* pszUsrGrpPrtcpsFile, ULONG* pulCount, LPVY_DUAL_IDSTR* ppIDMap);
  // 55894, full lists: the cache file of the list named by ulOrgType (1
  // users, 2 departments) for the record-set file type in pszDataFile (257
  // bytes), empty when *pulVersion (in: the client's) is current; out: the
  // list's version.
  std::uint32_t GetOrgInfo(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                           const char* pszServerID, ULONG ulRSFileType, const char* pszRSInfo, ULONG ulOrgType,
                           ULONG* pulVersion, char* pszDataFile);
  // 55894, one user with his manager as an XML record-set file (257 bytes).
  std::uint32_t GetUserInfo(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                            const char* pszMemberID, const char* pszColumns, const char* pszRSInfo,
                            char* pszRSFile);
  // 55890: the locks at and above a department ('O') or user group ('G').
  std::uint32_t GetParentCheckoutList(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                      ULONG ulType, const char* pszServerID, const char* pszMemberID,
                                      ULONG ulRSFileType, const char* pszRSInfo, char* pszRSFile);
  // 55241: 0 when the login id ('L') or public key ('P') is free; 1295,
  // 1301 when in use.
  std::uint32_t CheckDuplicate(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                               const char* pszServerID, ULONG ulType, const char* pszValue);
  // 55888: adds, changes or deletes one system user (a record-set file of
  // one member row).
  std::uint32_t UpdateSystemUser(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                 const char* pszServerID, const char* pszRSFile);
  // 0 when the member could be deleted now, else the code the deletion
  // would fail with; the database is left as it was.
  std::uint32_t CheckDeleteMember(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                  const char* pszServerID, const char* pszMemberID);

  // ---- user signatures (55290-55293) ----
  std::uint32_t AddUserSign(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                            const char* pszRSFile, const char* pszImageFile, ULONG* pulSignID);
  std::uint32_t ModifyUserSign(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                               const char* pszServerID, ULONG ulSignID, const char* pszRSFile,
                               const char* pszImageFile);
  std::uint32_t DeleteUserSign(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                               const char* pszServerID, ULONG ulSignID);
  // The image's path into pszImagePath (257 bytes); 6003 when it is missing.
  std::uint32_t DownloadUserSign(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                 const char* pszServerID, ULONG ulSignID, char* pszImagePath);

  // ---- custom-attribute templates (55856, 55862, 55860) ----
  // Adds, changes and deletes templates, items and enumeration rows of the
  // record-set files (empty paths for none) in one transaction, making a new
  // version of each template it changes; ppszDataFiles holds the received
  // item data files in order. On 0 the template rows as stored, on 4093 the
  // clashing item names, as an XML file in pszResultFile (257 bytes).
  std::uint32_t UpdateCustomAttributeTemplates(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                               const char* pszServerID, const char* pszTmpltFile,
                                               const char* pszItemFile, const char* pszEnumFile,
                                               const char* pszManagerFile, ULONG ulDataFileCount,
                                               char** ppszDataFiles, char* pszResultFile);
  // A copy of template version ulTmpltID named pszNewName in folder
  // ulFolderID, with a new id (*pulNewTmpltID).
  std::uint32_t CopyCustomAttributeTemplate(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                            const char* pszServerID, ULONG ulTmpltID, const char* pszNewName,
                                            ULONG ulFolderID, ULONG* pulNewTmpltID);
  // The items of a template (query 52046) as XML under pszRSInfo.
  std::uint32_t GetCustomAttributeDefinition(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                             const char* pszServerID, ULONG ulTmpltID, const char* pszRSInfo,
                                             char* pszResultFile);

  // ---- user custom attributes (55848, 55852) ----
  // Checks the caller's check-outs ('J') of the template rows and stores the
  // template set and the data set in one transaction.
  std::uint32_t UpdateUserCustomAttributeTemplate(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                                  const char* pszServerID, const char* pszTmpltFile,
                                                  const char* pszDataFile);
  std::uint32_t GetUserCustomAttributeDefinition(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                                 const char* pszServerID, ULONG ulTmpltID, const char* pszRSInfo,
                                                 char* pszResultFile);

  int fDebug = 0;
};

namespace qzfolder {

// The debug switch of the service.
inline constexpr const char* kDebugSwitch = "_DEBUG_QZSFLDR";
// The root of the organisation, user-group and folder trees, and the node
// of a lock of a whole object.
inline constexpr const char* kRootID = "9000000000";
// The other id that ends upward walks.
inline constexpr const char* kNullID = "0000000000";
// Widths of the request fields (text and terminator).
inline constexpr std::size_t kSessionKeyWidth = 51;
inline constexpr std::size_t kIdWidth = 11;
inline constexpr std::size_t kRSInfoWidth = 51;
inline constexpr std::size_t kPathWidth = 257;
// The most steps of an upward walk; a longer chain is a broken parent link.
inline constexpr int kMaxWalkDepth = 64;

// Modes of the check-out commands, sent as a number holding the letter.
inline constexpr ULONG ID_CALL_CHECKOUT = 'O';
inline constexpr ULONG ID_CALL_FORCE_CHECKOUT = 'F';
inline constexpr ULONG ID_CALL_CHECKIN = 'I';

// Record-set file types.
inline constexpr ULONG kRSFileRaw = 'R';
inline constexpr ULONG kRSFileXML = 'X';

// Authorities of the folder commands.
inline constexpr ULONG kFolderAdminAuthFolder = 106;
inline constexpr ULONG kCustomAttrTemplateFolder = 134;

// Notification types of the kick-out notice.
inline constexpr UWORD NT_KICKOUT_OBJECT = 1094;
inline constexpr UWORD NT_KICKOUT_FOLDER = 1096;
inline constexpr UWORD NT_KICKOUT_ORG = 1098;
inline constexpr UWORD NT_KICKOUT_APPDATA = 1099;
inline constexpr UWORD NT_KICKOUT_USRGRP = 1103;
inline constexpr UWORD NT_KICKOUT_TERMINOLOGY = 1107;
inline constexpr UWORD NT_KICKOUT_SYSTEMINI = 1108;
inline constexpr UWORD NT_KICKOUT_Q = 1109;
// Person type of the kick-out notice.
inline constexpr UWORD kKickOutPersonType = 1180;
// The notification kind on the wire.
inline constexpr const char* kKickOutKind = "FORCE_CHECKOUT";

// ---- shared routines of the request frame ----------------------------------------

// The session part of the request message the framer has read: with the SA
// flag two strings (session key, user id), else the fixed block of 51 + 11
// bytes. A string longer than its field (pszSessionKey 51, pszUserID 11
// bytes) is refused with QZ_NET_DATA_TOO_LONG, never cut. The key is never
// logged.
std::uint32_t SAGetSessionInfo(CNetMng* pNet, int bSAFunction, char* pszSessionKey, char* pszUserID, int nDebug = 0);
// One file after the message into the path: 'R' plain, 'C' compressed, any
// other letter compressed in the SA form, else as the request's compress
// flag says.
std::uint32_t SAGetFile(CNetMng* pNet, int bSAFunction, UWORD type, const char* pszFilePath);
// One result file after the reply message, by the same letters.
std::uint32_t SASendFile(CNetMng* pNet, int bSAFunction, UWORD type, const char* pszFilePath);
// The session check (CheckLoginInfo): 0 valid, else its code (logged).
std::uint32_t CheckUserLogInfo(char* pszSessionKey, const char* pszUserID, const char* pszClientIP);
// Opens a record-set file the client sent (RAW or XML) with every row
// visible, deletes the file and hands the record set to the caller. An
// empty path: 0 and no record set.
std::uint32_t OpenRecordSet(const char* pszRSFile, CDRecordSet** ppRecordSet, ULONG* pulRecordCount);
// Saves the record set as a result file: 'R' RAW, 'X' XML named pszRSInfo;
// the new temporary path into pszRSFile (257 bytes). Another type: 1225.
std::uint32_t SaveRecordSet(CDRecordSet* pRS, ULONG ulRSFileType, const char* pszRSInfo, char* pszRSFile,
                            int nDebug = 0);
// The edit status of the current row.
QgEditModeEnum CheckCurrentRecordStatus(CDRecordSet* pRS, int nDebug = 0);
// How many rows carry the status; leaves the record set past its last row.
ULONG GetRecordCountByStatus(CDRecordSet* pRS, QgEditModeEnum status);
// Reserves ulIncValue consecutive ids of the server's counter pszKey in a
// transaction of its own on pConn (which must have none open); the first
// into *pulNewID. 0 reserves nothing.
std::uint32_t GetNewID(CDConnection* pConn, const char* pszServerID, const char* pszKey, ULONG ulIncValue,
                       ULONG* pulNewID, int nDebug = 0);
// The request document of the web-service form of an application.
std::uint32_t MakeXMLFileForGetWebServiceAppInfo(const char* pszServerID, ULONG ulAppID, const char* pszType,
                                                 const char* pszParamFile);

// ---- tree and member routines ----------------------------------------------------------

// The parent member id of a member (empty when none).
std::uint32_t GetParentID(CDConnection* pConn, const char* pszID, char* pszParentID);
// 0 when pszCheckedOutID is pszNodeID or below it, else 3000.
std::uint32_t IsDescendantOf(CDConnection* pConn, const char* pszCheckedOutID, const char* pszNodeID);
// The parent folder id of a folder of the server as a decimal number ("0"
// for a folder at the top and for the root). 22291 no row, 5815 several.
std::uint32_t GetParentFolderID(CDConnection* pConn, const char* pszServerID, const char* pszID,
                                char* pszParentFolderID);
// The name of a member (101 bytes); empty for a member that does not exist.
std::uint32_t GetNameByMemberID(CDConnection* pConn, const char* pszMemberID, char* pszName);
// The owner of a signature (11 bytes).
std::uint32_t GetSignUserIDBySignID(CDConnection* pConn, const char* pszServerID, ULONG ulSignID,
                                    char* pszSignUserID);
// Makes every folder on the path to a visible folder visible. Each folder
// is climbed from at most once: linear in the number of folders.
void MakeFolderTree(FOLDERLIST* pFolders, ULONG ulCount);
// Appends one unchanged row per folder entry, in order: all of them with
// bAllFolders, else those with the view bit. pRS has the folder columns
// (FolderResultRecordSet).
std::uint32_t MakeFolderRecordSet(CDRecordSet* pRS, const FOLDERLIST* pFolders, ULONG ulCount, bool bAllFolders);
// An empty record set with the columns of a folder row (the folder
// columns and "auth" after "dscpt"), from the empty record set of
// GetAllFolders. Null without memory.
CDRecordSet* FolderResultRecordSet(CDRecordSet* pEmptyFolders);
// True for a folder condition in the form the folder filters build: a
// comparison of the folder type with one letter ("type = 'D'"), of the
// project id with a decimal number ("prjid = 7"), each at most once, and
// "AND" between or before them; the empty text too.
bool IsFolderFilterCondition(const char* pszCondition);
// 0 when the session's member is the login of a fellow server's record
// (a server of the cluster other than this one), else 2520.
std::uint32_t CheckPeerLogin(CDConnection* pConn, const char* pszUserID);
// 0 when no other folder of the type under the parent has the name (query
// 1205); QZ_DUPLICATED_FOLDER_NAME when one has. For an update with
// parent 0 and a folder id the stored parent is used (query 1136).
std::uint32_t CheckDuplicatedFolderName(CDConnection* pConn, const char* pszServerID, QgEditModeEnum status,
                                        char cType, ULONG ulFolderID, ULONG ulParentFolderID, const char* pszName);
// Deletes a member through "sp_delete_member".
std::uint32_t DeleteMember(CDConnection* pConn, const char* pszMemberID, char Type);

// ---- check-out rows --------------------------------------------------------------------
// A method that checks for conflicts and then takes a lock of a tree type
// takes LockCheckOutType of (server, type) first in the same transaction.

std::uint32_t OtherCheckOutProc(CDConnection* pConn, ULONG ulType, const char* pszServerID, const char* pszUserID,
                                const char* pszNodeID);
std::uint32_t OtherForceCheckOutProc(CDConnection* pConn, ULONG ulType, const char* pszServerID,
                                     const char* pszUserID, const char* pszObjectID);
std::uint32_t AppForceCheckOutProc(CDConnection* pConn, const char* pszServerID, const char* pszUserID,
                                   ULONG ulProcID, ULONG ulMapID);
// Takes one node of a tree type ('F', 'G', 'H', 'O') after checking that it
// exists. A node the caller holds is taken again (time refreshed); a node
// another member holds stays with it: 4030.
std::uint32_t MultipleCheckOutProc(CDConnection* pConn, ULONG ulCheckOutType, const char* pszServerID,
                                   const char* pszUserID, const char* pszNodeID);
std::uint32_t CheckInProc(CDConnection* pConn, ULONG ulType, const char* pszServerID, const char* pszUserID,
                          const char* pszNodeID);
std::uint32_t DeleteCheckOutNode(CDConnection* pConn, const char* pszServerID, const char* pszUserID, ULONG ulType,
                                 const char* pszNodeID);
std::uint32_t GetCountOfFolder(CDConnection* pConn, ULONG ulCheckOutType, const char* pszServerID,
                               const char* pszNodeID, ULONG* pulCount);
std::uint32_t GetCheckOutUser(CDConnection* pConn, ULONG ulType, const char* pszParam, ULONG ulParam1,
                              ULONG ulParam2, const char* pszCheckedOutNodeID, char* pszUserID);
std::uint32_t GetCheckedOutUserIDByNodeID(CDConnection* pConn, const char* pszServerID, ULONG ulType,
                                          const char* pszNodeID, char* pszUserID);
std::uint32_t GetCheckedOutNodeIDByUserID(CDConnection* pConn, const char* pszServerID, ULONG ulType,
                                          const char* pszUserID, char* pszCheckedOutNodeID);
std::uint32_t GetCheckOutUserIDByNodeID(ULONG ulNumTmpCOList, const VY_CHECKOUT* pTmpCOList, const char* szKeyNodeID,
                                        char* szCOUserID);
// The kick-out notice to the previous holder (pLoginUser: its member id and
// desktop address; nothing is sent without an address). Inside a
// CKickOutNotices scope the notice waits for the scope's SendAll (after the
// commit of the change it reports); the result is always 0.
std::uint32_t NotifyKickOut(UWORD uwNotyType, const char* pszServerID, const LOGINIDIP* pLoginUser,
                            const char* pszUserID, const char* pszMessage);

// The kick-out notices of one method, held until its transaction committed:
// SendAll sends them; the destructor drops those not sent (a rolled-back
// change is never reported). One scope per thread at a time.
class CKickOutNotices {
 public:
  CKickOutNotices();
  ~CKickOutNotices();
  CKickOutNotices(const CKickOutNotices&) = delete;
  CKickOutNotices& operator=(const CKickOutNotices&) = delete;
  void SendAll();
  std::size_t Pending() const { return m_pending.size(); }

  struct Notice {
    UWORD uwType;
    char szServerID[11];
    LOGINIDIP target;
    char szMessage[2001];
  };
  void Add(const Notice& n) { m_pending.push_back(n); }
  const std::vector<Notice>& Notices() const { return m_pending; }

 private:
  std::vector<Notice> m_pending;
  CKickOutNotices* m_pOuter;
};

// The 3011-byte record of a kick-out notice (the bytes NotifyKickOut sends).
void MakeKickOutRecord(UWORD uwNotyType, const char* pszServerID, const char* pszReceiverID,
                       const char* pszMessage, unsigned char* pBytes);

// ---- conflicts in trees --------------------------------------------------------------------

std::uint32_t GetFullCOList(CDConnection* pConn, const char* pszServerID, ULONG ulType, VY_CHECKOUT** ppFullCOList,
                            ULONG* pulNumCheckOutFullList);
std::uint32_t GetAncestorMemberList(CDConnection* pConn, const char* pszNodeID, VY_CHECKOUT** ppAncestorMemberList,
                                    ULONG* pulNumAncestorMemberList);
ULONG IsMemberOf(const VY_CHECKOUT* pKey, const VY_CHECKOUT* pList, ULONG ulNumList);
std::uint32_t _addUndoList(VY_CHECKOUT** ppList, ULONG* pulNumList, const VY_CHECKOUT* pEntry);
std::uint32_t GetConflictMemberCheckOutList(CDConnection* pConn, const char* pszServerID, ULONG ulParam1,
                                            ULONG ulParam2, const char* pszUserID, ULONG ulType,
                                            const char* pszNodeID, VY_CHECKOUT** ppConflictList,
                                            ULONG* pulNumConflictList);
std::uint32_t ForceCheckOutProc(CDConnection* pConn, ULONG ulType, const char* pszServerID, const char* pszUserID,
                                const char* pszNodeID);
std::uint32_t GetMultipleCheckOutUser(CDConnection* pConn, ULONG ulType, const char* pszParam, ULONG ulParam1,
                                      ULONG ulParam2, const char* pszNodeID, const VY_CHECKOUT* pFullCOList,
                                      ULONG ulNumFullCOList, char* pszUserID);
std::uint32_t IsCheckOutUser(CDConnection* pConn, ULONG ulType, const char* pszServerID, const char* pszUserID,
                             const char* pszCheckedOutTreeRootID, const char* pszNodeID);
std::uint32_t GetMemberAndCheckOutUserRS(CDConnection* pConn, const char* pszServerID, const char* pszUserID,
                                         ULONG ulMemberType, ULONG ulNumTmpCOList, const VY_CHECKOUT* pTmpCOList,
                                         CDRecordSet** ppTmpRS);
// The NodeIDs of a list (ten digits each; others are left out) joined by
// commas: the one bound value of the id-list queries.
std::uint32_t _MakeCOListToQueryList(ULONG ulNumCOList, const VY_CHECKOUT* pCOList, std::string* pParam);
// Serialises the check-outs of one server and type until the caller's
// transaction ends.
std::uint32_t LockCheckOutType(CDConnection* pConn, const char* pszServerID, ULONG ulType);

// ---- folder check-out ---------------------------------------------------------------------

std::uint32_t CanCheckOutFolder(CDConnection* pConn, const char* pszFolderServerID, const char* pszUserID,
                                const char* pszNodeID, CDRecordSet** ppConflictRS);
std::uint32_t CheckNeedFolderFullAuthority(CDConnection* pConn, const char* pszFolderServerID, ULONG ulFolderID,
                                           bool* pbNeed);
// 0 when the user holds one of the wanted bits as manager of the folder or
// of a folder above it, else 2520.
std::uint32_t CheckFolderManagerAuth(CDConnection* pConn, const char* pszServerID, const char* pszUserID,
                                     ULONG ulFolderID, ULONG ulAuth);

// ---- the organisation ----------------------------------------------------------------------

// 0 when the user holds one of the bits of ulGranted as manager of the
// department (query 52026), else 2520.
std::uint32_t CheckOrgManagerAuth(CDConnection* pConn, const char* pszServerID, const char* pszUserID,
                                  const char* pszDeptID, ULONG ulGranted);
// 0 when the department may be locked by the user; 5903 (he holds another)
// or 4030 (held at, below or above it by another) with the conflict list
// (VyMalloc, the caller frees it, returned in every case) and the conflict
// file; else a failure code.
std::uint32_t CanCheckOutOrg(CDConnection* pConn, const char* pszServerID, const char* pszUserID,
                             const char* pszNodeID, ULONG ulRSFileType, const char* pszRSInfo, char* pszBlockNodeID,
                             VY_CHECKOUT** ppConflictList, ULONG* pulConflictCount, char* pszConflictFile);
// 0 when no other department under the parent bears the name (compared
// without regard to case), 1312 when one does.
std::uint32_t CheckSameDeptNameOfSibling(CDConnection* pConn, const char* pszDeptID, const char* pszParentDeptID,
                                         const char* pszName);
// Writes the department's current name into the rows of its users.
std::uint32_t UpdateUsersDeptNameByDeptID(CDConnection* pConn, const char* pszDeptID);

// The text of a check-out type letter for log lines.
inline char TypeChar(ULONG ulType) { return ulType >= 32 && ulType < 127 ? static_cast<char>(ulType) : '?'; }

}  // namespace qzfolder
