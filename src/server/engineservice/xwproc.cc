// Process creation (96100, 96101 and the 96103 runners) and start (96117,
// 96118 and the 96116 runner).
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
#include "server/engine/core/queue_items.h"
#include "server/engineservice/eng_frame.h"
#include "server/engineservice/eng_handlers.h"
#include "server/engineservice/engine_service.h"
#include "server/engineservice/queue_reader.h"
#include "server/query/queue_errlog.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/settings.h"
#include "server/support/stop_point.h"

namespace qzengsvc {
namespace {

// The files of a creation request: record sets and their companions, with
// the arrays the engine reads.
struct InstFiles {
  std::vector<std::uint32_t> attIds;
  std::vector<VY_WFILE> att;
  std::vector<VY_WFILENAME> vars;
  void Link(VY_INSTDATA* d) {
    d->ulAttachFileCnt = static_cast<std::uint32_t>(att.size());
    d->lpAttachFile = att.empty() ? nullptr : att.data();
    d->ulWFileNameCnt = static_cast<std::uint32_t>(vars.size());
    d->lpWFileName = vars.empty() ? nullptr : vars.data();
  }
};

// Items 3 to 17 of 96100 and 96101.
std::uint32_t ReadInstItems(CEngRequest& q, VY_INSTDATA* d) {
  std::uint32_t rc = q.Text("szDefSvrID", d->szDefSvrID, sizeof d->szDefSvrID);
  if (rc == 0) rc = q.Num("ulDefOrgProcDefID", &d->ulDefOrgProcDefID);
  if (rc == 0) rc = q.Text("szProcName", d->szProcName, sizeof d->szProcName);
  if (rc == 0) rc = q.Char("bUrgent", &d->bUrgent);
  if (rc == 0) rc = q.Char("bPasswdFlag", &d->bPasswdFlag);
  if (rc == 0) rc = q.Text("szParentSvrID", d->szParentSvrID, sizeof d->szParentSvrID);
  if (rc == 0) rc = q.Num("ulParentProcID", &d->ulParentProcID);
  if (rc == 0) rc = q.Num("ulParentActSeq", &d->ulParentActSeq);
  if (rc == 0) rc = q.Char("bParentActType", &d->bParentActType);
  if (rc == 0) rc = q.Num("ulInstFldrID", &d->ulInstFldrID);
  if (rc == 0) rc = q.Num("ulArchiveFldrID", &d->ulArchiveFldrID);
  if (rc == 0) rc = q.Text("szCreator", d->szCreator, sizeof d->szCreator);
  if (rc == 0) rc = q.Text("szDesc", d->szDesc, sizeof d->szDesc);
  if (rc == 0) rc = q.Text("szCustomID", d->szCustomID, sizeof d->szCustomID);
  if (rc == 0) rc = q.Text("szStartActName", d->szStartActName, sizeof d->szStartActName);
  return rc;
}

// Receives the attachment and variable files of a creation into temporary
// names.
std::uint32_t RecvInstFilesTmp(CEngRequest& q, VY_INSTDATA* d, InstFiles* f, std::uint32_t attFlag,
                               std::uint32_t attCnt, std::uint32_t varFlag, std::uint32_t varCnt) {
  std::uint32_t rc = 0;
  char path[257];
  if (attFlag == 1) {
    if ((rc = q.RecvTmp('O', d->szRSAttachFile)) != 0) return rc;
    for (std::uint32_t i = 0; i < attCnt; ++i) {
      if ((rc = q.RecvTmp('R', path)) != 0) return rc;
      f->att.push_back(FileEntry(eAttach_File, f->attIds[i], path));
    }
  }
  if (varFlag == 1) {
    if ((rc = q.RecvTmp('O', d->szRSRlvntDataFile)) != 0) return rc;
    for (std::uint32_t i = 0; i < varCnt; ++i) {
      if ((rc = q.RecvTmp('R', path)) != 0) return rc;
      f->vars.push_back(NameEntry(path));
    }
  }
  f->Link(d);
  return 0;
}

}  // namespace

void UseQueuedSlot(const char* szSlot, VY_CONNDATA* lpConnData) {
  if (qzeng::IsActingForSlot(szSlot)) {
    std::snprintf(lpConnData->szSessionInfo, sizeof lpConnData->szSessionInfo, "%s", szSlot);
  }
}

char* RecordServer(VY_CONNDATA* lpConnData) {
  if (lpConnData->szSvrID[0] == '\0') {
    std::snprintf(lpConnData->szSvrID, sizeof lpConnData->szSvrID, "%s", g_szServerID);
  }
  return lpConnData->szSvrID;
}

std::string QueueBucketDir(const char* szRoot, const char* szSvrID, const char* szQID, ULONG ulQueueSeq) {
  return std::string(szRoot) + "/" + szSvrID + "/" + szQID + "/" + std::to_string(ulQueueSeq % 500);
}

std::string MapIdName(const char* szPrefix, ULONG ulQueueSeq, const std::vector<std::uint32_t>& ids) {
  std::string s = std::string(szPrefix) + std::to_string(ulQueueSeq) + "_";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) s += ".";
    s += std::to_string(ids[i]);
  }
  return s;
}

void RowFileEntries(const char* szRS, std::uint32_t ulCount, EWFileType type, std::vector<VY_WFILE>* lpOut,
                    std::vector<std::string>* lpPaths) {
  if (szRS[0] == '\0') return;
  if (lpPaths != nullptr) lpPaths->emplace_back(szRS);
  const std::uint32_t cnt = std::min<std::uint32_t>(ulCount, kMaxCompanionFiles);
  std::vector<std::uint32_t> ids;
  if (!MapIdsOfName(szRS, cnt, &ids)) {
    if (g_uwEngDBG.load() != 0) xDBG(1, __FILE__, __LINE__, "MapID is abnormal\n");
    ids.assign(cnt, 0);
  }
  for (std::uint32_t i = 0; i < cnt; ++i) {
    const std::string f = std::string(szRS) + "." + std::to_string(i);
    lpOut->push_back(FileEntry(type, ids[i], f));
    if (lpPaths != nullptr) lpPaths->push_back(f);
  }
}

void RowNameEntries(const char* szRS, std::uint32_t ulCount, std::vector<VY_WFILENAME>* lpOut,
                    std::vector<std::string>* lpPaths) {
  if (szRS[0] == '\0') return;
  if (lpPaths != nullptr) lpPaths->emplace_back(szRS);
  const std::uint32_t cnt = std::min<std::uint32_t>(ulCount, kMaxCompanionFiles);
  for (std::uint32_t i = 0; i < cnt; ++i) {
    const std::string f = std::string(szRS) + "." + std::to_string(i);
    lpOut->push_back(NameEntry(f));
    if (lpPaths != nullptr) lpPaths->push_back(f);
  }
}

bool MapIdsOfName(const std::string& path, ULONG ulCount, std::vector<std::uint32_t>* ids) {
  ids->clear();
  const std::size_t us = path.rfind('_');
  if (us == std::string::npos) return ulCount == 0;
  const std::string tail = path.substr(us + 1);
  std::size_t at = 0;
  for (ULONG i = 0; i < ulCount; ++i) {
    std::size_t end = at;
    while (end < tail.size() && tail[end] >= '0' && tail[end] <= '9') ++end;
    if (end == at || end - at > 10) return false;
    const unsigned long long v = std::strtoull(tail.substr(at, end - at).c_str(), nullptr, 10);
    if (v > 0xFFFFFFFFull) return false;
    ids->push_back(static_cast<std::uint32_t>(v));
    if (i + 1 < ulCount) {
      if (end >= tail.size() || tail[end] != '.') return false;
      at = end + 1;
    } else {
      at = end;
    }
  }
  return at == tail.size();
}

std::uint32_t svCreateInstance(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  CEngRequest q(net, "svCreateInstance", ulCommand, szClientIP);
  VY_CONNDATA id{};
  if (std::uint32_t rc = q.Begin(&id); rc != 0) return rc;
  auto d = std::make_unique<VY_INSTDATA>();
  InstFiles files;
  std::uint32_t startFlag = 0, attFlag = 0, attCnt = 0, varFlag = 0, varCnt = 0;
  std::uint32_t rc = ReadInstItems(q, d.get());
  if (rc == 0) rc = q.Num("ulStartFlag", &startFlag);
  if (rc == 0) rc = q.Num("ulSendWitemToClient", &d->ulSendWitemToClient);
  if (rc == 0) rc = q.Num("attach flag", &attFlag);
  if (rc == 0) rc = q.Num("ulAttachFileCnt", &attCnt);
  if (rc == 0) rc = q.Ids("attachment ids", &files.attIds);
  if (rc == 0) rc = q.Num("variable flag", &varFlag);
  if (rc == 0) rc = q.Num("ulWFileNameCnt", &varCnt);
  if (rc == 0) rc = q.Num("ulSendRSType", &d->ulSendRSType);
  if (rc == 0) rc = q.Text("szRSInfo", d->szRSInfo, sizeof d->szRSInfo);
  if (rc == 0) rc = CheckCompanions(attFlag, attCnt, &files.attIds);
  if (rc == 0) rc = CheckCompanions(varFlag, varCnt, nullptr);
  if (rc == 0) rc = RecvInstFilesTmp(q, d.get(), &files, attFlag, attCnt, varFlag, varCnt);
  if (rc != 0) return q.Fail(rc);
  d->ulStartFlag = startFlag;
  CQZEng eng(&id);
  ULONG procID = 0;
  char witemFile[257] = "";
  rc = eng.CreateInstance(d.get(), startFlag, &procID, witemFile);
  q.Track(witemFile);
  const bool send = startFlag != 0 && d->ulSendWitemToClient != 0;
  std::vector<std::pair<char, std::string>> out;
  if (send) out.emplace_back('O', witemFile);
  rc = q.Answer(rc, send ? "UC" : "UN", [&](CNetMng& n) { n.SendULONG(procID); }, out);
  eng.WaitThread();
  return rc;
}

std::uint32_t svAsyncCreateInstance(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  CEngRequest q(net, "svAsyncCreateInstance", ulCommand, szClientIP);
  VY_CONNDATA id{};
  if (std::uint32_t rc = q.Begin(&id); rc != 0) return rc;
  auto d = std::make_unique<VY_INSTDATA>();
  InstFiles files;
  std::uint32_t attFlag = 0, attCnt = 0, varFlag = 0, varCnt = 0;
  std::uint32_t rc = ReadInstItems(q, d.get());
  if (rc == 0) rc = q.Num("attach flag", &attFlag);
  if (rc == 0) rc = q.Num("ulAttachFileCnt", &attCnt);
  if (rc == 0) rc = q.Ids("attachment ids", &files.attIds);
  if (rc == 0) rc = q.Num("variable flag", &varFlag);
  if (rc == 0) rc = q.Num("ulWFileNameCnt", &varCnt);
  if (rc == 0) rc = CheckCompanions(attFlag, attCnt, &files.attIds);
  if (rc == 0) rc = CheckCompanions(varFlag, varCnt, nullptr);
  if (rc != 0) return q.Fail(rc);
  const bool table = GetUseQueueDBOption() != 0;
  CQZEng eng(&id);
  initializeQueueDBMutex();
  if (!table) {
    rc = RecvInstFilesTmp(q, d.get(), &files, attFlag, attCnt, varFlag, varCnt);
    if (rc != 0) return q.Fail(rc);
    rc = eng.AsyncCreateInstance(id.szSvrID, szClientIP, d.get());
  } else {
    // The server id becomes a directory name.
    if (!IsPlainName(id.szSvrID)) return q.Fail(QZ_INVALID_VALUE);
    ULONG seq = 0;
    if ((rc = eng.wGetNewQueueSeq(&seq)) != 0) {
      xERR(__FILE__, __LINE__, "wGetNewQueueSeq() = %d\n", static_cast<int>(rc));
      return q.Fail(rc);
    }
    d->ulQueueSeq = seq;
    std::snprintf(d->szQID, sizeof d->szQID, "%s", GetQueueIDKey());
    if (attFlag == 1) {
      // The map ids travel in the record set's name.
      std::vector<std::uint32_t> ids(files.attIds.begin(), files.attIds.begin() + attCnt);
      const std::string rs =
          QueueBucketDir(GetQueueAttPath(), id.szSvrID, d->szQID, seq) + "/" + MapIdName("att", seq, ids);
      std::snprintf(d->szRSAttachFile, sizeof d->szRSAttachFile, "%s", rs.c_str());
      PreMakeDir(rs.c_str());
      if ((rc = q.RecvAt('O', rs)) != 0) return q.Fail(rc);
      for (std::uint32_t i = 0; i < attCnt; ++i) {
        const std::string f = rs + "." + std::to_string(i);
        if ((rc = q.RecvAt('R', f)) != 0) return q.Fail(rc);
        files.att.push_back(FileEntry(eAttach_File, ids[i], f));
      }
    }
    if (varFlag == 1) {
      const std::string rs =
          QueueBucketDir(GetQueuePath(), id.szSvrID, d->szQID, seq) + "/_RsRlvnt_" + std::to_string(seq);
      std::snprintf(d->szRSRlvntDataFile, sizeof d->szRSRlvntDataFile, "%s", rs.c_str());
      PreMakeDir(rs.c_str());
      if ((rc = q.RecvAt('O', rs)) != 0) return q.Fail(rc);
      for (std::uint32_t i = 0; i < varCnt; ++i) {
        const std::string f = rs + "." + std::to_string(i);
        if ((rc = q.RecvAt('R', f)) != 0) return q.Fail(rc);
        files.vars.push_back(NameEntry(f));
      }
    }
    files.Link(d.get());
    rc = eng.AsyncCreateInstanceQDB(id.szSvrID, szClientIP, d.get());
    // The committed row names the files; without it they go.
    if (rc == 0) q.KeepFiles();
  }
  rc = q.Answer(rc);
  eng.WaitThread();
  return rc;
}

std::uint32_t svStartInstance(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  CEngRequest q(net, "svStartInstance", ulCommand, szClientIP);
  VY_CONNDATA id{};
  if (std::uint32_t rc = q.Begin(&id); rc != 0) return rc;
  char idStr[256] = "", startAct[101] = "", rsInfo[2049] = "";
  char idType = 0;
  std::uint32_t send = 0, rsType = 0;
  std::uint32_t rc = q.Text("szIDStr", idStr, sizeof idStr);
  if (rc == 0) rc = q.Char("bIDType", &idType);
  if (rc == 0) rc = q.Text("szStartActName", startAct, sizeof startAct);
  if (rc == 0) rc = q.Num("ulSendWitemToClient", &send);
  if (rc == 0) rc = q.Num("ulSendRSType", &rsType);
  if (rc == 0) rc = q.Text("szRSInfo", rsInfo, sizeof rsInfo);
  if (rc != 0) return q.Fail(rc);
  CQZEng eng(&id);
  char witemFile[257] = "";
  rc = eng.StartInstance(idStr, idType, startAct, send, rsType, rsInfo, witemFile);
  q.Track(witemFile);
  std::vector<std::pair<char, std::string>> out;
  if (send != 0) out.emplace_back('O', witemFile);
  rc = q.Answer(rc, send != 0 ? "C" : "N", nullptr, out);
  eng.WaitThread();
  return rc;
}

std::uint32_t svAsyncStartInstance(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  CEngRequest q(net, "svAsyncStartInstance", ulCommand, szClientIP);
  VY_CONNDATA id{};
  if (std::uint32_t rc = q.Begin(&id); rc != 0) return rc;
  char idStr[256] = "", startAct[101] = "", rsInfo[2049] = "";
  char idType = 0;
  std::uint32_t rsType = 0;
  std::uint32_t rc = q.Text("szIDStr", idStr, sizeof idStr);
  if (rc == 0) rc = q.Char("bIDType", &idType);
  if (rc == 0) rc = q.Text("szStartActName", startAct, sizeof startAct);
  if (rc == 0) rc = q.Num("ulSendRSType", &rsType);
  if (rc == 0) rc = q.Text("szRSInfo", rsInfo, sizeof rsInfo);
  if (rc != 0) return q.Fail(rc);
  CQZEng eng(&id);
  rc = eng.AsyncStartInstance(id.szSvrID, szClientIP, idStr, idType, startAct, 0, rsType, rsInfo);
  rc = q.Answer(rc);
  eng.WaitThread();
  return rc;
}

std::uint32_t svAsyncCreateInstanceProc(const char* szDumpFileName, const CQueueFileDone* lpDone) {
  auto d = std::make_unique<VY_INSTDATA>();
  VY_CONNDATA id{};
  char client[256] = "", svrTime[20] = "";
  InstFiles files;
  CQueueReader in;
  std::uint32_t rc = in.Open(szDumpFileName);
  if (rc != 0) xERR(__FILE__, __LINE__, "cQueue.OpenQueue() = %d\n", static_cast<int>(rc));
  ULONG n = 0;
  auto num = [&](std::uint32_t* v) {
    if (rc == 0 && (rc = in.Number(&n)) == 0) *v = static_cast<std::uint32_t>(n);
  };
  auto chr = [&](char* v) {
    if (rc == 0 && (rc = in.Number(&n)) == 0) *v = static_cast<char>(n & 0xFF);
  };
  auto text = [&](char* f, std::size_t w) {
    if (rc == 0) rc = in.Text(f, w);
  };
  text(client, sizeof client);
  text(svrTime, sizeof svrTime);
  // The session key's slot: the runner acts on the identity verified when
  // the request was accepted, for the login the slot may name.
  char slot[51];
  text(slot, sizeof slot);
  UseQueuedSlot(slot, &id);
  text(id.szUsrID, sizeof id.szUsrID);
  text(id.szSvrID, sizeof id.szSvrID);
  text(d->szDefSvrID, sizeof d->szDefSvrID);
  num(&d->ulDefOrgProcDefID);
  text(d->szProcName, sizeof d->szProcName);
  chr(&d->bUrgent);
  chr(&d->bPasswdFlag);
  text(d->szParentSvrID, sizeof d->szParentSvrID);
  num(&d->ulParentProcID);
  num(&d->ulParentActSeq);
  chr(&d->bParentActType);
  num(&d->ulInstFldrID);
  num(&d->ulArchiveFldrID);
  text(d->szCreator, sizeof d->szCreator);
  text(d->szDesc, sizeof d->szDesc);
  text(d->szCustomID, sizeof d->szCustomID);
  text(d->szStartActName, sizeof d->szStartActName);
  num(&d->ulSendWitemToClient);
  std::uint32_t flag = 0;
  num(&flag);
  if (rc == 0 && flag == 1) rc = in.FileEntries(d->szRSAttachFile, eAttach_File, &files.att);
  num(&flag);
  if (rc == 0 && flag == 1) rc = in.NameEntries(d->szRSRlvntDataFile, &files.vars);
  if (rc != 0) xERR(__FILE__, __LINE__, "cQueue.Dequeue() = %d\n", static_cast<int>(rc));
  in.Close();
  files.Link(d.get());
  char witemFile[257] = "";
  if (rc == 0) {
    CQZEng eng(&id);
    eng.SetSvrTime(svrTime);
    ULONG procID = 0;
    if (lpDone != nullptr) lpDone->AddStep(&eng);
    rc = eng.CreateInstance(d.get(), 1, &procID, witemFile);
    if (rc != 0) xERR(__FILE__, __LINE__, "cQZEng.CreateInstance() = %d\n", static_cast<int>(rc));
    eng.WaitThread();
  }
  // A test build can end the process here: committed, the file not yet gone.
  if (rc == 0) QZStopPoint("queue_aftercommit");
  if (rc != 0) EndQueuedRunWhenDatabaseLost(szDumpFileName, rc);
  if (rc != 0) {
    const std::uint32_t e =
        SaveErrorLog(RecordServer(&id), id.szUsrID, QZ_ENGCMD_ASYNC_CREATE_INSTANCE_PROC, client, NowText().c_str(), rc,
                     szDumpFileName != nullptr ? szDumpFileName : "", "Error in CreateInstance()",
                     d->ulDefOrgProcDefID, 0, 0);
    if (e != 0) xERR(__FILE__, __LINE__, "SaveErrorLog() error = %d\n", static_cast<int>(e));
  } else {
    uUnlink(szDumpFileName);
  }
  if (witemFile[0] != '\0') uUnlink(witemFile);
  return rc;
}

std::uint32_t svAsyncCreateInstanceProcQDB(VY_INSTDATA* lpInstData) {
  if (lpInstData == nullptr) {
    xERR(__FILE__, __LINE__, "svAsyncCreateInstanceProcQDB(): no request\n");
    return QZ_INVALID_VALUE;
  }
  initializeQueueDBMutex();
  VY_INSTDATA& d = *lpInstData;
  VY_CONNDATA id{};
  std::snprintf(id.szSvrID, sizeof id.szSvrID, "%s", d.szSvrID);
  std::snprintf(id.szUsrID, sizeof id.szUsrID, "%s", d.szUsrID);
  UseQueuedSlot(d.szSessionInfo, &id);
  InstFiles files;
  std::vector<std::string> remove;
  std::uint32_t rc = 0;
  RowFileEntries(d.szRSAttachFile, d.ulAttachFileCnt, eAttach_File, &files.att, &remove);
  RowNameEntries(d.szRSRlvntDataFile, d.ulWFileNameCnt, &files.vars, &remove);
  files.Link(&d);
  char witemFile[257] = "";
  std::uint32_t created = 0;
  {
    CQZEng eng(&id);
    eng.SetSvrTime(d.szSvrTime);
    ULONG procID = 0;
    // Queue sequences are numbered per server: the row is the server's. It
    // goes in the creation's transaction.
    AddQueueRowDoneStep(&eng, qzq::QUERY_ENG_DEL_QUEUE_PROCS,
                        std::string(d.szQID) + "\v" + std::to_string(d.ulQueueSeq) + "\v" + id.szSvrID);
    created = eng.CreateInstance(&d, 1, &procID, witemFile);
    if (created != 0) xERR(__FILE__, __LINE__, "cQZEng.CreateInstance() = %d\n", static_cast<int>(created));
    eng.WaitThread();
  }
  if (created == 0) QZStopPoint("queue_aftercommit");
  if (created != 0) {
    const std::string job = std::string("queueprocs ") + d.szQID + "/" + std::to_string(d.ulQueueSeq);
    EndQueuedRunWhenDatabaseLost(job.c_str(), created);
  }
  if (created != 0) {
    // A failure is recorded in the row, committed on its own.
    CQZEng book;
    book.SetConnData(&id);
    const QZQueryID& query = qzq::QUERY_ENG_MOD_QUEUE_PROCS;
    const std::string key = std::string(d.szQID) + "\v" + std::to_string(d.ulQueueSeq) + "\v" + id.szSvrID;
    const std::string params = std::to_string(created) + "\v\v" + key;
    ULONG changed = 0;
    rc = book.Start(1, 1, 0);
    if (rc == 0) rc = book.wDBExecute(query, params.c_str(), &changed, nullptr);
    rc = book.End(rc, 0, 1, -1);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "cQZEng.CEMisc::Execute(),QueryID=[%d] = %d\n", static_cast<int>(query.ulID),
           static_cast<int>(rc));
    } else if (changed != 1) {
      xERR(__FILE__, __LINE__, "QueryID=%d fail. QID=%s,QueueSeq=%d.\n", static_cast<int>(query.ulID), d.szQID,
           static_cast<int>(d.ulQueueSeq));
    }
  }
  if (witemFile[0] != '\0') uUnlink(witemFile);
  for (const std::string& f : remove) uUnlink(f.c_str());
  return rc;
}

std::uint32_t svAsyncStartInstanceProc(const char* szDumpFileName, const CQueueFileDone* lpDone) {
  VY_CONNDATA id{};
  char client[256] = "", svrTime[20] = "", idStr[256] = "", startAct[101] = "", rsInfo[2049] = "";
  char idType = 0;
  ULONG send = 0, rsType = 0, n = 0;
  CQueueReader in;
  std::uint32_t rc = in.Open(szDumpFileName);
  if (rc != 0) xERR(__FILE__, __LINE__, "cQueue.OpenQueue() = %d\n", static_cast<int>(rc));
  char slot[51] = "";
  if (rc == 0) rc = in.Text(client, sizeof client);
  if (rc == 0) rc = in.Text(svrTime, sizeof svrTime);
  if (rc == 0 && (rc = in.Text(slot, sizeof slot)) == 0) UseQueuedSlot(slot, &id);
  if (rc == 0) rc = in.Text(id.szUsrID, sizeof id.szUsrID);
  if (rc == 0) rc = in.Text(id.szSvrID, sizeof id.szSvrID);
  if (rc == 0) rc = in.Text(idStr, sizeof idStr);
  if (rc == 0 && (rc = in.Number(&n)) == 0) idType = static_cast<char>(n & 0xFF);
  if (rc == 0) rc = in.Text(startAct, sizeof startAct);
  if (rc == 0) rc = in.Number(&send);
  if (rc == 0) rc = in.Number(&rsType);
  if (rc == 0) rc = in.Text(rsInfo, sizeof rsInfo);
  if (rc != 0) xERR(__FILE__, __LINE__, "cQueue.Dequeue() = %d\n", static_cast<int>(rc));
  if (const std::uint32_t c = in.Close(); c != 0) {
    xERR(__FILE__, __LINE__, "cQueue.CloseQueue() = %d\n", static_cast<int>(c));
  }
  char witemFile[257] = "";
  if (rc == 0) {
    CQZEng eng(&id);
    eng.SetSvrTime(svrTime);
    if (lpDone != nullptr) lpDone->AddStep(&eng);
    rc = eng.StartInstance(idStr, idType, startAct, send, rsType, rsInfo, witemFile);
    if (rc != 0) xERR(__FILE__, __LINE__, "cQZEng.StartInstance() = %d\n", static_cast<int>(rc));
    eng.WaitThread();
  }
  if (rc == 0) QZStopPoint("queue_aftercommit");
  if (rc != 0) EndQueuedRunWhenDatabaseLost(szDumpFileName, rc);
  if (rc != 0) {
    const std::uint32_t e = SaveErrorLog(RecordServer(&id), id.szUsrID, QZ_ENGCMD_ASYNC_START_INSTANCE_PROC, client,
                                         NowText().c_str(), rc, szDumpFileName != nullptr ? szDumpFileName : "",
                                         "Error in StartInstance()", 0, std::strtoul(idStr, nullptr, 10), 0);
    if (e != 0) xERR(__FILE__, __LINE__, "SaveErrorLog() error = %d\n", static_cast<int>(e));
  } else {
    uUnlink(szDumpFileName);
  }
  if (send != 0 && witemFile[0] != '\0') uUnlink(witemFile);
  return rc;
}

}  // namespace qzengsvc
