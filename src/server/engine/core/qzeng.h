// The engine object of one request: the engine base (identity, session,
// transaction and after-commit lists) with the request's server time, the
// per-request record-set caches and the routing counters of flow execution.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "common/runtime/file_type.h"
#include "server/engine/core/emisc.h"
#include "server/support/qzquery.h"
#include "server/support/server_info.h"

class CDParameters;
class CDRecordSet;
class CEData;
class CEXMLFc;
struct VY_CHANGEPROP;

// Kinds of id of wGetNewIDByState.
constexpr UWORD QZ_ID_PROCESS_DEFINITION = 1;  // "ProcessDefinitionID"
constexpr UWORD QZ_ID_PROCESS = 2;             // "ProcessID"
constexpr UWORD QZ_ID_REVISION = 3;            // "RevisionID"

// Queue sequence numbers reserved by one database call of wGetNewQueueSeq.
constexpr ULONG QZ_QUEUE_SEQ_BLOCK = 1000;

// Environment types of process definitions.
constexpr char ID_ENVIRONMENT_OPERATIONAL = 'O';  // held in a folder (fldrid)
constexpr char ID_ENVIRONMENT_PROJECT = 'P';      // held in a project folder (prjfldrid)
constexpr char ID_ENVIRONMENT_ANY = '?';          // any: the short form of wCheckUserAuthDef

// Archive flag of wGetProcRS and wCheckUserAuthInst. In: QZ_ARCHIVE_LOOK
// asks to look in the archive database too when the instance database has
// no row. Out: where the row was found.
constexpr ULONG QZ_ARCHIVE_NONE = 0;      // in the instance database
constexpr ULONG QZ_ARCHIVE_LOOK = 1;      // in: look there too; out: found in the archive database
constexpr ULONG QZ_ARCHIVE_FINISHED = 2;  // out of wCheckUserAuthInst: finished (C, T, A), in the instance database

// A relative path made absolute under the server home directory, in place
// (a path that starts with "/" or "\\" or a drive letter is kept); the
// buffer holds 256 bytes and a path that would not fit is left unchanged.
void ExpandPath(char* szPath);

class CQZEng : public CEMisc {
 public:
  // The matching CEMisc constructor, the TransDiv setting and the current
  // server time.
  CQZEng();
  explicit CQZEng(const VY_CONNDATA* lpConnData);
  // CEMisc(), then a copy of the source (operator=); caches empty.
  explicit CQZEng(CQZEng* source);
  virtual ~CQZEng();
  CQZEng(const CQZEng&) = delete;

  // The server time, then CEMisc::operator=, then the TransDiv flag.
  CQZEng& operator=(CQZEng& other);
  CQZEng& operator+=(CQZEng& other);

  // The request's server time ("YYYY/MM/DD hh:mm:ss", GMT).
  const char* GetSvrTime() const { return m_szSvrTime; }
  // Copies at most 19 characters (a replayed queued request keeps the time
  // of its first arrival).
  void SetSvrTime(const char* szSvrTime);

  // ---- new ids and audit events (results: 0 or an error code) ----
  // Reserves ulIncrement consecutive ids of the key for this object's
  // server id (stored procedure sp_get_id) on this object's session and
  // transaction: a rollback gives them back. *lpID gets the first; a failure
  // leaves it unchanged. 1225 for an increment of 0 or one beyond the
  // database's integers.
  std::uint32_t wGetNewID(ULONG* lpID, const char* szKey, ULONG ulIncrement);
  // The same on a temporary engine object with its own session and
  // transaction, committed before the call returns: the reservation stays
  // whatever becomes of this object's transaction, which is not touched.
  // ulIsArchive 1: *lpID gets the first of ulIncrement attachment numbers
  // of the process (the key, a process id in decimal) reserved in the
  // archive database as they are read (query 402401); 1225 when the query
  // gives no row or several.
  // The caller must not hold the key's counter in its own transaction
  // (wGetNewID on the same key): the other connection would wait for it.
  // With server.ini [SERVER] ProcessIDBlock above 1, one id of "ProcessID"
  // (increment 1, archive flag 0) comes from the block this process holds
  // (wGetNewProcIDFromBlock).
  std::uint32_t wGetNewIDByOtherConn(ULONG* lpID, const char* szKey, ULONG ulIncrement, ULONG ulIsArchive);
  // The next process id of the block this process holds for this object's
  // server id; when it is used up, a new block of GetProcessIDBlockSize()
  // ids is reserved under "ProcessID" on a connection of its own and
  // committed before its first id is handed out. Ids of one process rise;
  // a block left unused at the process's end is a gap, never handed out
  // again (also not by another process sharing the database). A child
  // after fork holds no block of its parent. A failure leaves *lpID and
  // the block unchanged.
  std::uint32_t wGetNewProcIDFromBlock(ULONG* lpID);
  // One id of the kind (QZ_ID_...) on this object's transaction; with
  // uwCommitFlag 1 the transaction is then committed and a new one begun
  // (wSeparateDBTrans(0, 0, 1)). With uwCommitFlag 1, a process id and a
  // ProcessIDBlock above 1, the id comes from the process's block instead
  // and the transaction goes on uncommitted. 4006 for another kind, nothing reserved.
  std::uint32_t wGetNewIDByState(UWORD uwCommitFlag, ULONG* lpID, UWORD uwState);
  // One audit event in the current transaction (suAddEvent with this
  // object's server id, the request's server time and the real login id of
  // the identity); it goes with a rollback.
  std::uint32_t wAddEvent(char bEventCategory, char bEventKind, const char* szUsrID, ULONG ulProcID, ULONG ulActSeq,
                          ULONG ulWitemSeq, ULONG ulWitemAppSeq, int Event_errCode, const char* szObjName,
                          const char* szDescription);

  // ---- statements, queue rows and sequences ----
  // Runs the catalogue statement with the parameter text (values joined by
  // character 11) on this object's session, the row-count check on. Either
  // output may be null; *ppRS, the record set of a select, is the caller's.
  // 1240 for an id not in the catalogue (nothing runs), else the codes of
  // RunCatalogueQuery.
  std::uint32_t wDBExecute(const QZQueryID& query, const char* szParam, ULONG* lpulRecordsAffected,
                           CDRecordSet** ppRS);
  // One row of the work-item completion queue (query 482072) from the row
  // text of its 23 values joined by character 11. Value 20 is the length in
  // bytes of value 21, the statement list, which holds characters 11 of its
  // own: the list is taken by that length. 1225 for a length that does not
  // match the text; 4335 when the insert wrote no row.
  std::uint32_t wAddQueueWitem(const char* pszParam);
  // One row of the process-creation queue (query 482070) from its 28 values
  // joined by character 11. 4335 when the insert wrote no row.
  std::uint32_t wAddQueueProcs(const char* pszParam);
  // The next queue sequence number of the process: numbers are handed out
  // from a block of QZ_QUEUE_SEQ_BLOCK reserved under the installation's
  // queue key on another connection (wGetNewIDByOtherConn), a new block
  // when the last is used up. The block changes only under ptMutexQueueSeq,
  // which the call takes itself (callers may hold it around the call). A
  // failure leaves *lpID and the block as they were.
  std::uint32_t wGetNewQueueSeq(ULONG* lpID);
  // Appends the numbers of a comma-separated list of transition sequences
  // to the array (VyMalloc, the caller frees it with VyFree) and its count.
  // A null or empty list adds nothing. An item that is not a number above 0
  // stops the list with 4342; the numbers before it stay appended.
  std::uint32_t wGetTransSeqs(const char* szInputStr, ULONG** lppulOutgoingTransSeqs,
                              ULONG* lpulOutgoingTransSeqsCnt);
  // Ends the transaction (EndTrans(errCode, uwSendNoty, uwDelFile)) and,
  // when it committed, begins the next one. The cached record sets are
  // dropped whatever the outcome. A non-zero errCode rolls back and is
  // returned without a new transaction; so is a failed commit.
  std::uint32_t wSeparateDBTrans(std::uint32_t errCode, UWORD uwSendNoty, UWORD uwDelFile);
  // Deletes the six cached record sets.
  void wResetCEData();
  // The cached record set of the process (variables, variables with their
  // scope, attachments), read on first use and again for another process;
  // always the asked process's rows, also when it has none. The object keeps
  // it: not to be deleted, nor kept across wSeparateDBTrans or
  // wResetCEData. A failed read caches nothing and leaves the output as it
  // was.
  std::uint32_t wGetRlvntDataRS(ULONG ulProcID, CEData** lppcEDataRlvntData);
  std::uint32_t wGetRlvntDataRSWithScope(ULONG ulProcID, CEData** lppcEDataRlvntData);
  std::uint32_t wGetAttachRS(ULONG ulProcID, CEData** lppcEDataAttach);

  // ---- process and member rows of the request (qzeng_records.cc) ----
  // The Procs row of the process on this server (query 401000), read once
  // and kept for the request: a call for the same process reads nothing, a
  // call for another replaces it. The object keeps the record set (not to
  // be deleted; dropped by wResetCEData and every transaction split).
  // lpulArchiveFlag (may be null) in QZ_ARCHIVE_LOOK: when the instance
  // database has no row, the archive database (server.ini [SERVER]
  // ArchivePipe) is read over a session of the call's own, closed before the
  // call returns; a row read there is kept for reading only (it has no
  // connection to write through) and the flag stays QZ_ARCHIVE_LOOK; a row
  // of the instance database sets it to QZ_ARCHIVE_NONE, also when it was
  // kept from an earlier call. Any other input is left as it is. 0, 4000
  // when the process has no row (also when no archive database is
  // configured), 2000, or the code of a failed read, archive-name lookup or
  // archive session; a failure keeps nothing and leaves *lppcEDataProc as
  // it was.
  std::uint32_t wGetProcRS(ULONG ulProcID, CEData** lppcEDataProc, ULONG* lpulArchiveFlag = nullptr);
  // The Member row of a user or of a process creator (query 400034), kept
  // as above in a cache of its own, keyed by the member id exactly as given
  // (ids differing in the case of a letter are different keys). 0, 1210 when
  // the member has no row (nothing is kept), or the code of a failed read.
  std::uint32_t wGetMemberUserRS(const char* szMemberID, CEData** lppcEDataMember);
  std::uint32_t wGetMemberCreatorRS(const char* szMemberID, CEData** lppcEDataMember);

  // ---- authority on definitions and instances (qzeng_auth.cc) ----
  // 0 when the acting person holds the right (AUTHID_ bits) on the folder
  // named by szFldrSvrID and ulFldrID, or, when none is named (null server
  // id or folder 0), on the folder that governs the definition: the
  // definition by id (query 400200), else the latest version of the family
  // ulOrgProcDefID, operational (52083) for bEnvType 'O', else in another
  // environment (52077); its project folder for environment 'P', else its
  // folder. The acting person is the identity's member; when the identity
  // carries a real login id (a privileged login acting for another user),
  // both the member of that login (query 1077) and the identity's member
  // must hold the right. Else the refusal of CheckUserAuth (2500-2520), 4000
  // for a definition without a row, 2000, or a database code.
  std::uint32_t wCheckUserAuthDef(ULONG ulProcDefID, ULONG ulOrgProcDefID, char bEnvType, const char* szFldrSvrID,
                                  ULONG ulFldrID, ULONG ulAuthID);
  // The same with original id 0 and environment ID_ENVIRONMENT_ANY.
  std::uint32_t wCheckUserAuthDef(ULONG ulProcDefID, const char* szFldrSvrID, ULONG ulFldrID, ULONG ulAuthID);
  // The same for a process instance, the rights read on pConn: the named
  // folder, else the instance's folder (InstFldrID), for a finished instance
  // (states C, T, A) its archive folder (ArchiveFldrID). The instance row is
  // read with wGetProcRS and stays kept. lpulArchiveFlag (may be null) in
  // QZ_ARCHIVE_LOOK also looks in the archive database and waives the
  // item-modify right on a finished instance; out as wGetProcRS, and
  // QZ_ARCHIVE_FINISHED for a finished instance whose row is in the instance
  // database.
  std::uint32_t wCheckUserAuthInst(CDConnection* pConn, ULONG ulProcID, const char* szFldrSvrID, ULONG ulFldrID,
                                   ULONG ulAuthID, ULONG* lpulArchiveFlag = nullptr);

  // ---- activity loop counters (qzeng_loop.cc) ----
  // Adds one to LoopCnt and CmpltCnt of the current row of an Act record
  // set; uwDBSyncFlag 1 writes the change to the table at once, 0 leaves it
  // in the record set for the caller's save.
  std::uint32_t wIncrementLoopAndCmpltCnt(CEData* lpcEDataAct, UWORD uwDBSyncFlag);
  // Adds one to LoopCnt of the current row of an ActLoop record set and
  // writes the set to its table (whatever the flag).
  std::uint32_t wIncrementActLoopLoopCnt(CEData* lpcEDataActLoop, UWORD uwDBSyncFlag);
  // Whether the activity of the context loops again: *lpuwLoopCond 1 runs it
  // again, 0 ends the loop; the caller presets it, and for loop types other
  // than 'A' and 'B' below the maximum the preset stands. The ActLoop row of
  // the activity (lpProcArg->lpcEDataActLoop) is written back with LoopCnt 0
  // when the loop ends after passes. 4600 with outcome 0 when the activity
  // has no ActLoop row.
  std::uint32_t wCheckLoopCondofAct(VY_PROCARG* lpProcArg, char bLooptype, UWORD* lpuwLoopCond);
  // Brings the loop count of the activity's open work items in line with
  // the activity's (query 401766).
  std::uint32_t wSyncWitemLoopCnt(ULONG ulProcID, ULONG ulActSeq);

  // ---- activity processing errors (qzeng_error.cc) ----
  // Marks the work item (ulWitemSeq not 0) or the activity in error, and
  // its activity and process, with an audit event of kind 'E' carrying the
  // code, in a transaction of its own that is committed before the call
  // returns. Called after the caller's transaction has ended: one still
  // open is rolled back and 4405 returned. 1210 when the activity has no
  // row (nothing marked). lpcEDataActT is not used.
  std::uint32_t wSetErrorOccured(ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq, CEData* lpcEDataActT,
                                 int Event_errCode);
  // Clears the activity's mark when none of its open work items is in error,
  // then the process's when none of its activities is. With uwSeparateTrans
  // 1 the process's mark is cleared in a committed transaction of its own
  // once this object's transaction has committed (after-commit work; a
  // rollback leaves it marked), else within this object's transaction.
  std::uint32_t wRecoverErrorOccured(ULONG ulProcID, ULONG ulActSeq, UWORD uwSeparateTrans);
  // After the caller rolled back a failed step of the activity: records the
  // error (wSetErrorOccured) and, when the activity has an error boundary
  // event (bit 0x100 of *lpulActInfo, or without it a count of its error
  // events), runs that event in a transaction of its own. A failing event
  // is rolled back and its code returned; the marks stay committed.
  std::uint32_t wManageProcessingErrorOnActivity(ULONG ulProcID, ULONG ulActSeq, int Event_errCode,
                                                 ULONG* lpulActInfo, UWORD* lpIsFinished);
  // Stores an activity's error into the process variable of the sequence:
  // the connection's database error text when there is one, else the code.
  std::uint32_t wSaveErrorToErrorEvent(ULONG ulProcID, ULONG ulActSeq, ULONG ulRlvntDataSeqForErrCode,
                                       int errCodeTobeSaved);

  // ---- change propagation (qzeng_propagation.cc) ----
  // Appends to the restart list the live activities ('E', 'R', 'S', 'V',
  // 'W') that the changed rows of one table of the instance's definition
  // copy restart; lpcEDataAct holds the instance's Act rows. An activity is
  // listed once. lpcEXMLFc is not used; ulProcID serves the log lines.
  std::uint32_t wCheckIfChangePropagationIsPossible(CEXMLFc* lpcEXMLFc, ULONG ulProcID, CEData* lpcEDataAct,
                                                    CEData* lpcEDataForCheck, VY_RESTART_ACT** lppRestartAct,
                                                    ULONG* lpulRestartActCnt);
  // Queues the notice to the instance's responsible participant (activity
  // 1), sent when this object's transaction commits with notifications on.
  // An instance without a responsible participant queues nothing (0).
  std::uint32_t wSendNotifyToResponsiblePrtcp(ULONG ulProcID);

  // ---- ad-hoc participant flags (qzeng_adhoc.cc) ----
  // Records the acting member as the completing user of the activity's
  // participant list (sp_set_adhoc_cmpltusr).
  std::uint32_t wSetAdHocCmpltUsr(ULONG ulProcID, ULONG ulActSeq, char bRBackOpt);
  // Resets the use flags of the activity's participants (query 401614).
  std::uint32_t wResetAdHocPrtcpUseFlag(ULONG ulProcID, ULONG ulActSeq);
  // Makes the process's initiator the participant of the list's user rows
  // that name nobody yet (query 401612).
  std::uint32_t wSetAdHocInitiatorToUser(ULONG ulProcID, ULONG ulActSeq);
  // After a reject or recall: clears the use flag of the first used
  // participant in descending display order (with roll-back option 'B'
  // possibly the next one too) and sets every flag again when that was the
  // last row. lpcEDataAct is positioned on the activity's row.
  std::uint32_t wResetAdHocLastCmpltPrtcpUseFlag(ULONG ulProcID, ULONG ulActSeq, CEData* lpcEDataAct);

  // ---- versions, activity lock, overdue state (qzeng_version.cc) ----
  // 0 when the stored version of the definition (instance) is still ulVer,
  // else 4056 (4009); version 0 switches the check off and reads nothing.
  // A passing check keeps the row locked until the transaction ends.
  std::uint32_t wCheckProcDefVer(ULONG ulProcDefID, ULONG ulVer);
  std::uint32_t wCheckProcVer(ULONG ulProcID, ULONG ulVer);
  // Raises the instance's version (stamped with the server time) and
  // commits at once, with what this object's transaction held before: the
  // raise stays whatever the caller does next, and the transaction goes on
  // without the instance row's lock.
  std::uint32_t wIncrementProcVer(ULONG ulProcID);
  // Locks every Act row of the instance until the transaction ends.
  std::uint32_t wLockAllAct(ULONG ulProcID);
  // Takes the instance's run lock in this object's transaction (state
  // changes, before their activity locks): it waits for a work-item
  // completion running on the instance to end its routing (TakeProcRunLock).
  std::uint32_t wLockProcRun(ULONG ulProcID);
  // Sets up the instance's overdue state afresh (sp_init_overdue).
  std::uint32_t wInitOverdueState(ULONG ulProcID);

  // ---- process file paths, versions and bodies (qzeng_files.cc) ----
  // Archive path of a stored variable file (257-byte buffer; the live
  // paths are with the process variables); always 0. ulIndex 4294967295
  // the normal archive path, else the path in archive directory ulIndex.
  std::uint32_t wGetRlvntDataArchFilePath(ULONG ulIndex, ULONG ulProcID, ULONG ulRlvntDataSeq, char* szAppDataFile);
  // The file holding an instance file's current version: the revision
  // file, unless the instance's own file is strictly newer (modification
  // times at full precision) or the revision file is missing; when neither
  // exists, the definition's file ("PreProcDefID"). Kinds without a
  // revision give the instance's own file.
  std::uint32_t wGetFileNameByTypeAndVersion(EWFileType ewfType, ULONG ulParam1, ULONG ulParam2, char* szFileName);
  // Copies a stored file into the primary archive store; the source goes
  // after the commit (definition files never), the copy after a rollback.
  std::uint32_t wMoveFileToArchive(EWFileType eWFileTypeS, ULONG ulParam1, ULONG ulParam2, EWFileType eWFileTypeD);
  // Plain bodies of stored files (temporary files are removed after the
  // request). With file-level PKI on the PKI service deciphers or verifies
  // the body into a file of its own (its PKI type reported).
  std::uint32_t wPKIGetBody(char* szSrcFileName, char* szDestFileName, char* lpPKIType);
  std::uint32_t wPKIGetBodyUncomp(char* szSrcFileName, char* szDestFileName, char* lpPKIType);
  std::uint32_t wGetFileContents(char* szDataFile, char** ppszContents, ULONG* pulSize);
  std::uint32_t wGetFileDataToGivenFile(char* szDataFile, char* szNewDataFile);
  // Stores data received from an outside service as an attachment of the
  // process, in the caller's transaction. szReservedWord: "[.ext]" makes a
  // new attachment "Recv_<time>_<n>.ext" recorded for ulActSeq, "[<index>]"
  // replaces the stored body of the process's attachment at that 0-based
  // index (a rollback brings the former body back). uwIsFile 1:
  // szReceivedData is a file path (deleted when the transaction ends);
  // 0: szReceivedData holds ulReceivedDataSize bytes. 1225 for a reserved
  // word that names neither or a name or path over 256 characters, 4203
  // for an index of ten digits, 1210 for an index past the last
  // attachment, 6003 for a missing file. With file-level PKI on, a
  // replaced attachment whose PKI type is not 'N' is stored as the PKI
  // service enciphers or signs the data with that type.
  std::uint32_t wSetReceivedDataToAttFile(ULONG ulProcID, ULONG ulActSeq, char* szReservedWord, char* szReceivedData,
                                          ULONG ulReceivedDataSize, UWORD uwIsFile);

  // ---- interface activities: outside systems (core/qzeng_eai*.cc) ----
  // A variable's value (type letter bValueType, sequence ulRlvntDataSeq of
  // the process of lpProcArg) as the text of the schema type; null when
  // nothing is sent. 0, 4204 for a date that fails or a letter the type
  // refuses, 2000, or the codes of reading the data file or the attachment.
  std::uint32_t wSendTypeConversionForEAI(VY_PROCARG* lpProcArg, ULONG ulRlvntDataSeq, char bValueType,
                                          char* szValue, char* szWebServiceType, char** ppszConvertedNewValue);
  // A received value (null: none in the reply) stored into the current row
  // of the variable record set: its Value, its data file (with a backup for
  // rollback) or the "$$Attachment" attachment its value names.
  std::uint32_t wGetTypeConversionForEAI(ULONG ulProcID, ULONG ulActSeq, char* szWebServiceType, char* pszWebValue,
                                         char bValueType, CEData* lpcEDataRlvntData);
  // The form server's part of a work-item completion for one application
  // row of the work item (WitemApp, current row) whose submitted file has
  // the file id ulMapID: with HTML publishing the posted data is bound into
  // the form, which becomes the stored application file (enciphered or
  // signed with bPKIType under file-level PKI); the form's data goes as XML
  // into the row's output variable. Inside the completion's transaction.
  std::uint32_t wCallFormServer(VY_WITEMCMPLT* lpWitemCmplt, ULONG ulMapID, char bPKIType, CEData* lpcEDataWitemApp);
  // Provider 170: the EAI adapter's service by a SOAP request filled from
  // the activity's parameters, then the callback record.
  std::uint32_t wCallSOAPInterfaceForEAI(ULONG ulProviderID, VY_PROCARG* lpProcArg);
  // Providers 100, 110, 160: the request message of the definition to the
  // other engine, then the callback record.
  std::uint32_t wCallSOAPInterfaceToCreateInst(ULONG ulProviderID, VY_PROCARG* lpProcArg);
  // The callback id of the provider into szCallbackID (101 bytes) and the
  // callback record in the open transaction. 4350 when the key is missing
  // or longer than 100 characters.
  std::uint32_t wGetCallbackID(ULONG ulProviderID, VY_PROCARG* lpProcArg, VY_WFIF* lphsWFIF, char* szCallbackSoapMsg,
                               char* szCallbackID);
  std::uint32_t wGetCallbackID_EAI(char* szCallbackSoapMsg, char* szCallbackID);
  std::uint32_t wGetCallbackID_BIZTALK(char* szCallbackSoapMsg, char* szCallbackID);
  std::uint32_t wGetCallbackID_XMLS(char* szCallbackSoapMsg, char* szCallbackID);
  std::uint32_t wGetCallbackID_NEON(VY_WFIF* lphsWFIF, char* szCallbackSoapMsg, char* szCallbackID);
  // 0 when the NEON engine of the request message answers that it is
  // active; 4350 without an engine name, 4353 when it is not active.
  std::uint32_t wCheckEngineOfNEON(VY_WFIF* lphsWFIF);
  // The text between the opening and the closing tag szNodeName ("</x>")
  // in a new VyMalloc text. 4019 when either is missing.
  std::uint32_t wGetNodeValueFromXMLString(char* szXMLString, char* szNodeName, char** ppszNodeValue);
  // Completion of a waiting interface activity by its outside system: the
  // EAI adapter's reply (values by the output schema, or a fault), or
  // another system's name/value pairs and data files. Public: one session
  // and transaction each.
  std::uint32_t CompleteActivityByEAI(ULONG ulProviderID, char* szCallbackID, char* szResponseData);
  std::uint32_t wCompleteActivityByEAI(ULONG ulProviderID, char* szCallbackID, char* szResponseData);
  std::uint32_t CompleteActivityByOtherSystem(ULONG ulProviderID, char* szCallbackID, ULONG ulAppDataFileCnt,
                                              VY_WAPPDATA* lpAppDataFile, ULONG ulhsRlvntDataCnt,
                                              VY_RLVNTDATA* lphsRlvntData);
  std::uint32_t wCompleteActivityByOtherSystem(ULONG ulProviderID, char* szCallbackID, ULONG ulAppDataFileCnt,
                                               VY_WAPPDATA* lpAppDataFile, ULONG ulhsRlvntDataCnt,
                                               VY_RLVNTDATA* lphsRlvntData);
  // ---- reserved words (participant/reservdw_ut.cc) ----
  // The "$$" words of a text replaced by their values (docs/reserved-words.md)
  // into a new text (VyMalloc; the caller frees it with VyFree); a null
  // source gives a null result. The text is read once from left to right:
  // an inserted value is never searched again. bQuoteReplacement 1 (SQL
  // statements) doubles every quote of every inserted value and refuses
  // (1225) a value that is not a plain number outside a quoted literal;
  // bEncode escapes the XML special characters of the words marked so.
  // 4339 for a value equal to its word, 4203 for a malformed argument;
  // on failure the result stays null.
  std::uint32_t wSubstituteReservedWord(ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq, ULONG ulAttachSeq,
                                        ULONG ulAppDataFileCnt, VY_WAPPDATA* lpAppDataFile, ULONG ulParam1,
                                        CEData* pcEData, VY_WPRTCP* pWPrtcp, char* szOrgStr, char** lppResult,
                                        int bQuoteReplacement, int bEncode);
  // The same for a web address (no quote doubling, no tag encoding): every
  // inserted value is percent-encoded (UrlValueEncoded) except the
  // installation's own addresses and links, so that no value can change
  // the address's host, path or parameters.
  std::uint32_t wSubstituteReservedWordInAddress(ULONG ulProcID, ULONG ulActSeq, char* szOrgStr, char** lppResult);
  // The words of a whole file replaced in place (tag encoding on, no quote
  // doubling); the file is rewritten only after a successful substitution.
  std::uint32_t wSubstituteReservedWordInFile(const char* szFileName, ULONG ulProcID, ULONG ulActSeq,
                                              ULONG ulAttachSeq);
  // *lpuwFlag 1 when a word of the table occurs in the text; always 0.
  std::uint32_t wCheckExistsReservedWord(const char* szText, UWORD* lpuwFlag);
  // Doubles every single quote of the text in place (at most 6000
  // characters are kept; the buffer holds 6001 bytes); always 0.
  std::uint32_t wEscapeQuote(char* szText);
  // 1 when server.ini [SQL] UseEscapedQuote is "TRUE" (any case), read at
  // every call.
  int wCheckEscapedQuoteFromServerIni();
  // The file of an application or attachment row; an EDMS-linked one is
  // downloaded with the acting member's account on that EDMS server.
  std::uint32_t wGetAppBody(ULONG ulProcID, ULONG ulAppID, CEData* lpcEData, char* szAppFileName);
  std::uint32_t wGetAttachBody(ULONG ulProcID, ULONG ulMapID, CEData* lpcEDataAttach, UWORD uwCompress,
                               char* szAttFileName);

  // ---- services of other engine parts used here ----
  // Flow execution (flow/): evaluates condition ulCondSeq of the process
  // (uwCondAtt 'L' a loop condition) into *lpIsTrue.
  std::uint32_t wInterpretCondition(UWORD uwCondAtt, ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq,
                                    ULONG ulResponse, ULONG ulCondSeq, UWORD* lpIsTrue);
  // Flow execution (flow/): runs the boundary event of the activity for the
  // error code inside this object's transaction (event 0: every event of the
  // activity; null record sets are read here).
  std::uint32_t wProcessEventOnTheBorder(UWORD uwCmpltBy, ULONG ulProcID, ULONG ulActSeq, ULONG ulEventSeq,
                                         CEData* lpcEDataProc, CEData* lpcEDataAct, CEData* lpcEDataTrans,
                                         int Event_errCode, UWORD* lpIsFinished);
  // ---- participants (participant/prtcp_ut.cc, prtcp_rule.cc, prtcp_info.cc) ----
  // Lists are VyMalloc arrays of VY_WPRTCP with a separate count; the
  // receiver frees them with VyFree. Everything runs on this object's
  // session inside the caller's transaction and writes nothing.
  //
  // A zero-filled list of ulWPrtcpCnt entries; 2000 (also for 0 entries).
  std::uint32_t wMallocWPrtcp(ULONG ulWPrtcpCnt, VY_WPRTCP** lppWPrtcp);
  // The participants of the participant row at the current position of
  // lpcEDataPrtcp (table Prtcp) for the process and activity (or deadline
  // exception): by type 'U', 'D', 'G', 'R' and assign rule, 'V' through the
  // process variable, 'L' through the rule expression; only members in
  // State 'N' or 'L' are kept, each given its calendar member. ulWitemSeq
  // names the work item a "$$Act" rule means (0 none); lpcEDataProc is the
  // Procs row ("$$Starter"); uwForMail 1 resolves units held in variables
  // to all their members. 4444 when the row yields nobody, 4006 for an
  // unknown type or rule; on failure no list is returned.
  std::uint32_t wGetPrtcpList(ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq, CEData* lpcEDataProc,
                              CEData* lpcEDataPrtcp, UWORD uwForMail, VY_WPRTCP** lppWPrtcp, ULONG* lpWPrtcpCnt);
  // A member id of a base type by an assign rule ('A' all members, 'M' the
  // least burdened, 'O' the unit as one). Both outputs are always written
  // (null and 0 when nothing was made); a failure part way returns the
  // entries made so far with the code.
  std::uint32_t wGetPrtcpByBaseType(ULONG ulProcID, ULONG ulActSeq, const char* szPrtcp, char bPrtcpType,
                                    char bAssignRule, VY_WPRTCP** lppWPrtcp, ULONG* lpWPrtcpCnt);
  // The least burdened user of a unit (sp_get_minburden_prtcp) into
  // szNPrtcp (11 bytes); 4444 when there is none.
  std::uint32_t wGetMinBurdenPrtcp(char bPrtcpType, const char* szPrtcp, char* szNPrtcp);
  // The participant value ("[T]0123456789[,R]") of process variable
  // ulRlvntDataSeq: member id (11 bytes), type letter ('R' reads as 'G')
  // and assign rule ('O' unless a unit names 'A' or 'M'). 4205 without the
  // variable, 4444 for an empty value, 4006 for another type letter.
  std::uint32_t wGetPrtcpOfRlvntData(ULONG ulProcID, ULONG ulRlvntDataSeq, char* szPrtcp, char* lpbPrtcpType,
                                     char* lpbAssignRule);
  // Every participant row of the activity resolved and appended to the
  // caller's list (rows yielding nobody are skipped).
  std::uint32_t wGetAllPrtcpListofAct(ULONG ulProcID, ULONG ulActSeq, CEData* lpcEDataProc, UWORD uwForMail,
                                      VY_WPRTCP** lppWPrtcp, ULONG* lpWPrtcpCnt);
  // The type letter and id (11 bytes) of the first participant the first
  // participant row of the activity resolves to; 4320 without rows, 4322
  // when it resolves to nobody, the row's own code (4444 included).
  std::uint32_t wGetPrtcpOne(ULONG ulProcID, ULONG ulActSeq, CEData* lpcEDataProc, char* lpbPrtcpType,
                             char* szPrtcp);
  // Rule expressions: the rule found at szPrtcpExpr + ulSkipLen applied to
  // the subject (szSPrtcp, 11 bytes, may be rewritten) of type bSPrtcpType
  // within the user-group hierarchy szUsrGrpHierarchyID (may be empty).
  // 4203 for an unknown rule, 4444 when it yields nobody; on failure the
  // outputs are left as they were.
  std::uint32_t wResolvePrtcpRule(ULONG ulProcID, const char* szUsrGrpHierarchyID, char bSPrtcpType, char* szSPrtcp,
                                  CEData* lpcEDataProc, ULONG ulSkipLen, const char* szPrtcpExpr, UWORD uwForMail,
                                  VY_WPRTCP** lppWPrtcp, ULONG* lpWPrtcpCnt);
  // One manager lookup (sp_get_mymanager, or sp_get_mymanager_ugh within
  // the user group szUsrGrpID when that is not empty); the manager id or ""
  // for none into szManagerID (11 bytes).
  std::uint32_t wGetMyManagerSP(const char* szUsrGrpID, char bSPrtcpType, const char* szSPrtcp, char* szManagerID);
  // The managers of a member (within each group of the hierarchy it is in
  // when a hierarchy is named), and the managers of those managers.
  std::uint32_t wGetMyManager(const char* szUsrGrpHierarchyID, char bSPrtcpType, const char* szSPrtcp,
                              VY_WPRTCP** lppWPrtcp, ULONG* lpWPrtcpCnt);
  std::uint32_t wGetMyManagerOfManager(const char* szUsrGrpHierarchyID, char bSPrtcpType, const char* szSPrtcp,
                                       VY_WPRTCP** lppWPrtcp, ULONG* lpWPrtcpCnt);
  // The first participant of a role: its id (11 bytes) and type; 4444 for
  // a role without participants, 4322 when the first is not a user.
  std::uint32_t wGetOneMemberOfRole(const char* szRoleID, char* szSPrtcp, char* lpbSPrtcpType);
  // Fills the entry (szMemberID and bType set) from the current row of
  // lpcEDataSMember, or, when that is null, from the member's Member row
  // (4322 without one): name, state, whether absent now (by this object's
  // server time), and for users the login, department, e-mail, job title,
  // designee and mobile fields. bKind, bType, the ids are kept.
  std::uint32_t wGetPrtcpInfo(CEData* lpcEDataSMember, VY_WPRTCP* lpWPrtcp);
  // The same by member id alone; the system member "0000000000" needs no
  // Member row (callers outside participant resolution name it).
  std::uint32_t wGetPrtcpInfo(VY_WPRTCP* lpWPrtcp);
  // Replaces the entry in place by the final designee of its absence chain
  // (a designee met before stops the chain with an error line, result 0).
  std::uint32_t wProcessPrtcpAbsent(VY_WPRTCP* lphsWPrtcp);
  // 1 in "everyone" mode of server.ini [SYSTEM] OVERDUE_NOTIFICATION_TO_GROUP.
  std::uint32_t uGetOverdueNotificationMode(UWORD* lpuwMode);
  // Mail recipients: the input list expanded (absent users by their
  // designees, departments and, when asked or in "everyone" mode, groups by
  // their users) and appended to the caller's list.
  std::uint32_t wGetPrtcpEmailListProc(int bGetIndividuals, VY_WPRTCP* lpWPrtcp, ULONG ulWPrtcpCnt,
                                       VY_WPRTCP** lppWPrtcp, ULONG* lpWPrtcpCnt);
  // The recipients of a mail activity or deadline exception (ulActSeq),
  // each with the Kind of its recipient row.
  std::uint32_t wGetPrtcpEmailList(ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq, int bGetIndividuals,
                                   CEData* lpcEDataProc, VY_WPRTCP** lppWPrtcp, ULONG* lpWPrtcpCnt);
  // The recipients standing for the participant of the work item at the
  // current row of lpcEDataWitem (kind 'P').
  std::uint32_t wGetPrtcpEmailListFromWitem(ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq, int bGetIndividuals,
                                            CEData* lpcEDataProc, CEData* lpcEDataWitem, VY_WPRTCP** lppWPrtcp,
                                            ULONG* lpWPrtcpCnt);

  // ---- participant editing (participant/prtcp_modify.cc) ----
  // Unit of work: the instance's item-modify right (2510), then the file
  // form; commit on 0, rollback otherwise (script files of deleted rows go
  // only after a commit).
  std::uint32_t ModifyPrtcp(ULONG ulProcID, ULONG ulActSeq, const char* szRSPrtcpFile, UWORD uwResetFlag,
                            ULONG ulCmpltOpt, ULONG ulRBackOpt, ULONG** lppPrtcpSeq, ULONG* lpPrtcpSeqCnt);
  // The participant rows of a running activity changed from a Prtcp record
  // set (file form: read from the file): 4043 while the instance is checked
  // out; the completion and route-back options (character codes, 0 keeps
  // one); uwResetFlag 1 replaces every row of the activity by the set's
  // added rows, 0 applies the set's rows by their edit status. Rows marked
  // update or delete must name this server, process and activity (1225,
  // nothing changed). Added rows get the keys and new sequences, returned
  // in row order when lppPrtcpSeq is given (VyMalloc; the caller frees it).
  std::uint32_t wModifyPrtcp(ULONG ulProcID, ULONG ulActSeq, const char* szRSPrtcpFile, UWORD uwResetFlag,
                             ULONG ulCmpltOpt, ULONG ulRBackOpt, ULONG** lppPrtcpSeq, ULONG* lpPrtcpSeqCnt);
  std::uint32_t wModifyPrtcp(ULONG ulProcID, ULONG ulActSeq, CEData* lpcEDataPrtcp, UWORD uwResetFlag,
                             ULONG ulCmpltOpt, ULONG ulRBackOpt, ULONG** lppPrtcpSeq, ULONG* lpPrtcpSeqCnt);
  // 0 when the Member table has the id, else 4322.
  std::uint32_t wCheckMemberID(const char* szMemberID);

  // ---- process variable update (data/rlvnt_manage.cc) ----
  // Every change of a process's variables: the rows (add or update) of a
  // RlvntData record set; scope 'D' rows go to the family's shared values,
  // 'G' rows to the global variables (as szUserID, null or empty the system
  // member), the instance's own rows are written. uwCheckOldData 1 compares
  // with the stored rows under the instance's lock (events, new sequences
  // reserved on a committed connection of their own); 0 writes as given.
  // With lppRlvntDataSeq given: refused with 4043 while another user holds
  // the instance's check-out; receives the sequences of added variables
  // (VyMalloc, the caller frees it). The files belong, in row order, to
  // the rows whose ExistDataFile is 'T'. 0 or the first error; what was
  // written stays in the caller's transaction.
  std::uint32_t wRlvntDataManage(ULONG ulProcID, UWORD uwCheckOldData, CEData* lpcEDataRlvntData, char* szUserID,
                                 ULONG** lppRlvntDataSeq, ULONG* lpRlvntDataSeqCnt, ULONG ulSourceWFileNameCnt,
                                 VY_WFILENAME* lpSourceWFileName);
  // The same from a RlvntData record-set file, as the connection's user.
  std::uint32_t wModifyRlvntData(ULONG ulProcID, UWORD uwCheckOldData, const char* szRSFile, ULONG** lppRlvntDataSeq,
                                 ULONG* lpRlvntDataSeqCnt, ULONG ulWFileNameCnt, VY_WFILENAME* lpWFileName);
  // Brings the process's applications in line with its application
  // variables (sp_update_procapp; activity 0: all of them).
  std::uint32_t wUpdateProcAppWhenRlvntData(ULONG ulProcID, ULONG ulActSeq);

  // ---- definition-wide variables (data/drlvnt_ut.cc) ----
  // A DRlvntDataVal change row from the current row of an instance (or
  // definition) variable set, appended to lpcEDataTarget (given the table's
  // columns when it has no record set yet).
  std::uint32_t wCreateDRlvntDataValFromRlvntData(const char* szSvrID, CEData* lpcEDataRlvntData,
                                                  CEData* lpcEDataTarget);
  std::uint32_t wCreateDRlvntDataValFromRlvntDataDef(const char* szSvrID, ULONG ulOrgProcDefID,
                                                     CEData* lpcEDataRlvntDataDef, CEData* lpcEDataTarget);
  // Appends an instance (definition) variable row of scope 'D' for each
  // source row from the current one; *lpulMaxSeq is raised only when all
  // rows succeeded.
  std::uint32_t wAppendDRlvntDataValToRlvntData(const char* szProcID, ULONG* lpulMaxSeq, CEData* lpcEDataSource,
                                                CEData* lpcEDataRlvntData);
  std::uint32_t wAppendDRlvntDataValToRlvntDataDef(const char* szProcDefID, ULONG* lpulMaxSeq,
                                                   CEData* lpcEDataSource, CEData* lpcEDataRlvntDataDef);
  // Writes the change rows of a family's shared values (process id 0 for a
  // definition; family 0: the instance's) with operators and data files.
  std::uint32_t wDRlvntDataManage(ULONG ulProcID, ULONG ulOrgProcDefID, CEData* lpcEDataDRlvnt, ULONG ulWFileNameCnt,
                                  VY_WFILENAME* lpWFileName);

  // ---- global variables (data/grlvnt_ut.cc) ----
  // The folder of the global variable of that name; 4000 when none.
  std::uint32_t wGetGVFolderID(const char* szArrayName, ULONG* lpulFldrID);
  // 5931 when another global variable of this server has the name.
  std::uint32_t wCheckDuplicateGlobalVariableName(ULONG ulGRlvntDataID, const char* szName);
  // 5932 when definitions or instances refer to the variable.
  std::uint32_t wCheckGlobalVariableDependency(ULONG ulGRlvntDataID);
  // The rights, name and dependency checks of the updated and deleted rows.
  std::uint32_t wCheckCanBeModified(ULONG ulProcID, CEData* lpcEDataGRlvnt, const char* szMemberID);
  // One global variable's value (arrays: the item of szIndex or the
  // default), its type letter and, with szDataFile, a copy of its file.
  std::uint32_t wGetGRlvntDataValue(const char* szName, const char* szIndex, char* lpbValueType, char* szValue,
                                    char* szDataFile);
  // The stored rows a change request updates or deletes (ids and names
  // bound as checked literals); added rows without a folder get their
  // array's.
  std::uint32_t wSelectGRlvntRS(const char* szMemberID, CEData* lpcEDataGRlvnt, CEData* lpcEDataStored,
                                ULONG* lpulAddCnt, ULONG* lpulModCnt);
  // The variable with its items as a "QZGRelData" record-set file (257
  // bytes; stays empty when the name is unknown).
  std::uint32_t wGetGRlvntDataHistory(const char* szName, const char* szIndex, char* szFile);
  // Applies a change request of global variables in the caller's
  // transaction: row locks in ascending id order, reconciliation with the
  // references of the definition or instance, rights, new ids, operators,
  // stamps, audit rows, the table and the data files.
  std::uint32_t wGRlvntDataManage(ULONG ulProcDefID, ULONG ulProcID, CEData* lpcEDataGRlvnt, ULONG ulWFileNameCnt,
                                  VY_WFILENAME* lpWFileName, const char* szMemberID);
  // Locks the rows (the instance's references, else the request's ids) in
  // ascending id order until the transaction ends.
  std::uint32_t wLockGRlvntData(ULONG ulProcID, CEData* lpcEDataGRlvnt);
  // The stored value of szName (row found by szSearchCol) combined with the
  // operand in szValue (6001 bytes) by the operator; the result replaces it.
  std::uint32_t wCalculateWithOperator(CEData* lpcEDataStored, const char* szSearchCol, const char* szValueCol,
                                       const char* szName, const char* szOperator, char bValueType, char* szValue);
  // A change row (and for an array item the array's header row) from the
  // current row of an instance variable set of scope 'G'.
  std::uint32_t wCreateGRlvntDataFromRlvntData(const char* szSvrID, const char* szMemberID,
                                               CEData* lpcEDataRlvntData, CEData* lpcEDataGRlvnt,
                                               CEData* lpcEDataHeaders);
  std::uint32_t wCreateGRlvntDataFromRlvntDataDef(const char* szSvrID, CEData* lpcEDataRlvntDataDef,
                                                  CEData* lpcEDataGRlvnt);
  // Appends a variable row of scope 'G' (definition rows also carry the
  // id) per global row from the current one; *lpulMaxSeq is raised only
  // when all rows succeeded.
  std::uint32_t wAppendGRlvntDataToRlvntDataDef(const char* szProcDefID, ULONG* lpulMaxSeq, CEData* lpcEDataGRlvnt,
                                                CEData* lpcEDataRlvntDataDef);
  std::uint32_t wAppendGRlvntDataToRlvntData(const char* szProcID, ULONG* lpulMaxSeq, CEData* lpcEDataGRlvnt,
                                             CEData* lpcEDataRlvntData);
  // Applies a GRlvntData record-set file as the connection's member; the
  // path is replaced by the result file's ("QZGRelData").
  std::uint32_t wModifyGRlvntData(ULONG ulProcID, char* szRSFile, ULONG ulWFileNameCnt, VY_WFILENAME* lpWFileName);

  // ---- array items of definitions, moves of globals (data/grlvnt_item.cc) ----
  // After a definition's variable rows are stored: creates the missing
  // global items ("#" names of scope 'G') in their arrays' folders and links
  // them to the definition's rows, and in the operational environment the
  // definition-wide values of scope 'D'. The modification form looks only at
  // added rows and makes a definition-wide value only where the family has
  // none by the name. A document without variables is no error.
  std::uint32_t wUpdateGDRlvntDataArrayItemByAddProcDef(CEXMLFc* lpcEXMLFc, ULONG ulOrgProcDefID, ULONG ulProcDefID,
                                                        char bEnvType);
  std::uint32_t wUpdateGDRlvntDataArrayItemByModifyProcDef(CEXMLFc* lpcEXMLFc, ULONG ulOrgProcDefID,
                                                           ULONG ulProcDefID, char bEnvType);
  // Moves global variables with their items into the folder, one
  // transaction per variable, on a session without a transaction: the
  // member needs 0x402 on the folder the variable is stored in. *lppMoved
  // (VyFree) lists the moved ones; 5904 when several were asked for and
  // fewer moved; 1331 for a variable without a row (the move ends there).
  std::uint32_t wMoveGRlvntDataToOtherFolder(const char* szFldrSvrID, ULONG ulFldrID, VY_PRJOBJ* lpItems,
                                             ULONG ulCount, VY_PRJOBJ** lppMoved, ULONG* lpulMovedCnt);

  // ---- check-out locks (data/cout_ut.cc) ----
  // 0 free (or held by the caller with uwIgnoreOwn 1); 4043 checked out.
  std::uint32_t wIsCheckedOutProc(ULONG ulProcID, UWORD uwIgnoreOwn);
  // 0 free; 4050 checked out; 4000 no such version.
  std::uint32_t wIsCheckedOutProcDef(ULONG ulProcDefID);
  // The holder's Member row as a record-set file ('X': XML "QZUsers");
  // 4058 when the object is free.
  std::uint32_t wGetProcCheckOutUsrInfo(ULONG ulProcID, char bFileType, char* szFile);
  std::uint32_t wGetWitemCheckOutUsrInfo(ULONG ulProcID, ULONG ulWitemSeq, char bFileType, char* szFile);
  // Check-out ('O'), check-in ('I'), take-over ('F') and, for applications,
  // undo ('U'); szHolder (11 bytes) receives the holder.
  std::uint32_t wCheckOutProcDef(ULONG ulOrgProcDefID, char bEnvType, ULONG ulMode, char* szHolder);
  std::uint32_t wCheckOutProc(ULONG ulProcID, ULONG ulMode, char* szHolder);
  std::uint32_t wCheckOutWitem(ULONG ulProcID, ULONG ulWitemSeq, ULONG ulMode, char* szHolder);
  std::uint32_t wCheckOutWitemEx(UWORD uwDebug, ULONG ulProcID, ULONG ulWitemSeq, ULONG ulMode, char* szHolder);
  std::uint32_t wCheckOutWitemApp(ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq, ULONG ulWitemAppSeq,
                                  ULONG ulMapID, ULONG ulMode, char* szHolder);

  // ---- process variables (data/rlvnt_ut.cc) ----
  // Stored paths of the data file of an instance variable (kind 65: process
  // id, RlvntDataSeq), a definition-wide one (3035: OrgProcDefID, FileID)
  // and a global one (3032: GRlvntDataID) on this server; szPath holds 257
  // bytes. Always 0.
  std::uint32_t wGetRlvntDataFilePath(ULONG ulProcID, ULONG ulSeq, char* szPath);
  std::uint32_t wGetDRlvntDataFilePath(ULONG ulOrgProcDefID, ULONG ulFileID, char* szPath);
  std::uint32_t wGetGRlvntDataFilePath(ULONG ulGRlvntDataID, char* szPath);
  // One variable of the instance by name and scope (*lpbScope; 0 is taken
  // as 'I' and written back) from the cached view wGetRlvntDataRSWithScope:
  // its type letter into *lpbValueType and its value into szValue (6001
  // bytes, cut to 6000 characters). For an array the item of szIndex
  // ("#<name>.<index>", found whatever its scope) answers with its own type
  // and value; a missing item reads as the array's default or its type's,
  // with the item's letter. With szDataFile (257 bytes) given and a letter
  // that carries a data file, a stored file is copied into a new temporary
  // file whose path goes there; the copy is the caller's (the transaction
  // never deletes it); without a stored file szDataFile is left as it is.
  // 0; 4205 no variable of that name and scope; 4204 a stored letter that
  // is no value type, or a missing item of a file array; 4203 an array
  // value with ")=[" and no "]" after it; or the code of a read or copy.
  std::uint32_t wGetRlvntDataValue(ULONG ulProcID, const char* szRlvntDataName, const char* szIndex, char* lpbScope,
                                   char* lpbValueType, char* szValue, char* szDataFile);

  // ---- engine API of variables (instance/wrlvnt.cc) ----
  // wGetRlvntDataValue for a client: a session without transaction, the
  // view right (0x100) on the instance's folder, then the lookup. 0 or the
  // first failure's code (outputs are meaningful only on 0).
  std::uint32_t GetRlvntDataValue(ULONG ulProcID, const char* szRlvntDataName, const char* szIndex, char* lpbScope,
                                  char* lpbValueType, char* szValue, char* szDataFile);
  // wModifyRlvntData for a client: a transaction, the modify right (0x800)
  // on the instance's folder, then the change with the old values compared;
  // *lppRlvntDataSeq (VyFree) lists the new sequences.
  std::uint32_t ModifyRlvntData(ULONG ulProcID, const char* szRSFile, ULONG ulWFileNameCnt, VY_WFILENAME* lpWFileName,
                                ULONG** lppRlvntDataSeq, ULONG* lpRlvntDataSeqCnt);
  // The global-variable operations for a client, each in its unit of work;
  // the inner operations check the rights on the variables' folders.
  std::uint32_t GetGRlvntDataValue(const char* szName, const char* szIndex, char* lpbValueType, char* szValue,
                                   char* szDataFile);
  std::uint32_t GetGRlvntDataHistory(const char* szName, const char* szIndex, char* szFile);
  std::uint32_t ModifyGRlvntData(ULONG ulProcID, char* szRSFile, ULONG ulWFileNameCnt, VY_WFILENAME* lpWFileName);
  // Mode 'M' moves (0x200 on the destination folder first); any other mode
  // is refused with 1225 after the right was checked. The inner move
  // commits each variable itself: the sessions are only closed.
  std::uint32_t MoveGRlvntDataToOtherFolder(ULONG ulMode, const char* szFldrSvrID, ULONG ulFldrID, VY_PRJOBJ* lpItems,
                                            ULONG ulCount, VY_PRJOBJ** lppMoved, ULONG* lpulMovedCnt);

  // ---- process attachments (data/att_ut.cc) ----
  // Appends one row (status add) to the Attach record set of the wrapper:
  // SvrID (this server) and the given columns; numbers as decimal text,
  // letters as one-character texts; a null DMSvrID, DMDocID or DMDocKind is
  // written empty, any other null text gives 4019. ProcID and WitemSeq are
  // left for wAttachManage. Nothing reaches the database.
  std::uint32_t wAddAttachRecord(CEData* lpcEDataAttach, ULONG ulAttachSeq, char bAttachType, char bAttachGetType,
                                 char bAttachSendType, char bPKIType, char bDMDocRType, const char* szDMSvrID,
                                 const char* szDMDocID, const char* szDMDocKind, ULONG ulActSeq, ULONG ulMapID,
                                 const char* szCreationDTime, const char* szCreator, ULONG ulAttachSize,
                                 const char* szDispName, const char* szFileName, const char* szDscpt,
                                 const char* szCategory, const char* szEtcInfo);
  // Applies an Attach record set and its uploaded files to the process in
  // the caller's transaction: added rows get new numbers (reserved on
  // another connection, so never handed out twice) and their stored bodies,
  // deleted rows lose their stored body after commit (a mail attachment is
  // hidden instead), request letters of DMDocRType become the stored ones,
  // and every row is stamped with this server's id and ulProcID before it
  // is written, so no row reaches another process's attachments. Files
  // matched to a row get ulFileID 0. ulIsArchive 1: an archived process
  // (numbers from the archive database, bodies into the archive store, no
  // document-management save). 6003 for a wanted upload that is missing.
  std::uint32_t wAttachManage(ULONG ulProcID, ULONG ulActSeq, const char* szCreator, CEData* lpcEDataAttach,
                              ULONG ulAttachFileCnt, VY_WFILE* lpAttachFile, ULONG ulIsArchive);
  // Loads an Attach record-set file and applies it with wAttachManage as
  // the engine's member, on the archive database's session for an archived
  // process when one is configured.
  std::uint32_t wModifyAttach(ULONG ulProcID, ULONG ulActSeq, const char* szRSAttachFile, ULONG ulAttachFileCnt,
                              VY_WFILE* lpAttachFile, ULONG ulIsArchive);
  // wModifyAttach for a client (instance/wfile.cc): a transaction, the
  // modify right on the instance's folder (for a finished instance its
  // archive folder, where the modify bit is not needed; the archive
  // database looked in), then the change on the database that holds the
  // instance.
  std::uint32_t ModifyAttach(ULONG ulProcID, ULONG ulActSeq, const char* szRSAttachFile, ULONG ulAttachFileCnt,
                             VY_WFILE* lpAttachFile);
  // Document management (data/): carries the attachment changes of
  // wAttachManage on to the EDMS servers.
  std::uint32_t wSaveAttachToDM(ULONG ulProcID, ULONG ulActSeq, VY_DMATTFILE* lpDMAttFile, ULONG ulDMAttFileCnt);
  // The process's metadata mapping file, uncompressed into a temporary file (pszMetaFile, 257 bytes); empty when none.
  std::uint32_t wGetProcAttachMetaFile(ULONG ulProcID, ULONG ulActSeq, char* pszMetaFile);

  // ---- process definitions (instance/wpdef.cc) ----
  // Registers a new definition family in the folder (right
  // AUTHID_ITEM_CREATE there) under a ProcessDefinitionID committed at
  // once: its rows, its global and definition-wide variables and its
  // stored files (document byte for byte, flow diagram, meta-data files by
  // ulFileID). On success *lpProcDefID is the new id and szRSProcDefFile
  // (257 bytes) a new temporary record-set file of its ProcDef row, the
  // XML form "QZProcessDefinitions" for ulSendRSType 88, else RAW; the
  // caller removes it. 5912 duplicate name in the folder, 4336 an unknown
  // application, 1225 a variable file row that is not an addition.
  std::uint32_t RegistProcDef(const char* szFldrSvrID, ULONG ulFldrID, const char* szXMLFile,
                              const char* szFlowDgrmFile, const char* szRSRlvntDataFile, ULONG ulMDataFileCnt,
                              VY_WFILE* lpMDataFile, ULONG* lpProcDefID, ULONG ulSendRSType, char* szRSProcDefFile);
  // The work of RegistProcDef in the open transaction with the id taken;
  // *lppcEDataProcDef (when given) gets the caller's wrapper of the row.
  std::uint32_t wRegistProcDef(VY_DEFDATA* lpDefData, ULONG ulProcDefID, ULONG ulMDataFileCnt, VY_WFILE* lpMDataFile,
                               CEData** lppcEDataProcDef);

  // ---- definition versions (instance/wpdef_ver.cc) ----
  // A new version of the checked-out family ulOrgProcDefID from the edited
  // document (gzip), its flow diagram and the meta-data files that replace
  // those named in szModXMLFile; the latest mark and the check-out move to
  // it. Needs the modify right on the named folder and on the family's
  // own folder. *lpulNewProcDefID gets the new id. 1280 not checked out,
  // 4030 checked out by another, 4056 the document's version is not the
  // latest one's, 5912 a name clash, 4336 an unknown application.
  std::uint32_t ModifyProcDef(const char* szFldrSvrID, ULONG ulFldrID, ULONG ulOrgProcDefID, const char* szXMLFile,
                              const char* szFlowDgrmFile, const char* szModXMLFile, ULONG ulMDataFileCnt,
                              VY_WFILE* lpMDataFile, ULONG* lpulNewProcDefID);
  // The work of ModifyProcDef in the open transaction with the new id taken.
  std::uint32_t wModifyProcDef(VY_DEFDATA* lpDefData, ULONG ulOrgProcDefID, const char* szModXMLFile,
                               ULONG ulMDataFileCnt, VY_WFILE* lpMDataFile, ULONG ulNewProcDefID);
  // Gives the latest mark of the family's project versions to ulProcDefID
  // (a project version of the family, else 4000), in a transaction of its
  // own. The public form needs the modify right on the family's project
  // folder.
  std::uint32_t SetLastestProcDef(ULONG ulOrgProcDefID, ULONG ulProcDefID);
  std::uint32_t wSetLastestProcDef(ULONG ulOrgProcDefID, ULONG ulProcDefID);
  // Publishes ('P') or suspends ('S') the family's operational latest
  // version (any other letter 1225); the modify right on its folder.
  std::uint32_t SetProcDefPublicationState(ULONG ulOrgProcDefID, char bNewPublicationState);
  std::uint32_t wSetProcDefPublicationState(ULONG ulProcDefID, char bNewPublicationState);
  // 0 when the version may start instances (publication state 'T' or 'P'),
  // 4057 otherwise, 4000 without a row.
  std::uint32_t wCheckStateOfProcDef(ULONG ulProcDefID);

  // ---- definition deletion, move and copy (instance/wpdef_del.cc) ----
  // Deletes every version of the family in the environment of the folder
  // (project folder 'P', else 'O'), which must hold the family (else 4000);
  // needs the delete right on it. Project versions' files go after the
  // commit; an operational version checked out refuses the whole (4050).
  std::uint32_t DeleteProcDef(const char* szFldrSvrID, ULONG ulFldrID, ULONG ulOrgProcDefID);
  std::uint32_t wDeleteProcDef(ULONG ulOrgProcDefID, char bEnvironmentType);
  // Moves ('M') or copies ('C') families into the folder, one transaction
  // per item; any other mode does nothing (0). The list of the items done
  // (VyMalloc, the caller frees it) and its count; 5904 when several were
  // given and not all were done, else the last item's code.
  std::uint32_t MoveProcDefToOtherFolder(ULONG ulMode, const char* pszFldrSvrID, ULONG ulFolderID,
                                         VY_PRJOBJ* pItemIDs, ULONG ulItemCount, VY_PRJOBJ** ppSuccessItemIDs,
                                         ULONG* pulSuccessItemCount);
  std::uint32_t wMoveProcDefToOtherFolder(const char* pszFldrSvrID, ULONG ulFolderID, VY_PRJOBJ* pItemIDs,
                                          ULONG ulItemCount, VY_PRJOBJ** ppSuccessItemIDs,
                                          ULONG* pulSuccessItemCount);
  std::uint32_t wCopyProcDefToOtherFolder(const char* pszFldrSvrID, ULONG ulFolderID, VY_PRJOBJ* pItemIDs,
                                          ULONG ulItemCount, VY_PRJOBJ** ppSuccessItemIDs,
                                          ULONG* pulSuccessItemCount);

  // ---- definition consistency check (instance/wpdef_check.cc) ----
  // The gzip list document szXMLFile with "State" set to "valid" or
  // "invalid" on each App, Member, Proc, Folder, JobTitle and GRlvntData
  // element by whether its ID exists; szXMLFileResponse (257 bytes) gets a
  // new temporary file with the marked document, the caller's to remove.
  std::uint32_t CheckConsistencyOfProcDef(const char* szXMLFile, char* szXMLFileResponse);
  std::uint32_t wCheckConsistencyOfProcDef(const char* szXMLFile, char* szXMLFileResponse);

  // ---- definition and instance download (instance/wpdown.cc) ----
  // The definition document (refreshed from the tables, printed as UTF-8
  // XML) and the flow diagram of a version into two new temporary files
  // (257-byte buffers) that the caller sends and removes. ulProcDefID 0
  // takes the family's latest version in bEnvironmentType. Needs the view
  // right on the version's folder. ulOption 1 asks for plain files under
  // file-level PKI; any other value for files encrypted for the caller.
  std::uint32_t DownloadProcDef(ULONG ulOrgProcDefID, char bEnvironmentType, ULONG ulProcDefID, ULONG ulOption,
                                char* szXMLFile, char* szFlowDgrmFile);
  std::uint32_t wDownloadProcDef(ULONG ulProcDefID, ULONG ulOption, ULONG ulXMLFileFlag, char* szXMLFile,
                                 ULONG ulFlowDgrmFileFlag, char* szFlowDgrmFile);
  // Adds to the definition the variable rows of global and definition-wide
  // array items it lacks; lpcEDataRlvntDataDef ends with its rows.
  std::uint32_t wSyncGDRlvntDataArrayItemForProcDef(const char* szProcDefID, CEData* lpcEDataRlvntDataDef);
  // The same for an instance (ulIsArchive 1: archived), from its revision,
  // instance or definition files, refreshed with the instance's rows.
  std::uint32_t DownloadProc(ULONG ulProcID, ULONG ulIsArchive, ULONG ulOption, char* szXMLFile,
                             char* szFlowDgrmFile);
  std::uint32_t wDownloadProc(ULONG ulProcID, ULONG ulIsArchive, ULONG ulOption, ULONG ulXMLFileFlag,
                              char* szXMLFile, ULONG ulFlowDgrmFileFlag, char* szFlowDgrmFile);
  // Adds to the instance the variable rows of global and definition-wide
  // array items it lacks, numbered after its highest sequence; an instance
  // without variables gets none. lpcEDataRlvntData ends with its rows.
  std::uint32_t wSyncGDRlvntDataArrayItemForProcInst(ULONG ulProcID, CEData* lpcEDataRlvntData);

  // ---- downloads across servers (instance/wmulti_down.cc) ----
  // Relays a definition download to the server that owns it (its id and web
  // address szURI): a request dump of the family's original id and the
  // option, followed by the environment letter and the version asked for,
  // posted as "engineSendDumpFile" command 96657; the answer's two files
  // (document, flow diagram) come back as new temporary files (257-byte
  // buffers) owned by the caller.
  std::uint32_t wMultiSendDownloadProcDefByWT(SERVERINFO* lpOtherSOAPBrokerInfo, ULONG ulProcDefID, ULONG ulOption,
                                              char* szXMLFile, char* szFlowDgrmFile,
                                              char bEnvironmentType = '\0', ULONG ulVersionID = 0);
  // The same for an instance (command 96502): process id, archive flag, option.
  std::uint32_t wMultiSendDownloadProcByWT(SERVERINFO* lpOtherSOAPBrokerInfo, ULONG ulProcID, ULONG ulIsArchive,
                                           ULONG ulOption, char* szXMLFile, char* szFlowDgrmFile);
  // The owner's end of a relayed definition download, without transaction,
  // under the relayed login's member (view right on the version's folder).
  // Without an environment letter ulProcDefID is the version downloaded;
  // with one, ulVersionID when not 0, else the family ulProcDefID's latest
  // version in that environment.
  std::uint32_t MultiRecvDownloadProcDefByWT(ULONG ulProcDefID, ULONG ulOption, char* szXMLFile,
                                             char* szFlowDgrmFile, char bEnvironmentType = '\0',
                                             ULONG ulVersionID = 0);
  // The owner's end of a relayed instance download (view right on the
  // instance's folder; an archived one from the archive database when one
  // is configured).
  std::uint32_t MultiRecvDownloadProcByWT(ULONG ulProcID, ULONG ulIsArchive, ULONG ulOption, char* szXMLFile,
                                          char* szFlowDgrmFile);

  // ---- process instances (instance/wproc.cc) ----
  // Creates an instance of the latest operational version of the family
  // for the acting user (login-as applied; szCreator becomes that user):
  // initiate right on the definition, create right on the instance folder,
  // the request's reserved ulProcID or a new ProcessID committed at once,
  // then wCreateInstance. *lpProcID is 0 until it succeeds. A start whose
  // routing left an activity of the new instance in its error state
  // answers that activity's failure (StartFailure): the instance stays,
  // committed and marked in error.
  std::uint32_t CreateInstance(VY_INSTDATA* lpInstData, ULONG ulStartFlag, ULONG* lpProcID, char* szRSWitemFile);
  // The failures of a start that the routing contains: with TransDiv on, a
  // next activity that fails is rolled back alone, marked in error in a
  // transaction of its own and the walk goes on, so that the start itself
  // ends in success. From WatchStart on, the first such failure of the
  // instance's activities without an error event to take it over (noted by
  // wManageProcessingErrorOnActivity) is kept; StartFailure gives it (0:
  // none). The public creation and start answer it.
  void WatchStart(ULONG ulProcID) {
    m_ulStartProcID = ulProcID;
    m_ulStartFailure = 0;
  }
  std::uint32_t StartFailure() const { return m_ulStartFailure; }
  // The work of CreateInstance in the open transaction with the id taken:
  // the instance rows (sp_create_instance), plan times, initial variables
  // and attachments, the sub-process hand-over, the process deadline and,
  // with ulStartFlag, the 'R' event and the completion of the start
  // activity; the new work items into szRSWitemFile (257 bytes) when the
  // request asks for them.
  std::uint32_t wCreateInstance(VY_INSTDATA* lpInstData, VY_SPROCDATA* lpSProcData, ULONG ulStartFlag,
                                ULONG ulProcID, char* szRSWitemFile, UWORD* lpuwIsFinished,
                                VY_RETSPROCDATA* lpRetSProcData);

  // ---- sub-process creation on another server (instance/wmulti_inst.cc) ----
  // Posts "engineStartProcess" with the hand-over to the target server
  // (lpServerInfo: its id and web address szURI) and reads the result dump:
  // the finished flag and, when given, the returned variables as a new
  // RlvntData record set on this engine's connection (owned by the caller).
  std::uint32_t wMultiSendCreateInstanceByWT(SERVERINFO* lpServerInfo, VY_INSTDATA* lpInstData,
                                             VY_SPROCDATA* lpSProcData, UWORD* lpuwIsFinished,
                                             VY_RETSPROCDATA* lpRetSProcData);
  // The target's end: the command layer has filled the request (own
  // definition server). The parent's server is found by szParentSvrURI
  // (1296 without a record) and must be the peer server whose login the
  // caller is (2520 otherwise); szReturnSvrID becomes its id and szCreator
  // "0000000000". Creates and starts the instance under a ProcessID
  // committed at once.
  std::uint32_t MultiRecvCreateInstanceByWT(VY_INSTDATA* lpInstData, VY_SPROCDATA* lpSProcData,
                                            UWORD* lpuwIsFinished, VY_RETSPROCDATA* lpRetSProcData);

  // ---- sub-process demolition across servers (instance/wmulti_demolish.cc) ----
  // Forwards the parent ProcessID and activity sequence (a dump file of two
  // ULONGs, command 96504) to the server that runs the sub-process; the
  // answer is only checked for presence.
  std::uint32_t wMultiSendDemolishProcByWT(SERVERINFO* lpOtherSOAPBrokerInfo, ULONG ulProcID, ULONG ulActSeq);
  // The creation and the demolition request written to the outbox in this
  // transaction and sent after its commit (core/outbox.h); the creation's
  // answer is not awaited, so the child never counts as finished here.
  std::uint32_t wQueueCreateInstanceByWT(SERVERINFO* lpServerInfo, VY_INSTDATA* lpInstData, VY_SPROCDATA* lpSProcData);
  std::uint32_t wQueueDemolishProcByWT(SERVERINFO* lpOtherSOAPBrokerInfo, ULONG ulProcID, ULONG ulActSeq);
  // The other end: demolishes this server's sub-process of that parent
  // activity that reports back to the relaying server (the peer server whose
  // login the caller is; 2520 for any other caller), and whose parent server
  // is szParentSvrID when that is given, in its own unit of work.
  std::uint32_t MultiRecvDemolishProcByWT(ULONG ulProcID, ULONG ulActSeq, const char* szParentSvrID = nullptr);

  // ---- start and state changes (instance/wpstate.cc) ----
  // Starts an instance created without start ('N' or '?'; 4060 otherwise)
  // by its process id (bIDType 'P') or its custom id, after the create
  // right on its folder (AUTHID_ITEM_MODIFY).
  std::uint32_t StartInstance(const char* szIDStr, char bIDType, const char* szStartActName,
                              ULONG ulSendWitemToClient, ULONG ulSendRSType, const char* szRSInfo,
                              char* szRSWitemFile);
  std::uint32_t wStartInstance(const char* szIDStr, char bIDType, const char* szStartActName,
                               ULONG ulSendWitemToClient, ULONG ulSendRSType, const char* szRSInfo,
                               char* szRSWitemFile);
  // Suspends ('S'), resumes ('R'), terminates ('T') or demolishes ('M') an
  // instance after the modify right on its folder. A finished instance
  // ('T', 'C', 'A') refuses every letter with 4014, an instance never
  // started refuses 'R' and 'S' with 4061; nothing changes then.
  std::uint32_t SetProcState(ULONG ulProcID, char bNewProcState);
  std::uint32_t wSetProcState(ULONG ulProcID, char bNewProcState);
  // Asks the database whether the instance came to a dead end (logged).
  std::uint32_t wCheckProcDead(ULONG ulProcID);
  // Dead-marks the parent activity a terminated sub-process served.
  std::uint32_t wSetDeadMarkParentAct(CQZEng* lpcQZEngPub, ULONG ulProcID);
  // Demolishes the instance's sub-process tree, following parent links and
  // refusing a cycle (flow/finish_p.cc).
  std::uint32_t wDemolishProc(ULONG ulProcID);
  // Asks the parent's server (the record lpServerInfo) to dead-mark the
  // parent's activity ("engineSetDeadMarkActivity", flow/wmulti_cmplt.cc).
  std::uint32_t wMultiSendSetDeadMarkActByWT(const char* szParentSvrID, SERVERINFO* lpServerInfo,
                                             ULONG ulParentProcID, ULONG ulParentActSeq);

  // ---- queued creation and start (instance/wasync.cc) ----
  // The 96103 queue file of a creation for server szOrgSvrID, after the
  // rights CreateInstance checks; nothing is queued on a refusal. 1225 for
  // a text of the request that holds character 11.
  std::uint32_t AsyncCreateInstance(const char* szOrgSvrID, const char* szClientIP, VY_INSTDATA* lpInstData);
  // The same as the 28-value row of the process queue table (the request's
  // ulSendWitemToClient becomes 0, the session key's value stays empty);
  // 4335 when the insert stores no row.
  std::uint32_t AsyncCreateInstanceQDB(const char* szOrgSvrID, const char* szClientIP, VY_INSTDATA* lpInstData);
  // The 96116 queue file of a start, after the modify right on the
  // instance's folder.
  std::uint32_t AsyncStartInstance(const char* szOrgSvrID, const char* szClientIP, const char* szIDStr, char bIDType,
                                   const char* szStartActName, ULONG ulSendWitemToClient, ULONG ulSendRSType,
                                   const char* szRSInfo);

  // ---- work-item tracking links (data/trackinfo_ut.cc) ----
  // Writes a WitemTI row (state 'N', the server time) for every pair of a
  // new work item and a work item of the person or ad-hoc activities that
  // precede the context's activity (the backward walk); the context's
  // transitions, or read here when it has none. Nothing is written when the
  // walk fails.
  std::uint32_t wCreateWitemTIForNormalAct(VY_PROCARG* lpProcArg, CEData* lpcEDataWitemNew);
  // The same with the activity itself as the earlier one (ad-hoc items).
  std::uint32_t wCreateWitemTIForAdHocAct(ULONG ulProcID, ULONG ulActSeq, CEData* lpcEDataWitemNew);
  // The backward walk from an activity over completed transitions (never
  // 'R', 'L', 'X'; only from SpcFromNode when it is set); the visited list
  // (VyMalloc, the caller frees it) keeps every activity entered once.
  // 4600 for an activity a transition names that is missing.
  std::uint32_t wLookingForPreviousWitems(ULONG ulProcID, ULONG ulCurActSeq, CEData* lpcEDataAct,
                                          CEData* lpcEDataTrans, CEData* lpcEDataWitemNew, ULONG** lppVisited,
                                          ULONG* lpulVisitedCnt, CEData* lpcEDataWitemTI);
  // Adds the links of the new items to every item of the earlier activity.
  std::uint32_t wInsertWitemTIRec(ULONG ulProcID, ULONG ulPrevActSeq, CEData* lpcEDataWitemNew,
                                  CEData* lpcEDataWitemTI);
  // 4067 when a sub-process activity lies on the completed path ahead (one
  // waiting, 'W', of sub-process type 'B' or 'T' ends the path instead).
  std::uint32_t uCheckIfThereIsSubProc(ULONG ulProcID, ULONG ulCurActSeq, CEData* lpcEDataAct, CEData* lpcEDataTrans);
  // Re-initialises the loop counts of the completed merge activities (join
  // 'X', 'D', 'E') the completed transitions of the activity lead to.
  std::uint32_t uInitializeLoopCntXORMerge(ULONG ulProcID, ULONG ulCurActSeq, CEData* lpcEDataAct,
                                           CEData* lpcEDataTrans);

  // ---- deletion and purge (instance/wdelete.cc) ----
  // Deletes an instance after the delete right on its folder: to the
  // recycle bin (qzsystem.ini [SYSTEM] USE_RECYCLEBIN) or for good with its
  // files (removed after the commit). ulIsArchive 1: an archived instance,
  // deleted in the archive database when one is configured (the rights and
  // the parent activity on the operational one; both commit or roll back
  // together).
  std::uint32_t DeleteProc(ULONG ulProcID, ULONG ulIsArchive, ULONG ulForceDelFlag);
  // The deletion rules on the engine object of the database that holds the
  // instance, under the activity lock: 4043 while another member has it
  // checked out (forced or not); unless forced 4042 for a started work item
  // or a checked-out form; 4055 for an unfinished instance whose
  // sub-process runs (forced or not); then the parent activity
  // (lpcQZEngPub, operational), the 'P'/'X' event and the removal.
  std::uint32_t wDeleteProc(CQZEng* lpcQZEngPub, const char* szSvrID, ULONG ulProcID, ULONG ulIsArchive,
                            ULONG ulForceDelFlag);
  // sp_delete_proc_recyclebin: the instance's rows stay marked, no file is
  // touched.
  std::uint32_t wDeleteProcRecycle(const char* szSvrID, ULONG ulProcID);
  // Registers every stored file of the instance (and of its revision when
  // it is the revision's last instance) for deletion after commit, from the
  // archive directory for an archived one, then sp_delete_proc.
  std::uint32_t wDeleteProcNoRecycle(const char* szSvrID, ULONG ulProcID, ULONG ulIsArchive);
  // Deletes for good the instances the purge filter selects (query 401030
  // with the condition CMFQuery::MakePurgeFolderQuery builds), archived ones
  // in the archive database. Only instances in folders where the caller
  // holds the delete right are selected; the others stay. 1324 for a bad
  // filter.
  std::uint32_t PurgeFolder(const char* szFilterXML);
  std::uint32_t wPurgeFolder(const char* szFilterXML);

  // ---- moves between folders (instance/wmove.cc) ----
  // Moves instances (ulType 'I') or archived instances ('S') into the
  // destination folder, each in a transaction of its own: the create right
  // on the destination, the contents-view and delete rights on each item's
  // current folder. *ppSuccessItemIDs (VyFree) lists the moved ones; 5908
  // for a destination that is no folder of the type, 5904 when several
  // were given and not all moved; a single item that did not move gives its
  // code (4000 when it is not in the folder named).
  std::uint32_t MoveProcToOtherFolder(ULONG ulType, const char* pszFldrSvrID, ULONG ulFolderID, VY_PRJOBJ* pItemIDs,
                                      ULONG ulItemCount, VY_PRJOBJ** ppSuccessItemIDs, ULONG* pulSuccessItemCount);
  // The destination's name (256 bytes) by query 401034; 5908 when none.
  std::uint32_t wCheckDestinedFolderID(CDConnection* pcn, const char* pszFldrSvrID, VY_PRJOBJ* pItemIDs,
                                       ULONG ulFolderID, ULONG ulType, char* pszFolderName);
  std::uint32_t wMoveProcInstToOtherFolder(const char* pszFldrSvrID, ULONG ulFolderID, const char* pszFolderName,
                                           VY_PRJOBJ* pItemIDs, ULONG ulItemCount, VY_PRJOBJ** ppSuccessItemIDs,
                                           ULONG* pulSuccessItemCount);
  // pcnInst: the operational connection when the archive database is a
  // separate one, else null.
  std::uint32_t wMoveProcArchToOtherFolder(CDConnection* pcnInst, const char* pszFldrSvrID, ULONG ulFolderID,
                                           const char* pszFolderName, VY_PRJOBJ* pItemIDs, ULONG ulItemCount,
                                           VY_PRJOBJ** ppSuccessItemIDs, ULONG* pulSuccessItemCount);

  // ---- attribute changes (instance/wmodrs.cc) ----
  // Applies the marked changeable columns of a Procs record-set file to the
  // instance after the modify right: Name, State (through wSetProcState),
  // Creator (the system member only), CreatorName, Dscpt, Urgent,
  // PasswdFlag, CheckOutUsr (to the caller, when free or the caller's),
  // InstFldrID and ArchiveFldrID (the create right there), the deadline
  // columns and CustomID. Other marks are dropped. 1225 for a bad letter,
  // 4322 for an unknown member, 4030 for another member's check-out.
  std::uint32_t ModifyProcByRS(ULONG ulProcID, const char* szRSProcFile);
  std::uint32_t wModifyProcByRS(ULONG ulProcID, const char* szRSProcFile);

  // ---- revisions of a running instance (instance/wmodproc.cc) ----
  // The check-out holder gives the instance a new revision of its own
  // definition: szXMLFile the new definition XML, szFlowDgrmFile its flow
  // diagram (may be empty), szModXMLFile the changed rows with their edit
  // marks, ulMDataFileCnt/lpMDataFile received data files of MData rows.
  // The change is carried into the instance's running activities
  // (wChangePropagation) and, when szProcIDListXML (may be null) lists
  // further instances in "ID" elements, into each of them; the list
  // document with one "ErrCode" per listed instance is printed to a
  // temporary file whose path goes to szReturnErrXMLFile (257 bytes; left
  // empty without a list). The revision id is taken at once and stays used.
  std::uint32_t ModifyProc(ULONG ulProcID, char* szXMLFile, char* szFlowDgrmFile, char* szModXMLFile,
                           char* szProcIDListXML, ULONG ulMDataFileCnt, VY_WFILE* lpMDataFile,
                           char* szReturnErrXMLFile);
  std::uint32_t wModifyProc(ULONG ulProcID, ULONG ulRevisionID, char* szXMLFile, char* szFlowDgrmFile,
                            char* szModXMLFile, char* szProcIDListXML, ULONG ulMDataFileCnt, VY_WFILE* lpMDataFile,
                            char* szReturnErrXMLFile);
  // Writes the change into one instance (check-out by another member 4030,
  // another revision than ulOldRevisionID 4090), commits it, then brings
  // the touched live activities in line: work items of person and ad hoc
  // activities recreated (suspended ones suspended again), failed
  // automatic ones run again; a failed restart marks its activity in error
  // and the next entry goes on. uwSetError 1: a listed instance, locked
  // here, whose code is written as "ErrCode" on its "ID" element of
  // lpcEXMLFc's document; a new transaction is open afterwards. uwSetError
  // 0: the modified instance, locked by the caller; a failure ends with a
  // rollback and no open transaction.
  std::uint32_t wChangePropagation(CEXMLFc* lpcEXMLFc, VY_CHANGEPROP* lpChangeProp, ULONG ulProcID,
                                   ULONG ulOldRevisionID, UWORD uwSetError);

  // ---- work items: the guard (workitem/witem_state.cc) ----
  // Locks the work item's row until the transaction ends (401756), reads it
  // with its activity's Type, TransType and RBackOpt (401703) into
  // lpcEDataWitemRet (may be null; positioned on the row) and refuses it by
  // its state (4031, 4032, 4044-4047) or, for an open item, by a check-out
  // held by another member than the acting one (4030; first 10 characters
  // compared). 4032 when the item has no row. ulActSeq is not used.
  std::uint32_t wCheckWitemState(ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq, CEData* lpcEDataWitemRet);
  // Whether there is a work item to act on: 0 when its row exists, 4000 when
  // its instance has no row either, 4032 when only the item has none (each
  // logged), or the code of a failed read. What a refusal or an unchanged
  // row cannot tell apart: an item that is not there from one the caller
  // may not touch or that is done.
  std::uint32_t wCheckWitemExists(ULONG ulProcID, ULONG ulWitemSeq);

  // ---- work items: creation (workitem/witem_create.cc, witem_app.cc, witem_mail.cc) ----
  // The work items of the context's activity, one per resolved participant
  // (kind 'N' person, 'S' manual sub-process: every participant row; 'A'
  // ad hoc, 'X' sequential sub-process: the first remaining row of
  // lpcEDataPrtcp, or of query 401603 when it is null), with their forms,
  // deadlines, events, notifications, tracking rows and creation mail. 4338
  // when nobody resolves. Runs in the caller's transaction.
  std::uint32_t wCreateWitem(VY_PROCARG* lpProcArg, char bKind, CEData* lpcEDataPrtcp = nullptr);
  // Resolves the definition row at the current position of lpcEDataPrtcp
  // and appends the new Witem rows (in memory) to lpcEDataWitemNew.
  std::uint32_t wInsertWitemRec(ULONG ulProcID, ULONG ulActSeq, CEData* lpcEDataProc, CEData* lpcEDataAct,
                                CEData* lpcEDataPrtcp, char bKind, CEData* lpcEDataWitemNew);
  // Appends the WitemApp rows of the work item at the current position of
  // lpcEDataWitemNew (in memory) from the activity's applications and the
  // process's earlier forms (rows taken over by new-loop forms are marked
  // deleted in lpcEDataWitemAppOld only).
  std::uint32_t wInsertWitemApp(ULONG ulProcID, ULONG ulActSeq, CEData* lpcEDataActApp, CEData* lpcEDataWitemNew,
                                CEData* lpcEDataWitemAppOld, CEData* lpcEDataWitemAppNew);
  // The creation mail of the activity's custom attributes for every row of
  // lpcEDataWitem: prepared here (its failures fail the caller), sent once
  // this object's transaction commits; a rollback sends nothing.
  std::uint32_t wSendEmailUsingCustomAttribute(ULONG ulProcID, ULONG ulActSeq, CEData* lpcEDataProc,
                                               CEData* lpcEDataWitem);
  // The mail of one work item (the current row of lpcEDataWitem) to each of
  // its participants with an e-mail address (participant/maila_ut.cc): the
  // mails are composed and checked now, with the reserved words of each
  // recipient replaced, and sent once this object's transaction commits.
  // lpMailData (subject required, sender, body) is not changed.
  std::uint32_t wSendMailToWitemOwners(ULONG ulProcID, ULONG ulActSeq, ULONG ulExcptSeq, ULONG ulWitemSeq,
                                       CEData* lpcEDataProc, CEData* lpcEDataWitem, VY_MAILDATA* lpMailData);

  // ---- work items: completion (workitem/witem_cmplt*.cc, witem_async.cc) ----
  // The client command: a unit of work with two spare connections, the
  // effective user, then wCompleteWitem. A failure is rolled back; 4030
  // then clears the asynchronous mark in a transaction of its own, the
  // state refusals (4031, 4044-4047, 4051-4054) do nothing more, any other
  // code is recorded on the work item and its process. Returns the
  // completion's code.
  std::uint32_t CompleteWitem(VY_WITEMCMPLT* lpWitemCmplt);
  // The synchronous completion command: as CompleteWitem, with the mark
  // set first in a unit of its own (4031 when the item is not open or
  // marked already, the complete right checked with it), before the run
  // lock is waited for. The mark's unit also records the completion in
  // table roadhold under the instance's road lock, held on this session
  // to the completion's end, and the completion's last commit removes
  // the record: a completion cut off by a dead worker, adapter or
  // database is found by RecoverCutRoads.
  std::uint32_t SyncCompleteWitem(VY_WITEMCMPLT* lpWitemCmplt);
  // Ends the requests of this server that were cut off (rows of roadhold
  // whose road lock no session holds), each in a transaction of its own:
  // a completion cut off before its item completed has its mark cleared;
  // one cut off later has its activity, item and instance marked in error
  // with 1299 (wSetErrorOccured), as its own failure would have marked
  // them, and the mark cleared; a start has its start activity and
  // instance marked so, an activity completion its activity and instance; an instance that has
  // finished or is gone is left as it is. Logs each one; 0 or the first
  // failure.
  std::uint32_t RecoverCutRoads();
  // The road lock of an instance (shared) on this session, held until the
  // session goes back to the pool; the record of a request in roadhold in
  // the open transaction (written, removed; road 'W' a completion of work
  // item ulWitemSeq of activity ulActSeq, 'S' a start with both 0, 'A' a
  // completion of activity ulActSeq); the removal in a transaction of its
  // own.
  std::uint32_t wHoldRoad(ULONG ulProcID);
  std::uint32_t wPutRoad(ULONG ulProcID, char cRoad, ULONG ulWitemSeq, ULONG ulActSeq);
  std::uint32_t wEndRoad(ULONG ulProcID, char cRoad, ULONG ulWitemSeq, ULONG ulActSeq);
  std::uint32_t wEndRoadAlone(ULONG ulProcID, char cRoad, ULONG ulWitemSeq, ULONG ulActSeq);
  // After a start that failed, on a session of its own: the record goes
  // unless the failure left the instance running without an error mark
  // (then the recovery marks it).
  void EndFailedStartRoad(ULONG ulProcID);
  // Clears the asynchronous mark after the guard, in a unit of its own;
  // the caller needs the modify right on the instance.
  std::uint32_t RecoverWitem(ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq);
  // Marks the item and queues the completion for the queue executor: as a
  // 96162 queue file for the server szOrgSvrID in the priority's directory,
  // or as a row of the work-item queue table. ulCheckAuthFlag 1 checks the
  // complete right on the process first. 4031 when the item is marked
  // already (nothing queued).
  std::uint32_t AsyncCompleteWitem(const char* szOrgSvrID, const char* szClientIP, ULONG ulPriority,
                                   ULONG ulCheckAuthFlag, VY_WITEMCMPLT* lpWitemCmplt);
  std::uint32_t AsyncCompleteWitemQDB(const char* szOrgSvrID, const char* szClientIP, ULONG ulPriority,
                                      ULONG ulCheckAuthFlag, VY_WITEMCMPLT* lpWitemCmplt);
  // Sets the asynchronous mark in the caller's transaction (401722); 4031
  // when the item is not open or marked already.
  std::uint32_t wAsyncCompleteWitem(VY_WITEMCMPLT* lpWitemCmplt);
  // The completion's work in the open session: the user's data, the item's
  // state and the activity decision, each unit committed before the next
  // (the first two as one with TransDiv off). Partial mode stores the data
  // and leaves the item open.
  std::uint32_t wCompleteWitem(VY_WITEMCMPLT* lpWitemCmplt);
  // Clears the asynchronous mark (401752; 4031 when it was not set);
  // uwTRFlag 1 in a transaction of its own, uwCheckFlag 1 after the guard.
  std::uint32_t wRecoverWitem(UWORD uwTRFlag, UWORD uwCheckFlag, ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq);
  // The activity decision after a completed work item: completes the
  // activity now, lets it wait, or declares it dead, under the activity's
  // row lock. A failure after the item committed is recorded on the
  // activity and answers 0.
  std::uint32_t wCallActivityComplete(VY_WITEMCMPLT* lpWitemCmplt, char bTransTypeOfAct, char bCheckPostCond);
  // The next participant of an ad-hoc ('A') or sequential sub-process ('X')
  // activity gets its work item; *lpuwCmpltActFlag becomes 1 when nobody is
  // left.
  std::uint32_t wCallAdHocRouting(VY_WITEMCMPLT* lpWitemCmplt, UWORD* lpuwCmpltActFlag, char bWitemType);

  // ---- work items: comments (workitem/witem_cmnt.cc) ----
  // The client command: applies a Cmnt record-set file in a unit of its
  // own after the modify right on the process.
  std::uint32_t ModifyComment(ULONG ulProcID, ULONG ulWitemSeq, const char* szRSCmntFile);
  // Applies a Cmnt record set to the process's comments: new comments
  // (number below 100) get numbers, author and time; every change writes a
  // 'C' event; rows are written with this server's and the process's ids.
  std::uint32_t wCommentManage(ULONG ulProcID, ULONG ulWitemSeq, CEData* lpcEDataCmnt);

  // ---- work items: forms to document management (workitem/witem_dm.cc) ----
  std::uint32_t wSaveWitemAppToDM(VY_WITEMCMPLT* lpWitemCmplt);
  // The value of the process variable with that sequence into the caller's
  // buffer of 6001 bytes (unchanged when there is none).
  std::uint32_t wGetRlvntDataValueByRlvntDataSeq(ULONG ulProcID, ULONG ulRlvntDataSeq, char* lpszRlvntDataValue);
  // sp_set_witemapp_pkitype: the PKI type of the process's forms of a map id.
  std::uint32_t wSetWitemAppPKIType(ULONG ulProcID, ULONG ulMapID, char bPKIType);

  // ---- services of other parts used by work items (stand-ins) ----

  // ---- deadline, alert and plan times (participant/autocalc.cc) ----
  // sp_get_enddate: szToDate := szFromDTime + tDeadline seconds of working
  // time of the member's calendar (0: the calendar's moment of the start).
  // The execute error leaves szToDate unchanged; 1225 (nothing called)
  // for seconds beyond the procedure's 32-bit range.
  std::uint32_t wGetEndDateBySP(const char* szCalMemberID, const char* szFromDTime, long tDeadline, char* szToDate);
  // base + seconds: plain clock time under "NoCalendar", else working time.
  std::uint32_t wAutoCalcDeadlineDTime(const char* szCalMemberID, ULONG ulProcID, const char* szBaseDTime,
                                       long tDeadline, char* szDeadlineDTime);
  std::uint32_t wAutoCalcDeadlineStartDTime(const char* szCalMemberID, ULONG ulProcID, const char* szDeadlineDTime,
                                            long tAlertStartTime, char* szStartDTime);
  // end := start + duration, then next := start + interval.
  std::uint32_t wAutoCalcDeadlineOtherDTime(const char* szCalMemberID, ULONG ulProcID, const char* szStartDTime,
                                            long tAlertInterval, long tAlertDuration, char* szNextDTime,
                                            char* szEndDTime);
  // The due time of a deadline type from a base; periodic types then land
  // on the calendar's working time. ulProcID 0 reads the fixed hours and
  // days in GMT, else in the server's local time. 4444 when a type R
  // variable is missing (no deadline; the output keeps the base).
  std::uint32_t wCalculateToDeadlineDTime(const char* szCalMemberID, ULONG ulProcID, char bDeadlineType,
                                          const char* szBaseDTime, long tDeadline, char* szDeadlineDTime);
  // The first, next and last alert times of one deadline row; the alert
  // parameters are normalised in place.
  std::uint32_t wGetAllDTimeToInsert(const char* szCalMemberID, ULONG ulProcID, char bRespType,
                                     const char* szDeadlineDTime, long* lptAlertStartTime, long* lptAlertInterval,
                                     long* lptAlertDuration, char* szStartDTime, char* szNextDTime,
                                     char* szEndDTime);
  // Plan start and completion times of every activity row from the server
  // time; nothing is written when no row has a completion time.
  std::uint32_t wAutoCalcPlanDTime(ULONG ulProcID, CEData* lpcEDataAct);

  // ---- work items: commands (workitem/witem_cmd.cc, witem_info.cc, witem_cout.cc) ----
  // Client commands, each one unit of work (commit on 0, else rollback):
  // the modify right on the process for modify, delete and recreate; the
  // forward right for forward; set start as the effective user, who must
  // be a participant of the item (2520).
  std::uint32_t ModifyWitemByRS(ULONG ulProcID, const char* szRSWitemFile);
  std::uint32_t DeleteWitem(ULONG ulProcID, ULONG ulActSeq);
  std::uint32_t RecreateWitem(ULONG ulProcID, ULONG ulActSeq);
  std::uint32_t SetStartWitem(ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq);
  std::uint32_t ForwardWitem(ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq, const char* szNewUser);
  // Reject and recall as the effective user: reject only by a participant
  // of the item (2520), recall only by the member who completed it (2514).
  std::uint32_t RejectWitem(VY_WITEMCMPLT* lpWitemCmplt);
  std::uint32_t RecallWitem(ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq);
  // Sends an open work item ("I", "P", "R", "V") back to the step whose
  // completion created it: that step's items are reopened ("I") for the
  // members who completed them and their activities run again ("R"); the
  // item, its siblings of the same completion and their activities become
  // rejected ("J"). Stores the comments, attachments and forms sent with
  // it. 4000, 4065, 4032, 4081, 4080, 4084, 4085, 4083, 4005.
  std::uint32_t wRejectWitem(VY_WITEMCMPLT* lpWitemCmplt);
  // Takes a completed work item back while nothing its completion created
  // has started: the item is reopened ("I") for the member who completed
  // it, its activity runs again, the items created from it become recalled
  // ("L") and the activities moved on return to their PreState. 4000, 4065,
  // 4032, 4071, 4070, 4072, 4073, 4074, 4005.
  std::uint32_t wRecallWitem(ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq);
  // Hands an open work item (4030 of another holder ignored) to szNewUser:
  // the old item becomes "W", a copy for the new member "I" with its forms,
  // tracking row, events, deadlines and creation mail. 4043 checked-out
  // process, the guard's codes, 2520, 4032, 4061 process in error, 4322
  // unknown or unusable member, 4333 group whose head is not active, 4005.
  std::uint32_t wForwardWitem(ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq, const char* szNewUser);
  // Records the first opening (StartDTime, event ('W', 'R')); deadline type
  // "V" times the item from now. ulActSeq 0: the item's own activity. An
  // item started before, or no longer open, is left alone (0); the row is
  // read under its lock.
  std::uint32_t wSetStartWitem(ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq);
  // Deletes every work item of the activity and its deadlines.
  std::uint32_t wDeleteWitem(ULONG ulProcID, ULONG ulActSeq);
  // Applies the one changed Witem row of the file to the stored item: only
  // Prtcp, PrtcpName, PrtcpType, Priority, Urgent, Deadline, DeadlineDTime,
  // RespGrpSeq and RespSeq are written, each checked (1225, 1230, 4322,
  // 5803 for NULL); changed deadline columns remake the item's deadline
  // rows and the process's overdue state.
  std::uint32_t wModifyWitemByRS(ULONG ulProcID, const char* szRSWitemFile);
  // Everything a client needs to open a work item, as seven record-set
  // files (process, item, variables, responses, forms, attachments,
  // comments; empty lists as one-space files) into szRSFiles, from the
  // archive database when bIsArchive is 1 and one is configured. Checks the
  // session, the caller's participation or folder right on the item (2520;
  // also when the item does not exist); options bit 0 records the start of
  // a live item opened for the first time by a participant. On a failure
  // no name is filled and the files written are removed.
  std::uint32_t GetWorkitemInfoEx(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                  const char* pszServerID, ULONG ulProcID, ULONG ulWitemSeq, ULONG bIsArchive,
                                  ULONG ulOptions, char (*szRSFiles)[256]);
  // Check-out commands, each one unit of work around its rule (data/
  // cout_ut.cc); the work-item one as the effective user. A check-out that
  // another holder refuses (4030) is rolled back and answers 0 with that
  // holder in szHolder (11 bytes).
  std::uint32_t CheckOutWitemApp(ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq, ULONG ulWitemAppSeq,
                                 ULONG ulMapID, ULONG ulMode, char* szHolder);
  std::uint32_t CheckOutWitem(ULONG ulProcID, ULONG ulWitemSeq, ULONG ulMode, char* szHolder);
  std::uint32_t CheckOutProc(ULONG ulProcID, ULONG ulMode, char* szHolder);
  std::uint32_t CheckOutProcDef(ULONG ulOrgProcDefID, char bEnvType, ULONG ulMode, char* szHolder);
  // The holder's Member row as a record-set file; 4058 when nobody holds it.
  std::uint32_t GetWitemCheckOutUsrInfo(ULONG ulProcID, ULONG ulWitemSeq, char bFileType, char* szFile);
  std::uint32_t GetProcCheckOutUsrInfo(ULONG ulProcID, char bFileType, char* szFile);
  // The largest overdue ("V") work item of the activity, else the largest
  // open ("I", "R") one, else 0.
  std::uint32_t wGetMaxOverdueWitemSeq(ULONG ulProcID, ULONG ulActSeq, ULONG* pulMaxOverdueWitemSeq);

  // ---- work-item re-creation (workitem/witem_recreate.cc) ----
  // Enters the activity again so that its work items are made anew for the
  // current definition: 4000 unknown instance, 4014 finished instance, 4005
  // unknown activity; the error state is cleared, the transition loop counts
  // onward are reset and the routing step runs the activity again.
  std::uint32_t wRecreateWitem(ULONG ulProcID, ULONG ulActSeq);

  // ---- instance copies (instance/wcopy.cc) ----
  // Copies an instance and its direct sub-processes after the create right
  // on its folder; *lpNewProcID is the copy's id (taken at once, consumed
  // also when the copy fails). szRSRlvntDataFile (may be empty): new
  // variable values of the copy.
  std::uint32_t CopyInstance(ULONG ulProcID, const char* szRSRlvntDataFile, ULONG ulWFileNameCnt,
                             VY_WFILENAME* lpWFileName, ULONG* lpNewProcID);
  std::uint32_t wCopyInstance(ULONG ulProcID, ULONG ulParentProcID, const char* szRSRlvntDataFile,
                              ULONG ulWFileNameCnt, VY_WFILENAME* lpWFileName, ULONG* lpNewProcID);
  // Copies the stored files of the instance's rows to the copy, each
  // registered for deletion on rollback; missing sources are skipped.
  std::uint32_t CopyFilesRelated(const char* lpszSvrID, ULONG ulProcID, ULONG ulNewProcID);

  // ---- activity commands (flow/wact_cmd.cc) ----
  // A client completes an activity (kind 4) in a unit of work of its own
  // with the complete right on the instance's folder; a failure other than
  // 2514, 4003, 4005 is rolled back and recorded on the activity.
  std::uint32_t CompleteActivity(VY_ACTCMPLT* lpActCmplt);
  // A web-service caller completes an activity (kind 8) with comments,
  // attachments, catalogue statements and variable values. Each entry of
  // pszExecSQL (ended by character 11) is "<query id>" or "<query id>:" and
  // its values joined by character 12; anything else is refused with 1225
  // before anything runs.
  std::uint32_t CompleteActivityWS(ULONG ulProcID, ULONG ulActSeq, const char* pszExecSQL, const char* szRSCmntFile,
                                   const char* szRSAttachFile, VY_WFILE* lpAttachFile, ULONG ulAttachFileCnt,
                                   const char* szRSRlvntDataFile, VY_WFILENAME* lpWFileName, ULONG ulWFileNameCnt);
  std::uint32_t wCompleteActivityWS(ULONG ulProcID, ULONG ulActSeq, const char* pszExecSQL, const char* szRSCmntFile,
                                    const char* szRSAttachFile, VY_WFILE* lpAttachFile, ULONG ulAttachFileCnt,
                                    const char* szRSRlvntDataFile, VY_WFILENAME* lpWFileName,
                                    ULONG ulWFileNameCnt);
  // Changes the allowed definition fields of one activity from an Act
  // record-set file (modify right).
  std::uint32_t ModifyActByRS(ULONG ulProcID, const char* szRSActFile);
  std::uint32_t wModifyActByRS(ULONG ulProcID, const char* szRSActFile);

  // ---- activity completion (flow/wact.cc) ----
  // Completes one activity in the caller's transaction (uwIsNormal 1; 0:
  // declares it dead) and routes on; lpParentData a VY_SPROCDATA of a
  // finished sub-process or null, lpcEDataWitem a VY_WITEMSET or null.
  std::uint32_t wCompleteActivity(VY_ACTCMPLT* lpActCmplt, void* lpParentData, CEData* lpcEDataWitem,
                                  UWORD uwIsNormal, UWORD* lpuwIsFinished);
  std::uint32_t wCompleteActivityNormalCase(VY_ACTCMPLT* lpActCmplt, VY_SPROCDATA* lpSProcData,
                                            VY_WITEMSET* lpWitemSet, VY_PROCARG* lpProcArg, char bProcState,
                                            UWORD* lpuwIsFinished);
  std::uint32_t wCompleteActivityDeadCase(VY_ACTCMPLT* lpActCmplt, VY_PROCARG* lpProcArg, char bProcState,
                                          UWORD* lpuwIsFinished);
  std::uint32_t wResetStateofActToRun(VY_PROCARG* lpProcArg, VY_WITEMSET* lpWitemSet);
  // Marks one activity dead and propagates over its transitions, without
  // routing onward; a missing process or activity is success.
  std::uint32_t wSetDeadMarkAct(ULONG ulProcID, ULONG ulActSeq);

  // ---- routing step, walk and execution (flow/flow_ut.cc) ----
  std::uint32_t wSetStateofAct(VY_FLOWCTLDATA* lpFlowCtlData, VY_PROCARG* lpProcArg, char bTransTypeOfAct,
                               char bLoopTestTime, char* lpbActState, int bRealActor);
  std::uint32_t wCheckCurStateOfAct(ULONG ulDepth, VY_PROCARG* lpProcArg, char bActType, char* lpbActState);
  std::uint32_t wSetStateofNextActs(VY_FLOWCTLDATA* lpFlowCtlData, VY_PROCARG* lpProcArg, UWORD* lpIsFinished);
  std::uint32_t wCheckAndCallFuncForNextAct(VY_FLOWCTLDATA* lpFlowCtlData, VY_PROCARG* lpProcArg, char bTransState,
                                            ULONG ulToNode, UWORD* lpIsFinished);
  std::uint32_t wSetStateofNextActOne(VY_FLOWCTLDATA* lpFlowCtlData, VY_PROCARG* lpProcArg, char bTransState,
                                      UWORD* lpIsFinished);
  std::uint32_t wExecuteCurrentActByActType(VY_FLOWCTLDATA* lpFlowCtlData, VY_PROCARG* lpProcArg,
                                            char bTransTypeOfAct, char bLoopTestTime, char* lpbActState,
                                            UWORD* lpIsFinished);
  std::uint32_t wCheckAndResetStoppedActs(VY_FLOWCTLDATA* lpFlowCtlData, VY_PROCARG* lpProcArg,
                                          UWORD* lpIsFinished);

  // ---- transitions and database checks (flow/trans_ut.cc) ----
  std::uint32_t wSetStateofTrans(VY_PROCARG* lpProcArg, char bTransTypeOfAct, char bActState);
  std::uint32_t wGetNewTransState(VY_PROCARG* lpProcArg, char bTransTypeOfAct, char bActState, char bTransType,
                                  UWORD* lpuwNormalTransCond, UWORD* lpuwLoopTransCond, char* lpbNewTransState);
  std::uint32_t wCheckTransCond(VY_PROCARG* lpProcArg, char bActState, char bTransType, UWORD* lpuwNormalTransCond,
                                UWORD* lpuwLoopTransCond, char* lpbNewTransState);
  std::uint32_t wCheckCurTransTypeOfAct(VY_PROCARG* lpProcArg, char* lpbIsSkip);
  std::uint32_t wInitializeTransLoopCnt(ULONG ulProcID, ULONG ulFromActSeq, ULONG ulToActSeq, CEData* lpcEDataAct,
                                        CEData* lpcEDataTrans);
  // Saves the pending edits of both record sets (either may be null),
  // copying every edited State into OrgState first.
  std::uint32_t wUpdateActAndTrans(CEData* lpcEDataAct, CEData* lpcEDataTrans);
  std::uint32_t wCheckDeadBySP(VY_PROCARG* lpProcArg, UWORD* lpIsDead);
  std::uint32_t wDeadMarkActBySP(VY_PROCARG* lpProcArg);
  std::uint32_t wCheckCompleteAllTransBySP(ULONG ulProcID, ULONG ulToNode, CEData* lpcEDataAct,
                                           CEData* lpcEDataTrans, UWORD* lpIsComplete);
  std::uint32_t wCheckSecondDeadTransBySP(ULONG ulProcID, ULONG ulToNode, UWORD* lpIsComplete);

  // ---- conditions (flow/cond_ut.cc, language in flow/cscond.h) ----
  // Post conditions of an activity: the condition PostCondSeq of its Act
  // row (query 401100), evaluated as wInterpretCondition does; without one
  // *lpIsTrue keeps the caller's preset. 4005 without the activity row.
  std::uint32_t wInterpretActCond(UWORD uwCondKind, ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq,
                                  ULONG ulResponse, UWORD* lpIsTrue);
  // The true branches of a complex gateway's split condition: each element
  // the transition numbers of one true condition group, in the order of the
  // text. 4325 without the condition row; 4207 for type 'B' and for a
  // script condition while script conditions are off (nothing is taken or
  // killed on a guess); another type gives no branch.
  std::uint32_t wGetNewTransitionStateFromComplexCond(VY_PROCARG* lpProcArg, ULONG ulSplitCondSeq,
                                                     std::vector<std::vector<ULONG>>* lpConds);
  // The branches of a complex-gateway expression "(" condition ")" "("
  // transition list ")" ..., evaluated for the step of lpProcArg; the list
  // built so far is handed back whatever the outcome. 4202 a list group
  // without its condition group, 4208 a group left open, 4342 a list item
  // that is not a transition number, or the condition's code.
  std::uint32_t wGetComplexConds(VY_PROCARG* lpProcArg, const char* lpszExpr, std::vector<std::vector<ULONG>>* lpConds);

  // A script condition (type 'J') of the step: with lpIsTrue its verdict,
  // else the transition list of a split condition into lpConds. 4207 while
  // script conditions are off (qzsystem.ini [SCRIPT] ENABLED): a script
  // is never taken for true or false unasked.
  std::uint32_t wRunScriptCondition(ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq, ULONG ulCondSeq,
                                    UWORD* lpIsTrue, std::vector<std::vector<ULONG>>* lpConds);

  // The script service client (flow/script_cond.cc): the cached service
  // account (sso "PASSWD_ENC", "SCRIPT", its password deciphered) and
  // address (server.ini [Script] ServerIP, ServerPort) into the outputs
  // given (101, 769, 257 bytes). 2001 unless exactly one account row.
  std::uint32_t wGetScriptUserAndPassword(char* szLoginID, char* szPassword, char* szServerIP, ULONG* pulServerPort);
  // Sends the prepared script and reads the verdict (lpIsTrue given) or the
  // transition list (into lpConds, at most one element). 6003 when the
  // condition file is missing and no reserved word was found; 4062 for a
  // reply without the success status at its start, with an error report,
  // or without the expected element, for a service silent or slow beyond
  // [Script] TimeOut, and for an address the password may not go to;
  // 10061/10054 refused or reset. On a failure the reply text becomes the
  // connection's error text.
  std::uint32_t wJAVARun(const char* szFilePath, UWORD uwIsThereRWord, VY_SSCRIPT* lpSScript, ULONG ulProcID,
                         ULONG ulActSeq, ULONG ulWitemSeq, ULONG ulCondSeq, UWORD* lpIsTrue,
                         std::vector<std::vector<ULONG>>* lpConds);

  // ---- data handed between parent and sub-process (flow/subp_fut.cc) ----
  // Gathers, inside the open transaction, what another instance receives
  // from ulProcID: forms (bSendApp 'T'), attachments (bSendAttach 'T'), the
  // signature file (uwRepSignFile 1), comments (bSendCmnt 'T') and the
  // mapped variables with their files; bSendType 'S' to a sub-process of
  // activity ulActSeq, 'P' to the parent. All or nothing: on failure the
  // record is empty. The caller owns the filled record (FreeSProcData).
  std::uint32_t wGetFileDataToSendProc(UWORD uwIsSameServer, char bSendType, char bSendApp, char bSendAttach,
                                       char bSendCmnt, UWORD uwRepSignFile, ULONG ulProcID, ULONG ulActSeq,
                                       VY_SPROCDATA* lpSProcData);
  // The variables to send ('S' and 'Q' by the activity's mapping, 'P' those
  // the parent takes back) into the wrapper, their files appended to the
  // VyMalloc array; parameter WitemApp rows inserted for application-type
  // variables passed both ways or to the queue interface.
  std::uint32_t wGetRlvntDataToSend(ULONG ulProcID, ULONG ulActSeq, char bSendType, CEData* lpcEDataSRlvntData,
                                    VY_WAPPDATA** lppAppDataFile, ULONG* lpAppDataFileCnt);
  std::uint32_t wGetWitemAppToSend(ULONG ulProcID, ULONG ulActSeq, char bSendType, CEData* lpcEDataAttach,
                                   std::vector<VY_WFILE>* lpFiles);
  std::uint32_t wGetAttachToSend(UWORD uwIsSameServer, ULONG ulProcID, ULONG ulActSeq, char bSendType,
                                 CEData* lpcEDataAttach, std::vector<VY_WFILE>* lpFiles);
  std::uint32_t wGetRepSignToSend(ULONG ulProcID, ULONG ulActSeq, char bSendType, CEData* lpcEDataAttach,
                                  std::vector<VY_WFILE>* lpFiles);
  std::uint32_t wGetCmntToSend(ULONG ulProcID, ULONG ulActSeq, char bSendType, CEData* lpcEDataCmnt);
  std::uint32_t wFindFilesOfRlvntDataByValueType(ULONG ulProcID, CEData* lpcEDataRlvntData,
                                                 std::vector<VY_WAPPDATA>* lpApps);
  std::uint32_t wFindFilesOfRlvntDataByWitemApp(ULONG ulProcID, ULONG ulActSeq, char bSendType,
                                                CEData* lpcEDataRlvntData, CEData* lpcEDataWitemApp,
                                                CEData* lpcEDataParam, bool bWantParam,
                                                std::vector<VY_WAPPDATA>* lpApps);
  std::uint32_t wCreateWitemAppForParam(ULONG ulProcID, ULONG ulActSeq, const char* szToData, ULONG ulMapID,
                                        CEData* lpcEDataFound, CEData* lpcEDataParam);

  // ---- variable mapping between parent and sub-process (flow/subp_map.cc) ----
  // Child side: what the parent sent into the new child's variables.
  std::uint32_t wRlvntDataManageOfSubProc(ULONG ulProcID, CEData* lpcEDataRlvntData, ULONG ulAppDataFileCnt,
                                          VY_WAPPDATA* lpAppDataFile);
  // Parent side: what a finished child returned into the variables the
  // sub-process activity ulActSeq takes back; uwWitemDelFlag 1 deletes the
  // activity's WitemApp rows afterwards.
  std::uint32_t wRlvntDataManageOfParentProc(ULONG ulProcID, ULONG ulActSeq, UWORD uwWitemDelFlag,
                                             CEData* lpcEDataRlvntData, ULONG ulAppDataFileCnt,
                                             VY_WAPPDATA* lpAppDataFile);
  // Stores the form body of an entry over the process application file of
  // variable ulRlvntDataSeq (the ProcApp rows read once per run).
  std::uint32_t wCopyQJFileToProcApp(ULONG ulProcID, ULONG ulRlvntDataSeq, VY_WAPPDATA& vyAppDataFile,
                                     CEData* lpcEDataProcApp, UWORD* lpuwReadProcAppFlag);

  // ---- sub-process creation (flow/subp_create.cc) ----
  std::uint32_t wCreateSubProcessByEvent(VY_PROCARG* lpProcArg, CEData* lpcEDataEvent, ULONG ulEventSeq);
  std::uint32_t wCreateSubProcess(VY_INSTDATA* lpInstData, SERVERINFO* lpSubSvrInfo, VY_SPROCDATA* lpSProcData,
                                  VY_RETSPROCDATA* lpRetSProcData, UWORD* lpuwIsFinished);

  // ---- end events and process completion (flow/finish_p.cc) ----
  // *lpIsComplete 1 when no END event of the instance is left unevaluated.
  std::uint32_t wCheckCompleteAllEndEvent(VY_PROCARG* lpProcArg, UWORD* lpIsComplete);
  // Finishes the instance (state "C"): deadlines, the waiting parent
  // activity (here in this transaction, or posted to its server), form
  // files, id counters, the open activities and work items terminated.
  // *lpIsFinished is 1 from the start, also when a later step fails.
  std::uint32_t wFinishedProcess(VY_PROCARG* lpProcArg, UWORD* lpIsFinished);

  // ---- archive move (flow/archive_p.cc) ----
  // Moves a finished instance (lpProcArg->ulProcID; states C, T, A, else
  // 4091) into the archive database (server.ini [SERVER] ArchivePipe; none
  // configured: 0, nothing done): its rows, completed tasks and task plan
  // on an archive session committed here (a row the archive holds already
  // is updated; when the archive holds the instance's Procs row, from an
  // earlier run cut off after this commit, every row is written as an
  // update by its key first and inserted only when missing), or with
  // UseStoredProcedureForArchive through sp_move_archive and the link of
  // DATABASE / LINK_TO_ARCHIVE (5783 without one); its files into the
  // archive store (a copy there already stays); then sp_delete_proc in
  // this object's transaction, so that the instance leaves only with the
  // caller's commit. The instance's files are removed after that commit;
  // the archive copies of this run after a failure.
  std::uint32_t wMoveToAnotherDB(VY_PROCARG* lpProcArg);
  // The completed tasks (by the task id of the instance's CompleteTasks row)
  // and the task plan of the instance, each on an archive session of its
  // own committed when its tables are written; 0 with nothing to copy and
  // in stored-procedure mode.
  std::uint32_t wMoveOEToAnotherDB(VY_PROCARG* lpProcArg, char* pszArchivePipeName);
  std::uint32_t wMoveQPToAnotherDB(VY_PROCARG* lpProcArg, char* pszArchivePipeName);

  // ---- completion of a parent activity on another server (flow/wmulti_cmplt.cc) ----
  std::uint32_t wMultiSendCompleteActivityByWT(const char* szParentSvrID, SERVERINFO* lpServerInfo,
                                               VY_ACTCMPLT* lpActCmplt, VY_SPROCDATA* lpSProcData);
  // The same two requests written to the outbox in this transaction and sent
  // after its commit until the parent's server answers (core/outbox.h).
  std::uint32_t wQueueCompleteActivityByWT(const char* szParentSvrID, SERVERINFO* lpServerInfo,
                                           VY_ACTCMPLT* lpActCmplt, VY_SPROCDATA* lpSProcData);
  std::uint32_t wQueueSetDeadMarkActByWT(const char* szParentSvrID, SERVERINFO* lpServerInfo, ULONG ulParentProcID,
                                         ULONG ulParentActSeq);
  // The receivers on the parent's server (flow/wmulti_recv.cc), each a unit
  // of work: only a peer server's login, for a sub-process activity whose
  // child runs on that server (2520 otherwise). The completion's refusals
  // of the activity's state (4003, 4005, 4051-4054) are its result; a dead
  // mark of a process or activity that is gone is 0.
  std::uint32_t MultiRecvCompleteActivityByWT(VY_ACTCMPLT* lpActCmplt, VY_SPROCDATA* lpSProcData);
  std::uint32_t MultiRecvSetDeadMarkActByWT(ULONG ulProcID, ULONG ulActSeq);

  // ---- transition actions (flow/trans_action.cc, trans_action_ops.cc) ----
  // Runs the actions of action condition ulActionCondSeq (type 'A'; other
  // types do nothing) in their order on the step's rows: 4325 without the
  // condition row, 4320 without actions, else the first action's error.
  std::uint32_t wInterpretActionCondition(VY_PROCARG* lpProcArg, ULONG ulActionCondSeq);
  // The action's right-hand value: reserved words substituted, a variable
  // reference typed by its variable, a process or activity property read.
  std::uint32_t wGetRValueOfTransAction(ULONG ulProcID, ULONG ulActSeq, VY_TR_ACTION* lpTransAction);
  // Positions lpcEData at the action's target row (by its key, reserved
  // words substituted into pszPKValue): 0, 4600 or a navigation error.
  std::uint32_t wSearchRecordAndResetPKValueForTransAction(ULONG ulProcID, ULONG ulActSeq, CEData* lpcEData,
                                                           VY_TR_ACTION* lpTransAction);
  // Applies the operator to the field of the current row and writes it.
  std::uint32_t wSetFieldValueWithOperator(ULONG ulProcID, ULONG ulActSeq, CEData* lpcEData, VY_FVALUE* lpFValue);
  // Sets an attribute of the information file of the activity at the
  // current row (mail, SQL and subprocess activities), with backup.
  std::uint32_t wModifyFileData1InTransAction(ULONG ulProcID, CEData* lpcEData, VY_TR_ACTION* lpTransAction);
  // Replaces, adds or removes participants of the activity named by the
  // action's key value, of the kind its field name gives.
  std::uint32_t wSetPrtcpWithOperator(ULONG ulProcID, CEData* lpcEDataAct, VY_TR_ACTION* lpTransAction);
  // One participant row from a participant value ("[T]id" or a word that
  // names a user or department) added to the value's participant rows.
  std::uint32_t wMakePrtcpRecordSetByValueFormat(ULONG ulProcID, ULONG ulActSeq, char* szValue, VY_FVALUE* pFValue);
  // The process's deadline rows (activity sequence 1) moved to a new
  // deadline time when its deadline exception is of type 'D'.
  std::uint32_t ResetDeadlineRows(ULONG ulProcID, const std::string& deadline);

  // ---- intermediate and boundary events (flow/event_ut.cc) ----
  // uwInNormalFlow 1: the intermediate event activity at the context's
  // activity is performed (timer scheduled, mail sent or web service called
  // and routed on); 0: the boundary timers of an ordinary activity just
  // started are scheduled (nothing without bit 0x200 in ulActInfo).
  std::uint32_t wProcessIntermediateEvent(VY_FLOWCTLDATA* lpFlowCtlData, VY_PROCARG* lpProcArg, ULONG ulActInfo,
                                          UWORD uwInNormalFlow, UWORD* lpIsFinished);

  // ---- services of later engine parts (each in its own part's file) ----
  std::uint32_t wCreateSubProcessByAct(VY_PROCARG* lpProcArg, const char* szSubProcFile, UWORD* lpuwIsFinished);
  std::uint32_t wProcessEndEvent(VY_PROCARG* lpProcArg, UWORD* lpIsFinished);
  std::uint32_t wCallQInterfaceForIn(ULONG ulProviderID, VY_PROCARG* lpProcArg, UWORD* lpIsFinished);
  std::uint32_t wCallQInterfaceForOut(ULONG ulProviderID, VY_PROCARG* lpProcArg, UWORD* lpIsFinished);
  std::uint32_t wProcessQOutCorvaneData(VY_PROCARG* lpProcArg, const char* szHeader, const char* szBodyFile);
  std::uint32_t wProcessQOutOtherSystemData(VY_PROCARG* lpProcArg, const char* szBodyFile);
  std::uint32_t wInvokeService(ULONG ulProviderID, VY_PROCARG* lpProcArg);
  std::uint32_t wRlvntDataManageOfParentProc(ULONG ulProcID, ULONG ulActSeq, VY_SPROCDATA* lpSProcData);
  // ---- mail activity (participant/maila_ut.cc) ----
  // The mail of a mail activity, an event's mail element or a deadline:
  // lpMailData null reads the "Mail" element of the activity information
  // file; lpcEDataProc null reads the process row. One combined mail to the
  // recipients of the activity (of the deadline ulExcptSeq when not 0), or
  // with bSendToIndividuals one mail to each recipient. A caller's record
  // gets the substituted and completed texts of a combined mail.
  // uwIsDeadlineMail 1 sends no files; ulReminderDeliveryType 0 ordinary
  // mail, 1 reminder by e-mail, 2 reminder by text message. Failed sends are
  // tried again as server.ini [Mail] says; IgnoreErrorOnMailActivity turns
  // a failure other than a database error into 0 after logging it.
  std::uint32_t wSendMail(ULONG ulProcID, ULONG ulActSeq, ULONG ulExcptSeq, ULONG ulWitemSeq, CEData* lpcEDataProc,
                          VY_MAILDATA* lpMailData = nullptr, UWORD uwIsDeadlineMail = 0,
                          int bSendToIndividuals = 0, ULONG ulReminderDeliveryType = 0);
  // The documents of an activity mail appended to two arrays of
  // QZ_MAIL_ATTACH_SLOT-byte slots (paths of temporary files deleted with
  // the transaction, display names; VyMalloc, freed by the caller) and the
  // count: the process attachments with szSendAttach "T", a text file of
  // the process comments with szSendCmnt "T" (any case).
  std::uint32_t wGetMailAttach(ULONG ulProcID, ULONG ulActSeq, const char* szSendAttach, const char* szSendCmnt,
                               char** lppAttachFile, char** lppDispName, ULONG* lpAttachFileCnt);
  // ---- agent activity (participant/agent_act.cc) ----
  // Runs the activity's programs from the agent directory (execv, no
  // shell, reaped, killed at the time-out) or calls its web addresses.
  std::uint32_t wExecAgentApp(ULONG ulProcID, ULONG ulActSeq, ULONG ulActAppSeq, CEData* lpcEDataAct,
                              CEData* lpcEDataTrans);
  // ---- SQL activity (participant/act_sql.cc) ----
  std::uint32_t wExecActSql(ULONG ulProcID, ULONG ulActSeq);

  // ---- statements of SQL activities (data/sql_parse.cc, data/sql_exec.cc) ----
  // The next token of a statement (see data/sql_stmt.h): szToken holds 257
  // bytes; *lpbValueType is the previous token's letter in and this one's out.
  std::uint32_t GetToken(const char* szPos, char* szToken, const char** lppNext, char* lpbValueType);
  // Parses one statement: appends the text to run to *lpNewStmt and a
  // procedure's name to *lpProcName; on success sets the kind (0 plain,
  // 1 select into, 2 invoke, 3 commit, 4 rollback) and the variable list
  // (VyMalloc; FreevySQLVariable frees it). Input values of a call are
  // substituted here, with quote escaping off. 4331, 9600, 1346, 1354,
  // 1335, 1338, 1340, 1342, 1344, 1336, 1350, 1225 (a name over 100
  // characters), 2000 or the substitution's code.
  std::uint32_t wParseSqlStmt(ULONG ulProcID, ULONG ulActSeq, const char* szStmt, std::string* lpNewStmt,
                              std::string* lpProcName, ULONG* lpulKind, VY_SQLVAR** lppVars, ULONG* lpulVarCnt);
  // An output entry of an into list; always 0.
  std::uint32_t wGetIntoVariables(const char* szName, char bKind, VY_SQLVAR* lpVar, char bValueType);
  // One parameter entry of a call (kind 'G', 'D', 'I' or 'V'; direction
  // 'I', 'O' or 'B'); on failure the entry holds nothing allocated.
  std::uint32_t wGetInvokeVariables(ULONG ulProcID, ULONG ulActSeq, const char* szName, char bKind, char bInOut,
                                    VY_SQLVAR* lpVar, char bValueType);
  void FreevySQLVariable(VY_SQLVAR* lpVars, ULONG ulCnt);
  // Calls the procedure on pEng's connection with one bound parameter per
  // entry and writes outputs back into the variables (read from this
  // object). 1352 empty list, 1225 over 50 entries, 1350, 1336, 1348, 1334,
  // 4600, the write-back's or the database's code.
  std::uint32_t wExecuteTokenizedInvokeStmt(ULONG ulProcID, const char* szProcName, VY_SQLVAR* lpVars, ULONG ulCnt,
                                            CQZEng* pEng);
  std::uint32_t wInvokeUpdatePrcessVariable(ULONG ulProcID, CEData* lpcEDataRlvntData, CDParameters* lpParams,
                                            VY_SQLVAR* lpVars, ULONG ulCnt);
  // Writes the columns of the first row of a select into the into-list
  // variables (arrays take one column of successive rows). 4205, 4600,
  // 1340 (fewer columns than entries), 1348, 1334, 1225, 1356.
  std::uint32_t wUpdateVariableValues(ULONG ulProcID, CDRecordSet* lpRS, VY_SQLVAR* lpVars, ULONG ulCnt);
  std::uint32_t wExecuteArrayRlvntData(ULONG ulProcID, char bItemType, CEData* lpcEDataRlvntData, CDRecordSet* lpRS,
                                       const char* szScope, ULONG ulColumn);
  // Stores a failure's code and text in the variables of those sequences
  // (texts, empty for none). 4205 no variables or a variable of another
  // type than 'N'/'S' (code) or 'S' (text).
  std::uint32_t wUpdateErrRlvntData(ULONG ulProcID, const char* szCodeSeq, const char* szMsgSeq,
                                    std::uint32_t errCode, const char* szMsg);
  // The fixed text of a database-layer code into szMsg (59 bytes or more);
  // a code without one leaves the buffer alone. Always 0.
  std::uint32_t wGetDBErrMessage(std::uint32_t errCode, char* szMsg);

  // ---- direct web-service activity (data/websvc.cc) ----
  // Fills the application's SOAP template from the activity's input
  // parameters, posts it to the endpoint (https verified) and writes the
  // reply's elements into the output variables. A SOAP fault commits the
  // "faultcode"/"faultstring" variables on their own and gives 4063.
  std::uint32_t wInvokeWebService(VY_PROCARG* lpProcArg);
  std::uint32_t wInvokeEJB(VY_PROCARG* lpProcArg);
  // ---- web service through a companion server (data/companion_ws.cc) ----
  // The activity's variables and parameters go as record-set documents to
  // the web-service application server (302) or the form server (301); the
  // variables it returns, their files and returned attachments are applied.
  std::uint32_t wInvokeWSAWebService(VY_PROCARG* lpProcArg);
  std::uint32_t wInvokeFormWebService(VY_PROCARG* lpProcArg);
  // The result variables file into the variables; szFileList holds 256-byte
  // paths ended by an empty one, one for each row with a data file.
  std::uint32_t wSetResultFromFormWebService(VY_PROCARG* lpProcArg, const char* szRlvntDataRSFile,
                                             const char* szFileList);
  std::uint32_t wSetResultFromWSAWebService(VY_PROCARG* lpProcArg, const char* szRlvntDataRSFile,
                                            const char* szFileList);
  // *pResult 1 when server.ini [WebService] StopOnException is "True".
  std::uint32_t wCheckStopFlagForException(int* pResult);
  // The names of the input arrays of files or XML documents: a new array of
  // 101-byte entries (VyFree).
  std::uint32_t wGetInArrayNamesHavingFile(CEData* lpcEDataRlvntData, char** ppszInArrayName,
                                           ULONG* pulInArrayCount);
  // A variable value as SOAP text of the schema type (new text, VyFree;
  // null for an empty value). "$$Attachment" values are read only from this
  // process's attachments (else 1225).
  std::uint32_t wSendTypeConversionForWebService(VY_PROCARG* lpProcArg, ULONG ulRlvntDataSeq, char bValueType,
                                                 const char* szValue, const char* szWebServiceType,
                                                 char** ppszConvertedNewValue);
  // A reply text of the schema type into the current variable row, its data
  // file or the attachment its "$$Attachment" value names.
  std::uint32_t wGetTypeConversionForWebService(VY_PROCARG* lpProcArg, const char* szWebServiceType,
                                                const char* pszWebValue, char bValueType, CEData* lpcEDataRlvntData);

  // ---- deadline rows (participant/dline_ut.cc) ----
  // One row from the current exception definition appended to
  // lpcEDataDeadline (not written); none for a definition not of type 'D'.
  std::uint32_t wNewDeadlineRec(const char* szCalMemberID, ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq,
                                ULONG ulDeadlineSeq, char bDeadlineType, long tDeadline, const char* szPrtcp,
                                CEData* lpcEDataExcpt, CEData* lpcEDataDeadline, const char* szDeadlineDTime);
  // The deadline time of a process (ulActSeq 1) or activity into the
  // current row's DeadlineDTime (the caller writes the row) and the rows of
  // its exception definitions. No deadline (missing type R variable): 0,
  // nothing written. The last argument is not used.
  std::uint32_t wAddDeadlineForAct(const char* szCalMemberID, char bDeadlineType, ULONG ulProcID, ULONG ulActSeq,
                                   CEData* lpcEData, const char* szBaseDTime, ULONG ulDeadline, char bActType);
  // After work items got their deadline times: the activity takes the
  // earliest (written at once) and the rows of the activity as a whole and
  // of each work item are written, all due at that earliest time.
  std::uint32_t wAddDeadlineForWitem(CEData* lpcEDataAct, char bDeadlineType, ULONG ulProcID, ULONG ulActSeq,
                                     CEData* lpcEDataWitem);
  // One row of a timer event that is a step of the flow ("NoCalendar").
  std::uint32_t wAddDeadlineForTimerEventInNormalFlow(ULONG ulProcID, ULONG ulActSeq, ULONG ulEventSeq,
                                                      char bRespType, char bDeadlineType, long tTimerTime,
                                                      const char* szTimerDTime);
  // One row per work item of the activity for a timer event on its border.
  std::uint32_t wAddDeadlineForTimerEventOnTheBorder(ULONG ulProcID, ULONG ulActSeq, ULONG ulEventSeq,
                                                     char bRespType, char bDeadlineType);
  // Deletes the rows of a work item (ulWitemSeq not 0), else of an activity
  // (ulActSeq not 0), else of the process.
  std::uint32_t wDelDeadline(ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq);
  // Marks the process's rows so that the scheduler skips them, and back.
  std::uint32_t wSuspendDeadline(ULONG ulProcID);
  std::uint32_t wResumeDeadline(ULONG ulProcID);

 protected:
  char m_szSvrTime[20];
  CEData* m_lpcEDataRlvntData;
  CEData* m_lpcEDataRlvntDataWithScope;
  CEData* m_lpcEDataProc;
  CEData* m_lpcEDataMemberCreator;
  CEData* m_lpcEDataMemberUser;
  CEData* m_lpcEDataAttach;
  UWORD m_uwTransDivFlag;
  ULONG m_ulCurProcID;
  ULONG m_ulCurInternalID;
  ULONG m_ulActiveCompletedTransitionCount;
  ULONG m_ulNumCompletedActivities;
  // The process each of the three readers' caches was read for (0: none).
  ULONG m_ulRlvntDataProcID;
  ULONG m_ulRlvntDataWithScopeProcID;
  ULONG m_ulAttachProcID;
  // 1 while m_lpcEDataProc holds a row read from the archive database.
  UWORD m_uwProcFromArchive;
  // The instance whose start is watched and its first contained failure
  // (WatchStart).
  ULONG m_ulStartProcID = 0;
  std::uint32_t m_ulStartFailure = 0;

  // The cached set of *lppcMember when it was read for ulProcID, else the
  // set read anew (table, query with server id and process id) and kept.
  std::uint32_t GetCachedRS(CEData** lppcMember, ULONG* lpulCachedProcID, const char* szMemberName,
                            const char* szTableName, const QZQueryID& query, ULONG ulProcID, CEData** lppcOut);

  // The member cache of wGetMemberUserRS and wGetMemberCreatorRS.
  std::uint32_t GetMemberRS(CEData** lppcMember, const char* szMemberName, const char* szMemberID,
                            CEData** lppcOut);
  // wGetProcRS without its trace lines.
  std::uint32_t GetProcRS(ULONG ulProcID, CEData** lppcEDataProc, ULONG* lpulArchiveFlag);
  // The members whose rights the authority checks test, the first the
  // privileged login's under login-as.
  std::uint32_t GetAuthorityUsers(std::vector<std::string>* pUsers);

 private:
  // CompleteWitem and SyncCompleteWitem (bMarkFirst).
  std::uint32_t CompleteWitemIn(VY_WITEMCMPLT* lpWitemCmplt, bool bMarkFirst);
  // ulIncrement ids of the key reserved on a temporary engine object with
  // its own session and transaction, committed before the call returns.
  std::uint32_t ReserveIDsByOtherConn(ULONG* lpID, const char* szKey, ULONG ulIncrement);
  // The latest version of an EDMS document into szFile (qzeng_files.cc).
  std::uint32_t wGetDMDocument(ULONG ulProcID, const char* szDMSvrID, const char* szDMDocID, char* szFile);
  void ClearCaches();
  void DeleteCaches();
  // Drops the two cached variable views (after the variables changed).
  void DropRlvntDataCaches();
};
