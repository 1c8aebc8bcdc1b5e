// The program directory of the server information cases.
#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/qztest.h"

// A fixture whose cases run in a child with dir_ as the program directory
// (with its "dat" directory) and dir_/queue as the queue path.
class ServerInfoProgramDir : public ::testing::Test {
 protected:
  void InProgramDir(const std::function<void()>& body) {
    ::mkdir(dir_.file("dat").c_str(), 0755);
    ::mkdir(dir_.file("queue").c_str(), 0755);
    qztest::WriteFile(dir_.file("server.ini"), "[SERVER]\nQUEUE=" + dir_.file("queue") + "\n");
    qztest::RunWithProgramDir(dir_.path(), body);
  }

  qztest::TempDir dir_;
};
