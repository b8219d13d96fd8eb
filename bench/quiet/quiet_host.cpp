// The host side of the quiet doubles: a broker that forgets, a fixed timer table
// fired by the caller, a clock the caller moves, and the DirectSound objects the
// double's device hands over. Preferences and the host lock come from the host
// stand-in itself.
#include <atomic>

#include "bench/quiet/quiet_doubles.h"

namespace quiet {
// Defined in quiet_dsound.cpp and declared by hand here, so both places must change together.
IDirectSound* device_object();
IDirectSoundBuffer* primary_object();
}  // namespace quiet

namespace {
constexpr int kTimers = 8;

// A null callback marks a free slot. A timer runs only when it has a callback, is started and has
// exactly the rate that fire asks for.
struct Timer {
  std::atomic<TimerCallback> callback{nullptr};
  std::atomic<uint32_t> calls_per_second{0};
  std::atomic<bool> started{false};
};
Timer g_timers[kTimers];
std::atomic<uint32_t> g_clock_ms{1000};
std::atomic<bool> g_installed{false};

// Handles run from 1 to kTimers, leaving 0 to mean that registration failed. Any other handle
// gives null, which turns the timer calls below into no-ops.
Timer* timer(uint32_t handle) {
  return handle >= 1 && handle <= kTimers ? &g_timers[handle - 1] : nullptr;
}
}  // namespace

void quiet::install() { g_installed = true; }

int quiet::fire(uint32_t calls_per_second) {
  int ran = 0;
  for (Timer& t : g_timers) {
    // Loaded once, so a release on another thread between the test and the call cannot turn this
    // into a call through null.
    const TimerCallback callback = t.callback.load();
    if (callback == nullptr || !t.started || t.calls_per_second != calls_per_second) continue;
    callback(0);
    ++ran;
  }
  return ran;
}

void quiet::set_clock(uint32_t ms) { g_clock_ms = ms; }
void quiet::advance_clock(uint32_t ms) { g_clock_ms += ms; }

uint32_t KEV_CALL timeGetTime() { return g_clock_ms.load(std::memory_order_relaxed); }

uint32_t KEV_CALL QOT_provider_library_handle() { return 0; }
int32_t KEV_CALL QOT_register_interface(uint32_t, const char*, int32_t, const InterfaceEntry*) {
  return 1;
}
int32_t KEV_CALL QOT_unregister_interface(uint32_t, const char*, int32_t, const InterfaceEntry*) {
  return 1;
}
void KEV_CALL NUV_digital_handle_release(void*) {}
void KEV_CALL NUV_digital_handle_reacquire(void*) {}
void KEV_CALL NUV_get_DirectSound_info(void*, IDirectSound** ds, IDirectSoundBuffer** primary) {
  // Null is handed out until install has run. No reference is added for the caller.
  if (ds != nullptr) *ds = g_installed ? quiet::device_object() : nullptr;
  if (primary != nullptr) *primary = g_installed ? quiet::primary_object() : nullptr;
}
void KEV_CALL NUV_set_error(const char*) {}

uint32_t KEV_CALL NUV_register_timer(TimerCallback callback) {
  for (int i = 0; i < kTimers; ++i) {
    // Reset on each pass, since a failed exchange writes the callback it found into this variable.
    TimerCallback none = nullptr;
    if (g_timers[i].callback.compare_exchange_strong(none, callback))
      return static_cast<uint32_t>(i + 1);
  }
  return 0;
}
void KEV_CALL NUV_set_timer_period(uint32_t handle, uint32_t microseconds) {
  // A period of 0 would divide by zero, so it is ignored and the old rate stays. The division
  // rounds down: 20000 microseconds give 50 calls per second, 3000 give 333, and fire must be
  // asked for that rounded number.
  if (Timer* t = timer(handle); t != nullptr && microseconds > 0)
    t->calls_per_second = 1000000 / microseconds;
}
void KEV_CALL NUV_set_timer_frequency(uint32_t handle, uint32_t calls_per_second) {
  if (Timer* t = timer(handle)) t->calls_per_second = calls_per_second;
}
void KEV_CALL NUV_start_timer(uint32_t handle) {
  if (Timer* t = timer(handle)) t->started = true;
}
void KEV_CALL NUV_stop_timer(uint32_t handle) {
  if (Timer* t = timer(handle)) t->started = false;
}
void KEV_CALL NUV_release_timer_handle(uint32_t handle) {
  if (Timer* t = timer(handle)) {
    t->started = false;
    t->calls_per_second = 0;
    // Cleared last, because a null callback lets NUV_register_timer take the slot; clearing it
    // earlier could wipe the new owner's rate or start flag.
    t->callback = nullptr;
  }
}
