// qzsvinst: the login entries of login.dat, terminal input and the copy of
// the system files.
#include <openssl/crypto.h>
#include <strings.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzstring.h"
#include "server/support/locks.h"
#include "server/support/qzlog.h"
#include "server/support/server_files.h"
#include "tools/svinst.h"

namespace qztools {
namespace {

constexpr const char* kRule = "**************************************************";
constexpr const char* kDash = "--------------------------------------------------";

// The lock, the reads and the messages all mean this one file, so AddLoginEntry has to make its
// "dat" directory before it takes the lock.
std::string LoginDatPath() { return std::string(GetBinDir()) + "/dat/login.dat"; }

// The entries of login.dat, wiped when they go (they hold the passwords
// in plain form).
class EntryList {
 public:
  EntryList() = default;
  ~EntryList() { Clear(); }
  // A copy would be a second set of plain passwords in memory, so the list can only be passed by
  // reference.
  EntryList(const EntryList&) = delete;
  EntryList& operator=(const EntryList&) = delete;

  // 0 (a missing file is an empty list when missingIsEmpty) or the code.
  std::uint32_t Read(bool missingIsEmpty) {
    // A reused object starts empty, so entries of an earlier read cannot mix with the new ones.
    Clear();
    DBLOGINDATA* list = nullptr;
    ULONG count = 0;
    char version[16] = "";
    std::uint32_t rc = GetLoginDataList(version, &list, &count);
    try {
      // The copy can throw while list is still owned here. The handler turns that into a code
      // instead of leaving the method, so the wipe and VyFree below are reached in that case too.
      for (ULONG i = 0; rc == 0 && i < count; ++i) entries_.push_back(list[i]);
    } catch (const std::bad_alloc&) {
      rc = QZ_INSUFFICIENT_MEMORY;
    }
    if (list != nullptr) {
      // The bytes are wiped before the memory is given back, because each element holds a
      // password. The order of these two calls matters.
      OPENSSL_cleanse(list, sizeof(DBLOGINDATA) * count);
      VyFree(list);
    }
    version_ = version;
    // The loop above copied nothing when rc was not 0, so returning 0 here hands out an empty
    // list. AddLoginEntry relies on this for the very first entry; PrintLoginEntries passes false
    // and reports the missing file.
    if (rc == QZ_NO_SUCH_FILE && missingIsEmpty) {
      xINFO(__FILE__, __LINE__, "'login.dat' will be generated\n");
      return 0;
    }
    // A failed read leaves no partial list, so a caller cannot write back a cut one and lose the
    // rest.
    if (rc != 0) Clear();
    return rc;
  }
  std::uint32_t Write() {
    // The file is written as a whole from the list. The caller must therefore have read it under
    // the same LoginDatLock, or entries added in between would vanish.
    return WriteLoginDataList(entries_.data(), static_cast<ULONG>(entries_.size()));
  }
  void Clear() {
    if (!entries_.empty()) OPENSSL_cleanse(entries_.data(), sizeof(DBLOGINDATA) * entries_.size());
    entries_.clear();
  }
  std::vector<DBLOGINDATA>& entries() { return entries_; }
  const std::string& version() const { return version_; }

 private:
  std::vector<DBLOGINDATA> entries_;
  std::string version_;
};

// The write lock of login.dat for one read-change-write: a second run of
// the tool waits for it (bounded) so that no entry is lost.
class LoginDatLock {
 public:
  LoginDatLock() { rc_ = fnLock(&fid_, LoginDatPath().c_str(), QZ_WRITELOCK); }
  // Only a lock that was obtained is released; after a failed fnLock the code stays in rc_ and
  // fid_ is not used.
  ~LoginDatLock() {
    if (rc_ == 0) fnUnLock(fid_);
  }
  // Two objects with the same fid_ would release the lock twice, the first time while the other
  // still counts on it.
  LoginDatLock(const LoginDatLock&) = delete;
  LoginDatLock& operator=(const LoginDatLock&) = delete;
  std::uint32_t result() const { return rc_; }

 private:
  unsigned long fid_ = 0;
  std::uint32_t rc_ = 0;
};

void PrintEntry(std::FILE* out, const DBLOGINDATA& e, bool withPassword) {
  std::fprintf(out, "UserName         = %s\n", e.szUserName);
  if (withPassword) std::fprintf(out, "Password         = %s\n", e.szPassword);
  std::fprintf(out, "ConnectionString = %s\n", e.szConnStr);
  // An entry without a database name has no such line at all, rather than one with an empty value.
  if (e.szDatabaseName[0] != '\0') std::fprintf(out, "DatabaseName     = %s\n", e.szDatabaseName);
  std::fprintf(out, "PipeName         = %s\n", e.szPipeName);
}

// Copies a checked text into a zeroed field.
void Put(char* field, const std::string& text) { std::memcpy(field, text.data(), text.size()); }

// Asks until the first character of the answer is y, Y, n or N: true for
// yes. false also at the end of the input.
bool AskYesNo(std::FILE* in, std::FILE* out, const char* question) {
  for (;;) {
    std::fputs(question, out);
    std::fflush(out);
    std::string answer;
    if (!ReadLine(in, 1024, &answer)) {
      // ReadLine returns false for a line that is too long as well as for the end of the input.
      // Only the end means no; after an overlong line the question is asked again.
      if (std::feof(in)) return false;
      continue;
    }
    if (answer.empty()) continue;
    const char c = answer[0];
    if (c == 'y' || c == 'Y') return true;
    if (c == 'n' || c == 'N') return false;
  }
}

// The first "%DOMAINID%" and then the first "%SERVERID%" of a path filled.
std::string FillMacros(std::string path, const char* domainID, const char* serverNo) {
  for (const auto& [macro, value] : {std::pair<const char*, const char*>{"%DOMAINID%", domainID},
                                     std::pair<const char*, const char*>{"%SERVERID%", serverNo}}) {
    // Each macro is looked for once, so a second one stays as it is: "web/%DOMAINID%%DOMAINID%"
    // with domain QZDOM01 becomes "web/QZDOM01%DOMAINID%".
    const std::size_t at = path.find(macro);
    if (at != std::string::npos) path.replace(at, std::strlen(macro), value);
  }
  return path;
}

}  // namespace

bool ReadLine(std::FILE* in, std::size_t max, std::string* line) {
  line->clear();
  bool tooLong = false;
  for (;;) {
    const int c = std::fgetc(in);
    if (c == EOF) {
      // A last line without a line end still counts: "abc" and then the end gives true with "abc",
      // and the next call gives false.
      if (line->empty() && !tooLong) return false;
      break;
    }
    if (c == '\n') break;
    if (line->size() < max) {
      line->push_back(static_cast<char>(c));
    } else {
      // Reading goes on to the line end although nothing more is stored. With max 3 and the input
      // "abcdef", "yes" on two lines, the first call fails and the second one returns "yes", not
      // "def".
      tooLong = true;
    }
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  if (tooLong) {
    // The refused text may be the start of a password, so it is wiped and not just dropped.
    OPENSSL_cleanse(line->data(), line->size());
    line->clear();
    return false;
  }
  return true;
}

bool ReadSecretLine(std::FILE* in, std::FILE* out, const char* prompt, std::size_t max, std::string* line) {
  const int fd = ::fileno(in);
  termios saved{};
  // saved is only valid when tcgetattr succeeded, and both tcsetattr calls depend on this flag.
  // With a file or a pipe as input the terminal part is skipped and the line is read plainly.
  const bool tty = fd >= 0 && ::isatty(fd) && ::tcgetattr(fd, &saved) == 0;
  if (tty) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // Typed-ahead input is kept: the answer may already be on its way.
    ::tcsetattr(fd, TCSANOW, &quiet);
  }
  if (prompt != nullptr) {
    std::fputs(prompt, out);
    std::fflush(out);
  }
  const bool ok = ReadLine(in, max, line);
  // The settings are put back whether or not the line was accepted; otherwise the shell would be
  // left without echo.
  if (tty) ::tcsetattr(fd, TCSANOW, &saved);
  // The line end follows the prompt also when the input is no terminal, so the output has the same
  // form in both cases.
  if (prompt != nullptr) {
    std::fputs("\n", out);
    std::fflush(out);
  }
  return ok;
}

std::uint32_t AddLoginEntry(const LoginEntryValues& v, std::FILE* out) {
  // A value that does not fit is refused whole: a cut password or
  // connection string would be stored as one that does not work.
  struct {
    const std::string& text;
    std::size_t max;
  } fields[] = {{v.user, kMaxUserName},
                {v.password, kMaxPassword},
                {v.connStr, kMaxConnStr},
                {v.database, kMaxDatabaseName},
                {v.pipe, kMaxPipeName}};
  // These checks come before the directory, the lock and the file are touched. They are also what
  // lets Put copy without a bound of its own.
  for (const auto& f : fields) {
    if (f.text.size() > f.max) {
      std::fprintf(out, "ERR> MakeLoginInfo Failed. A value is longer than %u characters\n",
                   static_cast<unsigned>(f.max));
      return QZ_INVALID_VALUE;
    }
  }
  // The pipe name is the key by which entries are told apart and deleted, so it cannot be empty.
  if (v.pipe.empty()) {
    std::fprintf(out, "ERR> MakeLoginInfo Failed(%d)\n", QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  // The result is not looked at, since the directory normally exists already. A new one is open to
  // its owner only.
  mkdir((std::string(GetBinDir()) + "/dat").c_str(), 0700);
  // The lock is taken before the read and held until the function returns, so the duplicate check
  // and the write see the same list. Being declared before list, it is released after list has
  // been wiped.
  LoginDatLock lock;
  if (lock.result() != 0) {
    xERR(__FILE__, __LINE__, "fnLock(login.dat) = %d\n", lock.result());
    std::fprintf(out, "ERR> MakeLoginInfo Failed(%u)\n", lock.result());
    return lock.result();
  }
  EntryList list;
  std::uint32_t rc = list.Read(true);
  if (rc != 0) {
    std::fprintf(out, "ERR> MakeLoginInfo Failed(%u)\n", rc);
    return rc;
  }
  for (const DBLOGINDATA& e : list.entries()) {
    // Names that differ only in case count as the same, as they do in DeleteLoginEntries, which
    // stops at the first match.
    if (strcasecmp(e.szPipeName, v.pipe.c_str()) == 0) {
      std::fprintf(out,
                   "ERR> MakeLoginInfo Failed. Same Database alias name already exists. Use different database "
                   "alias name\n");
      return QZ_DUPLICATE_DB_ALIAS;
    }
  }
  try {
    DBLOGINDATA e;
    // Put writes no terminator. The zeroed bytes supply it, and each limit in fields leaves at
    // least one byte free.
    std::memset(&e, 0, sizeof e);
    Put(e.szUserName, v.user);
    Put(e.szPassword, v.password);
    Put(e.szConnStr, v.connStr);
    Put(e.szDatabaseName, v.database);
    Put(e.szPipeName, v.pipe);
    list.entries().push_back(e);
    // The list has its own copy by now, which its destructor wipes; this one on the stack has to
    // be wiped by hand.
    OPENSSL_cleanse(&e, sizeof e);
  } catch (const std::bad_alloc&) {
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INSUFFICIENT_MEMORY, "QZ_INSUFFICIENT_MEMORY");
    std::fprintf(out, "ERR> MakeLoginInfo Failed(%d)\n", QZ_INSUFFICIENT_MEMORY);
    return QZ_INSUFFICIENT_MEMORY;
  }
  rc = list.Write();
  if (rc != 0) {
    std::fprintf(out, "ERR> MakeLoginInfo Failed(%u)\n", rc);
    return rc;
  }
  // The confirmation leaves the password out.
  std::fprintf(out, "*** Added ***\n");
  std::fprintf(out, "UserName         = %s\n", v.user.c_str());
  std::fprintf(out, "ConnectionString = %s\n", v.connStr.c_str());
  if (!v.database.empty()) std::fprintf(out, "DatabaseName     = %s\n", v.database.c_str());
  std::fprintf(out, "PipeName         = %s\n", v.pipe.c_str());
  return 0;
}

std::uint32_t PrintLoginEntries(bool withPasswords, std::FILE* out) {
  EntryList list;
  // Here a missing file is an error, while a file without entries is a success with a message.
  std::uint32_t rc = list.Read(false);
  if (rc != 0) return rc;
  if (list.entries().empty()) {
    std::fprintf(out, "There is no data.\n");
    return 0;
  }
  std::fprintf(out, "\n%s\n          login.dat [ver. %s]\n%s\n", kRule, list.version().c_str(), kRule);
  bool first = true;
  for (const DBLOGINDATA& e : list.entries()) {
    if (!first) std::fprintf(out, "%s\n", kDash);
    first = false;
    PrintEntry(out, e, withPasswords);
  }
  return 0;
}

std::uint32_t DeleteLoginEntries(std::FILE* in, std::FILE* out) {
  for (;;) {
    std::string wanted;
    for (;;) {
      std::fputs("\nEnter the pipename to delete: ", out);
      std::fflush(out);
      if (ReadLine(in, kMaxPipeName, &wanted)) {
        if (!wanted.empty()) break;
        continue;
      }
      // An empty or overlong answer asks for the name again. Only the end of the input leaves the
      // dialogue, which keeps it from asking forever when the input is a file.
      if (std::feof(in)) {
        std::fputs("\n", out);
        return QZ_INVALID_VALUE;
      }
    }
    {
      // The lock lives in this inner block, so it is released before the question about another
      // entry and is taken afresh, with a fresh read, in the next round.
      LoginDatLock lock;
      if (lock.result() != 0) {
        xERR(__FILE__, __LINE__, "fnLock(login.dat) = %d\n", lock.result());
        return lock.result();
      }
      EntryList list;
      std::uint32_t rc = list.Read(true);
      if (rc != 0) return rc;
      auto& entries = list.entries();
      // The size of the list stands for "not found", as it is no valid index.
      std::size_t found = entries.size();
      for (std::size_t i = 0; i < entries.size(); ++i) {
        // The whole name must match: "pipe" does not find "pipeA", but "PIPEB" finds "pipeB".
        if (strcasecmp(entries[i].szPipeName, wanted.c_str()) == 0) {
          found = i;
          break;
        }
      }
      if (entries.empty()) {
        std::fprintf(out, "There is no data.\n");
      } else if (found == entries.size()) {
        std::fprintf(out, "There is no such pipename [%s].\n", wanted.c_str());
      } else {
        std::fputs("\n", out);
        PrintEntry(out, entries[found], false);
        if (AskYesNo(in, out, "Are you sure you want to delete it? [N] ")) {
          // erase moves the later entries down over this place, so the values for the message are
          // saved first. The copy includes the password and is wiped on both ways out.
          DBLOGINDATA removed = entries[found];
          entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(found));
          rc = list.Write();
          if (rc != 0) {
            OPENSSL_cleanse(&removed, sizeof removed);
            return rc;
          }
          std::fprintf(out, "\n*** Deleted ***\n");
          std::fprintf(out, "UserName         = %s\n", removed.szUserName);
          std::fprintf(out, "ConnectionString = %s\n", removed.szConnStr);
          std::fprintf(out, "PipeName         = %s\n", removed.szPipeName);
          OPENSSL_cleanse(&removed, sizeof removed);
        }
      }
    }
    if (!AskYesNo(in, out, "\nDo you want to delete another? [N] ")) break;
  }
  // The dialogue ends with the remaining entries, read again from the file and shown without
  // passwords; the code of that read is the result.
  return PrintLoginEntries(false, out);
}

std::uint32_t CopySystemFiles(const char* serverID, std::FILE* out) {
  const std::string sourceDir = std::string(GetBinDir()) + "/qzserver";
  const char* source = sourceDir.c_str();
  const std::string target = GetHomePath();
  char domainID[11] = "";
  char serverNo[11] = "";
  // The id is split into the values of the two macros: QZDOM01007 gives QZDOM01 and 007.
  SplitID(serverID, domainID, serverNo);
  if (!IsDir(source)) {
    xERR(__FILE__, __LINE__, "ReadDirAll2(%s) = %d\n", source, QZ_CANNOT_OPEN_FILE);
    return QZ_CANNOT_OPEN_FILE;
  }
  if (sk_mkdir(target.c_str(), 0755) != 0) {
    xERR(__FILE__, __LINE__, "sk_mkdir(%s) = %d\n", target.c_str(), QZ_ERROR_FAILED);
    return QZ_ERROR_FAILED;
  }
  char* names = nullptr;
  unsigned long count = 0;
  std::uint32_t rc = ReadDirAll2(source, &names, &count);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "ReadDirAll2(%s) = %d\n", source, rc);
    return rc;
  }
  std::uint32_t result = 0;
  for (unsigned long i = 0; i < count; ++i) {
    // The names lie in slots of 256 bytes each, and strnlen keeps a name that fills its slot from
    // running into the next one.
    const std::string name(names + i * 256, strnlen(names + i * 256, 256));
    const std::string from = std::string(source) + "/" + name;
    const std::string to = FillMacros(target + "/" + name, domainID, serverNo);
    struct stat st;
    // lstat looks at the entry itself, so a symbolic link at the target counts as existing even
    // when it points nowhere, and it is not written through.
    if (::lstat(to.c_str(), &st) == 0) {
      std::fprintf(out, "%s already exist. Not copied\n", to.c_str());
      continue;
    }
    const std::uint32_t r = QZCopyFile(from.c_str(), to.c_str());
    if (r == 0) {
      std::fprintf(out, "%s copied successfully.\n", to.c_str());
    } else {
      // The copy goes on with the next file; the command still fails.
      xERR(__FILE__, __LINE__, "QZCopyFile(%s, %s) = %d\n", from.c_str(), to.c_str(), r);
      // A later success does not reset the code, and a later failure replaces it.
      result = r;
    }
  }
  VyFree(names);
  return result;
}

}  // namespace qztools
