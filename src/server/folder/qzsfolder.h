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
#include <memory>
#include <source_location>
#include <string>
#include <vector>

#include "common/runtime/qzrecords.h"
#include "common/runtime/qztypes.h"
#include "server/dbo/db_result.h"
#include "server/login/loginshm.h"
#include "server/query/folder_list.h"

class CDConnection;
class CDRecordSet;
class CDSessionScope;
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

// An object whose existence 55340 checks (20 bytes on the wire): server id,
// one padding byte, the object id and the answer flag, both numbers in the
// server's own byte order.
typedef struct _VY_CHECK_VALID {
  char szID[11];
  char cPad;
  std::uint32_t ulID;
  std::uint32_t ulFlag;
} VY_CHECK_VALID;
static_assert(sizeof(VY_CHECK_VALID) == 20, "VY_CHECK_VALID is 20 bytes on the wire");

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

  // ---- opening a work item (55960, 55102, 55400; witem_open.h) ----
  // 55960: the context document of the work item (*ppszContextXML, VyFree
  // by the caller, also after a failure), for a member who may see it.
  std::uint32_t GetWorkitemContext(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                   const char* pszServerID, ULONG ulProcID, ULONG ulWitemSeq, ULONG ulAppSeq,
                                   ULONG ulArchive, char** ppszContextXML);
  // 55102: the work item's form data file (pszDataFile, 257 bytes) and, for
  // an e-form, the form as the additional file (pszAddFile); *pbDelete...
  // say which of them are temporary files to remove after sending.
  // pszCheckOutUserID (11 bytes): who holds the check-out.
  std::uint32_t DownloadWitemAppData(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                     const char* pszServerID, ULONG ulProcID, ULONG ulWitemSeq, ULONG ulAppSeq,
                                     ULONG bReadOnly, ULONG ulCheckOutMode, char* pszDataFile, int* pbDeleteData,
                                     char* pszAddFile, int* pbDeleteAdd, char* pszCheckOutUserID);
  // The form bound by the form server (and enciphered again for the member
  // under file-level PKI) from pszFormFile into pszResultFile (257 bytes).
  std::uint32_t CallFormServerToDownload(const char* pszUserID, const char* pszServerID, ULONG ulProcID,
                                         ULONG bArchive, CDConnection* pConn, CDRecordSet* pWitemAppRS,
                                         const char* pszFormFile, char* pszResultFile, int* pbDeleteResult,
                                         char* pszAddFile, int* pbDeleteAdd);
  // 55400: the member's work-item counters of the letter as a record-set
  // file ('X' named pszRSInfo, else RAW) in pszFile (257 bytes).
  std::uint32_t GetWorkitemCount(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                 ULONG ulGetType, ULONG ulRSFileType, const char* pszRSInfo, char* pszFile);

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

  // ---- groups and user-group hierarchies (55250-55258, 55808, 55810) ----
  // 55253: 0 when the user ('U') or the group name ('G') is not yet in the
  // hierarchy pszParam1; 5930, 5902 when it is; 1225 another check type.
  std::uint32_t CheckGroup(char* pszSessionKey, char* pszUserID, char* pszClientIP, ULONG ulCheckType,
                           char* pszParam1, char* pszParam2);
  // 55254, group lists: query ulQueryID with the builder's parameter text
  // as a result file ('X' XML named pszRSInfo, else RAW) in pszRSFile.
  std::uint32_t GetGroups(char* pszSessionKey, char* pszUserID, char* pszClientIP, ULONG ulQueryID, char* pszParam,
                          ULONG ulRSFileType, char* pszRSInfo, char* pszRSFile);
  // 55254, the authority groups a member, a user or a folder inherits.
  std::uint32_t GetInheritedAuthorityGroup(char* pszSessionKey, char* pszUserID, char* pszClientIP,
                                           char* pszServerID, char* pszMemberID, char* pszUserMemberID,
                                           ULONG ulFolderID, int bInheritManage, ULONG ulRecordSetType,
                                           char* pszRecordSetInfo, char* pszRSFile);
  // 55250-55252: groups of type 'A', 'G' or 'R'; pszGroupID (11 bytes)
  // receives the new group's id.
  std::uint32_t AddGroup(char* pszSessionKey, char* pszUserID, char* pszClientIP, char* pszServerID, ULONG ulType,
                         char* pszGroupRSFile, char* pszPrtcpRSFile, char* pszGroupID);
  std::uint32_t ModifyGroup(char* pszSessionKey, char* pszUserID, char* pszClientIP, ULONG ulType,
                            char* pszGroupRSFile, char* pszPrtcpRSFile);
  std::uint32_t DeleteGroup(char* pszSessionKey, char* pszUserID, char* pszClientIP, ULONG ulType, char* pszRSFile);
  // 55808, 55810: an authority group with its participants and folder grants.
  std::uint32_t AddAuthGroup(char* pszSessionKey, char* pszUserID, char* pszClientIP, char* pszServerID,
                             char* pszGroupRSFile, char* pszPrtcpRSFile, char* pszFolderMemberRSFile,
                             char* pszGroupID);
  std::uint32_t ModifyAuthGroup(char* pszSessionKey, char* pszUserID, char* pszClientIP, char* pszGroupRSFile,
                                char* pszPrtcpRSFile, char* pszFolderMemberRSFile);
  // 55258: locks ('O'), force-locks ('F') or releases ('I') one user group
  // ('G') or hierarchy ('H'); pszRSFile (257 bytes) receives the file of
  // the locks concerned when one was made (record-set file type 0: none).
  std::uint32_t CheckOutUserGroup(char* pszSessionKey, char* pszUserID, char* pszClientIP, char* pszServerID,
                                  char* pszNodeID, ULONG ulType, ULONG ulMode, ULONG ulRSFileType, char* pszRSInfo,
                                  char* pszRSFile);
  // 55812: locks ('O'), force-locks ('F') or releases ('I') every group of
  // the group record-set file, of the type 'G', 'R' or 'H', in one step;
  // on 4030 pszCheckOutRSFile (257 bytes) receives the file of the
  // conflicting locks (record-set file type 'R' or 'X').
  std::uint32_t CheckOutGroups(char* pszSessionKey, char* pszUserID, char* pszClientIP, ULONG ulMode, ULONG ulType,
                               ULONG ulRSFileType, char* pszRSFile, char* pszCheckOutRSFile);
  // 55257: groups, participants, authority-group memberships and managers of
  // the caller's locked subtree of the user-group tree (empty paths: none).
  std::uint32_t UpdateUserGroup(char* pszSessionKey, char* pszUserID, char* pszClientIP, char* pszServerID,
                                char* pszUserGroupFile, char* pszPrtcpFile, char* pszAuthGrpPrtcpFile,
                                char* pszManagerFile);
  // 55256, 55255.
  std::uint32_t CopyUserGroupHierarchy(char* pszSessionKey, char* pszUserID, char* pszClientIP, char* pszServerID,
                                       char* pszMemberID, char* pszNewName);
  std::uint32_t UpdateUserGroupHierarchy(char* pszSessionKey, char* pszUserID, char* pszClientIP,
                                         char* pszServerID, char* pszHierarchyFile, char* pszAuthGrpPrtcpFile,
                                         char* pszManagerFile);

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

  // ---- projects and project roles (55914-55928, project_*.cc) ----
  // 55914: the projects of pszServerID chosen by the condition of the
  // project builder (empty: all) on which the member holds any bit, each
  // with those bits in "auth", as a record-set file ('R', or 'X' named
  // pszRSInfo; else 1225 before the database is read) in pszRSFile (257
  // bytes). ulQueryID is only logged.
  std::uint32_t GetProject(char* pszSessionKey, const char* pszServerID, const char* pszClientIP,
                           const char* pszUserID, ULONG ulQueryID, const char* pszCondition, const char* pszColumns,
                           ULONG ulRSFileType, const char* pszRSInfo, char* pszRSFile);
  // 55916: a project from its added folder row, the participants of its
  // named roles and its managers; the new project's list row ("QZFolders")
  // replaces pszProjectFile.
  std::uint32_t AddProject(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                           const char* pszServerID, char* pszProjectFile, const char* pszRoleMemberFile,
                           const char* pszManagerFile);
  // 55918: the project's folder row (under its check-out 'P') and managers.
  std::uint32_t ModifyProject(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                              const char* pszServerID, const char* pszProjectFile, const char* pszManagerFile);
  // 55920: a project with its definitions and applications; their stored
  // files are removed after the commit.
  std::uint32_t DeleteProject(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                              const char* pszServerID, const char* pszProjectFile);
  // 55922: the project roles of the condition (the role builder's) as a
  // record-set file ('X' named pszRSInfo, any other type RAW); the member
  // needs the view bit on the project of every role listed.
  std::uint32_t GetProjectRole(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                               const char* pszServerID, ULONG ulQueryID, const char* pszCondition,
                               ULONG ulRSFileType, const char* pszRSInfo, char* pszRSFile);
  // 55924: one role of the project with its participants, folder
  // memberships and manager rows; the role's row ("QZAuthorityGroups")
  // replaces pszRoleFile.
  std::uint32_t AddProjectRole(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                               const char* pszServerID, ULONG ulProjectID, char* pszRoleFile,
                               const char* pszPrtcpFile, const char* pszFolderMemberFile,
                               const char* pszFolderManagerFile);
  // 55926: a role (under its check-out 'U') and the rows that hang on it.
  std::uint32_t ModifyProjectRole(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                  const char* pszServerID, const char* pszRoleFile, const char* pszPrtcpFile,
                                  const char* pszFolderMemberFile, const char* pszFolderManagerFile);
  // 55928: the roles of the rows marked deleted, all or none.
  std::uint32_t DeleteProjectRole(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                  const char* pszServerID, const char* pszRoleFile);
  // ---- publication of project objects (project_publish*.cc, project_import.cc) ----
  // 55877: the object list completed with every object the listed ones
  // depend on, one result code per row, as "QZDependencyItems" in
  // pszResultFile; nothing is written.
  std::uint32_t CheckPublishConstraints(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                        const char* pszServerID, const char* pszObjectFile, char* pszResultFile);
  // 55878: the checked list copied into its target folders in one
  // transaction; 0 or 4092 with the list in pszResultFile.
  std::uint32_t PublishObjects(char* pszSessionKey, const char* pszServerID, const char* pszClientIP,
                               const char* pszUserID, ULONG ulProjectID, const char* pszObjectFile,
                               char* pszResultFile);
  // 55866: the project's publication folders added or removed with the
  // default-publication role's membership there.
  std::uint32_t UpdateProjectPublicationFolder(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                               const char* pszServerID, ULONG ulProjectID,
                                               const char* pszFolderFile);
  // 55932: operational definitions and applications copied into project
  // folders under new ids, tied together.
  std::uint32_t ImportObjectFromOperationalEnv(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                               const char* pszServerID, ULONG ulProjectID,
                                               const char* pszImportFile);
  // ---- administration: calendars, terminology, single sign-on, servers,
  // settings files, folder members and job titles (admin_*.cc) ----
  // Another member's calendar, and the shared special days, need every
  // right on folder 103; each runs in one transaction.
  std::uint32_t CopyCalendar(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                             const char* pszSourceID, const char* pszTargetID);
  std::uint32_t DeleteCalendar(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                               const char* pszMemberID);
  // All three record-set files are required (an empty path cannot be
  // opened: 1001).
  std::uint32_t UpdateCalendars(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                const char* pszHeadFile, const char* pszCalFile, const char* pszMemberCalFile);
  // No session: copies of the terminology files of the language ("all":
  // every one) in new temporary files, *ppPaths kPathWidth bytes per path,
  // *ppszLocales their languages joined by ','; both VyMalloc, freed by the
  // caller, who also removes the copies.
  std::uint32_t GetTerminology(const char* pszLanguage, char** ppszLocales, char** ppPaths, ULONG* pulCount);
  // Folder 114 and the terminology lock ('Y'); 1225 for a language id that
  // would lead outside the system directory.
  std::uint32_t SetTerminology(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                               const char* pszLanguage, const char* pszFile);
  // 40803 when a member holds the job title, else 0.
  std::uint32_t CheckDeleteJobTitle(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                    const char* pszServerID, const char* pszJobTitleID);
  // The member's entries of the category ('R' or 'X', else 1225); the
  // system's "SCRIPT" and "MASTER" logins, without secrets, for
  // administrators of folder 109 only.
  std::uint32_t GetSSOList(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                           const char* pszCategory, ULONG ulRSFileType, const char* pszRSInfo, char* pszRSFile);
  // Adds, changes or (empty new login information) removes the member's
  // entry in one transaction; 1301, 5917, 5920 for login information that
  // another entry holds. Login information is never logged.
  std::uint32_t UpdateSSO(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                          const char* pszServerID, const char* pszCategory, const char* pszLogInID,
                          const char* pszOldLogInInfo, const char* pszNewLogInInfo);
  // The Kerberos preference of the login's member: flag 1 cleared, 4 set.
  std::uint32_t UpdateKerberosPreference(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                         const char* pszLogInID);
  // Returns 0; the outcome (0 or the failing step's code) in *pulResult.
  std::uint32_t TestExtServer(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                              const char* pszMyServerID, const char* pszType, const char* pszURI,
                              const char* pszAddress, ULONG ulPort, const char* pszExtUserID,
                              const char* pszPassword, ULONG* pulResult);
  // 0, or 3122 when the rows of "TRST_CLNT" were saved without a master
  // password; 1225, 1357 and others roll the whole save back.
  std::uint32_t UpdateExtServers(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                 const char* pszMyServerID, const char* pszSvcType, const char* pszRSFile);
  std::uint32_t UpdateServer(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                             const char* pszRSFile);
  // 55886: checks an administration object out ('O'; another member's lock
  // stays and pszCheckOutUserID names him), in ('I', no authority check) or
  // out by force ('F', the previous holder is told); 'S' and 'Y' lock the
  // root node. pszCheckOutUserID (11 bytes): the holder afterwards.
  std::uint32_t CheckOutObject(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                               const char* pszServerID, ULONG ulType, const char* pszObjectID, ULONG ulMode,
                               char* pszCheckOutUserID);
  // 55816: the same for the LDAP settings (type 'D' on the root node, folder 120).
  std::uint32_t CheckOutLDAP(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                             const char* pszServerID, ULONG ulMode, char* pszCheckOutUserID);
  // 55430: writes the deletions of the record set to "ldapauditinfo" (every
  // right on folder 120) and, once committed, removes the rows' log files.
  std::uint32_t DeleteLDAPLog(char* szSessionKey, const char* szUserID, const char* szClientIP,
                              const char* szServerID, const char* szLogRSFile);
  // Every run row of the package and, once committed, their log files.
  std::uint32_t DeleteLDAPPackageAllLog(const char* szPackageID);
  // 55370, 55371: *pbUse 0 or 1.
  std::uint32_t IsFeatureEnabled(const char* szUserID, const char* szFeatureType, int* pbUse);
  std::uint32_t IsObjectPublished(const char* pszMyServerID, ULONG ulObjectType, ULONG ulObjectID,
                                  const char* pszObjectName, int* pbUse);
  // 55884: adds (a new id into pszNewID, 11 bytes), changes or deletes the
  // one vistrellist row of the record set with its files (names: 256-byte
  // slots, changed in place; received paths: kPathWidth-byte slots).
  std::uint32_t UpdateVistrel(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                              const char* pszServerID, const char* pszVistrelRSFile, ULONG ulFileNameCount,
                              char* pszVistrelFileNames, ULONG ulFileCount, char* pszVistrelFilePaths, char* pszNewID);
  // ---- integration administration (integration_admin.cc) ----
  // 55970-55973 by their command code through the web-service application
  // server (the returned document, a temporary file, into pszDocument);
  // 55974 checks the session alone.
  std::uint32_t CallWSA(char* pszSessionKey, const char* pszUserID, const char* pszClientIP, ULONG ulCall,
                        const char* pszServerID, ULONG ulAppID, const char* pszInput, char* pszDocument);
  // 55934: the rows into corvaneform_wsdl, creation_date now in UTC.
  std::uint32_t UpdateFormWSDLData(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                   const char* pszServerID, const char* pszFile);
  // 55940, 55944: the tab definitions or their parameters the filter
  // names, as a record-set file ("QZTabDefinitions",
  // "QZTabParamDefinitions"); 55946: the tabs of one definition family with
  // their parameters as one document (tab_definitions.h).
  std::uint32_t GetTabDefs(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                           const char* pszFilterXML, char* pszRSFile);
  std::uint32_t GetTabParamDefs(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                const char* pszFilterXML, char* pszRSFile);
  std::uint32_t GetProcTabDef(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                              const char* pszFilterXML, char* pszFile);
  // 55948: new tab ids and the ID map text (VyFree); 55950: the process
  // tab-definition rows. Both need every right on folder 117.
  std::uint32_t UpdateTabDef(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                             const char* pszTabFile, const char* pszParamFile, char** ppszIDMap);
  std::uint32_t UpdateProcTabDef(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                 const char* pszFile);
  std::uint32_t GetEJBMethods(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                              char* pszServiceID, char* pszJNDIName, char* pszFile);
  std::uint32_t GetSupportedEJBContainers(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                          char* pszFile);
  // ---- LDAP (55936, 55906, 55900, 55902, 55896; ldap_cmds.cc, ldap_import.cc) ----
  // Each needs the session and full authority on folder 103 of this server
  // (pszMyServerID). 55936: the preview file (pszResultFile, 257 bytes) of
  // the stored directory server's search.
  std::uint32_t GetLDAPPreviewResult(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                     const char* pszDirServerID, const char* pszBaseDN, const char* pszAttributes,
                                     const char* pszFilter, ULONG ulLimit, char* pszResultFile,
                                     const char* pszMyServerID);
  // 55906: *ppszXMLPath (1024 bytes, VyFree by the caller) the listing.
  std::uint32_t GetLDAPObjects(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                               const char* pszDirHost, ULONG ulDirPort, const char* pszLogin,
                               const char* pszEncPassword, const char* pszBaseDN, char** ppszXMLPath,
                               const char* pszMyServerID);
  // 55900: the package synchronised while its organisation or user-group
  // lock is held.
  std::uint32_t SynchronizeLDAP(char* pszSessionKey, const char* pszServerID, const char* pszUserID,
                                const char* pszClientIP, const char* pszPackageID, const char* pszPassword,
                                const char* pszMyServerID);
  std::uint32_t DeleteLDAPSupportFiles(char* pszSessionKey, const char* pszServerID, const char* pszUserID,
                                       const char* pszClientIP, const char* pszPackageID, const char* pszMyServerID);
  // 55896: the departments and users of the files (empty paths: none) into
  // the organisation; *ppIDMap (VyMalloc, the caller frees it) the new ids.
  std::uint32_t ImportLDAP(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                           const char* pszServerID, ULONG ulForceOption, const char* pszDeptID, ULONG bCheckOutUser,
                           const char* pszFileID, const char* pszDeptsFile, const char* pszUsersFile,
                           const char* pszDefAuthGroupID, ULONG* pulCount, LPVY_DUAL_IDSTR* ppIDMap);
  // 55361, 55360: the access key, then the member's right on the folder.
  std::uint32_t PutProcFiles(char* pszSessionKey, const char* pszUserID, const char* pszClientIP, const char* pszKey,
                             ULONG ulType, const char* pszServerID, ULONG ulID, const char* pszXMLFile,
                             const char* pszFlowFile);
  // *pbTemporary 1 when the paths name copies made for the member.
  std::uint32_t GetProcFiles(char* pszSessionKey, const char* pszUserID, const char* pszClientIP, const char* pszKey,
                             ULONG ulType, const char* pszServerID, ULONG ulID, char* pszXMLFile, char* pszFlowFile,
                             int* pbTemporary);
  // pszCheckOutUserID (11 bytes): who holds the system settings lock now.
  std::uint32_t CheckOutSystemIni(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                  const char* pszServerID, ULONG ulMode, char* pszCheckOutUserID);
  std::uint32_t UploadSystemIni(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                const char* pszFile);
  std::uint32_t UploadUserIni(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                              const char* pszFile);
  std::uint32_t UpdateMembers(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                              const char* pszFile);
  // *ppPairs (VyMalloc, the caller frees it): one pair per added row.
  std::uint32_t UpdateJobTitle(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                               const char* pszServerID, const char* pszFile, ULONG* pulCount,
                               LPVY_DUAL_IDSTR* ppPairs);
  // ---- folder authorities and validity (55227, 55228, 55229, 55340) ----
  // The member's bits on the folder of pszServerID.
  std::uint32_t GetAuthorities(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                               const char* pszServerID, ULONG ulFolderID, ULONG* pulAuth);
  // The authorities file ("QZAuthorities", 257-byte path) of the requested
  // folders in request order: the bits merged over the folder tree, 0 for a
  // folder that does not exist.
  std::uint32_t GetMultipleAuthorities(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                       const char* pszServerID, const VY_MIXED_ID* pFolders, ULONG ulCount,
                                       char* pszAuthFile);
  // The managing bits of the folder (ulFolderID) or of the children of
  // ulParentFolderID, from the manage-authority statement the builder chose
  // (ulQueryID, its parameter text); entries under pszServerID. 5760 when no
  // folder matches.
  std::uint32_t GetManageAuthorities(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                     const char* pszServerID, ULONG ulQueryID, ULONG ulFolderID,
                                     ULONG ulParentFolderID, const char* pszParams, char* pszAuthFile);
  // Sets ulFlag of each record: 1 when the application template ('A'),
  // process definition ('D') or folder ('F') exists, else 0; looked up ten
  // records to a statement. 1225 for another letter (count 0: no lookup).
  std::uint32_t CheckValidity(char* pszSessionKey, const char* pszUserID, const char* pszClientIP, ULONG ulLetter,
                              ULONG ulCount, VY_CHECK_VALID* pRecords);

  // ---- process folders, process search, server time (55330, 55321, 55320, 55300) ----
  // Moves the instance into the instance ('I') or archive ('S') folder in
  // one transaction; the folder's name (101 bytes).
  std::uint32_t UpdateProcessFolder(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                    ULONG ulFolderType, const char* pszServerID, ULONG ulProcID, ULONG ulFolderID,
                                    char* pszFolderName);
  // The instances of the definition in the visible folders of the kind, as
  // a record-set file ('R' or 'X' named pszRSInfo; 257-byte path).
  std::uint32_t GetProcessByDef(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                const char* pszServerID, ULONG ulProcDefID, ULONG ulFolderType, ULONG ulRSType,
                                const char* pszRSInfo, char* pszRSFile);
  // A process search by one of the search queries (IsProcessSearchQuery)
  // in one folder or in every visible folder (0xFFFFFFFF) of the instance
  // or the archive kind; its first value is always pszMyServerID.
  std::uint32_t SearchProcess(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                              const char* pszMyServerID, ULONG ulQueryID, const char* pszParam,
                              ULONG ulInstanceFolderID, ULONG ulArchiveFolderID, ULONG ulRSType,
                              const char* pszRSInfo, char* pszRSFile);
  // 55904: a new temporary record-set XML file of the database aliases
  // (no passwords) into pszRSFile (257 bytes); the caller removes it.
  std::uint32_t GetDBAliases(char* pszSessionKey, const char* pszUserID, const char* pszClientIP, char* pszRSFile);
  // 55908: TOTAL_MAX_COUNT_PER_ROWSET of server.ini ("System", 1000 when
  // missing), read once per process.
  std::uint32_t GetMaxRecordsetSize(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                    ULONG* pulMaxRecordsetSize);
  // 55980: "SERVER_VERSION" (any case) gives the version text in a new
  // buffer (VyFree); any other parameter 1225.
  std::uint32_t GetInfo(char* pszSessionKey, const char* pszUserID, const char* pszClientIP, const char* pszServerID,
                        const char* pszParam, char** ppszResult);
  // The current UTC time "YYYY/MM/DD HH:MM:SS" (24 bytes).
  std::uint32_t GetServerTime(char* pszSessionKey, const char* pszUserID, const char* pszClientIP, char* pszTime);

  // ---- typed file download (55100, 55105) ----
  // The stored (or made) file of the type for the member: its path (257
  // bytes) and whether it is a temporary copy the caller deletes. The rights
  // are pszForUserID's (null: the caller's): attachments and activity files
  // to members who may see the process, the system settings file to its
  // administrators, a member's settings file to that member.
  std::uint32_t DownloadFileByType(char* pszSessionKey, const char* pszUserID, const char* pszClientIP, ULONG ulType,
                                   const char* pszParam, ULONG ulParam1, ULONG ulParam2, char* pszFileName,
                                   int* pbDelete, const char* pszForUserID = nullptr);
  // The same file from the server pszParam owns, through its web address
  // (55105 there); always a temporary copy.
  std::uint32_t DownloadFileByTypeAndWireTransfer(char* pszSessionKey, const char* pszUserID,
                                                  const char* pszClientIP, ULONG ulType, const char* pszParam,
                                                  ULONG ulParam1, ULONG ulParam2, char* pszFileName);
  // ---- application templates (55101, 55200-55204, 55834; app_template.h) ----
  // 55200: the one add row of the record-set file as version 1 of a new
  // origin; pszAppFile (257 bytes) may be replaced by another temporary
  // file, which the caller removes. The new id into *pulAppID.
  std::uint32_t AddApp(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                       const char* pszMyServerID, const char* pszRSFile, char* pszAppFile, const char* pszMetaFile,
                       ULONG* pulAppID);
  // 55201: a new version of the origin (an add row, or any row with an
  // application file) or the latest version changed in place, by the holder
  // of its check-out; the id of the version, or the origin for a form-server
  // application, into *pulAppID.
  std::uint32_t ModifyApp(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                          const char* pszMyServerID, const char* pszAppServerID, ULONG ulOrgAppID,
                          const char* pszRSFile, char* pszAppFile, const char* pszMetaFile, ULONG* pulAppID);
  // 55203: every version of the delete rows' origins in their environment.
  // pszRSFile (257 bytes) receives the saved set of the removed versions.
  std::uint32_t RemoveApp(char* pszSessionKey, const char* pszUserID, const char* pszClientIP, char* pszRSFile);
  // 55202: the update rows' changes written to the latest versions.
  std::uint32_t DeleteApp(char* pszSessionKey, const char* pszUserID, const char* pszClientIP, char* pszRSFile);
  // 55204: the items moved or copied into the folder; the succeeded items
  // (VyMalloc, the caller frees them) with their count. 0, 5904 or a code.
  std::uint32_t MoveApp(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                        const char* pszMyServerID, const char* pszDstFldrSvrID, ULONG ulDstFldrID,
                        const VY_PRJOBJ* pItems, ULONG ulCount, VY_PRJOBJ** ppDone, ULONG* pulDone);
  std::uint32_t CopyApp(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                        const char* pszMyServerID, const char* pszDstFldrSvrID, ULONG ulDstFldrID,
                        const VY_PRJOBJ* pItems, ULONG ulCount, VY_PRJOBJ** ppDone, ULONG* pulDone);
  // 55101: the file of an application into pszFilePath (257 bytes);
  // *pbTemporary 1 when the caller removes it after sending.
  std::uint32_t DownloadApp(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                            const char* pszServerID, ULONG ulOrgAppID, ULONG ulEnvType, ULONG ulAppID,
                            ULONG bCheckAuth, char* pszFilePath, int* pbTemporary);
  // 55834: the form server's WSDL list into a new temporary file.
  std::uint32_t GetWSDLListFromFormServer(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                          const char* pszServerID, char* pszFilePath);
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

  // ---- document management (55702, 55719, 55726, 55727, 55730-55734) ----
  // The login test of an EDMS bridge (administrators of outside servers
  // only): 0 or 17103 with the bridge's answer file.
  std::uint32_t ConnectDMServer(char* pszSessionKey, const char* pszServerID, const char* pszUserID,
                                const char* pszClientIP, const char* pszDMIP, ULONG ulDMPort, const char* pszDMUserID,
                                const char* pszDMPassword, char* pszResultFile);
  // The EDMS server given ('C') or named by a process variable's folder path
  // ('V' a definition's, else an instance's), and its information file.
  std::uint32_t GetDMServerInfo(char* pszSessionKey, const char* pszServerID, const char* pszUserID,
                                const char* pszClientIP, ULONG ulDMIDType, const char* pszDMSvrID, ULONG ulProcID,
                                ULONG ulRlvntDataSeq, char* pszDMServerID, char* pszServerInfoXMLFile);
  // The web address (6000 characters) of the document the metadata file
  // describes.
  std::uint32_t GetDMDocumentURL(char* pszSessionKey, const char* pszServerID, const char* pszUserID,
                                 const char* pszClientIP, const char* pszDMSvrID, const char* pszMetaXMLFile,
                                 char* pszURL);
  std::uint32_t GetDMDocumentHistory(char* pszSessionKey, const char* pszServerID, const char* pszUserID,
                                     const char* pszClientIP, const char* pszDMSvrID, const char* pszDocID,
                                     const char* pszVer, ULONG ulRecordSetType, const char* pszRecordSetInfo,
                                     char* pszRSFile);
  // A version (the latest when pszVer is empty) of a document that a
  // process of this server links: an attachment's with the member's own
  // EDMS login, an application document's with the system login for a
  // member who may see the process. pszForUserID: the member a forwarded
  // request names.
  std::uint32_t DownloadDMDocument(char* pszSessionKey, const char* pszServerID, const char* pszUserID,
                                   const char* pszClientIP, const char* pszDMSvrID, const char* pszDocID,
                                   const char* pszVer, char* pszFilePath, const char* pszForUserID = nullptr);
  std::uint32_t DownloadDMDocumentByWireTransfer(char* pszSessionKey, const char* pszServerID, const char* pszUserID,
                                                 const char* pszClientIP, const char* pszRemoteServerID,
                                                 const char* pszDMSvrID, const char* pszDocID, const char* pszVer,
                                                 char* pszFilePath);
  std::uint32_t GetDMProcDocumentLists(char* pszSessionKey, const char* pszServerID, const char* pszUserID,
                                       const char* pszClientIP, ULONG ulRecordSetType, const char* pszRecordSetInfo,
                                       ULONG ulProcID, char cType, int bIsArchive, char* pszRSFile,
                                       const char* pszForUserID = nullptr);
  std::uint32_t GetDMProcDocumentHistory(char* pszSessionKey, const char* pszServerID, const char* pszUserID,
                                         const char* pszClientIP, ULONG ulRecordSetType, const char* pszRecordSetInfo,
                                         ULONG ulProcID, ULONG ulAppInstID, char cType, int bIsArchive,
                                         char* pszRSFile, const char* pszForUserID = nullptr);
  std::uint32_t GetDMProcDocumentListsByWireTransfer(char* pszSessionKey, const char* pszServerID,
                                                     const char* pszUserID, const char* pszClientIP,
                                                     ULONG ulRecordSetType, const char* pszRecordSetInfo,
                                                     const char* pszRemoteServerID, ULONG ulProcID, char cType,
                                                     int bIsArchive, char* pszRSFile);
  std::uint32_t GetDMProcDocumentHistoryByWireTransfer(char* pszSessionKey, const char* pszServerID,
                                                       const char* pszUserID, const char* pszClientIP,
                                                       ULONG ulRecordSetType, const char* pszRecordSetInfo,
                                                       const char* pszRemoteServerID, ULONG ulProcID,
                                                       ULONG ulAppInstID, char cType, int bIsArchive,
                                                       char* pszRSFile);
  std::uint32_t GetDMFolders(char* pszSessionKey, const char* pszServerID, const char* pszUserID,
                             const char* pszClientIP, ULONG ulRecordSetType, const char* pszRSInfo,
                             const char* pszDMSvrID, const char* pszFolderID, char* pszRSFile);
  std::uint32_t GetDMColumns(char* pszSessionKey, const char* pszServerID, const char* pszUserID,
                             const char* pszClientIP, ULONG ulRecordSetType, const char* pszRSInfo,
                             const char* pszDMSvrID, const char* pszFolderID, char* pszRSFile);
  std::uint32_t GetDMDocuments(char* pszSessionKey, const char* pszServerID, const char* pszUserID,
                               const char* pszClientIP, ULONG ulRecordSetType, const char* pszRSInfo,
                               const char* pszDMSvrID, const char* pszFolderID, char* pszRSFile);
  std::uint32_t SearchDMDocument(char* pszSessionKey, const char* pszServerID, const char* pszUserID,
                                 const char* pszClientIP, const char* pszDMSvrID, const char* pszSearch,
                                 const char* pszFolderID, int bRecursive, ULONG ulRecordSetType,
                                 const char* pszRSInfo, char* pszRSFile);
  // The path of the server's stored document-kind list (17009 missing).
  std::uint32_t GetDMDocKindLists(char* pszSessionKey, const char* pszServerID, const char* pszUserID,
                                  const char* pszClientIP, const char* pszDMSvrID, char* pszPath);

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
// As above, a refusal logged once more with the caller's format szErr (one
// %d, the code) at the caller's line.
std::uint32_t CheckUserLogInfo(char* pszSessionKey, const char* pszUserID, const char* pszClientIP, const char* szErr,
                               std::source_location at = std::source_location::current());
// Opens the scope's database session; a failure is logged as
// "CDConnection::OpenSession() = %d" at the caller's line. 0 or the
// mount's code.
std::uint32_t OpenDBSession(CDSessionScope& db, std::source_location at = std::source_location::current());
// As above with the line's own format szErr (one %d, the code).
std::uint32_t OpenDBSession(CDSessionScope& db, const char* szErr,
                            std::source_location at = std::source_location::current());
// The end of a method or handler that caught an exception: "Unhandled
// exception = %d" logged at the caller's line, and 9400.
std::uint32_t UnhandledException(std::source_location at = std::source_location::current());
// Whether OpenUserSession logs a failure to open the database session.
enum class OpenLog { kLogged, kQuiet };
// The first two steps of a work method: the session check, then
// OpenDBSession (kQuiet: the scope's Open without a line). 0 or the first
// failure's code.
std::uint32_t OpenUserSession(CDSessionScope& db, char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                              OpenLog log = OpenLog::kLogged, std::source_location at = std::source_location::current());
// Opens a record-set file the client sent (RAW or XML) with every row
// visible, deletes the file and hands the record set to the caller. An
// empty path: 0 and no record set.
std::uint32_t OpenRecordSet(const char* pszRSFile, CDRecordSet** ppRecordSet, ULONG* pulRecordCount);
// As above into a record set the caller holds.
std::uint32_t OpenRecordSet(const char* pszRSFile, std::unique_ptr<CDRecordSet>* pRecordSet, ULONG* pulRecordCount);
// The session check, then OpenRecordSet of the client's file. 0 or the
// first failure's code.
std::uint32_t OpenUserRecordSet(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                const char* pszRSFile, std::unique_ptr<CDRecordSet>* pRecordSet,
                                ULONG* pulRecordCount);
// As above without the count; a failure is logged as "OpenRecordSet() = %d"
// at the caller's line.
std::uint32_t OpenLoggedRecordSet(const char* pszRSFile, std::unique_ptr<CDRecordSet>* pRecordSet,
                                  std::source_location at = std::source_location::current());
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
// 1313 when a job title other than pszJobTitleID bears the name (query
// 51066), else 0 or the statement's code.
std::uint32_t CheckSameJobTitleName(CDConnection* pConn, const char* pszJobTitleID, const char* pszJobTitleName);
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
// 55240 without the organisation check-out: only user rows, each an update
// of the caller's own row or of another user's absence columns alone;
// anything else QZ_UNAUTHORIZED_ACCESS. *pbOthers tells that a row needs
// full authority on the organisation: another user's absence, or a column
// of the caller's own row beyond those a user keeps for himself (password,
// absence, reminder delivery, cell, carrier). pUsers holds the rows as the
// client sent them. ulOtherRows: the rows of the other record sets of the
// request.
std::uint32_t CheckOwnRowsOnly(CDRecordSet* pUsers, ULONG ulOtherRows, const char* pszUserID, bool* pbOthers);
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
// Takes one node of a tree type ('F', 'G', 'H', 'O') or a role group ('R')
// after checking that it exists. A node the caller holds is taken again (time refreshed); a node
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

// The manager rights the member holds on the department or user group
// pszMemberID (the parent lists made): QZ_UNAUTHORIZED_ACCESS (logged)
// unless they hold one of the bits ulGranted.
std::uint32_t CheckManagerAuthInMember(CDConnection* pConn, const char* pszServerID, const char* pszUserID,
                                       const char* pszMemberID, ULONG ulGranted);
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
// Adds to *pDeptIDs, each once, the departments the users of the record set
// join (an added user, or one whose deptid is marked changed): their rows
// take the department's name once written (UpdateUsersDeptNameByDeptID).
void AddJoinedDepartments(CDRecordSet* pUsers, std::vector<std::string>* pDeptIDs);

// ---- groups and user-group hierarchies -------------------------------------------------

// Group check-out record (124 bytes): the group, its holder, the lock's
// type letter and the holder's name.
typedef struct _VY_GRP_CHECKOUT {
  VY_IDStr szNodeID;
  VY_IDStr szMemberID;
  char bType;
  char szName[101];
} VY_GRP_CHECKOUT;
static_assert(sizeof(VY_GRP_CHECKOUT) == 124, "VY_GRP_CHECKOUT is 124 bytes");

// The authority folder of a group member type ('A' 113, 'G' 104, 'R' 105,
// 'H' 127), 0 for another letter.
ULONG GetAuthFolderIDByMemberType(ULONG ulType);
// 0 when no other group of the type has the name, else 5902.
std::uint32_t CheckDuplicateGroupName(CDConnection* pConn, ULONG ulType, const char* pszGroupID, const char* pszName);
// 0 when every changed row belongs to a group the caller holds; 1280 when
// not, and when the caller's check-out list is missing or empty.
std::uint32_t IsCheckedOutStatus(CDRecordSet* pCheckOut, CDRecordSet* pRSGroup, CDRecordSet* pRSPrtcp);
// Every group check-out (VyMalloc, the caller frees it).
std::uint32_t GetGroupCheckOutList(CDConnection* pConn, ULONG* pulCount, VY_GRP_CHECKOUT** ppCheckOutUser);
std::uint32_t MakeGroupRecordSet(CDConnection* pConn, ULONG ulQueryID, char* pszParam, CDRecordSet** ppRecordSet);
std::uint32_t GetInheritedAuthGroupByMember(CDConnection* pConn, char* pszServerID, char* pszMemberID,
                                            char* pszUserID, int bInheritManage, CDRecordSet** ppAuthGrpPrtcp);
std::uint32_t GetInheritedAuthGroupByFolder(CDConnection* pConn, char* pszServerID, ULONG ulFolderID,
                                            int bInheritManage, CDRecordSet** ppAuthGrpPrtcpRS);

// 0 when the user holds one of the bits of ulGranted as manager of the
// group or hierarchy (query 52026) and full authority on folder 104; modes
// other than 'O' and 'F' pass.
std::uint32_t CheckGroupManagerAuth(CDConnection* pConn, const char* pszServerID, const char* pszUserID, ULONG ulMode,
                                    const char* pszGroupID, ULONG ulGranted);
// 0 when the node may be locked by the user; 5903 (he holds another lock
// of the user-group tree) or 4030 (the node, one below or above it is
// held) with the file of the locks concerned when ulRSFileType is not 0.
std::uint32_t CanCheckOutGroup(CDConnection* pConn, const char* pszServerID, const char* pszUserID,
                               const char* pszNodeID, ULONG ulType, ULONG ulRSFileType, const char* pszRSInfo,
                               char* pszRSFile);

// Replaces the temporary ids of the pair list in one field of a record set.
std::uint32_t PutNewIDofAnyField(CDRecordSet* pRS, const char* pszFieldName, ULONG ulCount,
                                 const VY_DUAL_IDSTR* pPairs);

// The rules of a user-group hierarchy, on the caller's connection.
std::uint32_t CheckUserGroupHierarchyRuleByHierarchyID(CDConnection* pConn, const char* pszHierarchyID);
std::uint32_t CheckUserGroupHierarchyRuleByRecordSet(CDConnection* pConn, const char* pszFieldName,
                                                     CDRecordSet* pRS);
std::uint32_t CheckUserGroupHierarchyRuleByParam(CDConnection* pConn, const char* pszHierarchyID, bool bDupUser,
                                                 bool bDupName, ULONG ulManagerRule);
std::uint32_t CheckUserGroupHierarchyRuleByUser(CDConnection* pConn, const char* pszHierarchyID, bool bDupUser);
std::uint32_t CheckUserGroupHierarchyRuleByGroupName(CDConnection* pConn, const char* pszHierarchyID, bool bDupName);
std::uint32_t CheckUserGroupHierarchyRuleByManager(CDConnection* pConn, const char* pszHierarchyID,
                                                   ULONG ulManagerRule);

// Portal list rows (55884). GetVistrelID: the new id of an addable type
// (1225 for another) into the row's "id" and pszNewID. MakeFileNameByType:
// the caller's id in the names replaced by the new id. UpdateVistrelProc:
// writes an added or changed row (a change under the caller's check-out)
// and puts its files in place. DeleteVistrel: the row and its files.
std::uint32_t GetVistrelID(CDConnection* pConn, const char* pszServerID, ULONG ulType, CDRecordSet* pRecordSet,
                           char* pszNewID);
std::uint32_t MakeFileNameByType(const char* pszUserID, const char* pszNewID, ULONG ulType, ULONG ulFileNameCount,
                                 char* pszVistrelFileNames);
std::uint32_t UpdateVistrelProc(CDConnection* pConn, const char* pszUserID, const char* pszServerID,
                                QgEditModeEnum enumStatus, ULONG ulType, CDRecordSet* pRecordSet, ULONG ulFileCount,
                                char* pszVistrelFileNames, char* pszVistrelFilePaths);
std::uint32_t DeleteVistrel(CDConnection* pConn, const char* pszUserID, const char* pszServerID, ULONG ulType,
                            CDRecordSet* pRecordSet, ULONG ulFileCount, char* pszVistrelFileNames);
// 0 when the member holds full authority on the organisation folder 103
// of the server (the LDAP commands), else CheckUserAuth's code.
std::uint32_t CheckLDAPAdministrator(const char* pszServerID, const char* pszUserID);
// The authority folder of a check-out type letter; 0 for a letter without one.
ULONG GetAuthFolderIDByCheckOutType(ULONG ulType);
// The text of a check-out type letter for log lines.
inline char TypeChar(ULONG ulType) { return ulType >= 32 && ulType < 127 ? static_cast<char>(ulType) : '?'; }

}  // namespace qzfolder
