// qzqueuex: the queue executor. It runs the queued engine commands through
// the engine service (object code 96) and the engine's row entry, installed
// here as in qzserd; the frame is qz_queuex, never the qzserd frame.
#include "server/engineservice/engine_service.h"
#include "server/queuex/qzqueuex.h"
#include "server/support/service_entry.h"

int main(int argc, char** argv) {
  SetServiceEntry(kObjCodeEngine, svEngineThread);
  SetEngineQDBEntry(svEngineThreadQDB);
  return qzqueuex::QzqueuexMain(argc, argv);
}
