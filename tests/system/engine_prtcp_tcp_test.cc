// Participant resolution when an instance is created and started through a
// real qzserd (the definitions registered by 96140, the instances created
// and started by 96100) on the
// real adapter and PostgreSQL, driven over TCP: one definition per case whose first
// activity names a department under each assign rule, a rule expression
// or a process variable; the work items the start wrote are read back.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "adapter_env.h"
#include "common/net/netmng.h"
#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "noty_listener.h"
#include "server/dbo/db_connection.h"
#include "server/query/folder_auth.h"
#include "serd_fixture.h"
#include "serd_tcp_fixture.h"
#include "sql_exec.h"
#include "support/qztest.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The instance whose open work items make the members' burden.
constexpr int kBurdenProc = 900000;

// Names of this test process: the server, the session's member (Ann), the
// other members and units (unique per process, as the organisation tables
// are shared), Ann's login and session key.
struct Names {
  std::string svr, ann, bob, cid, dan, gus, sales, east, empty, annLogin, key;
};
const Names& N() {
  static const Names n = [] {
    Names x;
    const long pid = static_cast<long>(getpid() % 1000000);
    auto id = [pid](const char* tail) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "P%06ld%s", pid, tail);
      return std::string(buf);
    };
    char buf[32];
    std::snprintf(buf, sizeof buf, "QZP%07ld", pid);
    x.svr = buf;
    x.ann = id("A01");
    x.bob = id("B01");
    x.cid = id("C01");
    x.dan = id("E01");
    x.gus = id("G01");
    x.sales = id("D01");
    x.east = id("D02");
    x.empty = id("D03");
    x.annLogin = "pann" + std::to_string(pid);
    x.key = "PK" + std::to_string(pid) + "prtcpsession";
    return x;
  }();
  return n;
}

using serdtcp::Identity;
using serdtcp::S;
using serdtcp::U;

class EnginePrtcpTcpTest : public SerdTcpTest {
 protected:
  std::string ServerID() const override { return N().svr; }
  std::optional<std::string> SystemIni() const override {
    return "[Login]\nUseLoginAs=TRUE\nLoginAsAllowed=" + N().annLogin + "\n";
  }

  std::string Members() {
    const Names& n = N();
    std::string out;
    for (const std::string* id : {&n.ann, &n.bob, &n.cid, &n.dan, &n.gus, &n.sales, &n.east, &n.empty}) {
      out += (out.empty() ? "'" : ", '") + *id + "'";
    }
    return out;
  }

  void DeleteRows() override {
    const Names& n = N();
    const std::string s = "'" + n.svr + "'";
    for (const char* t : {"procs", "rlvntdata", "fldrlist", "fldrmemberlist", "id", "auditinfo", "procdef", "actdef", "transdef",
                          "procappdef", "actappdef", "conddef", "eventdef", "actloopdef", "excptdef", "prtcpdef",
                          "paramdef", "rlvntdatadef", "respgrpdef", "respdef", "mdatadef", "cpdef", "apptmplt", "act",
                          "trans", "procapp", "actapp", "cond", "excpt", "prtcp", "param", "mdata", "cp", "respgrp",
                          "resp", "event", "actloop", "witem", "witemapp", "deadline", "attach"}) {
      qztest::ExpectExec(conn_, std::string("delete from ") + t + " where svrid = " + s);
    }
    qztest::ExpectExec(conn_, "delete from usrsession where memberid = '" + n.ann + "'");
    qztest::ExpectExec(conn_, "delete from member where memberid in (" + Members() + ")");
  }

  // Department Sales (manager Bob): Bob, Cid, Dan and the retired Gus;
  // department East (manager Cid): Ann, who holds the session and creates
  // the instances; department Empty without users. Open work items of
  // another instance: Bob two, Cid one; Dan only a completed one.
  void Fixture() override {
    const Names& n = N();
    const std::string s = "'" + n.svr + "'";
    auto member = [&](const std::string& id, const char* name, const char* type, const std::string& dept,
                      const char* state, const std::string& login) {
      Exec("insert into member (memberid, name, type, deptid, loginid, state, svrid) values ('" + id + "', '" + name +
           "', '" + type + "', " + (dept.empty() ? "NULL" : "'" + dept + "'") + ", " +
           (login.empty() ? "NULL" : "'" + login + "'") + ", '" + state + "', " + s + ")");
    };
    member(n.ann, "Ann", "U", n.east, "N", n.annLogin);
    member(n.bob, "Bob", "U", n.sales, "N", "pbob" + n.bob);
    member(n.cid, "Cid", "U", n.sales, "N", "pcid" + n.cid);
    member(n.dan, "Dan", "U", n.sales, "N", "pdan" + n.dan);
    member(n.gus, "Gus", "U", n.sales, "X", "pgus" + n.gus);
    member(n.sales, "Sales", "D", "", "N", "");
    member(n.east, "East", "D", n.sales, "N", "");
    member(n.empty, "Empty", "D", n.sales, "N", "");
    // The department tree and its managers.
    Exec("update member set parentdeptid = '" + n.sales + "' where memberid in ('" + n.east + "', '" + n.empty + "')");
    Exec("update member set managerid = '" + n.bob + "' where memberid = '" + n.sales + "'");
    Exec("update member set managerid = '" + n.cid + "' where memberid = '" + n.east + "'");
    Exec("insert into usrsession (memberid, device, sessionkey, ipaddr, logincnt, logindtime) values ('" + n.ann +
         "', 'DESKTOP', '" + n.key + "', '127.0.0.1', 1, '2024/05/01 10:00:00')");
    Exec("insert into fldrlist (svrid, fldrid, type, inherittype, name) values (" + s + ", 13, 'D', 'N', 'f13')");
    Exec("insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + s + ", 13, '" + n.ann +
         "', 'U', " + std::to_string(AUTHID_ITEM_CREATE | AUTHID_ITEM_INITIATE | AUTHID_ITEM_MODIFY | AUTHID_ITEM_VIEW) +
         ")");
    Exec("insert into apptmplt (svrid, appid, orgappid, name) values (" + s + ", 501, 501, 'form')");
    const std::string other = s + ", " + std::to_string(kBurdenProc);
    Exec("insert into witem (svrid, procid, witemseq, actseq, state, prtcp, prtcptype) values (" + other + ", 1, 1, 'I', '" +
         n.bob + "', 'U'), (" + other + ", 2, 1, 'R', '" + n.bob + "', 'U'), (" + other + ", 3, 1, 'V', '" + n.cid +
         "', 'U'), (" + other + ", 4, 1, 'C', '" + n.dan + "', 'U')");
  }

  // Registers the document with a flow diagram and one meta-data file
  // (96140; reply form 88 XML, else RAW); the acknowledgement, the new id
  // and the reply file.
  std::tuple<int, std::uint32_t, std::string> Register(const Identity& id, const std::string& doc, std::uint32_t folder,
                                                       std::uint32_t rsType) {
    qztest::WriteFile(dir_.file("flow"), "flow diagram bytes");
    qztest::WriteFile(dir_.file("meta"), "meta-data bytes");
    const serdtcp::Reply r =
        Engine(96140, id, {S(id.svr), U(folder), U(0), U(rsType), U(1), U(1), S("<IDs><ID>1</ID></IDs>"), U(1)},
               {{false, doc}, {false, dir_.file("flow")}, {false, dir_.file("meta")}}, "c");
    return {r.ack, r.numbers.empty() ? 0 : r.numbers[0], r.files.empty() ? "" : r.files[0]};
  }

  // Lets Ann complete activities and registers the golden definition with
  // Bob as the participant of its approval (activity 2, between the start
  // and the end event), named `name` and this process's server id (the
  // folder's names are one list for every test program on the database);
  // the new definition's id (0 on failure).
  std::uint32_t RegisterApprovalForBob(const Identity& ann, const std::string& name) {
    const Names& n = N();
    Exec("update fldrmemberlist set auth = " +
         std::to_string(AUTHID_ITEM_CREATE | AUTHID_ITEM_INITIATE | AUTHID_ITEM_MODIFY | AUTHID_ITEM_VIEW |
                        AUTHID_ITEM_COMPLETE) +
         " where svrid = '" + n.svr + "' and memberid = '" + n.ann + "'");
    std::string text = qztest::ReadFile(qztest::SourceDir() + "/tests/golden/xml/regist_definition.xml");
    const std::string prtcpLine = "<PrtcpDef ActDefSeq=\"2\" PrtcpDefSeq=\"1\" Type=\"U\" Prtcp=\"0000000041\"/>";
    if (text.find(prtcpLine) == std::string::npos) return 0;
    text.replace(text.find(prtcpLine), prtcpLine.size(),
                 "<PrtcpDef ActDefSeq=\"2\" PrtcpDefSeq=\"1\" Type=\"U\" Prtcp=\"" + n.bob + "\"/>");
    const std::string golden = "Name=\"Order approval\"";
    if (text.find(golden) == std::string::npos) return 0;
    text.replace(text.find(golden), golden.size(), "Name=\"" + name + " " + n.svr + "\"");
    const std::string doc = dir_.file("def.xml");
    qztest::WriteFile(doc, text);
    if (file_compress(doc.c_str(), (doc + ".gz").c_str()) != 0) return 0;
    const auto [regAck, defID, reply] = Register(ann, doc + ".gz", 13, 0);
    return regAck == 0 ? defID : 0;
  }

  using Creation = serdtcp::Creation;
  // Creates an instance (96100) of the family on this server; the
  // acknowledgement, the process id and the work-item file ("" when none
  // came).
  std::tuple<int, std::uint32_t, std::string> Create(const Identity& id, Creation c) {
    if (c.defSvr.empty()) c.defSvr = id.svr;
    const serdtcp::Reply r = serdtcp::CreateInstance(port_, id, c, dir_.path());
    return {r.ack, r.numbers.empty() ? 0 : r.numbers[0], r.files.empty() ? "" : r.files[0]};
  }
};

// Each case registers a definition whose approval activity (the first after
// the start node) names one participant, creates and starts an instance of
// it, and reads the work items of that activity: participant, type, state
// and calendar member in work-item order. A start that leaves the activity
// in error answers the failure.
TEST_F(EnginePrtcpTcpTest, FirstActivityParticipantsBecomeWorkItems) {
  const Names& n = N();
  const Identity ann{n.svr, n.ann, n.key};
  const std::string s = "'" + n.svr + "'";
  const std::string golden = qztest::ReadFile(qztest::SourceDir() + "/tests/golden/xml/regist_definition.xml");
  const std::string prtcpLine = "<PrtcpDef ActDefSeq=\"2\" PrtcpDefSeq=\"1\" Type=\"U\" Prtcp=\"0000000041\"/>";
  const std::string varLine = "<RlvntDataDef RlvntDataDefSeq=\"1\"";
  ASSERT_NE(golden.find(prtcpLine), std::string::npos);
  ASSERT_NE(golden.find(varLine), std::string::npos);
  auto item = [](const std::string& id, const char* type, const std::string& cal) {
    return id + "|" + type + "|I|" + cal;
  };
  struct Case {
    const char* what;
    std::string attributes;  // of the participant row
    std::string want;        // the work items, ';'-separated; "" none
    const char* state;       // of the instance and of the approval activity
    int ack = 0;             // of the creation
  } const cases[] = {
      // Every user of the department in member order, the retired Gus left
      // out; the department is the calendar member.
      {"department, all", "Type=\"D\" AssignRule=\"A\" Prtcp=\"" + n.sales + "\"",
       item(n.bob, "U", n.sales) + ";" + item(n.cid, "U", n.sales) + ";" + item(n.dan, "U", n.sales), "R|R"},
      // Dan holds no open item, Cid one, Bob two.
      {"department, least burdened", "Type=\"D\" AssignRule=\"M\" Prtcp=\"" + n.sales + "\"",
       item(n.dan, "U", n.sales), "R|R"},
      {"department as one", "Type=\"D\" AssignRule=\"O\" Prtcp=\"" + n.sales + "\"", item(n.sales, "D", n.sales),
       "R|R"},
      {"department as one, own calendar",
       "Type=\"D\" AssignRule=\"O\" Prtcp=\"" + n.east + "\" CalMemberID=\"C000000009\"",
       item(n.east, "D", "C000000009"), "R|R"},
      // The initiator Ann's manager: the manager of East.
      {"rule expression", "Type=\"L\" Prtcp=\"$$Starter\" Expr=\"CR_Manager\"", item(n.cid, "U", n.cid), "R|R"},
      {"rule expression on a named member", "Type=\"L\" Prtcp=\"$$User\" Expr=\"[" + n.dan + "]CR_Manager\"",
       item(n.bob, "U", n.bob), "R|R"},
      // The instance's variable 2 names a member.
      {"process variable", "Type=\"V\" Prtcp=\"2\"", item(n.dan, "U", n.dan), "R|R"},
      // A department without users: the step is rolled back alone and the
      // activity and the instance are left in error, without work items;
      // the creation answers no valid participant.
      {"department without users", "Type=\"D\" AssignRule=\"A\" Prtcp=\"" + n.empty + "\"", "", "E|E",
       QZ_ERROR_NO_MORE_VALID_PRTCP},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++number;
    std::string text = golden;
    text.replace(text.find(prtcpLine), prtcpLine.size(),
                 "<PrtcpDef ActDefSeq=\"2\" PrtcpDefSeq=\"1\" " + c.attributes + "/>");
    text.replace(text.find(varLine), 0,
                 "<RlvntDataDef RlvntDataDefSeq=\"2\" RlvntDataDefName=\"approver\" Scope=\"I\" ValueType=\"P\" "
                 "Value=\"[U]" + n.dan + "\" Dscpt=\"Approver\"/>\n      ");
    text.replace(text.find("Order approval"), 14, "Approval " + std::to_string(number));
    const std::string doc = dir_.file("def" + std::to_string(number) + ".xml");
    qztest::WriteFile(doc, text);
    ASSERT_EQ(file_compress(doc.c_str(), (doc + ".gz").c_str()), 0u);
    const auto [regAck, defID, reply] = Register(ann, doc + ".gz", 13, 0);
    ASSERT_EQ(regAck, 0) << Output();
    const auto [ack, created, witems] = Create(ann, {.orgID = defID, .start = 1});
    ASSERT_EQ(ack, c.ack) << Output();
    // A failed creation names no instance: it is the newest of the server.
    const std::uint32_t procID =
        ack == 0 ? created
                 : static_cast<std::uint32_t>(std::stoul(One("select max(procid) from procs where svrid = " + s)));
    const std::string where = " where svrid = " + s + " and procid = " + std::to_string(procID);
    EXPECT_EQ(One("select p.state || '|' || a.state from procs p join act a on a.svrid = p.svrid and a.procid = "
                  "p.procid and a.actseq = 2" + std::string(" where p.svrid = ") + s + " and p.procid = " +
                  std::to_string(procID)),
              c.state);
    EXPECT_EQ(One("select coalesce(string_agg(rtrim(prtcp) || '|' || prtcptype || '|' || state || '|' || "
                  "rtrim(calmemberid), ';' order by witemseq), '') from witem" + where),
              c.want);
    // The next case's burden counts only the fixture's items.
    Exec("delete from witem" + where);
  }
}

// A start cut off by a killed server worker, after its first commit: by
// 96100 with start (the instance rows committed, the start activity not yet
// completed) and by 96117 (the start activity completed, the approval not
// yet reached). Neither answers 0; the restarted worker finds the start's
// record and marks the start activity and the instance in error (1299), as
// a failed start is marked, instead of leaving a running instance that
// nothing goes on with; the administrator's completion of the start
// activity then routes on to the approval, whose work item is Bob's.
TEST_F(EnginePrtcpTcpTest, AStartCutOffAfterItsFirstCommitIsMarkedInErrorAndGoesOnFromThere) {
  const Names& n = N();
  const Identity ann{n.svr, n.ann, n.key};
  const std::string s = "'" + n.svr + "'";
  const std::uint32_t defID = RegisterApprovalForBob(ann, "Cut-off start");
  ASSERT_NE(defID, 0u) << Output();
  auto where = [&](std::uint32_t proc) { return " where svrid = " + s + " and procid = " + std::to_string(proc); };
  auto newest = [&] { return static_cast<std::uint32_t>(std::stoul(One("select max(procid) from procs where svrid = " + s))); };
  for (const bool later : {false, true}) {
    SCOPED_TRACE(later ? "96117 after a creation without start" : "96100 with start");
    std::uint32_t proc = 0;
    if (later) {
      const auto [ack, created, witems] = Create(ann, {.orgID = defID, .start = 0});
      ASSERT_EQ(ack, 0) << Output();
      proc = created;
    }
    {
      DbRowsLock svrRows("svr_rows");
      serdtcp::PutServerRow(conn_, ServerID(), listener_.base());
      const std::string stop = dir_.file(later ? "_QZSTOP_engine_split" : "_QZSTOP_instance_created");
      qztest::WriteFile(stop, "once");
      if (later) {
        EXPECT_NE(Engine(96117, ann, {S(std::to_string(proc)), U('P'), S(""), U(0), U(0), S("")}).ack, 0);
      } else {
        EXPECT_NE(std::get<0>(Create(ann, {.orgID = defID, .start = 1})), 0);
        proc = newest();
      }
      EXPECT_FALSE(fs::exists(stop)) << "the stop point was not reached";
      ASSERT_TRUE(qztest::WaitFor([&] { return Answers(); }, std::chrono::seconds(30))) << Output();
    }
    ASSERT_TRUE(qztest::WaitFor([&] { return One("select count(*) from roadhold" + where(proc)) == "0"; },
                                std::chrono::seconds(150)))
        << Output();
    EXPECT_EQ(One("select state from procs" + where(proc)), "E");
    EXPECT_EQ(One("select string_agg(actseq || state, ' ' order by actseq) from act" + where(proc)), "1E 2N 3N");
    EXPECT_EQ(One("select count(*) from witem" + where(proc)), "0");
    EXPECT_EQ(One("select count(*) from auditinfo" + where(proc) + " and objtype = 'A' and event = 'E'"), "1");
    EXPECT_EQ(Engine(96200, ann, {U(proc), U(1), U(0), U(0), U(0)}, {}, "", serdtest::U32(0)).ack, 0) << Output();
    EXPECT_EQ(One("select string_agg(actseq || state, ' ' order by actseq) from act" + where(proc)), "1C 2R 3N");
    EXPECT_EQ(One("select string_agg(rtrim(prtcp) || '|' || state, ';') from witem" + where(proc)), n.bob + "|I");
  }
}

// An end event whose end failed (here a kind the engine does not run) is
// marked in error with its instance; once the cause is mended, the
// administrator's completion of that end event ends the instance, as its
// arrival would have. Routing past an end event reaches nothing: before,
// the instance stayed running with every activity complete.
TEST_F(EnginePrtcpTcpTest, TheCompletionOfAnEndEventInErrorEndsTheInstance) {
  const Names& n = N();
  const Identity ann{n.svr, n.ann, n.key};
  const std::string s = "'" + n.svr + "'";
  const std::uint32_t defID = RegisterApprovalForBob(ann, "End in error");
  ASSERT_NE(defID, 0u) << Output();
  const auto [ack, proc, witems] = Create(ann, {.orgID = defID, .start = 1});
  ASSERT_EQ(ack, 0) << Output();
  const std::string where = " where svrid = " + s + " and procid = " + std::to_string(proc);
  auto acts = [&] { return One("select string_agg(actseq || state, ' ' order by actseq) from act" + where); };
  ASSERT_EQ(acts(), "1C 2R 3N");
  Exec("update act set eventtype = 'X'" + where + " and actseq = 3");
  EXPECT_EQ(Engine(96200, ann, {U(proc), U(2), U(0), U(0), U(0)}, {}, "", serdtest::U32(0)).ack, 0) << Output();
  EXPECT_EQ(acts(), "1C 2C 3E");
  EXPECT_EQ(One("select state from procs" + where), "E");
  Exec("update act set eventtype = null" + where + " and actseq = 3");
  EXPECT_EQ(Engine(96200, ann, {U(proc), U(3), U(0), U(0), U(0)}, {}, "", serdtest::U32(0)).ack, 0) << Output();
  EXPECT_EQ(acts(), "1C 2C 3C");
  EXPECT_EQ(One("select state from procs" + where), "C");
  // Done: a second completion is refused.
  EXPECT_NE(Engine(96200, ann, {U(proc), U(3), U(0), U(0), U(0)}, {}, "", serdtest::U32(0)).ack, 0);
  EXPECT_EQ(One("select state from procs" + where), "C");
}

}  // namespace
