// The waiting parent activity on another server: the finished child posts
// "engineCompleteActivity" with what it returns (comments, attachments,
// variables and their files as MIME parts), a dead child
// "engineSetDeadMarkActivity" without parts; the parent's server runs the
// receiver. The engine's own flow queues both in the outbox (they leave
// after its commit); the direct senders post at once.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_recordset_xml.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/outbox.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/flow/flow_util.h"
#include "server/engine/flow/subp_data.h"
#include "server/support/soap_util.h"

using namespace qzeng::flow;

namespace {

using qzeng::Logged;

bool HasRows(CEData* d) { return d != nullptr && d->GetDRecordSet() != nullptr; }

// The variable rows that carry the data files, in row order: a row whose
// receiving key (ToScope, a comma, ToDataName) is the next unmatched
// entry's gets ExistDataFile "T" (not marked changed), and the entry's
// szRlvntDataName is emptied. Rows of every file-carrying type match.
std::uint32_t MatchDataFiles(ULONG procID, CEData* vars, VY_SPROCDATA* sp) {
  ULONG next = 0;
  const ULONG rows = Rows(vars);
  for (ULONG i = 0; i < rows && next < sp->ulAppDataFileCnt; ++i) {
    if (vars->MoveToPos(i) != 0) return QZ_DB_NO_RECORD;
    const char type = Ch(vars, "ValueType");
    if (type != 'A' && type != 'F' && type != 'X' && type != 'Y') continue;
    const std::string key = DataFileKey(Ch(vars, "ToScope", 'I'), Str(vars, "ToDataName"));
    if (key != sp->lpAppDataFile[next].szToDataName) continue;
    if (vars->FillData("ExistDataFile", "T", 0) != 0) {
      xERREX(__FILE__, __LINE__, procID, "Field[%s] does not exist in recordset.\n", "ExistDataFile");
      return QZ_NO_SUCH_ENTRY;
    }
    sp->lpAppDataFile[next].szRlvntDataName[0] = '\0';
    ++next;
  }
  return 0;
}

// Login, message file and session information of a message sent now.
std::uint32_t Begin(CSOAPUtil* soap, SERVERINFO* target, const char* method, ULONG procID) {
  std::uint32_t rc = soap->Login(target->szServerID);
  if (rc != 0) return Logged(procID, "CSOAPUtil::Login", rc);
  if ((rc = soap->OpenMIMEFile()) != 0) return Logged(procID, "CSOAPUtil::OpenMIMEFile", rc);
  if ((rc = soap->StartSOAPMsg(method, 0)) != 0) return Logged(procID, "CSOAPUtil::StartSOAPMsg", rc);
  if ((rc = soap->AddSessionInfo()) != 0) return Logged(procID, "CSOAPUtil::AddSessionInfo", rc);
  return 0;
}

// The three elements after the session information that both requests
// start with.
template <class Msg>
std::uint32_t Head(Msg* soap, const char* parentSvrID, ULONG procID, ULONG actSeq) {
  std::uint32_t rc = 0;
  if ((rc = soap->AddMsg(eAscii, "ServerID", parentSvrID != nullptr ? parentSvrID : "")) != 0 ||
      (rc = soap->AddMsg(eAscii, "ProcessID", procID)) != 0 ||
      (rc = soap->AddMsg(eAscii, "ActivitySequence", actSeq)) != 0) {
    return Logged(procID, "CSOAPUtil::AddMsg", rc);
  }
  return 0;
}

// Posts the message; a reply whose Result names a code of the parent's
// server (an activity already completed, dead or gone) returns that code,
// so that the caller can tell it from a failed exchange.
std::uint32_t Post(CSOAPUtil* soap, SERVERINFO* target, ULONG procID) {
  std::uint32_t rc = soap->PostFileToURI(target->szURI, 0);
  if (rc != 0) return Logged(procID, "CSOAPUtil::PostFileToURI", rc);
  const char* reply = soap->GetCallbackSoapMsg();
  const char* result = reply != nullptr ? std::strstr(reply, "<Result>") : nullptr;
  if (result != nullptr) {
    rc = static_cast<std::uint32_t>(std::strtoul(result + 8, nullptr, 10));
    if (rc != 0) xERREX(__FILE__, __LINE__, procID, "the parent's server answered %d\n", static_cast<int>(rc));
  }
  return rc;
}

// The completion after the session information: the elements, the end
// of the envelope and the file parts (a message sent now, or a post of the
// outbox, which takes the same calls).
template <class Msg>
std::uint32_t WriteCompletion(CQZEng* eng, Msg& soap, const char* szParentSvrID, VY_ACTCMPLT* lpActCmplt,
                              VY_SPROCDATA* lpSProcData) {
  const ULONG procID = lpActCmplt->ulProcID;
  VY_SPROCDATA none{};
  VY_SPROCDATA& sp = lpSProcData != nullptr ? *lpSProcData : none;
  std::uint32_t rc = Head(&soap, szParentSvrID, procID, lpActCmplt->ulActSeq);
  if (rc != 0) return rc;
  if (HasRows(sp.lpcEDataCmnt) && (rc = soap.AddMsgFileID("CommentRSXMLFile")) != 0) {
    return Logged(procID, "CSOAPUtil::AddMsgFileID", rc);
  }
  if (HasRows(sp.lpcEDataAttach) && (rc = soap.AddMsgFileID("AttachRSXMLFile")) != 0) {
    return Logged(procID, "CSOAPUtil::AddMsgFileID", rc);
  }
  if (sp.ulAttachFileCnt > 0 && sp.lpAttachFile != nullptr) {
    if ((rc = soap.AddMsgCommon("<AttachFiles>")) != 0) return Logged(procID, "CSOAPUtil::AddMsgCommon", rc);
    for (ULONG i = 0; i < sp.ulAttachFileCnt; ++i) {
      if ((rc = soap.AddMsgFileID("MIMEFile")) != 0) return Logged(procID, "CSOAPUtil::AddMsgFileID", rc);
    }
    if ((rc = soap.AddMsgCommon("</AttachFiles>")) != 0) return Logged(procID, "CSOAPUtil::AddMsgCommon", rc);
  }
  const ULONG appCnt = sp.lpAppDataFile != nullptr ? sp.ulAppDataFileCnt : 0;
  if (HasRows(sp.lpcEDataRlvntData)) {
    if ((rc = MatchDataFiles(procID, sp.lpcEDataRlvntData, &sp)) != 0) return rc;
    if ((rc = soap.AddMsgFileID("RelevantDataRSXMLFile")) != 0) return Logged(procID, "CSOAPUtil::AddMsgFileID", rc);
  }
  if (appCnt > 0) {
    if ((rc = soap.AddMsgCommon("<RelevantDataFiles>")) != 0) return Logged(procID, "CSOAPUtil::AddMsgCommon", rc);
    for (ULONG i = 0; i < appCnt; ++i) {
      if (sp.lpAppDataFile[i].szRlvntDataName[0] != '\0') {
        xERREX(__FILE__, __LINE__, procID, "This name[%s] does not exist in RlvntData recordset.\n",
               sp.lpAppDataFile[i].szRlvntDataName);
        return QZ_NO_SUCH_ENTRY;
      }
      if ((rc = soap.AddMsgFileID("MIMEFile")) != 0) return Logged(procID, "CSOAPUtil::AddMsgFileID", rc);
    }
    if ((rc = soap.AddMsgCommon("</RelevantDataFiles>")) != 0) return Logged(procID, "CSOAPUtil::AddMsgCommon", rc);
  }
  if ((rc = soap.EndSOAPMsg()) != 0) return Logged(procID, "CSOAPUtil::EndSOAPMsg", rc);
  auto addRS = [&](CEData* d, const char* name) -> std::uint32_t {
    char path[257] = {};
    std::uint32_t r = eng->GetTempFileName(path, QZ_DELTYPE_ALWAYS);
    if (r == 0) r = xWriteRS(name, d->GetDRecordSet(), path, 0);
    if (r == 0) r = soap.AddFileContent(path, 0);
    return r;
  };
  if (HasRows(sp.lpcEDataCmnt) && (rc = addRS(sp.lpcEDataCmnt, "QZComments")) != 0) return Logged(procID, "QZComments", rc);
  if (HasRows(sp.lpcEDataAttach) && (rc = addRS(sp.lpcEDataAttach, "QZAttachments")) != 0) {
    return Logged(procID, "QZAttachments", rc);
  }
  for (ULONG i = 0; sp.lpAttachFile != nullptr && i < sp.ulAttachFileCnt; ++i) {
    if ((rc = soap.AddFileContent(sp.lpAttachFile[i].szFileName, 0)) != 0) return Logged(procID, "AddFileContent", rc);
  }
  if (HasRows(sp.lpcEDataRlvntData) && (rc = addRS(sp.lpcEDataRlvntData, "QZRelParamData")) != 0) {
    return Logged(procID, "QZRelParamData", rc);
  }
  for (ULONG i = 0; i < appCnt; ++i) {
    if ((rc = soap.AddFileContent(sp.lpAppDataFile[i].szFileName, 0)) != 0) return Logged(procID, "AddFileContent", rc);
  }
  return 0;
}

}  // namespace

std::uint32_t CQZEng::wMultiSendCompleteActivityByWT(const char* szParentSvrID, SERVERINFO* lpServerInfo,
                                                     VY_ACTCMPLT* lpActCmplt, VY_SPROCDATA* lpSProcData) {
  if (lpServerInfo == nullptr || lpActCmplt == nullptr) return QZ_ERROR_INVALID_PARAM;
  const ULONG procID = lpActCmplt->ulProcID;
  CSOAPUtil soap(1);
  std::uint32_t rc = Begin(&soap, lpServerInfo, "engineCompleteActivity", procID);
  if (rc == 0) rc = WriteCompletion(this, soap, szParentSvrID, lpActCmplt, lpSProcData);
  if (rc != 0) return rc;
  if ((rc = soap.CloseMIMEFile()) != 0) return Logged(procID, "CSOAPUtil::CloseMIMEFile", rc);
  return Post(&soap, lpServerInfo, procID);
}

std::uint32_t CQZEng::wMultiSendSetDeadMarkActByWT(const char* szParentSvrID, SERVERINFO* lpServerInfo,
                                                   ULONG ulParentProcID, ULONG ulParentActSeq) {
  if (lpServerInfo == nullptr) return QZ_ERROR_INVALID_PARAM;
  CSOAPUtil soap(1);
  std::uint32_t rc = Begin(&soap, lpServerInfo, "engineSetDeadMarkActivity", ulParentProcID);
  if (rc == 0) rc = Head(&soap, szParentSvrID, ulParentProcID, ulParentActSeq);
  if (rc != 0) return rc;
  if ((rc = soap.EndSOAPMsg()) != 0) return Logged(ulParentProcID, "CSOAPUtil::EndSOAPMsg", rc);
  if ((rc = soap.CloseMIMEFile()) != 0) return Logged(ulParentProcID, "CSOAPUtil::CloseMIMEFile", rc);
  return Post(&soap, lpServerInfo, ulParentProcID);
}

std::uint32_t CQZEng::wQueueCompleteActivityByWT(const char* szParentSvrID, SERVERINFO* lpServerInfo,
                                                 VY_ACTCMPLT* lpActCmplt, VY_SPROCDATA* lpSProcData) {
  if (lpServerInfo == nullptr || lpActCmplt == nullptr) return QZ_ERROR_INVALID_PARAM;
  qzeng::COutboxPost post("engineCompleteActivity");
  std::uint32_t rc = WriteCompletion(this, post, szParentSvrID, lpActCmplt, lpSProcData);
  if (rc == 0) rc = qzeng::QueueOutboxPost(this, lpServerInfo->szServerID, lpActCmplt->ulProcID, post);
  return rc;
}

std::uint32_t CQZEng::wQueueSetDeadMarkActByWT(const char* szParentSvrID, SERVERINFO* lpServerInfo,
                                               ULONG ulParentProcID, ULONG ulParentActSeq) {
  if (lpServerInfo == nullptr) return QZ_ERROR_INVALID_PARAM;
  qzeng::COutboxPost post("engineSetDeadMarkActivity");
  std::uint32_t rc = Head(&post, szParentSvrID, ulParentProcID, ulParentActSeq);
  if (rc == 0) rc = qzeng::QueueOutboxPost(this, lpServerInfo->szServerID, ulParentProcID, post);
  return rc;
}
