// The host mutex and the host lock: recursive for their owner, exclusive between
// threads, independent of each other; a release by a non-owner changes nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/host_api.h"

namespace {
using Fn = void(KEV_CALL*)();
struct Lock {
  const char* name;
  Fn lock, unlock;
};
const Lock kLocks[] = {{"mutex", NUV_lock_mutex, NUV_unlock_mutex},
                       {"host lock", NUV_lock, NUV_unlock}};

// Whether another thread can take `l` within a short wait (it gives it back at once).
bool other_thread_gets(const Lock& l) {
  std::atomic<bool> got{false};
  std::thread t([&] {
    l.lock();
    got = true;
    l.unlock();
  });
  for (int i = 0; i < 200 && !got; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool result = got;
  if (!result) {
    // Let the waiting thread through so it can be joined.
    l.unlock();
    t.join();
    l.lock();
    return false;
  }
  t.join();
  return result;
}

TEST(Locks, RecursiveForTheOwnerAndExclusiveForOthers) {
  for (const Lock& l : kLocks) {
    SCOPED_TRACE(l.name);
    l.lock();
    l.lock();
    l.unlock();
    EXPECT_FALSE(other_thread_gets(l)) << "one release of two takes";
    l.unlock();
    EXPECT_TRUE(other_thread_gets(l));
  }
}

TEST(Locks, ReleaseByANonOwnerIsIgnored) {
  for (const Lock& l : kLocks) {
    SCOPED_TRACE(l.name);
    l.lock();
    std::thread([&] { l.unlock(); }).join();
    EXPECT_FALSE(other_thread_gets(l));
    l.unlock();
    l.unlock();  // not held any more: nothing happens
    EXPECT_TRUE(other_thread_gets(l));
  }
}

TEST(Locks, ThreadsTakeTurnsAndNoneIsLeftWaiting) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  for (const Lock& l : kLocks) {
    SCOPED_TRACE(l.name);
    int counter = 0;  // guarded by the lock alone
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
          l.lock();
          l.lock();
          const int seen = counter;
          counter = seen + 1;
          l.unlock();
          l.unlock();
        }
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(counter, kThreads * kRounds);
  }
}

TEST(Locks, MutexAndHostLockAreSeparate) {
  NUV_lock_mutex();
  EXPECT_TRUE(other_thread_gets(kLocks[1]));
  NUV_unlock_mutex();
  NUV_lock();
  EXPECT_TRUE(other_thread_gets(kLocks[0]));
  NUV_unlock();
}
}  // namespace
