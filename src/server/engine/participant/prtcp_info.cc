// Participant information: a member's details and whether it is absent
// now, the chain of absence designees, and the recipient lists of mails (a
// mail activity or deadline, the owners of a work item) with departments
// and user groups expanded into their users.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/eng_settings.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/participant/prtcp_util.h"
#include "server/support/qzquery_ids.h"

using namespace qzeng::participant;

namespace {

// Appends an absent member's designee (or the member itself) and, when the
// setting asks for it and the kind allows, the member's own entry after it.
// *left is set when the designee could not be read (nothing appended).
std::uint32_t AppendRecipient(CQZEng* eng, const VY_WPRTCP& own, bool keepOwnFor, PrtcpList* out, bool* left) {
  VY_WPRTCP copy = own;
  *left = false;
  if (copy.bIsAbsent == 'T') {
    const std::uint32_t rc = eng->wProcessPrtcpAbsent(&copy);
    if (rc != 0) {
      *left = true;
      return rc;
    }
  }
  std::uint32_t rc = out->Append(copy);
  if (rc == 0 && keepOwnFor && IncludeOriginalRecipientEvenIfAbsent() == 1 &&
      std::strcmp(copy.szMemberID, own.szMemberID) != 0) {
    rc = out->Append(own);
  }
  return rc;
}

}  // namespace

std::uint32_t qzeng::participant::FillMember(CQZEng* eng, const MemberColumns& cols, VY_WPRTCP* e) {
  using C = MemberColumns;
  // A column looked up before is read in place; a missing one is read by
  // name, whose failure (GetFData's code and line) ends the fill.
  auto text = [&](C::Column c, std::uint32_t* rc) {
    if (cols[c] != nullptr) {
      *rc = 0;
      return std::string(FieldText(cols[c]));
    }
    return Field(cols.Rows(), C::kNames[c], rc);
  };
  std::uint32_t rc = 0;
  const std::string name = text(C::kName, &rc);
  std::string state, absent;
  if (rc == 0) state = text(C::kState, &rc);
  if (rc == 0) absent = text(C::kIsAbsent, &rc);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, eng->GetLogProcID(), "GetFData() = %d\n", static_cast<int>(rc));
    return rc;
  }
  Copy(e->szName, sizeof e->szName, name);
  e->bState = state.empty() ? '\0' : state[0];
  e->bIsAbsent = absent.empty() ? 'F' : absent[0];
  if (e->bIsAbsent == 'T') {
    const std::string start = text(C::kAbsStart, &rc);
    const std::string end = rc == 0 ? text(C::kAbsEnd, &rc) : "";
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, eng->GetLogProcID(), "GetFData(AbsDTime) = %d\n", static_cast<int>(rc));
      return rc;
    }
    const char* now = eng->GetSvrTime();
    if (strcasecmp(now, start.c_str()) < 0 || strcasecmp(end.c_str(), now) < 0) e->bIsAbsent = 'F';
  }
  struct Target {
    C::Column column;
    char* field;
    std::size_t size;
  } const targets[] = {
      {C::kLoginID, e->szLoginID, sizeof e->szLoginID},
      {C::kDeptName, e->szDeptName, sizeof e->szDeptName},
      {C::kEmail, e->szEmail, sizeof e->szEmail},
      {C::kJobTitleName, e->szJobTitleName, sizeof e->szJobTitleName},
      {C::kAbsSurrogater, e->szAbsSurrogater, sizeof e->szAbsSurrogater},
      {C::kCarrier, e->szCarrier, sizeof e->szCarrier},
      {C::kReminderDelivery, e->szReminderDelivery, sizeof e->szReminderDelivery},
      {C::kCell, e->szCell, sizeof e->szCell},
  };
  for (const Target& t : targets) t.field[0] = '\0';
  if (e->bType == 'U') {
    for (const Target& t : targets) {
      const std::string value = text(t.column, &rc);
      if (rc != 0) {
        xERREX(__FILE__, __LINE__, eng->GetLogProcID(), "GetFData(%s) = %d\n", C::kNames[t.column],
               static_cast<int>(rc));
        return rc;
      }
      Copy(t.field, t.size, value);
    }
  }
  return 0;
}

std::uint32_t CQZEng::wGetPrtcpInfo(CEData* lpcEDataSMember, VY_WPRTCP* lpWPrtcp) {
  CEData member(this, "Member");
  CEData* row = lpcEDataSMember;
  if (row == nullptr) {
    const std::uint32_t rc = member.GetRecord(qzq::QUERY_ENG_GET_MEMBER, lpWPrtcp->szMemberID, nullptr);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "GetRecord(QUERY_ENG_GET_MEMBER) = %d\n", static_cast<int>(rc));
      return rc;
    }
    if (Rows(&member) == 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "%d = %s\n", QZ_ERROR_INVALID_PRTCP, "QZ_ERROR_INVALID_PRTCP");
      xERREX(__FILE__, __LINE__, GetLogProcID(), "GetRecord(QUERY_ENG_GET_MEMBER, '%s') found no member\n",
             lpWPrtcp->szMemberID);
      return QZ_ERROR_INVALID_PRTCP;
    }
    member.MoveToPos(0);
    row = &member;
  }
  return FillMember(this, MemberColumns(row), lpWPrtcp);
}

std::uint32_t CQZEng::wGetPrtcpInfo(VY_WPRTCP* lpWPrtcp) {
  if (lpWPrtcp == nullptr) return QZ_INVALID_VALUE;
  CEData member(this, "Member");
  std::uint32_t rc = member.GetRecord(qzq::QUERY_ENG_GET_MEMBER, lpWPrtcp->szMemberID, nullptr);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "GetRecord(QUERY_ENG_GET_MEMBER) = %d\n", static_cast<int>(rc));
    return rc;
  }
  if (Rows(&member) == 0) {
    if (std::strcmp(lpWPrtcp->szMemberID, kSystemMemberID) == 0) return 0;
    xERREX(__FILE__, __LINE__, GetLogProcID(), "unknown member [%s]: %d\n", lpWPrtcp->szMemberID,
           QZ_ERROR_INVALID_PRTCP);
    return QZ_ERROR_INVALID_PRTCP;
  }
  member.MoveToPos(0);
  if (lpWPrtcp->bType == '\0') {
    const std::string type = Field(&member, "Type");
    lpWPrtcp->bType = type.empty() ? 'U' : type[0];
  }
  return wGetPrtcpInfo(&member, lpWPrtcp);
}

std::uint32_t CQZEng::wProcessPrtcpAbsent(VY_WPRTCP* lphsWPrtcp) {
  std::vector<std::string> chain;
  while (lphsWPrtcp->bIsAbsent == 'T' && lphsWPrtcp->szAbsSurrogater[0] != '\0') {
    const std::string designee(lphsWPrtcp->szAbsSurrogater, strnlen(lphsWPrtcp->szAbsSurrogater, 10));
    bool seen = false;
    for (const std::string& c : chain) seen = seen || c == designee;
    if (seen) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "The recurrence of surrogator(%s) is deteted \n", designee.c_str());
      break;
    }
    chain.push_back(designee);
    const char kind = lphsWPrtcp->bKind;
    *lphsWPrtcp = Entry('U', designee);
    lphsWPrtcp->bKind = kind;
    const std::uint32_t rc = wGetPrtcpInfo(nullptr, lphsWPrtcp);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "wGetPrtcpInfo() = %d\n", static_cast<int>(rc));
      return rc;
    }
  }
  return 0;
}

std::uint32_t CQZEng::uGetOverdueNotificationMode(UWORD* lpuwMode) { return uGetOverdueNotificationToGroup(lpuwMode); }

std::uint32_t CQZEng::wGetPrtcpEmailListProc(int bGetIndividuals, VY_WPRTCP* lpWPrtcp, ULONG ulWPrtcpCnt,
                                             VY_WPRTCP** lppWPrtcp, ULONG* lpWPrtcpCnt) {
  if (ulWPrtcpCnt == 0 || lpWPrtcp == nullptr) return 0;
  QZENG_TRACE(GetLogProcID(), "wGetPrtcpEmailListProc() START\n");
  UWORD mode = 0;
  uGetOverdueNotificationMode(&mode);
  PrtcpList out;
  std::uint32_t rc = 0;
  for (ULONG i = 0; i < ulWPrtcpCnt && rc == 0; ++i) {
    const VY_WPRTCP& in = lpWPrtcp[i];
    if (in.bType == 'U' || in.bType == 'V') {
      const bool keepOwn = in.bKind == 'T' || in.bKind == 'C' || (in.bKind == 'P' && bGetIndividuals);
      bool left = false;
      const std::uint32_t r = AppendRecipient(this, in, keepOwn, &out, &left);
      if (left) {
        xERREX(__FILE__, __LINE__, GetLogProcID(), "wProcessPrtcpAbsent() = %d\n", static_cast<int>(r));
        xERREX(__FILE__, __LINE__, GetLogProcID(),
               "If the error occurs while the server finds out the email address of user, the server will ignore "
               "it.\n");
      } else {
        rc = r;
      }
    } else if (in.bType == 'D' || (in.bType == 'G' && (bGetIndividuals || mode == 1))) {
      CEData users(this, "Member");
      rc = in.bType == 'D' ? users.GetRecord(qzq::QUERY_ENG_MEMBER_OF_DEPT, in.szMemberID, nullptr)
                           : users.GetRecord(qzq::QUERY_ENG_MEMBER_PEER_USRGRP, in.szMemberID, in.szMemberID, nullptr);
      if (rc != 0) {
        xERREX(__FILE__, __LINE__, GetLogProcID(), "GetRecord() = %d\n", static_cast<int>(rc));
        break;
      }
      if (Rows(&users) == 0) {
        xERREX(__FILE__, __LINE__, GetLogProcID(), "There is no member in Dept. [%s][%s]\n", in.szName, in.szMemberID);
        continue;
      }
      for (ULONG j = 0; j < Rows(&users) && rc == 0; ++j) {
        users.MoveToPos(j);
        VY_WPRTCP own = Entry('U', Field(&users, "MemberID"));
        own.bKind = in.bKind;
        if ((rc = wGetPrtcpInfo(&users, &own)) != 0) break;
        bool left = false;
        const std::uint32_t r = AppendRecipient(this, own, in.bKind == 'T' || in.bKind == 'C', &out, &left);
        if (left) {
          xERREX(__FILE__, __LINE__, GetLogProcID(), "wGetPrtcpInfo() error\n");
          xERREX(__FILE__, __LINE__, GetLogProcID(),
                 "If the error occurs while the server finds out the email address of user, the server will ignore "
                 "it.\n");
        } else {
          rc = r;
        }
      }
    }
  }
  // Entries appended before a failure stay in the caller's list.
  if (out.Count() != 0) {
    void* array = *lppWPrtcp;
    const std::uint32_t r = qxPtrCombine(sizeof(VY_WPRTCP), &array, lpWPrtcpCnt, out.Data(), out.Count());
    *lppWPrtcp = static_cast<VY_WPRTCP*>(array);
    if (rc == 0) rc = r;
  }
  QZENG_TRACE(GetLogProcID(), "wGetPrtcpEmailListProc() = %d END\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZEng::wGetPrtcpEmailList(ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq, int bGetIndividuals,
                                         CEData* lpcEDataProc, VY_WPRTCP** lppWPrtcp, ULONG* lpWPrtcpCnt) {
  QZENG_TRACE(GetLogProcID(), "wGetPrtcpEmailList() START\n");
  CEData rows(this, "Prtcp");
  std::uint32_t rc =
      rows.GetRecord(qzq::QUERY_ENG_GET_MAIL_PRTCP, GetSvrID(), Dec(ulProcID).c_str(), Dec(ulActSeq).c_str(), nullptr);
  if (rc != 0) xERREX(__FILE__, __LINE__, ulProcID, "GetRecord(QUERY_ENG_GET_MAIL_PRTCP) = %d\n", static_cast<int>(rc));
  PrtcpList work;
  for (ULONG i = 0; rc == 0 && i < Rows(&rows); ++i) {
    rows.MoveToPos(i);
    PrtcpList one;
    rc = wGetPrtcpList(ulProcID, ulActSeq, ulWitemSeq, lpcEDataProc, &rows, 1, one.Out(), one.CountOut());
    if (rc == QZ_ERROR_IGNORE_ERROR_CODE) {
      rc = 0;
      continue;
    }
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, ulProcID, "wGetPrtcpList() = %d\n", static_cast<int>(rc));
      break;
    }
    const std::string kind = Field(&rows, "Kind", &rc);
    if (rc != 0) break;
    for (ULONG j = 0; j < one.Count(); ++j) one[j].bKind = kind.empty() ? '\0' : kind[0];
    rc = work.Append(one.Data(), one.Count());
  }
  if (rc == 0) rc = wGetPrtcpEmailListProc(bGetIndividuals, work.Data(), work.Count(), lppWPrtcp, lpWPrtcpCnt);
  QZENG_TRACE(GetLogProcID(), "wGetPrtcpEmailList() = %d END\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZEng::wGetPrtcpEmailListFromWitem(ULONG ulProcID, ULONG ulActSeq, ULONG, int bGetIndividuals,
                                                  CEData*, CEData* lpcEDataWitem, VY_WPRTCP** lppWPrtcp,
                                                  ULONG* lpWPrtcpCnt) {
  QZENG_TRACE(GetLogProcID(), "wGetPrtcpEmailListFromWitem() START\n");
  std::uint32_t rc = 0;
  const std::string prtcp = Field(lpcEDataWitem, "Prtcp", &rc);
  const std::string type = rc == 0 ? Field(lpcEDataWitem, "PrtcpType", &rc) : "";
  PrtcpList work;
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "lpcEDataWitem->GetFData() = %d\n", static_cast<int>(rc));
  } else {
    rc = wGetPrtcpByBaseType(ulProcID, ulActSeq, prtcp.c_str(), type.empty() ? 'U' : type[0], 'O', work.Out(),
                             work.CountOut());
    if (rc != 0) xERREX(__FILE__, __LINE__, ulProcID, "wGetPrtcpByBaseType() = %d\n", static_cast<int>(rc));
  }
  if (rc == 0) {
    for (ULONG i = 0; i < work.Count(); ++i) work[i].bKind = 'P';
    rc = wGetPrtcpEmailListProc(bGetIndividuals, work.Data(), work.Count(), lppWPrtcp, lpWPrtcpCnt);
  }
  QZENG_TRACE(GetLogProcID(), "wGetPrtcpEmailListFromWitem() = %d END\n", static_cast<int>(rc));
  return rc;
}
