// The usrsession row operations of a login, the session key, the session
// text the client keeps, logout, and the two password commands of a known
// user (check and change), with the password-failure counting they share
// with the login.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/runtime/qztypes.h"

class CDConnection;
class CDRecordSet;
class CQZQuery;

// Longest password a command sets or checks (10103, 10110). A longer one is
// refused whole (QZ_INVALID_VALUE), never cut: a cut password would be
// stored as one that no login with the whole text matches.
constexpr std::size_t QZ_PASSWORD_MAX_CHARS = 768;

// Row operations on the caller's open connection; lpszTime is the UTC text
// "YYYY/MM/DD hh:mm:ss". A second row for a member and device makes
// AddSessionToDB return QZ_DB_INTEGRITY_VIOLATION (5717): the statement
// inserts nothing then (no statement fails), or, with a catalogue whose
// insert has no conflict clause, the key refuses it. pQuery is not
// used: the statements come from the process's catalogue
// (RunCatalogueQuery); *ppRS of the two updates is always null.
std::uint32_t AddSessionToDB(CDConnection* pConn, CQZQuery* pQuery, const char* lpszMemberID,
                             const char* lpszIPAddr, const char* lpszDevice, const char* lpszSessionKey,
                             const char* lpszTime, ULONG* pulRowsAffected);
std::uint32_t ResetSessionOnDB(CDConnection* pConn, CQZQuery* pQuery, const char* lpszMemberID,
                               const char* lpszIPAddr, const char* lpszDevice, const char* lpszSessionKey,
                               const char* lpszTime, ULONG* pulRowsAffected, CDRecordSet** ppRS);
std::uint32_t IncreaseLoginCountOnDB(CDConnection* pConn, CQZQuery* pQuery, const char* lpszMemberID,
                                     const char* lpszIPAddr, const char* lpszDevice, const char* lpszSessionKey,
                                     const char* lpszTime, ULONG* pulRowsAffected, CDRecordSet** ppRS);
// The row of a member and device: key (51 bytes), address (256 bytes), count.
// QZ_NO_SUCH_ENTRY (1210) when there is none.
std::uint32_t GetUsrSessionFromDB(CDConnection* pConn, CQZQuery* pQuery, const char* lpszMemberID,
                                  const char* lpszDevice, char* lpszSessionKey, char* lpszIPAddr,
                                  ULONG* pulLoginCount);

// A new session key from the cryptographic random source: 32 hex digits
// into a buffer of 51 bytes.
void GetNewSessionKey(char* lpszSessionKey);

// Logout of one login: the session-table entry, then the row (counted down,
// or deleted with the last login).
std::uint32_t DBProcessLogout(const char* lpszMemberID, const char* lpszSessionKey, const char* lpszClientIP);

// The session text
// <SESSIONINFO KEY="..." USERID="..." SERVERID="..." IP="..." PORT="..." DEPTID="..." USERTYPE="M|U" [ENCODING="..."]/>
// from the user record-set file of the login (RAW or XML); a member without
// a department has an empty DEPTID. 0, or the file's open error (*pText is
// then left as it was).
std::uint32_t MakeSessionInfoXML(std::string* pText, const char* lpszSessionKey, const char* lpszMemberID,
                                 const char* lpszSvrID, const char* lpszServerIP, ULONG ulServerPort,
                                 const char* lpszRSFile);

// The two password commands read the member's row, let their session go
// while the password is checked (and a new hash made), and open one again
// for their writes; each waits for a login turn first (login_turns.h) and
// answers QZ_SERVER_BUSY when it gets none.
//
// Checks the password of a logged-in member: 0, QZ_INVALID_LOGIN (3121),
// QZ_LOCKED_USER (3107), QZ_LDAP_DAEMON_DOWN or the LDAP service's code,
// QZ_INVALID_VALUE for a password longer than QZ_PASSWORD_MAX_CHARS, or a
// database code. A wrong password counts like a failed login.
std::uint32_t DBCheckPassword(const char* lpszMemberID, const char* lpszPasswd);
// The same check for the member of a login id, for a caller that has no
// session (the installation tool's administrator check): nothing of a
// session is read or written; a wrong password counts as above.
std::uint32_t DBCheckLoginPassword(const char* lpszLoginID, const char* lpszPasswd);
// Changes the password of a login id after checking the old one; the new
// password is stored as a hash. 0, QZ_INVALID_LOGIN (no such user or wrong
// old password), QZ_LOCKED_USER, QZ_INVALID_VALUE for a password longer
// than QZ_PASSWORD_MAX_CHARS (nothing is looked up or counted), or a
// database code.
std::uint32_t DBChangePassword(const char* lpszLoginID, const char* lpszOldPasswd, const char* lpszNewPasswd);

// One more wrong password of the member under PASSWORD / MAX_ATTEMPT (0: no
// limit): the count grows and the account locks ("L") at the limit, in one
// statement, and the cached user lists are dropped. The login id
// "administrator" (any case) is never counted. *pbLocked (may be null) tells
// whether the account is now locked. 0 or a database code.
std::uint32_t CountPasswordFailure(CDConnection* pConn, const char* lpszMemberID, const char* lpszLoginID,
                                   bool* pbLocked);
// A right password: the failure count back to 0. 0 or a database code.
std::uint32_t ResetPasswordFailure(CDConnection* pConn, const char* lpszMemberID);
// Stores the hash (QZHashPassword) of a new password of the member: the
// change time is now, the failure count 0 and no change is asked for any
// more. The hash is made before a session is opened for this, since making
// it takes a while. 0 or a database code.
std::uint32_t StorePasswordHash(CDConnection* pConn, const char* lpszMemberID, const char* lpszHash);
// Replaces the stored form of a password that just verified (an older plain
// value, or a hash of a lower cost) by lpszHash, the password's hash of
// today's cost; the password's age and the member's other fields stay. 0 or
// a database code.
std::uint32_t RenewPasswordHash(CDConnection* pConn, const char* lpszMemberID, const char* lpszHash);
// With the login's debug output on, the password hash computation the
// calling thread ran last, routine and cost, as lpszWho's line (never a
// password or a hash).
void LogPasswordHashRun(const char* lpszWho);
