/*
 * Times a path of the system against the same work done directly and keeps one result per
 * comparison name. A benchmark feeds seconds into a Comparison; Finish turns the sums into a row
 * and hands it to Keep, and ReportResults later prints the median of the rows kept and files it if
 * a folder is set. Those rows and their order are process-wide and share one mutex. Around this
 * stand libpq helpers, the replay of a road's transactions on a scratch table, and functions that
 * start and end daemons. Initialize has to run before RunBenchmarks, and RoadStatements::Prepare
 * before Run.
 */
#include "harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

#include "listen_wait.h"

namespace qzbench {

namespace {

// Stays "bench" until Initialize puts the file name of argv[0] here; it names the .tsv file and
// opens the lines of Complain.
std::string g_program = "bench";

// The runs of one row's name with the most iterations so far.
struct Runs {
  // The highest iteration count seen for the name; rows holds just the results of runs that
  // reached it.
  std::int64_t iterations = 0;
  std::vector<Result> rows;
};

std::map<std::string, Runs>& Kept() {
  static std::map<std::string, Runs> kept;
  return kept;
}

// The names in order of first appearance, kept apart because the map sorts them alphabetically.
std::vector<std::string>& Order() {
  static std::vector<std::string> order;
  return order;
}

// Guards Kept() and Order(): benchmarks of several threads may finish at
// once.
std::mutex g_keptMutex;

// A higher iteration count discards the rows held, an equal one adds a repetition and a lower one
// is ignored. Runs of 1, 100, 100 and 100 iterations thus leave three rows, all measured over 100.
void Keep(const Result& row, std::int64_t iterations) {
  std::lock_guard<std::mutex> lock(g_keptMutex);
  auto [it, fresh] = Kept().try_emplace(row.name);
  if (fresh) Order().push_back(row.name);
  Runs& runs = it->second;
  if (iterations > runs.iterations) {
    runs.iterations = iterations;
    runs.rows.clear();
  }
  if (iterations == runs.iterations) runs.rows.push_back(row);
}

// The median row by the ratio its goal is judged on.
Result Median(std::vector<Result> rows) {
  auto judged = [](const Result& r) { return r.road > 0 ? r.roadRatio : r.ratio; };
  std::sort(rows.begin(), rows.end(), [&](const Result& a, const Result& b) { return judged(a) < judged(b); });
  // The lower middle for an even count: of four rows, index (4 - 1) / 2 = 1. The result is
  // therefore a row that was really measured, not a mean of two. The rows must not be empty, since
  // size() - 1 would wrap around; ReportResults checks that first.
  return rows[(rows.size() - 1) / 2];
}

// Six significant digits without trailing zeros: 1234.5678 gives "1234.57" and 2.0 gives "2".
std::string Number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

}  // namespace

void ReportResults() {
  std::lock_guard<std::mutex> lock(g_keptMutex);
  const char* folder = std::getenv("QZ_BENCH_RESULTS");
  std::ofstream file;
  // Appending keeps the rows that earlier runs left in the file. If the open fails, the stream is
  // in its fail state and the rows are just printed.
  if (folder != nullptr && *folder != '\0') file.open(std::string(folder) + "/" + g_program + ".tsv", std::ios::app);
  for (const std::string& name : Order()) {
    const Runs& runs = Kept()[name];
    if (runs.rows.empty()) continue;
    const Result r = Median(runs.rows);
    std::string parts;
    // The first part opens the bracket, later ones follow a semicolon, and the printf below closes
    // it: "ratio x: 1.50 (30.0 us beside 20.0 us; goal <= 2)". With no part there is no bracket at
    // all.
    auto add = [&parts](const std::string& part) { parts += (parts.empty() ? " (" : "; ") + part; };
    if (r.figure > 0 && r.floor > 0) {
      char times[96];
      std::snprintf(times, sizeof times, "%.1f %s beside %.1f %s", r.figure, r.unit.c_str(), r.floor, r.unit.c_str());
      add(times);
    }
    if (r.road > 0) {
      char road[96];
      std::snprintf(road, sizeof road, "the road's statements %.1f %s: %.2f", r.road, r.unit.c_str(), r.roadRatio);
      add(road);
    }
    if (!r.note.empty()) add(r.note);
    if (r.goal > 0) add("goal <= " + Number(r.goal) + (r.road > 0 ? " beside the road's statements" : ""));
    std::printf("ratio %s: %.2f%s\n", r.name.c_str(), r.ratio, parts.empty() ? "" : (parts + ")").c_str());
    if (file) {
      // The columns are told apart by position alone, so a new one belongs at the end, and a note
      // must hold no tab or newline.
      file << g_program << '/' << r.name << '\t' << Number(r.figure) << '\t' << Number(r.floor) << '\t' << r.unit
           << '\t' << Number(r.ratio) << '\t' << Number(r.goal) << '\t' << r.note << '\t' << Number(r.road)
           << '\t' << Number(r.roadRatio) << '\n';
    }
  }
  std::fflush(stdout);
}

void Initialize(int* argc, char** argv) {
  if (*argc > 0 && argv[0] != nullptr) g_program = std::filesystem::path(argv[0]).filename().string();
  benchmark::Initialize(argc, argv);
}

void RunBenchmarks() {
  benchmark::RunSpecifiedBenchmarks();
  ReportResults();
}

const std::string& ProgramName() { return g_program; }

void Complain(const std::string& why) { std::fprintf(stderr, "%s: %s\n", g_program.c_str(), why.c_str()); }

bool Skip(benchmark::State& state, const std::string& why) {
  if (why.empty()) return false;
  state.SkipWithError(why.c_str());
  return true;
}

const char* PgDsn() {
  const char* dsn = std::getenv("QZ_TEST_PGDSN");
  return dsn != nullptr && *dsn != '\0' ? dsn : nullptr;
}

const char* BinDir() {
  const char* bin = std::getenv("QZ_BIN_DIR");
  return bin != nullptr && *bin != '\0' ? bin : nullptr;
}

bool HaveEnvironment(std::string* why) {
  if (PgDsn() != nullptr && BinDir() != nullptr) return true;
  *why = "QZ_TEST_PGDSN and QZ_BIN_DIR must be set";
  return false;
}

// With prefix "QZR" and width 10, seven digits remain, limit becomes 10^7 and process 12345 gives
// "QZR0012345"; a longer process id loses its leading digits. The prefix must be shorter than
// width, because even a number width of 0 prints one digit.
std::string RunId(const char* prefix, int width) {
  std::string id = prefix;
  long limit = 1;
  for (int i = static_cast<int>(id.size()); i < width; ++i) limit *= 10;
  char digits[24];
  std::snprintf(digits, sizeof digits, "%0*ld", width - static_cast<int>(id.size()),
                static_cast<long>(getpid()) % limit);
  return id + digits;
}

// The port is left at 0 in the bind, which makes the kernel choose one; getsockname reads the
// choice back. The socket is closed again so that the daemon can bind the port itself.
std::uint16_t FreePort() {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The time includes the call through std::function, which counts when f is very short. n must be
// above 0.
double SecondsPerOp(int n, const std::function<void()>& f) {
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) f();
  return Seconds(start, Clock::now()) / n;
}

// The parts are joined as they are, so they must already be fit to stand in an XML attribute.
std::string FilterKey(const std::string& name, const std::string& op, const std::string& value) {
  return "<KEY NAME=\"" + name + "\" OPERATOR=\"" + op + "\" VALUE=\"" + value + "\"/>";
}

// The caller owns the connection and must end it with PQfinish even when connecting failed, which
// PQstatus tells. Without a DSN the empty string leaves libpq to its own defaults and environment
// variables.
PGconn* PqConnect() {
  PGconn* pq = PQconnectdb(PgDsn() != nullptr ? PgDsn() : "");
  PQsetNoticeProcessor(pq, [](void*, const char*) {}, nullptr);
  return pq;
}

// An SQL null also comes back as "", so the caller cannot tell it from a failure. The value is
// copied into out before PQclear frees the memory it lies in.
std::string PqValue(PGconn* pq, const std::string& sql, std::initializer_list<const char*> values) {
  std::vector<const char*> v(values);
  PGresult* res = PQexecParams(pq, sql.c_str(), static_cast<int>(v.size()), nullptr, v.data(), nullptr, nullptr, 0);
  std::string out;
  if (PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1 && PQnfields(res) >= 1) out = PQgetvalue(res, 0, 0);
  PQclear(res);
  return out;
}

// Takes ownership of the result, so a call can be wrapped around PQexec directly. A null result is
// fine too: libpq reports it as a fatal error and PQclear ignores it.
bool PqOk(PGresult* res) {
  const ExecStatusType st = PQresultStatus(res);
  const bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
  PQclear(res);
  return ok;
}

bool PqRun(PGconn* pq, const char* sql, std::initializer_list<const char*> values) {
  return PqOk(PQexecParams(pq, sql, static_cast<int>(values.size()), nullptr, std::data(values), nullptr, nullptr, 0));
}

bool PqExec(PGconn* pq, const std::string& sql, std::string* why) {
  PGresult* res = PQexec(pq, sql.c_str());
  const ExecStatusType st = PQresultStatus(res);
  const bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
  if (!ok) *why = sql.substr(0, 80) + ": " + PQerrorMessage(pq);
  PQclear(res);
  return ok;
}

int PqReadAll(PGconn* pq, const std::string& sql) {
  PGresult* res = PQexec(pq, sql.c_str());
  const int rows = PQresultStatus(res) == PGRES_TUPLES_OK ? PQntuples(res) : -1;
  for (int i = 0; i < rows; ++i) {
    // Every value is fetched and kept from being optimised away, so that the floor also pays for
    // reading the rows on the client. After a failure rows is -1 and the loop does not run.
    for (int c = 0; c < PQnfields(res); ++c) benchmark::DoNotOptimize(PQgetvalue(res, i, c));
  }
  PQclear(res);
  return rows;
}

long long PqXid(PGconn* pq) {
  PGresult* res = PQexec(pq, "select txid_current_snapshot()::text");
  long long x = 0;
  // The snapshot's text is xmin:xmax:list and atoll stops at the first colon, so "120:120:" gives
  // 120. That is xmin, which equals the next id while no writing transaction is open; a difference
  // is a count of transactions if this holds at both readings. Writes of other sessions on the
  // cluster count as well.
  if (PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1) x = std::atoll(PQgetvalue(res, 0, 0));
  PQclear(res);
  return x;
}

bool PqDeleteRows(const std::string& value, std::initializer_list<const char*> tables, const char* column) {
  PGconn* pq = PqConnect();
  bool ok = PQstatus(pq) == CONNECTION_OK;
  for (const char* t : tables) {
    if (PQstatus(pq) != CONNECTION_OK) break;
    // PqRun stands before "&& ok" on purpose: the other way round, one failed table would keep the
    // later ones from being tried. The value travels as a parameter, while table and column become
    // part of the statement's text.
    ok = PqRun(pq, (std::string("delete from ") + t + " where " + column + " = $1").c_str(), {value.c_str()}) && ok;
  }
  PQfinish(pq);
  return ok;
}

bool CopyShipped(const std::string& dir, std::initializer_list<const char*> files, std::string* why) {
  namespace fs = std::filesystem;
  for (const char* f : files) {
    std::error_code ec;
    const fs::path to = fs::path(dir) / f;
    fs::create_directories(to.parent_path(), ec);
    // The error of create_directories needs no test of its own: copy_file sets ec anew and fails
    // itself when the folder is missing. Files copied before a failure stay in place.
    fs::copy_file(fs::path(BinDir() != nullptr ? BinDir() : "") / f, to, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      *why = std::string("cannot copy ") + f + ": " + ec.message();
      return false;
    }
  }
  return true;
}

bool IniInsert(const std::string& path, const char* section, const std::string& lines, std::string* why) {
  std::ifstream in(path);
  if (!in) {
    *why = "cannot read " + path;
    return false;
  }
  std::string ini((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string header = std::string("[") + section + "]\n";
  // The header is matched together with the newline right after its bracket. Inserting "a=1\n"
  // into "[s]\nb=2\n" gives "[s]\na=1\nb=2\n".
  const std::size_t at = ini.find(header);
  if (at == std::string::npos) {
    // Without this newline the new header would be glued to an unfinished last line.
    if (!ini.empty() && ini.back() != '\n') ini += "\n";
    ini += header + lines;
  } else {
    ini.insert(at + header.size(), lines);
  }
  std::ofstream(path, std::ios::trunc) << ini;
  return true;
}

namespace {

// The argument vector of a program and its arguments; false with the reason
// when the program is not there to run.
bool ExecArgv(const std::string& exe, const std::vector<std::string>& args, std::vector<char*>* argv,
              std::string* why) {
  // Tested before the fork, so that the parent can give a clear reason instead of a child's exit
  // status.
  if (::access(exe.c_str(), X_OK) != 0) {
    *why = exe + " is not built";
    return false;
  }
  // The vector borrows the characters of exe and args, which must therefore live until execv. It
  // has to come in empty, and execv needs the null pointer that ends it.
  argv->push_back(const_cast<char*>(exe.c_str()));
  for (const std::string& a : args) argv->push_back(const_cast<char*>(a.c_str()));
  argv->push_back(nullptr);
  return true;
}

}  // namespace

bool StartDaemon(const std::string& dir, const std::string& exe, const std::vector<std::string>& args,
                 std::uint16_t port, std::string* why,
                 std::initializer_list<std::pair<const char*, const char*>> env) {
  std::vector<char*> argv;
  if (!ExecArgv(exe, args, &argv, why)) return false;
  const std::string out = dir + "/serd.out";
  const pid_t pid = fork();
  if (pid == 0) {
    // Set after the fork, so that the variables reach the daemon but not the benchmark program or
    // daemons started later.
    for (const auto& [name, value] : env) setenv(name, value, 1);
    const int log = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(log, 1);
    dup2(log, 2);
    execv(exe.c_str(), argv.data());
    // Reached just when execv failed. _exit skips the parent's exit handlers and its copied stdio
    // buffers, which exit would run and flush a second time.
    _exit(127);
  }
  if (pid < 0) {
    *why = "fork failed";
    return false;
  }
  // Waits for the process that was forked, which ends once the daemon has detached itself; a
  // program that stayed in the foreground would block here. Its exit status is not looked at: the
  // listening port decides.
  waitpid(pid, nullptr, 0);
  if (!WaitForListener(port)) {
    *why = exe.substr(exe.rfind('/') + 1) + " did not listen (see " + out + ")";
    return false;
  }
  return true;
}

bool PqWriteServerRow(const std::string& id, const char* name, std::uint16_t port, std::string* why) {
  PGconn* pq = PqConnect();
  const std::string p = std::to_string(port);
  // Each step runs only if the one before succeeded. The delete also takes a row of this id with
  // another type, which would otherwise stand beside the new one or collide with it. Programs that
  // share a cluster replace each other's row.
  const bool ok = PQstatus(pq) == CONNECTION_OK &&
                  PqRun(pq, "delete from svr where type = 'M' or svrid = $1", {id.c_str()}) &&
                  PqRun(pq,
                        "insert into svr (svrid, name, ipaddr, svrport, iscport, type, uniquesvrid) values "
                        "($1, $2, '127.0.0.1', $3, 0, 'M', $1)",
                        {id.c_str(), name, p.c_str()});
  // The message belongs to the connection, so it is copied before PQfinish.
  if (!ok) *why = "this server's row cannot be written: " + std::string(PQerrorMessage(pq));
  PQfinish(pq);
  return ok;
}

void StopServerdAndRemove(const std::string& dir) {
  std::ifstream f(dir + "/qzserd.pid");
  long pid = 0;
  f >> pid;
  // A missing or unreadable PID file leaves 0 here. To kill, 0 would mean this program's own
  // process group and a negative number another group or every process, so values up to 1 are left
  // alone.
  if (pid > 1) ::kill(static_cast<pid_t>(pid), SIGKILL);
  // Gives the worker time to end after its watchdog, before its directory is removed.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Reaps any child that has ended, not just the daemon's; a caller with children of its own can
  // no longer collect their status afterwards.
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (ec) std::fprintf(stderr, "cannot remove %s: %s\n", dir.c_str(), ec.message().c_str());
}

bool StartDetached(const std::string& dir, const std::string& exe, const std::vector<std::string>& args,
                   const char* out, const char* pidFile, std::string* why) {
  const std::string name = exe.substr(exe.rfind('/') + 1);
  std::vector<char*> argv;
  if (!ExecArgv(exe, args, &argv, why)) return false;
  const std::string log = dir + "/" + out;
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    // The child alone changes its directory. As exe was tested from the parent's directory but is
    // run from dir, its path should be absolute.
    if (chdir(dir.c_str()) != 0) _exit(126);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  // The forked process must exit with 0 once the daemon is detached. The child's 126 and 127 end
  // up here too, so a failed chdir or execv is reported at once instead of after the 60 s below.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *why = name + " did not start (see " + log + ")";
    return false;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The file's existence is the whole test, so a PID file left from an earlier run would end the
  // wait at once; KillDaemon removes it for that reason among others.
  while (::access((dir + "/" + pidFile).c_str(), F_OK) != 0) {
    if (std::chrono::steady_clock::now() > end) {
      *why = name + " wrote no PID file (see " + log + ")";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void KillDaemon(const std::string& dir, const char* pidFile) {
  const std::string path = dir + "/" + pidFile;
  long pid = 0;
  {
    std::ifstream f(path);
    f >> pid;
  }
  if (pid > 1) {
    const pid_t group = ::getpgid(static_cast<pid_t>(pid));
    // A daemon still in this program's own group is killed by its process id alone, as a signal to
    // the group would end the benchmark too. The same branch takes the -1 that getpgid returns for
    // a process already gone.
    if (group > 1 && group != ::getpgrp()) {
      ::kill(-group, SIGKILL);
    } else {
      ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    // Signal 0 only asks whether the process exists; 500 rounds of 10 ms make the wait 5 s at
    // most. An ended child that nobody has reaped still counts as existing, hence the waitpid
    // inside the loop.
    for (int i = 0; i < 500 && ::kill(static_cast<pid_t>(pid), 0) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      while (::waitpid(-1, nullptr, WNOHANG) > 0) {
      }
    }
  }
  ::unlink(path.c_str());
}

bool StartServerd(const std::string& dir, const std::string& id, std::uint16_t* port, std::string* why,
                  std::initializer_list<std::pair<const char*, const char*>> env) {
  // The catalogues and the server's row must be in place before the daemon starts. A failure on
  // the way leaves what was already copied or written, and *port may be set even when the result
  // is false.
  if (!CopyShipped(dir, {"dat/qzquery.dat", "dat/properties.dat"}, why)) return false;
  *port = FreePort();
  const std::string exe = std::string(BinDir() != nullptr ? BinDir() : "") + "/qzserd";
  return PqWriteServerRow(id, "Bench", *port, why) &&
         StartDaemon(dir, exe, {"-s", std::to_string(*port)}, *port, why, env);
}

void Record(const Result& result) {
  {
    // The lock ends with this block because Keep takes the same mutex, which is not recursive.
    std::lock_guard<std::mutex> lock(g_keptMutex);
    Kept().erase(result.name);
    Order().erase(std::remove(Order().begin(), Order().end(), result.name), Order().end());
  }
  // With the old entry erased, the row moves to the end of the order. It counts as one iteration,
  // so a later Comparison of this name that ran longer replaces it.
  Keep(result, 1);
}

void Comparison::Add(double figureSec, double floorSec) {
  figureSec_ += figureSec;
  floorSec_ += floorSec;
  // Google Benchmark uses this time for benchmarks registered with UseManualTime. AddFigure and
  // AddFloor do not set it, so such a benchmark must call Add or set the time itself.
  state_.SetIterationTime(figureSec);
}

bool Comparison::Finish(const std::string& name, double goal, unsigned extra, const std::string& note) {
  // Also guards the divisions below; no row is kept and no counter is set in this case.
  if (state_.iterations() == 0 || figureSec_ <= 0 || floorSec_ <= 0) return false;
  const double n = static_cast<double>(state_.iterations());
  if ((extra & kItems) != 0) state_.SetItemsProcessed(state_.iterations());
  state_.counters[counter_] = figureSec_ / floorSec_;
  if ((extra & kFloorRate) != 0) state_.counters["libpq_per_s"] = n / floorSec_;
  Result row;
  row.name = name;
  // Microseconds per iteration, matching the row's default unit: 0.6 s over 200 iterations gives
  // 3000.
  row.figure = figureSec_ / n * 1e6;
  row.floor = floorSec_ / n * 1e6;
  row.ratio = figureSec_ / floorSec_;
  row.goal = goal;
  row.note = note;
  if (roadSec_ > 0) {
    row.road = roadSec_ / n * 1e6;
    row.roadRatio = figureSec_ / roadSec_;
    state_.counters["road_ratio"] = row.roadRatio;
  }
  // The shape adds a counter and a remark to the note; unlike the road, it does not change which
  // ratio the goal is judged on.
  if (shapeSec_ > 0) {
    state_.counters["shape_ratio"] = figureSec_ / shapeSec_;
    char shape[128];
    std::snprintf(shape, sizeof shape, "; its shape on a scratch table %.1f %s: %.2f", shapeSec_ / n * 1e6,
                  row.unit.c_str(), figureSec_ / shapeSec_);
    row.note += shape;
  }
  Keep(row, static_cast<std::int64_t>(state_.iterations()));
  return true;
}

// Only parses, and leaves a bad shape for Prepare to report. "4s3w 1s0w" becomes {4, 3} and {1,
// 0}. Transactions read before a malformed word stay in xacts_, which is why Prepare and Run both
// test malformed_.
RoadStatements::RoadStatements(const std::string& shape) {
  std::size_t at = 0;
  while (at < shape.size()) {
    while (at < shape.size() && shape[at] == ' ') ++at;
    if (at == shape.size()) break;
    // NsMw
    Xact x;
    char* end = nullptr;
    x.selects = static_cast<int>(std::strtol(shape.c_str() + at, &end, 10));
    // end still at the start means that no digit was read. At the end of the text it points to the
    // terminating zero, which fails the letter test, so nothing is read past it.
    if (end == shape.c_str() + at || *end != 's') {
      malformed_ = true;
      return;
    }
    const char* w = end + 1;
    x.writes = static_cast<int>(std::strtol(w, &end, 10));
    // "0s0w" is refused as well, since a transaction has to hold at least one statement.
    if (end == w || *end != 'w' || x.selects < 0 || x.writes < 0 || x.selects + x.writes == 0) {
      malformed_ = true;
      return;
    }
    xacts_.push_back(x);
    at = static_cast<std::size_t>(end + 1 - shape.c_str());
  }
  if (xacts_.empty()) malformed_ = true;
}

RoadStatements::~RoadStatements() {
  if (pq_ == nullptr) return;
  // table_ is still empty when Prepare could not connect; the connection object exists even then
  // and has to be freed below.
  if (!table_.empty()) PqOk(PQexec(pq_, ("drop table if exists " + table_).c_str()));
  PQfinish(pq_);
}

// Meant to be called once per object: a second call would overwrite pq_ without closing the first
// connection. After a failure the destructor cleans up whatever was made.
bool RoadStatements::Prepare(std::string* why) {
  if (malformed_) {
    *why = "the road's shape is malformed";
    return false;
  }
  pq_ = PqConnect();
  if (PQstatus(pq_) != CONNECTION_OK) {
    *why = "cannot connect with libpq: " + std::string(PQerrorMessage(pq_));
    return false;
  }
  // A table of this process: programs against one cluster do not share it.
  table_ = "qzbench_road_" + std::to_string(getpid());
  // Both statements tolerate a table that an earlier process with the same id left behind.
  if (!PqExec(pq_, "create table if not exists " + table_ + " (id integer primary key, v integer)", why) ||
      !PqExec(pq_, "insert into " + table_ + " select g, 0 from generate_series(1, 100) g on conflict do nothing",
              why)) {
    return false;
  }
  const std::string select = "select v from " + table_ + " where id = $1";
  const std::string update = "update " + table_ + " set v = v + 1 where id = $1";
  // Prepared once here, so that Run does not time the parsing of the statements.
  if (!PqOk(PQprepare(pq_, "qzroad_select", select.c_str(), 1, nullptr)) ||
      !PqOk(PQprepare(pq_, "qzroad_update", update.c_str(), 1, nullptr))) {
    *why = "cannot prepare the road's statements: " + std::string(PQerrorMessage(pq_));
    return false;
  }
  return true;
}

double RoadStatements::Run() {
  if (pq_ == nullptr || malformed_) return -1;
  auto one = [this](const char* name) {
    // Walks through ids 1 to 100 and starts again: key_ 0 gives 1, 99 gives 100 and 100 gives 1.
    // key_ runs on across replays. The 100 must match the number of rows Prepare inserts, or some
    // statements would find no row.
    const std::string key = std::to_string(key_++ % 100 + 1);
    const char* values[] = {key.c_str()};
    return PqOk(PQexecPrepared(pq_, name, 1, values, nullptr, nullptr, 0));
  };
  const auto t0 = Clock::now();
  bool ok = true;
  for (const Xact& x : xacts_) {
    // Begin and commit are inside the measured time, as they belong to the cost of the road's
    // transactions.
    ok = ok && PqOk(PQexec(pq_, "begin"));
    for (int i = 0; ok && i < x.selects; ++i) ok = one("qzroad_select");
    for (int i = 0; ok && i < x.writes; ++i) ok = one("qzroad_update");
    ok = ok && PqOk(PQexec(pq_, "commit"));
    if (!ok) break;
  }
  const auto t1 = Clock::now();
  if (!ok) {
    // Closes the transaction that the failure left open, so that the next replay can begin afresh.
    PqOk(PQexec(pq_, "rollback"));
    return -1;
  }
  return Seconds(t0, t1);
}

bool PrepareRoadOrSkip(benchmark::State& state, RoadStatements& road) {
  std::string why;
  if (road.Prepare(&why)) return true;
  state.SkipWithError(("the road's statements: " + why).c_str());
  return false;
}

bool AddShapeOrSkip(Comparison& cmp, benchmark::State& state, RoadStatements& road) {
  const double seconds = road.Run();
  if (seconds < 0) {
    state.SkipWithError("the road's shape failed over libpq");
    return false;
  }
  cmp.AddShape(seconds);
  return true;
}

int RoadStatements::WritingTransactions() const {
  return static_cast<int>(std::count_if(xacts_.begin(), xacts_.end(), [](const Xact& x) { return x.writes > 0; }));
}

// For "4s3w 4s3w 1s0w" the statements are 7 + 7 + 1, and the text is "road: 15 statements in 3
// transactions, 2 writing".
std::string RoadStatements::Describe() const {
  int statements = 0;
  for (const Xact& x : xacts_) statements += x.selects + x.writes;
  char text[96];
  std::snprintf(text, sizeof text, "road: %d statements in %zu transaction%s, %d writing", statements, xacts_.size(),
                xacts_.size() == 1 ? "" : "s", WritingTransactions());
  return text;
}

void CompareRowsWithLibpq(benchmark::State& state, const std::string& name, const std::string& sql,
                          const std::function<std::int64_t()>& path, const char* failure, const char* rateCounter) {
  PGconn* pq = PqConnect();
  Comparison cmp(state);
  std::int64_t rows = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    rows = path();
    if (rows < 0) {
      state.SkipWithError(failure);
      break;
    }
    const auto t1 = Clock::now();
    PqReadAll(pq, sql);
    const auto t2 = Clock::now();
    // Added without an iteration time, so the benchmark's own clock spans both sides; the ratio
    // and the rates come from these sums instead.
    cmp.AddFigure(Seconds(t0, t1));
    cmp.AddFloor(Seconds(t1, t2));
  }
  PQfinish(pq);
  state.counters["rows"] = static_cast<double>(rows);
  // Finish returns true only with a figure above 0, which keeps the division below valid.
  if (cmp.Finish(name, 0, Comparison::kFloorRate)) {
    state.counters[rateCounter] = static_cast<double>(state.iterations()) / cmp.FigureSeconds();
  }
}

std::string XactCounters(benchmark::State& state, long long engineXacts, long long pqXacts) {
  if (state.iterations() == 0) return "";
  const double n = static_cast<double>(state.iterations());
  // PqXid differences summed over the run, shared out per iteration: 24 transactions in 8
  // iterations give 3.00.
  state.counters["engine_xacts"] = static_cast<double>(engineXacts) / n;
  state.counters["libpq_xacts"] = static_cast<double>(pqXacts) / n;
  char note[96];
  std::snprintf(note, sizeof note, "write transactions: engine %.2f, libpq %.2f", static_cast<double>(engineXacts) / n,
                static_cast<double>(pqXacts) / n);
  return note;
}

}  // namespace qzbench
