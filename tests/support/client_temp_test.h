// A fixture for tests of client operations: a case fails when it leaves
// temporary files of this process ("_qzsautil1") below the client
// temporary root, or, when asked, received files ("_qzsa1"). Only this
// process's files count: the shards of a test program share the root.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <memory>
#include <string>

#include "client/sa_log.h"
#include "common/runtime/qzpath.h"
#include "support/qztest.h"
#include "support/recording_peer.h"
#include "support/user_log_lock.h"

namespace qztest {

// A per-user log file of the client library as a case found it: a missing
// one is made empty here (made, and the case removes it again), and only
// what is written after from counts; the files are the case's alone while
// the mark lives.
struct UserLogMark {
  std::string path;
  bool made = false;
  std::size_t from = 0;
  std::shared_ptr<DbRowsLock> lock;
};

// Marks the per-user log file name; fails the caller when the per-user
// directory is not found.
inline void MarkUserLog(const char* name, UserLogMark* mark) {
  char userDir[64];
  ASSERT_GT(_GetTempPath(sizeof userDir, userDir), 0);
  mark->lock = LockUserLogs();
  mark->path = std::string(userDir) + "/" + name;
  mark->made = access(mark->path.c_str(), F_OK) != 0;
  if (mark->made) WriteFile(mark->path, "");
  mark->from = ReadFile(mark->path).size();
}

class ClientTempFilesTest : public ::testing::Test {
 protected:
  explicit ClientTempFilesTest(bool bReceived = true) : m_bReceived(bReceived) {}
  void SetUp() override {
    char probe[260] = "";
    ASSERT_EQ(GetClientTempFileName("_qzprobe", nullptr, probe), 0u);
    std::string dir = probe;
    dir = dir.substr(0, dir.rfind('/'));   // the thread's directory
    root_ = dir.substr(0, dir.rfind('/'));  // the root of all threads
    temps_ = CountOwnFilesWithPrefix(root_, "_qzsautil1");
    received_ = CountOwnFilesWithPrefix(root_, "_qzsa1");
  }
  void TearDown() override {
    EXPECT_EQ(CountOwnFilesWithPrefix(root_, "_qzsautil1"), temps_);
    if (m_bReceived) {
      EXPECT_EQ(CountOwnFilesWithPrefix(root_, "_qzsa1"), received_);
    }
  }
  std::string root_;
  int temps_ = 0, received_ = 0;

 private:
  bool m_bReceived;
};

}  // namespace qztest
