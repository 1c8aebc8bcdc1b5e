// Events: an intermediate event activity performed when routing reaches it
// (a timer scheduled, a mail sent or a web service called, then routed
// on), and the timers on the border of an ordinary activity scheduled when
// it starts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/runtime/file_type.h"
#include "common/runtime/qzerror.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/engine/data/xml_codec.h"
#include "server/engine/flow/flow_util.h"
#include "server/support/file_store.h"
#include "server/support/qzquery_ids.h"

using namespace qzeng::flow;

namespace {

constexpr ULONG kActInfoBorderEvents = 0x200;

std::uint32_t Logged(ULONG procID, const char* call, std::uint32_t rc) {
  if (rc != 0) xERREX(__FILE__, __LINE__, procID, "%s() = %d\n", call, static_cast<int>(rc));
  return rc;
}

std::uint32_t Named(ULONG procID, std::uint32_t rc) {
  xERREX(__FILE__, __LINE__, procID, "%d = %s\n", static_cast<int>(rc), CodeName(rc));
  return rc;
}

// The deadline types a timer is scheduled for.
bool IsTimerDeadlineType(char type) { return type != '\0' && std::strchr("ACDHMQRTWY", type) != nullptr; }

}  // namespace

std::uint32_t CQZEng::wProcessIntermediateEvent(VY_FLOWCTLDATA* lpFlowCtlData, VY_PROCARG* lpProcArg,
                                                ULONG ulActInfo, UWORD uwInNormalFlow, UWORD* lpIsFinished) {
  if (lpProcArg == nullptr) return QZ_ERROR_INVALID_PARAM;
  const ULONG procID = lpProcArg->ulProcID, actSeq = lpProcArg->ulActSeq;
  if (uwInNormalFlow == 0 && (ulActInfo & kActInfoBorderEvents) == 0) {
    QZENG_TRACE(procID, "ulActInfo[0x%lx] shows me that there is no event data.\n", static_cast<unsigned long>(ulActInfo));
    return 0;
  }
  QZENG_TRACE(procID, "wProcessIntermediateEvent() START\n");
  const CN2S procText(procID), actText(actSeq);
  CEData events(this, "Event");
  std::uint32_t rc = events.GetRecord(qzq::QUERY_ENG_GET_ACT_EVENTS, GetSvrID(), procText.GetStr(), actText.GetStr(),
                                      nullptr);
  if (rc != 0) return Logged(procID, "GetRecord(403804)", rc);
  CEData* act = lpProcArg->lpcEDataAct;
  char actEventType = '\0';
  std::string actDeadline;
  if (uwInNormalFlow != 0) {
    if (act == nullptr || FindAct(act, actSeq) != 0) return Named(procID, QZ_ERROR_INVALID_ACTSEQ);
    actEventType = Ch(act, "EventType");
    actDeadline = Str(act, "DeadlineDTime");
  }
  // One routing step out of the event activity and the walk behind it.
  const auto routeOn = [&]() -> std::uint32_t {
    if (FindAct(act, actSeq) != 0) return Named(procID, QZ_ERROR_INVALID_ACTSEQ);
    std::uint32_t r = wSetStateofAct(lpFlowCtlData, lpProcArg, 'N', 'N', nullptr, 0);
    if (r != 0) return Logged(procID, "wSetStateofAct", r);
    return Logged(procID, "wSetStateofNextActs", wSetStateofNextActs(lpFlowCtlData, lpProcArg, lpIsFinished));
  };
  for (ULONG i = 0; rc == 0 && i < Rows(&events) && events.MoveToPos(i) == 0; ++i) {
    const ULONG eventSeq = Num(&events, "EventSeq");
    const char impl = Ch(&events, "MsgImplType");
    if (uwInNormalFlow != 0) {
      if (impl == 'S' && actEventType != 'M') {
        rc = Named(procID, QZ_ERROR_NOT_SUPPORTED);
        break;
      }
      switch (actEventType) {
        case 'T': {
          const char timerType = Ch(&events, "TimerType");
          if (!IsTimerDeadlineType(timerType)) break;
          rc = Logged(procID, "wAddDeadlineForTimerEventInNormalFlow",
                      wAddDeadlineForTimerEventInNormalFlow(procID, actSeq, eventSeq, 'C', timerType,
                                                            static_cast<time_t>(Num(&events, "TimerTime")),
                                                            actDeadline.c_str()));
          break;
        }
        case 'M': {
          if (impl == 'W') break;
          // The event's mail is read from its information file; an
          // unreadable one fails the step before anything is sent.
          char path[QZ_PATH_BUFFER_SIZE] = "";
          if ((rc = wGetFileNameByTypeAndVersion(eEvent_InfoFile, procID, eventSeq, path)) != 0) {
            Logged(procID, "wGetFileNameByTypeAndVersion", rc);
            break;
          }
          {
            CEXMLFc codec;
            if ((rc = codec.CompXMLParse(path)) != 0) {
              Logged(procID, "CompXMLParse", rc);
              break;
            }
          }
          if ((rc = wSendMail(procID, actSeq, 0, 0, lpProcArg->lpcEDataProc)) != 0) {
            Logged(procID, "wSendMail", rc);
            break;
          }
          rc = routeOn();
          break;
        }
        case 'W':
          if ((rc = wInvokeService(300, lpProcArg)) != 0) {
            Logged(procID, "wInvokeWebService", rc);
            break;
          }
          wResetCEData();
          rc = routeOn();
          break;
        case 'F':
        case 'H':
        case 'Q':
          break;
        case 'E':
        case 'D':
        case 'L':
        case 'P':
          rc = Named(procID, QZ_ERROR_NOT_SUPPORTED);
          break;
        default:
          xERREX(__FILE__, __LINE__, procID, "Act.EventType has invalid value (%c)\n",
                 actEventType != '\0' ? actEventType : ' ');
          rc = Named(procID, QZ_ERROR_INVALID_CASE_TAG);
          break;
      }
      continue;
    }
    // On the border of an activity just started.
    if (Num(&events, "ToNode") == 0) {
      QZENG_TRACE(procID, "There is no outgoing sequence flow on this Timer Event. ActSeq = %lu\n",
                  static_cast<unsigned long>(actSeq));
      continue;
    }
    if (impl == 'S') {
      rc = Named(procID, QZ_ERROR_NOT_SUPPORTED);
      break;
    }
    const char eventType = Ch(&events, "EventType");
    switch (eventType) {
      case 'T': {
        if (act == nullptr || FindAct(act, actSeq) != 0) {
          rc = Named(procID, QZ_ERROR_INVALID_ACTSEQ);
          break;
        }
        const char deadlineType = Ch(act, "DeadlineType");
        if (!IsTimerDeadlineType(deadlineType)) break;
        rc = Logged(procID, "wAddDeadlineForTimerEventOnTheBorder",
                    wAddDeadlineForTimerEventOnTheBorder(procID, actSeq, eventSeq, 'V', deadlineType));
        break;
      }
      case 'E':
      case 'M':
        break;
      case 'W':
      case 'F':
      case 'H':
      case 'Q':
      case 'D':
      case 'L':
      case 'P':
        rc = Named(procID, QZ_ERROR_NOT_SUPPORTED);
        break;
      default:
        xERREX(__FILE__, __LINE__, procID, "Event.EventType has invalid value (%c)\n",
               eventType != '\0' ? eventType : ' ');
        rc = Named(procID, QZ_ERROR_INVALID_CASE_TAG);
        break;
    }
  }
  QZENG_TRACE(procID, "wProcessIntermediateEvent() = %d END\n", static_cast<int>(rc));
  return rc;
}
