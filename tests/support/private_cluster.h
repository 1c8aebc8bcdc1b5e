// A PostgreSQL cluster of a test's own, made and started by
// scripts/pgcluster.sh with the tests' settings ("fast"), under /tmp (which
// the cluster's owner can reach: a private directory would put the files
// beyond the test's clean-up). The object stops and removes it.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "support/qztest.h"

namespace qztest {

class PrivateCluster {
 public:
  // The cluster's directory is /tmp/<name>-<process id>; pgcluster.sh's
  // output is appended to outputFile.
  PrivateCluster(const std::string& name, std::string outputFile)
      : root_("/tmp/" + name + "-" + std::to_string(getpid())), output_(std::move(outputFile)) {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  ~PrivateCluster() {
    Run("stop");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  PrivateCluster(const PrivateCluster&) = delete;
  PrivateCluster& operator=(const PrivateCluster&) = delete;

  // pgcluster.sh <what> on the cluster ("start", "stop", ...): its status.
  int Run(const std::string& what) const {
    return RunAndWait({"/bin/bash", SourceDir() + "/scripts/pgcluster.sh", what, root_, "fast"}, output_);
  }
  std::string Output() const { return ReadFile(output_); }
  const std::string& root() const { return root_; }
  // The connection text of a database of the cluster as user.
  std::string Dsn(const std::string& user, const std::string& database = "qz") const {
    return "host=" + root_ + "/sock port=5432 dbname=" + database + " user=" + user;
  }

 private:
  std::string root_;
  std::string output_;
};

}  // namespace qztest
