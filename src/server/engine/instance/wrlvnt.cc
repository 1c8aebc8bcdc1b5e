// The engine API of process variables: the public operations clients call
// through the engine command layer, each inside the engine call frame.
#include "common/runtime/qzerror.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/instance/call_frame.h"
#include "server/query/folder_auth.h"

std::uint32_t CQZEng::GetRlvntDataValue(ULONG ulProcID, const char* szRlvntDataName, const char* szIndex,
                                        char* lpbScope, char* lpbValueType, char* szValue, char* szDataFile) {
  qzeng::instance::CCallFrame frame(this, "GetRlvntDataValue", 0, 1, 0, ulProcID);
  frame.CheckInstRight(ulProcID, nullptr, 0, AUTHID_ITEM_VIEW);
  frame.Call("wGetRlvntDataValue", [&] {
    return wGetRlvntDataValue(ulProcID, szRlvntDataName, szIndex, lpbScope, lpbValueType, szValue, szDataFile);
  });
  return frame.End();
}
