// The login back end: authenticates a password login under the password
// policy (attempt limit, lock, forced change, ageing), a single-sign-on key,
// or attaches one more login to a member's session; records the login in
// the usrsession row and the session table; writes the user's record set
// for the client; records failed logins as administrative audit events.
#pragma once

#include <cstdint>

#include "common/runtime/qztypes.h"

class CDConnection;
class CDRecordSet;
class CQZQuery;

// Record-set types of the user record-set file.
constexpr ULONG QZ_RSTYPE_RAW = 82;  // 'R'
constexpr ULONG QZ_RSTYPE_XML = 88;  // 'X'

// Logs somebody in. Texts are null-terminated; lpszIPAddr is in and out
// (256 bytes); lpszSvrID (11), lpszSessionKey (51, in for an attach),
// lpszMemberID (11, in for an attach) and lpszRSFile (257, may be null) are
// filled. 0, QZ_INVALID_LOGIN (no such user or wrong password),
// QZ_ALREADY_LOGIN_OTHER_PLACE (lpszIPAddr then holds the blocking address),
// QZ_EXPIRED_PASSWORD / QZ_CHANGE_PASSWORD (member id and record-set file
// filled, no session), QZ_LOCKED_USER, QZ_CANNOT_USE_ACCOUNT, or another
// code of the called operations.
std::uint32_t DBProcessLogin(const char* lpszLoginID, const char* lpszPasswd, const char* lpszCategory,
                             const char* lpszPublicKey, char* lpszIPAddr, const char* lpszDevice,
                             ULONG ulRecordSetType, const char* lpszRecordSetInfo, char* lpszSvrID,
                             const char* lpszWebServerIP, char* lpszSessionKey, char* lpszMemberID,
                             char* lpszRSFile, ULONG ulForceOption, int bCheckPassword, ULONG* lpulNewLoginCnt);

// The password policy on the user record set rs1 (query 70004). Fills
// szUserName (101 bytes; "Unknown" when there is no such user),
// lpszMemberID (11), lpszState (2), lpszSvrID (11) and lpszMemberType (2).
std::uint32_t GetUserDetails(CDConnection* pConn, CQZQuery* pQuery, CDRecordSet* rs1, const char* szLoginID,
                             bool bPortletLogin, const char* lpszPasswd, const char* lpszLoginID,
                             bool bUsingGlobalPassword, const char* lpszType, char* szUserName,
                             char* lpszMemberID, char* lpszState, char* lpszSvrID, char* lpszMemberType);

// Records a failed login (result rc before 3102/3100 become 3121) as an
// administrative audit event on a database session of its own: event
// "LOGINFAILED" ("LOGINATTEMPTED" for 3104) with the detail document of the
// code. A single-sign-on key appears in it only masked. Failures are logged
// and never change the login's result.
void RecordFailedLogin(std::uint32_t rc, const char* lpszMemberID, const char* lpszUserName,
                       const char* lpszLoginID, const char* lpszPublicKey, const char* lpszBlockingIP,
                       const char* lpszClientIP);
