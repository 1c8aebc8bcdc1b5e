// Attachment changes carried on to document management. wAttachManage has
// written the Attach rows and stored the bodies; here each change becomes
// the document-vault adapter's operations: links to existing documents are
// recorded, uploads become new versions or new documents in the process's
// EDMS folder (with a metadata file when the process maps one), local
// attachments are moved into the EDMS and turned into links, and deleted
// attachments are unlinked.
//
// Every bridge call runs under the calling member's own account on that
// server (the adapter's member form), never the server's system account.
// One adapter object serves the whole call and is bound to the engine's
// transaction: documents it deletes in the EDMS go only after the commit,
// documents it created go again after a rollback.
#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/connectors/qzdva.h"
#include "server/dbo/db_result.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/engine/flow/flow_util.h"
#include "server/query/db_config.h"
#include "server/support/file_store.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_files.h"

using namespace qzeng::flow;

namespace {

using qzeng::Logged;

// Where a new document of an attachment goes, as the adapter names it.
struct Target {
  char svrID[QZ_DVA_SVRID_SIZE] = "";
  char folder[QZ_EDMS_ID_SIZE] = "";
  char idType = 0;
  char name[769] = "";
  char ext[QZ_EDMS_VER_SIZE] = "";
};

constexpr char kDocTypeAttach = 'T';

}  // namespace

std::uint32_t CQZEng::wGetProcAttachMetaFile(ULONG ulProcID, ULONG ulActSeq, char* pszMetaFile) {
  (void)ulActSeq;
  const CN2S p(ulProcID);
  CEData attrs(this, "MData");
  std::uint32_t rc = attrs.GetRecord(qzq::QUERY_ENG_GET_PROC_MDATA_FILES, GetSvrID(), p.GetStr(), nullptr);
  if (rc != 0) return Logged(ulProcID, "GetRecord(MData)", rc);
  std::string name = "_dm_data_mapping";
  {
    CEData var(this, "RlvntData");
    if ((rc = var.GetRecord(qzq::QUERY_GET_DM_RLVNTDATA_UNIQUE, GetSvrID(), p.GetStr(), "name_for_dm_data_mapping",
                            nullptr)) != 0) {
      return Logged(ulProcID, "GetRecord(name_for_dm_data_mapping)", rc);
    }
    if (Rows(&var) > 0 && var.MoveToPos(0) == 0 && !Str(&var, "Value").empty()) name = Str(&var, "Value");
  }
  const ULONG n = Rows(&attrs);
  for (ULONG i = 0; i < n; ++i) {
    if (attrs.MoveToPos(i) != 0) break;
    if (strcasecmp(Str(&attrs, "Name").c_str(), name.c_str()) != 0) continue;
    if (Ch(&attrs, "ValueType") != 'F' || Str(&attrs, "Value").empty()) return 0;
    char stored[QZ_PATH_BUFFER_SIZE] = "";
    if ((rc = wGetFileNameByTypeAndVersion(eMData_DataFile, ulProcID, Num(&attrs, "MDataSeq"), stored)) != 0) {
      return Logged(ulProcID, "wGetFileNameByTypeAndVersion", rc);
    }
    char temp[QZ_TEMP_NAME_SIZE] = "";
    if ((rc = GetTempFileName(temp, QZ_DELTYPE_ALWAYS)) != 0) return Logged(ulProcID, "GetTempFileName", rc);
    if ((rc = file_uncompress(stored, temp)) != 0) {
      xERREX(__FILE__, __LINE__, ulProcID, "file_uncompress(%s, %s) = %d\n", stored, temp, static_cast<int>(rc));
      return rc;
    }
    std::snprintf(pszMetaFile, QZ_TEMP_NAME_SIZE, "%s", temp);
    return 0;
  }
  return 0;
}

std::uint32_t CQZEng::wSaveAttachToDM(ULONG ulProcID, ULONG ulActSeq, VY_DMATTFILE* lpDMAttFile,
                                      ULONG ulDMAttFileCnt) {
  QZENG_TRACE(ulProcID, "wSaveAttachToDM() START\n");
  const ULONG procID = ulProcID;
  CEData* proc = nullptr;
  std::uint32_t rc = wGetProcRS(procID, &proc);
  if (rc != 0) return Logged(procID, "wGetProcRS", rc);
  if (Rows(proc) == 0 || proc->MoveToPos(0) != 0) return Logged(procID, "wGetProcRS", QZ_DB_NO_RECORD);
  const bool saveToDM = Ch(proc, "DMSaveFlag") == 'T';
  const std::string procSvr = Str(proc, "DMSvrID");
  const char* member = GetUsrID();
  CQZDVA* dva = NewTransDVA();

  auto select = [&](const char* server) -> std::uint32_t {
    const std::uint32_t r = dva->SetSessionInfo(this, server, member);
    return r != 0 ? Logged(procID, "CQZDVA::SetSessionInfo", r) : 0;
  };
  auto uncompress = [&](const char* packed, char* plain) -> std::uint32_t {
    std::uint32_t r = GetTempFileName(plain, QZ_DELTYPE_ALWAYS);
    if (r != 0) return Logged(procID, "GetTempFileName", r);
    if ((r = file_uncompress(packed, plain)) != 0) {
      xERREX(__FILE__, __LINE__, procID, "file_uncompress(%s, %s) = %d\n", packed, plain, static_cast<int>(r));
    }
    return r;
  };
  // The latest version of a document (on the session's server) into the
  // stored attachment body; download gets the plain copy.
  auto refreshBody = [&](const VY_DMATTFILE& e, char* download) -> std::uint32_t {
    std::uint32_t r = dva->GetLatestDocument(e.szDMDocID, download);
    if (r != 0) return Logged(procID, "CQZDVA::GetLatestDocument", r);
    InsertDeleteFileName(QZ_DELTYPE_ALWAYS, download);
    char packed[QZ_TEMP_NAME_SIZE] = "";
    if ((r = GetTempFileName(packed, QZ_DELTYPE_ALWAYS)) != 0) return Logged(procID, "GetTempFileName", r);
    if ((r = file_compress(download, packed)) != 0) return Logged(procID, "file_compress", r);
    char stored[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(eAttach_File, GetSvrID(), procID, e.ulFileID, stored);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(stored).parent_path(), ec);
    if ((r = CopyFileAndBackup(packed, stored)) != 0) return Logged(procID, "CopyFileAndBackup", r);
    return 0;
  };
  auto target = [&](const VY_DMATTFILE& e, Target* t) -> std::uint32_t {
    std::uint32_t r = dva->GetDMInfo(GetSvrID(), procID, e.ulAttachSeq, e.ulFileID, kDocTypeAttach, member, t->svrID,
                                     t->folder, &t->idType, t->name, t->ext);
    if (r != 0) return Logged(procID, "CQZDVA::GetDMInfo", r);
    if (std::strstr(t->folder, "$$") != nullptr) {
      char* sub = nullptr;
      r = wSubstituteReservedWord(procID, ulActSeq, 0, 0, 0, nullptr, 0, nullptr, nullptr, t->folder, &sub, 0, 0);
      if (r != 0) {
        VyFree(sub);
        return Logged(procID, "wSubstituteReservedWord", r);
      }
      std::snprintf(t->folder, sizeof t->folder, "%.1023s", sub != nullptr ? sub : "");
      VyFree(sub);
    }
    return 0;
  };
  // The process's metadata file for one attachment, its words replaced.
  auto procMeta = [&](const VY_DMATTFILE& e, char* meta) -> std::uint32_t {
    std::uint32_t r = wGetProcAttachMetaFile(procID, ulActSeq, meta);
    if (r != 0) return Logged(procID, "wGetProcAttachMetaFile", r);
    if (meta[0] == '\0') return 0;
    InsertDeleteFileName(QZ_DELTYPE_ALWAYS, meta);
    if ((r = wSubstituteReservedWordInFile(meta, procID, ulActSeq, e.ulAttachSeq)) != 0) {
      return Logged(procID, "wSubstituteReservedWordInFile", r);
    }
    return 0;
  };
  auto createAt = [&](const VY_DMATTFILE& e, const Target& t, const char* file, const char* meta, char* docID,
                      char* ver) -> std::uint32_t {
    const std::uint32_t r =
        dva->CreateDocument(GetSvrID(), procID, e.ulAttachSeq, e.ulFileID, e.szDMDocKind, kDocTypeAttach, member,
                            t.svrID, t.folder, t.idType, t.name, t.ext, file, meta, docID, ver);
    return r != 0 ? Logged(procID, "CQZDVA::CreateDocument", r) : 0;
  };
  auto newVersion = [&](const VY_DMATTFILE& e) -> std::uint32_t {
    std::uint32_t r = dva->CheckOut(GetSvrID(), procID, e.ulAttachSeq, e.ulFileID, member);
    if (r != 0) return Logged(procID, "CQZDVA::CheckOut", r);
    char plain[QZ_TEMP_NAME_SIZE] = "";
    if ((r = uncompress(e.szFileName, plain)) != 0) return r;
    r = dva->CheckIn(GetSvrID(), procID, ulActSeq, e.ulAttachSeq, e.ulFileID, member, plain);
    return r != 0 ? Logged(procID, "CQZDVA::CheckIn", r) : 0;
  };
  // The process's Attach row of a file, written with the new link.
  auto writeLink = [&](const VY_DMATTFILE& e, ULONG mapID, const char* server, const char* docID,
                       bool setLinkType) -> std::uint32_t {
    CEData att(this, "Attach");
    const CN2S p(procID), m(mapID);
    std::uint32_t r = att.GetRecord(qzq::QUERY_ENG_GET_ATTACH, GetSvrID(), p.GetStr(), nullptr);
    if (r != 0) return Logged(procID, "GetRecord(Attach)", r);
    if ((r = att.SearchRecord("ProcID", p.GetStr(), "MapID", m.GetStr(), nullptr)) != 0) {
      return Logged(procID, "CEData::SearchRecord(Attach)", r);
    }
    r = setLinkType ? att.ModRecordByCurPos(0, "DMDocRType", "L", "DMSvrID", server, "DMDocID", docID, "DMDocKind",
                                            e.szDMDocKind, nullptr)
                    : att.ModRecordByCurPos(0, "DMSvrID", server, "DMDocID", docID, "DMDocKind", e.szDMDocKind,
                                            nullptr);
    if (r == 0) r = att.DBSync(1);
    return r != 0 ? Logged(procID, "CEData::DBSync(Attach)", r) : 0;
  };
  // The stored body of an attachment that became a link goes with the commit.
  auto dropBody = [&](ULONG fileID) -> std::uint32_t {
    char stored[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(eAttach_File, GetSvrID(), procID, fileID, 1, stored);
    const std::uint32_t r = InsertDeleteFileName(QZ_DELTYPE_ON_COMMIT, stored);
    return r != 0 ? Logged(procID, "InsertDeleteFileName", r) : 0;
  };

  std::vector<const VY_DMATTFILE*> toLink;
  bool settingRead = false;
  int deleteLinked = 0;
  for (ULONG i = 0; i < ulDMAttFileCnt; ++i) {
    const VY_DMATTFILE& e = lpDMAttFile[i];
    const char type = static_cast<char>(e.bType), letter = static_cast<char>(e.bDMDocRType);
    if (type == 'S' || type == 'H') continue;
    if (e.qgEditModeEnum == qgEditAdd) {
      if (letter == 'L' || letter == 'M') {
        if ((rc = select(e.szDMSvrID)) != 0) return rc;
        if ((rc = dva->CreateDocumentInfo(GetSvrID(), procID, e.ulFileID, e.szDMDocID, member, kDocTypeAttach)) != 0) {
          return Logged(procID, "CQZDVA::CreateDocumentInfo", rc);
        }
        if (letter == 'M' && (rc = newVersion(e)) != 0) return rc;
      } else if (letter == 'D' || letter == 'C') {
        char plain[QZ_TEMP_NAME_SIZE] = "";
        if (letter == 'D') {
          if ((rc = uncompress(e.szFileName, plain)) != 0) return rc;
        } else {
          // The copy is fetched with the caller's own account on the
          // document's server: what the caller may not read is not copied.
          if ((rc = select(e.szDMSvrID)) != 0) return rc;
          if ((rc = refreshBody(e, plain)) != 0) return rc;
        }
        if (saveToDM) {
          if ((rc = select(procSvr.c_str())) != 0) return rc;
          if ((rc = dva->CreateDocument(GetSvrID(), procID, e.ulAttachSeq, e.ulFileID, e.szDMDocKind, kDocTypeAttach,
                                        member, plain, nullptr)) != 0) {
            return Logged(procID, "CQZDVA::CreateDocument", rc);
          }
        }
      } else if (letter == 'O' || letter == 'P') {
        if (saveToDM && letter == 'O') toLink.push_back(&e);
        if (procSvr.empty()) continue;
        char plain[QZ_TEMP_NAME_SIZE] = "", meta[QZ_TEMP_NAME_SIZE] = "";
        if ((rc = uncompress(e.szFileName, plain)) != 0) return rc;
        if (e.szMetaFileName[0] != '\0' && (rc = uncompress(e.szMetaFileName, meta)) != 0) return rc;
        if ((rc = select(procSvr.c_str())) != 0) return rc;
        Target t;
        if ((rc = target(e, &t)) != 0) return rc;
        char docID[QZ_EDMS_ID_SIZE] = "", ver[QZ_EDMS_VER_SIZE] = "";
        if ((rc = createAt(e, t, plain, meta, docID, ver)) != 0) return rc;
      } else if (saveToDM) {
        toLink.push_back(&e);
        char plain[QZ_TEMP_NAME_SIZE] = "", meta[QZ_TEMP_NAME_SIZE] = "";
        if ((rc = uncompress(e.szFileName, plain)) != 0) return rc;
        if ((rc = select(procSvr.c_str())) != 0) return rc;
        Target t;
        if ((rc = target(e, &t)) != 0) return rc;
        if ((rc = procMeta(e, meta)) != 0) return rc;
        char docID[QZ_EDMS_ID_SIZE] = "", ver[QZ_EDMS_VER_SIZE] = "";
        if ((rc = createAt(e, t, plain, meta, docID, ver)) != 0) return rc;
      }
    } else if (e.qgEditModeEnum == qgEditUpdate) {
      if (letter == 'L') {
        if ((rc = select(e.szDMSvrID)) != 0) return rc;
        if ((rc = newVersion(e)) != 0) return rc;
      } else if (letter == 'O' || letter == 'Q') {
        if (e.szDMDocID[0] == '\0') continue;
        if (e.szMetaFileName[0] == '\0') return Logged(procID, "metadata file of the update", QZ_NO_SUCH_FILE);
        char meta[QZ_TEMP_NAME_SIZE] = "";
        if ((rc = uncompress(e.szMetaFileName, meta)) != 0) return rc;
        if ((rc = select(e.szDMSvrID)) != 0) return rc;
        if ((rc = dva->UpdateDocumentInfo(e.szDMDocID, meta)) != 0) {
          return Logged(procID, "CQZDVA::UpdateDocumentInfo", rc);
        }
      } else if (letter == 'R') {
        if (!saveToDM) continue;
        char stored[QZ_PATH_BUFFER_SIZE] = "";
        GetFileNameByType(eAttach_File, GetSvrID(), procID, e.ulFileID, 1, stored);
        if ((rc = InsertDeleteFileName(QZ_DELTYPE_ON_COMMIT, stored)) != 0) {
          return Logged(procID, "InsertDeleteFileName", rc);
        }
        char plain[QZ_TEMP_NAME_SIZE] = "", meta[QZ_TEMP_NAME_SIZE] = "";
        if ((rc = uncompress(stored, plain)) != 0) return rc;
        if ((rc = select(procSvr.c_str())) != 0) return rc;
        Target t;
        if ((rc = target(e, &t)) != 0) return rc;
        // An uploaded metadata file is gzip-compressed like every upload.
        if (e.szMetaFileName[0] != '\0') {
          if ((rc = uncompress(e.szMetaFileName, meta)) != 0) return rc;
        } else if ((rc = procMeta(e, meta)) != 0) {
          return rc;
        }
        char docID[QZ_EDMS_ID_SIZE] = "", ver[QZ_EDMS_VER_SIZE] = "";
        if ((rc = createAt(e, t, plain, meta, docID, ver)) != 0) return rc;
        if ((rc = writeLink(e, e.ulFileID, t.svrID, docID, false)) != 0) return rc;
      } else if (saveToDM) {
        if ((rc = select(procSvr.c_str())) != 0) return rc;
        if ((rc = newVersion(e)) != 0) return rc;
      }
    } else {
      if (e.szDMDocID[0] == '\0') continue;
      if (letter == 'L') {
        if (!settingRead) {
          char value[101] = "";
          if ((rc = GetConfigurationValue(this, "EDMS", "DELETE_LINKED_DOCUMENT_WHEN_DELETING_ATTACHMENT", "FALSE",
                                          sizeof value, value)) != 0) {
            return Logged(procID, "GetConfigurationValue", rc);
          }
          deleteLinked = strcasecmp(value, "TRUE") == 0 ? 1 : 0;
          settingRead = true;
        }
        if ((rc = select(e.szDMSvrID)) != 0) return rc;
        if (e.ulCorrespondenceSeq != 0 && type == 'G') {
          char download[QZ_EDMS_PATH_SIZE] = "";
          if ((rc = refreshBody(e, download)) != 0) return rc;
        }
        if ((rc = dva->DeleteDocument(GetSvrID(), procID, e.ulFileID, deleteLinked)) != 0) {
          return Logged(procID, "CQZDVA::DeleteDocument", rc);
        }
      } else if (saveToDM) {
        if ((rc = select(procSvr.c_str())) != 0) return rc;
        if ((rc = dva->DeleteDocument(GetSvrID(), procID, e.ulFileID, 1)) != 0) {
          return Logged(procID, "CQZDVA::DeleteDocument", rc);
        }
      }
    }
  }

  // Attachments now kept in the EDMS become links to their new documents.
  for (const VY_DMATTFILE* e : toLink) {
    CEData link(this, "VA_AppMap");
    const CN2S p(procID), m(e->ulFileID);
    if ((rc = link.GetRecord(qzq::QUERY_CHECK_DM_DOCUMENT, GetSvrID(), p.GetStr(), m.GetStr(), nullptr)) != 0) {
      return Logged(procID, "GetRecord(VA_AppMap)", rc);
    }
    if (Rows(&link) == 0 || link.MoveToPos(0) != 0) {
      xERREX(__FILE__, __LINE__, procID,
             "GetRecord(procid  %lu) = %d, The attachment does not exist on the database.\n",
             static_cast<unsigned long>(procID), QZ_ERROR_INVALID_MSGID);
      return QZ_ERROR_INVALID_MSGID;
    }
    const std::string server = Str(&link, "DMSvrID"), docID = Str(&link, "DMDocID");
    if ((rc = writeLink(*e, e->ulFileID, server.c_str(), docID.c_str(), true)) != 0) return rc;
    if ((rc = dropBody(e->ulFileID)) != 0) return rc;
  }
  QZENG_TRACE(procID, "wSaveAttachToDM() = 0 END\n");
  return 0;
}
