// The rule of an organisation update sent without the organisation
// check-out (55240 with check-out flag 0): it is a member's update of its
// own record, or of a user's absence, never an administrative batch. The
// client applies the same rule before sending; the server applies it
// again so that a request made by hand cannot change another member.
// Of his own record a member changes without any right only what a user
// keeps for himself: his password (stored as its hash, with the password
// dates the server sets) and where and how reminders reach him and when he
// is away. Every other column (type, state, department, manager, login id,
// identity attributes, flags, member information) is the organisation's,
// as is another user's absence: those need full authority on the
// organisation, so the caller learns whether the batch touched one.
#include <cstring>
#include <string>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/folder/folder_rows.h"
#include "server/folder/group_rows.h"
#include "server/folder/qzsfolder.h"
#include "server/support/qzlog.h"

namespace qzfolder {

namespace {

// The columns of a user's absence.
bool AbsenceColumn(const char* name) {
  static constexpr const char* kCols[] = {"isabsent", "absstartdtime", "absenddtime", "abssurrogater"};
  for (const char* c : kCols) {
    if (name != nullptr && std::strcmp(name, c) == 0) return true;
  }
  return false;
}

// The columns a user changes of his own record: his absence, his password
// and his reminder delivery with the cell number and carrier of its text
// messages.
bool SelfColumn(const char* name) {
  static constexpr const char* kCols[] = {"passwd", "reminderdelivery", "cell", "carrier"};
  if (AbsenceColumn(name)) return true;
  for (const char* c : kCols) {
    if (name != nullptr && std::strcmp(name, c) == 0) return true;
  }
  return false;
}

// True when every changed column of the current row passes the test.
template <typename F>
bool OnlyChanged(CDRecordSet& rs, F allowed) {
  CDFields* fields = rs.GetFields();
  if (fields == nullptr) return false;
  for (unsigned long i = 0; i < fields->GetItemCount(); ++i) {
    CDField* f = fields->GetItemByIndex(i);
    if (f != nullptr && f->IsDirty() && !allowed(f->GetName())) return false;
  }
  return true;
}

}  // namespace

std::uint32_t CheckOwnRowsOnly(CDRecordSet* pUsers, ULONG ulOtherRows, const char* pszUserID, bool* pbOthers) {
  if (pbOthers != nullptr) *pbOthers = false;
  if (ulOtherRows != 0) {
    xERR(__FILE__, __LINE__, "Only user rows may change without the organisation check-out (%d)\n",
         QZ_UNAUTHORIZED_ACCESS);
    return QZ_UNAUTHORIZED_ACCESS;
  }
  return grp::ForRows(pUsers, [&](QgEditModeEnum st) -> std::uint32_t {
    if (st == qgEditNone) return 0;
    const std::string id = Col(*pUsers, "memberid");
    const bool own = pszUserID != nullptr && id == pszUserID;
    if (st == qgEditUpdate && own && OnlyChanged(*pUsers, SelfColumn)) return 0;
    // The organisation's columns of the own row, or another user's absence.
    if (st == qgEditUpdate && (own || OnlyChanged(*pUsers, AbsenceColumn))) {
      if (pbOthers != nullptr) *pbOthers = true;
      return 0;
    }
    xERR(__FILE__, __LINE__, "'%s' may not change member '%s' without the organisation check-out (%d)\n",
         pszUserID != nullptr ? pszUserID : "", id.c_str(), QZ_UNAUTHORIZED_ACCESS);
    return QZ_UNAUTHORIZED_ACCESS;
  });
}

}  // namespace qzfolder
