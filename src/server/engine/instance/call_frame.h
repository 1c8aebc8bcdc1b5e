// The frame of every public engine operation that the engine command layer
// calls for a client: one unit of work on pooled database sessions, acting
// for a login-as user where the operation applies it, folder rights, new
// ids, the log process id, the inner w... operation, and the commit or
// rollback at the end.
//
//   std::uint32_t CQZEng::SomeOperation(ULONG ulProcID, ...) {
//     qzeng::instance::CCallFrame frame(this, "SomeOperation", 1, 1, 2, ulProcID);
//     frame.LoginAs();                                  // only where applied
//     frame.CheckInstRight(ulProcID, nullptr, 0, AUTHID_ITEM_MODIFY);
//     frame.NewID(1, &ulNewID, QZ_ID_PROCESS);          // where one is taken
//     frame.Call("wSomeOperation", [&] { return wSomeOperation(...); });
//     return frame.End();
//   }
//
// Each step runs only while every earlier one succeeded and returns the
// frame's code; the first failure is logged with the name of the failed
// call, its code and the process id, and becomes the operation's result.
// End closes with CEMisc::End(code, 1, 1, -1): commit on 0, else rollback;
// notifications only after a commit; file deletions by outcome; every
// session closed. An exception thrown by a step or by the inner operation
// is caught and ends the work as 1270; a frame left without End (an
// exception between the steps) closes in its destructor as a failure.
#pragma once

#include <cstdint>
#include <exception>
#include <utility>

#include "common/runtime/qzerror.h"
#include "common/runtime/qztypes.h"
#include "server/engine/core/qzeng.h"

namespace qzeng::instance {

class CCallFrame {
 public:
  // Opens the unit of work with CEMisc::Start(uwTrFlag, slSessions,
  // ulSpare): (1, 1, 2) for the synchronous operations, (0, 1, 0) for the
  // request writers. The identity's login-as fields are cleared first: only
  // LoginAs sets them. ulProcID, when the operation names its process (not
  // 0), becomes the log process id at once, so that every line of the
  // operation carries it.
  CCallFrame(CQZEng* lpcEng, const char* szOperation, UWORD uwTrFlag, long slSessions, ULONG ulSpare,
             ULONG ulProcID = 0);
  ~CCallFrame();
  CCallFrame(const CCallFrame&) = delete;
  CCallFrame& operator=(const CCallFrame&) = delete;

  // The frame's code: 0 while every step succeeded.
  std::uint32_t Code() const { return m_rc; }

  // Acting for the login named in the session info ("key,loginid"):
  // CEMisc::SetEffectUserInfo. Only operations whose description applies
  // login-as call it; elsewhere the session's own member acts and is the
  // one whose rights are checked.
  std::uint32_t LoginAs();
  // The right on the given folder or the definition's folder
  // (CQZEng::wCheckUserAuthDef); under login-as the real login's member
  // needs it too.
  std::uint32_t CheckDefRight(ULONG ulProcDefID, ULONG ulOrgProcDefID, char bEnvType, const char* szFldrSvrID,
                              ULONG ulFldrID, ULONG ulAuthID);
  // The right on the given folder or the instance's folder
  // (CQZEng::wCheckUserAuthInst on the engine's own connection).
  std::uint32_t CheckInstRight(ULONG ulProcID, const char* szFldrSvrID, ULONG ulFldrID, ULONG ulAuthID,
                               ULONG* lpulArchiveFlag = nullptr);
  // Only a version published or in testing starts instances: the family's
  // latest operational version, the one the creation instantiates, checked
  // by CQZEng::wCheckStateOfProcDef (4057 in any other state).
  std::uint32_t CheckDefPublished(ULONG ulOrgProcDefID);
  // A new id of the kind (CQZEng::wGetNewIDByState); with uwCommitFlag 1
  // the id is committed at once and stays taken whatever happens later. A
  // new process id becomes the log process id.
  std::uint32_t NewID(UWORD uwCommitFlag, ULONG* lpID, UWORD uwKind);
  // Makes the process id the engine object's log process id.
  void SetLogProcID(ULONG ulProcID);

  // Runs the inner operation (a callable returning a code) when every step
  // so far succeeded; its code becomes the frame's.
  template <class F>
  std::uint32_t Call(const char* szInner, F&& inner) {
    if (m_rc != 0 || m_bEnded) return m_rc;
    std::uint32_t rc = 0;
    try {
      rc = std::forward<F>(inner)();
    } catch (...) {
      rc = Unhandled(szInner);
    }
    return Failed(szInner, rc);
  }

  // Closes the unit of work (once): CEMisc::End(code, 1, 1, -1). Returns
  // what End returns: the frame's code, or the closing error when that was
  // 0. A second call returns the same.
  std::uint32_t End();
  // Closes the sessions only (CEMisc::CloseSession(code, -1)), for an
  // operation whose inner work ends its own transactions. Returns the
  // frame's code, or the closing error when that was 0.
  std::uint32_t CloseSessions();

 private:
  // Records a step's code (logged when not 0) and returns the frame's code.
  std::uint32_t Failed(const char* szCall, std::uint32_t rc);
  std::uint32_t Unhandled(const char* szCall);
  bool Skip() const { return m_rc != 0 || m_bEnded; }

  CQZEng* m_lpcEng;
  const char* m_szOperation;
  std::uint32_t m_rc;
  std::uint32_t m_ulResult;
  bool m_bEnded;
};

}  // namespace qzeng::instance
