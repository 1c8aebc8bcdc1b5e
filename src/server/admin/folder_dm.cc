// Document management in the folder service: the login test of an EDMS
// bridge (55733), the EDMS server of a process variable (55726), a
// document's web address (55734) and version history (55702), a document
// download here or from the server that owns its process (55719), the lists
// by filter (55727), and the owning server's side of the forwarded list,
// history and download (55730, 55731, 55732).
//
// The request dump files of the forwarded commands, in order:
//   55730  ULONG process id, SBYTE document type, ULONG archive flag,
//          ULONG record-set type, LPSBYTE record-set info (50)
//   55731  ULONG process id, ULONG application-instance id, SBYTE document
//          type, ULONG archive flag, ULONG record-set type, LPSBYTE info (50)
//   55732  LPSBYTE EDMS server id (1024), document id (1024), version (30)
// each followed by LPSBYTE the member who asked (10): the owner serves the
// request with that member's rights, never the fellow server's. The answer
// dump holds the result file as its one file item.
//
// EDMS logins and passwords are read without a debug line and never logged.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/net/netmng.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/admin/admin_commands.h"
#include "server/admin/folder_admin.h"
#include "server/connectors/qzdva.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/folder/admin_common.h"
#include "server/folder/folder_frame.h"
#include "server/folder/folder_rows.h"
#include "server/folder/folder_service.h"
#include "server/folder/qzsfolder.h"
#include "server/query/mf_query.h"
#include "server/support/forward_dump_file.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_files.h"
#include "server/support/server_info.h"
#include "server/support/settings.h"
#include "server/support/soap_util.h"

using namespace qzfolder;

namespace {

// Widths of the request items (text and terminator).
constexpr std::size_t kDMAddrWidth = 501;
constexpr std::size_t kDMLoginWidth = 101;
constexpr std::size_t kDMPasswdWidth = 257;
// An EDMS server id is read at this width for the history, URL and download requests. A forwarded
// download holds the same id to kIdWidth, so an id that fits here can still be turned down by
// DownloadDMDocumentByWireTransfer.
constexpr std::size_t kDMLongIDWidth = 1025;  // EDMS server ids as long texts, document ids
constexpr std::size_t kDMVerWidth = 31;
constexpr std::size_t kDMRSInfoWidth = 51;
// GetDMDocumentURL copies its result into the caller's buffer with this width, so any caller of
// that method must supply a buffer of at least this size, as svrGetDMDocumentURL does.
constexpr std::size_t kDMURLWidth = 6001;
constexpr std::size_t kDMFlagWidth = 32;

// The commands a forwarded request becomes on the owning server.
constexpr ULONG kMultiDMProcDocumentListCommand = 55730;
constexpr ULONG kMultiDMProcDocumentHistoryCommand = 55731;
constexpr ULONG kMultiDMDownloadCommand = 55732;

// Filter kinds of 55727.
constexpr ULONG kDMFolders = 210;
// This kind and 230 are the two that may be answered by another server: svrGetDMResultSetByFilter
// forwards them when the filter names a server other than this one.
constexpr ULONG kDMProcDocumentHistory = 220;
constexpr ULONG kDMProcDocumentLists = 230;
// The one kind whose answer can be a file that must survive the request. The handler marks that
// case with its own flag, so that the file is not tracked like a temporary result.
constexpr ULONG kDMDocKindLists = 240;
// This kind is served by the default branch of both switches in svrGetDMResultSetByFilter. A new
// kind that is added to the check there but gets no case of its own would be parsed and answered
// as a document list.
constexpr ULONG kDMDocumentLists = 250;
constexpr ULONG kDMColumns = 280;

// A temporary file removed when the holder goes, unless released.
struct TempFile {
  // An empty path means there is nothing to remove, and releasing the file means emptying the
  // path. Keep one holder for each file, because a copied holder would unlink the same path a
  // second time.
  char path[kPathWidth] = "";
  ~TempFile() {
    if (path[0] != '\0') ::unlink(path);
  }
};

// The list and history methods that work on this server's data ask this after the login check and
// before they open a database, so an unknown type costs no session and leaves no result file.
bool IsRSType(ULONG t) { return t == kRSFileRaw || t == kRSFileXML; }

// Logs and hands back the code in one call, so a method can return the result directly. The file
// and line in the log are those of this function, not of the method that refused the type.
std::uint32_t InvalidRSType(ULONG t) {
  xERR(__FILE__, __LINE__, "Invalid RecordSet Type (%lu) = %d\n", static_cast<unsigned long>(t), QZ_INVALID_VALUE);
  return QZ_INVALID_VALUE;
}

// The member a request works for: the one a forwarded request names, else
// the session's.
const char* Member(const char* pszUserID, const char* pszForUserID) {
  // Null and empty both mean that nobody else is named. The result points at one of the two
  // arguments and is not a copy, so it lasts no longer than they do. ReadForwarded refuses an
  // empty asker, since here it would turn into the fellow server's own login.
  return pszForUserID != nullptr && pszForUserID[0] != '\0' ? pszForUserID : pszUserID;
}

// Opens the database a process list reads: the archive database when the
// flag says so and one is configured, else the default one.
std::uint32_t OpenProcessDB(CDSessionScope& db, int bIsArchive) {
  // The session is opened in the caller's scope object, which must stay alive as long as an
  // adapter or record set uses the connection.
  std::uint32_t rc = 0;
  if (bIsArchive != 0) {
    // The name stays empty when no archive is configured, and the request then falls through to
    // the default database. With bIsArchive 1 and no archive, the list is therefore read from the
    // default database and no error is returned. A failed lookup of the name is different: it ends
    // the request.
    char pipe[QZ_ARCHIVE_PIPE_NAME_SIZE] = "";
    if ((rc = GetArchivePipeName(pipe)) != 0) return rc;
    if (pipe[0] != '\0') {
      if ((rc = db.Open(pipe)) != 0) xERR(__FILE__, __LINE__, "archiveConnection.OpenSession(%s) = %d\n", pipe, static_cast<int>(rc));
      return rc;
    }
  }
  if ((rc = db.Open()) != 0) xERR(__FILE__, __LINE__, "CDConnection::OpenSession() = %d\n", static_cast<int>(rc));
  return rc;
}

// The process kinds of the lists: the member must see the process (its
// folder rights on the live database, the process found there or in the
// archive database).
std::uint32_t MaySeeProcessDocuments(const char* pszServerID, ULONG ulProcID, const char* pszMemberID) {
  // This session is separate from the one the caller opens later for the list, and it closes on
  // return. It goes to the default database whatever the archive flag of the request says, because
  // the rights of the member are kept there.
  CDSessionScope live;
  std::uint32_t rc = live.Open();
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDConnection::OpenSession() = %d\n", static_cast<int>(rc));
    return rc;
  }
  return MaySeeProcess(live.get(), pszServerID, ulProcID, pszMemberID);
}

// Reads the member who asked, the last item of a forwarded dump file.
std::uint32_t ReadAsker(CDUMPFILE& dump, char* pszAsker) {
  // The text is read into a local buffer first and copied on success, so after a failed read
  // pszAsker still holds what the caller put there. The target needs room for kIdWidth bytes.
  std::vector<char> who(kIdWidth, '\0');
  const std::uint32_t rc = dump.ReadLPSBYTE(who.data(), static_cast<ULONG>(who.size()));
  // QZ_INVALID_VALUE from the reader is taken as text that does not fit and reported as
  // QZ_NET_DATA_TOO_LONG. Other codes pass through unchanged.
  if (rc == QZ_INVALID_VALUE) return QZ_NET_DATA_TOO_LONG;
  if (rc == 0) CopyField(pszAsker, kIdWidth, who.data());
  return rc;
}

// A string item of a dump file into a buffer of the width: longer text fails
// the read with QZ_NET_DATA_TOO_LONG, never cut.
std::uint32_t ReadDumpText(CDUMPFILE& dump, char* pszField, std::size_t width) {
  // The width is the whole size of the buffer, terminator included, so callers pass sizeof of the
  // array and not its length less one.
  const std::uint32_t rc = dump.ReadLPSBYTE(pszField, static_cast<ULONG>(width));
  if (rc == QZ_INVALID_VALUE) return QZ_NET_DATA_TOO_LONG;
  return rc;
}

// The receiving side's request: the server id, the file flag, the dump file
// (received, read by fnItems, deleted on every path). Only a fellow
// server's login gets past the check, before the dump file is received.
template <typename F>
std::uint32_t ReadForwarded(CFldrRequest& r, char* pszTarget, char* pszAsker, F fnItems) {
  // The target id is taken off the wire and shown in the debug log of the handlers. The methods
  // that do the work get this server's own id, not this one.
  std::uint32_t rc = r.Text("pszServerID", pszTarget, kIdWidth);
  ULONG flag = 0;
  // The flag is on the wire only when r.SA() is nonzero. Its value is not used, but it has to be
  // consumed, or the receive of the dump file would start at the wrong item.
  if (rc == 0 && r.SA() != 0) rc = r.Num("bDummyFlag", &flag);
  // The dump file names the member whose rights will count, and the served method takes that name
  // in place of the session's user. This check must therefore stand before anything in the file is
  // used, since it ties that privilege to a server's login.
  if (rc == 0) rc = CheckPeerLogin(nullptr, r.szUserID);
  char path[kPathWidth] = "";
  // The path may be set although the receive failed, which is why the removal below tests the path
  // and not the return code.
  if (rc == 0 && (rc = r.RecvTmp('C', path, "_qzrs")) != 0) {
    xERR(__FILE__, __LINE__, "SAGetFile() = %d\n", static_cast<int>(rc));
  }
  if (rc == 0) {
    // The reader lives in this block, so it is gone before the file is unlinked below.
    CDUMPFILE dump(1);
    if ((rc = dump.Open(path)) != 0) xERR(__FILE__, __LINE__, "CDUMPFILE::Open([%s]) = %d\n", path, static_cast<int>(rc));
    // The items are read one after the other without names, so fnItems must consume exactly those
    // that stand before the asker, in the order they were written. If a 55731 reader left out the
    // application-instance id, the document type would be read from that number and each later
    // item would shift too.
    if (rc == 0) rc = fnItems(dump);
    if (rc == 0) rc = ReadAsker(dump, pszAsker);
    if (rc != 0) xERR(__FILE__, __LINE__, "CDUMPFILE::Read() err. (%d)\n", static_cast<int>(rc));
  }
  if (path[0] != '\0') ::unlink(path);
  // An empty name must not get through. Member() would fall back to the session's user, which is
  // the fellow server's login here, and the request would run with that server's rights instead of
  // the member's.
  if (rc == 0 && pszAsker[0] == '\0') {
    xERR(__FILE__, __LINE__, "Forwarded request without its member = %d\n", QZ_UNAUTHORIZED_ACCESS);
    rc = QZ_UNAUTHORIZED_ACCESS;
  }
  return rc;
}

// The receiving side's answer: the result file in a new dump file, sent
// after acknowledgement 0, "UC" and the ULONG 1. The dump file goes when
// its object does.
std::uint32_t AnswerForwarded(CFldrRequest& r, CQZSFolder& f, const char* pszFile) {
  // This object has to live until r.Answer returns, because the file it owns is the one being
  // sent.
  CDUMPFILE out(1);
  std::uint32_t rc = out.Open();
  if (rc == 0) rc = out.WriteFile(pszFile);
  // The dump is closed before the answer starts, so the file is complete when it goes out. Up to
  // this point nothing has been sent by this function, and an error can still be answered with
  // r.Fail.
  if (rc == 0) rc = out.Close();
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDUMPFILE::Close() err. (%d)\n", static_cast<int>(rc));
    return r.Fail(rc);
  }
  // The letters describe what follows in order: U is the number sent by the function, C is the
  // file in the list. Change the letters, the send function and the file list together.
  rc = r.Answer(0, "UC", [](CNetMng& net) { net.SendULONG(1); }, {{'C', out.GetDumpFileName()}});
  if (rc == 0 && f.fDebug != 0) xDBG(1, __FILE__, __LINE__, "Folders recordset sendfile success\n");
  return rc;
}

// Whether a document of an EDMS server is one the member may fetch, and
// with which login: an attachment's document with the member's own login
// (*pbMember 1); an application document of a process with the system login,
// only for a member who may see that process. A document no process of this
// server links is not served (2520). Links are read on the live database,
// then on the archive database.
std::uint32_t DocumentAccess(CDConnection* pConn, const char* pszDMSvrID, const char* pszDocID, const char* pszVer,
                             const char* pszMemberID, int* pbMember) {
  *pbMember = 0;
  // A null and an empty version are treated alike: the document is then looked up by its id,
  // whichever version a process links.
  const bool ver = pszVer != nullptr && pszVer[0] != '\0';
  auto find = [&](CDConnection* conn, std::unique_ptr<CDRecordSet>* rs) -> std::uint32_t {
    // Both queries take their whole key twice, which makes six values with a version and four
    // without. Keep the number and order of the values in step with the query text when either
    // changes.
    std::uint32_t rc = ver ? RunCatalogueQuery(conn, qzq::QUERY_GET_DM_DOC_LINK_BY_VERSION,
                                             {pszDMSvrID, pszDocID, pszVer, pszDMSvrID, pszDocID, pszVer}, rs)
                           : RunCatalogueQuery(conn, qzq::QUERY_GET_DM_DOC_LINK, {pszDMSvrID, pszDocID, pszDMSvrID, pszDocID}, rs);
    if (rc != 0) xERR(__FILE__, __LINE__, "CDConnection::Execute() = %d\n", static_cast<int>(rc));
    // A call that succeeds without giving a record set is turned into an error here, so the code
    // below can use the pointer without testing it again.
    if (rc == 0 && !*rs) rc = QZ_INVALID_VALUE;
    return rc;
  };
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc = find(pConn, &rs);
  if (rc != 0) return rc;
  // Declared outside the block that opens it, because rows found in the archive are read in the
  // loop further down and need their connection until then.
  CDSessionScope archive;
  // The archive is asked only when the live database has no row at all. One live row is enough to
  // decide the request without it.
  if (rs->GetRecordCount() == 0) {
    char pipe[QZ_ARCHIVE_PIPE_NAME_SIZE] = "";
    if ((rc = GetArchivePipeName(pipe)) != 0) return rc;
    // Without a configured archive the empty live result stands, and the request is refused below
    // as a document that no process uses.
    if (pipe[0] != '\0') {
      if ((rc = archive.Open(pipe)) != 0) return rc;
      rs.reset();
      if ((rc = find(archive.get(), &rs)) != 0) return rc;
    }
  }
  if (rs->GetRecordCount() == 0) {
    xERR(__FILE__, __LINE__, "No process uses the document [%s] = %d\n", pszDMSvrID, QZ_UNAUTHORIZED_ACCESS);
    return QZ_UNAUTHORIZED_ACCESS;
  }
  // An attachment of any row: the member's own login decides.
  std::string procSvr, proc;
  // The loop goes over the rows before any process is checked, so an attachment row wins wherever
  // it stands. With two application rows followed by one of type "T", the function leaves at the
  // third row with *pbMember 1 and MaySeeProcess is not called.
  for (std::uint32_t ok = rs->MoveFirst(); ok == 0 && !rs->GetEOF(); ok = rs->MoveNext()) {
    if (Col(*rs, "type") == "T") {
      *pbMember = 1;
      return 0;
    }
    // Remembers the first row that carries a server id; later rows leave the pair untouched, so
    // server and process id come from the same row.
    if (procSvr.empty()) {
      procSvr = Col(*rs, "svrid");
      proc = Col(*rs, "procid");
    }
  }
  // The rights are asked on pConn, the live connection, even when the link was found in the
  // archive. The process id arrives as text: "4711" becomes 4711, and an empty text becomes 0.
  return MaySeeProcess(pConn, procSvr.c_str(), static_cast<ULONG>(std::strtoul(proc.c_str(), nullptr, 10)),
                       pszMemberID);
}

}  // namespace

// ---- methods -------------------------------------------------------------------------------

std::uint32_t CQZSFolder::ConnectDMServer(char* pszSessionKey, const char* /*pszServerID*/, const char* pszUserID,
                                          const char* pszClientIP, const char* pszDMIP, ULONG ulDMPort,
                                          const char* pszDMUserID, const char* pszDMPassword, char* pszResultFile) {
  // Emptied before the first return, since the handler passes this buffer to r.Track whatever the
  // outcome. An empty name tells it that there is no file.
  pszResultFile[0] = '\0';
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP, "CheckLoginInfo() = %d\n");
    if (rc != 0) return rc;
    // The server connects to an address the client names: only for the
    // administrators of outside servers.
    {
      // The block closes this session before the connection to the EDMS server is tried, so no
      // database session is held while the outside server is slow to answer.
      CDSessionScope db;
      if ((rc = OpenAdminSession(db, pszUserID, kSystemAuthFolder)) != 0) return rc;
    }
    CQZDVA dva;
    rc = dva.ConnectServer(pszDMIP, ulDMPort, pszDMUserID, pszDMPassword, pszResultFile);
    // The warning code counts as a connection that worked: the result file is kept and the handler
    // sends it together with that code. With any other error the file is removed and its name
    // emptied.
    if (rc != 0 && rc != QZ_EDMS_CONNECT_WARNING) {
      xERR(__FILE__, __LINE__, "CQZDVA::ConnectServer() = %d\n", static_cast<int>(rc));
      if (pszResultFile[0] != '\0') ::unlink(pszResultFile);
      pszResultFile[0] = '\0';
    }
    return rc;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// Finds the server id in one of three ways, then has the adapter write that server's data to an
// XML file. Type 'C' takes the id as given, 'V' reads a variable of the process definition, and
// any other value reads a variable of a running instance. For the two variable types the id is
// worked out from the stored value. Both outputs stay empty on failure.
std::uint32_t CQZSFolder::GetDMServerInfo(char* pszSessionKey, const char* pszServerID, const char* pszUserID,
                                          const char* pszClientIP, ULONG ulDMIDType, const char* pszDMSvrID,
                                          ULONG ulProcID, ULONG ulRlvntDataSeq, char* pszDMServerID,
                                          char* pszServerInfoXMLFile) {
  pszDMServerID[0] = '\0';
  pszServerInfoXMLFile[0] = '\0';
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP, "CheckLoginInfo() = %d\n");
    if (rc != 0) return rc;
    CDSessionScope db;
    if ((rc = OpenDBSession(db)) != 0) return rc;
    char server[QZ_DVA_SVRID_SIZE] = "";
    CQZDVA dva;
    // The type travels as a number that holds a character code: the client sends 67 for 'C' and 86
    // for 'V'.
    if (ulDMIDType == 'C') {
      CopyField(server, sizeof server, pszDMSvrID);
    } else {
      // The query takes its values as text, so process 812 with sequence 3 is passed as "812" and
      // "3". The strings are named variables because their c_str pointers must remain valid during
      // the call.
      const std::string proc = std::to_string(ulProcID), seq = std::to_string(ulRlvntDataSeq);
      std::unique_ptr<CDRecordSet> rs;
      rc = RunCatalogueQuery(db.get(), ulDMIDType == 'V' ? qzq::QUERY_GET_DM_DEF_VARIABLE : qzq::QUERY_GET_DM_INST_VARIABLE,
                             {proc.c_str(), seq.c_str(), pszServerID}, &rs);
      if (rc != 0) return rc;
      if (!rs) {
        xERR(__FILE__, __LINE__, "pRecordSet is NULL = %d\n", QZ_INVALID_HANDLE);
        return QZ_INVALID_HANDLE;
      }
      // The process, sequence and server id must pick out exactly one variable. No row and several
      // rows are both refused, since either would leave the server id to chance.
      if (rs->GetRecordCount() != 1) {
        xERR(__FILE__, __LINE__, "RecordCount is not 1, but %lu\n", static_cast<unsigned long>(rs->GetRecordCount()));
        return QZ_DB_INVALID_RECORD_COUNT;
      }
      if (rs->MoveFirst() != 0) {
        xERR(__FILE__, __LINE__, "RecordSet is invalid\n");
        return QZ_INVALID_VALUE;
      }
      const std::string value = Col(*rs, "value");
      if (value.empty()) {
        xERR(__FILE__, __LINE__, "'Value' is NULL = %d\n", QZ_INVALID_VALUE);
        return QZ_INVALID_VALUE;
      }
      // The first of two calls on the same adapter. The server is not known yet, so the adapter
      // gets the connection with an empty id, which is enough for GetFolderInfo to work out the
      // server from the value.
      if ((rc = dva.SetSessionInfo(db.get(), "", nullptr, nullptr)) != 0) return rc;
      if ((rc = dva.GetFolderInfo(value.c_str(), server, nullptr)) != 0) {
        xERR(__FILE__, __LINE__, "CQZDVA::GetFolderInfo() = %d\n", static_cast<int>(rc));
        return rc;
      }
    }
    // Now the adapter is bound to the server that was given or found. The two null arguments stand
    // for the system login, so the member needs no EDMS login of their own for this request.
    if ((rc = dva.SetSessionInfo(db.get(), server, nullptr, nullptr)) != 0) {
      xERR(__FILE__, __LINE__, "CQZDVA::SetSessionInfo() = %d\n", static_cast<int>(rc));
      return rc;
    }
    if ((rc = dva.GetDMServerInfo(pszServerInfoXMLFile)) != 0) {
      xERR(__FILE__, __LINE__, "CQZDVA::GetDMServerInfo() = %d\n", static_cast<int>(rc));
      if (pszServerInfoXMLFile[0] != '\0') ::unlink(pszServerInfoXMLFile);
      pszServerInfoXMLFile[0] = '\0';
      return rc;
    }
    // The id is handed out last, so a caller never sees one beside a failed request. The target
    // must have room for kIdWidth bytes.
    CopyField(pszDMServerID, kIdWidth, server);
    return 0;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

std::uint32_t CQZSFolder::GetDMDocumentURL(char* pszSessionKey, const char* /*pszServerID*/, const char* pszUserID,
                                           const char* pszClientIP, const char* pszDMSvrID,
                                           const char* pszMetaXMLFile, char* pszURL) {
  pszURL[0] = '\0';
  try {
    CDSessionScope db;
    std::uint32_t rc = OpenUserSession(db, pszSessionKey, pszUserID, pszClientIP, OpenLog::kQuiet);
    if (rc != 0) return rc;
    CQZDVA dva;
    // This form of the call, with the user id and no login arguments, works under the member's own
    // EDMS login.
    if ((rc = dva.SetSessionInfo(db.get(), pszDMSvrID, pszUserID)) != 0) {
      xERR(__FILE__, __LINE__, "CQZDVA::SetSessionInfo() = %d\n", static_cast<int>(rc));
      return rc;
    }
    // GetDocumentURL takes no length, so the buffer is made as large as the greater of the two
    // limits. The copy below then bounds the result to the width the caller provides. Shrinking
    // this buffer to the caller's width could let the adapter write past its end.
    std::vector<char> url(QZ_EDMS_ID_SIZE > kDMURLWidth ? QZ_EDMS_ID_SIZE : kDMURLWidth, '\0');
    // A request without a meta file reaches the adapter as an empty path, never as a null pointer.
    if ((rc = dva.GetDocumentURL(pszMetaXMLFile != nullptr ? pszMetaXMLFile : "", url.data())) != 0) {
      xERR(__FILE__, __LINE__, "CQZDVA::GetDocumentURL() = %d\n", static_cast<int>(rc));
      return rc;
    }
    CopyField(pszURL, kDMURLWidth, url.data());
    return 0;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

std::uint32_t CQZSFolder::GetDMDocumentHistory(char* pszSessionKey, const char* /*pszServerID*/,
                                               const char* pszUserID, const char* pszClientIP,
                                               const char* pszDMSvrID, const char* pszDocID, const char* pszVer,
                                               ULONG ulRecordSetType, const char* /*pszRecordSetInfo*/,
                                               char* pszRSFile) {
  pszRSFile[0] = '\0';
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    if (!IsRSType(ulRecordSetType)) return InvalidRSType(ulRecordSetType);
    CDSessionScope db;
    if ((rc = db.Open()) != 0) return rc;
    CQZDVA dva;
    // The member's own EDMS login is used, so it is the EDMS server that decides whether the
    // history may be read. No process link is looked up here, unlike in DownloadDMDocument.
    if ((rc = dva.SetSessionInfo(db.get(), pszDMSvrID, pszUserID)) != 0) return rc;
    if ((rc = dva.GetDocumentHistory(pszDMSvrID, pszDocID, pszVer, ulRecordSetType, pszRSFile)) != 0) {
      xERR(__FILE__, __LINE__, "CQZDVA::GetDocumentHistory() = %d\n", static_cast<int>(rc));
      if (pszRSFile[0] != '\0') ::unlink(pszRSFile);
      pszRSFile[0] = '\0';
    }
    return rc;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// Serves a member of this server and a request forwarded by another one. In the first case
// pszForUserID is left out; in the second it names the member who asked. The session check uses
// the login that made the call, while the document rights and the EDMS login go by the member.
std::uint32_t CQZSFolder::DownloadDMDocument(char* pszSessionKey, const char* /*pszServerID*/,
                                             const char* pszUserID, const char* pszClientIP,
                                             const char* pszDMSvrID, const char* pszDocID, const char* pszVer,
                                             char* pszFilePath, const char* pszForUserID) {
  pszFilePath[0] = '\0';
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP, "CheckLoginInfo() = %d\n");
    if (rc != 0) return rc;
    const char* member = Member(pszUserID, pszForUserID);
    CDSessionScope db;
    if ((rc = db.Open()) != 0) return rc;
    int bMember = 0;
    // This must come before the adapter is bound: it settles whether the document may be served at
    // all, and bMember then picks the login. Without it the system login below could fetch
    // documents that the member has no right to see.
    if ((rc = DocumentAccess(db.get(), pszDMSvrID, pszDocID, pszVer, member, &bMember)) != 0) return rc;
    CQZDVA dva;
    // An attachment is fetched under the member's own login. For an application document the null
    // arguments choose the system login, which is acceptable because DocumentAccess has already
    // checked the member against the process.
    rc = bMember != 0 ? dva.SetSessionInfo(db.get(), pszDMSvrID, member)
                      : dva.SetSessionInfo(db.get(), pszDMSvrID, nullptr, nullptr);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CQZDVA::SetSessionInfo() = %d\n", static_cast<int>(rc));
      return rc;
    }
    // An empty version asks for the newest one. The test matches the one in DocumentAccess, so the
    // link that was checked and the document that is fetched follow the same rule.
    rc = pszVer != nullptr && pszVer[0] != '\0' ? dva.GetDocument(pszDocID, pszVer, pszFilePath)
                                                : dva.GetLatestDocument(pszDocID, pszFilePath);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CQZDVA::GetDocument() = %d\n", static_cast<int>(rc));
      if (pszFilePath[0] != '\0') ::unlink(pszFilePath);
      pszFilePath[0] = '\0';
    }
    return rc;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

namespace {

// The start of a forwarding: the session check and the owner's record.
std::uint32_t ForwardCheck(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                           const char* pszRemoteServerID, SERVERINFO* pOwner) {
  std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP, "CheckLoginInfo() = %d\n");
  if (rc != 0) return rc;
  SERVERINFO me{};
  if ((rc = MyServerInfo(&me)) != 0) return rc;
  // The caller's record is filled here, and a server id that cannot be resolved stops the
  // forwarding before a dump file is written.
  return OwnerServerInfo(pszRemoteServerID, pOwner, OwnerLog::kWithID);
}

}  // namespace

std::uint32_t CQZSFolder::DownloadDMDocumentByWireTransfer(char* pszSessionKey, const char* /*pszServerID*/,
                                                           const char* pszUserID, const char* pszClientIP,
                                                           const char* pszRemoteServerID, const char* pszDMSvrID,
                                                           const char* pszDocID, const char* pszVer,
                                                           char* pszFilePath) {
  pszFilePath[0] = '\0';
  try {
    SERVERINFO owner{};
    std::uint32_t rc = ForwardCheck(pszSessionKey, pszUserID, pszClientIP, pszRemoteServerID, &owner);
    if (rc != 0) return rc;
    // The owner holds the EDMS server id to 10 characters.
    if (pszDMSvrID == nullptr || std::strlen(pszDMSvrID) >= kIdWidth) {
      // The check is made here because the owner reads the id into a buffer of kIdWidth bytes. An
      // id of 10 characters goes through; one of 11 is refused before anything is sent, instead of
      // failing on the other server.
      xERR(__FILE__, __LINE__, "EDMS server id longer than its field (%d)\n", QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    CDUMPFILE dump(1);
    rc = dump.Open();
    // The order is fixed by the reader in svrMultiDownloadDMDocument: server id, document id,
    // version, then the member. A change here needs the same change there, on both servers.
    if (rc == 0) rc = dump.WriteLPSBYTE(pszDMSvrID);
    if (rc == 0) rc = dump.WriteLPSBYTE(pszDocID);
    // An empty text is written for a missing version, so the item is still present and the owner
    // fetches the latest document.
    if (rc == 0) rc = dump.WriteLPSBYTE(pszVer != nullptr ? pszVer : "");
    // The session's user goes last. On the owner this name becomes the asker whose rights are
    // checked, as the request itself arrives under a server's login.
    if (rc == 0) rc = dump.WriteLPSBYTE(pszUserID);
    if (rc == 0) rc = dump.Close();
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CDUMPFILE::Close() = %d\n", static_cast<int>(rc));
      return rc;
    }
    // Holds the answer dump and removes it on every way out, also when the send fails after part
    // of the answer has been stored.
    TempFile answer;
    // The request dump belongs to the dump object and must exist until this call returns, so that
    // object has to stay in the scope of the method.
    if ((rc = SendDumpFileToServer(pszRemoteServerID, kMultiDMDownloadCommand, dump.GetDumpFileName(), answer.path)) != 0) {
      xERR(__FILE__, __LINE__, "CSOAPUtil::PostFileToURI() = %d\n", static_cast<int>(rc));
      return rc;
    }
    // The answer is itself a dump file and not yet the document; the document is its one file item
    // and is taken out into the path for the caller.
    return TakeAnswerFile(answer.path, pszFilePath);
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

std::uint32_t CQZSFolder::GetDMProcDocumentLists(char* pszSessionKey, const char* pszServerID, const char* pszUserID,
                                                 const char* pszClientIP, ULONG ulRecordSetType,
                                                 const char* /*pszRecordSetInfo*/, ULONG ulProcID, char cType,
                                                 int bIsArchive, char* pszRSFile, const char* pszForUserID) {
  pszRSFile[0] = '\0';
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    if (!IsRSType(ulRecordSetType)) return InvalidRSType(ulRecordSetType);
    // The adapter runs under the system login below, so it does not limit what this member sees.
    // This check is what does, and it must pass before any list is built.
    if ((rc = MaySeeProcessDocuments(pszServerID, ulProcID, Member(pszUserID, pszForUserID))) != 0) return rc;
    // Declared before the adapter, so the adapter is destroyed first and does not outlive the
    // connection it was given.
    CDSessionScope db;
    if ((rc = OpenProcessDB(db, bIsArchive)) != 0) return rc;
    CQZDVA dva;
    if ((rc = dva.SetSessionInfo(db.get(), "", nullptr, nullptr)) != 0) return rc;
    if ((rc = dva.GetProcDocumentList(pszServerID, ulProcID, cType, ulRecordSetType, pszRSFile)) != 0) {
      xERR(__FILE__, __LINE__, "CQZDVA::GetProcDocumentList() = %d\n", static_cast<int>(rc));
      if (pszRSFile[0] != '\0') ::unlink(pszRSFile);
      pszRSFile[0] = '\0';
    }
    return rc;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

std::uint32_t CQZSFolder::GetDMProcDocumentHistory(char* pszSessionKey, const char* pszServerID,
                                                   const char* pszUserID, const char* pszClientIP,
                                                   ULONG ulRecordSetType, const char* /*pszRecordSetInfo*/,
                                                   ULONG ulProcID, ULONG ulAppInstID, char cType, int bIsArchive,
                                                   char* pszRSFile, const char* pszForUserID) {
  pszRSFile[0] = '\0';
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    if (!IsRSType(ulRecordSetType)) return InvalidRSType(ulRecordSetType);
    // The check is on the process as a whole; the application instance only narrows the rows
    // afterwards. The member is the asker of a forwarded request, or else the session's user.
    if ((rc = MaySeeProcessDocuments(pszServerID, ulProcID, Member(pszUserID, pszForUserID))) != 0) return rc;
    CDSessionScope db;
    if ((rc = OpenProcessDB(db, bIsArchive)) != 0) return rc;
    CQZDVA dva;
    if ((rc = dva.SetSessionInfo(db.get(), "", nullptr, nullptr)) != 0) return rc;
    if ((rc = dva.GetProcDocumentHistory(pszServerID, ulProcID, ulAppInstID, cType, ulRecordSetType, pszRSFile)) != 0) {
      xERR(__FILE__, __LINE__, "CQZDVA::GetProcDocumentHistory() = %d\n", static_cast<int>(rc));
      if (pszRSFile[0] != '\0') ::unlink(pszRSFile);
      pszRSFile[0] = '\0';
    }
    return rc;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

namespace {

// The forwarded list or history: the dump file (written by fnItems) goes
// to the owner; the rows come back with the owner's server id.
template <typename F>
std::uint32_t ForwardList(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                          const char* pszRemoteServerID, ULONG ulCommand, ULONG ulRecordSetType,
                          const char* pszRecordSetInfo, char* pszRSFile, F fnItems) {
  SERVERINFO owner{};
  std::uint32_t rc = ForwardCheck(pszSessionKey, pszUserID, pszClientIP, pszRemoteServerID, &owner);
  if (rc != 0) return rc;
  CDUMPFILE dump(1);
  rc = dump.Open();
  // The caller's own items come first, since the common ones written below follow them in both
  // dump formats.
  if (rc == 0) rc = fnItems(dump);
  // The owner is asked for raw rows whatever the client wants. The client's type goes to
  // SaveForwardedRecords instead: a client that asks for XML has 'raw' written in the dump, and
  // the XML file is made on this server.
  if (rc == 0) rc = dump.WriteULONG(kRSFileRaw);
  if (rc == 0) rc = dump.WriteLPSBYTE(pszRecordSetInfo != nullptr ? pszRecordSetInfo : "");
  if (rc == 0) rc = dump.WriteLPSBYTE(pszUserID);
  if (rc == 0) rc = dump.Close();
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDUMPFILE::Close() = %d\n", static_cast<int>(rc));
    return rc;
  }
  // The columns that take the owner's server id, ended by a null pointer. The list must keep that
  // last entry, because no count is passed along with it.
  static const char* const kServerColumns[] = {"svrid", nullptr};
  // The file name is made before the request is sent, so from here on a failure has to unlink the
  // file and empty the name.
  if ((rc = GetServerTempFileName("_qzsfldr", pszRSFile)) != 0) return rc;
  rc = SaveForwardedRecords(pszRemoteServerID, ulCommand, dump.GetDumpFileName(), owner.szServerID, kServerColumns,
                            ulRecordSetType, pszRecordSetInfo, pszRSFile, true);
  if (rc != 0) {
    ::unlink(pszRSFile);
    pszRSFile[0] = '\0';
  }
  return rc;
}

}  // namespace

std::uint32_t CQZSFolder::GetDMProcDocumentListsByWireTransfer(char* pszSessionKey, const char* /*pszServerID*/,
                                                               const char* pszUserID, const char* pszClientIP,
                                                               ULONG ulRecordSetType, const char* pszRecordSetInfo,
                                                               const char* pszRemoteServerID, ULONG ulProcID,
                                                               char cType, int bIsArchive, char* pszRSFile) {
  pszRSFile[0] = '\0';
  try {
    // The function captures by reference, which holds because ForwardList calls it before
    // returning and does not keep it.
    return ForwardList(pszSessionKey, pszUserID, pszClientIP, pszRemoteServerID, kMultiDMProcDocumentListCommand,
                       ulRecordSetType, pszRecordSetInfo, pszRSFile, [&](CDUMPFILE& d) -> std::uint32_t {
                         std::uint32_t rc = d.WriteULONG(ulProcID);
                         if (rc == 0) rc = d.WriteSBYTE(cType);
                         // The flag is brought down to 1 or 0 because the owner tests for exactly
                         // 1. A flag of 2 sent as it stands would make the owner read the default
                         // database instead of the archive.
                         if (rc == 0) rc = d.WriteULONG(bIsArchive != 0 ? 1 : 0);
                         return rc;
                       });
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

std::uint32_t CQZSFolder::GetDMProcDocumentHistoryByWireTransfer(char* pszSessionKey, const char* /*pszServerID*/,
                                                                 const char* pszUserID, const char* pszClientIP,
                                                                 ULONG ulRecordSetType, const char* pszRecordSetInfo,
                                                                 const char* pszRemoteServerID, ULONG ulProcID,
                                                                 ULONG ulAppInstID, char cType, int bIsArchive,
                                                                 char* pszRSFile) {
  pszRSFile[0] = '\0';
  try {
    return ForwardList(pszSessionKey, pszUserID, pszClientIP, pszRemoteServerID, kMultiDMProcDocumentHistoryCommand,
                       ulRecordSetType, pszRecordSetInfo, pszRSFile, [&](CDUMPFILE& d) -> std::uint32_t {
                         std::uint32_t rc = d.WriteULONG(ulProcID);
                         // The application-instance id stands between the process id and the
                         // document type, and this is the one difference from the 55730 items. The
                         // reader in svrMultiGetDMProcDocumentHistory expects the same place.
                         if (rc == 0) rc = d.WriteULONG(ulAppInstID);
                         if (rc == 0) rc = d.WriteSBYTE(cType);
                         if (rc == 0) rc = d.WriteULONG(bIsArchive != 0 ? 1 : 0);
                         return rc;
                       });
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

namespace {
// One direct list of an EDMS server (folders, columns, documents, search):
// the adapter under the member's login.
std::uint32_t DirectList(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                          const char* pszDMSvrID, ULONG ulRecordSetType,
                                          const std::function<std::uint32_t(CQZDVA&)>& fnList) {
  // The list function runs inside this block, so an exception thrown in it is turned into a return
  // code as well. It gets the adapter while the session is still open and must not keep a
  // reference to it.
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    if (!IsRSType(ulRecordSetType)) return InvalidRSType(ulRecordSetType);
    CDSessionScope db;
    if ((rc = db.Open()) != 0) return rc;
    CQZDVA dva;
    if ((rc = dva.SetSessionInfo(db.get(), pszDMSvrID, pszUserID)) != 0) {
      xERR(__FILE__, __LINE__, "CQZDVA::SetSessionInfo() = %d\n", static_cast<int>(rc));
      return rc;
    }
    return fnList(dva);
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// The common end of the direct lists. It passes the code through unchanged; on an error it also
// removes a partly written file and empties the name, so the handler has nothing left to send or
// track. The op text serves only the log.
std::uint32_t ListDone(std::uint32_t rc, const char* op, char* pszRSFile) {
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CQZDVA::%s() = %d\n", op, static_cast<int>(rc));
    if (pszRSFile[0] != '\0') ::unlink(pszRSFile);
    pszRSFile[0] = '\0';
  }
  return rc;
}
}  // namespace

std::uint32_t CQZSFolder::GetDMFolders(char* pszSessionKey, const char* /*pszServerID*/, const char* pszUserID,
                                       const char* pszClientIP, ULONG ulRecordSetType, const char* /*pszRSInfo*/,
                                       const char* pszDMSvrID, const char* pszFolderID, char* pszRSFile) {
  // The name is emptied here because DirectList does not know the result file. When the login or
  // the record-set type is refused, the list function never runs and ListDone gets no chance to do
  // it.
  pszRSFile[0] = '\0';
  return DirectList(pszSessionKey, pszUserID, pszClientIP, pszDMSvrID, ulRecordSetType, [&](CQZDVA& d) {
    return ListDone(d.GetFolders(pszFolderID, ulRecordSetType, pszRSFile), "GetFolders", pszRSFile);
  });
}

std::uint32_t CQZSFolder::GetDMColumns(char* pszSessionKey, const char* /*pszServerID*/, const char* pszUserID,
                                       const char* pszClientIP, ULONG ulRecordSetType, const char* /*pszRSInfo*/,
                                       const char* pszDMSvrID, const char* pszFolderID, char* pszRSFile) {
  pszRSFile[0] = '\0';
  return DirectList(pszSessionKey, pszUserID, pszClientIP, pszDMSvrID, ulRecordSetType, [&](CQZDVA& d) {
    return ListDone(d.GetColumns(pszFolderID, ulRecordSetType, pszRSFile), "GetColumns", pszRSFile);
  });
}

std::uint32_t CQZSFolder::GetDMDocuments(char* pszSessionKey, const char* /*pszServerID*/, const char* pszUserID,
                                         const char* pszClientIP, ULONG ulRecordSetType, const char* /*pszRSInfo*/,
                                         const char* pszDMSvrID, const char* pszFolderID, char* pszRSFile) {
  pszRSFile[0] = '\0';
  return DirectList(pszSessionKey, pszUserID, pszClientIP, pszDMSvrID, ulRecordSetType, [&](CQZDVA& d) {
    return ListDone(d.GetDocumentList(pszFolderID, ulRecordSetType, pszRSFile), "GetDocumentList", pszRSFile);
  });
}

// The argument order differs from that of the other direct lists: the EDMS server, search text and
// folder come before the record-set type. Several are plain character pointers, so the compiler
// would not notice a swap.
std::uint32_t CQZSFolder::SearchDMDocument(char* pszSessionKey, const char* /*pszServerID*/, const char* pszUserID,
                                           const char* pszClientIP, const char* pszDMSvrID, const char* pszSearch,
                                           const char* pszFolderID, int bRecursive, ULONG ulRecordSetType,
                                           const char* /*pszRSInfo*/, char* pszRSFile) {
  pszRSFile[0] = '\0';
  return DirectList(pszSessionKey, pszUserID, pszClientIP, pszDMSvrID, ulRecordSetType, [&](CQZDVA& d) {
    return ListDone(d.SearchDocument(pszSearch, pszFolderID, bRecursive, ulRecordSetType, pszRSFile), "SearchDocument",
                    pszRSFile);
  });
}

std::uint32_t CQZSFolder::GetDMDocKindLists(char* pszSessionKey, const char* /*pszServerID*/, const char* pszUserID,
                                            const char* pszClientIP, const char* pszDMSvrID, char* pszPath) {
  pszPath[0] = '\0';
  try {
    CDSessionScope db;
    std::uint32_t rc = OpenUserSession(db, pszSessionKey, pszUserID, pszClientIP, OpenLog::kQuiet);
    if (rc != 0) return rc;
    CQZDVA dva;
    // The adapter reads its list of registered servers on this connection.
    if ((rc = dva.SetSessionInfo(db.get(), "", nullptr, nullptr)) != 0) return rc;
    if ((rc = dva.GetDMDocKindLists(pszDMSvrID, pszPath)) != 0) {
      xERR(__FILE__, __LINE__, "CQZDVA::GetDMDocKindLists() = %d\n", static_cast<int>(rc));
      // The name is emptied but the file is not unlinked, unlike in the other methods. The path
      // belongs to a stored list that is kept from request to request, and it may still serve
      // others.
      pszPath[0] = '\0';
    }
    return rc;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// ---- 55733 ----------------------------------------------------------------------------------

std::uint32_t svrConnectDMServer(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  char addr[kDMAddrWidth] = "";
  ULONG port = 0;
  char login[kDMLoginWidth] = "";
  char passwd[kDMPasswdWidth] = "";
  struct Wipe {
    char* p;
    std::size_t n;
    // Clears both buffers on every way out of the function, also when reading the request fails.
    // The two holders are declared after the buffers, so they run while the memory still exists.
    ~Wipe() { QZDVAWipe(p, n); }
  } wipeLogin{login, sizeof login}, wipePasswd{passwd, sizeof passwd};
  // ServeCommand gets two functions: the first reads the request's items, the second does the work
  // and answers. They share the variables above by reference. Here and in 55726 its result is
  // returned to the caller, while the other handlers return 0 whatever it was.
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrConnectDMServer", "NRConnectDMServer",
      [&](CFldrRequest& r) -> std::uint32_t {
        std::uint32_t rc = r.Items({TextItem("pszDMIP", addr), NumItem("pulDMPort", &port)});
        // The login and the password are read without a debug line.
        if (rc == 0) rc = ReadBoundedString(&r.Net(), login, sizeof login, "pszDMUserID");
        if (rc == 0) rc = ReadBoundedString(&r.Net(), passwd, sizeof passwd, "pszDMPassword");
        // Tells whether a password came, not what it was: any text gives NOT NULL, an empty one
        // gives NULL.
        if (rc == 0 && r.Debug() != 0) xDBG(1, __FILE__, __LINE__, "pszDMPassword = [%s]\n", passwd[0] != '\0' ? "NOT NULL" : "NULL");
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        char file[kPathWidth] = "";
        std::uint32_t rc =
            f.ConnectDMServer(r.szSessionKey, pszServerID, r.szUserID, pszClientIP, addr, port, login, passwd, file);
        // The password is cleared as soon as the connection attempt is over, before the answer is
        // sent. The holder clears it again at the end, which also covers requests that never get
        // this far.
        QZDVAWipe(passwd, sizeof passwd);
        r.Track(file);
        if (rc != 0 && rc != QZ_EDMS_CONNECT_WARNING) return r.Fail(rc);
        // The code is sent as the acknowledgement, so the client can tell 0 from a connection made
        // with a warning, and it receives the result file in both cases.
        rc = r.Answer(rc, "C", nullptr, {{'C', file}});
        if (rc == 0 && f.fDebug != 0) xDBG(1, __FILE__, __LINE__, "DM Server connection result sendfile success\n");
        return rc;
      });
}

// ---- 55726 ----------------------------------------------------------------------------------

std::uint32_t svrGetDMServerInfo(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  char server[kIdWidth] = "";
  ULONG type = 0, proc = 0, seq = 0;
  char dmsvr[kIdWidth] = "";
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrGetDMServerInfo", "NRGetDMServerInfo",
      [&](CFldrRequest& r) {
        // All five items are read whatever the type is, since the client sends them all. For type
        // 'C' the process id and the sequence are simply not used, and for the other types the
        // EDMS server id is not.
        return r.Items({TextItem("pszServerID", server), NumItem("pulDMIDType", &type),
                        TextItem("pszDMSvrID", dmsvr), NumItem("pulProcID", &proc), NumItem("pulRlvntDataSeq", &seq)});
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        char resolved[kIdWidth] = "";
        char file[kPathWidth] = "";
        std::uint32_t rc = f.GetDMServerInfo(r.szSessionKey, pszServerID, r.szUserID, pszClientIP, type, dmsvr, proc,
                                             seq, resolved, file);
        r.Track(file);
        if (rc != 0) return r.Fail(rc);
        // The server id goes first and the file second, as the letters say. The id is the one the
        // method found, which for the variable types the client did not know.
        return r.Answer(0, "SC", [&](CNetMng& net) { net.SendLPSBYTE(resolved); }, {{'C', file}});
      });
}

// ---- 55734 ----------------------------------------------------------------------------------

std::uint32_t svrGetDMDocumentURL(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP) {
  char dmsvr[kDMLongIDWidth] = "";
  char meta[kPathWidth] = "";
  // The outcome has already reached the client through the answer, so the return value of
  // ServeCommand is not passed on.
  ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrGetDMDocumentURL", "NRGetDMDocumentURL",
      [&](CFldrRequest& r) -> std::uint32_t {
        std::uint32_t rc = r.Text("pszDMSvrID", dmsvr, sizeof dmsvr);
        ULONG flag = 0;
        if (rc == 0) rc = r.Num("bMetaFile", &flag);
        // The file is on the wire only when the flag is nonzero. Otherwise the path stays empty
        // and the adapter is asked without meta data.
        if (rc == 0 && flag != 0) rc = r.RecvTmp('O', meta, "_qzsfldr");
        if (rc != 0) xERR(__FILE__, __LINE__, "NRGetDMDocumentURL() err. (%d)\n", static_cast<int>(rc));
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        std::vector<char> url(kDMURLWidth, '\0');
        const std::uint32_t rc =
            f.GetDMDocumentURL(r.szSessionKey, pszServerID, r.szUserID, pszClientIP, dmsvr, meta, url.data());
        if (rc != 0) {
          xERR(__FILE__, __LINE__, "CQZSFolder::GetDMDocumentURL() err. (%d)\n", static_cast<int>(rc));
          return r.Fail(rc);
        }
        return r.Answer(0, "S", [&](CNetMng& net) { net.SendLPSBYTE(url.data()); });
      });
  return 0;
}

// ---- 55702 ----------------------------------------------------------------------------------

std::uint32_t svrGetDMDocumentHistory(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP) {
  char server[kIdWidth] = "";
  char dmsvr[kDMLongIDWidth] = "";
  char doc[kDMLongIDWidth] = "";
  char ver[kDMVerWidth] = "";
  ULONG type = 0;
  char info[kDMRSInfoWidth] = "";
  ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrGetDMDocumentHistory", "NRGetDMDocumentHistory",
      [&](CFldrRequest& r) {
        // The server id is read because it is part of the request, but it does not steer anything:
        // the history comes through this server's adapter, with no forwarding.
        return r.Items({TextItem("pszServerID", server), TextItem("pszDMSvrID", dmsvr), TextItem("pszDocID", doc),
                        TextItem("pszVer", ver), NumItem("pulRecordSetType", &type),
                        TextItem("pszRecordSetInfo", info)});
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        char file[kPathWidth] = "";
        const std::uint32_t rc = f.GetDMDocumentHistory(r.szSessionKey, pszServerID, r.szUserID, pszClientIP, dmsvr,
                                                        doc, ver, type, info, file);
        // Tracked before the code is tested, so the file is covered whether the request is
        // answered or refused.
        r.Track(file);
        if (rc != 0) {
          xERR(__FILE__, __LINE__, "CQZSFolder::GetDMDocumentHistory() err. (%d)\n", static_cast<int>(rc));
          return r.Fail(rc);
        }
        return r.Answer(0, "C", nullptr, {{'C', file}});
      });
  return 0;
}

// ---- 55719 ----------------------------------------------------------------------------------

std::uint32_t svrDownloadDMDocument(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP) {
  char server[kIdWidth] = "";
  char dmsvr[kDMLongIDWidth] = "";
  char doc[kDMLongIDWidth] = "";
  char ver[kDMVerWidth] = "";
  ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrDownloadDMDocument", "NRDownaloadDMDocument",
      [&](CFldrRequest& r) {
        return r.Items({TextItem("pszServerID", server), TextItem("pszDMSvrID", dmsvr), TextItem("pszDMDocID", doc),
                        TextItem("pszVer", ver)});
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        char file[kPathWidth] = "";
        std::uint32_t rc = 0;
        // An empty id and this server's own id both mean a local download. If this server is
        // "SVR01", then "" and "SVR01" are served here, while "SVR02" is forwarded. The comparison
        // is case-sensitive.
        if (server[0] != '\0' && std::strcmp(server, pszServerID) != 0) {
          if (f.fDebug != 0) xDBG(1, __FILE__, __LINE__, "MyServerID(%s), InputServerID(%s) is diff\n", pszServerID, server);
          rc = f.DownloadDMDocumentByWireTransfer(r.szSessionKey, pszServerID, r.szUserID, pszClientIP, server, dmsvr,
                                                  doc, ver, file);
        } else {
          // No asker is passed, so the rights are those of the session's own user.
          rc = f.DownloadDMDocument(r.szSessionKey, pszServerID, r.szUserID, pszClientIP, dmsvr, doc, ver, file);
        }
        r.Track(file);
        if (rc != 0) return r.Fail(rc);
        rc = r.Answer(0, "C", nullptr, {{'C', file}});
        if (rc == 0 && f.fDebug != 0) xDBG(1, __FILE__, __LINE__, "EDMS Doc file Send success\n");
        return rc;
      });
  return 0;
}

// ---- 55727 ----------------------------------------------------------------------------------

std::uint32_t svrGetDMResultSetByFilter(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP) {
  ULONG kind = 0, type = 0;
  std::string filter;
  char info[kDMRSInfoWidth] = "";
  ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrGetDMResultSetByFilter", "NRGetDMResultSetByFilter",
      [&](CFldrRequest& r) -> std::uint32_t {
        std::uint32_t rc = r.Num("pulFilterKind", &kind);
        char* text = nullptr;
        // The filter has no fixed width, so the network layer allocates its text and this function
        // has to free it.
        if (rc == 0 && (rc = r.Net().GetLPSBYTE(&text)) != 0) {
          xERR(__FILE__, __LINE__, "CNetMng::GetLPSBYTE(ppszFilterXML) = %d\n", static_cast<int>(rc));
        }
        // Copied before the text is freed. The test is needed because a std::string cannot be
        // built from a null pointer.
        if (text != nullptr) filter = text;
        VyFree(text);
        if (rc == 0) rc = r.Items({NumItem("pulRecordSetType", &type), TextItem("pszRecordSetInfo", info)});
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        // A kind outside the six is refused before anything runs.
        if (kind != kDMFolders && kind != kDMProcDocumentHistory && kind != kDMProcDocumentLists &&
            kind != kDMDocKindLists && kind != kDMDocumentLists && kind != kDMColumns) {
          xERR(__FILE__, __LINE__, "Invalid Filter Kind (%lu) = %d\n", static_cast<unsigned long>(kind), QZ_INVALID_VALUE);
          return r.Fail(QZ_INVALID_VALUE);
        }
        // Each kind fills some of these fields and leaves the rest empty, so the conversions
        // further down can run for every kind without asking which one it is.
        char svr[QZ_MF_ID_SIZE] = "", dmsvr[51] = "", folder[kDMLongIDWidth] = "", proc[QZ_MF_ID_SIZE] = "",
             appinst[QZ_MF_ID_SIZE] = "", dmtype[kDMFlagWidth] = "", archive[kDMFlagWidth] = "";
        std::vector<char> search(QZ_MF_DM_CONDITION_MAX + 1, '\0');
        int recursive = 0;
        // The holder's capacity leaves out the terminator: the 51 bytes of dmsvr are announced as
        // 50 characters. Passing the full size would let a longest value write its terminator one
        // byte past the buffer.
        auto h = [](char* p, std::size_t n) { return QZTextHolder{p, n - 1}; };
        const QZTextHolder hs = h(svr, sizeof svr), hd = h(dmsvr, sizeof dmsvr), hf = h(folder, sizeof folder),
                           hp = h(proc, sizeof proc), ha = h(appinst, sizeof appinst), ht = h(dmtype, sizeof dmtype),
                           hr = h(archive, sizeof archive);
        std::uint32_t rc = 0;
        switch (kind) {
          case kDMFolders:
          case kDMColumns:
            // The holders are filled by position, so their order must follow the order of the
            // fields in the filter of that kind. The third one is the folder here but the process
            // id for the document history. Unused places are null.
            rc = CMFQuery::MakeDMParam(filter.c_str(), &hs, &hd, &hf, nullptr, nullptr, nullptr);
            break;
          case kDMProcDocumentHistory:
            rc = CMFQuery::MakeDMParam(filter.c_str(), &hs, &hd, &hp, &ha, &ht, &hr);
            break;
          case kDMProcDocumentLists:
            // This filter has no EDMS server id: the process id comes straight after the server
            // id, so dmsvr stays empty for this kind.
            rc = CMFQuery::MakeDMParam(filter.c_str(), &hs, &hp, &ht, &hr, nullptr, nullptr);
            break;
          case kDMDocKindLists:
            rc = CMFQuery::MakeDMParam(filter.c_str(), &hs, &hd, nullptr, nullptr, nullptr, nullptr);
            break;
          default:
            // Every holder bounded by its own buffer (each holds capacity + 1).
            rc = CMFQuery::GetDMQueryParam(filter.c_str(), svr, sizeof svr - 1, dmsvr, sizeof dmsvr - 1, search.data(),
                                           search.size() - 1, folder, sizeof folder - 1, &recursive);
            break;
        }
        if (rc != 0) {
          xERR(__FILE__, __LINE__, "CMFQuery::MakeDMParam() err. (%d)\n", static_cast<int>(rc));
          return r.Fail(rc);
        }
        // The client may name the top folder as ROOT in any mix of cases. The methods get an empty
        // folder id for it.
        if (strcasecmp(folder, "ROOT") == 0) folder[0] = '\0';
        // An absent number becomes 0, and reading stops at the first character that is not a
        // digit, so "12ab" gives 12. Kinds without a process do not use the result.
        const ULONG procID = static_cast<ULONG>(std::strtoul(proc, nullptr, 10));
        const ULONG appInstID = static_cast<ULONG>(std::strtoul(appinst, nullptr, 10));
        // Only the word TRUE, in any case, selects the archive. Any other text, such as "1" or an
        // empty field, means the default database.
        const int bArchive = strcasecmp(archive, "TRUE") == 0 ? 1 : 0;
        // Matters for the two process kinds alone. For folders, columns, documents and kind lists
        // this server talks to the EDMS server itself, whichever server the filter names.
        const bool remote = svr[0] != '\0' && std::strcmp(svr, pszServerID) != 0;
        char file[kPathWidth] = "";
        bool stored = false;
        switch (kind) {
          case kDMFolders:
            rc = f.GetDMFolders(r.szSessionKey, pszServerID, r.szUserID, pszClientIP, type, info, dmsvr, folder, file);
            break;
          case kDMColumns:
            rc = f.GetDMColumns(r.szSessionKey, pszServerID, r.szUserID, pszClientIP, type, info, dmsvr, folder, file);
            break;
          case kDMProcDocumentHistory:
          case kDMProcDocumentLists:
            if (remote && f.fDebug != 0) xDBG(1, __FILE__, __LINE__, "MyServerID(%s), InputServerID(%s) is diff\n", pszServerID, svr);
            if (kind == kDMProcDocumentHistory) {
              // The document type is the first character of its field; an empty field gives a zero
              // character.
              rc = remote ? f.GetDMProcDocumentHistoryByWireTransfer(r.szSessionKey, pszServerID, r.szUserID, pszClientIP,
                                                                     type, info, svr, procID, appInstID, dmtype[0],
                                                                     bArchive, file)
                          : f.GetDMProcDocumentHistory(r.szSessionKey, pszServerID, r.szUserID, pszClientIP, type, info,
                                                       procID, appInstID, dmtype[0], bArchive, file);
            } else {
              rc = remote ? f.GetDMProcDocumentListsByWireTransfer(r.szSessionKey, pszServerID, r.szUserID, pszClientIP,
                                                                   type, info, svr, procID, dmtype[0], bArchive, file)
                          : f.GetDMProcDocumentLists(r.szSessionKey, pszServerID, r.szUserID, pszClientIP, type, info,
                                                     procID, dmtype[0], bArchive, file);
            }
            break;
          case kDMDocKindLists: {
            char path[kPathWidth] = "";
            // The stored path is kept apart from file, so that a failure leaves file empty and the
            // tracking below cannot touch the stored list.
            rc = f.GetDMDocKindLists(r.szSessionKey, pszServerID, r.szUserID, pszClientIP, dmsvr, path);
            if (rc != 0) break;
            if (type != kRSFileRaw) {
              // The stored list itself: sent and kept.
              CopyField(file, sizeof file, path);
              stored = true;
              break;
            }
            // The stored list is XML. For a raw request it is loaded and written to a new
            // temporary file, which is what gets sent; the stored list itself stays as it is.
            CDRecordSet rs;
            if ((rc = rs.OpenXML(path)) != 0) {
              xERR(__FILE__, __LINE__, "CDRecordSet::Open() err. (%d)\n", static_cast<int>(rc));
              break;
            }
            if ((rc = GetServerTempFileName("_qzsfldr", file)) != 0) break;
            r.Track(file);
            if (f.fDebug != 0) xDBG(1, __FILE__, __LINE__, "Raw Format File Path: [%s]\n", file);
            rc = rs.Save(file);
            break;
          }
          default:
            // One filter kind covers two requests: with a search condition the EDMS server is
            // searched, without one the folder's documents are listed. The recursive flag counts
            // in the search alone.
            rc = search[0] != '\0'
                     ? f.SearchDMDocument(r.szSessionKey, pszServerID, r.szUserID, pszClientIP, dmsvr, search.data(),
                                          folder, recursive, type, info, file)
                     : f.GetDMDocuments(r.szSessionKey, pszServerID, r.szUserID, pszClientIP, type, info, dmsvr, folder,
                                        file);
            break;
        }
        // A stored list must not be tracked, as tracking is meant for temporary results that go
        // with the request.
        if (!stored) r.Track(file);
        if (rc != 0) return r.Fail(rc);
        rc = r.Answer(0, "C", nullptr, {{'C', file}});
        // The stored kind list outlives the request.
        if (stored) r.Keep(file);
        if (rc == 0 && f.fDebug != 0) xDBG(1, __FILE__, __LINE__, "Folders recordset sendfile success\n");
        return rc;
      });
  return 0;
}

// ---- 55730, 55731, 55732 --------------------------------------------------------------------

std::uint32_t svrMultiGetDMProcDocumentLists(_jxsocket* pSocket, int bSAFunction, char* pszServerID,
                                             char* pszClientIP) {
  char target[kIdWidth] = "", asker[kIdWidth] = "", info[kDMRSInfoWidth] = "";
  ULONG proc = 0, archive = 0, type = 0;
  char dmtype = '\0';
  ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrMultiGetDMProcDocumentLists", "NRMultiGetDMProcDocumentLists",
      [&](CFldrRequest& r) -> std::uint32_t {
        // The lambda reads just the items of this command. ReadForwarded handles what comes before
        // and after them: the server id, the login check, the file and the asker.
        return ReadForwarded(r, target, asker, [&](CDUMPFILE& d) -> std::uint32_t {
          std::uint32_t rc = d.ReadULONG(&proc);
          if (rc == 0) rc = d.ReadSBYTE(&dmtype);
          if (rc == 0) rc = d.ReadULONG(&archive);
          if (rc == 0) rc = d.ReadULONG(&type);
          if (rc == 0) rc = ReadDumpText(d, info, sizeof info);
          return rc;
        });
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        if (f.fDebug != 0) {
          // This is the member named in the dump file, not the session's user, which is the login
          // of the forwarding server.
          xDBG(1, __FILE__, __LINE__, "UserID: [%s]\n", asker);
          xDBG(1, __FILE__, __LINE__, "ServerID: [%s]\n", target);
          xDBG(1, __FILE__, __LINE__, "RecordSetType: [%c]\n", static_cast<char>(type));
          xDBG(1, __FILE__, __LINE__, "RecordSetInfo: [%s]\n", info);
          xDBG(1, __FILE__, __LINE__, "ProcID: [%lu]\n", static_cast<unsigned long>(proc));
          xDBG(1, __FILE__, __LINE__, "Type: [%c]\n", dmtype);
          xDBG(1, __FILE__, __LINE__, "IsArchive: [%lu]\n", static_cast<unsigned long>(archive));
        }
        char file[kPathWidth] = "";
        // Two identities go in: r.szUserID, the fellow server, passes the session check, and asker
        // decides what may be seen. Leaving out the last argument would compile, but the rights
        // would then be those of the fellow server. The process is looked up under this server's
        // own id.
        const std::uint32_t rc = f.GetDMProcDocumentLists(r.szSessionKey, pszServerID, r.szUserID, pszClientIP, type,
                                                          info, proc, dmtype, archive == 1 ? 1 : 0, file, asker);
        r.Track(file);
        if (rc != 0) return r.Fail(rc);
        // The file goes back inside a dump, not as it is, because the forwarding server reads the
        // answer as a dump file.
        return AnswerForwarded(r, f, file);
      });
  return 0;
}

std::uint32_t svrMultiGetDMProcDocumentHistory(_jxsocket* pSocket, int bSAFunction, char* pszServerID,
                                               char* pszClientIP) {
  char target[kIdWidth] = "", asker[kIdWidth] = "", info[kDMRSInfoWidth] = "";
  ULONG proc = 0, appinst = 0, archive = 0, type = 0;
  char dmtype = '\0';
  ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrMultiGetDMProcDocumentHistory", "NRMultiGetDMProcDocumentHistory",
      [&](CFldrRequest& r) -> std::uint32_t {
        return ReadForwarded(r, target, asker, [&](CDUMPFILE& d) -> std::uint32_t {
          std::uint32_t rc = d.ReadULONG(&proc);
          // Read in the order in which GetDMProcDocumentHistoryByWireTransfer writes it. Two
          // numbers stand side by side here, so a swap would pass without an error and ask for the
          // wrong process.
          if (rc == 0) rc = d.ReadULONG(&appinst);
          if (rc == 0) rc = d.ReadSBYTE(&dmtype);
          if (rc == 0) rc = d.ReadULONG(&archive);
          if (rc == 0) rc = d.ReadULONG(&type);
          if (rc == 0) rc = ReadDumpText(d, info, sizeof info);
          return rc;
        });
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        if (f.fDebug != 0) {
          xDBG(1, __FILE__, __LINE__, "UserID: [%s]\n", asker);
          xDBG(1, __FILE__, __LINE__, "ServerID: [%s]\n", target);
          xDBG(1, __FILE__, __LINE__, "RecordSetType: [%c]\n", static_cast<char>(type));
          xDBG(1, __FILE__, __LINE__, "RecordSetInfo: [%s]\n", info);
          xDBG(1, __FILE__, __LINE__, "ProcID: [%lu]\n", static_cast<unsigned long>(proc));
          xDBG(1, __FILE__, __LINE__, "AppInstID: [%lu]\n", static_cast<unsigned long>(appinst));
          xDBG(1, __FILE__, __LINE__, "Type: [%c]\n", dmtype);
          xDBG(1, __FILE__, __LINE__, "IsArchive: [%lu]\n", static_cast<unsigned long>(archive));
        }
        char file[kPathWidth] = "";
        // As in the list, the asker's right to see the process is checked on this server, which
        // holds the process, and not on the one that forwarded the request.
        const std::uint32_t rc = f.GetDMProcDocumentHistory(r.szSessionKey, pszServerID, r.szUserID, pszClientIP, type,
                                                            info, proc, appinst, dmtype, archive == 1 ? 1 : 0, file, asker);
        r.Track(file);
        if (rc != 0) return r.Fail(rc);
        return AnswerForwarded(r, f, file);
      });
  return 0;
}

std::uint32_t svrMultiDownloadDMDocument(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP) {
  char target[kIdWidth] = "", asker[kIdWidth] = "";
  // The EDMS server id is held to 10 characters, as everywhere else.
  char dmsvr[kIdWidth] = "", doc[kDMLongIDWidth] = "", ver[kDMVerWidth] = "";
  ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrMultiDownloadDMDocument", "NRMultiDownaloadDMDocument",
      [&](CFldrRequest& r) -> std::uint32_t {
        return ReadForwarded(r, target, asker, [&](CDUMPFILE& d) -> std::uint32_t {
          // A text too long for its buffer ends the request with QZ_NET_DATA_TOO_LONG. A shortened
          // id could name another server or document, so it is not cut.
          std::uint32_t rc = ReadDumpText(d, dmsvr, sizeof dmsvr);
          if (rc == 0) rc = ReadDumpText(d, doc, sizeof doc);
          if (rc == 0) rc = ReadDumpText(d, ver, sizeof ver);
          return rc;
        });
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        if (f.fDebug != 0) {
          xDBG(1, __FILE__, __LINE__, "UserID: [%s]\n", asker);
          xDBG(1, __FILE__, __LINE__, "ServerID: [%s]\n", target);
          xDBG(1, __FILE__, __LINE__, "DMSvrID: [%s]\n", dmsvr);
          xDBG(1, __FILE__, __LINE__, "DMDocID: [%s]\n", doc);
          xDBG(1, __FILE__, __LINE__, "Ver: [%s]\n", ver);
        }
        char file[kPathWidth] = "";
        // The same method as for a local download, so the document must be linked by a process
        // this server knows, and the asker's rights apply. An empty version again means the latest
        // document.
        const std::uint32_t rc = f.DownloadDMDocument(r.szSessionKey, pszServerID, r.szUserID, pszClientIP, dmsvr, doc,
                                                      ver, file, asker);
        r.Track(file);
        if (rc != 0) return r.Fail(rc);
        return AnswerForwarded(r, f, file);
      });
  return 0;
}
