// Multithreaded stress: application threads make random calls over every entry of
// both tables, with good and bad arguments, while the stream service and the
// position updater tick on the host's real timer thread. Bounded by time; prints
// its figures and, on a failure, the command that runs it again with the same seed.
#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/host_api.h"
#include "provider/provider.h"
#include "space/space.h"
#include "tests/stress/published.h"
#include "tests/stress/stress_host.h"
#include "tests/support/random_arguments.h"
#include "trace/reader.h"
#include "voice/voice.h"

namespace {

std::atomic<uint64_t> g_sanitizer_reports{0};
// Every call goes through the published tables, as the host makes it.
stress::Published P;

}  // namespace

// Every sanitizer report ends with its summary line; counting them gives the figure.
extern "C" void __sanitizer_report_error_summary(const char* summary) {
  // Replaces the sanitizer runtime's weak default, which would have printed the line, so it is
  // printed here as well.
  g_sanitizer_reports.fetch_add(1);
  std::fprintf(stderr, "%s\n", summary);
}

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  double seconds = 10;
  uint64_t seed = 1;
  int threads = 8;
  int host_lock = 1;
  int stop_waits = 1;
  int lifecycle = 1;  // activation and deactivation among the calls and in callbacks
  int nested = 1;     // some calls made with the host mutex held twice
  double hang_seconds = 20;
  uint32_t pause_us = 4000;  // longest pause between calls in the calm stretch
  int burst_ms = 300;        // of every period
  int period_ms = 2000;
  uint32_t fail_ppm = 1000;    // DirectSound buffer calls that fail, per million
  uint32_t lost_ppm = 1000;    // and that report a lost buffer
  int offline = 0;             // the host's offline clock (libtol32 only)
  double rss_limit_mb = 50;    // growth of resident memory over its first minute
  double rss_first_s = 60;     // the first minute, or half of a shorter run
  uint32_t timer_call_us = 0;  // what a DirectSound call on the timer thread takes
  int racer = 0;               // a thread that deactivates as soon as a timer callback has begun
  std::string trace;           // the session recorded here, then read back
};
Options g_opt;

// --- data the harness owns; every binding names one of these with its own length --
struct Data {
  std::vector<uint8_t> bytes;
  int bits;
  uint32_t rate;
};
// Filled before the threads start and left unchanged after that, so it is read without a lock. The
// bytes live until the process ends, so a voice bound to them cannot outlast its data.
std::vector<Data> g_data;

void make_data() {
  const struct {
    // Lengths include awkward ones: a single byte, and 7 and 20001 bytes of 16-bit sound, which
    // leave half a sample at the end.
    uint32_t length;
    int bits;
    uint32_t rate;
  } kinds[] = {{1, 8, 22050},      {3000, 8, 11025}, {40000, 16, 44100},
               {100000, 8, 48000}, {7, 16, 22050},   {20001, 16, 8000}};
  uint8_t x = 1;
  for (auto k : kinds) {
    Data d{std::vector<uint8_t>(k.length), k.bits, k.rate};
    // Passes through all 256 byte values before repeating: 1 gives 48, then 251. `x` carries on
    // from one sound to the next.
    for (auto& b : d.bytes) b = x = static_cast<uint8_t>(x * 37 + 11);
    g_data.push_back(std::move(d));
  }
}

// --- handles -----------------------------------------------------------------------
constexpr int kSlots = 24;
// Releasing a voice does not clear its slot, and one voice may sit in several slots. Threads
// therefore often use handles that are already released or are in use by another thread.
std::atomic<Sample3D*> g_handles[kSlots];
// These two carry a valid kind word but lie outside the provider's own objects, so checking the
// kind alone is not enough to accept them.
ObjectKind g_foreign_voice_word = kKindVoice;
ObjectKind g_foreign_listener_word = kKindListener;
uint32_t g_foreign_record[64];  // a lone record-sized block that is no pool voice

// --- figures -----------------------------------------------------------------------
std::atomic<uint64_t> g_calls{0};
std::atomic<uint64_t> g_eos_calls{0};
std::atomic<uint64_t> g_activations{0};
std::atomic<uint64_t> g_deactivations{0};
std::atomic<uint64_t> g_lock_left_held{0};
std::atomic<uint64_t> g_bad_status{0};
// Has room for 64 threads; the option's range stops at 32, so the thread number is a valid index.
std::atomic<uint64_t> g_progress[64];
std::atomic<bool> g_done{false};

// Resident memory: the most of the first minute, and the most after it.
double resident_mb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  // The second number is the resident size in pages. They are taken as 4096 bytes each, so 1000
  // pages come to about 3.9 MB.
  statm >> pages >> resident;
  return static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0);
}
// Compares peaks, not single readings: growth is the highest value after the first stretch less
// the highest within it, and a fall counts as 0. Memory that fills up early, such as the parked
// shells, mostly lands in the first peak.
struct Resident {
  double first = 0;  // highest within the first stretch
  double later = 0;  // highest after it
  void sample(double since_start_s, double first_s) {
    const double mb = resident_mb();
    double& slot = since_start_s <= first_s ? first : later;
    if (mb > slot) slot = mb;
  }
  double growth() const { return later > first ? later - first : 0; }
};
Resident g_resident;

// The "end sent" flag is valid together with playing and with no other state.
bool status_ok(uint32_t s) {
  return s == SAMPLE_FREE || s == SAMPLE_DONE || s == SAMPLE_PLAYING || s == SAMPLE_STOPPED ||
         s == (SAMPLE_PLAYING | SAMPLE_EOS_SENT);
}

// Set per call by the thread loop: whether the host mutex is held once.
thread_local bool host_depth_one_ = true;
// Set by a thread on its way out, so that the watchdog does not take its silence for a hang.
std::atomic<bool> g_finished[64];

class Caller : public RandomArguments {
 public:
  explicit Caller(uint64_t seed) : RandomArguments(seed) {}

  // Of 100 draws, 75 take a slot, which may be empty or stale, 5 give null, 10 give one of the two
  // foreign blocks and 10 point into the middle of a voice.
  Sample3D* sample() {
    const uint32_t r = u(100);
    if (r < 75) return g_handles[u(kSlots)].load();
    if (r < 80) return nullptr;
    if (r < 85) return reinterpret_cast<Sample3D*>(g_foreign_record);
    if (r < 90) return reinterpret_cast<Sample3D*>(&g_foreign_voice_word);
    // Misaligned: inside a pool record, not at its start.
    Sample3D* s = g_handles[u(kSlots)].load();
    // An empty slot falls back to a pool record, so the address still lies inside the pool.
    if (s == nullptr) s = &g_pool[u(kMaxVoices)];
    // The offset runs from 1 to one less than the record's size, so it misses the start of this
    // record and of the next.
    return reinterpret_cast<Sample3D*>(reinterpret_cast<char*>(s) + 1 + u(sizeof(Sample3D) - 1));
  }

  ObjectKind* object() {
    const uint32_t r = u(100);
    if (r < 55) return reinterpret_cast<ObjectKind*>(sample());
    if (r < 75) return P.KEV_3D_open_listener();
    if (r < 80) return P.KEV_3D_open_object();
    if (r < 90) return &g_foreign_listener_word;
    return &g_foreign_voice_word;
  }

  // A SampleInfo: good most of the time, otherwise one of every kind of bad one.
  const SampleInfo* info(SampleInfo& out) {
    // Starts from a description that matches its data; eight of the sixteen cases below then spoil
    // or alter one part. The length is not raised above the real size, so reading within it stays
    // inside the data.
    const Data& d = g_data[u(static_cast<uint32_t>(g_data.size()))];
    out = SampleInfo{kFormatLinearPcm, d.bytes.data(), static_cast<uint32_t>(d.bytes.size()),
                     d.rate,           d.bits,         1};
    switch (u(16)) {
      case 0: return nullptr;
      case 1: out.format = u(2) ? 2 : -1; break;
      case 2: out.channels = u(2) ? 2 : 0; break;
      // Of these five, 16 alone is a width the provider can take; on an 8-bit sound it reads the
      // same bytes as half as many samples.
      case 3: out.bits = static_cast<int32_t>(u(5)) * 6 - 8; break;  // -8, -2, 4, 10, 16
      case 4: out.rate = u(2) ? 0 : 0xFFFFFFFFu; break;
      // An empty sound with a real pointer; the next case has neither pointer nor length.
      case 5: out.length = 0; break;
      case 6:
        out.data = nullptr;
        out.length = 0;
        break;
      case 7: out.bits = d.bits == 8 ? 16 : 8; break;  // the other width, same bytes
      default: break;
    }
    return &out;
  }

  EosCallback callback(uintptr_t& client);

  // Draws 0 to 59. Numbers 54 to 59 have no case of their own and reach the default one, so
  // playing a good sound comes up more often than other calls.
  void one_call() { call(u(60)); }
  // Between bursts: parameters, placement and queries, and now and then a sound
  // started with a callback, so that voices play on and reach their ends.
  void calm_call() { call(chance(4) ? 59 : 11 + u(42)); }
  void call(uint32_t op);
};

// Client values: the low three bits say what the callback does, the rest which slot.
enum : uintptr_t { kCount = 0, kStatus, kChain, kRelease, kDeactivate, kNewCallback };

void KEV_CALL on_end(uintptr_t client) {
  g_eos_calls.fetch_add(1);
  static thread_local Caller caller(g_opt.seed * 977 + 5);
  Sample3D* s = g_handles[(client >> 3) % kSlots].load();
  const uintptr_t what = client & 7;
  if (what == kCount) return;
  // Back into the provider through the host, which holds its mutex around the call.
  NUV_lock_mutex();
  switch (what) {
    case kStatus: {
      const uint32_t st = P.KEV_3D_sample_status(s);
      if (!status_ok(st)) g_bad_status.fetch_add(1);
      break;
    }
    case kChain: P.KEV_start_3D_sample(s); break;
    case kRelease: P.KEV_release_3D_sample_handle(s); break;
    case kDeactivate:
      if (g_opt.lifecycle != 0 && P.KEV_activate(0) == KEV_OK) g_deactivations.fetch_add(1);
      break;
    case kNewCallback: {
      uintptr_t c = 0;
      const EosCallback cb = caller.callback(c);
      P.KEV_set_3D_EOS(c, s, cb);
      break;
    }
    default: break;
  }
  NUV_unlock_mutex();
}

// Of 100 draws, 15 clear the callback, 25 just count, 15 ask for the status, 20 chain, 10 release,
// 5 deactivate and 10 install a new callback.
EosCallback Caller::callback(uintptr_t& client) {
  const uint32_t r = u(100);
  const uintptr_t slot = u(kSlots);
  uintptr_t what = kCount;
  // The comma stores a random client value and then returns null, so no callback goes with an
  // arbitrary value.
  if (r < 15) return client = rng_(), nullptr;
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
  // Slot 5 with kChain gives 5 * 8 + 2 = 42; on_end gets 5 back from 42 >> 3 and 2 from 42 & 7.
  client = slot << 3 | what;
  return on_end;
}

void Caller::call(uint32_t op) {
  float a = 0, b = 0, c = 0, d = 0, e = 0, g = 0;
  int32_t i = 0;
  SampleInfo si{};
  switch (op) {
    case 0: {
      Sample3D* s = P.KEV_allocate_3D_sample_handle();
      if (s != nullptr) g_handles[u(kSlots)] = s;
      break;
    }
    case 1: P.KEV_release_3D_sample_handle(sample()); break;
    case 2:
    case 3:
    case 4: P.KEV_start_3D_sample(sample()); break;
    case 5: P.KEV_stop_3D_sample(sample()); break;
    case 6: P.KEV_resume_3D_sample(sample()); break;
    case 7: P.KEV_end_3D_sample(sample()); break;
    case 8:
    case 9:
    case 10: {
      const SampleInfo* p = info(si);
      const int32_t r = P.KEV_set_3D_sample_data(sample(), p);
      if (r != 0 && r != 1) g_bad_status.fetch_add(1);
      break;
    }
    case 11: P.KEV_set_3D_sample_volume(sample(), i32()); break;
    case 12: P.KEV_set_3D_sample_playback_rate(sample(), rate()); break;
    case 13: P.KEV_set_3D_sample_offset(sample(), offset()); break;
    case 14: P.KEV_set_3D_sample_loop_count(sample(), i32()); break;
    case 15:
      P.KEV_set_3D_sample_loop_block(sample(), i32(), u(3) ? static_cast<int32_t>(offset()) : -1);
      break;
    case 16:
    case 17: {
      const uint32_t st = P.KEV_3D_sample_status(sample());
      if (!status_ok(st)) g_bad_status.fetch_add(1);
      break;
    }
    case 18: P.KEV_3D_sample_volume(sample()); break;
    case 19: P.KEV_3D_sample_playback_rate(sample()); break;
    case 20: P.KEV_3D_sample_offset(sample()); break;
    case 21: P.KEV_3D_sample_length(sample()); break;
    case 22: P.KEV_3D_sample_loop_count(sample()); break;
    case 23: P.KEV_set_3D_sample_distances(sample(), f(), f()); break;
    case 24: P.KEV_3D_sample_distances(sample(), &a, u(4) ? &b : nullptr); break;
    case 25:
      if (P.KEV_active_3D_sample_count() > kMaxVoices) g_bad_status.fetch_add(1);
      break;
    case 26: P.KEV_3D_close_listener(object()); break;
    case 27: P.KEV_3D_open_object(); break;
    case 28: P.KEV_set_3D_position(object(), f(), f(), f()); break;
    case 29: P.KEV_set_3D_velocity(object(), f(), f(), f(), f()); break;
    case 30: P.KEV_set_3D_velocity_vector(object(), f() / 100, f() / 100, f() / 100); break;
    case 31: P.KEV_set_3D_orientation(object(), f(), f(), f(), f(), f(), f()); break;
    case 32: P.KEV_3D_position(object(), &a, &b, u(4) ? &c : nullptr); break;
    case 33: P.KEV_3D_velocity(object(), &a, &b, &c); break;
    case 34: P.KEV_3D_orientation(object(), &a, &b, &c, &d, &e, u(4) ? &g : nullptr); break;
    case 35: P.KEV_3D_update_position(object(), f()); break;
    case 36: P.KEV_3D_auto_update_position(object(), i32()); break;
    case 37:
    case 38: {
      uintptr_t client = 0;
      const EosCallback cb = callback(client);
      P.KEV_set_3D_EOS(client, sample(), cb);
      break;
    }
    case 39: P.KEV_3D_sample_query_attribute(sample(), i32()); break;
    case 40: P.KEV_3D_set_sample_preference(sample(), static_cast<uint32_t>(i32()), i32()); break;
    case 41: P.KEV_set_3D_speaker_type(i32()); break;
    case 42: P.KEV_3D_speaker_type(); break;
    case 43: P.KEV_set_3D_sample_obstruction(sample(), f()); break;
    case 44: P.KEV_3D_sample_obstruction(sample()); break;
    case 45: P.KEV_set_3D_sample_occlusion(sample(), f()); break;
    case 46: P.KEV_3D_sample_occlusion(sample()); break;
    case 47: P.KEV_set_3D_sample_cone(sample(), angle(), angle(), i32()); break;
    case 48: P.KEV_3D_sample_cone(sample(), &a, u(4) ? &b : nullptr, &i); break;
    case 49: {
      const uint32_t which = u(8);
      if (which == 0)
        P.PROVIDER_query_attribute(i32());
      else
        P.PROVIDER_query_attribute(-100 - static_cast<int32_t>(which % 2));
      break;
    }
    case 50: {
      const char* text = P.KEV_error();
      if (text != nullptr && std::strlen(text) > 1000) g_bad_status.fetch_add(1);
      break;
    }
    case 51: P.KEV_set_provider_preference(static_cast<uint32_t>(i32()), i32()); break;
    case 52:
      if (u(2))
        P.KEV_startup();
      else
        P.KEV_shutdown();
      break;
    case 53: {
      // Deactivation only at depth 1: with the mutex held twice by the application
      // while its own callback calls in, the lock order is the application's fault.
      const bool deactivate = g_opt.lifecycle != 0 && chance(5) && host_depth_one_;
      if (deactivate) {
        if (P.KEV_activate(0) == KEV_OK) g_deactivations.fetch_add(1);
      } else if (P.KEV_activate(1) == KEV_OK) {
        g_activations.fetch_add(1);
        // As a game starts its scene: often with the listener on the move, so that the
        // position updater moves it on the timer thread until the next deactivation.
        if (u(2) != 0) {
          ObjectKind* ear = P.KEV_3D_open_listener();
          P.KEV_set_3D_velocity_vector(ear, 0.01f, 0, 0.02f);
          P.KEV_3D_auto_update_position(ear, 1);
        }
      }
      break;
    }
    default: {  // the common case: play something good on a slot
      Sample3D* s = g_handles[u(kSlots)].load();
      if (s == nullptr) break;
      if (u(2) != 0) {  // a fresh sound, as an application plays one
        const Data& dd = g_data[u(static_cast<uint32_t>(g_data.size()))];
        si = SampleInfo{kFormatLinearPcm, dd.bytes.data(), static_cast<uint32_t>(dd.bytes.size()),
                        dd.rate,          dd.bits,         1};
        P.KEV_set_3D_sample_data(s, &si);
        P.KEV_set_3D_sample_loop_count(s, static_cast<int32_t>(1 + u(2)));
      }
      if (u(3) != 0) {
        uintptr_t client = 0;
        const EosCallback cb = callback(client);
        P.KEV_set_3D_EOS(client, s, cb);
      }
      if (u(3) != 0) P.KEV_start_3D_sample(s);
      break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Random multithreaded calls into the provider, with a real timer thread"};
  if (const char* s = std::getenv("KEV_STRESS_SECONDS")) g_opt.seconds = std::atof(s);
  app.add_option("--seconds", g_opt.seconds, "how long to run (KEV_STRESS_SECONDS)");
  app.add_option("--seed", g_opt.seed, "seed of the random calls");
  app.add_option("--threads", g_opt.threads, "application threads")->check(CLI::Range(1, 32));
  app.add_option("--host-lock", g_opt.host_lock,
                 "host preference 18 (host lock around DirectSound)");
  app.add_option("--stop-waits", g_opt.stop_waits,
                 "the host's timer stop waits for a running callback");
  app.add_option("--lifecycle", g_opt.lifecycle, "activation and deactivation among the calls");
  app.add_option("--nested", g_opt.nested, "some calls with the host mutex held twice");
  app.add_option("--pause-us", g_opt.pause_us,
                 "longest pause between two calls outside the bursts");
  app.add_option("--burst-ms", g_opt.burst_ms,
                 "milliseconds of every period spent in a burst of calls");
  app.add_option("--period-ms", g_opt.period_ms, "a burst of calls starts this often")
      ->check(CLI::Range(1, 100000));
  app.add_option("--fail-ppm", g_opt.fail_ppm, "buffer calls that fail, per million");
  app.add_option("--lost-ppm", g_opt.lost_ppm,
                 "buffer calls that report a lost buffer, per million");
  app.add_option("--hang-seconds", g_opt.hang_seconds, "no progress this long is a hang");
  app.add_option("--offline", g_opt.offline,
                 "run the host's offline clock, rendered as fast as it goes (libtol32)");
  app.add_option("--timer-call-us", g_opt.timer_call_us,
                 "microseconds a DirectSound call on the timer thread takes (own host)");
  app.add_option("--racer", g_opt.racer,
                 "a thread that deactivates (and activates again) whenever a timer callback "
                 "has just begun");
  app.add_option("--trace", g_opt.trace,
                 "record the session to this file (replaced) and read it back at the end");
  app.add_option("--rss-limit-mb", g_opt.rss_limit_mb,
                 "resident memory may grow this much over its first minute");
  CLI11_PARSE(app, argc, argv);
  if (const char* s = std::getenv("KEV_STRESS_SEED")) g_opt.seed = std::strtoull(s, nullptr, 0);

  char replay[512];
  std::snprintf(replay, sizeof replay,
                "%s --seconds %g --seed %llu --threads %d --host-lock %d --stop-waits %d "
                "--lifecycle %d --nested %d --pause-us %u --burst-ms %d --period-ms %d --fail-ppm "
                "%u --lost-ppm %u --offline %d --timer-call-us %u --racer %d%s%s",
                argv[0], g_opt.seconds, static_cast<unsigned long long>(g_opt.seed), g_opt.threads,
                g_opt.host_lock, g_opt.stop_waits, g_opt.lifecycle, g_opt.nested, g_opt.pause_us,
                g_opt.burst_ms, g_opt.period_ms, g_opt.fail_ppm, g_opt.lost_ppm, g_opt.offline,
                g_opt.timer_call_us, g_opt.racer, g_opt.trace.empty() ? "" : " --trace ",
                g_opt.trace.c_str());
  // Half of a run shorter than two minutes stands for its first minute.
  const double first_s = std::min(g_opt.rss_first_s, g_opt.seconds / 2);

  if (const std::string missing = stress::find_published(&P); !missing.empty()) {
    std::fprintf(stderr, "stress: the published tables lack %s\n", missing.c_str());
    return 2;
  }
  if (!g_opt.trace.empty()) {
    // The provider reads the variable at its first activation.
    std::remove(g_opt.trace.c_str());
    setenv("KEV3D_TRACE", g_opt.trace.c_str(), 1);
  }
  make_data();
  const std::string refused =
      stress::host_begin({g_opt.stop_waits != 0, g_opt.host_lock, g_opt.fail_ppm, g_opt.lost_ppm,
                          g_opt.offline != 0, g_opt.timer_call_us});
  if (!refused.empty()) {
    std::fprintf(stderr, "stress: %s\n", refused.c_str());
    return 2;
  }

  NUV_lock_mutex();
  const int32_t first = P.KEV_activate(1);
  NUV_unlock_mutex();
  if (first != KEV_OK) {
    std::fprintf(stderr, "stress: activation failed (%d)\n", first);
    return 1;
  }

  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration<double>(g_opt.seconds);
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(g_opt.threads));
  for (int t = 0; t < g_opt.threads; ++t) {
    threads.emplace_back([t, deadline, start] {
      Caller caller(g_opt.seed * 1000003u + static_cast<uint64_t>(t));
      while (Clock::now() < deadline) {
        // A burst of calls as fast as they go, then a calm stretch where voices play on.
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        const bool burst = ms % g_opt.period_ms < g_opt.burst_ms;
        for (int k = 0; k < (burst ? 64 : 1); ++k) {
          const bool twice = g_opt.nested != 0 && caller.chance(100);
          host_depth_one_ = !twice;
          NUV_lock_mutex();
          if (twice) NUV_lock_mutex();
          if (burst)
            caller.one_call();
          else
            caller.calm_call();
          if (twice) NUV_unlock_mutex();
          NUV_unlock_mutex();
          if (stress::host_lock_depth_here() != 0 || stress::host_mutex_depth_here() != 0)
            g_lock_left_held.fetch_add(1);
          g_calls.fetch_add(1, std::memory_order_relaxed);
          g_progress[t].fetch_add(1, std::memory_order_relaxed);
        }
        if (!burst)
          std::this_thread::sleep_for(std::chrono::microseconds(caller.u(g_opt.pause_us)));
      }
      g_finished[t] = true;
    });
  }

  // The racer: a deactivation that starts while a timer callback runs, every time one
  // begins, then an activation with the listener on the move for the next one.
  std::thread racer;
  if (g_opt.racer != 0 && g_opt.lifecycle != 0)
    racer = std::thread([deadline] {
      // Not at every callback: the stream service's first one comes before the updater's.
      std::mt19937 pick(static_cast<uint32_t>(g_opt.seed));
      uint64_t seen = stress::host_counts().callbacks.load();
      while (Clock::now() < deadline) {
        const uint64_t now = stress::host_counts().callbacks.load();
        if (now == seen) {
          std::this_thread::yield();
          continue;
        }
        seen = now;
        if (pick() % 3 != 0) continue;
        NUV_lock_mutex();
        if (P.KEV_activate(0) == KEV_OK) g_deactivations.fetch_add(1);
        if (P.KEV_activate(1) == KEV_OK) {
          g_activations.fetch_add(1);
          ObjectKind* ear = P.KEV_3D_open_listener();
          P.KEV_set_3D_velocity_vector(ear, 0.01f, 0, 0.02f);
          P.KEV_3D_auto_update_position(ear, 1);
        }
        NUV_unlock_mutex();
      }
    });

  auto figures = [&](const char* verdict, uint64_t hangs) {
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    const stress::DirectSoundFigures df = stress::host_direct_sound();
    const auto& hf = stress::host_faults();
    std::printf(
        "stress %s: %s%s, host-lock %d, stop-waits %d, lifecycle %d, nested %d, seed %llu, "
        "%.1f s, %d threads\n"
        "  calls %llu, timer callbacks %llu, end-of-sample callbacks %llu, activations %llu, "
        "deactivations %llu\n"
        "  sanitizer reports %llu, hangs %llu, late calls %llu, releases below zero %llu, "
        "bad unlocks %llu%s\n"
        "  host lock nested %llu, unbalanced %llu, left held %llu, mutex unbalanced %llu, "
        "mutex let go in a bracket %llu, bad statuses %llu\n"
        "  resident memory %.1f MB at most in the first %.0f s, %.1f MB at most after: "
        "growth %.1f MB (limit %.0f)\n",
        verdict, stress::host_name(), g_opt.offline != 0 ? " (offline clock)" : "", g_opt.host_lock,
        g_opt.stop_waits, g_opt.lifecycle, g_opt.nested,
        static_cast<unsigned long long>(g_opt.seed), secs, g_opt.threads,
        (unsigned long long)g_calls.load(),
        (unsigned long long)stress::host_counts().callbacks.load(),
        (unsigned long long)g_eos_calls.load(), (unsigned long long)g_activations.load(),
        (unsigned long long)g_deactivations.load(), (unsigned long long)g_sanitizer_reports.load(),
        (unsigned long long)hangs, (unsigned long long)df.late_calls,
        (unsigned long long)df.over_releases, (unsigned long long)df.bad_unlocks,
        df.known ? "" : " (the stand-in counts none of these: the sanitizer does)",
        (unsigned long long)hf.lock_nested.load(), (unsigned long long)hf.lock_unbalanced.load(),
        (unsigned long long)g_lock_left_held.load(), (unsigned long long)hf.mutex_unbalanced.load(),
        (unsigned long long)hf.wait_in_bracket.load(), (unsigned long long)g_bad_status.load(),
        g_resident.first, first_s, g_resident.later, g_resident.growth(), g_opt.rss_limit_mb);
    std::fflush(stdout);
  };

  // Watchdog: a thread that makes no progress for the hang time is stuck.
  std::thread watchdog([&] {
    std::vector<uint64_t> last(static_cast<size_t>(g_opt.threads) + 1, ~0ull);
    std::vector<Clock::time_point> since(last.size(), Clock::now());
    while (!g_done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const auto now = Clock::now();
      g_resident.sample(std::chrono::duration<double>(now - start).count(), first_s);
      for (size_t t = 0; t < last.size(); ++t) {
        const uint64_t p = t < static_cast<size_t>(g_opt.threads)
                               ? g_progress[t].load()
                               : stress::host_counts().loops.load();
        if (t < static_cast<size_t>(g_opt.threads) && g_finished[t]) continue;
        if (p != last[t]) {
          last[t] = p;
          since[t] = now;
        } else if (!g_done &&
                   std::chrono::duration<double>(now - since[t]).count() > g_opt.hang_seconds) {
          std::printf(
              "stress: %s made no progress for %g s: a hang\n",
              t < static_cast<size_t>(g_opt.threads) ? "an application thread" : "the timer thread",
              g_opt.hang_seconds);
          figures("FAILED", 1);
          std::printf("replay: %s\n", replay);
          std::fflush(stdout);
          std::_Exit(3);
        }
      }
    }
  });

  for (auto& t : threads) t.join();
  if (racer.joinable()) racer.join();

  // The end: deactivate whatever state the run left, then nothing may stay alive. A
  // run that ended inactive may hold voices allocated since, as inactive providers
  // hand them out: it is activated first, so that the end's deactivation frees them.
  NUV_lock_mutex();
  if (P.KEV_activate(1) == KEV_OK) g_activations.fetch_add(1);
  const int32_t end_result = P.KEV_activate(0);
  if (end_result == KEV_OK) g_deactivations.fetch_add(1);
  NUV_unlock_mutex();
  stress::host_wait_idle();
  g_done = true;
  watchdog.join();

  int not_free = 0;
  std::string which;
  for (const Sample3D& v : g_pool) {
    if (v.status == SAMPLE_FREE && v.buffer == nullptr && v.buffer3d == nullptr) continue;
    ++not_free;
    char one[96];
    std::snprintf(one, sizeof one, "  voice %d: status 0x%x, buffer %s, 3D buffer %s\n",
                  static_cast<int>(&v - g_pool), static_cast<unsigned>(v.status),
                  v.buffer != nullptr ? "held" : "none", v.buffer3d != nullptr ? "held" : "none");
    which += one;
  }
  const stress::DirectSoundFigures ds = stress::host_direct_sound();
  const int alive = ds.alive;
  const int timers = stress::host_running_timers();
  // Unloaded as a host unloads it, which ends the recording.
  DllMain(nullptr, 0, nullptr);
  stress::host_end();

  // The recording reads back whole.
  bool trace_ok = true;
  std::string trace_figures;
  if (!g_opt.trace.empty()) {
    trace::Trace t;
    std::string error;
    trace_ok = trace::read_trace_file(g_opt.trace, &t, &error) && t.warnings.empty();
    if (!error.empty() || !t.warnings.empty())
      error += t.warnings.empty() ? "" : t.warnings.front();
    char line[256];
    std::snprintf(line, sizeof line,
                  "  trace %s: %s, %zu records, %zu sample contents, %llu records lost%s%s\n",
                  g_opt.trace.c_str(), trace_ok ? "read back" : "UNREADABLE", t.records.size(),
                  t.samples.size(), static_cast<unsigned long long>(t.lost),
                  error.empty() ? "" : ": ", error.c_str());
    trace_figures = line;
  }

  const auto& hf = stress::host_faults();
  const uint64_t faults = g_sanitizer_reports + ds.late_calls + ds.over_releases + ds.bad_unlocks +
                          hf.lock_nested + hf.lock_unbalanced + g_lock_left_held +
                          hf.mutex_unbalanced + hf.wait_in_bracket + g_bad_status;
  const bool memory_ok = g_resident.growth() <= g_opt.rss_limit_mb;
  const bool ok =
      faults == 0 && alive == 0 && not_free == 0 && timers == 0 && memory_ok && trace_ok;
  figures(ok ? "passed" : "FAILED", 0);
  if (ds.known)
    std::printf(
        "  at the end: %d interfaces alive of %d made, %d voices not free, %d timers running\n",
        alive, ds.made, not_free, timers);
  else
    std::printf("  at the end: %d voices not free, %d timers running\n", not_free, timers);
  if (not_free != 0)
    std::printf("  the end's deactivation returned %d%s\n%s", static_cast<int>(end_result),
                end_result == KEV_OK ? "" : " (a deactivation was under way)", which.c_str());
  if (!memory_ok) std::printf("  resident memory grew past its limit: a fault\n");
  std::fputs(trace_figures.c_str(), stdout);
  if (!ok) std::printf("replay: %s\n", replay);
  return ok ? 0 : 1;
}
