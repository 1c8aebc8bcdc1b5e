// The server's recovery of requests cut off in the middle of their commits
// (CQZEng::RecoverCutRoads): at the worker's start, for the requests a dead
// worker left, and every 30 seconds, for those whose adapter session or
// database ended while this worker runs. And the queued runs that lost
// their database session: run again, not recorded as failed.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>

#include "common/runtime/qzerror.h"
#include "server/engine/core/qzeng.h"
#include "server/engineservice/engine_service.h"
#include "server/support/qzlog.h"
#include "server/support/server_info.h"

namespace qzengsvc {

namespace {

constexpr std::chrono::seconds kRoadRecoveryPause{30};

std::atomic<LostDatabaseHandler> g_lostDatabase{nullptr};

}  // namespace

void SetLostDatabaseHandler(LostDatabaseHandler fpHandler) { g_lostDatabase.store(fpHandler); }

void EndQueuedRunWhenDatabaseLost(const char* szJob, std::uint32_t rc) {
  const LostDatabaseHandler handler = g_lostDatabase.load();
  if (handler != nullptr && QZIsLostDatabaseCode(rc)) handler(szJob != nullptr ? szJob : "", rc);
}

void StartRoadRecovery() {
  std::thread([] {
    for (;;) {
      try {
        // The server's own requests, acted on as the engine's member.
        VY_CONNDATA id;
        std::memset(&id, 0, sizeof id);
        std::snprintf(id.szSvrID, sizeof id.szSvrID, "%s", g_szServerID);
        std::snprintf(id.szUsrID, sizeof id.szUsrID, "%s", "0000000000");
        CQZEng eng(&id);
        const std::uint32_t rc = eng.RecoverCutRoads();
        if (rc != 0) xERR(__FILE__, __LINE__, "RecoverCutRoads() = %d\n", static_cast<int>(rc));
      } catch (const std::exception& e) {
        xERR(__FILE__, __LINE__, "Unhandled exception in RecoverCutRoads(): %s\n", e.what());
      } catch (...) {
        xERR(__FILE__, __LINE__, "Unhandled exception in RecoverCutRoads()\n");
      }
      std::this_thread::sleep_for(kRoadRecoveryPause);
    }
  }).detach();
}

}  // namespace qzengsvc
