#include "server/dbadapter/rdb_exec.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <thread>

#include "common/runtime/byte_order.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzerror_move.h"
#include "server/dbadapter/adapter_log.h"
#include "server/dbadapter/rsqlfunc.h"

namespace {

// Reply bytes gathered before they are written to the channel.
constexpr std::size_t kReplyFlushBytes = 128 * 1024;

// Widest value area of a text column: the record's 16-bit field length. A
// column's area holds its declared width in characters of up to four bytes
// (varchar(6000): 24000 bytes), so that every value it may hold is read
// back whole; a column without a declared width gets the area of
// qzdb::kDefaultTextSize characters.
constexpr std::uint32_t kMaxTextFieldLen = 0xFFFF;
// Bytes of one character of a text column at most (UTF-8).
constexpr std::uint32_t kMaxBytesPerChar = 4;

void PutU32(std::string* out, std::uint32_t v) { QZAppendHost32(out, v); }

// Integer value of a column's text, saturated to 32 bits; a fraction is cut.
std::int32_t ToInt32(std::string_view text) {
  std::string s(text);
  char* end = nullptr;
  long long n = std::strtoll(s.c_str(), &end, 10);
  if (end && *end != '\0') {
    double d = std::strtod(s.c_str(), nullptr);
    if (std::isnan(d)) return 0;
    d = std::trunc(d);
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return static_cast<std::int32_t>(d);
  }
  if (n > INT32_MAX) return INT32_MAX;
  if (n < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(n);
}

// ToInt32 without a copy for the plain decimal text the database sends for
// integers (an optional minus sign and at most 18 digits).
std::int32_t FastInt32(std::string_view text) {
  std::size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
  if (i >= text.size() || text.size() - i > 18) return ToInt32(text);
  long long n = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return ToInt32(text);
    n = n * 10 + (c - '0');
  }
  if (text[0] == '-') n = -n;
  if (n > INT32_MAX) return INT32_MAX;
  if (n < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(n);
}

// The four bytes of a bigint column's text: values from -2147483648 to
// 4294967295 keep their 32 bits (a bigint column holds unsigned 32-bit ids
// and bit sets, which the programs read unsigned), others the nearest end.
std::uint32_t BigintBits(std::string_view text) {
  const bool negative = !text.empty() && text[0] == '-';
  std::uint64_t n = 0;
  for (std::size_t i = negative ? 1 : 0; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    n = n * 10 + static_cast<std::uint64_t>(text[i] - '0');
    if (n > UINT32_MAX) break;
  }
  if (negative) return n >= 0x80000000u ? 0x80000000u : static_cast<std::uint32_t>(-static_cast<std::int64_t>(n));
  return n > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(n);
}

// The text cut to at most max bytes, never inside a UTF-8 character.
std::string_view CutText(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

// True when every text value of the rows [first, first + count) fits its
// column's value area. A longer one (only a column without a declared width
// can hold it) is never cut: the statement is refused instead.
bool ValuesFit(const std::vector<FIELDINFO>& fields, const qzdb::RowBatch& batch, std::size_t first,
               std::size_t count, std::uint32_t ulProcID) {
  const std::size_t end = first + std::min(count, batch.rows() > first ? batch.rows() - first : 0);
  for (std::size_t c = 0; c < fields.size(); ++c) {
    const FIELDINFO& f = fields[c];
    if (f.wFieldType == DBFT_INTEGER || f.wFieldType == DBFT_SMALLINT || f.wFieldType == DBFT_TIMESTAMP) continue;
    if (GetSlotSize(f) == 0) continue;
    for (std::size_t r = first; r < end; ++r) {
      if (batch.is_null(r, c) || batch.value(r, c).size() <= f.uwFieldLen) continue;
      RDB_ERREX(ulProcID, "Value of %zu bytes in column [%s] wider than its %u bytes = %d\n", batch.value(r, c).size(),
                f.szFieldName, static_cast<unsigned>(f.uwFieldLen), QZ_NET_DATA_TOO_LONG);
      return false;
    }
  }
  return true;
}

// One statement message being handled: its request, its reply state and the
// writes on the channel.
class StatementRun {
 public:
  StatementRun(RdbExecContext& ctx, std::uint32_t code) : ctx_(ctx), code_(code) { req_.ulCode = code; }

  // Handle() with every unexpected failure turned into 9500.
  std::uint32_t Run();
  std::uint32_t Handle();

 private:
  std::uint32_t ReadRequest();
  std::uint32_t Attempt();
  void BindValues(qzdb::Statement& st);
  std::uint32_t StreamRows(qzdb::Statement& st, std::uint32_t ulCheckRowCount, std::uint32_t ulMaxRows,
                           std::uint32_t ulBatchSize);
  std::uint32_t SendPage(qzdb::Statement& st);
  std::uint32_t CountRows(std::uint32_t* lpulTotal);

  // The reply is gathered in out_ and goes to the channel in writes of at
  // least kReplyFlushBytes and at the end of the message: a short reply is
  // one write (the client wakes once), a long one streams while the rest is
  // encoded. Appending counts as sending for the rerun rule: once bytes of
  // the reply exist, the statement is not run again.
  std::uint32_t Write(std::string_view bytes) {
    if (bytes.empty()) return 0;
    out_.append(bytes);
    return Produced();
  }
  // Called after bytes were appended to out_ directly.
  std::uint32_t Produced() {
    // After a failed write the channel is broken: nothing more goes out.
    if (writeFailed_ != 0) {
      out_.clear();
      return writeFailed_;
    }
    started_ = true;
    return out_.size() >= kReplyFlushBytes ? Flush() : 0u;
  }
  std::uint32_t Flush() {
    if (writeFailed_ == 0 && !out_.empty()) {
      writeFailed_ = ctx_.write(out_.data(), static_cast<std::uint32_t>(out_.size()));
    }
    out_.clear();
    return writeFailed_;
  }
  // Reports a failure once: a return block while nothing was written, else
  // the stream's error mark followed by the return block.
  void WriteFailure(std::uint32_t code) {
    std::string out;
    if (started_) PutU32(&out, kDBStreamFailed);
    out += EncodeReturnBlock(code, ctx_.hooks->ErrorText());
    Write(out);
  }
  const char* HandlerName() const {
    switch (code_) {
      case RDB_EXEC_NO_PARAM:
        return "RDB_ExecuteNoParam";
      case RDB_EXEC_WITH_PARAM:
        return "RDB_ExecuteDirectWithParam";
      case RDB_EXEC_PAGINATION_WITH_PARAM:
        return "RDB_ExecuteDirectPaginationWithParam";
      default:
        return "RDB_ExecuteDirectCountAndPaginationWithParam";
    }
  }
  void LogStatementError(std::uint32_t code) {
    if (code_ == RDB_EXEC_NO_PARAM) {
      RDB_ERREX(ctx_.ulProcID, "caller_t=%lu %s SQL => [%s], error => [%d]\n",
                static_cast<unsigned long>(ctx_.ulCallerThreadID), ctx_.szExecuteDTime.c_str(), shownSql_.c_str(),
                code);
    } else {
      RDB_ERREX(ctx_.ulProcID, "caller_t=%lu %s SQL => [%s], Param => [%s], error => [%d]\n",
                static_cast<unsigned long>(ctx_.ulCallerThreadID), ctx_.szExecuteDTime.c_str(), shownSql_.c_str(),
                shownParams_.c_str(), code);
    }
  }

  RdbExecContext& ctx_;
  std::uint32_t code_;
  DBStatementRequest req_;
  std::string prepared_;
  std::string shownSql_;     // the statement as the log shows it
  std::string shownParams_;  // the values as the log shows them
  std::uint32_t ulBindCount_ = 0;
  bool bSelect_ = false;
  bool started_ = false;  // bytes of the reply went out (or wait in out_)
  std::uint32_t writeFailed_ = 0;
  std::string out_;  // reply bytes not yet written
};

std::uint32_t StatementRun::Run() {
  std::uint32_t rc = 0;
  try {
    rc = Handle();
  } catch (...) {
    RDB_ERREX(ctx_.ulProcID, "Unhandled exception in %s() = %d\n", HandlerName(), QZ_DB_ADAPTER_EXCEPTION);
    RDB_ERREX(ctx_.ulProcID, "PipeName = [%s], SqlStmt = [%s]\n", ctx_.szPipeName.c_str(), shownSql_.c_str());
    try {
      WriteFailure(QZ_DB_ADAPTER_EXCEPTION);
    } catch (...) {
    }
    rc = QZ_DB_ADAPTER_EXCEPTION;
  }
  try {
    std::uint32_t wrc = Flush();
    if (rc == 0) rc = wrc;
  } catch (...) {
    if (rc == 0) rc = QZ_DB_ADAPTER_EXCEPTION;
  }
  return rc;
}

std::uint32_t StatementRun::ReadRequest() {
  std::uint32_t rc = ReadStatementBody(ctx_.read, &req_);
  if (rc == 0 && req_.sql.empty()) rc = QZ_INVALID_VALUE;
  if (rc == QZ_INVALID_VALUE || rc == QZ_TOO_LARGE_PACKET) RDB_ERR("%d = %s\n", rc, QZErrorName(rc));
  return rc;
}

std::uint32_t StatementRun::Handle() {
  ctx_.hooks->ClearLastSql();
  std::uint32_t rc = ReadRequest();
  if (rc != 0) {
    // A broken channel gets no reply, nor does a body left unread (2111:
    // the channel ends); a malformed body is answered.
    if (rc == QZ_INVALID_VALUE) WriteFailure(rc);
    return rc;
  }
  if ((rc = ctx_.hooks->RefuseForLostTransaction()) != 0) {
    WriteFailure(rc);
    return rc;
  }
  if (req_.ulReservedWord != 0) {
    CQZSQLFunc func(kSQLFuncFileName);
    std::string substituted;
    rc = func.SubstituteReservedWord(req_.sql.c_str(), &substituted);
    if (rc != 0) {
      std::string why = GetSQLFuncLoadErrorText();
      ctx_.hooks->SetError(rc,
                           why.empty() ? std::string("SQL function file ") + kSQLFuncFileName + " not loaded" : why);
      WriteFailure(rc);
      return rc;
    }
    req_.sql = std::move(substituted);
  }
  // The client expects a result stream for a select (85104, 85113) and
  // always for the paged messages.
  bSelect_ = (code_ == RDB_EXEC_PAGINATION_WITH_PARAM || code_ == RDB_EXEC_CNT_N_PAGINATION_WITH_PARAM)
                 ? true
                 : IsSelectStmt(req_.sql);
  if (code_ != RDB_EXEC_NO_PARAM && !req_.params.empty()) {
    ulBindCount_ = ReplaceBindSymbol(req_.sql, &prepared_);
  } else {
    prepared_ = req_.sql;
    req_.params.clear();
  }
  // Values on secret columns (and literals of statements on them) never
  // reach a log line or the last-statement record whole, nor do they where
  // an error text of the database repeats them.
  if (NamesSecretColumn(prepared_)) {
    shownSql_ = ShownStatement(prepared_);
    shownParams_ = ShownParams(prepared_, req_.params);
    ctx_.hooks->SetMaskedValues(MaskedValues(prepared_, req_.params));
  } else {
    shownSql_ = prepared_;
    shownParams_ = req_.params;
    ctx_.hooks->SetMaskedValues({});
  }
  if (ctx_.fDebug) {
    if (code_ == RDB_EXEC_NO_PARAM) {
      RDB_DBGEX(ctx_.ulProcID, "caller_t=%lu SQL => [%s]\n", static_cast<unsigned long>(ctx_.ulCallerThreadID),
                shownSql_.c_str());
    } else {
      RDB_DBGEX(ctx_.ulProcID, "caller_t=%lu %s SQL => [%s], Param => [%s]\n",
                static_cast<unsigned long>(ctx_.ulCallerThreadID), ctx_.szExecuteDTime.c_str(), shownSql_.c_str(),
                shownParams_.c_str());
    }
  }
  if (ctx_.fDebug2) {
    std::printf("SQL-%d-%d-%s\n", static_cast<int>(getpid()), static_cast<int>(ctx_.ulConnIndex),
                MaskSecretsInText(shownSql_).c_str());
    std::fflush(stdout);
  }
  ctx_.hooks->SetLastSql(shownSql_, shownParams_);

  // A session that was inside a transaction when its connection went away
  // has lost that transaction: running the statement again on the new
  // connection would let the client commit half of its work, so it is only
  // run again outside a transaction.
  rc = RunWithReruns(ctx_, ctx_.session->InTransaction(), [this] { return Attempt(); },
                     [this] { return !started_ && code_ != RDB_EXEC_CNT_N_PAGINATION_WITH_PARAM; });
  if (rc != 0) WriteFailure(rc);
  return rc;
}

void StatementRun::BindValues(qzdb::Statement& st) {
  // Values are bound by position to the markers the database sees; a
  // marker that ended up inside a string literal is none, as with the
  // original positional binding.
  const std::size_t markers = std::min<std::size_t>(ulBindCount_, st.MarkerCount());
  for (std::size_t k = 0; k < markers; ++k) {
    st.BindByPos(k + 1, GetParamValue(req_.params, static_cast<std::uint32_t>(k)));
  }
}

std::uint32_t StatementRun::Attempt() {
  qzdb::Statement st(*ctx_.session);
  qzdb::DbResult r = st.Prepare(prepared_);
  if (r != qzdb::DbResult::kOk) {
    std::uint32_t rc = ctx_.hooks->CheckError(r, true);
    if (rc == 0) rc = QZ_DB_INVALID_HANDLE;
    LogStatementError(rc);
    return rc;
  }
  BindValues(st);
  r = st.Execute();
  if (r != qzdb::DbResult::kOk) {
    // A duplicate session row is an expected outcome of the login code.
    const bool bQuiet = code_ == RDB_EXEC_WITH_PARAM && prepared_.compare(0, 24, "insert into usrsession (") == 0;
    std::uint32_t rc = ctx_.hooks->CheckError(r, !bQuiet);
    if (rc == 0) rc = QZ_DB_INVALID_HANDLE;
    if (!(bQuiet && rc == QZ_DB_INTEGRITY_VIOLATION)) LogStatementError(rc);
    return rc;
  }
  if (!bSelect_) {
    std::string out = EncodeReturnBlock(0);
    PutU32(&out, static_cast<std::uint32_t>(std::min<std::uint64_t>(st.RowsAffected(), UINT32_MAX)));
    if (ctx_.fDebug) {
      RDB_DBGEX(ctx_.ulProcID, "caller_t=%lu %s Number of rows affected..(%d)\n",
                static_cast<unsigned long>(ctx_.ulCallerThreadID), ctx_.szExecuteDTime.c_str(),
                static_cast<int>(st.RowsAffected()));
    }
    return Write(out);
  }
  std::uint32_t rc = 0;
  switch (code_) {
    case RDB_EXEC_PAGINATION_WITH_PARAM:
      rc = StreamRows(
          st, req_.ulCheckRowCount, req_.ulMaxRowCount,
          req_.lPageSize < 0 ? ctx_.limits.ulMaxRecordCntPerRowSet : static_cast<std::uint32_t>(req_.lPageSize));
      break;
    case RDB_EXEC_CNT_N_PAGINATION_WITH_PARAM:
      return SendPage(st);
    default:
      rc = StreamRows(st, req_.ulCheckRowCount, 0, ctx_.limits.ulMaxRecordCntPerRowSet);
  }
  if (rc != 0) {
    if (code_ == RDB_EXEC_NO_PARAM) {
      RDB_ERREX(ctx_.ulProcID, "ProcessSelectStmt() = %d, ConnIndx:[%lu]\n", rc,
                static_cast<unsigned long>(ctx_.ulConnIndex));
    } else {
      RDB_ERREX(ctx_.ulProcID, "ProcessSelectStmt() = %d, ConnIndx:[%lu], Param:[%s]\n", rc,
                static_cast<unsigned long>(ctx_.ulConnIndex), shownParams_.c_str());
    }
  }
  return rc;
}

std::uint32_t StatementRun::StreamRows(qzdb::Statement& st, std::uint32_t ulCheckRowCount, std::uint32_t ulMaxRows,
                                       std::uint32_t ulBatchSize) {
  std::vector<FIELDINFO> fields;
  for (const qzdb::ColumnInfo& c : st.Columns()) fields.push_back(MapColumnToField(c));
  const std::uint32_t B = BoundBatchSize(ctx_.limits, ulBatchSize);
  const std::optional<std::uint32_t> limit = StreamRowLimit(ctx_.limits, ulCheckRowCount, ulMaxRows);

  // The first batch is fetched before anything is written, so that a
  // failure here is still an ordinary failure reply (and may be run again).
  qzdb::RowBatch batch;
  qzdb::DbResult fr = st.Fetch(B, batch);
  if (fr == qzdb::DbResult::kError || fr == qzdb::DbResult::kNotOpen) {
    std::uint32_t rc = ctx_.hooks->CheckError(fr, true);
    RDB_ERREX(ctx_.ulProcID, "OCIStmtExecute() = %d\n", rc);
    return rc ? rc : QZ_DB_INVALID_HANDLE;
  }
  // A value wider than its column is refused before anything is written.
  if (!ValuesFit(fields, batch, 0, batch.rows(), ctx_.ulProcID)) return QZ_NET_DATA_TOO_LONG;
  std::uint32_t rc = Write(EncodeReturnBlock(0) + EncodeResultHeader(fields, B));
  if (rc != 0) return rc;

  bool bEnded = fr == qzdb::DbResult::kNoData;
  std::uint64_t total = 0;
  for (;;) {
    const std::size_t n = batch.rows();
    if (bEnded && n == 0) break;
    total += n;
    if (limit && total > *limit) {
      const std::uint64_t fit = *limit - (total - n);
      if (n > 0 && fit > 0) {
        if (!ValuesFit(fields, batch, 0, fit, ctx_.ulProcID)) return QZ_NET_DATA_TOO_LONG;
        PutU32(&out_, static_cast<std::uint32_t>(fit));
        EncodeBatchRows(fields, batch, 0, fit, &out_);
      }
      PutU32(&out_, kDBTruncated);
      return Produced();
    }
    if (n > 0) {
      if (!ValuesFit(fields, batch, 0, n, ctx_.ulProcID)) return QZ_NET_DATA_TOO_LONG;
      PutU32(&out_, static_cast<std::uint32_t>(n));
      EncodeBatchRows(fields, batch, 0, n, &out_);
      if ((rc = Produced()) != 0) return rc;
    }
    if (bEnded) break;
    fr = st.Fetch(B, batch);
    if (fr == qzdb::DbResult::kError || fr == qzdb::DbResult::kNotOpen) {
      rc = ctx_.hooks->CheckError(fr, true);
      RDB_ERREX(ctx_.ulProcID, "OCIStmtFetch() = %d\n", rc);
      return rc ? rc : QZ_DB_INVALID_HANDLE;
    }
    bEnded = fr == qzdb::DbResult::kNoData;
  }
  PutU32(&out_, 0);
  return Produced();
}

std::uint32_t StatementRun::CountRows(std::uint32_t* lpulTotal) {
  qzdb::Statement count(*ctx_.session);
  std::string sql = MakeCountSQL(prepared_);
  qzdb::RowBatch batch;
  qzdb::DbResult r = count.Prepare(sql);
  if (r != qzdb::DbResult::kOk) {
    std::uint32_t rc = ctx_.hooks->CheckError(r, true);
    RDB_ERREX(ctx_.ulProcID, "SQL => [%s], Param => [%s], error => [%d]\n", ShownStatement(sql).c_str(),
              shownParams_.c_str(), rc);
    return rc ? rc : QZ_DB_INVALID_HANDLE;
  }
  BindValues(count);
  r = count.Execute();
  if (r == qzdb::DbResult::kOk) r = count.Fetch(1, batch);
  if (r == qzdb::DbResult::kError || r == qzdb::DbResult::kNotOpen || batch.rows() != 1) {
    std::uint32_t rc = ctx_.hooks->CheckError(r, true);
    RDB_ERREX(ctx_.ulProcID, "SQL => [%s], Param => [%s], error => [%d]\n", ShownStatement(sql).c_str(),
              shownParams_.c_str(), rc);
    return rc ? rc : QZ_DB_INVALID_HANDLE;
  }
  std::string text(batch.value(0, 0));
  unsigned long long n = std::strtoull(text.c_str(), nullptr, 10);
  *lpulTotal = static_cast<std::uint32_t>(std::min<unsigned long long>(n, UINT32_MAX));
  return 0;
}

// One page of a query and the total. The page is held until it is complete
// and the total is known, so any failure is an ordinary failure reply.
std::uint32_t StatementRun::SendPage(qzdb::Statement& st) {
  std::vector<FIELDINFO> fields;
  for (const qzdb::ColumnInfo& c : st.Columns()) fields.push_back(MapColumnToField(c));
  const std::uint32_t B =
      BoundBatchSize(ctx_.limits, req_.lPageSize < 0 ? 0 : static_cast<std::uint32_t>(req_.lPageSize));
  const std::optional<std::uint32_t> limit = PageRowLimit(ctx_.limits, req_.ulCheckRowCount);
  const std::uint32_t N = req_.ulPageNo;

  std::string page;  // the batch of the requested page, row count first
  bool bTruncated = false;
  std::uint64_t total = 0;  // rows of every batch read so far
  std::uint32_t i = 1;
  bool bEnded = false;
  qzdb::RowBatch batch;
  if (N > 0) {
    qzdb::DbResult fr = st.Fetch(B, batch);
    for (;;) {
      if (fr == qzdb::DbResult::kError || fr == qzdb::DbResult::kNotOpen) {
        std::uint32_t rc = ctx_.hooks->CheckError(fr, true);
        RDB_ERREX(ctx_.ulProcID, "OCIStmtFetch() = %d\n", rc);
        return rc ? rc : QZ_DB_INVALID_HANDLE;
      }
      bEnded = fr == qzdb::DbResult::kNoData;
      const std::size_t n = batch.rows();
      if ((bEnded && n == 0) || i > N) break;
      total += n;
      if (limit && total > *limit) {
        // Only rows of the requested page go before the mark.
        const std::uint64_t fit = *limit - (total - n);
        if (i == N && n > 0 && fit > 0) {
          if (!ValuesFit(fields, batch, 0, fit, ctx_.ulProcID)) return QZ_NET_DATA_TOO_LONG;
          PutU32(&page, static_cast<std::uint32_t>(fit));
          EncodeBatchRows(fields, batch, 0, fit, &page);
        }
        bTruncated = true;
        break;
      }
      if (i == N && n > 0) {
        if (!ValuesFit(fields, batch, 0, n, ctx_.ulProcID)) return QZ_NET_DATA_TOO_LONG;
        PutU32(&page, static_cast<std::uint32_t>(n));
        EncodeBatchRows(fields, batch, 0, n, &page);
      }
      ++i;
      if (bEnded) {
        batch.clear();
        break;
      }
      fr = st.Fetch(B, batch);  // the next page, or the look-ahead after page N
    }
  }
  // The total of page 1: the rows read when the result ended within the
  // look-ahead, else count(*) over the whole statement.
  std::uint32_t ulTotal = 0;
  if (N == 1 && !bTruncated) {
    if (bEnded) {
      ulTotal = static_cast<std::uint32_t>(std::min<std::uint64_t>(total + batch.rows(), UINT32_MAX));
    } else {
      st.Close();
      std::uint32_t rc = CountRows(&ulTotal);
      if (rc != 0) return rc;
    }
  }
  out_ += EncodeReturnBlock(0);
  out_ += EncodeResultHeader(fields, B);
  out_ += page;
  PutU32(&out_, bTruncated ? kDBTruncated : 0u);
  if (!bTruncated) PutU32(&out_, ulTotal);
  return Produced();
}

}  // namespace

FIELDINFO MapColumnToField(const qzdb::ColumnInfo& column) {
  using qzdb::ColumnType;
  auto textLen = [](std::uint32_t chars) {
    std::uint64_t bytes = std::uint64_t(chars == 0 ? qzdb::kDefaultTextSize : chars) * kMaxBytesPerChar;
    return static_cast<std::uint16_t>(std::min<std::uint64_t>(bytes, kMaxTextFieldLen));
  };
  switch (column.type) {
    case ColumnType::kChar:
    case ColumnType::kBoolean:  // "t" / "f" in a one-character column
      return MakeFieldInfo(column.name, DBFT_CHAR, textLen(column.size), 0, column.nullable);
    case ColumnType::kVarChar:
    case ColumnType::kOther:  // in the database's text form
      return MakeFieldInfo(column.name, DBFT_VARCHAR, textLen(column.size), 0, column.nullable);
    case ColumnType::kInteger:
      return MakeFieldInfo(column.name, DBFT_INTEGER, 10, 0, column.nullable);
    case ColumnType::kNumber: {
      if (column.scale == 0 || column.scale == qzdb::kScaleUnspecified) {
        return MakeFieldInfo(column.name, DBFT_INTEGER, 10, 0, column.nullable);
      }
      // Sign, the integer digits, the point and the fraction digits.
      const int p = column.precision, s = column.scale;
      int len = 1 + std::max(p - s, 1) + (s > 0 ? 1 + s : 0);
      return MakeFieldInfo(column.name, DBFT_FLOAT, static_cast<std::uint16_t>(len),
                           static_cast<std::uint16_t>(static_cast<std::int16_t>(s)), column.nullable);
    }
    case ColumnType::kFloat:
      return MakeFieldInfo(column.name, DBFT_FLOAT, 22, 8, column.nullable);
    case ColumnType::kDouble:
      return MakeFieldInfo(column.name, DBFT_DOUBLE, 38, 16, column.nullable);
    case ColumnType::kDateTime:
      return MakeFieldInfo(column.name, DBFT_TIMESTAMP, static_cast<std::uint16_t>(kDBTimestampLen), 0,
                           column.nullable);
  }
  // Every column carries its value: a column without a slot would leave
  // the client a result it cannot read.
  return MakeFieldInfo(column.name, DBFT_VARCHAR, textLen(column.size), 0, column.nullable);
}

void EncodeBatchRows(const std::vector<FIELDINFO>& fields, const qzdb::RowBatch& batch, std::size_t first,
                     std::size_t count, std::string* out) {
  // The rows of the batch are encoded in place, one zero-filled row after
  // the other, in the layout of EncodeRow.
  if (first >= batch.rows() || count == 0) return;
  const std::size_t end = first + std::min(count, batch.rows() - first);
  const std::uint32_t width = GetRowLength(fields);
  const std::size_t at = out->size();
  out->resize(at + (end - first) * width);
  auto* row = reinterpret_cast<std::uint8_t*>(out->data()) + at;
  std::vector<bool> bigint(fields.size());
  for (std::size_t c = 0; c < fields.size(); ++c) bigint[c] = batch.is_bigint(c);
  for (std::size_t r = first; r < end; ++r, row += width) {
    std::uint8_t* slot = row + 1;  // after the row status byte
    for (std::size_t c = 0; c < fields.size(); ++c) {
      const FIELDINFO& f = fields[c];
      const std::uint32_t size = GetSlotSize(f);
      if (size == 0) continue;
      std::uint8_t* ind = slot + 1;  // after the dirty byte
      std::uint8_t* area = slot + 5;
      slot += size;
      const bool bNull = batch.is_null(r, c);
      switch (f.wFieldType) {
        case DBFT_INTEGER:
          QZPutBE32(ind, bNull ? 0xFFFFFFFFu : 0u);
          if (!bNull) {
            QZPutBE32(area, bigint[c] ? BigintBits(batch.value(r, c))
                                      : static_cast<std::uint32_t>(FastInt32(batch.value(r, c))));
          }
          break;
        case DBFT_SMALLINT:
          QZPutBE32(ind, bNull ? 0xFFFFFFFFu : 0u);
          if (!bNull) QZPutBE16(area, static_cast<std::uint16_t>(FastInt32(batch.value(r, c))));
          break;
        case DBFT_TIMESTAMP:
          QZPutBE32(ind, bNull ? 0xFFFFFFFFu : 0u);
          if (!bNull) {
            std::string_view text = batch.value(r, c);
            std::memcpy(area, text.data(), std::min(text.size(), kDBTimestampLen));
          }
          break;
        default: {  // 1, 6, 12: length and text in the value area
          if (bNull) {
            QZPutBE32(ind, kDBNullLength);
            break;
          }
          std::string_view text = CutText(batch.value(r, c), f.uwFieldLen);
          const std::size_t len = std::min<std::size_t>(text.size(), f.uwFieldLen);
          QZPutBE32(ind, static_cast<std::uint32_t>(len));
          std::memcpy(area, text.data(), len);
        }
      }
    }
  }
}

RdbExecContext MakeRdbExecContext(DBCHANNELPARAM* ch, qzdb::Session* session, RdbSessionHooks* hooks,
                                  std::uint32_t ulConnIndex, const RdbRowLimits& limits) {
  RdbExecContext ctx;
  CQZPipeSock* ps = ch->ps;
  ctx.read = [ps](void* buffer, std::uint32_t n) -> std::uint32_t {
    return ps ? ps->ReadData(buffer, n) : std::uint32_t{QZ_ERROR_PIPE_READ};
  };
  ctx.write = [ps](const void* data, std::uint32_t n) -> std::uint32_t {
    return ps ? ps->WriteData(data, n) : std::uint32_t{QZ_ERROR_PIPE_WRITE};
  };
  ctx.session = session;
  ctx.hooks = hooks;
  ctx.ulConnIndex = ulConnIndex;
  ctx.ulCallerThreadID = ch->ulCallerThreadID;
  ctx.szExecuteDTime.assign(ch->szExecuteDTime, strnlen(ch->szExecuteDTime, sizeof(ch->szExecuteDTime)));
  ctx.ulProcID = ch->ulProcID;
  ctx.fDebug = ch->fDebug != 0;
  ctx.fDebug2 = ch->fDebug2 != 0;
  ctx.limits = limits;
  return ctx;
}

std::uint32_t RunWithReruns(RdbExecContext& ctx, bool bInTransaction, const std::function<std::uint32_t()>& attempt,
                            const std::function<bool()>& canRerun) {
  for (int reruns = 0;; ++reruns) {
    std::uint32_t rc = attempt();
    if (QZNextMoveAfter(rc, bInTransaction) != QZNextMove::kRetryCall || !canRerun()) return rc;
    if (std::uint32_t rec = ctx.hooks->Recover(); rec != 0) return rec;
    if (reruns >= kRdbMaxReruns) return QZ_DB_END_OF_FILE;
    std::this_thread::sleep_for(std::chrono::seconds(ctx.uRerunPauseSeconds));
  }
}

std::uint32_t RDB_ExecuteNoParam(RdbExecContext& ctx) { return StatementRun(ctx, RDB_EXEC_NO_PARAM).Run(); }

std::uint32_t RDB_ExecuteDirectWithParam(RdbExecContext& ctx) { return StatementRun(ctx, RDB_EXEC_WITH_PARAM).Run(); }

std::uint32_t RDB_ExecuteDirectPaginationWithParam(RdbExecContext& ctx) {
  return StatementRun(ctx, RDB_EXEC_PAGINATION_WITH_PARAM).Run();
}

std::uint32_t RDB_ExecuteDirectCountAndPaginationWithParam(RdbExecContext& ctx) {
  return StatementRun(ctx, RDB_EXEC_CNT_N_PAGINATION_WITH_PARAM).Run();
}
