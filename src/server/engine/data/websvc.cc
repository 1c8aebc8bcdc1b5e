// The direct web-service activity: the activity application's document
// gives the endpoint, the SOAP action, the message template and the
// parameters' schema types; the activity's parameter rows fill the
// template from process values, the filled message is posted over HTTP(S)
// and the reply's elements go back into variables. A SOAP fault leaves the
// fault variables committed on their own and fails the activity.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/net/wire_transfer.h"
#include "common/runtime/base64_coder.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/engine/data/owned_text.h"
#include "server/dbo/edata.h"
#include "server/dbo/server_time.h"
#include "server/dbo/server_util.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/eng_util.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/eai_app.h"
#include "server/engine/data/rlvnt_model.h"
#include "server/engine/data/rlvnt_rows.h"
#include "server/engine/data/xml_codec.h"
#include "server/support/file_store.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_files.h"

namespace {

using qzeng::Logged;

using namespace qzeng::data;

using Text = qzeng::data::OwnedText;

using Params = qzeng::data::OwnedParams;

// "0000-00-00T00:00:00.000Z" (or the date form) with the digits of the
// first 19 characters of the text in their places.
std::string DigitsInto(std::string form, const std::string& text) {
  // Copying is position by position, and only digits move, so the separators are those of the
  // form: "2024/03/05 14:07:09" in the first form gives "2024-03-05T14:07:09.000Z". A short text
  // leaves zeros behind it, and anything after character 19 is ignored. The form must hold at
  // least 19 characters, because form[i] is written without a check of its length.
  for (std::size_t i = 0; i < 19 && i < text.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(text[i]))) form[i] = text[i];
  }
  return form;
}

}  // namespace

namespace qzeng::data {

// Leaves the codec holding the application's document, so whatever it held before is gone.
// Failures are logged here with the location given in at, so callers only pass the code on.
std::uint32_t ParseActivityApp(CQZEng* eng, ULONG ulProcID, ULONG ulActSeq, CEXMLFc* codec,
                               std::source_location at) {
  const std::string p = std::to_string(ulProcID), a = std::to_string(ulActSeq);
  CEData actApp(eng, "ActApp");
  std::uint32_t rc = actApp.GetRecord(qzq::QUERY_ENG_GET_ACTAPP_OF_ACT, eng->GetSvrID(), p.c_str(), a.c_str(), nullptr);
  if (rc != 0) return Logged(ulProcID, "GetRecord(ActApp)", rc, at);
  // GetRecord succeeding does not mean that a row was found, so an empty record set is turned into
  // an error of its own here.
  if (RowCount(&actApp) == 0 || !MoveTo(&actApp, 0)) {
    xERREX(at.file_name(), static_cast<int>(at.line()), ulProcID,
           "There is no activity application. It must exist. ulProcID = %lu, ulActSeq = %lu\n",
           static_cast<unsigned long>(ulProcID), static_cast<unsigned long>(ulActSeq));
    return QZ_NO_SUCH_ENTRY;
  }
  char appFile[QZ_TEMP_NAME_SIZE] = "";
  GetFileNameByType(eApp_File, eng->GetSvrID(), ULongOf(&actApp, "AppID"), 0, appFile);
  if ((rc = codec->CompXMLParse(appFile)) != 0) return Logged(ulProcID, "CEXMLFc::CompXMLParse", rc, at);
  return 0;
}

std::uint32_t ReadActivityRows(CQZEng* eng, ULONG ulProcID, ULONG ulActSeq, const QZQueryID& query, CEData* rows,
                               const char* szLoggedAs, std::source_location at) {
  const std::string p = std::to_string(ulProcID), a = std::to_string(ulActSeq);
  // The key of server, process and activity goes in twice and nullptr ends the list, so a query
  // passed to this function must take these three values two times in this order.
  const std::uint32_t rc =
      rows->GetRecord(query, eng->GetSvrID(), p.c_str(), a.c_str(), eng->GetSvrID(), p.c_str(), a.c_str(), nullptr);
  // With a null szLoggedAs the code comes back unlogged, which leaves the reporting to the caller.
  return rc != 0 && szLoggedAs != nullptr ? Logged(ulProcID, szLoggedAs, rc, at) : rc;
}

}  // namespace qzeng::data

// Works in two stages: first the raw bytes are collected from the variable's data file, an
// attachment or the substituted text, then they are written in the form the schema type asks for.
// The result is a new VyMalloc text that the caller frees.
std::uint32_t CQZEng::wSendTypeConversionForWebService(VY_PROCARG* lpProcArg, ULONG ulRlvntDataSeq, char bValueType,
                                                       const char* szValue, const char* szWebServiceType,
                                                       char** ppszConvertedNewValue) {
  *ppszConvertedNewValue = nullptr;
  // A null result with code 0 means there is nothing to send; wInvokeWebService then leaves the
  // element as the template has it.
  if (szValue == nullptr || szValue[0] == '\0') return 0;
  const ULONG procID = lpProcArg->ulProcID;
  std::string bytes;
  std::uint32_t rc = 0;
  if (HasDataFile(bValueType)) {
    char path[QZ_TEMP_NAME_SIZE] = "";
    wGetRlvntDataFilePath(procID, ulRlvntDataSeq, path);
    // A variable whose data file does not exist yet is treated as empty, not as an error.
    if (access(path, F_OK) == 0) {
      Text body;
      ULONG size = 0;
      if ((rc = wGetFileContents(path, &body.p, &size)) != 0) return Logged(procID, "wGetFileContents", rc);
      // The length comes from the read and not from a terminator, so zero bytes inside binary
      // content survive until the encoding below.
      if (body.p != nullptr) bytes.assign(body.p, size);
    }
  } else {
    std::string src = szValue;
    Text sub;
    if ((rc = wSubstituteReservedWord(procID, lpProcArg->ulActSeq, 0, 0, 0, nullptr, 0, nullptr, nullptr, src.data(),
                                      &sub.p, 0, 0)) != 0) {
      return Logged(procID, "wSubstituteReservedWord", rc);
    }
    const std::string value = sub.p != nullptr ? sub.p : "";
    // The test looks at the value before substitution, so an ordinary text whose reserved words
    // happen to expand to a path is sent as text and never opened as a file. 12 is the length of
    // "$$Attachment".
    if (std::strncmp(szValue, "$$Attachment", 12) == 0) {
      // Only a file of this process's attachments in the file store is read.
      bool own = false;
      CEData* attach = nullptr;
      if (value.size() <= 256 && wGetAttachRS(procID, &attach) == 0) {
        const unsigned long rows = RowCount(attach);
        for (unsigned long r = 0; !own && r < rows && MoveTo(attach, r); ++r) {
          char stored[QZ_TEMP_NAME_SIZE] = "";
          GetFileNameByType(eAttach_File, GetSvrID(), procID, ULongOf(attach, "AttachSeq"), stored);
          // The whole path must equal the one the file store gives for an attachment row of this
          // process. If the rows cannot be read, own stays false and the value is refused.
          own = value == stored;
        }
      }
      if (!own) {
        xERREX(__FILE__, __LINE__, procID, "not an attachment of the process: [%s]\n", value.c_str());
        return QZ_INVALID_VALUE;
      }
      Text data;
      unsigned long size = 0;
      if ((rc = uReadFileData(value.c_str(), &data.p, &size)) != 0) return Logged(procID, "uReadFileData", rc);
      bytes.assign(data.p, size);
    } else {
      bytes = value;
    }
  }
  std::string out;
  const char* t = szWebServiceType != nullptr ? szWebServiceType : "";
  if (strcasecmp(t, "Base64Binary") == 0) {
    Base64Coder coder;
    coder.Encode(bytes.data(), static_cast<long>(bytes.size()));
    out = coder.EncodedMessage() != nullptr ? coder.EncodedMessage() : "";
  } else if (strcasecmp(t, "hexBinary") == 0) {
    Text hex;
    if ((rc = uhexBinaryEncode(bytes.data(), static_cast<ULONG>(bytes.size()), &hex.p, nullptr)) != 0) return rc;
    out = hex.p != nullptr ? hex.p : "";
  } else if (strcasecmp(t, "boolean") == 0) {
    // A numeric variable is true for anything but zero, so "2" gives true and "0.0" false; other
    // variables are true only for the word "true" in any case.
    const bool yes = bValueType == 'N' ? std::strtod(bytes.c_str(), nullptr) != 0 : strcasecmp(bytes.c_str(), "true") == 0;
    out = yes ? "true" : "false";
  } else if (strcasecmp(t, "byte") == 0) {
    out = bValueType == 'N' || bytes.empty() ? bytes : std::to_string(static_cast<unsigned char>(bytes[0]));
  } else if (strcasecmp(t, "dateTime") == 0) {
    if (bValueType != 'D') return Logged(procID, "dateTime from a variable that is no date", QZ_ERROR_TYPE_MISMATCH);
    // The check has to come before DigitsInto, which would turn any text into something shaped
    // like a date.
    if ((rc = suIsDTime(bytes.c_str())) != 0) {
      xERREX(__FILE__, __LINE__, procID, "Invalid date type. value = [%s]\n", bytes.c_str());
      return rc;
    }
    out = DigitsInto("0000-00-00T00:00:00.000Z", bytes);
  } else {
    out = bytes;
  }
  char* copy = static_cast<char*>(VyMalloc(static_cast<ULONG>(out.size() + 1)));
  if (copy == nullptr) return QZ_INSUFFICIENT_MEMORY;
  std::memcpy(copy, out.c_str(), out.size() + 1);
  *ppszConvertedNewValue = copy;
  return 0;
}

// The counterpart of the sending conversion. The reply is first decoded into either text or a
// temporary file (isFile), then the target decides where it goes: the variable's data file, an
// attachment, or the Value column of the record set's current row.
std::uint32_t CQZEng::wGetTypeConversionForWebService(VY_PROCARG* lpProcArg, const char* szWebServiceType,
                                                      const char* pszWebValue, char bValueType,
                                                      CEData* lpcEDataRlvntData) {
  const ULONG procID = lpProcArg->ulProcID;
  const std::string reply = pszWebValue != nullptr ? pszWebValue : "";
  const char* t = szWebServiceType != nullptr ? szWebServiceType : "";
  std::uint32_t rc = 0;
  std::string text, file;
  bool isFile = false;
  auto tempFile = [&](const void* data, ULONG size, UWORD compress) -> std::uint32_t {
    char name[QZ_TEMP_NAME_SIZE] = "";
    std::uint32_t r = GetTempFileName(name, 3);
    if (r == 0) r = qxWriteToFileByName(name, data, size, compress);
    // The name is kept only after a complete write, so file is never set to a temporary file that
    // failed.
    if (r == 0) file = name;
    return r;
  };
  if (strcasecmp(t, "Base64Binary") == 0) {
    Base64Coder coder;
    coder.Decode(reply.c_str());
    isFile = true;
    rc = tempFile(coder.DecodedMessage(), static_cast<ULONG>(coder.GetDecodedDataLength()), 0);
  } else if (strcasecmp(t, "hexBinary") == 0) {
    unsigned char* raw = nullptr;
    ULONG size = 0;
    rc = uhexBinaryDecode(reply.c_str(), static_cast<ULONG>(reply.size()), &raw, &size);
    isFile = true;
    // An empty reply may leave raw null; the pointer to an empty text then lets a file of size 0
    // be written. VyFree below also runs when the decoding or the write failed.
    if (rc == 0) rc = tempFile(raw != nullptr ? raw : reinterpret_cast<const unsigned char*>(""), size, 0);
    VyFree(raw);
  } else if (strcasecmp(t, "boolean") == 0) {
    const bool yes = strcasecmp(reply.c_str(), "true") == 0;
    text = bValueType == 'N' ? (yes ? "1" : "0") : (yes ? "true" : "false");
  } else if (strcasecmp(t, "byte") == 0) {
    text.assign(1, static_cast<char>(std::strtol(reply.c_str(), nullptr, 10)));
  } else if (strcasecmp(t, "date") == 0) {
    // A plain date gets midnight: "2024-03-05" becomes "2024/03/05 00:00:00".
    text = DigitsInto("0000/00/00 00:00:00", reply);
    // No date at all (an empty reply) is no date either.
    if ((rc = suIsDTime(text.c_str())) != 0 || text.compare(0, 10, "0000/00/00") == 0) {
      // Here suIsDTime accepted the text and only the zero date ruled it out, so a code must be
      // set; returning rc as it is would report success.
      if (rc == 0) rc = QZ_ERROR_TYPE_MISMATCH;
      xERREX(__FILE__, __LINE__, procID, "Invalid date type. value = [%s]\n", text.c_str());
      return rc;
    }
  } else {
    text = reply.substr(0, 6000);
  }
  if (rc != 0) return Logged(procID, "reply conversion", rc);
  // The old value is read before anything is written, because it tells whether the variable stands
  // for an attachment.
  const std::string current = TextOf(lpcEDataRlvntData, "Value").substr(0, 6000);
  if (HasDataFile(bValueType)) {
    // Decoded binary is already in a temporary file; text is put into one now, so that both reach
    // the data file through the same copy step.
    if (!isFile && (rc = tempFile(text.data(), static_cast<ULONG>(text.size()), 1)) != 0) {
      return Logged(procID, "qxWriteToFileByName", rc);
    }
    char path[QZ_TEMP_NAME_SIZE] = "";
    wGetRlvntDataFilePath(procID, ULongOf(lpcEDataRlvntData, "RlvntDataSeq"), path);
    if ((rc = CopyFileAndBackup(file.c_str(), path)) != 0) return Logged(procID, "CopyFileAndBackup", rc);
    return 0;
  }
  if (current.rfind("$$Attachment", 0) == 0) {
    std::string word = current;
    if (isFile) {
      // The last two arguments go together: 0 and 1 pass the name of a file, a size and 0 pass the
      // content itself. The word is a copy because the call takes a writable text.
      rc = wSetReceivedDataToAttFile(procID, lpProcArg->ulActSeq, word.data(), file.data(), 0, 1);
    } else {
      rc = wSetReceivedDataToAttFile(procID, lpProcArg->ulActSeq, word.data(), text.data(),
                                     static_cast<ULONG>(text.size()), 0);
    }
    return rc != 0 ? Logged(procID, "wSetReceivedDataToAttFile", rc) : 0;
  }
  // Changes only the record set; the database sees it when wInvokeWebService calls
  // SaveReturnedVariables. Decoded binary is not put into the column, which is emptied instead.
  if ((rc = PutText(lpcEDataRlvntData, "Value", isFile ? "" : text, 1)) != 0) return Logged(procID, "PutText", rc);
  return 0;
}

// One codec holds three documents in turn: the application, the message template and the reply.
// Each parse destroys the document before it, so everything needed from one must be read out
// before the next XMLParse.
std::uint32_t CQZEng::wInvokeWebService(VY_PROCARG* lpProcArg) {
  const ULONG procID = lpProcArg->ulProcID, actSeq = lpProcArg->ulActSeq;
  QZENG_TRACE(procID, "wInvokeWebService() START\n");
  std::uint32_t rc = 0;
  // 1. The application and its document.
  CEXMLFc codec;
  if ((rc = ParseActivityApp(this, procID, actSeq, &codec)) != 0) return rc;
  // 2. Endpoint, action, template and parameters.
  Text url, action, templ;
  // These texts and the parameters below are copies owned by this function, so they stay valid
  // when the template replaces the application document.
  if ((rc = codec.FillDataToWebService("webservice", &url.p, &action.p, &templ.p)) != 0) {
    return Logged(procID, "CEXMLFc::FillDataToWebService", rc);
  }
  Params params;
  if ((rc = codec.GetParamValue("parameter", &params.p, &params.n)) != 0) return Logged(procID, "GetParamValue", rc);
  std::string message = templ.p != nullptr ? templ.p : "";
  if ((rc = codec.XMLParse(message.data(), 0)) != 0) return Logged(procID, "CEXMLFc::XMLParse", rc);
  // 3. Inputs.
  CEData inputs(this, "Param");
  rc = ReadActivityRows(this, procID, actSeq, qzq::QUERY_ENG_GET_EAI_PARAMS, &inputs, "GetRecord(Param)");
  if (rc != 0) return rc;
  const unsigned long inRows = RowCount(&inputs);
  for (unsigned long r = 0; r < inRows && MoveTo(&inputs, r); ++r) {
    // Rows marked "O" are outputs only; rows of any other kind are filled into the message.
    if (TextOf(&inputs, "InOutType") == "O") continue;
    const std::string to = TextOf(&inputs, "ToDataName"), value = TextOf(&inputs, "Value");
    const std::string type = TextOf(&inputs, "ValueType");
    const VY_XCOMPARAM* param = params.ByName(to);
    // A row whose target is not among the document's parameters is passed over without an error,
    // since no schema type is known for it.
    if (param == nullptr) continue;
    Text converted;
    if ((rc = wSendTypeConversionForWebService(lpProcArg, ULongOf(&inputs, "RlvntDataSeq"), type.empty() ? 0 : type[0],
                                               value.c_str(), param->pszType, &converted.p)) != 0) {
      return Logged(procID, "wSendTypeConversionForWebService", rc);
    }
    if (converted.p == nullptr || converted.p[0] == '\0') continue;  // an empty value adds no text
    // SetNodeValue appends a text node and does not replace, so text already in the template's
    // element stays, and two rows "a" and "b" for the same element give "ab".
    if ((rc = codec.SetNodeValue(to.c_str(), converted.p)) != 0) {
      return Logged(procID, "CEXMLFc::SetNodeValue", rc);
    }
  }
  // 4. The filled message in a temporary file, kept while the marker exists.
  char msgFile[QZ_TEMP_NAME_SIZE] = "";
  // The marker is looked for in the working directory on each call, so it takes effect without a
  // restart.
  if ((rc = GetTempFileName(msgFile, access("notdelsoap.msg", F_OK) == 0 ? 0 : 3)) != 0) {
    return Logged(procID, "GetTempFileName", rc);
  }
  if ((rc = codec.PrintXMLToFile(msgFile)) != 0) return Logged(procID, "CEXMLFc::PrintXMLToFile", rc);
  // PrintXMLToFile creates its files with mode 0644; the message carries process values, so access
  // is narrowed to the owner.
  chmod(msgFile, 0600);
  // 5. The call. A SOAP fault mostly comes with status 500: its body is
  // then the reply, and anything else the status's failure.
  Text reply;
  // The reply is copied out of the block because the error answer belongs to wire, which is
  // destroyed at the block's end.
  std::string replyText;
  bool failedStatus = false;
  std::uint32_t callRc = 0;
  {
    CQZWireTransfer wire;
    callRc = wire.PostFileToURI(url.p, action.p != nullptr ? action.p : "", msgFile, &reply.p, 0, 0, nullptr);
    // A 500 with a body is not yet a failure: the steps below decide whether the body is a fault.
    // A 500 without a body falls into the next branch and fails at once.
    if (callRc == WT_HTTP_500_INTERNAL_SERVER_ERROR && !wire.GetErrorAnswer().empty()) {
      replyText = wire.GetErrorAnswer();
      failedStatus = true;
    } else if (callRc != 0) {
      uPrintLogOfWebError(callRc);
      return Logged(procID, "CQZWireTransfer::PostFileToURI", callRc);
    } else if (reply.p != nullptr) {
      replyText = reply.p;
    }
  }
  // 6. The reply and a fault in it.
  if ((rc = codec.XMLParse(replyText.data(), 0)) != 0) {
    // A 500 may carry a page that is not XML. The status is then the real cause, so callRc is
    // returned and not the parse error.
    if (failedStatus) {
      uPrintLogOfWebError(callRc);
      return Logged(procID, "CQZWireTransfer::PostFileToURI", callRc);
    }
    return Logged(procID, "CEXMLFc::XMLParse(reply)", rc);
  }
  bool fault = false;
  {
    Text code;
    // The name is matched by its ending and without regard to case, so a prefixed element counts
    // too. The status is not looked at, so a fault that came with a successful status is also
    // found.
    if (codec.GetNodeValue("faultcode", 0, &code.p) == 0 && code.p != nullptr && code.p[0] != '\0') fault = true;
  }
  // Well-formed XML without a fault code does not excuse the 500, so it ends as a failed call
  // before any variable is touched.
  if (failedStatus && !fault) {
    uPrintLogOfWebError(callRc);
    return Logged(procID, "CQZWireTransfer::PostFileToURI", callRc);
  }
  // 7. Outputs.
  CEData vars(this, "RlvntData");
  rc = ReadActivityRows(this, procID, actSeq, qzq::QUERY_ENG_GET_RLVNTDATA_FOR_EAI, &vars, "GetRecord(RlvntData)");
  if (rc != 0) return rc;
  const unsigned long outRows = RowCount(&vars);
  for (unsigned long r = 0; r < outRows && MoveTo(&vars, r); ++r) {
    const std::string to = TextOf(&vars, "ToDataName"), type = TextOf(&vars, "ValueType");
    // After a fault only the two fault elements are taken over; the other output variables keep
    // their values.
    if (fault && strcasecmp(to.c_str(), "faultcode") != 0 && strcasecmp(to.c_str(), "faultstring") != 0) continue;
    Text value;
    // When the reply has no such element, the code is still 0 and value.p stays null. The
    // conversion then gets an empty text, which clears a plain string variable and fails for a
    // "date" parameter.
    const std::uint32_t got = codec.GetNodeValue(to.c_str(), 1, &value.p);
    if (got != 0) continue;  // an empty reply document
    const VY_XCOMPARAM* param = params.ByName(to);
    if (param == nullptr) continue;
    // The conversion writes to the row that vars stands on, so nothing may move the record set
    // between MoveTo and this call.
    if ((rc = wGetTypeConversionForWebService(lpProcArg, param->pszType, value.p != nullptr ? value.p : "",
                                              type.empty() ? 0 : type[0], &vars)) != 0) {
      return Logged(procID, "wGetTypeConversionForWebService", rc);
    }
  }
  // 8. The variables: in the caller's transaction, or after a fault in a
  // unit of work of their own that stays when the activity fails.
  rc = SaveReturnedVariables(this, procID, &vars, fault);
  if (!fault) {
    if (rc != 0) Logged(procID, "wRlvntDataManage", rc);
    QZENG_TRACE(procID, "wInvokeWebService() = %d END\n", static_cast<int>(rc));
    return rc;
  }
  // If the fault variables cannot be saved, that code is returned in place of
  // QZ_ERROR_INVOKE_WEBSERVICE.
  if (rc != 0) return Logged(procID, "fault variables", rc);
  xERREX(__FILE__, __LINE__, procID, "There is an error code in the callback soap message = %d\n",
         QZ_ERROR_INVOKE_WEBSERVICE);
  return QZ_ERROR_INVOKE_WEBSERVICE;
}
