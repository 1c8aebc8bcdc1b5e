// Small rules of the work-item commands shared by them and their tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/runtime/qztypes.h"

namespace qzeng::witem {

// The catalogue template with its "%s" slots filled in order by texts (a
// slot beyond the texts stays "%s"; "%%" is kept as it is).
std::string FillTextSlots(const char* pszTemplate, const std::vector<std::string>& texts);

// The work item a deadline mail names among (state letter, sequence)
// pairs: the largest overdue ("V") one, else the largest open ("I", "R")
// one, else 0.
std::uint32_t PickMaxOverdueWitemSeq(const std::vector<std::pair<std::string, ULONG>>& items);

// True for the Witem columns a client's record set may change (Prtcp,
// PrtcpName, PrtcpType, Priority, Urgent, DeadlineDTime, Deadline,
// RespGrpSeq, RespSeq; any case).
bool IsWitemModifiableColumn(const char* pszName);

// The value check of a modifiable column that needs no database: PrtcpType
// one of D, U, G, V and Urgent T or F (else 1225), Priority a number up to
// 100 (above: 1230; not a number: 1225); a value of any column holding the
// character 11 is refused (1225). 0 otherwise.
std::uint32_t CheckWitemColumnValue(const char* pszName, const std::string& value);

}  // namespace qzeng::witem
