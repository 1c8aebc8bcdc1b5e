// qzshdnmon: asks the daemons of the program directory (qzserd, qzqueuex,
// qzschd) to shut down through their shutdown files, or kills them, and
// waits until their processes are gone; with -form it does the same for
// the companion form server, watched through its port. The program
// directory is the daemons' own: $CORVANE, else the current directory.
// docs/running.md has the command line, the files and the exit statuses.
#pragma once

#include <cstdint>
#include <string>

namespace qztools {

// The shutdown kinds of the command line.
enum class ShutdownKind { kHelp = 1, kGraceful = 2, kGracePeriod = 3, kAbort = 4, kKillAll = 5 };

// One run of the monitor; the exit status: 2 the daemons have stopped, 1
// asking them failed or the usage text was printed (also after -kill), 0
// after the form server was handled.
int ShdnmonMain(int argc, char** argv);

// The content of a shutdown file: "infinite" for a graceful shutdown
// without limit, else the grace period in minutes as "%10lu".
std::string ShutdownFileText(ShutdownKind kind, std::uint32_t minutes);

// Writes a shutdown file whole: under a temporary name beside it, renamed
// into place, so that a daemon never reads it half written. 0 or
// QZ_CANNOT_CREATE_FILE.
std::uint32_t WriteShutdownFile(const std::string& path, const std::string& text);

}  // namespace qztools
