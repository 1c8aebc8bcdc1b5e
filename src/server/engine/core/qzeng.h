// The engine object of one request: the engine base (identity, session,
// transaction and after-commit lists) with the request's server time, the
// per-request record-set caches and the routing counters of flow execution.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/engine/core/emisc.h"
#include "server/support/qzquery.h"

class CDRecordSet;
class CEData;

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
  // ulIsArchive 1: *lpID gets the next map id of the process (the key, a
  // process id in decimal) in the archive database (query 402401; the
  // increment plays no part); 1225 when the query gives no row or several.
  // The caller must not hold the key's counter in its own transaction
  // (wGetNewID on the same key): the other connection would wait for it.
  std::uint32_t wGetNewIDByOtherConn(ULONG* lpID, const char* szKey, ULONG ulIncrement, ULONG ulIsArchive);
  // One id of the kind (QZ_ID_...) on this object's transaction; with
  // uwCommitFlag 1 the transaction is then committed and a new one begun
  // (wSeparateDBTrans(0, 0, 1)). 4006 for another kind, nothing reserved.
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
  // One row of the process-creation queue (query 482070) from its 27 values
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
  void ClearCaches();
  void DeleteCaches();
};
