// The update code's file dispatcher over the IFileDispatcher object the
// control holds (in-process, or elevated in the COM surrogate): each call
// is one call on the object; the control keeps the object's reference.
#pragma once

#include <windows.h>

#include "client/autoupdate/module_file.h"
#include "qzauut.h"

namespace qzau::win {

class ComFileDispatcher : public AuFileDispatcher {
 public:
  explicit ComFileDispatcher(IFileDispatcher* object) : object_(object) {}
  hresult RemoveFile(const std::string& path) override;
  hresult GetFileAttributes(const std::string& path, std::uint32_t* attributes) override;
  hresult SetFileAttributes(const std::string& path, std::uint32_t attributes) override;
  hresult FileOpen(const std::string& path, std::int32_t* fp) override;
  hresult FileWrite(const std::vector<unsigned char>& content, std::int32_t bytesize, std::int32_t datacount,
                    std::int32_t fp, std::int32_t* written) override;
  hresult FileClose(std::int32_t fp) override;
  hresult FileRename(const std::string& from, const std::string& to) override;
  hresult RegisterComDll(const std::string& path, std::int32_t* registered) override;

 private:
  IFileDispatcher* object_;
};

}  // namespace qzau::win
