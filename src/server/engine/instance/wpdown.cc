// Downloads of definition versions and process instances: the stored
// document is parsed, the rows that may have changed since it was stored
// are written back into it from the database, and it is printed into a new
// temporary file beside a byte copy of the flow diagram; under file-level
// PKI both are enciphered again for the caller unless plain files are
// asked for.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/eng_settings.h"
#include "server/engine/core/eng_util.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/rlvnt_rows.h"
#include "server/engine/data/xml_codec.h"
#include "server/engine/instance/call_frame.h"
#include "server/engine/instance/def_rows.h"
#include "server/engine/instance/wmulti_down.h"
#include "server/login/qzsipki.h"
#include "server/query/def_files.h"
#include "server/query/folder_auth.h"
#include "server/support/file_store.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_info.h"
#include "server/support/settings.h"

namespace qzeng::instance {
namespace {

// Both settings have to be on: PKI for the server and its use at file level. Otherwise files are
// handed out without enciphering.
bool FileLevelPKI() { return CheckServerUsePKI() != 0 && UseFileLevelPKIFeatures() != 0; }

// Null and empty paths count as absent. The error_code form does not throw, so a path that cannot
// be examined counts as absent as well.
bool Exists(const char* path) {
  std::error_code ec;
  return path != nullptr && path[0] != '\0' && std::filesystem::exists(path, ec);
}

// How one table's rows go into the document.
enum class Write { kProc, kInPlace, kRebuilt };

// One entry of the tables that drive WriteRows. The query is held by pointer and the key is built
// from keyCopies, so adding a table to a download means adding an entry rather than code.
struct Rows {
  const char* table;
  const QZQueryID* query;
  UWORD code;
  Write how;
  int keyCopies;  // 1: (server id, id); 3: the pair three times
};

// Reads the rows of each entry and writes them into the parsed document.
std::uint32_t WriteRows(CQZEng* eng, CEXMLFc* codec, ULONG ulID, const Rows* rows, std::size_t count) {
  // Entries are handled in array order and the first failure stops the run. Each one gets a fresh
  // record set, so no rows carry over from one table to the next.
  for (std::size_t i = 0; i < count; ++i) {
    const Rows& r = rows[i];
    std::vector<std::string> params;
    // Builds the key values for the query. With three copies and id 57 the list is server, 57,
    // server, 57, server, 57; with one copy it is server, 57.
    for (int k = 0; k < r.keyCopies; ++k) {
      params.emplace_back(eng->GetSvrID());
      params.push_back(Decimal(ulID));
    }
    CEData data(eng, r.table);
    std::uint32_t rc = ReadRows(eng, &data, *r.query, params);
    if (rc == 0) {
      switch (r.how) {
        case Write::kProc:
          // The main row must exist, since a document without its definition or instance makes no
          // sense. For the two other ways an empty result is still passed to the codec and is no
          // error here.
          if (RowCount(&data) == 0 || !MoveTo(&data, 0)) {
            rc = QZ_ERROR_INVALID_MSGID;
          } else {
            rc = codec->ModifyProcDataOfXMLFile(r.code, &data);
          }
          break;
        case Write::kInPlace:
          rc = codec->ModifyDataOfXMLFile(eng, r.code, ulID, &data);
          break;
        case Write::kRebuilt:
          rc = codec->ModifyDataOfXMLFileEx(eng, r.code, &data);
          break;
      }
    }
    // Read errors and codec errors meet here, so one log line with table, id and section code
    // covers both.
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, eng->GetLogProcID(), "%s rows of %lu (%u): %d\n", r.table, ulID,
             static_cast<unsigned>(r.code), static_cast<int>(rc));
      return rc;
    }
  }
  return 0;
}

// Under file-level PKI and an option other than 1: the file enciphered
// again for the caller into a new file whose path replaces szFile; the
// plain file goes after the transaction.
std::uint32_t Reencipher(CQZEng* eng, ULONG ulOption, char* szFile) {
  // Returns success with szFile untouched when there is nothing to encipher, so callers can call
  // it without testing the settings themselves.
  if (!FileLevelPKI() || ulOption == 1) return 0;
  CQZSIPKI pki;
  char out[QZ_PATH_BUFFER_SIZE] = "";
  const std::uint32_t rc = pki.DecryptionAndEncryption(eng, eng->GetUsrID(), szFile, out);
  // On failure szFile still names the plain file, which lets the caller's clean-up find and remove
  // it.
  if (rc != 0) return rc;
  (void)eng->InsertDeleteFileName(QZ_DELTYPE_ALWAYS, szFile);
  // Overwrites the caller's path, so szFile must be a buffer of at least QZ_PATH_BUFFER_SIZE
  // characters, not a pointer to a shorter or constant string.
  std::snprintf(szFile, QZ_PATH_BUFFER_SIZE, "%s", out);
  return 0;
}

// The flow diagram: a byte copy of the stored file into a new temporary
// file for the caller, deciphered or enciphered again under file-level PKI.
std::uint32_t FlowDiagramAnswer(CQZEng* eng, const char* szStored, ULONG ulOption, char* szFlowDgrmFile) {
  char copy[QZ_PATH_BUFFER_SIZE] = "";
  // The copy is not marked for automatic deletion, because without file-level PKI it becomes the
  // caller's file. A failed copy must therefore be unlinked right here: its name has not reached
  // szFlowDgrmFile yet, and DropAnswers would not find it.
  std::uint32_t rc = eng->GetTempFileName(copy, QZ_DELTYPE_NEVER);
  if (rc == 0) rc = uCopyFile(szStored, copy);
  if (rc != 0) {
    if (copy[0] != '\0') unlink(copy);
    return rc;
  }
  // Without file-level PKI the copy itself is the answer. Past this point it is only an
  // intermediate file, which is why it is then registered for deletion.
  if (!FileLevelPKI()) {
    std::snprintf(szFlowDgrmFile, QZ_PATH_BUFFER_SIZE, "%s", copy);
    return 0;
  }
  (void)eng->InsertDeleteFileName(QZ_DELTYPE_ALWAYS, copy);
  // Option 1 asks for a plain file: the body is extracted from the copy and copied once more into
  // a temporary file that stays for the caller.
  if (ulOption == 1) {
    char body[QZ_PATH_BUFFER_SIZE] = "";
    char type = 'N';
    if ((rc = eng->wPKIGetBodyUncomp(copy, body, &type)) != 0) return rc;
    if ((rc = eng->GetTempFileName(szFlowDgrmFile, QZ_DELTYPE_NEVER)) != 0) return rc;
    return uCopyFile(body, szFlowDgrmFile);
  }
  CQZSIPKI pki;
  return pki.DecryptionAndEncryption(eng, eng->GetUsrID(), copy, szFlowDgrmFile);
}

// Removes the answer files of a failed download.
void DropAnswers(char* szXMLFile, char* szFlowDgrmFile) {
  // Takes null and empty paths without complaint. The path is emptied after the removal, so a
  // caller that ignores the error code does not go on with the name of a deleted file, and a
  // second call does nothing.
  for (char* f : {szXMLFile, szFlowDgrmFile}) {
    if (f != nullptr && f[0] != '\0') {
      unlink(f);
      f[0] = '\0';
    }
  }
}

// The stored (gzip) document of a definition or instance unpacked into a
// new temporary file for the caller (szXMLFile) and parsed from its plain
// body.
std::uint32_t ParseStoredDocument(CQZEng* eng, const char* szStored, char* szXMLFile, CEXMLFc* codec) {
  // The path is written to szXMLFile before anything else can fail, so the outer function can
  // remove the file whichever later step goes wrong.
  std::uint32_t rc = eng->GetTempFileName(szXMLFile, QZ_DELTYPE_NEVER);
  if (rc != 0) return rc;
  if ((rc = file_uncompress(szStored, szXMLFile)) != 0) {
    xERREX(__FILE__, __LINE__, eng->GetLogProcID(), "file_uncompress(%s, %s) = %d\n", szStored, szXMLFile,
           static_cast<int>(rc));
    return rc;
  }
  char body[QZ_PATH_BUFFER_SIZE] = "";
  // The unpacked file may still be wrapped by PKI, so parsing reads the body file and not
  // szXMLFile. The unpacked file stays as it is until PrintXMLToFile writes the finished document
  // over it.
  if ((rc = eng->wPKIGetBody(szXMLFile, body, nullptr)) != 0) return rc;
  return codec->XMLParse(body, 1);
}

// The record of the server the request names (its identity's server id);
// 1296 when the server information holds none.
std::uint32_t ServerOfRequest(CQZEng* eng, SERVERINFO* info) {
  // Cleared first, so that an empty server id after a successful lookup means that no record was
  // found. Without this, leftover memory could pass for a server.
  std::memset(info, 0, sizeof *info);
  std::uint32_t rc = GetServerInfoByID(eng->GetSvrID(), info);
  if (rc == 0 && info->szServerID[0] == '\0') {
    xERREX(__FILE__, __LINE__, eng->GetLogProcID(), "no server record for [%s]: %d\n", eng->GetSvrID(),
           QZ_INVALID_SERVER_INFO);
    rc = QZ_INVALID_SERVER_INFO;
  }
  return rc;
}

// The record type alone tells where the work is done: the master type stands for this server, and
// other types lead to a relay.
bool IsThisServer(const SERVERINFO& info) { return info.Type == QZ_SERVER_TYPE_MASTER; }

}  // namespace
}  // namespace qzeng::instance

std::uint32_t CQZEng::DownloadProcDef(ULONG ulOrgProcDefID, char bEnvironmentType, ULONG ulProcDefID, ULONG ulOption,
                                      char* szXMLFile, char* szFlowDgrmFile) {
  using namespace qzeng::instance;
  if (szXMLFile == nullptr || szFlowDgrmFile == nullptr) return QZ_ERROR_INVALID_PARAM;
  // Both answers are emptied before any step runs. DropAnswers unlinks whatever the buffers name,
  // so leftover text from the caller could otherwise delete an unrelated file.
  szXMLFile[0] = szFlowDgrmFile[0] = '\0';
  CCallFrame frame(this, "DownloadProcDef", 1, 1, 0);
  SERVERINFO server;
  frame.Call("GetServerInfoByID", [&] { return ServerOfRequest(this, &server); });
  // The code is tested first because server is filled only by a successful lookup; after a failure
  // its type must not be read.
  if (frame.Code() == 0 && !IsThisServer(server)) {
    // Another server's definition: downloaded there. This server's
    // database holds none of its rows, so the owner resolves the version
    // (the latest of the environment when none is named) and checks the
    // view right on its own rows, for the login with which this server
    // relays; the environment and the version asked for travel for that.
    const char env = bEnvironmentType != '\0' ? bEnvironmentType : ID_ENVIRONMENT_OPERATIONAL;
    frame.Call("wMultiSendDownloadProcDefByWT", [&] {
      return wMultiSendDownloadProcDefByWT(&server, ulOrgProcDefID, ulOption, szXMLFile, szFlowDgrmFile, env,
                                           ulProcDefID);
    });
    // The end of the frame decides: if it reports an error, files that were already fetched are
    // removed as well. The local path below does the same.
    const std::uint32_t rc = frame.End();
    if (rc != 0) DropAnswers(szXMLFile, szFlowDgrmFile);
    return rc;
  }
  ULONG version = ulProcDefID;
  // Id 0 asks for the latest version of the environment. An id given by the caller is used
  // directly, without a lookup in the family.
  if (version == 0) {
    frame.Call("GetLatestVersionIDByOriginID", [&] {
      const std::string org = Decimal(ulOrgProcDefID);
      return GetLatestVersionIDByOriginID(this, GetSvrID(), org.c_str(), bEnvironmentType, 'D', &version);
    });
  }
  // The view right is checked on the resolved version, so this step has to come after the lookup
  // and before any file is produced.
  frame.Call("wCheckUserAuthDef", [&] { return wCheckUserAuthDef(version, nullptr, 0, AUTHID_ITEM_VIEW); });
  frame.Call("wDownloadProcDef",
             [&] { return wDownloadProcDef(version, ulOption, 1, szXMLFile, 1, szFlowDgrmFile); });
  const std::uint32_t rc = frame.End();
  if (rc != 0) DropAnswers(szXMLFile, szFlowDgrmFile);
  return rc;
}

// Each answer is made only when its flag is 1, so a caller can ask for the document or the diagram
// alone. Failed steps return at once and leave files behind; removing them is up to the caller, as
// DownloadProcDef does.
std::uint32_t CQZEng::wDownloadProcDef(ULONG ulProcDefID, ULONG ulOption, ULONG ulXMLFileFlag, char* szXMLFile,
                                       ULONG ulFlowDgrmFileFlag, char* szFlowDgrmFile) {
  using namespace qzeng::instance;
  QZENG_TRACE(GetLogProcID(), "wDownloadProcDef() START\n");
  std::uint32_t rc = 0;
  if (ulXMLFileFlag == 1) {
    char stored[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(eProcDef_DefXMLFile, GetSvrID(), ulProcDefID, ulProcDefID, stored);
    CEXMLFc codec;
    if ((rc = ParseStoredDocument(this, stored, szXMLFile, &codec)) != 0) return rc;
    const Rows first[] = {
        {"ProcDef", &qzq::QUERY_ENG_DOWN_PROCDEF, 300, Write::kProc, 1},
        {"ActDef", &qzq::QUERY_ENG_DOWN_ACTDEF, 305, Write::kInPlace, 1},
        {"ProcAppDef", &qzq::QUERY_ENG_DOWN_PROCAPPDEF, 315, Write::kInPlace, 1},
        {"ActAppDef", &qzq::QUERY_ENG_DOWN_ACTAPPDEF, 320, Write::kInPlace, 1},
        {"PrtcpDef", &qzq::QUERY_GET_PRTCPDEF_FILES, 340, Write::kInPlace, 1},
    };
    if ((rc = WriteRows(this, &codec, ulProcDefID, first, std::size(first))) != 0) return rc;
    // The holder of the definition's check-out gets the array items it lacks.
    CEData def(this, "ProcDef");
    rc = ReadRows(this, &def, qzq::QUERY_ENG_GET_PROCDEF, {GetSvrID(), Decimal(ulProcDefID)});
    if (rc != 0) return rc;
    // This must stand between the two groups of tables. The sync stores the missing items in the
    // database, and the second group begins by reading RlvntDataDef, so the holder's document
    // already contains them. For other users nothing is written to the database.
    if (RowCount(&def) > 0 && MoveTo(&def, 0) && TextOf(&def, "CheckOutUsr") == GetUsrID()) {
      CEData vars(this, "RlvntDataDef");
      if ((rc = wSyncGDRlvntDataArrayItemForProcDef(Decimal(ulProcDefID).c_str(), &vars)) != 0) return rc;
    }
    const Rows rest[] = {
        {"RlvntDataDef", &qzq::QUERY_ENG_DOWN_RLVNTDATADEF, 350, Write::kRebuilt, 3},
        {"ParamDef", &qzq::QUERY_ENG_DOWN_PARAMDEF, 345, Write::kInPlace, 1},
        {"RespGrpDef", &qzq::QUERY_ENG_DOWN_RESPGRPDEF, 480, Write::kRebuilt, 1},
        {"RespDef", &qzq::QUERY_ENG_DOWN_RESPDEF, 485, Write::kRebuilt, 1},
        {"MDataDef", &qzq::QUERY_GET_MDATADEF_FILES, 355, Write::kRebuilt, 1},
    };
    if ((rc = WriteRows(this, &codec, ulProcDefID, rest, std::size(rest))) != 0) return rc;
    // The CPDef section is refreshed only when the critical path option is on; otherwise the
    // document keeps what was stored in it.
    if (GetUseCritcalPathOption()) {
      const Rows cp[] = {{"CPDef", &qzq::QUERY_ENG_DOWN_CPDEF, 360, Write::kInPlace, 1}};
      if ((rc = WriteRows(this, &codec, ulProcDefID, cp, 1)) != 0) return rc;
    }
    // Printing replaces the unpacked original in szXMLFile with the refreshed document.
    // Enciphering has to come after it, since it works on the finished file and then changes the
    // path.
    if ((rc = codec.PrintXMLToFile(szXMLFile)) != 0) return rc;
    if ((rc = Reencipher(this, ulOption, szXMLFile)) != 0) return rc;
  }
  if (ulFlowDgrmFileFlag == 1) {
    char stored[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(eProcDef_FlowDgrmFile, GetSvrID(), ulProcDefID, ulProcDefID, stored);
    if ((rc = FlowDiagramAnswer(this, stored, ulOption, szFlowDgrmFile)) != 0) return rc;
  }
  QZENG_TRACE(GetLogProcID(), "wDownloadProcDef() = 0 END\n");
  return 0;
}

namespace qzeng::instance {
namespace {

// The highest number in the column over all rows (0 without rows).
ULONG HighestOf(CEData* data, const char* column) {
  // For rows numbered 3, 7 and 5 the result is 7, whatever their order. Rows that cannot be
  // reached are skipped.
  ULONG high = 0;
  for (unsigned long i = 0; i < RowCount(data); ++i) {
    if (MoveTo(data, i)) high = std::max(high, NumberOf(data, column));
  }
  return high;
}

// The missing global and definition-wide items (their reads with the
// reserved-word check), the rows they are added to, then the appends and
// the write. The shared body of the definition and the instance forms.
template <class AppendG, class AppendD>
std::uint32_t SyncArrayItems(CQZEng* eng, const std::string& id, const QZQueryID& globals, const QZQueryID& wides,
                             const QZQueryID& own, const std::vector<std::string>& ownParams, CEData* target,
                             const char* seqColumn, AppendG appendG, AppendD appendD) {
  CEData g(eng, "GRlvntData");
  CEData d(eng, "DRlvntDataVal");
  // The reserved-word check has to be switched on before the reads below, and only for the two
  // sets of missing items, not for the target.
  g.SetCheckReservedWord();
  d.SetCheckReservedWord();
  std::uint32_t rc = ReadRows(eng, &g, globals, {eng->GetSvrID(), id, id});
  if (rc == 0) rc = ReadRows(eng, &d, wides, {eng->GetSvrID(), id, id});
  if (rc == 0) rc = ReadRows(eng, target, own, ownParams);
  if (rc != 0) return rc;
  // Nothing is written when no item is missing or when the target has no rows. Both cases are
  // successes, and the target keeps the rows just read.
  if ((RowCount(&g) == 0 && RowCount(&d) == 0) || RowCount(target) == 0) return 0;
  // Both appends share this counter through its address. With 7 as the highest number in use, the
  // first append starts from 7 and the second goes on from wherever the first left it, so the two
  // sets do not number their rows independently.
  ULONG high = HighestOf(target, seqColumn);
  if (RowCount(&g) > 0 && (rc = appendG(&high, &g)) != 0) return rc;
  if (RowCount(&d) > 0 && (rc = appendD(&high, &d)) != 0) return rc;
  // The global and the definition-wide items are written in one go. If an append fails, this line
  // is not reached and the target is not written.
  return target->DBSync(1);
}

}  // namespace
}  // namespace qzeng::instance

std::uint32_t CQZEng::wSyncGDRlvntDataArrayItemForProcDef(const char* szProcDefID, CEData* lpcEDataRlvntDataDef) {
  using namespace qzeng::instance;
  if (szProcDefID == nullptr || lpcEDataRlvntDataDef == nullptr) return QZ_ERROR_INVALID_PARAM;
  const std::string id = szProcDefID;
  // The own rows are read with the same query and the same threefold key that the download uses
  // for RlvntDataDef, so the highest sequence number is taken from the rows that the document will
  // show.
  const std::uint32_t rc = SyncArrayItems(
      this, id, qzq::QUERY_ENG_DEF_MISSING_GITEMS, qzq::QUERY_ENG_DEF_MISSING_DITEMS, qzq::QUERY_ENG_DOWN_RLVNTDATADEF,
      {GetSvrID(), id, GetSvrID(), id, GetSvrID(), id}, lpcEDataRlvntDataDef, "RlvntDataDefSeq",
      [&](ULONG* high, CEData* g) { return wAppendGRlvntDataToRlvntDataDef(id.c_str(), high, g, lpcEDataRlvntDataDef); },
      [&](ULONG* high, CEData* d) {
        return wAppendDRlvntDataValToRlvntDataDef(id.c_str(), high, d, lpcEDataRlvntDataDef);
      });
  if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "wSyncGDRlvntDataArrayItemForProcDef() = %d\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZEng::wSyncGDRlvntDataArrayItemForProcInst(ULONG ulProcID, CEData* lpcEDataRlvntData) {
  using namespace qzeng::instance;
  if (lpcEDataRlvntData == nullptr) return QZ_ERROR_INVALID_PARAM;
  const std::string id = Decimal(ulProcID);
  // The instance form differs in its queries, in a key with a single pair of server id and
  // instance id, and in the column RlvntDataSeq; the steps are those of the definition form.
  const std::uint32_t rc = SyncArrayItems(
      this, id, qzq::QUERY_ENG_PROC_MISSING_GITEMS, qzq::QUERY_ENG_PROC_MISSING_DITEMS, qzq::QUERY_ENG_GET_RLVNTDATA,
      {GetSvrID(), id}, lpcEDataRlvntData, "RlvntDataSeq",
      [&](ULONG* high, CEData* g) { return wAppendGRlvntDataToRlvntData(id.c_str(), high, g, lpcEDataRlvntData); },
      [&](ULONG* high, CEData* d) { return wAppendDRlvntDataValToRlvntData(id.c_str(), high, d, lpcEDataRlvntData); });
  if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "wSyncGDRlvntDataArrayItemForProcInst() = %d\n", static_cast<int>(rc));
  return rc;
}

// One complete download of an instance: it starts the engine, checks the right, makes the files
// and ends the engine again. bRelayed tells that the request came from another server, which
// changes the start and skips the server lookup.
std::uint32_t qzeng::instance::DownloadProcUnit(CQZEng* eng, ULONG ulProcID, ULONG ulIsArchive, ULONG ulOption,
                                               char* szXMLFile, char* szFlowDgrmFile, bool bRelayed) {
  if (szXMLFile == nullptr || szFlowDgrmFile == nullptr) return QZ_ERROR_INVALID_PARAM;
  szXMLFile[0] = szFlowDgrmFile[0] = '\0';
  char pipe[QZ_PATH_BUFFER_SIZE] = "";
  if (ulIsArchive == 1) (void)GetArchivePipeName(pipe);
  // A separate archive database is used only when an archive pipe name is configured. An archive
  // request without one runs on the normal connection but still takes the archive's file names
  // further down.
  const bool archiveDB = ulIsArchive == 1 && pipe[0] != '\0';
  std::uint32_t rc = 0;
  CDConnection rights;
  bool rightsOpen = false;
  if (archiveDB) {
    // Rights are read on the operational database, the rows on the archive.
    rc = rights.OpenSession(nullptr);
    // Remembers whether the second connection was really opened, so that it is closed below
    // exactly in that case, even if starting on the archive fails.
    rightsOpen = rc == 0;
    if (rc == 0) rc = eng->Start(0, pipe);
  } else {
    rc = eng->Start(ulIsArchive == 1 || bRelayed ? 0 : 1, 1, 0);
  }
  SERVERINFO server;
  // The record is preset to this server and overwritten only by the lookup. A relayed request
  // skips the lookup, so it is answered here and not sent on again; two servers cannot pass it
  // back and forth.
  std::memset(&server, 0, sizeof server);
  server.Type = QZ_SERVER_TYPE_MASTER;
  if (rc == 0 && !bRelayed) rc = ServerOfRequest(eng, &server);
  if (rc == 0 && !IsThisServer(server)) {
    rc = eng->wMultiSendDownloadProcByWT(&server, ulProcID, ulIsArchive, ulOption, szXMLFile, szFlowDgrmFile);
  } else if (rc == 0) {
    // The right is checked on the connection chosen above and before wDownloadProc, so without the
    // view right no file is created.
    rc = eng->wCheckUserAuthInst(archiveDB ? &rights : eng, ulProcID, nullptr, 0, AUTHID_ITEM_VIEW, nullptr);
    if (rc == 0) rc = eng->wDownloadProc(ulProcID, ulIsArchive, ulOption, 1, szXMLFile, 1, szFlowDgrmFile);
  }
  if (rightsOpen) (void)rights.CloseSession();
  // End receives the result so far and its own result replaces it. The files are dropped only
  // after that, so an error while ending also leaves the caller without answers.
  rc = eng->End(rc, 1, 1, -1);
  if (rc != 0) DropAnswers(szXMLFile, szFlowDgrmFile);
  return rc;
}

std::uint32_t CQZEng::DownloadProc(ULONG ulProcID, ULONG ulIsArchive, ULONG ulOption, char* szXMLFile,
                                   char* szFlowDgrmFile) {
  return qzeng::instance::DownloadProcUnit(this, ulProcID, ulIsArchive, ulOption, szXMLFile, szFlowDgrmFile, false);
}

std::uint32_t CQZEng::wDownloadProc(ULONG ulProcID, ULONG ulIsArchive, ULONG ulOption, ULONG ulXMLFileFlag,
                                    char* szXMLFile, ULONG ulFlowDgrmFileFlag, char* szFlowDgrmFile) {
  using namespace qzeng::instance;
  QZENG_TRACE(GetLogProcID(), "wDownloadProc() START\n");
  CEData proc(this, "Procs");
  // Read first because the row decides where the files are: RevisionID selects the instance's own
  // files, and PreProcDefID names the definition version to fall back on. Without a row there is
  // nothing to download.
  std::uint32_t rc = ReadRows(this, &proc, qzq::QUERY_ENG_DOWN_PROCS, {GetSvrID(), Decimal(ulProcID)});
  if (rc != 0) return rc;
  if (RowCount(&proc) == 0 || !MoveTo(&proc, 0)) return QZ_ERROR_INVALID_MSGID;
  const ULONG revision = NumberOf(&proc, "RevisionID");
  const ULONG preDef = NumberOf(&proc, "PreProcDefID");
  const bool archived = ulIsArchive == 1;
  // Hides the choice between the archive's and the live file store. The kind must still match that
  // choice, which is why each call below picks it by the same flag.
  auto name = [&](int kind, ULONG a, ULONG b, char* out) {
    if (archived) {
      GetArchiveFileNameByType(kind, GetSvrID(), a, b, out);
    } else {
      GetFileNameByType(kind, GetSvrID(), a, b, out);
    }
  };
  // The instance's own files (of its revision when it has one), else those
  // of the definition version it was made from.
  char doc[QZ_PATH_BUFFER_SIZE] = "", flow[QZ_PATH_BUFFER_SIZE] = "";
  // A revision number other than 0 means the instance has files of its own under that number; 0
  // means they are stored under the instance id.
  if (revision != 0) {
    name(archived ? eProc_DefXMLRevArchFile : eProc_DefXMLRevisionFile, revision, revision, doc);
    name(archived ? eProc_FlowDgrmRevArchFile : eProc_FlowDgrmRevisionFile, revision, revision, flow);
  } else {
    name(archived ? eProc_DefXMLArchFile : eProc_DefXMLFile, ulProcID, ulProcID, doc);
    name(archived ? eProc_FlowDgrmArchFile : eProc_FlowDgrmFile, ulProcID, ulProcID, flow);
  }
  // The two files are taken as a pair. If the instance has a document but no diagram, both come
  // from the definition version, so that a document is never combined with a diagram from another
  // source. Whether the fallback files exist is not tested here; a missing one shows up when it is
  // unpacked or copied.
  if (!Exists(doc) || !Exists(flow)) {
    name(archived ? eProcDef_DefXMLArchFile : eProcDef_DefXMLFile, preDef, preDef, doc);
    name(archived ? eProcDef_FlowDgrmArchFile : eProcDef_FlowDgrmFile, preDef, preDef, flow);
  }
  if (ulXMLFileFlag == 1) {
    CEXMLFc codec;
    if ((rc = ParseStoredDocument(this, doc, szXMLFile, &codec)) != 0) return rc;
    const Rows first[] = {
        {"Procs", &qzq::QUERY_ENG_DOWN_PROCS, 400, Write::kProc, 1},
        {"ProcApp", &qzq::QUERY_ENG_DOWN_PROCAPP, 415, Write::kInPlace, 1},
        {"Act", &qzq::QUERY_ENG_DOWN_ACT, 405, Write::kInPlace, 1},
        {"ActApp", &qzq::QUERY_ENG_DOWN_ACTAPP, 420, Write::kInPlace, 1},
        {"Prtcp", &qzq::QUERY_ENG_DOWN_PRTCP, 440, Write::kRebuilt, 1},
    };
    if ((rc = WriteRows(this, &codec, ulProcID, first, std::size(first))) != 0) return rc;
    // Only for live instances, because the sync writes rows to the database. As with definitions,
    // just the holder of the check-out triggers it, and it has to run before RlvntData is read for
    // the second group.
    if (!archived) {
      CEData* cached = nullptr;
      if ((rc = wGetProcRS(ulProcID, &cached)) != 0) return rc;
      if (TextOf(cached, "CheckOutUsr") == GetUsrID()) {
        CEData vars(this, "RlvntData");
        if ((rc = wSyncGDRlvntDataArrayItemForProcInst(ulProcID, &vars)) != 0) return rc;
      }
    }
    const Rows rest[] = {
        {"RlvntData", &qzq::QUERY_ENG_DOWN_RLVNTDATA, 450, Write::kRebuilt, 3},
        {"Param", &qzq::QUERY_ENG_DOWN_PARAM, 445, Write::kInPlace, 1},
        {"RespGrp", &qzq::QUERY_ENG_DOWN_RESPGRP, 490, Write::kRebuilt, 1},
        {"Resp", &qzq::QUERY_ENG_DOWN_RESP, 495, Write::kRebuilt, 1},
        {"MData", &qzq::QUERY_ENG_DOWN_MDATA, 605, Write::kRebuilt, 1},
        {"Event", &qzq::QUERY_ENG_DOWN_EVENT, 705, Write::kInPlace, 1},
        {"ActLoop", &qzq::QUERY_ENG_DOWN_ACTLOOP, 805, Write::kRebuilt, 1},
    };
    if ((rc = WriteRows(this, &codec, ulProcID, rest, std::size(rest))) != 0) return rc;
    if ((rc = codec.PrintXMLToFile(szXMLFile)) != 0) return rc;
    if ((rc = Reencipher(this, ulOption, szXMLFile)) != 0) return rc;
  }
  // The diagram is taken from the path chosen above, so it matches the document even when only the
  // diagram was asked for.
  if (ulFlowDgrmFileFlag == 1 && (rc = FlowDiagramAnswer(this, flow, ulOption, szFlowDgrmFile)) != 0) return rc;
  QZENG_TRACE(GetLogProcID(), "wDownloadProc() = 0 END\n");
  return 0;
}
