#include "tests/stress/stress_host.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/host_api.h"
#include "tests/stress/stress_dsound.h"

namespace stress {
namespace {

// Entries are not erased, even after release, so a handle, which is the index plus one, keeps its
// meaning for the whole run.
struct Timer {
  TimerCallback callback = nullptr;
  uint32_t period_us = 0;
  bool started = false;
  bool stopped = false;
  bool released = false;
  bool running = false;  // its callback is being run now
  std::chrono::steady_clock::time_point next{};
};

struct State {
  std::unique_ptr<Device> device;
  HostSettings settings;
  std::atomic<int32_t> prefs[64]{};
  // Recursive, because application threads may hold it twice and callbacks take it again.
  std::recursive_mutex host_mutex;
  std::mutex host_lock;
  std::mutex error_mutex;
  std::string last_error;

  std::mutex timers_mutex;
  std::condition_variable timers_changed;
  std::vector<Timer> timers;
  std::thread timer_thread;
  std::atomic<bool> quit{false};
  std::thread::id timer_thread_id;

  HostFaults faults;
  HostCounts counts;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

// Built on first use, which C++ makes safe between threads.
State& S() {
  static State s;
  return s;
}

// A standard mutex cannot say whether the caller holds it. These depths can, so a wrong unlock is
// counted instead of being undefined behaviour.
thread_local int t_lock_depth = 0;
thread_local int t_mutex_depth = 0;

// One thread runs the callbacks one after another, so a slow callback delays the other timers.
void timer_loop() {
  State& s = S();
  std::unique_lock<std::mutex> g(s.timers_mutex);
  while (!s.quit) {
    s.counts.loops.fetch_add(1);
    const auto now = std::chrono::steady_clock::now();
    for (size_t i = 0; i < s.timers.size(); ++i) {
      Timer& t = s.timers[i];
      if (!t.started || t.stopped || t.released || t.period_us == 0 || now < t.next) continue;
      // Counted from now and not from the missed due time, so a late timer does not fire several
      // times to catch up.
      t.next = now + std::chrono::microseconds(t.period_us);
      t.running = true;
      // Copied before unlocking: a callback that registers a timer may move the vector and leave
      // `t` dangling.
      const TimerCallback cb = t.callback;
      g.unlock();
      s.counts.callbacks.fetch_add(1);
      cb(0);
      g.lock();
      s.timers[i].running = false;  // the vector may have grown meanwhile
      // Wakes halt and host_wait_idle, which wait for the running flag to drop.
      s.timers_changed.notify_all();
    }
    // Starting a timer does not notify, so the 2 ms limit bounds how late it is noticed.
    s.timers_changed.wait_for(g, std::chrono::milliseconds(2));
  }
}

template <class F>
void with_timer(uint32_t handle, F f) {
  // Handles start at 1; zero or one past the end is ignored. `f` runs under the timer lock and
  // must not take it again.
  std::lock_guard<std::mutex> g(S().timers_mutex);
  if (handle != 0 && handle <= S().timers.size()) f(S().timers[handle - 1]);
}

// The flag is set under the lock before any waiting, so the loop starts no further callback for
// this timer. Waiting on the timer thread itself would deadlock, as the callback could not finish.
void halt(uint32_t handle, bool release) {
  State& s = S();
  std::unique_lock<std::mutex> g(s.timers_mutex);
  if (handle == 0 || handle > s.timers.size()) return;
  Timer& t = s.timers[handle - 1];
  (release ? t.released : t.stopped) = true;
  // A callback stopping its own timer (or any timer) is never waited for by itself.
  if (!s.settings.stop_waits_for_callback || std::this_thread::get_id() == s.timer_thread_id)
    return;
  // Looked up again by index, since the vector may have grown during the wait.
  s.timers_changed.wait(g, [&] { return !s.timers[handle - 1].running; });
}

}  // namespace

std::string host_begin(HostSettings settings) {
  State& s = S();
  if (settings.offline) return "the stress's own host has no offline clock";
  s.device = std::make_unique<Device>(FailureRates{settings.fail_ppm, settings.lost_ppm},
                                      Timing{settings.timer_call_us});
  s.settings = settings;
  s.prefs[kPrefDefaultVolume] = 127;
  s.prefs[kPrefUseHostLock] = settings.use_host_lock;
  s.prefs[kPrefUseDirectSound] = 1;
  s.prefs[kPrefUseWaveOut] = 0;
  s.quit = false;
  s.timer_thread = std::thread([] {
    S().timer_thread_id = std::this_thread::get_id();
    S().device->set_timer_thread(std::this_thread::get_id());
    timer_loop();
  });
  // The thread's id is set before any timer can be registered by the run.
  while (s.counts.loops.load() == 0) std::this_thread::yield();
  return "";
}

const char* host_name() { return "own host"; }

DirectSoundFigures host_direct_sound() {
  Device& d = *S().device;
  return {true,
          d.faults().late_calls.load(),
          d.faults().over_releases.load(),
          d.faults().bad_unlocks.load(),
          d.alive_made_by_provider(),
          d.made_by_provider()};
}

// Joins the thread but keeps the device, so its counts can still be read afterwards.
void host_end() {
  S().quit = true;
  S().timers_changed.notify_all();
  if (S().timer_thread.joinable()) S().timer_thread.join();
}

HostFaults& host_faults() { return S().faults; }
HostCounts& host_counts() { return S().counts; }
int host_lock_depth_here() { return t_lock_depth; }
int host_mutex_depth_here() { return t_mutex_depth; }

int host_running_timers() {
  std::lock_guard<std::mutex> g(S().timers_mutex);
  int n = 0;
  for (const Timer& t : S().timers) n += t.started && !t.stopped && !t.released;
  return n;
}

// Stops nothing: a timer still started may fire again right after this returns.
void host_wait_idle() {
  std::unique_lock<std::mutex> g(S().timers_mutex);
  S().timers_changed.wait(g, [] {
    for (const Timer& t : S().timers)
      if (t.running) return false;
    return true;
  });
}

}  // namespace stress

using stress::S;
using stress::t_lock_depth;
using stress::t_mutex_depth;

extern "C" {

uint32_t KEV_CALL QOT_provider_library_handle(void) { return 0x5150; }
int32_t KEV_CALL QOT_register_interface(uint32_t, const char*, int32_t, const InterfaceEntry*) {
  return 1;
}
int32_t KEV_CALL QOT_unregister_interface(uint32_t, const char*, int32_t, const InterfaceEntry*) {
  return 1;
}

int32_t KEV_CALL NUV_get_preference(uint32_t number) {
  return number < 64 ? S().prefs[number].load() : 0;
}

// Returns the value it replaces, in one atomic step.
int32_t KEV_CALL NUV_set_preference(uint32_t number, int32_t value) {
  return number < 64 ? S().prefs[number].exchange(value) : 0;
}

void KEV_CALL NUV_digital_handle_release(void*) {}
void KEV_CALL NUV_digital_handle_reacquire(void*) {}

// Lends the pointers without adding a reference, so they are not the provider's to release.
void KEV_CALL NUV_get_DirectSound_info(void*, IDirectSound** ds, IDirectSoundBuffer** primary) {
  if (ds != nullptr) *ds = S().device->direct_sound();
  if (primary != nullptr) *primary = S().device->primary();
}

void KEV_CALL NUV_set_error(const char* text) {
  std::lock_guard<std::mutex> g(S().error_mutex);
  S().last_error = text != nullptr ? text : "";
}

// A second lock by the same thread is counted and nested instead of hanging the run. The outermost
// unlock alone frees the real lock.
void KEV_CALL NUV_lock(void) {
  if (t_lock_depth > 0) {  // would deadlock on a real non-recursive lock
    S().faults.lock_nested.fetch_add(1);
    ++t_lock_depth;
    return;
  }
  S().host_lock.lock();
  ++t_lock_depth;
}

void KEV_CALL NUV_unlock(void) {
  if (t_lock_depth <= 0) {
    S().faults.lock_unbalanced.fetch_add(1);
    return;
  }
  if (--t_lock_depth == 0) S().host_lock.unlock();
}

void KEV_CALL NUV_lock_mutex(void) {
  S().host_mutex.lock();
  ++t_mutex_depth;
}

void KEV_CALL NUV_unlock_mutex(void) {
  if (t_mutex_depth <= 0) {
    S().faults.mutex_unbalanced.fetch_add(1);
    return;
  }
  // Counted at inner levels of the recursive mutex too.
  if (t_lock_depth > 0) S().faults.wait_in_bracket.fetch_add(1);
  --t_mutex_depth;
  S().host_mutex.unlock();
}

uint32_t KEV_CALL NUV_register_timer(TimerCallback callback) {
  std::lock_guard<std::mutex> g(S().timers_mutex);
  // The new size is the handle, so the first timer gets 1 and 0 stays invalid.
  S().timers.push_back(stress::Timer{callback});
  return static_cast<uint32_t>(S().timers.size());
}

void KEV_CALL NUV_set_timer_period(uint32_t timer, uint32_t us) {
  stress::with_timer(timer, [&](stress::Timer& t) { t.period_us = us; });
}

void KEV_CALL NUV_set_timer_frequency(uint32_t timer, uint32_t hz) {
  // Whole microseconds: 300 Hz becomes 3333. A period of 0 keeps the timer from firing.
  stress::with_timer(timer, [&](stress::Timer& t) { t.period_us = hz == 0 ? 0 : 1000000 / hz; });
}

void KEV_CALL NUV_start_timer(uint32_t timer) {
  stress::with_timer(timer, [&](stress::Timer& t) {
    t.started = true;
    // The first callback is due one full period after the start, not at once.
    t.next = std::chrono::steady_clock::now() + std::chrono::microseconds(t.period_us);
  });
}

void KEV_CALL NUV_stop_timer(uint32_t timer) { stress::halt(timer, false); }
void KEV_CALL NUV_release_timer_handle(uint32_t timer) { stress::halt(timer, true); }

uint32_t KEV_CALL timeGetTime(void) {
  const auto d = std::chrono::steady_clock::now() - S().start;
  // Starts at 1000 rather than 0 and wraps as 32-bit milliseconds do.
  return 1000u +
         static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // extern "C"
