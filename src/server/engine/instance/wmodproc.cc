// Revisions of a running instance: the check-out holder sends the
// instance's new definition, its flow diagram and the changed rows; the
// instance gets a new revision (revision copies of all its files), the
// change is written and carried into its running activities, and then
// into each instance of an optional list that runs the same revision.
#include <strings.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/eng_settings.h"
#include "server/engine/core/eng_util.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/engine/data/rlvnt_rows.h"
#include "server/engine/data/xml_codec.h"
#include "server/engine/instance/call_frame.h"
#include "server/engine/instance/change_prop.h"
#include "server/engine/instance/wadmin_ut.h"
#include "server/query/folder_auth.h"
#include "server/support/file_store.h"
#include "server/support/qzquery_ids.h"

using namespace qzeng::data;
using namespace qzeng::instance;

namespace {

// One table of the instance whose rows carry files: how the rows are read
// and which of them carry a file of which kind.
struct FileRows {
  const char* table;
  EWFileType kind;      // the instance's file
  EWFileType revision;  // the revision's file
  const char* seqColumn;
  bool required;        // a missing source fails the copy
};

const FileRows kAct = {"Act", eAct_InfoFile, eAct_InfoRevisionFile, "ActSeq", true};
const FileRows kPrtcp = {"Prtcp", ePrtcp_ScriptFile, ePrtcp_ScriptRevisionFile, "MapID", true};
const FileRows kCond = {"Cond", eCond_ScriptFile, eCond_ScriptRevisionFile, "CondSeq", true};
const FileRows kEvent = {"Event", eEvent_InfoFile, eEvent_InfoRevisionFile, "EventSeq", false};
const FileRows kMData = {"MData", eMData_DataFile, eMData_DataRevisionFile, "MDataSeq", false};

// Whether the current row carries a file of its table's kind.
bool CarriesFile(const FileRows& t, CEData* row) {
  const std::string table = t.table;
  if (table == "Act") return TextOf(row, "ExistInfoFile") == "T";
  if (table == "Prtcp") return TextOf(row, "ExistScriptFile") == "T";
  if (table == "Cond") {
    const std::string type = TextOf(row, "Type");
    return type == "A" || type == "B" || type == "J";
  }
  if (table == "MData") return TextOf(row, "ValueType") == "F";
  return true;
}

std::string StoredName(int kind, const char* svrID, ULONG first, ULONG second) {
  char path[QZ_PATH_BUFFER_SIZE] = "";
  GetFileNameByType(kind, svrID, first, second, path);
  return path;
}

// The same, with its directory made when missing (a file about to be
// written).
std::string NewStoredName(int kind, const char* svrID, ULONG first, ULONG second) {
  MakeDirByType(kind, svrID, first);
  char path[QZ_PATH_BUFFER_SIZE] = "";
  GetFileNameByType(kind, svrID, first, second, path);
  return path;
}

// Puts this server's id and the target instance into every row of a change
// set, the deleted ones too, keeping each row's edit mark. While the keys
// are set the row counts as added, so that the record set does not keep
// the keys it had before as the row's database key: an updated or deleted
// row is then found in the target instance by the keys written here.
std::uint32_t KeyRows(CEData* set, const char* svrID, ULONG procID) {
  CDRecordSet* rs = set->GetDRecordSet();
  if (rs == nullptr || rs->GetRecordCount() == 0) return 0;
  const CN2S id(procID);
  const int mode = rs->GetNavigateMode();
  rs->SetNavigateMode(0);
  std::uint32_t rc = rs->MoveFirst();
  while (rc == 0 && !rs->GetEOF()) {
    const QgEditModeEnum status = rs->GetCurrentStatus();
    const bool stored = status == qgEditUpdate || status == qgEditDelete;
    if (stored) rc = rs->SetCurrentStatus(qgEditAdd);
    if (rc == 0) rc = set->FillData("SvrID", svrID, 1);
    if (rc == 0) rc = set->FillData("ProcID", id.GetStr(), 1);
    if (rc == 0 && stored) {
      rc = rs->SetCurrentStatus(qgEditNone);
      if (rc == 0) rc = rs->SetCurrentStatus(status);
    }
    if (rc == 0) rc = rs->MoveNext();
  }
  if (rc == QZ_DB_NO_RECORD) rc = 0;
  rs->SetNavigateMode(mode);
  return rc;
}

// The change sets in the order they are filled from the modification XML,
// with their table codes.
struct ChangeSet {
  CEData VY_CHANGEPROP::*member;
  const char* table;
  UWORD code;
};
const ChangeSet kChangeSets[] = {
    {&VY_CHANGEPROP::cEDataAct, "Act", 405},         {&VY_CHANGEPROP::cEDataTrans, "Trans", 410},
    {&VY_CHANGEPROP::cEDataProcApp, "ProcApp", 415}, {&VY_CHANGEPROP::cEDataActApp, "ActApp", 420},
    {&VY_CHANGEPROP::cEDataCond, "Cond", 425},       {&VY_CHANGEPROP::cEDataExcpt, "Excpt", 435},
    {&VY_CHANGEPROP::cEDataPrtcp, "Prtcp", 440},     {&VY_CHANGEPROP::cEDataParam, "Param", 445},
    {&VY_CHANGEPROP::cEDataRlvntData, "RlvntData", 450}, {&VY_CHANGEPROP::cEDataRespGrp, "RespGrp", 490},
    {&VY_CHANGEPROP::cEDataResp, "Resp", 495},       {&VY_CHANGEPROP::cEDataMData, "MData", 605},
    {&VY_CHANGEPROP::cEDataEvent, "Event", 705},     {&VY_CHANGEPROP::cEDataActLoop, "ActLoop", 805}};

}  // namespace

std::uint32_t CQZEng::ModifyProc(ULONG ulProcID, char* szXMLFile, char* szFlowDgrmFile, char* szModXMLFile,
                                 char* szProcIDListXML, ULONG ulMDataFileCnt, VY_WFILE* lpMDataFile,
                                 char* szReturnErrXMLFile) {
  if (szReturnErrXMLFile != nullptr) szReturnErrXMLFile[0] = '\0';
  CCallFrame frame(this, "ModifyProc", 1, 1, 1, ulProcID);
  frame.CheckInstRight(ulProcID, nullptr, 0, AUTHID_ITEM_PROCESS_MODIFY);
  ULONG revisionID = 0;
  frame.NewID(1, &revisionID, QZ_ID_REVISION);
  frame.Call("wModifyProc", [&] {
    return wModifyProc(ulProcID, revisionID, szXMLFile, szFlowDgrmFile, szModXMLFile, szProcIDListXML,
                       ulMDataFileCnt, lpMDataFile, szReturnErrXMLFile);
  });
  return frame.End();
}

std::uint32_t CQZEng::wModifyProc(ULONG ulProcID, ULONG ulRevisionID, char* szXMLFile, char* szFlowDgrmFile,
                                  char* szModXMLFile, char* szProcIDListXML, ULONG ulMDataFileCnt,
                                  VY_WFILE* lpMDataFile, char* szReturnErrXMLFile) {
  QZENG_TRACE(ulProcID, "wModifyProc(%lu) START\n", ulRevisionID);
  std::uint32_t rc = 0;
  auto fail = [&](const char* call) {
    xERREX(__FILE__, __LINE__, ulProcID, "%s() = %d\n", call, static_cast<int>(rc));
    return rc;
  };
  const CN2S proc(ulProcID);
  // 1. Whether running instances may be modified at all.
  UWORD useModify = 1;
  if ((rc = uGetCheckUseModifyProcFlag(&useModify)) != 0) return fail("uGetCheckUseModifyProcFlag");
  CEData* procRS = nullptr;
  if ((rc = wGetProcRS(ulProcID, &procRS)) != 0) return fail("wGetProcRS");
  if (ULongOf(procRS, "OrgProcDefID") > 100 && useModify == 0) {
    rc = QZ_NOT_SUPPORTED_FUNCTION;
    xERREX(__FILE__, __LINE__, ulProcID, "USE_PROCESS_MODIFY option is false in server.ini (%d = %s)\n",
           static_cast<int>(rc), "QZ_NOT_SUPPORTED_FUNCTION");
    return rc;
  }
  // 2. The change sets.
  std::unique_ptr<VY_CHANGEPROP> change(new (std::nothrow) VY_CHANGEPROP);
  if (!change) {
    rc = QZ_INSUFFICIENT_MEMORY;
    return fail("new VY_CHANGEPROP");
  }
  ULONG oldRevision = ULongOf(procRS, "RevisionID");

  // 3./4. The instance's rows that carry files, each table's files copied to
  // the new revision right after it is read.
  CEData act(this, "Act"), prtcp(this, "Prtcp"), cond(this, "Cond"), event(this, "Event"), mdata(this, "MData");
  struct Loaded {
    const FileRows* rows;
    CEData* data;
  } loaded[] = {{&kAct, &act}, {&kPrtcp, &prtcp}, {&kCond, &cond}, {&kEvent, &event}, {&kMData, &mdata}};
  for (const Loaded& l : loaded) {
    const std::string table = l.rows->table;
    if (table == "Act") {
      rc = ReadRows(this, l.data, qzq::QUERY_ENG_GET_ACT_OF_PROC, {GetSvrID(), proc.GetStr()});
      if (rc == 0 && (rc = wAutoCalcPlanDTime(ulProcID, l.data)) != 0) return fail("wAutoCalcPlanDTime");
    } else if (table == "Prtcp") {
      rc = ReadRows(this, l.data, qzq::QUERY_ENG_GET_PRTCP_OF_PROC, {GetSvrID(), proc.GetStr()});
    } else if (table == "Cond") {
      rc = ReadRows(this, l.data, qzq::QUERY_ENG_GET_COND_OF_PROC, {GetSvrID(), proc.GetStr()});
    } else if (table == "Event") {
      rc = ReadRows(this, l.data, qzq::QUERY_ENG_GET_EVENT_OF_PROC, {GetSvrID(), proc.GetStr()});
    } else {
      rc = ReadRows(this, l.data, qzq::QUERY_ENG_GET_MDATA_OF_PROC,
                    {GetSvrID(), proc.GetStr(), GetSvrID(), proc.GetStr()});
    }
    if (rc != 0) return fail("ReadRows");
    const ULONG n = RowCount(l.data);
    for (ULONG i = 0; i < n; ++i) {
      if (!MoveTo(l.data, i) || !CarriesFile(*l.rows, l.data)) continue;
      const ULONG seq = ULongOf(l.data, l.rows->seqColumn);
      char src[QZ_PATH_BUFFER_SIZE] = "";
      if ((rc = wGetFileNameByTypeAndVersion(l.rows->kind, ulProcID, seq, src)) != 0) {
        return fail("wGetFileNameByTypeAndVersion");
      }
      if (!l.rows->required && !FileExists(src)) continue;
      const std::string dest = NewStoredName(l.rows->revision, GetSvrID(), ulRevisionID, seq);
      if ((rc = uCopyFile(src, dest.c_str())) != 0) return fail("uCopyFile");
      if ((rc = InsertDeleteFileName(QZ_DELTYPE_ON_ROLLBACK, dest.c_str())) != 0) {
        return fail("CEMisc::InsertDeleteFileName");
      }
    }
  }
  // 5./6. The new definition and its flow diagram as the revision's files.
  struct stat st;
  if (szXMLFile != nullptr && ::stat(szXMLFile, &st) == 0 && st.st_size == 0) {
    rc = QZ_ERROR_XML_PARSE;
    return fail("stat(szXMLFile)");
  }
  const std::string defXML = NewStoredName(eProc_DefXMLRevisionFile, GetSvrID(), ulRevisionID, ulRevisionID);
  if ((rc = CopyFileAndBackup(szXMLFile != nullptr ? szXMLFile : "", defXML.c_str())) != 0) {
    return fail("CEMisc::CopyFileAndBackup");
  }
  if (szFlowDgrmFile != nullptr && szFlowDgrmFile[0] != '\0') {
    const std::string flow = NewStoredName(eProc_FlowDgrmRevisionFile, GetSvrID(), ulRevisionID, ulRevisionID);
    if ((rc = CopyFileAndBackup(szFlowDgrmFile, flow.c_str())) != 0) return fail("CEMisc::CopyFileAndBackup");
  }
  // 7. The modification XML.
  CEXMLFc xml;
  char body[QZ_PATH_BUFFER_SIZE] = "";
  char pkiType = 'N';
  if ((rc = wPKIGetBody(szModXMLFile, body, &pkiType)) != 0) return fail("wPKIGetBody");
  if ((rc = xml.XMLParse(body, 1)) != 0) return fail("CEXMLFc::XMLParse");

  // 8. Only the check-out holder modifies, compared exactly.
  CEData stored(this, "Procs");
  if ((rc = ReadRows(this, &stored, qzq::QUERY_ENG_GET_PROCS, {GetSvrID(), proc.GetStr()})) != 0) {
    return fail("ReadRows(Procs)");
  }
  if (RowCount(&stored) == 0 || !MoveTo(&stored, 0)) {
    rc = QZ_ERROR_INVALID_MSGID;
    return fail("wGetProcRS");
  }
  const std::string holder = TextOf(&stored, "CheckOutUsr");
  if (holder.empty()) {
    rc = QZ_NOT_CHECKOUT_USER;
    return fail("CheckOutUsr");
  }
  if (holder != GetUsrID()) {
    rc = QZ_ERROR_ALREADY_CHECKOUT;
    return fail("CheckOutUsr");
  }
  oldRevision = ULongOf(&stored, "RevisionID");
  const ULONG storedVer = ULongOf(&stored, "Ver");
  if ((rc = wLockAllAct(ulProcID)) != 0) return fail("wLockAllAct");

  // 9. The Procs row: the new revision, the version and the modifier. The
  // row is always an update of the target's row found by its key, so that
  // the same row can be written to every listed instance.
  CEData procSet(this, "Procs");
  if ((rc = procSet.CreateBlankRSet()) != 0) return fail("CEData::CreateBlankRSet(Procs)");
  rc = xml.FillDataToRS(this, 400, ulProcID, 0, &procSet);
  if (rc == QZ_ERROR_NO_DATA || (rc == 0 && RowCount(&procSet) == 0)) {
    xINFOEX(__FILE__, __LINE__, ulProcID, "No Procs element in the modification: the version is not checked\n");
    if ((rc = procSet.CreateBlankRSet()) != 0 || (rc = procSet.GetDRecordSet()->AddNew()) != 0) {
      return fail("CDRecordSet::AddNew(Procs)");
    }
    PutText(&procSet, "Ver", "0", 0);
  } else if (rc != 0) {
    return fail("CEXMLFc::FillDataToRS(Procs)");
  }
  if (RowCount(&procSet) > 1) {  // one row only: the instance's
    rc = QZ_INVALID_VALUE;
    return fail("CEXMLFc::FillDataToRS(Procs)");
  }
  if (!MoveTo(&procSet, 0)) {
    rc = QZ_ERROR_INVALID_MSGID;
    return fail("CEData::MoveToPos(Procs)");
  }
  if ((rc = wCheckProcVer(ulProcID, ULongOf(&procSet, "Ver"))) != 0) return fail("wCheckProcVer");
  VY_WPRTCP who;
  std::memset(&who, 0, sizeof who);
  std::snprintf(who.szMemberID, sizeof who.szMemberID, "%s", GetUsrID());
  who.bType = 'U';
  if ((rc = wGetPrtcpInfo(&who)) != 0) return fail("wGetPrtcpInfo");
  // The new version counts from the stored one: a change sent without a
  // version (0, not checked) must not set the counter back.
  rc = procSet.GetDRecordSet()->SetCurrentStatus(qgEditAdd);  // keys as written here, see KeyRows
  if (rc == 0) {
    rc = procSet.ModRecordByCurPos(0, "SvrID", GetSvrID(), "ProcID", proc.GetStr(), "RevisionID",
                                 CN2S(ulRevisionID).GetStr(), "Ver", CN2S(storedVer + 1).GetStr(), "Modifier",
                                 GetUsrID(), "ModifierName", who.szName, "ModifyDTime", GetSvrTime(), nullptr);
  }
  if (rc == 0) rc = procSet.GetDRecordSet()->SetCurrentStatus(qgEditNone);
  if (rc == 0) rc = procSet.GetDRecordSet()->SetCurrentStatus(qgEditUpdate);
  if (rc != 0) return fail("CEData::ModRecordByCurPos(Procs)");
  if ((rc = procSet.DBSync(0)) != 0) return fail("CEData::DBSync(Procs)");

  // 10. The change sets.
  for (const ChangeSet& cs : kChangeSets) {
    const std::string table = cs.table;
    if (table == "MData" && oldRevision == 0) {
      CEData stmt(this, "MData");
      rc = stmt.ModRecord(qzq::QUERY_ENG_COPY_MDATA_FOR_REVISION, GetSvrID(), proc.GetStr(), GetSvrID(),
                          proc.GetStr(), nullptr);
      if (rc == QZ_DB_INTEGRITY_VIOLATION) {
        xINFOEX(__FILE__, __LINE__, ulProcID, "This error should be ignored. It is related to the ticket 18590.\n");
        rc = 0;
      }
      if (rc != 0) return fail("ModRecord(403703)");
    }
    CEData& set = (*change).*(cs.member);
    set.SetDConnection(this);
    set.SetTableName(cs.table);
    if ((rc = set.CreateBlankRSet()) != 0) return fail("CEData::CreateBlankRSet");
    rc = xml.FillDataToRS(this, cs.code, ulProcID, ulRevisionID, &set);
    if (rc == QZ_ERROR_NO_DATA) rc = 0;
    if (rc != 0) return fail("CEXMLFc::FillDataToRS");
    if (table == "MData") {
      for (ULONG i = 0; i < ulMDataFileCnt && lpMDataFile != nullptr; ++i) {
        const std::string dest = NewStoredName(eMData_DataRevisionFile, GetSvrID(), ulRevisionID, lpMDataFile[i].ulFileID);
        if ((rc = CopyFileAndBackup(lpMDataFile[i].szFileName, dest.c_str())) != 0) {
          return fail("CEMisc::CopyFileAndBackup");
        }
      }
    }
    if ((rc = KeyRows(&set, GetSvrID(), ulProcID)) != 0) return fail("uSetSvrIDAndProcID");
  }

  // 11. The instance itself. When its own propagation fails, nothing was
  // changed and no list is processed: the failure is the result.
  change->cEDataProc = procSet;
  if ((rc = wChangePropagation(nullptr, change.get(), ulProcID, oldRevision, 0)) != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "wChangePropagation() = %d\n", static_cast<int>(rc));
    return rc;
  }

  // 12. The listed instances, each with the same change and its own right.
  if (szProcIDListXML != nullptr) {
    CEXMLFc list;
    std::vector<char> text(szProcIDListXML, szProcIDListXML + std::strlen(szProcIDListXML) + 1);
    if ((rc = list.XMLParse(text.data(), 0)) != 0) return fail("CEXMLFc::XMLParse(list)");
    unsigned long* ids = nullptr;
    unsigned long count = 0;
    rc = list.GetIDsFromXML("ID", &ids, &count);
    if (rc == QZ_ERROR_NO_DATA) rc = 0;
    if (rc != 0) {
      VyFree(ids);
      return fail("CEXMLFc::GetIDsFromXML");
    }
    for (unsigned long i = 0; i < count; ++i) {
      const ULONG target = ids[i];
      const CN2S targetText(target);
      std::uint32_t trc = wCheckUserAuthInst(this, target, nullptr, 0, AUTHID_ITEM_PROCESS_MODIFY);
      if (trc != 0) {
        QZENG_TRACE(ulProcID, "wCheckUserAuthInst(%lu) = %d\n", target, static_cast<int>(trc));
        const std::uint32_t src = list.SetAttrValue("ID", targetText.GetStr(), "ErrCode", CN2S(trc).GetStr());
        if (src != 0) xERREX(__FILE__, __LINE__, ulProcID, "%d = %s\n", static_cast<int>(src), "lpcEXMLFc->SetAttrValue()");
        continue;
      }
      if (oldRevision == 0) {
        CEData stmt(this, "MData");
        trc = stmt.ModRecord(qzq::QUERY_ENG_COPY_MDATA_FOR_REVISION, GetSvrID(), targetText.GetStr(), GetSvrID(),
                             targetText.GetStr(), nullptr);
        if (trc == QZ_DB_INTEGRITY_VIOLATION) trc = 0;
        if (trc != 0) xERREX(__FILE__, __LINE__, ulProcID, "ModRecord(403703, %lu) = %d\n", target, static_cast<int>(trc));
      }
      trc = wChangePropagation(&list, change.get(), target, oldRevision, 1);
      if (trc != 0) QZENG_TRACE(ulProcID, "wChangePropagation(%lu) = %d\n", target, static_cast<int>(trc));
    }
    VyFree(ids);
    if ((rc = GetTempFileName(szReturnErrXMLFile, QZ_DELTYPE_NEVER)) != 0) return fail("CEMisc::GetTempFileName");
    if ((rc = list.PrintXMLToFile(szReturnErrXMLFile)) != 0) return fail("CEXMLFc::PrintXMLToFile");
  }

  // 13. The old revision's files go after the commit when no instance uses
  // that revision any more.
  if (oldRevision != 0) {
    ULONG users = 0;
    const CN2S old(oldRevision);
    if ((rc = GetRecordCnt(400, qzq::QUERY_ENG_COUNT_PROCS_OF_REVISION, old.GetStr(), &users)) != 0) {
      return fail("CEMisc::GetRecordCnt");
    }
    if (users == 0) {
      for (const Loaded& l : loaded) {
        const ULONG n = RowCount(l.data);
        for (ULONG i = 0; i < n; ++i) {
          if (!MoveTo(l.data, i) || !CarriesFile(*l.rows, l.data)) continue;
          const std::string f = StoredName(l.rows->revision, GetSvrID(), oldRevision, ULongOf(l.data, l.rows->seqColumn));
          InsertDeleteFileName(QZ_DELTYPE_ON_COMMIT, f.c_str());
        }
      }
      InsertDeleteFileName(QZ_DELTYPE_ON_COMMIT,
                           StoredName(eProc_DefXMLRevisionFile, GetSvrID(), oldRevision, oldRevision).c_str());
      InsertDeleteFileName(QZ_DELTYPE_ON_COMMIT,
                           StoredName(eProc_FlowDgrmRevisionFile, GetSvrID(), oldRevision, oldRevision).c_str());
    }
  }
  QZENG_TRACE(ulProcID, "wModifyProc() = 0 END\n");
  return 0;
}

std::uint32_t CQZEng::wChangePropagation(CEXMLFc* lpcEXMLFc, VY_CHANGEPROP* lpChangeProp, ULONG ulProcID,
                                         ULONG ulOldRevisionID, UWORD uwSetError) {
  QZENG_TRACE(ulProcID, "wChangePropagation() START\n");
  if (lpChangeProp == nullptr || (uwSetError != 0 && lpcEXMLFc == nullptr)) return QZ_ERROR_INVALID_PARAM;
  const CN2S proc(ulProcID);
  VY_RESTART_ACT* restart = nullptr;
  ULONG restartCnt = 0;
  CEData act(this, "Act");
  bool open = true;  // whether this object's transaction is open
  auto body = [&]() -> std::uint32_t {
    std::uint32_t rc = 0;
    auto fail = [&](const char* call) {
      xERREX(__FILE__, __LINE__, ulProcID, "%s() = %d\n", call, static_cast<int>(rc));
      return rc;
    };
    // 1.-3. The target: it exists, nobody else has it checked out (the
    // holder compared exactly), and it runs the revision the change was
    // made from.
    CEData target(this, "Procs");
    if ((rc = ReadRows(this, &target, qzq::QUERY_ENG_GET_PROCS, {GetSvrID(), proc.GetStr()})) != 0) {
      return fail("ReadRows(Procs)");
    }
    if (RowCount(&target) == 0 || !MoveTo(&target, 0)) {
      rc = QZ_ERROR_INVALID_MSGID;
      return fail("wGetProcRS");
    }
    const std::string holder = TextOf(&target, "CheckOutUsr");
    if (!holder.empty() && holder != GetUsrID()) {
      rc = QZ_ERROR_ALREADY_CHECKOUT;
      return fail("CheckOutUsr");
    }
    // The modified instance carries its new revision already (written by
    // the caller under its lock); a listed one must still run the old.
    if (uwSetError != 0 && ULongOf(&target, "RevisionID") != ulOldRevisionID) {
      rc = QZ_ERROR_CHANGE_PROP_DIFF_REVISION;
      return fail("RevisionID");
    }
    // 4./5. The activities, locked for a listed instance.
    if (uwSetError != 0 && (rc = wLockAllAct(ulProcID)) != 0) return fail("wLockAllAct");
    if ((rc = ReadRows(this, &act, qzq::QUERY_ENG_GET_ACT_OF_PROC, {GetSvrID(), proc.GetStr()})) != 0) {
      return fail("ReadRows(Act)");
    }
    // 6. Which live activities the change touches.
    for (CEData* set : {&lpChangeProp->cEDataAct, &lpChangeProp->cEDataTrans, &lpChangeProp->cEDataActApp,
                        &lpChangeProp->cEDataExcpt, &lpChangeProp->cEDataPrtcp, &lpChangeProp->cEDataParam,
                        &lpChangeProp->cEDataEvent, &lpChangeProp->cEDataActLoop}) {
      if (set->GetDRecordSet() == nullptr || RowCount(set) == 0) continue;
      rc = wCheckIfChangePropagationIsPossible(lpcEXMLFc, ulProcID, &act, set, &restart, &restartCnt);
      if (rc != 0) {
        xERREX(__FILE__, __LINE__, ulProcID, "%d = %s\n", 4091, "QZ_ERROR_CHANGE_PROP_ACT_PROCESSED");
        return fail("wCheckIfChangePropagationIsPossible");
      }
    }
    // 7.-9. The change, written with its marks kept for the next instance.
    auto write = [&](CEData* set) -> std::uint32_t {
      if (set->GetDRecordSet() == nullptr || set->GetDRecordSet()->GetRecordCount() == 0) return 0;
      const std::uint32_t krc = KeyRows(set, GetSvrID(), ulProcID);
      return krc != 0 ? krc : set->DBSync(0);
    };
    for (CEData* set : {&lpChangeProp->cEDataProc, &lpChangeProp->cEDataAct}) {
      if ((rc = write(set)) != 0) return fail("CEXMLFc::ModRecord");
    }
    if ((rc = ReadRows(this, &act, qzq::QUERY_ENG_GET_ACT_OF_PROC, {GetSvrID(), proc.GetStr()})) != 0) {
      return fail("ReadRows(Act)");
    }
    if ((rc = wAutoCalcPlanDTime(ulProcID, &act)) != 0) return fail("wAutoCalcPlanDTime");
    for (CEData* set : {&lpChangeProp->cEDataTrans, &lpChangeProp->cEDataProcApp, &lpChangeProp->cEDataActApp,
                        &lpChangeProp->cEDataCond, &lpChangeProp->cEDataExcpt}) {
      if ((rc = write(set)) != 0) return fail("CEXMLFc::ModRecord");
    }
    if (lpChangeProp->cEDataRlvntData.GetDRecordSet() != nullptr && RowCount(&lpChangeProp->cEDataRlvntData) > 0) {
      CEData vars(this, "RlvntData");
      vars = lpChangeProp->cEDataRlvntData;
      if ((rc = wRlvntDataManage(ulProcID, 0, &vars, GetUsrID(), nullptr, nullptr, 0, nullptr)) != 0) {
        return fail("wRlvntDataManage");
      }
    }
    for (CEData* set : {&lpChangeProp->cEDataPrtcp, &lpChangeProp->cEDataParam, &lpChangeProp->cEDataRespGrp,
                        &lpChangeProp->cEDataResp, &lpChangeProp->cEDataMData, &lpChangeProp->cEDataEvent,
                        &lpChangeProp->cEDataActLoop}) {
      if ((rc = write(set)) != 0) return fail("CEXMLFc::ModRecord");
    }
    // 10. The record of the change and the notice to the responsible one.
    if ((rc = wAddEvent('P', 'M', GetUsrID(), ulProcID, 0, 0, 0, 0, nullptr, nullptr)) != 0) return fail("wAddEvent");
    if ((rc = wSendNotifyToResponsiblePrtcp(ulProcID)) != 0) return fail("wSendNotifyToResponsiblePrtcp");
    // 11. The definition change is committed before any restart.
    if ((rc = wSeparateDBTrans(0, 1, 1)) != 0) {
      open = false;
      return fail("wSeparateDBTrans");
    }
    // 12. The touched activities brought in line. The commit above let go
    // of the activity lock: another request (a termination, a suspension,
    // a completion) may have changed the instance since the check. Each
    // restart transaction therefore locks the activities again and takes
    // the instance and activity states as they stand under that lock.
    bool ended = false;
    auto relock = [&]() -> std::uint32_t {
      std::uint32_t lrc = wLockAllAct(ulProcID);
      if (lrc != 0) return lrc;
      CEData now(this, "Procs");
      if ((lrc = ReadRows(this, &now, qzq::QUERY_ENG_GET_PROCS, {GetSvrID(), proc.GetStr()})) != 0) return lrc;
      const std::string st = RowCount(&now) > 0 && MoveTo(&now, 0) ? TextOf(&now, "State") : std::string("C");
      ended = st == "C" || st == "T" || st == "A";
      return ReadRows(this, &act, qzq::QUERY_ENG_GET_ACT_OF_PROC, {GetSvrID(), proc.GetStr()});
    };
    if (restartCnt > 0 && (rc = relock()) != 0) return fail("wLockAllAct");
    for (ULONG i = 0; i < restartCnt; ++i) {
      VY_RESTART_ACT& e = restart[i];
      const CN2S seq(e.ulActSeq);
      if (ended) {
        QZENG_TRACE(ulProcID, "the instance ended before the restart of activity %lu\n", static_cast<ULONG>(e.ulActSeq));
        break;
      }
      if (act.SearchRecord("ActSeq", seq.GetStr(), nullptr) != 0) continue;
      const std::string current = TextOf(&act, "State");
      if (current.empty() || current != std::string(1, e.bState)) {
        // Changed since the check: only a still live activity is restarted,
        // in the state it has now.
        const char now = current.empty() ? '\0' : current[0];
        if (now != 'E' && now != 'R' && now != 'S' && now != 'V' && now != 'W') continue;
        e.bState = now;
      }
      std::uint32_t actRc = 0;
      if (e.bTransType == 'S' || e.bTransType == 'D' || (e.bType != 'P' && e.bType != 'R')) {
        if (e.bState != 'E') continue;
        VY_ACTCMPLT cmplt;
        std::memset(&cmplt, 0, sizeof cmplt);
        cmplt.uwCmpltBy = 1;
        cmplt.ulProcID = ulProcID;
        cmplt.ulActSeq = e.ulActSeq;
        cmplt.lpcEDataAct = &act;
        actRc = wCompleteActivity(&cmplt, nullptr, nullptr, 1, nullptr);
        if (actRc != 0) xERREX(__FILE__, __LINE__, ulProcID, "wCompleteActivity() = %d\n", static_cast<int>(actRc));
      } else {
        CEData stmt(this, "Act");
        if ((rc = wDeleteWitem(ulProcID, e.ulActSeq)) != 0) return fail("wDeleteWitem");
        if (e.bState == 'S' &&
            (rc = stmt.ModRecord(qzq::QUERY_ENG_RESUME_ONE_ACT, GetSvrID(), proc.GetStr(), seq.GetStr(), nullptr)) != 0) {
          return fail("ModRecord(401127)");
        }
        actRc = wRecreateWitem(ulProcID, e.ulActSeq);
        if (actRc != 0) {
          xERREX(__FILE__, __LINE__, ulProcID, "wRecreateWitem() = %d\n", static_cast<int>(actRc));
        } else if (e.bState == 'S') {
          if ((rc = stmt.ModRecord(qzq::QUERY_ENG_KEEP_SUSPENDED_ACT_STATE, GetSvrID(), proc.GetStr(), nullptr)) != 0 ||
              (rc = stmt.ModRecord(qzq::QUERY_ENG_SUSPEND_ACT, GetSvrID(), proc.GetStr(), seq.GetStr(), nullptr)) != 0 ||
              (rc = stmt.ModRecord(qzq::QUERY_ENG_SUSPEND_WITEM, GetSvrID(), proc.GetStr(), nullptr)) != 0) {
            return fail("ModRecord(suspend)");
          }
        }
      }
      if (actRc == 0) continue;
      // The activity failed: everything since the last commit goes, the
      // activity is marked in error on its own, and the next entry follows.
      EndTrans(actRc, 0, 1);
      wResetCEData();
      open = false;
      xERREX(__FILE__, __LINE__, ulProcID, "@@@ [ulProcID = %lu], [ulActSeq = %lu]\n", ulProcID,
             static_cast<ULONG>(e.ulActSeq));
      UWORD finished = 0;
      if ((rc = wManageProcessingErrorOnActivity(ulProcID, e.ulActSeq, static_cast<int>(actRc), nullptr, &finished)) !=
          0) {
        xERREX(__FILE__, __LINE__, ulProcID, "wManageProcessingErrorOnActivity() = %d\n", static_cast<int>(rc));
        rc = actRc;
        return rc;
      }
      if ((rc = BeginTrans(0, 0)) != 0) return fail("CEMisc::BeginTrans");
      open = true;
      if ((rc = relock()) != 0) return fail("wLockAllAct");
    }
    return 0;
  };
  std::uint32_t rc = body();
  VyFree(restart);
  // 13. The listed instance's result into its "ID" element, then the end
  // of this unit of work.
  if (uwSetError != 0) {
    const std::uint32_t src = lpcEXMLFc->SetAttrValue("ID", proc.GetStr(), "ErrCode", CN2S(rc).GetStr());
    if (src != 0) {
      xERREX(__FILE__, __LINE__, ulProcID, "%d = %s\n", static_cast<int>(src), "lpcEXMLFc->SetAttrValue()");
      if (rc == 0) rc = src;
    }
  }
  if (open) {
    const std::uint32_t end = wSeparateDBTrans(rc, 1, 1);
    if (rc == 0) rc = end;
    open = rc == 0;
  }
  if (!open && uwSetError != 0) {
    const std::uint32_t begin = BeginTrans(0, 0);
    if (begin != 0) xERREX(__FILE__, __LINE__, ulProcID, "CEMisc::BeginTrans() = %d\n", static_cast<int>(begin));
  }
  QZENG_TRACE(ulProcID, "wChangePropagation() = %d END\n", static_cast<int>(rc));
  return rc;
}
