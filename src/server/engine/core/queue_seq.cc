// The queue sequence numbers of the process: a block of numbers reserved on
// another connection, handed out one by one under ptMutexQueueSeq.
#include <pthread.h>

#include <cstdint>
#include <mutex>
#include <new>

#include "common/runtime/qzerror.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/eng_util.h"
#include "server/engine/core/qzeng.h"
#include "server/support/settings.h"

std::recursive_mutex* ptMutexQueueSeq = nullptr;

namespace {

// The number handed out last and the last number of the reserved block;
// both 0 until the first block. Changed only under ptMutexQueueSeq.
ULONG ulCurQueueSeq = 0;
ULONG ulEndQueueSeq = 0;

std::once_flag queueMutexOnce;

}  // namespace

void initializeQueueDBMutex() {
  std::call_once(queueMutexOnce, [] {
    // Never destroyed: threads may still use it while the process exits.
    ptMutexQueueSeq = new std::recursive_mutex();
    // A child made by fork is another process: it reserves a block of its
    // own, and its mutex starts free whatever the parent's threads held (a
    // fresh one over the old, whose owner does not exist in the child).
    pthread_atfork(nullptr, nullptr, [] {
      ulCurQueueSeq = 0;
      ulEndQueueSeq = 0;
      new (ptMutexQueueSeq) std::recursive_mutex();
    });
  });
}

std::uint32_t CQZEng::wGetNewQueueSeq(ULONG* lpID) {
  QZENG_TRACE(GetLogProcID(), "wGetNewQueueSeq() START\n");
  initializeQueueDBMutex();
  std::uint32_t rc = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(*ptMutexQueueSeq);
    if (ulCurQueueSeq != 0 && ulCurQueueSeq < ulEndQueueSeq) {
      ++ulCurQueueSeq;
    } else {
      ULONG first = 0;
      rc = wGetNewIDByOtherConn(&first, GetQueueIDKey(), QZ_QUEUE_SEQ_BLOCK, 0);
      if (rc != 0) {
        xERREX(__FILE__, __LINE__, GetLogProcID(), "wGetNewIDByOtherConn() = %d\n", static_cast<int>(rc));
      } else {
        ulCurQueueSeq = first;
        ulEndQueueSeq = first + QZ_QUEUE_SEQ_BLOCK - 1;
      }
    }
    if (rc == 0 && lpID != nullptr) *lpID = ulCurQueueSeq;
  }
  QZENG_TRACE(GetLogProcID(), "wGetNewQueueSeq() = %d END\n", static_cast<int>(rc));
  return rc;
}
