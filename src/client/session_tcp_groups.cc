// The TCP operations on groups, project roles and authority groups
// (55250-55253, 55808, 55810, 55922-55928) and the removability test
// (55342). The record-set texts are parsed only to count the rows whose
// DIRTY marks the operation needs; every non-empty text goes to the server
// unchanged in a "_qzsautil1" file deleted on every path.
#include <strings.h>
#include <unistd.h>

#include <array>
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

namespace {

constexpr long kAllButDeleted = 7;
constexpr long kChanged = 14;
constexpr unsigned long kRecordSetX = 'X';

using namespace qzsessiontcp;

// One record-set text: its row count under the mask and its file (none for
// a missing or empty text).
struct Text {
  long count = 0;
  std::string file;
  const char* path() const { return file.empty() ? nullptr : file.c_str(); }
};
std::uint32_t Prepare(TempFiles& temps, const char* text, long mask, Text* out) {
  if (!Given(text)) return 0;
  auto rs = std::make_unique<QZXML::CXMLResultSetImpl>();
  rs->ParseMemory(text);
  rs->SetFilter(mask);
  out->count = rs->GetRowCount();
  return temps.Save(text, &out->file);
}

// The group type word, any case, to its letter; 0 for none.
unsigned long GroupLetter(const char* word) {
  if (word == nullptr) return 0;
  if (::strcasecmp(word, "USERGROUP") == 0) return 'G';
  if (::strcasecmp(word, "ROLEGROUP") == 0) return 'R';
  if (::strcasecmp(word, "AUTHORITYGROUP") == 0) return 'A';
  return 0;
}

// The result of a refused type: no closing error line.
constexpr long kTypeRefused = -1;

// A group's request: its lists into their files (its rows all but the
// deleted ones, the participants' under the filter given; 19000 when both
// are empty), then its type word's letter (kTypeRefused, logged, for none).
long GroupRequest(TempFiles& temps, const char* type, const char* groupXML, const char* prtcpXML, long prtcpFilter,
                  Text* group, Text* prtcp, unsigned long* letter) {
  long r = static_cast<long>(Prepare(temps, groupXML, kAllButDeleted, group));
  if (r == 0) r = static_cast<long>(Prepare(temps, prtcpXML, prtcpFilter, prtcp));
  if (r != 0) return r;
  if (const long failed = FirstFailed(
          {{group->count <= 0 && prtcp->count <= 0, "lGroupCount = 0 and lParticipantCount = 0\n", E_INVALIDARGUMENT}}))
    return failed;
  *letter = GroupLetter(type);
  if (*letter == 0) {
    SA_ERR("szType = [%s]\n", Nil(type));
    return kTypeRefused;
  }
  return 0;
}

// A project role's request: its lists into their files (roles, members and
// managers all but the deleted rows, the participants' under the filter
// given); 19000 with the message given when neither roles nor participants
// are left.
long RoleRequest(TempFiles& temps, const std::array<const char*, 4>& xml, long prtcpFilter, const char* emptyMessage,
                 const std::array<Text*, 4>& lists) {
  long r = 0;
  for (std::size_t i = 0; i < xml.size() && r == 0; ++i)
    r = static_cast<long>(Prepare(temps, xml[i], i == 1 ? prtcpFilter : kAllButDeleted, lists[i]));
  if (r != 0) return r;
  return FirstFailed({{lists[0]->count <= 0 && lists[1]->count <= 0, emptyMessage, E_INVALIDARGUMENT}});
}
}  // namespace

// ---- groups --------------------------------------------------------------------------

long CQZSessionTCP::DeleteGroups(const char* szSessionInfoXML, const char* szType, const char* szGroupXML) {
  Session s;
  const long rc = Framed(szSessionInfoXML, false, &s, [&]() -> long {
    TempFiles temps;
    Text group;
    long r = static_cast<long>(Prepare(temps, szGroupXML, kChanged, &group));
    if (r != 0) return r;
    if (group.count < 1) {
      SA_ERR("lGroupCount = 0\n");
      return E_INVALIDARGUMENT;
    }
    const unsigned long letter = GroupLetter(szType);
    if (letter == 0) {
      SA_ERR("szType = [%s]\n", Nil(szType));
      return kTypeRefused;
    }
    return static_cast<long>(SADeleteGroup(s.ip, s.uport(), s.key, s.user, letter, group.path()));
  });
  if (rc == kTypeRefused) return E_INVALIDARGUMENT;
  return Failed(rc, "DeleteGroups(%s, %s, %s)", Hidden(szSessionInfoXML), Nil(szType), Nil(szGroupXML));
}

long CQZSessionTCP::ModifyGroup(const char* szSessionInfoXML, const char* szType, const char* szGroupXML,
                                const char* szParticipantXML) {
  Session s;
  const long rc = Framed(szSessionInfoXML, false, &s, [&]() -> long {
    TempFiles temps;
    Text group, prtcp;
    unsigned long letter = 0;
    long r = GroupRequest(temps, szType, szGroupXML, szParticipantXML, kChanged, &group, &prtcp, &letter);
    if (r != 0) return r;
    return static_cast<long>(SAModifyGroup(s.ip, s.uport(), s.key, s.user, letter, group.path(), prtcp.path()));
  });
  if (rc == kTypeRefused) return E_INVALIDARGUMENT;
  return Failed(rc, "ModifyGroup(%s, %s, %s, %s)", Hidden(szSessionInfoXML), Nil(szType), Nil(szGroupXML),
                Nil(szParticipantXML));
}

long CQZSessionTCP::AddGroup(const char* szSessionInfoXML, const char* szType, const char* szGroupXML,
                             const char* szParticipantXML, char** pszNewID) {
  Session s;
  const Check checks[] = {{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO},
                          {pszNewID, Must::kSet, "ppszNewID", E_INVALIDARGUMENT}};
  const long rc = Framed(checks, szSessionInfoXML, false, &s, [&]() -> long {
    TempFiles temps;
    Text group, prtcp;
    unsigned long letter = 0;
    long r = GroupRequest(temps, szType, szGroupXML, szParticipantXML, kAllButDeleted, &group, &prtcp, &letter);
    if (r != 0) return r;
    char id[SA_ID_SIZE] = {};
    r = static_cast<long>(SAAddGroup(s.ip, s.uport(), s.key, s.user, letter, group.path(), prtcp.path(), id));
    if (r != 0) return r;
    return HandCopy(id, SA_ID_SIZE, pszNewID);
  });
  if (rc == kTypeRefused) return E_INVALIDARGUMENT;
  return Failed(rc, "AddGroup(%s, %s, %s, %s)", Hidden(szSessionInfoXML), Nil(szType), Nil(szGroupXML),
                Nil(szParticipantXML));
}

// ---- project roles ----------------------------------------------------------------------

long CQZSessionTCP::DeleteProjectRole(const char* szSessionInfoXML, const char* szProjectRoleXML) {
  Session s;
  const long rc = Framed(szSessionInfoXML, false, &s, [&]() -> long {
    TempFiles temps;
    Text roles;
    const long r = static_cast<long>(Prepare(temps, szProjectRoleXML, kChanged, &roles));
    if (r != 0) return r;
    if (roles.count < 1) {
      SA_ERR("lProjectRoleCount = 0\n");
      return E_INVALIDARGUMENT;
    }
    return static_cast<long>(SADeleteProjectRole(s.ip, s.uport(), s.key, s.user, roles.path()));
  });
  return Failed(rc, "DeleteProjectRole(%s, %s)", Hidden(szSessionInfoXML), Nil(szProjectRoleXML));
}

long CQZSessionTCP::ModifyProjectRole(const char* szSessionInfoXML, const char* szProjectRoleXML,
                                      const char* szParticipantXML, const char* szFolderMemberXML,
                                      const char* szFolderManagerXML) {
  Session s;
  const long rc = Framed(szSessionInfoXML, false, &s, [&]() -> long {
    TempFiles temps;
    Text roles, prtcp, members, managers;
    long r = RoleRequest(temps, {szProjectRoleXML, szParticipantXML, szFolderMemberXML, szFolderManagerXML}, kChanged,
                         "lProjectRoleCount = 0 and lParticipantCount = 0\n", {&roles, &prtcp, &members, &managers});
    if (r != 0) return r;
    return static_cast<long>(SAModifyProjectRole(s.ip, s.uport(), s.key, s.user, roles.path(), prtcp.path(),
                                                 members.path(), managers.path()));
  });
  return Failed(rc, "ModifyProjectRole(%s, %s, %s, %s, %s)", Hidden(szSessionInfoXML), Nil(szProjectRoleXML),
                Nil(szParticipantXML), Nil(szFolderMemberXML), Nil(szFolderManagerXML));
}

long CQZSessionTCP::AddProjectRole(const char* szSessionInfoXML, long lProjectID, const char* szProjectRoleXML,
                                   const char* szParticipantXML, const char* szFolderMemberXML,
                                   const char* szFolderManagerXML, char** pszResultXML) {
  Session s;
  const Check checks[] = {{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO},
                          {pszResultXML, Must::kSet, "ppszResultXML", E_INVALIDARGUMENT}};
  const long rc = Framed(checks, szSessionInfoXML, false, &s, [&]() -> long {
    TempFiles temps;
    Text roles, prtcp, members, managers;
    long r =
        RoleRequest(temps, {szProjectRoleXML, szParticipantXML, szFolderMemberXML, szFolderManagerXML}, kAllButDeleted,
                    "lGroupCount = 0 and lParticipantCount = 0\n", {&roles, &prtcp, &members, &managers});
    if (r != 0) return r;
    char rsFile[257] = {};
    r = static_cast<long>(SAAddProjectRole(s.ip, s.uport(), s.key, s.user,
                                           static_cast<unsigned long>(static_cast<std::uint32_t>(lProjectID)),
                                           roles.path(), prtcp.path(), members.path(), managers.path(), rsFile));
    temps.Track(rsFile);
    if (r != 0) return r;
    return static_cast<long>(CSAUtil::ReadXMLFromFile(rsFile, pszResultXML));
  });
  return Failed(rc, "AddProjectRole(%s, %d, %s, %s, %s, %s)", Hidden(szSessionInfoXML), I(lProjectID),
                Nil(szProjectRoleXML), Nil(szParticipantXML), Nil(szFolderMemberXML), Nil(szFolderManagerXML));
}

long CQZSessionTCP::GetProjectRole(const char* szSessionInfoXML, const char* szFilterXML, char** pszResultXML) {
  Session s;
  const Check checks[] = {{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO},
                          {szFilterXML, Must::kGiven, "szFilterXML", E_INVALIDFILTERXML},
                          {pszResultXML, Must::kSet, "ppszResultXML", E_INVALIDARGUMENT}};
  const long rc = Framed(checks, szSessionInfoXML, true, &s, [&]() -> long {
    TempFiles temps;
    char rsFile[257] = {};
    long r = static_cast<long>(
        SAGetProjectRole(s.ip, s.uport(), s.key, s.user, szFilterXML, kRecordSetX, "QZAuthorityGroups", rsFile));
    temps.Track(rsFile);
    if (r == 0) r = static_cast<long>(CSAUtil::ReadXMLFromFile(rsFile, pszResultXML));
    return r;
  });
  return Failed(rc, "GetProjectRole(%s, %s)", Hidden(szSessionInfoXML), Nil(szFilterXML));
}

// ---- authority groups and tests -------------------------------------------------------------

long CQZSessionTCP::ModifyAuthorityGroup(const char* szSessionInfoXML, const char* szGroupXML,
                                         const char* szParticipantXML, const char* szFolderXML) {
  Session s;
  const long rc = Framed(szSessionInfoXML, false, &s, [&]() -> long {
    TempFiles temps;
    Text group, prtcp, folders;
    long r = static_cast<long>(Prepare(temps, szGroupXML, kChanged, &group));
    if (r == 0) r = static_cast<long>(Prepare(temps, szParticipantXML, kChanged, &prtcp));
    if (r == 0) r = static_cast<long>(Prepare(temps, szFolderXML, kChanged, &folders));
    if (r != 0) return r;
    if (group.count != 1) {
      SA_ERR("lGroupCount should be 1.\n");
      return E_INVALIDARGUMENT;
    }
    return static_cast<long>(
        SAModifyAuthGroup(s.ip, s.uport(), s.key, s.user, group.path(), prtcp.path(), folders.path()));
  });
  return Failed(rc, "ModifyAuthorityGroup(%s, %s, %s, %s)", Hidden(szSessionInfoXML), Nil(szGroupXML),
                Nil(szParticipantXML), Nil(szFolderXML));
}

long CQZSessionTCP::AddAuthorityGroup(const char* szSessionInfoXML, const char* szGroupXML,
                                      const char* szParticipantXML, const char* szFolderXML) {
  Session s;
  const long rc = Framed(szSessionInfoXML, false, &s, [&]() -> long {
    TempFiles temps;
    Text group, prtcp, folders;
    long r = static_cast<long>(Prepare(temps, szGroupXML, kAllButDeleted, &group));
    if (r == 0) r = static_cast<long>(Prepare(temps, szParticipantXML, kAllButDeleted, &prtcp));
    if (r == 0) r = static_cast<long>(Prepare(temps, szFolderXML, kAllButDeleted, &folders));
    if (r != 0) return r;
    if (const long failed = FirstFailed(
            {{group.count <= 0 && prtcp.count <= 0, "lGroupCount = 0 and lParticipantCount = 0\n", E_INVALIDARGUMENT}}))
      return failed;
    // The new id is the server's; the caller reads the group back.
    char id[SA_ID_SIZE] = {};
    return static_cast<long>(
        SAAddAuthGroup(s.ip, s.uport(), s.key, s.user, group.path(), prtcp.path(), folders.path(), id));
  });
  return Failed(rc, "AddAuthorityGroup(%s, %s, %s, %s)", Hidden(szSessionInfoXML), Nil(szGroupXML),
                Nil(szParticipantXML), Nil(szFolderXML));
}

long CQZSessionTCP::CheckDuplicateInHierarchy(const char* pszSessionInfoXML, long lCheckType,
                                              const char* pszHierarchyID, const char* pszCheckUserID) {
  Session s;
  const long rc = Framed(pszSessionInfoXML, true, &s, [&]() -> long {
    return static_cast<long>(SACheckDuplicateInHierarchy(s.ip, s.uport(), s.key, s.user,
                                                         static_cast<unsigned long>(static_cast<std::uint32_t>(lCheckType)),
                                                         pszHierarchyID, pszCheckUserID));
  });
  return Failed(rc, "CheckDuplicateInHierarchy(%s, %d)", Hidden(pszSessionInfoXML), I(lCheckType));
}

long CQZSessionTCP::IsRemovable(const char* szSessionInfoXML, const char* szFilterXML) {
  Session s;
  const Check checks[] = {{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO},
                          {szFilterXML, Must::kGiven, "szFilterXML", E_INVALIDFILTERXML}};
  const long rc = Framed(checks, szSessionInfoXML, true, &s, [&]() -> long {
    return static_cast<long>(SACheckCanBeDeleted(s.ip, s.uport(), s.key, s.user, szFilterXML));
  });
  return Failed(rc, "IsRemovable(%s, %s)", Hidden(szSessionInfoXML), Nil(szFilterXML));
}
