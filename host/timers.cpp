// The timer service: on the real clock one thread runs every timer's callback, in
// time order. On the virtual clock the thread that advances the clock runs the due
// callbacks itself, one at a time, so an offline render costs no thread handoff, and
// the timer thread is not started until a timer is there on the real clock.
// Stop and release wait for a callback of that timer that is running (unless the
// thread running it asks), so none runs after they return.
#include "host/timers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>

#include "host/host_internal.h"
#include "platform/host_api.h"

namespace {
using Clock = std::chrono::steady_clock;
constexpr int kMaxTimers = 64;
constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

struct Timer {
  bool used = false;
  uint32_t generation = 1;
  TimerCallback callback = nullptr;
  uint64_t period_us = 0;  // 0 until a period or frequency is set: never due
  bool running = false;
  uint64_t due_us = kNever;
};

struct Service {
  std::mutex m;
  std::condition_variable wake;  // the timer thread waits on it
  std::condition_variable done;  // callers wait on it for a callback or an advance
  Timer timers[kMaxTimers];
  int slots_end = 0;  // one past the highest slot in use: the scans stop there
  int in_callback = -1;
  std::thread::id runner;  // the thread running the callback in_callback names
  bool thread_started = false;
  std::thread::id thread_id;
  const Clock::time_point epoch = Clock::now();
  bool virtual_clock = false;
  uint64_t virtual_now_us = 0;
  bool advancing = false;  // a thread is running the callbacks of an advance
};

// Never destroyed: the timer thread may outlive every static destructor.
Service& service() {
  static Service* s = new Service;
  return *s;
}

uint64_t real_now_us(const Service& s) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - s.epoch).count());
}
uint64_t now_us(const Service& s) { return s.virtual_clock ? s.virtual_now_us : real_now_us(s); }

// Handle = generation << 8 | (slot + 1): a stale handle never names a reused slot.
uint32_t make_handle(int slot, uint32_t generation) {
  return (generation << 8) | static_cast<uint32_t>(slot + 1);
}
Timer* find(Service& s, uint32_t handle, int* slot_out = nullptr) {
  const int slot = static_cast<int>(handle & 0xff) - 1;
  if (slot < 0 || slot >= kMaxTimers) return nullptr;
  Timer& t = s.timers[slot];
  if (!t.used || make_handle(slot, t.generation) != handle) return nullptr;
  if (slot_out != nullptr) *slot_out = slot;
  return &t;
}

void schedule(Service& s, Timer& t) {
  t.due_us = t.running && t.period_us > 0 ? now_us(s) + t.period_us : kNever;
}

int earliest(const Service& s, uint64_t* due) {
  int best = -1;
  *due = kNever;
  for (int i = 0; i < s.slots_end; ++i) {
    const Timer& t = s.timers[i];
    if (t.used && t.running && t.due_us < *due) {
      best = i;
      *due = t.due_us;
    }
  }
  return best;
}

// Runs one callback with the service unlocked, then lets waiting stops go on.
void run(Service& s, std::unique_lock<std::mutex>& hold, int slot) {
  Timer& t = s.timers[slot];
  const TimerCallback callback = t.callback;
  t.due_us += t.period_us;
  // On the real clock a late thread skips the ticks it missed instead of bunching them.
  if (!s.virtual_clock) {
    const uint64_t now = real_now_us(s);
    if (t.due_us <= now) t.due_us = now + t.period_us;
  }
  s.in_callback = slot;
  s.runner = std::this_thread::get_id();
  hold.unlock();
  callback(0);
  hold.lock();
  s.in_callback = -1;
  s.runner = std::thread::id();
  s.done.notify_all();
}

void thread_main(Service& s) {
  std::unique_lock<std::mutex> hold(s.m);
  for (;;) {
    // On the virtual clock the advancing thread runs the callbacks.
    if (s.virtual_clock) {
      s.wake.wait(hold);
      continue;
    }
    uint64_t due = 0;
    const int slot = earliest(s, &due);
    if (slot < 0) {
      s.wake.wait(hold);
      continue;
    }
    if (due > real_now_us(s)) {
      s.wake.wait_until(hold, s.epoch + std::chrono::microseconds(due));
      continue;  // something may have changed meanwhile
    }
    run(s, hold, slot);
  }
}

void ensure_thread(Service& s) {
  if (s.thread_started) return;
  s.thread_started = true;
  std::thread t(thread_main, std::ref(s));
  s.thread_id = t.get_id();
  t.detach();
}

bool in_a_callback(const Service& s) {
  return s.in_callback >= 0 && s.runner == std::this_thread::get_id();
}

// Waits until no callback of `slot` runs, unless this thread is the one running it.
void wait_idle(Service& s, std::unique_lock<std::mutex>& hold, int slot) {
  if (in_a_callback(s)) return;
  if (s.thread_started && std::this_thread::get_id() == s.thread_id) return;
  s.done.wait(hold, [&] { return s.in_callback != slot; });
}
}  // namespace

uint64_t host::timers_now_us() {
  Service& s = service();
  const std::lock_guard<std::mutex> hold(s.m);
  return now_us(s);
}

bool host::timers_virtual() {
  Service& s = service();
  const std::lock_guard<std::mutex> hold(s.m);
  return s.virtual_clock;
}

void host::timers_use_virtual_clock(uint64_t start_us) {
  Service& s = service();
  const std::lock_guard<std::mutex> hold(s.m);
  s.virtual_clock = true;
  s.virtual_now_us = start_us;
  for (Timer& t : s.timers) schedule(s, t);
  s.wake.notify_all();
}

void host::timers_use_real_clock() {
  Service& s = service();
  const std::lock_guard<std::mutex> hold(s.m);
  s.virtual_clock = false;
  for (Timer& t : s.timers) schedule(s, t);
  if (std::any_of(s.timers, s.timers + s.slots_end, [](const Timer& t) { return t.used; }))
    ensure_thread(s);
  s.wake.notify_all();
  s.done.notify_all();
}

uint64_t host::timers_next_due_us() {
  Service& s = service();
  const std::lock_guard<std::mutex> hold(s.m);
  uint64_t due = kNever;
  earliest(s, &due);
  return due;
}

bool host::timers_advance_to(uint64_t virtual_us) {
  Service& s = service();
  std::unique_lock<std::mutex> hold(s.m);
  if (!s.virtual_clock || virtual_us < s.virtual_now_us || in_a_callback(s)) return false;
  if (s.thread_started && std::this_thread::get_id() == s.thread_id) return false;
  // One advance at a time, so callbacks never overlap and run in time order.
  s.done.wait(hold, [&] { return !s.advancing || !s.virtual_clock; });
  if (!s.virtual_clock || virtual_us < s.virtual_now_us) return false;
  s.advancing = true;
  uint64_t due = 0;
  for (int slot = earliest(s, &due); slot >= 0 && due <= virtual_us && s.virtual_clock;
       slot = earliest(s, &due)) {
    if (due > s.virtual_now_us) s.virtual_now_us = due;
    run(s, hold, slot);
  }
  if (s.virtual_clock && virtual_us > s.virtual_now_us) s.virtual_now_us = virtual_us;
  s.advancing = false;
  s.done.notify_all();
  return true;
}

uint32_t KEV_CALL NUV_register_timer(TimerCallback callback) {
  if (callback == nullptr) return 0;
  Service& s = service();
  const std::lock_guard<std::mutex> hold(s.m);
  for (int slot = 0; slot < kMaxTimers; ++slot) {
    Timer& t = s.timers[slot];
    if (t.used) continue;
    t.used = true;
    s.slots_end = std::max(s.slots_end, slot + 1);
    t.callback = callback;
    t.period_us = 0;
    t.running = false;
    t.due_us = kNever;
    if (!s.virtual_clock) ensure_thread(s);
    return make_handle(slot, t.generation);
  }
  return 0;
}

void KEV_CALL NUV_set_timer_period(uint32_t timer, uint32_t microseconds) {
  Service& s = service();
  const std::lock_guard<std::mutex> hold(s.m);
  if (Timer* t = find(s, timer)) {
    t->period_us = microseconds;
    schedule(s, *t);
    s.wake.notify_all();
  }
}

void KEV_CALL NUV_set_timer_frequency(uint32_t timer, uint32_t calls_per_second) {
  if (calls_per_second == 0) return;
  NUV_set_timer_period(timer, 1000000u / calls_per_second);
}

void KEV_CALL NUV_start_timer(uint32_t timer) {
  Service& s = service();
  const std::lock_guard<std::mutex> hold(s.m);
  if (Timer* t = find(s, timer); t != nullptr && !t->running) {
    t->running = true;
    schedule(s, *t);
    s.wake.notify_all();
  }
}

namespace {
// Stops the timer and waits out a callback of it that is running; false when the
// handle names no timer.
bool halt(Service& s, std::unique_lock<std::mutex>& hold, uint32_t timer, int* slot) {
  Timer* t = find(s, timer, slot);
  if (t == nullptr) return false;
  t->running = false;
  t->due_us = kNever;
  wait_idle(s, hold, *slot);
  return true;
}
}  // namespace

void KEV_CALL NUV_stop_timer(uint32_t timer) {
  Service& s = service();
  std::unique_lock<std::mutex> hold(s.m);
  int slot = -1;
  halt(s, hold, timer, &slot);
}

void KEV_CALL NUV_release_timer_handle(uint32_t timer) {
  Service& s = service();
  std::unique_lock<std::mutex> hold(s.m);
  int slot = -1;
  if (halt(s, hold, timer, &slot)) {
    // Another release may have come first while this one waited.
    if (find(s, timer) == nullptr) return;
    Timer& done = s.timers[slot];
    done.used = false;
    done.callback = nullptr;
    done.generation = (done.generation + 1) & 0xffffff;
    if (done.generation == 0) done.generation = 1;
    while (s.slots_end > 0 && !s.timers[s.slots_end - 1].used) --s.slots_end;
  }
}

namespace {
std::atomic<uint32_t> g_released_at_unload{0};
}  // namespace

host::TimerChecks host::timer_checks() {
  Service& s = service();
  const std::lock_guard<std::mutex> hold(s.m);
  TimerChecks c{0, 0, g_released_at_unload.load()};
  for (int slot = 0; slot < s.slots_end; ++slot) {
    c.registered += s.timers[slot].used;
    c.running += s.timers[slot].used && s.timers[slot].running;
  }
  return c;
}

// A provider freed while its timers still run would be called in unmapped code.
void host::release_timers_of_library(void* library) {
  Service& s = service();
  for (int slot = 0; slot < kMaxTimers; ++slot) {
    uint32_t handle = 0;
    {
      const std::lock_guard<std::mutex> hold(s.m);
      const Timer& t = s.timers[slot];
      if (!t.used || !host::library_contains(library, reinterpret_cast<const void*>(t.callback)))
        continue;
      handle = make_handle(slot, t.generation);
    }
    g_released_at_unload.fetch_add(1);
    NUV_release_timer_handle(handle);
  }
}
