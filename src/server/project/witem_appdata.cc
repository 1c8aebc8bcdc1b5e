// 55102: the form data of a work item for the member who opens it, checked
// out to him unless opened read-only: the stored data file (or the form's
// own file, or its latest version in the document vault), bound by the
// form server for a server-side form, enciphered again for the member under
// file-level PKI; an e-form also sends its form.
//
// Every intermediate file (gunzipped, deciphered, bound, fetched from the
// vault) is a server temporary file of mode 0600 and is removed on every
// path, a failure included; a stored file is never removed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "common/net/qzcomp.h"
#include "common/runtime/file_type.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzutcdatetime.h"
#include "server/connectors/qzdva.h"
#include "server/connectors/qzform.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/event_record.h"
#include "server/folder/folder_frame.h"
#include "server/folder/folder_rows.h"
#include "server/folder/folder_service.h"
#include "server/folder/qzsfolder.h"
#include "server/login/qzsipki.h"
#include "server/project/project_commands.h"
#include "server/project/witem_open.h"
#include "server/query/folder_auth.h"
#include "server/support/file_store.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_files.h"
#include "server/support/settings.h"

using namespace qzfolder;

namespace {

// Both modes travel as character codes in a number: in ASCII 'O' arrives as 79 and 'F' as 70.
// WitemAppDataCheckOut refuses any other value.
constexpr ULONG kModeCheckOut = 'O';
constexpr ULONG kModeForce = 'F';

std::string Num(ULONG v) { return std::to_string(static_cast<unsigned long>(v)); }

// True only for a regular file that stat can reach. A null or empty path, a directory and a failed
// stat all count as absent, and this result is what sends the download to its fallback files.
bool Exists(const char* p) {
  struct stat st {};
  return p != nullptr && p[0] != '\0' && ::stat(p, &st) == 0 && S_ISREG(st.st_mode);
}

// Both settings must be on. One without the other leaves files exactly as they are stored.
bool FileLevelPKI() { return CheckServerUsePKI() != 0 && UseFileLevelPKIFeatures() != 0; }

// The temporary files of one request: each made empty with mode 0600,
// removed when the request ends unless handed on to the reply.
class TempFiles {
 public:
  TempFiles() = default;
  // A copy would hold the same paths, and whichever object died first would unlink files the other
  // still uses, so each list has a single owner.
  TempFiles(const TempFiles&) = delete;
  TempFiles& operator=(const TempFiles&) = delete;
  // Runs on each return and while an exception unwinds, so the early returns in the code below
  // need no cleanup of their own. The result of unlink is ignored, so a file that is already gone
  // does no harm.
  ~TempFiles() {
    for (const std::string& p : m_paths) ::unlink(p.c_str());
  }
  // A new empty temporary file (257 bytes).
  std::uint32_t Make(const char* pszPrefix, char* pszPath) {
    pszPath[0] = '\0';
    std::uint32_t rc = GetServerTempFileName(pszPrefix, pszPath);
    if (rc != 0) return rc;
    // O_TRUNC empties a file that already has this name, and O_NOFOLLOW makes the open fail if the
    // last part of the path is a symbolic link. The mode given here applies only when the file is
    // created and is narrowed by the umask, so fchmod then sets 0600 in both cases.
    const int fd = ::open(pszPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      xERR(__FILE__, __LINE__, "Cannot create [%s] (%d)\n", pszPath, QZ_CANNOT_CREATE_FILE);
      pszPath[0] = '\0';
      return QZ_CANNOT_CREATE_FILE;
    }
    ::fchmod(fd, 0600);
    ::close(fd);
    // Recorded only after the open succeeded, so a path that could not be created is never
    // unlinked by this object.
    m_paths.emplace_back(pszPath);
    return 0;
  }
  // A file another party wrote (the PKI service's output).
  void Adopt(const char* pszPath) {
    // An empty path is ignored, which lets callers adopt an output path before they look at the
    // return code: a failed call that left a partial file still gets it removed. Duplicates are
    // not detected, so test with Holds first where a path may already be listed.
    if (pszPath != nullptr && pszPath[0] != '\0') m_paths.emplace_back(pszPath);
  }
  // Removes a file before the request ends, but only if it is in the list. A stored file's path
  // passed here by mistake is left alone. The loop returns right after erase because the iterator
  // is no longer valid.
  void Drop(const char* pszPath) {
    if (pszPath == nullptr) return;
    for (auto it = m_paths.begin(); it != m_paths.end(); ++it) {
      if (*it == pszPath) {
        ::unlink(pszPath);
        m_paths.erase(it);
        return;
      }
    }
  }
  bool Holds(const char* pszPath) const {
    for (const std::string& p : m_paths) {
      if (pszPath != nullptr && p == pszPath) return true;
    }
    return false;
  }
  // Hands the file to the caller: it is no longer removed here.
  void Release(const char* pszPath) {
    // Only the first matching entry is taken out. A path listed twice would still be unlinked by
    // the destructor after being handed on.
    for (auto it = m_paths.begin(); it != m_paths.end(); ++it) {
      if (pszPath != nullptr && *it == pszPath) {
        m_paths.erase(it);
        return;
      }
    }
  }

 private:
  // Paths are compared as plain text, so a file must be named here with exactly the string it was
  // recorded under.
  std::vector<std::string> m_paths;
};

// The stored file of a kind, in the archive when bArchive.
void StoredFile(bool bArchive, int instKind, int archKind, const char* pszServerID, ULONG n1, ULONG n2,
                char* pszPath) {
  pszPath[0] = '\0';
  if (bArchive) {
    GetArchiveFileNameByType(archKind, pszServerID, n1, n2, pszPath);
  } else {
    GetFileNameByType(instKind, pszServerID, n1, n2, pszPath);
  }
}

// The file deciphered and enciphered again for the member, gzipped into a
// new temporary file ("qzsfldr_qjf") in pszResult.
std::uint32_t ReEncipher(TempFiles& tmp, CDConnection* pConn, const char* pszUserID, const char* pszFile,
                         char* pszResult) {
  // Steps: the PKI service writes its output to out, which is then gzipped into pszResult. Both
  // files belong to tmp, so on failure the caller just returns the code. On success only pszResult
  // remains, still owned by tmp until the caller releases it.
  char out[kPKIPathSize] = "";
  CQZSIPKI pki;
  std::uint32_t rc = pki.DecryptionAndEncryption(pConn, pszUserID, pszFile, out);
  tmp.Adopt(out);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CQZSIPKI::DecryptionAndEncryption() = %d\n", static_cast<int>(rc));
    return rc;
  }
  if ((rc = tmp.Make("qzsfldr_qjf", pszResult)) != 0) return rc;
  if ((rc = file_compress(out, pszResult)) != 0) {
    xERR(__FILE__, __LINE__, "file_compress() = %d\n", static_cast<int>(rc));
    return rc;
  }
  // The ungzipped copy has served its purpose and is removed now, not at the end of the request.
  tmp.Drop(out);
  return 0;
}

// A missing column is an error, but the text itself is not checked: "12" gives 12, while an empty
// or non-numeric value gives 0 and still returns success.
std::uint32_t FieldNum(CDRecordSet& rs, const char* name, ULONG* pValue) {
  if (!HasCol(rs, name)) {
    xERR(__FILE__, __LINE__, "Column [%s] is not in the record set (%d)\n", name, QZ_ERROR_INVALID_FIELD_NAME);
    return QZ_ERROR_INVALID_FIELD_NAME;
  }
  *pValue = std::strtoul(Col(rs, name).c_str(), nullptr, 10);
  return 0;
}

// An empty value becomes '\0', which matches none of the letters tested below ('B', 'F', 'L'), so
// such a row takes the plain path.
char FieldChar(CDRecordSet& rs, const char* name) {
  const std::string v = Col(rs, name);
  return v.empty() ? '\0' : v[0];
}

}  // namespace

namespace qzfolder {

// The insert itself decides who gets the data. QZ_DB_INTEGRITY_VIOLATION is handed back as it is,
// because WitemAppDataCheckOut reads it as "already checked out" and not as a failure; that is
// also why it is logged only in debug mode. Run it inside the caller's transaction, since it
// neither begins nor commits one.
std::uint32_t AppCheckOutProc(CDConnection* pConn, const char* pszServerID, const char* pszUserID, ULONG ulProcID,
                              ULONG ulMapID) {
  const std::string proc = Num(ulProcID), map = Num(ulMapID), now = UTCNow();
  char name[101] = "";
  // The name only accompanies the ID in the check-out row, so a failed lookup stores an empty name
  // and does not stop the check-out.
  if (GetNameByMemberID(pConn, pszUserID, name) != 0) name[0] = '\0';
  const std::uint32_t rc = RunCatalogueQuery(pConn, qzq::QUERY_INSERT_APPCHECKOUT,
                                             {pszServerID, proc.c_str(), map.c_str(), "O", pszUserID, name, now.c_str()},
                                             nullptr);
  if (rc == QZ_DB_INTEGRITY_VIOLATION) {
    if (GetDebugFlag(kDebugSwitch) != 0) xDBG(1, __FILE__, __LINE__, "errCode = QZ_DB_INTEGRITY_VIOLATION\n");
  } else if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDConnection::Execute() err. (%d)\n", static_cast<int>(rc));
  }
  return rc;
}

// Returns 0 also when somebody else holds the data, so the caller must read pszCheckOutUserID to
// learn who does. Example: A holds the data and B asks with 'O'; the insert is refused, the holder
// lookup yields A, the event is written, and B receives success with A's ID. With 'F', B would be
// reported as the holder.
std::uint32_t WitemAppDataCheckOut(CDConnection* pConn, const char* pszUserID, const char* pszServerID, ULONG ulProcID,
                                   ULONG ulActSeq, ULONG ulWitemSeq, ULONG ulAppSeq, ULONG ulMapID,
                                   ULONG ulCheckOutMode, char* pszCheckOutUserID) {
  pszCheckOutUserID[0] = '\0';
  const int dbg = GetDebugFlag(kDebugSwitch);
  if (ulCheckOutMode != kModeCheckOut && ulCheckOutMode != kModeForce) {
    xERR(__FILE__, __LINE__, "CheckOutMode is invalid. (%d)\n", QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  try {
    char holder[kIdWidth] = "";
    std::uint32_t rc = 0;
    if (ulCheckOutMode == kModeForce) {
      if (dbg != 0) xDBG(1, __FILE__, __LINE__, "ulCheckOutMode = ID_CALL_FORCE_CHECKOUT\n");
      // Taking the data from its holder is changing the work item: the
      // member needs the modify right on the instance's folder.
      std::unique_ptr<CDRecordSet> rows;
      // The folder isn't a parameter, so it is read from the work item's row. This lookup and the
      // right check come before BeginTransaction, so a refusal can return directly with nothing to
      // roll back.
      const std::string proc = Num(ulProcID), seq = Num(ulWitemSeq);
      if ((rc = RunCatalogueQuery(pConn, qzq::QUERYID_GET_WITEM_BYID, {pszServerID, proc.c_str(), seq.c_str()},
                                  &rows)) != 0) {
        return rc;
      }
      if (!rows || rows->MoveFirst() != 0 || rows->GetEOF()) return QZ_ERROR_NO_DATA;
      const ULONG folder = std::strtoul(Col(*rows, "instfldrid").c_str(), nullptr, 10);
      if ((rc = CheckUserAuth(pConn, pszServerID, pszUserID, folder, AUTHID_ITEM_MODIFY, 0)) != 0) {
        xERR(__FILE__, __LINE__, "CheckUserAuth(AUTHID_ITEM_MODIFY) = %d\n", static_cast<int>(rc));
        return rc;
      }
    } else if (dbg != 0) {
      xDBG(1, __FILE__, __LINE__, "ulCheckOutMode = ID_CALL_CHECKOUT\n");
    }
    // Declared outside the transaction so that it is still there after the commit. SendAll runs
    // only then, so nobody is told of a check-out that was rolled back.
    CKickOutNotices notices;
    if ((rc = pConn->BeginTransaction()) != 0) return rc;
    // From here to the commit each error return must go through fail, or the transaction would be
    // left open on the caller's connection.
    auto fail = [&](std::uint32_t code) {
      pConn->RollbackTransaction();
      return code;
    };
    if (ulCheckOutMode == kModeCheckOut) {
      rc = AppCheckOutProc(pConn, pszServerID, pszUserID, ulProcID, ulMapID);
      if (rc == 0) {
        CopyField(holder, sizeof holder, pszUserID);
      } else if (rc == QZ_DB_INTEGRITY_VIOLATION) {
        if (dbg != 0) xDBG(1, __FILE__, __LINE__, "Already checkouted another user\n");
        // The refused insert is not the end: rc is overwritten by the lookup, and on success the
        // code goes on to the event and the commit with the present holder in hand.
        if ((rc = GetCheckOutUser(pConn, 'V', pszServerID, ulProcID, ulMapID, nullptr, holder)) != 0) return fail(rc);
      } else {
        return fail(rc);
      }
    } else {
      if ((rc = AppForceCheckOutProc(pConn, pszServerID, pszUserID, ulProcID, ulMapID)) != 0) return fail(rc);
      CopyField(holder, sizeof holder, pszUserID);
    }
    const std::string now = UTCNow();
    // Written in the same transaction as the check-out row, so either both are kept or neither is.
    // Both modes log the same 'O' event.
    if ((rc = suAddEvent(pszServerID, now.c_str(), pConn, 'W', 'O', pszUserID, ulProcID, ulActSeq, ulWitemSeq,
                         ulAppSeq, 0, nullptr, nullptr, nullptr)) != 0) {
      xERR(__FILE__, __LINE__, "suAddEvent() = %d\n", static_cast<int>(rc));
      return fail(rc);
    }
    if ((rc = pConn->CommitTransaction()) != 0) return fail(rc);
    notices.SendAll();
    // Set only after a successful commit. On an error return the caller sees the empty string from
    // the top of the method.
    CopyField(pszCheckOutUserID, kIdWidth, holder);
    return 0;
  } catch (const std::exception&) {
    pConn->RollbackTransaction();
    return UnhandledException();
  }
}

}  // namespace qzfolder

// Turns a gzipped form into the gzipped result for this member. Without PKI the form goes straight
// to the form server. With PKI it is gunzipped, deciphered and gzipped again first, and the bound
// form is then gunzipped, enciphered for the member and gzipped. The result may be pszFormFile
// itself, so the caller must delete it only when *pbDeleteResult is 1.
std::uint32_t CQZSFolder::CallFormServerToDownload(const char* pszUserID, const char* pszServerID, ULONG ulProcID,
                                                   ULONG bArchive, CDConnection* pConn, CDRecordSet* pWitemAppRS,
                                                   const char* pszFormFile, char* pszResultFile, int* pbDeleteResult,
                                                   char* pszAddFile, int* pbDeleteAdd) {
  pszResultFile[0] = '\0';
  *pbDeleteResult = 0;
  if (pszAddFile != nullptr) pszAddFile[0] = '\0';
  if (pbDeleteAdd != nullptr) *pbDeleteAdd = 0;
  try {
    TempFiles tmp;
    CDRecordSet& row = *pWitemAppRS;
    // The server settings alone aren't enough here: the row's own pkitype can exempt a form from
    // the deciphering and enciphering steps.
    const bool pki = FileLevelPKI() && FieldChar(row, "pkitype") != kPKITypeNone;
    ULONG inSeq = 0;
    std::uint32_t rc = FieldNum(row, "inrlvntdataseq", &inSeq);
    if (rc != 0) return rc;
    std::string form = pszFormFile;
    ULONG pkiType = 0;
    if (pki) {
      char plain[kPathWidth] = "", packed[kPathWidth] = "";
      char dec[kPKIPathSize] = "";
      if ((rc = tmp.Make("qzsfldr_uncompressApp", plain)) != 0) return rc;
      if ((rc = file_uncompress(pszFormFile, plain, kQZUncompressMaxBytes, 0600)) != 0) {
        xERR(__FILE__, __LINE__, "file_uncompress() = %d\n", static_cast<int>(rc));
        return rc;
      }
      int result = 0;
      CQZSIPKI svc;
      // pkiType is filled in here and used again by Encryption below, so the result is enciphered
      // with the type found on the input. The output is adopted and the gunzipped copy dropped
      // before rc is looked at, so both outcomes are covered.
      rc = svc.Decryption(plain, 1, &result, &pkiType, dec);
      tmp.Adopt(dec);
      tmp.Drop(plain);
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "CQZSIPKI::Decryption() = %d\n", static_cast<int>(rc));
        return rc;
      }
      if ((rc = tmp.Make("qzdbpr_qjf", packed)) != 0) return rc;
      if ((rc = file_compress(dec, packed)) != 0) return rc;
      tmp.Drop(dec);
      form = packed;
    }
    char data[kPathWidth] = "";
    StoredFile(bArchive != 0, eRlvntData_AppDataFile, eRlvntData_AppDataArchFile, pszServerID, ulProcID, inSeq, data);
    std::string bound = form;
    // A sequence of 0 means there is no data to bind. The form server is then not contacted and
    // the form passes on unchanged.
    if (inSeq != 0) {
      char host[256] = "";
      unsigned long port = 0;
      GetFormServerAddress(host, &port);
      char out[kPathWidth] = "";
      CQZFORM formServer(host, port);
      const int frc = formServer.GetXMLBoundQJF(form.c_str(), data, out);
      // The bound form is the caller's once it exists: tracked here first.
      tmp.Adopt(out);
      if (frc != 0) {
        xERR(__FILE__, __LINE__, "CQZFORM::GetXMLBoundQJF() = %d\n", frc);
        return static_cast<std::uint32_t>(frc);
      }
      bound = out;
    }
    std::string result = bound;
    if (pki) {
      char plain[kPathWidth] = "", packed[kPathWidth] = "";
      char enc[kPKIPathSize] = "";
      if ((rc = tmp.Make("qzdbpr_qjf", plain)) != 0) return rc;
      if ((rc = file_uncompress(bound.c_str(), plain, kQZUncompressMaxBytes, 0600)) != 0) return rc;
      // Under PKI bound is by now a temporary file, either the repacked form or the form server's
      // output, and its content has just been gunzipped into plain. The comparison keeps the
      // caller's input out of Drop.
      if (bound != pszFormFile) tmp.Drop(bound.c_str());
      CQZSIPKI svc;
      rc = svc.Encryption(pConn, pszUserID, plain, static_cast<char>(pkiType), enc);
      tmp.Adopt(enc);
      tmp.Drop(plain);
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "CQZSIPKI::Encryption() = %d\n", static_cast<int>(rc));
        return rc;
      }
      if ((rc = tmp.Make("qzsfldr_qjf", packed)) != 0) return rc;
      if ((rc = file_compress(enc, packed)) != 0) return rc;
      tmp.Drop(enc);
      result = packed;
    }
    CopyField(pszResultFile, kPathWidth, result.c_str());
    // Comparing paths tells whether anything new was made. Without PKI and with inrlvntdataseq 0,
    // result is still pszFormFile and the flag stays 0. Otherwise the file is temporary and must
    // be released, or tmp would unlink it on return, before the caller could read it.
    if (result != pszFormFile) {
      tmp.Release(result.c_str());
      *pbDeleteResult = 1;
    }
    return 0;
  } catch (const std::exception&) {
    xERR(__FILE__, __LINE__, "Unhandled exception = %d\n", QZ_ERROR_ENG_HANDLER_EXCEPTION);
    pszResultFile[0] = '\0';
    *pbDeleteResult = 0;
    return QZ_ERROR_ENG_HANDLER_EXCEPTION;
  }
}

// Looks for the row first among the running work items, then in the archive; checks the right to
// open; checks the data out; and only then picks and prepares files. The check-out is committed by
// that time, so a later file error leaves it in place. The delete flags tell the caller which of
// the returned files are temporary.
std::uint32_t CQZSFolder::DownloadWitemAppData(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                               const char* pszServerID, ULONG ulProcID, ULONG ulWitemSeq,
                                               ULONG ulAppSeq, ULONG bReadOnly, ULONG ulCheckOutMode,
                                               char* pszDataFile, int* pbDeleteData, char* pszAddFile,
                                               int* pbDeleteAdd, char* pszCheckOutUserID) {
  pszDataFile[0] = '\0';
  pszAddFile[0] = '\0';
  *pbDeleteData = 0;
  *pbDeleteAdd = 0;
  pszCheckOutUserID[0] = '\0';
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    TempFiles tmp;
    CDConnection pub, archive;
    if ((rc = pub.OpenSession(nullptr)) != 0) return rc;
    // run follows the database the row came from and serves the check-out, while pub stays the
    // session for the form server and vault steps.
    CDConnection* run = &pub;
    bool archived = false;
    const std::string proc = Num(ulProcID), seq = Num(ulWitemSeq), app = Num(ulAppSeq);
    std::unique_ptr<CDRecordSet> row;
    if ((rc = RunCatalogueQuery(&pub, qzq::QUERY_GET_WITEMAPP_FOR_DOWNLOAD,
                                {pszServerID, proc.c_str(), seq.c_str(), app.c_str(), pszUserID}, &row)) != 0) {
      return rc;
    }
    // No row here is not yet an error, as the work item may have been archived. If no archive pipe
    // name is set, the archive query runs on the main session and archived stays false, so file
    // paths are still built from the non-archive kinds.
    if (!row || row->GetRecordCount() == 0) {
      char pipe[QZ_ARCHIVE_PIPE_NAME_SIZE] = "";
      GetArchivePipeName(pipe);
      if (pipe[0] != '\0') {
        if ((rc = archive.OpenSession(pipe)) != 0) return rc;
        run = &archive;
        archived = true;
      }
      row.reset();
      if ((rc = RunCatalogueQuery(run, qzq::QUERY_GET_WITEMAPP_ARCHIVES_FOR_DOWNLOAD,
                                  {pszServerID, proc.c_str(), seq.c_str(), app.c_str()}, &row)) != 0) {
        return rc;
      }
    }
    if (!row || row->GetRecordCount() == 0) {
      xERR(__FILE__, __LINE__, "lpcDRSetWitemApp->GetRecordCount() == 0\n");
      return QZ_ERROR_NO_SUCH_WITEMAPP;
    }
    row->MoveFirst();
    // Only a member who may see the work item reads or checks out its data.
    if ((rc = CheckMayOpenWorkitem(fDebug, &pub, run, pszServerID, ulProcID, ulWitemSeq, pszUserID,
                                   archived ? 1 : 0)) != 0) {
      return rc;
    }
    ULONG appID = 0, mapID = 0, procAppSeq = 0, actSeq = 0;
    if ((rc = FieldNum(*row, "appid", &appID)) != 0 || (rc = FieldNum(*row, "mapid", &mapID)) != 0 ||
        (rc = FieldNum(*row, "procappseq", &procAppSeq)) != 0 || (rc = FieldNum(*row, "actseq", &actSeq)) != 0) {
      return rc;
    }
    const char type = FieldChar(*row, "type");
    if (fDebug != 0) {
      xDBG(fDebug, __FILE__, __LINE__, "type=%c appid=%lu mapid=%lu initoption=%s state=%s cmpltcnt=%s etcinfo=%s\n",
           type != '\0' ? type : ' ', static_cast<unsigned long>(appID), static_cast<unsigned long>(mapID),
           Col(*row, "initoption").c_str(), Col(*row, "state").c_str(), Col(*row, "cmpltcnt").c_str(),
           Col(*row, "etcinfo").c_str());
    }
    // Read-only opening takes no check-out, writes no event and does not look at ulCheckOutMode.
    // The member's own ID is reported as the holder.
    if (bReadOnly != 0) {
      CopyField(pszCheckOutUserID, kIdWidth, pszUserID);
    } else if ((rc = WitemAppDataCheckOut(run, pszUserID, pszServerID, ulProcID, actSeq, ulWitemSeq, ulAppSeq, mapID,
                                          ulCheckOutMode, pszCheckOutUserID)) != 0) {
      xERR(__FILE__, __LINE__, "WitemAppDataCheckOut() = %d\n", static_cast<int>(rc));
      return rc;
    }
    const bool pki = FileLevelPKI();
    char data[kPathWidth] = "";
    StoredFile(archived, eWitemApp_File, eWitemApp_ArchFile, pszServerID, ulProcID, mapID, data);
    std::string result;
    std::string add;
    // No stored data file for this mapid yet, so the form's own file or the vault's latest
    // document stands in for it.
    if (!Exists(data)) {
      char file[kPathWidth] = "";
      if (CheckUseDM() != 0 && FieldChar(*row, "dmdocrtype") == 'L') {
        // The latest document of the vault, gzipped into a temporary file.
        char fetched[kPathWidth] = "";
        if ((rc = tmp.Make("_qzsfldr", fetched)) != 0) return rc;
        CQZDVA dva;
        const std::string dmsvr = Col(*row, "dmsvrid");
        if ((rc = dva.SetSessionInfo(&pub, dmsvr.c_str(), nullptr, nullptr)) != 0) return rc;
        if ((rc = dva.GetLatestDocument(pszServerID, appID, fetched)) != 0) {
          xERR(__FILE__, __LINE__, "CQZDVA::GetLatestDocument() = %d\n", static_cast<int>(rc));
          return rc;
        }
        // file_compress needs a separate target. Once it succeeds the fetched copy is dropped and
        // file is the only vault file left in tmp.
        if ((rc = tmp.Make("_qzsfldr", file)) != 0) return rc;
        if ((rc = file_compress(fetched, file)) != 0) return rc;
        tmp.Drop(fetched);
      } else if (archived) {
        StoredFile(true, eApp_File, eApp_ArchFile, pszServerID, appID, mapID, file);
      } else {
        // The third key differs by place: the running form file is found under appid and 0, the
        // archived one under appid and mapid.
        StoredFile(false, eApp_File, eApp_ArchFile, pszServerID, appID, 0, file);
      }
      if (!Exists(file)) {
        xERR(__FILE__, __LINE__, "File not found (%s)\n", file);
        return QZ_NO_SUCH_FILE;
      }
      if (type == 'B') {
        char out[kPathWidth] = "";
        int del = 0;
        if ((rc = CallFormServerToDownload(pszUserID, pszServerID, ulProcID, archived ? 1 : 0, &pub, row.get(), file,
                                           out, &del, nullptr, nullptr)) != 0) {
          return rc;
        }
        result = out;
        // CallFormServerToDownload has given up ownership of its result, so this request's list
        // takes it over. Any later return then removes it, and the Holds test avoids a second
        // entry.
        if (del != 0 && !tmp.Holds(out)) tmp.Adopt(out);
      } else if (pki) {
        char out[kPathWidth] = "";
        if ((rc = ReEncipher(tmp, &pub, pszUserID, file, out)) != 0) return rc;
        result = out;
      } else {
        // May be a stored file or the gzipped vault document. The Holds test at the end tells them
        // apart, so no flag is needed here.
        result = file;
      }
    } else {
      if (type == 'B') {
        char out[kPathWidth] = "";
        int del = 0;
        if ((rc = CallFormServerToDownload(pszUserID, pszServerID, ulProcID, archived ? 1 : 0, &pub, row.get(), data,
                                           out, &del, nullptr, nullptr)) != 0) {
          return rc;
        }
        result = out;
        if (del != 0 && !tmp.Holds(out)) tmp.Adopt(out);
      } else if (pki) {
        char out[kPathWidth] = "";
        if ((rc = ReEncipher(tmp, nullptr, pszUserID, data, out)) != 0) return rc;
        result = out;
      } else {
        result = data;
      }
      // Reached only when stored data exists. On a first opening an 'F' item sends just its form,
      // and add stays empty.
      if (type == 'F') {
        // The form goes first, its data second.
        add = result;
        char file[kPathWidth] = "";
        StoredFile(archived, eApp_File, eApp_ArchFile, pszServerID, appID, mapID, file);
        if (!Exists(file)) {
          // With document management in use the form may be missing under its appid, so the copy
          // kept under the process and procappseq is tried before giving up. Without it the first
          // miss is final.
          if (CheckUseDM() == 0) {
            xERR(__FILE__, __LINE__, "File not found (%s)\n", file);
            return QZ_NO_SUCH_FILE;
          }
          StoredFile(archived, eProcApp_File, eProcApp_ArchFile, pszServerID, ulProcID, procAppSeq, file);
          if (!Exists(file)) {
            xERR(__FILE__, __LINE__, "File not found (%s)\n", file);
            return QZ_NO_SUCH_FILE;
          }
        }
        if (pki) {
          char out[kPathWidth] = "";
          if ((rc = ReEncipher(tmp, nullptr, pszUserID, file, out)) != 0) return rc;
          result = out;
        } else {
          result = file;
        }
      }
    }
    // What the request made goes to the handler, which removes it after
    // sending; stored files stay.
    CopyField(pszDataFile, kPathWidth, result.c_str());
    // Holding the path is the test for "made by this request". A repacked file is released and
    // flagged 1; a stored file such as data was never listed, so its flag stays 0 and nobody
    // removes it.
    if (tmp.Holds(result.c_str())) {
      tmp.Release(result.c_str());
      *pbDeleteData = 1;
    }
    CopyField(pszAddFile, kPathWidth, add.c_str());
    if (!add.empty() && tmp.Holds(add.c_str())) {
      tmp.Release(add.c_str());
      *pbDeleteAdd = 1;
    }
    return 0;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

std::uint32_t svrDownloadWitemAppData(_jxsocket* pSocket, int bSAFunction, char* /*pszServerID*/,
                                      char* pszClientIP) {
  // The server ID used is the one sent in the request; the function's own parameter for it is
  // unnamed and unused.
  char server[kIdWidth] = "";
  ULONG proc = 0, seq = 0, app = 0, readOnly = 0, mode = 0;
  return ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrDownloadWitemAppData", "NRDownloadWitemAppData",
      [&](CFldrRequest& r) {
        return r.Items({TextItem("pszServerID", server), NumItem("pulProcessID", &proc),
                        NumItem("pulWorkitemSeq", &seq), NumItem("pulWitemAppSeq", &app),
                        NumItem("pulReadOnly", &readOnly), NumItem("pulCheckOutMode", &mode)});
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        char data[kPathWidth] = "", add[kPathWidth] = "", holder[kIdWidth] = "";
        int delData = 0, delAdd = 0;
        const std::uint32_t rc = f.DownloadWitemAppData(r.szSessionKey, r.szUserID, pszClientIP, server, proc, seq,
                                                        app, readOnly, mode, data, &delData, add, &delAdd, holder);
        // Tracked before rc is examined and before anything is sent, so the request object knows
        // of the temporary files whichever way the handler ends.
        if (delData != 0) r.Track(data);
        if (delAdd != 0) r.Track(add);
        if (rc != 0) {
          xERR(__FILE__, __LINE__, "CQZSFolder::DownloadWitemAppData() = %d\n", static_cast<int>(rc));
          return r.Fail(rc);
        }
        // The last letter of the reply format depends on the second path, which is empty unless
        // the item has both a form and data.
        const std::string protocol = std::string("SC") + FileLetter(add);
        // The holder's ID goes first, then the files in fixed order: for an 'F' item with stored
        // data, the form and then its data. The client can compare the ID with its own to see
        // whether it got the check-out.
        const std::uint32_t sent = r.Answer(
            0, protocol.c_str(), [&](CNetMng& net) { net.SendLPSBYTE(holder); },
            {{'R', data}, {'R', add}});
        // A stored file is sent, never removed.
        if (delData == 0) r.Keep(data);
        if (delAdd == 0) r.Keep(add);
        return sent;
      });
}
