// The stress on libtol32 itself: its locks, its timer thread (or its offline clock,
// rendered as fast as it goes on a thread of the run), its preferences and its
// output on the OpenAL stand-in. The functions the provider imports for locks and
// timers are wrapped here, so the run can count what the provider did wrong with
// them; each wrapper passes the call on to libtol32 unchanged.
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "host/offline.h"
#include "platform/host_api.h"
#include "tests/stress/host_symbol.h"
#include "tests/stress/stress_host.h"

namespace stress {
namespace {

struct Real {
  void(KEV_CALL* lock)() = host_symbol<void(KEV_CALL*)()>("NUV_lock");
  void(KEV_CALL* unlock)() = host_symbol<void(KEV_CALL*)()>("NUV_unlock");
  void(KEV_CALL* lock_mutex)() = host_symbol<void(KEV_CALL*)()>("NUV_lock_mutex");
  void(KEV_CALL* unlock_mutex)() = host_symbol<void(KEV_CALL*)()>("NUV_unlock_mutex");
  uint32_t(KEV_CALL* register_timer)(TimerCallback) =
      host_symbol<uint32_t(KEV_CALL*)(TimerCallback)>("NUV_register_timer");
  void(KEV_CALL* start_timer)(uint32_t) = host_symbol<void(KEV_CALL*)(uint32_t)>("NUV_start_timer");
  void(KEV_CALL* stop_timer)(uint32_t) = host_symbol<void(KEV_CALL*)(uint32_t)>("NUV_stop_timer");
  void(KEV_CALL* release_timer)(uint32_t) =
      host_symbol<void(KEV_CALL*)(uint32_t)>("NUV_release_timer_handle");
};
Real& R() {
  static Real r;
  return r;
}

// The provider's timers, each called through a trampoline of its own so that the
// run sees every callback: libtol32 passes the callback nothing that names it.
constexpr int kTramps = 16;
struct Watched {
  std::atomic<TimerCallback> callback{nullptr};
  std::atomic<uint32_t> handle{0};
  std::atomic<bool> started{false};
};
Watched g_watched[kTramps];
std::atomic<int> g_in_callback{0};

HostFaults g_faults;
HostCounts g_counts;
thread_local int t_lock_depth = 0;
thread_local int t_mutex_depth = 0;

template <int N>
void KEV_CALL trampoline(uintptr_t user) {
  g_in_callback.fetch_add(1);
  g_counts.callbacks.fetch_add(1);
  if (const TimerCallback cb = g_watched[N].callback.load()) cb(user);
  g_in_callback.fetch_sub(1);
}
template <int... N>
constexpr TimerCallback tramp_of(int n, std::integer_sequence<int, N...>) {
  constexpr TimerCallback all[] = {trampoline<N>...};
  return all[n];
}

Watched* watched(uint32_t handle) {
  if (handle == 0) return nullptr;
  for (Watched& w : g_watched)
    if (w.handle.load() == handle) return &w;
  return nullptr;
}

// The heartbeat: a timer of the run's own, so a stuck timer thread (or render) shows.
void KEV_CALL heartbeat(uintptr_t) { g_counts.loops.fetch_add(1); }
uint32_t g_heartbeat = 0;

// Offline: a thread renders the loopback device as fast as it goes; the timers run on it.
std::thread g_render;
std::atomic<bool> g_quit{false};
std::atomic<uint64_t> g_rendered{0};

}  // namespace

std::string host_begin(HostSettings settings) {
  // The run plays to nothing; a caller may still choose another OpenAL driver.
  if (settings.timer_call_us != 0) return "the timing of DirectSound calls is the double's";
  setenv("ALSOFT_DRIVERS", "null", 0);
  R();
  NUV_set_preference(kPrefUseHostLock, settings.use_host_lock);
  NUV_set_preference(kPrefUseDirectSound, 1);
  NUV_set_preference(kPrefUseWaveOut, 0);
  if (settings.offline) {
    if (NUV_offline_open(48000, 2) != 1) return "the offline output did not open";
    g_render = std::thread([] {
      std::vector<float> out(size_t{480} * 2);
      while (!g_quit.load()) {
        const uint32_t n = NUV_offline_render(out.data(), 480);
        g_rendered.fetch_add(n);
        if (n == 0) std::this_thread::yield();  // not open at the moment
      }
    });
  }
  g_heartbeat = R().register_timer(heartbeat);
  NUV_set_timer_period(g_heartbeat, 5000);
  R().start_timer(g_heartbeat);
  return "";
}

void host_end() {
  R().release_timer(g_heartbeat);
  g_quit = true;
  if (g_render.joinable()) g_render.join();
  if (NUV_offline_channels() != 0) NUV_offline_close();
  NUV_digital_handle_release(nullptr);  // the run is over: the device closes
}

const char* host_name() { return "libtol32"; }
DirectSoundFigures host_direct_sound() { return {}; }
HostFaults& host_faults() { return g_faults; }
HostCounts& host_counts() { return g_counts; }
int host_lock_depth_here() { return t_lock_depth; }
int host_mutex_depth_here() { return t_mutex_depth; }

int host_running_timers() {
  int n = 0;
  for (const Watched& w : g_watched) n += w.handle.load() != 0 && w.started.load();
  return n;
}

void host_wait_idle() {
  while (g_in_callback.load() != 0) std::this_thread::yield();
}

}  // namespace stress

using stress::R;
using stress::t_lock_depth;
using stress::t_mutex_depth;

extern "C" {

void KEV_CALL NUV_lock(void) {
  // libtol32's lock is recursive; taking it again is still a fault of the provider's,
  // since the host library it stands in for is not.
  if (t_lock_depth > 0) stress::g_faults.lock_nested.fetch_add(1);
  R().lock();
  ++t_lock_depth;
}

void KEV_CALL NUV_unlock(void) {
  if (t_lock_depth <= 0) {
    stress::g_faults.lock_unbalanced.fetch_add(1);
    return;
  }
  --t_lock_depth;
  R().unlock();
}

void KEV_CALL NUV_lock_mutex(void) {
  R().lock_mutex();
  ++t_mutex_depth;
}

void KEV_CALL NUV_unlock_mutex(void) {
  if (t_mutex_depth <= 0) {
    stress::g_faults.mutex_unbalanced.fetch_add(1);
    return;
  }
  if (t_lock_depth > 0) stress::g_faults.wait_in_bracket.fetch_add(1);
  --t_mutex_depth;
  R().unlock_mutex();
}

uint32_t KEV_CALL NUV_register_timer(TimerCallback callback) {
  if (callback == nullptr) return R().register_timer(nullptr);
  for (int i = 0; i < stress::kTramps; ++i) {
    stress::Watched& w = stress::g_watched[i];
    TimerCallback none = nullptr;
    if (w.handle.load() != 0 || !w.callback.compare_exchange_strong(none, callback)) continue;
    const uint32_t h =
        R().register_timer(stress::tramp_of(i, std::make_integer_sequence<int, stress::kTramps>{}));
    if (h == 0) {
      w.callback = nullptr;
      return 0;
    }
    w.started = false;
    w.handle = h;
    return h;
  }
  std::fprintf(stderr, "stress: more than %d timers at once\n", stress::kTramps);
  std::abort();
}

void KEV_CALL NUV_start_timer(uint32_t timer) {
  if (stress::Watched* w = stress::watched(timer)) w->started = true;
  R().start_timer(timer);
}

void KEV_CALL NUV_stop_timer(uint32_t timer) {
  R().stop_timer(timer);
  if (stress::Watched* w = stress::watched(timer)) w->started = false;
}

void KEV_CALL NUV_release_timer_handle(uint32_t timer) {
  R().release_timer(timer);
  if (stress::Watched* w = stress::watched(timer)) {
    w->started = false;
    w->handle = 0;
    w->callback = nullptr;
  }
}

}  // extern "C"
