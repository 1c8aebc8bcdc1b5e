#include "server/coreservice/init_service.h"

#include <strings.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "common/net/netmng.h"
#include "common/net/qznet.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/support/build_info.h"
#include "server/support/locks.h"
#include "server/support/queue_file.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_files.h"
#include "server/support/server_info.h"

namespace {

constexpr const char* kDebugSwitch = "_DEBUG_QZINIT";
constexpr const char* kRegisterTable = "svr";
constexpr const char* kMemberTable = "member";
constexpr const char* kQueueEvent = "QueueEvent";

bool DebugOn() { return GetDebugFlag(kDebugSwitch) != 0; }

const char* Nil(const char* s) { return s != nullptr && s[0] != '\0' ? s : "NULL"; }

const char* CommandLabel(ULONG ulCommand) {
  switch (ulCommand) {
    case MULTISVR_REGISTER_SERVER: return "MULTISVR_REGISTER_SERVER";
    case CHECK_FILESYSTEM: return "CHECK_FILESYSTEM";
    default: return "MULTISVR_FORWARD_SERVER";
  }
}

// A bounded copy of a column's text into a fixed field (zero-filled).
void CopyField(char* field, std::size_t size, const char* value) {
  std::memset(field, 0, size);
  if (value != nullptr) std::memcpy(field, value, strnlen(value, size - 1));
}

// Removes a temporary file the service made, when it has a name.
void RemoveFile(const char* path) {
  if (path != nullptr && path[0] != '\0') ::unlink(path);
}

// Creates a directory with its parents when it is missing.
void MakeDirectory(const std::string& path) {
  if (!path.empty() && !IsDir(path.c_str())) sk_mkdir(path.c_str(), 0755);
}

// The ten columns of a svr row, in the record's order.
constexpr const char* kSvrColumns[] = {"svrid", "name", "ipaddr", "svrport", "iscport",
                                       "type",  "uniquesvrid", "loginid", "passwd", "uri"};

std::uint32_t SaveRecordSet(CDConnection* conn, const QZQueryID& query, const char* table, RSFile* out) {
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc = RunCatalogueQuery(conn, query, {}, &rs);
  if (rc == 0 && !rs) rc = QZ_INVALID_VALUE;
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDConnection::Execute(%s) -> err. (%d)\n", query.pszName, static_cast<int>(rc));
    return rc;
  }
  char file[QZ_TEMP_NAME_SIZE] = "";
  rc = rs->Save(file);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDRecordSet::Save() -> err. (%d)\n", static_cast<int>(rc));
    return rc;
  }
  CopyField(out->szFileName, sizeof out->szFileName, file);
  CopyField(out->szTableName, sizeof out->szTableName, table);
  return 0;
}

// The acknowledgement of a failed step, then the end of the connection.
std::uint32_t Refuse(CNetMng& net, std::uint32_t rc) {
  net.SendAck(static_cast<int>(rc));
  net.SocketClose();
  return rc;
}

}  // namespace

void Check_SystemFileSystem() {
  const bool dbg = DebugOn();
  if (dbg) xDBG(1, __FILE__, __LINE__, "Check_SystemFileSystem() START\n");
  const std::string home = GetHomePath();
  MakeDirectory(home);
  MakeDirectory(home + "/system");
  MakeDirectory(GetQueuePath());
  if (dbg) xDBG(1, __FILE__, __LINE__, "Check_SystemFileSystem() END\n");
}

std::uint32_t CheckFileSystem() {
  const bool dbg = DebugOn();
  if (dbg) xDBG(1, __FILE__, __LINE__, "CheckFileSystem() START\n");
  Check_SystemFileSystem();
  if (dbg) xDBG(1, __FILE__, __LINE__, "CheckFileSystem() END\n");
  return 0;
}

std::uint32_t GetServerInfoFromDB(ULONG* pulCount, SERVERINFO** ppServerInfo) {
  *pulCount = 0;
  *ppServerInfo = nullptr;
  const bool dbg = DebugOn();
  std::unique_ptr<CDRecordSet> rs;
  {
    CDSessionScope db;
    std::uint32_t rc = db.Open();
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CDConnection::OpenSession() -> err. (%d)\n", static_cast<int>(rc));
      return rc;
    }
    rc = RunCatalogueQuery(db.get(), qzq::QUERY_GET_SVR_LIST, {}, &rs);
    if (rc == 0 && !rs) rc = QZ_INVALID_VALUE;
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CDConnection::Execute() -> err. (%d)\n", static_cast<int>(rc));
      return rc;
    }
  }
  const std::uint32_t rows = rs->GetRecordCount();
  if (rows == 0) return 0;
  const ULONG bytes = static_cast<ULONG>(sizeof(SERVERINFO) * rows);
  auto* list = static_cast<SERVERINFO*>(VyMalloc(bytes));
  if (list == nullptr) {
    xERR(__FILE__, __LINE__, "VyMalloc(%lu) -> err. (%d)\n", static_cast<unsigned long>(bytes),
         QZ_INSUFFICIENT_MEMORY);
    return QZ_INSUFFICIENT_MEMORY;
  }
  std::uint32_t rc = rs->MoveFirst();
  ULONG n = 0;
  for (; rc == 0 && n < rows && !rs->GetEOF(); ++n) {
    CDField* f[10] = {};
    for (int i = 0; i < 10; ++i) {
      f[i] = rs->GetFields()->GetItem(kSvrColumns[i]);
      if (f[i] == nullptr) {
        xERR(__FILE__, __LINE__, "Svr table is not valid !!\n");
        VyFree(list);
        return QZ_ERROR_INVALID_FIELD_NAME;
      }
    }
    SERVERINFO& s = list[n];
    CopyField(s.szServerID, sizeof s.szServerID, f[0]->GetValue());
    CopyField(s.szServerName, sizeof s.szServerName, f[1]->GetValue());
    CopyField(s.szIPAddress, sizeof s.szIPAddress, f[2]->GetValue());
    s.ulServerPort = static_cast<std::uint32_t>(std::strtoul(f[3]->GetValue() ? f[3]->GetValue() : "0", nullptr, 10));
    s.ulISCPort = static_cast<std::uint32_t>(std::strtoul(f[4]->GetValue() ? f[4]->GetValue() : "0", nullptr, 10));
    s.Type = f[5]->GetValue() != nullptr ? f[5]->GetValue()[0] : '\0';
    s.Status = QZ_SERVER_STATUS_ALIVE;
    CopyField(s.szUniqueServerID, sizeof s.szUniqueServerID, f[6]->GetValue());
    CopyField(s.szLoginID, sizeof s.szLoginID, f[7]->GetValue());
    // The table keeps the password enciphered; the record, the clear text
    // this server logs in to the peer with. A row whose password cannot be
    // read keeps an empty one: that peer's logins fail, the others' work.
    if (ServerPasswordFromStored(f[8]->GetValue(), s.szPassword) != 0)
      xERR(__FILE__, __LINE__, "The password of server [%s] cannot be read = %d\n", s.szServerID, QZ_INVALID_VALUE);
    CopyField(s.szURI, sizeof s.szURI, f[9]->GetValue());
    if (dbg) {
      // Every field but the password.
      xDBG(1, __FILE__, __LINE__, "Svr[%lu].szServerID    -> %s\n", static_cast<unsigned long>(n), s.szServerID);
      xDBG(1, __FILE__, __LINE__, "Svr[%lu].szServerName  -> %s\n", static_cast<unsigned long>(n), s.szServerName);
      xDBG(1, __FILE__, __LINE__, "Svr[%lu].szIPAddress   -> %s\n", static_cast<unsigned long>(n), s.szIPAddress);
      xDBG(1, __FILE__, __LINE__, "Svr[%lu].ulServerPort  -> %lu\n", static_cast<unsigned long>(n),
           static_cast<unsigned long>(s.ulServerPort));
      xDBG(1, __FILE__, __LINE__, "Svr[%lu].ulISCPort     -> %lu\n", static_cast<unsigned long>(n),
           static_cast<unsigned long>(s.ulISCPort));
      xDBG(1, __FILE__, __LINE__, "Svr[%lu].Type          -> %c\n", static_cast<unsigned long>(n), s.Type);
      xDBG(1, __FILE__, __LINE__, "Svr[%lu].szUniqueSvrID -> %s\n", static_cast<unsigned long>(n),
           s.szUniqueServerID);
      xDBG(1, __FILE__, __LINE__, "Svr[%lu].szLoginID     -> %s\n", static_cast<unsigned long>(n), s.szLoginID);
      xDBG(1, __FILE__, __LINE__, "Svr[%lu].szURI         -> %s\n", static_cast<unsigned long>(n), s.szURI);
    }
    rc = rs->MoveNext();
  }
  if (rc != 0) {
    VyFree(list);
    return rc;
  }
  *pulCount = n;
  *ppServerInfo = list;
  return 0;
}

std::uint32_t LogDatabaseSchemaVersion() {
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc = 0;
  {
    CDSessionScope db;
    rc = db.Open();
    if (rc == 0) rc = RunCatalogueQuery(db.get(), qzq::QUERY_GET_SCHEMA_VERSION, {}, &rs);
  }
  const char* ver = nullptr;
  if (rc == 0 && rs && rs->GetRecordCount() > 0 && rs->MoveFirst() == 0) {
    CDField* f = rs->GetFields()->GetItem("ver");
    if (f != nullptr) ver = f->GetValue();
  }
  if (ver == nullptr || ver[0] == '\0') {
    xERR(__FILE__, __LINE__, "START database schema version unknown (%d); this build is made for schema %d\n",
         static_cast<int>(rc != 0 ? rc : QZ_INVALID_VALUE), QZBuildSchemaVersion());
    return rc != 0 ? rc : QZ_INVALID_VALUE;
  }
  // A number of at most a few digits; anything else is cut and escaped by
  // the log.
  char text[16] = "";
  std::snprintf(text, sizeof text, "%s", ver);
  if (std::strtol(text, nullptr, 10) == QZBuildSchemaVersion()) {
    xINFO(__FILE__, __LINE__, "START database schema %s, current for this build\n", text);
  } else {
    xERR(__FILE__, __LINE__,
         "START database schema %s, but this build is made for schema %d: start the cluster with "
         "scripts/pgcluster.sh start (make run does) to bring it forward\n",
         text, QZBuildSchemaVersion());
  }
  return 0;
}

std::uint32_t WriteServerInfo() {
  const bool dbg = DebugOn();
  if (dbg) xDBG(1, __FILE__, __LINE__, "WriteServerInfo() START\n");
  ULONG count = 0;
  SERVERINFO* list = nullptr;
  std::uint32_t rc = GetServerInfoFromDB(&count, &list);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "GetServerInfoFromDB() err. (%d)\n", static_cast<int>(rc));
    return rc;
  }
  rc = WriteServerInfoToFile(count, list);
  if (rc != 0) xERR(__FILE__, __LINE__, "WriteServerInfoToFile() err. (%d)\n", static_cast<int>(rc));
  // The records carry the servers' passwords.
  if (list != nullptr) std::memset(list, 0, sizeof(SERVERINFO) * count);
  VyFree(list);
  if (dbg) xDBG(1, __FILE__, __LINE__, "WriteServerInfo() END\n");
  return rc;
}

std::uint32_t GetGlobalDataFromDB(RSFile* lpRSFile1, RSFile* lpRSFile2) {
  CDSessionScope db;
  std::uint32_t rc = db.Open();
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDConnection::OpenSession() -> err. (%d)\n", static_cast<int>(rc));
    return rc;
  }
  rc = SaveRecordSet(db.get(), qzq::QUERY_GET_MEMBER_LIST, kMemberTable, lpRSFile1);
  if (rc == 0) rc = SaveRecordSet(db.get(), qzq::QUERY_GET_SVR_LIST_NO_PASSWD, kRegisterTable, lpRSFile2);
  if (rc != 0) {
    RemoveFile(lpRSFile1->szFileName);
    lpRSFile1->szFileName[0] = '\0';
  }
  return rc;
}

std::uint32_t UpdateRSFile(RSFile* lpRSFile) {
  CDSessionScope db;
  std::uint32_t rc = db.Open();
  if (rc == 0) rc = db.Begin();
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "UpdateRSFile(): no session or transaction (%d)\n", static_cast<int>(rc));
    return rc;
  }
  CDRecordSet rs;
  rs.PutRefActiveConnection(db.get());
  rc = rs.Open(lpRSFile->szFileName);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDRecordSet::Open(%s) err. (%d)\n", lpRSFile->szFileName, static_cast<int>(rc));
    return rc;
  }
  rs.PutRefActiveConnection(db.get());
  rc = rs.UpdateBatch(qgAffectAll, lpRSFile->szTableName, 1);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDRecordSet::UpdateBatch(%s) err. (%d)\n", lpRSFile->szTableName, static_cast<int>(rc));
    return rc;
  }
  rc = db.Commit();
  if (rc != 0) xERR(__FILE__, __LINE__, "CommitTransaction() err. (%d)\n", static_cast<int>(rc));
  return rc;
}

namespace {

std::uint32_t RegisterServer(CNetMng& net, const char* szSvrID, const char* szClientIP) {
  char table[80] = "";
  RSFile received{};
  RSFile members{};
  RSFile servers{};
  // Every temporary file of the command goes, whatever its end.
  struct Cleanup {
    RSFile* files[3];
    ~Cleanup() {
      for (RSFile* f : files) RemoveFile(f->szFileName);
    }
  } cleanup{{&received, &members, &servers}};

  std::uint32_t rc = net.RealRecvData();
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "netMng.RealRecvData() from msvRegisterServer-> err. (%d)\n", static_cast<int>(rc));
    net.SocketClose();
    return rc;
  }
  rc = net.GetLPSBYTE(table, sizeof table);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "netMng.GetLPSBYTE() from msvRegisterServer-> err. (%d)\n", static_cast<int>(rc));
    net.SocketClose();
    return rc;
  }
  // Only the server rows of a new server are taken; nothing else is read.
  if (strcasecmp(table, kRegisterTable) != 0) {
    xERR(__FILE__, __LINE__, "Table [%.79s] from %s is not %s = %d\n", table, Nil(szClientIP), kRegisterTable,
         QZ_INVALID_VALUE);
    return Refuse(net, QZ_INVALID_VALUE);
  }
  char file[QZ_TEMP_NAME_SIZE] = "";
  rc = GetServerTempFileName("_qzinit", file);
  if (rc == 0) {
    CopyField(received.szFileName, sizeof received.szFileName, file);
    CopyField(received.szTableName, sizeof received.szTableName, kRegisterTable);
    rc = net.GetFileWithOption(received.szFileName);
  }
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "netMng.GetFile() from msvRegisterServer-> err. (%d)\n", static_cast<int>(rc));
    net.SocketClose();
    return rc;
  }

  // The reply files first: the members and servers as they are before the
  // new rows.
  rc = GetGlobalDataFromDB(&members, &servers);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "GetGlobalDataFromDB() from msvRegisterServer-> err. (%d)\n", static_cast<int>(rc));
    return Refuse(net, rc);
  }
  rc = UpdateRSFile(&received);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "UpdateRSFile() from msvRegisterServer-> err. (%d)\n", static_cast<int>(rc));
    return Refuse(net, rc);
  }
  rc = WriteServerInfo();
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "WriteServerInfo() from msvRegisterServer-> err. (%d)\n", static_cast<int>(rc));
    return Refuse(net, rc);
  }
  // The same rows for every other server (none in a cluster of one).
  {
    CQueue queue;
    rc = queue.CreateQueue(MULTISVR_FORWARD_TO_PEERS, 0, 0, nullptr);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CreateQueue() from msvRegisterServer-> err. (%d)\n", static_cast<int>(rc));
      return Refuse(net, rc);
    }
    QCOMM item{};
    item.m_type = ID_STRING;
    item.val.lpszValue = received.szTableName;
    rc = queue.Enqueue(&item);
    if (rc == 0) {
      QCOMM fileItem{};
      fileItem.m_type = ID_FILE;
      CopyField(fileItem.val.szFileName, sizeof fileItem.val.szFileName, received.szFileName);
      rc = queue.Enqueue(&fileItem);
    }
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "Enqueue() from msvRegisterServer-> err. (%d)\n", static_cast<int>(rc));
      queue.DeleteQueue();
      return Refuse(net, rc);
    }
    rc = queue.CloseQueue();
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CloseQueue() from msvRegisterServer-> err. (%d)\n", static_cast<int>(rc));
      return Refuse(net, rc);
    }
  }
  SignalEvent(kQueueEvent);

  net.SendAck(0);
  rc = net.SendLPSBYTE(members.szTableName);
  if (rc == 0) rc = net.SendLPSBYTE(servers.szTableName);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "netMng.SendLPSBYT() from msvRegisterServer-> err. (%d)\n", static_cast<int>(rc));
    net.SocketClose();
    return rc;
  }
  rc = net.RealSendData();
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "netMng.RealSendData() from msvRegisterServer-> err. (%d)\n", static_cast<int>(rc));
    net.SocketClose();
    return rc;
  }
  rc = net.SendFileWithOption(members.szFileName);
  if (rc == 0) rc = net.SendFileWithOption(servers.szFileName);
  if (rc != 0) xERR(__FILE__, __LINE__, "netMng.SendFile() from msvRegisterServer-> err. (%d)\n", static_cast<int>(rc));
  net.SocketClose();
  if (DebugOn())
    xDBG(1, __FILE__, __LINE__, "Server rows from %s (peer of %s) registered\n", Nil(szClientIP), Nil(szSvrID));
  return rc;
}

std::uint32_t ForwardServer(CNetMng& net, ULONG ulCommand, const char* szSvrID, const char* szClientIP) {
  std::uint32_t rc = net.RealRecvData();
  if (rc != 0) {
    if (DebugOn()) xDBG(1, __FILE__, __LINE__, "netMng.RealRecvData Error(%d)\n", static_cast<int>(rc));
    net.SocketClose();
    return rc;
  }
  char file[QZ_TEMP_NAME_SIZE] = "";
  rc = GetServerTempFileName("_qzque", file);
  if (rc == 0) rc = net.GetFileWithOption(file);
  if (rc != 0) {
    if (DebugOn()) xDBG(1, __FILE__, __LINE__, "netMng.GetFile Error(%d)\n", static_cast<int>(rc));
    RemoveFile(file);
    net.SocketClose();
    return rc;
  }
  CQueue queue;
  rc = queue.CreateQueue(file, ulCommand, 0, 1, szSvrID);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CreateQueue(%lu) for %s err. (%d)\n", static_cast<unsigned long>(ulCommand),
         Nil(szClientIP), static_cast<int>(rc));
    queue.DeleteQueue();
  } else {
    rc = queue.CloseQueue();
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CloseQueue(%lu) err. (%d)\n", static_cast<unsigned long>(ulCommand),
           static_cast<int>(rc));
      queue.DeleteQueue();
    }
  }
  net.SendAck(static_cast<int>(rc));
  net.SocketClose();
  RemoveFile(file);
  if (rc == 0) SignalEvent(kQueueEvent);
  return rc;
}

// Runs a command of a connection; an exception closes the connection and
// becomes 1270.
template <typename F>
std::uint32_t OnConnection(CNetMng& net, ULONG ulCommand, F f) {
  try {
    return f();
  } catch (const std::exception& e) {
    xERR(__FILE__, __LINE__, "Unhandled exception in svInitThread(%lu): %s\n", static_cast<unsigned long>(ulCommand),
         e.what());
  } catch (...) {
    xERR(__FILE__, __LINE__, "Unhandled exception in svInitThread(%lu)\n", static_cast<unsigned long>(ulCommand));
  }
  net.SocketClose();
  return QZ_ERROR_UNHANDLED_EXCEPTION;
}

}  // namespace

std::uint32_t msvRegisterServer(_jxsocket* msgSocket, const char* szSvrID, const char* szClientIP) {
  CNetMng net(msgSocket);
  return OnConnection(net, MULTISVR_REGISTER_SERVER, [&] { return RegisterServer(net, szSvrID, szClientIP); });
}

std::uint32_t msvForwardServer(_jxsocket* msgSocket, ULONG ulCommand, const char* szSvrID, const char* szClientIP) {
  CNetMng net(msgSocket);
  return OnConnection(net, ulCommand, [&] { return ForwardServer(net, ulCommand, szSvrID, szClientIP); });
}

std::uint32_t svInitThread(ULONG ulCommand, _jxsocket* msgSocket, UWORD /*uwServerPort*/, UWORD /*uwISCPort*/,
                           SBYTE* pszServerID, SBYTE* pszClientIP, SBYTE* /*pszFileName*/) {
  const bool dbg = DebugOn();
  struct timeval start {};
  gettimeofday(&start, nullptr);
  const char* client = Nil(pszClientIP);
  if (dbg) {
    xDBG(1, __FILE__, __LINE__, "svInitThread() START\n");
    xDBG(1, __FILE__, __LINE__, "%s svInitThread(%lu = %s)\n", client, static_cast<unsigned long>(ulCommand),
         CommandLabel(ulCommand));
  }
  std::uint32_t rc = 0;
  if (msgSocket == nullptr) {
    try {
      if (ulCommand == CHECK_FILESYSTEM) {
        rc = CheckFileSystem();
        if (rc == 0) rc = WriteServerInfo();
        const std::string tmp = std::string(GetHomePath()) + "/tmp/";
        QZDeleteTempFiles(tmp.c_str());
      } else {
        // The other commands come over a connection only.
        rc = QZ_INVALID_VALUE;
      }
    } catch (...) {
      rc = QZ_ERROR_UNHANDLED_EXCEPTION;
      xERR(__FILE__, __LINE__, "Unhandled exception in svInitThread(%lu)\n", static_cast<unsigned long>(ulCommand));
    }
  } else if (ulCommand == CHECK_FILESYSTEM) {
    // The file system check runs in process only.
    rc = QZ_UNAUTHORIZED_ACCESS;
    xERR(__FILE__, __LINE__, "%s svInitThread(%lu) over a connection: closed unrun = %d\n", client,
         static_cast<unsigned long>(ulCommand), static_cast<int>(rc));
    QNetClose(msgSocket);
  } else {
    CNetMng net(msgSocket);
    rc = OnConnection(net, ulCommand, [&]() -> std::uint32_t {
      if (!IsClusterServerAddress(pszClientIP)) {
        xERR(__FILE__, __LINE__, "%s is not a server of the cluster: svInitThread(%lu) refused = %d\n", client,
             static_cast<unsigned long>(ulCommand), QZ_UNAUTHORIZED_ACCESS);
        return Refuse(net, QZ_UNAUTHORIZED_ACCESS);
      }
      if (ulCommand == MULTISVR_REGISTER_SERVER) return RegisterServer(net, pszServerID, pszClientIP);
      return ForwardServer(net, ulCommand, pszServerID, pszClientIP);
    });
  }
  if (dbg) {
    struct timeval end {};
    gettimeofday(&end, nullptr);
    char elapsed[32];
    xDBG(1, __FILE__, __LINE__, "svInitThread() END = %d\n", static_cast<int>(rc));
    xDBG(1, __FILE__, __LINE__, "%s svInitThread(%lu) END = %d Elapsed Time => %s sec.\n", client,
         static_cast<unsigned long>(ulCommand), static_cast<int>(rc), GetElapsedTimeText(start, end, elapsed));
  }
  return rc;
}
