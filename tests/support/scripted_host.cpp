#include "tests/support/scripted_host.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace scripted {

// Set while fire() runs a timer callback on this thread.
thread_local bool in_timer_callback = false;

struct Host::State {
  mutable std::mutex mutex;  // guards everything below but the atomics
  std::atomic<bool> mutex_by_timer{false};
  std::map<uint32_t, int32_t> prefs;
  IDirectSound* ds = nullptr;
  IDirectSoundBuffer* primary = nullptr;
  std::string last_error;
  int errors = 0;
  std::vector<RegisteredTable> tables;
  int unregisters = 0;
  std::vector<Timer> timers;
  // Callbacks that fire() is running, per timer handle; stop and release wait for
  // them, as the host's do, unless the timer's own callback asks.
  std::map<uint32_t, int> firing;
  std::condition_variable fired;
  std::atomic<bool> stop_waits{true};
  std::function<void(uint32_t)> on_release;  // set and cleared by the test's own thread

  // The host lock is a real lock, as the host's serialises DirectSound use across
  // threads; nesting and "held" are judged per thread, so one thread's bracket is
  // never taken for another's.
  std::recursive_mutex host_lock;
  std::atomic<int> lock_depth{0};  // holds of the lock, all threads together
  std::atomic<int> lock_waiters{0};
  // Once set, it stays set until reset(). The lock is recursive so that a nested take goes through
  // and can be reported here, where a plain mutex would hang the test.
  std::atomic<bool> nested{false};
  std::recursive_mutex host_mutex;
  std::atomic<std::thread::id> mutex_owner{};
  std::atomic<int> mutex_count{0};
  std::atomic<uint32_t> clock{1000};
};

Host& Host::get() {
  static Host host;
  return host;
}

Host::State& Host::state() {
  static State s;
  return s;
}

namespace {
// Also the way in for Host's const methods, which cannot call the non-const state() on themselves.
Host::State& S() { return Host::get().state(); }

thread_local int t_lock_depth = 0;  // holds of the host lock by this thread

bool probe() { return t_lock_depth > 0; }

// Whether the host lock is held is sampled at this moment, so where a host function calls log_host
// decides what its entry says.
void log_host(const char* method, std::vector<double> args = {}, std::string text = "") {
  call_log().add(Call{"host", method, std::move(args), std::move(text), probe()});
}
}  // namespace

void Host::reset() {
  State& s = state();
  {
    std::lock_guard<std::mutex> g(s.mutex);
    s.prefs = {{kPrefDefaultVolume, 127},
               {kPrefUseHostLock, 1},
               {kPrefUseDirectSound, 1},
               {kPrefUseWaveOut, 0}};
    s.ds = nullptr;
    s.primary = nullptr;
    s.last_error.clear();
    s.errors = 0;
    s.tables.clear();
    s.unregisters = 0;
    s.timers.clear();
    s.firing.clear();
  }
  s.stop_waits = true;
  s.on_release = nullptr;
  // A test that failed inside a bracket may have left the lock with this thread.
  for (; t_lock_depth > 0; --t_lock_depth) s.host_lock.unlock();
  s.lock_depth = 0;
  s.nested = false;
  s.mutex_by_timer = false;
  s.clock = 1000;
  set_lock_probe(probe);
  call_log().clear();
}

void Host::set_preference(uint32_t number, int32_t value) {
  std::lock_guard<std::mutex> g(state().mutex);
  state().prefs[number] = value;
}

// Uses find rather than operator[], so asking for an unset number gives 0 without adding an entry.
int32_t Host::preference(uint32_t number) const {
  State& s = S();
  std::lock_guard<std::mutex> g(s.mutex);
  auto it = s.prefs.find(number);
  return it == s.prefs.end() ? 0 : it->second;
}

void Host::set_direct_sound(IDirectSound* ds, IDirectSoundBuffer* primary) {
  std::lock_guard<std::mutex> g(state().mutex);
  state().ds = ds;
  state().primary = primary;
}

std::string Host::last_error() const {
  std::lock_guard<std::mutex> g(S().mutex);
  return S().last_error;
}

int Host::error_count() const {
  std::lock_guard<std::mutex> g(S().mutex);
  return S().errors;
}

std::vector<RegisteredTable> Host::tables() const {
  std::lock_guard<std::mutex> g(S().mutex);
  return S().tables;
}

int Host::unregister_count() const {
  std::lock_guard<std::mutex> g(S().mutex);
  return S().unregisters;
}

std::vector<Timer> Host::timers() const {
  std::lock_guard<std::mutex> g(S().mutex);
  return S().timers;
}

// Returns false for handle 0, an unknown handle or a timer that is not running. The callback is
// copied out and the mutex let go before the call, because the callback may itself stop or adjust
// timers, which takes the same non-recursive mutex.
bool Host::fire(uint32_t handle) {
  TimerCallback cb = nullptr;
  {
    std::lock_guard<std::mutex> g(S().mutex);
    if (handle == 0 || handle > S().timers.size()) return false;
    const Timer& t = S().timers[handle - 1];
    if (!t.running()) return false;
    cb = t.callback;
  }
  {
    std::lock_guard<std::mutex> g(S().mutex);
    // A count rather than a flag, since two threads may fire the same timer: with both inside it
    // is 2, and a stop waits until both have returned.
    ++S().firing[handle];
  }
  in_timer_callback = true;
  cb(0);
  in_timer_callback = false;
  {
    std::lock_guard<std::mutex> g(S().mutex);
    --S().firing[handle];
  }
  S().fired.notify_all();
  return true;
}

void Host::set_stop_waits(bool waits) { S().stop_waits = waits; }
void Host::on_release_timer(std::function<void(uint32_t)> hook) {
  S().on_release = std::move(hook);
}

bool Host::mutex_touched_by_timer() const { return S().mutex_by_timer.load(); }

// Only running timers count, and the lowest handle wins when several share a period. A match at
// index 2 gives handle 3. A timer whose period was never set holds 0, so searching for 0 can find
// it.
uint32_t Host::timer_with_period(uint32_t us) const {
  std::lock_guard<std::mutex> g(S().mutex);
  for (size_t i = 0; i < S().timers.size(); ++i)
    if (S().timers[i].running() && S().timers[i].period_us == us) return uint32_t(i + 1);
  return 0;
}

uint32_t Host::timer_with_frequency(uint32_t hz) const {
  std::lock_guard<std::mutex> g(S().mutex);
  for (size_t i = 0; i < S().timers.size(); ++i)
    if (S().timers[i].running() && S().timers[i].frequency == hz) return uint32_t(i + 1);
  return 0;
}

int Host::lock_depth() const { return S().lock_depth.load(); }
int Host::lock_waiters() const { return S().lock_waiters.load(); }
bool Host::lock_ever_nested() const { return S().nested.load(); }
bool Host::mutex_held_by_this_thread() const {
  return S().mutex_count.load() > 0 && S().mutex_owner.load() == std::this_thread::get_id();
}

void Host::set_clock(uint32_t ms) { S().clock = ms; }
// The sum wraps at 32 bits as timeGetTime does: 0xFFFFFFF0 advanced by 0x20 becomes 0x10.
void Host::advance_clock(uint32_t ms) { S().clock += ms; }
uint32_t Host::clock() const { return S().clock.load(); }

}  // namespace scripted

using scripted::Host;
using scripted::log_host;
using scripted::probe;
using scripted::S;
using scripted::t_lock_depth;

namespace {
// Ignores handle 0 and handles beyond the list. f runs with the state mutex held, so it must not
// call anything that takes that mutex again.
template <class F>
void with_timer(uint32_t handle, F f) {
  std::lock_guard<std::mutex> g(S().mutex);
  if (handle != 0 && handle <= S().timers.size()) f(S().timers[handle - 1]);
}

// Stop and release return only once no callback of the timer runs on another thread.
void wait_for_callbacks(uint32_t handle) {
  // A callback that stops its own timer would otherwise wait for its own count to reach zero,
  // which cannot happen before it returns. The test is per thread, so a callback does not wait for
  // other timers either.
  if (scripted::in_timer_callback || !S().stop_waits) return;
  std::unique_lock<std::mutex> g(S().mutex);
  // A handle that was never fired gets a count of 0 from operator[], so the wait ends at once.
  S().fired.wait(g, [&] { return S().firing[handle] == 0; });
}
}  // namespace

extern "C" {

uint32_t KEV_CALL QOT_provider_library_handle(void) {
  log_host("QOT_provider_library_handle");
  return 0x5150;
}

int32_t KEV_CALL QOT_register_interface(uint32_t provider, const char* name, int32_t count,
                                        const InterfaceEntry* table) {
  log_host("QOT_register_interface", {double(provider), double(count)}, name ? name : "");
  scripted::RegisteredTable t{provider, name ? name : "", {}, {}};
  // A null table with a positive count registers a table without rows.
  for (int32_t i = 0; table != nullptr && i < count; ++i) {
    t.rows.push_back(table[i]);
    t.row_names.emplace_back(table[i].name ? table[i].name : "");
  }
  std::lock_guard<std::mutex> g(S().mutex);
  S().tables.push_back(std::move(t));
  return 1;
}

int32_t KEV_CALL QOT_unregister_interface(uint32_t provider, const char* name, int32_t count,
                                          const InterfaceEntry* table) {
  log_host("QOT_unregister_interface",
           {double(provider), double(count), table ? 1.0 : 0.0, name ? 1.0 : 0.0});
  std::lock_guard<std::mutex> g(S().mutex);
  // Only counted: the copy made at registration stays in tables(), so a test can still look at it
  // afterwards.
  ++S().unregisters;
  return 1;
}

int32_t KEV_CALL NUV_get_preference(uint32_t number) {
  log_host("NUV_get_preference", {double(number)});
  return Host::get().preference(number);
}

int32_t KEV_CALL NUV_set_preference(uint32_t number, int32_t value) {
  log_host("NUV_set_preference", {double(number), double(value)});
  std::lock_guard<std::mutex> g(S().mutex);
  // A number that was never set reports 0 as its old value, the same answer a read would give.
  const int32_t old = S().prefs[number];
  S().prefs[number] = value;
  return old;
}

void KEV_CALL NUV_digital_handle_release(void* driver) {
  log_host("NUV_digital_handle_release", {driver ? 1.0 : 0.0});
}

void KEV_CALL NUV_digital_handle_reacquire(void* driver) {
  log_host("NUV_digital_handle_reacquire", {driver ? 1.0 : 0.0});
}

void KEV_CALL NUV_get_DirectSound_info(void* driver, IDirectSound** ds,
                                       IDirectSoundBuffer** primary) {
  log_host("NUV_get_DirectSound_info", {driver ? 1.0 : 0.0, (ds && *ds == nullptr) ? 1.0 : 0.0,
                                        (primary && *primary == nullptr) ? 1.0 : 0.0});
  std::lock_guard<std::mutex> g(S().mutex);
  if (ds != nullptr) *ds = S().ds;
  if (primary != nullptr) *primary = S().primary;
}

void KEV_CALL NUV_set_error(const char* text) {
  log_host("NUV_set_error", {}, text ? text : "");
  std::lock_guard<std::mutex> g(S().mutex);
  S().last_error = text ? text : "";
  ++S().errors;
}

void KEV_CALL NUV_lock(void) {
  if (t_lock_depth > 0) S().nested = true;
  // Raised before the blocking call, so a test can see that another thread is stuck here. A caller
  // that gets the lock at once is counted for a moment too.
  S().lock_waiters.fetch_add(1);
  S().host_lock.lock();
  S().lock_waiters.fetch_sub(1);
  ++t_lock_depth;
  S().lock_depth.fetch_add(1);
  // Logged only once the lock is held, so the entry shows it as held and entries from two threads
  // appear in the order they got the lock.
  log_host("NUV_lock");
}

void KEV_CALL NUV_unlock(void) {
  // Logged while the lock is still held, so this entry precedes the next holder's lock entry.
  log_host("NUV_unlock");
  if (t_lock_depth <= 0) {  // unbalanced: this thread does not hold the lock
    S().nested = true;
    return;
  }
  --t_lock_depth;
  // Lowered before the real unlock, so the total never mixes this hold with one of the next
  // thread's.
  S().lock_depth.fetch_sub(1);
  S().host_lock.unlock();
}

void KEV_CALL NUV_lock_mutex(void) {
  // Logged before blocking, unlike the host lock, so an attempt shows in the log even while
  // another thread holds the mutex.
  log_host("NUV_lock_mutex");
  if (scripted::in_timer_callback) S().mutex_by_timer = true;
  S().host_mutex.lock();
  S().mutex_owner = std::this_thread::get_id();
  S().mutex_count.fetch_add(1);
}

void KEV_CALL NUV_unlock_mutex(void) {
  log_host("NUV_unlock_mutex");
  if (scripted::in_timer_callback) S().mutex_by_timer = true;
  // The owner is cleared only with the last hold: after two locks the first unlock sees 2 and
  // keeps it, the second sees 1 and clears it. This must precede the real unlock, or it could wipe
  // out the next owner's id.
  if (S().mutex_count.fetch_sub(1) == 1) S().mutex_owner = std::thread::id{};
  S().host_mutex.unlock();
}

uint32_t KEV_CALL NUV_register_timer(TimerCallback callback) {
  std::lock_guard<std::mutex> g(S().mutex);
  S().timers.push_back(scripted::Timer{callback});
  // The size after the push is the new handle, so the first timer after a reset is 1.
  const auto handle = static_cast<uint32_t>(S().timers.size());
  scripted::call_log().add({"host", "NUV_register_timer", {double(handle)}, "", probe()});
  return handle;
}

void KEV_CALL NUV_set_timer_period(uint32_t timer, uint32_t us) {
  log_host("NUV_set_timer_period", {double(timer), double(us)});
  with_timer(timer, [&](scripted::Timer& t) { t.period_us = us; });
}

void KEV_CALL NUV_set_timer_frequency(uint32_t timer, uint32_t hz) {
  log_host("NUV_set_timer_frequency", {double(timer), double(hz)});
  with_timer(timer, [&](scripted::Timer& t) { t.frequency = hz; });
}

void KEV_CALL NUV_start_timer(uint32_t timer) {
  log_host("NUV_start_timer", {double(timer)});
  with_timer(timer, [&](scripted::Timer& t) { t.started = true; });
}

void KEV_CALL NUV_stop_timer(uint32_t timer) {
  log_host("NUV_stop_timer", {double(timer)});
  with_timer(timer, [&](scripted::Timer& t) { t.stopped = true; });
  wait_for_callbacks(timer);
}

void KEV_CALL NUV_release_timer_handle(uint32_t timer) {
  log_host("NUV_release_timer_handle", {double(timer)});
  with_timer(timer, [&](scripted::Timer& t) { t.released = true; });
  if (S().on_release) S().on_release(timer);
  wait_for_callbacks(timer);
}

// Reading the clock leaves no entry in the log.
uint32_t KEV_CALL timeGetTime(void) { return S().clock.load(); }

}  // extern "C"
