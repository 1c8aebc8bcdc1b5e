// The TCP operations that hand work to the engine: work-item and activity
// completion, relevant-data updates, re-created work items, and instances
// created, started and copied. Each reads the caller's record-set texts
// from memory only, writes them unchanged into "_qzsautil1" temporary files
// (deleted on every path), builds the identifier lists of the files it
// sends (always exactly as long as the file list), and sends its engine
// command through the retry of SARetryEngineCommand.
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "client/capi.h"
#include "client/qzsa.h"
#include "client/sa_log.h"
#include "client/sa_util.h"
#include "client/session_tcp.h"
#include "client/session_tcp_common.h"
#include "client/session_tcp_engine.h"
#include "client/xml_resultset.h"
#include "common/runtime/qzconsole.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"

namespace {

// Turns calls on CQZSessionTCP into engine commands: the session text becomes a Session, listed
// files become a PathList, and an SA function sends the command. The work runs in a lambda handed
// to Operation, with rc captured by reference and later steps guarded by rc == 0, so the first
// failing code is the one returned. CreateCommon and engineSendDumpFile follow the same pattern
// with a try block of their own. Temporary files, path lists and strings live in that scope
// because the commands receive bare pointers into them. Commands ahead of the cluster section,
// RestartActivity aside, go through Retry, whose count is the only state shared between calls; the
// later ones are sent once.
constexpr unsigned long kRecordSetX = 'X';
// Passed together with kRecordSetX to the commands that write a work-item answer file, both when
// an instance is created and when it is started.
constexpr const char kWorkitems[] = "QZWorkitems";

// Guards g_retryCount: the count is written once inside call_once and only read afterwards, so
// threads need no further lock.
std::once_flag g_retryOnce;
int g_retryCount = 0;

using qzsessiontcp::Check;
using qzsessiontcp::Failed;
using qzsessiontcp::FirstFailed;
using qzsessiontcp::Given;
using qzsessiontcp::Hidden;
using qzsessiontcp::Must;
using qzsessiontcp::NewCopy;
using qzsessiontcp::Nil;
using qzsessiontcp::Operation;
using qzsessiontcp::ParsedRecordSet;
using qzsessiontcp::PathList;
using qzsessiontcp::ReadSessionFields;
using qzsessiontcp::RecordsWithFiles;
using qzsessiontcp::RequiredRowField;
using qzsessiontcp::RowField;
using qzsessiontcp::Session;
using qzsessiontcp::TempFiles;

// A decimal number read the C way: leading blanks and sign, then digits.
unsigned long Decimal(const std::string& s) { return static_cast<unsigned long>(std::atol(s.c_str())); }


}  // namespace

// Turns the setting's text into a count between 0 and 1000000. Text without leading digits gives
// 0, since strtol then returns 0, and digits followed by other text count up to that text: "3x"
// gives 3, "-5" gives 0.
int SAParseRetryCount(const char* pszValue) {
  if (pszValue == nullptr) return 0;
  const long n = std::strtol(pszValue, nullptr, 10);
  if (n < 0) return 0;
  // The upper bound is applied while the value is still a long, so the cast to int cannot
  // overflow. strtol itself stops at the largest long for longer numbers, which then also become
  // 1000000.
  return n > 1000000 ? 1000000 : static_cast<int>(n);
}

// Sends a command and repeats it only for the two codes that can mean the server was not reached.
// The count is the number of repeats, not of sends: 0 sends once, while 2 allows three sends with
// two pauses between them. The send callback must run its command on the calling thread, because
// the acknowledgement is looked up per thread. It can run several times, so whatever it captures
// must still be valid and unchanged for the next attempt.
std::uint32_t SARetryEngineCommand(int count, const std::function<std::uint32_t()>& send,
                                   const std::function<void()>& pause) {
  for (int attempt = 0;; ++attempt) {
    const std::uint32_t rc = send();
    // Any other result, success included, ends the loop at once; only these two codes reach the
    // acknowledgement test below.
    if (rc != QZ_CANNOT_OPEN_FILE && rc != QZ_NO_SUCH_FILE) return rc;
    // A command the server accepted (acknowledgement 0) is never sent again,
    // even when reading its answer then failed with one of these codes.
    if (CCapi::LastAckOnThread() == 0) return rc;
    // Tested before the pause, so the last failure is returned without a further wait.
    if (attempt >= count) return rc;
    pause();
  }
}

namespace {
// Binds the process-wide count and a five-second sleep to the loop. The sleep blocks the calling
// thread: a count of 3 can add 15 seconds before the caller sees the error.
std::uint32_t Retry(const std::function<std::uint32_t()>& send) {
  return SARetryEngineCommand(CQZSessionTCP::GetRetryErrorCount(), send, [] { ::sleep(5); });
}
}  // namespace

// The environment is read on the first call and the result kept for the life of the process, so a
// later change of the variable has no effect. An unset variable gives 0, which means no repeats.
int CQZSessionTCP::GetRetryErrorCount() {
  std::call_once(g_retryOnce, [] { g_retryCount = SAParseRetryCount(std::getenv("QZSA_RETRY_ERROR_1001")); });
  return g_retryCount;
}

// Makes an ID list exactly as long as the file list. The commands take one count for both arrays,
// so a shorter ID array would be read past its end. Extra IDs are cut from the back and missing
// ones filled with 0: {5, 6, 7} becomes {5, 6} for two files and {5, 6, 7, 0} for four.
std::vector<unsigned long> SAFitIDList(const std::vector<unsigned long>& ids, unsigned long ulFileCount) {
  // The smaller of the two sizes bounds the copy, so the end iterator never passes the end of ids;
  // the resize below then only has to grow the list.
  std::vector<unsigned long> out(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(
                                                               std::min<std::size_t>(ids.size(), ulFileCount)));
  out.resize(ulFileCount, 0);
  return out;
}

// Maps the caller's completion value to the engine's flag. The two numberings differ: 0 becomes 2,
// 1 stays 1, and everything above 1, such as 5, becomes 3.
unsigned long SACompletionFlag(long lCompleted) {
  if (lCompleted == 0) return 2;  // ID_WITEM_CMPLT_PARTIAL
  if (lCompleted == 1) return 1;  // ID_WITEM_CMPLT
  if (lCompleted > 1) return 3;   // ID_WITEM_CMPLT_ADHOCACT
  // Only negative values get here. They go on as their unsigned conversion instead of being folded
  // into one of the three flags.
  return static_cast<unsigned long>(lCompleted);
}

// Collects the map IDs of the application rows in row order. The order matters because the IDs are
// matched with the listed files by position, not by name.
std::vector<unsigned long> SAApplicationIDs(QZXML::CXMLResultSetImpl& rs) {
  std::vector<unsigned long> ids;
  for (long i = 0; i < rs.GetRowCount(); ++i) {
    std::string mapid, type;
    // Each field is looked up under two spellings. A row lacking either field adds nothing to the
    // list, not even a 0, so the IDs of later rows move up one place.
    if (!RowField(rs, i, {"MAPID", "MapID"}, &mapid) || !RowField(rs, i, {"TYPE", "Type"}, &type)) continue;
    // Only the first letter of the type counts, and its case matters. An empty type matches none
    // of the three, because index 0 of an empty std::string reads as a null character.
    if (type[0] == 'F' || type[0] == 'D' || type[0] == 'B') ids.push_back(Decimal(mapid));
  }
  return ids;
}

// Collects the map IDs of attachment rows in row order, leaving out rows not marked 'A' or 'M'.
// With fSizeMustChange a row must also carry a changed size; completing a work item asks for that,
// completing an activity does not. A row marked 'M' whose size field is unchanged is thus listed
// by CompleteActivity and skipped by CompleteWorkitem.
std::vector<unsigned long> SAAttachmentIDs(QZXML::CXMLResultSetImpl& rs, bool fSizeMustChange) {
  std::vector<unsigned long> ids;
  for (long i = 0; i < rs.GetRowCount(); ++i) {
    const long mark = rs.GetRowDirty(i);
    if (mark != 'A' && mark != 'M') continue;
    // The size changed: "SIZE", or "AttachSize" in a row of the list's form.
    if (fSizeMustChange && rs.GetFieldDirty(i, "SIZE") != 'T' && rs.GetFieldDirty(i, "AttachSize") != 'T') continue;
    std::string mapid, rtype;
    // Unlike in SAApplicationIDs, a row without a map ID still takes its place with a 0, so the
    // IDs behind it do not shift.
    ids.push_back(RowField(rs, i, {"MAPID", "MapID"}, &mapid) ? Decimal(mapid) : 0);
    // A row whose document type starts with 'O' fills two places, its ID and then a 0. With rows 7
    // (type 'O') and 9 the list is {7, 0, 9}.
    if (RowField(rs, i, {"DMDOCRTYPE", "DMDocRType"}, &rtype) && rtype[0] == 'O') ids.push_back(0);
  }
  return ids;
}

namespace {

// Does the work of both completion calls; fSync picks the engine command and the name used in the
// log. The steps run in a fixed order: session, applications, attachments, comment, variables,
// then the send. The command is not sent unless all of them succeeded, so the server never sees
// half of the caller's data.
long CompleteWorkitemCommon(bool fSync, const char* szSessionInfoXML, const char* szProcessServerID,
                            long lProcessID, long lActivitySequence, long lWorkitemSequence, long lResponseID,
                            long lCompleted, long lPriority, const char* szApplicationXML,
                            const char* szApplicationFiles, const char* szAttachXML, const char* szAttachFiles,
                            const char* szXMLSubProcInfoFile, const char* szSignFilePath, const char* szCommentXML,
                            const char* szSQLParameters, const char* szVariablesXML,
                            const char* szVariableFilesXML) {
  const char* name = fSync ? "CompleteWorkitemBySync" : "CompleteWorkitem";
  // Worked out before the operation starts because the log line at the end needs it too; the log
  // shows this flag, not the caller's lCompleted.
  const unsigned long flag = SACompletionFlag(lCompleted);
  long rc = 0;
  Operation(&rc, {{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO}}, [&] {
    Session s;
    // Declared in the same scope as the send, so the files it holds still exist during every
    // attempt of the retry.
    TempFiles temps;
    std::string commentFile, varFile;
    RecordsWithFiles app, attach;
    PathList varPaths;
    // Whatever code the session read gives, the caller gets E_INVALIDSESSIONINFO here.
    // CompleteActivity, in contrast, returns the read's own code.
    if (ReadSessionFields(szSessionInfoXML, &s) != 0) {
      SA_ERR("CSAUtil::GetSessionInfo() failed\n");
      rc = E_INVALIDSESSIONINFO;
    }
    // Build gets SAApplicationIDs as the rule for choosing IDs and fills the three parts used
    // below: the saved record-set file, the paths and the IDs.
    if (rc == 0) rc = static_cast<long>(app.Build(temps, szApplicationXML, szApplicationFiles, SAApplicationIDs));
    if (rc == 0)
      rc = static_cast<long>(attach.Build(temps, szAttachXML, szAttachFiles, [](QZXML::CXMLResultSetImpl& rs) {
        // Passes true, so an attachment whose size did not change contributes no ID to a work-item
        // completion.
        return SAAttachmentIDs(rs, true);
      }));
    if (rc == 0 && Given(szCommentXML)) {
      ParsedRecordSet(szCommentXML, 14);
      rc = static_cast<long>(temps.Save(szCommentXML, &commentFile));
    }
    // The variable files are looked at only when a variable record set is given. Without one,
    // szVariableFilesXML is ignored and varPaths stays as constructed.
    if (rc == 0 && Given(szVariablesXML)) {
      // The path list is read before the record set is saved, so a bad list ends the operation
      // without writing this temporary file.
      rc = static_cast<long>(varPaths.Read(szVariableFilesXML));
      if (rc == 0) rc = static_cast<long>(temps.Save(szVariablesXML, &varFile));
    }
    if (rc == 0) {
      // Turns a file that was not written into a null pointer. The result points into the string
      // passed in, so only strings that outlive the send may be given to it, not temporaries.
      auto path = [](const std::string& p) { return p.empty() ? nullptr : p.c_str(); };
      const char* sub = Given(szXMLSubProcInfoFile) ? szXMLSubProcInfoFile : nullptr;
      const char* sign = Given(szSignFilePath) ? szSignFilePath : nullptr;
      // The SQL parameters are the exception among the optional texts: missing ones are sent as an
      // empty string, while the other missing ones become null.
      const char* sql = szSQLParameters != nullptr ? szSQLParameters : "";
      // The session's flag says whether to compress and the command's argument says the opposite,
      // hence the inversion.
      const int uncompress = s.rcompress ? 0 : 1;
      auto send = [&]() -> std::uint32_t {
        // One argument list serves both commands, which works only while SAWitemCompleteSync and
        // SAWitemCompleteAsync have the same signature.
        auto* fn = fSync ? &SAWitemCompleteSync : &SAWitemCompleteAsync;
        return fn(s.ip, static_cast<unsigned long>(s.port), s.key, s.user, 1, uncompress, szProcessServerID,
                  static_cast<unsigned long>(lPriority), 0, static_cast<unsigned long>(lProcessID),
                  static_cast<unsigned long>(lActivitySequence), static_cast<unsigned long>(lWorkitemSequence),
                  static_cast<unsigned long>(lResponseID), flag, path(app.file), app.paths.count(),
                  app.ids.empty() ? nullptr : app.ids.data(), app.paths.entries(), path(attach.file),
                  attach.paths.count(), attach.ids.empty() ? nullptr : attach.ids.data(), attach.paths.entries(),
                  sub, sign, path(commentFile), sql,
                  path(varFile), varPaths.count(), varPaths.entries());
      };
      rc = static_cast<long>(Retry(send));
    }
  });
  return Failed(rc, "%s(%s, %s, %d, %d, %d, %d, %d, %d)", name, Hidden(szSessionInfoXML), Nil(szProcessServerID),
                static_cast<int>(lProcessID), static_cast<int>(lActivitySequence), static_cast<int>(lWorkitemSequence),
                static_cast<int>(lResponseID), static_cast<int>(flag), static_cast<int>(lPriority));
}

}  // namespace

// Asynchronous form: the false sends SAWitemCompleteAsync. Everything else, including checks,
// temporary files and retries, is the same as in CompleteWorkitemBySync.
long CQZSessionTCP::CompleteWorkitem(const char* szSessionInfoXML, const char* szProcessServerID, long lProcessID,
                                     long lActivitySequence, long lWorkitemSequence, long lResponseID,
                                     long lCompleted, long lPriority, const char* szApplicationXML,
                                     const char* szApplicationFiles, const char* szAttachXML,
                                     const char* szAttachFiles, const char* szXMLSubProcInfoFile,
                                     const char* szSignFilePath, const char* szCommentXML,
                                     const char* szSQLParameters, const char* szVariablesXML,
                                     const char* szVariableFilesXML) {
  return CompleteWorkitemCommon(false, szSessionInfoXML, szProcessServerID, lProcessID, lActivitySequence,
                                lWorkitemSequence, lResponseID, lCompleted, lPriority, szApplicationXML,
                                szApplicationFiles, szAttachXML, szAttachFiles, szXMLSubProcInfoFile, szSignFilePath,
                                szCommentXML, szSQLParameters, szVariablesXML, szVariableFilesXML);
}

// Synchronous form: the true sends SAWitemCompleteSync. A change to how the data is prepared
// belongs in CompleteWorkitemCommon, so that the two forms stay alike.
long CQZSessionTCP::CompleteWorkitemBySync(const char* szSessionInfoXML, const char* szProcessServerID,
                                           long lProcessID, long lActivitySequence, long lWorkitemSequence,
                                           long lResponseID, long lCompleted, long lPriority,
                                           const char* szApplicationXML, const char* szApplicationFiles,
                                           const char* szAttachXML, const char* szAttachFiles,
                                           const char* szXMLSubProcInfoFile, const char* szSignFilePath,
                                           const char* szCommentXML, const char* szSQLParameters,
                                           const char* szVariablesXML, const char* szVariableFilesXML) {
  return CompleteWorkitemCommon(true, szSessionInfoXML, szProcessServerID, lProcessID, lActivitySequence,
                                lWorkitemSequence, lResponseID, lCompleted, lPriority, szApplicationXML,
                                szApplicationFiles, szAttachXML, szAttachFiles, szXMLSubProcInfoFile, szSignFilePath,
                                szCommentXML, szSQLParameters, szVariablesXML, szVariableFilesXML);
}

// Completes an activity with attachments only. The record set and its files go through the same
// Build step as in a work-item completion, but with the looser rule for choosing IDs.
long CQZSessionTCP::CompleteActivity(const char* szSessionInfoXML, const char* szActServerID, long lProcessID,
                                     long lActSequence, const char* szAttachXML, const char* szAttachFiles) {
  long rc = 0;
  Operation(&rc, {{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO}}, [&] {
    Session s;
    TempFiles temps;
    RecordsWithFiles attach;
    rc = static_cast<long>(ReadSessionFields(szSessionInfoXML, &s));
    if (rc == 0)
      rc = static_cast<long>(attach.Build(temps, szAttachXML, szAttachFiles, [](QZXML::CXMLResultSetImpl& rs) {
        // Passes false: a row marked 'M' gives its ID even when its size field is unchanged.
        return SAAttachmentIDs(rs, false);
      }));
    if (rc == 0)
      rc = static_cast<long>(Retry([&] {
        // An absent record-set file and an empty ID list are both sent as null, never as an empty
        // name or a pointer to no elements.
        return SAActivityComplete(s.ip, static_cast<unsigned long>(s.port), s.key, s.user, szActServerID,
                                  static_cast<unsigned long>(lProcessID), static_cast<unsigned long>(lActSequence), 0,
                                  attach.file.empty() ? nullptr : attach.file.c_str(), attach.paths.count(),
                                  attach.ids.empty() ? nullptr : attach.ids.data(), attach.paths.entries());
      }));
  });
  return Failed(rc, "CompleteActivity(%s, %s, %d, %d)", Hidden(szSessionInfoXML), Nil(szActServerID),
                static_cast<int>(lProcessID), static_cast<int>(lActSequence));
}

// Counts the items of a list separated by vertical tabs as the number of separators plus one. A
// null list has 0 items, "a" has 1 and "a\vb" has 2. A trailing separator counts as one more,
// empty item, and an empty text counts as one item.
unsigned long SAListItemCount(const char* pszList) {
  if (pszList == nullptr) return 0;
  unsigned long n = 1;
  for (const char* p = pszList; *p != '\0'; ++p)
    if (*p == '\v') ++n;
  return n;
}

// Completes an activity on behalf of another system, with application data as files and relevant
// data as text. Names and values travel as the caller's own separated lists, and only the counts
// are worked out here.
long CQZSessionTCP::CompleteActivityEx(const char* szSessionInfoXML, long lProviderID, const char* pszCallbackID,
                                       const char* pszAppDataName, const char* pszAppDataFileName,
                                       const char* pszRlvntDataName, const char* pszRlvntDataValue) {
  long rc = 0;
  Operation(&rc, {{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO}}, [&] {
    Session s;
    PathList paths;
    rc = static_cast<long>(ReadSessionFields(szSessionInfoXML, &s));
    if (rc == 0) rc = static_cast<long>(paths.Read(pszAppDataFileName));
    // The number of files announced comes from the names, not from the paths. With two names and
    // three paths, two files are announced and the third path is left out.
    const unsigned long fileCount = SAListItemCount(pszAppDataName);
    const unsigned long dataCount = SAListItemCount(pszRlvntDataName);
    // Never announce more files than there are paths to send.
    if (rc == 0 && fileCount > paths.count()) {
      SA_ERR("pszAppDataFileName names %lu files for %lu names\n", paths.count(), fileCount);
      rc = E_INVALIDARGUMENT;
    }
    if (rc == 0)
      rc = static_cast<long>(Retry([&] {
        // The same fileCount goes with the names and decides whether the path entries are passed
        // at all; with no names the pointer is null.
        return SAActivityCompleteByOtherSystem(s.ip, static_cast<unsigned long>(s.port), s.key, s.user, s.server,
                                               static_cast<unsigned long>(lProviderID), pszCallbackID, fileCount,
                                               pszAppDataName, fileCount > 0 ? paths.entries() : nullptr, dataCount,
                                               pszRlvntDataName, pszRlvntDataValue);
      }));
  });
  return Failed(rc, "CompleteActivityEx(%s, %d, %s, %s, %s, %s, %s)", Hidden(szSessionInfoXML),
                static_cast<int>(lProviderID), Nil(pszCallbackID), Nil(pszAppDataName), Nil(pszAppDataFileName),
                Nil(pszRlvntDataName), Nil(pszRlvntDataValue));
}

// Sends changed variables of one process instance. Server and process come from row 0 only, while
// the whole record set is saved and sent, so all its rows travel under the first row's instance.
// With no record set or no rows the call returns 0 and sends nothing.
long CQZSessionTCP::UpdateRelevantData(const char* szSessionInfoXML, const char* szRecordSetXML,
                                       const char* szFilesXML) {
  long rc = 0;
  Operation(&rc, {{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO}}, [&] {
    Session s;
    TempFiles temps;
    PathList paths;
    std::string file, server, proc;
    rc = static_cast<long>(ReadSessionFields(szSessionInfoXML, &s));
    std::unique_ptr<QZXML::CXMLResultSetImpl> rs;
    // Without a record set no row is visible: nothing to send.
    if (rc == 0 && Given(szRecordSetXML)) rs = ParsedRecordSet(szRecordSetXML, 14);
    if (rc == 0 && rs != nullptr && rs->GetRowCount() > 0) {
      // The instance is named by SERVERID and PROCESSID; a row as the
      // server hands out an instance's variables ("QZRelData") names it
      // by SvrID and ProcID instead, and is written back the same way.
      rc = RequiredRowField(*rs, 0, {"SERVERID", "SvrID"}, &server);
      if (rc == 0) rc = RequiredRowField(*rs, 0, {"PROCESSID", "ProcID"}, &proc);
      if (rc == 0) rc = static_cast<long>(temps.Save(szRecordSetXML, &file));
      // The parsed rows are no longer needed: server and proc hold their own copies, and the file
      // holds the text. Dropping them here frees that memory before a send that may wait several
      // times.
      rs.reset();
      if (rc == 0) rc = static_cast<long>(paths.Read(szFilesXML));
      if (rc == 0)
        rc = static_cast<long>(Retry([&] {
          // Declared inside the callback so that each attempt starts with a null pointer and
          // releases its own list. Outside it, a repeated send would start with a pointer that has
          // already been freed.
          unsigned long n = 0;
          unsigned long* seq = nullptr;
          const std::uint32_t r =
              SAUpdateRelevantData(s.ip, static_cast<unsigned long>(s.port), s.key, s.user, server.c_str(),
                                   Decimal(proc), file.c_str(), paths.count(), paths.entries(), &n, &seq);
          // The returned list is not passed on to the caller, but it still has to be released
          // here, whether or not the command succeeded.
          VyFree(seq);
          return r;
        }));
    }
  });
  return Failed(rc, "UpdateRelevantData(%s)", Hidden(szSessionInfoXML));
}

// Has the engine create the activity's work items again. SARecreateWitem is called directly and
// not through Retry, so the two codes that would lead to a pause elsewhere return to the caller at
// once.
long CQZSessionTCP::RestartActivity(const char* szSessionInfoXML, const char* szActServerID, long lProcessID,
                                    long lActSequence) {
  long rc = 0;
  Operation(&rc, {{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO}}, [&] {
    Session s;
    rc = static_cast<long>(ReadSessionFields(szSessionInfoXML, &s));
    if (rc == 0)
      rc = static_cast<long>(SARecreateWitem(s.ip, static_cast<unsigned long>(s.port), s.key, s.user, szActServerID,
                                             static_cast<unsigned long>(lProcessID),
                                             static_cast<unsigned long>(lActSequence)));
  });
  return Failed(rc, "RestartActivity(%s, %s, %d, %d)", Hidden(szSessionInfoXML), Nil(szActServerID),
                static_cast<int>(lProcessID), static_cast<int>(lActSequence));
}

namespace {

// Does the work of both CreateProcessInstance overloads, in four stages: cheap argument checks,
// saving the record sets and reading the file lists, sending the synchronous or asynchronous
// command, and handing back the new ID and work items. fParentForm only affects the parent
// arguments and the layout of the log line.
long CreateCommon(bool fParentForm, const char* szSessionInfoXML, const char* szDefServerID, long lDefinitionID,
                  const char* szProcessName, const char* szDescription, bool fUrgent, bool fUsePassword,
                  long lInstanceFolderID, long lArchiveFolderID, bool fSync, bool fIsStartProcess, bool fNeedWorkitem,
                  const char* szCustomID, const char* szStartActName, long lParentProcessID,
                  const char* szVariableXML, const char* szVariableFileNamesXML, const char* szAttachXML,
                  const char* szAttachFileNamesXML, long* plProcessID, char** pszResultXML) {
  long rc = 0;
  // A parent server is named only for a parent process ID of 1 or more, and it is then the same
  // server as the definition's. For 0 the pointer is null, while the ID itself is still passed as
  // given.
  const char* parentServer = fParentForm && lParentProcessID >= 1 ? szDefServerID : nullptr;
  const unsigned long parentProc = fParentForm ? static_cast<unsigned long>(lParentProcessID) : 0;
  rc = FirstFailed({{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO}});
  if (rc == 0) {
    // The limits are in bytes as strlen counts them, so a character of several bytes uses up
    // several. A name of 100 bytes passes and one of 101 is refused; for the description the edge
    // lies between 255 and 256.
    if ((szProcessName != nullptr && std::strlen(szProcessName) > 100) ||
        (szDescription != nullptr && std::strlen(szDescription) > 255)) {
      SA_ERR("szProcessName or szDescription too long\n");
      rc = E_NAME_OR_DESCRIPTION_TOO_LONG;
    } else if (fSync && fNeedWorkitem && pszResultXML == nullptr) {
      SA_ERR("pszResultXML = NULL\n");
      rc = E_INVALIDARGUMENT;
    } else {
      try {
        Session s;
        TempFiles temps;
        PathList attachPaths, varPaths;
        std::string attachFile, varFile;
        long attachRows = 0, varRows = 0;
        std::vector<unsigned long> ids;
        // Cleared before any step that can fail, so the caller finds 0 and not an old value after
        // a later error. The refusals above leave it untouched. After an asynchronous creation it
        // also stays 0, because that command returns no ID.
        if (plProcessID != nullptr) *plProcessID = 0;
        rc = static_cast<long>(ReadSessionFields(szSessionInfoXML, &s));
        if (rc == 0 && Given(szAttachXML)) {
          auto rs = ParsedRecordSet(szAttachXML, 7);
          // The row count decides below whether the attachment file list is read. The record set
          // itself is saved and sent even when it has no rows.
          attachRows = rs->GetRowCount();
          rc = static_cast<long>(temps.Save(szAttachXML, &attachFile));
        }
        if (rc == 0 && Given(szVariableXML)) {
          auto rs = ParsedRecordSet(szVariableXML, 7);
          varRows = rs->GetRowCount();
          rc = static_cast<long>(temps.Save(szVariableXML, &varFile));
        }
        // A list of file names without any row in the record set is ignored, not treated as an
        // error.
        if (rc == 0 && attachRows > 0) rc = static_cast<long>(attachPaths.Read(szAttachFileNamesXML));
        // One zero for each attachment path, so the ID array matches attachCount. Its size follows
        // the paths and not the rows: two rows with three paths give three zeros.
        if (rc == 0) ids.assign(attachRows > 0 ? attachPaths.count() : 0, 0);
        if (rc == 0 && varRows > 0) rc = static_cast<long>(varPaths.Read(szVariableFileNamesXML));
        // Repeats the row test, so that a record set without rows goes with a count of 0 and,
        // further down, a null entry pointer and null IDs.
        const unsigned long attachCount = attachRows > 0 ? attachPaths.count() : 0;
        const unsigned long varCount = varRows > 0 ? varPaths.count() : 0;
        auto path = [](const std::string& p) { return p.empty() ? nullptr : p.c_str(); };
        unsigned long newID = 0;
        // Zero-filled, so an empty first character means that no answer file was named. Both the
        // read and the removal below rely on it.
        char witemFile[260] = {};
        // An asynchronous creation that does not start the process is refused. The test comes
        // after the preparation, so a session or file-list error is reported ahead of this one.
        if (rc == 0 && !fSync && !fIsStartProcess) rc = E_NEITHER_SYNC_NOR_START;
        if (rc == 0) {
          const int uncompress = s.rcompress ? 0 : 1;
          // These flags travel as the letters 'T' and 'F', not as 1 and 0.
          const unsigned long urgent = fUrgent ? 'T' : 'F';
          const unsigned long password = fUsePassword ? 'T' : 'F';
          // Chooses the command on each attempt from flags that do not change, so a repeat sends
          // exactly the same request. The outputs newID and witemFile keep what the last attempt
          // left in them.
          rc = static_cast<long>(Retry([&]() -> std::uint32_t {
            if (fSync)
              return SACreateInstance(
                  s.ip, static_cast<unsigned long>(s.port), s.key, s.user, 1, uncompress, s.server, szDefServerID,
                  static_cast<unsigned long>(lDefinitionID), szProcessName, urgent, password, parentServer, parentProc,
                  0, 0, static_cast<unsigned long>(lInstanceFolderID), static_cast<unsigned long>(lArchiveFolderID),
                  s.user, szDescription, szCustomID, szStartActName, fIsStartProcess ? 1 : 0, fNeedWorkitem ? 1 : 0,
                  path(attachFile), attachCount, ids.empty() ? nullptr : ids.data(),
                  attachCount > 0 ? attachPaths.entries() : nullptr, path(varFile), varCount,
                  varCount > 0 ? varPaths.entries() : nullptr, kRecordSetX, kWorkitems, &newID, witemFile);
            // Takes neither the start and work-item flags nor any output arguments, so newID stays
            // 0 and witemFile stays empty on this path.
            return SACreateInstanceAsync(
                s.ip, static_cast<unsigned long>(s.port), s.key, s.user, 1, uncompress, s.server, szDefServerID,
                static_cast<unsigned long>(lDefinitionID), szProcessName, urgent, password, parentServer, parentProc, 0,
                0, static_cast<unsigned long>(lInstanceFolderID), static_cast<unsigned long>(lArchiveFolderID), s.user,
                szDescription, szCustomID, szStartActName, path(attachFile), attachCount,
                ids.empty() ? nullptr : ids.data(), attachCount > 0 ? attachPaths.entries() : nullptr, path(varFile),
                varCount, varCount > 0 ? varPaths.entries() : nullptr);
          }));
        }
        // Results exist only after a synchronous creation. The new ID is stored before the work
        // items are read, so a failed read still leaves the caller with the ID of an instance that
        // was created.
        if (rc == 0 && fSync) {
          if (plProcessID != nullptr) *plProcessID = static_cast<long>(newID);
          if (fNeedWorkitem) rc = static_cast<long>(CSAUtil::ReadXMLFromFile(witemFile, pszResultXML));
        }
        // Runs after a failed command or a failed read as well. This file was named by the command
        // and is not held by temps, so it has to be removed here.
        if (witemFile[0] != '\0') ::unlink(witemFile);
      } catch (...) {
        SA_ERR("Exception error occurred.\n");
        rc = E_SA_EXCEPTION;
      }
    }
  }
  if (rc != 0) {
    if (fParentForm)
      error(
          "%s(%d): CreateProcessInstance(%s, %s, %d, %s, %s, %d, %d, %d, %d, %d, %d, %d, %s, %s, %s, %d, %d, %c) = "
          "%d\n",
          QZSourceName(__FILE__), __LINE__, Hidden(szSessionInfoXML), Nil(szDefServerID),
          static_cast<int>(lDefinitionID), Nil(szProcessName), Nil(szDescription), fUrgent ? 1 : 0,
          fUsePassword ? 1 : 0, static_cast<int>(lInstanceFolderID), static_cast<int>(lArchiveFolderID), fSync ? 1 : 0,
          fIsStartProcess ? 1 : 0, fNeedWorkitem ? 1 : 0, Nil(szCustomID), Nil(szStartActName), Nil(parentServer),
          static_cast<int>(lParentProcessID), 0, '0', static_cast<int>(rc));
    else
      error("%s(%d): CreateProcessInstance(%s, %s, %d, %s, %s, %d, %d, %d, %d, %d, %d, %d, %s, %s) = %d\n",
            QZSourceName(__FILE__), __LINE__, Hidden(szSessionInfoXML), Nil(szDefServerID),
            static_cast<int>(lDefinitionID), Nil(szProcessName), Nil(szDescription), fUrgent ? 1 : 0,
            fUsePassword ? 1 : 0, static_cast<int>(lInstanceFolderID), static_cast<int>(lArchiveFolderID),
            fSync ? 1 : 0, fIsStartProcess ? 1 : 0, fNeedWorkitem ? 1 : 0, Nil(szCustomID), Nil(szStartActName),
            static_cast<int>(rc));
  }
  return rc;
}

}  // namespace

// Form without a parent: passes false and a parent ID of 0, which gives a null parent server and
// the shorter log line.
long CQZSessionTCP::CreateProcessInstance(const char* szSessionInfoXML, const char* szDefServerID, long lDefinitionID,
                                          const char* szProcessName, const char* szDescription, bool fUrgent,
                                          bool fUsePassword, long lInstanceFolderID, long lArchiveFolderID,
                                          bool fSync, bool fIsStartProcess, bool fNeedWorkitem,
                                          const char* szCustomID, const char* szStartActName,
                                          const char* szVariableXML, const char* szVariableFileNamesXML,
                                          const char* szAttachXML, const char* szAttachFileNamesXML,
                                          long* plProcessID, char** pszResultXML) {
  return CreateCommon(false, szSessionInfoXML, szDefServerID, lDefinitionID, szProcessName, szDescription, fUrgent,
                      fUsePassword, lInstanceFolderID, lArchiveFolderID, fSync, fIsStartProcess, fNeedWorkitem,
                      szCustomID, szStartActName, 0, szVariableXML, szVariableFileNamesXML, szAttachXML,
                      szAttachFileNamesXML, plProcessID, pszResultXML);
}

// Form with a parent: the only extra parameter is lParentProcessID, placed after szStartActName.
// Passing true lets CreateCommon use it and adds the parent to the log line.
long CQZSessionTCP::CreateProcessInstance(const char* szSessionInfoXML, const char* szDefServerID, long lDefinitionID,
                                          const char* szProcessName, const char* szDescription, bool fUrgent,
                                          bool fUsePassword, long lInstanceFolderID, long lArchiveFolderID,
                                          bool fSync, bool fIsStartProcess, bool fNeedWorkitem,
                                          const char* szCustomID, const char* szStartActName, long lParentProcessID,
                                          const char* szVariableXML, const char* szVariableFileNamesXML,
                                          const char* szAttachXML, const char* szAttachFileNamesXML,
                                          long* plProcessID, char** pszResultXML) {
  return CreateCommon(true, szSessionInfoXML, szDefServerID, lDefinitionID, szProcessName, szDescription, fUrgent,
                      fUsePassword, lInstanceFolderID, lArchiveFolderID, fSync, fIsStartProcess, fNeedWorkitem,
                      szCustomID, szStartActName, lParentProcessID, szVariableXML, szVariableFileNamesXML,
                      szAttachXML, szAttachFileNamesXML, plProcessID, pszResultXML);
}

// Starts an instance that already exists. fNeedWorkitem decides more than the output: with it the
// command is SAStartInstance, which names an answer file, and without it SAStartInstanceAsync,
// which returns no data.
long CQZSessionTCP::StartProcessInstance(const char* szSessionInfoXML, const char* szProcServerID,
                                         const char* szUserDefineID, const char* szIDType,
                                         const char* szStartActName, bool fNeedWorkitem, char** pszResultXML) {
  // The second entry is a condition and not a pointer test, because pszResultXML may be null as
  // long as no work items are asked for.
  const Check checks[] = {
      {szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO},
      {[&] { return fNeedWorkitem && pszResultXML == nullptr; }, "pszResultXML = NULL\n", E_INVALIDARGUMENT}};
  long rc = 0;
  Operation(&rc, checks, [&] {
    Session s;
    rc = static_cast<long>(ReadSessionFields(szSessionInfoXML, &s));
    // Only the word PROCESSID, in upper or lower case, selects 'P'. A null or any other text falls
    // back to 'C', so a misspelled type is not reported as an error.
    const unsigned long idType = szIDType != nullptr && strcasecmp(szIDType, "PROCESSID") == 0 ? 'P' : 'C';
    char witemFile[260] = {};
    if (rc == 0)
      rc = static_cast<long>(Retry([&]() -> std::uint32_t {
        if (fNeedWorkitem)
          return SAStartInstance(s.ip, static_cast<unsigned long>(s.port), s.key, s.user, szProcServerID,
                                 szUserDefineID, idType, szStartActName, 1, kRecordSetX, kWorkitems, witemFile);
        return SAStartInstanceAsync(s.ip, static_cast<unsigned long>(s.port), s.key, s.user, szProcServerID,
                                    szUserDefineID, idType, szStartActName, kRecordSetX, kWorkitems);
      }));
    // The read needs fNeedWorkitem as well as success: the asynchronous command leaves witemFile
    // empty, and there would be no file to read.
    if (rc == 0 && fNeedWorkitem) rc = static_cast<long>(CSAUtil::ReadXMLFromFile(witemFile, pszResultXML));
    // Removes the answer file whether or not it could be read; the empty name of the asynchronous
    // path is skipped.
    if (witemFile[0] != '\0') ::unlink(witemFile);
  });
  return Failed(rc, "StartProcessInstance(%s, %s, %s, %s, %s, %d)", Hidden(szSessionInfoXML), Nil(szProcServerID),
                Nil(szUserDefineID), Nil(szIDType), Nil(szStartActName), fNeedWorkitem ? 1 : 0);
}

// Copies an instance, optionally with changed variables. The caller's ID is written only on
// success, so after an error it keeps its earlier value, unlike in CreateProcessInstance, which
// clears it first.
long CQZSessionTCP::CopyProcessInstance(const char* szSessionInfoXML, const char* szProcServerID, long lProcessID,
                                        const char* szVariableXML, const char* szVariableFileNamesXML,
                                        long* lpNewProcessID) {
  const Check checks[] = {{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO},
                          {lpNewProcessID, Must::kSet, "lpNewProcessID", E_INVALIDARGUMENT}};
  long rc = 0;
  Operation(&rc, checks, [&] {
    Session s;
    TempFiles temps;
    PathList paths;
    std::string file;
    long rows = 0;
    rc = static_cast<long>(ReadSessionFields(szSessionInfoXML, &s));
    if (rc == 0 && Given(szVariableXML)) {
      auto rs = ParsedRecordSet(szVariableXML, 7);
      // Only a record set with rows makes the file list count. One without rows is still saved and
      // sent, but with no variable files.
      rows = rs->GetRowCount();
      rc = static_cast<long>(temps.Save(szVariableXML, &file));
    }
    if (rc == 0 && rows > 0) rc = static_cast<long>(paths.Read(szVariableFileNamesXML));
    unsigned long newID = 0;
    if (rc == 0)
      rc = static_cast<long>(Retry([&] {
        // This command takes the path entries before their count, the reverse of the other
        // commands that send files.
        return SACopyProcessInstance(s.ip, static_cast<unsigned long>(s.port), s.key, s.user, szProcServerID,
                                     static_cast<unsigned long>(lProcessID), file.empty() ? nullptr : file.c_str(),
                                     paths.entries(), paths.count(), &newID);
      }));
    if (rc == 0) *lpNewProcessID = static_cast<long>(newID);
  });
  return Failed(rc, "CopyProcessInstance(%s, %s, %d)", Hidden(szSessionInfoXML), Nil(szProcServerID),
                static_cast<int>(lProcessID));
}

// ---------------------------------------------------------------------------
// Requests other servers of the cluster hand over, surrogates, record sets
// applied to tables, data and states changed by record set or letter, and
// process and application definitions.

namespace {

constexpr const char kWorkitemCount[] = "QZWorkitemCount";
// Size of the buffer a caller receives from engineStartProcess. The buffer has this fixed size
// whatever the length of the path in it.
constexpr std::size_t kResultPathBuffer = 261;
// Size of the buffer handed out by engineSendDumpFile and CheckConsistencyOfProcDef, one byte less
// than the one above.
constexpr std::size_t kDumpPathBuffer = 260;

// A listed path that cannot fit its 256-byte slot; such a list is refused
// whole rather than sent with a cut path.
bool PathTooLong(const char* xml) {
  if (xml == nullptr) return false;
  for (const char* p = std::strstr(xml, "PATH"); p != nullptr; p = std::strstr(p, "PATH")) {
    const char* open = std::strchr(p, '"');
    // A missing quote ends the scan without a refusal. The function judges length only and leaves
    // the form of the list to the later read.
    if (open == nullptr) break;
    const char* close = std::strchr(open + 1, '"');
    if (close == nullptr) break;
    if (close - open - 1 > SA_PATH_ENTRY - 1) return true;
    // Continues behind the closing quote, so the letters PATH inside a value are not taken for
    // another entry.
    p = close + 1;
  }
  return false;
}

// The session read, then the caller's record set (none: an empty one) into
// its file; 0 or the first code.
long SessionAndRecordSet(const char* info, const char* xml, TempFiles* temps, Session* s, std::string* file) {
  long rc = static_cast<long>(ReadSessionFields(info, s));
  if (rc == 0) rc = static_cast<long>(temps->Save(xml != nullptr ? xml : "", file));
  return rc;
}

// The two file lists of a call checked (every path shorter than an entry;
// 19000 otherwise), the session read, then both lists; 0 or the first code.
long ListsAndSession(const char* info, const char* firstXML, const char* secondXML, Session* s, PathList* first,
                     PathList* second) {
  // Tested before anything is read, so an overlong path gives E_INVALIDARGUMENT even when the
  // session text is unusable as well.
  if (PathTooLong(firstXML) || PathTooLong(secondXML)) {
    SA_ERR("a listed file path is longer than %d characters\n", SA_PATH_ENTRY - 1);
    return E_INVALIDARGUMENT;
  }
  long rc = static_cast<long>(ReadSessionFields(info, s));
  if (rc == 0) rc = static_cast<long>(first->Read(firstXML));
  if (rc == 0) rc = static_cast<long>(second->Read(secondXML));
  return rc;
}

// A received path into a new zero-filled buffer of size bytes for the
// caller; null for an empty path. 0, or code when the buffer cannot be made.
long HandPath(const char* path, std::size_t size, char** out, long code) {
  // An empty path counts as success: the caller gets null and 0, and has to test the pointer
  // before using it.
  if (path == nullptr || path[0] == '\0') {
    *out = nullptr;
    return 0;
  }
  char* buf = NewCopy(path, size);
  // The caller's pointer is left as it was when the copy fails; it is set only once a buffer
  // exists.
  if (buf == nullptr) {
    SA_ERR("Out of memory\n");
    return code;
  }
  *out = buf;
  return 0;
}

// Gives the commands a single form for a missing optional file, a null pointer, whether the caller
// passed null or an empty text.
const char* OrNull(const char* s) { return Given(s) ? s : nullptr; }
// Plain conversion without a range check: a negative number becomes a very large unsigned one, as
// C++ defines it.
unsigned long U(long v) { return static_cast<unsigned long>(v); }
// Tests only that the name exists, not that the file can be read. A null pointer gives false, so
// callers need no test of their own.
bool FileExists(const char* path) { return path != nullptr && ::access(path, F_OK) == 0; }

}  // namespace

// Creates an instance here for a parent activity on another server. The record sets arrive as
// files that already exist, so nothing is saved to temporary files and the caller's files are not
// removed. What comes back is the path of a result file, not its content.
long CQZSessionTCP::engineStartProcess(
    const char* szSessionInfoXML, const char* szParentServerURI, const char* szParentServerID, long lParentProcID,
    long lParentActSeq, int lParentActType, const char* szDefServerID, long lDefinitionID, const char* szCreatorID,
    const char* szProcessName, bool fUrgent, bool fUsePassword, long lInstanceFolderID, long lArchiveFolderID,
    const char* szDescription, const char* szStartActName, const char* szCommentXMLFilePath,
    const char* szAttachXMLFilePath, const char* szAttachFileNamesXML, const char* szVariableXMLFilePath,
    const char* szVariableFileNamesXML, char** pszReturnFilePath) {
  const Check checks[] = {{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO},
                          {pszReturnFilePath, Must::kSet, "pszReturnFilePath", E_INVALIDARGUMENT}};
  long rc = 0;
  Operation(&rc, checks, [&] {
    Session s;
    PathList attach, vars;
    rc = ListsAndSession(szSessionInfoXML, szAttachFileNamesXML, szVariableFileNamesXML, &s, &attach, &vars);
    char result[SA_VALUE_SIZE] = {};
    if (rc == 0)
      rc = static_cast<long>(SAMultiCreateInstanceByWT(
          s.ip, U(s.port), s.key, s.user, s.server, szDefServerID, U(lDefinitionID), szProcessName, fUrgent ? 'T' : 'F',
          fUsePassword ? 'T' : 'F', szParentServerURI, szParentServerID, U(lParentProcID), U(lParentActSeq),
          static_cast<unsigned long>(lParentActType), U(lInstanceFolderID), U(lArchiveFolderID), szCreatorID,
          szDescription, szStartActName, OrNull(szCommentXMLFilePath), OrNull(szAttachXMLFilePath), attach.count(),
          attach.entries(), OrNull(szVariableXMLFilePath), vars.count(), vars.entries(), result));
    // The result file is not deleted here, since its path is the answer given to the caller. If
    // the command named no file, the caller gets null together with 0.
    if (rc == 0) rc = HandPath(result, kResultPathBuffer, pszReturnFilePath, E_INSUFFICIENTMEMORY);
  });
  if (rc != 0)
    error(
        "%s(%d): engineStartProcess(%s, %s, %s, %d, %d, %d, %s, %d, %s, %s, %d, %d, %d, %d, %s, %s, %s, %s, %s, "
        "%s, %s) = %d\n",
        QZSourceName(__FILE__), __LINE__, Hidden(szSessionInfoXML), Nil(szParentServerURI), Nil(szParentServerID),
        static_cast<int>(lParentProcID), static_cast<int>(lParentActSeq), lParentActType, Nil(szDefServerID),
        static_cast<int>(lDefinitionID), Nil(szCreatorID), Nil(szProcessName), fUrgent ? 1 : 0, fUsePassword ? 1 : 0,
        static_cast<int>(lInstanceFolderID), static_cast<int>(lArchiveFolderID), Nil(szDescription),
        Nil(szStartActName), Nil(szCommentXMLFilePath), Nil(szAttachXMLFilePath), Nil(szAttachFileNamesXML),
        Nil(szVariableXMLFilePath), Nil(szVariableFileNamesXML), static_cast<int>(rc));
  return rc;
}

// Fetches the surrogate list as an answer file, reads it into the caller's pointer and removes it.
long CQZSessionTCP::GetSurrogaters(const char* szSessionInfoXML, const char* szUsrID, char** pszResultXML) {
  const Check checks[] = {{pszResultXML, Must::kSet, "pszResultXML", E_INVALIDARGUMENT},
                          {szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO}};
  long rc = 0;
  Operation(&rc, checks, [&] {
    Session s;
    char file[SA_VALUE_SIZE] = {};
    rc = static_cast<long>(ReadSessionFields(szSessionInfoXML, &s));
    // The list is the session user's; szUsrID is only logged.
    if (rc == 0) rc = static_cast<long>(SAGetSurrogaters(s.ip, U(s.port), s.key, s.user, file));
    if (rc == 0) rc = static_cast<long>(CSAUtil::ReadXMLFromFile(file, pszResultXML));
    // Also reached when the read failed, so an answer file the command has named does not stay
    // behind.
    if (file[0] != '\0') ::unlink(file);
  });
  return Failed(rc, "GetSurrogaters(%s,%s)", Hidden(szSessionInfoXML), Nil(szUsrID));
}

// Sends a file to another server of the cluster and hands back the path of the reply. The checks
// run in steps: first the two texts, then the file's existence, then the result pointer, and only
// after that is the session read.
long CQZSessionTCP::engineSendDumpFile(const char* szSessionInfoXML, const char* szTargetServerID, long lCommandID,
                                       const char* szDumpFilePath, char** pszReturnFilePath) {
  long rc = 0;
  const Check checks[] = {{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO},
                          {szDumpFilePath, Must::kGiven, "szDumpFilePath", E_INVALIDARGUMENT}};
  rc = FirstFailed(checks);
  if (rc == 0) {
    // FirstFailed has already turned away a missing name, so the path can be tested and logged
    // here.
    if (!FileExists(szDumpFilePath)) {
      SA_ERR("szDumpFilePath(%s) does not exist", szDumpFilePath);
      rc = E_INVALIDARGUMENT;
    } else if (pszReturnFilePath == nullptr) {
      SA_ERR("pszReturnFilePath = NULL\n");
      rc = E_INVALIDARGUMENT;
    } else {
      try {
        Session s;
        if (ReadSessionFields(szSessionInfoXML, &s) != 0) {
          SA_ERR("CSAUtil::GetSessionInfo() failed\n");
          // Any failure to read the session is reported as E_INVALIDARGUMENT in this operation,
          // whatever code the read gave.
          rc = E_INVALIDARGUMENT;
        }
        char result[SA_VALUE_SIZE] = {};
        if (rc == 0)
          rc = static_cast<long>(SASOAPSendDumpFile(s.ip, U(s.port), s.key, s.user, szTargetServerID, U(lCommandID),
                                                    szDumpFilePath, result));
        if (rc == 0) rc = HandPath(result, kDumpPathBuffer, pszReturnFilePath, QZ_INSUFFICIENT_MEMORY);
      } catch (...) {
        SA_ERR("Exception error occurred.\n");
        rc = E_SA_EXCEPTION;
      }
    }
  }
  return Failed(rc, "engineSendDumpFile(%s, %s, %d, %s)", Hidden(szSessionInfoXML), Nil(szTargetServerID),
                static_cast<int>(lCommandID), Nil(szDumpFilePath));
}

// Has only the session to prepare: no record set, no file list and no result. The server ID and
// the two numbers go to the command as given.
long CQZSessionTCP::engineSetDeadMarkActivity(const char* szSessionInfoXML, const char* szProcessServerID,
                                              long lProcessID, long lActivitySequence) {
  long rc = 0;
  Operation(&rc, {{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO}}, [&] {
    Session s;
    rc = static_cast<long>(ReadSessionFields(szSessionInfoXML, &s));
    if (rc == 0)
      rc = static_cast<long>(SAMultiSetDeadMarkActByWT(s.ip, U(s.port), s.key, s.user, szProcessServerID, U(lProcessID),
                                                       U(lActivitySequence)));
  });
  return Failed(rc, "engineSetDeadMarkActivity(%s, %s, %d, %d)", Hidden(szSessionInfoXML), Nil(szProcessServerID),
                static_cast<int>(lProcessID), static_cast<int>(lActivitySequence));
}

// Completes an activity from record-set files that already exist, passed by name. Only the two
// lists of file names are read here, and both are checked for overlong paths before the session is
// touched.
long CQZSessionTCP::engineCompleteActivity(const char* szSessionInfoXML, const char* szProcessServerID,
                                           long lProcessID, long lActivitySequence, const char* szCommentRSFile,
                                           const char* szAttachRSFile, const char* szAttachFileNameXML,
                                           const char* szRelevantDataRSFile, const char* szAppDataFileNameXML) {
  long rc = 0;
  Operation(&rc, {{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO}}, [&] {
    Session s;
    PathList attach, data;
    rc = ListsAndSession(szSessionInfoXML, szAttachFileNameXML, szAppDataFileNameXML, &s, &attach, &data);
    if (rc == 0)
      rc = static_cast<long>(SAMultiActivityCompleteByWT(s.ip, U(s.port), s.key, s.user, szProcessServerID,
                                                         U(lProcessID), U(lActivitySequence), OrNull(szCommentRSFile),
                                                         OrNull(szAttachRSFile), attach.count(), attach.entries(),
                                                         OrNull(szRelevantDataRSFile), data.count(), data.entries()));
  });
  return Failed(rc, "engineCompleteActivity(%s, %s, %d, %d)", Hidden(szSessionInfoXML), Nil(szProcessServerID),
                static_cast<int>(lProcessID), static_cast<int>(lActivitySequence));
}

// Sends a record set to be applied to the named table. A null record set is sent as an empty file,
// and the table name goes on without a check.
long CQZSessionTCP::UpdateRecordSetProcess(const char* szSessionInfoXML, const char* szTableName,
                                           const char* szRecordSetXML) {
  long rc = 0;
  Operation(&rc, {{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO}}, [&] {
    Session s;
    TempFiles temps;
    std::string file;
    if (ReadSessionFields(szSessionInfoXML, &s) != 0) {
      SA_ERR("CSAUtil::GetSessionInfo() failed\n");
      // Replaces the read's own code with one fixed code. SessionAndRecordSet would pass the
      // original through, which is why its two steps are written out here.
      rc = E_INVALIDSESSIONINFO;
    }
    // A record set that cannot be written whole is not sent.
    if (rc == 0) rc = static_cast<long>(temps.Save(szRecordSetXML != nullptr ? szRecordSetXML : "", &file));
    if (rc == 0) rc = static_cast<long>(SARecordSetProcess(s.ip, U(s.port), s.key, s.user, szTableName, file.c_str()));
  });
  return Failed(rc, "UpdateRecordSetProcess(%s, %s)", Hidden(szSessionInfoXML), Nil(szTableName));
}

namespace {

using ModifyCommand = std::uint32_t (*)(const char*, unsigned long, const char*, const char*, const char*,
                                        unsigned long, const char*);

// Shared body of the three Modify calls, which differ only in the command and in the name, used
// for the log alone. The whole record set goes as one file for one process instance, and a null
// one goes as an empty file.
long ModifyByRecordSet(const char* name, ModifyCommand command, const char* szSessionInfoXML,
                       const char* szProcessServerID, long lProcessID, const char* pszRS) {
  long rc = 0;
  Operation(&rc, {{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO}}, [&] {
    Session s;
    TempFiles temps;
    std::string file;
    rc = SessionAndRecordSet(szSessionInfoXML, pszRS, &temps, &s, &file);
    if (rc == 0)
      rc = static_cast<long>(command(s.ip, U(s.port), s.key, s.user, szProcessServerID, U(lProcessID), file.c_str()));
  });
  return Failed(rc, "%s(%s, %s, %d)", name, Hidden(szSessionInfoXML), Nil(szProcessServerID),
                static_cast<int>(lProcessID));
}

}  // namespace

// Work-item form: the rows describe work items, and the process instance is named by the
// arguments, not taken from the rows as in UpdateRelevantData.
long CQZSessionTCP::ModifyWorkitemInfo(const char* szSessionInfoXML, const char* szProcessServerID, long lProcessID,
                                       const char* pszWitemRS) {
  return ModifyByRecordSet("ModifyWorkitemInfo", &SAModifyWitemByRS, szSessionInfoXML, szProcessServerID, lProcessID,
                           pszWitemRS);
}

long CQZSessionTCP::ModifyActivityInfo(const char* szSessionInfoXML, const char* szProcessServerID, long lProcessID,
                                       const char* pszActRS) {
  return ModifyByRecordSet("ModifyActivityInfo", &SAModifyActByRS, szSessionInfoXML, szProcessServerID, lProcessID,
                           pszActRS);
}

long CQZSessionTCP::ModifyProcessInfo(const char* szSessionInfoXML, const char* szProcessServerID, long lProcessID,
                                      const char* pszProcRS) {
  return ModifyByRecordSet("ModifyProcessInfo", &SAModifyProcByRS, szSessionInfoXML, szProcessServerID, lProcessID,
                           pszProcRS);
}

// Like UpdateRelevantData, but for variables that need no process instance, and with a result for
// the caller. Without any row it returns 0, sends nothing and leaves the result pointer as it was.
long CQZSessionTCP::UpdateGlobalRelevantData(const char* szSessionInfoXML, const char* szRecordSetXML,
                                             const char* szFilesXML, char** pszResultXML) {
  const Check checks[] = {{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO},
                          {pszResultXML, Must::kSet, "pszResultXML", E_INVALIDARGUMENT}};
  long rc = 0;
  // The result is read into the caller's pointer: never through a null one.
  Operation(&rc, checks, [&] {
    Session s;
    TempFiles temps;
    PathList paths;
    std::string file, server, proc;
    char result[SA_VALUE_SIZE] = {};
    rc = static_cast<long>(ReadSessionFields(szSessionInfoXML, &s));
    std::unique_ptr<QZXML::CXMLResultSetImpl> rs;
    if (rc == 0) {
      rs = std::make_unique<QZXML::CXMLResultSetImpl>();
      // The filter is set before the text is parsed, and an object is made even when there is no
      // text, so the row count below can be asked for without a null test.
      rs->SetFilter(14);
      if (Given(szRecordSetXML)) rs->ParseMemory(szRecordSetXML);
    }
    if (rc == 0 && rs->GetRowCount() > 0) {
      // The variables' server by SERVERID, or SvrID in a row of the form the
      // server lists them in ("QZGRelData"); the process is optional (0 for
      // none) and that form has none.
      rc = RequiredRowField(*rs, 0, {"SERVERID", "SvrID"}, &server);
      // The result is deliberately not looked at: only the server is required, and an empty
      // process text becomes 0 in Decimal.
      RowField(*rs, 0, {"PROCESSID", "ProcID"}, &proc);
      if (rc == 0) rc = static_cast<long>(temps.Save(szRecordSetXML, &file));
      // server and proc are copies, so the parsed rows can go before the file list is read and the
      // command is sent.
      rs.reset();
      if (rc == 0) rc = static_cast<long>(paths.Read(szFilesXML));
      if (rc == 0)
        rc = static_cast<long>(SAUpdateGlobalRelevantData(s.ip, U(s.port), s.key, s.user, server.c_str(), Decimal(proc),
                                                          file.c_str(), paths.count(), paths.entries(), result));
      // Reads the answer into the caller's pointer only after a successful command; the removal
      // that follows does not depend on rc.
      if (rc == 0) rc = static_cast<long>(CSAUtil::ReadXMLFromFile(result, pszResultXML));
      if (result[0] != '\0') ::unlink(result);
    }
  });
  return Failed(rc, "UpdateGlobalRelevantData(%s)", Hidden(szSessionInfoXML));
}

// Passes the state on as an unsigned number. No list of valid states is kept here, so accepting or
// refusing a value is left to the command.
long CQZSessionTCP::ChangeProcessDefinitionState(const char* szSessionInfoXML, const char* szServerID,
                                                 long lProcessDefinitionID, int eState) {
  long rc = 0;
  Operation(&rc, {{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO}}, [&] {
    Session s;
    rc = static_cast<long>(ReadSessionFields(szSessionInfoXML, &s));
    if (rc == 0)
      rc = static_cast<long>(SASetProcDefPublicationState(s.ip, U(s.port), s.key, s.user, szServerID,
                                                          U(lProcessDefinitionID), static_cast<unsigned long>(eState)));
  });
  return Failed(rc, "ChangeProcessDefinitionState(%s, %s, %d, %d)", Hidden(szSessionInfoXML), Nil(szServerID),
                static_cast<int>(lProcessDefinitionID), eState);
}

// The instance counterpart of ChangeProcessDefinitionState: it addresses a process by server and
// ID and forwards the state number in the same unchecked way.
long CQZSessionTCP::ChangeProcessState(const char* szSessionInfoXML, const char* szProcServerID, long lProcessID,
                                       int eState) {
  long rc = 0;
  Operation(&rc, {{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO}}, [&] {
    Session s;
    rc = static_cast<long>(ReadSessionFields(szSessionInfoXML, &s));
    if (rc == 0)
      rc = static_cast<long>(SASetProcInstanceState(s.ip, U(s.port), s.key, s.user, szProcServerID, U(lProcessID),
                                                    static_cast<unsigned long>(eState)));
  });
  return Failed(rc, "ChangeProcessState(%s, %s, %d, %d)", Hidden(szSessionInfoXML), Nil(szProcServerID),
                static_cast<int>(lProcessID), eState);
}

// Checks an application of a work item in again. It uses the command SACheckOutWitemApp with the
// letter 'I', so that letter must stay for the call to mean a check-in.
long CQZSessionTCP::CheckInApplication(const char* szSessionInfoXML, const char* szProcessServerID, long lProcessID,
                                       long lWorkitemSequence, long lWorkitemAppSequence, long lMapID) {
  long rc = 0;
  Operation(&rc, {{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO}}, [&] {
    Session s;
    // The command needs a buffer to write to. Its content is neither returned nor logged.
    char holder[SA_VALUE_SIZE] = {};
    rc = static_cast<long>(ReadSessionFields(szSessionInfoXML, &s));
    if (rc == 0)
      rc = static_cast<long>(SACheckOutWitemApp(s.ip, U(s.port), s.key, s.user, szProcessServerID, U(lProcessID), 0,
                                                U(lWorkitemSequence), U(lWorkitemAppSequence), U(lMapID), 'I', holder));
  });
  return Failed(rc, "CheckInApplication(%s, %s, %d, %d, %d, %d)", Hidden(szSessionInfoXML), Nil(szProcessServerID),
                static_cast<int>(lProcessID), static_cast<int>(lWorkitemSequence),
                static_cast<int>(lWorkitemAppSequence), static_cast<int>(lMapID));
}

// Fetches the count as a record set in an answer file, not as a number, so the caller receives XML
// text to parse.
long CQZSessionTCP::GetWorkitemCount(const char* szSessionInfoXML, int Type, char** pszXMLRecordSet) {
  const Check checks[] = {{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO},
                          {pszXMLRecordSet, Must::kSet, "pszXMLRecordSet", E_INVALIDARGUMENT}};
  long rc = 0;
  Operation(&rc, checks, [&] {
    Session s;
    char file[SA_VALUE_SIZE] = {};
    rc = static_cast<long>(ReadSessionFields(szSessionInfoXML, &s));
    if (rc == 0)
      rc = static_cast<long>(SAGetWorkitemCount(s.ip, U(s.port), s.key, s.user, static_cast<unsigned long>(Type),
                                                kRecordSetX, kWorkitemCount, file));
    if (rc == 0) rc = static_cast<long>(CSAUtil::ReadXMLFromFile(file, pszXMLRecordSet));
    if (file[0] != '\0') ::unlink(file);
  });
  return Failed(rc, "GetWorkitemCount(%s, %d)", Hidden(szSessionInfoXML), Type);
}

long CQZSessionTCP::AddProcessDefinition(const char* szSessionInfoXML, const char* szFolderServerID, long lFolderID,
                                         const char* szDiagramFile, const char* szDefInfoFile,
                                         const char* szFileIDXML, const char* szMDataFileNameXML,
                                         char** pszProcDefXML) {
  // Each file name appears twice, first for being given and then for being a file; the pairs
  // should stay in that order.
  const Check checks[] = {{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO},
                          {szDiagramFile, Must::kGiven, "szDiagramFile", E_INVALIDARGUMENT},
                          {szDiagramFile, Must::kFile, "szDiagramFile", E_INVALIDARGUMENT},
                          {szDefInfoFile, Must::kGiven, "szDefInfoFile", E_INVALIDARGUMENT},
                          {szDefInfoFile, Must::kFile, "szDefInfoFile", E_INVALIDARGUMENT},
                          {pszProcDefXML, Must::kSet, "pszProcDefXML", E_INVALIDARGUMENT}};
  long rc = 0;
  Operation(&rc, checks, [&] {
    Session s;
    PathList meta;
    char file[SA_VALUE_SIZE] = {};
    unsigned long newID = 0;
    rc = static_cast<long>(ReadSessionFields(szSessionInfoXML, &s));
    if (rc == 0) rc = static_cast<long>(meta.Read(szMDataFileNameXML));
    // The command takes the definition-info file before the diagram file, the reverse of this
    // method's own parameters. Both are plain strings, so the compiler would not notice a swap.
    if (rc == 0)
      rc = static_cast<long>(SAAddProcDef(
          s.ip, U(s.port), s.key, s.user, s.server, szFolderServerID, U(lFolderID), nullptr, kRecordSetX, szDefInfoFile,
          szDiagramFile, szFileIDXML != nullptr ? szFileIDXML : "", meta.count(), meta.entries(), &newID, file));
    // A successful command may leave no answer file. The call then still returns 0 and
    // pszProcDefXML is not written, so a caller should set it to null beforehand.
    if (rc == 0 && FileExists(file)) rc = static_cast<long>(CSAUtil::ReadXMLFromFile(file, pszProcDefXML));
    if (file[0] != '\0') ::unlink(file);
  });
  return Failed(rc, "AddProcessDefinition(%s, %s, %d, %s, %s)", Hidden(szSessionInfoXML), Nil(szFolderServerID),
                static_cast<int>(lFolderID), Nil(szDiagramFile), Nil(szDefInfoFile));
}

// Short form without file IDs and metadata files. The two nulls select the overload above, where
// the missing ID text is sent as an empty string.
long CQZSessionTCP::AddProcessDefinition(const char* szSessionInfoXML, const char* szFolderServerID, long lFolderID,
                                         const char* szDiagramFile, const char* szDefInfoFile, char** pszProcDefXML) {
  return AddProcessDefinition(szSessionInfoXML, szFolderServerID, lFolderID, szDiagramFile, szDefInfoFile, nullptr,
                              nullptr, pszProcDefXML);
}

// Another name for the long form of AddProcessDefinition; failures are therefore logged under that
// name and not under this one.
long CQZSessionTCP::AddProcessDefinitionEx(const char* szSessionInfoXML, const char* szFolderServerID, long lFolderID,
                                           const char* szDiagramFile, const char* szDefInfoFile,
                                           const char* szFileIDXML, const char* szMDataFileNameXML,
                                           char** pszProcDefXML) {
  return AddProcessDefinition(szSessionInfoXML, szFolderServerID, lFolderID, szDiagramFile, szDefInfoFile,
                              szFileIDXML, szMDataFileNameXML, pszProcDefXML);
}

// Sends a list file to be checked and returns the path of the report. The report is not read or
// deleted here, because the caller receives its path.
long CQZSessionTCP::CheckConsistencyOfProcDef(const char* szSessionInfoXML, const char* szListFile,
                                              char** pszFilePath) {
  const Check checks[] = {{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO},
                          {szListFile, Must::kGiven, "szListFile", E_INVALIDARGUMENT},
                          {szListFile, Must::kFile, "szListFile", E_INVALIDARGUMENT},
                          {pszFilePath, Must::kSet, "ppszFilePath", E_INVALIDARGUMENT}};
  long rc = 0;
  Operation(&rc, checks, [&] {
    Session s;
    char file[SA_VALUE_SIZE] = {};
    rc = static_cast<long>(ReadSessionFields(szSessionInfoXML, &s));
    if (rc == 0)
      rc = static_cast<long>(SACheckConsistencyOfProcDef(s.ip, U(s.port), s.key, s.user, s.server, szListFile, file));
    if (rc == 0) rc = HandPath(file, kDumpPathBuffer, pszFilePath, QZ_INSUFFICIENT_MEMORY);
  });
  return Failed(rc, "CheckConsistencyOfProcDef(%s, %s)", Hidden(szSessionInfoXML), Nil(szListFile));
}

// The log line keeps the caller's order, force flag first, whereas the command gets the archive
// flag first. Both are plain numbers, so exchanging them would compile and give a different
// deletion.
long CQZSessionTCP::DeleteProcess(const char* szSessionInfoXML, long lProcessID, int ForceRemove, int bIsArchive) {
  long rc = 0;
  Operation(&rc, {{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO}}, [&] {
    Session s;
    rc = static_cast<long>(ReadSessionFields(szSessionInfoXML, &s));
    // The command takes the archive flag before the force flag.
    if (rc == 0)
      rc = static_cast<long>(SADeleteProcInstance(s.ip, U(s.port), s.key, s.user, s.server, U(lProcessID),
                                                  static_cast<unsigned long>(bIsArchive),
                                                  static_cast<unsigned long>(ForceRemove)));
  });
  return Failed(rc, "DeleteProcess(%s, %d, %d, %d)", Hidden(szSessionInfoXML), static_cast<int>(lProcessID),
                ForceRemove, bIsArchive);
}

// Two server names go to the command, first the session's and then the folder's. They have the
// same type, so their order has to be kept by hand.
long CQZSessionTCP::DeleteProcessDefinition(const char* szSessionInfoXML, const char* szFolderServerID,
                                            long lFolderID, long lProcessDefinitionID) {
  long rc = 0;
  Operation(&rc, {{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO}}, [&] {
    Session s;
    rc = static_cast<long>(ReadSessionFields(szSessionInfoXML, &s));
    if (rc == 0)
      rc = static_cast<long>(SADeleteProcDef(s.ip, U(s.port), s.key, s.user, s.server, szFolderServerID, U(lFolderID),
                                             U(lProcessDefinitionID)));
  });
  return Failed(rc, "DeleteProcessDefinition(%s, %s, %d, %d)", Hidden(szSessionInfoXML), Nil(szFolderServerID),
                static_cast<int>(lFolderID), static_cast<int>(lProcessDefinitionID));
}

namespace {

// The three application-definition commands that carry the record set as a
// temporary file: add (fModify false) and modify.
long AppDefinitionWithFiles(bool fModify, const char* szSessionInfoXML, long lAppID, const char* szXMLRecordSet,
                            const char* szApplicationFilePath, const char* szMetaFilePath, long* plNewID) {
  long rc = 0;
  Operation(&rc, {{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO}}, [&] {
    Session s;
    TempFiles temps;
    std::string file;
    unsigned long newID = 0;
    rc = static_cast<long>(ReadSessionFields(szSessionInfoXML, &s));
    // A null record set is sent as an empty file and not refused here.
    if (rc == 0) rc = static_cast<long>(temps.Save(szXMLRecordSet != nullptr ? szXMLRecordSet : "", &file));
    if (rc == 0) {
      const char* meta = OrNull(szMetaFilePath);
      rc = static_cast<long>(
          fModify ? SAModifyApp(s.ip, U(s.port), s.key, s.user, s.server, U(lAppID), file.c_str(),
                                szApplicationFilePath, meta, &newID)
                  : SAAddApp(s.ip, U(s.port), s.key, s.user, file.c_str(), szApplicationFilePath, meta, &newID));
    }
    // The new ID is optional for the caller and written only on success; after an error the
    // variable keeps its earlier value.
    if (rc == 0 && plNewID != nullptr) *plNewID = static_cast<long>(newID);
  });
  if (rc != 0) {
    if (fModify)
      error("%s(%d): ModifyAppDefinition(%s, %d, %s, %s) = %d\n", QZSourceName(__FILE__), __LINE__,
            Hidden(szSessionInfoXML), static_cast<int>(lAppID), Nil(szApplicationFilePath), Nil(szMetaFilePath),
            static_cast<int>(rc));
    else
      error("%s(%d): AddAppDefinition(%s, %s, %s) = %d\n", QZSourceName(__FILE__), __LINE__, Hidden(szSessionInfoXML),
            Nil(szApplicationFilePath), Nil(szMetaFilePath), static_cast<int>(rc));
  }
  return rc;
}

}  // namespace

// Passes 0 for the application ID, which the add path does not look at.
long CQZSessionTCP::AddAppDefinition(const char* szSessionInfoXML, const char* szXMLRecordSet,
                                     const char* szApplicationFilePath, const char* szMetaFilePath, long* plNewID) {
  return AppDefinitionWithFiles(false, szSessionInfoXML, 0, szXMLRecordSet, szApplicationFilePath, szMetaFilePath,
                                plNewID);
}

long CQZSessionTCP::ModifyAppDefinition(const char* szSessionInfoXML, long lAppID, const char* szXMLRecordSet,
                                        const char* szApplicationFilePath, const char* szMetaFilePath,
                                        long* plNewID) {
  return AppDefinitionWithFiles(true, szSessionInfoXML, lAppID, szXMLRecordSet, szApplicationFilePath,
                                szMetaFilePath, plNewID);
}

// The flag chooses between two commands, SARemoveApp for a permanent removal and SADeleteApp
// otherwise. Both receive the same file with the rows that name the applications.
long CQZSessionTCP::DeleteAppDefinition(const char* szSessionInfoXML, bool fPermanentlyRemove,
                                        const char* szXMLRecordSet) {
  long rc = 0;
  Operation(&rc, {{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO}}, [&] {
    Session s;
    TempFiles temps;
    std::string file;
    rc = SessionAndRecordSet(szSessionInfoXML, szXMLRecordSet, &temps, &s, &file);
    if (rc == 0)
      rc = static_cast<long>(fPermanentlyRemove ? SARemoveApp(s.ip, U(s.port), s.key, s.user, file.c_str())
                                                : SADeleteApp(s.ip, U(s.port), s.key, s.user, file.c_str()));
  });
  return Failed(rc, "DeleteAppDefinition(%s, %d)", Hidden(szSessionInfoXML), fPermanentlyRemove ? 1 : 0);
}

// Joins four parallel lists into one record per position. Each item must end with ';', the last
// one too: "S1;S2;", "10;20;", "F1;F2;" and "7;8;" with a count of 2 give {S1, 10, F1, 7} and {S2,
// 20, F2, 8}. If the second list were "10;20", only one full entry would be found and the call
// refused. The output is meant for use only when 0 is returned.
std::uint32_t SAParseAppDefinitionLists(const char* szSvrIDs, const char* szAppDefIDs, const char* szFolderServerIDs,
                                        const char* szFolderIDs, long lAppDefIDCount, std::vector<VY_PRJOBJ>* out) {
  out->clear();
  // A count of zero or less is answered with the out-of-memory code and an empty list, before any
  // text is looked at.
  if (lAppDefIDCount <= 0) return E_INSUFFICIENTMEMORY;
  // Missing lists become empty texts, which hold no ';' and therefore end the loop in its first
  // round with nothing found.
  const char* lists[4] = {szSvrIDs != nullptr ? szSvrIDs : "", szAppDefIDs != nullptr ? szAppDefIDs : "",
                          szFolderServerIDs != nullptr ? szFolderServerIDs : "",
                          szFolderIDs != nullptr ? szFolderIDs : ""};
  long found = 0;
  bool more = false;
  for (;;) {
    const char* ends[4];
    bool complete = true;
    // Finds the end of the current item in all four lists before anything is copied, so a round
    // either yields a whole record or none. The shortest list thus decides how many entries there
    // are.
    for (int i = 0; i < 4; ++i) {
      ends[i] = std::strchr(lists[i], ';');
      if (ends[i] == nullptr) complete = false;
    }
    if (!complete) break;
    // All four lists still hold an entry although the count is reached. Noting it in more turns
    // the call into an error, where simply stopping would silently drop the surplus.
    if (found == lAppDefIDCount) {
      more = true;
      break;
    }
    std::string items[4];
    for (int i = 0; i < 4; ++i) {
      items[i].assign(lists[i], static_cast<std::size_t>(ends[i] - lists[i]));
      // Every item fits a 10-character field; a longer one is refused, never cut.
      if (items[i].size() > 10) {
        SA_ERR("entry %ld of list %d is longer than 10 characters\n", found + 1, i + 1);
        return E_INVALIDARGUMENT;
      }
      // Moves past the separator. An item may be empty: it then gives an empty server name or the
      // number 0.
      lists[i] = ends[i] + 1;
    }
    // The braces zero the whole record. That matters because memcpy copies only the item's own
    // characters and adds no ending null.
    VY_PRJOBJ rec{};
    std::memcpy(rec.szSvrID, items[0].data(), items[0].size());
    // strtoul gives 0 for text that does not start with a number, so a mistyped ID is passed on as
    // 0 and not refused.
    rec.ulItemID = static_cast<decltype(rec.ulItemID)>(std::strtoul(items[1].c_str(), nullptr, 10));
    std::memcpy(rec.szFldrSvrID, items[2].data(), items[2].size());
    rec.ulFldrID = static_cast<decltype(rec.ulFldrID)>(std::strtoul(items[3].c_str(), nullptr, 10));
    out->push_back(rec);
    ++found;
  }
  // The count must match exactly in both directions, since a wrong one suggests lists that do not
  // belong together. Records already built are dropped, so that a partial move cannot be sent.
  if (found != lAppDefIDCount || more) {
    SA_ERR("the lists name %ld entries%s for a count of %ld\n", found, more ? " and more" : "", lAppDefIDCount);
    out->clear();
    return E_INVALIDARGUMENT;
  }
  return 0;
}

// Moves or copies application definitions into one folder. The session is read first, then the
// lists, then the mode, and the first failure decides the code. Nothing is sent unless the lists
// agree with the count.
long CQZSessionTCP::MoveAppDefinitions(const char* szSessionInfoXML, const char* szMode, const char* szFldrSvrID,
                                       long lFldrID, const char* szSvrIDs, const char* szAppDefIDs,
                                       const char* szFolderServerIDs, const char* szFolderIDs, long lAppDefIDCount) {
  long rc = 0;
  Operation(&rc, {{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO}}, [&] {
    Session s;
    std::vector<VY_PRJOBJ> items;
    unsigned long mode = 0;
    rc = static_cast<long>(ReadSessionFields(szSessionInfoXML, &s));
    if (rc == 0)
      rc = static_cast<long>(
          SAParseAppDefinitionLists(szSvrIDs, szAppDefIDs, szFolderServerIDs, szFolderIDs, lAppDefIDCount, &items));
    if (rc == 0) {
      // The two mode words are compared without regard to case. A null or any other word is
      // refused, because a wrong guess would move definitions that were meant to be copied.
      if (szMode != nullptr && strcasecmp(szMode, "MOVE") == 0) {
        mode = 'M';
      } else if (szMode != nullptr && strcasecmp(szMode, "COPY") == 0) {
        mode = 'C';
      } else {
        SA_ERR("szMode != %s and %s\n", "MOVE", "COPY");
        rc = E_INVALIDARGUMENT;
      }
    }
    if (rc == 0) {
      // Starts as null and is filled by the command with a list it allocates. The caller does not
      // get that list, so it is released right after the send, even when the command failed.
      VY_PRJOBJ* moved = nullptr;
      unsigned long movedCount = 0;
      rc = static_cast<long>(SAMoveApp(s.ip, U(s.port), s.key, s.user, mode, szFldrSvrID, U(lFldrID), items.data(),
                                       static_cast<unsigned long>(items.size()), &moved, &movedCount));
      VyFree(moved);
    }
  });
  return Failed(rc, "MoveAppDefinitions(%s, %s, %s, %d, %s, %s, %s, %s, %d)", Hidden(szSessionInfoXML), Nil(szMode),
                Nil(szFldrSvrID), static_cast<int>(lFldrID), Nil(szSvrIDs), Nil(szAppDefIDs), Nil(szFolderServerIDs),
                Nil(szFolderIDs), static_cast<int>(lAppDefIDCount));
}
