/*
 * Runs numbered jobs on several threads. run_parallel starts threads for a single call, and
 * WorkerPool keeps threads waiting between rounds. In both, threads claim indices from a shared
 * atomic counter, so each index runs exactly once, and the calling thread takes jobs too.
 */
#include "parallel.h"

namespace speedhq::detail {

void run_parallel(int count, int threads, const SliceJobFn& job) {
  threads = std::clamp(threads, 1, std::max(count, 1));
  if (threads == 1) {
    for (int i = 0; i < count; ++i) job(i);
    return;
  }
  std::atomic<int> next{0};
  auto worker = [&] {
    for (int i; (i = next.fetch_add(1)) < count;) job(i);
  };
  // The jthreads join when pool is destroyed at return, so the call ends only after every job has
  // finished.
  std::vector<std::jthread> pool;
  pool.reserve(std::size_t(threads - 1));
  for (int t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
}

WorkerPool::WorkerPool(int threads) {
  for (int t = 1; t < threads; ++t) workers_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  start_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void WorkerPool::take_jobs() {
  for (int i; (i = next_.fetch_add(1)) < count_;) (*job_)(i);
}

void WorkerPool::run(int count, const SliceJobFn& job) {
  if (workers_.empty() || count <= 1) {
    for (int i = 0; i < count; ++i) job(i);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    job_ = &job;
    count_ = count;
    next_ = 0;
    busy_ = int(workers_.size());
    // The new round_ value lets a waiting worker tell a fresh round from a spurious wake-up. busy_
    // counts the workers that have not yet left take_jobs for this round.
    ++round_;
  }
  start_.notify_all();
  take_jobs();
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [this] { return busy_ == 0; });
  job_ = nullptr;
}

void WorkerPool::work() {
  std::uint64_t seen = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    start_.wait(lock, [&] { return stop_ || round_ != seen; });
    if (stop_) return;
    seen = round_;
    lock.unlock();
    take_jobs();
    lock.lock();
    if (--busy_ == 0) finished_.notify_one();
  }
}

}  // namespace speedhq::detail
