// Sub-processes on the real adapter and PostgreSQL: a parent's sub-process
// activity creates its child in the same transaction, hands it the mapped
// variables ("I" in, "O" back, "B" both ways) with their data files, waits
// ("S") or goes on ("A"), and is completed by the child's end with what the
// child returns; a child that ends during its creation completes the parent
// at once. End events by kind and demolition of a parent with its child.
// The tables live in a schema of this test that the adapter's sessions see
// first.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/net/qzcomp.h"
#include "common/runtime/file_type.h"
#include "common/runtime/qzerror.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/flow/subp_data.h"
#include "server/support/file_store.h"
#include "server/support/server_info.h"
#include "engine_register.h"
#include "support/qztest.h"
#include "adapter_daemon_fixture.h"
#include "blank_rs_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kSvrID = "0000001034";
constexpr const char* kUsrID = "0000000041";
constexpr ULONG kFldrID = 31;
constexpr const char* kPeerSvrID = "0000002034";
constexpr const char* kPeerUsrID = "0000000099";

const char* const kTables[] = {
    "witemapp", "witemti",  "procdef",  "actdef",     "transdef",      "procappdef", "actappdef",  "conddef",
    "eventdef", "actloopdef", "excptdef", "prtcpdef",  "paramdef",      "rlvntdatadef", "respgrpdef", "respdef",
    "mdatadef", "cpdef",    "apptmplt", "member",     "fldrlist",          "fldrmemberlist",   "fldrmanagerlist",   "id",
    "procs",    "act",      "trans",    "procapp",    "actapp",        "cond",       "excpt",      "prtcp",
    "param",    "rlvntdata", "mdata",   "cp",         "respgrp",       "resp",       "event",      "actloop",
    "witem",    "deadline", "attach",   "queueprocs", "auditinfo",     "cmnt",       "appcheckout", "cbdata",
    "grlvntdata", "drlvntdataval", "procfileinfo"};

// Variables of a child: "camount" takes the parent's amount ("I"), "cnote"
// goes back ("O"), "cboth" and the file variable "cfile" go both ways.
const char* const kChildVars =
    "    <RlvntDataDefList>\n"
    "      <RlvntDataDef RlvntDataDefSeq=\"1\" RlvntDataDefName=\"camount\" Scope=\"I\" ValueType=\"N\" Value=\"0\"/>\n"
    "      <RlvntDataDef RlvntDataDefSeq=\"2\" RlvntDataDefName=\"cnote\" Scope=\"I\" ValueType=\"S\" Value=\"none\"/>\n"
    "      <RlvntDataDef RlvntDataDefSeq=\"3\" RlvntDataDefName=\"cboth\" Scope=\"I\" ValueType=\"S\" Value=\"c0\"/>\n"
    "      <RlvntDataDef RlvntDataDefSeq=\"4\" RlvntDataDefName=\"cfile\" Scope=\"I\" ValueType=\"F\" Value=\"c.txt\"/>\n"
    "    </RlvntDataDefList>\n";

std::string ChildDefinition(const std::string& name, bool waits, const std::string& endEventType = "") {
  std::string end = "    <ActDef ActDefSeq=\"3\" Name=\"End\" Type=\"E\" TransType=\"N\"" +
                    (endEventType.empty() ? std::string() : " EventType=\"" + endEventType + "\"") + "/>\n";
  std::string body = "    <ActDef ActDefSeq=\"1\" Name=\"Start\" Type=\"S\" TransType=\"N\"/>\n";
  if (waits) {
    body += "    <ActDef ActDefSeq=\"2\" Name=\"Work\" Type=\"P\" TransType=\"N\" CmpltOpt=\"A\"/>\n" + end +
            "    <TransDef TransDefSeq=\"1\" Name=\"t1\" FromNode=\"1\" ToNode=\"2\" Type=\"N\" EvalOrder=\"1\"/>\n"
            "    <TransDef TransDefSeq=\"2\" Name=\"t2\" FromNode=\"2\" ToNode=\"3\" Type=\"N\" EvalOrder=\"1\"/>\n"
            "    <PrtcpDef ActDefSeq=\"2\" PrtcpDefSeq=\"1\" Type=\"U\" Prtcp=\"" +
            std::string(kUsrID) + "\"/>\n";
  } else {
    body += end + "    <TransDef TransDefSeq=\"1\" Name=\"t1\" FromNode=\"1\" ToNode=\"3\" Type=\"N\" EvalOrder=\"1\"/>\n";
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ProcessDefinition Version=\"1\">\n  <ProcDef Name=\"" + name +
         "\" Urgent=\"F\" InstFldrID=\"31\" ArchiveFldrID=\"32\">\n" + body + kChildVars +
         "  </ProcDef>\n</ProcessDefinition>\n";
}

// A parent: Start, the sub-process activity 2 of the given type towards
// family childOrg, End. Its variables amount, note, both and the file
// variable pfile map onto the child's.
std::string ParentDefinition(const std::string& name, char subType, ULONG childOrg, bool withPrtcp) {
  const std::string info =
      "&lt;Act&gt;&lt;SubProc Name=&quot;child of " + name + "&quot; Dscpt=&quot;one&amp;lt;BR&amp;gt;two&quot;/&gt;&lt;/Act&gt;";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ProcessDefinition Version=\"1\">\n  <ProcDef Name=\"" + name +
         "\" Urgent=\"F\" InstFldrID=\"31\" ArchiveFldrID=\"32\">\n"
         "    <ActDef ActDefSeq=\"1\" Name=\"Start\" Type=\"S\" TransType=\"N\"/>\n"
         "    <ActDef ActDefSeq=\"2\" Name=\"Sub\" Type=\"B\" TransType=\"N\" SubProcType=\"" +
         std::string(1, subType) + "\" SubSvrID=\"" + kSvrID + "\" SubOrgProcDefID=\"" + std::to_string(childOrg) +
         "\" FileData1=\"" + info +
         "\"/>\n"
         "    <ActDef ActDefSeq=\"3\" Name=\"End\" Type=\"E\" TransType=\"N\"/>\n"
         "    <TransDef TransDefSeq=\"1\" Name=\"t1\" FromNode=\"1\" ToNode=\"2\" Type=\"N\" EvalOrder=\"1\"/>\n"
         "    <TransDef TransDefSeq=\"2\" Name=\"t2\" FromNode=\"2\" ToNode=\"3\" Type=\"N\" EvalOrder=\"1\"/>\n" +
         (withPrtcp ? "    <PrtcpDef ActDefSeq=\"2\" PrtcpDefSeq=\"1\" Type=\"U\" Prtcp=\"" + std::string(kUsrID) + "\"/>\n"
                    : std::string()) +
         "    <ParamDefList>\n"
         "      <ParamDef ActDefSeq=\"2\" ParamDefSeq=\"1\" InOutType=\"I\" ToScope=\"I\" RlvntDataDefSeq=\"1\" "
         "RlvntDataDefName=\"amount\" ToDataName=\"camount\"/>\n"
         "      <ParamDef ActDefSeq=\"2\" ParamDefSeq=\"2\" InOutType=\"O\" ToScope=\"I\" RlvntDataDefSeq=\"2\" "
         "RlvntDataDefName=\"note\" ToDataName=\"cnote\"/>\n"
         "      <ParamDef ActDefSeq=\"2\" ParamDefSeq=\"3\" InOutType=\"B\" ToScope=\"I\" RlvntDataDefSeq=\"3\" "
         "RlvntDataDefName=\"both\" ToDataName=\"cboth\"/>\n"
         "      <ParamDef ActDefSeq=\"2\" ParamDefSeq=\"4\" InOutType=\"B\" ToScope=\"I\" RlvntDataDefSeq=\"4\" "
         "RlvntDataDefName=\"pfile\" ToDataName=\"cfile\"/>\n"
         "    </ParamDefList>\n"
         "    <RlvntDataDefList>\n"
         "      <RlvntDataDef RlvntDataDefSeq=\"1\" RlvntDataDefName=\"amount\" Scope=\"I\" ValueType=\"N\" Value=\"42\"/>\n"
         "      <RlvntDataDef RlvntDataDefSeq=\"2\" RlvntDataDefName=\"note\" Scope=\"I\" ValueType=\"S\" Value=\"parent note\"/>\n"
         "      <RlvntDataDef RlvntDataDefSeq=\"3\" RlvntDataDefName=\"both\" Scope=\"I\" ValueType=\"S\" Value=\"p0\"/>\n"
         "      <RlvntDataDef RlvntDataDefSeq=\"4\" RlvntDataDefName=\"pfile\" Scope=\"I\" ValueType=\"F\" Value=\"p.txt\"/>\n"
         "    </RlvntDataDefList>\n"
         "  </ProcDef>\n</ProcessDefinition>\n";
}

// Two END events of kind "N": Start splits to End A (3) and to Work (2),
// which leads to End B (4).
std::string TwoEndsDefinition() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ProcessDefinition Version=\"1\">\n  <ProcDef Name=\"two ends\" "
         "Urgent=\"F\" InstFldrID=\"31\" ArchiveFldrID=\"32\">\n"
         "    <ActDef ActDefSeq=\"1\" Name=\"Start\" Type=\"S\" TransType=\"A\"/>\n"
         "    <ActDef ActDefSeq=\"2\" Name=\"Work\" Type=\"P\" TransType=\"N\" CmpltOpt=\"A\"/>\n"
         "    <ActDef ActDefSeq=\"3\" Name=\"End A\" Type=\"E\" TransType=\"N\" EventType=\"N\"/>\n"
         "    <ActDef ActDefSeq=\"4\" Name=\"End B\" Type=\"E\" TransType=\"N\" EventType=\"N\"/>\n"
         "    <TransDef TransDefSeq=\"1\" Name=\"t1\" FromNode=\"1\" ToNode=\"3\" Type=\"N\" EvalOrder=\"1\"/>\n"
         "    <TransDef TransDefSeq=\"2\" Name=\"t2\" FromNode=\"1\" ToNode=\"2\" Type=\"N\" EvalOrder=\"2\"/>\n"
         "    <TransDef TransDefSeq=\"3\" Name=\"t3\" FromNode=\"2\" ToNode=\"4\" Type=\"N\" EvalOrder=\"1\"/>\n"
         "    <PrtcpDef ActDefSeq=\"2\" PrtcpDefSeq=\"1\" Type=\"U\" Prtcp=\"" + std::string(kUsrID) + "\"/>\n"
         "  </ProcDef>\n</ProcessDefinition>\n";
}

class EngineSubProcTest : public AdapterDaemonTest {
 protected:
  EngineSubProcTest() : AdapterDaemonTest(SharedProgramDir()) {}

  void SetUp() override {
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    EnterProgramDir();
    schema_ = "qzt_subp_" + std::to_string(getpid());
    WriteLogin(LoginEntry(qztest::PgDsn() + " options='-csearch_path=" + schema_ + ",public'"));
    CopyFunctionFile();
    ASSERT_EQ(qztest::PgCreateSchema(schema_), "");
    OpenProbe();
    for (const char* t : kTables) Exec("CREATE TABLE " + In(t) + " (LIKE public." + t + " INCLUDING ALL)");
    Exec("INSERT INTO " + In("member") + " (memberid, name, type, state, deptname) VALUES ('" + kUsrID +
         "', 'Ada Creator', 'U', 'N', 'Sales')");
    Exec("INSERT INTO " + In("fldrlist") + " (svrid, fldrid, type, name, prjid) VALUES ('" + kSvrID + "', " +
         std::to_string(kFldrID) + ", 'F', 'f', 0)");
    Exec("INSERT INTO " + In("fldrmemberlist") + " (svrid, fldrid, memberid, type, auth) VALUES ('" + kSvrID + "', " +
         std::to_string(kFldrID) + ", '" + kUsrID + "', 'U', " + std::to_string(0xFFFFF) + ")");
    for (const char* f : {"dat/qzquery.dat", "dat/properties.dat"}) {
      qztest::WriteFile(dir_.file(f), qztest::ReadFile(qztest::BinDir() + "/" + f));
    }
    fs::remove_all(dir_.file("home"));
    LaunchOnFifo("[SERVER]\nHOME=" + dir_.file("home") + "\nTEMP=" + dir_.file("tmp") + "\nQUEUE=" +
                     dir_.file("queue") + "\n[XMLEncoding]\nENCODING_MODE=UTF-8\n[system]\nNUM_DB_CONNECTION=4\n",
                 {"-c", "4"});
    fs::create_directories(dir_.file("tmp"));
    fs::create_directories(dir_.file("up"));
    SERVERINFO me{};
    std::snprintf(me.szServerID, sizeof me.szServerID, "%s", kSvrID);
    std::snprintf(me.szUniqueServerID, sizeof me.szUniqueServerID, "%s", kSvrID);
    me.Type = 'M';
    me.Status = 'A';
    // A fellow server of the cluster whose account is the member "peer".
    SERVERINFO servers[2] = {me, {}};
    std::snprintf(servers[1].szServerID, sizeof servers[1].szServerID, "%s", kPeerSvrID);
    std::snprintf(servers[1].szUniqueServerID, sizeof servers[1].szUniqueServerID, "%s", "SRV0002034");
    std::snprintf(servers[1].szLoginID, sizeof servers[1].szLoginID, "%s", "peerlogin");
    servers[1].Type = 'S';
    servers[1].Status = 'A';
    ASSERT_EQ(WriteServerInfoToFile(2, servers), 0u);
    Exec("INSERT INTO " + In("member") + " (memberid, name, type, state, loginid) VALUES ('" + kPeerUsrID +
         "', 'Peer Server', 'U', 'N', 'peerlogin')");
    qztest::WriteBlankRSFiles(kTables);
    std::memset(&id_, 0, sizeof id_);
    std::snprintf(id_.szSvrID, sizeof id_.szSvrID, "%s", kSvrID);
    std::snprintf(id_.szUsrID, sizeof id_.szUsrID, "%s", kUsrID);
    ASSERT_EQ(Register(600, ChildDefinition("child waits", true)), 0u) << Output();
    ASSERT_EQ(Register(601, ChildDefinition("child quick", false)), 0u) << Output();
    ASSERT_EQ(Register(700, ParentDefinition("parent sync", 'S', 600, true)), 0u) << Output();
    ASSERT_EQ(Register(701, ParentDefinition("parent async", 'A', 600, false)), 0u) << Output();
    ASSERT_EQ(Register(702, ParentDefinition("parent quick", 'S', 601, false)), 0u) << Output();
    ASSERT_EQ(Register(800, TwoEndsDefinition()), 0u) << Output();
    ASSERT_EQ(Register(703, ParentDefinition("parent manual", 'T', 600, true)), 0u) << Output();
    // The families a client creates instances of are published; 600 stays
    // as registered: a parent's sub-process starts whatever the state of
    // its definition.
    Exec("UPDATE " + In("procdef") + " SET publicationstate = 'P' WHERE procdefid <> 600");
  }

  void TearDown() override {
    qzeng::DrainAfterCommitWork();
    StopDaemons();
    if (probe_.IsOpen() && !schema_.empty()) Exec("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    LeaveProgramDir();
  }

  std::string In(const std::string& table) { return schema_ + "." + table; }

  std::uint32_t Register(ULONG defID, const std::string& xml) {
    return enginetest::RegisterDefinition(&id_, kSvrID, kFldrID, defID, xml,
                                          dir_.file("up/def" + std::to_string(defID) + ".xml"));
  }

  // Creates an instance of the family, not started; its process id.
  ULONG Create(ULONG org) {
    VY_INSTDATA d;
    std::memset(&d, 0, sizeof d);
    std::snprintf(d.szDefSvrID, sizeof d.szDefSvrID, "%s", kSvrID);
    d.ulDefOrgProcDefID = static_cast<std::uint32_t>(org);
    d.ulInstFldrID = kFldrID;
    CQZEng eng(&id_);
    ULONG procID = 0;
    char witemFile[QZ_PATH_BUFFER_SIZE] = "";
    EXPECT_EQ(eng.CreateInstance(&d, 0, &procID, witemFile), 0u) << Output();
    qzeng::DrainAfterCommitWork();
    return procID;
  }

  std::uint32_t StartProc(ULONG procID) {
    CQZEng eng(&id_);
    char witemFile[QZ_PATH_BUFFER_SIZE] = "";
    const std::uint32_t rc = eng.StartInstance(std::to_string(procID).c_str(), 'P', "", 0, 0, "", witemFile);
    qzeng::DrainAfterCommitWork();
    return rc;
  }

  std::uint32_t CompleteAct(ULONG procID, ULONG actSeq) {
    CQZEng eng(&id_);
    VY_ACTCMPLT c;
    std::memset(&c, 0, sizeof c);
    c.uwCmpltBy = 4;
    c.ulProcID = static_cast<std::uint32_t>(procID);
    c.ulActSeq = static_cast<std::uint32_t>(actSeq);
    const std::uint32_t rc = eng.CompleteActivity(&c);
    qzeng::DrainAfterCommitWork();
    return rc;
  }

  // The stored (compressed) data file of an instance variable.
  std::string VarFile(ULONG procID, ULONG seq) {
    char path[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(eRlvntData_AppDataFile, kSvrID, procID, seq, path);
    return path;
  }
  void PutVarFile(ULONG procID, ULONG seq, const std::string& text) {
    const std::string plain = dir_.file("up/var.txt");
    qztest::WriteFile(plain, text);
    MakeDirByType(eRlvntData_AppDataFile, kSvrID, procID);
    ASSERT_EQ(file_compress(plain.c_str(), VarFile(procID, seq).c_str()), 0u);
  }
  std::string ReadVarFile(ULONG procID, ULONG seq) {
    const std::string stored = VarFile(procID, seq);
    if (!fs::exists(stored)) return "<none>";
    const std::string plain = dir_.file("up/read.txt");
    EXPECT_EQ(file_uncompress(stored.c_str(), plain.c_str()), 0u);
    return qztest::ReadFile(plain);
  }

  std::string Row(const std::string& table, const std::string& cols, const std::string& where) {
    return ProbeRows("SELECT " + cols + " FROM " + In(table) + " WHERE " + where);
  }
  std::string Vars(ULONG procID) {
    return Row("rlvntdata", "rlvntdataname, value, coalesce(parentinouttype, '-')",
               "procid = " + std::to_string(procID) + " ORDER BY rlvntdataseq");
  }
  ULONG ChildOf(ULONG parent) {
    const std::string id = Row("procs", "procid", "parentprocid = " + std::to_string(parent));
    return id.empty() ? 0 : std::stoul(id);
  }

  std::string schema_;
  VY_CONNDATA id_;
};

// A synchronous sub-process: the parent waits in "R", the child gets the
// mapped values and the file, and the child's end completes the parent
// with what comes back ("I" stays, "O" and "B" return, the file too).
TEST_F(EngineSubProcTest, SynchronousChildCompletesItsParent) {
  const ULONG parent = Create(700);
  ASSERT_NE(parent, 0u);
  PutVarFile(parent, 4, "parent's file");
  ASSERT_EQ(StartProc(parent), 0u) << Output();
  EXPECT_EQ(Row("act", "actseq, state", "procid = " + std::to_string(parent) + " ORDER BY actseq"), "1|C;2|R;3|N");
  const ULONG child = ChildOf(parent);
  ASSERT_NE(child, 0u) << Output();
  EXPECT_EQ(Row("procs", "name, state, parentsvrid, parentactseq, parentacttype, coalesce(returnsvrid, '-'), creator, dscpt",
                "procid = " + std::to_string(child)),
            std::string("child of parent sync|R|") + kSvrID + "|2|S|-|" + kUsrID + "|one\r\ntwo");
  EXPECT_EQ(Vars(child), "camount|42|I;cnote|none|O;cboth|p0|B;cfile|p.txt|B");
  EXPECT_EQ(ReadVarFile(child, 4), "parent's file");

  Exec("UPDATE " + In("rlvntdata") + " SET value = CASE rlvntdataname WHEN 'camount' THEN '7' WHEN 'cnote' THEN "
       "'from child' WHEN 'cboth' THEN 'c1' ELSE value END WHERE procid = " + std::to_string(child));
  PutVarFile(child, 4, "child's file");
  ASSERT_EQ(CompleteAct(child, 2), 0u) << Output();
  EXPECT_EQ(Row("procs", "state", "procid = " + std::to_string(child)), "C");
  EXPECT_EQ(Row("procs", "state", "procid = " + std::to_string(parent)), "C");
  EXPECT_EQ(Row("act", "actseq, state", "procid = " + std::to_string(parent) + " ORDER BY actseq"), "1|C;2|C;3|C");
  EXPECT_EQ(Vars(parent), "amount|42|-;note|from child|-;both|c1|-;pfile|p.txt|-");
  EXPECT_EQ(ReadVarFile(parent, 4), "child's file");
}

// An asynchronous parent goes on at once; the child's end tells it nothing.
TEST_F(EngineSubProcTest, AsynchronousParentGoesOn) {
  const ULONG parent = Create(701);
  ASSERT_EQ(StartProc(parent), 0u) << Output();
  EXPECT_EQ(Row("procs", "state", "procid = " + std::to_string(parent)), "C");
  const ULONG child = ChildOf(parent);
  ASSERT_NE(child, 0u);
  // No participant on the sub-process activity: the engine creates it.
  EXPECT_EQ(Row("procs", "state, parentacttype, creator", "procid = " + std::to_string(child)), "R|A|0000000000");
  Exec("UPDATE " + In("rlvntdata") + " SET value = 'late' WHERE rlvntdataname = 'cnote' AND procid = " +
       std::to_string(child));
  ASSERT_EQ(CompleteAct(child, 2), 0u) << Output();
  EXPECT_EQ(Row("procs", "state", "procid = " + std::to_string(child)), "C");
  EXPECT_EQ(Row("rlvntdata", "value", "rlvntdataname = 'note' AND procid = " + std::to_string(parent)), "parent note");
}

// A child that ends during its creation completes the parent in the same
// transaction, its returned values written back at once.
TEST_F(EngineSubProcTest, ChildEndingDuringCreation) {
  const ULONG parent = Create(702);
  ASSERT_EQ(StartProc(parent), 0u) << Output();
  const ULONG child = ChildOf(parent);
  ASSERT_NE(child, 0u);
  EXPECT_EQ(Row("procs", "state", "procid = " + std::to_string(child)), "C");
  EXPECT_EQ(Row("act", "actseq, state", "procid = " + std::to_string(parent) + " ORDER BY actseq"), "1|C;2|C;3|C");
  EXPECT_EQ(Row("procs", "state", "procid = " + std::to_string(parent)), "C");
  // "note" comes back as the child's default, "both" unchanged through it.
  EXPECT_EQ(Vars(parent), "amount|42|-;note|none|-;both|p0|-;pfile|p.txt|-");
}

// Demolishing a waiting parent terminates its child first.
TEST_F(EngineSubProcTest, DemolitionTakesTheChildFirst) {
  const ULONG parent = Create(700);
  ASSERT_EQ(StartProc(parent), 0u) << Output();
  const ULONG child = ChildOf(parent);
  ASSERT_NE(child, 0u);
  CQZEng eng(&id_);
  ASSERT_EQ(eng.SetProcState(parent, 'M'), 0u) << Output();
  qzeng::DrainAfterCommitWork();
  EXPECT_EQ(Row("procs", "procid = " + std::to_string(child) + ", state", "procid IN (" + std::to_string(parent) +
                ", " + std::to_string(child) + ") ORDER BY procid <> " + std::to_string(child)),
            "t|T;f|T");
}

// Each kind of end event on a child that runs straight to its end: the
// instance finishes ("C"), is demolished ("T") or the kind is refused and
// the end event is left in error.
TEST_F(EngineSubProcTest, EndEventKinds) {
  struct Case {
    const char* kind;  // Act.EventType of the end event; "" NULL
    const char* state;
    const char* end;   // the end event's state
  } cases[] = {
      {"", "C", "C"}, {"D", "C", "C"}, {"N", "C", "C"}, {"L", "C", "C"},
      {"M", "C", "C"}, {"P", "C", "C"}, {"U", "T", "C"}, {"Q", "E", "E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const ULONG proc = Create(601);
    ASSERT_NE(proc, 0u);
    Exec("UPDATE " + In("act") + " SET eventtype = " + (c.kind[0] == '\0' ? std::string("NULL") : "'" + std::string(c.kind) + "'") +
         " WHERE actseq = 3 AND procid = " + std::to_string(proc));
    StartProc(proc);
    EXPECT_EQ(Row("procs", "state", "procid = " + std::to_string(proc)), c.state) << Output();
    EXPECT_EQ(Row("act", "state", "actseq = 3 AND procid = " + std::to_string(proc)), c.end);
  }
}

// Two "N" end events: the first leaves the instance running, the second
// finishes it; the finish keeps the id counter's last value and deletes
// the counter row.
TEST_F(EngineSubProcTest, TwoEndEventsAndTheFinishingSteps) {
  const ULONG proc = Create(800);
  ASSERT_EQ(StartProc(proc), 0u) << Output();
  const std::string p = std::to_string(proc);
  EXPECT_EQ(Row("procs", "state", "procid = " + p), "R");
  EXPECT_EQ(Row("act", "actseq, state", "procid = " + p + " ORDER BY actseq"), "1|C;2|R;3|C;4|N");
  const std::string counter = Row("id", "lastid", "keystr = '" + p + "'");
  ASSERT_FALSE(counter.empty());
  ASSERT_EQ(CompleteAct(proc, 2), 0u) << Output();
  EXPECT_EQ(Row("procs", "state, internalid, cmpltdtime IS NOT NULL", "procid = " + p), "C|" + counter + "|t");
  EXPECT_EQ(Row("act", "actseq, state", "procid = " + p + " ORDER BY actseq"), "1|C;2|C;3|C;4|C");
  EXPECT_EQ(Row("id", "count(*)", "keystr = '" + p + "'"), "0");
  EXPECT_EQ(Row("auditinfo", "objtype, event", "procid = " + p + " AND objtype = 'P' ORDER BY execseq"), "P|R;P|C");
}

// A manual synchronous sub-process: the participant's work item starts the
// child when it is completed; the parent activity waits for the child.
TEST_F(EngineSubProcTest, ManualChildStartedFromTheWorkItem) {
  const ULONG parent = Create(703);
  ASSERT_EQ(StartProc(parent), 0u) << Output();
  const std::string p = std::to_string(parent);
  EXPECT_EQ(ChildOf(parent), 0u);
  const std::string witem = Row("witem", "witemseq", "actseq = 2 AND procid = " + p);
  ASSERT_FALSE(witem.empty());
  VY_WITEMCMPLT r{};
  r.ulProcID = static_cast<std::uint32_t>(parent);
  r.ulActSeq = 2;
  r.ulWitemSeq = static_cast<std::uint32_t>(std::stoul(witem));
  r.ulCmpltMode = ID_WITEM_CMPLT;
  {
    CQZEng eng(&id_);
    ASSERT_EQ(eng.CompleteWitem(&r), 0u) << Output();
    qzeng::DrainAfterCommitWork();
  }
  const ULONG child = ChildOf(parent);
  ASSERT_NE(child, 0u) << Output();
  EXPECT_EQ(Row("procs", "state, parentacttype", "procid = " + std::to_string(child)), "R|T");
  EXPECT_EQ(Row("procs", "state", "procid = " + p), "R");
  ASSERT_EQ(CompleteAct(child, 2), 0u) << Output();
  EXPECT_EQ(Row("procs", "state", "procid = " + p), "C");
  EXPECT_EQ(Row("act", "actseq, state", "procid = " + p + " ORDER BY actseq"), "1|C;2|C;3|C");
}

// A sub-process activity whose server has no record fails with 1296
// instead of posting to an empty address: no child, the activity in error.
TEST_F(EngineSubProcTest, UnknownChildServerIsRefused) {
  const ULONG parent = Create(700);
  Exec("UPDATE " + In("act") + " SET subsvrid = '0000009999' WHERE actseq = 2 AND procid = " + std::to_string(parent));
  StartProc(parent);
  EXPECT_EQ(ChildOf(parent), 0u);
  EXPECT_EQ(Row("act", "state", "actseq = 2 AND procid = " + std::to_string(parent)), "E");
}

// The receivers of a child's end on another server: only the peer
// server's login, only for a sub-process activity whose child runs on that
// server; a repeated completion is refused by the activity's state, a dead
// mark of a process that is gone changes nothing.
TEST_F(EngineSubProcTest, ReceiversOfARemoteChildsEnd) {
  // Parents waiting in their sub-process activity for a child on the peer.
  auto waiting = [&](const char* childSvr) {
    const ULONG proc = Create(700);
    const std::string p = std::to_string(proc);
    Exec("UPDATE " + In("procs") + " SET state = 'R' WHERE procid = " + p);
    Exec("UPDATE " + In("act") + " SET state = CASE actseq WHEN 1 THEN 'C' WHEN 2 THEN 'R' ELSE 'N' END, subsvrid = '" +
         childSvr + "' WHERE procid = " + p);
    return proc;
  };
  auto complete = [&](const char* member, ULONG proc) {
    VY_CONNDATA id = id_;
    std::snprintf(id.szUsrID, sizeof id.szUsrID, "%s", member);
    CQZEng eng(&id);
    VY_ACTCMPLT c{};
    c.ulProcID = static_cast<std::uint32_t>(proc);
    c.ulActSeq = 2;
    const std::uint32_t rc = eng.MultiRecvCompleteActivityByWT(&c, nullptr);
    qzeng::DrainAfterCommitWork();
    return rc;
  };
  auto deadMark = [&](const char* member, ULONG proc) {
    VY_CONNDATA id = id_;
    std::snprintf(id.szUsrID, sizeof id.szUsrID, "%s", member);
    CQZEng eng(&id);
    const std::uint32_t rc = eng.MultiRecvSetDeadMarkActByWT(proc, 2);
    qzeng::DrainAfterCommitWork();
    return rc;
  };
  const ULONG ours = waiting(kPeerSvrID), local = waiting(kSvrID);
  EXPECT_EQ(complete(kUsrID, ours), QZ_UNAUTHORIZED_ACCESS);
  EXPECT_EQ(complete(kPeerUsrID, local), QZ_UNAUTHORIZED_ACCESS);
  EXPECT_EQ(deadMark(kPeerUsrID, local), QZ_UNAUTHORIZED_ACCESS);
  EXPECT_EQ(Row("act", "state", "actseq = 2 AND procid IN (" + std::to_string(ours) + ", " + std::to_string(local) +
                ") ORDER BY procid"), "R;R");
  ASSERT_EQ(complete(kPeerUsrID, ours), 0u) << Output();
  EXPECT_EQ(Row("procs", "state", "procid = " + std::to_string(ours)), "C");
  EXPECT_EQ(complete(kPeerUsrID, ours), QZ_ERROR_ALREADY_PROCESS_ACT);
  EXPECT_EQ(deadMark(kPeerUsrID, 999999), 0u);
  const ULONG dying = waiting(kPeerSvrID);
  EXPECT_EQ(deadMark(kPeerUsrID, dying), 0u) << Output();
  EXPECT_EQ(Row("act", "state", "actseq = 2 AND procid = " + std::to_string(dying)), "D");
}

// What a finished child returns is written into its parent with every
// placed file copied with a backup: when that transaction rolls back, the
// parent's file is back as it was (or gone again when it had none), and so
// are its values; the child's real end later places them for good.
TEST_F(EngineSubProcTest, RollbackRestoresTheFilesPlacedWithBackup) {
  struct Case {
    const char* what;
    bool parentHasFile;
  } cases[] = {{"the parent's file replaced", true}, {"a file the parent did not have", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ULONG parent = Create(700);
    ASSERT_NE(parent, 0u);
    if (c.parentHasFile) PutVarFile(parent, 4, "parent's file");
    ASSERT_EQ(StartProc(parent), 0u) << Output();
    const ULONG child = ChildOf(parent);
    ASSERT_NE(child, 0u);
    Exec("UPDATE " + In("rlvntdata") + " SET value = 'from child' WHERE rlvntdataname = 'cnote' AND procid = " +
         std::to_string(child));
    PutVarFile(child, 4, "child's file");
    const std::string before = c.parentHasFile ? "parent's file" : "<none>";
    ASSERT_EQ(ReadVarFile(parent, 4), before);
    {
      CQZEng eng(&id_);
      ASSERT_EQ(eng.Start(1, 1, 2), 0u) << Output();
      {
        qzeng::flow::SProcDataHolder data;
        EXPECT_EQ(eng.wGetFileDataToSendProc(1, 'P', 'T', 'T', 'T', 0, child, 3, &data.d), 0u) << Output();
        EXPECT_EQ(eng.wRlvntDataManageOfParentProc(parent, 2, &data.d), 0u) << Output();
      }
      // Inside the transaction the parent holds the child's file already.
      EXPECT_EQ(ReadVarFile(parent, 4), "child's file");
      eng.End(QZ_ERROR_INVALID_PARAM, 1, 1, -1);
      qzeng::DrainAfterCommitWork();
    }
    EXPECT_EQ(ReadVarFile(parent, 4), before);
    EXPECT_EQ(Vars(parent), "amount|42|-;note|parent note|-;both|p0|-;pfile|p.txt|-");

    ASSERT_EQ(CompleteAct(child, 2), 0u) << Output();
    EXPECT_EQ(ReadVarFile(parent, 4), "child's file");
    EXPECT_EQ(Vars(parent), "amount|42|-;note|from child|-;both|p0|-;pfile|p.txt|-");
    EXPECT_EQ(Row("procs", "state", "procid = " + std::to_string(parent)), "C");
  }
}

// Several children of one synchronous parent activity end at the same
// moment, round after round: the parent activity completes once, and the
// parent's returned values and file all come from one of the children.
TEST_F(EngineSubProcTest, ChildrenEndingAtOnceCompleteTheParentOnce) {
  constexpr int kChildren = 3;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    const ULONG parent = Create(700);
    ASSERT_NE(parent, 0u);
    ASSERT_EQ(StartProc(parent), 0u) << Output();
    std::vector<ULONG> children = {ChildOf(parent)};
    ASSERT_NE(children[0], 0u);
    // More children of the same activity, mapped as the first one.
    for (int i = 1; i < kChildren; ++i) {
      CQZEng eng(&id_);
      ASSERT_EQ(eng.Start(1, 1, 2), 0u);
      ULONG id = 0;
      ASSERT_EQ(eng.wGetNewIDByOtherConn(&id, "ProcessID", 1, 0), 0u);
      VY_INSTDATA d;
      std::memset(&d, 0, sizeof d);
      std::snprintf(d.szDefSvrID, sizeof d.szDefSvrID, "%s", kSvrID);
      std::snprintf(d.szParentSvrID, sizeof d.szParentSvrID, "%s", kSvrID);
      std::snprintf(d.szCreator, sizeof d.szCreator, "%s", kUsrID);
      d.ulDefOrgProcDefID = 600;
      d.ulInstFldrID = kFldrID;
      d.ulParentProcID = static_cast<std::uint32_t>(parent);
      d.ulParentActSeq = 2;
      d.bParentActType = 'S';
      const std::uint32_t rc = eng.wCreateInstance(&d, nullptr, 1, id, nullptr, nullptr, nullptr);
      EXPECT_EQ(rc, 0u) << Output();
      eng.End(rc, 1, 1, -1);
      qzeng::DrainAfterCommitWork();
      children.push_back(id);
      Exec("UPDATE " + In("rlvntdata") + " c SET parentinouttype = f.parentinouttype FROM " + In("rlvntdata") +
           " f WHERE f.procid = " + std::to_string(children[0]) + " AND c.procid = " + std::to_string(id) +
           " AND c.rlvntdataname = f.rlvntdataname");
    }
    for (int i = 0; i < kChildren; ++i) {
      const std::string n = std::to_string(i);
      Exec("UPDATE " + In("rlvntdata") + " SET value = CASE rlvntdataname WHEN 'cnote' THEN 'note " + n +
           "' WHEN 'cboth' THEN 'both " + n + "' ELSE value END WHERE procid = " + std::to_string(children[i]));
      PutVarFile(children[i], 4, "file " + n);
    }
    std::vector<std::uint32_t> codes(kChildren, 1);
    {
      std::vector<std::thread> racers;
      std::atomic<int> ready{0};
      for (int i = 0; i < kChildren; ++i) {
        racers.emplace_back([&, i] {
          CQZEng eng(&id_);
          VY_ACTCMPLT c;
          std::memset(&c, 0, sizeof c);
          c.uwCmpltBy = 4;
          c.ulProcID = static_cast<std::uint32_t>(children[i]);
          c.ulActSeq = 2;
          ++ready;
          while (ready.load() < kChildren) std::this_thread::yield();
          codes[i] = eng.CompleteActivity(&c);
        });
      }
      for (std::thread& t : racers) t.join();
      qzeng::DrainAfterCommitWork();
    }
    // Every child finishes (a parent that went on answers the later ones
    // with a warning only).
    EXPECT_EQ(codes, std::vector<std::uint32_t>(kChildren, 0u)) << Output();
    for (ULONG child : children) EXPECT_EQ(Row("procs", "state", "procid = " + std::to_string(child)), "C");
    EXPECT_EQ(Row("act", "actseq, state", "procid = " + std::to_string(parent) + " ORDER BY actseq"), "1|C;2|C;3|C");
    EXPECT_EQ(Row("procs", "state", "procid = " + std::to_string(parent)), "C");
    const std::string note = Row("rlvntdata", "value", "rlvntdataname = 'note' AND procid = " + std::to_string(parent));
    ASSERT_EQ(note.rfind("note ", 0), 0u) << note;
    const std::string winner = note.substr(5);
    EXPECT_EQ(Row("rlvntdata", "value", "rlvntdataname = 'both' AND procid = " + std::to_string(parent)),
              "both " + winner);
    EXPECT_EQ(ReadVarFile(parent, 4), "file " + winner);
  }
}

}  // namespace
