// Logins that do not go through DBProcessLogin: a trusted web service gets
// the desktop session of a member it names by an attribute (10114); a
// trusted web tier logs in a Kerberos principal it has verified (10134);
// and the Kerberos ticket of a principal (10132), which the empty Kerberos
// layer of this platform never yields.
#pragma once

#include <cstdint>

#include "common/runtime/qztypes.h"

// The desktop session of the member that the category and employee number
// name (queries 70503, then 70504), for a trusted caller (lpszClientIP, the
// connecting peer). Outputs: server id (11 bytes), session key (51), member
// id (11), the session's address (256), record-set file (257, may be null:
// none is written; else the user's XML record set "QZUsers"), login id
// (101). 0; QZ_UNAUTHORIZED_ACCESS (untrusted caller);
// QZ_ERROR_NO_SESSION_INFO (3103, the member has no desktop session; member
// and login id filled); QZ_INVALID_LOGIN (nobody, or more than one member);
// a database code. Creates no session and checks no password.
std::uint32_t DBProcessLoginByWebService(const char* lpszClientIP, const char* lpszCategory,
                                         const char* lpszEmpNo, char* lpszSvrID, char* lpszSessionKey,
                                         char* lpszMemberID, char* lpszIPAddress, char* lpszRSFile,
                                         char* lpszLoginID);

// The Kerberos login of "domain\user" from a trusted web tier
// (lpszWebServerIP): the member of the login id "user" must carry the
// Kerberos flag (etcinfo bit 4) unless qzsystem.ini [AUTHENTICATION] SSO is
// "KERBEROS". The desktop session is added to the session table and its
// usrsession row written in one transaction; a login that joins a live
// session leaves the row as it is. lpszIPAddr (256 bytes) is in and out as
// for DBProcessLogin. ulRecordSetType 82 RAW, 88 XML, else no file.
// 0; QZ_CANNOT_USE_ACCOUNT (no principal, no backslash, unusable account);
// QZ_CANNOT_LOGIN_KERBEROS (3115, untrusted web tier); QZ_INVALID_LOGIN (no
// such member); QZ_NOT_KERBEROS_SSO_USER (3120); QZ_LOCKED_USER;
// QZ_ALREADY_LOGIN_OTHER_PLACE; QZ_NO_SUCH_ENTRY (1210) when the row keeps
// vanishing between its insert and its overwrite; a database code. A failed
// login is recorded as an administrative audit event.
std::uint32_t DBProcessKerberosLogin(const char* lpszPrincipalName, char* lpszIPAddr, ULONG ulRecordSetType,
                                     const char* lpszRecordSetInfo, char* lpszSvrID, char* lpszSessionKey,
                                     char* lpszMemberID, char* lpszRSFile, ULONG ulForceOption,
                                     const char* lpszWebServerIP);

// The Kerberos ticket of a principal: a new buffer (VyFree) and its length.
// With this platform's Kerberos layer the client context never completes:
// QZ_KERBEROS_INCOMPLETE (3117), or QZ_CANNOT_LOGIN_KERBEROS (3115) when no
// memory is left for the client sequence.
std::uint32_t DBProcessGetTicket(const char* lpszPrincipalName, unsigned char** ppTicket, ULONG* pulTicketLen);
