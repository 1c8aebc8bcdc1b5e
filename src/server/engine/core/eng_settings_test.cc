/*
 * Checks the settings getters against absent files, ordinary values, odd values and files that
 * change while the process runs. Each test describes its two ini texts in an Installation and
 * passes its expectations to Run as a function, because a getter keeps its first reading for the
 * rest of the process and a second set of values needs a fresh one. The helpers Flag, Num, Text
 * and WFDirs preset the output before the call, so a getter that returns 0 without writing shows
 * up as a wrong value. ProgramDir supplies the paths that the tests inspect, clear or overwrite
 * themselves.
 */
#include "server/engine/core/eng_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "server/engine/core/engine_testing.h"
#include "support/qztest.h"

namespace {

// Settings are read once per process: each installation is read by a fresh
// child process that writes its files first.
class Installation {
 public:
  // A null argument is kept apart from an empty text and goes on to RunWithSettings as null. It
  // has to be tested here, since a std::string must not be built from a null pointer.
  Installation(const char* serverIni, const char* systemIni)
      : serverIni_(serverIni ? std::optional<std::string>(serverIni) : std::nullopt),
        systemIni_(systemIni ? std::optional<std::string>(systemIni) : std::nullopt) {}
  std::string file(const std::string& name) const { return qzeng_test::ProgramDir().file(name); }
  void Run(const std::function<void()>& checks) const {
    qzeng_test::RunWithSettings(serverIni_ ? serverIni_->c_str() : nullptr, systemIni_ ? systemIni_->c_str() : nullptr,
                                checks);
  }

 private:
  std::optional<std::string> serverIni_;
  std::optional<std::string> systemIni_;
};

// The preset 7 is neither 0 nor 1, so an untouched flag fails whichever value the test expects.
UWORD Flag(std::uint32_t (*getter)(UWORD*)) {
  UWORD v = 7;
  EXPECT_EQ(getter(&v), 0u);
  return v;
}

// None of the tests expects the number 7, so an output that was never written cannot pass.
ULONG Num(std::uint32_t (*getter)(ULONG*)) {
  ULONG v = 7;
  EXPECT_EQ(getter(&v), 0u);
  return v;
}

// Four filler bytes follow the room the getter may use: for size 101 the buffer has 105 bytes, and
// those from index 101 on must still read "xxxx" afterwards. EXPECT is used because the fatal
// ASSERT forms cannot stand in a function that returns a value.
std::string Text(std::uint32_t (*getter)(char*), std::size_t size) {
  std::string buf(size + 4, 'x');
  EXPECT_EQ(getter(buf.data()), 0u);
  EXPECT_EQ(buf.substr(size), "xxxx") << "written beyond the buffer";
  // Going through c_str() ends the result at the terminator, which drops the filler behind it.
  return buf.c_str();
}

std::pair<std::string, std::string> WFDirs() {
  char url[QZ_WFIF_DIR_SIZE] = "x";
  char path[QZ_WFIF_DIR_SIZE] = "x";
  EXPECT_EQ(uGetWFInterfaceDir(url, path), 0u);
  // Both outputs are optional, so a call with two null buffers must succeed as well.
  EXPECT_EQ(uGetWFInterfaceDir(nullptr, nullptr), 0u);
  return {url, path};
}

TEST(EngineSettings, DefaultsWithoutFiles) {
  Installation inst(nullptr, nullptr);
  const std::string bin = inst.file("");
  // Left-over directories of an earlier run would let the check at the end pass without the getter
  // having created anything, so they are removed before the child starts.
  std::filesystem::remove_all(inst.file("logs"));
  inst.Run([&] {
    EXPECT_EQ(Flag(uGetTransDivFlag), 1);
    EXPECT_EQ(Flag(uGetNoDuplicatedWitemFlag), 1);
    EXPECT_EQ(Flag(uGetCommitTransactionFlag), 1);
    EXPECT_EQ(Flag(uGetCheckSecondDeadTransitionFlag), 1);
    EXPECT_EQ(Flag(uGetIgnoreErrorOnMailActivityFlag), 0);
    EXPECT_EQ(GetUseCritcalPathOption(), 0);
    EXPECT_EQ(Flag(uGetLoginAsFlag), 1);
    EXPECT_EQ(Flag(uGetSystemLoginAsFlag), 1);
    // The null argument also covers a caller that does not ask whether the list was cut.
    EXPECT_EQ(uReadLoginAsAllowed(nullptr), "");
    EXPECT_EQ(Flag(uGetForceEvaluationFlag), 0);
    EXPECT_EQ(Flag(uGetUsePostMethod), 0);
    EXPECT_EQ(Flag(uGetUseScriptService), 0);
    EXPECT_EQ(Flag(uGetSaveToArchiveFlag), 1);
    EXPECT_EQ(Flag(uGetRecyclebinFlag), 0);
    EXPECT_EQ(Flag(uGetCheckUseModifyProcFlag), 1);
    EXPECT_EQ(Num(uGetMailActivityRetryInterval), 5u);
    EXPECT_EQ(Num(uGetMailActivityRetryMaxCount), 0u);
    EXPECT_EQ(Num(uGetTimeOutFromServerINI), 20u);
    EXPECT_EQ(Text(uGetWitemEmailSender, QZ_WITEM_EMAIL_SENDER_SIZE), "workflow@localhost");
    EXPECT_EQ(Text(uGetBaseURL, QZ_BASE_URL_SIZE), "");
    EXPECT_EQ(WFDirs(), (std::pair<std::string, std::string>{"NULL", "NULL"}));
    // The mail-activity error log lies under the program directory, whose
    // directories exist after the first call.
    EXPECT_EQ(Text(uGetLogFileForErrorOnMailActivity, QZ_MAILACT_LOG_PATH_SIZE), bin + "logs/mailact/error.log");
    struct stat st;
    EXPECT_EQ(::stat((bin + "logs/mailact").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
  });
}

// The values are written in mixed case and with several words for "off" (false, no, 0), so both
// the case-blind comparison and the rule that another word gives 0 are exercised. Where a value
// differs from the default, the check also proves that the right section and key were read.
TEST(EngineSettings, EveryValueAndItsWord) {
  Installation inst(
      "[QZEng]\nTransDiv=false\n"
      "[System]\nNoDuplicatedWitem=TRUE\nUseCriticalPath=true\nEXEC_AGENT_TIMEOUT=45\n"
      "[ACTIVITY]\nCommitTransactionForExternalService=no\nCheckSecondDeadTransition=False\n"
      "[Mail]\nIgnoreErrorOnMailActivity=TRUE\nMailActivityRetryInterval=30\nMailActivityRetryMaxCount=3\n"
      "LogFileForErrorOnMailActivity=/var/tmp/mail.err\n"
      "[WFInterface]\nDataFileURL=http://files.example/wf/\nDataFileLocalPath=/data/wf/\n",
      "[Login]\nUseLoginAs=FALSE\nSystemLoginAsAllowed=no\nLoginAsAllowed= a, b ,c\n"
      "[Activity]\nTransitionConditionEvaluation=always\n"
      "[AGENT]\nURLSubmitMethod=post\n"
      "[SCRIPT]\nENABLED=TRUE\n"
      "[EDMS]\nSAVE_TO_ARCHIVE=0\n"
      "[SYSTEM]\nUSE_RECYCLEBIN=true\n"
      "[FlowSketch]\nUseProcessModify=False\nWITEM_EMAIL_SENDER=noreply@corp.example\n"
      "BASE_URL=https://web.example/app/\n");
  inst.Run([] {
    EXPECT_EQ(Flag(uGetTransDivFlag), 0);
    EXPECT_EQ(Flag(uGetNoDuplicatedWitemFlag), 1);
    EXPECT_EQ(GetUseCritcalPathOption(), 1);
    EXPECT_EQ(Flag(uGetCommitTransactionFlag), 0);
    EXPECT_EQ(Flag(uGetCheckSecondDeadTransitionFlag), 0);
    EXPECT_EQ(Flag(uGetIgnoreErrorOnMailActivityFlag), 1);
    EXPECT_EQ(Num(uGetMailActivityRetryInterval), 30u);
    EXPECT_EQ(Num(uGetMailActivityRetryMaxCount), 3u);
    EXPECT_EQ(Num(uGetTimeOutFromServerINI), 45u);
    EXPECT_EQ(Text(uGetLogFileForErrorOnMailActivity, QZ_MAILACT_LOG_PATH_SIZE), "/var/tmp/mail.err");
    EXPECT_EQ(WFDirs(), (std::pair<std::string, std::string>{"http://files.example/wf/", "/data/wf/"}));
    EXPECT_EQ(Flag(uGetLoginAsFlag), 0);
    EXPECT_EQ(Flag(uGetSystemLoginAsFlag), 0);
    // Starting with true makes the later EXPECT_FALSE prove that the function wrote the variable.
    // The blanks around the whole value are gone from the expected text, while those beside the
    // inner commas stay.
    bool cut = true;
    EXPECT_EQ(uReadLoginAsAllowed(&cut), "a, b ,c");
    EXPECT_FALSE(cut);
    EXPECT_EQ(Flag(uGetForceEvaluationFlag), 1);
    EXPECT_EQ(Flag(uGetUsePostMethod), 1);
    EXPECT_EQ(Flag(uGetUseScriptService), 1);
    EXPECT_EQ(Flag(uGetSaveToArchiveFlag), 0);
    EXPECT_EQ(Flag(uGetRecyclebinFlag), 1);
    EXPECT_EQ(Flag(uGetCheckUseModifyProcFlag), 0);
    EXPECT_EQ(Text(uGetWitemEmailSender, QZ_WITEM_EMAIL_SENDER_SIZE), "noreply@corp.example");
    EXPECT_EQ(Text(uGetBaseURL, QZ_BASE_URL_SIZE), "https://web.example/app/");
  });
}

TEST(EngineSettings, WrongAndOddValues) {
  struct Case {
    std::string serverIni;
    std::string systemIni;
    std::function<void()> checks;
  };
  // One case's check captures this text by reference, so it must outlive the loop that runs the
  // cases.
  const std::string longSender(150, 's');
  // An empty value is not a missing key: "TransDiv=" gives 0 although the default is 1. A trailing
  // blank counts, so "Always " does not match its word. For numbers, "abc", "-4" and 99999999999,
  // which exceeds 32 bits, give 0, while "12s" gives 12. Texts are cut to the buffer less its
  // terminator: 150 characters to 100, and 300 to 256.
  const Case cases[] = {
      {"[QZEng]\nTransDiv=FALSE\n", "", [] { EXPECT_EQ(Flag(uGetTransDivFlag), 0); }},
      {"[QZEng]\nTransDiv=no\n", "", [] { EXPECT_EQ(Flag(uGetTransDivFlag), 0); }},
      {"[QZEng]\nTransDiv=TRUE\n", "", [] { EXPECT_EQ(Flag(uGetTransDivFlag), 1); }},
      {"[qzeng]\ntransdiv=True\n", "", [] { EXPECT_EQ(Flag(uGetTransDivFlag), 1); }},
      {"[QZEng]\nTransDiv=\n", "", [] { EXPECT_EQ(Flag(uGetTransDivFlag), 0); }},
      {"", "[Activity]\nTransitionConditionEvaluation=Normal\n", [] { EXPECT_EQ(Flag(uGetForceEvaluationFlag), 0); }},
      {"", "[Activity]\nTransitionConditionEvaluation=Always \n", [] { EXPECT_EQ(Flag(uGetForceEvaluationFlag), 0); }},
      {"[System]\nUseCriticalPath=yes\n", "", [] { EXPECT_EQ(GetUseCritcalPathOption(), 0); }},
      {"[Mail]\nMailActivityRetryInterval=abc\n", "", [] { EXPECT_EQ(Num(uGetMailActivityRetryInterval), 0u); }},
      {"[Mail]\nMailActivityRetryInterval=-4\n", "", [] { EXPECT_EQ(Num(uGetMailActivityRetryInterval), 0u); }},
      {"[Mail]\nMailActivityRetryMaxCount=99999999999\n", "", [] { EXPECT_EQ(Num(uGetMailActivityRetryMaxCount), 0u); }},
      {"[system]\nEXEC_AGENT_TIMEOUT=12s\n", "", [] { EXPECT_EQ(Num(uGetTimeOutFromServerINI), 12u); }},
      // An empty sender key gives no sender; only a missing key the built-in one.
      {"", "[FLOWSKETCH]\nWITEM_EMAIL_SENDER=\n",
       [] { EXPECT_EQ(Text(uGetWitemEmailSender, QZ_WITEM_EMAIL_SENDER_SIZE), ""); }},
      {"", "[FLOWSKETCH]\nBASE_URL=\n", [] { EXPECT_EQ(Text(uGetBaseURL, QZ_BASE_URL_SIZE), ""); }},
      {"", "[FLOWSKETCH]\nWITEM_EMAIL_SENDER=" + longSender + "\n",
       [&] { EXPECT_EQ(Text(uGetWitemEmailSender, QZ_WITEM_EMAIL_SENDER_SIZE), longSender.substr(0, 100)); }},
      {"[WFInterface]\nDataFileURL=" + std::string(300, 'u') + "\n", "",
       [] { EXPECT_EQ(WFDirs().first, std::string(256, 'u')); }},
      // The former server.ini key of process modification is not used.
      {"[SYSTEM]\nUSE_PROCESS_MODIFY=False\n", "", [] { EXPECT_EQ(Flag(uGetCheckUseModifyProcFlag), 1); }},
  };
  // Several cases ask the same getter, uGetTransDivFlag for one, so each needs its own child; in a
  // shared process the first case's value would answer for the rest.
  for (const Case& c : cases) {
    // The table has no case names, so the ini texts are what identifies a failing entry.
    SCOPED_TRACE(c.serverIni + "|" + c.systemIni);
    Installation inst(c.serverIni.c_str(), c.systemIni.c_str());
    inst.Run(c.checks);
  }
}

TEST(EngineSettings, ReadOnceForTheLifeOfTheProcess) {
  Installation inst("[QZEng]\nTransDiv=True\n[Mail]\nMailActivityRetryInterval=8\n",
                    "[FLOWSKETCH]\nBASE_URL=http://a/\n");
  const std::string serverIni = inst.file("server.ini");
  const std::string systemIni = inst.file("home/system/qzsystem.ini");
  // The order matters: the first three calls fix the values, then both files are replaced, then
  // the same getters are asked again. Without the early calls the first reading would already see
  // the new files.
  inst.Run([&] {
    EXPECT_EQ(Flag(uGetTransDivFlag), 1);
    EXPECT_EQ(Num(uGetMailActivityRetryInterval), 8u);
    EXPECT_EQ(Text(uGetBaseURL, QZ_BASE_URL_SIZE), "http://a/");
    // Every replaced value differs from the one read before (True and False, 8 and 9, a and b), so
    // a second reading of either file would be noticed.
    qztest::WriteFile(serverIni, "[QZEng]\nTransDiv=False\n[Mail]\nMailActivityRetryInterval=9\n");
    qztest::WriteFile(systemIni, "[FLOWSKETCH]\nBASE_URL=http://b/\n");
    EXPECT_EQ(Flag(uGetTransDivFlag), 1);
    EXPECT_EQ(Num(uGetMailActivityRetryInterval), 8u);
    EXPECT_EQ(Text(uGetBaseURL, QZ_BASE_URL_SIZE), "http://a/");
  });
}

}  // namespace
