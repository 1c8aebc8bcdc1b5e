// Turning database-layer failures into the system's error codes, and the
// list of error numbers that mean a lost connection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/dbadapter/oraconn.h"
#include "server/dbadapter/pgdb.h"

// Added to an error number that has no code of its own.
inline constexpr std::uint32_t QZ_DB_BASE_ERROR_VALUE = 20000;

// System code of a layer result on the session (0 for success); stores it in
// the session's errCode and appends the database text (or the code's name)
// to the session's error text. With `print` the failure is logged, with each
// of maskedValues masked where the database text repeats it (and, as in
// every line of the adapter, session keys and password hashes).
std::uint32_t CheckErrorCode(DBCONNINFO* s, qzdb::DbResult status, bool print,
                             const std::vector<std::string>& maskedValues = {});
// System code of a database error number.
std::uint32_t GetErrorCode(std::int32_t dbError, bool print);
// True when the number means the connection is lost.
bool IsThisEOFError(std::int32_t dbError);
// Adds the numbers of OracleRetryError.txt in the program directory to the
// lost-connection list; 0, or 1001 when the file cannot be opened.
std::uint32_t LoadRetryErrorCode();
