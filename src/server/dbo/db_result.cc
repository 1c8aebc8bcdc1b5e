#include "server/dbo/db_result.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <utility>

namespace {

// A buffer in the store belongs to no result; one taken out belongs to its
// taker alone.
class KeptBuffers {
 public:
  static KeptBuffers& Get() {
    // Never destroyed: results may be given up by static destructors.
    static KeptBuffers* store = [] {
      auto* s = new KeptBuffers;
      // A child made by fork must not find the mutex held by a thread that
      // does not exist there.
      pthread_atfork([] { Get().m_.lock(); }, [] { Get().m_.unlock(); }, [] { Get().m_.unlock(); });
      return s;
    }();
    return *store;
  }

  // The smallest kept buffer of at least least bytes' capacity, as it was
  // kept; empty when none is.
  std::vector<char> Take(std::size_t least) {
    std::vector<char> taken;
    std::lock_guard<std::mutex> lock(m_);
    auto best = buffers_.end();
    for (auto it = buffers_.begin(); it != buffers_.end(); ++it) {
      if (it->capacity() >= least && (best == buffers_.end() || it->capacity() < best->capacity())) best = it;
    }
    if (best != buffers_.end()) {
      taken.swap(*best);
      bytes_ -= taken.capacity();
      buffers_.erase(best);
    }
    return taken;
  }

  // Keeps given when the bounds allow, if need be in place of smaller kept
  // buffers; what is not kept is freed after the lock is let go.
  void Keep(std::vector<char>&& given) {
    std::vector<std::vector<char>> dropped;
    {
      std::lock_guard<std::mutex> lock(m_);
      const std::size_t size = given.capacity();
      // Smallest first: the buffers that would go to make room.
      std::sort(buffers_.begin(), buffers_.end(),
                [](const std::vector<char>& a, const std::vector<char>& b) { return a.capacity() < b.capacity(); });
      std::size_t count = buffers_.size(), bytes = bytes_, drop = 0;
      while ((count >= kKeptRowBuffers || bytes + size > kKeptRowBytesInAll) && drop < buffers_.size() &&
             buffers_[drop].capacity() < size) {
        bytes -= buffers_[drop].capacity();
        --count;
        ++drop;
      }
      if (count >= kKeptRowBuffers || bytes + size > kKeptRowBytesInAll) return;  // given is freed
      for (std::size_t i = 0; i < drop; ++i) dropped.push_back(std::move(buffers_[i]));
      buffers_.erase(buffers_.begin(), buffers_.begin() + static_cast<std::ptrdiff_t>(drop));
      bytes_ = bytes + size;
      buffers_.push_back(std::move(given));
    }
  }

  KeptRowBufferCounts Counts() {
    std::lock_guard<std::mutex> lock(m_);
    return {buffers_.size(), bytes_};
  }

 private:
  KeptBuffers() { buffers_.reserve(kKeptRowBuffers); }

  std::mutex m_;
  std::vector<std::vector<char>> buffers_;  // at most kKeptRowBuffers
  std::size_t bytes_ = 0;                   // their capacities together
};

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
  if (rs->lpszCurrentBuff.capacity() == 0) {
    // A kept buffer large enough, the smallest such, in place of new memory.
    std::vector<char> kept = TakeRowBuffer(want);
    if (kept.capacity() != 0) {
      rs->lpszCurrentBuff.swap(kept);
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
  if (size < kKeptRowBufferLeast || size > kKeptRowBufferBytes) return;
  KeptBuffers::Get().Keep(std::move(given));
}

std::vector<char> TakeRowBuffer(std::size_t least) {
  if (least < kKeptRowBufferLeast || least > kKeptRowBufferBytes) return {};
  return KeptBuffers::Get().Take(least);
}

KeptRowBufferCounts KeptRowBuffers() { return KeptBuffers::Get().Counts(); }
