// The typed file download: 55100 (a stored file by its kind, here or from
// the server that owns it) and 55105 (the owning server's side of a
// forwarded download): handlers, request readers and methods.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/file_type.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "server/admin/admin_commands.h"
#include "server/admin/folder_admin.h"
#include "server/connectors/qzcore.h"
#include "server/connectors/qzdva.h"
#include "server/connectors/qzform.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/folder/admin_common.h"
#include "server/folder/folder_frame.h"
#include "server/folder/folder_rows.h"
#include "server/folder/folder_service.h"
#include "server/folder/qzsfolder.h"
#include "server/login/qzsipki.h"
#include "server/query/def_files.h"
#include "server/query/folder_auth.h"
#include "server/support/file_store.h"
#include "server/support/forward_dump_file.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_files.h"
#include "server/support/server_info.h"
#include "server/support/settings.h"
#include "server/support/soap_util.h"

using namespace qzfolder;

namespace {

// A null or empty path counts as absent, and so does a directory or device: stat follows links and
// only a regular file passes. The download methods use this both to step from one candidate path
// to the next and for the last check before a path is returned.
bool Exists(const char* p) {
  struct stat st {};
  return p != nullptr && p[0] != '\0' && ::stat(p, &st) == 0 && S_ISREG(st.st_mode);
}

// The process row's "revisionid" and "preprocdefid" (query 401000), on the
// live database or, when the row is not there and an archive database is
// configured, on the archive database. 6003 when no row is found.
std::uint32_t ProcessRevision(CDConnection* pConn, const char* pszServerID, ULONG ulProcID, ULONG* pulRevision,
                              ULONG* pulDef) {
  // Kept in a named string because both lookups below pass its c_str() pointer.
  const std::string proc = std::to_string(ulProcID);
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc = RunCatalogueQuery(pConn, qzq::QUERY_ENG_GET_PROCS, {pszServerID, proc.c_str()}, &rs);
  if (rc != 0) return rc;
  if (!rs) return QZ_INVALID_VALUE;
  // Declared outside the branch because the rows may belong to this connection and are still read
  // after the branch ends.
  CDSessionScope archive;
  if (rs->GetRecordCount() != 1) {
    char pipe[QZ_ARCHIVE_PIPE_NAME_SIZE] = "";
    if ((rc = GetArchivePipeName(pipe)) != 0) return rc;
    // With no archive database configured the live answer is final: zero rows give
    // QZ_NO_SUCH_FILE, two or more give QZ_ERROR_NO_DATA. The caller logs "File not found" just
    // for the first of the two.
    if (pipe[0] == '\0') return rs->GetRecordCount() == 0 ? QZ_NO_SUCH_FILE : QZ_ERROR_NO_DATA;
    if ((rc = archive.Open(pipe)) != 0) return rc;
    rs.reset();
    if ((rc = RunCatalogueQuery(archive.get(), qzq::QUERY_ENG_GET_PROCS, {pszServerID, proc.c_str()}, &rs)) != 0) return rc;
    if (!rs) return QZ_INVALID_VALUE;
    if (rs->GetRecordCount() == 0) return QZ_NO_SUCH_FILE;
  }
  // The two outputs are written only past this point, so a failed lookup leaves the caller's
  // values as they were. A column with no digits reads as 0 through strtoul.
  if (rs->MoveFirst() != 0) return QZ_NO_SUCH_FILE;
  *pulRevision = static_cast<ULONG>(std::strtoul(Col(*rs, "revisionid").c_str(), nullptr, 10));
  *pulDef = static_cast<ULONG>(std::strtoul(Col(*rs, "preprocdefid").c_str(), nullptr, 10));
  return 0;
}

// The file of an attachment. Without document management the stored file,
// else the archived copy. With it, the attachment's row (live database,
// then the archive database: 5760 when neither has exactly one) tells
// whether it links a document of an EDMS server ('L'): its latest version
// is fetched into a temporary file (*pbDelete 1) with the member's EDMS
// login; any other row names the stored file or its archived copy.
std::uint32_t AttachmentPath(CDConnection* pConn, const char* pszServerID, ULONG ulProcID, ULONG ulSeq,
                             const char* pszMemberID, char* pszPath, int* pbDelete) {
  int current = eAttach_File;
  // Tries the stored file first and falls back to the name of the archived copy. The fallback name
  // is not tested here: DownloadFileByType makes the final existence check on whatever path comes
  // back.
  auto stored = [&] {
    GetFileNameByType(current, pszServerID, ulProcID, ulSeq, 1, pszPath);
    if (!Exists(pszPath)) GetArchiveFileNameByType(eAttach_ArchFile, pszServerID, ulProcID, ulSeq, pszPath);
  };
  // Without document management there is no row to consult, so the path follows from the ids alone
  // and *pbDelete keeps the 0 the caller gave it.
  if (CheckUseDM() == 0) {
    stored();
    return 0;
  }
  const std::string proc = std::to_string(ulProcID), seq = std::to_string(ulSeq);
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc =
      RunCatalogueQuery(pConn, qzq::QUERY_GET_ATTACH_DM_DOC, {pszServerID, proc.c_str(), seq.c_str()}, &rs);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDConnection::Execute() = %d\n", static_cast<int>(rc));
    return rc;
  }
  if (!rs) return QZ_INVALID_VALUE;
  CDSessionScope archive;
  // The connection for the second lookup. It moves to the archive database together with current,
  // which later tells which store the row came from.
  CDConnection* conn = pConn;
  // Anything but one row on the live database sends the lookup to the archive. With no archive
  // configured, the same record set falls through to the second count check and ends in
  // QZ_DB_INVALID_RECORD_COUNT.
  if (rs->GetRecordCount() != 1) {
    char pipe[QZ_ARCHIVE_PIPE_NAME_SIZE] = "";
    if ((rc = GetArchivePipeName(pipe)) != 0) return rc;
    if (pipe[0] != '\0') {
      if ((rc = archive.Open(pipe)) != 0) {
        xERR(__FILE__, __LINE__, "archiveConnection.OpenSession(%s) failed(%d)\n", pipe, static_cast<int>(rc));
        return rc;
      }
      conn = archive.get();
      current = eAttach_ArchFile;
      rs.reset();
      rc = RunCatalogueQuery(conn, qzq::QUERY_GET_ATTACH_DM_DOC, {pszServerID, proc.c_str(), seq.c_str()}, &rs);
      if (rc != 0) return rc;
      if (!rs) return QZ_INVALID_VALUE;
    }
    if (rs->GetRecordCount() != 1) {
      xERR(__FILE__, __LINE__, "RecordCount is not 1, but %lu (%d)\n", static_cast<unsigned long>(rs->GetRecordCount()),
           QZ_DB_INVALID_RECORD_COUNT);
      return QZ_DB_INVALID_RECORD_COUNT;
    }
  }
  rs->MoveFirst();
  if (Col(*rs, "dmdocrtype") != "L") {
    // A row found in the archive database names the archived copy directly. A row from the live
    // database goes through stored(), since its file may still be in the live store or already be
    // archived.
    if (current == eAttach_ArchFile) {
      GetArchiveFileNameByType(eAttach_ArchFile, pszServerID, ulProcID, ulSeq, pszPath);
    } else {
      stored();
    }
    return 0;
  }
  CQZDVA dva;
  // The login is looked up through the live connection even when the attachment's row came from
  // the archive database.
  if ((rc = dva.SetSessionInfo(pConn, Col(*rs, "dmsvrid").c_str(), pszMemberID)) != 0) {
    xERR(__FILE__, __LINE__, "CQZDVA::SetSessionInfo() = %d\n", static_cast<int>(rc));
    return rc;
  }
  // The temporary name is taken only after the EDMS session is set up, so the earlier returns have
  // no file to remove.
  if ((rc = GetServerTempFileName("_qzsfldr", pszPath)) != 0) return rc;
  *pbDelete = 1;
  // On failure the partly written file is removed, the path blanked and the delete flag cleared,
  // so the caller is not left with a name or a duty to delete.
  if ((rc = dva.GetLatestDocument(Col(*rs, "dmdocid").c_str(), pszPath)) != 0) {
    xERR(__FILE__, __LINE__, "CQZDVA::GetLatestDocument() = %d\n", static_cast<int>(rc));
    ::unlink(pszPath);
    pszPath[0] = '\0';
    *pbDelete = 0;
    return rc;
  }
  return 0;
}

}  // namespace

namespace qzfolder {

// Whether the member may see the process: the view of the folder's
// contents or of its items on the instance's instance or archive folder
// (live database, then the archive database). 2520 otherwise, also for an
// instance that is found nowhere.
std::uint32_t MaySeeProcess(CDConnection* pConn, const char* pszServerID, ULONG ulProcID, const char* pszMemberID) {
  ULONG inst = 0, arch = 0;
  std::uint32_t rc = GetFolderIDs(pConn, pszServerID, ulProcID, &inst, &arch);
  // GetFolderIDs gives QZ_INVALID_VALUE when there is not exactly one row for the process, which
  // is the cue to look in the archive. Other errors skip the archive and are returned below as
  // they are.
  if (rc == QZ_INVALID_VALUE) {
    char pipe[QZ_ARCHIVE_PIPE_NAME_SIZE] = "";
    // A failure to read the pipe name is treated like having no archive: rc keeps QZ_INVALID_VALUE
    // and the process counts as not found.
    if (GetArchivePipeName(pipe) == 0 && pipe[0] != '\0') {
      CDSessionScope archive;
      if ((rc = archive.Open(pipe)) != 0) return rc;
      rc = GetFolderIDs(archive.get(), pszServerID, ulProcID, &inst, &arch);
    }
  }
  // Tested again because the archive lookup may have replaced rc. A process that is in neither
  // database gets the same answer as one the member has no right to see.
  if (rc == QZ_INVALID_VALUE) return QZ_UNAUTHORIZED_ACCESS;
  if (rc != 0) return rc;
  // One folder with a view right is enough. With inst 12 and arch 0, only folder 12 is asked; with
  // inst 12 and arch 30, folder 30 is asked when folder 12 grants neither view.
  for (ULONG folder : {inst, arch}) {
    if (folder == 0) continue;
    ULONG auth = 0;
    // Rights are read on the live connection even when the folder ids came from the archive
    // database. An error here ends the check instead of moving on to the second folder.
    if ((rc = GetUserAuth(pConn, pszServerID, pszMemberID, folder, &auth)) != 0) return rc;
    // Either of the two view bits suffices; the member does not need both.
    if ((auth & (AUTHID_FOLDER_CONTENTS_VIEW | AUTHID_ITEM_VIEW)) != 0) return 0;
  }
  xERR(__FILE__, __LINE__, "%s may not see the process %s,%lu (%d)\n", pszMemberID, pszServerID,
       static_cast<unsigned long>(ulProcID), QZ_UNAUTHORIZED_ACCESS);
  return QZ_UNAUTHORIZED_ACCESS;
}

// The gate for both ways in: the 55100 handler asks it before choosing a route, and
// DownloadFileByType asks it again because 55105 reaches that method with a type taken from the
// forwarded request. A type added here also needs a case in the switch there, or it ends in the
// default refusal.
bool IsDownloadFileType(ULONG t) {
  switch (t) {
    case eMDataDef_DataFile:
    case eAct_InfoFile:
    case eAttach_File:
    case eMData_DataFile:
    case eMDItem_DataFile:
    case eResTerminology_XMLFile:
    case eUserIni_File:
    case eSysIni_File:
    case eLDAP_LogFile:
    case eWS_Webservice_File:
    case eWS_Webservice_WSA_File:
      return true;
    default:
      return false;
  }
}

// A subset of the download types. The others are served here only: when a request for one of them
// names another server, DownloadFileByTypeAndWireTransfer refuses it, apart from
// eResTerminology_XMLFile, which the 55100 handler does not forward.
bool IsForwardedFileType(ULONG t) {
  return t == eAct_InfoFile || t == eAttach_File || t == eUserIni_File || t == eSysIni_File || t == eLDAP_LogFile;
}

// The letter handed to SASendFile for the reply's file. It depends on the type and, for an
// attachment, on the PKI settings; whether the file is a temporary copy makes no difference.
UWORD DownloadTransferKind(ULONG ulType, int /*bDelete*/) {
  switch (ulType) {
    case eAttach_File:
      // Under file-level PKI an attachment goes compressed: the stored file
      // and the copy enciphered again for the member alike (every
      // attachment here comes from the store).
      return CheckServerUsePKI() != 0 && UseFileLevelPKIFeatures() != 0 ? 'C' : 'R';
    case eMDataDef_DataFile:
    case eAct_InfoFile:
    case eMData_DataFile:
    case eMDItem_DataFile:
    case eResTerminology_XMLFile:
      return 'R';
    // The ini files, the LDAP log and the two web service files end up here.
    default:
      return 'O';
  }
}

}  // namespace qzfolder

// ---- 55100 -------------------------------------------------------------------------------

std::uint32_t svrDownloadFileByType(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP) {
  // These locals stand outside both lambdas because the reader fills them by reference and the
  // handler then works from them.
  ULONG type = 0, p1 = 0, p2 = 0;
  char param[kIdWidth] = "";
  const std::uint32_t result = ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrDownloadFileByType", "NRDownloadFileByType",
      [&](CFldrRequest& r) -> std::uint32_t {
        // The fields are read in the order type, parameter text, two numbers. After the first
        // failure rc stays set and the remaining reads are skipped.
        std::uint32_t rc = r.Num("pulType", &type);
        if (rc == 0) rc = ReadPathText(r, "pszParam", param, sizeof param);
        if (rc == 0) rc = r.Items({NumItem("pulParam1", &p1), NumItem("pulParam2", &p2)});
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        // A type outside the table is refused before anything runs.
        if (!IsDownloadFileType(type)) {
          xERR(__FILE__, __LINE__, "Type(%lu) is invalid value. (%d)\n", static_cast<unsigned long>(type),
               QZ_INVALID_VALUE);
          return r.Fail(QZ_INVALID_VALUE);
        }
        char file[kPathWidth] = "";
        int bDelete = 0;
        std::uint32_t rc = 0;
        // An empty parameter or this server's own id means the file is served here. With own id
        // "A", the parameters "" and "A" stay local while "B" is forwarded.
        // eResTerminology_XMLFile stays local whatever its parameter holds, since for that type
        // the text goes straight into the file name.
        if (param[0] != '\0' && std::strcmp(param, pszServerID) != 0 && type != eResTerminology_XMLFile) {
          // A forwarded file arrives as a local temporary copy, and the forwarding method has no
          // flag to report that, so it is set here before the call.
          bDelete = 1;
          rc = f.DownloadFileByTypeAndWireTransfer(r.szSessionKey, r.szUserID, pszClientIP, type, param, p1, p2, file);
        } else {
          rc = f.DownloadFileByType(r.szSessionKey, r.szUserID, pszClientIP, type, param, p1, p2, file, &bDelete);
        }
        // A temporary copy goes when the request ends, on every path; a
        // stored file stays.
        if (bDelete != 0) r.Track(file);
        if (rc != 0) {
          xERR(__FILE__, __LINE__, "svrDownloadFileByType() = %d\n", static_cast<int>(rc));
          return r.Fail(rc);
        }
        // The file goes after the reply message; the frame removes only the
        // temporary copy (tracked above), never a stored file.
        if ((rc = r.Answer(0, "C")) != 0) return rc;
        // By now the reply message with result 0 has gone out, so a failure to send the file is
        // returned directly and not through r.Fail, which would answer a second time.
        if ((rc = SASendFile(&r.Net(), r.SA(), DownloadTransferKind(type, bDelete), file)) != 0) return rc;
        if (bDelete != 0 && f.fDebug != 0) xDBG(1, __FILE__, __LINE__, "bDelete is TRUE, so delete file(%s)\n", file);
        return 0;
      });
  return result;
}

// Checks the login, then the right to the file, then works out a path and confirms that it exists.
// pszUserID is the one logged in; pszForUserID, when given, is the member whose rights and files
// count. On success *pbDelete tells the caller whether pszFileName is a temporary copy it must
// remove; on failure the caller still honours the flag.
std::uint32_t CQZSFolder::DownloadFileByType(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                             ULONG ulType, const char* pszParam, ULONG ulParam1, ULONG ulParam2,
                                             char* pszFileName, int* pbDelete, const char* pszForUserID) {
  pszFileName[0] = '\0';
  *pbDelete = 0;
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP, "CheckLoginInfo() = %d\n");
    if (rc != 0) return rc;
    // For a forwarded download the login belongs to the fellow server while the member is the
    // person who asked. From here on the rights, the user's ini file and the enciphering go by
    // member.
    const char* member = pszForUserID != nullptr && pszForUserID[0] != '\0' ? pszForUserID : pszUserID;
    const char* param = pszParam != nullptr ? pszParam : "";
    // The parameter becomes part of file names and queries below, so its text is checked along
    // with the type before either is used.
    if (!IsDownloadFileType(ulType) || !IsPathText(param, kIdWidth)) {
      xERR(__FILE__, __LINE__, "Type(%lu) is invalid value. (%d)\n", static_cast<unsigned long>(ulType),
           QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    char path[QZ_PATH_BUFFER_SIZE] = "";
    CDSessionScope db;
    // The session is opened only by the types that need the database. The group below and the
    // process types further down do not overlap, so a request opens it at most once.
    auto open = [&]() -> std::uint32_t {
      const std::uint32_t o = db.Open();
      if (o != 0) xERR(__FILE__, __LINE__, "CDConnection::OpenSession() = %d\n", static_cast<int>(o));
      return o;
    };
    // The right to the file before its path: this server's id where the
    // request names none.
    char mine[kIdWidth] = "";
    // svr serves the right check alone. The file names below are still built from param as it was
    // given, even when it is empty.
    const char* svr = param;
    ULONG latest = 0;
    if (ulType == eMDataDef_DataFile || ulType == eMDItem_DataFile || ulType == eSysIni_File ||
        ulType == eLDAP_LogFile) {
      if ((rc = open()) != 0) return rc;
      if (param[0] == '\0') {
        if ((rc = MyServerID(mine)) != 0) return rc;
        svr = mine;
      }
      // This call also fills latest, which eMDItem_DataFile needs for its file name further down,
      // so the check cannot be moved behind the switch.
      if ((rc = CheckDownloadRight(db.get(), svr, member, ulType, ulParam1, &latest)) != 0) return rc;
    }
    switch (ulType) {
      case eMDataDef_DataFile:
      case eResTerminology_XMLFile:
        // The two numbers belong to eMDataDef_DataFile. A terminology file is named by the
        // parameter text alone, so zeros go in their place.
        GetFileNameByType(static_cast<int>(ulType), param, ulType == eMDataDef_DataFile ? ulParam1 : 0,
                          ulType == eMDataDef_DataFile ? ulParam2 : 0, path);
        break;
      case eUserIni_File:
        // The name comes from the member and not from the request's parameter, so a request cannot
        // name another user's ini file.
        GetFileNameByType(eUserIni_File, member, 0, 0, path);
        break;
      case eSysIni_File:
        GetFileNameByType(eSysIni_File, member, 0, 0, path);
        break;
      case eAct_InfoFile:
      case eMData_DataFile:
      case eAttach_File: {
        if ((rc = open()) != 0) return rc;
        // These three types hang on a process, so the right to see that process is settled before
        // a file name is built or a document fetched.
        if ((rc = MaySeeProcess(db.get(), param, ulParam1, member)) != 0) return rc;
        if (ulType == eAttach_File) {
          if ((rc = AttachmentPath(db.get(), param, ulParam1, ulParam2, member, path, pbDelete)) != 0) return rc;
          break;
        }
        // An eAct_InfoFile has a copy of its own per process, which wins when present.
        // eMData_DataFile has no such step and goes straight to the revision.
        if (ulType == eAct_InfoFile) {
          GetFileNameByType(eAct_InfoFile, param, ulParam1, ulParam2, path);
          if (Exists(path)) break;
        }
        // Falls back from the process to its revision and then to its definition. For process 812
        // with ulParam2 3, revision 40 and definition 7, the revision file for (40, 3) is tried
        // first and then the definition file for (7, 3). The last name is not tested here; the
        // common check after the switch does that.
        ULONG revision = 0, def = 0;
        if ((rc = ProcessRevision(db.get(), param, ulParam1, &revision, &def)) != 0) {
          if (rc == QZ_NO_SUCH_FILE) xERR(__FILE__, __LINE__, "File not found (%s) = %d\n", path, QZ_NO_SUCH_FILE);
          return rc;
        }
        GetFileNameByType(ulType == eAct_InfoFile ? eAct_InfoRevisionFile : eMData_DataRevisionFile, param, revision,
                          ulParam2, path);
        if (!Exists(path)) {
          GetFileNameByType(ulType == eAct_InfoFile ? eActDef_InfoFile : eMDataDef_DataFile, param, def, ulParam2,
                            path);
        }
        break;
      }
      case eMDItem_DataFile:
        // ulParam1 was used for the right check; the file name takes the number that check
        // returned in latest.
        GetFileNameByType(eMDItem_DataFile, param, latest, ulParam2, path);
        break;
      case eLDAP_LogFile: {
        const char* h = GetHomePath();
        // The remainder spreads the logs over at most 500 directory names. With ulParam1 3 and
        // ulParam2 1207 the remainder is 207 and the path ends in ldap/3/207/207/ldap31207.log.
        std::snprintf(path, sizeof path, "%s/ldap/%lu/%lu/%lu/ldap%lu%lu.log", h != nullptr ? h : "",
                      static_cast<unsigned long>(ulParam1), static_cast<unsigned long>(ulParam2 % 500),
                      static_cast<unsigned long>(ulParam2 % 500), static_cast<unsigned long>(ulParam1),
                      static_cast<unsigned long>(ulParam2));
        // When the first layout holds no such file, the name is built a second way, with ulParam1
        // as text and ulParam2 as the number.
        if (!Exists(path)) {
          const std::string package = std::to_string(ulParam1);
          GetFileNameByType(eLDAP_LogFile, package.c_str(), ulParam2, 0, path);
        }
        if (!Exists(path)) {
          // No log of that run: a temporary file says so; nothing is made
          // in the store.
          char note[kPathWidth] = "";
          // The caller gets a readable note as a successful download instead of an error. Only
          // when the note itself cannot be made does the request end in QZ_NO_SUCH_FILE.
          if (GetServerTempFileName("_qzsfldr", note) != 0) return QZ_NO_SUCH_FILE;
          FILE* out = std::fopen(note, "w");
          if (out == nullptr) return QZ_NO_SUCH_FILE;
          std::fprintf(out, "\nFile not found (%s)\n", path);
          // Buffered text may reach the disk only at fclose, so its result decides whether the
          // note is complete; an incomplete one is removed.
          if (std::fclose(out) != 0) {
            ::unlink(note);
            return QZ_NO_SUCH_FILE;
          }
          CopyField(pszFileName, kPathWidth, note);
          *pbDelete = 1;
          // Returns from inside the switch because path still names the log that does not exist,
          // and the check after the switch would refuse it.
          return 0;
        }
        break;
      }
      case eWS_Webservice_File: {
        char request[kPathWidth] = "";
        if ((rc = GetServerTempFileName("_qzfldr", request)) != 0) return rc;
        // Removes the request file whichever way this case is left, by an error return, by the
        // break or by an exception. It holds a pointer into request, so it must stay in the same
        // block as that array.
        struct Drop {
          const char* p;
          ~Drop() { ::unlink(p); }
        } drop{request};
        if ((rc = MakeXMLFileForGetWebServiceAppInfo(param, ulParam1, "wsdl", request)) != 0) {
          xERR(__FILE__, __LINE__, "MakeXMLFileForGetWebServiceAppInfo() = %d\n", static_cast<int>(rc));
          return rc;
        }
        char host[256] = "";
        unsigned long port = 0;
        if ((rc = GetFormServerAddress(host, &port)) != 0) return rc;
        CQZFORM form(host, port);
        // The service writes its answer to path, which becomes a temporary copy for the caller.
        // The flag is set only after success, so the error branch has to remove the file itself.
        if ((rc = static_cast<std::uint32_t>(form.GetWebServiceAppInfo(request, path))) != 0) {
          xERR(__FILE__, __LINE__, "CQZFORM::GetWebServiceAppInfo() = %d\n", static_cast<int>(rc));
          ::unlink(path);
          return rc;
        }
        *pbDelete = 1;
        break;
      }
      case eWS_Webservice_WSA_File: {
        char host[256] = "";
        unsigned long port = 0;
        if ((rc = GetCoreServerAddress(host, &port)) != 0) return rc;
        // Same contract as the case above, but asked of the core server and without a request
        // file: the answer lands in path and is the caller's to delete.
        CQZCore core(fDebug, host, port);
        if ((rc = static_cast<std::uint32_t>(core.GetWSDL(param, ulParam1, path))) != 0) {
          xERR(__FILE__, __LINE__, "CQZCore::GetWSDL(%s, %lu) = %d\n", param, static_cast<unsigned long>(ulParam1),
               static_cast<int>(rc));
          ::unlink(path);
          return rc;
        }
        *pbDelete = 1;
        break;
      }
      default:
        return QZ_INVALID_VALUE;
    }
    // The one existence test all the path-building cases rely on, since several of them leave
    // their last fallback name untested. It also catches a service or document fetch that reported
    // success but left no regular file.
    if (!Exists(path)) {
      xERR(__FILE__, __LINE__, "File not found (%s) = %d\n", path, QZ_NO_SUCH_FILE);
      if (*pbDelete != 0) ::unlink(path);
      *pbDelete = 0;
      return QZ_NO_SUCH_FILE;
    }
    if (ulType == eAttach_File && CheckServerUsePKI() != 0 && UseFileLevelPKIFeatures() != 0) {
      // Enciphered again for the member who downloads it.
      char out[kPathWidth] = "";
      CQZSIPKI pki;
      // The result goes to a second file, out, and a stored attachment is left untouched. On
      // failure both the half-made output and a fetched copy are removed here, and the flag is
      // cleared so that the caller does not delete again.
      if ((rc = pki.DecryptionAndEncryption(db.IsOpen() ? db.get() : nullptr, member, path, out)) != 0) {
        xERR(__FILE__, __LINE__, "CQZSIPKI::DecryptionAndEncryption() = %d\n", static_cast<int>(rc));
        if (out[0] != '\0') ::unlink(out);
        if (*pbDelete != 0) ::unlink(path);
        *pbDelete = 0;
        return rc;
      }
      // A fetched copy gives way to the enciphered one.
      if (*pbDelete != 0) ::unlink(path);
      // From here the enciphered copy is the download, and it is temporary even when the
      // attachment came from the store.
      CopyField(pszFileName, kPathWidth, out);
      *pbDelete = 1;
      return 0;
    }
    CopyField(pszFileName, kPathWidth, path);
    return 0;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// The asking side of a forwarded download: packs the request into a dump file, posts it to the
// server named by pszParam and unpacks the file that comes back. The rights to the file are not
// checked here; the owning server does that through DownloadFileByType, using the member's id sent
// along.
std::uint32_t CQZSFolder::DownloadFileByTypeAndWireTransfer(char* pszSessionKey, const char* pszUserID,
                                                            const char* pszClientIP, ULONG ulType,
                                                            const char* pszParam, ULONG ulParam1, ULONG ulParam2,
                                                            char* pszFileName) {
  pszFileName[0] = '\0';
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP, "CheckLoginInfo() = %d\n");
    if (rc != 0) return rc;
    if (!IsForwardedFileType(ulType)) {
      xERR(__FILE__, __LINE__, "Type(%lu) is invalid value. (%d)\n", static_cast<unsigned long>(ulType),
           QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    SERVERINFO me{}, owner{};
    if ((rc = MyServerInfo(&me)) != 0) return rc;
    if ((rc = OwnerServerInfo(pszParam, &owner, OwnerLog::kWithID)) != 0) return rc;
    CDUMPFILE dump(1);
    rc = dump.Open();
    // The order type, first number, second number, member is the format itself: the 55105 reader
    // takes the values back in this same sequence. A change on one side needs the same change on
    // the other.
    if (rc == 0) rc = dump.WriteULONG(ulType);
    if (rc == 0) rc = dump.WriteULONG(ulParam1);
    if (rc == 0) rc = dump.WriteULONG(ulParam2);
    // The member who asked: the owner serves the file with that member's
    // rights, not the fellow server's.
    if (rc == 0) rc = dump.WriteLPSBYTE(pszUserID);
    // Closed before its name is handed on for sending. An error from any of the steps above
    // arrives here too, and is logged under the name of the last one.
    if (rc == 0) rc = dump.Close();
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CDUMPFILE::Close() = %d\n", static_cast<int>(rc));
      return rc;
    }
    char answer[QZ_TEMP_NAME_SIZE] = "";
    rc = SendDumpFileToServer(pszParam, kMultiDownloadFileCommand, dump.GetDumpFileName(), answer);
    // Removes the answer file on the error return, after it has been unpacked, and on an
    // exception. The empty-name test covers a call that failed before it had named an answer.
    struct Drop {
      const char* p;
      ~Drop() {
        if (p[0] != '\0') ::unlink(p);
      }
    } drop{answer};
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CSOAPUtil::PostFileToURI() = %d\n", static_cast<int>(rc));
      return rc;
    }
    // Takes the wanted file out of the answer into pszFileName before drop removes the answer. The
    // 55100 handler then tracks that file as temporary.
    return TakeAnswerFile(answer, pszFileName);
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// ---- 55105 -------------------------------------------------------------------------------

std::uint32_t svrMultiDownloadFileByType(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP) {
  char target[kIdWidth] = "";
  char asker[kIdWidth] = "";
  ULONG type = 0, p1 = 0, p2 = 0;
  return ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrMultiDownloadFileByType", "NRMultiDownloadFileByType",
      [&](CFldrRequest& r) -> std::uint32_t {
        std::uint32_t rc = r.Text("pszParam", target, sizeof target);
        ULONG flag = 0;
        if (rc == 0 && r.SA() != 0) rc = r.Num("bDummyFlag", &flag);
        // Only a fellow server sends this command: anyone else is refused
        // before the request file is received.
        if (rc == 0) rc = CheckPeerLogin(nullptr, r.szUserID);
        char path[kPathWidth] = "";
        // A failed receive may already have set path, which is why the unlink further down looks
        // at the name and not at rc.
        if (rc == 0 && (rc = r.RecvTmp('C', path, "_qzrs")) != 0) {
          xERR(__FILE__, __LINE__, "SAGetFile() = %d\n", static_cast<int>(rc));
        }
        if (rc == 0) {
          CDUMPFILE dump(1);
          if ((rc = dump.Open(path)) != 0) xERR(__FILE__, __LINE__, "CDUMPFILE::Open([%s]) = %d\n", path, static_cast<int>(rc));
          // The same order in which DownloadFileByTypeAndWireTransfer writes them. After one
          // failure the remaining reads do nothing but pass rc along.
          for (ULONG* v : {&type, &p1, &p2}) {
            if (rc == 0 && (rc = dump.ReadULONG(v)) != 0) {
              xERR(__FILE__, __LINE__, "CDUMPFILE::ReadULONG() = %d\n", static_cast<int>(rc));
            }
          }
          if (rc == 0) {
            std::vector<char> who(kIdWidth, '\0');
            // QZ_INVALID_VALUE is reported as data too long. Another failure, such as a request
            // that ends before the member, leaves rc at 0 and asker empty, and the handler then
            // refuses it as a download without its member.
            const std::uint32_t w = dump.ReadLPSBYTE(who.data(), static_cast<ULONG>(who.size()));
            if (w == QZ_INVALID_VALUE) rc = QZ_NET_DATA_TOO_LONG;
            if (w == 0) CopyField(asker, sizeof asker, who.data());
          }
        }
        // The request file has given up its values by now and goes on success and failure alike.
        if (path[0] != '\0') ::unlink(path);
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        // A forwarded download is served only for the member who asked.
        if (asker[0] == '\0') {
          xERR(__FILE__, __LINE__, "Forwarded download without its member = %d\n", QZ_UNAUTHORIZED_ACCESS);
          return r.Fail(QZ_UNAUTHORIZED_ACCESS);
        }
        char file[kPathWidth] = "";
        int bDelete = 0;
        // The login is checked for the fellow server, r.szUserID, and the rights for asker. The
        // file is looked up under this server's own id.
        std::uint32_t rc = f.DownloadFileByType(r.szSessionKey, r.szUserID, pszClientIP, type, pszServerID, p1, p2,
                                                file, &bDelete, asker);
        // Done before rc is looked at, so a copy flagged on a failed call is removed as well.
        if (bDelete != 0) r.Track(file);
        if (rc != 0) {
          xERR(__FILE__, __LINE__, "CQZSFolder::DownloadFileByType() = %d\n", static_cast<int>(rc));
          return r.Fail(rc);
        }
        // The file travels inside a dump file, the counterpart of what TakeAnswerFile unpacks on
        // the asking side. The object stays in scope until Answer has returned, because Answer
        // sends the file by its name.
        CDUMPFILE out(1);
        rc = out.Open();
        if (rc == 0) rc = out.WriteFile(file);
        if (rc == 0) rc = out.Close();
        if (rc != 0) return r.Fail(rc);
        // The reply carries the number 1 and then the dump file, matching the letters U and C of
        // the format.
        rc = r.Answer(0, "UC", [](CNetMng& net) { net.SendULONG(1); }, {{'C', out.GetDumpFileName()}});
        if (rc == 0 && f.fDebug != 0) xDBG(1, __FILE__, __LINE__, "Sendfile success\n");
        if (bDelete != 0 && f.fDebug != 0) xDBG(1, __FILE__, __LINE__, "Delete is TRUE, so delete file(%s)\n", file);
        return rc;
      });
}
