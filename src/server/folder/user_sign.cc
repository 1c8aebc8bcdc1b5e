// User signatures (55290-55293): a signature is a row of table sign, keyed
// by the server id and a sign id from the counter "SignID", and an image
// file under the home directory (file kind 5074). A member works on his
// own signatures freely; another member's need every right on the
// organisation's folder 103.
//
// The server id names a server of table svr before any path is built from
// it. An image is written under a temporary name beside its place and put
// in place, or removed, only after the row's transaction committed; a
// download sends the request's own link (or copy) of the image.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzpath.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/folder/folder_frame.h"
#include "server/folder/folder_rows.h"
#include "server/folder/folder_service.h"
#include "server/folder/qzsfolder.h"
#include "server/query/folder_auth.h"
#include "server/support/file_store.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_files.h"

namespace qzfolder {

namespace {

// ImagePath passes this kind to GetFileNameByType, so add, modify, delete and download all arrive
// at the same file for a signature.
constexpr int kSignImage = 5074;
// CheckUserAuth is asked about this folder with AUTHID_FULL_ACCESS, both for work on another
// member's signature and for handing a signature to a new owner.
constexpr ULONG kOrgAuthFolder = 103;

// 0 when the id names a server of table svr, else 1225.
std::uint32_t CheckSignServer(CDConnection* pConn, const char* pszServerID) {
  // A null or empty id is refused here, before the catalogue query runs.
  if (pszServerID == nullptr || pszServerID[0] == '\0') return QZ_INVALID_VALUE;
  std::unique_ptr<CDRecordSet> rs;
  const std::uint32_t rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_COUNT_OF_SERVER_BY_ID, {pszServerID}, &rs);
  if (rc != 0) return rc;
  // The query answers with one count in column cnt. No recordset, no row, or a count of 0 all mean
  // the server is unknown. strtoul also gives 0 for empty or non-numeric text, so an unreadable
  // count is refused as well.
  if (!rs || rs->GetRecordCount() == 0 || rs->MoveFirst() != 0 || std::strtoul(Col(*rs, "cnt").c_str(), nullptr, 10) == 0) {
    xERR(__FILE__, __LINE__, "Server [%s] is not registered = %d\n", pszServerID, QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  return 0;
}

// The rights on another member's signature.
std::uint32_t CheckSignRights(CDConnection* pConn, const char* pszServerID, const char* pszUserID,
                              const char* pszOwner) {
  // The comparison is exact to the byte: "kim" working on a signature of "kim" passes without a
  // query, while "Kim" goes on to the folder check. pszOwner must therefore be the full member id,
  // from the sign row or, for an add, from the new row.
  if (std::strcmp(pszUserID, pszOwner) == 0) return 0;
  return CheckUserAuth(pConn, pszServerID, pszUserID, kOrgAuthFolder, AUTHID_FULL_ACCESS, 0);
}

// The path depends on nothing but the server id and the sign id. A modified image thus has the
// same target as the old one and replaces it, and no path needs to be stored in the row.
std::string ImagePath(const char* pszServerID, ULONG ulSignID) {
  char path[kPathWidth] = "";
  GetFileNameByType(kSignImage, pszServerID, ulSignID, 0, path);
  return path;
}

// An image copied beside its place under a temporary name; Place puts it
// in place, the destructor removes what was not placed.
struct PendingImage {
  // A non-empty tmp means this object still owes the removal of that file. Stage sets it, and a
  // failed Stage or a successful Place clears it, so an early return between the two leaves no
  // temporary file behind.
  std::string tmp, target;
  ~PendingImage() {
    if (!tmp.empty()) ::unlink(tmp.c_str());
  }
  std::uint32_t Stage(const char* pszImage, const std::string& path) {
    target = path;
    // The temporary name keeps the target's directory, so the later rename stays within one file
    // system. For a target ending in "a.img" and process 4711 the copy ends in "a.img.new4711".
    tmp = path + ".new" + std::to_string(static_cast<long>(::getpid()));
    const std::uint32_t rc = QZCopyFile(pszImage, tmp.c_str());
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "QZCopyFile(%s,%s) = %d\n", pszImage, tmp.c_str(), static_cast<int>(rc));
      ::unlink(tmp.c_str());
      // A partial copy has just been removed; clearing the name leaves the destructor nothing to
      // do.
      tmp.clear();
    }
    return rc;
  }
  std::uint32_t Place() {
    // rename replaces an existing target in one step, so a reader opens either the old image or
    // the new one, not a half-written file. On failure tmp stays set and the destructor removes
    // the copy.
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
      xERR(__FILE__, __LINE__, "rename(%s) errno %d\n", target.c_str(), errno);
      return QZ_CANNOT_WRITE_FILE;
    }
    tmp.clear();
    return 0;
  }
};

// Walks the rows: exactly one of the wanted status, the others unchanged.
std::uint32_t OneChangedRow(CDRecordSet& rs, QgEditModeEnum wanted, const char* szBadStatus, const char* szCount) {
  ULONG changed = 0;
  for (std::uint32_t m = rs.MoveFirstUsingSkipFlag(0); m == 0 && !rs.GetEOF(); m = rs.MoveNextUsingSkipFlag(0)) {
    const QgEditModeEnum st = rs.GetCurrentStatus();
    if (st == qgEditNone) continue;
    if (st != wanted) {
      const char c = st == qgEditAdd ? 'A' : st == qgEditUpdate ? 'U' : st == qgEditDelete ? 'D' : '?';
      xERR(__FILE__, __LINE__, szBadStatus, c, QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    ++changed;
  }
  if (changed != 1) {
    xERR(__FILE__, __LINE__, szCount, changed, QZ_DB_INVALID_RECORD_COUNT);
    return QZ_DB_INVALID_RECORD_COUNT;
  }
  for (std::uint32_t m = rs.MoveFirstUsingSkipFlag(0); m == 0 && !rs.GetEOF(); m = rs.MoveNextUsingSkipFlag(0)) {
    if (rs.GetCurrentStatus() == wanted) return 0;
  }
  // Reached only if the second walk fails to find again the row that the first one counted.
  return QZ_DB_INVALID_RECORD_COUNT;
}

// The recordset was read from a file, so it is tied to the connection before its changes can be
// written. Begin and Commit are left to the caller, which must have opened the transaction on the
// same connection.
std::uint32_t SaveSignRow(CDConnection* pConn, CDRecordSet& rs) {
  rs.PutRefActiveConnection(pConn);
  unsigned long n = 0;
  const std::uint32_t rc = rs.UpdateBatch(qgAffectAll, "sign", &n, 0);
  if (rc != 0) xERR(__FILE__, __LINE__, "CDRecordSet::UpdateBatch(sign) = %d\n", static_cast<int>(rc));
  return rc;
}

}  // namespace

}  // namespace qzfolder

using namespace qzfolder;

std::uint32_t CQZSFolder::AddUserSign(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                      const char* pszRSFile, const char* pszImageFile, ULONG* pulSignID) {
  *pulSignID = 0;
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    CDRecordSet* raw = nullptr;
    ULONG count = 0;
    if ((rc = OpenRecordSet(pszRSFile, &raw, &count)) != 0) return rc;
    std::unique_ptr<CDRecordSet> rs(raw);
    // A recordset without rows is a success that adds nothing: the caller gets 0 as the sign id
    // and the image is left alone.
    if (!rs || count == 0) return 0;
    std::string svr, owner;
    ULONG added = 0;
    // Checks the rows before a database connection is opened. svr and owner are overwritten by
    // each add row, which does no harm, since the count must be exactly 1 before they are used.
    for (std::uint32_t m = rs->MoveFirstUsingSkipFlag(0); m == 0 && !rs->GetEOF(); m = rs->MoveNextUsingSkipFlag(0)) {
      const QgEditModeEnum st = rs->GetCurrentStatus();
      if (st == qgEditNone) continue;
      if (st != qgEditAdd) {
        xERR(__FILE__, __LINE__, "Status is not add & none, but %c. (%d)\n",
             st == qgEditUpdate ? 'U' : st == qgEditDelete ? 'D' : '?', QZ_INVALID_VALUE);
        return QZ_INVALID_VALUE;
      }
      if (!HasCol(*rs, "svrid") || Col(*rs, "svrid").empty()) {
        xERR(__FILE__, __LINE__, "SvrID no data. (%d)\n", QZ_ERROR_NO_DATA);
        return QZ_ERROR_NO_DATA;
      }
      // The owner decides which rights are needed further down, so a row without one cannot be
      // judged.
      if (!HasCol(*rs, "memberid") || Col(*rs, "memberid").empty()) {
        xERR(__FILE__, __LINE__, "MemberID no data. (%d)\n", QZ_ERROR_NO_DATA);
        return QZ_ERROR_NO_DATA;
      }
      svr = Col(*rs, "svrid");
      owner = Col(*rs, "memberid");
      ++added;
    }
    if (added != 1) {
      xERR(__FILE__, __LINE__, "Add record count is not 1, but %lu. (%d)\n", added, QZ_DB_INVALID_RECORD_COUNT);
      return QZ_DB_INVALID_RECORD_COUNT;
    }
    // On the add row.
    for (std::uint32_t m = rs->MoveFirstUsingSkipFlag(0); m == 0 && !rs->GetEOF() &&
                                                          rs->GetCurrentStatus() != qgEditAdd;
         m = rs->MoveNextUsingSkipFlag(0)) {
    }
    // The loop above has left the cursor on the add row; the sign id is written into that current
    // row below, so nothing in between may move it.
    CDSessionScope db;
    if ((rc = OpenDBSession(db)) != 0) return rc;
    if ((rc = CheckSignServer(db.get(), svr.c_str())) != 0) return rc;
    if ((rc = CheckSignRights(db.get(), svr.c_str(), pszUserID, owner.c_str())) != 0) return rc;
    ULONG id = 0;
    if ((rc = GetNewID(db.get(), svr.c_str(), "SignID", 1, &id, fDebug)) != 0) return rc;
    // The number from the counter replaces whatever signid the client's row carried, so the row
    // and the image path are sure to use the same id.
    CDField* f = rs->GetFields()->GetItem("signid");
    if (f == nullptr) return QZ_ERROR_INVALID_FIELD_NAME;
    if ((rc = f->PutValue(std::to_string(id).c_str(), 1)) != 0) return rc;
    PendingImage image;
    // The copy is made before the transaction opens: a failed copy leaves the table untouched, and
    // the transaction does not stay open while the file is being copied.
    if ((rc = image.Stage(pszImageFile, ImagePath(svr.c_str(), id))) != 0) return rc;
    if ((rc = db.Begin()) != 0) return rc;
    if ((rc = SaveSignRow(db.get(), *rs)) != 0) return rc;
    if ((rc = db.Commit()) != 0) return rc;
    // The id is handed out only after both the commit and the rename succeeded; on an earlier
    // return *pulSignID is still 0.
    if ((rc = image.Place()) != 0) return rc;
    *pulSignID = id;
    return 0;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

std::uint32_t CQZSFolder::ModifyUserSign(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                         const char* pszServerID, ULONG ulSignID, const char* pszRSFile,
                                         const char* pszImageFile) {
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    // Either part may be missing: a null or empty path means it was not sent. With neither there
    // is nothing to change, and the call succeeds without looking the signature up.
    const bool haveRS = pszRSFile != nullptr && pszRSFile[0] != '\0';
    const bool haveImage = pszImageFile != nullptr && pszImageFile[0] != '\0';
    if (!haveRS && !haveImage) return 0;
    CDSessionScope db;
    if ((rc = OpenDBSession(db)) != 0) return rc;
    if ((rc = CheckSignServer(db.get(), pszServerID)) != 0) return rc;
    char owner[kIdWidth] = "";
    // The owner is read from the database by the requested ids, not taken from the client's row,
    // so the rights check rests on who holds the signature now.
    if ((rc = GetSignUserIDBySignID(db.get(), pszServerID, ulSignID, owner)) != 0) return rc;
    if ((rc = CheckSignRights(db.get(), pszServerID, pszUserID, owner)) != 0) return rc;
    std::unique_ptr<CDRecordSet> rs;
    ULONG count = 0;
    if (haveRS) {
      CDRecordSet* raw = nullptr;
      rc = OpenRecordSet(pszRSFile, &raw, &count);
      // Ownership is taken before rc is tested, so a recordset handed over together with an error
      // code is freed as well.
      rs.reset(raw);
      if (rc != 0) return rc;
    }
    PendingImage image;
    // Staged ahead of the row update, so an image that cannot be copied stops the request before
    // the table changes.
    if (haveImage && (rc = image.Stage(pszImageFile, ImagePath(pszServerID, ulSignID))) != 0) return rc;
    // A row file without rows does not end the request; a new image is still put in place below.
    if (rs && count > 0) {
      if ((rc = OneChangedRow(*rs, qgEditUpdate, "Status is not update & none, but %c. (%d)\n",
                              "Update record count is not 1, but %lu. (%d)\n")) != 0) {
        return rc;
      }
      // The row is the signature the request names, and a new owner needs
      // the rights an owner does not.
      if (Col(*rs, "svrid") != pszServerID || Col(*rs, "signid") != std::to_string(ulSignID)) {
        xERR(__FILE__, __LINE__, "The row is not the signature %s/%lu = %d\n", pszServerID, ulSignID, QZ_INVALID_VALUE);
        return QZ_INVALID_VALUE;
      }
      CDField* m = rs->GetFields()->GetItem("memberid");
      // Only a real change of owner counts. If "kim" owns the signature, a row that writes "kim"
      // again passes, while one that writes "lee" needs the folder right even when kim sends it.
      if (m != nullptr && m->IsDirty() && Col(*rs, "memberid") != owner) {
        if ((rc = CheckUserAuth(db.get(), pszServerID, pszUserID, kOrgAuthFolder, AUTHID_FULL_ACCESS, 0)) != 0) return rc;
      }
      if ((rc = db.Begin()) != 0) return rc;
      if ((rc = SaveSignRow(db.get(), *rs)) != 0) return rc;
      if ((rc = db.Commit()) != 0) return rc;
    }
    // Runs after the commit when a row was written, and on its own when only an image came.
    if (haveImage && (rc = image.Place()) != 0) return rc;
    return 0;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

std::uint32_t CQZSFolder::DeleteUserSign(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                         const char* pszServerID, ULONG ulSignID) {
  try {
    CDSessionScope db;
    std::uint32_t rc = OpenUserSession(db, pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    if ((rc = CheckSignServer(db.get(), pszServerID)) != 0) return rc;
    char owner[kIdWidth] = "";
    // The owner has to be read while the row still exists, since the rights check depends on it.
    if ((rc = GetSignUserIDBySignID(db.get(), pszServerID, ulSignID, owner)) != 0) return rc;
    if ((rc = CheckSignRights(db.get(), pszServerID, pszUserID, owner)) != 0) return rc;
    if ((rc = db.Begin()) != 0) return rc;
    const std::string id = std::to_string(ulSignID);
    if ((rc = RunCatalogueQuery(db.get(), qzq::DELETE_SIGN, {pszServerID, id.c_str()}, nullptr)) != 0) {
      db.Rollback();
      return rc;
    }
    if ((rc = db.Commit()) != 0) return rc;
    // The image goes once the row is gone.
    const std::string path = ImagePath(pszServerID, ulSignID);
    // An image that is already missing is no error. Any other failure is only logged, because the
    // deletion is committed by now and the signature no longer exists for the client.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      xERR(__FILE__, __LINE__, "unlink(%s) errno %d\n", path.c_str(), errno);
    }
    return 0;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

std::uint32_t CQZSFolder::DownloadUserSign(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                           const char* pszServerID, ULONG ulSignID, char* pszImagePath) {
  // Cleared first, so that a return before a temporary name is chosen leaves the caller an empty
  // path.
  pszImagePath[0] = '\0';
  try {
    CDSessionScope db;
    std::uint32_t rc = OpenUserSession(db, pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    if ((rc = CheckSignServer(db.get(), pszServerID)) != 0) return rc;
    char owner[kIdWidth] = "";
    if ((rc = GetSignUserIDBySignID(db.get(), pszServerID, ulSignID, owner)) != 0) return rc;
    if ((rc = CheckSignRights(db.get(), pszServerID, pszUserID, owner)) != 0) return rc;
    const std::string path = ImagePath(pszServerID, ulSignID);
    struct stat st {};
    // Tells a signature whose image is missing apart from a failure to make the link, and logs the
    // path.
    if (::stat(path.c_str(), &st) != 0) {
      xERR(__FILE__, __LINE__, "File not found (%s)\n", path.c_str());
      return QZ_NO_SUCH_FILE;
    }
    // The request's own name for the image, so that a deletion meanwhile
    // cannot cut the transfer.
    if ((rc = GetServerTempFileName("_qzsfldr", pszImagePath)) != 0) return rc;
    // A hard link shares the image's data without copying it. The data stays readable under this
    // name even if the original is unlinked, or replaced by a rename, during the transfer.
    if (::link(path.c_str(), pszImagePath) == 0) return 0;
    // The image disappeared between stat and link, so there is nothing left to copy either.
    if (errno == ENOENT) {
      pszImagePath[0] = '\0';
      return QZ_NO_SUCH_FILE;
    }
    // Other link failures, such as a temporary directory on another file system, fall back to a
    // full copy. If that fails too, the partial file is removed and the path emptied, so the
    // caller gets no name for a file that is gone.
    if ((rc = copyfile(path.c_str(), pszImagePath)) != 0) {
      ::unlink(pszImagePath);
      pszImagePath[0] = '\0';
    }
    return rc;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// ---- 55290-55293 ----------------------------------------------------------------------------

std::uint32_t svrAddUserSign(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP) {
  (void)pszServerID;
  char rsFile[kPathWidth] = "", image[kPathWidth] = "";
  // The first lambda reads the request, the second does the work and answers. They share rsFile
  // and image by reference, so these buffers are declared out here, where they outlive both.
  return ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrAddUserSign", "NRAddUserSign",
      [&](CFldrRequest& r) {
        ULONG flags[2] = {0, 0};
        // The two numbers come ahead of the files in the request and must be taken off in this
        // order. An add reads both files whatever the flags say.
        std::uint32_t rc = r.Num("ulRSFlag", &flags[0]);
        if (rc == 0) rc = r.Num("ulImageFlag", &flags[1]);
        if (rc == 0) rc = r.RecvTmp('O', rsFile);
        if (rc == 0) rc = r.RecvTmp('R', image);
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        ULONG id = 0;
        const std::uint32_t rc = f.AddUserSign(r.szSessionKey, r.szUserID, r.ClientIP(), rsFile, image, &id);
        if (rc != 0) return r.Fail(rc, "");
        // The answer carries one number, the new sign id, which is 0 when the row file held no
        // rows.
        return r.Answer(0, "U", [&](CNetMng& net) { net.SendULONG(static_cast<std::uint32_t>(id)); });
      });
}

std::uint32_t svrModifyUserSign(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP) {
  (void)pszServerID;
  // The empty initial values carry meaning: a file that is not received leaves its path "", which
  // ModifyUserSign takes as "not sent".
  char svr[kIdWidth] = "", rsFile[kPathWidth] = "", image[kPathWidth] = "";
  ULONG sign = 0;
  return ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrModifyUserSign", "NRModifyUserSign",
      [&](CFldrRequest& r) {
        ULONG rsFlag = 0, imageFlag = 0;
        std::uint32_t rc = r.Items({TextItem("szSvrID", svr), NumItem("ulSignID", &sign),
                                    NumItem("ulRSFlag", &rsFlag), NumItem("ulImageFlag", &imageFlag)});
        // Unlike an add, a modify reads a file only when its flag is not 0, the row file before
        // the image. With flags 0 and 1 only the image is received and the row stays as it is.
        if (rc == 0 && rsFlag != 0) rc = r.RecvTmp('O', rsFile);
        if (rc == 0 && imageFlag != 0) rc = r.RecvTmp('R', image);
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        const std::uint32_t rc = f.ModifyUserSign(r.szSessionKey, r.szUserID, r.ClientIP(), svr, sign, rsFile, image);
        return rc != 0 ? r.Fail(rc, "") : r.Answer(0, "");
      });
}

std::uint32_t svrDeleteUserSign(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP) {
  (void)pszServerID;
  char svr[kIdWidth] = "";
  ULONG sign = 0;
  return ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrDeleteUserSign", "NRDeleteUserSign",
      [&](CFldrRequest& r) { return r.Items({TextItem("szSvrID", svr), NumItem("ulSignID", &sign)}); },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        // svr and sign were filled by the reading lambda. The server id used is the one from the
        // request body, not the pszServerID parameter.
        const std::uint32_t rc = f.DeleteUserSign(r.szSessionKey, r.szUserID, r.ClientIP(), svr, sign);
        return rc != 0 ? r.Fail(rc, "") : r.Answer(0, "");
      });
}

std::uint32_t svrDownloadUserSign(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP) {
  (void)pszServerID;
  char svr[kIdWidth] = "";
  ULONG sign = 0;
  return ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrDownloadUserSign", "NRDownloadUserSign",
      [&](CFldrRequest& r) { return r.Items({TextItem("szSvrID", svr), NumItem("ulSignID", &sign)}); },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        char path[kPathWidth] = "";
        const std::uint32_t rc = f.DownloadUserSign(r.szSessionKey, r.szUserID, r.ClientIP(), svr, sign, path);
        // Called before rc is looked at, so the path is passed on for a failed download too; it is
        // empty wherever DownloadUserSign cleared it.
        r.Track(path);
        if (rc != 0) return r.Fail(rc, "");
        // The image goes out under the letter 'R', the same one the add and modify requests use to
        // receive it.
        return r.Answer(0, "C", nullptr, {{'R', path}});
      });
}
