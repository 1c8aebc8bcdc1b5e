// The API dispatcher: the function table against its golden list, lookup in
// every letter case, the log lines of every path of Dispatch in golden text
// through an injected clock, the elapsed-time text at its limits, the
// parameter conversions, the settings entry points and the log-path API
// function. Cases that depend on once-per-process state (the log sink, the
// index, the first log-path call) run in child processes.
#include "client/dispatcher/dispatcher.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client/dispatcher/adapters.h"
#include "client/dispatcher/sa_settings.h"
#include "client/sa_log.h"
#include "common/runtime/fault_inject.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzutcdatetime.h"
#include "support/own_process.h"
#include "support/qztest.h"
#include "support/user_log_lock.h"

namespace {

const char* kFixedLog = "/tmp/qzsa.log";

std::string Lowered(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
std::string Uppered(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The table in order, name and adapter, is the golden list.
TEST(ApiTable, NamesAndAdaptersInOrder) {
  std::ifstream in(qztest::SourceDir() + "/tests/golden/client/api_table.txt");
  ASSERT_TRUE(in.good());
  std::vector<std::string> golden;
  for (std::string line; std::getline(in, line);) golden.push_back(line);
  ASSERT_EQ(golden.size(), kSAFunctionCount);
  for (std::size_t i = 0; i < kSAFunctionCount; ++i) {
    EXPECT_EQ(std::string(g_FunctionTable[i].szFunctionName) + " " + g_FunctionTable[i].szAdapterName, golden[i])
        << "row " << i;
    EXPECT_NE(g_FunctionTable[i].pFunctionPointer, nullptr);
  }
}

// Every name is found in its own spelling, lower and upper case and a mixed
// case, to its own row's adapter; names outside the table are not; names of
// two bytes or fewer lie in bucket 0.
TEST(ApiTable, LookupInAnyCase) {
  for (const tagFunctionName2Function& row : g_FunctionTable) {
    const std::string name = row.szFunctionName;
    std::string mixed = name;
    for (std::size_t i = 0; i < mixed.size(); i += 2)
      mixed[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(mixed[i])));
    for (const std::string& spelling : {name, Lowered(name), Uppered(name), mixed}) {
      EXPECT_EQ(FindFunction(spelling.c_str()), row.pFunctionPointer) << spelling;
      EXPECT_EQ(MakeHashIndex(spelling.c_str()), MakeHashIndex(name.c_str())) << spelling;
    }
  }
  for (const char* absent : {"", "Tavik", "TavikLoginX", "TavikLogi", "DF_Login", "TavikSetSALogPath ", "x",
                             "engineSendDumpFil", "TavikGetWorkitemsExFileMIMEE"}) {
    EXPECT_EQ(FindFunction(absent), nullptr) << absent;
  }
  EXPECT_EQ(FindFunction(nullptr), nullptr);
  for (const char* shortName : {"", "a", "ab", "ZZ"}) EXPECT_EQ(MakeHashIndex(shortName), 0) << shortName;
  for (const tagFunctionName2Function& row : g_FunctionTable) {
    const long b = MakeHashIndex(row.szFunctionName);
    EXPECT_GE(b, 0);
    EXPECT_LT(b, kSAHashBuckets);
  }
}

// Every row's descriptor columns (minimum inputs, input kinds, facade
// operation, output kinds, policy) and whether its adapter is built, as one
// golden table: "name min in fn out policy built" ("-" for no kinds).
std::vector<std::vector<std::string>> GoldenRows() {
  std::ifstream in(qztest::SourceDir() + "/tests/golden/client/api_rows.txt");
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::vector<std::string> row;
    for (std::string f; fields >> f;) row.push_back(f);
    rows.push_back(row);
  }
  return rows;
}

TEST(ApiTable, DescriptorsAsOneGoldenTable) {
  const std::vector<std::vector<std::string>> golden = GoldenRows();
  ASSERT_EQ(golden.size(), kSAFunctionCount);
  const char* policies[] = {"Plain", "Keep", "Refuse", "Special"};
  auto orDash = [](std::string_view v) { return v.empty() ? std::string("-") : std::string(v); };
  for (std::size_t i = 0; i < kSAFunctionCount; ++i) {
    const SADescriptor& d = kSADescriptors[i];
    ASSERT_EQ(golden[i].size(), 7u) << "row " << i;
    const std::vector<std::string> row = {std::string(d.name),
                                          std::to_string(d.min),
                                          orDash(d.in),
                                          std::string(d.fn),
                                          orDash(d.out),
                                          policies[static_cast<int>(d.policy)],
                                          golden[i][6]};
    EXPECT_EQ(row, golden[i]) << "row " << i;
    EXPECT_EQ(d.name, g_FunctionTable[i].szFunctionName);
  }
}

// Every row answers through an adapter of its own (the golden table's last
// column; a row without one stops the build).
TEST(ApiTable, EveryRowHasItsAdapter) {
  const std::vector<std::vector<std::string>> golden = GoldenRows();
  ASSERT_EQ(golden.size(), kSAFunctionCount);
  for (std::size_t i = 0; i < kSAFunctionCount; ++i) {
    const tagFunctionName2Function& row = g_FunctionTable[i];
    ASSERT_EQ(golden[i].size(), 7u);
    EXPECT_EQ(golden[i][6], "built") << row.szFunctionName;
    EXPECT_NE(row.pFunctionPointer, nullptr) << row.szFunctionName;
  }
  // Two names of one adapter reach one function.
  for (std::size_t i = 0; i < kSAFunctionCount; ++i)
    for (std::size_t j = i + 1; j < kSAFunctionCount; ++j)
      if (std::strcmp(g_FunctionTable[i].szAdapterName, g_FunctionTable[j].szAdapterName) == 0) {
        EXPECT_EQ(g_FunctionTable[i].pFunctionPointer, g_FunctionTable[j].pFunctionPointer)
            << g_FunctionTable[i].szFunctionName << " " << g_FunctionTable[j].szFunctionName;
      }
  long count = 7;
  tagParamInfo* out = reinterpret_cast<tagParamInfo*>(&count);
  EXPECT_EQ(DF_CheckOutFolders(0, nullptr, &count, &out), 19992);
  EXPECT_EQ(DF_CheckInFolders(0, nullptr, &count, &out), 19992);
  EXPECT_EQ(count, 7);
}

// Many threads making their first calls together build one index. The
// calls run in a new process of this program (the index of this process may
// be built already), through the disabled case below.
TEST(ApiTable, DISABLED_FirstCallsTogether) {
  std::atomic<bool> go{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) {
      }
      for (std::size_t i = t; i < kSAFunctionCount; i += 16) {
        if (FindFunction(g_FunctionTable[i].szFunctionName) != g_FunctionTable[i].pFunctionPointer) ++wrong;
      }
    });
  }
  go = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(ApiTable, IndexBuiltOnceUnderConcurrentFirstCalls) {
  int status = 0;
  ASSERT_NO_FATAL_FAILURE(qztest::RunDisabledCase("ApiTable.DISABLED_FirstCallsTogether", &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The end of the process: every chained item and the buckets freed (the
// leak check sees any left), after which no name is found.
TEST(ApiTable, FreedAtTheEnd) {
  EXPECT_EQ(qztest::RunInChild([] {
              if (FindFunction("TavikSetSALogPath") != &DF_SetSALogPath) std::_Exit(2);
              FreeHashTable();
              if (FindFunction("TavikSetSALogPath") != nullptr) std::_Exit(3);
              FreeHashTable();
            }),
            0);
}

TEST(Dispatcher, ElapsedTextAtItsLimits) {
  struct Case {
    long s0, u0, s1, u1;
    const char* text;
  } cases[] = {
      {10, 500000, 11, 500000, "  1.000000"}, {10, 700000, 11, 200000, "  0.500000"},
      {10, 0, 10, 0, "  0.000000"},           {10, 0, 1009, 999999, "999.999999"},
      {10, 0, 1010, 0, "over 999"},           {11, 0, 10, 999999, "under 0"},
      {10, 999999, 10, 999999, "  0.000000"}, {0, 0, 12, 34, " 12.000034"},
      {0, 0, 99, 1, " 99.000001"},            {0, 0, 100, 0, "100.000000"},
      // An end before the start within one second, and microseconds beyond
      // a second from a clock a host set: written as the wide form does.
      {10, 500000, 10, 200000, " -1.700000"}, {10, 0, 10, 1500000, "  0.1500000"},
  };
  for (const Case& c : cases) {
    timeval a{c.s0, c.u0}, b{c.s1, c.u1};
    char buf[32];
    SAElapsedText(a, b, buf, sizeof buf);
    EXPECT_STREQ(buf, c.text) << c.s0 << "." << c.u0 << " -> " << c.s1 << "." << c.u1;
  }
}

// A clock that starts at 2016-08-05 07:29:21.250 UTC and moves 1.5 s per reading.
std::atomic<long> g_tick{0};
void FakeClock(timeval* tv) {
  const long n = g_tick++;
  tv->tv_sec = 1470382161 + n + n / 2;
  tv->tv_usec = (n % 2 == 0) ? 250000 : 750000;
}

long Throws(long, tagParamInfo*, long*, tagParamInfo**) { throw std::runtime_error("adapter fault"); }
DispatchFunction LookupWithThrower(const char* name) {
  if (std::strcmp(name, "TavikThrow") == 0) return &Throws;
  return FindFunction(name);
}

std::string Normalised(std::string log, unsigned long tid) {
  log = std::regex_replace(log, std::regex("compiled at [A-Z][a-z]{2} [ 0-9]\\d \\d{4} \\d\\d:\\d\\d:\\d\\d\\."),
                           "compiled at <build>.");
  return std::regex_replace(log, std::regex(" " + std::to_string(tid) + " "), " <tid> ");
}

// The log of every path of Dispatch, both entry kinds, as golden text: the
// once-only silence of the first log-path call, found, not found (with the
// checklist), no name, and an adapter that throws. No input value reaches
// the log.
TEST(Dispatcher, LogLinesOfEveryPath) {
  const auto lock = qztest::LockUserLogs();
  if (access(kFixedLog, F_OK) == 0) GTEST_SKIP() << kFixedLog << " exists: not ours to change";
  qztest::TempDir dir;
  unsigned long tid = 0;
  const std::string tidFile = dir.file("tid");
  ASSERT_EQ(qztest::RunInChild([&] {
              setenv("TZ", "UTC", 1);
              tzset();
              SASetDispatchClock(&FakeClock);
              SASetFunctionLookup(&LookupWithThrower);
              qztest::WriteFile(tidFile, std::to_string(SAThreadId()));
              tagParamInfo path[1] = {{nullptr, const_cast<char*>(dir.path().c_str()), 0}};
              long n = 0;
              tagParamInfo* out = nullptr;
              if (Dispatch("taviksetsalogpath", 1, path, &n, &out, true) != 0) std::_Exit(2);
              char secret[] = "s3cr3t-password";
              tagParamInfo in[2] = {{nullptr, secret, 0}, {nullptr, secret, 0}};
              if (Dispatch("TavikCheckOutFolders", 2, in, &n, &out, true) != 19992) std::_Exit(3);
              if (Dispatch("TavikNoSuchFunction", 2, in, &n, &out, false) != 19850) std::_Exit(4);
              if (Dispatch("", 2, in, &n, &out, false) != 19850) std::_Exit(5);
              if (Dispatch(nullptr, 0, nullptr, &n, &out, true) != 19850) std::_Exit(6);
              if (Dispatch("TavikThrow", 2, in, &n, &out, false) != 19993) std::_Exit(7);
              if (Dispatch("TavikSetSALogPath", 1, path, &n, &out, false) != 0) std::_Exit(8);
              if (Dispatch("TavikSetSALogPath", 0, nullptr, &n, &out, true) != 19000) std::_Exit(9);
            }),
            0);
  tid = std::stoul(qztest::ReadFile(tidFile));
  const std::string log = Normalised(qztest::ReadFile(dir.file("qzsa.log")), tid);
  // The start banner went out during the first, silent call, before the
  // log directory was set.
  const std::string golden =
      "2016/08/05 07:29:22.750 JNI <tid> [TavikCheckOutFolders] START\n"
      "2016/08/05 07:29:24.250 JNI <tid> [TavikCheckOutFolders] END = 19992 (  1.500000 sec.)\n"
      "2016/08/05 07:29:25.750 SOAP <tid> [TavikNoSuchFunction] START\n"
      "ERR> QZSA library has failed to find an internal function 'TavikNoSuchFunction'.\n"
      "ERR> It seems an incorrect version of QZSA is used by the Web server.\n"
      "ERR> This QZSA was compiled at <build>.\n"
      "Checklist:\n"
      "1. Make sure that you have only one QZSA library on the PATH.\n"
      "2. Make sure that the QZSA library is up-to-date.\n"
      "3.1 (Windows) Try 'listdlls.exe -d qzsa.dll' to find the actual path to the library file being used by "
      "the Web server. Get this utility from the Internet. This is not provided by Pellavine.\n"
      "3.2 (UNIX) Try 'lsof -a' to find the actual path to the library file being used by the Web server. Get "
      "this utility from the Internet. This is not provided by Pellavine.\n"
      "2016/08/05 07:29:27.250 SOAP <tid> [TavikNoSuchFunction] END = 19850 (  1.500000 sec.)\n"
      "2016/08/05 07:29:28.750 SOAP <tid> [] START\n"
      "2016/08/05 07:29:30.250 SOAP <tid> [] END = 19850 (  1.500000 sec.)\n"
      "2016/08/05 07:29:31.750 JNI <tid> [] START\n"
      "2016/08/05 07:29:33.250 JNI <tid> [] END = 19850 (  1.500000 sec.)\n"
      "2016/08/05 07:29:34.750 SOAP <tid> [TavikThrow] START\n"
      "2016/08/05 07:29:36.250 SOAP <tid> [TavikThrow] END = 19993 (  1.500000 sec.)\n"
      "2016/08/05 07:29:37.750 SOAP <tid> [TavikSetSALogPath] START\n"
      "2016/08/05 07:29:39.250 SOAP <tid> [TavikSetSALogPath] END = 0 (  1.500000 sec.)\n"
      "2016/08/05 07:29:40.750 JNI <tid> [TavikSetSALogPath] START\n"
      "2016/08/05 07:29:42.250 JNI <tid> [TavikSetSALogPath] END = 19000 (  1.500000 sec.)\n";
  EXPECT_EQ(log, golden);
  EXPECT_EQ(log.find("s3cr3t"), std::string::npos);
}

// However many threads make the first log-path call at once, exactly one of
// them goes unlogged.
TEST(Dispatcher, ExactlyOneFirstLogPathCallUnlogged) {
  const auto lock = qztest::LockUserLogs();
  if (access(kFixedLog, F_OK) == 0) GTEST_SKIP() << kFixedLog << " exists: not ours to change";
  qztest::TempDir dir;
  SCOPED_TRACE(dir.path());
  ASSERT_EQ(qztest::RunInChild([&] {
              SASetLogPath(dir.path().c_str());
              std::atomic<bool> go{false};
              std::vector<std::thread> threads;
              for (int t = 0; t < 16; ++t) {
                threads.emplace_back([&] {
                  while (!go.load()) {
                  }
                  tagParamInfo path[1] = {{nullptr, const_cast<char*>(dir.path().c_str()), 0}};
                  long n = 0;
                  tagParamInfo* out = nullptr;
                  Dispatch("TavikSetSALogPath", 1, path, &n, &out, false);
                });
              }
              go = true;
              for (auto& th : threads) th.join();
            }),
            0);
  const std::string log = qztest::ReadFile(dir.file("qzsa.log"));
  std::size_t starts = 0, ends = 0;
  for (std::size_t p = 0; (p = log.find("] START\n", p)) != std::string::npos; ++p) ++starts;
  for (std::size_t p = 0; (p = log.find("] END = 0 (", p)) != std::string::npos; ++p) ++ends;
  EXPECT_EQ(starts, 15u);
  EXPECT_EQ(ends, 15u);
}

// The log-path API function: a path of 300 characters keeps its first 255,
// an absent value leaves the path, no input is 19000; outputs are cleared.
TEST(Dispatcher, LogPathFunction) {
  EXPECT_EQ(qztest::RunInChild([] {
              const std::string longPath(300, 'p');
              tagParamInfo in[1] = {{nullptr, const_cast<char*>(longPath.c_str()), 0}};
              long n = 5;
              tagParamInfo dummy{};
              tagParamInfo* out = &dummy;
              if (DF_SetSALogPath(1, in, &n, &out) != 0 || n != 0 || out != nullptr) std::_Exit(2);
              char got[300];
              SAGetLogPath(got, sizeof got);
              if (std::string(got) != longPath.substr(0, 255)) std::_Exit(3);
              tagParamInfo absent[1] = {{nullptr, nullptr, 0}};
              if (DF_SetSALogPath(1, absent, &n, &out) != 0) std::_Exit(4);
              SAGetLogPath(got, sizeof got);
              if (std::string(got) != longPath.substr(0, 255)) std::_Exit(5);
              if (DF_SetSALogPath(0, in, &n, &out) != 19000) std::_Exit(6);
            }),
            0);
}

// Outputs are handed over whole or not at all: a text that cannot be made
// fails the call with 19033, frees what was made and leaves the caller's
// count and array; the allocation that fails is each one in turn.
TEST(DispParams, OutputsWholeOrNotAtAll) {
  auto build = [](long* n, tagParamInfo** out) {
    char* text = static_cast<char*>(VyMalloc(6));
    if (text != nullptr) std::memcpy(text, "value", 6);
    CDispOutputs o(5);
    o.Text(0, text);
    o.Number(1, -1);
    o.Char(2, 'N');
    o.Bool(3, true);
    o.Date(4, 42589.3125);
    return o.Hand(n, out);
  };
  long n = 0;
  tagParamInfo* out = nullptr;
  ASSERT_EQ(build(&n, &out), 0);
  ASSERT_EQ(n, 5);
  const char* values[] = {"value", "4294967295", "N", "true", nullptr};
  const int types[] = {8, 3, 3, 11, 7};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(out[i].szName, nullptr);
    EXPECT_EQ(out[i].nType, types[i]);
    if (values[i] != nullptr) {
      EXPECT_STREQ(out[i].szValue, values[i]);
    }
  }
  EXPECT_NE(out[4].szValue, nullptr);
  CDispUtil::FreeParams(out, n);
#ifdef QZ_FAULT_INJECTION
  // Allocations: the text, the array, then one per made value (four).
  for (unsigned fail = 2; fail <= 6; ++fail) {
    SCOPED_TRACE(fail);
    long count = 99;
    tagParamInfo* keep = reinterpret_cast<tagParamInfo*>(&count);
    {
      QZFaultScope scope(QZFault::kAlloc, fail);
      EXPECT_EQ(build(&count, &keep), 19033);
    }
    EXPECT_EQ(count, 99);
    EXPECT_EQ(keep, reinterpret_cast<tagParamInfo*>(&count));
  }
#endif
}

// Input texts to values or codes, one table over every conversion.
TEST(DispParams, InputConversions) {
  struct Case {
    char kind;  // l number, b boolean, d date, c character (int), h char
    const char* text;
    long code;
    long number;
  } cases[] = {
      {'l', "42", 0, 42},
      {'l', " -7", 0, -7},
      {'l', "12abc", 0, 12},
      {'l', "abc", 0, 0},
      {'l', "+5", 0, 5},
      {'l', "4294967295", 0, -1},
      {'l', "2147483648", 0, -2147483647L - 1},
      {'l', "99999999999999999999", 0, 1661992959},
      {'l', "-4294967297", 0, -1},
      {'l', "", 19000, 0},
      {'l', nullptr, 19000, 0},
      {'b', "true", 0, 1},
      {'b', "True", 0, 1},
      {'b', "TRUE", 0, 1},
      {'b', "1", 0, 1},
      {'b', "yes", 0, 0},
      {'b', "0", 0, 0},
      {'b', "11", 0, 0},
      {'b', "false", 0, 0},
      {'b', "", 19000, 0},
      {'b', nullptr, 19000, 0},
      {'d', "", 19000, 0},
      {'d', "not a date", 19851, 0},
      {'d', nullptr, 19000, 0},
      {'c', "N", 0, 'N'},
      {'c', "Nx", 0, 'N'},
      {'c', "", 0, 0},
      {'c', nullptr, 0, 0},
      {'c', "\xe9", 0, -23},
      {'h', "T", 0, 'T'},
      {'h', nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.kind) + " [" + (c.text ? c.text : "(null)") + "]");
    tagParamInfo p{nullptr, const_cast<char*>(c.text), 0};
    if (c.kind == 'l') {
      long v = 12345;
      EXPECT_EQ(CDispUtil::GetData(p, v), c.code);
      if (c.code == 0) {
        EXPECT_EQ(v, c.number);
      } else {
        EXPECT_EQ(v, 12345) << "written only on success";
      }
    } else if (c.kind == 'b') {
      bool v = false;
      EXPECT_EQ(CDispUtil::GetDataBool(p, v), c.code);
      if (c.code == 0) {
        EXPECT_EQ(v, c.number != 0);
      }
    } else if (c.kind == 'd') {
      double v = 7;
      EXPECT_EQ(CDispUtil::GetData(p, v), c.code);
      EXPECT_EQ(v, 7);
    } else if (c.kind == 'c') {
      int v = 99;
      CDispUtil::GetData(p, v);
      EXPECT_EQ(v, c.number);
    } else {
      char v = 'x';
      CDispUtil::GetData(p, v);
      EXPECT_EQ(v, static_cast<char>(c.number));
    }
  }
  // A number the library wrote reads back as the same value.
  for (long v : {0L, 1L, -1L, 2147483647L, -2147483647L - 1, -42L}) {
    tagParamInfo out{};
    ASSERT_EQ(CDispUtil::MakeParam(v, out), 0);
    long back = 0;
    EXPECT_EQ(CDispUtil::GetData(out, back), 0);
    EXPECT_EQ(back, v) << out.szValue;
    VyFree(out.szValue);
  }
  // Both date forms mean one UTC time, which writes back in the slash form.
  double a = 0, b = 0;
  tagParamInfo slash{nullptr, const_cast<char*>("2016/08/05 07:29:21"), 0};
  tagParamInfo dash{nullptr, const_cast<char*>("2016-08-05 07:29:21"), 0};
  ASSERT_EQ(CDispUtil::GetData(slash, a), 0);
  ASSERT_EQ(CDispUtil::GetData(dash, b), 0);
  EXPECT_EQ(a, b);
  tagParamInfo out{};
  ASSERT_EQ(CDispUtil::MakeParam(a, out), 0);
  EXPECT_EQ(out.nType, 7);
  EXPECT_STREQ(out.szValue, "2016/08/05 07:29:21");
  VyFree(out.szValue);
}

// Texts in place and copied (whole, beyond 65534 bytes), outputs of each kind.
TEST(DispParams, TextsAndOutputs) {
  char value[] = "handle";
  tagParamInfo p{nullptr, value, 0};
  char* t = nullptr;
  CDispUtil::GetData(p, t, false);
  EXPECT_EQ(t, value);
  CDispUtil::GetData(p, t, true);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(t, value);
  EXPECT_STREQ(t, "handle");
  VyFree(t);
  tagParamInfo empty{nullptr, const_cast<char*>(""), 0};
  CDispUtil::GetData(empty, t, true);
  EXPECT_EQ(t, nullptr);
  std::string big(70000, 'h');
  tagParamInfo bigp{nullptr, big.data(), 0};
  CDispUtil::GetData(bigp, t, true);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(std::strlen(t), big.size());
  VyFree(t);

  struct Out {
    tagParamInfo p;
    int type;
    const char* text;
  };
  std::vector<Out> outs(6);
  ASSERT_EQ(CDispUtil::MakeParam(-1L, outs[0].p), 0);
  outs[0].type = 3, outs[0].text = "4294967295";
  ASSERT_EQ(CDispUtil::MakeParam(static_cast<int>('N'), outs[1].p), 0);
  outs[1].type = 3, outs[1].text = "N";
  ASSERT_EQ(CDispUtil::MakeParamBool(true, outs[2].p), 0);
  outs[2].type = 11, outs[2].text = "true";
  ASSERT_EQ(CDispUtil::MakeParamBool(false, outs[3].p), 0);
  outs[3].type = 11, outs[3].text = "false";
  ASSERT_EQ(CDispUtil::MakeParam(static_cast<char*>(nullptr), outs[4].p, true), 0);
  outs[4].type = 8, outs[4].text = nullptr;
  char* taken = static_cast<char*>(VyMalloc(4));
  std::memcpy(taken, "abc", 4);
  ASSERT_EQ(CDispUtil::MakeParam(taken, outs[5].p, false), 0);
  outs[5].type = 8, outs[5].text = "abc";
  EXPECT_EQ(outs[5].p.szValue, taken) << "the entry takes the text over";
  for (Out& o : outs) {
    EXPECT_EQ(o.p.szName, nullptr);
    EXPECT_EQ(o.p.nType, o.type);
    if (o.text == nullptr) {
      EXPECT_EQ(o.p.szValue, nullptr);
    } else {
      EXPECT_STREQ(o.p.szValue, o.text);
    }
    VyFree(o.p.szValue);
  }
}

// The adapters' usual ends: on 0 (or the accepted code) the outputs in
// order, on any other code none and the caller's count and array as they
// were. Every text given is handed on or freed (the leak check sees any
// other).
TEST(DispParams, AdapterEndsHandOrFreeTheirTexts) {
  auto text = [](const char* s) {
    char* p = static_cast<char*>(VyMalloc(static_cast<ULONG>(std::strlen(s) + 1)));
    if (p != nullptr) std::memcpy(p, s, std::strlen(s) + 1);
    return p;
  };
  enum class End { kText, kTexts, kCodeAndText };
  struct Case {
    const char* what;
    End end;
    long rc;
    long accepted;
    long result;                       // what the end returns
    std::vector<const char*> outputs;  // empty: none handed
  } cases[] = {
      {"a text on 0", End::kText, 0, 0, 0, {"a"}},
      {"a text after a failure", End::kText, 5, 0, 5, {}},
      {"a text on the accepted code", End::kText, 17103, 17103, 17103, {"a"}},
      {"a text after another code", End::kText, 4030, 17103, 4030, {}},
      {"two texts on 0", End::kTexts, 0, 0, 0, {"a", "b"}},
      {"two texts after a failure", End::kTexts, 4030, 0, 4030, {}},
      {"the code and a text on 0", End::kCodeAndText, 0, 4092, 0, {"0", "a"}},
      {"the code and a text on the conflict", End::kCodeAndText, 4092, 4092, 0, {"4092", "a"}},
      {"the code and a text after another code", End::kCodeAndText, 4030, 4092, 4030, {}},
  };
  for (const Case& k : cases) {
    long n = 99;
    tagParamInfo* out = reinterpret_cast<tagParamInfo*>(&n);
    long got = -1;
    switch (k.end) {
      case End::kText:
        got = SAHandText(k.rc, text("a"), &n, &out, k.accepted);
        break;
      case End::kTexts:
        got = SAHandTexts(k.rc, text("a"), text("b"), &n, &out);
        break;
      case End::kCodeAndText:
        got = SAHandCodeAndText(k.rc, k.accepted, text("a"), &n, &out);
        break;
    }
    EXPECT_EQ(got, k.result) << k.what;
    if (k.outputs.empty()) {
      EXPECT_EQ(n, 99) << k.what;
      EXPECT_EQ(out, reinterpret_cast<tagParamInfo*>(&n)) << k.what;
      continue;
    }
    ASSERT_EQ(n, static_cast<long>(k.outputs.size())) << k.what;
    for (long i = 0; i < n; ++i) {
      EXPECT_EQ(out[i].nType, k.end == End::kCodeAndText && i == 0 ? 3 : 8) << k.what;
      EXPECT_STREQ(out[i].szValue, k.outputs[i]) << k.what;
    }
    CDispUtil::FreeParams(out, n);
  }
  // Without the caller's count and array nothing is handed and nothing kept.
  EXPECT_EQ(SAHandTexts(0, text("a"), text("b"), nullptr, nullptr), 19000);
}

// Each entry point as a table of values it takes and values it ignores; the
// credentials are set one at a time.
TEST(LibrarySettings, AcceptedAndIgnoredValues) {
  EXPECT_EQ(qztest::RunInChild([] {
              struct Case {
                const char* what;
                std::function<void()> set;
                std::function<std::string()> read;
                std::string expected;
              };
              const std::string p29(29, 'p'), p30(30, 'p');
              auto soap = [] { return SAGetSoapSettings(); };
              std::vector<Case> cases = {
                  {"protocol default", [] {}, [] { return std::to_string(GetProtocol()); }, "1"},
                  {"protocol 2", [] { SetProtocol(2); }, [] { return std::to_string(GetProtocol()); }, "2"},
                  {"protocol 3 ignored", [] { SetProtocol(3); }, [] { return std::to_string(GetProtocol()); }, "2"},
                  {"protocol 0 ignored", [] { SetProtocol(0); }, [] { return std::to_string(GetProtocol()); }, "2"},
                  {"protocol 1", [] { SetProtocol(1); }, [] { return std::to_string(GetProtocol()); }, "1"},
                  {"url", [] { SetURI("http://h/soap"); }, [&] { return soap().url; }, "http://h/soap"},
                  {"url empty ignored", [] { SetURI(""); }, [&] { return soap().url; }, "http://h/soap"},
                  {"url null ignored", [] { SetURI(nullptr); }, [&] { return soap().url; }, "http://h/soap"},
                  {"proxy port default", [] {}, [&] { return std::to_string(soap().proxyPort); }, "80"},
                  {"proxy port 0 ignored", [] { SetProxyPort(0); }, [&] { return std::to_string(soap().proxyPort); },
                   "80"},
                  {"proxy port -5 ignored", [] { SetProxyPort(-5); },
                   [&] { return std::to_string(soap().proxyPort); }, "80"},
                  {"proxy port 8080", [] { SetProxyPort(8080); }, [&] { return std::to_string(soap().proxyPort); },
                   "8080"},
                  {"proxy server", [&] { SetProxyServer(p29.c_str()); }, [&] { return soap().proxyAddress; }, p29},
                  {"proxy server too long ignored", [&] { SetProxyServer(p30.c_str()); },
                   [&] { return soap().proxyAddress; }, p29},
                  {"server user and password", [] { SetServerAuthorization("u1", "pw1"); },
                   [&] { return soap().serverUser + "/" + soap().serverPassword; }, "u1/pw1"},
                  {"server password alone", [] { SetServerAuthorization("", "pw2"); },
                   [&] { return soap().serverUser + "/" + soap().serverPassword; }, "u1/pw2"},
                  {"server user alone", [] { SetServerAuthorization("u3", nullptr); },
                   [&] { return soap().serverUser + "/" + soap().serverPassword; }, "u3/pw2"},
                  {"proxy user alone", [] { SetProxyAuthorization("pu", ""); },
                   [&] { return soap().proxyUser + "/" + soap().proxyPassword; }, "pu/"},
                  {"proxy password alone", [] { SetProxyAuthorization(nullptr, "ppw"); },
                   [&] { return soap().proxyUser + "/" + soap().proxyPassword; }, "pu/ppw"},
                  {"send request ex", [] { SetSendRequestEx(1); },
                   [&] { return std::to_string(soap().sendRequestEx); }, "1"},
                  {"log level", [] { SetLogLevel(4); }, [] { return std::to_string(GetLogLevel()); }, "4"},
                  {"log device", [] { SetLogDevice(2); }, [] { return std::to_string(GetLogDevice()); }, "2"},
                  {"conn info init does nothing", [] { EXPECT_EQ(ConnInfoInit("1.2.3.4", 7), 0); },
                   [&] { return soap().url; }, "http://h/soap"},
              };
              for (const Case& c : cases) {
                SCOPED_TRACE(c.what);
                c.set();
                EXPECT_EQ(c.read(), c.expected);
              }
              if (::testing::Test::HasFailure()) std::_Exit(1);
            }),
            0);
}

// A setting changed while 16 threads dispatch is seen whole by every call,
// and every call after the change sees the new value.
TEST(LibrarySettings, ChangedWhileThreadsDispatch) {
  qztest::TempDir dir;
  EXPECT_EQ(qztest::RunInChild([&] {
              SASetLogPath(dir.path().c_str());
              const std::string a = "http://a.example/" + std::string(600, 'a');
              const std::string b = "http://b.example/soap";
              SetURI(a.c_str());
              std::atomic<bool> stop{false};
              std::atomic<int> torn{0}, calls{0};
              std::vector<std::thread> threads;
              for (int t = 0; t < 16; ++t) {
                threads.emplace_back([&] {
                  while (!stop.load()) {
                    long n = 0;
                    tagParamInfo* out = nullptr;
                    Dispatch("TavikCheckInFolders", 0, nullptr, &n, &out, false);
                    const std::string url = SAGetSoapSettings().url;
                    if (url != a && url != b) ++torn;
                    ++calls;
                  }
                });
              }
              for (int i = 0; i < 200; ++i) SetURI((i % 2 == 0 ? b : a).c_str());
              SetURI(b.c_str());
              const int before = calls.load();
              while (calls.load() < before + 64) std::this_thread::yield();
              std::atomic<int> stale{0};
              std::vector<std::thread> later;
              for (int t = 0; t < 16; ++t)
                later.emplace_back([&] {
                  if (SAGetSoapSettings().url != b) ++stale;
                });
              for (auto& th : later) th.join();
              stop = true;
              for (auto& th : threads) th.join();
              if (torn != 0 || stale != 0) std::_Exit(1);
            }),
            0);
}

}  // namespace
