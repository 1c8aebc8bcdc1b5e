// Application templates registered (55200) and changed in versions
// (55201): the row of table apptmplt, the stored application file, a
// vault document when the vault is in use, and the registration of a
// web-service application on the form server (type 'W') or on the
// web-service application server (type 'X').
//
// The outside stores follow the database: the registrations are made in
// the open transaction, after the row was written, and a failure rolls the
// row back; a vault document or version made for the change, a
// registration made by an add and a stored file are withdrawn again when
// the transaction does not commit.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <exception>
#include <memory>
#include <string>

#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "server/connectors/qzcore.h"
#include "server/connectors/qzdva.h"
#include "server/connectors/qzform.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/folder/folder_frame.h"
#include "server/folder/folder_rows.h"
#include "server/folder/folder_service.h"
#include "server/folder/qzsfolder.h"
#include "server/project/app_ops.h"
#include "server/project/app_template.h"
#include "server/project/project_commands.h"
#include "server/query/data_checks.h"
#include "server/query/def_files.h"
#include "server/query/folder_auth.h"
#include "server/support/file_store.h"
#include "server/support/qzlog.h"
#include "server/support/server_files.h"
#include "server/support/settings.h"

namespace qzfolder {

TempPath::~TempPath() {
  // Copying is deleted, so one holder owns the name and unlinks it once. The result is ignored: a
  // file that is already gone is no error here.
  if (!path.empty()) ::unlink(path.c_str());
}

// Meant for one call per holder, since a second call would overwrite path and the first temporary
// file would no longer be removed.
std::uint32_t TempPath::Uncompress(const char* pszSource) {
  char tmp[kPathWidth] = "";
  std::uint32_t rc = GetServerTempFileName("_qzsfldr", tmp);
  if (rc != 0) return rc;
  // Taken over before the uncompress step, so a half-written output is removed too when that step
  // fails.
  path = tmp;
  if ((rc = file_uncompress(pszSource != nullptr ? pszSource : "", tmp)) != 0) {
    xERR(__FILE__, __LINE__, "file_uncompress(%s) = %d\n", pszSource != nullptr ? pszSource : "", static_cast<int>(rc));
  }
  return rc;
}

// The column is looked up by name, and a set without fields is treated like a missing column. The
// value is handed on as a C string, so text after an embedded zero byte would not arrive.
std::uint32_t PutCol(CDRecordSet& rs, const char* szName, const std::string& value, int bDirty) {
  CDField* f = rs.GetFields() != nullptr ? rs.GetFields()->GetItem(szName) : nullptr;
  if (f == nullptr) {
    xERR(__FILE__, __LINE__, "Field [%s] is not in the record set (%d)\n", szName, QZ_ERROR_INVALID_FIELD_NAME);
    return QZ_ERROR_INVALID_FIELD_NAME;
  }
  return f->PutValue(value.c_str(), bDirty);
}

// The two directions use different arguments. Registering and modifying use ulCode, ulAppID and
// pszFile but not pszServerID; removing uses pszServerID and ulAppID, which is why AddApp passes 0
// and nullptr for the other two.
std::uint32_t FormRegistration(int fDebug, const char* pszServerID, ULONG ulAppID, bool bRemove, ULONG ulCode,
                               const char* pszFile) {
  char host[256] = "";
  unsigned long port = 0;
  GetFormServerAddress(host, &port);
  CQZFORM form(host, port);
  (void)fDebug;
  if (!bRemove) {
    // Lives until the return below, so the uncompressed copy still exists while the form server
    // command reads it. The caller's own file is left as it was.
    TempPath plain;
    std::uint32_t rc = plain.Uncompress(pszFile);
    if (rc != 0) return rc;
    const std::string id = std::to_string(ulAppID);
    rc = static_cast<std::uint32_t>(form.DoCommandWebServiceApp(ulCode, id.c_str(), plain.path.c_str()));
    if (rc != 0) xERR(__FILE__, __LINE__, "CQZFORM::%lu(%s) = %d\n", ulCode, id.c_str(), static_cast<int>(rc));
    return rc;
  }
  char doc[kPathWidth] = "";
  std::uint32_t rc = GetServerTempFileName("_qzParam", doc);
  if (rc != 0) return rc;
  TempPath held;
  // Held before the request document is written, so the file goes on each way out, including a
  // failure to build it.
  held.path = doc;
  if ((rc = MakeXMLFileForGetWebServiceAppInfo(pszServerID, ulAppID, nullptr, doc)) != 0) return rc;
  rc = static_cast<std::uint32_t>(form.RemoveWebServiceApp(doc));
  if (rc != 0) xERR(__FILE__, __LINE__, "CQZFORM::RemoveWebServiceApp(%s, %lu) = %d\n", pszServerID, ulAppID,
                    static_cast<int>(rc));
  return rc;
}

// Stops at the first column that can't be put; the columns before it are already changed in the
// target, so the caller has to drop that row on an error.
std::uint32_t CopyChangedColumns(CDRecordSet& from, CDRecordSet& to, std::initializer_list<const char*> except) {
  CDFields* src = from.GetFields();
  CDFields* dst = to.GetFields();
  if (src == nullptr || dst == nullptr) return QZ_ERROR_INVALID_FIELD_NAME;
  for (unsigned long i = 0; i < src->GetItemCount(); ++i) {
    CDField* f = src->GetItemByIndex(i);
    if (f == nullptr || !f->IsDirty()) continue;
    bool skip = false;
    // Names are compared without regard to case: an exception "svrid" also holds back a column
    // called "SvrID".
    for (const char* e : except) skip = skip || strcasecmp(e, f->GetName()) == 0;
    // An excluded column and one the target doesn't have both end up as a null t and are passed
    // over without an error.
    CDField* t = skip ? nullptr : dst->GetItem(f->GetName());
    if (t == nullptr) continue;
    // Marked dirty in the target as well, so that the later batch update sees the column as
    // changed.
    const std::uint32_t rc = t->PutValue(f->GetValue(), 1);
    if (rc != 0) return rc;
  }
  return 0;
}

// The address is looked up at each call and the client is returned by value, so callers share no
// client and can use it as a temporary.
CQZCore CoreClient(int fDebug) {
  char host[256] = "";
  unsigned long port = 0;
  GetCoreServerAddress(host, &port);
  return CQZCore(fDebug, host, port);
}

namespace {

// AddApp sends the first code and ModifyApp the second. Removal needs no constant here, as that
// path of FormRegistration calls RemoveWebServiceApp without a code.
constexpr ULONG kFormRegister = 75501;
constexpr ULONG kFormModify = 75502;

// The vault folder of a row: resolved from dmfldrname when dmidtype is 'V'
// (written into the row when bWrite), else dmsvrid and dmfldrid.
std::uint32_t VaultFolder(CDConnection* pConn, CDRecordSet& row, bool bWrite, std::string* pServer,
                          std::string* pFolder) {
  *pServer = Col(row, "dmsvrid");
  *pFolder = Col(row, "dmfldrid");
  // The outputs already hold the row's own columns at this point, so any other dmidtype is
  // answered without a vault session.
  if (Col(row, "dmidtype") != "V") return 0;
  // A client of its own, apart from the caller's: the vault server is a result of this lookup, and
  // the caller sets up its own session with it afterwards.
  CQZDVA dva;
  std::uint32_t rc = dva.SetSessionInfo(pConn, "", nullptr, nullptr);
  char svr[QZ_DVA_SVRID_SIZE] = "", fldr[QZ_EDMS_ID_SIZE] = "";
  if (rc == 0) rc = dva.GetFolderInfo(Col(row, "dmfldrname").c_str(), svr, fldr);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CQZDVA::GetFolderInfo(%s) = %d\n", Col(row, "dmfldrname").c_str(), static_cast<int>(rc));
    return rc;
  }
  *pServer = svr;
  *pFolder = fldr;
  // Callers that create a document pass true, so the stored row records where it lies. ModifyApp
  // passes false when it changes just the metadata and needs no more than the server's name.
  if (!bWrite) return 0;
  if ((rc = PutCol(row, "dmsvrid", svr, 1)) != 0) return rc;
  return PutCol(row, "dmfldrid", fldr, 1);
}

// Replaces the application file by a new temporary file (the old one is
// removed); pszAppFile holds kPathWidth bytes.
void ReplaceAppFile(char* pszAppFile, TempPath& made) {
  // The old file has to go before the copy below overwrites its name, because nothing else in this
  // function remembers it.
  if (pszAppFile[0] != '\0') ::unlink(pszAppFile);
  // The new name goes into the caller's buffer, so later steps and the command handler work with
  // the new file instead of the removed one.
  CopyField(pszAppFile, kPathWidth, made.path.c_str());
  made.path.clear();  // the handler removes it with the request
}

// Exactly one row; the add/update rule of the command.
std::uint32_t OpenOneRow(const char* pszRSFile, std::unique_ptr<CDRecordSet>* pRS, const char* szCountLine) {
  CDRecordSet* raw = nullptr;
  ULONG count = 0;
  std::uint32_t rc = OpenRecordSet(pszRSFile, &raw, &count);
  // Ownership passes to pRS before the code is checked, so a set that was opened in part is freed
  // on failure too.
  pRS->reset(raw);
  if (rc != 0) return rc;
  // Zero rows and two rows are refused alike. szCountLine serves as the format string, so it must
  // take an unsigned long and then an int, in that order.
  if (!*pRS || count != 1) {
    xERR(__FILE__, __LINE__, szCountLine, count, QZ_DB_INVALID_RECORD_COUNT);
    return QZ_DB_INVALID_RECORD_COUNT;
  }
  (*pRS)->SetNavigateMode(0);
  (*pRS)->MoveFirstUsingSkipFlag(0);
  return 0;
}

// Removes the stored file of the template unless it was there before.
struct StoredFile {
  std::string path;
  // Set after a successful copy and cleared after the commit. Any return or exception in between
  // removes the file.
  bool placed = false;
  ~StoredFile() {
    if (placed) ::unlink(path.c_str());
  }
};

std::uint32_t StoreAppFile(const char* pszServerID, ULONG ulAppID, const char* pszAppFile, StoredFile* pStored) {
  // No file is a success with nothing placed. ModifyApp depends on this when it changes columns
  // without a new application file.
  if (pszAppFile == nullptr || pszAppFile[0] == '\0') return 0;
  char path[kPathWidth] = "";
  GetFileNameByType(2, pszServerID, ulAppID, 0, path);
  const std::uint32_t rc = CopyAppFile(pszServerID, ulAppID, pszAppFile);
  if (rc == 0) {
    // The name is recorded once the copy has succeeded, so after a failed one the holder has
    // nothing to remove.
    pStored->path = path;
    pStored->placed = true;
  }
  return rc;
}

}  // namespace

}  // namespace qzfolder

using namespace qzfolder;

// Works in a fixed order: checks, new id, row columns, vault document, then a transaction around
// the row, the stored file or registration, and the commit. pszAppFile is input and output: it
// must be a buffer of kPathWidth bytes, as the vault steps may put another file name in it.
// pulAppID stays 0 unless the commit succeeded.
std::uint32_t CQZSFolder::AddApp(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                 const char* pszMyServerID, const char* pszRSFile, char* pszAppFile,
                                 const char* pszMetaFile, ULONG* pulAppID) {
  *pulAppID = 0;
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    std::unique_ptr<CDRecordSet> rs;
    if ((rc = OpenOneRow(pszRSFile, &rs, "RecordCount is not 1, but %lu (%d)\n")) != 0) return rc;
    // A row marked as an update is refused here; changes to an existing template go through
    // ModifyApp.
    if (rs->GetCurrentStatus() != qgEditAdd) {
      xERR(__FILE__, __LINE__, "AddCount is not 1, but %lu (%d)\n", 0ul, QZ_DB_INVALID_RECORD_COUNT);
      return QZ_DB_INVALID_RECORD_COUNT;
    }
    // Checked before the id is used in the row, in the stored file's name and in the
    // registrations.
    if (!IsPlainServerID(pszMyServerID)) return QZ_INVALID_VALUE;
    CDSessionScope db;
    if ((rc = OpenDBSession(db)) != 0) return rc;
    const std::string fldrSvr = Col(*rs, "fldrsvrid"), state = Col(*rs, "publicationstate");
    // The environment comes from the first character of publicationstate, or a zero character when
    // the column is empty. The result is written over whatever envtype the client sent, and it
    // also decides which folder the permission and name checks apply to.
    char env = 0;
    if ((rc = GetEnvironmentType(state.empty() ? '\0' : state[0], &env)) != 0) return rc;
    if ((rc = PutCol(*rs, "envtype", std::string(1, env), 1)) != 0) return rc;
    const ULONG folder = AppFolderOf(*rs, env);
    if ((rc = CheckUserAuth(db.get(), fldrSvr.c_str(), pszUserID, folder, AUTHID_ITEM_CREATE, 0)) != 0) return rc;
    const std::string name = Col(*rs, "name");
    // A template without a name skips the duplicate check, here and inside the transaction. The
    // last argument is 0 because a new template has no origin id yet; ModifyApp passes its origin
    // there.
    if (!name.empty() &&
        (rc = CheckDuplicateFolderItemByItemName(db.get(), QZ_ITEM_TYPE_APP, folder, name.c_str(), env != 'O', 0)) != 0)
      return rc;
    ULONG id = 0;
    if ((rc = GetNewID(db.get(), pszMyServerID, "AppID", 1, &id, fDebug)) != 0) return rc;
    // The id is this server's: so are the row and its stored file.
    const std::string sid = std::to_string(id);
    // These values replace anything the client sent for the same columns. The first version is its
    // own origin: with id 812, appid and orgappid are both "812". A later version 840 made by
    // ModifyApp gets appid "840" and keeps orgappid "812".
    for (const auto& [col, value] : {std::pair<const char*, std::string>{"svrid", pszMyServerID}, {"appid", sid},
                                     {"orgappid", sid}, {"creationdtime", UTCNow()}, {"author", pszUserID}}) {
      if ((rc = PutCol(*rs, col, value, 1)) != 0) return rc;
    }
    const std::string type = Col(*rs, "type");
    CQZDVA dva;
    bool vaultUsed = false;
    if (CheckUseDM() != 0) {
      // Two ways to use the vault: dmsaveflag "T" creates a document from the file the client
      // sent, while dmdocrtype "C" fetches an existing document to serve as the application file.
      // In any other case the file is used as it came.
      if (Col(*rs, "dmsaveflag") == "T") {
        // ModifyApp tests for this "L" later, when it decides whether a new file is checked in to
        // the linked document.
        if ((rc = PutCol(*rs, "dmdocrtype", "L", 1)) != 0) return rc;
        std::string dmSvr, dmFldr;
        if ((rc = VaultFolder(db.get(), *rs, true, &dmSvr, &dmFldr)) != 0) return rc;
        TempPath plain;
        if ((rc = plain.Uncompress(pszAppFile)) != 0) return rc;
        ReplaceAppFile(pszAppFile, plain);
        // The session is set up for the server VaultFolder found, which may differ from the
        // dmsvrid the client sent.
        if ((rc = dva.SetSessionInfo(db.get(), dmSvr.c_str(), nullptr, nullptr)) != 0) return rc;
        char docID[QZ_EDMS_ID_SIZE] = "", ver[QZ_EDMS_VER_SIZE] = "";
        if ((rc = dva.CreateDocument(dmFldr.c_str(), name.c_str(), pszAppFile, Col(*rs, "extname").c_str(),
                                     pszMetaFile, docID, ver)) != 0)
          return rc;
        // Notes what FinishTransaction(false) has to withdraw, so it must directly follow the
        // creation.
        dva.KeepForRollback(docID, ver);
        vaultUsed = true;
        if ((rc = PutCol(*rs, "dmdocid", docID, 1)) != 0) {
          // Withdrawn by hand, since the guard that does this for later failures is declared
          // further down.
          dva.FinishTransaction(false);
          return rc;
        }
      } else if (Col(*rs, "dmdocrtype") == "C") {
        if ((rc = dva.SetSessionInfo(db.get(), Col(*rs, "dmsvrid").c_str(), nullptr, nullptr)) != 0) return rc;
        TempPath fetched;
        char got[kPathWidth] = "";
        rc = dva.GetLatestDocument(Col(*rs, "dmdocid").c_str(), got);
        // Assigned before the code is checked, so a file left by a failed fetch is removed; an
        // empty name removes nothing.
        fetched.path = got;
        if (rc != 0) return rc;
        TempPath packed;
        char tmp[kPathWidth] = "";
        if ((rc = GetServerTempFileName("_qzsfldr", tmp)) != 0) return rc;
        packed.path = tmp;
        // The fetched document is packed because the steps below expect the form a client sends:
        // FormRegistration, for one, uncompresses the file first.
        if ((rc = file_compress(got, tmp)) != 0) return rc;
        ReplaceAppFile(pszAppFile, packed);
      }
    }
    // From here on a failure withdraws the vault document.
    struct VaultGuard {
      // A reference is enough: dva is declared before the guard and so is destroyed after it.
      CQZDVA& dva;
      bool used;
      // Starts false, so each early return and each exception counts as a failure. It may become
      // true after the commit and no sooner.
      bool committed = false;
      ~VaultGuard() {
        if (used) dva.FinishTransaction(committed);
      }
    } vault{dva, vaultUsed};
    // Begun after the vault work, so the transaction isn't held open while documents are moved.
    if ((rc = db.Begin()) != 0) return rc;
    // Checked again under the folder's name lock: another registration of
    // the name may have committed since the check above.
    if (!name.empty() &&
        (rc = CheckDuplicateFolderItemByItemName(db.get(), QZ_ITEM_TYPE_APP, folder, name.c_str(), env != 'O', 0)) != 0)
      return rc;
    rc = WriteBatch(db.get(), *rs, "apptmplt", "CDRecordSet::UpdateBatch(apptmplt) = %d\n");
    if (rc != 0) return rc;
    // A 'W' template marked "old" keeps its file here, as its download and
    // its modification expect, and is registered with no form server.
    const bool formApp = IsFormServerApp(type, Col(*rs, "invokedmethod"));
    StoredFile stored;
    // Declared after the vault guard and the session, so on failure the stored file is removed
    // first, then the vault document is withdrawn, and the session ends last.
    if (!formApp && type != "X" && (rc = StoreAppFile(pszMyServerID, id, pszAppFile, &stored)) != 0) return rc;
    bool registered = false;
    if (formApp) {
      rc = FormRegistration(fDebug, pszMyServerID, id, false, kFormRegister, pszAppFile);
      registered = rc == 0;
    } else if (type == "X") {
      // This server gets the file as it stands in pszAppFile, whereas FormRegistration
      // uncompresses it before sending.
      rc = static_cast<std::uint32_t>(CoreClient(fDebug).RegisterWebServiceApp(pszMyServerID, id, pszAppFile));
      if (rc != 0) xERR(__FILE__, __LINE__, "CQZCore::RegisterWebServiceApp(%lu) = %d\n", id, static_cast<int>(rc));
      registered = rc == 0;
    }
    // Common exit for a failed registration of either kind. Nothing needs removing outside, as
    // registered is still false, and the holders undo the rest.
    if (rc != 0) return rc;
    if ((rc = db.Commit()) != 0) {
      xERR(__FILE__, __LINE__, "CDConnection::CommitTransaction() = %d\n", static_cast<int>(rc));
      // The codes of both removals are dropped on purpose of the result: the caller gets the
      // commit's code, which is the cause of the failure.
      if (registered && formApp) FormRegistration(fDebug, pszMyServerID, id, true, 0, nullptr);
      if (registered && type == "X") CoreClient(fDebug).RemoveWebServiceApp(pszMyServerID, id);
      return rc;
    }
    // The row is permanent now, so both holders are disarmed. Doing this before the commit would
    // leave the file and the document behind when the commit fails.
    stored.placed = false;
    vault.committed = true;
    *pulAppID = id;
    return 0;
  } catch (const std::exception&) {
    // The holders have already run during unwinding when this is reached, so an exception
    // withdraws the same things as an early return.
    return UnhandledException();
  }
}

// Either updates the latest version in place or writes a new version under the same origin. The
// user must hold the checkout. The client's row serves as a list of changes that is laid over the
// stored row, and pulAppID stays 0 unless the commit succeeded.
std::uint32_t CQZSFolder::ModifyApp(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                    const char* pszMyServerID, const char* pszAppServerID, ULONG ulOrgAppID,
                                    const char* pszRSFile, char* pszAppFile, const char* pszMetaFile,
                                    ULONG* pulAppID) {
  *pulAppID = 0;
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    std::unique_ptr<CDRecordSet> rs;
    if ((rc = OpenOneRow(pszRSFile, &rs, "RecordCount is not 1, but %lu. (%d)\n")) != 0) return rc;
    const QgEditModeEnum status = rs->GetCurrentStatus();
    if (status != qgEditAdd && status != qgEditUpdate) {
      xERR(__FILE__, __LINE__, "Add or Update Count is not 1, but %lu (%d)\n", 0ul, QZ_DB_INVALID_RECORD_COUNT);
      return QZ_DB_INVALID_RECORD_COUNT;
    }
    if (!IsPlainServerID(pszMyServerID)) return QZ_INVALID_VALUE;
    if (fDebug != 0) xDBG(1, __FILE__, __LINE__, "ModifyApp: server [%s], origin %lu\n", pszAppServerID, ulOrgAppID);
    const bool hasFile = pszAppFile != nullptr && pszAppFile[0] != '\0';
    // A new file forces a new version even when the row is marked as an update. An update without
    // a file keeps the latest id and changes that row; the same update with a file draws a new id.
    const bool newVersion = status == qgEditAdd || hasFile;
    const std::string envText = Col(*rs, "envtype");
    const char env = envText.empty() ? 'O' : envText[0];
    CDSessionScope db;
    if ((rc = OpenDBSession(db)) != 0) return rc;
    const std::string org = std::to_string(ulOrgAppID);
    char holder[kIdWidth] = "";
    if ((rc = GetCheckOutUser(db.get(), env == 'O' ? 'X' : '2', pszMyServerID, 0, 0, org.c_str(), holder)) != 0)
      return rc;
    // If the lookup leaves holder empty, it doesn't match a non-empty user id either, so a change
    // without a checkout is refused with the same code.
    if (std::strcmp(holder, pszUserID) != 0) {
      xERR(__FILE__, __LINE__, "This process is checkouted other user (%d)\n", QZ_ERROR_ALREADY_CHECKOUT);
      return QZ_ERROR_ALREADY_CHECKOUT;
    }
    ULONG latest = 0;
    if ((rc = GetLatestVersionIDByOriginID(db.get(), pszMyServerID, org.c_str(), env, QZ_OBJECT_APP, &latest)) != 0)
      return rc;
    const std::string fldrSvr = Col(*rs, "fldrsvrid");
    const ULONG folder = AppFolderOf(*rs, env);
    if ((rc = CheckUserAuth(db.get(), fldrSvr.c_str(), pszUserID, folder, AUTHID_ITEM_MODIFY, 0)) != 0) return rc;
    const std::string name = Col(*rs, "name");
    if (!name.empty() && (rc = CheckDuplicateFolderItemByItemName(db.get(), QZ_ITEM_TYPE_APP, folder, name.c_str(),
                                                                  env != 'O', ulOrgAppID)) != 0)
      return rc;
    // Stays at the latest version for an update in place, and is replaced by a fresh id just below
    // for a new version.
    ULONG id = latest;
    if (newVersion && (rc = GetNewID(db.get(), pszMyServerID, "AppID", 1, &id, fDebug)) != 0) return rc;
    // The row written: the stored latest version with the columns the
    // client changed, in place or as a new version under this server and
    // the request's origin.
    // (A new version starts from the stored latest one too: the columns the
    // client did not send keep their values.)
    std::unique_ptr<CDRecordSet> out;
    if ((rc = ReadAppRow(db.get(), pszMyServerID, latest, &out)) != 0) return rc;
    // Read before the client's columns are copied in, because dmdocid may be among them. It is the
    // fallback when the check-in branch can't find the document by origin.
    const std::string storedDoc = Col(*out, "dmdocid");
    // The excepted columns are the ones the client may not set: the row's identity, its
    // environment and the project columns. A changed appid in the request can't turn the write
    // towards another row.
    if ((rc = CopyChangedColumns(*rs, *out, {"svrid", "appid", "orgappid", "envtype", "projectname", "projectid"})) != 0)
      return rc;
    // The row was read as an existing one, so its status has to be changed for the batch to add
    // it.
    if (newVersion) out->SetCurrentStatus(qgEditAddAll);
    for (const char* col : {"projectname", "projectid"}) {
      // The two project columns are excepted from the copy above and unmarked here, so they don't
      // count as changes to apptmplt.
      CDField* f = out->GetFields()->GetItem(col);
      if (f != nullptr) f->SetDirty(0);
    }
    // Taken from the merged row, so the stored type applies when the client didn't send one.
    const std::string type = Col(*out, "type"), invoked = Col(*out, "invokedmethod");
    CQZDVA dva;
    // vaultUsed tells the guard there is something to withdraw; vaultLink tells the storing step
    // that the file lies in the vault and isn't kept here.
    bool vaultUsed = false, vaultLink = false;
    // A new version starts without a document. Unless a vault branch below sets docID, the link it
    // took over from the previous version is overwritten with an empty one.
    std::string docID = newVersion ? std::string() : Col(*out, "dmdocid");
    if (CheckUseDM() != 0) {
      const bool save = Col(*out, "dmsaveflag") == "T";
      // Three cases: a new file with saving on creates a new document, metadata alone updates the
      // linked one, and a new file with saving off is checked in to the linked document if
      // dmdocrtype is "L". Otherwise the vault isn't touched.
      if (save && hasFile) {
        if ((rc = PutCol(*out, "dmdocrtype", "L", 1)) != 0) return rc;
        std::string dmSvr, dmFldr;
        if ((rc = VaultFolder(db.get(), *out, true, &dmSvr, &dmFldr)) != 0) return rc;
        if ((rc = dva.SetSessionInfo(db.get(), dmSvr.c_str(), nullptr, nullptr)) != 0) return rc;
        char doc[QZ_EDMS_ID_SIZE] = "", ver[QZ_EDMS_VER_SIZE] = "";
        if ((rc = dva.CreateDocument(dmFldr.c_str(), name.c_str(), pszAppFile, Col(*out, "extname").c_str(),
                                     pszMetaFile, doc, ver)) != 0)
          return rc;
        dva.KeepForRollback(doc, ver);
        vaultUsed = vaultLink = true;
        docID = doc;
      } else if (save && pszMetaFile != nullptr && pszMetaFile[0] != '\0') {
        xDBG(fDebug, __FILE__, __LINE__, "Metafile is modified, so update to DM\n");
        std::string dmSvr, dmFldr;
        if ((rc = VaultFolder(db.get(), *out, false, &dmSvr, &dmFldr)) != 0) return rc;
        if ((rc = dva.SetSessionInfo(db.get(), dmSvr.c_str(), nullptr, nullptr)) != 0) return rc;
        if ((rc = dva.UpdateDocumentInfo(Col(*out, "dmdocid").c_str(), pszMetaFile)) != 0) return rc;
        docID = Col(*out, "dmdocid");
      } else if (!save && hasFile && Col(*out, "dmdocrtype") == "L") {
        if ((rc = dva.SetSessionInfo(db.get(), Col(*out, "dmsvrid").c_str(), nullptr, nullptr)) != 0) return rc;
        char doc[QZ_EDMS_ID_SIZE] = "";
        if (GetDMDocIDFromAppID(db.get(), pszMyServerID, org.c_str(), doc) != 0 || doc[0] == '\0') {
          // An operational template has no project version to name its
          // document: the latest version's own link holds it.
          xERR(__FILE__, __LINE__, "GetDMDocIDFromAppID(%s) failed, the latest version's document is taken\n",
               org.c_str());
          CopyField(doc, sizeof doc, storedDoc.c_str());
        }
        // The document is checked out before its new content is checked in. The file is
        // uncompressed in between, so the vault receives plain content.
        if ((rc = dva.CheckOut(doc, 0, nullptr)) != 0) return rc;
        TempPath plain;
        if ((rc = plain.Uncompress(pszAppFile)) != 0) return rc;
        ReplaceAppFile(pszAppFile, plain);
        char newDoc[QZ_EDMS_ID_SIZE] = "", ver[QZ_EDMS_VER_SIZE] = "";
        if ((rc = dva.CheckIn(doc, pszAppFile, newDoc, ver)) != 0) return rc;
        dva.KeepForRollback(newDoc, ver);
        vaultUsed = vaultLink = true;
        // The row goes on linking the document under the id it was found by, while newDoc and ver
        // tell the vault client what to withdraw on failure.
        docID = doc;
      }
    }
    struct VaultGuard {
      // Works like the guard in AddApp. No return lies between the KeepForRollback calls and this
      // point, so none has to withdraw by hand; a step added there that can fail would need to.
      CQZDVA& dva;
      bool used;
      bool committed = false;
      ~VaultGuard() {
        if (used) dva.FinishTransaction(committed);
      }
    } vault{dva, vaultUsed};
    if (newVersion) {
      const std::string sid = std::to_string(id);
      for (const auto& [col, value] :
           {std::pair<const char*, std::string>{"svrid", pszMyServerID}, {"appid", sid}, {"orgappid", org},
            {"dmdocid", docID}, {"creationdtime", UTCNow()}}) {
        // An update in place skips this loop and keeps its ids and creation time.
        if ((rc = PutCol(*out, col, value, 1)) != 0) return rc;
      }
    }
    if ((rc = db.Begin()) != 0) return rc;
    // Checked again under the folder's name lock (see AddApp).
    if (!name.empty() && (rc = CheckDuplicateFolderItemByItemName(db.get(), QZ_ITEM_TYPE_APP, folder, name.c_str(),
                                                                  env != 'O', ulOrgAppID)) != 0)
      return rc;
    // The request's server id names the template only in the log: the
    // versions are this server's, as the new one is.
    if (newVersion && (rc = DeleteApplication(db.get(), pszMyServerID, latest)) != 0) return rc;
    // Bound to the connection that Begin was called on, so the DeleteApplication call above and
    // this write take effect together or not at all.
    out->PutRefActiveConnection(db.get());
    unsigned long n = 0;
    if ((rc = out->UpdateBatch(qgAffectAll, "apptmplt", &n, 0)) != 0) {
      xERR(__FILE__, __LINE__, "CDRecordSet::UpdateBatch(apptmplt) = %d\n", static_cast<int>(rc));
      return rc;
    }
    // A batch can succeed without touching a row. That is treated as a failure here, before a file
    // is stored or a registration is changed.
    if (n == 0) {
      xERR(__FILE__, __LINE__, "AffectedCount is 0, so can't modify. (%d)\n", QZ_ERROR_CANNOT_MODIFY_APP);
      return QZ_ERROR_CANNOT_MODIFY_APP;
    }
    StoredFile stored;
    const bool formApp = IsFormServerApp(type, invoked);
    // A file is present just when id is fresh, since hasFile implies newVersion. The holder's
    // removal on failure therefore can't hit the file of an earlier version.
    if (!vaultLink && type != "X" && !formApp && (rc = StoreAppFile(pszMyServerID, id, pszAppFile, &stored)) != 0)
      return rc;
    ULONG answer = id;
    if (formApp) {
      // Registrations are kept under the origin id, so they stay the same across versions. This
      // matches AddApp, where the new id is also the origin.
      if ((rc = FormRegistration(fDebug, pszMyServerID, ulOrgAppID, false, kFormModify, pszAppFile)) != 0) return rc;
      // For a form server template the caller gets the origin: if origin 812 gains version 840,
      // the answer is 812, while other types answer 840.
      answer = ulOrgAppID;
    } else if (type == "X") {
      rc = static_cast<std::uint32_t>(CoreClient(fDebug).ModifyWebServiceApp(pszMyServerID, ulOrgAppID, pszAppFile));
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "CQZCore::ModifyWebServiceApp(%lu) = %d\n", ulOrgAppID, static_cast<int>(rc));
        return rc;
      }
    }
    if ((rc = db.Commit()) != 0) {
      xERR(__FILE__, __LINE__, "CDConnection::CommitTransaction() = %d\n", static_cast<int>(rc));
      return rc;
    }
    stored.placed = false;
    vault.committed = true;
    *pulAppID = answer;
    return 0;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// ---- 55200, 55201 ----------------------------------------------------------------------------

std::uint32_t svrAddApp(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP) {
  // The buffers live outside both lambdas: the first fills them from the socket and the second
  // hands them to AddApp.
  char rsFile[kPathWidth] = "", appFile[kPathWidth] = "", metaFile[kPathWidth] = "";
  return ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrAddApp", "NRAddApp",
      [&](CFldrRequest& r) {
        ULONG rsFlag = 0, appFlag = 0, metaFlag = 0;
        // Callers with a non-zero SA() send one more number first. It is read to keep the
        // following items in step, and its value is not used: the record set file is received in
        // any case.
        std::uint32_t rc = r.SA() != 0 ? r.Num("ulRSFileFlag", &rsFlag) : 0;
        if (rc == 0) rc = r.Items({NumItem("ulAppFileFlag", &appFlag), NumItem("ulMetaFileFlag", &metaFlag)});
        if (rc == 0) rc = r.RecvTmp('O', rsFile);
        // With a flag other than 1 no file is received and the name stays empty, which the methods
        // take as no file.
        if (rc == 0 && appFlag == 1) rc = r.RecvTmp('R', appFile);
        if (rc == 0 && metaFlag == 1) rc = r.RecvTmp('O', metaFile);
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        ULONG id = 0;
        const std::uint32_t rc =
            f.AddApp(r.szSessionKey, r.szUserID, r.ClientIP(), pszServerID, rsFile, appFile, metaFile, &id);
        // Registered after the call because AddApp may have put another file name in the buffer,
        // and before the code is checked so that it also happens on failure.
        r.Track(appFile);
        if (rc != 0) return r.MethodFailed(rc, "CQZSFolder::AddApp()");
        return r.Answer(0, "U", [&](CNetMng& net) { net.SendULONG(static_cast<std::uint32_t>(id)); });
      });
}

std::uint32_t svrModifyApp(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP) {
  // svr is read because it is part of the request, but ModifyApp just logs it; the versions are
  // looked up under pszServerID.
  char svr[kIdWidth] = "", rsFile[kPathWidth] = "", appFile[kPathWidth] = "", metaFile[kPathWidth] = "";
  ULONG org = 0;
  return ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrModifyApp", "NRModifyApp",
      [&](CFldrRequest& r) {
        ULONG rsFlag = 0, appFlag = 0, metaFlag = 0;
        // The server id and origin come ahead of the optional record set flag, so the reading
        // order differs from svrAddApp and must not be changed.
        std::uint32_t rc = r.Items({TextItem("szSvrID", svr), NumItem("ulOrgAppID", &org)});
        if (rc == 0 && r.SA() != 0) rc = r.Num("ulRSFileFlag", &rsFlag);
        if (rc == 0) rc = r.Items({NumItem("ulAppFileFlag", &appFlag), NumItem("ulMetaFileFlag", &metaFlag)});
        if (rc == 0) rc = r.RecvTmp('O', rsFile);
        if (rc == 0 && appFlag == 1) rc = r.RecvTmp('R', appFile);
        if (rc == 0 && metaFlag == 1) rc = r.RecvTmp('O', metaFile);
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        ULONG id = 0;
        const std::uint32_t rc = f.ModifyApp(r.szSessionKey, r.szUserID, r.ClientIP(), pszServerID, svr, org, rsFile,
                                             appFile, metaFile, &id);
        // As in svrAddApp, this follows the call, since the check-in branch of ModifyApp can
        // replace the file.
        r.Track(appFile);
        if (rc != 0) return r.MethodFailed(rc, "CQZSFolder::ModifyApp()");
        return r.Answer(0, "U", [&](CNetMng& net) { net.SendULONG(static_cast<std::uint32_t>(id)); });
      });
}
