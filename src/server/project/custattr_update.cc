// The custom-attribute template update (55856): templates, items and
// enumeration rows added, changed and deleted at once. A change to an
// existing template makes a new version (a copy of its latest version under
// a new id, "sp_copy_md"), to which the client's rows are then applied; the
// item changes reach the process definitions that use the template in the
// same transaction. Stored files (the version's item files, received item
// data files, definition data files) are put in place only after the commit.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "common/runtime/file_type.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzpath.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_command.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_name_lock.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/folder/folder_rows.h"
#include "server/folder/qzsfolder.h"
#include "server/project/custattr.h"
#include "server/query/folder_auth.h"
#include "server/support/file_store.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/user_auth_cache.h"

namespace qzfolder {

namespace {

// New folder ids carry this offset over the counter's value.
constexpr ULONG kFolderIDOffset = 200;
// The staged copy lies beside its target, so the later rename stays within one directory and
// replaces the target in one step.
constexpr const char* kStageSuffix = ".qzstage";

// True for regular files alone: an empty path, a missing file and a directory all give false.
bool Exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::uint32_t Missing(const char* szColumn) {
  xERR(__FILE__, __LINE__, "%s field is not exist (%d)\n", szColumn, QZ_NO_SUCH_ENTRY);
  return QZ_NO_SUCH_ENTRY;
}

// Reports the first missing column and stops there. Callers run it before reading, because they
// could not tell an absent column from an empty one by the value.
std::uint32_t Need(CDRecordSet& rs, std::initializer_list<const char*> columns) {
  for (const char* c : columns) {
    if (!HasCol(rs, c)) return Missing(c);
  }
  return 0;
}

// Sets a key column of a row that is written back by that key (an update or
// delete moved to a new version).
std::uint32_t PutKey(CDRecordSet& rs, const char* pszName, ULONG ulValue) {
  std::uint32_t rc = MDPutNum(rs, pszName, ulValue);
  if (rc == 0) rs.ForgetStoredRow();
  return rc;
}

// Tells rows that will be written from rows the client sent along unchanged; the latter need no
// check-out and no new version.
bool IsChange(QgEditModeEnum st) { return st == qgEditAdd || st == qgEditUpdate || st == qgEditDelete; }

std::uint32_t NewTemplateID(CDConnection* pConn, const char* pszServerID, ULONG* pulID) {
  const std::uint32_t rc = GetNewID(pConn, pszServerID, "MDTmpltID", 1, pulID);
  if (rc != 0) xERR(__FILE__, __LINE__, "GetNewID(MDTmpltID) err. (%d)\n", static_cast<int>(rc));
  return rc;
}

// The member holding the check-out of a folder must be the caller.
std::uint32_t CheckFolderHolder(CDConnection* pConn, const char* pszServerID, const char* pszUserID, ULONG ulFolderID) {
  // The check-out looked up is that of the folder, node type 'F'. The user templates are
  // different: there the template itself is the node, with type 'J'.
  char holder[kIdWidth] = "";
  const std::string node = std::to_string(ulFolderID);
  const std::uint32_t rc = GetCheckedOutUserIDByNodeID(pConn, pszServerID, 'F', node.c_str(), holder);
  if (rc != 0) return rc;
  if (std::strcmp(holder, pszUserID) != 0) {
    xERR(__FILE__, __LINE__, "You are not checked this MDTmplt out.\n");
    return QZ_NOT_CHECKOUT_USER;
  }
  return 0;
}

// The check-out of the folder of an existing template for its item and
// enumeration rows; each template is looked up once per request.
class CTemplateHolderCheck {
 public:
  // Keeps the pointers it is given without copying the texts, so the connection and both strings
  // must outlive the object.
  CTemplateHolderCheck(CDConnection* pConn, const char* pszServerID, const char* pszUserID)
      : m_pConn(pConn), m_szServerID(pszServerID), m_szUserID(pszUserID) {}
  // Goes from the row to its template version, from there to the folder, and then to the member
  // holding that folder. It must run before the row is renumbered: the origin is compared with the
  // ids the client sent, and after renumbering an added template would no longer be found in the
  // list.
  std::uint32_t Check(CDRecordSet& rs, const MDIDList& addIDList) {
    const ULONG origin = HasCol(rs, "orgmdtmpltid") ? MDNum(rs, "orgmdtmpltid") : 0;
    ULONG ignored = 0;
    // The template is being created by this request, so there is no folder yet that could be
    // checked out.
    if (origin != 0 && FindNewMDTmpltID(addIDList, origin, &ignored)) return 0;
    ULONG version = 0;
    // With an origin the latest stored version decides; without one, or with 0, the row's own
    // version id is used.
    if (origin != 0) {
      if (std::uint32_t rc = GetLastMDTmpltID(m_pConn, m_szServerID, origin, &version); rc != 0) return rc;
    } else {
      if (!HasCol(rs, "mdtmpltid")) return Missing("mdtmpltid");
      version = MDNum(rs, "mdtmpltid");
    }
    if (m_checked.count(version) != 0) return 0;
    ULONG folder = 0;
    std::uint32_t rc = GetParentFolderByParentTmpltID(m_pConn, m_szServerID, version, &folder);
    if (rc == 0) rc = CheckFolderHolder(m_pConn, m_szServerID, m_szUserID, folder);
    // Remembered after a success alone. Item and enumeration rows of the same version then skip
    // the folder lookup and the holder lookup.
    if (rc == 0) m_checked.insert(version);
    return rc;
  }

 private:
  CDConnection* m_pConn;
  const char* m_szServerID;
  const char* m_szUserID;
  std::set<ULONG> m_checked;
};

std::uint32_t RunBatch(CDConnection* pConn, CDRecordSet* pRS, const char* pszTable) {
  return WriteRows(pConn, pRS, pszTable, "CDRecordSet::UpdateBatch(%s) err. (%d)\n");
}

// Opens an empty record set that has the columns of the table. The caller's pointer is set after a
// successful open and stays as it was otherwise.
std::uint32_t OpenBlank(const char* pszTable, std::unique_ptr<CDRecordSet>* pRS) {
  char path[QZ_PATH_BUFFER_SIZE] = "";
  GetBlankRSFileName(pszTable, path);
  auto rs = std::make_unique<CDRecordSet>();
  const std::uint32_t rc = rs->Open(path);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "Blank record set of %s: Open() = %d\n", pszTable, static_cast<int>(rc));
    return rc;
  }
  *pRS = std::move(rs);
  return 0;
}

}  // namespace

// ---- small helpers ------------------------------------------------------------------------

bool FindNewMDTmpltID(const MDIDList& list, ULONG ulOldID, ULONG* pulNewID) {
  // The first pair with the old id wins, and the output is not touched when none matches, so
  // callers must test the result before using the new id.
  for (const VY_DUAL_IDNUM& p : list) {
    if (p.ulOldID == ulOldID) {
      *pulNewID = p.ulNewID;
      return true;
    }
  }
  return false;
}

ULONG MDNum(CDRecordSet& rs, const char* pszName) {
  // An empty or non-numeric text gives 0. Callers rely on this where they treat 0 as "not given",
  // as CTemplateHolderCheck does with the origin.
  const std::string v = Col(rs, pszName);
  return static_cast<ULONG>(std::strtoul(v.c_str(), nullptr, 10));
}

std::uint32_t MDPutText(CDRecordSet& rs, const char* pszName, const char* pszValue) {
  // A record set without fields and one without this column end in the same error, so a caller
  // need not test for the column first.
  CDField* f = rs.GetFields() != nullptr ? rs.GetFields()->GetItem(pszName) : nullptr;
  if (f == nullptr) return Missing(pszName);
  return f->PutValue(pszValue, 1);
}

std::uint32_t MDPutNum(CDRecordSet& rs, const char* pszName, ULONG ulValue) {
  // Keeps the low 32 bits, the width in which the id pairs are held as well: 4294967301 would be
  // stored as "5".
  return MDPutText(rs, pszName, std::to_string(ulValue & 0xFFFFFFFFul).c_str());
}

std::string MDItemFileName(const char* pszServerID, ULONG ulMDTmpltID, ULONG ulItemSeq) {
  // Starts empty, so if no path is filled in the function returns an empty string.
  // CMDFilePlan::Stage refuses that as a target and Source reports it as no file.
  char path[QZ_PATH_BUFFER_SIZE] = "";
  GetFileNameByType(eMDItem_DataFile, pszServerID, ulMDTmpltID, ulItemSeq, path);
  return path;
}

std::string MDataDefFileName(const char* pszServerID, ULONG ulProcDefID, ULONG ulDefSeq) {
  char path[QZ_PATH_BUFFER_SIZE] = "";
  GetFileNameByType(eMDataDef_DataFile, pszServerID, ulProcDefID, ulDefSeq, path);
  return path;
}

// Dropping an uncommitted plan deletes the staged copies and leaves the targets untouched. The
// early returns of the update rely on this for their file cleanup.
CMDFilePlan::~CMDFilePlan() {
  if (m_committed) return;
  for (const Entry& e : m_entries) ::unlink(e.staged.c_str());
}

// Copies the source beside the target and notes the pair; the target itself does not change until
// Commit.
std::uint32_t CMDFilePlan::Stage(const std::string& from, const std::string& to) {
  if (to.empty()) {
    xERR(__FILE__, __LINE__, "No stored path for [%s] (%d)\n", from.c_str(), QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  const std::string staged = to + kStageSuffix;
  // The copy is made before looking for an earlier entry, so staging a target twice replaces the
  // staged content and the last source wins. The update uses this: the old version's file of an
  // item is staged first, and a file received for that item then takes its place.
  const std::uint32_t rc = QZCopyFile(from.c_str(), staged.c_str());
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "QZCopyFile(%s, %s) = %d\n", from.c_str(), staged.c_str(), static_cast<int>(rc));
    ::unlink(staged.c_str());
    return rc;
  }
  // The target is already in the plan and its staged file has just been overwritten. A second
  // entry would make Commit rename a file that is gone.
  for (const Entry& e : m_entries) {
    if (e.target == to) return 0;
  }
  m_entries.push_back({staged, to});
  return 0;
}

// Prefers the staged copy, because that is what the target will hold after the commit. Otherwise
// it gives the stored file if it exists, or an empty string if there is none.
std::string CMDFilePlan::Source(const std::string& stored) const {
  for (const Entry& e : m_entries) {
    if (e.target == stored) return e.staged;
  }
  return Exists(stored) ? stored : std::string();
}

std::uint32_t CMDFilePlan::Commit() {
  // Set before the renames, so that the destructor leaves the entries alone; failed ones are
  // removed in the loop below.
  m_committed = true;
  std::uint32_t first = 0;
  for (const Entry& e : m_entries) {
    // A failed rename does not stop the loop, because the rows are already stored and the
    // remaining files still belong to them. The first error is returned.
    if (std::rename(e.staged.c_str(), e.target.c_str()) != 0) {
      xERR(__FILE__, __LINE__, "rename(%s) failed after the commit (%d)\n", e.target.c_str(), QZ_CANNOT_CREATE_FILE);
      ::unlink(e.staged.c_str());
      if (first == 0) first = QZ_CANNOT_CREATE_FILE;
    }
  }
  return first;
}

// ---- versions and folders ------------------------------------------------------------------

std::uint32_t GetLastMDTmpltID(CDConnection* pConn, const char* pszServerID, ULONG ulOrgMDTmpltID,
                               ULONG* pulLastMDTmpltID) {
  // Maps the origin, which all versions of a template share, to the id of its newest stored
  // version. An origin that does not yield exactly one row is an error, and the output is then not
  // written.
  const std::string origin = std::to_string(ulOrgMDTmpltID);
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_LASTEST_MDTMPLTID, {pszServerID, origin.c_str()}, &rs);
  if (rc != 0) return rc;
  if (!rs || rs->GetRecordCount() != 1 || rs->MoveFirst() != 0) {
    xERR(__FILE__, __LINE__, "orgmdtmpltid(%lu) is invalid\n", static_cast<unsigned long>(ulOrgMDTmpltID));
    return QZ_INVALID_VALUE;
  }
  *pulLastMDTmpltID = MDNum(*rs, "mdtmpltid");
  return 0;
}

std::uint32_t GetParentFolderByParentTmpltID(CDConnection* pConn, const char* pszServerID, ULONG ulParentMDTmpltID,
                                             ULONG* pulFolderID) {
  const std::string parent = std::to_string(ulParentMDTmpltID);
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_PARENT_TMPLT_FOLDERID, {pszServerID, parent.c_str()}, &rs);
  if (rc != 0) return rc;
  // Exactly one row must come back; no folder, or more than one, is an error and leaves the output
  // unset.
  if (!rs || rs->GetRecordCount() != 1 || rs->MoveFirst() != 0) {
    xERR(__FILE__, __LINE__, "ulParentMDTmpltID(%lu) is invalid\n", static_cast<unsigned long>(ulParentMDTmpltID));
    return QZ_INVALID_VALUE;
  }
  *pulFolderID = MDNum(*rs, "fldrid");
  return 0;
}

std::uint32_t UpdateFolderAboutTemplate(CDRecordSet** ppFolderRS, CDRecordSet* pManagerRS, const char* pszServerID,
                                        ULONG ulNewMDTmpltID, ULONG ulClientFolderID, ULONG ulNewFolderID) {
  // The folder set is created with the first added template and reused for later ones. The release
  // hands the record set to the caller, whose FolderSet deletes it.
  if (*ppFolderRS == nullptr) {
    std::unique_ptr<CDRecordSet> blank;
    if (std::uint32_t rc = OpenBlank("fldrlist", &blank); rc != 0) return rc;
    *ppFolderRS = blank.release();
  }
  CDRecordSet& rs = **ppFolderRS;
  std::uint32_t rc = rs.AddNew();
  const std::string creator = std::to_string(ulNewMDTmpltID);
  if (rc == 0) rc = MDPutText(rs, "svrid", pszServerID);
  if (rc == 0) rc = MDPutNum(rs, "fldrid", ulNewFolderID);
  if (rc == 0) rc = MDPutText(rs, "type", "M");
  if (rc == 0) rc = MDPutText(rs, "ispublic", "T");
  if (rc == 0) rc = MDPutText(rs, "inherittype", "N");
  // For this kind of folder the creator id is the template's new id and not a user id.
  if (rc == 0) rc = MDPutText(rs, "creatorid", creator.c_str());
  // The parent is the same folder on which UpdateTemplates has asked for the right to create
  // subfolders.
  if (rc == 0) rc = MDPutNum(rs, "parentfldrid", kCustomAttrTemplateFolder);
  if (rc == 0) rc = MDPutNum(rs, "ver", 1);
  if (rc == 0) rc = MDPutText(rs, "name", "Extensible Custom Attribute Template");
  if (rc != 0) return rc;
  // The client could not know the folder id, so its manager rows carry a provisional one. Those
  // rows are moved to the real id; rows of other folders stay as they are.
  return ForRows(pManagerRS, [&](QgEditModeEnum) -> std::uint32_t {
    if (!HasCol(*pManagerRS, "fldrid") || MDNum(*pManagerRS, "fldrid") != ulClientFolderID) return 0;
    return MDPutNum(*pManagerRS, "fldrid", ulNewFolderID);
  });
}

// ---- renumbering ---------------------------------------------------------------------------

std::uint32_t ModifyMDTmpltByNewMDTmpltID(CDConnection* pConn, const char* pszServerID, CDRecordSet* pTmpltRS,
                                          CDRecordSet* pItemRS, CDRecordSet** ppFolderRS, CDRecordSet* pManagerRS,
                                          MDIDList* pAddIDList, MDIDList* pModIDList) {
  // Works on the current row, which must be an added or an updated one; UpdateTemplates sends
  // deleted rows to SetLastMDTmpltID. Both states draw a new template id. An added row also gets a
  // folder, while an updated one becomes the next version of an existing origin.
  CDRecordSet& rs = *pTmpltRS;
  const QgEditModeEnum st = rs.GetCurrentStatus();
  if (std::uint32_t rc = Need(rs, {"mdtmpltid", "orgmdtmpltid", "svrid", "fldrid", "isfinal"}); rc != 0) return rc;
  ULONG newID = 0;
  std::uint32_t rc = NewTemplateID(pConn, pszServerID, &newID);
  if (rc != 0) return rc;
  if (st == qgEditAdd) {
    ULONG folder = 0;
    if ((rc = GetNewID(pConn, pszServerID, "FolderID", 1, &folder)) != 0) {
      xERR(__FILE__, __LINE__, "GetNewID(FolderID) err. (%d)\n", static_cast<int>(rc));
      return rc;
    }
    // A counter value of 17 gives folder 217.
    folder += kFolderIDOffset;
    // The client's provisional ids are read before the columns are overwritten. They are still
    // needed to find the item and manager rows that refer to them.
    const ULONG clientID = MDNum(rs, "mdtmpltid");
    const ULONG clientFolder = MDNum(rs, "fldrid");
    const std::string svr = Col(rs, "svrid");
    if ((rc = MDPutNum(rs, "mdtmpltid", newID)) != 0) return rc;
    // A new template is its own origin: with the new id 31 both columns become 31, and later
    // versions keep 31 as their origin.
    if ((rc = MDPutNum(rs, "orgmdtmpltid", newID)) != 0) return rc;
    if ((rc = MDPutNum(rs, "fldrid", folder)) != 0) return rc;
    if ((rc = MDPutText(rs, "isfinal", "T")) != 0) return rc;
    if (pItemRS != nullptr && pItemRS->GetRecordCount() > 0) {
      if (!HasCol(*pItemRS, "mdtmpltid")) return Missing("mdtmpltid");
      // Moves the mdtmpltid of the template's items but leaves their orgmdtmpltid alone. That
      // column still holds the client's id, by which the holder check and RenumberToVersion
      // recognise the template as added.
      rc = ForRows(pItemRS, [&](QgEditModeEnum) -> std::uint32_t {
        return MDNum(*pItemRS, "mdtmpltid") == clientID ? MDPutNum(*pItemRS, "mdtmpltid", newID) : 0;
      });
      if (rc != 0) return rc;
    }
    rc = UpdateFolderAboutTemplate(ppFolderRS, pManagerRS, svr.empty() ? pszServerID : svr.c_str(), newID,
                                   clientFolder, folder);
    if (rc != 0) return rc;
    // Recorded after everything above succeeded. The pair leads from the client's id to the stored
    // one and is later used for items, enumeration rows and parent links.
    pAddIDList->push_back({static_cast<std::uint32_t>(clientID), static_cast<std::uint32_t>(newID)});
    return 0;
  }
  ULONG last = 0;
  // The new version builds on the latest stored one, whatever version id the client's row carries.
  // If origin 10 has the latest version 14 and the new id is 21, the row goes to 21 and the pair
  // 14 to 21 is noted.
  if ((rc = GetLastMDTmpltID(pConn, pszServerID, MDNum(rs, "orgmdtmpltid"), &last)) != 0) return rc;
  if ((rc = PutKey(rs, "mdtmpltid", newID)) != 0) return rc;
  // This pair makes CopyAllMDTableAndFiles copy the old version under the new id. Without it the
  // changed row would have no stored row to be written to.
  pModIDList->push_back({static_cast<std::uint32_t>(last), static_cast<std::uint32_t>(newID)});
  // Takes the version number out of the write, so a value sent by the client is not stored.
  if (CDField* f = rs.GetFields()->GetItem("mdtmpltver")) f->SetDirty(0);
  return 0;
}

namespace {

// Item and enumeration renumbering: the latest version of the origin, its
// new version (allocated on first need).
std::uint32_t RenumberToVersion(CDConnection* pConn, const char* pszServerID, CDRecordSet& rs,
                                const MDIDList& addIDList, MDIDList* pModIDList) {
  // Sends an added or changed row to the version it will be stored in. Deleted rows are not
  // handled here: they wait for ModifyMDTmpltIDDeleteRS, when the list of new versions is
  // complete.
  if (std::uint32_t rc = Need(rs, {"orgmdtmpltid", "mdtmpltid"}); rc != 0) return rc;
  const ULONG origin = MDNum(rs, "orgmdtmpltid");
  // A changed row never moves to another origin; an added row keeps its
  // origin to be stored with it.
  if (rs.GetCurrentStatus() == qgEditUpdate) {
    // Clearing the mark keeps the column out of the write while its value can still be read.
    if (CDField* f = rs.GetFields()->GetItem("orgmdtmpltid")) f->SetDirty(0);
  }
  ULONG added = 0;
  if (FindNewMDTmpltID(addIDList, origin, &added)) {
    // A template added in this request: its items already carry its id.
    std::uint32_t rc = MDPutNum(rs, "orgmdtmpltid", added);
    // Origin and version are the same id, as on the template row itself.
    if (rc == 0) rc = MDPutNum(rs, "mdtmpltid", added);
    return rc;
  }
  ULONG last = 0;
  std::uint32_t rc = GetLastMDTmpltID(pConn, pszServerID, origin, &last);
  if (rc != 0) return rc;
  ULONG version = 0;
  // One request makes at most one new version of a template. If the latest version is 14, the
  // first changed row draws 21 and notes the pair; later items and enumeration rows find it and go
  // to 21 too, as they do when the template row was changed itself.
  if (!FindNewMDTmpltID(*pModIDList, last, &version)) {
    if ((rc = NewTemplateID(pConn, pszServerID, &version)) != 0) return rc;
    pModIDList->push_back({static_cast<std::uint32_t>(last), static_cast<std::uint32_t>(version)});
  }
  return PutKey(rs, "mdtmpltid", version);
}

}  // namespace

std::uint32_t ModifyMDItemByNewMDTmpltID(CDConnection* pConn, const char* pszServerID, CDRecordSet* pItemRS,
                                         const MDIDList& addIDList, MDIDList* pModIDList) {
  return RenumberToVersion(pConn, pszServerID, *pItemRS, addIDList, pModIDList);
}

std::uint32_t ModifyEnumDataByNewMDTmpltID(CDConnection* pConn, const char* pszServerID, CDRecordSet* pEnumRS,
                                           const MDIDList& addIDList, MDIDList* pModIDList) {
  return RenumberToVersion(pConn, pszServerID, *pEnumRS, addIDList, pModIDList);
}

// Moves deleted rows to the new version of their template, so that the copied row is removed and
// the old version keeps its own. It has to run after the loops that can add to the list.
std::uint32_t ModifyMDTmpltIDDeleteRS(CDRecordSet* pRS, const MDIDList& modIDList) {
  return ForRows(pRS, [&](QgEditModeEnum st) -> std::uint32_t {
    if (st != qgEditDelete) return 0;
    if (!HasCol(*pRS, "mdtmpltid")) return Missing("mdtmpltid");
    ULONG version = 0;
    // The template gets no new version in this request, so the row keeps the id it came with.
    if (!FindNewMDTmpltID(modIDList, MDNum(*pRS, "mdtmpltid"), &version)) return 0;
    return PutKey(*pRS, "mdtmpltid", version);
  });
}

// Points a deleted template row at the latest stored version of its origin, whatever version the
// client had loaded.
std::uint32_t SetLastMDTmpltID(CDConnection* pConn, const char* pszServerID, CDRecordSet* pTmpltRS) {
  if (!HasCol(*pTmpltRS, "orgmdtmpltid") || !HasCol(*pTmpltRS, "mdtmpltid")) {
    xERR(__FILE__, __LINE__, "orgmdtmpltid or mdtmpltid field is not exist (%d)\n", QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  ULONG last = 0;
  std::uint32_t rc = GetLastMDTmpltID(pConn, pszServerID, MDNum(*pTmpltRS, "orgmdtmpltid"), &last);
  if (rc == 0) rc = PutKey(*pTmpltRS, "mdtmpltid", last);
  return rc;
}

// ---- duplicate item names ------------------------------------------------------------------

std::uint32_t CheckDuplicateMDItemName(CDConnection* pConn, CDRecordSet* pItemRS, char* pszResultFile) {
  // One lock for every item name: a request changes items of many
  // templates.
  if (std::uint32_t r = LockNameScope(pConn, NameRule::kMDItem, ""); r != 0) return r;
  // Holds the first record set a query returned, even an empty one, because it also provides the
  // columns for the clashes found within the request.
  std::unique_ptr<CDRecordSet> found;
  // The names of the request's own rows: two of one template and kind with
  // one name clash as a stored item does.
  std::map<std::tuple<ULONG, std::string, std::string, std::string>, ULONG> seen;
  struct Row {
    ULONG origin, version, seq;
    std::string type, sub, name;
  };
  std::vector<Row> clashes;
  std::uint32_t rc = ForRows(pItemRS, [&](QgEditModeEnum st) -> std::uint32_t {
    if (st != qgEditAdd && st != qgEditUpdate) return 0;
    if (std::uint32_t r = Need(*pItemRS, {"orgmdtmpltid", "mditemseq", "objtype", "name"}); r != 0) return r;
    const std::string o = Col(*pItemRS, "orgmdtmpltid"), s = Col(*pItemRS, "mditemseq");
    const std::string t = Col(*pItemRS, "objtype"), u = Col(*pItemRS, "objsubtype"), m = Col(*pItemRS, "name");
    std::unique_ptr<CDRecordSet> rs;
    // For type A the subtype is part of what must be unique, so that query takes it as an extra
    // value in two places: 12 values against 10. The values are bound by position.
    std::uint32_t r = t == "A"
                          ? RunCatalogueQuery(pConn, qzq::QUERY_CHECK_DUPLICATED_MDITEM_NAME_A,
                                              {o.c_str(), o.c_str(), o.c_str(), s.c_str(), t.c_str(), u.c_str(),
                                               m.c_str(), o.c_str(), o.c_str(), t.c_str(), u.c_str(), m.c_str()},
                                              &rs)
                          : RunCatalogueQuery(pConn, qzq::QUERY_CHECK_DUPLICATED_MDITEM_NAME,
                                              {o.c_str(), o.c_str(), o.c_str(), s.c_str(), t.c_str(), m.c_str(),
                                               o.c_str(), o.c_str(), t.c_str(), m.c_str()},
                                              &rs);
    if (r != 0) {
      xERR(__FILE__, __LINE__, "CheckDuplicateMDItemName() query err. (%d)\n", static_cast<int>(r));
      return r;
    }
    // The first result is kept as it is, and later ones are appended if they hold rows. The client
    // thus gets one list of clashes for the whole request.
    if (rs && !found) {
      found = std::move(rs);
    } else if (rs && rs->GetRecordCount() > 0) {
      *found += *rs;
    }
    // The subtype enters the key for type A alone, as in the queries. Two rows of type T with one
    // name clash even if their subtypes differ; two of type A with different subtypes do not.
    const auto key = std::make_tuple(MDNum(*pItemRS, "orgmdtmpltid"), t, t == "A" ? u : std::string(), m);
    // The insert fails when the key was seen before, so the second and later rows of a group are
    // reported and the first is not.
    if (!seen.emplace(key, 0).second) {
      clashes.push_back({MDNum(*pItemRS, "orgmdtmpltid"), MDNum(*pItemRS, "mdtmpltid"), MDNum(*pItemRS, "mditemseq"), t,
                         u, m});
    }
    return 0;
  });
  if (rc != 0) return rc;
  // Without a record set there was no added or changed row to compare, and so no duplicate.
  if (!found) return 0;
  // Appended after the loop, when every query has run, so that found already has its columns and
  // holds the stored clashes.
  for (const Row& c : clashes) {
    if ((rc = found->AddNew()) != 0) return rc;
    MDPutNum(*found, "orgmdtmpltid", c.origin);
    MDPutNum(*found, "mdtmpltid", c.version);
    MDPutNum(*found, "mditemseq", c.seq);
    MDPutText(*found, "objtype", c.type.c_str());
    MDPutText(*found, "objsubtype", c.sub.c_str());
    MDPutText(*found, "name", c.name.c_str());
  }
  if (found->GetRecordCount() == 0) return 0;
  // The file is written together with the error code, and the command handler sends both to the
  // client.
  rc = found->SaveXML("QZMDDupNameLists", pszResultFile, 0);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "SaveXML(QZMDDupNameLists) = %d\n", static_cast<int>(rc));
    return rc;
  }
  xERR(__FILE__, __LINE__, "Duplicated custom attribute item names = %d\n", QZ_DUPLICATED_MDITEM_NAME);
  return QZ_DUPLICATED_MDITEM_NAME;
}

// ---- versions: rows and files --------------------------------------------------------------

std::uint32_t CopyMDTables(CDConnection* pConn, const char* pszServerID, ULONG ulOldID, ULONG ulNewID) {
  // Leaves the copying of the rows to the procedure; the files of the items are handled apart, in
  // CopyMDFiles.
  CDCommand cmd;
  cmd.PutRefActiveConnection(pConn);
  cmd.PutCommandText("sp_copy_md");
  cmd.PutCommandType(qgCmdStoredProc);
  // The casts keep the low 32 bits, the width in which the id pairs store their ids.
  const std::int32_t oldID = static_cast<std::int32_t>(ulOldID), newID = static_cast<std::int32_t>(ulNewID);
  cmd.Parameters->Append(cmd.CreateParameter("i_svrid", qgChar, qgParamInput, 10, pszServerID));
  cmd.Parameters->Append(CreateIDParameter(cmd, "i_old_mdtmpltid", static_cast<std::uint32_t>(oldID)));
  cmd.Parameters->Append(CreateIDParameter(cmd, "i_new_mdtmpltid", static_cast<std::uint32_t>(newID)));
  ULONG affected = 0;
  const std::uint32_t rc = cmd.Execute(&affected, nullptr);
  if (rc != 0) xERR(__FILE__, __LINE__, "sp_copy_md(%lu, %lu) = %d\n", static_cast<unsigned long>(ulOldID),
                    static_cast<unsigned long>(ulNewID), static_cast<int>(rc));
  return rc;
}

std::uint32_t CopyMDFiles(CDConnection* pConn, const char* pszServerID, ULONG ulOldID, ULONG ulNewID,
                          CMDFilePlan* pFiles) {
  // Goes through the item numbers of the old version. An item keeps its number in the new version,
  // so the template id is the part of the file name that changes.
  const std::string oldID = std::to_string(ulOldID);
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_MDITEMSEQ_OF_VERSION, {oldID.c_str()}, &rs);
  if (rc != 0) return rc;
  return ForRows(rs.get(), [&](QgEditModeEnum) -> std::uint32_t {
    const ULONG seq = MDNum(*rs, "mditemseq");
    const std::string from = pFiles->Source(MDItemFileName(pszServerID, ulOldID, seq));
    // Most kinds of item need no data file, so an item without one is passed over and is not an
    // error.
    if (from.empty()) return 0;
    return pFiles->Stage(from, MDItemFileName(pszServerID, ulNewID, seq));
  });
}

std::uint32_t CopyAllMDTableAndFiles(CDConnection* pConn, const char* pszServerID, const MDIDList& modIDList,
                                     CMDFilePlan* pFiles) {
  // Copies rows first and files second for each pair, and stops at the first error. Cleanup is
  // left to the caller, which rolls back and drops the plan.
  for (const VY_DUAL_IDNUM& p : modIDList) {
    std::uint32_t rc = CopyMDTables(pConn, pszServerID, p.ulOldID, p.ulNewID);
    if (rc == 0) rc = CopyMDFiles(pConn, pszServerID, p.ulOldID, p.ulNewID, pFiles);
    if (rc != 0) return rc;
  }
  return 0;
}

// ---- the writes ----------------------------------------------------------------------------

std::uint32_t setDirtyFalseMDItem(CDRecordSet* pItemRS) {
  return ForRows(pItemRS, [&](QgEditModeEnum) -> std::uint32_t {
    // The flag tells which items come with a file and is kept out of the mditem batch. Just the
    // mark is cleared: ManageDataFiles still reads the value after the batch.
    if (CDField* f = pItemRS->GetFields()->GetItem("existdatafile")) f->SetDirty(0);
    return 0;
  });
}

std::uint32_t ManageParentMDTable(CDConnection* pConn, CDRecordSet* pTmpltRS) {
  return ForRows(pTmpltRS, [&](QgEditModeEnum st) -> std::uint32_t {
    // The edit state becomes the one-letter operation of the procedure. Unchanged rows give no
    // letter and are skipped.
    const char* type = st == qgEditAdd ? "A" : st == qgEditUpdate ? "U" : st == qgEditDelete ? "D" : nullptr;
    if (type == nullptr) return 0;
    const std::string svr = Col(*pTmpltRS, "svrid"), name = Col(*pTmpltRS, "name");
    const std::int32_t parent = static_cast<std::int32_t>(MDNum(*pTmpltRS, "parentmdtmpltid"));
    const std::int32_t origin = static_cast<std::int32_t>(MDNum(*pTmpltRS, "orgmdtmpltid"));
    const std::int32_t version = static_cast<std::int32_t>(MDNum(*pTmpltRS, "mdtmpltid"));
    const std::int32_t folder = static_cast<std::int32_t>(MDNum(*pTmpltRS, "fldrid"));
    CDCommand cmd;
    cmd.PutRefActiveConnection(pConn);
    cmd.PutCommandText("sp_manage_parentmdtmplt");
    cmd.PutCommandType(qgCmdStoredProc);
    cmd.Parameters->Append(cmd.CreateParameter("i_updatetype", qgChar, qgParamInput, 1, type));
    cmd.Parameters->Append(cmd.CreateParameter("i_svrid", qgChar, qgParamInput, 10, svr.c_str()));
    cmd.Parameters->Append(CreateIDParameter(cmd, "i_parentmdtmpltid", static_cast<std::uint32_t>(parent)));
    cmd.Parameters->Append(CreateIDParameter(cmd, "i_orgmdtmpltid", static_cast<std::uint32_t>(origin)));
    cmd.Parameters->Append(CreateIDParameter(cmd, "i_mdtmpltid", static_cast<std::uint32_t>(version)));
    cmd.Parameters->Append(cmd.CreateParameter("i_name", qgChar, qgParamInput, 100, name.c_str()));
    cmd.Parameters->Append(CreateIDParameter(cmd, "i_fldrid", static_cast<std::uint32_t>(folder)));
    ULONG affected = 0;
    const std::uint32_t rc = cmd.Execute(&affected, nullptr);
    if (rc == 0) return 0;
    xERR(__FILE__, __LINE__, "sp_manage_parentmdtmplt(%s) = %d\n", type, static_cast<int>(rc));
    // One code of the procedure is translated, so that the client is told of a name clash; other
    // codes pass through unchanged.
    return rc == 40537 ? QZ_DUPLICATED_FOLDER_NAME : rc;
  });
}

namespace {

// The one rule for which rows own a received file. Counting and assigning both use it, and they
// must agree, or the files would go to the wrong items. A deleted row does not take a file.
bool TakesDataFile(CDRecordSet& rs, QgEditModeEnum st) {
  return (st == qgEditAdd || st == qgEditUpdate) && Col(rs, "valuetype") == "F" && Col(rs, "existdatafile") == "T";
}

}  // namespace

ULONG CountMDItemDataFiles(CDRecordSet* pItemRS) {
  ULONG n = 0;
  ForRows(pItemRS, [&](QgEditModeEnum st) -> std::uint32_t {
    if (TakesDataFile(*pItemRS, st)) ++n;
    return 0;
  });
  return n;
}

std::uint32_t ManageDataFiles(CDRecordSet* pItemRS, ULONG ulFileCount, char** ppszDataFiles, CMDFilePlan* pFiles) {
  // Counts the files handed out, not the rows. If item 1 is a text and items 2 and 3 bring files,
  // item 2 gets the first file and item 3 the second, so the client must send its files in row
  // order.
  ULONG next = 0;
  return ForRows(pItemRS, [&](QgEditModeEnum st) -> std::uint32_t {
    if (std::uint32_t rc = Need(*pItemRS, {"valuetype", "existdatafile", "mdtmpltid", "mditemseq", "svrid"}); rc != 0) {
      return rc;
    }
    if (!TakesDataFile(*pItemRS, st)) return 0;
    if (next >= ulFileCount) {
      // Never a file that was not received (the count was checked before).
      xERR(__FILE__, __LINE__, "No data file for item %lu (%d)\n", static_cast<unsigned long>(next), QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    const std::string svr = Col(*pItemRS, "svrid");
    // Uses the renumbered template id, so the file is staged for the new version. If the old
    // version's file was staged under that name, the received one replaces it.
    return pFiles->Stage(ppszDataFiles[next++],
                         MDItemFileName(svr.c_str(), MDNum(*pItemRS, "mdtmpltid"), MDNum(*pItemRS, "mditemseq")));
  });
}

std::uint32_t SaveModifyMDtmpltRS(CDConnection* pConn, const char* pszServerID, const MDIDList& modIDList,
                                  char* pszResultFile) {
  // Lists the new version ids, for example "21,22". The caller comes here when the list has at
  // least one pair, so the query does not get an empty list.
  std::string ids;
  for (const VY_DUAL_IDNUM& p : modIDList) {
    if (!ids.empty()) ids += ",";
    ids += std::to_string(p.ulNewID);
  }
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_MDTMPLTLIST_BY_IDLIST, {pszServerID, ids.c_str()}, &rs);
  if (rc != 0) return rc;
  if (!rs) return QZ_INVALID_VALUE;
  return rs->SaveXML("QZMDTemplates", pszResultFile, 0);
}

}  // namespace qzfolder

// ---- the operation of 55856 ------------------------------------------------------------------

using namespace qzfolder;

namespace {

struct MDSet {
  std::unique_ptr<CDRecordSet> rs;
  ULONG count = 0;
  bool sent = false;
  // Keeps apart a set that was not sent and one that was sent without rows: the first has sent
  // false, the second has sent true with a count of 0. Later steps test one or the other on
  // purpose.
  std::uint32_t Open(const char* path) {
    sent = path != nullptr && path[0] != '\0';
    CDRecordSet* raw = nullptr;
    const std::uint32_t rc = OpenRecordSet(sent ? path : nullptr, &raw, &count);
    // Takes ownership before the code is tested, so a set returned along with an error is still
    // freed.
    rs.reset(raw);
    if (rc != 0) xERR(__FILE__, __LINE__, "OpenRecordSet() err. (%d)\n", static_cast<int>(rc));
    return rc;
  }
  CDRecordSet* get() const { return rs.get(); }
};

// Owns the folder rows that UpdateFolderAboutTemplate creates through a CDRecordSet**, which is
// why a plain pointer is exposed. It stays null when no template was added.
struct FolderSet {
  CDRecordSet* p = nullptr;
  ~FolderSet() { delete p; }
};

// What the server, not the caller, says of a template row: an added
// template is this server's (its id comes from this server's counter and
// its folder is made here), written by the caller now; a changed one keeps
// the author and the time of its first version.
std::uint32_t StampTemplateRow(CDRecordSet& rs, QgEditModeEnum st, const char* pszServerID, const char* pszUserID) {
  if (st == qgEditUpdate) {
    // With the marks cleared, values the client sent for these columns are not written, and those
    // copied with the old version remain.
    for (const char* col : {"creator", "creationdtime"}) {
      if (CDField* f = rs.GetFields()->GetItem(col)) f->SetDirty(0);
    }
    return 0;
  }
  const std::string now = UTCNow();
  for (const auto& [col, value] : {std::pair<const char*, const char*>{"svrid", pszServerID}, {"fldrsvrid", pszServerID},
                                   {"creator", pszUserID}, {"creationdtime", now.c_str()}}) {
    if (std::uint32_t rc = MDPutText(rs, col, value); rc != 0) return rc;
  }
  return 0;
}

std::uint32_t UpdateTemplates(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                              const char* pszServerID, const char* pszTmpltFile, const char* pszItemFile,
                              const char* pszEnumFile, const char* pszManagerFile, ULONG ulDataFileCount,
                              char** ppszDataFiles, char* pszResultFile) {
  // Emptied first, because the command handler looks at the path even when the update has failed.
  pszResultFile[0] = '\0';
  std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
  if (rc != 0) return rc;
  MDSet tmplts, items, enums, managers;
  if ((rc = tmplts.Open(pszTmpltFile)) != 0 || (rc = items.Open(pszItemFile)) != 0 ||
      (rc = enums.Open(pszEnumFile)) != 0 || (rc = managers.Open(pszManagerFile)) != 0) {
    return rc;
  }
  // Every received file belongs to one file-valued item and every such
  // item has its file: else nothing is written.
  const ULONG fileItems = items.count > 0 ? CountMDItemDataFiles(items.get()) : 0;
  if (fileItems != ulDataFileCount) {
    xERR(__FILE__, __LINE__, "%lu data files for %lu file items (%d)\n", static_cast<unsigned long>(ulDataFileCount),
         static_cast<unsigned long>(fileItems), QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  CDSessionScope db;
  if ((rc = db.Open()) != 0) return rc;
  CDConnection* conn = db.get();
  // Two maps with different keys: addIDs leads from the client's provisional id to the stored id,
  // modIDs from the latest stored version to the new one.
  MDIDList addIDs, modIDs;
  FolderSet folders;
  // Templates: the caller's check-outs, new ids, the latest version for
  // deletes.
  bool addChecked = false;
  if (tmplts.count > 0) {
    rc = ForRows(tmplts.get(), [&](QgEditModeEnum st) -> std::uint32_t {
      CDRecordSet& t = *tmplts.rs;
      if (st == qgEditUpdate || st == qgEditDelete) {
        ULONG folder = 0;
        if (st == qgEditUpdate) {
          if (!HasCol(t, "fldrid")) return Missing("fldrid");
          folder = MDNum(t, "fldrid");
        } else {
          if (!HasCol(t, "parentmdtmpltid")) return Missing("parentmdtmpltid");
          // A deleted row is checked through the folder that the catalogue holds for its
          // parentmdtmpltid.
          if (std::uint32_t r = GetParentFolderByParentTmpltID(conn, pszServerID, MDNum(t, "parentmdtmpltid"), &folder);
              r != 0) {
            return r;
          }
        }
        if (std::uint32_t r = CheckFolderHolder(conn, pszServerID, pszUserID, folder); r != 0) return r;
      }
      if (st == qgEditAdd && !addChecked) {
        // A new template makes a folder under the templates' folder.
        if (std::uint32_t r = CheckUserAuth(conn, pszServerID, pszUserID, kCustomAttrTemplateFolder,
                                            AUTHID_FOLDER_SUBFOLDER_CREATE, 0);
            r != 0) {
          xERR(__FILE__, __LINE__, "No right to add a template under folder %lu (%d)\n",
               static_cast<unsigned long>(kCustomAttrTemplateFolder), static_cast<int>(r));
          return r;
        }
        // The right concerns one fixed folder, so asking once is enough however many templates are
        // added.
        addChecked = true;
      }
      if (st == qgEditAdd || st == qgEditUpdate) {
        if (std::uint32_t r = ModifyMDTmpltByNewMDTmpltID(conn, pszServerID, tmplts.get(), items.get(), &folders.p,
                                                          managers.get(), &addIDs, &modIDs);
            r != 0) {
          return r;
        }
        // Stamped after the renumbering, when the ids are settled; this step overwrites what the
        // client sent in the server, creator and time columns.
        return StampTemplateRow(t, st, pszServerID, pszUserID);
      }
      if (st == qgEditDelete) return SetLastMDTmpltID(conn, pszServerID, tmplts.get());
      return 0;
    });
    if (rc != 0) return rc;
    // A new template can have another new one as its parent, which takes at least two. This needs
    // a second pass, since a child may stand before its parent in the set. With the pairs 1 to 31
    // and 2 to 32, a child naming parent 1 is moved to 31.
    if (addIDs.size() >= 2) {
      rc = ForRows(tmplts.get(), [&](QgEditModeEnum st) -> std::uint32_t {
        ULONG parent = 0;
        if (st != qgEditAdd || !HasCol(*tmplts.rs, "parentmdtmpltid")) return 0;
        if (!FindNewMDTmpltID(addIDs, MDNum(*tmplts.rs, "parentmdtmpltid"), &parent)) return 0;
        return MDPutNum(*tmplts.rs, "parentmdtmpltid", parent);
      });
      if (rc != 0) return rc;
    }
  }
  // Manager rows of a folder other than a new template's need the
  // caller's check-out of that folder.
  if (managers.count > 0) {
    // By now the manager rows of added templates carry the real folder ids, so they can be
    // recognised here. Such a folder is not stored yet and cannot have been checked out.
    std::set<ULONG> newFolders;
    ForRows(folders.p, [&](QgEditModeEnum) -> std::uint32_t {
      newFolders.insert(MDNum(*folders.p, "fldrid"));
      return 0;
    });
    rc = ForRows(managers.get(), [&](QgEditModeEnum st) -> std::uint32_t {
      if (!IsChange(st)) return 0;
      if (!HasCol(*managers.rs, "fldrid")) return Missing("fldrid");
      const ULONG folder = MDNum(*managers.rs, "fldrid");
      return newFolders.count(folder) != 0 ? 0 : CheckFolderHolder(conn, pszServerID, pszUserID, folder);
    });
    if (rc != 0) return rc;
  }
  // Items and enumeration rows: the check-out of an existing template's
  // folder, then the version they go to.
  CTemplateHolderCheck holders(conn, pszServerID, pszUserID);
  // Items go before enumeration rows, and both extend the same modIDs, so an enumeration row joins
  // the version its items were given. The shared holders object spares the second set repeated
  // lookups.
  for (MDSet* set : {&items, &enums}) {
    if (set->count == 0) continue;
    const bool isItems = set == &items;
    rc = ForRows(set->get(), [&](QgEditModeEnum st) -> std::uint32_t {
      if (!IsChange(st)) return 0;
      // The check reads the origin as the client sent it, so it has to stay ahead of the
      // renumbering below.
      if (std::uint32_t r = holders.Check(*set->rs, addIDs); r != 0) return r;
      // A deleted row needs the check-out but not a new version; it is moved after both loops if
      // its template got one for another reason.
      if (st == qgEditDelete) return 0;
      // An added item belongs to a template of this server.
      if (isItems && st == qgEditAdd) {
        if (std::uint32_t r = MDPutText(*set->rs, "svrid", pszServerID); r != 0) return r;
      }
      return isItems ? ModifyMDItemByNewMDTmpltID(conn, pszServerID, set->get(), addIDs, &modIDs)
                     : ModifyEnumDataByNewMDTmpltID(conn, pszServerID, set->get(), addIDs, &modIDs);
    });
    if (rc != 0) return rc;
    // This early check spares a transaction that could not succeed. It comes after the loop,
    // because the rows must already carry their final origins to be compared.
    if (isItems && (rc = CheckDuplicateMDItemName(conn, items.get(), pszResultFile)) != 0) return rc;
  }
  if (!modIDs.empty()) {
    // Both sets are done after both loops, since an enumeration row can still add a version that a
    // deleted item has to follow.
    if ((rc = ModifyMDTmpltIDDeleteRS(items.get(), modIDs)) != 0) return rc;
    if ((rc = ModifyMDTmpltIDDeleteRS(enums.get(), modIDs)) != 0) return rc;
  }
  // Declared before the transaction starts, so that each later return either has committed the
  // plan or lets its destructor remove the staged files.
  CMDFilePlan files;
  if ((rc = db.Begin()) != 0) return rc;
  auto fail = [&](std::uint32_t code) {
    db.Rollback();
    return code;
  };
  // The names checked again under their locks, held until the commit:
  // another request may have committed an item or a template of the name
  // since the checks above (the template names are checked by
  // sp_manage_parentmdtmplt once the template rows are written).
  if (tmplts.sent && (rc = LockNameScope(conn, NameRule::kMDTemplate, "")) != 0) return fail(rc);
  // Repeats the check inside the transaction; a clash found here rolls back but still leaves the
  // list of names in the result file.
  if (items.count > 0 && (rc = CheckDuplicateMDItemName(conn, items.get(), pszResultFile)) != 0) return fail(rc);
  // The copy must come before the batches: changed and deleted rows are addressed by the new
  // version id, and rows of that version exist once the copy is made.
  if ((rc = CopyAllMDTableAndFiles(conn, pszServerID, modIDs, &files)) != 0) return fail(rc);
  // UpdateMDTableByRecordSet: the batches, the hierarchy, the data files,
  // the propagation, the commit.
  if ((rc = RunBatch(conn, tmplts.get(), "mdtmplt")) != 0) return fail(rc);
  if (items.count > 0) {
    // Has to precede the batch, which would otherwise include the file flag among the changed
    // columns.
    setDirtyFalseMDItem(items.get());
    if ((rc = RunBatch(conn, items.get(), "mditem")) != 0) return fail(rc);
  }
  if ((rc = RunBatch(conn, enums.get(), "enumdata")) != 0) return fail(rc);
  if ((rc = RunBatch(conn, folders.p, "fldrlist")) != 0) return fail(rc);
  if ((rc = RunBatch(conn, managers.get(), "fldrmanagerlist")) != 0) return fail(rc);
  if (tmplts.sent && (rc = ManageParentMDTable(conn, tmplts.get())) != 0) return fail(rc);
  // Runs after the version's files were staged, so that a received file overrides the copied one,
  // and before the propagation, which looks up the item's file in the plan.
  if (ulDataFileCount > 0 && (rc = ManageDataFiles(items.get(), ulDataFileCount, ppszDataFiles, &files)) != 0) {
    return fail(rc);
  }
  // Comes last because it reads the stored items and finds their files through the plan. It adds
  // its own copies to the same plan.
  if (items.sent && (rc = PropagateCustomAttributes(conn, pszServerID, items.get(), enums.get(), &files)) != 0) {
    xERR(__FILE__, __LINE__, "PropagateCustomAttributes() err = %d\n", static_cast<int>(rc));
    return fail(rc);
  }
  if ((rc = db.Commit()) != 0) {
    xERR(__FILE__, __LINE__, "CommitTransaction() err = %d\n", static_cast<int>(rc));
    // The staged files are removed when the plan goes out of scope, so a failed commit puts no
    // file in place.
    return rc;
  }
  // Called after the commit and just when folders were added, so the new version is not announced
  // for rows that could still be rolled back.
  if (folders.p != nullptr) SetFolderVersion();
  // The rows are stored by now. An error from here on is reported to the client but no longer
  // undoes them.
  if ((rc = files.Commit()) != 0) return rc;
  // The result: the template rows as stored.
  if (tmplts.sent) {
    // Three sources for one record name: the client's set if it was sent, else the new versions
    // read back from the catalogue, else an empty set. The client gets a template list in each
    // case.
    rc = tmplts.rs->SaveXML("QZMDTemplates", pszResultFile, 1);
  } else if (!modIDs.empty()) {
    rc = SaveModifyMDtmpltRS(conn, pszServerID, modIDs, pszResultFile);
  } else {
    std::unique_ptr<CDRecordSet> blank;
    rc = OpenBlank("mdtmplt", &blank);
    if (rc == 0) rc = blank->SaveXML("QZMDTemplates", pszResultFile, 0);
  }
  if (rc != 0) xERR(__FILE__, __LINE__, "The result file of the update = %d\n", static_cast<int>(rc));
  return rc;
}

}  // namespace

std::uint32_t CQZSFolder::UpdateCustomAttributeTemplates(char* pszSessionKey, const char* pszUserID,
                                                         const char* pszClientIP, const char* pszServerID,
                                                         const char* pszTmpltFile, const char* pszItemFile,
                                                         const char* pszEnumFile, const char* pszManagerFile,
                                                         ULONG ulDataFileCount, char** ppszDataFiles,
                                                         char* pszResultFile) {
  // An exception unwinds the helper first, so the file plan and the connection scope are destroyed
  // before the error code is returned.
  try {
    return UpdateTemplates(pszSessionKey, pszUserID, pszClientIP, pszServerID, pszTmpltFile, pszItemFile, pszEnumFile,
                           pszManagerFile, ulDataFileCount, ppszDataFiles, pszResultFile);
  } catch (const std::exception&) {
    return UnhandledException();
  }
}
