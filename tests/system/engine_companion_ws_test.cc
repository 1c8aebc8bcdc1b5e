// Web-service activities through the companion servers on the real adapter
// and PostgreSQL, each server a stand-in in its own process
// (tests/peers/companion_server core and form): the request and documents
// the server receives, the variables, data files and attachments it
// returns applied, StopOnException, and the failures (server refusing,
// server gone, an answer that is no record set) with nothing applied and,
// once the work before the call was committed, the activity in error.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/edata.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/qzeng.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_files.h"
#include "support/peer_process.h"
#include "support/qztest.h"
#include "engine_activity_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One companion server stand-in; files in its directory choose its answers.
class Companion : public qztest::DirPeer {
 public:
  explicit Companion(const char* kind) : DirPeer("companion_server", {kind}) {}
  void Clear() {
    for (const char* f : {"pvmap", "info", "ra", "rf", "ack", "error", "hold"}) Unset(f);
  }
  bool Holding() const { return Has("holding"); }
  void Release() { Unset("hold"); }
};

std::string Unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// A peer's record as lines "REQ <bytes>" and "FILE <bytes>" (decoded).
std::vector<std::string> Decode(const std::string& record) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < record.size()) {
    std::size_t end = record.find('\n', at);
    if (end == std::string::npos) end = record.size();
    const std::string line = record.substr(at, end - at);
    at = end + 1;
    if (line.rfind("REQ ", 0) == 0) out.push_back("REQ " + Unhex(line.substr(4)));
    if (line.rfind("FILE ", 0) == 0) out.push_back("FILE " + Unhex(line.substr(line.find(' ', 5) + 1)));
  }
  return out;
}

constexpr const char* kSvrID = "0000004414";
constexpr const char* kUsrID = "U000004414";

class EngineCompanionWsTest : public EngineActivityTest {
 protected:
  EngineCompanionWsTest() : EngineActivityTest("qzt_compws_", kSvrID, kUsrID) {}

  void SetUp() override {
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    ASSERT_NO_FATAL_FAILURE(PrepareSchema({"event", "trans"}, true));
    core_ = std::make_unique<Companion>("core");
    form_ = std::make_unique<Companion>("form");
    ASSERT_NE(core_->port(), 0);
    ASSERT_NE(form_->port(), 0);
    extraIni_ = "[Core]\nServerIP=127.0.0.1\nServerPort=" + std::to_string(core_->port()) +
                "\n[FormServer]\nServerIP=127.0.0.1\nServerPort=" + std::to_string(form_->port()) +
                "\n[ACTIVITY]\nCommitTransactionForExternalService=" + CommitSetting() + "\n";
    ASSERT_NO_FATAL_FAILURE(Launch(extraIni_));
  }
  void StopPeers() override {
    core_.reset();
    form_.reset();
  }

  virtual const char* CommitSetting() const { return "True"; }

  void StopOnException(const char* value) {
    qztest::WriteFile(dir_.file("server.ini"), ServerIni(extraIni_) + "[WebService]\nStopOnException=" + value + "\n");
  }

  std::string P(ULONG proc) { return std::to_string(proc); }

  void Instance(ULONG proc, ULONG app) { EngineActivityTest::Instance(proc, app, "svc", "orgappid"); }
  // The data file of a variable.
  std::string DataFile(ULONG proc, ULONG seq) {
    CQZEng eng(&id_);
    char path[QZ_TEMP_NAME_SIZE] = "";
    eng.wGetRlvntDataFilePath(proc, seq, path);
    return path;
  }
  void PutDataFile(ULONG proc, ULONG seq, const std::string& text) {
    const std::string path = DataFile(proc, seq);
    fs::create_directories(fs::path(path).parent_path());
    qztest::WriteFile(path, text);
  }
  // Attachments with these bodies, numbered from 0.
  void Attach(ULONG proc, const std::vector<std::string>& bodies) {
    CQZEng eng(&id_);
    ASSERT_EQ(eng.Start(1, 1, 0), 0u);
    CEData att(&eng, "Attach");
    ASSERT_EQ(att.GetRecord(qzq::QUERY_ENG_GET_ATTACH, kSvrID, P(proc).c_str(), nullptr), 0u);
    std::vector<VY_WFILE> files;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      ASSERT_EQ(eng.wAddAttachRecord(&att, 0, 'G', 'C', 'N', 'N', 'N', nullptr, nullptr, nullptr, 0, 0,
                                     "2000/01/01 00:00:00", kUsrID, 1, "d", "a.txt", "", "", ""),
                0u);
      VY_WFILE f{};
      f.eFileType = eAttach_File;
      const std::string path = dir_.file("up" + std::to_string(i));
      qztest::WriteFile(path, bodies[i]);
      std::snprintf(f.szFileName, sizeof f.szFileName, "%s", path.c_str());
      files.push_back(f);
    }
    ASSERT_EQ(eng.wAttachManage(proc, 1, kUsrID, &att, static_cast<ULONG>(files.size()), files.data(), 0), 0u)
        << Output();
    ASSERT_EQ(eng.End(0, 1, 1, -1), 0u);
  }
  // The body of attachment `index`.
  std::string AttachBody(ULONG proc, int index) {
    CQZEng eng(&id_);
    EXPECT_EQ(eng.Start(1, 1, 0), 0u);
    std::string word = "$$Attachment[" + std::to_string(index) + "]";
    char* path = nullptr;
    std::string body;
    if (eng.wSubstituteReservedWord(proc, 1, 0, 0, 0, nullptr, 0, nullptr, nullptr, word.data(), &path, 0, 0) == 0 &&
        path != nullptr) {
      body = qztest::ReadFile(path);
    }
    VyFree(path);
    eng.End(0, 1, 1, -1);
    return body;
  }
  // Runs the activity as flow execution does: the activity's row (its name
  // edited, as the step's own edits) in the caller's transaction.
  std::uint32_t Run(ULONG proc, ULONG provider) {
    CQZEng eng(&id_);
    std::uint32_t rc = eng.Start(1, 1, 0);
    EXPECT_EQ(rc, 0u);
    CEData act(&eng, "Act");
    if (rc == 0) rc = act.GetRecord(qzq::QUERY_ENG_GET_ACT, kSvrID, P(proc).c_str(), "1", nullptr);
    if (rc == 0) rc = act.MoveToPos(0);
    if (rc == 0) rc = act.FillData("Name", "edited", 1);
    VY_PROCARG arg{};
    arg.ulProcID = static_cast<std::uint32_t>(proc);
    arg.ulActSeq = 1;
    arg.lpcEDataAct = &act;
    if (rc == 0) rc = eng.wInvokeService(provider, &arg);
    const std::uint32_t end = eng.End(rc, 1, 1, -1);
    qzeng::DrainAfterCommitWork();
    return rc != 0 ? rc : end;
  }
  std::string ActRow(ULONG proc) {
    return ProbeRows("SELECT name, state FROM " + In("act") + " WHERE procid = " + P(proc));
  }

  // The standard instance: inputs of each kind (a data file, a missing
  // one, an input array of files with an item, an output array's item, an
  // attachment named by a variable and one by a constant), an output and a
  // fault variable.
  void Standard(ULONG proc, ULONG app) {
    Instance(proc, app);
    Var(proc, 1, "customer", "S", "Ada & Sons");
    Var(proc, 2, "total", "N", "0");
    Var(proc, 3, "contract", "F", "");
    Var(proc, 4, "missing", "F", "");
    Var(proc, 5, "Docs", "G", "");
    Var(proc, 6, "#Docs.1", "F", "");
    Var(proc, 7, "Outs", "G", "");
    Var(proc, 8, "#Outs.1", "F", "");
    Var(proc, 9, "photo", "S", "$$Attachment[1]");
    Var(proc, 10, "fault", "S", "");
    Param(proc, 1, "I", 1, "name");
    Param(proc, 2, "O", 2, "amount");
    Param(proc, 3, "I", 3, "contract");
    Param(proc, 4, "I", 4, "missing");
    Param(proc, 5, "I", 5, "docs");
    Param(proc, 6, "O", 7, "outs");
    Param(proc, 7, "I", 9, "photo");
    Param(proc, 8, "O", 10, "FaultString");
    Param(proc, 9, "I", 0, "label", "proc $$ProcID");
    Param(proc, 10, "I", 0, "scan", "$$Attachment[0]");
    PutDataFile(proc, 3, "contract body");
    PutDataFile(proc, 6, "docs item body");
    PutDataFile(proc, 8, "outs item body");
    Attach(proc, {"first attachment", "second attachment"});
  }

  std::string extraIni_;
  std::unique_ptr<Companion> core_, form_;
};

class EngineCompanionWsNoCommitTest : public EngineCompanionWsTest {
 protected:
  const char* CommitSetting() const override { return "False"; }
};

// The row prefix of variable `seq` of instance `proc` in a variables document.
std::string RowStart(ULONG proc, int seq) {
  return "<RelData><SvrID>" + std::string(kSvrID) + "</SvrID><ProcID>" + std::to_string(proc) +
         "</ProcID><RlvntDataSeq>" + std::to_string(seq) + "</RlvntDataSeq>";
}
// The same row marked changed, as a service returns it.
std::string Changed(ULONG proc, int seq) {
  std::string s = RowStart(proc, seq);
  s.replace(0, 9, "<RelData DIRTY=\"M\">");
  return s;
}


std::string Golden(const std::string& name) {
  return qztest::ReadFile(qztest::SourceDir() + "/tests/golden/companion/" + name);
}

using qztest::Hex;

// A stored data file's content (the store keeps received files packed).
std::string Stored(const std::string& path) {
  const std::string raw = qztest::ReadFile(path);
  if (raw.rfind("\x1f\x8b", 0) != 0) return raw;
  const std::string plain = path + ".plain";
  file_uncompress(path.c_str(), plain.c_str());
  const std::string out = qztest::ReadFile(plain);
  fs::remove(plain);
  return out;
}

// The path a replaced "$$Attachment" value takes varies: masked.
std::string Masked(const std::string& doc) { return std::regex_replace(doc, std::regex(">/[^<]*<"), ">PATH<"); }

// The service's work on loopback: "total" becomes 42 and "contract" gets
// the first returned data file.
std::string ServiceWork(ULONG proc) {
  return RowStart(proc, 2) + "\t" + Changed(proc, 2) + "\n<Value>0</Value>\t<Value DIRTY=\"T\">42</Value>\n" +
         RowStart(proc, 3) + "\t" + Changed(proc, 3) + "\n";
}

// The request, its documents and files as the application server receives
// them; results, data files and returned attachments applied; the
// activity's own edits before the call committed.
TEST_F(EngineCompanionWsTest, ApplicationServerCall) {
  Standard(700, 55);
  core_->Set("pvmap", ServiceWork(700));
  core_->Set("rf", "2");
  core_->Set("ra", "3");
  core_->Set("info", std::string("$$Attachment[0]\x0b\x0b$$Attachment[1]"));
  ASSERT_EQ(Run(700, 302), 0u) << Output();
  const auto got = Decode(core_->TakeRecord());
  if (std::getenv("QZ_WRITE_GOLDEN") != nullptr && got.size() == 9) {
    std::printf("%s\n%s\n", Hex(got[0]).c_str(), Hex(got[1]).c_str());
    qztest::WriteFile(qztest::SourceDir() + "/tests/golden/companion/core_variables.xml", Masked(got[6].substr(5)));
    qztest::WriteFile(qztest::SourceDir() + "/tests/golden/companion/core_params.xml", got[7].substr(5));
  }
  ASSERT_EQ(got.size(), 9u);
  // The policy fetched, then the call: server id, application id, the
  // attachment index info in input order (the variable's word, then the
  // constant's), two attachments and two data files (the input array's
  // item; not the missing file nor the output array's item).
  EXPECT_EQ(Hex(got[0]), "52455120"  // "REQ "
                         "3735363132" "00000017" "00000000"  // 75612, length, the block's word
                         "0000000b" "3030303030303434313400"  // server id
                         "00000037");                         // application 55
  EXPECT_EQ(Hex(got[1]), "52455120"
                         "3735363036" "00000043" "00000000"
                         "0000000b" "3030303030303434313400"
                         "00000037"
                         "00000020" "24244174746163686d656e745b315d0b24244174746163686d656e745b305d00"  // index info
                         "00000002" "00000002");  // attachments, data files
  EXPECT_EQ(got[2], "FILE second attachment");
  EXPECT_EQ(got[3], "FILE first attachment");
  EXPECT_EQ(got[4], "FILE contract body");
  EXPECT_EQ(got[5], "FILE docs item body");
  EXPECT_EQ(Masked(got[6].substr(5)), Golden("core_variables.xml"));
  EXPECT_EQ(got[7].substr(5), Golden("core_params.xml"));
  EXPECT_EQ(got[8], "FILE <core code=\"75612\" app=\"55\"/>");

  EXPECT_EQ(Values(700), "customer|Ada & Sons;total|42;contract|;missing|;Docs|;#Docs.1|;Outs|;#Outs.1|;"
                         "photo|$$Attachment[1];fault|");
  EXPECT_EQ(Stored(DataFile(700, 3)), "ret-pv-0");
  EXPECT_EQ(Stored(DataFile(700, 6)), "docs item body");
  // Item 0 takes returned file 0, the empty item 1 none, item 2 file 2.
  EXPECT_EQ(AttachBody(700, 0), "ret-att-0");
  EXPECT_EQ(AttachBody(700, 1), "ret-att-2");
  EXPECT_EQ(ActRow(700), "edited|R");
}

// The same through the form server: no data files and no policy; the
// application id as text; the returned attachments are the last files.
TEST_F(EngineCompanionWsTest, FormServerCall) {
  Standard(710, 56);
  form_->Set("pvmap", ServiceWork(710));
  form_->Set("rf", "0");
  form_->Set("info", std::string("$$Attachment[1]\x0b$$Attachment[0]"));
  ASSERT_EQ(Run(710, 301), 0u) << Output();
  const auto got = Decode(form_->TakeRecord());
  if (std::getenv("QZ_WRITE_GOLDEN") != nullptr && got.size() == 5) {
    std::printf("%s\n", Hex(got[0]).c_str());
    qztest::WriteFile(qztest::SourceDir() + "/tests/golden/companion/form_variables.xml", Masked(got[3].substr(5)));
    qztest::WriteFile(qztest::SourceDir() + "/tests/golden/companion/form_params.xml", got[4].substr(5));
  }
  ASSERT_EQ(got.size(), 5u);
  // The block's sequence id counts the process's form-server calls.
  const std::string block = Hex(got[0]);
  ASSERT_GE(block.size(), 42u);
  EXPECT_EQ(block, "52455120"  // "REQ "
                   "3735353036" "00000047" "00000000"  // 75506, length, the block's word
                   + block.substr(34, 8) + "01"        // sequence id, request
                   "0000000b" "3030303030303434313400"  // server id
                   "00000003" "353600"                 // application "56"
                   "00000020" "24244174746163686d656e745b315d0b24244174746163686d656e745b305d00"  // index info
                   "00000002");                        // attachments
  // The attachments go packed.
  for (int i : {1, 2}) EXPECT_EQ(got[static_cast<std::size_t>(i)].rfind("FILE \x1f\x8b", 0), 0u);
  EXPECT_EQ(Masked(got[3].substr(5)), Golden("form_variables.xml"));
  EXPECT_EQ(got[4].substr(5), Golden("form_params.xml"));
  EXPECT_EQ(Values(710), "customer|Ada & Sons;total|42;contract|;missing|;Docs|;#Docs.1|;Outs|;#Outs.1|;"
                         "photo|$$Attachment[1];fault|");
  // Item 0 names attachment 1 and takes the first returned file.
  EXPECT_EQ(AttachBody(710, 1).rfind("returned attachment 0: ", 0), 0u);
  EXPECT_EQ(AttachBody(710, 0).rfind("returned attachment 1: ", 0), 0u);
  EXPECT_EQ(ActRow(710), "edited|R");
}

// Failures with the work before the call committed: nothing of the answer
// is written and the activity is marked in error beside its committed edit.
TEST_F(EngineCompanionWsTest, FailuresApplyNothing) {
  const struct Case {
    const char* name;
    ULONG provider;
    const char* file;  // the stand-in's setting
    const char* content;
    std::uint32_t rc;
    const char* act;
  } cases[] = {
      // The application server refuses, or is gone, already when its
      // policy is fetched: nothing was committed, the caller rolls back.
      {"the application server refuses", 302, "ack", "16123", 16123, "svc|R"},
      {"the form server refuses", 301, "error", "16050", 16050, "edited|E"},
      {"an answer that is no record set", 302, "pvmap", "<?xml\tno record set<", QZ_INVALID_VALUE, "edited|E"},
      {"a changed file variable without its file", 302, "rf", "0", QZ_INVALID_VALUE, "edited|E"},
      {"the application server gone", 302, nullptr, nullptr, 15000, "svc|R"},
  };
  ULONG proc = 720;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Instance(proc, 57);
    Var(proc, 1, "customer", "S", "Ada");
    Var(proc, 2, "total", "N", "0");
    Var(proc, 3, "result", "F", "");
    Param(proc, 1, "I", 1, "name");
    Param(proc, 2, "O", 2, "amount");
    Param(proc, 3, "O", 3, "result");
    Companion* server = c.provider == 302 ? core_.get() : form_.get();
    server->Clear();
    // Unless the case says otherwise the service changes "total" and
    // returns the file of "result".
    const std::string resultRow = "<RlvntDataName>result</RlvntDataName><DispValue/><Dscpt/><IsPublished/>"
                                  "<InOutType>O</InOutType><ExistDataFile>";
    std::string work = RowStart(proc, 2) + "\t" + Changed(proc, 2) +
                       "\n<Value>0</Value>\t<Value DIRTY=\"T\">42</Value>\n" + RowStart(proc, 3) + "\t" +
                       Changed(proc, 3) + "\n" + resultRow + "F\t" + resultRow + "T\n";
    server->Set("pvmap", work);
    server->Set("rf", "1");
    server->Set("ra", "0");
    if (c.file == nullptr) {
      core_->Stop();
    } else if (std::string(c.file) == "pvmap") {
      server->Set("pvmap", work + c.content + "\n");
    } else {
      server->Set(c.file, c.content);
    }
    EXPECT_EQ(Run(proc, c.provider), c.rc) << Output();
    EXPECT_EQ(Values(proc), "customer|Ada;total|0;result|");
    EXPECT_FALSE(fs::exists(DataFile(proc, 3)));
    EXPECT_EQ(ActRow(proc), c.act);
    ++proc;
  }
}

// StopOnException (any case) with a text in the variable mapped to
// "FaultString": the results stay committed and the activity fails with
// 4063; an empty text lets it go on.
TEST_F(EngineCompanionWsTest, StopOnException) {
  StopOnException("tRUe");
  for (const bool fault : {true, false}) {
    SCOPED_TRACE(fault ? "a fault text" : "no fault text");
    const ULONG proc = fault ? 730 : 731;
    Instance(proc, 58);
    Var(proc, 1, "total", "N", "0");
    Var(proc, 2, "fault", "S", "none");
    Param(proc, 1, "O", 1, "amount");
    Param(proc, 2, "O", 2, "faultstring");
    core_->Set("pvmap", RowStart(proc, 1) + "\t" + Changed(proc, 1) +
                            "\n<Value>0</Value>\t<Value DIRTY=\"T\">42</Value>\n" + RowStart(proc, 2) + "\t" +
                            Changed(proc, 2) + "\n<Value>none</Value>\t<Value DIRTY=\"T\">" +
                            (fault ? "boom" : "") + "</Value>\n");
    core_->Set("rf", "0");
    core_->Set("ra", "0");
    EXPECT_EQ(Run(proc, 302), fault ? QZ_ERROR_INVOKE_WEBSERVICE : 0u) << Output();
    EXPECT_EQ(Values(proc), fault ? "total|42;fault|boom" : "total|42;fault|");
    EXPECT_EQ(ActRow(proc), fault ? "edited|E" : "edited|R");
  }
}

// Without the commit before the call the caller's transaction holds
// everything: a success writes with it, a failure rolls back all of it;
// the activity's own edits stay the caller's to save.
TEST_F(EngineCompanionWsNoCommitTest, OneTransaction) {
  for (const bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "refused" : "answered");
    const ULONG proc = refuse ? 741 : 740;
    Instance(proc, 59);
    Var(proc, 1, "total", "N", "0");
    Param(proc, 1, "O", 1, "amount");
    core_->Set("pvmap", RowStart(proc, 1) + "\t" + Changed(proc, 1) +
                            "\n<Value>0</Value>\t<Value DIRTY=\"T\">42</Value>\n");
    core_->Set("rf", "0");
    core_->Set("ra", "0");
    if (refuse) core_->Set("ack", "16123");
    EXPECT_EQ(Run(proc, 302), refuse ? 16123u : 0u) << Output();
    EXPECT_EQ(Values(proc), refuse ? "total|0" : "total|42");
    EXPECT_EQ(ActRow(proc), "svc|R");
  }
}

// While the application server holds the call, the activity's edits are
// committed and no row of it is locked; a change of the activity or the
// instance in that time keeps the results out (4009), and an activity left
// where it was takes them.
TEST_F(EngineCompanionWsTest, ChangesDuringTheCall) {
  const struct Case {
    const char* name;
    const char* change;  // SQL run while the call is held, or null
    std::uint32_t rc;
    const char* values;
    const char* act;
  } cases[] = {
      {"nothing changes", nullptr, 0, "total|42", "edited|R"},
      {"the activity is suspended", "UPDATE %s.act SET state = 'S' WHERE procid = %d", QZ_ERROR_PROCESS_MODIFY_CONFLICT,
       "total|0", "edited|S"},
      {"the instance is suspended", "UPDATE %s.procs SET state = 'S' WHERE procid = %d",
       QZ_ERROR_PROCESS_MODIFY_CONFLICT, "total|0", "edited|R"},
      {"the activity ran again", "UPDATE %s.act SET loopcnt = loopcnt + 1 WHERE procid = %d",
       QZ_ERROR_PROCESS_MODIFY_CONFLICT, "total|0", "edited|R"},
  };
  ULONG proc = 750;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Instance(proc, 60);
    Var(proc, 1, "total", "N", "0");
    Param(proc, 1, "O", 1, "amount");
    core_->Clear();
    core_->Set("pvmap", RowStart(proc, 1) + "\t" + Changed(proc, 1) +
                            "\n<Value>0</Value>\t<Value DIRTY=\"T\">42</Value>\n");
    core_->Set("rf", "0");
    core_->Set("ra", "0");
    core_->Set("hold", "");
    std::string seenDuringCall;
    std::thread other([&] {
      for (int i = 0; i < 300 && !core_->Holding(); ++i) std::this_thread::sleep_for(100ms);
      seenDuringCall = ActRow(proc);
      if (c.change != nullptr) {
        char sql[256];
        std::snprintf(sql, sizeof sql, c.change, schema_.c_str(), static_cast<int>(proc));
        Exec(sql);
      }
      core_->Release();
    });
    const std::uint32_t rc = Run(proc, 302);
    other.join();
    EXPECT_EQ(rc, c.rc) << Output();
    EXPECT_EQ(seenDuringCall, "edited|R");
    EXPECT_EQ(Values(proc), c.values);
    EXPECT_EQ(ActRow(proc), c.act);
    ++proc;
  }
}

}  // namespace
