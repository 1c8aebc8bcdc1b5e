// The client of the LDAP service qzldpexe for the directory work of the
// folder service and the scheduler: one connection per request, at the
// address of server.ini [QZLDPEXE] ServerIP and ServerPort (read once per
// process). Every exchange connects, sends the command code and its items
// (texts length-prefixed, numbers four-byte big-endian), reads the
// four-byte acknowledgement and, for every code but 70609 and only after an
// acknowledgement 0, the reply message and what it carries; then it closes.
//
//   70601 target of a package     session key, user, address, server, package -> unit id, lock kind
//   70602 package synchronisation session key, user, address, server, package, directory password
//   70605 support-file removal    session key, user, address, server, package
//   70607 directory objects       session key, user, address, host, port, login, password (clear), base DN -> file
//   70609 scheduled run           package id (number)
//   70611 preview                 session key, user, address, address, port, login, password (enciphered),
//                                 SSL flag, base DN, attributes, filter, entry limit -> file
//
// A failed step returns its code (connect, send, receive); a non-zero
// acknowledgement is the result; an exception inside an exchange gives
// 18200. Every read and write waits at most the socket layer's time-out. A
// unit id longer than its field or a file larger than kLDAPMaxFileBytes is
// refused (1105, 2111), never cut. Passwords are never written to a log.
#pragma once

#include <cstdint>
#include <string>

#include "common/runtime/qztypes.h"

namespace qzldap {

inline constexpr std::uint32_t kLDAPTargetOfPackage = 70601;
inline constexpr std::uint32_t kLDAPSynchronizePackage = 70602;
inline constexpr std::uint32_t kLDAPDeleteSupportFiles = 70605;
inline constexpr std::uint32_t kLDAPDirectoryObjects = 70607;
inline constexpr std::uint32_t kLDAPScheduledRun = 70609;
inline constexpr std::uint32_t kLDAPPreview = 70611;
// Largest file accepted from the service.
inline constexpr std::uint64_t kLDAPMaxFileBytes = 64ull << 20;

// The service's address: host (never empty) and port, read once per
// process.
void GetLDAPServiceAddress(std::string* pHost, ULONG* pulPort);

// The session part every request of the folder service starts with.
struct LDAPCaller {
  const char* pszSessionKey;
  const char* pszUserID;
  const char* pszClientIP;
};

// 70601: the unit id (11 bytes) and the check-out kind ('O', 'G', 'H' or
// another value) of the package.
std::uint32_t _getTargetOrgUnitID(const char* pszHost, ULONG ulPort, const LDAPCaller& who, const char* pszServerID,
                                  const char* pszPackageID, char* pszUnitID, ULONG* pulKind);
// 70602: the directory password goes as the client sent it.
std::uint32_t _synchronizeLDAP(const char* pszHost, ULONG ulPort, const LDAPCaller& who, const char* pszServerID,
                               const char* pszPackageID, const char* pszPassword);
// 70605.
std::uint32_t _deleteLDAPSupportFiles(const char* pszHost, ULONG ulPort, const LDAPCaller& who,
                                      const char* pszServerID, const char* pszPackageID);
// 70607: the listing into pszResultPath.
std::uint32_t _getLDAPObjects(const char* pszHost, ULONG ulPort, const LDAPCaller& who, const char* pszDirHost,
                              ULONG ulDirPort, const char* pszLogin, const char* pszPassword, const char* pszBaseDN,
                              const char* pszResultPath);
// 70611: the preview into pszResultPath.
std::uint32_t _GetLDAPPreviewResult(const char* pszHost, ULONG ulPort, const LDAPCaller& who, const char* pszAddress,
                                    ULONG ulDirPort, const char* pszLogin, const char* pszEncPassword,
                                    const char* pszSSLFlag, const char* pszBaseDN, const char* pszAttributes,
                                    const char* pszFilter, ULONG ulLimit, const char* pszResultPath);
// 70609: the acknowledgement alone.
std::uint32_t _synchronizeLDAPbyScheduler(const char* pszHost, ULONG ulPort, ULONG ulPackageID);

}  // namespace qzldap
