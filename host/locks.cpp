// The host mutex (held by callers of every provider entry) and the separate host
// lock (around DirectSound use). Both are owned by one thread at a time and may be
// taken again by their owner; a release by a thread that does not own it is ignored.
//
// Every DirectSound call of the provider takes the host lock, mostly with nobody
// else wanting it: taking and giving it back free is one atomic exchange each, and
// only a thread that finds it owned sleeps, on a condition variable of the lock's own,
// to be woken by the release that follows. (std::atomic::wait was lost-wakeup prone
// where it has no futex beneath it: mingw's runtime shares its sleepers between
// addresses, and a stress of the Windows build hung in it with the lock free.)
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/host_api.h"

namespace {
// Each thread's own byte: its address tells the threads apart and is never 0
// ("nobody"). The initial-exec model makes finding it a plain load, where the
// default model in a shared library calls into the loader on every lock and unlock.
[[gnu::tls_model("initial-exec")]] thread_local char t_anchor;
uintptr_t this_thread_token() { return reinterpret_cast<uintptr_t>(&t_anchor); }

class OwnedLock {
 public:
  void lock() {
    const uintptr_t me = this_thread_token();
    // Only this thread ever stores its own token, so reading it back means it holds.
    if (owner_.load(std::memory_order_relaxed) == me) {
      ++depth_;
      return;
    }
    for (int spin = 0;; ++spin) {
      uintptr_t expected = 0;
      if (owner_.compare_exchange_weak(expected, me, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
        depth_ = 1;
        return;
      }
      if (spin < kSpins) continue;
      // The release stores 0 before it looks for waiters, and notifies under the
      // sleep mutex: either it sees this waiter, or the check below sees the 0.
      std::unique_lock<std::mutex> hold(sleep_mutex_);
      waiters_.fetch_add(1);
      sleep_.wait(hold, [this] { return owner_.load() == 0; });
      waiters_.fetch_sub(1);
    }
  }
  void unlock() {
    if (owner_.load(std::memory_order_relaxed) != this_thread_token()) return;
    if (--depth_ > 0) return;
    owner_.store(0);
    if (waiters_.load() > 0) {
      const std::lock_guard<std::mutex> hold(sleep_mutex_);
      sleep_.notify_one();
    }
  }

 private:
  static constexpr int kSpins = 64;
  std::atomic<uintptr_t> owner_{0};
  std::atomic<int32_t> waiters_{0};
  // Never destroyed: the locks are used until the last thread of the process ends.
  std::mutex& sleep_mutex_ = *new std::mutex;
  std::condition_variable& sleep_ = *new std::condition_variable;
  int depth_ = 0;  // only its owner touches it
};

OwnedLock g_host_mutex;
OwnedLock g_host_lock;
}  // namespace

void KEV_CALL NUV_lock_mutex() { g_host_mutex.lock(); }
void KEV_CALL NUV_unlock_mutex() { g_host_mutex.unlock(); }
void KEV_CALL NUV_lock() { g_host_lock.lock(); }
void KEV_CALL NUV_unlock() { g_host_lock.unlock(); }
