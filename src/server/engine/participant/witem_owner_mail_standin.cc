// The mail to the participants of one work item as creation needs it until
// the mail part of automatic activities lands: the work item's participant
// (a member, 'U') with an e-mail address gets one mail from the record's
// sender with its subject and body as given (no reserved words replaced);
// a department or group participant is mailed nobody. The mail is built and
// checked now and sent by CQZMail once the transaction commits.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/runtime/qzerror.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/flow/flow_util.h"
#include "server/support/qzmail.h"

using namespace qzeng::flow;

std::uint32_t CQZEng::wSendMailToWitemOwners(ULONG ulProcID, ULONG ulActSeq, ULONG, ULONG ulWitemSeq, CEData*,
                                             CEData* lpcEDataWitem, VY_MAILDATA* lpMailData) {
  if (lpMailData == nullptr || lpcEDataWitem == nullptr) return QZ_ERROR_NOT_SUPPORTED;
  if (lpMailData->szSubject == nullptr) {
    xERREX(__FILE__, __LINE__, ulProcID, "%d = %s\n", QZ_ERROR_EMPTY_MAIL_SUBJECT, "QZ_ERROR_EMPTY_MAIL_SUBJECT");
    return QZ_ERROR_EMPTY_MAIL_SUBJECT;
  }
  std::uint32_t rc = lpcEDataWitem->SearchRecord("WitemSeq", std::to_string(ulWitemSeq).c_str(), nullptr);
  if (rc != 0) return rc;
  if (Ch(lpcEDataWitem, "PrtcpType") != 'U') return 0;
  VY_WPRTCP who{};
  who.bType = 'U';
  std::snprintf(who.szMemberID, sizeof who.szMemberID, "%.10s", Str(lpcEDataWitem, "Prtcp").c_str());
  if ((rc = wGetPrtcpInfo(&who)) != 0) return rc;
  std::string to = who.szEmail;
  for (char& c : to) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (to.empty()) return 0;
  const std::string from = lpMailData->szSender != nullptr ? lpMailData->szSender : QZ_DEFAULT_MAIL_SENDER;
  const std::string subject = lpMailData->szSubject;
  const std::string body = lpMailData->szBody != nullptr ? lpMailData->szBody : "";
  // Addresses and the subject go into header lines: refused now, so that a
  // bad value fails the creation instead of a mail after the commit.
  for (const std::string& s : {from, to, subject}) {
    if (s.find_first_of("\r\n") != std::string::npos) return QZ_INVALID_VALUE;
  }
  QueueAfterCommitJob([from, to, subject, body, ulProcID, ulActSeq]() {
    CQZMail mail;
    const std::uint32_t sent = mail.Send(from.c_str(), to.c_str(), nullptr, nullptr, subject.c_str(),
                                         body.empty() ? nullptr : body.c_str(), ulProcID, ulActSeq);
    if (sent != 0) xERREX(__FILE__, __LINE__, ulProcID, "CQZMail::Send() = %d\n", static_cast<int>(sent));
  });
  return 0;
}
