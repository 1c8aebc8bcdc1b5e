// Small readers and writers of the routing record sets (Act, Trans,
// ActLoop) shared by the sources of this folder.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "common/runtime/qztypes.h"

class CEData;
class CQZEng;
struct QZQueryID;

namespace qzeng::flow {

// The current row's field as text (empty for NULL or when unreadable).
std::string Str(CEData* data, const char* name);
// Its first character, or cDefault for an empty value.
char Ch(CEData* data, const char* name, char cDefault = '\0');
// As an unsigned number (0 for NULL or text that is no number).
ULONG Num(CEData* data, const char* name);
// Rows of the record set (0 without one).
ULONG Rows(CEData* data);
// The 0-based position of the current row (for MoveToPos).
ULONG CurPos(CEData* data);
// Moves to the row whose ActSeq is ulActSeq: 0 or 4600.
std::uint32_t FindAct(CEData* act, ULONG ulActSeq);
// Values joined by character 11.
std::string Params(std::initializer_list<std::string> values);
// Drops the pending edits of the current row (marks of the row and of
// every field).
void DropRowEdits(CEData* data);
// True for the loop kinds of transition ("L", "X", "Y", "W").
inline bool IsLoopKind(char type) { return type == 'L' || type == 'X' || type == 'Y' || type == 'W'; }
// A catalogue statement on the engine's connection without the row-count
// check; *lpulAffected (may be null) gets the rows it changed.
std::uint32_t Exec(CQZEng* eng, const QZQueryID& query, std::string params, ULONG* lpulAffected);
// The name of a code for the log lines ("QZ_..." or "").
const char* CodeName(std::uint32_t rc);
// Ends the open work items (states I, R, P, V) of the activity as dead
// ("D"), each with its work-item event unless bEvents is false and, with
// bDeadlines, without its deadlines (wact.cc).
std::uint32_t EndOpenWitems(CQZEng* eng, ULONG ulProcID, ULONG ulActSeq, bool bEvents, bool bDeadlines);

}  // namespace qzeng::flow
