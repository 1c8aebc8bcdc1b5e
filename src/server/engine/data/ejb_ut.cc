// The EJB activity: the registered application's document lists the
// bean's parameters; the activity's parameter rows fill the inputs from
// process values, the document goes to the EJB bridge, and the result
// document's parameters go back into variables. A bean's error keeps its
// error message in a unit of work of its own and fails the activity.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/engine/data/owned_text.h"
#include "server/connectors/qzejb.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/eai_app.h"
#include "server/engine/data/n2s.h"
#include "server/engine/data/rlvnt_model.h"
#include "server/engine/data/rlvnt_rows.h"
#include "server/engine/data/xml_codec.h"
#include "server/support/file_store.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_files.h"

namespace {

using qzeng::Logged;

using namespace qzeng::data;

// Codes 18001 to 18049, both included, are the bean's own errors; other non-zero codes mean that
// the call itself failed.
constexpr std::uint32_t kBeanErrorFirst = 18001, kBeanErrorLast = 18049;

using Text = qzeng::data::OwnedText;

using Params = qzeng::data::OwnedParams;

// A file value of a result is used only when it names a plain file in this
// thread's temporary directory, where the bridge's files are received.
bool ReceivedFile(const std::string& path) {
  char dir[QZ_TEMP_NAME_SIZE] = "";
  // Any ".." in the text is refused, even inside a plain name such as a..b, and so is an empty
  // directory name.
  if (GetServerTempPath(dir) != 0 || dir[0] == '\0' || path.find("..") != std::string::npos) return false;
  std::error_code ec;
  // Both paths are resolved the same way, so a directory reached through a link still compares
  // equal.
  const std::filesystem::path base = std::filesystem::weakly_canonical(dir, ec);
  if (ec) return false;
  const std::filesystem::path file = std::filesystem::weakly_canonical(path, ec);
  // The file must lie directly in the directory: with /tmp/t1 as the base, /tmp/t1/a.dat passes
  // and /tmp/t1/sub/a.dat does not.
  if (ec || file.parent_path() != base) return false;
  // symlink_status looks at the entry itself, so a link is refused even when it points to a
  // regular file.
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec)) && !ec;
}

}  // namespace

// Runs one call from start to end and returns 0, a failing step's code or the bean's error. A bean
// error that comes with a result document does not return at once: it is held in beanError while
// the message is saved, and is returned at the end.
std::uint32_t CQZEng::wInvokeEJB(VY_PROCARG* lpProcArg) {
  const ULONG procID = lpProcArg->ulProcID, actSeq = lpProcArg->ulActSeq;
  QZENG_TRACE(procID, "wInvokeEJB() START\n");
  std::uint32_t rc = 0;
  // A file of this name in the working directory keeps the request and result files for
  // inspection.
  const bool keepFiles = access("notdelejb.msg", F_OK) == 0;
  // 1. The application and its document.
  CEXMLFc codec;
  if ((rc = ParseActivityApp(this, procID, actSeq, &codec)) != 0) return rc;
  Params declared;
  if ((rc = codec.GetParamValue("parameter", &declared.p, &declared.n)) != 0) {
    return Logged(procID, "GetParamValue", rc);
  }
  // 2. The parameters.
  CEData inputs(this, "Param");
  if ((rc = ReadActivityRows(this, procID, actSeq, qzq::QUERY_ENG_GET_EAI_PARAMS, &inputs, "GetRecord(Param)")) != 0) {
    return rc;
  }
  const unsigned long inRows = RowCount(&inputs);
  for (unsigned long r = 0; r < inRows && MoveTo(&inputs, r); ++r) {
    const std::string to = TextOf(&inputs, "ToDataName"), value = TextOf(&inputs, "Value");
    const std::string type = TextOf(&inputs, "ValueType");
    // A row without a type is treated as 'S'.
    const char vt = type.empty() ? 'S' : type[0];
    const bool output = TextOf(&inputs, "InOutType") == "O";
    // An output parameter is sent with the value the document already holds, or empty when it
    // declares none of that name.
    const VY_XCOMPARAM* held = declared.ByName(to);
    const std::string current = held != nullptr && held->pszValue != nullptr ? held->pszValue : "";
    // The value type letter gives the vtype SetParamValue writes ('F': "file").
    std::string send;
    char letter = vt;
    if (HasDataFile(vt)) {
      letter = 'F';
      if (output) {
        send = current;
      } else {
        char path[QZ_TEMP_NAME_SIZE] = "";
        wGetRlvntDataFilePath(procID, ULongOf(&inputs, "RlvntDataSeq"), path);
        // A file variable whose file does not exist is sent as an empty value, not as an error.
        if (access(path, F_OK) == 0) send = path;
      }
    } else if (output) {
      send = current;
    } else {
      // A copy is passed because the call takes a writable buffer, and value is still needed
      // unchanged for the test below.
      std::string src = value;
      Text sub;
      if ((rc = wSubstituteReservedWord(procID, actSeq, 0, 0, 0, nullptr, 0, nullptr, nullptr, src.data(), &sub.p, 0,
                                        0)) != 0) {
        return Logged(procID, "wSubstituteReservedWord", rc);
      }
      send = sub.p != nullptr ? sub.p : "";
      // The test is on the text before substitution: a value that began as an attachment word is
      // sent with the file type.
      if (value.rfind("$$Attachment", 0) == 0) letter = 'F';
    }
    if ((rc = codec.SetParamValue("parameter", letter, to.c_str(), send.c_str())) != 0) {
      return Logged(procID, "CEXMLFc::SetParamValue", rc);
    }
  }
  // 3. The call.
  char request[QZ_TEMP_NAME_SIZE] = "";
  if ((rc = GetTempFileName(request, keepFiles ? 0 : 3)) != 0) return Logged(procID, "GetTempFileName", rc);
  if ((rc = codec.PrintXMLToFile(request)) != 0) return Logged(procID, "CEXMLFc::PrintXMLToFile", rc);
  // The request holds process values, so only the owner may read or write it.
  chmod(request, 0600);
  // The bridge client removes the file it is given: a kept request goes to
  // it as a copy.
  char sent[QZ_TEMP_NAME_SIZE] = "";
  std::snprintf(sent, sizeof sent, "%s", request);
  if (keepFiles) {
    if ((rc = GetTempFileName(sent, 3)) != 0) return Logged(procID, "GetTempFileName", rc);
    std::error_code ec;
    std::filesystem::copy_file(request, sent, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return Logged(procID, "copy of the request", QZ_CANNOT_CREATE_FILE);
  }
  char result[QZ_TEMP_NAME_SIZE] = "";
  std::uint32_t beanError = 0;
  {
    CQZEJB ejb;
    // The inner block destroys the bridge object before the result is examined.
    rc = ejb.InvokeEJB(this, sent, result);
  }
  if (result[0] != '\0') chmod(result, 0600);
  if (rc >= kBeanErrorFirst && rc <= kBeanErrorLast) {
    beanError = rc;
    // With code 18001 and no document the method ends here. With a document it goes on, to save
    // the bean's message.
    if (result[0] == '\0') {
      // No document with the error: no variable changes.
      xERREX(__FILE__, __LINE__, procID, "Fail to invoke EJB = %d\n", static_cast<int>(beanError));
      return beanError;
    }
  } else if (rc == QZ_ERROR_EJB_CANNOT_CONNECT_TO_SERVICE) {
    return Logged(procID, "CQZEJB::InvokeEJB", rc);
  } else if (rc != 0) {
    xERREX(__FILE__, __LINE__, procID, "Original errCode = %d\n", static_cast<int>(rc));
    return Logged(procID, "CQZEJB::InvokeEJB", QZ_ERROR_INVOKE_EJB);
  }
  // Registered before the result is read, so the early returns below leave no file behind.
  if (!keepFiles && std::strcmp(result, request) != 0) InsertDeleteFileName(QZ_DELTYPE_ALWAYS, result);
  // 4. The result's parameters.
  CEXMLFc answer;
  Text body;
  unsigned long size = 0;
  if ((rc = uReadFileData(result, &body.p, &size)) != 0) return Logged(procID, "uReadFileData", rc);
  if ((rc = answer.XMLParse(body.p, 0)) != 0) return Logged(procID, "CEXMLFc::XMLParse", rc);
  Params got;
  if ((rc = answer.GetParamValue("parameter", &got.p, &got.n)) != 0) return Logged(procID, "GetParamValue", rc);
  // 5. The variables.
  CEData vars(this, "RlvntData");
  rc = ReadActivityRows(this, procID, actSeq, qzq::QUERY_ENG_GET_RLVNTDATA_FOR_EAI, &vars, "GetRecord(RlvntData)");
  if (rc != 0) return rc;
  const unsigned long outRows = RowCount(&vars);
  for (unsigned long r = 0; r < outRows && MoveTo(&vars, r); ++r) {
    const std::string to = TextOf(&vars, "ToDataName"), type = TextOf(&vars, "ValueType");
    // After a bean error only the variable fed by ERROR_MESSAGE, in any letter case, may change.
    if (beanError != 0 && strcasecmp(to.c_str(), "ERROR_MESSAGE") != 0) continue;
    const VY_XCOMPARAM* param = got.ByName(to);
    // A parameter missing from the result leaves its variable as it was.
    if (param == nullptr) continue;
    const std::string value = param->pszValue != nullptr ? param->pszValue : "";
    const bool fileValue = param->pszVType != nullptr && strcasecmp(param->pszVType, "file") == 0;
    const char vt = type.empty() ? 'S' : type[0];
    if (HasDataFile(vt) || fileValue) {
      // This must come before the name is registered for deletion or read: the path comes from the
      // result document, and a registered file is removed.
      if (!ReceivedFile(value)) {
        xERREX(__FILE__, __LINE__, procID, "not a file received from the bridge: [%s]\n", value.c_str());
        return QZ_INVALID_VALUE;
      }
      InsertDeleteFileName(QZ_DELTYPE_ALWAYS, value.c_str());
    }
    if (HasDataFile(vt)) {
      char path[QZ_TEMP_NAME_SIZE] = "";
      wGetRlvntDataFilePath(procID, ULongOf(&vars, "RlvntDataSeq"), path);
      // The received file is copied into the variable's own file; its Value column is not changed.
      if ((rc = CopyFileAndBackup(value.c_str(), path)) != 0) return Logged(procID, "CopyFileAndBackup", rc);
      continue;
    }
    const std::string held = TextOf(&vars, "Value");
    // The variable refers to an attachment, so the data goes there and the reference in Value
    // stays. The copies give the call writable buffers.
    if (held.rfind("$$Attachment", 0) == 0) {
      std::string word = held, data = value;
      if ((rc = wSetReceivedDataToAttFile(procID, actSeq, word.data(), data.data(), static_cast<ULONG>(data.size()),
                                          1)) != 0) {
        return Logged(procID, "wSetReceivedDataToAttFile", rc);
      }
      continue;
    }
    std::string text = value;
    // A variable that is not of a file type takes the content of the received file, not its path.
    if (fileValue) {
      Text content;
      unsigned long n = 0;
      if ((rc = uReadFileData(value.c_str(), &content.p, &n)) != 0) return Logged(procID, "uReadFileData", rc);
      text.assign(content.p != nullptr ? content.p : "", n);
    }
    // Cut to the first 6000 bytes, so a text of 7000 loses its last 1000, and marked as changed.
    if ((rc = PutText(&vars, "Value", text.substr(0, 6000), 1)) != 0) return Logged(procID, "PutText", rc);
  }
  // 6. The variables: in the caller's transaction, or after a bean's error
  // in a unit of work of their own that stays when the activity fails.
  rc = SaveReturnedVariables(this, procID, &vars, beanError != 0);
  // Without a bean error the result of the save is the result of the activity.
  if (beanError == 0) {
    if (rc != 0) Logged(procID, "wRlvntDataManage", rc);
    QZENG_TRACE(procID, "wInvokeEJB() = %d END\n", static_cast<int>(rc));
    return rc;
  }
  // If the message cannot be saved, that failure is returned in place of the bean's code.
  if (rc != 0) return Logged(procID, "error message", rc);
  xERREX(__FILE__, __LINE__, procID, "Fail to invoke EJB = %d\n", static_cast<int>(beanError));
  return beanError;
}
