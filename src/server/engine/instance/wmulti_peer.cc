// The peer server behind a relayed request: the server record whose account
// is the login of the session's member.
#include "server/engine/instance/wmulti_peer.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/rlvnt_rows.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_info.h"

// A null or empty name is ignored, and so is a failed chmod: the caller is not told if the mode
// stayed as it was.
void qzeng::instance::MakePrivate(const char* szFileName) {
  if (szFileName != nullptr && szFileName[0] != '\0') (void)::chmod(szFileName, 0600);
}

bool qzeng::instance::IsOneOf(const std::vector<std::string>& ids, const std::string& id) {
  for (const std::string& x : ids) {
    if (x == id) return true;
  }
  return false;
}

// Reads the member's login name and collects the servers whose account matches it. The list is
// emptied first, so a failure never leaves old IDs in it.
std::uint32_t qzeng::instance::PeerServersOfCaller(CQZEng* eng, std::vector<std::string>* lpIDs) {
  lpIDs->clear();
  CEData member(eng, "Member");
  std::uint32_t rc = qzeng::data::ReadRows(eng, &member, qzq::QUERY_ENG_GET_MEMBER_RS, {eng->GetUsrID()});
  if (rc != 0) return rc;
  std::string login;
  // Without a member row the login stays empty; the server list is then not read and the call ends
  // in the refusal below.
  if (qzeng::data::RowCount(&member) > 0 && qzeng::data::MoveTo(&member, 0)) {
    login = qzeng::data::TextOf(&member, "LoginID");
  }
  while (!login.empty() && login.back() == ' ') login.pop_back();
  ULONG count = 0;
  LPSERVERINFO list = nullptr;
  if (!login.empty() && (rc = GetServerInfo(&count, &list)) != 0) return rc;
  for (ULONG i = 0; i < count; ++i) {
    const SERVERINFO& s = list[i];
    if (s.Type == QZ_SERVER_TYPE_MASTER || s.szLoginID[0] == '\0') continue;
    // Case does not count, and trailing blanks were cut above: "PeerAdmin  " matches the account
    // "peeradmin".
    if (strcasecmp(s.szLoginID, login.c_str()) == 0) lpIDs->emplace_back(s.szServerID);
  }
  // The records hold account passwords, so they are overwritten before the memory is given back.
  if (list != nullptr) std::memset(list, 0, sizeof *list * count);
  VyFree(list);
  if (lpIDs->empty()) {
    xERREX(__FILE__, __LINE__, eng->GetLogProcID(), "member [%s] is no peer server's login: %d\n", eng->GetUsrID(),
           QZ_UNAUTHORIZED_ACCESS);
    return QZ_UNAUTHORIZED_ACCESS;
  }
  return 0;
}
