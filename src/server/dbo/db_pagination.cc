#include "server/dbo/db_pagination.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_util.h"
#include "server/support/qzlog.h"

std::uint32_t CDUtil::SaveInfoFile(const char* lpszFileName, ULONG ulCurrentPageCnt, ULONG ulTotalPageCnt) {
  const bool bDebug = GetDebugFlag("_DEBUG_QZDBO") != 0;
  if (bDebug)
    xDBG(0, __FILE__, __LINE__, "CDUtil::SaveInfoFile(%s, curr=%lu, total=%lu) START\n", lpszFileName,
         static_cast<unsigned long>(ulCurrentPageCnt), static_cast<unsigned long>(ulTotalPageCnt));
  char path[300];
  std::snprintf(path, sizeof path, "%s.inf", lpszFileName);
  std::uint32_t ret = 0;
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    ret = QZ_CANNOT_CREATE_FILE;
  } else {
    // One write of the whole record, so that a reader never sees half of it.
    std::uint32_t rec[2] = {static_cast<std::uint32_t>(ulCurrentPageCnt), static_cast<std::uint32_t>(ulTotalPageCnt)};
    if (::write(fd, rec, sizeof rec) != static_cast<ssize_t>(sizeof rec)) ret = QZ_CANNOT_WRITE_FILE;
    ::close(fd);
  }
  if (bDebug)
    xDBG(0, __FILE__, __LINE__, "CDUtil::SaveInfoFile(%s, curr=%lu, total=%lu) END = %d\n", lpszFileName,
         static_cast<unsigned long>(ulCurrentPageCnt), static_cast<unsigned long>(ulTotalPageCnt),
         static_cast<int>(ret));
  return ret;
}

std::uint32_t CDUtil::LoadInfoFile(const char* lpszFileName, PAGINATIONINFO* pPageInfo) {
  int fd = ::open(lpszFileName, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return QZ_CANNOT_OPEN_FILE;
  struct stat st {};
  std::uint32_t rec[2] = {0, 0};
  std::uint32_t ret = 0;
  if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof rec) ||
      ::pread(fd, rec, sizeof rec, st.st_size - static_cast<off_t>(sizeof rec)) != static_cast<ssize_t>(sizeof rec)) {
    ret = QZ_CANNOT_READ_FILE;
  } else {
    pPageInfo->ulCurrentPageCnt = rec[0];
    pPageInfo->ulTotalPageCnt = rec[1];
  }
  ::close(fd);
  return ret;
}
