// Statement execution, result rows and stored-procedure calls of the
// adapter: the handlers of the DB-channel messages 85104, 85113, 85115,
// 85116 and 85105. Each handler reads its own payload from the channel,
// runs it on the channel's database session and writes its whole reply.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/net/pipe_sock.h"
#include "common/runtime/qzerror.h"
#include "server/dbadapter/pgdb.h"
#include "server/dbadapter/rdb_sql.h"
#include "server/dbo/dbchannel_msg.h"

// What a handler needs of the session record it runs on. The channel server
// implements it over its session pool; tests implement it directly.
class RdbSessionHooks {
 public:
  virtual ~RdbSessionHooks() = default;
  // Maps a failed call of the database layer to a system code, records code
  // and text on the session record and returns the code; bPrint: write the
  // mapping's log lines. The handlers call the form with the layer's result;
  // an implementation overrides either form: the one with the result, or the
  // one without, which then reads the failure from the session (a session
  // that is not open counts as an invalid handle).
  virtual std::uint32_t CheckError(qzdb::DbResult status, bool bPrint) {
    (void)status;
    return CheckError(bPrint);
  }
  virtual std::uint32_t CheckError(bool bPrint) {
    (void)bPrint;
    return QZ_DB_INVALID_HANDLE;  // no mapping given
  }
  // Records a failure of the adapter's own (code and text) on the session.
  virtual void SetError(std::uint32_t code, std::string_view text) = 0;
  // The session's error text, sent with a failure code.
  virtual std::string ErrorText() = 0;
  // Logs the session in again after a lost connection; 0 or the code.
  virtual std::uint32_t Recover() = 0;
  // When the session's connection was lost inside the owner's transaction
  // (and the session logged in again), the statements of that transaction
  // do not run: the code they answer, with the session's error text set;
  // 0 otherwise.
  virtual std::uint32_t RefuseForLostTransaction() { return 0; }
  // The session's last-statement record: cleared, or set to a statement
  // (with its parameter text when there is one).
  virtual void ClearLastSql() = 0;
  virtual void SetLastSql(std::string_view sql, std::string_view params) = 0;
  // The values of the message that its log lines show masked (see
  // MaskedValues, IsSecretCall): masked too where a log line repeats an
  // error text of the database.
  virtual void SetMaskedValues(std::vector<std::string> values) { (void)values; }
};

// One message on one channel and session.
struct RdbExecContext {
  DBReadFn read;                                                    // exactly n bytes from the channel
  std::function<std::uint32_t(const void* data, std::uint32_t n)> write;  // all n bytes to the channel
  qzdb::Session* session = nullptr;                                 // the session named by the message
  RdbSessionHooks* hooks = nullptr;
  std::uint32_t ulConnIndex = 0;       // index of the session, for log lines
  std::uint32_t ulCallerThreadID = 0;  // client thread, for log lines
  std::string szExecuteDTime;          // mount time, for log lines
  std::uint32_t ulProcID = 0;          // client's log process-instance id, for log lines
  std::string szPipeName;              // the daemon's pipe name, for log lines
  bool fDebug = false;                 // debug lines
  bool fDebug2 = false;                // monitor lines on standard output
  RdbRowLimits limits;
  unsigned uRerunPauseSeconds = 2;     // pause before a statement is run again
};

// A context for one message on a channel record: reads and writes go to the
// channel's endpoint; caller thread, mount time, process-instance id and
// debug switches come from the record. The channel record must outlive it.
RdbExecContext MakeRdbExecContext(DBCHANNELPARAM* ch, qzdb::Session* session, RdbSessionHooks* hooks,
                                  std::uint32_t ulConnIndex, const RdbRowLimits& limits);

// Runs a statement or procedure call on the context's session: attempt()
// once, and again while the result says the call itself may run again
// (QZNextMoveAfter: a lost connection outside a transaction; inside one the
// transaction went with the connection) and canRerun() holds (no byte of
// the reply is written yet). Before each rerun the session is recovered
// (hooks->Recover, whose failure ends the loop with its code) and
// ctx.uRerunPauseSeconds pass; after kRdbMaxReruns reruns the result is
// QZ_DB_END_OF_FILE.
inline constexpr int kRdbMaxReruns = 3;
std::uint32_t RunWithReruns(RdbExecContext& ctx, bool bInTransaction, const std::function<std::uint32_t()>& attempt,
                            const std::function<bool()>& canRerun);

// 85104: statement without parameters.
std::uint32_t RDB_ExecuteNoParam(RdbExecContext& ctx);
// 85113: statement with parameters.
std::uint32_t RDB_ExecuteDirectWithParam(RdbExecContext& ctx);
// 85115: query streamed in batches of the caller's size up to its maximum.
std::uint32_t RDB_ExecuteDirectPaginationWithParam(RdbExecContext& ctx);
// 85116: one page of a query followed by the total row count.
std::uint32_t RDB_ExecuteDirectCountAndPaginationWithParam(RdbExecContext& ctx);
// 85105: stored procedure or function call.
std::uint32_t RDB_ExecStoredProcedure(RdbExecContext& ctx);

// The channel column description of a described result column. Every
// column gets a value slot: booleans ("t" / "f") as one-character text,
// types the database layer does not know as text.
FIELDINFO MapColumnToField(const qzdb::ColumnInfo& column);

// Appends the rows [first, first + count) of a fetched batch, encoded for
// the channel, to out.
void EncodeBatchRows(const std::vector<FIELDINFO>& fields, const qzdb::RowBatch& batch, std::size_t first,
                     std::size_t count, std::string* out);
