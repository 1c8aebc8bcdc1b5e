// The forms of new work items: one WitemApp row per application of the
// activity for every new work item, chosen by the application's
// initialisation option ("N" new, blank or filled from a form-valued
// variable; "L" new loop, taking over the process's earlier forms in turn;
// others open, sharing the first matching earlier form), built in memory
// and numbered from the process's counter. The creation writes them.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/runtime/pki_file.h"
#include "common/runtime/qzerror.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/engine/flow/flow_util.h"
#include "server/engine/workitem/witem_util.h"
#include "server/support/file_store.h"
#include "server/support/qzquery_ids.h"

using namespace qzeng::flow;

namespace {

using qzeng::Logged;

// Builds the form rows of new work items in memory, in two passes. MakeWitemForms reads the
// activity's applications and the process's earlier forms once, then calls wInsertWitemApp for
// each new item, which adds one row per application. Rows still numbered 0 are then counted and
// numbered from one reserved block, so the numbering must come after the building. The earlier
// forms are one set shared by the whole run: a form taken for one item stays marked for the items
// after it. A form filled from a variable is numbered at once.
bool Exists(const char* path) {
  struct stat st{};
  return path[0] != '\0' && ::stat(path, &st) == 0;
}

// The delete mark means that a new loop form has taken this earlier form over. It lives in the
// record set in memory; nothing here writes that set back to the table.
bool Taken(CEData* rows) { return rows->GetDRecordSet()->GetCurrentStatus() == qgEditDelete; }

// The application's fields used here; type and extension are those of the
// process application, so that an e-form ("F") or a form the form server
// keeps ("B") is opened as one.
struct App {
  std::string procAppSeq, actAppSeq, appVer, appSvrID, appID, type, extName;
  // 0 means that no variable stands behind the form; the matching of earlier forms depends on it.
  ULONG rlvntDataSeq = 0;
};

// Whether the earlier form at the current row matches the application by
// the keys of the open mode.
bool OpenKeys(CEData* old, const App& a) {
  // Server and application must agree in both cases. With a variable behind the form that is
  // enough; without one the earlier form must also belong to the same process application.
  if (Str(old, "AppSvrID") != a.appSvrID || Str(old, "AppID") != a.appID) return false;
  return a.rlvntDataSeq != 0 || Str(old, "ProcAppSeq") == a.procAppSeq;
}

}  // namespace

// Works for the item at the current row of lpcEDataWitemNew, which the caller must have
// positioned. Each application first gets a case: 1 blank, 3 shared, 4 loop, 5 copied from a
// variable's file. The case then decides which default values are replaced before the row is
// written. A failure ends the method and leaves the rows added so far in the set.
std::uint32_t CQZEng::wInsertWitemApp(ULONG ulProcID, ULONG ulActSeq, CEData* lpcEDataActApp, CEData* lpcEDataWitemNew,
                                      CEData* lpcEDataWitemAppOld, CEData* lpcEDataWitemAppNew) {
  const CN2S proc(ulProcID), act(ulActSeq);
  const std::string witemSeq = Str(lpcEDataWitemNew, "WitemSeq");
  const ULONG apps = Rows(lpcEDataActApp), olds = Rows(lpcEDataWitemAppOld);
  std::uint32_t rc = 0;
  for (ULONG i = 0; i < apps; ++i) {
    if ((rc = lpcEDataActApp->MoveToPos(i)) != 0) return Logged(ulProcID, "CEData::MoveToPos(ActApp)", rc);
    App a;
    a.procAppSeq = Str(lpcEDataActApp, "ProcAppSeq");
    a.actAppSeq = Str(lpcEDataActApp, "ActAppSeq");
    a.appVer = Str(lpcEDataActApp, "AppVer");
    a.appSvrID = Str(lpcEDataActApp, "AppSvrID");
    a.appID = Str(lpcEDataActApp, "AppID");
    a.type = Str(lpcEDataActApp, "Type");
    a.extName = Str(lpcEDataActApp, "ExtName");
    a.rlvntDataSeq = Num(lpcEDataActApp, "RlvntDataSeq");
    const char option = Ch(lpcEDataActApp, "InitOption");
    // Case 1 is also the fallback: a search that finds nothing or a variable file that is not
    // there gives a blank form, not an error.
    int kase = 1;
    long oldRow = -1;
    char valueFile[QZ_PATH_BUFFER_SIZE] = "";
    if (option == 'N') {
      if (a.rlvntDataSeq != 0) {
        // The variable's value must name this very form as server, dot, application: server "S1"
        // and OrgAppID 7 look for "S1.7". A variable that holds another form leaves the new one
        // blank.
        const std::string wanted = a.appSvrID + "." + Str(lpcEDataActApp, "OrgAppID");
        CEData* vars = nullptr;
        if (wGetRlvntDataRS(ulProcID, &vars) == 0 && vars != nullptr &&
            vars->SearchRecord("RlvntDataSeq", CN2S(a.rlvntDataSeq).GetStr(), "Value", wanted.c_str(), nullptr) == 0) {
          const char scope = Ch(vars, "Scope", 'I');
          if (scope == 'G') {
            wGetGRlvntDataFilePath(Num(vars, "GRlvntDataID"), valueFile);
          } else if (scope == 'D') {
            wGetDRlvntDataFilePath(Num(vars, "OrgProcDefID"), a.rlvntDataSeq, valueFile);
          } else {
            wGetRlvntDataFilePath(ulProcID, a.rlvntDataSeq, valueFile);
          }
          // Without this test a variable with no file on disk would make the copy below fail and
          // stop the creation.
          if (Exists(valueFile)) kase = 5;
        }
      }
    } else if (option == 'L') {
      for (ULONG r = 0; r < olds; ++r) {
        if (lpcEDataWitemAppOld->MoveToPos(r) != 0) continue;
        // Asks just whether the process has had such a form, and counts those already taken. When
        // the earlier forms are used up the case is therefore still 4, and the row keeps the blank
        // defaults.
        const bool match = Str(lpcEDataWitemAppOld, "AppID") == a.appID &&
                           (a.rlvntDataSeq != 0 || Str(lpcEDataWitemAppOld, "ProcAppSeq") == a.procAppSeq);
        if (match) {
          kase = 4;
          break;
        }
      }
    } else if (olds > 0) {
      for (ULONG r = 0; r < olds; ++r) {
        if (lpcEDataWitemAppOld->MoveToPos(r) == 0 && OpenKeys(lpcEDataWitemAppOld, a)) {
          kase = 3;
          oldRow = static_cast<long>(r);
          break;
        }
      }
    }
    std::string pki = "N", mapID = "0", prtcp, prtcpName, appVer = a.appVer, appSvrID = a.appSvrID, appID = a.appID;
    // Sequence "0" leaves the row to the numbering pass in MakeWitemForms; a MapID of "0" gets the
    // row's own number there.
    std::string seq = "0", state = "N";
    bool setPrtcp = false;
    if (kase == 3) {
      lpcEDataWitemAppOld->MoveToPos(static_cast<ULONG>(oldRow));
      pki = Str(lpcEDataWitemAppOld, "PKIType");
      // Keeping the earlier MapID is what shares the form: an earlier form with MapID 12 gives a
      // new row, numbered 40 for instance, that still has MapID 12.
      mapID = Str(lpcEDataWitemAppOld, "MapID");
      prtcp = Str(lpcEDataWitemAppOld, "Prtcp");
      prtcpName = Str(lpcEDataWitemAppOld, "PrtcpName");
      setPrtcp = true;
    } else if (kase == 4) {
      setPrtcp = true;
      for (ULONG r = 0; r < olds; ++r) {
        // Skipping taken forms hands them out in turn. With matching forms of MapID 11 and 12 and
        // three new items, the first item takes 11, the second 12, and the third finds none and
        // later gets its own number.
        if (lpcEDataWitemAppOld->MoveToPos(r) != 0 || Taken(lpcEDataWitemAppOld)) continue;
        const bool match = a.rlvntDataSeq != 0 ? (Str(lpcEDataWitemAppOld, "AppSvrID") == a.appSvrID &&
                                                  Str(lpcEDataWitemAppOld, "AppID") == a.appID)
                                               : Str(lpcEDataWitemAppOld, "ProcAppSeq") == a.procAppSeq;
        if (!match) continue;
        pki = Str(lpcEDataWitemAppOld, "PKIType");
        mapID = Str(lpcEDataWitemAppOld, "MapID");
        // Without a variable the match is by ProcAppSeq alone, so the earlier form may have
        // another version, server or application. The row must name those of the form it takes
        // over.
        appVer = Str(lpcEDataWitemAppOld, "AppVer");
        appSvrID = Str(lpcEDataWitemAppOld, "AppSvrID");
        appID = Str(lpcEDataWitemAppOld, "AppID");
        prtcp = Str(lpcEDataWitemAppOld, "Prtcp");
        prtcpName = Str(lpcEDataWitemAppOld, "PrtcpName");
        // Must be set before the next row is built, or two new rows would take the same form.
        lpcEDataWitemAppOld->GetDRecordSet()->SetCurrentStatus(qgEditDelete);
        break;
      }
      if (pki.empty()) pki = "N";
    } else if (kase == 5) {
      ULONG number = 0;
      // This form needs its number now, because the number goes into the name of the stored file.
      if ((rc = wGetNewIDByOtherConn(&number, proc.GetStr(), 1, 0)) != 0) {
        return Logged(ulProcID, "wGetNewIDByOtherConn", rc);
      }
      char stored[QZ_PATH_BUFFER_SIZE] = "";
      GetFileNameByType(eWitemApp_File, GetSvrID(), ulProcID, number, stored);
      if ((rc = CopyFileAndBackup(valueFile, stored)) != 0) return Logged(ulProcID, "CEMisc::CopyFileAndBackup", rc);
      CQZPkiFile pkiFile;
      if ((rc = pkiFile.Open(stored)) != 0) return Logged(ulProcID, "CQZPkiFile::Open", rc);
      pki = std::string(1, static_cast<char>(pkiFile.GetPkiType()));
      // A sequence other than 0 keeps the numbering pass away from this row, so the row and its
      // file name stay in step.
      seq = mapID = CN2S(number).GetStr();
      state = "I";
    }
    if ((rc = lpcEDataWitemAppNew->GetDRecordSet()->AddNew()) != 0) return Logged(ulProcID, "CDRecordSet::AddNew", rc);
    rc = lpcEDataWitemAppNew->ModRecordByCurPos(
        0, "SvrID", GetSvrID(), "ProcID", proc.GetStr(), "WitemSeq", witemSeq.c_str(), "WitemAppSeq", seq.c_str(),
        "State", state.c_str(), "PKIType", pki.c_str(), "ProcAppSeq", a.procAppSeq.c_str(), "ActAppSeq",
        a.actAppSeq.c_str(), "ActSeq", act.GetStr(), "MapID", mapID.empty() ? "0" : mapID.c_str(), "AppVer",
        appVer.empty() ? "0" : appVer.c_str(), "AppSvrID", appSvrID.c_str(), "AppID", appID.empty() ? "0" : appID.c_str(),
        "ModifyDTime", GetSvrTime(), nullptr);
    if (rc == 0 && !a.type.empty()) rc = lpcEDataWitemAppNew->ModRecordByCurPos(0, "Type", a.type.c_str(), nullptr);
    if (rc == 0 && !a.extName.empty()) {
      rc = lpcEDataWitemAppNew->ModRecordByCurPos(0, "ExtName", a.extName.c_str(), nullptr);
    }
    if (rc == 0 && setPrtcp) {
      rc = lpcEDataWitemAppNew->ModRecordByCurPos(0, "Prtcp", prtcp.c_str(), "PrtcpName", prtcpName.c_str(), nullptr);
    }
    if (rc != 0) return Logged(ulProcID, "CEData::ModRecordByCurPos(WitemApp)", rc);
  }
  return 0;
}

namespace qzeng::witem {

std::uint32_t MakeWitemForms(CQZEng* eng, unsigned long ulProcID, unsigned long ulActSeq, char bKind,
                             unsigned long ulRemaining, CEData* lpcEDataWitemNew, CEData* lpcEDataWitemAppNew) {
  const CN2S proc(ulProcID), act(ulActSeq);
  CEData actApp(eng, "ActApp");
  std::uint32_t rc = 0;
  if (bKind == ID_WITEM_SUBPROCEX) {
    // The remaining count chooses the step of an extended sub-process: 1 sends "1" to the query, 2
    // sends "0", and other counts are refused.
    if (ulRemaining != 1 && ulRemaining != 2) {
      xERREX(__FILE__, __LINE__, ulProcID, "Extended Sub-Process Activity. = %d\n", QZ_ERROR_INVALID_PRTCP);
      return QZ_ERROR_INVALID_PRTCP;
    }
    actApp.SetCheckReservedWord();
    rc = actApp.GetRecord(qzq::QUERY_ENG_GET_ACTAPP_OF_STEP, eng->GetSvrID(), proc.GetStr(), act.GetStr(),
                          ulRemaining == 1 ? "1" : "0", nullptr);
  } else {
    rc = actApp.GetRecord(qzq::QUERY_ENG_GET_ACTAPP_OF_ACT, eng->GetSvrID(), proc.GetStr(), act.GetStr(), nullptr);
  }
  if (rc != 0) return Logged(ulProcID, "CEData::GetRecord(ActApp)", rc);
  // Returns before CreateBlankRSet, so without applications the caller's set is not prepared here.
  if (Rows(&actApp) == 0) return 0;
  CEData old(eng, "WitemApp");
  if ((rc = old.GetRecord(qzq::QUERY_ENG_GET_EARLIER_WITEMAPP, eng->GetSvrID(), proc.GetStr(), nullptr)) != 0) {
    return Logged(ulProcID, "CEData::GetRecord(401906)", rc);
  }
  if ((rc = lpcEDataWitemAppNew->CreateBlankRSet()) != 0) return Logged(ulProcID, "CEData::CreateBlankRSet", rc);
  const ULONG items = Rows(lpcEDataWitemNew);
  for (ULONG i = 0; i < items; ++i) {
    if ((rc = lpcEDataWitemNew->MoveToPos(i)) != 0) return Logged(ulProcID, "CEData::MoveToPos(Witem)", rc);
    if ((rc = eng->wInsertWitemApp(ulProcID, ulActSeq, &actApp, lpcEDataWitemNew, &old, lpcEDataWitemAppNew)) != 0) {
      return Logged(ulProcID, "wInsertWitemApp", rc);
    }
  }
  const ULONG forms = Rows(lpcEDataWitemAppNew);
  ULONG unnumbered = 0;
  for (ULONG i = 0; i < forms; ++i) {
    if (lpcEDataWitemAppNew->MoveToPos(i) == 0 && Num(lpcEDataWitemAppNew, "WitemAppSeq") == 0) ++unnumbered;
  }
  if (unnumbered == 0) return 0;
  ULONG next = 0;
  // One call reserves the whole block: with 3 unnumbered rows and a first number of 40, the loop
  // below hands out 40, 41 and 42.
  if ((rc = eng->wGetNewIDByOtherConn(&next, proc.GetStr(), unnumbered, 0)) != 0) {
    return Logged(ulProcID, "wGetNewIDByOtherConn", rc);
  }
  for (ULONG i = 0; i < forms; ++i) {
    if ((rc = lpcEDataWitemAppNew->MoveToPos(i)) != 0) return Logged(ulProcID, "CEData::MoveToPos(WitemApp)", rc);
    if (Num(lpcEDataWitemAppNew, "WitemAppSeq") != 0) continue;
    const CN2S number(next++);
    if ((rc = lpcEDataWitemAppNew->FillData("WitemAppSeq", number.GetStr(), 1)) != 0) {
      return Logged(ulProcID, "CEData::FillData", rc);
    }
    // A form that shares nothing maps to itself: row 41 with MapID 0 gets MapID 41. Shared and
    // taken-over forms keep the MapID they brought.
    if (Num(lpcEDataWitemAppNew, "MapID") == 0 && (rc = lpcEDataWitemAppNew->FillData("MapID", number.GetStr(), 1)) != 0) {
      return Logged(ulProcID, "CEData::FillData", rc);
    }
  }
  return 0;
}

}  // namespace qzeng::witem
