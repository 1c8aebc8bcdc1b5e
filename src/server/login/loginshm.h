// The in-memory session table of the server: one slot per member and device,
// mirrored by the member's usrsession row. Only qzserd loads it
// (InitLoginMemory at start-up); in every other program the table does not
// exist and every session check succeeds.
//
// 1000 buckets; a member id of exactly 10 characters lives in the bucket
// numbered by its last three characters (read as a decimal number up to the
// first non-digit, modulo 1000); an id of another length has no bucket and
// is never stored or found. A bucket's slot array starts with 20 slots and
// grows by 20; slots are never moved or freed while the process runs, a
// deleted slot is revived by the next add of the same member and device.
// One mutex guards the whole table; database reads happen with it released.
#pragma once

#include <ctime>
#include <cstdint>

#include "common/runtime/qztypes.h"

class CDConnection;

constexpr ULONG QZ_LOGIN_BUCKET_COUNT = 1000;
constexpr ULONG QZ_LOGIN_BUCKET_GROWTH = 20;

// One login session.
typedef struct _LOGININFO {
  std::int32_t bDeleted;     // 1 once ended; the slot stays for reuse
  char szSessionKey[51];     // at most 50 characters
  char szMemberID[11];       // exactly 10 characters
  char szClientIP[41];       // at most 40 characters
  char szDevice[11];         // "DESKTOP", "MOBILE" or a device name
  time_t tLastAccessed;      // last successful check or login
  ULONG ulReferenceCount;    // logins sharing the session
  time_t tLastSyncTime;      // last reconciliation with the row; 0 = never
  ULONG ulEnding;            // logouts that ended the slot's session and are
                             // still at its usrsession row (CSessionLogout)
  ULONG ulEndCount;          // sessions of the slot such logouts ended
} LOGININFO, *LPLOGININFO;

// One bucket of the table.
typedef struct _LOGININFO_BUCKET {
  ULONG ulAllocCount;        // slots allocated
  ULONG ulIndex;             // slots in use (the next free slot)
  LOGININFO* pLoginInfo;     // the bucket's slots, owned by the table
} LOGININFO_BUCKET;

// The table's buckets, numbered by the bucket rule; read and written only
// with the table locked (EnterCS/LeaveCS).
extern LOGININFO_BUCKET g_bucket[QZ_LOGIN_BUCKET_COUNT];

// Result entry of GetLoginIDIP.
typedef struct _LOGINIDIP {
  char szMemberID[11];
  char szIP[256];
} LOGINIDIP, *LPLOGINIDIP;

// Loads every usrsession row (query 70010) with the load time as last
// access. A database failure is logged and leaves an empty, usable table.
std::uint32_t InitLoginMemory();
// Creates the empty table without reading the database, as a failed load
// leaves it (test programs, which may have no adapter to ask).
std::uint32_t InitEmptyLoginMemory();
// Frees the table; afterwards every check succeeds again (test programs).
std::uint32_t DestroyLoginMemory();
// Lock and unlock the table; nothing while the table does not exist. A
// thread that holds the lock may enter it again (each EnterCS is matched by
// one LeaveCS).
void EnterCS();
void LeaveCS();

// First slot of the member's bucket whose member id and device (or session
// key, with the comma rule of CheckLoginInfo) match, deleted or not.
// *pulBucket is all bits set when the id has no bucket, *pulIndex when no
// slot matches. Return 0. Call with the table locked.
std::uint32_t GetSlotOfLoginInfoByDevice(const char* lpszMemberID, const char* lpszDevice, ULONG* pulBucket,
                                         ULONG* pulIndex);
std::uint32_t GetSlotOfLoginInfoBySessionKey(const char* lpszMemberID, const char* lpszSessionKey,
                                             ULONG* pulBucket, ULONG* pulIndex);

// The session check of every command: 0 valid (last access touched),
// QZ_NO_SUCH_SESSION (3101), QZ_ALREADY_LOGIN_OTHER_PLACE (3104) or a
// database code. A session missing from memory is taken back from its
// usrsession row; the member's live key may then be written into
// lpszSessionKey (room for 51 bytes). The client address takes no part.
// A member id not of 10 characters, or a key that is empty or longer than 50
// characters before its first comma, is refused (3101) without a lookup.
// A session that a logout ended is never taken back from a row that the
// logout has yet to count down or delete: the check waits until that logout
// is done with the row (CSessionLogout), and reads the row again when a
// logout ended the session while it read.
std::uint32_t CheckLoginInfo(char* lpszSessionKey, const char* lpszMemberID, const char* lpszClientIP);

// The plain add (start-up load, session check, sweep merge). lpszSessionKey
// is in and out (51 bytes); lpszConfIP (256 bytes) receives the address of a
// conflicting session or is emptied; *pulRefCount is in and out;
// lpszMemberType may be null. Call with the table locked.
std::uint32_t svAppendLoginInfo(char* lpszSessionKey, const char* lpszMemberID, const char* lpszClientIP,
                                const char* lpszDevice, char* lpszConfIP, time_t tTime, ULONG ulForceOption,
                                ULONG* pulRefCount, const char* lpszMemberType);
// The login-time add of the login back end, on the caller's open connection;
// lpszMemberType is a one-character text (2 bytes) in and out. Takes the
// lock itself.
std::uint32_t svAppendLoginInfoEx(CDConnection* pConn, char* lpszSessionKey, const char* lpszMemberID,
                                  const char* lpszClientIP, const char* lpszDevice, char* lpszConfIP,
                                  ULONG ulForceOption, ULONG* pulRefCount, char* lpszMemberType);
std::uint32_t AppendLoginInfoEx(CDConnection* pConn, char* lpszSessionKey, const char* lpszMemberID,
                                const char* lpszClientIP, const char* lpszDevice, char* lpszConfIP,
                                ULONG ulForceOption, ULONG* pulRefCount, char* lpszMemberType);

// Logout of one login: 0 (*pulRefCount = logins left; 0 marks the slot
// deleted), QZ_NO_SUCH_SESSION (no slot), QZ_ERROR_NO_SESSION_INFO (3103,
// already ended). svDeleteLoginInfo expects the lock held, DeleteLoginInfo
// takes it.
std::uint32_t svDeleteLoginInfo(const char* lpszSessionKey, const char* lpszMemberID, const char* lpszClientIP,
                                ULONG* pulRefCount);
std::uint32_t DeleteLoginInfo(const char* lpszSessionKey, const char* lpszMemberID, const char* lpszClientIP,
                              ULONG* pulRefCount);

// The logout of one login that then counts down or deletes the session's
// usrsession row (DBProcessLogout). Delete does what DeleteLoginInfo does;
// when it ends the session, the slot is marked as ending until the object
// goes, which the caller lets happen once the row step is over (done or
// failed). Meanwhile session checks of the ended session wait instead of
// taking it back from the row that is about to go.
class CSessionLogout {
 public:
  CSessionLogout() = default;
  ~CSessionLogout();
  CSessionLogout(const CSessionLogout&) = delete;
  CSessionLogout& operator=(const CSessionLogout&) = delete;

  std::uint32_t Delete(const char* lpszSessionKey, const char* lpszMemberID, const char* lpszClientIP,
                       ULONG* pulRefCount);

 private:
  ULONG m_ulBucket = ~ULONG{0};
  ULONG m_ulIndex = ~ULONG{0};
  ULONG m_ulGeneration = 0;
};
// Ends the member's session of the device for a peer server. Returns 0.
std::uint32_t DeleteAllSessions(const char* lpszMemberID, const char* lpszDevice, const char* lpszRequestServerIP);
// Fills szIP of each entry with the address of the member's first live slot
// when the member has a "DESKTOP" slot, else the empty text. Returns 0.
std::uint32_t GetLoginIDIP(ULONG ulCount, LOGINIDIP* pEntries);
// *puwIsSystemUser = 1 when the member is a system user (query 70502, loaded
// once per process; a failed load is retried on the next call). A caller
// that holds a database session passes it: the load then runs on it, and
// never waits for a second session while others wait for the load.
std::uint32_t CheckWhetherSystemUser(const char* lpszMemberID, UWORD* puwIsSystemUser,
                                     CDConnection* pConn = nullptr);

// Row operations on usrsession. A null connection makes and closes one.
// Outputs: addresses 256 bytes, keys 51, devices 11, time texts 20.
std::uint32_t GetSessionFromDBByDevice(CDConnection* pConn, const char* lpszMemberID, const char* lpszDevice,
                                       char* lpszClientIP, char* lpszSessionKey);
std::uint32_t GetSessionFromDBBySessionKey(CDConnection* pConn, const char* lpszMemberID,
                                           const char* lpszSessionKey, char* lpszClientIP, char* lpszDevice);
std::uint32_t GetUsrSessionFromDB(const char* lpszMemberID, const char* lpszDevice, char* lpszSessionKey,
                                  char* lpszClientIP, char* lpszLoginDTime, ULONG* pulLoginCount);
std::uint32_t SaveUsrSessionToDB(const char* lpszMemberID, const char* lpszClientIP, const char* lpszDevice,
                                 const char* lpszSessionKey, const char* lpszLoginDTime, ULONG ulLoginCount);

// t as UTC text compared with a usrsession time text (plain string order).
bool hasDatabaseNewerValue(const char* lpszDatabaseTextGMT, time_t t);
bool hasInMemoryCacheNewerValue(const char* lpszDatabaseTextGMT, time_t t);

// Debug texts: the whole table (only when bDebug), one slot (out: 1024
// bytes), a local time as "%d/%02d/%02d %02d:%02d:%02d" (out: 32 bytes).
void DumpLoginMemory(int bDebug, ULONG ulValidFor);
void LoginInfoToString(const LOGININFO* pSlot, char* lpszOut);
void GetDate(time_t t, char* lpszOut);
// t as the UTC text "YYYY/MM/DD hh:mm:ss" of the usrsession rows, cut to size.
void FormatGMT(time_t t, char* out, std::size_t size);
void SetLastAccessTime(time_t* pt);
