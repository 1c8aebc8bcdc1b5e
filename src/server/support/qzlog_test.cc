// The log keeps process-wide settings (program directory, log file name,
// version text, switches) from their first use, so each case runs its calls
// in a forked child with its own program directory and captured stdout.
#include "server/support/qzlog.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/runtime/qzpath.h"
#include "server/support/settings.h"
#include "support/qztest.h"

namespace {

using qztest::ReadFile;
using qztest::TempDir;
using qztest::WriteFile;

// The third case traces a borrow: 1 second and 100 - 900000 = -899900 microseconds become 0
// seconds and 100100 microseconds. The pair before "over 999" is the longest time still shown as a
// number, one microsecond short of 1000 seconds.
TEST(ElapsedTime, TextForEveryRange) {
  struct Case {
    long s0, us0, s1, us1;
    const char* text;
  };
  // The seconds are padded to three places, so each numeric text is ten characters wide and the
  // leading blanks belong to the expected value.
  const Case cases[] = {
      {100, 200, 100, 200, "  0.000000"},
      {100, 200, 102, 500, "  2.000300"},
      {100, 900000, 101, 100, "  0.100100"},   // one second borrowed
      {100, 0, 1099, 999999, "999.999999"},
      {100, 0, 1100, 0, "over 999"},
      {100, 500, 99, 900, "under 0"},
      {100, 500, 100, 400, "under 0"},         // same second, microseconds back
  };
  for (const Case& c : cases) {
    timeval a{c.s0, c.us0}, b{c.s1, c.us1};
    char buf[32];
    EXPECT_STREQ(GetElapsedTimeText(a, b, buf), c.text) << c.s0 << "." << c.us0 << " -> " << c.s1 << "." << c.us1;
  }
}

// A program layout: <root>/bin is the program directory holding server.ini,
// <root>/VERSION.txt and <root>/logs lie beside it.
struct Install {
  // root must stay declared before bin: members are initialised in declaration order, and the
  // initialiser of bin calls root.file.
  TempDir root;
  std::string bin = root.file("bin");
  // Makes only the program directory. A case that needs the logs directory or VERSION.txt creates
  // it itself, which lets other cases test their absence.
  Install() { ::mkdir(bin.c_str(), 0700); }
  // Writes the section header itself, so callers pass bare "KEY=value" lines. Call it before
  // RunChild, because the child keeps the settings from their first use.
  void ServerIni(const std::string& systemSection) const {
    WriteFile(bin + "/server.ini", "[system]\n" + systemSection);
  }
  // Rebuilds the expected log name independently of the code under test: base, an underscore, the
  // local date as eight digits, then ext with its own dot.
  std::string DailyLog(const std::string& base, const std::string& ext) const {
    time_t now = std::time(nullptr);
    struct tm t {};
    localtime_r(&now, &t);
    char date[48];
    // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
    std::snprintf(date, sizeof date, "_%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return base + date + ext;
  }
};

// status holds the raw value from waitpid, which is 0 only for a child that exited normally with
// code 0. It stays -1 when no pipe could be made, so a case asserting 0 fails then too.
struct ChildResult {
  int status = -1;
  std::string out;  // everything the child wrote to standard output
};

// Runs body in a child process whose program directory is bin; waits at most
// 30 seconds.
ChildResult RunChild(const std::string& bin, const std::function<void()>& body) {
  // The parent drains the pipe first and calls waitpid afterwards. The other order would hang on a
  // child that fills the pipe and blocks in its write while the parent waits for its exit.
  ChildResult r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  pid_t pid = fork();
  if (pid == 0) {
    ::close(fds[0]);
    // Set after the fork, so only the child's environment changes and the next case starts from an
    // unchanged parent.
    setenv("CORVANE", bin.c_str(), 1);
    GetBinDir();  // settles the program directory (and announces it) before stdout is captured
    // Sends text still buffered, including any inherited from the parent at the fork, to the real
    // standard output. After dup2 it would land in the captured text.
    std::fflush(stdout);
    dup2(fds[1], STDOUT_FILENO);
    body();
    std::fflush(stdout);
    // _exit skips the exit handlers and static destructors inherited from the test program. It
    // skips the stdio flush as well, which is why the flush before it is needed to deliver the
    // last text.
    _exit(0);
  }
  ::close(fds[1]);
  // Fixed once, with the time left worked out anew for each poll, so a child that keeps writing
  // small pieces can't stretch the wait beyond 30 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  char buf[4096];
  for (;;) {
    struct pollfd p = {fds[0], POLLIN, 0};
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    // left is tested before poll because a negative timeout would make poll wait without limit. A
    // timeout (0) and an error (-1) both end in a kill, which gives the child a nonzero status.
    if (left <= 0 || poll(&p, 1, left) <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    ssize_t n = read(fds[0], buf, sizeof buf);
    // Zero means that no write end is open any more: the parent closed its own before the loop,
    // and the child's go when it exits.
    if (n <= 0) break;
    r.out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  // Runs after a kill as well, so the child is reaped on both ways out of the loop.
  waitpid(pid, &r.status, 0);
  return r;
}

// Line ends are dropped, and a last line without one still counts. Empty text gives no lines,
// while an empty line in the middle is kept as an empty string.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Regular expression for the time stamp of categorised lines: date, time and three digits of
// milliseconds.
const char* const kStamp = R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3})";

TEST(QZLog, DailyLogNameCarriesTheDateBeforeTheExtension) {
  struct Case {
    std::string setting, base, ext;
  } cases[] = {
      {"/var/log/qz/server.log", "/var/log/qz/server", ".log"},
      {"serverlog", "serverlog", ""},
      {"/opt/a.b/log", "/opt/a", ".b/log"},  // split at the directory's dot
      {"", "", ""},
  };
  for (const Case& c : cases) {
    Install inst;
    inst.ServerIni("LEAVE_LOG_FILE=" + c.setting + "\n");
    ChildResult r = RunChild(inst.bin, [] {
      // Preset to "x" so that the case with an empty setting proves the buffer is cleared, not
      // merely left alone.
      char name[257] = "x";
      GetLogFile(name);
      std::printf("[%s]", name);
    });
    const std::string expected = c.setting.empty() ? "" : inst.DailyLog(c.base, c.ext);
    EXPECT_EQ(r.out, "[" + expected + "]") << c.setting;
  }
}

TEST(QZLog, CategorisedLinesFollowTheLineLayout) {
  Install inst;
  inst.ServerIni("LEAVE_LOG_FILE=" + inst.root.file("qz.log") + "\n");
  // Only the first line may appear, without its trailing blanks and tab: the patterns below expect
  // "12.4.0 build 7" and a single blank before the source file.
  WriteFile(inst.root.file("VERSION.txt"), "12.4.0 build 7  \t\nsecond line\n");
  ChildResult r = RunChild(inst.bin, [] {
    SetMainModuleString("qzserd");
    xINFO("daemon/qzserd_main.cc", 59, "[%s] START : %s\n", "12.4", "now");
    xERR("daemon/qzserd_main.cc", 60, "%d = %s\n", 1001, "QZ_CANNOT_OPEN_FILE");
    xDBG(3, "daemon/qzserd_main.cc", 61, "debug %d\n", 1);
    // "ERRX" begins like "ERR" but must carry no version text, so the category has to match as a
    // whole.
    xLOG("ERRX", 1, "daemon/qzserd_main.cc", 62, 0, "custom\n");
    xERREX("engine/engine.cc", 63, 1234, "instance failed\n");
    // The 50 selects the form with a maximum length; the format string follows it.
    xDBGEX(1, "engine/engine.cc", 64, 99, 50, "%s\n", "short");
    // With a daily log set, this is the only text on standard output, and it tells the parent
    // which process id to expect in the lines.
    std::printf("pid=%d\n", static_cast<int>(getpid()));
  });
  ASSERT_EQ(r.status, 0);
  // Cuts "pid=" and the line end away: for "pid=123\n", eight characters, substr(4, 3) gives
  // "123".
  const std::string pid = r.out.substr(4, r.out.size() - 5);
  const std::string head = "p=" + pid + R"( t=\d+ )" + kStamp + " qzserd ";
  // These are patterns for whole lines, so dots and brackets meant literally are escaped.
  // regex_match leaves no room for extra text at either end.
  const std::vector<std::string> expected = {
      head + R"(daemon/qzserd_main\.cc\(59\): INFO \[12\.4\] START : now)",
      head + R"(12\.4\.0 build 7 daemon/qzserd_main\.cc\(60\): ERR 1001 = QZ_CANNOT_OPEN_FILE)",
      head + R"(daemon/qzserd_main\.cc\(61\): DBG debug 1)",
      head + R"(daemon/qzserd_main\.cc\(62\): ERRX custom)",
      head + R"(12\.4\.0 build 7 engine/engine\.cc\(63\): ERR procid=1234 instance failed)",
      head + R"(engine/engine\.cc\(64\): DBG procid=99 short)",
  };
  const std::vector<std::string> lines = Lines(ReadFile(inst.DailyLog(inst.root.file("qz"), ".log")));
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i]))) << lines[i] << "\n  vs " << expected[i];
  }
}

// A name from outside holding line ends and other control characters
// leaves one line in the daily log and on standard output, whichever kind
// of line carries it (categorised, raw, process log).
TEST(QZLog, NamesFromOutsideLeaveOneLine) {
  const char* const name = "a_96162.qdf\r\nINFO forged line\x01";
  // What must be shown for the name: CR and LF each become a backslash and a letter, and the byte
  // 1 becomes a backslash, "x01". The line end that belongs to the format stays a real one.
  const std::string escaped = "a_96162.qdf\\r\\nINFO forged line\\x01";
  for (bool daily : {true, false}) {
    SCOPED_TRACE(daily ? "daily log" : "standard output");
    Install inst;
    inst.ServerIni(daily ? "LEAVE_LOG_FILE=" + inst.root.file("qz.log") + "\n" : std::string());
    ::mkdir(inst.root.file("logs").c_str(), 0700);
    ChildResult r = RunChild(inst.bin, [name] {
      xERR("queuex/queue_dir.cc", 7, "Queue file [%s] failed = %d\n", name, 1225);
      xINFOEX("engine/engine.cc", 8, 12, "user [%s] name [%s]\n", name, name);
      LOGMsg("message [%s]\n", name);
      ProcessLOGPrint("process [%s]\n", name);
    });
    ASSERT_EQ(r.status, 0);
    const std::string text = daily ? ReadFile(inst.DailyLog(inst.root.file("qz"), ".log")) : r.out;
    const std::vector<std::string> lines = Lines(text);
    // Three lines, not four, on both routes: the process line goes to its own file and never to
    // the daily log or standard output.
    ASSERT_EQ(lines.size(), 3u) << text;
    EXPECT_NE(lines[0].find("ERR Queue file [" + escaped + "] failed = 1225"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("INFO procid=12 user [" + escaped + "] name [" + escaped + "]"), std::string::npos)
        << lines[1];
    // A raw line has no prefix, so the whole line can be compared; the categorised ones above are
    // searched because process id and time vary.
    EXPECT_EQ(lines[2], "message [" + escaped + "]");
    const std::vector<std::string> process = Lines(ReadFile(inst.root.file("logs/process.log")));
    ASSERT_EQ(process.size(), 1u);
    EXPECT_EQ(process[0], "process [" + escaped + "]");
  }
}

// A line names its source file relative to src/, whatever path the
// compiler gave: a build tree's relative path, an absolute checkout path
// (also one below another directory "src"), or a name of no path at all.
TEST(QZLog, SourceFilesAreNamedRelativeToSrc) {
  struct Case {
    const char* given;
    const char* shown;
  } cases[] = {
      {"../../src/server/daemon/qzserd.cc", "server/daemon/qzserd.cc"},
      {"/home/me/src/qz/src/server/engine/qzeng.cc", "server/engine/qzeng.cc"},
      {"src/client/session.cc", "client/session.cc"},
      {"qzsvinst/main", "qzsvinst/main"},
      {"resource", "resource"},
      {"", ""},
  };
  Install inst;
  inst.ServerIni("LEAVE_LOG_FILE=" + inst.root.file("qz.log") + "\n");
  // Capturing by reference works across the fork, since the child has its own copy of the parent's
  // memory.
  ChildResult r = RunChild(inst.bin, [&] {
    for (const Case& c : cases) xINFO(c.given, 7, "line\n");
  });
  ASSERT_EQ(r.status, 0);
  const std::vector<std::string> lines = Lines(ReadFile(inst.DailyLog(inst.root.file("qz"), ".log")));
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) {
    // The leading blank requires the shown name to start right after a blank, so a leftover
    // directory in front of it fails. For the empty name the text sought is " (7): INFO line".
    const std::string want = std::string(" ") + cases[i].shown + "(7): INFO line";
    EXPECT_NE(lines[i].find(want), std::string::npos) << cases[i].given << ": " << lines[i];
    EXPECT_EQ(lines[i].find("src/"), std::string::npos) << lines[i];
  }
}

TEST(QZLog, WithoutDailyLogLinesGoToStdoutWithoutModuleText) {
  Install inst;
  inst.ServerIni("");
  ChildResult r = RunChild(inst.bin, [] {
    // The additional text is reduced to the part after its last backslash, and the module text
    // ends in a blank: "qzserd qzserd.exe ". The pattern for lines[2] then shows that a line on
    // standard output leaves it out.
    SetMainModuleString("qzserd", "C:\\programs\\qzserd.exe");
    std::printf("[%s]\n", GetMainModuleString());
    std::printf("before\n");  // buffered output stays ahead of the log line
    xINFO("a.cc", 1, "hello %s\n", "world");
    LOGPrint("raw %d\n", 5);
    // A null version falls back to QZ_PRODUCT_VERSION, and a null module prints as nothing, giving
    // ": 1.0" from the call below.
    DisplayVersionString("qzserd", nullptr);
    DisplayVersionString(nullptr, "1.0");
  });
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 6u) << r.out;
  EXPECT_EQ(lines[0], "[qzserd qzserd.exe ]");
  EXPECT_EQ(lines[1], "before");
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(std::string(R"(p=\d+ t=\d+ )") + kStamp + R"( a\.cc\(1\): INFO hello world)")))
      << lines[2];
  EXPECT_EQ(lines[3], "raw 5");
  EXPECT_EQ(lines[4], "qzserd: 12.4.0.0002.00");
  EXPECT_EQ(lines[5], ": 1.0");
}

// An absent file, an empty first line and a first line of blanks all count as no version. The last
// case pins the cut: of 100 characters 78 remain, followed by the separating blank.
TEST(QZLog, VersionTextAppearsOnErrorLinesOnlyWhenTheFileHasOne) {
  struct Case {
    bool present;
    std::string content;
    std::string version;  // expected text before the source file
  } cases[] = {
      {false, "", ""},
      {true, "\n12.4\n", ""},
      {true, "   \n", ""},
      {true, "12.4.0.0002.00\r\n", "12.4.0.0002.00 "},
      {true, std::string(100, 'v') + "\n", std::string(78, 'v') + " "},
  };
  for (const Case& c : cases) {
    Install inst;
    inst.ServerIni("");
    if (c.present) WriteFile(inst.root.file("VERSION.txt"), c.content);
    ChildResult r = RunChild(inst.bin, [] {
      xERR("e.cc", 1, "x\n");
      xINFO("i.cc", 2, "y\n");
      std::printf("[%s][%s][%s]\n", GetProductVersionString("ERR"), GetProductVersionString("INFO"),
                  GetProductVersionString(nullptr));
    });
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_NE(lines[0].find(" " + c.version + "e.cc(1): ERR x"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(" i.cc(2): INFO y"), std::string::npos) << lines[1];
    // Compares the returned texts exactly: "ERR" gets the version with its trailing blank, while
    // "INFO" and a null category get an empty text.
    EXPECT_EQ(lines[2], "[" + c.version + "][][]");
  }
}

TEST(QZLog, LongMessagesAreCutUnlessTheCallerAllowsMore) {
  Install inst;
  inst.ServerIni("LEAVE_LOG_FILE=" + inst.root.file("big.log") + "\n");
  const std::string message(20000, 'm');
  ChildResult r = RunChild(inst.bin, [&] {
    xINFO("a.cc", 1, "%s\n", message.c_str());
    // 20,001 is the message with its line end, 20,000 + 1. It must come out whole, so the given
    // length counts characters without a terminator.
    xINFO("a.cc", 2, 20001, "%s\n", message.c_str());
    // A negative maximum must not lose the line; a short message still comes out complete.
    xINFO("a.cc", 3, -5, "%s\n", "small");
  });
  const std::string text = ReadFile(inst.DailyLog(inst.root.file("big"), ".log"));
  const std::vector<std::string> lines = Lines(text);
  ASSERT_EQ(lines.size(), 3u);
  // Skips the seven characters of ": INFO " and leaves the message alone.
  auto body = [](const std::string& line) { return line.substr(line.find(": INFO ") + 7); };
  // 12,288 bytes hold 12,287 characters; the cut message keeps its line end.
  EXPECT_EQ(body(lines[0]), std::string(12286, 'm'));
  EXPECT_EQ(body(lines[1]), message);
  EXPECT_EQ(body(lines[2]), "small");
}

// A value that is neither TRUE nor FALSE keeps the default, so "no" leaves messages on and "yes"
// leaves performance lines off.
TEST(QZLog, MessageAndPerformanceSwitchesReadTheSettingsInAnyCase) {
  struct Case {
    std::string settings;
    bool msg, perf;
  } cases[] = {
      {"", true, false},
      {"LOG_MESSAGE=false\nLOG_PERFORMANCE=true\n", false, true},
      {"LOG_MESSAGE=FALSE\nLOG_PERFORMANCE=TRUE\n", false, true},
      {"LOG_MESSAGE=no\nLOG_PERFORMANCE=yes\n", true, false},
  };
  for (const Case& c : cases) {
    Install inst;
    inst.ServerIni(c.settings);
    ChildResult r = RunChild(inst.bin, [] {
      // The result is 1 whether the line is written or switched off, so the expected text has "1
      // 1" in every case.
      int a = LOGMsg("msg\n");
      int b = LOGPerformance(7, "perf\n");
      std::printf("%d %d %d %d\n", a, b, GetLOGMsgFlag(), GetLOGPerformanceFlag());
    });
    std::string expected = std::string(c.msg ? "msg\n" : "") + (c.perf ? "perf\n" : "") + "1 1 " +
                           (c.msg ? "1 " : "0 ") + (c.perf ? "1\n" : "0\n");
    EXPECT_EQ(r.out, expected) << c.settings;
  }
}

// The flag file is looked for at every call: one made while the process
// runs is seen by the very next call, one removed likewise; other names
// keep their own answer.
TEST(QZLog, DebugFlagFilesAreLookedUpOnEveryCall) {
  Install inst;
  inst.ServerIni("");
  const std::string flag = inst.bin + "/_DEBUG_QZSUT";
  ChildResult r = RunChild(inst.bin, [&] {
    std::printf("%d", GetDebugFlag("_DEBUG_QZSUT"));
    WriteFile(flag, "");
    std::printf("%d", GetDebugFlag("_DEBUG_QZSUT"));
    std::printf("%d", GetDebugFlag("_DEBUG_QZENG"));
    ::unlink(flag.c_str());
    std::printf("%d\n", GetDebugFlag("_DEBUG_QZSUT"));
    std::printf("%d\n", GetDebugFlag(nullptr));
  });
  // Read digit by digit: no file yet, file made, another name, file removed. A null name answers 0
  // too, after writing a raw line that says so.
  EXPECT_EQ(r.out, "0100\n_GET_DEBUG_FLAG: s is NULL\n0\n");
}

// The debug lines of a running process follow the flag file round by
// round: each call made while the file exists writes its line, each call
// made after it was removed writes none.
TEST(QZLog, DebugLinesFollowAFlagFileMadeAndRemovedWhileTheProcessRuns) {
  Install inst;
  inst.ServerIni("");
  const std::string flag = inst.bin + "/_DEBUG_QZSUT";
  constexpr int kRounds = 200;
  ChildResult r = RunChild(inst.bin, [&] {
    int pipeOn = 0;
    for (int i = 0; i < kRounds; ++i) {
      // The marker is flushed before the call, so it is in the pipe ahead of a debug line the call
      // may write.
      std::printf("off %d\n", i);
      std::fflush(stdout);
      (void)GetUseArchiveDatabase(&pipeOn);
      WriteFile(flag, "");
      std::printf("on %d\n", i);
      std::fflush(stdout);
      (void)GetUseArchiveDatabase(&pipeOn);
      ::unlink(flag.c_str());
    }
  });
  ASSERT_EQ(r.status, 0) << r.out;
  // The debug lines after each marker, up to the next one.
  std::vector<std::pair<std::string, int>> blocks;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    // rfind with position 0 tests only for a prefix, so a marker text inside some other line opens
    // no block.
    if (line.rfind("on ", 0) == 0 || line.rfind("off ", 0) == 0) {
      blocks.emplace_back(line, 0);
    } else if (!blocks.empty() && line.find(": DBG GetUseArchiveDatabase(), Use ArchivePipe = FALSE") != std::string::npos) {
      ++blocks.back().second;
    }
  }
  // Each round writes two markers, so 200 rounds give 400 blocks.
  ASSERT_EQ(blocks.size(), 2u * kRounds) << r.out.substr(0, 2000);
  for (const auto& [marker, lines] : blocks) EXPECT_EQ(lines, marker.rfind("on ", 0) == 0 ? 1 : 0) << marker;
}

// A debug line of level 0 is not written, and its arguments are not
// evaluated; any other level writes it.
TEST(QZLog, DebugLinesOfLevelZeroAreNotWritten) {
  Install inst;
  inst.ServerIni("");
  ChildResult r = RunChild(inst.bin, [] {
    int evaluated = 0;
    // Counts its own evaluations. The three calls at level 0 must leave the counter alone, so the
    // first written line shows 1 and the second shows 2.
    auto arg = [&] { return ++evaluated; };
    UWORD off = 0, on = 2;
    xDBG(off, "a.cc", 1, "off %d\n", arg());
    xDBGEX(off, "a.cc", 2, 7, "off ex %d\n", arg());
    xDBG(off, "a.cc", 3, 100, "off long %d\n", arg());
    (xDBG)(0, "a.cc", 4, "off called %d\n", 4);
    xDBG(on, "a.cc", 5, "on %d\n", arg());
    xDBGEX(1, "a.cc", 6, 7, "on ex %d\n", arg());
    std::printf("evaluated %d\n", evaluated);
  });
  ASSERT_EQ(r.status, 0);
  // Covers the function called directly with level 0 as well, where the macro's test is bypassed
  // and the function itself has to drop the line.
  EXPECT_EQ(r.out.find("off"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("a.cc(5): DBG on 1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("a.cc(6): DBG procid=7 on ex 2"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("evaluated 2\n"), std::string::npos) << r.out;
}

TEST(QZLog, ProcessLogAndRestartHistoryAppendBesideTheProgram) {
  Install inst;
  inst.ServerIni("");
  ChildResult r = RunChild(inst.bin, [&] {
    // Returns 0 because the directory is missing, and the text is lost, not kept for later. The
    // next call, after the mkdir, succeeds, so a failed open is not remembered.
    std::printf("%d ", ProcessLOGPrint("first %d\n", 1));  // no logs directory yet
    ::mkdir((inst.root.path() + "/logs").c_str(), 0700);
    std::printf("%d ", ProcessLOGPrint("second %d\n", 2));
    std::printf("%d\n", ProcessLOGPrint(nullptr));
    SaveRestartLog("qzserd");
    SaveRestartLog("qzserd");
  });
  EXPECT_EQ(r.out, "0 1 0\n");
  EXPECT_EQ(ReadFile(inst.root.file("logs/process.log")), "second 2\n");
  const std::string history = ReadFile(inst.bin + "/runhistory.log");
  // ctime text ends with a line end of its own, so a record closes with two. Its day is padded
  // with a blank, hence "[ \d]". Matching the record twice proves that the second call appends.
  const std::string record = R"(qzserd restarted \w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}\n\n)";
  EXPECT_TRUE(std::regex_match(history, std::regex(record + record))) << history;
}

TEST(QZLog, UnwritableDailyLogDropsLinesSilently) {
  Install inst;
  inst.ServerIni("LEAVE_LOG_FILE=" + inst.root.file("missing/dir/qz.log") + "\n");
  ChildResult r = RunChild(inst.bin, [] {
    int a = xERR("a.cc", 1, "lost\n");
    int b = LOGPrint("lost\n");
    std::printf("%d %d\n", a, b);
  });
  EXPECT_EQ(r.status, 0);
  // A daily log that can't be opened must not divert lines to standard output: both calls return 0
  // and the two zeros are all that is seen.
  EXPECT_EQ(r.out, "0 0\n");
}

}  // namespace
