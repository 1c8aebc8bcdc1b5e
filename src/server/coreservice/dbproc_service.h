// The DB-procedure service (object code 60) of qzserd: catalogue queries by
// id and by filter, paged results, stored procedures, record-set updates,
// statements through allowed database pipes, the surrogate list, queue-error
// deletion, portal statements and batches.
//
// Every request is one connection: the worker has read the five-digit code;
// the handler reads one CNetMng message (session block of two strings, then
// the command's items), runs the executor, writes the acknowledgement, then
// one message with a protocol string and its values, then the files, and
// closes the connection. A failure is the acknowledgement with the code and
// an empty protocol string. An item longer than its field refuses the
// request with QZ_NET_DATA_TOO_LONG; nothing is cut into a neighbouring
// field. No command is acknowledged twice; a failure after acknowledgement
// 0 ends the connection. No byte of a request's file is read before its
// session has been checked: the request's file receiver refuses (2520) a
// file asked for earlier.
//
// What a client may name: catalogue ids marked client-runnable in db/query
// ("//@client", qzq::kClientRunnable) for 60752, 60754 and 60802; tables and
// procedures of the table dbprocallow for 60102 and 60103/60203, never those
// of sessions, passwords, single sign-on, server records, configuration or
// audit; database pipes of server.ini [System] ALLOWED_OLEDB_PIPE for 60200,
// 60203 and 60500, and 60200 and 60203 only for system users. Anything else
// gets QZ_UNAUTHORIZED_ACCESS (or QZ_DB_PIPE_BLOCKED for a pipe). A system
// user's statement (60200) runs as client SQL (RunClientStatement of
// server/query/search_run.h: rows only, under the statement role, with the
// time limits of client SQL, in a transaction of its own); a procedure
// (60103, 60203) runs with the same time limits and leaves no advisory lock
// in the pooled session.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/net/jxsocket.h"
#include "common/runtime/qztypes.h"

// Command codes of object 60.
constexpr ULONG DBPR_RECORDSET = 60102;
constexpr ULONG DBPR_STOREDPROC = 60103;
constexpr ULONG DBPR_SQL_OLEDB = 60200;
constexpr ULONG DBPR_STOREDPROC_OLEDB = 60203;
constexpr ULONG DBPR_TEST_OLEDB_CONNECTION = 60500;
constexpr ULONG DBPR_DELETE_QUEUEERRLOG = 60501;
constexpr ULONG DBPR_SQL_SETPAGINATION_BY_FILTER = 60712;
constexpr ULONG DBPR_SQL_GETPAGINATION = 60714;
constexpr ULONG DBPR_GET_SURROGATER = 60750;
constexpr ULONG DBPR_GET_QUERY_RESULT = 60752;
constexpr ULONG DBPR_GET_QUERY_RESULT_BY_FILTER = 60754;
constexpr ULONG DBPR_MULTI_PROCESS_SVR_SQL = 60800;
constexpr ULONG DBPR_PROCESS_MULTIPLE_SQL = 60802;
constexpr ULONG DBPR_PROCESS_VISTREL_SQL = 60810;

// Field limits of the request items (characters).
constexpr ULONG kDBPRSessionKeyMax = 50;
constexpr ULONG kDBPRIdMax = 10;
constexpr ULONG kDBPRTableNameMax = 80;
constexpr ULONG kDBPRPipeNameMax = 128;
constexpr ULONG kDBPRRecordSetInfoMax = 2048;
constexpr ULONG kDBPRParamMax = 6144;
constexpr ULONG kDBPRColumnInfoMax = 2048;
constexpr ULONG kDBPRPageHandleMax = 256;

// The codes the service serves, in table order (count in *pCount).
const ULONG* DBProcCommandCodes(std::size_t* pCount);

// The service entry (object code 60).
std::uint32_t svDBProcThread(ULONG ulCommand, _jxsocket* pSocket, UWORD uwServerPort, UWORD uwISCPort,
                             SBYTE* pszServerID, SBYTE* pszClientIP, SBYTE* pszFileName);

// 0 when the pipe is on the allow-list of server.ini [System]
// ALLOWED_OLEDB_PIPE (loaded once per process), 1 otherwise.
int IsBlockedPipe(const char* pszPipeName);
