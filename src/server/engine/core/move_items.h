// Moves of objects between folders, one transaction per object: an object
// whose check fails or whose step fails is left where it was and the move
// goes on with the next; a step may also end the whole move at once. The
// moved objects are listed (server id and id) in a list the caller frees
// with VyFree.
#pragma once

#include <cstdint>
#include <functional>

#include "common/runtime/qztypes.h"
#include "server/engine/core/engine_types.h"

class CEMisc;

namespace qzeng::core {

// What the step of one object answers beside its code.
enum class MoveStep { kDone, kSkip, kStopAll };

// For each object in order: check (outside a transaction; a failure skips
// the object), then a transaction of its own around step, committed when
// step answers 0 and kDone, rolled back otherwise. kStopAll ends the whole
// move with the step's code: objects committed before stay moved and no
// list is returned. After the last object: with more than one object and
// fewer moved, 5904; with one object, its own failure code or 0. 2000 when
// the list cannot be allocated.
std::uint32_t MoveItemsOneByOne(CEMisc* lpcEMisc, const VY_PRJOBJ* lpItems, ULONG ulCount, VY_PRJOBJ** lppMoved,
                                ULONG* lpulMovedCnt, const std::function<std::uint32_t(const VY_PRJOBJ&)>& check,
                                const std::function<std::uint32_t(const VY_PRJOBJ&, MoveStep*)>& step);

}  // namespace qzeng::core
