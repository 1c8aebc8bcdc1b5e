// Events on the real adapter and PostgreSQL: the timer of an intermediate
// event activity scheduled as a deadline row and fired by a deadline pass
// of the scheduler (its due row read, the activity completed with kind 3),
// the timers on the border of a started activity (one row per open work
// item, fired by the pass as the boundary event), and the event kinds that
// are refused or need nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/engine/core/engine_types.h"
#include "server/scheduler/deadline_pass.h"
#include "engine_condition_fixture.h"

namespace {

using qzcondtest::kProc;
using qzcondtest::kSvrID;

class EngineEventTest : public qzcondtest::EngineConditionTest {
 protected:
  // The scheduler counts the starts of a row's response in a table of its
  // own, here in the test's schema.
  void BeforeLaunch() override {
    Exec("CREATE TABLE " + In("deadlinerun") + " (LIKE public.deadlinerun INCLUDING ALL)");
  }

  // One deadline pass of the scheduler at the moment given: the due rows it
  // read ("procid|actseq|excptseq|resptype" joined by ';'), each run by its
  // workers in a transaction of its own.
  std::string Pass(const char* now) {
    CQZEng pass(&id_);
    pass.SetSvrTime(now);
    std::vector<qzsched::DeadlineRow> rows;
    EXPECT_EQ(qzsched::RunDeadlinePass(&pass, &rows), 0u);
    qzeng::DrainAfterCommitWork();
    std::string out;
    for (const qzsched::DeadlineRow& r : rows) {
      if (!out.empty()) out += ';';
      out += std::to_string(r.procID) + "|" + std::to_string(r.actSeq) + "|" + std::to_string(r.excptSeq) + "|" +
             r.respType;
    }
    return out;
  }

  void Event(ULONG seq, ULONG act, const std::string& more) {
    Ins("event", "svrid, procid, eventseq, actseq", Q(kSvrID) + ", " + std::to_string(kProc) + ", " +
                                                        std::to_string(seq) + ", " + std::to_string(act));
    Exec("UPDATE " + In("event") + " SET " + more + " WHERE eventseq = " + std::to_string(seq));
  }

  // wProcessIntermediateEvent for the activity, in a transaction of its
  // own that commits on 0.
  std::uint32_t Fire(ULONG act, ULONG actInfo, UWORD inFlow) {
    CQZEng eng(&id_);
    EXPECT_EQ(eng.Start(1, 1, 2), 0u);
    CEData proc(&eng, "Procs"), acts(&eng, "Act");
    EXPECT_EQ(proc.GetRecord(("select * from procs where procid = " + std::to_string(kProc)).c_str()), 0u);
    EXPECT_EQ(acts.GetRecord(("select * from act where procid = " + std::to_string(kProc) + " order by actseq").c_str()),
              0u);
    VY_PROCARG arg{};
    arg.ulProcID = kProc;
    arg.ulActSeq = act;
    arg.lpcEDataProc = &proc;
    arg.lpcEDataAct = &acts;
    auto flow = std::make_unique<VY_FLOWCTLDATA>();
    flow->ulStartActSeq = act;
    flow->ulMaxTraverseCnt = 1;
    UWORD finished = 0;
    const std::uint32_t rc = eng.wProcessIntermediateEvent(flow.get(), &arg, actInfo, inFlow, &finished);
    eng.End(rc, 1, 1, -1);
    return rc;
  }

  std::string Deadlines() {
    return ProbeRows("select actseq, witemseq, excptseq, resptype, deadlinetype, nextdtime from " + In("deadline") +
                     " order by actseq, witemseq");
  }
};

// A timer in the flow: one deadline row with response "C", due at the
// timer activity's deadline; fired by a deadline pass of the scheduler, the
// event activity completes and routing goes on. Timer type "U" schedules
// nothing.
TEST_F(EngineEventTest, TimerInTheFlowScheduledAndFired) {
  Proc(kProc);
  Act(kProc, 1, "P", "C");
  Act(kProc, 2, "V", "R", "eventtype = 'T', deadlinedtime = '2026/05/05 10:00:00'");
  Act(kProc, 3, "W", "N");
  Act(kProc, 4, "V", "R", "eventtype = 'T'");
  Trans(kProc, 1, 1, 2, "C");
  Trans(kProc, 2, 2, 3);
  Event(1, 2, "timertype = 'H', timertime = 60, tonode = 3");
  Event(2, 4, "timertype = 'U', timertime = 60");
  ASSERT_EQ(Fire(2, 0, 1), 0u);
  ASSERT_EQ(Fire(4, 0, 1), 0u);
  // Due one interval (a second) after the timer's time, as every timer row.
  EXPECT_EQ(Deadlines(), "2|0|1|C|H|2026/05/05 10:00:01");
  EXPECT_EQ(ProbeRows("select state from " + In("act") + " where actseq = 2"), "R");

  // A pass of the scheduler before the row's time runs nothing; one after
  // it completes the activity with kind 3.
  EXPECT_EQ(Pass("2026/05/05 09:59:59"), "");
  EXPECT_EQ(ProbeRows("select state from " + In("act") + " where actseq = 2"), "R");
  ASSERT_EQ(Pass("2026/12/31 00:00:00"), std::to_string(kProc) + "|2|1|C");
  EXPECT_EQ(ProbeRows("select count(*) from " + In("deadline") + " where errno is not null"), "0");
  EXPECT_EQ(ProbeRows("select actseq, state from " + In("act") + " where actseq in (2, 3) order by 1"), "2|C;3|R");
  EXPECT_EQ(ProbeRows("select state from " + In("trans") + " where transseq = 2"), "C");
}

// Timers on the border of a started activity: one row with response "V"
// per open work item with a deadline time, due at the item's deadline;
// nothing without the border bit or for a deadline type without timers.
TEST_F(EngineEventTest, BorderTimersScheduled) {
  Proc(kProc);
  Act(kProc, 2, "P", "R", "deadlinetype = 'H', actinfo = 512");
  Act(kProc, 3, "P", "N");
  Act(kProc, 5, "P", "R", "deadlinetype = 'V', actinfo = 512");
  Witem(1, 2, "I", 0, "");
  Witem(2, 2, "R", 0, "");
  Witem(3, 2, "C", 0, "2026/01/01 00:00:00");
  Exec("UPDATE " + In("witem") + " SET deadlinedtime = '2026/06/01 08:00:00' WHERE witemseq = 2");
  Event(1, 2, "eventtype = 'T', tonode = 3");
  Event(2, 2, "eventtype = 'E', tonode = 3");
  Event(3, 2, "eventtype = 'T', tonode = 0");  // no outgoing flow: passed over
  Event(4, 5, "eventtype = 'T', tonode = 3");
  ASSERT_EQ(Fire(2, 0, 0), 0u);  // without the border bit: nothing read
  EXPECT_EQ(Deadlines(), "");
  ASSERT_EQ(Fire(2, 0x200, 0), 0u);
  ASSERT_EQ(Fire(5, 0x200, 0), 0u);
  // Item 1 has no deadline time: nothing to fire at, so no row.
  EXPECT_EQ(Deadlines(), "2|2|1|V|H|2026/06/01 08:00:01");
}

// A border timer fired by a deadline pass of the scheduler (kind 7 with the
// row's event): the running activity ends ("T", its open work items "T"
// with their events, its deadlines gone), the event's transition is taken
// into its target and the activity's other transition dies with its path.
// The activity's refused states change nothing.
TEST_F(EngineEventTest, BorderTimerFired) {
  Proc(kProc);
  Act(kProc, 2, "P", "R", "deadlinetype = 'H', actinfo = 512");
  Act(kProc, 3, "W", "N");
  Act(kProc, 4, "P", "N");
  Trans(kProc, 1, 2, 3);
  Trans(kProc, 2, 2, 4);
  Witem(1, 2, "I", 0, "");
  Witem(2, 2, "R", 0, "");
  Witem(3, 2, "C", 0, "2026/01/01 00:00:00");
  Exec("UPDATE " + In("witem") + " SET deadlinedtime = '2026/06/01 08:00:00' WHERE witemseq in (1, 2)");
  Event(1, 2, "eventtype = 'T', tonode = 3, transseq = 1");
  ASSERT_EQ(Fire(2, 0x200, 0), 0u);
  // The pass reads the row of each open work item; the first fires the
  // event, which removes the other, so the second is passed over.
  ASSERT_EQ(Pass("2099/01/01 00:00:00"), std::to_string(kProc) + "|2|1|V;" + std::to_string(kProc) + "|2|1|V");
  const auto fire = [&]() {
    CQZEng eng(&id_);
    EXPECT_EQ(eng.Start(1, 1, 2), 0u);
    UWORD finished = 0;
    const std::uint32_t rc = eng.wProcessEventOnTheBorder(7, kProc, 2, 1, nullptr, nullptr, nullptr, 0, &finished);
    eng.End(rc, 1, 1, -1);
    return rc;
  };
  EXPECT_EQ(ProbeRows("select count(*) from " + In("deadlinerun")), "0");
  EXPECT_EQ(ProbeRows("select actseq, state, cmpltdtime is not null from " + In("act") + " order by actseq"),
            "2|T|t;3|R|f;4|D|t");
  EXPECT_EQ(ProbeRows("select string_agg(state, ',' order by witemseq) from " + In("witem")), "T,T,C");
  EXPECT_EQ(ProbeRows("select string_agg(witemseq || event, ',' order by witemseq) from " + In("auditinfo") +
                      " where objtype = 'W'"),
            "1T,2T");
  EXPECT_EQ(ProbeRows("select string_agg(state || loopcnt, ',' order by transseq) from " + In("trans")), "C1,D1");
  EXPECT_EQ(Deadlines(), "");
  // Fired again on the ended activity, and on a completed one.
  EXPECT_EQ(fire(), QZ_ERROR_TERMINATED_ACT);
  Exec("UPDATE " + In("act") + " SET state = 'C' WHERE actseq = 2");
  EXPECT_EQ(fire(), QZ_ERROR_ALREADY_PROCESS_ACT);
  EXPECT_EQ(ProbeRows("select string_agg(state, ',' order by witemseq) from " + In("witem")), "T,T,C");
}

// Event kinds refused, unknown, or needing nothing, in the flow and on the
// border.
TEST_F(EngineEventTest, EventKinds) {
  Proc(kProc);
  struct Case {
    const char* actMore;    // the event activity (in the flow) or the attached one
    const char* eventMore;  // its event row
    UWORD inFlow;
    std::uint32_t rc;
  } cases[] = {
      {"eventtype = 'E'", "tonode = 3", 1, QZ_ERROR_NOT_SUPPORTED},
      {"eventtype = 'L'", "tonode = 3", 1, QZ_ERROR_NOT_SUPPORTED},
      {"eventtype = 'X'", "tonode = 3", 1, QZ_ERROR_INVALID_CASE_TAG},
      {"eventtype = 'F'", "tonode = 3", 1, 0},
      {"eventtype = 'M'", "msgimpltype = 'W'", 1, 0},  // no mail, no routing
      {"eventtype = 'T'", "msgimpltype = 'S', timertype = 'H'", 1, QZ_ERROR_NOT_SUPPORTED},
      {"actinfo = 512", "eventtype = 'W', tonode = 3", 0, QZ_ERROR_NOT_SUPPORTED},
      {"actinfo = 512", "eventtype = 'M', tonode = 3", 0, 0},
      {"actinfo = 512", "eventtype = 'M', msgimpltype = 'S', tonode = 3", 0, QZ_ERROR_NOT_SUPPORTED},
      {"actinfo = 512", "eventtype = 'Z', tonode = 3", 0, QZ_ERROR_INVALID_CASE_TAG},
  };
  ULONG act = 10;
  for (const Case& c : cases) {
    ++act;
    Act(kProc, act, c.inFlow != 0 ? "V" : "P", "R", c.actMore);
    Event(act, act, c.eventMore);
  }
  act = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.actMore) + " / " + c.eventMore);
    ++act;
    EXPECT_EQ(Fire(act, 0x200, c.inFlow), c.rc);
  }
  EXPECT_EQ(Deadlines(), "");
  EXPECT_EQ(ProbeRows("select count(*) from " + In("act") + " where state <> 'R'"), "0");
}

}  // namespace
