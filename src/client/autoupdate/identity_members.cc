// The identity members of the control: the Windows account's SID and the
// subject of the user's signing certificate, for single sign-on. Both are
// claims of the desktop; the login service's trust rules decide what they
// open. Like every member that reaches into the system, they answer only
// pages of the installation's sites.
#include <cstdio>
#include <string>

#include "client/autoupdate/au_text.h"
#include "client/autoupdate/client_log.h"
#include "client/autoupdate/control_log.h"
#include "client/autoupdate/qzau_ctrl_core.h"

namespace qzau {

namespace {
constexpr std::size_t kSidTextSize = 255;
constexpr std::size_t kMaxSubAuthorities = 15;

// The error reason each failed read of the token user raises (none when
// there is no token).
struct TokenReadFault {
  TokenUserRead read;
  std::int32_t reason;
};
constexpr TokenReadFault kTokenReadFaults[] = {
    {TokenUserRead::kNoLibrary, kReasonTokenFunctions},    {TokenUserRead::kNoFunction, kReasonTokenFunctions},
    {TokenUserRead::kSizeQuerySucceeded, kReasonTokenUser}, {TokenUserRead::kReadFailed, kReasonTokenUser},
    {TokenUserRead::kSizeQueryFailed, kReasonTokenSize},
};
}  // namespace

long CQZAUCtrlCore::ConvertSid(const SidData& sid, char* text, unsigned long* size) {
  QZAU_LOG("CQZAUCtrl::ConvertSid() START\n");
  if (sid.revision != 1 || sid.sub_authorities.size() > kMaxSubAuthorities || size == nullptr) {
    QZAU_LOG("CQZAUCtrl::ConvertSid() END\n");
    return 0;
  }
  unsigned long needed = 28 + 12 * static_cast<unsigned long>(sid.sub_authorities.size());
  if (*size < needed || text == nullptr) {
    *size = needed;
    QZAU_LOG("CQZAUCtrl::ConvertSid() END\n");
    return 0;
  }
  std::size_t cap = *size;
  int n = std::snprintf(text, cap, "S-%lu-", 1ul);
  const std::uint8_t* a = sid.authority;
  if (a[0] != 0 || a[1] != 0) {
    n += std::snprintf(text + n, cap - n, "0x%02hx%02hx%02hx%02hx%02hx%02hx", static_cast<unsigned short>(a[0]),
                       static_cast<unsigned short>(a[1]), static_cast<unsigned short>(a[2]),
                       static_cast<unsigned short>(a[3]), static_cast<unsigned short>(a[4]),
                       static_cast<unsigned short>(a[5]));
  } else {
    unsigned long value = (static_cast<unsigned long>(a[2]) << 24) | (static_cast<unsigned long>(a[3]) << 16) |
                          (static_cast<unsigned long>(a[4]) << 8) | static_cast<unsigned long>(a[5]);
    n += std::snprintf(text + n, cap - n, "%lu", value);
  }
  for (std::uint32_t sub : sid.sub_authorities) {
    n += std::snprintf(text + n, cap - n, "-%lu", static_cast<unsigned long>(sub));
  }
  QZAU_LOG("CQZAUCtrl::ConvertSid() END\n");
  return 0;
}

hresult CQZAUCtrlCore::GetMySID(std::u16string* out) {
  out->clear();
  if (!page_allowed_) return kEAccessDenied;
  QZAU_LOG("CQZAUCtrl::GetMySID() START\n");
  try {
    SidData sid;
    const TokenUserRead read = platform_.ReadTokenUser(&sid);
    if (read == TokenUserRead::kOk) {
      char text[kSidTextSize] = {};
      unsigned long size = sizeof text;
      ConvertSid(sid, text, &size);
      *out = ToUtf16(text);
      QZAU_LOG("CQZAUCtrl::GetMySID() SID = [%s]\n", text);
    }
    for (const TokenReadFault& f : kTokenReadFaults) {
      if (f.read == read) Fire(kEvOnErrorRaised, {f.reason, 0});
    }
  } catch (...) {
    out->clear();
    Fire(kEvOnErrorRaised, {kReasonSidFailure, 0});
  }
  QZAU_LOG("CQZAUCtrl::GetMySID() END\n");
  return kSOk;
}

hresult CQZAUCtrlCore::GetMySubject(std::u16string* out) {
  out->clear();
  if (!page_allowed_) return kEAccessDenied;
  static const char* const kFn = "CQZAUCtrl::GetMySubject()";
  QZ_CLIENT_LOG(kFn, "DBG> begins\n");
  std::string subject;
  std::uint32_t rc = 1;
  try {
    rc = platform_.CertificateSubject(&subject);
  } catch (...) {
    QZAU_LOG("Exception Error!\n");
    rc = 1;
  }
  if (subject.size() > 511) subject.resize(511);
  if (rc != 0) {
    QZ_CLIENT_LOG(kFn, "Failed to get a subject from the smartcard [%s]\n", subject.c_str());
    subject.clear();
  } else {
    *out = ToUtf16(subject);
    QZAU_LOG("CQZAUCtrl::GetMySubject() = [%s] (succeeded)\n", subject.c_str());
    QZ_CLIENT_LOG(kFn, "Got a subject from the smartcard for Single Sign On [%s]\n", subject.c_str());
  }
  QZ_CLIENT_LOG(kFn, "DBG> ends [%s]\n", subject.c_str());
  return kSOk;
}

}  // namespace qzau
