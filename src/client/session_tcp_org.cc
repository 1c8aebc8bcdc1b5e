// The TCP operations that change the organisation: departments, users,
// participants and managers in one request (55240), a member's own record
// and a user's absence (55240 without the organisation check-out), job
// titles (55260, 55261) and a login's password (10110). Record-set texts go
// to the server unchanged in "_qzsautil1" files deleted on every path; the
// old and new ids of created records come back as an IDLIST text.
#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "client/qzsa.h"
#include "client/sa_log.h"
#include "client/sa_util.h"
#include "client/session_tcp.h"
#include "client/session_tcp_common.h"
#include "client/xml_resultset.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzrecords.h"
#include "common/runtime/string_crypt.h"

namespace {

constexpr long kModifiedRows = 4;
constexpr std::size_t kPasswordMax = 256;

using namespace qzsessiontcp;

// The old and new ids a command returned, freed when the call ends.
struct Pairs {
  VY_DUAL_IDSTR* p = nullptr;
  unsigned long n = 0;
  Pairs() = default;
  Pairs(const Pairs&) = delete;
  Pairs& operator=(const Pairs&) = delete;
  ~Pairs() { VyFree(p); }
  // The IDLIST text into *out when there are pairs and out is given.
  std::uint32_t Hand(char** out) const {
    if (out == nullptr || n == 0 || p == nullptr) return 0;
    return CSAUtil::MakeNewIDXML(n, p, out);
  }
};

const char* PathOrNull(const std::string& p) { return p.empty() ? nullptr : p.c_str(); }

std::string FieldText(QZXML::CXMLResultSetImpl& rs, long row, const char* name, bool* present) {
  char* v = nullptr;
  rs.GetFieldValueAt(row, name, &v);
  *present = v != nullptr;
  std::string out = v != nullptr ? v : "";
  VyFree(v);
  return out;
}

// The user id of a row: "ID", or "MemberID", the name under which the
// server hands out its users (QZUsers).
std::string UserID(QZXML::CXMLResultSetImpl& rs, long row, bool* present) {
  std::string id = FieldText(rs, row, "ID", present);
  if (!*present) id = FieldText(rs, row, "MemberID", present);
  return id;
}

// 55240 with only the users file and the check-out flag 0.
long SendOwnUsers(const Session& s, const char* szUserRS) {
  TempFiles temps;
  std::string file;
  const long r = static_cast<long>(temps.Save(szUserRS, &file));
  if (r != 0) return r;
  Pairs pairs;
  return static_cast<long>(SAUpdateOrgs(s.ip, s.uport(), s.key, s.user, nullptr, file.c_str(), nullptr, nullptr,
                                        nullptr, 0, &pairs.p, &pairs.n));
}

}  // namespace

long CQZSessionTCP::UpdateOrg(const char* szSessionInfoXML, const char* szDepartmentRS, const char* szUserRS,
                              const char* szAuthGrpPrtcpRS, const char* szMngMemberListRS,
                              const char* szUsrGrpPrtcpRS, char** pszNewID) {
  Session s;
  const long rc = Framed(szSessionInfoXML, &s, [&]() -> long {
    TempFiles temps;
    const char* texts[5] = {szDepartmentRS, szUserRS, szAuthGrpPrtcpRS, szMngMemberListRS, szUsrGrpPrtcpRS};
    std::string files[5];
    for (int i = 0; i < 5; ++i) {
      if (!Given(texts[i])) continue;
      const long r = static_cast<long>(temps.Save(texts[i], &files[i]));
      if (r != 0) return r;
    }
    Pairs pairs;
    const long r = static_cast<long>(SAUpdateOrgs(s.ip, s.uport(), s.key, s.user, PathOrNull(files[0]),
                                                  PathOrNull(files[1]), PathOrNull(files[2]), PathOrNull(files[3]),
                                                  PathOrNull(files[4]), 1, &pairs.p, &pairs.n));
    if (r != 0) return r;
    return static_cast<long>(pairs.Hand(pszNewID));
  });
  return Failed(rc, "UpdateOrg(%s)", Hidden(szSessionInfoXML));
}

long CQZSessionTCP::UpdateUserInfo(const char* szSessionInfoXML, const char* szUserRS) {
  Session s;
  const long rc = Framed(szSessionInfoXML, &s, [&]() -> long {
    if (const long failed = FirstFailed({{szUserRS, Must::kGiven, "szUserRS", E_XMLRS_EXCEPTIONERROR}})) return failed;
    auto rs = std::make_unique<QZXML::CXMLResultSetImpl>();
    rs->ParseMemory(szUserRS);
    // One unchanged, added or modified row, and it is the caller's own.
    bool present = false;
    const std::string id = rs->GetRowCount() == 1 ? UserID(*rs, 0, &present) : std::string();
    if (const long failed =
            FirstFailed({{[&] { return !present || ::strcasecmp(id.c_str(), s.user) != 0; },
                          "the user record set is not the session user's own row\n", E_XMLRS_EXCEPTIONERROR}}))
      return failed;
    return SendOwnUsers(s, szUserRS);
  });
  return Failed(rc, "UpdateUserInfo(%s)", Hidden(szSessionInfoXML));
}

long CQZSessionTCP::UpdateAbsentInfo(const char* szSessionInfoXML, const char* szUserRS) {
  Session s;
  const long rc = Framed(szSessionInfoXML, &s, [&]() -> long {
    auto rs = std::make_unique<QZXML::CXMLResultSetImpl>();
    if (Given(szUserRS)) {
      rs->ParseMemory(szUserRS);
      rs->SetFilter(kModifiedRows);
    }
    if (const long failed = FirstFailed(
            {{[&] { return !Given(szUserRS) || rs->GetRowCount() != 1; }, "lModifiedCount != 1\n", E_INVALIDARGUMENT}}))
      return failed;
    bool present = false;
    UserID(*rs, 0, &present);
    if (const long failed = FirstFailed({{[&] { return !present; }, "pszAbsentUserID = NULL \n", E_INVALIDARGUMENT}}))
      return failed;
    return SendOwnUsers(s, szUserRS);
  });
  return Failed(rc, "UpdateAbsentInfo(%s)", Hidden(szSessionInfoXML));
}

long CQZSessionTCP::UpdateJobTitles(const char* szSessionInfoXML, const char* szJobTitleRS, char** pszNewID) {
  Session s;
  const long rc = Framed(szSessionInfoXML, &s, [&]() -> long {
    TempFiles temps;
    std::string file;
    long r = static_cast<long>(temps.Save(szJobTitleRS, &file));
    if (r != 0) return r;
    Pairs pairs;
    r = static_cast<long>(SAUpdateJobTitle(s.ip, s.uport(), s.key, s.user, file.c_str(), &pairs.p, &pairs.n));
    // The titles are stored: a failure to build the text leaves no text.
    if (r == 0 && pairs.Hand(pszNewID) != 0) SA_ERR("CSAUtil::MakeNewIDXML() failed\n");
    return r;
  });
  return Failed(rc, "UpdateJobTitles(%s)", Hidden(szSessionInfoXML));
}

long CQZSessionTCP::CheckDeleteJobTitle(const char* szSessionInfoXML, const char* szJobTitleID) {
  Session s;
  const long rc = Framed(szSessionInfoXML, &s, [&]() -> long {
    if (!Given(szJobTitleID)) return E_INVALIDARGUMENT;
    return static_cast<long>(SACheckDeleteJobTitle(s.ip, s.uport(), s.key, s.user, szJobTitleID));
  });
  return Failed(rc, "CheckDeleteJobTitle(%s, %s)", Hidden(szSessionInfoXML), Nil(szJobTitleID));
}

long CQZSessionTCP::ChangePassword(const char* szLoginID, const char* szOldPassword, const char* szNewPassword) {
  long rc = 0;
  try {
    const Check checks[] = {{szLoginID, Must::kGiven, "szLoginID", E_INVALIDARGUMENT},
                            {szOldPassword == nullptr || szNewPassword == nullptr,
                             "szOldPassword or szNewPassword = NULL\n", E_INVALIDARGUMENT}};
    rc = FirstFailed(checks);
    if (rc == 0) {
      if (std::strcmp(szOldPassword, szNewPassword) == 0) {
        rc = E_SAMEPASSWORD;
      } else if (std::strlen(szOldPassword) > kPasswordMax || std::strlen(szNewPassword) > kPasswordMax) {
        SA_ERR("password longer than %u characters\n", static_cast<unsigned>(kPasswordMax));
        rc = E_PASSWORD_TOO_LONG;
      } else {
        // Both passwords travel enciphered under the installation's string
        // key, as the logins send theirs. The server is the one this process
        // reached last.
        char oldSecret[QZ_CRYPT_TEXT_SIZE] = "", newSecret[QZ_CRYPT_TEXT_SIZE] = "";
        rc = static_cast<long>(SAEncipher(szOldPassword, oldSecret));
        if (rc == 0) rc = static_cast<long>(SAEncipher(szNewPassword, newSecret));
        if (rc != 0)
          SA_ERR("EncryptLongString() = %d\n", I(rc));
        else
          rc = static_cast<long>(SAChangePassword(nullptr, 0, szLoginID, oldSecret, newSecret));
        explicit_bzero(oldSecret, sizeof oldSecret);
        explicit_bzero(newSecret, sizeof newSecret);
      }
    }
  } catch (const std::bad_alloc&) {
    SA_ERR("Out of memory\n");
    rc = E_INSUFFICIENTMEMORY;
  } catch (...) {
    SA_ERR("Exception error occurred.\n");
    rc = E_SA_EXCEPTION;
  }
  return Failed(rc, "ChangePassword(%s)", Nil(szLoginID));
}
