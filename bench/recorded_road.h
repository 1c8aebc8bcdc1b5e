// The floor of a road's own statements, as the database received them: one
// run of the road is recorded from the cluster's statement log (every
// statement of the run logged, log_statement = 'all', set by the cluster's
// administrator for the run and reset after it, as bench/road_shape.sh
// does), and every later replay sends those statements, with the values
// they were sent with, over libpq in the same transactions and in the order
// the transactions ended.
//
// A replay runs on rows of its own: each value equal to a key of the
// replay's substitutions (the recorded instance's id) is sent as the
// key's value (a fresh instance made alike). Named statements are prepared
// once, as the adapter prepares them; unnamed ones are sent with their
// values each time, simple ones as text. The adapter's savepoints and their
// releases are left out: they are the adapter's way of keeping a
// transaction alive after a failed statement, not the road's statements.
//
// So the ratio of a road's figure to this floor is the share that the
// daemons add above the very statements and commits the road sends; the
// shape's replay on a scratch table (RoadStatements) sends one-row reads
// and updates by key in their place, which cost the database less than the
// road's inserts, procedure calls and reads of wide rows.
//
// Needs QZ_TEST_PGROOT (the private cluster of scripts/pgcluster.sh, whose
// postgres.log has the statement log; scripts/bench.sh sets it).
#pragma once

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qzbench {

class RecordedRoad {
 public:
  RecordedRoad() = default;
  RecordedRoad(const RecordedRoad&) = delete;
  RecordedRoad& operator=(const RecordedRoad&) = delete;
  ~RecordedRoad();

  // Runs `road` once with the cluster's statement log on and keeps the
  // statements of the adapter's database sessions (application name
  // "qzoraexe"), so neither the program's own libpq connections nor the
  // administrator's are taken. `road` returns false when it failed. The
  // recording's shape (NsMw words, RoadStatements) must have the words of
  // `shape`, in any order of the sessions, so that a stray session or a
  // road that took another way is not taken for the road. False with the
  // reason otherwise.
  bool Record(const std::function<bool()>& road, const std::string& shape, std::string* why);

  // One replay with values equal to a key of `subst` replaced by its value;
  // its seconds, or a negative number with the reason in *why when a
  // statement failed.
  double Run(const std::map<std::string, std::string>& subst, std::string* why);

 private:
  struct Statement {
    enum Kind { kSimple, kUnnamed, kNamed } kind = kSimple;
    std::string text;
    std::vector<std::optional<std::string>> values;
    int prepared = -1;  // index of its prepared statement (kNamed)
  };
  struct Xact {
    bool block = false;  // BEGIN ... COMMIT; else one statement on its own
    std::vector<Statement> statements;
  };

  // The transactions of a statement log's text (postgres.log from a mark,
  // line prefix "%m [%p] "), in the order they ended, of the sessions of
  // `keep` only, and the shape of each session in the order the sessions
  // first appear. False with the reason when the log holds an error or a
  // rollback of a kept session or a transaction that did not end.
  static bool Parse(const std::string& log, const std::vector<int>& keep, std::vector<Xact>* xacts,
                    std::string* shape, std::string* why);

  std::vector<Xact> xacts_;
  std::vector<std::string> prepared_;  // texts of the named statements
  std::vector<std::string> names_;     // their names on pq_, made once outside the timed replays
  std::string shape_;
  PGconn* pq_ = nullptr;
};

class Comparison;

// An instance id for a recorded road or a replay of it: ids from 900,000,000
// up, far above those the benchmarks give their own instances, so that no
// other value of the road's statements equals one.
long RecordedInstanceId();

// The road recorded (RecordedRoad::Record): true, or false with the run
// skipped for the reason.
bool RecordOrSkip(benchmark::State& state, RecordedRoad& road, const std::function<bool()>& run,
                  const std::string& shape);

// One replay of the recorded road (RecordedRoad::Run with `subst`) added to
// the comparison as the road's statements (AddRoad): true, or false with
// the run skipped when a statement failed.
bool AddRecordedOrSkip(Comparison& cmp, benchmark::State& state, RecordedRoad& road,
                       const std::map<std::string, std::string>& subst);

}  // namespace qzbench
