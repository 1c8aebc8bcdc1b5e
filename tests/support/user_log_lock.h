// The lock of the client library's shared log files for test cases.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "client/sa_log.h"
#include "system/db_rows_lock.h"

namespace qztest {

// The log files of the client library ("/tmp/qzsa.log", and "qzsa.log"
// and "qzsa-error.log" in /tmp/<uid>) are one set for every test program of
// the user, of every build tree, running at the same time, and whether
// each exists decides where a process writes: a case that makes, reads or
// removes them, or that needs one absent, holds this lock (a file in
// /tmp/<uid>) until it is done, or another program's case makes or removes
// a file under it and this one's lines go elsewhere or are lost. Held once per process: a second
// holder of the same process (or a forked child) shares the first's lock.
inline std::shared_ptr<DbRowsLock> LockUserLogs() {
  static std::weak_ptr<DbRowsLock> held;
  if (std::shared_ptr<DbRowsLock> lock = held.lock()) return lock;
  char userDir[64];
  if (_GetTempPath(sizeof userDir, userDir) <= 0) {
    ADD_FAILURE() << "no per-user directory";
    return nullptr;
  }
  auto lock = std::make_shared<DbRowsLock>("qzsa-log-files", userDir);
  held = lock;
  return lock;
}

}  // namespace qztest
