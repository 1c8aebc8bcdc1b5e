#include "server/dbadapter/pgdb.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "common/runtime/qzstring.h"

namespace qzdb {

namespace {

// Server type ids of the built-in types the layer describes.
constexpr Oid kOidBool = 16;
constexpr Oid kOidChar = 18;
constexpr Oid kOidName = 19;
constexpr Oid kOidInt8 = 20;
constexpr Oid kOidInt2 = 21;
constexpr Oid kOidInt4 = 23;
constexpr Oid kOidText = 25;
constexpr Oid kOidOid = 26;
constexpr Oid kOidFloat4 = 700;
constexpr Oid kOidFloat8 = 701;
constexpr Oid kOidUnknown = 705;
constexpr Oid kOidBpchar = 1042;
constexpr Oid kOidVarchar = 1043;
constexpr Oid kOidDate = 1082;
constexpr Oid kOidTimestamp = 1114;
constexpr Oid kOidTimestamptz = 1184;
constexpr Oid kOidNumeric = 1700;

constexpr const char* kSavepoint = "qz_stmt";

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

void IgnoreNotice(void*, const char*) {}

// A prepared statement the server refuses to run as prepared: the result
// type of its cached plan changed ("0A000 cached plan must not change
// result type") or it no longer exists (26000).
bool IsStalePrepared(const PGresult* res) {
  const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
  if (state == nullptr) return false;
  if (std::strcmp(state, "26000") == 0) return true;
  const char* primary = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
  return std::strcmp(state, "0A000") == 0 && primary != nullptr && std::strstr(primary, "cached plan") != nullptr;
}

bool IsIdentStart(char c) {
  return IsAsciiAlpha(c) || c == '_';
}
bool IsIdentChar(char c) {
  return IsAsciiAlnum(c) || c == '_' || c == '$';
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && AsciiLower(a) == AsciiLower(b);
}

// A routine name: an identifier, optionally qualified by a schema identifier.
bool IsRoutineName(std::string_view name) {
  if (name.empty() || name.size() > 127) return false;
  std::size_t part = 0;
  bool start = true;
  for (char c : name) {
    if (c == '.') {
      if (start || ++part > 1) return false;
      start = true;
      continue;
    }
    if (start ? !IsIdentStart(c) : !IsIdentChar(c)) return false;
    start = false;
  }
  return !start;
}

// Server connection text -> keyword/value pairs for PQconnectdbParams.
void AddConnectKeywords(const std::string& connect, std::vector<std::pair<std::string, std::string>>& kv,
                        bool& expand) {
  expand = false;
  if (connect.empty() || EqualsNoCase(connect, "local")) return;
  if (connect.find('=') != std::string::npos) {
    kv.emplace_back("dbname", connect);
    expand = true;
    return;
  }
  std::string host = connect;
  std::string port;
  std::size_t colon = connect.rfind(':');
  if (colon != std::string::npos && colon + 1 < connect.size() &&
      std::all_of(connect.begin() + static_cast<long>(colon) + 1, connect.end(),
                  [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    host = connect.substr(0, colon);
    port = connect.substr(colon + 1);
  }
  kv.emplace_back("host", host);
  if (!port.empty()) kv.emplace_back("port", port);
}

}  // namespace

struct Session::RoutineInfo {
  std::string call_name;  // the name as the server prints it (quoted when needed)
  bool is_procedure = false;
};

std::int32_t ErrorNumberForSqlState(std::string_view s) {
  struct Entry {
    const char* state;
    std::int32_t number;
  };
  static constexpr Entry kTable[] = {
      {"23505", kErrUniqueViolation}, {"23502", kErrNotNull},
      {"22001", kErrValueTooLong},    {"42P01", kErrNoSuchTable},
      {"42703", kErrNoSuchColumn},    {"42883", kErrNoSuchColumn},
      {"42601", kErrSyntax},          {"42000", kErrSyntax},
      {"40P01", kErrDeadlock},        {"40001", kErrSerialization},
      {"57014", kErrCancelled},       {"22003", kErrNumberTooLarge},
      {"22012", kErrDivisionByZero},  {"22P02", kErrInvalidNumber},
      {"22007", kErrBadDateTime},     {"22008", kErrBadDateTime},
      {"23514", kErrCheckViolation},  {"23503", kErrForeignKey},
      {"P0001", kErrRaised},          {"57P01", kErrConnectionLost},
      {"57P02", kErrConnectionLost},  {"57P03", kErrConnectionLost},
  };
  for (const Entry& e : kTable) {
    if (s == e.state) return e.number;
  }
  if (s.size() == 5 && s.substr(0, 2) == "08") return kErrConnectionLost;
  // An application error of a stored routine: "U0" and three digits n give
  // the error number 20000 + n (reported as 40000 + n).
  if (s.size() == 5 && s.substr(0, 2) == "U0" && std::isdigit(static_cast<unsigned char>(s[2])) &&
      std::isdigit(static_cast<unsigned char>(s[3])) && std::isdigit(static_cast<unsigned char>(s[4]))) {
    return kErrRaised + (s[2] - '0') * 100 + (s[3] - '0') * 10 + (s[4] - '0');
  }
  return kErrOther;
}

std::string ToSystemDateTime(std::string_view t) {
  // Server output is ISO: "YYYY-MM-DD", optionally " hh:mm:ss", fractions
  // and a zone. Years beyond four digits or BC dates are passed unchanged.
  if (t.size() < 10 || t[4] != '-' || t[7] != '-') return std::string(t);
  std::string out(t.substr(0, 10));
  out[4] = '/';
  out[7] = '/';
  if (t.size() >= 19 && t[10] == ' ') {
    out.append(t.substr(10, 9));
  } else {
    out.append(" 00:00:00");
  }
  return out;
}

std::string_view BooleanText(std::string_view server_text) {
  return !server_text.empty() && (server_text[0] == 't' || server_text[0] == 'T') ? "t" : "f";
}

namespace {

// Words that may stand before "(" in a plain read: the grammar's own and
// functions without side effects.
bool MayPrecedeParenthesis(std::string_view w) {
  static const std::unordered_set<std::string_view> kWords = {
      // grammar
      "select", "from", "where", "and", "or", "not", "in", "exists", "any", "all", "some", "on", "join", "lateral",
      "as", "by", "having", "when", "then", "else", "case", "values", "limit", "offset", "distinct", "union",
      "intersect", "except", "between", "like", "ilike", "is", "over", "partition", "filter", "within", "group",
      "order", "using", "row", "array", "left", "right", "inner", "outer", "cross", "full", "asc", "desc", "end",
      // types of casts
      "char", "character", "varchar", "numeric", "decimal", "timestamp", "time", "interval", "bit", "varying",
      // functions
      "coalesce", "nullif", "greatest", "least", "count", "sum", "min", "max", "avg", "upper", "lower", "trim",
      "ltrim", "rtrim", "btrim", "substr", "substring", "length", "char_length", "octet_length", "cast",
      "to_char", "to_number", "to_date", "to_timestamp", "round", "trunc", "floor", "ceil", "ceiling", "abs",
      "mod", "concat", "replace", "position", "strpos", "lpad", "rpad", "extract", "date_trunc", "string_agg",
      "array_agg", "bool_and", "bool_or", "row_number", "rank", "dense_rank", "now", "sign", "power", "hashtext",
      // session-level advisory locks: a rollback to a savepoint keeps them
      "pg_advisory_lock", "pg_advisory_lock_shared", "pg_try_advisory_lock", "pg_try_advisory_lock_shared"};
  return kWords.count(w) != 0;
}

}  // namespace

bool IsPlainRead(std::string_view sql) {
  const std::size_t n = sql.size();
  std::size_t i = 0;
  std::string previous;  // the last word, lower case
  bool first = true;
  while (i < n) {
    const char c = sql[i];
    if (IsAsciiSpace(c)) {
      ++i;
      continue;
    }
    if (c == '\'') {  // a literal, '' inside it
      for (++i; i < n; ++i) {
        if (sql[i] != '\'') continue;
        if (i + 1 < n && sql[i + 1] == '\'') {
          ++i;
          continue;
        }
        break;
      }
      if (i >= n) return false;
      ++i;
      previous.clear();
      continue;
    }
    if (c == '$' && i + 1 < n && IsAsciiDigit(sql[i + 1])) {  // a value
      for (++i; i < n && IsAsciiDigit(sql[i]); ++i) {
      }
      continue;
    }
    // Quoted names, dollar quotes, comments, several statements: unknown.
    if (c == '"' || c == '$' || c == ';' || (c == '-' && i + 1 < n && sql[i + 1] == '-') ||
        (c == '/' && i + 1 < n && sql[i + 1] == '*')) {
      return false;
    }
    if (IsIdentStart(c)) {
      std::size_t j = i;
      while (j < n && IsIdentChar(sql[j])) ++j;
      const std::string word = AsciiLower(sql.substr(i, j - i));
      const bool qualified = i > 0 && sql[i - 1] == '.';
      if (first) {
        if (word != "select") return false;
        first = false;
      }
      if (word == "into") return false;
      if (previous == "for" && (word == "update" || word == "share" || word == "no" || word == "key")) return false;
      std::size_t k = j;
      while (k < n && IsAsciiSpace(sql[k])) ++k;
      if (k < n && sql[k] == '(' && (qualified || !MayPrecedeParenthesis(word))) return false;
      previous = word;
      i = j;
      continue;
    }
    if (first && c != '(') return false;
    ++i;
  }
  return !first;
}

std::string RewriteMarkers(std::string_view sql, std::vector<std::string>& markers) {
  markers.clear();
  std::string out;
  out.reserve(sql.size() + 8);
  const std::size_t n = sql.size();
  std::size_t i = 0;
  while (i < n) {
    char c = sql[i];
    if (c == '\'' || c == '"') {  // literal or quoted name; doubled quote escapes
      std::size_t j = i + 1;
      while (j < n) {
        if (sql[j] == c) {
          if (j + 1 < n && sql[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      j = std::min(j + 1, n);
      out.append(sql.substr(i, j - i));
      i = j;
      continue;
    }
    if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      std::size_t j = sql.find('\n', i);
      j = j == std::string_view::npos ? n : j;
      out.append(sql.substr(i, j - i));
      i = j;
      continue;
    }
    if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      std::size_t j = sql.find("*/", i + 2);
      j = j == std::string_view::npos ? n : j + 2;
      out.append(sql.substr(i, j - i));
      i = j;
      continue;
    }
    if (c == '$' && i + 1 < n && (sql[i + 1] == '$' || IsIdentStart(sql[i + 1])) &&
        (i == 0 || !IsIdentChar(sql[i - 1]))) {  // dollar-quoted text
      std::size_t close = sql.find('$', i + 1);
      if (close != std::string_view::npos) {
        std::string_view tag = sql.substr(i, close - i + 1);
        bool tag_ok = std::all_of(tag.begin() + 1, tag.end() - 1, IsIdentChar);
        std::size_t end = tag_ok ? sql.find(tag, close + 1) : std::string_view::npos;
        if (end != std::string_view::npos) {
          end += tag.size();
          out.append(sql.substr(i, end - i));
          i = end;
          continue;
        }
      }
    }
    if (c == ':') {
      if (i + 1 < n && (sql[i + 1] == ':' || sql[i + 1] == '=')) {  // cast or assignment
        out.append(sql.substr(i, 2));
        i += 2;
        continue;
      }
      char prev = i == 0 ? ' ' : sql[i - 1];
      if (i + 1 < n && IsIdentChar(sql[i + 1]) && sql[i + 1] != '$' && !IsIdentChar(prev) &&
          prev != ']' && prev != '[' && prev != ':') {
        std::size_t j = i + 1;
        while (j < n && IsIdentChar(sql[j]) && sql[j] != '$') ++j;
        std::string name = AsciiLower(sql.substr(i + 1, j - i - 1));
        auto it = std::find(markers.begin(), markers.end(), name);
        std::size_t k = static_cast<std::size_t>(it - markers.begin()) + 1;
        if (it == markers.end()) markers.push_back(name);
        out.push_back('$');
        out.append(std::to_string(k));
        i = j;
        continue;
      }
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

// ---------------------------------------------------------------- RowBatch

bool RowBatch::is_null(std::size_t row, std::size_t col) const {
  return PQgetisnull(res_.get(), first_ + static_cast<int>(row), static_cast<int>(col)) != 0;
}

bool RowBatch::is_bigint(std::size_t col) const {
  return res_ != nullptr && col < columns_ && PQftype(res_.get(), static_cast<int>(col)) == kOidInt8;
}

std::string_view RowBatch::value(std::size_t row, std::size_t col) const {
  if (!convert_.empty() && convert_[col] != 0) {
    std::size_t k = row * columns_ + col;
    return std::string_view(data_).substr(offset_[k], length_[k]);
  }
  const int r = first_ + static_cast<int>(row), c = static_cast<int>(col);
  return std::string_view(PQgetvalue(res_.get(), r, c), static_cast<std::size_t>(PQgetlength(res_.get(), r, c)));
}

void RowBatch::clear() { Reset(columns_); }

void RowBatch::Reset(std::size_t columns) {
  columns_ = columns;
  rows_ = 0;
  res_.reset();
  first_ = 0;
  convert_.clear();
  data_.clear();
  offset_.clear();
  length_.clear();
}

// ----------------------------------------------------------------- Session

Session::Session() = default;

Session::~Session() { Close(); }

bool Session::IsOpen() const { return conn_ != nullptr; }

bool Session::IsLost() const { return conn_ != nullptr && PQstatus(conn_) == CONNECTION_BAD; }

int Session::BackendPid() const { return conn_ ? PQbackendPID(conn_) : 0; }

void Session::ClearError() {
  error_number_ = 0;
  error_text_.clear();
}

DbResult Session::Fail(std::int32_t number, std::string text) {
  error_number_ = number;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  error_text_ = std::move(text);
  return DbResult::kError;
}

bool Session::LostAfterClientFailure() {
  // A connection the server closed while the session was idle (an
  // immediate stop or a crash of the database server) fails its next
  // statement with libpq's "server closed the connection unexpectedly",
  // while PQstatus still says CONNECTION_OK: libpq marks the connection
  // bad only when it next reads the socket and finds its end.
  if (conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK) PQconsumeInput(conn_);
  return IsLost();
}

DbResult Session::FailFromConnection() {
  std::string text = conn_ ? PQerrorMessage(conn_) : "not connected";
  return Fail(LostAfterClientFailure() ? kErrConnectionLost : kErrOther, text);
}

DbResult Session::FailFromResult(const pg_result* res) {
  if (res == nullptr) return FailFromConnection();
  const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
  const char* primary = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
  if (state == nullptr || primary == nullptr) {
    std::string text = PQresultErrorMessage(res);
    if (text.empty()) text = conn_ ? PQerrorMessage(conn_) : "";
    return Fail(LostAfterClientFailure() ? kErrConnectionLost : kErrOther, text);
  }
  std::int32_t number = IsLost() ? kErrConnectionLost : ErrorNumberForSqlState(state);
  return Fail(number, std::string(state) + ": " + primary);
}

DbResult Session::Open(const ConnectParams& params) {
  Close();
  ClearError();
  std::vector<std::pair<std::string, std::string>> kv;
  // A keyword string may name the application itself.
  kv.emplace_back("application_name", "qzoraexe");
  bool expand = false;
  AddConnectKeywords(params.connect, kv, expand);
  // Later keywords override what a keyword string set; empty values are skipped.
  kv.emplace_back("user", params.user);
  kv.emplace_back("password", params.password);
  kv.emplace_back("dbname", params.dbname);
  kv.emplace_back("connect_timeout", "10");
  kv.emplace_back("client_encoding", "UTF8");
  // Options of the connection text (a search path, say) are kept: the
  // date style is added to them rather than put in their place.
  std::string options = "-c DateStyle=ISO,YMD";
  if (expand) {
    char* parseError = nullptr;
    if (PQconninfoOption* parsed = PQconninfoParse(params.connect.c_str(), &parseError)) {
      for (PQconninfoOption* o = parsed; o->keyword != nullptr; ++o) {
        if (std::strcmp(o->keyword, "options") == 0 && o->val != nullptr && *o->val != '\0') {
          options = std::string(o->val) + " " + options;
        }
      }
      PQconninfoFree(parsed);
    }
    if (parseError != nullptr) PQfreemem(parseError);
  }
  kv.emplace_back("options", options);
  std::vector<const char*> keys;
  std::vector<const char*> values;
  for (const auto& [k, v] : kv) {
    keys.push_back(k.c_str());
    values.push_back(v.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  PGconn* conn = PQconnectdbParams(keys.data(), values.data(), expand ? 1 : 0);
  if (conn == nullptr) return Fail(kErrUnavailable, "out of memory");
  if (PQstatus(conn) != CONNECTION_OK) {
    std::string text = PQerrorMessage(conn);
    PQfinish(conn);
    bool denied = text.find("authentication failed") != std::string::npos ||
                  text.find("role") != std::string::npos;
    return Fail(denied ? kErrLoginDenied : kErrUnavailable, text);
  }
  PQsetNoticeProcessor(conn, IgnoreNotice, nullptr);
  conn_ = conn;
  ClearPrepared();
  // A transaction can do without a savepoint before its first change only
  // when each of its statements takes a snapshot of its own (read
  // committed, the server's default); at another isolation a transaction
  // begun again would read from a new snapshot.
  {
    ++commands_sent_;
    ResultPtr res(PQexec(conn_, "SHOW default_transaction_isolation"));
    snapshot_per_statement_ = res && PQresultStatus(res.get()) == PGRES_TUPLES_OK && PQntuples(res.get()) == 1 &&
                              std::strcmp(PQgetvalue(res.get(), 0, 0), "read committed") == 0;
  }
  {
    std::lock_guard<std::mutex> lock(cancel_mutex_);
    cancel_ = PQgetCancel(conn_);
  }
  in_transaction_ = false;
  begun_ = false;
  session_locks_ = false;
  savepoint_used_ = false;
  savepoint_set_ = false;
  return DbResult::kOk;
}

void Session::Close() {
  if (conn_ == nullptr) return;
  if (in_transaction_ && begun_ && !IsLost()) {
    ++commands_sent_;
    PQclear(PQexec(conn_, "ROLLBACK"));
  }
  {
    std::lock_guard<std::mutex> lock(cancel_mutex_);
    if (cancel_ != nullptr) PQfreeCancel(cancel_);
    cancel_ = nullptr;
  }
  PQfinish(conn_);
  conn_ = nullptr;
  in_transaction_ = false;
  begun_ = false;
  session_locks_ = false;
  savepoint_used_ = false;
  savepoint_set_ = false;
  routines_.clear();
  not_null_.clear();
  ClearPrepared();
}

void Session::RequestCancel() {
  std::lock_guard<std::mutex> lock(cancel_mutex_);
  if (cancel_ == nullptr) return;
  char err[256];
  PQcancel(cancel_, err, sizeof err);
}

DbResult Session::SimpleCommand(const char* sql) {
  if (conn_ == nullptr) return DbResult::kNotOpen;
  if (IsLost()) return Fail(kErrNotConnected, "not connected to the database server");
  ++commands_sent_;
  ResultPtr res(PQexec(conn_, sql));
  ExecStatusType st = res ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) return FailFromResult(res.get());
  return DbResult::kOk;
}

DbResult Session::ReleaseSessionLocks() {
  if (!session_locks_) return DbResult::kOk;
  session_locks_ = false;
  // Outside a transaction the unlock holds at once; the locks of a lost
  // connection went with its server process.
  if (conn_ == nullptr || IsLost()) return DbResult::kOk;
  return SimpleCommand("select pg_advisory_unlock_all()");
}

DbResult Session::Begin(bool readOnly) {
  if (conn_ == nullptr) return DbResult::kNotOpen;
  if (in_transaction_) return Fail(kErrOther, "a transaction is already open on this session");
  if (IsLost()) return Fail(kErrNotConnected, "not connected to the database server");
  // The server's transaction begins with the first statement, in the same
  // round trip (RunStatement): a transaction that runs nothing costs
  // nothing. Read-only is set at that start: a SET TRANSACTION inside the
  // statements' savepoints would end with the first of them. The first
  // savepoint is set once the transaction has changed something.
  read_only_ = readOnly;
  in_transaction_ = true;
  begun_ = false;
  // Without a snapshot per statement the first statement gets a savepoint
  // too, as after a change.
  savepoint_used_ = !snapshot_per_statement_;
  savepoint_set_ = false;
  return DbResult::kOk;
}

const char* Session::BeginText() const { return read_only_ ? "BEGIN READ ONLY" : "BEGIN"; }

DbResult Session::Commit() {
  if (conn_ == nullptr) return DbResult::kNotOpen;
  bool was_open = in_transaction_;
  const bool was_begun = begun_;
  in_transaction_ = false;
  begun_ = false;
  savepoint_used_ = false;
  savepoint_set_ = false;
  if (IsLost()) return Fail(kErrNotConnected, "not connected to the database server");
  // A transaction that ran no statement was never begun on the server.
  if (was_open && !was_begun) return DbResult::kOk;
  // Outside a transaction every statement has committed itself: with
  // nothing open on the server a COMMIT would only cost a round trip.
  if (!was_open && PQtransactionStatus(conn_) == PQTRANS_IDLE) return DbResult::kOk;
  ++commands_sent_;
  ResultPtr res(PQexec(conn_, "COMMIT"));
  if (!res || PQresultStatus(res.get()) != PGRES_COMMAND_OK) return FailFromResult(res.get());
  // A transaction the server had already aborted ends in a rollback.
  if (was_open && std::strcmp(PQcmdStatus(res.get()), "ROLLBACK") == 0) {
    return Fail(kErrOther, "the transaction was rolled back by the server");
  }
  return DbResult::kOk;
}

DbResult Session::Rollback() {
  if (conn_ == nullptr) return DbResult::kNotOpen;
  const bool was_open = in_transaction_;
  const bool was_begun = begun_;
  in_transaction_ = false;
  begun_ = false;
  savepoint_used_ = false;
  savepoint_set_ = false;
  if (was_open && !was_begun && !IsLost()) return DbResult::kOk;
  if (!was_open && !IsLost() && PQtransactionStatus(conn_) == PQTRANS_IDLE) return DbResult::kOk;
  return SimpleCommand("ROLLBACK");
}

void Session::AfterStatement(bool ok, bool changedNothing) {
  if (!in_transaction_) return;
  if (ok) {
    if (!changedNothing) savepoint_used_ = true;
    return;
  }
  if (IsLost()) return;
  UndoFailedStatement();
}

void Session::UndoFailedStatement() {
  // Undo the failed statement only; the transaction stays usable. A
  // change made with no savepoint after it (its savepoint failed) is never
  // undone by beginning again: the rollback to the savepoint fails and the
  // commit reports the transaction rolled back.
  if (savepoint_set_ || savepoint_used_) {
    std::string sql = std::string("ROLLBACK TO SAVEPOINT ") + kSavepoint;
    ++commands_sent_;
    PQclear(PQexec(conn_, sql.c_str()));
    savepoint_used_ = false;
    return;
  }
  // No savepoint yet: the transaction had changed nothing before the
  // statement. It is rolled back and begun again as it was begun with the
  // next statement (one round trip now, as the rollback to a savepoint).
  ++commands_sent_;
  PQclear(PQexec(conn_, "ROLLBACK"));
  begun_ = false;
  savepoint_used_ = false;
}

void Session::ClearPrepared() {
  savepoint_prepared_ = false;
  prepared_.clear();
  prepared_bytes_ = 0;
  seen_.clear();
  seen_order_.clear();
}

void Session::ForgetPrepared(const std::string& text) {
  if (prepared_.erase(text) != 0) prepared_bytes_ -= text.size();
}

namespace {

// The result of the next statement of a pipeline: the last result it gave
// (null when the connection gave none).
PGresult* NextPipelineResult(PGconn* conn) {
  PGresult* last = nullptr;
  for (;;) {
    PGresult* r = PQgetResult(conn);
    if (r == nullptr) return last;
    if (PQresultStatus(r) == PGRES_PIPELINE_SYNC) {
      // The sync point: this statement gave nothing (a lost connection).
      PQclear(r);
      return last;
    }
    if (last != nullptr) PQclear(last);
    last = r;
    if (PQstatus(conn) == CONNECTION_BAD) return last;
  }
}

// Reads what is left of a pipeline up to its sync point and leaves
// pipeline mode.
void EndPipeline(PGconn* conn) {
  // The sync point's result is what normally remains; a few idle reads more
  // are tolerated before the pipeline is left as it is.
  for (int tries = 0; tries < 64; ++tries) {
    if (PQpipelineStatus(conn) == PQ_PIPELINE_OFF || PQexitPipelineMode(conn) == 1) return;
    if (PQstatus(conn) == CONNECTION_BAD) return;
    PQclear(PQgetResult(conn));
  }
}

bool CommandOk(const PGresult* r) { return r != nullptr && PQresultStatus(r) == PGRES_COMMAND_OK; }

// A statement that drops the connection's prepared statements (DEALLOCATE,
// DISCARD): it is never prepared itself, and the session forgets what it
// had prepared once it ran.
bool DropsPrepared(std::string_view sql) {
  std::size_t i = 0;
  while (i < sql.size() && IsAsciiSpace(sql[i])) ++i;
  std::size_t j = i;
  while (j < sql.size() && IsIdentChar(sql[j])) ++j;
  std::string word = AsciiLower(sql.substr(i, j - i));
  return word == "deallocate" || word == "discard";
}

// A statement that may take a session-level advisory lock: it names one of
// pg_advisory_lock, pg_advisory_lock_shared, pg_try_advisory_lock or
// pg_try_advisory_lock_shared (the transaction-level kinds are named
// "advisory_xact_lock" and end with their transaction).
bool NamesSessionLock(std::string_view sql) {
  constexpr std::string_view kWord = "advisory_lock";
  if (sql.size() < kWord.size()) return false;
  for (std::size_t i = 0; i + kWord.size() <= sql.size(); ++i) {
    std::size_t k = 0;
    while (k < kWord.size() && AsciiLower(sql[i + k]) == kWord[k]) ++k;
    if (k == kWord.size()) return true;
  }
  return false;
}

bool IsMissingPrepared(const PGresult* r) {
  const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  return state != nullptr && std::strcmp(state, "26000") == 0;
}

// Names of the savepoint commands once prepared on a connection.
constexpr const char* kReleaseName = "qz_release";
constexpr const char* kSavepointName = "qz_savepoint";

}  // namespace

DbResult Session::RunStatement(const std::string& text, const std::vector<const char*>& values, bool bUsePrepared,
                               PGresult** res, bool* bNamed) {
  *res = nullptr;
  *bNamed = false;
  if (conn_ == nullptr) return DbResult::kNotOpen;
  if (IsLost()) return Fail(kErrNotConnected, "not connected to the database server");
  ClearError();
  const int n = static_cast<int>(values.size());
  // A savepoint is set before the statement when the transaction changed
  // something since the last one (or since it began); the one set before
  // is released first.
  const bool mark = in_transaction_ && savepoint_used_;
  const bool release = mark && savepoint_set_;
  // The transaction's first statement begins it on the server.
  const bool begin = in_transaction_ && !begun_;
  // A statement that drops prepared statements is not prepared itself; once
  // it ran, what the session had prepared is prepared again when needed.
  const bool drops = DropsPrepared(text);
  if (drops) bUsePrepared = false;
  if (!session_locks_ && NamesSessionLock(text)) session_locks_ = true;
  struct ForgetAfter {
    Session* s;
    bool on;
    ~ForgetAfter() {
      if (on) s->ClearPrepared();
    }
  } forget{this, drops};

  // The statement's name on the server: known, made now (second run of the
  // text), or none.
  std::string name;
  bool prepare = false;
  if (bUsePrepared) {
    const std::size_t hash = std::hash<std::string>{}(text);
    if (auto it = prepared_.find(text); it != prepared_.end()) {
      name = it->second;
    } else if (auto seen = seen_.find(hash); seen != seen_.end()) {
      if (prepared_.size() < kMaxPreparedStatements && prepared_bytes_ + text.size() <= kMaxPreparedTextBytes) {
        name = "qz_stmt_" + std::to_string(++prepared_serial_);
        prepare = true;
      }
    } else {
      if (seen_.size() >= kMaxSeenStatements) {
        seen_.erase(seen_order_.front());
        seen_order_.pop_front();
      }
      seen_order_.push_back(hash);
      seen_.emplace(hash, std::prev(seen_order_.end()));
    }
  }

  if (!mark && !prepare && !begin) {
    *bNamed = !name.empty();
    ++commands_sent_;
    *res = name.empty() ? PQexecParams(conn_, text.c_str(), n, nullptr, values.data(), nullptr, nullptr, 0)
                        : PQexecPrepared(conn_, name.c_str(), n, values.data(), nullptr, nullptr, 0);
    return DbResult::kOk;
  }

  // The savepoint commands, the preparation and the statement go to the
  // server together and cost one round trip.
  if (PQenterPipelineMode(conn_) != 1) return FailFromConnection();
  static const std::string kRelease = std::string("RELEASE SAVEPOINT ") + kSavepoint;
  static const std::string kSet = std::string("SAVEPOINT ") + kSavepoint;
  bool sent = true;
  if (begin) {
    ++commands_sent_;
    sent = PQsendQueryParams(conn_, BeginText(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
  }
  // The savepoint commands are prepared once per connection, with the first
  // statement that needs them.
  const bool prepareSavepoint = mark && !savepoint_prepared_;
  if (prepareSavepoint) {
    sent = PQsendPrepare(conn_, kReleaseName, kRelease.c_str(), 0, nullptr) == 1 &&
           PQsendPrepare(conn_, kSavepointName, kSet.c_str(), 0, nullptr) == 1;
  }
  if (sent && release) {
    ++commands_sent_;
    sent = PQsendQueryPrepared(conn_, kReleaseName, 0, nullptr, nullptr, nullptr, 0) == 1;
  }
  if (sent && mark) {
    ++commands_sent_;
    sent = PQsendQueryPrepared(conn_, kSavepointName, 0, nullptr, nullptr, nullptr, 0) == 1;
  }
  if (sent && prepare) sent = PQsendPrepare(conn_, name.c_str(), text.c_str(), n, nullptr) == 1;
  if (sent) {
    ++commands_sent_;
    sent = name.empty() ? PQsendQueryParams(conn_, text.c_str(), n, nullptr, values.data(), nullptr, nullptr, 0) == 1
                        : PQsendQueryPrepared(conn_, name.c_str(), n, values.data(), nullptr, nullptr, 0) == 1;
  }
  if (!sent || PQpipelineSync(conn_) != 1) {
    DbResult r = FailFromConnection();
    EndPipeline(conn_);
    return r;
  }
  if (begin) {
    ResultPtr begun(NextPipelineResult(conn_));
    if (!CommandOk(begun.get())) {
      DbResult r = FailFromResult(begun.get());
      EndPipeline(conn_);
      return r;
    }
    begun_ = true;
  }
  if (prepareSavepoint) {
    ResultPtr releaseMade(NextPipelineResult(conn_));
    ResultPtr setMade(NextPipelineResult(conn_));
    savepoint_prepared_ = CommandOk(releaseMade.get()) && CommandOk(setMade.get());
    if (!savepoint_prepared_) {
      // A pipeline stops at its first failure and answers what follows as
      // aborted, without a word of why: that failure is the statement's
      // (the connection lost, say).
      DbResult r = FailFromResult(!CommandOk(releaseMade.get()) ? releaseMade.get() : setMade.get());
      EndPipeline(conn_);
      return r;
    }
  }
  if (mark) {
    ResultPtr released(release ? NextPipelineResult(conn_) : nullptr);
    ResultPtr set(NextPipelineResult(conn_));
    if ((release && !CommandOk(released.get())) || !CommandOk(set.get())) {
      const PGresult* failed = release && !CommandOk(released.get()) ? released.get() : set.get();
      // Dropped behind the session's back: prepared again next time.
      if (IsMissingPrepared(failed)) savepoint_prepared_ = false;
      DbResult r = FailFromResult(failed);
      EndPipeline(conn_);
      return r;
    }
    savepoint_used_ = false;
    savepoint_set_ = true;
  }
  ResultPtr prepared;
  if (prepare) {
    prepared.reset(NextPipelineResult(conn_));
    if (CommandOk(prepared.get())) {
      if (prepared_.emplace(text, name).second) prepared_bytes_ += text.size();
      if (auto seen = seen_.find(std::hash<std::string>{}(text)); seen != seen_.end()) {
        seen_order_.erase(seen->second);
        seen_.erase(seen);
      }
    }
  }
  PGresult* result = NextPipelineResult(conn_);
  EndPipeline(conn_);
  if (prepare && !CommandOk(prepared.get())) {
    // The text did not prepare: its failure is the statement's.
    PQclear(result);
    *res = prepared.release();
    return DbResult::kOk;
  }
  *bNamed = !name.empty();
  *res = result;
  return DbResult::kOk;
}

const std::vector<bool>& Session::NotNullColumns(unsigned int table_oid) {
  auto it = not_null_.find(table_oid);
  if (it != not_null_.end()) return it->second;
  std::vector<bool> flags;
  std::string oid_text = std::to_string(table_oid);
  const char* values[1] = {oid_text.c_str()};
  ++commands_sent_;
  ResultPtr res(PQexecParams(conn_,
                             "SELECT attnum, attnotnull FROM pg_attribute "
                             "WHERE attrelid = $1::oid AND attnum > 0",
                             1, nullptr, values, nullptr, nullptr, 0));
  if (res && PQresultStatus(res.get()) == PGRES_TUPLES_OK) {
    for (int r = 0; r < PQntuples(res.get()); ++r) {
      int attnum = std::atoi(PQgetvalue(res.get(), r, 0));
      if (attnum <= 0 || attnum > 1600) continue;
      if (flags.size() <= static_cast<std::size_t>(attnum)) flags.resize(attnum + 1, false);
      flags[attnum] = PQgetvalue(res.get(), r, 1)[0] == 't';
    }
  }
  return not_null_.emplace(table_oid, std::move(flags)).first->second;
}

std::shared_ptr<Session::RoutineInfo> Session::LookupRoutine(std::string_view name) {
  std::string key = AsciiLower(name);
  auto it = routines_.find(key);
  if (it != routines_.end()) return it->second;
  const char* values[1] = {key.c_str()};
  ++commands_sent_;
  ResultPtr res(PQexecParams(conn_,
                             "SELECT p.oid::regproc::text, p.prokind FROM pg_proc p "
                             "WHERE p.oid = to_regproc($1)",
                             1, nullptr, values, nullptr, nullptr, 0));
  if (!res || PQresultStatus(res.get()) != PGRES_TUPLES_OK) {
    FailFromResult(res.get());
    return nullptr;
  }
  if (PQntuples(res.get()) != 1) {
    Fail(kErrNoSuchProcedure, "no single stored routine is named " + std::string(name));
    return nullptr;
  }
  auto info = std::make_shared<RoutineInfo>();
  info->call_name = PQgetvalue(res.get(), 0, 0);
  info->is_procedure = PQgetvalue(res.get(), 0, 1)[0] == 'p';
  routines_[key] = info;
  return info;
}

DbResult Session::CallProcedure(std::string_view name, std::vector<ProcParam>& params) {
  if (conn_ == nullptr) return DbResult::kNotOpen;
  if (IsLost()) return Fail(kErrNotConnected, "not connected to the database server");
  ClearError();
  if (!IsRoutineName(name)) {
    return Fail(kErrNoSuchProcedure, "not a stored routine name: " + std::string(name));
  }
  std::shared_ptr<RoutineInfo> info = LookupRoutine(name);
  if (!info) return DbResult::kError;

  // In and in-out values travel as parameters; a procedure also takes a
  // NULL in the place of each out parameter.
  std::string sql = info->is_procedure ? "CALL " : "SELECT * FROM ";
  sql += info->call_name;
  sql += '(';
  std::vector<const char*> values;
  bool first = true;
  for (const ProcParam& p : params) {
    if (p.dir == ParamDir::kReturn) continue;
    if (p.dir == ParamDir::kOut && !info->is_procedure) continue;
    if (!first) sql += ", ";
    first = false;
    if (p.dir == ParamDir::kOut) {
      sql += "NULL";
      continue;
    }
    bool null = !p.value.has_value() || p.value->empty();
    values.push_back(null ? nullptr : p.value->c_str());
    sql += '$';
    sql += std::to_string(values.size());
  }
  sql += ')';

  // Like a statement: the savepoint commands in the same round trip, and a
  // call text run again prepared.
  PGresult* raw = nullptr;
  bool named = false;
  DbResult r = RunStatement(sql, values, true, &raw, &named);
  if (r != DbResult::kOk) return r;
  ResultPtr res(raw);
  ExecStatusType st = res ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
  if (named && st == PGRES_FATAL_ERROR && IsStalePrepared(res.get())) {
    // Prepared before the routine changed (its result columns): undo the
    // attempt and run the text unprepared.
    ForgetPrepared(sql);
    res.reset();
    AfterStatement(false);
    r = RunStatement(sql, values, false, &raw, &named);
    if (r != DbResult::kOk) return r;
    res.reset(raw);
    st = res ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
  }
  if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
    FailFromResult(res.get());
    const char* state = res ? PQresultErrorField(res.get(), PG_DIAG_SQLSTATE) : nullptr;
    if (state != nullptr && std::strcmp(state, "42883") == 0) error_number_ = kErrWrongArguments;
    if (!IsLost()) routines_.erase(AsciiLower(name));
    AfterStatement(false);
    return DbResult::kError;
  }
  AfterStatement(true);

  // Results by column name; what has no column of its name takes the next
  // unclaimed column in order, a lone return value the only column.
  const PGresult* rs = res.get();
  int ncols = st == PGRES_TUPLES_OK ? PQnfields(rs) : 0;
  bool have_row = st == PGRES_TUPLES_OK && PQntuples(rs) > 0;
  std::vector<bool> claimed(static_cast<std::size_t>(std::max(ncols, 0)), false);
  std::vector<int> column_of(params.size(), -1);
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (params[i].dir == ParamDir::kIn) continue;
    for (int c = 0; c < ncols; ++c) {
      if (!claimed[c] && EqualsNoCase(PQfname(rs, c), params[i].name)) {
        column_of[i] = c;
        claimed[c] = true;
        break;
      }
    }
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (params[i].dir == ParamDir::kIn || column_of[i] >= 0) continue;
    for (int c = 0; c < ncols; ++c) {
      if (!claimed[c]) {
        column_of[i] = c;
        claimed[c] = true;
        break;
      }
    }
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (params[i].dir == ParamDir::kIn) continue;
    int c = column_of[i];
    if (c < 0 || !have_row || PQgetisnull(rs, 0, c)) {
      params[i].value.reset();
      continue;
    }
    std::string_view v(PQgetvalue(rs, 0, c), static_cast<std::size_t>(PQgetlength(rs, 0, c)));
    Oid t = PQftype(rs, c);
    if (t == kOidDate || t == kOidTimestamp || t == kOidTimestamptz) {
      params[i].value = ToSystemDateTime(v);
    } else if (t == kOidBool) {
      params[i].value = BooleanText(v);
    } else {
      params[i].value = std::string(v);
    }
  }
  return DbResult::kOk;
}

// --------------------------------------------------------------- Statement

Statement::Statement(Session& session) : session_(session) {}

Statement::~Statement() { Close(); }

void Statement::Close() {
  result_.reset();
  next_row_ = 0;
}

DbResult Statement::Prepare(std::string_view sql) {
  Close();
  is_query_ = false;
  rows_affected_ = 0;
  columns_.clear();
  convert_kind_.clear();
  text_ = RewriteMarkers(sql, markers_);
  values_.assign(markers_.size(), std::nullopt);
  return session_.IsOpen() ? DbResult::kOk : DbResult::kNotOpen;
}

DbResult Statement::BindByPos(std::size_t pos, std::string_view value) {
  if (pos == 0 || pos > values_.size()) {
    return session_.Fail(kErrOther, "no bind marker at position " + std::to_string(pos));
  }
  if (value.empty()) {
    values_[pos - 1].reset();
  } else {
    values_[pos - 1] = std::string(value);
  }
  return DbResult::kOk;
}

DbResult Statement::BindNull(std::size_t pos) { return BindByPos(pos, std::string_view()); }

DbResult Statement::BindByName(std::string_view name, std::string_view value) {
  std::string key = AsciiLower(name.substr(0, 1) == ":" ? name.substr(1) : name);
  auto it = std::find(markers_.begin(), markers_.end(), key);
  if (it == markers_.end()) return session_.Fail(kErrOther, "no bind marker :" + key);
  return BindByPos(static_cast<std::size_t>(it - markers_.begin()) + 1, value);
}

DbResult Statement::Execute() {
  Close();
  is_query_ = false;
  rows_affected_ = 0;
  columns_.clear();
  convert_kind_.clear();
  std::vector<const char*> values;
  values.reserve(values_.size());
  for (const Value& v : values_) values.push_back(v ? v->c_str() : nullptr);
  PGresult* res = nullptr;
  bool named = false;
  DbResult r = session_.RunStatement(text_, values, true, &res, &named);
  if (r != DbResult::kOk) return r;
  ExecStatusType st = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
  if (named && st == PGRES_FATAL_ERROR && IsStalePrepared(res)) {
    // The prepared statement no longer fits the tables (their columns
    // changed) or is gone: undo the attempt and run the text unprepared.
    session_.ForgetPrepared(text_);
    PQclear(res);
    session_.AfterStatement(false);
    r = session_.RunStatement(text_, values, false, &res, &named);
    if (r != DbResult::kOk) return r;
    st = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
  }
  if (st == PGRES_TUPLES_OK) {
    result_.reset(res, ResultDeleter());
    is_query_ = true;
    session_.AfterStatement(true, session_.InTransaction() && IsPlainRead(text_));
    Describe();
    return DbResult::kOk;
  }
  if (st == PGRES_COMMAND_OK) {
    const char* n = PQcmdTuples(res);
    rows_affected_ = (n && *n) ? std::strtoull(n, nullptr, 10) : 0;
    PQclear(res);
    session_.AfterStatement(true);
    return DbResult::kOk;
  }
  session_.FailFromResult(res);
  PQclear(res);
  session_.AfterStatement(false);
  return DbResult::kError;
}

void Statement::Describe() {
  const PGresult* result = result_.get();
  const int n = PQnfields(result);
  columns_.resize(static_cast<std::size_t>(n));
  convert_kind_.assign(static_cast<std::size_t>(n), kConvertNone);
  for (int c = 0; c < n; ++c) {
    ColumnInfo& col = columns_[c];
    col.name = PQfname(result, c);
    const Oid type = PQftype(result, c);
    const int mod = PQfmod(result, c);
    switch (type) {
      case kOidInt2:
        col.type = ColumnType::kInteger;
        col.precision = 5;
        break;
      case kOidInt4:
      case kOidOid:
        col.type = ColumnType::kInteger;
        col.precision = 10;
        break;
      case kOidInt8:
        col.type = ColumnType::kInteger;
        col.precision = 19;
        break;
      case kOidNumeric:
        col.type = ColumnType::kNumber;
        if (mod < 4) {
          col.precision = 0;
          col.scale = kScaleUnspecified;
        } else {
          col.precision = static_cast<std::uint16_t>(((mod - 4) >> 16) & 0xffff);
          col.scale = static_cast<std::int16_t>((((mod - 4) & 0x7ff) ^ 1024) - 1024);
        }
        break;
      case kOidFloat4:
        col.type = ColumnType::kFloat;
        break;
      case kOidFloat8:
        col.type = ColumnType::kDouble;
        break;
      case kOidBpchar:
        col.type = ColumnType::kChar;
        col.size = mod >= 4 ? static_cast<std::uint32_t>(mod - 4) : kDefaultTextSize;
        break;
      case kOidChar:
        col.type = ColumnType::kChar;
        col.size = 1;
        break;
      case kOidVarchar:
        col.type = ColumnType::kVarChar;
        col.size = mod >= 4 ? static_cast<std::uint32_t>(mod - 4) : kDefaultTextSize;
        break;
      case kOidName:
        col.type = ColumnType::kVarChar;
        col.size = 63;
        break;
      case kOidText:
      case kOidUnknown:
        col.type = ColumnType::kVarChar;
        col.size = kDefaultTextSize;
        break;
      case kOidDate:
        col.type = ColumnType::kDateTime;
        col.size = 19;
        convert_kind_[c] = kConvertDate;
        break;
      case kOidTimestamp:
      case kOidTimestamptz:
        col.type = ColumnType::kDateTime;
        col.size = 19;
        convert_kind_[c] = kConvertDateTime;
        break;
      case kOidBool:
        col.type = ColumnType::kBoolean;
        col.size = 1;
        convert_kind_[c] = kConvertBoolean;
        break;
      default:
        // Values of any other type arrive in the server's text form.
        col.type = ColumnType::kOther;
        break;
    }
    const Oid table = PQftable(result, c);
    const int attnum = PQftablecol(result, c);
    if (table != InvalidOid && attnum > 0) {
      const std::vector<bool>& flags = session_.NotNullColumns(table);
      if (static_cast<std::size_t>(attnum) < flags.size() && flags[attnum]) col.nullable = false;
    }
  }
}

void Statement::ConvertValues(RowBatch& batch) const {
  batch.convert_.assign(convert_kind_.begin(), convert_kind_.end());
  const std::size_t cells = batch.rows_ * batch.columns_;
  batch.offset_.assign(cells, 0);
  batch.length_.assign(cells, 0);
  for (std::size_t r = 0; r < batch.rows_; ++r) {
    for (std::size_t c = 0; c < batch.columns_; ++c) {
      if (convert_kind_[c] == kConvertNone || batch.is_null(r, c)) continue;
      const int row = batch.first_ + static_cast<int>(r), col = static_cast<int>(c);
      std::string_view text(PQgetvalue(batch.res_.get(), row, col),
                            static_cast<std::size_t>(PQgetlength(batch.res_.get(), row, col)));
      const std::size_t k = r * batch.columns_ + c;
      batch.offset_[k] = static_cast<std::uint32_t>(batch.data_.size());
      if (convert_kind_[c] == kConvertBoolean) {
        batch.data_ += BooleanText(text);
      } else {
        batch.data_ += ToSystemDateTime(text);
      }
      batch.length_[k] = static_cast<std::uint32_t>(batch.data_.size() - batch.offset_[k]);
    }
  }
}

DbResult Statement::Fetch(std::size_t max_rows, RowBatch& batch) {
  batch.Reset(columns_.size());
  if (!result_) return DbResult::kNoData;
  if (max_rows == 0) max_rows = 1;
  const int total = PQntuples(result_.get());
  const std::size_t left = next_row_ < total ? static_cast<std::size_t>(total - next_row_) : 0;
  const std::size_t taken = std::min(max_rows, left);
  // The batch shares the result: its rows stay valid after the statement
  // has moved on or closed.
  batch.res_ = result_;
  batch.first_ = next_row_;
  batch.rows_ = taken;
  if (std::any_of(convert_kind_.begin(), convert_kind_.end(), [](std::uint8_t k) { return k != kConvertNone; })) {
    ConvertValues(batch);
  }
  next_row_ += static_cast<int>(taken);
  if (taken < max_rows) {
    Close();
    return DbResult::kNoData;
  }
  return DbResult::kOk;
}

}  // namespace qzdb
