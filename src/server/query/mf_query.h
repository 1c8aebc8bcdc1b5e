// The list builders: every list filter a client sends (a FILTER element with
// a RECORD attribute and KEY children, read by CQZFilters) becomes, by one
// set of rules, a catalogue query id and its parameter text (values joined
// by character 11), a finished statement, or the values a service uses
// itself.
//
// CMFQuery has no state: every operation is a static function that takes
// the filter text and the caller's holders and returns 0 or an error code.
// Outputs are written only when a builder succeeds, except where a
// function says otherwise; a failed builder leaves the holders it did not
// reach as they were.
//
// The builders are grouped by family, one source file each:
//   mf_query_common.cc   operators, IN lists, the shared walk helpers
//   mf_query_process.cc  process conditions, self-completed searches,
//                        work-item type letters, definition-activity lists
//   mf_query_org.cc      users, departments, groups, folder members and
//                        managers, managing authorities, projects
//   mf_query_data.cc     activities, comments, variables, participants,
//                        attachments, response groups, applications, purge
//   mf_query_custattr.cc custom attributes
//   mf_query_dm.cc       document-management parameters
//   mf_query_admin.cc    tab definitions, dependencies, check-outs,
//                        presence, deletion, publication folders, folder
//                        types, LDAP audit, reports, portal lists
//   mf_query_util.cc     bounded copies, files, path lists, dates
//
// Placement of filter values in SQL (checked by every builder; a value that
// breaks its rule fails the builder with 1324):
//   R1 a value written between single quotes has every quote doubled;
//   R2 a value written bare is decimal digits (or NULL after is / is not);
//   R3 a bare IN list is decimal numbers separated by commas;
//   R4 a list the client sends quoted is single-quoted literals without
//      quotes inside, separated by commas;
//   R5 COLUMNS and ORDERBY are column names separated by commas (ORDERBY
//      items may end in ASC or DESC);
//   R6 a parameter of a stored query is placed by the catalogue's slot rule
//      (generate_sql.h): bound after a comparison, else pasted after the
//      checks of that rule; a slot that takes a condition fragment accepts
//      only the fragments these builders write (mf_query_fragment.h).
// No text a builder writes can form a value marker of the database adapter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/runtime/qzdatetime.h"
#include "common/runtime/qztypes.h"
#include "server/query/dual_id.h"
#include "server/query/mf_query_parts.h"

// Filter kinds of the list and paging requests and the folder service.
constexpr ULONG FKIND_PROCESS = 10;
constexpr ULONG FKIND_RESPGROUP = 20;
constexpr ULONG FKIND_FOLDER_MEMBER = 30;
constexpr ULONG FKIND_FOLDERS = 40;
constexpr ULONG FKIND_PROC_DEF = 50;
constexpr ULONG FKIND_GET_PROC_DEF = 50;
constexpr ULONG FKIND_USERS = 60;
constexpr ULONG FKIND_DEPTS = 70;
constexpr ULONG FKIND_GLOBAL_VARIABLE = 80;
constexpr ULONG FKIND_GLOBAL_VARIABLE_HISTORY = 90;
constexpr ULONG FKIND_LDAP_AUDITINFO = 100;
constexpr ULONG FKIND_PARTICIPANT = 110;
constexpr ULONG FKIND_DEPENDENCY = 120;
constexpr ULONG FKIND_CHECKOUT_LIST = 130;
constexpr ULONG FKIND_ACTIVITY = 140;
constexpr ULONG FKIND_COMMENT = 150;
constexpr ULONG FKIND_RELEVANTDATA = 160;
constexpr ULONG FKIND_ATTACHMENT = 170;
constexpr ULONG FKIND_VISTRELLIST = 180;
constexpr ULONG FKIND_APP_DEFINITION = 190;
constexpr ULONG FKIND_REPORT = 200;
constexpr ULONG FKIND_DM_FOLDERS = 210;
constexpr ULONG FKIND_DM_PROC_DOCUMENT_HISTORY = 220;
constexpr ULONG FKIND_DM_PROC_DOCUMENT_LISTS = 230;
constexpr ULONG FKIND_DM_DOCKIND_LISTS = 240;
constexpr ULONG FKIND_DM_DOCUMENT_LISTS = 250;
constexpr ULONG FKIND_MANAGER_MEMBER = 260;
constexpr ULONG FKIND_DEFINITION_VARIABLE_VALUE = 270;

// Holder sizes (bytes, terminator included) of the values builders keep.
constexpr std::size_t QZ_MF_ID_SIZE = 11;        // ids, flags, environment types
constexpr std::size_t QZ_MF_NAME_SIZE = 101;     // names
constexpr std::size_t QZ_MF_TYPE_SIZE = 257;     // types of 256 characters
constexpr std::size_t QZ_MF_TEXT_SIZE = 6145;    // IN lists, ORDER BY, columns, id lists
constexpr std::size_t QZ_MF_DATE_SIZE = 20;      // dates of purge conditions
constexpr std::size_t QZ_MF_RECORD_SIZE = 50;    // record names and record-set names
constexpr std::size_t QZ_MF_OPERATOR_SIZE = 33;  // SQL operator texts, field names
// Parameter buffers of the list request and of the paging request.
constexpr ULONG QZ_MF_LIST_PARAM_SIZE = 6145;
constexpr ULONG QZ_MF_PAGE_PARAM_SIZE = 2049;
// Capacity of the document-management condition text.
constexpr std::size_t QZ_MF_DM_CONDITION_MAX = 6144;

// Field types of the process field map.
constexpr int QZ_MF_FIELD_TEXT = 0;
constexpr int QZ_MF_FIELD_NUMBER = 1;
constexpr int QZ_MF_FIELD_DATE = 2;

// Self-search codes of IsSearchSelfComplete.
constexpr int QZ_SELF_NONE = 0;
constexpr int QZ_SELF_ARCH_ONLY = 1;
constexpr int QZ_SELF_ARCH_MORE = 2;
constexpr int QZ_SELF_INST_ONLY = 3;
constexpr int QZ_SELF_INST_MORE = 4;

// Group kinds of GetGroupType.
constexpr int QZ_GROUP_RESPONSE = 1;
constexpr int QZ_GROUP_USER = 2;
constexpr int QZ_GROUP_ROLE = 3;
constexpr int QZ_GROUP_AUTHORITY = 4;
constexpr int QZ_GROUP_HIERARCHY = 6;


// A path slot of GetFilePaths.
constexpr std::size_t QZ_MF_PATH_SLOT = 256;
// The path buffer of SaveXML.
constexpr std::size_t QZ_MF_TEMP_PATH_SIZE = 257;

// One output holder of the document-management parameters: a buffer of
// ulCapacity + 1 bytes (null: the caller does not want that value).
struct QZTextHolder {
  char* psz = nullptr;
  std::size_t ulCapacity = 0;
};

// The session check of the custom-attribute builders: (session key, member
// id, client address) -> 0 or the check's code. The login module installs
// its check when it builds the session table; until then every check
// succeeds, as in programs that have no session table.
typedef std::uint32_t (*QZMFSESSIONCHECK)(char* pszSessionKey, const char* pszUserID, const char* pszClientIP);

struct PAGINATIONINFO;

// Sizes of the caller buffers of the nested record-set builders.
constexpr std::size_t QZ_NESTED_TEXT_SIZE = 6144;   // columns, mapping columns, parameter
constexpr std::size_t QZ_NESTED_SERVERID_SIZE = 11;  // server id
// Size of the destination server id of the work-item builder.
constexpr std::size_t QZ_WITEM_SERVERID_SIZE = 11;

class CMFQuery {
 public:
  CMFQuery() = delete;

  // ---- shared conventions (mf_query_common.cc) -----------------------------

  // The SQL text of a filter operator (case ignored) into a holder of
  // QZ_MF_OPERATOR_SIZE bytes: E/EQUAL "=", NE/NOTEQUAL "<>", GT ">", LT
  // "<", GTE ">=", LTE "<=", LIKE "like", IN "in", IS "is", ISNOT "is not".
  // 19014 for anything else (the holder is then left as it was). The field
  // type does not change the result.
  static std::uint32_t GetOperator(const char* szOperator, int nFieldType, char* szOperatorText);
  // a,b,c -> 'a','b','c' (quotes inside doubled) into a holder of
  // ulListSize bytes. 0 (an empty value gives an empty list); 19000 for a
  // null value, an element before a comma longer than 10 characters, or a
  // list that does not fit (logged "TOO_LONG_PARAM").
  static std::uint32_t GetInParams(const char* szValue, char* szList, std::size_t ulListSize = QZ_MF_TEXT_SIZE);
  // The same for department ids: every element (the last one too) at most
  // 10 characters; 19000 otherwise.
  static std::uint32_t GetDeptIDs(const char* szValue, char* szList, std::size_t ulListSize = QZ_MF_TEXT_SIZE);

  // ---- process conditions and definition-activity lists (mf_query_process.cc)

  // The SQL field (holder QZ_MF_OPERATOR_SIZE bytes) and field type of a
  // process property of record QZPROCESS. 0; 19057 for another record name;
  // 19855 for an unknown property. DEFTOTYPE and ISARCHIVE give 0 and leave
  // both outputs as they were.
  static std::uint32_t GetFieldName(const char* szRecordName, const char* szPropertyName, int* pnFieldType,
                                    char* szFieldName);
  // Checks its arguments, sets the FROM text to one blank and appends the
  // filter's conditions to the WHERE text (a VyMalloc text the caller
  // frees). 1324 for a null or empty filter, 19000 for a null holder.
  static std::uint32_t MakeSQLQueryString(const char* szFilterXML, int nSelfSearch, char** ppszWhere,
                                          ULONG* pulWhereLen, char* szFrom, std::size_t ulFromSize,
                                          char* szColumns);
  // Appends the conditions of a process filter to the WHERE text; 0 for a
  // null filter (nothing written).
  static std::uint32_t MakeWhereString(const char* szFilterXML, int nSelfSearch, char** ppszWhere,
                                       ULONG* pulWhereLen, char* szFrom, std::size_t ulFromSize);
  // QZ_SELF_* for the filter; 1324 when an entry lacks its key.
  static int IsSearchSelfComplete(const char* szFilterXML);
  // server id VT folder id VT user id into the parameter holder; COLUMNS
  // into szColumns (QZ_MF_TEXT_SIZE bytes) when it is given.
  static std::uint32_t GetSelfCompletedQueryString(const char* szFilterXML, char* szParams, ULONG ulParamsSize,
                                                   char* szColumns, const char* szUserID);
  // The letter of a work-item list type name, or 0.
  static char GetWorkitemType(const char* szTypeName);
  // 1 when the state's first letter is a running state, 2 otherwise, 0 for
  // null.
  static int IsRunningInstance(const char* szState);
  // Appends " AND (" (" OR (" with bOr), one condition per group of the
  // definition-activity text ({101,1,2},{102}) and ")" to the growable
  // condition text. 0; 1324 for a definition id or activity list that is
  // not a number or number list, or a group not opened with '{' or not
  // closed with '}' (the caller's text then stays as it was); 2000 when the
  // text cannot grow; 1270.
  static std::uint32_t MakeDefinitionAndActivityQuery(bool bOr, const char* szDefActText, char** ppszCondition,
                                                      ULONG* pulConditionLen);
  // Scanner steps of MakeDefinitionAndActivityQuery. Every character other
  // than a digit, ',', '{' and '}' counts as blank.
  static ULONG SkipWhiteSpace(const char* szText, ULONG ulLength, ULONG ulPos);
  // Past the expected character after blanks, or ulLength when another
  // character comes first.
  static ULONG GetMark(char cMark, const char* szText, ULONG ulLength, ULONG ulPos);
  // The digits after blanks (at most 63) into szID (64 bytes); the new
  // position.
  static ULONG GetDefinitionID(const char* szText, ULONG ulLength, ULONG ulPos, char* szID);
  // Everything up to the next '}' after blanks (at most 4,096 characters)
  // into szList (4,097 bytes); the new position.
  static ULONG GetActivityIDs(const char* szText, ULONG ulLength, ULONG ulPos, char* szList);
  // How often the character occurs in the text (0 for null).
  static ULONG GetDelimiter(const char* szText, char cDelimiter);

  // ---- organisation and project lists (mf_query_org.cc) --------------------

  // The kind (QZ_GROUP_*) and record type of a group record name; 19000 and
  // kind 0 for another name.
  static std::uint32_t GetGroupType(const char* szRecordName, int* pnKind, const char** ppszRecordType);
  // Users (filter kinds 60 and the paging request): the last key decides.
  // szColumns holds QZ_MF_TEXT_SIZE bytes (may be null).
  static std::uint32_t MakeGetUsersQuery(const char* szFilterXML, ULONG* pulQueryID, char* szColumns, char* szParams,
                                         ULONG ulParamsSize);
  // Departments (filter kind 70): the last key decides.
  static std::uint32_t MakeGetDepartmentsQuery(const char* szFilterXML, ULONG* pulQueryID, char* szColumns,
                                               char* szParams, ULONG ulParamsSize);
  // Groups of every kind for the group list command. szUserGroupID and
  // szUserMemberID hold QZ_MF_ID_SIZE bytes, szRecordType
  // QZ_MF_RECORD_SIZE; *pnInheritManage is cleared for the inherited
  // authority groups of a user.
  static std::uint32_t MakeGetGroupsQuery(const char* szFilterXML, ULONG* pulQueryID, char* szUserGroupID,
                                          char* szUserMemberID, ULONG* pulFolderID, int* pnInheritManage,
                                          char* szRecordType, char* szColumns, char* szParams, ULONG ulParamsSize);
  // Folder members (filter kind 30).
  static std::uint32_t MakeFolderMemberQuery(const char* szFilterXML, char* szParams, ULONG ulParamsSize,
                                             ULONG* pulQueryID);
  // Managers of a folder or department.
  static std::uint32_t ParseManageMemberFilter(const char* szFilterXML, char* szParams, ULONG ulParamsSize,
                                               ULONG* pulQueryID);
  // Folder managers (filter kind 260); szRecordSetName QZ_MF_RECORD_SIZE.
  static std::uint32_t MakeGetManagerMember(const char* szFilterXML, ULONG* pulQueryID, char* szParams,
                                            ULONG ulParamsSize, char* szRecordSetName);
  // Managing authorities of a folder or of the children of a folder.
  static std::uint32_t MakeGetManageAuthorities(const char* szServerID, const char* szUserID,
                                                const char* szFilterXML, ULONG* pulQueryID, ULONG* pulFolderID,
                                                ULONG* pulParentFolderID, char* szParams, ULONG ulParamsSize);
  // Project roles (1171) and projects (1160, 1161): the server id holder
  // (QZ_MF_ID_SIZE bytes) comes in with the caller's server id; the
  // condition goes to szCondition (ulConditionSize bytes). The column
  // arguments are not used.
  static std::uint32_t MakeProjectRoleQuery(const char* szFilterXML, char* szServerID, ULONG* pulQueryID,
                                            const void* pColumnInfo, const void* pMappingColumns,
                                            char* szCondition, ULONG ulConditionSize);
  static std::uint32_t MakeProjectQuery(const char* szFilterXML, char* szServerID, ULONG* pulQueryID,
                                        const void* pColumnInfo, const void* pMappingColumns, char* szCondition,
                                        ULONG ulConditionSize);

  // ---- process data lists (mf_query_data.cc) -------------------------------
  // Parameter and column texts are growable VyMalloc texts the caller owns
  // (appended with qzStrcat; 2000 when they cannot grow). szInputServerID
  // holds QZ_MF_ID_SIZE bytes, szRecordSetName QZ_MF_RECORD_SIZE; both may
  // be null.

  static std::uint32_t MakeGetActivityQuery(const char* szFilterXML, char* szInputServerID, ULONG* pulArchive,
                                            ULONG* pulQueryID, char** ppszParams, ULONG* pulParamsLen,
                                            char** ppszColumns, ULONG* pulColumnsLen, char* szRecordSetName);
  static std::uint32_t MakeGetCommentQuery(const char* szFilterXML, char* szInputServerID, ULONG* pulArchive,
                                           ULONG* pulQueryID, char** ppszParams, ULONG* pulParamsLen,
                                           char** ppszColumns, ULONG* pulColumnsLen);
  static std::uint32_t MakeGetRelevantDataQuery(const char* szFilterXML, char* szInputServerID, ULONG* pulArchive,
                                                ULONG* pulQueryID, char** ppszParams, ULONG* pulParamsLen,
                                                char** ppszColumns, ULONG* pulColumnsLen, char* szRecordSetName);
  static std::uint32_t MakeDefinitionVariableValueQuery(const char* szFilterXML, ULONG* pulQueryID,
                                                        char** ppszParams, ULONG* pulParamsLen, char** ppszColumns,
                                                        ULONG* pulColumnsLen);
  static std::uint32_t MakeGlobalVariableHistoryQuery(const char* szFilterXML, ULONG* pulQueryID, char** ppszParams,
                                                      ULONG* pulParamsLen, char** ppszColumns,
                                                      ULONG* pulColumnsLen);
  // szServerID: the caller's server id, replaced by the filter's SERVERID.
  static std::uint32_t MakeGetParticipantsQuery(const char* szServerID, const char* szFilterXML, ULONG* pulArchive,
                                                ULONG* pulQueryID, char** ppszParams, ULONG* pulParamsLen,
                                                char** ppszColumns, ULONG* pulColumnsLen, char* szRecordSetName);
  static std::uint32_t MakeGetAttachmentQuery(const char* szFilterXML, char* szInputServerID, ULONG* pulArchive,
                                              ULONG* pulQueryID, char** ppszParams, ULONG* pulParamsLen,
                                              char** ppszColumns, ULONG* pulColumnsLen);
  // Response groups (filter kind 20): parameters into the caller's buffer,
  // COLUMNS into szColumns (QZ_MF_TEXT_SIZE bytes) when it is given.
  static std::uint32_t MakeResGroupsQuery(const char* szUserID, const char* szUserServerID,
                                          const char* szFilterXML, ULONG* pulArchive, char* szParams,
                                          ULONG ulParamsSize, char* szColumns, ULONG* pulQueryID);
  // Application definitions (filter kind 190); szServerID is the caller's.
  static std::uint32_t MakeAppDefinitionQuery(const char* szServerID, const char* szFilterXML, ULONG* pulArchive,
                                              ULONG* pulQueryID, char** ppszParams, ULONG* pulParamsLen,
                                              char** ppszColumns, ULONG* pulColumnsLen);
  // The purge condition of a process folder (query 401030). *pcFolderType
  // comes in with the caller's type; szFolderID holds QZ_MF_ID_SIZE bytes;
  // the condition is a growable text.
  static std::uint32_t MakePurgeFolderQuery(const char* szFilterXML, ULONG* pulQueryID, char* pcFolderType,
                                            char* szFolderID, char** ppszCondition, ULONG* pulConditionLen);

  // ---- custom attributes (mf_query_custattr.cc) ----------------------------
  // Each checks the session first (see QZMFSESSIONCHECK); parameters go
  // into the caller's buffer.

  static std::uint32_t GetCustomAttributes(char* szSessionKey, const char* szUserID, const char* szClientIP,
                                           const char* szServerID, const char* szFilterXML, char* szInputServerID,
                                           ULONG* pulArchive, ULONG* pulQueryID, char* szParams, ULONG ulParamsSize,
                                           char* szRecordSetName);
  static std::uint32_t GetCustomAttributeEnumData(char* szSessionKey, const char* szUserID, const char* szClientIP,
                                                  const char* szServerID, const char* szFilterXML,
                                                  ULONG* pulArchive, ULONG* pulQueryID, char* szParams,
                                                  ULONG ulParamsSize);
  static std::uint32_t GetCustomAttributeDefinitionByFilter(char* szSessionKey, const char* szUserID,
                                                            const char* szClientIP, const char* szServerID,
                                                            const char* szFilterXML, ULONG* pulQueryID,
                                                            char* szParams, ULONG ulParamsSize);
  static std::uint32_t GetCustomAttributeTemplates(char* szSessionKey, const char* szUserID, const char* szClientIP,
                                                   const char* szServerID, const char* szFilterXML,
                                                   ULONG* pulQueryID, char* szParams, ULONG ulParamsSize);
  static std::uint32_t GetUserCustomAttribute(char* szSessionKey, const char* szUserID, const char* szClientIP,
                                              const char* szServerID, const char* szFilterXML, ULONG* pulQueryID,
                                              char* szParams, ULONG ulParamsSize);
  static std::uint32_t GetUserCustomAttributeTemplates(char* szSessionKey, const char* szUserID,
                                                       const char* szClientIP, const char* szServerID,
                                                       const char* szFilterXML, ULONG* pulQueryID, char* szParams,
                                                       ULONG ulParamsSize);
  // Installs the session check (null: every check succeeds).
  static void SetSessionCheck(QZMFSESSIONCHECK fpCheck);

  // ---- document-management parameters (mf_query_dm.cc) --------------------

  // The positional values of the filter's record (p1..p6 in order).
  static std::uint32_t MakeDMParam(const char* szFilterXML, const QZTextHolder* p1, const QZTextHolder* p2,
                                   const QZTextHolder* p3, const QZTextHolder* p4, const QZTextHolder* p5,
                                   const QZTextHolder* p6);
  // The same without the QZDMColumns record.
  static std::uint32_t GetDMParam(const char* szFilterXML, const QZTextHolder* p1, const QZTextHolder* p2,
                                  const QZTextHolder* p3, const QZTextHolder* p4, const QZTextHolder* p5,
                                  const QZTextHolder* p6);
  // Documents of a DM folder (filter kind 250): ids into holders of
  // QZ_MF_ID_SIZE bytes, the DM folder id into QZ_MF_TEXT_SIZE bytes, the
  // condition text into QZ_MF_DM_CONDITION_MAX + 1 bytes.
  static std::uint32_t MakeGetDocumentListQuery(const char* szFilterXML, char* szServerID, char* szDMServerID,
                                                char* szCondition, char* szDMFolderID, int* pnRecursive);
  // The same with a capacity for every holder (each holds capacity + 1).
  static std::uint32_t GetDMQueryParam(const char* szFilterXML, char* szServerID, std::size_t ulServerIDCap,
                                       char* szDMServerID, std::size_t ulDMServerIDCap, char* szCondition,
                                       std::size_t ulConditionCap, char* szDMFolderID, std::size_t ulDMFolderIDCap,
                                       int* pnRecursive);

  // ---- administration and portal lists (mf_query_admin.cc) -----------------

  // Tab definitions: the finished statement (*ppszStmt, a VyMalloc text)
  // and the values that stay bound (*ppszParams, VyMalloc).
  static std::uint32_t MakeGetTabDefs(const char* szFilterXML, char** ppszStmt, char** ppszParams);
  static std::uint32_t MakeGetTabParamDefs(const char* szFilterXML, char** ppszStmt, char** ppszParams);
  // Also the server id (QZ_MF_ID_SIZE bytes), the definition id and the type
  // list (QZ_MF_ID_SIZE bytes).
  static std::uint32_t MakeGetProcTabDef(const char* szFilterXML, char** ppszStmt, char** ppszParams,
                                         char* szServerID, ULONG* pulDefinitionID, char* szType);
  static std::uint32_t MakeGetDependencyListQuery(const char* szServerID, const char* szFilterXML,
                                                  ULONG* pulQueryID, char* szParams, ULONG ulParamsSize);
  static std::uint32_t MakeGetCheckoutList(const char* szServerID, const char* szFilterXML, ULONG* pulQueryID,
                                           char* szParams, ULONG ulParamsSize, bool* pbReservedWord);
  static std::uint32_t MakeCheckObjectPresenceQuery(const char* szFilterXML, ULONG* pulQueryID, char* szRecordType,
                                                    char* szColumns, char* szParams, ULONG ulParamsSize);
  // szIDKind and szIDText hold QZ_MF_ID_SIZE bytes.
  static std::uint32_t MakeGetCheckCanBeDeleted(const char* szServerID, const char* szFilterXML, char* szIDKind,
                                                ULONG* pulFolderID, char* szIDText);
  static std::uint32_t GetPublicationFoldersQuery(const char* szSessionKey, const char* szServerID,
                                                  const char* szFilterXML, ULONG* pulProjectID, ULONG* pulQueryID,
                                                  char* szParams, ULONG ulParamsSize);
  // The folder-type condition of the folder list (szCondition of
  // ulConditionSize bytes; szServerID QZ_MF_ID_SIZE bytes).
  static std::uint32_t GetFolderType(const char* szFilterXML, char* szCondition, ULONG ulConditionSize,
                                     char* szServerID, char* szColumns);
  static std::uint32_t MakeGetLDAPAuditQuery(const char* szServerID, const char* szFilterXML, char** ppszParams,
                                             ULONG* pulParamsLen, char** ppszColumns, ULONG* pulColumnsLen,
                                             ULONG* pulQueryID);
  static std::uint32_t MakeGetReportQuery(const char* szServerID, const char* szFilterXML, char** ppszParams,
                                          ULONG* pulParamsLen, ULONG* pulQueryID, ULONG* pulArchive);
  static std::uint32_t MakeGetVistrelListQuery(const char* szServerID, const char* szFilterXML, char** ppszParams,
                                               ULONG* pulParamsLen, char** ppszColumns, ULONG* pulColumnsLen,
                                               ULONG* pulQueryID, ULONG* pulArchive, char* szRecordSetName);

  // ---- definition, folder and work-item lists (mf_query_defs.cc,
  // mf_query_folders.cc, mf_query_witems.cc) ---------------------------------
  // The optional CMFQueryParts output receives the same result typed for the
  // run path (list_run.h).

  // Process-definition list (filter kind 50). pszServerID may be null. The
  // column list is not written when ppszColumns is null. 0, 1324, 1270, or
  // the code of a failed session, server lookup, folder list or append.
  static std::uint32_t MakeProcessDefinitionQuery(const char* pszUserID, const char* pszServerID,
                                                  const char* pszFilterXML, char** ppszParam, ULONG* pulParamLen,
                                                  char** ppszColumns, ULONG* pulColumnsLen, ULONG* pulQueryID,
                                                  CMFQueryParts* pParts = nullptr);
  // Global-variable list (filter kind 80); pszServerID is not read (the
  // filter names the server). 0, 1324, 1270 or the code of a failed session
  // or folder-right read.
  static std::uint32_t MakeGlobalVariableQuery(const char* pszUserID, const char* pszServerID,
                                               const char* pszFilterXML, char** ppszParam, ULONG* pulParamLen,
                                               char** ppszColumns, ULONG* pulColumnsLen, ULONG* pulQueryID,
                                               CMFQueryParts* pParts = nullptr);
  // Nested record sets (folder kind 40, definition kind 50). Texts are the
  // caller's buffers of QZ_NESTED_TEXT_SIZE bytes, the server id one of
  // QZ_NESTED_SERVERID_SIZE; the child outputs may be null. A missing
  // filter, parent query id, parent columns or parent parameter gives 0 and
  // writes nothing. 0, 1324, 1270 or the code of the nested call.
  static std::uint32_t MakeFolderQuery(const char* pszFilterXML, ULONG* pulParentQueryID, char* pszParentColumns,
                                       char* pszParentMappingColumns, char* pszParentParam, char* pszServerID,
                                       ULONG* pulChildQueryID, char* pszChildColumns, char* pszChildMappingColumns,
                                       char* pszChildParam, CMFQueryParts* pParentParts = nullptr,
                                       CMFQueryParts* pChildParts = nullptr);
  static std::uint32_t MakeProcessDefinitionNestedQuery(const char* pszFilterXML, ULONG* pulParentQueryID,
                                                        char* pszParentColumns, char* pszParentMappingColumns,
                                                        char* pszParentParam, char* pszServerID,
                                                        ULONG* pulChildQueryID, char* pszChildColumns,
                                                        char* pszChildMappingColumns, char* pszChildParam,
                                                        CMFQueryParts* pParentParts = nullptr,
                                                        CMFQueryParts* pChildParts = nullptr);
  // Work-item lists. pszDestServerID is a buffer of QZ_WITEM_SERVERID_SIZE
  // bytes; the flags and texts marked optional may be null. 0, 1324, 2000,
  // 1270, or the code of the search builder, of MakeWorkitemType or of
  // MakeDefinitionAndActivityQuery.
  static std::uint32_t MakeWorkitemQuery(const char* pszUserID, const char* pszServerID, const char* pszFilterXML,
                                         char* pszDestServerID, int* pbCheckRowCount, ULONG* pulMaxRowCount,
                                         int* pbCheckReservedWord /* optional */, ULONG* pulIsArchive,
                                         ULONG* pulQueryID, char** ppszColumns /* optional */, char** ppszParam,
                                         ULONG* pulParamLen, int* pbUseSP /* optional */,
                                         char** ppszKeyRlvntData /* optional */, char** ppszSortKey,
                                         PAGINATIONINFO* pPageInfo /* optional */, CMFQueryParts* pParts = nullptr);
  // Appends the state, participant, urgency and deadline conditions of a
  // comma-separated list of work-item type names. 0, 1324 or 1270.
  static std::uint32_t MakeWorkitemType(const char* pszTypeList, int* pbUseSP, char** ppszParam,
                                        ULONG* pulParamLen);

  // ---- text, file and date utilities (mf_query_util.cc) --------------------

  // A new VyMalloc copy into *ppszDest; the source length (0 and nothing
  // for a null or empty source; 0 and nothing set when memory runs out).
  static ULONG SAStrCpy(char** ppszDest, const char* szSource);
  // At most ulCapacity characters and a terminator (ulCapacity + 1 bytes);
  // the number copied (0 and nothing written for a null or empty source).
  static ULONG SAStrCpy(char* szDest, std::size_t ulCapacity, const char* szSource);
  // A new array of ulCount items: the first ulCount - 1 of the old array,
  // then the new item; the old array is freed. 0; 2000 when memory runs out
  // (the old array then stays as it was and *ppList unchanged); 19000 for a
  // bad argument.
  static std::uint32_t CopyItem2List(ULONG ulCount, const void* pItem, std::size_t ulItemSize, void** ppList);
  // Writes the text to a new client temporary file "_qzent..." whose name
  // goes to szPath (a buffer of QZ_MF_TEMP_PATH_SIZE bytes). 0; 19000 for
  // a null holder; 1000 when the file cannot be created; 1003 when the
  // text cannot be written whole.
  static std::uint32_t SaveXML(const char* szText, char* szPath);
  // The whole file as a VyMalloc text; the file is deleted with bDelete.
  static std::uint32_t ReadXMLFromFile(const char* szPath, char** ppszText, bool bDelete);
  // The PATH attribute values of a text as slots of QZ_MF_PATH_SLOT bytes
  // (a VyMalloc array of *pulCount slots). 0; 2000 when memory runs out
  // (the outputs then untouched).
  static std::uint32_t GetFilePaths(const char* szText, char** ppPaths, ULONG* pulCount);
  // The RECORD attribute of the RECORDSET element, trimmed, as a VyMalloc
  // text. 0 or 19000.
  static std::uint32_t GetRecordSetName(const char* szXML, char** ppszName);
  // Backslashes become '/'; the length of the path.
  static ULONG ReplacePATHSEP(char* szPath);
  // <IDLIST><ID OLD="..." NEW="..."/>...</IDLIST> as a VyMalloc text.
  static void MakeNewIDXML(ULONG ulCount, const VY_DUAL_IDSTR* pPairs, char** ppszText);
  // A UTC date text to the local date value. 0, 19000, 1270.
  static std::uint32_t MakeDate(const char* szDate, DATE* pDate);
  // A local date value to its UTC text "%Y/%m/%d %H:%M:%S" (szText of
  // QZ_MF_DATE_SIZE bytes; empty for an invalid date). 0, 19000, 1270.
  static std::uint32_t MakeDateString(DATE dtDate, char* szText);
};

// qzsystem.ini [VISTREL] UseFolderAuthorityForInitiationVistrel (absent:
// on), read once per process: 1 on, 0 off.
int UseFolderAuthorityForInitiationVistrel();
