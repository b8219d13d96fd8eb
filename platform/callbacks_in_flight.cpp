#include "platform/callbacks_in_flight.h"

#include <atomic>

#include "platform/clock.h"

namespace {
std::atomic<int> g_in_flight{0};
thread_local int t_own = 0;  // callbacks the current thread is inside
}  // namespace

CallbackInFlight::CallbackInFlight() {
  g_in_flight.fetch_add(1, std::memory_order_acq_rel);
  ++t_own;
}

CallbackInFlight::~CallbackInFlight() {
  --t_own;
  g_in_flight.fetch_sub(1, std::memory_order_acq_rel);
}

void wait_for_callbacks_in_flight() {
  while (g_in_flight.load(std::memory_order_acquire) > t_own) yield_now();
}
