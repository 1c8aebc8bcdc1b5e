// The TCP operations on the LDAP directory and the organisation: the
// preview of a search (55936), the entries under a DN (55906), the import
// history deleted (55430), Kerberos single sign-on (10134, 10132), user
// groups and hierarchies (55257, 55255, 55256), system users (55888) and
// the LDAP packages (55900, 55902). Passwords go enciphered under the
// installation's string key, never in clear and never into a log.
#include <string.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "client/qzsa.h"
#include "client/sa_log.h"
#include "client/sa_util.h"
#include "client/session_tcp.h"
#include "client/session_tcp_admin.h"
#include "client/session_tcp_common.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/string_crypt.h"

using namespace qzsessiontcp;

namespace {

// A text received into a local buffer copied into the caller's buffer of
// the size given: 1105 when it does not fit (nothing written).
long CopyBounded(const char* from, char* to, long size) {
  // A null destination counts as success, because the caller did not ask for the value.
  // GetKerberosSSOSessionXML has to test its own pointer again afterwards, since a 0 from here
  // does not prove that anything was copied.
  if (to == nullptr) return 0;
  const std::size_t n = std::strlen(from);
  // The sign is tested before the cast, as a negative size turned into size_t would be huge and
  // let the copy through. The terminator needs a byte too: 10 characters fit a buffer of 11 and
  // are refused for one of 10.
  if (size <= 0 || n >= static_cast<std::size_t>(size)) {
    SA_ERR("a result of %zu characters does not fit its buffer of %ld bytes\n", n, size);
    return QZ_NET_DATA_TOO_LONG;
  }
  std::memcpy(to, from, n + 1);
  return 0;
}

// The user-group writers' common run: the session text (19000), the
// session, each given list into its temporary file, the command.
template <std::size_t N, typename Send>
long GroupUpdate(const char* session, const char* const (&lists)[N], Send&& send) {
  // The row is spelled out because the shorter form of Administered would answer a missing session
  // text with E_INVALIDSESSIONINFO, where these operations answer E_INVALIDARGUMENT.
  const Check checks[] = {SessionRow(session, "pszSessionInfoXML", E_INVALIDARGUMENT)};
  return Administered(checks, session, [&](const Session& s) -> long {
    long rc = 0;
    // The files belong to this lambda, so they are deleted on each way out, but only after send
    // has returned. The pointers in paths lead into these objects and must not be kept longer.
    TempInput files[N];
    for (std::size_t i = 0; i < N; ++i) {
      // Null and empty lists are treated alike: no file is made and path() stays null. This
      // differs from UpdateSystemUser, where an empty text is sent as an empty file.
      if (!Given(lists[i])) continue;
      // A list that cannot be written would leave the group half saved:
      // nothing is sent.
      rc = static_cast<long>(files[i].Save(lists[i]));
      if (rc != 0) {
        SA_ERR("CSAUtil::SaveXML() = %ld\n", rc);
        return rc;
      }
    }
    const char* paths[N];
    // Entry i belongs to list i even when lists before it are absent, so the callers can pass
    // f[0], f[1] and so on by fixed position.
    for (std::size_t i = 0; i < N; ++i) paths[i] = files[i].path();
    return static_cast<long>(send(s, paths));
  });
}

}  // namespace

long CQZSessionTCP::GetLDAPPreviewResult(const char* szSessionInfoXML, const char* szLDAPSvrID, const char* szBaseDN,
                                         const char* szAttributes, const char* szUserFilter, long lEntryCountLimit,
                                         char** pszFilePath) {
  const Check checks[] = {SessionRow(szSessionInfoXML, "szSessionInfoXML", E_INVALIDSESSIONINFO),
                          {pszFilePath, Must::kSet, "pszFilePath", E_INVALIDARGUMENT}};
  const long rc = Administered(checks, szSessionInfoXML, [&](const Session& s) -> long {
    Received file;
    // The limit goes on as given, 0 included. The command writes the path of the received file
    // straight into the buffer of file, which then owns that file.
    long r = static_cast<long>(SAGetLDAPPreviewResult(s.ip, s.uport(), s.key, s.user, Text(szLDAPSvrID), Text(szBaseDN),
                                                      Text(szAttributes), Text(szUserFilter),
                                                      static_cast<unsigned long>(lEntryCountLimit), file.buffer()));
    if (r != 0) return r;
    // The path is let go only when its copy succeeded. If HandOver fails, the name is still in
    // file and the destructor deletes the received file, so nothing is left that the caller has no
    // name for.
    return file.HandOver(kAdminPathBuffer, pszFilePath);
  });
  return Failed(rc, "GetLDAPPreviewResult(%s, %s, %s, %s, %s, %ld)", Hidden(szSessionInfoXML), Nil(szLDAPSvrID),
                Nil(szBaseDN), Nil(szAttributes), Nil(szUserFilter), lEntryCountLimit);
}

// Uses Guarded and not Administered because the password is enciphered between the argument checks
// and the reading of the session text. A password of 257 characters is therefore reported as 19036
// even when the session text could not be read.
long CQZSessionTCP::GetLDAPObjects(const char* szSessionInfoXML, const char* szIP, long lPort, const char* szID,
                                   const char* szPasswd, const char* szDN, char** pszXMLPath) {
  const long rc = Guarded([&]() -> long {
    long r = 0;
    if (SessionMissing(szSessionInfoXML, "szSessionInfoXML", E_INVALIDSESSIONINFO, &r)) return r;
    if (const long failed = FirstFailed({{szIP, Must::kGiven, "szIP", E_INVALIDARGUMENT},
                                         {lPort == 0, "lPort = 0\n", E_INVALIDARGUMENT},
                                         {pszXMLPath, Must::kSet, "pszXMLPath", E_INVALIDARGUMENT}}))
      return failed;
    // Declared inside the lambda so that the enciphered text is wiped on each return and also when
    // an exception unwinds to Guarded.
    EncipheredSecret password;
    if ((r = password.Encipher(szPasswd)) != 0) return r;
    Session s;
    r = static_cast<long>(qzsessiontcp::ReadSessionFields(szSessionInfoXML, &s));
    if (r != 0) return r;
    char* path = nullptr;
    // Only password.text is passed on, never szPasswd. With no password given it is the empty
    // string, because Encipher clears it first and returns 0.
    r = static_cast<long>(SAGetLDAPObjects(s.ip, s.uport(), s.key, s.user, szIP, static_cast<unsigned long>(lPort),
                                           Text(szID), password.text, Text(szDN), &path));
    // The caller's pointer is written on success only, and the buffer is then the caller's to
    // free. On failure whatever the command left in path is released here.
    if (r == 0) *pszXMLPath = path;
    else VyFree(path);
    return r;
  });
  // The password is left out of the argument list on purpose of the log: a new parameter that
  // holds a secret must not be added to this line either.
  return Failed(rc, "GetLDAPObjects(%s, %s, %ld, %s, %s)", Hidden(szSessionInfoXML), Nil(szIP), lPort, Nil(szID),
                Nil(szDN));
}

long CQZSessionTCP::DeleteLDAPImportHistory(const char* szSessionInfoXML, const char* szLDAPImportHistoryRS) {
  const long rc = Guarded([&]() -> long {
    long r = 0;
    if (SessionMissing(szSessionInfoXML, "szSessionInfoXML", E_INVALIDSESSIONINFO, &r)) return r;
    Session s;
    // A failed read of the session text is folded into E_INVALIDSESSIONINFO here, whereas
    // GetLDAPObjects and SynchronizeLDAP return the reader's own code.
    if (qzsessiontcp::ReadSessionFields(szSessionInfoXML, &s) != 0) return E_INVALIDSESSIONINFO;
    // Save turns a null text into an empty file, so path() is not null once saving has succeeded
    // and the command has a file to send.
    TempInput history;
    // Without its file the server would wait for a body that never comes.
    if ((r = history.SaveLogged(szLDAPImportHistoryRS, "")) != 0) return r;
    return static_cast<long>(SADeleteLDAPImportHistory(s.ip, s.uport(), s.key, s.user, history.path()));
  });
  return Failed(rc, "DeleteLDAPImportHistory(%s)", Hidden(szSessionInfoXML));
}

long CQZSessionTCP::GetKerberosSSOSessionXML(const char* pszAddress, long ulPort, const char* pszBrowserIP,
                                             long ulMode, const char* pszKerberosPrincipalName,
                                             char** ppszSessionKey, long* pulTotalEncryptedLength,
                                             long* pulSessionKeyLength, char* pszUserID, long lUserIDSize,
                                             char* pszRSFile, long lRSFileSize) {
  const long rc = Guarded([&]() -> long {
    // The rows are tried in this order and the first failure decides the code and the message.
    // With both the browser address and the port missing, the browser address is reported.
    if (const long failed =
            FirstFailed({{pszAddress, Must::kGiven, "pszAddress", E_INVALIDARGUMENT},
                         {pszBrowserIP, Must::kGiven, "pszBrowserIP", E_INVALIDARGUMENT},
                         {ulPort == 0, "ulPort = 0\n", E_INVALIDARGUMENT},
                         {pszKerberosPrincipalName, Must::kGiven, "pszKerberosPrincipalName", E_INVALIDARGUMENT}}))
      return failed;
    char* bytes = nullptr;
    // The two lengths are separate values from the reply: count goes to pulTotalEncryptedLength
    // and length to pulSessionKeyLength. They can differ, as 6 and 40 do in the tests.
    unsigned long count = 0, length = 0;
    // Starts empty so that an answer without a user id can be told apart below and leaves the
    // caller's buffer alone.
    char member[SA_ID_SIZE] = "";
    Received file;
    // The command takes the principal name before the mode, the reverse of this method's own
    // parameters. No session is read: address and port come directly from the caller.
    long r = static_cast<long>(SAGetKerberosSSOSessionXML(
        pszAddress, static_cast<unsigned long>(ulPort), pszBrowserIP, pszKerberosPrincipalName,
        static_cast<unsigned long>(ulMode), 'X', "QZUsers", &bytes, &count, &length, member, file.buffer()));
    // The user id and the record set go to the caller on every answer that
    // brings them, each only when it fits.
    long copy = member[0] != '\0' ? CopyBounded(member, pszUserID, lUserIDSize) : 0;
    // The record set is considered only when the user id fitted or was absent. After a refused
    // user id the path stays in file, and the destructor deletes the record set.
    if (copy == 0 && !file.empty()) {
      copy = CopyBounded(file.buffer(), pszRSFile, lRSFileSize);
      // With a null pszRSFile the copy also reports 0, but nobody has the path, so the name is
      // kept here and the file is deleted with the call.
      if (copy == 0 && pszRSFile != nullptr) file.buffer()[0] = '\0';  // the caller's now
    }
    // The session bytes are handed out last, when the command and both copies succeeded. With a
    // record-set path that does not fit, the user id may already be written while the three
    // outputs below stay untouched.
    if (r == 0 && copy == 0) {
      if (ppszSessionKey != nullptr)
        *ppszSessionKey = bytes;
      else
        VyFree(bytes);
      // The buffer now belongs to the caller or is already freed. Without this reset the VyFree
      // below would release it a second time.
      bytes = nullptr;
      if (pulTotalEncryptedLength != nullptr) *pulTotalEncryptedLength = static_cast<long>(count);
      if (pulSessionKeyLength != nullptr) *pulSessionKeyLength = static_cast<long>(length);
    }
    VyFree(bytes);
    // The command's code goes before the copy's, so a 1105 is seen only when the command itself
    // succeeded.
    return r != 0 ? r : copy;
  });
  return Failed(rc, "GetKerberosSSOSessionXML(%s, %ld, %s, %ld, %s)", Nil(pszAddress), ulPort, Nil(pszBrowserIP),
                ulMode, Nil(pszKerberosPrincipalName));
}

long CQZSessionTCP::GetKerberosSSOTicket(const char* szServerIP, long lServerPort, const char* pszKerberosPrincipalName,
                                         char** ppszKerberosTicket, long* pulKerberosTicketLength) {
  const long rc = Guarded([&]() -> long {
    if (const long failed =
            FirstFailed({{szServerIP, Must::kGiven, "szServerIP", E_INVALIDARGUMENT},
                         {lServerPort == 0, "lServerPort = 0\n", E_INVALIDARGUMENT},
                         {pszKerberosPrincipalName, Must::kGiven, "pszKerberosPrincipalName", E_INVALIDARGUMENT}}))
      return failed;
    // When both outputs are null the ticket pointer is the one named. Both are needed because the
    // ticket is raw bytes that may contain zeros, so its end cannot be found without the length.
    if (ppszKerberosTicket == nullptr || pulKerberosTicketLength == nullptr) {
      SA_ERR("%s = NULL\n", ppszKerberosTicket == nullptr ? "ppszKerberosTicket" : "pulKerberosTicketLength");
      return E_INVALIDARGUMENT;
    }
    char* ticket = nullptr;
    unsigned long n = 0;
    const long r = static_cast<long>(SAGetKerberosSSOTicket(szServerIP, static_cast<unsigned long>(lServerPort),
                                                            pszKerberosPrincipalName, &ticket, &n));
    // Neither output is written on failure. On success the buffer passes to the caller, who frees
    // it with VyFree.
    if (r != 0) {
      VyFree(ticket);
      return r;
    }
    *ppszKerberosTicket = ticket;
    *pulKerberosTicketLength = static_cast<long>(n);
    return 0;
  });
  return Failed(rc, "GetKerberosSSOTicket(%s, %ld, %s)", Nil(szServerIP), lServerPort, Nil(pszKerberosPrincipalName));
}

long CQZSessionTCP::UpdateUserGroup(const char* pszSessionInfoXML, const char* pszServerID,
                                    const char* pszUserGroupXML, const char* pszUserGroupPrtcpXML,
                                    const char* pszAuthGroupPrtcpXML, const char* pszManagerXML) {
  // The order here fixes what f[0] to f[3] mean in the call below. Moving an entry without moving
  // its index would send one list in the place of another.
  const char* const lists[] = {pszUserGroupXML, pszUserGroupPrtcpXML, pszAuthGroupPrtcpXML, pszManagerXML};
  const long rc = GroupUpdate(pszSessionInfoXML, lists, [&](const Session& s, const char* const* f) {
    return SAUpdateUserGroup(s.ip, s.uport(), s.key, s.user, Text(pszServerID), f[0], f[1], f[2], f[3]);
  });
  return Failed(rc, "UpdateUserGroup(%s, %s, %s)", Hidden(pszSessionInfoXML), Nil(pszServerID), Nil(pszUserGroupXML));
}

long CQZSessionTCP::UpdateUserGroupHierarchy(const char* pszSessionInfoXML, const char* pszServerID,
                                             const char* pszUserGroupHierarchyXML, const char* pszAuthGroupPrtcpXML,
                                             const char* pszManagerXML) {
  // Three entries make N equal to 3 in GroupUpdate, so f has the indexes 0 to 2 and no f[3].
  const char* const lists[] = {pszUserGroupHierarchyXML, pszAuthGroupPrtcpXML, pszManagerXML};
  const long rc = GroupUpdate(pszSessionInfoXML, lists, [&](const Session& s, const char* const* f) {
    return SAUpdateUserGroupHierarchy(s.ip, s.uport(), s.key, s.user, Text(pszServerID), f[0], f[1], f[2]);
  });
  return Failed(rc, "UpdateUserGroupHierarchy(%s, %s, %s)", Hidden(pszSessionInfoXML), Nil(pszServerID),
                Nil(pszUserGroupHierarchyXML));
}

long CQZSessionTCP::CopyUserGroupHierarchy(const char* pszSessionInfoXML, const char* pszServerID,
                                           const char* pszUserGroupHierarchyID,
                                           const char* pszUserGroupHierarchyName) {
  const Check checks[] = {SessionRow(pszSessionInfoXML, "pszSessionInfoXML", E_INVALIDARGUMENT)};
  const long rc = Administered(checks, pszSessionInfoXML, [&](const Session& s) -> long {
    return static_cast<long>(SACopyUserGroupHierarchy(s.ip, s.uport(), s.key, s.user, Text(pszServerID),
                                                      Text(pszUserGroupHierarchyID),
                                                      Text(pszUserGroupHierarchyName)));
  });
  return Failed(rc, "CopyUserGroupHierarchy(%s, %s, %s, %s)", Hidden(pszSessionInfoXML), Nil(pszServerID),
                Nil(pszUserGroupHierarchyID), Nil(pszUserGroupHierarchyName));
}

long CQZSessionTCP::UpdateSystemUser(const char* szSessionInfoXML, const char* szSystemUserXML) {
  const long rc = Administered(szSessionInfoXML, [&](const Session& s) -> long {
    long r = 0;
    TempInput users;
    // The empty label gives a log line of the form "CSAUtil::SaveXML() = code". A null or empty
    // text is still saved as an empty file, and the command goes out.
    if ((r = users.SaveLogged(szSystemUserXML, "")) != 0) return r;
    return static_cast<long>(SAUpdateSystemUser(s.ip, s.uport(), s.key, s.user, s.server, users.path()));
  });
  return Failed(rc, "UpdateSystemUser(%s, %s)", Hidden(szSessionInfoXML), Nil(szSystemUserXML));
}

long CQZSessionTCP::SynchronizeLDAP(const char* szSessionInfoXML, const char* szPackageID, const char* szDNPassword) {
  const long rc = Guarded([&]() -> long {
    long r = 0;
    if (SessionMissing(szSessionInfoXML, "szSessionInfoXML", E_INVALIDSESSIONINFO, &r)) return r;
    EncipheredSecret password;
    // A failure stops the operation before any connection is made, so a password that cannot be
    // enciphered is not replaced by an empty or a clear one.
    if ((r = password.Encipher(szDNPassword)) != 0) return r;
    Session s;
    r = static_cast<long>(qzsessiontcp::ReadSessionFields(szSessionInfoXML, &s));
    if (r != 0) return r;
    return static_cast<long>(
        SASynchronizeLDAP(s.ip, s.uport(), s.key, s.user, s.server, Text(szPackageID), password.text));
  });
  return Failed(rc, "SynchronizeLDAP(%s, %s)", Hidden(szSessionInfoXML), Nil(szPackageID));
}

long CQZSessionTCP::DeleteLDAPSupportFiles(const char* szSessionInfoXML, const char* szPackageID) {
  // The short form of Administered is enough here, as the session text is the only argument that
  // can be refused. A null package id is sent as an empty string, and the server id comes from the
  // session.
  const long rc = Administered(szSessionInfoXML, [&](const Session& s) -> long {
    return static_cast<long>(SADeleteLDAPSupportFiles(s.ip, s.uport(), s.key, s.user, s.server, Text(szPackageID)));
  });
  return Failed(rc, "DeleteLDAPSupportFiles(%s, %s)", Hidden(szSessionInfoXML), Nil(szPackageID));
}
