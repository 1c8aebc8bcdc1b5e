// Moves of objects between folders, one transaction per object.
#include "server/engine/core/move_items.h"

#include <cstring>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/engine/core/emisc.h"
#include "server/support/qzlog.h"

namespace qzeng::core {

std::uint32_t MoveItemsOneByOne(CEMisc* eng, const VY_PRJOBJ* items, ULONG count, VY_PRJOBJ** lppMoved,
                                ULONG* lpulMovedCnt, const std::function<std::uint32_t(const VY_PRJOBJ&)>& check,
                                const std::function<std::uint32_t(const VY_PRJOBJ&, MoveStep*)>& step) {
  *lppMoved = nullptr;
  *lpulMovedCnt = 0;
  auto* moved = static_cast<VY_PRJOBJ*>(VyMalloc(sizeof(VY_PRJOBJ) * (count > 0 ? count : 1)));
  if (moved == nullptr) {
    xERR(__FILE__, __LINE__, "(%lu) memory allocation err. (%d)\n", count, QZ_INSUFFICIENT_MEMORY);
    return QZ_INSUFFICIENT_MEMORY;
  }
  std::memset(moved, 0, sizeof(VY_PRJOBJ) * (count > 0 ? count : 1));
  ULONG done = 0;
  std::uint32_t last = 0;
  for (ULONG i = 0; i < count; ++i) {
    std::uint32_t rc = check(items[i]);
    if (rc != 0) {
      last = rc;
      continue;
    }
    rc = eng->BeginTrans(0, 0);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "call %s error(%d) !!!\n", "BeginTrans", static_cast<int>(rc));
      last = rc;
      continue;
    }
    MoveStep what = MoveStep::kDone;
    rc = step(items[i], &what);
    if (rc != 0 || what != MoveStep::kDone) {
      const std::uint32_t code = rc != 0 ? rc : QZ_ERROR_ITEM_MOVE_NOT_SUCCESS;
      eng->EndTrans(code, 0, 1);
      if (what == MoveStep::kStopAll) {
        VyFree(moved);
        return code;
      }
      last = code;
      continue;
    }
    rc = eng->EndTrans(0, 1, 1);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "call %s error(%d) !!!\n", "EndTrans", static_cast<int>(rc));
      last = rc;
      continue;
    }
    std::memcpy(moved[done].szSvrID, items[i].szSvrID, sizeof moved[done].szSvrID);
    moved[done].szSvrID[sizeof moved[done].szSvrID - 1] = '\0';
    moved[done].ulItemID = items[i].ulItemID;
    ++done;
  }
  *lppMoved = moved;
  *lpulMovedCnt = done;
  if (count > 1 && done < count) return QZ_ERROR_ITEM_MOVE_NOT_SUCCESS;
  if (count == 1 && done == 0) return last;
  return 0;
}

}  // namespace qzeng::core
