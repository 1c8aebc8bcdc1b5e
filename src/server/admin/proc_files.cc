// The process-file transfer of the folder service: an outside tool fetches
// (55360) or replaces (55361) the definition XML file and the flow diagram
// file of a process definition ('D') or instance ('I'), and the PKI type of
// a definition's uploaded XML file is recorded (SetPKIType).
//
// Requests, after the session part:
//   55360  LPSBYTE access key (99), ULONG object type, LPSBYTE server id
//          (10), ULONG id
//   55361  the same, then ULONG XML file flag, ULONG flow file flag (client
//          form), the XML file compressed, the flow file plain
//
// The access key is the installation's PROCFILEKEY of the key file
// dat/qzcipher.key: compared in constant time; neither it nor the sent key
// is written anywhere; a key file without it refuses both commands (8602).
// Both also need the member's item view (55360) or item modify (55361) on
// the folder of the definition or instance.
//
// A replacement is all or nothing: both uploads are copied beside their
// targets under temporary names, the old files are kept aside, both new
// ones are renamed into place, and the PKI type is recorded last; any
// failure puts the old files (and so the old type) back.
#include <openssl/crypto.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "common/runtime/cipher_keys.h"
#include "common/runtime/file_type.h"
#include "common/runtime/pki_file.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzpath.h"
#include "server/admin/admin_commands.h"
#include "server/admin/folder_admin.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/folder/folder_frame.h"
#include "server/folder/folder_rows.h"
#include "server/folder/folder_service.h"
#include "server/folder/qzsfolder.h"
#include "server/login/qzsipki.h"
#include "server/query/folder_auth.h"
#include "server/support/file_store.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_files.h"
#include "server/support/settings.h"

using namespace qzfolder;

namespace {

// The sent key: at most 99 characters.
constexpr std::size_t kAccessKeyWidth = 100;

bool FileLevelPKI() { return CheckServerUsePKI() != 0 && UseFileLevelPKIFeatures() != 0; }

// The sent key against the installation's: 0 when they match, 1225 when
// they differ, 8602 when the key file holds no process-file key.
std::uint32_t CheckAccessKey(const char* pszKey) {
  QZCipherKeys keys{};
  std::uint32_t rc = QZGetCipherKeys(&keys);
  if (rc != 0 || !keys.bHasProcFileKey) {
    OPENSSL_cleanse(&keys, sizeof keys);
    xERR(__FILE__, __LINE__, "The key file holds no process-file key (%d)\n", QZ_ERROR_CIPHER_FAILURE);
    return QZ_ERROR_CIPHER_FAILURE;
  }
  const std::size_t mine = std::strlen(keys.szProcFileKey);
  const std::size_t sent = pszKey != nullptr ? std::strlen(pszKey) : 0;
  const bool ok = sent == mine && mine != 0 && CRYPTO_memcmp(keys.szProcFileKey, pszKey, mine) == 0;
  OPENSSL_cleanse(&keys, sizeof keys);
  if (!ok) {
    xERR(__FILE__, __LINE__, "The process-file access key does not match (%d)\n", QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  return 0;
}

// The session, the key, the type, the server id: the common first steps.
std::uint32_t CheckRequest(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                           const char* pszKey, ULONG ulType, const char* pszServerID) {
  std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP, "CheckLoginInfo() = %d\n");
  if (rc != 0) return rc;
  if ((rc = CheckAccessKey(pszKey)) != 0) return rc;
  if (ulType != 'D' && ulType != 'I') {
    xERR(__FILE__, __LINE__, "Type %c in invalid (%d)\n", static_cast<char>(ulType), QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  // The server id names directories of the stored paths.
  if (pszServerID == nullptr || pszServerID[0] == '\0' || !IsPathText(pszServerID, kIdWidth)) {
    xERR(__FILE__, __LINE__, "The server id is not a name of the store (%d)\n", QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  return 0;
}

// The member's right on the folder that holds the definition or instance:
// 6003 when there is no such object.
std::uint32_t CheckProcFileRight(CDConnection* pConn, const char* pszUserID, ULONG ulType, const char* pszServerID,
                                 ULONG ulID, ULONG ulRight) {
  const std::string id = std::to_string(ulID);
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc = RunCatalogueQuery(
      pConn, ulType == 'D' ? qzq::QUERY_GET_PROCDEF_FOLDER_IDS : qzq::QUERY_GET_PROC_INSTFOLDER_ID,
      {pszServerID, id.c_str()}, &rs);
  if (rc != 0) return rc;
  if (!rs || rs->GetRecordCount() == 0 || rs->MoveFirst() != 0 || rs->GetEOF()) return QZ_NO_SUCH_FILE;
  ULONG folder = 0;
  if (ulType == 'D') {
    folder = std::strtoul(Col(*rs, "fldrid").c_str(), nullptr, 10);
    if (folder == 0) folder = std::strtoul(Col(*rs, "prjfldrid").c_str(), nullptr, 10);
  } else {
    folder = std::strtoul(Col(*rs, "instfldrid").c_str(), nullptr, 10);
  }
  rc = CheckUserAuth(pConn, pszServerID, pszUserID, folder, ulRight, 0);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CheckUserAuth(%lu) = %d\n", static_cast<unsigned long>(folder), static_cast<int>(rc));
  }
  return rc;
}

void ProcFilePaths(ULONG ulType, const char* pszServerID, ULONG ulID, char* pszXML, char* pszFlow) {
  const bool def = ulType == 'D';
  GetFileNameByType(def ? static_cast<int>(eProcDef_DefXMLFile) : static_cast<int>(eProc_DefXMLFile), pszServerID,
                    ulID, 0, pszXML);
  GetFileNameByType(def ? static_cast<int>(eProcDef_FlowDgrmFile) : static_cast<int>(eProc_FlowDgrmFile),
                    pszServerID, ulID, 0, pszFlow);
}

bool Exists(const std::string& p) { return ::access(p.c_str(), F_OK) == 0; }

// One stored file being replaced: the upload copied beside it, the old
// file kept aside under another name until the replacement is done.
struct Replacement {
  std::string target, fresh, kept;
  bool hadOld = false, placed = false;

  std::uint32_t Stage(const char* pszUpload) {
    const std::string tag = "._qzput" + std::to_string(::getpid()) + "_" +
                            std::to_string(reinterpret_cast<std::uintptr_t>(this));
    fresh = target + tag + ".new";
    kept = target + tag + ".old";
    const std::uint32_t rc = QZCopyFile(pszUpload, fresh.c_str());
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "QZCopyFile(%s, %s) = %d\n", pszUpload, target.c_str(), static_cast<int>(rc));
      ::unlink(fresh.c_str());
    }
    return rc;
  }
  // The old file aside (a second name of it), then the new one in place.
  std::uint32_t Place() {
    hadOld = Exists(target);
    if (hadOld && ::link(target.c_str(), kept.c_str()) != 0) {
      xERR(__FILE__, __LINE__, "link(%s) errno %d (%d)\n", target.c_str(), errno, QZ_CANNOT_WRITE_FILE);
      hadOld = false;
      return QZ_CANNOT_WRITE_FILE;
    }
    if (std::rename(fresh.c_str(), target.c_str()) != 0) {
      xERR(__FILE__, __LINE__, "rename(%s) errno %d (%d)\n", target.c_str(), errno, QZ_CANNOT_WRITE_FILE);
      return QZ_CANNOT_WRITE_FILE;
    }
    placed = true;
    return 0;
  }
  // The old state back: the old file where it was, or no file.
  void Undo() {
    if (placed) {
      if (hadOld) {
        std::rename(kept.c_str(), target.c_str());
      } else {
        ::unlink(target.c_str());
      }
      placed = false;
    }
  }
  ~Replacement() {
    if (!fresh.empty()) ::unlink(fresh.c_str());
    if (hadOld && !kept.empty()) ::unlink(kept.c_str());
  }
};

}  // namespace

// ---- SetPKIType ----------------------------------------------------------------------------

std::uint32_t qzfolder::SetPKIType(const char* pszServerID, ULONG ulProcDefID, char bPKIType) {
  try {
    CDSessionScope db;
    std::uint32_t rc = db.Open();
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CDConnection::OpenSession() err. (%d)\n", static_cast<int>(rc));
      return rc;
    }
    if ((rc = db.Begin()) != 0) {
      xERR(__FILE__, __LINE__, "CDConnection::BeginTransaction() err. (%d)\n", static_cast<int>(rc));
      return rc;
    }
    const char type[2] = {bPKIType, '\0'};
    const std::string id = std::to_string(ulProcDefID);
    ULONG affected = 0;
    rc = RunCatalogueQuery(db.get(), qzq::QUERY_SET_PROCDEF_PKITYPE, {type, pszServerID, id.c_str()}, nullptr, false,
                           false, &affected);
    // A definition that is not there has no type to record.
    if (rc == 0 && affected == 0) rc = QZ_NO_SUCH_FILE;
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CDConnection::Execute() err. (%d)\n", static_cast<int>(rc));
      return rc;  // the scope rolls back
    }
    return db.Commit();
  } catch (const std::exception&) {
    xERR(__FILE__, __LINE__, "Unhandled exception err. (%d)\n", QZ_ERROR_ENG_HANDLER_EXCEPTION);
    return QZ_ERROR_ENG_HANDLER_EXCEPTION;
  }
}

// ---- methods -------------------------------------------------------------------------------

std::uint32_t CQZSFolder::PutProcFiles(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                       const char* pszKey, ULONG ulType, const char* pszServerID, ULONG ulID,
                                       const char* pszXMLFile, const char* pszFlowFile) {
  try {
    std::uint32_t rc = CheckRequest(pszSessionKey, pszUserID, pszClientIP, pszKey, ulType, pszServerID);
    if (rc != 0) return rc;
    {
      CDSessionScope db;
      if ((rc = db.Open()) != 0) return rc;
      if ((rc = CheckProcFileRight(db.get(), pszUserID, ulType, pszServerID, ulID, AUTHID_ITEM_MODIFY)) != 0) return rc;
    }
    // The PKI type of a definition's XML file, read before anything moves.
    const bool recordType = ulType == 'D' && FileLevelPKI();
    char pkiType = 'N';
    if (recordType) {
      CQZPkiFile pki;
      if ((rc = pki.Open(pszXMLFile)) != 0) {
        xERR(__FILE__, __LINE__, "XML File CQZPkiFile::Open() = %d\n", static_cast<int>(rc));
        return rc;
      }
      pkiType = static_cast<char>(pki.GetPkiType());
      pki.Close();
    }
    char xml[kPathWidth] = "";
    char flow[kPathWidth] = "";
    ProcFilePaths(ulType, pszServerID, ulID, xml, flow);
    Replacement files[2];
    files[0].target = xml;
    files[1].target = flow;
    if ((rc = files[0].Stage(pszXMLFile)) != 0) return rc;
    if ((rc = files[1].Stage(pszFlowFile)) != 0) return rc;
    if ((rc = files[0].Place()) == 0) rc = files[1].Place();
    if (rc == 0 && recordType && (rc = SetPKIType(pszServerID, ulID, pkiType)) != 0) {
      xERR(__FILE__, __LINE__, "SetPKIType() = %d\n", static_cast<int>(rc));
    }
    if (rc != 0) {
      files[1].Undo();
      files[0].Undo();
    }
    return rc;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

std::uint32_t CQZSFolder::GetProcFiles(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                       const char* pszKey, ULONG ulType, const char* pszServerID, ULONG ulID,
                                       char* pszXMLFile, char* pszFlowFile, int* pbTemporary) {
  pszXMLFile[0] = '\0';
  pszFlowFile[0] = '\0';
  *pbTemporary = 0;
  try {
    std::uint32_t rc = CheckRequest(pszSessionKey, pszUserID, pszClientIP, pszKey, ulType, pszServerID);
    if (rc != 0) return rc;
    CDSessionScope db;
    if ((rc = db.Open()) != 0) return rc;
    if ((rc = CheckProcFileRight(db.get(), pszUserID, ulType, pszServerID, ulID, AUTHID_ITEM_VIEW)) != 0) return rc;
    char xml[kPathWidth] = "";
    char flow[kPathWidth] = "";
    ProcFilePaths(ulType, pszServerID, ulID, xml, flow);
    for (const char* p : {static_cast<const char*>(xml), static_cast<const char*>(flow)}) {
      if (::access(p, R_OK) != 0) {
        xERR(__FILE__, __LINE__, "File not found (%s)\n", p);
        return QZ_NO_SUCH_FILE;
      }
    }
    if (FileLevelPKI()) {
      CQZSIPKI pki;
      *pbTemporary = 1;
      if ((rc = pki.DecryptionAndEncryption(db.get(), pszUserID, xml, pszXMLFile)) != 0) {
        xERR(__FILE__, __LINE__, "XMLFile CQZSIPKI::DecryptionAndEncryption() = %d\n", static_cast<int>(rc));
        return rc;
      }
      if ((rc = pki.DecryptionAndEncryption(db.get(), pszUserID, flow, pszFlowFile)) != 0) {
        xERR(__FILE__, __LINE__, "FlowFile CQZSIPKI::DecryptionAndEncryption() = %d\n", static_cast<int>(rc));
        return rc;
      }
      return 0;
    }
    CopyField(pszXMLFile, kPathWidth, xml);
    CopyField(pszFlowFile, kPathWidth, flow);
    return 0;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// ---- 55361, 55360 --------------------------------------------------------------------------

namespace {

// The items both commands begin with; the key is wiped by the caller.
std::uint32_t ReadProcFileItems(CFldrRequest& r, char* pszKey, ULONG* pulType, char* pszServerID, ULONG* pulID) {
  // Read without a debug line: the key reaches no log.
  std::uint32_t rc = ReadBoundedString(&r.Net(), pszKey, kAccessKeyWidth, "szAccessKey");
  if (rc == 0) rc = r.Num("ulObjectType", pulType);
  if (rc == 0) rc = ReadPathText(r, "szServerID", pszServerID, kIdWidth);
  if (rc == 0) rc = r.Num("ulID", pulID);
  return rc;
}

}  // namespace

std::uint32_t svrPutProcFiles(_jxsocket* pSocket, int bSAFunction, char* /*pszServerID*/, char* pszClientIP) {
  char key[kAccessKeyWidth] = "";
  char svr[kIdWidth] = "";
  ULONG type = 0;
  ULONG id = 0;
  char xml[kPathWidth] = "";
  char flow[kPathWidth] = "";
  struct Wipe {
    char* p;
    ~Wipe() { OPENSSL_cleanse(p, kAccessKeyWidth); }
  } wipe{key};
  return ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrPutProcFiles", "NRPutProcFiles",
      [&](CFldrRequest& r) {
        std::uint32_t rc = ReadProcFileItems(r, key, &type, svr, &id);
        ULONG flag = 0;
        if (rc == 0 && r.SA() != 0) rc = r.Num("ulXMLFileFlag", &flag);
        if (rc == 0 && r.SA() != 0) rc = r.Num("ulFlowFileFlag", &flag);
        if (rc == 0) rc = r.RecvTmp('C', xml);
        if (rc == 0) rc = r.RecvTmp('R', flow);
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        const std::uint32_t rc = f.PutProcFiles(r.szSessionKey, r.szUserID, r.ClientIP(), key, type, svr, id, xml, flow);
        OPENSSL_cleanse(key, sizeof key);
        return rc != 0 ? r.Fail(rc, "") : r.Answer(0, "");
      });
}

std::uint32_t svrGetProcFiles(_jxsocket* pSocket, int bSAFunction, char* /*pszServerID*/, char* pszClientIP) {
  char key[kAccessKeyWidth] = "";
  char svr[kIdWidth] = "";
  ULONG type = 0;
  ULONG id = 0;
  struct Wipe {
    char* p;
    ~Wipe() { OPENSSL_cleanse(p, kAccessKeyWidth); }
  } wipe{key};
  return ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrGetProcFiles", "NRGetProcFiles",
      [&](CFldrRequest& r) { return ReadProcFileItems(r, key, &type, svr, &id); },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        char xml[kPathWidth] = "";
        char flow[kPathWidth] = "";
        int temporary = 0;
        const std::uint32_t rc =
            f.GetProcFiles(r.szSessionKey, r.szUserID, r.ClientIP(), key, type, svr, id, xml, flow, &temporary);
        OPENSSL_cleanse(key, sizeof key);
        // Copies made for the member go with the request; stored files stay.
        if (temporary != 0) {
          r.Track(xml);
          r.Track(flow);
        }
        if (rc != 0) return r.Fail(rc, "");
        const UWORD flowKind = temporary != 0 ? 'C' : 'R';
        const std::uint32_t sent = r.Answer(0, "CC", nullptr, {{'C', xml}, {flowKind, flow}});
        if (temporary == 0) {
          r.Keep(xml);
          r.Keep(flow);
        }
        return sent;
      });
}
