// The engine's ids, audit events, counts, queue rows, queue sequences,
// transaction splits and cached record sets on the real adapter and the
// process database: several engine processes at once through the engine test
// driver (tests/peers/engine_driver_main.cc), and engine objects of this
// process. Each test process works under a server id of its own.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "adapter_env.h"
#include "common/runtime/qzerror.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/qzeng.h"
#include "sql_exec.h"

namespace {

namespace fs = std::filesystem;

// Counting statements of this test, beside the shipped catalogue.
constexpr ULONG kCountAudit = 900201;    // audit rows of a server's process
constexpr ULONG kCountNothing = 900202;  // a query without a row

std::string ServerID() {
  char id[16];
  std::snprintf(id, sizeof id, "QZI%07ld", static_cast<long>(getpid() % 10000000));
  return id;
}

// The shipped catalogue (every db/query file, as the build joins them) and
// the test's statements, written once before anything of this process or
// of the drivers loads it.
void InstallCatalogue() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::vector<fs::path> files;
    for (const auto& f : fs::directory_iterator(qztest::SourceDir() + "/db/query")) {
      if (f.path().extension() == ".txt") files.push_back(f.path());
    }
    std::sort(files.begin(), files.end());
    std::string text;
    for (const fs::path& f : files) text += qztest::ReadFile(f.string()) + "\n";
    text +=
        "#define QT_COUNT_AUDIT 900201\n\"select count(*) from auditinfo where svrid = %s and procid = %s\"\n"
        "#define QT_COUNT_NOTHING 900202\n\"select 1 from auditinfo where 1 = 0 and svrid = %s\"\n";
    fs::create_directories(AdapterEnv::ProgramDir() + "/dat");
    qztest::WriteFile(AdapterEnv::ProgramDir() + "/dat/qzquery.dat", text);
  });
}

// What one run of the engine driver printed.
struct DriverRun {
  int exitCode = -1;
  std::vector<std::string> calls;  // "rc[ result]" per call
  std::vector<std::string> ends;   // rc per request
  std::string output;
};

DriverRun Driver(const std::vector<std::string>& args) {
  static std::mutex m;
  static int n = 0;
  std::string file;
  {
    std::lock_guard<std::mutex> lock(m);
    file = AdapterEnv::ProgramDir() + "/driver." + std::to_string(getpid()) + "." + std::to_string(n++) + ".out";
  }
  std::vector<std::string> argv = {qztest::BinDir() + "/engine_driver"};
  argv.insert(argv.end(), args.begin(), args.end());
  DriverRun r;
  const int status = qztest::RunAndWait(argv, file);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.output = qztest::ReadFile(file);
  std::istringstream in(r.output);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("call ", 0) == 0) r.calls.push_back(line.substr(5));
    if (line.rfind("end ", 0) == 0) r.ends.push_back(line.substr(4));
  }
  return r;
}

// The number after "<name>=" in a call's result, -1 without one.
long ResultNumber(const std::string& call, const std::string& name) {
  const std::size_t at = call.find(" " + name + "=");
  return at == std::string::npos ? -1 : std::stol(call.substr(at + name.size() + 2));
}

class EngineIds : public testing::Test {
 protected:
  void SetUp() override {
    AdapterEnv::Require();
    if (IsSkipped() || HasFailure()) return;
    InstallCatalogue();
    ASSERT_EQ(c_.OpenSession(nullptr), 0u) << AdapterEnv::Output();
    s_ = ServerID();
    Clean();
  }
  void TearDown() override {
    qzeng::DrainAfterCommitWork();
    if (!s_.empty()) Clean();
  }
  void Clean() {
    for (const char* t : {"id", "auditinfo", "attach", "queuewitem", "queueprocs"}) {
      qztest::Exec(c_, std::string("delete from ") + t + " where svrid = '" + s_ + "'");
    }
  }
  std::vector<std::string> As(std::vector<std::string> args) {
    args.insert(args.begin(), {"-s", s_, "-u", "0000000042", "-l", "admin"});
    return args;
  }
  std::string One(const std::string& sql) { return qztest::One(c_, sql); }
  VY_CONNDATA Identity() const {
    VY_CONNDATA id{};
    std::snprintf(id.szSvrID, sizeof id.szSvrID, "%s", s_.c_str());
    std::snprintf(id.szUsrID, sizeof id.szUsrID, "%s", "0000000042");
    std::snprintf(id.szRealUsrLoginID, sizeof id.szRealUsrLoginID, "%s", "admin");
    return id;
  }

  CDConnection c_;
  std::string s_;
};

// ---- ids -------------------------------------------------------------------------

// Engine processes reserve blocks of one key at once, on another connection
// and in their own transactions: every id from 1 to the sum of the blocks
// is handed out once.
TEST_F(EngineIds, IdsReservedFromSeveralProcessesAtOnceNeverOverlap) {
  constexpr int kProcesses = 6, kCalls = 15;
  std::vector<DriverRun> runs(kProcesses);
  std::vector<std::thread> threads;
  for (int p = 0; p < kProcesses; ++p) {
    const std::string increment = std::to_string(1 + p * 3);
    std::vector<std::string> args =
        p % 2 == 0 ? As({"-n", std::to_string(kCalls), "GetNewIDByOtherConn", "ProcessID", increment, "0"})
                   : As({"-r", std::to_string(kCalls), "GetNewID", "ProcessID", increment});
    threads.emplace_back([&runs, p, args] { runs[p] = Driver(args); });
  }
  for (std::thread& t : threads) t.join();
  std::vector<std::pair<long, long>> blocks;
  long total = 0;
  for (int p = 0; p < kProcesses; ++p) {
    const DriverRun& r = runs[p];
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_EQ(r.calls.size(), static_cast<std::size_t>(kCalls)) << r.output;
    for (const std::string& call : r.calls) {
      ASSERT_EQ(call.rfind("0 ", 0), 0u) << call;
      blocks.emplace_back(ResultNumber(call, "id"), 1 + p * 3);
      total += 1 + p * 3;
    }
  }
  std::sort(blocks.begin(), blocks.end());
  long next = 1;
  for (const auto& [first, n] : blocks) {
    EXPECT_EQ(first, next) << "gap or overlap";
    next = first + n;
  }
  EXPECT_EQ(next, total + 1);
  EXPECT_EQ(One("select lastid from id where svrid = '" + s_ + "' and keystr = 'ProcessID'"), std::to_string(total));
}

// Process ids are unsigned 32-bit values: the counter hands out ids of 2^31
// and past whole, on the request's transaction and on a connection of its
// own, up to 4294967295, and refuses a block that would pass it with
// nothing reserved.
TEST_F(EngineIds, ProcessIdsPastTwoToThe31UpToTheLargest) {
  struct Case {
    unsigned long last;
    std::vector<std::string> args;
    long id;  // -1: refused
  } cases[] = {
      {2147483647ul, {"GetNewID", "ProcessID", "1"}, 2147483648l},
      {2147483647ul, {"GetNewIDByOtherConn", "ProcessID", "1", "0"}, 2147483648l},
      {3999999998ul, {"GetNewIDByOtherConn", "ProcessID", "1", "0"}, 3999999999l},
      {4294967290ul, {"GetNewID", "ProcessID", "5"}, 4294967291l},
      {4294967294ul, {"GetNewID", "ProcessID", "1"}, 4294967295l},
      {4294967295ul, {"GetNewID", "ProcessID", "1"}, -1},
      {4294967293ul, {"GetNewIDByOtherConn", "ProcessID", "3", "0"}, -1},
  };
  const std::string last = "select lastid from id where svrid = '" + s_ + "' and keystr = 'ProcessID'";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " after " + std::to_string(c.last));
    qztest::Exec(c_, "delete from id where svrid = '" + s_ + "'");
    qztest::Exec(c_, "insert into id (svrid, keystr, lastid) values ('" + s_ + "', 'ProcessID', " +
                         std::to_string(c.last) + ")");
    const DriverRun r = Driver(As(c.args));
    ASSERT_EQ(r.calls.size(), 1u) << r.output;
    if (c.id < 0) {
      EXPECT_NE(r.calls[0].rfind("0 ", 0), 0u) << r.calls[0];
      EXPECT_EQ(One(last), std::to_string(c.last));
    } else {
      ASSERT_EQ(r.calls[0].rfind("0 ", 0), 0u) << r.output;
      EXPECT_EQ(ResultNumber(" " + r.calls[0], "id"), c.id);
      EXPECT_EQ(One(last), std::to_string(c.id + std::stol(c.args[2]) - 1));
    }
  }
}

// A reservation on another connection, or committed at once by its kind,
// stays when the caller's request rolls back; one on the request's own
// transaction is given back.
TEST_F(EngineIds, AReservationOnAnotherConnectionSurvivesTheCallersRollback) {
  struct Step {
    std::vector<std::string> args;
    std::string end;
    long id;
  } steps[] = {
      {{"-e", "1225", "GetNewIDByOtherConn", "4711", "5", "0"}, "1225", 1},
      {{"GetNewID", "4711", "1"}, "0", 6},
      {{"-e", "1225", "GetNewID", "4711", "5"}, "1225", 7},
      {{"GetNewID", "4711", "1"}, "0", 7},
      {{"-e", "1225", "GetNewIDByState", "1", "3"}, "1225", 1},
      {{"-e", "1225", "GetNewIDByState", "0", "3"}, "1225", 2},
      {{"GetNewIDByState", "0", "3"}, "0", 2},
      {{"GetNewIDByState", "0", "4"}, "4006", -1},
  };
  for (const Step& s : steps) {
    const DriverRun r = Driver(As(s.args));
    ASSERT_EQ(r.ends, std::vector<std::string>{s.end}) << r.output;
    ASSERT_EQ(r.calls.size(), 1u) << r.output;
    if (s.id > 0) {
      EXPECT_EQ(ResultNumber(" " + r.calls[0], "id"), s.id) << r.output;
    }
  }
  EXPECT_EQ(One("select lastid from id where svrid = '" + s_ + "' and keystr = 'RevisionID'"), "2");

  // Within one request of this process: the caller's work goes, the
  // reservation stays.
  const VY_CONNDATA who = Identity();
  CQZEng eng(&who);
  ASSERT_EQ(eng.Start(1, 1, 0), 0u);
  ASSERT_EQ(eng.wAddEvent('P', 'R', "0000000042", 4711, 0, 0, 0, 0, "", "gone"), 0u);
  ULONG id = 0;
  ASSERT_EQ(eng.wGetNewIDByOtherConn(&id, "4711", 3, 0), 0u);
  EXPECT_EQ(id, 8u);
  EXPECT_EQ(eng.End(QZ_INVALID_VALUE, 1, 1, -1), QZ_INVALID_VALUE);
  EXPECT_EQ(One("select count(*) from auditinfo where svrid = '" + s_ + "'"), "0");
  EXPECT_EQ(One("select lastid from id where svrid = '" + s_ + "' and keystr = '4711'"), "10");
}

// Ids are counted per server and key: a request without its server id (the
// identity's) or without a key is refused with 1225 before the database sees
// it.
TEST_F(EngineIds, AnIdWithoutItsServerOrKeyIsNeverCounted) {
  const std::string counters = "select count(*) from id where svrid = '' or keystr = ''";
  const std::string before = One(counters);
  VY_CONNDATA serverless = Identity();
  serverless.szSvrID[0] = '\0';
  const VY_CONNDATA who = Identity();
  struct Case {
    const VY_CONNDATA* id;
    const char* key;
  } cases[] = {{&serverless, "GRlvntDataID"}, {&who, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    CQZEng eng(c.id);
    ASSERT_EQ(eng.Start(1, 1, 0), 0u);
    ULONG id = 0;
    EXPECT_EQ(eng.wGetNewID(&id, c.key, 1), QZ_INVALID_VALUE);
    EXPECT_EQ(eng.wGetNewIDByOtherConn(&id, c.key, 2, 0), QZ_INVALID_VALUE);
    EXPECT_EQ(id, 0u);
    eng.End(0, 1, 1, -1);
  }
  EXPECT_EQ(One(counters), before);
}

// The next attachment numbers of a process in the archive database (the
// default database here, no archive pipe being set), reserved as read.
TEST_F(EngineIds, ArchiveMapIdOfAProcess) {
  DriverRun r = Driver(As({"GetNewIDByOtherConn", "4712", "1", "1"}));
  ASSERT_EQ(r.ends, std::vector<std::string>{"0"}) << r.output;
  EXPECT_EQ(ResultNumber(" " + r.calls[0], "id"), 1);
  qztest::Exec(c_, "insert into attach (svrid, procid, attachseq, mapid, type, dispname) values ('" + s_ +
                       "', 4712, 4, 11, 'G', 'a.txt')");
  r = Driver(As({"GetNewIDByOtherConn", "4712", "1", "1"}));
  ASSERT_EQ(r.ends, std::vector<std::string>{"0"}) << r.output;
  EXPECT_EQ(ResultNumber(" " + r.calls[0], "id"), 12);
  // Reserved as read: the next call gets the next number, and a block of
  // three starts after it.
  r = Driver(As({"GetNewIDByOtherConn", "4712", "1", "1"}));
  EXPECT_EQ(ResultNumber(" " + r.calls[0], "id"), 13);
  r = Driver(As({"GetNewIDByOtherConn", "4712", "3", "1"}));
  EXPECT_EQ(ResultNumber(" " + r.calls[0], "id"), 14);
  r = Driver(As({"GetNewIDByOtherConn", "4712", "1", "1"}));
  EXPECT_EQ(ResultNumber(" " + r.calls[0], "id"), 17);
  EXPECT_EQ(One("select keystr || '=' || lastid from id where svrid = '" + s_ + "'"), "ArchiveMapID.4712=17");
}

// ---- queue sequences ------------------------------------------------------

// Threads of one process share its block: every number once, one
// reservation per thousand numbers.
TEST_F(EngineIds, QueueSequenceBlockAcrossThreads) {
  const VY_CONNDATA who = Identity();
  EXPECT_EQ(qztest::RunInChild([&] {
              constexpr int kThreads = 8, kEach = 300;
              std::vector<std::vector<ULONG>> got(kThreads);
              std::vector<std::thread> threads;
              for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([&, t] {
                  CQZEng eng(&who);
                  for (int i = 0; i < kEach; ++i) {
                    ULONG seq = 0;
                    ASSERT_EQ(eng.wGetNewQueueSeq(&seq), 0u);
                    got[t].push_back(seq);
                  }
                });
              }
              for (std::thread& t : threads) t.join();
              std::vector<ULONG> all;
              for (const auto& g : got) {
                // Each thread's numbers rise.
                EXPECT_TRUE(std::is_sorted(g.begin(), g.end()));
                all.insert(all.end(), g.begin(), g.end());
              }
              std::sort(all.begin(), all.end());
              ASSERT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
              for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], i + 1);
            }),
            0);
  // 2400 numbers: three blocks.
  EXPECT_EQ(One("select lastid from id where svrid = '" + s_ + "' and keystr = 'QID0'"), "3000");

  // Processes each reserve blocks of their own: no number twice.
  constexpr int kProcesses = 3, kCalls = 1200;
  std::vector<DriverRun> runs(kProcesses);
  std::vector<std::thread> threads;
  for (int p = 0; p < kProcesses; ++p) {
    threads.emplace_back([&, p] { runs[p] = Driver(As({"-n", std::to_string(kCalls), "GetNewQueueSeq"})); });
  }
  for (std::thread& t : threads) t.join();
  std::set<long> seen;
  for (const DriverRun& r : runs) {
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_EQ(r.calls.size(), static_cast<std::size_t>(kCalls));
    for (const std::string& call : r.calls) {
      const long seq = ResultNumber(" " + call, "seq");
      EXPECT_GT(seq, 3000);
      EXPECT_TRUE(seen.insert(seq).second) << "twice: " << seq;
    }
  }
  EXPECT_EQ(One("select lastid from id where svrid = '" + s_ + "' and keystr = 'QID0'"), "9000");
}

// ---- audit events and counts ------------------------------------------------

TEST_F(EngineIds, AuditRowsGoWithARollbackAndAreCounted) {
  const std::vector<std::string> event = {"AddEvent", "W", "C", "0000000042", "4713", "2", "7", "0", "0",
                                          "Approve",  "done"};
  std::vector<std::string> failed = {"-e", "1225"};
  failed.insert(failed.end(), event.begin(), event.end());
  DriverRun r = Driver(As(failed));
  EXPECT_EQ(r.ends, std::vector<std::string>{"1225"}) << r.output;
  EXPECT_EQ(One("select count(*) from auditinfo where svrid = '" + s_ + "'"), "0");
  r = Driver(As(event));
  EXPECT_EQ(r.ends, std::vector<std::string>{"0"}) << r.output;
  EXPECT_EQ(One("select objtype || event || '|' || actor || '|' || actseq || '|' || witemseq || '|' || "
                "realusrloginid || '|' || objname || '|' || description || '|' || length(dtime) from auditinfo "
                "where svrid = '" + s_ + "' and procid = 4713"),
            "WC|0000000042|2|7|admin|Approve|done|19");

  // The count of the process's rows; a table code outside the map and a
  // query without a row.
  struct Case {
    std::vector<std::string> args;
    std::string call;
  } cases[] = {
      {{"GetRecordCnt", "450", std::to_string(kCountAudit), s_, "4713"}, "0 count=1"},
      {{"GetRecordCnt", "450", std::to_string(kCountAudit), s_, "1"}, "0 count=0"},
      {{"GetRecordCnt", "999", std::to_string(kCountAudit), s_, "4713"}, "4006 count=0"},
      {{"GetRecordCnt", "450", std::to_string(kCountNothing), s_}, "4320 count=0"},
  };
  for (const Case& c : cases) {
    r = Driver(As(c.args));
    EXPECT_EQ(r.calls, std::vector<std::string>{c.call}) << r.output;
  }
}

// ---- queue rows ---------------------------------------------------------------

// A work-item queue row keeps its statement list, ended by characters 11,
// byte for byte, as the queue executor reads it back.
TEST_F(EngineIds, WorkItemQueueRowKeepsItsStatementList) {
  const std::string list = "update t set a = '50%' where b = '%0B'\v900101\v1\v\v";
  const std::string qid = "QI" + std::to_string(getpid() % 100000000);
  std::vector<std::string> row = {"AddQueueWitem", qid, "12", "10.0.0.7", "2024/05/01 10:00:01", "key", "0000000042",
                                  s_, "258", "3", "4", "2", "1", "1", "/q/app.rs", "0", "", "", "", "",
                                  std::to_string(list.size()), list, "0", "/q/rd.rs"};
  DriverRun r = Driver(As(row));
  ASSERT_EQ(r.ends, std::vector<std::string>{"0"}) << r.output;
  EXPECT_EQ(One("select execsqllen || '|' || octet_length(execsql) || '|' || (execsql = 'update t set a = ''50%'' "
                "where b = ''%0B''' || chr(11) || '900101' || chr(11) || '1' || chr(11) || chr(11)) || '|' || qstate "
                "from queuewitem where qid = '" + qid + "'"),
            std::to_string(list.size()) + "|" + std::to_string(list.size()) + "|true|W");
  // The same queue sequence again: the database's refusal is returned and
  // the request rolls back.
  r = Driver(As(row));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.calls.at(0), "0") << r.output;
  // A length that does not match the list: nothing is written.
  row[2] = "13";
  row[20] = "3";
  r = Driver(As(row));
  EXPECT_EQ(r.calls, std::vector<std::string>{std::to_string(QZ_INVALID_VALUE)}) << r.output;
  EXPECT_EQ(One("select count(*) from queuewitem where qid = '" + qid + "'"), "1");
  qztest::Exec(c_, "delete from queuewitem where qid = '" + qid + "'");

  // A process-creation row: every value in its column.
  const std::vector<std::string> procs = {"AddQueueProcs", qid, "5", s_, "10.0.0.7", "2024/05/01 10:00:00",
                                          "key,login", "0000000042", s_, "QZSVR00002", "77", "It's new", "T", "F",
                                          "", "0", "0", "?", "10", "20", "0000000042", "50% done", "cust-1", "0",
                                          "2", "/q/att.rs", "1", "/q/rd.rs", "Review"};
  r = Driver(As(procs));
  ASSERT_EQ(r.ends, std::vector<std::string>{"0"}) << r.output;
  EXPECT_EQ(One("select queueseq || '|' || name || '|' || dscpt || '|' || orgprocdefid || '|' || parentacttype || "
                "'|' || qattachcnt || '|' || qrlvntdatafile || '|' || qstate || '|' || startactname from queueprocs "
                "where qid = '" + qid + "'"),
            "5|It's new|50% done|77|?|2|/q/rd.rs|W|Review");
  qztest::Exec(c_, "delete from queueprocs where qid = '" + qid + "'");
}

// ---- splits and caches ----------------------------------------------------------

// A cached set is the asked process's and is read again after every split;
// a split that rolls back begins nothing.
TEST_F(EngineIds, CachedSetsAndTransactionSplits) {
  auto attach = [&](int procid, int seq) {
    qztest::Exec(c_, "insert into attach (svrid, procid, attachseq, mapid, type, dispname) values ('" + s_ + "', " +
                         std::to_string(procid) + ", " + std::to_string(seq) + ", " + std::to_string(seq) +
                         ", 'G', 'f.txt')");
  };
  attach(4714, 1);
  attach(4714, 2);
  const VY_CONNDATA who = Identity();
  CQZEng eng(&who);
  ASSERT_EQ(eng.Start(1, 1, 0), 0u);
  CEData* a = nullptr;
  ASSERT_EQ(eng.wGetAttachRS(4714, &a), 0u);
  EXPECT_EQ(a->GetDRecordSet()->GetRecordCount(), 2u);
  // A process without attachments has an empty set of its own.
  CEData* b = nullptr;
  ASSERT_EQ(eng.wGetAttachRS(4715, &b), 0u);
  EXPECT_EQ(b->GetDRecordSet()->GetRecordCount(), 0u);
  ASSERT_EQ(eng.wGetAttachRS(4714, &a), 0u);
  EXPECT_EQ(a->GetDRecordSet()->GetRecordCount(), 2u);

  // A row committed elsewhere: the cached set does not see it until the
  // split.
  attach(4714, 3);
  ASSERT_EQ(eng.wGetAttachRS(4714, &a), 0u);
  EXPECT_EQ(a->GetDRecordSet()->GetRecordCount(), 2u);
  ASSERT_EQ(eng.wSeparateDBTrans(0, 1, 1), 0u);
  ASSERT_EQ(eng.wGetAttachRS(4714, &a), 0u);
  EXPECT_EQ(a->GetDRecordSet()->GetRecordCount(), 3u);

  // Work of the part before a rolled-back split goes, and so does the set
  // that held it; no new transaction begins.
  ULONG n = 0;
  CDRecordSet* rs = nullptr;
  const std::string insert = "insert into attach (svrid, procid, attachseq, mapid, type, dispname) values ('" + s_ +
                             "', 4714, 9, 9, 'G', 'g.txt')";
  ASSERT_EQ(eng.Execute(insert.c_str(), &n, &rs), 0u);
  ASSERT_EQ(eng.wGetAttachRS(4714, &a), 0u);
  EXPECT_EQ(a->GetDRecordSet()->GetRecordCount(), 3u) << "the set read before";
  eng.wResetCEData();
  ASSERT_EQ(eng.wGetAttachRS(4714, &a), 0u);
  EXPECT_EQ(a->GetDRecordSet()->GetRecordCount(), 4u) << "with the row of this transaction";
  EXPECT_EQ(eng.wSeparateDBTrans(QZ_INVALID_VALUE, 1, 1), QZ_INVALID_VALUE);
  ASSERT_EQ(eng.wGetAttachRS(4714, &a), 0u);
  EXPECT_EQ(a->GetDRecordSet()->GetRecordCount(), 3u);
  EXPECT_EQ(eng.End(0, 1, 1, -1), 0u);
  EXPECT_EQ(One("select count(*) from attach where svrid = '" + s_ + "' and procid = 4714"), "3");
}

}  // namespace

namespace {

// An operation of an engine object that commits once (KeepOneTransaction,
// as a queued job does): its units (EndTrans(0) or wSeparateDBTrans, then
// BeginTrans) stay in one transaction until End, or CloseSession after the
// last unit; a rollback on the way undoes every unit and what follows it;
// a failure End reports after the last unit leaves the units committed but
// drops the step before the commit. Audit rows of one process per case are
// the work; the step writes one more. Without KeepOneTransaction a split
// commits, with the step (the last case).
TEST_F(EngineIds, AnOperationKeptInOneTransactionCommitsOnceAtItsEnd) {
  struct Case {
    const char* name;
    bool one;
    // The operation after Start and before the end; "seen" gets the rows
    // another session saw after the first unit.
    std::function<void(CQZEng&, ULONG, std::string*)> body;
    bool closeOnly;  // CloseSession instead of End
    std::uint32_t endWith;
    std::uint32_t result;
    const char* seen;
    const char* rows;  // audit rows committed in the end (the step's included)
  };
  const auto add = [](CQZEng& e, ULONG proc) {
    EXPECT_EQ(e.wAddEvent('P', 'R', "0000000042", proc, 0, 0, 0, 0, "", "unit"), 0u);
  };
  const auto count = [&](ULONG proc) {
    return One("select count(*) from auditinfo where svrid = '" + s_ + "' and procid = " + std::to_string(proc));
  };
  const Case cases[] = {
      {"units then End", true,
       [&](CQZEng& e, ULONG p, std::string* seen) {
         add(e, p);
         EXPECT_EQ(e.wSeparateDBTrans(0, 1, 1), 0u);
         *seen = count(p);
         add(e, p);
       },
       false, 0, 0, "0", "3"},
      {"a rollback after a unit voids the operation", true,
       [&](CQZEng& e, ULONG p, std::string* seen) {
         add(e, p);
         EXPECT_EQ(e.wSeparateDBTrans(0, 1, 1), 0u);
         *seen = count(p);
         add(e, p);
         EXPECT_EQ(e.EndTrans(QZ_INVALID_VALUE, 0, 1), QZ_INVALID_VALUE);
         EXPECT_EQ(e.BeginTrans(0, 0), 0u);
         add(e, p);
       },
       false, 0, QZ_INVALID_VALUE, "0", "0"},
      {"CloseSession after the last unit commits it", true,
       [&](CQZEng& e, ULONG p, std::string* seen) {
         add(e, p);
         EXPECT_EQ(e.EndTrans(0, 1, 1), 0u);
         *seen = count(p);
       },
       true, 0, 0, "0", "2"},
      {"a failure reported after the last unit", true,
       [&](CQZEng& e, ULONG p, std::string* seen) {
         add(e, p);
         EXPECT_EQ(e.EndTrans(0, 1, 1), 0u);
         *seen = count(p);
       },
       false, QZ_INVALID_VALUE, QZ_INVALID_VALUE, "0", "1"},
      {"without it a split commits", false,
       [&](CQZEng& e, ULONG p, std::string* seen) {
         add(e, p);
         EXPECT_EQ(e.wSeparateDBTrans(0, 1, 1), 0u);
         *seen = count(p);
         add(e, p);
         EXPECT_EQ(e.EndTrans(QZ_INVALID_VALUE, 0, 1), QZ_INVALID_VALUE);
       },
       false, 0, 0, "2", "2"},
  };
  ULONG proc = 4800;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++proc;
    const VY_CONNDATA who = Identity();
    CQZEng eng(&who);
    if (c.one) eng.KeepOneTransaction();
    const ULONG p = proc;
    eng.AddBeforeCommitStep([p](CEMisc* e) {
      return static_cast<CQZEng*>(e)->wAddEvent('P', 'R', "0000000042", p, 0, 0, 0, 0, "", "step");
    });
    ASSERT_EQ(eng.Start(1, 1, 0), 0u);
    std::string seen;
    c.body(eng, p, &seen);
    EXPECT_EQ(seen, c.seen);
    const std::uint32_t rc = c.closeOnly ? eng.CloseSession(c.endWith, -1) : eng.End(c.endWith, 1, 1, -1);
    EXPECT_EQ(rc, c.result);
    EXPECT_EQ(count(p), c.rows);
  }
  // An id that a direct run reserves and commits at once commits on a
  // connection of its own: the counter is not held by the operation, and
  // an operation rolled back leaves a gap.
  const VY_CONNDATA who = Identity();
  CQZEng eng(&who);
  eng.KeepOneTransaction();
  ASSERT_EQ(eng.Start(1, 1, 0), 0u);
  ULONG id = 0;
  ASSERT_EQ(eng.wGetNewIDByState(1, &id, QZ_ID_PROCESS), 0u);
  const std::string last = "select lastid from id where svrid = '" + s_ + "' and keystr = 'ProcessID'";
  EXPECT_EQ(One(last), std::to_string(id));
  EXPECT_EQ(eng.End(QZ_INVALID_VALUE, 1, 1, -1), QZ_INVALID_VALUE);
  EXPECT_EQ(One(last), std::to_string(id));
}

}  // namespace
