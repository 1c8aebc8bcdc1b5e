// The run lock of an instance held by a work-item completion from its first
// check to the end of its routing. Routing commits on its way (the completed
// work item, each activity reached), and every commit ends the row locks by
// which a state change and a completion serialise; the run lock is a
// session-level lock of the completion's own session, so it outlasts them,
// and the adapter ends it when the session goes back to its pool (after the
// completion's last commit, or after the rollback of a broken channel). A
// state change takes the same lock in its own transaction first
// (CQZEng::wLockProcRun): it applies either before the completion's checks,
// which then refuse the completion by the new state, or after its routing
// ended.
//
// The lock needs no session of its own: a completion holds its session and
// at most one more at a time (an id reserved on another connection), which
// the spare sessions of its mount leave room for; a third session held
// across the routing would let enough concurrent completions take the whole
// pool and wait on each other.
#ifndef QZ_SERVER_ENGINE_CORE_PROC_RUN_LOCK_H
#define QZ_SERVER_ENGINE_CORE_PROC_RUN_LOCK_H

#include <cstdint>

class CDConnection;

namespace qzeng {

// Waits for the run lock of the instance (server id, process id) on the
// session of `own` and leaves it held there; 0 or the code of the statement.
std::uint32_t TakeProcRunLock(CDConnection* own, const char* szSvrID, unsigned long ulProcID);

}  // namespace qzeng

#endif  // QZ_SERVER_ENGINE_CORE_PROC_RUN_LOCK_H
