// The workers of the engine's after-commit work (notification delivery and
// file deletion once a transaction has ended). A small fixed pool of threads
// takes jobs from a bounded queue; when the queue is full the job runs on
// the caller's thread, so no work is ever dropped and memory stays bounded.
// Each queued job counts as a busy thread of the graceful shutdown, which
// therefore waits for it; DrainAfterCommitWork waits for every job and stops
// the workers (they start again with the next job). The pool is drained at
// process exit as well.
#pragma once

#include <cstddef>
#include <functional>

namespace qzeng {

// Number of worker threads and the most jobs waiting at once.
constexpr std::size_t kAfterCommitWorkers = 4;
constexpr std::size_t kAfterCommitQueueLimit = 256;

// Hands a job to the workers (or runs it here when the queue is full or the
// pool is draining). The job must not throw; an exception is logged.
void SubmitAfterCommitWork(std::function<void()> job);

// Waits until every job handed over so far has finished and joins the
// workers.
void DrainAfterCommitWork();

}  // namespace qzeng
