#include "common/runtime/qzpath.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/runtime/qzconsole.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzfileio.h"
#include "common/runtime/qzprofile.h"
#include "common/runtime/qzstring.h"

namespace {

constexpr int kSettingBuffer = 256;
constexpr std::size_t kNameBuffer = 257;

std::string DropOneSlash(std::string s) {
  if (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string WorkingDir() {
  std::vector<char> buf(4096);
  if (getcwd(buf.data(), buf.size()) == nullptr) return ".";
  return buf.data();
}

std::string ServerSetting(const char* key) {
  char buf[kSettingBuffer];
  jzGetPrivateProfileString("SERVER", key, "", buf, kSettingBuffer, GetServerIniPath());
  return buf;
}

unsigned long ThreadId() { return static_cast<unsigned long>(pthread_self()); }

// One cached text computed on first use.
struct Cached {
  std::once_flag once;
  std::string value;
  template <typename F>
  const char* Get(F compute) {
    std::call_once(once, [&] { value = compute(); });
    return value.c_str();
  }
};

bool MakeOwnDir(const std::string& dir) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  if ((st.st_mode & 022) != 0 && chmod(dir.c_str(), 0700) != 0) return false;
  return true;
}

// The effective user's own directory below /tmp: made 0700, and used only when it is
// a real directory owned by the user that nobody else can write. Otherwise a fresh
// private directory is made for this process.
const std::string& PrivateUserBase() {
  static Cached c;
  c.Get([] {
    std::string euid = std::to_string(static_cast<unsigned long>(geteuid()));
    std::string dir = "/tmp/" + euid;
    if (MakeOwnDir(dir)) return dir;
    std::string tmpl = "/tmp/qzclient." + euid + ".XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) return dir;
    QZConsole("WARNING: %s is not a private directory of this user; using %s\n", dir.c_str(), tmpl.c_str());
    return tmpl;
  });
  return c.value;
}

const std::string& ClientTempRoot() {
  static Cached c;
  c.Get([] {
    const char* env = std::getenv("CORVANE_CLIENT_TEMP");
    if (env && *env) {
      QZConsole("getenv(CORVANE_CLIENT_TEMP) = '%s'\n", env);
      return std::string(env) + "/qzserver/ctmp/";
    }
    return PrivateUserBase() + "/qzserver/ctmp/";
  });
  return c.value;
}

std::string ThreadTempDir() { return ClientTempRoot() + std::to_string(ThreadId() % 500) + "/"; }

// A name taken from a caller's id stays one path component inside its directory.
bool SafeComponent(const char* s) {
  return s == nullptr || (std::strchr(s, '/') == nullptr && std::strcmp(s, ".") != 0 && std::strcmp(s, "..") != 0);
}

std::string ClientDirOf(EWFileType ewfType, const char* pszParam) {
  switch (ewfType) {
    case eApp_File:
    case eAppData_File: {
      char dom[11], srv[11];
      SplitID(pszParam, dom, srv);
      if (!SafeComponent(dom) || !SafeComponent(srv)) return std::string();
      return std::string(GetClientCacheDir()) + "/app/" + dom + "/" + srv;
    }
    case eUserIni_File:
    case eSysIni_File:
      return std::string(GetClientCacheDir()) + "/dat";
    case eUsers_File:
    case eDepts_File:
      return std::string(GetClientCacheDir()) + "/org";
    default:
      return std::string();
  }
}

void CopyOut(char* out, std::size_t cap, const std::string& s) {
  std::size_t n = s.size() < cap - 1 ? s.size() : cap - 1;
  std::memcpy(out, s.data(), n);
  out[n] = '\0';
}

}  // namespace

const char* GetBinDir() {
  static Cached c;
  return c.Get([] {
    const char* env = std::getenv("CORVANE");
    if (env && *env) {  // an empty value counts as unset
      std::string dir = DropOneSlash(env);
      QZConsole("%s: getenv('CORVANE') = [%s] (path for server.ini)\n", GetExeName(), dir.c_str());
      return dir;
    }
    return DropOneSlash(WorkingDir());
  });
}

const char* GetExeName() { return "SERVER"; }

const char* GetServerIniPath() {
  static Cached c;
  return c.Get([] { return std::string(GetBinDir()) + "/server.ini"; });
}

const char* GetHomePath() {
  static Cached c;
  return c.Get([] {
    std::string home = ServerSetting("HOME");
    if (home.empty()) {
      const char* env = std::getenv("HOME");
      std::string base;
      if (env && *env) {
        base = env;
      } else {
        // Neither setting nor variable: the user's home from the password database,
        // else the program directory.
        struct passwd pw {}, *res = nullptr;
        std::vector<char> buf(16384);
        if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_dir) {
          base = res->pw_dir;
        } else {
          base = GetBinDir();
        }
      }
      home = base + "/qzserver";
    }
    return DropOneSlash(home);
  });
}

namespace {

// A directory server.ini names, or the home directory's sub directory when
// it names none.
std::string SettingOrHome(const char* key, const char* sub) {
  std::string v = ServerSetting(key);
  return v.empty() ? std::string(GetHomePath()) + "/" + sub : v;
}

}  // namespace

const char* GetSystemIniPath() {
  static Cached c;
  return c.Get([] { return std::string(GetHomePath()) + "/system/qzsystem.ini"; });
}

const char* GetQueuePath() {
  static Cached c;
  return c.Get([] { return SettingOrHome("QUEUE", "queue"); });
}

const char* GetQueueAttPath() {
  static Cached c;
  return c.Get([] { return SettingOrHome("QUEUEATT", "queueatt"); });
}

const char* GetAttachPath() {
  static Cached c;
  return c.Get([] { return SettingOrHome("ATTACH", "attach"); });
}

const char* GetCurrentRunningPathServerIni() {
  static Cached c;
  return c.Get([] { return DropOneSlash(WorkingDir()) + "/server.ini"; });
}

const char* GetClientCacheDir() {
  static Cached c;
  return c.Get([] {
    std::string dir;
    const char* env = std::getenv("CORVANE_CACHE_TEMP");
    // An installation that sets its own client temporary directory keeps
    // its cache there too, apart from the other installations' of the user.
    const char* temp = std::getenv("CORVANE_CLIENT_TEMP");
    if (env && *env) {
      dir = std::string(env) + "/qzserver/cache";
      QZConsole("MSG> CORVANE_CACHE_TEMP is set to %s\n", dir.c_str());
    } else if (temp && *temp) {
      dir = std::string(temp) + "/qzserver/cache";
    } else {
      dir = PrivateUserBase() + "/qzserver/cache";
    }
    sk_mkdir(dir.c_str(), 0755);
    return dir;
  });
}

std::uint32_t GetClientTempPathRoot(ULONG ulBufferLength, char* pszTempPathRoot) {
  const std::string& root = ClientTempRoot();
  if (pszTempPathRoot == nullptr || ulBufferLength <= root.size()) return QZ_INVALID_VALUE;
  CopyOut(pszTempPathRoot, ulBufferLength, root);
  sk_mkdir(root.c_str(), 0755);
  return QZ_SUCCESS;
}

std::uint32_t GetClientTempPath(ULONG ulBufferLength, char* pszTempPath) {
  const std::string& root = ClientTempRoot();
  if (pszTempPath == nullptr || root.size() + 4 >= ulBufferLength) return QZ_INVALID_VALUE;
  std::string dir = ThreadTempDir();
  CopyOut(pszTempPath, ulBufferLength, dir);
  sk_mkdir(dir.c_str(), 0755);
  return QZ_SUCCESS;
}

std::uint32_t GetClientTempFileName(const char* pszPrefixString, const char* pszExtName, char* pszTempFileName) {
  static std::atomic<unsigned long> counter{0};
  std::string dir = ThreadTempDir();
  sk_mkdir(dir.c_str(), 0755);
  char name[128];
  std::snprintf(name, sizeof name, "%s_%lx_%lx_%lx", pszPrefixString ? pszPrefixString : "_qzcsut",
                static_cast<unsigned long>(getpid()), ThreadId(), counter.fetch_add(1));
  std::string full = dir + name;
  if (pszExtName && *pszExtName) {
    if (pszExtName[0] != '.') full += '.';
    full += pszExtName;
  }
  if (full.size() >= kNameBuffer) return QZ_INVALID_VALUE;
  CopyOut(pszTempFileName, kNameBuffer, full);
  return QZ_SUCCESS;
}

const char* GetClientDirNameByType(EWFileType ewfType, const char* pszParam) {
  thread_local char result[kNameBuffer];
  CopyOut(result, sizeof result, ClientDirOf(ewfType, pszParam));
  return result;
}

void GetClientFileNameByType(EWFileType ewfType, const char* pszParam, ULONG ulParam1, ULONG,
                             char* pszFileName) {
  std::string dir = ClientDirOf(ewfType, pszParam);
  std::string user = pszParam ? pszParam : "";
  std::string name;
  if (!SafeComponent(pszParam) && (ewfType == eUserIni_File || ewfType == eSysIni_File)) ewfType = EWFileType(0);
  if (dir.empty() && ewfType != eEntrustIni_File) ewfType = EWFileType(0);
  switch (ewfType) {
    case eApp_File:
      name = dir + "/app" + std::to_string(ulParam1);
      break;
    case eAppData_File:
      name = dir + "/app" + std::to_string(ulParam1) + ".fmx";
      break;
    case eUserIni_File:
      name = dir + "/" + user + ".ini";
      break;
    case eSysIni_File:
      name = dir + "/s" + user + ".ini";
      break;
    case eEntrustIni_File:
      name = std::string(GetBinDir()) + "/dat/entrust.ini";
      break;
    case eUsers_File:
      name = dir + "/users";
      break;
    case eDepts_File:
      name = dir + "/depts";
      break;
    default:
      break;
  }
  CopyOut(pszFileName, kNameBuffer, name);
}

void GetClientSettingsFileName(EWFileType ewfType, const char* pszHost, ULONG ulPort, const char* pszUserID,
                               char* pszFileName) {
  pszFileName[0] = '\0';
  if ((ewfType != eUserIni_File && ewfType != eSysIni_File) || pszUserID == nullptr || *pszUserID == '\0' ||
      !SafeComponent(pszUserID))
    return;
  std::string server;
  for (const char* p = pszHost != nullptr ? pszHost : ""; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (std::isalnum(c) || c == '.' || c == '-') {
      server += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      server += hex;
    }
  }
  const std::string name = std::string(GetClientCacheDir()) + "/dat/" + server + "_" + std::to_string(ulPort) + "/" +
                           (ewfType == eSysIni_File ? "s" : "") + pszUserID + ".ini";
  if (name.size() < kNameBuffer) CopyOut(pszFileName, kNameBuffer, name);
}

std::uint32_t MakeClientDirByType(EWFileType ewfType, const char* pszParam) {
  std::string dir = ClientDirOf(ewfType, pszParam);
  if (dir.empty()) return QZ_SUCCESS;
  return sk_mkdir(dir.c_str(), 0755);
}

char* GetDirName(char* pszOutput, const char* pszFn) {
  if (pszOutput == nullptr || pszFn == nullptr) return pszOutput;
  std::string s = pszFn;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  std::string r;
  if (s == "/") {
    r = "/";
  } else {
    std::size_t slash = s.rfind('/');
    if (slash == std::string::npos) {
      r = ".";
    } else {
      r = s.substr(0, slash);
      while (!r.empty() && r.back() == '/') r.pop_back();
      if (r.empty()) r = "/";
    }
  }
  std::memcpy(pszOutput, r.c_str(), r.size() + 1);  // never longer than the input
  return pszOutput;
}

char* GetBaseName(char* pszOutput, const char* pszFn, const char* pszExt) {
  if (pszOutput == nullptr) return pszOutput;
  if (pszFn == nullptr) {
    *pszOutput = '\0';
    return pszOutput;
  }
  const char* slash = std::strrchr(pszFn, '/');
  std::string base = slash ? slash + 1 : pszFn;
  if (pszExt && *pszExt) {
    std::size_t n = std::strlen(pszExt);
    if (base.size() > n && base.compare(base.size() - n, n, pszExt) == 0) base.resize(base.size() - n);
  }
  std::memcpy(pszOutput, base.c_str(), base.size() + 1);
  return pszOutput;
}

char* GetExtName(char* pszOutput, const char* pszFn) {
  if (pszOutput == nullptr) return pszOutput;
  *pszOutput = '\0';
  if (pszFn == nullptr) return pszOutput;
  const char* slash = std::strrchr(pszFn, '/');
  const char* base = slash ? slash + 1 : pszFn;
  const char* dot = std::strrchr(base, '.');
  if (dot) std::memmove(pszOutput, dot, std::strlen(dot) + 1);
  return pszOutput;
}

std::uint32_t sk_mkdir(const char* szDn, UWORD uwMode) {
  if (szDn == nullptr || *szDn == '\0') return QZ_ERROR_FAILED;
  struct stat st {};
  if (stat(szDn, &st) == 0) return QZ_SUCCESS;
  std::string path = szDn;
  bool lastOk = true;
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    std::string prefix = path.substr(0, i);
    if (stat(prefix.c_str(), &st) == 0) continue;
    // Another thread or process may make the same directory at the same moment.
    lastOk = mkdir(prefix.c_str(), uwMode) == 0 || errno == EEXIST;
  }
  return lastOk ? QZ_SUCCESS : QZ_ERROR_FAILED;
}

std::uint32_t PreMakeDir(const char* szPathName) {
  if (szPathName == nullptr) return QZ_SUCCESS;
  const char* slash = std::strrchr(szPathName, '/');
  if (slash == nullptr || slash == szPathName) return QZ_SUCCESS;
  sk_mkdir(std::string(szPathName, slash).c_str(), 0755);
  return QZ_SUCCESS;
}

std::uint32_t copyfile(const char* from, const char* to) {
  int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return QZ_CANNOT_OPEN_FILE;
  int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    close(in);
    return QZ_CANNOT_CREATE_FILE;
  }
  std::uint32_t rc = QZ_SUCCESS;
  char buf[8192];
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      rc = QZ_CANNOT_READ_FILE;
      break;
    }
    if (n == 0) break;
    if (!QZWriteFull(out, buf, static_cast<std::size_t>(n))) {
      rc = QZ_CANNOT_WRITE_FILE;
      break;
    }
  }
  close(in);
  close(out);
  if (rc == QZ_CANNOT_WRITE_FILE) unlink(to);
  return rc;
}

std::uint32_t QZCopyFile(const char* from, const char* to) {
  PreMakeDir(to);
  return copyfile(from, to);
}

ULONG filelength(int hFile) {
  struct stat st {};
  if (fstat(hFile, &st) != 0) return 0;
  return static_cast<ULONG>(st.st_size);
}

ULONG filelength2(int hFile) {
  struct stat st {};
  if (fstat(hFile, &st) != 0) return 4294967295UL;
  return static_cast<ULONG>(st.st_size);
}

void QZDeleteTempFiles(const char* pszTempPath) {
  if (pszTempPath == nullptr) return;
  // The pattern is the path followed by "_qz*.*": the directory is everything up to the
  // last '/', and a name matches when it starts with the rest of the path and "_qz" and
  // holds a '.' after that.
  std::string pattern = std::string(pszTempPath) + "_qz";
  std::size_t slash = pattern.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : pattern.substr(0, slash));
  std::string head = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.compare(0, head.size(), head) != 0) continue;
    if (name.find('.', head.size()) == std::string::npos) continue;
    std::string full = dir + "/" + name;
    struct stat st {};
    if (lstat(full.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    unlink(full.c_str());
  }
  closedir(d);
}
