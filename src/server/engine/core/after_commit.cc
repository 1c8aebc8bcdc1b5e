#include "server/engine/core/after_commit.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "server/support/graceful_shutdown.h"
#include "server/support/qzlog.h"

namespace qzeng {
namespace {

void RunJob(const std::function<void()>& job) {
  try {
    job();
  } catch (const std::exception& e) {
    xERR(__FILE__, __LINE__, "after-commit work failed: %s\n", e.what());
  } catch (...) {
    xERR(__FILE__, __LINE__, "after-commit work failed with an unknown exception\n");
  }
}

class AfterCommitPool {
 public:
  AfterCommitPool() {
    // A child made by fork has none of the workers: it starts its own, and
    // leaves the parent's queued jobs (and their objects) alone.
    pthread_atfork([] { Pool().m_.lock(); }, [] { Pool().m_.unlock(); },
                   [] {
                     AfterCommitPool& p = Pool();
                     new std::vector<std::thread>(std::move(p.workers_));  // not the child's to join
                     new std::deque<std::function<void()>>(std::move(p.queue_));
                     p.workers_.clear();
                     p.queue_.clear();
                     p.stopping_ = false;
                     // The parent's threads may have been waiting on these;
                     // the child starts with fresh ones over them (the old
                     // ones cannot be destroyed: their waiters are gone).
                     new (&p.work_) std::condition_variable();
                     new (&p.drain_) std::mutex();
                     p.m_.unlock();
                   });
  }
  ~AfterCommitPool() { Drain(); }

  static AfterCommitPool& Pool();

  void Submit(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> lock(m_);
      if (!stopping_ && queue_.size() < kAfterCommitQueueLimit) {
        if (workers_.empty()) {
          for (std::size_t i = 0; i < kAfterCommitWorkers; ++i) workers_.emplace_back([this] { Work(); });
        }
        IncreaseThreadCount();
        queue_.push_back(std::move(job));
        work_.notify_one();
        return;
      }
    }
    RunJob(job);
  }

  void Drain() {
    std::lock_guard<std::mutex> drainLock(drain_);
    std::vector<std::thread> workers;
    {
      std::lock_guard<std::mutex> lock(m_);
      stopping_ = true;
      workers.swap(workers_);
      work_.notify_all();
    }
    for (std::thread& t : workers) t.join();
    std::lock_guard<std::mutex> lock(m_);
    stopping_ = false;
  }

 private:
  void Work() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // draining and nothing left
      std::function<void()> job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      RunJob(job);
      DecreaseThreadCount();
      lock.lock();
    }
  }

  std::mutex drain_;
  std::mutex m_;
  std::condition_variable work_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> workers_;
  bool stopping_ = false;
};

AfterCommitPool& AfterCommitPool::Pool() {
  static AfterCommitPool pool;
  return pool;
}

}  // namespace

void SubmitAfterCommitWork(std::function<void()> job) { AfterCommitPool::Pool().Submit(std::move(job)); }

void DrainAfterCommitWork() { AfterCommitPool::Pool().Drain(); }

}  // namespace qzeng
