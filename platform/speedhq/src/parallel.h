// Runs jobs 0..count-1 on up to `threads` threads (the caller's included) and waits for all of them.
#pragma once

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace speedhq::detail {

template <class Job>
void run_parallel(int count, int threads, const Job& job) {
  threads = std::clamp(threads, 1, std::max(count, 1));
  if (threads == 1) {
    for (int i = 0; i < count; ++i) job(i);
    return;
  }
  std::atomic<int> next{0};
  auto worker = [&] {
    for (int i; (i = next.fetch_add(1)) < count;) job(i);
  };
  std::vector<std::jthread> pool;
  pool.reserve(std::size_t(threads - 1));
  for (int t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
}

}  // namespace speedhq::detail
