// The queue executor qzqueuex: runs the asynchronous engine commands that
// qzserd queued (creations 96103, starts 96116, completions 96162), from
// the priority directories of queue files or from the queue tables, in the
// mode server.ini chooses, under a restart watchdog, with a monitor that
// replaces a worker process whose job hangs.
//
// Command line (docs/running.md):
//   qzqueuex -ver                 the version; status 0
//   qzqueuex -local <file>        runs one queue file in the foreground;
//                                 status 0 when it ran, 1 when it failed
//   qzqueuex -daemon [-s <port>]  detaches, waits for dat/svrinfo.dat and the
//                                 adapter, writes qzqueuex.pid and runs the
//                                 queues under the watchdog
// Anything else (no argument, -x, -remote, an unknown first argument,
// -local without a file, -s without a port) prints the usage and ends with
// status 2 without detaching.
#pragma once

#include <cstdint>
#include <string>

namespace qzqueuex {

inline constexpr const char* kQueuexVersion = "12.4.0.0002.00";
inline constexpr const char* kPIDFile = "qzqueuex.pid";
inline constexpr const char* kShutdownFile = "qzqueuex.shutdown";
inline constexpr int kUsageStatus = 2;

enum class ERunKind { kVersion, kLocal, kDaemon, kUsage };

struct RunArgs {
  ERunKind kind = ERunKind::kUsage;
  std::string file;          // -local
  std::uint32_t port = 0;    // -s
  bool hasPort = false;
};

// The command line as the program reads it (no side effects).
RunArgs ParseArgs(int argc, char** argv);

// The usage lines (program path in each).
std::string UsageText(const char* argv0);

// The whole program; its exit status.
int QzqueuexMain(int argc, char** argv);

}  // namespace qzqueuex
