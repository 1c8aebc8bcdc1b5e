// The file dispatcher as the control's update code sees it (the COM object
// of qzauut on Windows, FileDispatcherCore in-process here), and
// CModuleFile, the in-memory buffer of one fetched file that is written to
// its target with the control's own file calls or through the dispatcher.
//
// The content is written under a temporary name beside the target and then
// moved over it, so a write that fails leaves no half file under the
// target's name. When the target cannot be replaced the content goes to the
// first free side name (target + ".UP" + 1..100); the result says where the
// content landed, so that a caller replacing a module can tell a finished
// replacement from one left for later.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/autoupdate/au_platform.h"
#include "client/autoupdate/file_dispatcher_core.h"

namespace qzau {

// The IFileDispatcher methods the update code calls; results as the COM
// object gives them.
class AuFileDispatcher {
 public:
  virtual ~AuFileDispatcher() = default;
  virtual hresult RemoveFile(const std::string& path) = 0;  // S_OK deleted, S_FALSE not
  virtual hresult GetFileAttributes(const std::string& path, std::uint32_t* attributes) = 0;
  virtual hresult SetFileAttributes(const std::string& path, std::uint32_t attributes) = 0;
  virtual hresult FileOpen(const std::string& path, std::int32_t* fp) = 0;
  virtual hresult FileWrite(const std::vector<unsigned char>& content, std::int32_t bytesize,
                            std::int32_t datacount, std::int32_t fp, std::int32_t* written) = 0;
  virtual hresult FileClose(std::int32_t fp) = 0;
  // S_OK renamed; E_ACCESSDENIED refused; any other failure: in use.
  virtual hresult FileRename(const std::string& from, const std::string& to) = 0;
  virtual hresult RegisterComDll(const std::string& path, std::int32_t* registered) = 0;
};

// The dispatcher over FileDispatcherCore in the same process.
class CoreFileDispatcher : public AuFileDispatcher {
 public:
  explicit CoreFileDispatcher(AuPlatform& platform) : core_(platform) {}
  hresult RemoveFile(const std::string& path) override;
  hresult GetFileAttributes(const std::string& path, std::uint32_t* attributes) override;
  hresult SetFileAttributes(const std::string& path, std::uint32_t attributes) override;
  hresult FileOpen(const std::string& path, std::int32_t* fp) override;
  hresult FileWrite(const std::vector<unsigned char>& content, std::int32_t bytesize, std::int32_t datacount,
                    std::int32_t fp, std::int32_t* written) override;
  hresult FileClose(std::int32_t fp) override;
  hresult FileRename(const std::string& from, const std::string& to) override;
  hresult RegisterComDll(const std::string& path, std::int32_t* registered) override;
  FileDispatcherCore& Core() { return core_; }

 private:
  FileDispatcherCore core_;
};

// Where a write put the content.
enum class WriteResult { kTarget, kSideName, kFailed };

inline constexpr std::size_t kModulePathMax = 259;
inline constexpr int kSideNameAttempts = 100;
// The temporary name a content is written under before it is moved over its target.
inline constexpr const char* kPartialSuffix = ".part";

class CModuleFile {
 public:
  explicit CModuleFile(std::string target_path);
  virtual ~CModuleFile();
  CModuleFile(const CModuleFile&) = delete;
  CModuleFile& operator=(const CModuleFile&) = delete;

  void Append(const void* bytes, std::size_t count);
  // false (text untouched) when the content is empty; else the content.
  bool GetText(std::string* text) const;
  WriteResult WriteFile(AuPlatform& platform, const std::string* override_path = nullptr);
  // Without a dispatcher nothing happens (kFailed, the content stays).
  WriteResult WriteThroughDispatcher(AuFileDispatcher* dispatcher, const std::string* override_path = nullptr);
  bool IsRedirected() const { return redirected_; }
  const std::string& GetRedirectedPath() const { return side_path_; }
  const std::string& TargetPath() const { return target_; }
  void SetAttributes(std::uint32_t attributes) { attributes_ = attributes; }
  std::size_t Size() const { return content_.size(); }
  const std::vector<unsigned char>& Content() const { return content_; }

 private:
  std::string target_;
  std::string side_path_;
  std::vector<unsigned char> content_;
  bool redirected_ = false;
  std::uint32_t attributes_ = kAttrNormal;
};

}  // namespace qzau
