// Joins raced by two qzserd processes on one database: two daemons share
// the real adapter and PostgreSQL; in each round a client completes one
// incoming branch of a join through the first daemon and the other branch
// through the second at the same moment, over TCP (the activity completion
// command 96200). Whatever
// the interleaving, the join steps exactly once, the activity after it is
// reached once, and no round hangs (each request has a time-out).
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>

#include "adapter_env.h"
#include "common/net/netmng.h"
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
  static const racefix::Names n = racefix::MakeNames('J');
  return n;
}

constexpr int kFolder = 31;

class EngineJoinRaceTest : public racefix::RaceMemberTest {
 protected:
  void SetUp() override {
    AdapterEnv::Require();
    if (IsSkipped()) return;
    // The first daemon has diagnostic files switched on, the second not.
    ASSERT_NO_FATAL_FAILURE(
        SetUpServers(Ids(), kFolder, AUTHID_ITEM_COMPLETE, {"[System]\nDiagnosticFiles=TRUE\n", ""}));
  }

  // A client's completion (96200, response 0, no attachment) of one
  // activity through a daemon; the acknowledgement, -1 when the daemon
  // could not be reached or did not answer in time (the socket's receive
  // time-out).
  static int Complete(std::uint32_t port, std::uint32_t procID, std::uint32_t actSeq) {
    const racefix::Names& n = Ids();
    using serdtcp::U;
    // The reply carries no file: no scratch folder is written.
    return serdtcp::Engine(port, 96200, {n.svr, n.ann, n.key}, {U(procID), U(actSeq), U(0), U(0), U(0)},
                           qztest::BinDir(), {}, "", serdtcp::Ids({}))
        .ack;
  }

  // Rows of one instance: activities 1 and 2 wait ('R'), each goes into
  // join 3; with a gateway, 3 leads to 4, a complex gateway without merge
  // or split condition, and 4 to the wait activity 5; without, 3 leads to 5.
  void Instance(int proc, const char* join, bool gateway) {
    const std::string s = "'" + Ids().svr + "'", p = std::to_string(proc);
    auto act = [&](int seq, const char* type, const char* state, const char* joinType) {
      Exec("insert into act (svrid, procid, actseq, name, type, state, orgstate, jointype, transtype) values (" + s +
           ", " + p + ", " + std::to_string(seq) + ", 'a" + std::to_string(seq) + "', '" + type + "', '" + state +
           "', '" + state + "', '" + joinType + "', 'N')");
    };
    auto trans = [&](int seq, int from, int to) {
      Exec("insert into trans (svrid, procid, transseq, type, state, fromnode, tonode, loopcnt) values (" + s + ", " +
           p + ", " + std::to_string(seq) + ", 'N', 'N', " + std::to_string(from) + ", " + std::to_string(to) +
           ", 0)");
    };
    Exec("insert into procs (svrid, procid, name, state, orgprocdefid, instfldrid, archivefldrid, creator) values (" +
         s + ", " + p + ", 'race', 'R', 77, " + std::to_string(kFolder) + ", " + std::to_string(kFolder) + ", '" +
         Ids().ann + "')");
    act(1, "W", "R", "A");
    act(2, "W", "R", "A");
    act(3, "C", "N", join);
    act(5, "W", "N", "A");
    trans(1, 1, 3);
    trans(2, 2, 3);
    if (gateway) {
      act(4, "C", "N", "C");
      trans(3, 3, 4);
      trans(4, 4, 5);
    } else {
      trans(3, 3, 5);
    }
  }

};

// AND join, OR join, and an XOR join followed by a complex gateway without
// merge condition: two daemons complete the two branches of each round at
// the same moment; every join and the gateway step once, the wait
// activity after them is reached once, the instance ends with the same
// rows whoever won.
TEST_F(EngineJoinRaceTest, TwoDaemonsRaceTheBranchesOfAJoin) {
  struct Shape {
    const char* what;
    const char* join;
    bool gateway;
    int base;
    int rounds;
  } shapes[] = {
      {"AND join", "A", false, 1000, 100},
      {"OR join", "R", false, 2000, 100},
      {"XOR join and complex gateway", "X", true, 3000, 100},
  };
  const std::string s = "'" + Ids().svr + "'";
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    for (int r = 0; r < shape.rounds; ++r) {
      const int proc = shape.base + r;
      Instance(proc, shape.join, shape.gateway);
      std::promise<void> go;
      std::shared_future<void> start = go.get_future().share();
      auto branch = [&](int daemon, std::uint32_t act) {
        start.wait();
        return Complete(servers_[daemon]->port(), static_cast<std::uint32_t>(proc), act);
      };
      auto a = std::async(std::launch::async, branch, 0, 1u);
      auto b = std::async(std::launch::async, branch, 1, 2u);
      go.set_value();
      // The sockets time out after 60 s; a round that outlives that hangs.
      ASSERT_EQ(a.wait_for(70s), std::future_status::ready) << "round " << r << " hangs";
      ASSERT_EQ(b.wait_for(70s), std::future_status::ready) << "round " << r << " hangs";
      const int ra = a.get(), rb = b.get();
      ASSERT_EQ(ra, 0) << "round " << r << "\n" << servers_[0]->Output();
      ASSERT_EQ(rb, 0) << "round " << r << "\n" << servers_[1]->Output();
      const std::string where = " where svrid = " + s + " and procid = " + std::to_string(proc);
      ASSERT_EQ(One("select string_agg(actseq || '|' || state, ';' order by actseq) from act" + where),
                shape.gateway ? "1|C;2|C;3|C;4|C;5|R" : "1|C;2|C;3|C;5|R")
          << "round " << r;
      // One completion event per activity, the gateway's included, and one
      // start of the wait activity after the join.
      ASSERT_EQ(One("select string_agg(actseq || event || cnt, ';' order by actseq, event) from (select actseq, "
                    "event, count(*) as cnt from auditinfo" + where + " group by actseq, event) e"),
                shape.gateway ? "1C1;2C1;3C1;4C1;5W1" : "1C1;2C1;3C1;5W1")
          << "round " << r;
      ASSERT_EQ(One("select string_agg(transseq || '|' || state, ';' order by transseq) from trans" + where),
                shape.gateway ? "1|C;2|C;3|C;4|C" : "1|C;2|C;3|C")
          << "round " << r;
    }
  }
}

// The marker file "onlyactcmplt.dbg" in a daemon's working directory stops
// a completion before it routes onward, but only while the daemon's
// server.ini switches diagnostic files on: the first daemon completes
// branch 1 and stops (its transition decided, the join untouched); the
// second, with the marker but without the switch, completes branch 2 and
// routes through the join; without the marker the first daemon routes.
TEST_F(EngineJoinRaceTest, DiagnosticStopAfterCompletionNeedsTheSwitch) {
  const std::string s = "'" + Ids().svr + "'";
  auto acts = [&](int proc) {
    return One("select string_agg(actseq || '|' || state, ';' order by actseq) from act where svrid = " + s +
               " and procid = " + std::to_string(proc));
  };
  for (auto& server : servers_) qztest::WriteFile(server->dir().file("onlyactcmplt.dbg"), "");
  Instance(4000, "A", false);
  ASSERT_EQ(Complete(servers_[0]->port(), 4000, 1), 0) << servers_[0]->Output();
  EXPECT_EQ(acts(4000), "1|C;2|R;3|N;5|N");
  EXPECT_EQ(One("select string_agg(transseq || '|' || state, ';' order by transseq) from trans where svrid = " + s +
                " and procid = 4000"),
            "1|C;2|N;3|N");
  ASSERT_EQ(Complete(servers_[1]->port(), 4000, 2), 0) << servers_[1]->Output();
  EXPECT_EQ(acts(4000), "1|C;2|C;3|C;5|R");

  ASSERT_EQ(unlink(servers_[0]->dir().file("onlyactcmplt.dbg").c_str()), 0);
  Instance(4001, "A", false);
  ASSERT_EQ(Complete(servers_[0]->port(), 4001, 1), 0);
  ASSERT_EQ(Complete(servers_[0]->port(), 4001, 2), 0) << servers_[0]->Output();
  EXPECT_EQ(acts(4001), "1|C;2|C;3|C;5|R");
}

}  // namespace
