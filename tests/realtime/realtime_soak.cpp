// The real-time soak: 16 streaming voices played through the host's real-time
// output and timer thread, while busy threads of the run's own load the other
// cores. Each voice plays one tone (400 Hz + 100 Hz per voice) in sounds of 3 to 9 s
// with a pause between them, started again from the application thread after
// each end-of-sample callback. A recorder of the sound server's sink feeds the run
// on a pipe; each voice's level is measured in windows of 10 ms, every 3.3 ms, and
// from it come each sound's audible start and end and the gaps inside it.
//
// Figures: gaps (in one voice, or the whole output at once), the stream service's
// tick periods (median, 99.9th percentile, maximum, and distance from its period),
// and each end-of-sample callback's lateness against the audible end of its sound,
// on the run's own clock: the recording's frames are dated by when they reach the
// pipe (the earliest arrival bounds the delay, so the dates are late by at most a
// few milliseconds).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/device.h"
#include "host/provider_api.h"
#include "platform/host_api.h"
#include "tests/stress/host_symbol.h"
#include "tests/support/spawn_reader.h"

namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point g_epoch = Clock::now();
int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - g_epoch).count();
}
Clock::time_point at_us(int64_t us) { return g_epoch + std::chrono::microseconds(us); }

constexpr int kVoices = 16;
constexpr int kRecordRate = 44100;
constexpr int kWindow = 441;  // 10 ms: every voice's tone has a whole number of cycles in it
constexpr int kHop = 147;     // a third of a window
double tone_hz(int voice) { return 400.0 + 100.0 * voice; }

// --- the provider's timers, seen through wrappers of the host's timer functions ---
// The provider's library binds its imports to these (the program exports them); each
// timer's callback runs through a trampoline of its own that dates every tick.
constexpr int kTimers = 8;
struct TickLog {
  std::atomic<TimerCallback> callback{nullptr};
  std::atomic<uint32_t> handle{0};
  std::atomic<uint32_t> period_us{0};
  std::vector<int64_t> at;  // reserved up front; written only on the timer thread
  std::atomic<size_t> count{0};
};
TickLog g_ticks[kTimers];
std::atomic<int> g_timers{0};

template <int N>
void KEV_CALL trampoline(uintptr_t user) {
  TickLog& t = g_ticks[N];
  const size_t i = t.count.load(std::memory_order_relaxed);
  if (i < t.at.size()) {
    t.at[i] = now_us();
    t.count.store(i + 1, std::memory_order_release);
  }
  if (const TimerCallback cb = t.callback.load()) cb(user);
}
template <int... N>
TimerCallback trampoline_of(int n, std::integer_sequence<int, N...>) {
  static constexpr TimerCallback all[] = {trampoline<N>...};
  return all[n];
}

// --- the sounds, the starts and the callbacks ------------------------------------
struct Sound {
  int voice;
  int64_t started_us;  // KEV_start returned
  double seconds;      // its length at its rate
  std::atomic<int64_t> callback_us{-1};
};
std::vector<Sound> g_sounds;  // reserved up front: never moves
std::atomic<size_t> g_sound_count{0};
std::atomic<int64_t> g_current[kVoices];  // index of the sound a voice plays, -1 none

// What the application thread waits for: a callback made, or more of the recording
// read. Each side bumps `news` under the lock and notifies; the waiter checks its own
// condition each time it wakes, so no news is lost between a check and a wait.
struct News {
  std::mutex m;
  std::condition_variable cv;
  uint64_t count = 0;
  void tell() {
    {
      const std::lock_guard<std::mutex> hold(m);
      ++count;
    }
    cv.notify_all();
  }
  // Waits until `done()` holds or `deadline` passes; true if it holds.
  template <class Done>
  bool wait_until(Done done, Clock::time_point deadline) {
    std::unique_lock<std::mutex> hold(m);
    return cv.wait_until(hold, deadline, done);
  }
  template <class Done>
  void wait(Done done) {
    std::unique_lock<std::mutex> hold(m);
    cv.wait(hold, done);
  }
};
News g_news;

void KEV_CALL on_end(uintptr_t client) {
  const auto i = static_cast<size_t>(client);
  if (i < g_sound_count.load()) g_sounds[i].callback_us.store(now_us());
  g_news.tell();
}

// --- the recording -------------------------------------------------------------
struct Recording {
  std::vector<float> level[kVoices];  // amplitude per hop, 0..1 of full scale
  std::atomic<int64_t> frames{0};
  // Run time of frame 0, per second of the recording: the earliest arrival in that
  // second less its frames. The sink's clock and the run's drift apart by some
  // milliseconds an hour, so one origin for a long run would not do.
  std::vector<double> origin_us;
  double origin_at(int64_t frame) const {
    if (origin_us.empty()) return 0;
    const auto b = static_cast<size_t>(std::max<int64_t>(0, frame / kRecordRate));
    return origin_us[std::min(b, origin_us.size() - 1)];
  }
  std::atomic<bool> ended{false};
};

// Reads the recorder's pipe until it ends (the recorder is stopped at the end).
void record(int fd, Recording& r) {
  std::vector<std::complex<double>> basis[kVoices];
  for (int v = 0; v < kVoices; ++v) {
    basis[v].resize(kWindow);
    for (int n = 0; n < kWindow; ++n)
      basis[v][n] = std::polar(1.0, -2 * M_PI * tone_hz(v) * n / kRecordRate);
  }
  std::vector<float> mono(kWindow, 0.0f);  // the last window, as a ring
  int16_t chunk[2 * 1024];
  size_t held = 0;  // bytes of a frame cut by the last read
  for (;;) {
    const ssize_t got = read(fd, reinterpret_cast<char*>(chunk) + held, sizeof chunk - held);
    const int64_t arrived = now_us();
    if (got <= 0) {
      r.ended = true;
      g_news.tell();
      break;
    }
    const size_t bytes = held + static_cast<size_t>(got);
    const int64_t frames = static_cast<int64_t>(bytes / 4);
    const int64_t before = r.frames.load();
    for (int64_t f = 0; f < frames; ++f) {
      mono[(before + f) % kWindow] =
          static_cast<float>(chunk[2 * f] + chunk[2 * f + 1]) / (2.0f * 32768.0f);
      const int64_t end = before + f + 1;
      if (end >= kWindow && end % kHop == 0) {
        // Frame n of the recording sits at basis index n % kWindow: the phase is the
        // same for every window, and only the magnitude is kept.
        for (int v = 0; v < kVoices; ++v) {
          std::complex<double> sum = 0;
          for (int n = 0; n < kWindow; ++n) sum += double(mono[n]) * basis[v][n];
          r.level[v].push_back(static_cast<float>(2.0 * std::abs(sum) / kWindow));
        }
      }
    }
    held = bytes % 4;
    if (held != 0) std::memmove(chunk, reinterpret_cast<char*>(chunk) + bytes - held, held);
    r.frames.store(before + frames);
    g_news.tell();
    const auto block = static_cast<size_t>((before + frames - 1) / kRecordRate);
    if (r.origin_us.size() <= block) r.origin_us.resize(block + 1, 1e300);
    r.origin_us[block] =
        std::min(r.origin_us[block], static_cast<double>(arrived) -
                                         static_cast<double>(before + frames) * 1e6 / kRecordRate);
  }
  // Each second takes the earliest of itself and its neighbours: a second whose
  // chunks all came late under the load borrows a prompt neighbour's, and a sink
  // that stalled and fell behind is followed within a second.
  std::vector<double> smooth(r.origin_us.size(), 1e300);
  for (size_t b = 0; b < smooth.size(); ++b)
    for (size_t k = b < 1 ? 0 : b - 1; k < std::min(smooth.size(), b + 2); ++k)
      smooth[b] = std::min(smooth[b], r.origin_us[k]);
  r.origin_us = std::move(smooth);
}

// Run time of the centre of hop h's window.
double hop_us(const Recording& r, size_t h) {
  const double centre = static_cast<double>(h + 1) * kHop + kWindow - kHop - kWindow / 2.0;
  return r.origin_at(static_cast<int64_t>(centre)) + centre * 1e6 / kRecordRate;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto nearest = std::lround(p / 100.0 * static_cast<double>(v.size() - 1));
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(nearest));
  return v[i];
}

}  // namespace

extern "C" {
uint32_t KEV_CALL NUV_register_timer(TimerCallback callback) {
  static const auto real = host_symbol<uint32_t(KEV_CALL*)(TimerCallback)>("NUV_register_timer");
  const int n = g_timers.fetch_add(1);
  if (callback == nullptr || n >= kTimers) return real(callback);
  g_ticks[n].callback = callback;
  const uint32_t h = real(trampoline_of(n, std::make_integer_sequence<int, kTimers>{}));
  g_ticks[n].handle = h;
  return h;
}
void KEV_CALL NUV_set_timer_period(uint32_t timer, uint32_t us) {
  static const auto real = host_symbol<void(KEV_CALL*)(uint32_t, uint32_t)>("NUV_set_timer_period");
  for (TickLog& t : g_ticks)
    if (t.handle.load() == timer && timer != 0) t.period_us = us;
  real(timer, us);
}
void KEV_CALL NUV_set_timer_frequency(uint32_t timer, uint32_t hz) {
  static const auto real =
      host_symbol<void(KEV_CALL*)(uint32_t, uint32_t)>("NUV_set_timer_frequency");
  for (TickLog& t : g_ticks)
    if (t.handle.load() == timer && timer != 0 && hz != 0) t.period_us = 1000000 / hz;
  real(timer, hz);
}
}

int main(int argc, char** argv) {
  CLI::App app{"16 streaming voices in real time to a sound server's sink, recorded and measured"};
  double seconds = 30;
  std::string provider_path;
  std::string recorder =
      "parec --device=cap.monitor --raw --format=s16le --rate=44100 --channels=2 "
      "--latency-msec=10";
  int load_threads = std::max(1, static_cast<int>(std::thread::hardware_concurrency()) - 1);
  uint64_t seed = 1;
  double tick_goal_ms = 10, callback_goal_ms = 60;
  app.add_option("--seconds", seconds, "how long to play");
  app.add_option("--provider", provider_path, "the provider library")->required();
  app.add_option("--recorder", recorder, "command writing the sink as raw s16le stereo 44100 Hz");
  app.add_option("--load-threads", load_threads, "busy threads (default: one per other core)");
  int hold_ms = 0, hold_voice = 1;
  app.add_option("--hold-ms", hold_ms,
                 "the application stops a voice this long a second into each of its sounds "
                 "(a gap made on purpose, to see the soak find it)");
  app.add_option("--hold-voice", hold_voice, "the voice --hold-ms stops")
      ->check(CLI::Range(1, kVoices));
  uint32_t latency_ms = 0;
  app.add_option("--latency", latency_ms, "the output latency to ask, ms (default: the host's)");
  std::string levels_path;
  app.add_option("--levels", levels_path,
                 "write every voice's level per window there (float32, 16 per window)");
  app.add_option("--seed", seed, "seed of the sounds' lengths and pauses");
  double longest_s = 9;
  app.add_option("--longest", longest_s, "the longest sound in seconds (the shortest is 3)")
      ->check(CLI::Range(3.0, 60.0));
  app.add_option("--tick-goal-ms", tick_goal_ms,
                 "99.9th percentile of a tick's distance from its period");
  app.add_option("--callback-goal-ms", callback_goal_ms,
                 "latest a callback may come after its sound's audible end");
  CLI11_PARSE(app, argc, argv);

  const size_t max_ticks = static_cast<size_t>(seconds * 30 + 1000);
  for (TickLog& t : g_ticks) t.at.resize(max_ticks);
  g_sounds = std::vector<Sound>(static_cast<size_t>(seconds * kVoices / 2 + 100));
  for (auto& c : g_current) c = -1;

  // The sound data: each voice's tone, long enough for the longest sound, quiet
  // enough that 16 of them never reach the renderer's output limiter, whose gain
  // changes would read as changes of every voice's level.
  std::vector<int16_t> tones[kVoices];
  uint32_t rates[kVoices];
  for (int v = 0; v < kVoices; ++v) {
    rates[v] = v % 2 == 0 ? 22050 : 44100;
    tones[v].resize(static_cast<size_t>((longest_s + 0.5) * rates[v]));
    for (size_t n = 0; n < tones[v].size(); ++n)
      tones[v][n] = static_cast<int16_t>(
          1500 * std::sin(2 * M_PI * tone_hz(v) * static_cast<double>(n) / rates[v]));
  }

  int fd = -1;
  const pid_t recorder_pid = spawn_reader(recorder, &fd);
  if (recorder_pid < 0) {
    std::fprintf(stderr, "soak: cannot run the recorder: %s\n", recorder.c_str());
    return 2;
  }
  Recording rec;
  std::thread recorder_thread([&] { record(fd, rec); });
  // On an early return the recorder is stopped too.
  struct Stopper {
    pid_t pid;
    std::thread& reader;
    ~Stopper() {
      if (pid > 0) kill(pid, SIGTERM);
      if (reader.joinable()) reader.join();
      if (pid > 0) waitpid(pid, nullptr, 0);
    }
  } stopper{recorder_pid, recorder_thread};

  tol32::Provider provider(provider_path);
  if (!provider) {
    std::fprintf(stderr, "soak: %s\n", provider.error().c_str());
    return 2;
  }
  tol32::Api3D api(provider);
  if (!api.complete()) {
    std::fprintf(stderr, "soak: the provider lacks %s\n", api.missing().c_str());
    return 2;
  }
  api.startup();
  if (latency_ms != 0 && NUV_device_open(nullptr, latency_ms, 0) != 1) {
    std::fprintf(stderr, "soak: the device did not open: %s\n", tol32::last_error().c_str());
    return 2;
  }
  if (api.activate(1) != 0) {
    std::fprintf(stderr, "soak: the provider did not activate: %s\n", tol32::last_error().c_str());
    return 2;
  }
  tol32::Object* listener = api.open_listener();
  api.set_position(listener, 0, 0, 0);
  api.set_orientation(listener, 0, 0, 1, 0, 1, 0);

  tol32::Sample voices[kVoices];
  for (int v = 0; v < kVoices; ++v) {
    voices[v] = api.allocate();
    if (voices[v] == nullptr) {
      std::fprintf(stderr, "soak: voice %d could not be allocated\n", v + 1);
      return 2;
    }
    const double a = 2 * M_PI * v / kVoices;  // in a ring 3 m around the listener
    api.set_position(tol32::as_object(voices[v]), float(3 * std::sin(a)), 0,
                     float(3 * std::cos(a)));
  }

  std::atomic<bool> stop_load{false};
  std::vector<std::thread> load;
  load.reserve(static_cast<size_t>(std::max(0, load_threads)));
  for (int i = 0; i < load_threads; ++i)
    load.emplace_back([&] {
      volatile uint64_t x = 0;
      while (!stop_load.load(std::memory_order_relaxed))
        for (int k = 0; k < 100000; ++k) x = x + 1;
    });

  std::mt19937_64 rng(seed);
  auto start_sound = [&](int v) {
    const size_t i = g_sound_count.load();
    if (i >= g_sounds.size()) return;
    const auto spread_ms = static_cast<uint64_t>((longest_s - 3.0) * 1000.0);
    const double secs = 3.0 + static_cast<double>(rng() % (spread_ms + 1)) / 1000.0;
    const auto frames = static_cast<uint32_t>(secs * rates[v]);
    const SampleInfo info{kFormatLinearPcm, tones[v].data(), frames * 2, rates[v], 16, 1};
    api.set_data(voices[v], &info);
    api.set_eos(i, voices[v], on_end);
    g_sounds[i].voice = v;
    g_sounds[i].seconds = double(frames) / rates[v];
    g_sound_count.store(i + 1);
    api.start(voices[v]);
    g_sounds[i].started_us = now_us();
    g_current[v] = static_cast<int64_t>(i);
  };

  // Wait for the recording to run, then play: every voice starts at once.
  g_news.wait([&] { return rec.frames >= kRecordRate / 4 || rec.ended; });
  const int64_t play_from = now_us();
  const auto play_until = play_from + static_cast<int64_t>(seconds * 1e6);
  int64_t next_start[kVoices];
  for (int v = 0; v < kVoices; ++v) {
    start_sound(v);
    next_start[v] = -1;
  }
  std::printf("soak: %d voices, %d busy threads, %.0f s\n", kVoices, load_threads, seconds);
  std::fflush(stdout);
  int64_t held_sound = -1, resume_at = -1;
  uint64_t seen = 0;  // the news the loop below has acted on
  while (now_us() < play_until && !rec.ended) {
    const int64_t t = now_us();
    {
      const std::lock_guard<std::mutex> hold(g_news.m);
      seen = g_news.count;
    }
    if (hold_ms > 0) {
      const int64_t i = g_current[hold_voice - 1].load();
      if (resume_at < 0 && i > held_sound && t > g_sounds[size_t(i)].started_us + 1000000) {
        api.stop(voices[hold_voice - 1]);
        held_sound = i;
        resume_at = t + int64_t{hold_ms} * 1000;
      } else if (resume_at >= 0 && t >= resume_at) {
        api.resume(voices[hold_voice - 1]);
        resume_at = -1;
      }
    }
    for (int v = 0; v < kVoices; ++v) {
      const int64_t i = g_current[v].load();
      if (i >= 0 && next_start[v] < 0 && g_sounds[size_t(i)].callback_us.load() >= 0)
        next_start[v] = t + 150000 + static_cast<int64_t>(rng() % 200000);  // a pause
      if (next_start[v] >= 0 && t >= next_start[v]) {
        next_start[v] = -1;
        start_sound(v);
      }
    }
    // Until the next thing due (a start, a stop or resume of the held voice, the end),
    // or sooner if a callback comes meanwhile.
    int64_t due = play_until;
    for (int v = 0; v < kVoices; ++v)
      if (next_start[v] >= 0) due = std::min(due, next_start[v]);
    if (hold_ms > 0) {
      const int64_t i = g_current[hold_voice - 1].load();
      if (resume_at >= 0)
        due = std::min(due, resume_at);
      else if (i > held_sound)
        due = std::min(due, g_sounds[size_t(i)].started_us + 1000001);
    }
    g_news.wait_until([&] { return g_news.count != seen || rec.ended; }, at_us(due));
  }
  // The sounds under way play out before the end is measured.
  const int64_t last_start = now_us();
  g_news.wait_until(
      [&] {
        for (int v = 0; v < kVoices; ++v) {
          const int64_t i = g_current[v].load();
          if (i >= 0 && g_sounds[size_t(i)].callback_us.load() < 0) return false;
        }
        return true;
      },
      at_us(last_start + static_cast<int64_t>((longest_s + 1) * 1e6)));
  // The last audible ends reach the recording: half a second more of it, counted by
  // the recorder, not by the clock.
  const int64_t recorded = rec.frames.load();
  g_news.wait([&] { return rec.frames >= recorded + kRecordRate / 2 || rec.ended; });
  NuvDeviceStatus device{};
  const bool on_device = NUV_device_status(&device) == 1;
  api.activate(0);
  api.shutdown();
  NUV_digital_handle_release(nullptr);  // the device closes before the recording ends
  stop_load = true;
  for (auto& t : load) t.join();
  kill(recorder_pid, SIGTERM);  // its pipe ends, and so does the reading
  recorder_thread.join();
  waitpid(recorder_pid, nullptr, 0);
  stopper.pid = -1;
  close(fd);

  // --- analysis -------------------------------------------------------------------
  const size_t hops = rec.level[0].size();
  if (!levels_path.empty()) {
    if (FILE* f = std::fopen(levels_path.c_str(), "wb")) {
      for (size_t h = 0; h < hops; ++h)
        for (int v = 0; v < kVoices; ++v) std::fwrite(&rec.level[v][h], sizeof(float), 1, f);
      std::fclose(f);
    }
  }
  double full[kVoices];
  for (int v = 0; v < kVoices; ++v) {
    std::vector<double> l(rec.level[v].begin(), rec.level[v].end());
    full[v] = percentile(l, 90);  // a voice sounds most of the time
  }
  auto hop_at = [&](double us) -> size_t {
    // The frame at that time, found with its own second's origin.
    double f = (us - rec.origin_at(0)) * kRecordRate / 1e6;
    for (int k = 0; k < 2; ++k)
      f = (us - rec.origin_at(static_cast<int64_t>(std::max(0.0, f)))) * kRecordRate / 1e6;
    const double h = (f - (kWindow / 2.0 - kHop)) / kHop - 1;
    return h <= 0 ? 0 : std::min(hops, static_cast<size_t>(h));
  };
  std::vector<double> lateness, lateness_played, latency, length_error;
  struct Gap {
    int voice;
    size_t sound;
    double from_us, to_us, onset_us;
    float level, sound_level;
  };
  struct Heard {
    int voice;
    double from_us, to_us;
  };
  std::vector<Gap> found;
  std::vector<Heard> heard;
  uint64_t missing = 0, no_callback = 0;
  double worst_late = -1e300;
  size_t worst_sound = 0;
  const size_t sounds = g_sound_count.load();
  std::vector<int64_t> next_of(sounds, INT64_MAX);
  {
    int64_t last_of[kVoices];
    std::fill(std::begin(last_of), std::end(last_of), -1);
    for (size_t i = 0; i < sounds; ++i) {
      const int v = g_sounds[i].voice;
      if (last_of[v] >= 0) next_of[size_t(last_of[v])] = g_sounds[i].started_us;
      last_of[v] = static_cast<int64_t>(i);
    }
  }
  for (size_t i = 0; i < sounds; ++i) {
    const Sound& s = g_sounds[i];
    if (s.callback_us.load() < 0) {
      ++no_callback;
      continue;
    }
    const std::vector<float>& l = rec.level[s.voice];
    size_t h = hop_at(static_cast<double>(s.started_us));
    // Its part of the recording ends where the voice's next sound starts.
    const size_t until = std::min(hop_at(static_cast<double>(s.started_us) + s.seconds * 1e6 + 2e6),
                                  hop_at(static_cast<double>(next_of[i])));
    while (h < until && l[h] < 0.25f * full[s.voice]) ++h;
    if (h >= until) {
      ++missing;
      continue;
    }
    // The sound's own level (the middle of it, away from the partial windows at its
    // ends) sets its threshold: half of it.
    const auto window_hops = static_cast<size_t>(kWindow / kHop);
    const size_t mid_from = std::min(h + 3 * window_hops, hops);
    const size_t mid_to =
        std::min(hops, std::max(mid_from, hop_at(hop_us(rec, h) + s.seconds * 1e6 - 30000)));
    std::vector<double> middle(l.begin() + long(mid_from), l.begin() + long(mid_to));
    const auto on =
        static_cast<float>(0.5 * (middle.empty() ? full[s.voice] : percentile(middle, 50)));
    while (h < until && l[h] < on) ++h;
    const size_t first = h;
    size_t last = h;
    // The sound ends with the last window its tone is heard in; absences before
    // that are gaps.
    size_t quiet = 0;
    for (; h < until; ++h) {
      if (l[h] >= on) {
        // The window spans 3 hops, so a dropout shows 2 hops longer than it is; in the
        // first window the sound's own click at its start may dip the level.
        if (quiet > 0 && h - quiet >= first + window_hops)
          found.push_back(Gap{s.voice, i, hop_us(rec, h - quiet), hop_us(rec, h),
                              hop_us(rec, first), l[h - 1], 2 * on});
        quiet = 0;
        last = h;
      } else {
        ++quiet;
      }
    }
    const double onset = hop_us(rec, first), end = hop_us(rec, last);
    heard.push_back(Heard{s.voice, onset, end});
    const double late_ms = (static_cast<double>(s.callback_us.load()) - end) / 1000.0;
    const double latency_ms = (onset - static_cast<double>(s.started_us)) / 1000.0;
    latency.push_back(latency_ms);
    lateness.push_back(late_ms);
    // Against the end as the buffer played it: the audible end less this sound's
    // output latency at its start.
    lateness_played.push_back(late_ms + latency_ms);
    length_error.push_back((end - onset) / 1000.0 - s.seconds * 1000.0);
    if (late_ms > worst_late) {
      worst_late = late_ms;
      worst_sound = i;
    }
  }
  // A sound that played much shorter than its length lost audio on the way.
  uint64_t short_sounds = 0;
  for (double e : length_error) short_sounds += e < -20;

  // A gap in every voice heard at that moment is the output falling silent (the
  // renderer or the sound server underran); a gap in fewer is the voice's stream.
  uint64_t gaps = 0, output_gaps = 0;
  double gap_ms_total = 0, output_silent_ms = 0, output_until = -1;
  for (const Gap& g : found) {
    const double mid = (g.from_us + g.to_us) / 2;
    bool voice_heard[kVoices] = {}, voice_gapped[kVoices] = {};
    for (const Heard& x : heard) voice_heard[x.voice] |= x.from_us <= mid && mid <= x.to_us;
    for (const Gap& o : found) voice_gapped[o.voice] |= o.from_us <= mid && mid <= o.to_us;
    int n_heard = 0, n_gapped = 0;
    for (int v = 0; v < kVoices; ++v) {
      n_heard += voice_heard[v];
      n_gapped += voice_heard[v] && voice_gapped[v];
    }
    const double ms = (g.to_us - g.from_us) / 1000.0;
    if (n_heard >= 2 && n_gapped == n_heard) {
      if (g.from_us > output_until) {  // a new silence of the whole output
        ++output_gaps;
        output_silent_ms += ms;
        std::printf("  output silent: %.3f s into the run, %.1f ms, every voice heard\n",
                    (g.from_us - static_cast<double>(play_from)) / 1e6, ms);
      }
      output_until = std::max(output_until, g.to_us);
      continue;
    }
    if (++gaps <= 10)
      std::printf("  gap: voice %d, %.3f s into its sound %zu, %.1f ms (level %.3f of %.3f)\n",
                  g.voice + 1, (g.from_us - g.onset_us) / 1e6, g.sound + 1, ms, g.level,
                  g.sound_level);
    gap_ms_total += ms;
  }

  std::printf("soak: %.1f s recorded, %zu sounds played, %zu windows\n",
              static_cast<double>(rec.frames.load()) / kRecordRate, sounds, hops);
  std::printf(
      "  gaps %llu (%.1f ms in all), sounds cut short by over 20 ms %llu, sounds not heard "
      "%llu, sounds without a callback %llu; the whole output silent %llu times (%.1f ms)\n",
      (unsigned long long)gaps, gap_ms_total, (unsigned long long)short_sounds,
      (unsigned long long)missing, (unsigned long long)no_callback, (unsigned long long)output_gaps,
      output_silent_ms);
  if (on_device)
    std::printf(
        "  device %s: %u channels at %u Hz, latency in force %.1f ms (as the sound server "
        "reports it), underruns %llu%s\n",
        device.name, device.channels, device.rate, device.latency_us / 1000.0,
        (unsigned long long)device.underruns, device.playing != 0 ? "" : ", FAILED");
  bool ticks_ok = true;
  for (int n = 0; n < std::min(g_timers.load(), kTimers); ++n) {
    const TickLog& t = g_ticks[n];
    const size_t c = t.count.load(std::memory_order_acquire);
    if (c < 2 || t.period_us == 0) continue;
    std::vector<double> period, off;
    for (size_t k = 1; k < c; ++k) {
      const double p = static_cast<double>(t.at[k] - t.at[k - 1]) / 1000.0;
      period.push_back(p);
      off.push_back(std::abs(p - t.period_us / 1000.0));
    }
    const double p999 = percentile(off, 99.9);
    std::printf(
        "  timer %d (period %.0f ms): %zu ticks, period median %.2f ms, 99.9th percentile "
        "%.2f ms, max %.2f ms; distance from the period at the 99.9th percentile %.2f ms\n",
        n + 1, t.period_us / 1000.0, c, percentile(period, 50), percentile(period, 99.9),
        *std::max_element(period.begin(), period.end()), p999);
    if (p999 > tick_goal_ms) ticks_ok = false;
  }
  double max_late = 0;
  for (double x : lateness) max_late = std::max(max_late, x);
  if (!lateness.empty()) {
    std::printf(
        "  end-of-sample callbacks %zu: lateness against the audible end min %.1f ms, median "
        "%.1f ms, max %.1f ms (the latest: sound %zu, voice %d)\n",
        lateness.size(), *std::min_element(lateness.begin(), lateness.end()),
        percentile(lateness, 50), *std::max_element(lateness.begin(), lateness.end()),
        worst_sound + 1, g_sounds[worst_sound].voice + 1);
    std::printf(
        "  against the end as the buffer played it (less the output latency): min %.1f "
        "ms, median %.1f ms, max %.1f ms\n",
        *std::min_element(lateness_played.begin(), lateness_played.end()),
        percentile(lateness_played, 50),
        *std::max_element(lateness_played.begin(), lateness_played.end()));
    std::printf(
        "  output latency (start call to audible start) median %.1f ms, max %.1f ms; "
        "played length minus length median %.1f ms, min %.1f ms\n",
        percentile(latency, 50), *std::max_element(latency.begin(), latency.end()),
        percentile(length_error, 50), *std::min_element(length_error.begin(), length_error.end()));
  }
  // Faults fail the run; the timing goals are figures of the machine's load as much
  // as of the host, so they are reported against the goals, not asserted.
  const bool ok =
      gaps == 0 && short_sounds == 0 && missing == 0 && no_callback == 0 && !lateness.empty();
  // A callback before the audible end is the sound server's latency after the
  // buffer's play cursor, which the provider cannot see: reported, not held to a goal.
  // The whole output falling silent is the renderer's or the server's underrun under
  // the load, also reported against the goal rather than failing the run.
  std::printf(
      "  goals: no gap %s; no underrun %s; ticks within %.0f ms of their period at the 99.9th "
      "percentile %s; "
      "no callback later than %.0f ms after the audible end %s\n",
      gaps + output_gaps == 0 ? "met" : "MISSED",
      on_device && device.underruns == 0 ? "met" : "MISSED", tick_goal_ms,
      ticks_ok ? "met" : "MISSED", callback_goal_ms,
      max_late <= callback_goal_ms ? "met" : "MISSED");
  std::printf("soak %s: %s\n", ok ? "passed" : "FAILED",
              ok ? "no gap, every sound heard in full, every callback made"
                 : "audio was lost or a callback never came");
  if (!ok) {
    std::printf(
        "replay: %s --seconds %g --seed %llu --load-threads %d --longest %g --hold-ms %d "
        "--hold-voice %d --provider %s\n",
        argv[0], seconds, (unsigned long long)seed, load_threads, longest_s, hold_ms, hold_voice,
        provider_path.c_str());
  }
  return ok ? 0 : 1;
}
