// Executors of the DB-procedure service: the database work of each command
// of object code 60 (dbproc_service.h), one connection set per call. Every
// executor that takes a session key checks the session first.
#pragma once

#include <cstdint>
#include <memory>
#include <source_location>
#include <string>
#include <vector>

#include "common/runtime/qzrecords.h"
#include "common/runtime/qztypes.h"
#include "server/query/search_run.h"
#include "server/support/server_files.h"

class CDRecordSet;
struct PAGINATIONINFO;

// Record-set types of result files.
constexpr ULONG kRSTypeRaw = 82;  // 'R'
constexpr ULONG kRSTypeXml = 88;  // 'X'

// Command kinds of an execution.
constexpr ULONG kCmdKindRecordSet = 1;
constexpr ULONG kCmdKindNoRecordSet = 2;
// The command a forwarded query becomes on the owning server.
constexpr ULONG DBPR_FORWARDED_COMMAND = 60800;

// Settings of the service (read once per process).
// server.ini [system] EnableVistrelQueryForSeparateArchiveDB, "True" (any
// case) for 1.
int GetEnableVistrelQueryForSeparateArchiveDB();
// server.ini [System] MaxPageWaitSeconds: the longest a page request may
// wait, whatever time-out the client asks for; default 300.
ULONG GetMaxPageWaitSeconds();

// Allow-lists.
// True for an id marked client-runnable in db/query.
bool IsClientRunnableQuery(ULONG ulQueryID);
// True for a table a record-set update may write / a procedure a client may
// call (table dbprocallow, read once per process; names of the server's own
// tables never). The name is compared without regard to case.
bool IsAllowedRecordSetTable(const char* pszTable);
bool IsAllowedStoredProc(const char* pszProc);

// The central executor: a catalogue query (ulSQLID not 0) or a given
// statement, on the default database or a pipe; with the archive flag and a
// pipe the statement is generated on the default database and run on the
// pipe. Result file name (kind 1 with type 82 or 88) into szFileName
// (QZ_TEMP_NAME_SIZE bytes, "" when none).
std::uint32_t execDBProcSvr(const char* lpszUserID, ULONG ulSQLID, const char* szOptSqlStmt, const char* lpszParam,
                            bool bCheckReservedWord, bool bCheckRowCount, ULONG ulRecordSetType,
                            const char* lpszRecordSetInfo, const char* lpszColumnInfo, ULONG* lpulCommandType,
                            ULONG* lpulRecordsAffected, char* lpszFileName, ULONG ulIsArchive,
                            const char* lpszPipeName);
std::uint32_t DBProcSvr(char* lpszSessionKey, const char* lpszUserID, const char* lpszClientIP, ULONG ulSQLID,
                        const char* szOptSqlStmt, const char* lpszParam, bool bCheckReservedWord,
                        bool bCheckRowCount, ULONG ulRecordSetType, const char* lpszRecordSetInfo,
                        const char* lpszColumnInfo, ULONG* lpulCommandType, ULONG* lpulRecordsAffected,
                        char* lpszFileName, ULONG ulIsArchive, const char* lpszPipeName);
// Query by id for a client: ids not client-runnable get
// QZ_UNAUTHORIZED_ACCESS; a target server other than this one is
// forwarded.
std::uint32_t DBProcSvrGeneral(const char* szInputServerID, const char* pszMyServerID, char* szSessionKey,
                               const char* szUserID, const char* lpszIPAddr, ULONG ulSQLID, const char* szParamValue,
                               bool bCheckReservedWord, ULONG ulRecordSetType, const char* szRecordSetInfo,
                               const char* pszColumnInfo, ULONG ulIsArchive, ULONG* pulCommandKind,
                               ULONG* pulRecordsAffected, char* szFileName);

// A process search (filter kind 10) for 60754: the statement of the run
// path (search_run.h), saved as the result file. A filter with a
// user-defined statement fails with 1225.
std::uint32_t DBProcProcessSearch(char* szSessionKey, const char* szUserID, const char* lpszIPAddr,
                                  const char* pszFilterXML, ULONG ulRecordSetType, const char* szRecordSetInfo,
                                  ULONG* pulCommandKind, ULONG* pulRecordsAffected, char* szFileName);

// Definition and global-variable lists (filter kinds 50 and 80): the
// builder's typed parts made into the statement by the list run path
// (list_run.h), on a session of the default database. Text parts are the
// builder's own SQL; every value of the client stays a bound value. The id
// chosen must be one a client may run, or one that only these builders
// choose (IsBuilderOnlyQuery). *pulQueryID gets the id, *pColumns the
// COLUMNS of the filter. 0; 1240 for another kind or no id chosen; 2520;
// the builder's and the run path's codes.
std::uint32_t MakeDBProcListStatement(const char* szUserID, const char* pszMyServerID, ULONG ulKind,
                                      const char* pszFilterXML, QZSearchStatement* pStatement, ULONG* pulQueryID,
                                      std::string* pColumns);
// The COLUMNS of a filter (names joined by ',' or ';', each perhaps with its
// table alias, "a.name, b.value") as the column info of an XML result:
// the bare names joined by ';' ("name;value"), the names the result's
// fields carry. Empty pieces are left out.
std::string ColumnsAsColumnInfo(const std::string& columns);
// True for the kinds MakeDBProcListStatement builds.
bool IsDBProcListKind(ULONG ulKind);
// True for an id no client may name itself that a list builder chooses for
// a member with the member's rights applied (1175, whose rows carry the
// values of the folders the member may read).
bool IsBuilderOnlyQuery(ULONG ulQueryID);
// 60754 for kinds 50 and 80: the statement of MakeDBProcListStatement run
// and saved as the result file (as DBProcProcessSearch).
std::uint32_t DBProcListQuery(char* szSessionKey, const char* szUserID, const char* lpszIPAddr,
                              const char* pszMyServerID, ULONG ulKind, const char* pszFilterXML,
                              ULONG ulRecordSetType, const char* szRecordSetInfo, ULONG* pulCommandKind,
                              ULONG* pulRecordsAffected, char* szFileName);

// Rows with "rlvntdataseq" 0 get numbers after the largest one, in row
// order. Always 0.
std::uint32_t FillRlvntDataSeqForArrayItem(CDRecordSet* pRS);

// The parent department list of the user ([System] KeepParentInfo "Old").
std::uint32_t DBExecSP(char* lpszSessionKey, const char* lpszUserID, const char* lpszClientIP,
                       const char* lpszDeptID);

// Stored procedure from a data file, on a pipe (null: default database);
// the output data file into lpszOutFile. Rolled back on any failure.
std::uint32_t DBProcStoredProc(char* lpszSessionKey, const char* lpszUserID, const char* lpszClientIP,
                               const char* lpszInFile, char* lpszOutFile, const char* lpszPipeName);
// Record-set update of an allowed table; rolled back on any failure.
std::uint32_t DBProcRecordSet(char* lpszSessionKey, const char* lpszUserID, const char* lpszClientIP,
                              const char* lpszRSFile, const char* lpszTableName);
std::uint32_t DBTestOleDBConnection(char* lpszSessionKey, const char* lpszUserID, const char* lpszClientIP,
                                    const char* lpszPipeName);
std::uint32_t DBDeleteQueueErrLog(char* lpszSessionKey, const char* lpszUserID, const char* lpszClientIP,
                                  const char* lpszRSFile);

// Paged results (dbproc_page.cc). Client SQL (bReadOnlyClientSQL) runs
// read-only under the search role seeing the rows of searchScope
// (QZSearchStatement::scope); without a scope it sees none.
// The count statement of a statement: "select count(*) from (<stmt>) qzcount".
std::string MakeCountStatement(const std::string& stmt);
std::uint32_t DBProcSvrSetPagination(char* lpszSessionKey, const char* lpszUserID, const char* lpszClientIP,
                                     ULONG ulIsForTotalCount, ULONG ulMaxRowCount, bool bCheckRowCount,
                                     bool bCheckReservedWord, bool bReadOnlyClientSQL, ULONG ulIsArchive,
                                     char fLocation, PAGINATIONINFO* pPageInfo, ULONG* pulTotalRecordCnt,
                                     const std::string& searchScope = std::string());
// The page set of a paged result belongs to the session that made it: its
// handle ends in 128 random bits and "<handle>.own" holds a digest of the
// session. A page of a paged result; *pPageInfo gets the counts also on
// 1300. The handle of another session's page set is answered 1001, as one
// nobody made.
std::uint32_t DBProcSvrGetPagination(char* lpszSessionKey, const char* lpszUserID, const char* lpszClientIP,
                                     PAGINATIONINFO* pPageInfo);
// 0 when the handle names page files of this service in the server
// temporary directory, else QZ_CANNOT_OPEN_FILE.
std::uint32_t CheckPageHandle(const char* pszHandle);

// Portal statement (60810): the client's one SELECT, read-only under the
// search role, on the instance database, the archive database or both
// ("Status=Both", "Status=Archive" in the etc info), merged by its order-by
// columns and written as an XML result (szResultFileName,
// QZ_TEMP_NAME_SIZE bytes). "$$MemberID" in the parameters is the user.
std::uint32_t execDBProcProcessVistrelSQL(char* szSessionKey, const char* szUserID, const char* szClientIP,
                                          const char* szRecordSetInfo, const char* szSQLStmt,
                                          const char* szSQLParams, const char* szColumnInfo, const char* szEtcInfo,
                                          char* szResultFileName);

// The instance rows and the archive rows of one statement (either may be
// null) merged into *pMerged, a record set of shape's structure, ordered by
// what follows the statement's "order by". 0, or the failing step's code
// (logged at the caller's file and line).
std::uint32_t MergeArchiveRows(CDRecordSet* shape, CDRecordSet* inst, CDRecordSet* arch, const std::string& sql,
                               std::unique_ptr<CDRecordSet>* pMerged,
                               std::source_location at = std::source_location::current());

// Runs the entries of a multiple-query request (MULTISQL of
// common/runtime/qzrecords.h; client-runnable ids only; their texts belong
// to the caller, a null text reads as empty); every entry's result file
// into its szFileName. The first failure fails the request.
std::uint32_t DBProcMultiSQL(char* lpszSessionKey, const char* lpszUserID, const char* lpszClientIP,
                             const char* lpszMyServerID, std::vector<MULTISQL>* pEntries);

// Forwarding (5.114 of the design): the query runs on the server that owns
// its data, reached by a SOAP "engineSendDumpFile" carrying command 60800;
// outputs as execDBProcSvr. The server-id columns of known queries are set
// to the owning server's id as this server knows it.
std::uint32_t DBProcSvrByWireTransfer(char* lpszSessionKey, const char* lpszUserID, const char* lpszClientIP,
                                      const char* szRemoteServerID, ULONG ulSQLID, const char* lpszParam,
                                      bool bCheckReservedWord, ULONG ulRecordSetType, const char* lpszRecordSetInfo,
                                      const char* lpszColumnInfo, ULONG ulIsArchive, ULONG* lpulCommandType,
                                      ULONG* lpulRecordsAffected, char* lpszFileName);
// The owning side's rewrite of a forwarded parameter text: the server-id
// places of the query become this server's id. 0, or 1225 for query 1048
// without two separators. *pbReservedWord is switched on for 50119.
std::uint32_t RewriteForwardedParam(ULONG ulSQLID, const char* pszMyServerID, std::string* pParam,
                                    bool* pbReservedWord);
