/*
 * Tests of two rings. TVelQueBuffer is a byte ring with a read cursor R and a write cursor W in a
 * capacity C. TVelQueListBuffer is a fixed number of fixed-size slots, each holding one numbered
 * frame. Each has edge-case tests, a randomised run checked after every step against a std::deque,
 * and a producer and consumer thread test driven by RunUntilDone with a 60-second bound.
 */
#include "VelClasses.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <numeric>
#include <random>
#include <thread>

namespace {

// Count bytes counting up from First, wrapping at 256; Seq(5) is {1, 2, 3, 4, 5}.
std::vector<uint8_t> Seq(int Count, int First = 1) {
  std::vector<uint8_t> v(static_cast<size_t>(Count));
  std::iota(v.begin(), v.end(), static_cast<uint8_t>(First));
  return v;
}

// ---- byte ring ----

TEST(ByteRing, FillsToFullAndReadsBackInOrder) {
  TVelQueBuffer q(8);
  const auto data = Seq(8);
  EXPECT_TRUE(q.Write(data.data(), 8));
  EXPECT_EQ(q.ReadableSize(), 8);
  EXPECT_EQ(q.EmptySize(), 0);
  // When the ring is full, R equals W just as when it is empty; only ReadableSize tells the two
  // apart.
  EXPECT_EQ(q.ReadCursor(), q.WriteCursor());
  const uint8_t extra = 99;
  EXPECT_TRUE(q.Write(&extra, 1));  // cut to the free space: nothing stored
  EXPECT_EQ(q.WrittenSize(), 8);
  std::vector<uint8_t> out(8);
  EXPECT_EQ(q.Read(out.data(), 8, false), 8);
  EXPECT_EQ(out, data);
  EXPECT_EQ(q.ReadableSize(), 0);

  const auto nine = Seq(9);
  // Nine bytes exceed the capacity of 8, so the write is refused outright rather than cut. A
  // negative size or a null source is refused too.
  EXPECT_FALSE(q.Write(nine.data(), 9));
  EXPECT_FALSE(q.Write(nine.data(), -1));
  EXPECT_FALSE(q.Write(static_cast<const void*>(nullptr), 1));
  EXPECT_EQ(q.ReadableSize(), 0);
}

TEST(ByteRing, WritesAndPeeksAcrossTheEnd) {
  TVelQueBuffer q(8);
  const auto six = Seq(6, 100);
  ASSERT_TRUE(q.Write(six.data(), 6));
  q.RFlush(6);
  ASSERT_EQ(q.ReadCursor(), 6);
  const auto five = Seq(5);
  // From W = 6, two bytes go to slots 6 and 7 and three wrap to slots 0 to 2, so W = (6 + 5) mod 8
  // = 3.
  ASSERT_TRUE(q.Write(five.data(), 5));
  EXPECT_EQ(q.WriteCursor(), 3);
  EXPECT_EQ(q.PRootBuffer()[6], 1);
  EXPECT_EQ(q.PRootBuffer()[7], 2);
  EXPECT_EQ(q.PRootBuffer()[0], 3);
  std::vector<uint8_t> out(5);
  // With hold set, the read copies the bytes but leaves R at 6, so all five stay readable.
  EXPECT_EQ(q.Read(out.data(), 5, true), 5);
  EXPECT_EQ(out, five);
  EXPECT_EQ(q.ReadCursor(), 6);
  EXPECT_EQ(q.ReadableSize(), 5);
  // RFlush of more than is readable discards everything, and so does -1.
  q.RFlush(100);
  EXPECT_EQ(q.ReadableSize(), 0);
  ASSERT_TRUE(q.Write(five.data(), 5));
  q.RFlush(-1);
  EXPECT_EQ(q.ReadableSize(), 0);
}

TEST(ByteRing, CommitsAndCompaction) {
  TVelQueBuffer q(8);
  ASSERT_TRUE(q.Write(8));  // a commit ending at the end of the data leaves W at 0 and the ring full
  EXPECT_EQ(q.WriteCursor(), 0);
  EXPECT_EQ(q.ReadableSize(), 8);
  EXPECT_FALSE(q.Write(1));  // would overrun unread bytes
  q.RFlush(-1);

  q.Clear(true);
  const auto seven = Seq(7);
  ASSERT_TRUE(q.Write(seven.data(), 7));
  q.RFlush(4);
  // W is at 7, so only one byte lies before the end of the area. Committing 2 fails even though 5
  // bytes are free.
  EXPECT_FALSE(q.Write(2));  // past the end of the data area
  // The three unread bytes move to the start, and the 4 bytes that preceded them are returned as
  // reclaimed.
  EXPECT_EQ(q.GarbageFlush(), 4);
  EXPECT_EQ(q.ReadCursor(), 0);
  EXPECT_EQ(q.WriteCursor(), 3);
  EXPECT_EQ(std::vector<uint8_t>(q.PRootBuffer(), q.PRootBuffer() + 3), (std::vector<uint8_t>{5, 6, 7}));

  // With the unread bytes wrapped nothing moves.
  q.RFlush(3);
  const auto six = Seq(6);
  ASSERT_TRUE(q.Write(six.data(), 6));
  // R and W were both at 3, so the six bytes fill slots 3 to 7 and 0, leaving W = 1. RFlush(4)
  // moves R to 7, so the unread bytes wrap around the end.
  q.RFlush(4);
  ASSERT_LT(q.WriteCursor(), q.ReadCursor());
  EXPECT_EQ(q.GarbageFlush(), 0);
}

TEST(ByteRing, CapacityChanges) {
  TVelQueBuffer q(8);
  const auto data = Seq(3);
  q.Write(data.data(), 3);
  // A negative size or an unchanged size keeps the contents. A new size of 16 drops them and
  // resets WrittenSize.
  q.SetBufferSize(-1);
  q.SetBufferSize(8);
  EXPECT_EQ(q.ReadableSize(), 3);
  q.SetBufferSize(16);
  EXPECT_EQ(q.BufferSize(), 16);
  EXPECT_EQ(q.ReadableSize(), 0);
  EXPECT_EQ(q.WrittenSize(), 0);
  // At capacity zero there is no buffer, and every write, clear and read fails or returns 0.
  q.SetBufferSize(0);
  EXPECT_EQ(q.BufferSize(), 0);
  EXPECT_EQ(q.PRootBuffer(), nullptr);
  EXPECT_FALSE(q.Clear(false));
  EXPECT_FALSE(q.Write(data.data(), 1));
  EXPECT_FALSE(q.Write(1));
  uint8_t b;
  EXPECT_EQ(q.Read(&b, 1, false), 0);
  EXPECT_EQ(q.PRBuffer(), nullptr);
}

TEST(ByteRing, ReadCursorNeverPassesTheWriteCursor) {
  TVelQueBuffer q(8);
  const auto five = Seq(5);
  q.Write(five.data(), 5);
  q.SetReadCursor(7);  // R <= W: stops at W
  EXPECT_EQ(q.ReadCursor(), 5);
  q.SetReadCursor(1);  // moved back: older bytes readable again
  EXPECT_EQ(q.ReadableSize(), 4);
  // A negative position is ignored, so R stays at 1.
  q.SetReadCursor(-3);
  EXPECT_EQ(q.ReadCursor(), 1);

  q.RFlush(-1);
  q.Write(five.data(), 5);  // R = 5, W = 2 (wrapped)
  ASSERT_EQ(q.WriteCursor(), 2);
  // Here 100 is capped to C + W = 8 + 2 = 10, and 10 mod 8 = 2, which puts R on W.
  q.SetReadCursor(100);  // R > W: at most C + W, taken modulo C
  EXPECT_EQ(q.ReadCursor(), 2);
  EXPECT_EQ(q.ReadableSize(), 0);
}

TEST(ByteRing, StreamWritesTakeOnlyWhatFits) {
  TVelQueBuffer q(8);
  TMemoryStream s(Seq(12));
  EXPECT_FALSE(q.Write(&s, 13));  // the stream holds fewer bytes
  EXPECT_FALSE(q.Write(&s, 9));   // more than the capacity
  ASSERT_TRUE(q.Write(&s, 6));
  // The second write is accepted, but only 2 of its 6 bytes fit, so the ring holds stream bytes 1
  // to 8.
  ASSERT_TRUE(q.Write(&s, 6));  // two fit
  EXPECT_EQ(q.ReadableSize(), 8);
  std::vector<uint8_t> out(8);
  q.Read(out.data(), 8, false);
  EXPECT_EQ(out, Seq(8));
}

// Random operations on the ring and on a plain queue of bytes must agree. -1 marks a byte whose
// value the ring does not define (committed by WFlush without being written).
TEST(ByteRing, AgreesWithAReferenceQueue) {
  // A fixed seed makes every run perform the same operations.
  std::mt19937 rng(12345);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int round = 0; round < 60; ++round) {
    const int cap = pick(1, 40);
    TVelQueBuffer q(cap);
    std::deque<int> ref;
    int64_t written = 0;
    uint8_t next = 0;
    for (int step = 0; step < 400; ++step) {
      const int op = pick(0, 8);
      // The free space is taken before the operation, because that is the space the operation can
      // use.
      const int free = cap - static_cast<int>(ref.size());
      if (op <= 2) {
        const int size = pick(-1, cap + 2);
        std::vector<uint8_t> src(static_cast<size_t>(std::max(size, 0)) + 1);  // never a null pointer
        for (auto& b : src) b = next++;
        q.SetAutoGarbageFlush(op == 2);
        // The call succeeds for any size from 0 to cap but stores only min(size, free) bytes. The
        // automatic garbage flush is switched on and off here, and it must not change what is
        // readable.
        const bool ok = q.Write(src.data(), size);
        ASSERT_EQ(ok, size >= 0 && size <= cap);
        const int n = ok ? std::min(size, free) : 0;
        ref.insert(ref.end(), src.begin(), src.begin() + n);
        written += n;
      } else if (op == 3) {
        const int size = pick(-1, cap + 1);
        const int toEnd = q.EmptySizeToEnd();
        // Bytes placed through PWBuffer must fit both the contiguous space before the end and the
        // total free space.
        const bool fits = size >= 0 && size <= std::min(toEnd, free);
        std::vector<uint8_t> placed(static_cast<size_t>(fits ? size : 0));
        for (auto& b : placed) b = next++;
        if (fits) std::copy(placed.begin(), placed.end(), q.PWBuffer());
        ASSERT_EQ(q.Write(size), fits);
        ref.insert(ref.end(), placed.begin(), placed.end());
        written += placed.size();
      } else if (op <= 5) {
        const int size = pick(-1, cap + 2);
        const bool hold = op == 5;
        std::vector<uint8_t> out(static_cast<size_t>(std::max(size, 0)) + 1);
        // Read returns the size clamped to between 0 and the readable count. Bytes marked -1 are
        // not compared.
        const int n = q.Read(out.data(), size, hold);
        ASSERT_EQ(n, std::clamp(size, 0, static_cast<int>(ref.size())));
        for (int i = 0; i < n; ++i) {
          if (ref[i] >= 0) {
            ASSERT_EQ(out[i], ref[i]) << "byte " << i;
          }
        }
        if (!hold) ref.erase(ref.begin(), ref.begin() + n);
      } else if (op == 6) {
        const int size = pick(-1, cap + 1);
        q.RFlush(size);
        // A negative size discards every unread byte.
        ref.erase(ref.begin(), ref.begin() + (size < 0 ? ref.size() : std::min<size_t>(size, ref.size())));
      } else if (op == 7) {
        const int size = pick(-1, cap + 1);
        q.WFlush(size);
        // WFlush commits min(size, free) bytes with undefined values. It does not add to
        // WrittenSize, so written does not count them.
        if (size > 0) ref.insert(ref.end(), std::min(size, free), -1);
      } else {
        q.GarbageFlush();
      }
      ASSERT_EQ(q.ReadableSize(), static_cast<int>(ref.size()));
      ASSERT_EQ(q.EmptySize(), cap - static_cast<int>(ref.size()));
      ASSERT_EQ(q.WrittenSize(), written);
      // Both cursors must always stay within [0, cap).
      ASSERT_TRUE(q.ReadCursor() >= 0 && q.ReadCursor() < cap);
      ASSERT_TRUE(q.WriteCursor() >= 0 && q.WriteCursor() < cap);
    }
  }
}

enum class TStep { Done, Moved, Idle };

// Runs Body until it is done, for at most a generous time; an idle step gives the other side a moment.
template <typename Body>
bool RunUntilDone(Body body) {
  // The deadline turns a stalled exchange into a failed test instead of a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    const TStep step = body();
    if (step == TStep::Done) return true;
    if (step == TStep::Idle) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// Done takes precedence over Moved. A step that moved nothing and is not done is Idle, so
// RunUntilDone sleeps briefly.
TStep StepAfter(int Moved, bool Done) { return Done ? TStep::Done : Moved > 0 ? TStep::Moved : TStep::Idle; }

TEST(ByteRing, ProducerAndConsumerThreadsPassEveryByteInOrder) {
  constexpr int Total = 200000;
  TVelQueBuffer q(4096);
  std::thread producer([&] {
    std::mt19937 rng(1);
    int sent = 0;
    std::vector<uint8_t> chunk;
    EXPECT_TRUE(RunUntilDone([&] {
      TVelLockGuard hold(q);  // the free space stays as measured until the write
      // Because n never exceeds the free space measured under the lock, Write stores all n bytes.
      // n can be 0, and that step counts as idle.
      const int n = std::min({static_cast<int>(rng() % 700), q.EmptySize(), Total - sent});
      chunk.resize(static_cast<size_t>(n));
      // Each byte holds its stream index times 7, taken mod 256, so the consumer can check order
      // without sharing state.
      for (int i = 0; i < n; ++i) chunk[i] = static_cast<uint8_t>((sent + i) * 7);
      q.Write(chunk.data(), n);
      sent += n;
      return StepAfter(n, sent == Total);
    }));
  });
  int received = 0;
  bool inOrder = true;
  std::vector<uint8_t> buf(1000);
  std::mt19937 rng(2);
  EXPECT_TRUE(RunUntilDone([&] {
    // The consumer reads without taking the lock, asking for up to 999 bytes into a 1000-byte
    // buffer.
    const int n = q.Read(buf.data(), static_cast<int>(rng() % 1000), false);
    for (int i = 0; i < n; ++i) inOrder = inOrder && buf[i] == static_cast<uint8_t>((received + i) * 7);
    received += n;
    return StepAfter(n, received == Total);
  }));
  producer.join();
  EXPECT_TRUE(inOrder);
  // WrittenSize counts every byte the producer stored.
  EXPECT_EQ(q.WrittenSize(), Total);
}

// ---- frame ring ----

TEST(FrameRing, DropsTheOldestOnlyWhenAsked) {
  // Three slots of 16 bytes each.
  TVelQueListBuffer q(16, 3);
  uint8_t frame[16] = {};
  for (int i = 0; i < 3; ++i) {
    frame[0] = static_cast<uint8_t>(i);
    // This stores frames of 4, 5 and 6 bytes, numbered 0 to 2.
    ASSERT_TRUE(q.Write(frame, 4 + i, false));
  }
  EXPECT_EQ(q.WBufferCount(), 0);
  EXPECT_EQ(q.RBufferCount(), 3);
  EXPECT_FALSE(q.Write(frame, 4, false));
  frame[0] = 3;
  // With drop set, the oldest frame (number 0) is discarded to make room, and the new frame gets
  // number 3.
  EXPECT_TRUE(q.Write(frame, 7, true));
  for (uint64_t expected : {1u, 2u, 3u}) {
    uint64_t number = 99;
    uint8_t out[16];
    // Each read returns the frame's length, 4 + number, along with its number.
    EXPECT_EQ(q.Read(out, 16, &number), static_cast<int>(4 + expected));
    EXPECT_EQ(number, expected);
    EXPECT_EQ(out[0], expected);
  }
  EXPECT_EQ(q.RBufferCount(), 0);
  EXPECT_EQ(q.PRBuffer(), nullptr);
}

TEST(FrameRing, SizeLimitsAndResets) {
  TVelQueListBuffer q(8, 2);
  uint8_t buf[16] = {1, 2, 3};
  EXPECT_FALSE(q.Write(buf, 9, true));
  EXPECT_FALSE(q.Write(buf, -1, true));
  EXPECT_FALSE(q.Write(static_cast<const void*>(nullptr), 1, true));
  ASSERT_TRUE(q.Write(buf, 3, false));
  // A read size of 9 is larger than the 8-byte slot, so it returns 0 and the 3-byte frame stays.
  EXPECT_EQ(q.Read(buf, 9, nullptr), 0);  // larger than a slot, even with a frame waiting
  EXPECT_EQ(q.RBufferSize(), 3);

  // Clear drops the waiting frames but keeps the frame counter, so the next frame gets number 1.
  q.Clear();
  EXPECT_EQ(q.RBufferCount(), 0);
  EXPECT_EQ(q.FrameCount(), 1u);
  ASSERT_TRUE(q.Write(buf, 3, false));
  EXPECT_EQ(q.RBufferFrameNumber(), 1u);

  // ResetSize(8) returns false and keeps the waiting frame. A valid new size of 4 succeeds,
  // empties the ring and restarts numbering at 0.
  EXPECT_FALSE(q.ResetSize(8));
  EXPECT_EQ(q.RBufferCount(), 1);
  EXPECT_FALSE(q.ResetSize(-1));
  EXPECT_TRUE(q.ResetSize(4));
  EXPECT_EQ(q.BufferSize(), 4);
  EXPECT_EQ(q.RBufferCount(), 0);
  EXPECT_EQ(q.FrameCount(), 0u);
  EXPECT_FALSE(q.Write(buf, 5, true));

  // With no slots, every write and read fails, and both buffer pointers are null.
  TVelQueListBuffer none(8, 0);
  EXPECT_FALSE(none.Write(buf, 1, true));
  EXPECT_EQ(none.Read(buf, 1, nullptr), 0);
  EXPECT_EQ(none.PWBuffer(), nullptr);
  EXPECT_EQ(none.PRBuffer(), nullptr);
}

TEST(FrameRing, ProducerFillsSlotsInPlace) {
  TVelQueListBuffer q(8, 3);
  {
    TVelLockGuard hold(q);
    std::fill_n(q.PWBuffer(), 5, uint8_t{7});
    q.SetWBufferSize(9);  // beyond the slot: ignored
    q.SetWBufferSize(5);
    // WFlush(1) publishes the slot just filled, with its 5-byte size.
    q.WFlush(1);
  }
  EXPECT_EQ(q.RBufferCount(), 1);
  EXPECT_EQ(q.RBufferSize(), 5);
  q.WFlush(10);  // at most the free slots
  EXPECT_EQ(q.RBufferCount(), 3);
  // RFlush drops the oldest frames; asking for more than are waiting drops all of them.
  q.RFlush(2);
  EXPECT_EQ(q.RBufferCount(), 1);
  q.RFlush(5);
  EXPECT_EQ(q.RBufferCount(), 0);
}

TEST(FrameRing, StreamForms) {
  TVelQueListBuffer q(8, 2);
  TMemoryStream in(Seq(5));
  EXPECT_FALSE(q.Write(&in, 9, false));
  ASSERT_TRUE(q.Write(&in, 8, false));  // the slot takes the 5 bytes the stream holds
  TMemoryStream out;
  uint64_t number = 9;
  // The read writes the 5 stored bytes to the stream and reports frame number 0.
  EXPECT_EQ(q.Read(&out, 8, &number), 5);
  EXPECT_EQ(out.Bytes(), Seq(5));
  EXPECT_EQ(number, 0u);
}

struct RefFrame {
  std::vector<uint8_t> bytes;
  uint64_t number;
};

TEST(FrameRing, AgreesWithAReferenceQueue) {
  std::mt19937 rng(777);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int round = 0; round < 40; ++round) {
    // The slot size can be 0, in which case only zero-length frames are accepted.
    const int size = pick(0, 12), count = pick(1, 5);
    TVelQueListBuffer q(size, count);
    std::deque<RefFrame> ref;
    uint64_t numbering = 0;
    for (int step = 0; step < 300; ++step) {
      const int op = pick(0, 5);
      if (op <= 1) {
        const int n = pick(-1, size + 1);
        const bool drop = pick(0, 1) == 1;
        std::vector<uint8_t> src(static_cast<size_t>(std::max(n, 0)));
        for (auto& b : src) b = static_cast<uint8_t>(pick(0, 255));
        src.reserve(1);  // never a null pointer
        bool expected = n >= 0 && n <= size;
        // When every slot is full, a dropping write discards the oldest frame and any other write
        // is refused.
        if (expected && static_cast<int>(ref.size()) == count) {
          if (drop) ref.pop_front();
          else expected = false;
        }
        ASSERT_EQ(q.Write(src.data(), n, drop), expected);
        // Numbering advances only for stored frames, matching FrameCount.
        if (expected) ref.push_back({src, numbering++});
      } else if (op <= 3) {
        const int n = pick(-1, size + 1);
        std::vector<uint8_t> out(static_cast<size_t>(size + 2));
        uint64_t number = 0;
        const int got = q.Read(out.data(), n, &number);
        // An out-of-range size or an empty ring gives 0 and consumes nothing.
        if (n < 0 || n > size || ref.empty()) {
          ASSERT_EQ(got, 0);
          continue;
        }
        const RefFrame f = ref.front();
        ref.pop_front();
        // A read smaller than the frame returns only n bytes, yet the whole frame is consumed.
        ASSERT_EQ(got, std::min(n, static_cast<int>(f.bytes.size())));
        ASSERT_TRUE(std::equal(out.begin(), out.begin() + got, f.bytes.begin()));
        ASSERT_EQ(number, f.number);
      } else if (op == 4) {
        const int n = pick(0, count + 1);
        q.RFlush(n);
        ref.erase(ref.begin(), ref.begin() + std::min<size_t>(n, ref.size()));
      } else {
        // Clear empties the ring but not the counter, so numbering carries on.
        q.Clear();
        ref.clear();
      }
      ASSERT_EQ(q.RBufferCount(), static_cast<int>(ref.size()));
      ASSERT_EQ(q.WBufferCount(), count - static_cast<int>(ref.size()));
      ASSERT_EQ(q.FrameCount(), numbering);
    }
  }
}

TEST(FrameRing, ProducerAndConsumerThreadsPassEveryFrameInOrder) {
  constexpr int Frames = 1000, SlotSize = 512;
  TVelQueListBuffer q(SlotSize, 8);
  std::thread producer([&] {
    std::vector<uint8_t> frame(SlotSize);
    int sent = 0;
    EXPECT_TRUE(RunUntilDone([&] {
      // Frames run from 1 to 512 bytes, and each is filled with its own number mod 256.
      const int n = 1 + sent % SlotSize;
      std::fill_n(frame.begin(), n, static_cast<uint8_t>(sent));
      const bool stored = q.Write(frame.data(), n, false);
      // sent advances only when a free slot took the frame.
      sent += stored;
      return StepAfter(stored, sent == Frames);
    }));
  });
  std::vector<uint8_t> out(SlotSize);
  int received = 0;
  bool intact = true;
  EXPECT_TRUE(RunUntilDone([&] {
    uint64_t number = 0;
    const int n = q.Read(out.data(), SlotSize, &number);
    if (n > 0) {
      // Each frame must arrive with its number, its length and its fill byte in sequence.
      intact = intact && number == static_cast<uint64_t>(received) && n == 1 + received % SlotSize &&
               std::all_of(out.begin(), out.begin() + n, [&](uint8_t b) { return b == static_cast<uint8_t>(received); });
      ++received;
    }
    return StepAfter(n, received == Frames);
  }));
  producer.join();
  EXPECT_TRUE(intact);
}

}  // namespace
