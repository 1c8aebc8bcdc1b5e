// The one platform interface of the auto-update components: every registry,
// file, version-resource, HTTP, shell, token, trust, COM-registration and
// event call of the portable core goes through these classes. The Windows
// layer implements them over Win32 and COM; linux_platform.h implements them
// over the Linux file system with an in-memory registry for the tests.
//
// Paths and registry texts are UTF-8. Windows paths use "\" (a "/" is taken
// as a separator as well); the Linux implementation maps "\" to "/".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/autoupdate/au_types.h"

namespace qzau {

// The roots of the registry the components use.
enum class RegRoot { kClassesRoot, kLocalMachine, kCurrentConfig, kCurrentUser, kUsers };

// One registry value: a text (REG_SZ) or a 32-bit number (REG_DWORD).
struct RegValue {
  enum class Kind { kString, kDword } kind = Kind::kString;
  std::string text;
  std::uint32_t dword = 0;
  static RegValue String(std::string t) { return RegValue{Kind::kString, std::move(t), 0}; }
  static RegValue Dword(std::uint32_t v) { return RegValue{Kind::kDword, {}, v}; }
};

// Registry access. Key paths are "\"-separated below the root; key and value
// names compare without regard to case; an empty value name is the key's
// default value. Results are the registry's error codes (kRegOk,
// kRegNotFound, ...).
class AuRegistry {
 public:
  virtual ~AuRegistry() = default;
  virtual long ReadValue(RegRoot root, const std::string& key, const std::string& name, RegValue* out) = 0;
  // Creates the key and its parents when missing.
  virtual long CreateKey(RegRoot root, const std::string& key) = 0;
  // Creates the key when missing and sets the value.
  virtual long SetValue(RegRoot root, const std::string& key, const std::string& name, const RegValue& value) = 0;
  // Removes the key with everything below it; kRegNotFound when it is missing.
  virtual long DeleteTree(RegRoot root, const std::string& key) = 0;
  virtual bool KeyExists(RegRoot root, const std::string& key) = 0;
};

// How a library registration went (the trust check, the load, the export).
enum class RegisterOutcome { kRegistered, kNotTrusted, kNotLoadable, kNoExport, kExportFailed, kException };

// Free space of a volume.
struct DiskSpace {
  std::uint64_t sectors_per_cluster = 0, bytes_per_sector = 0, free_clusters = 0;
};

// One GET request of the module download (a request handle of WinINet on
// Windows, the project's HTTP client here).
class AuHttpRequest {
 public:
  virtual ~AuHttpRequest() = default;
  // Sends the request; false when it could not be sent.
  virtual bool Send() = 0;
  virtual bool QueryStatus(int* status) = 0;
  // The Content-Length of the answer as text; false when there is none.
  virtual bool QueryContentLength(std::string* text) = 0;
  // Up to size bytes of the body; *got 0 at its end; false when the read fails.
  virtual bool Read(unsigned char* block, std::size_t size, std::size_t* got) = 0;
  // The platform's authentication dialog for the request: true when the
  // user gave credentials and the request is to be sent again.
  virtual bool AskCredentials() = 0;
};

// A last-write time in UTC.
struct FileTimeUtc {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// The browser window that hosts the control (its top window found from the
// control's client site).
class AuBrowserWindow {
 public:
  virtual ~AuBrowserWindow() = default;
  // The title of the browser's top window (the first window up from the
  // hosting window that has a caption, else the last one); false when no
  // hosting window is known.
  virtual bool TopWindowTitle(std::string* title) = 0;
  // Posts the top window a close request.
  virtual void CloseTopWindow() = 0;
};

// Which step of opening a request failed.
enum class HttpOpenFailure { kNone, kInternet, kConnect, kRequest };

// The progress dialog of the module download.
class AuProgress {
 public:
  virtual ~AuProgress() = default;
  virtual void SetModuleCount(int count) = 0;
  virtual void SetCurrentModule(int index, const std::string& name) = 0;
  virtual void SetFileSize(unsigned long bytes) = 0;
  virtual void SetFileBar(int percent) = 0;
  virtual void Refresh() = 0;
};

// A security identifier as the token gives it: revision, the six bytes of
// the identifier authority (most significant first) and the sub-authorities.
struct SidData {
  std::uint8_t revision = 1;
  std::uint8_t authority[6] = {0, 0, 0, 0, 0, 0};
  std::vector<std::uint32_t> sub_authorities;
};

// How reading the process token's user went.
enum class TokenUserRead {
  kOk,
  kNoLibrary,          // the system security library cannot be had
  kNoToken,            // OpenProcessToken missing or failing
  kNoFunction,         // GetTokenInformation missing
  kSizeQuerySucceeded, // the size query with an empty buffer did not fail
  kSizeQueryFailed,    // it failed otherwise than with an insufficient buffer, or no memory
  kReadFailed,         // the token user could not be read
};

// The files of the system and the other services.
class AuPlatform {
 public:
  virtual ~AuPlatform() = default;

  virtual AuRegistry& Registry() = 0;
  // Whether the file system compares names without regard to case.
  virtual bool PathsIgnoreCase() const = 0;

  // Files and folders.
  virtual bool Exists(const std::string& path) = 0;  // a file or a folder
  virtual bool IsDirectory(const std::string& path) = 0;
  virtual bool MakeDirectory(const std::string& path) = 0;  // one level
  // The C run-time library's access test for writing: 0 when the file
  // exists and may be written, else -1. A read-only file fails it.
  virtual int AccessWrite(const std::string& path) = 0;
  virtual bool RemovePath(const std::string& path) = 0;
  // Renames or moves; fails when the destination exists.
  virtual bool RenameFile(const std::string& from, const std::string& to) = 0;
  virtual std::uint32_t FileAttributes(const std::string& path) = 0;  // kAttrInvalid when missing
  virtual bool SetAttributes(const std::string& path, std::uint32_t attributes) = 0;
  // Creates or truncates a file for writing raw bytes; an opaque handle, or null.
  virtual void* OpenForWrite(const std::string& path) = 0;
  // Bytes written.
  virtual std::size_t WriteOpen(void* handle, const void* data, std::size_t n) = 0;
  virtual void CloseOpen(void* handle) = 0;
  // Reads a whole file as raw bytes; false when it cannot be opened or read.
  virtual bool ReadWholeFile(const std::string& path, std::string* out) = 0;
  // Appends text to an existing file (the logs); false when it cannot.
  virtual bool AppendText(const std::string& path, const std::string& text) = 0;
  // The temporary directory with its trailing separator.
  virtual std::string TempPath() = 0;
  // Windows and system directories ("" where there are none).
  virtual std::string WindowsDirectory() = 0;
  virtual std::string SystemDirectory() = 0;
  // Free space of the volume of a root ("" the current volume); false when the query fails.
  virtual bool QueryDiskFree(const std::string& root, DiskSpace* out) = 0;
  // File version of a version resource, "a.b.c.d"; "" when there is none.
  virtual std::string FileVersion(const std::string& path) = 0;

  // Language: whether the system is of the NT line and its major version,
  // and the user's default language id.
  virtual bool IsNtLine() = 0;
  virtual unsigned OsMajorVersion() = 0;
  virtual std::uint16_t UserDefaultLanguage() = 0;

  // HTTP download of a URL into bytes; the HTTP status, or -1 when no answer came.
  virtual int HttpGet(const std::string& url, std::vector<unsigned char>* body) = 0;
  // Starts a file through the shell with a verb; false when it cannot.
  virtual bool ShellStart(const std::string& verb, const std::string& file, const std::string& params,
                            const std::string& directory, int show) = 0;
  // The token's user SID text, "" when it cannot be read.
  virtual std::string TokenUserSid() = 0;

  // Registers a COM library: keeps the file from being changed, verifies its
  // signature, loads it (own folder first), calls its "DllRegisterServer"
  // and unloads it. hr_out receives the export's result when it ran.
  virtual RegisterOutcome RegisterComLibrary(const std::string& path, hresult* hr_out) = 0;

  // The services of the module update. Their defaults answer "cannot":
  // nothing is fetched, trusted, asked or elevated where a platform does not
  // provide them.
  // Opens a GET request (agent, host, port, object path, TLS); null with
  // the failing step.
  virtual std::unique_ptr<AuHttpRequest> OpenHttpRequest(const std::string& agent, const std::string& host, int port,
                                                         const std::string& object_path, bool tls,
                                                         HttpOpenFailure* failure) {
    *failure = HttpOpenFailure::kInternet;
    return nullptr;
  }
  // The names in a folder ("." and ".." left out).
  virtual std::vector<std::string> ListDirectory(const std::string& folder) { return {}; }
  // Whether the code signature of a module's content verifies against the
  // installation's publishers (path names the module the content is for).
  virtual bool VerifyCodeSignature(const std::string& path, const std::vector<unsigned char>& content) {
    return false;
  }
  // The box of a file in use (Retry and Cancel, no owner): true for Retry;
  // false for Cancel or when no box can be shown.
  virtual bool AskRetry(const std::string& text, const std::string& caption) { return false; }
  // The progress dialog owned by the control's window, or null.
  virtual std::unique_ptr<AuProgress> CreateProgress() { return nullptr; }
  // Whether the thread's (else the process's) token holds the built-in
  // Administrators group, whatever its attributes; false on any failure.
  virtual bool TokenHasAdministrators() { return false; }
  // The browser's protected-mode query; E_NOTIMPL when it has none.
  virtual hresult QueryProtectedMode(bool* flag) { return kENotImpl; }
  // The system's Program Files folder, "" when it cannot be had.
  virtual std::string ProgramFilesFolder() { return ""; }

  // The script-driven update's services.
  // The "FileVersion" string of the version resource: the first language and
  // code page entry whose "\StringFileInfo\%04x%04x\FileVersion" is not
  // empty; "" when there is none.
  virtual std::string FileVersionText(const std::string& path) { return ""; }
  // A downloaded text of the system's ANSI code page as UTF-8 (where the
  // system has none, the bytes are taken as UTF-8).
  virtual std::string AnsiToUtf8(const std::string& bytes) { return bytes; }
  // The last-write time of a file; false when it cannot be opened.
  virtual bool LastWriteTimeUtc(const std::string& path, FileTimeUtc* out) { return false; }
  // Starts a file through the shell as ShellStart does, keeping the process,
  // and waits without time limit until that process ends (no wait when the
  // shell started none); false when nothing could be started.
  virtual bool ShellStartAndWait(const std::string& verb, const std::string& file, const std::string& params,
                                 const std::string& directory, int show) {
    return false;
  }
  // The identity functions: the process token's user, and the subject of
  // the user's signing certificate from the certificate functions (0 and at
  // most 511 characters, else their result code). Defaults: none.
  virtual TokenUserRead ReadTokenUser(SidData* sid) { return TokenUserRead::kNoToken; }
  virtual std::uint32_t CertificateSubject(std::string* subject) { return 1; }
};

// Show states of a started window.
inline constexpr int kShowHide = 0;
inline constexpr int kShowMaximized = 3;
inline constexpr int kShowNormal = 5;

// Receiver of the control's events (the connection point's sinks).
class AuEventSink {
 public:
  virtual ~AuEventSink() = default;
  // args in the order the event declares them.
  virtual void Fire(std::int32_t dispid, const std::vector<std::int32_t>& args) = 0;
};

}  // namespace qzau
