// Versions of a process definition family after its registration: a
// checked-out family modified into a new version that takes over the latest
// mark and the check-out, the latest mark given back to a chosen project
// version, the publication state of the operational version, and whether a
// version may be used to start instances.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/dbchannel_msg.h"
#include "server/dbo/edata.h"
#include "server/dbo/server_util.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/eng_settings.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/rlvnt_rows.h"
#include "server/engine/data/xml_codec.h"
#include "server/engine/instance/call_frame.h"
#include "server/engine/instance/def_rows.h"
#include "server/query/data_checks.h"
#include "server/query/def_files.h"
#include "server/query/folder_auth.h"
#include "server/support/file_store.h"
#include "server/support/qzquery_ids.h"

namespace qzeng::instance {
namespace {

// Joins the values into one text and runs the statement with it. The affected pointer may be null;
// only the step that marks the latest version passes a counter, because it has to know that
// exactly one row was hit.
std::uint32_t Exec(CQZEng* eng, const QZQueryID& q, const std::vector<std::string>& params, ULONG* affected) {
  const std::string text = JoinParams(params);
  return eng->wDBExecute(q, text.c_str(), affected, nullptr);
}

// The ProcDef row of a version into def (400200); 4000 when it has none.
std::uint32_t ReadVersionRow(CQZEng* eng, CEData* def, ULONG ulProcDefID) {
  std::uint32_t rc = ReadRows(eng, def, qzq::QUERY_ENG_GET_PROCDEF, {eng->GetSvrID(), Decimal(ulProcDefID)});
  if (rc != 0) return rc;
  // On success def stands on its first row, so callers read columns at once without moving. An
  // empty result and a failed move give the same code.
  if (RowCount(def) == 0 || !MoveTo(def, 0)) return QZ_ERROR_INVALID_MSGID;
  return 0;
}

// Finds the family's latest version of the environment and holds its row
// lock (400204). A modification that waited for the lock finds the version
// that the other one made and locks that one in turn, so that it is checked
// against the version that is latest now.
std::uint32_t LockLatestVersion(CQZEng* eng, ULONG ulOrgProcDefID, char bEnvType, ULONG* lpulLatest) {
  const std::string org = Decimal(ulOrgProcDefID);
  ULONG latest = 0;
  std::uint32_t rc = GetLatestVersionIDByOriginID(eng, eng->GetSvrID(), org.c_str(), bEnvType, 'D', &latest);
  // Reads, locks and reads again until both reads agree. If the first read gives 12 and another
  // modification has made 15 by the time the lock on 12 is granted, the second read gives 15; the
  // next round locks 15, reads 15 again and returns it. Without the second read, the caller would
  // check itself against version 12, which is no longer the latest.
  for (int round = 0; rc == 0 && round < 16; ++round) {
    rc = Exec(eng, qzq::QUERY_ENG_LOCK_PROCDEF, {eng->GetSvrID(), Decimal(latest)}, nullptr);
    if (rc != 0) break;
    ULONG now = 0;
    rc = GetLatestVersionIDByOriginID(eng, eng->GetSvrID(), org.c_str(), bEnvType, 'D', &now);
    // The output is set only here, after the lock and a matching read, so it stays untouched on
    // each failing path.
    if (rc == 0 && now == latest) {
      *lpulLatest = latest;
      return 0;
    }
    latest = now;
  }
  // Reached after a failed statement, or after 16 rounds in which the latest version changed each
  // time. The second case is reported as a conflict instead of looping without end.
  return rc != 0 ? rc : static_cast<std::uint32_t>(QZ_ERROR_PROCESSDEF_MODIFY_CONFLICT);
}

// Carries the file-type meta-data files of the latest version over to the
// new version, except those the request replaces.
std::uint32_t CarryMetaDataFiles(CQZEng* eng, ULONG ulLatest, ULONG ulNewID, const char* szModXMLFile,
                                 ULONG ulMDataFileCnt) {
  CEData old(eng, "MDataDef");
  std::uint32_t rc = ReadRows(eng, &old, qzq::QUERY_GET_MDATADEF_FILES, {eng->GetSvrID(), Decimal(ulLatest)});
  if (rc != 0) return rc;
  std::vector<ULONG> replaced;
  // With a count of 0 the request replaces nothing: its meta-data document is not parsed, and the
  // files of the old version are all candidates for the copy.
  if (ulMDataFileCnt > 0) {
    CEXMLFc mod;
    std::vector<char> path(szModXMLFile != nullptr ? szModXMLFile : "",
                           szModXMLFile != nullptr ? szModXMLFile + std::strlen(szModXMLFile) + 1 : nullptr);
    if (path.empty()) path.push_back('\0');
    if ((rc = mod.XMLParse(path.data(), 1)) != 0) return rc;
    CEData req(eng, "MDataDef");
    if ((rc = req.CreateBlankRSet()) != 0) return rc;
    if ((rc = mod.FillDataToRS(eng, 355, ulLatest, 0, &req)) != 0) return rc;
    // Collects the sequence numbers of the request's file-type entries. Entries of another value
    // type have no file and cannot displace one.
    for (unsigned long i = 0; i < RowCount(&req); ++i) {
      if (MoveTo(&req, i) && TextOf(&req, "ValueType") == "F") replaced.push_back(NumberOf(&req, "MDataDefSeq"));
    }
  }
  // The sequence number ties a file to its entry and is kept across versions. If the old version
  // has files 1, 2 and 3 and the request brings 2, files 1 and 3 are stored under the new
  // version's id, still as 1 and 3, and 2 is left to the request.
  for (unsigned long i = 0; i < RowCount(&old); ++i) {
    if (!MoveTo(&old, i) || TextOf(&old, "ValueType") != "F") continue;
    const ULONG seq = NumberOf(&old, "MDataDefSeq");
    bool isReplaced = false;
    for (ULONG r : replaced) isReplaced = isReplaced || r == seq;
    if (isReplaced) continue;
    char from[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(eMDataDef_DataFile, eng->GetSvrID(), ulLatest, seq, from);
    std::error_code ec;
    // A row whose file is not on disk is passed over, not treated as an error. The error_code form
    // of exists keeps a file system error from throwing; such a file counts as absent too.
    if (from[0] == '\0' || !std::filesystem::exists(from, ec)) continue;
    if ((rc = StoreFile(eng, from, eMDataDef_DataFile, ulNewID, seq)) != 0) return rc;
  }
  return 0;
}

}  // namespace
}  // namespace qzeng::instance

// Entry point for callers. It checks the modify right on the folder named in the request and draws
// the new version's id, then leaves the work to wModifyProcDef, which checks the right again on
// the family's latest version, since the named folder need not be the family's.
std::uint32_t CQZEng::ModifyProcDef(const char* szFldrSvrID, ULONG ulFldrID, ULONG ulOrgProcDefID,
                                    const char* szXMLFile, const char* szFlowDgrmFile, const char* szModXMLFile,
                                    ULONG ulMDataFileCnt, VY_WFILE* lpMDataFile, ULONG* lpulNewProcDefID) {
  qzeng::instance::CCallFrame frame(this, "ModifyProcDef", 1, 1, 1);
  frame.CheckDefRight(0, 0, ID_ENVIRONMENT_ANY, szFldrSvrID, ulFldrID, AUTHID_ITEM_MODIFY);
  ULONG ulNewID = 0;
  frame.NewID(1, &ulNewID, QZ_ID_PROCESS_DEFINITION);
  frame.Call("wModifyProcDef", [&] {
    VY_DEFDATA def;
    // Zeroing comes first so that paths the caller passed as null stay empty strings and members
    // not set here hold zero.
    std::memset(&def, 0, sizeof def);
    qxlstrncpy(def.szFldrSvrID, szFldrSvrID != nullptr ? szFldrSvrID : "", sizeof def.szFldrSvrID);
    def.ulFldrID = ulFldrID;
    if (szXMLFile != nullptr) qxlstrncpy(def.szXMLFile, szXMLFile, sizeof def.szXMLFile);
    if (szFlowDgrmFile != nullptr) qxlstrncpy(def.szFlowDgrmFile, szFlowDgrmFile, sizeof def.szFlowDgrmFile);
    return wModifyProcDef(&def, ulOrgProcDefID, szModXMLFile, ulMDataFileCnt, lpMDataFile, ulNewID);
  });
  const std::uint32_t rc = frame.End();
  // The new id is handed out only once the frame has ended without error; on failure the caller's
  // variable keeps its old value.
  if (rc == 0 && lpulNewProcDefID != nullptr) *lpulNewProcDefID = ulNewID;
  return rc;
}

// Runs within the caller's transaction: it begins and ends none itself. The checks come first, on
// the locked latest version; then the check-out moves, the new row is written, and only after that
// the dependent rows and files, which are stored under the new version's id.
std::uint32_t CQZEng::wModifyProcDef(VY_DEFDATA* lpDefData, ULONG ulOrgProcDefID, const char* szModXMLFile,
                                     ULONG ulMDataFileCnt, VY_WFILE* lpMDataFile, ULONG ulNewProcDefID) {
  using namespace qzeng::instance;
  QZENG_TRACE(GetLogProcID(), "wModifyProcDef() START\n");
  if (lpDefData == nullptr) return QZ_ERROR_INVALID_PARAM;
  std::uint32_t rc = 0;
  // Captures rc by reference, logs its current value under the given call name and returns it. So
  // rc has to hold the error code before fail is called.
  auto fail = [&](const char* call) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "%s() = %d\n", call, static_cast<int>(rc));
    return rc;
  };
  CEXMLFc codec;
  CEData newRow(this, "ProcDef");
  const std::string newID = Decimal(ulNewProcDefID);

  char pkiType = 'N';
  const char* failed = nullptr;
  rc = ParseDefinition(this, lpDefData->szXMLFile, ulNewProcDefID, &codec, &newRow, &pkiType, &failed);
  if (rc != 0) return fail(failed);
  if (!MoveTo(&newRow, 0)) {
    rc = QZ_ERROR_XML_PARSE;
    return fail("CEData::MoveToPos");
  }
  const std::string docEnv = TextOf(&newRow, "EnvType");
  // A document without an environment counts as a project definition; otherwise the first
  // character decides. The choice selects which latest version is locked, which folder column is
  // used and which versions lose the latest mark.
  const char envType = docEnv.empty() ? ID_ENVIRONMENT_PROJECT : docEnv[0];
  const std::string name = TextOf(&newRow, "Name");
  const ULONG docVer = NumberOf(&newRow, "Ver");

  // The family's latest version, locked for the rest of the transaction.
  ULONG latest = 0;
  if ((rc = LockLatestVersion(this, ulOrgProcDefID, envType, &latest)) != 0) return fail("GetLatestVersionIDByOriginID");
  CEData latestRow(this, "ProcDef");
  rc = ReadVersionRow(this, &latestRow, latest);
  // A missing row is let through here on purpose: the holder then stays empty, and the caller gets
  // the same answer as for a version that nobody has checked out.
  if (rc != 0 && rc != QZ_ERROR_INVALID_MSGID) return fail("CEData::GetRecord");
  const std::string holder = rc == 0 ? TextOf(&latestRow, "CheckOutUsr") : "";
  if (holder.empty()) {
    rc = QZ_NOT_CHECKOUT_USER;
    return fail("CheckOutUsr");
  }
  // Only the holder of the check-out may modify. A family that is not checked out and one held by
  // somebody else give different codes, and the second also logs both users.
  if (holder != GetUsrID()) {
    rc = QZ_ERROR_ALREADY_CHECKOUT;
    xERREX(__FILE__, __LINE__, GetLogProcID(), "checked out by [%s], not by [%s]: %d\n", holder.c_str(), GetUsrID(),
           static_cast<int>(rc));
    return rc;
  }
  // The right on the family's own folder, whatever folder the request named.
  if ((rc = wCheckUserAuthDef(latest, nullptr, 0, AUTHID_ITEM_MODIFY)) != 0) return fail("wCheckUserAuthDef");
  const std::string fldrSvrID = TextOf(&latestRow, "FldrSvrID");
  // The row carries two folders, FldrID for the operational environment and PrjFldrID otherwise.
  // The name check must look in the one that belongs to this environment. A document without a
  // name skips that check.
  const ULONG familyFldr = NumberOf(&latestRow, envType == ID_ENVIRONMENT_OPERATIONAL ? "FldrID" : "PrjFldrID");
  if (!name.empty()) {
    rc = CheckDuplicateFolderItemByItemName(this, 'D', familyFldr, name.c_str(),
                                            envType == ID_ENVIRONMENT_OPERATIONAL ? 0 : 1, ulOrgProcDefID);
    if (rc != 0) return fail("CheckDuplicateFolderItemByItemName");
  }
  if (docVer == 0) {
    xINFO(__FILE__, __LINE__,
          "wModifyProcDef(): definition %lu modified from a document without a version by its holder [%s]: version "
          "check skipped\n",
          ulOrgProcDefID, GetUsrID());
  }
  if ((rc = wCheckProcDefVer(latest, docVer)) != 0) return fail("wCheckProcDefVer");

  // The caller's member name.
  CEData* member = nullptr;
  if ((rc = wGetMemberUserRS(GetUsrID(), &member)) != 0) {
    // An unknown member is reported with the participant error code rather than the general one
    // for a missing entry; other errors pass through unchanged.
    if (rc == QZ_NO_SUCH_ENTRY) rc = QZ_ERROR_INVALID_PRTCP;
    return fail("wGetPrtcpInfo");
  }
  const std::string modifierName = TextOf(member, "Name");

  // The check-out moves from the old latest version to the new one.
  const std::string creationDTime = TextOf(&latestRow, "CreationDTime");
  // The new version inherits creation time, creator, creator name and department from the version
  // before it. The caller is recorded as modifier, so a modification does not change who created
  // the definition.
  const std::string creator = TextOf(&latestRow, "Creator");
  const std::string creatorName = TextOf(&latestRow, "CreatorName");
  const std::string creatorDept = TextOf(&latestRow, "CreatorDeptName");
  // Released and written before the new row is stored with the caller as holder. Only the
  // check-out column of latestRow changes, so its folder columns can still be read for the new row
  // below.
  if ((rc = latestRow.FillData("CheckOutUsr", "", 1)) != 0) return fail("CEData::FillData");
  if ((rc = latestRow.DBSync(1)) != 0) return fail("CEData::DBSync");

  const std::string ver = Decimal(docVer + 1);
  const std::string org = Decimal(ulOrgProcDefID);
  const std::string pre = Decimal(latest);
  // The value list takes null-terminated strings, so the single characters are wrapped in
  // two-character arrays.
  const char env[2] = {envType, '\0'};
  const char pki[2] = {pkiType, '\0'};
  // Identity and place of the version are the family's, never the
  // document's: a document cannot move the version into another family or
  // folder.
  rc = newRow.ModRecordByCurPos(
      0, "SvrID", GetSvrID(), "ProcDefID", newID.c_str(), "OrgProcDefID", org.c_str(), "EnvType", env, "Ver",
      ver.c_str(), "IsFinal", "T", "Modifier", GetUsrID(), "PreProcDefID", pre.c_str(), "ModifierName",
      modifierName.c_str(), "CreationDTime", creationDTime.c_str(), "Creator", creator.c_str(), "CreatorName",
      creatorName.c_str(), "CheckOutUsr", GetUsrID(), "ModifyDTime", GetSvrTime(), "PKIType", pki, "FldrSvrID",
      fldrSvrID.c_str(), "FldrID", TextOf(&latestRow, "FldrID").c_str(), "PrjFldrID",
      TextOf(&latestRow, "PrjFldrID").c_str(), nullptr);
  if (rc != 0) return fail("CEData::ModRecordByCurPos");
  // Written where the table keeps them.
  (void)newRow.FillData("PreSvrID", GetSvrID(), 1);
  if (!creatorDept.empty()) (void)newRow.FillData("CreatorDeptName", creatorDept.c_str(), 1);
  if ((rc = newRow.DBSync(1)) != 0) return fail("CEData::DBSync");
  // The new row already carries the mark (IsFinal is T), so the new id is passed as the one to
  // spare. The environment is passed too: changing a project version leaves the mark of the
  // operational version alone.
  if ((rc = Exec(this, qzq::QUERY_ENG_PROCDEF_UNMARK_OTHERS, {GetSvrID(), org, newID, env}, nullptr)) != 0) {
    return fail("wDBExecute");
  }
  if ((rc = CarryMetaDataFiles(this, latest, ulNewProcDefID, szModXMLFile, ulMDataFileCnt)) != 0) {
    return fail("CarryMetaDataFiles");
  }
  // Writes the document's sections as rows under the new id, one code after another in this order;
  // the first failure ends the modification.
  for (UWORD code : {305, 310, 315, 320, 800, 325, 700, 335, 340, 345, 350}) {
    if ((rc = codec.AddRecordByXML(this, code, "ProcDefID", ulNewProcDefID)) != 0) {
      // Result 22291 is turned into the invalid application code only for section 315, the process
      // application rows. From another section it goes out as it is.
      if (code == 315 && rc == 22291) rc = QZ_ERROR_INVALID_APPID;
      return fail("CEXMLFc::AddRecordByXML");
    }
  }
  // Has to follow the loop, whose last section, 350, holds the relevant data definitions. It gets
  // both the family id and the new id.
  rc = wUpdateGDRlvntDataArrayItemByModifyProcDef(&codec, ulOrgProcDefID, ulNewProcDefID, envType);
  if (rc != 0) return fail("wUpdateGDRlvntDataArrayItemByModifyProcDef");
  if ((rc = Exec(this, qzq::QUERY_ENG_PROCDEF_TOUCH_NEW, {GetSvrID(), newID}, nullptr)) != 0) return fail("wDBExecute");
  rc = StoreDefinitionRest(this, &codec, lpDefData, ulNewProcDefID, ulMDataFileCnt, lpMDataFile, &failed);
  if (rc != 0) return fail(failed);
  QZENG_TRACE(GetLogProcID(), "wModifyProcDef() = 0 END\n");
  return 0;
}

std::uint32_t CQZEng::SetLastestProcDef(ULONG ulOrgProcDefID, ULONG ulProcDefID) {
  qzeng::instance::CCallFrame frame(this, "SetLastestProcDef", 0, 1, 0);
  // The modify right on the family's project folder.
  frame.CheckDefRight(0, ulOrgProcDefID, ID_ENVIRONMENT_PROJECT, nullptr, 0, AUTHID_ITEM_MODIFY);
  frame.Call("wSetLastestProcDef", [&] { return wSetLastestProcDef(ulOrgProcDefID, ulProcDefID); });
  // The frame only closes its sessions here, because wSetLastestProcDef begins and ends the
  // transaction itself.
  return frame.CloseSessions();
}

// Moves the mark in one transaction: check the chosen version, take the mark from the family, give
// it to the chosen version. Each step runs only while rc is 0, so a failure skips straight to the
// end of the transaction.
std::uint32_t CQZEng::wSetLastestProcDef(ULONG ulOrgProcDefID, ULONG ulProcDefID) {
  using namespace qzeng::instance;
  QZENG_TRACE(GetLogProcID(), "wSetLastestProcDef() START\n");
  std::uint32_t rc = BeginTrans(0, 0);
  if (rc != 0) return rc;
  // Only a project version of this family can take the mark.
  CEData chosen(this, "ProcDef");
  rc = ReadVersionRow(this, &chosen, ulProcDefID);
  // The version's own row decides, not the caller's pairing. For family 40, a version whose
  // OrgProcDefID is 38 is refused, and so is an operational version of family 40.
  if (rc == 0 && (NumberOf(&chosen, "OrgProcDefID") != ulOrgProcDefID || TextOf(&chosen, "EnvType") != "P")) {
    rc = QZ_ERROR_INVALID_MSGID;
    xERREX(__FILE__, __LINE__, GetLogProcID(), "version %lu is no project version of family %lu: %d\n", ulProcDefID,
           ulOrgProcDefID, static_cast<int>(rc));
  }
  const std::string folderSvrID = rc == 0 ? TextOf(&chosen, "FldrSvrID") : "";
  if (rc == 0) {
    // The mark is removed first and set second, so that two versions never keep it together. A row
    // without a folder server id falls back to this server's id.
    rc = Exec(this, qzq::QUERY_ENG_PROCDEF_UNMARK_FAMILY,
              {GetSvrID(), folderSvrID.empty() ? GetSvrID() : folderSvrID, Decimal(ulOrgProcDefID), "P"}, nullptr);
    if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "1st wDBExecute() err. (%d)\n", static_cast<int>(rc));
  }
  if (rc == 0) {
    // Starts at 0 and is checked after the update. If the version's row was deleted in the
    // meantime, the update succeeds on 0 rows; treating that as an error sends the removal of the
    // old mark to the error branch instead of committing it.
    ULONG affected = 0;
    rc = Exec(this, qzq::QUERY_ENG_PROCDEF_MARK_LATEST, {GetSvrID(), Decimal(ulProcDefID)}, &affected);
    // The mark is never left on no version.
    if (rc == 0 && affected != 1) rc = QZ_ERROR_INVALID_MSGID;
    if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "2nd wDBExecute() err. (%d)\n", static_cast<int>(rc));
  }
  if (rc != 0) {
    (void)EndTrans(rc, 0, 0);
    return rc;
  }
  // The result of ending the transaction is returned, so a failed commit reaches the caller. The
  // error branch above returns the original code instead.
  rc = EndTrans(0, 0, 0);
  QZENG_TRACE(GetLogProcID(), "wSetLastestProcDef() = %d END\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZEng::SetProcDefPublicationState(ULONG ulOrgProcDefID, char bNewPublicationState) {
  qzeng::instance::CCallFrame frame(this, "SetProcDefPublicationState", 1, 1, 0);
  // Filled by the first step and read by the two after it through capture by reference, so the
  // right is checked on the same version whose state is then changed. The order of the three steps
  // must stay.
  ULONG version = 0;
  frame.Call("GetLatestVersionIDByOriginID", [&] {
    const std::string org = std::to_string(ulOrgProcDefID);
    return GetLatestVersionIDByOriginID(this, GetSvrID(), org.c_str(), ID_ENVIRONMENT_OPERATIONAL, 'D', &version);
  });
  frame.Call("wCheckUserAuthDef", [&] { return wCheckUserAuthDef(version, nullptr, 0, AUTHID_ITEM_MODIFY); });
  frame.Call("wSetProcDefPublicationState", [&] { return wSetProcDefPublicationState(version, bNewPublicationState); });
  return frame.End();
}

std::uint32_t CQZEng::wSetProcDefPublicationState(ULONG ulProcDefID, char bNewPublicationState) {
  // Only S and P can be set. Another value is refused before the database is touched, and a zero
  // character is logged as a question mark.
  if (bNewPublicationState != 'S' && bNewPublicationState != 'P') {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "publication state '%c' refused: %d\n",
           bNewPublicationState != '\0' ? bNewPublicationState : '?', QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  const char state[2] = {bNewPublicationState, '\0'};
  return qzeng::instance::Exec(this, qzq::QUERY_ENG_SET_PROCDEF_PUBSTATE,
                               {state, GetSvrID(), std::to_string(ulProcDefID)}, nullptr);
}

std::uint32_t CQZEng::wCheckStateOfProcDef(ULONG ulProcDefID) {
  CEData def(this, "ProcDef");
  const std::uint32_t rc = qzeng::instance::ReadVersionRow(this, &def, ulProcDefID);
  if (rc != 0) return rc;
  const std::string state = qzeng::data::TextOf(&def, "PublicationState");
  // T and P allow the version to be used, and anything else, an empty state included, is refused.
  // So setting S through SetProcDefPublicationState blocks new instances, and setting P allows
  // them again.
  if (state != "T" && state != "P") {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "definition %lu in publication state [%s]: %d\n", ulProcDefID,
           state.c_str(), QZ_ERROR_PROCESSDEF_PUBLICATIONSTATE);
    return QZ_ERROR_PROCESSDEF_PUBLICATIONSTATE;
  }
  return 0;
}
