/*
 * Runs database work for client requests: catalogue queries by id, searches and lists from filter
 * XML, stored procedures, record set updates and portal SELECTs, with results written to files
 * whose names go into the caller's buffers. The request functions check the session, then test the
 * query id, table, procedure or statement; DBProcSvrGeneral tests the id first. Local catalogue
 * queries go through GenerateSQL and ExecuteEx, searches and lists through a QZSearchStatement,
 * and queries owned by another server through DBProcSvrByWireTransfer as a dump file.
 * execDBProcSvr and MakeDBProcListStatement check no session, so their callers must have done it.
 */
#include "server/coreservice/dbproc_exec.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_command.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_util.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/login/loginshm.h"
#include "server/query/folder_auth.h"
#include "server/query/folder_list.h"
#include "server/query/generate_sql.h"
#include "server/query/list_run.h"
#include "server/query/mf_query.h"
#include "server/query/mf_query_parts.h"
#include "server/query/pf_query.h"
#include "server/query/query_util.h"
#include "server/query/queue_errlog.h"
#include "server/query/search_run.h"
#include "server/support/qzlog.h"
#include "server/support/forward_dump_file.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_info.h"
#include "server/support/soap_util.h"
#include "server/support/settings.h"

namespace {

bool Dbg() { return GetDebugFlag("_DEBUG_QZDBPR") != 0; }

bool Empty(const char* s) { return s == nullptr || s[0] == '\0'; }

// A borrowed text of a request record; null reads as empty.
const char* TextOf(const char* s) { return s != nullptr ? s : ""; }

// Null gives an empty string. The cast to unsigned char matters because tolower is undefined for
// negative values, which a plain char above 127 can be.
std::string Lower(const char* s) {
  std::string out = s != nullptr ? s : "";
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Tables and procedures of sessions, passwords, single sign-on, server
// records, configuration and audit: never a client's to write or call.
bool IsServerOwnName(const std::string& name) {
  // Compared for equality with the name as passed in, so the caller must lower-case it first, as
  // the callers here do through Lower.
  static const char* const kOwn[] = {"member",  "usrsession", "sso",      "ssouser", "svr",  "va_svr",
                                     "qzconfig", "auditadm",  "auditinfo", "grdauditinfo", "ldapauditinfo",
                                     "dbprocallow", "id", "sp_get_id", "sp_create_audit_adm", "sp_create_audit",
                                     "sp_create_grlvntdata_audit"};
  for (const char* own : kOwn) {
    if (name == own) return true;
  }
  // Beyond the fixed list, a fragment anywhere in the name is enough: "old_passwd_hist" is refused
  // through "passwd" although it is not listed above.
  return name.find("audit") != std::string::npos || name.find("passwd") != std::string::npos ||
         name.find("session") != std::string::npos;
}

// Names are held in lower case without trailing blanks; the lookups must bring their name into the
// same case to find it.
struct AllowLists {
  std::set<std::string> tables;
  std::set<std::string> procs;
};

// Reads the lists on first use and keeps them for the life of the process, so a change to the
// stored rows shows after a restart. A failed read also counts as the one load: both sets stay
// empty and each later lookup answers no.
const AllowLists& Allowed() {
  static AllowLists lists;
  static std::once_flag once;
  std::call_once(once, [] {
    CDSessionScope db;
    std::unique_ptr<CDRecordSet> rs;
    std::uint32_t rc = db.Open();
    if (rc == 0) rc = RunCatalogueQuery(db.get(), qzq::QUERY_GET_DBPROC_ALLOW, {}, &rs);
    if (rc != 0 || !rs) {
      xERR(__FILE__, __LINE__, "Reading the allow-list of tables and procedures failed (%d); none allowed\n",
           static_cast<int>(rc));
      return;
    }
    // An empty table ends here, before MoveFirst is asked to position on a row that does not
    // exist.
    if (rs->GetRecordCount() == 0) return;
    for (rc = rs->MoveFirst(); rc == 0 && !rs->GetEOF(); rc = rs->MoveNext()) {
      // Kind is compared exactly, so a row whose kind is neither "T" nor "P" adds nothing. The
      // name is lower-cased and loses its trailing blanks: "Orders  " is stored as "orders".
      std::string kind = qzquery::FieldText(rs.get(), "kind");
      std::string name = Lower(qzquery::FieldText(rs.get(), "name").c_str());
      while (!name.empty() && name.back() == ' ') name.pop_back();
      // The server's own names are dropped even when a row lists them, so adding a row cannot open
      // them to clients.
      if (IsServerOwnName(name)) continue;
      if (kind == "T") lists.tables.insert(name);
      if (kind == "P") lists.procs.insert(name);
    }
  });
  return lists;
}

// Writes the record set as the result file of its type.
std::uint32_t SaveResult(CDRecordSet* rs, ULONG ulRecordSetType, const char* lpszRecordSetInfo,
                         const char* lpszColumnInfo, char* lpszFileName) {
  // The name is emptied first, so a type that is neither raw nor XML returns 0 with no file, and
  // the caller sees that from the empty name.
  lpszFileName[0] = '\0';
  if (ulRecordSetType == kRSTypeRaw) return rs->Save(lpszFileName);
  if (ulRecordSetType == kRSTypeXml) {
    // A null header is passed on as empty text. The column info selects the overload of SaveXML:
    // without it the short form runs, with it the form that takes the column list.
    const char* header = lpszRecordSetInfo != nullptr ? lpszRecordSetInfo : "";
    std::uint32_t rc = Empty(lpszColumnInfo) ? rs->SaveXML(header, lpszFileName, 0)
                                             : rs->SaveXML(header, lpszFileName, lpszColumnInfo, nullptr);
    if (rc != 0 && Dbg()) xDBG(1, __FILE__, __LINE__, "rs->SaveXML error(%d)\n", static_cast<int>(rc));
    return rc;
  }
  return 0;
}

// Results of these ids get their missing rlvntdataseq numbers from FillRlvntDataSeqForArrayItem
// before they are saved.
bool IsArrayItemQuery(ULONG id) { return id == 1501 || id == 1503 || id == 1504; }

// A session-level advisory lock outlives its transaction and would stay
// with the pooled session: a procedure a client called leaves none behind,
// on every path out (the scope's transaction still open or not).
class AdvisoryLocksReleased {
 public:
  // Borrows the connection, which must still be open when this object goes. It therefore has to be
  // declared after the session scope, since locals are destroyed in reverse order.
  explicit AdvisoryLocksReleased(CDConnection* conn) : conn_(conn) {}
  AdvisoryLocksReleased(const AdvisoryLocksReleased&) = delete;
  AdvisoryLocksReleased& operator=(const AdvisoryLocksReleased&) = delete;
  ~AdvisoryLocksReleased() {
    ULONG n = 0;
    CDRecordSet* rs = nullptr;
    // The count around the unlock call makes the statement return one ordinary row instead of a
    // void value. That row is of no interest and is deleted at once; a failure can only be logged,
    // as a destructor has no result to return.
    const std::uint32_t rc =
        conn_->Execute("select count(*) as n from (select pg_advisory_unlock_all()) as released", &n, &rs);
    delete rs;
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "Releasing the advisory locks of a procedure failed (%d)\n", static_cast<int>(rc));
    }
  }

 private:
  CDConnection* conn_;
};

// Shared first step of the request functions; where only labels the debug trace, and the code from
// CheckLoginInfo goes back unchanged.
std::uint32_t CheckSession(char* key, const char* user, const char* ip, const char* where) {
  std::uint32_t rc = CheckLoginInfo(key, user, ip);
  if (rc != 0 && Dbg()) xDBG(1, __FILE__, __LINE__, "%s Error (%d) from CheckLoginInfo\n", where, static_cast<int>(rc));
  return rc;
}

}  // namespace

// Read once from the server's ini file and then kept, so a new setting needs a restart. "True" in
// any letter case gives 1, any other text 0. execDBProcSvr uses it to decide whether four query
// ids may run on a separate archive database.
int GetEnableVistrelQueryForSeparateArchiveDB() {
  static int value = [] {
    char text[64] = "";
    jzGetPrivateProfileString("system", "EnableVistrelQueryForSeparateArchiveDB", "False", text, sizeof text,
                              GetServerIniPath());
    return strcasecmp(text, "True") == 0 ? 1 : 0;
  }();
  return value;
}

ULONG GetMaxPageWaitSeconds() {
  static ULONG value = [] {
    char text[64] = "";
    jzGetPrivateProfileString("System", "MaxPageWaitSeconds", "300", text, sizeof text, GetServerIniPath());
    char* end = nullptr;
    unsigned long n = std::strtoul(text, &end, 10);
    // Text with no leading number, or a value above one day (86400 seconds), falls back to 300.
    // "120" gives 120 and "0" stays 0; "-5" wraps around in strtoul to a huge number and so also
    // ends as 300.
    if (end == text || n > 86400) n = 300;
    return static_cast<ULONG>(n);
  }();
  return value;
}

// Id 0 is refused before the search because execDBProcSvr takes 0 to mean that a statement text is
// given in place of a catalogue id.
bool IsClientRunnableQuery(ULONG ulQueryID) {
  if (ulQueryID == 0) return false;
  return std::find(std::begin(qzq::kClientRunnable), std::end(qzq::kClientRunnable), ulQueryID) !=
         std::end(qzq::kClientRunnable);
}

// Letter case does not matter, blanks do: "Orders" matches a stored "orders", "orders " does not.
// A name of the server's own is refused before Allowed() is consulted, so that answer needs no
// database read.
bool IsAllowedRecordSetTable(const char* pszTable) {
  if (Empty(pszTable)) return false;
  const std::string name = Lower(pszTable);
  return !IsServerOwnName(name) && Allowed().tables.count(name) != 0;
}

// The same test as for tables, against the procedure list; a name allowed as a table does not
// thereby become callable.
bool IsAllowedStoredProc(const char* pszProc) {
  if (Empty(pszProc)) return false;
  const std::string name = Lower(pszProc);
  return !IsServerOwnName(name) && Allowed().procs.count(name) != 0;
}

// Gives each row whose rlvntdataseq is 0 a number of its own above the largest one present. A null
// record set, one without that field or one without rows is left as it is, and the result is 0 in
// every case.
std::uint32_t FillRlvntDataSeqForArrayItem(CDRecordSet* pRS) {
  const bool dbg = GetDebugFlag("_DEBUG_QZSDBUT") != 0;
  if (dbg) xDBG(1, __FILE__, __LINE__, "FillRlvntDataSeqForArrayItem() START\n");
  if (pRS != nullptr && pRS->GetFields() != nullptr && pRS->GetFields()->GetItem("rlvntdataseq") != nullptr &&
      pRS->GetRecordCount() > 0) {
    // The maximum has to be known before the first number is given out, hence two passes. Rows 0,
    // 7, 0 give a largest of 7 and become 8, 7, 9; rows 0, 0 become 1, 2.
    long largest = 0;
    for (std::uint32_t rc = pRS->MoveFirst(); rc == 0 && !pRS->GetEOF(); rc = pRS->MoveNext()) {
      largest = std::max(largest, std::atol(qzquery::FieldText(pRS, "rlvntdataseq").c_str()));
    }
    for (std::uint32_t rc = pRS->MoveFirst(); rc == 0 && !pRS->GetEOF(); rc = pRS->MoveNext()) {
      // Text that is not a number reads as 0 through atol, so an empty field is numbered too.
      if (std::atol(qzquery::FieldText(pRS, "rlvntdataseq").c_str()) != 0) continue;
      const std::string next = std::to_string(++largest);
      pRS->GetFields()->GetItem("rlvntdataseq")->PutValue(next.c_str(), 0);
    }
    // Leaves the cursor on the first row again, not at the end where the second pass stopped.
    pRS->MoveFirst();
  }
  if (dbg) xDBG(1, __FILE__, __LINE__, "FillRlvntDataSeqForArrayItem() END = %d\n", 0);
  return 0;
}

// Builds the statement on the instance database, runs it there or on the separate archive
// database, and saves the rows. The three outputs are reset at the start, so an early return
// leaves an empty file name, kind 0 and count 0.
std::uint32_t execDBProcSvr(const char* lpszUserID, ULONG ulSQLID, const char* szOptSqlStmt, const char* lpszParam,
                            bool bCheckReservedWord, bool bCheckRowCount, ULONG ulRecordSetType,
                            const char* lpszRecordSetInfo, const char* lpszColumnInfo, ULONG* lpulCommandType,
                            ULONG* lpulRecordsAffected, char* lpszFileName, ULONG ulIsArchive,
                            const char* lpszPipeName) {
  const bool dbg = Dbg();
  if (dbg) xDBG(1, __FILE__, __LINE__, "execDBProcSvr() START\n");
  lpszFileName[0] = '\0';
  *lpulCommandType = 0;
  *lpulRecordsAffected = 0;
  // Both conditions are needed: with the archive flag set but no pipe name, the statement still is
  // generated for the archive but runs on the instance connection.
  const bool separate = ulIsArchive == 1 && !Empty(lpszPipeName);
  // Refused before any session is opened. Query 1109 can get past this point on a separate archive
  // only with the ini switch on, while 1113 is not restricted here.
  if (separate && !GetEnableVistrelQueryForSeparateArchiveDB() &&
      (ulSQLID == 1109 || ulSQLID == 1112 || ulSQLID == 1146 || ulSQLID == 1147)) {
    xERR(__FILE__, __LINE__, "This SQL[%d] is not supported on seperated archive database\n",
         static_cast<int>(ulSQLID));
    return QZ_ERROR_NOT_SUPPORTED_ON_SEPARATE_ARCHIVE;
  }
  // The first scope is opened in every case because GenerateSQL reads through it; the second is
  // opened only for a separate archive.
  CDSessionScope gen;
  CDSessionScope run;
  std::uint32_t rc = gen.Open(nullptr);
  if (rc == 0 && separate) rc = run.Open(lpszPipeName);
  if (rc != 0) {
    if (dbg) xDBG(1, __FILE__, __LINE__, "DBProcSvr error(%d) in OpenSession\n", static_cast<int>(rc));
    return rc;
  }
  CDConnection* runConn = separate ? run.get() : gen.get();

  char* stmt = nullptr;
  ULONG stmtLen = 0;
  char* param = nullptr;
  ULONG paramLen = 0;
  // The holders start empty because GenerateSQL receives the addresses of both pointers and may
  // replace the blocks. They take ownership once the final pointers are known, and then free them
  // on each way out.
  std::unique_ptr<char, void (*)(char*)> holdStmt(nullptr, [](char* p) { VyFree(p); });
  std::unique_ptr<char, void (*)(char*)> holdParam(nullptr, [](char* p) { VyFree(p); });
  if (!Empty(lpszParam)) {
    paramLen = static_cast<ULONG>(std::strlen(lpszParam));
    param = static_cast<char*>(VyMalloc(paramLen + 1));
    if (param == nullptr) return QZ_INSUFFICIENT_MEMORY;
    std::memcpy(param, lpszParam, paramLen + 1);
  }
  if (ulSQLID != 0) {
    rc = GenerateSQL(gen.get(), lpszUserID, ulIsArchive, ulSQLID, &param, &paramLen, &stmt, &stmtLen);
    // Taken over before rc is examined, so that whatever GenerateSQL left in the two pointers is
    // also freed when it fails.
    holdStmt.reset(stmt);
    holdParam.reset(param);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "GenerateSQL() err. (%d)\n", static_cast<int>(rc));
      return rc;
    }
  } else {
    // No GenerateSQL runs on this branch, so the copy of the parameter text is already final and
    // must be held before the returns below.
    holdParam.reset(param);
    // Id 0 without a statement text leaves nothing to run.
    if (Empty(szOptSqlStmt)) {
      xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INVALID_VALUE, "QZ_INVALID_VALUE");
      xERR(__FILE__, __LINE__, "SQLID is 0, and SqlStmp is also NULL. (%d)\n", QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    stmtLen = static_cast<ULONG>(std::strlen(szOptSqlStmt));
    // The text is copied so that both branches end with a VyMalloc'ed block, which the one holder
    // can free in the same way.
    stmt = static_cast<char*>(VyMalloc(stmtLen + 1));
    if (stmt == nullptr) return QZ_INSUFFICIENT_MEMORY;
    std::memcpy(stmt, szOptSqlStmt, stmtLen + 1);
    holdStmt.reset(stmt);
  }

  // A catalogue statement with one marker and an empty parameter text: the
  // client's one value is the empty text, which binds as NULL; the channel
  // would read the empty text as no values and run the marker unfilled.
  std::string withNull;
  // From here stmt may point into withNull, which is declared outside this block to live until the
  // function ends. The generated block stays with holdStmt, so the switch neither leaks nor frees
  // it twice.
  if (ulSQLID != 0 && paramLen == 0 && WithEmptyValueAsNull(std::string_view(stmt, stmtLen), &withNull)) {
    stmt = withNull.data();
    stmtLen = static_cast<ULONG>(withNull.size());
  }
  // Mind the order of the last two arguments of ExecuteEx: row count check first, reserved word
  // check second, the reverse of this function's own parameters. Both are bool, so the compiler
  // would not notice a swap.
  CDRecordSet* raw = nullptr;
  ULONG affected = 0;
  // A statement given instead of a catalogue id is a client's own (a system
  // user's statement through a database pipe): it runs in a transaction of
  // its own under the statement role with the time limits of client SQL.
  rc = ulSQLID == 0
           ? RunClientStatement(runConn, stmt, stmtLen, param, paramLen, bCheckRowCount, &affected, &raw)
           : runConn->ExecuteEx(stmt, stmtLen, param, paramLen, &affected, &raw, bCheckRowCount, bCheckReservedWord);
  // Owned before rc is tested, so a record set returned together with an error is freed as well.
  std::unique_ptr<CDRecordSet> rs(raw);
  if (rc != 0) {
    if (dbg) xDBG(1, __FILE__, __LINE__, "DBProcSvr error(%d) in SQL Execute[%lu]\n", static_cast<int>(rc),
                  static_cast<unsigned long>(ulSQLID));
    return rc;
  }
  if (rs && separate && (ulSQLID == 1109 || ulSQLID == 1113)) {
    // The same statement on the instance database: the archive report shows
    // the rows of both.
    CDRecordSet* second = nullptr;
    // This count is not used further: the number of rows reported is taken from the merged record
    // set below.
    ULONG n = 0;
    rc = gen->ExecuteEx(stmt, stmtLen, param, paramLen, &n, &second, bCheckRowCount, false);
    std::unique_ptr<CDRecordSet> hold(second);
    if (rc != 0) return rc;
    if (second != nullptr) *rs += *second;
  }
  // Has to come before SaveResult, because the file is written from the record set as it stands
  // then.
  if (rs && IsArrayItemQuery(ulSQLID)) FillRlvntDataSeqForArrayItem(rs.get());
  // Without a record set the outputs are the number of affected rows and the empty file name set
  // at the start. With one, kind and row count are set before saving and so stay filled in when
  // the save fails.
  if (!rs) {
    *lpulCommandType = kCmdKindNoRecordSet;
    *lpulRecordsAffected = affected;
  } else {
    *lpulCommandType = kCmdKindRecordSet;
    *lpulRecordsAffected = rs->GetRecordCount();
    rc = SaveResult(rs.get(), ulRecordSetType, lpszRecordSetInfo, lpszColumnInfo, lpszFileName);
  }
  if (dbg) xDBG(1, __FILE__, __LINE__, "execDBProcSvr() END = %d\n", static_cast<int>(rc));
  return rc;
}

// The entry with the session check. When that check fails, the outputs are not touched at all, so
// a caller that reads them after an error must have set them itself, as DBProcSvrGeneral does for
// the file name.
std::uint32_t DBProcSvr(char* lpszSessionKey, const char* lpszUserID, const char* lpszClientIP, ULONG ulSQLID,
                        const char* szOptSqlStmt, const char* lpszParam, bool bCheckReservedWord,
                        bool bCheckRowCount, ULONG ulRecordSetType, const char* lpszRecordSetInfo,
                        const char* lpszColumnInfo, ULONG* lpulCommandType, ULONG* lpulRecordsAffected,
                        char* lpszFileName, ULONG ulIsArchive, const char* lpszPipeName) {
  std::uint32_t rc = CheckSession(lpszSessionKey, lpszUserID, lpszClientIP, "DBProcSvr");
  if (rc != 0) return rc;
  return execDBProcSvr(lpszUserID, ulSQLID, szOptSqlStmt, lpszParam, bCheckReservedWord, bCheckRowCount,
                       ulRecordSetType, lpszRecordSetInfo, lpszColumnInfo, lpulCommandType, lpulRecordsAffected,
                       lpszFileName, ulIsArchive, lpszPipeName);
}

std::uint32_t DBExecSP(char* lpszSessionKey, const char* lpszUserID, const char* lpszClientIP,
                       const char* lpszDeptID) {
  std::uint32_t rc = CheckSession(lpszSessionKey, lpszUserID, lpszClientIP, "DBExecSP");
  if (rc != 0) return rc;
  // The procedure is needed only under the setting "Old"; under any other value the call succeeds
  // without opening a database session.
  if (strcasecmp(GetKeepParentInfoOption(), "Old") != 0) {
    if (Dbg())
      xDBG(1, __FILE__, __LINE__, "KeepParentInfo is New, so don't need to call sp_check_parentdeptlist\n");
    return 0;
  }
  CDSessionScope db;
  rc = db.Open();
  // The explicit transaction means that the procedure's changes last only if Commit below is
  // reached; an error in Execute skips it.
  if (rc == 0) rc = db.Begin();
  if (rc != 0) return rc;
  CDCommand cmd;
  cmd.PutRefActiveConnection(db.get());
  cmd.PutCommandText("sp_check_parentdeptlist");
  cmd.PutCommandType(qgCmdStoredProc);
  // An empty id is passed as a null value of size 0, otherwise the size is fixed at 10.
  // DBProcSvrGeneral calls with no department, so there the second parameter is null.
  CDParameter* user = cmd.CreateParameter("i_userid", qgChar, qgParamInput, Empty(lpszUserID) ? 0 : 10,
                                          Empty(lpszUserID) ? nullptr : lpszUserID);
  CDParameter* dept = cmd.CreateParameter("i_deptid", qgChar, qgParamInput, Empty(lpszDeptID) ? 0 : 10,
                                          Empty(lpszDeptID) ? nullptr : lpszDeptID);
  if (user == nullptr || dept == nullptr) return QZ_INSUFFICIENT_MEMORY;
  cmd.Parameters->Append(user);
  cmd.Parameters->Append(dept);
  ULONG n = 0;
  rc = cmd.Execute(&n, nullptr);
  if (rc == 0) rc = db.Commit();
  return rc;
}

namespace {

// Client-runnable lists that leave out a stored secret, each with its form
// that carries it (not client-runnable itself): a member with every right
// on the system folder who names the list by id gets that form. The
// session is checked by the run that follows.
struct SecretList {
  // The id a client may name.
  ULONG ulPlain;
  // The id put in its place for an administrator. It would fail the client-runnable test, so the
  // replacement must come after that test.
  ULONG ulWithSecret;
};
// The authority folder of the server's own administration.
constexpr ULONG kSystemFolderID = 109;
constexpr SecretList kSecretLists[] = {
    {qzq::QUERY_GET_VA_SERVERS_OF_TYPE.ulID, qzq::QUERY_GET_VA_SERVERS_OF_TYPE_WITH_PASSWORD.ulID},
};

// Changes *pulSQLID in place when the member has full rights, and otherwise leaves it alone. An id
// that is not in the table returns 0 without opening a session.
std::uint32_t AdministratorsForm(const char* pszMyServerID, const char* pszUserID, ULONG* pulSQLID) {
  for (const SecretList& l : kSecretLists) {
    if (l.ulPlain != *pulSQLID) continue;
    CDSessionScope db;
    std::uint32_t rc = db.Open(nullptr);
    if (rc != 0) return rc;
    ULONG auth = 0;
    rc = GetUserAuth(db.get(), pszMyServerID != nullptr ? pszMyServerID : "", pszUserID != nullptr ? pszUserID : "",
                     kSystemFolderID, &auth);
    if (rc != 0) return rc;
    // The comparison with the whole mask demands each of its bits. With a mask of three bits, a
    // member holding two of them gives a non-zero AND but still keeps the plain id.
    if ((auth & AUTHID_FULL_ACCESS) == AUTHID_FULL_ACCESS) *pulSQLID = l.ulWithSecret;
    return 0;
  }
  return 0;
}

}  // namespace

// Decides whether and where a client's catalogue query runs. The order is fixed: the id test on
// the id as sent, then forwarding, then the administrator's replacement, then preparation and the
// local run through DBProcSvr, which makes the session check.
std::uint32_t DBProcSvrGeneral(const char* szInputServerID, const char* pszMyServerID, char* szSessionKey,
                               const char* szUserID, const char* lpszIPAddr, ULONG ulSQLID, const char* szParamValue,
                               bool bCheckReservedWord, ULONG ulRecordSetType, const char* szRecordSetInfo,
                               const char* pszColumnInfo, ULONG ulIsArchive, ULONG* pulCommandKind,
                               ULONG* pulRecordsAffected, char* szFileName) {
  szFileName[0] = '\0';
  if (!IsClientRunnableQuery(ulSQLID)) {
    // Checked before the session so that the answer does not tell a
    // session's state to a caller naming a kept id; the session check
    // still runs first for every id that may run.
    xERR(__FILE__, __LINE__, "Query [%lu] is not one a client may run = %d\n", static_cast<unsigned long>(ulSQLID),
         QZ_UNAUTHORIZED_ACCESS);
    return QZ_UNAUTHORIZED_ACCESS;
  }
  // An empty server id, or this server's own, means a local run. If the own id is unknown (null),
  // any id given is forwarded.
  if (!Empty(szInputServerID) && (pszMyServerID == nullptr || std::strcmp(szInputServerID, pszMyServerID) != 0)) {
    // Another server owns the data.
    std::uint32_t rc = DBProcSvrByWireTransfer(szSessionKey, szUserID, lpszIPAddr, szInputServerID, ulSQLID,
                                               szParamValue, false, ulRecordSetType, szRecordSetInfo, pszColumnInfo,
                                               ulIsArchive, pulCommandKind, pulRecordsAffected, szFileName);
    if (rc != 0) xERR(__FILE__, __LINE__, "DBProcSvrByWireTransfer() Error(%d)\n", static_cast<int>(rc));
    return rc;
  }
  std::uint32_t rc = 0;
  // Comes after the forwarding branch, so another server is sent the id the client named, not its
  // replacement.
  if ((rc = AdministratorsForm(pszMyServerID, szUserID, &ulSQLID)) != 0) return rc;
  // Query 1014 is preceded by the parent department procedure. DBExecSP works in a session and
  // transaction of its own, so its changes are committed before the query starts, and its failure
  // stops the query.
  if (ulSQLID == 1014) {
    rc = DBExecSP(szSessionKey, szUserID, lpszIPAddr, nullptr);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "DBProcSvrGeneral from [%s] error(%d)\n", lpszIPAddr, static_cast<int>(rc));
      return rc;
    }
  }
  // These two ids run without the row count check; the other ids keep it.
  const bool checkRowCount = !(ulSQLID == 1069 || ulSQLID == 1542);
  // Stays empty for a query that is not for the archive. GetArchivePipeName can also leave it
  // empty, and execDBProcSvr then runs an archive query on the instance connection.
  char pipe[QZ_ARCHIVE_PIPE_NAME_SIZE] = "";
  if (ulIsArchive == 1) {
    rc = GetArchivePipeName(pipe);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "GetArchivePipeName() from [%s] error(%d)\n", lpszIPAddr, static_cast<int>(rc));
      return rc;
    }
  }
  // No statement text is passed: the id is known to be non-zero here, so execDBProcSvr takes its
  // catalogue branch.
  return DBProcSvr(szSessionKey, szUserID, lpszIPAddr, ulSQLID, nullptr, szParamValue, bCheckReservedWord,
                   checkRowCount, ulRecordSetType, szRecordSetInfo, pszColumnInfo, pulCommandKind, pulRecordsAffected,
                   szFileName, ulIsArchive, pipe);
}

// Serves a search described by filter XML: the filter is parsed, its query id tested, the
// statement built on the instance database and then run there or on the archive. Here the id comes
// from inside the XML, so it can be tested only after parsing.
std::uint32_t DBProcProcessSearch(char* szSessionKey, const char* szUserID, const char* lpszIPAddr,
                                  const char* pszFilterXML, ULONG ulRecordSetType, const char* szRecordSetInfo,
                                  ULONG* pulCommandKind, ULONG* pulRecordsAffected, char* szFileName) {
  szFileName[0] = '\0';
  std::uint32_t rc = CheckSession(szSessionKey, szUserID, lpszIPAddr, "DBProcSvr");
  if (rc != 0) return rc;
  CPFQuery query(szUserID);
  rc = query.Parse(pszFilterXML);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "cPFQuery.Parse() err. (%d)\n", static_cast<int>(rc));
    return rc;
  }
  // Id 0 and client SQL are both refused here, so what goes on to the next test is a catalogue id
  // alone.
  if (query.GetQueryID() == 0 || query.HasClientSQL()) {
    // A user-defined statement is served by the paged command.
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INVALID_VALUE, "QZ_INVALID_VALUE");
    return QZ_INVALID_VALUE;
  }
  if (!IsClientRunnableQuery(static_cast<ULONG>(query.GetQueryID()))) return QZ_UNAUTHORIZED_ACCESS;
  CDSessionScope gen;
  rc = gen.Open(nullptr);
  if (rc != 0) return rc;
  QZSearchStatement statement;
  rc = MakeSearchStatement(gen.get(), szUserID, query, &statement);
  if (rc != 0) return rc;
  char pipe[QZ_ARCHIVE_PIPE_NAME_SIZE] = "";
  if (statement.bArchive) {
    rc = GetArchivePipeName(pipe);
    if (rc != 0) return rc;
  }
  CDSessionScope archive;
  // The instance connection serves unless the statement is for the archive and a pipe name is set;
  // the archive scope stays unopened otherwise.
  CDConnection* runConn = gen.get();
  if (statement.bArchive && pipe[0] != '\0') {
    rc = archive.Open(pipe);
    if (rc != 0) return rc;
    runConn = archive.get();
  }
  CDRecordSet* raw = nullptr;
  rc = RunSearchStatement(runConn, statement, &raw);
  std::unique_ptr<CDRecordSet> rs(raw);
  if (rc != 0) return rc;
  *pulCommandKind = kCmdKindRecordSet;
  *pulRecordsAffected = rs ? rs->GetRecordCount() : 0;
  // A run that succeeds without a record set is still an error for a search. Kind and count are
  // already written by then, with a count of 0.
  if (!rs) return QZ_INVALID_VALUE;
  return SaveResult(rs.get(), ulRecordSetType, szRecordSetInfo, nullptr, szFileName);
}

// Turns a select list into column info: pieces split at commas and semicolons, trimmed, cut to
// what follows the last dot, and joined with semicolons. "a.name, b.id;;size" gives
// "name;id;size".
std::string ColumnsAsColumnInfo(const std::string& columns) {
  std::string out;
  std::size_t from = 0;
  // The bound includes the end position because substr accepts it and yields an empty piece, while
  // one step further it would throw. Empty text therefore makes one pass and returns empty text.
  while (from <= columns.size()) {
    std::size_t to = columns.find_first_of(",;", from);
    if (to == std::string::npos) to = columns.size();
    std::string name = columns.substr(from, to - from);
    const std::size_t first = name.find_first_not_of(" \t\r\n");
    const std::size_t last = name.find_last_not_of(" \t\r\n");
    // For a piece of blanks only, first is npos and must not reach substr, so the name becomes
    // empty and is skipped below.
    name = first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(0, dot + 1);
    if (!name.empty()) {
      if (!out.empty()) out += ';';
      out += name;
    }
    from = to + 1;
  }
  return out;
}

bool IsDBProcListKind(ULONG ulKind) { return ulKind == FKIND_PROC_DEF || ulKind == FKIND_GLOBAL_VARIABLE; }

// MakeDBProcListStatement accepts this id beside the client-runnable ones because there the query
// builder chooses the id, not the caller.
bool IsBuilderOnlyQuery(ULONG ulQueryID) { return ulQueryID == qzq::QUERY_GET_GLOBAL_VARIABLES.ulID; }

// Turns a list kind and filter XML into a statement ready to run, plus its query id and column
// info. Columns and id can already be set when a later step fails, so use them only after a result
// of 0.
std::uint32_t MakeDBProcListStatement(const char* szUserID, const char* pszMyServerID, ULONG ulKind,
                                      const char* pszFilterXML, QZSearchStatement* pStatement, ULONG* pulQueryID,
                                      std::string* pColumns) {
  CMFQueryParts parts;
  char* param = nullptr;
  char* columns = nullptr;
  ULONG paramLen = 0, columnsLen = 0, id = 0;
  std::uint32_t rc = 0;
  if (ulKind == FKIND_PROC_DEF) {
    rc = CMFQuery::MakeProcessDefinitionQuery(szUserID, pszMyServerID, pszFilterXML, &param, &paramLen, &columns,
                                              &columnsLen, &id, &parts);
    if (rc != 0) xERR(__FILE__, __LINE__, "CMFQuery::MakeProcessDefinitionQuery() err. (%d)\n", static_cast<int>(rc));
  } else if (ulKind == FKIND_GLOBAL_VARIABLE) {
    rc = CMFQuery::MakeGlobalVariableQuery(szUserID, pszMyServerID, pszFilterXML, &param, &paramLen, &columns,
                                           &columnsLen, &id, &parts);
    if (rc != 0) xERR(__FILE__, __LINE__, "CMFQuery::MakeGlobalVariableQuery() err. (%d)\n", static_cast<int>(rc));
  } else {
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_NOT_DEFINED_QUERY, "QZ_NOT_DEFINED_QUERY");
    return QZ_NOT_DEFINED_QUERY;
  }
  // The parameter text is the joined form of the parts: only the typed
  // parts are run.
  VyFree(param);
  *pColumns = ColumnsAsColumnInfo(columns != nullptr ? std::string(columns, columnsLen) : std::string());
  // Both blocks are released before rc is tested, so a failed builder does not leak what it had
  // already allocated.
  VyFree(columns);
  if (rc != 0) return rc;
  if (!parts.HasQueryID() || parts.GetQueryID() == 0) {
    // A definition list by name for a member who sees no folder: nothing
    // chosen.
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_NOT_DEFINED_QUERY, "QZ_NOT_DEFINED_QUERY");
    return QZ_NOT_DEFINED_QUERY;
  }
  *pulQueryID = parts.GetQueryID();
  // The id chosen by the builder is tested like one sent by a client, so a new list kind also
  // needs its id in one of these two sets.
  if (!IsClientRunnableQuery(*pulQueryID) && !IsBuilderOnlyQuery(*pulQueryID)) {
    xERR(__FILE__, __LINE__, "Query [%lu] is not one a client may run = %d\n",
         static_cast<unsigned long>(*pulQueryID), QZ_UNAUTHORIZED_ACCESS);
    return QZ_UNAUTHORIZED_ACCESS;
  }
  // This session serves only to build the statement and closes on return; DBProcListQuery opens
  // another one to run it.
  CDSessionScope gen;
  rc = gen.Open(nullptr);
  if (rc == 0) rc = MakeListStatement(gen.get(), szUserID, 0, parts, pStatement);
  if (rc != 0) xERR(__FILE__, __LINE__, "MakeListStatement() query(%lu) err. (%d)\n",
                    static_cast<unsigned long>(*pulQueryID), static_cast<int>(rc));
  return rc;
}

std::uint32_t DBProcListQuery(char* szSessionKey, const char* szUserID, const char* lpszIPAddr,
                              const char* pszMyServerID, ULONG ulKind, const char* pszFilterXML,
                              ULONG ulRecordSetType, const char* szRecordSetInfo, ULONG* pulCommandKind,
                              ULONG* pulRecordsAffected, char* szFileName) {
  szFileName[0] = '\0';
  std::uint32_t rc = CheckSession(szSessionKey, szUserID, lpszIPAddr, "DBProcSvr");
  if (rc != 0) return rc;
  QZSearchStatement statement;
  ULONG id = 0;
  std::string columns;
  // Follows the session check because the builder does none and works with the user id as given.
  rc = MakeDBProcListStatement(szUserID, pszMyServerID, ulKind, pszFilterXML, &statement, &id, &columns);
  if (rc != 0) return rc;
  CDSessionScope db;
  rc = db.Open(nullptr);
  if (rc != 0) return rc;
  CDRecordSet* raw = nullptr;
  rc = RunSearchStatement(db.get(), statement, &raw);
  std::unique_ptr<CDRecordSet> rs(raw);
  if (rc != 0) return rc;
  // Tested before the outputs are written, so kind and count stay untouched when there is no
  // record set.
  if (!rs) return QZ_INVALID_VALUE;
  *pulCommandKind = kCmdKindRecordSet;
  *pulRecordsAffected = rs->GetRecordCount();
  // The column info takes effect for XML output only. If the builder gave no columns, the empty
  // text leads SaveResult to its form without a column list.
  return SaveResult(rs.get(), ulRecordSetType, szRecordSetInfo, columns.c_str(), szFileName);
}

// Runs a procedure described by a file and writes its data to another file. Procedure name and
// values come from the input file, so the name is tested after reading it and before any database
// session is opened.
std::uint32_t DBProcStoredProc(char* lpszSessionKey, const char* lpszUserID, const char* lpszClientIP,
                               const char* lpszInFile, char* lpszOutFile, const char* lpszPipeName) {
  lpszOutFile[0] = '\0';
  std::uint32_t rc = CheckSession(lpszSessionKey, lpszUserID, lpszClientIP, "DBProcStoredProc");
  if (rc != 0) return rc;
  CDCommand cmd;
  rc = cmd.OpenSPData(lpszInFile);
  if (rc != 0) {
    if (Dbg()) xDBG(1, __FILE__, __LINE__, "execDBProcStoredProc Error (%d) in OpenSPData\n", static_cast<int>(rc));
    return rc;
  }
  if (!IsAllowedStoredProc(cmd.GetCommandText())) {
    xERR(__FILE__, __LINE__, "Procedure [%s] is not one a client may call = %d\n",
         cmd.GetCommandText() != nullptr ? cmd.GetCommandText() : "", QZ_UNAUTHORIZED_ACCESS);
    return QZ_UNAUTHORIZED_ACCESS;
  }
  CDSessionScope db;
  // An empty pipe name selects the instance database, like null.
  rc = db.Open(Empty(lpszPipeName) ? nullptr : lpszPipeName);
  if (rc == 0) rc = db.Begin();
  // The client chose the procedure and its values: it runs with the time
  // limits of client SQL, which end with its transaction.
  if (rc == 0) rc = SetClientSQLLimits(db.get());
  // Created only once the session, its transaction and the limits are in place, hence the
  // optional. Declared after db, it is destroyed first and still finds the connection open.
  std::optional<AdvisoryLocksReleased> released;
  if (rc == 0) released.emplace(db.get());
  if (rc != 0) {
    if (Dbg()) xDBG(1, __FILE__, __LINE__, "execDBProcStoredProc Error (%d) in OpenSession\n", static_cast<int>(rc));
    return rc;
  }
  cmd.PutRefActiveConnection(db.get());
  cmd.PutCommandType(qgCmdStoredProc);
  ULONG n = 0;
  // No record set is asked for; what the procedure hands back is written by SaveSPData from the
  // command itself.
  rc = cmd.Execute(&n, nullptr);
  if (rc != 0) {
    if (Dbg()) xDBG(1, __FILE__, __LINE__, "execDBProcStoredProc Error (%d) in Command Execute\n", static_cast<int>(rc));
    return rc;  // the scope rolls back
  }
  // Saving comes before the commit, so if the file cannot be written the procedure's changes are
  // not kept either.
  rc = cmd.SaveSPData(lpszOutFile);
  if (rc != 0) {
    if (Dbg()) xDBG(1, __FILE__, __LINE__, "execDBProcStoredProc Error (%d) in SaveSPData\n", static_cast<int>(rc));
    // An empty name tells the caller that there is no result file.
    lpszOutFile[0] = '\0';
    return rc;
  }
  rc = db.Commit();
  if (rc != 0) {
    ::unlink(lpszOutFile);
    lpszOutFile[0] = '\0';
  }
  return rc;
}

// Applies the changes in a record set file to one allowed table. The table name is tested before
// the file is opened, and all changes share one transaction: they are kept together or not at all.
std::uint32_t DBProcRecordSet(char* lpszSessionKey, const char* lpszUserID, const char* lpszClientIP,
                              const char* lpszRSFile, const char* lpszTableName) {
  std::uint32_t rc = CheckSession(lpszSessionKey, lpszUserID, lpszClientIP, "DBProcRecordSet");
  if (rc != 0) return rc;
  if (!IsAllowedRecordSetTable(lpszTableName)) {
    xERR(__FILE__, __LINE__, "Table [%s] is not one a client may write = %d\n", Empty(lpszTableName) ? "" : lpszTableName,
         QZ_UNAUTHORIZED_ACCESS);
    return QZ_UNAUTHORIZED_ACCESS;
  }
  CDRecordSet rs;
  rc = rs.Open(lpszRSFile);
  if (rc != 0) return rc;
  CDSessionScope db;
  rc = db.Open();
  if (rc == 0) rc = db.Begin();
  if (rc != 0) return rc;
  rs.PutRefActiveConnection(db.get());
  rc = rs.UpdateBatch(qgAffectAll, lpszTableName, 0);
  if (rc != 0) return rc;  // the scope rolls back
  return db.Commit();
}

std::uint32_t DBTestOleDBConnection(char* lpszSessionKey, const char* lpszUserID, const char* lpszClientIP,
                                    const char* lpszPipeName) {
  std::uint32_t rc = CheckSession(lpszSessionKey, lpszUserID, lpszClientIP, "DBTestOleDBConnection");
  if (rc != 0) return rc;
  CDConnection conn;
  // Uses a connection object of its own instead of a session scope; the result of the test is the
  // result of the call.
  return conn.TestSession(lpszPipeName);
}

std::uint32_t DBDeleteQueueErrLog(char* lpszSessionKey, const char* lpszUserID, const char* lpszClientIP,
                                  const char* lpszRSFile) {
  std::uint32_t rc = CheckSession(lpszSessionKey, lpszUserID, lpszClientIP, "DBDeleteQueueErrLog");
  if (rc != 0) return rc;
  return DeleteQueueErrorLog(lpszRSFile);
}

namespace {

// The portal statement on the database of pipe (null: the instance
// database) into *pRS; a failure is logged with szWhich, the connection's
// name.
std::uint32_t RunPortalStatement(const char* pipe, const QZSearchStatement& st, std::unique_ptr<CDRecordSet>* pRS,
                                 const char* szWhich) {
  // The session closes on return while the caller goes on using the rows, so the record set must
  // not need its connection afterwards. The statement is read only, which lets the caller run the
  // same one on both databases.
  CDSessionScope db;
  std::uint32_t rc = db.Open(pipe);
  CDRecordSet* raw = nullptr;
  if (rc == 0) rc = RunSearchStatement(db.get(), st, &raw);
  // Also done after a failure, so the caller's pointer does not keep an older record set.
  pRS->reset(raw);
  if (rc != 0) xERR(__FILE__, __LINE__, "%s.Execute() error(%d)\n", szWhich, static_cast<int>(rc));
  return rc;
}

}  // namespace

// Runs a client's own SELECT on the instance database, the archive or both, merges the rows and
// saves them as XML. The statement check and the member's search scope come before either run, and
// the same scope is used for both databases.
std::uint32_t execDBProcProcessVistrelSQL(char* szSessionKey, const char* szUserID, const char* szClientIP,
                                          const char* szRecordSetInfo, const char* szSQLStmt,
                                          const char* szSQLParams, const char* szColumnInfo, const char* szEtcInfo,
                                          char* szResultFileName) {
  szResultFileName[0] = '\0';
  std::uint32_t rc = CheckSession(szSessionKey, szUserID, szClientIP, "DBProcStoredProc");
  if (rc != 0) return rc;
  if (Dbg()) xDBG(1, __FILE__, __LINE__, "execDBProcSvr() START\n");
  // The statement is the client's: one SELECT, nothing that ends it or
  // hides text from this check.
  rc = CPFQuery::CheckClientSQL(szSQLStmt, true);
  if (rc != 0) return rc;
  std::string params = szSQLParams != nullptr ? szSQLParams : "";
  // The marker is 10 characters long. In "x=$$MemberID" it is found at 2; with a user id of 10
  // characters the search goes on at 12. Stepping over the inserted id keeps the loop finite even
  // if the id itself contained the marker.
  for (std::size_t at = params.find("$$MemberID"); at != std::string::npos; at = params.find("$$MemberID", at)) {
    params.replace(at, 10, szUserID);
    at += std::strlen(szUserID);
  }
  const std::string etc = szEtcInfo != nullptr ? szEtcInfo : "";
  // Null or empty etc info means the instance only, "Status=Both" both databases, "Status=Archive"
  // the archive only. Any other text selects neither and ends in QZ_INVALID_VALUE below.
  const bool both = etc.find("Status=Both") != std::string::npos;
  const bool onInstance = szEtcInfo == nullptr || etc.empty() || both;
  bool onArchive = both || etc.find("Status=Archive") != std::string::npos;
  char pipe[QZ_ARCHIVE_PIPE_NAME_SIZE] = "";
  if (onArchive) {
    rc = GetArchivePipeName(pipe);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "GetArchivePipeName() error(%d)\n", static_cast<int>(rc));
      return rc;
    }
    // Without a separate archive database there is no pipe name and the archive run is dropped.
    // "Status=Both" then runs on the instance alone, while "Status=Archive" has nothing left to
    // run on.
    onArchive = pipe[0] != '\0';
  }
  if (!onInstance && !onArchive) {
    // The etc info selects no database: nothing to run.
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INVALID_VALUE, "QZ_INVALID_VALUE");
    return QZ_INVALID_VALUE;
  }
  QZSearchStatement st;
  st.sql = szSQLStmt;
  st.params = params;
  st.bClientSQL = true;
  st.bReservedWord = false;
  st.bCheckRowCount = false;
  {
    // The rows of the member's folders, instance and archive, are all the
    // search role sees of either database.
    CDSessionScope db;
    // The enclosing block closes this session once the scope is built, so it is not held while the
    // statements run.
    rc = db.Open();
    if (rc == 0) rc = MakeSearchScope(db.get(), szUserID, 0, false, &st.scope);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "MakeSearchScope() error(%d)\n", static_cast<int>(rc));
      return rc;
    }
  }
  std::unique_ptr<CDRecordSet> inst, arch;
  // A database that was not selected leaves its record set null, which the merge below has to
  // accept.
  if (onInstance && (rc = RunPortalStatement(nullptr, st, &inst, "cnPublicPipe")) != 0) return rc;
  if (onArchive && (rc = RunPortalStatement(pipe, st, &arch, "cnArchivePipe")) != 0) return rc;
  // The archive's structure is preferred when both exist; if neither run produced a record set,
  // there is no structure to build a result from.
  CDRecordSet* shape = arch ? arch.get() : inst.get();
  if (shape == nullptr) return QZ_DB_SQL_NO_DATA;
  std::unique_ptr<CDRecordSet> merged;
  rc = MergeArchiveRows(shape, inst.get(), arch.get(), szSQLStmt, &merged);
  if (rc != 0) return rc;
  rc = SaveResult(merged.get(), kRSTypeXml, szRecordSetInfo, szColumnInfo, szResultFileName);
  if (Dbg()) xDBG(1, __FILE__, __LINE__, "execDBProcProcessVistrelSQL() END = %d\n", static_cast<int>(rc));
  return rc;
}

// Builds a new record set with the structure of shape and fills it from inst and arch, either of
// which may be null. *pMerged is set on success only. Errors are logged with the location in at,
// so that the log can point to the caller.
std::uint32_t MergeArchiveRows(CDRecordSet* shape, CDRecordSet* inst, CDRecordSet* arch, const std::string& sql,
                               std::unique_ptr<CDRecordSet>* pMerged, std::source_location at) {
  const std::size_t by = sql.find("order by");
  // "order by" is 8 characters long. In "select a from t order by a desc" it starts at 16, so the
  // text from 24, " a desc", becomes the sort order of the merged rows; without one, Merge gets
  // null.
  const std::string orderBy = by == std::string::npos ? "" : sql.substr(by + 8);
  char* structure = nullptr;
  std::uint32_t rc = shape->GetLocalStructure(&structure);
  if (rc != 0) {
    xERR(at.file_name(), static_cast<int>(at.line()), "prsInstance->GetLocalStructure() error(%d)\n",
         static_cast<int>(rc));
    return rc;
  }
  auto merged = std::make_unique<CDRecordSet>(structure);
  // The structure text belongs to this function and is no longer needed once the record set has
  // been constructed from it.
  VyFree(structure);
  rc = merged->Merge(inst, arch, orderBy.empty() ? nullptr : orderBy.c_str());
  if (rc != 0) {
    xERR(at.file_name(), static_cast<int>(at.line()), "rsMerged.Merge() error(%d)\n", static_cast<int>(rc));
    return rc;
  }
  *pMerged = std::move(merged);
  return 0;
}

// Works in two passes: the first tests the ids and fetches the entries of other servers, the
// second runs the local ones on shared sessions. The first error ends the call, and file names
// already filled in stay in their entries.
std::uint32_t DBProcMultiSQL(char* lpszSessionKey, const char* lpszUserID, const char* lpszClientIP,
                             const char* lpszMyServerID, std::vector<MULTISQL>* pEntries) {
  std::uint32_t rc = CheckSession(lpszSessionKey, lpszUserID, lpszClientIP, "DBProcMultiSQL");
  if (rc != 0) return rc;
  for (MULTISQL& e : *pEntries) {
    if (!IsClientRunnableQuery(e.ulSQLID)) {
      xERR(__FILE__, __LINE__, "Query [%lu] is not one a client may run = %d\n", static_cast<unsigned long>(e.ulSQLID),
           QZ_UNAUTHORIZED_ACCESS);
      return QZ_UNAUTHORIZED_ACCESS;
    }
    // Blanking this server's own id makes an empty id the one sign of a local entry, which both
    // the test below and the second pass rely on.
    if (lpszMyServerID != nullptr && std::strcmp(e.szInputServerID, lpszMyServerID) == 0) e.szInputServerID[0] = '\0';
    if (e.szInputServerID[0] != '\0') {
      ULONG kind = 0, affected = 0;
      rc = DBProcSvrByWireTransfer(lpszSessionKey, lpszUserID, lpszClientIP, e.szInputServerID, e.ulSQLID,
                                   TextOf(e.pszParam), false, e.ulRecordSetType, e.szRecordSetInfo,
                                   TextOf(e.pszColumnInfo), 0, &kind, &affected, e.szFileName);
      // Each entry must end with a result file, so a reply without one, such as a plain row count,
      // counts as an error.
      if (rc == 0 && e.szFileName[0] == '\0') rc = QZ_INVALID_VALUE;
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "DBProcSvrByWireTransfer() Error(%d)\n", static_cast<int>(rc));
        return rc;
      }
    }
  }
  char pipe[QZ_ARCHIVE_PIPE_NAME_SIZE] = "";
  rc = GetArchivePipeName(pipe);
  if (rc != 0) return rc;
  CDSessionScope db;
  CDSessionScope archive;
  // The archive session is opened at the first entry that needs it; a request without archive
  // entries does not open one.
  bool archiveOpen = false;
  rc = db.Open();
  if (rc != 0) return rc;
  for (MULTISQL& e : *pEntries) {
    if (e.szInputServerID[0] != '\0') continue;  // fetched from its server above
    if (e.bIsArchive == 1 && !archiveOpen) {
      // One archive session serves every archive entry of the request.
      rc = archive.Open(pipe[0] != '\0' ? pipe : nullptr);
      if (rc != 0) return rc;
      archiveOpen = true;
    }
    char* stmt = nullptr;
    ULONG stmtLen = 0;
    // The length given in the entry is used, not strlen; a null parameter counts as length 0
    // whatever the entry says.
    ULONG paramLen = e.pszParam != nullptr ? e.ulParamLen : 0;
    // One byte more than the length leaves room for the terminator and gives a valid block for an
    // empty parameter too.
    char* param = static_cast<char*>(VyMalloc(paramLen + 1));
    if (param == nullptr) return QZ_INSUFFICIENT_MEMORY;
    if (paramLen > 0) std::memcpy(param, e.pszParam, paramLen);
    param[paramLen] = '\0';
    rc = GenerateSQL(db.get(), lpszUserID, e.bIsArchive, e.ulSQLID, &param, &paramLen, &stmt, &stmtLen);
    // Ownership is taken after GenerateSQL, which may have replaced the parameter block, and
    // before rc is tested. The blocks are freed at the end of each round of the loop.
    std::unique_ptr<char, void (*)(char*)> holdStmt(stmt, [](char* p) { VyFree(p); });
    std::unique_ptr<char, void (*)(char*)> holdParam(param, [](char* p) { VyFree(p); });
    if (rc != 0) return rc;
    CDConnection* run = e.bIsArchive == 1 ? archive.get() : db.get();
    CDRecordSet* raw = nullptr;
    ULONG n = 0;
    rc = run->ExecuteEx(stmt, stmtLen, param, paramLen, &n, &raw, true, false);
    std::unique_ptr<CDRecordSet> rs(raw);
    if (rc != 0) return rc;
    if (!rs) return QZ_INVALID_VALUE;
    if (IsArrayItemQuery(e.ulSQLID)) FillRlvntDataSeqForArrayItem(rs.get());
    // Any type other than XML is saved raw, so that SaveResult cannot succeed without writing a
    // file.
    rc = SaveResult(rs.get(), e.ulRecordSetType == kRSTypeXml ? kRSTypeXml : kRSTypeRaw, e.szRecordSetInfo,
                    TextOf(e.pszColumnInfo), e.szFileName);
    if (rc != 0) return rc;
  }
  return 0;
}

namespace {

// Columns set to the owning server's id in forwarded results.
std::vector<const char*> ServerColumnsOf(ULONG id) {
  // For 1006, for example, both svrid and fldrsvrid are overwritten. An id without a case gives an
  // empty list, which lets DBProcSvrByWireTransfer hand over a raw result without opening it.
  switch (id) {
    case 1015: case 1020: case 1022: case 1023: case 1027: case 1033: case 1041: case 1048: case 1056: case 1067:
      return {"svrid"};
    case 1006: case 1053:
      return {"svrid", "fldrsvrid"};
    case 1008:
      return {"svrid", "defsvrid"};
    case 1038: case 1523:
      return {"svrid", "appsvrid"};
    case 50086:
      return {"svrid", "actdefsvrid", "presvrid"};
    case 50088: case 50119:
      return {"svrid", "actdefsvrid", "presvrid", "subsvrid"};
    default:
      return {};
  }
}

// Writes the id as exactly ten characters, blank-padded or cut, over what stands at that position.
// "S1" at 0 in "AB" gives "S1" and eight blanks; at 13 in a shorter text, the text first grows to
// 23 characters. Later text does not move.
void PutTenChars(std::string* text, std::size_t at, const char* id) {
  std::string ten = std::string(id).substr(0, 10);
  ten.resize(10, ' ');
  if (text->size() < at + 10) text->resize(at + 10, ' ');
  text->replace(at, 10, ten);
}

}  // namespace

// Puts this server's id into the fixed places of a forwarded parameter text; ids without a case
// pass unchanged. pszMyServerID must not be null, since a std::string is made from it.
// *pbReservedWord is only ever set to true here, so the caller must initialise it.
std::uint32_t RewriteForwardedParam(ULONG ulSQLID, const char* pszMyServerID, std::string* pParam,
                                    bool* pbReservedWord) {
  switch (ulSQLID) {
    case 1006: case 1008: case 1020: case 1022: case 1023: case 1027: case 1033: case 1038: case 1041: case 1053:
    case 1067: case 1105: case 1523: case 50086: case 50088:
      PutTenChars(pParam, 0, pszMyServerID);
      return 0;
    case 50119:
      PutTenChars(pParam, 0, pszMyServerID);
      *pbReservedWord = true;
      return 0;
    case 1048: {
      // The id goes to the start and behind the second separator. With a first field of ten
      // characters and a middle one of a single character, the separators are at 10 and 12 and the
      // second id fills 13 to 22. Fewer than two separators is an error, found before anything is
      // changed.
      const std::size_t first = pParam->find('\v');
      const std::size_t second = first == std::string::npos ? first : pParam->find('\v', first + 1);
      if (second == std::string::npos) {
        xERR(__FILE__, __LINE__, "QueryID-[QUERYID_GET_AUDIT]-[%s]. QZ_INVALID_VALUE error(%d)\n", pParam->c_str(),
             QZ_INVALID_VALUE);
        return QZ_INVALID_VALUE;
      }
      PutTenChars(pParam, second + 1, pszMyServerID);
      PutTenChars(pParam, 0, pszMyServerID);
      return 0;
    }
    default:
      return 0;
  }
}

// Has another server run a query: the request is written to a dump file, sent, and the answer file
// read back. Column info is not used. The session is checked here as well, because
// DBProcSvrGeneral forwards before any check of its own.
std::uint32_t DBProcSvrByWireTransfer(char* lpszSessionKey, const char* lpszUserID, const char* lpszClientIP,
                                      const char* szRemoteServerID, ULONG ulSQLID, const char* lpszParam,
                                      bool bCheckReservedWord, ULONG ulRecordSetType, const char* lpszRecordSetInfo,
                                      const char* /*lpszColumnInfo*/, ULONG ulIsArchive, ULONG* lpulCommandType,
                                      ULONG* lpulRecordsAffected, char* lpszFileName) {
  lpszFileName[0] = '\0';
  std::uint32_t rc = CheckSession(lpszSessionKey, lpszUserID, lpszClientIP, "DBProcSvrByWireTransfer");
  if (rc != 0) return rc;
  SERVERINFO me {}, owner {};
  rc = GetMyServerInfo(&me);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "GetMyServerInfo() err. (%d)\n", static_cast<int>(rc));
    return rc;
  }
  rc = GetServerInfoByID(szRemoteServerID, &owner);
  // Only the ids of the two records are used further on, so the passwords are overwritten right
  // away, before the result of the lookup is tested.
  std::memset(owner.szPassword, 0, sizeof owner.szPassword);
  std::memset(me.szPassword, 0, sizeof me.szPassword);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "GetServerInfoByID([%s]) err. (%d)\n", szRemoteServerID, static_cast<int>(rc));
    return rc;
  }
  std::string param = lpszParam != nullptr ? lpszParam : "";
  // Query 1056 gets the id of the sending server, and RewriteForwardedParam has no case for it, so
  // that value is kept there.
  if (ulSQLID == 1056) PutTenChars(&param, 0, me.szUniqueServerID);
  CDUMPFILE dump(1);
  rc = dump.Open();
  // The fields carry no names, so their order is the format: id, parameters, reserved word flag,
  // result type, record set info, archive flag. A change here needs the same change in the code
  // that reads them. After a failed step the remaining ones are skipped.
  if (rc == 0) rc = dump.WriteULONG(ulSQLID);
  if (rc == 0) rc = dump.WriteLPSBYTE(param.c_str());
  if (rc == 0) rc = dump.WriteULONG(bCheckReservedWord ? 1 : 0);
  // Raw rows are requested whatever the caller wants, because server columns may have to be
  // changed first; XML is produced at the end from the changed rows.
  if (rc == 0) rc = dump.WriteULONG(kRSTypeRaw);
  if (rc == 0) rc = dump.WriteLPSBYTE(lpszRecordSetInfo != nullptr ? lpszRecordSetInfo : "");
  if (rc == 0) rc = dump.WriteULONG(ulIsArchive);
  if (rc == 0) rc = dump.Close();
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDUMPFILE::Close() err. (%d)\n", static_cast<int>(rc));
    return rc;
  }
  char answer[QZ_TEMP_NAME_SIZE] = "";
  rc = SendDumpFileToServer(szRemoteServerID, DBPR_FORWARDED_COMMAND, dump.GetDumpFileName(), answer);
  // Removes a received temporary file on each way out. It keeps a pointer to the name buffer, so
  // the buffer must outlive it, and emptying the name there calls the removal off.
  struct Unlink {
    char* p;
    ~Unlink() {
      if (p[0] != '\0') ::unlink(p);
    }
  } dropAnswer{answer};
  if (rc != 0) return rc;
  CDUMPFILE reply(1);
  ULONG kind = 0;
  rc = reply.Open(answer);
  if (rc == 0) rc = reply.ReadULONG(&kind);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDUMPFILE::ReadULONG() err. (%d)\n", static_cast<int>(rc));
    return rc;
  }
  // The reply starts with its kind. For any kind but a record set a row count follows and the file
  // name stays empty; for a record set the file itself follows.
  if (kind != kCmdKindRecordSet) {
    *lpulCommandType = kind;
    return reply.ReadULONG(lpulRecordsAffected);
  }
  char received[QZ_TEMP_NAME_SIZE + 1] = "";
  rc = reply.ReadFile(received);
  // Set up before rc is tested, so that a file whose transfer broke off is removed too.
  struct Unlink dropReceived{received};
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDUMPFILE::ReadFile() err. (%d)\n", static_cast<int>(rc));
    return rc;
  }
  *lpulCommandType = kCmdKindRecordSet;
  const std::vector<const char*> columns = ServerColumnsOf(ulSQLID);
  // With no columns to change and no XML wanted, the received file already is the result and
  // changes owner without being read.
  if (columns.empty() && ulRecordSetType != kRSTypeXml) {
    std::memcpy(lpszFileName, received, QZ_TEMP_NAME_SIZE - 1);
    lpszFileName[QZ_TEMP_NAME_SIZE - 1] = '\0';
    received[0] = '\0';  // handed to the caller
    return 0;
  }
  CDRecordSet rs;
  rc = rs.Open(received);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDRecordSet::Open() err. (%d)\n", static_cast<int>(rc));
    return rc;
  }
  *lpulRecordsAffected = rs.GetRecordCount();
  // The query ran on the owning server, so the columns listed for this id are set to that server's
  // id: svrid and defsvrid for 1008. A listed column that the result lacks is skipped.
  if (!columns.empty() && rs.GetRecordCount() > 0) {
    for (rc = rs.MoveFirst(); rc == 0 && !rs.GetEOF(); rc = rs.MoveNext()) {
      for (const char* c : columns) {
        CDField* f = rs.GetFields()->GetItem(c);
        if (f != nullptr) f->PutValue(owner.szServerID, 0);
      }
    }
    // Reaching the end of the rows may be reported as QZ_DB_END_OF_FILE, which is the normal way
    // out of the loop and not a failure.
    if (rc != 0 && rc != QZ_DB_END_OF_FILE) {
      xERR(__FILE__, __LINE__, "CDRecordSet::MoveNext() err. (%d)\n", static_cast<int>(rc));
      return rc;
    }
    rs.MoveFirst();
  }
  return ulRecordSetType == kRSTypeXml ? rs.SaveXML(lpszRecordSetInfo != nullptr ? lpszRecordSetInfo : "", lpszFileName, 0)
                                       : rs.Save(lpszFileName);
}
