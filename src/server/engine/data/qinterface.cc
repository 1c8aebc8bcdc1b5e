// The queue-interface activity. Sending (providers 120, 121): a text
// message (type 'S') or the data files of the variables the activity maps
// go to a named queue of the queue-transport gateway, each behind this
// system's message header (fields ended by the character 11: product tag,
// version, provider, message type, server id, process id, activity
// sequence and, for a variable, its key and its target key). Receiving
// (provider 130): each reply in this format updates the variable of the
// waiting sender it names and completes that activity; every message is
// applied and committed in a transaction of its own before the next one is
// taken, and a refused one goes to the error queue. Provider 140: each
// message of another system starts an instance of the activity's
// definition with the body in the variable the activity maps in. The settings come from
// the activity's information file (element "QInterface").
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/engine/data/owned_text.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/engine/data/xml_codec.h"
#include "server/engine/flow/flow_util.h"
#include "server/query/def_files.h"
#include "server/support/qzquery_ids.h"
#include "server/support/qzsqot.h"
#include "server/support/server_files.h"

namespace {

using qzeng::Logged;

constexpr char kFieldEnd = '\x0b';

using Text = qzeng::data::OwnedText;

struct Settings {
  VY_QIF q{};
  ~Settings() {
    for (char* p : {q.szQName, q.szErrQName, q.szInOutType, q.szMsgType, q.szMsg}) VyFree(p);
  }
};

std::string Ten(ULONG n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%010lu", static_cast<unsigned long>(n));
  return buf;
}

// Fields 1 to 7 of the header; a variable message adds its two keys.
std::string Header(ULONG provider, char type, const char* svrID, ULONG procID, ULONG actSeq) {
  std::string h;
  for (const std::string& f : {std::string("CorvaneQIF"), std::string("01.00"), Ten(provider), std::string(1, type),
                               std::string(svrID).substr(0, 10), Ten(procID), Ten(actSeq)}) {
    h += f;
    h += kFieldEnd;
  }
  return h;
}

std::uint32_t Substitute(CQZEng* eng, ULONG procID, ULONG actSeq, const char* text, std::string* out) {
  out->clear();
  if (text == nullptr) return 0;
  std::string src = text;
  Text sub;
  const std::uint32_t rc =
      eng->wSubstituteReservedWord(procID, actSeq, 0, 0, 0, nullptr, 0, nullptr, nullptr, src.data(), &sub.p, 0, 0);
  if (rc != 0) return Logged(procID, "wSubstituteReservedWord", rc);
  *out = sub.p != nullptr ? sub.p : "";
  return 0;
}

// The activity's settings with the queue names substituted.
std::uint32_t ReadSettings(CQZEng* eng, ULONG procID, ULONG actSeq, Settings* s, std::string* queue,
                           std::string* errQueue) {
  char path[QZ_TEMP_NAME_SIZE] = "";
  std::uint32_t rc = eng->wGetFileNameByTypeAndVersion(eAct_InfoFile, procID, actSeq, path);
  if (rc != 0) return Logged(procID, "wGetFileNameByTypeAndVersion", rc);
  CEXMLFc codec;
  if ((rc = codec.CompXMLParse(path)) != 0) return Logged(procID, "CEXMLFc::CompXMLParse", rc);
  if ((rc = codec.FillDataToQInterfaceData("QInterface", &s->q)) != 0) {
    return Logged(procID, "CEXMLFc::FillDataToQInterfaceData", rc);
  }
  if ((rc = Substitute(eng, procID, actSeq, s->q.szQName, queue)) != 0) return rc;
  return Substitute(eng, procID, actSeq, s->q.szErrQName, errQueue);
}

// Longest server id, variable name and target key a received header may
// carry (the fixed fields they are copied into).
constexpr std::size_t kMaxSvrID = 10, kMaxName = 100;

// The fields of a received header: everything up to its last field end.
std::vector<std::string> Fields(const char* header) {
  std::vector<std::string> out;
  const std::string h = header != nullptr ? header : "";
  const std::size_t last = h.rfind(kFieldEnd);
  if (last == std::string::npos) return out;
  std::size_t at = 0;
  while (at <= last) {
    const std::size_t end = h.find(kFieldEnd, at);
    out.push_back(h.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// A number field as the sender writes it: one to ten digits.
bool Number(const std::string& f, ULONG* out) {
  if (f.empty() || f.size() > 10 || f.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long long v = std::stoull(f);
  if (v > 0xFFFFFFFFull) return false;
  *out = static_cast<ULONG>(v);
  return true;
}

std::uint32_t Refused(ULONG procID, const char* why, std::uint32_t rc) {
  xERREX(__FILE__, __LINE__, procID, "Refused queue message: %s = %d = %s\n", why, static_cast<int>(rc),
         QZErrorName(rc));
  return rc;
}

}  // namespace

std::uint32_t CQZEng::wCallQInterfaceForIn(ULONG ulProviderID, VY_PROCARG* lpProcArg, UWORD*) {
  const ULONG procID = lpProcArg->ulProcID, actSeq = lpProcArg->ulActSeq;
  QZENG_TRACE(procID, "wCallQInterfaceForIn() START\n");
  try {
    Settings s;
    std::string queue, errQueue;
    std::uint32_t rc = ReadSettings(this, procID, actSeq, &s, &queue, &errQueue);
    if (rc != 0) return rc;
    const char type = s.q.szMsgType != nullptr && s.q.szMsgType[0] != '\0' ? s.q.szMsgType[0] : 'S';
    const std::string header = Header(ulProviderID, type, GetSvrID(), procID, actSeq);
    if (type == 'S') {
      std::string message;
      if ((rc = Substitute(this, procID, actSeq, s.q.szMsg, &message)) != 0) return rc;
      if (message.empty()) {
        xERREX(__FILE__, __LINE__, procID, "There is no message to send = %d\n", QZ_ERROR_QOT_EMPTY_MSG);
        return QZ_ERROR_QOT_EMPTY_MSG;
      }
      CQZSQOT qot;
      if ((rc = qot.Enqueue(queue.c_str(), header.c_str(), message.c_str())) != 0) {
        return Logged(procID, "CQZSQOT::Enqueue", rc);
      }
      QZENG_TRACE(procID, "wCallQInterfaceForIn() = 0 END\n");
      return 0;
    }
    // The data files of the variables the activity maps, each with its
    // variable key ("I,name") and target key.
    CEData vars(this, "RlvntData");
    VY_WAPPDATA* apps = nullptr;
    ULONG count = 0;
    rc = wGetRlvntDataToSend(procID, actSeq, 'Q', &vars, &apps, &count);
    struct Apps {
      VY_WAPPDATA* p;
      ~Apps() { VyFree(p); }
    } owned{apps};
    if (rc != 0) return Logged(procID, "wGetRlvntDataToSend", rc);
    const std::string names = s.q.szMsg != nullptr ? s.q.szMsg : "";
    std::size_t at = 0;
    for (std::size_t end = names.find("****", at); end != std::string::npos; end = names.find("****", at)) {
      std::string key = names.substr(at, end - at);
      at = end + 4;
      if (key.size() < 2 || key[1] != ',') key = "I," + key;
      const VY_WAPPDATA* found = nullptr;
      for (ULONG i = 0; i < count && found == nullptr; ++i) {
        if (key == apps[i].szRlvntDataName) found = &apps[i];
      }
      if (found == nullptr) {
        xERREX(__FILE__, __LINE__, procID, "Can't find the data of RlvntData[%s]\n", key.c_str());
        continue;
      }
      char stored[QZ_TEMP_NAME_SIZE] = "", plain[QZ_TEMP_NAME_SIZE] = "";
      std::snprintf(stored, sizeof stored, "%s", found->szFileName);
      if ((rc = wPKIGetBodyUncomp(stored, plain, nullptr)) != 0) return Logged(procID, "wPKIGetBodyUncomp", rc);
      InsertDeleteFileName(QZ_DELTYPE_ALWAYS, plain);
      const std::string withKeys = header + key + kFieldEnd + found->szToDataName + kFieldEnd;
      CQZSQOT qot;
      if ((rc = qot.EnqueueFile(queue.c_str(), withKeys.c_str(), plain)) != 0) {
        return Logged(procID, "CQZSQOT::EnqueueFile", rc);
      }
    }
    QZENG_TRACE(procID, "wCallQInterfaceForIn() = 0 END\n");
    return 0;
  } catch (const std::bad_alloc&) {
    return Logged(procID, "wCallQInterfaceForIn", QZ_INSUFFICIENT_MEMORY);
  }
}

std::uint32_t CQZEng::wProcessQOutCorvaneData(VY_PROCARG* lpProcArg, const char* szHeader, const char* szBodyFile) {
  using namespace qzeng::flow;
  const ULONG self = lpProcArg != nullptr ? lpProcArg->ulProcID : 0;
  QZENG_TRACE(self, "wProcessQOutCorvaneData() START\n");
  const std::vector<std::string> f = Fields(szHeader);
  // Only replies of this format version are processed; anything else is
  // dropped (its body goes with the receiver's transaction).
  if (f.size() < 4 || f[1] != "01.00" || f[3] != "A") {
    QZENG_TRACE(self, "Queue message of another version or type dropped\n");
    return 0;
  }
  if (f.size() < 9) return Refused(self, "header of fewer than nine fields", QZ_INVALID_VALUE);
  ULONG provider = 0, procID = 0, actSeq = 0;
  if (!Number(f[2], &provider) || !Number(f[5], &procID) || !Number(f[6], &actSeq)) {
    return Refused(self, "provider, process id or activity sequence not a number", QZ_INVALID_VALUE);
  }
  if (f[4].size() > kMaxSvrID) return Refused(self, "server id too long", QZ_INVALID_VALUE);
  if (f[4] != GetSvrID()) return Refused(self, "message for another server", QZ_NO_SUCH_ENTRY);
  const bool scoped = f[7].size() >= 2 && f[7][1] == ',';
  const std::string scope(1, scoped ? f[7][0] : 'I');
  const std::string name = scoped ? f[7].substr(2) : f[7];
  if (name.empty() || name.size() > kMaxName) return Refused(self, "variable name empty or too long", QZ_INVALID_VALUE);
  const std::string target = f[8].size() >= 2 && f[8][1] == ',' ? f[8] : "I," + f[8];
  if (target.size() <= 2 || target.size() > kMaxName) {
    return Refused(self, "target key empty or too long", QZ_INVALID_VALUE);
  }
  // The receiver's own instance is locked by its running transaction; a
  // reply to it could never be applied beside it.
  if (procID == self) return Refused(self, "reply to the receiving instance itself", QZ_INVALID_VALUE);

  // Only the waiting sender (a running interface activity of provider 120)
  // of this server takes replies.
  const CN2S proc(procID), act(actSeq);
  CEData acts(this, "Act");
  std::uint32_t rc = acts.GetRecord(qzq::QUERY_ENG_GET_ACT, GetSvrID(), proc.GetStr(), act.GetStr(), nullptr);
  if (rc != 0) return Logged(self, "CEData::GetRecord(401100)", rc);
  if (Rows(&acts) == 0 || acts.MoveToPos(0) != 0 || Ch(&acts, "Type") != 'I' || Num(&acts, "ProviderID") != 120 ||
      Ch(&acts, "State") != 'R') {
    xERREX(__FILE__, __LINE__, self, "No waiting queue activity ProcID[%lu], ActSeq[%lu]\n",
           static_cast<unsigned long>(procID), static_cast<unsigned long>(actSeq));
    return Refused(self, "no waiting activity", QZ_NO_SUCH_ENTRY);
  }
  // The variable must be one the activity maps back to the target key.
  CEData vars(this, "RlvntData");
  rc = vars.GetRecord(qzq::QUERY_ENG_GET_QIF_RLVNTDATA_OF_ACT, GetSvrID(), proc.GetStr(), act.GetStr(), scope.c_str(),
                      name.c_str(), nullptr);
  if (rc != 0) return Logged(self, "CEData::GetRecord(402216)", rc);
  bool mapped = false;
  for (ULONG i = 0, n = Rows(&vars); i < n && !mapped; ++i) {
    if (vars.MoveToPos(i) != 0) break;
    mapped = target == std::string(1, Ch(&vars, "ToScope", 'I')) + "," + Str(&vars, "ToDataName");
  }
  if (!mapped) return Refused(self, "variable not mapped by the activity", QZ_NO_SUCH_ENTRY);

  VY_WAPPDATA app;
  std::memset(&app, 0, sizeof app);
  std::snprintf(app.szRlvntDataName, sizeof app.szRlvntDataName, "%s", name.c_str());
  std::snprintf(app.szToDataName, sizeof app.szToDataName, "%s", target.c_str());
  std::snprintf(app.szFileName, sizeof app.szFileName, "%s", szBodyFile != nullptr ? szBodyFile : "");
  if ((rc = wRlvntDataManageOfParentProc(procID, actSeq, 0, &vars, 1, &app)) != 0) {
    return Logged(self, "wRlvntDataManageOfParentProc", rc);
  }
  // An entry still holding its key was not taken (a variable that holds no
  // file): the body would be lost without a trace.
  if (app.szToDataName[0] != '\0') return Refused(self, "the variable takes no file", QZ_INVALID_VALUE);
  if (provider == 120) {
    VY_ACTCMPLT cmplt;
    std::memset(&cmplt, 0, sizeof cmplt);
    cmplt.uwCmpltBy = 1;
    cmplt.ulProcID = procID;
    cmplt.ulActSeq = actSeq;
    if ((rc = wCompleteActivity(&cmplt, nullptr, nullptr, 1, nullptr)) != 0) {
      return Logged(self, "wCompleteActivity", rc);
    }
  }
  QZENG_TRACE(self, "wProcessQOutCorvaneData() = 0 END\n");
  return 0;
}

std::uint32_t CQZEng::wProcessQOutOtherSystemData(VY_PROCARG* lpProcArg, const char* szBodyFile) {
  using namespace qzeng::flow;
  const ULONG procID = lpProcArg->ulProcID, actSeq = lpProcArg->ulActSeq;
  QZENG_TRACE(procID, "wProcessQOutOtherSystemData() START\n");
  const CN2S proc(procID), act(actSeq);
  // The definition the activity starts, from its own row.
  CEData acts(this, "Act");
  std::uint32_t rc = acts.GetRecord(qzq::QUERY_ENG_GET_ACT, GetSvrID(), proc.GetStr(), act.GetStr(), nullptr);
  if (rc != 0) return Logged(procID, "CEData::GetRecord(401100)", rc);
  if (Rows(&acts) == 0 || acts.MoveToPos(0) != 0) return Logged(procID, "Act row", QZ_ERROR_INVALID_ACTSEQ);
  const std::string subSvr = Str(&acts, "SubSvrID");
  const ULONG origin = Num(&acts, "SubOrgProcDefID");
  if (subSvr.empty() || subSvr.size() > kMaxSvrID || origin == 0) {
    QZENG_TRACE(procID, "No definition to start: message ignored\n");
    return 0;
  }
  // The variable of the new instance that takes the body: the first one
  // the activity maps in.
  CEData params(this, "Param");
  rc = params.GetRecord(qzq::QUERY_ENG_GET_VARS_TO_SUBPROC, GetSvrID(), proc.GetStr(), act.GetStr(), nullptr);
  if (rc != 0) return Logged(procID, "CEData::GetRecord(402206)", rc);
  if (Rows(&params) == 0) {
    xERREX(__FILE__, __LINE__, procID, "There is not Param record. ProcID[%lu], ActSeq[%lu]\n",
           static_cast<unsigned long>(procID), static_cast<unsigned long>(actSeq));
    return QZ_ERROR_NO_DATA;
  }
  std::string toName;
  char toScope = 'I';
  for (ULONG i = 0, n = Rows(&params); i < n && toName.empty(); ++i) {
    if (params.MoveToPos(i) != 0) break;
    if (Ch(&params, "InOutType") != 'I') continue;
    toName = Str(&params, "ToDataName");
    toScope = Ch(&params, "ToScope", 'I');
  }
  if (toName.empty()) return 0;
  ULONG version = 0;
  const CN2S org(origin);
  if ((rc = GetLatestVersionIDByOriginID(this, subSvr.c_str(), org.GetStr(), 'O', 'D', &version)) != 0) {
    return Logged(procID, "GetLatestVersionIDByOriginID", rc);
  }
  const CN2S ver(version);
  const std::string scope(1, toScope);
  CEData vars(this, "RlvntData");
  rc = vars.GetRecord(qzq::QUERY_ENG_GET_RLVNTDATADEF_AS_DATA, subSvr.c_str(), ver.GetStr(), scope.c_str(),
                      toName.c_str(), nullptr);
  if (rc != 0) return Logged(procID, "CEData::GetRecord(400802)", rc);
  if (Rows(&vars) == 0 || vars.MoveToPos(0) != 0) {
    xERREX(__FILE__, __LINE__, procID, "Can't find RlvntDataDef[%lu, %s]\n", static_cast<unsigned long>(version),
           toName.c_str());
    return 0;
  }
  char rsFile[QZ_TEMP_NAME_SIZE] = "";
  if ((rc = vars.GetDRecordSet()->SetCurrentStatus(qgEditUpdate)) != 0) return Logged(procID, "SetCurrentStatus", rc);
  if ((rc = GetTempFileName(rsFile, QZ_DELTYPE_ALWAYS)) != 0) return Logged(procID, "GetTempFileName", rc);
  if ((rc = vars.GetDRecordSet()->Save(rsFile)) != 0) return Logged(procID, "CDRecordSet::Save", rc);
  CEData def(this, "ProcDef");
  if ((rc = def.GetRecord(qzq::QUERY_ENG_GET_PROCDEF, subSvr.c_str(), org.GetStr(), nullptr)) != 0) {
    return Logged(procID, "CEData::GetRecord(400200)", rc);
  }
  if (Rows(&def) == 0 || def.MoveToPos(0) != 0) return Logged(procID, "ProcDef row", QZ_NO_SUCH_ENTRY);

  VY_INSTDATA inst;
  std::memset(&inst, 0, sizeof inst);
  std::snprintf(inst.szDefSvrID, sizeof inst.szDefSvrID, "%s", subSvr.c_str());
  inst.ulDefOrgProcDefID = static_cast<std::uint32_t>(origin);
  std::snprintf(inst.szProcName, sizeof inst.szProcName, "%s", Str(&def, "Name").c_str());
  inst.ulInstFldrID = static_cast<std::uint32_t>(Num(&def, "InstFldrID"));
  inst.ulArchiveFldrID = static_cast<std::uint32_t>(Num(&def, "ArchiveFldrID"));
  std::snprintf(inst.szDesc, sizeof inst.szDesc, "%s", Str(&def, "Dscpt").c_str());
  inst.bUrgent = 'F';
  inst.bPasswdFlag = 'F';
  inst.bParentActType = '?';
  std::snprintf(inst.szCreator, sizeof inst.szCreator, "%s", "9999999999");
  std::snprintf(inst.szRSRlvntDataFile, sizeof inst.szRSRlvntDataFile, "%s", rsFile);
  VY_WFILENAME file;
  std::memset(&file, 0, sizeof file);
  std::snprintf(file.szFileName, sizeof file.szFileName, "%s", szBodyFile != nullptr ? szBodyFile : "");
  inst.ulWFileNameCnt = 1;
  inst.lpWFileName = &file;
  ULONG newID = 0;
  if ((rc = wGetNewIDByOtherConn(&newID, "ProcessID", 1, 0)) != 0) return Logged(procID, "wGetNewIDByOtherConn", rc);
  UWORD finished = 0;
  if ((rc = wCreateInstance(&inst, nullptr, 1, newID, nullptr, &finished, nullptr)) != 0) {
    return Logged(procID, "wCreateInstance", rc);
  }
  QZENG_TRACE(procID, "wProcessQOutOtherSystemData() = 0 END\n");
  return 0;
}

std::uint32_t CQZEng::wCallQInterfaceForOut(ULONG ulProviderID, VY_PROCARG* lpProcArg, UWORD*) {
  const ULONG procID = lpProcArg->ulProcID, actSeq = lpProcArg->ulActSeq;
  QZENG_TRACE(procID, "wCallQInterfaceForOut() START\n");
  try {
    Settings s;
    std::string queue, errQueue;
    std::uint32_t rc = ReadSettings(this, procID, actSeq, &s, &queue, &errQueue);
    if (rc != 0) return rc;
    for (;;) {
      Text header, body;
      {
        CQZSQOT qot;
        if ((rc = qot.DequeueFile(queue.c_str(), &header.p, &body.p)) != 0) {
          return Logged(procID, "CQZSQOT::DequeueFile", rc);
        }
      }
      if (body.p == nullptr || body.p[0] == '\0') {
        if (header.p != nullptr && header.p[0] != '\0') {
          xERREX(__FILE__, __LINE__, procID, "Queue message without a body ignored: [%s]\n", header.p);
        }
        break;
      }
      // The body stays until this activity's transaction ends, so that a
      // refused message can still be moved.
      InsertDeleteFileName(QZ_DELTYPE_ALWAYS, body.p);
      // Each message is applied and committed on its own: once taken from
      // the queue it is either in the database or in the error queue.
      CQZEng one(GetConnData());
      one.SetLogProcID(GetLogProcID());
      if ((rc = one.Start(1, 1, 0)) == 0) {
        rc = ulProviderID == 130 ? one.wProcessQOutCorvaneData(lpProcArg, header.p, body.p)
                                 : one.wProcessQOutOtherSystemData(lpProcArg, body.p);
        const std::uint32_t end = one.End(rc, 1, 1, -1);
        if (rc == 0) rc = end;
      } else {
        Logged(procID, "CEMisc::Start", rc);
        one.End(rc, 0, 1, -1);
      }
      if (rc == 0) continue;
      if (!errQueue.empty()) {
        CQZSQOT qot;
        if (qot.EnqueueFile(errQueue.c_str(), header.p != nullptr ? header.p : "", body.p) == 0) {
          QZENG_TRACE(procID, "Send to errorQ[%s]. OK !!\n", errQueue.c_str());
        } else {
          xERREX(__FILE__, __LINE__, procID, "Send to errorQ[%s]. Error !!\n", errQueue.c_str());
        }
      } else {
        xERREX(__FILE__, __LINE__, procID, "No error queue: refused message of [%s] kept only in the log: [%s]\n",
               queue.c_str(), header.p != nullptr ? header.p : "");
      }
      return Logged(procID, ulProviderID == 130 ? "wProcessQOutCorvaneData" : "wProcessQOutOtherSystemData", rc);
    }
    QZENG_TRACE(procID, "wCallQInterfaceForOut() = 0 END\n");
    return 0;
  } catch (const std::bad_alloc&) {
    return Logged(procID, "wCallQInterfaceForOut", QZ_INSUFFICIENT_MEMORY);
  }
}
