/*
 * Serves the DB-procedure commands of a client connection. svDBProcThread finds the handler of the
 * command code in kCommands, runs it on the connection and closes the socket afterwards. A handler
 * reads its items through a Request in the fixed order of the message, lets the execution
 * functions do the work, and replies with an acknowledgement, a protocol string, the values and
 * then the files. Files received or produced for one command are listed in a TempFiles and removed
 * when the handler returns, so the reply must be sent before that. The command codes and the
 * allowed pipe names are built once per process and only read afterwards.
 */
#include "server/coreservice/dbproc_service.h"

#include <strings.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/net/netmng.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "server/coreservice/dbproc_exec.h"
#include "server/dbo/db_connection.h"
#include "server/login/loginshm.h"
#include "server/query/mf_query.h"
#include "server/query/pf_query.h"
#include "server/query/search_run.h"
#include "server/support/page_info.h"
#include "server/support/forward_dump_file.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_files.h"
#include "server/support/settings.h"

namespace {

bool Dbg() { return GetDebugFlag("_DEBUG_QZDBPR") != 0; }
// Log texts go through this so that "%s" never gets a null pointer, and an empty text stays
// visible in the log.
const char* Nil(const char* s) { return s != nullptr && s[0] != '\0' ? s : "NULL"; }

// A VyMalloc text owned here.
struct VyText {
  // Builders get the address of p and of len and store their text there; p stays null when a
  // builder sets nothing.
  char* p = nullptr;
  ULONG len = 0;
  VyText() = default;
  // A copy would free the same text twice, so copying is ruled out.
  VyText(const VyText&) = delete;
  VyText& operator=(const VyText&) = delete;
  ~VyText() { VyFree(p); }
  const char* c_str() const { return p != nullptr ? p : ""; }
};

// Files of one command, removed when it ends.
struct TempFiles {
  // Paths are copied in, so the buffer given to Add may change or go away afterwards.
  std::vector<std::string> paths;
  // The result of unlink is ignored: a listed file may not have been created, or may be gone
  // already.
  ~TempFiles() {
    for (const std::string& p : paths) {
      if (!p.empty()) ::unlink(p.c_str());
    }
  }
  // Empty names are dropped, so callers can add their name buffer without first asking whether a
  // file was made.
  void Add(const char* p) {
    if (p != nullptr && p[0] != '\0') paths.emplace_back(p);
  }
};

// The request of one command: the message, the session block and the
// items, each string item checked against its field's limit.
class Request {
 public:
  explicit Request(CNetMng& net) : net_(net) {}

  // Must come before the other readers: it takes in the message and then its first two items, the
  // key and the user. The char arrays are filled only when both were read, and stay empty
  // otherwise.
  std::uint32_t Receive() {
    std::uint32_t rc = net_.RealRecvData();
    if (rc == 0) rc = Str(&key_, kDBPRSessionKeyMax);
    if (rc == 0) rc = Str(&user_, kDBPRIdMax);
    if (rc == 0) {
      std::snprintf(szKey, sizeof szKey, "%s", key_.c_str());
      std::snprintf(szUser, sizeof szUser, "%s", user_.c_str());
    }
    return rc;
  }
  // A string item; ulMax 0: no fixed limit. Longer than the field: 1105.
  std::uint32_t Str(std::string* out, ULONG ulMax) {
    char* p = nullptr;
    std::uint32_t rc = net_.GetLPSBYTE(&p);
    // The text is owned before rc is tested, so it is freed on an error and also if the copy into
    // the string throws.
    std::unique_ptr<char, void (*)(void*)> hold(p, [](void* q) { VyFree(q); });
    if (rc != 0) return rc;
    out->assign(p != nullptr ? p : "");
    // A text of exactly ulMax characters is accepted. The excess is reported as an error rather
    // than cut, so a shortened value is not run by mistake.
    if (ulMax != 0 && out->size() > ulMax) {
      xERR(__FILE__, __LINE__, "A request item of %lu characters exceeds its field of %lu = %d\n",
           static_cast<unsigned long>(out->size()), static_cast<unsigned long>(ulMax), QZ_NET_DATA_TOO_LONG);
      return QZ_NET_DATA_TOO_LONG;
    }
    return 0;
  }
  // On a failure v normally holds 0 and not an old value, so callers must go by the returned code.
  std::uint32_t U32(ULONG* v) {
    std::uint32_t n = 0;
    std::uint32_t rc = net_.GetULONG(&n);
    *v = n;
    return rc;
  }
  // The session of the request's block (CheckLoginInfo), remembered so
  // that File knows it holds.
  std::uint32_t CheckSession(const char* szClientIP) {
    const std::uint32_t rc = CheckLoginInfo(szKey, szUser, szClientIP);
    // The flag follows the latest check, so a later check that fails takes the permission to
    // receive files away again.
    checked_ = rc == 0;
    return rc;
  }
  // A file after the message into a new "_qzdbpr" temporary file, of at
  // most ullMaxBytes (0: the server's MaxReceivedFileBytes), counted in
  // unpacked bytes. Callers check the session (and the right) first: a
  // refused request never has its file on the disk, and a file asked for
  // before CheckSession passed is refused (2520) unread.
  std::uint32_t File(bool bGzip, char* path, TempFiles* files, std::uint64_t ullMaxBytes = 0) {
    if (!checked_) {
      xERR(__FILE__, __LINE__, "A file before the session was checked = %d\n", QZ_UNAUTHORIZED_ACCESS);
      return QZ_UNAUTHORIZED_ACCESS;
    }
    // path must have room for a QZ_TEMP_NAME_SIZE name; callers pass arrays of that size.
    std::uint32_t rc = GetServerTempFileName("_qzdbpr", path);
    if (rc != 0) return rc;
    // The name is listed before the transfer, so a file that broke off half way is removed as
    // well.
    files->Add(path);
    // The caller must know how the client sent the file, since the two forms are read by different
    // calls and nothing here detects the form.
    return bGzip ? net_.GetFileUnCompress(path, ullMaxBytes) : net_.GetFileWithOption(path, ullMaxBytes);
  }

  // The key is kept in a writable array because the login check and the execution functions take
  // it as a plain char pointer.
  char szKey[kSessionKeySize] = "";
  char szUser[kSessionUserSize] = "";

 private:
  CNetMng& net_;
  std::string key_, user_;
  bool checked_ = false;
};

// Both pointers are borrowed for the length of one command. svDBProcThread turns null into an
// empty text, so handlers use them without a test.
struct Ctx {
  const char* serverID;
  const char* clientIP;
};

// Replies. Each command acknowledges once: a failure is the code with an
// empty protocol string (or the acknowledgement alone); once 0 went out a
// failure to send ends the connection.
void FailReply(CNetMng& net, std::uint32_t code, bool bAckOnly = false) {
  // The results of these sends are ignored: the command has already failed, its caller returns the
  // failure code, and the connection is closed next.
  net.SendAck(static_cast<int>(code));
  if (!bAckOnly) {
    net.SendLPSBYTE(nullptr);
    net.RealSendData();
  }
}

std::uint32_t SentAfterAck(std::uint32_t rc, const char* clientIP, ULONG code) {
  // The command itself has succeeded by now, so a broken reply is logged and 0 is still returned.
  // No second acknowledgement could be sent, because the client already has the 0.
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "Reply of %lu to [%s] broke off after acknowledgement 0 (%d)\n",
         static_cast<unsigned long>(code), Nil(clientIP), static_cast<int>(rc));
  }
  return 0;
}

// Acknowledgement 0: 0 when it went out.
std::uint32_t Ack0(CNetMng& net) {
  // Any other result of SendAck is turned into QZ_NET_NOTHING_WRITTEN, which makes the rest of the
  // reply be skipped.
  return net.SendAck(0) == 0 ? 0u : static_cast<std::uint32_t>(QZ_NET_NOTHING_WRITTEN);
}

// Ack 0, "UY"/"UN", the count and the file (request mode).
std::uint32_t ReplyQueryResult(CNetMng& net, ULONG ulRecordsAffected, const char* file, const Ctx& ctx, ULONG code) {
  const bool hasFile = file != nullptr && file[0] != '\0';
  std::uint32_t rc = Ack0(net);
  // The protocol string names what follows, one letter for each item: U is the number, Y the file,
  // N that no file comes.
  if (rc == 0) rc = net.SendLPSBYTE(hasFile ? "UY" : "UN");
  if (rc == 0) rc = net.SendULONG(ulRecordsAffected);
  if (rc == 0) rc = net.RealSendData();
  // The file goes out after RealSendData, since it follows the message and is not one of its
  // items.
  if (rc == 0 && hasFile) rc = net.SendFileWithOption(file);
  return SentAfterAck(rc, ctx.clientIP, code);
}

// ---- 60752 -----------------------------------------------------------------

std::uint32_t QZDBProcGetQueryResult(CNetMng& net, const Ctx& ctx) {
  Request req(net);
  std::string server, param, columns, rsInfo;
  ULONG id = 0, rsType = 0, archive = 0;
  // The items are read in the order of the message, and the first failure skips the rest. rc
  // therefore holds the first error, and moving one of these lines would shift the items after it.
  std::uint32_t rc = req.Receive();
  if (rc == 0) rc = req.Str(&server, kDBPRIdMax);
  if (rc == 0) rc = req.U32(&id);
  if (rc == 0) rc = req.Str(&param, kDBPRParamMax);
  if (rc == 0) rc = req.Str(&columns, kDBPRColumnInfoMax);
  if (rc == 0) rc = req.U32(&rsType);
  if (rc == 0) rc = req.Str(&rsInfo, kDBPRRecordSetInfoMax);
  if (rc == 0) rc = req.U32(&archive);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "QZDBProcGetQueryResult() from [%s] error(%d)\n", Nil(ctx.clientIP), static_cast<int>(rc));
    FailReply(net, rc);
    return rc;
  }
  ULONG kind = 0, affected = 0;
  char file[QZ_TEMP_NAME_SIZE] = "";
  TempFiles files;
  rc = DBProcSvrGeneral(server.c_str(), ctx.serverID, req.szKey, req.szUser, ctx.clientIP, id, param.c_str(), false,
                        rsType, rsInfo.c_str(), columns.c_str(), archive, &kind, &affected, file);
  // The file is listed before rc is tested, so one left behind by a failed query is removed too.
  files.Add(file);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "DBProcSvrGeneral() err. (%d)\n", static_cast<int>(rc));
    FailReply(net, rc);
    return rc;
  }
  // files is still alive during this call and removes the result only after it has been sent.
  return ReplyQueryResult(net, affected, file, ctx, DBPR_GET_QUERY_RESULT);
}

// ---- 60754 -----------------------------------------------------------------

// What a list builder chose for a filter.
struct BuiltQuery {
  // An id of 0 means that the builder found no query.
  ULONG id = 0;
  std::string param;
  std::string columns;
  std::string rsInfo;
  // Filled only by the builders for activities, comments, relevant data and attachments; for the
  // other kinds it stays empty and is passed on that way.
  char target[QZ_MF_ID_SIZE] = "";
  ULONG archive = 0;
  bool reservedWord = false;
};

// Logs a builder's failure under its name and gives the code back unchanged, so a call can be
// wrapped without touching the flow.
std::uint32_t Cut(const char* what, std::uint32_t rc) {
  if (rc != 0) xERR(__FILE__, __LINE__, "%s err. (%d)\n", what, static_cast<int>(rc));
  return rc;
}

// Growable texts of a builder into the result; a parameter text or column
// info longer than its field is refused, never cut. The COLUMNS of the
// filter become the column info of an XML result.
std::uint32_t TakeTexts(const VyText& param, const VyText& columns, BuiltQuery* q) {
  q->param = param.c_str();
  q->columns = columns.c_str();
  // The limits are tested on the builder's own texts, before the columns are converted. Afterwards
  // the length would be that of the converted text and no longer that of the field.
  if (q->param.size() > kDBPRParamMax || q->columns.size() > kDBPRColumnInfoMax) return QZ_NET_DATA_TOO_LONG;
  q->columns = ColumnsAsColumnInfo(q->columns);
  return 0;
}

// Picks the builder for the kind and collects what it chose in q. The caller has already put the
// client's record set info into q, and a kind overrides it only when it has a name of its own.
// Some builders write into the fixed buffers, others allocate texts that p and c own; the latter
// pass through TakeTexts for their limits.
std::uint32_t BuildListQuery(ULONG kind, const char* filter, const char* user, const char* myServer, BuiltQuery* q) {
  char params[QZ_MF_LIST_PARAM_SIZE] = "";
  char columns[QZ_MF_TEXT_SIZE] = "";
  char rsName[QZ_MF_RECORD_SIZE] = "";
  // These free the builders' texts at each return, after TakeTexts has copied them into q.
  VyText p, c;
  std::uint32_t rc = 0;
  switch (kind) {
    case FKIND_RESPGROUP:
      rc = Cut("CMFQuery::MakeResGroupsQuery()",
               CMFQuery::MakeResGroupsQuery(user, myServer, filter, &q->archive, params, sizeof params, columns, &q->id));
      if (rc != 0) return rc;
      // This kind answers a missing query with its own code; for the other kinds the caller
      // notices the id of 0.
      if (q->id == 0) {
        xERR(__FILE__, __LINE__, "%d = %s\n", QZ_NOT_DEFINED_QUERY, "QZ_NOT_DEFINED_QUERY");
        return QZ_NOT_DEFINED_QUERY;
      }
      // For queries 1055 and 2000 the client's record set info is kept, and for the rest the fixed
      // name replaces it.
      if (q->id != 1055 && q->id != 2000) q->rsInfo = "QZResponseGroupDefs";
      q->param = params;
      return 0;
    case FKIND_FOLDER_MEMBER:
      rc = Cut("CMFQuery::MakeFolderMemberQuery()",
               CMFQuery::MakeFolderMemberQuery(filter, params, sizeof params, &q->id));
      q->param = params;
      q->archive = 0;
      return rc;
    case FKIND_DEPENDENCY:
      rc = Cut("CMFQuery::MakeGetDependencyListQuery()",
               CMFQuery::MakeGetDependencyListQuery(myServer, filter, &q->id, params, sizeof params));
      q->param = params;
      q->reservedWord = true;
      return rc;
    case FKIND_CHECKOUT_LIST:
      rc = Cut("CMFQuery::MakeGetCheckoutList()",
               CMFQuery::MakeGetCheckoutList(myServer, filter, &q->id, params, sizeof params, &q->reservedWord));
      q->param = params;
      return rc;
    case FKIND_MANAGER_MEMBER:
      rc = Cut("CMFQuery::MakeGetManagerMember()",
               CMFQuery::MakeGetManagerMember(filter, &q->id, params, sizeof params, rsName));
      q->param = params;
      // An empty name leaves the client's record set info in place.
      if (rsName[0] != '\0') q->rsInfo = rsName;
      return rc;
    case FKIND_GLOBAL_VARIABLE_HISTORY:
      rc = Cut("CMFQuery::MakeGlobalVariableHistoryQuery()",
               CMFQuery::MakeGlobalVariableHistoryQuery(filter, &q->id, &p.p, &p.len, &c.p, &c.len));
      // TakeTexts runs only after a builder that succeeded, so texts of a failed one are just
      // freed.
      return rc != 0 ? rc : TakeTexts(p, c, q);
    case FKIND_DEFINITION_VARIABLE_VALUE:
      rc = Cut("CMFQuery::MakeDefinitionVariableValueQuery()",
               CMFQuery::MakeDefinitionVariableValueQuery(filter, &q->id, &p.p, &p.len, &c.p, &c.len));
      return rc != 0 ? rc : TakeTexts(p, c, q);
    case FKIND_LDAP_AUDITINFO:
      rc = Cut("CMFQuery::MakeGetLDAPAuditQuery()",
               CMFQuery::MakeGetLDAPAuditQuery(myServer, filter, &p.p, &p.len, &c.p, &c.len, &q->id));
      return rc != 0 ? rc : TakeTexts(p, c, q);
    case FKIND_PARTICIPANT:
      rc = Cut("CMFQuery::MakeGetParticipantsQuery()",
               CMFQuery::MakeGetParticipantsQuery(myServer, filter, &q->archive, &q->id, &p.p, &p.len, &c.p, &c.len,
                                                  rsName));
      // Set without looking at rc, which does no harm because the caller does not run q after a
      // failure.
      q->reservedWord = true;
      if (rsName[0] != '\0') q->rsInfo = rsName;
      return rc != 0 ? rc : TakeTexts(p, c, q);
    case FKIND_ACTIVITY:
      rc = Cut("CMFQuery::MakeGetActivityQuery()",
               CMFQuery::MakeGetActivityQuery(filter, q->target, &q->archive, &q->id, &p.p, &p.len, &c.p, &c.len,
                                              rsName));
      if (rsName[0] != '\0') q->rsInfo = rsName;
      return rc != 0 ? rc : TakeTexts(p, c, q);
    case FKIND_COMMENT:
      rc = Cut("CMFQuery::MakeGetCommentQuery()",
               CMFQuery::MakeGetCommentQuery(filter, q->target, &q->archive, &q->id, &p.p, &p.len, &c.p, &c.len));
      q->reservedWord = true;
      return rc != 0 ? rc : TakeTexts(p, c, q);
    case FKIND_RELEVANTDATA:
      rc = Cut("CMFQuery::MakeGetRelevantDataQuery()",
               CMFQuery::MakeGetRelevantDataQuery(filter, q->target, &q->archive, &q->id, &p.p, &p.len, &c.p, &c.len,
                                                  rsName));
      if (rsName[0] != '\0') q->rsInfo = rsName;
      return rc != 0 ? rc : TakeTexts(p, c, q);
    case FKIND_ATTACHMENT:
      rc = Cut("CMFQuery::MakeGetAttachmentQuery()",
               CMFQuery::MakeGetAttachmentQuery(filter, q->target, &q->archive, &q->id, &p.p, &p.len, &c.p, &c.len));
      return rc != 0 ? rc : TakeTexts(p, c, q);
    case FKIND_VISTRELLIST:
      rc = Cut("CMFQuery::MakeGetVistrelListQuery()",
               CMFQuery::MakeGetVistrelListQuery(myServer, filter, &p.p, &p.len, &c.p, &c.len, &q->id, &q->archive,
                                                 rsName));
      q->reservedWord = true;
      if (rsName[0] != '\0') q->rsInfo = rsName;
      return rc != 0 ? rc : TakeTexts(p, c, q);
    case FKIND_APP_DEFINITION:
      rc = Cut("CMFQuery::MakeAppDefinitionQuery()",
               CMFQuery::MakeAppDefinitionQuery(myServer, filter, &q->archive, &q->id, &p.p, &p.len, &c.p, &c.len));
      return rc != 0 ? rc : TakeTexts(p, c, q);
    case FKIND_REPORT:
      rc = Cut("CMFQuery::MakeGetReportQuery()",
               CMFQuery::MakeGetReportQuery(myServer, filter, &p.p, &p.len, &q->id, &q->archive));
      // This builder takes no column arguments, so c is still null here and counts as an empty
      // text.
      return rc != 0 ? rc : TakeTexts(p, c, q);
    default:
      // No query: the execution answers 1225 (query id 0, no statement).
      q->id = 0;
      return 0;
  }
}

// Runs a query that the server picks from a kind and a filter. Process searches and the list kinds
// have execution functions of their own; the other kinds go through BuildListQuery and then
// DBProcSvrGeneral. The three routes fill the same kind, count and file variables, so there is one
// reply for them.
std::uint32_t QZDBProcGetQueryResultByFilter(CNetMng& net, const Ctx& ctx) {
  Request req(net);
  std::string filter, rsInfo;
  ULONG kind = 0, rsType = 0;
  std::uint32_t rc = req.Receive();
  if (rc == 0) rc = req.U32(&kind);
  // The filter has no fixed limit, as its size depends on the conditions the client puts in.
  if (rc == 0) rc = req.Str(&filter, 0);
  if (rc == 0) rc = req.U32(&rsType);
  if (rc == 0) rc = req.Str(&rsInfo, kDBPRRecordSetInfoMax);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "QZDBProcGetQueryResultByFilter() from [%s] error(%d)\n", Nil(ctx.clientIP),
         static_cast<int>(rc));
    FailReply(net, rc);
    return rc;
  }
  ULONG cmdKind = 0, affected = 0;
  char file[QZ_TEMP_NAME_SIZE] = "";
  TempFiles files;
  // An empty filter is refused before a route is chosen, so no builder has to deal with one.
  if (filter.empty()) {
    rc = QZ_ERROR_INVALID_FILTERXML;
    xERR(__FILE__, __LINE__, "QZDBProcGetQueryResultByFilter() err. (%d)\n", static_cast<int>(rc));
  } else if (kind == FKIND_PROCESS) {
    rc = DBProcProcessSearch(req.szKey, req.szUser, ctx.clientIP, filter.c_str(), rsType, rsInfo.c_str(), &cmdKind,
                             &affected, file);
  } else if (IsDBProcListKind(kind)) {
    rc = DBProcListQuery(req.szKey, req.szUser, ctx.clientIP, ctx.serverID, kind, filter.c_str(), rsType,
                         rsInfo.c_str(), &cmdKind, &affected, file);
  } else {
    // The session is checked before a builder reads anything of the member.
    rc = req.CheckSession(ctx.clientIP);
    BuiltQuery q;
    // The client's record set info is the default that a builder may override, so it has to be set
    // before BuildListQuery.
    q.rsInfo = rsInfo;
    if (rc == 0) rc = BuildListQuery(kind, filter.c_str(), req.szUser, ctx.serverID, &q);
    // A builder can succeed without naming a query; it is stopped here instead of being run with
    // id 0.
    if (rc == 0 && q.id == 0) {
      xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INVALID_VALUE, "QZ_INVALID_VALUE");
      rc = QZ_INVALID_VALUE;
    }
    if (rc == 0) {
      rc = DBProcSvrGeneral(q.target, ctx.serverID, req.szKey, req.szUser, ctx.clientIP, q.id, q.param.c_str(),
                            q.reservedWord, rsType, q.rsInfo.c_str(), q.columns.c_str(), q.archive, &cmdKind,
                            &affected, file);
      if (rc != 0) {
        xERR(__FILE__, __LINE__,
             "DBProcSvrGeneral() kind(%lu) server[%s] query(%lu) archive(%lu) type(%lu) info[%s] err. (%d)\n",
             static_cast<unsigned long>(kind), q.target, static_cast<unsigned long>(q.id),
             static_cast<unsigned long>(q.archive), static_cast<unsigned long>(rsType), q.rsInfo.c_str(),
             static_cast<int>(rc));
      }
    }
  }
  // Reached from each route. Where nothing was run the name is still empty and Add ignores it.
  files.Add(file);
  if (rc != 0) {
    FailReply(net, rc);
    return rc;
  }
  return ReplyQueryResult(net, affected, file, ctx, DBPR_GET_QUERY_RESULT_BY_FILTER);
}

// ---- 60712, 60714 ----------------------------------------------------------

// Frees the owned texts of a page request.
struct PageInfoHolder {
  // The three texts must be null or come from VyMalloc. The statement may also be filled in later
  // by the paging functions, and it is freed here as well.
  PAGINATIONINFO info;
  PageInfoHolder() = default;
  PageInfoHolder(const PageInfoHolder&) = delete;
  PageInfoHolder& operator=(const PageInfoHolder&) = delete;
  ~PageInfoHolder() {
    VyFree(info.pszParam);
    VyFree(info.pszSqlStmt);
    VyFree(info.pszColumnInfo);
  }
};

// Copies the text with its terminating zero, so an empty string still gives a block of one byte. A
// null result therefore means that memory ran out, and callers test for it.
char* VyCopy(const std::string& s) {
  char* p = static_cast<char*>(VyMalloc(static_cast<ULONG>(s.size() + 1)));
  if (p != nullptr) std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

// Prepares a paged query, or just its count. Process searches and list kinds bring a finished
// statement; the remaining kinds bring only a query id, from which DBProcSvrSetPagination
// generates the text. The reply carries the handle that 60714 requests use for the later pages.
std::uint32_t QZDBProcSvrSetPaginationByFilter(CNetMng& net, const Ctx& ctx) {
  Request req(net);
  std::string filter, rsInfo;
  ULONG countOnly = 0, kind = 0, pageSize = 0, timeout = 0, rsType = 0;
  std::uint32_t rc = req.Receive();
  if (rc == 0) rc = req.U32(&countOnly);
  if (rc == 0) rc = req.U32(&kind);
  if (rc == 0) rc = req.Str(&filter, 0);
  // countOnly is read first because it decides what the message holds: a count request ends after
  // the filter, and the page size, time-out, type and info keep their zero or empty defaults.
  if (rc == 0 && countOnly == 0) {
    rc = req.U32(&pageSize);
    if (rc == 0) rc = req.U32(&timeout);
    if (rc == 0) rc = req.U32(&rsType);
    if (rc == 0) rc = req.Str(&rsInfo, kDBPRRecordSetInfoMax);
  }
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "QZDBProcSvrSetPagination from [%s] error(%d)\n", Nil(ctx.clientIP), static_cast<int>(rc));
    // While the request is being read or prepared, a failure is the acknowledgement alone. After
    // the execution has been called, the empty protocol string follows it.
    FailReply(net, rc, true);
    return rc;
  }
  PageInfoHolder h;
  PAGINATIONINFO& info = h.info;
  info.ulPageSize = pageSize;
  info.ulTimeout = timeout;
  info.ulRecordSetType = rsType;
  std::snprintf(info.szRecordSetInfo, sizeof info.szRecordSetInfo, "%s", rsInfo.c_str());
  // These are the values for a route that sets nothing: row count checked, no reserved-word check,
  // no client SQL.
  bool checkRowCount = true, reservedWord = false, clientSQL = false;
  std::string scope;
  ULONG maxRows = 0, archive = 0;
  // Only the process search can change this, so the other kinds do not reach the merge of both
  // databases.
  char location = 'I';
  // The session comes first: builders read the member's rights.
  rc = req.CheckSession(ctx.clientIP);
  if (rc == 0 && kind == FKIND_PROCESS) {
    CPFQuery query(req.szUser);
    rc = query.Parse(filter.c_str());
    if (rc != 0) xERR(__FILE__, __LINE__, "cPFQuery.Parse() error(%d)\n", static_cast<int>(rc));
    QZSearchStatement st;
    if (rc == 0) {
      // This connection serves only to build the statement. It is closed at the end of the block,
      // and the paging opens its own.
      CDConnection conn;
      rc = conn.OpenSession(nullptr);
      if (rc == 0) rc = MakeSearchStatement(&conn, req.szUser, query, &st);
    }
    if (rc == 0) {
      // A negative id becomes 0, which keeps the cast from turning it into a huge number.
      info.ulSQLID = query.GetQueryID() > 0 ? static_cast<ULONG>(query.GetQueryID()) : 0;
      // With the statement filled in, the generation step of the paging sees it and leaves it
      // alone.
      info.pszSqlStmt = VyCopy(st.sql);
      info.ulSqlStmtLen = static_cast<ULONG>(st.sql.size());
      info.pszParam = VyCopy(st.params);
      info.ulParamLen = static_cast<ULONG>(st.params.size());
      // Whichever copy succeeded is still owned by h and is freed on the way out.
      if (info.pszSqlStmt == nullptr || info.pszParam == nullptr) rc = QZ_INSUFFICIENT_MEMORY;
      // A portal monitor list: the filter's COLUMNS describe the columns
      // of its XML pages.
      const std::string monitorColumns =
          query.IsVistrelMonitor() && query.GetColumnsQuery() != nullptr
              ? ColumnsAsColumnInfo(query.GetColumnsQuery())
              : std::string();
      // Column info is attached only for XML pages and only when there is some; otherwise the
      // pointer is left untouched.
      if (rc == 0 && !monitorColumns.empty() && rsType == kRSTypeXml) {
        info.pszColumnInfo = VyCopy(monitorColumns);
        info.ulColumnInfoLen = static_cast<ULONG>(monitorColumns.size());
        info.bAttributeVer = 1;
        if (info.pszColumnInfo == nullptr) rc = QZ_INSUFFICIENT_MEMORY;
      }
      clientSQL = st.bClientSQL;
      scope = st.scope;
      // A statement without a query id has the reserved-word check switched on whatever the
      // builder said.
      reservedWord = st.bReservedWord || info.ulSQLID == 0;
      checkRowCount = st.bCheckRowCount;
      // A limit of zero or less is passed on as 0; a negative value would otherwise become a very
      // large one in the cast.
      maxRows = st.lMaxRowCount > 0 ? static_cast<ULONG>(st.lMaxRowCount) : 0;
      archive = st.bArchive ? 1 : 0;
      // Anything but 'A' or 'B' is treated as 'I', so the paging gets one of three known letters.
      location = st.fLocation == 'A' || st.fLocation == 'B' ? st.fLocation : 'I';
      if (Dbg()) {
        xDBG(1, __FILE__, __LINE__, "SQLID = [%lu]\n", static_cast<unsigned long>(info.ulSQLID));
        xDBG(1, __FILE__, __LINE__, "IsArchive : %d\n", static_cast<int>(archive));
        xDBG(1, __FILE__, __LINE__, "IsVistrelMonitor : %d\n", query.IsVistrelMonitor() ? 1 : 0);
        xDBG(1, __FILE__, __LINE__, "bCheckReservedWord : %d\n", reservedWord ? 1 : 0);
        xDBG(1, __FILE__, __LINE__, "bCheckRowCount : %d\n", checkRowCount ? 1 : 0);
        xDBG(1, __FILE__, __LINE__, "lMaxRowCount : %d\n", static_cast<int>(maxRows));
      }
    }
  } else if (rc == 0 && IsDBProcListKind(kind)) {
    // Definition and global-variable lists: the statement of the list run
    // path, the builder's text pasted and the client's values bound.
    QZSearchStatement st;
    std::string column;
    ULONG id = 0;
    rc = MakeDBProcListStatement(req.szUser, ctx.serverID, kind, filter.c_str(), &st, &id, &column);
    if (rc == 0) {
      info.ulSQLID = id;
      info.pszSqlStmt = VyCopy(st.sql);
      info.ulSqlStmtLen = static_cast<ULONG>(st.sql.size());
      info.pszParam = VyCopy(st.params);
      info.ulParamLen = static_cast<ULONG>(st.params.size());
      if (info.pszSqlStmt == nullptr || info.pszParam == nullptr) rc = QZ_INSUFFICIENT_MEMORY;
      if (rc == 0 && !column.empty() && rsType == kRSTypeXml) {
        info.pszColumnInfo = VyCopy(column);
        info.ulColumnInfoLen = static_cast<ULONG>(column.size());
        info.bAttributeVer = 1;
        if (info.pszColumnInfo == nullptr) rc = QZ_INSUFFICIENT_MEMORY;
      }
      // The flag and the scope belong together: when client SQL is set, the paging starts its
      // search transaction with this scope.
      clientSQL = st.bClientSQL;
      scope = st.scope;
      reservedWord = st.bReservedWord;
      checkRowCount = st.bCheckRowCount;
      maxRows = st.lMaxRowCount > 0 ? static_cast<ULONG>(st.lMaxRowCount) : 0;
      archive = st.bArchive ? 1 : 0;
    }
  } else if (rc == 0) {
    char params[QZ_MF_PAGE_PARAM_SIZE] = "";
    char columns[QZ_MF_TEXT_SIZE] = "";
    char rsName[QZ_MF_RECORD_SIZE] = "";
    VyText p, c;
    std::string param, column;
    ULONG id = 0, unusedArchive = 0;
    // Only these three kinds have a builder here. Another kind leaves id at 0 and is refused after
    // the switch.
    switch (kind) {
      case FKIND_USERS:
        rc = CMFQuery::MakeGetUsersQuery(filter.c_str(), &id, columns, params, sizeof params);
        if (rc != 0) xERR(__FILE__, __LINE__, "CMFQuery::MakeGetUsersQuery() err. (%d)\n", static_cast<int>(rc));
        param = params;
        column = ColumnsAsColumnInfo(columns);
        // The user list is the one kind here that turns the row-count check off.
        checkRowCount = false;
        break;
      case FKIND_GLOBAL_VARIABLE_HISTORY:
        rc = CMFQuery::MakeGlobalVariableHistoryQuery(filter.c_str(), &id, &p.p, &p.len, &c.p, &c.len);
        if (rc != 0)
          xERR(__FILE__, __LINE__, "CMFQuery::MakeGlobalVariableHistoryQuery() error(%d)\n", static_cast<int>(rc));
        param = p.c_str();
        column = ColumnsAsColumnInfo(c.c_str());
        break;
      case FKIND_PARTICIPANT:
        rc = CMFQuery::MakeGetParticipantsQuery("", filter.c_str(), &unusedArchive, &id, &p.p, &p.len, &c.p, &c.len,
                                                rsName);
        if (rc != 0) xERR(__FILE__, __LINE__, "CMFQuery::MakeGetParticipantsQuery() err. (%d)\n", static_cast<int>(rc));
        param = p.c_str();
        column = ColumnsAsColumnInfo(c.c_str());
        break;
      default:
        // No builder for the kind: no query (1240 from the generation).
        break;
    }
    if (rc == 0 && id == 0) {
      xERR(__FILE__, __LINE__, "%d = %s\n", QZ_NOT_DEFINED_QUERY, "QZ_NOT_DEFINED_QUERY");
      rc = QZ_NOT_DEFINED_QUERY;
    }
    // The id comes from a builder that worked on the client's filter, so it must still be one that
    // clients may run.
    if (rc == 0 && !IsClientRunnableQuery(id)) rc = QZ_UNAUTHORIZED_ACCESS;
    if (rc == 0) {
      // pszSqlStmt is left unset on this route, which is what makes the paging generate the text
      // from the id.
      info.ulSQLID = id;
      info.pszParam = VyCopy(param);
      info.ulParamLen = static_cast<ULONG>(param.size());
      if (info.pszParam == nullptr) rc = QZ_INSUFFICIENT_MEMORY;
      if (!column.empty() && rsType == kRSTypeXml) {
        info.pszColumnInfo = VyCopy(column);
        info.ulColumnInfoLen = static_cast<ULONG>(column.size());
        info.bAttributeVer = 1;
        if (info.pszColumnInfo == nullptr) rc = QZ_INSUFFICIENT_MEMORY;
      }
    }
  }
  if (rc != 0) {
    FailReply(net, rc, true);
    return rc;
  }
  ULONG total = 0;
  // The session is checked once more inside this call, which then fills info with the handle, the
  // counts and the page file, or total in count mode.
  rc = DBProcSvrSetPagination(req.szKey, req.szUser, ctx.clientIP, countOnly, maxRows, checkRowCount, reservedWord,
                              clientSQL, archive, location, &info, &total, scope);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "execDBProcSvrSetPagination() Error(%d)\n", static_cast<int>(rc));
    FailReply(net, rc);
    return rc;
  }
  if (Dbg()) {
    xDBG(1, __FILE__, __LINE__, "TmpFile = %s\n", info.szTmpFile);
    xDBG(1, __FILE__, __LINE__, "CurrentPageCnt = %lu\n", static_cast<unsigned long>(info.ulCurrentPageCnt));
    xDBG(1, __FILE__, __LINE__, "TotalPageCnt = %lu\n", static_cast<unsigned long>(info.ulTotalPageCnt));
    xDBG(1, __FILE__, __LINE__, "ulTotalRecordCnt = %lu\n", static_cast<unsigned long>(total));
  }
  rc = Ack0(net);
  if (countOnly != 0) {
    if (rc == 0) rc = net.SendLPSBYTE("U");
    if (rc == 0) rc = net.SendULONG(total);
    if (rc == 0) rc = net.RealSendData();
  } else {
    // The letters match the sends below: S is the handle, the three U are the current pages, the
    // total pages and the records on this page, and Y is the file.
    if (rc == 0) rc = net.SendLPSBYTE("SUUUY");
    if (rc == 0) rc = net.SendLPSBYTE(info.szTmpFile);
    if (rc == 0) rc = net.SendULONG(info.ulCurrentPageCnt);
    if (rc == 0) rc = net.SendULONG(info.ulTotalPageCnt);
    if (rc == 0) rc = net.SendULONG(info.ulCurrentPageRecordCnt);
    if (rc == 0) rc = net.RealSendData();
    // The page file is not listed for removal, because later page requests look up the files of
    // the set by its handle.
    if (rc == 0) rc = net.SendFileWithOption(info.szRSFile);
  }
  return SentAfterAck(rc, ctx.clientIP, DBPR_SQL_SETPAGINATION_BY_FILTER);
}

// Hands out one page of a set made earlier. The waiting for a page still being written, and the
// check that the set belongs to this session, happen in DBProcSvrGetPagination; this handler moves
// the values in and out.
std::uint32_t QZDBProcGetPagination(CNetMng& net, const Ctx& ctx) {
  Request req(net);
  std::string handle;
  ULONG page = 0, timeout = 0, archive = 0;
  std::uint32_t rc = req.Receive();
  if (rc == 0) rc = req.Str(&handle, kDBPRPageHandleMax);
  if (rc == 0) rc = req.U32(&page);
  if (rc == 0) rc = req.U32(&timeout);
  if (rc == 0) rc = req.U32(&archive);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "QZDBProcGetPagination from [%s] error(%d)\n", Nil(ctx.clientIP), static_cast<int>(rc));
    FailReply(net, rc, true);
    return rc;
  }
  if (archive == 1) {
    char pipe[QZ_ARCHIVE_PIPE_NAME_SIZE] = "";
    rc = GetArchivePipeName(pipe);
    if (rc != 0) {
      FailReply(net, rc, true);
      return rc;
    }
  }
  PageInfoHolder h;
  PAGINATIONINFO& info = h.info;
  // The handle is only copied here; its form is checked in DBProcSvrGetPagination before a file is
  // opened through it.
  std::snprintf(info.szTmpFile, sizeof info.szTmpFile, "%s", handle.c_str());
  info.ulRequestPageNo = page;
  info.ulTimeout = timeout;
  rc = DBProcSvrGetPagination(req.szKey, req.szUser, ctx.clientIP, &info);
  // This failure has its own reply, because the client can use the counts. Asking for page 5 of a
  // finished set of 3 brings the code followed by 3 and the total, so it learns where the set
  // ends.
  if (rc == QZ_NO_SUCH_PAGE) {
    net.SendAck(static_cast<int>(rc));
    net.SendLPSBYTE("UU");
    net.SendULONG(info.ulCurrentPageCnt);
    net.SendULONG(info.ulTotalPageCnt);
    net.RealSendData();
    return rc;
  }
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "DBProcSvrGetPagination from [%s] error(%d)\n", Nil(ctx.clientIP), static_cast<int>(rc));
    FailReply(net, rc);
    return rc;
  }
  rc = Ack0(net);
  // The same values as in the first reply without the handle, which the client already has.
  if (rc == 0) rc = net.SendLPSBYTE("UUUY");
  if (rc == 0) rc = net.SendULONG(info.ulCurrentPageCnt);
  if (rc == 0) rc = net.SendULONG(info.ulTotalPageCnt);
  if (rc == 0) rc = net.SendULONG(info.ulCurrentPageRecordCnt);
  if (rc == 0) rc = net.RealSendData();
  if (rc == 0) rc = net.SendFileWithOption(info.szRSFile);
  return SentAfterAck(rc, ctx.clientIP, DBPR_SQL_GETPAGINATION);
}

// ---- 60750 -----------------------------------------------------------------

std::uint32_t QZDBProcGetSurrogater(CNetMng& net, const Ctx& ctx) {
  Request req(net);
  std::uint32_t rc = req.Receive();
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "QZDBProcGetSurrogater from [%s] error(%d)\n", Nil(ctx.clientIP), static_cast<int>(rc));
    FailReply(net, rc);
    return rc;
  }
  char now[32] = "";
  std::time_t t = std::time(nullptr);
  struct tm utc {};
  // The time is taken in UTC, and gmtime_r writes into a local struct, so parallel commands do not
  // overwrite each other's result.
  gmtime_r(&t, &utc);
  std::strftime(now, sizeof now, "%Y/%m/%d %H:%M:%S", &utc);
  // The query gets three values separated by vertical tabs: the user and the same instant twice.
  // For user u1 the text is u1, tab, time, tab, time.
  const std::string param = std::string(req.szUser) + '\v' + now + '\v' + now;
  ULONG kind = 0, affected = 0;
  char file[QZ_TEMP_NAME_SIZE] = "";
  TempFiles files;
  rc = DBProcSvr(req.szKey, req.szUser, ctx.clientIP, qzq::QUERY_GET_SURROGATERS.ulID, nullptr, param.c_str(), false,
                 true, kRSTypeXml, "QZUsers", nullptr, &kind, &affected, file, 0, nullptr);
  files.Add(file);
  // The reply below promises a file, so success without one has to become an error before
  // acknowledgement 0 goes out.
  if (rc == 0 && file[0] == '\0') rc = QZ_CANNOT_CREATE_FILE;
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "QZDBProcGetSurrogater from [%s] error(%d)\n", Nil(ctx.clientIP), static_cast<int>(rc));
    FailReply(net, rc);
    return rc;
  }
  rc = Ack0(net);
  if (rc == 0) rc = net.SendLPSBYTE("F");
  if (rc == 0) rc = net.RealSendData();
  // The client of this command gets the file in compressed form, unlike the query results above.
  if (rc == 0) rc = net.SendFileCompress(file);
  return SentAfterAck(rc, ctx.clientIP, DBPR_GET_SURROGATER);
}

// ---- 60102, 60103, 60200, 60203, 60500, 60501 ------------------------------

std::uint32_t ReplyEmpty(CNetMng& net, const Ctx& ctx, ULONG code) {
  std::uint32_t rc = Ack0(net);
  // The empty protocol string tells the client that no items follow; it looks like a failure reply
  // except that the code is 0.
  if (rc == 0) rc = net.SendLPSBYTE(nullptr);
  if (rc == 0) rc = net.RealSendData();
  return SentAfterAck(rc, ctx.clientIP, code);
}

std::uint32_t QZDBProcRecordSet(CNetMng& net, const Ctx& ctx) {
  Request req(net);
  TempFiles files;
  std::string table;
  char in[QZ_TEMP_NAME_SIZE] = "";
  std::uint32_t rc = req.Receive();
  if (rc == 0) rc = req.Str(&table, kDBPRTableNameMax);
  // The session and the table before the record set is read.
  if (rc == 0) rc = req.CheckSession(ctx.clientIP);
  if (rc == 0 && !IsAllowedRecordSetTable(table.c_str())) {
    xERR(__FILE__, __LINE__, "Table [%s] is not one a client may write = %d\n", table.c_str(), QZ_UNAUTHORIZED_ACCESS);
    rc = QZ_UNAUTHORIZED_ACCESS;
  }
  // File refuses to read unless CheckSession has passed on this same req, so the order of the
  // steps above is enforced and not just a habit.
  if (rc == 0) rc = req.File(false, in, &files);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "QZDBProcRecordSet from [%s] error(%d)\n", Nil(ctx.clientIP), static_cast<int>(rc));
    FailReply(net, rc);
    return rc;
  }
  rc = DBProcRecordSet(req.szKey, req.szUser, ctx.clientIP, in, table.c_str());
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "QZDBProcSvr from [%s] error(%d)\n", Nil(ctx.clientIP), static_cast<int>(rc));
    FailReply(net, rc);
    return rc;
  }
  return ReplyEmpty(net, ctx, DBPR_RECORDSET);
}

// The session, then whether the member is a system user.
std::uint32_t CheckSystemUser(Request& req, const Ctx& ctx) {
  // Once this check passes, File would accept a transfer even if the test for a system user fails
  // afterwards. Callers must therefore stop on the returned code.
  std::uint32_t rc = req.CheckSession(ctx.clientIP);
  if (rc != 0) return rc;
  UWORD isSystem = 0;
  rc = CheckWhetherSystemUser(req.szUser, &isSystem);
  if (rc != 0) return rc;
  if (isSystem == 0) {
    xERR(__FILE__, __LINE__, "Member [%s] is no system user = %d\n", req.szUser, QZ_UNAUTHORIZED_ACCESS);
    return QZ_UNAUTHORIZED_ACCESS;
  }
  return 0;
}

// Common body of the two stored-procedure commands. With bPipe the message carries a pipe name,
// the member must be a system user, and the files travel compressed in both directions. Without it
// a valid session is enough and the files use the other transfer form.
std::uint32_t StoredProc(CNetMng& net, const Ctx& ctx, bool bPipe) {
  Request req(net);
  TempFiles files;
  std::string pipe;
  char in[QZ_TEMP_NAME_SIZE] = "";
  char out[QZ_TEMP_NAME_SIZE] = "";
  const char* what = bPipe ? "QZDBProcStoredProcOLEDB" : "QZDBProcStoredProc";
  std::uint32_t rc = req.Receive();
  if (rc == 0 && bPipe) {
    rc = req.Str(&pipe, kDBPRPipeNameMax);
    // The name is tested against the allow-list before the session or the file is looked at.
    if (rc == 0 && IsBlockedPipe(pipe.c_str()) != 0) rc = QZ_DB_PIPE_BLOCKED;
  }
  // The session (through a pipe: of a system user) before the file is read.
  if (rc == 0) rc = bPipe ? CheckSystemUser(req, ctx) : req.CheckSession(ctx.clientIP);
  if (rc == 0) rc = req.File(bPipe, in, &files);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "%s from [%s] error(%d)\n", what, Nil(ctx.clientIP), static_cast<int>(rc));
    // In the pipe form a failure up to this point is the acknowledgement alone; the plain form
    // adds the empty protocol string.
    FailReply(net, rc, bPipe);
    return rc;
  }
  rc = DBProcStoredProc(req.szKey, req.szUser, ctx.clientIP, in, out, bPipe ? pipe.c_str() : nullptr);
  // The output file is listed before rc is tested, so a failed procedure leaves no file behind.
  files.Add(out);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "QZDBProcSvr from [%s] error(%d)\n", Nil(ctx.clientIP), static_cast<int>(rc));
    FailReply(net, rc);
    return rc;
  }
  rc = Ack0(net);
  if (rc == 0) rc = net.SendLPSBYTE("Y");
  if (rc == 0) rc = net.RealSendData();
  if (rc == 0) rc = bPipe ? net.SendFileCompress(out) : net.SendFileWithOption(out);
  return SentAfterAck(rc, ctx.clientIP, bPipe ? DBPR_STOREDPROC_OLEDB : DBPR_STOREDPROC);
}

// Runs a statement sent by a system user through an allowed pipe. Two codes are kept apart: rc is
// the outcome of the statement and is returned, while sent only follows the reply. A broken reply
// therefore does not hide the result.
std::uint32_t QZDBProcSQLOLEDB(CNetMng& net, const Ctx& ctx) {
  Request req(net);
  TempFiles files;
  std::string sql, pipe, rsInfo;
  ULONG rsType = 0;
  std::uint32_t rc = req.Receive();
  if (rc == 0) rc = req.Str(&sql, 0);
  if (rc == 0) rc = req.Str(&pipe, kDBPRPipeNameMax);
  if (rc == 0) rc = req.U32(&rsType);
  if (rc == 0) rc = req.Str(&rsInfo, kDBPRRecordSetInfoMax);
  if (rc == 0 && IsBlockedPipe(pipe.c_str()) != 0) rc = QZ_DB_PIPE_BLOCKED;
  if (rc == 0) rc = CheckSystemUser(req, ctx);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "QZDBProcSQLOLEDB from [%s] error(%d)\n", Nil(ctx.clientIP), static_cast<int>(rc));
    FailReply(net, rc);
    return rc;
  }
  // Each CR that stands before an LF becomes a space: "a\r\nb" turns into "a \nb", with the length
  // unchanged and a lone CR kept. Testing i + 1 < size() avoids the wrap-around that size() - 1
  // would have on an empty text.
  for (std::size_t i = 0; i + 1 < sql.size(); ++i) {
    if (sql[i] == '\r' && sql[i + 1] == '\n') sql[i] = ' ';
  }
  ULONG kind = 0, affected = 0;
  char file[QZ_TEMP_NAME_SIZE] = "";
  // Query id 0 goes together with the statement text itself, in place of a stored query.
  rc = DBProcSvr(req.szKey, req.szUser, ctx.clientIP, 0, sql.c_str(), nullptr, false, true, rsType, rsInfo.c_str(),
                 nullptr, &kind, &affected, file, 0, pipe.c_str());
  files.Add(file);
  if (rc != 0) xERR(__FILE__, __LINE__, "QZDBProcSQLOLEDB from [%s] error(%d)\n", Nil(ctx.clientIP), static_cast<int>(rc));
  // SendAck is expected to give back the code it sent, so equality means that the acknowledgement
  // went out, whether rc is 0 or an error.
  std::uint32_t sent = static_cast<std::uint32_t>(net.SendAck(static_cast<int>(rc))) == rc
                           ? 0u
                           : static_cast<std::uint32_t>(QZ_NET_NOTHING_WRITTEN);
  if (rc == 0 && kind == kCmdKindRecordSet && file[0] != '\0') {
    if (sent == 0) sent = net.SendLPSBYTE("UY");
    // With a record set the number is a fixed 0xFFFFFFFF, not a row count; the affected count is
    // sent only when there is no file.
    if (sent == 0) sent = net.SendULONG(0xFFFFFFFFu);
    if (sent == 0) sent = net.RealSendData();
    if (sent == 0) sent = net.SendFileWithOption(file);
  } else if (rc == 0) {
    if (sent == 0) sent = net.SendLPSBYTE("U");
    if (sent == 0) sent = net.SendULONG(affected);
    if (sent == 0) sent = net.RealSendData();
  } else {
    if (sent == 0) sent = net.SendLPSBYTE(nullptr);
    if (sent == 0) sent = net.RealSendData();
  }
  if (rc == 0) SentAfterAck(sent, ctx.clientIP, DBPR_SQL_OLEDB);
  return rc;
}

// Tries a pipe without running a statement. A name outside the allow-list is answered before the
// test function is called, so such a pipe is not contacted.
std::uint32_t QZDBProcTestOleDBConnection(CNetMng& net, const Ctx& ctx) {
  Request req(net);
  std::string pipe;
  std::uint32_t rc = req.Receive();
  if (rc == 0) rc = req.Str(&pipe, kDBPRPipeNameMax);
  if (rc == 0 && IsBlockedPipe(pipe.c_str()) != 0) rc = QZ_DB_PIPE_BLOCKED;
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "QZDBProcTestOleDBConnection from [%s] error(%d)\n", Nil(ctx.clientIP),
         static_cast<int>(rc));
    FailReply(net, rc);
    return rc;
  }
  if (Dbg()) xDBG(1, __FILE__, __LINE__, "Pipe test of [%s] for [%s]\n", pipe.c_str(), req.szUser);
  rc = DBTestOleDBConnection(req.szKey, req.szUser, ctx.clientIP, pipe.c_str());
  if (rc != 0) {
    FailReply(net, rc);
    return rc;
  }
  return ReplyEmpty(net, ctx, DBPR_TEST_OLEDB_CONNECTION);
}

// Receives a file and passes it on to DBDeleteQueueErrLog. The session check has to come first
// because File refuses to read without it, and the received file is removed when the handler ends.
std::uint32_t QZDBProcDeleteQueueErrLog(CNetMng& net, const Ctx& ctx) {
  Request req(net);
  TempFiles files;
  char in[QZ_TEMP_NAME_SIZE] = "";
  std::uint32_t rc = req.Receive();
  if (rc == 0) rc = req.CheckSession(ctx.clientIP);
  if (rc == 0) rc = req.File(false, in, &files);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "QZDBProcDeleteQueueErrLog from [%s] error(%d)\n", Nil(ctx.clientIP), static_cast<int>(rc));
    FailReply(net, rc);
    return rc;
  }
  rc = DBDeleteQueueErrLog(req.szKey, req.szUser, ctx.clientIP, in);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "DBDeleteQueueErrLog from [%s] error(%d)\n", Nil(ctx.clientIP), static_cast<int>(rc));
    FailReply(net, rc);
    return rc;
  }
  return ReplyEmpty(net, ctx, DBPR_DELETE_QUEUEERRLOG);
}

std::uint32_t QZDBProcStoredProc(CNetMng& net, const Ctx& ctx) { return StoredProc(net, ctx, false); }
std::uint32_t QZDBProcStoredProcOLEDB(CNetMng& net, const Ctx& ctx) { return StoredProc(net, ctx, true); }

// ---- 60802, 60810 ----------------------------------------------------------

std::uint32_t QZDBProcProcessMultipleSQL(CNetMng& net, const Ctx& ctx) {
  // Runs a list of queries in one command and returns one file for each. The whole list is read
  // first, so an entry that cannot be read stops the command before any query runs.
  Request req(net);
  std::vector<MULTISQL> entries;
  // The entries' parameter and column texts; a deque keeps each in place
  // while the entries point at it.
  std::deque<std::string> texts;
  TempFiles files;
  ULONG count = 0;
  std::uint32_t rc = req.Receive();
  if (rc == 0) rc = req.U32(&count);
  // The loop ends at the first item that fails, so rc is known to be 0 at the top of each round
  // and may be overwritten there.
  for (ULONG i = 0; rc == 0 && i < count; ++i) {
    std::string server, param, rsInfo, columns;
    ULONG id = 0, archive = 0, rsType = 0, columnLen = 0;
    rc = req.Str(&server, kDBPRIdMax);
    if (rc == 0) rc = req.U32(&id);
    if (rc == 0) rc = req.Str(&param, 0);
    if (rc == 0) rc = req.U32(&archive);
    if (rc == 0) rc = req.U32(&rsType);
    if (rc == 0) rc = req.Str(&rsInfo, kDBPRRecordSetInfoMax);
    if (rc == 0) rc = req.U32(&columnLen);
    // The column text is in the message only when its length is not 0, and that length is also its
    // limit. With 0, reading it anyway would take the next entry's server as the columns.
    if (rc == 0 && columnLen != 0) rc = req.Str(&columns, columnLen);
    if (rc == 0) {
      // The entry starts zeroed, so fields that are not set here, such as the file name, are empty
      // for the clean-up below.
      MULTISQL e{};
      e.ulSQLID = static_cast<std::uint32_t>(id);
      std::snprintf(e.szInputServerID, sizeof e.szInputServerID, "%s", server.c_str());
      // The length has to be taken before the text is moved into texts on the next line.
      e.ulParamLen = static_cast<std::uint32_t>(param.size());
      // The pointer stays good because a deque does not move its elements when it grows at the
      // end. In a vector a short string, which keeps its characters inside the object, would move
      // and leave the entry pointing at old memory.
      e.pszParam = texts.emplace_back(std::move(param)).c_str();
      e.bIsArchive = static_cast<std::uint32_t>(archive);
      e.ulRecordSetType = static_cast<std::uint32_t>(rsType);
      std::snprintf(e.szRecordSetInfo, sizeof e.szRecordSetInfo, "%s", rsInfo.c_str());
      e.pszColumnInfo = texts.emplace_back(std::move(columns)).c_str();
      entries.push_back(e);
    }
  }
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "QZBDProcMultSQL from [%s] error(%d)\n", Nil(ctx.clientIP), static_cast<int>(rc));
    FailReply(net, rc);
    return rc;
  }
  rc = DBProcMultiSQL(req.szKey, req.szUser, ctx.clientIP, ctx.serverID, &entries);
  // Runs before rc is tested, so files of entries that succeeded before another one failed are
  // removed too.
  for (const MULTISQL& e : entries) files.Add(e.szFileName);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "DBProcMultiSQL from %s Error => %d\n", Nil(ctx.clientIP), static_cast<int>(rc));
    FailReply(net, rc);
    return rc;
  }
  // One Y for each file: three entries give "YYY", and an empty list gives an empty protocol
  // string.
  const std::string protocol(entries.size(), 'Y');
  rc = Ack0(net);
  if (rc == 0) rc = net.SendLPSBYTE(protocol.empty() ? nullptr : protocol.c_str());
  if (rc == 0) rc = net.RealSendData();
  // The files go out in the order of the request, which is how the client matches them to its
  // entries.
  for (const MULTISQL& e : entries) {
    if (rc == 0) rc = net.SendFileWithOption(e.szFileName);
  }
  return SentAfterAck(rc, ctx.clientIP, DBPR_PROCESS_MULTIPLE_SQL);
}

// Runs a statement that arrives as text together with its parameters and columns. Reading takes
// place here, and the key, user and address are handed to the execution function along with the
// texts.
std::uint32_t QZDBProcProcessVistrelSQL(CNetMng& net, const Ctx& ctx) {
  Request req(net);
  TempFiles files;
  std::string rsInfo, stmt, params, columns, etc;
  std::uint32_t rc = req.Receive();
  if (rc == 0) rc = req.Str(&rsInfo, kDBPRRecordSetInfoMax);
  if (rc == 0) rc = req.Str(&stmt, 0);
  if (rc == 0) rc = req.Str(&params, 0);
  if (rc == 0) rc = req.Str(&columns, 0);
  if (rc == 0) rc = req.Str(&etc, 0);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "QZDBProcProcessVistrelSQL from [%s] error(%d)\n", Nil(ctx.clientIP),
         static_cast<int>(rc));
    FailReply(net, rc);
    return rc;
  }
  char file[QZ_TEMP_NAME_SIZE] = "";
  // Empty parameters and an empty etc text are passed as null, while the columns are passed as an
  // empty text.
  rc = execDBProcProcessVistrelSQL(req.szKey, req.szUser, ctx.clientIP, rsInfo.c_str(), stmt.c_str(),
                                   params.empty() ? nullptr : params.c_str(), columns.c_str(),
                                   etc.empty() ? nullptr : etc.c_str(), file);
  files.Add(file);
  // The protocol string "F" announces a file, so a success that produced none is turned into an
  // error first.
  if (rc == 0 && file[0] == '\0') rc = QZ_CANNOT_CREATE_FILE;
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "execDBProcProcessVistrelSQL from %s Error => %d\n", Nil(ctx.clientIP),
         static_cast<int>(rc));
    FailReply(net, rc);
    return rc;
  }
  rc = Ack0(net);
  if (rc == 0) rc = net.SendLPSBYTE("F");
  if (rc == 0) rc = net.RealSendData();
  if (rc == 0) rc = net.SendFileCompress(file);
  return SentAfterAck(rc, ctx.clientIP, DBPR_PROCESS_VISTREL_SQL);
}

// ---- 60800 -----------------------------------------------------------------

// The largest dump file of a forwarded query, unpacked: its texts at their
// fields' limits and room for the numbers and the file's own framing.
constexpr std::uint64_t kForwardedDumpMaxBytes = kDBPRParamMax + kDBPRRecordSetInfoMax + 4096;

// The owning side of a forwarded query: the dump file's six items, the
// query run here, the reply dump file back.
std::uint32_t QZDBProcMultiProcessSvrSQL(CNetMng& net, const Ctx& ctx) {
  Request req(net);
  TempFiles files;
  std::string sender;
  char in[QZ_TEMP_NAME_SIZE] = "";
  std::uint32_t rc = req.Receive();
  if (rc == 0) rc = req.Str(&sender, kDBPRIdMax);
  // The session before the dump file is read; the file holds six items, so
  // what it unpacks to is bounded by their fields.
  if (rc == 0) rc = req.CheckSession(ctx.clientIP);
  if (rc == 0) rc = req.File(true, in, &files, kForwardedDumpMaxBytes);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "QZDBProcMultiProcessSvrSQL from [%s] error(%d)\n", Nil(ctx.clientIP),
         static_cast<int>(rc));
    FailReply(net, rc);
    return rc;
  }
  if (Dbg()) xDBG(1, __FILE__, __LINE__, "Param => [%s]\n", sender.c_str());
  ULONG id = 0, reserved = 0, rsType = 0, archive = 0;
  // One byte more than each limit leaves room for the terminating zero of a text of full length.
  std::vector<char> param(kDBPRParamMax + 1), rsInfo(kDBPRRecordSetInfoMax + 1);
  {
    // The block ends the reader before the query runs. The reads follow the order in which the
    // file was written: id, parameters, reserved flag, type, record set info, archive flag.
    CDUMPFILE dump(1);
    rc = dump.Open(in);
    if (rc == 0) rc = dump.ReadULONG(&id);
    if (rc == 0) rc = dump.ReadLPSBYTE(param.data(), static_cast<ULONG>(param.size()));
    if (rc == 0) rc = dump.ReadULONG(&reserved);
    if (rc == 0) rc = dump.ReadULONG(&rsType);
    if (rc == 0) rc = dump.ReadLPSBYTE(rsInfo.data(), static_cast<ULONG>(rsInfo.size()));
    if (rc == 0) rc = dump.ReadULONG(&archive);
  }
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDUMPFILE::ReadLPSBYTE() err. (%d)\n", static_cast<int>(rc));
    FailReply(net, rc);
    return rc;
  }
  std::string text = param.data();
  bool reservedWord = reserved != 0;
  // The id comes out of the file, so it is tested like one sent directly by a client. The steps
  // below run only while rc is 0.
  if (!IsClientRunnableQuery(id)) {
    rc = QZ_UNAUTHORIZED_ACCESS;
    xERR(__FILE__, __LINE__, "Forwarded query [%lu] is not one a client may run = %d\n", static_cast<unsigned long>(id),
         static_cast<int>(rc));
  }
  // Text and flag are passed by address and may come back changed, so the query below must use
  // them and not the values read from the file.
  if (rc == 0) rc = RewriteForwardedParam(id, ctx.serverID, &text, &reservedWord);
  // Query 1014 needs DBExecSP to have run first; if that fails, the query is not run.
  if (rc == 0 && id == 1014) rc = DBExecSP(req.szKey, req.szUser, ctx.clientIP, nullptr);
  char pipe[QZ_ARCHIVE_PIPE_NAME_SIZE] = "";
  // The pipe name is looked up only for an archive query and otherwise stays empty.
  if (rc == 0 && archive == 1) rc = GetArchivePipeName(pipe);
  ULONG kind = 0, affected = 0;
  char file[QZ_TEMP_NAME_SIZE] = "";
  if (rc == 0) {
    // The result is made in raw form here, whatever type the dump file named.
    rc = DBProcSvr(req.szKey, req.szUser, ctx.clientIP, id, nullptr, text.c_str(), reservedWord, true, kRSTypeRaw,
                   rsInfo.data(), nullptr, &kind, &affected, file, archive, pipe);
    files.Add(file);
    if (rc != 0) xERR(__FILE__, __LINE__, "DBProcSvr() err. (%d)\n", static_cast<int>(rc));
  }
  CDUMPFILE out(1);
  if (rc == 0) rc = out.Open();
  if (rc == 0) rc = out.WriteULONG(kind);
  // The kind was written first so that the reader knows what comes next: the record set file or
  // the affected count.
  if (rc == 0) rc = kind == kCmdKindRecordSet ? out.WriteFile(file) : out.WriteULONG(affected);
  // The dump file must be closed before it is sent, so that it is complete on the disk.
  if (rc == 0) rc = out.Close();
  if (rc != 0) {
    FailReply(net, rc);
    return rc;
  }
  rc = Ack0(net);
  if (rc == 0) rc = net.SendLPSBYTE("UY");
  if (rc == 0) rc = net.SendULONG(1);
  if (rc == 0) rc = net.RealSendData();
  if (rc == 0) rc = net.SendFileCompress(out.GetDumpFileName());
  return SentAfterAck(rc, ctx.clientIP, DBPR_MULTI_PROCESS_SVR_SQL);
}

// ---- dispatch --------------------------------------------------------------

struct Command {
  // One row of the table: the code that selects the handler, the name used in the debug log, and
  // the function itself.
  ULONG code;
  const char* name;
  std::uint32_t (*handler)(CNetMng&, const Ctx&);
};

// The single list of supported commands. The dispatch and the published code list are both made
// from it, so a new command needs one row here and no second registration in this unit.
const Command kCommands[] = {
    {DBPR_RECORDSET, "DBPR_RECORDSET", QZDBProcRecordSet},
    {DBPR_STOREDPROC, "DBPR_STOREDPROC", QZDBProcStoredProc},
    {DBPR_SQL_OLEDB, "DBPR_SQL_OLEDB", QZDBProcSQLOLEDB},
    {DBPR_STOREDPROC_OLEDB, "DBPR_STOREDPROC_OLEDB", QZDBProcStoredProcOLEDB},
    {DBPR_TEST_OLEDB_CONNECTION, "DBPR_TEST_OLEDB_CONNECTION", QZDBProcTestOleDBConnection},
    {DBPR_DELETE_QUEUEERRLOG, "DBPR_DELETE_QUEUEERRLOG", QZDBProcDeleteQueueErrLog},
    {DBPR_SQL_SETPAGINATION_BY_FILTER, "DBPR_SQL_SETPAGINATION_BY_FILTER", QZDBProcSvrSetPaginationByFilter},
    {DBPR_SQL_GETPAGINATION, "DBPR_SQL_GETPAGINATION", QZDBProcGetPagination},
    {DBPR_GET_SURROGATER, "DBPR_GET_SURROGATER", QZDBProcGetSurrogater},
    {DBPR_GET_QUERY_RESULT, "DBPR_GET_QUERY_RESULT", QZDBProcGetQueryResult},
    {DBPR_GET_QUERY_RESULT_BY_FILTER, "DBPR_GET_QUERY_RESULT_BY_FILTER", QZDBProcGetQueryResultByFilter},
    {DBPR_MULTI_PROCESS_SVR_SQL, "DBPR_MULTI_PROCESS_SVR_SQL", QZDBProcMultiProcessSvrSQL},
    {DBPR_PROCESS_MULTIPLE_SQL, "DBPR_PROCESS_MULTIPLE_SQL", QZDBProcProcessMultipleSQL},
    {DBPR_PROCESS_VISTREL_SQL, "DBPR_PROCESS_VISTREL_SQL", QZDBProcProcessVistrelSQL},
};

// The codes of kCommands, in its order.
const std::vector<ULONG>& Codes() {
  // Built at the first call; the language makes this safe when several threads arrive together.
  // The vector is not changed later, so a pointer to its data stays good.
  static const std::vector<ULONG> codes = [] {
    std::vector<ULONG> v;
    for (const Command& c : kCommands) v.push_back(c.code);
    return v;
  }();
  return codes;
}

// The pipe allow-list, loaded once per process.
struct PipeList {
  std::vector<std::string> names;
};

const PipeList& AllowedPipes() {
  static PipeList list;
  static std::once_flag once;
  // One thread reads the setting while others wait, and afterwards the list is only read. A
  // changed setting therefore takes effect when the process is started again.
  std::call_once(once, [] {
    char value[1024] = "";
    jzGetPrivateProfileString("System", "ALLOWED_OLEDB_PIPE", "", value, sizeof value, GetServerIniPath());
    std::string all = value;
    std::size_t at = 0;
    // Splits at commas and keeps at most 20 names. "ERP, HR" gives "ERP" and " HR", and the second
    // is trimmed to "HR". After the last piece, at is size() + 1, which ends the loop.
    while (at <= all.size() && list.names.size() < 20) {
      std::size_t comma = all.find(',', at);
      if (comma == std::string::npos) comma = all.size();
      std::string piece = all.substr(at, comma - at);
      at = comma + 1;
      std::size_t b = 0;
      while (b < piece.size() && (piece[b] == ' ' || piece[b] == '\t')) ++b;
      std::size_t e = piece.size();
      while (e > b && std::isspace(static_cast<unsigned char>(piece[e - 1]))) --e;
      piece = piece.substr(b, e - b);
      // Empty pieces, as in "A,,B" or an unset value, are skipped and do not use up one of the 20
      // places. An empty name can therefore not be allowed.
      if (piece.empty()) continue;
      // A name longer than an entry is kept whole: a cut name could allow a
      // different pipe than the one configured.
      if (piece.size() > 39) {
        xERR(__FILE__, __LINE__, "ALLOWED_OLEDB_PIPE entry longer than 39 characters is ignored\n");
        continue;
      }
      list.names.push_back(piece);
    }
  });
  return list;
}

}  // namespace

const ULONG* DBProcCommandCodes(std::size_t* pCount) {
  *pCount = Codes().size();
  // The array belongs to this unit and lives as long as the process; the caller must not free or
  // change it.
  return Codes().data();
}

// Returns 0 for an allowed pipe and 1 for a blocked one. The list names what is permitted, so with
// nothing configured each pipe is blocked, and a null name is blocked as well.
int IsBlockedPipe(const char* pszPipeName) {
  if (pszPipeName == nullptr) {
    xERR(__FILE__, __LINE__, "Invalid pipe name.\n");
    return 1;
  }
  for (const std::string& name : AllowedPipes().names) {
    // The whole name has to match, without regard to upper and lower case: "erp" matches an entry
    // "ERP", and "ERP2" does not.
    if (strcasecmp(name.c_str(), pszPipeName) == 0) return 0;
  }
  xERR(__FILE__, __LINE__,
       "For security reason, database access through '%s' is blocked. If you need to access db through this pipe, "
       "specify the pipe name in server.ini.\n",
       pszPipeName);
  return 1;
}

// Entry point of a command: it picks the handler, gives it the connection and closes the socket at
// the end. The return value is the handler's code, or 0 when there was no socket or the command is
// unknown.
std::uint32_t svDBProcThread(ULONG ulCommand, _jxsocket* pSocket, UWORD /*uwServerPort*/, UWORD /*uwISCPort*/,
                             SBYTE* pszServerID, SBYTE* pszClientIP, SBYTE* /*pszFileName*/) {
  const bool dbg = GetDebugFlag("_DEBUG_QZSFLDR") != 0;
  struct timeval start {};
  gettimeofday(&start, nullptr);
  const Command* cmd = nullptr;
  for (const Command& c : kCommands) {
    if (c.code == ulCommand) cmd = &c;
  }
  if (pSocket == nullptr) return 0;
  CNetMng net(pSocket);
  // An unknown command gets no reply; the client just sees the connection close.
  if (cmd == nullptr) {
    net.SocketClose();
    return 0;
  }
  if (dbg)
    xDBG(1, __FILE__, __LINE__, "%s svDBProcThread(%d = %s) START\n", Nil(pszClientIP), static_cast<int>(ulCommand),
         cmd->name);
  std::uint32_t rc = 0;
  // Nothing thrown by a handler may leave this function, since the socket still has to be closed.
  // Unwinding has already removed the handler's temporary files when a catch block runs.
  try {
    Ctx ctx{pszServerID != nullptr ? pszServerID : "", pszClientIP != nullptr ? pszClientIP : ""};
    rc = cmd->handler(net, ctx);
  } catch (const std::exception& e) {
    // Only the log and the return value carry this code. No acknowledgement is sent, because the
    // handler may have sent one before it threw.
    rc = QZ_ERROR_UNHANDLED_EXCEPTION;
    xERR(__FILE__, __LINE__, "%d = %s\n", static_cast<int>(rc), "QZ_ERROR_UNHANDLED_EXCEPTION");
    xERR(__FILE__, __LINE__, "Unhandled exception in svDBProcThread(%d) from %s: %s\n", static_cast<int>(ulCommand),
         Nil(pszClientIP), e.what());
  } catch (...) {
    rc = QZ_ERROR_UNHANDLED_EXCEPTION;
    xERR(__FILE__, __LINE__, "%d = %s\n", static_cast<int>(rc), "QZ_ERROR_UNHANDLED_EXCEPTION");
  }
  // Reached after success, failure and exception alike.
  net.SocketClose();
  if (dbg) {
    struct timeval end {};
    gettimeofday(&end, nullptr);
    char elapsed[32];
    xDBG(1, __FILE__, __LINE__, "%s svDBProcThread(%d) END = %d Elapsed Time => %s sec.\n", Nil(pszClientIP),
         static_cast<int>(ulCommand), static_cast<int>(rc), GetElapsedTimeText(start, end, elapsed));
  }
  return rc;
}
