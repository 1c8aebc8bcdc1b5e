// The TCP operations of an administration client on folders, groups and the
// system configuration: the edit locks (55161, 55812, 55180), the
// management authority below a folder (55229) and the folder, project
// folder and folder-member updates (55220, 55223, 55270). Every record-set
// text goes to the server unchanged in a "_qzsautil1" file deleted on every
// path; every received record-set file is read into a new text and deleted.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "client/qzsa.h"
#include "client/sa_log.h"
#include "client/sa_util.h"
#include "client/session_tcp.h"
#include "client/session_tcp_common.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"

namespace {

constexpr unsigned long kRecordSetX = 'X';
constexpr unsigned long kModeIn = 'I';
constexpr ULONG kIdBuffer = 11;

using namespace qzsessiontcp;
unsigned long OutMode(bool fForce) { return fForce ? 'F' : 'O'; }

const char* PathOrNull(const std::string& p) { return p.empty() ? nullptr : p.c_str(); }

bool Exists(const char* path) {
  struct stat st;
  return path != nullptr && path[0] != '\0' && ::stat(path, &st) == 0;
}

// A group type text, exactly as written, to its letter and record-set name;
// false for any other text.
bool GroupType(const char* text, unsigned long* letter, const char** rsName) {
  struct Row {
    const char* text;
    unsigned long letter;
    const char* rsName;
  };
  static constexpr Row kRows[] = {{"USERGROUP", 'G', "QZUserGroups"},
                                  {"ROLEGROUP", 'R', "QZRoleGroups"},
                                  {"USERGROUPHIERARCHY", 'H', "QZUserGroupHierarchies"}};
  if (text == nullptr) return false;
  for (const Row& r : kRows) {
    if (std::strcmp(text, r.text) == 0) {
      *letter = r.letter;
      *rsName = r.rsName;
      return true;
    }
  }
  return false;
}

// 55812 with the group record set in a temporary file; on 4030 the
// conflicting locks into *out when out is given.
long GroupLock(const Session& s, const char* szGroupType, const char* szGroupRS, unsigned long mode,
               const char* typeMessage, char** out) {
  if (const long failed = FirstFailed({{!Given(szGroupRS), "szGroupRS = = NULL or empty\n", E_INVALIDARGUMENT}}))
    return failed;
  unsigned long letter = 0;
  const char* rsName = nullptr;
  if (!GroupType(szGroupType, &letter, &rsName)) {
    SA_ERR("%s\n", typeMessage);
    return E_INVALIDARGUMENT;
  }
  TempFiles temps;
  std::string file;
  long rc = static_cast<long>(temps.Save(szGroupRS, &file));
  if (rc != 0) return rc;
  char rsFile[257] = {};
  rc = static_cast<long>(SACheckOutGroups(s.ip, s.uport(), s.key, s.user, mode, letter, rsName, kRecordSetX,
                                          file.c_str(), rsFile));
  temps.Track(rsFile);
  if (rc == QZ_ERROR_ALREADY_CHECKOUT && out != nullptr && Exists(rsFile)) {
    const long read = static_cast<long>(CSAUtil::ReadXMLFromFile(rsFile, out));
    if (read != 0) return read;
  }
  return rc;
}

// 55220 or 55223: the given lists as files in order (a null one absent),
// the folder-id record set on success.
template <class Send>
long FolderUpdate(const Session& s, const std::vector<const char*>& texts, char** ppszResult, Send send) {
  TempFiles temps;
  std::vector<std::string> files(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == nullptr) continue;
    const long r = static_cast<long>(temps.Save(texts[i], &files[i]));
    if (r != 0) return r;
  }
  char rsFile[257] = {};
  long rc = send(files, rsFile);
  temps.Track(rsFile);
  if (rc == 0) rc = static_cast<long>(CSAUtil::ReadXMLFromFile(rsFile, ppszResult));
  return rc;
}

}  // namespace

// ---- management authority and folder locks ------------------------------------

long CQZSessionTCP::GetManageAuthority(const char* szSessionInfoXML, const char* szFilterXML,
                                       char** ppszResultXML) {
  Session s;
  const Check checks[] = {{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO},
                          {szFilterXML, Must::kGiven, "szFilterXML", E_INVALIDFILTERXML},
                          {ppszResultXML, Must::kSet, "ppszResultXML", E_INVALIDARGUMENT}};
  const long rc = Framed(checks, szSessionInfoXML, &s, [&]() -> long {
    TempFiles temps;
    char rsFile[257] = {};
    long r = static_cast<long>(
        SAGetManageAuthority(s.ip, s.uport(), s.key, s.user, s.server, szFilterXML, kRecordSetX, "QZFolders", rsFile));
    temps.Track(rsFile);
    if (r == 0) r = static_cast<long>(CSAUtil::ReadXMLFromFile(rsFile, ppszResultXML));
    return r;
  });
  return Failed(rc, "GetManageAuthority(%s, %s)", Hidden(szSessionInfoXML), Nil(szFilterXML));
}

long CQZSessionTCP::CheckInFolder(const char* szSessionInfoXML, const char* szFolderServerID, long lFolderID) {
  Session s;
  const long rc = Framed(szSessionInfoXML, &s, [&]() -> long {
    TempFiles temps;
    char rsFile[257] = {};
    // The folder commands carry the session's server.
    const long r = static_cast<long>(SACheckOutFolder(s.ip, s.uport(), s.key, s.user, s.server, kRecordSetX,
                                                      "QZCheckOutUsers", kModeIn, U(lFolderID), rsFile));
    temps.Track(rsFile);
    return r;
  });
  return Failed(rc, "CheckInFolder(%s, %s, %d)", Hidden(szSessionInfoXML), Nil(szFolderServerID), I(lFolderID));
}

long CQZSessionTCP::CheckOutFolder(const char* szSessionInfoXML, bool fForceCheckOut, const char* szFolderServerID,
                                   long lFolderID, char** pszCheckOutRSXML) {
  Session s;
  const Check checks[] = {{pszCheckOutRSXML, Must::kSet, "pszCheckOutRSXML", E_INVALIDARGUMENT}};
  const long rc = Framed(checks, szSessionInfoXML, &s, [&]() -> long {
    TempFiles temps;
    char rsFile[257] = {};
    long r = static_cast<long>(SACheckOutFolder(s.ip, s.uport(), s.key, s.user, s.server, kRecordSetX,
                                                "QZCheckOutUsers", OutMode(fForceCheckOut), U(lFolderID), rsFile));
    temps.Track(rsFile);
    if (r == QZ_ERROR_ALREADY_CHECKOUT && Exists(rsFile)) {
      const long read = static_cast<long>(CSAUtil::ReadXMLFromFile(rsFile, pszCheckOutRSXML));
      if (read != 0) r = read;
    }
    return r;
  });
  return Failed(rc, "CheckOutFolder(%s, %d, %s, %d)", Hidden(szSessionInfoXML), fForceCheckOut ? 1 : 0,
                Nil(szFolderServerID), I(lFolderID));
}

// ---- groups -------------------------------------------------------------------------

long CQZSessionTCP::CheckInGroups(const char* szSessionInfoXML, const char* szGroupType, const char* szGroupRS) {
  Session s;
  const long rc = Framed(szSessionInfoXML, &s, [&]() -> long {
    return GroupLock(s, szGroupType, szGroupRS, kModeIn, "lType = 0 ", nullptr);
  });
  return Failed(rc, "CheckInGroups(%s, %s)", Hidden(szSessionInfoXML), Nil(szGroupType));
}

long CQZSessionTCP::CheckOutGroups(const char* szSessionInfoXML, const char* szGroupType, const char* szGroupRS,
                                   bool fForceCheckOut, char** pszCheckOutRS) {
  Session s;
  const Check checks[] = {{pszCheckOutRS, Must::kSet, "pszCheckOutRS", E_INVALIDARGUMENT}};
  const long rc = Framed(checks, szSessionInfoXML, &s, [&]() -> long {
    return GroupLock(s, szGroupType, szGroupRS, OutMode(fForceCheckOut), "lType = 0", pszCheckOutRS);
  });
  return Failed(rc, "CheckOutGroups(%s, %s)", Hidden(szSessionInfoXML), Nil(szGroupType));
}

// ---- the system configuration -----------------------------------------------------------

long CQZSessionTCP::CheckInSystemConfiguration(const char* szSessionInfoXML) {
  Session s;
  const long rc = Framed(szSessionInfoXML, &s, [&]() -> long {
    char holder[SA_ID_SIZE] = {};
    return static_cast<long>(SACheckOutSystemIni(s.ip, s.uport(), s.key, s.user, s.server, kModeIn, holder));
  });
  return Failed(rc, "CheckInSystemConfiguration(%s)", Hidden(szSessionInfoXML));
}

long CQZSessionTCP::CheckOutSystemConfiguration(const char* szSessionInfoXML, bool fForceCheckOut,
                                                char** pszCheckOutUser) {
  Session s;
  const Check checks[] = {{pszCheckOutUser, Must::kSet, "pszCheckOutUser", E_INVALIDARGUMENT}};
  const long rc = Framed(checks, szSessionInfoXML, &s, [&]() -> long {
    char holder[SA_ID_SIZE] = {};
    const long r = static_cast<long>(
        SACheckOutSystemIni(s.ip, s.uport(), s.key, s.user, s.server, OutMode(fForceCheckOut), holder));
    // On success the holder: the caller, or (unforced) another member.
    if (r != 0 || holder[0] == '\0') return r;
    return HandCopy(holder, kIdBuffer, pszCheckOutUser);
  });
  return Failed(rc, "CheckOutSystemConfiguration(%s, %d)", Hidden(szSessionInfoXML), fForceCheckOut ? 1 : 0);
}

// ---- folder, project-folder and folder-member updates -----------------------------------

long CQZSessionTCP::UpdateFolderMembers(const char* szSessionInfoXML, const char* szFolderMembersRS) {
  Session s;
  const long rc = Framed(szSessionInfoXML, &s, [&]() -> long {
    if (const long failed = FirstFailed({{szFolderMembersRS, Must::kGiven, "szFolderMembersRS", E_INVALIDARGUMENT}}))
      return failed;
    TempFiles temps;
    std::string file;
    const long r = static_cast<long>(temps.Save(szFolderMembersRS, &file));
    if (r != 0) return r;
    return static_cast<long>(SAUpdateMembers(s.ip, s.uport(), s.key, s.user, file.c_str()));
  });
  return Failed(rc, "UpdateFolderMembers(%s)", Hidden(szSessionInfoXML));
}

long CQZSessionTCP::UpdateFolders(const char* szSessionInfoXML, const char* szFoldersXML,
                                  const char* szFolderMemberListXML, const char* szManagerMemberListXML,
                                  char** ppszResultXML) {
  Session s;
  const long rc = Framed(szSessionInfoXML, &s, [&]() -> long {
    if (const long failed = FirstFailed({{ppszResultXML, Must::kSet, "ppszResultXML", E_INVALIDARGUMENT}}))
      return failed;
    return FolderUpdate(s, {szFoldersXML, szFolderMemberListXML, szManagerMemberListXML}, ppszResultXML,
                        [&](const std::vector<std::string>& f, char* rsFile) {
                          return static_cast<long>(SAUpdateFolders(s.ip, s.uport(), s.key, s.user, PathOrNull(f[0]),
                                                                   PathOrNull(f[1]), PathOrNull(f[2]), rsFile));
                        });
  });
  return Failed(rc, "UpdateFolders(%s, %s)", Hidden(szSessionInfoXML), Nil(szFoldersXML));
}

long CQZSessionTCP::UpdateProjectFolders(const char* szSessionInfoXML, const char* szFoldersXML,
                                         const char* szFolderMemberListXML, const char* szManagerMemberListXML,
                                         const char* szPrtcpListXML, char** ppszResultXML) {
  Session s;
  const long rc = Framed(szSessionInfoXML, &s, [&]() -> long {
    if (const long failed = FirstFailed({{ppszResultXML, Must::kSet, "ppszResultXML", E_INVALIDARGUMENT}}))
      return failed;
    return FolderUpdate(s, {szFoldersXML, szFolderMemberListXML, szManagerMemberListXML, szPrtcpListXML},
                        ppszResultXML, [&](const std::vector<std::string>& f, char* rsFile) {
                          return static_cast<long>(SAUpdateProjectFolders(s.ip, s.uport(), s.key, s.user,
                                                                          PathOrNull(f[0]), PathOrNull(f[1]),
                                                                          PathOrNull(f[2]), PathOrNull(f[3]), rsFile));
                        });
  });
  return Failed(rc, "UpdateProjectFolders(%s, %s)", Hidden(szSessionInfoXML), Nil(szFoldersXML));
}
