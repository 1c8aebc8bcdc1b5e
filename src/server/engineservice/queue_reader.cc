/*
 * Reads a queue file one item after another, each read naming the type it expects next. Number,
 * Text and File take one item each, and FileEntries and NameEntries are built from them, so the
 * calls have to follow the file's layout, after Open. Extracted files are noted in m_extracted and
 * last as long as the reader.
 */
#include "server/engineservice/queue_reader.h"

#include <cstdio>
#include <cstring>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/server_util.h"
#include "server/engineservice/eng_frame.h"

namespace qzengsvc {

// Users of the extracted paths must be finished before the reader goes, whether their work
// succeeded or not.
CQueueReader::~CQueueReader() {
  Close();
  for (const std::string& f : m_extracted) uUnlink(f.c_str());
}

std::uint32_t CQueueReader::Open(const char* szFile) {
  if (szFile == nullptr || szFile[0] == '\0') return QZ_CANNOT_OPEN_FILE;
  const std::uint32_t rc = m_queue.OpenQueue(szFile);
  m_open = rc == 0;
  return rc;
}

std::uint32_t CQueueReader::Close() {
  if (!m_open) return 0;
  // Cleared before the close, so the destructor's call after an explicit Close returns 0 and does
  // not close the queue twice.
  m_open = false;
  return m_queue.CloseQueue();
}

std::uint32_t CQueueReader::Number(ULONG* lpValue) {
  QCOMM item{};
  item.m_type = ID_NUMBER;
  const std::uint32_t rc = m_queue.Dequeue(&item);
  *lpValue = rc == 0 ? item.val.ulValue : 0;
  return rc;
}

std::uint32_t CQueueReader::Text(std::string* lpText) {
  QCOMM item{};
  item.m_type = ID_STRING;
  item.ulDataLen = 0;
  const std::uint32_t rc = m_queue.Dequeue(&item);
  lpText->clear();
  if (rc == 0 && item.val.lpszValue != nullptr) lpText->assign(item.val.lpszValue);
  // A successful read leaves the string with the caller, so it is freed once copied.
  if (rc == 0) VyFree(item.val.lpszValue);
  return rc;
}

std::uint32_t CQueueReader::Text(char* szField, std::size_t width) {
  std::string s;
  const std::uint32_t rc = Text(&s);
  // The field is cleared on failure too; a width of 11 keeps at most 10 characters.
  std::memset(szField, 0, width);
  if (rc == 0) std::snprintf(szField, width, "%s", s.c_str());
  return rc;
}

std::uint32_t CQueueReader::File(char* szPath) {
  QCOMM item{};
  item.m_type = ID_FILE;
  const std::uint32_t rc = m_queue.Dequeue(&item);
  if (rc == 0) {
    m_extracted.emplace_back(item.val.szFileName);
    std::snprintf(szPath, 257, "%s", item.val.szFileName);
  }
  return rc;
}

std::uint32_t CQueueReader::FileEntries(char* szRSField, EWFileType type, std::vector<VY_WFILE>* lpOut) {
  ULONG count = 0;
  std::uint32_t rc = File(szRSField);
  if (rc == 0) rc = Number(&count);
  // The count comes from the file, so it is bounded before it drives the loop.
  if (rc == 0 && static_cast<std::uint32_t>(count) > kMaxCompanionFiles) rc = QZ_OUT_OF_RANGE;
  for (std::uint32_t i = 0; rc == 0 && i < static_cast<std::uint32_t>(count); ++i) {
    ULONG mapID = 0;
    char path[257] = "";
    // The map id precedes its file. A pair that breaks off adds no entry, but earlier ones stay in
    // lpOut: look at the return code first.
    if ((rc = Number(&mapID)) == 0 && (rc = File(path)) == 0) {
      lpOut->push_back(FileEntry(type, static_cast<std::uint32_t>(mapID), path));
    }
  }
  return rc;
}

std::uint32_t CQueueReader::NameEntries(char* szRSField, std::vector<VY_WFILENAME>* lpOut) {
  ULONG count = 0;
  std::uint32_t rc = File(szRSField);
  if (rc == 0) rc = Number(&count);
  if (rc == 0 && static_cast<std::uint32_t>(count) > kMaxCompanionFiles) rc = QZ_OUT_OF_RANGE;
  for (std::uint32_t i = 0; rc == 0 && i < static_cast<std::uint32_t>(count); ++i) {
    char path[257] = "";
    if ((rc = File(path)) == 0) lpOut->push_back(NameEntry(path));
  }
  return rc;
}

}  // namespace qzengsvc
