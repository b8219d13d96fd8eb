// The real-time output on a sound server's devices, as an application of libtol32
// uses it, checked against what the device played (its monitor recorded) and against
// the offline render of the same voices.
//
//   device_check list
//   device_check play --provider P --device NAME [--seconds S] [--latency MS]
//       plays voices around the listener in real time on NAME, records the device,
//       renders the same voices offline at the same rate and channels and compares
//       every channel in 100 ms windows (within 0.5 dB; silent channels silent)
//   device_check stall --provider P --device NAME
//       as play, with the render stalled once (KEV3D_TEST_STALL_RENDER): the
//       underrun is counted and the sound comes back
//   device_check lose --provider P --device NAME --lose CMD
//       a sound with an end-of-sample callback; CMD takes the device away while it
//       plays: the failure names the device and the callback still comes
//   device_check activate --provider P [--device NAME]
//       activates on the device NAME or the setting names; prints why if it fails
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/device.h"
#include "host/offline.h"
#include "host/provider_api.h"
#include "tests/support/spawn_reader.h"

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kToneRate = 22050;

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string item; std::getline(in, item, ',');) out.push_back(item);
  return out;
}

std::vector<NuvDevice> devices() {
  const int32_t n = NUV_devices(nullptr, 0);
  if (n < 0) return {};
  std::vector<NuvDevice> d(static_cast<size_t>(n));
  NUV_devices(d.data(), static_cast<uint32_t>(d.size()));
  return d;
}

std::string failure() {
  char text[1024];
  return NUV_output_failure(text, sizeof text) > 0 ? text : "";
}

// --- the recorder: the device's monitor, in the device's own channel map --------
struct Recorder {
  pid_t pid = -1;
  int fd = -1;
  uint32_t channels = 0;
  std::thread reader;
  std::mutex m;
  std::condition_variable grew;
  std::vector<float> samples;  // interleaved, the device's channels
  bool ended = false;

  bool start(const NuvDevice& d) {
    channels = d.channels;
    const std::string command =
        std::string("parec --device=") + d.name +
        ".monitor --raw --format=float32le --rate=" + std::to_string(d.rate) +
        " --channels=" + std::to_string(d.channels) + " --channel-map=" + d.channel_map +
        " --latency-msec=10";
    pid = spawn_reader(command, &fd);
    if (pid < 0) return false;
    reader = std::thread([this] { read_all(); });
    return true;
  }
  void read_all() {
    std::vector<char> held;
    char chunk[16384];
    for (;;) {
      const ssize_t got = read(fd, chunk, sizeof chunk);
      if (got <= 0) break;
      held.insert(held.end(), chunk, chunk + got);
      const size_t whole = held.size() / 4 * 4;
      {
        const std::lock_guard<std::mutex> hold(m);
        const size_t at = samples.size();
        samples.resize(at + whole / 4);
        std::memcpy(samples.data() + at, held.data(), whole);
      }
      held.erase(held.begin(), held.begin() + long(whole));
      grew.notify_all();
    }
    const std::lock_guard<std::mutex> hold(m);
    ended = true;
    grew.notify_all();
  }
  size_t frames() {
    const std::lock_guard<std::mutex> hold(m);
    return samples.size() / channels;
  }
  // Waits until the recording holds `n` frames more than now (or ended).
  void wait_for_more(size_t n) {
    std::unique_lock<std::mutex> hold(m);
    const size_t want = samples.size() / channels + n;
    grew.wait(hold, [&] { return ended || samples.size() / channels >= want; });
  }
  void stop() {
    if (pid > 0) kill(pid, SIGTERM);
    if (reader.joinable()) reader.join();
    if (pid > 0) waitpid(pid, nullptr, 0);
    if (fd >= 0) close(fd);
    pid = -1;
    fd = -1;
  }
  ~Recorder() { stop(); }
};

// --- the voices: tones standing round the listener --------------------------------
struct Scene {
  std::vector<std::vector<int16_t>> tones;
  std::vector<tol32::Sample> voices;
};
constexpr double kAngles[] = {0, 45, 100, 160, -135, -60, -15};

bool start_voices(const tol32::Api3D& api, Scene* s, int32_t eos_voice = -1,
                  void(KEV_CALL* on_end)(uintptr_t) = nullptr, double one_shot_s = 0) {
  tol32::Object* listener = api.open_listener();
  api.set_position(listener, 0, 0, 0);
  api.set_orientation(listener, 0, 0, 1, 0, 1, 0);
  const size_t count = std::size(kAngles);
  s->tones.resize(count);
  for (size_t i = 0; i < count; ++i) {
    std::vector<int16_t>& t = s->tones[i];
    const double hz = 300.0 + 110.0 * double(i);
    t.resize(eos_voice >= 0 ? size_t(one_shot_s * kToneRate) : kToneRate);
    // Each voice at a level of its own, so that channels swapped differ by decibels.
    const double amplitude = 1000.0 + 800.0 * double(i);
    for (size_t n = 0; n < t.size(); ++n)
      t[n] = static_cast<int16_t>(amplitude * std::sin(2 * kPi * hz * double(n) / kToneRate));
    tol32::Sample v = api.allocate();
    if (v == nullptr) return false;
    const SampleInfo info{kFormatLinearPcm, t.data(), uint32_t(t.size() * 2), kToneRate, 16, 1};
    if (api.set_data(v, &info) != 1) return false;
    api.set_loop_count(v, eos_voice >= 0 ? 1 : 0);
    if (int32_t(i) == eos_voice) api.set_eos(1, v, on_end);
    const double a = kAngles[i] * kPi / 180;
    api.set_position(tol32::as_object(v), float(2 * std::sin(a)), 0, float(2 * std::cos(a)));
    s->voices.push_back(v);
  }
  for (tol32::Sample v : s->voices) api.start(v);
  return true;
}

void end_voices(const tol32::Api3D& api, Scene* s) {
  for (tol32::Sample v : s->voices) {
    api.stop(v);
    api.release(v);
  }
  s->voices.clear();
}

// The offline render of the same voices at the same rate and channels.
bool render_offline(const tol32::Api3D& api, uint32_t rate, uint32_t channels, double seconds,
                    std::vector<float>* out) {
  if (NUV_offline_open(rate, channels) != 1) {
    std::fprintf(stderr, "device_check: offline: %s\n", tol32::last_error().c_str());
    return false;
  }
  if (api.activate(1) != 0) return false;
  Scene s;
  if (!start_voices(api, &s)) return false;
  const auto frames = static_cast<uint32_t>(seconds * rate);
  out->assign(size_t(frames) * channels, 0.0f);
  const uint32_t block = rate / 100;
  for (uint32_t at = 0; at < frames; at += block)
    NUV_offline_render(out->data() + size_t(at) * channels, std::min(block, frames - at));
  end_voices(api, &s);
  api.activate(0);
  NUV_offline_close();
  return true;
}

// --- the comparison -----------------------------------------------------------------
double window_db(const std::vector<float>& x, uint32_t stride, uint32_t channel, size_t from,
                 size_t frames) {
  double sum = 0;
  for (size_t f = from; f < from + frames; ++f) {
    const double v = x[f * stride + channel];
    sum += v * v;
  }
  return 10 * std::log10(sum / double(frames) + 1e-30);
}

// The first frame whose sum over channels reaches a tenth of the loudest.
size_t onset(const std::vector<float>& x, uint32_t stride) {
  const size_t frames = x.size() / stride;
  double loudest = 0;
  for (size_t f = 0; f < frames; ++f) {
    double a = 0;
    for (uint32_t c = 0; c < stride; ++c) a += std::fabs(x[f * stride + c]);
    loudest = std::max(loudest, a);
  }
  for (size_t f = 0; f < frames; ++f) {
    double a = 0;
    for (uint32_t c = 0; c < stride; ++c) a += std::fabs(x[f * stride + c]);
    if (a >= 0.1 * loudest) return f;
  }
  return frames;
}

struct Options {
  std::string provider, device, lose;
  double seconds = 1.5;
  uint32_t latency_ms = 0;
};

struct Played {
  NuvDevice device{};
  NuvDeviceStatus status{};
  std::vector<float> recording;                      // the device's channels
  double latency_low_ms = 1e9, latency_high_ms = 0;  // as read while it played
};

// Plays the voices in real time on the device for `seconds`, recording its monitor.
bool play(const Options& o, const tol32::Api3D& api, Played* p) {
  const std::vector<NuvDevice> all = devices();
  const auto found =
      std::find_if(all.begin(), all.end(), [&](const NuvDevice& d) { return o.device == d.name; });
  if (found == all.end()) {
    std::fprintf(stderr, "device_check: no device %s\n", o.device.c_str());
    return false;
  }
  p->device = *found;
  if (NUV_device_open(o.device.c_str(), o.latency_ms, 0) != 1) {
    std::fprintf(stderr, "device_check: %s\n", tol32::last_error().c_str());
    return false;
  }
  Recorder rec;
  if (!rec.start(p->device)) return false;
  rec.wait_for_more(p->device.rate / 5);  // the recorder runs
  if (api.activate(1) != 0) {
    std::fprintf(stderr, "device_check: activation: %s (%s)\n", tol32::last_error().c_str(),
                 failure().c_str());
    return false;
  }
  Scene s;
  if (!start_voices(api, &s)) return false;
  // The status is read every 20 ms of the recording while it plays, for the latency's
  // range (a server's first stream reads 0 for about a second after it starts).
  const size_t step = p->device.rate / 50;
  for (size_t heard = 0; heard < size_t(o.seconds * p->device.rate); heard += step) {
    rec.wait_for_more(step);
    NUV_device_status(&p->status);
    p->latency_low_ms = std::min(p->latency_low_ms, p->status.latency_us / 1000.0);
    p->latency_high_ms = std::max(p->latency_high_ms, p->status.latency_us / 1000.0);
  }
  end_voices(api, &s);
  api.activate(0);
  rec.wait_for_more(p->device.rate / 5);  // the last of it reaches the monitor
  NUV_digital_handle_release(nullptr);
  rec.stop();
  p->recording = std::move(rec.samples);
  std::printf(
      "device %s: %u channels (%s) at %u Hz, latency %.1f ms (%.1f to %.1f), underruns %llu\n",
      p->status.name, p->status.channels, p->status.channel_map, p->status.rate,
      p->status.latency_us / 1e3, p->latency_low_ms, p->latency_high_ms,
      (unsigned long long)p->status.underruns);
  // At the end, the latency in force is about the one asked.
  const double asked = o.latency_ms != 0 ? o.latency_ms : 40, last = p->status.latency_us / 1e3;
  if (last < asked / 2 || last > asked * 1.5) {
    std::printf("the latency in force, %.1f ms, strays from the %.0f ms asked\n", last, asked);
    return false;
  }
  return true;
}

// The render channel each of the device's channels carries, -1 for none.
std::vector<int> device_channels(const Played& p) {
  const std::vector<std::string> rendered = split(p.status.channel_map);
  std::vector<int> of;
  for (const std::string& pos : split(p.device.channel_map)) {
    const auto at = std::find(rendered.begin(), rendered.end(), pos);
    of.push_back(at == rendered.end() ? -1 : int(at - rendered.begin()));
  }
  return of;
}

int compare(const Played& p, const std::vector<float>& offline, double seconds) {
  const uint32_t rc = p.status.channels, dc = p.device.channels, rate = p.status.rate;
  const size_t from_off = onset(offline, rc), from_rec = onset(p.recording, dc);
  const size_t window = rate / 10;
  const std::vector<int> carries = device_channels(p);
  const size_t rec_frames = p.recording.size() / dc;
  bool ok = true;
  for (uint32_t d = 0; d < dc; ++d) {
    const int c = carries[d];
    double worst = 0, offline_db = -300, recorded_db = -300;
    int windows = 0;
    // Whole windows of the steady part: from 0.2 s after the onset to 0.1 s before
    // the end.
    for (size_t at = window * 2; at + window * 2 <= size_t(seconds * rate); at += window) {
      if (from_off + at + window > offline.size() / rc || from_rec + at + window > rec_frames)
        break;
      const double r = window_db(p.recording, dc, d, from_rec + at, window);
      const double o = c < 0 ? -300 : window_db(offline, rc, uint32_t(c), from_off + at, window);
      ++windows;
      offline_db = o;
      recorded_db = r;
      // A channel silent offline (the LFE, a speaker nothing is between) stays silent.
      const double diff = o < -70 ? (r < -70 ? 0 : r + 70) : std::fabs(r - o);
      worst = std::max(worst, diff);
    }
    const bool good = windows >= 5 && worst <= 0.5;
    ok &= good;
    std::printf(
        "  channel %u (%s, render channel %d): offline %.2f dB, recorded %.2f dB, "
        "worst window %.3f dB over %d windows: %s\n",
        d, split(p.device.channel_map)[d].c_str(), c, offline_db, recorded_db, worst, windows,
        good ? "ok" : "DIFFERS");
  }
  return ok ? 0 : 1;
}

std::promise<void> g_ended;
std::atomic<bool> g_told{false};
void KEV_CALL on_end(uintptr_t) {
  if (!g_told.exchange(true)) g_ended.set_value();
}
}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"the real-time output on a sound server's devices"};
  app.require_subcommand(1);
  Options o;
  auto* list = app.add_subcommand("list", "list the devices");
  auto* play_cmd = app.add_subcommand("play", "play, record and compare with offline");
  auto* stall = app.add_subcommand("stall", "play with the render stalled once");
  auto* lose = app.add_subcommand("lose", "the device goes away while a sound plays");
  auto* activate = app.add_subcommand("activate", "activate on the device the setting names");
  for (CLI::App* c : {play_cmd, stall, lose, activate})
    c->add_option("--provider", o.provider, "the provider library")->required();
  activate->add_option("--device", o.device, "open this device first (NUV_device_open)");
  for (CLI::App* c : {play_cmd, stall, lose}) {
    c->add_option("--device", o.device, "the device's name")->required();
    c->add_option("--latency", o.latency_ms, "output latency to ask, ms");
    c->add_option("--seconds", o.seconds, "how long to play");
  }
  lose->add_option("--lose", o.lose, "the command that takes the device away")->required();
  CLI11_PARSE(app, argc, argv);

  if (*list) {
    const int32_t n = NUV_devices(nullptr, 0);
    if (n < 0) {
      std::printf("no devices: %s\n", tol32::last_error().c_str());
      return 2;
    }
    for (size_t i = 0; const NuvDevice& d : devices())
      std::printf("%zu %s: %s, %u channels (%s), %u Hz%s\n", ++i, d.name, d.description, d.channels,
                  d.channel_map, d.rate, d.is_default ? ", default" : "");
    return 0;
  }

  tol32::Provider provider(o.provider);
  if (!provider) {
    std::fprintf(stderr, "device_check: %s\n", provider.error().c_str());
    return 2;
  }
  const tol32::Api3D api(provider);
  api.startup();

  if (*activate) {
    if (!o.device.empty() && NUV_device_open(o.device.c_str(), 0, 0) != 1) {
      std::printf("not opened: %s\n", tol32::last_error().c_str());
      return 1;
    }
    const int32_t r = api.activate(1);
    if (r != 0) {
      std::printf("not activated: %s\n", failure().c_str());
      return 1;
    }
    NuvDeviceStatus st{};
    NUV_device_status(&st);
    std::printf("activated on %s\n", st.name);
    api.activate(0);
    return 0;
  }

  if (*lose) {
    if (NUV_device_open(o.device.c_str(), o.latency_ms, 0) != 1 || api.activate(1) != 0) {
      std::fprintf(stderr, "device_check: %s\n", tol32::last_error().c_str());
      return 2;
    }
    Scene s;
    if (!start_voices(api, &s, 0, on_end, o.seconds)) return 2;
    // Half way through the sound, the device goes.
    std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds / 2));
    if (std::system(o.lose.c_str()) != 0) return 2;
    const bool ended =
        g_ended.get_future().wait_for(std::chrono::duration<double>(o.seconds + 2)) ==
        std::future_status::ready;
    NuvDeviceStatus st{};
    NUV_device_status(&st);
    std::printf("callback %s; playing %u; failure: %s\n", ended ? "came" : "NEVER CAME", st.playing,
                failure().c_str());
    end_voices(api, &s);
    api.activate(0);
    return ended && st.playing == 0 && failure().find(o.device) != std::string::npos ? 0 : 1;
  }

  Played p;
  if (!play(o, api, &p)) return 2;
  if (*stall) {
    // The stall's silence reaches the device: the underrun is counted, and the
    // sound comes back at its level.
    const uint32_t dc = p.device.channels, rate = p.status.rate;
    const size_t start = onset(p.recording, dc), frames = p.recording.size() / dc;
    const size_t played = frames - std::min(frames, size_t(rate) * 4 / 10);  // less the tail
    auto level = [&](size_t at, size_t n) {  // the loudest channel's
      double loudest = -300;
      for (uint32_t d = 0; d < dc; ++d)
        loudest = std::max(loudest, window_db(p.recording, dc, d, at, n));
      return loudest;
    };
    size_t longest = 0, run = 0;
    for (size_t at = start; at + rate / 100 <= played; at += rate / 100) {
      run = level(at, rate / 100) < -60 ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    const double before = level(start + rate / 10, rate / 5);
    const double after = played > start + rate ? level(played - rate / 2, rate / 5) : -300;
    std::printf(
        "stall: underruns %llu, longest silence %zu ms, level before %.2f dB, at the "
        "end %.2f dB\n",
        (unsigned long long)p.status.underruns, longest * 10, before, after);
    return p.status.underruns >= 1 && longest * 10 >= 100 && std::fabs(after - before) < 1 ? 0 : 1;
  }
  std::vector<float> offline;
  if (!render_offline(api, p.status.rate, p.status.channels, o.seconds + 0.5, &offline)) return 2;
  return compare(p, offline, o.seconds);
}
