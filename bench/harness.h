// What every benchmark program shares: the environment that scripts/bench.sh
// sets (QZ_TEST_PGDSN, QZ_BIN_DIR, QZ_BENCH_RESULTS), libpq at hand for the
// floors the system's paths are measured against, the program directory's
// files, and the comparison of a figure with its floor.
//
// A comparison times, in every iteration, the system's path (the figure)
// and the same work done directly (the floor, mostly libpq), one after the
// other against the same cluster; its ratio is figure time / floor time.
// Each comparison is kept as a result row: printed at the end of the
// program ("ratio <name>: ...") and, when QZ_BENCH_RESULTS names a folder,
// written to <folder>/<program>.tsv, from which `make bench` prints its
// summary table.
#pragma once

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace qzbench {

using Clock = std::chrono::steady_clock;

// ---- the program ------------------------------------------------------------------------

// Google Benchmark's options taken, and the program's name kept for its
// messages and its results file.
void Initialize(int* argc, char** argv);

// Runs the registered benchmarks, then prints and files the result rows.
void RunBenchmarks();

// Prints and files the result rows (RunBenchmarks does it; a program that
// prints a table of its own after the run calls it itself).
void ReportResults();

// A program's main() when it needs no set-up of its own.
#define QZ_BENCH_MAIN()                                              \
  int main(int argc, char** argv) {                                  \
    qzbench::Initialize(&argc, argv);                                \
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1; \
    qzbench::RunBenchmarks();                                        \
    benchmark::Shutdown();                                           \
    return 0;                                                        \
  }

// The program's name ("routing_bench").
const std::string& ProgramName();

// "<program>: <why>" on stderr.
void Complain(const std::string& why);

// True, with the benchmark skipped for that reason, when why is not empty
// (a benchmark's set-up failed).
bool Skip(benchmark::State& state, const std::string& why);

// QZ_TEST_PGDSN and QZ_BIN_DIR, nullptr when unset or empty.
const char* PgDsn();
const char* BinDir();

// True when both are set; otherwise false with the reason in *why.
bool HaveEnvironment(std::string* why);

// An identifier of this run: the prefix and the process id's last digits,
// `width` characters in all ("QZR0012345").
std::string RunId(const char* prefix, int width = 10);

// A loopback port nothing listens on at the moment.
std::uint16_t FreePort();

double Seconds(Clock::time_point from, Clock::time_point to);

// Seconds per call of f over n calls.
double SecondsPerOp(int n, const std::function<void()>& f);

// One search key of a filter: <KEY NAME="name" OPERATOR="op" VALUE="value"/>.
std::string FilterKey(const std::string& name, const std::string& op, const std::string& value);

// ---- libpq ------------------------------------------------------------------------------

// A connection of QZ_TEST_PGDSN with its notices silenced.
PGconn* PqConnect();

// True when the result is a completed command or a set of rows; the
// result is cleared.
bool PqOk(PGresult* res);

// One statement with text parameters; true when it succeeded.
bool PqRun(PGconn* pq, const char* sql, std::initializer_list<const char*> values);

// The one value of a statement with text parameters, read as text; "" when
// it failed or gave no single value.
std::string PqValue(PGconn* pq, const std::string& sql, std::initializer_list<const char*> values = {});

// One statement without parameters; false with the statement's beginning
// and the server's message in *why.
bool PqExec(PGconn* pq, const std::string& sql, std::string* why);

// The statement's rows with every value read as text, as a client reads
// them; the row count, -1 when the statement failed.
int PqReadAll(PGconn* pq, const std::string& sql);

// The next transaction id of the cluster: the difference over a piece of
// work counts the transactions it wrote.
long long PqXid(PGconn* pq);

// Every row of the tables whose column `column` holds `value`, deleted on a
// connection of its own (each table in turn, the rest after a failure);
// false when one of the deletions failed.
bool PqDeleteRows(const std::string& value, std::initializer_list<const char*> tables, const char* column = "svrid");

// ---- the program directory --------------------------------------------------------------

// The shipped files of QZ_BIN_DIR (paths below it: "dat/qzquery.dat")
// copied to the same paths below dir; false with the reason otherwise.
bool CopyShipped(const std::string& dir, std::initializer_list<const char*> files, std::string* why);

// Inserts `lines` (each ending in a newline) at the top of the first
// section [section] of the ini file at path, the section added at the end
// when there is none; false with the reason when the file cannot be read.
bool IniInsert(const std::string& path, const char* section, const std::string& lines, std::string* why);

// ---- daemons ----------------------------------------------------------------------------

// Starts a daemon that detaches itself: exe with args, its output appended
// to dir/serd.out, with the variables of env set in it; then waits until it
// listens on the loopback port. False with the reason otherwise.
bool StartDaemon(const std::string& dir, const std::string& exe, const std::vector<std::string>& args,
                 std::uint16_t port, std::string* why,
                 std::initializer_list<std::pair<const char*, const char*>> env = {});

// Starts a daemon that detaches itself and listens on no port (qzqueuex,
// qzschd): exe with args in dir, its output appended to dir/<out>; then
// waits up to 60 s for its PID file dir/<pidFile>. False with the reason
// otherwise.
bool StartDetached(const std::string& dir, const std::string& exe, const std::vector<std::string>& args,
                   const char* out, const char* pidFile, std::string* why);

// Ends the qzserd of the program directory dir (SIGKILL to the process of
// dir/qzserd.pid: its worker ends with its watchdog), reaps the children
// that ended and removes the directory.
void StopServerdAndRemove(const std::string& dir);

// Ends the daemon whose PID file dir/pidFile names its watchdog: its process
// group (watchdog and workers), then the file.
void KillDaemon(const std::string& dir, const char* pidFile);

// This server's row of table svr (type 'M', at 127.0.0.1 on the port; any
// other server of type 'M' removed), which qzserd reads when it starts.
bool PqWriteServerRow(const std::string& id, const char* name, std::uint16_t port, std::string* why);

// qzserd in the program directory dir as server id: the shipped query and
// object catalogues copied in, the server's row written (as above) and the
// daemon started on a free port (*port) with the variables of env set in
// it, waiting until it listens.
bool StartServerd(const std::string& dir, const std::string& id, std::uint16_t* port, std::string* why,
                  std::initializer_list<std::pair<const char*, const char*>> env = {});

// ---- results ----------------------------------------------------------------------------

// One row of the summary: a figure beside its floor (times per operation
// in `unit`), their ratio, and the goal the ratio must stay within (0: no
// goal; `note` tells what the ratio compares when it is not figure /
// floor).
//
// A row of an engine road also has the floor of the road's own statements
// (`road`, see RecordedRoad in recorded_road.h) and the figure's ratio to it; its goal is
// then judged on that ratio, the share the daemons add above the
// statements the road cannot do without.
struct Result {
  std::string name;
  double figure = 0;
  double floor = 0;
  double ratio = 0;
  double goal = 0;
  std::string unit = "us";
  std::string note;
  double road = 0;
  double roadRatio = 0;
};

// The floor of a road's own statements: the road's shape, its statements
// in its transactions as the database's statement log of one run of the
// road counts them (bench/road_shape.sh prints it), run over libpq on a
// scratch table of 100 rows of this program, each statement a one-row
// select or update by key (prepared), as bench/road_bound.sh runs it with
// pgbench. A shape is one word per transaction: NsMw = N selects, then M
// writes, then the commit ("4s3w 4s3w 1s0w").
class RoadStatements {
 public:
  explicit RoadStatements(const std::string& shape);
  RoadStatements(const RoadStatements&) = delete;
  RoadStatements& operator=(const RoadStatements&) = delete;
  // Drops the scratch table.
  ~RoadStatements();

  // The scratch table made (on a connection of its own, which the replay
  // uses); false with the reason otherwise (a malformed shape included).
  bool Prepare(std::string* why);

  // One replay of the shape; its seconds, or a negative number when a
  // statement failed.
  double Run();

  // What the shape holds, for a result row's note: "48 statements in 9
  // transactions, 8 writing".
  std::string Describe() const;
  int WritingTransactions() const;

 private:
  struct Xact {
    int selects = 0;
    int writes = 0;
  };
  std::vector<Xact> xacts_;
  bool malformed_ = false;
  std::string table_;
  PGconn* pq_ = nullptr;
  int key_ = 0;
};

// Keeps the row (a later row of the name replaces it).
void Record(const Result& result);

// The two sides of a comparison over the iterations of one benchmark run.
// Each iteration adds the figure's and the floor's seconds; the iteration's
// manual time is the figure's. Finish sets the counters "ratio" (and, if
// asked, "libpq_per_s", the floor's operations per second) and records the
// row. Of the runs of one name (Google Benchmark first tries short ones)
// the row of the run with the most iterations is kept, the median one when
// repetitions ran as many.
class Comparison {
 public:
  // The ratio goes to the counter `counter` ("ratio" unless named).
  explicit Comparison(benchmark::State& state, std::string counter = "ratio")
      : state_(state), counter_(std::move(counter)) {}

  void Add(double figureSec, double floorSec);
  void AddFigure(double seconds) { figureSec_ += seconds; }
  void AddFloor(double seconds) { floorSec_ += seconds; }
  // The seconds of one replay of the road's own statements (RecordedRoad,
  // recorded_road.h): Finish then also sets the counter "road_ratio" and
  // judges the goal on the figure's ratio to them.
  void AddRoad(double seconds) { roadSec_ += seconds; }
  // The seconds of one replay of the road's shape on a scratch table
  // (RoadStatements) beside the recorded statements (RecordedRoad): Finish
  // then sets the counter "shape_ratio" and names the figure's ratio to it
  // in the row's note.
  void AddShape(double seconds) { shapeSec_ += seconds; }

  double FigureSeconds() const { return figureSec_; }
  double FloorSeconds() const { return floorSec_; }

  // What Finish sets besides "ratio": kFloorRate the counter "libpq_per_s",
  // kItems the items processed (one per iteration).
  enum Extra : unsigned { kNone = 0, kFloorRate = 1, kItems = 2 };

  // False when there is nothing to compare (no iteration, a side at 0).
  bool Finish(const std::string& name, double goal = 0, unsigned extra = kNone, const std::string& note = "");

 private:
  benchmark::State& state_;
  std::string counter_;
  double figureSec_ = 0;
  double floorSec_ = 0;
  double roadSec_ = 0;
  double shapeSec_ = 0;
};

// The road's statements made ready for a benchmark run: true, or false
// with the run skipped for the reason.
bool PrepareRoadOrSkip(benchmark::State& state, RoadStatements& road);

// One replay of the road's shape added to the comparison (AddShape): true,
// or false with the run skipped when a statement failed.
bool AddShapeOrSkip(Comparison& cmp, benchmark::State& state, RoadStatements& road);

// Rows through the system's path beside the same finished statement read
// with libpq, one after the other in every iteration (wall time): `path`
// runs the system's side and returns its row count (-1: it failed, and the
// run ends with `failure`). Sets the counters "rows", "ratio",
// "libpq_per_s" and `rateCounter` (the path's operations per second) and
// records the comparison as `name`.
void CompareRowsWithLibpq(benchmark::State& state, const std::string& name, const std::string& sql,
                          const std::function<std::int64_t()>& path, const char* failure, const char* rateCounter);

// Sets the counters "engine_xacts" and "libpq_xacts", the write
// transactions per iteration of each side (differences of PqXid), and
// returns them as a note for the result row ("" without iterations).
std::string XactCounters(benchmark::State& state, long long engineXacts, long long pqXacts);

}  // namespace qzbench
