// The file of an application template sent to a client (55101), wherever
// it lives: the vault, the form server, the web-service application server
// or the file store; with file-level PKI features enciphered for the
// caller. And the form server's list of web-service WSDL documents
// (55834).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "common/runtime/qzerror.h"
#include "server/connectors/qzcore.h"
#include "server/connectors/qzdva.h"
#include "server/connectors/qzform.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/folder/folder_frame.h"
#include "server/folder/folder_rows.h"
#include "server/folder/folder_service.h"
#include "server/folder/qzsfolder.h"
#include "server/login/qzsipki.h"
#include "server/project/app_ops.h"
#include "server/project/app_template.h"
#include "server/project/project_commands.h"
#include "server/query/def_files.h"
#include "server/query/folder_auth.h"
#include "server/support/file_store.h"
#include "server/support/qzlog.h"
#include "server/support/server_files.h"
#include "server/support/settings.h"

using namespace qzfolder;

// Checks the session and the view right, finds the file in one of four places and enciphers it
// where the settings ask for it. pszFilePath must have room for kPathWidth characters. With
// *pbTemporary set to 1 the caller has to remove the file; with 0 the path is the stored file
// itself and must be left alone. Both results are filled in at the very end, so an error return
// leaves an empty path and 0.
std::uint32_t CQZSFolder::DownloadApp(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                      const char* pszServerID, ULONG ulOrgAppID, ULONG ulEnvType, ULONG ulAppID,
                                      ULONG bCheckAuth, char* pszFilePath, int* pbTemporary) {
  *pbTemporary = 0;
  pszFilePath[0] = '\0';
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    // Stored file paths are made from plain server ids only.
    if (!IsPlainServerID(pszServerID)) {
      xERR(__FILE__, __LINE__, "Server id [%s] refused (%d)\n", pszServerID, QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    CDSessionScope db;
    if ((rc = OpenDBSession(db)) != 0) return rc;
    // Codes outside the printable ASCII range 32 to 126 become '?', which keeps the cast to char
    // in range and is then treated as not being 'P'.
    const char env = ulEnvType >= 32 && ulEnvType < 127 ? static_cast<char>(ulEnvType) : '?';
    const std::string org = std::to_string(ulOrgAppID);
    // A version id of 0 asks for the latest version of the origin in this environment; the id
    // found replaces the parameter for all the steps below.
    if (ulAppID == 0 &&
        (rc = GetLatestVersionIDByOriginID(db.get(), pszServerID, org.c_str(), env, QZ_OBJECT_APP, &ulAppID)) != 0)
      return rc;
    std::unique_ptr<CDRecordSet> row;
    if ((rc = ReadAppRow(db.get(), pszServerID, ulAppID, &row)) != 0) return rc;
    const std::string fldrSvr = Col(*row, "fldrsvrid");
    // The environment decides which of the row's two folders counts, and the view right below is
    // tested on that one.
    const ULONG folder = std::strtoul(Col(*row, env == 'P' ? "prjfldrid" : "fldrid").c_str(), nullptr, 10);
    const std::string docRef = Col(*row, "dmdocrtype"), type = Col(*row, "type");
    // The view right is the caller's whatever its flag says: a client
    // cannot waive a right.
    if (bCheckAuth == 0 && fDebug != 0) xDBG(1, __FILE__, __LINE__, "The authority-check flag 0 is not honoured\n");
    if ((rc = CheckUserAuth(db.get(), fldrSvr.c_str(), pszUserID, folder, AUTHID_ITEM_VIEW, 0)) != 0) return rc;
    char got[kPathWidth] = "";
    int temporary = 0;
    if (CheckUseDM() != 0 && docRef == "L") {
      CQZDVA dva;
      if ((rc = dva.SetSessionInfo(db.get(), Col(*row, "dmsvrid").c_str(), nullptr, nullptr)) != 0) return rc;
      rc = dva.GetLatestDocument(pszServerID, ulAppID, got);
      // Set before rc is looked at, as in the next two branches, so that the common error exit
      // also removes a file left by a fetch that failed halfway.
      temporary = 1;
    } else if (IsFormServerApp(type, Col(*row, "invokedmethod"))) {
      char doc[kPathWidth] = "";
      if ((rc = GetServerTempFileName("_qzParam", doc)) != 0) return rc;
      TempPath held;
      held.path = doc;
      if ((rc = MakeXMLFileForGetWebServiceAppInfo(pszServerID, ulOrgAppID, nullptr, doc)) != 0) return rc;
      char host[256] = "";
      unsigned long port = 0;
      GetFormServerAddress(host, &port);
      CQZFORM form(host, port);
      rc = static_cast<std::uint32_t>(form.GetWebServiceAppInfo(doc, got));
      temporary = 1;
    } else if (type == "X") {
      rc = static_cast<std::uint32_t>(CoreClient(fDebug).GetWebServiceAppInfo(pszServerID, ulOrgAppID, got));
      temporary = 1;
    } else {
      // This branch has no return code and leaves temporary at 0: a file that does not exist is
      // found out by the stat below, and the cleanup must not delete what is in the store.
      GetFileNameByType(2, pszServerID, ulAppID, 0, got);
    }
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "Fetching the file of application %lu = %d\n", ulAppID, static_cast<int>(rc));
      if (temporary != 0 && got[0] != '\0') ::unlink(got);
      return rc;
    }
    struct stat st {};
    // A fetch can report success and still leave no path, so the empty name is tested along with
    // the file.
    if (got[0] == '\0' || ::stat(got, &st) != 0) {
      xERR(__FILE__, __LINE__, "File not found (%s)\n", got);
      if (temporary != 0 && got[0] != '\0') ::unlink(got);
      return QZ_NO_SUCH_FILE;
    }
    if (CheckServerUsePKI() != 0 && UseFileLevelPKIFeatures() != 0) {
      CQZSIPKI pki;
      char sealed[kPathWidth] = "";
      // The enciphered result gets a path of its own. The input is removed afterwards only if it
      // was temporary, which keeps a stored file in place.
      rc = pki.DecryptionAndEncryption(db.get(), pszUserID, got, sealed);
      if (temporary != 0) ::unlink(got);
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "CQZSIPKI::DecryptionAndEncryption() = %d\n", static_cast<int>(rc));
        if (sealed[0] != '\0') ::unlink(sealed);
        return rc;
      }
      CopyField(got, sizeof got, sealed);
      // From here on the path names the enciphered file, so the caller has to remove it even when
      // the source was the stored file.
      temporary = 1;
    }
    CopyField(pszFilePath, kPathWidth, got);
    *pbTemporary = temporary;
    return 0;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// GetWSDLList is handed the caller's buffer directly, so unlike DownloadApp this method can return
// an error with a path already filled in. The server id is used just for the debug log.
std::uint32_t CQZSFolder::GetWSDLListFromFormServer(char* pszSessionKey, const char* pszUserID,
                                                    const char* pszClientIP, const char* pszServerID,
                                                    char* pszFilePath) {
  pszFilePath[0] = '\0';
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    if (fDebug != 0) xDBG(1, __FILE__, __LINE__, "ServerID -> [%s]\n", pszServerID);
    char host[256] = "";
    unsigned long port = 0;
    GetFormServerAddress(host, &port);
    CQZFORM form(host, port);
    rc = static_cast<std::uint32_t>(form.GetWSDLList(pszFilePath));
    if (rc != 0) xERR(__FILE__, __LINE__, "CQZFORM::GetWSDLList() = %d\n", static_cast<int>(rc));
    return rc;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// ---- 55101, 55834 ----------------------------------------------------------------------------

std::uint32_t svrDownloadApp(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP) {
  (void)pszServerID;
  // These variables are filled by the first lambda and read by the second, so they must live
  // outside both.
  char svr[kIdWidth] = "";
  ULONG org = 0, env = 0, app = 0, check = 0;
  return ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrDownloadApp", "NRDownloadApp",
      [&](CFldrRequest& r) {
        return r.Items({TextItem("szSvrID", svr), NumItem("ulOrgAppID", &org), NumItem("ulEnvType", &env),
                        NumItem("ulAppID", &app), NumItem("bCheckAuth", &check)});
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        char path[kPathWidth] = "";
        int temporary = 0;
        const std::uint32_t rc =
            f.DownloadApp(r.szSessionKey, r.szUserID, r.ClientIP(), svr, org, env, app, check, path, &temporary);
        // Tracked before rc is tested, so that a temporary file is cleaned up on whichever way the
        // request ends.
        if (temporary != 0) r.Track(path);
        if (rc != 0) return r.MethodFailed(rc, "CQZSFolder::DownloadApp()");
        // The file kind is fixed at 'R' because any enciphering has already been done inside
        // DownloadApp.
        std::uint32_t sent = r.Answer(0, "C", nullptr, {{'R', path}});
        // The stored file itself is never removed with the request.
        if (temporary == 0) r.Keep(path);
        if (sent == 0 && f.fDebug != 0) xDBG(1, __FILE__, __LINE__, "App sendfile success\n");
        return sent;
      });
}

std::uint32_t svrGetWSDLListFormServer(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  (void)pszServerID;
  char svr[kIdWidth] = "";
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrGetWSDLListFormServer", "NRGetWSDLListFormServer",
      [&](CFldrRequest& r) { return r.Text("szSvrID", svr, sizeof svr); },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        char path[kPathWidth] = "";
        const std::uint32_t rc = f.GetWSDLListFromFormServer(r.szSessionKey, r.szUserID, r.ClientIP(), svr, path);
        // Comes before the rc test because the path may be set although the call failed.
        r.Track(path);
        if (rc != 0) return r.MethodFailed(rc, "CQZSFolder::GetWSDLListFromFormServer()");
        // The list has not been through DecryptionAndEncryption, so the kind depends here on the
        // same two settings that decide on that step in DownloadApp.
        const UWORD kind = CheckServerUsePKI() != 0 && UseFileLevelPKIFeatures() != 0 ? 'C' : 'R';
        return r.Answer(0, "C", nullptr, {{kind, path}});
      });
}
