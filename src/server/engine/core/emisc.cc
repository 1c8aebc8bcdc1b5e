// The engine base object: construction, copies, identity, and the database
// session and transaction of a request.
#include "server/engine/core/emisc.h"

#include <cstring>
#include <utility>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/connectors/qzdva.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/outbox.h"
#include "server/engine/core/eng_log.h"
#include "server/support/stop_point.h"

CEMisc::CEMisc()
    : m_vyConnData{},
      m_uwIsTrans(0),
      m_uwIsMulti(0),
      m_lpProcess(nullptr),
      m_lpNTWorkflow(nullptr),
      m_ulNTWorkflowCnt(0),
      m_lpDelFile(nullptr),
      m_ulDelFileCnt(0),
      m_lpBackupFile(nullptr),
      m_ulBackupFileCnt(0),
      m_uwDelNotyMyID(0),
      m_ulNTCommittedCnt(0) {}

CEMisc::CEMisc(const VY_CONNDATA* lpConnData) : CEMisc() { SetConnData(lpConnData); }

CEMisc::CEMisc(CEMisc* source) : CEMisc() {
  if (source == nullptr) return;
  m_vyConnData = source->m_vyConnData;
  m_uwIsTrans = source->m_uwIsTrans;
  CopyProcess(source->m_lpProcess);
}

CEMisc::~CEMisc() {
  FinishTransDVA(m_uwIsTrans != 1);
  uFree();
}

CQZDVA* CEMisc::NewTransDVA() {
  m_vecTransDVA.push_back(std::make_unique<CQZDVA>());
  return m_vecTransDVA.back().get();
}

void CEMisc::FinishTransDVA(bool bCommitted) {
  for (const std::unique_ptr<CQZDVA>& dva : std::exchange(m_vecTransDVA, {})) {
    ULONG failed = 0;
    dva->FinishTransaction(bCommitted, &failed);
    if (failed != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "CQZDVA::FinishTransaction(%s): %lu EDMS call(s) failed\n",
             bCommitted ? "COMMIT" : "ROLLBACK", failed);
    }
  }
}

void CEMisc::FreeLists() {
  VyFree(m_lpNTWorkflow);
  m_lpNTWorkflow = nullptr;
  m_ulNTWorkflowCnt = 0;
  m_ulNTCommittedCnt = 0;
  VyFree(m_lpDelFile);
  m_lpDelFile = nullptr;
  m_ulDelFileCnt = 0;
  VyFree(m_lpBackupFile);
  m_lpBackupFile = nullptr;
  m_ulBackupFileCnt = 0;
}

CEMisc& CEMisc::uFree() {
  CDBHmng::DeleteAll();
  FreeLists();
  m_vecProcErrorClear.clear();
  VyFree(m_lpProcess);
  m_lpProcess = nullptr;
  std::memset(&m_vyConnData, 0, sizeof m_vyConnData);
  return *this;
}

std::uint32_t CEMisc::CopyProcess(const VY_PROCESS* lpProcess) {
  VyFree(m_lpProcess);
  m_lpProcess = nullptr;
  if (lpProcess == nullptr) return 0;
  m_lpProcess = static_cast<VY_PROCESS*>(VyMalloc(sizeof(VY_PROCESS)));
  if (m_lpProcess == nullptr) {
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INSUFFICIENT_MEMORY, "QZ_INSUFFICIENT_MEMORY");
    return QZ_INSUFFICIENT_MEMORY;
  }
  *m_lpProcess = *lpProcess;
  return 0;
}

CEMisc& CEMisc::operator=(CEMisc& other) {
  QZENG_TRACE(GetLogProcID(), "operator= START\n");
  std::uint32_t rc = 0;
  if (&other != this) {
    uFree();
    m_vyConnData = other.m_vyConnData;
    m_uwIsTrans = 0;
    m_uwIsMulti = 0;
    m_uwDelNotyMyID = 0;
    CDBHmng::operator=(other);
    CDConnection::operator=(other);
    rc = CopyProcess(other.m_lpProcess);
    if (rc == 0) {
      rc = qxPtrCombine(sizeof(VYNT_WORKFLOW), reinterpret_cast<void**>(&m_lpNTWorkflow), &m_ulNTWorkflowCnt,
                        other.m_lpNTWorkflow, other.m_ulNTWorkflowCnt);
    }
    if (rc == 0) m_ulNTCommittedCnt = other.m_ulNTCommittedCnt;
    if (rc == 0) {
      rc = qxPtrCombine(sizeof(VY_DELFILE), reinterpret_cast<void**>(&m_lpDelFile), &m_ulDelFileCnt,
                        other.m_lpDelFile, other.m_ulDelFileCnt);
    }
    if (rc == 0) {
      rc = qxPtrCombine(sizeof(VY_BACKUPFILE), reinterpret_cast<void**>(&m_lpBackupFile), &m_ulBackupFileCnt,
                        other.m_lpBackupFile, other.m_ulBackupFileCnt);
    }
    if (rc != 0) xERR(__FILE__, __LINE__, "qxPtrCombine() = %d\n", static_cast<int>(rc));
  }
  QZENG_TRACE(GetLogProcID(), "operator= = %d END\n", static_cast<int>(rc));
  return *this;
}

CEMisc& CEMisc::operator+=(CEMisc& other) {
  if (&other == this) return *this;
  std::uint32_t rc = qxPtrCombine(sizeof(VYNT_WORKFLOW), reinterpret_cast<void**>(&m_lpNTWorkflow),
                                  &m_ulNTWorkflowCnt, other.m_lpNTWorkflow, other.m_ulNTWorkflowCnt);
  if (rc == 0) {
    rc = qxPtrCombine(sizeof(VY_DELFILE), reinterpret_cast<void**>(&m_lpDelFile), &m_ulDelFileCnt, other.m_lpDelFile,
                      other.m_ulDelFileCnt);
  }
  if (rc == 0) {
    rc = qxPtrCombine(sizeof(VY_BACKUPFILE), reinterpret_cast<void**>(&m_lpBackupFile), &m_ulBackupFileCnt,
                      other.m_lpBackupFile, other.m_ulBackupFileCnt);
  }
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "qxPtrCombine() = %d\n", static_cast<int>(rc));
    xERR(__FILE__, __LINE__, "CEMisc + operator error !!!! : errCode = %d\n", static_cast<int>(rc));
  }
  return *this;
}

void CEMisc::SetConnData(const VY_CONNDATA* lpConnData) {
  if (lpConnData != nullptr) m_vyConnData = *lpConnData;
  // Every text of the identity ends within its field.
  m_vyConnData.szSvrID[sizeof m_vyConnData.szSvrID - 1] = '\0';
  m_vyConnData.szUsrID[sizeof m_vyConnData.szUsrID - 1] = '\0';
  m_vyConnData.szSessionInfo[sizeof m_vyConnData.szSessionInfo - 1] = '\0';
  m_vyConnData.szEffectiveUsrLoginID[sizeof m_vyConnData.szEffectiveUsrLoginID - 1] = '\0';
  m_vyConnData.szRealUsrLoginID[sizeof m_vyConnData.szRealUsrLoginID - 1] = '\0';
}

void CEMisc::SetSvrID(const char* szSvrID) {
  qxlstrncpy(m_vyConnData.szSvrID, szSvrID != nullptr ? szSvrID : "", sizeof m_vyConnData.szSvrID);
}

// ---- session and transaction --------------------------------------------

std::uint32_t CEMisc::OpenSession(const char* szPipe) {
  const char* name = szPipe != nullptr ? szPipe : "";
  QZENG_TRACE(GetLogProcID(), "OpenSession(%s) START\n", name);
  const std::uint32_t rc = CDConnection::OpenSession(szPipe);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "CDConnection::OpenSession(%s) = %d\n", name, static_cast<int>(rc));
  }
  QZENG_TRACE(GetLogProcID(), "OpenSession(%s) = %d END\n", name, static_cast<int>(rc));
  return rc;
}

std::uint32_t CEMisc::OpenSession(long slCount, unsigned long ulSpare) {
  QZENG_TRACE(GetLogProcID(), "OpenSession() START\n");
  std::uint32_t rc = QZ_INVALID_VALUE;
  if (slCount > 0) {
    rc = CDConnection::OpenSession(static_cast<std::uint32_t>(slCount), static_cast<std::uint32_t>(ulSpare),
                                   static_cast<const char*>(nullptr));
  }
  if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "CDConnection::OpenSession() = %d\n", static_cast<int>(rc));
  QZENG_TRACE(GetLogProcID(), "OpenSession() = %d END\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CEMisc::Start(UWORD uwTrFlag, const char* szPipe) {
  QZENG_TRACE(GetLogProcID(), "Start() START\n");
  std::uint32_t rc = OpenSession(szPipe);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "OpenSession() = %d\n", static_cast<int>(rc));
  } else if (uwTrFlag == 1) {
    rc = BeginTrans(0, 0);
    if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "BeginTrans() = %d\n", static_cast<int>(rc));
  }
  QZENG_TRACE(GetLogProcID(), "Start() = %d END\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CEMisc::Start(UWORD uwTrFlag, long slCount, unsigned long ulSpare) {
  QZENG_TRACE(GetLogProcID(), "Start() START\n");
  std::uint32_t rc = OpenSession(slCount, ulSpare);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "OpenSession() = %d\n", static_cast<int>(rc));
  } else if (uwTrFlag == 1) {
    rc = BeginTrans(0, 0);
    if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "BeginTrans() = %d\n", static_cast<int>(rc));
  }
  QZENG_TRACE(GetLogProcID(), "Start() = %d END\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CEMisc::BeginTrans(UWORD, UWORD) {
  QZENG_TRACE(GetLogProcID(), "BeginTrans() START\n");
  std::uint32_t rc = 0;
  if (m_bOneTrans && m_bEndKept && m_uwIsTrans == 1) {
    // The operation's one transaction goes on.
    m_bEndKept = false;
    QZENG_TRACE(GetLogProcID(), "BeginTrans() = 0 END (one transaction)\n");
    return 0;
  }
  if (m_uwIsTrans == 1) {
    // The open transaction stays this object's, so that the operation's
    // EndTrans still ends it.
    xERREX(__FILE__, __LINE__, GetLogProcID(), "%d = %s\n", QZ_ERROR_REOPEN_TRANS, "QZ_ERROR_REOPEN_TRANS");
    rc = QZ_ERROR_REOPEN_TRANS;
  } else {
    rc = CDConnection::BeginTransaction();
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "CDConnection::BeginTransaction() = %d\n", static_cast<int>(rc));
    }
    m_uwIsTrans = rc == 0 ? 1 : 0;
  }
  QZENG_TRACE(GetLogProcID(), "BeginTrans() = %d END\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CEMisc::EndTrans(std::uint32_t errCode, UWORD uwSendNoty, UWORD uwDelFile) {
  QZENG_TRACE(GetLogProcID(), "EndTrans() START\n");
  if (m_bOneTrans && m_uwIsTrans == 1) {
    if (m_bEndKept && !m_bFinalEnd) {
      // No transaction is open for the operation: as without one, nothing
      // is ended here.
      m_uwKeptNoty |= uwSendNoty;
      m_uwKeptDelFile |= uwDelFile;
      return errCode;
    }
    if (!m_bEndKept && errCode == 0 && !m_bFinalEnd && m_ulVoidedBy == 0) {
      // A unit of the operation ends: it commits with the operation.
      m_bEndKept = true;
      m_bUnitsKept = true;
      m_uwKeptNoty |= uwSendNoty;
      m_uwKeptDelFile |= uwDelFile;
      QZENG_TRACE(GetLogProcID(), "EndTrans() = 0 END (kept for the operation's end)\n");
      // A test build can end the process here: a unit of the operation has
      // ended, nothing of it has committed.
      QZStopPoint("queue_unit");
      return 0;
    }
    std::uint32_t voided = 0;
    if (m_bEndKept) {
      // The operation's end after its last unit: that unit's outcome is
      // what commits; a failure the operation reports now concerns nothing
      // in the transaction, but the job it belongs to is not done.
      if (errCode != 0) m_vecBeforeCommitSteps.clear();
      voided = m_ulVoidedBy;
    } else if (errCode != 0) {
      // A rollback now also undoes the units kept before it.
      if (m_bUnitsKept && m_ulVoidedBy == 0) {
        m_ulVoidedBy = errCode;
        xERREX(__FILE__, __LINE__, GetLogProcID(),
               "The operation's one transaction is rolled back (%d): the whole operation is undone\n",
               static_cast<int>(errCode));
      }
      voided = errCode;
    } else {
      voided = m_ulVoidedBy;
    }
    uwSendNoty |= m_uwKeptNoty;
    uwDelFile |= m_uwKeptDelFile;
    m_uwKeptNoty = m_uwKeptDelFile = 0;
    m_bEndKept = false;
    m_bUnitsKept = false;
    const std::uint32_t reported = errCode;
    // Once voided, the operation's later work rolls back as well.
    const std::uint32_t outcome = PhysicalEndTrans(voided, uwSendNoty, uwDelFile);
    return reported != 0 ? reported : outcome;
  }
  return PhysicalEndTrans(errCode, uwSendNoty, uwDelFile);
}

std::uint32_t CEMisc::PhysicalEndTrans(std::uint32_t errCode, UWORD uwSendNoty, UWORD uwDelFile) {
  const bool committedAlone = m_uwIsTrans != 1;
  if (m_uwIsTrans == 1) {
    for (auto& step : std::exchange(m_vecBeforeCommitSteps, {})) {
      if (errCode != 0) break;
      errCode = step(this);
      if (errCode != 0) {
        xERREX(__FILE__, __LINE__, GetLogProcID(), "Step before the commit = %d\n", static_cast<int>(errCode));
      }
    }
    if (errCode == 0) {
      const std::uint32_t rc = CommitTransaction();
      QZENG_TRACE(GetLogProcID(), "CommitTransaction() = %d\n", static_cast<int>(rc));
      if (rc != 0) {
        // A commit that failed is the operation's outcome: what the
        // transaction did is gone, so the after-commit work is that of a
        // rollback. The rollback ends whatever the session still holds.
        xERREX(__FILE__, __LINE__, GetLogProcID(), "CommitTransaction() = %d\n", static_cast<int>(rc));
        const std::uint32_t rb = RollbackTransaction();
        QZENG_TRACE(GetLogProcID(), "RollbackTransaction() = %d\n", static_cast<int>(rb));
        DropUncommittedNoty();
        errCode = rc;
      } else {
        // What is queued so far has committed and is delivered even when a
        // later part of the operation fails.
        m_ulNTCommittedCnt = m_ulNTWorkflowCnt;
      }
    } else {
      const std::uint32_t rc = RollbackTransaction();
      QZENG_TRACE(GetLogProcID(), "RollbackTransaction() = %d\n", static_cast<int>(rc));
      DropUncommittedNoty();
    }
    m_uwIsTrans = 0;
    if (errCode == 0) {
      // The activities' marks were cleared in the transaction that has just
      // committed; each process's own mark follows in a transaction of its
      // own. A failure leaves the process marked (logged, not the outcome
      // of what has committed).
      for (const ULONG procID : std::exchange(m_vecProcErrorClear, {})) {
        const std::uint32_t rc = ClearProcErrorOnOwnTrans(procID);
        if (rc != 0) xERR(__FILE__, __LINE__, "ClearProcErrorOnOwnTrans(%lu) = %d\n", procID, static_cast<int>(rc));
      }
      for (auto& job : std::exchange(m_vecAfterCommitJobs, {})) qzeng::SubmitAfterCommitWork(std::move(job));
      // Posts to other servers that an earlier try left behind go with the
      // next committed request.
      if (m_vyConnData.szSvrID[0] != '\0') qzeng::MaybeSweepOutbox(m_vyConnData);
    }
  }
  m_vecProcErrorClear.clear();
  m_vecAfterCommitJobs.clear();
  // The EDMS follows what the database kept: without a transaction every
  // statement has committed on its own.
  FinishTransDVA(committedAlone || errCode == 0);
  AfterTransaction(errCode, uwSendNoty, uwDelFile);
  QZENG_TRACE(GetLogProcID(), "EndTrans() = %d END\n", static_cast<int>(errCode));
  return errCode;
}

std::uint32_t CEMisc::CloseSession(std::uint32_t errCode, long slConnIndex) {
  QZENG_TRACE(GetLogProcID(), "CloseSession() START\n");
  std::uint32_t result = errCode;
  if (m_bOneTrans && m_bEndKept && m_uwIsTrans == 1) {
    // The operation ended its last unit: the one transaction commits now.
    m_bFinalEnd = true;
    const std::uint32_t rc = EndTrans(0, 0, 0);
    m_bFinalEnd = false;
    if (result == 0) result = rc != 0 ? rc : m_ulVoidedBy;
  }
  if (m_uwIsTrans == 1) {
    // A transaction the operation forgot to end: its outcome is unknown, so
    // it is rolled back with the file lists handled as after a failure.
    EndTrans(QZ_ERROR_NOTCLOSE_TRANS, 0, 1);
    xERREX(__FILE__, __LINE__, GetLogProcID(), "%d = %s\n", QZ_ERROR_NOTCLOSE_TRANS, "QZ_ERROR_NOTCLOSE_TRANS");
    result = QZ_ERROR_NOTCLOSE_TRANS;
  }
  const std::uint32_t rc = slConnIndex == -1 ? CDConnection::CloseSession()
                                             : CDConnection::CloseSession(static_cast<std::uint32_t>(slConnIndex));
  if (result == 0) result = rc;
  QZENG_TRACE(GetLogProcID(), "CloseSession() = %d END\n", static_cast<int>(result));
  return result;
}

std::uint32_t CEMisc::End(std::uint32_t errCode, UWORD uwSendNoty, UWORD uwDelFile, long slConnIndex) {
  QZENG_TRACE(GetLogProcID(), "End() START\n");
  m_bFinalEnd = true;
  errCode = EndTrans(errCode, uwSendNoty, uwDelFile);
  m_bFinalEnd = false;
  if (errCode == 0) errCode = m_ulVoidedBy;
  if (errCode != 0 && errCode != QZ_ERROR_IGNORE_ERROR_CODE) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "EndTrans() = %d\n", static_cast<int>(errCode));
  }
  const std::uint32_t rc = CloseSession(errCode, slConnIndex);
  QZENG_TRACE(GetLogProcID(), "End() = %d END\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CEMisc::WaitThread() {
  QZENG_TRACE(GetLogProcID(), "WaitThread() START\n");
  QZENG_TRACE(GetLogProcID(), "WaitThread() = %d END\n", 0);
  return 0;
}

void CEMisc::AddBeforeCommitStep(std::function<std::uint32_t(CEMisc*)> step) {
  m_vecBeforeCommitSteps.push_back(std::move(step));
}

void CEMisc::QueueAfterCommitJob(std::function<void()> job) {
  if (m_uwIsTrans == 1) {
    m_vecAfterCommitJobs.push_back(std::move(job));
  } else {
    qzeng::SubmitAfterCommitWork(std::move(job));
  }
}
