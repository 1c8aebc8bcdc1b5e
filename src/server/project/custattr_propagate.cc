// Propagation of custom-attribute item changes into the definitions
// (mdatadef) of the process definitions that use a template, inside the
// template update's transaction: an added item becomes a definition row per
// object that uses the template (with the item's data file), a changed value
// type reaches the existing rows, and a deleted item leaves its rows in place
// detached from the template.
#include <cstring>
#include <memory>
#include <string>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/folder/folder_rows.h"
#include "server/project/custattr.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"

namespace qzfolder {

namespace {

// Gives QZ_INVALID_VALUE for a missing column, while the helper of the same purpose in the
// template update gives QZ_NO_SUCH_ENTRY. The code therefore shows at which stage the column was
// missed.
std::uint32_t MissingColumn(const char* szColumn) {
  xERR(__FILE__, __LINE__, "%s field is not exist (%d)\n", szColumn, QZ_INVALID_VALUE);
  return QZ_INVALID_VALUE;
}

}  // namespace

// Finds the highest definition number in use for one process definition; the caller adds 1. The
// count column separates "no rows yet" from a real maximum: a count of 0 gives 0 and the first row
// gets number 1, while a maximum of 4 leads to 5.
std::uint32_t GetMaxMDataDefSeq(CDConnection* pConn, const char* pszServerID, ULONG ulProcDefID, ULONG* pulSeq) {
  const std::string def = std::to_string(ulProcDefID);
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_MAX_MDATADEFSEQ, {pszServerID, def.c_str()}, &rs);
  if (rc != 0) return rc;
  // The query must return exactly one row even for a process definition without rows. Anything
  // else is taken as an invalid id, and the output stays unset.
  if (!rs || rs->GetRecordCount() != 1 || rs->MoveFirst() != 0) {
    xERR(__FILE__, __LINE__, "ulProcDefID(%lu) is invalid\n", static_cast<unsigned long>(ulProcDefID));
    return QZ_INVALID_VALUE;
  }
  *pulSeq = MDNum(*rs, "count") == 0 ? 0 : MDNum(*rs, "mdatadefseq");
  return 0;
}

// Expects pItemRS to stand on the added item, already renumbered to its stored version. It picks
// the query that lists the objects using the template, then inserts one definition row per object
// and stages the item's file for each.
std::uint32_t PropagateAddCustomAttribute(CDConnection* pConn, const char* pszServerID, CDRecordSet* pItemRS,
                                          CMDFilePlan* pFiles) {
  CDRecordSet& item = *pItemRS;
  for (const char* c : {"mdtmpltid", "orgmdtmpltid", "mditemseq", "objtype"}) {
    if (!HasCol(item, c)) return MissingColumn(c);
  }
  const ULONG version = MDNum(item, "mdtmpltid"), seq = MDNum(item, "mditemseq");
  const std::string origin = Col(item, "orgmdtmpltid"), type = Col(item, "objtype"), sub = Col(item, "objsubtype");
  const std::string value = Col(item, "valuetype"), seqText = std::to_string(seq);
  std::unique_ptr<CDRecordSet> objects;
  std::uint32_t rc = 0;
  // The object type selects the query. Type A passes its subtype too and has a query of its own
  // for subtype P; T and D are found by the origin alone. The origin is bound twice because these
  // queries have a marker for it in two places.
  if (type == "A" && sub == "P") {
    rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_MDATEDEF_BY_ORGMDTMPLID_PROC,
                           {pszServerID, origin.c_str(), origin.c_str(), sub.c_str()}, &objects);
  } else if (type == "A") {
    rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_MDATEDEF_BY_ORGMDTMPLID,
                           {pszServerID, origin.c_str(), origin.c_str(), sub.c_str()}, &objects);
  } else if (type == "T") {
    rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_MDATEDEF_BY_ORGMDTMPLID_T, {pszServerID, origin.c_str(), origin.c_str()},
                           &objects);
  } else if (type == "D") {
    rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_MDATEDEF_BY_ORGMDTMPLID_D, {pszServerID, origin.c_str(), origin.c_str()},
                           &objects);
  } else {
    // An item of another type has no definitions to add, which counts as success.
    return 0;
  }
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "Execute(QUERY_GET_MDATEDEF_BY_ORGMDTMPLID) err = %d\n", static_cast<int>(rc));
    return rc;
  }
  // The item's data file after the commit: received in this request, copied
  // into the new version, or stored before.
  const std::string itemFile = value == "F" ? pFiles->Source(MDItemFileName(pszServerID, version, seq)) : "";
  return ForRows(objects.get(), [&](QgEditModeEnum) -> std::uint32_t {
    const ULONG def = MDNum(*objects, "procdefid");
    const std::string objseq = Col(*objects, "objseq");
    ULONG last = 0;
    // Asked again for each object, since the insert below raises the maximum. When two objects
    // belong to one process definition whose maximum is 4, the first gets 5 and the second 6; one
    // lookup before the loop would give both 5.
    std::uint32_t r = GetMaxMDataDefSeq(pConn, pszServerID, def, &last);
    if (r != 0) return r;
    const std::string defText = std::to_string(def), next = std::to_string(last + 1);
    // The values are bound by position, so their order is part of the contract with the query.
    r = RunCatalogueQuery(pConn, qzq::QUERY_ADD_MDATADEF_BY_MDITEM,
                          {defText.c_str(), next.c_str(), objseq.c_str(), origin.c_str(), pszServerID, origin.c_str(),
                           seqText.c_str()},
                          nullptr);
    if (r != 0) {
      xERR(__FILE__, __LINE__, "Execute(QUERY_ADD_MDATADEF_BY_MDITEM) err = %d\n", static_cast<int>(r));
      return r;
    }
    if (value != "F") return 0;
    // A file-valued item without a file is not an error: the definition row stays and the gap is
    // written to the debug log.
    if (itemFile.empty()) {
      xDBG(1, __FILE__, __LINE__, " MDItem File(%s) does not exist\n",
           MDItemFileName(pszServerID, version, seq).c_str());
      return 0;
    }
    // The target name uses the same last + 1 as the row inserted above, which ties the file to
    // that row. One source is copied once per object, and this works because Stage copies the file
    // and does not move it.
    return pFiles->Stage(itemFile, MDataDefFileName(pszServerID, def, last + 1));
  });
}

// Must run after the mditem batch. It reads the item back from the catalogue and sends those
// stored values on, so before the batch it would spread the old name and type.
std::uint32_t PropagateUpdateCustomAttribute(CDConnection* pConn, const char* pszServerID, CDRecordSet* pItemRS) {
  CDRecordSet& item = *pItemRS;
  std::string value;
  if (CDField* f = item.GetFields()->GetItem("valuetype")) {
    // Only a change of the value type reaches the definitions.
    if (!f->IsDirty()) return 0;
    value = Col(item, "valuetype");
  }
  for (const char* c : {"mdtmpltid", "mditemseq"}) {
    if (!HasCol(item, c)) return MissingColumn(c);
  }
  const std::string version = Col(item, "mdtmpltid"), seq = Col(item, "mditemseq");
  std::unique_ptr<CDRecordSet> stored;
  // The object type, subtype, origin and name come from the stored item and not from the client's
  // row, from which just the value type and the two keys are taken.
  std::uint32_t rc =
      RunCatalogueQuery(pConn, qzq::QUERY_GET_MDITEM_BY_SEQ, {pszServerID, version.c_str(), seq.c_str()}, &stored);
  if (rc != 0) return rc;
  // Without exactly one stored item there is nothing to pass on, and the update goes on with
  // success.
  if (!stored || stored->GetRecordCount() != 1 || stored->MoveFirst() != 0) return 0;
  const std::string origin = Col(*stored, "orgmdtmpltid"), type = Col(*stored, "objtype");
  // The name is cut to its first 100 bytes before it is bound.
  const std::string sub = Col(*stored, "objsubtype"), name = Col(*stored, "name").substr(0, 100);
  // These are pointers into the strings above, which must stay alive and unchanged until the query
  // has run. Both queries below share this list, so their markers must keep the same order.
  const std::vector<const char*> params = {type.c_str(), sub.c_str(), value.c_str(), name.c_str(),
                                           pszServerID, origin.c_str(), seq.c_str()};
  // A value type of "S" uses the plain update; another type uses the reset variant with the same
  // parameters.
  rc = value == "S" ? RunCatalogueQuery(pConn, qzq::QUERY_UPDATE_MDATADEF_BY_MDITEM, params, nullptr)
                    : RunCatalogueQuery(pConn, qzq::QUERY_UPDATE_MDATADEF_BY_MDITEM_RESET, params, nullptr);
  if (rc != 0) xERR(__FILE__, __LINE__, "Execute(QUERY_UPDATE_MDATADEF_BY_MDITEM) err = %d\n", static_cast<int>(rc));
  return rc;
}

// One statement handles all definition rows of the item, so there is no loop over objects. No file
// is staged or removed here.
std::uint32_t PropagateDeleteCustomAttribute(CDConnection* pConn, const char* pszServerID, CDRecordSet* pItemRS) {
  for (const char* c : {"mdtmpltid", "mditemseq"}) {
    if (!HasCol(*pItemRS, c)) return MissingColumn(c);
  }
  const std::string version = Col(*pItemRS, "mdtmpltid"), seq = Col(*pItemRS, "mditemseq");
  const std::uint32_t rc =
      RunCatalogueQuery(pConn, qzq::QUERY_UPDATE_MDATADEF_TO_LOCAL, {pszServerID, version.c_str(), seq.c_str()}, nullptr);
  if (rc != 0) xERR(__FILE__, __LINE__, "Execute(QUERY_UPDATE_MDATADEF_TO_LOCAL) err = %d\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t PropagateCustomAttributes(CDConnection* pConn, const char* pszServerID, CDRecordSet* pItemRS,
                                        CDRecordSet* /*pEnumRS*/, CMDFilePlan* pFiles) {
  // ForRows puts pItemRS on a row and passes its edit state; the three helpers read that current
  // row and must not move the set. Rows in another state give 0. The enumeration set is accepted
  // but not used.
  return ForRows(pItemRS, [&](QgEditModeEnum st) -> std::uint32_t {
    std::uint32_t rc = 0;
    if (st == qgEditAdd) {
      if ((rc = PropagateAddCustomAttribute(pConn, pszServerID, pItemRS, pFiles)) != 0) {
        xERR(__FILE__, __LINE__, "PropagateAddCustomAttribute err = %d\n", static_cast<int>(rc));
      }
    } else if (st == qgEditDelete) {
      if ((rc = PropagateDeleteCustomAttribute(pConn, pszServerID, pItemRS)) != 0) {
        xERR(__FILE__, __LINE__, "PropagateDeleteCustomAttribute err = %d\n", static_cast<int>(rc));
      }
    } else if (st == qgEditUpdate) {
      if ((rc = PropagateUpdateCustomAttribute(pConn, pszServerID, pItemRS)) != 0) {
        xERR(__FILE__, __LINE__, "PropagateUpdateCustomAttribute err = %d\n", static_cast<int>(rc));
      }
    }
    return rc;
  });
}

}  // namespace qzfolder
