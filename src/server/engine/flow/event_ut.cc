// Events: an intermediate event activity performed when routing reaches it
// (a timer scheduled, a mail sent or a web service called, then routed
// on), and the timers on the border of an ordinary activity scheduled when
// it starts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/file_type.h"
#include "common/runtime/qzerror.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/eng_util.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/engine/data/xml_codec.h"
#include "server/engine/flow/flow_util.h"
#include "server/support/file_store.h"
#include "server/support/qzquery_ids.h"

using namespace qzeng::flow;

namespace {

using qzeng::Logged;
using qzeng::Named;

// wProcessIntermediateEvent and wProcessEventOnTheBorder both walk event rows read from the
// database and act on each row by its type letter. The first runs in the flow, where the
// activity's own EventType decides, or at the start of an activity, where each event row decides.
// The second handles an event that has fired: it loads the rowsets the caller did not pass,
// interrupts the attached activity, marks the transitions taken or dead, and then enters the
// event's target. The rowsets are shared with the routing calls and keep one current row, so a row
// is found again before it is used after such calls.
constexpr ULONG kActInfoBorderEvents = 0x200;

// The deadline types a timer is scheduled for.
bool IsTimerDeadlineType(char type) { return type != '\0' && std::strchr("ACDHMQRTWY", type) != nullptr; }

}  // namespace

// In normal flow lpcEDataAct must hold the activity, since its EventType and DeadlineDTime drive
// the work; a null there gives QZ_ERROR_INVALID_ACTSEQ. On the border the activity is needed for
// timer rows alone. No event rows means nothing to do and a result of 0; otherwise the first row
// that fails ends the call with its code.
std::uint32_t CQZEng::wProcessIntermediateEvent(VY_FLOWCTLDATA* lpFlowCtlData, VY_PROCARG* lpProcArg,
                                                ULONG ulActInfo, UWORD uwInNormalFlow, UWORD* lpIsFinished) {
  if (lpProcArg == nullptr) return QZ_ERROR_INVALID_PARAM;
  const ULONG procID = lpProcArg->ulProcID, actSeq = lpProcArg->ulActSeq;
  // The flag spares a border call the query. With uwInNormalFlow 0, ulActInfo 0x100 returns here,
  // while 0x300 contains 0x200 and goes on. In normal flow the flag is not consulted.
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
  // Type and deadline are copied out before the loop, so later event rows do not depend on where
  // the activity rowset stands after a routing step.
  char actEventType = '\0';
  std::string actDeadline;
  if (uwInNormalFlow != 0) {
    if (act == nullptr || FindAct(act, actSeq) != 0) return Named(procID, QZ_ERROR_INVALID_ACTSEQ);
    actEventType = Ch(act, "EventType");
    actDeadline = Str(act, "DeadlineDTime");
  }
  // One routing step out of the event activity and the walk behind it.
  const auto routeOn = [&]() -> std::uint32_t {
    // The activity is made current again, because calls made since the first lookup may have moved
    // the shared rowset. Its own state is set before the next activities are entered; if that
    // fails, they are left untouched.
    if (FindAct(act, actSeq) != 0) return Named(procID, QZ_ERROR_INVALID_ACTSEQ);
    std::uint32_t r = wSetStateofAct(lpFlowCtlData, lpProcArg, 'N', 'N', nullptr, 0);
    if (r != 0) return Logged(procID, "wSetStateofAct", r);
    return Logged(procID, "wSetStateofNextActs", wSetStateofNextActs(lpFlowCtlData, lpProcArg, lpIsFinished));
  };
  // A break inside the switch leaves only the switch, so it is the rc == 0 test here that stops
  // the walk after a failure.
  for (ULONG i = 0; rc == 0 && i < Rows(&events) && events.MoveToPos(i) == 0; ++i) {
    const ULONG eventSeq = Num(&events, "EventSeq");
    const char impl = Ch(&events, "MsgImplType");
    if (uwInNormalFlow != 0) {
      // In the flow, implementation 'S' is accepted for a mail activity alone; with any other
      // activity type the row is refused before its type is looked at.
      if (impl == 'S' && actEventType != 'M') {
        rc = Named(procID, QZ_ERROR_NOT_SUPPORTED);
        break;
      }
      switch (actEventType) {
        case 'T': {
          const char timerType = Ch(&events, "TimerType");
          // A letter outside the list schedules nothing and is no error. '\0' is refused
          // explicitly by the helper, because strchr would otherwise match the terminator of its
          // list.
          if (!IsTimerDeadlineType(timerType)) break;
          // There is no routeOn here: the call only schedules the timer, and the flow does not
          // move past the activity in this step. The type and time come from the event row, the
          // deadline text from the activity.
          rc = Logged(procID, "wAddDeadlineForTimerEventInNormalFlow",
                      wAddDeadlineForTimerEventInNormalFlow(procID, actSeq, eventSeq, 'C', timerType,
                                                            static_cast<time_t>(Num(&events, "TimerTime")),
                                                            actDeadline.c_str()));
          break;
        }
        case 'M': {
          // With implementation 'W' nothing is sent and the flow is not routed on; rc stays 0.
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
            // Cleared first, so the release below works on defined fields even when filling stops
            // part way.
            VY_MAILDATA mail{};
            if ((rc = codec.FillDataToMailData("Mail", &mail)) != 0) {
              Logged(procID, "FillDataToMailData", rc);
            } else if ((rc = wSendMail(procID, actSeq, 0, 0, lpProcArg->lpcEDataProc, &mail)) != 0) {
              Logged(procID, "wSendMail", rc);
            }
            // Reached after a failed fill, a failed send and a success alike, so the mail's data
            // is released on each of these paths.
            uFreeVyMailData(&mail);
            // Leaves the switch before routeOn: the flow does not pass a mail event whose mail
            // failed.
            if (rc != 0) break;
          }
          rc = routeOn();
          break;
        }
        case 'W':
          // The service is called before any state changes here, so a failed call leaves the
          // activity where it was, without routing.
          if ((rc = wInvokeService(300, lpProcArg)) != 0) {
            Logged(procID, "wInvokeWebService", rc);
            break;
          }
          wResetCEData();
          rc = routeOn();
          break;
        // These types are accepted in the flow without any action: nothing is scheduled and
        // nothing is routed on.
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
          // An empty type is printed as a blank, so that no NUL character ends up in the log line.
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
        // Checked here and not at the start, so a border call without activity rows still succeeds
        // when no row is a timer.
        if (act == nullptr || FindAct(act, actSeq) != 0) {
          rc = Named(procID, QZ_ERROR_INVALID_ACTSEQ);
          break;
        }
        // On the border the kind of deadline comes from the activity's DeadlineType, not from the
        // event's TimerType as in normal flow.
        const char deadlineType = Ch(act, "DeadlineType");
        if (!IsTimerDeadlineType(deadlineType)) break;
        rc = Logged(procID, "wAddDeadlineForTimerEventOnTheBorder",
                    wAddDeadlineForTimerEventOnTheBorder(procID, actSeq, eventSeq, 'V', deadlineType));
        break;
      }
      // Nothing has to be prepared for these when the activity starts, so they pass with rc 0,
      // unlike the refused types below.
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

namespace {

// The value of uwCmpltBy for a call made on behalf of an error event. It is compared when the
// event's own route fails, to keep one error event from setting off the next.
constexpr UWORD kCmpltByErrorEvent = 1;
// The bit in ActInfo that tells the error handling that an activity has an error event; clearing
// it in a copy suppresses that event for one failure.
constexpr ULONG kActInfoErrorEvent = 0x100;

// The refusal of an attached activity's state, or 0.
std::uint32_t RefusedState(char state) {
  // These marks and digits are answered as an invalid activity number, not as a state of their
  // own. States without a case below, 'E' among them, pass with 0.
  if (state == '*' || state == '+' || state == '-' || (state >= '1' && state <= '9')) return QZ_ERROR_INVALID_ACTSEQ;
  switch (state) {
    case 'A': return QZ_ERROR_ABORTED_ACT;
    case 'C': return QZ_ERROR_ALREADY_PROCESS_ACT;
    case 'D': return QZ_ERROR_DEAD_ACT;
    case 'S': return QZ_ERROR_SUSPENDED_ACT;
    case 'T': return QZ_ERROR_TERMINATED_ACT;
    default: return 0;
  }
}

}  // namespace

// Each of the three rowsets may be null and is then loaded here. Passing lpcEDataAct also skips
// the state check and the interruption, so such a caller must have dealt with both. Event_errCode
// matters just for events that name a variable to store it in. A route that fails but is taken
// over by the error handling does not show in the result.
std::uint32_t CQZEng::wProcessEventOnTheBorder(UWORD uwCmpltBy, ULONG ulProcID, ULONG ulActSeq, ULONG ulEventSeq,
                                               CEData* lpcEDataProc, CEData* lpcEDataAct, CEData* lpcEDataTrans,
                                               int Event_errCode, UWORD* lpIsFinished) {
  QZENG_TRACE(ulProcID, "wProcessEventOnTheBorder() START\n");
  const CN2S procText(ulProcID), actText(ulActSeq);
  // Owners of the rowsets loaded here. base and its copies hold plain pointers to them, so they
  // have to live until the method returns.
  std::unique_ptr<CEData> ownProc, ownAct, ownTrans;
  std::uint32_t rc = 0;
  VY_PROCARG base{};
  base.uwCmpltBy = uwCmpltBy;
  base.ulProcID = ulProcID;
  base.ulActSeq = ulActSeq;

  // 1. The process.
  if (lpcEDataProc == nullptr) {
    ownProc = std::make_unique<CEData>(this, "Procs");
    rc = ownProc->GetRecord(qzq::QUERY_ENG_GET_PROCS, GetSvrID(), procText.GetStr(), nullptr);
    if (rc != 0) return Logged(ulProcID, "GetRecord(401000)", rc);
    if (Rows(ownProc.get()) == 0 || ownProc->MoveToPos(0) != 0) return Named(ulProcID, QZ_ERROR_INVALID_MSGID);
    if ((rc = InsertWNotifyDataProcess(ownProc.get())) != 0) return Logged(ulProcID, "InsertWNotifyDataProcess", rc);
    lpcEDataProc = ownProc.get();
  }
  // 2. The attached activity is interrupted (unless the caller holds the
  // activity rows); one in error stays as it is.
  if (lpcEDataAct == nullptr) {
    ownAct = std::make_unique<CEData>(this, "Act");
    rc = ownAct->GetRecord(qzq::QUERY_ENG_GET_ACT_OF_PROC, GetSvrID(), procText.GetStr(), nullptr);
    if (rc != 0) return Logged(ulProcID, "GetRecord(401103)", rc);
    // Also makes the activity the current row, on which the state test and the change below rely.
    if ((rc = FindAct(ownAct.get(), ulActSeq)) != 0) {
      xERREX(__FILE__, __LINE__, ulProcID, "Cannot find the next activity\n");
      return rc;
    }
    const char state = Ch(ownAct.get(), "State");
    if ((rc = RefusedState(state)) != 0) return Named(ulProcID, rc);
    // For an activity in 'E' the whole block is skipped: its state, its deadlines and its open
    // work items all stay.
    if (state != 'E') {
      rc = ownAct->ModRecordByCurPos(0, "State", "T", "CmpltDTime", GetSvrTime(), nullptr);
      if (rc == 0) rc = Logged(ulProcID, "wDelDeadline", wDelDeadline(ulProcID, ulActSeq, 0));
      CEData witems(this, "Witem");
      if (rc == 0) {
        rc = Logged(ulProcID, "GetRecord(401778)",
                    witems.GetRecord(qzq::QUERY_ENG_GET_OPEN_WITEMS_OF_ACT, GetSvrID(), procText.GetStr(),
                                     actText.GetStr(), nullptr));
      }
      for (ULONG i = 0; rc == 0 && i < Rows(&witems) && witems.MoveToPos(i) == 0; ++i) {
        rc = witems.ModRecordByCurPos(0, "State", "T", nullptr);
        // Each open work item gets its own event record, under the current user, in addition to
        // the new state.
        if (rc == 0) {
          rc = Logged(ulProcID, "wAddEvent",
                      wAddEvent('W', 'T', GetUsrID(), ulProcID, ulActSeq, Num(&witems, "WitemSeq"), 0, 0, nullptr,
                                nullptr));
        }
      }
      if (rc == 0 && Rows(&witems) != 0) rc = Logged(ulProcID, "DBSync", witems.DBSync(1));
      if (rc != 0) return rc;
    }
    lpcEDataAct = ownAct.get();
  }
  // 3. The transitions.
  if (lpcEDataTrans == nullptr) {
    ownTrans = std::make_unique<CEData>(this, "Trans");
    rc = ownTrans->GetRecord(qzq::QUERY_ENG_GET_TRANS_OF_PROC, GetSvrID(), procText.GetStr(), nullptr);
    if (rc != 0) return Logged(ulProcID, "GetRecord(401200)", rc);
    lpcEDataTrans = ownTrans.get();
  }
  base.lpcEDataProc = lpcEDataProc;
  base.lpcEDataAct = lpcEDataAct;
  base.lpcEDataTrans = lpcEDataTrans;
  // 4. The events.
  CEData events(this, "Event");
  // Event number 0 asks for the activity's error events, which may be several; any other number
  // asks for that event.
  if (ulEventSeq != 0) {
    rc = events.GetRecord(qzq::QUERY_ENG_GET_EVENT, GetSvrID(), procText.GetStr(), CN2S(ulEventSeq).GetStr(), nullptr);
  } else {
    rc = events.GetRecord(qzq::QUERY_ENG_GET_ACT_ERROR_EVENTS, GetSvrID(), procText.GetStr(), actText.GetStr(), nullptr);
  }
  if (rc != 0) return Logged(ulProcID, "GetRecord(event)", rc);

  // 5. Each event's flow.
  for (ULONG e = 0; rc == 0 && e < Rows(&events) && events.MoveToPos(e) == 0; ++e) {
    // A fresh copy for each event, so values the routing changes in it do not reach the next
    // event. The rowsets behind the pointers are still shared.
    VY_PROCARG ctx = base;
    const ULONG toNode = Num(&events, "ToNode"), transSeq = Num(&events, "TransSeq");
    const ULONG rlvnt = Num(&events, "RlvntDataSeq");
    // Done before the test for a target, so an event without an outgoing flow still records the
    // error code.
    if (rlvnt != 0 && (rc = wSaveErrorToErrorEvent(ulProcID, ulActSeq, rlvnt, Event_errCode)) != 0) {
      Logged(ulProcID, "wSaveErrorToErrorEvent", rc);
      break;
    }
    if (toNode == 0) {
      QZENG_TRACE(ulProcID, "There is NO outgoing sequence flow.\n");
      continue;
    }
    CEData* act = ctx.lpcEDataAct;
    CEData* trans = ctx.lpcEDataTrans;
    std::unique_ptr<VY_FLOWCTLDATA> flow = std::make_unique<VY_FLOWCTLDATA>();
    // One entry for each activity row, at least one so that data() points to a real element: 12
    // rows give 12 entries, 0 rows give 1. The vector has to outlive flow, which keeps only the
    // pointer.
    std::vector<VY_VISITACT> visits(Rows(act) > 0 ? Rows(act) : 1, VY_VISITACT{});
    flow->ulStartActSeq = toNode;
    flow->ulMaxTraverseCnt = 1;
    flow->lpVisitAct = visits.data();
    flow->ulVisitActMax = static_cast<std::uint32_t>(visits.size());
    // The transitions out of the attached activity: the event's is taken,
    // every other one dies with its path.
    std::vector<ULONG> rows;
    // Row numbers are collected first because the calls in the next loop receive the same
    // transition rowset and may move its current row.
    for (ULONG t = 0; t < Rows(trans) && trans->MoveToPos(t) == 0; ++t) {
      if (Num(trans, "FromNode") == ulActSeq) rows.push_back(t);
    }
    for (ULONG t : rows) {
      trans->MoveToPos(t);
      const bool taken = Num(trans, "TransSeq") == transSeq;
      const ULONG target = Num(trans, "ToNode"), action = Num(trans, "ActionCondSeq");
      // With transitions 5 to 6, 5 to 7 and 5 to 8 and an event owning the first, 5 to 6 becomes
      // 'C', the other two 'D', and dead marking starts at activities 7 and 8.
      if ((rc = trans->ModRecordByCurPos(0, "State", taken ? "C" : "D", "LoopCnt", "1", nullptr)) != 0) break;
      if (taken) {
        if (action != 0 && (rc = wInterpretActionCondition(&ctx, action)) != 0) {
          Logged(ulProcID, "wInterpretActionCondition", rc);
          break;
        }
      } else {
        // The dead path is walked with a copy, so ctx keeps the attached activity. Work item and
        // response are cleared, as no answer leads along this path.
        VY_PROCARG dead = ctx;
        dead.ulActSeq = target;
        dead.ulWitemSeq = 0;
        dead.ulResponse = 0;
        if ((rc = wDeadMarkActBySP(&dead)) != 0) {
          Logged(ulProcID, "wDeadMarkActBySP", rc);
          break;
        }
      }
    }
    if (rc != 0) break;
    if ((rc = wUpdateActAndTrans(act, trans)) != 0) {
      Logged(ulProcID, "wUpdateActAndTrans", rc);
      break;
    }
    // Makes the event's transition current again after the loop above; it fails when the event
    // names a transition that is not among the rows.
    if ((rc = trans->SearchRecord("TransSeq", CN2S(transSeq).GetStr(), nullptr)) != 0) {
      xERREX(__FILE__, __LINE__, ulProcID, "Cannot find a transition (%lu => %lu) ProcID = %lu, \n",
             static_cast<unsigned long>(ulActSeq), static_cast<unsigned long>(toNode),
             static_cast<unsigned long>(ulProcID));
      break;
    }
    if ((rc = FindAct(act, toNode)) != 0) {
      xERREX(__FILE__, __LINE__, ulProcID, "Cannot find the next activity\n");
      break;
    }
    // Taken now, while the target is the current row. The error handling gets this copy by
    // address, after the route may have moved or changed the rowset.
    ULONG targetInfo = Num(act, "ActInfo");
    // The interruption and the dead paths are kept whatever becomes of the
    // route into the target.
    if ((rc = wSeparateDBTrans(0, 0, 1)) != 0) {
      Logged(ulProcID, "wSeparateDBTrans", rc);
      break;
    }
    // The transition is made current once more, as the separation above may have moved the rowset
    // and the next call enters the target through it.
    trans->SearchRecord("TransSeq", CN2S(transSeq).GetStr(), nullptr);
    rc = wSetStateofNextActOne(flow.get(), &ctx, 'C', lpIsFinished);
    if (rc == 0) continue;
    // Without a separated transaction the route cannot be given up on its own, so the failure goes
    // to the caller.
    if (m_uwTransDivFlag == 0) {
      Logged(ulProcID, "wSetStateofNextActOne", rc);
      break;
    }
    // rc is reused by the calls below; the first failure is kept for the log, the error handling
    // and the result.
    const std::uint32_t failure = rc;
    EndTrans(failure, 0, 1);
    xERREX(__FILE__, __LINE__, ulProcID, "The flow of the event failed: procid = %lu, target activity = %lu, %d\n",
           static_cast<unsigned long>(ulProcID), static_cast<unsigned long>(toNode), static_cast<int>(failure));
    if (uwCmpltBy == kCmpltByErrorEvent && (targetInfo & kActInfoErrorEvent) != 0) {
      // The failure of an error event's own flow fires no further error
      // event in this request: errors cannot chase each other.
      xERREX(__FILE__, __LINE__, ulProcID,
             "Activity %lu failed in the flow of an error event: its own error event is not fired\n",
             static_cast<unsigned long>(toNode));
      // Clears one bit and keeps the rest: 0x300 becomes 0x200.
      targetInfo &= ~kActInfoErrorEvent;
    }
    // After the error handling both rowsets are read again, since in memory they still carry the
    // changes of the failed route. If any of the three steps fails, the original failure is
    // returned, not the later one.
    if (wManageProcessingErrorOnActivity(ulProcID, toNode, static_cast<int>(failure), &targetInfo, lpIsFinished) != 0 ||
        act->GetRecord(qzq::QUERY_ENG_GET_ACT_OF_PROC, GetSvrID(), procText.GetStr(), nullptr) != 0 ||
        trans->GetRecord(qzq::QUERY_ENG_GET_TRANS_OF_PROC, GetSvrID(), procText.GetStr(), nullptr) != 0) {
      rc = failure;
      break;
    }
    // The transaction was ended above, so a new one is opened for the remaining events and for the
    // caller. rc is 0 afterwards, and the loop goes on.
    if ((rc = BeginTrans(0, 0)) != 0) {
      Logged(ulProcID, "BeginTrans", rc);
      break;
    }
  }
  QZENG_TRACE(ulProcID, "wProcessEventOnTheBorder() = %d END\n", static_cast<int>(rc));
  return rc;
}
