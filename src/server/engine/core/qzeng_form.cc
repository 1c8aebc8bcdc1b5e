// The form server's part of a work-item completion: the submitted form (or,
// with HTML publishing, the data the web page posted) goes to the form
// server, which binds the data into the form and gives the form's data as
// XML for the output variable.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/connectors/qzform.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/eng_util.h"
#include "server/engine/core/qzeng.h"
#include "server/login/qzsipki.h"
#include "server/support/file_store.h"
#include "server/support/server_files.h"
#include "server/support/settings.h"

namespace qzeng::core {
namespace {

// A field of the current row as text ("" for NULL); 0 or the record's code.
std::uint32_t FieldText(CEData* data, const char* name, std::string* out) {
  char* value = nullptr;
  const std::uint32_t rc = data->GetFData(name, &value);
  *out = rc == 0 && value != nullptr ? value : "";
  VyFree(value);
  return rc;
}

}  // namespace
}  // namespace qzeng::core

std::uint32_t CQZEng::wCallFormServer(VY_WITEMCMPLT* lpWitemCmplt, ULONG ulMapID, char bPKIType,
                                      CEData* lpcEDataWitemApp) {
  using qzeng::core::FieldText;
  if (lpWitemCmplt == nullptr || lpcEDataWitemApp == nullptr) return QZ_ERROR_INVALID_PARAM;
  const ULONG procID = lpWitemCmplt->ulProcID;
  QZENG_TRACE(procID, "wCallFormServer() START\n");
  std::uint32_t rc = 0;
  auto done = [&](std::uint32_t code) {
    QZENG_TRACE(procID, "wCallFormServer() = %d END\n", static_cast<int>(code));
    return code;
  };
  auto failed = [&](const char* call) {
    xERREX(__FILE__, __LINE__, procID, "%s = %d\n", call, static_cast<int>(rc));
    return done(rc);
  };
  // A temporary name removed when the transaction ends either way.
  auto temp = [&](char* name) { return GetTempFileName(name, QZ_DELTYPE_ALWAYS); };

  // 1-3. The form server, the publishing flag, the row's extension mark.
  char host[256] = "";
  unsigned long port = 0;
  if ((rc = GetFormServerAddress(host, &port)) != 0) return failed("GetFormServerAddress()");
  std::string text;
  if ((rc = FieldText(lpcEDataWitemApp, "EtcInfo", &text)) != 0) return failed("lpcEDataWitemApp->GetFData()");
  const bool html = (std::strtoul(text.c_str(), nullptr, 10) & 1UL) != 0;
  CDRecordSet* rs = lpcEDataWitemApp->GetDRecordSet();
  CDField* ext = rs != nullptr ? rs->GetFields()->GetItem("ExtName") : nullptr;
  if (ext == nullptr) {
    rc = QZ_ERROR_INVALID_PARAM;
    return failed("lpcEDataWitemApp->GetItem(ExtName)");
  }
  if ((rc = ext->PutValue("F", 0)) != 0) return failed("CDField::PutValue()");

  // 4. The submitted file of this application.
  const VY_WFILE* file = nullptr;
  for (ULONG i = 0; i < lpWitemCmplt->ulWitemAppFileCnt && lpWitemCmplt->lpWitemAppFile != nullptr; ++i) {
    if (lpWitemCmplt->lpWitemAppFile[i].ulFileID == ulMapID) {
      file = &lpWitemCmplt->lpWitemAppFile[i];
      break;
    }
  }
  if (file == nullptr) return done(0);

  // 5. The variables, the stored submission, its plain body and a fresh
  // compressed copy of that body.
  if ((rc = FieldText(lpcEDataWitemApp, "InRlvntDataSeq", &text)) != 0) return failed("lpcEDataWitemApp->GetFData()");
  const ULONG inSeq = std::strtoul(text.c_str(), nullptr, 10);
  if ((rc = FieldText(lpcEDataWitemApp, "OutRlvntDataSeq", &text)) != 0) {
    return failed("lpcEDataWitemApp->GetFData()");
  }
  const ULONG outSeq = std::strtoul(text.c_str(), nullptr, 10);
  char stored[QZ_TEMP_NAME_SIZE] = "", plain[QZ_TEMP_NAME_SIZE] = "", submission[QZ_TEMP_NAME_SIZE] = "";
  GetFileNameByType(file->eFileType, GetSvrID(), procID, file->ulFileID, stored);
  if ((rc = wPKIGetBodyUncomp(stored, plain, nullptr)) != 0) return failed("wPKIGetBodyUncomp()");
  if ((rc = temp(submission)) != 0) return failed("CEMisc::GetTempFileName()");
  if ((rc = file_compress(plain, submission)) != 0) return failed("file_compress()");

  char outPath[QZ_TEMP_NAME_SIZE] = "";
  if (outSeq != 0) wGetRlvntDataFilePath(procID, outSeq, outPath);
  char resultForm[QZ_TEMP_NAME_SIZE] = "", resultXML[QZ_TEMP_NAME_SIZE] = "";
  // Result files belong to this call also after a failure.
  auto keepResults = [&]() -> std::uint32_t {
    std::uint32_t r = InsertDeleteFileName(QZ_DELTYPE_ALWAYS, resultForm);
    if (r == 0) r = InsertDeleteFileName(QZ_DELTYPE_ALWAYS, resultXML);
    if (r != 0) xERREX(__FILE__, __LINE__, procID, "CEMisc::InsertDeleteFileName() = %d\n", static_cast<int>(r));
    return r;
  };

  if (html) {
    CQZFORM form(host, port);
    // 6.2 The form as it was before the submission, else the template.
    char formFile[QZ_TEMP_NAME_SIZE] = "";
    if ((rc = GetBackupFile(stored, formFile)) != 0) return failed("CEMisc::GetBackupFile()");
    if (formFile[0] == '\0') {
      if ((rc = FieldText(lpcEDataWitemApp, "AppID", &text)) != 0) return failed("lpcEDataWitemApp->GetFData()");
      GetFileNameByType(eApp_File, GetSvrID(), std::strtoul(text.c_str(), nullptr, 10), ulMapID, formFile);
    }
    // 6.3-6.4 The data bound into the form; the data as XML for the output
    // variable. Both branches send the plain body freshly compressed: the
    // stored file may be enciphered.
    if (outSeq != 0) {
      rc = static_cast<std::uint32_t>(
          form.GetDataBoundQJFAndXMLFromData(formFile, submission, outPath, resultForm, resultXML));
      const std::uint32_t kept = keepResults();
      if (rc != 0) return failed("cQZForm.GetDataBountQJFandXMLFromData()");
      if ((rc = kept) != 0) return done(rc);
      if ((rc = CopyFileAndBackup(resultXML, outPath)) != 0) return failed("CEMisc::CopyFileAndBackup()");
    } else {
      rc = static_cast<std::uint32_t>(form.GetDataBoundQJF(formFile, submission, resultForm));
      const std::uint32_t kept = keepResults();
      if (rc != 0) return failed("cQZForm.GetDataBoundQjf()");
      if ((rc = kept) != 0) return done(rc);
    }
    // 6.5 The bound form becomes the stored application file; under
    // file-level PKI it keeps the protection of its PKI type.
    if (CheckServerUsePKI() && UseFileLevelPKIFeatures() && bPKIType != 'N') {
      char unpacked[QZ_TEMP_NAME_SIZE] = "", packed[QZ_TEMP_NAME_SIZE] = "";
      char sealed[kPKIPathSize] = "";
      if ((rc = temp(unpacked)) != 0) return failed("CEMisc::GetTempFileName()");
      if ((rc = file_uncompress(resultForm, unpacked)) != 0) return failed("file_uncompress()");
      CQZSIPKI pki;
      rc = pki.Encryption(this, "0000000000", unpacked, bPKIType, sealed);
      if (rc == 0 && sealed[0] == '\0') rc = QZ_NO_SUCH_FILE;  // never the plain form in place of a protected one
      if (rc != 0) return failed("CQZSIPKI::Encryption()");
      if ((rc = InsertDeleteFileName(QZ_DELTYPE_ALWAYS, sealed)) != 0) {
        return failed("CEMisc::InsertDeleteFileName()");
      }
      if ((rc = temp(packed)) != 0) return failed("CEMisc::GetTempFileName()");
      if ((rc = file_compress(sealed, packed)) != 0) return failed("file_compress()");
      if ((rc = uCopyFile(packed, stored)) != 0) return failed("uCopyFile()");
    } else if ((rc = uCopyFile(resultForm, stored)) != 0) {
      return failed("uCopyFile()");
    }
    return done(0);
  }

  // 7. No publishing: the form's data as XML for the output variable.
  if (outSeq != 0) {
    CQZFORM form(host, port);
    char inPath[QZ_TEMP_NAME_SIZE] = "";
    if (inSeq != 0) wGetRlvntDataFilePath(procID, inSeq, inPath);
    rc = static_cast<std::uint32_t>(form.GetXMLFromQJF(submission, inPath, resultXML));
    const std::uint32_t kept = keepResults();
    if (rc != 0) return failed("cQZForm.GetXMLFromQJF()");
    if ((rc = kept) != 0) return done(rc);
    if ((rc = CopyFileAndBackup(resultXML, outPath)) != 0) return failed("CEMisc::CopyFileAndBackup()");
  }
  return done(0);
}
