// The web-service activity run through a companion server: the web-service
// application server (provider 302) or the form server (301) makes the SOAP
// call. The engine sends the activity's variables ("QZRelData") and
// parameter mapping ("QZParams") as record-set documents with the
// attachment files that inputs name (and, to the application server, the
// data files of file-valued inputs), then applies the variables, data
// files and attachments that come back.
//
// With [ACTIVITY] CommitTransactionForExternalService on, the activity's
// work so far is committed before the call and no session is held while
// the companion server works. The results are then applied only when, under
// the activity's lock, the instance still runs and the activity is in the
// state and loop the call left it in; a failure after that commit marks the
// activity in error, so it is never left half done.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/engine/data/owned_text.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "server/connectors/qzcore.h"
#include "server/connectors/qzform.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/eng_settings.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/rlvnt_rows.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_files.h"
#include "server/support/settings.h"

namespace {

using qzeng::Logged;

using namespace qzeng::data;

// Path lists are arrays of 256-byte slots, each a zero-terminated path.
constexpr std::size_t kSlot = 256;
// Items of an attachment index info are joined by this character.
constexpr char kItemSep = '\x0b';
// 100 characters and a terminator for each array name.
constexpr std::size_t kArrayNameSize = 101;

using Text = qzeng::data::OwnedText;

// A block of 256-byte slots; with `endSlot` an empty slot follows the last.
std::vector<char> SlotBlock(const std::vector<std::string>& paths, bool endSlot) {
  // Two paths with an end slot take 3 * 256 + 1 = 769 bytes. The extra byte keeps the block
  // non-empty for an empty list, and the zero fill supplies the terminators and the end slot.
  // Paths over 255 bytes are cut.
  std::vector<char> block((paths.size() + (endSlot ? 1 : 0)) * kSlot + 1, '\0');
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::memcpy(block.data() + i * kSlot, paths[i].data(), std::min(paths[i].size(), kSlot - 1));
  }
  return block;
}

// The paths of a block of `count` slots (each read up to its 256 bytes).
std::vector<std::string> SlotPaths(const char* block, std::size_t count) {
  // A null block gives an empty list whatever the count. A slot without a terminator is read to
  // its 256 bytes and no further.
  std::vector<std::string> out;
  for (std::size_t i = 0; block != nullptr && i < count; ++i) {
    const char* p = block + i * kSlot;
    out.emplace_back(p, strnlen(p, kSlot));
  }
  return out;
}

// The attachments an activity's inputs name: the words as written and the
// files they give, at the same positions.
struct Attachments {
  // Item i of info belongs to files[i], so both must grow together; Add changes neither when it
  // refuses a path.
  std::string info;
  std::vector<std::string> files;
  std::uint32_t Add(ULONG procID, const std::string& word, const std::string& path) {
    // An attachment word that was replaced by nothing names no file, and sending it would leave a
    // word without a path.
    if (path.empty()) {
      xERREX(__FILE__, __LINE__, procID, "Substitue $$Atttach = %d\n", QZ_ERROR_INVALID_PARAM);
      return QZ_ERROR_INVALID_PARAM;
    }
    // A path of 256 bytes or more is refused here, because SlotBlock would cut it and so name
    // another file.
    if (path.size() >= kSlot) {
      xERREX(__FILE__, __LINE__, procID, "attachment path over %d characters: %d\n", static_cast<int>(kSlot - 1),
             QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    // The separator goes between items only: two words give word, '\x0b', word.
    if (!files.empty()) info += kItemSep;
    info += word;
    files.push_back(path);
    return 0;
  }
};

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The activity's state and loop count as stored.
struct ActMark {
  // Kept as text and compared as text, so a change in either makes two marks unequal.
  std::string state, loop;
  bool operator==(const ActMark&) const = default;
};

// Reads the stored row, not the activity data held by the caller. A missing activity is an error,
// so an empty mark is not taken for a real one.
std::uint32_t ReadActMark(CQZEng* eng, ULONG procID, ULONG actSeq, ActMark* out) {
  CEData act(eng, "Act");
  const std::string p = std::to_string(procID), a = std::to_string(actSeq);
  std::uint32_t rc = act.GetRecord(qzq::QUERY_ENG_GET_ACT, eng->GetSvrID(), p.c_str(), a.c_str(), nullptr);
  if (rc != 0) return rc;
  if (RowCount(&act) == 0 || !MoveTo(&act, 0)) return QZ_ERROR_INVALID_ACTSEQ;
  out->state = TextOf(&act, "State");
  out->loop = TextOf(&act, "LoopCnt");
  return 0;
}

// What one call sends and receives.
struct Exchange {
  bool core = false;
  ULONG appID = 0;
  Attachments sentAtt;
  // Data files of file-valued inputs, filled for the application server only.
  std::vector<std::string> filePV;
  std::string pvFile, paramFile, policyFile;
  // Returned.
  char resultFile[QZ_TEMP_NAME_SIZE] = "";
  std::vector<std::string> retFilePV;
  // Names for the returned attachments, joined like Attachments::info; item i goes with retAtt[i].
  std::string retInfo;
  std::vector<std::string> retAtt;
};

// The variables and files that came back; 0 or the first error.
std::uint32_t ApplyResult(CQZEng* eng, VY_PROCARG* lpProcArg, const char* szRlvntDataRSFile, const char* szFileList) {
  const ULONG procID = lpProcArg->ulProcID;
  if (szRlvntDataRSFile == nullptr || szRlvntDataRSFile[0] == '\0') {
    xERREX(__FILE__, __LINE__, procID, "szRlvntDataRSFile is NULL = %d\n", QZ_ERROR_INVOKE_WEBSERVICE);
    return QZ_ERROR_INVOKE_WEBSERVICE;
  }
  CEData vars(eng, "RlvntData");
  std::uint32_t rc = vars.OpenRSFile(szRlvntDataRSFile);
  if (rc != 0) return Logged(procID, "CEData::OpenRSFile", rc);
  // No count comes with the list, so it is found from the block itself; Apply passes one that ends
  // with an empty slot.
  const std::size_t listed = szFileList != nullptr ? CQZFORM::GetFileArraySize(szFileList) : 0;
  std::vector<VY_WFILENAME> files;
  std::size_t taken = 0;
  const unsigned long rows = RowCount(&vars);
  for (unsigned long r = 0; r < rows && MoveTo(&vars, r); ++r) {
    const std::string type = TextOf(&vars, "ValueType");
    // A row without a type counts as 'S', which takes no file.
    const char vt = type.empty() ? 'S' : type[0];
    // Only rows that pass this test use up an entry of the file list, so the condition has to
    // agree with how the sender built the list.
    if (TextOf(&vars, "ExistDataFile") != "T" || (vt != 'A' && vt != 'F' && vt != 'X' && vt != 'Y')) continue;
    // A row without its entry takes nothing: no variable is written.
    if (szFileList == nullptr || taken >= listed) {
      xERREX(__FILE__, __LINE__, procID, "bExistDataFile is TRUE, but the FileList is NULL = %d\n", QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    // Entry i belongs to the i-th such row; the variable update takes the
    // files of the rows it writes, so those of unchanged rows stay out.
    const char* slot = szFileList + taken * kSlot;
    // Counted before the status is looked at, so an unchanged row still uses its entry. With an
    // unchanged row followed by an updated one, both with files, only the second entry reaches
    // files, and the update gets the right one.
    ++taken;
    const QgEditModeEnum status = RowStatus(&vars);
    if (status != qgEditAdd && status != qgEditUpdate) {
      // The file of this row is not handed on, so the row must no longer claim to have one.
      if ((rc = PutText(&vars, "ExistDataFile", "F", 0)) != 0) return Logged(procID, "PutText", rc);
      continue;
    }
    VY_WFILENAME f{};
    // At most 255 bytes are copied into a zeroed struct, which leaves the name terminated.
    std::memcpy(f.szFileName, slot, strnlen(slot, kSlot - 1));
    files.push_back(f);
  }
  rc = eng->wRlvntDataManage(procID, 1, &vars, nullptr, nullptr, nullptr, static_cast<ULONG>(files.size()),
                             files.empty() ? nullptr : files.data());
  // Logged serves only for its log entry here; rc goes back unchanged.
  if (rc != 0) Logged(procID, "wRlvntDataManage", rc);
  return rc;
}

}  // namespace

// Both result methods go through ApplyResult, so the two servers' answers are treated alike.
std::uint32_t CQZEng::wSetResultFromFormWebService(VY_PROCARG* lpProcArg, const char* szRlvntDataRSFile,
                                                   const char* szFileList) {
  return ApplyResult(this, lpProcArg, szRlvntDataRSFile, szFileList);
}

std::uint32_t CQZEng::wSetResultFromWSAWebService(VY_PROCARG* lpProcArg, const char* szRlvntDataRSFile,
                                                  const char* szFileList) {
  return ApplyResult(this, lpProcArg, szRlvntDataRSFile, szFileList);
}

// A missing setting counts as "False", and the comparison ignores letter case. The return value is
// always 0; the answer is in pResult.
std::uint32_t CQZEng::wCheckStopFlagForException(int* pResult) {
  char value[256] = "";
  jzGetPrivateProfileString("WebService", "StopOnException", "False", value, sizeof value, GetServerIniPath());
  *pResult = strcasecmp(value, "True") == 0 ? 1 : 0;
  return 0;
}

// Returns a block of 101-byte names that the caller must release; Prepare does so by receiving it
// in an OwnedText. With no matching array the call succeeds with a null block and a count of 0.
std::uint32_t CQZEng::wGetInArrayNamesHavingFile(CEData* lpcEDataRlvntData, char** ppszInArrayName,
                                                 ULONG* pulInArrayCount) {
  *ppszInArrayName = nullptr;
  *pulInArrayCount = 0;
  std::vector<std::string> names;
  const unsigned long rows = RowCount(lpcEDataRlvntData);
  for (unsigned long r = 0; r < rows && MoveTo(lpcEDataRlvntData, r); ++r) {
    std::string type, inout, name;
    std::uint32_t rc = ReadText(lpcEDataRlvntData, "ValueType", &type);
    if (rc == 0) rc = ReadText(lpcEDataRlvntData, "InOutType", &inout);
    if (rc == 0) rc = ReadText(lpcEDataRlvntData, "RlvntDataName", &name);
    if (rc != 0) return rc;
    // Only arrays that are inputs, by "I" or "B", count.
    if ((type == "Y" || type == "G") && (inout == "I" || inout == "B")) names.push_back(name);
  }
  if (names.empty()) return 0;
  // Three names take 303 bytes. The block is zeroed next, so a name cut to 100 characters is still
  // terminated.
  auto* out = static_cast<char*>(VyMalloc(static_cast<ULONG>(names.size() * kArrayNameSize)));
  if (out == nullptr) return QZ_INSUFFICIENT_MEMORY;
  std::memset(out, 0, names.size() * kArrayNameSize);
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::memcpy(out + i * kArrayNameSize, names[i].data(), std::min(names[i].size(), kArrayNameSize - 1));
  }
  *ppszInArrayName = out;
  *pulInArrayCount = static_cast<ULONG>(names.size());
  return 0;
}

namespace {

// The common course of both variants; `core` picks the application server.
class CompanionCall {
 public:
  CompanionCall(CQZEng* eng, VY_PROCARG* arg, bool core)
      : eng_(eng), arg_(arg), procID_(arg->ulProcID), actSeq_(arg->ulActSeq) {
    x_.core = core;
  }
  std::uint32_t Run();

 private:
  std::uint32_t Prepare(CEData* vars, CEData* params);
  // Replaces the reserved words in text for this activity. The engine method takes a writable
  // buffer, hence the copy, and its result is owned by sub until it has been copied to out.
  std::uint32_t Substitute(const std::string& text, std::string* out) {
    std::string src = text;
    Text sub;
    const std::uint32_t rc = eng_->wSubstituteReservedWord(procID_, actSeq_, 0, 0, 0, nullptr, 0, nullptr, nullptr,
                                                           src.data(), &sub.p, 0, 0);
    if (rc != 0) return Logged(procID_, "wSubstituteReservedWord", rc);
    *out = sub.p != nullptr ? sub.p : "";
    return 0;
  }
  std::uint32_t Call();
  // With the commit setting on: the activity's edits so far are saved and
  // committed, and every session closed.
  std::uint32_t Commit();
  std::uint32_t StillWhereLeft();
  std::uint32_t Apply();
  // After the commit a failure marks the activity in error.
  std::uint32_t FailAfterCommit(std::uint32_t rc);

  CQZEng* eng_;
  VY_PROCARG* arg_;
  ULONG procID_, actSeq_;
  Exchange x_;
  // Numbers of the variables mapped to FaultCode or FaultString; Prepare collects them and Apply
  // looks them up in the results.
  std::vector<ULONG> faultSeqs_;
  UWORD commit_ = 0;
  // Set once the commit before the call has succeeded. It decides whether sessions are reopened,
  // the activity is checked again and a failure is marked.
  bool committed_ = false;
  // The activity as it was just before that commit; meaningful only when committed_ is set.
  ActMark left_;
};

// Replaces reserved words in inputs, gathers the files to send and saves both record sets as
// documents. It changes the sets in memory only, and it runs before Commit because it needs the
// engine's session.
std::uint32_t CompanionCall::Prepare(CEData* vars, CEData* params) {
  std::uint32_t rc = 0;
  // Input arrays whose items carry files (application server only).
  std::vector<std::string> fileArrays;
  if (x_.core) {
    Text names;
    ULONG count = 0;
    // Done before the main loop, since this call moves the position in vars; the loop then starts
    // again at row 0.
    if ((rc = eng_->wGetInArrayNamesHavingFile(vars, &names.p, &count)) != 0) {
      return Logged(procID_, "wGetInArrayNamesHavingFile", rc);
    }
    for (ULONG i = 0; i < count; ++i) fileArrays.emplace_back(names.p + i * kArrayNameSize);
  }
  const unsigned long rows = RowCount(vars);
  for (unsigned long r = 0; r < rows && MoveTo(vars, r); ++r) {
    // Output variables stay in the document, but their values are not replaced and no file is sent
    // for them.
    if (TextOf(vars, "InOutType") == "O") continue;
    const std::string value = TextOf(vars, "Value");
    std::string replaced;
    const bool substitute = !value.empty() && Contains(value, "$$");
    if (substitute) {
      if ((rc = Substitute(value, &replaced)) != 0) return rc;
      // The attachment goes into the list under the word as written, while the variable's value is
      // replaced by the path further down.
      if (Contains(value, "$$Attachment") && (rc = x_.sentAtt.Add(procID_, value, replaced)) != 0) return rc;
    }
    const std::string type = TextOf(vars, "ValueType");
    if (x_.core && (type == "F" || type == "X")) {
      const std::string name = TextOf(vars, "RlvntDataName");
      // A name starting with '#' belongs to an array item and is sent only if its array was found
      // above.
      bool send = name.empty() || name[0] != '#';
      // With the array Orders, "#Orders.Scan" matches. The dot keeps "#Orders2.Scan" from matching
      // as well.
      for (const std::string& a : fileArrays) send = send || name.rfind("#" + a + ".", 0) == 0;
      if (send) {
        char path[QZ_TEMP_NAME_SIZE] = "";
        eng_->wGetRlvntDataFilePath(procID_, ULongOf(vars, "RlvntDataSeq"), path);
        // A variable whose file does not exist yet is no error; the row is simply not marked as
        // having one.
        if (access(path, F_OK) == 0) {
          if (!HasField(vars, "ExistDataFile")) {
            xERREX(__FILE__, __LINE__, procID_, "No ExistDataFile field in recordset = %d\n", QZ_ERROR_NO_DATA);
            return QZ_ERROR_NO_DATA;
          }
          if (std::strlen(path) >= kSlot) return Logged(procID_, "data file path", QZ_INVALID_VALUE);
          // Paths are added in row order, so the position in filePV follows the order of the rows
          // marked here.
          x_.filePV.emplace_back(path);
          if ((rc = PutText(vars, "ExistDataFile", "T", 0)) != 0) return Logged(procID_, "PutText", rc);
        }
      }
    }
    // A replaced value is cut to 6000 bytes. The attachment list has already received the full
    // path.
    if (substitute && (rc = PutText(vars, "Value", replaced.substr(0, 6000), 1)) != 0) {
      return Logged(procID_, "PutText(Value)", rc);
    }
  }
  char file[QZ_TEMP_NAME_SIZE] = "";
  rc = vars->GetDRecordSet()->SaveXML("QZRelData", file, 0);
  // Comes before the test of rc, so a file that was created by a failed save is removed too.
  if (file[0] != '\0') eng_->InsertDeleteFileName(QZ_DELTYPE_ALWAYS, file);
  if (rc != 0) return Logged(procID_, "CDRecordSet::SaveXML(QZRelData)", rc);
  // The document holds process data, so only the owning account may read or write it.
  chmod(file, 0600);
  x_.pvFile = file;

  const unsigned long prows = RowCount(params);
  for (unsigned long r = 0; r < prows && MoveTo(params, r); ++r) {
    const std::string to = TextOf(params, "ToDataName");
    // Looked at before output parameters are skipped below, because a fault may be mapped to an
    // output.
    if (strcasecmp(to.c_str(), "FaultCode") == 0 || strcasecmp(to.c_str(), "FaultString") == 0) {
      faultSeqs_.push_back(ULongOf(params, "RlvntDataSeq"));
    }
    if (TextOf(params, "InOutType") == "O") continue;
    const std::string constant = TextOf(params, "Const");
    if (constant.empty() || !Contains(constant, "$$")) continue;
    std::string replaced;
    if ((rc = Substitute(constant, &replaced)) != 0) return rc;
    // Unlike a variable's value, the constant keeps its "$$Attachment" word; the path travels only
    // in the attachment list.
    if (Contains(constant, "$$Attachment")) {
      if ((rc = x_.sentAtt.Add(procID_, constant, replaced)) != 0) return rc;
    } else if ((rc = PutText(params, "Const", replaced.substr(0, 6000), 1)) != 0) {
      return Logged(procID_, "PutText(Const)", rc);
    }
  }
  // Cleared so that a second save failing early does not leave the first document's name to be
  // taken for its own.
  file[0] = '\0';
  rc = params->GetDRecordSet()->SaveXML("QZParams", file, 0);
  if (file[0] != '\0') eng_->InsertDeleteFileName(QZ_DELTYPE_ALWAYS, file);
  if (rc != 0) return Logged(procID_, "CDRecordSet::SaveXML(QZParams)", rc);
  chmod(file, 0600);
  x_.paramFile = file;
  return 0;
}

// Sends the documents and files, and collects the answer into x_. Both branches call Commit as the
// last step before the remote call, so whatever needs the database has to be done before that.
std::uint32_t CompanionCall::Call() {
  char host[256] = "";
  unsigned long port = 0;
  std::uint32_t rc = 0;
  if (x_.core) {
    GetCoreServerAddress(host, &port);
    CQZCore core(0, host, port);
    char policy[QZ_TEMP_NAME_SIZE] = "";
    rc = static_cast<std::uint32_t>(core.GetPolicyProperty(eng_->GetSvrID(), x_.appID, policy));
    if (policy[0] != '\0') eng_->InsertDeleteFileName(QZ_DELTYPE_ALWAYS, policy);
    if (rc != 0) return Logged(procID_, "CQZCore::GetPolicyProperty", rc);
    // The policy file gets its reserved words replaced while the engine's session is still open.
    if ((rc = eng_->wSubstituteReservedWordInFile(policy, procID_, actSeq_, 0)) != 0) {
      return Logged(procID_, "wSubstituteReservedWordInFile", rc);
    }
    x_.policyFile = policy;
    if ((rc = Commit()) != 0) return rc;
    // This server receives explicit counts, so its blocks need no end slot.
    const std::vector<char> att = SlotBlock(x_.sentAtt.files, false), pv = SlotBlock(x_.filePV, false);
    Text retInfo, retAtt, retPV;
    ULONG ra = 0, rf = 0;
    rc = static_cast<std::uint32_t>(core.InvokeWebService(
        eng_->GetSvrID(), x_.appID, x_.sentAtt.info.c_str(), static_cast<ULONG>(x_.sentAtt.files.size()), att.data(),
        static_cast<ULONG>(x_.filePV.size()), pv.data(), x_.pvFile.c_str(), x_.paramFile.c_str(),
        x_.policyFile.c_str(), &retInfo.p, &ra, &retAtt.p, &rf, &retPV.p, x_.resultFile));
    // Copied into x_ because the returned blocks are released when this branch ends. The same
    // holds for the two path lists, where ra counts attachments and rf data files.
    x_.retInfo = retInfo.p != nullptr ? retInfo.p : "";
    x_.retAtt = SlotPaths(retAtt.p, ra);
    x_.retFilePV = SlotPaths(retPV.p, rf);
  } else {
    GetFormServerAddress(host, &port);
    CQZFORM form(host, port);
    if ((rc = Commit()) != 0) return rc;
    // No count is passed to the form server, so the empty slot marks the end of the list.
    const std::vector<char> att = SlotBlock(x_.sentAtt.files, true);
    const std::string app = std::to_string(x_.appID);
    Text retInfo, retAtt, retPV;
    rc = static_cast<std::uint32_t>(form.InvokeWebService(eng_->GetSvrID(), app.c_str(), x_.pvFile.c_str(),
                                                          x_.paramFile.c_str(), x_.sentAtt.info.c_str(), att.data(),
                                                          x_.resultFile, &retPV.p, &retInfo.p, &retAtt.p));
    x_.retInfo = retInfo.p != nullptr ? retInfo.p : "";
    // The form server gives no counts back either; they are found from the blocks.
    x_.retAtt = SlotPaths(retAtt.p, retAtt.p != nullptr ? CQZFORM::GetFileArraySize(retAtt.p) : 0);
    x_.retFilePV = SlotPaths(retPV.p, retPV.p != nullptr ? CQZFORM::GetFileArraySize(retPV.p) : 0);
  }
  // Every received file is the server's temporary file.
  for (const auto& f : x_.retAtt) eng_->InsertDeleteFileName(QZ_DELTYPE_ALWAYS, f.c_str());
  // Registered before rc is examined, so files returned by a failed call are removed as well.
  for (const auto& f : x_.retFilePV) eng_->InsertDeleteFileName(QZ_DELTYPE_ALWAYS, f.c_str());
  if (x_.resultFile[0] != '\0') eng_->InsertDeleteFileName(QZ_DELTYPE_ALWAYS, x_.resultFile);
  if (committed_) {
    // Sessions are reopened even if the call failed, because marking the error needs the database.
    // If reopening fails, that error is returned in place of the call's own.
    const std::uint32_t started = eng_->Start(1, 1, 2);
    if (started != 0) return Logged(procID_, "CEMisc::Start", started);
  }
  if (rc != 0) return Logged(procID_, x_.core ? "CQZCore::InvokeWebService" : "CQZFORM::InvokeWebService", rc);
  return 0;
}

std::uint32_t CompanionCall::Commit() {
  // With the flag at 0 nothing is committed: the transaction stays open during the call, and
  // committed_ remains false.
  uGetCommitTransactionFlag(&commit_);
  if (commit_ == 0) return 0;
  std::uint32_t rc = eng_->wUpdateActAndTrans(arg_->lpcEDataAct, arg_->lpcEDataTrans);
  if (rc != 0) return Logged(procID_, "wUpdateActAndTrans", rc);
  // Between the update and End: the mark must show the row with the edits just saved, and it needs
  // a session that End closes.
  if ((rc = ReadActMark(eng_, procID_, actSeq_, &left_)) != 0) return Logged(procID_, "ReadActMark", rc);
  if ((rc = eng_->End(0, 1, 0, -1)) != 0) return Logged(procID_, "CEMisc::End", rc);
  // Set last, so a failure in the steps above is returned as an ordinary error and the activity is
  // not marked.
  committed_ = true;
  return 0;
}

// Takes the activity's lock first and reads afterwards; in the other order the state could change
// between the reading and the writing of the results.
std::uint32_t CompanionCall::StillWhereLeft() {
  const std::string p = std::to_string(procID_), a = std::to_string(actSeq_);
  const std::string lock = std::string(eng_->GetSvrID()) + "\x0b" + p + "\x0b" + a;
  std::uint32_t rc = eng_->wDBExecute(qzq::QUERY_ENG_LOCK_ACT, lock.c_str(), nullptr, nullptr);
  if (rc != 0) return Logged(procID_, "wDBExecute(401104)", rc);
  ActMark now;
  if ((rc = ReadActMark(eng_, procID_, actSeq_, &now)) != 0) return Logged(procID_, "ReadActMark", rc);
  CEData proc(eng_, "Procs");
  if ((rc = proc.GetRecord(qzq::QUERY_ENG_GET_PROC_STATE, eng_->GetSvrID(), p.c_str(), nullptr)) != 0) {
    return Logged(procID_, "GetRecord(1024)", rc);
  }
  // A process that is gone gives an empty state, which the test below treats as not running.
  const std::string state = RowCount(&proc) != 0 && MoveTo(&proc, 0) ? TextOf(&proc, "State") : "";
  if (state != "R" || !(now == left_)) {
    xERREX(__FILE__, __LINE__, procID_,
           "The instance or activity changed during the call (process state %s, activity %s/%s, left %s/%s); "
           "the results are not applied = %d\n",
           state.c_str(), now.state.c_str(), now.loop.c_str(), left_.state.c_str(), left_.loop.c_str(),
           QZ_ERROR_PROCESS_MODIFY_CONFLICT);
    return QZ_ERROR_PROCESS_MODIFY_CONFLICT;
  }
  return 0;
}

std::uint32_t CompanionCall::Apply() {
  std::uint32_t rc = 0;
  // Without the earlier commit the transaction was never given up, so there is nothing to check
  // again.
  if (committed_ && (rc = StillWhereLeft()) != 0) return rc;
  const std::vector<char> list = SlotBlock(x_.retFilePV, true);
  rc = x_.core ? eng_->wSetResultFromWSAWebService(arg_, x_.resultFile, list.data())
               : eng_->wSetResultFromFormWebService(arg_, x_.resultFile, list.data());
  if (rc != 0) return rc;
  // Returned attachments: item i of the index info takes file i; an empty
  // item keeps its position and takes none.
  std::size_t start = 0, i = 0;
  // With the items "a", empty and "b", "a" takes file 0 and "b" takes file 2. The test uses <= so
  // that a separator at the end still yields a last, empty item; the next start then lies past the
  // end and the loop stops.
  while (!x_.retInfo.empty() && start <= x_.retInfo.size()) {
    std::size_t end = x_.retInfo.find(kItemSep, start);
    if (end == std::string::npos) end = x_.retInfo.size();
    // Names are cut to 255 bytes.
    std::string item = x_.retInfo.substr(start, std::min<std::size_t>(end - start, 255));
    if (!item.empty()) {
      if (i >= x_.retAtt.size()) {
        xERREX(__FILE__, __LINE__, procID_, "no returned file for attachment item %lu = %d\n",
               static_cast<unsigned long>(i), QZ_INVALID_VALUE);
        return QZ_INVALID_VALUE;
      }
      std::string path = x_.retAtt[i];
      if ((rc = eng_->wSetReceivedDataToAttFile(procID_, actSeq_, item.data(), path.data(), 0, 1)) != 0) {
        return Logged(procID_, "wSetReceivedDataToAttFile", rc);
      }
    }
    ++i;
    start = end + 1;
  }
  // A fault the service reported stops the process when asked for.
  int stop = 0;
  eng_->wCheckStopFlagForException(&stop);
  // Without a mapped fault variable there is nothing to recognise a fault by, whatever the setting
  // says.
  if (stop == 0 || faultSeqs_.empty()) return 0;
  CEData rows(eng_, "RlvntData");
  // The result file is read a second time, because the set used to apply the variables was local
  // to ApplyResult.
  if ((rc = rows.OpenRSFile(x_.resultFile)) != 0) return Logged(procID_, "CEData::OpenRSFile", rc);
  const unsigned long n = RowCount(&rows);
  for (unsigned long r = 0; r < n && MoveTo(&rows, r); ++r) {
    const ULONG seq = ULongOf(&rows, "RlvntDataSeq");
    bool fault = false;
    for (ULONG s : faultSeqs_) fault = fault || s == seq;
    const std::string value = TextOf(&rows, "Value");
    // A fault variable that came back empty means the service reported none.
    if (!fault || value.empty()) continue;
    xERREX(__FILE__, __LINE__, procID_,
           "CS-12920: WebService returned Exception [%s] And Corvane Process(%d) will stop at current activity(%d)\n",
           value.c_str(), static_cast<int>(procID_), static_cast<int>(actSeq_));
    // The results just applied stay.
    if ((rc = eng_->EndTrans(0, 1, 0)) != 0) return Logged(procID_, "CEMisc::EndTrans", rc);
    if ((rc = eng_->BeginTrans(0, 0)) != 0) return Logged(procID_, "CEMisc::BeginTrans", rc);
    return QZ_ERROR_INVOKE_WEBSERVICE;
  }
  return 0;
}

std::uint32_t CompanionCall::FailAfterCommit(std::uint32_t rc) {
  // Without a commit the caller can still roll everything back. After a conflict the activity is
  // no longer where this call left it, so marking it would overwrite someone else's change.
  if (!committed_ || rc == QZ_ERROR_PROCESS_MODIFY_CONFLICT) return rc;
  // What this unit did goes; the mark is committed on its own; the caller
  // gets an open transaction again, as it had before.
  eng_->EndTrans(rc, 0, 1);
  // A failure to mark is only logged; the caller still receives the error that led here.
  if (eng_->wSetErrorOccured(procID_, actSeq_, 0, nullptr, static_cast<int>(rc)) != 0) {
    xERREX(__FILE__, __LINE__, procID_, "wSetErrorOccured()\n");
  }
  eng_->BeginTrans(0, 0);
  return rc;
}



// Reads the activity's application, variables and parameters, then runs Prepare, Call and Apply in
// that order. A failure up to and including Prepare returns at once, since nothing has been
// committed by then.
std::uint32_t CompanionCall::Run() {
  const char* name = x_.core ? "wInvokeWSAWebService()" : "wInvokeFormWebService()";
  QZENG_TRACE(procID_, "%s START\n", name);
  const std::string p = std::to_string(procID_), a = std::to_string(actSeq_);
  CEData actApp(eng_, "ActApp");
  std::uint32_t rc = actApp.GetRecord(qzq::QUERY_ENG_GET_ACTAPP_OF_ACT, eng_->GetSvrID(), p.c_str(), a.c_str(), nullptr);
  if (rc != 0) return Logged(procID_, "GetRecord(ActApp)", rc);
  if (RowCount(&actApp) == 0 || !MoveTo(&actApp, 0)) {
    xERREX(__FILE__, __LINE__, procID_,
           "There is no activity application. It must exist. ulProcID = %lu, ulActSeq = %lu\n",
           static_cast<unsigned long>(procID_), static_cast<unsigned long>(actSeq_));
    return QZ_NO_SUCH_ENTRY;
  }
  // Only the first application row is used.
  x_.appID = ULongOf(&actApp, "OrgAppID");
  CEData vars(eng_, "RlvntData");
  if ((rc = vars.GetRecord(qzq::QUERY_ENG_GET_RLVNTDATA_OF_SVCACT, eng_->GetSvrID(), p.c_str(), a.c_str(),
                           eng_->GetSvrID(), p.c_str(), nullptr)) != 0) {
    return Logged(procID_, "GetRecord(RlvntData)", rc);
  }
  CEData params(eng_, "Param");
  if ((rc = params.GetRecord(qzq::QUERY_ENG_GET_PARAM_OF_ACT, eng_->GetSvrID(), p.c_str(), a.c_str(), nullptr)) != 0) {
    return Logged(procID_, "GetRecord(Param)", rc);
  }
  if ((rc = Prepare(&vars, &params)) != 0) return rc;
  rc = Call();
  if (rc == 0) rc = Apply();
  // Covers errors of both Call and Apply; committed_ tells it whether there is anything to mark.
  if (rc != 0) rc = FailAfterCommit(rc);
  QZENG_TRACE(procID_, "%s = %d END\n", name, static_cast<int>(rc));
  return rc;
}

}  // namespace

// Each call gets its own CompanionCall, so no state carries over between activities. Running out
// of memory becomes a return code, so bad_alloc does not leave the engine method.
std::uint32_t CQZEng::wInvokeWSAWebService(VY_PROCARG* lpProcArg) {
  try {
    return CompanionCall(this, lpProcArg, true).Run();
  } catch (const std::bad_alloc&) {
    return Logged(lpProcArg->ulProcID, "wInvokeWSAWebService", QZ_INSUFFICIENT_MEMORY);
  }
}

std::uint32_t CQZEng::wInvokeFormWebService(VY_PROCARG* lpProcArg) {
  try {
    return CompanionCall(this, lpProcArg, false).Run();
  } catch (const std::bad_alloc&) {
    return Logged(lpProcArg->ulProcID, "wInvokeFormWebService", QZ_INSUFFICIENT_MEMORY);
  }
}

// Picks the way to run a service activity by its provider number. An unknown number is logged and
// refused before anything is started.
std::uint32_t CQZEng::wInvokeService(ULONG ulProviderID, VY_PROCARG* lpProcArg) {
  switch (ulProviderID) {
    case 300:
      return wInvokeWebService(lpProcArg);
    case 301:
      return wInvokeFormWebService(lpProcArg);
    case 302:
      return wInvokeWSAWebService(lpProcArg);
    case 310:
      return wInvokeEJB(lpProcArg);
    default:
      xERREX(__FILE__, __LINE__, lpProcArg->ulProcID, "FAct_ProviderID has invalid value (%lu) = %d\n",
             static_cast<unsigned long>(ulProviderID), QZ_ERROR_INVALID_CASE_TAG);
      return QZ_ERROR_INVALID_CASE_TAG;
  }
}
