#include "server/support/login_data.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <pthread.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "common/runtime/byte_order.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzfileio.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "common/runtime/string_crypt.h"
#include "server/support/locks.h"
#include "server/support/qzlog.h"
#include "server/support/server_files.h"

namespace {

constexpr size_t kStampLen = 12;
constexpr size_t kUserLen = 255;
constexpr size_t kConnLen = 255;
constexpr size_t kDbLen = 255;
constexpr size_t kPipeLen = 128;
constexpr size_t kClearPwLen = 50;        // "08.07.03.00" records
constexpr size_t kOldFieldLen = 20;       // unstamped records
constexpr std::uint32_t kMaxPwLen = 100;  // enciphered password length
// Bound of an uncompressed copy: far above any real list of accounts.
constexpr off_t kMaxPlainSize = 64L * 1024 * 1024;

const char kStamp12[kStampLen] = "12.04.00.00";
const char kStamp09[kStampLen] = "09.00.05.00";
const char kStamp08[kStampLen] = "08.07.03.00";
const char kConvertFn[] = "ConvertOldLoginInfoToNewLoginInfo()";

std::mutex g_xml_mutex;
bool g_xml_made = false;

std::string LoginDatPath() { return std::string(GetBinDir()) + "/dat/login.dat"; }
std::string LoginXmlPath() { return std::string(GetBinDir()) + "/dat/login.xml"; }

void Wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Creates or truncates a file that may hold secrets: mode 0600 whatever
// the file had before.
int CreateSecretFile(const char* path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0 && fchmod(fd, 0600) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Whole file into memory, refusing files above kMaxPlainSize.
std::uint32_t ReadWholeFile(const char* path, std::string* out) {
  Fd f(open(path, O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return QZ_CANNOT_OPEN_FILE;
  struct stat st;
  if (fstat(f.fd, &st) != 0 || st.st_size > kMaxPlainSize) return QZ_CANNOT_READ_FILE;
  out->assign(static_cast<size_t>(st.st_size), '\0');
  ssize_t got = QZReadFull(f.fd, out->data(), out->size());
  if (got < 0 || static_cast<size_t>(got) != out->size()) return QZ_CANNOT_READ_FILE;
  return 0;
}

std::uint32_t WriteSecretFile(const char* path, const std::string& data) {
  Fd f(CreateSecretFile(path));
  if (f.fd < 0) return QZ_CANNOT_CREATE_FILE;
  return QZWriteFull(f.fd, data.data(), data.size()) ? 0u : static_cast<std::uint32_t>(QZ_CANNOT_WRITE_FILE);
}

// Unpacks a gzip file (a plain file passes through unchanged) into a new
// file of mode 0600.
std::uint32_t GunzipToFile(const char* src, const char* dst) {
  gzFile in = gzopen(src, "rb");
  if (in == nullptr) return QZ_CANNOT_OPEN_FILE;
  Fd out(CreateSecretFile(dst));
  if (out.fd < 0) {
    gzclose(in);
    return QZ_CANNOT_CREATE_FILE;
  }
  char buf[16384];
  off_t total = 0;
  std::uint32_t rc = 0;
  for (;;) {
    int n = gzread(in, buf, sizeof buf);
    if (n < 0) {
      rc = QZ_CANNOT_READ_FILE;
      break;
    }
    if (n == 0) break;
    total += n;
    if (total > kMaxPlainSize) {
      rc = QZ_CANNOT_READ_FILE;
      break;
    }
    if (!QZWriteFull(out.fd, buf, static_cast<size_t>(n))) {
      rc = QZ_CANNOT_WRITE_FILE;
      break;
    }
  }
  OPENSSL_cleanse(buf, sizeof buf);
  gzclose(in);
  return rc;
}

// Compresses data into target, replacing it in one step (mode 0600): a
// reader sees either the old or the new file, never a part.
std::uint32_t GzipToFile(const std::string& data, const char* target) {
  char tmp[300];
  std::snprintf(tmp, sizeof tmp, "%s.%lu.%lx.tmp", target, static_cast<unsigned long>(getpid()),
                static_cast<unsigned long>(pthread_self()));
  int fd = CreateSecretFile(tmp);
  if (fd < 0) return QZ_CANNOT_CREATE_FILE;
  gzFile out = gzdopen(fd, "wb3");
  if (out == nullptr) {
    close(fd);
    unlink(tmp);
    return QZ_CANNOT_CREATE_FILE;
  }
  bool ok = true;
  size_t pos = 0;
  while (ok && pos < data.size()) {
    unsigned n = static_cast<unsigned>(std::min<size_t>(data.size() - pos, 1 << 20));
    ok = gzwrite(out, data.data() + pos, n) == static_cast<int>(n);
    pos += n;
  }
  ok = (gzclose(out) == Z_OK) && ok;
  if (!ok || rename(tmp, target) != 0) {
    unlink(tmp);
    return QZ_CANNOT_CREATE_FILE;
  }
  return 0;
}

std::uint32_t GzipFileToFile(const char* src, const char* target) {
  std::string data;
  std::uint32_t rc = ReadWholeFile(src, &data);
  if (rc == 0) rc = GzipToFile(data, target);
  Wipe(data);
  return rc;
}

// A fixed-width text field: the text up to width bytes, zero-padded.
void PutField(std::string* out, const char* text, size_t width) {
  size_t n = strnlen(text, width);
  out->append(text, n);
  out->append(width - n, '\0');
}

// Lengths in these files are little-endian.
void PutLength(std::string* out, std::uint32_t n) { QZAppendLE32(out, n); }

std::uint32_t GetLength(const unsigned char* p) { return QZGetLE32(p); }

// A field of width bytes from a buffer into a text of width + 1 bytes.
void TakeField(const char* src, size_t width, char* dst) {
  size_t n = strnlen(src, width);
  std::memcpy(dst, src, n);
  dst[n] = 0;
}

// Password enciphered with the login-data cipher (text mode).
std::uint32_t EncipherPassword(const char* password, size_t max, std::string* out) {
  char* enc = nullptr;
  std::uint32_t n = 0;
  std::uint32_t rc = qzEncrypt(password, static_cast<std::uint32_t>(strnlen(password, max)), &enc, &n, 0);
  if (rc != 0) return rc;
  out->assign(enc, n);
  VyFree(enc);
  return 0;
}

// Stamp + body enciphered as a whole (nothing after the stamp for an empty body).
std::uint32_t StampedFile(const char* stamp, const std::string& body, std::string* out) {
  out->assign(stamp, kStampLen);
  if (body.empty()) return 0;
  char* enc = nullptr;
  std::uint32_t n = 0;
  std::uint32_t rc = qzEncrypt(body.data(), static_cast<std::uint32_t>(body.size()), &enc, &n, 1);
  if (rc != 0) return rc;
  out->append(enc, n);
  VyFree(enc);
  return 0;
}

const char* XmlEscaped(const char* text, std::string* out) {
  out->clear();
  for (const char* p = text; *p; ++p) {
    switch (*p) {
      case '&': *out += "&amp;"; break;
      case '<': *out += "&lt;"; break;
      case '>': *out += "&gt;"; break;
      case '"': *out += "&quot;"; break;
      default: out->push_back(*p);
    }
  }
  return out->c_str();
}

void FreeList(DBLOGINDATA* list, ULONG count) {
  if (list == nullptr) return;
  OPENSSL_cleanse(list, sizeof(DBLOGINDATA) * count);
  VyFree(list);
}

// Rewritten content of a conversion step: replaces the copy, is compressed
// over login.dat, login.xml is dropped, and the copy is converted again.
std::uint32_t ReplaceAndClimb(char* szLoginFile, char* szTmpLoginFile, std::string& content) {
  std::uint32_t rc = WriteSecretFile(szTmpLoginFile, content);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "%s, qgCreate(%s): Cannot create file = %dn", kConvertFn, szTmpLoginFile,
         QZ_CANNOT_CREATE_FILE);
    Wipe(content);
    return QZ_CANNOT_CREATE_FILE;
  }
  rc = GzipToFile(content, szLoginFile);
  Wipe(content);
  if (rc != 0) {
    std::printf("Cannot create file. encrpyt error !!(%s)\n", szLoginFile);
    std::fflush(stdout);
    return QZ_CANNOT_CREATE_FILE;
  }
  unlink(LoginXmlPath().c_str());
  return ConvertOldLoginInfoToNewLoginInfo(szLoginFile, szTmpLoginFile, 0);
}

// Logs a short read of a login record field and gives 1002.
std::uint32_t ShortRead(int indent, ssize_t got, size_t wanted, const char* what, const char* copy) {
  std::string pad(static_cast<size_t>(indent), ' ');
  xERR(__FILE__, __LINE__, "%sread() = %d\n", pad.c_str(), got < 0 ? errno : static_cast<int>(got));
  xERR(__FILE__, __LINE__, "%sFailed to read %d bytes of data (%s) from '%s'.\n", pad.c_str(),
       static_cast<int>(wanted), what, copy);
  xERR(__FILE__, __LINE__, "%s'%s' seems to be broken. Please try recreating this file.\n", pad.c_str(),
       LoginDatPath().c_str());
  return QZ_CANNOT_READ_FILE;
}

}  // namespace

std::uint32_t WriteLoginDataList(DBLOGINDATA* lpDBLoginData, ULONG ulDBLoginDataCnt) {
  try {
    std::string body;
    for (ULONG i = 0; lpDBLoginData != nullptr && i < ulDBLoginDataCnt; ++i) {
      const DBLOGINDATA& e = lpDBLoginData[i];
      if (e.szPipeName[0] == 0) continue;
      std::string password;
      std::uint32_t rc = EncipherPassword(e.szPassword, sizeof e.szPassword - 1, &password);
      if (rc != 0) {
        Wipe(body);
        return rc;
      }
      PutField(&body, e.szUserName, kUserLen);
      PutLength(&body, static_cast<std::uint32_t>(password.size()));
      body += password;
      PutField(&body, e.szConnStr, kConnLen);
      PutField(&body, e.szDatabaseName, kDbLen);
      PutField(&body, e.szPipeName, kPipeLen);
    }
    std::string content;
    std::uint32_t rc = StampedFile(kStamp12, body, &content);
    Wipe(body);
    if (rc != 0) return rc;
    const std::string dat = LoginDatPath();
    rc = GzipToFile(content, dat.c_str());
    Wipe(content);
    if (rc != 0) {
      std::printf("Cannot create file. encrpyt error !!(%s)\n", dat.c_str());
      std::fflush(stdout);
      return QZ_CANNOT_CREATE_FILE;
    }
    unlink(LoginXmlPath().c_str());
    return 0;
  } catch (const std::bad_alloc&) {
    return QZ_INSUFFICIENT_MEMORY;
  }
}

std::uint32_t DecryptLoginInfo(int fid, char* pszVersionStamp, char* pszDecryptedLoginFile) {
  static const char kFn[] = "DecryptLoginInfo()";
  Fd out(CreateSecretFile(pszDecryptedLoginFile));
  if (out.fd < 0) {
    xERR(__FILE__, __LINE__, "qgCreate(%s) = %d\n", pszDecryptedLoginFile, QZ_CANNOT_CREATE_FILE);
    return QZ_CANNOT_CREATE_FILE;
  }
  struct stat st;
  if (fstat(fid, &st) != 0) return QZ_CANNOT_READ_FILE;
  if (st.st_size <= static_cast<off_t>(kStampLen)) {
    // An empty body: the stamp alone.
    return QZWriteFull(out.fd, pszVersionStamp, kStampLen) ? 0u : static_cast<std::uint32_t>(QZ_CANNOT_WRITE_FILE);
  }
  if (st.st_size > kMaxPlainSize) return QZ_CANNOT_READ_FILE;
  const size_t len = static_cast<size_t>(st.st_size) - kStampLen;
  std::string body;
  try {
    body.resize(len);
  } catch (const std::bad_alloc&) {
    xERR(__FILE__, __LINE__, "%s, Failed to allocate %lu bytes = %d\n", kFn, static_cast<unsigned long>(len),
         QZ_INSUFFICIENT_MEMORY);
    return QZ_INSUFFICIENT_MEMORY;
  }
  if (lseek(fid, static_cast<off_t>(kStampLen), SEEK_SET) != static_cast<off_t>(kStampLen)) {
    xERR(__FILE__, __LINE__, "%s, Failed to lseek (source file) %d bytes = %d\n", kFn, static_cast<int>(kStampLen),
         QZ_CANNOT_READ_FILE);
    return QZ_CANNOT_READ_FILE;
  }
  ssize_t got = QZReadFull(fid, body.data(), len);
  if (got < 0 || static_cast<size_t>(got) != len) return QZ_CANNOT_READ_FILE;
  char* plain = nullptr;
  std::uint32_t plain_len = 0;
  std::uint32_t rc = qzDecrypt(body.data(), static_cast<std::uint32_t>(len), &plain, &plain_len, 1);
  Wipe(body);
  if (rc != 0) return rc;
  if (!QZWriteFull(out.fd, pszVersionStamp, kStampLen)) {
    rc = QZ_CANNOT_WRITE_FILE;
    xERR(__FILE__, __LINE__, "%s, Failed to write to [%s] for login.dat conversion (version stamp) = %d\n", kFn,
         pszDecryptedLoginFile, rc);
  } else if (!QZWriteFull(out.fd, plain, plain_len)) {
    rc = QZ_CANNOT_WRITE_FILE;
    xERR(__FILE__, __LINE__, "%s, Failed to write to [%s] for login.dat conversion (content) = %d.\n", kFn,
         pszDecryptedLoginFile, rc);
  }
  OPENSSL_cleanse(plain, plain_len);
  VyFree(plain);
  return rc;
}

std::uint32_t ConvertOldLoginInfoToNewLoginInfo(char* szLoginFile, char* szTmpLoginFile, UWORD uwIsFirstTime) {
  struct stat st;
  if (stat(szTmpLoginFile, &st) != 0) {
    xERR(__FILE__, __LINE__,
         "Internal error. A zero-byte size file (%s) was passed to function ConvertOldLoginInfoToNewLoginInfo(). "
         "Cannot proceed converting login.dat. Stop.\n",
         szTmpLoginFile);
    xERR(__FILE__, __LINE__, "Check if you have a problem on the disk (disk full?)\n");
    return QZ_CANNOT_OPEN_FILE;
  }
  if (st.st_size < static_cast<off_t>(kStampLen)) {
    xERR(__FILE__, __LINE__,
         "Decompressed login.dat file is too small (%d bytes). It must be greater than %d bytes. Is this broken? "
         "disk full?\n",
         static_cast<int>(st.st_size), static_cast<int>(kStampLen));
    return QZ_CANNOT_READ_FILE;
  }
  if (st.st_size > kMaxPlainSize) return QZ_CANNOT_READ_FILE;

  try {
    char stamp[kStampLen];
    {
      Fd in(open(szTmpLoginFile, O_RDONLY | O_CLOEXEC));
      if (in.fd < 0) {
        xERR(__FILE__, __LINE__, "%s, qgOpen(%s): Cannot open file = %d\n", kConvertFn, szTmpLoginFile,
             QZ_CANNOT_OPEN_FILE);
        return QZ_CANNOT_OPEN_FILE;
      }
      if (QZReadFull(in.fd, stamp, kStampLen) != static_cast<ssize_t>(kStampLen)) {
        xERR(__FILE__, __LINE__, "Failed to read version information of login.dat from [%s], errno = %d\n",
             szTmpLoginFile, errno);
        return QZ_CANNOT_READ_FILE;
      }
      const bool current = std::memcmp(stamp, kStamp12, kStampLen) == 0;
      if (current || std::memcmp(stamp, kStamp09, kStampLen) == 0) {
        // Decipher the body into a new copy that replaces the old one.
        char plain_copy[257];
        GetServerTempFileName("_qzsut", plain_copy);
        std::uint32_t rc = DecryptLoginInfo(in.fd, stamp, plain_copy);
        if (rc != 0) {
          xERR(__FILE__, __LINE__, current ? "%s, DecrypLoinInfo() = %d\n" : "%s, DecryptLoginInfo() = %d\n",
               kConvertFn, rc);
          unlink(plain_copy);
          return rc;
        }
        unlink(szTmpLoginFile);
        std::snprintf(szTmpLoginFile, 257, "%s", plain_copy);
        if (current) return 0;
      }
    }

    std::string data, body, content;
    std::uint32_t rc = ReadWholeFile(szTmpLoginFile, &data);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "%s, qgOpen(%s): Cannot open file = %d\n", kConvertFn, szTmpLoginFile, rc);
      return rc;
    }
    const char* p = data.data();
    const char* end = data.data() + data.size();
    if (std::memcmp(stamp, kStamp09, kStampLen) == 0) {
      // user, n, enciphered password, connection string, pipe name
      // -> the current layout with an empty database name.
      if (data.size() >= kStampLen) p += kStampLen;
      while (p < end) {
        if (end - p < static_cast<ptrdiff_t>(kUserLen + 4)) break;
        std::uint32_t n = GetLength(reinterpret_cast<const unsigned char*>(p + kUserLen));
        if (n > kMaxPwLen || end - p < static_cast<ptrdiff_t>(kUserLen + 4 + n + kConnLen + kPipeLen)) break;
        body.append(p, kUserLen + 4 + n + kConnLen);
        body.append(kDbLen, '\0');
        body.append(p + kUserLen + 4 + n + kConnLen, kPipeLen);
        p += kUserLen + 4 + n + kConnLen + kPipeLen;
      }
      if (p != end) {
        Wipe(data);
        Wipe(body);
        return ShortRead(1, end - p, 0, "record", szTmpLoginFile);
      }
      rc = StampedFile(kStamp12, body, &content);
    } else if (std::memcmp(stamp, kStamp08, kStampLen) == 0) {
      // user, password in clear (50), connection string, pipe name
      // -> user, n, enciphered password, connection string, pipe name.
      p += kStampLen;
      const size_t rec = kUserLen + kClearPwLen + kConnLen + kPipeLen;
      if ((end - p) % static_cast<ptrdiff_t>(rec) != 0) {
        Wipe(data);
        return ShortRead(1, end - p, rec, "record", szTmpLoginFile);
      }
      for (; p < end && rc == 0; p += rec) {
        std::string password;
        rc = EncipherPassword(p + kUserLen, kClearPwLen, &password);
        body.append(p, kUserLen);
        PutLength(&body, static_cast<std::uint32_t>(password.size()));
        body += password;
        body.append(p + kUserLen + kClearPwLen, kConnLen + kPipeLen);
      }
      if (rc == 0) rc = StampedFile(kStamp09, body, &content);
    } else {
      if (!uwIsFirstTime) {
        Wipe(data);
        xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INVALID_VALUE, "QZ_INVALID_VALUE");
        return QZ_INVALID_VALUE;
      }
      // Unstamped: user, password, connection string (20 each), pipe name
      // -> the "08.07.03.00" layout in clear.
      const size_t rec = 3 * kOldFieldLen + kPipeLen;
      if (data.size() % rec != 0) {
        Wipe(data);
        return ShortRead(1, static_cast<ssize_t>(data.size() % rec), rec, "record", szTmpLoginFile);
      }
      content.assign(kStamp08, kStampLen);
      for (; p < end; p += rec) {
        char field[kUserLen + 1];
        TakeField(p, kOldFieldLen, field);
        PutField(&content, field, kUserLen);
        TakeField(p + kOldFieldLen, kOldFieldLen, field);
        PutField(&content, field, kClearPwLen);
        TakeField(p + 2 * kOldFieldLen, kOldFieldLen, field);
        PutField(&content, field, kConnLen);
        std::string pipe(p + 3 * kOldFieldLen, kPipeLen);
        PutField(&content, pipe.c_str(), kPipeLen);
        OPENSSL_cleanse(field, sizeof field);
      }
    }
    Wipe(data);
    Wipe(body);
    if (rc != 0) {
      Wipe(content);
      return rc;
    }
    return ReplaceAndClimb(szLoginFile, szTmpLoginFile, content);
  } catch (const std::bad_alloc&) {
    return QZ_INSUFFICIENT_MEMORY;
  }
}

std::uint32_t GetLoginDataList(char* szVersion, DBLOGINDATA** lppDBLoginData, ULONG* lpulDBLoginDataCnt) {
  *lppDBLoginData = nullptr;
  *lpulDBLoginDataCnt = 0;
  if (szVersion) szVersion[0] = 0;
  const int debug = GetDebugFlag("_DEBUG_QZSUT");
  std::string dat = LoginDatPath();
  if (access(dat.c_str(), R_OK) != 0) {
    xERR(__FILE__, __LINE__,
         " Failed to load 'login.dat'. The file is not accessible. Please check if the file exists or not\n");
    xERR(__FILE__, __LINE__, " szLoginFile = [%s]\n", dat.c_str());
    return QZ_NO_SUCH_FILE;
  }
  char copy[257];
  GetServerTempFileName("_qzsut", copy);
  std::uint32_t rc = GunzipToFile(dat.c_str(), copy);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, " Failed to load 'login.dat' due to failure of uncompress of the file.\n");
    xERR(__FILE__, __LINE__, " Please check if the temporary path is allowed for writing files (%s)\n", copy);
    xERR(__FILE__, __LINE__, " Cannot open file. decrypt error !!(%s)\n", dat.c_str());
    unlink(copy);
    return QZ_CANNOT_OPEN_FILE;
  }
  rc = ConvertOldLoginInfoToNewLoginInfo(dat.data(), copy, 1);
  if (rc != 0) {
    xERR(__FILE__, __LINE__,
         " 'login.dat' seems to be an old version, and failed to convert to current version.\n");
    xERR(__FILE__, __LINE__,
         " See previous error for further detailed error. If this error is persistent, please try creating "
         "'login.dat' again\n");
    xERR(__FILE__, __LINE__, " ConvertOldLoginInfoToNewLoginInfo(%lu)\n", static_cast<unsigned long>(rc));
    unlink(copy);
    return rc;
  }

  DBLOGINDATA* list = nullptr;
  ULONG count = 0;
  {
    Fd in(open(copy, O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (in.fd < 0 || fstat(in.fd, &st) != 0) {
      unlink(copy);
      return QZ_CANNOT_OPEN_FILE;
    }
    const off_t length = st.st_size;
    char stamp[kStampLen] = {};
    ssize_t got = QZReadFull(in.fd, stamp, kStampLen);
    if (got == static_cast<ssize_t>(kStampLen) && szVersion) {
      std::memcpy(szVersion, stamp, kStampLen);
      szVersion[kStampLen - 1] = 0;
    }
    // The stamp alone is the file of an empty list, as WriteLoginDataList
    // writes it.
    if (length == static_cast<off_t>(kStampLen) && got == static_cast<ssize_t>(kStampLen)) {
      unlink(copy);
      return 0;
    }
    if (length <= static_cast<off_t>(kStampLen)) {
      xERR(__FILE__, __LINE__, "  iFileLen = %d, iCurPos = %d\n", static_cast<int>(length),
           static_cast<int>(got < 0 ? 0 : got));
      xERR(__FILE__, __LINE__, "  The file length of '%s' is invalid (%d)\n", copy, static_cast<int>(length));
      xERR(__FILE__, __LINE__,
           "  This file is a uncompressed format of '%s'. Please check if you have any problem on the target "
           "file/path\n",
           dat.c_str());
      unlink(copy);
      return QZ_CANNOT_READ_FILE;
    }
    off_t pos = static_cast<off_t>(kStampLen);
    while (pos < length && rc == 0) {
      void* grown = VyRealloc(list, sizeof(DBLOGINDATA) * count, sizeof(DBLOGINDATA));
      if (grown == nullptr) {
        xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INSUFFICIENT_MEMORY, "QZ_INSUFFICIENT_MEMORY");
        rc = QZ_INSUFFICIENT_MEMORY;
        break;
      }
      list = static_cast<DBLOGINDATA*>(grown);
      DBLOGINDATA& e = list[count++];
      std::memset(&e, 0, sizeof e);  // the added bytes of VyRealloc are not zeroed

      char field[kUserLen];
      got = QZReadFull(in.fd, field, kUserLen);
      if (got != static_cast<ssize_t>(kUserLen)) {
        rc = ShortRead(4, got, kUserLen, "username", copy);
        break;
      }
      TakeField(field, kUserLen, e.szUserName);
      unsigned char len4[4];
      got = QZReadFull(in.fd, len4, 4);
      if (got != 4) {
        rc = ShortRead(5, got, 4, "passwordlen", copy);
        break;
      }
      const std::uint32_t n = GetLength(len4);
      if (n > kMaxPwLen) {
        xERR(__FILE__, __LINE__, "     The password length %u is invalid.\n", n);
        xERR(__FILE__, __LINE__, "     '%s' seems to be broken. Please try recreating this file.\n", dat.c_str());
        rc = QZ_CANNOT_READ_FILE;
        break;
      }
      char enc[kMaxPwLen];
      got = QZReadFull(in.fd, enc, n);
      if (got != static_cast<ssize_t>(n)) {
        rc = ShortRead(6, got, n, "passwordlen", copy);
        break;
      }
      char* plain = nullptr;
      std::uint32_t plain_len = 0;
      rc = qzDecrypt(enc, n, &plain, &plain_len, 0);
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "       qzDecrypt() = %d\n", static_cast<int>(rc));
        xERR(__FILE__, __LINE__, "       Failed to decrypt password. Internal error?\n");
        break;
      }
      // At most the first 49 characters are kept.
      TakeField(plain, std::min<size_t>(plain_len, sizeof e.szPassword - 2), e.szPassword);
      OPENSSL_cleanse(plain, plain_len);
      VyFree(plain);

      struct {
        char* dst;
        size_t width;
        const char* what;
      } rest[] = {{e.szConnStr, kConnLen, "connectionstring"},
                  {e.szDatabaseName, kDbLen, "databasename"},
                  {e.szPipeName, kPipeLen, "pipename"}};
      for (auto& r : rest) {
        got = QZReadFull(in.fd, field, r.width);
        if (got != static_cast<ssize_t>(r.width)) {
          rc = ShortRead(4, got, r.width, r.what, copy);
          break;
        }
        TakeField(field, r.width, r.dst);
      }
      OPENSSL_cleanse(field, sizeof field);
      pos = lseek(in.fd, 0, SEEK_CUR);
      if (pos < 0) rc = QZ_CANNOT_READ_FILE;
    }
  }
  *lppDBLoginData = list;
  *lpulDBLoginDataCnt = count;
  if (debug) xDBG(1, __FILE__, __LINE__, "  %d entries loaded\n", static_cast<int>(count));
  unlink(copy);
  return rc;
}

std::uint32_t GetLoginInfo(char* pszUserName, char* pszPassword, char* pszConnectionStr, char* pszDatabaseName,
                           char* pszPipeName) {
  const int debug = GetDebugFlag("_DEBUG_QZSUT");
  const char* wanted = pszPipeName ? pszPipeName : "NIL";
  if (debug) xDBG(1, __FILE__, __LINE__, "GetLoginInfo('%s') BEGIN\n", wanted);
  char version[kStampLen] = {};
  DBLOGINDATA* list = nullptr;
  ULONG count = 0;
  std::uint32_t rc = GetLoginDataList(version, &list, &count);
  if (rc != 0 || count == 0) {
    if (rc == 0) {
      xERR(__FILE__, __LINE__,
           "  'login.dat' seems okay, but no entries are loaded from the file. Please try recreating login.dat.\n");
    }
    xERR(__FILE__, __LINE__, " GetLoginDataList(&szVersion = '%s', &ulDBLoginDataCnt = %d) = %d\n", version,
         static_cast<int>(count), static_cast<int>(rc));
    if (rc != 0) {
      xERR(__FILE__, __LINE__, " Failed to load entries from login.dat. Please try recreating login.dat using qzsvinst\n");
    }
    FreeList(list, count);
    if (debug) xDBG(1, __FILE__, __LINE__, "GetLoginInfo('%s') = %d END\n", wanted, QZ_NO_SUCH_ENTRY);
    return QZ_NO_SUCH_ENTRY;
  }
  ULONG found = count;
  for (ULONG i = 0; pszPipeName != nullptr && i < count; ++i) {
    if (strcasecmp(list[i].szPipeName, pszPipeName) == 0) {
      found = i;
      break;
    }
  }
  if (found == count) {
    xERR(__FILE__, __LINE__, "   The entry for '%s' is NOT found\n", wanted);
    xERR(__FILE__, __LINE__, "   Try 'qzsvinst -l' command to see the list of entries in 'login.dat' file.\n");
    xERR(__FILE__, __LINE__, "   Please check if you have the correct pipename in startup script.\n");
    rc = QZ_NO_SUCH_ENTRY;
  } else {
    const DBLOGINDATA& e = list[found];
    if (debug) {
      xDBG(1, __FILE__, __LINE__, "   scanned %lu, found at %lu: user '%s', database '%s', pipe '%s'\n",
           static_cast<unsigned long>(found + 1), static_cast<unsigned long>(found), e.szUserName,
           e.szDatabaseName, e.szPipeName);
    }
    if (pszUserName) std::snprintf(pszUserName, sizeof e.szUserName, "%s", e.szUserName);
    if (pszPassword) std::snprintf(pszPassword, sizeof e.szPassword, "%s", e.szPassword);
    if (pszConnectionStr) std::snprintf(pszConnectionStr, sizeof e.szConnStr, "%s", e.szConnStr);
    if (pszDatabaseName) std::snprintf(pszDatabaseName, sizeof e.szDatabaseName, "%s", e.szDatabaseName);
    std::snprintf(pszPipeName, sizeof e.szPipeName, "%s", e.szPipeName);
  }
  FreeList(list, count);
  if (debug) xDBG(1, __FILE__, __LINE__, "GetLoginInfo('%s') = %d END\n", wanted, static_cast<int>(rc));
  return rc;
}

std::uint32_t GetOtherPipeNameAndPortList(ULONG* pulPipeCount, ULONG** ppulPortNo, char** ppszPipeName) {
  *pulPipeCount = 0;
  *ppulPortNo = nullptr;
  *ppszPipeName = nullptr;
  char version[kStampLen];
  DBLOGINDATA* list = nullptr;
  ULONG count = 0;
  std::uint32_t rc = GetLoginDataList(version, &list, &count);
  if (rc != 0 || count == 0) {
    xERR(__FILE__, __LINE__, "GetLoginDataList error = %d\n", static_cast<int>(rc));
    FreeList(list, count);
    return rc;
  }
  char* names = static_cast<char*>(VyMalloc(count * kPipeLen));
  ULONG* ports = static_cast<ULONG*>(VyMalloc(count * sizeof(ULONG)));
  if (names == nullptr || ports == nullptr) {
    xERR(__FILE__, __LINE__, "malloc error for ppszPipeName or PortList");
    VyFree(names);
    VyFree(ports);
    FreeList(list, count);
    return QZ_INSUFFICIENT_MEMORY;
  }
  for (ULONG i = 0; i < count; ++i) {
    TakeField(list[i].szPipeName, kPipeLen - 1, names + i * kPipeLen);
    char port[32];
    jzGetPrivateProfileString("DBIPC", names + i * kPipeLen, "7801", port, sizeof port, GetServerIniPath());
    ports[i] = std::strtoul(port, nullptr, 10);
  }
  FreeList(list, count);
  *pulPipeCount = count;
  *ppulPortNo = ports;
  *ppszPipeName = names;
  return 0;
}

std::uint32_t GetLoginInfoXML(char* pszXMLFile) {
  std::lock_guard<std::mutex> guard(g_xml_mutex);
  const std::string xml = LoginXmlPath();
  if (g_xml_made && access(xml.c_str(), F_OK) == 0) {
    unsigned long fid = 0;
    std::uint32_t rc = fnLock(&fid, xml.c_str(), QZ_READLOCK);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "fnLock(%s, QZ_READLOCK) = %d\n", xml.c_str(), static_cast<int>(rc));
      return rc;
    }
    char tmp[257];
    GetServerTempFileName("_qzsut", tmp);
    rc = GunzipToFile(xml.c_str(), tmp);
    fnUnLock(fid);
    if (rc == 0) {
      std::snprintf(pszXMLFile, 257, "%s", tmp);
      return 0;
    }
    unlink(tmp);
    if (access(xml.c_str(), F_OK) == 0) {
      xERR(__FILE__, __LINE__, "Cannot create file (%s, %s). Failed to decrypt = %d\n", xml.c_str(), tmp,
           static_cast<int>(rc));
      return rc;
    }
    // The cache was dropped meanwhile (login.dat rewritten): build it again.
  }
  g_xml_made = false;

  char version[kStampLen];
  DBLOGINDATA* list = nullptr;
  ULONG count = 0;
  std::uint32_t rc = GetLoginDataList(version, &list, &count);
  if (rc != 0) {
    FreeList(list, count);
    return rc;
  }
  std::string text;
  try {
    std::string esc;
    text = "<?xml version='1.0' encoding='utf-8'?>";
    text += "<QZRECORDSET NAME=\"QZDBAliases\" RECORD=\"QZDBALIAS\" RECORDCOUNT=\"" + std::to_string(count) +
            "\"><QZRECBODY>";
    for (ULONG i = 0; i < count; ++i) {
      text += "<QZDBALIAS>";
      text += std::string("<NAME>") + XmlEscaped(list[i].szPipeName, &esc) + "</NAME>";
      text += std::string("<LOGINID>") + XmlEscaped(list[i].szUserName, &esc) + "</LOGINID>";
      text += std::string("<CONNECTIONSTRING>") + XmlEscaped(list[i].szConnStr, &esc) + "</CONNECTIONSTRING>";
      text += "</QZDBALIAS>";
    }
    text += "</QZRECBODY></QZRECORDSET>\n";
  } catch (const std::bad_alloc&) {
    FreeList(list, count);
    return QZ_INSUFFICIENT_MEMORY;
  }
  FreeList(list, count);

  char tmp[257];
  GetServerTempFileName("_qzsut", tmp);
  if (WriteSecretFile(tmp, text) != 0) {
    xERR(__FILE__, __LINE__, "Failed to create file (%s) = %d\n", tmp, QZ_CANNOT_CREATE_FILE);
    unlink(tmp);
    return QZ_CANNOT_CREATE_FILE;
  }
  unsigned long fid = 0;
  rc = fnLock(&fid, xml.c_str(), QZ_WRITELOCK);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "fnLock(%s, QZ_WRITELOCK) = %d\n", xml.c_str(), static_cast<int>(rc));
    unlink(tmp);
    return rc;
  }
  rc = GzipFileToFile(tmp, xml.c_str());
  fnUnLock(fid);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "Cannot create file (%s, %s). Failed to encrypt = %d\n", tmp, xml.c_str(),
         static_cast<int>(rc));
    unlink(tmp);
    return rc;
  }
  std::snprintf(pszXMLFile, 257, "%s", tmp);
  g_xml_made = true;
  return 0;
}
