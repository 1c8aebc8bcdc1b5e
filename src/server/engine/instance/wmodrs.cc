// Changes of an instance's attributes sent back by a client as its Procs
// row in a record-set file: only a fixed list of columns may change, each
// with its own check and follow-up (state change, urgency of the work
// items, deadline recalculation, audit events). The values are applied to
// the stored row read by this server's keys, never to keys the file
// carried.
#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/dbchannel_msg.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/rlvnt_rows.h"
#include "server/engine/instance/call_frame.h"
#include "server/engine/instance/wadmin_ut.h"
#include "server/query/folder_auth.h"
#include "server/support/qzquery_ids.h"

using namespace qzeng::data;
using namespace qzeng::instance;

namespace {

// The columns a client may change, in the order they are looked at.
const char* const kChangeable[] = {"Name",          "State",     "Creator",        "CreatorName", "Dscpt",
                                   "Urgent",        "PasswdFlag", "CheckOutUsr",   "InstFldrID",  "ArchiveFldrID",
                                   "Deadline",      "DeadlineDTime", "DeadlineType", "CustomID",  ""};

// The system member: the only one that may give an instance another creator.
constexpr const char* kSystemMember = "0000000000";

// Compares without regard to case but returns the table's own spelling, so "urgent" in the file
// comes back as "Urgent". wModifyProcByRS depends on this: it picks its branches with an exact,
// case-sensitive compare. The empty string ends the table and must stay last.
const char* ChangeableName(const char* szName) {
  for (const char* const* c = kChangeable; (*c)[0] != '\0'; ++c) {
    if (strcasecmp(*c, szName) == 0) return *c;
  }
  return nullptr;
}

// The stored row's text of a column by catalogue query 1024 (state,
// urgency, deadline); the read's failure or an empty result is logged and
// gives false.
bool StoredText(CQZEng* eng, ULONG ulProcID, const char* szColumn, std::string* out) {
  // On false, out is left untouched. Callers use this only to get the old value for an event, so a
  // failed read costs the event and does not stop the change.
  CEData row(eng, "Procs");
  const std::uint32_t rc = ReadRows(eng, &row, qzq::QUERY_ENG_GET_PROC_STATE, {eng->GetSvrID(), std::to_string(ulProcID)});
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "Getting Process Record (%lu) From Database failed: %d\n", ulProcID,
           static_cast<int>(rc));
    xERREX(__FILE__, __LINE__, ulProcID, "Cause: Check if database connection is live.\n");
    return false;
  }
  if (RowCount(&row) != 1 || !MoveTo(&row, 0)) {
    xINFOEX(__FILE__, __LINE__, ulProcID, "Getting Process Recordset (%lu) returned empty resultSet\n", ulProcID);
    xINFOEX(__FILE__, __LINE__, ulProcID, "Cause: Unexpected Error. But it can be ignored.\n");
    return false;
  }
  *out = TextOf(&row, szColumn);
  return true;
}

// Records one change as "[old] >> [new]", for example "[F] >> [T]" for an urgency. The text is cut
// to 127 characters by the buffer. A failure to add the event is logged and not handed back, so
// the caller carries on.
void ChangeEvent(CQZEng* eng, ULONG ulProcID, const char* szObjName, const std::string& before,
                 const std::string& after) {
  char desc[128] = "";
  std::snprintf(desc, sizeof desc, "[%s] >> [%s]", before.c_str(), after.c_str());
  const std::uint32_t rc = eng->wAddEvent('P', 'M', eng->GetUsrID(), ulProcID, 0, 0, 0, 0, szObjName, desc);
  if (rc != 0) xERREX(__FILE__, __LINE__, ulProcID, "wAddEvent(%s) = %d\n", szObjName, static_cast<int>(rc));
}

}  // namespace

// Entry point that checks the modify right on the instance and then runs the change inside the
// call frame. wModifyProcByRS does not check that right itself, so code calling it directly must
// have done so.
std::uint32_t CQZEng::ModifyProcByRS(ULONG ulProcID, const char* szRSProcFile) {
  CCallFrame frame(this, "ModifyProcByRS", 1, 1, 1, ulProcID);
  frame.CheckInstRight(ulProcID, nullptr, 0, AUTHID_ITEM_MODIFY);
  frame.Call("wModifyProcByRS", [&] { return wModifyProcByRS(ulProcID, szRSProcFile); });
  return frame.End();
}

// Works in two passes: the loop checks the marked columns and collects their values, then state,
// columns and deadline are applied in that order. The row itself is held in memory until DBSync at
// the end.
std::uint32_t CQZEng::wModifyProcByRS(ULONG ulProcID, const char* szRSProcFile) {
  QZENG_TRACE(ulProcID, "wModifyProcByRS() START\n");
  std::uint32_t rc = 0;
  // Logs and returns the current rc, so rc must be set before the call. The logged line number is
  // that of this lambda for every failure; the call text is what tells them apart.
  auto fail = [&](const char* call) {
    xERREX(__FILE__, __LINE__, ulProcID, "%s() = %d\n", call, static_cast<int>(rc));
    return rc;
  };
  CEData sent(this, "Procs");
  if ((rc = sent.OpenRSFile(szRSProcFile)) != 0) return fail("CEData::OpenRSFile");
  // A file without rows counts as success and returns before any lock is taken. With several rows,
  // only the first is used.
  if (RowCount(&sent) == 0) return 0;
  if (!MoveTo(&sent, 0)) {
    rc = QZ_ERROR_RECORD_NOT_FOUND;
    return fail("CEData::MoveToPos");
  }
  // The activity lock serialises the change with deletions and flow steps.
  if ((rc = wLockAllAct(ulProcID)) != 0) return fail("wLockAllAct");
  CEData stored(this, "Procs");
  if ((rc = ReadRows(this, &stored, qzq::QUERY_ENG_GET_PROCS, {GetSvrID(), std::to_string(ulProcID)})) != 0) {
    return fail("ReadRows(Procs)");
  }
  if (RowCount(&stored) == 0 || !MoveTo(&stored, 0)) {
    rc = QZ_ERROR_INVALID_MSGID;
    return fail("wGetProcRS");
  }
  const std::string pid = std::to_string(ulProcID);
  bool stateChange = false, deadlineChange = false, deadlineDTimeMarked = false;
  std::string newState;
  // Values wait here instead of going straight into the stored row, because a state change reads
  // that row again and would discard them.
  std::vector<std::pair<std::string, std::string>> writes;
  CDFields* fields = sent.GetDRecordSet()->GetFields();
  const int count = fields != nullptr ? fields->GetItemCount() : 0;
  for (int i = 0; i < count; ++i) {
    CDField* f = fields->GetItemByIndex(i);
    // Only columns marked as changed in the file are considered; an unmarked one keeps its stored
    // value whatever the file holds.
    if (f == nullptr || !f->IsDirty()) continue;
    const char* name = ChangeableName(f->GetName());
    if (name == nullptr) {
      f->SetDirty(0);  // not changeable: never written
      continue;
    }
    std::string value = f->GetValue() != nullptr ? f->GetValue() : "";
    const std::string col = name;
    // Held back until the loop is through, so a column refused later in the list leaves the state
    // unchanged.
    if (col == "State") {
      stateChange = true;
      newState = value;
      continue;
    }
    if (col == "Creator" || col == "CheckOutUsr") {
      if (col == "Creator" && std::strcmp(GetUsrID(), kSystemMember) != 0) {
        rc = QZ_UNAUTHORIZED_ACCESS;
        xERREX(__FILE__, __LINE__, ulProcID, "Only the system member may change the creator of a process\n");
        return fail("wModifyProcByRS");
      }
      VY_WPRTCP who;
      std::memset(&who, 0, sizeof who);
      std::snprintf(who.szMemberID, sizeof who.szMemberID, "%s", value.c_str());
      // An empty member is refused without a lookup, so neither column can be cleared this way.
      // Any lookup error is reported as QZ_ERROR_INVALID_PRTCP in place of its own code.
      if (value.empty() || (rc = wGetPrtcpInfo(&who)) != 0) {
        rc = QZ_ERROR_INVALID_PRTCP;
        return fail("wCheckMemberID");
      }
      if (col == "CheckOutUsr") {
        // A check-out goes to the caller only: when the instance is free or
        // already the caller's; another member's check-out stands.
        const std::string holder = TextOf(&stored, "CheckOutUsr");
        if (!holder.empty() && holder != GetUsrID()) {
          rc = QZ_ERROR_ALREADY_CHECKOUT;
          return fail("wCheckOutProc");
        }
        // The member sent is only checked for existence; the caller's ID is what gets written.
        value = GetUsrID();
      }
    } else if (col == "Urgent") {
      if (value != "T" && value != "F") {
        xERREX(__FILE__, __LINE__, ulProcID, "The Urgent of process must be one of 'T'(True) and 'F'(False)\n");
        rc = QZ_INVALID_VALUE;
        return fail("wModifyProcByRS");
      }
      // The work items are updated at once, while the instance's own row waits for DBSync.
      if ((rc = wDBExecute(qzq::QUERY_ENG_SET_WITEM_URGENT, JoinParams({value, GetSvrID(), pid}).c_str(), nullptr,
                           nullptr)) != 0) {
        return fail("wDBExecute");
      }
      std::string before;
      // The new urgency has not been written to the instance's row yet, so this read still gives
      // the old one for the event.
      if (StoredText(this, ulProcID, "Urgent", &before)) ChangeEvent(this, ulProcID, "URGENCY", before, value);
    } else if (col == "PasswdFlag") {
      if (value != "T" && value != "F") {
        xERREX(__FILE__, __LINE__, ulProcID, "The PasswdFlag of process must be one of 'T'(True) and 'F'(False)\n");
        rc = QZ_INVALID_VALUE;
        return fail("wModifyProcByRS");
      }
    } else if (col == "InstFldrID" || col == "ArchiveFldrID") {
      const ULONG folder = std::strtoul(value.c_str(), nullptr, 10);
      // Moving an instance into a folder needs the right to create items in that target folder.
      if ((rc = wCheckUserAuthInst(this, 0, GetSvrID(), folder, AUTHID_ITEM_CREATE)) != 0) {
        return fail("wCheckUserAuthInst");
      }
    } else if (col == "Deadline" || col == "DeadlineDTime") {
      // Only noted here: the recalculation needs Deadline, DeadlineDTime and DeadlineType
      // together, and the type may come later in the list. A changed DeadlineType alone does not
      // start it.
      deadlineChange = true;
      if (col == "DeadlineDTime") deadlineDTimeMarked = true;
    } else if (col == "DeadlineType") {
      if (value != "U" && value != "C" && value != "R") {
        xERREX(__FILE__, __LINE__, ulProcID,
               "The DeadlineType of process must be one of 'U'(Unlimited), 'C'(Creation time) and 'R'(RlvntData)\n");
        rc = QZ_INVALID_VALUE;
        return fail("wModifyProcByRS");
      }
    }
    // Columns without a branch above, such as Name or Dscpt, arrive here unchecked.
    writes.emplace_back(col, value);
  }
  if (stateChange) {
    // The state is passed on as a single character, so an empty or longer text is refused first.
    if (newState.size() != 1) {
      rc = QZ_INVALID_VALUE;
      return fail("wSetProcState");
    }
    if ((rc = wSetProcState(ulProcID, newState[0])) != 0) return fail("wSetProcState");
    // The state change wrote the row: read it again before the columns go in.
    if ((rc = ReadRows(this, &stored, qzq::QUERY_ENG_GET_PROCS, {GetSvrID(), pid})) != 0 || !MoveTo(&stored, 0)) {
      if (rc == 0) rc = QZ_ERROR_INVALID_MSGID;
      return fail("ReadRows(Procs)");
    }
  }
  for (const auto& w : writes) {
    if ((rc = PutText(&stored, w.first.c_str(), w.second, 1)) != 0) return fail("CEData::FillData");
  }
  if (deadlineChange) {
    // Read after the new values went in, so each is the sent value if there was one and the stored
    // value otherwise.
    const ULONG deadline = ULongOf(&stored, "Deadline");
    const std::string created = TextOf(&stored, "CreationDTime");
    // An absolute time counts only if the file marked it. If just Deadline is sent as 0, a
    // DeadlineDTime already stored is ignored and the deadline is removed below.
    std::string absolute = deadlineDTimeMarked ? TextOf(&stored, "DeadlineDTime") : std::string();
    if ((rc = wDelDeadline(ulProcID, 1, 0)) != 0) return fail("wDelDeadline");
    if (deadline != 0 || !absolute.empty()) {
      const std::string type = TextOf(&stored, "DeadlineType");
      if (type == "C" || type == "R") {
        // A non-zero Deadline wins over an absolute time. With Deadline 5 the creation time and 5
        // are passed; with Deadline 0 and a marked DeadlineDTime, that time and 0.
        rc = wAddDeadlineForAct("NoCalendar", type[0], ulProcID, 1, &stored,
                                deadline != 0 ? created.c_str() : absolute.c_str(), deadline, 'S');
        if (rc != 0) return fail("wAddDeadlineForAct");
      }
    } else {
      // Neither a period nor an absolute time is left, so the row becomes unlimited and its old
      // time is blanked.
      if ((rc = PutText(&stored, "DeadlineType", "U", 1)) != 0 || (rc = PutText(&stored, "DeadlineDTime", "", 1)) != 0) {
        return fail("CEData::FillData");
      }
    }
    if ((rc = wInitOverdueState(ulProcID)) != 0) return fail("wInitOverdueState");
    std::string before;
    if (StoredText(this, ulProcID, "DeadlineDTime", &before)) {
      const std::string after = TextOf(&stored, "DeadlineDTime");
      // An empty time is shown as "NULL", so a removed deadline reads "[old time] >> [NULL]".
      ChangeEvent(this, ulProcID, "DEADLINE", before.empty() ? "NULL" : before, after.empty() ? "NULL" : after);
    }
  }
  // The collected columns and the deadline fields reach the database here; a return before this
  // point leaves them unwritten.
  if ((rc = stored.DBSync(1)) != 0) return fail("CEData::DBSync");
  wResetCEData();
  QZENG_TRACE(ulProcID, "wModifyProcByRS() = 0 END\n");
  return 0;
}
