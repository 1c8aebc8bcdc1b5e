// PKI settings of the single-sign-on table sso: a member's PKI information
// (service server "PKI_SSOSVR", type "PKI"), the member's public key, and
// the server's own PKI password (member "9999999999", service server
// "PASSWD_ENC"), kept enciphered with the installation's string key.
// Neither the password nor PKI information is ever logged.
#pragma once

#include <cstdint>

#include "common/runtime/qztypes.h"

class CDConnection;

// Room of a member's PKI information (1000 characters and a terminator).
inline constexpr std::uint32_t kPKIInfoSize = 1001;
// Room of the server password given to callers (99 characters).
inline constexpr std::uint32_t kPKIPasswordSize = 100;

// The member's PKI information into pszPKIInfo (kPKIInfoSize bytes): empty
// when the member has no PKI row. pConn null: a session of its own. 0,
// 5760 for more than one row, 1225, 2000, 8901 or the database's code.
std::uint32_t GetUserPKIInfo(CDConnection* pConn, const char* pszUserID, char* pszPKIInfo);
// The server's PKI password (kPKIPasswordSize bytes), read once per process
// and kept. 0, 3000 when none is stored, 8901 or the database's code.
std::uint32_t GetServerPKIPassword(char* pszPassword);
// Stores the server's PKI password enciphered. The kept copy of this
// process is not changed. 0, 8901 or the database's or cipher's code.
std::uint32_t SetServerPKIPassword(const char* pszPassword);
// Stores the member's public key; an empty key removes it. 1301 when
// another member holds the key (nothing written). 0, 8901 or a code.
std::uint32_t UpdatePublicKey(const char* pszUserID, const char* pszPublicKey);
