#include "common/runtime/qzerror.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

struct ErrorEntry {
  std::uint32_t number;
  const char* name;
};

constexpr ErrorEntry kErrors[] = {
#define QZ_ERR(name, number) {number, #name},
#include "common/runtime/qzerrors.def"
#undef QZ_ERR
};

constexpr bool SortedUnique() {
  for (std::size_t i = 1; i < std::size(kErrors); ++i) {
    if (kErrors[i - 1].number >= kErrors[i].number) return false;
  }
  return true;
}
static_assert(SortedUnique(), "qzerrors.def must be sorted by number with no number twice");

const ErrorEntry* Find(std::uint32_t code) {
  auto it = std::lower_bound(std::begin(kErrors), std::end(kErrors), code,
                             [](const ErrorEntry& e, std::uint32_t c) { return e.number < c; });
  if (it == std::end(kErrors) || it->number != code) return nullptr;
  return it;
}

}  // namespace

const char* QZErrorName(std::uint32_t code) {
  const ErrorEntry* e = Find(code);
  return e ? e->name : "QZ_UNKNOWN_ERROR";
}

bool QZErrorKnown(std::uint32_t code) { return Find(code) != nullptr; }

bool QZIsLostDatabaseCode(std::uint32_t code) {
  // The adapter's codes for a database error n are 20000 + n.
  constexpr std::uint32_t kDbBase = 20000;
  switch (code) {
    case 32:   // EPIPE on the channel
    case 104:  // ECONNRESET on the channel
    case QZ_NET_PEER_CLOSED:
    case QZ_DB_SESSION_NOT_ALLOCATED:
    case QZ_DB_CANNOT_BEGIN_TRANSACTION:
    case QZ_DB_CANNOT_RESERVE_MORE_CONNECTION:
    case QZ_DB_END_OF_FILE:
    case QZ_DB_NO_SESSION:
    case QZ_DB_ADAPTER_EXCEPTION:
    case kDbBase + 3113:   // the connection was lost during a call
    case kDbBase + 3114:   // the connection was lost before the call
    case kDbBase + 12541:  // the database cannot be reached
      return true;
    default:
      return false;
  }
}
