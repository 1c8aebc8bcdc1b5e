// Participant resolution: a participant row of an activity (a user,
// department, user group or role by assign rule, a member held by a process
// variable, or a rule expression) becomes a list of members, filtered by
// state and given their calendar member; the first participant of an
// activity and every participant of it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_command.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/dbo/server_util.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/eng_util.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/participant/prtcp_util.h"
#include "server/support/qzquery_ids.h"

namespace qzeng::participant {

// Frees an array that Release has not handed over, so an early return in a method that uses a list
// needs no cleanup.
PrtcpList::~PrtcpList() { VyFree(m_p); }

// Makes room for n more entries behind the m_n used ones. Another method may have put the array
// here through Out() and CountOut(), so m_capacity is used only while m_p is still the block that
// Grow allocated.
std::uint32_t PrtcpList::Grow(ULONG n, bool exact) {
  // A count without an array would make the sums below wrong.
  if (m_p == nullptr) m_n = 0;
  // A block from elsewhere has no known spare room, so it counts as full.
  const ULONG held = m_p != nullptr && m_p == m_grown ? m_capacity : m_n;
  if (n <= held - m_n) return 0;
  // The new size, checked against the largest block before it is used.
  const ULONG most = kVyMaxBlockSize / sizeof(VY_WPRTCP);
  // Written as a subtraction because m_n + n could wrap around; the first test keeps most - n from
  // doing so. If most were 100, with 90 used and 20 wanted, 90 > 80 would refuse the request.
  if (n > most || m_n > most - n) {
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INSUFFICIENT_MEMORY, "QZ_INSUFFICIENT_MEMORY");
    return QZ_INSUFFICIENT_MEMORY;
  }
  ULONG want = m_n + n;
  // Growing by half keeps reallocations few: when entries are appended one by one, a full list of
  // 8 goes to 12, then 18, then 27. An exact request skips this step but still gets the minimum of
  // 8 where that fits.
  const ULONG grown = m_n + m_n / 2;
  if (!exact && grown > want && grown <= most) want = grown;
  if (want < 8) want = 8 <= most ? 8 : want;
  // VyRealloc is given the bytes in use and the bytes to add, not the new total: going from 8
  // entries to 12, it gets the sizes of 8 and of 4.
  void* block = m_p == nullptr ? VyMalloc(want * sizeof(VY_WPRTCP))
                               : VyRealloc(m_p, m_n * sizeof(VY_WPRTCP), (want - m_n) * sizeof(VY_WPRTCP));
  if (block == nullptr) {
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INSUFFICIENT_MEMORY, "QZ_INSUFFICIENT_MEMORY");
    return QZ_INSUFFICIENT_MEMORY;
  }
  m_p = static_cast<VY_WPRTCP*>(block);
  // Marks the block as Grow's own. If a callee later puts another array into m_p, the two differ
  // and m_capacity is disregarded.
  m_grown = m_p;
  m_capacity = want;
  return 0;
}

// n counts the entries still to come, not the total, so n single appends afterwards need no
// further allocation.
std::uint32_t PrtcpList::Reserve(ULONG n) { return n == 0 ? 0 : Grow(n, true); }

// Copies the entries bytewise to the end, without looking for duplicates. src must not point into
// this list, because Grow may move the array before the copy.
std::uint32_t PrtcpList::Append(const VY_WPRTCP* src, ULONG n) {
  if (n == 0 || src == nullptr) return 0;
  const std::uint32_t rc = Grow(n, false);
  if (rc != 0) return rc;
  std::memcpy(m_p + m_n, src, n * sizeof(VY_WPRTCP));
  m_n += n;
  return 0;
}

// Hands the array over to the caller, who must free it with VyFree, and leaves the list empty for
// further use. With a null lppOut the array stays here and the destructor frees it.
void PrtcpList::Release(VY_WPRTCP** lppOut, ULONG* lpCnt) {
  if (lppOut != nullptr) {
    *lppOut = m_p;
    m_p = nullptr;
  }
  if (lpCnt != nullptr) *lpCnt = m_n;
  m_n = 0;
  m_grown = nullptr;
  m_capacity = 0;
}

void PrtcpList::Reset() {
  VyFree(m_p);
  m_p = nullptr;
  m_n = 0;
  m_grown = nullptr;
  m_capacity = 0;
}

// The view points to text held elsewhere, so it must be used before that text changes; Field
// copies it at once. A read error gives empty text and cannot be told from an empty value.
std::string_view FieldText(CDField* field) {
  // As GetFData gives it: at most the field's defined size, NULL as "".
  std::string_view text;
  const std::uint32_t r = field->GetText(&text);
  const char* v = text.data();
  std::size_t n = text.size();
  if (r == QZ_INVALID_VALUE) {
    // Not a text column: its text as GetValue makes it.
    v = field->GetValue();
    n = v != nullptr ? std::strlen(v) : 0;
  } else if (r != 0) {
    return {};
  }
  if (v == nullptr) return {};
  // Cut first and trimmed afterwards, so that blanks left at the end by the cut go as well: "ab
  // cd" with a defined size of 4 becomes "ab".
  n = std::min<std::size_t>(n, field->GetDefinedSize());
  while (n > 0 && v[n - 1] == ' ') --n;
  return std::string_view(v, n);
}

// Reads a column of the current row. rc is overwritten on each call, with 0 on success, so a
// caller that reads several columns must test it before the next read. It reports a missing column
// or row set, but not a value that could not be read.
std::string Field(CEData* data, const char* name, std::uint32_t* rc) {
  // The value read in place instead of through a copy of its own.
  CDRecordSet* set = data != nullptr ? data->GetDRecordSet() : nullptr;
  CDField* field = set != nullptr ? set->GetFields()->GetItem(name) : nullptr;
  if (field == nullptr) {
    // No such field: GetFData's own code (and debug line).
    char* text = nullptr;
    const std::uint32_t r = data != nullptr ? data->GetFData(name, &text) : QZ_INVALID_VALUE;
    VyFree(text);
    if (rc != nullptr) *rc = r;
    return "";
  }
  if (rc != nullptr) *rc = 0;
  return std::string(FieldText(field));
}

// The text is cut to size - 1 characters. The n > 0 test is needed because an empty string_view
// may have a null data pointer, which memcpy must not get.
void CopyText(char* dst, std::size_t size, std::string_view src) {
  if (size == 0) return;
  const std::size_t n = src.size() < size - 1 ? src.size() : size - 1;
  if (n > 0) std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

// Looks the member columns up once, so that a loop does not search by name for each row. The
// fields belong to the row set, which must outlive this object.
MemberColumns::MemberColumns(CEData* rows) : rows_(rows) {
  CDRecordSet* set = rows != nullptr ? rows->GetDRecordSet() : nullptr;
  CDFields* fields = set != nullptr ? set->GetFields() : nullptr;
  for (std::size_t i = 0; fields != nullptr && i < kCount; ++i) field_[i] = fields->GetItem(kNames[i]);
}

// A missing object or row set counts as no rows, so callers need no test of their own.
ULONG Rows(CEData* data) {
  return data != nullptr && data->GetDRecordSet() != nullptr ? data->GetDRecordSet()->GetRecordCount() : 0;
}

std::string Dec(ULONG n) { return std::to_string(n); }

// Encodes in two passes: uEncodingURLForGetMethod first, then the bytes that it leaves. The second
// pass works byte by byte, so a character of several bytes becomes several escapes.
std::string UrlValueEncoded(const std::string& value) {
  char* encoded = nullptr;
  // The return value is the text itself, so a failure can only be reported as an exception.
  if (uEncodingURLForGetMethod(value.c_str(), &encoded) != 0) throw std::bad_alloc();
  const std::string punctuated = encoded != nullptr ? encoded : "";
  VyFree(encoded);
  // What that leaves: controls and bytes above 126 ('%' itself is encoded
  // already, so nothing is encoded twice).
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(punctuated.size());
  for (const char ch : punctuated) {
    // char may be signed, and a negative value would break both the comparison and the table
    // index.
    const unsigned char c = static_cast<unsigned char>(ch);
    // A line feed, 0x0a, becomes %0a and the byte 0xe9 becomes %e9, while a blank, 0x20, is left
    // as it is here.
    if (c < 0x20 || c >= 0x7f) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// Cuts the text to size - 1 characters, so an 11-byte buffer takes an ID of ten.
void Copy(char* dst, std::size_t size, const std::string& src) {
  if (size == 0) return;
  const std::size_t n = src.size() < size - 1 ? src.size() : size - 1;
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

// Looks the columns up anew for this one call; a loop over many rows does better with one
// MemberColumns and the other form.
std::uint32_t JoinedMemberInfo(CQZEng* eng, CEData* rows, VY_WPRTCP* e) {
  return JoinedMemberInfo(eng, rows, MemberColumns(rows), e);
}

// rows must stand on the row that e was made from. Found must be T for a participant with a member
// row; otherwise the error ends the caller's loop and with it the whole resolution.
std::uint32_t JoinedMemberInfo(CQZEng* eng, CEData* rows, const MemberColumns& cols, VY_WPRTCP* e) {
  if (Field(rows, "Found") != "T") {
    xERREX(__FILE__, __LINE__, eng->GetLogProcID(), "%d = %s\n", QZ_ERROR_INVALID_PRTCP, "QZ_ERROR_INVALID_PRTCP");
    xERREX(__FILE__, __LINE__, eng->GetLogProcID(), "GetRecord(QUERY_ENG_GET_MEMBER, '%s') found no member\n",
           e->szMemberID);
    return QZ_ERROR_INVALID_PRTCP;
  }
  return FillMember(eng, cols, e);
}

// Fields not set here are 0. bState is one of them, and wGetPrtcpList drops entries whose state is
// neither 'N' nor 'L', so member data must be filled in before an entry is of use.
VY_WPRTCP Entry(char bType, const std::string& memberID, const std::string& calMemberID) {
  VY_WPRTCP e;
  std::memset(&e, 0, sizeof e);
  e.bType = bType;
  Copy(e.szMemberID, sizeof e.szMemberID, memberID);
  Copy(e.szCalMemberID, sizeof e.szCalMemberID, calMemberID);
  return e;
}

}  // namespace qzeng::participant

using namespace qzeng::participant;

// Count 0 allocates nothing and returns the out-of-memory code, so callers must ask for at least
// one entry.
std::uint32_t CQZEng::wMallocWPrtcp(ULONG ulWPrtcpCnt, VY_WPRTCP** lppWPrtcp) {
  *lppWPrtcp = ulWPrtcpCnt != 0 ? static_cast<VY_WPRTCP*>(VyMalloc(ulWPrtcpCnt * sizeof(VY_WPRTCP))) : nullptr;
  if (*lppWPrtcp == nullptr) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "%d = %s\n", QZ_INSUFFICIENT_MEMORY, "QZ_INSUFFICIENT_MEMORY");
    return QZ_INSUFFICIENT_MEMORY;
  }
  return 0;
}

// Lets a stored procedure pick one member for the participant. szNPrtcp needs 11 bytes and is
// empty after a failure; if the procedure names nobody, the result is the ignore code.
std::uint32_t CQZEng::wGetMinBurdenPrtcp(char bPrtcpType, const char* szPrtcp, char* szNPrtcp) {
  QZENG_TRACE(GetLogProcID(), "wGetMinBurdenPrtcp() START\n");
  szNPrtcp[0] = '\0';
  CDCommand cmd;
  cmd.PutRefActiveConnection(this);
  cmd.PutCommandText("sp_get_minburden_prtcp");
  cmd.PutCommandType(qgCmdStoredProc);
  const char type[2] = {bPrtcpType, '\0'};
  char out[11] = "";
  cmd.Parameters->Append(cmd.CreateParameter("i_prtcptype", qgChar, qgParamInput, 1, type));
  cmd.Parameters->Append(cmd.CreateParameter("i_prtcp", qgChar, qgParamInput, 10, szPrtcp != nullptr ? szPrtcp : ""));
  cmd.Parameters->Append(cmd.CreateParameter("o_nprtcp", qgChar, qgParamOutput, 10, out));
  ULONG affected = 0;
  std::uint32_t rc = cmd.Execute(&affected, nullptr);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "CDCommand.Execute() = %d\n", static_cast<int>(rc));
  } else {
    // Index 2 is o_nprtcp, the third parameter appended above.
    const char* value = cmd.Parameters->GetItemByIndex(2)->GetValue();
    std::string id = value != nullptr ? value : "";
    while (!id.empty() && id.back() == ' ') id.pop_back();
    if (rc == 0 && id.empty()) {
      QZENG_TRACE(GetLogProcID(), "There are not participant by minimum burden[%s]\n", szPrtcp);
      QZENG_TRACE(GetLogProcID(), "Invalid Prtcp => Type[%c], Prtcp[%s]\n", bPrtcpType, szPrtcp);
      rc = QZ_ERROR_IGNORE_ERROR_CODE;
    } else if (rc == 0) {
      Copy(szNPrtcp, 11, id);
    }
  }
  QZENG_TRACE(GetLogProcID(), "wGetMinBurdenPrtcp() = %d END\n", static_cast<int>(rc));
  return rc;
}

// Turns an ID and its type into members by assign rule: 'M' gives the one user that
// wGetMinBurdenPrtcp picks, 'O' the participant itself as one entry, and 'A' the members of a
// group, role or department. A unit without members gives the ignore code, an unknown rule or a
// type that 'A' does not cover an error.
std::uint32_t CQZEng::wGetPrtcpByBaseType(ULONG ulProcID, ULONG ulActSeq, const char* szPrtcp, char bPrtcpType,
                                          char bAssignRule, VY_WPRTCP** lppWPrtcp, ULONG* lpWPrtcpCnt) {
  QZENG_TRACE(GetLogProcID(), "wGetPrtcpByBaseType() START\n");
  *lppWPrtcp = nullptr;
  *lpWPrtcpCnt = 0;
  const std::string id = szPrtcp != nullptr ? szPrtcp : "";
  PrtcpList list;
  std::uint32_t rc = 0;
  auto invalid = [&](const char* what) {
    xERREX(__FILE__, __LINE__, ulProcID, "%d = %s, invalid %s (actseq=%d, prtcp=%s, prtcptype=%c, assignrule=%c)\n",
           QZ_ERROR_INVALID_CASE_TAG, "QZ_ERROR_INVALID_CASE_TAG", what, static_cast<int>(ulActSeq),
           szPrtcp != nullptr ? szPrtcp : "NULL", bPrtcpType, bAssignRule);
    return QZ_ERROR_INVALID_CASE_TAG;
  };
  switch (bAssignRule) {
    case 'M': {
      char chosen[11] = "";
      rc = wGetMinBurdenPrtcp(bPrtcpType, id.c_str(), chosen);
      if (rc != 0) break;
      // The calendar member is the original ID, not the user chosen for it.
      VY_WPRTCP e = Entry('U', chosen, id);
      if ((rc = wGetPrtcpInfo(nullptr, &e)) == 0) rc = list.Append(e);
      break;
    }
    case 'O': {
      VY_WPRTCP e = Entry(bPrtcpType, id);
      if ((rc = wGetPrtcpInfo(nullptr, &e)) == 0) rc = list.Append(e);
      break;
    }
    case 'A': {
      if (bPrtcpType == 'G' || bPrtcpType == 'R') {
        // The participants and their member rows in one statement, not one
        // member read per participant.
        CEData rows(this, "UsrGrpPrtcp");
        rc = rows.GetRecord(qzq::QUERY_ENG_USRGRP_PRTCP_MEMBER, id.c_str(), nullptr);
        if (rc != 0) {
          xERREX(__FILE__, __LINE__, ulProcID, "GetRecord(QUERY_ENG_USRGRP_PRTCP_MEMBER) = %d\n",
                 static_cast<int>(rc));
          break;
        }
        const ULONG n = Rows(&rows);
        if (n == 0) {
          QZENG_TRACE(ulProcID, "%d = %s\n", QZ_ERROR_IGNORE_ERROR_CODE, "QZ_ERROR_IGNORE_ERROR_CODE");
          rc = QZ_ERROR_IGNORE_ERROR_CODE;
          break;
        }
        // One allocation serves the whole result; if it fails, rc keeps the loop from starting.
        rc = list.Reserve(n);
        const MemberColumns cols(&rows);
        for (ULONG i = 0; i < n && rc == 0; ++i) {
          rows.MoveToPos(i);
          const std::string type = Field(&rows, "PrtcpType");
          VY_WPRTCP e = Entry(type.empty() ? 'U' : type[0], Field(&rows, "Prtcp"), id);
          if ((rc = JoinedMemberInfo(this, &rows, cols, &e)) == 0) rc = list.Append(e);
        }
      } else if (bPrtcpType == 'D') {
        CEData rows(this, "Member");
        rc = rows.GetRecord(qzq::QUERY_ENG_MEMBER_OF_DEPT_PRTCP, id.c_str(), nullptr);
        if (rc != 0) {
          xERREX(__FILE__, __LINE__, ulProcID, "GetRecord(QUERY_ENG_MEMBER_OF_DEPT_PRTCP) = %d\n",
                 static_cast<int>(rc));
          break;
        }
        const ULONG n = Rows(&rows);
        if (n == 0) {
          QZENG_TRACE(ulProcID, "%d = %s\n", QZ_ERROR_IGNORE_ERROR_CODE, "QZ_ERROR_IGNORE_ERROR_CODE");
          rc = QZ_ERROR_IGNORE_ERROR_CODE;
          break;
        }
        rc = list.Reserve(n);
        const MemberColumns cols(&rows);
        for (ULONG i = 0; i < n && rc == 0; ++i) {
          rows.MoveToPos(i);
          VY_WPRTCP e = Entry('U', Field(&rows, "MemberID"), id);
          // The ID comes from the member row itself, so the Found test of JoinedMemberInfo is not
          // used here.
          if ((rc = FillMember(this, cols, &e)) == 0) rc = list.Append(e);
        }
      } else {
        rc = invalid("prtcptype");
      }
      break;
    }
    default:
      rc = invalid("assignrule");
  }
  // Released after an error too, so the caller may get entries along with a non-zero code and must
  // free them; wGetPrtcpList does so through its own list.
  list.Release(lppWPrtcp, lpWPrtcpCnt);
  QZENG_TRACE(GetLogProcID(), "wGetPrtcpByBaseType() = %d END\n", static_cast<int>(rc));
  return rc;
}

// Reads a participant from a process variable. Character 1 of the value is the type, 3 to 12 are
// the ID and, for a department or group, 14 may be the assign rule after a comma at 13. "[G]SALES
// ,A" gives 'G', SALES and 'A'; "[U]KIM" gives 'U', KIM and the default rule 'O'. The outputs are
// set on success only.
std::uint32_t CQZEng::wGetPrtcpOfRlvntData(ULONG ulProcID, ULONG ulRlvntDataSeq, char* szPrtcp, char* lpbPrtcpType,
                                           char* lpbAssignRule) {
  QZENG_TRACE(GetLogProcID(), "wGetPrtcpOfRlvntData() START\n");
  CEData var(this, "RlvntData");
  std::uint32_t rc =
      var.GetRecord(qzq::QUERY_ENG_GET_RLVNTDATA_BY_SEQ, GetSvrID(), Dec(ulProcID).c_str(), Dec(ulRlvntDataSeq).c_str(),
                    nullptr);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "GetRecord(QUERY_ENG_GET_RLVNTDATA_BY_SEQ) = %d\n", static_cast<int>(rc));
  } else if (Rows(&var) == 0) {
    rc = QZ_ERROR_NOT_FOUND_RLVNTDATA;
    xERREX(__FILE__, __LINE__, ulProcID,
           "A participant type PV {procid = %lu, rlvntdataseq = %lu} is not found. Error %d.\n", ulProcID,
           ulRlvntDataSeq, static_cast<int>(rc));
  } else {
    var.MoveToPos(0);
    std::string value = Field(&var, "Value");
    if (value.size() > 6000) value.resize(6000);
    // An empty variable yields nobody and gives the ignore code, while a variable that is not
    // found is an error.
    if (value.empty()) {
      QZENG_TRACE(ulProcID, "Null participant ID : RlvntDataSeq[%lu]\n", ulRlvntDataSeq);
      rc = QZ_ERROR_IGNORE_ERROR_CODE;
    } else {
      const char t = value.size() > 1 ? value[1] : '\0';
      char type = '\0';
      if (t == 'U' || t == 'D' || t == 'G') type = t;
      // A role is passed on as a group; wGetPrtcpByBaseType reads both with the same statement
      // under rule 'A'.
      if (t == 'R') type = 'G';
      if (type == '\0') {
        rc = QZ_ERROR_INVALID_CASE_TAG;
        xERREX(__FILE__, __LINE__, ulProcID,
               "A participant type PV {procid = %lu, rlvntdataseq = %lu} did not start with one of [U], [D], [G] "
               "(value='%s'). Error %d.\n",
               ulProcID, ulRlvntDataSeq, value.c_str(), static_cast<int>(rc));
      } else {
        char rule = 'O';
        std::string id = value.size() > 3 ? value.substr(3, 10) : "";
        while (!id.empty() && id.back() == ' ') id.pop_back();
        // The size is tested before characters 13 and 14 are read. Other text in these places
        // leaves the rule at 'O' and is not an error.
        if ((type == 'D' || type == 'G') && value.size() > 14 && value[13] == ',' &&
            (value[14] == 'A' || value[14] == 'O' || value[14] == 'M')) {
          rule = value[14];
        }
        Copy(szPrtcp, 11, id);
        *lpbPrtcpType = type;
        *lpbAssignRule = rule;
      }
    }
  }
  QZENG_TRACE(GetLogProcID(), "wGetPrtcpOfRlvntData() = %d END\n", static_cast<int>(rc));
  return rc;
}

// Resolves the row on which lpcEDataPrtcp stands, by its type, then filters the result. After an
// error from a column read or a resolver the outputs are untouched. On success the caller owns the
// array and must free it even when the count is 0, since the pointer need not be null then.
std::uint32_t CQZEng::wGetPrtcpList(ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq, CEData* lpcEDataProc,
                                    CEData* lpcEDataPrtcp, UWORD uwForMail, VY_WPRTCP** lppWPrtcp,
                                    ULONG* lpWPrtcpCnt) {
  QZENG_TRACE(GetLogProcID(), "wGetPrtcpList() START\n");
  std::uint32_t rc = 0;
  const std::string type = Field(lpcEDataPrtcp, "Type", &rc);
  std::string rule, prtcp, ugh, cal;
  // Each read depends on the one before, so rc keeps the first error.
  if (rc == 0) rule = Field(lpcEDataPrtcp, "AssignRule", &rc);
  if (rc == 0) prtcp = Field(lpcEDataPrtcp, "Prtcp", &rc);
  if (rc == 0) ugh = Field(lpcEDataPrtcp, "UsrGrpHID", &rc);
  if (rc == 0) cal = Field(lpcEDataPrtcp, "CalMemberID", &rc);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "lpcEDataPrtcp->GetFData() = %d\n", static_cast<int>(rc));
    return rc;
  }
  const char bType = type.empty() ? '\0' : type[0];
  char bRule = rule.empty() ? '\0' : rule[0];
  PrtcpList work;
  switch (bType) {
    case 'D':
    case 'G':
    case 'R':
    case 'U':
      // The row's own rule is disregarded for a user, because wGetPrtcpByBaseType refuses a user
      // under 'A'.
      if (bType == 'U') bRule = 'O';
      rc = wGetPrtcpByBaseType(ulProcID, ulActSeq, prtcp.c_str(), bType, bRule, work.Out(), work.CountOut());
      if (rc != 0) xERREX(__FILE__, __LINE__, ulProcID, "wGetPrtcpByBaseType() = %d\n", static_cast<int>(rc));
      break;
    case 'V': {
      char id[11] = "";
      char vType = '\0', vRule = '\0';
      // For this type the Prtcp column holds the number of the variable, not a member ID.
      rc = wGetPrtcpOfRlvntData(ulProcID, std::strtoul(prtcp.c_str(), nullptr, 10), id, &vType, &vRule);
      if (rc != 0) {
        QZENG_TRACE(ulProcID, "wGetPrtcpOfRlvntData() = %d\n", static_cast<int>(rc));
        break;
      }
      // For mail, a department or group is expanded to its members whatever rule the variable
      // names; a user keeps 'O'.
      if (vType != 'U' && uwForMail == 1) vRule = 'A';
      rc = wGetPrtcpByBaseType(ulProcID, ulActSeq, id, vType, vRule, work.Out(), work.CountOut());
      if (rc != 0) xERREX(__FILE__, __LINE__, ulProcID, "wGetPrtcpByBaseType() = %d\n", static_cast<int>(rc));
      break;
    }
    case 'L':
      rc = ResolveRuleRow(this, ulProcID, ulActSeq, ulWitemSeq, lpcEDataProc, lpcEDataPrtcp, uwForMail, &work);
      break;
    default:
      rc = QZ_ERROR_INVALID_CASE_TAG;
      xERREX(__FILE__, __LINE__, ulProcID, "%d = %s (type=%c)\n", static_cast<int>(rc), "QZ_ERROR_INVALID_CASE_TAG",
             bType != '\0' ? bType : ' ');
  }
  if (rc != 0) {
    QZENG_TRACE(GetLogProcID(), "wGetPrtcpList() = %d END\n", static_cast<int>(rc));
    return rc;
  }
  // Only usable members stay, in their order, moved up in place; each gets
  // its calendar member.
  ULONG kept = 0;
  for (ULONG i = 0; i < work.Count(); ++i) {
    VY_WPRTCP& e = work[i];
    if (e.bState != 'N' && e.bState != 'L') continue;
    // An entry's own calendar member, such as its group, comes first, then the row's CalMemberID,
    // then the member itself.
    if (e.szCalMemberID[0] == '\0') Copy(e.szCalMemberID, sizeof e.szCalMemberID, cal.empty() ? e.szMemberID : cal);
    // kept never exceeds i, so an entry moves only towards the front, over one already examined.
    // With states N, X, L, entry 2 moves to place 1 and kept ends as 2.
    if (kept != i) work[kept] = e;
    ++kept;
  }
  if (work.Count() == 0) {
    *lppWPrtcp = nullptr;
    *lpWPrtcpCnt = 0;
  } else if (kept == 0) {
    // A list whose members were all dropped: an empty array, count 0.
    rc = wMallocWPrtcp(work.Count(), lppWPrtcp);
    if (rc == 0) *lpWPrtcpCnt = 0;
  } else {
    // The count must be cut before Release, which would otherwise report the dropped entries as
    // well.
    work.Truncate(kept);
    work.Release(lppWPrtcp, lpWPrtcpCnt);
  }
  QZENG_TRACE(GetLogProcID(), "wGetPrtcpList() = %d END\n", static_cast<int>(rc));
  return rc;
}

// Collects the members of the activity's participant rows. They are added to the array and count
// passed in, so both must be set beforehand, to null and 0 for a new list. After an error the
// members of earlier rows stay in the caller's array.
std::uint32_t CQZEng::wGetAllPrtcpListofAct(ULONG ulProcID, ULONG ulActSeq, CEData* lpcEDataProc, UWORD uwForMail,
                                            VY_WPRTCP** lppWPrtcp, ULONG* lpWPrtcpCnt) {
  QZENG_TRACE(GetLogProcID(), "wGetAllPrtcpListofAct() START\n");
  CEData rows(this, "Prtcp");
  std::uint32_t rc =
      rows.GetRecord(qzq::QUERY_ENG_GET_ACT_PRTCP, GetSvrID(), Dec(ulProcID).c_str(), Dec(ulActSeq).c_str(), nullptr);
  if (rc != 0) xERREX(__FILE__, __LINE__, ulProcID, "GetRecord(QUERY_ENG_GET_ACT_PRTCP) = %d\n", static_cast<int>(rc));
  const ULONG n = rc == 0 ? Rows(&rows) : 0;
  for (ULONG i = 0; i < n && rc == 0; ++i) {
    rows.MoveToPos(i);
    PrtcpList one;
    // 0 stands for no work item, so a $$Act rule works from the activity and not from a single
    // item.
    rc = wGetPrtcpList(ulProcID, ulActSeq, 0, lpcEDataProc, &rows, uwForMail, one.Out(), one.CountOut());
    // A row that yields nobody is skipped, and the other rows still count.
    if (rc == QZ_ERROR_IGNORE_ERROR_CODE) {
      rc = 0;
      continue;
    }
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, ulProcID, "wGetPrtcpList() = %d\n", static_cast<int>(rc));
      break;
    }
    if (one.Count() != 0) {
      void* array = *lppWPrtcp;
      // The call gets the pointer by address and may change it, so it is written back before rc is
      // tested.
      rc = qxPtrCombine(sizeof(VY_WPRTCP), &array, lpWPrtcpCnt, one.Data(), one.Count());
      *lppWPrtcp = static_cast<VY_WPRTCP*>(array);
    }
  }
  QZENG_TRACE(GetLogProcID(), "wGetAllPrtcpListofAct() = %d END\n", static_cast<int>(rc));
  return rc;
}

// Looks only at the activity's first row and takes the first usable member from it. An ignore code
// from that row is returned to the caller, not skipped as in wGetAllPrtcpListofAct.
std::uint32_t CQZEng::wGetPrtcpOne(ULONG ulProcID, ULONG ulActSeq, CEData* lpcEDataProc, char* lpbPrtcpType,
                                   char* szPrtcp) {
  QZENG_TRACE(GetLogProcID(), "wGetPrtcpOne() START\n");
  CEData rows(this, "Prtcp");
  std::uint32_t rc =
      rows.GetRecord(qzq::QUERY_ENG_GET_ACT_PRTCP, GetSvrID(), Dec(ulProcID).c_str(), Dec(ulActSeq).c_str(), nullptr);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "GetRecord(QUERY_ENG_GET_ACT_PRTCP) = %d\n", static_cast<int>(rc));
  } else if (Rows(&rows) == 0) {
    rc = QZ_ERROR_NO_DATA;
    QZENG_TRACE(ulProcID, "%d = %s\n", static_cast<int>(rc), "QZ_ERROR_NO_DATA");
  } else {
    rows.MoveToPos(0);
    PrtcpList list;
    rc = wGetPrtcpList(ulProcID, ulActSeq, 0, lpcEDataProc, &rows, 0, list.Out(), list.CountOut());
    if (rc != 0) {
      QZENG_TRACE(ulProcID, "wGetPrtcpList() = %d\n", static_cast<int>(rc));
    } else if (list.Count() == 0) {
      // Also reached when members were found but dropped for their state.
      rc = QZ_ERROR_INVALID_PRTCP;
      xERREX(__FILE__, __LINE__, ulProcID, "%d = %s\n", static_cast<int>(rc), "QZ_ERROR_INVALID_PRTCP");
    } else {
      // Either output may be null if the caller does not need it; szPrtcp needs 11 bytes.
      if (lpbPrtcpType != nullptr) *lpbPrtcpType = list[0].bType;
      if (szPrtcp != nullptr) Copy(szPrtcp, 11, list[0].szMemberID);
    }
  }
  QZENG_TRACE(GetLogProcID(), "wGetPrtcpOne() = %d END\n", static_cast<int>(rc));
  return rc;
}
