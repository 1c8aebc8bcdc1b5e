// Global and definition-wide rows that a registered or modified definition
// names ("#" items of global arrays, definition-wide values of the
// operational environment), and the move of global variables with their
// items between folders.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/move_items.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/rlvnt_model.h"
#include "server/engine/data/rlvnt_rows.h"
#include "server/engine/data/xml_codec.h"
#include "server/query/folder_auth.h"
#include "server/support/qzquery_ids.h"

namespace {

using namespace qzeng::data;

// The id of a missing global variable in a move.
constexpr std::uint32_t kNoSuchGRlvntData = 1331;

std::string Decimal(ULONG v) { return std::to_string(v); }

// The common walk of a registered (bOnlyAdded false) or modified definition.
std::uint32_t UpdateArrayItems(CQZEng* eng, CEXMLFc* x, ULONG org, ULONG def, char envType, bool bOnlyAdded) {
  // The definition's variable rows are filled from the document into a blank record set, so the
  // walk works on the rows as they were sent, with their edit status.
  CEData rows(eng, "RlvntDataDef");
  std::uint32_t rc = rows.CreateBlankRSet();
  if (rc == 0) rc = x->FillDataToRS(eng, 350, def, 0, &rows);
  if (rc == QZ_ERROR_NO_DATA) return 0;  // no variables: nothing to do
  if (rc != 0) return rc;
  // Two sets collect what the walk finds: global receives change rows for new global items, values
  // receives rows for definition-wide values. Both are written after the walk, so a failing row
  // stops the work before either of them reaches its manage call.
  CEData global(eng, "GRlvntData");
  CEData values(eng, "DRlvntDataVal");
  CEData originals(eng, "DRlvntDataVal");
  bool originalsRead = false;
  ULONG globals = 0, definitionWide = 0;
  // Without a Scope column a row counts as "I", which matches neither branch below, so it creates
  // no shared row.
  const bool hasScope = HasField(&rows, "Scope");
  CDRecordSet* rs = rows.GetDRecordSet();
  const ULONG count = RowCount(&rows);
  for (ULONG row = 0; rc == 0 && row < count && MoveTo(&rows, row); ++row) {
    // For a modified definition only the added rows can need new shared rows. The others have
    // their status cleaned, so they bring no change of their own into rows.DBSync further down.
    if (bOnlyAdded && RowStatus(&rows) != qgEditAdd) {
      rs->CleanCurrentStatus();
      continue;
    }
    rc = PutText(&rows, "SvrID", eng->GetSvrID(), 1);
    if (rc == 0) rc = PutText(&rows, "ProcDefID", Decimal(def), 1);
    if (rc != 0) break;
    const std::string scope = hasScope ? TextOf(&rows, "Scope") : "I";
    const std::string name = TextOf(&rows, "RlvntDataDefName");
    rc = CheckParamText(name);
    if (rc != 0) break;
    // Only an item such as "#list.3" that has no global id yet gets a new global row. A plain
    // global variable, or an item already linked, falls through to the last branch.
    if (scope == "G" && !name.empty() && name[0] == '#' && ULongOf(&rows, "GRlvntDataID") == 0) {
      // This call copies the status of the definition row to the new global row, so the change to
      // qgEditUpdate must come after it. Set earlier, a new item would be passed on as a change of
      // an existing one.
      rc = eng->wCreateGRlvntDataFromRlvntDataDef(eng->GetSvrID(), &rows, &global);
      MoveTo(&rows, row);
      if (rc == 0) rs->SetCurrentStatus(qgEditUpdate);
      ++globals;
    } else if (scope == "D" && envType == ID_ENVIRONMENT_OPERATIONAL) {
      bool exists = false;
      if (bOnlyAdded) {
        // A value row only when the original definition has none by the name.
        if (!originalsRead) {
          // The original definition's values are read once, on the first row that needs them, and
          // serve the rest of the walk.
          const std::string param = JoinParams({eng->GetSvrID(), Decimal(org), "%"});
          CDRecordSet* got = nullptr;
          rc = eng->wDBExecute(qzq::QUERY_ENG_GET_DRLVNTDATAVAL_OF_DEF, param.c_str(), nullptr, &got);
          // On failure the record set is still owned here and has to be freed; on success
          // SetDRecordSet hands it to originals. The break leaves rc set, which skips all writing
          // below.
          if (rc != 0) {
            delete got;
            break;
          }
          originals.SetDRecordSet(got);
          originalsRead = true;
        }
        exists = RowCount(&originals) > 0 && originals.SearchRecord("RlvntDataDefName", name.c_str(), nullptr) == 0;
        MoveTo(&rows, row);
      }
      if (exists) {
        rs->CleanCurrentStatus();
      } else {
        // The value row is built under org, the original definition's id, and not under def.
        // wDRlvntDataManage below is called with the same id.
        rc = eng->wCreateDRlvntDataValFromRlvntDataDef(eng->GetSvrID(), org, &rows, &values);
        MoveTo(&rows, row);
        if (rc == 0) rs->SetCurrentStatus(qgEditUpdate);
        ++definitionWide;
      }
    } else {
      rs->CleanCurrentStatus();
    }
  }
  // The global rows go first because their ids are handed out inside wGRlvntDataManage. The items
  // need no folder here: for "#list.3" wSelectGRlvntRS looks up the folder of the array "list".
  if (rc == 0 && globals > 0) {
    rc = eng->wGRlvntDataManage(def, 0, &global, 0, nullptr, eng->GetUsrID());
    // Each definition row links to its new global row.
    for (ULONG row = 0; rc == 0 && row < RowCount(&global) && MoveTo(&global, row); ++row) {
      const std::string name = TextOf(&global, "Name");
      const std::string id = TextOf(&global, "GRlvntDataID");
      // A successful SearchRecord leaves the cursor of rows on the matching row, so the new id is
      // written to the definition row of the same name.
      if (rows.SearchRecord("RlvntDataDefName", name.c_str(), nullptr) == 0) rc = PutText(&rows, "GRlvntDataID", id, 1);
    }
    // The definition rows are written once, after the links are set. A failure in the linking loop
    // therefore leaves them unwritten.
    if (rc == 0) rc = rows.DBSync(1);
  }
  if (rc == 0 && definitionWide > 0) rc = eng->wDRlvntDataManage(0, org, &values, 0, nullptr);
  return rc;
}

}  // namespace

// Registration walks all rows of the definition, whatever their edit status, and takes a
// definition-wide value without looking for one in the original definition.
std::uint32_t CQZEng::wUpdateGDRlvntDataArrayItemByAddProcDef(CEXMLFc* lpcEXMLFc, ULONG ulOrgProcDefID,
                                                              ULONG ulProcDefID, char bEnvType) {
  QZENG_TRACE(GetLogProcID(), "wUpdateGDRlvntDataArrayItemByAddProcDef() START\n");
  const std::uint32_t rc = UpdateArrayItems(this, lpcEXMLFc, ulOrgProcDefID, ulProcDefID, bEnvType, false);
  if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "UpdateArrayItems() = %d\n", static_cast<int>(rc));
  return rc;
}

// Modification handles the added rows alone, and for those of scope D it first looks whether the
// original definition already holds a value by the name.
std::uint32_t CQZEng::wUpdateGDRlvntDataArrayItemByModifyProcDef(CEXMLFc* lpcEXMLFc, ULONG ulOrgProcDefID,
                                                                 ULONG ulProcDefID, char bEnvType) {
  QZENG_TRACE(GetLogProcID(), "wUpdateGDRlvntDataArrayItemByModifyProcDef() START\n");
  const std::uint32_t rc = UpdateArrayItems(this, lpcEXMLFc, ulOrgProcDefID, ulProcDefID, bEnvType, true);
  if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "UpdateArrayItems() = %d\n", static_cast<int>(rc));
  return rc;
}

// Two callbacks do the work for MoveItemsOneByOne: check tests the user's right on the folder a
// variable is stored in, and step moves its items and then the variable. A null server id stands
// for this server.
std::uint32_t CQZEng::wMoveGRlvntDataToOtherFolder(const char* szFldrSvrID, ULONG ulFldrID, VY_PRJOBJ* lpItems,
                                                   ULONG ulCount, VY_PRJOBJ** lppMoved, ULONG* lpulMovedCnt) {
  QZENG_TRACE(GetLogProcID(), "wMoveGRlvntDataToOtherFolder() START\n");
  const std::string dstSvr = szFldrSvrID != nullptr ? szFldrSvrID : GetSvrID();
  // The folder a variable is stored in, 0 when it has no row.
  auto storedFolder = [&](ULONG id, ULONG* folder, bool* exists) {
    const std::string param = JoinParams({GetSvrID(), Decimal(id)});
    CDRecordSet* got = nullptr;
    std::uint32_t rc = wDBExecute(qzq::QUERY_ENG_GET_GRLVNTDATA_ONE, param.c_str(), nullptr, &got);
    CEData row(this, "GRlvntData");
    if (rc == 0) {
      row.SetDRecordSet(got);
    } else {
      delete got;
    }
    *exists = rc == 0 && RowCount(&row) > 0 && MoveTo(&row, 0);
    *folder = *exists ? ULongOf(&row, "FldrID") : 0;
    // A variable without a row is not an error here: rc is 0 and *exists is false, which keeps it
    // apart from a read that failed.
    return rc;
  };
  auto check = [&](const VY_PRJOBJ& item) {
    // The right to move out is checked on the folder the variable is
    // stored in, not on the one the request names. A variable without a
    // row is left to the move, which ends with 1331.
    ULONG folder = 0;
    bool exists = false;
    std::uint32_t rc = storedFolder(item.ulItemID, &folder, &exists);
    if (rc == 0 && exists) rc = CheckUserAuth(this, dstSvr.c_str(), GetUsrID(), folder, AUTHID_FOLDER_CONTENTS_VIEW | AUTHID_ITEM_DELETE, 0);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "call %s error(%d), UserID: [%s], FolderID: [%lu], Auth[%lu] !!!\n",
             "CheckUserAuth", static_cast<int>(rc), GetUsrID(), folder,
             static_cast<ULONG>(AUTHID_FOLDER_CONTENTS_VIEW | AUTHID_ITEM_DELETE));
    }
    return rc;
  };
  // Moves one variable. On failure *what tells how to go on: kSkip when the statement for the
  // items fails, kStopAll for the other failures. On success *what is left as the caller set it.
  auto step = [&](const VY_PRJOBJ& item, qzeng::core::MoveStep* what) {
    CEData row(this, "GRlvntData");
    const std::string param = JoinParams({GetSvrID(), Decimal(item.ulItemID)});
    CDRecordSet* got = nullptr;
    std::uint32_t rc = wDBExecute(qzq::QUERY_ENG_GET_GRLVNTDATA_ONE, param.c_str(), nullptr, &got);
    if (rc != 0) {
      delete got;
      *what = qzeng::core::MoveStep::kStopAll;
      return rc;
    }
    row.SetDRecordSet(got);
    if (RowCount(&row) == 0 || !MoveTo(&row, 0)) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "GV ID => [%lu]\n", static_cast<ULONG>(item.ulItemID));
      *what = qzeng::core::MoveStep::kStopAll;
      return kNoSuchGRlvntData;
    }
    // The old folder and the name have to be taken before FldrID is overwritten, since the
    // statement for the items looks for them in the folder they are leaving.
    const ULONG from = ULongOf(&row, "FldrID");
    const std::string name = TextOf(&row, "Name");
    rc = PutText(&row, "FldrID", Decimal(ulFldrID), 1);
    if (rc != 0) {
      *what = qzeng::core::MoveStep::kStopAll;
      return rc;
    }
    // The items go with their array, out of the folder the array is in.
    const std::string items = JoinParams({Decimal(ulFldrID), dstSvr, Decimal(from), ItemPattern(name)});
    // This runs for every variable that is moved, array or not. For "list" the pattern is
    // "#list.%", which fits its items and not the row "list" itself; that row follows with DBSync.
    rc = wDBExecute(qzq::QUERY_ENG_MOVE_GRLVNTDATA_ITEMS, items.c_str(), nullptr, nullptr);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "wDBExecute() err. (%d)\n", static_cast<int>(rc));
      *what = qzeng::core::MoveStep::kSkip;
      return rc;
    }
    // The variable's own row is written after its items. If the items could not be moved, the row
    // keeps its old folder in the table.
    rc = row.DBSync(1);
    if (rc != 0) *what = qzeng::core::MoveStep::kStopAll;
    return rc;
  };
  const std::uint32_t rc =
      qzeng::core::MoveItemsOneByOne(this, lpItems, ulCount, lppMoved, lpulMovedCnt, check, step);
  QZENG_TRACE(GetLogProcID(), "wMoveGRlvntDataToOtherFolder() = %d END\n", static_cast<int>(rc));
  return rc;
}
