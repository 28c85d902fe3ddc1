#include "MoveFast.h"
#include "ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

namespace {

using TBytes = std::vector<std::uint8_t>;

TBytes Pattern(std::size_t Size, std::uint8_t Seed) {
  TBytes bytes(Size);
  for (std::size_t i = 0; i < Size; ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 7 + Seed + (i >> 8));
  return bytes;
}

constexpr std::size_t MiB = 1 << 20;

// A copy inside one buffer of `Total` bytes, from offset Src to offset Dst, checked against memmove.
struct TCopyCase {
  std::size_t Total, Src, Dst, Count;
};

const TCopyCase CopyCases[] = {
    {16, 0, 8, 0},            // nothing to copy
    {16, 0, 8, 1},            // one byte
    {16, 0, 8, 3},            // less than a word
    {200, 0, 100, 100},       // disjoint, exactly adjacent
    {101, 0, 1, 100},         // destination one ahead: must not smear the first byte
    {101, 1, 0, 100},         // destination one behind
    {4096, 0, 1000, 3000},    // large forward overlap
    {4096, 1000, 0, 3000},    // large backward overlap
    {50, 7, 7, 40},           // same range
    {2 * MiB + 6, 0, MiB + 3, MiB + 3},  // odd-sized large block, disjoint
};

TEST(MoveFast, SingleCopiesMatchMemmoveInBothArgumentOrders) {
  for (const auto& c : CopyCases) {
    SCOPED_TRACE(testing::Message() << "src " << c.Src << " dst " << c.Dst << " count " << c.Count);
    TBytes expected = Pattern(c.Total, 3);
    std::memmove(expected.data() + c.Dst, expected.data() + c.Src, c.Count);

    TBytes viaCopy = Pattern(c.Total, 3);
    CopyMemoryFast(viaCopy.data() + c.Dst, viaCopy.data() + c.Src, static_cast<std::ptrdiff_t>(c.Count));
    EXPECT_EQ(viaCopy, expected);

    TBytes viaMove = Pattern(c.Total, 3);
    MoveFast(viaMove.data() + c.Src, viaMove.data() + c.Dst, static_cast<std::ptrdiff_t>(c.Count));
    EXPECT_EQ(viaMove, expected);
  }
}

TEST(MoveFast, NegativeCountCopiesNothing) {
  TBytes src = Pattern(8, 1), dst(8, 0);
  CopyMemoryFast(dst.data(), src.data(), -5);
  MoveFast(src.data(), dst.data(), -1);
  EXPECT_EQ(dst, TBytes(8, 0));
}

TEST(MoveThreading, MatchesMemmoveForEverySizeAndBlockCount) {
  const std::size_t sizes[] = {0, 1, 3, 4, 10, 4097, MiB + 3};
  const int blockCounts[] = {-3, 0, 1, 2, 4, 7, 64};
  for (std::size_t size : sizes) {
    const TBytes src = Pattern(size, 9);
    for (int threads : blockCounts) {
      SCOPED_TRACE(testing::Message() << "size " << size << " threads " << threads);
      TBytes dst(size + 2, 0xEE);  // a guard byte either side
      MoveThreading(src.data(), dst.data() + 1, size, threads);
      EXPECT_EQ(dst.front(), 0xEE);
      EXPECT_EQ(dst.back(), 0xEE);
      EXPECT_TRUE(std::equal(src.begin(), src.end(), dst.begin() + 1));
    }
  }
}

TEST(MoveThreading, OverlappingRangesMatchMemmove) {
  for (const auto& c : CopyCases) {
    for (int threads : {1, 4, 8}) {
      SCOPED_TRACE(testing::Message() << "src " << c.Src << " dst " << c.Dst << " count " << c.Count
                                      << " threads " << threads);
      TBytes expected = Pattern(c.Total, 5);
      std::memmove(expected.data() + c.Dst, expected.data() + c.Src, c.Count);
      TBytes actual = Pattern(c.Total, 5);
      MoveThreading(actual.data() + c.Src, actual.data() + c.Dst, c.Count, threads);
      EXPECT_EQ(actual, expected);
    }
  }
}

// Waits for `Count` completions, for at most a few seconds (a hang shows as a failure, not a stuck run).
class TCompletion {
public:
  void Done() {
    std::lock_guard lock(fMutex);
    ++fDone;
    fCond.notify_all();
  }
  bool WaitFor(int Count) {
    std::unique_lock lock(fMutex);
    return fCond.wait_for(lock, std::chrono::seconds(60), [&] { return fDone >= Count; });
  }

private:
  std::mutex fMutex;
  std::condition_variable fCond;
  int fDone = 0;
};

TEST(MoveThreading, EightCallersAtOnceEachGetTheirOwnCopy) {
  constexpr int callers = 8, rounds = 4;
  constexpr std::size_t size = MiB + 3;
  std::vector<TBytes> sources, targets;
  for (int c = 0; c < callers; ++c) {
    sources.push_back(Pattern(size, static_cast<std::uint8_t>(c * 31)));
    targets.emplace_back(size);
  }
  std::atomic<int> mismatches{0};
  {
    std::vector<std::jthread> threads;
    for (int c = 0; c < callers; ++c)
      threads.emplace_back([&, c] {
        for (int r = 0; r < rounds; ++r) {
          std::fill(targets[c].begin(), targets[c].end(), 0);
          MoveThreading(sources[c].data(), targets[c].data(), size, 4);
          if (targets[c] != sources[c])
            ++mismatches;
        }
      });
  }
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(MoveThreading, CompletesWhenCalledFromEveryPoolWorker) {
  // Every worker of the pool is busy with a copy of its own that asks for more blocks than there
  // are workers: each call must still finish.
  TVelThreadPool& pool = TVelThreadPool::Default();
  const int tasks = static_cast<int>(pool.WorkerCount()) * 2;
  // Shared with the tasks, so that a test given up on leaves them nothing dangling.
  struct TWork {
    std::vector<TBytes> Sources, Targets;
    TCompletion Completion;
  };
  const auto work = std::make_shared<TWork>();
  for (int t = 0; t < tasks; ++t) {
    work->Sources.push_back(Pattern(kSplitFrom + 5, static_cast<std::uint8_t>(t)));
    work->Targets.emplace_back(work->Sources.back().size());
  }
  for (int t = 0; t < tasks; ++t)
    pool.Submit([work, t] {
      MoveThreading(work->Sources[t].data(), work->Targets[t].data(), work->Sources[t].size(), 16);
      work->Completion.Done();
    });
  ASSERT_TRUE(work->Completion.WaitFor(tasks));
  for (int t = 0; t < tasks; ++t)
    EXPECT_EQ(work->Targets[t], work->Sources[t]) << "task " << t;
}

TEST(ThreadPool, RunsEveryQueuedTaskBeforeItIsDestroyed) {
  std::atomic<int> ran{0};
  {
    TVelThreadPool pool(3);
    EXPECT_EQ(pool.WorkerCount(), 3u);
    for (int i = 0; i < 100; ++i)
      pool.Submit([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 100);
}

}  // namespace
