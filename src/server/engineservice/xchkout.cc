// The check-out commands (96190-96195): edit locks of work-item forms, work
// items, instances and definitions taken, released, forced or undone, and
// the holder of a work item or an instance read as a member record-set file.
//
// A check-out refused because another member holds the lock is answered 0
// with that member as the holder: the client holds the lock only when the
// holder it gets back is its own user id.
#include <cstdint>
#include <functional>
#include <string>

#include "common/runtime/qzerror.h"
#include "server/engine/core/qzeng.h"
#include "server/engineservice/eng_frame.h"
#include "server/engineservice/eng_handlers.h"

namespace qzengsvc {
namespace {

// The member record-set form a client asks for: 88 ("X") the XML form,
// anything else the RAW form.
char RSFileType(std::uint32_t ulSendRSType) { return ulSendRSType == 'X' ? 'X' : 'R'; }

// The holder output of the lock commands.
std::function<void(CNetMng&)> Holder(const char* szHolder) {
  return [szHolder](CNetMng& n) { n.SendLPSBYTE(szHolder); };
}

// Runs one lock operation as the request's user and answers "S" with the
// holder, which starts zeroed so that a path on which the engine leaves it
// answers empty. ulAlsoOn, when not 0, is a refusal that still tells the
// client who holds the lock.
std::uint32_t AnswerLock(CEngRequest& q, const VY_CONNDATA& id, std::uint32_t procID, std::uint32_t ulAlsoOn,
                         const std::function<std::uint32_t(CQZEng&, char*)>& lock) {
  return WithEngine(id, 0, [&](CQZEng& eng) {
    if (procID != 0) eng.SetLogProcID(procID);
    char holder[11] = {};
    std::uint32_t rc = lock(eng, holder);
    return ulAlsoOn != 0 ? q.AnswerAlsoOn(rc, ulAlsoOn, "S", Holder(holder)) : q.Answer(rc, "S", Holder(holder));
  });
}

}  // namespace

std::uint32_t svCheckOutWitemApp(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  CEngRequest q(net, "svCheckOutWitemApp", ulCommand, szClientIP);
  VY_CONNDATA id{};
  if (std::uint32_t rc = q.Begin(&id); rc != 0) return rc;
  std::uint32_t procID = 0, actSeq = 0, witemSeq = 0, appSeq = 0, mapID = 0, type = 0;
  std::uint32_t rc = q.Items({{"ulProcID", procID}, {"ulActSeq", actSeq}, {"ulWitemSeq", witemSeq},
                              {"ulWitemAppSeq", appSeq}, {"ulMapID", mapID}, {"ulType", type}});
  if (rc != 0) return q.Fail(rc);
  return AnswerLock(q, id, procID, 0, [&](CQZEng& eng, char* holder) {
    return eng.CheckOutWitemApp(procID, actSeq, witemSeq, appSeq, mapID, type, holder);
  });
}

std::uint32_t svCheckOutWitem(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  CEngRequest q(net, "svCheckOutWitem", ulCommand, szClientIP);
  VY_CONNDATA id{};
  if (std::uint32_t rc = q.Begin(&id); rc != 0) return rc;
  std::uint32_t procID = 0, witemSeq = 0, type = 0;
  std::uint32_t rc = q.Items({{"ulProcID", procID}, {"ulWitemSeq", witemSeq}, {"ulType", type}});
  if (rc != 0) return q.Fail(rc);
  // A refusal (2520) still tells the client who holds the item.
  return AnswerLock(q, id, procID, QZ_UNAUTHORIZED_ACCESS,
                    [&](CQZEng& eng, char* holder) { return eng.CheckOutWitem(procID, witemSeq, type, holder); });
}

std::uint32_t svCheckOutProc(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  CEngRequest q(net, "svCheckOutProc", ulCommand, szClientIP);
  VY_CONNDATA id{};
  if (std::uint32_t rc = q.Begin(&id); rc != 0) return rc;
  std::uint32_t procID = 0, type = 0;
  std::uint32_t rc = q.Items({{"ulProcID", procID}, {"ulType", type}});
  if (rc != 0) return q.Fail(rc);
  return AnswerLock(q, id, procID, 0,
                    [&](CQZEng& eng, char* holder) { return eng.CheckOutProc(procID, type, holder); });
}

std::uint32_t svCheckOutProcDef(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  CEngRequest q(net, "svCheckOutProcDef", ulCommand, szClientIP);
  VY_CONNDATA id{};
  if (std::uint32_t rc = q.Begin(&id); rc != 0) return rc;
  std::uint32_t orgDefID = 0, envType = 0, type = 0;
  std::uint32_t rc = q.Items({{"ulOrgProcDefID", orgDefID}, {"ulEnvironmentType", envType}, {"ulType", type}});
  if (rc != 0) return q.Fail(rc);
  return AnswerLock(q, id, 0, 0, [&](CQZEng& eng, char* holder) {
    return eng.CheckOutProcDef(orgDefID, static_cast<char>(envType), type, holder);
  });
}

std::uint32_t svGetWitemCheckOutUsrInfo(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  CEngRequest q(net, "svGetWitemCheckOutUsrInfo", ulCommand, szClientIP);
  VY_CONNDATA id{};
  if (std::uint32_t rc = q.Begin(&id); rc != 0) return rc;
  std::uint32_t procID = 0, witemSeq = 0, rsType = 0;
  std::uint32_t rc = q.Items({{"ulProcID", procID}, {"ulWitemSeq", witemSeq}, {"ulSendRSType", rsType}});
  if (rc != 0) return q.Fail(rc);
  return WithEngine(id, procID, [&](CQZEng& eng) {
    char file[257] = "";
    rc = eng.GetWitemCheckOutUsrInfo(procID, witemSeq, RSFileType(rsType), file);
    q.Track(file);
    return q.Answer(rc, "C", nullptr, {{'O', file}});
  });
}

std::uint32_t svGetProcCheckOutUsrInfo(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  CEngRequest q(net, "svGetProcCheckOutUsrInfo", ulCommand, szClientIP);
  VY_CONNDATA id{};
  if (std::uint32_t rc = q.Begin(&id); rc != 0) return rc;
  std::uint32_t procID = 0, rsType = 0;
  std::uint32_t rc = q.Items({{"ulProcID", procID}, {"ulSendRSType", rsType}});
  if (rc != 0) return q.Fail(rc);
  return WithEngine(id, procID, [&](CQZEng& eng) {
    char file[257] = "";
    rc = eng.GetProcCheckOutUsrInfo(procID, RSFileType(rsType), file);
    q.Track(file);
    return q.Answer(rc, "C", nullptr, {{'O', file}});
  });
}

}  // namespace qzengsvc
