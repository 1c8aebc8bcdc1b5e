// Requests a fellow server of the cluster relays to this one through its
// web tier: the creation of a sub-process whose definition this server
// holds (96501), the download of an instance (96502) or a definition
// (96657) held here, and the demolition of the sub-process a parent of the
// fellow server started here (96504).
//
// Every one arrives under the session the fellow server obtained with the
// account of its server record: any other session is refused (2520) before
// anything is received, created, exported or demolished. They run with this
// server's own id, whatever server id the request names, and answer "UC",
// the number 1 and a result dump file:
//
//   96501  ULONG finished flag, ULONG variables flag, and with flag 1 the
//          returned variables as an embedded "QZRelParamData" record set
//   96502  the instance's document and flow diagram, embedded in order
//   96657  the definition's document and flow diagram, embedded in order
//   96504  the text "Dummy data"
//
// The request dump of 96502 holds ULONG process id, archive flag and
// option; of 96657 ULONG definition id and option (optionally followed by
// the environment letter and the version asked for); of 96504 ULONG parent
// process id and activity sequence.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_recordset_xml.h"
#include "server/dbo/edata.h"
#include "server/dbo/server_util.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/instance/wmulti_down.h"
#include "server/engineservice/eng_frame.h"
#include "server/engineservice/eng_handlers.h"
#include "server/engineservice/multi_recv.h"
#include "server/support/forward_dump_file.h"
#include "server/support/qzlog.h"

namespace qzengsvc {
namespace {

constexpr const char* kSystemCreator = "0000000000";

// The result dump of a created sub-process. The file lives as long as the
// dump object.
std::uint32_t WriteCreateResult(CDUMPFILE* dump, UWORD uwFinished, CEData* lpcVars) {
  std::uint32_t rc = dump->Open();
  if (rc == 0) rc = dump->WriteULONG(uwFinished);
  if (rc == 0) rc = dump->WriteULONG(lpcVars != nullptr ? 1 : 0);
  if (rc == 0 && lpcVars != nullptr) {
    char vars[257] = "";
    rc = qxGetTmpFileName(vars);
    if (rc == 0) rc = xWriteRS("QZRelParamData", lpcVars->GetDRecordSet(), vars, 0);
    if (rc == 0) rc = dump->WriteFile(vars);
    if (vars[0] != '\0') std::remove(vars);
  }
  const std::uint32_t closed = dump->Close();
  return rc != 0 ? rc : closed;
}

// The items of a relayed creation into the instance data.
std::uint32_t RecvCreateItems(CEngRequest& q, VY_INSTDATA* d) {
  char defSvr[11] = "", creator[11] = "";
  std::uint32_t rc = q.Items({{"szDefSvrID", defSvr}, {"ulDefOrgProcDefID", d->ulDefOrgProcDefID},
                              {"szProcName", d->szProcName}, {"bUrgent", d->bUrgent}, {"bPasswdFlag", d->bPasswdFlag},
                              {"szParentSvrURI", d->szParentSvrURI}, {"szParentSvrID", d->szParentSvrID},
                              {"ulParentProcID", d->ulParentProcID}, {"ulParentActSeq", d->ulParentActSeq},
                              {"bParentActType", d->bParentActType}, {"ulInstFldrID", d->ulInstFldrID},
                              {"ulArchiveFldrID", d->ulArchiveFldrID}});
  // The creator named by the request is read and not used.
  if (rc == 0) rc = q.Items({{"szCreator", creator}, {"szDesc", d->szDesc}, {"szStartActName", d->szStartActName}});
  return rc;
}

// What the relayed dump commands have in common up to the engine: the
// request's session (a fellow server's login), the request dump received
// into szDump, and the identity turned to this server's.
std::uint32_t BeginRelayed(CEngRequest& q, VY_CONNDATA* id, const SERVERINFO* lpServerInfo, char* szDump) {
  // The server id the fellow server names is only logged; the presence
  // word its client library puts after it is not read.
  if (std::uint32_t rc = BeginFromPeer(q, id); rc != 0) return rc;
  std::uint32_t rc = q.RecvTmp('C', szDump);
  if (rc == 0) rc = OwnServer(id, lpServerInfo);
  if (rc != 0) return q.Fail(rc);
  return 0;
}

// The answer of a relayed dump command: "UC", 1 and the result dump.
std::uint32_t AnswerDump(CEngRequest& q, std::uint32_t rc, const char* szResult) {
  std::vector<std::pair<char, std::string>> files;
  if (rc == 0 && szResult[0] != '\0') files.emplace_back('C', szResult);
  return q.Answer(rc, "UC", [](CNetMng& n) { n.SendULONG(1); }, files);
}

std::uint32_t RelayedDownload(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP,
                              bool bDefinition) {
  CEngRequest q(net, bDefinition ? "svMultiRecvDownloadProcDefByWT" : "svMultiRecvDownloadProcByWT", ulCommand,
                szClientIP);
  VY_CONNDATA id{};
  char dump[257] = "";
  if (std::uint32_t rc = BeginRelayed(q, &id, lpServerInfo, dump); rc != 0) return rc;
  qzeng::instance::DownloadRelayRequest req;
  std::uint32_t rc = qzeng::instance::ReadDownloadRelayRequest(
      dump, bDefinition ? qzeng::instance::kDownloadProcDefCommand : qzeng::instance::kDownloadProcCommand, &req);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "request dump file = %d\n", static_cast<int>(rc));
    return q.Fail(rc);
  }
  if (q.Debug()) {
    xDBG(1, __FILE__, __LINE__, "%s = %lu, ulIsArchive = %lu, ulOption = %lu\n",
         bDefinition ? "ulProcDefID" : "ulProcID", static_cast<unsigned long>(req.ulID),
         static_cast<unsigned long>(req.ulIsArchive), static_cast<unsigned long>(req.ulOption));
  }
  return WithEngine(id, 0, [&](CQZEng& eng) {
    eng.SetIsMulti(1);
    char xml[257] = "", flow[257] = "", result[257] = "";
    rc = bDefinition ? eng.MultiRecvDownloadProcDefByWT(req.ulID, req.ulOption, xml, flow, req.bEnvironmentType,
                                                        req.ulVersionID)
                     : eng.MultiRecvDownloadProcByWT(req.ulID, req.ulIsArchive, req.ulOption, xml, flow);
    q.Track(xml);
    q.Track(flow);
    if (rc == 0) {
      // A dump that cannot be made ends the reply after the acknowledgement.
      const std::uint32_t made = qzeng::instance::WriteDownloadRelayAnswer(xml, flow, result);
      if (made != 0) xERR(__FILE__, __LINE__, "result dump file = %d\n", static_cast<int>(made));
      q.Track(result);
    }
    return AnswerDump(q, rc, result);
  });
}

}  // namespace

std::uint32_t svMultiRecvCreateInstanceByWT(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo,
                                            const char* szClientIP) {
  CEngRequest q(net, "svMultiRecvCreateInstanceByWT", ulCommand, szClientIP);
  VY_CONNDATA id{};
  if (std::uint32_t rc = BeginFromPeer(q, &id); rc != 0) return rc;
  VY_INSTDATA d{};
  PeerSubProcFiles in;
  std::uint32_t rc = RecvCreateItems(q, &d);
  if (rc == 0) rc = in.RecvItems(q);
  if (rc == 0) rc = in.RecvFiles(q, 0);
  if (rc == 0) rc = OwnServer(&id, lpServerInfo);
  if (rc != 0) return q.Fail(rc);
  std::snprintf(d.szDefSvrID, sizeof d.szDefSvrID, "%s", id.szSvrID);
  std::snprintf(d.szCreator, sizeof d.szCreator, "%s", kSystemCreator);
  d.ulSendWitemToClient = 0;

  VY_SPROCDATA sp = in.SubProcData();
  CQZEng eng(&id);
  eng.SetIsMulti(1);
  UWORD finished = 0;
  VY_RETSPROCDATA ret{};
  // The parent's server is found by its address (1296 without a record)
  // and must be the one whose login the caller is (2520).
  rc = eng.MultiRecvCreateInstanceByWT(&d, &sp, &finished, &ret);
  std::unique_ptr<CEData> returned(ret.lpcEDataRlvntData);
  CDUMPFILE result(1);
  std::string resultPath;
  if (rc == 0) {
    // The instance stays created when the dump cannot be made: the reply
    // ends after the acknowledgement and the message.
    const std::uint32_t made = WriteCreateResult(&result, finished, returned.get());
    if (made != 0) {
      xERR(__FILE__, __LINE__, "result dump file = %d\n", static_cast<int>(made));
    } else {
      resultPath = result.GetDumpFileName();
    }
  }
  rc = AnswerDump(q, rc, resultPath.c_str());
  eng.WaitThread();
  return rc;
}

std::uint32_t svMultiRecvDownloadProcByWT(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo,
                                          const char* szClientIP) {
  return RelayedDownload(net, ulCommand, lpServerInfo, szClientIP, false);
}

std::uint32_t svMultiRecvDownloadProcDefByWT(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo,
                                             const char* szClientIP) {
  return RelayedDownload(net, ulCommand, lpServerInfo, szClientIP, true);
}

std::uint32_t svMultiRecvDemolishProcByWT(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo,
                                          const char* szClientIP) {
  CEngRequest q(net, "svMultiRecvDemolishProcByWT", ulCommand, szClientIP);
  VY_CONNDATA id{};
  char dump[257] = "";
  if (std::uint32_t rc = BeginRelayed(q, &id, lpServerInfo, dump); rc != 0) return rc;
  ULONG procID = 0, actSeq = 0;
  std::uint32_t rc = 0;
  {
    CDUMPFILE in(1);
    rc = in.Open(dump);
    if (rc == 0) rc = in.ReadULONG(&procID);
    if (rc == 0) rc = in.ReadULONG(&actSeq);
    (void)in.Close();
  }
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "request dump file = %d\n", static_cast<int>(rc));
    return q.Fail(rc);
  }
  if (q.Debug()) {
    xDBG(1, __FILE__, __LINE__, "ulProcID = %lu, ulActSeq = %lu\n", static_cast<unsigned long>(procID),
         static_cast<unsigned long>(actSeq));
  }
  return WithEngine(id, 0, [&](CQZEng& eng) {
    eng.SetIsMulti(1);
    // Only the sub-process that reports back to the calling server goes.
    rc = eng.MultiRecvDemolishProcByWT(procID, actSeq);
    CDUMPFILE result(1);
    std::string resultPath;
    if (rc == 0) {
      std::uint32_t made = result.Open();
      if (made == 0) made = result.WriteLPSBYTE("Dummy data");
      const std::uint32_t closed = result.Close();
      if (made == 0) made = closed;
      if (made != 0) {
        xERR(__FILE__, __LINE__, "result dump file = %d\n", static_cast<int>(made));
      } else {
        resultPath = result.GetDumpFileName();
      }
    }
    return AnswerDump(q, rc, resultPath.c_str());
  });
}

}  // namespace qzengsvc
