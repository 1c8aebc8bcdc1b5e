// The poster and the workers of the control's background downloads on
// Windows: a message-only window of the control's apartment thread, whose
// window procedure runs what worker threads post to it, and worker threads
// that enter a single-threaded COM apartment of their own.
#pragma once

#include <windows.h>

#include <functional>

#include "client/autoupdate/background_download.h"

namespace qzau::win {

class WindowPoster : public AuPoster {
 public:
  // The window is made on first use, on the thread that uses it first (the
  // control's); that thread destroys the poster as well.
  WindowPoster() = default;
  // Frees the tasks not yet run, unrun, and destroys the window.
  ~WindowPoster() override;
  WindowPoster(const WindowPoster&) = delete;
  WindowPoster& operator=(const WindowPoster&) = delete;

  // Makes the window when there is none yet; false when it cannot be made.
  bool Ready();
  // From any thread; a task that cannot be posted is dropped.
  void Post(std::function<void()> task) override;

 private:
  HWND window_ = nullptr;
};

// Workers whose posts go to the poster (made ready on the calling thread).
WorkerStarter WindowWorkerStarter(WindowPoster* poster);

}  // namespace qzau::win
