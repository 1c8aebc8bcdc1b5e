// The handlers and request readers of the work-item lists: 55402 (the
// work items a filter selects, as one record-set file), 55420 (the owning
// server's side of a list another server of the cluster forwarded) and
// 55605 (the same list page by page, or its total count).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/coreservice/dbproc_exec.h"
#include "server/folder/folder_frame.h"
#include "server/folder/folder_rows.h"
#include "server/folder/folder_service.h"
#include "server/folder/qzsfolder.h"
#include "server/project/folder_witem.h"
#include "server/project/project_commands.h"
#include "server/query/mf_query.h"
#include "server/query/mf_query_parts.h"
#include "server/support/forward_dump_file.h"
#include "server/support/page_info.h"
#include "server/support/qzlog.h"

using namespace qzfolder;

namespace {

// Serves three work-item list requests, each through ServeCommand with two steps: a reader that
// fills local variables from the socket, and a body that uses them and sends the answer. The two
// handlers that read filter XML turn it into typed query parts and then branch on the query id:
// nonzero runs a catalogue query, zero runs the list by work-item type. The handler for a fellow
// server takes its values from a dump file and checks the query id before it runs a list.
// WitemQuery and PageRecord own the texts the builder allocates, so an early return frees them
// too.
const char* Nz(const char* s) { return s != nullptr ? s : ""; }

// Only these two kinds lead to a file in the save step, so the handlers that read filter XML test
// the type before they call the list builder.
bool ValidRSType(ULONG t) { return t == kRSFileRaw || t == kRSFileXML; }

// Logs the refused type and returns the code, so that a caller can pass the result straight to
// Fail.
std::uint32_t RefuseRSType(ULONG t) {
  xERR(__FILE__, __LINE__, "RecordSetType(%c) is invalid value. (%d)\n", TypeChar(t), QZ_INVALID_VALUE);
  return QZ_INVALID_VALUE;
}

// What the work-item list builder hands back; its texts are freed here.
struct WitemQuery {
  // Id of the server that owns the list. Empty, or equal to this server's id, means the list runs
  // here.
  char dest[QZ_WITEM_SERVERID_SIZE] = "";
  // Starts at 1, so the row-count check stays on unless the builder clears it. Only the paged
  // handler passes it on.
  int checkRow = 1;
  int reserved = 0;
  // Nonzero sends the by-type list through the stored procedure for key variables. The paged
  // handler gives the builder null for this and for the key list, so both keep their defaults
  // there.
  int useSP = 0;
  ULONG maxRows = 0;
  ULONG archive = 0;
  // Catalogue query id; 0 means none was chosen and the list goes by work-item type.
  ULONG id = 0;
  ULONG paramLen = 0;
  // The four pointers start null, so the destructor sees either null or a text the builder set,
  // also after a failed build.
  char* columns = nullptr;
  char* param = nullptr;
  char* keyList = nullptr;
  char* sortKey = nullptr;
  CMFQueryParts parts;
  WitemQuery() = default;
  // Copying is off because two objects would free the same four texts.
  WitemQuery(const WitemQuery&) = delete;
  WitemQuery& operator=(const WitemQuery&) = delete;
  ~WitemQuery() {
    VyFree(columns);
    VyFree(param);
    VyFree(keyList);
    VyFree(sortKey);
  }
  // The role-group form comes from the builder as two values without a
  // query: it is the group list (50080) of participant type 'R'.
  void MendRoleGroup() {
    const auto& p = parts.GetParts();
    // Every test must hold. With id 0 and no builder text, the values R and G1 become query 50080;
    // a third value, or a first value other than R, leaves the id at 0 and the list on the by-type
    // path.
    if (id == 0 && !parts.HasText() && p.size() == 2 && p[0].kind == CMFQueryParts::Kind::kValue &&
        p[0].text == "R") {
      id = kQueryWitemsOfGroup;
      // Reassign is given the new id as well, because MakeListStatement receives only the parts
      // and not the id field beside them.
      CMFQueryWriter::Reassign(&parts, id);
    }
  }
  // An empty result stands for no column list: the XML save then uses its form without columns,
  // and the paged handler leaves pszColumnInfo as it is.
  std::string ColumnInfo() const { return columns != nullptr ? ColumnsAsColumnInfo(columns) : std::string(); }
};

// The pagination record and the texts it owns.
struct PageRecord {
  // The builder and the pager both work on this record, and the answer reads page counts and file
  // names from it, so it has to live until the answer is sent.
  PAGINATIONINFO info;
  PageRecord() = default;
  PageRecord(const PageRecord&) = delete;
  PageRecord& operator=(const PageRecord&) = delete;
  ~PageRecord() {
    // RunPaged leaves pszParam set but nulls pszSqlStmt after its run, so what is released here
    // depends on how far the request got.
    VyFree(info.pszParam);
    VyFree(info.pszSqlStmt);
    VyFree(info.pszColumnInfo);
  }
};

}  // namespace

// ---- 55402 -------------------------------------------------------------------------------

std::uint32_t svrGetWorkitems(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  // Both lambdas capture these locals by reference: the first fills them, the second reads them.
  std::string filter;
  ULONG rsType = 0;
  char info[kRSInfoWidth] = "";
  // The result is kept and not returned at once, so that a failure of either step is logged with
  // the client's address.
  const std::uint32_t result = ServeCommand(
      pSocket, 1, pszClientIP, "svrGetWorkitems", "NRGetWorkitems",
      [&](CFldrRequest& r) -> std::uint32_t {
        // Each read runs only when the one before it succeeded, so the first error is the one
        // returned.
        std::uint32_t rc = r.WholeText("pszFilterXML", &filter);
        if (rc == 0) rc = r.Items({NumItem("pulRecordSetType", &rsType), TextItem("pszRecordSetInfo", info)});
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        // A type that gives no file is refused before anything runs.
        if (!ValidRSType(rsType)) return r.Fail(RefuseRSType(rsType));
        WitemQuery q;
        // Null stands where the paged handler gives its pagination record, since this list is
        // written whole to one file.
        std::uint32_t rc = CMFQuery::MakeWorkitemQuery(r.szUserID, pszServerID, filter.c_str(), q.dest, &q.checkRow,
                                                       &q.maxRows, &q.reserved, &q.archive, &q.id, &q.columns,
                                                       &q.param, &q.paramLen, &q.useSP, &q.keyList, &q.sortKey,
                                                       nullptr, &q.parts);
        if (rc != 0) {
          xERR(__FILE__, __LINE__, "CMFQuery::MakeWorkitemQuery() = %d\n", static_cast<int>(rc));
          return r.Fail(rc);
        }
        // Must come before the test of the id below: a role-group list arrives with id 0 and would
        // otherwise take the by-type path.
        q.MendRoleGroup();
        char file[kPathWidth] = "";
        std::string columns = q.ColumnInfo();
        if (q.id != 0) {
          // When the parts hold builder text, no parameter text is passed and the list runs from
          // the parts alone. Such a list is refused if its destination is another server.
          const std::string values = q.parts.HasText() ? std::string() : q.parts.Joined();
          // The operation takes a writable pointer, so the text is copied into a buffer with its
          // own ending zero. No values gives a buffer of one zero, not a null pointer.
          std::vector<char> param(values.begin(), values.end());
          param.push_back('\0');
          rc = f.GetWorkitemsBySQLID(r.szSessionKey, r.szUserID, pszClientIP, pszServerID, q.dest, q.archive, q.id,
                                     rsType, info, columns.data(), param.data(), file, &q.parts);
          if (rc != 0) {
            xERR(__FILE__, __LINE__,
                 "%s, CQZSFolder::GetWorkitemsBySQLID(user=%s, clientip=%s, query=%lu, param=%s) = %d\n",
                 "svrGetWorkitems()", r.szUserID, Nz(pszClientIP), static_cast<unsigned long>(q.id), param.data(),
                 static_cast<int>(rc));
          }
        } else {
          // No destination server is passed: the by-type list runs on this server's session or its
          // archive session and is not forwarded.
          rc = f.GetWorkitemsByEachType(r.szSessionKey, r.szUserID, pszClientIP, pszServerID, q.archive, rsType, info,
                                        q.useSP, Nz(q.keyList), q.parts, q.sortKey, file);
          if (rc != 0) xERR(__FILE__, __LINE__, "CQZSFolder::GetWorkitemsByEachType() err. (%d)\n", static_cast<int>(rc));
        }
        // The path is handed to the request before the checks, so it is registered on failure as
        // well as on success.
        r.Track(file);
        // Success with an empty path would leave the answer without a file to send, so it becomes
        // an error.
        if (rc == 0 && file[0] == '\0') rc = QZ_CANNOT_CREATE_FILE;
        if (rc != 0) return r.Fail(rc);
        // The answer is one file item without plain values, hence the null writer.
        return r.Answer(0, "C", nullptr, {{'C', file}});
      });
  if (result != 0) {
    xERR(__FILE__, __LINE__, "%s, svrGetWorkitems(clientip=%s) END = %d\n", "svrGetWorkitems()", Nz(pszClientIP),
         static_cast<int>(result));
  }
  return result;
}

// ---- 55420 -------------------------------------------------------------------------------

std::uint32_t svrMultiGetWorkitems(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  char target[kIdWidth] = "";
  // Stays empty unless the dump names a member, and an empty value refuses query 50119 below.
  char asker[kIdWidth] = "";
  ULONG id = 0, rsType = 0, archive = 0;
  // The extra place in each buffer holds the ending zero: a column info of 6144 characters needs
  // 6145 bytes. The sending side tests the same limits before it writes the dump.
  std::vector<char> columns(kWitemFwdColumnInfoMax + 1, '\0'), params(kWitemFwdParamMax + 1, '\0'),
      info(kWitemFwdRSInfoMax + 1, '\0');
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrMultiGetWorkitems", "svrMultiGetWorkitems",
      [&](CFldrRequest& r) -> std::uint32_t {
        char path[kPathWidth] = "";
        // The path is declared outside the reading block, so the file can be removed after the
        // dump object has gone out of scope.
        std::uint32_t rc = r.PeerDump(target, sizeof target, path);
        if (rc == 0) {
          CDUMPFILE dump(1);
          // A text longer than its field is refused as a request item
          // would be, never cut.
          auto text = [&](std::vector<char>& buf) {
            std::uint32_t t = dump.ReadLPSBYTE(buf.data(), static_cast<ULONG>(buf.size()));
            if (t == QZ_INVALID_VALUE) t = QZ_NET_DATA_TOO_LONG;
            if (t != 0) xERR(__FILE__, __LINE__, "CDUMPFILE::ReadLPSBYTE() err. (%d)\n", static_cast<int>(t));
            return t;
          };
          // The reads follow the order in which WriteWitemListDump writes. They name no item, so a
          // changed order on one side alone would put values into the wrong variables.
          rc = dump.Open(path);
          if (rc == 0 && (rc = dump.ReadULONG(&id)) != 0) {
            xERR(__FILE__, __LINE__, "CDUMPFILE::ReadULONG() err. (%d)\n", static_cast<int>(rc));
          }
          if (rc == 0) rc = text(columns);
          if (rc == 0) rc = text(params);
          if (rc == 0 && (rc = dump.ReadULONG(&rsType)) != 0) {
            xERR(__FILE__, __LINE__, "CDUMPFILE::ReadULONG() err. (%d)\n", static_cast<int>(rc));
          }
          if (rc == 0) rc = text(info);
          if (rc == 0 && (rc = dump.ReadULONG(&archive)) != 0) {
            xERR(__FILE__, __LINE__, "CDUMPFILE::ReadULONG() err. (%d)\n", static_cast<int>(rc));
          }
          // The member who asked; a sender that names none gets no single
          // work item (50119).
          if (rc == 0) {
            std::vector<char> who(kIdWidth, '\0');
            // Read without the text helper because a missing member is allowed: only an overlong
            // one fails the request. Another read error leaves asker empty and rc at 0.
            const std::uint32_t w = dump.ReadLPSBYTE(who.data(), static_cast<ULONG>(who.size()));
            if (w == QZ_INVALID_VALUE) rc = QZ_NET_DATA_TOO_LONG;
            if (w == 0) CopyField(asker, sizeof asker, who.data());
          }
        }
        ::unlink(path);
        // The dump file has been removed by now, whether or not reading worked; only the error is
        // left to report.
        if (rc != 0) {
          if (r.Debug() != 0) {
            xDBG(1, __FILE__, __LINE__, "svrMultiGetWorkitems() from [%s] error(%d)\n", Nz(pszClientIP),
                 static_cast<int>(rc));
          }
          xERR(__FILE__, __LINE__, "svrMultiGetWorkitems() from [%s] = %d\n", Nz(pszClientIP), static_cast<int>(rc));
        }
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        // A fellow server forwards only the lists by process, activity and
        // work item; 50119 only for the member who asked.
        if ((id != kQueryWitemsOfProcess && id != kQueryWitemsOfActivity && id != kQueryWitemByID) ||
            (id == kQueryWitemByID && asker[0] == '\0')) {
          // For example, 50080 is refused whoever asked, while an empty asker refuses 50119 but
          // not 50086.
          xERR(__FILE__, __LINE__, "Forwarded work-item list [%lu] refused = %d\n", static_cast<unsigned long>(id),
               QZ_UNAUTHORIZED_ACCESS);
          return r.Fail(QZ_UNAUTHORIZED_ACCESS);
        }
        // The server id that leads the values is this one.
        std::string text = params.data();
        // Only the first value is replaced. On server S1 the values S2, P7 and A3 become S1, P7
        // and A3. A text without character 11 is a single value and is replaced whole. pszServerID
        // must not be null, since replace reads it as a C string.
        const std::size_t end = text.find('\v');
        text.replace(0, end == std::string::npos ? text.size() : end, pszServerID);
        std::vector<char> param(text.begin(), text.end());
        param.push_back('\0');
        char file[kPathWidth] = "";
        // The null destination keeps the list here, so it is not forwarded again, and the null
        // parts make the operation bind each value of param. The record-set type is tested inside
        // the call.
        std::uint32_t rc = f.GetWorkitemsBySQLID(r.szSessionKey, r.szUserID, pszClientIP, pszServerID, nullptr,
                                                 archive, id, rsType, info.data(), columns.data(), param.data(), file,
                                                 nullptr, asker);
        r.Track(file);
        if (rc != 0) return r.Fail(rc);
        return r.AnswerInDump(file);
      });
}

// ---- 55605 -------------------------------------------------------------------------------

std::uint32_t svrGetWorkitemsSetPaginationByFilter(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  std::string filter;
  // The last three stay 0 in a count request, whose reader takes no page items.
  ULONG totalFlag = 0, pageSize = 0, timeout = 0, rsType = 0;
  std::vector<char> info(kWitemPageRSInfoWidth, '\0');
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrGetWorkitemsSetPaginationByFilter", "NRGetWorkitemsSetPaginationByFilter",
      [&](CFldrRequest& r) -> std::uint32_t {
        // Read first because it decides whether page items follow: a count request ends after the
        // filter text.
        std::uint32_t rc = r.Num("pulIsForTotalCount", &totalFlag);
        if (rc == 0) rc = r.WholeText("pszFilterXML", &filter);
        if (rc == 0 && totalFlag == 0) {
          rc = r.Items({NumItem("pulPageSize", &pageSize), NumItem("pulTimeout", &timeout),
                        NumItem("pulRecordSetType", &rsType)});
          if (rc == 0) rc = r.Text("pszRecordSetInfo", info.data(), info.size());
        }
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        // A count gives no file, so its type, left at 0, is not tested.
        if (totalFlag == 0 && !ValidRSType(rsType)) return r.Fail(RefuseRSType(rsType));
        PageRecord page;
        PAGINATIONINFO& p = page.info;
        p.ulPageSize = pageSize;
        p.ulTimeout = timeout;
        p.ulRecordSetType = rsType;
        // The copy is bounded by the record's field and ends with a zero whatever the length of
        // the info.
        std::snprintf(p.szRecordSetInfo, sizeof p.szRecordSetInfo, "%s", info.data());
        WitemQuery q;
        std::uint32_t rc = CMFQuery::MakeWorkitemQuery(r.szUserID, pszServerID, filter.c_str(), q.dest, &q.checkRow,
                                                       &q.maxRows, &q.reserved, &q.archive, &q.id, &q.columns,
                                                       &q.param, &q.paramLen, nullptr, nullptr, &q.sortKey, &p,
                                                       &q.parts);
        if (rc != 0) {
          xERR(__FILE__, __LINE__, "CMFQuery::MakeWorkitemQuery() = %d\n", static_cast<int>(rc));
          return r.Fail(rc);
        }
        q.MendRoleGroup();
        const std::string columns = q.ColumnInfo();
        if (!columns.empty()) {
          // The old text is released before its pointer is overwritten. A failed allocation stores
          // null, so the destructor does not free the old text a second time.
          VyFree(p.pszColumnInfo);
          p.pszColumnInfo = static_cast<char*>(VyMalloc(static_cast<ULONG>(columns.size() + 1)));
          if (p.pszColumnInfo == nullptr) return r.Fail(QZ_INSUFFICIENT_MEMORY);
          // The copy includes the ending zero but the recorded length does not: a list of 20
          // characters copies 21 bytes and records 20.
          std::memcpy(p.pszColumnInfo, columns.c_str(), columns.size() + 1);
          p.ulColumnInfoLen = static_cast<ULONG>(columns.size());
        }
        p.bAttributeVer = 1;
        p.lpChildRSInfo = nullptr;
        ULONG total = 0;
        if (q.id != 0) {
          // Only a catalogue list puts its id into the record; the by-type branch leaves the field
          // alone.
          p.ulSQLID = q.id;
          rc = f.GetWorkitemsSetPaginationBySQLID(r.szSessionKey, r.szUserID, pszClientIP, totalFlag, q.checkRow,
                                                  q.archive, q.sortKey, q.parts, &p, &total);
          if (rc != 0) {
            xERR(__FILE__, __LINE__, "CQZSFolder::GetWorkitemsSetPaginationBySQLID() err. (%d)\n",
                 static_cast<int>(rc));
          }
        } else {
          rc = f.GetWorkitemsSetPaginationByEachType(r.szSessionKey, r.szUserID, pszClientIP, totalFlag, q.checkRow,
                                                     q.maxRows, q.archive, q.parts, q.sortKey, &p, &total);
          if (rc != 0) {
            xERR(__FILE__, __LINE__, "CQZSFolder::GetWorkitemsSetPaginationByEachType() err. (%d)\n",
                 static_cast<int>(rc));
          }
        }
        if (rc != 0) return r.Fail(rc);
        // In a count request the pager's total is the whole answer: one number and no file.
        if (totalFlag != 0) return r.Answer(0, "U", [&](CNetMng& net) { net.SendULONG(total); });
        if (f.fDebug != 0) xDBG(1, __FILE__, __LINE__, "Workitem rsfile = %s\n", p.szRSFile);
        // The page files belong to the paged result: the later pages are
        // read through the DB-procedure service (60714).
        rc = r.Answer(
            0, "SUUUC",
            [&](CNetMng& net) {
              // The sends must follow the format text SUUUC: S is the temporary file name, the
              // three U are the page numbers, and C is the file given after this lambda.
              net.SendLPSBYTE(p.szTmpFile);
              net.SendULONG(p.ulCurrentPageCnt);
              net.SendULONG(p.ulTotalPageCnt);
              net.SendULONG(p.ulCurrentPageRecordCnt);
            },
            {{'C', p.szRSFile}});
        // Called whatever the answer's result was, so a failed send does not change how the page
        // file is treated; rc still carries the send's error.
        r.Keep(p.szRSFile);
        return rc;
      });
}
