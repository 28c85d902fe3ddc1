#include "VelClasses.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

template <class TLock>
bool TryLockFromOtherThread(TLock& Obj) {
  bool got = false;
  std::thread([&] {
    got = Obj.TryLock();
    if (got) Obj.UnLock();
  }).join();
  return got;
}

// What both re-entrant locks promise; the fair one adds the order in which waiting threads get it.
template <class TLock>
class ReentrantLock : public ::testing::Test {};
using LockTypes = ::testing::Types<TVelLockableObject, TVelFairLock>;
TYPED_TEST_SUITE(ReentrantLock, LockTypes);

TYPED_TEST(ReentrantLock, ReentrantTryLockAndLockedFlag) {
  TypeParam obj;
  EXPECT_FALSE(obj.Locked());
  obj.Lock();
  EXPECT_TRUE(obj.Locked());
  EXPECT_TRUE(obj.TryLock());  // the holder enters again
  obj.UnLock();
  EXPECT_TRUE(obj.Locked());  // one entry still held
  EXPECT_FALSE(TryLockFromOtherThread(obj));
  obj.UnLock();
  EXPECT_FALSE(obj.Locked());
  EXPECT_TRUE(TryLockFromOtherThread(obj));
}

TYPED_TEST(ReentrantLock, NestedSectionsExcludeOtherThreads) {
  TypeParam obj;
  long counter = 0;  // guarded by obj only: a broken lock shows as a lost update or a race report
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        std::lock_guard<TypeParam> outer(obj);
        std::lock_guard<TypeParam> inner(obj);
        ++counter;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, 4 * 5000);
  EXPECT_FALSE(obj.Locked());
}

// A holder that frees the lock and asks again at once (a drawing loop running late) gets it only
// after the threads already waiting, which get it in the order they asked.
TEST(FairLock, WaitingThreadsGoBeforeAHolderThatAsksAgain) {
  TVelFairLock lock;
  std::mutex orderLock;
  std::vector<int> order;
  auto note = [&](int Who) {
    std::lock_guard<std::mutex> g(orderLock);
    order.push_back(Who);
  };
  const auto hangBound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto waitForWaiting = [&](int N) {
    while (lock.Waiting() < N && std::chrono::steady_clock::now() < hangBound)
      std::this_thread::yield();
    return lock.Waiting() == N;
  };

  lock.Lock();
  std::vector<std::thread> waiters;
  for (int who = 1; who <= 3; ++who) {
    waiters.emplace_back([&, who] {
      lock.Lock();
      note(who);
      lock.UnLock();
    });
    ASSERT_TRUE(waitForWaiting(who)) << "thread " << who << " never waited";  // one at a time: a known order
  }
  for (int round = 0; round < 3; ++round) {
    lock.UnLock();
    lock.Lock();  // the holder asks again at once
    note(0);
  }
  lock.UnLock();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 0, 0, 0}));
  EXPECT_EQ(lock.Waiting(), 0);
  EXPECT_FALSE(lock.Locked());
}

TEST(LockableObject, DestructionWaitsForTheHolder) {
  auto obj = std::make_unique<TVelLockableObject>();
  TVelLockableObject* raw = obj.get();
  std::atomic<bool> held{false}, released{false};
  std::thread holder([&] {
    raw->Lock();
    held = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    released = true;
    raw->UnLock();
  });
  while (!held) std::this_thread::yield();
  obj.reset();
  EXPECT_TRUE(released);
  holder.join();
}

TEST(FrameRateCounter, ReportsFramesPerElapsedSecond) {
  uint32_t now = 1000;
  TVelFPS fps(false, [&] { return now; });
  for (int i = 0; i < 30; ++i) fps.IncFrame(1);
  now += 1000;
  EXPECT_FLOAT_EQ(fps.FPS(), 30.0f);
  EXPECT_EQ(fps.FrameCount(), 0);

  // No time passed: 0, and the frames stay for the next query.
  fps.IncFrame(5);
  EXPECT_FLOAT_EQ(fps.FPS(), 0.0f);
  EXPECT_EQ(fps.FrameCount(), 5);
  now += 500;
  EXPECT_FLOAT_EQ(fps.FPS(), 10.0f);
}

TEST(FrameRateCounter, CountsAcrossTheTickWrap) {
  uint32_t now = 0xFFFFFF00u;
  TVelFPS fps(false, [&] { return now; });
  fps.IncFrame(60);
  now = 0x000002E9u;  // 1000 ms later by the wrap-aware difference
  EXPECT_FLOAT_EQ(fps.FPS(), 60.0f);
  fps.Initialize();
  EXPECT_EQ(fps.FrameCount(), 0);
}

TEST(FrameRateCounter, MultiThreadedCountingLosesNoFrames) {
  std::atomic<uint32_t> now{0};
  TVelFPS fps(true, [&] { return now.load(); });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) fps.IncFrame(1);
    });
  double total = 0;
  for (int q = 0; q < 50; ++q) {
    now += 1000;
    total += fps.FPS();
  }
  for (auto& th : threads) th.join();
  now += 1000;
  total += fps.FPS();
  EXPECT_DOUBLE_EQ(total, 40000.0);
}

}  // namespace
