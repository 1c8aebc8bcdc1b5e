// Process attachments: rows of table Attach built in memory, and a whole
// Attach record set with its uploaded files applied to one process inside
// the caller's transaction (new numbers, stored bodies, bodies removed after
// commit, hidden mail attachments, document-link request letters).
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_result.h"
#include "server/dbo/db_session_scope.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/engine/data/rlvnt_rows.h"
#include "server/support/file_store.h"
#include "server/support/settings.h"

namespace qzeng::data {
namespace {

// Letters of DMDocRType.
constexpr char kDocNotUse = 'N';
// A row with this letter has no body in the local store, so deleting it registers no file for
// removal.
constexpr char kDocLink = 'L';
// An added row that already carries this letter, like one with kDocLink, is given no uploaded
// file.
constexpr char kDocCopy = 'C';

// One row of the record set as read before any change.
struct AttachRow {
  // The status as it was read. Hiding a mail attachment changes the status in the record set,
  // while later decisions still need this one.
  QgEditModeEnum status = qgEditNone;
  ULONG attachSeq = 0;
  ULONG mapID = 0;
  ULONG correspondenceSeq = 0;
  // False when the column is absent or empty; WitemSeq is then not written back for an added row.
  bool hasWitemSeq = false;
  std::string witemSeq;
  char type = '\0';
  char docRType = '\0';
  std::string docID, docSvrID, docKind, etcInfo;
};

using qzeng::data::FDataText;

// Empty or non-numeric text gives 0, which the code below treats as "no number".
ULONG Number(const std::string& text) { return static_cast<ULONG>(std::strtoul(text.c_str(), nullptr, 10)); }
char Letter(const std::string& text) { return text.empty() ? '\0' : text[0]; }

// Fills row from the current record. On an error, failed names the column that could not be read,
// for the caller's log line, and the row is only partly filled.
std::uint32_t ReadRow(CEData& data, CDRecordSet& rs, AttachRow* row, const char** failed) {
  row->status = rs.GetCurrentStatus();
  std::string text;
  struct Col {
    const char* name;
    std::string* out;
  };
  std::string attachSeq, mapID, type, corr, docRType;
  // Pairs each required column with its target; numbers and letters go through local texts and are
  // converted once all reads have succeeded.
  const Col cols[] = {{"AttachSeq", &attachSeq}, {"MapID", &mapID},      {"Type", &type},
                      {"CorrespondenceSeq", &corr}, {"DMDocRType", &docRType}, {"DMDocID", &row->docID},
                      {"DMSvrID", &row->docSvrID}, {"DMDocKind", &row->docKind}, {"EtcInfo", &row->etcInfo}};
  // WitemSeq is read apart from the others because a record set may lack it:
  // QZ_ERROR_INVALID_FIELD_NAME is accepted here, but is an error for the columns in the table.
  std::uint32_t rc = FDataText(data, "WitemSeq", &row->witemSeq);
  row->hasWitemSeq = rc == 0 && !row->witemSeq.empty();
  if (rc != 0 && rc != QZ_ERROR_INVALID_FIELD_NAME) {
    *failed = "WitemSeq";
    return rc;
  }
  for (const Col& c : cols) {
    rc = FDataText(data, c.name, c.out);
    if (rc != 0) {
      *failed = c.name;
      return rc;
    }
  }
  row->attachSeq = Number(attachSeq);
  row->mapID = Number(mapID);
  row->correspondenceSeq = Number(corr);
  row->type = Letter(type);
  row->docRType = Letter(docRType);
  return 0;
}

// The stored letter of a request letter; 0 keeps the letter; '\x01' empties
// the column.
char StoredLetter(char request, QgEditModeEnum statusAsRead, bool hasDocID) {
  // Example: 'Q' on an updated row gives 'L' when the row has a DMDocID and 'N' when it has none;
  // on a row with another status it empties the column. Letters not listed, including 'N', 'L' and
  // 'C', stay as they are.
  switch (request) {
    case 'M': return kDocLink;
    case 'D': return kDocCopy;
    case 'E': return kDocCopy;
    case 'O': return kDocNotUse;
    case 'P': return kDocNotUse;
    case 'R': return kDocLink;
    case 'Q':
      if (statusAsRead == qgEditUpdate) return hasDocID ? kDocLink : kDocNotUse;
      return '\x01';
    default: return '\0';
  }
}

// The test for '\0' is needed because strchr also finds the terminator of set, which would make an
// empty letter a member of every set.
bool In(char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; }

// Text that does not fit is cut to size - 1 bytes and terminated; size must be at least 1.
void Copy(char* dst, std::size_t size, const std::string& src) {
  const std::size_t n = std::min(size - 1, src.size());
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

// The first uploaded file with the number, not yet taken: taken (0) and its
// path copied; false when there is none.
bool TakeFile(VY_WFILE* files, ULONG count, ULONG fileID, char* path) {
  // Taken entries carry the number 0, so a search for 0 would hand out a used file again.
  if (fileID == 0) return false;
  for (ULONG i = 0; i < count; ++i) {
    if (files[i].ulFileID != fileID) continue;
    // Marking the entry lets a second call with the same number find the next file, which is how
    // an added 'O' row gets its body first and its meta file second.
    files[i].ulFileID = 0;
    // Bounded because the name may fill its array without a terminator. The caller's path buffer
    // must be at least as large as szFileName.
    const std::size_t n = strnlen(files[i].szFileName, sizeof files[i].szFileName - 1);
    std::memcpy(path, files[i].szFileName, n);
    path[n] = '\0';
    return true;
  }
  return false;
}

}  // namespace
}  // namespace qzeng::data

using qzeng::data::AttachRow;

// Appends one row to the record set in memory, creating the set if there is none. Nothing is
// written to the database here. A failure after AddNew leaves the new row in the set.
std::uint32_t CQZEng::wAddAttachRecord(CEData* lpcEDataAttach, ULONG ulAttachSeq, char bAttachType,
                                       char bAttachGetType, char bAttachSendType, char bPKIType, char bDMDocRType,
                                       const char* szDMSvrID, const char* szDMDocID, const char* szDMDocKind,
                                       ULONG ulActSeq, ULONG ulMapID, const char* szCreationDTime,
                                       const char* szCreator, ULONG ulAttachSize, const char* szDispName,
                                       const char* szFileName, const char* szDscpt, const char* szCategory,
                                       const char* szEtcInfo) {
  QZENG_TRACE(GetLogProcID(), "wAddAttachRecord() START\n");
  std::uint32_t rc = 0;
  if (lpcEDataAttach == nullptr) {
    rc = QZ_ERROR_INVALID_PARAM;
  } else if (lpcEDataAttach->GetDRecordSet() == nullptr) {
    rc = lpcEDataAttach->CreateBlankRSet();
    if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "CreateBlankRSet() = %d\n", static_cast<int>(rc));
  }
  if (rc == 0) {
    // The new row becomes the current one, which the ModRecordByCurPos call below fills.
    rc = lpcEDataAttach->GetDRecordSet()->AddNew();
    if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "AddNew() = %d\n", static_cast<int>(rc));
  }
  if (rc == 0) {
    // Letters are passed as one-character strings; a '\0' letter becomes an empty string.
    const char type[2] = {bAttachType, '\0'}, getType[2] = {bAttachGetType, '\0'},
               sendType[2] = {bAttachSendType, '\0'}, pki[2] = {bPKIType, '\0'}, docR[2] = {bDMDocRType, '\0'};
    // Named objects, so the number texts remain valid for the whole call that uses them.
    const CN2S seq(ulAttachSeq), act(ulActSeq), map(ulMapID), size(ulAttachSize);
    // The name and value pairs end with nullptr. The three document-management texts may be null
    // and are then stored as empty; the other texts are passed on as given.
    rc = lpcEDataAttach->ModRecordByCurPos(
        0, "SvrID", GetSvrID(), "AttachSeq", seq.GetStr(), "Type", type, "GetType", getType, "SendType", sendType,
        "PKIType", pki, "DMDocRType", docR, "DMSvrID", szDMSvrID != nullptr ? szDMSvrID : "", "DMDocID",
        szDMDocID != nullptr ? szDMDocID : "", "DMDocKind", szDMDocKind != nullptr ? szDMDocKind : "", "ActSeq",
        act.GetStr(), "MapID", map.GetStr(), "CreationDTime", szCreationDTime, "Creator", szCreator, "AttachSize",
        size.GetStr(), "DispName", szDispName, "FileName", szFileName, "Dscpt", szDscpt, "Category", szCategory,
        "EtcInfo", szEtcInfo, nullptr);
    if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "ModRecordByCurPos() = %d\n", static_cast<int>(rc));
  }
  QZENG_TRACE(GetLogProcID(), "wAddAttachRecord() = %d END\n", static_cast<int>(rc));
  return rc;
}

// Works in passes: check all rows, reserve numbers, change the rows and note them in list, match
// uploads, write the rows, store the bodies, then call document management. A failing step stops
// the later ones. The caller's lpAttachFile entries are renumbered and zeroed on the way, so the
// array cannot be used for a second call.
std::uint32_t CQZEng::wAttachManage(ULONG ulProcID, ULONG ulActSeq, const char* szCreator, CEData* lpcEDataAttach,
                                    ULONG ulAttachFileCnt, VY_WFILE* lpAttachFile, ULONG ulIsArchive) {
  using namespace qzeng::data;
  QZENG_TRACE(GetLogProcID(), "wAttachManage() START\n");
  CDRecordSet* rs = lpcEDataAttach != nullptr ? lpcEDataAttach->GetDRecordSet() : nullptr;
  // No record set, like an empty one below, means nothing to do and counts as success.
  if (rs == nullptr) return 0;
  rs->SetNavigateMode(0);
  const ULONG rowCnt = rs->GetRecordCount();
  if (rowCnt == 0) return 0;
  // With a count of 0 the loops below never touch the null array.
  if (lpAttachFile == nullptr) ulAttachFileCnt = 0;
  std::uint32_t rc = 0;
  const CN2S procID(ulProcID);

  // Every row counts for the reservation, whatever its status.
  for (ULONG row = 0; row < rowCnt; ++row) {
    std::string seq;
    // A full pass before numbers are reserved, so an unreadable row is reported while nothing has
    // been changed.
    if (lpcEDataAttach->MoveToPos(row) != 0) {
      rc = QZ_DB_NO_RECORD;
    } else {
      rc = FDataText(*lpcEDataAttach, "AttachSeq", &seq);
    }
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "GetFData(AttachSeq) = %d\n", static_cast<int>(rc));
      return rc;
    }
  }
  ULONG next = 0;
  // Reserves a block of rowCnt numbers starting at next. With three rows of which two are added
  // and next = 41, the added rows get 41 and 42, and 43 stays unused.
  rc = wGetNewIDByOtherConn(&next, procID.GetStr(), rowCnt, ulIsArchive);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "wGetNewIDByOtherConn() = %d\n", static_cast<int>(rc));
    return rc;
  }

  // The changes that concern a file or document management, in row order; the later passes work
  // from this list instead of the record set.
  std::vector<VY_DMATTFILE> list;
  // Index of the next upload to hand to an added row. It only moves forward, so uploads must come
  // in the order of the added rows.
  ULONG f = 0;
  for (ULONG row = 0; rc == 0 && row < rowCnt; ++row) {
    if (lpcEDataAttach->MoveToPos(row) != 0) {
      rc = QZ_DB_NO_RECORD;
      break;
    }
    AttachRow r;
    const char* failed = "";
    // Must come before the changes below: r keeps the request letter and the old numbers while the
    // record itself is overwritten.
    rc = ReadRow(*lpcEDataAttach, *rs, &r, &failed);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "GetFData(%s) = %d\n", failed, static_cast<int>(rc));
      break;
    }
    bool join = false;
    // Updated and deleted rows keep their numbers; an added row replaces both with its new one.
    ULONG entrySeq = r.attachSeq, entryFileID = r.mapID;
    // An added row that names no relation to document management has a
    // local body, as 'N' says: it takes its upload and is stored as 'N'.
    if (r.status == qgEditAdd && r.docRType == '\0') {
      r.docRType = kDocNotUse;
      rc = lpcEDataAttach->FillData("DMDocRType", "N", 1);
      if (rc != 0) {
        xERREX(__FILE__, __LINE__, GetLogProcID(), "FillData(DMDocRType) = %d\n", static_cast<int>(rc));
        break;
      }
    }
    if (r.status == qgEditAdd) {
      // One number serves as AttachSeq and as MapID, so the body of a new attachment is filed
      // under the attachment's own number.
      const CN2S seq(next);
      rc = lpcEDataAttach->ModRecordByCurPos(0, "AttachSeq", seq.GetStr(), "MapID", seq.GetStr(), "CreationDTime",
                                              GetSvrTime(), "Creator", szCreator != nullptr ? szCreator : "",
                                              "ActSeq", CN2S(ulActSeq).GetStr(), "EtcInfo", r.etcInfo.c_str(),
                                              nullptr);
      if (rc == 0 && r.hasWitemSeq) rc = lpcEDataAttach->FillData("WitemSeq", r.witemSeq.c_str(), 1);
      if (rc != 0) {
        xERREX(__FILE__, __LINE__, GetLogProcID(), "ModRecordByCurPos() = %d\n", static_cast<int>(rc));
        break;
      }
      if (r.docRType != kDocLink && r.docRType != kDocCopy) {
        // Uploads go to added rows by position. With rows 'N' and 'O' numbered 41 and 42, the
        // first file gets 41 and the next two get 42. If the files run out, the matching pass
        // finds none and fails with QZ_NO_SUCH_FILE.
        if (f < ulAttachFileCnt) lpAttachFile[f++].ulFileID = next;
        if (r.docRType == 'O' && f < ulAttachFileCnt) lpAttachFile[f++].ulFileID = next;
      }
      entrySeq = next;
      entryFileID = next;
      ++next;
      join = true;
    } else if (r.status == qgEditUpdate) {
      // An updated row is listed when it asks for 'R' or when an upload carries its MapID. Other
      // updates change columns only and need no file work.
      join = r.docRType == 'R';
      for (ULONG i = 0; !join && i < ulAttachFileCnt; ++i) join = r.mapID != 0 && lpAttachFile[i].ulFileID == r.mapID;
    } else if (r.status == qgEditDelete) {
      // A received mail attachment is not deleted: its row is kept as type 'H' and its body stays
      // in the store.
      const bool mail = r.correspondenceSeq != 0 && r.type == 'G';
      if (r.docRType != kDocLink && !mail) {
        char path[QZ_PATH_BUFFER_SIZE] = "";
        // The body of an archived process lies in the archive store.
        if (ulIsArchive == 1) {
          GetArchiveFileNameByType(eAttach_ArchFile, GetSvrID(), ulProcID, r.mapID, path);
        } else {
          GetFileNameByType(eAttach_File, GetSvrID(), ulProcID, r.mapID, 1, path);
        }
        // Registered for the commit rather than removed now, so a rollback leaves the row and its
        // body together.
        rc = InsertDeleteFileName(QZ_DELTYPE_ON_COMMIT, path);
        if (rc != 0) {
          xERREX(__FILE__, __LINE__, GetLogProcID(), "InsertDeleteFileName() = %d\n", static_cast<int>(rc));
          break;
        }
      }
      if (mail) {
        // Turns the deletion into an update, otherwise DBSync would remove the row. r.status, and
        // so the list entry, still says deleted.
        rc = rs->SetCurrentStatus(qgEditUpdate);
        if (rc == 0) {
          rc = lpcEDataAttach->ModRecordByCurPos(0, "Type", "H", "DMDocRType", "N", "DMSvrID", "", "DMDocID", "",
                                                  "DMDocKind", "", nullptr);
        }
        if (rc != 0) {
          xERREX(__FILE__, __LINE__, GetLogProcID(), "hiding the mail attachment = %d\n", static_cast<int>(rc));
          break;
        }
      }
      join = true;
    }
    if (join) {
      VY_DMATTFILE e;
      // Zeroed so that both file names start empty; the storing pass takes an empty szFileName as
      // "no body".
      std::memset(&e, 0, sizeof e);
      e.qgEditModeEnum = static_cast<std::uint32_t>(r.status);
      e.bType = static_cast<signed char>(r.type);
      // The entry keeps the request letter, which the later passes decide by, while the row
      // receives the stored letter below.
      e.bDMDocRType = static_cast<signed char>(r.docRType);
      e.ulAttachSeq = entrySeq;
      e.ulFileID = entryFileID;
      Copy(e.szDMSvrID, sizeof e.szDMSvrID, r.docSvrID);
      Copy(e.szDMDocID, sizeof e.szDMDocID, r.docID);
      Copy(e.szDMDocKind, sizeof e.szDMDocKind, r.docKind);
      e.ulCorrespondenceSeq = r.correspondenceSeq;
      list.push_back(e);
    }
    const char stored = StoredLetter(r.docRType, r.status, !r.docID.empty());
    if (stored != '\0') {
      // The mark '\x01' becomes an empty string here, so it never reaches the column.
      const char letter[2] = {stored == '\x01' ? '\0' : stored, '\0'};
      rc = lpcEDataAttach->FillData("DMDocRType", letter, 1);
      if (rc != 0) {
        xERREX(__FILE__, __LINE__, GetLogProcID(), "FillData(DMDocRType) = %d\n", static_cast<int>(rc));
        break;
      }
    }
    // Every row is this server's and this process's: the row is written and
    // found by these keys, never by keys the sender put on it.
    rc = lpcEDataAttach->ModRecordByCurPos(0, "SvrID", GetSvrID(), "ProcID", procID.GetStr(), nullptr);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "ModRecordByCurPos(SvrID) = %d\n", static_cast<int>(rc));
      break;
    }
    if (VY_RESULT_STRUCT* h = rs->GetResultHandle(); h != nullptr) h->mStoredRows.erase(h->ulCurrentRecordNo);
  }

  // Uploaded files matched to the changes.
  for (std::size_t i = 0; rc == 0 && i < list.size(); ++i) {
    VY_DMATTFILE& e = list[i];
    const char req = static_cast<char>(e.bDMDocRType);
    bool wantDoc = false;
    if (e.qgEditModeEnum == qgEditUpdate) {
      wantDoc = true;
      // For these letters a single upload on an update is the meta file, not a new body. When one
      // is found the entry is complete and szFileName stays empty.
      if (In(req, "OQR") && TakeFile(lpAttachFile, ulAttachFileCnt, e.ulFileID, e.szMetaFileName)) wantDoc = false;
    } else if (e.qgEditModeEnum == qgEditAdd) {
      // An added row with one of these letters cannot do without its file.
      wantDoc = In(req, "NOPMDE");
      // An added row of another letter takes an upload in order but wants
      // none: the file would be dropped behind a success.
      if (!wantDoc && req != kDocLink && req != kDocCopy) {
        // Example: an added row with 'R' was given an upload by position, yet 'R' is not among the
        // wanted letters, so the call fails with QZ_INVALID_VALUE. Without an upload the row
        // passes.
        for (ULONG k = 0; rc == 0 && k < ulAttachFileCnt; ++k) {
          if (lpAttachFile[k].ulFileID != e.ulFileID) continue;
          rc = QZ_INVALID_VALUE;
          xERREX(__FILE__, __LINE__, GetLogProcID(),
                 "an uploaded file of added attachment %lu is not used: DMDocRType [%c]: %d = %s\n",
                 static_cast<ULONG>(e.ulAttachSeq), std::isprint(static_cast<unsigned char>(req)) != 0 ? req : '?',
                 static_cast<int>(rc), "QZ_INVALID_VALUE");
        }
      }
    }
    if (!wantDoc) continue;
    if (!TakeFile(lpAttachFile, ulAttachFileCnt, e.ulFileID, e.szFileName)) {
      // An updated 'R' row is listed even without an upload, so a missing file is no error for it.
      if (req == 'R') continue;
      rc = QZ_NO_SUCH_FILE;
    } else if ((req == 'O' || req == 'Q') &&
               !TakeFile(lpAttachFile, ulAttachFileCnt, e.ulFileID, e.szMetaFileName)) {
      // An added 'O' row needs two files under its number: the first was taken as the body, and
      // the second is missing here.
      rc = QZ_NO_SUCH_FILE;
    }
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "Attach file not found !! ulAttachSeq = %lu, ulFileID = [%lu]\n",
             static_cast<ULONG>(e.ulAttachSeq), static_cast<ULONG>(e.ulFileID));
    }
  }

  if (rc == 0) {
    // Rows are written before bodies are copied, so a database error leaves the store untouched.
    rc = lpcEDataAttach->DBSync(1);
    if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataAttach->DBSync() = %d\n", static_cast<int>(rc));
  }

  // The bodies, bound to the caller's commit or rollback.
  for (std::size_t i = 0; rc == 0 && i < list.size(); ++i) {
    const VY_DMATTFILE& e = list[i];
    const char req = static_cast<char>(e.bDMDocRType);
    if (e.szFileName[0] == '\0') continue;
    // An added 'M' row needs its upload but is not stored here; its file name is still passed on
    // to wSaveAttachToDM through the list.
    const bool store = (e.qgEditModeEnum == qgEditUpdate && req != kDocLink) ||
                       (e.qgEditModeEnum == qgEditAdd && In(req, "NDOPE"));
    if (!store) continue;
    char path[QZ_PATH_BUFFER_SIZE] = "";
    if (ulIsArchive == 1) {
      GetPrimaryArchiveFileNameByType(eAttach_ArchFile, GetSvrID(), ulProcID, e.ulFileID, path);
    } else {
      GetFileNameByType(eAttach_File, GetSvrID(), ulProcID, e.ulFileID, path);
    }
    if (path[0] == '\0') {
      rc = QZ_ERROR_INVALID_PARAM;
    } else {
      // Receives the error so the call does not throw. A directory that could not be made shows up
      // as a failed copy.
      std::error_code ec;
      std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
      rc = CopyFileAndBackup(e.szFileName, path);
    }
    if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "CopyFileAndBackup() = %d\n", static_cast<int>(rc));
  }

  // Runs last, when rows and bodies are in place, and not for an archived process. Deleted rows
  // are in the list too.
  if (rc == 0 && !list.empty() && ulIsArchive == 0 && CheckUseDM()) {
    rc = wSaveAttachToDM(ulProcID, ulActSeq, list.data(), static_cast<ULONG>(list.size()));
    if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "wSaveAttachToDM() = %d\n", static_cast<int>(rc));
  }
  QZENG_TRACE(GetLogProcID(), "wAttachManage() = %d END\n", static_cast<int>(rc));
  return rc;
}

// Loads the record set from a file and applies it with wAttachManage, on the engine's own
// connection or on one to the archive database.
std::uint32_t CQZEng::wModifyAttach(ULONG ulProcID, ULONG ulActSeq, const char* szRSAttachFile, ULONG ulAttachFileCnt,
                                    VY_WFILE* lpAttachFile, ULONG ulIsArchive) {
  QZENG_TRACE(GetLogProcID(), "wModifyAttach() START\n");
  std::uint32_t rc = 0;
  // Declared outside the block that holds attach, so the archive session outlives the record set
  // using it.
  CDSessionScope archive;
  // Stays in use for an archived process too when the pipe name is empty or "NotUse"; the rows
  // then belong to the caller's transaction.
  CDConnection* conn = this;
  if (ulIsArchive == 1) {
    char pipe[QZ_ARCHIVE_PIPE_NAME_SIZE] = {0};
    rc = GetArchivePipeName(pipe);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "GetArchivePipeName() = %d\n", static_cast<int>(rc));
    } else if (pipe[0] != '\0' && std::strcmp(pipe, "NotUse") != 0) {
      rc = archive.Open(pipe);
      if (rc != 0) {
        xERREX(__FILE__, __LINE__, GetLogProcID(), "OpenSession(%s) = %d\n", pipe, static_cast<int>(rc));
      } else {
        conn = archive.get();
        // The archive rows change in one transaction of their own, committed
        // only when the whole change succeeded.
        rc = archive.Begin();
        if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "BeginTrans(archive) = %d\n", static_cast<int>(rc));
      }
    }
  }
  if (rc == 0) {
    CEData attach(conn, "Attach");
    rc = attach.OpenRSFile(szRSAttachFile);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "OpenRSFile() = %d\n", static_cast<int>(rc));
    } else {
      // The set was read from a file; it is tied to the chosen connection before wAttachManage
      // writes it with DBSync.
      attach.GetDRecordSet()->PutRefActiveConnection(conn);
      rc = wAttachManage(ulProcID, ulActSeq, GetUsrID(), &attach, ulAttachFileCnt, lpAttachFile, ulIsArchive);
      if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "wAttachManage() = %d\n", static_cast<int>(rc));
    }
  }
  // True only if a separate archive session was begun above; otherwise the commit is left to the
  // caller.
  if (rc == 0 && archive.InTransaction()) {
    rc = archive.Commit();
    if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "CommitTrans(archive) = %d\n", static_cast<int>(rc));
  }
  QZENG_TRACE(GetLogProcID(), "wModifyAttach() = %d END\n", static_cast<int>(rc));
  return rc;
}
