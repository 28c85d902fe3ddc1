// Parallel block copy against one plain memcpy on large blocks.
#include "MoveFast.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// This is the baseline: one memcpy of the whole block. DoNotOptimize and ClobberMemory keep the
// copy from being dropped, and bytes per iteration give a copy rate.
void BM_Memcpy(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  std::vector<char> src(size, 1), dst(size, 0);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), size);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_MoveThreading(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  std::vector<char> src(size, 1), dst(size, 0);
  for (auto _ : state) {
    MoveThreading(src.data(), dst.data(), size, threads);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// One MiB is 1,048,576 bytes.
constexpr long MiB = 1 << 20;

}  // namespace

BENCHMARK(BM_Memcpy)->Arg(4 * MiB)->Arg(16 * MiB)->UseRealTime();
// Runs every size with every thread count: six runs, 4 and 16 MiB by 2, 4 and 8 threads.
BENCHMARK(BM_MoveThreading)->ArgsProduct({{4 * MiB, 16 * MiB}, {2, 4, 8}})->UseRealTime();
