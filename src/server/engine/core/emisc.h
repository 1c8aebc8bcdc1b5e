// The engine base object. Every public engine operation runs on one engine
// object made for its request: the object is the request's DB-channel
// connection, carries the caller's identity (VY_CONNDATA), opens one
// database session and one transaction, and at the end commits or rolls
// back and hands the work that must follow the outcome to the after-commit
// workers, each job on a private copy of the object:
//   - workflow notifications, delivered only after a commit;
//   - file deletions by delete type (0 never, 1 after a rollback, 2 after a
//     commit, 3 either way);
//   - files overwritten in the transaction, restored from their backups
//     after a rollback before the operation answers (backups are removed
//     after a commit).
//
// Calling order of a public operation:
//   CQZEng eng(&connData);
//   rc = eng.Start(1, 1, 0);                 // session and transaction
//   if (rc == 0) rc = eng.wSomething(...);   // the work
//   rc = eng.End(rc, 1, 1, -1);              // commit on 0, else roll back
//
// An engine object belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/runtime/qztypes.h"
#include "common/runtime/workflow_noty.h"
#include "server/dbo/db_connection.h"
#include "server/engine/core/engine_types.h"
#include "server/engine/data/dbhmng.h"
#include "server/support/qzquery.h"

class CEData;
class CQZDVA;

// The only person type of queued notifications.
constexpr UWORD QZ_NOTY_PERSON_TYPE = 1130;
// Notification types the engine queues (1040 becomes 1041 for a
// password-protected process).
constexpr UWORD QZ_NOTY_NEW_WITEM = 1040;
constexpr UWORD QZ_NOTY_NEW_WITEM_PASSWD = 1041;
// A work item closed by another member's rejection of its step.
constexpr UWORD QZ_NOTY_REJECTED_WITEM = 1045;

class CEMisc : public CDBHmng, public CDConnection {
 public:
  // An unconnected object with a zero-filled identity and empty lists.
  CEMisc();
  // The same with the identity copied whole.
  explicit CEMisc(const VY_CONNDATA* lpConnData);
  // The worker copy: unconnected, the identity and transaction flag of the
  // source and a private copy of its process context; empty lists (the
  // source's lists are added with +=).
  explicit CEMisc(CEMisc* source);
  virtual ~CEMisc();
  CEMisc(const CEMisc&) = delete;

  // Frees the register, the lists and the process context and zero-fills
  // the identity.
  CEMisc& uFree();
  // uFree, then copies of the identity, the register, the process context
  // and the three lists; flags 0; the connection part becomes an
  // unconnected one (nothing of the other's sessions is taken).
  CEMisc& operator=(CEMisc& other);
  // Appends copies of the other's notification, delete and backup entries.
  CEMisc& operator+=(CEMisc& other);

  // Identity.
  VY_CONNDATA* GetConnData() { return &m_vyConnData; }
  void SetConnData(const VY_CONNDATA* lpConnData);
  char* GetSvrID() { return m_vyConnData.szSvrID; }
  // Copies at most 10 characters.
  void SetSvrID(const char* szSvrID);
  char* GetUsrID() { return m_vyConnData.szUsrID; }
  char* GetSessionInfo() { return m_vyConnData.szSessionInfo; }
  char* GetRealUsrLoginID() { return m_vyConnData.szRealUsrLoginID; }
  char* GetEffectiveUsrLoginID() { return m_vyConnData.szEffectiveUsrLoginID; }
  void SetIsMulti(UWORD uwIsMulti) { m_uwIsMulti = uwIsMulti; }
  UWORD GetIsMulti() const { return m_uwIsMulti; }
  void SetDelNotyMyID(UWORD uwDelNotyMyID) { m_uwDelNotyMyID = uwDelNotyMyID; }

  // ---- session and transaction (results: 0 or an error code) ----
  // One session on the named channel (null or "" for the default).
  std::uint32_t OpenSession(const char* szPipe);
  // count sessions plus spare ones on the default channel.
  std::uint32_t OpenSession(long slCount, unsigned long ulSpare);
  // OpenSession, then with uwTrFlag 1 BeginTrans. A failure leaves an opened
  // session open for End to close.
  std::uint32_t Start(UWORD uwTrFlag, const char* szPipe);
  std::uint32_t Start(UWORD uwTrFlag, long slCount, unsigned long ulSpare);
  // Begins a transaction on the current session; 4405 while this object has
  // one open (that transaction stays open and owned by the object).
  std::uint32_t BeginTrans(UWORD uwTransType, UWORD uwConcurLevel);
  // Commits the open transaction when errCode is 0, else rolls it back
  // (dropping the notifications queued since the last commit); then the
  // after-commit work for the outcome. Returns errCode, or the commit's
  // failure, which is then handled as a rollback. uwSendNoty 1 delivers the
  // notifications; 0 keeps them for a later EndTrans. uwDelFile 1 processes
  // the file lists; 0 keeps them.
  std::uint32_t EndTrans(std::uint32_t errCode, UWORD uwSendNoty, UWORD uwDelFile);
  // Rolls back a transaction still open (result 4404), then closes all
  // sessions (slConnIndex -1) or the one with that index; the close's code
  // is the result only when it is still 0.
  std::uint32_t CloseSession(std::uint32_t errCode, long slConnIndex);
  // EndTrans, then CloseSession: the normal end of every public operation.
  // 4444 rolls back like any failure without an error line.
  std::uint32_t End(std::uint32_t errCode, UWORD uwSendNoty, UWORD uwDelFile, long slConnIndex);
  // Returns 0 at once: after-commit work is never waited for by a request.
  std::uint32_t WaitThread();

  // ---- acting for another user (login_as.cc) ----
  // Called after Start, before the work of an operation that may act for
  // another user. A session info "key,loginid" makes the object act as the
  // member of that login id: szUsrID becomes its member id,
  // szEffectiveUsrLoginID the login id, szRealUsrLoginID the login id of the
  // session's own member (read with query 400038 on this object's session).
  // Without a comma nothing changes and nothing is read: 0. 2520 when
  // qzsystem.ini [Login] UseLoginAs is off (nothing read) or the real login
  // may not act for others (IsLoginAsAllowed; the identity is then already
  // switched, the operation fails and End rolls back); 3101 when no login id
  // follows the comma or either member is missing; 2000 or a database code.
  std::uint32_t SetEffectUserInfo();

  // ---- notifications ----
  // Replaces the process context (null texts as empty) and reads the
  // creator's Name, DeptName and JobTitleName (query 400000).
  std::uint32_t InsertWNotifyDataProcess(ULONG ulProcID, const char* szName, const char* szCreator, char bPasswdFlag);
  // The same from the current row of a Procs record set (PasswdFlag 'F'
  // when NULL).
  std::uint32_t InsertWNotifyDataProcess(CEData* lpcEDataProc);
  // Appends a notification about the current row of a work-item record set.
  // lpcEDataAct, lpRejector and szMsg may be null. 4006 for a person type
  // other than 1130.
  std::uint32_t InsertWNotifyDataWitem(UWORD uwPersonType, UWORD uwNotyType, const char* szDTime, CEData* lpcEDataAct,
                                       CEData* lpcEDataWitem, const VY_WPRTCP* lpRejector, const char* szMsg);
  std::uint32_t InsertWNotifyDataWitem(UWORD uwPersonType, UWORD uwNotyType, const char* szDTime, CEData* lpcEDataAct,
                                       CEData* lpcEDataWitem, const char* szMsg);
  // Removes the notifications of the process addressed to szPrtcp (first 10
  // characters); the activity and work-item arguments have no effect.
  std::uint32_t DeleteWNotifyDataWitem(ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq, const char* szPrtcp);
  // uwFlag non-zero: frees the notification list.
  std::uint32_t ResetNotyData(UWORD uwFlag);
  // 0 when notifications are switched off for the step (process authority
  // bit 0x10 or activity authority bit 0x1000), else 1.
  UWORD IsNotifiable(VY_PROCARG* lpProcArg);

  // ---- file lists ----
  // Registers a file for deletion (a null or empty name is ignored; the
  // same name with the same type is kept once).
  std::uint32_t InsertDeleteFileName(UWORD uwDelType, const char* szFileName);
  // A new server temporary file name (257-byte buffer), registered.
  std::uint32_t GetTempFileName(char* szFileName, UWORD uwDelType);
  // Copies szSrc over szDest so that a rollback undoes it.
  std::uint32_t CopyFileAndBackup(const char* szSrc, const char* szDest);
  // The backup path of the first backup entry for szOrgFileName, or "";
  // 0. szBackupFile holds 257 bytes.
  std::uint32_t GetBackupFile(const char* szOrgFileName, char* szBackupFile);

  // ---- work that follows a commit ----
  // The job runs (on the after-commit workers) once this object's open
  // transaction commits; a rollback drops it. Without an open transaction
  // it is handed over at once. Used for mail that must leave only with the
  // data it reports.
  void QueueAfterCommitJob(std::function<void()> job);
  // The step runs on this object's connection inside its open transaction,
  // just before the commit, so that what it writes commits with the work or
  // not at all (the queue runners' record that a queued job is done). A
  // step that does not return 0 rolls the transaction back and its code is
  // the outcome. Steps are used by the first commit after they were added
  // and dropped by a rollback.
  void AddBeforeCommitStep(std::function<std::uint32_t(CEMisc*)> step);
  // From now on the operation commits once, at its end: an EndTrans(0) on
  // the way (as wSeparateDBTrans does between the units of a completion's
  // routing) leaves the transaction open, the BeginTrans after it goes on
  // in it, and End (or CloseSession finding such a commit outstanding)
  // commits the whole operation with the steps of AddBeforeCommitStep. A
  // rollback on the way that undoes earlier units voids the operation: what
  // it does afterwards rolls back too, and End answers with that rollback's
  // code. The queue runners use it, so that a queued job's work, routing
  // included, and the record that the job is done commit together.
  void KeepOneTransaction() { m_bOneTrans = true; }

  // ---- document vault work that follows the transaction ----
  // A new document vault adapter owned by this object, for process
  // documents changed on this object's connection. The EDMS work it keeps
  // for the outcome (documents unlinked with the EDMS flag are deleted after
  // a commit; documents created and versions checked in are deleted again
  // after a rollback) runs when EndTrans ends the transaction; the adapter
  // goes with it. Without an open transaction every statement has stood on
  // its own, so the work runs as after a commit. The object's destruction
  // ends what is left the same way (a transaction still open as rolled
  // back).
  CQZDVA* NewTransDVA();

  // ---- after-commit workers ----
  // Hands a private copy of the object with its lists to the work: 'W'
  // (notifications) and 'D' (deletions) go to the after-commit workers, 'B'
  // (backups) runs at once. The function owns and deletes the copy.
  std::uint32_t CreateThread(char bCaseFlag, void* (*lpfnThread)(void*));
  static void* SendWNotifyWitemThread(void* lpCopy);
  static void* DeleteFileThread(void* lpCopy);
  static void* BackupFileThread(void* lpCopy);

  // Delivers the queued notifications to the logged-in receivers, on a DB
  // session of its own that is closed before anything is sent. Departments
  // are expanded to their members, user groups and roles to their user and
  // department entries; absent members with a surrogate are replaced by the
  // surrogate; each (process, activity, work item, user) is sent once, to
  // the client address of the user's first login session, through the
  // user-notification sender (uwPort: its base port, 0 this server's own).
  // A group without entries is logged and passed over (4333 lines). 0, 4006
  // for an unknown receiver type or a database code (then nothing is sent);
  // failed sends are only logged.
  std::uint32_t SendWorkflowNotify(UWORD uwClientFlag, UWORD uwPort);
  // Appends a copy of the notification to the expanded list unless an entry
  // there has the same process, activity, work item and receiver id (first
  // 10 characters). 0 or 2000.
  std::uint32_t AssignNTWorkflowExp(const VYNT_WORKFLOW* lpSNTWorkflow, VYNT_WORKFLOW** lppNTWorkflowExp,
                                    ULONG* lpNTWorkflowExpCnt);
  // Replaces the receiver id of the entry by the receiver's absence
  // surrogate while the receiver is absent (flagged absent and the server
  // time within the absence period). lpcEDataMember: the receiver's Member
  // row when the caller has it, else null (then read on this object's
  // session). 0 or the read failure.
  std::uint32_t CheckAbsentUser(CEData* lpcEDataMember, VYNT_WORKFLOW* lpNTWorkflowExp);

  // ---- counts ----
  // Runs the counting catalogue query (parameter text: values joined by
  // character 11) for the table of the code on this object's session and
  // gives the first column of its first row as a decimal number. 4006 for a
  // code outside the table map (nothing runs); 4320 when the query gives no
  // row or no number; a failure leaves *lpRecCnt unchanged.
  std::uint32_t GetRecordCnt(UWORD uwDB_ID, const QZQueryID& query, const char* szParam, ULONG* lpRecCnt);

  // ---- process error marks cleared on their own (qzeng_error.cc) ----
  // Clears the process's error mark once this object's open transaction
  // has committed (a rollback drops the request), in a transaction of its
  // own; without an open transaction at once.
  std::uint32_t ClearProcErrorAfterCommit(ULONG ulProcID);
  // In a transaction of its own on another connection, committed before the
  // call returns: counts the process's activities in error and, when none
  // is, clears the process's mark. 0 or the first error (then nothing is
  // committed).
  std::uint32_t ClearProcErrorOnOwnTrans(ULONG ulProcID);

 protected:
  VY_CONNDATA m_vyConnData;
  UWORD m_uwIsTrans;
  UWORD m_uwIsMulti;
  VY_PROCESS* m_lpProcess;
  VYNT_WORKFLOW* m_lpNTWorkflow;
  ULONG m_ulNTWorkflowCnt;
  VY_DELFILE* m_lpDelFile;
  ULONG m_ulDelFileCnt;
  VY_BACKUPFILE* m_lpBackupFile;
  ULONG m_ulBackupFileCnt;
  UWORD m_uwDelNotyMyID;
  // Leading notifications whose transaction part has committed (partial
  // commits); a later rollback keeps them.
  ULONG m_ulNTCommittedCnt;
  // Processes whose error mark is cleared when the open transaction
  // commits; dropped by a rollback, never copied.
  std::vector<ULONG> m_vecProcErrorClear;
  // Jobs of QueueAfterCommitJob waiting for the commit; never copied.
  std::vector<std::function<void()>> m_vecAfterCommitJobs;
  // Steps of AddBeforeCommitStep waiting for the commit; never copied.
  std::vector<std::function<std::uint32_t(CEMisc*)>> m_vecBeforeCommitSteps;
  // Adapters of NewTransDVA; never copied.
  std::vector<std::unique_ptr<CQZDVA>> m_vecTransDVA;
  // KeepOneTransaction: whether it is on; whether an EndTrans(0) was kept
  // open and no BeginTrans followed yet; whether the open transaction holds
  // such units; End's own EndTrans; the flags of the kept EndTrans calls;
  // the code of a rollback that voided the operation. Never copied.
  bool m_bOneTrans = false;
  bool m_bEndKept = false;
  bool m_bUnitsKept = false;
  bool m_bFinalEnd = false;
  UWORD m_uwKeptNoty = 0;
  UWORD m_uwKeptDelFile = 0;
  std::uint32_t m_ulVoidedBy = 0;

 private:
  // EndTrans on the connection: the steps, the commit or rollback and the
  // work that follows it.
  std::uint32_t PhysicalEndTrans(std::uint32_t errCode, UWORD uwSendNoty, UWORD uwDelFile);
  // Runs and drops the adapters' EDMS work for the outcome.
  void FinishTransDVA(bool bCommitted);
  void FreeLists();
  // SetEffectUserInfo without its trace lines.
  std::uint32_t SwitchToEffectiveUser();
  std::uint32_t CopyProcess(const VY_PROCESS* lpProcess);
  // Drops the notifications queued since the last commit.
  void DropUncommittedNoty();
  // The list handling of EndTrans for the outcome.
  void AfterTransaction(std::uint32_t errCode, UWORD uwSendNoty, UWORD uwDelFile);
};
