#include "client/autoupdate/module_file.h"

#include "client/autoupdate/au_text.h"
#include "client/autoupdate/control_log.h"

namespace qzau {

hresult CoreFileDispatcher::RemoveFile(const std::string& path) { return core_.RemoveFile(ToUtf16(path)); }

hresult CoreFileDispatcher::GetFileAttributes(const std::string& path, std::uint32_t* attributes) {
  return core_.GetAttributes(ToUtf16(path), attributes);
}

hresult CoreFileDispatcher::SetFileAttributes(const std::string& path, std::uint32_t attributes) {
  return core_.SetAttributes(ToUtf16(path), attributes);
}

hresult CoreFileDispatcher::FileOpen(const std::string& path, std::int32_t* fp) {
  return core_.FileOpen(ToUtf16(path), fp);
}

hresult CoreFileDispatcher::FileWrite(const std::vector<unsigned char>& content, std::int32_t bytesize,
                                      std::int32_t datacount, std::int32_t fp, std::int32_t* written) {
  return core_.FileWrite(&content, bytesize, datacount, fp, written);
}

hresult CoreFileDispatcher::FileClose(std::int32_t fp) { return core_.FileClose(fp); }

hresult CoreFileDispatcher::FileRename(const std::string& from, const std::string& to) {
  return core_.FileRename(ToUtf16(from), ToUtf16(to));
}

hresult CoreFileDispatcher::RegisterComDll(const std::string& path, std::int32_t* registered) {
  return core_.RegisterComDll(ToUtf16(path), registered);
}

CModuleFile::CModuleFile(std::string target_path) : target_(std::move(target_path)) {
  if (target_.size() > kModulePathMax) target_.resize(kModulePathMax);
}

CModuleFile::~CModuleFile() = default;

void CModuleFile::Append(const void* bytes, std::size_t count) {
  if (bytes == nullptr || count == 0) return;
  try {
    const auto* b = static_cast<const unsigned char*>(bytes);
    content_.insert(content_.end(), b, b + count);
  } catch (...) {
    QZAU_LOG("Exception Error!\n");
  }
}

bool CModuleFile::GetText(std::string* text) const {
  if (content_.empty()) return false;
  text->assign(content_.begin(), content_.end());
  return true;
}

namespace {

std::string SideName(const std::string& target, int n) { return target + ".UP" + std::to_string(n); }

bool WriteWhole(AuPlatform& platform, const std::string& path, const std::vector<unsigned char>& content) {
  void* h = platform.OpenForWrite(path);
  if (h == nullptr) return false;
  std::size_t n = content.empty() ? 0 : platform.WriteOpen(h, content.data(), content.size());
  platform.CloseOpen(h);
  return n == content.size();
}

}  // namespace

WriteResult CModuleFile::WriteFile(AuPlatform& platform, const std::string* override_path) {
  WriteResult result = WriteResult::kFailed;
  try {
    if (!platform.RemovePath(target_)) {
      if (platform.Exists(target_)) {
        std::uint32_t a = platform.FileAttributes(target_);
        if (a != kAttrInvalid && (a & kAttrReadOnly) != 0) platform.SetAttributes(target_, kAttrNormal);
        if (!platform.RemovePath(target_)) redirected_ = true;
      } else {
        redirected_ = false;
      }
    }
    std::string written_to;
    if (!redirected_) {
      if (override_path != nullptr) target_ = *override_path;
      std::string partial = target_ + kPartialSuffix;
      void* probe = platform.OpenForWrite(partial);
      if (probe == nullptr) {
        redirected_ = true;
        content_.clear();
        return WriteResult::kFailed;
      }
      platform.CloseOpen(probe);
      if (WriteWhole(platform, partial, content_) && platform.RenameFile(partial, target_)) {
        result = WriteResult::kTarget;
        written_to = target_;
      } else {
        platform.RemovePath(partial);
      }
    } else {
      for (int n = 1; n <= kSideNameAttempts; ++n) {
        side_path_ = override_path != nullptr ? *override_path : SideName(target_, n);
        void* h = platform.OpenForWrite(side_path_);
        if (h == nullptr) {
          if (override_path != nullptr) break;
          continue;
        }
        std::size_t got = content_.empty() ? 0 : platform.WriteOpen(h, content_.data(), content_.size());
        platform.CloseOpen(h);
        if (got == content_.size()) {
          result = WriteResult::kSideName;
          written_to = side_path_;
        }
        break;
      }
    }
    if (!written_to.empty() && attributes_ != kAttrNormal) platform.SetAttributes(written_to, attributes_);
  } catch (...) {
    QZAU_LOG("Exception Error!\n");
    result = WriteResult::kFailed;
  }
  content_.clear();
  return result;
}

WriteResult CModuleFile::WriteThroughDispatcher(AuFileDispatcher* dispatcher, const std::string* override_path) {
  if (dispatcher == nullptr) return WriteResult::kFailed;
  WriteResult result = WriteResult::kFailed;
  try {
    if (dispatcher->RemoveFile(target_) != kSOk) {
      std::uint32_t a = kAttrInvalid;
      dispatcher->GetFileAttributes(target_, &a);
      if (a != kAttrInvalid) {
        if ((a & kAttrReadOnly) != 0) dispatcher->SetFileAttributes(target_, kAttrNormal);
        if (dispatcher->RemoveFile(target_) != kSOk) redirected_ = true;
      } else {
        redirected_ = false;
      }
    }
    const auto size = static_cast<std::int32_t>(content_.size());
    auto write = [&](const std::string& path) {
      std::int32_t fp = 0;
      dispatcher->FileOpen(path, &fp);
      if (fp == 0) return -1;
      std::int32_t written = 0;
      dispatcher->FileWrite(content_, 1, size, fp, &written);
      dispatcher->FileClose(fp);
      return written == size ? 1 : 0;
    };
    std::string written_to;
    if (!redirected_) {
      if (override_path != nullptr) target_ = *override_path;
      std::string partial = target_ + kPartialSuffix;
      int w = write(partial);
      if (w < 0) {
        redirected_ = true;
        content_.clear();
        return WriteResult::kFailed;
      }
      if (w == 1 && dispatcher->FileRename(partial, target_) == kSOk) {
        result = WriteResult::kTarget;
        written_to = target_;
      } else {
        dispatcher->RemoveFile(partial);
      }
    } else {
      for (int n = 1; n <= kSideNameAttempts; ++n) {
        side_path_ = override_path != nullptr ? *override_path : SideName(target_, n);
        int w = write(side_path_);
        if (w < 0) {
          if (override_path != nullptr) break;
          continue;
        }
        if (w == 1) {
          result = WriteResult::kSideName;
          written_to = side_path_;
        }
        break;
      }
    }
    if (!written_to.empty() && attributes_ != kAttrNormal) dispatcher->SetFileAttributes(written_to, attributes_);
  } catch (...) {
    QZAU_LOG("Exception Error!\n");
    result = WriteResult::kFailed;
  }
  content_.clear();
  return result;
}

}  // namespace qzau
