// The voice gate keeps application calls and the timer thread off one voice at once.
//
// It is a compare-and-swap flag rather than a counter: a waiter takes it only by
// changing 0 to 1, so any number of waiters are admitted one after another, there is
// never more than one holder, and gate_try (the timer thread) never waits.
//
// An entry takes the gate only while it holds the host mutex, and waits with the
// mutex let go between tries. So no thread ever holds a gate while it waits for
// the mutex, whatever depth the application holds the mutex at.
#include "platform/clock.h"
#include "platform/host_api.h"
#include "voice/voice.h"

namespace {
bool take(Sample3D& v) {
  int32_t open = 0;
  return v.gate.compare_exchange_strong(open, 1, std::memory_order_acquire,
                                        std::memory_order_relaxed);
}
}  // namespace

void gate_enter(Sample3D& v) {
  // The host mutex is let go every time, so other entries can run while this
  // caller waits.
  NUV_unlock_mutex();
  NUV_lock_mutex();
  while (!take(v)) {
    NUV_unlock_mutex();
    yield_now();
    NUV_lock_mutex();
  }
}

void gate_leave(Sample3D& v) { v.gate.store(0, std::memory_order_release); }

bool gate_try(Sample3D& v) { return take(v); }
