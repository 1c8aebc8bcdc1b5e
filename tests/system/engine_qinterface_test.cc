// The queue-interface activity on the real adapter and PostgreSQL against
// the queue-transport gateway stand-in in its own process
// (tests/peers/fifo_service qot, queues in memory). Sending: the message
// header and body a receiver dequeues, byte for byte, an empty text message
// refused with nothing sent, and variables without data files passed over.
// Receiving (provider 130): a reply updating and completing its waiting
// sender, refused replies moved to the error queue, and each message
// committed on its own; messages of other systems (provider 140) that
// start nothing, and one that starts an instance of a registered
// definition with the body as its variable's data file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/qzeng.h"
#include "server/support/fifo_client.h"
#include "server/support/qzsqot.h"
#include "server/support/server_files.h"
#include "engine_register.h"
#include "support/qztest.h"
#include "adapter_daemon_fixture.h"
#include "blank_rs_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kSvrID = "0000004415";
constexpr const char* kUsrID = "U000004415";
constexpr unsigned long kQotPort = 7344;

constexpr ULONG kFldrID = 44;
// Instance tables, and the definition tables a registered definition and
// the instances started from it need.
const char* const kTables[] = {
    "procs",     "act",      "actapp",   "param",      "rlvntdata",  "drlvntdataval", "grlvntdata", "id",
    "procapp",   "rlvntdatadef", "member", "procdef",  "witem",      "witemapp",   "attach",     "witemti",
    "actdef",    "transdef", "procappdef", "actappdef", "conddef",    "eventdef",   "actloopdef", "excptdef",
    "prtcpdef",  "paramdef", "respgrpdef", "respdef",  "mdatadef",   "cpdef",      "apptmplt",   "fldrlist",
    "fldrmemberlist",  "fldrmanagerlist", "trans",    "cond",       "excpt",      "prtcp",      "mdata",      "cp",
    "respgrp",   "resp",     "event",    "actloop",    "deadline",   "queueprocs", "auditinfo",  "cmnt",
    "appcheckout", "cbdata", "procfileinfo"};

class EngineQInterfaceTest : public AdapterDaemonTest {
 protected:
  EngineQInterfaceTest() : AdapterDaemonTest(SharedProgramDir()) {}

  void SetUp() override {
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    EnterProgramDir();
    schema_ = "qzt_qif_" + std::to_string(getpid());
    WriteLogin(LoginEntry(qztest::PgDsn() + " options='-csearch_path=" + schema_ + ",public'"));
    CopyFunctionFile();
    ASSERT_EQ(qztest::PgCreateSchema(schema_), "");
    OpenProbe();
    for (const char* t : kTables) Exec("CREATE TABLE " + In(t) + " (LIKE public." + t + " INCLUDING ALL)");
    for (const char* f : {"dat/qzquery.dat", "dat/properties.dat"}) {
      qztest::WriteFile(dir_.file(f), qztest::ReadFile(qztest::BinDir() + "/" + f));
    }
    fs::remove_all(dir_.file("home"));
    fs::create_directories(dir_.file("tmp"));
    fs::create_directories(dir_.file("up"));
    LaunchOnFifo("[SERVER]\nHOME=" + dir_.file("home") + "\nTEMP=" + dir_.file("tmp") + "\nQUEUE=" +
                     dir_.file("queue") + "\n[XMLEncoding]\nENCODING_MODE=UTF-8\n[system]\nNUM_DB_CONNECTION=4\n",
                 {"-c", "4"});
    // The gateway: queues in memory.
    SetQOTPipePort(kQotPort);
    qztest::WriteFile(dir_.file("qot.script"), "memory=1\n");
    gateway_ = ::fork();
    if (gateway_ == 0) {
      const int log = ::open(dir_.file("qot.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(log, 1);
      ::dup2(log, 2);
      const std::string bin = qztest::BinDir() + "/fifo_service";
      ::execl(bin.c_str(), bin.c_str(), "qot", dir_.file("qotpipe" + std::to_string(kQotPort)).c_str(),
              dir_.file("qot.script").c_str(), dir_.file("qot.record").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_TRUE(qztest::WaitFor(
        [&] { return qztest::ReadFile(dir_.file("qot.out")).find("listening") != std::string::npos; }));
    std::memset(&id_, 0, sizeof id_);
    std::snprintf(id_.szSvrID, sizeof id_.szSvrID, "%s", kSvrID);
    std::snprintf(id_.szUsrID, sizeof id_.szUsrID, "%s", kUsrID);
  }

  void TearDown() override {
    qzeng::DrainAfterCommitWork();
    if (gateway_ > 0) {
      ::kill(gateway_, SIGKILL);
      ::waitpid(gateway_, nullptr, 0);
    }
    StopDaemons();
    if (probe_.IsOpen() && !schema_.empty()) Exec("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    LeaveProgramDir();
  }

  std::string In(const std::string& table) { return schema_ + "." + table; }

  // Instance `proc` with the interface activity 1 and its settings.
  void Instance(ULONG proc, const std::string& settings) {
    const std::string s = "'" + std::string(kSvrID) + "'", p = std::to_string(proc);
    Exec("INSERT INTO " + In("procs") + " (svrid, procid, name, state, creator) VALUES (" + s + ", " + p +
         ", 'p', 'R', '" + kUsrID + "')");
    Exec("INSERT INTO " + In("act") + " (svrid, procid, actseq, name, type, state) VALUES (" + s + ", " + p +
         ", 1, 'qif', 'I', 'R')");
    CQZEng eng(&id_);
    ASSERT_EQ(eng.Start(1, 1, 0), 0u);
    char path[QZ_TEMP_NAME_SIZE] = "";
    const std::uint32_t named = eng.wGetFileNameByTypeAndVersion(eAct_InfoFile, proc, 1, path);
    eng.End(0, 1, 1, -1);
    ASSERT_EQ(named, 0u) << Output();
    fs::create_directories(fs::path(path).parent_path());
    const std::string plain = dir_.file("tmp/info.xml");
    qztest::WriteFile(plain, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ActInfo>" + settings + "</ActInfo>\n");
    ASSERT_EQ(file_compress(plain.c_str(), path), 0u) << path;
    fs::remove(plain);
  }
  // Runs the interface activity 1 of the instance in a unit of work of its
  // own: sending (wCallQInterfaceForIn) or receiving (ForOut).
  using Side = std::uint32_t (CQZEng::*)(ULONG, VY_PROCARG*, UWORD*);
  std::uint32_t Run(Side side, ULONG proc, ULONG provider) {
    CQZEng eng(&id_);
    std::uint32_t rc = eng.Start(1, 1, 0);
    EXPECT_EQ(rc, 0u);
    VY_PROCARG arg{};
    arg.ulProcID = static_cast<std::uint32_t>(proc);
    arg.ulActSeq = 1;
    UWORD finished = 0;
    if (rc == 0) rc = (eng.*side)(provider, &arg, &finished);
    const std::uint32_t end = eng.End(rc, 1, 1, -1);
    return rc != 0 ? rc : end;
  }
  std::uint32_t Send(ULONG proc, ULONG provider) { return Run(&CQZEng::wCallQInterfaceForIn, proc, provider); }
  // The oldest message of a queue: header and body ("" for none).
  std::pair<std::string, std::string> Take(const char* queue) {
    CQZSQOT qot;
    char* header = nullptr;
    char* message = nullptr;
    EXPECT_EQ(qot.Dequeue(queue, &header, &message), 0u);
    std::pair<std::string, std::string> out{header != nullptr ? header : "", message != nullptr ? message : ""};
    VyFree(header);
    VyFree(message);
    return out;
  }

  std::uint32_t Receive(ULONG proc, ULONG provider) { return Run(&CQZEng::wCallQInterfaceForOut, proc, provider); }
  void Put(const char* queue, const std::string& header, const std::string& body) {
    const std::string file = dir_.file("tmp/put.body");
    qztest::WriteFile(file, body);
    CQZSQOT qot;
    ASSERT_EQ(qot.EnqueueFile(queue, header.c_str(), file.c_str()), 0u);
  }
  // A waiting sender: instance `proc`, activity 1 an interface activity of
  // provider 120 in state `state` ('R' waits), its file variable "reply" (sequence 1)
  // mapped both ways to the other side's "I,answer".
  void Sender(ULONG proc, const char* state) {
    const std::string s = "'" + std::string(kSvrID) + "'", p = std::to_string(proc);
    Exec("INSERT INTO " + In("procs") + " (svrid, procid, name, state, creator) VALUES (" + s + ", " + p +
         ", 'p', 'R', '" + kUsrID + "')");
    Exec("INSERT INTO " + In("act") + " (svrid, procid, actseq, name, type, state, providerid) VALUES (" + s +
         ", " + p + ", 1, 'ask', 'I', '" + state + "', 120)");
    Exec("INSERT INTO " + In("rlvntdata") + " (svrid, procid, rlvntdataseq, scope, valuetype, rlvntdataname) "
         "VALUES (" + s + ", " + p + ", 1, 'I', 'F', 'reply')");
    Exec("INSERT INTO " + In("param") + " (svrid, procid, actseq, paramseq, inouttype, rlvntdataseq, todataname, "
         "toscope) VALUES (" + s + ", " + p + ", 1, 1, 'B', 1, 'answer', 'I')");
  }
  // The reply header of a sender (type 'A', both keys).
  static std::string Reply(const std::string& provider, const std::string& svr, ULONG proc,
                           const std::string& target = "I,answer") {
    char p[16];
    std::snprintf(p, sizeof p, "%010lu", proc);
    return "CorvaneQIF\x0b" "01.00\x0b" + provider + "\x0b" "A\x0b" + svr + "\x0b" + p + "\x0b" "0000000001\x0b"
           "I,reply\x0b" + target + "\x0b";
  }
  // The content of the stored data file of variable 1 ("" for none).
  std::string DataFile(ULONG proc) {
    CQZEng eng(&id_);
    EXPECT_EQ(eng.Start(1, 1, 0), 0u);
    char path[QZ_TEMP_NAME_SIZE] = "";
    eng.wGetRlvntDataFilePath(proc, 1, path);
    eng.End(0, 1, 1, -1);
    if (!fs::exists(path)) return "";
    const std::string plain = dir_.file("tmp/plain.out");
    if (file_uncompress(path, plain.c_str()) != 0) return "?";
    return qztest::ReadFile(plain);
  }
  // Registers definition `defID` (its own family) from its XML text.
  std::uint32_t Register(ULONG defID, const std::string& xml) {
    return enginetest::RegisterDefinition(&id_, kSvrID, kFldrID, defID, xml,
                                          dir_.file("up/def" + std::to_string(defID) + ".xml"));
  }
  std::string ActState(ULONG proc) {
    return ProbeRows("SELECT state FROM " + In("act") + " WHERE procid = " + std::to_string(proc) + " AND actseq = 1");
  }

  std::string schema_;
  VY_CONNDATA id_;
  pid_t gateway_ = -1;
};

TEST_F(EngineQInterfaceTest, TextMessages) {
  // Queue name and text pass through the reserved words.
  Instance(800, "<QInterface QName=\"ORDERS.$$ProcID\" ErrQName=\"ORDERS.ERR\" InOutType=\"I\" MsgType=\"S\" "
                "Msg=\"order of process $$ProcID\"/>");
  ASSERT_EQ(Send(800, 121), 0u) << Output();
  const auto got = Take("ORDERS.800");
  EXPECT_EQ(got.first, std::string("CorvaneQIF\x0b" "01.00\x0b" "0000000121\x0b" "S\x0b" "0000004415\x0b"
                                   "0000000800\x0b" "0000000001\x0b"));
  EXPECT_EQ(got.second, "order of process 800");
  EXPECT_EQ(Take("ORDERS.800").first, "");  // one message

  // Provider 120 writes its own id (the reply finds the waiting sender by it).
  Instance(802, "<QInterface QName=\"ORDERS\" MsgType=\"S\" Msg=\"waiting\"/>");
  ASSERT_EQ(Send(802, 120), 0u) << Output();
  const auto waiting = Take("ORDERS");
  EXPECT_EQ(waiting.first.substr(0, 30), std::string("CorvaneQIF\x0b" "01.00\x0b" "0000000120\x0b" "S\x0b"));
  EXPECT_EQ(waiting.second, "waiting");

  // An empty text sends nothing.
  Instance(803, "<QInterface QName=\"ORDERS\" MsgType=\"S\" Msg=\"\"/>");
  EXPECT_EQ(Send(803, 121), static_cast<std::uint32_t>(QZ_ERROR_QOT_EMPTY_MSG)) << Output();
  EXPECT_EQ(Take("ORDERS").first, "");
}

// A variable message naming variables without data files sends nothing
// for them and succeeds; text after the last "****" is not a name.
TEST_F(EngineQInterfaceTest, VariableMessageWithoutFiles) {
  Instance(810, "<QInterface QName=\"DOCS\" MsgType=\"V\" Msg=\"contract****I,scan****trailing\"/>");
  Exec("INSERT INTO " + In("rlvntdata") + " (svrid, procid, rlvntdataseq, scope, valuetype, rlvntdataname, value) "
       "VALUES ('" + std::string(kSvrID) + "', 810, 1, 'I', 'S', 'contract', 'plain')");
  Exec("INSERT INTO " + In("param") + " (svrid, procid, actseq, paramseq, inouttype, rlvntdataseq, todataname) "
       "VALUES ('" + std::string(kSvrID) + "', 810, 1, 1, 'I', 1, 'contract')");
  ASSERT_EQ(Send(810, 121), 0u) << Output();
  EXPECT_EQ(Take("DOCS").first, "");
}

// A reply of provider 120 fills the waiting sender's file variable and
// completes the sender; one of provider 121 fills it and completes nothing.
// Replies for another server, for an activity that is not waiting, for a
// variable the activity does not map, or with an over-long field go to the
// error queue with their body, and the receiver ends with the failure.
TEST_F(EngineQInterfaceTest, ReceivedReplies) {
  Instance(850, "<QInterface QName=\"REPLIES\" ErrQName=\"REPLIES.ERR\" MsgType=\"V\"/>");
  Sender(851, "R");
  Put("REPLIES", Reply("0000000120", kSvrID, 851), "answer one");
  ASSERT_EQ(Receive(850, 130), 0u) << Output();
  EXPECT_EQ(DataFile(851), "answer one");
  EXPECT_EQ(ActState(851), "C");
  EXPECT_EQ(Take("REPLIES").first, "");
  EXPECT_EQ(Take("REPLIES.ERR").first, "");

  Sender(852, "R");
  Put("REPLIES", Reply("0000000121", kSvrID, 852), "partial");
  ASSERT_EQ(Receive(850, 130), 0u) << Output();
  EXPECT_EQ(DataFile(852), "partial");
  EXPECT_EQ(ActState(852), "R");

  Sender(853, "C");  // not waiting
  const std::string longName(101, 'x');
  const struct {
    const char* what;
    std::string header;
    std::uint32_t rc;
  } refused[] = {
      {"another server", Reply("0000000120", "0000004499", 852), QZ_NO_SUCH_ENTRY},
      {"not waiting", Reply("0000000120", kSvrID, 853), QZ_NO_SUCH_ENTRY},
      {"no such activity", Reply("0000000120", kSvrID, 859), QZ_NO_SUCH_ENTRY},
      {"unmapped target", Reply("0000000120", kSvrID, 852, "I,other"), QZ_NO_SUCH_ENTRY},
      {"long server id", Reply("0000000120", std::string(kSvrID) + "0", 852), QZ_INVALID_VALUE},
      {"long target key", Reply("0000000120", kSvrID, 852, "I," + longName), QZ_INVALID_VALUE},
      {"long variable name",
       "CorvaneQIF\x0b" "01.00\x0b" "0000000120\x0b" "A\x0b" + std::string(kSvrID) +
           "\x0b" "0000000852\x0b" "0000000001\x0b" "I," + longName + "\x0b" "I,answer\x0b",
       QZ_INVALID_VALUE},
      {"too few fields", "CorvaneQIF\x0b" "01.00\x0b" "0000000120\x0b" "A\x0b" + std::string(kSvrID) + "\x0b",
       QZ_INVALID_VALUE},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    Put("REPLIES", c.header, "refused body");
    EXPECT_EQ(Receive(850, 130), c.rc) << Output();
    const auto moved = Take("REPLIES.ERR");
    EXPECT_EQ(moved.first, c.header);
    EXPECT_EQ(moved.second, "refused body");
    EXPECT_EQ(DataFile(852), "partial");
    EXPECT_EQ(ActState(853), "C");
  }
  // Another version is dropped without a trace in either queue.
  std::string other = Reply("0000000120", kSvrID, 852);
  other.replace(other.find("01.00"), 5, "02.00");
  Put("REPLIES", other, "dropped");
  EXPECT_EQ(Receive(850, 130), 0u) << Output();
  EXPECT_EQ(Take("REPLIES.ERR").first, "");
  EXPECT_EQ(DataFile(852), "partial");
}

// Each message is committed before the next is taken: the first reply stays
// applied although the second fails and the receiver's own work is rolled
// back; the message behind the failing one stays in the queue.
TEST_F(EngineQInterfaceTest, EachReplyCommittedOnItsOwn) {
  Instance(860, "<QInterface QName=\"REPLIES2\" ErrQName=\"REPLIES2.ERR\" MsgType=\"V\"/>");
  Sender(861, "R");
  Put("REPLIES2", Reply("0000000121", kSvrID, 861), "first");
  Put("REPLIES2", Reply("0000000120", kSvrID, 869), "second");
  Put("REPLIES2", Reply("0000000120", kSvrID, 861), "third");
  EXPECT_EQ(Receive(860, 130), static_cast<std::uint32_t>(QZ_NO_SUCH_ENTRY)) << Output();
  EXPECT_EQ(DataFile(861), "first");
  EXPECT_EQ(ActState(861), "R");
  EXPECT_EQ(Take("REPLIES2.ERR").second, "second");
  EXPECT_EQ(Take("REPLIES2").second, "third");
}

// Messages of another system (provider 140): without a definition to start
// they are taken and nothing happens; an activity naming a definition but
// mapping no variable refuses them to the error queue.
TEST_F(EngineQInterfaceTest, OtherSystemMessages) {
  Instance(870, "<QInterface QName=\"FOREIGN\" ErrQName=\"FOREIGN.ERR\" MsgType=\"V\"/>");
  Put("FOREIGN", "anything", "foreign one");
  EXPECT_EQ(Receive(870, 140), 0u) << Output();
  EXPECT_EQ(Take("FOREIGN").first, "");
  EXPECT_EQ(Take("FOREIGN.ERR").first, "");

  Exec("UPDATE " + In("act") + " SET subsvrid = '" + kSvrID + "', suborgprocdefid = 8701 WHERE procid = 870");
  Put("FOREIGN", "anything", "foreign two");
  EXPECT_EQ(Receive(870, 140), static_cast<std::uint32_t>(QZ_ERROR_NO_DATA)) << Output();
  EXPECT_EQ(Take("FOREIGN.ERR").second, "foreign two");
  EXPECT_EQ(ProbeRows("SELECT count(*) FROM " + In("procs") + " WHERE procid <> 870"), "0");
}

// A message of another system starts one instance of the definition the
// activity names (its latest version): the activity's first in-mapped
// variable names the new instance's file variable, which holds the body.
TEST_F(EngineQInterfaceTest, OtherSystemMessageStartsInstance) {
  const std::string s = "'" + std::string(kSvrID) + "'";
  Exec("INSERT INTO " + In("member") + " (memberid, name, type, state) VALUES ('" + kUsrID + "', 'Q User', 'U', 'N')");
  Exec("INSERT INTO " + In("fldrlist") + " (svrid, fldrid, type, name, prjid) VALUES (" + s + ", " +
       std::to_string(kFldrID) + ", 'F', 'f', 0)");
  Exec("INSERT INTO " + In("fldrmemberlist") + " (svrid, fldrid, memberid, type, auth) VALUES (" + s + ", " +
       std::to_string(kFldrID) + ", '" + kUsrID + "', 'U', " + std::to_string(0xFFFFF) + ")");
  qztest::WriteBlankRSFiles(kTables);
  ASSERT_EQ(Register(8711,
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ProcessDefinition Version=\"1\">\n"
                     "  <ProcDef Name=\"intake\" Urgent=\"F\" InstFldrID=\"44\" ArchiveFldrID=\"44\">\n"
                     "    <ActDef ActDefSeq=\"1\" Name=\"Start\" Type=\"S\" TransType=\"N\"/>\n"
                     "    <ActDef ActDefSeq=\"2\" Name=\"Work\" Type=\"P\" TransType=\"N\" CmpltOpt=\"A\"/>\n"
                     "    <ActDef ActDefSeq=\"3\" Name=\"End\" Type=\"E\" TransType=\"N\"/>\n"
                     "    <TransDef TransDefSeq=\"1\" Name=\"t1\" FromNode=\"1\" ToNode=\"2\" Type=\"N\" EvalOrder=\"1\"/>\n"
                     "    <TransDef TransDefSeq=\"2\" Name=\"t2\" FromNode=\"2\" ToNode=\"3\" Type=\"N\" EvalOrder=\"1\"/>\n"
                     "    <PrtcpDef ActDefSeq=\"2\" PrtcpDefSeq=\"1\" Type=\"U\" Prtcp=\"" + std::string(kUsrID) + "\"/>\n"
                     "    <RlvntDataDefList>\n"
                     "      <RlvntDataDef RlvntDataDefSeq=\"1\" RlvntDataDefName=\"inbox\" Scope=\"I\" ValueType=\"F\" "
                     "Value=\"in.txt\"/>\n"
                     "      <RlvntDataDef RlvntDataDefSeq=\"2\" RlvntDataDefName=\"note\" Scope=\"I\" ValueType=\"S\" "
                     "Value=\"n\"/>\n"
                     "    </RlvntDataDefList>\n"
                     "  </ProcDef>\n</ProcessDefinition>\n"),
            0u)
      << Output();
  // The receiver: its activity starts family 8711 and maps its own "msg"
  // (an out-only "note" first, which does not count) onto the new "inbox".
  Instance(871, "<QInterface QName=\"INTAKE\" ErrQName=\"INTAKE.ERR\" MsgType=\"V\"/>");
  Exec("UPDATE " + In("act") + " SET subsvrid = " + s + ", suborgprocdefid = 8711 WHERE procid = 871");
  Exec("INSERT INTO " + In("rlvntdata") + " (svrid, procid, rlvntdataseq, scope, valuetype, rlvntdataname) VALUES (" +
       s + ", 871, 1, 'I', 'S', 'back'), (" + s + ", 871, 2, 'I', 'F', 'msg')");
  Exec("INSERT INTO " + In("param") + " (svrid, procid, actseq, paramseq, inouttype, rlvntdataseq, todataname, "
       "toscope) VALUES (" + s + ", 871, 1, 1, 'O', 1, 'note', 'I'), (" + s + ", 871, 1, 2, 'I', 2, 'inbox', 'I')");
  const std::string before = ProbeRows("SELECT count(*) FROM " + In("procs"));

  Put("INTAKE", "foreign header", "order 4711 from abroad");
  ASSERT_EQ(Receive(871, 140), 0u) << Output();
  EXPECT_EQ(Take("INTAKE").first, "");
  EXPECT_EQ(Take("INTAKE.ERR").first, "");
  const std::string created =
      ProbeRows("SELECT procid FROM " + In("procs") + " WHERE procid <> 871 AND orgprocdefid = 8711");
  ASSERT_FALSE(created.empty()) << Output();
  ASSERT_EQ(created.find(';'), std::string::npos) << created;  // exactly one
  EXPECT_EQ(ProbeRows("SELECT count(*) FROM " + In("procs")), std::to_string(std::stoul(before) + 1));
  const ULONG newProc = std::stoul(created);
  EXPECT_EQ(ProbeRows("SELECT rlvntdataseq FROM " + In("rlvntdata") + " WHERE procid = " + created +
                      " AND rlvntdataname = 'inbox'"),
            "1");
  EXPECT_EQ(DataFile(newProc), "order 4711 from abroad");
}

}  // namespace
