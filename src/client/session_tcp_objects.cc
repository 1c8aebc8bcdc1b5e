// The TCP operations on stored objects: files fetched by type (55100), the
// edit locks on definitions (96193), user groups (55258), other objects
// (55886) and the LDAP settings (55816) with the locks above a department
// (55890), objects moved between folders (96113, 96147, 55204, 96254) and
// the settings-file uploads (55280, 55281).
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/qzsa.h"
#include "client/sa_log.h"
#include "client/sa_util.h"
#include "client/session_tcp.h"
#include "client/session_tcp_common.h"
#include "client/tcp_util.h"
#include "client/xml_resultset.h"
#include "common/runtime/file_type.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzrecords.h"

namespace {

constexpr std::size_t kPathBuffer = 260;
constexpr std::size_t kShortPathBuffer = 257;
constexpr std::size_t kUserBuffer = 11;
constexpr std::size_t kIdWidth = 10;

using namespace qzsessiontcp;

unsigned long Port(const Session& s) { return static_cast<unsigned long>(s.port); }

// A new zero-filled buffer of n bytes holding the text (which fits).
char* NewText(std::size_t n, const char* text) {
  char* p = static_cast<char*>(VyMalloc(static_cast<ULONG>(n)));
  if (p == nullptr) return nullptr;
  std::memset(p, 0, n);
  std::snprintf(p, n, "%s", text);
  return p;
}

// A decimal number as the C library reads one (leading blanks, a sign, the
// leading digits; 0 without digits) that must fit 32 bits: false when it
// does not, so that it is refused rather than cut.
bool Number32(const char* text, unsigned long* out) {
  *out = 0;
  if (text == nullptr) return true;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (end == text) return true;
  if (errno == ERANGE || v < 0 || v > 0xFFFFFFFFLL) return false;
  *out = static_cast<unsigned long>(v);
  return true;
}

// --- Downloads by type -----------------------------------------------------

enum class Receive { kAlways, kUnlessCompressed };

struct Download {
  const char* name;
  const char* output;
  std::size_t buffer;
  Receive receive;
};

// 55100 for one stored file; the received file's path in a new buffer of
// the operation's size. Logs nothing: the caller writes the error line.
long FetchByType(const Download& d, const Session& s, unsigned long type, const char* text, unsigned long first,
                 unsigned long second, const char* extension, char** out) {
  const int uncompress = d.receive == Receive::kAlways || !s.rcompress ? 1 : 0;
  char path[kPathBuffer + 4] = {};
  const long rc = static_cast<long>(SADownloadFileByType(s.ip, Port(s), s.key, s.user, 0, uncompress, type,
                                                         text != nullptr ? text : "", first, second,
                                                         extension, path));
  if (rc != 0) return rc;
  char* p = NewText(d.buffer, path);
  if (p == nullptr) {
    if (d.buffer == kPathBuffer) SA_ERR("Out of memory\n");
    return QZ_INSUFFICIENT_MEMORY;
  }
  *out = p;
  return 0;
}

// The steps every download shares before it sends: the session text, the
// output pointer, the session.
template <typename Send>
long RunDownload(const Download& d, const char* szSessionInfoXML, char** out, bool anyReadFailureIsSession,
                 Send&& send) {
  try {
    if (const long failed = FirstFailed({{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO}}))
      return failed;
    if (out == nullptr) {
      SA_ERR("%s = NULL\n", d.output);
      return E_INVALIDARGUMENT;
    }
    Session s;
    const std::uint32_t rc = ReadSessionFields(szSessionInfoXML, &s);
    if (rc != 0) return anyReadFailureIsSession ? static_cast<long>(E_INVALIDSESSIONINFO) : static_cast<long>(rc);
    return send(s);
  } catch (...) {
    SA_ERR("Exception error occurred.\n");
    return E_SA_EXCEPTION;
  }
}

constexpr Download kWSDL{"GetWSDL", "ppszReturnDocument", kPathBuffer, Receive::kAlways};
constexpr Download kWebService{"DownloadWebService", "ppszFilePath", kPathBuffer, Receive::kAlways};
constexpr Download kMetaData{"DownloadMetaDataFile", "ppszFilePath", kShortPathBuffer, Receive::kAlways};
constexpr Download kAttachment{"DownloadAttachment", "pszFilePath", kPathBuffer, Receive::kUnlessCompressed};
constexpr Download kSign{"DownloadSign", "pszFilePath", kPathBuffer, Receive::kUnlessCompressed};
constexpr Download kActivity{"DownloadActivity", "pszFilePath", kPathBuffer, Receive::kUnlessCompressed};
constexpr Download kLDAPLog{"DownloadLDAPImportLogFile", "ppszFilePath", kShortPathBuffer, Receive::kAlways};

// --- Edit locks --------------------------------------------------------------

constexpr unsigned long kModeIn = 'I';
unsigned long OutMode(bool force) { return force ? 'F' : 'O'; }

// The user-group kind of a group type name, compared exactly.
bool GroupKind(const char* name, unsigned long* kind, const char** recordSet) {
  if (name == nullptr) return false;
  if (std::strcmp(name, "USERGROUP") == 0) {
    *kind = 'G';
    *recordSet = "QZUserGroups";
    return true;
  }
  if (std::strcmp(name, "USERGROUPHIERARCHY") == 0) {
    *kind = 'H';
    *recordSet = "QZUserGroupHierarchies";
    return true;
  }
  return false;
}

// The first steps of a user-group lock: the session read, the group type's
// kind and record set, the group id's width; 0 or the first code.
long GroupLockArgs(const char* info, const char* type, const char* id, Session* s, unsigned long* kind,
                   const char** recordSet) {
  const long rc = static_cast<long>(ReadSessionFields(info, s));
  if (rc != 0) return rc;
  if (!GroupKind(type, kind, recordSet)) {
    SA_ERR("pszGroupType = %s\n", Nil(type));
    return E_INVALIDARGUMENT;
  }
  if (Given(id) && std::strlen(id) > kIdWidth) {
    SA_ERR("pszUserGroupID = %s: longer than %zu characters\n", id, kIdWidth);
    return E_INVALIDARGUMENT;
  }
  return 0;
}

// The holder's id in a new 11-byte buffer when one came back.
long HandBackHolder(const char* holder, char** out) {
  if (holder[0] == '\0') return 0;
  char* p = NewText(kUserBuffer, holder);
  if (p == nullptr) {
    SA_ERR("Out of memory\n");
    return QZ_INSUFFICIENT_MEMORY;
  }
  *out = p;
  return 0;
}

// The lock commands of one object type; out (may be null: a check-in) gets
// the holder, or for a group the received record set cut to its holder.
long ObjectLock(const Session& s, const char* server, long type, const char* objectID, unsigned long mode,
                char** out) {
  const unsigned long letter = static_cast<unsigned long>(type);
  const char* id = objectID != nullptr ? objectID : "";
  if (letter == '1' || letter == 'B') {
    unsigned long defID = 0;
    if (!Number32(id, &defID)) {
      SA_ERR("szObjectID = %s: not a 32-bit number\n", id);
      return E_INVALIDARGUMENT;
    }
    char holder[kUserBuffer + 1] = {};
    const long rc = static_cast<long>(SACheckOutProcDef(s.ip, Port(s), s.key, s.user, server != nullptr ? server : "",
                                                        defID, letter == '1' ? 'P' : 'O', mode, holder));
    if (rc != 0 || out == nullptr) return rc;
    return HandBackHolder(holder, out);
  }
  if (std::strlen(id) > kIdWidth) {
    SA_ERR("szObjectID = %s: longer than %zu characters\n", id, kIdWidth);
    return E_INVALIDARGUMENT;
  }
  if (letter == 'G' || letter == 'H') {
    const bool in = mode == kModeIn;
    char rsFile[kPathBuffer + 4] = {};
    const long rc = static_cast<long>(SACheckOutUserGroup(s.ip, Port(s), s.key, s.user, server != nullptr ? server : "",
                                                          id, letter, mode, in ? 0 : 'X',
                                                          in ? "" : (letter == 'G' ? "QZUserGroups"
                                                                                   : "QZUserGroupHierarchies"),
                                                          rsFile));
    if (rsFile[0] == '\0' || ::access(rsFile, F_OK) != 0) return rc;
    if (out == nullptr) {
      ::unlink(rsFile);
      return rc;
    }
    char* text = nullptr;
    const long read = static_cast<long>(CSAUtil::ReadXMLFromFile(rsFile, &text, true));
    if (read != 0 || text == nullptr) return read;
    // Only the holder's id when the record set names one.
    const char* open = std::strstr(text, "<CHECKOUTUSERID>");
    const char* close = open != nullptr ? std::strstr(open, "</CHECKOUTUSERID>") : nullptr;
    if (close != nullptr) {
      const std::size_t from = static_cast<std::size_t>(open - text) + std::strlen("<CHECKOUTUSERID>");
      const std::size_t n = static_cast<std::size_t>(close - text) - from;
      std::memmove(text, text + from, n);
      text[n] = '\0';
    }
    *out = text;
    return 0;
  }
  char holder[kUserBuffer + 1] = {};
  const long rc = static_cast<long>(
      SACheckOutObject(s.ip, Port(s), s.key, s.user, server != nullptr ? server : "", letter, id, mode, holder));
  if (rc != 0 || out == nullptr) return rc;
  return HandBackHolder(holder, out);
}

// --- Moves -----------------------------------------------------------------

enum class MoveKind { kInstances, kDefinitions, kApplications, kGlobalVariables };

// The kind by the record set's row element name: the client names, or the
// row names of the lists this server hands out (db/properties.dat: Process
// of QZProcesses, procdef of QZProcessDefinitions, AppDefinition of
// QZAppDefinitions, GRelData of QZGRelData), so that a list's selection
// moves as it came.
bool KindOf(const std::string& name, MoveKind* kind) {
  const auto is = [&](const char* a, const char* b) {
    return strcasecmp(name.c_str(), a) == 0 || strcasecmp(name.c_str(), b) == 0;
  };
  if (is("QZPROCESS", "Process")) *kind = MoveKind::kInstances;
  else if (is("QZProcessDefinition", "procdef")) *kind = MoveKind::kDefinitions;
  else if (is("QZAPPDEFINITION", "AppDefinition")) *kind = MoveKind::kApplications;
  else if (is("QZGRELDATUM", "GRelData")) *kind = MoveKind::kGlobalVariables;
  else return false;
  return true;
}

// The row element name of the record-set text (its RECORD value); false
// when the text names none.
bool RecordSetName(const char* szXML, std::string* name) {
  char* p = nullptr;
  if (CTCPUtil::GetRecordSetName(szXML, &p) != 0) return false;
  *name = p;
  VyFree(p);
  return true;
}

// The names of the fields a reference is read from: the client's name of
// each first, then the name the list of the kind gives it (the row names of
// KindOf, db/properties.dat), so that a list's selection moves as it came.
struct RefNames {
  std::vector<const char*> id, state, folderServer, folder, archiveFolder, projectFolder;
};

const RefNames& NamesOf(MoveKind kind) {
  static const RefNames instances{{"ID", "ProcID"}, {"STATE", "State"}, {}, {"FOLDERID", "InstFldrID"},
                                  {"ARCHIVEFOLDERID", "ArchiveFldrID"}, {}};
  static const RefNames definitions{{"ID", "OrgProcDefID"}, {}, {"FOLDERSERVERID", "FldrSvrID"},
                                    {"FOLDERID", "FldrID"}, {}, {"PROJECTFOLDERID", "PrjFldrID"}};
  static const RefNames applications{{"ID", "OrgAppID"}, {}, {"FOLDERSERVERID", "FldrSvrID"},
                                     {"FOLDERID", "FldrID"}, {}, {"PROJECTFOLDERID", "PrjFldrID"}};
  static const RefNames variables{{"ID", "GRlvntDataID"}, {}, {"FOLDERSERVERID"}, {"FOLDERID", "FldrID"}, {}, {}};
  switch (kind) {
    case MoveKind::kInstances: return instances;
    case MoveKind::kDefinitions: return definitions;
    case MoveKind::kApplications: return applications;
    case MoveKind::kGlobalVariables: break;
  }
  return variables;
}

// A field of a row under its names: with required, 1225 (the field named)
// when the row has none; otherwise a missing field reads as "".
long ReadField(QZXML::CXMLResultSetImpl& rs, long row, const std::vector<const char*>& names, bool required,
               std::string* v) {
  if (required) return RequiredRowField(rs, row, names, v);
  RowField(rs, row, names, v);
  return 0;
}

// One id field of a row into a reference field: 19000 when it is longer than
// the field; a field the row lacks leaves it empty, unless it is required.
long IdField(QZXML::CXMLResultSetImpl& rs, long row, const std::vector<const char*>& names, char (&field)[11],
             bool required = false) {
  std::string v;
  if (const long rc = ReadField(rs, row, names, required, &v); rc != 0) return rc;
  if (v.size() > kIdWidth) {
    SA_ERR("row %ld: %s = %s: longer than %zu characters\n", row, names.front(), v.c_str(), kIdWidth);
    return E_INVALIDARGUMENT;
  }
  std::memcpy(field, v.c_str(), v.size() + 1);
  return 0;
}
// A number field of a row likewise: 19000 when it is not a 32-bit number.
long NumberField(QZXML::CXMLResultSetImpl& rs, long row, const std::vector<const char*>& names, uint32_t* field,
                 bool required = false) {
  std::string v;
  if (const long rc = ReadField(rs, row, names, required, &v); rc != 0) return rc;
  unsigned long n = 0;
  if (!Number32(v.c_str(), &n)) {
    SA_ERR("row %ld: %s = %s: not a 32-bit number\n", row, names.front(), v.c_str());
    return E_INVALIDARGUMENT;
  }
  *field = static_cast<uint32_t>(n);
  return 0;
}

constexpr int kMixed = 3;

// The references of every row in order and, for instances, the class of
// the set (0 without state, 1 running, 2 archived, kMixed). The server and
// the id of every row are required (1225 naming the field, nothing sent);
// 19000 for a field that does not fit.
long ReadReferences(QZXML::CXMLResultSetImpl& rs, MoveKind kind, std::vector<VY_PRJOBJ>* refs, int* setClass) {
  const RefNames& names = NamesOf(kind);
  const long rows = rs.GetRowCount();
  refs->assign(static_cast<std::size_t>(rows), VY_PRJOBJ{});
  *setClass = 0;
  for (long i = 0; i < rows; ++i) {
    VY_PRJOBJ& r = (*refs)[static_cast<std::size_t>(i)];
    static const std::vector<const char*> server{"SERVERID", "SvrID"};
    long rc = IdField(rs, i, server, r.szSvrID, true);
    if (rc == 0) rc = NumberField(rs, i, names.id, &r.ulItemID, true);
    if (rc == 0 && kind == MoveKind::kInstances) {
      std::string state;
      RowField(rs, i, names.state, &state);
      const int rowClass = CTCPUtil::IsRunningInstance(state.c_str());
      if (i == 0) *setClass = rowClass;
      else if (*setClass != 0 && *setClass != kMixed && rowClass != *setClass) *setClass = kMixed;
      // An instance's folder is on its own server.
      std::memcpy(r.szFldrSvrID, r.szSvrID, sizeof r.szFldrSvrID);
      rc = NumberField(rs, i, *setClass == 2 ? names.archiveFolder : names.folder, &r.ulFldrID);
    } else if (rc == 0) {
      // A global variable lies in no project folder.
      if (!names.projectFolder.empty()) rc = IdField(rs, i, names.folderServer, r.szPrjFldrSvrID);
      if (rc == 0) rc = NumberField(rs, i, names.projectFolder, &r.ulPrjFldrID);
      if (rc == 0) rc = IdField(rs, i, names.folderServer, r.szFldrSvrID);
      if (rc == 0) rc = NumberField(rs, i, names.folder, &r.ulFldrID);
    }
    if (rc != 0) return rc;
  }
  return 0;
}

// --- Uploads -----------------------------------------------------------------

long Upload(const char* name, const char* pathParam, EWFileType type, const char* szSessionInfoXML,
            const char* path) {
  long rc = 0;
  Trapped(&rc, [&] {
    rc = FirstFailed({{!Given(szSessionInfoXML), "szSessionInfoXML = NULL or or \"\"\n", E_INVALIDSESSIONINFO}});
    if (rc == 0) {
      if (!Given(path)) {
        SA_ERR("%s = NULL or empty\n", pathParam);
        rc = E_INVALIDARGUMENT;
      } else {
        Session s;
        rc = static_cast<long>(ReadSessionFields(szSessionInfoXML, &s));
        // The client copy first: when it cannot be refreshed nothing is sent,
        // so the two copies never differ behind a success.
        if (rc == 0) rc = static_cast<long>(NSCopyFile(type, s.ip, Port(s), s.user, path));
        if (rc == 0) {
          rc = static_cast<long>(type == eUserIni_File ? SAUploadUserIniFile(s.ip, Port(s), s.key, s.user, path)
                                                       : SAUploadSystemIniFile(s.ip, Port(s), s.key, s.user, path));
        }
      }
    }
  });
  return Failed(rc, "%s(%s, %s)", name, Hidden(szSessionInfoXML), Nil(path));
}

}  // namespace

// --- Downloads ---------------------------------------------------------------

long CQZSessionTCP::GetWSDL(const char* szSessionInfoXML, const char* pszServerID, long lApplicationID,
                            char** ppszReturnDocument) {
  const long rc = RunDownload(kWSDL, szSessionInfoXML, ppszReturnDocument, false, [&](const Session& s) {
    return FetchByType(kWSDL, s, eWS_Webservice_WSA_File, pszServerID, static_cast<unsigned long>(lApplicationID), 0,
                       nullptr, ppszReturnDocument);
  });
  return Failed(rc, "GetWSDL(%s, %s, %ld)", Hidden(szSessionInfoXML), Nil(pszServerID), lApplicationID);
}

long CQZSessionTCP::DownloadWebService(const char* szSessionInfoXML, const char* pszServerID, long lApplicationID,
                                       char** ppszFilePath) {
  const long rc = RunDownload(kWebService, szSessionInfoXML, ppszFilePath, false, [&](const Session& s) {
    return FetchByType(kWebService, s, eWS_Webservice_File, pszServerID, static_cast<unsigned long>(lApplicationID),
                       0, nullptr, ppszFilePath);
  });
  return Failed(rc, "DownloadWebService(%s, %s, %ld)", Hidden(szSessionInfoXML), Nil(pszServerID), lApplicationID);
}

long CQZSessionTCP::DownloadMetaDataFile(const char* szSessionInfoXML, const char* szServerID, const char* szLocation,
                                         long lID, long lSequence, const char* szFileExtension,
                                         char** ppszFilePath) {
  long rc = FirstFailed({{szLocation == nullptr && Given(szSessionInfoXML) && ppszFilePath != nullptr,
                          "szLocation = NULL\n", E_INVALIDARGUMENT}});
  if (rc == 0) {
    rc = RunDownload(kMetaData, szSessionInfoXML, ppszFilePath, true, [&](const Session& s) {
      // The kind of meta-data by the location's first letter (case counts).
      unsigned long type = 0;
      if (szLocation[0] == 'I') type = eMData_DataFile;
      else if (szLocation[0] == 'M') type = eMDItem_DataFile;
      else if (szLocation[0] == 'D') type = eMDataDef_DataFile;
      return FetchByType(kMetaData, s, type, szServerID, static_cast<unsigned long>(lID),
                         static_cast<unsigned long>(lSequence), szFileExtension, ppszFilePath);
    });
  }
  return Failed(rc, "DownloadMetaDataFile(%s, %s, %s, %ld, %ld, %s)", Hidden(szSessionInfoXML), Nil(szServerID),
                Nil(szLocation), lID, lSequence, Nil(szFileExtension));
}

long CQZSessionTCP::DownloadAttachment(const char* szSessionInfoXML, const char* szProcessServerID, long lProcessID,
                                       long lID, const char* szFileExtension, char** pszFilePath) {
  const long rc = RunDownload(kAttachment, szSessionInfoXML, pszFilePath, false, [&](const Session& s) {
    return FetchByType(kAttachment, s, eAttach_File, szProcessServerID, static_cast<unsigned long>(lProcessID),
                       static_cast<unsigned long>(lID), szFileExtension, pszFilePath);
  });
  return Failed(rc, "DownloadAttachment(%s, %s, %ld, %ld, %s)", Hidden(szSessionInfoXML), Nil(szProcessServerID),
                lProcessID, lID, Nil(szFileExtension));
}

long CQZSessionTCP::DownloadSign(const char* szSessionInfoXML, const char* szProcessServerID, long lProcessID,
                                 long lID, char** pszFilePath) {
  const long rc = RunDownload(kSign, szSessionInfoXML, pszFilePath, false, [&](const Session& s) {
    return FetchByType(kSign, s, eAttach_File, szProcessServerID, static_cast<unsigned long>(lProcessID),
                       static_cast<unsigned long>(lID), nullptr, pszFilePath);
  });
  return Failed(rc, "DownloadSign(%s, %s, %ld, %ld)", Hidden(szSessionInfoXML), Nil(szProcessServerID), lProcessID,
                lID);
}

long CQZSessionTCP::DownloadActivity(const char* szSessionInfoXML, const char* szActServerID, long lProcessID,
                                     long lActSequence, char** pszFilePath) {
  const long rc = RunDownload(kActivity, szSessionInfoXML, pszFilePath, false, [&](const Session& s) {
    return FetchByType(kActivity, s, eAct_InfoFile, szActServerID, static_cast<unsigned long>(lProcessID),
                       static_cast<unsigned long>(lActSequence), nullptr, pszFilePath);
  });
  return Failed(rc, "DownloadActivity(%s, %s, %ld, %ld)", Hidden(szSessionInfoXML), Nil(szActServerID), lProcessID,
                lActSequence);
}

long CQZSessionTCP::DownloadLDAPImportLogFile(const char* szSessionInfoXML, const char* szPackageID, long lLogID,
                                              char** ppszFilePath) {
  long rc = FirstFailed({{szPackageID == nullptr && Given(szSessionInfoXML) && ppszFilePath != nullptr,
                          "szPackageID = NULL\n", E_INVALIDARGUMENT}});
  if (rc == 0) {
    rc = RunDownload(kLDAPLog, szSessionInfoXML, ppszFilePath, true, [&](const Session& s) -> long {
      unsigned long package = 0;
      if (!Number32(szPackageID, &package)) {
        SA_ERR("szPackageID = %s: not a 32-bit number\n", szPackageID);
        return E_INVALIDARGUMENT;
      }
      return FetchByType(kLDAPLog, s, eLDAP_LogFile, s.server, package, static_cast<unsigned long>(lLogID),
                         nullptr, ppszFilePath);
    });
  }
  return Failed(rc, "DownloadLDAPImportLogFile(%s, %s, %ld)", Hidden(szSessionInfoXML), Nil(szPackageID), lLogID);
}

// --- Edit locks --------------------------------------------------------------

long CQZSessionTCP::CheckOutObject(const char* szSessionInfoXML, const char* szServerID, long lObjectType,
                                   const char* szObjectID, bool fForceCheckOut, char** pszCheckOutUser) {
  const Check checks[] = {{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO},
                          {pszCheckOutUser, Must::kSet, "pszCheckOutUser", E_INVALIDARGUMENT}};
  long rc = 0;
  Operation(&rc, checks, [&] {
    Session s;
    rc = static_cast<long>(ReadSessionFields(szSessionInfoXML, &s));
    if (rc == 0) rc = ObjectLock(s, szServerID, lObjectType, szObjectID, OutMode(fForceCheckOut), pszCheckOutUser);
  });
  return Failed(rc, "CheckOutObject(%s, %s, %ld, %s, %d)", Hidden(szSessionInfoXML), Nil(szServerID), lObjectType,
                Nil(szObjectID), fForceCheckOut ? 1 : 0);
}

long CQZSessionTCP::CheckInObject(const char* szSessionInfoXML, const char* szServerID, long lObjectType,
                                  const char* szObjectID) {
  long rc = 0;
  Operation(&rc, {{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO}}, [&] {
    Session s;
    rc = static_cast<long>(ReadSessionFields(szSessionInfoXML, &s));
    if (rc == 0) rc = ObjectLock(s, szServerID, lObjectType, szObjectID, kModeIn, nullptr);
  });
  return Failed(rc, "CheckInObject(%s, %s, %ld, %s)", Hidden(szSessionInfoXML), Nil(szServerID), lObjectType,
                Nil(szObjectID));
}

long CQZSessionTCP::CheckOutUserGroup(const char* szSessionInfoXML, const char* szServerID,
                                      const char* szUserGroupID, const char* szGroupType, bool fForceCheckOut,
                                      char** pszResultXML, long* plReasonNumber) {
  long rc = 0;
  Trapped(&rc, [&] {
    unsigned long kind = 0;
    const char* recordSet = "";
    rc = FirstFailed({{szSessionInfoXML, Must::kGiven, "pszSessionInfoXML", E_INVALIDARGUMENT}});
    if (rc == 0) {
      if (pszResultXML == nullptr || plReasonNumber == nullptr) {
        SA_ERR("%s = NULL\n", pszResultXML == nullptr ? "ppszResultXML" : "plReasonNumber");
        rc = E_INVALIDARGUMENT;
      } else {
        Session s;
        rc = GroupLockArgs(szSessionInfoXML, szGroupType, szUserGroupID, &s, &kind, &recordSet);
        if (rc == 0) {
          char rsFile[kPathBuffer + 4] = {};
          rc = static_cast<long>(SACheckOutUserGroup(
              s.ip, Port(s), s.key, s.user, szServerID != nullptr ? szServerID : "",
              szUserGroupID != nullptr ? szUserGroupID : "", kind, OutMode(fForceCheckOut), 'X', recordSet, rsFile));
          if (rc != 0) *plReasonNumber = rc;
          // A refused check-out still brings the holder's record set: the
          // reading of that set decides the result, the refusal stays in
          // *plReasonNumber.
          if (rsFile[0] != '\0' && ::access(rsFile, F_OK) == 0)
            rc = static_cast<long>(CSAUtil::ReadXMLFromFile(rsFile, pszResultXML, true));
        }
      }
    }
  });
  return Failed(rc, "CheckOutUserGroup(%s, %s, %s, %s, %d)", Hidden(szSessionInfoXML), Nil(szServerID),
                Nil(szUserGroupID), Nil(szGroupType), fForceCheckOut ? 1 : 0);
}

long CQZSessionTCP::CheckInUserGroup(const char* szSessionInfoXML, const char* szServerID, const char* szUserGroupID,
                                     const char* szGroupType) {
  long rc = 0;
  Trapped(&rc, [&] {
    unsigned long kind = 0;
    const char* recordSet = "";
    rc = FirstFailed({{szSessionInfoXML, Must::kGiven, "pszSessionInfoXML", E_INVALIDARGUMENT}});
    if (rc == 0) {
      Session s;
      rc = GroupLockArgs(szSessionInfoXML, szGroupType, szUserGroupID, &s, &kind, &recordSet);
      if (rc == 0) {
        char rsFile[kPathBuffer + 4] = {};
        rc = static_cast<long>(
            SACheckOutUserGroup(s.ip, Port(s), s.key, s.user, szServerID != nullptr ? szServerID : "",
                                szUserGroupID != nullptr ? szUserGroupID : "", kind, kModeIn, 0, "", rsFile));
        if (rsFile[0] != '\0') ::unlink(rsFile);
      }
    }
  });
  return Failed(rc, "CheckInUserGroup(%s, %s, %s, %s)", Hidden(szSessionInfoXML), Nil(szServerID), Nil(szUserGroupID),
                Nil(szGroupType));
}

long CQZSessionTCP::CheckOutLDAP(const char* szSessionInfoXML, bool fForceCheckOut, char** pszCheckOutUser) {
  const Check checks[] = {{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO},
                          {pszCheckOutUser, Must::kSet, "pszCheckOutUser", E_INVALIDARGUMENT}};
  long rc = 0;
  Operation(&rc, checks, [&] {
    Session s;
    rc = static_cast<long>(ReadSessionFields(szSessionInfoXML, &s));
    if (rc == 0) {
      char holder[kUserBuffer + 1] = {};
      rc = static_cast<long>(SACheckOutLDAP(s.ip, Port(s), s.key, s.user, s.server, OutMode(fForceCheckOut), holder));
      // A refusal (4030) comes with the holder's id.
      const long copy = HandBackHolder(holder, pszCheckOutUser);
      if (copy != 0) rc = copy;
    }
  });
  return Failed(rc, "CheckOutLDAP(%s, %d)", Hidden(szSessionInfoXML), fForceCheckOut ? 1 : 0);
}

long CQZSessionTCP::CheckInLDAP(const char* szSessionInfoXML) {
  long rc = 0;
  Operation(&rc, {{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO}}, [&] {
    Session s;
    rc = static_cast<long>(ReadSessionFields(szSessionInfoXML, &s));
    char holder[kUserBuffer + 1] = {};
    if (rc == 0) rc = static_cast<long>(SACheckOutLDAP(s.ip, Port(s), s.key, s.user, s.server, kModeIn, holder));
  });
  return Failed(rc, "CheckInLDAP(%s)", Hidden(szSessionInfoXML));
}

long CQZSessionTCP::GetParentCheckoutXML(const char* szSessionInfoXML, const char* szServerID, const char* szDeptID,
                                         char** pszResultXML) {
  const Check checks[] = {{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO},
                          {pszResultXML, Must::kSet, "pszResultXML", E_INVALIDARGUMENT}};
  long rc = 0;
  Operation(&rc, checks, [&] {
    Session s;
    rc = static_cast<long>(ReadSessionFields(szSessionInfoXML, &s));
    char rsFile[kPathBuffer + 4] = {};
    if (rc == 0)
      rc = static_cast<long>(
          SAGetParentCheckoutXML(s.ip, Port(s), s.key, s.user, 'O', szServerID != nullptr ? szServerID : "",
                                 szDeptID != nullptr ? szDeptID : "", 'X', "QZCheckOutUsers", rsFile));
    if (rc == 0)
      rc = static_cast<long>(CSAUtil::ReadXMLFromFile(rsFile, pszResultXML, true));
    else if (rsFile[0] != '\0')
      ::unlink(rsFile);
  });
  return Failed(rc, "GetParentCheckoutXML(%s, %s, %s)", Hidden(szSessionInfoXML), Nil(szServerID), Nil(szDeptID));
}

// --- Moves -----------------------------------------------------------------

long CQZSessionTCP::MoveObjects(const char* szSessionInfoXML, bool fMove, const char* szObjectXML,
                                const char* szServerID, long lFolderID) {
  long rc = 0;
  Trapped(&rc, [&] {
    Session s;
    std::string name;
    MoveKind kind = MoveKind::kInstances;
    rc = FirstFailed({{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO}});
    if (rc == 0) {
      if ((rc = static_cast<long>(ReadSessionFields(szSessionInfoXML, &s))) != 0) {
      } else if (!RecordSetName(szObjectXML, &name)) {
        SA_ERR("szObjectXML: no record-set name\n");
        rc = E_INVALIDARGUMENT;
      } else if (!KindOf(name, &kind)) {
        SA_ERR("szObjectXML: record set %s cannot be moved\n", name.c_str());
        rc = E_INVALIDARGUMENT;
      } else if (kind == MoveKind::kInstances && !fMove) {
        // The instance command only moves: a copy asked for would move them.
        SA_ERR("process instances cannot be copied\n");
        rc = E_NOT_AVAILABLE_OVER_TCP;
      } else {
        QZXML::CXMLResultSetImpl rs;
        rs.ParseMemory(szObjectXML);
        rs.SetFilter(15);
        std::vector<VY_PRJOBJ> refs;
        int setClass = 0;
        rc = ReadReferences(rs, kind, &refs, &setClass);
        if (rc == 0 && !refs.empty()) {
          const unsigned long mode = fMove ? 'M' : 'C';
          const char* folderServer = szServerID != nullptr ? szServerID : "";
          const unsigned long folder = static_cast<unsigned long>(lFolderID);
          const unsigned long count = static_cast<unsigned long>(refs.size());
          VY_PRJOBJ* moved = nullptr;
          unsigned long movedCount = 0;
          switch (kind) {
            case MoveKind::kInstances:
              if (setClass != 1 && setClass != 2) {
                SA_ERR("process instances: states missing or both running and archived\n");
                rc = E_INVALIDARGUMENT;
                break;
              }
              rc = static_cast<long>(SAMoveProcInstance(s.ip, Port(s), s.key, s.user, setClass == 1 ? 'I' : 'S',
                                                        folderServer, folder, refs.data(), count, &moved, &movedCount));
              break;
            case MoveKind::kDefinitions:
              rc = static_cast<long>(SAMoveProcDef(s.ip, Port(s), s.key, s.user, mode, folderServer, folder,
                                                   refs.data(), count, &moved, &movedCount));
              break;
            case MoveKind::kApplications:
              rc = static_cast<long>(SAMoveApp(s.ip, Port(s), s.key, s.user, mode, folderServer, folder, refs.data(),
                                               count, &moved, &movedCount));
              break;
            case MoveKind::kGlobalVariables:
              rc = static_cast<long>(SAMoveGlobalVariable(s.ip, Port(s), s.key, s.user, mode, folderServer, folder,
                                                          refs.data(), count, &moved, &movedCount));
              break;
          }
          VyFree(moved);
        }
      }
    }
  });
  return Failed(rc, "MoveObjects(%s, %d, %s, %s, %ld)", Hidden(szSessionInfoXML), fMove ? 1 : 0, Nil(szObjectXML),
                Nil(szServerID), lFolderID);
}

// --- Uploads -----------------------------------------------------------------

long CQZSessionTCP::UploadUserINIFileMIME(const char* szSessionInfoXML, const char* szUserINIFilePath) {
  return Upload("UploadUserINIFileMIME", "szUserINIFilePath", eUserIni_File, szSessionInfoXML, szUserINIFilePath);
}

long CQZSessionTCP::UploadSystemINIFileMIME(const char* szSessionInfoXML, const char* szSystemINIFilePath) {
  return Upload("UploadSystemINIFileMIME", "szSystemINIFilePath", eSysIni_File, szSessionInfoXML,
                szSystemINIFilePath);
}
