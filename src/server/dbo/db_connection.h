// The client end of the DB channel: mounts database sessions on an adapter
// daemon over a private FIFO pair or a loopback TCP connection, opens,
// commits and rolls back transactions and unmounts the sessions again.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include <memory>
#include <string>
#include <vector>

#include "common/net/named_pipe.h"
#include "common/net/pipe_sock.h"
#include "common/runtime/qztypes.h"
#include "server/dbo/dbchannel_msg.h"
#include "server/support/page_info.h"

class CDRecordSet;
class CDParameters;
class CDParameter;
struct VY_RESULT_STRUCT;

// Process defaults of the DB channel, set once at start-up before worker
// threads run. Socket mode also loads the named endpoint list (one port per
// database login entry, server.ini [DBIPC] <name>, default 7801).
void SetDefaultDBConnectionType(bool bIsPipe, std::uint32_t ulDaemonCount,
                                std::uint32_t ulBasePort);
// This server's own port, appended to public FIFO names; 0 for none.
void SetDBPipePort(std::uint32_t ulPort);
// The process's text encoding name (at most 99 characters); null is ignored.
void SetEncodingType(const char* pszEncodingType);
// The name stored by SetEncodingType ("" until set).
const char* GetDBEncodingType();

// FIFO mode keeps the FIFO pairs of channels that ended cleanly (every
// session unmounted, every reply read) for the next mount of this process,
// at most 16 pairs for up to 60 seconds each, instead of making and removing
// two FIFOs per channel; the mount record names the pair as before. A pair is
// handed out only to the process that made it, in the directory it was made
// for, while both FIFOs still exist and are empty. Removes the kept pairs'
// files now; the number removed.
std::size_t DropIdleDBChannelFifos();
// The number of FIFO pairs kept now.
std::size_t IdleDBChannelFifoCount();

struct DOMAINID {
  std::uint32_t ulSupID;
  std::uint32_t ulID;
};

// One mounted session.
struct CONNSTRUCT {
  int bLocalDSN = 0;
  void* lpMobileStruct = nullptr;
  char szServerName[100] = {0};
  std::uint32_t ulRefCount = 0;
  int msgSocket = -1;
  std::uint32_t ulServerSlot = 0;
  std::uint16_t uwTransType = 0;
  std::uint16_t uwConcurLevel = 0;
  VY_ID vyUserID = {0, 0};
  DOMAINID DomainID = {0, 0};
  char szReserved[100] = {0};
  int bConnected = 0;
  int bTransactStarted = 0;
  pid_t myThreadNum = 0;  // process that mounted the session
};
using LPCONNSTRUCT = CONNSTRUCT*;

class CDConnection {
 public:
  CDConnection();
  // The destructor ends what the connection still holds: each mounted
  // session's open transaction is rolled back and the session unmounted
  // (CloseSession), then the endpoints are closed and a FIFO pair removed.
  // What could not be rolled back or unmounted the adapter rolls back and
  // takes back itself when the channel closes.
  virtual ~CDConnection();
  CDConnection(const CDConnection&) = delete;
  // Makes this object an unconnected one with the process defaults; its own
  // sessions are closed first. Nothing is taken from the source.
  CDConnection& operator=(const CDConnection&);

  // Mounts sessions; a null or empty name picks the default public endpoint.
  std::uint32_t OpenSession(const char* lpszPipeName);
  std::uint32_t OpenSession(std::uint32_t ulConnectionCount, const char* lpszPipeName);
  std::uint32_t OpenSession(std::uint32_t ulConnectionCount, std::uint32_t ulSpareConnectionCount,
                            const char* lpszPipeName);
  // Mounts one session without waiting for the adapter and closes it again.
  std::uint32_t TestSession(const char* lpszPipeName);
  // Opens one session on the default endpoint and closes it: a check that the
  // adapter answers. The argument is not used.
  std::uint32_t LoadPrimaryKeyFieldInfo(const char* unused);
  std::uint32_t MakeConnection(std::uint32_t ulSessionCount, std::uint32_t ulSpareSessionCount,
                               const char* lpszPipeName, bool bTestMode);

  // Unmounts session i when i is below the active count; 0 when nothing done.
  std::uint32_t CloseSession(std::uint32_t ulConnectionIndex);
  // Unmounts every session, an open transaction rolled back first, and
  // releases the endpoints.
  std::uint32_t CloseSession();
  std::uint32_t DeleteConnection(std::uint32_t ulIndex);
  std::uint32_t Initialize();
  std::uint32_t Uninitialize();

  std::uint32_t BeginTransaction();
  // A transaction in which the database refuses every write (for statements
  // written by a client).
  std::uint32_t BeginReadOnlyTransaction();
  std::uint32_t CommitTransaction();
  std::uint32_t RollbackTransaction();
  // Transactions this process has committed through the DB channel (every
  // connection, since the start; a child after fork counts on from its
  // parent's number).
  static std::uint64_t CommittedTransactions();
  // The most adapter sessions the calling thread's connections held at once
  // since the last reset (a reset starts from those it holds now): what an
  // operation needs of the adapter's pool. A channel's sessions count from
  // its mount until it is closed.
  static std::uint32_t ThreadSessionsHighWater();
  static void ResetThreadSessionsHighWater();
  std::uint32_t BEGINTRANS(std::uint16_t uwTransType, std::uint16_t uwConcurLevel,
                           const VY_ID* lpUserID);
  std::uint32_t ENDTRANS(const VY_ID* lpUserID, bool bCommit);

  // Reads a return block; its code (or the read error). A message text
  // replaces the stored one; 1298 becomes the sticky error.
  std::uint32_t IsReturnOK(CQZPipeSock* ps);
  // Reads with one retry after reopening the input FIFO (FIFO mode).
  std::uint32_t RData_UWORD(CQZPipeSock* ps, std::uint16_t* value);
  std::uint32_t RData_ULONG(CQZPipeSock* ps, std::uint32_t* value);
  std::uint32_t RData_RAW(CQZPipeSock* ps, void* buffer, std::uint32_t n);
  // Reads a column description block into uwCnt entries; 2001 for a block
  // length of 0.
  std::uint32_t ReadData_FIELDINFO(CQZPipeSock* ps, FIELDINFO* lpFieldInfo, std::uint16_t uwCnt);
  // A reader over RData_RAW of the data endpoint, for the message decoders.
  DBReadFn Reader();

  std::uint32_t GetLogProcID() const { return m_ulLogProcID; }
  void SetLogProcID(std::uint32_t id) { m_ulLogProcID = id; }
  const char* GetErrorMsg() const {
    return m_pszErrorMsg.empty() ? nullptr : m_pszErrorMsg.c_str();
  }
  std::uint32_t SetErrorMsg(const char* text);
  CQZPipeSock* GetCQZPipeSock() const { return m_psData; }
  // The adapter's index of mounted session i (0 when there is none).
  std::uint32_t GetServerIndex(std::uint32_t i) const {
    return i < m_lpulServerIdx.size() ? m_lpulServerIdx[i] : 0;
  }
  // The index every execute, begin, commit and rollback uses.
  std::uint32_t GetCurrentServerIndex() const { return GetServerIndex(m_ulCurrentConnectionIdx); }
  std::uint32_t GetActiveConnCnt() const { return m_ulActiveConnCnt; }
  std::uint32_t GetStickyError() const { return m_errCode; }
  // Whether the current session has an open transaction.
  bool IsTransactionStarted() const;
  const char* GetPrivateInputPipeName() const { return m_szPrivateInputPipeName; }
  const char* GetPrivateOutputPipeName() const { return m_szPrivateOutputPipeName; }

  static void SetRoundRobinNo(std::uint32_t ulNumber);

  // ---- statements (db_execute.cc) ----
  // Leading blanks, line breaks, tabs, minus signs and "--" comment lines are
  // not sent. A select gives *ppRS a new record set that belongs to the
  // caller (null otherwise and on failure; with ppRS null it is dropped);
  // other statements give *lpulRecordsAffected the adapter's count and are
  // committed at once when no transaction is open. bCheckRowCount: the
  // adapter stops at its configured row limit (else at its hard limit).
  // bCheckReservedWord is accepted; every request asks for substitution.
  std::uint32_t Execute(const char* lpszSqlStmt, ULONG* lpulRecordsAffected, CDRecordSet** ppRS,
                        bool bCheckRowCount = false, bool bCheckReservedWord = true);
  std::uint32_t ExecuteEx(const char* lpszSqlStmt, ULONG ulSqlStmtLen, ULONG* lpulRecordsAffected,
                          CDRecordSet** ppRS, bool bCheckRowCount = false,
                          bool bCheckReservedWord = true);
  // With a parameter text (values separated by the character 11); the
  // statement marks each value's place. A null or empty text runs the
  // statement without parameters.
  std::uint32_t Execute(const char* lpszSqlStmt, const char* lpszParam, ULONG* lpulRecordsAffected,
                        CDRecordSet** ppRS, bool bCheckRowCount = false,
                        bool bCheckReservedWord = true);
  std::uint32_t ExecuteEx(const char* lpszSqlStmt, ULONG ulSqlStmtLen, const char* lpszParam,
                          ULONG ulParamLen, ULONG* lpulRecordsAffected, CDRecordSet** ppRS,
                          bool bCheckRowCount = false, bool bCheckReservedWord = true);
  // One page of a query (1-based ulPageNo, ulPageSize rows) as a record set;
  // *lpulTotalRecordCount gets the query's total for page 1 only.
  // ulSQLID and bUseCacheOption are not used.
  std::uint32_t Execute(const char* lpszSqlStmt, const char* lpszParam, ULONG ulSQLID,
                        ULONG ulPageSize, ULONG ulPageNo, ULONG* lpulTotalRecordCount,
                        CDRecordSet** ppRS, bool bCheckRowCount, bool bUseCacheOption,
                        bool bCheckReservedWord);
  std::uint32_t ExecuteEx(const char* lpszSqlStmt, ULONG ulSqlStmtLen, const char* lpszParam,
                          ULONG ulParamLen, ULONG ulSQLID, ULONG ulPageSize, ULONG ulPageNo,
                          ULONG* lpulTotalRecordCount, CDRecordSet** ppRS, bool bCheckRowCount,
                          bool bUseCacheOption, bool bCheckReservedWord);

  // Paged query (85115): page 1 of pPageInfo->ulPageSize rows is written
  // before the call returns; when more rows follow, a detached background
  // thread takes over this connection (allocated with new) and the result,
  // writes the later pages and deletes the connection: the caller must not
  // use or delete it then (pPageInfo->ulTotalPageCnt 0xFFFFFFFF). 0, 5805,
  // 2001, 2000, a page writer's or the adapter's code.
  std::uint32_t Execute(PAGINATIONINFO* pPageInfo, ULONG ulMaxRowCount, bool bCheckRowCount,
                        bool bCheckReservedWord);
  std::uint32_t Execute(PAGINATIONINFO* pPageInfo, bool bCheckRowCount, bool bCheckReservedWord) {
    return Execute(pPageInfo, 0, bCheckRowCount, bCheckReservedWord);
  }
  std::uint32_t Execute(PAGINATIONINFO* pPageInfo, bool bCheckReservedWord) {
    return Execute(pPageInfo, true, bCheckReservedWord);
  }
  // Body of the background thread of a paged query (takes the parameter).
  static void MakeResultSetPagination(void* param);

  // Reads a result stream into the result: rows beyond the first page go to
  // page files as they arrive. 0 or the error (also kept in errCode).
  std::uint32_t MakeResultSet(VY_RESULT_STRUCT* lphsResultSet);
  // Reads ulRecordCnt rows into the buffer at row ulBufferIndex.
  std::uint32_t RecvData(VY_RESULT_STRUCT* lphsResultSet, ULONG ulRecordCnt);
  // Appends the buffer's ulRecordCnt rows to page file ulTotalPageCnt.
  std::uint32_t SaveResultSet(VY_RESULT_STRUCT* lphsResultSet);

  // ---- stored procedures (db_command.cc) ----
  // Calls the procedure (85105) with the parameters in order; the output,
  // input/output and return-value parameters receive the values the adapter
  // sends back. An output parameter of size 0 asks for 2000 bytes and keeps
  // that size. No commit is sent: the caller ends the transaction.
  std::uint32_t ExecuteProc(const char* lpszStoredProcName, CDParameters* pParameters);
  // Writes the parameter's 85105 entry at lpszCmdBuffer, which holds at
  // least CalcLen() bytes (after the size of an output parameter of size 0
  // became 2000); returns the entry's length.
  ULONG SetParamInfo(char* lpszCmdBuffer, CDParameter* p_tmpParameter);

  // Gives up the channel after a reply that could not be read whole: the
  // rest of it would be taken for the next reply. The endpoints are closed
  // (the adapter takes its sessions back) and every later request gets 5805.
  void DiscardChannel();

 private:
  // Commits or rolls back the transaction of the current session.
  std::uint32_t EndTransaction(bool bCommit);
  std::uint32_t BeginTransactionOfType(std::uint16_t uwTransType);
  // The current session's handle when it belongs to this process, else null.
  CONNSTRUCT* OwnHandle(std::uint32_t i) const;
  std::uint32_t RetryRead(CQZPipeSock* ps, void* buffer, std::uint32_t n);
  void ResetToDefaults();
  // IsReturnOK that also tells whether the block could be read whole.
  std::uint32_t ReadReturn(bool* bBroken);
  // Checks common to every execute: 0, the sticky error or 5805.
  std::uint32_t CheckUsable(std::uint32_t stickyCode);
  // Sends a statement request and reads its reply into a record set or the
  // affected count.
  std::uint32_t RunStatement(const DBStatementRequest& req, bool bSelect, bool bWithTotal,
                             ULONG* lpulRecordsAffected, ULONG* lpulTotal, CDRecordSet** ppRS);

  std::uint32_t m_ulConnectionCnt;
  std::uint32_t m_ulActiveConnCnt;
  std::uint32_t m_ulCurrentConnectionIdx;
  std::vector<std::uint32_t> m_lpulServerIdx;
  char m_szPrivateInputPipeName[256];
  char m_szPrivateOutputPipeName[256];
  bool m_bIsPipe;
  std::uint32_t m_ulDBBasePortNo;
  std::uint32_t m_ulNumDaemonCount;
  CQZPipeSock* m_psPublic;
  CQZPipeSock* m_psData;
  std::vector<std::unique_ptr<CONNSTRUCT>> m_lpConnHandle;
  std::uint32_t m_errCode;
  std::string m_pszErrorMsg;
  int fDebug;
  std::uint32_t m_ulLogProcID;
  // Set while a result stream is read when the channel stopped in the middle
  // of a reply.
  bool m_bStreamBroken = false;
  // Set when the last session was unmounted with a clean reply: the FIFO
  // pair may serve the next channel.
  bool m_bEndedCleanly = false;
  std::uint32_t m_ulCountedSessions = 0;  // this channel's share of the thread's count
  // The process that made the FIFO pair; only it removes the files.
  pid_t m_pidFifoOwner = 0;
};
