// The queue executor's workers as a stand-in for the system tests, one pass
// over the queued engine work of one server, run in the program directory
// of that server's qzserd (CORVANE):
//
//   queue_worker files            each complete queue file under the queue
//                                 directory (server.ini [SERVER] QUEUE) whose
//                                 name ends in an engine command, handed to
//                                 svEngineThread with that code
//   queue_worker rows <server id> each waiting row of queuewitem and
//                                 queueprocs of the server, claimed ('R'),
//                                 rebuilt into the engine's request record
//                                 (the acceptance time from creationdtime)
//                                 and handed to svEngineThreadQDB
//
// Prints one line "<code> <result> <file or queue sequence>" per job. With
// QZ_WORKER_LIVE_LOG set (and server.ini [System] THREAD_LOG_DIR), each
// queue file's job starts with a line in the thread's live log, as the
// engine writes while it runs, and a second line "live kept" or "live
// gone" tells whether the log was left after the job.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/net/pipe_sock.h"
#include "common/runtime/qzpath.h"
#include "server/coreservice/queue_service.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/server_util.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/engine_types.h"
#include "server/engineservice/engine_service.h"
#include "server/support/server_info.h"
#include "server/support/settings.h"

namespace {

namespace fs = std::filesystem;

int Files() {
  std::vector<std::string> jobs;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(GetQueuePath(), ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file() && it->path().extension() == ".qdf") jobs.push_back(it->path().string());
  }
  for (const std::string& path : jobs) {
    ULONG command = 0;
    if (GetCommandFromFile(&command, path.c_str()) != 0) continue;
    if (command != 96103 && command != 96116 && command != 96162) continue;
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    char live[257] = "";
    if (std::getenv("QZ_WORKER_LIVE_LOG") != nullptr) {
      GetLiveLogFileName(live);
      if (FILE* f = live[0] != '\0' ? std::fopen(live, "a") : nullptr) {
        std::fprintf(f, "job %s\n", path.c_str());
        std::fclose(f);
      }
    }
    const std::uint32_t rc = svEngineThread(command, nullptr, 0, 0, nullptr, nullptr, name.data());
    std::printf("%lu %u %s\n", static_cast<unsigned long>(command), static_cast<unsigned>(rc), path.c_str());
    if (live[0] != '\0') std::printf("live %s\n", fs::exists(live) ? "kept" : "gone");
  }
  return 0;
}

std::string Col(CDRecordSet& rs, const char* name) {
  CDField* f = rs.GetFields()->GetItem(name);
  const char* v = f != nullptr ? f->GetValue() : nullptr;
  std::string s = v != nullptr ? v : "";
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}
std::uint32_t Num(CDRecordSet& rs, const char* name) {
  return static_cast<std::uint32_t>(std::strtoul(Col(rs, name).c_str(), nullptr, 10));
}
void Put(char* field, std::size_t width, const std::string& v) { std::snprintf(field, width, "%s", v.c_str()); }

// The waiting rows of the server; each is claimed ('R') before it runs.
std::unique_ptr<CDRecordSet> Waiting(CDConnection& conn, const char* table, const std::string& svr) {
  ULONG n = 0;
  CDRecordSet* rs = nullptr;
  // The server id is bound, never spliced into the statement.
  const std::string sql =
      std::string("select * from ") + table + " where qstate = 'W' and svrid = %s order by queueseq";
  if (conn.Execute(sql.c_str(), svr.c_str(), &n, &rs) != 0) {
    std::printf("read %s failed\n", table);
    return nullptr;
  }
  return std::unique_ptr<CDRecordSet>(rs);
}

bool Claim(CDConnection& conn, const char* table, CDRecordSet& rs) {
  ULONG n = 0;
  CDRecordSet* none = nullptr;
  // The row's key is bound, never spliced into the statement.
  const std::string sql =
      std::string("update ") + table +
      " set qstate = 'R' where qid = %s and queueseq = %s and svrid = %s and qstate = 'W'";
  const std::string key = Col(rs, "qid") + "\v" + Col(rs, "queueseq") + "\v" + Col(rs, "svrid");
  const bool ok = conn.Execute(sql.c_str(), key.c_str(), &n, &none) == 0 && n == 1;
  delete none;
  return ok;
}

int Rows(const std::string& svr) {
  CDConnection conn;
  if (conn.OpenSession(nullptr) != 0) return 2;
  if (auto rs = Waiting(conn, "queuewitem", svr)) {
    for (std::uint32_t rc = rs->MoveFirst(); rc == 0 && !rs->GetEOF(); rc = rs->MoveNext()) {
      if (!Claim(conn, "queuewitem", *rs)) continue;
      VY_WITEMCMPLT r{};
      Put(r.szQID, sizeof r.szQID, Col(*rs, "qid"));
      r.ulQueueSeq = Num(*rs, "queueseq");
      Put(r.szSvrTime, sizeof r.szSvrTime, Col(*rs, "creationdtime"));
      Put(r.szSessionInfo, sizeof r.szSessionInfo, Col(*rs, "sessioninfo"));
      Put(r.szUsrID, sizeof r.szUsrID, Col(*rs, "userid"));
      Put(r.szSvrID, sizeof r.szSvrID, Col(*rs, "svrid"));
      r.ulProcID = Num(*rs, "procid");
      r.ulActSeq = Num(*rs, "actseq");
      r.ulWitemSeq = Num(*rs, "witemseq");
      r.ulResponse = Num(*rs, "response");
      r.ulCmpltMode = Num(*rs, "cmpltmode");
      r.ulWitemAppFileCnt = Num(*rs, "witemappfilecnt");
      Put(r.szRSWitemAppFile, sizeof r.szRSWitemAppFile, Col(*rs, "witemappfile"));
      r.ulAttachFileCnt = Num(*rs, "attachfilecnt");
      Put(r.szRSAttachFile, sizeof r.szRSAttachFile, Col(*rs, "attachfile"));
      Put(r.szSubProcFile, sizeof r.szSubProcFile, Col(*rs, "subprocfile"));
      Put(r.szRepSignFile, sizeof r.szRepSignFile, Col(*rs, "repsignfile"));
      Put(r.szRSCmntFile, sizeof r.szRSCmntFile, Col(*rs, "rscmntfile"));
      std::string sql = Col(*rs, "execsql");
      r.szExecSql = sql.empty() ? nullptr : sql.data();
      r.ulWFileNameCnt = Num(*rs, "wfilenamecnt");
      Put(r.szRSRlvntDataFile, sizeof r.szRSRlvntDataFile, Col(*rs, "wfilename"));
      const std::uint32_t res = svEngineThreadQDB(96162, nullptr, 0, 0, nullptr, nullptr, &r);
      std::printf("96162 %u %lu\n", static_cast<unsigned>(res), static_cast<unsigned long>(r.ulQueueSeq));
    }
  }
  if (auto rs = Waiting(conn, "queueprocs", svr)) {
    for (std::uint32_t rc = rs->MoveFirst(); rc == 0 && !rs->GetEOF(); rc = rs->MoveNext()) {
      if (!Claim(conn, "queueprocs", *rs)) continue;
      auto d = std::make_unique<VY_INSTDATA>();
      Put(d->szQID, sizeof d->szQID, Col(*rs, "qid"));
      d->ulQueueSeq = Num(*rs, "queueseq");
      Put(d->szSvrTime, sizeof d->szSvrTime, Col(*rs, "creationdtime"));
      Put(d->szSessionInfo, sizeof d->szSessionInfo, Col(*rs, "sessioninfo"));
      Put(d->szUsrID, sizeof d->szUsrID, Col(*rs, "userid"));
      Put(d->szSvrID, sizeof d->szSvrID, Col(*rs, "svrid"));
      Put(d->szDefSvrID, sizeof d->szDefSvrID, Col(*rs, "defsvrid"));
      d->ulDefOrgProcDefID = Num(*rs, "orgprocdefid");
      Put(d->szProcName, sizeof d->szProcName, Col(*rs, "name"));
      d->bUrgent = Col(*rs, "urgent").c_str()[0];
      d->bPasswdFlag = Col(*rs, "passwdflag").c_str()[0];
      Put(d->szParentSvrID, sizeof d->szParentSvrID, Col(*rs, "parentsvrid"));
      d->ulParentProcID = Num(*rs, "parentprocid");
      d->ulParentActSeq = Num(*rs, "parentactseq");
      const std::string type = Col(*rs, "parentacttype");
      d->bParentActType = type == "?" ? '\0' : type.c_str()[0];
      d->ulInstFldrID = Num(*rs, "instfldrid");
      d->ulArchiveFldrID = Num(*rs, "archivefldrid");
      Put(d->szCreator, sizeof d->szCreator, Col(*rs, "creator"));
      Put(d->szDesc, sizeof d->szDesc, Col(*rs, "dscpt"));
      Put(d->szCustomID, sizeof d->szCustomID, Col(*rs, "customid"));
      Put(d->szStartActName, sizeof d->szStartActName, Col(*rs, "startactname"));
      d->ulSendWitemToClient = Num(*rs, "sendwitemtoclient");
      d->ulAttachFileCnt = Num(*rs, "qattachcnt");
      Put(d->szRSAttachFile, sizeof d->szRSAttachFile, Col(*rs, "qattach"));
      d->ulWFileNameCnt = Num(*rs, "qrlvntdatafilecnt");
      Put(d->szRSRlvntDataFile, sizeof d->szRSRlvntDataFile, Col(*rs, "qrlvntdatafile"));
      const std::uint32_t res = svEngineThreadQDB(96103, nullptr, 0, 0, nullptr, nullptr, d.get());
      std::printf("96103 %u %lu\n", static_cast<unsigned>(res), static_cast<unsigned long>(d->ulQueueSeq));
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: queue_worker files | rows <server id>\n");
    return 2;
  }
  bool isPipe = true;
  std::uint32_t basePort = 0, daemonCount = 1;
  CQZTransport::GetConnectionInfo("publicpipe", &isPipe, &basePort, &daemonCount);
  SetDefaultDBConnectionType(isPipe, daemonCount, basePort);
  SetEncodingType(GetEncodingType());
  int status = 2;
  if (std::strcmp(argv[1], "files") == 0) status = Files();
  if (std::strcmp(argv[1], "rows") == 0 && argc > 2) status = Rows(argv[2]);
  std::fflush(stdout);
  qzeng::DrainAfterCommitWork();
  return status;
}
