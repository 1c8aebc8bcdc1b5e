// Creating the child instance of a sub-process activity or of a link end
// event: the creation request from the parent's activity (or event), its
// "SubProc" settings and first participant, the data the child receives,
// and the creation here (same transaction) or on another server of the
// cluster.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/runtime/file_type.h"
#include "common/runtime/qzerror.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/engine/data/xml_codec.h"
#include "server/engine/flow/flow_util.h"
#include "server/engine/flow/subp_data.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_files.h"
#include "server/support/server_info.h"

using namespace qzeng::flow;

namespace {

using qzeng::Logged;

constexpr const char* kNoMember = "0000000000";

void Put(char* dest, std::size_t size, const std::string& text) { std::snprintf(dest, size, "%s", text.c_str()); }

// The "SubProc" element of a stored (compressed) info file into the request.
std::uint32_t ReadSubProc(CQZEng* eng, EWFileType kind, ULONG procID, ULONG seq, VY_INSTDATA* inst,
                          char* myVirtualSvrID, UWORD skipUrgent) {
  char path[QZ_TEMP_NAME_SIZE] = "";
  std::uint32_t rc = eng->wGetFileNameByTypeAndVersion(kind, procID, seq, path);
  if (rc != 0) return Logged(procID, "wGetFileNameByTypeAndVersion", rc);
  CEXMLFc codec;
  if ((rc = codec.CompXMLParse(path)) != 0) {
    xERREX(__FILE__, __LINE__, procID, "CEXMLFc::CompXMLParse(%s) = %d\n", path, static_cast<int>(rc));
    return rc;
  }
  if ((rc = codec.FillDataToInstData("SubProc", inst, myVirtualSvrID, skipUrgent)) != 0) {
    return Logged(procID, "CEXMLFc::FillDataToInstData", rc);
  }
  return 0;
}

// The parent's Procs row (the context's, or read here into own).
std::uint32_t ProcRow(CQZEng* eng, VY_PROCARG* arg, CEData* own, CEData** out) {
  CEData* proc = arg->lpcEDataProc;
  if (proc == nullptr || Rows(proc) == 0) {
    std::uint32_t rc =
        own->GetRecord(qzq::QUERY_ENG_GET_PROCS, eng->GetSvrID(), CN2S(arg->ulProcID).GetStr(), nullptr);
    if (rc != 0) return Logged(arg->ulProcID, "CEData::GetRecord(401000)", rc);
    proc = own;
  }
  if (Rows(proc) == 0 || proc->MoveToPos(0) != 0) return QZ_DB_NO_RECORD;
  *out = proc;
  return 0;
}

// The first participant of the activity as the child's creator; a
// department or group stands for the member who completed the current work
// item (none: no creator).
std::uint32_t ResolveCreator(CQZEng* eng, VY_PROCARG* arg, CEData* proc, bool memberForGroup, VY_INSTDATA* inst) {
  const ULONG procID = arg->ulProcID;
  char type = '\0';
  char prtcp[11] = "";
  std::uint32_t rc = eng->wGetPrtcpOne(procID, arg->ulActSeq, proc, &type, prtcp);
  if (rc == QZ_ERROR_NO_DATA || rc == QZ_ERROR_INVALID_PRTCP || rc == QZ_ERROR_IGNORE_ERROR_CODE) {
    QZENG_TRACE(procID, "No creator can be assigned to the sub-process (%d); it is created by the engine\n",
                static_cast<int>(rc));
    return 0;
  }
  if (rc != 0) return Logged(procID, "wGetPrtcpOne", rc);
  if (prtcp[0] != '\0') Put(inst->szCreator, sizeof inst->szCreator, prtcp);
  if (!memberForGroup || (type != 'D' && type != 'G')) return 0;
  CEData witem(eng, "Witem");
  rc = witem.GetRecord(qzq::QUERY_ENG_GET_WITEM_FOR_HOLDER, eng->GetSvrID(), CN2S(procID).GetStr(),
                       CN2S(arg->ulWitemSeq).GetStr(), nullptr);
  if (rc != 0) return Logged(procID, "CEData::GetRecord(401700)", rc);
  const std::string member = Rows(&witem) > 0 && witem.MoveToPos(0) == 0 ? Str(&witem, "CmpltUsr") : std::string();
  // A department or a group never creates an instance itself.
  Put(inst->szCreator, sizeof inst->szCreator, member.empty() || member == std::string(10, ' ') ? kNoMember : member);
  return 0;
}

// The common end of both creations: the target, the hand-over, the child.
std::uint32_t CreateFromRequest(CQZEng* eng, VY_PROCARG* arg, VY_INSTDATA* inst, const std::string& subSvr,
                                const char* myVirtualSvrID, char sendApp, char sendAttach, char sendCmnt,
                                ULONG actSeqForData, CEData* proc, UWORD* finished, VY_RETSPROCDATA* ret) {
  const ULONG procID = arg->ulProcID;
  SERVERINFO target{};
  std::uint32_t rc = GetServerInfoByID(subSvr.empty() ? eng->GetSvrID() : subSvr.c_str(), &target);
  if (rc != 0) return Logged(procID, "GetServerInfoByID", rc);
  const bool local = target.Type == 'M';
  if (!local && target.szServerID[0] == '\0') {
    // No record of that server: nothing to post to.
    rc = QZ_INVALID_SERVER_INFO;
    xERREX(__FILE__, __LINE__, procID, "SubSvrID [%s] has no server record: %d = %s\n", subSvr.c_str(),
           static_cast<int>(rc), "QZ_INVALID_SERVER_INFO");
    return rc;
  }
  SProcDataHolder data;
  if ((rc = eng->wGetFileDataToSendProc(local ? 1 : 0, 'S', sendApp, sendAttach, sendCmnt, 0, procID, actSeqForData,
                                        &data.d)) != 0) {
    return Logged(procID, "wGetFileDataToSendProc", rc);
  }
  if (!local) {
    SERVERINFO back{};
    if (myVirtualSvrID != nullptr && myVirtualSvrID[0] != '\0' && GetServerInfoByID(myVirtualSvrID, &back) == 0) {
      Put(inst->szParentSvrURI, sizeof inst->szParentSvrURI, back.szURI);
    }
  }
  if ((rc = eng->wCreateSubProcess(inst, &target, &data.d, ret, finished)) != 0) {
    return Logged(procID, "wCreateSubProcess", rc);
  }
  if (local && (rc = eng->InsertWNotifyDataProcess(proc)) != 0) return Logged(procID, "InsertWNotifyDataProcess", rc);
  return 0;
}

}  // namespace

std::uint32_t CQZEng::wCreateSubProcessByAct(VY_PROCARG* lpProcArg, const char* szSubProcFile, UWORD* lpuwIsFinished) {
  const ULONG procID = lpProcArg->ulProcID, actSeq = lpProcArg->ulActSeq;
  QZENG_TRACE(procID, "wCreateSubProcessByAct() START\n");
  auto inst = std::make_unique<VY_INSTDATA>();
  std::memset(inst.get(), 0, sizeof *inst);
  CEData* act = lpProcArg->lpcEDataAct;
  std::uint32_t rc = FindAct(act, actSeq);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, procID, "ulProcID = [%lu], ulActSeq = [%lu]\n", static_cast<unsigned long>(procID),
           static_cast<unsigned long>(actSeq));
    return rc;
  }
  const char subType = Ch(act, "SubProcType", 'S');
  const char sendApp = Ch(act, "SendApp", 'F'), sendAttach = Ch(act, "SendAttach", 'F'),
             sendCmnt = Ch(act, "SendCmnt", 'F');
  const std::string subSvr = Str(act, "SubSvrID");
  const ULONG subOrg = Num(act, "SubOrgProcDefID");
  CEData ownProc(this, "Procs");
  CEData* proc = nullptr;
  if ((rc = ProcRow(this, lpProcArg, &ownProc, &proc)) != 0) return rc;
  inst->bUrgent = Ch(proc, "Urgent", 'F');
  inst->bPasswdFlag = Ch(proc, "PasswdFlag", 'F');

  char myVirtual[11] = "";
  if (szSubProcFile == nullptr || szSubProcFile[0] == '\0') {
    if ((rc = ReadSubProc(this, eAct_InfoFile, procID, actSeq, inst.get(), myVirtual, 1)) != 0) return rc;
  } else {
    if ((rc = ReadSubProc(this, eAct_InfoFile, procID, actSeq, inst.get(), myVirtual, 0)) != 0) return rc;
    const std::uint32_t fldr = inst->ulInstFldrID, archive = inst->ulArchiveFldrID;
    CEXMLFc client;
    std::string file = szSubProcFile;
    if ((rc = client.XMLParse(file.data(), 1)) != 0) return Logged(procID, "CEXMLFc::XMLParse", rc);
    if ((rc = client.FillDataToInstData("SubProc", inst.get(), nullptr, 0)) != 0) {
      return Logged(procID, "CEXMLFc::FillDataToInstData", rc);
    }
    if (myVirtual[0] != '\0') {
      inst->ulInstFldrID = fldr;
      inst->ulArchiveFldrID = archive;
    }
  }
  Put(inst->szDefSvrID, sizeof inst->szDefSvrID, subSvr.empty() ? std::string(GetSvrID()) : subSvr);
  inst->ulDefOrgProcDefID = static_cast<std::uint32_t>(subOrg);
  Put(inst->szParentSvrID, sizeof inst->szParentSvrID, GetSvrID());
  inst->ulParentProcID = static_cast<std::uint32_t>(procID);
  inst->ulParentActSeq = static_cast<std::uint32_t>(actSeq);
  inst->bParentActType = subType;
  Put(inst->szCreator, sizeof inst->szCreator, kNoMember);
  if ((rc = ResolveCreator(this, lpProcArg, proc, true, inst.get())) != 0) return rc;

  VY_RETSPROCDATA ret{};
  std::unique_ptr<CEData> returned;
  rc = CreateFromRequest(this, lpProcArg, inst.get(), subSvr, myVirtual, sendApp, sendAttach, sendCmnt, actSeq, proc,
                         lpuwIsFinished, &ret);
  returned.reset(ret.lpcEDataRlvntData);
  if (rc != 0) return rc;
  if (lpuwIsFinished != nullptr && *lpuwIsFinished == 1 && returned != nullptr) {
    if ((rc = wRlvntDataManageOfParentProc(procID, actSeq, 1, returned.get(), 0, nullptr)) != 0) {
      return Logged(procID, "wRlvntDataManageOfParentProc", rc);
    }
  }
  QZENG_TRACE(procID, "wCreateSubProcessByAct() = 0 END\n");
  return 0;
}

std::uint32_t CQZEng::wCreateSubProcessByEvent(VY_PROCARG* lpProcArg, CEData* lpcEDataEvent, ULONG ulEventSeq) {
  const ULONG procID = lpProcArg->ulProcID;
  QZENG_TRACE(procID, "wCreateSubProcessByEvent() START\n");
  auto inst = std::make_unique<VY_INSTDATA>();
  std::memset(inst.get(), 0, sizeof *inst);
  const char sendApp = Ch(lpcEDataEvent, "SendApp", 'F'), sendAttach = Ch(lpcEDataEvent, "SendAttach", 'F'),
             sendCmnt = Ch(lpcEDataEvent, "SendCmnt", 'F');
  const std::string subSvr = Str(lpcEDataEvent, "SubSvrID");
  const ULONG subOrg = Num(lpcEDataEvent, "SubOrgProcDefID");
  CEData ownProc(this, "Procs");
  CEData* proc = nullptr;
  std::uint32_t rc = ProcRow(this, lpProcArg, &ownProc, &proc);
  if (rc != 0) return rc;
  inst->bUrgent = Ch(proc, "Urgent", 'F');
  inst->bPasswdFlag = Ch(proc, "PasswdFlag", 'F');
  char myVirtual[11] = "";
  if ((rc = ReadSubProc(this, eEvent_InfoFile, procID, ulEventSeq, inst.get(), myVirtual, 0)) != 0) return rc;
  Put(inst->szDefSvrID, sizeof inst->szDefSvrID, subSvr.empty() ? std::string(GetSvrID()) : subSvr);
  inst->ulDefOrgProcDefID = static_cast<std::uint32_t>(subOrg);
  Put(inst->szParentSvrID, sizeof inst->szParentSvrID, GetSvrID());
  inst->ulParentProcID = static_cast<std::uint32_t>(procID);
  inst->ulParentActSeq = static_cast<std::uint32_t>(lpProcArg->ulActSeq);
  inst->bParentActType = 'A';
  Put(inst->szCreator, sizeof inst->szCreator, kNoMember);
  if ((rc = ResolveCreator(this, lpProcArg, proc, false, inst.get())) != 0) return rc;
  rc = CreateFromRequest(this, lpProcArg, inst.get(), subSvr, myVirtual, sendApp, sendAttach, sendCmnt, 0, proc,
                         nullptr, nullptr);
  if (rc != 0) return rc;
  QZENG_TRACE(procID, "wCreateSubProcessByEvent() = 0 END\n");
  return 0;
}

std::uint32_t CQZEng::wCreateSubProcess(VY_INSTDATA* lpInstData, SERVERINFO* lpSubSvrInfo, VY_SPROCDATA* lpSProcData,
                                        VY_RETSPROCDATA* lpRetSProcData, UWORD* lpuwIsFinished) {
  const ULONG parent = lpInstData->ulParentProcID;
  std::uint32_t rc = 0;
  if (lpSubSvrInfo->Type == 'M') {
    ULONG id = 0;
    if ((rc = wGetNewIDByOtherConn(&id, "ProcessID", 1, 0)) != 0) return Logged(parent, "wGetNewIDByOtherConn", rc);
    lpInstData->szReturnSvrID[0] = '\0';
    if ((rc = wCreateInstance(lpInstData, lpSProcData, 1, id, nullptr, lpuwIsFinished, lpRetSProcData)) != 0) {
      return Logged(parent, "wCreateInstance", rc);
    }
    return 0;
  }
  SERVERINFO me{};
  if ((rc = GetMyServerInfo(&me)) != 0) return Logged(parent, "GetMyServerInfo", rc);
  Put(lpInstData->szParentSvrID, sizeof lpInstData->szParentSvrID, me.szUniqueServerID);
  Put(lpInstData->szDefSvrID, sizeof lpInstData->szDefSvrID, kNoMember);
  if (lpSProcData != nullptr && lpSProcData->lpcEDataRlvntData != nullptr) {
    MarkAppTypeValues(lpSProcData->lpcEDataRlvntData);
  }
  // The request leaves after this transaction commits; the child reports
  // its end through its own completion request, never as finished here.
  if (lpuwIsFinished != nullptr) *lpuwIsFinished = 0;
  if ((rc = wQueueCreateInstanceByWT(lpSubSvrInfo, lpInstData, lpSProcData)) != 0) {
    return Logged(parent, "wQueueCreateInstanceByWT", rc);
  }
  return 0;
}
