/*
 * Works out where each kind of stored file lives. A table row gives a kind its root, directory
 * layout and name form; DirOf and NameOf turn the row and the caller's ids into the two halves of
 * a path, and Join puts them together. An unknown kind or an unsafe id becomes an empty text,
 * which CopyOut passes on as an empty buffer. The archive functions use the same rows but can take
 * the root from a list read once from the server settings, which the lookups search in order.
 * Stored files are not opened here; their names are built and at times tested for existence.
 */
#include "server/support/file_store.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/support/qzlog.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "server/support/settings.h"

namespace {

// Numbered files are spread over this many directories by remainder: id 1234 goes to 234. Another
// value would make the files already stored impossible to find.
constexpr unsigned long kBuckets = 500;

enum class Root { kHome, kArchive, kProgramDat };
enum class Layout {
  kStandard,     // root/dir/domain/server/bucket
  kFlat,         // root/dir
  kTemplate,     // root/dir/domain/server
  kProgramDat,   // program directory/dat
  kLdap,         // root/dir/param/bucket/bucket
  kAttachment,   // attachment directory/domain/server/bucket, or standard "attach"
};
// What fills the file name between prefix and suffix: nothing, the first number, both numbers with
// a dot between them, or the text parameter.
enum class Arg { kNone, kP1, kP1P2, kParam };

// One row per kind. A new kind needs a row here, and also an entry in IsMultiArchiveKind if the
// archive functions are to serve it.
struct KindForm {
  int kind;
  Root root;
  Layout layout;
  const char* dir;
  Arg arg;
  const char* prefix;  // file name: prefix, the argument(s), suffix
  const char* suffix;
};

constexpr Root H = Root::kHome;
constexpr Root A = Root::kArchive;
constexpr Layout S = Layout::kStandard;

// Example: eAppData_File with server id "ABCDEFG123" and number 1234 gives
// app/ABCDEFG/123/234/app1234.fmx under the home path. Some kinds named Arch have root H and so
// share the path of their plain counterpart, as eActDef_InfoArchFile does with eActDef_InfoFile.
const KindForm kForms[] = {
    {eApp_File, H, S, "app", Arg::kP1, "app", ""},
    {eAppData_File, H, S, "app", Arg::kP1, "app", ".fmx"},
    {eAction_Icon, H, Layout::kFlat, "actioni", Arg::kP1, "ai", ""},
    {eProcDef_FlowDgrmFile, H, S, "procdef", Arg::kP1, "pdf", ""},
    {eProcDef_DefXMLFile, H, S, "procdef", Arg::kP1, "pdd", ""},
    {eActDef_InfoFile, H, S, "actdef", Arg::kP1P2, "actd", ""},
    {ePrtcpDef_ScriptFile, H, S, "prtcpdef", Arg::kP1P2, "pds", ""},
    {eCondDef_ScriptFile, H, S, "conddef", Arg::kP1P2, "cdef", ""},
    {eMDataDef_DataFile, H, S, "mdatadef", Arg::kP1P2, "mddef", ""},
    {eEventDef_InfoFile, H, S, "eventdef", Arg::kP1P2, "eidef", ""},
    {eProc_FlowDgrmFile, H, S, "proc", Arg::kP1, "pf", ""},
    {eProc_DefXMLFile, H, S, "proc", Arg::kP1, "pd", ""},
    {eProc_RepSignFile, H, S, "repsign", Arg::kP1, "rsgn", ""},
    {eWitem_InfoFile, H, S, "witem", Arg::kP1P2, "wi", ""},
    {eAct_InfoFile, H, S, "act", Arg::kP1P2, "act", ""},
    {eProcApp_File, H, S, "procapp", Arg::kP1P2, "papp", ""},
    {eAttach_File, H, Layout::kAttachment, "attach", Arg::kP1P2, "att", ""},
    {eWitemApp_File, H, S, "witemapp", Arg::kP1P2, "wa", ""},
    {ePrtcp_ScriptFile, H, S, "prtcp", Arg::kP1P2, "ps", ""},
    {eCond_ScriptFile, H, S, "cond", Arg::kP1P2, "cond", ""},
    {eRlvntData_AppDataFile, H, S, "rlvntdata", Arg::kP1P2, "appd", ""},
    {eMData_DataFile, H, S, "mdata", Arg::kP1P2, "md", ""},
    {eEvent_InfoFile, H, S, "event", Arg::kP1P2, "ei", ""},

    {eProcDef_FlowDgrmArchFile, H, S, "procdef", Arg::kP1, "pdf", ""},
    {eProcDef_DefXMLArchFile, H, S, "procdef", Arg::kP1, "pdd", ""},
    {eActDef_InfoArchFile, H, S, "actdef", Arg::kP1P2, "actd", ""},
    {ePrtcpDef_ScriptArchFile, H, S, "prtcpdef", Arg::kP1P2, "pds", ""},
    {eCondDef_ScriptArchFile, H, S, "conddef", Arg::kP1P2, "cdef", ""},
    {eMDataDef_DataArchFile, H, S, "mdatadef", Arg::kP1P2, "mddef", ""},
    {eEventDef_InfoArchFile, H, S, "eventdef", Arg::kP1P2, "eidef", ""},

    {eApp_ArchFile, A, S, "app", Arg::kP1, "app", ""},
    {eProc_FlowDgrmArchFile, A, S, "proc", Arg::kP1, "pf", ""},
    {eProc_DefXMLArchFile, A, S, "proc", Arg::kP1, "pd", ""},
    {eProc_RepSignArchFile, A, S, "repsign", Arg::kP1, "rsgn", ""},
    {eWitem_InfoArchFile, A, S, "witem", Arg::kP1P2, "wi", ""},
    {eAct_InfoArchFile, A, S, "act", Arg::kP1P2, "act", ""},
    {eProcApp_ArchFile, A, S, "procapp", Arg::kP1P2, "papp", ""},
    {eAttach_ArchFile, A, S, "attach", Arg::kP1P2, "att", ""},
    {eWitemApp_ArchFile, A, S, "witemapp", Arg::kP1P2, "wa", ""},
    {ePrtcp_ScriptArchFile, A, S, "prtcp", Arg::kP1P2, "ps", ""},
    {eCond_ScriptArchFile, A, S, "cond", Arg::kP1P2, "cond", ""},
    {eRlvntData_AppDataArchFile, A, S, "rlvntdata", Arg::kP1P2, "appd", ""},
    {eMData_DataArchFile, A, S, "mdata", Arg::kP1P2, "md", ""},
    {eEvent_InfoArchFile, A, S, "event", Arg::kP1P2, "ei", ""},

    {eProc_FlowDgrmRevisionFile, H, S, "procrev", Arg::kP1, "pf", ""},
    {eProc_DefXMLRevisionFile, H, S, "procrev", Arg::kP1, "pd", ""},
    {eProc_FlowDgrmRevArchFile, H, S, "procrev", Arg::kP1, "pf", ""},
    {eProc_DefXMLRevArchFile, H, S, "procrev", Arg::kP1, "pd", ""},
    {eAct_InfoRevisionFile, H, S, "actrev", Arg::kP1P2, "act", ""},
    {eAct_InfoRevArchFile, H, S, "actrev", Arg::kP1P2, "act", ""},
    {ePrtcp_ScriptRevisionFile, H, S, "prtcprev", Arg::kP1P2, "ps", ""},
    {ePrtcp_ScriptRevArchFile, H, S, "prtcprev", Arg::kP1P2, "ps", ""},
    {eCond_ScriptRevisionFile, H, S, "condrev", Arg::kP1P2, "cond", ""},
    {eCond_ScriptRevArchFile, H, S, "condrev", Arg::kP1P2, "cond", ""},
    {eMData_DataRevisionFile, H, S, "mdatarev", Arg::kP1P2, "md", ""},
    {eMData_DataRevArchFile, H, S, "mdatarev", Arg::kP1P2, "md", ""},
    {eEvent_InfoRevisionFile, H, S, "eventrev", Arg::kP1P2, "ei", ""},
    {eEvent_InfoRevArchFile, H, S, "eventrev", Arg::kP1P2, "ei", ""},

    {eCBData_File, H, S, "cbdata", Arg::kP1P2, "cbd", ""},
    {eGRlvntData_AppDataFile, H, S, "grlvntdata", Arg::kP1P2, "gappd", ""},
    {eGRlvntData_AppDataArchFile, H, S, "grlvntdata", Arg::kP1P2, "gappd", ""},
    {eDRlvntData_AppDataFile, H, S, "drlvntdata", Arg::kP1P2, "dappd", ""},
    {eDRlvntData_AppDataArchFile, H, S, "drlvntdata", Arg::kP1P2, "dappd", ""},

    {eActTmplt_InfoFile, H, Layout::kTemplate, "acttmplt", Arg::kP1, "actt", ""},
    {eMDItem_DataFile, H, S, "mditem", Arg::kP1P2, "mdi", ""},
    {eUserIni_File, H, Layout::kFlat, "userini", Arg::kParam, "", ".ini"},
    {eSysIni_File, H, Layout::kFlat, "system", Arg::kNone, "qzsystem.ini", ""},
    {eUserSign_File, H, S, "sign", Arg::kP1, "sign.", ""},
    {eUsers_File, H, Layout::kFlat, "system", Arg::kNone, "users", ""},
    {eUsers_XMLFile, H, Layout::kFlat, "system", Arg::kNone, "users.xml", ""},
    {eDepts_File, H, Layout::kFlat, "system", Arg::kNone, "depts", ""},
    {eDepts_XMLFile, H, Layout::kFlat, "system", Arg::kNone, "depts.xml", ""},
    {ePkiPasswd_File, Root::kProgramDat, Layout::kProgramDat, "dat", Arg::kNone, "passwd.pki", ""},
    {eFolVer_File, H, Layout::kFlat, "system", Arg::kNone, "folder.ver", ""},
    {eWebFileVer_File, H, Layout::kFlat, "webStore", Arg::kNone, "current.ver", ""},
    {eDBLogin_File, Root::kProgramDat, Layout::kProgramDat, "dat", Arg::kNone, "login.dat", ""},
    {eDBLogin_XMLFile, Root::kProgramDat, Layout::kProgramDat, "dat", Arg::kNone, "login.xml", ""},
    {eResTerminology_XMLFile, H, Layout::kFlat, "system", Arg::kParam, "terminology_", ".xml"},
    {eLDAP_LogFile, H, Layout::kLdap, "ldap", Arg::kP1, "ldap", ".log"},
};

// A linear search in which the first match wins, so a second row for the same kind would have no
// effect. Callers turn the null for an unknown kind into an empty path.
const KindForm* FormOf(int kind) {
  for (const KindForm& f : kForms) {
    if (f.kind == kind) return &f;
  }
  return nullptr;
}

bool InSet(int kind, std::initializer_list<int> set) {
  for (int k : set) {
    if (k == kind) return true;
  }
  return false;
}

// Kinds the archive functions serve.
bool IsMultiArchiveKind(int kind) {
  // These are values of the file kinds, written as numbers, so they must be kept in step with the
  // enumeration by hand.
  return InSet(kind, {220,  222,  224,  226,  228,  232,  1002, 1050, 1052,
                      1053, 1054, 1056, 1059, 1060, 1062, 1063, 1064, 1065,
                      1066, 2250, 2252, 2256, 2263, 2264, 2266});
}

// A subset of the archive kinds above; GetRealArchiveIndex finds a match only for these.
bool IsProcessKind(int kind) { return InSet(kind, {220, 222, 1050, 1052, 2250, 2252}); }

// A text that becomes one path component: no '/', not "." or "..".
bool SafeComponent(const std::string& s) {
  // Dots matter only when they are the whole component, so "a..b" passes. An empty text passes
  // too.
  return s.find('/') == std::string::npos && s != "." && s != "..";
}

std::string Text(const char* p) { return p ? p : ""; }

// The caller's buffer must hold QZ_PATH_BUFFER_SIZE bytes. A longer path is cut but still
// terminated, and a null buffer is ignored.
void CopyOut(char* out, const std::string& text) {
  if (out) std::snprintf(out, QZ_PATH_BUFFER_SIZE, "%s", text.c_str());
}

// access decides by the real user and group ids, not the effective ones. Exists asks only whether
// the path can be looked up, not whether it can be read.
bool Readable(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }
bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Domain id (first seven characters) and server id (the three after them) of
// a server id; false when either would not be a safe path component.
bool SplitServerID(const char* param, std::string* domain, std::string* server) {
  // "ABCDEFG123" gives "ABCDEFG" and "123", and characters after the tenth are ignored. A shorter
  // id such as "ABC" becomes the domain alone, with an empty server id.
  std::string id = Text(param);
  *domain = id.substr(0, 7);
  *server = id.size() > 7 ? id.substr(7, 3) : std::string();
  return SafeComponent(*domain) && SafeComponent(*server);
}

const std::string& PrimaryArchiveRoot() {
  // The setting is read on the first call and kept, so a change in server.ini takes effect only
  // after a restart. An empty value and "NotUse" both mean that the archive lies under the home
  // path.
  static const std::string root = [] {
    char buf[128];
    jzGetPrivateProfileString("SERVER", "ArchivePath", "", buf, sizeof buf, GetServerIniPath());
    if (buf[0] == '\0' || strcasecmp(buf, "NotUse") == 0) return std::string(GetHomePath());
    return std::string(buf);
  }();
  return root;
}

std::string RootOf(const KindForm& f) {
  // A kProgramDat row also gets the home path here, to no effect, because DirOf takes the program
  // directory for that layout.
  return f.root == Root::kArchive ? PrimaryArchiveRoot() : std::string(GetHomePath());
}

// Directory of a kind under root; "" for kinds without one or unsafe ids.
std::string DirOf(const KindForm& f, const std::string& root, const char* param,
                  unsigned long ulParam, int bDefaultHomePath) {
  // The bucket comes from the same number that NameOf puts first in the file name, so a file's
  // directory can be worked out from its name.
  const unsigned long bucket = ulParam % kBuckets;
  std::string domain, server;
  switch (f.layout) {
    case Layout::kFlat:
      return root + "/" + f.dir;
    case Layout::kProgramDat:
      return std::string(GetBinDir()) + "/dat";
    case Layout::kTemplate:
      if (!SplitServerID(param, &domain, &server)) return "";
      return root + "/" + f.dir + "/" + domain + "/" + server;
    case Layout::kLdap: {
      std::string p = Text(param);
      // The parameter is one directory name as a whole here; it is not split into domain and
      // server id.
      if (!SafeComponent(p)) return "";
      return root + "/" + f.dir + "/" + p + "/" + std::to_string(bucket) + "/" +
             std::to_string(bucket);
    }
    case Layout::kAttachment:
      if (!SplitServerID(param, &domain, &server)) return "";
      // The configured attachment directory has no "attach" level of its own. With the flag set,
      // attachments follow the standard layout under root instead.
      if (!bDefaultHomePath) {
        return std::string(GetAttachPath()) + "/" + domain + "/" + server + "/" +
               std::to_string(bucket);
      }
      return root + "/" + f.dir + "/" + domain + "/" + server + "/" + std::to_string(bucket);
    case Layout::kStandard:
      if (!SplitServerID(param, &domain, &server)) return "";
      return root + "/" + f.dir + "/" + domain + "/" + server + "/" + std::to_string(bucket);
  }
  // The switch has no default label, so a compiler that checks enum switches can point out a
  // layout added without a case.
  return "";
}

// File name of a kind; "" for kinds without one or an unsafe name text.
std::string NameOf(const KindForm& f, const char* param, unsigned long p1, unsigned long p2) {
  switch (f.arg) {
    case Arg::kNone:
      // The suffix is not used here, so rows without an argument carry the whole file name in
      // their prefix.
      return f.prefix;
    case Arg::kP1:
      return f.prefix + std::to_string(p1) + f.suffix;
    case Arg::kP1P2:
      // Numbers are not padded; the dot keeps 1 and 23 ("act1.23") apart from 12 and 3
      // ("act12.3").
      return f.prefix + std::to_string(p1) + "." + std::to_string(p2) + f.suffix;
    case Arg::kParam: {
      std::string p = Text(param);
      // The parameter is tested only for a slash; dots are judged on the finished name. So "." as
      // a parameter gives "..ini", which is an ordinary file name.
      if (p.find('/') != std::string::npos) return "";
      std::string name = f.prefix + p + f.suffix;
      return SafeComponent(name) ? name : "";
    }
  }
  return "";
}

std::string Join(const std::string& dir, const std::string& name) {
  // If either half was refused the whole path is empty; otherwise a bare directory or a name
  // directly under "/" could result.
  return dir.empty() || name.empty() ? std::string() : dir + "/" + name;
}

std::string FilePath(int kind, const char* param, unsigned long p1, unsigned long p2,
                     int bDefaultHomePath) {
  const KindForm* f = FormOf(kind);
  if (!f) return "";
  return Join(DirOf(*f, RootOf(*f), param, p1, bDefaultHomePath), NameOf(*f, param, p1, p2));
}

// The flag is looked up at the first call and then kept, so setting it later changes nothing until
// a restart. The three tracing functions read the same flag, but each keeps its own answer.
bool FileAccessTracing() {
  static const bool on = GetDebugFlag("_DEBUG_FILE_ACCESS") != 0;
  return on;
}
bool ArchiveTracing() {
  static const bool on = GetDebugFlag("_DEBUG_FILE_ACCESS") != 0;
  return on;
}
bool IndexTracing() {
  static const bool on = GetDebugFlag("_DEBUG_FILE_ACCESS") != 0;
  return on;
}

// Entry 0 is the primary root and the following entries are the numbered settings. Once loaded the
// list has at least one entry and does not change again.
class ArchiveList {
 public:
  // Loads the list unless it is loaded; sayWhenLoaded writes the debug line
  // of a repeated load request.
  std::uint32_t Load(bool sayWhenLoaded) {
    // Held during the whole read, so a second thread waits and then finds the list loaded instead
    // of reading the settings again.
    std::lock_guard<std::mutex> g(mu_);
    if (loaded_) {
      if (sayWhenLoaded && GetDebugFlag("_DEBUG_QZSUT"))
        xDBG(1, __FILE__, __LINE__, "Already loaded. Skip read from file\n");
      return 0;
    }
    std::vector<std::string> list;
    char buf[256];
    jzGetPrivateProfileString("SERVER", "ArchivePath", "", buf, sizeof buf, GetServerIniPath());
    const bool fromSetting = buf[0] != '\0' && strcasecmp(buf, "NotUse") != 0;
    list.emplace_back(fromSetting ? std::string(buf) : std::string(GetHomePath()));
    xINFO(__FILE__, __LINE__, "server.ini [Server] ArchivePath=%s\n", list[0].c_str());
    // Without a usable ArchivePath the numbered settings are not looked at, and the home path is
    // the only entry.
    if (fromSetting) {
      for (unsigned long i = 1;; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "ArchivePath.%lu", i);
        jzGetPrivateProfileString("SERVER", key, "", buf, sizeof buf, GetServerIniPath());
        // The numbering must have no gaps: with ArchivePath.1 and ArchivePath.3 set, the missing
        // .2 ends the loop and .3 is not read.
        if (buf[0] == '\0' || strcasecmp(buf, "NotUse") == 0) break;
        list.emplace_back(buf);
        xINFO(__FILE__, __LINE__, "server.ini [Server] ArchivePath.%lu=%s\n", i, buf);
      }
    }
    paths_ = std::move(list);
    loaded_ = true;
    return 0;
  }
  std::vector<std::string> Paths() {
    // Has to come before the lock, because Load takes the same mutex and std::mutex cannot be
    // locked twice by one thread. The list is returned as a copy, so callers go through it without
    // holding the lock.
    Load(false);
    std::lock_guard<std::mutex> g(mu_);
    return paths_;
  }

 private:
  std::mutex mu_;
  bool loaded_ = false;
  std::vector<std::string> paths_;
};

ArchiveList& Archives() {
  static ArchiveList list;
  return list;
}

// Directory of a kind under archive entry `index` ("" root beyond the list
// or for a kind the archive functions do not serve).
std::string ArchiveDir(const std::vector<std::string>& paths, unsigned long index, int kind,
                       const char* param, unsigned long ulParam) {
  std::string root = index < paths.size() ? paths[index] : std::string();
  if (!IsMultiArchiveKind(kind)) {
    xERR(__FILE__, __LINE__, "Invalid archive type(=%lu)\n", static_cast<unsigned long>(kind));
    root.clear();
  }
  const KindForm* f = FormOf(kind);
  // The final 1 keeps attachments below the archive root; with 0 they would resolve to the
  // configured attachment directory, whichever entry was asked for.
  return f ? DirOf(*f, root, param, ulParam, 1) : std::string();
}

std::string ArchiveFile(const std::vector<std::string>& paths, unsigned long index, int kind,
                        const char* param, unsigned long p1, unsigned long p2) {
  const KindForm* f = FormOf(kind);
  if (!f) return "";
  return Join(ArchiveDir(paths, index, kind, param, p1), NameOf(*f, param, p1, p2));
}

}  // namespace

// Uses the eighth to tenth characters of the id: digits count by their value, other characters by
// their code and missing ones as 0. "ABCDEFG123" gives 123; "ABCDEFG7B2" gives 700 + 660 + 2 =
// 1362, so 362.
unsigned long GetHashNumber(const char* pszID) {
  const std::string id = Text(pszID);
  auto weight = [&](std::size_t pos) -> unsigned long {
    if (pos >= id.size()) return 0;
    // A plain char may be signed, and a byte above 127 would then turn into a huge number when
    // widened to unsigned long.
    unsigned char c = static_cast<unsigned char>(id[pos]);
    return (c >= '0' && c <= '9') ? c - '0' : c;
  };
  return (weight(7) * 100 + weight(8) * 10 + weight(9)) % kBuckets;
}

bool IsDefinitionFile(int ewfType) { return InSet(ewfType, {20, 22, 24, 26, 28, 32, 33}); }

void GetFileNameByType(int ewfType, const char* pszParam, unsigned long ulParam1,
                       unsigned long ulParam2, int bCheckIfFileExists, char* pszFileName) {
  std::string path = FilePath(ewfType, pszParam, ulParam1, ulParam2, 0);
  // An attachment missing from the configured directory is taken to be under the home path. That
  // second path is not tested, so the result may still name no file. Only the value 1 asks for
  // this check.
  if (bCheckIfFileExists == 1 && ewfType == eAttach_File && !Exists(path))
    path = FilePath(ewfType, pszParam, ulParam1, ulParam2, 1);
  if (FileAccessTracing())
    xINFO(__FILE__, __LINE__, "GetFileNameByType(type=%d) '%s'\n", ewfType, path.c_str());
  CopyOut(pszFileName, path);
}

void GetFileNameByType(int ewfType, const char* pszParam, unsigned long ulParam1,
                       unsigned long ulParam2, char* pszFileName) {
  // Without the check, an attachment gets its path in the configured attachment directory whether
  // or not the file is there.
  GetFileNameByType(ewfType, pszParam, ulParam1, ulParam2, 0, pszFileName);
}

void GetFileNameByTypeBase(int ewfType, const char* pszBaseName, const char* pszParam,
                           unsigned long ulParam1, unsigned long ulParam2, char* pszFileName) {
  const KindForm* f = FormOf(ewfType);
  // The base name stands for the whole directory: no layout is applied, and pszParam matters only
  // for kinds whose file name contains it.
  CopyOut(pszFileName, f ? Join(Text(pszBaseName), NameOf(*f, pszParam, ulParam1, ulParam2)) : "");
}

void GetDirNameByType(int ewfType, const char* pszParam, unsigned long ulParam,
                      int bDefaultHomePath, char* pszDirName) {
  const KindForm* f = FormOf(ewfType);
  CopyOut(pszDirName, f ? DirOf(*f, RootOf(*f), pszParam, ulParam, bDefaultHomePath) : "");
}

void GetDirNameByType(int ewfType, const char* pszParam, unsigned long ulParam, char* pszDirName) {
  // Passes 1, while GetFileNameByType begins with 0. For eAttach_File this form therefore names
  // the tree under the home path, not the configured attachment directory.
  GetDirNameByType(ewfType, pszParam, ulParam, 1, pszDirName);
}

void GetEachDirNameByType(int ewfType, const char* pszHomePath, const char* pszParam,
                          unsigned long ulParam, int bDefaultHomePath, char* pszDirName) {
  const KindForm* f = FormOf(ewfType);
  // The caller's root replaces the one in the row. It has no effect for kProgramDat kinds, nor for
  // attachments when bDefaultHomePath is 0.
  CopyOut(pszDirName,
          f ? DirOf(*f, Text(pszHomePath), pszParam, ulParam, bDefaultHomePath) : "");
}

void GetEachDirNameByType(int ewfType, const char* pszHomePath, const char* pszParam,
                          unsigned long ulParam, char* pszDirName) {
  GetEachDirNameByType(ewfType, pszHomePath, pszParam, ulParam, 1, pszDirName);
}

std::uint32_t MakeDirByType(int ewfType, const char* pszParam, unsigned long ulParam) {
  char dir[QZ_PATH_BUFFER_SIZE];
  GetDirNameByType(ewfType, pszParam, ulParam, dir);
  // An unknown kind or an unsafe id ends here, before anything is created on disk.
  if (dir[0] == '\0') return QZ_INVALID_VALUE;
  // Members' settings files are nobody else's business.
  return sk_mkdir(dir, ewfType == eUserIni_File ? 0700 : 0755);
}

std::uint32_t LoadAllArchivePathName() { return Archives().Load(true); }

const char* GetArchivePathByIndex(unsigned long ulIndex) {
  // The list never changes once loaded, so its texts stay valid.
  static const std::vector<std::string> paths = Archives().Paths();
  // Null past the end lets a caller count up from 0 until the list is finished.
  return ulIndex < paths.size() ? paths[ulIndex].c_str() : nullptr;
}

std::uint32_t uGetArchivePathName(char* szArchivePathName) {
  // This buffer must hold 257 bytes, a different size from the one CopyOut expects.
  if (szArchivePathName) std::snprintf(szArchivePathName, 257, "%s", PrimaryArchiveRoot().c_str());
  return 0;
}

void GetArchiveDirNameByType(unsigned long ulIndex, int ewfType, const char* pszParam,
                             unsigned long ulParam, char* pszDirName) {
  CopyOut(pszDirName, ArchiveDir(Archives().Paths(), ulIndex, ewfType, pszParam, ulParam));
}

void GetArchiveFileNameByIndex(unsigned long ulIndex, int ewfType, const char* pszParam,
                               unsigned long ulParam1, unsigned long ulParam2, char* pszFileName) {
  const std::vector<std::string> paths = Archives().Paths();
  // With a single archive the index is not looked at, and the root comes from the kind's row,
  // which may be the home path.
  if (paths.size() <= 1) {
    GetFileNameByType(ewfType, pszParam, ulParam1, ulParam2, pszFileName);
    return;
  }
  CopyOut(pszFileName, ArchiveFile(paths, ulIndex, ewfType, pszParam, ulParam1, ulParam2));
}

void GetPrimaryArchiveFileNameByType(int ewfType, const char* pszParam, unsigned long ulParam1,
                                     unsigned long ulParam2, char* pszFileName) {
  // Tested before the list is used, so a refused kind gives an empty buffer and not a path.
  if (!IsMultiArchiveKind(ewfType)) {
    xERR(__FILE__, __LINE__, "Invalid archive type(=%lu)\n", static_cast<unsigned long>(ewfType));
    CopyOut(pszFileName, "");
    return;
  }
  CopyOut(pszFileName, ArchiveFile(Archives().Paths(), 0, ewfType, pszParam, ulParam1, ulParam2));
}

void GetArchiveFileNameByType(int ewfType, const char* pszParam, unsigned long ulParam1,
                              unsigned long ulParam2, char* pszFileName) {
  const std::vector<std::string> paths = Archives().Paths();
  std::string path;
  // Roots are tried in list order and the first readable file wins, so a copy in the primary
  // archive hides those in later ones.
  for (unsigned long i = 0; i < paths.size(); ++i) {
    path = ArchiveFile(paths, i, ewfType, pszParam, ulParam1, ulParam2);
    if (!path.empty() && Readable(path)) {
      if (ArchiveTracing())
        xINFO(__FILE__, __LINE__, "GetArchiveFileNameByType(%d) '%s'\n", ewfType, path.c_str());
      CopyOut(pszFileName, path);
      return;
    }
  }
  if (ArchiveTracing()) {
    xINFO(__FILE__, __LINE__, "File not found from %d archive director%s.\n",
          static_cast<int>(paths.size()), paths.size() == 1 ? "y" : "ies");
    xINFO(__FILE__, __LINE__, "Last accessed file = '%s'\n", path.c_str());
  }
  // Not finding the file is not reported: with three roots the caller gets the path under the
  // third, and must test for the file itself.
  CopyOut(pszFileName, path);
}

unsigned long GetRealArchiveIndex(int ewfType, const char* pszParam, unsigned long ulParam1,
                                  unsigned long ulParam2) {
  const std::vector<std::string> paths = Archives().Paths();
  for (unsigned long i = 0; i < paths.size(); ++i) {
    std::string path = ArchiveFile(paths, i, ewfType, pszParam, ulParam1, ulParam2);
    // Other kinds go through the loop without a match and end with QZ_NO_ARCHIVE_INDEX. The index
    // found counts from 0, as GetArchiveFileNameByIndex expects.
    if (IsProcessKind(ewfType) && !path.empty() && Readable(path)) {
      if (IndexTracing()) xINFO(__FILE__, __LINE__, "GetRealArchiveIndex() = %lu\n", i);
      return i;
    }
  }
  if (IndexTracing())
    xINFO(__FILE__, __LINE__, "GetRealArchiveIndex() = %lu(invalid)\n", QZ_NO_ARCHIVE_INDEX);
  return QZ_NO_ARCHIVE_INDEX;
}

void GetBlankRSFileName(const char* pszTableName, char* pszFileName) {
  const std::string table = Text(pszTableName);
  // The finished name ends in ".rs" and so can never be "." or ".."; only a slash in the table
  // name makes it fail.
  CopyOut(pszFileName, SafeComponent(table + ".rs")
                           ? std::string(GetBinDir()) + "/dat/blankrs/" + table + ".rs"
                           : std::string());
}

std::uint32_t GetDMDocKindFileNameByID(const char* szID, char* szFileName) {
  const std::string name = Text(szID) + ".xml";
  CopyOut(szFileName, SafeComponent(name) ? std::string(GetHomePath()) + "/system/" + name
                                          : std::string());
  // Also 0 for a refused id, so a caller recognises that case by the empty buffer.
  return 0;
}

std::uint32_t GetDMDocKindFileNameByType(char bEDMSType, char* szFileName) {
  const char* file = nullptr;
  switch (bEDMSType) {
    case 'A':
    case 'U':
      file = "alfdockind.xml";
      break;
    case 'C':
      file = "cyberdockind.xml";
      break;
    case 'D':
      file = "dcmtdockind.xml";
      break;
    case 'H':
      file = "hbdockind.xml";
      break;
    case 'N':
      file = "fndockind.xml";
      break;
    case 'O':
    case 'S':
      file = "shptdockind.xml";
      break;
    default:
      xERR(__FILE__, __LINE__, "Unknown EDMS adapter type = %d\n", QZ_ERROR_INVALID_CASE_TAG);
      // The caller's buffer is left as it was, so its content may be used only after a result of
      // 0.
      return QZ_ERROR_INVALID_CASE_TAG;
  }
  CopyOut(szFileName, std::string(GetBinDir()) + "/dat/" + file);
  return 0;
}

const char* GetWebStorePath() {
  // Kept in a static, so the returned pointer stays valid and the setting is read only once.
  static const std::string path = [] {
    char buf[256];
    jzGetPrivateProfileString("SERVER", "WebStore", "", buf, sizeof buf, GetServerIniPath());
    return buf[0] ? std::string(buf) : std::string(GetHomePath()) + "/webStore/data";
  }();
  return path.c_str();
}

const char* GetJobFilePath(unsigned short uwServerPort) {
  // The first call fixes the path and makes the directory; later calls get the same path whatever
  // port they pass.
  static const std::string path = [&] {
    std::string p = std::string(GetHomePath()) + "/schd/" + GetQueueIDKey() + "/" +
                    std::to_string(uwServerPort);
    sk_mkdir(p.c_str(), 0755);
    return p;
  }();
  return path.c_str();
}

void GetMainVersionFileName(char* pszPathName) {
  CopyOut(pszPathName, std::string(GetHomePath()) + "/version/mversion");
}

void GetUserAuthFileName(const char* pszServerID, const char* pszMemberID, char* pszFileName) {
  std::string domain, server;
  const std::string name = "ua." + Text(pszMemberID);
  if (!SplitServerID(pszServerID, &domain, &server) || !SafeComponent(name)) {
    CopyOut(pszFileName, "");
    return;
  }
  // The server id chooses the domain and server directories, while the bucket comes from the
  // member id: member "ABCDEFG123" ends in 123/ua.ABCDEFG123.
  CopyOut(pszFileName, std::string(GetHomePath()) + "/userauth/" + domain + "/" + server + "/" +
                           std::to_string(GetHashNumber(pszMemberID)) + "/" + name);
}
