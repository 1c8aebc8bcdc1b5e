// The creation mail of an activity's custom attributes: with
// "_oncreated_sendemail" TRUE every new work item's participants get a mail
// with the subject of "_oncreated_emailsubject" and the body stored in the
// data file of "_oncreated_emailbody". Everything is read and checked in
// the creation's transaction; the mails leave once it commits.
#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/eng_settings.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/engine/flow/flow_util.h"
#include "server/support/file_store.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_files.h"

using namespace qzeng::flow;

namespace {

using qzeng::Logged;

constexpr std::size_t kSwitchLimit = 2000;
constexpr std::size_t kBodyValueLimit = 6000;

char* Dup(const std::string& s) {
  auto* p = static_cast<char*>(VyMalloc(static_cast<ULONG>(s.size() + 1)));
  if (p != nullptr) std::snprintf(p, s.size() + 1, "%s", s.c_str());
  return p;
}

void FreeMail(VY_MAILDATA* m) {
  for (char** p : {&m->szTo, &m->szCC, &m->szReturnAddr, &m->szSender, &m->szSubject, &m->szBody,
                   &m->szApplication, &m->szSendAttach, &m->szSendCmnt, &m->szSkipEmptyAddr}) {
    VyFree(*p);
    *p = nullptr;
  }
}

}  // namespace

std::uint32_t CQZEng::wSendEmailUsingCustomAttribute(ULONG ulProcID, ULONG ulActSeq, CEData* lpcEDataProc,
                                                     CEData* lpcEDataWitem) {
  const CN2S proc(ulProcID), act(ulActSeq);
  CEData mdata(this, "MData");
  std::uint32_t rc = mdata.GetRecord(qzq::QUERY_ENG_GET_MDATA_OF_ACT, GetSvrID(), proc.GetStr(), act.GetStr(), nullptr);
  if (rc != 0) return Logged(ulProcID, "CEData::GetRecord(MData)", rc);
  std::string sendSwitch, subject, body;
  bool haveSubject = false, haveBody = false;
  const ULONG n = Rows(&mdata);
  for (ULONG i = 0; i < n; ++i) {
    if ((rc = mdata.MoveToPos(i)) != 0) return Logged(ulProcID, "CEData::MoveToPos(MData)", rc);
    const std::string name = Str(&mdata, "Name");
    const std::string value = Str(&mdata, "Value");
    if (strcasecmp(name.c_str(), "_oncreated_sendemail") == 0) {
      sendSwitch = value.substr(0, kSwitchLimit);
    } else if (strcasecmp(name.c_str(), "_oncreated_emailsubject") == 0) {
      subject = value.substr(0, kSwitchLimit);
      haveSubject = true;
    } else if (strcasecmp(name.c_str(), "_oncreated_emailbody") == 0) {
      haveBody = false;
      body.clear();
      if (Ch(&mdata, "ValueType") != 'F' || value.substr(0, kBodyValueLimit).empty()) continue;
      char stored[QZ_PATH_BUFFER_SIZE] = "";
      if ((rc = wGetFileNameByTypeAndVersion(eMData_DataFile, ulProcID, Num(&mdata, "MDataSeq"), stored)) != 0) {
        return Logged(ulProcID, "wGetFileNameByTypeAndVersion", rc);
      }
      char plain[QZ_PATH_BUFFER_SIZE] = "";
      if ((rc = GetTempFileName(plain, QZ_DELTYPE_ALWAYS)) != 0) return Logged(ulProcID, "CEMisc::GetTempFileName", rc);
      if ((rc = file_uncompress(stored, plain)) != 0) return Logged(ulProcID, "file_uncompress", rc);
      char* text = nullptr;
      unsigned long len = 0;
      if ((rc = uReadFileData(plain, &text, &len)) != 0) return Logged(ulProcID, "uReadFileData", rc);
      body.assign(text, len);
      VyFree(text);
      InsertDeleteFileName(QZ_DELTYPE_ALWAYS, plain);
      haveBody = true;
    }
  }
  if (strcasecmp(sendSwitch.c_str(), "TRUE") != 0) return 0;
  char sender[101] = "";
  if ((rc = uGetWitemEmailSender(sender)) != 0) return Logged(ulProcID, "uGetWitemEmailSender", rc);
  const ULONG items = Rows(lpcEDataWitem);
  for (ULONG i = 0; i < items; ++i) {
    if ((rc = lpcEDataWitem->MoveToPos(i)) != 0) return Logged(ulProcID, "CEData::MoveToPos(Witem)", rc);
    VY_MAILDATA mail{};
    mail.szSender = Dup(sender);
    mail.szSubject = haveSubject ? Dup(subject) : nullptr;
    mail.szBody = haveBody ? Dup(body) : nullptr;
    rc = wSendMailToWitemOwners(ulProcID, ulActSeq, 0, Num(lpcEDataWitem, "WitemSeq"), lpcEDataProc, lpcEDataWitem,
                                &mail);
    FreeMail(&mail);
    if (rc != 0) return Logged(ulProcID, "wSendMailToWitemOwners", rc);
  }
  return 0;
}
