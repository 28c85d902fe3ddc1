// Running the slice jobs of a frame on several threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace speedhq::detail {

using SliceJobFn = std::function<void(int)>;

// Runs jobs 0..count-1 on up to `threads` threads (the caller's included), started for this call.
void run_parallel(int count, int threads, const SliceJobFn& job);

// Worker threads kept between frames; run() hands out the jobs of one frame to them and to its caller
// and returns when all are done. Destruction stops and joins the workers.
class WorkerPool {
 public:
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  int threads() const { return int(workers_.size()) + 1; }
  void run(int count, const SliceJobFn& job);

 private:
  void work();
  void take_jobs();

  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable finished_;
  const SliceJobFn* job_ = nullptr;
  int count_ = 0;
  std::atomic<int> next_{0};
  std::uint64_t round_ = 0;
  int busy_ = 0;  // workers still in the current round
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace speedhq::detail
