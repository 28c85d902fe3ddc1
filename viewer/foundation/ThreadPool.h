#pragma once
// A small pool of worker threads of our own that runs queued tasks in arrival order.
// Tasks must not throw; a task that does ends the program (as an escaping exception on any thread would).

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class TVelThreadPool {
public:
  explicit TVelThreadPool(std::size_t WorkerCount);
  ~TVelThreadPool();  // runs what is queued, then joins every worker
  TVelThreadPool(const TVelThreadPool&) = delete;
  TVelThreadPool& operator=(const TVelThreadPool&) = delete;

  void Submit(std::function<void()> Task);
  std::size_t WorkerCount() const { return fWorkers.size(); }

  // The process-wide pool: one worker per hardware thread (at least 2), started on first use.
  static TVelThreadPool& Default();

private:
  void WorkerLoop();

  std::mutex fMutex;
  std::condition_variable fWake;
  std::deque<std::function<void()>> fQueue;
  bool fStopping = false;
  std::vector<std::thread> fWorkers;
};
