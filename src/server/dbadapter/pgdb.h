// The adapter's database layer: one database session over libpq, statements
// with bind markers, column description, batched fetch, transactions and
// stored-routine calls.
//
// What the layer guarantees to the adapter code above it:
// - Inside a transaction a failing statement does not abort the transaction:
//   the statement runs under a savepoint that is rolled back on failure.
//   While the transaction has changed nothing yet (only plain reads ran in
//   it), no savepoint is set: a failure then rolls the server's transaction
//   back and the next statement begins it again as it was begun, which
//   leaves the same state a rollback to a savepoint there would (nothing
//   written, nothing locked that matters; every statement takes its own
//   snapshot). A session whose default isolation is not read committed
//   sets the savepoint before the first statement as well.
// - Statements may carry ":n" or ":name" markers; they are rewritten to the
//   server's own placeholders. Markers inside string literals, quoted names
//   and comments, and "::" casts, are left alone.
// - An empty value binds as NULL.
// - Date-time values travel as "YYYY/MM/DD hh:mm:ss" in both directions.
// - Boolean values come back as the server's own "t" / "f" in a
//   one-character column (the server also takes the flag letters "T" / "F"
//   as boolean input).
// - A column of any other type the layer does not know comes back in the
//   server's text form.
// - Failures carry an error number from the adapter's mapping table
//   (kErrUniqueViolation, ...) and the server's message text.
//
// - A statement text run a second time on a session is prepared there and
//   from then on runs without being parsed and planned again (at most
//   kMaxPreparedStatements texts of kMaxPreparedTextBytes in all per
//   session; later ones run unprepared). Of a text run once the session
//   keeps only its hash, for the last kMaxSeenStatements texts.
//   A prepared statement that the server finds out of date (a table's
//   columns changed under it) is dropped and the statement run unprepared.
//   The savepoint commands around statements in a transaction are prepared
//   once per connection. A statement that drops prepared statements
//   (DEALLOCATE, DISCARD) makes the session prepare its own again.
//
// A Session is used by one thread at a time; only RequestCancel() may be
// called from another thread.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct pg_conn;
struct pg_result;
struct pg_cancel;

namespace qzdb {

// Outcome of a layer call.
enum class DbResult {
  kOk,       // done
  kNoData,   // Fetch: the result ended (the batch may still hold its last rows)
  kError,    // failed: ErrorNumber() and ErrorText() tell why
  kNotOpen,  // the session was never opened or has been closed
};

// Error numbers reported by ErrorNumber(); the adapter's error mapping turns
// them into system codes.
inline constexpr std::int32_t kErrUniqueViolation = 1;
inline constexpr std::int32_t kErrDeadlock = 60;
inline constexpr std::int32_t kErrSyntax = 900;
inline constexpr std::int32_t kErrNoSuchColumn = 904;
inline constexpr std::int32_t kErrNoSuchTable = 942;
inline constexpr std::int32_t kErrCancelled = 1013;
inline constexpr std::int32_t kErrNotNull = 1400;
inline constexpr std::int32_t kErrValueTooLong = 1401;
inline constexpr std::int32_t kErrNumberTooLarge = 1438;
inline constexpr std::int32_t kErrDivisionByZero = 1476;
inline constexpr std::int32_t kErrInvalidNumber = 1722;
inline constexpr std::int32_t kErrBadDateTime = 1861;
inline constexpr std::int32_t kErrCheckViolation = 2290;
inline constexpr std::int32_t kErrForeignKey = 2291;
inline constexpr std::int32_t kErrConnectionLost = 3113;   // lost during a call
inline constexpr std::int32_t kErrNotConnected = 3114;     // lost before the call
inline constexpr std::int32_t kErrNoSuchProcedure = 4043;
inline constexpr std::int32_t kErrWrongArguments = 6550;
inline constexpr std::int32_t kErrSerialization = 8177;
inline constexpr std::int32_t kErrLoginDenied = 1017;
inline constexpr std::int32_t kErrUnavailable = 12541;     // server cannot be reached
inline constexpr std::int32_t kErrRaised = 20000;          // raised by a stored routine
inline constexpr std::int32_t kErrOther = 600;             // anything else

// Error number for a five-character SQLSTATE ("23505" -> kErrUniqueViolation;
// a routine's own error "U0nnn" -> kErrRaised + nnn).
std::int32_t ErrorNumberForSqlState(std::string_view sqlstate);

// Kind of a described column.
enum class ColumnType : std::uint8_t {
  kChar,      // fixed-length text (char(n)); size = n
  kVarChar,   // variable-length text; size = declared length, 4000 when none
  kInteger,   // smallint, integer, bigint; scale 0
  kNumber,    // numeric(p,s): precision p, scale s; unconstrained numeric:
              // precision 0, scale kScaleUnspecified
  kFloat,     // real
  kDouble,    // double precision
  kDateTime,  // date, timestamp; values as "YYYY/MM/DD hh:mm:ss"
  kBoolean,   // boolean; values as "t" / "f"; size 1
  kOther,     // anything else (uuid, json, arrays, ...): values in the
              // server's text form, of any length
};

inline constexpr std::int16_t kScaleUnspecified = -127;
inline constexpr std::uint32_t kDefaultTextSize = 4000;

struct ColumnInfo {
  std::string name;
  ColumnType type = ColumnType::kOther;
  std::uint32_t size = 0;       // declared width in characters (text), else 0
  std::int16_t scale = 0;
  std::uint16_t precision = 0;
  bool nullable = true;         // false only for a table column declared NOT NULL
};

// A value: nullopt is NULL.
using Value = std::optional<std::string>;

// Rows of one fetch, row-major, with their NULL marks. The rows are those of
// the server's result as it holds them (no copy per value); only date-time
// and boolean values are kept converted beside them.
class RowBatch {
 public:
  std::size_t rows() const { return columns_ == 0 ? 0 : rows_; }
  std::size_t columns() const { return columns_; }
  bool is_null(std::size_t row, std::size_t col) const;
  // The value's text ("" for NULL); valid until the batch changes.
  std::string_view value(std::size_t row, std::size_t col) const;
  // Whether the column is of the database's bigint type.
  bool is_bigint(std::size_t col) const;
  void clear();

 private:
  friend class Statement;
  void Reset(std::size_t columns);

  std::size_t columns_ = 0;
  std::size_t rows_ = 0;
  std::shared_ptr<const pg_result> res_;  // the rows [first_, first_ + rows_) of it
  int first_ = 0;
  // Converted values of the converted columns (convert_[col] set), by
  // row * columns_ + col.
  std::vector<std::uint8_t> convert_;
  std::string data_;
  std::vector<std::uint32_t> offset_;
  std::vector<std::uint32_t> length_;
};

// Where the layer finds the server. The connection text is "local" (any
// case: the default local server), a host name or socket directory with an
// optional ":port", or a libpq keyword string ("host=... port=...").
struct ConnectParams {
  std::string user;
  std::string password;
  std::string connect;
  std::string dbname;
};

// Stored-routine parameter directions.
enum class ParamDir : std::uint8_t { kIn, kOut, kInOut, kReturn };

struct ProcParam {
  std::string name;
  ParamDir dir = ParamDir::kIn;
  Value value;  // in: the value sent (empty binds as NULL); out: the result
};

class Statement;

class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Connects and prepares the session (date format, client encoding).
  DbResult Open(const ConnectParams& params);
  // Ends an open transaction by rollback and disconnects. Safe to repeat.
  void Close();
  bool IsOpen() const;
  // True when the server connection has gone away (the session must be
  // closed and opened again).
  bool IsLost() const;

  // kError with the server's text when one is open. A read-only transaction
  // (BEGIN READ ONLY) refuses every write, also in functions it calls. The
  // server's transaction begins with the first statement (in its round
  // trip); a transaction that ran none commits and rolls back without a
  // command.
  DbResult Begin(bool readOnly = false);
  DbResult Commit();    // kError when the transaction could not be committed
  DbResult Rollback();
  bool InTransaction() const { return in_transaction_; }

  // Session-level advisory locks (pg_advisory_lock and its kin) outlive
  // every transaction: a session that took one keeps it until it is
  // unlocked or the connection ends. A pooled session goes from one client
  // to the next, so the pool ends them whenever a session comes back to it
  // (ReleaseSessionLocks after the client's last transaction). Only a
  // session that ran a statement naming such a lock sends the unlock.
  bool MayHoldSessionLocks() const { return session_locks_; }
  DbResult ReleaseSessionLocks();

  // Calls a stored function or procedure by name. In and in-out values are
  // passed in the order of `params` (out parameters take their place for a
  // procedure); out, in-out and return values come back into `params`.
  // The name must have identifier form and name one existing routine.
  DbResult CallProcedure(std::string_view name, std::vector<ProcParam>& params);

  // The last failure: error number (see above) and message text.
  std::int32_t ErrorNumber() const { return error_number_; }
  const std::string& ErrorText() const { return error_text_; }
  void ClearError();

  // Asks the server to cancel the call running on this session; callable
  // from any thread. The running call then fails with kErrCancelled.
  void RequestCancel();

  // Server process id of the connection (0 when not open); for tests and logs.
  int BackendPid() const;

  // SQL commands sent to the server since the session was made: every
  // statement, savepoint, transaction and catalogue command (for tests that
  // count them).
  std::uint64_t CommandsSent() const { return commands_sent_; }

  // Bytes of statement text the session keeps to prepare and to run
  // prepared statements (the texts of its prepared statements); what its
  // memory of texts costs, for tests.
  std::size_t KeptTextBytes() const { return prepared_bytes_; }
  // Texts remembered as run once (their hashes).
  std::size_t SeenTextCount() const { return seen_.size(); }

 private:
  friend class Statement;
  struct RoutineInfo;

  DbResult Fail(std::int32_t number, std::string text);
  DbResult FailFromResult(const pg_result* res);
  DbResult FailFromConnection();
  // IsLost() after a failure of libpq's own (one without a server's
  // SQLSTATE), once libpq has read what is left on the socket.
  bool LostAfterClientFailure();
  DbResult SimpleCommand(const char* sql);
  // Savepoint handling after one statement inside a transaction (the one
  // before it is RunStatement's).
  // changedNothing: the statement succeeded without changing anything
  // (IsPlainRead), so the savepoint set before it still serves the next.
  void AfterStatement(bool ok, bool changedNothing = false);
  // Runs one statement with its values, a savepoint set before it when the
  // transaction changed something since the last one: prepared when the
  // text is known (bUsePrepared), in one round trip with the savepoint
  // commands. kOk with the statement's
  // result in *res (null when the server gave none) and *bNamed telling
  // whether it ran as a prepared statement; otherwise the failure before
  // the statement (savepoint handling, lost connection).
  DbResult RunStatement(const std::string& text, const std::vector<const char*>& values, bool bUsePrepared,
                        pg_result** res, bool* bNamed);
  // Forgets the prepared statement of the text (the server found it out of
  // date); the text runs unprepared until it is seen again.
  void ForgetPrepared(const std::string& text);
  void ClearPrepared();
  std::shared_ptr<RoutineInfo> LookupRoutine(std::string_view name);
  // NOT NULL flags of a table's columns, by attribute number (cached).
  const std::vector<bool>& NotNullColumns(unsigned int table_oid);

  // Undoes the failed statement of a transaction: back to the savepoint,
  // or, with none set yet, the transaction begun again.
  void UndoFailedStatement();
  const char* BeginText() const;

  pg_conn* conn_ = nullptr;
  bool in_transaction_ = false;
  bool read_only_ = false;       // the open transaction was begun read-only
  bool begun_ = false;           // the open transaction is begun on the server
  // Each statement of a transaction takes its own snapshot (the session's
  // default isolation is read committed): a transaction that changed
  // nothing may be begun again instead of rolled back to a savepoint.
  bool snapshot_per_statement_ = true;
  // The transaction changed something since its savepoint was set (or,
  // with none set, since it began): the next statement needs a new one.
  bool savepoint_used_ = false;
  bool savepoint_set_ = false;   // a savepoint of the session's exists
  bool session_locks_ = false;   // a statement named a session-level advisory lock
  std::uint64_t commands_sent_ = 0;
  std::int32_t error_number_ = 0;
  std::string error_text_;
  std::mutex cancel_mutex_;
  pg_cancel* cancel_ = nullptr;
  std::unordered_map<std::string, std::shared_ptr<RoutineInfo>> routines_;
  std::unordered_map<unsigned int, std::vector<bool>> not_null_;
  // Statements prepared on this connection: text -> statement name.
  std::unordered_map<std::string, std::string> prepared_;
  std::size_t prepared_bytes_ = 0;  // bytes of the texts in prepared_
  std::uint64_t prepared_serial_ = 0;
  bool savepoint_prepared_ = false;  // the savepoint commands are prepared
  // Hashes of the texts run once and not prepared yet, the most recent
  // last. Only the hash is kept: texts that carry their values (a list's
  // filter) are nearly all different, and keeping each whole made the
  // adapter grow with every new one up to the bound. Two texts of one hash
  // only make the second prepared on its first run.
  std::list<std::size_t> seen_order_;
  std::unordered_map<std::size_t, std::list<std::size_t>::iterator> seen_;
};

// Statement texts a session keeps prepared, the bytes of their texts in
// all (a few hundred long statements), and texts it remembers as run once.
inline constexpr std::size_t kMaxPreparedStatements = 256;
inline constexpr std::size_t kMaxPreparedTextBytes = 512 * 1024;
inline constexpr std::size_t kMaxSeenStatements = 1024;

// One statement on a session. Prepare, bind, Execute, then for a query
// Columns() and Fetch() until kNoData. The rows of a query are read whole
// from the server by Execute and handed out in batches by Fetch; destroying
// or closing a statement drops rows not yet fetched.
class Statement {
 public:
  explicit Statement(Session& session);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Takes the statement text and rewrites its markers. Cannot fail on text;
  // kNotOpen when the session is not open.
  DbResult Prepare(std::string_view sql);
  // Distinct markers found by Prepare, in order of first appearance.
  std::size_t MarkerCount() const { return markers_.size(); }

  // Binds the value of the pos-th distinct marker (1-based); an empty value
  // binds NULL. kError when there is no such marker.
  DbResult BindByPos(std::size_t pos, std::string_view value);
  DbResult BindNull(std::size_t pos);
  // Binds the marker ":name" (case-insensitive); kError when absent.
  DbResult BindByName(std::string_view name, std::string_view value);

  // Runs the statement. Unbound markers are NULL.
  DbResult Execute();
  // After Execute: true when the statement returns rows.
  bool IsQuery() const { return is_query_; }
  const std::vector<ColumnInfo>& Columns() const { return columns_; }
  // After Execute of a statement that is not a query: rows it changed.
  std::uint64_t RowsAffected() const { return rows_affected_; }

  // Up to max_rows (at least 1) next rows into `batch` (replacing its rows).
  // kOk: more rows may follow; kNoData: the result ended with this batch;
  // kError: the fetch failed (the batch holds the rows read before).
  DbResult Fetch(std::size_t max_rows, RowBatch& batch);

  // Abandons the rest of the result. Called by the destructor.
  void Close();

 private:
  void Describe();
  // Column conversions: date-time and date values to the system's form,
  // booleans to "t" / "f".
  static constexpr std::uint8_t kConvertNone = 0;
  static constexpr std::uint8_t kConvertDateTime = 1;
  static constexpr std::uint8_t kConvertDate = 2;
  static constexpr std::uint8_t kConvertBoolean = 3;
  // Converts the values of the converted columns of the rows the batch holds.
  void ConvertValues(RowBatch& batch) const;

  Session& session_;
  std::string text_;                  // rewritten statement
  std::vector<std::string> markers_;  // marker names (lower case), by $n
  std::vector<Value> values_;
  bool is_query_ = false;
  std::uint64_t rows_affected_ = 0;
  std::vector<ColumnInfo> columns_;
  // How the values of each column are converted (kConvertNone, ...).
  std::vector<std::uint8_t> convert_kind_;
  std::shared_ptr<pg_result> result_;    // rows of the executed query
  int next_row_ = 0;
};

// Rewrites ":n" and ":name" markers to "$k" (the k-th distinct marker).
// `markers` receives the distinct names in order (lower case).
std::string RewriteMarkers(std::string_view sql, std::vector<std::string>& markers);

// True when a statement can only read: one SELECT that locks no rows,
// selects into no table and calls no function other than the side-effect
// free ones the adapter knows (count, coalesce, upper, ...); quoted names,
// dollar quotes and comments count as unknown. Inside a transaction such a
// statement changes nothing, so the savepoint before it still marks the
// state after it and is not renewed before the next statement. A select
// that takes a session-level advisory lock (pg_advisory_lock and its
// shared and try forms) counts too: a rollback to the savepoint before it
// keeps such a lock, where it would end a transaction-level one
// (pg_advisory_xact_lock, which does not count).
bool IsPlainRead(std::string_view sql);

// "YYYY-MM-DD[ hh:mm:ss[.ffffff][+zz]]" -> "YYYY/MM/DD hh:mm:ss".
std::string ToSystemDateTime(std::string_view server_text);

// The server's boolean text, "t" or "f" (also for "T" / "F").
std::string_view BooleanText(std::string_view server_text);

}  // namespace qzdb
