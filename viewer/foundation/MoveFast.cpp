#include "MoveFast.h"

#include "ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

void CopyMemoryFast(void* Dest, const void* Source, std::ptrdiff_t Count) {
  if (Count <= 0 || Dest == Source)
    return;
  // The C library's memmove is overlap-safe and vectorised on both platforms we build for.
  std::memmove(Dest, Source, static_cast<std::size_t>(Count));
}

void MoveFast(const void* Source, void* Dest, std::ptrdiff_t Count) {
  CopyMemoryFast(Dest, Source, Count);
}

namespace {

bool RangesOverlap(const void* A, const void* B, std::uint64_t Size) {
  const auto a = reinterpret_cast<std::uintptr_t>(A);
  const auto b = reinterpret_cast<std::uintptr_t>(B);
  return a < b ? b - a < Size : a - b < Size;
}

// One MoveThreading call, shared by the caller and the pool tasks that help it: whoever holds a
// reference may still claim a block, so the job lives until the last of them lets go.
class TMoveJob {
public:
  TMoveJob(const void* Src, void* Dst, std::uint64_t Size, int Blocks)
      : fSrc(static_cast<const std::uint8_t*>(Src)), fDst(static_cast<std::uint8_t*>(Dst)),
        fSize(Size), fBlocks(Blocks), fBlockSize(Size / static_cast<std::uint64_t>(Blocks)) {}

  // Copies blocks until none is left unclaimed.
  void RunBlocks() {
    for (std::int64_t i = fNext.fetch_add(1); i < fBlocks; i = fNext.fetch_add(1)) {
      const std::uint64_t offset = fBlockSize * static_cast<std::uint64_t>(i);
      const std::uint64_t count = i == fBlocks - 1 ? fSize - offset : fBlockSize;
      if (count > 0)
        std::memcpy(fDst + offset, fSrc + offset, static_cast<std::size_t>(count));
      std::lock_guard lock(fMutex);
      if (++fFinished == fBlocks)
        fAllDone.notify_all();
    }
  }

  void WaitAll() {
    std::unique_lock lock(fMutex);
    fAllDone.wait(lock, [this] { return fFinished == fBlocks; });
  }

private:
  const std::uint8_t* const fSrc;
  std::uint8_t* const fDst;
  const std::uint64_t fSize;
  const int fBlocks;
  const std::uint64_t fBlockSize;
  std::atomic<std::int64_t> fNext{0};  // wide enough never to wrap, however many claim
  std::mutex fMutex;
  std::condition_variable fAllDone;
  int fFinished = 0;
};

}  // namespace

void MoveThreading(const void* PSrc, void* PDst, std::uint64_t Size, int Threads) {
  // With fewer bytes than blocks every block but the last is empty: one copy does the same. Below
  // kSplitFrom one copy on the caller's thread is done before a helper has even woken up (under Wine
  // a hand-off costs 0.1-2 ms against 7 us for a 460 KB copy), and the byte rings copy under their
  // lock: every hand-off would hold the lock that much longer.
  if (Threads <= 1 || Size < kSplitFrom || Size < static_cast<std::uint64_t>(Threads) ||
      RangesOverlap(PSrc, PDst, Size)) {
    MoveFast(PSrc, PDst, static_cast<std::ptrdiff_t>(Size));
    return;
  }
  auto job = std::make_shared<TMoveJob>(PSrc, PDst, Size, Threads);
  // The caller copies blocks too: the call then makes progress even when every pool worker is busy,
  // or when it is itself running on a pool worker.
  TVelThreadPool& pool = TVelThreadPool::Default();
  const std::size_t helpers = std::min<std::size_t>(static_cast<std::size_t>(Threads - 1), pool.WorkerCount());
  for (std::size_t i = 0; i < helpers; ++i)
    pool.Submit([job] { job->RunBlocks(); });
  job->RunBlocks();
  job->WaitAll();
}
