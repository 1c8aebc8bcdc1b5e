// Process ids held in blocks (server.ini [SERVER] ProcessIDBlock): engine
// driver processes (tests/peers/engine_driver_main.cc) run in a program
// directory of their own whose server.ini sets the block, on the real
// adapter and database; killed and started again, two at once, threads in
// one. Each test works under a server id of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "adapter_env.h"
#include "server/dbo/db_connection.h"
#include "sql_exec.h"

namespace {

namespace fs = std::filesystem;

constexpr int kBlock = 7;

// The ids of the driver's output: every "id=<n>" and every number of an
// "ids=" list, in the order printed, per thread for a list (threads apart
// by ';').
std::vector<std::vector<long>> PrintedIds(const std::string& output) {
  std::vector<std::vector<long>> out;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("call 0 id=", 0) == 0) {
      if (out.empty()) out.emplace_back();
      out[0].push_back(std::stol(line.substr(10)));
    } else if (line.rfind("call 0 ids=", 0) == 0) {
      std::string list = line.substr(11);
      std::istringstream threads(list);
      std::string one;
      while (std::getline(threads, one, ';')) {
        out.emplace_back();
        std::istringstream ids(one);
        std::string id;
        while (std::getline(ids, id, ',')) out.back().push_back(std::stol(id));
      }
    }
  }
  return out;
}

class EngineIdBlocks : public testing::Test {
 protected:
  void SetUp() override {
    AdapterEnv::Require();
    if (IsSkipped() || HasFailure()) return;
    AdapterEnv::InstallQueryCatalogue();
    ASSERT_EQ(c_.OpenSession(nullptr), 0u) << AdapterEnv::Output();
    char id[16];
    std::snprintf(id, sizeof id, "QZB%07ld", static_cast<long>(getpid() % 10000000));
    s_ = id;
    Clean();
    // The program directory of the engine test processes: the test's own
    // files (the adapter's address, the login data, the keys, the
    // catalogue) with the block set in server.ini.
    dir_ = AdapterEnv::ProgramDir() + "/idblock";
    fs::remove_all(dir_);
    for (const auto& e : fs::recursive_directory_iterator(AdapterEnv::ProgramDir())) {
      const fs::path rel = fs::relative(e.path(), AdapterEnv::ProgramDir());
      const std::string top = rel.begin()->string();
      if (top == "idblock" || top == "home" || top == "tmp" || top == "fifo" || top == "logs") continue;
      if (e.is_directory()) fs::create_directories(dir_ + "/" + rel.string());
      if (e.is_regular_file()) {
        fs::create_directories(fs::path(dir_ + "/" + rel.string()).parent_path());
        fs::copy_file(e.path(), dir_ + "/" + rel.string(), fs::copy_options::overwrite_existing);
      }
    }
    std::string ini = qztest::ReadFile(dir_ + "/server.ini");
    const std::size_t at = ini.find("[SERVER]\n");
    ASSERT_NE(at, std::string::npos) << ini;
    ini.insert(at + 9, "ProcessIDBlock=" + std::to_string(kBlock) + "\n");
    qztest::WriteFile(dir_ + "/server.ini", ini);
  }
  void TearDown() override {
    if (!s_.empty()) Clean();
  }
  void Clean() { qztest::Exec(c_, "delete from id where svrid = '" + s_ + "'"); }
  long LastID() {
    const std::string v = qztest::One(c_, "select lastid from id where svrid = '" + s_ + "' and keystr = 'ProcessID'");
    return v == "<none>" ? 0 : std::stol(v);
  }
  std::vector<std::string> Driver(std::vector<std::string> args) const {
    args.insert(args.begin(), {qztest::BinDir() + "/engine_driver", "-s", s_, "-u", "0000000042", "-l", "admin"});
    return args;
  }
  // Runs the driver in the block's program directory; its output.
  std::string Run(const std::vector<std::string>& args, const std::string& name) {
    EXPECT_EQ(qztest::RunInProgramDir(dir_, Driver(args), name), 0) << qztest::ReadFile(dir_ + "/" + name);
    return qztest::ReadFile(dir_ + "/" + name);
  }

  CDConnection c_;
  std::string s_;
  std::string dir_;
};

// Two processes at once, each with threads taking ids: no id twice, every
// thread's ids rising, and the counter raised one block at a time (a
// reservation per block, not per id).
TEST_F(EngineIdBlocks, ProcessesAndThreadsHandOutEveryIdOnceFromBlocks) {
  constexpr int kThreads = 4, kEach = 9;
  std::string outs[2];
  std::vector<std::thread> procs;
  for (int p = 0; p < 2; ++p) {
    procs.emplace_back([&, p] {
      outs[p] = Run({"GetProcIDsInThreads", std::to_string(kThreads), std::to_string(kEach)},
                    "threads" + std::to_string(p) + ".out");
    });
  }
  for (std::thread& t : procs) t.join();
  std::set<long> all;
  std::size_t count = 0;
  for (const std::string& out : outs) {
    const auto lists = PrintedIds(out);
    ASSERT_EQ(lists.size(), static_cast<std::size_t>(kThreads)) << out;
    for (const auto& list : lists) {
      ASSERT_EQ(list.size(), static_cast<std::size_t>(kEach)) << out;
      EXPECT_TRUE(std::is_sorted(list.begin(), list.end()) && std::adjacent_find(list.begin(), list.end()) == list.end())
          << out;
      for (long id : list) {
        EXPECT_GE(id, 1);
        all.insert(id);
        ++count;
      }
    }
  }
  EXPECT_EQ(all.size(), count) << "an id was handed out twice:\n" << outs[0] << outs[1];
  // 36 ids a process: 6 blocks of 7 each (the last one partly unused).
  const long per = (kThreads * kEach + kBlock - 1) / kBlock * kBlock;
  EXPECT_EQ(LastID(), 2 * per);
  EXPECT_LE(*all.rbegin(), LastID());
}

// A process killed while it hands out ids, then started again: the new
// process's ids start after every id the killed one had reserved (its
// unused block is a gap), none handed out before comes again.
TEST_F(EngineIdBlocks, NoIdComesAgainAfterAKillAndARestart) {
  const std::string first = dir_ + "/killed.out";
  const pid_t pid = fork();
  if (pid == 0) {
    const int log = open(first.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(log, 1);
    dup2(log, 2);
    setenv("CORVANE", dir_.c_str(), 1);
    setenv("CORVANEDIR", dir_.c_str(), 1);
    if (chdir(dir_.c_str()) != 0) _exit(126);
    std::vector<std::string> args = Driver({"-r", "100000", "GetNewIDByOtherConn", "ProcessID", "1", "0"});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  // Killed in the middle of a block: after more ids than one block, at
  // an id that is not a block's last. The process is stopped while its
  // output is read, so that the id the kill finds is the one looked at
  // (it would print more ids between a look and a kill).
  const bool running = qztest::WaitFor(
      [&] {
        int stopped = 0;
        if (kill(pid, SIGSTOP) != 0 || waitpid(pid, &stopped, WUNTRACED) != pid || !WIFSTOPPED(stopped)) {
          return true;  // ended by itself: the checks below say so
        }
        const auto ids = PrintedIds(qztest::ReadFile(first));
        if (!ids.empty() && ids[0].size() > kBlock + 1 && ids[0].back() % kBlock != 0) return true;
        kill(pid, SIGCONT);
        return false;
      },
      std::chrono::seconds(120));
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(running) << qztest::ReadFile(first);
  const auto before = PrintedIds(qztest::ReadFile(first));
  ASSERT_FALSE(before.empty());
  const long last = LastID();
  ASSERT_GT(last, before[0].back()) << "the killed process's block had ids left";

  const auto after = PrintedIds(Run({"-r", "3", "GetNewIDByOtherConn", "ProcessID", "1", "0"}, "restarted.out"));
  ASSERT_EQ(after.size(), 1u);
  ASSERT_EQ(after[0].size(), 3u);
  EXPECT_EQ(after[0][0], last + 1);
  EXPECT_EQ(after[0][1], last + 2);
  EXPECT_EQ(after[0][2], last + 3);
  const std::set<long> seen(before[0].begin(), before[0].end());
  EXPECT_EQ(seen.size(), before[0].size());
  for (long id : after[0]) EXPECT_EQ(seen.count(id), 0u) << id;
}

// The kinds that commit their process id at once take it from the block
// too, and the caller's transaction goes on without a commit for it; one
// kept for the caller's own transaction (commit flag 0) is still reserved
// in that transaction, given back by its rollback.
TEST_F(EngineIdBlocks, CommittedProcessIdsOfEveryCallComeFromTheBlock) {
  const auto byState = PrintedIds(Run({"-n", "3", "GetNewIDByState", "1", "2"}, "state.out"));
  ASSERT_EQ(byState.size(), 1u);
  EXPECT_EQ(byState[0], (std::vector<long>{1, 2, 3}));
  EXPECT_EQ(LastID(), kBlock);
  // Reserved in the request's transaction, which is rolled back (-e): the
  // counter is as it was.
  EXPECT_EQ(qztest::RunInProgramDir(dir_, Driver({"-e", "1225", "GetNewIDByState", "0", "2"}), "rolledback.out"), 1);
  EXPECT_EQ(LastID(), kBlock);
  // Another key is not held in blocks.
  const auto other = PrintedIds(Run({"-n", "2", "GetNewIDByOtherConn", "RevisionID", "1", "0"}, "other.out"));
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0], (std::vector<long>{1, 2}));
  EXPECT_EQ(qztest::One(c_, "select lastid from id where svrid = '" + s_ + "' and keystr = 'RevisionID'"), "2");
}

// The commits a process makes for its process ids: one per block, where
// each id committed alone (with a split of the caller's transaction) took
// one per id. Counted by the engine process itself (the transactions it
// committed through the DB channel), beside the same calls in the
// program directory without a block.
TEST_F(EngineIdBlocks, ABlockOfIdsCostsOneCommitWhereEachIdCostOne) {
  constexpr int kIds = 2 * kBlock;
  const auto commits = [](const std::string& out) {
    const std::size_t at = out.find("\ncommits ");
    return at == std::string::npos ? -1L : std::stol(out.substr(at + 9));
  };
  const std::vector<std::string> args = {"-k", "1", "-n", std::to_string(kIds), "GetNewIDByState", "1", "2"};
  const std::string blocks = Run(args, "commits.out");
  ASSERT_EQ(PrintedIds(blocks).at(0).size(), static_cast<std::size_t>(kIds)) << blocks;
  // Two blocks, and the request's own commit at its end.
  EXPECT_EQ(commits(blocks), 3) << blocks;
  const std::string each = AdapterEnv::ProgramDir() + "/commits_each.out";
  ASSERT_EQ(qztest::RunInProgramDir(AdapterEnv::ProgramDir(), Driver(args), "commits_each.out"), 0)
      << qztest::ReadFile(each);
  const std::string single = qztest::ReadFile(each);
  ASSERT_EQ(PrintedIds(single).at(0).size(), static_cast<std::size_t>(kIds)) << single;
  EXPECT_GE(commits(single), kIds + 1) << single;
}

}  // namespace
