// The platform of the auto-update components over the Linux file system,
// with the in-memory registry: the core runs and is tested on Linux through
// it. "\" in paths is taken as "/". The read-only attribute is a file
// without any write permission bit, and such a file is neither written nor
// removed, as on Windows. Library registration loads a shared object
// through the descriptor that the trust check read, so the checked bytes are
// the bytes that run; the trust check is the caller's function (none given:
// nothing is trusted). There is no HTTP, shell or token here: those answer
// "failed".
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "client/autoupdate/au_platform.h"
#include "client/autoupdate/memory_registry.h"

namespace qzau {

class LinuxPlatform : public AuPlatform {
 public:
  using TrustCheck = std::function<bool(const std::string& path, const std::vector<unsigned char>& content)>;

  LinuxPlatform() = default;
  void SetTrustCheck(TrustCheck check) { trust_ = std::move(check); }
  void SetLanguage(bool nt, unsigned major, std::uint16_t lang) {
    nt_ = nt;
    major_ = major;
    lang_ = lang;
  }
  MemoryRegistry& Memory() { return registry_; }

  AuRegistry& Registry() override { return registry_; }
  bool PathsIgnoreCase() const override { return false; }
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
  std::string WindowsDirectory() override { return ""; }
  std::string SystemDirectory() override { return ""; }
  bool QueryDiskFree(const std::string& root, DiskSpace* out) override;
  std::string FileVersion(const std::string& path) override { return ""; }
  bool IsNtLine() override { return nt_; }
  unsigned OsMajorVersion() override { return major_; }
  std::uint16_t UserDefaultLanguage() override { return lang_; }
  int HttpGet(const std::string& url, std::vector<unsigned char>* body) override { return -1; }
  bool ShellStart(const std::string& verb, const std::string& file, const std::string& params,
                  const std::string& directory, int show) override {
    return false;
  }
  std::string TokenUserSid() override { return ""; }
  RegisterOutcome RegisterComLibrary(const std::string& path, hresult* hr_out) override;

  // The module update's services: HTTP through the project's client; the
  // credentials asked after a 401 or 407 come from the prompt the caller
  // sets (none: the request is not sent again); the code signature is the
  // trust check's answer on the content.
  using CredentialsAsk = std::function<bool(std::string* user, std::string* password)>;
  void SetCredentialsPrompt(CredentialsAsk ask) { credentials_ = std::move(ask); }
  const CredentialsAsk& CredentialsPrompt() const { return credentials_; }
  std::unique_ptr<AuHttpRequest> OpenHttpRequest(const std::string& agent, const std::string& host, int port,
                                                 const std::string& object_path, bool tls,
                                                 HttpOpenFailure* failure) override;
  std::vector<std::string> ListDirectory(const std::string& folder) override;
  bool VerifyCodeSignature(const std::string& path, const std::vector<unsigned char>& content) override {
    return trust_ && trust_(path, content);
  }

  // The file's modification time; no version resources here.
  bool LastWriteTimeUtc(const std::string& path, FileTimeUtc* out) override;

  // The Linux form of a path ("\" to "/").
  static std::string Native(const std::string& path);

 private:
  MemoryRegistry registry_;
  TrustCheck trust_;
  CredentialsAsk credentials_;
  bool nt_ = true;
  unsigned major_ = 10;
  std::uint16_t lang_ = 0x0409;
};

}  // namespace qzau
