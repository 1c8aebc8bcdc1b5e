// The client API over the TCP command protocol: one method per API
// operation. Every operation zeroes its working fields, checks its
// arguments (nothing is sent after a failed check), reads the session text,
// turns XML arguments into temporary files, runs its command entries,
// turns the replies into new texts (VyMalloc, freed by the caller with
// VyFree) or paths, deletes its temporary files on every path, keeps
// exceptions inside (19851) and writes one error line for a failure, in
// which the session text shows only as "NOT NULL" or "NULL".
#pragma once

#include <cstdint>

class CQZSessionTCP {
 public:
  CQZSessionTCP() = default;
  ~CQZSessionTCP() = default;

  // Logins: the session text in a new 256-byte buffer (*pszSessionInfoXML,
  // the caller's from the moment it is made, whatever the result); on 3108
  // and 3112 that buffer is freed and replaced by the user's record set
  // (Login: its text; the other logins: the path of its file). Login ids
  // over 100 characters 19053, passwords over 256 19036.
  long Login(const char* szServerIP, long lServerPort, const char* szLoginID, const char* szpassword,
             bool fForceLogin, char** pszSessionInfoXML);
  long LoginWeb(const char* szServerIP, long lServerPort, const char* szBrowserIP, const char* szLoginID,
                const char* szpassword, bool fForceLogin, char** pszSessionInfoXML);
  long LoginWebDevice(const char* szServerIP, long lServerPort, const char* szBrowserIP, const char* szLoginID,
                      const char* szpassword, const char* szDevice, bool fForceLogin, char** pszSessionInfoXML);
  // A web tier's login (10131) with the user's id and the paths of the
  // installed settings files. LoginWeb and LoginWebMIME send the password
  // enciphered under the installation's string key (8602, nothing sent,
  // without a usable key file). The session, user-settings and
  // system-settings buffers are the caller's once made, whatever the
  // result; on 3108 and 3112 the session output holds the user settings
  // path and the user id is not set; on 3104 the user-settings output holds
  // the other client's address. "SCRIPT" (any case) 3102, unsent.
  long LoginWebMIME(const char* szServerIP, long lServerPort, const char* szBrowserIP, const char* szLoginID,
                    const char* szpassword, bool fForceLogin, char** pszSessionInfoXML, char** pszUserID,
                    char** pszUserINIPath, char** pszSystemINIPath);
  // The session text and the login id (new 11-byte buffer) on 0 and 3103.
  long LoginByWebService(const char* szServerIP, long lServerPort, const char* szCategory, const char* szEmpNo,
                         char** pszSessionInfoXML, char** pszLoginID);
  // "KERBEROS" (any case): 3115 at once.
  long LoginBySSO(const char* szServerIP, long lServerPort, const char* szBrowserIP, const char* szCategory,
                  const char* szSID, bool fForceLogin, char** pszSessionInfoXML);
  // Certificate logins; the login id "SCRIPT" (any case) is 3102 unsent.
  long LoginByPKI(const char* szServerIP, long lServerPort, const char* szLoginID, const char* szDN,
                  bool fForceLogin, char** pszSessionInfoXML);
  long LoginByPKIWeb(const char* szServerIP, long lServerPort, const char* szBrowserIP, const char* szLoginID,
                     const char* szDN, bool fForceLogin, char** pszSessionInfoXML);
  long Logout(const char* szSessionInfoXML);
  // The system's short-text encryption into szNew (at least 49 bytes).
  long EncryptString(const char* szOld, char* szNew);

  // Nothing to do over TCP: the address travels in each session text.
  long SetEnvironment(const char* szIPAddress, long lPort);

  // ---- Work items while a client works on one (session_tcp_witem.cc) ----
  // Department check-out (55170): a refusal that brings the record set is
  // result 0 with the refusal in *plReasonNumber (0 when granted).
  long CheckInOrg(const char* szSessionInfoXML, const char* szDepartmentID);
  long CheckOutOrg(const char* szSessionInfoXML, bool fForceCheckOut, const char* szDepartmentID,
                   char** pszResultXML, long* plReasonNumber);
  // Work-item check-out (96191, 96194) and forwarding (96163); a refused
  // check-out still hands back the holder's id.
  long GetWorkitemCheckOutUser(const char* szSessionInfoXML, const char* szWorkitemServerID, long lProcessID,
                               long lWorkitemSequence, char** pszResultXML);
  long CheckInWorkitem(const char* szSessionInfoXML, const char* szWorkitemServerID, long lProcessID,
                       long lWorkitemSequence);
  long CheckOutWorkitem(const char* szSessionInfoXML, const char* szWorkitemServerID, long lProcessID,
                        long lWorkitemSequence, bool fForceCheckOut, char** pszCheckOutUserID);
  long ForwardWorkitem(const char* szSessionInfoXML, const char* szWorkitemServerID, long lProcessID,
                       long lActivitySequence, long lWorkitemSequence, const char* szUserServerID,
                       const char* szUsrID);
  // The seven files of a work item (96174), paths in 260-byte buffers; a
  // reply without one of them 1001.
  long GetWorkitemInfoEx(const char* szSessionInfoXML, long lProcessID, long lWorkitemSequence, bool bIsArchive,
                         long lOptions, char** pszProcFile, char** pszWitemFile, char** pszRelDataFile,
                         char** pszRespFile, char** pszAppFile, char** pszAttFile, char** pszCmntFile);
  long GetWorkitems(const char* szSessionInfoXML, const char* szFilterXML, char** pszResultXML);
  // Everything about a work item in one request (60802), then the start
  // mark (96164) when asked; on any failure no path and no received file.
  long TPDGetWorkitemInfo(const char* szSessionInfoXML, const char* pszServerID, long lProcessID,
                          long lActivitySequence, long lWorkitemSequence, long lGroupID, bool fUpdateStartDate,
                          bool fIsArchive, char** ppszActivitiesResultXMLFilePath,
                          char** ppszProcessesResultXMLFilePath, char** ppszApplicationsResultXMLFilePath,
                          char** ppszCommentsResultXMLFilePath, char** ppszAttachmentResultXMLFilePath,
                          char** ppszRelevantDataCollectionResultXMLFilePath, char** ppszResponseResultXMLFilePath);
  long UpdateWorkitemStartDate(const char* szSessionInfoXML, const char* szWorkitemServerID, long lProcessID,
                               long lActivitySequence, long lWorkitemSequence);
  // Reject with forms, attachments and comments (96172), recall (96170),
  // recover (96167).
  long RejectWorkitem(const char* szSessionInfoXML, const char* szProcessServerID, long lProcessID,
                      long lActivitySequence, long lWorkitemSequence, const char* szApplicationXML,
                      const char* szApplicationFiles, const char* szAttachXML, const char* szAttachFiles,
                      const char* szCommentXML);
  long RecallWorkitem(const char* szSessionInfoXML, const char* szProcessServerID, long lProcessID,
                      long lActivitySequence, long lWorkitemSequence);
  long RecoverWorkitem(const char* szSessionInfoXML, long lProcessID, long lWorkitemSequence,
                       long lWorkitemActSequence);
  // Attachments (96210), completion by web service (96202) and by an
  // integration provider (96262), comments (96220: the first changed row
  // names the work item; rows but none changed 19854).
  long UpdateAttachments(const char* szSessionInfoXML, const char* szProcessServerID, long lProcessID,
                         long lActivitySequence, const char* szAttachXML, const char* szAttachFiles);
  long CompleteActivityWS(const char* szSessionInfoXML, const char* szProcessServerID, long lProcessID,
                          long lActivitySequence, const char* szSQLParameters, const char* szCommentXML,
                          const char* szAttachXML, const char* szAttachFiles, const char* szVariableXML,
                          const char* szVariableFiles);
  long CompleteActivityEAI(const char* szSessionInfoXML, long lProviderID, const char* pszCallbackID,
                           const char* pszResponseData);
  // 96220 for the instance and work item of the first changed row
  // (SERVERID, PROCESSID, WORKITEMSEQUENCE, else SvrID, ProcID, WitemSeq as
  // the comment list gives them; no work item: 0). A changed row without
  // its server or instance is 1225 with nothing sent.
  long UpdateComment(const char* szSessionInfoXML, const char* szRecordSetXML);
  // Variables: files (always the path of an existing file, empty when none
  // is stored) and values (at most 6000 characters, a longer one 1105).
  long GetGlobalRelevantDataFile(const char* szSessionInfoXML, const char* szServerID, const char* szName,
                                 const char* szIndex, char** pszFilePath);
  long GetRelevantDataFileWithScope(const char* szSessionInfoXML, const char* szServerID, long lProcessID,
                                    const char* szScope, const char* szName, const char* szIndex,
                                    char** pszFilePath);
  long GetRelevantDataFile(const char* szSessionInfoXML, const char* szServerID, long lProcessID,
                           const char* szName, const char* szIndex, char** pszFilePath);
  long GetRelevantDataValueWithScope(const char* szSessionInfoXML, const char* szServerID, long lProcessID,
                                     const char* szScope, const char* szName, const char* szIndex, char** pszType,
                                     char** pszValue);
  long GetRelevantDataValue(const char* szSessionInfoXML, const char* szServerID, long lProcessID,
                            const char* szName, const char* szIndex, char** pszType, char** pszValue);
  long GetGlobalRelevantDataValue(const char* szSessionInfoXML, const char* szServerID, const char* szName,
                                  const char* szIndex, char** pszType, char** pszValue);
  // A running instance modified (96107) under its check-out (96192; held
  // by another member 4030), downloads as ".wdl" and ".wgf" (96145, 96111).
  long ModifyProcess(const char* szSessionInfoXML, const char* szProcessServerID, long lProcessID,
                     const char* szGraphFilePath, const char* szTotalFlowFilePath,
                     const char* szModifiedFlowFilePath, const char* pszProcessIDListXML, const char* szFileIDXML,
                     const char* pszMDataFileNameXML, char** ppszErrResultXML);
  long CheckInProcess(const char* szSessionInfoXML, const char* szProcessServerID, long lProcessID);
  long CheckOutProcess(const char* szSessionInfoXML, const char* szProcessServerID, long lProcessID,
                       bool fForceCheckOut, char** pszCheckOutUserID);
  long DownloadProcessDefinitionEx(const char* szSessionInfoXML, const char* szProcDefServerID,
                                   long lOriginDefinitionID, char bEnvironmentType, long lVersion, long lOption,
                                   char** pszXMLFilePath, char** pszFlowFilePath);
  long DownloadProcessDefinition(const char* szSessionInfoXML, const char* szProcDefServerID, long lDefinitionID,
                                 long lVersion, long lOption, char** pszXMLFilePath, char** pszFlowFilePath);
  long DownloadProcess(const char* szSessionInfoXML, const char* szProcessServerID, long lProcessID,
                       long lProcessVersion, bool bIsArchive, long lOption, char** pszXMLFilePath,
                       char** pszFlowFilePath);
  // Form web-service data (55834, 55934) and application downloads (55101,
  // 55102); a form download without an extension 19000.
  long GetWSDLListFormServer(const char* szSessionInfoXML, const char* szProcessServerID, char** pszFilePath);
  long UpdateFormWSDLData(const char* szSessionInfoXML, const char* szRecordSetXML);
  long DownloadAppDefinitionEx(const char* szSessionInfoXML, const char* szProcessServerID,
                               long lOriginAppDefinitionID, char bEnvironmentType, long lVersion,
                               const char* szFileExtension, char** pszFilePath);
  long DownloadAppDefinition(const char* szSessionInfoXML, const char* szProcessServerID, long lAppDefinitionID,
                             const char* szFileExtension, char** pszFilePath);
  long DownloadApplication(const char* szSessionInfoXML, const char* szProcessServerID, long lProcessID,
                           long lWorkitemSequence, long lWorkitemAppSequence, bool fReadOnly, bool fForceCheckOut,
                           const char* szFileExtension, char** pszFilePath, char** pszCheckOutUserID);
  long DownloadApplicationEx(const char* szSessionInfoXML, const char* szProcessServerID, long lProcessID,
                             long lWorkitemSequence, long lWorkitemAppSequence, bool fReadOnly,
                             bool fForceCheckOut, const char* szFileExtension, char** pszFilesXML,
                             char** pszCheckOutUserID);
  // The facade's full forms: only the items the command carries are used.
  long DownloadApplication(const char* szSessionInfoXML, const char* szServerID, long lProcessID, long,
                           long lWorkitemSequence, long lWorkitemAppSequence, long, long, char, char, char, long,
                           bool fReadOnly, bool fForceCheckOut, const char* szFileExtension, char** pszFilePath,
                           char** pszCheckOutUserID) {
    return DownloadApplication(szSessionInfoXML, szServerID, lProcessID, lWorkitemSequence, lWorkitemAppSequence,
                               fReadOnly, fForceCheckOut, szFileExtension, pszFilePath, pszCheckOutUserID);
  }
  long DownloadApplicationEx(const char* szSessionInfoXML, const char* szServerID, long lProcessID, long,
                             long lWorkitemSequence, long lWorkitemAppSequence, long, long, char, char, char, long,
                             bool fReadOnly, bool fForceCheckOut, const char* szFileExtension, char** pszFilesXML,
                             char** pszCheckOutUserID) {
    return DownloadApplicationEx(szSessionInfoXML, szServerID, lProcessID, lWorkitemSequence, lWorkitemAppSequence,
                                 fReadOnly, fForceCheckOut, szFileExtension, pszFilesXML, pszCheckOutUserID);
  }
  // Not available over TCP: 19996, arguments untouched.
  long CreateSoapMessageFromWSDL(const char* szSessionInfoXML, const char* szWsdlUrl, const char* szServiceName,
                                 int nType, char** pszSoapMsg);

  // The list operations by filter kind (command 60754): the list as XML
  // record-set text, its record set named by the operation.
  long GetProcesses(const char* szSessionInfoXML, const char* szFilterXML, char** pszResult);
  long GetResponseGroups(const char* szSessionInfoXML, const char* szFilterXML, char** pszResult);
  long GetFolderMembersByFilter(const char* szSessionInfoXML, const char* szFilterXML, char** pszResult);
  long GetGlobalRelevantDataCollection(const char* szSessionInfoXML, const char* szFilterXML, char** pszResult);
  long GetGlobalRelevantDataHistory(const char* szSessionInfoXML, const char* szFilterXML, char** pszResult);
  long GetLDAPImportHistory(const char* szSessionInfoXML, const char* szFilterXML, char** pszResult);
  long GetParticipants(const char* szSessionInfoXML, const char* szFilterXML, char** pszResult);
  long GetDependencyList(const char* szSessionInfoXML, const char* szFilterXML, char** pszResult);
  long GetCheckOutList(const char* szSessionInfoXML, const char* szFilterXML, char** pszResult);
  long GetActivities(const char* szSessionInfoXML, const char* szFilterXML, char** pszResult);
  long GetComments(const char* szSessionInfoXML, const char* szFilterXML, char** pszResult);
  long GetRelevantDataCollection(const char* szSessionInfoXML, const char* szFilterXML, char** pszResult);
  long GetAttachments(const char* szSessionInfoXML, const char* szFilterXML, char** pszResult);
  long GetVistrelList(const char* szSessionInfoXML, const char* szFilterXML, char** pszResult);
  long GetAppDefinitions(const char* szSessionInfoXML, const char* szFilterXML, char** pszResult);
  long GetReportQuery(const char* szSessionInfoXML, const char* szFilterXML, char** pszResult);
  long GetManageMembers(const char* szSessionInfoXML, const char* szFilterXML, char** pszResult);
  long GetDefinitionRelevantDataValueCollection(const char* szSessionInfoXML, const char* szFilterXML,
                                                char** pszResult);

  // Paged lists by filter kind: the first page (no handle, or an empty one)
  // by 60712, later pages by 60714 with the handle. Every success hands back
  // a new 260-byte handle buffer (the caller's old one freed only once the
  // new one is in place); a failure leaves the handle, the result and the
  // zeroed counts as they are. File forms: the page file's path in a new
  // 260-byte buffer, the file the caller's; XML forms: the page's text, the
  // file gone.
  long GetProcessesExFile(const char* szSessionInfoXML, const char* szFilterXML, char** ppszQueryHandle,
                          long lItemCountInPage, long lRequestPageIndex, bool fRequestXML, long* plTotalPageCount,
                          long* plCurrentRecordCount, char** ppszResultXML);
  long GetProcessesEx(const char* szSessionInfoXML, const char* szFilterXML, char** ppszQueryHandle,
                      long lItemCountInPage, long lRequestPageIndex, long* plTotalPageCount,
                      long* plCurrentRecordCount, char** ppszResultXML);
  long GetProcessDefinitionsExFile(const char* szSessionInfoXML, const char* szFilterXML, char** ppszQueryHandle,
                                   long lItemCountInPage, long lRequestPageIndex, bool fRequestXML,
                                   long* plTotalPageCount, long* plCurrentRecordCount, char** ppszResultXML);
  long GetProcessDefinitionsEx(const char* szSessionInfoXML, const char* szFilterXML, char** ppszQueryHandle,
                               long lItemCountInPage, long lRequestPageIndex, long* plTotalPageCount,
                               long* plCurrentRecordCount, char** ppszResultXML);
  long GetUsersExFile(const char* szSessionInfoXML, const char* szFilterXML, char** ppszQueryHandle,
                      long lItemCountInPage, long lRequestPageIndex, bool fRequestXML, long* plTotalPageCount,
                      long* plCurrentRecordCount, char** ppszResultXML);
  long GetUsersEx(const char* szSessionInfoXML, const char* szFilterXML, char** ppszQueryHandle,
                  long lItemCountInPage, long lRequestPageIndex, long* plTotalPageCount, long* plCurrentRecordCount,
                  char** ppszResultXML);
  long GetGlobalRelevantDataCollectionExFile(const char* szSessionInfoXML, const char* szFilterXML,
                                             char** ppszQueryHandle, long lItemCountInPage, long lRequestPageIndex,
                                             bool fRequestXML, long* plTotalPageCount, long* plCurrentRecordCount,
                                             char** ppszResultXMLFile);
  long GetGlobalRelevantDataCollectionEx(const char* szSessionInfoXML, const char* szFilterXML,
                                         char** ppszQueryHandle, long lItemCountInPage, long lRequestPageIndex,
                                         long* plTotalPageCount, long* plCurrentRecordCount, char** ppszResultXML);
  long GetGlobalRelevantDataHistoryExFile(const char* szSessionInfoXML, const char* szFilterXML,
                                          char** pszQueryHandle, long lItemCountInPage, long lRequestPageIndex,
                                          bool fRequestXML, long* plTotalPageCount, long* plCurrentRecordCount,
                                          char** pszResultXMLFile);
  long GetGlobalRelevantDataHistoryEx(const char* szSessionInfoXML, const char* szFilterXML, char** pszQueryHandle,
                                      long lItemCountInPage, long lRequestPageIndex, long* plTotalPageCount,
                                      long* plCurrentRecordCount, char** pszResultXML);
  // Its own request; the facade's form asks for the XML record set.
  long GetParticipantsEx(const char* szSessionInfoXML, const char* szFilterXML, char** ppszQueryHandle,
                         long lItemCountInPage, long lRequestPageIndex, bool fRequestXML, long* plTotalPageCount,
                         long* plCurrentRecordCount, char** ppszResultXML);
  long GetParticipantsEx(const char* szSessionInfoXML, const char* szFilterXML, char** ppszQueryHandle,
                         long lItemCountInPage, long lRequestPageIndex, long* plTotalPageCount,
                         long* plCurrentRecordCount, char** ppszResultXML) {
    return GetParticipantsEx(szSessionInfoXML, szFilterXML, ppszQueryHandle, lItemCountInPage, lRequestPageIndex,
                             true, plTotalPageCount, plCurrentRecordCount, ppszResultXML);
  }
  // The paged work-item list: the first page by the folder service's 55605
  // (no filter kind), later pages by 60714.
  long GetWorkitemsExFile(const char* szSessionInfoXML, const char* szFilterXML, char** pszQueryHandle,
                          long lItemCountInPage, long lRequestPageIndex, bool fRequestXML, long* plTotalpageCount,
                          long* plCurrentRecordCount, char** pszResultXML);
  long GetWorkitemsEx(const char* szSessionInfoXML, const char* szFilterXML, char** pszQueryHandle,
                      long lItemCountInPage, long lRequestPageIndex, long* plTotalpageCount,
                      long* plCurrentRecordCount, char** pszResultXML);
  // The number of records the paged list named by its API name would page
  // through (count-only 60712 with its filter kind, or 55605).
  long GetTotalRecordCount(const char* szSessionInfoXML, const char* szFuncName, const char* szFilterXML,
                           long* plTotalRecordCount);

  // Lists by numbered query (60752): the record set as XML text. A text
  // argument that becomes a whole parameter text, and every id joined into
  // one, may not hold the separator (character 11): 19000, nothing sent.
  long GetSubProcesses(const char* szSessionInfoXML, const char* szTargetServerID, const char* szParentServerID,
                       long lParentProcessID, long lParentActivitySequence, bool fIsArchive, char** pszResultXML);
  long GetTransitions(const char* szSessionInfoXML, const char* szProcServerID, long lProcessID, bool fIsArchive,
                      char** ppszXMLRecordSet);
  long GetApplications(const char* szSessionInfoXML, const char* szAppServerID, long lProcessID,
                       long lActivitySequence, long lWorkitemSequence, bool fIsArchive, char** pszResultXML);
  long GetFormWebAppData(const char* szSessionInfoXML, const char* szProcessServerID, char** ppszResultXML);
  long GetFormWSDLData(const char* szSessionInfoXML, const char* szProcessServerID, char** ppszResultXML);
  long GetUserSigns(const char* szSessionInfoXML, const char* szSignUserID, char** ppszResultXML);
  long GetAudits(const char* szSessionInfoXML, const char* szProcessServerID, long lProcessID, bool fIsArchive,
                 char** ppszResultXML);
  long GetWorkitemSigns(const char* szSessionInfoXML, const char* szWorkitemServerID, long lProcessID,
                        long lWorkitemSequence, char** ppszResultXML);
  long GetCalendarHead(const char* szSessionInfoXML, const char* szMemberID, char** ppszCalHeadRSXML);
  long GetFolderMembers(const char* szSessionInfoXML, const char* szFolderServerID, long lFolderID,
                        char** ppszResultXML);
  long GetServers(const char* szSessionInfoXML, char** pszResultXML);
  long GetJobTitles(const char* szSessionInfoXML, char** pszResultXML);
  long GetWorkitemResponses(const char* szSessionInfoXML, const char* szWorkitemServerID, long lProcessID,
                            long lWorkitemSequence, char** pszResultXML);
  long GetResponses(const char* szSessionInfoXML, const char* szResponseServerID, long lProcessID, long lGroupID,
                    char** pszResultXML);

  // Organisation, definition and folder lists by filter, as XML text or as
  // the path of the received file (a new 260-byte buffer).
  long GetGroups(const char* szSessionInfoXML, const char* szFilterXML, char** pszResultXML);
  long GetDepartments(const char* szSessionInfoXML, const char* szFilterXML, char** pszResultXML);
  long GetDepartmentsMIME(const char* szSessionInfoXML, const char* szFilterXML, bool fCompressed,
                          char** ppszFilePath);
  long GetUsers(const char* szSessionInfoXML, const char* szFilterXML, char** pszResultXML);
  long GetUsersMIME(const char* szSessionInfoXML, const char* szFilterXML, bool fCompressed, char** ppszFilePath);
  long GetProcessDefinitions(const char* szSessionInfoXML, const char* szFilterXML, char** pszResultXML);
  long GetFolders(const char* szSessionInfoXML, const char* szFilterXML, char** pszResultXML);
  long GetFoldersMIME(const char* szSessionInfoXML, const char* szFilterXML, bool fCompressed, char** pszFilePath);

  // Calendars, queue errors, the password check and the server's time.
  // Date bounds of 0 are open ("1900/01/01 00:00:00", "9999/01/01 00:00:00").
  long CopyCalendar(const char* szSessionInfoXML, const char* szSourceMemberID, const char* szTargetMemberID);
  long DeleteCalendar(const char* szSessionInfoXML, const char* szMemberID);
  long UpdateCalendars(const char* szSessionInfoXML, const char* szCalHeadXML, const char* szCalXML,
                       const char* szMemCalXML);
  long GetMemberCalendars(const char* szSessionInfoXML, const char* szMemberID, double dwFromDate, double dwToDate,
                          char** ppszMemberCalRSXML);
  long GetCalendarsWithDayType(const char* szSessionInfoXML, double dwFromDate, double dwToDate, long lDayType,
                               char** ppszCalRSXML);
  long GetCalendars(const char* szSessionInfoXML, double dwFromDate, double dwToDate, char** ppszCalRSXML);
  long GetQueueErrors(const char* szSessionInfoXML, double dwFromDate, double dwToDate, char** pszResultXML);
  // A password over 256 characters is refused with 19036, unsent.
  long CheckUserPassword(const char* szSessionInfoXML, const char* szpassword);
  long GetCurrentServerTimeEx(const char* szSessionInfoXML, double* pdwCurrentServerTime);
  long GetCurrentServerTime(const char* szSessionInfoXML, double* pdwCurrentServerTime);

  // Engine commands, resent after 1001 or 6003 as QZSA_RETRY_ERROR_1001
  // allows. Work-item completion: 96161 queued, 96160 at once.
  long CompleteWorkitem(const char* szSessionInfoXML, const char* szProcessServerID, long lProcessID,
                        long lActivitySequence, long lWorkitemSequence, long lResponseID, long lCompleted,
                        long lPriority, const char* szApplicationXML, const char* szApplicationFiles,
                        const char* szAttachXML, const char* szAttachFiles, const char* szXMLSubProcInfoFile,
                        const char* szSignFilePath, const char* szCommentXML, const char* szSQLParameters,
                        const char* szVariablesXML, const char* szVariableFilesXML);
  long CompleteWorkitemBySync(const char* szSessionInfoXML, const char* szProcessServerID, long lProcessID,
                              long lActivitySequence, long lWorkitemSequence, long lResponseID, long lCompleted,
                              long lPriority, const char* szApplicationXML, const char* szApplicationFiles,
                              const char* szAttachXML, const char* szAttachFiles, const char* szXMLSubProcInfoFile,
                              const char* szSignFilePath, const char* szCommentXML, const char* szSQLParameters,
                              const char* szVariablesXML, const char* szVariableFilesXML);
  // 96200.
  long CompleteActivity(const char* szSessionInfoXML, const char* szActServerID, long lProcessID, long lActSequence,
                        const char* szAttachXML, const char* szAttachFiles);
  // 96260: an outside system completes an activity.
  long CompleteActivityEx(const char* szSessionInfoXML, long lProviderID, const char* pszCallbackID,
                          const char* pszAppDataName, const char* pszAppDataFileName, const char* pszRlvntDataName,
                          const char* pszRlvntDataValue);
  // 96240 for the instance of the first changed row (SERVERID and PROCESSID,
  // else SvrID and ProcID as the server writes them; without them 1225 and
  // nothing sent); nothing is sent when no row is marked added, modified or
  // deleted.
  long UpdateRelevantData(const char* szSessionInfoXML, const char* szRecordSetXML, const char* szFilesXML);
  // 96165, sent once.
  long RestartActivity(const char* szSessionInfoXML, const char* szActServerID, long lProcessID, long lActSequence);
  // 96100 when fSync, else 96101 when fIsStartProcess, else 19054.
  long CreateProcessInstance(const char* szSessionInfoXML, const char* szDefServerID, long lDefinitionID,
                             const char* szProcessName, const char* szDescription, bool fUrgent, bool fUsePassword,
                             long lInstanceFolderID, long lArchiveFolderID, bool fSync, bool fIsStartProcess,
                             bool fNeedWorkitem, const char* szCustomID, const char* szStartActName,
                             const char* szVariableXML, const char* szVariableFileNamesXML, const char* szAttachXML,
                             const char* szAttachFileNamesXML, long* plProcessID, char** pszResultXML);
  long CreateProcessInstance(const char* szSessionInfoXML, const char* szDefServerID, long lDefinitionID,
                             const char* szProcessName, const char* szDescription, bool fUrgent, bool fUsePassword,
                             long lInstanceFolderID, long lArchiveFolderID, bool fSync, bool fIsStartProcess,
                             bool fNeedWorkitem, const char* szCustomID, const char* szStartActName,
                             long lParentProcessID, const char* szVariableXML, const char* szVariableFileNamesXML,
                             const char* szAttachXML, const char* szAttachFileNamesXML, long* plProcessID,
                             char** pszResultXML);
  // The second form under the name the catalogue gives it.
  long CreateProcessInstanceWithParent(const char* szSessionInfoXML, const char* szDefServerID, long lDefinitionID,
                                       const char* szProcessName, const char* szDescription, bool fUrgent,
                                       bool fUsePassword, long lInstanceFolderID, long lArchiveFolderID, bool fSync,
                                       bool fIsStartProcess, bool fNeedWorkitem, const char* szCustomID,
                                       const char* szStartActName, long lParentProcessID, const char* szVariableXML,
                                       const char* szVariableFileNamesXML, const char* szAttachXML,
                                       const char* szAttachFileNamesXML, long* plProcessID, char** pszResultXML) {
    return CreateProcessInstance(szSessionInfoXML, szDefServerID, lDefinitionID, szProcessName, szDescription,
                                 fUrgent, fUsePassword, lInstanceFolderID, lArchiveFolderID, fSync, fIsStartProcess,
                                 fNeedWorkitem, szCustomID, szStartActName, lParentProcessID, szVariableXML,
                                 szVariableFileNamesXML, szAttachXML, szAttachFileNamesXML, plProcessID,
                                 pszResultXML);
  }
  // 96117 when fNeedWorkitem, else 96118.
  long StartProcessInstance(const char* szSessionInfoXML, const char* szProcServerID, const char* szUserDefineID,
                            const char* szIDType, const char* szStartActName, bool fNeedWorkitem,
                            char** pszResultXML);
  // 96121.
  long CopyProcessInstance(const char* szSessionInfoXML, const char* szProcServerID, long lProcessID,
                           const char* szVariableXML, const char* szVariableFileNamesXML, long* lpNewProcessID);

  // The receiving end of a subprocess started by another server: 96501
  // with the comment, attachment and variable files of the new instance;
  // the path of the reply's file (new 261-byte buffer) or null. A listed
  // path longer than 255 characters is 19000, nothing sent.
  long engineStartProcess(const char* szSessionInfoXML, const char* szParentServerURI, const char* szParentServerID,
                          long lParentProcID, long lParentActSeq, int lParentActType, const char* szDefServerID,
                          long lDefinitionID, const char* szCreatorID, const char* szProcessName, bool fUrgent,
                          bool fUsePassword, long lInstanceFolderID, long lArchiveFolderID,
                          const char* szDescription, const char* szStartActName, const char* szCommentXMLFilePath,
                          const char* szAttachXMLFilePath, const char* szAttachFileNamesXML,
                          const char* szVariableXMLFilePath, const char* szVariableFileNamesXML,
                          char** pszReturnFilePath);
  // 60750: the surrogates of the session's user (szUsrID is not sent).
  long GetSurrogaters(const char* szSessionInfoXML, const char* szUsrID, char** pszResultXML);

  // Forwarded engine requests: the dump file under the command it names,
  // the reply's file (new 260-byte buffer) or null.
  long engineSendDumpFile(const char* szSessionInfoXML, const char* szTargetServerID, long lCommandID,
                          const char* szDumpFilePath, char** pszReturnFilePath);
  // 96584.
  long engineSetDeadMarkActivity(const char* szSessionInfoXML, const char* szProcessServerID, long lProcessID,
                                 long lActivitySequence);
  // 96583 with the comment, attachment and variable record-set files and
  // the two file lists; a listed path over 255 characters is 19000.
  long engineCompleteActivity(const char* szSessionInfoXML, const char* szProcessServerID, long lProcessID,
                              long lActivitySequence, const char* szCommentRSFile, const char* szAttachRSFile,
                              const char* szAttachFileNameXML, const char* szRelevantDataRSFile,
                              const char* szAppDataFileNameXML);
  // 60102: the edited rows of the record set applied to the table.
  long UpdateRecordSetProcess(const char* szSessionInfoXML, const char* szTableName, const char* szRecordSetXML);

  // Data and states by record set or letter: 96168, 96201, 96115.
  long ModifyWorkitemInfo(const char* szSessionInfoXML, const char* szProcessServerID, long lProcessID,
                          const char* pszWitemRS);
  long ModifyActivityInfo(const char* szSessionInfoXML, const char* szProcessServerID, long lProcessID,
                          const char* pszActRS);
  long ModifyProcessInfo(const char* szSessionInfoXML, const char* szProcessServerID, long lProcessID,
                         const char* pszProcRS);
  // 96246 for the server (SERVERID, else SvrID as the global-variable list
  // gives it; without one 1225, nothing sent) and the instance (PROCESSID
  // or ProcID, 0 for none) of the first changed row; nothing sent without
  // one. A null pszResultXML is 19000 before anything is sent.
  long UpdateGlobalRelevantData(const char* szSessionInfoXML, const char* szRecordSetXML, const char* szFilesXML,
                                char** pszResultXML);
  // 96152 and 96109 with the state letter of eState (EnumPublicationState,
  // EnumProcessState) as its code.
  long ChangeProcessDefinitionState(const char* szSessionInfoXML, const char* szServerID, long lProcessDefinitionID,
                                    int eState);
  long ChangeProcessState(const char* szSessionInfoXML, const char* szProcServerID, long lProcessID, int eState);
  // 96190 in mode 'I', activity sequence 0.
  long CheckInApplication(const char* szSessionInfoXML, const char* szProcessServerID, long lProcessID,
                          long lWorkitemSequence, long lWorkitemAppSequence, long lMapID);
  // 55400: the counts of the kind Type (EnumWorkitemCountType).
  long GetWorkitemCount(const char* szSessionInfoXML, int Type, char** pszXMLRecordSet);

  // Definitions: 96140 (the six-argument form sends no file-id XML and no
  // meta-data files), 96150, 96142; instances 96105.
  long AddProcessDefinition(const char* szSessionInfoXML, const char* szFolderServerID, long lFolderID,
                            const char* szDiagramFile, const char* szDefInfoFile, const char* szFileIDXML,
                            const char* szMDataFileNameXML, char** pszProcDefXML);
  long AddProcessDefinition(const char* szSessionInfoXML, const char* szFolderServerID, long lFolderID,
                            const char* szDiagramFile, const char* szDefInfoFile, char** pszProcDefXML);
  long AddProcessDefinitionEx(const char* szSessionInfoXML, const char* szFolderServerID, long lFolderID,
                              const char* szDiagramFile, const char* szDefInfoFile, const char* szFileIDXML,
                              const char* szMDataFileNameXML, char** pszProcDefXML);
  long CheckConsistencyOfProcDef(const char* szSessionInfoXML, const char* szListFile, char** pszFilePath);
  long DeleteProcess(const char* szSessionInfoXML, long lProcessID, int ForceRemove, int bIsArchive);
  long DeleteProcessDefinition(const char* szSessionInfoXML, const char* szFolderServerID, long lFolderID,
                               long lProcessDefinitionID);
  // Application definitions: 55200, 55201, 55202 / 55203, 55204. The
  // record set goes as a temporary file, deleted on every path.
  long AddAppDefinition(const char* szSessionInfoXML, const char* szXMLRecordSet, const char* szApplicationFilePath,
                        const char* szMetaFilePath, long* plNewID);
  long ModifyAppDefinition(const char* szSessionInfoXML, long lAppID, const char* szXMLRecordSet,
                           const char* szApplicationFilePath, const char* szMetaFilePath, long* plNewID);
  long DeleteAppDefinition(const char* szSessionInfoXML, bool fPermanentlyRemove, const char* szXMLRecordSet);
  // szMode "MOVE" or "COPY" (any case); four ";"-ended lists of
  // lAppDefIDCount entries, each at most 10 characters (else 19000).
  long MoveAppDefinitions(const char* szSessionInfoXML, const char* szMode, const char* szFldrSvrID, long lFldrID,
                          const char* szSvrIDs, const char* szAppDefIDs, const char* szFolderServerIDs,
                          const char* szFolderIDs, long lAppDefIDCount);

  // Stored files by type (55100); the received file's path in a new buffer
  // (257 bytes for the meta-data and LDAP-log forms, else 260), the file
  // the caller's. Attachments, signs and activities stay compressed when
  // the session asks for compressed replies (RCOMPRESS).
  long GetWSDL(const char* szSessionInfoXML, const char* pszServerID, long lApplicationID, char** ppszReturnDocument);
  long DownloadWebService(const char* szSessionInfoXML, const char* pszServerID, long lApplicationID,
                          char** ppszFilePath);
  // szLocation 'I' instance (66), 'M' template (5044), 'D' definition (32),
  // else type 0.
  long DownloadMetaDataFile(const char* szSessionInfoXML, const char* szServerID, const char* szLocation, long lID,
                            long lSequence, const char* szFileExtension, char** ppszFilePath);
  long DownloadAttachment(const char* szSessionInfoXML, const char* szProcessServerID, long lProcessID, long lID,
                          const char* szFileExtension, char** pszFilePath);
  long DownloadSign(const char* szSessionInfoXML, const char* szProcessServerID, long lProcessID, long lID,
                    char** pszFilePath);
  long DownloadActivity(const char* szSessionInfoXML, const char* szActServerID, long lProcessID, long lActSequence,
                        char** pszFilePath);
  // The package id's leading decimal number (32 bits, else 19000).
  long DownloadLDAPImportLogFile(const char* szSessionInfoXML, const char* szPackageID, long lLogID,
                                 char** ppszFilePath);

  // Edit locks by object type letter: '1' / 'B' definitions (96193, the id
  // a 32-bit number), 'G' / 'H' user groups and hierarchies (55258: the
  // received record set, cut to the holder's id when it names one, also
  // when the lock is refused), any other letter 55886. Ids over 10
  // characters 19000, nothing sent.
  long CheckOutObject(const char* szSessionInfoXML, const char* szServerID, long lObjectType, const char* szObjectID,
                      bool fForceCheckOut, char** pszCheckOutUser);
  long CheckInObject(const char* szSessionInfoXML, const char* szServerID, long lObjectType, const char* szObjectID);
  // szGroupType "USERGROUP" or "USERGROUPHIERARCHY" (exactly). A refusal's
  // code goes to *plReasonNumber; the record set that came with it decides
  // the result.
  long CheckOutUserGroup(const char* szSessionInfoXML, const char* szServerID, const char* szUserGroupID,
                         const char* szGroupType, bool fForceCheckOut, char** pszResultXML, long* plReasonNumber);
  long CheckInUserGroup(const char* szSessionInfoXML, const char* szServerID, const char* szUserGroupID,
                        const char* szGroupType);
  // 55816 for the session's server; 4030 with the holder's id when another
  // member holds the settings.
  long CheckOutLDAP(const char* szSessionInfoXML, bool fForceCheckOut, char** pszCheckOutUser);
  long CheckInLDAP(const char* szSessionInfoXML);
  // 55890: the locks above a department as the record set QZCheckOutUsers.
  long GetParentCheckoutXML(const char* szSessionInfoXML, const char* szServerID, const char* szDeptID,
                            char** pszResultXML);

  // The rows of an XML record set of instances (96113, running 'I' or
  // archived 'S', never mixed, never copied: 19996), definitions (96147),
  // applications (55204) or global variables (96254) into one folder, the
  // rows in the client's form or as the lists of each kind give them. A row
  // without its server or id is 1225, an id over 10 characters or a number
  // over 32 bits in a row 19000, with nothing sent; no rows send nothing.
  long MoveObjects(const char* szSessionInfoXML, bool fMove, const char* szObjectXML, const char* szServerID,
                   long lFolderID);

  // The client copy of the settings file is refreshed first (its failure is
  // returned, nothing sent), then 55281 / 55280 uploads the given file.
  long UploadUserINIFileMIME(const char* szSessionInfoXML, const char* szUserINIFilePath);
  long UploadSystemINIFileMIME(const char* szSessionInfoXML, const char* szSystemINIFilePath);

  // ---- The web tier's own operations (session_tcp_webfiles.cc) ----
  // Web files by name (10151, 10147, 10149): the PATH items of the list are
  // local paths under the base directory (with or without a trailing '/'),
  // sent as the names relative to it. GetWebFiles copies the received files
  // under the base directory and hands back two lists <FILES><FILE
  // PATH=".."/>...</FILES>: the returned names and the received files (the
  // caller's; deleted when that list is not asked for). A list without PATH
  // 2000, nothing sent; a path of 256 characters or more 1105; a failed
  // copy its code once the others are done.
  long GetWebFiles(const char* szSessionInfoXML, const char* szBaseDirName, const char* szFileListXML,
                   char** ppszRetRelativeFileNamesXML, char** ppszRetFileListNamesXML);
  long AddWebFiles(const char* szSessionInfoXML, const char* szBaseDirName, const char* szFileListXML,
                   bool fCompress);
  long DelWebFiles(const char* szSessionInfoXML, const char* szBaseDirName, const char* szFileListXML);
  // The local copy of the web store kept equal to it (10129, no session):
  // on a new version every file is written under szAbsolutePath and the
  // local files the store no longer has are deleted, under an exclusive
  // lock of the directory. Lists <FILES><FILE>name</FILE>...</FILES>; the
  // received files are deleted.
  long GetAllWebFiles(const char* szServerIP, long lPort, const char* szAbsolutePath, long lCurrentVersion,
                      long* plNewVersion, char** ppszRetRelativeFileNamesXML, char** ppszRetFileListNamesXML);
  // One added, changed or deleted portal list (exactly one row marked A, M
  // or D, else 19000) with its files (55884; names relative to szBaseDir, no
  // files for a deletion); the new id in a new 11-byte buffer.
  long UpdateVistrelList(const char* szSessionInfoXML, const char* szObjectServerID, const char* szVistrelListXML,
                         const char* szBaseDir, const char* szFilePathsXML, char** pszNewID);
  // ---- Administration (session_tcp_admin_*.cc) ----
  // Web-service administration of an application (55970-55974): the
  // caller's server id is sent, not the session's; results are paths of
  // received files in new 260-byte buffers (the files the caller's). An
  // input document is a local file's path (null or empty 19852).
  long GetWSDLListWSA(const char* pszSessionInfoXML, const char* pszServerID, char** ppszReturnDocument);
  long GetWSPolicyTemplateWSA(const char* pszSessionInfoXML, const char* pszServerID, const char* pszInputDocument,
                              char** ppszReturnDocument);
  long GetChangedWSDLInfoWSA(const char* pszSessionInfoXML, const char* pszServerID, long lApplicationID,
                             char** ppszReturnDocument);
  long GetComplexTypeListWSA(const char* pszSessionInfoXML, const char* pszServerID, long lApplicationID,
                             char** ppszReturnDocument);
  long UpdateWSDLDataWSA(const char* pszSessionInfoXML, const char* pszServerID, long lApplicationID,
                         const char* pszInputDocument);
  // Tab definitions (55940-55950): readers send the filter unchanged and
  // return the record set's text; writers send their record sets as
  // temporary files (a file that cannot be written ends the call unsent).
  // The server reads both files of 55948 and the file of 55950: a missing
  // record set is 19000, nothing sent.
  long GetTabDefinitions(const char* pszSessionInfoXML, const char* pszFilterXML, char** ppszResultXML);
  long GetTabParamDefinitions(const char* pszSessionInfoXML, const char* pszFilterXML, char** ppszResultXML);
  long GetProcessTabDefinition(const char* pszSessionInfoXML, const char* pszFilterXML, char** ppszResultXML);
  long UpdateTabDefinition(const char* pszSessionInfoXML, const char* pszTabDefRS, const char* pszTabParamDefRS,
                           char** ppszNewIDXML);
  long UpdateProcessTabDefinition(const char* pszSessionInfoXML, const char* pszProcTabDefRS);

  // LDAP through the server: the preview of a search (55936) and the
  // entries under a DN (55906, the bind password enciphered under the
  // installation's string key: 8602 unsent without a usable key file, over
  // 256 characters 19036), paths of the received files; the import-history
  // records of a record set deleted (55430).
  long GetLDAPPreviewResult(const char* szSessionInfoXML, const char* szLDAPSvrID, const char* szBaseDN,
                            const char* szAttributes, const char* szUserFilter, long lEntryCountLimit,
                            char** pszFilePath);
  long GetLDAPObjects(const char* szSessionInfoXML, const char* szIP, long lPort, const char* szID,
                      const char* szPasswd, const char* szDN, char** pszXMLPath);
  long DeleteLDAPImportHistory(const char* szSessionInfoXML, const char* szLDAPImportHistoryRS);
  // Kerberos single sign-on before any session (10134, 10132). The user id
  // and the record-set path go into the caller's buffers of the sizes
  // given (1105 when they do not fit, nothing written).
  long GetKerberosSSOSessionXML(const char* pszAddress, long ulPort, const char* pszBrowserIP, long ulMode,
                                const char* pszKerberosPrincipalName, char** ppszSessionKey,
                                long* pulTotalEncryptedLength, long* pulSessionKeyLength, char* pszUserID,
                                long lUserIDSize, char* pszRSFile, long lRSFileSize);
  long GetKerberosSSOTicket(const char* szServerIP, long lServerPort, const char* pszKerberosPrincipalName,
                            char** ppszKerberosTicket, long* pulKerberosTicketLength);

  // Projects and publication (55914-55932, 55866, 55877-55879). XML
  // arguments travel as temporary files; one that cannot be written ends
  // the call before anything is sent.
  long AddProject(const char* szSessionInfoXML, const char* szProjectXML, const char* szMembersXML,
                  const char* szManagersXML, char** pszResultXML);
  long ModifyProject(const char* szSessionInfoXML, const char* szProjectXML, const char* szManagersXML);
  long DeleteProject(const char* szSessionInfoXML, const char* szProjectXML);
  long GetProject(const char* szSessionInfoXML, const char* szFilterXML, char** pszResultXML);
  long GetPublicationFolders(const char* szSessionInfoXML, const char* szFilterXML, char** pszResultXML);
  long UpdateProjectPublicationFolder(const char* szSessionInfoXML, long lProjectID,
                                      const char* szPublicationFolderXML);
  long CheckPublishConstraints(const char* szSessionInfoXML, long lProjectID, const char* pszObjectListXML,
                               char** ppszCheckResultXML);
  // 4092 comes back with the check result.
  long PublishObjects(const char* szSessionInfoXML, long lProjectID, const char* pszObjectListXML,
                      char** ppszCheckResultXML);
  long ImportObjectFromOperationalEnv(const char* szSessionInfoXML, long lProjectID, const char* szObjectXML);

  // Single commands: an EDMS account tried (55733; 17103 comes with the
  // result), the server version (55980), a work item's context (55960),
  // the latest definition version (96153), a portal query (60810, the
  // record-set file's path).
  long ConnectDMServer(const char* szSessionInfoXML, const char* pszAdapterIP, long lAdapterPort,
                       const char* pszUserID, const char* pszPassword, char** ppszResult);
  long GetServerVersion(const char* pszSessionInfoXML, char** ppszResult);
  long GetWorkitemContext(const char* szSessionInfoXML, long lProcessID, long lWorkitemSequence,
                          long lApplicationSequence, bool fIsArchive, char** ppszResultXML);
  long SetLastestProcessDefinition(const char* szSessionInfoXML, const char* szServerID, long lProcessDefinitionID,
                                   long lProcessDefinitionVersion);
  long ProcessVistrelSQL(const char* szSessionInfoXML, const char* szRecordSetInfo, const char* szSQLStatement,
                         const char* szSQLParameters, const char* szColumnInfo, const char* szEtcInfo,
                         bool fCompressed, char** ppszResultFilePath);

  // Organisation and LDAP packages: user groups and hierarchies with their
  // lists (55257, 55255, 55256; an empty session text 19000), system users
  // (55888), the synchronisation of a package (55900, the directory
  // password enciphered: over 256 characters 19036, no key file 8602) and
  // its support files deleted (55902).
  long UpdateUserGroup(const char* pszSessionInfoXML, const char* pszServerID, const char* pszUserGroupXML,
                       const char* pszUserGroupPrtcpXML, const char* pszAuthGroupPrtcpXML,
                       const char* pszManagerXML);
  long UpdateUserGroupHierarchy(const char* pszSessionInfoXML, const char* pszServerID,
                                const char* pszUserGroupHierarchyXML, const char* pszAuthGroupPrtcpXML,
                                const char* pszManagerXML);
  long CopyUserGroupHierarchy(const char* pszSessionInfoXML, const char* pszServerID,
                              const char* pszUserGroupHierarchyID, const char* pszUserGroupHierarchyName);
  long UpdateSystemUser(const char* szSessionInfoXML, const char* szSystemUserXML);
  long SynchronizeLDAP(const char* szSessionInfoXML, const char* szPackageID, const char* szDNPassword);
  long DeleteLDAPSupportFiles(const char* szSessionInfoXML, const char* szPackageID);

  // Server information, terminology and maintenance.
  long CheckShutdownProcess(const char* pszSessionInfoXML);
  long GetMaxRecordsetSize(const char* szSessionInfoXML, long* plMaxRecordsetSize);
  long GetDBAliases(const char* szSessionInfoXML, char** pszResultXML);
  long GetSupportedEJBContainers(const char* szSessionInfoXML, char** ppszContainersXML);
  long GetEJBMethods(const char* szSessionInfoXML, const char* pszServiceID, const char* pszJNDIName,
                     char** ppszMethodsXML);
  long SetTerminology(const char* szSessionInfoXML, const char* szLanguageID, const char* szXMLRecordSet);
  // The locales and "<FILES><FILE PATH=.../>...</FILES>" of the received
  // terminology files (which stay for the caller).
  long GetTerminology(const char* szServerIP, long lServerPort, const char* szLanguageID, char** ppszLocales,
                      char** ppszFilesXML);
  long PurgeFolder(const char* szSessionInfoXML, const char* szFilterXML);
  long IsObjectPresent(const char* szSessionInfoXML, const char* szFilterXML, bool* bExists);
  // The three flow files must exist (19000, nothing sent).
  long ModifyProcessDefinition(const char* szSessionInfoXML, const char* szFolderServerID, long lFolderID,
                               long lProcessDefinitionID, const char* szTotalFlowFile, const char* szGraphFile,
                               const char* szModifiedFlowFile, const char* szFileIDXML,
                               const char* szMDataFileNameXML, long* plNewProcessDefinitionID);
  // The facade's two forms of it (session_tcp_procdef_forms.cc): without
  // file ids, meta-data files and the new id; and with them.
  long ModifyProcessDefinition(const char* szSessionInfoXML, const char* szFolderServerID, long lFolderID,
                               long lProcessDefinitionID, const char* szTotalFlowFile, const char* szGraphFile,
                               const char* szModifiedFlowFile);
  long ModifyProcessDefinitionEx(const char* szSessionInfoXML, const char* szFolderServerID, long lFolderID,
                                 long lProcessDefinitionID, const char* szTotalFlowFile, const char* szGraphFile,
                                 const char* szModifiedFlowFile, const char* szFileIDXML,
                                 const char* szMDataFileNameXML, long* plNewProcessDefinitionID);
  // ---- Administration locks and folder updates (session_tcp_folders.cc) ----
  // 55229: the management authorities named by the filter ("FOLDERID",
  // "PARENTFOLDERID") as the record set QZFolders.
  long GetManageAuthority(const char* szSessionInfoXML, const char* szFilterXML, char** ppszResultXML);
  // 55161 with the session's server (the folder server id is only logged):
  // a refused check-out (4030) hands back the holders as QZCheckOutUsers.
  long CheckInFolder(const char* szSessionInfoXML, const char* szFolderServerID, long lFolderID);
  long CheckOutFolder(const char* szSessionInfoXML, bool fForceCheckOut, const char* szFolderServerID,
                      long lFolderID, char** pszCheckOutRSXML);
  // 55812: the groups of the record set ("USERGROUP", "ROLEGROUP",
  // "USERGROUPHIERARCHY", exact case, else 19000); 4030 with the
  // conflicting locks.
  long CheckInGroups(const char* szSessionInfoXML, const char* szGroupType, const char* szGroupRS);
  long CheckOutGroups(const char* szSessionInfoXML, const char* szGroupType, const char* szGroupRS,
                      bool fForceCheckOut, char** pszCheckOutRS);
  // 55180: on success the holder's id (the caller, or unforced another
  // member) in a new 11-byte buffer.
  long CheckInSystemConfiguration(const char* szSessionInfoXML);
  long CheckOutSystemConfiguration(const char* szSessionInfoXML, bool fForceCheckOut, char** pszCheckOutUser);
  // 55270, 55220, 55223: the texts as files (a null one absent); the
  // folder-id record set back.
  long UpdateFolderMembers(const char* szSessionInfoXML, const char* szFolderMembersRS);
  long UpdateFolders(const char* szSessionInfoXML, const char* szFoldersXML, const char* szFolderMemberListXML,
                     const char* szManagerMemberListXML, char** ppszResultXML);
  long UpdateProjectFolders(const char* szSessionInfoXML, const char* szFoldersXML,
                            const char* szFolderMemberListXML, const char* szManagerMemberListXML,
                            const char* szPrtcpListXML, char** ppszResultXML);

  // ---- The organisation, users, job titles, passwords (session_tcp_org.cc) ----
  // 55240 with the organisation check-out (flag 1): each given, non-empty
  // text as a file; the ids of created records as an IDLIST text.
  long UpdateOrg(const char* szSessionInfoXML, const char* szDepartmentRS, const char* szUserRS,
                 const char* szAuthGrpPrtcpRS, const char* szMngMemberListRS, const char* szUsrGrpPrtcpRS,
                 char** pszNewID);
  // 55240 with flag 0: the session user's own single row (19994 else) or
  // one modified absence row with an "ID" (19000 else).
  long UpdateUserInfo(const char* szSessionInfoXML, const char* szUserRS);
  long UpdateAbsentInfo(const char* szSessionInfoXML, const char* szUserRS);
  // 55260 with the IDLIST text of new titles; 55261 0 when deletable.
  long UpdateJobTitles(const char* szSessionInfoXML, const char* szJobTitleRS, char** pszNewID);
  long CheckDeleteJobTitle(const char* szSessionInfoXML, const char* szJobTitleID);
  // 10110 to the server this process reached last (19202 before any):
  // missing texts 19000, equal passwords 19019, over 256 characters 19036.
  long ChangePassword(const char* szLoginID, const char* szOldPassword, const char* szNewPassword);

  // ---- Groups, project roles, authority groups (session_tcp_groups.cc) ----
  // The texts are counted by their DIRTY marks only (nothing to do: 19000,
  // unsent) and sent unchanged; group type words in any case.
  long DeleteGroups(const char* szSessionInfoXML, const char* szType, const char* szGroupXML);
  long ModifyGroup(const char* szSessionInfoXML, const char* szType, const char* szGroupXML,
                   const char* szParticipantXML);
  long AddGroup(const char* szSessionInfoXML, const char* szType, const char* szGroupXML,
                const char* szParticipantXML, char** pszNewID);
  long DeleteProjectRole(const char* szSessionInfoXML, const char* szProjectRoleXML);
  long ModifyProjectRole(const char* szSessionInfoXML, const char* szProjectRoleXML, const char* szParticipantXML,
                         const char* szFolderMemberXML, const char* szFolderManagerXML);
  // The project-role record set as stored, with the new roles' ids.
  long AddProjectRole(const char* szSessionInfoXML, long lProjectID, const char* szProjectRoleXML,
                      const char* szParticipantXML, const char* szFolderMemberXML, const char* szFolderManagerXML,
                      char** pszResultXML);
  long GetProjectRole(const char* szSessionInfoXML, const char* szFilterXML, char** pszResultXML);
  long ModifyAuthorityGroup(const char* szSessionInfoXML, const char* szGroupXML, const char* szParticipantXML,
                            const char* szFolderXML);
  long AddAuthorityGroup(const char* szSessionInfoXML, const char* szGroupXML, const char* szParticipantXML,
                         const char* szFolderXML);
  // The server's code is the answer (0: no duplicate, removable).
  long CheckDuplicateInHierarchy(const char* pszSessionInfoXML, long lCheckType, const char* pszHierarchyID,
                                 const char* pszCheckUserID);
  long IsRemovable(const char* szSessionInfoXML, const char* szFilterXML);

  // ---- Authorities, participants, signs (session_tcp_auth.cc) ----
  // 55227 into *plAuthority; 55228 for the pairs of the two ";"-ended lists
  // (count differing or an id over 10 characters 19000, count 0 19033),
  // the authority file's path in a new 260-byte buffer.
  long GetAuthority(const char* szSessionInfoXML, const char* szFolderServerID, long lFolderID, long* plAuthority);
  long GetAuthorities(const char* szSessionInfoXML, const char* szFolderServerIDs, const char* szFolderIDs,
                      long lFolderIDCount, char** pszAuthXMLFilePath);
  // 96230: the participants of a running activity updated, or replaced.
  long UpdateParticipants(const char* szSessionInfoXML, const char* szProcessServerID, long lProcessID,
                          long lActivitySequence, long lCompleteOption, long lRouteBackOption,
                          const char* szParticipantXML);
  long SetParticipants(const char* szSessionInfoXML, const char* szProcessServerID, long lProcessID,
                       long lActivitySequence, const char* szParticipantXML);
  // By the rows' marks: added with an image 55290, modified 55291, deleted
  // (or no text) 55292; no marked row sends nothing; a mix, an added row
  // without image or an empty text 19000.
  long UpdateUserSigns(const char* szSessionInfoXML, const char* szXMLRecordSet, long lSignID,
                       const char* szSignImageFilePath);
  long DownloadUserSign(const char* szSessionInfoXML, const char* szSignUserID, long lSignID, const char* szExtName,
                        char** pszFilePath);
  // 60754 with filter kind 160: the path buffer (257 bytes) is the
  // caller's at once, empty on a failure.
  long GetRelevantDataCollectionMIME(const char* szSessionInfoXML, const char* szFilterXML, bool fCompressed,
                                     char** ppszFilePath);

  // Administration at the edge: the system's servers (55350, marked
  // passwords enciphered) and external servers (55728, 55729, query 1114),
  // publication and feature queries (55371, 55370, no session needed),
  // queue errors deleted (60501) or resubmitted (40100), single sign-on
  // (55801, 55802, query 1140). No error line carries a password.
  long UpdateServers(const char* szSessionInfoXML, const char* szServersXML);
  long UpdateExtServers(const char* szSessionInfoXML, const char* szSvcType, const char* szExtServersXML);
  long UpdateDMServer(const char* szSessionInfoXML, const char* szRecordSetXML);
  long TestExtServer(const char* szSessionInfoXML, const char* szServerType, const char* szServerURI,
                     const char* szServerIP, long ulServerPort, const char* szUserID, const char* szPassword,
                     long* plTestResult);
  long IsObjectPublished(const char* szSessionInfoXML, char bObjectType, long lObjectID, const char* szObjectName,
                         bool* pbPublished);
  long IsFeatureEnabled(const char* szSessionInfoXML, const char* szServerIP, long lServerPort, const char* szUserID,
                        const char* szFeatureType, bool* pbEnabled);
  long PKIEnabled(const char* szSessionInfoXML, const char* szServerIP, long lServerPort, bool* pbEnabled);
  long DeleteQueueError(const char* szSessionInfoXML, const char* szDeletedQueueErrorXML);
  long ResubmitQueueError(const char* szSessionInfoXML, const char* szQueueErrorXML);
  long GetScriptUser(const char* szSessionInfoXML, char** ppszScriptUser);
  long UpdateSSO(const char* szSessionInfoXML, const char* pszCategory, const char* szExServerID,
                 const char* szExMemberID, const char* szExOldPassword, const char* szExNewPassword);
  long UpdateNTSID(const char* szSessionInfoXML, const char* szPublicKey);
  long UpdatePublicKey(const char* szSessionInfoXML, const char* szPublicKey);
  long GetSSOLists(const char* szSessionInfoXML, const char* pszCategory, char** pszResultXML);
  long GetExtServers(const char* szSessionInfoXML, const char* szSvcType, char** ppszResultXML);
  long GetDMServerList(const char* szSessionInfoXML, char** pszResultXML);

  // Database pipes: a statement with its RAW record set and count (60200),
  // a file of SQL (60203), the pipe tested (60500).
  long OleDBSqlProcess(const char* szSessionInfoXML, const char* szPipeName, const char* szSqlStatement,
                       long* plRecordsAffected, char** pszFilePath);
  long OleDBStoredProcess(const char* szSessionInfoXML, const char* szPipeName, const char* szSqlFilePath,
                          char** pszFilePath);
  long TestOleDBConnection(const char* szSessionInfoXML, const char* szPipeName);

  // Settings files of the client cache (types 5070 and 5072): paths (a user
  // id that is empty, over 10 characters or holds "/", "\" or ".." is
  // 19000), fetched (55100; 6003 an empty file), uploaded (55281, 55280),
  // the server's system file without a session (55103); Kerberos
  // preference (55882).
  long UpdateKerberosPreference(const char* szSessionInfoXML, const char* szUserName);
  long UploadUserINIFile(const char* szSessionInfoXML);
  long UploadSystemINIFile(const char* szSessionInfoXML);
  long GetUserIniFilePath(const char* szSessionInfoXML, const char* szUsrID, char** pszUserIniFilePath);
  long GetSystemFilePathEx(const char* szUserID, char** pszUserIniFilePath, char** pszSystemIniFilePath);
  long GetSystemFilePath(const char* szSessionInfoXML, char** pszUserIniFilePath, char** pszSystemIniFilePath);
  long DownloadSystemFiles(const char* szSessionInfoXML, char** pszUserIniFilePath, char** pszSystemIniFilePath);
  long DownloadSystemIniFile(const char* szServerIP, long lServerPort, char** ppszSystemIniFilePath);

  // Document management: lists by filter (55727, kinds 210-280; an empty
  // filter 19853), a document downloaded (55719), its URL (55734), its
  // history (55702), the DM server of a variable (55726).
  long GetDMDocKindListsMIME(const char* szSessionInfoXML, const char* szFilterXML, char** pszFilePath);
  long GetDMDocKindLists(const char* szSessionInfoXML, const char* szFilterXML, char** pszResultXML);
  long GetDMProcDocumentLists(const char* szSessionInfoXML, const char* szFilterXML, char** pszResultXML);
  long GetDMProcDocHistory(const char* szSessionInfoXML, const char* szFilterXML, char** pszResultXML);
  long GetDMColumns(const char* szSessionInfoXML, const char* pszFilterXML, char** ppszResultXML);
  long GetDMDocumentLists(const char* szSessionInfoXML, const char* pszFilterXML, char** ppszResultXML);
  long GetDMFolders(const char* szSessionInfoXML, const char* szFilterXML, char** pszResultXML);
  long DownloadDMDocument(const char* szSessionInfoXML, const char* szSvrID, const char* szDMServerID,
                          const char* szDMDocumentID, const char* szVer, const char* szExtName, char** pszFilePath);
  long GetDMDocumentURL(const char* szSessionInfoXML, const char* szDMServerID, const char* szMetaDataFilePath,
                        char** pszReturnURL);
  long GetDMDocumentHistory(const char* szSessionInfoXML, const char* pszSvrID, const char* pszDMServerID,
                            const char* pszDMDocID, const char* pszDMVer, char** ppszResultXML);
  long GetDMServer(const char* szSessionInfoXML, const char* szSvrID, long lDMIDType, const char* szDMServerID,
                   long lProcID, long lRlvntDataSeq, char** pszRetDMServerID, char** pszResultXML);

  // Custom attributes of folders and users (55848-55865): read by filter
  // (an empty filter 19853) or template id, a template copied, templates
  // saved (4093 comes back with the result listing duplicate item names).
  long GetCustomAttributes(const char* szSessionInfoXML, const char* szFilterXML, char** pszResultXML);
  long GetCustomAttributeDefinitionByFilter(const char* szSessionInfoXML, const char* szFilterXML,
                                            char** pszResultXML);
  long GetCustomAttributeDefinition(const char* szSessionInfoXML, const char* szProcessServerID, long lTmplID,
                                    char** pszResultXML);
  long GetCustomAttributeTemplates(const char* szSessionInfoXML, const char* szFilterXML, char** pszResultXML);
  long GetCustomAttributeEnumData(const char* szSessionInfoXML, const char* szFilterXML, char** pszResultXML);
  long GetUserCustomAttributes(const char* szSessionInfoXML, const char* szProcessServerID, const char* szFilterXML,
                               char** pszResultXML);
  long GetUserCustomAttributeDefinition(const char* szSessionInfoXML, const char* szProcessServerID, long lTmplID,
                                        char** pszResultXML);
  long GetUserCustomAttributeTemplates(const char* szSessionInfoXML, const char* szProcessServerID,
                                       const char* szFilterXML, char** pszResultXML);
  long CopyCustomAttributeTemplate(const char* szSessionInfoXML, const char* szServerID, long lTemplateID,
                                   const char* szTemplateName, long lFolderID, long* plNewID);
  long UpdateCustomAttributeTemplates(const char* szSessionInfoXML, const char* szProcessServerID,
                                      const char* szMDTmpltXML, const char* szMDItemXML, const char* szEnumDataXML,
                                      const char* szFldrManagerListXML, const char* szDataFileNamesXML,
                                      char** pszResultXML);
  long UpdateUserCustomAttributeTemplate(const char* szSessionInfoXML, const char* szProcessServerID,
                                         const char* szMDTmpltXML, const char* szMDataXML);

  // The retry count, read from QZSA_RETRY_ERROR_1001 once per process.
  static int GetRetryErrorCount();
};
