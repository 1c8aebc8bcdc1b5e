// Paged results of the DB-procedure service (60712, 60714).
#include <fcntl.h>
#include <limits.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/coreservice/dbproc_exec.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/dbo/db_util.h"
#include "server/login/loginshm.h"
#include "server/query/generate_sql.h"
#include "server/query/query_util.h"
#include "server/query/search_run.h"
#include "server/support/page_info.h"
#include "server/support/qzlog.h"
#include "server/support/server_files.h"
#include "server/support/settings.h"

namespace {

bool Dbg() { return GetDebugFlag("_DEBUG_QZDBPR") != 0; }

// Generates the statement of the request on the connection unless one is held.
std::uint32_t Generate(CDConnection* conn, const char* user, ULONG archive, PAGINATIONINFO* p) {
  // A caller that already holds a statement, such as the search and list routes of 60712, keeps it
  // and its parameters unchanged. With only a query id set, the text is made below from
  // p->ulSQLID.
  if (p->pszSqlStmt != nullptr) return 0;
  char* stmt = nullptr;
  ULONG stmtLen = 0;
  // The parameter text and its length go in by address, so the generation may replace them along
  // with producing the statement.
  std::uint32_t rc = GenerateSQL(conn, user, archive, p->ulSQLID, &p->pszParam, &p->ulParamLen, &stmt, &stmtLen);
  if (rc != 0) {
    VyFree(stmt);
    xERR(__FILE__, __LINE__, "GenerateSQL() Error(%d)\n", static_cast<int>(rc));
    return rc;
  }
  // p owns the statement from here on. The holder in the command handler releases it with VyFree,
  // so it must not be freed here as well.
  p->pszSqlStmt = stmt;
  p->ulSqlStmtLen = stmtLen;
  return 0;
}

// Runs the wrapped statement with the parameters of the real one and reads the first column of the
// first row as the total. On an error or an empty result *total is left as it was; a null value
// counts as 0.
std::uint32_t Count(CDConnection* conn, const PAGINATIONINFO* p, bool reservedWord, ULONG* total) {
  const std::string stmt = MakeCountStatement(std::string(p->pszSqlStmt, p->ulSqlStmtLen));
  CDRecordSet* raw = nullptr;
  ULONG n = 0;
  std::uint32_t rc = conn->ExecuteEx(stmt.c_str(), static_cast<ULONG>(stmt.size()), p->pszParam, p->ulParamLen, &n,
                                     &raw, false, reservedWord);
  // Ownership is taken before rc is tested, so a record set handed out together with an error is
  // deleted too.
  std::unique_ptr<CDRecordSet> rs(raw);
  if (rc != 0) return rc;
  if (!rs || rs->GetRecordCount() == 0 || rs->MoveFirst() != 0) return QZ_DB_SQL_NO_DATA;
  CDField* f = rs->GetFields()->GetItemByIndex(0);
  const char* v = f != nullptr ? f->GetValue() : nullptr;
  *total = v != nullptr ? static_cast<ULONG>(std::strtoul(v, nullptr, 10)) : 0;
  return 0;
}

// Single database: count, or page 1 with the later pages written behind.
std::uint32_t execDBProcSvrSetPagination(const char* user, ULONG countOnly, ULONG maxRows, bool checkRowCount,
                                         bool reservedWord, bool clientSQL, ULONG archive, const char* pipe,
                                         PAGINATIONINFO* p, ULONG* total, const std::string& scope) {
  // The archive is used only when it was asked for and has a pipe name; otherwise the connection
  // is opened with a null pipe.
  const bool onArchive = archive == 1 && pipe != nullptr && pipe[0] != '\0';
  std::uint32_t rc = 0;
  {
    // The block ends this session scope before the second connection is opened, so the generating
    // session is not held during the paging. The statement is generated here even when its rows
    // are then read through the archive pipe.
    CDSessionScope pub;
    rc = pub.Open();
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "cnPublicPipe.OpenSession() Error(%d)\n", static_cast<int>(rc));
      return rc;
    }
    rc = Generate(pub.get(), user, archive, p);
    if (rc != 0) return rc;
  }
  // The paged execution hands a connection with more pages to its
  // background writer, which deletes it.
  auto* conn = new CDConnection;
  // Until it is released at the end, hold deletes the connection on each early return, the
  // count-only one included.
  std::unique_ptr<CDConnection> hold(conn);
  rc = conn->OpenSession(onArchive ? pipe : nullptr);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "pcn->OpenSession() Error(%d)\n", static_cast<int>(rc));
    return rc;
  }
  if (clientSQL) {
    // Client SQL runs read-only under the search role, which sees the
    // member's rows; the transaction ends with the writer's connection.
    rc = BeginSearchTransaction(conn, scope);
    if (rc != 0) return rc;
  }
  // The count comes after the search transaction has begun, so it runs under the same role and
  // scope as the paging would.
  if (countOnly != 0) return Count(conn, p, reservedWord, total);
  rc = conn->Execute(p, maxRows, checkRowCount, reservedWord);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "pcn->Execute() Error(%d)\n", static_cast<int>(rc));
    return rc;
  }
  // Only in this state does the background writer still use the connection. Deleting it here would
  // take it away from the writer, and releasing it in another state would leak it.
  if (p->ulTotalPageCnt == QZ_PAGES_STILL_WRITING) (void)hold.release();
  return 0;
}

// Both databases: the rows of each merged into pages.
std::uint32_t execDBProcSvrSetPaginationMerge(const char* user, ULONG countOnly, bool reservedWord, bool clientSQL,
                                              const char* pipe, PAGINATIONINFO* p, ULONG* total,
                                              const std::string& scope) {
  // Both record sets are declared outside the session blocks because the merge starts after the
  // two sessions are gone.
  std::unique_ptr<CDRecordSet> inst, arch;
  std::uint32_t rc = 0;
  {
    CDSessionScope pub;
    rc = pub.Open();
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "cnPublicPipe.OpenSession() error(%d)\n", static_cast<int>(rc));
      return rc;
    }
    // The statement is generated once, with archive 0; the same text and parameters are then run
    // on both databases.
    rc = Generate(pub.get(), user, 0, p);
    if (rc != 0) return rc;
    // A failure here does not return at once. The rc tests below skip the query, and the exit of
    // the count or of the execution passes the code on.
    if (clientSQL) rc = BeginSearchTransaction(pub.get(), scope);
    if (countOnly != 0) {
      // In count mode the result is a plain sum, for example 120 here and 30 in the archive give
      // 150. If either side fails, rc is not 0 and the sum has no meaning.
      ULONG a = 0, b = 0;
      if (rc == 0) rc = Count(pub.get(), p, reservedWord, &a);
      if (rc == 0) {
        CDSessionScope ar;
        rc = ar.Open(pipe);
        if (rc == 0 && clientSQL) rc = BeginSearchTransaction(ar.get(), scope);
        if (rc == 0) rc = Count(ar.get(), p, reservedWord, &b);
      }
      *total = a + b;
      return rc;
    }
    CDRecordSet* raw = nullptr;
    ULONG n = 0;
    if (rc == 0) rc = pub->ExecuteEx(p->pszSqlStmt, p->ulSqlStmtLen, p->pszParam, p->ulParamLen, &n, &raw, false, reservedWord);
    inst.reset(raw);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "cnPublicPipe.Execute() error(%d)\n", static_cast<int>(rc));
      return rc;
    }
  }
  {
    CDSessionScope ar;
    rc = ar.Open(pipe);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "cnArchivePipe.OpenSession() error(%d)\n", static_cast<int>(rc));
      return rc;
    }
    if (clientSQL) rc = BeginSearchTransaction(ar.get(), scope);
    CDRecordSet* raw = nullptr;
    ULONG n = 0;
    if (rc == 0) rc = ar->ExecuteEx(p->pszSqlStmt, p->ulSqlStmtLen, p->pszParam, p->ulParamLen, &n, &raw, false, reservedWord);
    arch.reset(raw);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "cnArchivePipe.Execute() error(%d)\n", static_cast<int>(rc));
      return rc;
    }
  }
  if (!inst || !arch) return QZ_DB_SQL_NO_DATA;
  std::unique_ptr<CDRecordSet> merged;
  rc = MergeArchiveRows(inst.get(), inst.get(), arch.get(), std::string(p->pszSqlStmt, p->ulSqlStmtLen), &merged);
  if (rc != 0) return rc;
  // Paging starts from the merged record set with both sessions closed, unlike the single-database
  // route, which pages on its own connection.
  rc = merged->DoPaginationFromRecordSet(p);
  if (rc != 0) xERR(__FILE__, __LINE__, "rsMerged.DoPaginationFromRecordSet() error(%d)\n", static_cast<int>(rc));
  return rc;
}

// The owner record of a page set: "<handle>.own" holds a digest of the
// session that made it (the session key is a secret and never stored).
// Page requests of any other session are answered as for an unknown handle.
std::string OwnerFile(const char* handle) { return std::string(handle) + ".own"; }

// Hashes key, line break and user with SHA-256 and returns 64 lower-case hex characters, or an
// empty string when the digest fails. The line break keeps pairs such as "ab", "c" and "a", "bc"
// apart.
std::string SessionDigest(const char* key, const char* user) {
  const std::string text = std::string(key != nullptr ? key : "") + '\n' + (user != nullptr ? user : "");
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(text.data(), text.size(), md, &n, EVP_sha256(), nullptr) != 1) return "";
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  // Each byte gives two characters, the high half first: 0xaf becomes "af".
  for (unsigned int i = 0; i < n; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

std::uint32_t WritePageOwner(const char* handle, const char* key, const char* user) {
  const std::string digest = SessionDigest(key, user);
  if (digest.empty()) return QZ_ERROR_CIPHER_FAILURE;
  const std::string path = OwnerFile(handle);
  // An older record of the same handle is overwritten, and mode 0600 lets only the server's own
  // account read it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return QZ_CANNOT_CREATE_FILE;
  const bool written = ::write(fd, digest.data(), digest.size()) == static_cast<ssize_t>(digest.size());
  // close is called first, so the descriptor is released even after a bad write, and its own
  // result counts because it can report a late write error. A partial record is then removed.
  if (::close(fd) != 0 || !written) {
    ::unlink(path.c_str());
    return QZ_CANNOT_WRITE_FILE;
  }
  return 0;
}

// True when the page set of the handle was made by this session.
bool IsPageOwner(const char* handle, const char* key, const char* user) {
  const std::string digest = SessionDigest(key, user);
  if (digest.empty()) return false;
  // A missing or short record yields fewer than 64 characters, and the test below then answers
  // false: a page set without a record belongs to no session.
  std::ifstream in(OwnerFile(handle), std::ios::binary);
  char stored[65] = "";
  in.read(stored, 64);
  // The comparison takes the same time wherever the texts differ. Both sides have the fixed 64
  // characters here: stored because gcount is tested first, digest because SHA-256 gives 32 bytes
  // in hex.
  return in.gcount() == 64 && CRYPTO_memcmp(stored, digest.data(), 64) == 0;
}

}  // namespace

// "select a from t" becomes "select count(*) from (select a from t", a line break and ") qzcount".
// The line break ends a trailing "--" comment, which would otherwise swallow the closing bracket.
std::string MakeCountStatement(const std::string& stmt) {
  // The statement whole as a derived table: unions, nested selects and
  // orderings are counted as the statement returns them.
  return "select count(*) from (" + stmt + "\n) qzcount";
}

std::uint32_t DBProcSvrSetPagination(char* lpszSessionKey, const char* lpszUserID, const char* lpszClientIP,
                                     ULONG ulIsForTotalCount, ULONG ulMaxRowCount, bool bCheckRowCount,
                                     bool bCheckReservedWord, bool bReadOnlyClientSQL, ULONG ulIsArchive,
                                     char fLocation, PAGINATIONINFO* pPageInfo, ULONG* pulTotalRecordCnt,
                                     const std::string& searchScope) {
  std::uint32_t rc = CheckLoginInfo(lpszSessionKey, lpszUserID, lpszClientIP);
  if (rc != 0) return rc;
  char pipe[QZ_ARCHIVE_PIPE_NAME_SIZE] = "";
  rc = GetArchivePipeName(pipe);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "GetArchivePipeName() error(%d)\n", static_cast<int>(rc));
    return rc;
  }
  // A merge needs both location 'B' and an archive pipe name; 'B' with an empty name takes the
  // single-database route.
  if (fLocation == 'B' && pipe[0] != '\0') {
    rc = execDBProcSvrSetPaginationMerge(lpszUserID, ulIsForTotalCount, bCheckReservedWord, bReadOnlyClientSQL, pipe,
                                         pPageInfo, pulTotalRecordCnt, searchScope);
  } else {
    // This groups as (fLocation == 'A' || ulIsArchive == 1) ? 1 : 0, so either sign alone selects
    // the archive.
    const ULONG archive = fLocation == 'A' || ulIsArchive == 1 ? 1 : 0;
    rc = execDBProcSvrSetPagination(lpszUserID, ulIsForTotalCount, ulMaxRowCount, bCheckRowCount, bCheckReservedWord,
                                    bReadOnlyClientSQL, archive, pipe, pPageInfo, pulTotalRecordCnt, searchScope);
  }
  if (rc != 0) xERR(__FILE__, __LINE__, "execDBProcSvrSetPagination() Error(%d)\n", static_cast<int>(rc));
  // Pages belong to the session that made them; the owner record is on the
  // disk before the client learns the handle.
  if (rc == 0 && ulIsForTotalCount == 0 && pPageInfo->szTmpFile[0] != '\0') {
    // A failure here fails the whole request, because later page requests would find no owner and
    // be refused.
    rc = WritePageOwner(pPageInfo->szTmpFile, lpszSessionKey, lpszUserID);
    if (rc != 0) xERR(__FILE__, __LINE__, "Owner record of page set [%s] error(%d)\n", pPageInfo->szTmpFile,
                      static_cast<int>(rc));
  }
  return rc;
}

// Accepts a handle only by its form and its place on the disk; whether the page set exists or who
// made it is left to the owner check that follows in DBProcSvrGetPagination.
std::uint32_t CheckPageHandle(const char* pszHandle) {
  if (pszHandle == nullptr || pszHandle[0] != '/') return QZ_CANNOT_OPEN_FILE;
  const std::string handle = pszHandle;
  const std::size_t slash = handle.rfind('/');
  const std::string base = handle.substr(slash + 1);
  // A shorter or empty name compares unequal, so passing this test also means that substr(8) below
  // cannot throw.
  if (base.compare(0, 8, "_qzdbop_") != 0) return QZ_CANNOT_OPEN_FILE;
  // "_qzdbop_1a_2" passes while "_qzdbop_1a_2.own" fails on the dot, so a handle cannot name one
  // of the side files of a page set.
  for (char c : base.substr(8)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '_')) return QZ_CANNOT_OPEN_FILE;
  }
  // Its directory must be a bucket of the server temporary directory.
  char bucket[QZ_TEMP_NAME_SIZE] = "";
  if (GetServerTempPath(bucket) != 0) return QZ_CANNOT_OPEN_FILE;
  // The parent of the bucket is the root: "/srv/tmp/07/" loses its end slash, then its last part,
  // and leaves "/srv/tmp".
  std::string root = bucket;
  while (!root.empty() && root.back() == '/') root.pop_back();
  root = root.substr(0, root.rfind('/'));
  char realRoot[PATH_MAX];
  char realDir[PATH_MAX];
  if (realpath(root.c_str(), realRoot) == nullptr) return QZ_CANNOT_OPEN_FILE;
  // realpath resolves links and "..", so the two paths are compared in their real form; a
  // directory that does not exist is refused.
  if (realpath(handle.substr(0, slash).c_str(), realDir) == nullptr) return QZ_CANNOT_OPEN_FILE;
  std::string dir = realDir;
  const std::size_t dirSlash = dir.rfind('/');
  // The parent must equal the root exactly. With "/srv/tmp" as root, "/srv/tmp/12" passes, while
  // "/srv/tmp" itself and "/srv/tmp/12/x" do not.
  if (dirSlash == std::string::npos || dir.substr(0, dirSlash) != realRoot) return QZ_CANNOT_OPEN_FILE;
  return 0;
}

namespace {

// Records on a page file: the count attribute of an XML page (the typed
// form's <qj:recs count=...>, the legacy form's <QZRECORDSET RECORDCOUNT=...>),
// else the RAW file's record count.
std::uint32_t PageRecordCount(const char* path, ULONG* count) {
  unsigned short isXML = 0;
  std::uint32_t rc = CDRecordSet::CheckIfXMLRecordSet(path, &isXML);
  if (rc != 0) return rc;
  if (isXML != 0) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      // Only the first 6000 characters of a line are searched, which keeps the search short on a
      // page written as one long line.
      if (line.size() > 6000) line.resize(6000);
      // The space before each attribute name stops a match inside a longer name such as
      // totalcount.
      for (const auto& [element, attribute] : {std::pair<const char*, const char*>{"<qj:recs", " count=\""},
                                               std::pair<const char*, const char*>{"<QZRECORDSET", " RECORDCOUNT=\""}}) {
        std::size_t at = line.find(element);
        if (at == std::string::npos) continue;
        const std::size_t end = line.find('>', at);
        at = line.find(attribute, at);
        // An attribute behind the closing '>' belongs to a later element and is passed over. From
        // <qj:recs count="25"> the result is 25.
        if (at == std::string::npos || (end != std::string::npos && at > end)) continue;
        *count = static_cast<ULONG>(std::strtoul(line.c_str() + at + std::strlen(attribute), nullptr, 10));
        return 0;
      }
    }
    *count = 0;
    return 0;
  }
  CDRecordSet rs;
  rc = rs.Open(path);
  if (rc != 0) return rc;
  *count = rs.GetRecordCount();
  return 0;
}

}  // namespace

std::uint32_t DBProcSvrGetPagination(char* lpszSessionKey, const char* lpszUserID, const char* lpszClientIP,
                                     PAGINATIONINFO* p) {
  std::uint32_t rc = CheckLoginInfo(lpszSessionKey, lpszUserID, lpszClientIP);
  if (rc != 0) return rc;
  // The form of the handle is checked before IsPageOwner opens a file whose path is built from it.
  rc = CheckPageHandle(p->szTmpFile);
  // Another session's page set is answered as a handle nobody made.
  if (rc == 0 && !IsPageOwner(p->szTmpFile, lpszSessionKey, lpszUserID)) rc = QZ_CANNOT_OPEN_FILE;
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "Page handle refused = %d\n", static_cast<int>(rc));
    return rc;
  }
  const std::string inf = std::string(p->szTmpFile) + ".inf";
  // The client's time-out, capped by the setting: a page request never
  // holds its worker longer than that.
  const ULONG timeout = std::min(p->ulTimeout, GetMaxPageWaitSeconds());
  // Five looks a second: a time-out of 2 gives tries = 11, so at most twelve loads with eleven
  // pauses of 200 ms between them. A time-out of 0 still gives two loads.
  const unsigned long tries = static_cast<unsigned long>(timeout) * 5 + 1;
  PAGINATIONINFO state;
  bool ready = false;
  for (unsigned long i = 0;; ++i) {
    const bool loaded = CDUtil::LoadInfoFile(inf.c_str(), &state) == 0;
    // The wait ends when the writer has finished or has passed the wanted page. With 3 pages
    // written and more coming, a request for page 2 goes on at once and one for page 5 waits. Once
    // finished at 3, page 5 also leaves the loop and is answered below.
    if (loaded && !(state.ulTotalPageCnt == QZ_PAGES_STILL_WRITING && state.ulCurrentPageCnt < p->ulRequestPageNo)) {
      ready = true;
      break;
    }
    if (i >= tries) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (Dbg())
      xDBG(1, __FILE__, __LINE__, "%s, %lu: LoadPageInfo() performed\n", "execDBProcSvrGetPagination()", i + 1);
  }
  if (!ready) {
    xERR(__FILE__, __LINE__, "%s, szFileName[%s], ReqPageNo[%d]\n", "execDBProcSvrGetPagination()", p->szTmpFile,
         static_cast<int>(p->ulRequestPageNo));
    return QZ_ERROR_TIMEOUT;
  }
  // The counts are copied before the page test, so a caller that gets QZ_NO_SUCH_PAGE can still
  // report them.
  p->ulCurrentPageCnt = state.ulCurrentPageCnt;
  p->ulTotalPageCnt = state.ulTotalPageCnt;
  // Pages are numbered from 1, so a request for page 0 is refused like one past the end.
  if (p->ulRequestPageNo == 0 || state.ulCurrentPageCnt < p->ulRequestPageNo) return QZ_NO_SUCH_PAGE;
  // Page 3 of a set is the handle followed by ".3", beside its ".inf" and ".own" files.
  const std::string page = std::string(p->szTmpFile) + "." + std::to_string(p->ulRequestPageNo);
  // Equal length is refused too, because the copy below includes the terminating zero.
  if (page.size() >= sizeof p->szRSFile) return QZ_CANNOT_OPEN_FILE;
  std::memcpy(p->szRSFile, page.c_str(), page.size() + 1);
  if (::access(p->szRSFile, R_OK) != 0) {
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_CANNOT_OPEN_FILE, "QZ_CANNOT_OPEN_FILE");
    return QZ_CANNOT_OPEN_FILE;
  }
  return PageRecordCount(p->szRSFile, &p->ulCurrentPageRecordCnt);
}
