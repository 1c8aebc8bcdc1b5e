// Small rules of the work-item sources shared by them and their tests.
#pragma once

#include <cstdint>

namespace qzeng::witem {

// The guard's code for a work item's state letter: 0 for the open letters
// and every letter not listed, 4031 completed, forwarded, recalled or
// rejected, 4044 aborted, 4045 terminated, 4046 suspended, 4047 dead, 4032
// for the deleted marks ('*', '+', '-', '1' to '9').
std::uint32_t WitemStateRefusal(char bState);

}  // namespace qzeng::witem

class CQZEng;
class CEData;

namespace qzeng::witem {

// The activity's deadline types that time a work item at its creation.
bool IsDeadlineTypeAtCreation(char bDeadlineType);

// The form step of creation: reads the activity's applications (401402, or
// for kind 'X' 401404 by the participant rows left, 1 or 2, else 4322) and
// the process's earlier forms (401906), appends the forms of every new work
// item to lpcEDataWitemAppNew and numbers the new ones from the process's
// counter (MapID 0 takes the row's own number). The form rows get their
// record set (from the blank WitemApp file) only when there are forms.
std::uint32_t MakeWitemForms(CQZEng* eng, unsigned long ulProcID, unsigned long ulActSeq, char bKind,
                             unsigned long ulRemaining, CEData* lpcEDataWitemNew, CEData* lpcEDataWitemAppNew);

}  // namespace qzeng::witem

#include <string>
#include <utility>
#include <vector>

namespace qzeng::witem {

// The description of a comment event: kind 'M' "[before] >> [after]", each
// cut to 117 characters with "..." appended when longer; other kinds
// "[after]" cut to 240. An empty text of a change reads "NULL".
std::string CommentDescription(char bKind, const std::string& before, const std::string& after);

// Writes the key values (field, value pairs) into the current row of a
// client's record set, before anything else of the row changes, and makes
// them the keys the row is written back by: its update (an unchanged row
// becomes one) or deletion reaches the row of these key values only, never
// the row of another process that the file named.
std::uint32_t ForceRowKey(CEData* lpcEData, const std::vector<std::pair<const char*, std::string>>& keys);

}  // namespace qzeng::witem

#include <sys/time.h>

namespace qzeng::witem {

// The performance lines of one operation ("DBG2 ... Elapsed Time => ..."),
// each with the time since the previous line; nothing while performance
// logging is off.
class PerfLines {
 public:
  explicit PerfLines(int code);
  void Line(const char* label);

 private:
  int code_;
  timeval last_{};
};

// Whether the acting member of the engine may complete the work item: the
// complete right on its process (AUTHID_ITEM_COMPLETE) and being its
// participant (the member itself, a member of its department or group).
// 0, the authority's refusal, 2514 for another member, 4032 for no item.
std::uint32_t CheckCompleter(CQZEng* eng, unsigned long ulProcID, unsigned long ulWitemSeq);

}  // namespace qzeng::witem

struct _VY_WITEMCMPLT;

namespace qzeng::witem {

// The activity decision after the completed item committed, by the
// activity's type: ad hoc routing ('R'), the sequential sub-process ('B'
// with exactly two participant rows) or wCallActivityComplete.
std::uint32_t DecideActivity(CQZEng* eng, _VY_WITEMCMPLT* lpWitemCmplt, char bActType, char bTransType,
                             char bCheckPostCond);

}  // namespace qzeng::witem

namespace qzeng::witem {

// The 23 values of the work-item queue-table row of a completion request
// joined by character 11 (numbers in decimal; value 20 the byte length of
// the statement list, value 21 the list). The session-key value never
// holds the key (qzeng::QueuedSessionSlot).
std::string CompletionRow(const _VY_WITEMCMPLT& r, const char* szClientIP, const char* szSvrTime,
                          const char* szSessionInfo, const char* szUsrID, const char* szSvrID);

}  // namespace qzeng::witem
