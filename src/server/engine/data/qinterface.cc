// The sending queue-interface activity: a text message (type 'S') or the
// data files of the variables the activity maps go to a named queue of the
// queue-transport gateway, each behind this system's message header
// (fields ended by the character 11: product tag, version, provider,
// message type, server id, process id, activity sequence and, for a
// variable, its key and its target key). The settings come from the
// activity's information file (element "QInterface").
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/xml_codec.h"
#include "server/support/qzsqot.h"
#include "server/support/server_files.h"

namespace {

constexpr char kFieldEnd = '\x0b';

struct Text {
  char* p = nullptr;
  ~Text() { VyFree(p); }
};

struct Settings {
  VY_QIF q{};
  ~Settings() {
    for (char* p : {q.szQName, q.szErrQName, q.szInOutType, q.szMsgType, q.szMsg}) VyFree(p);
  }
};

std::uint32_t Logged(ULONG procID, const char* call, std::uint32_t rc) {
  xERREX(__FILE__, __LINE__, procID, "%s = %d = %s\n", call, static_cast<int>(rc), QZErrorName(rc));
  return rc;
}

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
