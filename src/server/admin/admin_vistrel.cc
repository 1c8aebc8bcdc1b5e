// Portal lists (55884): one row of vistrellist with its files in the web
// store's data directory, and for an LDAP import package ('D') its schedule
// and run logs.
//
// The files of a row are copied into the web store under names of their
// own before the row is written and renamed into place after it, so that a
// failed copy or a failed write leaves neither a row nor a file. Names are
// checked (inside the data directory, no longer than their slot) before
// anything is stored.
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "server/admin/admin_commands.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/folder/admin_common.h"
#include "server/folder/folder_frame.h"
#include "server/folder/folder_rows.h"
#include "server/folder/folder_service.h"
#include "server/folder/qzsfolder.h"
#include "server/login/schedule_ldap.h"
#include "server/query/folder_auth.h"
#include "server/support/qzlog.h"
#include "server/support/user_auth_cache.h"

namespace qzfolder {

namespace {

// A file name slot: 255 characters and the terminator.
constexpr std::size_t kNameSlot = 256;
// A received file's path slot.
constexpr std::size_t kPathSlot = kPathWidth;
constexpr ULONG kVistrelIDBase = 1000100;

std::string WebStorePath(const char* pszName) {
  char path[kPathWidth + kNameSlot] = "";
  std::snprintf(path, sizeof path, "%s%cwebStore%cdata%c%s", GetHomePath(), '/', '/', '/', pszName);
  return path;
}

// A name that stays inside the data directory: relative, no ".."
// component, not empty.
bool InsideDataDir(const char* pszName) {
  if (pszName[0] == '\0' || pszName[0] == '/') return false;
  const std::string n = pszName;
  std::size_t start = 0;
  while (start <= n.size()) {
    const std::size_t end = n.find('/', start);
    const std::string part = n.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part == "..") return false;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return true;
}

// The package id of a 'D' row from its first file name: the digits between
// its last '_' and its last '.'; 0 when there are none.
ULONG PackageIDFromName(const char* pszName) {
  const std::string n = pszName;
  const std::size_t us = n.rfind('_');
  const std::size_t dot = n.rfind('.');
  if (us == std::string::npos || dot == std::string::npos || dot <= us + 1 || dot - us - 1 > 10) return 0;
  const std::string digits = n.substr(us + 1, dot - us - 1);
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
  }
  const unsigned long long v = std::strtoull(digits.c_str(), nullptr, 10);
  return v > 0xFFFFFFFFull ? 0 : static_cast<ULONG>(v);
}

// The caller must hold the row's check-out: 4058 without one, 1280 when
// another member holds it.
std::uint32_t CheckRowCheckOut(CDConnection* pConn, const char* pszUserID, const char* pszServerID, ULONG ulType,
                               const std::string& id) {
  char holder[kIdWidth] = "";
  const std::uint32_t rc = GetCheckOutUser(pConn, ulType, pszServerID, 0, 0, id.c_str(), holder);
  if (rc == QZ_NULL_COUNT || (rc == 0 && holder[0] == '\0')) return QZ_ERROR_NOT_CHECKOUT_STATE;
  if (rc != 0) return rc;
  if (strcasecmp(holder, pszUserID) != 0) return QZ_NOT_CHECKOUT_USER;
  return 0;
}

// Copies of the received files beside their places in the web store,
// renamed into place by Commit; those not committed are removed.
class StagedFiles {
 public:
  ~StagedFiles() {
    for (const auto& s : m_staged) ::unlink(s.first.c_str());
  }
  std::uint32_t Add(const char* pszFrom, const std::string& target) {
    std::uint32_t rc = PreMakeDir(target.c_str());
    const std::string staged = target + ".new" + std::to_string(static_cast<long>(::getpid())) + "_" +
                               std::to_string(static_cast<unsigned long>(::gettid()));
    if (rc == 0) rc = QZCopyFile(pszFrom, staged.c_str());
    if (rc != 0) {
      ::unlink(staged.c_str());
      xERR(__FILE__, __LINE__, "copyfile(%s, %s) = %d\n", pszFrom, target.c_str(), static_cast<int>(rc));
      return rc != 0 ? rc : QZ_CANNOT_WRITE_FILE;
    }
    m_staged.emplace_back(staged, target);
    return 0;
  }
  std::uint32_t Commit() {
    std::uint32_t rc = 0;
    for (const auto& s : m_staged) {
      if (::rename(s.first.c_str(), s.second.c_str()) != 0) {
        xERR(__FILE__, __LINE__, "rename(%s) errno %d\n", s.second.c_str(), errno);
        ::unlink(s.first.c_str());
        rc = QZ_CANNOT_WRITE_FILE;
      }
    }
    const bool any = !m_staged.empty();
    m_staged.clear();
    if (any) SetWebFileVersion();
    return rc;
  }

 private:
  std::vector<std::pair<std::string, std::string>> m_staged;
};

}  // namespace

std::uint32_t GetVistrelID(CDConnection* pConn, const char* pszServerID, ULONG ulType, CDRecordSet* pRecordSet,
                           char* pszNewID) {
  static constexpr char kAddable[] = "345DEIKLMQTWY";
  if (ulType == 0 || ulType >= 128 || std::strchr(kAddable, static_cast<int>(ulType)) == nullptr) {
    xERR(__FILE__, __LINE__, "Invalid type (%c)\n", TypeChar(ulType));
    return QZ_INVALID_VALUE;
  }
  ULONG id = 0;
  std::uint32_t rc = GetNewID(pConn, pszServerID, "VistrelListID", 1, &id);
  if (rc != 0) return rc;
  const std::string text = std::to_string(static_cast<unsigned long>(id) + kVistrelIDBase);
  if ((rc = PutColumnText(*pRecordSet, "id", text.c_str())) != 0) return rc;
  CopyField(pszNewID, kIdWidth, text.c_str());
  return 0;
}

std::uint32_t MakeFileNameByType(const char* pszUserID, const char* pszNewID, ULONG ulType, ULONG ulFileNameCount,
                                 char* pszVistrelFileNames) {
  for (ULONG i = 0; i < ulFileNameCount; ++i) {
    char* slot = pszVistrelFileNames + static_cast<std::size_t>(i) * kNameSlot;
    const std::string name = slot;
    std::string renamed;
    if (ulType == 'K') {
      const std::string p1 = std::string(pszUserID) + ".";
      const std::string p2 = std::string(pszUserID) + "-H.";
      std::size_t at = name.find(p1);
      bool high = false;
      if (at == std::string::npos) {
        at = name.find(p2);
        high = at != std::string::npos;
      }
      if (at != std::string::npos && at > 0 && name[at - 1] == 'I') {
        const std::size_t dot = name.find('.', at);
        renamed = name.substr(0, at) + pszNewID + (high ? "-H" : "") + name.substr(dot);
      }
    } else {
      const std::string p = "_" + std::string(pszUserID) + ".";
      const std::size_t at = name.find(p);
      if (at != std::string::npos) renamed = name.substr(0, at) + "_" + pszNewID + name.substr(at + p.size() - 1);
    }
    // The caller checks the lengths before anything is stored.
    if (!renamed.empty()) CopyField(slot, kNameSlot, renamed.c_str());
  }
  return 0;
}

std::uint32_t UpdateVistrelProc(CDConnection* pConn, const char* pszUserID, const char* pszServerID,
                                QgEditModeEnum enumStatus, ULONG ulType, CDRecordSet* pRecordSet, ULONG ulFileCount,
                                char* pszVistrelFileNames, char* pszVistrelFilePaths) {
  std::uint32_t rc = 0;
  if (enumStatus == qgEditUpdate) {
    if (HasCol(*pRecordSet, "modifydtime") &&
        (rc = PutColumnText(*pRecordSet, "modifydtime", UTCNow().c_str())) != 0) {
      return rc;
    }
    if ((rc = CheckRowCheckOut(pConn, pszUserID, pszServerID, ulType, Col(*pRecordSet, "id"))) != 0) return rc;
  }
  StagedFiles files;
  for (ULONG i = 0; i < ulFileCount; ++i) {
    const char* name = pszVistrelFileNames + static_cast<std::size_t>(i) * kNameSlot;
    const char* from = pszVistrelFilePaths + static_cast<std::size_t>(i) * kPathSlot;
    if ((rc = files.Add(from, WebStorePath(name))) != 0) return rc;
  }
  unsigned long n = 0;
  if ((rc = pRecordSet->UpdateBatch(static_cast<QgAffectEnum>(qgAffectInsert | qgAffectUpdate), "vistrellist", &n,
                                    0)) != 0) {
    xERR(__FILE__, __LINE__, "CDRecordSet::UpdateBatch(qgAffectInsert | qgAffectUpdate, vistrellist) err. (%d)\n",
         static_cast<int>(rc));
    return rc;
  }
  return files.Commit();
}

std::uint32_t DeleteVistrel(CDConnection* pConn, const char* pszUserID, const char* pszServerID, ULONG ulType,
                            CDRecordSet* pRecordSet, ULONG ulFileCount, char* pszVistrelFileNames) {
  if (ulFileCount == 0 || pszVistrelFileNames == nullptr) return QZ_INVALID_VALUE;
  std::uint32_t rc = CheckRowCheckOut(pConn, pszUserID, pszServerID, ulType, Col(*pRecordSet, "id"));
  if (rc != 0) return rc;
  unsigned long n = 0;
  if ((rc = pRecordSet->UpdateBatch(qgAffectDelete, "vistrellist", &n, 0)) != 0) {
    xERR(__FILE__, __LINE__, "CDRecordSet::UpdateBatch(qgAffectDelete, vistrellist) err. (%d)\n", static_cast<int>(rc));
    return rc;
  }
  for (ULONG i = 0; i < ulFileCount; ++i) {
    ::unlink(WebStorePath(pszVistrelFileNames + static_cast<std::size_t>(i) * kNameSlot).c_str());
  }
  SetWebFileVersion();
  return 0;
}

}  // namespace qzfolder

using namespace qzfolder;

std::uint32_t CQZSFolder::UpdateVistrel(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                        const char* pszServerID, const char* pszVistrelRSFile, ULONG ulFileNameCount,
                                        char* pszVistrelFileNames, ULONG ulFileCount, char* pszVistrelFilePaths,
                                        char* pszNewID) {
  pszNewID[0] = '\0';
  try {
    ULONG count = 0;
    std::unique_ptr<CDRecordSet> rs;
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    if ((rc = OpenRecordSet(pszVistrelRSFile, &rs, &count)) != 0) {
      xERR(__FILE__, __LINE__, "OpenRecordSet() = %d\n", static_cast<int>(rc));
      return rc;
    }
    if (!rs || count != 1 || ulFileCount > ulFileNameCount) return QZ_INVALID_VALUE;
    for (ULONG i = 0; i < ulFileNameCount; ++i) {
      char* slot = pszVistrelFileNames + static_cast<std::size_t>(i) * kNameSlot;
      for (char* p = slot; *p != '\0'; ++p) {
        if (*p == '\\') *p = '/';
      }
      if (!InsideDataDir(slot)) {
        xERR(__FILE__, __LINE__, "The file name leaves the data directory = %d\n", QZ_INVALID_VALUE);
        return QZ_INVALID_VALUE;
      }
    }
    if (rs->MoveFirstUsingSkipFlag(0) != 0 || rs->GetEOF()) return QZ_INVALID_VALUE;
    const QgEditModeEnum status = rs->GetCurrentStatus();
    const std::string typeText = Col(*rs, "type");
    const ULONG type = typeText.empty() ? 0 : static_cast<unsigned char>(typeText[0]);
    const bool changes = status == qgEditAdd || status == qgEditUpdate || status == qgEditDelete;

    CQZScheduleLDAP schedule;
    bool parsed = false;
    ULONG package = 0;
    if (type == 'D') {
      std::string etc = Col(*rs, "etcinfo");
      if (etc.find('-') != std::string::npos) {
        for (char& c : etc) {
          if (c == '-') c = '/';
        }
        if ((rc = PutColumnText(*rs, "etcinfo", etc.c_str())) != 0) return rc;
      }
      if (changes && status != qgEditAdd) {
        package = ulFileNameCount > 0 ? PackageIDFromName(pszVistrelFileNames) : 0;
        if (package == 0) {
          xERR(__FILE__, __LINE__, "The LDAP package has no id = %d\n", QZ_INVALID_VALUE);
          return QZ_INVALID_VALUE;
        }
      }
      if (status == qgEditDelete) {
        if ((rc = schedule.Parse(WebStorePath(pszVistrelFileNames).c_str())) != 0) return rc;
        parsed = true;
      }
    }

    {
      CDSessionScope db;
      if ((rc = db.Open()) != 0) return rc;
      rs->PutRefActiveConnection(db.get());
      if ((rc = CheckUserAuth(db.get(), pszServerID, pszUserID, GetAuthFolderIDByCheckOutType(type), AUTHID_FULL_ACCESS,
                              0)) != 0) {
        xERR(__FILE__, __LINE__, "CheckUserAuth() = %d\n", static_cast<int>(rc));
        return rc;
      }
      if (status == qgEditAdd) {
        if (HasCol(*rs, "creationdtime")) {
          char name[101] = "";
          if (GetNameByMemberID(db.get(), pszUserID, name) != 0) name[0] = '\0';
          const std::string now = UTCNow();
          for (const char* col : {"creationdtime", "modifydtime"}) {
            if ((rc = PutColumnText(*rs, col, now.c_str())) != 0) return rc;
          }
          for (const char* col : {"creator", "modifier"}) {
            if ((rc = PutColumnText(*rs, col, pszUserID)) != 0) return rc;
          }
          for (const char* col : {"creatorname", "modifiername"}) {
            if ((rc = PutColumnText(*rs, col, name)) != 0) return rc;
          }
        }
        if ((rc = GetVistrelID(db.get(), pszServerID, type, rs.get(), pszNewID)) != 0) return rc;
        // A new name must fit its slot before anything is stored.
        for (ULONG i = 0; i < ulFileNameCount; ++i) {
          const std::string name = pszVistrelFileNames + static_cast<std::size_t>(i) * kNameSlot;
          const std::size_t grow = std::strlen(pszNewID) > std::strlen(pszUserID)
                                       ? std::strlen(pszNewID) - std::strlen(pszUserID)
                                       : 0;
          if (name.size() + grow > kNameSlot - 1) {
            pszNewID[0] = '\0';
            return QZ_INVALID_VALUE;
          }
        }
        MakeFileNameByType(pszUserID, pszNewID, type, ulFileNameCount, pszVistrelFileNames);
        rc = UpdateVistrelProc(db.get(), pszUserID, pszServerID, status, type, rs.get(), ulFileCount,
                               pszVistrelFileNames, pszVistrelFilePaths);
        if (rc != 0) pszNewID[0] = '\0';
        package = std::strtoul(pszNewID, nullptr, 10);
      } else if (status == qgEditDelete) {
        rc = DeleteVistrel(db.get(), pszUserID, pszServerID, type, rs.get(), ulFileNameCount, pszVistrelFileNames);
      } else if (status == qgEditUpdate) {
        rc = UpdateVistrelProc(db.get(), pszUserID, pszServerID, status, type, rs.get(), ulFileCount,
                               pszVistrelFileNames, pszVistrelFilePaths);
      }
      if (rc != 0) return rc;
    }
    rs.reset();

    // The schedule of an LDAP package follows the package; a row that was
    // not changed leaves it alone.
    if (type != 'D' || !changes || ulFileNameCount == 0) return 0;
    if (status != qgEditDelete) {
      if ((rc = schedule.Parse(WebStorePath(pszVistrelFileNames).c_str())) != 0) return rc;
      parsed = true;
    }
    char me[kIdWidth] = "";
    CopyField(me, kIdWidth, pszServerID);
    if (status == qgEditDelete) {
      const std::string id = std::to_string(static_cast<unsigned long>(package));
      const std::uint32_t logs = DeleteLDAPPackageAllLog(id.c_str());
      if (logs != 0) xERR(__FILE__, __LINE__, "CQZSFolder::DeleteLDAPPackageAllLog() = %d\n", static_cast<int>(logs));
    }
    CDSessionScope sched;
    if ((rc = sched.Open()) != 0) return rc;
    schedule.SetDBConnection(sched.get());
    if (parsed && schedule.IsScheduled() != 0) {
      rc = schedule.UpdateLDAPSchedule(me, package, status);
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "cQZScheduleLDAP.UpdateLDAPSchedule(update, %lu) = %d\n",
             static_cast<unsigned long>(package), static_cast<int>(rc));
      }
    } else {
      rc = schedule.UpdateLDAPSchedule(me, package, qgEditDelete);
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "cQZScheduleLDAP.UpdateLDAPSchedule(delete, %lu) = %d\n",
             static_cast<unsigned long>(package), static_cast<int>(rc));
      }
    }
    return rc;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// ---- 55884 ------------------------------------------------------------------------------

std::uint32_t svrSAUpdateVistrel(_jxsocket* pSocket, char* /*pszServerID*/, char* pszClientIP) {
  char svr[kIdWidth] = "";
  char rsFile[kPathWidth] = "";
  ULONG nameCount = 0;
  ULONG fileCount = 0;
  std::vector<char> names;
  std::vector<char> paths;
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrSAUpdateVistrel", "NRSAUpdateVistrel",
      [&](CFldrRequest& r) {
        std::uint32_t rc = r.Items({TextItem("pszServerID", svr), NumItem("ulFileNameCount", &nameCount)});
        // At most a thousand names: the slots are allocated from the count.
        if (rc == 0 && nameCount > 1000) rc = QZ_INVALID_VALUE;
        if (rc == 0 && nameCount > 0) {
          names.assign(static_cast<std::size_t>(nameCount) * kNameSlot, '\0');
          paths.assign(static_cast<std::size_t>(nameCount) * kPathSlot, '\0');
        }
        for (ULONG i = 0; rc == 0 && i < nameCount; ++i) {
          rc = r.Text("pszVistrelFileName", names.data() + static_cast<std::size_t>(i) * kNameSlot, kNameSlot);
        }
        ULONG flag = 0;
        if (rc == 0) rc = r.Items({NumItem("bFileFlag", &flag), NumItem("ulFileCount", &fileCount)});
        if (rc == 0 && fileCount > nameCount) rc = QZ_INVALID_VALUE;
        if (rc == 0) rc = r.RecvTmp('O', rsFile);
        for (ULONG i = 0; rc == 0 && i < fileCount; ++i) {
          rc = r.RecvTmp('O', paths.data() + static_cast<std::size_t>(i) * kPathSlot);
        }
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        char newID[kIdWidth] = "";
        const std::uint32_t rc = f.UpdateVistrel(r.szSessionKey, r.szUserID, r.ClientIP(), svr, rsFile, nameCount,
                                                 names.empty() ? nullptr : names.data(), fileCount,
                                                 paths.empty() ? nullptr : paths.data(), newID);
        if (rc != 0) xERR(__FILE__, __LINE__, "CQZSFolder::UpdateVistrel() err. (%d)\n", static_cast<int>(rc));
        // Once the operation ran, the new id (empty unless a row was added)
        // goes with every acknowledgement.
        const std::uint32_t sent = r.Answer(rc, "S", [&](CNetMng& net) { net.SendLPSBYTE(newID); });
        return sent != 0 ? sent : rc;
      });
}
