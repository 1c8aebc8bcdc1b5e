// The statement and procedure handlers as the channel worker calls them:
// with the channel record, the pool slot named by the message and its index.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/net/pipe_sock.h"
#include "server/dbadapter/oraconn.h"
#include "server/dbadapter/rdb_exec.h"

// Session hooks over a pool slot: the error mapping and error text of the
// slot, its recovery after a lost connection and its last-statement record.
class CRdbConnHooks : public RdbSessionHooks {
 public:
  CRdbConnHooks(DBCONNINFO* s, std::uint32_t ulConnIndex, std::uint32_t ulCallerThreadID)
      : m_s(s), m_ulConnIndex(ulConnIndex), m_ulCallerThreadID(ulCallerThreadID) {}

  std::uint32_t CheckError(qzdb::DbResult status, bool bPrint) override;
  void SetError(std::uint32_t code, std::string_view text) override;
  std::string ErrorText() override;
  std::uint32_t Recover() override;
  void ClearLastSql() override;
  void SetLastSql(std::string_view sql, std::string_view params) override;

 private:
  DBCONNINFO* m_s;
  std::uint32_t m_ulConnIndex;
  std::uint32_t m_ulCallerThreadID;
};

// Row limits of the process: server.ini [system] MAX_RECORD_PER_ROWSET,
// TOTAL_MAX_COUNT_PER_ROWSET and HARD_LIMIT_PER_ROWSET_FOR_ALL, read on first
// use unless set before.
const RdbRowLimits& GetRowLimits();
void SetRowLimits(const RdbRowLimits& limits);

// 85104, 85113, 85115, 85116 and 85105 on a channel and pool slot; each reads
// its payload from the channel, writes its whole reply and returns its code.
std::uint32_t RDB_ExecuteNoParam(DBCHANNELPARAM* ch, DBCONNINFO* s, std::uint32_t ulConnIndex);
std::uint32_t RDB_ExecuteDirectWithParam(DBCHANNELPARAM* ch, DBCONNINFO* s, std::uint32_t ulConnIndex);
std::uint32_t RDB_ExecuteDirectPaginationWithParam(DBCHANNELPARAM* ch, DBCONNINFO* s, std::uint32_t ulConnIndex);
std::uint32_t RDB_ExecuteDirectCountAndPaginationWithParam(DBCHANNELPARAM* ch, DBCONNINFO* s,
                                                           std::uint32_t ulConnIndex);
std::uint32_t RDB_ExecStoredProcedure(DBCHANNELPARAM* ch, DBCONNINFO* s, std::uint32_t ulConnIndex);
