/*
 * Turns one run of a database road into a libpq baseline: the server's own statement log of that
 * run is read back, cut into transactions and replayed on a single connection. Record comes first;
 * it runs the caller's function with the log on, parses what the log gained, checks its shape
 * against the expected one and prepares the named statements. Run then replays the stored
 * transactions and returns the seconds they took. A replay executes the recorded writes again, so
 * callers pass replacements for values that can't be used twice. The two functions at the end turn
 * a failure into a skipped benchmark.
 */
#include "recorded_road.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "harness.h"
#include "pg_admin.h"

namespace qzbench {

namespace {

// Changes only A to Z, whatever the locale is, which is enough for SQL keywords.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

// The first word of a statement, in lower case, past blanks and brackets.
std::string FirstWord(const std::string& text) {
  std::size_t b = text.find_first_not_of(" \t\r\n(");
  if (b == std::string::npos) return "";
  std::size_t e = b;
  // A semicolon or bracket ends the word as a blank does, so "COMMIT;" gives "commit" and "(select
  // 1)" gives "select".
  while (e < text.size() && text[e] != ' ' && text[e] != '\t' && text[e] != '\n' && text[e] != ';' && text[e] != '(')
    ++e;
  return Lower(text.substr(b, e - b));
}

// Goes by the first word alone. The answer feeds the read and write counts of the shape and has no
// effect on the replay.
bool IsRead(const std::string& word) {
  return word == "select" || word == "with" || word == "show" || word == "fetch";
}

// "$1 = 'a''b', $2 = NULL" -> {"a'b", null}; false when it is not of that form.
bool ParseValues(const std::string& text, std::vector<std::optional<std::string>>* values) {
  // Traced on the example above: " = " is found at 2, so i moves to 5, the opening quote. The
  // doubled quote at 7 and 8 adds one quote, the quote at 10 closes the value, and ", " leads to
  // "$2" at 13. An empty text gives an empty list and true.
  std::size_t i = 0;
  values->clear();
  while (i < text.size()) {
    if (text[i] != '$') return false;
    const std::size_t eq = text.find(" = ", i);
    if (eq == std::string::npos) return false;
    i = eq + 3;
    // Only a bare NULL is an SQL null; the text 'NULL' arrives in quotes and takes the other
    // branch.
    if (text.compare(i, 4, "NULL") == 0) {
      values->emplace_back(std::nullopt);
      i += 4;
    } else if (i < text.size() && text[i] == '\'') {
      std::string v;
      ++i;
      for (;;) {
        // The text ended inside a quoted value, so it is refused and not taken as a shorter value.
        if (i >= text.size()) return false;
        if (text[i] == '\'') {
          if (i + 1 < text.size() && text[i + 1] == '\'') {
            v += '\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        v += text[i++];
      }
      values->emplace_back(std::move(v));
    } else {
      return false;
    }
    if (i == text.size()) break;
    if (text.compare(i, 2, ", ") != 0) return false;
    i += 2;
  }
  return true;
}

// One entry of the log: the session, its level ("LOG", "DETAIL", ...) and
// its message with the lines that continue it.
struct Entry {
  // Process id of the server session that wrote the entry; Parse groups the statements by it.
  int pid = 0;
  std::string level;
  std::string message;
};

// "2026-12-30 01:04:15.711 UTC [4566] LOG:  message"
bool ParseHead(const std::string& line, Entry* e) {
  // A date, a time with milliseconds and the blanks after them fill 24 characters. The length is
  // tested first because the fixed positions are read right after it.
  if (line.size() < 24 || line[4] != '-' || line[7] != '-' || line[10] != ' ') return false;
  const std::size_t open = line.find(" [");
  if (open == std::string::npos) return false;
  const std::size_t close = line.find("] ", open);
  if (close == std::string::npos) return false;
  const std::size_t colon = line.find(":  ", close);
  if (colon == std::string::npos) return false;
  e->pid = std::atoi(line.c_str() + open + 2);
  e->level = line.substr(close + 2, colon - close - 2);
  e->message = line.substr(colon + 3);
  // atoi gives 0 when no number follows the bracket, so such a line counts as a continuation and
  // not as a new entry.
  return e->pid > 0;
}

// True when both shapes have the same words, in whatever order: the
// sessions of a road may first appear in either order.
bool SameWords(const std::string& a, const std::string& b) {
  auto words = [](const std::string& s) {
    std::vector<std::string> w;
    std::size_t at = 0;
    while (at < s.size()) {
      std::size_t end = s.find(' ', at);
      if (end == std::string::npos) end = s.size();
      if (end > at) w.push_back(s.substr(at, end - at));
      at = end + 1;
    }
    // Sorting keeps duplicates: "1s0w 2s1w" equals "2s1w 1s0w", but "1s0w 1s0w" does not equal
    // "1s0w".
    std::sort(w.begin(), w.end());
    return w;
  };
  return words(a) == words(b);
}

}  // namespace

RecordedRoad::~RecordedRoad() {
  if (pq_ != nullptr) PQfinish(pq_);
}

// Works in two passes: lines become entries, then the entries of the sessions in keep become
// transactions. Transactions are appended to xacts in the order they end, across sessions, while
// the shape lists them session by session. It does not clear xacts, so the caller has to. On
// false, why says what was refused and the output may be partly filled.
bool RecordedRoad::Parse(const std::string& log, const std::vector<int>& keep, std::vector<Xact>* xacts,
                         std::string* shape, std::string* why) {
  std::vector<Entry> entries;
  std::size_t at = 0;
  while (at < log.size()) {
    std::size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    at = end + 1;
    Entry e;
    if (ParseHead(line, &e)) {
      entries.push_back(std::move(e));
    } else if (!entries.empty()) {
      // A statement with line breaks fills several log lines; those without a head belong to the
      // entry before. Lines ahead of the first head are dropped.
      entries.back().message += "\n" + line;
    }
  }
  auto kept = [&](int pid) { return std::find(keep.begin(), keep.end(), pid) != keep.end(); };
  // State of one server session while its entries go by: whether a block is open, what the block
  // holds so far, and the words of its finished transactions.
  struct Session {
    bool open = false;
    Xact xact;
    std::string shape;
  };
  std::map<int, Session> sessions;
  // Sessions in order of first appearance; the map sorts by process id, which says nothing about
  // the road.
  std::vector<int> order;
  // Makes one word of a transaction, with a blank in front: one select and two updates give "
  // 1s2w".
  auto word = [](const Xact& x) {
    int s = 0, m = 0;
    for (const Statement& st : x.statements) (IsRead(FirstWord(st.text)) ? s : m)++;
    return " " + std::to_string(s) + "s" + std::to_string(m) + "w";
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (!kept(e.pid)) continue;
    // A road with an error can't serve as a baseline: its replay would fail as well or do other
    // work.
    if (e.level == "ERROR" || e.level == "FATAL") {
      *why = "session " + std::to_string(e.pid) + " failed in the recorded road: " + e.message;
      return false;
    }
    if (e.level != "LOG") continue;
    Statement st;
    if (e.message.rfind("statement: ", 0) == 0) {
      st.kind = Statement::kSimple;
      st.text = e.message.substr(11);
    } else if (e.message.rfind("execute ", 0) == 0) {
      const std::size_t colon = e.message.find(": ");
      if (colon == std::string::npos) continue;
      const std::string name = e.message.substr(8, colon - 8);
      st.kind = name == "<unnamed>" ? Statement::kUnnamed : Statement::kNamed;
      st.text = e.message.substr(colon + 2);
      // The values of an execute stand in the DETAIL entry right after it, from the same session.
      // Without one the statement keeps an empty list. The loop meets that entry again and drops
      // it, as its level is not LOG.
      if (i + 1 < entries.size() && entries[i + 1].pid == e.pid && entries[i + 1].level == "DETAIL" &&
          entries[i + 1].message.rfind("parameters: ", 0) == 0) {
        if (!ParseValues(entries[i + 1].message.substr(12), &st.values)) {
          *why = "cannot read the values of a recorded statement: " + entries[i + 1].message;
          return false;
        }
      }
    } else {
      continue;  // the server's own lines (a reload, a checkpoint)
    }
    auto [it, fresh] = sessions.try_emplace(e.pid);
    if (fresh) order.push_back(e.pid);
    Session& s = it->second;
    const std::string w = FirstWord(st.text);
    if (w == "begin" || w == "start") {
      s.open = true;
      s.xact = Xact{true, {}};
      continue;
    }
    // Savepoints are left out of the shape and the replay. Since any rollback is refused below,
    // they can't change what the transaction did.
    if (w == "savepoint" || w == "release") continue;
    if (w == "commit" || w == "end") {
      if (s.open) {
        s.shape += word(s.xact);
        xacts->push_back(std::move(s.xact));
      }
      s.open = false;
      continue;
    }
    if (w == "rollback") {  // a savepoint's undo follows a failure, refused above
      *why = "session " + std::to_string(e.pid) + " rolled back in the recorded road";
      return false;
    }
    if (s.open) {
      s.xact.statements.push_back(std::move(st));
    } else {
      // A statement outside a block is its own transaction. It is marked as no block, so the
      // replay sends no begin or commit around it.
      Xact x{false, {}};
      x.statements.push_back(std::move(st));
      s.shape += word(x);
      xacts->push_back(std::move(x));
    }
  }
  shape->clear();
  for (int pid : order) {
    if (sessions[pid].open) {
      *why = "session " + std::to_string(pid) + " left a transaction open in the recorded road";
      return false;
    }
    *shape += sessions[pid].shape;
  }
  // Each word brought its own blank, so the first one is cut off.
  if (!shape->empty()) shape->erase(0, 1);
  return true;
}

// Runs the road up to three times until its shape matches, then opens the replay connection and
// prepares the named statements. Only a different shape leads to another attempt; a failed road or
// an unreadable log ends the recording at once. The road's sessions must still be connected when
// it returns, because they are looked up afterwards.
bool RecordedRoad::Record(const std::function<bool()>& road, const std::string& shape, std::string* why) {
  const char* root = std::getenv("QZ_TEST_PGROOT");
  if (root == nullptr || *root == '\0') {
    *why = "QZ_TEST_PGROOT (the cluster's directory with its postgres.log) is not set";
    return false;
  }
  char real[4096];
  const std::string logPath = std::string(realpath(root, real) != nullptr ? real : root) + "/postgres.log";
  PGconn* admin = PQconnectdb(PgAdminDsn().c_str());
  PQsetNoticeProcessor(admin, [](void*, const char*) {}, nullptr);
  if (PQstatus(admin) != CONNECTION_OK) {
    *why = "cannot connect as the administrator: " + std::string(PQerrorMessage(admin));
    PQfinish(admin);
    return false;
  }
  // The statement log is on only while `logging`; it is turned off however
  // the recording ends.
  struct Admin {
    PGconn* pq;
    bool logging = false;
    bool Log(bool on) {
      const bool ok =
          PqOk(PQexec(pq, on ? "alter system set log_statement = 'all'" : "alter system reset log_statement")) &&
          PqOk(PQexec(pq, "select pg_reload_conf()"));
      // Set even if a command failed, so a switch-on that got only halfway is still undone by the
      // destructor.
      logging = on;
      return ok;
    }
    ~Admin() {
      if (logging) Log(false);
      PQfinish(pq);
    }
  } guard{admin};
  auto failed = [&](const std::string& what) {
    *why = what + ": " + PQerrorMessage(admin);
    return false;
  };
  // A run that took another way (a block of ids reserved, a stray session
  // of another program) is run again, at most three times in all.
  for (int attempt = 0;; ++attempt) {
    // The size is taken before the log is turned on, so the road's first statement lies behind
    // this offset.
    const std::string from = PqValue(admin, "select (pg_stat_file($1)).size", {logPath.c_str()});
    if (from.empty()) return failed("cannot read the size of " + logPath);
    if (!guard.Log(true)) return failed("cannot turn the statement log on");
    // The sessions take the setting at their next statement once the server
    // has passed the reload on; a short wait lets it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const bool ran = road();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The adapter's sessions are the road's: those of the program's own
    // libpq connections and of the administrator are left out.
    std::vector<int> keep;
    PGresult* res = PQexec(admin, "select pid from pg_stat_activity where application_name = 'qzoraexe'");
    const bool listed = PQresultStatus(res) == PGRES_TUPLES_OK;
    for (int r = 0; listed && r < PQntuples(res); ++r) keep.push_back(std::atoi(PQgetvalue(res, r, 0)));
    PQclear(res);
    guard.Log(false);
    if (!listed) return failed("cannot list the adapter's sessions");
    if (!ran) {
      *why = "the recorded run of the road failed";
      return false;
    }
    const std::string to = PqValue(admin, "select (pg_stat_file($1)).size", {logPath.c_str()});
    if (to.empty()) return failed("cannot read the size of " + logPath);
    const long long a = std::atoll(from.c_str()), b = std::atoll(to.c_str());
    std::string log;
    // Only the part added since the first size is read. If the file did not grow, the log stays
    // empty and so does the shape.
    if (b > a) {
      const std::string off = std::to_string(a), len = std::to_string(b - a);
      log = PqValue(admin, "select pg_read_file($1, $2::bigint, $3::bigint)", {logPath.c_str(), off.c_str(), len.c_str()});
      if (log.empty()) return failed("cannot read " + logPath);
    }
    // Parse appends, so the transactions of a rejected attempt have to go first.
    xacts_.clear();
    if (!Parse(log, keep, &xacts_, &shape_, why)) return false;
    if (SameWords(shape_, shape)) break;
    if (attempt == 2) {
      *why = "the recorded road's shape \"" + shape_ + "\" is not the road's \"" + shape + "\"";
      return false;
    }
  }
  pq_ = PqConnect();
  if (PQstatus(pq_) != CONNECTION_OK) {
    *why = "cannot connect with libpq: " + std::string(PQerrorMessage(pq_));
    return false;
  }
  prepared_.clear();
  names_.clear();
  for (Xact& x : xacts_) {
    for (Statement& st : x.statements) {
      if (st.kind != Statement::kNamed) continue;
      std::size_t k = 0;
      while (k < prepared_.size() && prepared_[k] != st.text) ++k;
      // Each distinct text is prepared once, outside the timed run. prepared_ and names_ grow
      // together, so the index k stored in the statement finds the server-side name: the first
      // text becomes qzrec_0.
      if (k == prepared_.size()) {
        const std::string name = "qzrec_" + std::to_string(k);
        if (!PqOk(PQprepare(pq_, name.c_str(), st.text.c_str(), static_cast<int>(st.values.size()), nullptr))) {
          *why = "cannot prepare a recorded statement: " + std::string(PQerrorMessage(pq_));
          return false;
        }
        prepared_.push_back(st.text);
        names_.push_back(name);
      }
      st.prepared = static_cast<int>(k);
    }
  }
  return true;
}

// Replays all transactions one after another and returns the seconds, or -1 with the reason in
// why. Pass why empty, since its emptiness decides whether the commit message is written. subst
// replaces whole bound values only; a literal inside a statement's text stays as recorded.
double RecordedRoad::Run(const std::map<std::string, std::string>& subst, std::string* why) {
  if (pq_ == nullptr) {
    *why = "the road was not recorded";
    return -1;
  }
  // The values first, so that only the statements are timed.
  std::vector<std::vector<std::vector<const char*>>> values(xacts_.size());
  for (std::size_t x = 0; x < xacts_.size(); ++x) {
    for (const Statement& st : xacts_[x].statements) {
      std::vector<const char*> v;
      for (const auto& value : st.values) {
        if (!value) {
          v.push_back(nullptr);
          continue;
        }
        const auto it = subst.find(*value);
        // These pointers refer to strings in subst and xacts_, so neither may change until the
        // replay is over.
        v.push_back(it != subst.end() ? it->second.c_str() : value->c_str());
      }
      values[x].push_back(std::move(v));
    }
  }
  const auto t0 = Clock::now();
  for (std::size_t x = 0; x < xacts_.size(); ++x) {
    const Xact& xact = xacts_[x];
    bool ok = !xact.block || PqOk(PQexec(pq_, "begin"));
    for (std::size_t i = 0; ok && i < xact.statements.size(); ++i) {
      const Statement& st = xact.statements[i];
      const std::vector<const char*>& v = values[x][i];
      const int n = static_cast<int>(v.size());
      if (st.kind == Statement::kSimple) {
        ok = PqOk(PQexec(pq_, st.text.c_str()));
      } else if (st.kind == Statement::kUnnamed) {
        ok = PqOk(PQexecParams(pq_, st.text.c_str(), n, nullptr, v.data(), nullptr, nullptr, 0));
      } else {
        ok = PqOk(PQexecPrepared(pq_, names_[st.prepared].c_str(), n, v.data(), nullptr, nullptr, 0));
      }
      if (!ok) *why = "a recorded statement failed over libpq: " + st.text.substr(0, 120) + ": " + PQerrorMessage(pq_);
    }
    if (ok && xact.block) ok = PqOk(PQexec(pq_, "commit"));
    if (!ok) {
      if (why->empty()) *why = std::string("a recorded commit failed: ") + PQerrorMessage(pq_);
      // Ends a block that failed halfway, so the connection can take another replay; outside a
      // block the server only warns.
      PqOk(PQexec(pq_, "rollback"));
      return -1;
    }
  }
  return Seconds(t0, Clock::now());
}

// Gives 900000000 on the first call, then one more each time. The count is per process and
// unguarded, so call it from one thread.
long RecordedInstanceId() {
  static long next = 900000000;
  return next++;
}

// On false the benchmark is already marked as skipped with the reason, and the caller should just
// return.
bool RecordOrSkip(benchmark::State& state, RecordedRoad& road, const std::function<bool()>& run,
                  const std::string& shape) {
  std::string why;
  if (road.Record(run, shape, &why)) return true;
  state.SkipWithError(("the road's statements: " + why).c_str());
  return false;
}

bool AddRecordedOrSkip(Comparison& cmp, benchmark::State& state, RecordedRoad& road,
                       const std::map<std::string, std::string>& subst) {
  std::string why;
  const double seconds = road.Run(subst, &why);
  // A real duration is never negative, so the sign alone tells failure; nothing is then added to
  // the comparison.
  if (seconds < 0) {
    state.SkipWithError(("the road's statements: " + why).c_str());
    return false;
  }
  cmp.AddRoad(seconds);
  return true;
}

}  // namespace qzbench
