// Sub-process demolition across servers: the parent's server forwards the
// parent ProcessID and activity sequence as a dump file (command 96504);
// the other server demolishes its sub-process of that parent activity.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/outbox.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/flow/flow_util.h"
#include "server/engine/instance/call_frame.h"
#include "server/engine/instance/wmulti_peer.h"
#include "server/support/forward_dump_file.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/soap_util.h"

namespace {

constexpr ULONG kDemolishCommand = 96504;

std::string FieldText(CEData& d, const char* name) { return qzeng::flow::Str(&d, name); }

// The demolition request: the parent's ProcessID and activity sequence in
// a private dump file. 0 or the writer's code (logged).
std::uint32_t WriteRequest(CDUMPFILE& request, ULONG ulProcID, ULONG ulActSeq) {
  // Each step runs only if the one before succeeded, so rc keeps the first error. The file is made
  // private before the first value is written to it.
  std::uint32_t rc = request.Open();
  if (rc == 0) qzeng::instance::MakePrivate(request.GetDumpFileName());
  // The items carry no names, so their order is the format: process ID first, activity sequence
  // second.
  if (rc == 0) rc = request.WriteULONG(ulProcID);
  if (rc == 0) rc = request.WriteULONG(ulActSeq);
  if (rc == 0) rc = request.Close();
  if (rc != 0) xERREX(__FILE__, __LINE__, ulProcID, "CDUMPFILE request err. (%u)\n", static_cast<unsigned>(rc));
  return rc;
}

}  // namespace

// Sends the request at once and waits for the answer, unlike wQueueDemolishProcByWT, which only
// queues it. Success means that the server answered with a dump that can be opened.
std::uint32_t CQZEng::wMultiSendDemolishProcByWT(SERVERINFO* lpOtherSOAPBrokerInfo, ULONG ulProcID, ULONG ulActSeq) {
  if (lpOtherSOAPBrokerInfo == nullptr) return QZ_ERROR_INVALID_PARAM;
  CDUMPFILE request(1);
  std::uint32_t rc = WriteRequest(request, ulProcID, ulActSeq);
  if (rc != 0) return rc;
  // Zeroed so that the failure path can tell whether an answer file was named and has to be
  // removed.
  char answer[257] = {};
  rc = SendDumpFileToServer(lpOtherSOAPBrokerInfo->szServerID, kDemolishCommand, request.GetDumpFileName(), answer);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "SendDumpFileToServer() err. (%u)\n", static_cast<unsigned>(rc));
    if (answer[0] != '\0') ::unlink(answer);
    return rc;
  }
  {
    // The answer's text is not interpreted; only its presence counts.
    CDUMPFILE reply(1);
    // Failing to open the answer is the function's error; failing to read its text is not, as the
    // text serves just the debug log. The inner block ends the reply object before the file is
    // unlinked.
    rc = reply.Open(answer);
    if (rc == 0) {
      char text[256] = {};
      if (reply.ReadLPSBYTE(text, sizeof text) == 0) xDBG(1, __FILE__, __LINE__, "demolition answer [%s]\n", text);
      reply.Close();
    }
  }
  ::unlink(answer);
  if (rc != 0) xERREX(__FILE__, __LINE__, ulProcID, "CDUMPFILE::Open() err. (%u)\n", static_cast<unsigned>(rc));
  return rc;
}

// Puts the same request into the outbox instead of sending it. A return of 0 means that the post
// is queued, not that the sub-process is gone.
std::uint32_t CQZEng::wQueueDemolishProcByWT(SERVERINFO* lpOtherSOAPBrokerInfo, ULONG ulProcID, ULONG ulActSeq) {
  if (lpOtherSOAPBrokerInfo == nullptr) return QZ_ERROR_INVALID_PARAM;
  CDUMPFILE request(1);
  std::uint32_t rc = WriteRequest(request, ulProcID, ulActSeq);
  if (rc != 0) return rc;
  qzeng::COutboxPost post(qzeng::kOutboxDumpFileMethod);
  post.AddMsg(eAscii, "CommandID", kDemolishCommand);
  // The dump's content is added while request is still in scope; the post is queued only if that
  // succeeded.
  if ((rc = post.AddFileContent(request.GetDumpFileName(), 0)) == 0) {
    rc = qzeng::QueueOutboxPost(this, lpOtherSOAPBrokerInfo->szServerID, ulProcID, post);
  }
  return rc;
}

// Called on the server that owns the sub-process; ulProcID and ulActSeq name the parent's
// activity, not the process to be demolished.
std::uint32_t CQZEng::MultiRecvDemolishProcByWT(ULONG ulProcID, ULONG ulActSeq, const char* szParentSvrID) {
  qzeng::instance::CCallFrame frame(this, "MultiRecvDemolishProcByWT", 1, 1, 0);
  // The relaying server, known by its login: only a sub-process that
  // reports back to that server is demolished.
  std::vector<std::string> relaying;
  // Must come before the demolition step, whose lambda reads the list filled here.
  frame.Call("PeerServersOfCaller", [&] { return qzeng::instance::PeerServersOfCaller(this, &relaying); });
  frame.Call("wDemolishProc", [&]() -> std::uint32_t {
    CEData subs(this, "Procs");
    const std::string proc = std::to_string(ulProcID);
    const std::string seq = std::to_string(ulActSeq);
    std::uint32_t rc =
        subs.GetRecord(qzq::QUERY_ENG_GET_SUBPROC_OF_ACT, GetSvrID(), proc.c_str(), seq.c_str(), nullptr);
    if (rc != 0) return rc;
    CDRecordSet* rs = subs.GetDRecordSet();
    // A missing recordset counts as zero rows and so ends in QZ_DB_NO_RECORD below.
    const ULONG n = rs != nullptr ? rs->GetRecordCount() : 0;
    for (ULONG i = 0; i < n; ++i) {
      // The field reads below use the current row, so the position has to be set before them.
      if (subs.MoveToPos(i) != 0) return QZ_DB_NO_RECORD;
      // Only the sub-process of the relaying server's parent.
      if (!qzeng::instance::IsOneOf(relaying, FieldText(subs, "ReturnSvrID"))) continue;
      // The parent server narrows the match only when given; null or "" accepts the rows that
      // passed the test above.
      if (szParentSvrID != nullptr && szParentSvrID[0] != '\0' && FieldText(subs, "ParentSvrID") != szParentSvrID) {
        continue;
      }
      // The first match ends the search, so one call demolishes at most one sub-process. If row 0
      // reports to another server and rows 1 and 2 both match, row 1 is demolished and row 2 is
      // not looked at.
      return wDemolishProc(std::strtoul(FieldText(subs, "ProcID").c_str(), nullptr, 10));
    }
    // Reached when the query gave no rows and also when the filters passed over all of them; the
    // caller sees the same code for both.
    xERREX(__FILE__, __LINE__, ulProcID, "No sub-process of activity %lu: %d = %s\n", ulActSeq, QZ_DB_NO_RECORD,
           "QZ_DB_NO_RECORD");
    return QZ_DB_NO_RECORD;
  });
  return frame.End();
}
