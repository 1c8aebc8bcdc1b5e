// qzqueuex: the queue executor. It runs the queued engine commands through
// the engine service (object code 96) and the engine's row entry, installed
// here as in qzserd; the frame is qz_queuex, never the qzserd frame.
#include <strings.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "server/engineservice/engine_service.h"
#include "server/queuex/qzqueuex.h"
#include "server/support/qzlog.h"
#include "server/support/service_entry.h"

namespace {

// A queued run that lost its database session ends the worker process: its
// job (and any other job the process was running) was rolled back and runs
// again in the next worker, as an interrupted one, up to its tries.
void EndWorkerForLostDatabase(const char* szJob, std::uint32_t rc) {
  xERR(__FILE__, __LINE__,
       "Queued job [%s] lost its database session (%d); the worker ends and the job runs again.\n", szJob,
       static_cast<int>(rc));
  std::fflush(nullptr);
  ::_exit(3);
}

}  // namespace

int main(int argc, char** argv) {
  SetServiceEntry(kObjCodeEngine, svEngineThread);
  SetEngineQDBEntry(svEngineThreadQDB);
  // Only the daemon's worker has a watchdog to start the next one.
  if (argc > 1 && strcasecmp(argv[1], "-daemon") == 0) qzengsvc::SetLostDatabaseHandler(EndWorkerForLostDatabase);
  return qzqueuex::QzqueuexMain(argc, argv);
}
