// Test helpers of the engine's unit tests. The program directory is settled
// once per process (on its first log line or settings read), so every test
// program of the engine uses one private program directory, set before main;
// settings, read once per process as well, are read by child processes that
// write their own server.ini and qzsystem.ini first.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "server/dbo/dbchannel_msg.h"
#include "server/engine/core/engine_types.h"
#include "server/engine/core/qzeng.h"
#include "support/qztest.h"
#include "support/scripted_adapter.h"

namespace qzeng_test {

// The test program's program directory ($CORVANE), made before main.
inline qztest::TempDir& ProgramDir() {
  static qztest::TempDir dir;
  static const bool set = [] {
    ::setenv("CORVANE", dir.path().c_str(), 1);
    std::filesystem::create_directories(dir.file("home/system"));
    // The home directory (temporary files, qzsystem.ini) lies in the program
    // directory too, whichever process settles it first.
    qztest::WriteFile(dir.file("server.ini"), "[SERVER]\nHOME=" + dir.file("home") + "\n");
    return true;
  }();
  (void)set;
  return dir;
}
inline const bool kProgramDirSet = (ProgramDir(), true);

// Copies the shipped catalogue into the program directory; called before
// anything loads it (at static initialisation).
inline bool InstallCatalogue() {
  qztest::TempDir& dir = ProgramDir();
  std::filesystem::create_directories(dir.file("dat"));
  std::filesystem::copy_file(qztest::BinDir() + "/dat/qzquery.dat", dir.file("dat/qzquery.dat"),
                             std::filesystem::copy_options::overwrite_existing);
  return true;
}

// A result stream (return block 0, header, one batch, end mark) of text
// columns with the rows given, as the scripted adapter answers a select.
inline std::string TextRows(const std::vector<std::string>& names, const std::vector<std::vector<std::string>>& rows) {
  std::vector<FIELDINFO> cols;
  for (const std::string& n : names) cols.push_back(MakeFieldInfo(n, DBFT_VARCHAR, 100, 0, true));
  std::string body;
  for (const std::vector<std::string>& r : rows) {
    std::vector<DBValue> values;
    for (const std::string& v : r) values.push_back(DBValue::Text(v));
    EncodeRow(cols, values, &body);
  }
  std::string s = EncodeReturnBlock(0) + EncodeResultHeader(cols, 10);
  if (!rows.empty()) s += EncodeBatch(static_cast<std::uint32_t>(rows.size()), body);
  return s + EncodeEndMark(false);
}

// The server of the engine requests of the tests.
constexpr const char* kSvrID = "0000001001";

// The connection data of a test request: user 0000000042 of server kSvrID,
// logged in as realLogin when one is given.
inline VY_CONNDATA Identity(const char* realLogin = nullptr) {
  VY_CONNDATA c{};
  std::strcpy(c.szSvrID, kSvrID);
  std::strcpy(c.szUsrID, "0000000042");
  if (realLogin != nullptr) std::snprintf(c.szRealUsrLoginID, sizeof c.szRealUsrLoginID, "%s", realLogin);
  return c;
}

// The column-structure text of a record set of text columns of one width,
// from which CDRecordSet makes a blank record set.
inline std::string TextStructure(const std::vector<std::string>& cols, int width) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%10d", static_cast<int>(cols.size()));
  std::string s = buf;
  for (const std::string& name : cols) {
    std::snprintf(buf, sizeof buf, "%10d", static_cast<int>(name.size()));
    s += buf + name;
    std::snprintf(buf, sizeof buf, "%10d%10d%1d", static_cast<int>(DBFT_VARCHAR), width, 1);
    s += buf;
  }
  return s;
}

// Runs checks in a child process after writing server.ini (with [SERVER]
// HOME in the program directory) and home/system/qzsystem.ini; a null text
// leaves the file out. The child's standard output (its log) is returned.
inline std::string RunWithSettings(const char* serverIni, const char* systemIni,
                                   const std::function<void()>& checks) {
  qztest::TempDir& dir = ProgramDir();
  const std::string out = dir.file("child.out");
  const int rc = qztest::RunInChild([&] {
    std::filesystem::remove(dir.file("server.ini"));
    std::filesystem::remove(dir.file("home/system/qzsystem.ini"));
    if (serverIni != nullptr) {
      qztest::WriteFile(dir.file("server.ini"), "[SERVER]\nHOME=" + dir.file("home") + "\n" + serverIni);
    }
    if (systemIni != nullptr) qztest::WriteFile(dir.file("home/system/qzsystem.ini"), systemIni);
    ASSERT_NE(std::freopen(out.c_str(), "w", stdout), nullptr);
    checks();
    std::fflush(stdout);
  });
  const std::string text = qztest::ReadFile(out);
  EXPECT_EQ(rc, 0) << text;
  return text;
}

using EngineChecks = std::function<void(qztest::ScriptedAdapter&, CQZEng&)>;

// Runs checks in this process with the scripted adapter as the default and
// an engine of Identity(realLogin) started, inside a unit of work when
// unit is 1.
inline void WithEngine(const char* realLogin, int unit, const EngineChecks& checks) {
  qztest::ScriptedAdapter adapter;
  adapter.UseAsDefault();
  const VY_CONNDATA who = Identity(realLogin);
  CQZEng eng(&who);
  ASSERT_EQ(eng.Start(unit, 1, 0), 0u);
  checks(adapter, eng);
}

// Runs checks as RunWithSettings does, with the scripted adapter as the
// default and an engine of Identity() started outside a unit of work.
inline std::string RunWithEngine(const char* serverIni, const char* systemIni, const EngineChecks& checks) {
  return RunWithSettings(serverIni, systemIni, [&] { WithEngine(nullptr, 0, checks); });
}

}  // namespace qzeng_test
