// The poster and the workers of background downloads in the Linux build
// and the tests: a queue of tasks the owner thread runs itself, and worker
// threads of the standard library. (The Windows libraries post to a message
// window instead: win/window_worker.h.)
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "client/autoupdate/background_download.h"

namespace qzau {

// A poster whose tasks the owner thread runs itself (the Linux build and
// the tests).
class PostQueue : public AuPoster {
 public:
  void Post(std::function<void()> task) override;
  // Runs the posted tasks on the calling thread as they arrive until done()
  // holds (asked first and after each task) or the time has passed; true
  // when done() held.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Drops the tasks not yet run.
  void Clear();

 private:
  std::mutex lock_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> tasks_;
};

// Workers on std::thread posting to the queue.
WorkerStarter ThreadWorkerStarter(PostQueue* queue);

}  // namespace qzau
