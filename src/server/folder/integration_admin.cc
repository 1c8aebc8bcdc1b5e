// Integration administration commands of the folder service: the server
// information 55980; the documents of the web-service application server
// 55970-55974; the form web-service rows 55934; EJB listings 55846, 55840; database aliases 55904 and the
// record-set bound 55908; check-outs of administration objects 55886 and of
// the LDAP settings 55816; portal items 55884; the questions asked before a
// login 55371, 55370; the process-file transfer 55361, 55360.
//
// Received documents and result files belong to the request and are gone
// when it ends. The process-file access key is an installation secret of
// the key file (PROCFILEKEY), compared in constant time and never logged;
// the transfer also needs the member's view (55360) or modify (55361)
// right on the object's folder.
#include <openssl/crypto.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "common/runtime/cipher_keys.h"
#include "common/runtime/file_type.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzutcdatetime.h"
#include "server/connectors/qzcore.h"
#include "server/connectors/qzejb.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/folder/admin_common.h"
#include "server/folder/app_template.h"
#include "server/folder/folder_frame.h"
#include "server/folder/folder_rows.h"
#include "server/folder/folder_service.h"
#include "server/folder/qzsfolder.h"
#include "server/login/qzsipki.h"
#include "server/query/folder_auth.h"
#include "server/query/mf_query.h"
#include "server/support/file_store.h"
#include "server/support/login_data.h"
#include "common/runtime/qzprofile.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_files.h"
#include "server/support/settings.h"

namespace qzfolder {

// The authority folder of a check-out type letter; 0 for a letter without
// one.
ULONG GetAuthFolderIDByCheckOutType(ULONG ulType) {
  // The letters '2', 'P', 'U' and 'X' have no case here, because CheckOutObject finds the folder
  // for those types from the object id. UpdateVistrel also calls this, with the first letter of a
  // row's type column, so a change in the table moves the right needed for portal items as well as
  // for check-outs.
  switch (ulType) {
    case '3': case '4': case '5': case 'E': case 'I': case 'K': case 'L': case 'M': case 'T': case 'W':
      return 117;
    case 'A': return 115;
    case 'D': return 120;
    case 'F': return 106;
    case 'G': return 104;
    case 'J': return 133;
    case 'N': return 112;
    case 'O': return 103;
    case 'Q': return 128;
    case 'R': return 105;
    case 'S': return 109;
    case 'Y': return 114;
    default:
      xDBG(1, __FILE__, __LINE__, "Invalid Check-out Type (%lu)\n", static_cast<unsigned long>(ulType));
      return 0;
  }
}

namespace {

constexpr const char* kServerVersion = "12.4.0.0002.00";
constexpr std::size_t kParamWidth = 6145;
constexpr std::size_t kJndiWidth = 256;
// The stride of the packed name and path arrays given to UpdateVistrel: entry i starts at byte i *
// 256, so entry 2 starts at 512. A name can use at most 255 characters of its slot.
constexpr std::size_t kNameSlot = 256;
constexpr std::size_t kObjectNameWidth = 101;
constexpr std::size_t kFeatureWidth = 257;
constexpr std::size_t kAccessKeyWidth = 100;
constexpr ULONG kLDAPAuthFolder = 120;

// This set differs from the letters of GetAuthFolderIDByCheckOutType: 'F', 'G', 'O' and 'R' have
// an authority folder but are refused here, while '2', 'P', 'U' and 'X' are accepted without one.
// A new type must be added here and must also get a rights branch in CheckOutObject.
bool IsCheckOutObjectType(ULONG t) {
  return (t >= '2' && t <= '5') || t == 'A' || t == 'D' || t == 'E' || (t >= 'I' && t <= 'N') || t == 'P' ||
         t == 'Q' || t == 'T' || t == 'U' || t == 'W' || t == 'X' || t == 'S' || t == 'Y';
}

// Only the first argument may be null; it then matches nothing. The second is expected to be a
// literal.
bool SameNoCase(const char* a, const char* b) { return a != nullptr && strcasecmp(a, b) == 0; }

// A new heap copy for VyFree.
char* HeapText(const std::string& s) {
  // The extra byte holds the terminator, which c_str() supplies to the copy. The result is null
  // when the allocation fails, and the caller has to test for that.
  auto* p = static_cast<char*>(VyMalloc(static_cast<ULONG>(s.size() + 1)));
  if (p != nullptr) std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

// The common ending of the catch blocks: it logs and gives back one engine code, so the exception
// becomes an ordinary return value. UpdateFormWSDLData and GetSupportedEJBContainers answer with
// codes of their own instead.
std::uint32_t Exception() {
  xERR(__FILE__, __LINE__, "Unhandled exception = %d\n", QZ_ERROR_ENG_HANDLER_EXCEPTION);
  return QZ_ERROR_ENG_HANDLER_EXCEPTION;
}

// The web-service application server's connector at its configured address.
std::uint32_t CoreConnector(int nDebug, std::unique_ptr<CQZCore>* pCore) {
  // The connector is built only once the address is known. On failure *pCore stays as it was, so
  // the return code must be tested before it is used.
  char host[256] = "";
  unsigned long port = 0;
  const std::uint32_t rc = GetCoreServerAddress(host, &port);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "GetCoreServerAddress() = %d\n", static_cast<int>(rc));
    return rc;
  }
  pCore->reset(new CQZCore(nDebug, host, static_cast<ULONG>(port)));
  return 0;
}

std::uint32_t OpenSet(const char* pszFile, std::unique_ptr<CDRecordSet>* pRS) {
  CDRecordSet* raw = nullptr;
  ULONG count = 0;
  const std::uint32_t rc = OpenRecordSet(pszFile, &raw, &count);
  // Ownership is taken before the code is looked at, so a set handed back together with an error
  // is still released. The row count is dropped; callers ask the set itself.
  pRS->reset(raw);
  if (rc != 0) xERR(__FILE__, __LINE__, "OpenRecordSet() = %d\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t PutValue(CDRecordSet& rs, const char* pszName, const char* pszValue) {
  // Both a set without a field list and a set without this column end as
  // QZ_ERROR_INVALID_FIELD_NAME. Callers for whom a column is optional test HasCol first, as
  // UpdateVistrel does for the owner.
  CDField* f = rs.GetFields() != nullptr ? rs.GetFields()->GetItem(pszName) : nullptr;
  if (f == nullptr) {
    xERR(__FILE__, __LINE__, "No %s field = %d\n", pszName, QZ_ERROR_INVALID_FIELD_NAME);
    return QZ_ERROR_INVALID_FIELD_NAME;
  }
  return f->PutValue(pszValue, 1);
}

std::string NowUTC() {
  // The text is copied into the returned string before the temporary date object is destroyed at
  // the end of the statement.
  return static_cast<const char*>(CUTCOleDateTime(time(nullptr)).FormatUTC());
}

// The installation's process-file key; empty when the key file names none.
std::string ProcFileKey() {
  QZCipherKeys keys{};
  // A key file that can't be read and one without the key give the same empty string, which
  // ProcKeyMatches treats as a refusal.
  if (QZGetCipherKeys(&keys) != 0 || !keys.bHasProcFileKey) return "";
  std::string k(keys.szProcFileKey);
  // Clears the whole key structure, not just this key, once the copy is made. The copy itself is
  // left for the caller to clear.
  OPENSSL_cleanse(&keys, sizeof keys);
  return k;
}

// The request's key against the installation's, in constant time.
bool ProcKeyMatches(const char* pszKey) {
  std::string mine = ProcFileKey();
  const std::size_t n = std::strlen(pszKey);
  // An installation without a key matches no request, not even one with an empty key. The length
  // test must come before CRYPTO_memcmp, which reads n bytes from both sides and would otherwise
  // run past the shorter one.
  const bool ok = !mine.empty() && n == mine.size() && CRYPTO_memcmp(mine.data(), pszKey, n) == 0;
  // Clears the local copy after the comparison; the result is already held in ok, so the order
  // matters.
  OPENSSL_cleanse(mine.data(), mine.size());
  return ok;
}

// The member's right on the folder that holds the definition or instance.
std::uint32_t CheckProcFileRight(CDConnection* pConn, const char* pszUserID, ULONG ulType, const char* pszServerID,
                                 ULONG ulID, ULONG ulRight) {
  // Any type other than 'D' is looked up as an instance, so callers must have limited the type to
  // 'D' or 'I' beforehand. The right itself comes from the caller: modify for PutProcFiles, view
  // for GetProcFiles.
  const std::string id = std::to_string(ulID);
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc = RunCatalogueQuery(pConn, ulType == 'D' ? qzq::QUERY_GET_PROCDEF_FOLDER_IDS : qzq::QUERY_GET_PROC_INSTFOLDER_ID,
                                       {pszServerID, id.c_str()}, &rs);
  if (rc != 0) return rc;
  // A definition or instance without a row is answered as a missing file, the same code
  // GetProcFiles gives when the files themselves can't be read.
  if (!rs || rs->GetRecordCount() == 0 || rs->MoveFirst() != 0 || rs->GetEOF()) return QZ_NO_SUCH_FILE;
  ULONG folder = 0;
  if (ulType == 'D') {
    folder = std::strtoul(Col(*rs, "fldrid").c_str(), nullptr, 10);
    // A definition without a folder of its own falls back to its project's folder: an fldrid that
    // is empty or "0" parses to 0, and a prjfldrid of "37" then makes 37 the folder to be checked.
    if (folder == 0) folder = std::strtoul(Col(*rs, "prjfldrid").c_str(), nullptr, 10);
  } else {
    folder = std::strtoul(Col(*rs, "instfldrid").c_str(), nullptr, 10);
  }
  rc = CheckUserAuth(pConn, pszServerID, pszUserID, folder, ulRight, 0);
  if (rc != 0) xERR(__FILE__, __LINE__, "CheckUserAuth(%lu) = %d\n", static_cast<unsigned long>(folder), static_cast<int>(rc));
  return rc;
}

// PutProcFiles and GetProcFiles both take their paths from here, so what one stores the other
// finds. Both buffers must hold kPathWidth bytes, as those callers provide.
void ProcFilePaths(ULONG ulType, const char* pszServerID, ULONG ulID, char* pszXML, char* pszFlow) {
  const bool def = ulType == 'D';
  GetFileNameByType(def ? static_cast<int>(eProcDef_DefXMLFile) : static_cast<int>(eProc_DefXMLFile), pszServerID, ulID, 0, pszXML);
  GetFileNameByType(def ? static_cast<int>(eProcDef_FlowDgrmFile) : static_cast<int>(eProc_FlowDgrmFile), pszServerID, ulID, 0,
                    pszFlow);
}

// A portal file name that stays inside the item's directory.
bool SafePortalName(std::string* pName) {
  // The name is changed in place, so the caller goes on with forward slashes: "img\a.png" becomes
  // "img/a.png". The change must come before the split, or a backslash would hide a ".." part from
  // the loop.
  std::replace(pName->begin(), pName->end(), '\\', '/');
  const std::string& n = *pName;
  if (n.empty() || n[0] == '/') return false;
  std::size_t pos = 0;
  // The bound is <= so that the empty part after a trailing slash is seen too: for "img/" the
  // second round starts at 4, equal to the size, finds an empty part and refuses the name. "a//b"
  // and "a/../b" are refused likewise, while "a..b" passes.
  while (pos <= n.size()) {
    std::size_t end = n.find('/', pos);
    if (end == std::string::npos) end = n.size();
    const std::string part = n.substr(pos, end - pos);
    if (part.empty() || part == "." || part == "..") return false;
    pos = end + 1;
  }
  return true;
}

}  // namespace

}  // namespace qzfolder

using namespace qzfolder;

// ---- operations ----------------------------------------------------------------------

std::uint32_t CQZSFolder::GetInfo(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                  const char* /*pszServerID*/, const char* pszParam, char** ppszResult) {
  *ppszResult = nullptr;
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    // SERVER_VERSION, in either letter case, is the one parameter answered; a null parameter
    // counts as unknown. On success the caller owns the text and frees it with VyFree.
    if (!SameNoCase(pszParam, "SERVER_VERSION")) {
      xERR(__FILE__, __LINE__, "Unknown parameter = %d\n", QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    *ppszResult = HeapText(kServerVersion);
    return *ppszResult != nullptr ? 0u : static_cast<std::uint32_t>(QZ_INSUFFICIENT_MEMORY);
  } catch (const std::exception&) {
    return Exception();
  }
}

// pszDocument is a buffer of the caller, emptied first so that it holds no old text when the
// session check or the address lookup fails. Its size isn't passed, so the caller must make it
// large enough for what the connector writes.
std::uint32_t CQZSFolder::CallWSA(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                  ULONG ulCall, const char* pszServerID, ULONG ulAppID, const char* pszInput,
                                  char* pszDocument) {
  pszDocument[0] = '\0';
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    std::unique_ptr<CQZCore> core;
    // The connector is made before the call number is looked at, so a failed address lookup is
    // returned for 55974 too, although that call asks the connector for nothing.
    if ((rc = CoreConnector(fDebug, &core)) != 0) return rc;
    int r = 0;
    switch (ulCall) {
      case 55970: r = core->GetWSDLList(pszServerID, pszDocument); break;
      case 55971: r = core->GetWSPolicyTemplate(pszServerID, pszInput, pszDocument); break;
      case 55972: r = core->GetChangedWSDLInfo(pszServerID, ulAppID, pszDocument); break;
      case 55973: r = core->GetComplexTypeList(pszServerID, ulAppID, pszDocument); break;
      default: r = 0; break;  // 55974: the session check alone
    }
    if (r != 0) xERR(__FILE__, __LINE__, "CQZCore(%lu) = %d\n", static_cast<unsigned long>(ulCall), r);
    return static_cast<std::uint32_t>(r);
  } catch (const std::exception&) {
    return Exception();
  }
}

std::uint32_t CQZSFolder::UpdateFormWSDLData(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                             const char* /*pszServerID*/, const char* pszFile) {
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    std::unique_ptr<CDRecordSet> rs;
    if ((rc = OpenSet(pszFile, &rs)) != 0) return rc;
    CDSessionScope db;
    if ((rc = db.Open()) != 0) return rc;
    // The rights check stands before the test for an empty set, so a member without the system
    // right gets the refusal even when there is nothing to store.
    if ((rc = CheckAdminAuth(db.get(), pszUserID, kSystemAuthFolder)) != 0) return rc;
    if (!rs || rs->GetRecordCount() == 0) return 0;
    // Taken once before the loop, so the rows of one request share the same creation date.
    const std::string now = NowUTC();
    for (std::uint32_t m = rs->MoveFirstUsingSkipFlag(0); m == 0 && !rs->GetEOF(); m = rs->MoveNextUsingSkipFlag(0)) {
      // Rows marked for deletion get no date, since their values aren't going to be stored.
      if (rs->GetCurrentStatus() == qgEditDelete) continue;
      if ((rc = PutValue(*rs, "creation_date", now.c_str())) != 0) return rc;
    }
    if ((rc = db.Begin()) != 0) return rc;
    // The set was read from a file and has no connection of its own; it must be given this one
    // before UpdateBatch, so that its rows are written inside the transaction just begun.
    rs->PutRefActiveConnection(db.get());
    unsigned long n = 0;
    if ((rc = rs->UpdateBatch(qgAffectAll, "corvaneform_wsdl", &n, 0)) != 0) {
      xERR(__FILE__, __LINE__, "CDRecordSet::UpdateBatch() = %d\n", static_cast<int>(rc));
      return rc;
    }
    return db.Commit();
  } catch (const std::exception&) {
    xERR(__FILE__, __LINE__, "Unhandled exception = %d\n", QZ_ERROR_UNHANDLED_EXCEPTION);
    return QZ_ERROR_UNHANDLED_EXCEPTION;
  }
}

// The result is a server temporary file: its name is made first, stored in pszFile and then handed
// to the EJB connector to be filled. After an error from the connector pszFile still holds that
// name, so the return code decides whether the file is usable.
std::uint32_t CQZSFolder::GetEJBMethods(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                        char* pszServiceID, char* pszJNDIName, char* pszFile) {
  pszFile[0] = '\0';
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    CDSessionScope db;
    if ((rc = db.Open()) != 0) return rc;
    if ((rc = GetServerTempFileName("_qzsfldr", pszFile)) != 0) return rc;
    CQZEJB ejb;
    return ejb.GetMethods(db.get(), pszServiceID, pszJNDIName, pszFile);
  } catch (const std::exception&) {
    return Exception();
  }
}

// Works like GetEJBMethods but needs no database session, as the list of containers is asked of
// the connector alone.
std::uint32_t CQZSFolder::GetSupportedEJBContainers(char* pszSessionKey, const char* pszUserID,
                                                    const char* pszClientIP, char* pszFile) {
  pszFile[0] = '\0';
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    if ((rc = GetServerTempFileName("_qzsfldr", pszFile)) != 0) return rc;
    CQZEJB ejb;
    return ejb.GetSupportedEJBContainersXML(pszFile);
  } catch (const std::exception&) {
    xERR(__FILE__, __LINE__, "Unhandled exception = %d\n", 9450);
    return 9450;
  }
}

std::uint32_t CQZSFolder::GetDBAliases(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                       char* pszFile) {
  pszFile[0] = '\0';
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    // The file name is not made here; the buffer goes to GetLoginInfoXML as an empty string.
    return GetLoginInfoXML(pszFile);
  } catch (const std::exception&) {
    return Exception();
  }
}

std::uint32_t CQZSFolder::GetMaxRecordsetSize(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                              ULONG* pulSize) {
  *pulSize = 0;
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    // The setting is read on the first call that passes the session check and kept for the life of
    // the process, so a change in the ini file takes effect after a restart. call_once makes
    // concurrent first calls wait for the one that reads.
    static std::once_flag once;
    static ULONG size = 1000;
    std::call_once(once, [] {
      char text[32] = "";
      jzGetPrivateProfileString("System", "TOTAL_MAX_COUNT_PER_ROWSET", "1000", text, sizeof text, GetServerIniPath());
      char* end = nullptr;
      const unsigned long v = std::strtoul(text, &end, 10);
      // Text that doesn't start with a number leaves end at text and keeps 1000, whereas "500
      // rows" gives 500 and "0" gives 0.
      if (end != text) size = static_cast<ULONG>(v);
    });
    *pulSize = size;
    return 0;
  } catch (const std::exception&) {
    return Exception();
  }
}

// Rights are settled first, then the lock is changed in one transaction. A return code of 0
// doesn't by itself mean that the caller has the lock: for a plain check-out the caller must
// compare pszHolder with its own id.
std::uint32_t CQZSFolder::CheckOutObject(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                         const char* pszServerID, ULONG ulType, const char* pszObjectID, ULONG ulMode,
                                         char* pszHolder) {
  pszHolder[0] = '\0';
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    if (!IsCheckOutObjectType(ulType)) {
      xERR(__FILE__, __LINE__, "Invalid Check-out Type (%c) = %d\n", TypeChar(ulType), QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    if (ulMode != ID_CALL_CHECKOUT && ulMode != ID_CALL_FORCE_CHECKOUT && ulMode != ID_CALL_CHECKIN) {
      xERR(__FILE__, __LINE__, "Invalid Check-out Mode (%c) = %d\n", TypeChar(ulMode), QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    // Types 'S' and 'Y' are locked as a whole: whatever object id is sent, the lock is kept on the
    // root node, so two members asking with different ids still meet on the same lock.
    const char* node = ulType == 'S' || ulType == 'Y' ? kRootID : pszObjectID;
    CDSessionScope db;
    if ((rc = db.Open()) != 0) return rc;
    // Check-in needs no folder right, because it is limited below to the member who holds the
    // lock. A holder who has since lost the right can thus still give the lock back.
    if (ulMode != ID_CALL_CHECKIN) {
      // These two types are guarded by the folder of the item itself, which has to be looked up:
      // type '2' is searched with 'P' and type 'X' with 'O'. A failed lookup skips the rights
      // check and is returned as the error.
      if (ulType == '2' || ulType == 'X') {
        ULONG folder = 0;
        rc = GetFolderIDFromAppID(db.get(), pszServerID, pszObjectID, ulType == '2' ? 'P' : 'O', &folder);
        if (rc == 0) rc = CheckUserAuth(db.get(), pszServerID, pszUserID, folder, AUTHID_ITEM_MODIFY, 0);
      } else if (ulType == 'P' || ulType == 'U') {
        // The project (or the project of the role) named by the object id.
        const ULONG project = std::strtoul(pszObjectID, nullptr, 10);
        rc = CheckUserAuth(db.get(), pszServerID, pszUserID, project, AUTHID_FOLDER_PROJECT_MANAGE, 0);
      } else {
        const ULONG folder = GetAuthFolderIDByCheckOutType(ulType);
        rc = CheckUserAuth(db.get(), pszServerID, pszUserID, folder, AUTHID_FULL_ACCESS, 0);
        // Only type 'S' maps to folder 109. Full access on 112, the folder of type 'N', is
        // accepted in its place, so the first refusal isn't final.
        if (rc != 0 && folder == 109) rc = CheckUserAuth(db.get(), pszServerID, pszUserID, 112, AUTHID_FULL_ACCESS, 0);
      }
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "CheckUserAuth() = %d\n", static_cast<int>(rc));
        return rc;
      }
    }
    CKickOutNotices notices;
    if ((rc = db.Begin()) != 0) return rc;
    // Taken inside the transaction and before the holder is read or changed, so that the steps
    // below work under it. Moving it behind them would let the holder change between the check and
    // the update.
    if ((rc = LockCheckOutType(db.get(), pszServerID, ulType)) != 0) return rc;
    if (ulMode == ID_CALL_CHECKIN) {
      // Only the holder checks in: another member's check-in would remove
      // nothing and still be answered as done.
      char holder[kIdWidth] = "";
      if ((rc = GetCheckedOutUserIDByNodeID(db.get(), pszServerID, ulType, node, holder)) != 0) return rc;
      if (std::strcmp(holder, pszUserID) != 0) {
        xERR(__FILE__, __LINE__, "Check-in by a member who does not hold the lock = %d\n", QZ_NOT_CHECKOUT_USER);
        return QZ_NOT_CHECKOUT_USER;
      }
      if ((rc = CheckInProc(db.get(), ulType, pszServerID, pszUserID, node)) != 0) return rc;
    } else {
      rc = OtherCheckOutProc(db.get(), ulType, pszServerID, pszUserID, node);
      // A lock already present shows itself as an integrity violation on insert. For a plain
      // check-out this is an answer, not an error: if member B asks while A holds the lock, the
      // call returns 0 with A's id in pszHolder and B has gained nothing.
      if (rc == QZ_DB_INTEGRITY_VIOLATION && ulMode == ID_CALL_CHECKOUT) {
        char holder[kIdWidth] = "";
        rc = GetCheckOutUser(db.get(), ulType, pszServerID, 0, 0, node, holder);
        if (rc != 0) return rc;
        CopyField(pszHolder, kIdWidth, holder);
        // Nothing was gained, so the transaction is dropped instead of committed, and the return
        // skips the notices and the line that would name the caller as holder.
        db.Rollback();
        return 0;
      }
      // Reached with this code only in force mode, so a forced check-out first tries the ordinary
      // way and takes the lock over only when somebody has it.
      if (rc == QZ_DB_INTEGRITY_VIOLATION) rc = OtherForceCheckOutProc(db.get(), ulType, pszServerID, pszUserID, node);
      if (rc != 0) return rc;
    }
    if ((rc = db.Commit()) != 0) return rc;
    // Sent only after the commit has succeeded, so no member is told of a takeover that didn't
    // last.
    notices.SendAll();
    // This also runs after a check-in, where pszHolder names the member who has just given the
    // lock back, not a present holder.
    CopyField(pszHolder, kIdWidth, pszUserID);
    return 0;
  } catch (const std::exception&) {
    return Exception();
  }
}

std::uint32_t CQZSFolder::CheckOutLDAP(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                       const char* pszServerID, ULONG ulMode, char* pszHolder) {
  pszHolder[0] = '\0';
  // The mode is tested here as well as in CheckOutObject, but the session error still comes first,
  // so a caller without a valid session doesn't learn whether its mode was right.
  if (ulMode != ID_CALL_CHECKOUT && ulMode != ID_CALL_FORCE_CHECKOUT && ulMode != ID_CALL_CHECKIN) {
    const std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    return rc != 0 ? rc : QZ_INVALID_VALUE;
  }
  // Type 'D' guards the LDAP settings on the root, on authority folder 120.
  static_assert(kLDAPAuthFolder == 120);
  return CheckOutObject(pszSessionKey, pszUserID, pszClientIP, pszServerID, 'D', kRootID, ulMode, pszHolder);
}

// Stores one portal item: its row and its files. The files are handled between UpdateBatch and
// Commit, so a failed copy returns before the row is committed.
std::uint32_t CQZSFolder::UpdateVistrel(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                        const char* pszServerID, const char* pszFile, ULONG ulNames,
                                        const char* pNames, ULONG ulFiles, const char* pPaths, char* pszNewID) {
  pszNewID[0] = '\0';
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    // Each file needs a name at the same index, so more files than names can't be stored. Surplus
    // names are ignored, as the loops run to ulFiles.
    if (ulFiles > ulNames) return QZ_INVALID_VALUE;
    std::unique_ptr<CDRecordSet> rs;
    if ((rc = OpenSet(pszFile, &rs)) != 0) return rc;
    if (!rs || rs->GetRecordCount() != 1 || rs->MoveFirst() != 0 || rs->GetEOF()) {
      xERR(__FILE__, __LINE__, "The item's record set must hold one row = %d\n", QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    std::vector<std::string> names;
    // All names are checked before the database is opened or a file is written, so one refused
    // name stops the request with nothing changed.
    for (ULONG i = 0; i < ulFiles; ++i) {
      std::string n(pNames + i * kNameSlot, strnlen(pNames + i * kNameSlot, kNameSlot - 1));
      if (!SafePortalName(&n)) {
        xERR(__FILE__, __LINE__, "A portal file name leads outside its store = %d\n", QZ_INVALID_VALUE);
        return QZ_INVALID_VALUE;
      }
      names.push_back(n);
    }
    const std::string kind = Col(*rs, "type");
    CDSessionScope db;
    if ((rc = db.Open()) != 0) return rc;
    // The cast keeps a byte above 127 from turning into a huge value through sign extension. An
    // empty type column is passed as 0, which has no authority folder.
    const ULONG folder = GetAuthFolderIDByCheckOutType(kind.empty() ? 0 : static_cast<unsigned char>(kind[0]));
    if ((rc = CheckUserAuth(db.get(), pszServerID, pszUserID, folder, AUTHID_FULL_ACCESS, 0)) != 0) {
      xERR(__FILE__, __LINE__, "CheckUserAuth(%lu) = %d\n", static_cast<unsigned long>(folder), static_cast<int>(rc));
      return rc;
    }
    // Read before the row is changed and written, since the steps after UpdateBatch still need to
    // know whether this was an add or a delete.
    const QgEditModeEnum st = rs->GetCurrentStatus();
    // The id becomes a directory name below, so the padding blanks of a fixed-width column must
    // go, or the path would differ from the one used when the item was added.
    std::string id = Col(*rs, "id");
    while (!id.empty() && id.back() == ' ') id.pop_back();
    if (st == qgEditAdd) {
      ULONG newID = 0;
      if ((rc = GetNewID(db.get(), pszServerID, "VistrelID", 1, &newID, fDebug)) != 0) return rc;
      char text[kIdWidth] = "";
      // New ids have ten digits with leading zeros, so 42 becomes "0000000042". The same text goes
      // into the row, the directory name and pszNewID.
      std::snprintf(text, sizeof text, "%010lu", static_cast<unsigned long>(newID));
      id = text;
      if ((rc = PutValue(*rs, "id", text)) != 0) return rc;
      if (HasCol(*rs, "owner") && (rc = PutValue(*rs, "owner", pszUserID)) != 0) return rc;
    }
    if ((rc = db.Begin()) != 0) return rc;
    rs->PutRefActiveConnection(db.get());
    unsigned long n = 0;
    if ((rc = rs->UpdateBatch(qgAffectAll, "vistrellist", &n, 0)) != 0) {
      xERR(__FILE__, __LINE__, "CDRecordSet::UpdateBatch() = %d\n", static_cast<int>(rc));
      return rc;
    }
    // The item's files under "vistrel/<item id>" of the home directory.
    const std::string dir = std::string(GetHomePath()) + "/vistrel/" + id;
    std::error_code ec;
    if (st == qgEditDelete) {
      std::filesystem::remove_all(dir, ec);
    } else {
      for (ULONG i = 0; i < ulFiles; ++i) {
        const std::string to = dir + "/" + names[i];
        // A name may contain subdirectories, so the parent of each target is made: "img/a.png" of
        // item 0000000042 needs "vistrel/0000000042/img". The error code isn't tested here, as a
        // directory that couldn't be made lets the copy fail.
        std::filesystem::create_directories(std::filesystem::path(to).parent_path(), ec);
        if ((rc = QZCopyFile(pPaths + i * kNameSlot, to.c_str())) != 0) {
          xERR(__FILE__, __LINE__, "QZCopyFile(%s) = %d\n", to.c_str(), static_cast<int>(rc));
          return rc;
        }
      }
    }
    if ((rc = db.Commit()) != 0) return rc;
    // Only an added item reports an id, and only after the commit; for a change or a delete
    // pszNewID stays empty.
    if (st == qgEditAdd) CopyField(pszNewID, kIdWidth, id.c_str());
    return 0;
  } catch (const std::exception&) {
    return Exception();
  }
}

std::uint32_t CQZSFolder::IsObjectPublished(const char* pszServerID, ULONG ulType, ULONG ulID, const char* pszName,
                                            int* pbUse) {
  *pbUse = 0;
  try {
    // The type picks the query: 'D' and 'A' look for a latest version of a process definition or
    // an application, 'V' looks for a value of a definition by pszName. The name is used for 'V'
    // alone, and at least one row means yes.
    if (ulType != 'D' && ulType != 'A' && ulType != 'V') return QZ_INVALID_VALUE;
    CDSessionScope db;
    std::uint32_t rc = db.Open();
    if (rc != 0) return rc;
    const std::string id = std::to_string(ulID);
    std::unique_ptr<CDRecordSet> rs;
    if (ulType == 'D') rc = RunCatalogueQuery(db.get(), qzq::QUERY_GET_LATEST_PROCDEF_VERSION, {pszServerID, id.c_str()}, &rs);
    else if (ulType == 'A') rc = RunCatalogueQuery(db.get(), qzq::QUERY_GET_LATEST_APP_VERSION, {pszServerID, id.c_str()}, &rs);
    else rc = RunCatalogueQuery(db.get(), qzq::QUERY_ENG_GET_DRLVNTDATAVAL_OF_DEF, {pszServerID, id.c_str(), pszName}, &rs);
    if (rc != 0) return rc;
    *pbUse = rs && rs->GetRecordCount() > 0 ? 1 : 0;
    return 0;
  } catch (const std::exception&) {
    return Exception();
  }
}

std::uint32_t CQZSFolder::IsFeatureEnabled(const char* pszUserID, const char* pszFeature, int* pbUse) {
  *pbUse = 0;
  try {
    // A feature name that matches none of these is answered with 0 in *pbUse and no error. The
    // first three are settings of the server, while KERBEROS depends on the member and needs the
    // database.
    if (SameNoCase(pszFeature, "PKI")) {
      *pbUse = CheckServerUsePKI() != 0 ? 1 : 0;
    } else if (SameNoCase(pszFeature, "SPNEGO")) {
      *pbUse = CheckSPNEGOEnabled() != 0 ? 1 : 0;
    } else if (SameNoCase(pszFeature, "ZAROVEVIVI")) {
      *pbUse = CheckZAROVEVIVIEnabled() != 0 ? 1 : 0;
    } else if (SameNoCase(pszFeature, "KERBEROS")) {
      CDSessionScope db;
      std::uint32_t rc = db.Open();
      if (rc != 0) return rc;
      std::unique_ptr<CDRecordSet> rs;
      rc = RunCatalogueQuery(db.get(), qzq::QUERY_ENG_GET_MEMBER, {pszUserID}, &rs);
      // Only a query missing from the catalogue is passed on as an error; other query failures
      // fall through and leave the answer at 0.
      if (rc == QZ_NOT_DEFINED_QUERY) return rc;
      // An unknown member answers as one without an LDAP name.
      if (rc == 0 && rs && rs->GetRecordCount() > 0 && rs->MoveFirst() == 0 && !rs->GetEOF()) {
        std::string dn = Col(*rs, "ldapdn");
        while (!dn.empty() && dn.back() == ' ') dn.pop_back();
        *pbUse = dn.empty() ? 0 : 1;
      }
    }
    return 0;
  } catch (const std::exception&) {
    return Exception();
  }
}

std::uint32_t CQZSFolder::PutProcFiles(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                       const char* pszKey, ULONG ulType, const char* pszServerID, ULONG ulID,
                                       const char* pszXMLFile, const char* pszFlowFile) {
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    // A wrong key and a wrong type give the same code, and both are settled before the database is
    // opened. The type test is also what CheckProcFileRight and ProcFilePaths rely on, as they
    // treat everything but 'D' as an instance.
    if (!ProcKeyMatches(pszKey) || (ulType != 'D' && ulType != 'I')) return QZ_INVALID_VALUE;
    {
      // The inner block ends the session object before the files are copied, since the copies need
      // no database. GetProcFiles keeps its session to the end, because the decryption takes the
      // connection.
      CDSessionScope db;
      if ((rc = db.Open()) != 0) return rc;
      if ((rc = CheckProcFileRight(db.get(), pszUserID, ulType, pszServerID, ulID, AUTHID_FOLDER_MODIFY)) != 0) return rc;
    }
    char xml[kPathWidth] = "";
    char flow[kPathWidth] = "";
    ProcFilePaths(ulType, pszServerID, ulID, xml, flow);
    std::error_code ec;
    // The two files may lie in different directories, so each parent is made. Directories that
    // already exist are no error.
    std::filesystem::create_directories(std::filesystem::path(xml).parent_path(), ec);
    std::filesystem::create_directories(std::filesystem::path(flow).parent_path(), ec);
    if ((rc = QZCopyFile(pszXMLFile, xml)) != 0) return rc;
    return QZCopyFile(pszFlowFile, flow);
  } catch (const std::exception&) {
    return Exception();
  }
}

std::uint32_t CQZSFolder::GetProcFiles(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                       const char* pszKey, ULONG ulType, const char* pszServerID, ULONG ulID,
                                       char* pszXMLFile, char* pszFlowFile, int* pbTemporary) {
  pszXMLFile[0] = '\0';
  pszFlowFile[0] = '\0';
  *pbTemporary = 0;
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    if (!ProcKeyMatches(pszKey) || (ulType != 'D' && ulType != 'I')) return QZ_INVALID_VALUE;
    CDSessionScope db;
    if ((rc = db.Open()) != 0) return rc;
    if ((rc = CheckProcFileRight(db.get(), pszUserID, ulType, pszServerID, ulID, AUTHID_FOLDER_VIEW)) != 0) return rc;
    char xml[kPathWidth] = "";
    char flow[kPathWidth] = "";
    ProcFilePaths(ulType, pszServerID, ulID, xml, flow);
    // Both files must be readable before either path is given out, so an object with only one of
    // them is answered as having none.
    if (::access(xml, R_OK) != 0 || ::access(flow, R_OK) != 0) return QZ_NO_SUCH_FILE;
    // Stored files are converted for the requesting member only when the server uses PKI and the
    // file-level features are on; otherwise the stored files are handed out as they are.
    if (CheckServerUsePKI() != 0 && UseFileLevelPKIFeatures() != 0) {
      CQZSIPKI pki;
      if ((rc = pki.DecryptionAndEncryption(db.get(), pszUserID, xml, pszXMLFile)) != 0) return rc;
      *pbTemporary = 1;
      // The flag is already set at this point, so a caller that gets an error from the second file
      // still knows that the first path names a temporary file.
      if ((rc = pki.DecryptionAndEncryption(db.get(), pszUserID, flow, pszFlowFile)) != 0) return rc;
      return 0;
    }
    // These are the paths of the stored files themselves, and *pbTemporary stays 0 to say so: a
    // caller may read them but must not remove them after sending, as it may with the converted
    // copies.
    CopyField(pszXMLFile, kPathWidth, xml);
    CopyField(pszFlowFile, kPathWidth, flow);
    return 0;
  } catch (const std::exception&) {
    return Exception();
  }
}
