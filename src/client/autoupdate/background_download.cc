#include "client/autoupdate/background_download.h"

#include <cstdlib>

#include "client/autoupdate/au_text.h"
#include "client/autoupdate/module_download.h"
#include "client/autoupdate/version_lists.h"

namespace qzau {

namespace {

bool Cancelled(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(); }

}  // namespace

std::string WininetDownloadLocation(int kind, const CPackageRecord* package, const CModuleRecord* module,
                                    const std::u16string& descriptor_url) {
  switch (kind) {
    case kDownloadInstallScript:
    case kDownloadModuleListScript:
      return package != nullptr ? ToUtf8(package->script_url) : std::string();
    case kDownloadModuleFile: {
      if (package == nullptr || module == nullptr) return std::string();
      std::string location = ToUtf8(package->module_url);
      if (location.empty() || location.back() != '/') location += '/';
      return location + ToUtf8(module->name);
    }
    case kDownloadPackageDescriptor:
      return ToUtf8(descriptor_url);
    default:
      return std::string();
  }
}

int WininetDownload(AuPlatform& platform, const std::string& location, const DownloadReceiver& deliver, int* status,
                    const std::atomic<bool>* cancel) {
  *status = 0;
  ParsedUrl url;
  if (ParseURL(location, &url) == 0) return 0;
  HttpOpenFailure failure = HttpOpenFailure::kNone;
  std::unique_ptr<AuHttpRequest> request =
      platform.OpenHttpRequest(kHttpAgent, url.host, url.port, url.object_path, url.tls, &failure);
  if (!request) return 0;
  int rounds = 0;
  int code = 0;
  for (;;) {
    if (!request->Send() && !request->Send()) return 0;
    if (!request->QueryStatus(&code)) return 0;
    if (code == 401 || code == 407) {
      unsigned char discard[kHttpBlock];
      std::size_t got = 0;
      while (request->Read(discard, sizeof discard, &got) && got > 0) {
      }
      if (!Cancelled(cancel) && ++rounds <= kCredentialRoundsMax && request->AskCredentials()) continue;
    }
    break;
  }
  if (code >= 300) {
    *status = code;
    return 0;
  }
  // A body that ends short of the length its header announced is no whole
  // body, whether or not the platform's reads notice it.
  std::string length_text;
  const bool length_known = request->QueryContentLength(&length_text) && !length_text.empty();
  const unsigned long long length = length_known ? std::strtoull(length_text.c_str(), nullptr, 10) : 0;
  unsigned long long received = 0;
  unsigned char block[kHttpBlock];
  for (;;) {
    if (Cancelled(cancel)) return 0;
    std::size_t got = 0;
    if (!request->Read(block, sizeof block, &got)) return 0;
    int again = 0;
    if (!request->QueryStatus(&again)) return 0;
    if (again >= 300) {
      *status = again;
      return 0;
    }
    if (got == 0 && length_known && received < length) return 0;
    received += got;
    deliver(block, got);
    if (got == 0) return 1;
  }
}

}  // namespace qzau
