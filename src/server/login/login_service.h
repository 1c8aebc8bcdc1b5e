// The login service of qzserd: the commands of object code 10. Each command
// is one connection: read the request, work through the session table and
// the login back end, reply, close.
#pragma once

#include <cstdint>

#include "common/net/jxsocket.h"
#include "common/runtime/qztypes.h"

// Command codes served here.
constexpr ULONG SYSTEM_LOGIN = 10100;
constexpr ULONG SYSTEM_LOGOUT = 10101;
constexpr ULONG SYSTEM_CHECK_PASSWORD = 10103;
constexpr ULONG SYSTEM_LOGIN_GETNEWKEY = 10105;
constexpr ULONG SYSTEM_LOGIN_ATTACH = 10106;
constexpr ULONG SYSTEM_CHANGE_PASSWORD = 10110;
constexpr ULONG SYSTEM_LOGIN_SSO = 10113;
constexpr ULONG SYSTEM_LOGIN_BY_WEBSERVICE = 10114;
constexpr ULONG SYSTEM_GET_ALL_WEBFILES = 10129;
constexpr ULONG SYSTEM_CHECK_SHUTDOWN_PROGRESS = 10130;
constexpr ULONG SYSTEM_LOGINWEB = 10131;
constexpr ULONG SYSTEM_GET_KERBEROS_SSO_TICKET = 10132;
constexpr ULONG SYSTEM_LOGINBYSSO = 10133;
constexpr ULONG SYSTEM_GET_KERBEROS_SSO_SESSIONXML = 10134;
constexpr ULONG SYSTEM_LOGINWEB_DEVICE = 10135;
constexpr ULONG SYSTEM_ADD_WEBFILES = 10147;
constexpr ULONG SYSTEM_DEL_WEBFILES = 10149;
constexpr ULONG SYSTEM_GET_WEBFILES = 10151;
constexpr ULONG SYSTEM_GET_LOGININFO = 10153;
constexpr ULONG SYSTEM_UPDATE_SESSION_ON_REMOTE_SERVER = 10155;

// Entry of the service (QZSERVICEPROC of the accept loop).
std::uint32_t svLoginThread(ULONG ulCommand, _jxsocket* pSocket, UWORD uwServerPort, UWORD uwISCPort,
                            SBYTE* pszServerID, SBYTE* pszClientIP, SBYTE* pszFileName);
