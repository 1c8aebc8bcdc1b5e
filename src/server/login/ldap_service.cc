/*
 * Carries out each request to the LDAP service over a connection of its own, with one shared
 * routine, Exchange, doing the network steps. The public functions differ in the command code, the
 * items they append, whether a reply message is read and what is taken from it. They hand Exchange
 * the items and the reply handling as callables that refer to the caller's arguments, which works
 * because Exchange runs them before it returns. A result is a plain code, 0 for success, and data
 * goes to the caller's buffers or to a file at a path the caller names. Requests share no state
 * but the service address, which is loaded once and copied out afterwards.
 */
#include "server/login/ldap_service.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>

#include "common/net/netmng.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/support/qzlog.h"
#include "server/support/settings.h"

namespace qzldap {

namespace {

// The items of one request, appended in order; the first failure is kept
// by the framer and returned by the send.
using Items = std::function<void(CNetMng&)>;
// What is read after an acknowledgement 0 (null: nothing).
using Reply = std::function<std::uint32_t(CNetMng&)>;

// Once connected, a step runs only while rc is 0, so the first failure skips the rest, falls
// through to the close and is what the caller gets.
std::uint32_t Exchange(const char* pszHost, ULONG ulPort, std::uint32_t ulCode, const Items& items, bool bReadReply,
                       const Reply& reply) {
  // Declared outside the try block so that the close after the catch can still reach it.
  CNetMng net;
  std::uint32_t rc = 0;
  try {
    if ((rc = net.SocketConnect(pszHost, ulPort)) != 0) {
      xERR(__FILE__, __LINE__, "CNetMng::SocketConnect() err.(%lu)\n", static_cast<unsigned long>(rc));
      return rc;
    }
    if ((rc = net.SendCommand(ulCode)) != 0) {
      xERR(__FILE__, __LINE__, "CNetMng::SendCommand() err.(%lu)\n", static_cast<unsigned long>(rc));
    }
    if (rc == 0) {
      if (items) items(net);
      if ((rc = net.RealSendData()) != 0) {
        xERR(__FILE__, __LINE__, "CNetMng::RealSendData() err.(%lu)\n", static_cast<unsigned long>(rc));
      }
    }
    if (rc == 0) {
      // The service's refusal and a local failure share this one return value. A non-zero
      // acknowledgement also keeps the reply from being read.
      rc = static_cast<std::uint32_t>(net.GetAck(0));
      if (rc != 0) xERR(__FILE__, __LINE__, "CNetMng::GetAck() err.(%lu)\n", static_cast<unsigned long>(rc));
    }
    // With bReadReply set and no reply callable, the message is still received and its content
    // ignored, so a failed receive still becomes the result.
    if (rc == 0 && bReadReply) {
      if ((rc = net.RealRecvData()) != 0) {
        xERR(__FILE__, __LINE__, "CNetMng::RealRecvData() err.(%lu)\n", static_cast<unsigned long>(rc));
      } else if (reply) {
        rc = reply(net);
      }
    }
  } catch (const std::exception&) {
    // Replaces whatever rc held, then goes on to the close like any other failure.
    rc = QZ_LDAP_PACKAGE_PARSE_FAILED;
    xERR(__FILE__, __LINE__, "Unhandled exception in the exchange %lu with the LDAP service = %d\n",
         static_cast<unsigned long>(ulCode), static_cast<int>(rc));
  }
  net.SocketClose();
  return rc;
}

// Call this first when adding items: the three texts lead the message, ahead of the request's own.
void Session(CNetMng& net, const LDAPCaller& who) {
  net.SendLPSBYTE(who.pszSessionKey);
  net.SendLPSBYTE(who.pszUserID);
  net.SendLPSBYTE(who.pszClientIP);
}

// The file after the reply message into the path, of at most the limit.
Reply FileInto(const char* pszPath) {
  // Captures the pointer, not the text, so the path must stay valid until the exchange has ended.
  return [pszPath](CNetMng& net) -> std::uint32_t {
    // The limit is 64 << 20, that is 67108864 bytes.
    const std::uint32_t rc = net.GetFileUnCompress(pszPath, kLDAPMaxFileBytes);
    // On failure the path is removed, so that a partly written file cannot be taken for a result.
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CNetMng::GetFileUnCompress() err.(%lu)\n", static_cast<unsigned long>(rc));
      ::unlink(pszPath);
    }
    return rc;
  };
}

}  // namespace

// Threads that arrive during the first call wait until host and port are both set. After that the
// statics are only read, so copying them needs no lock.
void GetLDAPServiceAddress(std::string* pHost, ULONG* pulPort) {
  static std::once_flag once;
  static std::string host;
  static ULONG port = 0;
  std::call_once(once, [] {
    const char* h = GetLDAPServerName();
    // A null or empty name becomes "localhost"; the port is taken as configured.
    host = h != nullptr && h[0] != '\0' ? h : "localhost";
    port = GetLDAPServerPort();
  });
  *pHost = host;
  *pulPort = port;
}

std::uint32_t _getTargetOrgUnitID(const char* pszHost, ULONG ulPort, const LDAPCaller& who, const char* pszServerID,
                                  const char* pszPackageID, char* pszUnitID, ULONG* pulKind) {
  // Both outputs are cleared before the exchange, so a failure at any step leaves "" and 0 rather
  // than old values.
  pszUnitID[0] = '\0';
  *pulKind = 0;
  return Exchange(
      pszHost, ulPort, kLDAPTargetOfPackage,
      [&](CNetMng& net) {
        Session(net, who);
        net.SendLPSBYTE(pszServerID);
        net.SendLPSBYTE(pszPackageID);
      },
      true,
      [&](CNetMng& net) -> std::uint32_t {
        // Starts as null because the release below runs even when the read fails.
        char* unit = nullptr;
        std::uint32_t rc = net.GetLPSBYTE(&unit);
        std::uint32_t kind = 0;
        // Ten characters and the terminator fill the 11 bytes of pszUnitID. An id of 11 characters
        // is refused, and the kind is then not read.
        if (rc == 0 && unit != nullptr && std::strlen(unit) > 10) rc = QZ_NET_DATA_TOO_LONG;
        if (rc == 0) rc = net.GetULONG(&kind);
        if (rc == 0) {
          // The outputs are set together, after both reads have succeeded; a null text counts as
          // an empty id.
          std::snprintf(pszUnitID, 11, "%s", unit != nullptr ? unit : "");
          *pulKind = kind;
        } else {
          xERR(__FILE__, __LINE__, "The target of the package from the LDAP service is unreadable (%d)\n",
               static_cast<int>(rc));
        }
        VyFree(unit);
        return rc;
      });
}

std::uint32_t _synchronizeLDAP(const char* pszHost, ULONG ulPort, const LDAPCaller& who, const char* pszServerID,
                               const char* pszPackageID, const char* pszPassword) {
  // The reply message is received but nothing is taken from it, so success means acknowledgement 0
  // and a complete receive.
  return Exchange(
      pszHost, ulPort, kLDAPSynchronizePackage,
      [&](CNetMng& net) {
        Session(net, who);
        net.SendLPSBYTE(pszServerID);
        net.SendLPSBYTE(pszPackageID);
        net.SendLPSBYTE(pszPassword);
      },
      true, nullptr);
}

std::uint32_t _deleteLDAPSupportFiles(const char* pszHost, ULONG ulPort, const LDAPCaller& who,
                                      const char* pszServerID, const char* pszPackageID) {
  return Exchange(
      pszHost, ulPort, kLDAPDeleteSupportFiles,
      [&](CNetMng& net) {
        Session(net, who);
        net.SendLPSBYTE(pszServerID);
        net.SendLPSBYTE(pszPackageID);
      },
      true, nullptr);
}

std::uint32_t _getLDAPObjects(const char* pszHost, ULONG ulPort, const LDAPCaller& who, const char* pszDirHost,
                              ULONG ulDirPort, const char* pszLogin, const char* pszPassword, const char* pszBaseDN,
                              const char* pszResultPath) {
  return Exchange(
      pszHost, ulPort, kLDAPDirectoryObjects,
      [&](CNetMng& net) {
        Session(net, who);
        net.SendLPSBYTE(pszDirHost);
        // The number goes out as four bytes, hence the narrowing from ULONG.
        net.SendULONG(static_cast<std::uint32_t>(ulDirPort));
        net.SendLPSBYTE(pszLogin);
        net.SendLPSBYTE(pszPassword);
        net.SendLPSBYTE(pszBaseDN);
      },
      true, FileInto(pszResultPath));
}

std::uint32_t _GetLDAPPreviewResult(const char* pszHost, ULONG ulPort, const LDAPCaller& who, const char* pszAddress,
                                    ULONG ulDirPort, const char* pszLogin, const char* pszEncPassword,
                                    const char* pszSSLFlag, const char* pszBaseDN, const char* pszAttributes,
                                    const char* pszFilter, ULONG ulLimit, const char* pszResultPath) {
  // Two addresses are in play: pszHost and ulPort reach the LDAP service, while pszAddress and
  // ulDirPort are only items sent to it.
  return Exchange(
      pszHost, ulPort, kLDAPPreview,
      [&](CNetMng& net) {
        Session(net, who);
        net.SendLPSBYTE(pszAddress);
        net.SendULONG(static_cast<std::uint32_t>(ulDirPort));
        net.SendLPSBYTE(pszLogin);
        net.SendLPSBYTE(pszEncPassword);
        net.SendLPSBYTE(pszSSLFlag);
        net.SendLPSBYTE(pszBaseDN);
        net.SendLPSBYTE(pszAttributes);
        net.SendLPSBYTE(pszFilter);
        net.SendULONG(static_cast<std::uint32_t>(ulLimit));
      },
      true, FileInto(pszResultPath));
}

std::uint32_t _synchronizeLDAPbyScheduler(const char* pszHost, ULONG ulPort, ULONG ulPackageID) {
  // This request has no session part, just the package id, and it ends with the acknowledgement.
  return Exchange(
      pszHost, ulPort, kLDAPScheduledRun,
      [&](CNetMng& net) {
        // The code is only logged here, since the callable returns nothing; the send that follows
        // reports the failure to the caller.
        if (const std::uint32_t rc = net.SendULONG(static_cast<std::uint32_t>(ulPackageID)); rc != 0) {
          xERR(__FILE__, __LINE__, "CNetMng::SendULONG() err.(%lu)\n", static_cast<unsigned long>(rc));
        }
      },
      false, nullptr);
}

}  // namespace qzldap
