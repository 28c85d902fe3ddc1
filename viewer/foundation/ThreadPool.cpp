/*
 * Runs submitted tasks on a fixed set of threads that share one mutex-guarded queue. Submit
 * appends and wakes one worker, and each worker pops from the front and runs the task without the
 * lock. The destructor sets fStopping, and workers return only once the queue is empty.
 */
#include "ThreadPool.h"

#include <algorithm>
#include <utility>

TVelThreadPool::TVelThreadPool(std::size_t WorkerCount) {
  // A count of 0 is raised to 1.
  WorkerCount = std::max<std::size_t>(WorkerCount, 1);
  fWorkers.reserve(WorkerCount);
  for (std::size_t i = 0; i < WorkerCount; ++i)
    fWorkers.emplace_back([this] { WorkerLoop(); });
}

TVelThreadPool::~TVelThreadPool() {
  {
    // Setting the flag under the lock keeps a worker from checking the predicate and then missing
    // the wake-up.
    std::lock_guard lock(fMutex);
    fStopping = true;
  }
  fWake.notify_all();
  for (auto& worker : fWorkers)
    worker.join();
}

void TVelThreadPool::Submit(std::function<void()> Task) {
  {
    std::lock_guard lock(fMutex);
    fQueue.push_back(std::move(Task));
  }
  fWake.notify_one();
}

void TVelThreadPool::WorkerLoop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(fMutex);
      fWake.wait(lock, [this] { return fStopping || !fQueue.empty(); });
      if (fQueue.empty())
        return;  // stopping and nothing left to run
      task = std::move(fQueue.front());
      fQueue.pop_front();
    }
    // Runs outside the lock, so other workers can take tasks meanwhile.
    task();
  }
}

TVelThreadPool& TVelThreadPool::Default() {
  // hardware_concurrency may return 0; max guarantees at least 2 workers.
  static TVelThreadPool pool(std::max(2u, std::thread::hardware_concurrency()));
  return pool;
}
