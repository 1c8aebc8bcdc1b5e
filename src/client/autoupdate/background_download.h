// The control's background download (WinINet on Windows, the project's
// HTTP client here): one location fetched on a worker thread of its own,
// every block it reads posted back to the control's thread, where the
// receiver of the download's kind takes it (the final call with no bytes
// says the body is complete) and where a failure raises OnErrorRaised.
//
// The worker never touches the control: it reads through the platform's
// HTTP request and posts copies of what it read. The poster of the Windows
// control is a message window of the control's apartment thread; tests and
// the Linux build use PostQueue (post_queue.h), drained by the thread that
// owns it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client/autoupdate/au_platform.h"
#include "client/autoupdate/package_records.h"

namespace qzau {

// The kinds of a background download (the control's download mode).
enum DownloadKind : std::int16_t {
  kDownloadInstallScript = 1,      // the current package's install script
  kDownloadModuleFile = 2,         // a module of the current package
  kDownloadModuleListScript = 3,   // the current package's install script, for its module list
  kDownloadPackageDescriptor = 4,  // the package descriptor (Package)
};

// The data of a download: a block of count bytes; count 0 is the end.
using DownloadReceiver = std::function<void(const unsigned char* bytes, std::size_t count)>;

// Hands tasks from a worker thread to the thread that owns the poster; they
// run there in the order posted. A task posted after the owner has gone is
// dropped unrun.
class AuPoster {
 public:
  virtual ~AuPoster() = default;
  virtual void Post(std::function<void()> task) = 0;
};

// A started worker thread; its destructor waits for the thread to end.
class AuWorker {
 public:
  virtual ~AuWorker() = default;
};

// Starts work on a thread of its own (a single-threaded COM apartment on
// Windows) with the poster of the calling thread; null when no thread
// could be started.
using WorkerStarter = std::function<std::unique_ptr<AuWorker>(std::function<void(AuPoster&)> work)>;

// The location of a download of the kind: kinds 1 and 3 the package's
// install-script location, kind 2 the package's module location with a "/"
// when it has none at its end and the module's file name, kind 4 the
// package descriptor's location; "" for any other kind, or without the
// package or module the kind needs.
std::string WininetDownloadLocation(int kind, const CPackageRecord* package, const CModuleRecord* module,
                                    const std::u16string& descriptor_url);

// The transfer of one location on the calling thread: the request, the
// send (once more when it fails) and the credential rounds of 401 and 407
// as DownloadClientModules does them, then every block read through
// deliver, and a last call with no bytes when the body is complete.
// 1 when the whole body was delivered; 0 otherwise, with *status the HTTP
// status of 300 or more that ended it (0 when there was none: no answer,
// a read that failed, a location that is not HTTP). A set cancel flag ends
// the transfer before the next block.
int WininetDownload(AuPlatform& platform, const std::string& location, const DownloadReceiver& deliver, int* status,
                    const std::atomic<bool>* cancel = nullptr);

}  // namespace qzau
