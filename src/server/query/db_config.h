// Settings kept in the database by section and entry, the switch that makes
// stored queries use the last correspondence, and the writer of
// administrative audit events.
#pragma once

#include <cstdint>

#include "common/runtime/qztypes.h"

class CDConnection;

// The numeric value of (section, entry); the default when it is not stored.
// 0, 1225 (no connection), 4321 (no "value" field), 8900, or the query's code.
std::uint32_t GetConfigurationNumericValue(CDConnection* pConn, const char* lpszSection,
                                           const char* lpszEntry, ULONG ulDefault, ULONG* lpulValue);
// The text value of (section, entry), cut to uwValueSize - 1 characters and
// always terminated; a NULL value gives the empty text. Codes as above.
std::uint32_t GetConfigurationValue(CDConnection* pConn, const char* lpszSection, const char* lpszEntry,
                                    const char* lpszDefault, UWORD uwValueSize, char* lpszValue);

// True when CORRESPONDENCE / ENABLED is "TRUE" (any case). Read once per
// process; a call that cannot reach the database answers false and leaves
// the setting unread, so that a later call tries again.
bool UseCorrespondence(CDConnection* pConn = nullptr);
// With correspondence on, the first "$$QZ_USE_LASTCORRESPONDENCE_0" of the
// text ends in '1' instead. Always 0.
std::uint32_t ReplaceCorrespondenceQuery(char* lpszQuery);
// Forgets the switch (test programs only).
void ResetCorrespondenceForTest();

// Records one administrative audit event through "sp_create_audit_adm"
// (absent texts go as NULL). The caller owns the transaction.
// 0, 1225 (no connection), 8900, or the procedure's code.
std::uint32_t AddAdministrativeEvent(CDConnection* pcn, const char* lpszActor, const char* lpszActorName,
                                     const char* lpszEvent, const char* lpszObjID, const char* lpszObjType,
                                     const char* lpszObjName, const char* lpszIPAddr, const char* lpszDetail);

// Room of the outputs of the service login readers, terminator included.
constexpr ULONG QZ_SERVICE_LOGINID_SIZE = 101;
constexpr ULONG QZ_SERVICE_TYPE_SIZE = 11;
constexpr ULONG QZ_SERVICE_SECRET_SIZE = 769;

// A member's login to a single-sign-on service: login id, deciphered login
// information and the service type, into buffers of the sizes above. No row:
// 0 with the outputs untouched. 0, the query's or the decipher's code.
// The deciphered information is never logged.
std::uint32_t GetMemberSSOInfo(CDConnection* pConn, const char* lpszSvcSvrID, const char* lpszMemberID,
                               const char* lpszSvcType, char* lpszLoginID, char* lpszLoginInfo, char* lpszSSOType);
// The system login of a document-management server: login id and the
// deciphered password (buffers of the sizes above). 1225 for an absent or
// empty server id, 4320 when the server has no login, else the query's or
// the decipher's code. The password is never logged.
std::uint32_t GetSystemEDMSLoginInfo(CDConnection* pConn, const char* lpszSvcSvrID, char* lpszLoginID,
                                     char* lpszPassword);

// Today's local day as UTC bounds: "YYYY/MM/DD HH:MM:00" for local
// 00:00:00 and "YYYY/MM/DD HH:MM:SS" for local 23:59:59 (20 bytes each).
void uGetGMTOneDay(char* lpszFrom, char* lpszTo);
