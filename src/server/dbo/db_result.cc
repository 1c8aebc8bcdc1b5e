#include "server/dbo/db_result.h"

#include <cstdio>
#include <utility>

namespace {

// Row buffers that results of this thread gave up, kept for the next
// result: a query of several pages takes three buffers of a page's size,
// and memory taken fresh from the system each time is mapped and cleared
// by the kernel page by page. At most kKeptBuffers of at most
// kKeptBufferBytes each are kept.
constexpr std::size_t kKeptBuffers = 3;
constexpr std::size_t kKeptBufferBytes = 4u << 20;
// Below this a new buffer costs no more than a kept one.
constexpr std::size_t kKeptBufferLeast = 64u << 10;

struct KeptBuffers {
  std::vector<char> buffers[kKeptBuffers];
};

KeptBuffers& Kept() {
  thread_local KeptBuffers kept;
  return kept;
}

}  // namespace

QgEditModeEnum EditModeOfStatus(char status) {
  switch (status) {
    case kRowUpdated: return qgEditUpdate;
    case kRowAdded: return qgEditAdd;
    case kRowDeleted: return qgEditDelete;
    case kRowSkipped: return qgEditSkip;
    default: return qgEditNone;
  }
}

char StatusOfEditMode(QgEditModeEnum mode) {
  switch (mode) {
    case qgEditUpdate: return kRowUpdated;
    case qgEditAdd: return kRowAdded;
    case qgEditDelete: return kRowDeleted;
    case qgEditSkip: return kRowSkipped;
    default: return kRowUnchanged;
  }
}

char* ResultRow(VY_RESULT_STRUCT* rs, std::uint32_t i) {
  if (rs == nullptr || i >= rs->ulMaxBufferIndex || rs->ulTotalFieldLen == 0) return nullptr;
  std::size_t off = std::size_t(i) * rs->ulTotalFieldLen;
  if (off + rs->ulTotalFieldLen > rs->lpszCurrentBuff.size()) return nullptr;
  return rs->lpszCurrentBuff.data() + off;
}

char* CurrentRow(VY_RESULT_STRUCT* rs) {
  if (rs == nullptr) return nullptr;
  std::uint32_t cur = rs->ulCurrentRecordNo;
  if (cur < 1 || cur > rs->ulTotalRecordCnt || cur < rs->ulStartRecordNo ||
      cur > rs->ulEndRecordNo) {
    return nullptr;
  }
  return ResultRow(rs, cur - rs->ulStartRecordNo);
}

void PageFileName(const VY_RESULT_STRUCT* rs, std::uint32_t k, char* out, std::size_t size) {
  std::snprintf(out, size, "%s.%d", rs->szFileName, static_cast<int>(k));
}

void ResizeRows(VY_RESULT_STRUCT* rs, std::uint32_t rows) {
  const std::size_t want = std::size_t(rows) * rs->ulTotalFieldLen;
  if (rs->lpszCurrentBuff.capacity() == 0 && want >= kKeptBufferLeast) {
    // A kept buffer large enough, the smallest such, in place of new memory.
    std::vector<char>* best = nullptr;
    for (std::vector<char>& b : Kept().buffers) {
      if (b.capacity() >= want && (best == nullptr || b.capacity() < best->capacity())) best = &b;
    }
    if (best != nullptr) {
      rs->lpszCurrentBuff.swap(*best);
      rs->lpszCurrentBuff.clear();
    }
  }
  rs->lpszCurrentBuff.resize(want, '\0');
  rs->ulMaxBufferIndex = rows;
}

void KeepRowBuffer(std::vector<char>* buffer) {
  if (buffer == nullptr) return;
  std::vector<char> given;
  given.swap(*buffer);
  const std::size_t size = given.capacity();
  if (size < kKeptBufferLeast || size > kKeptBufferBytes) return;
  // An empty place, else the place of the smallest buffer when this one is
  // larger.
  std::vector<char>* place = nullptr;
  for (std::vector<char>& b : Kept().buffers) {
    if (place == nullptr || b.capacity() < place->capacity()) place = &b;
  }
  if (place->capacity() < size) place->swap(given);
}
