// Work-item completion (96160, 96161 and the 96162 runners) and the
// one-call work-item read (96174).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzpath.h"
#include "server/dbo/server_util.h"
#include "server/engine/core/eng_util.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/workitem/witem_util.h"
#include "server/engineservice/eng_frame.h"
#include "server/engineservice/eng_handlers.h"
#include "server/engineservice/engine_service.h"
#include "server/engineservice/queue_reader.h"
#include "server/query/queue_errlog.h"
#include "server/support/qzlog.h"
#include "server/support/stop_point.h"
#include "server/support/qzquery_ids.h"
#include "server/support/settings.h"

namespace qzengsvc {
namespace {

// Longest text of one queue-table row.
constexpr std::size_t kMaxQueueRowBytes = 6144;

// A completion request with the storage its pointers refer to.
struct Completion {
  VY_WITEMCMPLT r{};
  std::vector<VY_WFILE> apps, att;
  std::vector<VY_WFILENAME> vars;
  std::string sql;
  void Link() {
    r.ulWitemAppFileCnt = static_cast<std::uint32_t>(apps.size());
    r.lpWitemAppFile = apps.empty() ? nullptr : apps.data();
    r.ulAttachFileCnt = static_cast<std::uint32_t>(att.size());
    r.lpAttachFile = att.empty() ? nullptr : att.data();
    r.ulWFileNameCnt = static_cast<std::uint32_t>(vars.size());
    r.lpWFileName = vars.empty() ? nullptr : vars.data();
    r.szExecSql = sql.empty() ? nullptr : sql.data();
  }
};

void Copy(char* dest, std::size_t width, const std::string& s) { std::snprintf(dest, width, "%s", s.c_str()); }

// The flags and counts of a completion request (items 3 to 21).
struct CmpltItems {
  std::uint32_t priority = 0, authFlag = 0;
  std::uint32_t appFlag = 0, appCnt = 0, attFlag = 0, attCnt = 0;
  std::uint32_t subFlag = 0, signFlag = 0, cmntFlag = 0, varFlag = 0, varCnt = 0;
  std::vector<std::uint32_t> appIds, attIds;
};

std::uint32_t ReadCmpltItems(CEngRequest& q, Completion* c, CmpltItems* it) {
  VY_WITEMCMPLT& r = c->r;
  std::uint32_t rc = q.Items({{"priority", it->priority}, {"authority check flag", it->authFlag},
                              {"ulProcID", r.ulProcID}, {"ulActSeq", r.ulActSeq}, {"ulWitemSeq", r.ulWitemSeq},
                              {"ulResponse", r.ulResponse}, {"ulCmpltMode", r.ulCmpltMode},
                              {"application file flag", it->appFlag}, {"ulWitemAppFileCnt", it->appCnt}});
  if (rc == 0) rc = q.Ids("application map ids", &it->appIds);
  if (rc == 0) rc = q.Num("attachment file flag", &it->attFlag);
  if (rc == 0) rc = q.Num("ulAttachFileCnt", &it->attCnt);
  if (rc == 0) rc = q.Ids("attachment map ids", &it->attIds);
  if (rc == 0) rc = q.Num("sub-process file flag", &it->subFlag);
  if (rc == 0) rc = q.Num("signature file flag", &it->signFlag);
  if (rc == 0) rc = q.Num("comment file flag", &it->cmntFlag);
  if (rc == 0) rc = q.LongText("szExecSql", &c->sql, kMaxExecSqlBytes);
  if (rc == 0) rc = q.Num("process-variable file flag", &it->varFlag);
  if (rc == 0) rc = q.Num("ulWFileNameCnt", &it->varCnt);
  if (rc == 0) rc = CheckCompanions(it->appFlag, it->appCnt, &it->appIds);
  if (rc == 0) rc = CheckCompanions(it->attFlag, it->attCnt, &it->attIds);
  if (rc == 0) rc = CheckCompanions(it->varFlag, it->varCnt, nullptr);
  if (rc != 0) return rc;
  return CheckExecSqlList(c->sql);
}

std::uint32_t RecvCmpltFiles(CEngRequest& q, Completion* c, const CmpltItems& it, bool table, const std::string& dir,
                             ULONG seq) {
  VY_WITEMCMPLT& r = c->r;
  std::uint32_t rc = 0;
  auto recv = [&](char letter, char* field, const std::string& name) {
    if (!table) return q.RecvTmp(letter, field);
    const std::string path = dir + "/" + name;
    Copy(field, 257, path);
    PreMakeDir(path.c_str());
    return q.RecvAt(letter, path);
  };
  auto companions = [&](char* rsField, const std::vector<std::uint32_t>& ids, std::uint32_t cnt, EWFileType type,
                        std::vector<VY_WFILE>* out) {
    for (std::uint32_t i = 0; i < cnt; ++i) {
      char path[257] = "";
      std::uint32_t c2 = 0;
      if (table) {
        Copy(path, sizeof path, std::string(rsField) + "." + std::to_string(i));
        c2 = q.RecvAt('R', path);
      } else {
        c2 = q.RecvTmp('R', path);
      }
      if (c2 != 0) return c2;
      out->push_back(FileEntry(type, ids[i], path));
    }
    return 0u;
  };
  const std::string s = std::to_string(seq);
  if (it.appFlag == 1) {
    std::vector<std::uint32_t> ids(it.appIds.begin(), it.appIds.begin() + it.appCnt);
    if ((rc = recv('O', r.szRSWitemAppFile, MapIdName("app", seq, ids))) != 0) return rc;
    if ((rc = companions(r.szRSWitemAppFile, ids, it.appCnt, eWitemApp_File, &c->apps)) != 0) return rc;
  }
  if (it.attFlag == 1) {
    std::vector<std::uint32_t> ids(it.attIds.begin(), it.attIds.begin() + it.attCnt);
    if ((rc = recv('O', r.szRSAttachFile, MapIdName("att", seq, ids))) != 0) return rc;
    if ((rc = companions(r.szRSAttachFile, ids, it.attCnt, eAttach_File, &c->att)) != 0) return rc;
  }
  if (it.subFlag == 1 && (rc = recv('O', r.szSubProcFile, "sub" + s)) != 0) return rc;
  if (it.signFlag == 1 && (rc = recv('R', r.szRepSignFile, "sign" + s)) != 0) return rc;
  if (it.cmntFlag == 1 && (rc = recv('O', r.szRSCmntFile, "cmnt" + s)) != 0) return rc;
  if (it.varFlag == 1) {
    if ((rc = recv('O', r.szRSRlvntDataFile, "appd" + s + "_")) != 0) return rc;
    for (std::uint32_t i = 0; i < it.varCnt; ++i) {
      char path[257] = "";
      if (table) {
        Copy(path, sizeof path, std::string(r.szRSRlvntDataFile) + "." + std::to_string(i));
        rc = q.RecvAt('R', path);
      } else {
        rc = q.RecvTmp('R', path);
      }
      if (rc != 0) return rc;
      c->vars.push_back(NameEntry(path));
    }
  }
  c->Link();
  return 0;
}

// Every path a completion names, companions included.
std::vector<std::string> FilesOf(const VY_WITEMCMPLT& r) {
  std::vector<std::string> out;
  for (const char* f : {r.szRSWitemAppFile, r.szRSAttachFile, r.szSubProcFile, r.szRepSignFile, r.szRSCmntFile,
                        r.szRSRlvntDataFile}) {
    if (f[0] != '\0') out.emplace_back(f);
  }
  for (std::uint32_t i = 0; r.lpWitemAppFile != nullptr && i < r.ulWitemAppFileCnt; ++i)
    out.emplace_back(r.lpWitemAppFile[i].szFileName);
  for (std::uint32_t i = 0; r.lpAttachFile != nullptr && i < r.ulAttachFileCnt; ++i)
    out.emplace_back(r.lpAttachFile[i].szFileName);
  for (std::uint32_t i = 0; r.lpWFileName != nullptr && i < r.ulWFileNameCnt; ++i)
    out.emplace_back(r.lpWFileName[i].szFileName);
  return out;
}

}  // namespace

std::uint32_t CheckExecSqlList(const std::string& list) {
  std::size_t start = 0;
  for (std::size_t end; (end = list.find('\v', start)) != std::string::npos; start = end + 1) {
    const std::string entry = list.substr(start, end - start);
    if (entry.empty()) continue;
    const std::string id = entry.substr(0, entry.find('\f'));
    bool allowed = !id.empty() && id.size() <= 9 && id.find_first_not_of("0123456789") == std::string::npos;
    if (allowed) {
      const unsigned long v = std::strtoul(id.c_str(), nullptr, 10);
      allowed = std::find(std::begin(qzq::kClientRunnable), std::end(qzq::kClientRunnable), v) !=
                std::end(qzq::kClientRunnable);
    }
    if (!allowed) {
      xERR(__FILE__, __LINE__, "szExecSql names a statement a client may not run: %d = %s\n", QZ_INVALID_VALUE,
           "QZ_INVALID_VALUE");
      return QZ_INVALID_VALUE;
    }
  }
  return 0;
}

std::uint32_t svSyncCompleteWitem(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  CEngRequest q(net, "svSyncCompleteWitem", ulCommand, szClientIP);
  VY_CONNDATA id{};
  if (std::uint32_t rc = q.Begin(&id); rc != 0) return rc;
  auto c = std::make_unique<Completion>();
  CmpltItems it;
  std::uint32_t rc = ReadCmpltItems(q, c.get(), &it);
  if (rc == 0) rc = RecvCmpltFiles(q, c.get(), it, false, "", 0);
  if (rc != 0) return q.Fail(rc);
  // The mark commits on its own with the complete right checked, before
  // the run lock is waited for (CQZEng::SyncCompleteWitem).
  CQZEng eng(&id);
  rc = eng.SyncCompleteWitem(&c->r);
  rc = q.Answer(rc);
  eng.WaitThread();
  return rc;
}

std::uint32_t svAsyncCompleteWitem(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  CEngRequest q(net, "svAsyncCompleteWitem", ulCommand, szClientIP);
  VY_CONNDATA id{};
  if (std::uint32_t rc = q.Begin(&id); rc != 0) return rc;
  auto c = std::make_unique<Completion>();
  CmpltItems it;
  std::uint32_t rc = ReadCmpltItems(q, c.get(), &it);
  if (rc != 0) return q.Fail(rc);
  const bool table = GetUseQueueDBOption() != 0;
  CQZEng eng(&id);
  std::string dir;
  if (table) {
    // The server id becomes a directory name.
    if (!IsPlainName(id.szSvrID)) return q.Fail(QZ_INVALID_VALUE);
    initializeQueueDBMutex();
    ULONG seq = 0;
    if ((rc = eng.wGetNewQueueSeq(&seq)) != 0) {
      xERR(__FILE__, __LINE__, "wGetNewQueueSeq() = %d\n", static_cast<int>(rc));
      return q.Fail(rc);
    }
    c->r.ulQueueSeq = seq;
    Copy(c->r.szQID, sizeof c->r.szQID, GetQueueIDKey());
    dir = QueueBucketDir(GetQueueAttPath(), id.szSvrID, c->r.szQID, seq);
  }
  rc = RecvCmpltFiles(q, c.get(), it, table, dir, c->r.ulQueueSeq);
  // A queue-table row holds at most kMaxQueueRowBytes.
  if (rc == 0 && table &&
      qzeng::witem::CompletionRow(c->r, szClientIP, eng.GetSvrTime(), id.szSessionInfo, id.szUsrID, id.szSvrID)
              .size() >
          kMaxQueueRowBytes) {
    xERR(__FILE__, __LINE__, "queue row longer than %zu bytes: %d = %s\n", kMaxQueueRowBytes, QZ_OUT_OF_RANGE,
         "QZ_OUT_OF_RANGE");
    rc = QZ_OUT_OF_RANGE;
  }
  if (rc != 0) return q.Fail(rc);
  // The complete right is always checked (item 4 is read and not used).
  rc = table ? eng.AsyncCompleteWitemQDB(id.szSvrID, szClientIP, it.priority, 1, &c->r)
             : eng.AsyncCompleteWitem(id.szSvrID, szClientIP, it.priority, 1, &c->r);
  // The committed row names the files; without it they go.
  if (table && rc == 0) q.KeepFiles();
  rc = q.Answer(rc);
  eng.WaitThread();
  return rc;
}

std::uint32_t svGetWorkItemInfoEx(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP) {
  CEngRequest q(net, "svGetWorkItemInfoEx", ulCommand, szClientIP);
  VY_CONNDATA id{};
  std::uint32_t procID = 0, witemSeq = 0, archive = 0, options = 0;
  std::uint32_t rc = 0;
  try {
    rc = net.RealRecvData();
    if (rc == 0) rc = uGetSessionInfo(net, &id);
    if (rc == 0) rc = q.Num("process id", &procID);
    if (rc == 0) rc = q.Num("work-item sequence", &witemSeq);
    if (rc == 0) rc = q.Num("archive flag", &archive);
    if (rc == 0) rc = q.Num("options", &options);
  } catch (...) {
    rc = QZ_ERROR_ENG_READ_EXCEPTION;
  }
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "NRGetWorkitemInfoEx() = %d\n", static_cast<int>(rc));
    q.Fail(rc);
    net.SocketClose();
    return rc;
  }
  char files[7][256] = {};
  try {
    VY_CONNDATA conn{};
    Copy(conn.szSvrID, sizeof conn.szSvrID, lpServerInfo != nullptr ? lpServerInfo->szServerID : "");
    Copy(conn.szUsrID, sizeof conn.szUsrID, id.szUsrID);
    CQZEng eng;
    eng.SetConnData(&conn);
    rc = eng.GetWorkitemInfoEx(id.szSessionInfo, id.szUsrID, szClientIP, conn.szSvrID, procID, witemSeq, archive,
                               options, files);
    for (const char* f : files) q.Track(f);
    if (rc != 0) {
      q.Fail(rc);
    } else {
      std::vector<std::pair<char, std::string>> out;
      for (const char* f : files) out.emplace_back('R', f);
      rc = q.Answer(0, "YYYYYYY", nullptr, out);
    }
  } catch (...) {
    rc = QZ_ERROR_ENG_HANDLER_EXCEPTION;
  }
  // This handler closes its connection itself; the switch does not again.
  net.SocketClose();
  return rc;
}

std::uint32_t svAsyncCompleteWitemProc(const char* szDumpFileName, const CQueueFileDone* lpDone) {
  auto c = std::make_unique<Completion>();
  VY_WITEMCMPLT& r = c->r;
  VY_CONNDATA id{};
  char client[256] = "", svrTime[20] = "", slot[51] = "";
  CQueueReader in;
  std::uint32_t rc = in.Open(szDumpFileName);
  if (rc != 0) xERR(__FILE__, __LINE__, "cQueue.OpenQueue() = %d\n", static_cast<int>(rc));
  ULONG n = 0;
  auto num = [&](std::uint32_t* v) {
    if (rc == 0 && (rc = in.Number(&n)) == 0) *v = static_cast<std::uint32_t>(n);
  };
  if (rc == 0) rc = in.Text(client, sizeof client);
  if (rc == 0) rc = in.Text(svrTime, sizeof svrTime);
  // The session key's slot: the runner acts on the identity verified when
  // the request was accepted, for the login the slot may name.
  if (rc == 0 && (rc = in.Text(slot, sizeof slot)) == 0) UseQueuedSlot(slot, &id);
  if (rc == 0) rc = in.Text(id.szUsrID, sizeof id.szUsrID);
  if (rc == 0) rc = in.Text(id.szSvrID, sizeof id.szSvrID);
  num(&r.ulProcID);
  num(&r.ulActSeq);
  num(&r.ulWitemSeq);
  num(&r.ulResponse);
  num(&r.ulCmpltMode);
  auto withFiles = [&](char* rsField, EWFileType type, std::vector<VY_WFILE>* out) {
    std::uint32_t flag = 0;
    num(&flag);
    if (rc == 0 && flag == 1) rc = in.FileEntries(rsField, type, out);
  };
  auto single = [&](char* field) {
    std::uint32_t flag = 0;
    num(&flag);
    if (rc == 0 && flag == 1) rc = in.File(field);
  };
  withFiles(r.szRSWitemAppFile, eWitemApp_File, &c->apps);
  withFiles(r.szRSAttachFile, eAttach_File, &c->att);
  single(r.szSubProcFile);
  single(r.szRepSignFile);
  single(r.szRSCmntFile);
  std::uint32_t sqlLen = 0;
  num(&sqlLen);
  if (rc == 0 && sqlLen != 0) rc = in.Text(&c->sql);
  std::uint32_t varFlag = 0;
  num(&varFlag);
  if (rc == 0 && varFlag == 1) rc = in.NameEntries(r.szRSRlvntDataFile, &c->vars);
  if (rc != 0) xERR(__FILE__, __LINE__, "cQueue.Dequeue() = %d\n", static_cast<int>(rc));
  in.Close();
  c->Link();
  // Statements are checked again before anything runs.
  if (rc == 0) rc = CheckExecSqlList(c->sql);
  if (rc == 0) {
    CQZEng eng(&id);
    eng.SetSvrTime(svrTime);
    if (lpDone != nullptr) lpDone->AddStep(&eng);
    // A test build can make the run fail here as if its database session
    // had been lost (ECONNRESET on the channel), before anything ran.
    rc = QZFaultPoint("queue_lostdb") ? 104u : eng.CompleteWitem(&r);
    if (rc != 0) xERREX(__FILE__, __LINE__, r.ulProcID, "cQZEng.CompleteWitem() = %d\n", static_cast<int>(rc));
    eng.WaitThread();
  }
  if (rc == 0) QZStopPoint("queue_aftercommit");
  if (rc != 0) EndQueuedRunWhenDatabaseLost(szDumpFileName, rc);
  if (rc != 0) {
    const std::uint32_t e = SaveErrorLog(RecordServer(&id), id.szUsrID, QZ_ENGCMD_ASYNC_COMPLETE_WITEM_PROC, client,
                                         NowText().c_str(), rc, szDumpFileName != nullptr ? szDumpFileName : "",
                                         "Error in CompleteWitem()", 0, r.ulProcID, r.ulWitemSeq);
    if (e != 0) xERR(__FILE__, __LINE__, "SaveErrorLog() error = %d\n", static_cast<int>(e));
  } else {
    uUnlink(szDumpFileName);
  }
  return rc;
}

std::uint32_t svAsyncCompleteWitemProcQDB(VY_WITEMCMPLT* lpWitemCmplt) {
  if (lpWitemCmplt == nullptr) {
    xERR(__FILE__, __LINE__, "svAsyncCompleteWitemProcQDB(): no request\n");
    return 0;
  }
  auto c = std::make_unique<Completion>();
  VY_WITEMCMPLT& r = c->r;
  r = *lpWitemCmplt;
  if (lpWitemCmplt->szExecSql != nullptr) c->sql = lpWitemCmplt->szExecSql;
  VY_CONNDATA id{};
  Copy(id.szSvrID, sizeof id.szSvrID, r.szSvrID);
  Copy(id.szUsrID, sizeof id.szUsrID, r.szUsrID);
  UseQueuedSlot(r.szSessionInfo, &id);
  // What a row cannot hold is rebuilt from the names.
  RowFileEntries(r.szRSWitemAppFile, r.ulWitemAppFileCnt, eWitemApp_File, &c->apps, nullptr);
  RowFileEntries(r.szRSAttachFile, r.ulAttachFileCnt, eAttach_File, &c->att, nullptr);
  RowNameEntries(r.szRSRlvntDataFile, r.ulWFileNameCnt, &c->vars, nullptr);
  c->Link();
  std::uint32_t done = CheckExecSqlList(c->sql);
  if (done == 0) {
    CQZEng eng(&id);
    eng.SetSvrTime(r.szSvrTime);
    // Queue sequences are numbered per server: the row is the server's. It
    // goes in the completion's transaction.
    AddQueueRowDoneStep(&eng, qzq::QUERY_ENG_DEL_QUEUE_WITEM,
                        std::string(r.szQID) + "\v" + std::to_string(r.ulQueueSeq) + "\v" + id.szSvrID);
    done = QZFaultPoint("queue_lostdb") ? 104u : eng.CompleteWitem(&r);
    if (done != 0) xERREX(__FILE__, __LINE__, r.ulProcID, "cQZEng.CompleteWitem() = %d\n", static_cast<int>(done));
    eng.WaitThread();
  }
  if (done == 0) QZStopPoint("queue_aftercommit");
  if (done != 0) {
    const std::string job = std::string("queuewitem ") + r.szQID + "/" + std::to_string(r.ulQueueSeq);
    EndQueuedRunWhenDatabaseLost(job.c_str(), done);
  }
  std::uint32_t rc = 0;
  if (done != 0) {
    // A failure is recorded in the row, committed on its own.
    CQZEng book;
    book.SetConnData(&id);
    const QZQueryID& query = qzq::QUERY_ENG_MOD_QUEUE_WITEM;
    const std::string key = std::string(r.szQID) + "\v" + std::to_string(r.ulQueueSeq) + "\v" + id.szSvrID;
    const std::string params = std::to_string(done) + "\v\v" + key;
    ULONG changed = 0;
    rc = book.Start(0, 1, 0);
    if (rc == 0) rc = book.wDBExecute(query, params.c_str(), &changed, nullptr);
    rc = book.End(rc, 0, 1, -1);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "cQZEng.CEMisc::Execute(),QueryID=[%lu] = %d\n", static_cast<unsigned long>(query.ulID),
           static_cast<int>(rc));
    } else if (changed != 1) {
      xERR(__FILE__, __LINE__, "QueryID=%lu fail. QID=%s,QueueSeq=%lu.\n", static_cast<unsigned long>(query.ulID),
           r.szQID, static_cast<unsigned long>(r.ulQueueSeq));
    }
  }
  for (const std::string& f : FilesOf(r)) uUnlink(f.c_str());
  return rc;
}

}  // namespace qzengsvc
