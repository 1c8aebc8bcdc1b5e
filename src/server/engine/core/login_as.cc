// Acting for another user (CEMisc::SetEffectUserInfo), the list of logins
// allowed to do so, and the session check of engine requests.
#include "server/engine/core/login_as.h"

#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzstring.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/emisc.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/eng_settings.h"
#include "server/engine/core/eng_util.h"
#include "server/login/loginshm.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"

namespace {

// The logins allowed to act for others, kept from the first read of a
// non-empty LoginAsAllowed.
std::mutex g_mLoginAs;
bool g_bLoginAsLoaded = false;
std::vector<std::string> g_loginAsAllowed;

// Splits the setting into the table; call with g_mLoginAs held.
void LoadLoginAsAllowed() {
  bool cut = false;
  const std::string value = uReadLoginAsAllowed(&cut);
  if (value.empty()) return;  // read again at the next call
  std::vector<std::string> pieces;
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = value.find(',', from);
    pieces.push_back(value.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  if (cut) {
    // The reader kept only the beginning of the last piece: a part of a
    // login id names another login.
    xERR(__FILE__, __LINE__, "qzsystem.ini [Login] LoginAsAllowed is too long: its last entry [%s] is ignored\n",
         pieces.back().c_str());
    pieces.pop_back();
  }
  for (const std::string& piece : pieces) {
    std::vector<char> entry(piece.begin(), piece.end());
    entry.push_back('\0');
    fnTrim(entry.data());
    const std::size_t len = std::strlen(entry.data());
    if (len == 0) continue;  // an empty piece names no login
    if (len > QZ_LOGINAS_MAX_ENTRY_LEN) {
      xERR(__FILE__, __LINE__,
           "qzsystem.ini [Login] LoginAsAllowed entry of %zu characters is ignored (at most %lu): [%.100s...]\n", len,
           QZ_LOGINAS_MAX_ENTRY_LEN, entry.data());
      continue;
    }
    if (g_loginAsAllowed.size() >= QZ_LOGINAS_MAX_ENTRIES) {
      xERR(__FILE__, __LINE__,
           "qzsystem.ini [Login] LoginAsAllowed holds more than %lu entries: [%s] and the "
           "entries after it are ignored\n",
           QZ_LOGINAS_MAX_ENTRIES, entry.data());
      break;
    }
    g_loginAsAllowed.emplace_back(entry.data());
  }
  g_bLoginAsLoaded = true;
}

// The session info for log lines: the key is a credential and is never
// written; the login id acted for is.
std::string SessionInfoForLog(const char* szSessionInfo) {
  const char* comma = std::strchr(szSessionInfo, ',');
  std::string out = szSessionInfo[0] != '\0' && szSessionInfo[0] != ',' ? "(key)" : "";
  if (comma != nullptr) out += comma;
  return out;
}

// Copies a text into a fixed field, cut to the field.
template <std::size_t N>
void CopyField(char (&field)[N], const char* value) {
  std::snprintf(field, N, "%s", value != nullptr ? value : "");
}

}  // namespace

int IsLoginAsAllowed(const char* szLoginID) {
  if (szLoginID == nullptr) {
    xERR(__FILE__, __LINE__, "Invalid login ID.\n");
    return 0;
  }
  UWORD uwSystem = 0;
  uGetSystemLoginAsFlag(&uwSystem);
  if (uwSystem != 0 && strcasecmp(szLoginID, "system") == 0) return 1;
  std::lock_guard<std::mutex> lock(g_mLoginAs);
  if (!g_bLoginAsLoaded) LoadLoginAsAllowed();
  if (szLoginID[0] == '\0') return 0;
  for (const std::string& entry : g_loginAsAllowed) {
    if (strcasecmp(entry.c_str(), szLoginID) == 0) return 1;
  }
  return 0;
}

std::uint32_t uCheckLoginInfo(unsigned long /*ulCommandID*/, VY_CONNDATA* lpConnData, const char* szClientIP) {
  if (lpConnData == nullptr) {
    xERR(__FILE__, __LINE__, "CheckLoginInfo() = %d\n", QZ_NO_SUCH_SESSION);
    return QZ_NO_SUCH_SESSION;
  }
  // The session key is the text before the first comma; the login id after
  // it names the user acted for, never the session.
  char* info = lpConnData->szSessionInfo;
  const std::size_t infoLen = strnlen(info, sizeof lpConnData->szSessionInfo);
  const char* comma = static_cast<const char*>(std::memchr(info, ',', infoLen));
  const std::size_t keyLen = comma != nullptr ? static_cast<std::size_t>(comma - info) : infoLen;
  char key[sizeof lpConnData->szSessionInfo] = {};
  std::memcpy(key, info, keyLen < sizeof key ? keyLen : sizeof key - 1);
  char memberID[sizeof lpConnData->szUsrID] = {};
  std::memcpy(memberID, lpConnData->szUsrID, strnlen(lpConnData->szUsrID, sizeof memberID - 1));
  const std::uint32_t rc = CheckLoginInfo(key, memberID, szClientIP != nullptr ? szClientIP : "");
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CheckLoginInfo() = %d\n", static_cast<int>(rc));
  } else if (comma == nullptr && std::strcmp(key, info) != 0) {
    // The check took the member's live session key.
    CopyField(lpConnData->szSessionInfo, key);
  }
  return rc;
}

std::uint32_t CEMisc::SetEffectUserInfo() {
  QZENG_TRACE(GetLogProcID(), "SetEffectUserInfo() START\n");
  const std::uint32_t rc = SwitchToEffectiveUser();
  QZENG_TRACE(GetLogProcID(), "SetEffectUserInfo() END = %d END\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CEMisc::SwitchToEffectiveUser() {
  VY_CONNDATA& id = m_vyConnData;
  id.szSessionInfo[sizeof id.szSessionInfo - 1] = '\0';
  const std::string infoForLog = SessionInfoForLog(id.szSessionInfo);
  const char* comma = std::strchr(id.szSessionInfo, ',');
  if (comma == nullptr) {
    QZENG_TRACE(GetLogProcID(),
                "Standard sessionInfo structure (%s) is regular case for 4 types of API. Complete Workitem, "
                "Reject/Recall Workitem, Complete Activity, Start Process Instance.\n",
                infoForLog.c_str());
    return 0;
  }

  UWORD uwLoginAs = 0;
  uGetLoginAsFlag(&uwLoginAs);
  if (uwLoginAs == 0) {
    const std::uint32_t rc = QZ_UNAUTHORIZED_ACCESS;
    xERREX(__FILE__, __LINE__, GetLogProcID(), "Cause(%d): In qzsystem.ini, UseLoginAs is turned off\n",
           static_cast<int>(rc));
    xERREX(__FILE__, __LINE__, GetLogProcID(), "Context Data: SessionInfo(%s) is being checked for loginAs function.\n",
           infoForLog.c_str());
    xERREX(__FILE__, __LINE__, GetLogProcID(), "Check Point: Ask system admin to check UseLoginAs in qzsystem.ini\n");
    return rc;
  }

  CopyField(id.szEffectiveUsrLoginID, comma + 1);
  if (id.szEffectiveUsrLoginID[0] == '\0') {
    const std::uint32_t rc = QZ_NO_SUCH_SESSION;
    xERREX(__FILE__, __LINE__, GetLogProcID(),
           "Cause(%d): UseLoginAs function requires effective loginid following key string.\n", static_cast<int>(rc));
    xERREX(__FILE__, __LINE__, GetLogProcID(), "Context Data: This (%s) doesn't have effective login id.\n",
           infoForLog.c_str());
    xERREX(__FILE__, __LINE__, GetLogProcID(),
           "Check Point: Developer should revise API or Program to pass effective loginid\n");
    return rc;
  }

  std::unique_ptr<CEData> member(new (std::nothrow) CEData(this, "Member"));
  if (member == nullptr) {
    const std::uint32_t rc = QZ_INSUFFICIENT_MEMORY;
    xERREX(__FILE__, __LINE__, GetLogProcID(), "Cause(%d): Memory is insufficient while allocating (%d) bytes\n",
           static_cast<int>(rc), static_cast<int>(sizeof(CEData)));
    xERREX(__FILE__, __LINE__, GetLogProcID(), "Context Data: N/A\n");
    xERREX(__FILE__, __LINE__, GetLogProcID(),
           "Check Point: System Admin should check corvane processes (qzserd, qzqueuex, qzschd) memory status. And "
           "if required, they need to restart corvane services\n");
    return rc;
  }
  // The session's own member first, the member of the login acted for
  // second; no row when either is missing.
  std::uint32_t rc =
      member->GetRecord(qzq::QUERY_ENG_GET_LOGINAS_MEMBERS, id.szUsrID, id.szEffectiveUsrLoginID, nullptr);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(),
           "Cause(%d): Database functionality (Select Statement) seems to have a "
           "problem.\n",
           static_cast<int>(rc));
    xERREX(__FILE__, __LINE__, GetLogProcID(), "Context Data: (MemeberID: %s, LoginID: %s)\n", id.szUsrID,
           id.szEffectiveUsrLoginID);
    xERREX(__FILE__, __LINE__, GetLogProcID(),
           "Check Point: Unexpected Error. Check whether corvane database adapter (qzoraexe or qzsqlexe) is running "
           "or database connection is stable.\n");
    return rc;
  }
  CDRecordSet* rs = member->GetDRecordSet();
  if (rs == nullptr || rs->GetRecordCount() == 0) {
    rc = QZ_NO_SUCH_SESSION;
    xERREX(__FILE__, __LINE__, GetLogProcID(), "Cause(%d): SQL (%d, refer to qzquery.dat) returned 0 record.\n",
           static_cast<int>(rc), static_cast<int>(qzq::QUERY_ENG_GET_LOGINAS_MEMBERS.ulID));
    xERREX(__FILE__, __LINE__, GetLogProcID(), "Context Data: (SystemID:%s,LoginAsID:%s)\n", id.szUsrID,
           id.szEffectiveUsrLoginID);
    xERREX(__FILE__, __LINE__, GetLogProcID(),
           "Check Point: Unexpected Error. This can happen if non-existing loginid is used for LoginAs "
           "functionality.\n");
    return rc;
  }

  char realLogin[QZ_LOGINAS_MAX_ENTRY_LEN + 1] = {};
  char newMember[sizeof id.szUsrID] = {};
  if ((rc = rs->MoveFirst()) != 0 || (rc = uGetFieldText(member.get(), "LoginID", realLogin, sizeof realLogin)) != 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataMember->GetFData() = %d\n", static_cast<int>(rc));
    return rc;
  }
  rc = rs->MoveNext();
  if (rc == 0 && rs->GetEOF()) rc = QZ_DB_NO_RECORD;
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataMember->GetDRecordSet()->MoveNext() = %d\n",
           static_cast<int>(rc));
    return rc;
  }
  if ((rc = uGetFieldText(member.get(), "MemberID", newMember, sizeof newMember)) != 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataMember->GetFData() = %d\n", static_cast<int>(rc));
    return rc;
  }
  QZENG_TRACE(GetLogProcID(), "The effective login user is changed to [%s, %s] from [%s, %s].\n", newMember,
              id.szEffectiveUsrLoginID, id.szUsrID, realLogin);
  CopyField(id.szRealUsrLoginID, realLogin);
  CopyField(id.szUsrID, newMember);

  if (IsLoginAsAllowed(id.szRealUsrLoginID) == 0) {
    rc = QZ_UNAUTHORIZED_ACCESS;
    xERREX(__FILE__, __LINE__, GetLogProcID(),
           "Cause(%d): LoginID(%s) is not registered as SuperUser in "
           "qzsystem.ini.\n",
           static_cast<int>(rc), id.szRealUsrLoginID);
    xERREX(__FILE__, __LINE__, GetLogProcID(), "Context Data: SessionInfo (%s)\n", infoForLog.c_str());
    xERREX(__FILE__, __LINE__, GetLogProcID(),
           "Check Point: Check LoginAsAllowed in qzsystem.ini whether the login user (%s) can switch user id or "
           "not\n",
           id.szRealUsrLoginID);
    return rc;
  }
  return 0;
}
