// Participant rules: a rule expression names a subject (the initiator, the
// performer of an earlier activity, a user, a department, a role's member,
// a user group or the member a variable holds) and a rule (the subject
// itself, an earlier activity's participants, the owners of its open work
// items, managers, peers, department members). The manager lookups go
// through sp_get_mymanager and sp_get_mymanager_ugh (docs/organisation.md).
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_command.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/participant/prtcp_util.h"
#include "server/support/qzquery_ids.h"

using namespace qzeng::participant;

namespace {

// Ten characters of the expression at pos ("" past its end), trailing
// blanks removed.
std::string TenAt(const std::string& expr, std::size_t pos) {
  // A position past the end gives an empty string, where substr could throw, so a parameter
  // missing from a short expression reads as empty.
  if (pos >= expr.size()) return "";
  std::string s = expr.substr(pos, 10);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Compares whole strings without regard to case, so CR_Peer does not match the start of
// CR_PeerWithEqualRole.
bool SameWord(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// The text from pos to the end, trailing blanks removed.
std::string RestAt(const std::string& expr, std::size_t pos) {
  // The text runs to the end, so anything but blanks after a rule name makes the comparison with
  // that name fail. A position past the end gives an empty string, which equals no rule name.
  std::string s = pos < expr.size() ? expr.substr(pos) : "";
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The member-query rules: name, parameter count, the statement for a user
// subject and for any other subject, and whether the user-group parameter
// is the calendar member of each result.
enum class Arg { kSubject, kJobTitle, kRole, kGroup };
// params is the number of 12-character parameter slots that stand before the rule name in the
// expression. args lists the values in the order the statement takes them, which can differ from
// their order in the expression. argCount includes the subject, so in each row it is params + 1.
struct MemberRule {
  const char* name;
  int params;
  const QZQueryID* userQuery;
  const QZQueryID* unitQuery;
  Arg args[3];
  int argCount;
  bool groupCalendar;
};

// wResolvePrtcpRule searches this table by name, at the offset that params gives. args serves both
// statements of a row, so both must take the same values in the same order. groupCalendar is true
// just in the rows that take kGroup; for the others the group string stays empty.
const MemberRule kMemberRules[] = {
    {"CR_Peer", 0, &qzq::QUERY_ENG_MEMBER_PEER, &qzq::QUERY_ENG_MEMBER_PEER, {Arg::kSubject}, 1, false},
    {"CR_PeerWithEqualJobTitle", 1, &qzq::QUERY_ENG_MEMBER_PEER_JOBTITLE, &qzq::QUERY_ENG_MEMBER_PEER_JOBTITLE,
     {Arg::kSubject, Arg::kJobTitle}, 2, false},
    {"CR_PeerWithEqualRole", 1, &qzq::QUERY_ENG_MEMBER_PEER_ROLE, &qzq::QUERY_ENG_MEMBER_PEER_ROLE,
     {Arg::kSubject, Arg::kRole}, 2, false},
    {"CR_PeerWithEqualUsrGrp", 1, &qzq::QUERY_ENG_MEMBER_PEER_USRGRP, &qzq::QUERY_ENG_MEMBER_PEER_USRGRP,
     {Arg::kGroup, Arg::kSubject}, 2, true},
    {"CR_PeerWithEqualJobTitleAndRole", 2, &qzq::QUERY_ENG_MEMBER_PEER_JOBTITLE_ROLE,
     &qzq::QUERY_ENG_MEMBER_PEER_JOBTITLE_ROLE, {Arg::kSubject, Arg::kJobTitle, Arg::kRole}, 3, false},
    {"CR_PeerWithEqualJobTitleAndUsrGrp", 2, &qzq::QUERY_ENG_MEMBER_PEER_USRGRP_JOBTITLE,
     &qzq::QUERY_ENG_MEMBER_PEER_USRGRP_JOBTITLE, {Arg::kGroup, Arg::kSubject, Arg::kJobTitle}, 3, true},
    {"CR_DeptMember", 0, &qzq::QUERY_ENG_MEMBER_DEPT_OF_USER, &qzq::QUERY_ENG_MEMBER_DEPT_OF_UNIT, {Arg::kSubject},
     1, false},
    {"CR_DeptMemberWithEqualJobTitle", 1, &qzq::QUERY_ENG_MEMBER_DEPT_OF_USER_JOBTITLE,
     &qzq::QUERY_ENG_MEMBER_DEPT_OF_UNIT_JOBTITLE, {Arg::kSubject, Arg::kJobTitle}, 2, false},
    {"CR_DeptMemberWithEqualRole", 1, &qzq::QUERY_ENG_MEMBER_DEPT_OF_USER_ROLE,
     &qzq::QUERY_ENG_MEMBER_DEPT_OF_UNIT_ROLE, {Arg::kSubject, Arg::kRole}, 2, false},
    {"CR_DeptMemberWithEqualJobTitleAndRole", 2, &qzq::QUERY_ENG_MEMBER_DEPT_OF_USER_JOBTITLE_ROLE,
     &qzq::QUERY_ENG_MEMBER_DEPT_OF_UNIT_JOBTITLE_ROLE, {Arg::kSubject, Arg::kJobTitle, Arg::kRole}, 3, false},
};

// Runs a member statement with up to three values.
std::uint32_t MemberRows(CEData* rows, const QZQueryID& q, const std::string* v, int n) {
  // The closing nullptr ends the variable argument list, so each count needs its own call. The
  // default branch reads v[0] to v[2].
  switch (n) {
    case 1: return rows->GetRecord(q, v[0].c_str(), nullptr);
    case 2: return rows->GetRecord(q, v[0].c_str(), v[1].c_str(), nullptr);
    default: return rows->GetRecord(q, v[0].c_str(), v[1].c_str(), v[2].c_str(), nullptr);
  }
}

// The owners of the open work items of activity szActSeq ("CR_ExcptSelf"),
// user groups expanded into their users (absent ones by their designees)
// in "everyone" mode.
std::uint32_t CurrentOwners(CQZEng* eng, ULONG ulProcID, const std::string& actSeq, PrtcpList* out) {
  // The owners and their member rows in one statement, not one member read
  // per work item.
  CEData rows(eng, "Witem");
  std::uint32_t rc = rows.GetRecord(qzq::QUERY_ENG_WITEM_PRTCP_MEMBER_BY_ACT, eng->GetSvrID(), Dec(ulProcID).c_str(),
                                    actSeq.c_str(), nullptr);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "GetRecord(QUERY_ENG_WITEM_PRTCP_MEMBER_BY_ACT) = %d\n",
           static_cast<int>(rc));
    return rc;
  }
  const ULONG n = Rows(&rows);
  // No open work item gives the ignore code, which wGetAllPrtcpListofAct treats as a row that adds
  // nobody and not as a failure.
  if (n == 0) {
    QZENG_TRACE(ulProcID, "There are not participant.[%d][%s]\n", static_cast<int>(ulProcID), actSeq.c_str());
    return QZ_ERROR_IGNORE_ERROR_CODE;
  }
  for (ULONG i = 0; i < n && rc == 0; ++i) {
    rows.MoveToPos(i);
    const std::string type = Field(&rows, "PrtcpType");
    // A row without a type counts as a user.
    VY_WPRTCP e = Entry(type.empty() ? 'U' : type[0], Field(&rows, "Prtcp"));
    if ((rc = JoinedMemberInfo(eng, &rows, &e)) == 0) rc = out->Append(e);
  }
  if (rc != 0) return rc;
  // Group owners stay in the list as entries in either case; mode 1 adds their users behind them.
  UWORD everyone = 0;
  eng->uGetOverdueNotificationMode(&everyone);
  if (everyone != 1) return 0;
  // The count is taken before users are appended, so the loop visits the owners and not the
  // entries it adds itself.
  const ULONG owners = out->Count();
  for (ULONG i = 0; i < owners && rc == 0; ++i) {
    if ((*out)[i].bType != 'G') continue;
    const std::string group = (*out)[i].szMemberID;
    CEData users(eng, "Member");
    // The statement takes the group and then the subject, as in the CR_PeerWithEqualUsrGrp row of
    // the table; here the group fills both places.
    rc = users.GetRecord(qzq::QUERY_ENG_MEMBER_PEER_USRGRP, group.c_str(), group.c_str(), nullptr);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, ulProcID, "GetRecord(QUERY_ENG_MEMBER_PEER_USRGRP,'%s','%s') = %d\n", group.c_str(),
             group.c_str(), static_cast<int>(rc));
      xERREX(__FILE__, __LINE__, ulProcID, "Error %d on excpt.procid=%d AND excpt.actseq(excptseq)=%s\n",
             static_cast<int>(rc), static_cast<int>(ulProcID), actSeq.c_str());
      xERREX(__FILE__, __LINE__, ulProcID,
             "This code executes only with server.ini [System] OVERDUE_NOTIFICATION_TO_GROUP=everyone. Try it without "
             "this setting again.\n");
      return rc;
    }
    const ULONG m = Rows(&users);
    for (ULONG j = 0; j < m && rc == 0; ++j) {
      users.MoveToPos(j);
      VY_WPRTCP e = Entry('U', Field(&users, "MemberID"));
      // The break ends the inner loop and the non-zero rc then ends the outer one, so a failure
      // here fails the whole call.
      if ((rc = eng->wGetPrtcpInfo(&users, &e)) != 0) break;
      // A member whose designee cannot be read is left out.
      if (e.bIsAbsent == 'T' && eng->wProcessPrtcpAbsent(&e) != 0) continue;
      rc = out->Append(e);
    }
  }
  return rc;
}

}  // namespace

namespace qzeng::participant {

// Resolves one participant row of type 'L'. The Prtcp column holds the subject word, and Expr
// holds its parameter and the rule. The word is turned into a subject of at most ten characters
// and a type letter, and wResolvePrtcpRule then applies the rule part that starts at offset skip.
// The ignore code means that the row yields nobody, for example when the activity has no completed
// work item.
std::uint32_t ResolveRuleRow(CQZEng* eng, ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq, CEData* lpcEDataProc,
                             CEData* lpcEDataPrtcp, UWORD uwForMail, PrtcpList* out) {
  std::uint32_t rc = 0;
  std::string expr = Field(lpcEDataPrtcp, "Expr", &rc);
  if (rc == 0) {
    std::string word = Field(lpcEDataPrtcp, "Prtcp", &rc);
    // Read only after Prtcp succeeded, because Field overwrites rc and would hide the first error.
    std::string ugh = rc == 0 ? Field(lpcEDataPrtcp, "UsrGrpHID", &rc) : "";
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, ulProcID, "lpcEDataPrtcp->GetFData() = %d\n", static_cast<int>(rc));
      return rc;
    }
    if (expr.size() > 100) expr.resize(100);
    // The subject's parameter fills the first 12 characters: one that is not read, ten of value at
    // 1 to 10, and one more that is not read. The rule part therefore starts at 12. $$Starter has
    // no parameter and sets skip to 0.
    ULONG skip = 12;
    bool applyRule = true;
    char subject[11] = "";
    char type = '\0';
    const std::string param = TenAt(expr, 1);
    if (SameWord(word, "$$Starter")) {
      CEData* proc = lpcEDataProc;
      // Only the local pointer is replaced; the calls further down still get lpcEDataProc as the
      // caller gave it, null included.
      if (proc == nullptr && (rc = eng->wGetProcRS(ulProcID, &proc)) != 0) {
        xERREX(__FILE__, __LINE__, ulProcID, "wGetProcRS() = %d\n", static_cast<int>(rc));
        return rc;
      }
      const std::string creator = Field(proc, "Creator", &rc);
      if (rc != 0) {
        xERREX(__FILE__, __LINE__, ulProcID, "lpcEDataProc->GetFData(Creator) = %d\n", static_cast<int>(rc));
        return rc;
      }
      Copy(subject, sizeof subject, creator);
      type = 'U';
      skip = 0;
      // When the creator is the system member, the participants of activity 1 take the initiator's
      // place and the rule in the expression is not applied.
      if (creator.compare(0, 10, kSystemMemberID) == 0) {
        applyRule = false;
        // Activity 1 cannot fall back on its own participants, since that would lead back to this
        // row, so it ends with an error.
        if (ulActSeq == 1) {
          xERREX(__FILE__, __LINE__, ulProcID, "Can't create Prtcp with system user.\n");
          xERREX(__FILE__, __LINE__, ulProcID, "Responsible Prtcp = 'Initiator' && Initiator = 'System User'\n");
          return QZ_ERROR_INVALID_PRTCP;
        }
        rc = eng->wGetAllPrtcpListofAct(ulProcID, 1, lpcEDataProc, uwForMail, out->Out(), out->CountOut());
        if (rc != 0) xERREX(__FILE__, __LINE__, ulProcID, "wGetAllPrtcpListofAct() = %d\n", static_cast<int>(rc));
        return rc;
      }
    } else if (SameWord(word, "$$Act")) {
      const ULONG actSeq = std::strtoul(param.c_str(), nullptr, 10);
      // With a work item number the subject is that item's participant, and no completed item is
      // needed. wGetAllPrtcpListofAct and wGetPrtcpOne pass 0 and so reach the other branch.
      if (ulWitemSeq != 0) {
        CEData witem(eng, "Witem");
        witem.SetCheckReservedWord();
        rc = witem.GetRecord(qzq::QUERYID_GET_WITEM_BYID, eng->GetSvrID(), Dec(ulProcID).c_str(),
                             Dec(ulWitemSeq).c_str(), nullptr);
        if (rc != 0) {
          xERREX(__FILE__, __LINE__, ulProcID, "GetRecord(QUERYID_GET_WITEM_BYID) = %d\n", static_cast<int>(rc));
          return rc;
        }
        if (Rows(&witem) == 0) {
          QZENG_TRACE(ulProcID,
                      "There are no workitem participant for this record procid [%d], witemSeq [%d]. And this record "
                      "is required for sending email.\n",
                      static_cast<int>(ulProcID), static_cast<int>(ulWitemSeq));
          return QZ_ERROR_IGNORE_ERROR_CODE;
        }
        witem.MoveToPos(0);
        Copy(subject, sizeof subject, Field(&witem, "Prtcp"));
        type = 'U';
        // For an expression of 12 characters or more, the subject part is kept and the rule
        // replaced, so wResolvePrtcpRule finds CR_Simple at offset 12 and returns the participant
        // itself, whatever rule the row names.
        expr = expr.substr(0, skip < expr.size() ? skip : expr.size()) + "CR_Simple";
      } else {
        const std::string rule = RestAt(expr, skip);
        // These two rules work on an activity and not on a member, so the number travels as text
        // in subject: activity 7 becomes "7" with type 'L', and wResolvePrtcpRule turns it back
        // into a number.
        if (SameWord(rule, "CR_Recursive") || SameWord(rule, "CR_ExcptSelf")) {
          Copy(subject, sizeof subject, Dec(actSeq));
          type = 'L';
        } else {
          CEData done(eng, "Witem");
          rc = done.GetRecord(qzq::QUERY_ENG_GET_CMPLT_WITEM_OF_ACT, eng->GetSvrID(), Dec(ulProcID).c_str(),
                              Dec(actSeq).c_str(), nullptr);
          if (rc != 0) {
            xERREX(__FILE__, __LINE__, ulProcID, "GetRecord(QUERY_ENG_GET_CMPLT_WITEM_OF_ACT) = %d\n",
                   static_cast<int>(rc));
            return rc;
          }
          if (Rows(&done) == 0) {
            QZENG_TRACE(ulProcID, "There are not completed workitem in activity[%s]\n", param.c_str());
            return QZ_ERROR_IGNORE_ERROR_CODE;
          }
          // Only the first row counts, so the order in which the statement returns the completed
          // items decides whose rule result is used.
          done.MoveToPos(0);
          Copy(subject, sizeof subject, Field(&done, "CmpltUsr"));
          type = 'U';
        }
      }
    } else if (SameWord(word, "$$User") || SameWord(word, "$$Dept") || SameWord(word, "$$UsrGrp")) {
      Copy(subject, sizeof subject, param);
      // Nothing is looked up at this point: the ID is taken as it stands and the word alone sets
      // its type.
      type = SameWord(word, "$$User") ? 'U' : SameWord(word, "$$Dept") ? 'D' : 'G';
    } else if (SameWord(word, "$$Role")) {
      // On success type is 'U', because wGetOneMemberOfRole refuses a first row of another type.
      if ((rc = eng->wGetOneMemberOfRole(param.c_str(), subject, &type)) != 0) {
        QZENG_TRACE(ulProcID, "wGetOneMemberOfRole() = %d\n", static_cast<int>(rc));
        return rc;
      }
    } else if (SameWord(word, "$$Variable")) {
      // The call needs a place for the variable's assign rule, but the expression brings its own
      // rule, so this value is not used further.
      char rule = '\0';
      rc = eng->wGetPrtcpOfRlvntData(ulProcID, std::strtoul(param.c_str(), nullptr, 10), subject, &type, &rule);
      if (rc != 0) {
        QZENG_TRACE(ulProcID, "wGetPrtcpOfRlvntData() = %d\n", static_cast<int>(rc));
        return rc;
      }
    } else {
      xERREX(__FILE__, __LINE__, ulProcID, "%d = %s (subject word '%s')\n", QZ_ERROR_INVALID_PRTCP,
             "QZ_ERROR_INVALID_PRTCP", word.c_str());
      return QZ_ERROR_INVALID_PRTCP;
    }
    if (applyRule) {
      rc = eng->wResolvePrtcpRule(ulProcID, ugh.c_str(), type, subject, lpcEDataProc, skip, expr.c_str(), uwForMail,
                                  out->Out(), out->CountOut());
      if (rc != 0) QZENG_TRACE(ulProcID, "wResolvePrtcpRule() = %d\n", static_cast<int>(rc));
    }
    return rc;
  }
  xERREX(__FILE__, __LINE__, ulProcID, "lpcEDataPrtcp->GetFData(Expr) = %d\n", static_cast<int>(rc));
  return rc;
}

}  // namespace qzeng::participant

// Applies one rule to one subject and hands the resulting array to the caller. From ulSkipLen on,
// the expression holds the parameters, 12 characters each, and then the rule name. szSPrtcp must
// be a writable buffer of at least 11 bytes, since a role is overwritten with the member chosen
// for it. CR_Recursive calls wGetAllPrtcpListofAct, which can come back here through wGetPrtcpList
// and ResolveRuleRow.
std::uint32_t CQZEng::wResolvePrtcpRule(ULONG ulProcID, const char* szUsrGrpHierarchyID, char bSPrtcpType,
                                        char* szSPrtcp, CEData* lpcEDataProc, ULONG ulSkipLen,
                                        const char* szPrtcpExpr, UWORD uwForMail, VY_WPRTCP** lppWPrtcp,
                                        ULONG* lpWPrtcpCnt) {
  QZENG_TRACE(GetLogProcID(), "wResolvePrtcpRule() START\n");
  const std::string ugh = szUsrGrpHierarchyID != nullptr ? szUsrGrpHierarchyID : "";
  const std::string expr = szPrtcpExpr != nullptr ? szPrtcpExpr : "";
  std::uint32_t rc = 0;
  char type = bSPrtcpType;
  // A role is replaced by one of its users before the rule runs, and type changes with it.
  // ResolveRuleRow has already done this for $$Role.
  if (type == 'R') {
    char member[11] = "";
    rc = wGetOneMemberOfRole(szSPrtcp, member, &type);
    if (rc != 0) return rc;
    Copy(szSPrtcp, 11, member);
  } else if (type != 'D' && type != 'G' && type != 'L' && type != 'U') {
    xINFO(__FILE__, __LINE__, "Can't use this rule when the participant type is not user or role\n");
    xINFO(__FILE__, __LINE__, "PrtcpType = '%c'\n", type != '\0' ? type : ' ');
    return QZ_ERROR_IGNORE_ERROR_CODE;
  }
  // Taken after the role step, which may have rewritten szSPrtcp.
  const std::string subject = szSPrtcp;
  PrtcpList list;
  const std::string rule0 = RestAt(expr, ulSkipLen);
  if (SameWord(rule0, "CR_Simple")) {
    // The subject becomes the only entry, under its own type; a department or group is not
    // expanded here.
    VY_WPRTCP e = Entry(type, subject);
    if ((rc = wGetPrtcpInfo(nullptr, &e)) == 0) rc = list.Append(e);
  } else if (SameWord(rule0, "CR_Recursive")) {
    // For this rule and CR_ExcptSelf the subject is an activity number in text form, as
    // ResolveRuleRow writes it with type 'L'.
    rc = wGetAllPrtcpListofAct(ulProcID, std::strtoul(subject.c_str(), nullptr, 10), lpcEDataProc, uwForMail,
                               list.Out(), list.CountOut());
  } else if (SameWord(rule0, "CR_ExcptSelf")) {
    rc = CurrentOwners(this, ulProcID, subject, &list);
  } else if (SameWord(rule0, "CR_Manager")) {
    rc = wGetMyManager(ugh.c_str(), type, subject.c_str(), list.Out(), list.CountOut());
  } else if (SameWord(rule0, "CR_ManagerOfManager")) {
    rc = wGetMyManagerOfManager(ugh.c_str(), type, subject.c_str(), list.Out(), list.CountOut());
  } else {
    const MemberRule* found = nullptr;
    for (const MemberRule& r : kMemberRules) {
      // The name is expected behind as many slots as the row has parameters. With ulSkipLen 12, a
      // rule without parameters must start at 12, one with a single parameter at 24 and one with
      // two at 36.
      if (SameWord(RestAt(expr, ulSkipLen + 12 * static_cast<ULONG>(r.params)), r.name)) {
        found = &r;
        break;
      }
    }
    // A name that is unknown, or that stands behind the wrong number of parameters, is an error
    // and not an ignored row.
    if (found == nullptr) {
      xERREX(__FILE__, __LINE__, ulProcID, "%d = %s (Expr[%s])\n", QZ_ERROR_NOT_VALID_CHAR, "QZ_ERROR_NOT_VALID_CHAR",
             expr.c_str());
      return QZ_ERROR_NOT_VALID_CHAR;
    }
    // With ulSkipLen 12, p1 is taken from characters 13 to 22 and p2 from 25 to 34. Both are cut
    // out for each rule, so with fewer parameters they may hold pieces of the rule name; args then
    // does not refer to them.
    const std::string p1 = TenAt(expr, ulSkipLen + 1), p2 = TenAt(expr, ulSkipLen + 13);
    std::string group;
    std::string values[3];
    int used = 0;
    // Puts the values in the order of the statement. CR_PeerWithEqualJobTitleAndUsrGrp has the job
    // title in p1 and the group in p2, and its args are group, subject, job title, so values
    // becomes p2, subject, p1.
    for (int i = 0; i < found->argCount; ++i) {
      switch (found->args[i]) {
        case Arg::kSubject: values[used++] = subject; break;
        case Arg::kJobTitle: values[used++] = p1; break;
        // A role or group is the second parameter when the rule has two, since the job title then
        // comes first.
        case Arg::kRole: values[used++] = found->params == 2 ? p2 : p1; break;
        case Arg::kGroup: group = found->params == 2 ? p2 : p1; values[used++] = group; break;
      }
    }
    CEData rows(this, "Member");
    // The choice matters for the CR_DeptMember rules, which have one statement for a user and
    // another for a unit; in the peer rules both pointers name the same statement.
    const QZQueryID& q = type == 'U' ? *found->userQuery : *found->unitQuery;
    rc = MemberRows(&rows, q, values, used);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, ulProcID, "GetRecord(%s) = %d\n", q.pszName, static_cast<int>(rc));
    } else if (Rows(&rows) == 0) {
      QZENG_TRACE(ulProcID, "There are not participant. Expr[%s]\n", expr.c_str());
      rc = QZ_ERROR_IGNORE_ERROR_CODE;
    } else {
      // One member that cannot be read ends the loop, and the entries collected so far are freed
      // with list.
      for (ULONG i = 0; i < Rows(&rows) && rc == 0; ++i) {
        rows.MoveToPos(i);
        const std::string mtype = Field(&rows, "Type");
        // Where the calendar member stays empty, wGetPrtcpList fills it in later from the
        // participant row or from the member itself.
        VY_WPRTCP e = Entry(mtype.empty() ? 'U' : mtype[0], Field(&rows, "MemberID"),
                            found->groupCalendar ? group : "");
        if ((rc = wGetPrtcpInfo(&rows, &e)) == 0) rc = list.Append(e);
      }
    }
  }
  // The outputs are written on success only; after an error they keep what the caller put there.
  if (rc == 0) list.Release(lppWPrtcp, lpWPrtcpCnt);
  QZENG_TRACE(GetLogProcID(), "wResolvePrtcpRule() = %d END\n", static_cast<int>(rc));
  return rc;
}

// Asks a stored procedure for the manager of one member. szManagerID needs at least 11 bytes.
// Having no manager is not an error: the call returns 0 with an empty szManagerID, so callers must
// test both.
std::uint32_t CQZEng::wGetMyManagerSP(const char* szUsrGrpID, char bSPrtcpType, const char* szSPrtcp,
                                      char* szManagerID) {
  // Cleared first, because wGetMyManager uses one buffer for several groups and must not see the
  // manager of the group before.
  szManagerID[0] = '\0';
  const bool inGroup = szUsrGrpID != nullptr && szUsrGrpID[0] != '\0';
  CDCommand cmd;
  cmd.PutRefActiveConnection(this);
  cmd.PutCommandText(inGroup ? "sp_get_mymanager_ugh" : "sp_get_mymanager");
  cmd.PutCommandType(qgCmdStoredProc);
  const char type[2] = {bSPrtcpType, '\0'};
  char out[11] = "";
  if (inGroup) cmd.Parameters->Append(cmd.CreateParameter("i_usrgrpid", qgChar, qgParamInput, 10, szUsrGrpID));
  cmd.Parameters->Append(cmd.CreateParameter("i_membertype", qgChar, qgParamInput, 1, type));
  cmd.Parameters->Append(cmd.CreateParameter("i_memberid", qgChar, qgParamInput, 10, szSPrtcp != nullptr ? szSPrtcp : ""));
  cmd.Parameters->Append(cmd.CreateParameter("o_managerid", qgChar, qgParamOutput, 10, out));
  ULONG affected = 0;
  const std::uint32_t rc = cmd.Execute(&affected, nullptr);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "CDCommand.Execute() = %d\n", static_cast<int>(rc));
    return rc;
  }
  // With a group, i_usrgrpid stands first and moves the output parameter from index 2 to index 3,
  // so this index depends on the order of the Append calls above.
  const char* value = cmd.Parameters->GetItemByIndex(inGroup ? 3 : 2)->GetValue();
  std::string id = value != nullptr ? value : "";
  while (!id.empty() && id.back() == ' ') id.pop_back();
  if (id != kNoManagerID) Copy(szManagerID, 11, id);
  return 0;
}

// Lists the managers of a member. Without a hierarchy, or for a group, there is at most one. With
// a hierarchy, the manager in each of the member's groups there is added. A member without a
// manager gives 0 and an empty list, but one who is in no group of the hierarchy gives the ignore
// code.
std::uint32_t CQZEng::wGetMyManager(const char* szUsrGrpHierarchyID, char bSPrtcpType, const char* szSPrtcp,
                                    VY_WPRTCP** lppWPrtcp, ULONG* lpWPrtcpCnt) {
  QZENG_TRACE(GetLogProcID(), "wGetMyManager() START\n");
  PrtcpList list;
  std::uint32_t rc = 0;
  char manager[11] = "";
  if (szUsrGrpHierarchyID == nullptr || szUsrGrpHierarchyID[0] == '\0' || bSPrtcpType == 'G') {
    rc = wGetMyManagerSP(nullptr, bSPrtcpType, szSPrtcp, manager);
    if (rc == 0 && manager[0] != '\0') {
      VY_WPRTCP e = Entry('U', manager);
      if ((rc = wGetPrtcpInfo(nullptr, &e)) == 0) rc = list.Append(e);
    }
  } else {
    CEData groups(this, "UsrGrpPrtcp");
    rc = groups.GetRecord(qzq::QUERY_ENG_USRGRP_OF_MEMBER_IN_HIERARCHY, szSPrtcp, szUsrGrpHierarchyID, nullptr);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "GetRecord(QUERY_ENG_USRGRP_OF_MEMBER_IN_HIERARCHY) = %d\n",
             static_cast<int>(rc));
    } else if (Rows(&groups) == 0) {
      QZENG_TRACE(GetLogProcID(), "There are not participant in UsrGrpPrtcp[%s]\n", szSPrtcp);
      rc = QZ_ERROR_IGNORE_ERROR_CODE;
    } else {
      for (ULONG i = 0; i < Rows(&groups) && rc == 0; ++i) {
        groups.MoveToPos(i);
        const std::string group = Field(&groups, "UsrGrpID");
        rc = wGetMyManagerSP(group.c_str(), bSPrtcpType, szSPrtcp, manager);
        // After an error the loop condition ends the loop; without a manager in this group the
        // next group is tried.
        if (rc != 0 || manager[0] == '\0') continue;
        // The group becomes its manager's calendar member. Someone who manages two of the groups
        // gets two entries, one for each group.
        VY_WPRTCP e = Entry('U', manager, group);
        if ((rc = wGetPrtcpInfo(nullptr, &e)) == 0) rc = list.Append(e);
      }
    }
  }
  if (rc == 0) list.Release(lppWPrtcp, lpWPrtcpCnt);
  QZENG_TRACE(GetLogProcID(), "wGetMyManager() = %d END\n", static_cast<int>(rc));
  return rc;
}

// Applies the manager lookup twice. The second step uses type 'U' whatever the subject was,
// because the managers found by the first are entered as users.
std::uint32_t CQZEng::wGetMyManagerOfManager(const char* szUsrGrpHierarchyID, char bSPrtcpType,
                                             const char* szSPrtcp, VY_WPRTCP** lppWPrtcp, ULONG* lpWPrtcpCnt) {
  QZENG_TRACE(GetLogProcID(), "wGetMyManagerOfManager() START\n");
  PrtcpList list;
  std::uint32_t rc = 0;
  if (szUsrGrpHierarchyID == nullptr || szUsrGrpHierarchyID[0] == '\0') {
    char first[11] = "", second[11] = "";
    rc = wGetMyManagerSP(nullptr, bSPrtcpType, szSPrtcp, first);
    // Without a first manager, second stays empty and the call succeeds with an empty list.
    if (rc == 0 && first[0] != '\0') rc = wGetMyManagerSP(nullptr, 'U', first, second);
    if (rc == 0 && second[0] != '\0') {
      VY_WPRTCP e = Entry('U', second);
      if ((rc = wGetPrtcpInfo(nullptr, &e)) == 0) rc = list.Append(e);
    }
  } else {
    PrtcpList managers;
    // An ignore code from this first step is returned as it is, and the loop does not run.
    rc = wGetMyManager(szUsrGrpHierarchyID, bSPrtcpType, szSPrtcp, managers.Out(), managers.CountOut());
    for (ULONG i = 0; i < managers.Count() && rc == 0; ++i) {
      PrtcpList above;
      rc = wGetMyManager(szUsrGrpHierarchyID, 'U', managers[i].szMemberID, above.Out(), above.CountOut());
      // A manager who is in no group of the hierarchy adds nobody; the code is cleared so that the
      // remaining managers are still looked up.
      if (rc == QZ_ERROR_IGNORE_ERROR_CODE) {
        rc = 0;
        continue;
      }
      // The entries are copied, because above frees its own array at the end of each pass.
      if (rc == 0) rc = list.Append(above.Data(), above.Count());
    }
  }
  if (rc == 0) list.Release(lppWPrtcp, lpWPrtcpCnt);
  QZENG_TRACE(GetLogProcID(), "wGetMyManagerOfManager() = %d END\n", static_cast<int>(rc));
  return rc;
}

// Takes the first participant row of a role and accepts only a user there; later rows are not
// tried.
std::uint32_t CQZEng::wGetOneMemberOfRole(const char* szRoleID, char* szSPrtcp, char* lpbSPrtcpType) {
  CEData rows(this, "UsrGrpPrtcp");
  std::uint32_t rc = rows.GetRecord(qzq::QUERY_ENG_USRGRP_PRTCP, szRoleID != nullptr ? szRoleID : "", nullptr);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "GetRecord(QUERY_ENG_USRGRP_PRTCP) = %d\n", static_cast<int>(rc));
    return rc;
  }
  if (Rows(&rows) == 0) {
    QZENG_TRACE(GetLogProcID(), "There are not participant in UsrGrpPrtcp[%s]\n", szRoleID);
    return QZ_ERROR_IGNORE_ERROR_CODE;
  }
  rows.MoveToPos(0);
  const std::string type = Field(&rows, "PrtcpType");
  *lpbSPrtcpType = type.empty() ? '\0' : type[0];
  // The type has already been written here, even if the call fails, while szSPrtcp is written on
  // success only.
  if (*lpbSPrtcpType != 'U') {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "%d = %s\n", QZ_ERROR_INVALID_PRTCP, "QZ_ERROR_INVALID_PRTCP");
    return QZ_ERROR_INVALID_PRTCP;
  }
  Copy(szSPrtcp, 11, Field(&rows, "Prtcp"));
  return 0;
}
