#include "client/autoupdate/post_queue.h"

#include <thread>
#include <utility>

namespace qzau {

void PostQueue::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    tasks_.push_back(std::move(task));
  }
  posted_.notify_all();
}

bool PostQueue::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> hold(lock_);
      if (!posted_.wait_until(hold, until, [this] { return !tasks_.empty(); })) return done();
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

void PostQueue::Clear() {
  std::lock_guard<std::mutex> hold(lock_);
  tasks_.clear();
}

namespace {

class ThreadWorker : public AuWorker {
 public:
  ThreadWorker(PostQueue* queue, std::function<void(AuPoster&)> work)
      : thread_([queue, work = std::move(work)] { work(*queue); }) {}
  ~ThreadWorker() override {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

}  // namespace

WorkerStarter ThreadWorkerStarter(PostQueue* queue) {
  return [queue](std::function<void(AuPoster&)> work) -> std::unique_ptr<AuWorker> {
    return std::make_unique<ThreadWorker>(queue, std::move(work));
  };
}

}  // namespace qzau
