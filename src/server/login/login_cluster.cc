/*
 * Keeps the login session table of one server in step with its database rows and with the other
 * servers. The sweep, DeleteGhost, pulls the live sessions of the peers as comma-separated text,
 * merges them, checks idle slots against their usrsession rows and ends those nobody used;
 * WFLNGetLoginInfo is the answering end of that pull. A second path tells the cluster's servers of
 * a login here, and its receiving end deletes the old row before it ends the sessions. Both paths
 * work on g_bucket under TableLock and let go of the lock before database work of their own, so
 * whatever was read earlier has to be checked again or treated as a copy. A separate endless loop
 * runs the request list cleanup procedure at a configured interval.
 */
#include "server/login/login_cluster.h"
#include "server/login/login_rows.h"
#include "server/login/loginshm.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "common/net/netmng.h"
#include "common/runtime/password_hash.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "common/runtime/qzutcdatetime.h"
#include "common/runtime/workflow_noty.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_command.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/query/query_util.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_info.h"
#include "server/support/settings.h"
#include "server/support/user_noty.h"

namespace {

using namespace qzlogin_rows;

constexpr const char* kDebugSweep = "_DEBUG_QZSDBUT";
constexpr const char* kDebugLogin = "_DEBUG_QZLOGIN";
constexpr const char* kDebugLogout = "_DEBUG_LOGIN_LOGOUT";
// Command GetLoginInfoFromServer sends to a peer; the reply it expects is laid out by
// WFLNGetLoginInfo, so the two have to change together.
constexpr ULONG kGetLoginInfo = 10153;
// Command that carries member id, device, login count and last login address, in that order, to a
// server of the cluster.
constexpr ULONG kUpdateSessionOnRemote = 10155;
// Port of a RemoteCorvaneServersInCluster entry written without a colon. The [CORVANESERVER]
// entries have no such default: there a missing colon drops the entry.
constexpr ULONG kDefaultPeerPort = 7201;
// Longest session list text per slot of the table.
constexpr std::size_t kTextPerSlot = 345;
constexpr UWORD kForceLogoutPersonType = 1170;
constexpr UWORD kForceLogoutNotyType = 1090;
// Later than any usrsession time text.
constexpr const char* kAnyTime = "9999/12/31 23:59:59";

// Takes the destination as an array reference so that its size is deduced; a plain pointer does
// not compile. Text that is too long is cut and still terminated, and a null source gives an empty
// string.
template <std::size_t N>
void Copy(char (&dst)[N], const char* src) {
  std::snprintf(dst, N, "%s", src != nullptr ? src : "");
}

// For %s arguments of the log calls, where a null pointer would be undefined behaviour.
const char* Null(const char* s) { return s != nullptr ? s : "NULL"; }

// Returns a string of its own, so the value outlives the stack buffer it was read into.
std::string SystemIni(const char* section, const char* key, const char* def) {
  char buf[QZ_SETTING_BUFFER_SIZE];
  jzGetPrivateProfileString(section, key, def, buf, sizeof buf, GetSystemIniPath());
  return buf;
}

// A usrsession time text as seconds; -1 when it names no moment.
time_t ParseGMT(const std::string& text) {
  // All six numbers have to be present: "2024/05/06 07:08:09" converts, while "2024/05/06" matches
  // three and gives -1. The fields are taken as UTC, and their ranges are not checked here.
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (std::sscanf(text.c_str(), "%d/%d/%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6) return -1;
  return qzlogin_rows::UTCTime(y, mo, d, h, mi, s);
}

// Strips trailing blanks only, so that a padded column value can be compared and written back
// without its padding.
std::string Trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}



// What the sweep saw of an idle slot when it picked it.
struct IdleSlot {
  // Bucket and index say where the slot was when it was picked. The lock is released afterwards,
  // so they may be used again only through UntouchedSlot.
  ULONG ulBucket = 0;
  ULONG ulIndex = 0;
  // A full copy, not a pointer: Reconcile reads it without the lock, and UntouchedSlot compares
  // the slot with it.
  LOGININFO seen{};
  // The decision, made outside the lock.
  int iCase = 0;
  // Set only when the row's time is newer than the slot's; Case 3 puts it into the slot.
  time_t tRowTime = 0;
  // Taken before the row is read; Case 4 records it as the time of the last reconciliation.
  time_t tStep = 0;
};

// The slot as the sweep picked it, or null when it changed since.
LOGININFO* UntouchedSlot(const IdleSlot& c) {
  // The caller must hold the table lock, and the returned pointer is good only while it is held.
  const LOGININFO_BUCKET& b = g_bucket[c.ulBucket];
  // The index is checked against the bucket as it is now, before a pointer is formed from it,
  // because the bucket may have changed since the pick.
  if (c.ulIndex >= b.ulIndex || b.pLoginInfo == nullptr) return nullptr;
  LOGININFO* s = &b.pLoginInfo[c.ulIndex];
  // Position alone does not identify a session. A slot picked with last access 1000 and used at
  // 1005 fails the time comparison, and one given to another login fails on member, key or device;
  // either way the sweep leaves it alone.
  if (s->bDeleted || s->ulEnding != 0 || s->tLastAccessed != c.seen.tLastAccessed ||
      std::strcmp(s->szMemberID, c.seen.szMemberID) != 0 || std::strcmp(s->szSessionKey, c.seen.szSessionKey) != 0 ||
      std::strcmp(s->szDevice, c.seen.szDevice) != 0)
    return nullptr;
  return s;
}

void LogCase(int iCase, const LOGININFO& slot, ULONG ulSyncInterval, time_t tRow) {
  // Leaves before the slot is formatted, so a sweep without the debug flag does not pay for the
  // text while the table is locked.
  if (!GetDebugFlag(kDebugSweep)) return;
  char user[1024];
  LoginInfoToString(&slot, user);
  switch (iCase) {
    case 1:
      xDBG(1, __FILE__, __LINE__,
           "GHOST-CLEANUP: Case 1: The in-memory session was recently (<%ds) updated with database and it timed out. "
           "Delete it. user = %s\n",
           static_cast<int>(ulSyncInterval), user);
      break;
    case 2:
      xDBG(1, __FILE__, __LINE__,
           "GHOST-CLEANUP: Case 2: The in-memory session timed out. No row is available in the database. Make it "
           "inactive. user = %s\n",
           user);
      break;
    case 3: {
      char when[32];
      GetDate(tRow, when);
      xDBG(1, __FILE__, __LINE__,
           "GHOST-CLEANUP: Case 3: Loaded a newer value from the DB to update in-memory last-access time. user = %s "
           "==> updated %s\n",
           user, when);
      break;
    }
    case 4:
      xDBG(1, __FILE__, __LINE__,
           "GHOST-CLEANUP: Case 4: The in-memory session timed out. The database had an older value. The in-memory "
           "value has been saved to DB. No delete. user = %s\n",
           user);
      break;
    case 5:
      xDBG(1, __FILE__, __LINE__,
           "GHOST-CLEANUP: Case 5: The in-memory session timed out. The in-memory cache and database have the same "
           "values. Delete it. user = %s\n",
           user);
      break;
    // Case 6, reached when the row's newer time cannot be parsed or when writing the slot's time
    // to the row failed.
    default:
      xDBG(1, __FILE__, __LINE__,
           "GHOST-CLEANUP: Case 6: The in-memory session timed out. An error occurred while checking the database "
           "for any new update. Delete it. user = %s\n",
           user);
      break;
  }
}

// Decides the case of one idle slot from its usrsession row (no table lock
// held); a Case 4 writes the slot's time into the row.
void Reconcile(CDSessionScope& db, bool bOpen, IdleSlot* c) {
  // The outcome goes into c and the slot itself is not touched; DeleteGhost applies it later under
  // the lock. Cases 3 and 4 keep the session, while 2, 5 and 6 end it.
  c->tStep = time(nullptr);
  // Without a database session each idle slot is handled like one without a row, so the sweep
  // still ends it.
  if (!bOpen) {
    c->iCase = 2;
    return;
  }
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc = RunCatalogueQuery(db.get(), qzq::QUERY_CHECK_LOGININFO, {c->seen.szMemberID, c->seen.szDevice},
                                       &rs);
  // A failed query is logged and then shares Case 2 with a missing row.
  if (rc != 0 || !FirstRow(rs.get())) {
    if (rc != 0) xERR(__FILE__, __LINE__, "%s, Error %d\n", "GetUsrSessionFromDB()", rc);
    c->iCase = 2;
    return;
  }
  // Address, key and count are read along with the time because Case 4 writes the whole row back
  // and must hand over these three unchanged.
  const std::string rowTime = Trim(qzquery::FieldText(rs.get(), "logindtime"));
  const std::string rowIP = Trim(qzquery::FieldText(rs.get(), "ipaddr"));
  const std::string rowKey = Trim(qzquery::FieldText(rs.get(), "sessionkey"));
  const std::string rowCount = Trim(qzquery::FieldText(rs.get(), "logincnt"));
  // The row is newer, so the session was used later than this table knows. With the slot at
  // 12:00:00 and the row at 12:10:00, the slot is to take 12:10:00 (Case 3).
  if (hasDatabaseNewerValue(rowTime.c_str(), c->seen.tLastAccessed)) {
    c->tRowTime = ParseGMT(rowTime);
    // A time that does not parse must not reach the slot as -1, so it becomes Case 6 instead of
    // Case 3.
    c->iCase = c->tRowTime == -1 ? 6 : 3;
    return;
  }
  // The slot is newer than the row: its time is saved for the other readers of the row and the
  // session survives this sweep. If it stays unused, a later sweep ends it, as Case 1 within the
  // sync interval or otherwise as Case 5, once the two times agree.
  if (hasInMemoryCacheNewerValue(rowTime.c_str(), c->seen.tLastAccessed)) {
    char text[32];
    FormatGMT(c->seen.tLastAccessed, text, sizeof text);
    rc = RunCatalogueQuery(db.get(), qzq::QUERY_RESET_USRSESSION,
                           {rowIP.c_str(), rowKey.c_str(), text, rowCount.c_str(), c->seen.szMemberID,
                            c->seen.szDevice},
                           nullptr);
    if (rc != 0) xERR(__FILE__, __LINE__, "%s, Error %d\n", "SaveUsrSessionToDB()", rc);
    // If the save fails, the row still holds the older time and the session is ended rather than
    // kept.
    c->iCase = rc == 0 ? 4 : 6;
    return;
  }
  // Neither side is newer, so the row confirms that the session has been idle as long as the slot
  // says.
  c->iCase = 5;
}

// Opens the session of db and begins its transaction; a failure is logged.
std::uint32_t OpenAndBegin(CDSessionScope* db) {
  // A failed open returns before Begin is tried; callers may run statements only when the result
  // is 0.
  std::uint32_t rc = db->Open();
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDConnection::OpenSession() = %d\n", rc);
    return rc;
  }
  rc = db->Begin();
  if (rc != 0) xERR(__FILE__, __LINE__, "CDConnection::BeginTransaction() = %d\n", rc);
  return rc;
}

// The rows of the ended sessions, each unless a server used it after the
// time the sweep saw; one transaction. A failing statement does not stop
// the others.
std::uint32_t DeleteEndedRows(const std::vector<LOGININFO>& ended) {
  CDSessionScope db;
  std::uint32_t rc = OpenAndBegin(&db);
  if (rc != 0) return rc;
  for (const LOGININFO& s : ended) {
    // The slot's own last access time is the limit handed to the delete, together with the key, so
    // a row that belongs to a newer login of the same member is not the one addressed.
    char text[32];
    FormatGMT(s.tLastAccessed, text, sizeof text);
    std::uint32_t r =
        RunCatalogueQuery(db.get(), qzq::QUERY_DELETE_GHOST_USRSESSION, {s.szMemberID, s.szSessionKey, text}, nullptr);
    // Logged but not returned: the result of this function covers opening, beginning and
    // committing, not the single deletes.
    if (r != 0) xERR(__FILE__, __LINE__, "Delete usrsession of [%s] = %d\n", s.szMemberID, r);
  }
  rc = db.Commit();
  if (rc != 0) xERR(__FILE__, __LINE__, "CDConnection::CommitTransaction() = %d\n", rc);
  return rc;
}

// FORCE_LOGOUT by datagram to the desktop of an ended session.
void NotifyEndedDesktop(const LOGININFO& s, const SERVERINFO& me) {
  // Cleared as a whole first, so that fields not set below go out as zeros.
  VYNT_WORKFLOW noty;
  std::memset(&noty, 0, sizeof noty);
  noty.uwPersonType = kForceLogoutPersonType;
  noty.uwNotyType = kForceLogoutNotyType;
  Copy(noty.szCharSet, GetEncodingType());
  Copy(noty.szReceiverID, s.szMemberID);
  // The message text is this server's own address, which is why DeleteGhost has to get its server
  // information before it can notify anyone.
  Copy(noty.szUserNotyMsg, me.szIPAddress);
  unsigned char bytes[VYNT_WORKFLOW_SIZE];
  // The length comes from the packing call and travels with the bytes, so they need not be a
  // terminated text.
  int n = csWorkflowNotyMakeString(VYNT_FLAG_WORKFLOW, &noty, bytes);
  VY_USERIP target;
  std::memset(&target, 0, sizeof target);
  Copy(target.szUserIP, s.szClientIP);
  std::uint32_t rc =
      suSendNotyByUDPWithPort(1, 0, "60", "FORCE_LOGOUT", 1, 1, &target, static_cast<ULONG>(n), bytes);
  // A failure is only logged. The session has already been ended by now, and a datagram brings no
  // confirmation from the desktop in any case.
  if (rc != 0) xERR(__FILE__, __LINE__, "suSendNotyByUDPWithPort(%s) = %d\n", s.szClientIP, rc);
}

// Merges the sessions a peer sent into the table.
void MergePeerSessions(const std::vector<LOGININFO>& received, int index, const QZSweepPeer& peer) {
  const int dbg = GetDebugFlag(kDebugSweep);
  for (const LOGININFO& r : received) {
    // Locked anew for each record, so a long list does not hold up the logins. Pointers into the
    // table therefore do not survive to the next record.
    TableLock lock;
    ULONG bucket = 0, idx = 0;
    // ~0 is the "not found" value: for the bucket it skips the record, for the index it means the
    // key is unknown here.
    GetSlotOfLoginInfoBySessionKey(r.szMemberID, r.szSessionKey, &bucket, &idx);
    if (bucket == ~ULONG{0}) continue;
    LOGININFO* s = idx == ~ULONG{0} ? nullptr : &g_bucket[bucket].pLoginInfo[idx];
    if (s == nullptr) {
      // A key this table does not know, for a member and device whose live
      // slot here was used as late or later: the peer's list is older than
      // that session (taken before a forced login here ended it there, say)
      // and must not displace it.
      ULONG deviceIdx = 0;
      GetSlotOfLoginInfoByDevice(r.szMemberID, r.szDevice, &bucket, &deviceIdx);
      const LOGININFO* live = deviceIdx == ~ULONG{0} ? nullptr : &g_bucket[bucket].pLoginInfo[deviceIdx];
      // Equal times favour the local session. If the live slot was used at 500, a peer record of
      // 500 or 480 is dropped, while one of 520 goes on to be added.
      if (live != nullptr && !live->bDeleted && live->tLastAccessed >= r.tLastAccessed) continue;
    }
    // An unknown key and a slot marked deleted both go through the append, which gets the peer's
    // access time and reference count instead of fresh ones.
    if (s == nullptr || s->bDeleted) {
      // The record is const and the append takes a writable key buffer, hence the copy.
      char key[51];
      Copy(key, r.szSessionKey);
      char confIP[256];
      ULONG ref = r.ulReferenceCount;
      std::uint32_t rc = svAppendLoginInfo(key, r.szMemberID, r.szClientIP, r.szDevice, confIP, r.tLastAccessed, 1,
                                           &ref, nullptr);
      // The failure concerns this one record; the loop goes on with the rest of the peer's list.
      if (rc != 0) {
        if (s == nullptr) {
          xINFO(__FILE__, __LINE__,
                "Unexpected Error (%d) while appending logininfo [%s] to shared memory. Ignore this error\n", rc,
                r.szMemberID);
        } else {
          xERR(__FILE__, __LINE__,
               "Unexpected error %d while appending logininfo [%s] to shared memory. Ignore this error\n", rc,
               r.szMemberID);
        }
      } else if (s != nullptr && dbg) {
        xDBG(1, __FILE__, __LINE__,
             "GHOST-CLEANUP: Updated this server with a new login {memberid='%s', sessionkey='%s', device='%s', "
             "clientip='%s'} from CORVANESERVER.%d {host='%s', port=%d}\n",
             r.szMemberID, QZMaskSecret(r.szSessionKey).c_str(), r.szDevice, r.szClientIP, index, peer.host.c_str(),
             static_cast<int>(peer.ulPort));
      }
      continue;
    }
    // Same key and live on both sides: only a strictly later time is taken over, so an older list
    // cannot set a session back.
    if (s->tLastAccessed < r.tLastAccessed) {
      // The peer used the session later: the slot takes the peer's session.
      Copy(s->szSessionKey, r.szSessionKey);
      Copy(s->szClientIP, r.szClientIP);
      Copy(s->szDevice, r.szDevice);
      s->tLastAccessed = r.tLastAccessed;
      s->ulReferenceCount = r.ulReferenceCount;
      // Zero means not reconciled. It switches off the Case 1 shortcut, so when this session goes
      // idle its row is read before it is ended.
      s->tLastSyncTime = 0;
    }
  }
}

// Resolves a host to its IPv4 addresses (dotted).
std::vector<std::string> AddressesOf(const std::string& host) {
  std::vector<std::string> out;
  struct addrinfo hints {};
  // IPv4 only, since the results are compared as dotted text.
  hints.ai_family = AF_INET;
  // Naming one socket type keeps the resolver from listing the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* res = nullptr;
  // A name that cannot be resolved gives an empty list, which the caller sees as no match.
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return out;
  for (struct addrinfo* p = res; p != nullptr; p = p->ai_next) {
    char dotted[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in*>(p->ai_addr)->sin_addr, dotted, sizeof dotted);
    out.push_back(dotted);
  }
  // The list belongs to the caller of getaddrinfo; the addresses have been copied out as strings
  // by now.
  freeaddrinfo(res);
  return out;
}

// The function that carries commands to peers, installed through SetPeerCommandSender. While it is
// null, UpdateUserSessionOnRemoteServer answers QZ_ERROR_NOT_SUPPORTED.
std::atomic<QZPeerCommandSender> g_peerSender{nullptr};

std::once_flag g_remoteOnce;
// Written once under g_remoteOnce and not freed, so references handed out by
// LoadRemoteCorvaneServers stay valid for the life of the process.
std::vector<SERVER>* g_remoteServers = nullptr;

// Acknowledgement, an empty string, and the message.
void AckWithEmptyString(CNetMng& net, std::uint32_t rc) {
  net.SendAck(static_cast<int>(rc));
  net.SendLPSBYTE(nullptr);
  net.RealSendData();
}

}  // namespace

// --- sweep ----------------------------------------------------------------

std::vector<QZSweepPeer> LoadSweepPeers() {
  // Read from the ini file on each call, so a changed peer list takes effect at the next sweep or
  // the next request from a peer.
  std::vector<QZSweepPeer> out;
  long n = std::strtol(SystemIni("CORVANESERVER", "NumCorvaneServers", "0").c_str(), nullptr, 10);
  // Entries are numbered from 1, and the count is capped at 1000 so that a mistyped number cannot
  // make the loop run on.
  for (long i = 1; i <= n && i <= 1000; ++i) {
    char key[40];
    std::snprintf(key, sizeof key, "CorvaneServer.%ld", i);
    const std::string value = SystemIni("CORVANESERVER", key, "");
    const std::size_t colon = value.find(':');
    if (colon == std::string::npos) {
      xERR(__FILE__, __LINE__,
           "At qzSystem.ini, This pattern CorvaneServer.1=Host:Port is required. Please check qzsystem.ini.\n");
      // The entry is left out and the numbering goes on, so a position in the result need not
      // match the number in the ini file.
      continue;
    }
    QZSweepPeer p;
    // Split at the first colon: "alpha:7300" gives host "alpha" and port 7300. The host is cut to
    // 255 characters.
    p.host = value.substr(0, std::min<std::size_t>(colon, 255));
    p.ulPort = static_cast<ULONG>(std::strtoul(value.c_str() + colon + 1, nullptr, 10));
    out.push_back(p);
  }
  return out;
}

std::uint32_t GetLiveLoginInfo(ULONG* pulCount, std::string* pText) {
  *pulCount = 0;
  pText->clear();
  try {
    // One lock spans counting and writing, so the list shows the table at a single moment and the
    // count agrees with the text.
    TableLock lock;
    // Deleted slots are counted too. The reservation is an upper bound, made so that the appends
    // below need not grow the text while the table is locked.
    std::size_t slots = 0;
    for (const LOGININFO_BUCKET& b : g_bucket) slots += b.ulIndex;
    pText->reserve(slots * kTextPerSlot);
    for (const LOGININFO_BUCKET& b : g_bucket) {
      for (ULONG i = 0; i < b.ulIndex; ++i) {
        const LOGININFO& s = b.pLoginInfo[i];
        if (s.bDeleted) continue;
        char line[kTextPerSlot + 1];
        // Six fields, each closed by a comma, the last one included, because ParseLoginInfoText
        // accepts a field only when its comma is there.
        std::snprintf(line, sizeof line, "%s,%s,%s,%s,%ld,%lu,", s.szClientIP, s.szMemberID, s.szSessionKey,
                      s.szDevice, static_cast<long>(s.tLastAccessed), static_cast<unsigned long>(s.ulReferenceCount));
        pText->append(line);
        ++*pulCount;
      }
    }
  } catch (const std::bad_alloc&) {
    xERR(__FILE__, __LINE__, "OutOfMemory while allocating memory (%d) at GetLiveLoginInfo\n", 0);
    // No partial list is handed out: text and count are both reset before the error is returned.
    pText->clear();
    *pulCount = 0;
    return QZ_INSUFFICIENT_MEMORY;
  }
  return 0;
}

// Reverses the text of GetLiveLoginInfo. "A,M1,K1,DESKTOP,1000,2," gives one record with last
// access 1000 and reference count 2; without the final comma the sixth field does not count and
// the record is dropped.
std::vector<LOGININFO> ParseLoginInfoText(const std::string& text, ULONG ulMaxCount) {
  std::vector<LOGININFO> out;
  std::vector<std::string> fields;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t comma = text.find(',', at);
    if (comma == std::string::npos) break;  // a field without its comma is not a field
    fields.push_back(text.substr(at, comma - at));
    at = comma + 1;
    if (fields.size() == 6) {
      // Checked when a record is complete, so a limit of 0 gives an empty list even if the text
      // holds records.
      if (out.size() >= ulMaxCount) break;
      LOGININFO r{};
      r.bDeleted = 0;
      Copy(r.szClientIP, fields[0].c_str());
      // The member id takes exactly 10 characters.
      std::snprintf(r.szMemberID, sizeof r.szMemberID, "%.10s", fields[1].c_str());
      Copy(r.szSessionKey, fields[2].c_str());
      Copy(r.szDevice, fields[3].c_str());
      r.tLastAccessed = static_cast<time_t>(std::strtol(fields[4].c_str(), nullptr, 10));
      r.ulReferenceCount = static_cast<ULONG>(std::strtoul(fields[5].c_str(), nullptr, 10));
      // The peer's reconciliation state is not part of the text, so the record starts as not
      // reconciled on this server.
      r.tLastSyncTime = 0;
      out.push_back(r);
      fields.clear();
    }
  }
  return out;
}

std::uint32_t GetLoginInfoFromServer(const char* lpszHost, ULONG ulPort, std::vector<LOGININFO>* pRecords) {
  // Emptied first, so the caller does not find records of an earlier call after a failure.
  pRecords->clear();
  static constexpr const char* kResource =
      "Please check whether system has enough socket resource using netstat and memory check using window "
      "taskmanager or unix top.\n";
  CNetMng net;
  std::uint32_t rc = net.SocketConnect(lpszHost, ulPort);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "Error (%d) occurred while CNetMng::SocketConnect to [%s:%d]\n", rc, lpszHost,
         static_cast<int>(ulPort));
    xERR(__FILE__, __LINE__, "Please check whether server (%s) is available on this port number(%d).\n", lpszHost,
         static_cast<int>(ulPort));
    xERR(__FILE__, __LINE__, "%s", kResource);
    return rc;
  }
  // Declared after the connect succeeded: from here on each return closes the socket through the
  // destructor.
  struct Closer {
    CNetMng& n;
    ~Closer() { n.SocketClose(); }
  } closer{net};
  // A failed step of the exchange, logged with the hint on resources.
  auto failedWhile = [&](const char* call) {
    xERR(__FILE__, __LINE__, "Unexpected Error (%d) occurred while %s to [%s:%d]\n", rc, call, lpszHost,
         static_cast<int>(ulPort));
    xERR(__FILE__, __LINE__, "%s", kResource);
    return rc;
  };
  auto failedFor = [&](const char* call) {
    xERR(__FILE__, __LINE__, "Unexpected Error (%d) occurred for %s (%s:%d)\n", rc, call, lpszHost,
         static_cast<int>(ulPort));
    xERR(__FILE__, __LINE__, "%s", kResource);
    return rc;
  };
  if ((rc = net.SendCommand(kGetLoginInfo)) != 0) return failedWhile("CNetMng::SendCommand");
  if ((rc = net.RealSendData()) != 0) return failedWhile("CNetMng::RealSendData");
  // The peer's own result comes first. On a refusal or failure there is no session list to read,
  // so the exchange stops here.
  rc = static_cast<std::uint32_t>(net.GetAck(1));
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "Error (%d) occurred for [SYSTEM_GET_LOGININFO] command (%s:%d)\n", rc, lpszHost,
         static_cast<int>(ulPort));
    xERR(__FILE__, __LINE__, "Please check the corvane server log at [%s]\n", lpszHost);
    return rc;
  }
  if ((rc = net.RealRecvData()) != 0) return failedFor("CNetMng::RealRecvData");
  char protocol[16] = "";
  // WFLNGetLoginInfo sends an empty string at this place. It is read to reach the count behind it,
  // and its content is not examined.
  rc = net.GetLPSBYTE(protocol, sizeof protocol);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "Error (%d) occurred for CNetMng::GetLPSBYTE (%s:%d)\n", rc, lpszHost,
         static_cast<int>(ulPort));
    return rc;
  }
  std::uint32_t count = 0;
  if ((rc = net.GetULONG(&count)) != 0) return failedFor("CNetMng::GetULONG");
  char* text = nullptr;
  if ((rc = net.GetLPSBYTE(&text)) != 0) return failedFor("CNetMng::GetLPSBYTE");
  // Copied before the buffer is released, with a null text taken as an empty list.
  std::string body = text != nullptr ? text : "";
  VyFree(text);
  try {
    // The count only bounds the records: the text's size bounds the memory.
    *pRecords = ParseLoginInfoText(body, count);
  } catch (const std::bad_alloc&) {
    pRecords->clear();
    xERR(__FILE__, __LINE__, "OutOfMemory error while allocating memory(%d)\n", static_cast<int>(count));
    xERR(__FILE__, __LINE__, "Please check using window taskmanager or unix top.\n");
    return QZ_INSUFFICIENT_MEMORY;
  }
  return 0;
}

std::uint32_t WFLNGetLoginInfo(CNetMng& net, const char* lpszClientIP) {
  // The request is received before the caller is checked, and the four results below each close
  // the connection before returning.
  std::uint32_t rc = net.RealRecvData();
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "WFLNGetLoginInfo netMng.RealRecvData() from [%s] = %d\n", lpszClientIP, rc);
    net.SocketClose();
    return rc;
  }
  // The session keys go only to the servers this one pulls sessions from.
  std::vector<std::string> hosts;
  for (const QZSweepPeer& p : LoadSweepPeers()) hosts.push_back(p.host);
  if (!IsAddressOfHosts(hosts, lpszClientIP)) {
    xERR(__FILE__, __LINE__, "WFLNGetLoginInfo from [%s]: not a server of [CORVANESERVER] = %d\n", lpszClientIP,
         QZ_UNAUTHORIZED_ACCESS);
    // The refusal is answered rather than cut off, so the peer's GetAck reports the code instead
    // of a broken connection.
    AckWithEmptyString(net, QZ_UNAUTHORIZED_ACCESS);
    net.SocketClose();
    return QZ_UNAUTHORIZED_ACCESS;
  }
  ULONG count = 0;
  std::string text;
  rc = GetLiveLoginInfo(&count, &text);
  net.SendAck(static_cast<int>(rc));
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "Get current LoginInfo return = %d\n", rc);
    xERR(__FILE__, __LINE__, "You can see an error above this log.\n");
    net.SocketClose();
    return rc;
  }
  // Empty string, count, text: GetLoginInfoFromServer reads them in exactly this order.
  net.SendLPSBYTE("");
  std::uint32_t r = net.SendULONG(count);
  // Errors while the reply is put together are logged but do not change the result, which is 0
  // from here on.
  if (r != 0) xERR(__FILE__, __LINE__, "Unexpected Error (%d) for accumulating data entry (SendULONG)\n", r);
  r = net.SendLPSBYTE(text.c_str());
  if (r != 0) xERR(__FILE__, __LINE__, "Unexpected Error (%d) for accumulating data entry (SendLPSBYTE)\n", r);
  net.RealSendData();
  net.SocketClose();
  return 0;
}

std::uint32_t DeleteGhost(ULONG ulLoginTimeoutSeconds) {
  static constexpr const char* kFn = "DeleteGhost()";
  // A timeout of 0 turns the sweep off: nothing is pulled, merged or ended.
  if (ulLoginTimeoutSeconds == 0) return 0;
  const int dbg = GetDebugFlag(kDebugSweep);
  // Remembers the last failure of a peer or of the server information while the sweep goes on, so
  // a result other than 0 does not mean that no session was ended.
  std::uint32_t result = 0;
  try {
    if (dbg) xDBG(1, __FILE__, __LINE__, "%s, DeleteGhost Start.\n", kFn);
    if (dbg) xDBG(1, __FILE__, __LINE__, "GHOST-CLEANUP: LOGIN_TIMEOUT %lu secs\n",
                  static_cast<unsigned long>(ulLoginTimeoutSeconds));

    // 1. The live sessions of the other servers.
    char myHost[256] = "";
    // One byte less than the zero-filled buffer, so the name stays terminated even when it is cut.
    gethostname(myHost, sizeof myHost - 1);
    // Peers come before the idle check: a session used lately on another server first gets its
    // later access time and is then not picked below.
    const std::vector<QZSweepPeer> peers = LoadSweepPeers();
    for (std::size_t i = 0; i < peers.size(); ++i) {
      // This server is recognised by an exact match with its host name, as its own list need not
      // be fetched.
      if (peers[i].host == myHost) continue;
      std::vector<LOGININFO> received;
      // The exchange fills a local list with no table lock held, so a slow peer does not block
      // logins here.
      std::uint32_t rc = GetLoginInfoFromServer(peers[i].host.c_str(), peers[i].ulPort, &received);
      if (rc != 0) {
        xERR(__FILE__, __LINE__,
             "Corvane got exception while collecting logininfo memory from other server (%s:%d)\n",
             peers[i].host.c_str(), static_cast<int>(peers[i].ulPort));
        xERR(__FILE__, __LINE__, "Check if server [%s] is live or not. If live, you can check the log at server [%s]\n",
             peers[i].host.c_str(), peers[i].host.c_str());
        result = rc;
        continue;
      }
      MergePeerSessions(received, static_cast<int>(i), peers[i]);
    }

    // 2. The table as it stands.
    DumpLoginMemory(dbg, ulLoginTimeoutSeconds);

    // 3. The idle sessions: picked under the lock, reconciled with their
    // rows without it, ended or kept under it when untouched meanwhile.
    const ULONG ulSyncInterval = GetUserSessionSyncIntervalInSecond();
    std::vector<IdleSlot> idle;
    std::vector<LOGININFO> ended;
    {
      TableLock lock;
      // One reading of the clock serves the whole pass, so all slots are measured against the same
      // moment.
      const time_t now = time(nullptr);
      for (ULONG b = 0; b < QZ_LOGIN_BUCKET_COUNT; ++b) {
        const LOGININFO_BUCKET& bucket = g_bucket[b];
        for (ULONG i = 0; i < bucket.ulIndex; ++i) {
          LOGININFO& s = bucket.pLoginInfo[i];
          // Slots already deleted, or with ulEnding set, are left to whoever marked them.
          if (s.bDeleted || s.ulEnding != 0) continue;
          // Idle must exceed the timeout: with 1800 seconds, a slot last used 1800 seconds ago
          // stays and one of 1801 is picked.
          if (now - s.tLastAccessed <= static_cast<time_t>(ulLoginTimeoutSeconds)) continue;
          // Reconciled within the interval: Case 1 needs no row.
          if (s.tLastSyncTime != 0 && now - s.tLastSyncTime <= static_cast<time_t>(ulSyncInterval)) {
            LogCase(1, s, ulSyncInterval, 0);
            // Found and marked under the same lock, so this case needs no second look through
            // UntouchedSlot.
            s.bDeleted = 1;
            ended.push_back(s);
            continue;
          }
          IdleSlot c;
          c.ulBucket = b;
          c.ulIndex = i;
          c.seen = s;
          idle.push_back(c);
        }
      }
    }
    if (!idle.empty()) {
      // One database session serves all idle slots, and none is opened when there are none.
      CDSessionScope db;
      std::uint32_t rc = db.Open();
      if (rc != 0) xERR(__FILE__, __LINE__, "%s, Error %d\n", "GetUsrSessionFromDB()", rc);
      for (IdleSlot& c : idle) Reconcile(db, rc == 0, &c);
    }
    {
      TableLock lock;
      for (const IdleSlot& c : idle) {
        // The lock was free during the database work, so the decision counts only if the slot
        // still looks as it did when picked.
        LOGININFO* s = UntouchedSlot(c);
        if (s == nullptr) continue;  // used or changed meanwhile: it lives
        LogCase(c.iCase, *s, ulSyncInterval, c.tRowTime);
        switch (c.iCase) {
          case 3:
            // The row's time may itself be past the timeout. The slot is kept for now, and the
            // sync time set here lets the next sweep within the interval end it as Case 1.
            s->tLastAccessed = c.tRowTime;
            s->tLastSyncTime = time(nullptr);
            break;
          case 4:
            // The moment the reconciliation began, not the present one, so the interval is not
            // stretched by the time spent on other slots.
            s->tLastSyncTime = c.tStep;
            break;
          // Cases 2, 5 and 6. The slot is copied out because the row delete and the message to the
          // desktop follow after the lock is released.
          default:
            s->bDeleted = 1;
            ended.push_back(*s);
            break;
        }
      }
    }

    // 4. Their rows go; their desktops are told.
    if (!ended.empty()) {
      // The slots are already marked deleted at this point; the rows follow, and the desktops are
      // told only after the deletes have been committed.
      std::uint32_t rc = DeleteEndedRows(ended);
      if (rc != 0) return rc;
      SERVERINFO me;
      std::memset(&me, 0, sizeof me);
      rc = GetMyServerInfo(&me);
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "GetMyServerInfo() = %d\n", rc);
        // The desktops cannot be told without this server's address, but slots and rows are done,
        // so the code is just passed on.
        result = rc;
      } else {
        for (const LOGININFO& s : ended)
          if (std::strcmp(s.szDevice, "DESKTOP") == 0) NotifyEndedDesktop(s, me);
      }
    }
    if (dbg) xDBG(1, __FILE__, __LINE__, "%s, DeleteGhosts Ends.\n", kFn);
  } catch (const std::bad_alloc&) {
    // Exceptions are turned into result codes here, so the caller deals with codes only.
    xERR(__FILE__, __LINE__, "%s, out of memory = %d\n", kFn, QZ_INSUFFICIENT_MEMORY);
    return QZ_INSUFFICIENT_MEMORY;
  } catch (const std::exception& e) {
    xERR(__FILE__, __LINE__, "Unhandled exception in %s: %s\n", kFn, e.what());
    return QZ_ERROR_UNHANDLED_EXCEPTION;
  }
  return result;
}

// Runs the stored procedure in a transaction of its own: committed when it succeeds, rolled back
// when it fails.
std::uint32_t CleanupRequestListOnce() {
  CDSessionScope db;
  std::uint32_t rc = OpenAndBegin(&db);
  if (rc != 0) return rc;
  CDCommand cmd;
  cmd.PutRefActiveConnection(db.get());
  cmd.PutCommandText("sp_cleanup_reqlist");
  cmd.PutCommandType(qgCmdStoredProc);
  ULONG n = 0;
  rc = cmd.Execute(&n, nullptr);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDCommand::Execute(sp_cleanup_reqlist) = %d\n", rc);
    // The result of the rollback is not looked at; the caller gets the code of the procedure,
    // which tells what went wrong.
    db.Rollback();
    return rc;
  }
  rc = db.Commit();
  if (rc != 0) xERR(__FILE__, __LINE__, "CDConnection::CommitTransaction(sp_cleanup_reqlist) = %d\n", rc);
  return rc;
}

// The setting is in minutes: "60" gives 3600 seconds and "1440" a full day of 86400. "-1" and
// "1441" also give a day, while "0" or a text that is no number gives one minute.
long RequestListCleanupSeconds(const char* lpszSchedulerPolling) {
  const long minutes = std::strtol(lpszSchedulerPolling, nullptr, 10);
  // The range is checked before the multiplication, so a huge setting cannot overflow.
  long seconds = minutes < 0 || minutes > 86400 / 60 ? 86400 : minutes * 60;
  if (seconds == 0) seconds = 60;
  return seconds;
}

void CleanupRequestList() {
  // Does not return, so it needs a thread of its own.
  for (;;) {
    try {
      (void)GetDebugFlag(kDebugSweep);
      char value[64] = "";
      // Read again in each round, so a changed interval applies from the next wait on.
      jzGetPrivateProfileString("qzschd", "SchedulerPolling", "60", value, sizeof value, GetServerIniPath());
      // Waits before it works: the first cleanup comes one interval after the start, not at once.
      std::this_thread::sleep_for(std::chrono::seconds(RequestListCleanupSeconds(value)));
      CleanupRequestListOnce();
    } catch (...) {
      // An exception that left a thread's function would end the process, so it is logged here and
      // the loop goes on.
      xERR(__FILE__, __LINE__, "Unhandled exception in CleanupRequestList()\n");
    }
  }
}

// --- remote session update ----------------------------------------------

std::vector<SERVER> ParseRemoteCorvaneServers(const std::string& value) {
  // "alpha:7300,beta" gives alpha with port 7300 and beta with the default port 7201. An empty
  // value gives no servers.
  std::vector<SERVER> out;
  if (value.empty()) return out;
  std::size_t at = 0;
  for (;;) {
    std::size_t comma = value.find(',', at);
    const std::string piece = value.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    SERVER s{};
    const std::size_t colon = piece.find(':');
    if (colon != std::string::npos) {
      std::snprintf(s.szIP, sizeof s.szIP, "%.255s", piece.substr(0, colon).c_str());
      s.ulPort = static_cast<ULONG>(std::strtoul(piece.c_str() + colon + 1, nullptr, 10));
    } else {
      std::snprintf(s.szIP, sizeof s.szIP, "%.255s", piece.c_str());
      s.ulPort = kDefaultPeerPort;
    }
    out.push_back(s);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return out;
}

const std::vector<SERVER>& LoadRemoteCorvaneServers() {
  // The setting is read at the first call, and concurrent callers wait for that one load. A later
  // change of server.ini needs a restart to be seen.
  std::call_once(g_remoteOnce, [] {
    auto* list = new (std::nothrow) std::vector<SERVER>;
    // The load counts as done even so; callers then get the empty list kNone, and no second
    // attempt is made.
    if (list == nullptr) return;
    try {
      char value[4096] = "";
      jzGetPrivateProfileString("Server", "RemoteCorvaneServersInCluster", "", value, sizeof value,
                                GetServerIniPath());
      *list = ParseRemoteCorvaneServers(value);
    } catch (const std::bad_alloc&) {
      // Drops whatever was there, so the published list is either complete or empty.
      list->clear();
      if (GetDebugFlag(kDebugLogout))
        xDBG(1, __FILE__, __LINE__,
             "LOGINLOGOUT: Out of memory while loading RemoteCorvaneServersInCluster from server.ini");
    }
    g_remoteServers = list;
  });
  static const std::vector<SERVER> kNone;
  return g_remoteServers != nullptr ? *g_remoteServers : kNone;
}

// The store is atomic, so the sender may be set while other threads send; a call already running
// keeps the one it loaded.
void SetPeerCommandSender(QZPeerCommandSender sender) { g_peerSender.store(sender); }

std::uint32_t UpdateUserSessionOnRemoteServer(const char* lpszHost, ULONG ulPort, const char* lpszMemberID,
                                              const char* lpszDevice, ULONG ulLoginCount,
                                              const char* lpszLastLoginIP) {
  QZPeerCommandSender sender = g_peerSender.load();
  if (sender == nullptr) {
    xERR(__FILE__, __LINE__, "LOGINLOGOUT: no sender of peer commands in this program = %d\n",
         QZ_ERROR_NOT_SUPPORTED);
    return QZ_ERROR_NOT_SUPPORTED;
  }
  // Order and kinds have to match what WFLNUpdateUserSessionOnRemoteServer reads: two texts, a
  // number, a text. Null texts are sent as empty ones.
  std::vector<QZPeerItem> items(4);
  items[0].text = lpszMemberID != nullptr ? lpszMemberID : "";
  items[1].text = lpszDevice != nullptr ? lpszDevice : "";
  items[2].bNumber = true;
  items[2].ulValue = ulLoginCount;
  items[3].text = lpszLastLoginIP != nullptr ? lpszLastLoginIP : "";
  // Filled by the sender to tell a failed connection from a failed command. It only selects the
  // log message; rc is returned either way.
  bool bConnected = false;
  std::uint32_t rc = sender(lpszHost, ulPort, kUpdateSessionOnRemote, items, &bConnected);
  if (!bConnected) {
    xERR(__FILE__, __LINE__, "LOGINLOGOUT: UpdateUserSessionOnRemoteServer(), Capi.setConnInfo(host='%s', port=%lu) = %d\n",
         Null(lpszHost), static_cast<unsigned long>(ulPort), rc);
  } else if (rc != 0) {
    xERR(__FILE__, __LINE__,
         "LOGINLOGOUT: Failed to send data {memberid='%s', device='%s', logincnt=%lu, lastloginip='%s'} to "
         "{ipaddr='%s', port=%lu}, errCode = %d\n",
         Null(lpszMemberID), Null(lpszDevice), static_cast<unsigned long>(ulLoginCount), Null(lpszLastLoginIP),
         Null(lpszHost), static_cast<unsigned long>(ulPort), rc);
  } else if (GetDebugFlag(kDebugLogout)) {
    xDBG(1, __FILE__, __LINE__,
         "LOGINLOGOUT: Sent data {memberid='%s', device='%s', logincnt=%lu, lastloginip='%s'} to {ipaddr='%s', "
         "port=%lu} successfully.\n",
         Null(lpszMemberID), Null(lpszDevice), static_cast<unsigned long>(ulLoginCount), Null(lpszLastLoginIP),
         Null(lpszHost), static_cast<unsigned long>(ulPort));
  }
  return rc;
}

void UpdateUserSessionOnAllRemoteServers(const char* lpszMemberID, const char* lpszDevice, ULONG ulLoginCount,
                                         const char* lpszLastLoginIP) {
  const std::vector<SERVER>& peers = LoadRemoteCorvaneServers();
  const int dbg = GetDebugFlag(kDebugLogout);
  if (dbg)
    xDBG(1, __FILE__, __LINE__, "UpdateUserSessionOnAllRemoteServers(ulNumCorvaneServers = %d) begin\n",
         static_cast<int>(peers.size()));
  // The peers are told one after another. A failure is logged and the next one is tried, and since
  // nothing is returned, the caller's login does not depend on it.
  for (const SERVER& p : peers) {
    std::uint32_t rc =
        UpdateUserSessionOnRemoteServer(p.szIP, p.ulPort, lpszMemberID, lpszDevice, ulLoginCount, lpszLastLoginIP);
    if (rc != 0) {
      xERR(__FILE__, __LINE__,
           "LOGINLOGOUT: User {memberid='%s', device='%s', logincnt=%lu} logged onto this server. Failed to send a "
           "session cache update request to Corvane server {ipaddr='%s', port=%lu}. errCode = %lu\n",
           Null(lpszMemberID), Null(lpszDevice), static_cast<unsigned long>(ulLoginCount), p.szIP,
           static_cast<unsigned long>(p.ulPort), static_cast<unsigned long>(rc));
    } else if (dbg) {
      xDBG(1, __FILE__, __LINE__,
           "LOGINLOGOUT: User {memberid='%s', device='%s', logincnt=%lu} logged onto this server. Sent a session "
           "cache update request to Corvane server {ipaddr='%s', port=%lu}. errCode = %lu\n",
           Null(lpszMemberID), Null(lpszDevice), static_cast<unsigned long>(ulLoginCount), p.szIP,
           static_cast<unsigned long>(p.ulPort), static_cast<unsigned long>(rc));
    }
  }
  if (dbg) xDBG(1, __FILE__, __LINE__, "UpdateUserSessionOnAllRemoteServers() end (void)\n");
}

std::uint32_t WFLNUpdateUserSessionOnRemoteServer(CNetMng& net, const char* lpszClientIP) {
  static constexpr const char* kFn = "WFLNUpdateUserSessionOnRemoteServer()";
  // Ten characters and the terminator; the size is passed with each read.
  char szMemberID[11] = "";
  char szDevice[11] = "";
  std::uint32_t ulLoginCount = 0;
  char szLastLoginIP[256] = "";
  // The chain stops at the first failing step and keeps its code in rc. The fields have to be read
  // in the order the sender packed them.
  std::uint32_t rc = net.RealRecvData();
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "Protocol error. RealRecvData() = %d\n", rc);
  } else if ((rc = net.GetLPSBYTE(szMemberID, sizeof szMemberID)) != 0) {
    xERR(__FILE__, __LINE__, "Protocol error. No 'szMemberID' was received. %d\n", rc);
  } else if ((rc = net.GetLPSBYTE(szDevice, sizeof szDevice)) != 0) {
    xERR(__FILE__, __LINE__, "Protocol error. No 'szDevice' was received. %d\n", rc);
  } else if ((rc = net.GetULONG(&ulLoginCount)) != 0) {
    xERR(__FILE__, __LINE__, "Protocol error. No 'ulNewLoginCnt' was received. %d\n", rc);
  } else if ((rc = net.GetLPSBYTE(szLastLoginIP, sizeof szLastLoginIP)) != 0) {
    xERR(__FILE__, __LINE__, "Protocol error. No 'szLastLoginIP' was received. %d\n", rc);
  }
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "%s, Due to the previous failure in protocol, skipping updating user session cache on this server = %d\n",
         kFn, rc);
  } else {
    // Only this server's own peers end its sessions.
    std::vector<std::string> hosts;
    for (const SERVER& p : LoadRemoteCorvaneServers()) hosts.push_back(p.szIP);
    // Checked before the table or the database is touched, so a caller outside the list changes
    // nothing.
    if (!IsAddressOfHosts(hosts, lpszClientIP)) {
      rc = QZ_UNAUTHORIZED_ACCESS;
      xERR(__FILE__, __LINE__, "%s from [%s]: not a server of RemoteCorvaneServersInCluster = %d\n", kFn,
           lpszClientIP, rc);
    } else {
      // The ended session's row goes first (a server of a cluster may own
      // its database: a row left there would take the old key back at the
      // next check), only the row of that key; then the slot.
      char szOldKey[51] = "";
      {
        // Held just long enough to copy the key; the database work below runs without it.
        TableLock lock;
        ULONG bucket = 0, idx = 0;
        GetSlotOfLoginInfoByDevice(szMemberID, "DESKTOP", &bucket, &idx);
        if (bucket != ~ULONG{0} && idx != ~ULONG{0} && !g_bucket[bucket].pLoginInfo[idx].bDeleted)
          Copy(szOldKey, g_bucket[bucket].pLoginInfo[idx].szSessionKey);
      }
      // Without a live desktop session there is no key to delete by, but DeleteAllSessions below
      // is still called.
      if (szOldKey[0] != '\0') {
        CDSessionScope db;
        std::uint32_t r = db.Open();
        // The sweep limits this same query by the slot's last access time. Here the session ends
        // however recently it was used, so the limit is a time beyond all others.
        if (r == 0)
          r = RunCatalogueQuery(db.get(), qzq::QUERY_DELETE_GHOST_USRSESSION, {szMemberID, szOldKey, kAnyTime},
                                nullptr);
        // Kept in r, apart from rc: a failed delete is logged, and the slot is ended all the same.
        if (r != 0) xERR(__FILE__, __LINE__, "%s, usrsession row of [%s] = %d\n", kFn, szMemberID, r);
      }
      // The device is fixed to DESKTOP here and in the lookup above; the one received appears in
      // the log line only.
      rc = DeleteAllSessions(szMemberID, "DESKTOP", lpszClientIP);
      if (GetDebugFlag(kDebugLogout))
        xDBG(1, __FILE__, __LINE__,
             "LOGINLOGOUT: User {memberid='%s', device='%s', lastloginip='%s'} logged onto other Corvane server "
             "{ipaddr='%s'}. Updated user session cache on this server\n",
             szMemberID, szDevice, szLastLoginIP, lpszClientIP);
    }
  }
  // Reached on each path above, so the sender gets an answer to a protocol error or a refusal as
  // well.
  AckWithEmptyString(net, rc);
  net.SocketClose();
  return rc;
}

bool IsAddressOfHosts(const std::vector<std::string>& hosts, const char* lpszAddress) {
  // An unknown caller address matches nothing, and an empty host list gives false too, so callers
  // that grant access on true then refuse.
  if (lpszAddress == nullptr || lpszAddress[0] == '\0') return false;
  for (const std::string& h : hosts) {
    // An empty name, such as a trailing comma in the setting leaves behind, is not handed to the
    // resolver.
    if (h.empty()) continue;
    // A host configured as an address is matched as text, without a lookup.
    if (h == lpszAddress) return true;
    // Names are resolved on each call, so a changed address is noticed, at the cost of a lookup
    // for each host tried before the match.
    for (const std::string& a : AddressesOf(h))
      if (a == lpszAddress) return true;
  }
  return false;
}
