#pragma once
// Bulk memory copies. Every copy of the viewer goes through these three routines.

#include <cstddef>
#include <cstdint>

// Copies Count bytes from Source to Dest. The ranges may overlap (the result is as if Source were
// copied out first); Count <= 0 or Source == Dest copies nothing. Destination first.
void CopyMemoryFast(void* Dest, const void* Source, std::ptrdiff_t Count);

// The same copy with the source first.
void MoveFast(const void* Source, void* Dest, std::ptrdiff_t Count);

// Copies Size bytes from PSrc to PDst in Threads blocks that run in parallel on the default thread
// pool; returns when every block is done. The last block takes the remainder of Size / Threads.
// Threads <= 0, ranges that overlap and copies smaller than kSplitFrom are copied by one MoveFast
// on the caller's thread.
inline constexpr std::uint64_t kSplitFrom = 1024 * 1024;
void MoveThreading(const void* PSrc, void* PDst, std::uint64_t Size, int Threads);
