// Values of process variables sent to and received from an EAI adapter,
// converted by XML-schema type (the rules in eai_types.cc), inside the
// caller's transaction.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/edata.h"
#include "server/dbo/server_util.h"
#include "server/engine/core/eai_types.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/support/server_files.h"

namespace {

// Carries one process variable across the boundary with an EAI adapter, in either direction.
// Sending gathers the source bytes from the variable's file or from its text after reserved-word
// substitution, then lets EAIValueToSend shape them by the web service type. Receiving converts
// first with EAIValueReceived and then stores the result in one of three places: the variable's
// file, an attachment, or the Value field of the row. Both directions ask IsFileStoredType about
// the value type, so they agree on which variables live in files.
constexpr const char kAttachmentWord[] = "$$Attachment";

bool IsAttachmentWord(const char* value) {
  // sizeof counts the terminating zero, so 13 - 1 = 12 characters are compared. This is a prefix
  // test: a value with more text after the word matches too.
  return value != nullptr && std::strncmp(value, kAttachmentWord, sizeof kAttachmentWord - 1) == 0;
}

}  // namespace

std::uint32_t CQZEng::wSendTypeConversionForEAI(VY_PROCARG* lpProcArg, ULONG ulRlvntDataSeq, char bValueType,
                                                char* szValue, char* szWebServiceType,
                                                char** ppszConvertedNewValue) {
  using namespace qzeng::core;
  const ULONG procID = lpProcArg ? lpProcArg->ulProcID : 0;
  const ULONG actSeq = lpProcArg ? lpProcArg->ulActSeq : 0;
  QZENG_TRACE(procID, "wSendTypeConversionForEAI() START\n");
  *ppszConvertedNewValue = nullptr;
  const bool fileStored = IsFileStoredType(bValueType);
  // An empty value ends here with return code 0 and a null result, so callers must accept null on
  // success. File-stored types skip the test because their content comes from the file of
  // ulRlvntDataSeq, not from szValue.
  if (!fileStored && (szValue == nullptr || *szValue == '\0')) {
    QZENG_TRACE(procID, "wSendTypeConversionForEAI() szValue is NULL.\n");
    return 0;
  }
  std::uint32_t rc = 0;
  std::string source;
  bool hasSource = true;
  if (fileStored) {
    char path[QZ_TEMP_NAME_SIZE] = "";
    wGetRlvntDataFilePath(procID, ulRlvntDataSeq, path);
    char* data = nullptr;
    // Has to start at 0: for a missing file wGetFileContents succeeds with an empty buffer and
    // does not write the size.
    ULONG size = 0;
    if ((rc = wGetFileContents(path, &data, &size)) != 0) {
      xERREX(__FILE__, __LINE__, procID, "wGetFileContents() = %d\n", static_cast<int>(rc));
      return rc;
    }
    source.assign(data ? data : "", data ? size : 0);
    VyFree(data);
  } else {
    char* replaced = nullptr;
    rc = wSubstituteReservedWord(procID, actSeq, 0, 0, 0, nullptr, 0, nullptr, nullptr, szValue, &replaced, 0, 0);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, procID, "wSubstituteReservedWord() = %d\n", static_cast<int>(rc));
      return rc;
    }
    // The original text is tested, since the word is no longer there after substitution. The body
    // is read as it stands, without the unpacking that wGetFileContents does for file-stored
    // types.
    if (IsAttachmentWord(szValue)) {
      // The replaced text is the path of the attachment's plain body.
      char* data = nullptr;
      unsigned long size = 0;
      rc = uReadFileData(replaced ? replaced : "", &data, &size);
      VyFree(replaced);
      if (rc != 0) {
        xERREX(__FILE__, __LINE__, procID, "uReadFileData() = %d\n", static_cast<int>(rc));
        return rc;
      }
      source.assign(data ? data : "", data ? size : 0);
      VyFree(data);
    } else {
      source = replaced ? replaced : "";
      // Tells a null replacement from an empty one; source is "" in both cases.
      hasSource = replaced != nullptr;
      VyFree(replaced);
    }
  }
  std::optional<std::string> out;
  rc = EAIValueToSend(szWebServiceType, bValueType, source, hasSource, &out);
  // A conversion may succeed without giving a value; the result then stays null with code 0.
  // Otherwise the caller owns the copy and releases it with VyFree.
  if (rc == 0 && out) {
    char* text = static_cast<char*>(VyMalloc(out->size() + 1));
    if (text == nullptr) return QZ_INSUFFICIENT_MEMORY;
    std::memcpy(text, out->c_str(), out->size() + 1);
    *ppszConvertedNewValue = text;
  }
  QZENG_TRACE(procID, "wSendTypeConversionForEAI() = %d END\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZEng::wGetTypeConversionForEAI(ULONG ulProcID, ULONG ulActSeq, char* szWebServiceType,
                                               char* pszWebValue, char bValueType, CEData* lpcEDataRlvntData) {
  using namespace qzeng::core;
  QZENG_TRACE(ulProcID, "wGetTypeConversionForEAI() START\n");
  EAIReceived received;
  std::uint32_t rc = EAIValueReceived(szWebServiceType, bValueType, pszWebValue, &received);
  // Captures rc by reference, so it logs and returns the code of the call that has just failed.
  auto fail = [&](const char* call) {
    xERREX(__FILE__, __LINE__, ulProcID, "%s() = %d\n", call, static_cast<int>(rc));
    return rc;
  };
  if (rc != 0) return fail("EAIValueReceived");
  if (IsFileStoredType(bValueType)) {
    // The bytes pass through two temporary files, plain and then packed, and the target is
    // replaced last. A failure in writing or packing therefore leaves the stored file untouched.
    // Packing is required because wGetFileContents unpacks what it reads.
    char plain[QZ_TEMP_NAME_SIZE] = "", packed[QZ_TEMP_NAME_SIZE] = "", target[QZ_TEMP_NAME_SIZE] = "";
    if ((rc = GetTempFileName(plain, 3)) != 0) return fail("CEMisc::GetTempFileName");
    if ((rc = qxWriteToFileByName(plain, received.data.data(), static_cast<ULONG>(received.data.size()), 0)) != 0) {
      return fail("qxWriteToFileByName");
    }
    char* seqText = nullptr;
    if ((rc = lpcEDataRlvntData->GetFData("RlvntDataSeq", &seqText)) != 0) return fail("GetFData(RlvntDataSeq)");
    const ULONG seq = seqText ? std::strtoul(seqText, nullptr, 10) : 0;
    VyFree(seqText);
    if ((rc = GetTempFileName(packed, 3)) != 0) return fail("CEMisc::GetTempFileName");
    if ((rc = file_compress(plain, packed)) != 0) return fail("file_compress");
    wGetRlvntDataFilePath(ulProcID, seq, target);
    if ((rc = CopyFileAndBackup(packed, target)) != 0) return fail("CEMisc::CopyFileAndBackup");
  } else {
    char* current = nullptr;
    if ((rc = lpcEDataRlvntData->GetFData("Value", &current)) != 0) return fail("GetFData(Value)");
    // The value held before the call decides the destination: if it begins with the attachment
    // word, the data goes to the attachment and the row keeps its word. Otherwise the row at the
    // current position is changed, so the caller must have moved to it.
    const bool toAttachment = current != nullptr && std::strncmp(current, "$$Attachment", 12) == 0;
    if (toAttachment) {
      rc = wSetReceivedDataToAttFile(ulProcID, ulActSeq, current, received.data.data(),
                                     static_cast<ULONG>(received.data.size()), 0);
      VyFree(current);
      if (rc != 0) return fail("wSetReceivedDataToAttFile");
    } else {
      VyFree(current);
      if ((rc = lpcEDataRlvntData->ModRecordByCurPos(0, "Value", received.data.c_str(), nullptr)) != 0) {
        return fail("ModRecordByCurPos");
      }
    }
  }
  QZENG_TRACE(ulProcID, "wGetTypeConversionForEAI() = %d END\n", 0);
  return 0;
}
