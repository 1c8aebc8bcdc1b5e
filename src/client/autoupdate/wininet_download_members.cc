// The control's background download: the worker transfers and posts, the
// control's thread hands each block to the receiver of the kind and raises
// the failure (background_download.h).
#include <utility>

#include "client/autoupdate/control_log.h"
#include "client/autoupdate/qzau_ctrl_core.h"

namespace qzau {

void CQZAUCtrlCore::SetDownloadReceiver(std::int16_t kind, DownloadReceiver receiver) {
  receivers_[kind] = std::move(receiver);
}

hresult CQZAUCtrlCore::StartWininetDownload(std::int16_t kind, const CModuleRecord* module) {
  if (worker_ != nullptr || !worker_starter_) return kEFail;
  const std::string location = WininetDownloadLocation(kind, Current(), module, package_url_);
  if (location.empty()) return kEFail;
  download_mode_ = kind;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<char> alive = alive_;
  AuPlatform* platform = &platform_;
  // The worker reads only its own copies and the platform's HTTP request;
  // what it posts touches the control only while the control lives.
  worker_ = worker_starter_([this, platform, location, kind, cancel, alive](AuPoster& post) {
    int status = 0;
    const int whole = WininetDownload(
        *platform, location,
        [&](const unsigned char* bytes, std::size_t count) {
          post.Post([this, alive, kind, block = std::vector<unsigned char>(bytes, bytes + count)] {
            if (alive.lock()) OnDownloadBlock(kind, block);
          });
        },
        &status, cancel.get());
    if (whole == 0 && !cancel->load()) {
      post.Post([this, alive, status] {
        if (alive.lock()) OnDownloadFailed(status);
      });
    }
  });
  if (worker_ == nullptr) {
    QZAU_LOG("CreateThread() failed\n");
    return kEFail;
  }
  download_cancel_ = std::move(cancel);
  return kSOk;
}

void CQZAUCtrlCore::OnDownloadBlock(std::int16_t kind, const std::vector<unsigned char>& bytes) {
  // The end leaves the control free for the next download before the
  // receiver runs, as the receiver may start it.
  if (bytes.empty()) EndDownload(false);
  auto it = receivers_.find(kind);
  if (it == receivers_.end() || !it->second) return;
  try {
    it->second(bytes.empty() ? nullptr : bytes.data(), bytes.size());
  } catch (...) {
    QZAU_LOG("Exception Error!\n");
  }
}

void CQZAUCtrlCore::OnDownloadFailed(int status) {
  EndDownload(false);
  QZAU_LOG("WininetDownload() failed, status %d\n", status);
  FireEvent(u"OnErrorRaised", kReasonHttpStatus, status);
}

void CQZAUCtrlCore::EndDownload(bool cancel) {
  if (cancel && download_cancel_ != nullptr) download_cancel_->store(true);
  // The worker's last post is made; its thread ends by itself.
  std::unique_ptr<AuWorker> finished = std::move(worker_);
  download_cancel_.reset();
}

}  // namespace qzau
