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

}  // namespace

namespace {

std::atomic<LostDatabaseHandler> g_lostDatabase{nullptr};

}  // namespace

void SetLostDatabaseHandler(LostDatabaseHandler fpHandler) { g_lostDatabase.store(fpHandler); }

bool IsLostDatabaseCode(std::uint32_t rc) {
  switch (rc) {
    case 32:   // EPIPE on the channel
    case 104:  // ECONNRESET on the channel
    case QZ_NET_PEER_CLOSED:
    case QZ_DB_SESSION_NOT_ALLOCATED:
    case QZ_DB_CANNOT_BEGIN_TRANSACTION:
    case QZ_DB_CANNOT_RESERVE_MORE_CONNECTION:
    case QZ_DB_END_OF_FILE:
    case QZ_DB_NO_SESSION:
    case QZ_DB_ADAPTER_EXCEPTION:
      return true;
    default:
      return false;
  }
}

void EndQueuedRunWhenDatabaseLost(const char* szJob, std::uint32_t rc) {
  const LostDatabaseHandler handler = g_lostDatabase.load();
  if (handler != nullptr && IsLostDatabaseCode(rc)) handler(szJob != nullptr ? szJob : "", rc);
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
