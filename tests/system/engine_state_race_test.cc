// State changes raced by work-item completions on one qzserd over TCP, the
// real adapter and PostgreSQL: in each round one client completes the work
// item of the second branch of an AND split (96160) while another suspends
// or terminates the instance (96109) at once or a little later. Each round has
// exactly one outcome: the state change comes first and the completion is
// refused by the state it left (nothing of it is done), or the completion's
// routing reaches the join before the state change applies to all of it.
// No round answers a deadlock, marks anything in error, or leaves live
// work in a terminated instance; a completion refused after its version
// raise keeps the raise.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "adapter_env.h"
#include "common/net/netmng.h"
#include "common/runtime/qzerror.h"
#include "db_rows_lock.h"
#include "server/dbo/db_connection.h"
#include "server/query/folder_auth.h"
#include "race_member_fixture.h"
#include "serd_fixture.h"
#include "serd_tcp_fixture.h"
#include "sql_exec.h"
#include "support/qztest.h"

namespace {

using namespace std::chrono_literals;

// Names of this test process: server, member, login, session key.
const racefix::Names& Ids() {
  static const racefix::Names n = racefix::MakeNames('S');
  return n;
}

constexpr int kFolder = 32;

class EngineStateRaceTest : public racefix::RaceMemberTest {
 protected:
  void SetUp() override {
    AdapterEnv::Require();
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(
        SetUpServers(Ids(), kFolder, AUTHID_ITEM_COMPLETE | AUTHID_ITEM_MODIFY, {"[System]\n"}));
  }

  static serdtcp::Identity Who() { return {Ids().svr, Ids().ann, Ids().key}; }

  // 96160 of work item 1 of activity 3 (response 0, full completion, no
  // files); the acknowledgement, -1 when the daemon did not answer in time.
  int CompleteItem(std::uint32_t procID) const {
    using serdtcp::U;
    const std::string none = serdtcp::Ids({});
    const std::string tail = none + serdtest::U32(0) + serdtest::U32(0) + none + serdtest::U32(0) +
                             serdtest::U32(0) + serdtest::U32(0) + serdtest::Str("") + serdtest::U32(0) +
                             serdtest::U32(0);
    return serdtcp::Engine(servers_[0]->port(), 96160, Who(),
                           {U(100), U(0), U(procID), U(3), U(1), U(0), U(1), U(0), U(0)},
                           qztest::BinDir(), {}, "", tail)
        .ack;
  }

  // 96109 with the state letter.
  int SetState(std::uint32_t procID, char state) const {
    using serdtcp::U;
    return serdtcp::Engine(servers_[0]->port(), 96109, Who(), {U(procID), U(static_cast<std::uint32_t>(state))},
                           qztest::BinDir())
        .ack;
  }

  // Rows of one instance after its AND split (activity 1) was taken: the
  // first branch (activity 2) is completed, the second (activity 3) waits
  // for Ann's work item 1; both go into the AND join 4, a wait activity.
  void Instance(int proc) {
    const std::string s = "'" + Ids().svr + "'", p = std::to_string(proc);
    auto act = [&](int seq, const char* type, const char* state, const char* joinType) {
      Exec("insert into act (svrid, procid, actseq, name, type, state, orgstate, jointype, transtype) values (" + s +
           ", " + p + ", " + std::to_string(seq) + ", 'a" + std::to_string(seq) + "', '" + type + "', '" + state +
           "', '" + state + "', '" + joinType + "', 'N')");
    };
    auto trans = [&](int seq, int from, int to, const char* state) {
      Exec("insert into trans (svrid, procid, transseq, type, state, fromnode, tonode, loopcnt) values (" + s + ", " +
           p + ", " + std::to_string(seq) + ", 'N', '" + state + "', " + std::to_string(from) + ", " +
           std::to_string(to) + ", 0)");
    };
    Exec("insert into procs (svrid, procid, name, state, orgprocdefid, instfldrid, archivefldrid, creator, ver) "
         "values (" + s + ", " + p + ", 'race', 'R', 77, " + std::to_string(kFolder) + ", " + std::to_string(kFolder) +
         ", '" + Ids().ann + "', 1)");
    act(1, "C", "C", "A");
    act(2, "P", "C", "A");
    act(3, "P", "R", "A");
    act(4, "W", "N", "A");
    trans(1, 1, 2, "C");
    trans(2, 1, 3, "C");
    trans(3, 2, 4, "C");
    trans(4, 3, 4, "N");
    Exec("insert into witem (svrid, procid, witemseq, actseq, state, prtcp, prtcpname, prtcptype, creationdtime) "
         "values (" + s + ", " + p + ", 1, 3, 'I', '" + Ids().ann + "', 'Ann', 'U', '2024/05/01 10:00:00')");
  }

  std::string Where(int proc) const {
    return " where svrid = '" + Ids().svr + "' and procid = " + std::to_string(proc);
  }
  std::string Acts(int proc) {
    return One("select string_agg(actseq || '|' || state, ';' order by actseq) from act" + Where(proc));
  }
  // The events of the instance in the order written: objtype, event,
  // activity or work item, error code when not 0.
  std::string Events(int proc) {
    return One("select string_agg(objtype || event || coalesce(nullif(actseq, 0), witemseq, 0) || "
               "case when coalesce(eventerrcode, 0) <> 0 then '!' || eventerrcode else '' end, ' ' order by execseq) "
               "from auditinfo" + Where(proc));
  }

  // Both requests of one round, the state change sent `lag` after the
  // completion (spread over the rounds so that the state change meets every
  // step of the completion); their acknowledgements.
  std::pair<int, int> Race(int proc, char state, std::chrono::milliseconds lag) {
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    auto complete = std::async(std::launch::async, [&] {
      start.wait();
      return CompleteItem(static_cast<std::uint32_t>(proc));
    });
    auto change = std::async(std::launch::async, [&] {
      start.wait();
      std::this_thread::sleep_for(lag);
      return SetState(static_cast<std::uint32_t>(proc), state);
    });
    go.set_value();
    // The sockets time out after 60 s; a round that outlives that hangs.
    EXPECT_EQ(complete.wait_for(70s), std::future_status::ready) << "round of " << proc << " hangs";
    EXPECT_EQ(change.wait_for(70s), std::future_status::ready) << "round of " << proc << " hangs";
    return {complete.get(), change.get()};
  }

};

// Suspension against the completion of the second branch. When the
// suspension comes first the completion is refused (4046 by the suspended
// item, or 4031 by the mark when the item was suspended before it) and the
// item is suspended with one W/S event; otherwise the join was reached and
// the suspension stopped it. Nothing is in error. A completion sent to the
// suspended instance afterwards is refused by the mark with 4031 and keeps
// its version raise.
TEST_F(EngineStateRaceTest, SuspensionRacesTheCompletionOfABranch) {
  int won = 0, lost = 0;
  for (int r = 0; r < 64; ++r) {
    const int proc = 1000 + r;
    Instance(proc);
    const auto [cmplt, change] = Race(proc, 'S', (r % 16) * 10ms);
    SCOPED_TRACE("round " + std::to_string(r) + ": completion " + std::to_string(cmplt) + ", suspension " +
                 std::to_string(change) + ", events " + Events(proc));
    ASSERT_EQ(change, 0) << servers_[0]->Output();
    ASSERT_EQ(One("select state || '|' || coalesce(preerrstate, '') from procs" + Where(proc)), "S|");
    const std::string events = Events(proc);
    EXPECT_EQ(events.find('!'), std::string::npos);
    if (cmplt == 0) {
      ++won;
      EXPECT_EQ(Acts(proc), "1|C;2|C;3|C;4|S");
      EXPECT_EQ(One("select state from witem" + Where(proc) + " and witemseq = 1"), "C");
      EXPECT_EQ(One("select count(*) from auditinfo" + Where(proc) + " and objtype = 'W' and event = 'S'"), "0");
      EXPECT_EQ(One("select string_agg(transseq || '|' || state, ';' order by transseq) from trans" + Where(proc)),
                "1|C;2|C;3|C;4|C");
    } else {
      ++lost;
      ASSERT_TRUE(cmplt == QZ_ERROR_SUSPENDED_WITEM || cmplt == QZ_ERROR_ALREADY_PROCESS_WITEM)
          << servers_[0]->Output();
      EXPECT_EQ(Acts(proc), "1|C;2|C;3|S;4|N");
      EXPECT_EQ(One("select state from witem" + Where(proc) + " and witemseq = 1"), "S");
      EXPECT_EQ(events, "PS0 AS3 WS1");
    }
    // A completion of the suspended item: the mark refuses it after the
    // version raise committed; the raise stays.
    const std::string ver = One("select ver from procs" + Where(proc));
    ASSERT_EQ(CompleteItem(static_cast<std::uint32_t>(proc)), QZ_ERROR_ALREADY_PROCESS_WITEM);
    EXPECT_EQ(One("select ver from procs" + Where(proc)), std::to_string(std::stoul(ver) + 1));
    if (HasFailure()) break;
  }
  std::printf("suspension first %d, completion first %d\n", lost, won);
}

// Termination against the completion of the second branch: the
// termination comes first and the completion is refused (4045 by the
// terminated item, or 4031 by the mark), or the completion's routing
// reached the join and the termination ended it. Either way no activity
// runs and no item is open in the terminated instance, nothing but the
// termination's own events was written after it, and no round answers a
// deadlock.
TEST_F(EngineStateRaceTest, TerminationRacesTheCompletionOfABranch) {
  int won = 0, lost = 0;
  for (int r = 0; r < 64; ++r) {
    const int proc = 2000 + r;
    Instance(proc);
    const auto [cmplt, change] = Race(proc, 'T', (r % 16) * 10ms);
    SCOPED_TRACE("round " + std::to_string(r) + ": completion " + std::to_string(cmplt) + ", termination " +
                 std::to_string(change) + ", events " + Events(proc));
    ASSERT_EQ(change, 0) << servers_[0]->Output();
    ASSERT_EQ(One("select state from procs" + Where(proc)), "T");
    EXPECT_EQ(One("select count(*) from witem" + Where(proc) + " and state in ('I', 'R', 'P', 'V')"), "0");
    // After the termination's own events (P/T, then A/T and W/T for what
    // it ended) nothing else was written.
    EXPECT_EQ(One("select count(*) from auditinfo" + Where(proc) + " and event <> 'T' and execseq > (select "
                  "max(execseq) from auditinfo" + Where(proc) + " and objtype = 'P' and event = 'T')"),
              "0");
    EXPECT_EQ(Events(proc).find('!'), std::string::npos);
    if (cmplt == 0) {
      ++won;
      EXPECT_EQ(Acts(proc), "1|C;2|C;3|C;4|T");
      EXPECT_EQ(One("select state from witem" + Where(proc) + " and witemseq = 1"), "C");
    } else {
      ++lost;
      ASSERT_TRUE(cmplt == QZ_ERROR_TERMINATED_WITEM || cmplt == QZ_ERROR_ALREADY_PROCESS_WITEM)
          << servers_[0]->Output();
      EXPECT_EQ(Acts(proc), "1|C;2|C;3|T;4|N");
      EXPECT_EQ(One("select state from witem" + Where(proc) + " and witemseq = 1"), "T");
    }
    if (HasFailure()) break;
  }
  std::printf("termination first %d, completion first %d\n", lost, won);
}

}  // namespace
