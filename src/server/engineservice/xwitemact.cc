// The work-item action commands: forward (96163), set start (96164),
// recreate (96165), delete (96166), recover (96167), modify from a record
// set (96168), recall (96170) and reject (96172). Each reads its items,
// runs one engine operation in a unit of work of its own and answers the
// acknowledgement with an empty protocol string; nothing else is sent back.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/engine/core/qzeng.h"
#include "server/engineservice/eng_frame.h"
#include "server/engineservice/eng_handlers.h"

namespace qzengsvc {
namespace {

// Runs one engine operation as the request's user, the process id given
// to the log lines, and answers its result.
std::uint32_t RunOne(CEngRequest& q, const VY_CONNDATA& id, std::uint32_t procID,
                     const std::function<std::uint32_t(CQZEng&)>& op) {
  return WithEngine(id, procID, [&](CQZEng& eng) {
    std::uint32_t rc = op(eng);
    return q.Answer(rc);
  });
}

// The three numbers most of these commands carry; ulWitemSeq null for the
// commands that act on every item of an activity.
std::uint32_t ReadSeqs(CEngRequest& q, std::uint32_t* procID, std::uint32_t* actSeq, std::uint32_t* witemSeq) {
  std::uint32_t rc = q.Num("ulProcID", procID);
  if (rc == 0) rc = q.Num("ulActSeq", actSeq);
  if (rc == 0 && witemSeq != nullptr) rc = q.Num("ulWitemSeq", witemSeq);
  return rc;
}

// The commands of items 1-5 (or 1-4) and one engine call on them.
using SeqOp = std::function<std::uint32_t(CQZEng&, ULONG, ULONG, ULONG)>;
std::uint32_t SeqCommand(CNetMng& net, ULONG ulCommand, const char* szClientIP, const char* szHandler, bool bWitem,
                         const SeqOp& op) {
  CEngRequest q(net, szHandler, ulCommand, szClientIP);
  VY_CONNDATA id{};
  if (std::uint32_t rc = q.Begin(&id); rc != 0) return rc;
  std::uint32_t procID = 0, actSeq = 0, witemSeq = 0;
  if (std::uint32_t rc = ReadSeqs(q, &procID, &actSeq, bWitem ? &witemSeq : nullptr); rc != 0) return q.Fail(rc);
  return RunOne(q, id, procID, [&](CQZEng& eng) { return op(eng, procID, actSeq, witemSeq); });
}

// A reject request with the storage its pointers refer to.
struct Rejection {
  VY_WITEMCMPLT r{};
  std::vector<VY_WFILE> apps, att;
  void Link() {
    r.ulWitemAppFileCnt = static_cast<std::uint32_t>(apps.size());
    r.lpWitemAppFile = apps.empty() ? nullptr : apps.data();
    r.ulAttachFileCnt = static_cast<std::uint32_t>(att.size());
    r.lpAttachFile = att.empty() ? nullptr : att.data();
  }
};

// A record set and, after it, its companion files, each with its map id.
std::uint32_t RecvWithCompanions(CEngRequest& q, char* szRS, const std::vector<std::uint32_t>& ids,
                                 std::uint32_t count, EWFileType type, std::vector<VY_WFILE>* out) {
  std::uint32_t rc = q.RecvTmp('O', szRS);
  for (std::uint32_t i = 0; rc == 0 && i < count; ++i) {
    char path[257] = "";
    if ((rc = q.RecvTmp('R', path)) == 0) out->push_back(FileEntry(type, ids[i], path));
  }
  return rc;
}

}  // namespace

std::uint32_t svForwardWitem(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  CEngRequest q(net, "svForwardWitem", ulCommand, szClientIP);
  VY_CONNDATA id{};
  if (std::uint32_t rc = q.Begin(&id); rc != 0) return rc;
  std::uint32_t procID = 0, actSeq = 0, witemSeq = 0;
  char newUser[11] = "";
  std::uint32_t rc = ReadSeqs(q, &procID, &actSeq, &witemSeq);
  if (rc == 0) rc = q.Text("szNewUser", newUser, sizeof newUser);
  if (rc != 0) return q.Fail(rc);
  return RunOne(q, id, procID,
                [&](CQZEng& eng) { return eng.ForwardWitem(procID, actSeq, witemSeq, newUser); });
}

std::uint32_t svSetStartWitem(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  return SeqCommand(net, ulCommand, szClientIP, "svSetStartWitem", true,
                    [](CQZEng& eng, ULONG p, ULONG a, ULONG w) { return eng.SetStartWitem(p, a, w); });
}

std::uint32_t svRecreateWitem(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  return SeqCommand(net, ulCommand, szClientIP, "svRecreateWitem", false,
                    [](CQZEng& eng, ULONG p, ULONG a, ULONG) { return eng.RecreateWitem(p, a); });
}

std::uint32_t svDeleteWitem(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  return SeqCommand(net, ulCommand, szClientIP, "svDeleteWitem", false,
                    [](CQZEng& eng, ULONG p, ULONG a, ULONG) { return eng.DeleteWitem(p, a); });
}

std::uint32_t svRecoverWitem(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  return SeqCommand(net, ulCommand, szClientIP, "svRecoverWitem", true,
                    [](CQZEng& eng, ULONG p, ULONG a, ULONG w) { return eng.RecoverWitem(p, a, w); });
}

std::uint32_t svRecallWitem(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  return SeqCommand(net, ulCommand, szClientIP, "svRecallWitem", true,
                    [](CQZEng& eng, ULONG p, ULONG a, ULONG w) { return eng.RecallWitem(p, a, w); });
}

std::uint32_t svModifyWitemByRS(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  CEngRequest q(net, "svModifyWitemByRS", ulCommand, szClientIP);
  VY_CONNDATA id{};
  if (std::uint32_t rc = q.Begin(&id); rc != 0) return rc;
  std::uint32_t procID = 0;
  char rs[257] = "";
  std::uint32_t rc = q.Num("ulProcID", &procID);
  // The record set is removed when the request ends, whatever its result.
  if (rc == 0) rc = q.RecvTmp('O', rs);
  if (rc != 0) return q.Fail(rc);
  // The engine takes the one changed row only when it carries this
  // server's id and the request's process (1225 otherwise).
  return RunOne(q, id, procID, [&](CQZEng& eng) { return eng.ModifyWitemByRS(procID, rs); });
}

std::uint32_t svRejectWitem(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  CEngRequest q(net, "svRejectWitem", ulCommand, szClientIP);
  VY_CONNDATA id{};
  if (std::uint32_t rc = q.Begin(&id); rc != 0) return rc;
  auto c = std::make_unique<Rejection>();
  VY_WITEMCMPLT& r = c->r;
  std::uint32_t appFlag = 0, appCnt = 0, attFlag = 0, attCnt = 0, cmntFlag = 0;
  std::vector<std::uint32_t> appIds, attIds;
  std::uint32_t rc = ReadSeqs(q, &r.ulProcID, &r.ulActSeq, &r.ulWitemSeq);
  if (rc == 0) rc = q.Items({{"application file flag", appFlag}, {"ulWitemAppFileCnt", appCnt}});
  if (rc == 0) rc = q.Ids("application map ids", &appIds);
  if (rc == 0) rc = q.Items({{"attachment file flag", attFlag}, {"ulAttachFileCnt", attCnt}});
  if (rc == 0) rc = q.Ids("attachment map ids", &attIds);
  if (rc == 0) rc = q.Num("comment file flag", &cmntFlag);
  // Each companion file needs its map id: a shorter list is refused (1230)
  // before any file is received.
  if (rc == 0) rc = CheckCompanions(appFlag, appCnt, &appIds);
  if (rc == 0) rc = CheckCompanions(attFlag, attCnt, &attIds);
  if (rc == 0 && appFlag == 1) rc = RecvWithCompanions(q, r.szRSWitemAppFile, appIds, appCnt, eWitemApp_File, &c->apps);
  if (rc == 0 && attFlag == 1) rc = RecvWithCompanions(q, r.szRSAttachFile, attIds, attCnt, eAttach_File, &c->att);
  if (rc == 0 && cmntFlag == 1) rc = q.RecvTmp('O', r.szRSCmntFile);
  if (rc != 0) return q.Fail(rc);
  c->Link();
  return RunOne(q, id, r.ulProcID, [&](CQZEng& eng) { return eng.RejectWitem(&r); });
}

}  // namespace qzengsvc
