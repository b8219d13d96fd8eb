#include "platform/callbacks_in_flight.h"

#include <atomic>
#include <thread>

#include "platform/clock.h"

namespace {
// The threads running a callback now. No thread-local storage: a library that is
// unloaded must leave none behind in the host's threads. A host runs its timers on
// one thread, so the slots never run out; past them a callback is only counted.
constexpr int kSlots = 4;
std::atomic<std::thread::id> g_running[kSlots];
std::atomic<int> g_uncounted_threads{0};
}  // namespace

CallbackInFlight::CallbackInFlight() : slot_(-1) {
  const std::thread::id me = std::this_thread::get_id();
  for (int i = 0; i < kSlots; ++i) {
    std::thread::id none;
    if (g_running[i].compare_exchange_strong(none, me, std::memory_order_acq_rel)) {
      slot_ = i;
      return;
    }
  }
  g_uncounted_threads.fetch_add(1, std::memory_order_acq_rel);
}

CallbackInFlight::~CallbackInFlight() {
  if (slot_ >= 0)
    g_running[slot_].store(std::thread::id(), std::memory_order_release);
  else
    g_uncounted_threads.fetch_sub(1, std::memory_order_acq_rel);
}

void wait_for_callbacks_in_flight() {
  const std::thread::id me = std::this_thread::get_id();
  for (;;) {
    bool busy = g_uncounted_threads.load(std::memory_order_acquire) > 0;
    for (int i = 0; i < kSlots && !busy; ++i) {
      const std::thread::id id = g_running[i].load(std::memory_order_acquire);
      busy = id != std::thread::id() && id != me;
    }
    if (!busy) return;
    yield_now();
  }
}
