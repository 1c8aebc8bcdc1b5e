// The platform of the auto-update components over Win32: the registry,
// files with wide-character paths, version resources, WinINet, the shell,
// the process token, Authenticode and library registration.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "client/autoupdate/au_platform.h"

namespace qzau::win {

std::wstring Wide(const std::string& utf8);
std::string Utf8(const wchar_t* wide);

class Win32Registry : public AuRegistry {
 public:
  long ReadValue(RegRoot root, const std::string& key, const std::string& name, RegValue* out) override;
  long CreateKey(RegRoot root, const std::string& key) override;
  long SetValue(RegRoot root, const std::string& key, const std::string& name, const RegValue& value) override;
  long DeleteTree(RegRoot root, const std::string& key) override;
  bool KeyExists(RegRoot root, const std::string& key) override;
};

class Win32Platform : public AuPlatform {
 public:
  AuRegistry& Registry() override { return registry_; }
  bool PathsIgnoreCase() const override { return true; }
  bool Exists(const std::string& path) override;
  bool IsDirectory(const std::string& path) override;
  bool MakeDirectory(const std::string& path) override;
  int AccessWrite(const std::string& path) override;
  bool RemovePath(const std::string& path) override;
  bool RenameFile(const std::string& from, const std::string& to) override;
  std::uint32_t FileAttributes(const std::string& path) override;
  bool SetAttributes(const std::string& path, std::uint32_t attributes) override;
  void* OpenForWrite(const std::string& path) override;
  std::size_t WriteOpen(void* handle, const void* data, std::size_t n) override;
  void CloseOpen(void* handle) override;
  bool ReadWholeFile(const std::string& path, std::string* out) override;
  bool AppendText(const std::string& path, const std::string& text) override;
  std::string TempPath() override;
  std::string WindowsDirectory() override;
  std::string SystemDirectory() override;
  bool QueryDiskFree(const std::string& root, DiskSpace* out) override;
  std::string FileVersion(const std::string& path) override;
  bool IsNtLine() override;
  unsigned OsMajorVersion() override;
  std::uint16_t UserDefaultLanguage() override { return GetUserDefaultLangID(); }
  int HttpGet(const std::string& url, std::vector<unsigned char>* body) override;
  bool ShellStart(const std::string& verb, const std::string& file, const std::string& params,
                  const std::string& directory, int show) override;
  std::string TokenUserSid() override;
  RegisterOutcome RegisterComLibrary(const std::string& path, hresult* hr_out) override;
  std::vector<std::string> ListDirectory(const std::string& folder) override;
  // The content written to a temporary file, held without sharing for
  // writing, and verified there with VerifyTrust.
  bool VerifyCodeSignature(const std::string& path, const std::vector<unsigned char>& content) override;
  // The simple display name of the signer of a signed file, "" when none.
  virtual std::wstring SignerName(const std::wstring& path);
  std::unique_ptr<AuHttpRequest> OpenHttpRequest(const std::string& agent, const std::string& host, int port,
                                                 const std::string& object_path, bool tls,
                                                 HttpOpenFailure* failure) override;
  bool AskRetry(const std::string& text, const std::string& caption) override;
  bool TokenHasAdministrators() override;
  hresult QueryProtectedMode(bool* flag) override;
  std::string ProgramFilesFolder() override;
  std::string FileVersionText(const std::string& path) override;
  std::string AnsiToUtf8(const std::string& bytes) override;
  bool LastWriteTimeUtc(const std::string& path, FileTimeUtc* out) override;
  bool ShellStartAndWait(const std::string& verb, const std::string& file, const std::string& params,
                         const std::string& directory, int show) override;
  // The identity functions (identity_win.cc): the token's user through the
  // functions of "Advapi32.dll", and the certificate functions' subject.
  TokenUserRead ReadTokenUser(SidData* sid) override;
  std::uint32_t CertificateSubject(std::string* subject) override;

 protected:
  // Authenticode verification of the open file (WinVerifyTrust).
  virtual bool VerifyTrust(const std::wstring& path, HANDLE file);

 private:
  Win32Registry registry_;
};

// The process-wide platform of a library.
Win32Platform& ProcessPlatform();

}  // namespace qzau::win
