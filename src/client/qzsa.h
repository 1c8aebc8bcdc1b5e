/* The client library's command entries: one function per server command of
 * the login service (object code 10), the DB-procedure service (60), the
 * queue service's error log (40100) and the forwarded dump file. Each makes
 * one request from its row of the command table (client/sa_command.h),
 * connects to the address and port it is given (a failed connect is
 * returned and nothing is sent), and copies outputs into the caller's
 * arguments when the result is 0 or one of the acknowledgements listed for
 * it; otherwise it returns the result and copies nothing.
 *
 * Caller buffers: session-information texts SA_SESSION_TEXT_SIZE bytes,
 * member and login ids SA_ID_SIZE, file paths SA_PATH_SIZE, query handles
 * SA_HANDLE_SIZE. A value that does not fit is 1105 (QZ_NET_DATA_TOO_LONG),
 * never a cut value. Byte and array outputs are new buffers (VyMalloc) that
 * the caller frees with VyFree; received files handed back belong to the
 * caller, every other received file is deleted before the entry returns. */
#ifndef QZ_CLIENT_QZSA_H
#define QZ_CLIENT_QZSA_H

#include <stdint.h>

#include "client/sa_records.h"

#define SA_SESSION_TEXT_SIZE 1024
#define SA_ID_SIZE 11
#define SA_PATH_SIZE 260
#define SA_HANDLE_SIZE 256

#ifdef __cplusplus
extern "C" {
#endif

/* Logins. On 0: the session text, the member id, the result file; on 3108
 * and 3112 (password expired / to be changed): member id and result file,
 * the session text untouched; on 3104 (a session elsewhere, no force): the
 * server's text into the result-file argument. Received settings files are
 * installed at their client location (SALogin, SALoginSSO: user and
 * system; the web logins: the user's). */
uint32_t SALogin(const char* pszAddress, unsigned long ulPort, const char* pszLoginID, const char* pszPassword,
                 unsigned long ulMode, unsigned long ulRecordSetType, const char* pszRecordSetInfo,
                 char* pszSessionInfo, char* pszMemberID, char* pszResultFile);
uint32_t SALoginSSO(const char* pszAddress, unsigned long ulPort, const char* pszBrowserAddress,
                    const char* pszCategory, const char* pszPublicKey, unsigned long ulMode,
                    const char* pszRecordSetInfo, char* pszSessionInfo, char* pszMemberID, char* pszResultFile);
uint32_t SALoginWeb(const char* pszAddress, unsigned long ulPort, const char* pszBrowserAddress,
                    const char* pszLoginID, const char* pszPassword, unsigned long ulMode,
                    unsigned long ulRecordSetType, const char* pszRecordSetInfo, char* pszSessionInfo,
                    char* pszMemberID, char* pszResultFile);
/* As SALoginWeb; installs the user and system settings files that were
 * received (a file the server did not send leaves the installed one alone)
 * and hands back their installed paths ("" for one not received) instead
 * of the result file. On 3104 the server's text goes to pszUserIni. */
uint32_t SALoginWeb2(const char* pszAddress, unsigned long ulPort, const char* pszBrowserAddress,
                     const char* pszLoginID, const char* pszPassword, unsigned long ulMode,
                     unsigned long ulRecordSetType, const char* pszRecordSetInfo, char* pszSessionInfo,
                     char* pszMemberID, char* pszUserIni, char* pszSysIni);
uint32_t SALoginWebDevice(const char* pszAddress, unsigned long ulPort, const char* pszBrowserAddress,
                          const char* pszLoginID, const char* pszPassword, const char* pszDevice,
                          unsigned long ulMode, unsigned long ulRecordSetType, const char* pszRecordSetInfo,
                          char* pszSessionInfo, char* pszMemberID, char* pszResultFile);
/* On 0 the session text comes as bytes: a new buffer with their count, the
 * length the server gave, member id and result file; 3114 when the server
 * answered 0 without session bytes. */
uint32_t SAGetKerberosSSOSessionXML(const char* pszAddress, unsigned long ulPort, const char* pszBrowserAddress,
                                    const char* pszPrincipal, unsigned long ulMode, unsigned long ulRecordSetType,
                                    const char* pszRecordSetInfo, char** ppSessionBytes, unsigned long* pulCount,
                                    unsigned long* pulLength, char* pszMemberID, char* pszResultFile);
/* Sends the user's local settings file (type 5070) when it exists. */
uint32_t SALogout(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID);
uint32_t SACheckPassword(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                         const char* pszUserID, const char* pszPassword);
/* Goes to the address and port given; to the last server any request of
 * the process reached only when given none (no address, port 0). */
uint32_t SAChangePassword(const char* pszAddress, unsigned long ulPort, const char* pszLoginID,
                          const char* pszOldPassword, const char* pszNewPassword);
/* On 0 and 3103: the session text (empty on 3103) and the login id. */
uint32_t SALoginByWebService(const char* pszAddress, unsigned long ulPort, const char* pszCategory,
                             const char* pszEmployeeNo, char* pszSessionInfo, char* pszLoginID);
uint32_t SACheckShutdownProcess(const char* pszAddress, unsigned long ulPort);
uint32_t SAGetKerberosSSOTicket(const char* pszAddress, unsigned long ulPort, const char* pszPrincipal,
                                char** ppTicket, unsigned long* pulLength);
/* Web files: paths in entries of SA_PATH_ENTRY bytes. The getters hand
 * back the count and, when it is above 0, two new arrays of count entries:
 * relative paths and received files ("" for a file the server lacks). */
uint32_t SAGetAllWebFiles(const char* pszAddress, unsigned long ulPort, unsigned long ulVersion,
                          unsigned long* pulNewVersion, unsigned long* pulCount, char** ppPaths, char** ppFiles);
uint32_t SAAddWebFiles(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                       const char* pszUserID, unsigned long ulCount, const char* pszPaths, const char* pszFiles,
                       int bCompress);
uint32_t SADelWebFiles(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                       const char* pszUserID, unsigned long ulCount, const char* pszPaths);
uint32_t SAGetWebFiles(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                       const char* pszUserID, unsigned long ulEntries, const char* pszEntries,
                       unsigned long* pulCount, char** ppPaths, char** ppFiles);

/* Queue error log and DB-procedure service. */
uint32_t SAErrorLogProcess(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                           const char* pszUserID, const char* pszRecordSetFile);
uint32_t SARecordSetProcess(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                            const char* pszUserID, const char* pszTableName, const char* pszRecordSetFile);
/* The result file only when the statement returned rows. */
uint32_t SAOleDBSqlProcess(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                           const char* pszUserID, const char* pszSQL, const char* pszPipeName,
                           unsigned long ulRecordSetType, const char* pszRecordSetInfo, unsigned long* pulAffected,
                           char* pszResultFile);
uint32_t SAOleDBStoredProcess(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                              const char* pszUserID, const char* pszPipeName, const char* pszInputFile,
                              char* pszOutputFile);
uint32_t SATestOleDBConnection(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                               const char* pszUserID, const char* pszPipeName);
uint32_t SADeleteQueueErrorLog(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                               const char* pszUserID, const char* pszRecordSetFile);
/* bCountOnly: only the total record count (into *pulRecords); otherwise
 * the first page: handle, current page, total pages, records on the page
 * and the page's file. */
uint32_t SASvrSqlProcessSetPaginationByFilter(const char* pszAddress, unsigned long ulPort,
                                              const char* pszSessionKey, const char* pszUserID, int bCountOnly,
                                              unsigned long ulFilterKind, const char* pszFilterXML,
                                              unsigned long ulPageSize, unsigned long ulTimeOut,
                                              unsigned long ulRecordSetType, const char* pszRecordSetInfo,
                                              char* pszHandle, unsigned long* pulCurrentPage,
                                              unsigned long* pulTotalPages, unsigned long* pulRecords,
                                              char* pszPageFile);
uint32_t SASvrSqlProcessGetPagination(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                      const char* pszUserID, const char* pszHandle, unsigned long ulPage,
                                      unsigned long ulTimeOut, unsigned long* pulCurrentPage,
                                      unsigned long* pulTotalPages, unsigned long* pulRecords, char* pszPageFile);
uint32_t SAGetSurrogaters(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                          const char* pszUserID, char* pszResultFile);
uint32_t SASvrSqlProcess(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                         const char* pszUserID, const char* pszTargetServerID, unsigned long ulQueryID,
                         const char* pszParam, const char* pszColumnInfo, unsigned long ulRecordSetType,
                         const char* pszRecordSetInfo, int bIsArchive, unsigned long* pulAffected,
                         char* pszResultFile);
uint32_t SASvrSqlProcessByFilter(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                 const char* pszUserID, unsigned long ulFilterKind, const char* pszFilterXML,
                                 unsigned long ulRecordSetType, const char* pszRecordSetInfo,
                                 unsigned long* pulAffected, char* pszResultFile);
/* Each query's column text goes as its length and, when not empty, the
 * text; the i-th result file's path goes into the i-th szFileName. */
uint32_t SADBProcMultiSQL(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                          const char* pszUserID, unsigned long ulCount, MULTISQL* pQueries);
uint32_t SAProcessVistrelSQL(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                             const char* pszUserID, const char* pszRecordSetInfo, const char* pszSQL,
                             const char* pszParams, const char* pszColumnInfo, const char* pszOther,
                             int bRecvUncompress, char* pszResultFile);
/* A forwarded request's dump file under the command code the caller gives;
 * on 0 the answer dump file's path. */
uint32_t SASOAPSendDumpFile(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                            const char* pszUserID, const char* pszServerID, unsigned long ulCommandID,
                            const char* pszDumpFileName, char* pszResultFileName);

#ifdef __cplusplus
}
#endif

#endif
