// The mail the engine sends by itself: the mail of a mail activity, the mail
// element of an event, a deadline's mail and the mail to the owners of new
// work items. Recipients come from the participant rows of the activity (or
// of the deadline) and from the mail settings; "$$" words are replaced; the
// mail goes out through CQZMail and a failed send is tried again as
// server.ini [Mail] says.
//
// Addresses and subjects reach header lines: CQZMail refuses a text with CR
// or LF (1225), so a value that substitution brings in with a line break
// fails the mail instead of adding a header line. A recipient is added to a
// list only when the list does not hold the same whole address.
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/net/qzcomp.h"
#include "common/runtime/file_type.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/eng_settings.h"
#include "server/engine/core/eng_util.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/engine/data/xml_codec.h"
#include "server/engine/flow/flow_util.h"
#include "server/support/file_store.h"
#include "server/support/qzmail.h"
#include "server/support/qzquery_ids.h"

using namespace qzeng::flow;

namespace {

using qzeng::Logged;

using qzeng::Named;

// The retry sleeps hold the caller's transaction open: their total is
// bounded whatever the settings say.
constexpr ULONG kRetrySleepCapSeconds = 300;
// A text-message address: the cell number followed by the carrier text.
constexpr std::size_t kTextAddressMax = 120;
// Characters of one comment written into the comments file.
constexpr std::size_t kCmntContentsMax = 12000;

// Codes of the database layer: IgnoreErrorOnMailActivity never hides them,
// since the caller's transaction may be gone with them.
bool IsDatabaseError(std::uint32_t rc) { return (rc >= 5700 && rc < 5900) || rc == QZ_DB_SESSION_NOT_ALLOCATED; }

bool Empty(const char* s) { return s == nullptr || *s == '\0'; }

// "T" in any case, as the whole text.
bool IsT(const char* s) { return s != nullptr && strcasecmp(s, "T") == 0; }

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void LowerInPlace(char* s) {
  for (; s != nullptr && *s != '\0'; ++s) *s = static_cast<char>(std::tolower(static_cast<unsigned char>(*s)));
}

std::string Trimmed(const std::string& s) {
  const std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// True when one ';'-separated entry of the list is the address itself
// (blanks around an entry and the case of letters do not count).
bool ListHolds(const std::string& list, const std::string& address) {
  const std::string want = Trimmed(address);
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = list.find(';', start);
    const std::string entry = Trimmed(list.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (strcasecmp(entry.c_str(), want.c_str()) == 0) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

void AddAddress(std::string* list, const std::string& address) {
  if (address.empty() || ListHolds(*list, address)) return;
  if (!list->empty()) *list += ';';
  *list += address;
}

std::string Filtered(std::string list) {
  uFilteringEmailAddr(list.data());
  list.resize(std::strlen(list.c_str()));
  return list;
}

std::uint32_t Replace(char** field, const std::string& text) {
  auto* p = static_cast<char*>(VyMalloc(static_cast<ULONG>(text.size() + 1)));
  if (p == nullptr) return QZ_INSUFFICIENT_MEMORY;
  std::memcpy(p, text.c_str(), text.size() + 1);
  VyFree(*field);
  *field = p;
  return 0;
}

// Reminder delivery: only the first four characters count.
bool DeliveryIs(const char* setting, const char* word) { return strncasecmp(setting, word, 4) == 0; }

// The address an entry adds to To or Cc for the reminder delivery type; ""
// when the entry adds nothing.
std::string AddressOf(VY_WPRTCP* e, ULONG ulReminderDeliveryType) {
  switch (ulReminderDeliveryType) {
    case 1:
      if (Empty(e->szEmail) || DeliveryIs(e->szReminderDelivery, "None") || DeliveryIs(e->szReminderDelivery, "Text")) {
        return "";
      }
      LowerInPlace(e->szEmail);
      return e->szEmail;
    case 2:
      if (Empty(e->szCell) || Empty(e->szCarrier) ||
          !(DeliveryIs(e->szReminderDelivery, "Both") || DeliveryIs(e->szReminderDelivery, "Text"))) {
        return "";
      }
      return Lower(std::string(e->szCell) + e->szCarrier).substr(0, kTextAddressMax);
    default:
      if (Empty(e->szEmail)) return "";
      LowerInPlace(e->szEmail);
      return e->szEmail;
  }
}

struct PrtcpListFree {
  VY_WPRTCP* p = nullptr;
  ULONG n = 0;
  ~PrtcpListFree() { VyFree(p); }
};

struct AttachArrays {
  char* paths = nullptr;
  char* names = nullptr;
  ULONG n = 0;
  ~AttachArrays() {
    VyFree(paths);
    VyFree(names);
  }
};

// One slot more at the end of an array of attachment slots.
std::uint32_t AppendSlot(char** lppArray, ULONG ulCount, const char* szText) {
  auto* grown = static_cast<char*>(VyMalloc((ulCount + 1) * QZ_MAIL_ATTACH_SLOT));
  if (grown == nullptr) return QZ_INSUFFICIENT_MEMORY;
  if (*lppArray != nullptr && ulCount > 0) std::memcpy(grown, *lppArray, ulCount * QZ_MAIL_ATTACH_SLOT);
  std::snprintf(grown + ulCount * QZ_MAIL_ATTACH_SLOT, QZ_MAIL_ATTACH_SLOT, "%s", szText != nullptr ? szText : "");
  VyFree(*lppArray);
  *lppArray = grown;
  return 0;
}

std::uint32_t AppendAttach(char** lppPaths, char** lppNames, ULONG* lpCount, const char* szPath,
                           const char* szName) {
  // When only the paths array grew, its extra slot is not counted and the
  // next append writes over it.
  std::uint32_t rc = AppendSlot(lppPaths, *lpCount, szPath);
  if (rc == 0) rc = AppendSlot(lppNames, *lpCount, szName);
  if (rc == 0) ++*lpCount;
  return rc;
}

// An application's extension with or without its dot, as definitions
// write it.
const char* Dotless(const std::string& ext) { return ext.c_str() + (!ext.empty() && ext[0] == '.' ? 1 : 0); }

// The end of an application file's display name: "." and the extension;
// nothing for an application without one.
std::string Extension(const std::string& ext) {
  const std::string bare = Dotless(ext);
  return bare.empty() ? std::string() : "." + bare;
}

// A mail to one recipient, composed and checked before it is sent.
struct OneMail {
  std::string to, from, subject, body;
  bool hasFrom = false, hasBody = false;
};

std::uint32_t Fill(CQZMail* m, const OneMail& o) {
  std::uint32_t rc = m->PutTo(o.to.c_str());
  if (rc == 0) rc = m->PutSubject(o.subject.c_str());
  if (rc == 0 && o.hasBody) rc = m->PutBody(o.body.c_str());
  if (rc == 0 && o.hasFrom) rc = m->PutFrom(o.from.c_str());
  return rc;
}

// Sends the composed mail; after a failure the mail sender's error goes to
// the mail-activity error log and the same mail is sent again up to
// MailActivityRetryMaxCount times, MailActivityRetryInterval seconds apart.
// conn (may be null) gets the mail sender's error text.
std::uint32_t SendWithRetry(CQZMail* m, int bAllowEmptySubject, ULONG ulProcID, ULONG ulActSeq,
                            const VY_MAILDATA* lpMail, CDConnection* conn) {
  std::uint32_t rc = m->Send(bAllowEmptySubject, ulProcID, ulActSeq);
  if (rc == 0) return 0;
  int mailError = 0;
  char desc[128] = "";
  m->GetErrorInfo(&mailError, desc);
  if (conn != nullptr) conn->SetErrorMsg(desc);
  xERREX(__FILE__, __LINE__, ulProcID, "CQZMail::Send() = %d, mail error %d [%s]\n", static_cast<int>(rc), mailError,
         desc);
  char line[512];
  std::snprintf(line, sizeof line, "ProcID=%lu,ActSeq=%lu,Error=%d,MailError=%d,MailErrorDesc=[%s]", ulProcID,
                ulActSeq, static_cast<int>(rc), mailError, desc);
  SaveLogFileForErrorOnMailActivity(line, lpMail);
  ULONG maxCount = 0, interval = 0;
  uGetMailActivityRetryMaxCount(&maxCount);
  uGetMailActivityRetryInterval(&interval);
  ULONG slept = 0;
  for (ULONG attempt = 1; attempt <= maxCount; ++attempt) {
    if (interval > 0) {
      if (interval > kRetrySleepCapSeconds - slept) {
        xERREX(__FILE__, __LINE__, ulProcID,
               "Mail retries of activity {procid=%lu, actseq=%lu} stopped after %lu of %lu: their waits would pass "
               "%lu seconds\n",
               ulProcID, ulActSeq, attempt - 1, maxCount, kRetrySleepCapSeconds);
        break;
      }
      std::this_thread::sleep_for(std::chrono::seconds(interval));
      slept += interval;
    }
    rc = m->Send(bAllowEmptySubject, ulProcID, ulActSeq);
    if (rc == 0) {
      std::snprintf(line, sizeof line, "ProcID=%lu,ActSeq=%lu,Error=%d,RetryCount=%d", ulProcID, ulActSeq, 0,
                    static_cast<int>(attempt));
      SaveLogFileForErrorOnMailActivity(line, lpMail);
      break;
    }
    std::snprintf(line, sizeof line, "ProcID=%lu,ActSeq=%lu,Error=%d,RetryCount=%lu", ulProcID, ulActSeq,
                  static_cast<int>(rc), attempt);
    SaveLogFileForErrorOnMailActivity(line, lpMail);
  }
  return rc;
}

// The end of both sending operations: with IgnoreErrorOnMailActivity a
// failure is logged and becomes 0.
std::uint32_t EndOfMail(ULONG ulProcID, ULONG ulActSeq, std::uint32_t rc, const VY_MAILDATA* lpMail) {
  if (rc == 0) return 0;
  UWORD ignore = 0;
  uGetIgnoreErrorOnMailActivityFlag(&ignore);
  if (ignore == 0) return rc;
  if (IsDatabaseError(rc)) {
    xERREX(__FILE__, __LINE__, ulProcID, "Database error %d of a mail activity is not ignored\n",
           static_cast<int>(rc));
    return rc;
  }
  char line[128];
  std::snprintf(line, sizeof line, "ProcID=%lu,ActSeq=%lu,Error=%d", ulProcID, ulActSeq, static_cast<int>(rc));
  SaveLogFileForErrorOnMailActivity(line, lpMail);
  return 0;
}

// Step of a combined mail without any To address.
std::uint32_t NoToAddress(ULONG ulProcID, ULONG ulActSeq, ULONG ulExcptSeq, const VY_MAILDATA* lpMail) {
  const char* skip = lpMail->szSkipEmptyAddr;
  if (!Empty(skip) && std::toupper(static_cast<unsigned char>(skip[0])) == 'T') return 0;
  const std::uint32_t rc = QZ_ERROR_EMPTY_MAIL_TO;
  const char* fn = "wSendMail()";
  const int act = static_cast<int>(ulActSeq);
  if (!Empty(skip)) {
    xERREX(__FILE__, __LINE__, ulProcID,
           "%s, No 'To' found. 'Allow Empty Address' false. Sending E-mail from activity {procid=%lu, actseq=%d} "
           "failed, error = %d\n",
           fn, ulProcID, act, static_cast<int>(rc));
  } else {
    xERREX(__FILE__, __LINE__, ulProcID,
           "%s, No 'To' found. Sending E-mail from activity {procid=%lu, actseq=%d} failed, error = %d\n", fn,
           ulProcID, act, static_cast<int>(rc));
  }
  if (ulExcptSeq == 0) {
    xERREX(__FILE__, __LINE__, ulProcID,
           "%s, Recommendation: Use Kestrow to enable 'Allow Empty Address' on Mail Activity {procid=%lu, "
           "actseq=%d}.\n",
           fn, ulProcID, act);
    xERREX(__FILE__, __LINE__, ulProcID,
           "%s, Recommendation: Use Kestrow to enable 'Skip Activity' to disable this activity.\n", fn);
  }
  xERREX(__FILE__, __LINE__, ulProcID,
         "%s, Recommendation: Check if the mail recepient(s) have valid E-mail addresses on activity {procid=%lu, "
         "actseq=%d}.\n",
         fn, ulProcID, act);
  xERREX(__FILE__, __LINE__, ulProcID,
         "%s, Recommendation: Try server.ini [Mail] IgnoreErrorOnMailActivity=True to ignore all errors on Mail "
         "Activity or Deadline E-mails.\n",
         fn);
  return rc;
}

// The substituted text of a setting ("" for a null result).
std::uint32_t Substituted(CQZEng* eng, ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq, VY_WPRTCP* who,
                          const char* text, int bEncode, std::string* out) {
  char* result = nullptr;
  std::string source = text != nullptr ? text : "";
  const std::uint32_t rc = eng->wSubstituteReservedWord(ulProcID, ulActSeq, ulWitemSeq, 0, 0, nullptr, 0, nullptr,
                                                        who, source.data(), &result, 0, bEncode);
  if (rc == 0) *out = result != nullptr ? result : "";
  VyFree(result);
  return rc;
}

// The mail of one recipient: the entry's address (lower-cased) alone in
// To, the subject and body with the entry's words, the sender unchanged.
std::uint32_t ComposeFor(CQZEng* eng, ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq, VY_WPRTCP* entry,
                         const VY_MAILDATA* lpMail, OneMail* out) {
  LowerInPlace(entry->szEmail);
  out->to = entry->szEmail;
  if (lpMail->szSubject == nullptr) return Named(ulProcID, QZ_ERROR_EMPTY_MAIL_SUBJECT);
  std::uint32_t rc = Substituted(eng, ulProcID, ulActSeq, ulWitemSeq, entry, lpMail->szSubject, 0, &out->subject);
  if (rc != 0) return Logged(ulProcID, "wSubstituteReservedWord", rc);
  if (lpMail->szBody != nullptr) {
    if ((rc = Substituted(eng, ulProcID, ulActSeq, ulWitemSeq, entry, lpMail->szBody, 1, &out->body)) != 0) {
      return Logged(ulProcID, "wSubstituteReservedWord", rc);
    }
    out->hasBody = true;
  }
  if (lpMail->szSender != nullptr) {
    out->from = lpMail->szSender;
    out->hasFrom = true;
  }
  return 0;
}

// Step A: the caller's settings, else those of the activity information file.
std::uint32_t ReadSettings(CQZEng* eng, ULONG ulProcID, ULONG ulActSeq, VY_MAILDATA* own) {
  char path[QZ_PATH_BUFFER_SIZE] = "";
  std::uint32_t rc = eng->wGetFileNameByTypeAndVersion(eAct_InfoFile, ulProcID, ulActSeq, path);
  if (rc != 0) return Logged(ulProcID, "wGetFileNameByTypeAndVersion", rc);
  CEXMLFc codec;
  if ((rc = codec.CompXMLParse(path)) != 0) return Logged(ulProcID, "CEXMLFc::CompXMLParse", rc);
  if ((rc = codec.FillDataToMailData("Mail", own)) != 0) return Logged(ulProcID, "CEXMLFc::FillDataToMailData", rc);
  return 0;
}

std::uint32_t SendEach(CQZEng* eng, ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq, CEData* lpcEDataProc,
                       const VY_MAILDATA* lpMail) {
  PrtcpListFree list;
  std::uint32_t rc = eng->wGetPrtcpEmailList(ulProcID, ulActSeq, ulWitemSeq, 1, lpcEDataProc, &list.p, &list.n);
  if (rc != 0) return Logged(ulProcID, "wGetPrtcpEmailList", rc);
  for (ULONG i = 0; i < list.n; ++i) {
    if (Empty(list.p[i].szEmail)) continue;
    OneMail one;
    if ((rc = ComposeFor(eng, ulProcID, ulActSeq, ulWitemSeq, &list.p[i], lpMail, &one)) != 0) return rc;
    CQZMail m;
    if ((rc = Fill(&m, one)) != 0) return Logged(ulProcID, "CQZMail::Put", rc);
    if ((rc = SendWithRetry(&m, 0, ulProcID, ulActSeq, lpMail, eng)) != 0) return rc;
  }
  return 0;
}

std::uint32_t SendCombined(CQZEng* eng, ULONG ulProcID, ULONG ulActSeq, ULONG ulExcptSeq, ULONG ulWitemSeq,
                           CEData* lpcEDataProc, VY_MAILDATA* lpMail, UWORD uwIsDeadlineMail,
                           ULONG ulReminderDeliveryType) {
  PrtcpListFree list;
  std::uint32_t rc = eng->wGetPrtcpEmailList(ulProcID, ulExcptSeq != 0 ? ulExcptSeq : ulActSeq, ulWitemSeq, 0,
                                             lpcEDataProc, &list.p, &list.n);
  if (rc != 0) return Logged(ulProcID, "wGetPrtcpEmailList", rc);
  if (ulWitemSeq == 0) {
    ULONG overdue = 0;
    if (eng->wGetMaxOverdueWitemSeq(ulProcID, ulActSeq, &overdue) == 0) ulWitemSeq = overdue;
  }
  if (lpMail->szSubject == nullptr) return Named(ulProcID, QZ_ERROR_EMPTY_MAIL_SUBJECT);
  for (char** field : {&lpMail->szSubject, &lpMail->szBody, &lpMail->szSender, &lpMail->szReturnAddr, &lpMail->szCC,
                       &lpMail->szTo}) {
    if (*field == nullptr) continue;
    std::string text;
    if ((rc = Substituted(eng, ulProcID, ulActSeq, ulWitemSeq, nullptr, *field, 0, &text)) != 0) {
      return Logged(ulProcID, "wSubstituteReservedWord", rc);
    }
    if ((rc = Replace(field, text)) != 0) return Named(ulProcID, rc);
  }
  for (char* list_ : {lpMail->szSender, lpMail->szReturnAddr, lpMail->szCC, lpMail->szTo}) uFilteringEmailAddr(list_);

  std::string to = lpMail->szTo != nullptr ? lpMail->szTo : "";
  std::string cc = lpMail->szCC != nullptr ? lpMail->szCC : "";
  for (ULONG i = 0; i < list.n; ++i) {
    if (list.p[i].bKind == 'T' || list.p[i].bKind == 'P') AddAddress(&to, AddressOf(&list.p[i], ulReminderDeliveryType));
  }
  to = Filtered(to);
  for (ULONG i = 0; i < list.n; ++i) {
    if (list.p[i].bKind == 'C') AddAddress(&cc, AddressOf(&list.p[i], ulReminderDeliveryType));
  }
  cc = Filtered(cc);
  if (lpMail->szTo != nullptr || !to.empty()) {
    if ((rc = Replace(&lpMail->szTo, to)) != 0) return Named(ulProcID, rc);
  }
  if (lpMail->szCC != nullptr || !cc.empty()) {
    if ((rc = Replace(&lpMail->szCC, cc)) != 0) return Named(ulProcID, rc);
  }

  if (ulReminderDeliveryType == 1 || ulReminderDeliveryType == 2) {
    char sender[QZ_WITEM_EMAIL_SENDER_SIZE] = "";
    if ((rc = uGetWitemEmailSender(sender)) != 0) return Logged(ulProcID, "uGetWitemEmailSender", rc);
    if ((rc = Replace(&lpMail->szSender, sender)) != 0) return Named(ulProcID, rc);
  } else {
    for (ULONG i = 0; i < list.n; ++i) {
      if (list.p[i].bKind != 'S' || Empty(list.p[i].szEmail)) continue;
      if ((rc = Replace(&lpMail->szSender, list.p[i].szEmail)) != 0) return Named(ulProcID, rc);
      break;
    }
  }
  if (Empty(lpMail->szSender)) return Named(ulProcID, QZ_ERROR_EMPTY_MAIL_SENDER);
  for (ULONG i = 0; i < list.n; ++i) {
    if (list.p[i].bKind != 'R' || Empty(list.p[i].szEmail)) continue;
    if ((rc = Replace(&lpMail->szReturnAddr, list.p[i].szEmail)) != 0) return Named(ulProcID, rc);
    break;
  }
  if (to.empty()) return NoToAddress(ulProcID, ulActSeq, ulExcptSeq, lpMail);

  AttachArrays files;
  if (uwIsDeadlineMail == 0) {
    rc = eng->wGetMailAttach(ulProcID, ulActSeq, lpMail->szSendAttach, lpMail->szSendCmnt, &files.paths,
                             &files.names, &files.n);
    if (rc != 0) return Logged(ulProcID, "wGetMailAttach", rc);
  }
  CQZMail m;
  rc = m.PutTo(to.c_str());
  if (rc == 0 && !cc.empty()) rc = m.PutCc(cc.c_str());
  if (rc == 0 && !Empty(lpMail->szReturnAddr)) rc = m.PutReplyTo(lpMail->szReturnAddr);
  if (rc == 0) rc = m.PutFrom(lpMail->szSender);
  if (rc == 0 && ulReminderDeliveryType != 2) rc = m.PutSubject(lpMail->szSubject);
  if (rc == 0 && lpMail->szBody != nullptr) rc = m.PutBody(lpMail->szBody);
  for (ULONG i = 0; rc == 0 && i < files.n; ++i) {
    rc = m.PutAttach(files.paths + i * QZ_MAIL_ATTACH_SLOT, files.names + i * QZ_MAIL_ATTACH_SLOT);
  }
  if (rc != 0) return Logged(ulProcID, "CQZMail::Put", rc);
  return SendWithRetry(&m, ulReminderDeliveryType == 2 ? 1 : 0, ulProcID, ulActSeq, lpMail, eng);
}

}  // namespace

std::uint32_t CQZEng::wSendMail(ULONG ulProcID, ULONG ulActSeq, ULONG ulExcptSeq, ULONG ulWitemSeq,
                                CEData* lpcEDataProcRecv, VY_MAILDATA* lpMailData, UWORD uwIsDeadlineMail,
                                int bSendToIndividuals, ULONG ulReminderDeliveryType) {
  QZENG_TRACE(ulProcID, "wSendMail(procid=%lu, actseq=%lu, excptseq=%lu, witemseq=%lu) START\n", ulProcID, ulActSeq,
              ulExcptSeq, ulWitemSeq);
  VY_MAILDATA own{};
  VY_MAILDATA* mail = lpMailData != nullptr ? lpMailData : &own;
  std::uint32_t rc = 0;
  try {
    if (lpMailData == nullptr) rc = ReadSettings(this, ulProcID, ulActSeq, &own);
    CEData* proc = lpcEDataProcRecv;
    if (rc == 0 && proc == nullptr && (rc = wGetProcRS(ulProcID, &proc)) != 0) Logged(ulProcID, "wGetProcRS", rc);
    if (rc == 0) {
      rc = bSendToIndividuals ? SendEach(this, ulProcID, ulActSeq, ulWitemSeq, proc, mail)
                              : SendCombined(this, ulProcID, ulActSeq, ulExcptSeq, ulWitemSeq, proc, mail,
                                             uwIsDeadlineMail, ulReminderDeliveryType);
    }
  } catch (...) {
    rc = Named(ulProcID, QZ_ERROR_UNHANDLED_EXCEPTION);
  }
  rc = EndOfMail(ulProcID, ulActSeq, rc, mail);
  uFreeVyMailData(&own);
  QZENG_TRACE(ulProcID, "wSendMail() = %d END\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZEng::wSendMailToWitemOwners(ULONG ulProcID, ULONG ulActSeq, ULONG ulExcptSeq, ULONG ulWitemSeq,
                                             CEData* lpcEDataProcRecv, CEData* lpcEDataWitem,
                                             VY_MAILDATA* lpMailData) {
  QZENG_TRACE(ulProcID, "wSendMailToWitemOwners(procid=%lu, actseq=%lu, excptseq=%lu, witemseq=%lu) START\n",
              ulProcID, ulActSeq, ulExcptSeq, ulWitemSeq);
  VY_MAILDATA own{};
  const VY_MAILDATA* mail = lpMailData != nullptr ? lpMailData : &own;
  std::uint32_t rc = 0;
  try {
    if (lpcEDataWitem == nullptr) rc = Named(ulProcID, QZ_ERROR_INVALID_PARAM);
    if (rc == 0 && lpMailData == nullptr) rc = ReadSettings(this, ulProcID, ulActSeq, &own);
    CEData* proc = lpcEDataProcRecv;
    if (rc == 0 && proc == nullptr && (rc = wGetProcRS(ulProcID, &proc)) != 0) Logged(ulProcID, "wGetProcRS", rc);
    // The work item's row is the current one; the caller may have left
    // another row current.
    if (rc == 0 && ulWitemSeq != 0 && Num(lpcEDataWitem, "WitemSeq") != ulWitemSeq &&
        (rc = lpcEDataWitem->SearchRecord("WitemSeq", CN2S(ulWitemSeq).GetStr(), nullptr)) != 0) {
      Logged(ulProcID, "CEData::SearchRecord(Witem)", rc);
    }
    PrtcpListFree list;
    if (rc == 0 && (rc = wGetPrtcpEmailListFromWitem(ulProcID, ulActSeq, ulWitemSeq, 1, proc, lpcEDataWitem, &list.p,
                                                     &list.n)) != 0) {
      Logged(ulProcID, "wGetPrtcpEmailListFromWitem", rc);
    }
    // Composed and checked now, so that a bad value fails the caller; sent
    // once the transaction commits, so that a rollback sends nothing.
    std::vector<OneMail> mails;
    for (ULONG i = 0; rc == 0 && i < list.n; ++i) {
      if (Empty(list.p[i].szEmail)) continue;
      OneMail one;
      if ((rc = ComposeFor(this, ulProcID, ulActSeq, ulWitemSeq, &list.p[i], mail, &one)) != 0) break;
      if (!one.hasFrom) {
        rc = Named(ulProcID, QZ_ERROR_EMPTY_MAIL_SENDER);
        break;
      }
      CQZMail check;
      if ((rc = Fill(&check, one)) != 0) {
        Logged(ulProcID, "CQZMail::Put", rc);
        break;
      }
      mails.push_back(std::move(one));
    }
    if (rc == 0 && !mails.empty()) {
      QueueAfterCommitJob([mails, ulProcID, ulActSeq]() {
        for (const OneMail& one : mails) {
          CQZMail m;
          VY_MAILDATA logged{};
          logged.szTo = const_cast<char*>(one.to.c_str());
          logged.szSender = const_cast<char*>(one.from.c_str());
          logged.szSubject = const_cast<char*>(one.subject.c_str());
          std::uint32_t sent = Fill(&m, one);
          if (sent == 0) sent = SendWithRetry(&m, 0, ulProcID, ulActSeq, &logged, nullptr);
          if (sent != 0) {
            xERREX(__FILE__, __LINE__, ulProcID, "Mail to the owners of work items of activity {procid=%lu, "
                   "actseq=%lu} stopped at [%s] = %d\n", ulProcID, ulActSeq, one.to.c_str(), static_cast<int>(sent));
            break;
          }
        }
      });
    }
  } catch (...) {
    rc = Named(ulProcID, QZ_ERROR_UNHANDLED_EXCEPTION);
  }
  rc = EndOfMail(ulProcID, ulActSeq, rc, mail);
  uFreeVyMailData(&own);
  QZENG_TRACE(ulProcID, "wSendMailToWitemOwners() = %d END\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZEng::wGetMailAttach(ULONG ulProcID, ULONG ulActSeq, const char* szSendAttach, const char* szSendCmnt,
                                     char** lppAttachFile, char** lppDispName, ULONG* lpAttachFileCnt) {
  QZENG_TRACE(ulProcID, "wGetMailAttach(procid=%lu, actseq=%lu) START\n", ulProcID, ulActSeq);
  if (lppAttachFile == nullptr || lppDispName == nullptr || lpAttachFileCnt == nullptr) {
    return Named(ulProcID, QZ_ERROR_INVALID_PARAM);
  }
  const CN2S proc(ulProcID), act(ulActSeq);
  std::uint32_t rc = 0;
  // A stored file goes out uncompressed, in a temporary file deleted with
  // the transaction.
  auto attachStored = [&](const char* stored, const std::string& name) -> std::uint32_t {
    char plain[QZ_PATH_BUFFER_SIZE] = "";
    std::uint32_t r = GetTempFileName(plain, QZ_DELTYPE_ALWAYS);
    if (r != 0) return Logged(ulProcID, "CEMisc::GetTempFileName", r);
    if ((r = file_uncompress(stored, plain)) != 0) {
      xERREX(__FILE__, __LINE__, ulProcID, "file_uncompress(%s) = %d\n", stored, static_cast<int>(r));
      return r;
    }
    if ((r = AppendAttach(lppAttachFile, lppDispName, lpAttachFileCnt, plain, name.c_str())) != 0) {
      return Named(ulProcID, r);
    }
    return 0;
  };
  // The file wGetAppBody names for an application row: the stored template
  // or the instance's stored form, both compressed, or a document fetched
  // from a linked document store, which arrives plain.
  auto attachBody = [&](CEData* row, ULONG appID, const std::string& name) -> std::uint32_t {
    char body[QZ_PATH_BUFFER_SIZE] = "";  // as large as the engine's temporary names
    std::uint32_t r = wGetAppBody(ulProcID, appID, row, body);
    if (r != 0) return Logged(ulProcID, "wGetAppBody", r);
    if (Ch(row, "DMDocRType") == 'L') {
      char form[QZ_PATH_BUFFER_SIZE] = "";
      GetFileNameByType(eProcApp_File, GetSvrID(), ulProcID, Num(row, "ProcAppSeq"), form);
      if (std::strcmp(body, form) != 0) {
        r = AppendAttach(lppAttachFile, lppDispName, lpAttachFileCnt, body, name.c_str());
        return r != 0 ? Named(ulProcID, r) : 0;
      }
    }
    return attachStored(body, name);
  };
  if ((rc = wUpdateProcAppWhenRlvntData(ulProcID, ulActSeq)) != 0) {
    return Logged(ulProcID, "wUpdateProcAppWhenRlvntData", rc);
  }
  // One running index numbers the application files of both kinds.
  ULONG index = 0;
  {
    CEData opened(this, "ActApp");
    rc = opened.GetRecord(qzq::QUERY_ENG_GET_ACTAPP_BY_OPTION, GetSvrID(), proc.GetStr(), act.GetStr(), "O", nullptr);
    if (rc != 0) return Logged(ulProcID, "CEData::GetRecord(401406)", rc);
    CEData copies(this, "WitemApp");
    if (Rows(&opened) > 0 &&
        (rc = copies.GetRecord(qzq::QUERY_ENG_GET_WITEMAPP_FOR_VARS, GetSvrID(), proc.GetStr(), nullptr)) != 0) {
      return Logged(ulProcID, "CEData::GetRecord(401910)", rc);
    }
    for (ULONG a = 0; a < Rows(&opened); ++a) {
      if ((rc = opened.MoveToPos(a)) != 0) return Logged(ulProcID, "CEData::MoveToPos(ActApp)", rc);
      const ULONG procAppSeq = Num(&opened, "ProcAppSeq");
      const std::string name = Str(&opened, "Name");
      // Work items that share a form share its stored file: each stored
      // file travels once.
      std::vector<ULONG> sent;
      for (ULONG w = 0; w < Rows(&copies); ++w) {
        if ((rc = copies.MoveToPos(w)) != 0) return Logged(ulProcID, "CEData::MoveToPos(WitemApp)", rc);
        if (Num(&copies, "ProcAppSeq") != procAppSeq) continue;
        const ULONG mapID = Num(&copies, "MapID");
        if (mapID != 0 && std::find(sent.begin(), sent.end(), mapID) != sent.end()) continue;
        if (mapID != 0) sent.push_back(mapID);
        // Type and extension of the copy, else of its process application.
        std::string ext = Str(&copies, "ExtName");
        if (ext.empty()) ext = Str(&opened, "ExtName");
        char type = Ch(&copies, "Type");
        if (type == '\0' || type == ' ') type = Ch(&opened, "Type");
        const std::string base = name + std::to_string(index);
        char stored[QZ_PATH_BUFFER_SIZE] = "";
        GetFileNameByType(eWitemApp_File, GetSvrID(), ulProcID, mapID, stored);
        struct stat st;
        if (mapID == 0 || ::stat(stored, &st) != 0) {
          rc = attachBody(&opened, Num(&copies, "AppID"), base + Extension(ext));
        } else if (type == 'F' && strcasecmp(Dotless(ext), "fom") == 0) {
          rc = attachBody(&opened, Num(&copies, "AppID"), base + ".fom");
          if (rc == 0) rc = attachStored(stored, base + ".fmx");
        } else {
          rc = attachStored(stored, base + Extension(ext));
        }
        if (rc != 0) return rc;
        ++index;
      }
    }
  }
  {
    CEData fresh(this, "ActApp");
    rc = fresh.GetRecord(qzq::QUERY_ENG_GET_ACTAPP_BY_OPTION, GetSvrID(), proc.GetStr(), act.GetStr(), "N", nullptr);
    if (rc != 0) return Logged(ulProcID, "CEData::GetRecord(401406)", rc);
    for (ULONG a = 0; a < Rows(&fresh); ++a) {
      if ((rc = fresh.MoveToPos(a)) != 0) return Logged(ulProcID, "CEData::MoveToPos(ActApp)", rc);
      const std::string name = Str(&fresh, "Name") + std::to_string(index) + Extension(Str(&fresh, "ExtName"));
      if ((rc = attachBody(&fresh, Num(&fresh, "AppID"), name)) != 0) return rc;
      ++index;
    }
  }
  if (IsT(szSendAttach)) {
    CEData rows(this, "Attach");
    if ((rc = rows.GetRecord(qzq::QUERY_ENG_GET_ATTACH, GetSvrID(), proc.GetStr(), nullptr)) != 0) {
      return Logged(ulProcID, "CEData::GetRecord(Attach)", rc);
    }
    for (ULONG i = 0; i < Rows(&rows); ++i) {
      if ((rc = rows.MoveToPos(i)) != 0) return Logged(ulProcID, "CEData::MoveToPos(Attach)", rc);
      char stored[QZ_PATH_BUFFER_SIZE] = "";
      if ((rc = wGetAttachBody(ulProcID, Num(&rows, "MapID"), &rows, 0, stored)) != 0) {
        return Logged(ulProcID, "wGetAttachBody", rc);
      }
      struct stat st;
      if (::stat(stored, &st) != 0) {
        xERREX(__FILE__, __LINE__, ulProcID, "File not found. can't send file. [%s]\n", stored);
        continue;
      }
      const std::string name = Str(&rows, "FileName");
      if (Ch(&rows, "DMDocRType") == 'L') {
        // A document of a linked document store arrives plain.
        rc = AppendAttach(lppAttachFile, lppDispName, lpAttachFileCnt, stored, name.c_str());
      } else {
        char plain[QZ_PATH_BUFFER_SIZE] = "";
        if ((rc = GetTempFileName(plain, QZ_DELTYPE_ALWAYS)) != 0) return Logged(ulProcID, "CEMisc::GetTempFileName", rc);
        if ((rc = file_uncompress(stored, plain)) != 0) return Logged(ulProcID, "file_uncompress", rc);
        rc = AppendAttach(lppAttachFile, lppDispName, lpAttachFileCnt, plain, name.c_str());
      }
      if (rc != 0) return Named(ulProcID, rc);
    }
  }
  if (IsT(szSendCmnt)) {
    CEData rows(this, "Cmnt");
    if ((rc = rows.GetRecord(qzq::QUERY_ENG_GET_CMNT_OF_PROC, GetSvrID(), proc.GetStr(), nullptr)) != 0) {
      return Logged(ulProcID, "CEData::GetRecord(Cmnt)", rc);
    }
    const ULONG n = Rows(&rows);
    if (n > 0) {
      char path[QZ_PATH_BUFFER_SIZE] = "";
      if ((rc = GetTempFileName(path, QZ_DELTYPE_ALWAYS)) != 0) return Logged(ulProcID, "CEMisc::GetTempFileName", rc);
      std::FILE* f = std::fopen(path, "wb");
      if (f == nullptr) return Named(ulProcID, QZ_CANNOT_CREATE_FILE);
      for (ULONG i = 0; i < n; ++i) {
        if ((rc = rows.MoveToPos(i)) != 0) break;
        std::fprintf(f, "%s(%s) %s %s GMT%c%c%c%c", Str(&rows, "CreatorName").c_str(), Str(&rows, "DeptName").c_str(),
                     Str(&rows, "ActName").c_str(), Str(&rows, "CreationDTime").c_str(), '\r', '\n', '\r', '\n');
        std::fprintf(f, "%s%c%c%c%c", Str(&rows, "Contents").substr(0, kCmntContentsMax).c_str(), '\r', '\n', '\r',
                     '\n');
      }
      const bool written = std::ferror(f) == 0;
      if (std::fclose(f) != 0 || !written) rc = rc != 0 ? rc : QZ_CANNOT_WRITE_FILE;
      if (rc != 0) return Logged(ulProcID, "comments file", rc);
      char name[64];
      std::snprintf(name, sizeof name, "Cmnt%lu.txt", ulProcID);
      if ((rc = AppendAttach(lppAttachFile, lppDispName, lpAttachFileCnt, path, name)) != 0) {
        return Named(ulProcID, rc);
      }
    }
  }
  QZENG_TRACE(ulProcID, "wGetMailAttach() = %d END\n", 0);
  return 0;
}
