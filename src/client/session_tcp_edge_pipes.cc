// The TCP operations on a database pipe of the DB-procedure service: a
// statement run with its RAW record set and count (60200), a file of SQL
// run (60203) and the pipe tested (60500). The statement is the caller's
// by design; the server's system-member check and pipe allow-list guard it.
#include <cstdint>

#include "client/qzsa.h"
#include "client/sa_log.h"
#include "client/sa_util.h"
#include "client/session_tcp.h"
#include "client/session_tcp_admin.h"
#include "client/session_tcp_common.h"
#include "common/runtime/qzerror.h"

using namespace qzsessiontcp;

namespace {

// The frame's checks: session text, result pointer (when one is asked
// for), then the session read (a failure is 19852, nothing sent).
long PipeChecks(const char* session, const void* out, bool wantsOut, Session* s) {
  long r = 0;
  if (SessionMissing(session, "szSessionInfoXML", E_INVALIDSESSIONINFO, &r)) return r;
  if (const long failed =
          FirstFailed({{[&] { return wantsOut && out == nullptr; }, "pszFilePath = NULL\n", E_INVALIDARGUMENT}}))
    return failed;
  if (qzsessiontcp::ReadSessionFields(session, s) != 0) return E_INVALIDSESSIONINFO;
  return 0;
}

}  // namespace

long CQZSessionTCP::OleDBSqlProcess(const char* szSessionInfoXML, const char* szPipeName, const char* szSqlStatement,
                                    long* plRecordsAffected, char** pszFilePath) {
  const long rc = Guarded([&]() -> long {
    Session s;
    long r = PipeChecks(szSessionInfoXML, pszFilePath, true, &s);
    if (r != 0) return r;
    unsigned long affected = 0;
    Received file;
    r = static_cast<long>(SAOleDBSqlProcess(s.ip, s.uport(), s.key, s.user, Text(szSqlStatement), Text(szPipeName),
                                            'R', "", &affected, file.buffer()));
    if (r != 0) return r;
    if (plRecordsAffected != nullptr) *plRecordsAffected = static_cast<long>(affected);
    return file.HandOver(kAdminPathBuffer, pszFilePath);
  });
  return Failed(rc, "OleDBSqlProcess(%s, %s, %s)", Hidden(szSessionInfoXML), Nil(szPipeName), Nil(szSqlStatement));
}

long CQZSessionTCP::OleDBStoredProcess(const char* szSessionInfoXML, const char* szPipeName,
                                       const char* szSqlFilePath, char** pszFilePath) {
  const long rc = Guarded([&]() -> long {
    Session s;
    long r = PipeChecks(szSessionInfoXML, pszFilePath, true, &s);
    if (r != 0) return r;
    Received file;
    r = static_cast<long>(SAOleDBStoredProcess(s.ip, s.uport(), s.key, s.user, Text(szPipeName),
                                               Given(szSqlFilePath) ? szSqlFilePath : nullptr, file.buffer()));
    if (r != 0 || file.empty()) return r;
    return file.HandOver(kAdminPathBuffer, pszFilePath);
  });
  return Failed(rc, "OleDBStoredProcess(%s, %s, %s)", Hidden(szSessionInfoXML), Nil(szPipeName), Nil(szSqlFilePath));
}

long CQZSessionTCP::TestOleDBConnection(const char* szSessionInfoXML, const char* szPipeName) {
  const long rc = Guarded([&]() -> long {
    Session s;
    const long r = PipeChecks(szSessionInfoXML, nullptr, false, &s);
    if (r != 0) return r;
    return static_cast<long>(SATestOleDBConnection(s.ip, s.uport(), s.key, s.user, Text(szPipeName)));
  });
  return Failed(rc, "TestOleDBConnection(%s, %s)", Hidden(szSessionInfoXML), Nil(szPipeName));
}
