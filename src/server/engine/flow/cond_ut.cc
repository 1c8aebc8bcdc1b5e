// Conditions of a routing step: a condition row evaluated to a truth value
// (transition, post, merge and loop conditions), an activity's post
// condition, and the branches of a complex gateway's split condition.
// Expressions are evaluated by the condition language (cscond.h); script
// conditions go to the script service (script_cond.cc).
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/engine/flow/cscond.h"
#include "server/engine/flow/flow_settings.h"
#include "server/engine/flow/flow_util.h"
#include "server/support/qzquery_ids.h"

using namespace qzeng::flow;

namespace {

using qzeng::Logged;
using qzeng::Named;

// The Cond row of the condition into cond: 0, 4325 without one, or the
// code of the read.
std::uint32_t LoadCond(CQZEng* eng, ULONG procID, ULONG condSeq, CEData* cond) {
  // GetRecord fills the caller's CEData in place, and a successful return leaves it on row 0,
  // which the callers' Ch and Expression reads depend on.
  std::uint32_t rc = cond->GetRecord(qzq::QUERY_ENG_GET_COND, eng->GetSvrID(), CN2S(procID).GetStr(),
                                     CN2S(condSeq).GetStr(), nullptr);
  if (rc != 0) return Logged(procID, "GetRecord", rc);
  // A read that succeeds but finds no row is an error of its own, kept apart from a failed read,
  // whose code is passed on as it came.
  if (Rows(cond) == 0 || cond->MoveToPos(0) != 0) {
    xERREX(__FILE__, __LINE__, procID, "CondSeq => [%lu]\n", static_cast<unsigned long>(condSeq));
    return Named(procID, QZ_ERROR_INVLAID_CONDSEQ);
  }
  return 0;
}

// The expression of the condition row (at most 2000 characters).
std::string Expression(CEData* cond) {
  char* value = nullptr;
  // A failed field read yields an empty string and no error code, so the caller goes on to
  // evaluate an empty expression.
  if (cond->GetFData("Expr", &value) != 0) return "";
  std::string out = value != nullptr ? value : "";
  // The buffer is released only after its text has been copied into out.
  VyFree(value);
  if (out.size() > kCondExprMax) out.resize(kCondExprMax);
  return out;
}

}  // namespace

// Picks the evaluator by the row's Type: S runs the expression here, J hands the condition to the
// script call, and another type leaves the result true with code 0. lpIsTrue may be null when only
// the return code matters.
std::uint32_t CQZEng::wInterpretCondition(UWORD uwCondAtt, ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq,
                                          ULONG ulResponse, ULONG ulCondSeq, UWORD* lpIsTrue) {
  QZENG_TRACE(ulProcID, "wInterpretCondition() START\n");
  (void)uwCondAtt;  // the caller's kind does not change the evaluation
  UWORD isTrue = 1;
  // The result is preset to true before anything can fail. After a failed load or a failed S
  // evaluation it still reads 1, so callers must check the return code before using it.
  if (lpIsTrue != nullptr) *lpIsTrue = 1;
  CEData cond(this, "Cond");
  std::uint32_t rc = LoadCond(this, ulProcID, ulCondSeq, &cond);
  if (rc == 0) {
    const char type = Ch(&cond, "Type");
    if (type == 'S') {
      const std::string expr = Expression(&cond);
      CSCond eval(expr.c_str(), this, ulProcID, ulActSeq, ulResponse);
      if ((rc = eval.Evaluation(&isTrue)) != 0) {
        Logged(ulProcID, "Evaluation", rc);
      } else if (lpIsTrue != nullptr) {
        *lpIsTrue = isTrue;
      }
    } else if (type == 'J') {
      // The script call receives lpIsTrue itself and a null branch list; the split condition below
      // calls it the other way round.
      if ((rc = wRunScriptCondition(ulProcID, ulActSeq, ulWitemSeq, ulCondSeq, lpIsTrue, nullptr)) != 0) {
        Logged(ulProcID, "wRunScriptCondition", rc);
      }
    }
  }
  if (rc == 0) {
    QZENG_TRACE(ulProcID, "%s", lpIsTrue != nullptr && *lpIsTrue == 0 ? "Script Result is FALSE\n"
                                                                       : "Script Result is TRUE\n");
  }
  QZENG_TRACE(ulProcID, "wInterpretCondition() = %d END\n", static_cast<int>(rc));
  return rc;
}

// Looks up the activity's PostCondSeq and passes that condition to wInterpretCondition. When it is
// 0 the method returns 0 without writing lpIsTrue, so the caller must set a default beforehand.
std::uint32_t CQZEng::wInterpretActCond(UWORD uwCondKind, ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq,
                                        ULONG ulResponse, UWORD* lpIsTrue) {
  QZENG_TRACE(ulProcID, "wInterpretActCond() START\n");
  CEData act(this, "Act");
  std::uint32_t rc = act.GetRecord(qzq::QUERY_ENG_GET_ACT, GetSvrID(), CN2S(ulProcID).GetStr(),
                                   CN2S(ulActSeq).GetStr(), nullptr);
  if (rc != 0) {
    Logged(ulProcID, "GetRecord", rc);
  } else if (Rows(&act) == 0 || act.MoveToPos(0) != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "ulActSeq => [%lu]\n", static_cast<unsigned long>(ulActSeq));
    rc = Named(ulProcID, QZ_ERROR_INVALID_ACTSEQ);
  } else if (const ULONG post = Num(&act, "PostCondSeq"); post != 0) {
    rc = Logged(ulProcID, "wInterpretCondition",
                wInterpretCondition(uwCondKind, ulProcID, ulActSeq, ulWitemSeq, ulResponse, post, lpIsTrue));
  }
  QZENG_TRACE(ulProcID, "wInterpretActCond() = %d END\n", static_cast<int>(rc));
  return rc;
}

// Fills lpConds with one list of sequence numbers per branch group that applies. An S row is
// parsed by wGetComplexConds, a J row lets the script fill the list, and a B row is refused as not
// supported.
std::uint32_t CQZEng::wGetNewTransitionStateFromComplexCond(VY_PROCARG* lpProcArg, ULONG ulSplitCondSeq,
                                                            std::vector<std::vector<ULONG>>* lpConds) {
  if (lpProcArg == nullptr || lpConds == nullptr) return QZ_ERROR_INVALID_PARAM;
  const ULONG procID = lpProcArg->ulProcID;
  QZENG_TRACE(procID, "wGetNewTransitionStateFromComplexCond() START\n");
  // Cleared here because wGetComplexConds only appends; groups from an earlier call would
  // otherwise remain.
  lpConds->clear();
  CEData cond(this, "Cond");
  std::uint32_t rc = LoadCond(this, procID, ulSplitCondSeq, &cond);
  if (rc == 0) {
    switch (Ch(&cond, "Type")) {
      case 'S': {
        const std::string expr = Expression(&cond);
        rc = Logged(procID, "wGetComplexConds", wGetComplexConds(lpProcArg, expr.c_str(), lpConds));
        break;
      }
      case 'J':
        rc = Logged(procID, "wRunScriptCondition",
                    wRunScriptCondition(procID, lpProcArg->ulActSeq, lpProcArg->ulWitemSeq, ulSplitCondSeq, nullptr,
                                        lpConds));
        break;
      case 'B':
        rc = Named(procID, QZ_ERROR_NOT_SUPPORTED);
        break;
      // Another type is no error: the call returns 0 with an empty list.
      default:
        break;
    }
  }
  QZENG_TRACE(procID, "wGetNewTransitionStateFromComplexCond() = %d END\n", static_cast<int>(rc));
  return rc;
}

// Scans the text once for pairs of top-level groups, a condition followed by its list, and appends
// the list of each pair whose condition is true. Several pairs can match, and they are kept in
// text order. If a later pair fails, lists already appended stay in lpConds, so the result counts
// only when the code is 0.
std::uint32_t CQZEng::wGetComplexConds(VY_PROCARG* lpProcArg, const char* lpszExpr,
                                       std::vector<std::vector<ULONG>>* lpConds) {
  if (lpProcArg == nullptr || lpConds == nullptr) return QZ_ERROR_INVALID_PARAM;
  const ULONG procID = lpProcArg->ulProcID;
  QZENG_TRACE(procID, "wGetComplexConds() START\n");
  // A null expression is treated as empty: no groups and code 0.
  const char* text = lpszExpr != nullptr ? lpszExpr : "";
  const std::size_t len = std::strlen(text);
  std::uint32_t rc = 0;
  int depth = 0;
  int group = 0;          // 1 while in (or after) the condition group, 2 in the list group
  std::size_t start = 0;  // the "(" of the current group
  std::string condition;
  for (std::size_t i = 0; i < len && rc == 0; ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '(') {
      // Only a parenthesis opened at depth 0 starts a group; nested ones just change the depth. In
      // "((A)(B))(L)" the condition is "((A)(B))" and the list is "L".
      if (depth++ == 0) {
        start = i;
        group = group == 1 ? 2 : 1;
      }
    } else if (c == ')' && depth > 0 && --depth == 0) {
      if (group == 1) {
        // The condition keeps its outer parentheses while the list drops them. For "(A)(L)", start
        // 0 and i 2 give the 3 characters "(A)"; then start 3 and i 5 give the 1 character "L".
        condition.assign(text + start, std::min<std::size_t>(i - start + 1, kCondExprMax));
      } else {
        if (condition.empty()) {
          rc = Named(procID, QZ_ERROR_NOT_FACT);
          break;
        }
        UWORD isTrue = 0;
        CSCond eval(condition.c_str(), this, procID, lpProcArg->ulActSeq, lpProcArg->ulResponse);
        if ((rc = eval.Evaluation(&isTrue)) != 0) {
          Logged(procID, "Evaluation", rc);
          break;
        }
        // The list of a false condition is never parsed, so an error in it goes unreported.
        if (isTrue != 0) {
          const std::string list(text + start + 1, std::min<std::size_t>(i - start - 1, kCondExprMax));
          ULONG* seqs = nullptr;
          ULONG count = 0;
          rc = wGetTransSeqs(list.c_str(), &seqs, &count);
          // The numbers are copied into the vector before the array is freed, and the free comes
          // before the rc test so that both outcomes release it.
          if (rc == 0) lpConds->emplace_back(seqs, seqs + count);
          VyFree(seqs);
          if (rc != 0) {
            Logged(procID, "wGetTransSeqs", rc);
            break;
          }
        }
        condition.clear();
        // Ends the pair, so the next top-level parenthesis opens a condition again.
        group = 0;
      }
    }
  }
  // A group still open at the end of the text is an invalid expression. The rc test keeps an
  // earlier error from being replaced, since leaving the loop early can also leave depth above 0.
  if (rc == 0 && depth != 0) rc = Named(procID, QZ_ERROR_INVALID_EXPRESSION);
  QZENG_TRACE(procID, "wGetComplexConds() = %d END\n", static_cast<int>(rc));
  return rc;
}
