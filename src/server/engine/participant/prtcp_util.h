// Helpers of participant resolution: an owned participant list, the text
// of a field of the current row, and decimal texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/runtime/qztypes.h"
#include "server/engine/core/engine_types.h"

class CDField;
class CEData;
class CQZEng;

namespace qzeng::participant {

// The system member and the managers' "no manager" answer.
inline constexpr const char* kSystemMemberID = "0000000000";
inline constexpr const char* kNoManagerID = "0000000001";
// The calendar of plain clock time (no working hours).
inline constexpr const char* kNoCalendar = "NoCalendar";

// A participant list owned until released (VyFree on destruction).
class PrtcpList {
 public:
  PrtcpList() = default;
  ~PrtcpList();
  PrtcpList(const PrtcpList&) = delete;
  PrtcpList& operator=(const PrtcpList&) = delete;

  VY_WPRTCP** Out() { return &m_p; }
  ULONG* CountOut() { return &m_n; }
  VY_WPRTCP* Data() const { return m_p; }
  ULONG Count() const { return m_n; }
  VY_WPRTCP& operator[](ULONG i) const { return m_p[i]; }
  // Appends n entries (2000 when the list cannot grow). The array grows by
  // half its size at a time, so that a list of n members costs a few
  // copies, not one per member.
  std::uint32_t Append(const VY_WPRTCP* src, ULONG n);
  std::uint32_t Append(const VY_WPRTCP& one) { return Append(&one, 1); }
  // Makes room for n more entries at once (a resolution that knows its
  // row count); 2000 when the list cannot grow.
  std::uint32_t Reserve(ULONG n);
  // Keeps the first n entries (n at most Count()).
  void Truncate(ULONG n) {
    if (n < m_n) m_n = n;
  }
  // Hands the list to the caller's outputs and forgets it.
  void Release(VY_WPRTCP** lppOut, ULONG* lpCnt);
  void Reset();

 private:
  // Room for n more entries: exactly that many, or by half the size.
  std::uint32_t Grow(ULONG n, bool exact);
  VY_WPRTCP* m_p = nullptr;
  ULONG m_n = 0;
  // The entries m_p can hold, while m_p is still the array Append made
  // (Out() lets a callee put an array of its own in place).
  const VY_WPRTCP* m_grown = nullptr;
  ULONG m_capacity = 0;
};

// The current row's field as a text with trailing blanks removed (NULL and
// an absent field read as ""); the read's code in *rc when rc is given.
std::string Field(CEData* data, const char* name, std::uint32_t* rc = nullptr);
// The same for a field already looked up: the text where the row (or the
// field's own buffer) holds it, valid until the row or the field is read
// again.
std::string_view FieldText(CDField* field);
// Copies at most size - 1 characters of src and terminates.
void CopyText(char* dst, std::size_t size, std::string_view src);

// The member columns of a result a member is filled from, looked up by
// name once for all its rows.
class MemberColumns {
 public:
  enum Column : std::size_t {
    kName, kState, kIsAbsent, kAbsStart, kAbsEnd, kLoginID, kDeptName, kEmail,
    kJobTitleName, kAbsSurrogater, kCarrier, kReminderDelivery, kCell, kCount
  };
  static constexpr const char* kNames[kCount] = {
      "Name", "State", "IsAbsent", "AbsStartDTime", "AbsEndDTime", "LoginID", "DeptName", "Email",
      "JobTitleName", "AbsSurrogater", "Carrier", "ReminderDelivery", "Cell"};
  explicit MemberColumns(CEData* rows);
  // The column, null when the rows have none of that name.
  CDField* operator[](Column c) const { return field_[c]; }
  CEData* Rows() const { return rows_; }

 private:
  CEData* rows_ = nullptr;
  CDField* field_[kCount] = {};
};

// Fills *e from the current row of the rows the columns were looked up in
// (wGetPrtcpInfo(rows, e) is this fill): a missing column is read by name,
// and its failure is logged ("GetFData() = %d", "GetFData(AbsDTime) = %d"
// or "GetFData(<column>) = %d") and returned.
std::uint32_t FillMember(CQZEng* eng, const MemberColumns& cols, VY_WPRTCP* e);
// JoinedMemberInfo with the member columns of the rows looked up before.
std::uint32_t JoinedMemberInfo(CQZEng* eng, CEData* rows, const MemberColumns& cols, VY_WPRTCP* e);
// The number of rows of the wrapper's record set (0 without one).
ULONG Rows(CEData* data);
std::string Dec(ULONG n);
// Copies at most size - 1 characters and terminates.
void Copy(char* dst, std::size_t size, const std::string& src);
// The value for a web address: every byte uEncodingURLForGetMethod
// encodes, every blank, control character and byte above 126 written as
// '%' and two lower-case hexadecimal digits, so that the value can neither
// end the address nor start another parameter or a header line.
std::string UrlValueEncoded(const std::string& value);
// An empty entry of the type and member id (and calendar member).
VY_WPRTCP Entry(char bType, const std::string& memberID, const std::string& calMemberID = "");

// Fills *e from the current row of a statement that brings each member's
// columns beside the row naming it (a left join whose "Found" is 'T' where
// the member row exists), as wGetPrtcpInfo(nullptr, e) would from a read of
// its own: QZ_ERROR_INVALID_PRTCP, logged the same way, for a member
// without a row.
std::uint32_t JoinedMemberInfo(CQZEng* eng, CEData* rows, VY_WPRTCP* e);

// The subject and rule of a rule-expression row (type 'L') at the current
// position of lpcEDataPrtcp resolved into *out.
std::uint32_t ResolveRuleRow(CQZEng* eng, ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq, CEData* lpcEDataProc,
                             CEData* lpcEDataPrtcp, UWORD uwForMail, PrtcpList* out);

}  // namespace qzeng::participant
