// Helpers of the pool, login and transaction tests: a private program
// directory with its server.ini, captured log lines, and a pool of real
// sessions on the test server.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/dbadapter/oraconn.h"
#include "server/dbadapter/oraenv.h"
#include "server/dbadapter/oralogin.h"
#include "server/dbadapter/pgdb.h"
#include "support/qztest.h"

namespace qzpooltest {

// Program directory of the test (CORVANE) with the given server.ini text.
class BinDirScope {
 public:
  explicit BinDirScope(const std::string& ini = "") {
    qztest::WriteFile(dir_.file("server.ini"), ini);
    setenv("CORVANE", dir_.path().c_str(), 1);
  }
  ~BinDirScope() { unsetenv("CORVANE"); }
  std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  qztest::TempDir dir_;
};

class LogCapture {
 public:
  LogCapture() {
    qzora::SetLogSink([this](qzora::LogLevel, const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~LogCapture() { qzora::SetLogSink(nullptr); }
  bool Contains(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& l : lines_) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::string All() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    for (const auto& l : lines_) out += l + "\n";
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Login entries that reach the test server.
inline void UseTestServerLogin() {
  qzora::SetLoginSource([](const std::string&, qzora::LoginEntry& e) {
    e.user = "";
    e.password = "";
    e.connect = qztest::PgDsn();
    e.dbname = "";
    return 0u;
  });
}

// Waits (bounded) until the predicate holds.
inline bool WaitFor(const std::function<bool()>& pred, std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A pool of `n` slots without database sessions (grant and release only).
inline void MakeBarePool(std::uint32_t n, std::uint32_t maxThread) {
  g_lpDBConnInfo = new DBCONNINFO[n];
  for (std::uint32_t i = 0; i < n; ++i) {
    g_lpDBConnInfo[i].bFree = true;
    g_lpDBConnInfo[i].ulConnIndex = i;
  }
  g_GlobServerInfo.ulMaxDBConnection = n;
  g_GlobServerInfo.ulMaxThreadCnt = maxThread;
  g_GlobServerInfo.ulAvailConnCount = n;
  g_GlobServerInfo.ulCurThreadCnt = 0;
}

// Frees the pool once no recovery runs on it any more.
inline void FreePool() {
  if (g_lpDBConnInfo == nullptr) return;
  WaitFor([] { return SetAsideRecoveriesRunning() == 0; });
  FreeGlobalData();
}

inline CONNREQUEST Request(std::uint32_t count, std::uint32_t spare, std::uint32_t threadId) {
  CONNREQUEST r;
  r.ulConnRequestCount = count;
  r.ulSpareConnCount = spare;
  r.dwMyThreadId = threadId;
  r.hMyThread = static_cast<pthread_t>(threadId);
  return r;
}

// Runs a statement on the session, which is first opened on the test
// server when it is not open.
inline void Exec(qzdb::Session& s, const std::string& sql) {
  if (!s.IsOpen()) {
    qzdb::ConnectParams p;
    p.connect = qztest::PgDsn();
    ASSERT_EQ(s.Open(p), qzdb::DbResult::kOk);
  }
  qzdb::Statement st(s);
  st.Prepare(sql);
  ASSERT_EQ(st.Execute(), qzdb::DbResult::kOk) << sql << ": " << s.ErrorText();
}

// The number of rows of the table as the session reads it, "" when none
// can be read.
inline std::string RowCount(qzdb::Session& probe, const std::string& table) {
  qzdb::Statement st(probe);
  st.Prepare("select count(*) from " + table);
  EXPECT_EQ(st.Execute(), qzdb::DbResult::kOk);
  qzdb::RowBatch b;
  st.Fetch(1, b);
  return b.rows() ? std::string(b.value(0, 0)) : "";
}

}  // namespace qzpooltest
