// The engine API of attachments: the public operation clients call through
// the engine command layer, inside the engine call frame.
#include "common/runtime/qzerror.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/instance/call_frame.h"
#include "server/query/folder_auth.h"

std::uint32_t CQZEng::ModifyAttach(ULONG ulProcID, ULONG ulActSeq, const char* szRSAttachFile, ULONG ulAttachFileCnt,
                                   VY_WFILE* lpAttachFile) {
  qzeng::instance::CCallFrame frame(this, "ModifyAttach", 1, 1, 1, ulProcID);
  // Looks in the archive database too; comes back 1 only for an instance
  // that only the archive database holds.
  ULONG ulIsArchive = QZ_ARCHIVE_LOOK;
  frame.CheckInstRight(ulProcID, nullptr, 0, AUTHID_ITEM_MODIFY, &ulIsArchive);
  frame.Call("wModifyAttach", [&] {
    return wModifyAttach(ulProcID, ulActSeq, szRSAttachFile, ulAttachFileCnt, lpAttachFile,
                         ulIsArchive == QZ_ARCHIVE_LOOK ? 1 : 0);
  });
  return frame.End();
}
