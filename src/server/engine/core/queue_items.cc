/*
 * Gathers the values of a queued command in call order and passes them to a CQueue. Each item and
 * its text share one index in two vectors, so both must grow together; Push sees to that. Write
 * takes a queue file from creation to closing and leaves the items to WriteTo.
 */
#include "server/engine/core/queue_items.h"

#include <cstring>
#include <utility>

#include "common/runtime/qzerror.h"
#include "server/dbo/server_util.h"
#include "server/engine/core/eng_log.h"

namespace qzeng {

CQueueItems& CQueueItems::Push(const QCOMM& q, std::string text) {
  items_.push_back(q);
  texts_.push_back(std::move(text));
  return *this;
}

CQueueItems& CQueueItems::Number(ULONG v) {
  QCOMM q{};
  q.m_type = ID_NUMBER;
  q.val.ulValue = v;
  return Push(q, "");
}

CQueueItems& CQueueItems::String(const char* s) { return String(std::string(s != nullptr ? s : "")); }

CQueueItems& CQueueItems::String(const std::string& s) {
  QCOMM q{};
  q.m_type = ID_STRING;
  return Push(q, s);
}

CQueueItems& CQueueItems::File(const char* path) {
  QCOMM q{};
  q.m_type = ID_FILE;
  qxlstrncpy(q.val.szFileName, path != nullptr ? path : "", sizeof q.val.szFileName);
  return Push(q, "");
}

std::uint32_t CQueueItems::WriteTo(CQueue* queue) {
  std::uint32_t rc = 0;
  for (std::size_t i = 0; rc == 0 && i < items_.size(); ++i) {
    // The text pointer is set on a copy just before the call, because a pointer stored by Push
    // could go stale when texts_ grows and moves its strings.
    QCOMM q = items_[i];
    if (q.m_type == ID_STRING) {
      q.val.lpszValue = texts_[i].data();
      // The length leaves out the terminating zero: "abc" gives 3, an empty text 0.
      q.ulDataLen = static_cast<ULONG>(texts_[i].size());
    }
    rc = queue->Enqueue(&q);
  }
  return rc;
}

std::uint32_t CQueueItems::Write(ULONG ulCommand, ULONG ulRefID, const char* szOrgSvrID) {
  CQueue queue;
  std::uint32_t rc = queue.CreateQueue(ulCommand, ulRefID, 1, szOrgSvrID);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CQueue::CreateQueue(%lu) = %d\n", ulCommand, static_cast<int>(rc));
    return rc;
  }
  rc = WriteTo(&queue);
  // A failed item skips the close; a failed item and a failed close both end in DeleteQueue.
  if (rc == 0) rc = queue.CloseQueue();
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CQueue item = %d\n", static_cast<int>(rc));
    queue.DeleteQueue();
  }
  return rc;
}

std::string QueuedSessionSlot(const char* szSessionInfo) {
  // The first comma starts the slot and stays in it: "key,ann" gives ",ann", while "key," gives
  // the empty text.
  const char* comma = szSessionInfo != nullptr ? std::strchr(szSessionInfo, ',') : nullptr;
  return comma != nullptr && comma[1] != '\0' ? std::string(comma) : std::string();
}

bool IsActingForSlot(const char* szSlot) { return szSlot != nullptr && szSlot[0] == ',' && szSlot[1] != '\0'; }

// Null texts are skipped, and the first text with the separator ends the check.
std::uint32_t CheckNoSeparator(std::initializer_list<const char*> texts, ULONG ulProcID) {
  for (const char* t : texts) {
    if (t != nullptr && std::strchr(t, '\v') != nullptr) {
      xERREX(__FILE__, __LINE__, ulProcID, "A text of the request holds character 11: %d = %s\n", QZ_INVALID_VALUE,
             "QZ_INVALID_VALUE");
      return QZ_INVALID_VALUE;
    }
  }
  return 0;
}

}  // namespace qzeng
