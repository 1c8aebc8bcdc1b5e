// Tests of one program that rewrite the same shared table rows run one at a
// time: CTest starts every test case as its own process, in parallel, on
// the one database. The lock is a file of the build directory (or of the
// directory given), held from SetUp to TearDown; waiting for it is bounded.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/qztest.h"

class DbRowsLock {
 public:
  explicit DbRowsLock(const std::string& name, const std::string& dir = qztest::BinDir()) {
    fd_ = open((dir + "/" + name + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(600);
    while (fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << "lock " << name << " not obtained in 600 s";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~DbRowsLock() {
    if (fd_ >= 0) close(fd_);
  }
  DbRowsLock(const DbRowsLock&) = delete;
  DbRowsLock& operator=(const DbRowsLock&) = delete;

 private:
  int fd_ = -1;
};
