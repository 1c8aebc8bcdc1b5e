/*
 * Translates the statuses and error numbers of the database layer into the system's codes.
 * CheckErrorCode takes a status and, for a database error, hands the session's error number to
 * GetErrorCode, which tries a fixed table, then the lost-connection list through IsThisEOFError,
 * then an offset. That list has a built-in part and a part that LoadRetryErrorCode fills from a
 * file. The loaded part has no lock, so loading has to be finished before other threads look
 * numbers up.
 */
#include "server/dbadapter/oraerror.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "common/runtime/qzerror.h"
#include "server/dbadapter/oraenv.h"
#include "server/dbadapter/rdb_sql.h"

using qzora::Log;
using qzora::LogLevel;

namespace {

constexpr int kMaxRetryCodes = 100;
// Written once before the first channel is accepted, read afterwards.
std::int32_t configurableErrCode[kMaxRetryCodes];
// Number of valid entries at the front of configurableErrCode, from 0 to kMaxRetryCodes. Entries
// beyond it may be left over from an earlier, longer load and must not be read.
int nTotals = 0;

constexpr std::int32_t kBuiltInEof[] = {1012, 1017, 1033, 1034, 1041, 1089, 3113, 3114,
                                        3135, 4061, 4068, 12500, 12571, 24324, 27101};

void LogNamed(std::uint32_t code, bool print) {
  if (print) Log(LogLevel::kError, "%u = %s\n", code, QZErrorName(code));
}

}  // namespace

bool IsThisEOFError(std::int32_t dbError) {
  for (std::int32_t n : kBuiltInEof) {
    if (n == dbError) return true;
  }
  for (int i = 0; i < nTotals; ++i) {
    if (configurableErrCode[i] == dbError) return true;
  }
  return false;
}

std::uint32_t GetErrorCode(std::int32_t dbError, bool print) {
  std::uint32_t code = 0;
  switch (dbError) {
    case 1: code = QZ_DB_INTEGRITY_VIOLATION; break;
    case 900: code = QZ_DB_SQL_ERROR; break;
    case 901: code = QZ_DB_CREATE_SYNTAX_ERROR; break;
    case 902: code = QZ_DB_INVALID_DATATYPE; break;
    case 904: code = QZ_DB_NOT_EXIST_COLUMNNAME; break;
    case 942: code = QZ_DB_NOT_EXIST_TABLENAME; break;
    case 1400:
    case 1407: code = QZ_DB_CANNOT_ASSIGN_NULL; break;
    case 1401: code = QZ_DB_DATA_TOO_LARGE; break;
    case 1747: code = QZ_DB_NOT_EXIST_TABLENAME; break;
    case 4043: code = QZ_DB_NO_SUCH_PROCEDURE; break;
    default: break;
  }
  if (code != 0) {
    LogNamed(code, print);
    return code;
  }
  // The table comes first, so a number it names keeps its own code even when the retry file lists
  // it: 942 stays QZ_DB_NOT_EXIST_TABLENAME.
  if (IsThisEOFError(dbError)) {
    if (print) Log(LogLevel::kError, "%d = %s\n", dbError, "QZ_DB_END_OF_FILE");
    return QZ_DB_END_OF_FILE;
  }
  Log(LogLevel::kError, "%u = %s\n", static_cast<unsigned>(QZ_DB_SQL_ERROR), "QZ_DB_SQL_ERROR");
  if (print) {
    Log(LogLevel::kError, "%d + %u = %s\n", dbError, QZ_DB_BASE_ERROR_VALUE, "err + QZ_DB_BASE_ERROR_VALUE");
  }
  // The offset keeps the original number recoverable: 12898 becomes 32898. The sum is unsigned, so
  // -7 gives 19993.
  return static_cast<std::uint32_t>(dbError) + QZ_DB_BASE_ERROR_VALUE;
}

std::uint32_t CheckErrorCode(DBCONNINFO* s, qzdb::DbResult status, bool print,
                             const std::vector<std::string>& maskedValues) {
  std::uint32_t code = 0;
  switch (status) {
    case qzdb::DbResult::kOk:
      code = 0;
      break;
    case qzdb::DbResult::kNoData:
      code = QZ_DB_SQL_NO_DATA;
      // Texts are appended, so failures collect until the caller clears pszErrorMsg.
      if (s) s->pszErrorMsg += "QZ_DB_SQL_NO_DATA";
      LogNamed(code, print);
      break;
    case qzdb::DbResult::kNotOpen:
      code = QZ_DB_INVALID_HANDLE;
      if (s) s->pszErrorMsg += "QZ_DB_INVALID_HANDLE";
      LogNamed(code, print);
      break;
    case qzdb::DbResult::kError: {
      // The database text is taken as a 512-byte record would hold it.
      std::string text = s ? s->session.ErrorText().substr(0, 511) : std::string();
      if (s) s->pszErrorMsg += text;
      if (print) Log(LogLevel::kError, "%s\n", MaskValues(text, maskedValues).c_str());
      // Without a session the number is 0, which gives 20000 unless the retry file has put 0 on
      // the list.
      code = GetErrorCode(s ? s->session.ErrorNumber() : 0, print);
      break;
    }
  }
  // Success stores 0 here too and so clears an earlier code, while the collected error text stays.
  if (s) s->errCode = static_cast<std::int32_t>(code);
  return code;
}

std::uint32_t LoadRetryErrorCode() {
  const bool debug = qzora::DebugFlag("_DEBUG_QZORAEXE");
  if (debug) Log(LogLevel::kDebug, "LoadRetryErrorCode() START\n");
  std::string path = qzora::BinDir() + "/OracleRetryError.txt";
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) {
    // Saved at once, because the logging calls below may change errno.
    int err = errno;
    if (debug) {
      Log(LogLevel::kDebug, "qzoraexe can't open file [%s] errno = [%d]\n", path.c_str(), err);
      Log(LogLevel::kDebug, "Please check if the file does exist and user has a permission to open it.\n");
      Log(LogLevel::kDebug,
          "Even if the file doesn't exist, it doesn't matter because default retry error codes are already "
          "predefined.\n");
      Log(LogLevel::kDebug, "LoadRetryErrorCode() END = %d\n", static_cast<int>(QZ_CANNOT_OPEN_FILE));
    }
    return QZ_CANNOT_OPEN_FILE;
  }
  // Reset only after the file has opened, so a failed load leaves the earlier numbers in force and
  // a successful one replaces them.
  nTotals = 0;
  char line[1024];
  // The limit counts stored numbers; comment lines do not use up any of the 100 places.
  while (nTotals < kMaxRetryCodes && std::fgets(line, sizeof line, f) != nullptr) {
    const char* p = line;
    if (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\v' || *p == '\f') ++p;
    if (std::strncmp(p, "//", 2) == 0 || *p == '#' || *p == ';') continue;
    // Conversion stops at the first character that is not part of the number, so "66666 trailing"
    // gives 66666. A line without a leading number gives 0, and that 0 is stored.
    std::int32_t n = static_cast<std::int32_t>(std::strtol(p, nullptr, 10));
    configurableErrCode[nTotals++] = n;
    if (debug) Log(LogLevel::kDebug, "RetryErrorCode (%d) is loaded.\n", n);
  }
  std::fclose(f);
  if (debug) Log(LogLevel::kDebug, "LoadRetryErrorCode() END = %d\n", 0);
  return 0;
}
