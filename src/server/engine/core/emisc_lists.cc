// The engine base object's after-commit lists: queued notifications, files
// to delete by delete type, files overwritten in the transaction with their
// backups, and the hand-over of that work once the outcome is known.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/emisc.h"
#include "server/engine/core/eng_log.h"
#include "server/support/qzquery_ids.h"
#include "server/engine/core/eng_util.h"
#include "server/engine/data/n2s.h"
#include "server/support/server_info.h"
#include "server/support/settings.h"

namespace {

// The text of a field of the current row, cut to size - 1 characters.
std::uint32_t FieldText(CEData& d, const char* szField, char* szOut, std::size_t size) {
  char* value = nullptr;
  const std::uint32_t rc = d.GetFData(szField, &value);
  if (rc == 0) qxlstrncpy(szOut, value != nullptr ? value : "", static_cast<UWORD>(size));
  VyFree(value);
  return rc;
}

// A numeric field of the current row (0 for NULL or a text that is no
// number).
std::uint32_t FieldNumber(CEData& d, const char* szField, ULONG* lpulOut) {
  char text[24];
  const std::uint32_t rc = FieldText(d, szField, text, sizeof text);
  if (rc == 0) *lpulOut = std::strtoul(text, nullptr, 10);
  return rc;
}

bool HasRows(CEData& d) { return d.GetDRecordSet() != nullptr && d.GetDRecordSet()->GetRecordCount() > 0; }

// This server's record, read on the first use and kept.
std::uint32_t MyServerName(char* szServerName, std::size_t size) {
  static std::mutex m;
  static bool loaded = false;
  static SERVERINFO info;
  std::lock_guard<std::mutex> lock(m);
  if (!loaded) {
    SERVERINFO read{};
    const std::uint32_t rc = GetMyServerInfo(&read);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "GetMyServerInfo() = %d\n", static_cast<int>(rc));
      return rc;
    }
    info = read;
    loaded = true;
  }
  char name[sizeof info.szServerName + 1] = {0};
  std::memcpy(name, info.szServerName, sizeof info.szServerName);
  qxlstrncpy(szServerName, name, static_cast<UWORD>(size));
  return 0;
}

}  // namespace

// ---- notifications ---------------------------------------------------------

std::uint32_t CEMisc::InsertWNotifyDataProcess(ULONG ulProcID, const char* szName, const char* szCreator,
                                               char bPasswdFlag) {
  CEData member(this, "Member");
  VyFree(m_lpProcess);
  m_lpProcess = static_cast<VY_PROCESS*>(VyMalloc(sizeof(VY_PROCESS)));
  if (m_lpProcess == nullptr) {
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INSUFFICIENT_MEMORY, "QZ_INSUFFICIENT_MEMORY");
    xERR(__FILE__, __LINE__, "VyMalloc() = %d\n", QZ_INSUFFICIENT_MEMORY);
    return QZ_INSUFFICIENT_MEMORY;
  }
  m_lpProcess->ulProcID = static_cast<std::uint32_t>(ulProcID);
  qxlstrncpy(m_lpProcess->szName, szName != nullptr ? szName : "", sizeof m_lpProcess->szName);
  qxlstrncpy(m_lpProcess->szCreator, szCreator != nullptr ? szCreator : "", sizeof m_lpProcess->szCreator);
  m_lpProcess->bPasswdFlag = bPasswdFlag;

  std::uint32_t rc = member.GetRecord(qzq::QUERY_ENG_GET_MEMBER, m_lpProcess->szCreator, nullptr);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "lpcEDataMember->GetRecord() = %d\n", static_cast<int>(rc));
    return rc;
  }
  if (!HasRows(member)) {
    xINFO(__FILE__, __LINE__, "There is not a member [%s]\n", m_lpProcess->szCreator);
    return 0;
  }
  rc = FieldText(member, "Name", m_lpProcess->szCreatorName, sizeof m_lpProcess->szCreatorName);
  if (rc == 0) {
    rc = FieldText(member, "DeptName", m_lpProcess->szCreatorDeptName, sizeof m_lpProcess->szCreatorDeptName);
  }
  if (rc == 0) {
    rc = FieldText(member, "JobTitleName", m_lpProcess->szCreatorPosition, sizeof m_lpProcess->szCreatorPosition);
  }
  if (rc != 0) xERR(__FILE__, __LINE__, "lpcEDataMember->GetFData() = %d\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CEMisc::InsertWNotifyDataProcess(CEData* lpcEDataProc) {
  if (lpcEDataProc == nullptr) return QZ_ERROR_INVALID_PARAM;
  ULONG ulProcID = 0;
  char szName[101] = {0};
  char szCreator[11] = {0};
  char szPasswdFlag[2] = {0};
  std::uint32_t rc = FieldNumber(*lpcEDataProc, "ProcID", &ulProcID);
  if (rc == 0) rc = FieldText(*lpcEDataProc, "Name", szName, sizeof szName);
  if (rc == 0) rc = FieldText(*lpcEDataProc, "Creator", szCreator, sizeof szCreator);
  if (rc == 0) rc = FieldText(*lpcEDataProc, "PasswdFlag", szPasswdFlag, sizeof szPasswdFlag);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "lpcEDataProc->GetFData() = %d\n", static_cast<int>(rc));
    return rc;
  }
  return InsertWNotifyDataProcess(ulProcID, szName, szCreator, szPasswdFlag[0] != '\0' ? szPasswdFlag[0] : 'F');
}

std::uint32_t CEMisc::InsertWNotifyDataWitem(UWORD uwPersonType, UWORD uwNotyType, const char* szDTime,
                                             CEData* lpcEDataAct, CEData* lpcEDataWitem, const char* szMsg) {
  return InsertWNotifyDataWitem(uwPersonType, uwNotyType, szDTime, lpcEDataAct, lpcEDataWitem, nullptr, szMsg);
}

std::uint32_t CEMisc::InsertWNotifyDataWitem(UWORD uwPersonType, UWORD uwNotyType, const char* szDTime,
                                             CEData* lpcEDataAct, CEData* lpcEDataWitem, const VY_WPRTCP* lpRejector,
                                             const char* szMsg) {
  std::uint32_t rc = qxPtrIncrement(sizeof(VYNT_WORKFLOW), reinterpret_cast<void**>(&m_lpNTWorkflow),
                                    &m_ulNTWorkflowCnt);
  if (rc != 0) return rc;
  VYNT_WORKFLOW* n = &m_lpNTWorkflow[m_ulNTWorkflowCnt - 1];
  std::memset(n, 0, sizeof *n);
  qxlstrncpy(n->szCharSet, GetEncodingType(), sizeof n->szCharSet);
  n->uwPersonType = uwPersonType;
  n->uwNotyType = uwNotyType;
  if (uwNotyType == QZ_NOTY_NEW_WITEM && m_lpProcess != nullptr && m_lpProcess->bPasswdFlag == 'T') {
    n->uwNotyType = QZ_NOTY_NEW_WITEM_PASSWD;
  }
  qxlstrncpy(n->szDTime, szDTime != nullptr ? szDTime : "", sizeof n->szDTime);
  if (m_lpProcess != nullptr) {
    n->ulProcID = m_lpProcess->ulProcID;
    qxlstrncpy(n->szProcName, m_lpProcess->szName, sizeof n->szProcName);
    qxlstrncpy(n->szCreator, m_lpProcess->szCreator, sizeof n->szCreator);
    qxlstrncpy(n->szCreatorName, m_lpProcess->szCreatorName, sizeof n->szCreatorName);
    qxlstrncpy(n->szCreatorDeptName, m_lpProcess->szCreatorDeptName, sizeof n->szCreatorDeptName);
    qxlstrncpy(n->szCreatorPosition, m_lpProcess->szCreatorPosition, sizeof n->szCreatorPosition);
  }
  if (lpRejector != nullptr) {
    qxlstrncpy(n->szRejector, lpRejector->szMemberID, sizeof n->szRejector);
    qxlstrncpy(n->szRejectorName, lpRejector->szName, sizeof n->szRejectorName);
    qxlstrncpy(n->szRejectorDeptName, lpRejector->szDeptName, sizeof n->szRejectorDeptName);
    qxlstrncpy(n->szRejectorPosition, lpRejector->szJobTitleName, sizeof n->szRejectorPosition);
  }
  rc = MyServerName(n->szSvrName, sizeof n->szSvrName);
  if (rc != 0) return rc;
  if (uwPersonType != QZ_NOTY_PERSON_TYPE) {
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_ERROR_INVALID_CASE_TAG, "QZ_ERROR_INVALID_CASE_TAG");
    return QZ_ERROR_INVALID_CASE_TAG;
  }
  if (lpcEDataWitem == nullptr) return QZ_ERROR_INVALID_PARAM;
  ULONG ulActSeq = 0;
  ULONG ulWitemSeq = 0;
  char szPrtcpType[2] = {0};
  rc = FieldText(*lpcEDataWitem, "SvrID", n->szSvrID, sizeof n->szSvrID);
  if (rc == 0) rc = FieldNumber(*lpcEDataWitem, "ActSeq", &ulActSeq);
  if (rc == 0) rc = FieldNumber(*lpcEDataWitem, "WitemSeq", &ulWitemSeq);
  if (rc == 0) rc = FieldText(*lpcEDataWitem, "PrtcpType", szPrtcpType, sizeof szPrtcpType);
  if (rc == 0) rc = FieldText(*lpcEDataWitem, "Prtcp", n->szReceiverID, sizeof n->szReceiverID);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "lpcEDataWitem->GetFData() = %d\n", static_cast<int>(rc));
    return rc;
  }
  n->ulActSeq = ulActSeq;
  n->ulWitemSeq = ulWitemSeq;
  n->bReceiverType = szPrtcpType[0];
  if (lpcEDataAct != nullptr) {
    const CN2S actSeq(ulActSeq);
    rc = lpcEDataAct->SearchRecord("ActSeq", actSeq.GetStr(), nullptr);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "ulProcID = [%lu], ulActSeq = [%lu]\n", static_cast<ULONG>(n->ulProcID), ulActSeq);
      xERR(__FILE__, __LINE__, "lpcEDataAct->SearchRecord() = %d\n", static_cast<int>(rc));
      return rc;
    }
    rc = FieldText(*lpcEDataAct, "Name", n->szReceiverActName, sizeof n->szReceiverActName);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "lpcEDataAct->GetFData() = %d\n", static_cast<int>(rc));
      return rc;
    }
  }
  if (szMsg != nullptr) qxlstrncpy(n->szUserNotyMsg, szMsg, sizeof n->szUserNotyMsg);
  return 0;
}

std::uint32_t CEMisc::DeleteWNotifyDataWitem(ULONG ulProcID, ULONG, ULONG, const char* szPrtcp) {
  const char* prtcp = szPrtcp != nullptr ? szPrtcp : "";
  VYNT_WORKFLOW* kept = nullptr;
  ULONG keptCnt = 0;
  ULONG keptCommitted = 0;
  for (ULONG i = 0; i < m_ulNTWorkflowCnt; ++i) {
    const VYNT_WORKFLOW& n = m_lpNTWorkflow[i];
    if (n.ulProcID == ulProcID && std::strncmp(n.szReceiverID, prtcp, 10) == 0) continue;
    const std::uint32_t rc = qxPtrCombine(sizeof(VYNT_WORKFLOW), reinterpret_cast<void**>(&kept), &keptCnt, &n, 1);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "qxPtrCombine() = %d\n", static_cast<int>(rc));
      VyFree(kept);
      return rc;
    }
    if (i < m_ulNTCommittedCnt) ++keptCommitted;
  }
  VyFree(m_lpNTWorkflow);
  m_lpNTWorkflow = kept;
  m_ulNTWorkflowCnt = keptCnt;
  m_ulNTCommittedCnt = keptCommitted;
  return 0;
}

std::uint32_t CEMisc::ResetNotyData(UWORD uwFlag) {
  if (uwFlag != 0) {
    VyFree(m_lpNTWorkflow);
    m_lpNTWorkflow = nullptr;
    m_ulNTWorkflowCnt = 0;
    m_ulNTCommittedCnt = 0;
  }
  return 0;
}

void CEMisc::DropUncommittedNoty() {
  if (m_ulNTWorkflowCnt <= m_ulNTCommittedCnt) return;
  if (m_ulNTCommittedCnt == 0) {
    ResetNotyData(1);
  } else {
    m_ulNTWorkflowCnt = m_ulNTCommittedCnt;
  }
}

UWORD CEMisc::IsNotifiable(VY_PROCARG* lpProcArg) {
  if (lpProcArg == nullptr || lpProcArg->lpcEDataAct == nullptr) return 1;
  ULONG ulActAuth = 0;
  std::uint32_t rc = FieldNumber(*lpProcArg->lpcEDataAct, "ActAuth", &ulActAuth);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "lpProcArg->lpcEDataAct->GetFData() = %d\n", static_cast<int>(rc));
    return 1;
  }
  CEData proc(this, "Procs");
  const CN2S procID(lpProcArg->ulProcID);
  rc = proc.GetRecord(qzq::QUERY_ENG_GET_PROCAUTH, GetSvrID(), procID.GetStr(), nullptr);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDConnection::Execute() : errCode = %d\n", static_cast<int>(rc));
    return 1;
  }
  ULONG ulProcAuth = 0;
  if (HasRows(proc)) FieldNumber(proc, "ProcAuth", &ulProcAuth);
  QZENG_DBG("ulProcAuth = 0x%08x, ulActAuth = 0x%08x\n", static_cast<unsigned>(ulProcAuth),
            static_cast<unsigned>(ulActAuth));
  return ((ulProcAuth & 0x10) != 0 || (ulActAuth & 0x1000) != 0) ? 0 : 1;
}

// ---- file lists ---------------------------------------------------------------

std::uint32_t CEMisc::InsertDeleteFileName(UWORD uwDelType, const char* szFileName) {
  if (szFileName == nullptr || *szFileName == '\0') return 0;
  for (ULONG i = 0; i < m_ulDelFileCnt; ++i) {
    if (m_lpDelFile[i].uwDelType == uwDelType && std::strncmp(m_lpDelFile[i].szFileName, szFileName, 256) == 0) {
      return 0;
    }
  }
  const std::uint32_t rc =
      qxPtrIncrement(sizeof(VY_DELFILE), reinterpret_cast<void**>(&m_lpDelFile), &m_ulDelFileCnt);
  if (rc != 0) return rc;
  VY_DELFILE& e = m_lpDelFile[m_ulDelFileCnt - 1];
  std::memset(&e, 0, sizeof e);
  e.uwDelType = uwDelType;
  qxlstrncpy(e.szSvrID, m_vyConnData.szSvrID, sizeof e.szSvrID);
  qxlstrncpy(e.szUsrID, m_vyConnData.szUsrID, sizeof e.szUsrID);
  qxlstrncpy(e.szFileName, szFileName, sizeof e.szFileName);
  return 0;
}

std::uint32_t CEMisc::GetTempFileName(char* szFileName, UWORD uwDelType) {
  std::uint32_t rc = qxGetTmpFileName(szFileName);
  if (rc == 0) rc = InsertDeleteFileName(uwDelType, szFileName);
  return rc;
}

std::uint32_t CEMisc::CopyFileAndBackup(const char* szSrc, const char* szDest) {
  if (szSrc == nullptr || szDest == nullptr || *szDest == '\0') return QZ_ERROR_INVALID_PARAM;
  struct stat st;
  std::uint32_t rc = 0;
  if (::stat(szDest, &st) != 0) {
    // A new file: removed again when the transaction rolls back.
    rc = uCopyFile(szSrc, szDest);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "uCopyFile() = %d\n", static_cast<int>(rc));
      return rc;
    }
    rc = InsertDeleteFileName(QZ_DELTYPE_ON_ROLLBACK, szDest);
    if (rc != 0) xERR(__FILE__, __LINE__, "CEMisc::InsertDeleteFileName() = %d\n", static_cast<int>(rc));
    return rc;
  }
  rc = qxPtrIncrement(sizeof(VY_BACKUPFILE), reinterpret_cast<void**>(&m_lpBackupFile), &m_ulBackupFileCnt);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "qxPtrIncrement() = %d\n", static_cast<int>(rc));
    return rc;
  }
  VY_BACKUPFILE& b = m_lpBackupFile[m_ulBackupFileCnt - 1];
  std::memset(&b, 0, sizeof b);
  qxlstrncpy(b.szOrgFilePath, szDest, sizeof b.szOrgFilePath);
  qxGetTmpFileName(b.szBackupFile);
  rc = uCopyFile(szDest, b.szBackupFile);
  if (rc == 0) rc = uCopyFile(szSrc, szDest);
  if (rc != 0) xERR(__FILE__, __LINE__, "uCopyFile() = %d\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CEMisc::GetBackupFile(const char* szOrgFileName, char* szBackupFile) {
  szBackupFile[0] = '\0';
  if (szOrgFileName == nullptr) return 0;
  for (ULONG i = 0; i < m_ulBackupFileCnt; ++i) {
    if (std::strcmp(m_lpBackupFile[i].szOrgFilePath, szOrgFileName) == 0) {
      qxlstrncpy(szBackupFile, m_lpBackupFile[i].szBackupFile, sizeof m_lpBackupFile[i].szBackupFile);
      break;
    }
  }
  return 0;
}

// ---- the hand-over ---------------------------------------------------------------

void CEMisc::AfterTransaction(std::uint32_t errCode, UWORD uwSendNoty, UWORD uwDelFile) {
  // Notifications: only what has committed is ever delivered.
  if (errCode != 0) DropUncommittedNoty();
  if (m_ulNTWorkflowCnt > 0 && uwSendNoty == 1) {
    if (m_lpProcess != nullptr && m_uwDelNotyMyID == 1) {
      if (DeleteWNotifyDataWitem(m_lpProcess->ulProcID, 0, 0, m_vyConnData.szUsrID) != 0) {
        xERR(__FILE__, __LINE__, "CEMisc::DeleteWNotifyDataWitem()\n");
      }
    }
    if (m_ulNTWorkflowCnt > 0) CreateThread('W', SendWNotifyWitemThread);
    ResetNotyData(1);
  }

  if (uwDelFile != 1) return;
  // Backups first: an overwritten file is restored (or its backup removed)
  // before the operation answers and before any deletion of the outcome.
  if (m_ulBackupFileCnt > 0) {
    if (errCode == 0) {
      for (ULONG i = 0; i < m_ulBackupFileCnt; ++i) m_lpBackupFile[i].szOrgFilePath[0] = '\0';
    }
    CreateThread('B', BackupFileThread);
    VyFree(m_lpBackupFile);
    m_lpBackupFile = nullptr;
    m_ulBackupFileCnt = 0;
  }
  if (m_ulDelFileCnt > 0) {
    for (ULONG i = 0; i < m_ulDelFileCnt; ++i) {
      const UWORD t = m_lpDelFile[i].uwDelType;
      const bool survives = errCode != 0 ? (t == QZ_DELTYPE_NEVER || t == QZ_DELTYPE_ON_COMMIT)
                                         : (t == QZ_DELTYPE_NEVER || t == QZ_DELTYPE_ON_ROLLBACK);
      if (survives) m_lpDelFile[i].szFileName[0] = '\0';
    }
    CreateThread('D', DeleteFileThread);
    VyFree(m_lpDelFile);
    m_lpDelFile = nullptr;
    m_ulDelFileCnt = 0;
  }
}

std::uint32_t CEMisc::CreateThread(char bCaseFlag, void* (*lpfnThread)(void*)) {
  CEMisc* copy = new (std::nothrow) CEMisc(this);
  if (copy == nullptr) {
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INSUFFICIENT_MEMORY, "QZ_INSUFFICIENT_MEMORY");
    return QZ_INSUFFICIENT_MEMORY;
  }
  *copy += *this;
  if (GetLogProcID() != 0) copy->SetLogProcID(GetLogProcID());
  if (bCaseFlag == 'B') {
    lpfnThread(copy);
  } else {
    qzeng::SubmitAfterCommitWork([lpfnThread, copy] { lpfnThread(copy); });
  }
  return 0;
}

void* CEMisc::SendWNotifyWitemThread(void* lpCopy) {
  CEMisc* copy = static_cast<CEMisc*>(lpCopy);
  QZENG_TRACE(copy->GetLogProcID(), "SendWNotifyWitemThread() START\n");
  if (copy->m_ulNTWorkflowCnt > 0) {
    const std::uint32_t rc = copy->SendWorkflowNotify(1, 0);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "%s, SendWorkflowNotify(TRUE, 0) = %d\n", "SendWNotifyWitemThread()",
           static_cast<int>(rc));
    }
  }
  QZENG_TRACE(copy->GetLogProcID(), "SendWNotifyWitemThread() = %d END\n", 0);
  delete copy;
  return nullptr;
}

void* CEMisc::DeleteFileThread(void* lpCopy) {
  CEMisc* copy = static_cast<CEMisc*>(lpCopy);
  QZENG_TRACE(copy->GetLogProcID(), "DeleteFileThread() START\n");
  for (ULONG i = 0; i < copy->m_ulDelFileCnt; ++i) {
    const char* name = copy->m_lpDelFile[i].szFileName;
    if (*name == '\0') continue;
    if (uUnlink(name) == 0) {
      QZENG_TRACE(copy->GetLogProcID(), "%d : uUnlink(%s)\n", static_cast<int>(i), name);
    } else {
      QZENG_TRACE(copy->GetLogProcID(), "uUnlink(%s) : not found !\n", name);
    }
  }
  QZENG_TRACE(copy->GetLogProcID(), "DeleteFileThread() = %d END\n", 0);
  delete copy;
  return nullptr;
}

void* CEMisc::BackupFileThread(void* lpCopy) {
  CEMisc* copy = static_cast<CEMisc*>(lpCopy);
  QZENG_TRACE(copy->GetLogProcID(), "BackupFileThread() START\n");
  // Latest first, so that a file overwritten twice gets its first content.
  for (ULONG i = copy->m_ulBackupFileCnt; i-- > 0;) {
    const VY_BACKUPFILE& b = copy->m_lpBackupFile[i];
    if (b.szOrgFilePath[0] != '\0') uCopyFile(b.szBackupFile, b.szOrgFilePath);
    uUnlink(b.szBackupFile);
  }
  QZENG_TRACE(copy->GetLogProcID(), "BackupFileThread() = %d END\n", 0);
  delete copy;
  return nullptr;
}
