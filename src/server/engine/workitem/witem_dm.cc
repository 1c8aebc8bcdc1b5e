// Forms of a completion saved to document management: every form file of
// the request is also saved as a document of the EDMS server and kind that
// the process's form definition names (a form of type "F" as one dump file
// of its definition and its data), into a folder given by the row or by a
// process variable.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "common/net/qzcomp.h"
#include "common/runtime/dump_file.h"
#include "common/runtime/qzerror.h"
#include "server/connectors/qzdva.h"
#include "server/dbo/db_command.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/engine/flow/flow_util.h"
#include "server/support/file_store.h"
#include "server/support/qzquery_ids.h"

using namespace qzeng::flow;

namespace {

using qzeng::Logged;

bool Exists(const char* path) {
  struct stat st{};
  return ::stat(path, &st) == 0;
}

}  // namespace

std::uint32_t CQZEng::wGetRlvntDataValueByRlvntDataSeq(ULONG ulProcID, ULONG ulRlvntDataSeq, char* lpszRlvntDataValue) {
  CEData* vars = nullptr;
  std::uint32_t rc = wGetRlvntDataRS(ulProcID, &vars);
  if (rc != 0) return Logged(ulProcID, "wGetRlvntDataRS", rc);
  const ULONG n = Rows(vars);
  for (ULONG i = 0; i < n; ++i) {
    if ((rc = vars->MoveToPos(i)) != 0) return Logged(ulProcID, "CEData::MoveToPos", rc);
    if (Num(vars, "RlvntDataSeq") != ulRlvntDataSeq) continue;
    std::snprintf(lpszRlvntDataValue, 6001, "%s", Str(vars, "Value").c_str());
    QZENG_TRACE(ulProcID, "wGetRlvntDataValueByRlvntDataSeq(%d,%d) = (%s)\n", static_cast<int>(ulProcID),
                static_cast<int>(ulRlvntDataSeq), lpszRlvntDataValue);
  }
  return 0;
}

std::uint32_t CQZEng::wSetWitemAppPKIType(ULONG ulProcID, ULONG ulMapID, char bPKIType) {
  CDCommand cmd;
  cmd.PutRefActiveConnection(this);
  cmd.PutCommandText("sp_set_witemapp_pkitype");
  cmd.PutCommandType(qgCmdStoredProc);
  const std::int32_t mapID = static_cast<std::int32_t>(ulMapID);
  const char pki[2] = {bPKIType, '\0'};
  cmd.Parameters->Append(cmd.CreateParameter("i_svrid", qgChar, qgParamInput, 10, GetSvrID()));
  cmd.Parameters->Append(CreateIDParameter(cmd, "i_procid", ulProcID));
  cmd.Parameters->Append(cmd.CreateParameter("i_mapid", qgInteger, qgParamInput, 10, &mapID));
  cmd.Parameters->Append(cmd.CreateParameter("i_pkitype", qgChar, qgParamInput, 1, pki));
  ULONG affected = 0;
  const std::uint32_t rc = cmd.Execute(&affected, nullptr);
  if (rc != 0) xERREX(__FILE__, __LINE__, ulProcID, "CDCommand.Execute() = %d\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZEng::wSaveWitemAppToDM(VY_WITEMCMPLT* lpWitemCmplt) {
  VY_WITEMCMPLT* const r = lpWitemCmplt;
  const ULONG procID = r->ulProcID;
  CEData rows(this, "ProcApp");
  std::uint32_t rc = rows.GetRecord(qzq::QUERY_ENG_GET_PROCAPP_OF_WITEM, GetSvrID(), CN2S(procID).GetStr(),
                                    CN2S(r->ulWitemSeq).GetStr(), nullptr);
  if (rc != 0) return Logged(procID, "CEData::GetRecord(401310)", rc);
  if (Rows(&rows) == 0 && r->ulWitemAppFileCnt > 0) {
    xERREX(__FILE__, __LINE__, procID, "ulProcID => [%lu], ulActSeq => [%lu]\n", procID, static_cast<ULONG>(r->ulActSeq));
    return QZ_ERROR_INVALID_ACTSEQ;
  }
  for (ULONG i = 0; i < r->ulWitemAppFileCnt; ++i) {
    const VY_WFILE& f = r->lpWitemAppFile[i];
    if (rows.SearchRecord("MapID", CN2S(f.ulFileID).GetStr(), nullptr) != 0) {
      xERREX(__FILE__, __LINE__, procID, "ulProcID => [%lu], ulWitemSeq => [%lu], MapID => [%lu]\n", procID,
             static_cast<ULONG>(r->ulWitemSeq), static_cast<ULONG>(f.ulFileID));
      return QZ_ERROR_INVALID_WITEMSEQ;
    }
    const char type = Ch(&rows, "Type");
    const char saveFlag = Ch(&rows, "DMSaveFlag");
    std::string dmSvrID = Str(&rows, "DMSvrID");
    const std::string docKind = Str(&rows, "DMDocKind");
    const char docRType = Ch(&rows, "DMDocRType");
    std::string folder = Str(&rows, "DMFldrID");
    const ULONG procAppSeq = Num(&rows, "ProcAppSeq");
    const ULONG appID = Num(&rows, "AppID");
    const std::string appSvrID = Str(&rows, "AppSvrID");
    const ULONG witemAppSeq = Num(&rows, "WitemAppSeq");
    if (Ch(&rows, "DMIDType") == 'V') {
      char value[6001] = "";
      if ((rc = wGetRlvntDataValueByRlvntDataSeq(procID, std::strtoul(folder.c_str(), nullptr, 10), value)) != 0) {
        return Logged(procID, "wGetRlvntDataValueByRlvntDataSeq", rc);
      }
      // The folder path is held in a field of 256 characters.
      if (std::strlen(value) > 256) {
        xERREX(__FILE__, __LINE__, procID, "folder path of the variable is longer than 256 characters: %d\n",
               QZ_INVALID_VALUE);
        return QZ_INVALID_VALUE;
      }
      CQZDVA* resolver = NewTransDVA();
      char svr[64] = "", fldr[1025] = "";
      if ((rc = resolver->SetSessionInfo(this, nullptr, nullptr, nullptr)) != 0) return Logged(procID, "CQZDVA::SetSessionInfo", rc);
      if ((rc = resolver->GetFolderInfo(value, svr, fldr)) != 0) return Logged(procID, "CQZDVA::GetFolderInfo", rc);
      dmSvrID = svr;
      folder = fldr;
    }
    CQZDVA* dva = NewTransDVA();
    if ((rc = dva->SetSessionInfo(this, dmSvrID.c_str(), nullptr, nullptr)) != 0) {
      xERREX(__FILE__, __LINE__, procID, "cQZDVA.SetSessionInfo = %d\n", static_cast<int>(rc));
      return rc;
    }
    char definition[QZ_PATH_BUFFER_SIZE] = "";
    if (type == 'F' && docRType == 'L') {
      GetFileNameByType(eProcApp_File, GetSvrID(), procID, procAppSeq, definition);
      if (!Exists(definition)) {
        char download[QZ_PATH_BUFFER_SIZE] = "";
        if ((rc = dva->GetLatestDocument(appSvrID.c_str(), appID, download)) != 0) {
          return Logged(procID, "CQZDVA::GetLatestDocument", rc);
        }
        InsertDeleteFileName(QZ_DELTYPE_ALWAYS, download);
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(definition).parent_path(), ec);
        if ((rc = file_compress(download, definition)) != 0) return Logged(procID, "file_compress", rc);
        InsertDeleteFileName(QZ_DELTYPE_ON_ROLLBACK, definition);
      }
    } else if (type == 'F') {
      GetFileNameByType(eApp_File, GetSvrID(), appID, 0, definition);
    }
    if (saveFlag != 'T') continue;
    char data[QZ_PATH_BUFFER_SIZE] = "", document[QZ_PATH_BUFFER_SIZE] = "";
    if ((rc = GetTempFileName(data, QZ_DELTYPE_ALWAYS)) != 0) return Logged(procID, "CEMisc::GetTempFileName", rc);
    if ((rc = file_uncompress(f.szFileName, data)) != 0) return Logged(procID, "file_uncompress", rc);
    if (type == 'F') {
      char plainDef[QZ_PATH_BUFFER_SIZE] = "";
      if ((rc = GetTempFileName(plainDef, QZ_DELTYPE_ALWAYS)) != 0) return Logged(procID, "CEMisc::GetTempFileName", rc);
      if ((rc = file_uncompress(definition, plainDef)) != 0) return Logged(procID, "file_uncompress", rc);
      if ((rc = GetTempFileName(document, QZ_DELTYPE_ALWAYS)) != 0) return Logged(procID, "CEMisc::GetTempFileName", rc);
      if ((rc = MergeFile(plainDef, data, document)) != 0) return Logged(procID, "MergeFile", rc);
    } else {
      std::snprintf(document, sizeof document, "%s", data);
    }
    // The document's rows are those of this server's process; the adapter
    // was opened on the EDMS server above.
    rc = dva->SaveDocument(GetSvrID(), procID, r->ulActSeq, witemAppSeq, f.ulFileID, docKind.c_str(), 'P', GetUsrID(),
                           document);
    if (rc != 0) return Logged(procID, "CQZDVA::SaveDocument", rc);
    (void)folder;
  }
  return 0;
}
