// A fellow server of the cluster completes (96583) or dead-marks (96584)
// the sub-process activity of a process of this server whose child it
// ran. Both requests arrive under the session its web tier obtained with
// the account of its server record: any other session is refused (2520)
// before the rest of the request is read. Both run with this server's own
// id, whatever server id the request names.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/edata.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/instance/wmulti_peer.h"
#include "server/engineservice/eng_frame.h"
#include "server/engineservice/eng_handlers.h"
#include "server/engineservice/multi_recv.h"
#include "server/support/qzlog.h"

namespace qzengsvc {

// 0 when the session's member is the login of a fellow server's record,
// else 2520 (logged by the lookup).
std::uint32_t CheckPeerLogin(const VY_CONNDATA& id) {
  CQZEng eng(&id);
  std::uint32_t rc = eng.Start(0, 1, 0);
  std::vector<std::string> peers;
  if (rc == 0) rc = qzeng::instance::PeerServersOfCaller(&eng, &peers);
  return eng.End(rc, 0, 0, -1);
}

std::uint32_t BeginFromPeer(CEngRequest& q, VY_CONNDATA* id) {
  if (std::uint32_t rc = q.Begin(id); rc != 0) return rc;
  if (std::uint32_t rc = CheckPeerLogin(*id); rc != 0) return q.Fail(rc);
  return 0;
}

// The identity the engine runs with: the session's member on this server.
std::uint32_t OwnServer(VY_CONNDATA* id, const SERVERINFO* lpServerInfo) {
  if (lpServerInfo == nullptr || lpServerInfo->szServerID[0] == '\0') {
    xERR(__FILE__, __LINE__, "no record of this server: %d = %s\n", QZ_INVALID_SERVER_INFO, "QZ_INVALID_SERVER_INFO");
    return QZ_INVALID_SERVER_INFO;
  }
  std::memset(id->szSvrID, 0, sizeof id->szSvrID);
  std::memcpy(id->szSvrID, lpServerInfo->szServerID, strnlen(lpServerInfo->szServerID, sizeof id->szSvrID - 1));
  return 0;
}

namespace {

// A variable row that travels with a data file: a file-carrying type
// marked ExistDataFile "T" by the sender.
bool CarriesFile(CEData* vars) {
  char* type = nullptr;
  char* exist = nullptr;
  const bool ok = vars->GetFData("ValueType", &type) == 0 && vars->GetFData("ExistDataFile", &exist) == 0;
  const char t = ok && type != nullptr ? type[0] : '\0';
  const bool carries = ok && exist != nullptr && exist[0] == 'T' && (t == 'A' || t == 'F' || t == 'X' || t == 'Y');
  VyFree(type);
  VyFree(exist);
  return carries;
}

std::string Field(CEData* d, const char* name) {
  char* v = nullptr;
  std::string out;
  if (d->GetFData(name, &v) == 0 && v != nullptr) out = v;
  VyFree(v);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

// One entry per variable row that carries a data file, in row order: the
// source name and the target ("%c,%s" of ToScope and ToDataName).
std::vector<VY_WAPPDATA> DataFileEntries(CEData* vars) {
  std::vector<VY_WAPPDATA> out;
  CDRecordSet* rs = vars->GetDRecordSet();
  for (ULONG i = 0; rs != nullptr && vars->MoveToPos(i) == 0; ++i) {
    if (!CarriesFile(vars)) continue;
    VY_WAPPDATA e{};
    std::snprintf(e.szRlvntDataName, sizeof e.szRlvntDataName, "%s", Field(vars, "RlvntDataName").c_str());
    const std::string scope = Field(vars, "ToScope");
    std::snprintf(e.szToDataName, sizeof e.szToDataName, "%c,%s", scope.empty() ? 'I' : scope[0],
                  Field(vars, "ToDataName").c_str());
    out.push_back(e);
  }
  return out;
}

// A received record set of the table, opened from its file.
std::uint32_t OpenReceived(CEngRequest& q, const char* table, std::unique_ptr<CEData>* out) {
  char path[257] = "";
  std::uint32_t rc = q.RecvTmp('O', path);
  if (rc != 0) return rc;
  auto d = std::make_unique<CEData>(nullptr, table);
  if ((rc = d->OpenRSFile(path)) != 0) {
    xERR(__FILE__, __LINE__, "CEData::OpenRSFile(%s) = %d\n", table, static_cast<int>(rc));
    return rc;
  }
  *out = std::move(d);
  return 0;
}

std::uint32_t PeerSubProcFiles::RecvItems(CEngRequest& q) {
  std::uint32_t rc = q.Items({{"comment file flag", cmntFlag}, {"attachment file flag", attFlag},
                              {"ulAttachFileCnt", attCnt}, {"variable file flag", varFlag},
                              {"ulAppDataFileCnt", appCnt}});
  if (rc == 0) rc = CheckCompanions(attFlag, attCnt, nullptr);
  if (rc == 0) rc = CheckCompanions(varFlag, appCnt, nullptr);
  return rc;
}

std::uint32_t PeerSubProcFiles::RecvFiles(CEngRequest& q, ULONG ulProcID) {
  std::uint32_t rc = 0;
  if (cmntFlag == 1 && (rc = OpenReceived(q, "Cmnt", &cmnt)) != 0) return rc;
  if (attFlag == 1) {
    if ((rc = OpenReceived(q, "Attach", &attach)) != 0) return rc;
    for (std::uint32_t i = 0; i < attCnt; ++i) {
      char path[257] = "";
      if ((rc = q.RecvTmp('C', path)) != 0) return rc;
      attFiles.push_back(FileEntry(eAttach_File, 0, path));
    }
  }
  if (varFlag == 1) {
    if ((rc = OpenReceived(q, "RlvntData", &vars)) != 0) return rc;
    appFiles = DataFileEntries(vars.get());
    // A file without its row, or a row without its file, would place a
    // file under another variable's name.
    if (appFiles.size() != appCnt) {
      xERREX(__FILE__, __LINE__, ulProcID, "%zu variable rows carry a data file, %lu files announced: %d = %s\n",
             appFiles.size(), static_cast<unsigned long>(appCnt), QZ_OUT_OF_RANGE, "QZ_OUT_OF_RANGE");
      return QZ_OUT_OF_RANGE;
    }
    for (VY_WAPPDATA& e : appFiles) {
      if ((rc = q.RecvTmp('C', e.szFileName)) != 0) return rc;
    }
  }
  return 0;
}

VY_SPROCDATA PeerSubProcFiles::SubProcData() {
  VY_SPROCDATA sp{};
  sp.lpcEDataCmnt = cmnt.get();
  sp.lpcEDataAttach = attach.get();
  sp.ulAttachFileCnt = static_cast<std::uint32_t>(attFiles.size());
  sp.lpAttachFile = attFiles.empty() ? nullptr : attFiles.data();
  sp.lpcEDataRlvntData = vars.get();
  sp.ulAppDataFileCnt = static_cast<std::uint32_t>(appFiles.size());
  sp.lpAppDataFile = appFiles.empty() ? nullptr : appFiles.data();
  return sp;
}

std::uint32_t svMultiRecvCompleteActivityByWT(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo,
                                              const char* szClientIP) {
  CEngRequest q(net, "svMultiRecvCompleteActivityByWT", ulCommand, szClientIP);
  VY_CONNDATA id{};
  if (std::uint32_t rc = BeginFromPeer(q, &id); rc != 0) return rc;
  VY_ACTCMPLT c{};
  PeerSubProcFiles in;
  std::uint32_t rc = q.Items({{"ulProcID", c.ulProcID}, {"ulActSeq", c.ulActSeq}});
  if (rc == 0) rc = in.RecvItems(q);
  if (rc == 0) rc = in.RecvFiles(q, c.ulProcID);
  if (rc == 0) rc = OwnServer(&id, lpServerInfo);
  if (rc != 0) return q.Fail(rc);

  VY_SPROCDATA sp = in.SubProcData();
  c.uwCmpltBy = 1;
  return WithEngine(id, c.ulProcID, [&](CQZEng& eng) {
    eng.SetIsMulti(1);
    rc = eng.MultiRecvCompleteActivityByWT(&c, &sp);
    return q.Answer(rc);
  });
}

std::uint32_t svMultiRecvSetDeadMarkActByWT(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo,
                                            const char* szClientIP) {
  CEngRequest q(net, "svMultiRecvSetDeadMarkActByWT", ulCommand, szClientIP);
  VY_CONNDATA id{};
  if (std::uint32_t rc = BeginFromPeer(q, &id); rc != 0) return rc;
  std::uint32_t procID = 0, actSeq = 0;
  std::uint32_t rc = q.Items({{"ulProcID", procID}, {"ulActSeq", actSeq}});
  if (rc == 0) rc = OwnServer(&id, lpServerInfo);
  if (rc != 0) return q.Fail(rc);
  return WithEngine(id, procID, [&](CQZEng& eng) {
    eng.SetIsMulti(1);
    rc = eng.MultiRecvSetDeadMarkActByWT(procID, actSeq);
    return q.Answer(rc);
  });
}

}  // namespace qzengsvc
