#include "platform/callbacks_in_flight.h"

#include <atomic>
#include <thread>

#include "platform/clock.h"

namespace {
// The threads running a callback now. No thread-local storage: a library that is
// unloaded must leave none behind in the host's threads. A host runs its timers on
// one thread or a few, so the slots never run out; past them a callback is only counted.
constexpr int kSlots = 8;
std::atomic<std::thread::id> g_running[kSlots];
std::atomic<int> g_uncounted_threads{0};

// Closed while a deactivation runs. The epoch counts the closings. A callback notes
// itself running and then reads the flag; a deactivation sets the flag and then reads
// what is running: all sequentially consistent, so at least one of the two sees the other.
std::atomic<int> g_closed{0};
std::atomic<uint32_t> g_epoch{0};
}  // namespace

CallbackInFlight::CallbackInFlight() : slot_(-1) {
  const std::thread::id me = std::this_thread::get_id();
  for (int i = 0; i < kSlots && slot_ < 0; ++i) {
    std::thread::id none;
    if (g_running[i].compare_exchange_strong(none, me, std::memory_order_seq_cst)) slot_ = i;
  }
  if (slot_ < 0) g_uncounted_threads.fetch_add(1, std::memory_order_seq_cst);
  epoch_ = g_epoch.load(std::memory_order_seq_cst);
  admitted_ = g_closed.load(std::memory_order_seq_cst) == 0;
}

CallbackInFlight::~CallbackInFlight() {
  if (slot_ >= 0)
    g_running[slot_].store(std::thread::id(), std::memory_order_release);
  else
    g_uncounted_threads.fetch_sub(1, std::memory_order_acq_rel);
}

bool CallbackInFlight::still_admitted() const {
  return g_closed.load(std::memory_order_seq_cst) == 0 &&
         g_epoch.load(std::memory_order_seq_cst) == epoch_;
}

void close_callbacks() {
  g_epoch.fetch_add(1, std::memory_order_seq_cst);
  g_closed.store(1, std::memory_order_seq_cst);
}

void open_callbacks() { g_closed.store(0, std::memory_order_seq_cst); }

void wait_for_callbacks_in_flight() {
  const std::thread::id me = std::this_thread::get_id();
  for (;;) {
    bool busy = g_uncounted_threads.load(std::memory_order_seq_cst) > 0;
    for (int i = 0; i < kSlots && !busy; ++i) {
      const std::thread::id id = g_running[i].load(std::memory_order_seq_cst);
      busy = id != std::thread::id() && id != me;
    }
    if (!busy) return;
    yield_now();
  }
}
