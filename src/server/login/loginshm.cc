#include "server/login/loginshm.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "common/runtime/password_hash.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/login/login_rows.h"
#include "server/login/login_turns.h"
#include "server/query/generate_sql.h"
#include "server/query/mf_query.h"
#include "server/query/query_util.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery.h"
#include "server/support/qzquery_ids.h"
#include "server/support/settings.h"

namespace {

using namespace qzlogin_rows;

using qzq::QUERY_CHECK_LOGININFO;
using qzq::QUERY_GET_LOGINUSERS;
using qzq::QUERY_GET_SYSTEM_USERS;
using qzq::QUERY_GET_USRSESSION_BY_KEY;
using qzq::QUERY_RESET_USRSESSION;

constexpr ULONG kNone = ~ULONG{0};
constexpr std::size_t kMemberIDLen = 10;
constexpr std::size_t kMaxKeyLen = sizeof(LOGININFO::szSessionKey) - 1;
constexpr const char* kLogoutDebugFlag = "_DEBUG_LOGIN_LOGOUT";

std::mutex g_csLoginInfo;
// Set once the table exists; read without the lock by the session check,
// which looks again after taking the lock.
std::atomic<bool> g_bInitCS{false};
// How often this thread has entered the table lock (EnterCS nests).
thread_local int tl_nHeld = 0;
// Counts the tables built and freed, so that a logout never marks a slot of
// a table that replaced the one it started on. Guarded by the table lock.
ULONG g_ulGeneration = 0;
// Signalled when a logout is done with a session's row (CSessionLogout).
std::condition_variable g_logoutDone;
// How long a session check waits for a logout at the row of the session it
// checks, and how often it reads the row again after logouts crossed it.
constexpr auto kLogoutWait = std::chrono::seconds(5);
constexpr int kCheckRounds = 4;

// The system users, loaded once per process; a failed load is retried.
std::mutex g_csSystemUsers;
bool g_bSystemUsersLoaded = false;
std::set<std::string> g_systemUsers;


template <std::size_t N>
void Copy(char (&dst)[N], const char* src) {
  std::snprintf(dst, N, "%s", src ? src : "");
}

// A text compared as it would be kept in a field of N bytes.
template <std::size_t N>
bool SameField(const char (&field)[N], const char* value) {
  const char* v = value ? value : "";
  std::size_t n = std::strlen(v);
  if (n > N - 1) n = N - 1;
  return std::strlen(field) == n && std::strncmp(field, v, n) == 0;
}

// Keys match when equal, or when one is the other followed by a comma and
// further text. An empty key matches nothing.
bool KeyMatches(const char* stored, const char* given) {
  if (stored == nullptr || given == nullptr || *stored == '\0' || *given == '\0') return false;
  std::size_t ls = std::strlen(stored);
  std::size_t lg = std::strlen(given);
  if (ls == lg) return std::strcmp(stored, given) == 0;
  if (ls < lg) return given[ls] == ',' && std::strncmp(stored, given, ls) == 0;
  return stored[lg] == ',' && std::strncmp(stored, given, lg) == 0;
}

// The bucket of a member id: exactly 10 characters, the number formed by the
// characters from the 8th on up to the first non-digit, modulo 1000.
ULONG BucketOf(const char* lpszMemberID) {
  if (lpszMemberID == nullptr || std::strlen(lpszMemberID) != kMemberIDLen) return kNone;
  ULONG n = 0;
  for (const char* p = lpszMemberID + 7; *p >= '0' && *p <= '9'; ++p) n = n * 10 + static_cast<ULONG>(*p - '0');
  return n % QZ_LOGIN_BUCKET_COUNT;
}

bool IsSystemType(const char* lpszMemberType) { return lpszMemberType != nullptr && lpszMemberType[0] == 'S'; }

void FreeTable() {
  for (LOGININFO_BUCKET& b : g_bucket) {
    delete[] b.pLoginInfo;
    b.pLoginInfo = nullptr;
    b.ulAllocCount = 0;
    b.ulIndex = 0;
  }
}

// A new slot at the end of the bucket, grown by 20 slots when full; null
// (logged) when memory runs out, the bucket unchanged.
LOGININFO* NewSlot(LOGININFO_BUCKET& b) {
  if (b.ulIndex >= b.ulAllocCount) {
    ULONG n = b.ulAllocCount + QZ_LOGIN_BUCKET_GROWTH;
    LOGININFO* grown = new (std::nothrow) LOGININFO[n]();
    if (grown == nullptr) {
      xERR(__FILE__, __LINE__, "OutOfMemory error while allocating LOGININFO block.\n");
      return nullptr;
    }
    if (b.pLoginInfo != nullptr) std::memcpy(grown, b.pLoginInfo, sizeof(LOGININFO) * b.ulIndex);
    delete[] b.pLoginInfo;
    b.pLoginInfo = grown;
    b.ulAllocCount = n;
  }
  return &b.pLoginInfo[b.ulIndex];
}

// Fills the next slot of the member's bucket with a new session (count 1,
// never synchronised). 0 or 2000.
std::uint32_t AppendSlot(ULONG ulBucket, const char* lpszSessionKey, const char* lpszMemberID,
                         const char* lpszClientIP, const char* lpszDevice, time_t tTime, ULONG* pulRefCount) {
  LOGININFO_BUCKET& b = g_bucket[ulBucket];
  LOGININFO* s = NewSlot(b);
  if (s == nullptr) return QZ_INSUFFICIENT_MEMORY;
  std::memset(s, 0, sizeof *s);
  s->bDeleted = 0;
  Copy(s->szSessionKey, lpszSessionKey);
  Copy(s->szMemberID, lpszMemberID);
  Copy(s->szClientIP, lpszClientIP);
  Copy(s->szDevice, lpszDevice);
  s->tLastAccessed = tTime;
  s->ulReferenceCount = 1;
  s->tLastSyncTime = 0;
  ++b.ulIndex;
  if (pulRefCount) *pulRefCount = 1;
  return 0;
}

// Takes a slot over for a new session or revives a deleted one.
void TakeOver(LOGININFO* s, const char* lpszSessionKey, const char* lpszClientIP, const char* lpszDevice,
              time_t tTime, ULONG* pulRefCount) {
  s->bDeleted = 0;
  Copy(s->szSessionKey, lpszSessionKey);
  Copy(s->szClientIP, lpszClientIP);
  Copy(s->szDevice, lpszDevice);
  s->tLastAccessed = tTime;
  s->ulReferenceCount = 1;
  if (pulRefCount) *pulRefCount = 1;
}

// One more login sharing the slot's session: its key goes to the caller.
void Share(LOGININFO* s, char* lpszSessionKey, time_t tTime, ULONG ulGrowth, ULONG* pulRefCount) {
  std::snprintf(lpszSessionKey, kMaxKeyLen + 1, "%s", s->szSessionKey);
  s->tLastAccessed = tTime;
  s->ulReferenceCount += ulGrowth;
  if (pulRefCount) *pulRefCount = s->ulReferenceCount;
}

void SetConfIP(char* lpszConfIP, const char* lpszIP) {
  if (lpszConfIP) std::snprintf(lpszConfIP, 256, "%s", lpszIP ? lpszIP : "");
}

LOGININFO* SlotAt(ULONG ulBucket, ULONG ulIndex) {
  if (ulBucket == kNone || ulIndex == kNone) return nullptr;
  return &g_bucket[ulBucket].pLoginInfo[ulIndex];
}

// Opens the session of a row operation's scope (the caller's connection,
// or one of its own); a failure is logged.
std::uint32_t OpenLogged(CDSessionScope* db) {
  std::uint32_t rc = db->Open();
  if (rc != 0) xERR(__FILE__, __LINE__, "CDConnection::OpenSession() = %d\n", rc);
  return rc;
}

std::string TrimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}


// Loads the system users once, on the caller's connection when it gives
// one; 0 or the database code (retried next time).
std::uint32_t LoadSystemUsers(CDConnection* pConn) {
  CDSessionScope cn(pConn);
  std::uint32_t rc = OpenLogged(&cn);
  if (rc != 0) return rc;
  std::unique_ptr<CDRecordSet> rs;
  rc = RunCatalogueQuery(cn.get(), QUERY_GET_SYSTEM_USERS, {}, &rs);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDConnection::Execute() = %d\n", rc);
    return rc;
  }
  std::set<std::string> users;
  if (FirstRow(rs.get())) {
    for (; !rs->GetEOF(); rs->MoveNext()) users.insert(TrimRight(qzquery::FieldText(rs.get(), "memberid")));
  }
  g_systemUsers.swap(users);
  g_bSystemUsersLoaded = true;
  return 0;
}

// Builds the table from the rows of the start-up load (or none), replacing
// any table there was. Every session starts with the load time as its last
// access.
std::uint32_t BuildTable(CDRecordSet* rs) {
  // The list builders that check a session (custom attributes) check it
  // here from now on.
  CMFQuery::SetSessionCheck(&CheckLoginInfo);
  std::lock_guard<std::mutex> lock(g_csLoginInfo);
  FreeTable();
  ++g_ulGeneration;
  g_bInitCS = true;
  if (!FirstRow(rs)) return 0;
  time_t now = time(nullptr);
  for (; !rs->GetEOF(); rs->MoveNext()) {
    std::string member = TrimRight(qzquery::FieldText(rs, "memberid"));
    std::string key = qzquery::FieldText(rs, "sessionkey");
    std::string ip = qzquery::FieldText(rs, "ipaddr");
    std::string device = qzquery::FieldText(rs, "device");
    ULONG ref = 0;
    if (!qzquery::FieldULong(rs, "logincnt", &ref)) ref = 0;
    char sessionKey[51];
    Copy(sessionKey, key.c_str());
    char confIP[256];
    std::uint32_t rc =
        svAppendLoginInfo(sessionKey, member.c_str(), ip.c_str(), device.c_str(), confIP, now, 1, &ref, nullptr);
    if (rc != 0) return rc;
  }
  return 0;
}

// Waits, with the table lock held once by this thread, until no logout is
// at the row of the slot any more (or the table is gone). False when that
// takes longer than kLogoutWait, or when this thread holds the lock more
// than once and so cannot release it for the wait.
bool WaitForLogouts(ULONG ulBucket, ULONG ulIndex) {
  if (tl_nHeld != 1) return false;
  const ULONG generation = g_ulGeneration;
  auto done = [&] {
    if (!g_bInitCS || g_ulGeneration != generation) return true;
    const LOGININFO_BUCKET& b = g_bucket[ulBucket];
    return ulIndex >= b.ulIndex || b.pLoginInfo[ulIndex].ulEnding == 0;
  };
  // The lock this thread entered is lent to the wait and held again after.
  std::unique_lock<std::mutex> lock(g_csLoginInfo, std::adopt_lock);
  bool ok = g_logoutDone.wait_for(lock, kLogoutWait, done);
  lock.release();
  return ok;
}

}  // namespace

LOGININFO_BUCKET g_bucket[QZ_LOGIN_BUCKET_COUNT];

std::uint32_t InitLoginMemory() {
  std::uint32_t rc = 0;
  std::unique_ptr<CDRecordSet> rs;
  {
    CDSessionScope cn;
    rc = cn.Open();
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "cn.OpenSession : %d\n", rc);
    } else {
      rc = RunCatalogueQuery(cn.get(), QUERY_GET_LOGINUSERS, {}, &rs);
      if (rc != 0) xERR(__FILE__, __LINE__, "cn.Execute(QUERY_GET_LOGINUSERS,...) = %d\n", rc);
    }
  }
  std::uint32_t built = BuildTable(rc == 0 ? rs.get() : nullptr);
  if (built != 0) xERR(__FILE__, __LINE__, "svAppendLoginInfo() = %d\n", built);
  return rc != 0 ? rc : built;
}

std::uint32_t InitEmptyLoginMemory() { return BuildTable(nullptr); }

std::uint32_t DestroyLoginMemory() {
  {
    std::lock_guard<std::mutex> lock(g_csLoginInfo);
    FreeTable();
    ++g_ulGeneration;
    g_bInitCS = false;
  }
  g_logoutDone.notify_all();
  return 0;
}

void EnterCS() {
  if (tl_nHeld > 0) {
    ++tl_nHeld;
    return;
  }
  if (!g_bInitCS) return;
  g_csLoginInfo.lock();
  tl_nHeld = 1;
}

void LeaveCS() {
  if (tl_nHeld == 0) return;
  if (--tl_nHeld == 0) g_csLoginInfo.unlock();
}

namespace {

// The bucket of the member and the index in it of the first slot of the
// member that matches (kNone for none).
template <class Match>
std::uint32_t FindSlot(const char* lpszMemberID, ULONG* pulBucket, ULONG* pulIndex, Match matches) {
  *pulIndex = kNone;
  *pulBucket = g_bInitCS ? BucketOf(lpszMemberID) : kNone;
  if (*pulBucket == kNone) return 0;
  const LOGININFO_BUCKET& b = g_bucket[*pulBucket];
  for (ULONG i = 0; i < b.ulIndex; ++i) {
    const LOGININFO& s = b.pLoginInfo[i];
    if (std::strcmp(s.szMemberID, lpszMemberID) == 0 && matches(s)) {
      *pulIndex = i;
      break;
    }
  }
  return 0;
}

}  // namespace

std::uint32_t GetSlotOfLoginInfoByDevice(const char* lpszMemberID, const char* lpszDevice, ULONG* pulBucket,
                                         ULONG* pulIndex) {
  return FindSlot(lpszMemberID, pulBucket, pulIndex,
                  [&](const LOGININFO& s) { return SameField(s.szDevice, lpszDevice); });
}

std::uint32_t GetSlotOfLoginInfoBySessionKey(const char* lpszMemberID, const char* lpszSessionKey,
                                             ULONG* pulBucket, ULONG* pulIndex) {
  return FindSlot(lpszMemberID, pulBucket, pulIndex,
                  [&](const LOGININFO& s) { return KeyMatches(s.szSessionKey, lpszSessionKey); });
}

namespace {

// The slot of the member's session key (nullptr: none), under the table
// lock; a live one (not deleted) is marked as used now.
LOGININFO* TouchSlotOfKey(const char* lpszMemberID, const char* lpszSessionKey, ULONG* pulBucket, ULONG* pulIndex) {
  GetSlotOfLoginInfoBySessionKey(lpszMemberID, lpszSessionKey, pulBucket, pulIndex);
  LOGININFO* s = SlotAt(*pulBucket, *pulIndex);
  if (s != nullptr && !s->bDeleted) SetLastAccessTime(&s->tLastAccessed);
  return s;
}

}  // namespace

std::uint32_t CheckLoginInfo(char* lpszSessionKey, const char* lpszMemberID, const char* /*lpszClientIP*/) {
  if (!g_bInitCS) return 0;
  // No slot nor row can hold a member id of another length or a key longer
  // than a key field: such a check fails without asking the database.
  std::size_t keyLen = lpszSessionKey ? std::strcspn(lpszSessionKey, ",") : 0;
  if (BucketOf(lpszMemberID) == kNone || keyLen == 0 || keyLen > kMaxKeyLen) return QZ_NO_SUCH_SESSION;
  for (int round = 0; round < kCheckRounds; ++round) {
    // What the table holds for the key before the row is read.
    bool bSlotSeen = false;
    ULONG ulEndsSeen = 0;
    {
      TableLock lock;
      if (!g_bInitCS) return 0;
      ULONG bucket = 0, index = 0;
      LOGININFO* s = TouchSlotOfKey(lpszMemberID, lpszSessionKey, &bucket, &index);
      if (s != nullptr && !s->bDeleted) return 0;
      if (s != nullptr && s->ulEnding != 0) {
        // A logout ended the session and is at its row: the row tells once
        // that logout is done with it.
        if (!WaitForLogouts(bucket, index)) return QZ_NO_SUCH_SESSION;
        continue;
      }
      bSlotSeen = s != nullptr;
      if (bSlotSeen) ulEndsSeen = s->ulEndCount;
    }

    char clientIP[256] = "";
    char device[11] = "";
    std::uint32_t rc = 0;
    {
      // A key the table does not know may be anybody's guess: its look-up
      // in the database waits for a login turn like a login does.
      CQZLoginTurn turn;
      rc = turn.Result();
      if (rc == 0) rc = GetSessionFromDBBySessionKey(nullptr, lpszMemberID, lpszSessionKey, clientIP, device);
    }
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "GetSessionFromDB() = %d\n", rc);
      return rc;
    }
    if (clientIP[0] == '\0') {
      xERR(__FILE__, __LINE__,
           "%s, the session key for [%s] does not exist on memory cache. GetSessionFromDB(%s, %s) succeeded, but the "
           "session key for the user dess not exist on DB, error = %d\n",
           "CheckLoginInfo()", lpszMemberID, lpszMemberID, clientIP, QZ_NO_SUCH_SESSION);
      return QZ_NO_SUCH_SESSION;
    }

    TableLock lock;
    if (!g_bInitCS) return 0;
    // Another check of the same key may have taken it back meanwhile: that
    // slot serves, so that the session's login count does not grow.
    ULONG bucket = 0, index = 0;
    LOGININFO* s = TouchSlotOfKey(lpszMemberID, lpszSessionKey, &bucket, &index);
    if (s != nullptr && !s->bDeleted) return 0;
    // A logout ended the session while the row was read: what was read may
    // be a row that logout has counted down or deleted since. Read again.
    if (s != nullptr && (s->ulEnding != 0 || !bSlotSeen || s->ulEndCount != ulEndsSeen)) continue;
    char confIP[256];
    ULONG ref = 0;
    rc = svAppendLoginInfo(lpszSessionKey, lpszMemberID, clientIP, device, confIP, time(nullptr), 0, &ref, nullptr);
    if (rc != 0) xERR(__FILE__, __LINE__, "AppendLoginInfo() = %d\n", rc);
    return rc;
  }
  xERR(__FILE__, __LINE__, "%s, logouts of [%s] kept crossing the check = %d\n", "CheckLoginInfo()", lpszMemberID,
       QZ_NO_SUCH_SESSION);
  return QZ_NO_SUCH_SESSION;
}

std::uint32_t svAppendLoginInfo(char* lpszSessionKey, const char* lpszMemberID, const char* lpszClientIP,
                                const char* lpszDevice, char* lpszConfIP, time_t tTime, ULONG ulForceOption,
                                ULONG* pulRefCount, const char* lpszMemberType) {
  SetConfIP(lpszConfIP, "");
  ULONG bucket = 0, index = 0;
  GetSlotOfLoginInfoByDevice(lpszMemberID, lpszDevice, &bucket, &index);
  if (bucket == kNone) return 0;  // never stored
  LOGININFO* s = SlotAt(bucket, index);
  if (s == nullptr) return AppendSlot(bucket, lpszSessionKey, lpszMemberID, lpszClientIP, lpszDevice, tTime, pulRefCount);

  if (!s->bDeleted) {
    bool sameIP = SameField(s->szClientIP, lpszClientIP);
    if (sameIP || ulForceOption != 1 || IsSystemType(lpszMemberType)) {
      if (IsSystemType(lpszMemberType)) {
        SetConfIP(lpszConfIP, s->szClientIP);
        Share(s, lpszSessionKey, tTime, 1, pulRefCount);
        return 0;
      }
      if (!sameIP && CheckIPAddressWhenLogin()) {
        xERR(__FILE__, __LINE__, "%d = %s\n", QZ_ALREADY_LOGIN_OTHER_PLACE, QZErrorName(QZ_ALREADY_LOGIN_OTHER_PLACE));
        return QZ_ALREADY_LOGIN_OTHER_PLACE;
      }
      SetConfIP(lpszConfIP, s->szClientIP);
      ULONG in = pulRefCount ? *pulRefCount : 0;
      Share(s, lpszSessionKey, tTime, in > 1 ? in : 1, pulRefCount);
      return 0;
    }
    // Another address, forced, not a system user.
    if (std::strcmp(s->szDevice, "MOBILE") == 0) {
      Share(s, lpszSessionKey, tTime, 1, pulRefCount);
      return 0;
    }
    SetConfIP(lpszConfIP, s->szClientIP);
  }
  TakeOver(s, lpszSessionKey, lpszClientIP, lpszDevice, tTime, pulRefCount);
  return 0;
}

std::uint32_t svAppendLoginInfoEx(CDConnection* pConn, char* lpszSessionKey, const char* lpszMemberID,
                                  const char* lpszClientIP, const char* lpszDevice, char* lpszConfIP,
                                  ULONG ulForceOption, ULONG* pulRefCount, char* lpszMemberType) {
  bool system = IsSystemType(lpszMemberType);
  if (!system) {
    UWORD isSystem = 0;
    // The login holds a session (pConn): with it the load cannot wait for
    // a session that the logins queued behind this lock hold.
    if (std::uint32_t rc = CheckWhetherSystemUser(lpszMemberID, &isSystem, pConn); rc != 0) {
      xERR(__FILE__, __LINE__, "CheckWhetherSystemUser() = %d\n", rc);
      return rc;
    }
    if (isSystem) {
      system = true;
      if (lpszMemberType) std::snprintf(lpszMemberType, 2, "%s", "S");
    }
  }
  SetConfIP(lpszConfIP, "");

  bool rowChecked = false;  // the member's row holds no session for the device
  TableLock lock;
  for (;;) {
    if (!g_bInitCS) {
      if (pulRefCount) *pulRefCount = 1;
      return 0;
    }
    ULONG bucket = 0, index = 0;
    GetSlotOfLoginInfoByDevice(lpszMemberID, lpszDevice, &bucket, &index);
    if (bucket == kNone) return 0;  // never stored
    LOGININFO* s = SlotAt(bucket, index);
    time_t now = time(nullptr);
    if (s == nullptr) {
      return AppendSlot(bucket, lpszSessionKey, lpszMemberID, lpszClientIP, lpszDevice, now, pulRefCount);
    }
    if (s->bDeleted) {
      SetConfIP(lpszConfIP, "");
      TakeOver(s, lpszSessionKey, lpszClientIP, lpszDevice, now, pulRefCount);
      return 0;
    }
    bool sameIP = SameField(s->szClientIP, lpszClientIP);
    if (!sameIP && ulForceOption == 1 && !system) {
      if (std::strcmp(s->szDevice, "MOBILE") == 0) {
        Share(s, lpszSessionKey, now, 1, pulRefCount);
        return 0;
      }
      SetConfIP(lpszConfIP, s->szClientIP);
      TakeOver(s, lpszSessionKey, lpszClientIP, lpszDevice, now, pulRefCount);
      return 0;
    }
    SetConfIP(lpszConfIP, s->szClientIP);
    if (system) {
      Share(s, lpszSessionKey, now, 1, pulRefCount);
      return 0;
    }
    if (sameIP) {
      ULONG in = pulRefCount ? *pulRefCount : 0;
      Share(s, lpszSessionKey, now, in > 1 ? in : 1, pulRefCount);
      return 0;
    }
    if (rowChecked) {
      TakeOver(s, lpszSessionKey, lpszClientIP, lpszDevice, now, pulRefCount);
      return 0;
    }

    // Another address, not forced: the member's row decides, read with the
    // table unlocked; the slot is then looked at anew.
    char rowIP[256] = "";
    char rowKey[51] = "";
    LeaveCS();
    std::uint32_t rc = GetSessionFromDBByDevice(pConn, lpszMemberID, lpszDevice, rowIP, rowKey);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "GetSessionFromDB(%s) = %d\n", lpszMemberID, rc);
      return rc;
    }
    if (rowKey[0] != '\0') {
      if (CheckIPAddressWhenLogin() && std::strcmp(rowIP, lpszClientIP ? lpszClientIP : "") != 0) {
        xERR(__FILE__, __LINE__, "[%d] This user [%s] has already logged in from other place [%s]\n",
             QZ_ALREADY_LOGIN_OTHER_PLACE, lpszMemberID, rowIP);
        return QZ_ALREADY_LOGIN_OTHER_PLACE;
      }
      std::snprintf(lpszSessionKey, kMaxKeyLen + 1, "%s", rowKey);
      return 0;
    }
    rowChecked = true;
    EnterCS();
  }
}

std::uint32_t AppendLoginInfoEx(CDConnection* pConn, char* lpszSessionKey, const char* lpszMemberID,
                                const char* lpszClientIP, const char* lpszDevice, char* lpszConfIP,
                                ULONG ulForceOption, ULONG* pulRefCount, char* lpszMemberType) {
  return svAppendLoginInfoEx(pConn, lpszSessionKey, lpszMemberID, lpszClientIP, lpszDevice, lpszConfIP,
                             ulForceOption, pulRefCount, lpszMemberType);
}

std::uint32_t svDeleteLoginInfo(const char* lpszSessionKey, const char* lpszMemberID, const char* lpszClientIP,
                                ULONG* pulRefCount) {
  if (pulRefCount) *pulRefCount = 0;
  if (!g_bInitCS) return 0;
  ULONG bucket = 0, index = 0;
  GetSlotOfLoginInfoBySessionKey(lpszMemberID, lpszSessionKey, &bucket, &index);
  LOGININFO* s = SlotAt(bucket, index);
  if (s == nullptr) {
    xERR(__FILE__, __LINE__, "This user[%s] tried wrong corvane session key[%s] from this location [%s]\n",
         lpszMemberID ? lpszMemberID : "", QZMaskSecret(lpszSessionKey).c_str(), lpszClientIP ? lpszClientIP : "");
    return QZ_NO_SUCH_SESSION;
  }
  if (s->bDeleted) return QZ_ERROR_NO_SESSION_INFO;
  if (s->ulReferenceCount > 0) --s->ulReferenceCount;
  if (s->ulReferenceCount == 0) s->bDeleted = 1;
  if (pulRefCount) *pulRefCount = s->ulReferenceCount;
  return 0;
}

std::uint32_t DeleteLoginInfo(const char* lpszSessionKey, const char* lpszMemberID, const char* lpszClientIP,
                              ULONG* pulRefCount) {
  TableLock lock;
  return svDeleteLoginInfo(lpszSessionKey, lpszMemberID, lpszClientIP, pulRefCount);
}

std::uint32_t CSessionLogout::Delete(const char* lpszSessionKey, const char* lpszMemberID, const char* lpszClientIP,
                                     ULONG* pulRefCount) {
  TableLock lock;
  ULONG ref = 0;
  std::uint32_t rc = svDeleteLoginInfo(lpszSessionKey, lpszMemberID, lpszClientIP, &ref);
  if (pulRefCount) *pulRefCount = ref;
  if (rc != 0 || ref != 0 || !g_bInitCS || m_ulBucket != kNone) return rc;
  // This logout ended the session: checks keep off the row until it is done.
  ULONG bucket = 0, index = 0;
  GetSlotOfLoginInfoBySessionKey(lpszMemberID, lpszSessionKey, &bucket, &index);
  LOGININFO* s = SlotAt(bucket, index);
  if (s == nullptr) return rc;
  ++s->ulEnding;
  ++s->ulEndCount;
  m_ulBucket = bucket;
  m_ulIndex = index;
  m_ulGeneration = g_ulGeneration;
  return rc;
}

CSessionLogout::~CSessionLogout() {
  if (m_ulBucket == kNone) return;
  {
    TableLock lock;
    if (g_bInitCS && g_ulGeneration == m_ulGeneration && m_ulIndex < g_bucket[m_ulBucket].ulIndex) {
      LOGININFO& s = g_bucket[m_ulBucket].pLoginInfo[m_ulIndex];
      if (s.ulEnding > 0) --s.ulEnding;
    }
  }
  g_logoutDone.notify_all();
}

std::uint32_t DeleteAllSessions(const char* lpszMemberID, const char* lpszDevice, const char* lpszRequestServerIP) {
  TableLock lock;
  ULONG bucket = 0, index = 0;
  GetSlotOfLoginInfoByDevice(lpszMemberID, lpszDevice, &bucket, &index);
  LOGININFO* s = SlotAt(bucket, index);
  if (s != nullptr && !s->bDeleted) {
    s->bDeleted = 1;
    if (GetDebugFlag(kLogoutDebugFlag)) {
      xDBG(1, __FILE__, __LINE__,
           "LOGINLOGOUT: User session {memberid='%s', device='%s'} has been removed {hashkey=%lu, idx=%lu} by a "
           "remote Corvane server's request {serverip='%s'}\n",
           lpszMemberID, lpszDevice ? lpszDevice : "", static_cast<unsigned long>(bucket),
           static_cast<unsigned long>(index), lpszRequestServerIP ? lpszRequestServerIP : "");
    }
  }
  return 0;
}

std::uint32_t GetLoginIDIP(ULONG ulCount, LOGINIDIP* pEntries) {
  TableLock lock;
  for (ULONG e = 0; e < ulCount; ++e) {
    LOGINIDIP& entry = pEntries[e];
    entry.szIP[0] = '\0';
    char member[sizeof entry.szMemberID];
    std::snprintf(member, sizeof member, "%.*s", static_cast<int>(sizeof member - 1), entry.szMemberID);
    ULONG bucket = 0, index = 0;
    GetSlotOfLoginInfoByDevice(member, "DESKTOP", &bucket, &index);
    if (SlotAt(bucket, index) == nullptr) continue;
    const LOGININFO_BUCKET& b = g_bucket[bucket];
    for (ULONG i = 0; i < b.ulIndex; ++i) {
      const LOGININFO& s = b.pLoginInfo[i];
      if (!s.bDeleted && std::strcmp(s.szMemberID, member) == 0) {
        Copy(entry.szIP, s.szClientIP);
        break;
      }
    }
  }
  return 0;
}

std::uint32_t CheckWhetherSystemUser(const char* lpszMemberID, UWORD* puwIsSystemUser, CDConnection* pConn) {
  *puwIsSystemUser = 0;
  std::lock_guard<std::mutex> lock(g_csSystemUsers);
  if (!g_bSystemUsersLoaded) {
    if (std::uint32_t rc = LoadSystemUsers(pConn); rc != 0) return rc;
  }
  if (lpszMemberID != nullptr && g_systemUsers.count(TrimRight(lpszMemberID)) > 0) *puwIsSystemUser = 1;
  return 0;
}

std::uint32_t GetSessionFromDBByDevice(CDConnection* pConn, const char* lpszMemberID, const char* lpszDevice,
                                       char* lpszClientIP, char* lpszSessionKey) {
  CDSessionScope conn(pConn);
  if (std::uint32_t rc = OpenLogged(&conn); rc != 0) return rc;
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc = RunCatalogueQuery(conn.get(), QUERY_CHECK_LOGININFO, {lpszMemberID, lpszDevice}, &rs);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDConnection::Execute() = %d\n", rc);
    return rc;
  }
  if (FirstRow(rs.get())) {
    std::snprintf(lpszClientIP, 256, "%s", qzquery::FieldText(rs.get(), "ipaddr").c_str());
    std::snprintf(lpszSessionKey, kMaxKeyLen + 1, "%s", qzquery::FieldText(rs.get(), "sessionkey").c_str());
  }
  return 0;
}

std::uint32_t GetSessionFromDBBySessionKey(CDConnection* pConn, const char* lpszMemberID,
                                           const char* lpszSessionKey, char* lpszClientIP, char* lpszDevice) {
  if (lpszSessionKey == nullptr) return 0;
  // The key up to its first comma; one longer than a key field names no row.
  std::string key(lpszSessionKey, std::strcspn(lpszSessionKey, ","));
  if (key.size() > kMaxKeyLen) return 0;

  std::string params;
  if (std::uint32_t rc = JoinSQLParam({lpszMemberID ? lpszMemberID : "", key.c_str()}, &params); rc != 0) {
    xERR(__FILE__, __LINE__, "GenerateSQL() = %d\n", rc);
    return rc;
  }
  CDSessionScope conn(pConn);
  if (std::uint32_t rc = OpenLogged(&conn); rc != 0) return rc;

  char* param = static_cast<char*>(VyMalloc(static_cast<ULONG>(params.size() + 1)));
  if (param == nullptr) {
    xERR(__FILE__, __LINE__, "Insufficient memory = %d\n", QZ_INSUFFICIENT_MEMORY);
    return QZ_INSUFFICIENT_MEMORY;
  }
  std::memcpy(param, params.c_str(), params.size() + 1);
  ULONG paramLen = static_cast<ULONG>(params.size());
  char* stmt = nullptr;
  ULONG stmtLen = 0;
  struct Freer {
    char** a;
    char** b;
    ~Freer() {
      VyFree(*a);
      VyFree(*b);
    }
  } freer{&param, &stmt};
  std::uint32_t rc =
      GenerateSQL(conn.get(), lpszMemberID, 0, QUERY_GET_USRSESSION_BY_KEY.ulID, &param, &paramLen, &stmt, &stmtLen);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "GenerateSQL() = %d\n", rc);
    return rc;
  }
  ULONG n = 0;
  CDRecordSet* raw = nullptr;
  std::string bound(param ? param : "", paramLen);
  rc = conn.get()->Execute(stmt, bound.empty() ? nullptr : bound.c_str(), &n, &raw);
  std::unique_ptr<CDRecordSet> rs(raw);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDConnection::Execute() = %d\n", rc);
    return rc;
  }
  if (FirstRow(rs.get())) {
    std::snprintf(lpszClientIP, 256, "%s", qzquery::FieldText(rs.get(), "ipaddr").c_str());
    std::snprintf(lpszDevice, 11, "%s", qzquery::FieldText(rs.get(), "device").c_str());
  }
  return 0;
}

std::uint32_t GetUsrSessionFromDB(const char* lpszMemberID, const char* lpszDevice, char* lpszSessionKey,
                                  char* lpszClientIP, char* lpszLoginDTime, ULONG* pulLoginCount) {
  CDSessionScope conn;
  std::uint32_t rc = OpenLogged(&conn);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "%s, Error %d\n", "GetUsrSessionFromDB()", rc);
    return rc;
  }
  std::unique_ptr<CDRecordSet> rs;
  rc = RunCatalogueQuery(conn.get(), QUERY_CHECK_LOGININFO, {lpszMemberID, lpszDevice}, &rs);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "%s, Error %d\n", "GetUsrSessionFromDB()", rc);
    return rc;
  }
  if (!rs) {
    xERR(__FILE__, __LINE__, "%s, QUERY_CHECK_LOGININFO returned null record set.\n", "GetUsrSessionFromDB()");
    return QZ_NO_SUCH_ENTRY;
  }
  if (!FirstRow(rs.get())) return QZ_NO_SUCH_ENTRY;
  std::snprintf(lpszSessionKey, kMaxKeyLen + 1, "%s", qzquery::FieldText(rs.get(), "sessionkey").c_str());
  std::snprintf(lpszClientIP, 256, "%s", qzquery::FieldText(rs.get(), "ipaddr").c_str());
  std::snprintf(lpszLoginDTime, 20, "%s", qzquery::FieldText(rs.get(), "logindtime").c_str());
  ULONG count = 0;
  if (!qzquery::FieldULong(rs.get(), "logincnt", &count)) count = 0;
  if (pulLoginCount) *pulLoginCount = count;
  return 0;
}

std::uint32_t SaveUsrSessionToDB(const char* lpszMemberID, const char* lpszClientIP, const char* lpszDevice,
                                 const char* lpszSessionKey, const char* lpszLoginDTime, ULONG ulLoginCount) {
  {
    CQZQuery query;
    if (query.GetQuery(QUERY_RESET_USRSESSION) == nullptr) {
      xERR(__FILE__, __LINE__, "%s, Cannot find query %d\n", "SaveUsrSessionToDB()",
           static_cast<int>(QUERY_RESET_USRSESSION.ulID));
      return QZ_ERROR_FAILED;
    }
  }
  CDSessionScope conn;
  std::uint32_t rc = OpenLogged(&conn);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "%s, Error %d\n", "SaveUsrSessionToDB()", rc);
    return rc;
  }
  std::string count = std::to_string(static_cast<unsigned long>(ulLoginCount));
  rc = RunCatalogueQuery(conn.get(), QUERY_RESET_USRSESSION,
                         {lpszClientIP, lpszSessionKey, lpszLoginDTime, count.c_str(), lpszMemberID, lpszDevice},
                         nullptr);
  if (rc != 0) xERR(__FILE__, __LINE__, "%s, Error %d\n", "SaveUsrSessionToDB()", rc);
  return rc;
}

bool hasDatabaseNewerValue(const char* lpszDatabaseTextGMT, time_t t) {
  char text[32];
  FormatGMT(t, text, sizeof text);
  return std::strcmp(lpszDatabaseTextGMT ? lpszDatabaseTextGMT : "", text) > 0;
}

bool hasInMemoryCacheNewerValue(const char* lpszDatabaseTextGMT, time_t t) {
  char text[32];
  FormatGMT(t, text, sizeof text);
  return std::strcmp(lpszDatabaseTextGMT ? lpszDatabaseTextGMT : "", text) < 0;
}

void DumpLoginMemory(int bDebug, ULONG ulValidFor) {
  if (!bDebug) return;
  xDBG(1, __FILE__, __LINE__, "DumpLoginMemory starts.\n");
  {
    TableLock lock;
    if (g_bInitCS) {
      time_t now = time(nullptr);
      for (const LOGININFO_BUCKET& b : g_bucket) {
        for (ULONG i = 0; i < b.ulIndex; ++i) {
          const LOGININFO& s = b.pLoginInfo[i];
          char validUntil[32], lastSync[32], lastAccess[32];
          time_t until = s.tLastAccessed + static_cast<time_t>(ulValidFor);
          GetDate(until, validUntil);
          if (s.tLastSyncTime == 0) {
            std::snprintf(lastSync, sizeof lastSync, "%s", "NA");
          } else {
            GetDate(s.tLastSyncTime, lastSync);
          }
          GetDate(s.tLastAccessed, lastAccess);
          xDBG(1, __FILE__, __LINE__,
               "[%s]: %s, valid-until=%s (%d secs), last-sync=%s (%d secs), clientip=%s, key=%s, device=%s, "
               "lastaccess=%s, cnt=%d",
               s.szMemberID, s.bDeleted ? "Inactive" : "Active", validUntil, static_cast<int>(until - now), lastSync,
               s.tLastSyncTime == 0 ? 0 : static_cast<int>(now - s.tLastSyncTime), s.szClientIP,
               QZMaskSecret(s.szSessionKey).c_str(), s.szDevice, lastAccess, static_cast<int>(s.ulReferenceCount));
        }
      }
    }
  }
  xDBG(1, __FILE__, __LINE__, "DumpLoginMemory ends.\n");
}

void LoginInfoToString(const LOGININFO* pSlot, char* lpszOut) {
  char gmt[32], local[32];
  FormatGMT(pSlot->tLastAccessed, gmt, sizeof gmt);
  GetDate(pSlot->tLastAccessed, local);
  std::snprintf(lpszOut, 1024,
                "{memberid='%s', clientip='%s', last-access-gmt=%s last-access-local-time=%s', sessionkey='%s', "
                "device='%s', cnt=%lu}",
                pSlot->szMemberID, pSlot->szClientIP, gmt, local, QZMaskSecret(pSlot->szSessionKey).c_str(),
                pSlot->szDevice, static_cast<unsigned long>(pSlot->ulReferenceCount));
}

void GetDate(time_t t, char* lpszOut) {
  struct tm tm {};
  localtime_r(&t, &tm);
  char text[80];
  std::snprintf(text, sizeof text, "%d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::snprintf(lpszOut, 32, "%.31s", text);
}

void FormatGMT(time_t t, char* out, std::size_t size) {
  struct tm tm {};
  gmtime_r(&t, &tm);
  char text[80];
  std::snprintf(text, sizeof text, "%d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (size > 0) std::snprintf(out, size, "%.*s", static_cast<int>(size - 1), text);
}

void SetLastAccessTime(time_t* pt) { *pt = time(nullptr); }
