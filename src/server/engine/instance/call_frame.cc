/*
 * Carries one engine operation from start to close and keeps a single result code on the way.
 * Construction starts the engine's work; after that Call runs the steps and hands their codes to
 * Failed, where the first code other than 0 stays in m_rc and makes later steps return it without
 * running. End or CloseSessions then passes m_rc to the engine and keeps the closing result in
 * m_ulResult, and m_bEnded lets just one close happen, the destructor's included. The identity and
 * the log process id live in the engine object, so they outlast the frame.
 */
#include "server/engine/instance/call_frame.h"

#include <cstring>
#include <string>

#include "server/engine/core/eng_log.h"
#include "server/query/def_files.h"
#include "server/support/qzlog.h"

namespace qzeng::instance {

CCallFrame::CCallFrame(CQZEng* lpcEng, const char* szOperation, UWORD uwTrFlag, long slSessions, ULONG ulSpare,
                       ULONG ulProcID)
    : m_lpcEng(lpcEng), m_szOperation(szOperation != nullptr ? szOperation : ""), m_rc(0), m_ulResult(0),
      m_bEnded(false) {
  if (ulProcID != 0) m_lpcEng->SetLogProcID(static_cast<std::uint32_t>(ulProcID));
  QZENG_TRACE(m_lpcEng->GetLogProcID(), "%s() START\n", m_szOperation);
  try {
    // Who is acted for is decided by this operation alone (LoginAs), never
    // by what a request or an earlier use of the identity left there.
    VY_CONNDATA* id = m_lpcEng->GetConnData();
    std::memset(id->szEffectiveUsrLoginID, 0, sizeof id->szEffectiveUsrLoginID);
    std::memset(id->szRealUsrLoginID, 0, sizeof id->szRealUsrLoginID);
    // A refused start only sets m_rc: the steps are then skipped, and the frame must still be
    // closed. An exception must not leave the constructor, because the destructor would then not
    // run.
    Failed("CEMisc::Start", m_lpcEng->Start(uwTrFlag, slSessions, ulSpare));
  } catch (...) {
    m_rc = Unhandled("CEMisc::Start");
  }
}

CCallFrame::~CCallFrame() {
  if (m_bEnded) return;
  // Left without End: an exception passed between the steps. Whatever was
  // done is rolled back.
  if (m_rc == 0) m_rc = Unhandled(m_szOperation);
  try {
    End();
  } catch (...) {
    // Nothing more can be done here; the connection's destructor rolls
    // back and unmounts what is left.
  }
}

std::uint32_t CCallFrame::Failed(const char* szCall, std::uint32_t rc) {
  if (rc != 0 && m_rc == 0) {
    m_rc = rc;
    // This code stops the later steps like any other failure, but is not logged.
    if (rc != QZ_ERROR_IGNORE_ERROR_CODE) {
      xERREX(__FILE__, __LINE__, m_lpcEng->GetLogProcID(), "%s() = %d\n", szCall, static_cast<int>(rc));
    }
  }
  return m_rc;
}

std::uint32_t CCallFrame::Unhandled(const char* szCall) {
  xERREX(__FILE__, __LINE__, m_lpcEng->GetLogProcID(), "%s(): unhandled exception in %s()\n", szCall,
         m_szOperation);
  return QZ_ERROR_UNHANDLED_EXCEPTION;
}

std::uint32_t CCallFrame::LoginAs() {
  return Call("CEMisc::SetEffectUserInfo", [&] { return m_lpcEng->SetEffectUserInfo(); });
}

std::uint32_t CCallFrame::CheckDefRight(ULONG ulProcDefID, ULONG ulOrgProcDefID, char bEnvType,
                                        const char* szFldrSvrID, ULONG ulFldrID, ULONG ulAuthID) {
  return Call("wCheckUserAuthDef", [&] {
    return m_lpcEng->wCheckUserAuthDef(ulProcDefID, ulOrgProcDefID, bEnvType, szFldrSvrID, ulFldrID, ulAuthID);
  });
}

std::uint32_t CCallFrame::CheckInstRight(ULONG ulProcID, const char* szFldrSvrID, ULONG ulFldrID, ULONG ulAuthID,
                                         ULONG* lpulArchiveFlag) {
  return Call("wCheckUserAuthInst", [&] {
    return m_lpcEng->wCheckUserAuthInst(m_lpcEng, ulProcID, szFldrSvrID, ulFldrID, ulAuthID, lpulArchiveFlag);
  });
}

std::uint32_t CCallFrame::CheckDefPublished(ULONG ulOrgProcDefID) {
  return Call("wCheckStateOfProcDef", [&] {
    // The state check needs a version id, so the origin id is first resolved to one. Both calls
    // form one step, so a failed lookup is logged under the wCheckStateOfProcDef name as well.
    const std::string org = std::to_string(ulOrgProcDefID);
    ULONG version = 0;
    const std::uint32_t rc = GetLatestVersionIDByOriginID(m_lpcEng, m_lpcEng->GetSvrID(), org.c_str(),
                                                          ID_ENVIRONMENT_OPERATIONAL, 'D', &version);
    return rc != 0 ? rc : m_lpcEng->wCheckStateOfProcDef(version);
  });
}

std::uint32_t CCallFrame::NewID(UWORD uwCommitFlag, ULONG* lpID, UWORD uwKind) {
  const std::uint32_t rc =
      Call("wGetNewIDByState", [&] { return m_lpcEng->wGetNewIDByState(uwCommitFlag, lpID, uwKind); });
  if (rc == 0 && uwKind == QZ_ID_PROCESS) SetLogProcID(*lpID);
  return rc;
}

void CCallFrame::SetLogProcID(ULONG ulProcID) { m_lpcEng->SetLogProcID(static_cast<std::uint32_t>(ulProcID)); }

std::uint32_t CCallFrame::End() {
  if (m_bEnded) return m_ulResult;
  // Set before the call, so that a throw from it cannot lead to a second close in the destructor.
  m_bEnded = true;
  try {
    m_ulResult = m_lpcEng->End(m_rc, 1, 1, -1);
  } catch (...) {
    // A code already recorded wins over the exception: 4320 stays 4320, while 0 becomes 1270.
    m_ulResult = m_rc != 0 ? m_rc : QZ_ERROR_UNHANDLED_EXCEPTION;
    xERREX(__FILE__, __LINE__, m_lpcEng->GetLogProcID(), "CEMisc::End(): unhandled exception in %s()\n",
           m_szOperation);
  }
  QZENG_TRACE(m_lpcEng->GetLogProcID(), "%s() = %d END\n", m_szOperation, static_cast<int>(m_ulResult));
  return m_ulResult;
}

// Shares m_bEnded with End, so a later End returns this result and closes nothing more.
std::uint32_t CCallFrame::CloseSessions() {
  if (m_bEnded) return m_ulResult;
  m_bEnded = true;
  try {
    m_ulResult = m_lpcEng->CloseSession(m_rc, -1);
  } catch (...) {
    m_ulResult = m_rc != 0 ? m_rc : QZ_ERROR_UNHANDLED_EXCEPTION;
    xERREX(__FILE__, __LINE__, m_lpcEng->GetLogProcID(), "CEMisc::CloseSession(): unhandled exception in %s()\n",
           m_szOperation);
  }
  QZENG_TRACE(m_lpcEng->GetLogProcID(), "%s() = %d END\n", m_szOperation, static_cast<int>(m_ulResult));
  return m_ulResult;
}

}  // namespace qzeng::instance
