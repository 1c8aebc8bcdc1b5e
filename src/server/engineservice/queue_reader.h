// Typed reads of a queue file for the runners, and the files a runner
// extracted (removed when the reader goes).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/runtime/qztypes.h"
#include "server/engine/core/engine_types.h"
#include "server/support/queue_file.h"

namespace qzengsvc {

class CQueueReader {
 public:
  CQueueReader() = default;
  ~CQueueReader();
  CQueueReader(const CQueueReader&) = delete;
  CQueueReader& operator=(const CQueueReader&) = delete;

  std::uint32_t Open(const char* szFile);
  std::uint32_t Close();
  std::uint32_t Number(ULONG* lpValue);
  // A text into a zeroed field of the width (a longer text is cut, never
  // overrun), or into a string.
  std::uint32_t Text(char* szField, std::size_t width);
  std::uint32_t Text(std::string* lpText);
  // A stored file into a new temporary file; szPath gets its path (257).
  std::uint32_t File(char* szPath);
  // A record set (into szRSField, 257) and its companions: their count (1230
  // beyond kMaxCompanionFiles), then for each its map id and its file.
  std::uint32_t FileEntries(char* szRSField, EWFileType type, std::vector<VY_WFILE>* lpOut);
  // A record set and its companions, which carry no map ids.
  std::uint32_t NameEntries(char* szRSField, std::vector<VY_WFILENAME>* lpOut);

 private:
  CQueue m_queue;
  bool m_open = false;
  std::vector<std::string> m_extracted;
};

}  // namespace qzengsvc
