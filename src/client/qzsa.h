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

/* The entries take no buffer length, so these sizes are the whole agreement between caller and
   library: a text is measured against the constant, not against the caller's real array. Raising
   one means rebuilding the callers together with the library, or a caller compiled with the old
   value has its shorter array overrun. Here 1024 bytes hold 1023 characters and the terminator. */
#define SA_SESSION_TEXT_SIZE 1024
/* Ten characters and the terminator. A server id such as QZSVR00001 has ten characters and just
   fills the 11 bytes; an eleventh character gives 1105 and leaves the caller's buffer as it was. */
#define SA_ID_SIZE 11
/* Size of a buffer that receives one path. It is separate from SA_PATH_ENTRY, the slot width of
   the path lists that hold several paths in one block, so a list must not be walked in steps of
   260. */
#define SA_PATH_SIZE 260
/* For the handle of the SASvrSqlProcess pagination pair. The work-item query has its own, larger
   SA_WITEM_HANDLE_SIZE; a buffer declared with this constant is 4 bytes short there (256 against
   260). */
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
/* Takes neither a login id nor a password, so pszMemberID is where the caller learns which member
   was logged in. There is also no record-set type, unlike in SALogin. Test the result before using
   pszResultFile: on 3104 it holds the server's text, and opening or deleting it as a path would be
   wrong. */
uint32_t SALoginSSO(const char* pszAddress, unsigned long ulPort, const char* pszBrowserAddress,
                    const char* pszCategory, const char* pszPublicKey, unsigned long ulMode,
                    const char* pszRecordSetInfo, char* pszSessionInfo, char* pszMemberID, char* pszResultFile);
/* The connection goes to pszAddress and ulPort; pszBrowserAddress is a further text beside them.
   It stands next to the login id and the password, three texts of one type, so the compiler does
   not notice when two of them change places. */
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
/* The argument list of SALoginWeb with pszDevice put in between the password and the mode. Because
   the entries have C linkage there is no overloading, which is why each variant of the login needs
   a name of its own. */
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
/* There is no output argument: the return value is the whole answer. A failed connect comes back
   through the same value, so a result other than 0 does not by itself mean that the password was
   wrong; the caller has to look at the code. */
uint32_t SACheckPassword(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                         const char* pszUserID, const char* pszPassword);
/* Goes to the address and port given; to the last server any request of
 * the process reached only when given none (no address, port 0). */
uint32_t SAChangePassword(const char* pszAddress, unsigned long ulPort, const char* pszLoginID,
                          const char* pszOldPassword, const char* pszNewPassword);
/* On 0 and 3103: the session text (empty on 3103) and the login id. */
uint32_t SALoginByWebService(const char* pszAddress, unsigned long ulPort, const char* pszCategory,
                             const char* pszEmployeeNo, char* pszSessionInfo, char* pszLoginID);
/* Needs neither a session key nor a user id, so it can be called before any login. The answer is
   the return value, which also carries a failed connect; a caller that waits for the server has to
   tell these codes apart. */
uint32_t SACheckShutdownProcess(const char* pszAddress, unsigned long ulPort);
/* The ticket is handed back as a buffer with its length. Work with *pulLength and not with a
   search for a terminator, since a byte buffer may contain zeros. On a failure neither output is
   written, so set the pointer to null beforehand and pass the buffer to VyFree once after a
   success. */
uint32_t SAGetKerberosSSOTicket(const char* pszAddress, unsigned long ulPort, const char* pszPrincipal,
                                char** ppTicket, unsigned long* pulLength);
/* Web files: paths in entries of SA_PATH_ENTRY bytes. The getters hand
 * back the count and, when it is above 0, two new arrays of count entries:
 * relative paths and received files ("" for a file the server lacks). */
uint32_t SAGetAllWebFiles(const char* pszAddress, unsigned long ulPort, unsigned long ulVersion,
                          unsigned long* pulNewVersion, unsigned long* pulCount, char** ppPaths, char** ppFiles);
/* pszPaths and pszFiles are two parallel blocks governed by the one ulCount: entry i begins at i *
   SA_PATH_ENTRY in both, and the i-th path belongs to the i-th file. They are flat blocks of
   characters, not arrays of pointers. With a count of 3 each block must be 3 * SA_PATH_ENTRY bytes
   long, even when the texts in it are short. */
uint32_t SAAddWebFiles(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                       const char* pszUserID, unsigned long ulCount, const char* pszPaths, const char* pszFiles,
                       int bCompress);
/* Names the files by the same fixed-width entries as SAAddWebFiles, without the second block of
   local files. There is no list of what was deleted, so a caller has just the one result for the
   whole set. */
uint32_t SADelWebFiles(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                       const char* pszUserID, unsigned long ulCount, const char* pszPaths);
/* ulEntries counts the entries sent and *pulCount the entries received; walk the two new arrays by
   *pulCount. When it is 0 no arrays are made, so start both pointers as null. Otherwise each of
   them is a buffer of its own and needs its own VyFree, and an empty file entry has to be skipped
   before a file is opened. */
uint32_t SAGetWebFiles(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                       const char* pszUserID, unsigned long ulEntries, const char* pszEntries,
                       unsigned long* pulCount, char** ppPaths, char** ppFiles);

/* Queue error log and DB-procedure service. */
uint32_t SAErrorLogProcess(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                           const char* pszUserID, const char* pszRecordSetFile);
/* pszRecordSetFile is an input, the path of a local file, and nothing but the result comes back.
   The table is named by a separate argument, so the file and pszTableName have to be chosen to
   match by the caller. */
uint32_t SARecordSetProcess(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                            const char* pszUserID, const char* pszTableName, const char* pszRecordSetFile);
/* The result file only when the statement returned rows. */
uint32_t SAOleDBSqlProcess(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                           const char* pszUserID, const char* pszSQL, const char* pszPipeName,
                           unsigned long ulRecordSetType, const char* pszRecordSetInfo, unsigned long* pulAffected,
                           char* pszResultFile);
/* pszInputFile is a path the caller supplies, pszOutputFile a buffer of SA_PATH_SIZE that receives
   one: a name written into it beforehand does not choose where the file goes. The received file
   then belongs to the caller, who has to delete it. Unlike SAOleDBSqlProcess there is no count of
   affected rows. */
uint32_t SAOleDBStoredProcess(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                              const char* pszUserID, const char* pszPipeName, const char* pszInputFile,
                              char* pszOutputFile);
/* Takes the same pszPipeName as SAOleDBSqlProcess and SAOleDBStoredProcess, so a name can be tried
   without sending a statement. The outcome is the return value, in which a failed connect to the
   address given also appears. */
uint32_t SATestOleDBConnection(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                               const char* pszUserID, const char* pszPipeName);
/* Has exactly the argument list of SAErrorLogProcess, so a call to the wrong one of the two
   compiles and links. The entries concerned are described by the record-set file, not by an
   argument. */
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
/* Fetches a further page of a query opened by SASvrSqlProcessSetPaginationByFilter; pszHandle is
   the handle that call wrote. A first call with bCountOnly set gives just the total and therefore
   no handle to continue with. If the first call reports 3 total pages, two calls of this entry
   complete the list. Each call hands over a page file of its own, which the caller deletes. */
uint32_t SASvrSqlProcessGetPagination(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                      const char* pszUserID, const char* pszHandle, unsigned long ulPage,
                                      unsigned long ulTimeOut, unsigned long* pulCurrentPage,
                                      unsigned long* pulTotalPages, unsigned long* pulRecords, char* pszPageFile);
/* Takes no filter and no record-set type, so a caller can vary just the session and the user id.
   The list arrives as a file whose path is copied into an SA_PATH_SIZE buffer and which the caller
   must delete. */
uint32_t SAGetSurrogaters(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                          const char* pszUserID, char* pszResultFile);
/* The statement is chosen by its number, ulQueryID, with its values in pszParam; no SQL text is
   passed. The number therefore has to mean the same query to the caller and to the server.
   bIsArchive is an int placed after the record-set texts, and pulAffected comes before the result
   file. */
uint32_t SASvrSqlProcess(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                         const char* pszUserID, const char* pszTargetServerID, unsigned long ulQueryID,
                         const char* pszParam, const char* pszColumnInfo, unsigned long ulRecordSetType,
                         const char* pszRecordSetInfo, int bIsArchive, unsigned long* pulAffected,
                         char* pszResultFile);
/* Selects by a filter kind and a filter text where SASvrSqlProcess takes a query number, and has
   no archive flag. The answer is one file. For a result that should be read in parts, the
   pagination pair takes the same kind and filter and adds a page size. */
uint32_t SASvrSqlProcessByFilter(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                 const char* pszUserID, unsigned long ulFilterKind, const char* pszFilterXML,
                                 unsigned long ulRecordSetType, const char* pszRecordSetInfo,
                                 unsigned long* pulAffected, char* pszResultFile);
/* Each query's column text goes as its length and, when not empty, the
 * text; the i-th result file's path goes into the i-th szFileName. */
uint32_t SADBProcMultiSQL(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                          const char* pszUserID, unsigned long ulCount, MULTISQL* pQueries);
/* Five texts of one type follow each other here, and pszRecordSetInfo comes first, before the SQL,
   where other entries put it last. A call modelled on SAOleDBSqlProcess would compile with the
   arguments shifted. There is also no record-set type and no count of affected rows. */
uint32_t SAProcessVistrelSQL(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                             const char* pszUserID, const char* pszRecordSetInfo, const char* pszSQL,
                             const char* pszParams, const char* pszColumnInfo, const char* pszOther,
                             int bRecvUncompress, char* pszResultFile);
/* A forwarded request's dump file under the command code the caller gives;
 * on 0 the answer dump file's path. */
uint32_t SASOAPSendDumpFile(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                            const char* pszUserID, const char* pszServerID, unsigned long ulCommandID,
                            const char* pszDumpFileName, char* pszResultFileName);


/* The folder service (object code 55) and the engine service (96): one
 * entry per command, its items in the order of the command and its outputs
 * copied on 0 (some also on a named acknowledgement, or whatever the
 * acknowledgement: see the rows in client/sa_catalogue_rows.inc). A file
 * the command requires and the caller does not give, a counted input that
 * disagrees with its array, a 256-byte slot not ended within it and a null
 * output pointer are 19000 before anything is connected. Server id
 * arguments that the command does not carry are accepted and not sent.
 * Texts: ids SA_ID_SIZE, paths SA_PATH_SIZE (1105 when they do not fit),
 * the server time SA_TIME_SIZE, the work-item query handle
 * SA_WITEM_HANDLE_SIZE, document addresses SA_VALUE_SIZE (cut to the
 * buffer), relevant-data values SA_VALUE_SIZE (1105 when they do not
 * fit, never cut). Arrays and new texts come from
 * VyMalloc; a count of 0 leaves the caller's pointer alone.
 * SADownloadWitemAppData, SADownloadProcInstance, SADownloadProcDef: a
 * second received file lands beside the first under the same name with the
 * second extension. SACheckOutLDAP: 4030 when the settings are held by a
 * member other than pszUserID (the holder is copied). SADownloadTerminology:
 * the locales as a new text, the files' paths in a new buffer of count
 * SA_PATH_ENTRY-byte slots (null for count 0). SAGetOrgInfo sends the cached
 * organisation version and keeps the returned one. SADownloadSystemIni,
 * SAIsFeatureEnabled, SAIsObjectPublished and SADownloadTerminology carry no
 * session block (the system settings come before any login).
 * SAGetUserCustomAttributeDefinition names the record set it asks for
 * "QZUserCustomAttrDefinition" (it has no argument for it).
 * SAGetWorkitemInfoEx writes a line on standard output when it fails: the
 * server address and port and the code, never the session key. */
#define SA_TIME_SIZE 20
/* Belongs to pszQueryHandle of SAGetWorkitemsSetPaginationByFilter. A buffer of this size would
   also be large enough for a handle of the SASvrSqlProcess pair, but not the other way round. */
#define SA_WITEM_HANDLE_SIZE 260
/* Room for 6000 characters and the terminator. The two uses differ when a value is longer: a
   relevant-data value of 6001 characters gives 1105 and is not copied, while a document address of
   that length comes back shortened together with a successful result. */
#define SA_VALUE_SIZE 6001
/* What ulParam1, ulParam2 and pszParam select depends on ulType, so they have to be set together.
   pszExtName is an input, the extension for the received file, and pszFileName the buffer that
   receives its path; const is the one difference between the two declarations. */
uint32_t SADownloadFileByType(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                              const char* pszUserID, int bSendCompress, int bRecvUncompress, unsigned long ulType,
                              const char* pszParam, unsigned long ulParam1, unsigned long ulParam2,
                              const char* pszExtName, char* pszFileName);
/* ulOriginAppID, bEnvironmentType, lVersion and bAuthCheck are four numbers of the same type in a
   row, whatever their prefixes suggest. Exchanging the version and a flag is accepted by the
   compiler and asks the server for something else. */
uint32_t SADownloadApp(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                       int bSendCompress, int bRecvUncompress, const char* pszServerID, unsigned long ulOriginAppID,
                       unsigned long bEnvironmentType, unsigned long lVersion, unsigned long bAuthCheck,
                       const char* pszExtName, char* pszFileName);
/* Can leave two files on disk but hands back one path. If pszFileName comes back as x/a.fom and
   the second extension is .doc, the other file is x/a.doc, and the caller has to form that name
   itself, also when cleaning up. The two output buffers differ in size, 11 bytes for the id and
   260 for the path; exchanging them lets a path overrun the id buffer. */
uint32_t SADownloadWitemAppData(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                const char* pszUserID, int bSendCompress, int bRecvUncompress, const char* pszServerID,
                                unsigned long ulProcID, unsigned long ulWitemSeq, unsigned long ulWitemAppSeq,
                                unsigned long bReadOnly, unsigned long ulCheckOutMode, const char* pszExtName1,
                                const char* pszExtName2, char* pszCheckOutUserID, char* pszFileName);
/* With no session key and no user id in the list, this can be used to fetch the settings that a
   login screen needs. The two flags are independent: one concerns what is sent, the other what is
   received. */
uint32_t SADownloadSystemIni(const char* pszAddress, unsigned long ulPort, int bSendCompress, int bRecvUncompress,
                             char* pszFileName);
/* The order here is file type, record-set text, mode, folder id. SACheckOutOrgs puts its force
   option and department first and the record-set pair last, so arguments cannot be carried over
   from one to the other by position. */
uint32_t SACheckOutFolder(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                          const char* pszUserID, const char* pszServerID, unsigned long ulRSFileType,
                          const char* pszRSInfo, unsigned long ulMode, unsigned long ulFolderID, char* pszRSFile);
uint32_t SACheckOutOrgs(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                        const char* pszServerID, unsigned long ulForceOption, const char* pszDepartmentID,
                        unsigned long ulRecordSetType, const char* pszRecordSetInfo, char* pszRSFile);
/* pszCheckOutUserID takes an id of SA_ID_SIZE bytes. Whether it is also written when the server
   refuses depends on the row of this command in client/sa_catalogue_rows.inc, so set the buffer to
   an empty text first; otherwise old contents could be taken for the name of a holder. */
uint32_t SACheckOutSystemIni(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                             const char* pszUserID, const char* pszServerID, unsigned long ulMode,
                             char* pszCheckOutUserID);
/* *pulAppID is the id given to the new entry and is what SAModifyApp expects later as ulAppID. It
   is written on success, so a caller must not store it after any other result. The three files are
   inputs and stay the caller's. */
uint32_t SAAddApp(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                  const char* pszRSFile, const char* pszFileName, const char* pszMetaDataFile, unsigned long* pulAppID);
/* Takes the id to change as ulAppID and hands one back through pulAppID. Continue with the
   returned value instead of assuming that it equals the one passed in. pulAppID may not be null
   even when the caller has no use for it: a null output pointer is refused with 19000. */
uint32_t SAModifyApp(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                     const char* pszServerID, unsigned long ulAppID, const char* pszRSFile, const char* pszFileName,
                     const char* pszMetaDataFile, unsigned long* pulAppID);
/* SADeleteApp and SARemoveApp are two commands with the same argument list. What they act on is
   described in the record-set file, so nothing in a call shows that the wrong one of the two was
   chosen. */
uint32_t SADeleteApp(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                     const char* pszRSFile);
uint32_t SARemoveApp(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                     const char* pszRSFile);
/* The server may accept a part of the items: with ulItemCount 3 and *pulSuccessItemCount 2, the
   third has to be found by comparing the returned array with pItemIDs. When none succeeded the
   count is 0 and the pointer stays as the caller left it, so it must start as null. Otherwise the
   array is one buffer for one VyFree. */
uint32_t SAMoveApp(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                   unsigned long ulMode, const char* pszFldrSvrID, unsigned long ulFolderID, const VY_PRJOBJ* pItemIDs,
                   unsigned long ulItemCount, VY_PRJOBJ** ppSuccessItemIDs, unsigned long* pulSuccessItemCount);
/* Three local files go in and one received file comes back in pszRSFile. The inputs are told apart
   by position alone, so a manager file given as the member file is still sent as a valid path. */
uint32_t SAUpdateFolders(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                         const char* pszFolderFile, const char* pszMemberFile, const char* pszManagerFile,
                         char* pszRSFile);
/* The inputs of SAUpdateFolders with pszPrtcpFile added before the output. Since that fourth path
   is const and the output is not, calling this entry with the shorter argument list fails to
   compile instead of writing into an input. */
uint32_t SAUpdateProjectFolders(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                const char* pszUserID, const char* pszFolderFile, const char* pszMemberFile,
                                const char* pszManagerFile, const char* pszPrtcpFile, char* pszRSFile);
/* A folder is identified by its server id and its number together; the number alone is not enough
   for the call. *pulAuthority is set on success, so a failed call must not be read as an authority
   of 0. */
uint32_t SAGetUserAuthInFolder(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                               const char* pszUserID, const char* pszFolderServerID, unsigned long ulFolderID,
                               unsigned long* pulAuthority);
/* pFolderIDs points at ulFolderCount records of VY_MIXED_ID. A count that disagrees with the
   array, such as a count above 0 with a null pointer, is refused with 19000 before connecting. The
   answer for the whole set is one file, not an array parallel to the input. */
uint32_t SAGetMultipleUserAuthInFolder(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                       const char* pszUserID, const char* pszServerID, const VY_MIXED_ID* pFolderIDs,
                                       unsigned long ulFolderCount, char* pszAuthXmlFile);
uint32_t SAGetManageAuthority(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                              const char* pszUserID, const char* pszServerID, const char* pszFilterXML,
                              unsigned long ulRecordSetType, const char* pszRecordSetInfo, char* pszRSFile);
/* Five record-set files are told apart by position. The answer is an array of *pulCount
   VY_DUAL_IDSTR records in a new buffer; with a count of 0 there is no buffer and the caller's
   pointer keeps its value. Note that the pointer comes before the count here, while
   SAResetParticipant has the count first. */
uint32_t SAUpdateOrgs(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                      const char* pszDeptsRSFile, const char* pszUsersRSFile, const char* pszAuthGrpPrtcpsRSFile,
                      const char* pszMngMemberListRSFile, const char* pszUsrGrpPrtcpRSFile, unsigned long bCheckOutUser,
                      VY_DUAL_IDSTR** ppDualIDStr, unsigned long* pulCount);
/* pszGroupID receives an id of at most ten characters. SAModifyGroup and SADeleteGroup have no
   argument for it, so a later change has to name the group in its record-set file, with the same
   kind of ulType argument beside it. */
uint32_t SAAddGroup(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                    unsigned long ulType, const char* pszGroupRSFile, const char* pszPrtcpRSFile, char* pszGroupID);
uint32_t SAModifyGroup(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                       unsigned long ulType, const char* pszGroupRSFile, const char* pszPrtcpRSFile);
uint32_t SADeleteGroup(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                       unsigned long ulType, const char* pszGroupRSFile);
/* The result of the check is the return value; there is no flag to read. Code that treats any
   value other than 0 as a duplicate would also report one after a failed connect. */
uint32_t SACheckDuplicateInHierarchy(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                     const char* pszUserID, unsigned long ulCheckType, const char* pszHierarchyID,
                                     const char* pszCheckParam);
/* Takes a record-set type but no record-set text, unlike most of the list entries around it. An
   argument list copied from SAGetManageAuthority therefore has one text too many and does not
   compile. */
uint32_t SAGetGroups(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                     const char* pszFilterXML, unsigned long ulRecordSetType, char* pszRSFile);
uint32_t SAUpdateUserGroupHierarchy(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                    const char* pszUserID, const char* pszServerID,
                                    const char* pszUserGroupHierarchyRSFile, const char* pszAuthGroupPrtcpRSFile,
                                    const char* pszManagerRSFile);
/* The source is given as a member id and a member name side by side, both plain texts. An id is
   limited to ten characters elsewhere in this interface, a name is not, so exchanging them may
   fail far from the call. */
uint32_t SACopyUserGroupHierarchy(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                  const char* pszUserID, const char* pszServerID, const char* pszMemberID,
                                  const char* pszMemberName);
uint32_t SAUpdateUserGroup(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                           const char* pszUserID, const char* pszServerID, const char* pszUserGroupRSFile,
                           const char* pszUserGroupPrtcpRSFile, const char* pszAuthGroupPrtcpRSFile,
                           const char* pszManagerRSFile);
/* ulGroupType, ulCheckOutMode and ulRSFileType are three numbers in a row without a check by the
   compiler. pszRSFile is the output here, although the same name stands for an input in many
   update entries; the missing const shows which it is. */
uint32_t SACheckOutUserGroup(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                             const char* pszUserID, const char* pszServerID, const char* pszCheckOutNodeID,
                             unsigned long ulGroupType, unsigned long ulCheckOutMode, unsigned long ulRSFileType,
                             const char* pszRecordSetInfo, char* pszRSFile);
/* As with SAUpdateOrgs, the ids come back as *pulCount VY_DUAL_IDSTR records in one new buffer.
   Give both output pointers even if the ids are not wanted, because a null one is 19000 and the
   update is then not sent at all. */
uint32_t SAUpdateJobTitle(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                          const char* pszUserID, const char* pszRSFile, VY_DUAL_IDSTR** ppDualIDStr,
                          unsigned long* pulCount);
/* Answers through the return value. A caller that deletes on the strength of this check still has
   to handle a refusal of the deletion, since the two are separate requests and the data can change
   in between. */
uint32_t SACheckDeleteJobTitle(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                               const char* pszUserID, const char* pszJobTitleID);
uint32_t SAUpdateMembers(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                         const char* pszRSFile);
/* pszFileName is the path of a local file to send, so it can be longer than ten characters but
   must exist for the caller. Login entries install a received copy of the same kind of settings at
   the client location; this is the opposite direction. */
uint32_t SAUploadSystemIniFile(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                               const char* pszUserID, const char* pszFileName);
/* The path is given by the caller. SALogout sends a user's settings file too, but has no path
   argument and looks for the local file itself, so a changed file outside that location is sent by
   this entry and not by a logout. */
uint32_t SAUploadUserIniFile(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                             const char* pszUserID, const char* szINIFilePath);
/* *pulSignID is the number under which the file is kept, and the modify, delete and download
   entries below ask for it together with a server id. Store it only after a result of 0. */
uint32_t SAAddUserSignFile(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                           const char* pszUserID, const char* pszRSFile, const char* pszSignFile,
                           unsigned long* pulSignID);
/* Takes the server id and the number first and the two files after them, while SAAddUserSignFile
   starts with the files. pszRSFile describes the entry and pszSignFile is the file itself; both
   are paths, so the order has to be kept by hand. */
uint32_t SAModifyUserSignFile(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                              const char* pszUserID, const char* pszServerID, unsigned long ulSignID,
                              const char* pszRSFile, const char* pszSignFile);
uint32_t SADeleteUserSignFile(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                              const char* pszUserID, const char* pszSignServerID, unsigned long ulSignID);
/* The two compression flags come before the identification of the file, and pszExtName before the
   output. The received file belongs to the caller afterwards, and deleting it does not touch what
   SADeleteUserSignFile removes on the server. */
uint32_t SADownloadUserSignFile(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                const char* pszUserID, int bSendCompress, int bRecvUncompress,
                                const char* pszSignServerID, unsigned long ulSignID, const char* pszExtName,
                                char* pszFileName);
/* The buffer has SA_TIME_SIZE, 20 bytes: 19 characters and the terminator, which is the length of
   a text like 2016/08/05 07:29:21. The time is a text of the server, so it has to be parsed before
   it can be compared with a local clock. */
uint32_t SAGetServerTime(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                         char* pszServerTime);
/* The objects are described by the filter, and the verdict for all of them is the single return
   value. It does not tell which object stood in the way when the filter selects more than one. */
uint32_t SACheckCanBeDeleted(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                             const char* pszUserID, const char* pszFilterXML);
uint32_t SAUpdateServer(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                        const char* pszRSFile);
/* pbUse is an int, not a bool and not an unsigned long; a pointer to a smaller variable would be
   written past its end. It is set on success, so test the result first: an untouched 0 after a
   failed call is not the answer that the feature is off. */
uint32_t SAIsFeatureEnabled(const char* szAddress, unsigned long ulPort, const char* szUserID,
                            const char* szFeatureType, int* pbUse);
/* Carries no session, so the user cannot influence the answer. As in SAIsFeatureEnabled, the
   return value says whether the question was answered and *pbPublished what the answer is; the two
   must not be merged into one test. */
uint32_t SAIsObjectPublished(const char* szAddress, unsigned long ulPort, unsigned long ulObjectType,
                             unsigned long ulObjectID, const char* szObjectName, int* pbPublished);
/* The counts arrive in a record-set file, not as a number: pszRetFileName needs SA_PATH_SIZE
   bytes, and the caller opens the file, reads it and deletes it. */
uint32_t SAGetWorkitemCount(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                            const char* pszUserID, unsigned long ulGetType, unsigned long ulRecordSetType,
                            const char* pszRecordSetInfo, char* pszRetFileName);
/* The filter comes before the record-set type and text. SAGetUserCustomAttributes and
   SAGetCustomAttributes have it after them, and since the filter and the record-set text are both
   const char*, just the number between them guards the order. */
uint32_t SAGetWorkitems(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                        const char* pszFilterXML, unsigned long ulRecordSetType, const char* pszRecordSetInfo,
                        char* pszRSFile);
uint32_t SADeleteLDAPImportHistory(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                   const char* pszUserID, const char* szLDAPImportHistoryRSFile);
/* All six outputs must be given, also when bTotalCount asks for a total, because a null output
   pointer is 19000. The total has its own argument at the very end, apart from
   pulCurrentRecordCount; SASvrSqlProcessSetPaginationByFilter uses one argument for both. The page
   size is a signed long here. The handle buffer needs SA_WITEM_HANDLE_SIZE. */
uint32_t SAGetWorkitemsSetPaginationByFilter(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                             const char* pszUserID, int bTotalCount, const char* pszFilterXML,
                                             long lItemCountInPage, unsigned long ulWaitTime,
                                             unsigned long ulRecordSetType, const char* pszRecordSetInfo,
                                             char* pszQueryHandle, unsigned long* pulCurrentPageCount,
                                             unsigned long* pulTotalPageCount, unsigned long* pulCurrentRecordCount,
                                             char* pszRSFile, unsigned long* pulTotalRecordCount);
/* A document is addressed by three texts, the DM server id, the document id and the version, after
   a server id that looks alike. All four have one type, so check the order when calling this or
   SADownloadDMDocument. */
uint32_t SAGetDMDocumentHistory(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                const char* pszUserID, const char* pszServerID, const char* pszDMSvrID,
                                const char* pszDMDocID, const char* pszDMVer, unsigned long ulRecordSetType,
                                const char* pszRecordSetInfo, char* pszFileName);
uint32_t SADownloadDMDocument(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                              const char* pszUserID, const char* pszServerID, const char* pszDMSvrID,
                              const char* pszDMDocID, const char* pszVer, const char* pszExtName, char* pszFileName);
/* Two outputs of different size stand side by side: pszRetDMServerID holds an id, SA_ID_SIZE
   bytes, and pszRSFile a path, SA_PATH_SIZE bytes. Both are char*, so exchanged arguments compile,
   and a path of normal length would then run over the 11 bytes. */
uint32_t SAGetDMServer(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                       const char* pszServerID, unsigned long ulDMIDType, const char* pszDMServerID,
                       unsigned long ulProcID, unsigned long ulRlvntDataSeq, char* pszRetDMServerID, char* pszRSFile);
uint32_t SAGetDMResultSetFileByFilter(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                      const char* pszUserID, unsigned long ulFilterKind, const char* pszFilterXML,
                                      unsigned long ulRecordSetType, const char* pszRecordSetInfo, char* pszRSFile);
uint32_t SAUpdateExtServers(const char* szAddress, unsigned long ulPort, const char* szSessionKey, const char* szUserID,
                            const char* szSvcType, const char* szRSFile);
/* Two address pairs appear here. szAddress and ulPort say where the request is sent, szServerIP
   and ulServerPort which server is to be tested from there. Likewise two outcomes: the return
   value tells whether the request was carried out, *pulTestResult what the test found, and the
   second means something just when the first is 0. */
uint32_t SATestExtServer(const char* szAddress, unsigned long ulPort, const char* szSessionKey, const char* szUserID,
                         const char* szServerType, const char* szServerURI, const char* szServerIP,
                         unsigned long ulServerPort, const char* szServerUserID, const char* szServerPassword,
                         unsigned long* pulTestResult);
/* The request goes to pszAddress, while pszAdapterIP and ulAdapterPort travel in it as data. An
   adapter that cannot be reached is therefore a matter for the server's answer, whereas a failed
   connect of this client concerns pszAddress. */
uint32_t SAConnectDMServer(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                           const char* pszUserID, const char* pszAdapterIP, unsigned long ulAdapterPort,
                           const char* pszDMUserID, const char* pszDMPassword, char* pszResultFile);
/* The address is cut to SA_VALUE_SIZE without a change of the result. A returned text of 6000
   characters may therefore be incomplete, and the length is the one sign of it that the caller
   has. */
uint32_t SAGetDMDocumentURL(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                            const char* pszUserID, const char* pszDMServerID, const char* pszMetaDataFilePath,
                            char* pszReturnURL);
/* Five texts follow the user id, with the old and the new login information next to each other.
   Exchanging those two is not caught by the compiler and would present the new value as the
   current one. */
uint32_t SAUpdateSSO(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                     const char* pszSvcSvrID, const char* pszLogInID, const char* pszOldLogInInfo,
                     const char* pszNewLogInInfo, const char* pszSSOCategory);
uint32_t SAGetSSOList(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                      const char* pszSSOCategory, unsigned long ulRecordSetType, const char* pszRecordSetInfo,
                      char* pszRSFile);
/* Like SAAddGroup with a third file for folders and without ulType. SAModifyAuthGroup takes the
   same three files in the same order but no id, so the group to change has to be identified by
   their contents. */
uint32_t SAAddAuthGroup(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                        const char* pszGroupRSFile, const char* pszPrtcpRSFile, const char* pszFolderRSFile,
                        char* pszGroupID);
uint32_t SAModifyAuthGroup(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                           const char* pszUserID, const char* pszGroupRSFile, const char* pszPrtcpRSFile,
                           const char* pszFolderRSFile);
/* Has both an input and an output file: pszRSFile is sent, pszCheckOutRSFile receives the path of
   the answer. The record-set type also comes after its text here, the reverse of the usual order. */
uint32_t SACheckOutGroups(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                          const char* pszUserID, unsigned long ulMode, unsigned long ulType, const char* pszRSInfo,
                          unsigned long ulRSFileType, const char* pszRSFile, char* pszCheckOutRSFile);
/* pszUserID takes part in the result, because the holder is compared with it: the same holder
   gives 4030 for one member and not for another. Pass the member who owns the session. After 4030
   pszCheckOutUserID names the holder, so that code has an output worth showing although it is a
   refusal. */
uint32_t SACheckOutLDAP(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                        const char* pszServerID, unsigned long ulMode, char* pszCheckOutUserID);
/* The paths are one block: path i starts at *ppszFullPaths + i * SA_PATH_ENTRY. For a count of 0
   the pointer is set to null, unlike the other array outputs of this group, which leave the
   caller's pointer alone. The locales are a second buffer, so a successful call can need two calls
   of VyFree as well as the deletion of the files. */
uint32_t SADownloadTerminology(const char* pszAddress, unsigned long ulPort, int bRecvUncompress,
                               const char* szLanguageID, char** ppszLocales, char** ppszFullPaths,
                               unsigned long* lpulFileCnt);
uint32_t SASetTerminology(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                          const char* pszUserID, const char* pszServerID, const char* pszLangID,
                          const char* pszRSFilePath);
/* The flag is an unsigned long, while SAIsFeatureEnabled and SAIsObjectPublished use an int. On
   64-bit Linux the two differ in size, 8 bytes against 4, so a pointer must not be cast from one
   kind to the other. */
uint32_t SACheckObjectPresence(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                               const char* pszUserID, const char* pszFilterXML, unsigned long* pulExists);
uint32_t SAUpdateCalendars(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                           const char* pszUserID, const char* pszCalHeadRSFile, const char* pszCalRSFile,
                           const char* pszMemCalRSFile);
uint32_t SADeleteCalendar(const char* szAddress, unsigned long ulPort, const char* szSessionKey, const char* szUserID,
                          const char* szMemberID);
/* Source first, target second. Both are member ids of the same type, so exchanged arguments are
   accepted and the copy goes in the other direction. */
uint32_t SACopyCalendar(const char* szAddress, unsigned long ulPort, const char* szSessionKey, const char* szUserID,
                        const char* szSourceMemberID, const char* szTargetMemberID);
uint32_t SAGetWSDLListFormServer(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                 const char* pszUserID, const char* pszServerID, char* pszFileName);
uint32_t SAGetSupportedEJBContainers(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                     const char* pszUserID, const char* pszServerID, char* pszContainersXML);
uint32_t SAGetEJBMethods(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                         const char* pszServerID, const char* pszServiceID, const char* pszJNDIName,
                         char* pszMethodsXML);
uint32_t SAUpdateUserCustomAttributeTemplate(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                             const char* pszUserID, const char* pszServerID,
                                             const char* pszProcessServerID, const char* pszMTTmpltRSFile,
                                             const char* pszMDataRSFile);
/* Record-set type, record-set text and filter come in this order, with the filter last.
   pszServerID and pszProcessServerID are separate arguments; a server id that the command does not
   carry is accepted and ignored, so a wrong value there may go unnoticed. */
uint32_t SAGetUserCustomAttributeTemplates(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                           const char* pszUserID, const char* pszServerID,
                                           const char* pszProcessServerID, unsigned long ulRecordSetType,
                                           const char* pszRecordSetInfo, const char* pszFilterXML, char* pszResultFile);
uint32_t SAGetUserCustomAttributeDefinition(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                            const char* pszUserID, const char* pszServerID,
                                            const char* pszProcessServerID, unsigned long ulTmpID, char* pszResultFile);
uint32_t SAGetUserCustomAttributes(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                   const char* pszUserID, const char* pszServerID, const char* pszProcessServerID,
                                   unsigned long ulRecordSetType, const char* pszRecordSetInfo,
                                   const char* pszFilterXML, char* pszResultFile);
/* pszDataFileNames is one block with ulDataFileCnt fixed-width names, not a list of pointers. The
   check on slots runs before connecting: in a 256-byte slot a name may have 255 characters, while
   256 characters without a terminator are refused with 19000 and nothing is sent. */
uint32_t SAUpdateCustomAttributeTemplates(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                          const char* pszUserID, const char* pszServerID,
                                          const char* pszProcessServerID, const char* pszMTTmpltRSFile,
                                          const char* pszMDItemRSFile, const char* pszEnumDataRSFile,
                                          const char* pszFldrManagerListRSFile, unsigned long ulDataFileCnt,
                                          const char* pszDataFileNames, char* pszResultFile);
uint32_t SAGetCustomAttributeTemplates(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                       const char* pszUserID, unsigned long ulRecordSetType,
                                       const char* pszRecordSetInfo, const char* pszFilterXML, char* pszResultFile);
/* Asks for one definition by its number. SAGetCustomAttributeDefinitionByFilter below has no
   number and no server ids and uses a filter instead, so it can describe several definitions in
   its single result file. */
uint32_t SAGetCustomAttributeDefinition(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                        const char* pszUserID, const char* pszServerID, const char* pszProcessServerID,
                                        unsigned long ulTmplID, const char* pszRecordSetInfo, char* pszResultFile);
uint32_t SAGetCustomAttributeDefinitionByFilter(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                                const char* pszUserID, unsigned long ulRecordSetType,
                                                const char* pszRecordSetInfo, const char* pszFilter,
                                                char* pszResultFile);
/* pulNewTmplID receives the id of the copy, while ulTmplID keeps naming the original. ulFolderID
   lies between the new name and the output and is a number like ulTmplID, so the two are told
   apart by position. */
uint32_t SACopyCustomAttributeTemplate(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                       const char* pszUserID, const char* pszServerID, const char* pszProcessServerID,
                                       unsigned long ulTmplID, const char* pszTmplName, unsigned long ulFolderID,
                                       unsigned long* pulNewTmplID);
uint32_t SAGetCustomAttributes(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                               const char* pszUserID, unsigned long ulRecordSetType, const char* pszRecordSetInfo,
                               const char* pszFilterXML, char* pszResultFile);
/* Shares its argument list with SAGetCustomAttributes and SAGetCustomAttributeTemplates. The
   record sets they return differ while the calls look the same, so a mistaken name shows up when
   the file is read and not before. */
uint32_t SAGetCustomAttributeEnumData(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                      const char* pszUserID, unsigned long ulRecordSetType,
                                      const char* pszRecordSetInfo, const char* pszFilterXML, char* pszResultFile);
uint32_t SAUpdateProjectPublicationFolder(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                          const char* pszUserID, const char* pszServerID, unsigned long ulProjectID,
                                          const char* pszPublicationFolderXMLFile);
/* Has the same arguments as SAPublishObjects, so one object list file can be checked here and then
   passed on unchanged. Both hand back a file of their own, and a caller that runs both has two to
   delete. */
uint32_t SACheckPublishConstraints(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                   const char* pszUserID, const char* pszServerID, unsigned long ulProjectID,
                                   const char* pszObjectListXMLFile, char* pszRSFile);
uint32_t SAPublishObjects(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                          const char* pszUserID, const char* pszServerID, unsigned long ulProjectID,
                          const char* pszObjectListXMLFile, char* pszRSFile);
uint32_t SAGetPublicationFolders(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                 const char* pszUserID, const char* pszServerID, const char* pszFilterXML,
                                 unsigned long ulRecordSetType, const char* pszRecordSetInfo, char* pszRSFile);
/* Unlike SAGetPublicationFolders this entry has the two compression flags, placed before the
   filter. They are int values, so a number meant for the record-set type would convert to a flag
   without an error. */
uint32_t SAGetFolders(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                      int bSendCompress, int bRecvUncompress, const char* pszFilterXML, unsigned long ulRecordSetType,
                      const char* pszRecordSetInfo, char* pszRSFile);
uint32_t SAUpdateKerberosPreferenc(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                   const char* pszUserID, const char* pszLogInID);
/* Two counts for two blocks: ulFileNameCount belongs to pszVistrelFileNames and ulFileCount to
   pszVistrelFilePaths. They are checked as separate lists, so do not reuse one count for both
   unless the lists are equally long. pszNewID receives the id, SA_ID_SIZE bytes. */
uint32_t SAUpdateVistrel(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                         const char* pszServerID, const char* pszVistrelRSFile, unsigned long ulFileNameCount,
                         const char* pszVistrelFileNames, unsigned long ulFileCount, const char* pszVistrelFilePaths,
                         char* pszNewID);
/* The object is named by a text, pszObjectID, with ulObjectType saying what it is. The special
   entries for definitions, instances and work items take numbers, so a caller coming from there
   has to write the number out as text. */
uint32_t SACheckOutObject(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                          const char* pszUserID, const char* pszServerID, unsigned long ulObjectType,
                          const char* pszObjectID, unsigned long ulCheckOutMode, char* pszCheckOutUserID);
uint32_t SAUpdateSystemUser(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                            const char* pszUserID, const char* pszServerID, const char* pszSUserRSFile);
uint32_t SAGetParentCheckoutXML(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                const char* pszUserID, unsigned long ulType, const char* pszServerID,
                                const char* pszMemberID, unsigned long ulRecordSetType, const char* pszRecordSetInfo,
                                char* pszRSFile);
/* Depends on state kept between calls: the version sent comes from an earlier answer, and this
   answer replaces it. Two calls with equal arguments can therefore send different requests. Code
   that discards the returned file cannot count on the next call to repeat the same content. */
uint32_t SAGetOrgInfo(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                      unsigned long ulFilterKind, const char* pszFilterXML, unsigned long ulRecordSetType,
                      const char* pszRecordSetInfo, unsigned long ulFlag, char* pszRSFile);
uint32_t SASynchronizeLDAP(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                           const char* pszUserID, const char* pszServerID, const char* pszPackageID,
                           const char* pszDNPassword);
uint32_t SADeleteLDAPSupportFiles(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                  const char* pszUserID, const char* pszServerID, const char* pszPackageID);
uint32_t SAGetDBAliases(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                        char* pszRSFile);
/* pszXMLPath is a char**, not a buffer: the path comes as a new text that the caller frees with
   VyFree. That is separate from the file it names, which has to be deleted as well, and before the
   text is freed. pszLDAPIP and ulLDAPPort are data of the request; the connection goes to
   pszAddress. */
uint32_t SAGetLDAPObjects(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                          const char* pszUserID, const char* pszLDAPIP, unsigned long ulLDAPPort,
                          const char* pszLoginID, const char* pszPasswd, const char* pszDN, char** pszXMLPath);
uint32_t SAGetMaxRecordsetSize(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                               const char* pszUserID, unsigned long* pulMaxRecordsetSize);
/* One type, ulParentRecordSetType, but two record-set texts, parent first and child second. They
   have the same C type, and exchanging them turns the nesting of the result round without any
   error from the compiler. */
uint32_t SAProcNestedXML(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                         int bRecvUncompress, unsigned long ulFilterKind, const char* pszFilterXML,
                         unsigned long ulParentRecordSetType, const char* pszParentRecordSetInfo,
                         const char* pszChildRecordSetInfo, char* pszRSFile);
uint32_t SAGetProject(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                      const char* pszFilterXML, unsigned long ulRecordSetType, const char* pszRecordSetInfo,
                      char* pszRSFile);
uint32_t SAAddProject(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                      const char* pszProjectFile, const char* pszMemberFile, const char* pszManagerFile,
                      char* pszRSFile);
/* Takes no member file, unlike SAAddProject, and returns no record set. The manager file thus
   stands where the member file does in the other entry, an easy slip when one call is copied from
   the other. */
uint32_t SAModifyProject(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                         const char* pszProjectFile, const char* pszManagerFile);
uint32_t SADeleteProject(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                         const char* pszProjectFile);
uint32_t SAGetProjectRole(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                          const char* pszUserID, const char* pszFilterXML, unsigned long ulRecordSetType,
                          const char* pszRecordSetInfo, char* pszRSFile);
/* The project is given as a number when a role is added; SAModifyProjectRole has the same four
   files without it. There the role must be identified by the record set alone. */
uint32_t SAAddProjectRole(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                          const char* pszUserID, unsigned long ulProjectID, const char* pszProjectRoleRSFile,
                          const char* pszPrtcpRSFile, const char* pszFolderMemberRSFile,
                          const char* pszFolderManagerRSFile, char* pszRSFile);
uint32_t SAModifyProjectRole(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                             const char* pszUserID, const char* pszProjectRoleRSFile, const char* pszPrtcpRSFile,
                             const char* pszFolderMemberRSFile, const char* pszFolderManagerRSFile);
uint32_t SADeleteProjectRole(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                             const char* pszUserID, const char* pszProjectRoleRSFile);
uint32_t SAImportObjectFromOperationalEnv(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                          const char* pszUserID, unsigned long ulProjectID, const char* pszObjectFile);
/* Takes the path of a file holding the record set. The dispatcher's DF_UpdateFormWSDLData is
   called in the tests with the record set's own text, so a value cannot be passed from one to the
   other unchanged: a text such as <RECORDSET/> given here would be treated as a file name. */
uint32_t SAUpdateFormWSDLData(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                              const char* pszUserID, const char* pszRSFile);
uint32_t SAGetLDAPPreviewResult(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                const char* pszUserID, const char* pszLDAPSvrID, const char* pszBaseDN,
                                const char* pszAttributes, const char* pszUserFilter, unsigned long ulEntryCountLimit,
                                char* pszFilePath);
uint32_t SAGetTabDefinitions(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                             const char* pszUserID, const char* pszFilterXML, char* pszRSFile);
uint32_t SAGetTabParamDefinitions(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                  const char* pszUserID, const char* pszFilterXML, char* pszRSFile);
/* The third of three entries with the same argument list, after the tab definitions and the tab
   parameter definitions. Each takes a filter and returns a file path in an SA_PATH_SIZE buffer. */
uint32_t SAGetProcessTabDefinition(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                   const char* pszUserID, const char* pszFilterXML, char* pszRSFile);
/* The new ids come back as one XML text in a new buffer, not as an array with a count. Free it
   with VyFree; SAUpdateProcessTabDefinition returns none, so the same clean-up does not apply
   there. */
uint32_t SAUpdateTabDefinition(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                               const char* pszUserID, const char* pszTabDefFile, const char* pszTabParamDefFile,
                               char** ppszNewIDXML);
uint32_t SAUpdateProcessTabDefinition(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                      const char* pszUserID, const char* pszProcTabDefFile);
/* ulProcessID, ulWorkitemSequence and ulApplicationSequence together locate one application of one
   work item; there is no activity number among them. The answer is a new text and not a file, so
   there is nothing on disk to delete. */
uint32_t SAGetWorkitemContext(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                              const char* pszUserID, const char* pszServerID, unsigned long ulProcessID,
                              unsigned long ulWorkitemSequence, unsigned long ulApplicationSequence,
                              unsigned long bIsArchive, char** ppszResultXML);
uint32_t SAGetWSDLListWSA(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                          const char* pszUserID, const char* pszServerID, char* pszReturnDocument);
uint32_t SAGetWSPolicyTemplateWSA(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                  const char* pszUserID, const char* pszServerID, const char* pszInputDocument,
                                  char* pszReturnDocument);
/* Shares its arguments with SAGetComplexTypeListWSA. In SAUpdateWSDLDataWSA the last argument is
   an input instead, and since a char* converts to const char* by itself, an empty output buffer
   handed to it would still compile. */
uint32_t SAGetChangedWSDLInfoWSA(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                 const char* pszUserID, const char* pszServerID, unsigned long ulApplicationID,
                                 char* pszReturnDocument);
uint32_t SAGetComplexTypeListWSA(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                 const char* pszUserID, const char* pszServerID, unsigned long ulApplicationID,
                                 char* pszReturnDocument);
uint32_t SAUpdateWSDLDataWSA(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                             const char* pszUserID, const char* pszServerID, unsigned long ulApplicationID,
                             const char* pszInputDocument);
/* The result is a new text from VyMalloc, so its length is not bound by any of the size constants.
   Start the pointer as null and free the text after a result of 0. */
uint32_t SAGetInfo(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                   const char* pszServerID, const char* pszParam, char** ppszResult);
/* ulAttachFileCount governs two inputs, the numbers in pulAttachFileIDs and the names in
   pszAttachFileNames: with 2 attachments both need 2 entries, the i-th number belonging to the
   i-th name. ulAppDataFileCnt governs a block of its own. The numbers are unsigned long, so an
   array of 32-bit values would be misread where that type has 64 bits. *pulProcID and the
   work-item file are the outputs. */
uint32_t SACreateInstance(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                          const char* pszUserID, int bSendCompress, int bRecvUncompress, const char* pszServerID,
                          const char* pszDefServerID, unsigned long ulProcDefID, const char* pszProcName,
                          unsigned long nUrgent, unsigned long nPasswdFlag, const char* pszParentServerID,
                          unsigned long ulParentProcID, unsigned long ulParentActSeq, unsigned long nParentActType,
                          unsigned long ulInstFolderID, unsigned long ulArchiveFolderID, const char* pszCreatorID,
                          const char* pszDescription, const char* pszAltKey, const char* pszStartActName,
                          unsigned long bStartFlag, unsigned long bExecute, const char* pszAttachRSFile,
                          unsigned long ulAttachFileCount, const unsigned long* pulAttachFileIDs,
                          const char* pszAttachFileNames, const char* pszRelevantDataRSFile,
                          unsigned long ulAppDataFileCnt, const char* pszAppDataFileName, unsigned long ulRecordSetType,
                          const char* pszRecordSetInfo, unsigned long* pulProcID, char* pszWitemRSFile);
/* Returns no process id and no work items: success tells that the request was accepted, not which
   instance came of it. The start and execute flags and the record-set pair are also absent, so the
   argument list is not simply a shorter copy of SACreateInstance. A caller that needs the id uses
   the other entry. */
uint32_t SACreateInstanceAsync(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                               const char* pszUserID, int bSendCompress, int bRecvUncompress, const char* pszServerID,
                               const char* pszDefServerID, unsigned long ulProcDefID, const char* pszProcName,
                               unsigned long nUrgent, unsigned long nPasswdFlag, const char* pszParentServerID,
                               unsigned long ulParentProcID, unsigned long ulParentActSeq, unsigned long nParentActType,
                               unsigned long ulInstFolderID, unsigned long ulArchiveFolderID, const char* pszCreatorID,
                               const char* pszDescription, const char* pszAltKey, const char* pszStartActName,
                               const char* pszAttachRSFile, unsigned long ulAttachFileCount,
                               const unsigned long* pulAttachFileIDs, const char* pszAttachFileNames,
                               const char* pszRelevantDataRSFile, unsigned long ulAppDataFileCnt,
                               const char* pszAppDataFileName);
/* bIsArchive and bForceDelete are adjacent and of the same type. Exchanged, a call meant to look
   in the archive asks for a forced deletion instead, so name the values at the call site. */
uint32_t SADeleteProcInstance(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                              const char* pszUserID, const char* pszServerID, unsigned long ulProcID,
                              unsigned long bIsArchive, unsigned long bForceDelete);
/* ulMDataFileCnt counts the names in pszMDataFileNames, while the process list and the file ids
   are given as XML texts with no count. szErrResultXMLFile is an output path; the command's row
   decides on which acknowledgements it is copied, so clear it before the call and test it
   afterwards. */
uint32_t SAModifyProcInstance(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                              const char* pszUserID, const char* pszProcessServerID, unsigned long ulProcessID,
                              const char* pszTotalFlowFilePath, const char* pszGraphFilePath,
                              const char* pszModifiedFlowFilePath, const char* pszProcessIDListXML,
                              const char* szFileIDXML, unsigned long ulMDataFileCnt, const char* pszMDataFileNames,
                              char* szErrResultXMLFile);
uint32_t SASetProcInstanceState(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                const char* pszUserID, const char* pszServerID, unsigned long ulProcID,
                                unsigned long ulNewProcState);
/* Both paths are handed back here, in contrast to SADownloadWitemAppData, so the caller need not
   build the second name. Each buffer has SA_PATH_SIZE bytes. The files are separate and both have
   to be deleted. */
uint32_t SADownloadProcInstance(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                const char* pszUserID, const char* pszProcessServerID, unsigned long ulProcessID,
                                unsigned long bIsArchive, unsigned long ulOption, char* pszXMLFilePath,
                                char* pszFlowFilePath);
/* Works as SAMoveApp does, for instances: compare the returned items with those sent to see which
   were moved, and start ppSuccessItemIDs as null because a count of 0 does not write it. */
uint32_t SAMoveProcInstance(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                            const char* pszUserID, unsigned long ulMode, const char* pszFldrSvrID,
                            unsigned long ulFolderID, const VY_PRJOBJ* pItemIDs, unsigned long ulItemCount,
                            VY_PRJOBJ** ppSuccessItemIDs, unsigned long* pulSuccessItemCount);
uint32_t SAModifyProcByRS(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                          const char* pszUserID, const char* pszServerID, unsigned long ulProcID,
                          const char* pszRSProcFile);
/* pszIDStr is a text whose meaning is fixed by bIDType, so the two must be set together.
   bRequestWitem governs whether work items are asked for, yet pszWitemRSFile must point at a
   buffer in either case, since a null output is refused before connecting. */
uint32_t SAStartInstance(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                         const char* pszServerID, const char* pszIDStr, unsigned long bIDType,
                         const char* pszStartActName, unsigned long bRequestWitem, unsigned long ulRecordSetType,
                         const char* pszRecordSetInfo, char* pszWitemRSFile);
/* Has neither bRequestWitem nor an output path, so work items created by the start have to be
   queried separately. The record-set type and text are still arguments of the call. */
uint32_t SAStartInstanceAsync(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                              const char* pszUserID, const char* pszServerID, const char* pszIDStr,
                              unsigned long bIDType, const char* pszStartActName, unsigned long ulRecordSetType,
                              const char* pszRecordSetInfo);
/* What is purged is given by the filter text alone; there is no folder number in the list and no
   report of what was removed. Try the filter with a reading entry first if its extent is in doubt. */
uint32_t SAPurgeFolder(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                       const char* pszServerID, const char* pszFilterXML);
/* The list of files comes before its count here, the reverse of the other counted names in this
   header. *lpNewProcessID is the copy's id, and ulProcID goes on naming the original. */
uint32_t SACopyProcessInstance(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                               const char* pszUserID, const char* pszServerID, unsigned long ulProcID,
                               const char* szVariableRSFile, const char* szVariableFileList,
                               unsigned long ulVariableFileCnt, unsigned long* lpNewProcessID);
/* ulRecordSetType stands in the middle, between the relevant-data file and the definition's XML
   file, although it concerns the returned record set. The definition's number and the record-set
   file are both outputs, and both pointers are required. */
uint32_t SAAddProcDef(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                      const char* pszServerID, const char* pszFolderServerID, unsigned long ulFolderID,
                      const char* pszRelevantRSFile, unsigned long ulRecordSetType, const char* pszXMLFile,
                      const char* pszFlowFile, const char* szFileIDXML, unsigned long ulMDataFileCnt,
                      const char* szMDataFileNames, unsigned long* pulProcDefID, char* pszRSFile);
uint32_t SADeleteProcDef(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                         const char* pszServerID, const char* pszFolderServerID, unsigned long ulFolderID,
                         unsigned long ulProcDefID);
/* ulProcDefID is the definition to change and *pulProcDefID the number returned, which the caller
   should use from then on. The full XML, the flow file and the file of modifications are three
   paths in a row, and there is no record-set output as in SAAddProcDef. */
uint32_t SAModifyProcDef(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                         const char* pszServerID, const char* pszFolderServerID, unsigned long ulFolderID,
                         unsigned long ulProcDefID, const char* pszXMLFile, const char* pszFlowFile,
                         const char* pszModXMLFile, const char* szFileIDXML, unsigned long ulMDataFileCnt,
                         const char* szMDataFileNames, unsigned long* pulProcDefID);
/* The numbers are definition, environment, version and option in that order, all of one type. As
   in SADownloadProcInstance, each of the two files has its path handed back and is deleted by the
   caller. */
uint32_t SADownloadProcDef(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                           const char* pszUserID, const char* pszProcDefServerID, unsigned long ulOrignDefinitionID,
                           unsigned long bEnvironmentType, unsigned long ulVersion, unsigned long ulOption,
                           char* pszXMLFilePath, char* pszFlowFilePath);
uint32_t SAMoveProcDef(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                       unsigned long ulMode, const char* pszFldrSvrID, unsigned long ulFolderID,
                       const VY_PRJOBJ* pItemIDs, unsigned long ulItemCount, VY_PRJOBJ** ppSuccessItemIDs,
                       unsigned long* pulSuccessItemCount);
/* The list is read from pszListFile, and the findings come as a file in pszFilePath. A result of 0
   therefore says that the check was carried out; whether the definitions are consistent has to be
   read from the file. */
uint32_t SACheckConsistencyOfProcDef(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                     const char* pszUserID, const char* pszServerID, const char* pszListFile,
                                     char* pszFilePath);
/* Its last two numbers are the definition and the new state; SASetLastestProcDef takes the
   definition and a version in the same places. The argument lists are otherwise equal, so a state
   passed to the wrong entry is understood as a version. */
uint32_t SASetProcDefPublicationState(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                      const char* pszUserID, const char* pszServerID, unsigned long ulProcDefID,
                                      unsigned long ulNewPublicationState);
uint32_t SASetLastestProcDef(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                             const char* pszUserID, const char* pszServerID, unsigned long ulProcDefID,
                             unsigned long ulProcDefVersion);
/* Two groups of files each have a count, numbers and names: the applications with
   pulWitemAppMapIDs and the attachments with pulAttachFileIDs. Within a group entry i of the
   numbers goes with entry i of the names, and mixing the groups is not noticed if the counts
   agree. A mismatch between a count and its array is 19000, so nothing has been completed then. */
uint32_t SAWitemCompleteSync(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                             const char* pszUserID, int bSendCompress, int bRecvUncompress, const char* pszServerID,
                             unsigned long ulPriority, unsigned long bAuthCheck, unsigned long ulProcID,
                             unsigned long ulActSeq, unsigned long ulWitemSeq, unsigned long ulResponse,
                             unsigned long ulUpdateAllFlag, const char* pszWitemAppRSFile,
                             unsigned long ulWitemAppFileCount, const unsigned long* pulWitemAppMapIDs,
                             const char* pszWitemAppFileNames, const char* pszAttachRSFile,
                             unsigned long ulAttachFileCount, const unsigned long* pulAttachFileIDs,
                             const char* pszAttachFileNames, const char* pszSubProcFile, const char* pszRepSignFile,
                             const char* pszCommentRSFile, const char* pszSqlStmts, const char* pszRelevantDataRSFile,
                             unsigned long ulAppDataFileCnt, const char* pszAppDataFileName);
/* Takes exactly the arguments of SAWitemCompleteSync, so the two can be exchanged in the source
   without any other change. They are separate commands, and neither has an output argument: what
   the completion led to must be queried. */
uint32_t SAWitemCompleteAsync(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                              const char* pszUserID, int bSendCompress, int bRecvUncompress, const char* pszServerID,
                              unsigned long ulPriority, unsigned long bAuthCheck, unsigned long ulProcID,
                              unsigned long ulActSeq, unsigned long ulWitemSeq, unsigned long ulResponse,
                              unsigned long ulUpdateAllFlag, const char* pszWitemAppRSFile,
                              unsigned long ulWitemAppFileCount, const unsigned long* pulWitemAppMapIDs,
                              const char* pszWitemAppFileNames, const char* pszAttachRSFile,
                              unsigned long ulAttachFileCount, const unsigned long* pulAttachFileIDs,
                              const char* pszAttachFileNames, const char* pszSubProcFile, const char* pszRepSignFile,
                              const char* pszCommentRSFile, const char* pszSqlStmts, const char* pszRelevantDataRSFile,
                              unsigned long ulAppDataFileCnt, const char* pszAppDataFileName);
/* Activity number first, work-item number second, as in the other entries that take both.
   SACheckOutWitem and SAGetWorkitemCheckOutUser ask for the process and the work item without the
   activity, so the positions do not match there. */
uint32_t SAReassignWitem(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                         const char* pszWorkitemServerID, unsigned long ulProcessID, unsigned long ulActivitySequence,
                         unsigned long ulWorkitemSequence, const char* pszNewUserID);
uint32_t SASetStartWitem(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                         const char* pszWorkitemServerID, unsigned long ulProcessID, unsigned long ulActivitySequence,
                         unsigned long ulWorkitemSequence);
uint32_t SARecreateWitem(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                         const char* pszActServerID, unsigned long ulProcessID, unsigned long ulActSequence);
/* SARecoverWorkitem and SARecallWorkitem have the same argument list but are different commands.
   The similar names make a mix-up easy, and the compiler cannot report it. */
uint32_t SARecoverWorkitem(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                           const char* pszUserID, const char* pszServerID, unsigned long ulProcID,
                           unsigned long ulActSeq, unsigned long ulWitemSeq);
uint32_t SAModifyWitemByRS(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                           const char* pszUserID, const char* pszServerID, unsigned long ulProcID,
                           const char* pszRSWitemFile);
uint32_t SARecallWorkitem(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                          const char* pszUserID, const char* pszServerID, unsigned long ulProcID,
                          unsigned long ulActSeq, unsigned long ulWitemSeq);
/* Sends applications and attachments as SAWitemCompleteSync does, each with one count for its
   numbers and names, but puts the comment file last. A caller with nothing to attach gives a count
   of 0; the count and the arrays have to agree in that case too. */
uint32_t SARejectWorkitem(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                          const char* pszUserID, int bSendCompress, int bRecvUncompress, const char* pszServerID,
                          unsigned long ulProcID, unsigned long ulActSeq, unsigned long ulWitemSeq,
                          const char* pszWitemAppRSFile, unsigned long ulWitemAppFileCount,
                          const unsigned long* pulWitemAppMapIDs, const char* pszWitemAppFileNames,
                          const char* pszAttachRSFile, unsigned long ulAttachFileCount,
                          const unsigned long* pulAttachFileIDs, const char* pszAttachFileNames,
                          const char* pszCommentRSFile);
/* Seven buffers of SA_PATH_SIZE each, 1820 bytes together, and all of them are required. A success
   can leave up to seven files for the caller to delete. bIsArchive and ulOptions are both unsigned
   long and easily exchanged. Since a failure prints to standard output, a program whose output is
   read by another must allow for that line. */
uint32_t SAGetWorkitemInfoEx(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                             const char* pszUserID, unsigned long ulProcessID, unsigned long ulWitemSeq,
                             unsigned long bIsArchive, unsigned long ulOptions, char* pszProcFilePath,
                             char* pszWitemFilePath, char* pszRelDataFilePath, char* pszRespFilePath,
                             char* pszAppFilePath, char* pszAttFilePath, char* pszCmntFilePath);
/* Needs five numbers to name one application of a work item, from the process down to ulMapID,
   followed by the mode. They share one type, so their order is the point to check. The id buffer
   has SA_ID_SIZE bytes. */
uint32_t SACheckOutWitemApp(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                            const char* pszUserID, const char* pszServerID, unsigned long ulProcID,
                            unsigned long ulActSeq, unsigned long ulWitemSeq, unsigned long ulWitemAppSeq,
                            unsigned long ulMapID, unsigned long ulMode, char* pszCheckOutUserID);
uint32_t SACheckOutWitem(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                         const char* pszWorkitemServerID, unsigned long ulProcessID, unsigned long ulWorkitemSequence,
                         unsigned long ulType, char* pszCheckOutUserID);
uint32_t SACheckOutProcInstance(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                const char* pszUserID, const char* pszProcessServerID, unsigned long ulProcessID,
                                unsigned long ulType, char* szCheckOutUserID);
/* bEnvironmentType comes between the definition and the mode; SACheckOutProcInstance has no such
   argument and calls its last number ulType. Clear pszCheckOutUserID first, because the command's
   row decides when it is written. */
uint32_t SACheckOutProcDef(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                           const char* pszUserID, const char* pszServerID, unsigned long ulProcDefID,
                           unsigned long bEnvironmentType, unsigned long ulMode, char* pszCheckOutUserID);
/* Hands back the path of a record-set file, not an id, so a buffer of SA_ID_SIZE as used with
   SACheckOutWitem is too small here: SA_PATH_SIZE is needed. */
uint32_t SAGetWorkitemCheckOutUser(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                   const char* pszUserID, const char* pszWorkitemServerID, unsigned long ulProcessID,
                                   unsigned long ulWorkitemSequence, unsigned long ulRecordSetType,
                                   const char* pszRecordSetInfo, char* pszRSFile);
uint32_t SAActivityComplete(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                            const char* pszUserID, const char* pszActServerID, unsigned long ulProcessID,
                            unsigned long ulActSequence, unsigned long ulResponse, const char* pszAttachRSFile,
                            unsigned long ulAttachFileCount, const unsigned long* pulAttachFileIDs,
                            const char* pszAttachFileNames);
uint32_t SAModifyActByRS(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                         const char* pszServerID, unsigned long ulProcID, const char* pszRSActFile);
/* The SQL texts and the comment file come before the attachments here, while in
   SAWitemCompleteSync they come after them. The relevant-data file and its counted data files
   close both lists. */
uint32_t SACompleteActivityWS(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                              const char* pszUserID, int bSendCompress, int bRecvUncompress, const char* pszServerID,
                              unsigned long ulProcID, unsigned long ulActSeq, const char* pszSqlStmts,
                              const char* pszCommentRSFile, const char* pszAttachRSFile,
                              unsigned long ulAttachFileCount, const unsigned long* pulAttachFileIDs,
                              const char* pszAttachFileNames, const char* pszRelevantDataRSFile,
                              unsigned long ulAppDataFileCnt, const char* pszAppDataFileName);
/* Carries attachments and nothing else of a work item. pszAttachRSFile describes them as a record
   set, and the count governs the numbers and names that follow it; the three have to describe the
   same attachments. */
uint32_t SAUpdateAttachments(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                             const char* pszUserID, int bSendCompress, int bRecvUncompress, const char* pszServerID,
                             unsigned long ulProcID, unsigned long ulActSeq, const char* pszAttachRSFile,
                             unsigned long ulAttachFileCount, const unsigned long* pulAttachFileIDs,
                             const char* pszAttachFileNames);
uint32_t SAModifyComment(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
                         const char* pszServerID, unsigned long ulProcID, unsigned long ulWitemSeq,
                         const char* pszRSFile);
/* The completion option and the route-back option are adjacent numbers of one type.
   SAResetParticipant below takes neither and hands back sequence numbers, which this entry does
   not. */
uint32_t SAUpdateParticipant(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                             const char* pszUserID, const char* pszServerID, unsigned long ulProcID,
                             unsigned long ulActSeq, unsigned long ulCompleteOption, unsigned long ulRouteBackOption,
                             const char* pszRSFile);
/* The sequence numbers come as an array of *pulPrtcpSeqCount unsigned long values; index it with
   that type and not as 32-bit numbers. A count of 0 leaves the pointer as it was, so start it as
   null and free it with VyFree when the count is above 0. */
uint32_t SAResetParticipant(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                            const char* pszUserID, const char* pszServerID, unsigned long ulProcID,
                            unsigned long ulActSeq, const char* pszRSFile, unsigned long* pulPrtcpSeqCount,
                            unsigned long** ppulPrtcpSeq);
/* Two counts with opposite directions: ulAppDataFileCnt describes the names sent,
   *pulRelevantDataCount the sequence numbers received. The received array is new memory for the
   caller to free, under the same rule for a count of 0 as in SAResetParticipant. */
uint32_t SAUpdateRelevantData(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                              const char* pszUserID, const char* pszServerID, unsigned long ulProcID,
                              const char* pszRSFile, unsigned long ulAppDataFileCnt, const char* pszAppDataFileName,
                              unsigned long* pulRelevantDataCount, unsigned long** ppulRelevantDataSeq);
/* The value is found by process, scope, name and index, and the type is returned beside it. The
   value buffer must have the full SA_VALUE_SIZE of 6001 bytes even for data known to be short. A
   value that is too long gives 1105 instead of a shortened one, so what arrives on success is
   complete. */
uint32_t SAGetRelevantDataValue(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                const char* pszUserID, const char* pszServerID, unsigned long ulProcID,
                                const char* pszScope, const char* pszRlvntDataName, const char* pszIndex,
                                char* pbRlvntDataType, char* pszRlvntDataValue);
/* Uses the same keys as SAGetRelevantDataValue but returns a path, for which SA_PATH_SIZE is
   enough. The received file is the caller's to delete. */
uint32_t SAGetRelevantDataFile(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                               const char* pszUserID, const char* pszServerID, unsigned long ulProcID,
                               const char* pszScope, const char* pszRlvntDataName, const char* pszIndex,
                               char* pszFilePath);
uint32_t SAUpdateGlobalRelevantData(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                    const char* pszUserID, const char* pszServerID, unsigned long ulProcID,
                                    const char* pszRSFile, unsigned long ulAppDataFileCnt,
                                    const char* pszAppDataFileName, char* pszResultRSFile);
/* Global data has no process and no scope among its keys: the name and the index identify it. The
   size and overflow rules of the value are those of SAGetRelevantDataValue. */
uint32_t SAGetGlobalRelevantDataValue(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                      const char* pszUserID, const char* pszServerID, const char* pszGRlvntDataName,
                                      const char* pszIndex, char* pbRlvntDataType, char* pszRlvntDataValue);
uint32_t SAGetGlobalRelevantDataFile(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                     const char* pszUserID, const char* pszServerID, const char* pszGRlvntDataName,
                                     const char* pszIndex, char* pszFilePath);
uint32_t SAMoveGlobalVariable(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                              const char* pszUserID, unsigned long ulMode, const char* pszFldrSvrID,
                              unsigned long ulFolderID, const VY_PRJOBJ* pItemIDs, unsigned long ulItemCount,
                              VY_PRJOBJ** ppSuccessItemIDs, unsigned long* pulSuccessItemCount);
/* Two independent groups: ulRlvntDataFileCnt governs pszRlvntFileDataName and
   pszRlvntDataFileName, ulRlvntDataCnt governs pszRlvntDataName and pszRlvntDataValue. With 1 file
   and 3 values the first pair has 1 entry each and the second 3. The names pszRlvntFileDataName
   and pszRlvntDataFileName differ by word order alone and are easily exchanged. */
uint32_t SAActivityCompleteByOtherSystem(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                         const char* pszUserID, const char* pszServerID, unsigned long ulProviderID,
                                         const char* pszCallbackID, unsigned long ulRlvntDataFileCnt,
                                         const char* pszRlvntFileDataName, const char* pszRlvntDataFileName,
                                         unsigned long ulRlvntDataCnt, const char* pszRlvntDataName,
                                         const char* pszRlvntDataValue);
/* Identifies the activity by provider and callback id as the entry above does, but sends the
   answer as one text, with no counts or blocks to keep in step. */
uint32_t SAActivityCompleteByEAI(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                 const char* pszUserID, const char* pszServerID, unsigned long ulProviderID,
                                 const char* pszCallbackID, const char* pszResponseData);
/* Attachments are given by count and names without the array of numbers that SACreateInstance
   requires. The parent is described by a URI and an id next to each other. No process id is
   returned as a number; what was created has to be read from the file named by pszResultFileName. */
uint32_t SAMultiCreateInstanceByWT(
    const char* pszAddress, unsigned long ulPort, const char* pszSessionKey, const char* pszUserID,
    const char* pszServerID, const char* pszDefServerID, unsigned long ulProcDefID, const char* pszProcName,
    unsigned long nUrgent, unsigned long nPasswdFlag, const char* pszParentServerURI, const char* pszParentServerID,
    unsigned long ulParentProcID, unsigned long ulParentActSeq, unsigned long nParentActType,
    unsigned long ulInstFolderID, unsigned long ulArchiveFolderID, const char* pszCreatorID, const char* pszDescription,
    const char* pszStartActName, const char* pszCommentRSFile, const char* pszAttachRSFile,
    unsigned long ulAttachFileCount, const char* pszAttachFileNames, const char* pszRelevantDataRSFile,
    unsigned long ulAppDataFileCnt, const char* pszAppDataFileName, char* pszResultFileName);
/* Both counted lists consist of names alone, so each count has one block to agree with. There is
   no result file, unlike in SAMultiCreateInstanceByWT, and the return value is the one answer for
   the request. */
uint32_t SAMultiActivityCompleteByWT(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                     const char* pszUserID, const char* pszServerID, unsigned long ulProcID,
                                     unsigned long ulActSeq, const char* pszCommentRSFile, const char* pszAttachRSFile,
                                     unsigned long ulAttachFileCount, const char* pszAttachFileNames,
                                     const char* pszRelevantDataRSFile, unsigned long ulAppDataFileCnt,
                                     const char* pszAppDataFileName);
/* Sends no files and returns nothing but its code. The activity is named by server id, process and
   sequence number; the last two share a type, so exchanging them addresses a different activity
   without a compile error. */
uint32_t SAMultiSetDeadMarkActByWT(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                   const char* pszUserID, const char* pszServerID, unsigned long ulProcID,
                                   unsigned long ulActSeq);

#ifdef __cplusplus
}
#endif

#endif
