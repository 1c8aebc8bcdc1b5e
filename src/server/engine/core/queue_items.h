// The items of one queue file of a queued engine command, built in their
// order and written to the queue; and the check that keeps the separator of
// queued rows out of the texts a request carries.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/runtime/qztypes.h"
#include "server/support/queue_file.h"

namespace qzeng {

class CQueueItems {
 public:
  CQueueItems& Number(ULONG v);
  // A null text is written as the empty one.
  CQueueItems& String(const char* s);
  CQueueItems& String(const std::string& s);
  CQueueItems& File(const char* path);
  // Enqueues every item on an open queue: 0 or the first failure.
  std::uint32_t WriteTo(CQueue* queue);
  // Creates the queue file of ulCommand, writes the items and closes it;
  // an unfinished file is removed.
  std::uint32_t Write(ULONG ulCommand, ULONG ulRefID, const char* szOrgSvrID);

 private:
  CQueueItems& Push(const QCOMM& q, std::string text);
  std::vector<QCOMM> items_;
  std::vector<std::string> texts_;
};

// What a queued request keeps in the slot of its session key: never the
// key, only the login acted for (",loginid") when the request came with
// one, else the empty text. The runner acts as the stored server and user
// id, and for that login when the slot names one.
std::string QueuedSessionSlot(const char* szSessionInfo);
// True when a stored slot names a login acted for (the only form
// QueuedSessionSlot writes besides the empty text).
bool IsActingForSlot(const char* szSlot);

// Character 11 separates the values of a queued row and of the catalogue's
// parameter texts: 0, or QZ_INVALID_VALUE (logged) when a text holds it.
std::uint32_t CheckNoSeparator(std::initializer_list<const char*> texts, ULONG ulProcID);

}  // namespace qzeng
