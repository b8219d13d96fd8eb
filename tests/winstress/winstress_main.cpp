// Stress of the Windows DLL as users run it: kev3d.dll loaded through tol32.dll on
// the machine's own DirectSound, Win32 application threads making random calls over
// every entry with good and bad arguments (activation and deactivation among them),
// end-of-sample callbacks on the host's timer thread that call back in, and the
// provider freed and loaded again over and over, now and then while voices stream.
// Bounded by time; prints its figures and, on a fault, the command that replays it.
//
//   kev3d_winstress [--seconds S] [--seed N] [--threads T] [--cycle-ms MS]
//                   [--hang-seconds S] [--lifecycle 0|1] [--provider PATH]
//   kev3d_winstress --check-the-checks   (a late call on a released object is seen)
//   kev3d_winstress --quick-cycles N     (load, start up, activate, deactivate, shut
//                                         down and free N times in a row, watched)
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/client.h"
#include "host/provider_api.h"
#include "tests/support/random_arguments.h"

namespace {

using Api = tol32::Api3D;
using Sample = tol32::Sample;
using Object = tol32::Object;
using EosCallback = tol32::EosCallback;

constexpr uint32_t kFree = 1, kDone = 2, kPlaying = 4, kStopped = 8, kEosSent = 0x100;
constexpr int32_t kOk = 0;
constexpr int kMaxVoices = 16;
constexpr int kSlots = 24;
constexpr int kMaxThreads = 32;

struct Options {
  double seconds = 20;
  uint64_t seed = 0;
  int threads = 6;
  int cycle_ms = 3000;  // a provider stays loaded between half and one and a half of this
  double hang_seconds = 30;
  int lifecycle = 1;  // activation and deactivation among the calls and in callbacks
  uint32_t pause_us = 4000;
  int burst_ms = 300;
  int period_ms = 2000;
  std::string provider = "kev3d.dll";
  int quick_cycles = 0;
};
Options g_opt;
char g_replay[512];

double now_s() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return double(c.QuadPart) / double(frequency.QuadPart);
}

// --- data the harness owns; every binding names one of these with its own length --
struct Data {
  std::vector<uint8_t> bytes;
  int bits;
  uint32_t rate;
};
std::vector<Data> g_data;

void make_data() {
  const struct {
    uint32_t length;
    int bits;
    uint32_t rate;
  } kinds[] = {{1, 8, 22050},      {3000, 8, 11025}, {40000, 16, 44100},
               {100000, 8, 48000}, {7, 16, 22050},   {20001, 16, 8000}};
  uint8_t x = 1;
  for (auto k : kinds) {
    Data d{std::vector<uint8_t>(k.length), k.bits, k.rate};
    // Quiet noise: the run plays on a real device.
    for (auto& b : d.bytes)
      b = static_cast<uint8_t>(((x = static_cast<uint8_t>(x * 37 + 11)) & 7) + 124);
    g_data.push_back(std::move(d));
  }
}

// --- the provider of the current cycle ------------------------------------------------
std::atomic<const Api*> g_api{nullptr};
// The random calls pick among the first kSlots; the last one is the player's voice.
constexpr int kPlayerSlot = kSlots;
std::atomic<Sample> g_handles[kSlots + 1];
// Kind words copied from a real voice and listener: objects that look like the
// provider's but lie in the harness' memory.
uint32_t g_foreign_voice_word = 0, g_foreign_listener_word = 0;
uint32_t g_foreign_record[64];
std::atomic<bool> g_words_copied{false};

// --- figures -----------------------------------------------------------------------
std::atomic<uint64_t> g_calls{0}, g_eos_calls{0}, g_activations{0}, g_deactivations{0};
std::atomic<uint64_t> g_plays{0};  // sounds the player thread started
std::atomic<uint64_t> g_bad_status{0}, g_late_callbacks{0}, g_heartbeats{0};
std::atomic<uint64_t> g_progress[kMaxThreads];
std::atomic<bool> g_finished[kMaxThreads];
uint64_t g_cycles = 0, g_unloads_active = 0, g_unloads_inactive = 0, g_still_mapped = 0;
uint64_t g_load_failures = 0, g_activation_failures = 0, g_timers_left = 0,
         g_timers_running_inactive = 0, g_ds_left = 0;
uint64_t g_most_ds_left = 0;

// What the main thread is doing and since when, for the watchdog.
std::atomic<const char*> g_main_stage{nullptr};
std::atomic<double> g_main_since{0};

bool status_ok(uint32_t s) {
  return s == kFree || s == kDone || s == kPlaying || s == kStopped || s == (kPlaying | kEosSent);
}

thread_local bool t_depth_one = true;  // the host mutex is held once around the call

class Caller : public RandomArguments {
 public:
  explicit Caller(uint64_t seed) : RandomArguments(seed) {}

  Sample sample() {
    const uint32_t r = u(100);
    if (r < 75) return g_handles[u(kSlots)].load();
    if (r < 80) return nullptr;
    if (r < 85) return reinterpret_cast<Sample>(g_foreign_record);
    if (r < 90) return reinterpret_cast<Sample>(&g_foreign_voice_word);
    // Misaligned: inside a voice record, not at its start.
    Sample s = g_handles[u(kSlots)].load();
    if (s == nullptr) return nullptr;
    return reinterpret_cast<Sample>(reinterpret_cast<char*>(s) + 1 + u(15));
  }

  Object* object(const Api& api) {
    const uint32_t r = u(100);
    if (r < 55) return tol32::as_object(sample());
    if (r < 75) return api.open_listener();
    if (r < 80) return api.open_object();
    if (r < 90) return &g_foreign_listener_word;
    return &g_foreign_voice_word;
  }

  // Data rates outside DirectSound's range, which the provider refuses itself (Wine 8's
  // DirectSound takes a buffer above 5.3 MHz and then divides by zero in its mixer).
  static constexpr uint32_t kBadDataRates[] = {0, 1, 99, 200001, 5000000, 0xFFFFFFFFu};

  // A SampleInfo: good most of the time, otherwise one of every kind of bad one.
  const SampleInfo* info(SampleInfo& out) {
    const Data& d = g_data[u(static_cast<uint32_t>(g_data.size()))];
    out = SampleInfo{kFormatLinearPcm, d.bytes.data(), static_cast<uint32_t>(d.bytes.size()),
                     d.rate,           d.bits,         1};
    switch (u(16)) {
      case 0: return nullptr;
      case 1: out.format = u(2) ? 2 : -1; break;
      case 2: out.channels = u(2) ? 2 : 0; break;
      case 3: out.bits = static_cast<int32_t>(u(5)) * 6 - 8; break;
      case 4: out.rate = kBadDataRates[u(sizeof kBadDataRates / sizeof kBadDataRates[0])]; break;
      case 5: out.length = 0; break;
      case 6:
        out.data = nullptr;
        out.length = 0;
        break;
      case 7: out.bits = d.bits == 8 ? 16 : 8; break;
      default: break;
    }
    return &out;
  }

  EosCallback callback(uintptr_t& client);
  void call(const Api& api, uint32_t op);
};

// Client values: the low three bits say what the callback does, the rest which slot.
enum : uintptr_t { kCount = 0, kStatus, kChain, kRelease, kDeactivate, kNewCallback };

void KEV_CALL on_end(uintptr_t client) {
  g_eos_calls.fetch_add(1);
  const Api* api = g_api.load();
  if (api == nullptr) {  // no provider is loaded: nobody may call back
    g_late_callbacks.fetch_add(1);
    return;
  }
  static thread_local Caller caller(g_opt.seed * 977 + 5);
  Sample s = g_handles[(client >> 3) % (kSlots + 1)].load();
  // Back into the provider through the host, which takes its mutex around the call.
  switch (client & 7) {
    case kStatus:
      if (!status_ok(api->status(s))) g_bad_status.fetch_add(1);
      break;
    case kChain: api->start(s); break;
    case kRelease: api->release(s); break;
    case kDeactivate:
      if (g_opt.lifecycle != 0 && api->activate(0) == kOk) g_deactivations.fetch_add(1);
      break;
    case kNewCallback: {
      uintptr_t c = 0;
      const EosCallback cb = caller.callback(c);
      api->set_eos(c, s, cb);
      break;
    }
    default: break;
  }
}

EosCallback Caller::callback(uintptr_t& client) {
  const uint32_t r = u(100);
  const uintptr_t slot = u(kSlots);
  uintptr_t what = kCount;
  if (r < 15) return client = static_cast<uintptr_t>(rng_()), nullptr;
  if (r < 40)
    what = kCount;
  else if (r < 55)
    what = kStatus;
  else if (r < 75)
    what = kChain;
  else if (r < 85)
    what = kRelease;
  else if (r < 90)
    what = kDeactivate;
  else
    what = kNewCallback;
  client = slot << 3 | what;
  return on_end;
}

void Caller::call(const Api& api, uint32_t op) {
  float a = 0, b = 0, c = 0, d = 0, e = 0, g = 0;
  int32_t i = 0;
  SampleInfo si{};
  switch (op) {
    case 0: {
      Sample s = api.allocate();
      if (s == nullptr) break;
      if (!g_words_copied.exchange(true)) {
        g_foreign_voice_word = *tol32::as_object(s);
        if (const Object* l = api.open_listener()) g_foreign_listener_word = *l;
      }
      g_handles[u(kSlots)] = s;
      break;
    }
    case 1: api.release(sample()); break;
    case 2:
    case 3:
    case 4: api.start(sample()); break;
    case 5: api.stop(sample()); break;
    case 6: api.resume(sample()); break;
    case 7: api.end(sample()); break;
    case 8:
    case 9:
    case 10: {
      const SampleInfo* p = info(si);
      const int32_t r = api.set_data(sample(), p);
      if (r != 0 && r != 1) g_bad_status.fetch_add(1);
      break;
    }
    case 11: api.set_volume(sample(), i32()); break;
    case 12: api.set_playback_rate(sample(), rate()); break;
    case 13: api.set_offset(sample(), offset()); break;
    case 14: api.set_loop_count(sample(), i32()); break;
    case 15: api.set_loop_block(sample(), i32(), u(3) ? static_cast<int32_t>(offset()) : -1); break;
    case 16:
    case 17:
      if (!status_ok(api.status(sample()))) g_bad_status.fetch_add(1);
      break;
    case 18: api.volume(sample()); break;
    case 19: api.playback_rate(sample()); break;
    case 20: api.offset(sample()); break;
    case 21: api.length(sample()); break;
    case 22: api.loop_count(sample()); break;
    case 23: api.set_distances(sample(), f(), f()); break;
    case 24: api.distances(sample(), &a, u(4) ? &b : nullptr); break;
    case 25: {
      const int32_t n = api.active_count();
      if (n < 0 || n > kMaxVoices) g_bad_status.fetch_add(1);
      break;
    }
    case 26: api.close_listener(object(api)); break;
    case 27: api.open_object(); break;
    case 28: api.set_position(object(api), f(), f(), f()); break;
    case 29: api.set_velocity(object(api), f(), f(), f(), f()); break;
    case 30: api.set_velocity_vector(object(api), f() / 100, f() / 100, f() / 100); break;
    case 31: api.set_orientation(object(api), f(), f(), f(), f(), f(), f()); break;
    case 32: api.position(object(api), &a, &b, u(4) ? &c : nullptr); break;
    case 33: api.velocity(object(api), &a, &b, &c); break;
    case 34: api.orientation(object(api), &a, &b, &c, &d, &e, u(4) ? &g : nullptr); break;
    case 35: api.update_position(object(api), f()); break;
    case 36: api.auto_update_position(object(api), i32()); break;
    case 37:
    case 38: {
      uintptr_t client = 0;
      const EosCallback cb = callback(client);
      api.set_eos(client, sample(), cb);
      break;
    }
    case 39: api.sample_query_attribute(sample(), i32()); break;
    case 40: api.set_sample_preference(sample(), static_cast<uint32_t>(i32()), i32()); break;
    case 41: api.set_speaker_type(i32()); break;
    case 42: api.speaker_type(); break;
    case 43: api.set_obstruction(sample(), f()); break;
    case 44: api.obstruction(sample()); break;
    case 45: api.set_occlusion(sample(), f()); break;
    case 46: api.occlusion(sample()); break;
    case 47: api.set_cone(sample(), angle(), angle(), i32()); break;
    case 48: api.cone(sample(), &a, u(4) ? &b : nullptr, &i); break;
    case 49: api.query_attribute(u(8) == 0 ? i32() : -100 - static_cast<int32_t>(u(2))); break;
    case 50: {
      const char* text = api.error();
      if (text != nullptr && std::strlen(text) > 1000) g_bad_status.fetch_add(1);
      break;
    }
    case 51: api.set_provider_preference(static_cast<uint32_t>(i32()), i32()); break;
    case 52:
      if (u(2))
        api.startup();
      else
        api.shutdown();
      break;
    case 53: {
      // Deactivation only with the mutex held once: with it held twice by the
      // application while its own callback calls in, the lock order is its fault.
      if (g_opt.lifecycle != 0 && chance(1) && t_depth_one) {
        if (api.activate(0) == kOk) g_deactivations.fetch_add(1);
      } else if (api.activate(1) == kOk) {
        g_activations.fetch_add(1);
      }
      break;
    }
    default: {  // the common case: play something good on a slot
      Sample s = g_handles[u(kSlots)].load();
      if (s == nullptr) break;
      if (u(2) != 0) {
        const Data& dd = g_data[u(static_cast<uint32_t>(g_data.size()))];
        si = SampleInfo{kFormatLinearPcm, dd.bytes.data(), static_cast<uint32_t>(dd.bytes.size()),
                        dd.rate,          dd.bits,         1};
        api.set_data(s, &si);
        api.set_loop_count(s, static_cast<int32_t>(1 + u(2)));
      }
      if (u(3) != 0) {
        uintptr_t client = 0;
        const EosCallback cb = callback(client);
        api.set_eos(client, s, cb);
      }
      if (u(3) != 0) api.start(s);
      break;
    }
  }
}

// --- application threads -----------------------------------------------------------
struct ThreadArgs {
  int index;
  uint64_t seed;
  double until;
  const Api* api;
};

// One application thread plays short sounds to their ends on a voice of its own, so
// that end-of-sample callbacks keep coming (and calling in) among the random calls.
void player(const ThreadArgs& args, Caller& caller) {
  const Api& api = *args.api;
  while (now_s() < args.until) {
    Sample mine = g_handles[kPlayerSlot].load();
    if (mine == nullptr || api.status(mine) == kFree) {
      mine = api.allocate();  // none while inactive or when the others hold all 16
      g_handles[kPlayerSlot] = mine;
    }
    if (mine != nullptr) {
      const Data& d = g_data[caller.u(2)];  // 1 byte, or a quarter second
      const SampleInfo si{kFormatLinearPcm, d.bytes.data(), static_cast<uint32_t>(d.bytes.size()),
                          d.rate,           d.bits,         1};
      api.set_data(mine, &si);
      uintptr_t client = 0;
      EosCallback cb = caller.callback(client);
      if (cb == nullptr || caller.chance(500)) cb = on_end;
      if (caller.chance(500)) client = kPlayerSlot << 3 | (client & 7);
      api.set_eos(client, mine, cb);
      api.start(mine);
      g_plays.fetch_add(1);
    }
    g_progress[args.index].fetch_add(1, std::memory_order_relaxed);
    Sleep(100 + caller.u(300));
  }
}

DWORD WINAPI app_thread(void* p) {
  const ThreadArgs args = *static_cast<ThreadArgs*>(p);
  Caller caller(args.seed);
  if (args.index == 0 && g_opt.threads > 1) {
    player(args, caller);
    g_finished[args.index] = true;
    return 0;
  }
  const double start = now_s();
  while (now_s() < args.until) {
    // A burst of calls as fast as they go, then a calm stretch where voices play on.
    const auto ms = static_cast<int64_t>((now_s() - start) * 1000);
    const bool burst = ms % g_opt.period_ms < g_opt.burst_ms;
    for (int k = 0; k < (burst ? 64 : 1); ++k) {
      const bool twice = caller.chance(100);
      t_depth_one = !twice;
      if (twice) NUV_lock_mutex();  // the entry takes it once more
      caller.call(*args.api, burst ? caller.u(60) : caller.chance(4) ? 59 : 11 + caller.u(42));
      if (twice) NUV_unlock_mutex();
      g_calls.fetch_add(1, std::memory_order_relaxed);
      g_progress[args.index].fetch_add(1, std::memory_order_relaxed);
    }
    if (!burst) Sleep(caller.u(g_opt.pause_us) / 1000);
  }
  g_finished[args.index] = true;
  return 0;
}

// --- the host's timer thread, seen from here --------------------------------------------
void KEV_CALL heartbeat(uintptr_t) { g_heartbeats.fetch_add(1, std::memory_order_relaxed); }

HostChecks host_checks() {
  HostChecks c{};
  QOT_host_checks(&c);
  return c;
}

void figures(const char* verdict, double started) {
  const HostChecks c = host_checks();
  std::printf(
      "winstress %s: seed %llu, %.1f s, %d threads, %llu provider loads (%llu unloaded while "
      "active, %llu after deactivation, %llu left mapped)\n"
      "  calls %llu, sounds played to their end %llu, end-of-sample callbacks %llu, activations "
      "%llu, deactivations %llu, heartbeats %llu\n"
      "  bad statuses %llu, calls on released DirectSound objects %u, late callbacks %llu, "
      "load failures %llu, first activations failed %llu\n"
      "  after unload: timers left %llu, DirectSound interfaces left %llu (most %llu); after "
      "deactivation: timers running %llu; timers the host released at unload %u\n",
      verdict, static_cast<unsigned long long>(g_opt.seed), now_s() - started, g_opt.threads,
      (unsigned long long)g_cycles, (unsigned long long)g_unloads_active,
      (unsigned long long)g_unloads_inactive, (unsigned long long)g_still_mapped,
      (unsigned long long)g_calls.load(), (unsigned long long)g_plays.load(),
      (unsigned long long)g_eos_calls.load(), (unsigned long long)g_activations.load(),
      (unsigned long long)g_deactivations.load(), (unsigned long long)g_heartbeats.load(),
      (unsigned long long)g_bad_status.load(), c.released_object_calls,
      (unsigned long long)g_late_callbacks.load(), (unsigned long long)g_load_failures,
      (unsigned long long)g_activation_failures, (unsigned long long)g_timers_left,
      (unsigned long long)g_ds_left, (unsigned long long)g_most_ds_left,
      (unsigned long long)g_timers_running_inactive, c.timers_released_at_unload);
  std::fflush(stdout);
}

double g_started = 0;
bool g_check_the_checks = false;

[[noreturn]] void die(const char* what) {
  std::printf("winstress: %s\n", what);
  figures("FAILED", g_started);
  std::printf("replay: %s\n", g_replay);
  std::fflush(stdout);
  if (std::getenv("KEV_WINSTRESS_HOLD") != nullptr)
    for (;;) Sleep(1000);  // left for a debugger to attach
  // Not ExitProcess: a hang may hold the loader lock, which the exit would wait for.
  TerminateProcess(GetCurrentProcess(), 3);
  for (;;) Sleep(1000);
}

LONG WINAPI on_crash(EXCEPTION_POINTERS* e) {
  void* at = e->ExceptionRecord->ExceptionAddress;
  HMODULE module = nullptr;
  char name[MAX_PATH] = "?";
  if (GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<const char*>(at), &module))
    GetModuleFileNameA(module, name, sizeof name);
  char text[MAX_PATH + 160];
  std::snprintf(
      text, sizeof text, "crash: exception 0x%08lx at %p (%s+0x%lx) on thread %lu",
      static_cast<unsigned long>(e->ExceptionRecord->ExceptionCode), at, name,
      static_cast<unsigned long>(static_cast<char*>(at) - reinterpret_cast<char*>(module)),
      static_cast<unsigned long>(GetCurrentThreadId()));
  die(text);
}

// No progress for the hang time on an application thread, the host's timer thread or
// the main thread's current step is a hang.
DWORD WINAPI watchdog(void*) {
  std::vector<uint64_t> last(kMaxThreads + 1, ~0ull);
  std::vector<double> since(last.size(), now_s());
  for (;;) {
    Sleep(200);
    const double now = now_s();
    for (size_t t = 0; t < last.size(); ++t) {
      const bool timer = t == kMaxThreads;
      if (!timer && (t >= static_cast<size_t>(g_opt.threads) || g_finished[t])) {
        since[t] = now;
        continue;
      }
      const uint64_t p = timer ? g_heartbeats.load() : g_progress[t].load();
      if (p != last[t]) {
        last[t] = p;
        since[t] = now;
      } else if (now - since[t] > g_opt.hang_seconds) {
        char text[96];
        std::snprintf(text, sizeof text, "%s made no progress for %g s: a hang",
                      timer ? "the host's timer thread" : "an application thread",
                      g_opt.hang_seconds);
        die(text);
      }
    }
    const char* stage = g_main_stage.load();
    if (stage != nullptr && now - g_main_since.load() > g_opt.hang_seconds) {
      char text[96];
      std::snprintf(text, sizeof text, "the main thread's %s took over %g s: a hang", stage,
                    g_opt.hang_seconds);
      die(text);
    }
  }
}

void stage(const char* what) {
  g_main_since = now_s();
  g_main_stage = what;
}

// One life of the provider: loaded, started, activated, stressed by the application
// threads, then freed (after a deactivation, or while active with voices streaming).
// Returns false when the run must stop.
bool one_cycle(std::mt19937_64& rng, double deadline) {
  ++g_cycles;
  stage("LoadLibrary");
  auto provider = std::make_unique<tol32::Provider>(g_opt.provider);
  if (!*provider) {
    ++g_load_failures;
    std::printf("winstress: loading %s failed: %s\n", g_opt.provider.c_str(),
                provider->error().c_str());
    return false;
  }
  auto api = std::make_unique<Api>(*provider);
  if (!api->complete()) {
    ++g_load_failures;
    std::printf("winstress: the provider lacks %s\n", api->missing().c_str());
    return false;
  }
  stage("startup and activation");
  api->startup();
  if (api->activate(1) != kOk) ++g_activation_failures;
  for (auto& h : g_handles) h = nullptr;
  g_handles[kPlayerSlot] = api->allocate();
  g_words_copied = false;
  g_api = api.get();

  const double until = std::min(
      deadline, now_s() + (g_opt.cycle_ms / 2 + double(rng() % (g_opt.cycle_ms + 1))) / 1000);
  std::vector<ThreadArgs> args(static_cast<size_t>(g_opt.threads));
  std::vector<HANDLE> threads;
  g_main_stage = nullptr;
  for (int t = 0; t < g_opt.threads; ++t) {
    g_finished[t] = false;
    args[t] = ThreadArgs{t, g_opt.seed * 1000003u + g_cycles * 131 + static_cast<uint64_t>(t),
                         until, api.get()};
    threads.push_back(CreateThread(nullptr, 0, app_thread, &args[t], 0, nullptr));
  }
  WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, INFINITE);
  for (HANDLE h : threads) CloseHandle(h);

  // Freed while active (voices streaming, timers running), or after a deactivation.
  const bool while_active = rng() % 3 == 0;
  if (while_active) {
    stage("starting voices before an unload");
    for (int k = 0; k < 4; ++k) {
      Sample s = api->allocate();
      if (s == nullptr) break;
      const Data& d = g_data[2];
      const SampleInfo si{kFormatLinearPcm, d.bytes.data(), static_cast<uint32_t>(d.bytes.size()),
                          d.rate,           d.bits,         1};
      api->set_data(s, &si);
      api->set_loop_count(s, 0);
      api->set_eos(kCount, s, on_end);
      api->start(s);
    }
    ++g_unloads_active;
  } else {
    stage("deactivation");
    if (api->activate(0) == kOk) {
      g_deactivations.fetch_add(1);
      // Inactive, nothing of the provider's may stay running (the heartbeat is ours),
      // and every voice is free.
      const HostChecks c = host_checks();
      if (c.timers_running > 1) g_timers_running_inactive += c.timers_running - 1;
      for (const auto& h : g_handles)
        if (Sample s = h.load(); s != nullptr && api->status(s) != kFree) g_bad_status.fetch_add(1);
      if (api->active_count() != 0) g_bad_status.fetch_add(1);
    }
    api->shutdown();
    ++g_unloads_inactive;
  }

  stage("FreeLibrary");
  provider->unload();
  g_api = nullptr;
  stage("checks after unload");
  if (GetModuleHandleA("kev3d.dll") != nullptr) ++g_still_mapped;
  const HostChecks c = host_checks();
  if (c.timers_registered > 1) g_timers_left += c.timers_registered - 1;
  // The host's own DirectSound object and primary buffer stay while its output is open.
  const uint32_t host_own = NUV_digital_output_kind() == 1 ? 2 : 0;
  if (c.direct_sound_alive > host_own) {
    const uint64_t left = c.direct_sound_alive - host_own;
    g_ds_left += left;
    g_most_ds_left = std::max(g_most_ds_left, left);
  }
  api.reset();
  provider.reset();
  g_main_stage = nullptr;
  return true;
}

// The checks themselves: a call on a DirectSound buffer and on a listener after their
// last Release must be counted (and refused), or the stress could not see one.
int check_the_checks() {
  tol32::Provider provider(g_opt.provider);
  Api api(provider);
  if (!provider || !api.complete() || (api.startup(), api.activate(1)) != kOk) {
    std::printf("winstress checks: the provider did not load and activate\n");
    return 1;
  }
  IDirectSound* ds = nullptr;
  IDirectSoundBuffer* primary = nullptr;
  NUV_get_DirectSound_info(nullptr, &ds, &primary);
  if (ds == nullptr || primary == nullptr) {
    std::printf("winstress checks: the host's output is not DirectSound\n");
    return 1;
  }
  WAVEFORMATEX f{WAVE_FORMAT_PCM, 1, 22050, 22050, 1, 8, 0};
  DSBUFFERDESC desc{sizeof desc, DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME, 4096, 0, &f, {}};
  IDirectSoundBuffer* buffer = nullptr;
  IDirectSound3DListener* listener = nullptr;
  const uint32_t before = host_checks().released_object_calls;
  const uint32_t alive = host_checks().direct_sound_alive;
  if (FAILED(ds->CreateSoundBuffer(&desc, &buffer, nullptr)) ||
      FAILED(primary->QueryInterface(IID_IDirectSound3DListener,
                                     reinterpret_cast<void**>(&listener)))) {
    std::printf("winstress checks: no buffer or listener\n");
    return 1;
  }
  const uint32_t made = host_checks().direct_sound_alive - alive;
  buffer->Release();
  listener->Release();
  const HRESULT late_volume = buffer->SetVolume(0);
  const HRESULT late_position = listener->SetPosition(1, 2, 3, DS3D_IMMEDIATE);
  const HostChecks c = host_checks();
  const bool ok = made == 2 && c.direct_sound_alive == alive &&
                  c.released_object_calls - before == 2 && late_volume == DSERR_INVALIDCALL &&
                  late_position == DSERR_INVALIDCALL;
  std::printf("winstress checks %s: %u interfaces made and released, %u late calls counted\n",
              ok ? "passed" : "FAILED", made, c.released_object_calls - before);
  api.activate(0);
  return ok ? 0 : 1;
}

// The shortest lives: load, start up, activate, deactivate, shut down, free, again and
// again, each step watched by the watchdog (an unload that waits for a thread which
// cannot start until the loader lets go hangs here). The two close rows of the table
// are checked to hold one function on every load.
int quick_cycles() {
  int close_rows_apart = 0;
  for (int i = 0; i < g_opt.quick_cycles; ++i) {
    ++g_cycles;
    stage("LoadLibrary");
    tol32::Provider provider(g_opt.provider);
    if (!provider) {
      std::printf("winstress quick cycles: loading %s failed: %s\n", g_opt.provider.c_str(),
                  provider.error().c_str());
      return 1;
    }
    Api api(provider);
    if (!api.complete()) {
      std::printf("winstress quick cycles: the provider lacks %s\n", api.missing().c_str());
      return 1;
    }
    if (api.close_listener.raw() != api.close_object.raw()) ++close_rows_apart;
    stage("startup and activation");
    api.startup();
    if (api.activate(1) != kOk) ++g_activation_failures;
    stage("deactivation and shut-down");
    if (api.activate(0) == kOk) g_deactivations.fetch_add(1);
    api.shutdown();
    stage("FreeLibrary");
    provider.unload();
    if (GetModuleHandleA("kev3d.dll") != nullptr) ++g_still_mapped;
  }
  g_main_stage = nullptr;
  const bool ok = g_activation_failures == 0 && close_rows_apart == 0 && g_still_mapped == 0;
  std::printf(
      "winstress quick cycles %s: %llu cycles, %llu activations failed, %llu deactivations, "
      "%llu left mapped, close rows apart %d\n",
      ok ? "passed" : "FAILED", (unsigned long long)g_cycles,
      (unsigned long long)g_activation_failures, (unsigned long long)g_deactivations.load(),
      (unsigned long long)g_still_mapped, close_rows_apart);
  return ok ? 0 : 1;
}

bool parse(int argc, char** argv) {
  if (const char* s = std::getenv("KEV_WINSTRESS_SECONDS")) g_opt.seconds = std::atof(s);
  g_opt.seed = static_cast<uint64_t>(GetTickCount()) * 2654435761u ^ GetCurrentProcessId();
  if (const char* s = std::getenv("KEV_WINSTRESS_SEED")) g_opt.seed = std::strtoull(s, nullptr, 0);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--check-the-checks") {
      g_check_the_checks = true;
      continue;
    }
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (v == nullptr) return false;
    ++i;
    if (a == "--seconds")
      g_opt.seconds = std::atof(v);
    else if (a == "--seed")
      g_opt.seed = std::strtoull(v, nullptr, 0);
    else if (a == "--threads")
      g_opt.threads = std::atoi(v);
    else if (a == "--cycle-ms")
      g_opt.cycle_ms = std::atoi(v);
    else if (a == "--hang-seconds")
      g_opt.hang_seconds = std::atof(v);
    else if (a == "--lifecycle")
      g_opt.lifecycle = std::atoi(v);
    else if (a == "--provider")
      g_opt.provider = v;
    else if (a == "--quick-cycles")
      g_opt.quick_cycles = std::atoi(v);
    else
      return false;
  }
  return g_opt.threads >= 1 && g_opt.threads <= kMaxThreads && g_opt.cycle_ms >= 10 &&
         g_opt.seconds > 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!parse(argc, argv)) {
    std::fprintf(stderr,
                 "usage: kev3d_winstress [--seconds S] [--seed N] [--threads 1-32] "
                 "[--cycle-ms MS] [--hang-seconds S] [--lifecycle 0|1] [--provider PATH]\n"
                 "       kev3d_winstress --check-the-checks [--provider PATH]\n"
                 "       kev3d_winstress --quick-cycles N [--hang-seconds S] [--provider PATH]\n");
    return 2;
  }
  if (g_check_the_checks) return check_the_checks();
  if (g_opt.quick_cycles > 0) {
    if (std::getenv("KEV_WINSTRESS_BACKTRACE") == nullptr) SetUnhandledExceptionFilter(on_crash);
    const uint32_t beat = NUV_register_timer(heartbeat);  // the watchdog watches the timer thread
    NUV_set_timer_frequency(beat, 100);
    NUV_start_timer(beat);
    g_started = now_s();
    g_opt.threads = 0;
    CloseHandle(CreateThread(nullptr, 0, watchdog, nullptr, 0, nullptr));
    const int status = quick_cycles();
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    return status;
  }
  std::snprintf(g_replay, sizeof g_replay,
                "kev3d_winstress.exe --seconds %g --seed %llu --threads %d --cycle-ms %d "
                "--lifecycle %d --provider %s",
                g_opt.seconds, static_cast<unsigned long long>(g_opt.seed), g_opt.threads,
                g_opt.cycle_ms, g_opt.lifecycle, g_opt.provider.c_str());
  std::printf("winstress: seed %llu (replay: %s)\n", static_cast<unsigned long long>(g_opt.seed),
              g_replay);
  std::fflush(stdout);
  // Without the filter, Wine's debugger prints a backtrace of a crash.
  if (std::getenv("KEV_WINSTRESS_BACKTRACE") == nullptr) SetUnhandledExceptionFilter(on_crash);
  make_data();

  // Ours, on the host's timer thread: it shows that thread is alive between cycles.
  const uint32_t beat = NUV_register_timer(heartbeat);
  NUV_set_timer_frequency(beat, 100);
  NUV_start_timer(beat);

  g_started = now_s();
  const double deadline = g_started + g_opt.seconds;
  CloseHandle(CreateThread(nullptr, 0, watchdog, nullptr, 0, nullptr));
  std::mt19937_64 rng(g_opt.seed);
  bool ran = true;
  while (ran && now_s() < deadline) ran = one_cycle(rng, deadline);

  stage("the end");
  Sleep(300);  // callbacks that would still come, after the last unload
  NUV_release_timer_handle(beat);
  const HostChecks c = host_checks();
  const uint64_t faults = g_bad_status + c.released_object_calls + g_late_callbacks +
                          g_load_failures + g_activation_failures + g_timers_left + g_ds_left +
                          g_timers_running_inactive + (c.timers_registered != 0);
  const bool ok = ran && faults == 0;
  g_main_stage = nullptr;
  figures(ok ? "passed" : "FAILED", g_started);
  if (!ok) std::printf("replay: %s\n", g_replay);
  std::fflush(stdout);
  // Quick exit: the watchdog thread still runs.
  TerminateProcess(GetCurrentProcess(), ok ? 0 : 1);
  return ok ? 0 : 1;
}
