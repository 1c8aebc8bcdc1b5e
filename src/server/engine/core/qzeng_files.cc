// Process files of the engine object: stored paths, the version of an
// instance file (revision, instance or definition copy), the archive copy,
// and plain bodies from the file store or from an EDMS document.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

#include "common/net/qzcomp.h"
#include "common/runtime/file_type.h"
#include "common/runtime/pki_file.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/connectors/qzdva.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/eng_util.h"
#include "server/engine/core/qzeng.h"
#include "server/login/qzsipki.h"
#include "server/support/file_store.h"
#include "server/support/server_files.h"
#include "server/support/settings.h"

namespace {

// Turns ids and database rows into file paths and readable bodies for the engine object. Stored
// bodies are read through a chain: wGetFileContents and wGetFileDataToGivenFile call
// wPKIGetBodyUncomp, which unpacks the file and hands it to wPKIGetBody. wGetAppBody and
// wGetAttachBody choose between the file store and an EDMS download by the DMDocRType field and
// give back a path, not content. Temporary files, downloads and archive copies are entered in the
// object's deletion lists, so a returned path may last no longer than the request. Path buffers
// must hold QZ_TEMP_NAME_SIZE bytes, because several are copied whole.
constexpr ULONG kAllBits = 4294967295ul;

// A null or empty path counts as not existing, so callers can pass an unset name. stat also
// succeeds for a directory, so true does not prove a regular file.
bool Exists(const char* path) {
  struct stat st;
  return path != nullptr && *path != '\0' && ::stat(path, &st) == 0;
}

// Modification time at full precision (seconds and nanoseconds).
bool MTime(const char* path, struct timespec* t) {
  struct stat st;
  // On failure the time is left unwritten; callers use the false result as their test for a
  // missing file.
  if (::stat(path, &st) != 0) return false;
  *t = st.st_mtim;
  return true;
}

bool Newer(const struct timespec& a, const struct timespec& b) {
  // Strictly newer: 10 s 5 ns beats 10 s 3 ns, but equal times give false.
  // wGetFileNameByTypeAndVersion relies on this to keep the revision copy on a tie.
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

// Instance kind -> its revision kind and its definition kind; false for a
// kind without counterparts.
bool Counterparts(int type, int* revision, int* definition) {
  // For a kind outside this table both outputs stay as they were, and the caller then treats the
  // file as unversioned. A new versioned instance kind needs a row here, or its revision and
  // definition copies are never looked up.
  switch (type) {
    case eProc_FlowDgrmFile: *revision = eProc_FlowDgrmRevisionFile; *definition = eProcDef_FlowDgrmFile; return true;
    case eProc_DefXMLFile: *revision = eProc_DefXMLRevisionFile; *definition = eProcDef_DefXMLFile; return true;
    case eAct_InfoFile: *revision = eAct_InfoRevisionFile; *definition = eActDef_InfoFile; return true;
    case ePrtcp_ScriptFile: *revision = ePrtcp_ScriptRevisionFile; *definition = ePrtcpDef_ScriptFile; return true;
    case eCond_ScriptFile: *revision = eCond_ScriptRevisionFile; *definition = eCondDef_ScriptFile; return true;
    case eMData_DataFile: *revision = eMData_DataRevisionFile; *definition = eMDataDef_DataFile; return true;
    case eEvent_InfoFile: *revision = eEvent_InfoRevisionFile; *definition = eEventDef_InfoFile; return true;
    default: return false;
  }
}

// A text field of the current row (trailing blanks dropped).
std::string Field(CEData* data, const char* name, std::uint32_t* rc) {
  char* text = nullptr;
  *rc = data->GetFData(name, &text);
  // The text is copied before it is freed, and a failed read or a null field gives an empty
  // string. Dropping the blanks lets callers compare exactly: a padded "L  " becomes "L". Every
  // call overwrites rc, so it has to be checked before the next field is read.
  std::string v = (*rc == 0 && text) ? text : "";
  VyFree(text);
  while (!v.empty() && v.back() == ' ') v.pop_back();
  return v;
}

}  // namespace

// The live paths of variable data files are in data/rlvnt_ut.cc.

std::uint32_t CQZEng::wGetRlvntDataArchFilePath(ULONG ulIndex, ULONG ulProcID, ULONG ulRlvntDataSeq,
                                                char* szAppDataFile) {
  // With all bits set in the index no particular archive is meant, and the path comes from the
  // general naming by type; any other value selects the archive of that index.
  if (ulIndex == kAllBits) {
    GetFileNameByType(eRlvntData_AppDataArchFile, GetSvrID(), ulProcID, ulRlvntDataSeq, szAppDataFile);
  } else {
    GetArchiveFileNameByIndex(ulIndex, eRlvntData_AppDataArchFile, GetSvrID(), ulProcID, ulRlvntDataSeq,
                              szAppDataFile);
  }
  return 0;
}

// Chooses among three copies of an instance file. The revision copy is preferred, the instance's
// own copy wins when it is strictly newer or the revision copy is missing, and the definition copy
// is the fallback when neither exists. For kinds with counterparts ulParam1 must be a process id,
// since its row supplies RevisionID and PreProcDefID. The definition path is not checked, so
// success does not promise that the file exists.
std::uint32_t CQZEng::wGetFileNameByTypeAndVersion(EWFileType ewfType, ULONG ulParam1, ULONG ulParam2,
                                                   char* szFileName) {
  QZENG_TRACE(ulParam1, "wGetFileNameByTypeAndVersion() START\n");
  std::uint32_t rc = 0;
  int revisionType = 0, definitionType = 0;
  if (!Counterparts(ewfType, &revisionType, &definitionType)) {
    GetFileNameByType(ewfType, GetSvrID(), ulParam1, ulParam2, szFileName);
  } else {
    CEData* proc = nullptr;
    ULONG revisionID = 0;
    if ((rc = wGetProcRS(ulParam1, &proc)) != 0) {
      xERREX(__FILE__, __LINE__, ulParam1, "wGetProcRS() = %d\n", static_cast<int>(rc));
    } else {
      // An empty RevisionID gives 0 through strtoul and is not an error; the lookup goes on with
      // revision 0.
      revisionID = static_cast<ULONG>(std::strtoul(Field(proc, "RevisionID", &rc).c_str(), nullptr, 10));
      if (rc != 0) xERREX(__FILE__, __LINE__, ulParam1, "lpcEDataProc->GetFData() = %d\n", static_cast<int>(rc));
    }
    if (rc == 0) {
      char own[QZ_TEMP_NAME_SIZE] = "";
      GetFileNameByType(revisionType, GetSvrID(), revisionID, ulParam2, szFileName);
      GetFileNameByType(ewfType, GetSvrID(), ulParam1, ulParam2, own);
      struct timespec revTime {}, ownTime {};
      // Reading the time doubles as the existence test. With a revision copy from 10:00 and an own
      // copy from 10:05, the own path replaces the revision path; with the own copy from 09:55, or
      // missing, the revision path stays.
      if (!MTime(szFileName, &revTime)) {
        std::memcpy(szFileName, own, sizeof own);
      } else if (MTime(own, &ownTime) && Newer(ownTime, revTime)) {
        std::memcpy(szFileName, own, sizeof own);
      }
      // Reached with the own path in szFileName when there was no revision copy, so this test
      // fails when both are missing.
      if (!Exists(szFileName)) {
        if ((rc = wGetProcRS(ulParam1, &proc)) != 0) {
          xERREX(__FILE__, __LINE__, ulParam1, "wGetProcRS() = %d\n", static_cast<int>(rc));
        } else {
          const ULONG preProcDefID =
              static_cast<ULONG>(std::strtoul(Field(proc, "PreProcDefID", &rc).c_str(), nullptr, 10));
          if (rc != 0) {
            xERREX(__FILE__, __LINE__, ulParam1, "lpcEDataProc->GetFData() = %d\n", static_cast<int>(rc));
          } else {
            GetFileNameByType(definitionType, GetSvrID(), preProcDefID, ulParam2, szFileName);
          }
        }
      }
    }
  }
  QZENG_TRACE(ulParam1, "wGetFileNameByTypeAndVersion(szFileName=[%s]) = %d END\n", szFileName, static_cast<int>(rc));
  return rc;
}

// Copies at once but leaves the deletions to the transaction: the source goes on commit, the new
// archive copy on rollback, so one of the two remains either way. A definition file keeps its
// source, which wGetFileNameByTypeAndVersion may still need as a fallback. A missing source counts
// as success.
std::uint32_t CQZEng::wMoveFileToArchive(EWFileType eWFileTypeS, ULONG ulParam1, ULONG ulParam2,
                                         EWFileType eWFileTypeD) {
  static const char* const kFn = "wMoveFileToArchive()";
  QZENG_TRACE(ulParam1, "%s START\n", kFn);
  std::uint32_t rc = 0;
  const bool definition = IsDefinitionFile(eWFileTypeS);
  char source[QZ_TEMP_NAME_SIZE] = "", dest[QZ_TEMP_NAME_SIZE] = "";
  GetFileNameByType(eWFileTypeS, GetSvrID(), ulParam1, ulParam2, source);
  QZENG_TRACE(ulParam1, "%s, %s: is definition file? = %s\n", kFn, source, definition ? "TRUE" : "FALSE");
  if (!Exists(source)) {
    QZENG_TRACE(ulParam1, "%s, SOURCE FILE: %s does not exist, no need to make a copy.\n", kFn, source);
  } else {
    GetPrimaryArchiveFileNameByType(eWFileTypeD, GetSvrID(), ulParam1, ulParam2, dest);
    // An existing archive copy is never overwritten. In that case nothing is entered for deletion
    // either, so the source stays in place.
    if (Exists(dest)) {
      QZENG_TRACE(ulParam1, "%s, DEST FILE: %s already exists, no need to make a copy.\n", kFn, dest);
    } else if ((rc = uCopyFile(source, dest)) != 0) {
      xERREX(__FILE__, __LINE__, ulParam1, "uCopyFile() = %d\n", static_cast<int>(rc));
    } else if (definition) {
      QZENG_TRACE(ulParam1, "%s, SOURCE FILE: %s will not be deleted as it is definition file.\n", kFn, source);
    } else if ((rc = InsertDeleteFileName(QZ_DELTYPE_ON_COMMIT, source)) != 0) {
      xERREX(__FILE__, __LINE__, ulParam1, "CEMisc::InsertDeleteFileName(ID_DELFILE_ON_SUCCESS, %s) = %d\n", source,
             static_cast<int>(rc));
    } else if ((rc = InsertDeleteFileName(QZ_DELTYPE_ON_ROLLBACK, dest)) != 0) {
      xERREX(__FILE__, __LINE__, ulParam1, "CEMisc::InsertDeleteFileName(ID_DELFILE_ON_ERROR, %s) = %d\n", dest,
             static_cast<int>(rc));
    }
  }
  QZENG_TRACE(ulParam1, "%s END = %d\n", kFn, static_cast<int>(rc));
  return rc;
}

// Gives the path of a readable body in szDestFileName. With file-level PKI on, that is a new file
// made by the service and deleted with the request. Otherwise it is the source path itself, not a
// copy, so a caller that changes the result would change the source.
std::uint32_t CQZEng::wPKIGetBody(char* szSrcFileName, char* szDestFileName, char* lpPKIType) {
  QZENG_TRACE(0, "wPKIGetBody() START\n");
  std::uint32_t rc = 0;
  if (CheckServerUsePKI() && UseFileLevelPKIFeatures()) {
    // The PKI service deciphers (or verifies) the whole file into a file of
    // its own, which goes with the request.
    CQZSIPKI pki;
    int result = 0;
    ULONG type = 0;
    char plain[kPKIPathSize] = "";
    if ((rc = pki.Decryption(szSrcFileName, 1, &result, &type, plain)) != 0) {
      xERR(__FILE__, __LINE__, "CQZSIPKI::Decryption() = %d\n", static_cast<int>(rc));
    } else if (plain[0] == '\0') {
      // No body to hand on: never the protected file in its place.
      rc = QZ_NO_SUCH_FILE;
      xERR(__FILE__, __LINE__, "CQZSIPKI::Decryption() gave no file = %d\n", static_cast<int>(rc));
    } else {
      std::snprintf(szDestFileName, QZ_TEMP_NAME_SIZE, "%s", plain);
      // The type is handed out after the file has been registered, so on an error *lpPKIType keeps
      // its earlier value.
      if ((rc = InsertDeleteFileName(QZ_DELTYPE_ALWAYS, szDestFileName)) != 0) {
        xERR(__FILE__, __LINE__, "CEMisc::InsertDeleteFileName() = %d\n", static_cast<int>(rc));
      } else if (lpPKIType) {
        *lpPKIType = static_cast<char>(type);
      }
    }
  } else {
    CQZPkiFile pkiFile;
    // The file is opened just to read its PKI type, yet a failure to open fails the whole call,
    // even when the caller passes no lpPKIType.
    if ((rc = pkiFile.Open(szSrcFileName)) != 0) {
      xERR(__FILE__, __LINE__, "pkiFile.Open(%s) = %d\n", szSrcFileName, static_cast<int>(rc));
    } else {
      const char type = static_cast<char>(pkiFile.GetPkiType());
      pkiFile.Close();
      std::snprintf(szDestFileName, QZ_TEMP_NAME_SIZE, "%s", szSrcFileName);
      if (lpPKIType) *lpPKIType = type;
    }
  }
  QZENG_TRACE(0, "wPKIGetBody() = %d END\n", static_cast<int>(rc));
  return rc;
}

// Unpacking must come before the PKI step, because compression is the outer layer of a stored
// file. When file-level PKI is off, the result is the temporary file made here, so callers must
// read or copy it before the request's files are deleted.
std::uint32_t CQZEng::wPKIGetBodyUncomp(char* szSrcFileName, char* szDestFileName, char* lpPKIType) {
  QZENG_TRACE(0, "wPKIGetBodyUncomp() START\n");
  char plain[QZ_TEMP_NAME_SIZE] = "";
  std::uint32_t rc = GetTempFileName(plain, QZ_DELTYPE_ALWAYS);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CEMisc::GetTempFileName() = %d\n", static_cast<int>(rc));
  } else if ((rc = file_uncompress(szSrcFileName, plain)) != 0) {
    xERR(__FILE__, __LINE__, "file_uncompress() = %d\n", static_cast<int>(rc));
  } else if ((rc = wPKIGetBody(plain, szDestFileName, lpPKIType)) != 0) {
    xERR(__FILE__, __LINE__, "wPKIGetBody() = %d\n", static_cast<int>(rc));
  }
  QZENG_TRACE(0, "wPKIGetBodyUncomp() = %d END\n", static_cast<int>(rc));
  return rc;
}

// Returns the unpacked body in a buffer that the caller frees with VyFree. A missing file is not
// an error: it gives an empty buffer, and *pulSize is not written, so callers should set their
// size to 0 beforehand. pulSize may be null.
std::uint32_t CQZEng::wGetFileContents(char* szDataFile, char** ppszContents, ULONG* pulSize) {
  QZENG_TRACE(0, "wGetFileContents() START\n");
  std::uint32_t rc = 0;
  if (!Exists(szDataFile)) {
    char* empty = static_cast<char*>(VyMalloc(2));
    if (empty == nullptr) return QZ_INSUFFICIENT_MEMORY;
    empty[0] = empty[1] = '\0';
    *ppszContents = empty;
    return 0;
  }
  char plain[QZ_TEMP_NAME_SIZE] = "";
  if ((rc = wPKIGetBodyUncomp(szDataFile, plain, nullptr)) != 0) {
    xERR(__FILE__, __LINE__, "wPKIGetBodyUncomp() = %d\n", static_cast<int>(rc));
  } else {
    QZENG_TRACE(0, "szDataFile = '%s'\n", plain);
    unsigned long length = 0;
    if ((rc = uReadFileData(plain, ppszContents, &length)) != 0) {
      xERR(__FILE__, __LINE__, "uReadFileData() = %d\n", static_cast<int>(rc));
    } else if (pulSize) {
      *pulSize = static_cast<ULONG>(length);
    }
  }
  QZENG_TRACE(0, "wGetFileContents() = %d END\n", static_cast<int>(rc));
  return rc;
}

// The body is copied because the unpacked file goes with the request, while szNewDataFile is not
// registered for deletion here and belongs to the caller. Unlike wGetFileContents, there is no
// special case for a missing source; the result is then whatever the unpacking returns.
std::uint32_t CQZEng::wGetFileDataToGivenFile(char* szDataFile, char* szNewDataFile) {
  QZENG_TRACE(0, "wGetFileDataToGivenFile() START\n");
  char plain[QZ_TEMP_NAME_SIZE] = "";
  std::uint32_t rc = wPKIGetBodyUncomp(szDataFile, plain, nullptr);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "wPKIGetBodyUncomp() = %d\n", static_cast<int>(rc));
  } else if ((rc = uCopyFile(plain, szNewDataFile)) != 0) {
    xERR(__FILE__, __LINE__, "uCopyFile() = %d\n", static_cast<int>(rc));
  } else {
    QZENG_TRACE(0, "szDataFile = '%s', szNewDataFile = '%s'\n", plain, szNewDataFile);
  }
  QZENG_TRACE(0, "wGetFileDataToGivenFile() = %d END\n", static_cast<int>(rc));
  return rc;
}

// The latest version of an EDMS document into a new file, read with the
// acting member's account on that server (single sign-on or the server's
// system account), registered for deletion after the request.
std::uint32_t CQZEng::wGetDMDocument(ULONG ulProcID, const char* szDMSvrID, const char* szDMDocID, char* szFile) {
  CQZDVA dva;
  // The session has to be set up before the document is fetched. If it fails, the method returns
  // at once and registers nothing, as no file has been requested yet.
  std::uint32_t rc = dva.SetSessionInfo(this, szDMSvrID, GetUsrID());
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "cQZDVA.SetSessionInfo() = %d\n", static_cast<int>(rc));
    return rc;
  }
  if ((rc = dva.GetLatestDocument(szDMDocID, szFile)) != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "cQZDVA.GetLatestDocument() = %d\n", static_cast<int>(rc));
  }
  // A file the bridge began to write is removed with the request too.
  const std::uint32_t del = InsertDeleteFileName(QZ_DELTYPE_ALWAYS, szFile);
  if (del != 0) xERREX(__FILE__, __LINE__, ulProcID, "CEMisc::InsertDeleteFileName() = %d\n", static_cast<int>(del));
  // The download's error takes precedence over that of the registration. A good download whose
  // registration fails is still reported as a failure.
  return rc != 0 ? rc : del;
}

// Finds the file of an application. A DMDocRType other than "L" means the file store, with a path
// made from ulAppID alone; "L" means an EDMS document, unless the process has its own copy of a
// form file.
std::uint32_t CQZEng::wGetAppBody(ULONG ulProcID, ULONG ulAppID, CEData* lpcEData, char* szAppFileName) {
  QZENG_TRACE(ulProcID, "wGetAppBody() START\n");
  std::uint32_t rc = 0;
  const std::string rtype = Field(lpcEData, "DMDocRType", &rc);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "lpcEData->GetFData() = %d\n", static_cast<int>(rc));
  } else if (rtype != "L") {
    GetFileNameByType(eApp_File, GetSvrID(), ulAppID, ulAppID, szAppFileName);
  } else {
    const std::string type = Field(lpcEData, "Type", &rc);
    const std::string ext = rc == 0 ? Field(lpcEData, "ExtName", &rc) : std::string();
    ULONG procAppSeq = 0;
    if (rc == 0) {
      procAppSeq = static_cast<ULONG>(std::strtoul(Field(lpcEData, "ProcAppSeq", &rc).c_str(), nullptr, 10));
      if (rc != 0) xERREX(__FILE__, __LINE__, ulProcID, "lpcEData->GetFData(ProcAppSeq) = %d\n", static_cast<int>(rc));
    }
    if (rc == 0) {
      char own[QZ_TEMP_NAME_SIZE] = "";
      GetFileNameByType(eProcApp_File, GetSvrID(), ulProcID, procAppSeq, own);
      // Skips one leading dot, so ".FOM" and "fom" both match the comparison that ignores case. An
      // empty extension is no problem: its first character reads as the terminating zero.
      const char* dotless = ext.c_str() + (ext[0] == '.' ? 1 : 0);
      // The process's own copy is used if it exists, which avoids the download; otherwise the
      // document is fetched like other EDMS files.
      if (type == "F" && strcasecmp(dotless, "fom") == 0 && Exists(own)) {
        std::memcpy(szAppFileName, own, sizeof own);
      } else {
        const std::string svr = Field(lpcEData, "at_DMSvrID", &rc);
        const std::string doc = rc == 0 ? Field(lpcEData, "at_DMDocID", &rc) : std::string();
        if (rc != 0) {
          xERREX(__FILE__, __LINE__, ulProcID, "lpcEData->GetFData() = %d\n", static_cast<int>(rc));
        } else {
          rc = wGetDMDocument(ulProcID, svr.c_str(), doc.c_str(), szAppFileName);
        }
      }
    }
  }
  QZENG_TRACE(ulProcID, "wGetAppBody() = %d END\n", static_cast<int>(rc));
  return rc;
}

// Gives the path of an attachment's body. uwCompress takes effect for EDMS documents alone; a path
// in the file store is returned as it is, whatever the flag says.
std::uint32_t CQZEng::wGetAttachBody(ULONG ulProcID, ULONG ulMapID, CEData* lpcEDataAttach, UWORD uwCompress,
                                     char* szAttFileName) {
  QZENG_TRACE(ulProcID, "wGetAttachBody() START\n");
  std::uint32_t rc = 0;
  const std::string rtype = Field(lpcEDataAttach, "DMDocRType", &rc);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "lpcEDataAttach->GetFData() = %d\n", static_cast<int>(rc));
  } else if (rtype != "L") {
    GetFileNameByType(eAttach_File, GetSvrID(), ulProcID, ulMapID, 1, szAttFileName);
  } else {
    const std::string svr = Field(lpcEDataAttach, "DMSvrID", &rc);
    const std::string doc = rc == 0 ? Field(lpcEDataAttach, "DMDocID", &rc) : std::string();
    char download[QZ_TEMP_NAME_SIZE] = "";
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, ulProcID, "lpcEDataAttach->GetFData() = %d\n", static_cast<int>(rc));
    } else if ((rc = wGetDMDocument(ulProcID, svr.c_str(), doc.c_str(), download)) == 0) {
      // A value of 1 packs the download into a second temporary file, and any other value hands
      // out the download itself. Both files are registered for deletion, so the caller has to use
      // the path within the request.
      if (uwCompress == 1) {
        if ((rc = GetTempFileName(szAttFileName, QZ_DELTYPE_ALWAYS)) != 0) {
          xERREX(__FILE__, __LINE__, ulProcID, "CEMisc::GetTempFileName() = %d\n", static_cast<int>(rc));
        } else if ((rc = file_compress(download, szAttFileName)) != 0) {
          xERREX(__FILE__, __LINE__, ulProcID, "file_compress() = %d\n", static_cast<int>(rc));
        }
      } else {
        std::memcpy(szAttFileName, download, sizeof download);
      }
    }
  }
  QZENG_TRACE(ulProcID, "wGetAttachBody() = %d END\n", static_cast<int>(rc));
  return rc;
}
