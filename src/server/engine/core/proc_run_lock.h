// The run lock of an instance held by a work-item completion from its first
// check to the end of its routing. Routing commits on its way (the completed
// work item, each activity reached), and every commit ends the row locks by
// which a state change and a completion serialise; the run lock lives in a
// transaction of a session of its own, so it outlasts them. A state change
// takes the same lock in its own transaction first (CQZEng::wLockProcRun):
// it applies either before the completion's checks, which then refuse the
// completion by the new state, or after its routing ended.
#ifndef QZ_SERVER_ENGINE_CORE_PROC_RUN_LOCK_H
#define QZ_SERVER_ENGINE_CORE_PROC_RUN_LOCK_H

#include <cstdint>

#include "server/dbo/db_session_scope.h"

namespace qzeng {

class CProcRunLock {
 public:
  CProcRunLock() = default;
  CProcRunLock(const CProcRunLock&) = delete;
  CProcRunLock& operator=(const CProcRunLock&) = delete;
  // Waits for the lock of the instance (server id, process id) on a session
  // of its own and holds it until Release or the destructor; 0 or the code
  // of opening the session, beginning its transaction or taking the lock.
  std::uint32_t Take(const char* szSvrID, unsigned long ulProcID);
  // Ends the session's transaction, and with it the lock.
  void Release();

 private:
  CDSessionScope side_;
};

}  // namespace qzeng

#endif  // QZ_SERVER_ENGINE_CORE_PROC_RUN_LOCK_H
