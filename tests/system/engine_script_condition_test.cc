// Script conditions against the loopback script service
// (tests/peers/script_service_main.cc, its own process): the request bytes
// of a script with and without reserved words, the replies as verdicts,
// transition lists and 4062, the password never in a log line, and a
// silent or slow service ending in an error at the engine's time-out.
// Script conditions are on in this program (qzsystem.ini [SCRIPT]).
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/net/qzcomp.h"
#include "common/runtime/cipher_keys.h"
#include "common/runtime/file_type.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/string_crypt.h"
#include "server/dbo/server_util.h"
#include "server/support/qzlog.h"
#include "server/support/server_info.h"
#include "engine_condition_fixture.h"
#include "support/peer_process.h"

namespace {

using namespace qzcondtest;

constexpr const char* kPassword = "s3cret-Pw";

// The answers of the service by condition.
const char* const kScript =
    "11 reply JYTP/1.1 200 OK\\n\\n<QJSCRIPT><RESULT>TRUE</RESULT></QJSCRIPT>\n"
    "12 reply JYTP/1.1 200 OK\\n\\n<QJSCRIPT><RESULT>TRUE</RESULT></QJSCRIPT>\n"
    "21 reply JYTP/1.1 200 OK\\n\\n<QJSCRIPT><RESULT>TRUE</RESULT></QJSCRIPT>\n"
    "22 reply JYTP/1.1 200 OK\\n\\n<QJSCRIPT><RESULT>FALSE</RESULT></QJSCRIPT>\n"
    "23 reply JYTP/1.1 200 OK\\n\\n<QJSCRIPT><ERROR_CODE>17</ERROR_CODE><ERROR_MESSAGE>boom</ERROR_MESSAGE>\n"
    "24 reply JYTP/1.1 200 OK\\n\\n<QJSCRIPT><ERROR_CODE>17</ERROR_CODE></QJSCRIPT>\n"
    "25 reply <QJSCRIPT><RESULT>TRUE</RESULT></QJSCRIPT>\n"
    "26 reply JYTP/1.1 200 OK\\n\\n<other/>\n"
    "27 close\n"
    "31 reply JYTP/1.1 200 OK\\n\\n<QJSCRIPT><TRANSSEQ>3,4</TRANSSEQ></QJSCRIPT>\n"
    "32 reply JYTP/1.1 200 OK\\n\\n<QJSCRIPT><TRANSSEQ></TRANSSEQ></QJSCRIPT>\n"
    "33 reply JYTP/1.1 200 OK\\n\\n<QJSCRIPT><ERROR_CODE>17</ERROR_CODE></QJSCRIPT>\n"
    "34 reply JYTP/1.1 200 OK\\n\\n<QJSCRIPT><TRANSSEQ>3,x</TRANSSEQ></QJSCRIPT>\n"
    "35 reply JYTP/1.1 200 OK\\n\\n<QJSCRIPT><RESULT>TRUE</RESULT></QJSCRIPT>\n"
    "41 silent\n"
    "42 slow 6000 JYTP/1.1 200 OK\\n\\n<QJSCRIPT><RESULT>TRUE</RESULT></QJSCRIPT>\n";

// The service, started once for the test program and stopped at its end.
class ScriptService {
 public:
  static ScriptService& Get() {
    static ScriptService s;
    return s;
  }
  int port() const { return port_; }
  const std::string& out() const { return out_; }
  // The request the service recorded for the condition ("" when none).
  std::string RequestOf(ULONG cond) const {
    const std::string mark = "<CondSeq>" + std::to_string(cond) + "</CondSeq>";
    for (const auto& f : std::filesystem::directory_iterator(out_)) {
      const std::string text = qztest::ReadFile(f.path().string());
      if (text.find(mark) != std::string::npos) return text;
    }
    return "";
  }

 private:
  ScriptService() {
    out_ = dir_.path() + "/requests";
    std::filesystem::create_directories(out_);
    qztest::WriteFile(dir_.path() + "/script.txt", kScript);
    std::vector<std::string> args = {qztest::BinDir() + "/script_service", "--out", out_, "--script",
                                     dir_.path() + "/script.txt"};
    pid_ = qztest::StartPortPrintingPeer(args, &port_);
    std::atexit([] {
      ::kill(Get().pid_, SIGKILL);
      ::waitpid(Get().pid_, nullptr, 0);
    });
  }
  qztest::TempDir dir_;
  std::string out_;
  pid_t pid_ = -1;
  int port_ = 0;
};

class ScriptConditionTest : public EngineConditionTest {
 protected:
  void BeforeLaunch() override {
    ASSERT_GT(ScriptService::Get().port(), 0) << "the script service did not start";
    QZSetCipherKeyFile(qztest::InstallCipherKeys(dir_.path()).c_str());
    qztest::WriteFile(dir_.file("_DEBUG_QZENG"), "");
  }
  // After the launch, once server.ini names the home directory.
  void AfterLaunch() {
    ASSERT_EQ(std::string(GetSystemIniPath()), dir_.file("home/system/qzsystem.ini"));
    fs::create_directories(dir_.file("home/system"));
    qztest::WriteFile(dir_.file("home/system/qzsystem.ini"), "[SCRIPT]\nENABLED=True\n");
    uInitEngDBG();  // the engine's trace lines on (_DEBUG_QZENG)
    SERVERINFO me{};
    std::snprintf(me.szServerID, sizeof me.szServerID, "%s", kSvrID);
    std::snprintf(me.szServerName, sizeof me.szServerName, "%s", "Script Test");
    std::snprintf(me.szIPAddress, sizeof me.szIPAddress, "%s", "127.0.0.1");
    me.ulServerPort = 7100;
    me.Type = 'M';
    ASSERT_EQ(WriteServerInfoToFile(1, &me), 0u);
  }
  std::string MoreIni() override {
    return "[Script]\nServerIP=127.0.0.1\nServerPort=" + std::to_string(ScriptService::Get().port()) +
           "\nTimeOut=2\n";
  }

  void Account() {
    char enc[800] = "";
    ASSERT_EQ(EncryptString(kPassword, enc), 0u);
    Ins("sso", "memberid, svcsvrid, svctype, loginid, logininfo", Q(kUsrID) + ", 'SCRIPT', 'PASSWD_ENC', 'scriptsvc', " + Q(enc));
  }

  // A script condition of kProc with its condition file (the attributes
  // are XML text).
  void ScriptCond(CQZEng& eng, ULONG seq, const std::string& attrs) {
    Cond(kProc, seq, "J", "");
    char path[QZ_PATH_BUFFER_SIZE] = "";
    ASSERT_EQ(eng.wGetFileNameByTypeAndVersion(eCond_ScriptFile, kProc, seq, path), 0u);
    fs::create_directories(fs::path(path).parent_path());
    const std::string plain = dir_.file("cond.xml");
    qztest::WriteFile(plain, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><CondInfo><Script " + attrs +
                                 "/></CondInfo>");
    ASSERT_EQ(file_compress(plain.c_str(), path), 0u);
  }

  void Instance() {
    AfterLaunch();
    Fixture();
    Exec("UPDATE " + In("procs") + " SET revisionid = 1, preprocdefid = 42 WHERE procid = " + std::to_string(kProc));
    Account();
  }
};

// The request of a script without reserved words carries the version
// stamp of the instance; with a reserved word the stamp is "0" and the
// word's value stands in the code.
TEST_F(ScriptConditionTest, RequestBytesWithAndWithoutReservedWords) {
  Instance();
  CQZEng eng(&id_);
  ASSERT_EQ(eng.Start(1, 1, 2), 0u);
  ScriptCond(eng, 11, "Script=\"return amount &gt; 1;\" Import=\"import a.b;&lt;BR&gt;import c.d;\" Function=\"f\"");
  ScriptCond(eng, 12, "Script=\"String p = &quot;$$ProcID&quot;; return p.equals(&quot;500&quot;);\"");
  for (ULONG cond : {11, 12}) {
    UWORD isTrue = 0;
    EXPECT_EQ(eng.wInterpretCondition('T', kProc, 2, 9, 0, cond, &isTrue), 0u) << Output();
    EXPECT_EQ(isTrue, 1);
  }
  eng.End(0, 1, 1, -1);
  const std::string head =
      "GET / JYTP/1.0\n\n<?xml version=\"1.0\" encoding=\"utf-8\"?><QJScript><Header><VersionStamp>";
  const std::string mid =
      "</VersionStamp><Language>java</Language><ServerIP>127.0.0.1</ServerIP><ServerPort>7100</ServerPort>"
      "<ServerID>0000001001</ServerID><LoginID>scriptsvc</LoginID><Password>" +
      std::string(kPassword) + "</Password><ProcessID>500</ProcessID><ActivitySeq>2</ActivitySeq>"
      "<WorkitemSeq>9</WorkitemSeq><CondSeq>";
  EXPECT_EQ(ScriptService::Get().RequestOf(11),
            head + "1010000042" + mid +
                "11</CondSeq></Header><JavaImport> a.b, c.d,</JavaImport><JavaFunction><![CDATA[f]]></JavaFunction>"
                "<JavaCode><![CDATA[return amount > 1;]]></JavaCode></QJScript>");
  EXPECT_EQ(ScriptService::Get().RequestOf(12),
            head + "0" + mid +
                "12</CondSeq></Header><JavaImport></JavaImport><JavaFunction><![CDATA[]]></JavaFunction>"
                "<JavaCode><![CDATA[String p = \"500\"; return p.equals(\"500\");]]></JavaCode></QJScript>");
}

// Replies of the service as verdicts and as split lists; a failure leaves
// the reply as the connection's error text. The password is in no log line.
TEST_F(ScriptConditionTest, RepliesAndThePasswordKeptOutOfTheLog) {
  Instance();
  CQZEng eng(&id_);
  ASSERT_EQ(eng.Start(1, 1, 2), 0u);
  for (ULONG c : {21, 22, 23, 24, 25, 26, 27, 31, 32, 33, 34, 35}) ScriptCond(eng, c, "Script=\"return true;\"");
  struct Verdict {
    ULONG cond;
    std::uint32_t rc;
    UWORD value;
  } verdicts[] = {
      {21, 0, 1},
      {22, 0, 0},
      {23, QZ_ERROR_JAVA_RUN, 1},  // an error report with its message
      {24, QZ_ERROR_JAVA_RUN, 1},  // ... and without: no verdict either
      {25, QZ_ERROR_JAVA_RUN, 1},  // no status
      {26, QZ_ERROR_JAVA_RUN, 1},  // neither result nor error
      {27, QZ_ERROR_JAVA_RUN, 1},  // closed without answer
  };
  testing::internal::CaptureStdout();
  for (const Verdict& v : verdicts) {
    SCOPED_TRACE(v.cond);
    UWORD isTrue = 0;
    EXPECT_EQ(eng.wInterpretCondition('T', kProc, 2, 0, 0, v.cond, &isTrue), v.rc);
    EXPECT_EQ(isTrue, v.value);
    if (v.rc == QZ_ERROR_JAVA_RUN && v.cond != 27) {
      ASSERT_NE(eng.GetErrorMsg(), nullptr);
      EXPECT_NE(std::string(eng.GetErrorMsg()).find(v.cond == 26 ? "<other/>" : "QJSCRIPT"), std::string::npos);
    }
  }
  struct Split {
    ULONG cond;
    std::uint32_t rc;
    std::vector<std::vector<ULONG>> lists;
  } splits[] = {
      {31, 0, {{3, 4}}},
      {32, 0, {}},
      {33, QZ_ERROR_JAVA_RUN, {}},
      {34, QZ_ERROR_INVALID_TRANSSEQ, {}},
      {35, QZ_ERROR_JAVA_RUN, {}},  // a verdict where a list belongs
  };
  VY_PROCARG arg{};
  arg.ulProcID = kProc;
  arg.ulActSeq = 2;
  for (const Split& s : splits) {
    SCOPED_TRACE(s.cond);
    std::vector<std::vector<ULONG>> out = {{99}};
    EXPECT_EQ(eng.wGetNewTransitionStateFromComplexCond(&arg, s.cond, &out), s.rc);
    EXPECT_EQ(out, s.lists);
  }
  eng.End(0, 1, 1, -1);
  const std::string log = testing::internal::GetCapturedStdout() + Output();
  EXPECT_NE(log.find("Request Msg => ["), std::string::npos);
  EXPECT_NE(log.find("<Password></Password>"), std::string::npos);
  EXPECT_EQ(log.find(kPassword), std::string::npos);
  EXPECT_NE(ScriptService::Get().RequestOf(21).find(kPassword), std::string::npos);
}

// A service that never answers, and one slower than the time-out (2 s),
// end in 4062 with a log line instead of holding the request.
TEST_F(ScriptConditionTest, SilentOrSlowServiceEndsInAnError) {
  Instance();
  CQZEng eng(&id_);
  ASSERT_EQ(eng.Start(1, 1, 2), 0u);
  ScriptCond(eng, 41, "Script=\"return true;\"");
  ScriptCond(eng, 42, "Script=\"return true;\"");
  for (ULONG cond : {41, 42}) {
    SCOPED_TRACE(cond);
    testing::internal::CaptureStdout();
    UWORD isTrue = 0;
    EXPECT_EQ(eng.wInterpretCondition('T', kProc, 2, 0, 0, cond, &isTrue), QZ_ERROR_JAVA_RUN);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("did not answer in time"), std::string::npos) << log;
  }
  eng.End(0, 1, 1, -1);
}

}  // namespace
