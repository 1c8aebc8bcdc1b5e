// qzserd with one extra service for the system tests, on object code 97,
// which the real program leaves unserved. Built as bin/testsvc/qzserd so
// that its processes are those of a qzserd.
//
// Command 97001 carries a ULONG of milliseconds: the service sleeps that
// long and answers acknowledgement 0, the largest number of 97001 requests
// it has seen running at once, and the worker's process id.
//
// With QZ_TESTSVC_ENGINE set in the environment the daemon is the whole
// qzserd (its initialisation, the login, init, queue, engine and folder services), and
// object code 97 also stands in for the engine command layer: each command
// below reads the caller's identity (server id, member id, session info as
// strings), checks the session like an engine command, calls one public
// engine operation and answers its code first (the acknowledgement), then
// its outputs.
//
//   97100 the engine call frame with a test operation inside. Items: flags
//         (1 act for the login-as user, 2 take a new process id with
//         commit flag 1, 4 the same with commit flag 0, 8 queue a work-item
//         notification to the member named below), right kind (0 none,
//         1 definition, 2 instance), definition or process id, folder
//         server id, folder id, right bits, the code the inner operation
//         returns, the notification's receiver. Answer: the new process id,
//         the engine object's open sessions after the frame, the thread
//         (decimal text, as log lines show it).
//   97101 CQZEng::GetRlvntDataValue. Items: process id, variable name,
//         index, scope letter (string). Answer: the scope letter after the
//         call, type letter, value (strings), then 1 and, after the
//         message, the data file's copy as a file, or 0 (the copy is
//         removed once sent, as the command layer does).
//   97102 CQZEng::wRlvntDataManage for a client inside the call frame.
//         Items: process id, variable name, value (strings), add flag (1 a
//         new variable of type S, 0 a change of the stored one). Answer:
//         the new variable's sequence (0 for a change).
//   97103 CQZEng::wGRlvntDataManage inside the call frame: one global
//         variable changed by an operator. Items: id, name, operator,
//         operand (strings after the id). No answer beyond the code.
//   97404 CQZEng::wMultiSendCreateInstanceByWT to the server of the id
//         inside a unit of work. Items: server id, ParentServerURI (strings),
//         parent process id, activity sequence, family id, instance folder
//         id, then the name (string). Answer: the finished flag.
//   97405 CQZEng::wMultiSendDemolishProcByWT to the server of the id.
//         Items: server id (string), parent process id, activity sequence.
//         No answer beyond the code.
//   97600 a synchronous work-item completion as the command layer runs
//         it: the item is marked first in a unit of work of its own
//         (CQZEng::wAsyncCompleteWitem; a refused mark is the answer and
//         nothing else runs), then CQZEng::CompleteWitem. Items: process
//         id, activity sequence, work-item sequence, completion mode,
//         response, the statement list (string, empty for none), comment
//         flag (1: after the message the comment record set as a file).
//         No answer beyond the code.
//
// Everything else a client asks goes to the engine's own commands (object
// code 96). 97100, 97102, 97103, 97404, 97405 and 97600 reach engine
// operations no command serves as such (a test operation inside the call
// frame, variable changes inside the frame, the requests one server sends
// another, the completion with its mark in a unit of work of its own);
// 97101 answers the scope the lookup settled on (an empty one read as the
// instance's), which 96242 and 96244 do not send.
#include <pthread.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/net/netmng.h"
#include "common/runtime/cipher_keys.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "server/admin/admin_commands.h"
#include "server/coreservice/init_service.h"
#include "server/coreservice/queue_service.h"
#include "server/coreservice/server_init.h"
#include "server/daemon/jxdev_service.h"
#include "server/daemon/qzserd.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/dbchannel_msg.h"
#include "server/dbo/edata.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/login_as.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/rlvnt_rows.h"
#include "server/engine/instance/call_frame.h"
#include "server/engineservice/engine_service.h"
#include "server/folder/folder_service.h"
#include "server/login/login_service.h"
#include "server/project/project_commands.h"
#include "server/support/file_store.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_files.h"
#include "server/support/server_info.h"
#include "server/support/service_entry.h"

namespace {

std::atomic<std::uint32_t> g_running{0};
std::atomic<std::uint32_t> g_peak{0};

std::uint32_t Slow(CNetMng& net) {
  std::uint32_t ms = 0;
  std::uint32_t rc = net.RealRecvData();
  if (rc == 0) rc = net.GetULONG(&ms);
  if (rc == 0) {
    std::uint32_t now = ++g_running;
    std::uint32_t peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::uint32_t>(ms, 60000)));
    --g_running;
  }
  net.SendAck(static_cast<int>(rc));
  net.SendULONG(g_peak.load());
  net.SendULONG(static_cast<std::uint32_t>(getpid()));
  net.RealSendData();
  return rc;
}

// The caller's identity, then the session check of an engine command.
std::uint32_t ReadIdentity(CNetMng& net, const char* szClientAddr, ULONG ulCommand, VY_CONNDATA* id) {
  std::memset(id, 0, sizeof *id);
  std::uint32_t rc = net.GetLPSBYTE(id->szSvrID, sizeof id->szSvrID);
  if (rc == 0) rc = net.GetLPSBYTE(id->szUsrID, sizeof id->szUsrID);
  if (rc == 0) rc = net.GetLPSBYTE(id->szSessionInfo, sizeof id->szSessionInfo);
  if (rc != 0) return rc;
  return uCheckLoginInfo(ulCommand, id, szClientAddr);
}

std::uint32_t Text(CNetMng& net, std::string* out) {
  char* s = nullptr;
  const std::uint32_t rc = net.GetLPSBYTE(&s);
  *out = s != nullptr ? s : "";
  VyFree(s);
  return rc;
}

// The column structure of an in-memory record set of text columns.
std::string Struct(std::initializer_list<const char*> cols) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%10d", static_cast<int>(cols.size()));
  std::string s = buf;
  for (const char* name : cols) {
    std::snprintf(buf, sizeof buf, "%10d", static_cast<int>(std::strlen(name)));
    s += buf + std::string(name);
    std::snprintf(buf, sizeof buf, "%10d%10d%1d", static_cast<int>(DBFT_VARCHAR), 20, 1);
    s += buf;
  }
  return s;
}

// The test operation inside the frame: queues a work-item notification to
// the receiver when asked, then returns the code it was given.
std::uint32_t ProbeInner(CQZEng& eng, ULONG procID, const std::string& receiver, bool notify, std::uint32_t code) {
  if (notify) {
    std::uint32_t rc = eng.InsertWNotifyDataProcess(procID, "Frame probe", eng.GetUsrID(), 'F');
    if (rc != 0) return rc;
    CEData witem(nullptr, "Witem");
    auto* rs = new CDRecordSet(Struct({"svrid", "actseq", "witemseq", "prtcptype", "prtcp"}).c_str());
    witem.SetDRecordSet(rs);
    rc = rs->AddNew();
    if (rc == 0) {
      rc = witem.ModRecordByCurPos(0, "svrid", eng.GetSvrID(), "actseq", "2", "witemseq", "1", "prtcptype", "U",
                                   "prtcp", receiver.c_str(), nullptr);
    }
    if (rc == 0) {
      rc = eng.InsertWNotifyDataWitem(QZ_NOTY_PERSON_TYPE, QZ_NOTY_NEW_WITEM, eng.GetSvrTime(), nullptr, &witem,
                                      "frame probe");
    }
    if (rc != 0) return rc;
  }
  if (code != 0) xERREX(__FILE__, __LINE__, eng.GetLogProcID(), "ProbeInner(): failing with %u\n", code);
  return code;
}

std::uint32_t FrameProbe(CNetMng& net, const char* szClientAddr, ULONG ulCommand) {
  VY_CONNDATA id{};
  std::uint32_t flags = 0, rightKind = 0, objectID = 0, folderID = 0, right = 0, code = 0;
  std::string folderSvr, receiver;
  std::uint32_t rc = net.RealRecvData();
  if (rc == 0) rc = ReadIdentity(net, szClientAddr, ulCommand, &id);
  if (rc == 0) rc = net.GetULONG(&flags);
  if (rc == 0) rc = net.GetULONG(&rightKind);
  if (rc == 0) rc = net.GetULONG(&objectID);
  if (rc == 0) rc = Text(net, &folderSvr);
  if (rc == 0) rc = net.GetULONG(&folderID);
  if (rc == 0) rc = net.GetULONG(&right);
  if (rc == 0) rc = net.GetULONG(&code);
  if (rc == 0) rc = Text(net, &receiver);
  ULONG newID = 0;
  std::uint32_t sessions = 0;
  if (rc == 0) {
    CQZEng eng(&id);
    qzeng::instance::CCallFrame frame(&eng, "FrameProbe", 1, 1, 2);
    if ((flags & 1) != 0) frame.LoginAs();
    const char* fldrSvr = folderSvr.empty() ? nullptr : folderSvr.c_str();
    if (rightKind == 1) frame.CheckDefRight(objectID, 0, ID_ENVIRONMENT_ANY, fldrSvr, folderID, right);
    if (rightKind == 2) frame.CheckInstRight(objectID, fldrSvr, folderID, right);
    if ((flags & 2) != 0) frame.NewID(1, &newID, QZ_ID_PROCESS);
    if ((flags & 4) != 0) frame.NewID(0, &newID, QZ_ID_PROCESS);
    frame.Call("ProbeInner", [&] { return ProbeInner(eng, newID, receiver, (flags & 8) != 0, code); });
    rc = frame.End();
    sessions = eng.GetActiveConnCnt();
  }
  net.SendAck(static_cast<int>(rc));
  net.SendULONG(static_cast<std::uint32_t>(newID));
  net.SendULONG(sessions);
  net.SendLPSBYTE(std::to_string(static_cast<unsigned long>(pthread_self())).c_str());
  net.RealSendData();
  return rc;
}

std::uint32_t GetRlvntDataValue(CNetMng& net, const char* szClientAddr, ULONG ulCommand) {
  VY_CONNDATA id{};
  std::uint32_t procID = 0;
  std::string name, index, scopeText;
  std::uint32_t rc = net.RealRecvData();
  if (rc == 0) rc = ReadIdentity(net, szClientAddr, ulCommand, &id);
  if (rc == 0) rc = net.GetULONG(&procID);
  if (rc == 0) rc = Text(net, &name);
  if (rc == 0) rc = Text(net, &index);
  if (rc == 0) rc = Text(net, &scopeText);
  char scope = scopeText.empty() ? '\0' : scopeText[0];
  char type = '\0';
  std::unique_ptr<char[]> value(new char[6001]());
  char file[257] = "";
  if (rc == 0) {
    CQZEng eng(&id);
    rc = eng.GetRlvntDataValue(procID, name.c_str(), index.c_str(), &scope, &type, value.get(), file);
  }
  // The copy outlives the unit of work: what runs after the commit leaves it.
  qzeng::DrainAfterCommitWork();
  struct stat st {};
  const bool hasFile = rc == 0 && file[0] != '\0' && ::stat(file, &st) == 0;
  net.SendAck(static_cast<int>(rc));
  net.SendLPSBYTE(std::string(1, scope).c_str());
  net.SendLPSBYTE(std::string(type != '\0' ? 1 : 0, type).c_str());
  net.SendLPSBYTE(rc == 0 ? value.get() : "");
  net.SendULONG(hasFile ? 1 : 0);
  if (net.RealSendData() == 0 && hasFile) net.SendFile(file);
  if (file[0] != '\0') ::unlink(file);
  return rc;
}

// The variable update of a client inside the call frame: the instance's
// stored rows, the named one changed to the value (or, with add 1, a new
// variable of type S added), wRlvntDataManage with the old-data check and
// the changed-sequence list.
std::uint32_t SetVariable(CNetMng& net, const char* szClientAddr, ULONG ulCommand) {
  VY_CONNDATA id{};
  std::uint32_t procID = 0, add = 0;
  std::string name, value;
  std::uint32_t rc = net.RealRecvData();
  if (rc == 0) rc = ReadIdentity(net, szClientAddr, ulCommand, &id);
  if (rc == 0) rc = net.GetULONG(&procID);
  if (rc == 0) rc = Text(net, &name);
  if (rc == 0) rc = Text(net, &value);
  if (rc == 0) rc = net.GetULONG(&add);
  ULONG newSeq = 0;
  if (rc == 0) {
    CQZEng eng(&id);
    qzeng::instance::CCallFrame frame(&eng, "SetVariable", 1, 1, 2);
    frame.Call("wRlvntDataManage", [&]() -> std::uint32_t {
      CEData set(&eng, "RlvntData");
      const std::string proc = std::to_string(procID);
      std::uint32_t r = set.GetRecord(qzq::QUERY_ENG_GET_RLVNTDATA, eng.GetSvrID(), proc.c_str(), nullptr);
      if (r != 0) return r;
      CDRecordSet* rs = set.GetDRecordSet();
      if (add == 1) {
        r = rs->AddNew();
        if (r == 0) r = set.ModRecordByCurPos(0, "RlvntDataName", name.c_str(), "Scope", "I", "ValueType", "S",
                                              "Value", value.c_str(), nullptr);
      } else {
        r = set.SearchRecord("RlvntDataName", name.c_str(), nullptr);
        if (r == 0) r = set.ModRecordByCurPos(0, "Value", value.c_str(), nullptr);
      }
      ULONG* list = nullptr;
      ULONG count = 0;
      if (r == 0) r = eng.wRlvntDataManage(procID, 1, &set, eng.GetUsrID(), &list, &count, 0, nullptr);
      if (r == 0 && count == 1) newSeq = list[0];
      VyFree(list);
      return r;
    });
    rc = frame.End();
  }
  net.SendAck(static_cast<int>(rc));
  net.SendULONG(static_cast<std::uint32_t>(newSeq));
  net.RealSendData();
  return rc;
}

// A global operator inside the call frame: the variable of the id and name
// changed by the operator and operand as the caller's member.
std::uint32_t GlobalOperator(CNetMng& net, const char* szClientAddr, ULONG ulCommand) {
  VY_CONNDATA id{};
  std::uint32_t gid = 0;
  std::string name, op, operand;
  std::uint32_t rc = net.RealRecvData();
  if (rc == 0) rc = ReadIdentity(net, szClientAddr, ulCommand, &id);
  if (rc == 0) rc = net.GetULONG(&gid);
  if (rc == 0) rc = Text(net, &name);
  if (rc == 0) rc = Text(net, &op);
  if (rc == 0) rc = Text(net, &operand);
  if (rc == 0) {
    CQZEng eng(&id);
    qzeng::instance::CCallFrame frame(&eng, "GlobalOperator", 1, 1, 2);
    frame.Call("wGRlvntDataManage", [&]() -> std::uint32_t {
      CEData req(&eng, "GRlvntData");
      std::uint32_t r = req.GetRecord(qzq::QUERY_ENG_GET_GRLVNTDATA_BLANK, eng.GetSvrID(), "0", nullptr);
      CDRecordSet* rs = req.GetDRecordSet();
      if (r == 0) r = rs->AddNew();
      const std::string idText = std::to_string(gid);
      if (r == 0) r = qzeng::data::PutText(&req, "GRlvntDataID", idText, 0);
      if (r == 0) r = qzeng::data::PutText(&req, "Name", name, 0);
      if (r == 0) r = qzeng::data::PutText(&req, "Value", operand, 1);
      if (r == 0) r = qzeng::data::PutText(&req, "Operator", op, 1);
      if (r == 0) r = rs->SetCurrentStatus(qgEditUpdate);
      if (r == 0) r = eng.wGRlvntDataManage(0, 0, &req, 0, nullptr, eng.GetUsrID());
      return r;
    });
    rc = frame.End();
  }
  net.SendAck(static_cast<int>(rc));
  net.RealSendData();
  return rc;
}

// A received file under the program's temporary folder; removed when the
// command is done.
class Upload {
 public:
  std::uint32_t Receive(CNetMng& net) {
    static std::atomic<std::uint32_t> next{0};
    path_ = std::string(GetBinDir()) + "/tmp/upload_" + std::to_string(getpid()) + "_" + std::to_string(++next);
    return net.GetFile(path_.c_str());
  }
  const char* Path() const { return path_.c_str(); }
  ~Upload() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

 private:
  std::string path_;
};

std::uint32_t SendToPeerCommand(CNetMng& net, const char* szClientAddr, ULONG ulCommand) {
  VY_CONNDATA id{};
  std::string svr, uri, name;
  std::uint32_t parentProc = 0, actSeq = 0, orgID = 0, fldrID = 0;
  std::uint32_t rc = net.RealRecvData();
  if (rc == 0) rc = ReadIdentity(net, szClientAddr, ulCommand, &id);
  if (rc == 0) rc = Text(net, &svr);
  if (rc == 0 && ulCommand == 97404) rc = Text(net, &uri);
  if (rc == 0) rc = net.GetULONG(&parentProc);
  if (rc == 0) rc = net.GetULONG(&actSeq);
  if (rc == 0 && ulCommand == 97404) rc = net.GetULONG(&orgID);
  if (rc == 0 && ulCommand == 97404) rc = net.GetULONG(&fldrID);
  if (rc == 0 && ulCommand == 97404) rc = Text(net, &name);
  UWORD finished = 0;
  if (rc == 0) {
    SERVERINFO target;
    rc = GetServerInfoByID(svr.c_str(), &target);
    if (rc == 0 && target.szServerID[0] == '\0') rc = QZ_INVALID_SERVER_INFO;
    CQZEng eng(&id);
    qzeng::instance::CCallFrame frame(&eng, "SendToPeer", 1, 1, 0);
    if (rc == 0 && ulCommand == 97404) {
      frame.Call("wMultiSendCreateInstanceByWT", [&] {
        VY_INSTDATA d{};
        std::snprintf(d.szParentSvrURI, sizeof d.szParentSvrURI, "%s", uri.c_str());
        std::snprintf(d.szParentSvrID, sizeof d.szParentSvrID, "%s", id.szSvrID);
        std::snprintf(d.szDefSvrID, sizeof d.szDefSvrID, "%s", svr.c_str());
        std::snprintf(d.szProcName, sizeof d.szProcName, "%s", name.c_str());
        std::snprintf(d.szCreator, sizeof d.szCreator, "%s", id.szUsrID);
        d.ulParentProcID = parentProc;
        d.ulParentActSeq = actSeq;
        d.bParentActType = 'S';
        d.ulDefOrgProcDefID = orgID;
        d.ulInstFldrID = fldrID;
        VY_SPROCDATA sp{};
        VY_RETSPROCDATA ret{};
        const std::uint32_t r = eng.wMultiSendCreateInstanceByWT(&target, &d, &sp, &finished, &ret);
        delete ret.lpcEDataRlvntData;
        return r;
      });
    } else if (rc == 0) {
      frame.Call("wMultiSendDemolishProcByWT",
                 [&] { return eng.wMultiSendDemolishProcByWT(&target, parentProc, actSeq); });
    }
    const std::uint32_t ended = frame.End();
    if (rc == 0) rc = ended;
  }
  net.SendAck(static_cast<int>(rc));
  net.SendULONG(finished);
  net.RealSendData();
  return rc;
}

// The synchronous work-item completion with the mark of its own unit.
std::uint32_t WitemCommand(CNetMng& net, const char* szClientAddr, ULONG ulCommand) {
  VY_CONNDATA id{};
  std::uint32_t procID = 0, actSeq = 0, witemSeq = 0, mode = 0, response = 0, withCmnt = 0;
  std::string statements;
  std::uint32_t rc = net.RealRecvData();
  if (rc == 0) rc = ReadIdentity(net, szClientAddr, ulCommand, &id);
  if (rc == 0) rc = net.GetULONG(&procID);
  if (rc == 0) rc = net.GetULONG(&actSeq);
  if (rc == 0) rc = net.GetULONG(&witemSeq);
  if (rc == 0) rc = net.GetULONG(&mode);
  if (rc == 0) rc = net.GetULONG(&response);
  if (rc == 0) rc = Text(net, &statements);
  if (rc == 0) rc = net.GetULONG(&withCmnt);
  Upload cmnt;
  if (rc == 0 && withCmnt == 1) rc = cmnt.Receive(net);
  if (rc == 0) {
    VY_WITEMCMPLT r{};
    r.ulProcID = procID;
    r.ulActSeq = actSeq;
    r.ulWitemSeq = witemSeq;
    r.ulCmpltMode = mode;
    r.ulResponse = response;
    std::vector<char> sql(statements.begin(), statements.end());
    sql.push_back('\0');
    if (!statements.empty()) r.szExecSql = sql.data();
    if (withCmnt == 1) std::snprintf(r.szRSCmntFile, sizeof r.szRSCmntFile, "%s", cmnt.Path());
    {
      CQZEng mark(&id);
      rc = mark.Start(1, 1, 0);
      if (rc == 0) rc = mark.End(mark.wAsyncCompleteWitem(&r), 1, 1, -1);
    }
    if (rc == 0) {
      CQZEng eng(&id);
      rc = eng.CompleteWitem(&r);
    }
  }
  qzeng::DrainAfterCommitWork();
  net.SendAck(static_cast<int>(rc));
  net.RealSendData();
  return rc;
}

std::uint32_t TestService(ULONG ulCommand, _jxsocket* pSocket, UWORD, UWORD, SBYTE*, SBYTE* pszClientAddr, SBYTE*) {
  CNetMng net(pSocket);
  std::uint32_t rc = 0;
  const bool engine = std::getenv("QZ_TESTSVC_ENGINE") != nullptr;
  const char* client = pszClientAddr != nullptr ? pszClientAddr : "";
  try {
    switch (ulCommand) {
      case 97001: rc = Slow(net); break;
      case 97100: rc = engine ? FrameProbe(net, client, ulCommand) : 6007u; break;
      case 97101: rc = engine ? GetRlvntDataValue(net, client, ulCommand) : 6007u; break;
      case 97102: rc = engine ? SetVariable(net, client, ulCommand) : 6007u; break;
      case 97103: rc = engine ? GlobalOperator(net, client, ulCommand) : 6007u; break;
      case 97404:
      case 97405: rc = engine ? SendToPeerCommand(net, client, ulCommand) : 6007u; break;
      case 97600: rc = engine ? WitemCommand(net, client, ulCommand) : 6007u; break;
      default: rc = 6007u; break;
    }
  } catch (...) {
    rc = QZ_ERROR_UNHANDLED_EXCEPTION;
  }
  if (rc == 6007u) {
    net.SendAck(static_cast<int>(rc));
    net.SendULONG(g_peak.load());
    net.SendULONG(static_cast<std::uint32_t>(getpid()));
    net.RealSendData();
  }
  net.SocketClose();
  return rc;
}

// As qzserd: the initialisation, then the recovery of cut-off requests.
std::uint32_t ServerInit() {
  const std::uint32_t rc = QZInit();
  if (rc == 0) qzengsvc::StartRoadRecovery();
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  SetServiceEntry(97, TestService);
  if (std::getenv("QZ_TESTSVC_ENGINE") == nullptr) return QzserdMain(argc, argv, nullptr);
  const bool bVersionOnly = argc > 1 && strncasecmp(argv[1], "-ver", 4) == 0;
  if (!bVersionOnly && QZRequireCipherKeys("qzserd") != 0) return 1;
  SetServiceEntry(kObjCodeLogin, svLoginThread);
  SetServiceEntry(kObjCodeInit, svInitThread);
  SetServiceEntry(kObjCodeQueue, svQueueThread);
  SetServiceEntry(kObjCodeEngine, svEngineThread);
  qzfolder::InstallProjectCommands();
  qzfolder::InstallAdminCommands();
  SetServiceEntry(kObjCodeFolder, svFolderThread);
  SetEngineQDBEntry(svEngineThreadQDB);
  return QzserdMain(argc, argv, ServerInit);
}
