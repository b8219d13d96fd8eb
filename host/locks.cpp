// The host mutex (held by callers of every provider entry) and the separate host
// lock (around DirectSound use). Both are owned by one thread at a time and may be
// taken again by their owner; a release by a thread that does not own it is ignored.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/host_api.h"

namespace {
class OwnedLock {
 public:
  void lock() {
    const std::thread::id me = std::this_thread::get_id();
    std::unique_lock<std::mutex> hold(m_);
    if (depth_ > 0 && owner_ == me) {
      ++depth_;
      return;
    }
    free_.wait(hold, [this] { return depth_ == 0; });
    owner_ = me;
    depth_ = 1;
  }
  void unlock() {
    std::unique_lock<std::mutex> hold(m_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) return;
    if (--depth_ == 0) {
      owner_ = std::thread::id();
      hold.unlock();
      free_.notify_one();
    }
  }

 private:
  std::mutex m_;
  std::condition_variable free_;
  std::thread::id owner_;
  int depth_ = 0;
};

OwnedLock g_host_mutex;
OwnedLock g_host_lock;
}  // namespace

void KEV_CALL NUV_lock_mutex() { g_host_mutex.lock(); }
void KEV_CALL NUV_unlock_mutex() { g_host_mutex.unlock(); }
void KEV_CALL NUV_lock() { g_host_lock.lock(); }
void KEV_CALL NUV_unlock() { g_host_lock.unlock(); }
